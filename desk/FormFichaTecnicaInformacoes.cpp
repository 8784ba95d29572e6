// The sheet editor's information tab: the award, the category and the sheet's basic data, and
// the rules of leaving each of its boxes (see FormFichaTecnica.h).
#include "desk/FormFichaTecnica.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <set>

#include "desk/AppState.h"
#include "desk/FormFichaTecnicaComum.h"
#include "desk/PieceRows.h"
#include "desk/SheetEditorRules.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/Dialogs.h"

namespace desk {

using platform::ui::TDBComboBox;
using namespace ficha_tecnica;

// The three builders share usadas and run in this order. Accelerators are given first come, first
// served: the award row first, then the category, then the basic data.
QWidget* TFormFichaTecnica::MontaInformacoes() {
    auto* aba = new QWidget;
    // Letters the tool bar and the tabs already use.
    std::set<QChar> usadas{'n', 'd', 'e', 'g', 'r', 'i', 'q', 'h', 'o'};

    QHBoxLayout* topo = MontaLinhaDaPremiacao(usadas);
    MontaPaineisDaCategoria(usadas);
    MontaDadosBasicos(usadas);

    auto* coluna = new QVBoxLayout(aba);
    coluna->addLayout(topo);
    coluna->addWidget(PanelCategoria);
    coluna->addWidget(PanelDescricaoCategoria);
    coluna->addWidget(PanelDadosBasicos, 1);

    // This tab's tab-order group. Textos[0] to Textos[3] are title, partnership, client and
    // product, as MontaDadosBasicos creates them.
    ordem_.push_back({ComboBoxPremiacao, LookupCategoria, Textos[0], DBLookupComboBoxAgencia,
                      Textos[1], Textos[2], Textos[3], DBEditData, DBMemo1});
    return aba;
}

// The award's box with its label and its warning, in a row.
QHBoxLayout* TFormFichaTecnica::MontaLinhaDaPremiacao(std::set<QChar>& usadas) {
    ComboBoxPremiacao = new QComboBox;
    ComboBoxPremiacao->setObjectName("ComboBoxPremiacao");
    for (const std::string& nome : NomesDasAreas) ComboBoxPremiacao->addItem(Q(nome));
    // No award is selected at the start, and ComboBoxPremiacaoExit returns at once while the index
    // is below 0. The category and basic-data panels stay as they are until an award is chosen.
    ComboBoxPremiacao->setCurrentIndex(-1);
    // The text already holds "&M", so ComAtalho keeps it and only records 'm' as taken.
    auto* labelPremiacao = new QLabel(ComAtalho("Prêmio &Marvolento", usadas));
    labelPremiacao->setObjectName("LabelPremiacao");
    labelPremiacao->setBuddy(ComboBoxPremiacao);
    LabelAvisoPremiacao =
        new QLabel("< Defina primeiro a Premiação\n    a que o trabalho vai concorrer.");
    LabelAvisoPremiacao->setObjectName("LabelAvisoPremiacao");
    LabelAvisoPremiacao->setStyleSheet("color: red;");

    auto* topo = new QHBoxLayout;
    topo->addWidget(labelPremiacao);
    topo->addWidget(ComboBoxPremiacao);
    topo->addWidget(LabelAvisoPremiacao);
    topo->addStretch(1);
    // activated is emitted only when the user chooses an item, not when setCurrentIndex is called.
    // Loading a sheet therefore does not run the award's exit logic.
    connect(ComboBoxPremiacao, qOverload<int>(&QComboBox::activated), this,
            platform::ui::Guarded([this](int) { ComboBoxPremiacaoExit(); }));
    return topo;
}

// The category's box with the pieces' panel, and the category's description below it.
void TFormFichaTecnica::MontaPaineisDaCategoria(std::set<QChar>& usadas) {
    PanelCategoria = new QFrame;
    PanelCategoria->setObjectName("PanelCategoria");
    // The lookup stores CodCategoria in the work row and shows CategoriaCompleta from the
    // DSCategorias list.
    LookupCategoria = new platform::ui::TDBLookupComboBox;
    LookupCategoria->setObjectName("LookupCategoria");
    LookupCategoria->SetDataSource(&DSTrabalho);
    LookupCategoria->SetDataField("CodCategoria");
    LookupCategoria->SetListSource(&DSCategorias);
    LookupCategoria->SetKeyField("CodCategoria");
    LookupCategoria->SetListField("CategoriaCompleta");
    LookupCategoria->setToolTip(
        "Digite o Código Numérico da Categoria ou clique na seta para ver as opções.");
    LookupCategoria->setMinimumWidth(420);
    auto* labelCategoria = new QLabel(ComAtalho("Categoria", usadas));
    labelCategoria->setBuddy(LookupCategoria);
    // The pieces panel sits at the right of the category row. LookupCategoriaCloseUp checks
    // whether it is visible before moving focus to the title.
    PanelPeca = new QFrame;
    PanelPeca->setObjectName("PanelPeca");
    auto* linhaCategoria = new QHBoxLayout(PanelCategoria);
    linhaCategoria->setContentsMargins(0, 0, 0, 0);
    linhaCategoria->addWidget(labelCategoria);
    linhaCategoria->addWidget(LookupCategoria, 1);
    linhaCategoria->addWidget(PanelPeca);

    PanelDescricaoCategoria = new QFrame;
    PanelDescricaoCategoria->setObjectName("PanelDescricaoCategoria");
    // Read-only and with no focus, so tabbing skips it. It reads Descricao from DSCategorias, the
    // lookup's own list source.
    DBMemoDescricao = new platform::ui::TDBMemo;
    DBMemoDescricao->setObjectName("DBMemoDescricao");
    DBMemoDescricao->SetDataSource(&DSCategorias);
    DBMemoDescricao->SetDataField("Descricao");
    DBMemoDescricao->SetReadOnly(true);
    DBMemoDescricao->setFocusPolicy(Qt::NoFocus);
    DBMemoDescricao->setMaximumHeight(90);
    auto* colunaDescricao = new QVBoxLayout(PanelDescricaoCategoria);
    colunaDescricao->setContentsMargins(0, 0, 0, 0);
    colunaDescricao->addWidget(new QLabel("Esta Categoria compreende:"));
    colunaDescricao->addWidget(DBMemoDescricao);

    // Entering the lookup may ask whether to change a category that already has named files.
    // Choosing an item runs the close-up logic.
    LookupCategoria->OnEnter = [this] { LookupCategoriaEnter(); };
    connect(LookupCategoria, qOverload<int>(&QComboBox::activated), this,
            platform::ui::Guarded([this](int) { LookupCategoriaCloseUp(); }));
}

// The sheet's basic data: title, agency, partnership, client, product, first airing and summary,
// with their hints and the rules of leaving each box.
void TFormFichaTecnica::MontaDadosBasicos(std::set<QChar>& usadas) {
    PanelDadosBasicos = new QFrame;
    PanelDadosBasicos->setObjectName("PanelDadosBasicos");
    auto* grade = new QGridLayout(PanelDadosBasicos);
    grade->setContentsMargins(0, 0, 0, 0);
    // Binds text box i to its column and records it in Textos[i]. The leaving handlers and
    // CreditoExit read the typed text through that array.
    auto novaCaixa = [this](int i) {
        auto* c = new TDBComboBox;
        c->setObjectName(Q(NomeDaCaixaDeTexto(i)));
        c->SetDataSource(&DSTrabalho);
        c->SetDataField(kTextosDaFicha[i].Coluna);
        c->setMinimumWidth(200);
        c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        Textos[static_cast<size_t>(i)] = c;
        return c;
    };
    // Grey hints start hidden. Each one is shown when its box is entered and hidden when the box
    // is left.
    auto cinza = [](const char* nome, const char* texto) {
        auto* l = new QLabel(texto);
        l->setObjectName(nome);
        l->setStyleSheet("color: gray;");
        l->setWordWrap(true);
        l->hide();
        return l;
    };
    int linha = 0;
    // Places a label, a box and an optional hint in the current grid row, then advances linha. It
    // captures by reference, so linha and usadas carry over between calls.
    auto poe = [&](const std::string& rotulo, QWidget* caixa, QLabel* dica) {
        auto* l = new QLabel(ComAtalho(rotulo, usadas));
        l->setBuddy(caixa);
        grade->addWidget(l, linha, 0);
        grade->addWidget(caixa, linha, 1);
        if (dica != nullptr) grade->addWidget(dica, linha, 2);
        ++linha;
    };
    TDBComboBox* titulo = novaCaixa(0);
    titulo->setToolTip("Digite até 48 caracteres.");
    poe("&Título", titulo, nullptr);
    DBLookupComboBoxAgencia = new platform::ui::TDBLookupComboBox;
    DBLookupComboBoxAgencia->setObjectName("DBLookupComboBoxAgencia");
    DBLookupComboBoxAgencia->SetDataSource(&DSTrabalho);
    DBLookupComboBoxAgencia->SetDataField("CodAgencia");
    DBLookupComboBoxAgencia->SetListSource(&DSAgencia);
    DBLookupComboBoxAgencia->SetKeyField("CodAgencia");
    DBLookupComboBoxAgencia->SetListField("DescrAgencia");
    DBLookupComboBoxAgencia->SetDropDownRows(20);
    DBLookupComboBoxAgencia->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    LabelAtencaoAgencia = cinza("LabelAtencaoAgencia",
                                "Escolha uma das agências já listadas no Cadastro da Empresa.");
    poe("&Agência", DBLookupComboBoxAgencia, LabelAtencaoAgencia);
    LabelAtencaoParceria = cinza("LabelAtencaoParceria",
                                 "Parcerias são citadas como coautoras. Se não for este o caso, "
                                 "inclua a empresa na aba de Fornecedores.");
    TDBComboBox* parceria = novaCaixa(1);
    poe("&Parceria", parceria, LabelAtencaoParceria);
    LabelAtencaoCliente =
        cinza("LabelAtencaoCliente", "Use o nome de fantasia, sem 'Ltda.' nem 'S.A.'");
    TDBComboBox* cliente = novaCaixa(2);
    poe("C&liente", cliente, LabelAtencaoCliente);
    TDBComboBox* produto = novaCaixa(3);
    poe("Produto", produto, nullptr);
    // Length hints: 50 for partnership, 70 for client and 40 for product.
    for (auto [caixa, n] : {std::pair{parceria, 50}, std::pair{cliente, 70},
                            std::pair{produto, 40}})
        caixa->setToolTip(Q("Digite até " + std::to_string(n) +
                            " toques ou tecle = para repetir o nome da ficha anterior."));
    DBEditData = new platform::ui::TDBDateEdit;
    DBEditData->setObjectName("DBEditData");
    DBEditData->SetDataSource(&DSTrabalho);
    DBEditData->SetDataField("PrimVeiculacao");
    DBEditData->setMaximumWidth(160);
    poe("Data da Primeira Veiculação", DBEditData, nullptr);
    DBMemo1 = new platform::ui::TDBMemo;
    DBMemo1->setObjectName("DBMemo1");
    DBMemo1->SetDataSource(&DSTrabalho);
    DBMemo1->SetDataField("Resumo");
    DBMemo1->SetMaxLength(450);
    auto* labelResumo = new QLabel(
        ComAtalho("Resumo do Desafio e da Solução (até 450 caracteres)", usadas));
    labelResumo->setBuddy(DBMemo1);
    // After six poe rows (0 to 5), the summary label takes row 6 and the memo row 7, both across
    // three columns. linha ends at 8, so the stretch goes to row 7, the memo.
    grade->addWidget(labelResumo, linha++, 0, 1, 3);
    grade->addWidget(DBMemo1, linha++, 0, 1, 3);
    grade->setRowStretch(linha - 1, 1);
    grade->setColumnStretch(1, 1);
    grade->setColumnStretch(2, 1);

    titulo->OnEnter = [this] { TituloEnter(); };
    titulo->OnExit = [this] { TituloExit(); };
    DBLookupComboBoxAgencia->OnEnter = [this] { LabelAtencaoAgencia->show(); };
    DBLookupComboBoxAgencia->OnExit = [this] { AgenciaExit(); };
    parceria->OnEnter = [this] { LabelAtencaoParceria->show(); };
    // Leaving the partnership box hides its hint, then applies the ordinary credit rule as text
    // index 1.
    parceria->OnExit = [this] {
        LabelAtencaoParceria->hide();
        CreditoExit(1);
    };
    cliente->OnEnter = [this] { LabelAtencaoCliente->show(); };
    cliente->OnExit = [this] { ClienteExit(); };
    produto->OnExit = [this] { ProdutoExit(); };
    DBEditData->OnExit = [this] { DataExit(); };
}

// Does nothing until an award is chosen and a table is open. It then shows the category and
// basic-data panels, hides the warning, and applies the award and the isolated/series choice in
// that order. Focus moves to the category, whose list opens only while a sheet is being inserted
// and the form is visible.
void TFormFichaTecnica::ComboBoxPremiacaoExit() {
    if (ComboBoxPremiacao->currentIndex() < 0 || tabela_ == nullptr) return;
    PanelCategoria->show();
    PanelDadosBasicos->show();
    LabelAvisoPremiacao->hide();
    AplicaPremiacao();
    EscolhaIsoladaSerie();
    LookupCategoria->setFocus();
    if (AppState().InserindoFicha && isVisible()) static_cast<QComboBox*>(LookupCategoria)->showPopup();
}

// Shows the category description every time. When a category that CategoriaComArquivosNomeados
// reports is already set, the method asks before allowing a change. Yes opens the list so a new
// category can be chosen. No writes the entry value back and moves focus to OK, off the lookup.
void TFormFichaTecnica::LookupCategoriaEnter() {
    PanelDescricaoCategoria->show();
    if (SomenteLeitura()) return;  // the sheet cannot change: nothing to check
    const std::string categoria = TextoDoCampo("CodCategoria");
    if (categoria.empty() || !CategoriaComArquivosNomeados(categoria)) return;
    CategoriaNaEntrada = categoria;
    SomDeAviso();
    platform::ui::MessageRequest pedido;
    pedido.Caption = "Confirmação";
    pedido.Text = kPerguntaMudancaDeCategoria;
    pedido.Icon = platform::ui::MsgIcon::Question;
    pedido.Buttons = {{platform::ui::MsgButton::Yes, ""}, {platform::ui::MsgButton::No, ""}};
    if (platform::ui::Dialogs().Message(pedido) == platform::ui::MsgButton::Yes) {
        if (isVisible()) static_cast<QComboBox*>(LookupCategoria)->showPopup();
        return;
    }
    Edita();
    Campo("CodCategoria")->SetAsString(CategoriaNaEntrada);
    BtnOK->setFocus();
}

void TFormFichaTecnica::LookupCategoriaCloseUp() {
    EscolhaIsoladaSerie();
    AtualizaDicas();
    // While inserting, if the chosen category shows no pieces panel, the cursor goes straight to
    // the title.
    if (AppState().InserindoFicha && !PanelPeca->isVisible()) Textos[0]->setFocus();
    // No category disables a supplier box.
    for (int i = kPrimeiroFornecedor; i < kQtdTextosDaFicha; ++i)
        Textos[static_cast<size_t>(i)]->setEnabled(true);
    // TecnologiaDigital, an agency box, is re-enabled together with every supplier box (indices 18
    // to 31).
    Caixa("TecnologiaDigital")->setEnabled(true);
}

void TFormFichaTecnica::TituloEnter() {
    // Kept so TituloExit can pass the previous title to RegraDoTitulo, and so TituloMudou can
    // rebuild the old demanded file names.
    TituloAnterior = TextoDoCampo("Titulo");
}

void TFormFichaTecnica::TituloExit() {
    if (SomenteLeitura()) return;  // the sheet cannot change: nothing to check
    const TMateriaisDaFicha f = LeMateriais();
    // The rule gets the typed title, the category's area, the isolated/series flag and the title
    // on entry.
    const TTitulo t = RegraDoTitulo(Textos[0]->Text(), AnalisaCategoria(f.CodCategoria).Area,
                                    f.Isolada, TituloAnterior);
    // A title refused for a series is cleared and focus stays in the box. The method returns
    // before any rename, so the rows keep names built from the old title.
    if (t.RecusadoEmSerie) {
        SomDeAviso();
        Informa(kAvisoTituloDeSerie, platform::ui::MsgIcon::Information);
        Edita();
        Campo("Titulo")->SetAsString("");
        Textos[0]->setFocus();
        return;
    }
    // Writes only when the rule changed the text, so an untouched title does not start an edit.
    if (t.Titulo != TextoDoCampo("Titulo")) {
        Edita();
        Campo("Titulo")->SetAsString(t.Titulo);
    }
    if (t.AvisaSerie) {
        SomDeAviso();
        Informa(kAvisoSerieNoTitulo, platform::ui::MsgIcon::Information);
    }
    if (t.Mudou) TituloMudou();
}

void TFormFichaTecnica::TituloMudou() {
    // The stored names of the file pieces that hold the old title take the new one (only the
    // rows and the lists; the files keep their names until the user renames or imports them).
    const TMateriaisDaFicha f = LeMateriais();
    // The agency name is the lookup text up to its last " (". For example, "Alfa (Sul)" gives
    // "Alfa". Without " (", rfind yields npos and the whole text is kept.
    const std::string agencia =
        DBLookupComboBoxAgencia->Text().substr(0, DBLookupComboBoxAgencia->Text().rfind(" ("));
    const std::string titulo = TextoDoCampo("Titulo");
    // Only these five media are checked, and a medium with no pieces is skipped.
    for (TMidia m : {TMidia::Jornal, TMidia::Revista, TMidia::Exterior, TMidia::Promo,
                     TMidia::Design}) {
        if (f.Qt[m] <= 0) continue;
        {
            // The busy cursor is scoped to the renaming loop. It is gone before ExibePecas runs
            // and the message box appears.
            platform::ui::TBusyCursor ampulheta;
            for (const TPecaGravada& p : dados_.Pecas(f.Cinsc, m)) {
                // Only rows still holding the demanded name built from the old title are renamed.
                // Rows with any other name keep it.
                const std::string antigo = NomeExigido(agencia, TituloAnterior, m, p.Seq);
                if (p.Material != antigo) continue;
                RenomeiaLinhaDaPeca(dados_.Materiais(), f.Cinsc, m, p.Seq, antigo,
                                    NomeExigido(agencia, titulo, m, p.Seq));
            }
        }
        ExibePecas(m);
        // The notice is shown once for each of these media that has pieces.
        AvisaTitulosAtualizados("jpg");
    }
    Edita();
    tabela_->Post();
}

// Beeps, switches to the materials tab with guardaDeAbas_ set only during the switch, then shows
// the updated-titles message built for the given name.
void TFormFichaTecnica::AvisaTitulosAtualizados(const std::string& nome) {
    SomDeAviso();
    guardaDeAbas_ = true;
    PageControlTrabalhos->setCurrentWidget(TabSheetMateriais);
    guardaDeAbas_ = false;
    Informa(MensagemTitulosAtualizados(nome), platform::ui::MsgIcon::Information);
}

// The hint is hidden even when the sheet is read-only. An agency outside the active regional for
// the chosen award gets a message and focus returns to the box, but the stored value is not
// cleared.
void TFormFichaTecnica::AgenciaExit() {
    LabelAtencaoAgencia->hide();
    if (SomenteLeitura()) return;  // the sheet cannot change: nothing to check
    const TAppState& app = AppState();
    if (!AgenciaForaDaRegional(DBLookupComboBoxAgencia->Text(), app.CodRegionalAtiva,
                               ComboBoxPremiacao->currentText().toStdString()))
        return;
    SomDeAviso();
    platform::ui::ShowMessage(TextoAgenciaSoNaTecnica(NomeDaRegional(app.CodRegionalAtiva)));
    DBLookupComboBoxAgencia->setFocus();
}

void TFormFichaTecnica::ClienteExit() {
    LabelAtencaoCliente->hide();
    if (SomenteLeitura()) return;  // the sheet cannot change: nothing to check
    // RegraDoCliente rewrites the typed client name. The field is written only when the result
    // differs from what is stored.
    const std::string cliente = RegraDoCliente(Textos[2]->Text());
    if (cliente != TextoDoCampo("Cliente")) {
        Edita();
        Campo("Cliente")->SetAsString(cliente);
    }
}

void TFormFichaTecnica::ProdutoExit() {
    if (SomenteLeitura()) return;  // the sheet cannot change: nothing to check
    // The product rule sees the typed product, the client box's text and the category lookup's
    // text.
    const TProduto p = RegraDoProduto(Textos[3]->Text(), Textos[2]->Text(),
                                      LookupCategoria->Text());
    if (p.Produto != TextoDoCampo("Produto")) {
        Edita();
        Campo("Produto")->SetAsString(p.Produto);
    }
    // Non-institutional: a warning, and focus returns to the product. Product equal to client:
    // only a message, and focus moves on.
    if (p.Aviso == TProduto::NaoInstitucional) {
        SomDeAviso();
        Informa(kAvisoNaoInstitucional, platform::ui::MsgIcon::Warning);
        Textos[3]->setFocus();
    } else if (p.Aviso == TProduto::IgualAoCliente) {
        SomDeAviso();
        platform::ui::ShowMessage(kAvisoProdutoIgualAoCliente);
    }
}

void TFormFichaTecnica::DataExit() {
    if (SomenteLeitura()) return;  // the sheet cannot change: nothing to check
    const std::string texto = DBEditData->Text();
    // An accepted date leaves everything as it is. A refused one is reported, the PrimVeiculacao
    // field is cleared and focus goes back to the date box.
    if (DataAceita(texto)) return;
    SomDeErro();
    Informa(TextoDataInvalida(texto), platform::ui::MsgIcon::Warning);
    Edita();
    Campo("PrimVeiculacao")->Clear();
    DBEditData->setFocus();
}

}  // namespace desk
