// The technical sheet editor (see FormFichaTecnica.h).
#include "desk/FormFichaTecnica.h"

#include <QApplication>
#include <QClipboard>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <set>

#include "desk/AppState.h"
#include "desk/Controles.h"
#include "desk/FormDigitaURL.h"
#include "desk/FormEscolherFicha.h"
#include "desk/FormInsereURL.h"
#include "desk/FormRenomear.h"
#include "desk/FormRetiraTrabalho.h"
#include "desk/FormVisualizaJpg.h"
#include "desk/PieceFiles.h"
#include "desk/FormPrincipal.h"
#include "desk/Janelas.h"
#include "desk/SheetEditorRules.h"
#include "desk/Text.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "platform/core/Exceptions.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/Dialogs.h"

namespace desk {

using platform::data::TDataSetState;
using platform::ui::TDBComboBox;

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// An information box of the program.
void Informa(const std::string& texto, platform::ui::MsgIcon icone) {
    platform::ui::MessageRequest pedido;
    pedido.Caption = platform::ui::ApplicationTitle();
    pedido.Text = texto;
    pedido.Icon = icone;
    platform::ui::Dialogs().Message(pedido);
}

// The labels of the credit boxes (index into kTextosDaFicha from 4 on).
const char* const kRotulos[kQtdTextosDaFicha] = {
    "Título",
    "Parceria",
    "Cliente",
    "Produto",
    "Diretor de Criação",
    "Planejamento",
    "Redação",
    "Direção de Arte",
    "Produção de RTVC",
    "Produção Gráfica",
    "Tecnologia Digital",
    "Outros Créditos",
    "Outros Créditos",
    "Outros Créditos",
    "Outros Créditos",
    "Mídia",
    "Atendimento",
    "Aprovação",
    "Produtora de Filme",
    "Diretor de Filme",
    "Produtora de Áudio",
    "Diretor de Áudio",
    "Finalização",
    "Estúdio de Fotografia",
    "Fotógrafo",
    "Estúdio de Ilustração",
    "Ilustrador",
    "Manipulação Digital",
    "Outros Créditos",
    "Outros Créditos",
    "Outros Créditos",
    "Outros Créditos",
};

constexpr int kPrimeiroDaAgencia = 4;
constexpr int kPrimeiroFornecedor = 18;

bool EhOutrosCreditos(int i) {
    const std::string_view c = kTextosDaFicha[i].Coluna;
    return c.starts_with("Outros");
}

// Puts an accelerator on the first letter of the text not yet taken (letters compared without
// case); the text stays as it is when every letter is taken.
QString ComAtalho(const std::string& texto, std::set<QChar>& usadas) {
    const QString t = Q(texto);
    if (const qsizetype marca = t.indexOf('&'); marca >= 0 && marca + 1 < t.size()) {
        usadas.insert(t[marca + 1].toLower());
        return t;
    }
    for (int i = 0; i < t.size(); ++i) {
        const QChar c = t[i].toLower();
        if (!c.isLetter() || c.unicode() > 0x7f || usadas.count(c) != 0) continue;
        usadas.insert(c);
        return t.left(i) + "&" + t.mid(i);
    }
    return t;
}

const char* const kNomesDasListas[kQtdMidias] = {
    "ListBoxFilmesURL", "ListBoxRadioURL", "ListBoxJornal",  "ListBoxRevista",
    "ListBoxExterior",  "ListBoxDigital",  "EditWebsite",    "ListBoxPromo",
    "ListBoxDesign",    "EditApresentacao", "EditVideocase"};
const char* const kNomesDasMidias[kQtdMidias] = {"Filmes", "Radio", "Jornal", "Revista",
                                                 "Exterior", "Digital", "Website", "Promo",
                                                 "Design", "Apresentacao", "Videocase"};
const char* const kRotulosDasMidias[kQtdMidias] = {
    "Filmes:",         "Rádio:",   "Jornal:",           "Revista:",
    "Mídia Exterior:", "Mídia Digital:", "Website:", "Promo/Mkt.Direto:",
    "Peças de Design:", "Apresentação:", "Videocase:"};

bool EhEndereco(TMidia m) {
    return m == TMidia::Website || m == TMidia::Apresentacao || m == TMidia::Videocase;
}

QPointer<TFormFichaTecnica>& Aberto() {
    static QPointer<TFormFichaTecnica> form;
    return form;
}

}  // namespace

// ---- construction ------------------------------------------------------------------------------

TFormFichaTecnica::TFormFichaTecnica(TDadosDaFichaTecnica& dados, QWidget* parent)
    : QWidget(parent), dados_(dados), DSTrabalho(nullptr), DSAgencia(nullptr),
      DSCategorias(nullptr) {
    setObjectName("FormFichaTecnica");
    setWindowTitle("Ficha Técnica");
    Aberto() = this;

    MontaBarra();
    PageControlTrabalhos = new QTabWidget;
    PageControlTrabalhos->setObjectName("PageControlTrabalhos");
    TabSheetInfo = MontaInformacoes();
    TabSheetMateriais = MontaMateriais();
    TabSheetFichaAgencia = MontaCreditos(true);
    TabSheetFichaFornecedores = MontaCreditos(false);
    PageControlTrabalhos->addTab(TabSheetInfo, "&Informações Sobre o Trabalho");
    PageControlTrabalhos->addTab(TabSheetMateriais, "&Quantidade de Materiais");
    PageControlTrabalhos->addTab(TabSheetFichaAgencia, "Fic&ha Técnica - Agência");
    PageControlTrabalhos->addTab(TabSheetFichaFornecedores, "Ficha Técnica - F&ornecedores");

    auto* tudo = new QVBoxLayout(this);
    tudo->addWidget(PanelToolBar);
    tudo->addWidget(PageControlTrabalhos, 1);
    resize(1200, 659);
    for (const std::vector<QWidget*>& cadeia : ordem_)
        for (size_t k = 1; k < cadeia.size(); ++k) setTabOrder(cadeia[k - 1], cadeia[k]);

    connect(PageControlTrabalhos, &QTabWidget::currentChanged, this,
            platform::ui::Guarded([this](int aba) { PageControlTrabalhosChange(aba); }));

    // The form sees every key of its controls first.
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);

    // Creation: the lists, the open flag, whether the company has sheets, the histories.
    PageControlTrabalhos->setCurrentWidget(TabSheetInfo);
    TAppState& app = AppState();
    DSAgencia.SetDataSet(&dados_.AbreAgencias(app.CodEmpresaAtiva));
    DSCategorias.SetDataSet(&dados_.AbreCategorias(""));
    app.FichaTecnicaAberta = true;
    app.EmpresaTemTrabalhos = dados_.EmpresaTemTrabalhos(app.CodEmpresaAtiva);
    if (TFormPrincipal* principal = FormPrincipal()) {
        principal->Item("menuImprimirFichaAtual")->setEnabled(app.EmpresaTemTrabalhos);
        principal->Item("menuImprimirEtiquetaAtual")->setEnabled(app.EmpresaTemTrabalhos);
    }
    InstalaDialogosDePecas();
    Historicos = CarregaHistoricos(dados_.Fichas(), app.CodEmpresaAtiva);
    CarregaHistoricosNasCaixas();
    DBNavigator->setEnabled(false);
    FormActivate();
}

TFormFichaTecnica::~TFormFichaTecnica() {
    if (!fechada_) {
        fechada_ = true;
        try {
            if (tabela_ != nullptr && tabela_->Active()) tabela_->Cancel();
            dados_.FechaTrabalhos();
        } catch (...) {
        }
        AppState().FichaTecnicaAberta = false;
    }
    DSTrabalho.SetDataSet(nullptr);
    DSAgencia.SetDataSet(nullptr);
    DSCategorias.SetDataSet(nullptr);
    try {
        dados_.FechaListas();
    } catch (...) {
    }
    if (tabela_ != nullptr) {
        tabela_->OnNewRecord = nullptr;
        tabela_->AfterInsert = nullptr;
        tabela_->BeforePost = nullptr;
        tabela_->AfterScroll = nullptr;
    }
}

