// The sheet editor's pieces tab: the list or address of each medium, its menu, and adding,
// viewing, copying and removing pieces (see FormFichaTecnica.h).
#include "desk/FormFichaTecnica.h"

#include <QApplication>
#include <QAction>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <filesystem>
#include <set>

#include "desk/AppState.h"
#include "desk/Controles.h"
#include "desk/FormDigitaURL.h"
#include "desk/FormFichaTecnicaComum.h"
#include "desk/FormInsereURL.h"
#include "desk/FormRenomear.h"
#include "desk/FormRetiraTrabalho.h"
#include "desk/FormVisualizaJpg.h"
#include "desk/PieceFiles.h"
#include "desk/PieceRows.h"
#include "desk/SheetEditorRules.h"
#include "desk/Text.h"
#include "desk/Utilities.h"
#include "platform/core/Exceptions.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/Dialogs.h"

namespace desk {

using namespace ficha_tecnica;

// Builds the materials tab. Each medium gets a label row, then a row with its display, its + and -
// buttons, and the grey click hint. Address media show a read-only line edit with an Acessar
// button; the other media show a list with a context menu and double-click viewing.
QWidget* TFormFichaTecnica::MontaMateriais() {
    auto* aba = new QWidget;
    auto* grade = new QGridLayout;
    auto* limite = new QLabel(
        "(Quantidade máxima: 9 peças. Clique com o botão direito na janela para ver o menu)");
    for (int i = 0; i < kQtdMidias; ++i) {
        const auto m = static_cast<TMidia>(i);
        TPecas& p = Pecas[static_cast<size_t>(i)];
        p.Rotulo = new QLabel(kRotulosDasMidias[i]);
        QWidget* mostra = nullptr;
        if (EhEndereco(m)) {
            p.Endereco = new QLineEdit;
            p.Endereco->setReadOnly(true);
            p.Endereco->setObjectName(kNomesDasListas[i]);
            mostra = p.Endereco;
        } else {
            p.Lista = new QListWidget;
            p.Lista->setObjectName(kNomesDasListas[i]);
            p.Lista->setMinimumHeight(44);
            p.Lista->setMaximumHeight(110);
            // A line wider than the list (the hint line after a single piece) wraps instead of
            // being cut at the list's edge.
            p.Lista->setWordWrap(true);
            // Only file media get mouse tracking on the list viewport, so move events reach this
            // form's event filter without a button pressed.
            if (MidiaDeArquivo(m)) {
                // The hint follows the pointer (the line the menu will act on).
                p.Lista->viewport()->setMouseTracking(true);
                p.Lista->viewport()->installEventFilter(this);
            }
            mostra = p.Lista;
        }
        p.Rotulo->setBuddy(mostra);
        p.Adicionar = NovoBotao("+", DadosDaMidia(m).BotaoAdicionar);
        p.Adicionar->setToolTip(Q(std::string("Adicionar ") + kRotulosDasMidias[i]));
        p.Adicionar->setFixedWidth(32);
        p.Deletar = NovoBotao("-", (std::string("BtnDeletar") + kNomesDasMidias[i]).c_str());
        p.Deletar->setObjectName(Q(std::string("BtnDeletar") + kNomesDasMidias[i]));
        p.Deletar->setToolTip(Q(std::string("Retirar ") + kRotulosDasMidias[i]));
        p.Deletar->setFixedWidth(32);
        p.Clique = new QLabel;
        p.Clique->setObjectName(Q(std::string("LabelClique") +
                                  (m == TMidia::Filme ? "Filmes" : kNomesDasMidias[i])));
        p.Clique->setStyleSheet("color: gray;");
        // Media 0 to 5 go in the left block of columns and 6 to 10 in the right one, two rows
        // each. For example, i = 7 gives linha = 2 and col = 4.
        const int linha = (i % 6) * 2;
        const int col = (i / 6) * 4;
        grade->addWidget(p.Rotulo, linha, col, 1, 4);
        grade->addWidget(mostra, linha + 1, col, Qt::AlignTop);
        grade->addWidget(p.Adicionar, linha + 1, col + 1, Qt::AlignTop);
        grade->addWidget(p.Deletar, linha + 1, col + 2, Qt::AlignTop);
        grade->addWidget(p.Clique, linha + 1, col + 3, Qt::AlignTop);
        if (p.Lista != nullptr) {
            p.Lista->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(p.Lista, &QWidget::customContextMenuRequested, this,
                    [this, m](const QPoint& onde) { MenuDaLista(m, onde); });
            connect(p.Lista, &QListWidget::itemDoubleClicked, this,
                    platform::ui::Guarded([this, m](QListWidgetItem*) { VisualizaPeca(m); }));
        } else {
            p.Acessa = NovoBotao("Acessar", (std::string("BtnAcessa") + kNomesDasMidias[i]).c_str());
            p.Acessa->setObjectName(Q(std::string("BtnAcessa") + kNomesDasMidias[i]));
            p.Acessa->setToolTip("Abre o endereço no navegador");
            // The Acessar button sits on the label row, at the right of the block's last two
            // columns.
            grade->addWidget(p.Acessa, linha, col + 2, 1, 2, Qt::AlignRight);
            AoClicar(p.Acessa, this, [this, m] { AcessaEndereco(m); });
        }
        AoClicar(p.Adicionar, this, [this, m] { AdicionaPeca(m); });
        AoClicar(p.Deletar, this, [this, m] { RetiraPeca(m); });
    }
    grade->setColumnStretch(0, 1);
    grade->setColumnStretch(4, 1);
    // Row 12 is the first free row below the six two-row slots, so the extra height goes there.
    grade->setRowStretch(12, 1);
    MemoDica = new QPlainTextEdit;
    MemoDica->setObjectName("MemoDica");
    MemoDica->setReadOnly(true);
    auto* coluna = new QVBoxLayout(aba);
    coluna->addWidget(NovoCabecalho(0));
    coluna->addWidget(limite);
    auto* meio = new QHBoxLayout;
    meio->addLayout(grade, 3);
    meio->addWidget(MemoDica, 2);
    coluna->addLayout(meio, 1);
    return aba;
}

// Installs the dialog callbacks as function members. Each one opens a modal form and returns
// nullopt when the form is not accepted. The rest of this file reaches these forms only through
// these members.
void TFormFichaTecnica::InstalaDialogosDePecas() {
    PedeArquivo = [this](TMidia, const std::string& sugerido,
                         const std::string& pasta) -> std::optional<std::string> {
        TFormRenomear form(this);
        form.LabelNomeSugerido->setText(Q(sugerido));
        form.PastaDestino = pasta;
        form.Consulta = &dados_.Materiais();
        if (form.exec() != QDialog::Accepted) return std::nullopt;
        return form.NomeFinal;
    };
    PedeEndereco = [this](TMidia midia) -> std::optional<std::string> {
        TFormInsereURL form(TipoDeURL(midia), this);
        if (form.exec() != QDialog::Accepted) return std::nullopt;
        return form.URLInformada;
    };
    EscolheRetirada = [this](TMidia midia, const std::vector<std::string>& linhas,
                             int preEscolhida) -> std::optional<std::string> {
        TFormRetiraTrabalho form(TipoDaPecaRetirada(midia), this);
        for (const std::string& l : linhas) form.RadioGroupTrabalhos->Adiciona(l);
        // A negative index leaves the radio group with no preselected item.
        if (preEscolhida >= 0) form.RadioGroupTrabalhos->SetItemIndex(preEscolhida);
        if (form.exec() != QDialog::Accepted) return std::nullopt;
        return form.Escolhido();
    };
    MostraArquivo = [](const std::string& caminho) { MostraJpg(caminho); };
    PedeNovoEndereco = [this](TMidia midia,
                              const std::string& atual) -> std::optional<std::string> {
        TFormDigitaURL form(TipoDeURL(midia), this);
        const bool radio = midia == TMidia::Radio;
        const bool filme = midia == TMidia::Filme;
        form.setWindowTitle(filme ? "URL de Filme" : radio ? "URL de Fonograma"
                                                          : "URL de Mídia Digital");
        form.LabelIncluaHtml->setText(
            filme   ? "Digite ou cole a URL do Youtube ou Vimeo. Inclua o http:// no endereço."
            : radio ? "Digite ou cole a URL do SoundCloud. Inclua o http:// no endereço."
                    : "Digite ou cole a URL. Inclua o http:// no endereço.");
        form.EditURL->setText(Q(atual));
        if (form.exec() != QDialog::Accepted) return std::nullopt;
        return form.EditURL->text().toStdString();
    };
}

// The list row the actions act on: the current row, or row 0 when none is current. It gives
// nothing for a missing or empty list, and nothing for the hint line, whose text starts with two
// spaces.
std::optional<int> TFormFichaTecnica::LinhaDaAcao(TMidia midia) const {
    QListWidget* l = Pecas[static_cast<size_t>(midia)].Lista;
    if (l == nullptr || l->count() == 0) return std::nullopt;
    const int i = l->currentRow() >= 0 ? l->currentRow() : 0;
    if (l->item(i)->text().startsWith("  ")) return std::nullopt;  // the hint line
    return i;
}

void TFormFichaTecnica::DicaDaLista(QListWidget& lista, const QPoint& onde) {
    if (lista.count() == 0) return;
    // The line under the pointer (a right click there selects it), else the selected or first
    // line: the one the menu's items act on.
    const QListWidgetItem* item = lista.itemAt(onde);
    if (item == nullptr) item = lista.currentItem() != nullptr ? lista.currentItem() : lista.item(0);
    lista.setToolTip(Q(DicaDaLinha(item->text().toStdString())));
}

void TFormFichaTecnica::MenuDaLista(TMidia midia, const QPoint& onde) {
    QListWidget* l = Pecas[static_cast<size_t>(midia)].Lista;
    QMenu menu(this);
    // Replacing a file or editing an address writes: not while the sheets cannot change.
    auto item = [&](const char* texto, void (TFormFichaTecnica::*acao)(TMidia),
                    bool grava = false) {
        QAction* a = menu.addAction(Q(texto));
        // Every item needs at least one line. Items that write are also disabled while the sheet
        // is read-only.
        a->setEnabled(l->count() > 0 && !(grava && SomenteLeitura()));
        connect(a, &QAction::triggered, this,
                platform::ui::Guarded([this, acao, midia](bool) { (this->*acao)(midia); }));
    };
    item("&Visualizar", &TFormFichaTecnica::VisualizaPeca);
    if (MidiaDeArquivo(midia)) {
        item("&Localizar e Substituir Arquivo", &TFormFichaTecnica::LocalizaArquivo, true);
        item("&Copiar o nome do arquivo", &TFormFichaTecnica::CopiaPeca);
    } else {
        item(midia == TMidia::Radio ? "&Inserir a URL de um fonograma"
                                    : "&Editar a URL já digitada",
             &TFormFichaTecnica::EditaEndereco, true);
        item("&Copiar a URL", &TFormFichaTecnica::CopiaPeca);
    }
    // For a QListWidget, customContextMenuRequested gives viewport coordinates, so the point is
    // mapped from the viewport.
    menu.exec(l->viewport()->mapToGlobal(onde));
}

void TFormFichaTecnica::VisualizaPeca(TMidia midia) {
    const std::optional<int> i = LinhaDaAcao(midia);
    if (!i) return;
    const std::string linha =
        Pecas[static_cast<size_t>(midia)].Lista->item(*i)->text().toStdString();
    if (MidiaDeArquivo(midia)) {
        // The list line is the file name, so the path is the data folder, then the medium's
        // folder, a slash and the line.
        MostraArquivo(AppState().PathDados + PastaDaMidia(midia) + "/" + linha);
        return;
    }
    // URL checks are case-insensitive substring tests. A film must contain YOUTU or VIMEO, radio
    // must contain SOUNDCLOUD, and other addresses open unchecked.
    const QString alta = Q(linha).toUpper();
    if (midia == TMidia::Filme && !alta.contains("YOUTU") && !alta.contains("VIMEO")) {
        SomDeErro();
        platform::ui::ShowMessage("URL não reconhecida como sendo do Youtube ou Vimeo!");
        return;
    }
    if (midia == TMidia::Radio && !alta.contains("SOUNDCLOUD")) {
        Alerta("URL não reconhecida como sendo do SoundCloud!");
        return;
    }
    AbreEnderecoWeb(linha);
}

void TFormFichaTecnica::LocalizaArquivo(TMidia midia) {
    const std::optional<int> i = LinhaDaAcao(midia);
    if (!i || !MidiaDeArquivo(midia)) return;
    const std::string nome =
        Pecas[static_cast<size_t>(midia)].Lista->item(*i)->text().toStdString();
    const std::string pasta = AppState().PathDados + PastaDaMidia(midia) + "/";
    const std::optional<std::string> caminho = CaminhoDePeca(pasta, nome);
    if (!caminho) return;
    // A missing file goes straight to the rename form. An existing one asks first, naming the
    // utilities menu entry for its medium: Jornal 0, Revista 1, Exterior 2, Promo 3, and any other
    // medium 4.
    bool importa = true;
    if (ExisteArquivoExato(*caminho)) {
        static const char* const kUtilitario[] = {"Mídia Impressa", "Jornal e Revista",
                                                  "Mídia Exterior", "Promo", "Design"};
        const int k = midia == TMidia::Jornal     ? 0
                      : midia == TMidia::Revista  ? 1
                      : midia == TMidia::Exterior ? 2
                      : midia == TMidia::Promo    ? 3
                                                  : 4;
        SomDeErro();
        platform::ui::MessageRequest pedido;
        pedido.Caption = platform::ui::ApplicationTitle();
        pedido.Text = "Esse nome de arquivo já existe na pasta \"" +
                      std::string(midia == TMidia::Design ? "Design" : PastaDaMidia(midia)) +
                      "\".\nVocê pode conferir clicando em \"Utilitários | Explorar a Pasta de "
                      "Arquivos de " +
                      kUtilitario[k] + "\".\n\nDeseja substituir?";
        pedido.Icon = platform::ui::MsgIcon::Information;
        pedido.Buttons = {{platform::ui::MsgButton::Yes, ""}, {platform::ui::MsgButton::No, ""}};
        importa = platform::ui::Dialogs().Message(pedido) == platform::ui::MsgButton::Yes;
    }
    if (importa) {
        try {
            if (const std::optional<std::string> final = PedeArquivo(midia, nome, pasta)) {
                platform::ui::MessageRequest pedido;
                pedido.Caption = platform::ui::ApplicationTitle();
                pedido.Text = PerguntaVerArquivo(*final);
                pedido.Icon = platform::ui::MsgIcon::Information;
                pedido.Buttons = {{platform::ui::MsgButton::Yes, ""},
                                  {platform::ui::MsgButton::No, ""}};
                if (platform::ui::Dialogs().Message(pedido) == platform::ui::MsgButton::Yes)
                    MostraArquivo(pasta + *final);
            }
        } catch (...) {
            platform::ui::ShowMessage(kErroNoProcesso);
        }
    }
    // The image is checked even when the user declined to replace it or cancelled the form.
    ChecaImagem(*caminho, std::to_string(LeMateriais().Cinsc));
}

void TFormFichaTecnica::CopiaPeca(TMidia midia) {
    const std::optional<int> i = LinhaDaAcao(midia);
    if (!i) return;
    const QString linha = Pecas[static_cast<size_t>(midia)].Lista->item(*i)->text();
    QApplication::clipboard()->setText(linha);
    // Reading the clipboard back detects a copy that did not stick. The user is then asked to
    // repeat it, and the folder is not opened.
    if (QApplication::clipboard()->text() != linha) {
        SomDeErro();
        platform::ui::ShowMessage(
            "Houve um erro no envio do texto para o Clipboard.\nPor favor, repita a operação.");
        return;
    }
    SomDeAviso();
    std::string texto = "Foi colocado no Clipboard o texto\n\n\"" + linha.toStdString() + "\"";
    if (MidiaDeArquivo(midia)) {
        const char* pasta = midia == TMidia::Exterior ? "Exterior"
                            : midia == TMidia::Promo  ? "Promo"
                            : midia == TMidia::Design ? "design"
                                                      : "IMPRESSAS";
        texto += std::string("\n\nAgora, siga estes passos:\n1 - Selecione o arquivo a ser "
                             "renomeado na pasta \"") +
                 pasta +
                 "\";\n2 - Tecle F2 para poder editar o nome do arquivo;\n3 - Cole o novo nome "
                 "(que já está no Clipboard) com CTRL-V.";
    }
    platform::ui::ShowMessage(texto);
    if (MidiaDeArquivo(midia)) AbreDocumento(AppState().PathDados + PastaDaMidia(midia));
}

void TFormFichaTecnica::EditaEndereco(TMidia midia) {
    const std::optional<int> i = LinhaDaAcao(midia);
    if (!i || MidiaDeArquivo(midia)) return;
    QListWidgetItem* item = Pecas[static_cast<size_t>(midia)].Lista->item(*i);
    const std::string atual = item->text().toStdString();
    const std::optional<std::string> novo = PedeNovoEndereco(midia, atual);
    if (!novo) return;
    // The line's place is its number: the pieces are numbered 1 to count without gaps.
    {
        platform::ui::TBusyCursor ampulheta;
        // The row is written before the list item changes. If the write throws, the line still
        // shows the old address.
        MudaEnderecoDaPeca(dados_.Materiais(), LeMateriais().Cinsc, midia, *i + 1, *novo);
    }
    item->setText(Q(*novo));
}

void TFormFichaTecnica::AcessaEndereco(TMidia midia) {
    const std::string texto =
        Pecas[static_cast<size_t>(midia)].Endereco->text().toStdString();
    // An empty address opens nothing.
    if (texto.empty()) return;
    AbreEnderecoWeb(texto);
}

// Rebuilds one medium's display from its stored count and rows. The delete button, the hint, and
// the list or address show only when the count is above 0. The list is refilled through
// LinhasDasPecas, with aposAdicionar passed on. An address medium shows the Material of its first
// row. The return value says whether the medium is shown.
bool TFormFichaTecnica::ExibePecas(TMidia midia, bool aposAdicionar) {
    TPecas& p = Pecas[static_cast<size_t>(midia)];
    const int qt = LeMateriais().Qt[midia];
    const bool mostra = qt > 0;
    p.Deletar->setVisible(mostra);
    p.Clique->setVisible(mostra);
    const int32_t cinsc = LeMateriais().Cinsc;
    if (p.Lista != nullptr) {
        p.Lista->setVisible(mostra);
        p.Lista->clear();
        if (mostra)
            for (const std::string& l :
                 LinhasDasPecas(midia, dados_.Pecas(cinsc, midia), aposAdicionar))
                p.Lista->addItem(Q(l));
    } else {
        p.Endereco->setVisible(mostra);
        p.Acessa->setVisible(mostra);
        // Rows are read only when the count says there are pieces; otherwise the address is
        // emptied.
        const auto pecas = mostra ? dados_.Pecas(cinsc, midia) : std::vector<TPecaGravada>{};
        p.Endereco->setText(pecas.empty() ? QString() : Q(pecas.front().Material));
    }
    return mostra;
}

void TFormFichaTecnica::MostraBotoesDaCategoria() {
    TMateriaisDaFicha f = LeMateriais();
    // The visible set comes from AjustaBotoesDeMateriais. A medium's + button shows only when the
    // medium is in that set and is not a single-address medium that already has its address.
    const TBotoesDeMateriais b = AjustaBotoesDeMateriais(f);
    for (int i = 0; i < kQtdMidias; ++i) {
        const auto m = static_cast<TMidia>(i);
        // A second address of a single-address medium would be refused by the primary index.
        const bool cheia = !MidiaDeLista(m) && f.Qt[m] > 0;
        Pecas[static_cast<size_t>(i)].Adicionar->setVisible(b.Visiveis.Contem(m) && !cheia);
    }
}

// Reads the materials, sets one medium's count and the isolated flag, writes them back and posts.
// Each call is therefore stored at once.
void TFormFichaTecnica::GravaContagem(TMidia midia, int quantidade, std::optional<bool> isolada) {
    TMateriaisDaFicha f = LeMateriais();
    f.Qt[midia] = quantidade;
    f.Isolada = isolada;
    GravaMateriais(f);
    Edita();
    tabela_->Post();
}

void TFormFichaTecnica::AdicionaPeca(TMidia midia) {
    const TMateriaisDaFicha f = LeMateriais();
    TPecas& p = Pecas[static_cast<size_t>(midia)];
    TMateriaisDaFicha escolhaFicha = f;
    // Whether the category offers the isolated/series choice, computed on a copy so f keeps the
    // values read.
    const bool escolha = TemEscolhaIsoladaSerie(escolhaFicha);
    if (!MidiaDeLista(midia)) {
        // The single address: number 1; a second one is refused by the primary index.
        const std::optional<std::string> url = PedeEndereco(midia);
        if (!url) return;
        // Single-address media always use number 1.
        InsereLinhaDaPeca(dados_.Materiais(), f.Cinsc, 1, midia, *url,
                          AppState().CodEmpresaAtiva);
        GravaContagem(midia, f.Qt[midia] + 1, f.Isolada);
        ExibePecas(midia);
        // The category's buttons follow the new count (one address only: this one goes until
        // the address is removed).
        MostraBotoesDaCategoria();
        return;
    }
    // The new piece's number: with 2 pieces stored, n = 3.
    const int n = f.Qt[midia] + 1;
    try {
        std::string material;
        if (MidiaDeArquivo(midia)) {
            const std::string pasta = AppState().PathDados + PastaDaMidia(midia) + "/";
            CriaPasta(pasta);
            // The demanded name of the new number, or of the first number after it that no row
            // names, so that no kept piece's file is ever written over.
            const std::string agencia = DBLookupComboBoxAgencia->Text().substr(
                0, DBLookupComboBoxAgencia->Text().rfind(" ("));
            const std::string titulo = TextoDoCampo("Titulo");
            int livre = n;
            while (dados_.NomeEmUso(NomeExigido(agencia, titulo, midia, livre))) ++livre;
            const std::string sugerido = NomeExigido(agencia, titulo, midia, livre);
            const std::optional<std::string> nome = PedeArquivo(midia, sugerido, pasta);
            if (!nome) return;
            material = *nome;
        } else {
            const std::optional<std::string> url = PedeEndereco(midia);
            // For Digital the delete button is shown even when the URL dialog is then cancelled.
            if (midia == TMidia::Digital) p.Deletar->show();
            if (!url) return;
            material = *url;
        }
        // Media with a maximum disable + at the last allowed number. For example, with a maximum
        // of 9, adding piece 9 disables it.
        if (MaximoDaMidia(midia) > 0) p.Adicionar->setEnabled(n < MaximoDaMidia(midia));
        InsereLinhaDaPeca(dados_.Materiais(), f.Cinsc, n, midia, material,
                          AppState().CodEmpresaAtiva);
        // The isolated/series flag is recomputed from whether the choice exists, the new count and
        // the previous flag.
        GravaContagem(midia, n, IsoladaAposAdicionar(escolha, n, f.Isolada));
        ExibePecas(midia, true);
        // The category's add buttons follow the new count at once (a newspaper piece in a
        // category of newspaper or magazine takes the magazine's button away).
        MostraBotoesDaCategoria();
        // Without the isolated/series choice, a newspaper piece hides the magazine's + button, and
        // a magazine piece hides the newspaper's.
        if (!escolha && midia == TMidia::Jornal)
            Pecas[static_cast<size_t>(TMidia::Revista)].Adicionar->hide();
        if (!escolha && midia == TMidia::Revista)
            Pecas[static_cast<size_t>(TMidia::Jornal)].Adicionar->hide();
        if (MidiaDeArquivo(midia)) {
            platform::ui::MessageRequest pedido;
            pedido.Caption = platform::ui::ApplicationTitle();
            pedido.Text = PerguntaVerArquivo(material);
            pedido.Icon = platform::ui::MsgIcon::Information;
            pedido.Buttons = {{platform::ui::MsgButton::Yes, ""}, {platform::ui::MsgButton::No, ""}};
            if (platform::ui::Dialogs().Message(pedido) == platform::ui::MsgButton::Yes)
                MostraArquivo(AppState().PathDados + PastaDaMidia(midia) + "/" + material);
        }
    } catch (...) {
        // Failures for Digital end silently; every other medium shows the generic error.
        if (midia == TMidia::Digital) return;
        platform::ui::ShowMessage(kErroNoProcesso);
    }
}

// Runs the removal steps in one transaction after storing the sheet's pending edits. It returns
// false after reporting the failure, listing any files that arquivos could not put back.
bool TFormFichaTecnica::GravaRetirada(const std::string& nome,
                                      const std::function<void()>& passos,
                                      TArquivosDaRetirada* arquivos) {
    bool pendentesGravadas = false;
    try {
        // The sheet's own pending changes are the user's: stored on their own, before the
        // removal's transaction, so that a failed removal takes none of them away (and when
        // they cannot be stored, they stay on the screen as typed).
        if (tabela_->State() != platform::data::TDataSetState::dsBrowse) tabela_->Post();
        pendentesGravadas = true;
        dados_.EmTransacao(passos);
        return true;
    } catch (const std::exception& erro) {
        // The transaction was rolled back: the table shows the stored row again.
        try {
            // Cancel and refresh run only when the pending edits were stored. If that post itself
            // threw, the screen keeps what was typed.
            if (pendentesGravadas) {
                if (tabela_->State() != platform::data::TDataSetState::dsBrowse) tabela_->Cancel();
                tabela_->Refresh();
            }
        } catch (const std::exception&) {
            // The failure being reported is the removal's.
        }
        const std::vector<std::string> presos =
            arquivos != nullptr ? arquivos->Desfaz() : std::vector<std::string>{};
        SomDeErro();
        platform::ui::ShowMessage(MensagemRetiradaFalhou(nome, erro.what(), presos));
        return false;
    }
}

// Removes a single address. The count goes to 0 and the medium's rows are deleted in one
// transaction. The display is rebuilt whatever the outcome, and + is shown again only after a
// stored removal.
void TFormFichaTecnica::RetiraEnderecoUnico(TMidia midia) {
    const TMateriaisDaFicha f = LeMateriais();
    if (!Confirma(kPerguntaDeletarURL)) return;
    const std::string nome = Pecas[static_cast<size_t>(midia)].Endereco->text().toStdString();
    const bool gravou = GravaRetirada(
        nome,
        [&] {
            GravaContagem(midia, 0, f.Isolada);
            ApagaMateriaisDoFormato(dados_.Materiais(), DadosDaMidia(midia).Codigo, f.Cinsc);
        },
        nullptr);
    ExibePecas(midia);
    MostraBotoesDaCategoria();
    if (gravou) Pecas[static_cast<size_t>(midia)].Adicionar->show();
}

void TFormFichaTecnica::RetiraPeca(TMidia midia) {
    if (!MidiaDeLista(midia)) {
        RetiraEnderecoUnico(midia);
        return;
    }
    const TMateriaisDaFicha f = LeMateriais();
    const std::vector<TPecaGravada> pecas = dados_.Pecas(f.Cinsc, midia);
    std::vector<std::string> linhas;
    for (const TPecaGravada& peca : pecas) linhas.push_back(peca.Material);
    // A film with exactly one piece opens with that piece preselected.
    const int pre = midia == TMidia::Filme && pecas.size() == 1 ? 0 : -1;
    const std::optional<std::string> nome = EscolheRetirada(midia, linhas, pre);
    // An empty choice counts as a cancel.
    if (!nome || nome->empty()) return;
    if (!Confirma(PerguntaEliminarEntrada(midia, *nome))) return;
    if (midia == TMidia::Filme) SomDeAviso();
    // Only the chosen row goes (the first of that text), so the count always equals the rows.
    std::vector<TPecaGravada> restantes;
    bool retirada = false;
    int32_t seqRetirado = 0;
    // For example, with pieces A, B, A and A chosen, only the first A goes: restantes is B, A, and
    // seqRetirado is the first A's Seq.
    for (const TPecaGravada& peca : pecas) {
        if (!retirada && peca.Material == *nome) {
            retirada = true;
            seqRetirado = peca.Seq;
            continue;
        }
        restantes.push_back(peca);
    }
    // If the chosen text matches no row, nothing is removed.
    if (!retirada) return;
    TMateriaisDaFicha escolhaFicha = f;
    const bool escolha = TemEscolhaIsoladaSerie(escolhaFicha);
    const int quantidade = static_cast<int>(restantes.size());

    // The files first, each step taken back if the rows cannot follow: the removed piece's file
    // put aside (deleted once the rows are stored), the later pieces' files moved to the demanded
    // names of their new numbers (never over an existing file; a file that cannot move keeps
    // its name, and so does its row).
    const std::string pasta =
        MidiaDeArquivo(midia) ? AppState().PathDados + PastaDaMidia(midia) + "/" : std::string();
    TArquivosDaRetirada arquivos(pasta);
    std::string naoApagado;  // why the file the user wanted deleted stays
    std::function<std::string(int)> exigido;
    // The names whose rows go or take other names with this removal: a name is free for a
    // kept piece when no row but these names it.
    std::multiset<std::string> liberados = {*nome};
    // Counts rows of the whole Materiais table that name this material. The name is free when the
    // count is no more than its copies in liberados. For example, 2 rows against one released copy
    // is not free.
    const auto livreDeLinhas = [&](const std::string& material) {
        const size_t linhas =
            dados_.Materiais()
                .PrimeiraColuna({"SELECT Cinsc FROM Materiais", "WHERE Material = " + QuotedStr(material)})
                .size();
        return linhas <= liberados.count(material);
    };
    if (MidiaDeArquivo(midia)) {
        const std::optional<std::string> caminho = CaminhoDePeca(pasta, *nome);
        // The file is set aside only when it exists, no other row names it and the user agrees.
        // PoeDeLado returns why it could not, and that text is kept in naoApagado.
        if (caminho && ExisteArquivoExato(*caminho) && livreDeLinhas(*nome) &&
            Confirma(PerguntaApagarArquivo(midia, *nome)))
            naoApagado = arquivos.PoeDeLado(*nome);
        const std::string agencia = DBLookupComboBoxAgencia->Text().substr(
            0, DBLookupComboBoxAgencia->Text().rfind(" ("));
        const std::string titulo = TextoDoCampo("Titulo");
        // The demanded-name function is set only for file media. For address media,
        // PlanoDeRenumeracao gets an empty function.
        exigido = [agencia, titulo, midia](int k) {
            return NomeExigido(agencia, titulo, midia, k);
        };
    }
    std::vector<TMudancaDePeca> plano = PlanoDeRenumeracao(restantes, exigido);
    for (TMudancaDePeca& m : plano) {
        if (m.MaterialNovo == m.MaterialAntigo) continue;
        const auto para = CaminhoDePeca(pasta, m.MaterialNovo);
        std::error_code erro;
        // A target that exists, or whose existence check itself fails, or that another row names,
        // is not free. In that case the row keeps its old name.
        const bool livre = para && !std::filesystem::exists(*para, erro) && !erro &&
                           livreDeLinhas(m.MaterialNovo);
        if (!livre || !arquivos.Renomeia(m.MaterialAntigo, m.MaterialNovo))
            m.MaterialNovo = m.MaterialAntigo;
        else
            liberados.insert(m.MaterialAntigo);
    }
    // Then the count and the rows, together.
    const bool gravou = GravaRetirada(
        *nome,
        [&] {
            // Inside the transaction: the new count and flag, the removal of the chosen row by Seq
            // and name, then each renumbered row.
            GravaContagem(midia, quantidade, IsoladaAposRetirar(escolha, quantidade, f.Isolada));
            ApagaLinhaDaPeca(dados_.Materiais(), f.Cinsc, midia, {seqRetirado, *nome});
            for (const TMudancaDePeca& m : plano)
                RenumeraLinhaDaPeca(dados_.Materiais(), f.Cinsc, midia, m);
        },
        &arquivos);
    // The file moves become final only after the rows are stored. After a failure, GravaRetirada
    // has already undone them.
    if (gravou) arquivos.Confirma();
    ExibePecas(midia);
    MostraBotoesDaCategoria();
    // A file the user wanted deleted but that stayed is reported only after a stored removal.
    if (gravou && !naoApagado.empty()) {
        SomDeErro();
        platform::ui::ShowMessage(MensagemArquivoNaoApagado(midia, *nome, naoApagado));
    }
}

}  // namespace desk
