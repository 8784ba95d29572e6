// The settings window (see FormDefinicoes.h).
#include "desk/FormDefinicoes.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "desk/AppState.h"
#include "desk/CaixaDePasta.h"
#include "desk/CopiaDeSeguranca.h"
#include "desk/FormInsereURL.h"
#include "desk/Utilities.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace desk {

// Builds the refusal text with the folder exactly as given, so the user sees the path after
// PastaDeDadosEscolhida adjusted it, "/dados" included.
std::string MensagemArquivosFaltando(const std::string& pasta) {
    return "O diretório " + pasta + " não contem todos os arquivos " +
           "necessários. A operação será abortada!";
}

std::string PastaDeDadosEscolhida(const std::string& texto) {
    std::string pasta = texto;
    while (pasta.size() > 1 && pasta.back() == '/') pasta.pop_back();
    // The error_code overload of is_directory makes a missing or unreadable path count as "no
    // sub-folder" instead of throwing.
    std::error_code error;
    // The "dados" test is a case-sensitive substring search over the whole path, so any path that
    // already contains it anywhere is never extended.
    if (pasta.find("dados") == std::string::npos &&
        std::filesystem::is_directory(pasta + "/dados", error))
        pasta += "/dados";
    return pasta;
}

std::string ArquivoNecessarioFaltando(const std::string& pasta) {
    // Both the listed names and the required names are upper-cased with the ASCII rule, so
    // "agencias.DAT" satisfies "Agencias.dat".
    std::vector<std::string> presentes = ArquivosDaPasta(pasta);
    for (std::string& nome : presentes) nome = MaiusculasAscii(nome);
    for (const std::string& necessario : kArquivosNecessarios) {
        if (std::find(presentes.begin(), presentes.end(), MaiusculasAscii(necessario)) ==
            presentes.end())
            return necessario;
    }
    // An empty result means every required table was found.
    return {};
}

TFormDefinicoes::TFormDefinicoes(TDadosDasDefinicoes& dados, QWidget* parent)
    : QDialog(parent), dados_(dados), anterior_(AppState().PathDados) {
    setObjectName("FormDefinicoes");
    setWindowTitle("Configurações");
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl1");
    auto* pagina = new QWidget(PageControl);
    pagina->setObjectName("TabDiretorio");
    PageControl->addTab(pagina, "&Diretório de Dados");
    layout->addWidget(PageControl);

    auto* grade = new QGridLayout(pagina);
    auto* labelAtual = new QLabel("Diretório Atual dos Dados do Velantrisk:", pagina);
    labelAtual->setObjectName("Label1");
    LabelDiretorioAtual = new QLabel(QString::fromStdString(anterior_), pagina);
    LabelDiretorioAtual->setObjectName("LabelDiretorioAtual");
    LabelDiretorioAtual->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont negrito = LabelDiretorioAtual->font();
    negrito.setBold(true);
    LabelDiretorioAtual->setFont(negrito);
    auto* labelNovo = new QLabel("&Novo Diretório dos Dados do Velantrisk:", pagina);
    labelNovo->setObjectName("Label2");
    DirectoryEdit1 = new TCaixaDePasta("DirectoryEdit1", pagina);
    DirectoryEdit1->SetTexto(anterior_);
    DirectoryEdit1->SetPastaInicial(anterior_);
    DirectoryEdit1->SetTituloDoDialogo("Novo Diretório dos Dados do Velantrisk");
    DirectoryEdit1->Edit()->setMinimumWidth(360);
    labelNovo->setBuddy(DirectoryEdit1->Edit());
    grade->addWidget(labelAtual, 0, 0);
    grade->addWidget(LabelDiretorioAtual, 1, 0);
    grade->addWidget(labelNovo, 2, 0);
    grade->addWidget(DirectoryEdit1, 3, 0);
    grade->setRowStretch(4, 1);

    auto* botoes = new QDialogButtonBox(this);
    BtnProsseguir = botoes->addButton("&Alterar", QDialogButtonBox::AcceptRole);
    BtnProsseguir->setObjectName("BtnProsseguir");
    BtnProsseguir->setDefault(true);
    BtnCancelar = botoes->addButton("&Cancelar", QDialogButtonBox::RejectRole);
    BtnCancelar->setObjectName("BtnCancelar");
    BtnRetorna = botoes->addButton("&Retorna", QDialogButtonBox::RejectRole);
    BtnRetorna->setObjectName("BtnRetorna");
    layout->addWidget(botoes);
    // The button box's accept role would close the dialog at once; "Alterar" decides itself.
    disconnect(botoes, &QDialogButtonBox::accepted, this, nullptr);
    // "Alterar" runs the check itself and closes only through accept() inside BtnProsseguirClick;
    // the returned bool is dropped here.
    connect(BtnProsseguir, &QPushButton::clicked, this, [this] { BtnProsseguirClick(); });
    // Both "Cancelar" and "Retorna" only reject, so they touch neither the connection nor the
    // setting.
    connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnRetorna, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(DirectoryEdit1->Edit(), DirectoryEdit1->Botao());
    setTabOrder(DirectoryEdit1->Botao(), BtnProsseguir);
    setTabOrder(BtnProsseguir, BtnCancelar);
    setTabOrder(BtnCancelar, BtnRetorna);
    DirectoryEdit1->Edit()->setFocus();
}

bool TFormDefinicoes::BtnProsseguirClick() {
    // The typed text is normalised first, so the same-folder test and the table check both see the
    // final path, with "/dados" possibly appended.
    const std::string novo = PastaDeDadosEscolhida(DirectoryEdit1->Texto());
    // Folder names on this system keep their letter case: only the trailing "/" is ignored.
    if (PastaComBarra(novo) == PastaComBarra(anterior_)) {
        SomDeErro();
        Alerta(kMesmoDiretorio);
        return false;
    }
    // From here the main database is disconnected. Each exit below either reconnects it to some
    // folder or rethrows after reconnecting to anterior_.
    FechaFilhasMDI();
    dados_.Desconecta();
    SomDeAviso();
    // On a missing table the previous folder is reconnected before the message, and PathDados and
    // the setting are left unchanged.
    if (!ArquivoNecessarioFaltando(novo).empty()) {
        dados_.Conecta(anterior_);
        platform::ui::ShowMessage(MensagemArquivosFaltando(novo));
        return false;
    }
    // If Conecta throws on the new folder, any half-made connection is dropped, the previous
    // folder is reconnected and the exception travels on to the caller.
    try {
        dados_.Conecta(novo);
    } catch (...) {
        // The previous folder stays in use; the caller's error box reports the failure.
        dados_.Desconecta();
        dados_.Conecta(anterior_);
        throw;
    }
    // PathDados is stored with its trailing "/" and written to the ini only after the new
    // connection succeeded.
    AppState().PathDados = PastaComBarra(novo);
    GravaIni(kSecaoIni, "PathDados", AppState().PathDados);
    dados_.AtualizaJanela();
    platform::ui::Dialogs().Beep(0, 0);
    platform::ui::ShowMessage(kDiretorioAlterado);
    dados_.DesativaSessao();
    accept();
    return true;
}

// The form lives on the stack for the modal run. The function returns true only when
// BtnProsseguirClick reached accept().
bool AbreDefinicoes(TDadosDasDefinicoes& dados, QWidget* parent) {
    TFormDefinicoes form(dados, parent);
    return form.exec() == QDialog::Accepted;
}

}  // namespace desk