void TFormFichaTecnica::MontaBarra() {
    auto* barra = new QFrame;
    PanelToolBar = barra;
    barra->setObjectName("PanelToolBar");
    barra->setFrameShape(QFrame::StyledPanel);
    auto* linha = new QHBoxLayout(barra);
    auto* rotulo = new QLabel("Inscrição:");
    DBInscricao = new platform::ui::TDBText;
    DBInscricao->setObjectName("DBInscricao");
    DBInscricao->SetDataSource(&DSTrabalho);
    DBInscricao->SetDataField("Cinsc");
    DBInscricao->setMinimumWidth(50);
    QFont negrito = DBInscricao->font();
    negrito.setBold(true);
    DBInscricao->setFont(negrito);
    auto botao = [](const char* nome, const char* dica, QStyle::StandardPixmap icone,
                    const char* texto) {
        auto* b = new QToolButton;
        b->setObjectName(nome);
        b->setToolTip(Q(dica));
        b->setText(Q(texto));
        b->setIcon(QApplication::style()->standardIcon(icone));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setFocusPolicy(Qt::NoFocus);  // the focused box keeps its selection
        return b;
    };
    SpeedButtonCut = botao("SpeedButtonCut", "Recortar (CTRL-X)", QStyle::SP_DialogDiscardButton,
                           "Recortar");
    SpeedButtonCopy = botao("SpeedButtonCopy", "Copiar (CTRL-C)", QStyle::SP_FileDialogDetailedView,
                            "Copiar");
    SpeedButtonPaste = botao("SpeedButtonPaste", "Colar (CTRL-V)", QStyle::SP_DialogApplyButton,
                             "Colar");
    BtnFicha = botao("BtnFicha", "Imprime esta Ficha Técnica", QStyle::SP_FileIcon, "Ficha");
    BtnEtiqueta = botao("BtnEtiqueta", "Imprime as Etiquetas de Identificação",
                        QStyle::SP_FileLinkIcon, "Etiquetas");
    DBNavigator = NovoNavegador(&DSTrabalho, "DBNavigator");
    DBNavigator->SetHints({"Primeira Inscrição", "Ficha Anterior", "Próxima Ficha",
                           "Última Inscrição"});
    BtnMais = NovoBotao("&Nova Ficha", "BtnMais");
    BtnCancel = NovoBotao("&Desfazer", "BtnCancel");
    BtnExclui = NovoBotao("&Excluir", "BtnExclui");
    BtnOK = NovoBotao("&Gravar", "BtnOK");
    BtnFim = NovoBotao("&Retornar", "BtnFim");
    BtnFim->setToolTip("Retorna à janela anterior.");
    for (QPushButton* b : {BtnMais, BtnCancel, BtnExclui, BtnOK, BtnFim})
        b->setProperty("Tag", 33);
    linha->addWidget(rotulo);
    linha->addWidget(DBInscricao);
    for (QToolButton* b : {SpeedButtonCut, SpeedButtonCopy, SpeedButtonPaste, BtnFicha, BtnEtiqueta})
        linha->addWidget(b);
    linha->addWidget(DBNavigator);
    linha->addStretch(1);
    for (QPushButton* b : {BtnMais, BtnCancel, BtnExclui, BtnOK, BtnFim}) linha->addWidget(b);

    AoClicar(SpeedButtonCut, this, [this] { SpeedButtonCutClick(); });
    AoClicar(SpeedButtonCopy, this, [this] { SpeedButtonCopyClick(); });
    AoClicar(SpeedButtonPaste, this, [this] { SpeedButtonPasteClick(); });
    AoClicar(BtnFicha, this, [] { Janelas().FichaAtual(); });
    AoClicar(BtnEtiqueta, this, [] { Janelas().EtiquetaAtual(); });
    AoClicar(BtnMais, this, [this] { BtnMaisClick(true); });
    AoClicar(BtnCancel, this, [this] { BtnCancelClick(); });
    AoClicar(BtnExclui, this, [this] { BtnExcluiClick(); });
    AoClicar(BtnOK, this, [this] { BtnOKClick(); });
    AoClicar(BtnFim, this, [this] { BtnFimClick(); });
}

QWidget* TFormFichaTecnica::NovoCabecalho(int qual) {
    static const char* const kPaineis[3] = {"PanelQM", "PanelFT", "PanelFTFornecedor"};
    static const char* const kNomes[3][3] = {
        {"LabelInfoQMPremiacao", "LabelInfoQMCategoria", "LabelInfoQMAgencia"},
        {"LabelInfoFTPremiacao", "LabelInfoFTCategoria", "LabelInfoFTAgencia"},
        {"LabelInfoFTPremiacaoFornecedor", "LabelInfoFTFornecedorCategoria",
         "LabelInfoFTFornecedorAgencia"}};
    auto* painel = new QFrame;
    painel->setObjectName(kPaineis[qual]);
    painel->setFrameShape(QFrame::StyledPanel);
    painel->setStyleSheet(QString("QFrame#%1 { background: white; }").arg(kPaineis[qual]));
    auto* grade = new QGridLayout(painel);
    const char* const titulos[3] = {"Prêmio:", "Categoria:", "Agência:"};
    for (int i = 0; i < 3; ++i) {
        auto* valor = new QLabel;
        valor->setObjectName(kNomes[qual][i]);
        QFont f = valor->font();
        f.setBold(true);
        valor->setFont(f);
        grade->addWidget(new QLabel(titulos[i]), i, 0);
        grade->addWidget(valor, i, 1);
        Cabecalhos[static_cast<size_t>(qual)][static_cast<size_t>(i)] = valor;
    }
    auto* titulo = new platform::ui::TDBText;
    titulo->SetDataSource(&DSTrabalho);
    titulo->SetDataField("Titulo");
    auto* cliente = new platform::ui::TDBText;
    cliente->SetDataSource(&DSTrabalho);
    cliente->SetDataField("Cliente");
    grade->addWidget(new QLabel("Título:"), 0, 2);
    grade->addWidget(titulo, 0, 3);
    grade->addWidget(new QLabel("Cliente:"), 1, 2);
    grade->addWidget(cliente, 1, 3);
    grade->setColumnStretch(1, 1);
    grade->setColumnStretch(3, 1);
    return painel;
}

QWidget* TFormFichaTecnica::MontaInformacoes() {
    auto* aba = new QWidget;
    aba->setObjectName("TabSheetInfo");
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

    ordem_.push_back({ComboBoxPremiacao, LookupCategoria, Textos[0], DBLookupComboBoxAgencia,
                      Textos[1], Textos[2], Textos[3], DBEditData, DBMemo1});
    return aba;
}

// The award's box with its label and its warning, in a row.
QHBoxLayout* TFormFichaTecnica::MontaLinhaDaPremiacao(std::set<QChar>& usadas) {
    ComboBoxPremiacao = new QComboBox;
    ComboBoxPremiacao->setObjectName("ComboBoxPremiacao");
    for (const std::string& nome : NomesDasAreas) ComboBoxPremiacao->addItem(Q(nome));
    ComboBoxPremiacao->setCurrentIndex(-1);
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
    connect(ComboBoxPremiacao, qOverload<int>(&QComboBox::activated), this,
            platform::ui::Guarded([this](int) { ComboBoxPremiacaoExit(); }));
    return topo;
}

