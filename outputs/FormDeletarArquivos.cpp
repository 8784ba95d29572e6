// The clean-up of unused piece files (see FormDeletarArquivos.h).
#include "outputs/FormDeletarArquivos.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "desk/AppState.h"
#include "desk/Controles.h"
#include "desk/PieceFiles.h"
#include "desk/Text.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "outputs/FormNaoEncontradas.h"
#include "outputs/RelNaoEncontradas.h"
#include "platform/core/StringList.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace outputs {

// One marked file gets the singular question; any other count, e.g. 3, gives "Deseja realmente
// deletar os 3 arquivos marcados?".
std::string PerguntaDeletar(int quantos) {
    return quantos == 1
               ? "Deseja realmente deletar o arquivo marcado?"
               : "Deseja realmente deletar os " + std::to_string(quantos) + " arquivos marcados?";
}

namespace {

// The plain, visible files directly in the folder, by name.
std::vector<std::string> ArquivosDaPasta(const std::string& pasta) {
    std::vector<std::string> nomes;
    DIR* dir = ::opendir(pasta.c_str());
    // A folder that cannot be opened yields no names, so it lists no unused files instead of
    // failing.
    if (dir == nullptr) return nomes;
    while (const dirent* entrada = ::readdir(dir)) {
        const std::string nome = entrada->d_name;
        if (nome.empty() || nome[0] == '.') continue;  // hidden, "." and ".."
        struct stat info {};
        // lstat does not follow links, so symbolic links, subfolders and any entry that cannot be
        // examined are left out.
        if (::lstat((pasta + "/" + nome).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        nomes.push_back(nome);
    }
    ::closedir(dir);
    // readdir returns entries in no set order; the sort gives a fixed byte order and unique drops
    // repeats.
    std::sort(nomes.begin(), nomes.end());
    nomes.erase(std::unique(nomes.begin(), nomes.end()), nomes.end());
    return nomes;
}

// The labels of the folder buttons and the folders they open.
struct TPastaDePecas {
    const char* Nome;     // as the search writes it
    const char* Formato;  // JOR stands for JOR and REV
};
constexpr TPastaDePecas kPastas[] = {
    {"Design", "DES"}, {"Exterior", "EXT"}, {"Impressas", "JOR"}, {"Promo", "PRM"}};

// The folder under the data folder, in whatever letter case it has on disk.
std::string PastaNoDisco(const std::string& pathDados, const std::string& pasta) {
    // When ArquivoExistente finds no match the joined path is used as it stands, so a missing
    // folder simply lists nothing.
    return desk::ArquivoExistente(pathDados + pasta).value_or(pathDados + pasta);
}

}  // namespace

std::vector<std::string> ProcuraNaPasta(TConsultaPagina& consulta, const std::string& pathDados,
                                        const std::string& pasta, const std::string& formato) {
    const std::string folder = PastaNoDisco(pathDados, pasta);
    const std::vector<std::string> nomes = ArquivosDaPasta(folder);
    std::vector<std::string> sql = {"SELECT Material", "FROM Materiais",
                                    "WHERE CodFormato = " + desk::QuotedStr(formato)};
    // JOR and REV pieces share one folder, so for JOR the REV names also count as used.
    if (formato == "JOR") sql.push_back("   OR CodFormato = " + desk::QuotedStr("REV"));
    sql.push_back("ORDER BY Material");
    // Case-blind, sorted and without duplicates, so Find can search it and "Foto.JPG" in the table
    // covers "foto.jpg" on disk.
    platform::TStringList usados;
    usados.SetCaseSensitive(false);
    usados.SetDuplicates(platform::TDuplicates::dupIgnore);
    usados.SetSorted(true);
    for (const std::vector<std::string>& linha : consulta.Linhas(sql, {"Material"}))
        usados.Add(linha[0]);
    std::vector<std::string> naoUsados;
    for (const std::string& nome : nomes) {
        int at = 0;
        // Find relies on the sorted setup above; at receives a position that is not used here.
        if (!usados.Find(nome, at)) naoUsados.push_back(folder + "/" + nome);
    }
    return naoUsados;
}

std::vector<std::string> ArquivosNaoUtilizados(TConsultaPagina& consulta,
                                               const std::string& pathDados) {
    platform::ui::TBusyCursor ocupado;
    std::vector<std::string> todos;
    // Folders are searched in kPastas order and their full paths appended, so the result comes
    // grouped Design, Exterior, Impressas, Promo until PreencheLista sorts it.
    for (const TPastaDePecas& pasta : kPastas) {
        std::vector<std::string> daPasta =
            ProcuraNaPasta(consulta, pathDados, pasta.Nome, pasta.Formato);
        todos.insert(todos.end(), daPasta.begin(), daPasta.end());
    }
    return todos;
}

// One flag for the whole program: a later window starts with the button text the last toggle left,
// while its items still start unchecked.
bool& TFormDeletarArquivos::TodasMarcadas() {
    static bool marcadas = false;
    return marcadas;
}

TFormDeletarArquivos::TFormDeletarArquivos(TConsultaPagina& consulta, QWidget* parent)
    : QDialog(parent), consulta_(consulta), pathDados_(desk::AppState().PathDados) {
    setObjectName("FormDeletarArquivos");
    setWindowTitle(QString::fromUtf8(kTituloDeletarArquivos));
    // The window deletes itself when closed, which ArquivosDesnecessarios relies on after exec.
    setAttribute(Qt::WA_DeleteOnClose);

    Label1 = new QLabel(QString::fromUtf8(
        "Os seguintes arquivos não são utilizados por nenhuma inscrição. Selecione os que deseja "
        "deletar:"));
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    RxCheckListBoxArquivos = new QListWidget;
    RxCheckListBoxArquivos->setObjectName("RxCheckListBoxArquivos");
    // Selecting rows marks nothing; deletion follows the check boxes, not the selection.
    RxCheckListBoxArquivos->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Label1->setBuddy(RxCheckListBoxArquivos);

    BtnVerPastaImpressas = desk::NovoBotao("Ver a pasta\n&Impressas", "BtnVerPastaImpressas");
    BtnVerPastaExterior = desk::NovoBotao("Ver a pasta\n&Exterior", "BtnVerPastaExterior");
    BtnVerPastaPromo = desk::NovoBotao("Ver a pasta\n&Promo", "BtnVerPastaPromo");
    BtnVerPastaDesign = desk::NovoBotao("Ver a pasta\n&Design", "BtnVerPastaDesign");
    BtnTodas =
        desk::NovoBotao(TodasMarcadas() ? "Desmarca &Todas" : "Seleciona &Todas", "BtnTodas");
    BtnDeletarArquivos = desk::NovoBotao("Deletar os Arquivos", "BtnDeletarArquivos");
    BtnImprimir = desk::NovoBotao("&Imprimir a lista", "BtnImprimir");
    BtnEnviarParaClipboard =
        desk::NovoBotao("Enviar a lista\npara &Clipboard", "BtnEnviarParaClipboard");
    BtnRetornar = desk::NovoBotao("&Retornar", "BtnRetornar");
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setValue(0);
    // Never shown; it only carries the list into EnviaListaParaClipboard.
    MemoTemp = new QPlainTextEdit(this);
    MemoTemp->setObjectName("MemoTemp");
    MemoTemp->hide();

    auto* pastas = new QHBoxLayout;
    for (QPushButton* b :
         {BtnVerPastaImpressas, BtnVerPastaExterior, BtnVerPastaPromo, BtnVerPastaDesign})
        pastas->addWidget(b);
    pastas->addStretch(1);
    auto* botoes = new QHBoxLayout;
    for (QPushButton* b : {BtnTodas, BtnDeletarArquivos, BtnImprimir, BtnEnviarParaClipboard})
        botoes->addWidget(b);
    botoes->addStretch(1);
    botoes->addWidget(BtnRetornar);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(RxCheckListBoxArquivos, 1);
    layout->addWidget(ProgressBar1);
    layout->addLayout(pastas);
    layout->addLayout(botoes);
    for (QPushButton* b :
         {BtnVerPastaImpressas, BtnVerPastaExterior, BtnVerPastaPromo, BtnVerPastaDesign, BtnTodas,
          BtnDeletarArquivos, BtnImprimir, BtnEnviarParaClipboard, BtnRetornar})
        b->setAutoDefault(false);
    setTabOrder(RxCheckListBoxArquivos, BtnVerPastaImpressas);
    setTabOrder(BtnVerPastaImpressas, BtnVerPastaExterior);
    setTabOrder(BtnVerPastaExterior, BtnVerPastaPromo);
    setTabOrder(BtnVerPastaPromo, BtnVerPastaDesign);
    setTabOrder(BtnVerPastaDesign, BtnTodas);
    setTabOrder(BtnTodas, BtnDeletarArquivos);
    setTabOrder(BtnDeletarArquivos, BtnImprimir);
    setTabOrder(BtnImprimir, BtnEnviarParaClipboard);
    setTabOrder(BtnEnviarParaClipboard, BtnRetornar);
    resize(760, 480);

    // Until the window shows, the folders and the list's outputs wait.
    for (QPushButton* b : {BtnVerPastaImpressas, BtnVerPastaExterior, BtnVerPastaPromo,
                           BtnVerPastaDesign, BtnImprimir, BtnEnviarParaClipboard})
        b->setEnabled(false);

    desk::AoClicar(BtnVerPastaImpressas, this, [this] { AbrePasta("impressas"); });
    desk::AoClicar(BtnVerPastaExterior, this, [this] { AbrePasta("exterior"); });
    desk::AoClicar(BtnVerPastaPromo, this, [this] { AbrePasta("promo"); });
    desk::AoClicar(BtnVerPastaDesign, this, [this] { AbrePasta("design"); });
    desk::AoClicar(BtnTodas, this, [this] { BtnTodasClick(); });
    desk::AoClicar(BtnDeletarArquivos, this, [this] { BtnDeletarArquivosClick(); });
    desk::AoClicar(BtnImprimir, this, [this] { BtnImprimirClick(); });
    desk::AoClicar(BtnEnviarParaClipboard, this, [this] { BtnEnviarParaClipboardClick(); });
    desk::AoClicar(BtnRetornar, this, [this] { close(); });
    // A data folder that cannot be written only lists its unused files.
    BtnDeletarArquivos->setEnabled(!desk::AppState().DadosSomenteLeitura);
}

void TFormDeletarArquivos::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Pending events are processed so the window is drawn before the buttons are enabled.
    QApplication::processEvents();
    for (QPushButton* b : {BtnVerPastaImpressas, BtnVerPastaExterior, BtnVerPastaPromo,
                           BtnVerPastaDesign, BtnImprimir, BtnEnviarParaClipboard})
        b->setEnabled(true);
}

bool TFormDeletarArquivos::ProcuraArquivosDesnecessarios() {
    // The search uses the caller's query and the data folder read when the window was built; the
    // row count tells the caller whether the window is worth showing.
    PreencheLista(ArquivosNaoUtilizados(consulta_, pathDados_));
    return RxCheckListBoxArquivos->count() > 0;
}

void TFormDeletarArquivos::PreencheLista(const std::vector<std::string>& linhas) {
    RxCheckListBoxArquivos->clear();
    std::vector<std::string> ordenadas = linhas;
    // A stable sort with a case-blind comparison, so paths that differ only in letter case keep
    // their incoming order.
    std::stable_sort(ordenadas.begin(), ordenadas.end(),
                     [](const auto& a, const auto& b) { return platform::CompareText(a, b) < 0; });
    for (const std::string& linha : ordenadas) {
        auto* item = new QListWidgetItem(QString::fromStdString(linha), RxCheckListBoxArquivos);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

// The rows' texts are full paths in shown order; Marcadas returns the matching check states at the
// same indexes.
std::vector<std::string> TFormDeletarArquivos::Linhas() const {
    std::vector<std::string> linhas;
    for (int i = 0; i < RxCheckListBoxArquivos->count(); ++i)
        linhas.push_back(RxCheckListBoxArquivos->item(i)->text().toStdString());
    return linhas;
}

std::vector<bool> TFormDeletarArquivos::Marcadas() const {
    std::vector<bool> marcadas;
    for (int i = 0; i < RxCheckListBoxArquivos->count(); ++i)
        marcadas.push_back(RxCheckListBoxArquivos->item(i)->checkState() == Qt::Checked);
    return marcadas;
}

void TFormDeletarArquivos::AbrePasta(const char* pasta) {
    // The folder is opened under its on-disk letter case, so a folder spelled in another case is
    // still found.
    platform::ui::ShellOpen(PastaNoDisco(pathDados_, pasta) + "/");
}

void TFormDeletarArquivos::BtnTodasClick() {
    bool& todas = TodasMarcadas();
    // The flag flips first, so the text then names the next action: after checking all, the button
    // offers to uncheck all.
    todas = !todas;
    BtnTodas->setText(todas ? "Desmarca &Todas" : "Seleciona &Todas");
    for (int i = 0; i < RxCheckListBoxArquivos->count(); ++i)
        RxCheckListBoxArquivos->item(i)->setCheckState(todas ? Qt::Checked : Qt::Unchecked);
}

void TFormDeletarArquivos::BtnDeletarArquivosClick() {
    const std::vector<std::string> linhas = Linhas();
    const std::vector<bool> marcadas = Marcadas();
    // Linhas and Marcadas read the same rows, so index i of each refers to one file.
    const int quantas = static_cast<int>(std::count(marcadas.begin(), marcadas.end(), true));
    if (quantas == 0) {
        desk::SomDeAviso();
        platform::ui::ShowMessage(kNenhumArquivoMarcado);
        return;
    }
    if (!desk::Confirma(PerguntaDeletar(quantas))) return;
    // The bar counts every row, marked or not, so it always ends full: 10 rows with 2 marked still
    // step from 1 to 10.
    ProgressBar1->setMaximum(static_cast<int>(linhas.size()));
    ProgressBar1->setValue(0);
    std::vector<std::string> falhas;
    for (size_t i = 0; i < linhas.size(); ++i) {
        if (marcadas[i]) {
            const std::string& caminho = linhas[i];
            struct stat info {};
            // A path that has vanished gets " não foi encontrado!" appended; one that is no longer
            // a plain file, or that unlink refuses, is listed bare.
            if (::lstat(caminho.c_str(), &info) != 0)
                falhas.push_back(caminho + " não foi encontrado!");
            else if (!S_ISREG(info.st_mode) || ::unlink(caminho.c_str()) != 0)
                falhas.push_back(caminho);
        }
        ProgressBar1->setValue(static_cast<int>(i + 1));
    }
    if (falhas.empty()) {
        desk::SomDeAviso();
        platform::ui::ShowMessage(kArquivosDeletados);
    } else {
        // After failures the list shows only the failed paths, with fresh unchecked boxes; on
        // success the rows stay as they were.
        PreencheLista(falhas);
    }
}

void TFormDeletarArquivos::BtnImprimirClick() {
    TRelNaoEncontradas rel;
    // Title, subtitle and report title are set before the data is attached and the preview opens.
    rel.QRLabelTitulo->Caption =
        "ARQUIVOS DESNECESSÁRIOS ENCONTRADOS\r\nNAS PASTAS DO DIRETÓRIO \"DADOS\"";
    rel.QRLabelTitulo->WordWrap = true;
    rel.QRLabelTitulo->AutoStretch = true;
    rel.QRLabelSubtitulo->Caption =
        "Os seguintes arquivos não estão listados em nenhuma das inscrições cadastradas e podem "
        "ser deletados manualmente ou pelo sistema.";
    rel.QuickRep.ReportTitle = "Arquivos Desnecessários para as Inscrições";
    // The report's company query is opened with the active company's number, and the shown rows
    // become the memo's lines.
    rel.AbreQueryEmpresas(consulta_, desk::AppState().CodEmpresaAtiva);
    rel.QRMemoArquivos->Lines = Linhas();
    rel.QuickRep.Preview();
}

void TFormDeletarArquivos::BtnEnviarParaClipboardClick() {
    // The rows go under the heading "Arquivos Desnecessários:" through the hidden MemoTemp.
    EnviaListaParaClipboard(MemoTemp, "Arquivos Desnecessários:", Linhas());
}

bool ArquivosDesnecessarios(TConsultaPagina& consulta) {
    // Parented to the active window and created before the search, because the search fills this
    // window's list.
    auto* janela = new TFormDeletarArquivos(consulta, QApplication::activeWindow());
    bool achou = false;
    try {
        achou = janela->ProcuraArquivosDesnecessarios();
    } catch (...) {
        // The window is freed by hand on an error and when nothing was found, since it was never
        // shown and so never closes itself.
        delete janela;
        throw;
    }
    if (!achou) {
        delete janela;
        return false;
    }
    // exec shows it modally; the true result means unused files were found, not that any were
    // deleted.
    janela->exec();
    return true;
}

}  // namespace outputs