// The category's box with the pieces' panel, and the category's description below it.
void TFormFichaTecnica::MontaPaineisDaCategoria(std::set<QChar>& usadas) {
    PanelCategoria = new QFrame;
    PanelCategoria->setObjectName("PanelCategoria");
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
    PanelPeca = new QFrame;
    PanelPeca->setObjectName("PanelPeca");
    auto* linhaCategoria = new QHBoxLayout(PanelCategoria);
    linhaCategoria->setContentsMargins(0, 0, 0, 0);
    linhaCategoria->addWidget(labelCategoria);
    linhaCategoria->addWidget(LookupCategoria, 1);
    linhaCategoria->addWidget(PanelPeca);

    PanelDescricaoCategoria = new QFrame;
    PanelDescricaoCategoria->setObjectName("PanelDescricaoCategoria");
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
    auto cinza = [](const char* nome, const char* texto) {
        auto* l = new QLabel(texto);
        l->setObjectName(nome);
        l->setStyleSheet("color: gray;");
        l->setWordWrap(true);
        l->hide();
        return l;
    };
    int linha = 0;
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
    parceria->OnExit = [this] {
        LabelAtencaoParceria->hide();
        CreditoExit(1);
    };
    cliente->OnEnter = [this] { LabelAtencaoCliente->show(); };
    cliente->OnExit = [this] { ClienteExit(); };
    produto->OnExit = [this] { ProdutoExit(); };
    DBEditData->OnExit = [this] { DataExit(); };
}

QWidget* TFormFichaTecnica::MontaMateriais() {
    auto* aba = new QWidget;
    aba->setObjectName("TabSheetMateriais");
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
            grade->addWidget(p.Acessa, linha, col + 2, 1, 2, Qt::AlignRight);
            AoClicar(p.Acessa, this, [this, m] { AcessaEndereco(m); });
        }
        AoClicar(p.Adicionar, this, [this, m] { AdicionaPeca(m); });
        AoClicar(p.Deletar, this, [this, m] { RetiraPeca(m); });
    }
    grade->setColumnStretch(0, 1);
    grade->setColumnStretch(4, 1);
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

QWidget* TFormFichaTecnica::MontaCreditos(bool agencia) {
    auto* aba = new QWidget;
    aba->setObjectName(agencia ? "TabSheetFichaAgencia" : "TabSheetFichaFornecedores");
    std::set<QChar> usadas{'n', 'd', 'e', 'g', 'r', 'i', 'q', 'h', 'o'};
    auto* aviso = new QLabel(agencia ? "Deixe o campo em branco se não houver crédito para ele!!"
                                     : "Deixe o campo em branco se não houver crédito para ele!! "
                                       "Nos fornecedores não use 'Ltda.' nem 'S.A.'");
    aviso->setStyleSheet("color: red;");
    auto* grade = new QGridLayout;
    const int de = agencia ? kPrimeiroDaAgencia : kPrimeiroFornecedor;
    std::vector<QWidget*> ordem;
    for (int i = de; i < de + 14; ++i) {
        auto* c = new TDBComboBox;
        c->setObjectName(Q(NomeDaCaixaDeTexto(i)));
        c->SetDataSource(&DSTrabalho);
        c->SetDataField(kTextosDaFicha[i].Coluna);
        const int tamanho = std::string_view(kTextosDaFicha[i].Coluna) == "Aprovacao"
                                ? 140
                                : kTextosDaFicha[i].Tamanho;
        c->setToolTip(Q("Tamanho Máximo de Caracteres: " + std::to_string(tamanho)));
        Textos[static_cast<size_t>(i)] = c;
        std::string rotulo = kRotulos[i];
        if (EhOutrosCreditos(i))
            rotulo += std::string(" &") + std::string(kTextosDaFicha[i].Coluna).back() +
                      " (Função: Fulano, Beltrano e Sicrano)";
        else if (agencia)
            rotulo += " (Fulano, Beltrano e Sicrano)";
        auto* l = new QLabel(ComAtalho(rotulo, usadas));
        l->setBuddy(c);
        const int k = i - de;
        grade->addWidget(l, k, 0);
        grade->addWidget(c, k, 1);
        ordem.push_back(c);
        c->OnExit = [this, i] { CreditoExit(i); };
        connect(c, &QComboBox::editTextChanged, this,
                platform::ui::Guarded([this, i](const QString&) { CreditoChange(i); }));
    }
    grade->setColumnStretch(1, 1);
    auto* copiar = NovoBotao("Copiar os dados de\r\noutra ficha técnica",
                             agencia ? "BtnCopiarFichaAgencia" : "BtnCopiarFichaFornecedores");
    copiar->setText(ComAtalho("Copiar os dados de\noutra ficha técnica", usadas));
    (agencia ? BtnCopiarFichaAgencia : BtnCopiarFichaFornecedores) = copiar;
    ordem.push_back(copiar);
    ordem_.push_back(ordem);
    AoClicar(copiar, this, [this, agencia] { BtnCopiarClick(agencia); });
    auto* lado = new QHBoxLayout;
    lado->addLayout(grade, 1);
    auto* direita = new QVBoxLayout;
    direita->addWidget(copiar);
    direita->addStretch(1);
    lado->addLayout(direita);
    auto* coluna = new QVBoxLayout(aba);
    coluna->addWidget(NovoCabecalho(agencia ? 1 : 2));
    coluna->addWidget(aviso);
    coluna->addLayout(lado, 1);
    return aba;
}

TDBComboBox* TFormFichaTecnica::Caixa(std::string_view coluna) const {
    for (int i = 0; i < kQtdTextosDaFicha; ++i)
        if (coluna == kTextosDaFicha[i].Coluna) return Textos[static_cast<size_t>(i)];
    return nullptr;
}

// ---- the table ---------------------------------------------------------------------------------

platform::data::TField* TFormFichaTecnica::Campo(std::string_view nome) const {
    return tabela_->FieldByName(nome);
}

std::string TFormFichaTecnica::TextoDoCampo(std::string_view nome) const {
    platform::data::TField* f = Campo(nome);
    return f->IsNull() ? std::string() : f->AsString();
}

void TFormFichaTecnica::Edita() {
    if (tabela_->State() == TDataSetState::dsBrowse) tabela_->Edit();
}

void TFormFichaTecnica::LigaTabela() {
    tabela_->OnNewRecord = [this](platform::data::TDataSet&) { NovoRegistro(); };
    tabela_->AfterInsert = [this](platform::data::TDataSet&) {
        for (TDBComboBox* c : Textos) c->setEnabled(true);
    };
    tabela_->BeforePost = [this](platform::data::TDataSet& t) {
        // A sheet of the window's company never goes to another one.
        if (empresa_ != AppState().CodEmpresaAtiva)
            throw platform::EDatabaseError(kFichaDeOutraEmpresa);
        t.FieldByName("CodEmpresa")->SetAsInteger(AppState().CodEmpresaAtiva);
    };
    tabela_->BeforeDelete = [this](platform::data::TDataSet&) {
        if (empresa_ != AppState().CodEmpresaAtiva)
            throw platform::EDatabaseError(kFichaDeOutraEmpresa);
    };
    tabela_->AfterScroll = [this](platform::data::TDataSet&) { AposRolar(); };
}

void TFormFichaTecnica::NovoRegistro() {
    Campo("CodCategoria")->SetAsString("");
    Campo("CodEmpresa")->SetAsInteger(AppState().CodEmpresaAtiva);
    for (const TDadosDaMidia& m : kMidias) Campo(m.Contagem)->SetAsInteger(0);
}

void TFormFichaTecnica::FormActivate() {
    PageControlTrabalhos->setCurrentWidget(TabSheetInfo);
    TAppState& app = AppState();
    const bool abrindo = tabela_ == nullptr || !tabela_->Active();
    if (!abrindo && empresa_ != app.CodEmpresaAtiva) {
        DaEmpresaAtiva();
        return;
    }
    tabela_ = &dados_.AbreTrabalhos(app.CodEmpresaAtiva);
    if (abrindo) {
        empresa_ = app.CodEmpresaAtiva;
        LigaTabela();
        DSTrabalho.SetDataSet(tabela_);
        if (!app.InserindoFicha && !tabela_->IsEmpty()) AposRolar();
    }
    PanelCategoria->setVisible(!DBLookupComboBoxAgencia->Text().empty());
    DBNavigator->setEnabled(app.EmpresaTemTrabalhos);
}

void TFormFichaTecnica::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
}

TMateriaisDaFicha TFormFichaTecnica::LeMateriais() const {
    TMateriaisDaFicha f;
    f.CodCategoria = TextoDoCampo("CodCategoria");
    platform::data::TField* cinsc = Campo("Cinsc");
    f.Cinsc = cinsc->IsNull() ? 0 : cinsc->AsInteger();
    platform::data::TField* isolada = Campo("Isolada");
    if (!isolada->IsNull()) f.Isolada = isolada->AsBoolean();
    for (const TDadosDaMidia& m : kMidias) {
        platform::data::TField* q = Campo(m.Contagem);
        f.Qt[m.Midia] = q->IsNull() ? 0 : q->AsInteger();
    }
    return f;
}

void TFormFichaTecnica::GravaMateriais(const TMateriaisDaFicha& ficha) {
    const TMateriaisDaFicha antes = LeMateriais();
    if (antes.Qt == ficha.Qt && antes.Isolada == ficha.Isolada) return;
    Edita();
    for (const TDadosDaMidia& m : kMidias)
        if (antes.Qt[m.Midia] != ficha.Qt[m.Midia])
            Campo(m.Contagem)->SetAsInteger(ficha.Qt[m.Midia]);
    if (antes.Isolada != ficha.Isolada) {
        if (ficha.Isolada)
            Campo("Isolada")->SetAsBoolean(*ficha.Isolada);
        else
            Campo("Isolada")->Clear();
    }
}

TTextosDaFicha TFormFichaTecnica::LeTextos() const {
    TTextosDaFicha t;
    for (int i = 0; i < kQtdTextosDaFicha; ++i) t[static_cast<size_t>(i)] =
        TextoDoCampo(kTextosDaFicha[i].Coluna);
    return t;
}

TPecasDaFicha TFormFichaTecnica::LePecas() const {
    TPecasDaFicha p;
    p.Ficha = LeMateriais();
    auto endereco = [this](TMidia m) {
        return Pecas[static_cast<size_t>(m)].Endereco->text().toStdString();
    };
    p.Website = endereco(TMidia::Website);
    p.Apresentacao = endereco(TMidia::Apresentacao);
    p.Videocase = endereco(TMidia::Videocase);
    auto linhas = [this](TMidia m) {
        std::vector<std::string> out;
        QListWidget* l = Pecas[static_cast<size_t>(m)].Lista;
        for (int i = 0; i < l->count(); ++i) out.push_back(l->item(i)->text().toStdString());
        return out;
    };
    p.Filmes = linhas(TMidia::Filme);
    p.Digitais = linhas(TMidia::Digital);
    return p;
}

// ---- category rules over the row -----------------------------------------------------------

void TFormFichaTecnica::MostraPremiacaoDaCategoria() {
    const QSignalBlocker bloqueio(ComboBoxPremiacao);
    ComboBoxPremiacao->setCurrentIndex(IndiceDaPremiacao(TextoDoCampo("CodCategoria")));
    LabelAvisoPremiacao->setVisible(ComboBoxPremiacao->currentText().isEmpty());
}

void TFormFichaTecnica::AplicaPremiacao() {
    const int indice = ComboBoxPremiacao->currentIndex();
    if (indice < 0) return;
    const std::string area = CodigosDasAreas[indice];
    Edita();
    DSCategorias.SetDataSet(&dados_.AbreCategorias(area));
    const std::string atual = TextoDoCampo("CodCategoria");
    const std::string nova = CategoriaDaPremiacao(area, atual);
    if (nova != atual) Campo("CodCategoria")->SetAsString(nova);
    if (isVisible() && !AppState().InserindoFicha) LookupCategoria->RefreshList();
}

void TFormFichaTecnica::AtualizaCabecalhos() {
    const int indice = ComboBoxPremiacao->currentIndex();
    const std::string area =
        indice >= 0 ? CodigosDasAreas[indice] : AnalisaCategoria(TextoDoCampo("CodCategoria")).Area;
    std::optional<int32_t> agencia;
    platform::data::TField* a = Campo("CodAgencia");
    if (!a->IsNull()) agencia = a->AsInteger();
    const TCabecalhos c =
        MostraCabecalhos(dados_.Textos(), area, TextoDoCampo("CodCategoria"), agencia);
    for (auto& painel : Cabecalhos) {
        painel[0]->setText(Q(c.Premiacao));
        if (c.Categoria) painel[1]->setText(Q(*c.Categoria));
        if (c.Agencia) painel[2]->setText(Q(*c.Agencia));
    }
}

bool TFormFichaTecnica::EscolhaIsoladaSerie() {
    TMateriaisDaFicha f = LeMateriais();
    const bool escolha = TemEscolhaIsoladaSerie(f);
    PanelPeca->setVisible(escolha);
    if (!escolha) {
        Edita();
        if (!Campo("Isolada")->IsNull()) Campo("Isolada")->Clear();
    }
    return escolha;
}

void TFormFichaTecnica::LimpaListasDeMateriais() {
    for (TPecas& p : Pecas) {
        if (p.Lista != nullptr) {
            p.Lista->clear();
            p.Lista->hide();
        }
        if (p.Endereco != nullptr) {
            p.Endereco->clear();
            p.Endereco->hide();
            p.Acessa->hide();
        }
    }
}

void TFormFichaTecnica::CarregaMateriais() {
    LimpaListasDeMateriais();
    const TMateriaisDaFicha f = LeMateriais();
    auto linhas = [&](TMidia m) {
        return dados_.Materiais().PrimeiraColuna(
            {"SELECT Material, Cinsc, Seq", "FROM Materiais",
             "WHERE CodFormato = " + QuotedStr(DadosDaMidia(m).Codigo),
             "  AND Cinsc = " + std::to_string(f.Cinsc), "ORDER BY Cinsc,Seq"});
    };
    for (TMidia m : kOrdemDasListas) {
        TPecas& p = Pecas[static_cast<size_t>(m)];
        const int qt = f.Qt[m];
        p.Lista->setVisible(qt > 0);
        p.Deletar->setVisible(qt > 0);
        p.Clique->setVisible(qt > 0);
        if (qt <= 0) continue;
        for (const std::string& l : LinhasDaLista(linhas(m))) p.Lista->addItem(Q(l));
    }
    for (TMidia m : kOrdemDosEnderecos) {
        TPecas& p = Pecas[static_cast<size_t>(m)];
        const int qt = f.Qt[m];
        p.Endereco->setVisible(qt > 0);
        p.Acessa->setVisible(qt > 0);
        p.Deletar->setVisible(qt > 0);
        p.Clique->setVisible(qt > 0);
        if (qt <= 0) continue;
        const auto rows = linhas(m);
        if (!rows.empty()) p.Endereco->setText(Q(rows.front()));
    }
}

void TFormFichaTecnica::AjustaBotoes() {
    TMateriaisDaFicha f = LeMateriais();
    const TBotoesDeMateriais b = AjustaBotoesDeMateriais(f);
    GravaMateriais(f);
    PanelPeca->setVisible(OfereceEscolhaIsoladaSerie(AnalisaCategoria(f.CodCategoria)));
    for (int i = 0; i < kQtdMidias; ++i)
        Pecas[static_cast<size_t>(i)].Adicionar->setVisible(
            b.Visiveis.Contem(static_cast<TMidia>(i)));
}

void TFormFichaTecnica::AtualizaDicas() {
    MemoDica->clear();
    const auto dicas =
        MostraDicas(AnalisaCategoria(TextoDoCampo("CodCategoria")), CredenciaisDoJuri());
    QStringList linhas;
    for (const std::string& d : dicas) linhas << Q(platform::ui::ToDisplayText(d));
    MemoDica->setPlainText(linhas.join("\n"));
    PanelDescricaoCategoria->setVisible(!LookupCategoria->Text().empty());
}

void TFormFichaTecnica::AposRolar() {
    if (AppState().InserindoFicha || tabela_ == nullptr || tabela_->IsEmpty()) return;
    MostraPremiacaoDaCategoria();
    AplicaPremiacao();
    AtualizaCabecalhos();
    EscolhaIsoladaSerie();
    CarregaMateriais();
    AjustaBotoes();
    AtualizaDicas();
    for (const auto& [midia, habilitado] : BotoesHabilitados(LeMateriais().Qt))
        Pecas[static_cast<size_t>(midia)].Adicionar->setEnabled(habilitado);
}

// ---- commands ----------------------------------------------------------------------------------

bool TFormFichaTecnica::DaEmpresaAtiva() {
    if (tabela_ == nullptr || empresa_ == AppState().CodEmpresaAtiva) return true;
    SomDeAviso();
    Alerta(kFichaDeOutraEmpresa);
    // The window closes once the command that found it out has returned.
    QTimer::singleShot(0, this, [this] { BtnFimClick(); });
    return false;
}

void TFormFichaTecnica::BtnMaisClick(bool comBotao) {
    if (!DaEmpresaAtiva()) return;
    // A sheet that cannot be saved stays on the screen as typed instead of being lost.
    const bool haFicha = tabela_->State() != TDataSetState::dsBrowse || !tabela_->IsEmpty();
    if (comBotao && haFicha && !BtnOKClick()) return;
    TAppState& app = AppState();
    app.InserindoFicha = true;
    PageControlTrabalhos->setCurrentWidget(TabSheetInfo);
    ComboBoxPremiacao->setCurrentIndex(-1);
    LimpaListasDeMateriais();
    DBNavigator->setEnabled(false);
    for (TPecas& p : Pecas) {
        p.Deletar->hide();
        p.Clique->hide();
    }
    ComboBoxPremiacao->setFocus();
    LabelAvisoPremiacao->show();
    PanelCategoria->hide();
    PanelDescricaoCategoria->hide();
    PanelDadosBasicos->hide();
    platform::ui::ProcessMessages();
    tabela_->Append();
    if (isVisible()) ComboBoxPremiacao->showPopup();
}

bool TFormFichaTecnica::BtnOKClick() {
    if (!DaEmpresaAtiva()) return false;
    TAppState& app = AppState();
    TDadosBasicos basicos;
    basicos.CodCategoria = TextoDoCampo("CodCategoria");
    basicos.TextoCategoria = LookupCategoria->Text();
    basicos.Titulo = Textos[0]->Text();
    basicos.Agencia = DBLookupComboBoxAgencia->Text();
    basicos.Cliente = Textos[2]->Text();
    basicos.Data = DBEditData->Text();
    const TValidacao v = ValidaDadosBasicos(basicos, dados_.Fichas());
    if (!v.Aceita) {
        AplicaEfeitos(v.Efeitos);
        return false;
    }
    if (!app.InserindoFicha) {
        std::optional<platform::TDateTime> data;
        platform::data::TField* d = Campo("PrimVeiculacao");
        if (!d->IsNull()) data = d->AsDateTime();
        GuardaFichaAnterior(LeTextos(), data);
    }
    Edita();
    if (app.InserindoFicha) {
        Campo("CodEmpresa")->SetAsInteger(app.CodEmpresaAtiva);
        Campo("Cinsc")->SetAsInteger(dados_.ProximoCodigo("TRABALHOS"));
        tabela_->Post();
        app.InserindoFicha = false;
        app.EmpresaTemTrabalhos = true;
    }
    AjustaBotoes();
    AtualizaCabecalhos();
    AtualizaDicas();
    MostraPremiacaoDaCategoria();
    const TValidacao m = ValidaMateriais(LePecas());
    if (m.Aceita) {
        AplicaEfeitos(m.Efeitos);
        Edita();
        if (tabela_->State() != TDataSetState::dsBrowse) tabela_->Post();
        DBNavigator->setEnabled(true);
    } else {
        AplicaEfeitos(m.Efeitos);
    }
    for (const auto& adicionado : AtualizaHistoricos(Historicos, LeTextos()))
        MostraHistorico(adicionado.first);
    return true;
}

void TFormFichaTecnica::BtnCancelClick() {
    tabela_->Cancel();
    if (AppState().InserindoFicha) {
        AppState().InserindoFicha = false;
        PanelCategoria->show();
        PanelDadosBasicos->show();
        if (!tabela_->IsEmpty()) AposRolar();
    }
}

void TFormFichaTecnica::BtnExcluiClick() {
    if (!DaEmpresaAtiva()) return;
    if (tabela_->IsEmpty() && tabela_->State() != TDataSetState::dsInsert) return;
    const std::string cinsc = TextoDoCampo("Cinsc");
    if (!Confirma(PerguntaDeExclusao(cinsc, TextoDoCampo("Titulo")))) return;
    if (tabela_->State() == TDataSetState::dsInsert) {
        // A sheet never saved has no files or rows of its own.
        tabela_->Cancel();
        AppState().InserindoFicha = false;
        return;
    }
    const TPlanoDeExclusao plano = PlanoDeExclusao(LeMateriais().Qt);
    for (const std::string& formato : plano.Arquivos)
        ApagaArquivosDoFormato(dados_.Materiais(), formato, cinsc);
    for (const std::string& formato : plano.Linhas)
        RemoveLinhasDoFormato(dados_.Materiais(), formato, cinsc);
    tabela_->Cancel();
    tabela_->Delete();
    if (!tabela_->IsEmpty()) AposRolar();
}

void TFormFichaTecnica::BtnFimClick() {
    if (QWidget* janela = parentWidget(); janela != nullptr && qobject_cast<QMdiSubWindow*>(janela))
        janela->close();
    else
        close();
}

void TFormFichaTecnica::closeEvent(QCloseEvent* event) {
    TAppState& app = AppState();
    if (!fechada_) {
        fechada_ = true;
        try {
            if (tabela_ != nullptr && tabela_->Active()) {
                tabela_->Cancel();
                app.EmpresaTemTrabalhos = !tabela_->IsEmpty();
            }
            app.InserindoFicha = false;
            DSTrabalho.SetDataSet(nullptr);
            dados_.FechaTrabalhos();
        } catch (...) {
            platform::HandleCurrentException();
        }
        if (TFormPrincipal* principal = FormPrincipal()) {
            if (!app.GradeDeFichasAberta) principal->PanelTile->show();
            principal->Item("menuImprimirFichaAtual")->setEnabled(false);
            principal->Item("menuImprimirEtiquetaAtual")->setEnabled(false);
            principal->AtualizaMenus();
        }
        app.FichaTecnicaAberta = false;
    }
    event->accept();
}

void TFormFichaTecnica::PageControlTrabalhosChange(int aba) {
    if (aba <= 0 || guardaDeAbas_ || tabela_ == nullptr) return;
    if (!TextoDoCampo("Cinsc").empty()) return;
    TInformacoesBasicas info{LookupCategoria->Text(), Textos[0]->Text(),
                             DBLookupComboBoxAgencia->Text(), Textos[2]->Text(),
                             DBEditData->Text()};
    const std::optional<std::string> falta = FaltaParaAsOutrasAbas(info);
    if (!falta && BtnOKClick()) return;
    guardaDeAbas_ = true;
    PageControlTrabalhos->setCurrentWidget(TabSheetInfo);
    guardaDeAbas_ = false;
    if (!falta) return;  // the save said what was missing
    SomDeAviso();
    platform::ui::ShowMessage(kAvisoAntesDasOutrasAbas);
    if (QWidget* w = findChild<QWidget*>(Q(*falta))) {
        w->setFocus();
        if (w == LookupCategoria) static_cast<QComboBox*>(LookupCategoria)->showPopup();
    }
}

void TFormFichaTecnica::SpeedButtonCutClick() {
    QWidget* w = QApplication::focusWidget();
    if (auto* l = qobject_cast<QLineEdit*>(w)) l->cut();
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) c->lineEdit()->cut();
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) p->cut();
}

void TFormFichaTecnica::SpeedButtonCopyClick() {
    QWidget* w = QApplication::focusWidget();
    if (auto* l = qobject_cast<QLineEdit*>(w)) l->copy();
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) c->lineEdit()->copy();
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) p->copy();
}

void TFormFichaTecnica::SpeedButtonPasteClick() {
    QWidget* w = QApplication::focusWidget();
    if (auto* l = qobject_cast<QLineEdit*>(w)) l->paste();
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) c->lineEdit()->paste();
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) p->paste();
}

void TFormFichaTecnica::BtnCopiarClick(bool agencia) {
    TDadosDasFichas* listas = dados_.Listas();
    if (listas == nullptr) return;
    const auto valores = CopiaCreditos(
        *listas, agencia ? TCreditos::Agencia : TCreditos::Fornecedores, this);
    if (!valores) return;
    Edita();
    for (const auto& [coluna, valor] : *valores) Campo(coluna)->SetAsString(valor);
    tabela_->Post();
}

bool TFormFichaTecnica::AbreFicha(int32_t cinsc) {
    AppState().InserindoFicha = false;
    if (tabela_->State() == TDataSetState::dsInsert) tabela_->Cancel();
    PanelCategoria->show();
    PanelDadosBasicos->show();
    const bool achou = dados_.VaiParaFicha(cinsc);
    if (achou) AposRolar();
    return achou;
}

void TFormFichaTecnica::AplicaEfeitos(const std::vector<TEfeito>& efeitos) {
    for (const TEfeito& e : efeitos) {
        switch (e.Tipo) {
            case TTipoDeEfeito::SomDeErro: SomDeErro(); break;
            case TTipoDeEfeito::SomDeAviso: SomDeAviso(); break;
            case TTipoDeEfeito::MostraAba:
                guardaDeAbas_ = true;
                PageControlTrabalhos->setCurrentWidget(e.Aba == TAba::Informacoes
                                                           ? TabSheetInfo
                                                           : TabSheetMateriais);
                guardaDeAbas_ = false;
                break;
            case TTipoDeEfeito::Alerta: Alerta(e.Texto); break;
            case TTipoDeEfeito::Mensagem: platform::ui::ShowMessage(e.Texto); break;
            case TTipoDeEfeito::Foco:
                if (QWidget* w = ControleDaCaixa(e.Caixa)) {
                    w->setFocus();
                    if (e.AbreLista && w == LookupCategoria && isVisible())
                        static_cast<QComboBox*>(LookupCategoria)->showPopup();
                }
                break;
            case TTipoDeEfeito::EscondeBotoes:
                for (int i = 0; i < kQtdMidiasContadas; ++i)
                    Pecas[static_cast<size_t>(i)].Adicionar->hide();
                break;
            case TTipoDeEfeito::MostraBotoes:
                for (TMidia m : e.Botoes.Lista()) Pecas[static_cast<size_t>(m)].Adicionar->show();
                break;
            case TTipoDeEfeito::RetiraMateriais: {
                TMateriaisDaFicha f = LeMateriais();
                RetiraMateriaisNaoPermitidos(f, dados_.Materiais());
                GravaMateriais(f);
                CarregaMateriais();
                break;
            }
        }
    }
}

QWidget* TFormFichaTecnica::ControleDaCaixa(TCaixa caixa) const {
    switch (caixa) {
        case TCaixa::Nenhuma: return nullptr;
        case TCaixa::Categoria: return LookupCategoria;
        case TCaixa::Titulo: return Textos[0];
        case TCaixa::Agencia: return DBLookupComboBoxAgencia;
        case TCaixa::Cliente: return Textos[2];
        case TCaixa::Data: return DBEditData;
        case TCaixa::Website: return Pecas[static_cast<size_t>(TMidia::Website)].Endereco;
        case TCaixa::Apresentacao: return Pecas[static_cast<size_t>(TMidia::Apresentacao)].Endereco;
        case TCaixa::Videocase: return Pecas[static_cast<size_t>(TMidia::Videocase)].Endereco;
    }
    return nullptr;
}

void TFormFichaTecnica::MostraHistorico(int indice) {
    const platform::TStringList& lista = Historicos.Listas[static_cast<size_t>(indice)];
    std::vector<std::string> itens;
    for (int k = 0; k < lista.Count(); ++k) itens.push_back(lista[k]);
    Textos[static_cast<size_t>(indice)]->SetItems(itens);
}

void TFormFichaTecnica::CarregaHistoricosNasCaixas() {
    for (int i = 0; i < kQtdTextosDaFicha; ++i) MostraHistorico(i);
}

// ---- boxes -------------------------------------------------------------------------------------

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

void TFormFichaTecnica::LookupCategoriaEnter() {
    PanelDescricaoCategoria->show();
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
    if (AppState().InserindoFicha && !PanelPeca->isVisible()) Textos[0]->setFocus();
    // No category disables a supplier box.
    for (int i = kPrimeiroFornecedor; i < kQtdTextosDaFicha; ++i)
        Textos[static_cast<size_t>(i)]->setEnabled(true);
    Caixa("TecnologiaDigital")->setEnabled(true);
}

void TFormFichaTecnica::TituloEnter() {
    TituloAnterior = TextoDoCampo("Titulo");
}

void TFormFichaTecnica::TituloExit() {
    const TMateriaisDaFicha f = LeMateriais();
    const TTitulo t = RegraDoTitulo(Textos[0]->Text(), AnalisaCategoria(f.CodCategoria).Area,
                                    f.Isolada, TituloAnterior);
    if (t.RecusadoEmSerie) {
        SomDeAviso();
        Informa(kAvisoTituloDeSerie, platform::ui::MsgIcon::Information);
        Edita();
        Campo("Titulo")->SetAsString("");
        Textos[0]->setFocus();
        return;
    }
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
    const std::string agencia =
        DBLookupComboBoxAgencia->Text().substr(0, DBLookupComboBoxAgencia->Text().rfind(" ("));
    const std::string titulo = TextoDoCampo("Titulo");
    for (TMidia m : {TMidia::Jornal, TMidia::Revista, TMidia::Exterior, TMidia::Promo,
                     TMidia::Design}) {
        if (f.Qt[m] <= 0) continue;
        for (const TPecaGravada& p : dados_.Pecas(f.Cinsc, m)) {
            const std::string antigo = NomeExigido(agencia, TituloAnterior, m, p.Seq);
            if (p.Material != antigo) continue;
            dados_.MudaPeca(f.Cinsc, m,
                            {p.Seq, p.Seq, antigo, NomeExigido(agencia, titulo, m, p.Seq)});
        }
        ExibePecas(m);
        AvisaTitulosAtualizados("jpg");
    }
    Edita();
    tabela_->Post();
}

void TFormFichaTecnica::AvisaTitulosAtualizados(const std::string& nome) {
    SomDeAviso();
    guardaDeAbas_ = true;
    PageControlTrabalhos->setCurrentWidget(TabSheetMateriais);
    guardaDeAbas_ = false;
    Informa(MensagemTitulosAtualizados(nome), platform::ui::MsgIcon::Information);
}

void TFormFichaTecnica::AgenciaExit() {
    LabelAtencaoAgencia->hide();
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
    const std::string cliente = RegraDoCliente(Textos[2]->Text());
    if (cliente != TextoDoCampo("Cliente")) {
        Edita();
        Campo("Cliente")->SetAsString(cliente);
    }
}

void TFormFichaTecnica::ProdutoExit() {
    const TProduto p = RegraDoProduto(Textos[3]->Text(), Textos[2]->Text(),
                                      LookupCategoria->Text());
    if (p.Produto != TextoDoCampo("Produto")) {
        Edita();
        Campo("Produto")->SetAsString(p.Produto);
    }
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
    const std::string texto = DBEditData->Text();
    if (DataAceita(texto)) return;
    SomDeErro();
    Informa(TextoDataInvalida(texto), platform::ui::MsgIcon::Warning);
    Edita();
    Campo("PrimVeiculacao")->Clear();
    DBEditData->setFocus();
}

void TFormFichaTecnica::CreditoExit(int indice) {
    TDBComboBox* caixa = Textos[static_cast<size_t>(indice)];
    const std::string_view coluna = kTextosDaFicha[indice].Coluna;
    std::string texto;
    if (EhOutrosCreditos(indice)) {
        const TOutrosCreditos o = RegraOutrosCreditos(caixa->Text());
        if (o.Avisa) Alerta(kAvisoOutrosCreditos);
        texto = o.Texto;
    } else {
        const bool fotografo = coluna == "Fotografo";
        const bool ilustrador = coluna == "Ilustrador";
        if (fotografo || ilustrador) {
            const std::string estudio =
                Caixa(fotografo ? "EstudioFotografia" : "EstudioIlustracao")->Text();
            if (PessoaIgualAoEstudio(caixa->Text(), estudio)) {
                Alerta(fotografo ? kAvisoFotografo : kAvisoIlustrador);
                Edita();
                Campo(coluna)->SetAsString("");
                caixa->setFocus();
                return;
            }
        }
        texto = RegraDoCredito(caixa->Text(), kTextosDaFicha[indice].Tamanho);
    }
    if (tabela_->State() == TDataSetState::dsBrowse && texto == TextoDoCampo(coluna)) return;
    Edita();
    Campo(coluna)->SetAsString(texto);
}

void TFormFichaTecnica::CreditoChange(int indice) {
    TDBComboBox* caixa = Textos[static_cast<size_t>(indice)];
    if (!caixa->hasFocus()) return;
    const std::optional<std::string> corte =
        CorteDoCredito(caixa->Text(), kTextosDaFicha[indice].Tamanho);
    if (!corte) return;
    SomDeAviso();
    Edita();
    Campo(kTextosDaFicha[indice].Coluna)->SetAsString(*corte);
}

// ---- pieces ------------------------------------------------------------------------------------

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
    auto item = [&](const char* texto, void (TFormFichaTecnica::*acao)(TMidia)) {
        QAction* a = menu.addAction(Q(texto));
        a->setEnabled(l->count() > 0);
        connect(a, &QAction::triggered, this,
                platform::ui::Guarded([this, acao, midia](bool) { (this->*acao)(midia); }));
    };
    item("&Visualizar", &TFormFichaTecnica::VisualizaPeca);
    if (MidiaDeArquivo(midia)) {
        item("&Localizar e Substituir Arquivo", &TFormFichaTecnica::LocalizaArquivo);
        item("&Copiar o nome do arquivo", &TFormFichaTecnica::CopiaPeca);
    } else {
        item(midia == TMidia::Radio ? "&Inserir a URL de um fonograma"
                                    : "&Editar a URL já digitada",
             &TFormFichaTecnica::EditaEndereco);
        item("&Copiar a URL", &TFormFichaTecnica::CopiaPeca);
    }
    menu.exec(l->viewport()->mapToGlobal(onde));
}

void TFormFichaTecnica::VisualizaPeca(TMidia midia) {
    const std::optional<int> i = LinhaDaAcao(midia);
    if (!i) return;
    const std::string linha =
        Pecas[static_cast<size_t>(midia)].Lista->item(*i)->text().toStdString();
    if (MidiaDeArquivo(midia)) {
        MostraArquivo(AppState().PathDados + PastaDaMidia(midia) + "/" + linha);
        return;
    }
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
    ChecaImagem(*caminho, std::to_string(LeMateriais().Cinsc));
}

void TFormFichaTecnica::CopiaPeca(TMidia midia) {
    const std::optional<int> i = LinhaDaAcao(midia);
    if (!i) return;
    const QString linha = Pecas[static_cast<size_t>(midia)].Lista->item(*i)->text();
    QApplication::clipboard()->setText(linha);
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
    dados_.MudaPeca(LeMateriais().Cinsc, midia, {*i + 1, *i + 1, atual, *novo});
    item->setText(Q(*novo));
}

void TFormFichaTecnica::AcessaEndereco(TMidia midia) {
    const std::string texto =
        Pecas[static_cast<size_t>(midia)].Endereco->text().toStdString();
    if (texto.empty()) return;
    AbreEnderecoWeb(texto);
}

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
        const auto pecas = mostra ? dados_.Pecas(cinsc, midia) : std::vector<TPecaGravada>{};
        p.Endereco->setText(pecas.empty() ? QString() : Q(pecas.front().Material));
    }
    return mostra;
}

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
    const bool escolha = TemEscolhaIsoladaSerie(escolhaFicha);
    if (!MidiaDeLista(midia)) {
        // The single address: number 1; a second one is refused by the primary index.
        const std::optional<std::string> url = PedeEndereco(midia);
        if (!url) return;
        dados_.InserePeca(f.Cinsc, 1, midia, *url, AppState().CodEmpresaAtiva);
        GravaContagem(midia, f.Qt[midia] + 1, f.Isolada);
        ExibePecas(midia);
        // One address only: the add button goes until the address is removed.
        p.Adicionar->hide();
        return;
    }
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
            if (midia == TMidia::Digital) p.Deletar->show();
            if (!url) return;
            material = *url;
        }
        if (MaximoDaMidia(midia) > 0) p.Adicionar->setEnabled(n < MaximoDaMidia(midia));
        dados_.InserePeca(f.Cinsc, n, midia, material, AppState().CodEmpresaAtiva);
        GravaContagem(midia, n, IsoladaAposAdicionar(escolha, n, f.Isolada));
        ExibePecas(midia, true);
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
        if (midia == TMidia::Digital) return;
        platform::ui::ShowMessage(kErroNoProcesso);
    }
}

void TFormFichaTecnica::RetiraPeca(TMidia midia) {
    const TMateriaisDaFicha f = LeMateriais();
    if (!MidiaDeLista(midia)) {
        if (!Confirma(kPerguntaDeletarURL)) return;
        GravaContagem(midia, 0, f.Isolada);
        for (const TPecaGravada& peca : dados_.Pecas(f.Cinsc, midia))
            dados_.ApagaPeca(f.Cinsc, peca.Seq, midia);
        TPecas& p = Pecas[static_cast<size_t>(midia)];
        ExibePecas(midia);
        p.Adicionar->show();
        return;
    }
    const std::vector<TPecaGravada> pecas = dados_.Pecas(f.Cinsc, midia);
    std::vector<std::string> linhas;
    for (const TPecaGravada& peca : pecas) linhas.push_back(peca.Material);
    const int pre = midia == TMidia::Filme && pecas.size() == 1 ? 0 : -1;
    const std::optional<std::string> nome = EscolheRetirada(midia, linhas, pre);
    if (!nome || nome->empty()) return;
    if (!Confirma(PerguntaEliminarEntrada(midia, *nome))) return;
    if (midia == TMidia::Filme) SomDeAviso();
    // Only the chosen row goes (the first of that text), so the count always equals the rows.
    std::vector<TPecaGravada> restantes;
    bool retirada = false;
    int32_t seqRetirado = 0;
    for (const TPecaGravada& peca : pecas) {
        if (!retirada && peca.Material == *nome) {
            retirada = true;
            seqRetirado = peca.Seq;
            continue;
        }
        restantes.push_back(peca);
    }
    if (!retirada) return;
    TMateriaisDaFicha escolhaFicha = f;
    const bool escolha = TemEscolhaIsoladaSerie(escolhaFicha);
    const int quantidade = static_cast<int>(restantes.size());
    GravaContagem(midia, quantidade, IsoladaAposRetirar(escolha, quantidade, f.Isolada));
    dados_.ApagaPeca(f.Cinsc, seqRetirado, midia);
    const std::string pasta =
        MidiaDeArquivo(midia) ? AppState().PathDados + PastaDaMidia(midia) + "/" : std::string();
    if (MidiaDeArquivo(midia)) {
        const std::optional<std::string> caminho = CaminhoDePeca(pasta, *nome);
        if (caminho && ExisteArquivoExato(*caminho) && !dados_.NomeEmUso(*nome) &&
            Confirma(PerguntaApagarArquivo(midia, *nome)))
            std::filesystem::remove(*caminho);
    }
    // The later pieces close the gap: rows renumbered and, for files with their demanded
    // names, files renamed to the names of their new numbers (never over an existing file).
    std::function<std::string(int)> exigido;
    if (MidiaDeArquivo(midia)) {
        const std::string agencia = DBLookupComboBoxAgencia->Text().substr(
            0, DBLookupComboBoxAgencia->Text().rfind(" ("));
        const std::string titulo = TextoDoCampo("Titulo");
        exigido = [agencia, titulo, midia](int k) {
            return NomeExigido(agencia, titulo, midia, k);
        };
    }
    for (TMudancaDePeca m : PlanoDeRenumeracao(restantes, exigido)) {
        if (m.MaterialNovo != m.MaterialAntigo) {
            const auto de = CaminhoDePeca(pasta, m.MaterialAntigo);
            const auto para = CaminhoDePeca(pasta, m.MaterialNovo);
            std::error_code erro;
            const bool livre = para && !std::filesystem::exists(*para) &&
                               !dados_.NomeEmUso(m.MaterialNovo);
            if (!de || !livre || !std::filesystem::exists(*de)) {
                m.MaterialNovo = m.MaterialAntigo;
            } else {
                std::filesystem::rename(*de, *para, erro);
                if (erro) m.MaterialNovo = m.MaterialAntigo;
            }
        }
        dados_.MudaPeca(f.Cinsc, midia, m);
    }
    ExibePecas(midia);
}

// ---- keys --------------------------------------------------------------------------------------

void TFormFichaTecnica::RepeteFichaAnterior() {
    QWidget* w = QApplication::focusWidget();
    for (int i = 0; i < kQtdTextosDaFicha; ++i) {
        TDBComboBox* c = Textos[static_cast<size_t>(i)];
        if (w != c && (c->lineEdit() == nullptr || w != c->lineEdit())) continue;
        const std::optional<std::string> valor =
            FichaAnterior().ValorDaCaixa(NomeDaCaixaDeTexto(i));
        if (!valor) return;
        Edita();
        Campo(kTextosDaFicha[i].Coluna)->SetAsString(*valor);
        return;
    }
}

bool TFormFichaTecnica::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove)
        for (TPecas& p : Pecas)
            if (p.Lista != nullptr && watched == p.Lista->viewport()) {
                DicaDaLista(*p.Lista, static_cast<QMouseEvent*>(event)->position().toPoint());
                return false;
            }
    if (event->type() == QEvent::KeyPress && tabela_ != nullptr) {
        auto* tecla = static_cast<QKeyEvent*>(event);
        if (tecla->text() == "=") {
            platform::ui::Guarded([this] { RepeteFichaAnterior(); })();
            return true;
        }
        const bool baixo = tecla->key() == Qt::Key_PageDown;
        const bool cima = tecla->key() == Qt::Key_PageUp;
        if ((baixo || cima) && tabela_->Active() &&
            tabela_->State() != TDataSetState::dsInsert) {
            platform::ui::Guarded([this, baixo] {
                if (baixo && !tabela_->Eof())
                    tabela_->Next();
                else if (!baixo && !tabela_->Bof())
                    tabela_->Prior();
            })();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- openers -----------------------------------------------------------------------------------

TFormFichaTecnica* FichaTecnicaAberta() {
    return Aberto().data();
}

namespace {

TFormFichaTecnica* CriaEditor(TDadosDaFichaTecnica& dados) {
    auto* form = new TFormFichaTecnica(dados);
    form->setAttribute(Qt::WA_DeleteOnClose);
    if (TFormPrincipal* principal = FormPrincipal()) {
        QMdiSubWindow* janela = principal->MdiArea()->addSubWindow(form);
        janela->setAttribute(Qt::WA_DeleteOnClose);
        janela->showMaximized();
    } else {
        form->show();
    }
    return form;
}

}  // namespace

TFormFichaTecnica* AbreFichaNoEditor(TDadosDaFichaTecnica& dados, int32_t cinsc) {
    TFormFichaTecnica* form = FichaTecnicaAberta();
    if (form == nullptr) form = CriaEditor(dados);
    if (TFormPrincipal* principal = FormPrincipal()) {
        principal->menuEditar->menuAction()->setVisible(true);
        QObject::disconnect(principal->menuEditarRecortar, nullptr, nullptr, nullptr);
        QObject::disconnect(principal->menuEditarCopiar, nullptr, nullptr, nullptr);
        QObject::disconnect(principal->menuEditarColar, nullptr, nullptr, nullptr);
        QObject::connect(principal->menuEditarRecortar, &QAction::triggered, form,
                         [form] { form->SpeedButtonCutClick(); });
        QObject::connect(principal->menuEditarCopiar, &QAction::triggered, form,
                         [form] { form->SpeedButtonCopyClick(); });
        QObject::connect(principal->menuEditarColar, &QAction::triggered, form,
                         [form] { form->SpeedButtonPasteClick(); });
    }
    form->AbreFicha(cinsc);
    return form;
}

void InstalaFichaTecnica(TJanelas& janelas, std::function<TDadosDaFichaTecnica*()> dados) {
    janelas.NovaFicha = [dados] {
        if (TFormFichaTecnica* form = FichaTecnicaAberta()) {
            form->show();
            return true;
        }
        TDadosDaFichaTecnica* d = dados();
        if (d == nullptr) {
            AvisaJanelaIndisponivel("Ficha Técnica");
            return false;
        }
        TFormFichaTecnica* form = CriaEditor(*d);
        form->BtnMaisClick(false);
        return true;
    };
    janelas.AbreFicha = [dados](int32_t cinsc) {
        TDadosDaFichaTecnica* d = dados();
        if (d == nullptr) {
            AvisaJanelaIndisponivel("Ficha Técnica");
            return;
        }
        AbreFichaNoEditor(*d, cinsc);
    };
}

}  // namespace desk
