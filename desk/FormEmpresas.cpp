// The company register (see FormEmpresas.h).
#include "desk/FormEmpresas.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "desk/AppState.h"
#include "desk/CompanyRules.h"
#include "desk/Controles.h"
#include "desk/FormCadAgencia.h"
#include "desk/FormPrincipal.h"
#include "desk/MainWindowRules.h"
#include "desk/SmtpRoutines.h"
#include "desk/Text.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "platform/data/DataSet.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ScrollBox.h"

namespace desk {

using platform::data::TDataSetState;
using platform::data::TFieldCharCase;
using platform::ui::ShowMessage;
using platform::ui::TDBComboBox;
using platform::ui::TDBEdit;
using platform::ui::TDBLookupComboBox;

namespace {

// Converts a std::string, read as UTF-8, to a QString.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A copy of the state list that both state drop-downs load through SetItems.
const std::vector<std::string> kEstados(std::begin(kEstadosDoBrasil), std::end(kEstadosDoBrasil));

constexpr const char* kDicaEndereco = "Digite até 70 toques. Deixe espaço depois de '.' e de ','.";
constexpr const char* kDicaCep = "Digite no formato 00000-000.";
constexpr const char* kDicaCidade =
    "Digite até 18 caracteres com o nome da cidade onde a empresa está sediada.";
constexpr const char* kDicaEstado = "Clique no botão para selecionar o estado.";
constexpr const char* kDicaDDD = "Digite até 2 caracteres. Não use os parênteses.";
constexpr const char* kDicaRegional = "Escolha a região de acordo com a sede da empresa.";
constexpr const char* kDicaArea = "Clique no botão com a seta para selecionar a mais apropriada.";

constexpr const char* kEmailInvalido = "Esse endereço de e-mail não é válido!";
constexpr const char* kEmailDaEmpresa =
    "Este e-mail não pode ser o mesmo da empresa!\nNa empresa use um e-mail geral ou de um "
    "departamento.";
constexpr const char* kEmailJaUsado =
    "Este e-mail já foi utilizado para outro profissional!\nForneça a informação correta para "
    "cada um.";
constexpr const char* kNomeRepetido = "Este nome já está cadastrado na empresa!";

// A data box of the register: its control name, field, letter case, hint and label.
struct TCaixa {
    // The control's object name. It is also the key in edits_ and the name SaiDaCaixa dispatches
    // on.
    const char* Nome;
    const char* Campo;
    // The letter case the box forces while typing.
    TFieldCharCase Caixa;
    const char* Dica;
    // Read through the table only by the fiscal page's helper; the other pages pass their label
    // text directly.
    const char* Rotulo;
    int Maximo;  // 0: the field's size
};

constexpr TFieldCharCase kNormal = TFieldCharCase::fcNoChange;
constexpr TFieldCharCase kMaiusculas = TFieldCharCase::fcUpperCase;
constexpr TFieldCharCase kMinusculas = TFieldCharCase::fcLowerCase;

// Page "Dados do Responsável pelas Inscrições": the company.
const TCaixa kCaixasDaEmpresa[] = {
    {"DBEditEmpresa", "Empresa", kMaiusculas,
     "Use o nome de fantasia simplificado da empresa, sem \"Ltda\", \"Propaganda\", "
     "\"Comunicação\", \"Criação\", \"Promoções\", etc.",
     "E&mpresa", 0},
    {"DBEditEndereco", "Endereco", kNormal, kDicaEndereco, "Endereç&o", 0},
    {"DBEditBairro", "Bairro", kNormal, "Digite até 20 toques.", "&Bairro", 0},
    {"DBEditCep", "Cep", kNormal, kDicaCep, "CE&P", 0},
    {"DBEditCidade", "Cidade", kNormal, kDicaCidade, "&Cidade", 0},
    {"DBEditDDD", "DDD", kNormal, kDicaDDD, "DDD e te&lefones", 0},
    {"DBEditTelefone1", "Telefone1", kNormal, "Use aqui o telefone geral da empresa.",
     "Telefone &1", 0},
    {"DBEditTelefone2", "Telefone2", kNormal,
     "Use aqui o telefone direto para contato com o responsável pelas inscrições da empresa.",
     "Telefone &2", 0},
    {"DBEditHomepage", "HomePage", kMinusculas,
     "Digite o endereço do site da empresa. Não precisa digitar \"http://\"", "&Home page", 0},
    {"DBEditEmail", "Email", kMinusculas, "Digite até 50 toques.", "E-mail da empre&sa", 40},
};

// The responsible director and the two contacts: name, role, e-mail, area code, mobile.
const TCaixa kCaixasDasPessoas[] = {
    {"DBEditDirResp", "DirResp", kNormal,
     "Indique o nome de um VP de Criação (ou Diretor) responsável pelas informações prestadas.",
     "Nome", 0},
    {"DBEditDirCargo", "DirCargo", kNormal, "Digite o cargo do responsável pelas inscrições.",
     "Cargo", 0},
    {"DBEditDirEmail", "DirEmail", kMinusculas, "Digite o email do responsável pelas inscrições.",
     "E-mail", 0},
    {"DBEditDirDDD", "DirDDD", kNormal, kDicaDDD, "DDD e celular", 0},
    {"DBEditDirTelefoneDireto", "DirTelefoneDireto", kNormal,
     "Use aqui o telefone direto do responsável na empresa.", "", 0},
    {"DBEditNomResp1", "NomResp1", kNormal,
     "Campo obrigatório. Indique um nome que a organização do prêmio poderá contatar sobre as "
     "inscrições da empresa.",
     "Nome", 25},
    {"DBEditCargo1", "Cargo1", kNormal, "Cargo do primeiro contato.", "Cargo", 0},
    {"DBEditEmail1", "Email1", kMinusculas, "Email do primeiro contato.", "E-mail", 40},
    {"DBEditDirDDD1", "DDD1", kNormal, kDicaDDD, "DDD e celular", 0},
    {"DBEditDirTelefoneDireto1", "TelefoneDireto1", kNormal,
     "Digite aqui o telefone direto deste contato.", "", 0},
    {"DBEditNomResp2", "NomResp2", kNormal,
     "Indique mais um nome que a organização do prêmio poderá contatar sobre as inscrições da "
     "empresa.",
     "Nome", 25},
    {"DBEditCargo2", "Cargo2", kNormal, "Cargo do segundo contato.", "Cargo", 0},
    {"DBEditEmail2", "Email2", kMinusculas, "Email do segundo contato.", "E-mail", 40},
    {"DBEditDirDDD2", "DDD2", kNormal, kDicaDDD, "DDD e celular", 0},
    {"DBEditDirTelefoneDireto2", "TelefoneDireto2", kNormal,
     "Digite aqui o telefone direto deste contato.", "", 0},
};

// Page "Informações Fiscais".
const TCaixa kCaixasFiscais[] = {
    {"DBEditRazaoSocial", "RazaoSocial", kMaiusculas, "", "Ra&zão social", 0},
    {"DBEditEnderecoFiscal", "EnderecoFiscal", kNormal, kDicaEndereco, "Endereç&o", 0},
    {"DBEditCEPFiscal", "CEPFiscal", kNormal, kDicaCep, "CE&P", 0},
    {"DBEditCidadeFiscal", "CidadeFiscal", kNormal, kDicaCidade, "&Cidade", 0},
    {"DBEditCNPJ", "CNPJ", kNormal, "", "CN&PJ", 0},
    {"DBEditInscricaoEstadual", "InscricaoEstadual", kNormal, "", "&Inscrição estadual", 0},
    {"DBEditInscricaoMunicipal", "InscricaoMunicipal", kNormal, "Digite até 50 toques.",
     "Inscrição m&unicipal", 0},
};

// The label of a box, its letter moving the focus to the box.
QLabel* Rotulo(const char* texto, QWidget* buddy) {
    auto* label = new QLabel(QString::fromUtf8(texto));
    label->setBuddy(buddy);
    return label;
}

bool EmailValido(const std::string& email) {
    int code = 0, position = 0;
    return ValidaEmail(email, code, position);
}

}  // namespace

// The construction order matters. OrdenaTabulacao needs every box already in edits_, and
// AplicaSomenteLeitura must come after AbreDados because SomenteLeitura asks the opened table.
TFormEmpresas::TFormEmpresas(TDadosDasEmpresas& dados, QWidget* parent)
    : QDialog(parent), dados_(dados), fonte_(nullptr), fonteCodareas_(nullptr) {
    setObjectName("FormEmpresas");
    setWindowTitle("Cadastramento das Empresas");
    // Explicitly not freed on close: the caller owns the dialog, and the destructor still runs
    // done() when needed.
    setAttribute(Qt::WA_DeleteOnClose, false);

    QHBoxLayout* linhaRegional = MontaLinhaRegional();
    PageControl = new QTabWidget;
    PageControl->setObjectName("PageControl");
    // The pages scroll where the screen is smaller than they are.
    PageControl->addTab(new platform::ui::TScrollBox(MontaPaginaResponsavel()),
                        "Dados do Responsável pelas Inscrições");
    PageControl->addTab(new platform::ui::TScrollBox(MontaPaginaFiscal()), "Informações Fiscais");
    QVBoxLayout* direita = MontaParteDasAgencias();
    QHBoxLayout* botoes = MontaBotoes();

    auto* esquerda = new QVBoxLayout;
    esquerda->addLayout(linhaRegional);
    esquerda->addWidget(PageControl, 1);
    auto* meio = new QHBoxLayout;
    meio->addLayout(esquerda, 3);
    meio->addLayout(direita, 1);
    auto* tudo = new QVBoxLayout(this);
    tudo->addLayout(meio, 1);
    tudo->addLayout(botoes);

    AoClicar(BtnOK, this, [this] { BtnOKClick(); });
    AoClicar(BtnCancel, this, [this] { BtnCancelClick(); });
    AoClicar(BtnMais, this, [this] { BtnMaisClick(); });
    AoClicar(BtnExclui, this, [this] { BtnExcluiClick(); });
    // "Retorna" goes through close(), which ends in done(). That releases the tables.
    AoClicar(BtnFim, this, [this] { close(); });
    AoClicar(BtnCadastraAgencias, this, [this] { BtnCadastraAgenciasClick(); });

    LigaAtalhosDePagina();
    OrdenaTabulacao();
    AbreDados();
    AplicaSomenteLeitura();
    PageControl->setCurrentIndex(0);
    // Sets a starting size; pages larger than the screen scroll inside their TScrollBox.
    resize(1100, 640);
}

// A data box of the register, bound to its field, with its hint and its leave rules.
template <typename TCaixaDeDados>
TDBEdit* TFormEmpresas::NovaCaixa(const TCaixaDeDados& c) {
    // Each box is bound to fonte_ and registered in edits_ under its Nome. A repeated Nome would
    // replace the earlier entry.
    auto* edit = new TDBEdit;
    edit->setObjectName(c.Nome);
    edit->SetDataSource(&fonte_);
    edit->SetDataField(c.Campo);
    edit->SetCharCase(c.Caixa);
    // Maximo only narrows the input; 0 keeps the field's own size.
    if (c.Maximo > 0) edit->SetMaxLength(c.Maximo);
    const std::string dica = c.Dica;
    const std::string nome = c.Nome;
    // The hint and the name are captured by value, so the lambdas do not depend on the constant
    // table's lifetime.
    edit->OnEnter = [this, dica] { EntraNaCaixa(dica); };
    edit->OnExit = [this, nome] { SaiDaCaixa(nome); };
    edits_[c.Nome] = edit;
    return edit;
}

// A state box (the company's or the fiscal one), a drop-down list of the states.
TDBComboBox* TFormEmpresas::NovoEstado(const char* nome, const char* campo) {
    // The drop-down-list style allows only listed states, never free text.
    auto* combo = new TDBComboBox(nullptr, platform::ui::TComboStyle::csDropDownList);
    combo->setObjectName(nome);
    combo->SetDataSource(&fonte_);
    combo->SetDataField(campo);
    combo->SetItems(kEstados);
    const std::string n = nome;
    // Both state boxes show the same hint, and each leaves through SaiDaCaixa under its own name.
    combo->OnEnter = [this] { EntraNaCaixa(kDicaEstado); };
    combo->OnExit = [this, n] { SaiDaCaixa(n); };
    return combo;
}

// The regional, outside the pages.
QHBoxLayout* TFormEmpresas::MontaLinhaRegional() {
    ComboBoxRegional = new QComboBox;
    ComboBoxRegional->setObjectName("ComboBoxRegional");
    // The regional box is not a data control with OnEnter, so the event filter supplies its hint
    // on FocusIn.
    ComboBoxRegional->installEventFilter(this);
    auto* linhaRegional = new QHBoxLayout;
    linhaRegional->addWidget(Rotulo("Reg&ional", ComboBoxRegional));
    linhaRegional->addWidget(ComboBoxRegional, 1);
    return linhaRegional;
}

// Page 1: the company and the people responsible for the entries.
QWidget* TFormEmpresas::MontaPaginaResponsavel() {
    auto* pagina1 = new QWidget;
    pagina1->setObjectName("TabSheetResponsavel");
    QGroupBox* grupoEmpresa = MontaGrupoEmpresa();
    QGroupBox* grupoPessoas = MontaGrupoResponsaveis();
    auto* l1 = new QVBoxLayout(pagina1);
    l1->addWidget(grupoEmpresa);
    l1->addWidget(grupoPessoas);
    l1->addStretch(1);
    return pagina1;
}

// The company's group: name, area, address, telephones, home page and e-mail.
QGroupBox* TFormEmpresas::MontaGrupoEmpresa() {
    auto* grupoEmpresa = new QGroupBox("Empresa");
    auto* g = new QGridLayout(grupoEmpresa);
    // kCaixasDaEmpresa is read by position here and below, so its order has to match these grid
    // rows.
    DBEditEmpresa = NovaCaixa(kCaixasDaEmpresa[0]);
    DBLookupComboBoxCodareas = new TDBLookupComboBox;
    DBLookupComboBoxCodareas->setObjectName("DBLookupComboBoxCodareas");
    DBLookupComboBoxCodareas->SetDataSource(&fonte_);
    DBLookupComboBoxCodareas->SetDataField("CodArea");
    // The lookup lists the rows of fonteCodareas_, shows their "Extenso" text and stores the
    // chosen "Codarea" key into the company's CodArea field.
    DBLookupComboBoxCodareas->SetListSource(&fonteCodareas_);
    DBLookupComboBoxCodareas->SetKeyField("Codarea");
    DBLookupComboBoxCodareas->SetListField("Extenso");
    // Filtered for FocusIn so that entering it shows kDicaArea.
    DBLookupComboBoxCodareas->installEventFilter(this);
    DBComboBoxEstado = NovoEstado("DBComboBoxEstado", "Estado");
    int linha = 0;
    g->addWidget(Rotulo("E&mpresa", DBEditEmpresa), linha, 0);
    g->addWidget(DBEditEmpresa, linha++, 1, 1, 3);
    g->addWidget(Rotulo("Área de Ati&vidade", DBLookupComboBoxCodareas), linha, 0);
    g->addWidget(DBLookupComboBoxCodareas, linha++, 1, 1, 3);
    TDBEdit* endereco = NovaCaixa(kCaixasDaEmpresa[1]);
    g->addWidget(Rotulo("Endereç&o", endereco), linha, 0);
    g->addWidget(endereco, linha++, 1, 1, 3);
    TDBEdit* bairro = NovaCaixa(kCaixasDaEmpresa[2]);
    TDBEdit* cep = NovaCaixa(kCaixasDaEmpresa[3]);
    g->addWidget(Rotulo("&Bairro", bairro), linha, 0);
    g->addWidget(bairro, linha, 1);
    g->addWidget(Rotulo("CE&P", cep), linha, 2);
    g->addWidget(cep, linha++, 3);
    TDBEdit* cidade = NovaCaixa(kCaixasDaEmpresa[4]);
    g->addWidget(Rotulo("&Cidade", cidade), linha, 0);
    g->addWidget(cidade, linha, 1);
    g->addWidget(Rotulo("Es&tado", DBComboBoxEstado), linha, 2);
    g->addWidget(DBComboBoxEstado, linha++, 3);
    TDBEdit* ddd = NovaCaixa(kCaixasDaEmpresa[5]);
    // The DDD box is sized by font metrics to fit roughly four to five digits, whatever the font.
    ddd->setMaximumWidth(ddd->fontMetrics().horizontalAdvance("00000") + 16);
    ddd->setMinimumWidth(ddd->fontMetrics().horizontalAdvance("0000") + 12);
    TDBEdit* tel1 = NovaCaixa(kCaixasDaEmpresa[6]);
    TDBEdit* tel2 = NovaCaixa(kCaixasDaEmpresa[7]);
    auto* telefones = new QHBoxLayout;
    telefones->addWidget(ddd);
    telefones->addWidget(tel1, 1);
    telefones->addWidget(tel2, 1);
    g->addWidget(Rotulo("DDD e te&lefones", ddd), linha, 0);
    g->addLayout(telefones, linha++, 1, 1, 3);
    TDBEdit* homePage = NovaCaixa(kCaixasDaEmpresa[8]);
    TDBEdit* email = NovaCaixa(kCaixasDaEmpresa[9]);
    g->addWidget(Rotulo("&Home page", homePage), linha, 0);
    g->addWidget(homePage, linha, 1);
    g->addWidget(Rotulo("E-mail da empre&sa", email), linha, 2);
    g->addWidget(email, linha++, 3);
    g->setColumnStretch(1, 2);
    g->setColumnStretch(3, 1);
    return grupoEmpresa;
}

// The responsible director and the two contacts, one row each.
QGroupBox* TFormEmpresas::MontaGrupoResponsaveis() {
    auto* grupoPessoas = new QGroupBox("Responsáveis pelas inscrições");
    auto* p = new QGridLayout(grupoPessoas);
    const char* cabecalhos[] = {"Nome", "Cargo", "E-mail", "DDD", "Celular"};
    // Headers start at column 1; column 0 holds each row's label.
    for (int coluna = 0; coluna < 5; ++coluna)
        p->addWidget(new QLabel(cabecalhos[coluna]), 0, coluna + 1);
    const char* rotulosDasLinhas[] = {"Diretor res&ponsável", "1º c&ontato", "2º con&tato"};
    for (int pessoa = 0; pessoa < 3; ++pessoa) {
        QWidget* primeira = nullptr;
        for (int coluna = 0; coluna < 5; ++coluna) {
            // Person rows take five consecutive entries of kCaixasDasPessoas. For example, pessoa
            // 1, coluna 2 reads index 7, "DBEditEmail1", so that table's order decides every cell.
            TDBEdit* edit = NovaCaixa(kCaixasDasPessoas[pessoa * 5 + coluna]);
            if (coluna == 3)
                edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance("00000") + 16);
            if (coluna == 4)
                edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance("00000-00000") + 12);
            // The row label's mnemonic moves the focus to the name box, the first one in its row.
            if (primeira == nullptr) primeira = edit;
            p->addWidget(edit, pessoa + 1, coluna + 1);
        }
        p->addWidget(Rotulo(rotulosDasLinhas[pessoa], primeira), pessoa + 1, 0);
    }
    p->setColumnStretch(1, 3);
    p->setColumnStretch(2, 3);
    p->setColumnStretch(3, 3);
    p->setColumnStretch(5, 1);
    return grupoPessoas;
}

// Page 2: fiscal data.
QWidget* TFormEmpresas::MontaPaginaFiscal() {
    auto* pagina2 = new QWidget;
    pagina2->setObjectName("TabSheetFiscal");
    auto* f = new QGridLayout(pagina2);
    DBComboBoxUFFiscal = NovoEstado("DBComboBoxUFFiscal", "UFFiscal");
    int linha = 0;
    // The helper advances linha through the reference capture and gives each box a full-width row.
    auto fiscal = [&](int i) {
        TDBEdit* edit = NovaCaixa(kCaixasFiscais[i]);
        f->addWidget(Rotulo(kCaixasFiscais[i].Rotulo, edit), linha, 0);
        f->addWidget(edit, linha++, 1, 1, 3);
        return edit;
    };
    fiscal(0);
    fiscal(1);
    // The CEP, the city and the state are placed by hand because the city and the state share one
    // row.
    TDBEdit* cepFiscal = NovaCaixa(kCaixasFiscais[2]);
    f->addWidget(Rotulo("CE&P", cepFiscal), linha, 0);
    f->addWidget(cepFiscal, linha++, 1);
    TDBEdit* cidadeFiscal = NovaCaixa(kCaixasFiscais[3]);
    f->addWidget(Rotulo("&Cidade", cidadeFiscal), linha, 0);
    f->addWidget(cidadeFiscal, linha, 1);
    f->addWidget(Rotulo("Es&tado", DBComboBoxUFFiscal), linha, 2);
    f->addWidget(DBComboBoxUFFiscal, linha++, 3);
    fiscal(4);
    fiscal(5);
    fiscal(6);
    f->setColumnStretch(1, 3);
    f->setColumnStretch(3, 1);
    // The extra stretch row keeps the fiscal boxes packed at the top.
    f->setRowStretch(linha, 1);
    return pagina2;
}

// The hint box and the agencies, at the right.
QVBoxLayout* TFormEmpresas::MontaParteDasAgencias() {
    GroupBoxAtencao = new QGroupBox("DICA");
    GroupBoxAtencao->setObjectName("GroupBoxAtencao");
    LabelAtencao = new QLabel;
    LabelAtencao->setObjectName("LabelAtencao");
    LabelAtencao->setWordWrap(true);
    (new QVBoxLayout(GroupBoxAtencao))->addWidget(LabelAtencao);
    // The hint box stays hidden until a box with a non-empty hint is entered.
    GroupBoxAtencao->setVisible(false);
    GroupBoxAtencao->setMinimumHeight(110);

    ListBoxAgencias = new QListWidget;
    ListBoxAgencias->setObjectName("ListBoxAgencias");
    ListBoxAgencias->setContextMenuPolicy(Qt::CustomContextMenu);
    LabelAgencias = new QLabel("Agências &já cadastradas");
    LabelAgencias->setObjectName("LabelAgencias");
    LabelAgencias->setBuddy(ListBoxAgencias);
    LabelNotaAgencias =
        new QLabel("Clique com o botão direito numa agência para alterar o nome ou deletá-la.");
    LabelNotaAgencias->setObjectName("LabelNotaAgencias");
    LabelNotaAgencias->setWordWrap(true);
    BtnCadastraAgencias =
        NovoBotao("Cadastra Nova Agência na Regional &Ativa", "BtnCadastraAgencias");
    PopupAgencias = new QMenu(this);
    PopupAgencias->setObjectName("PopupAgencias");
    QAction* altera = PopupAgencias->addAction("&Altera o Nome");
    altera->setObjectName("menuAlteraNome");
    QAction* deleta = PopupAgencias->addAction("&Deleta");
    deleta->setObjectName("menuDeleta");
    connect(altera, &QAction::triggered, this,
            platform::ui::Guarded([this](bool) { AlteraNomeDaAgenciaClick(); }));
    connect(deleta, &QAction::triggered, this,
            platform::ui::Guarded([this](bool) { DeletaAgenciaClick(); }));
    connect(ListBoxAgencias, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupAgencias->popup(ListBoxAgencias->mapToGlobal(at)); });
    auto* direita = new QVBoxLayout;
    direita->addWidget(GroupBoxAtencao);
    direita->addWidget(LabelAgencias);
    direita->addWidget(ListBoxAgencias, 1);
    direita->addWidget(LabelNotaAgencias);
    direita->addWidget(BtnCadastraAgencias);
    return direita;
}

// The buttons at the bottom: the navigator, cut/copy/paste and the register's commands.
QHBoxLayout* TFormEmpresas::MontaBotoes() {
    Navegador = NovoNavegador(&fonte_, "Navegador");
    // The tool buttons never take the focus, so the box being edited is still focusWidget when
    // they are clicked. The action runs only if that widget is a QLineEdit.
    auto ferramenta = [this](const char* nome, const char* tema, const char* dica,
                             std::function<void(QLineEdit*)> acao) {
        auto* b = new QToolButton;
        b->setObjectName(nome);
        b->setIcon(QIcon::fromTheme(tema));
        // Without a themed icon the button shows its text instead.
        if (b->icon().isNull()) b->setText(dica);
        b->setToolTip(dica);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this, [acao] {
            if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget())) acao(edit);
        });
        return b;
    };
    BtnRecortar = ferramenta("BtnRecortar", "edit-cut", "Recortar", [](QLineEdit* e) { e->cut(); });
    BtnCopiar = ferramenta("BtnCopiar", "edit-copy", "Copiar", [](QLineEdit* e) { e->copy(); });
    BtnColar = ferramenta("BtnColar", "edit-paste", "Colar", [](QLineEdit* e) { e->paste(); });
    BtnOK = NovoBotao("&Grava", "BtnOK");
    BtnCancel = NovoBotao("&Desfaz", "BtnCancel");
    BtnMais = NovoBotao("&Nova", "BtnMais");
    BtnExclui = NovoBotao("&Exclui", "BtnExclui");
    BtnFim = NovoBotao("&Retorna", "BtnFim");
    // Without auto-default, Enter in a box does not press "Grava" or any other command button.
    for (QPushButton* b : {BtnOK, BtnCancel, BtnMais, BtnExclui, BtnFim}) b->setAutoDefault(false);
    auto* botoes = new QHBoxLayout;
    botoes->addWidget(Navegador);
    botoes->addWidget(BtnRecortar);
    botoes->addWidget(BtnCopiar);
    botoes->addWidget(BtnColar);
    botoes->addStretch(1);
    for (QPushButton* b : {BtnOK, BtnCancel, BtnMais, BtnExclui, BtnFim}) botoes->addWidget(b);
    return botoes;
}

// Page Down and Page Up walk the companies, except while a new one is typed.
void TFormEmpresas::LigaAtalhosDePagina() {
    auto anda = [this](int passo) {
        return platform::ui::Guarded([this, passo] {
            // Scrolling is blocked while a new company is being inserted, so the unsaved row is
            // not left by Page Up or Page Down.
            if (Tabela().State() == TDataSetState::dsInsert) return;
            if (passo > 0)
                Tabela().Next();
            else
                Tabela().Prior();
        });
    };
    connect(new QShortcut(QKeySequence(Qt::Key_PageDown), this), &QShortcut::activated, this,
            anda(1));
    connect(new QShortcut(QKeySequence(Qt::Key_PageUp), this), &QShortcut::activated, this,
            anda(-1));
}

// Tab order: the regional, the company's boxes in reading order, the people, the agencies,
// the buttons.
void TFormEmpresas::OrdenaTabulacao() {
    // edits_.at throws std::out_of_range for an unregistered name, so this must run after every
    // page was built.
    auto caixa = [this](const char* nome) { return static_cast<QWidget*>(edits_.at(nome)); };
    std::vector<QWidget*> ordem = {ComboBoxRegional,
                                   DBEditEmpresa,
                                   DBLookupComboBoxCodareas,
                                   caixa("DBEditEndereco"),
                                   caixa("DBEditBairro"),
                                   caixa("DBEditCep"),
                                   caixa("DBEditCidade"),
                                   DBComboBoxEstado,
                                   caixa("DBEditDDD"),
                                   caixa("DBEditTelefone1"),
                                   caixa("DBEditTelefone2"),
                                   caixa("DBEditHomepage"),
                                   caixa("DBEditEmail")};
    for (const TCaixa& c : kCaixasDasPessoas) ordem.push_back(edits_.at(c.Nome));
    for (QWidget* w :
         {caixa("DBEditRazaoSocial"), caixa("DBEditEnderecoFiscal"), caixa("DBEditCEPFiscal"),
          caixa("DBEditCidadeFiscal"), static_cast<QWidget*>(DBComboBoxUFFiscal),
          caixa("DBEditCNPJ"), caixa("DBEditInscricaoEstadual"),
          caixa("DBEditInscricaoMunicipal")})
        ordem.push_back(w);
    for (QWidget* w : {static_cast<QWidget*>(ListBoxAgencias),
                       static_cast<QWidget*>(BtnCadastraAgencias), static_cast<QWidget*>(BtnOK),
                       static_cast<QWidget*>(BtnCancel), static_cast<QWidget*>(BtnMais),
                       static_cast<QWidget*>(BtnExclui), static_cast<QWidget*>(BtnFim)})
        ordem.push_back(w);
    // Chains each widget to the next, from the regional box to "Retorna".
    for (size_t i = 1; i < ordem.size(); ++i) setTabOrder(ordem[i - 1], ordem[i]);
}

// Opening: the areas and regionals listed, the companies opened on the active one.
void TFormEmpresas::AbreDados() {
    // The area list is bound before the companies open, so the lookup box can show the area of the
    // first row.
    fonteCodareas_.SetDataSet(&dados_.AbreCodareas());
    regionais_ = dados_.Regionais();
    for (const TRegionalDaLista& r : regionais_) ComboBoxRegional->addItem(Q(r.Regional));
    // No regional is shown until AposRolar selects the one of the current company.
    ComboBoxRegional->setCurrentIndex(-1);
    // Only a user choice emits activated. It switches a browsed company to editing, so the new
    // regional is written on the next "Grava".
    connect(ComboBoxRegional, &QComboBox::activated, this, [this] {
        if (!Editando() && !Tabela().IsEmpty()) Tabela().Edit();
    });
    dados_.AbreEmpresas();
    platform::data::TDataSet& tabela = Tabela();
    tabela.AfterScroll = [this](platform::data::TDataSet&) { AposRolar(); };
    // AfterPost re-enables the navigation that PreparaNovaEmpresa disabled.
    tabela.AfterPost = [this](platform::data::TDataSet&) { HabilitaNavegacao(true); };
    tabela.AfterInsert = [this](platform::data::TDataSet&) {
        // The visibility test keeps an Append made before the dialog is shown from moving the
        // focus.
        if (isVisible()) ComboBoxRegional->setFocus();
    };
    fonte_.SetDataSet(&tabela);
    // The table is positioned on the active company, then AposRolar runs directly so the agency
    // list and regional box match the starting row.
    dados_.VaiParaEmpresa(AppState().CodEmpresaAtiva);
    AppState().ExistemEmpresas = !tabela.IsEmpty();
    AposRolar();
}

TFormEmpresas::~TFormEmpresas() {
    // A dialog destroyed without closing still goes through done(), which detaches the table hooks
    // and closes the tables. Exceptions are swallowed because a destructor must not throw.
    if (!fechado_) {
        try {
            done(QDialog::Rejected);
        } catch (...) {
        }
    }
}

platform::data::TDataSet& TFormEmpresas::Tabela() const {
    // Every access to the companies goes through the data module's table.
    return dados_.Empresas();
}

bool TFormEmpresas::SomenteLeitura() const {
    // An inactive table counts as writable unless the global read-only flag is set.
    return AppState().DadosSomenteLeitura || (Tabela().Active() && !Tabela().CanModify());
}

void TFormEmpresas::AplicaSomenteLeitura() {
    if (!SomenteLeitura()) return;
    // Only commands and the regional box are disabled; the data boxes stay, and SaiDaCaixa ignores
    // them in this mode.
    for (QWidget* w : std::initializer_list<QWidget*>{BtnOK, BtnCancel, BtnMais, BtnExclui,
                                                      BtnCadastraAgencias, ComboBoxRegional})
        w->setEnabled(false);
    // The agency menu still opens, but its items do nothing.
    for (QAction* a : PopupAgencias->actions()) a->setEnabled(false);
    LabelNotaAgencias->hide();
}

bool TFormEmpresas::Editando() const {
    const TDataSetState s = Tabela().State();
    return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert;
}

TDBEdit* TFormEmpresas::Edit(const std::string& nome) const {
    auto it = edits_.find(nome);
    return it == edits_.end() ? nullptr : it->second;
}

std::string TFormEmpresas::Campo(const std::string& nome) const {
    platform::data::TField* field = Tabela().FieldByName(nome);
    // An unknown field reads as an empty string instead of raising.
    return field == nullptr ? std::string() : field->AsString();
}

void TFormEmpresas::Grava(const std::string& campo, const std::string& valor) {
    // Writing always puts a browsed row into editing first, even when the field turns out unknown
    // or the value is unchanged.
    if (!Editando()) Tabela().Edit();
    platform::data::TField* field = Tabela().FieldByName(campo);
    if (field == nullptr) return;
    // An empty value clears the field to null instead of storing "". A value equal to the current
    // text is not written again.
    if (valor.empty())
        field->Clear();
    else if (field->AsString() != valor)
        field->SetAsString(valor);
}

void TFormEmpresas::PreparaNovaEmpresa() {
    // Append leaves the table in insert state. That stops Page Up and Page Down and makes
    // AposRolar skip the row until it is saved.
    Tabela().Append();
    ComboBoxRegional->setCurrentIndex(-1);
    ListBoxAgencias->clear();
    MostraParteDasAgencias(false);
    HabilitaNavegacao(false);
}

void TFormEmpresas::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A new row starts at the regional; otherwise the companies are re-sorted by name and the
    // focus goes to the name.
    if (Tabela().State() == TDataSetState::dsInsert) {
        ComboBoxRegional->setFocus();
    } else {
        dados_.OrdenaEmpresasPorNome();
        DBEditEmpresa->setFocus();
    }
}

bool TFormEmpresas::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        if (watched == ComboBoxRegional) EntraNaCaixa(kDicaRegional);
        if (watched == DBLookupComboBoxCodareas) EntraNaCaixa(kDicaArea);
    }
    // Only FocusIn is looked at; every event still reaches the default handling.
    return QDialog::eventFilter(watched, event);
}

void TFormEmpresas::EntraNaCaixa(const std::string& dica) {
    platform::ui::Guarded([this, dica] {
        // Entering any box on a browsed, non-empty, writable table starts editing, so typing goes
        // straight into the row.
        if (Tabela().State() == TDataSetState::dsBrowse && !Tabela().IsEmpty() &&
            !SomenteLeitura())
            Tabela().Edit();
        // An empty hint leaves the previous hint on screen.
        if (!dica.empty()) {
            LabelAtencao->setText(Q(dica));
            GroupBoxAtencao->setVisible(true);
        }
    })();
}

void TFormEmpresas::VoltaPara(QWidget* caixa, bool esvazia) {
    if (esvazia) {
        // Only a data edit is emptied; other widgets just get the focus back.
        if (auto* edit = dynamic_cast<TDBEdit*>(caixa)) Grava(edit->DataField(), "");
    }
    // A zero-delay timer sets the focus after the current focus change has finished. Parenting it
    // to caixa drops it if the box is destroyed first.
    QTimer::singleShot(0, caixa, [caixa] { caixa->setFocus(); });
}

void TFormEmpresas::SaiDaCaixa(const std::string& nome) {
    // After done() the tables are closed, but boxes still fire OnExit as the focus moves during
    // teardown.
    if (fechado_ || Tabela().State() == TDataSetState::dsInactive) return;
    // Read before any Grava, because Grava itself switches the table to editing.
    const bool editando = Editando();
    auto escondeDica = [this] { GroupBoxAtencao->setVisible(false); };
    // Nothing could be typed: the rules of leaving have nothing to clean or check.
    if (SomenteLeitura()) {
        escondeDica();
        return;
    }
    auto proprio = [&](const char* campo) {
        // The proper-name form is applied only while editing.
        if (editando) Grava(campo, NomeProprio(Campo(campo)));
        escondeDica();
    };

    if (nome == "DBEditEmpresa" || nome == "DBEditRazaoSocial") {
        // The company's name is cleaned of its suffixes when either name box is left.
        if (editando) Grava("Empresa", TiraSufixosEmpresa(AnsiUpperCase(Campo("Empresa"))));
        escondeDica();
    } else if (nome == "DBEditEndereco") {
        proprio("Endereco");
    } else if (nome == "DBEditCidade") {
        proprio("Cidade");
    } else if (nome == "DBEditBairro") {
        proprio("Bairro");
    } else if (nome == "DBEditDirResp") {
        proprio("DirResp");
    } else if (nome == "DBEditEnderecoFiscal") {
        proprio("EnderecoFiscal");
    } else if (nome == "DBEditCidadeFiscal") {
        proprio("CidadeFiscal");
    } else if (nome == "DBEditCep" || nome == "DBEditCEPFiscal") {
        const bool fiscal = nome == "DBEditCEPFiscal";
        const std::string campo = fiscal ? "CEPFiscal" : "Cep";
        // A CEP is masked while editing or whenever it holds text; the mask is written only if it
        // changes the value.
        if (editando || !Campo(campo).empty()) {
            const std::string mascarado = MascaraCEP(Campo(campo));
            if (mascarado != Campo(campo)) Grava(campo, mascarado);
        }
        // A code outside the table leaves what was typed as it is.
        if (std::optional<TLocalidade> lugar = BuscaCEP(Campo(campo))) {
            Grava(fiscal ? "CidadeFiscal" : "Cidade", lugar->Cidade);
            Grava(fiscal ? "UFFiscal" : "Estado", lugar->Estado);
            // The looked-up code goes in as found; only a typed code is normalised.
            if (!fiscal) Grava("DDD", lugar->DDD);
        }
    } else if (nome == "DBEditCNPJ") {
        // A non-empty CNPJ is masked even when browsing, which starts editing through Grava.
        if (!Campo("CNPJ").empty()) Grava("CNPJ", MascaraCNPJ(Campo("CNPJ")));
    } else if (nome == "DBComboBoxEstado" || nome == "DBComboBoxUFFiscal") {
        // Leaving a state box for "Grava" skips the duplicate check here; BtnOKClick runs it for
        // new companies.
        if (QApplication::focusWidget() != BtnOK) ChecaEmpresaDuplicada();
    } else if (nome == "DBEditDDD" || nome == "DBEditDirDDD" || nome == "DBEditDirDDD1" ||
               nome == "DBEditDirDDD2") {
        const std::string campo = Edit(nome)->DataField();
        // Blank area codes are left alone; others are normalised only while editing.
        if (editando && !Trim(Campo(campo)).empty()) Grava(campo, NormalizaDDD(Campo(campo)));
    } else if (nome == "DBEditTelefone1" || nome == "DBEditTelefone2") {
        const std::string campo = Edit(nome)->DataField();
        // A non-empty telephone is masked on every exit, which starts editing if the row was
        // browsed.
        if (!Campo(campo).empty()) Grava(campo, MascaraTelefone(Campo(campo)));
        escondeDica();
    } else if (nome == "DBEditDirTelefoneDireto" || nome == "DBEditDirTelefoneDireto1" ||
               nome == "DBEditDirTelefoneDireto2") {
        // The mobile numbers share one rule; see RegraDoCelular.
        RegraDoCelular(nome);
    } else if (nome == "DBEditHomepage") {
        const std::string limpo = LimpaHomePage(Campo("HomePage"));
        // The cleaned home page is written only when it differs.
        if (limpo != Campo("HomePage")) Grava("HomePage", limpo);
        escondeDica();
    } else if (nome == "DBEditEmail" || nome == "DBEditInscricaoEstadual" ||
               nome == "DBEditInscricaoMunicipal") {
        const std::string email = Campo("Email");
        // Leaving the company e-mail or either inscription box re-checks the company e-mail. An
        // invalid one sends the focus back to its box without clearing it.
        if (!email.empty() && !EmailValido(email)) {
            SomDeErro();
            Alerta(kEmailInvalido);
            VoltaPara(Edit("DBEditEmail"));
        }
    } else if (nome == "DBEditDirEmail" || nome == "DBEditEmail1" || nome == "DBEditEmail2") {
        RegraDoEmail(nome);
    } else if (nome == "DBEditCargo1" || nome == "DBEditCargo2" || nome == "DBEditDirCargo") {
        const std::string campo = Edit(nome)->DataField();
        const std::string cargo = NormalizaCargo(Campo(campo));
        // The normalised role is written only when it differs from the stored one.
        if (cargo != Campo(campo)) Grava(campo, cargo);
    } else if (nome == "DBEditNomResp1" || nome == "DBEditNomResp2") {
        const std::string campo = Edit(nome)->DataField();
        // The name is proper-cased first, then compared trimmed. For example, NomResp1 " Ana Lima
        // " against DirResp "Ana Lima" is refused, and the focus returns without clearing the box.
        proprio(campo.c_str());
        const std::string esse = Trim(Campo(campo));
        bool repetido = !esse.empty() && esse == Trim(Campo("DirResp"));
        if (nome == "DBEditNomResp2")
            repetido = repetido || (!esse.empty() && esse == Trim(Campo("NomResp1")));
        if (repetido) {
            SomDeAviso();
            ShowMessage(kNomeRepetido);
            VoltaPara(Edit(nome));
        }
    }
}

void TFormEmpresas::RegraDoCelular(const std::string& nome) {
    TDBEdit* caixa = Edit(nome);
    const std::string campo = caixa->DataField();
    const std::string mascarado = MascaraTelefone(Campo(campo));
    // An empty number has nothing to check.
    if (mascarado.empty()) return;
    // An invalid number is refused: the box is emptied and gets the focus back.
    if (!CelularValido(mascarado)) {
        SomDeErro();
        ShowMessage("O número de celular digitado precisa ser válido!");
        VoltaPara(caixa, true);
        return;
    }
    if (mascarado != Campo(campo)) Grava(campo, mascarado);
    // The masked number is compared with all five telephone fields except its own. A mobile equal
    // to Telefone1, for instance, is refused and its box emptied.
    for (const char* outro :
         {"Telefone1", "Telefone2", "DirTelefoneDireto", "TelefoneDireto1", "TelefoneDireto2"}) {
        if (campo == outro) continue;
        if (Campo(outro) == mascarado) {
            SomDeErro();
            ShowMessage("O número do celular não pode ser repetido!");
            VoltaPara(caixa, true);
            return;
        }
    }
}

void TFormEmpresas::RegraDoEmail(const std::string& nome) {
    TDBEdit* caixa = Edit(nome);
    const std::string email = Campo("Email");
    const std::string dir = Campo("DirEmail");
    // The director's e-mail must be valid. If it equals the company's, the focus goes to the
    // company box, since that one is expected to change.
    if (nome == "DBEditDirEmail") {
        if (EmailValido(dir)) {
            if (dir == email) {
                SomDeErro();
                Alerta(kEmailDaEmpresa);
                VoltaPara(Edit("DBEditEmail"));
            }
        } else {
            SomDeErro();
            ShowMessage(kEmailInvalido);
            VoltaPara(caixa);
        }
        return;
    }
    const bool primeiro = nome == "DBEditEmail1";
    const std::string campo = primeiro ? "Email1" : "Email2";
    const std::string esse = Campo(campo);
    const std::string outro = Campo(primeiro ? "Email2" : "Email1");
    // The second contact is checked only when it has both a name and an e-mail; the first contact
    // is always checked.
    if (!primeiro && (Campo("NomResp2").empty() || esse.empty())) return;
    // The order is validity, then sameness with the company e-mail, then repetition of the
    // director's or the other contact's. Only a repetition empties the box.
    if (!EmailValido(esse)) {
        ShowMessage(kEmailInvalido);
        VoltaPara(caixa);
    } else if (esse == email) {
        SomDeErro();
        Alerta(kEmailDaEmpresa);
        VoltaPara(Edit("DBEditEmail"));
    } else if (esse == dir || esse == outro) {
        SomDeErro();
        ShowMessage(kEmailJaUsado);
        VoltaPara(caixa, true);
    }
}

void TFormEmpresas::ChecaEmpresaDuplicada() {
    platform::data::TField* codigo = Tabela().FieldByName("CodEmpresa");
    // The row's own code is passed, 0 when it has none yet, so a company never counts as a
    // duplicate of itself.
    const int32_t proprio = codigo != nullptr && !codigo->IsNull() ? codigo->AsInteger() : 0;
    if (!dados_.EmpresaCadastrada(DBEditEmpresa->Text(), DBComboBoxEstado->Text(), Campo("CodArea"),
                                  proprio))
        return;
    SomDeErro();
    // The message names the regional shown in the box, and the focus returns to the company name.
    ShowMessage(TextoEmpresaDuplicada(ComboBoxRegional->currentText().toStdString()));
    DBEditEmpresa->setFocus();
}

std::string TFormEmpresas::RegionalEscolhida() const {
    const int i = ComboBoxRegional->currentIndex();
    // An index of -1 or one past regionais_ yields an empty code.
    return i >= 0 && i < static_cast<int>(regionais_.size()) ? regionais_[i].CodRegional
                                                             : std::string();
}

void TFormEmpresas::SelecionaRegional(const std::string& codRegional) {
    int escolhida = -1;
    // A code not in the list leaves escolhida at -1, which shows no regional.
    for (size_t i = 0; i < regionais_.size(); ++i)
        if (regionais_[i].CodRegional == codRegional) escolhida = static_cast<int>(i);
    ComboBoxRegional->setCurrentIndex(escolhida);
}

bool TFormEmpresas::ValidaEmpresa() {
    TDadosDaEmpresa d;
    d.RegionalEscolhida = ComboBoxRegional->currentIndex() >= 0;
    d.Empresa = Campo("Empresa");
    d.CodArea = Campo("CodArea");
    // Copies the fields FaltaNaEmpresa judges into the plain record; fiscal fields are not among
    // them.
    for (auto [campo, valor] : std::initializer_list<std::pair<const char*, std::string*>>{
             {"Endereco", &d.Endereco},
             {"Cep", &d.Cep},
             {"Cidade", &d.Cidade},
             {"Estado", &d.Estado},
             {"Email", &d.Email},
             {"Email1", &d.Email1},
             {"Email2", &d.Email2},
             {"Telefone1", &d.Telefone1},
             {"DirResp", &d.DirResp},
             {"DirCargo", &d.DirCargo},
             {"DirEmail", &d.DirEmail},
             {"DirTelefoneDireto", &d.DirTelefoneDireto},
             {"NomResp1", &d.NomResp1},
             {"TelefoneDireto1", &d.TelefoneDireto1},
             {"NomResp2", &d.NomResp2},
             {"TelefoneDireto2", &d.TelefoneDireto2}})
        *valor = Campo(campo);
    // An empty result means nothing is missing. Otherwise it carries the message and the object
    // name of the box to revisit.
    const std::optional<TFaltaNaEmpresa> falta = FaltaNaEmpresa(d);
    if (!falta) return true;
    SomDeErro();
    Alerta(falta->Texto);
    QWidget* caixa = findChild<QWidget*>(Q(falta->Caixa));
    if (caixa != nullptr) {
        // The first page is shown before the focus moves, and a drop-down is opened so a choice
        // can be made at once.
        PageControl->setCurrentIndex(0);
        caixa->setFocus();
        if (auto* lista = qobject_cast<QComboBox*>(caixa)) lista->showPopup();
    }
    return false;
}

void TFormEmpresas::BtnOKClick() {
    if (!ValidaEmpresa()) return;
    TAppState& app = AppState();
    app.CodRegionalAtiva = RegionalEscolhida();
    app.CodAreaEmpresaAtiva = Campo("CodArea");
    // Read before Post, because Post leaves the insert state that tells a new company apart.
    const bool nova = Tabela().State() == TDataSetState::dsInsert;
    const bool agenciaPropria =
        QuerAgenciaPropria(nova, Campo("CodArea"), Campo("Estado"), app.CodRegionalAtiva);
    if (Editando()) {
        // The regional chosen in the box is stored in the row on every save, not only for new
        // companies.
        Grava("CodRegional", app.CodRegionalAtiva);
        if (nova) {
            // A new company gets its code from ProximoCodigo just before its first Post.
            Tabela().FieldByName("CodEmpresa")->SetAsInteger(dados_.ProximoCodigo("EMPRESAS"));
            ChecaEmpresaDuplicada();
        }
        Tabela().Post();
    }
    // The code is read after Post, so it is the stored one.
    const int32_t codigo = Tabela().FieldByName("CodEmpresa")->AsInteger();
    const std::string nome = Campo("Empresa");
    // The company is active before its own agency is registered, so that the agency dialog
    // works on it and on its regional.
    DefineEmpresaAtiva(dados_, codigo, Campo("CodRegional"), nome);
    app.CodRegionalAtiva = Campo("CodRegional");
    // The company's own agency is offered only when QuerAgenciaPropria asks for it and no agency
    // with that name and state exists yet. The dialog is prefilled with both.
    if (agenciaPropria && !dados_.AgenciaExiste(nome, Campo("Estado"))) {
        app.CodEmpresaDaAgencia = codigo;
        AbreCadastroDeAgencia(nome, Campo("Estado"));
        PreparaListBoxAgencias();
    } else if (ListBoxAgencias->isHidden()) {
        Alerta(
            "Antes de poder inserir os trabalhos,\rvocê precisa cadastrar as agências\r"
            "responsáveis pela criação.\r\rClique no botão \"Cadastra Nova Agência\rna Regional "
            "Ativa\" quantas vezes precisar.");
    }
    MostraParteDasAgencias(true);
    // The main window reloads the company that has just become active.
    if (TFormPrincipal* principal = FormPrincipal()) principal->CarregaEmpresaAtiva();
}

void TFormEmpresas::BtnCancelClick() {
    if (!Editando()) return;
    // Cancelling discards the row's edits only after the user confirms.
    if (Confirma("Cancela a edição")) Tabela().Cancel();
}

void TFormEmpresas::BtnMaisClick() {
    PreparaNovaEmpresa();
    DBEditEmpresa->setFocus();
}

void TFormEmpresas::BtnExcluiClick() {
    // An empty table has nothing to delete.
    if (Tabela().IsEmpty()) return;
    SomDeAviso();
    if (!Confirma("A exclusão também apaga todos os dados (fichas e agências) vinculdas a esta "
                  "empresa.\rConfirma a exclusão ?"))
        return;
    if (Editando()) Tabela().Cancel();
    // The company's works and agencies are removed before its own row.
    dados_.ExcluiTrabalhosEAgencias(Tabela().FieldByName("CodEmpresa")->AsInteger());
    Tabela().Delete();
    TAppState& app = AppState();
    int32_t codigo = 0;
    std::string regional = app.CodRegionalAtiva;
    std::string nome;
    // After the delete, whatever row the table lands on becomes the active company. With none
    // left, the code is 0 and the previous regional is kept.
    if (!Tabela().IsEmpty()) {
        codigo = Tabela().FieldByName("CodEmpresa")->AsInteger();
        regional = Campo("CodRegional");
        nome = Campo("Empresa");
    }
    // The new active company and regional are persisted before AppState is updated.
    dados_.GravaParm(codigo, regional);
    app.CodEmpresaAtiva = codigo;
    app.CodRegionalAtiva = regional;
    // The caption names the new active company as everywhere else.
    if (codigo != 0) {
        app.NomeEmpresaAtiva = nome;
        app.CodAreaEmpresaAtiva = Campo("CodArea");
    }
    if (TFormPrincipal* principal = FormPrincipal()) {
        // The caption carries the company name only when one remains.
        principal->setWindowTitle(
            Q(codigo != 0 ? TituloDaJanela(app.Ano, nome) : TituloDaJanela(app.Ano)));
        principal->HabilitaMenus();
    }
    // The list now shows the agencies of the row the table landed on.
    PreparaListBoxAgencias();
}

void TFormEmpresas::MostraParteDasAgencias(bool mostra) {
    // The list, its two labels and the register button are shown or hidden together.
    for (QWidget* w :
         {static_cast<QWidget*>(ListBoxAgencias), static_cast<QWidget*>(LabelAgencias),
          static_cast<QWidget*>(LabelNotaAgencias), static_cast<QWidget*>(BtnCadastraAgencias)})
        w->setVisible(mostra);
}

void TFormEmpresas::HabilitaNavegacao(bool habilita) {
    // While a new row is typed, the navigator, "Nova" and "Exclui" stay off until AfterPost.
    Navegador->setEnabled(habilita);
    BtnMais->setEnabled(habilita);
    BtnExclui->setEnabled(habilita);
}

void TFormEmpresas::AposRolar() {
    // A row being inserted keeps its empty regional and agency list.
    if (Tabela().State() == TDataSetState::dsInsert) return;
    PreparaListBoxAgencias();
    // The regional box shows the regional of the company on the screen, so that saving it
    // keeps its own regional.
    SelecionaRegional(Tabela().IsEmpty() ? AppState().CodRegionalAtiva : Campo("CodRegional"));
}

void TFormEmpresas::PreparaListBoxAgencias() {
    // The list is cleared first, so an empty table or a row without a code leaves it empty.
    ListBoxAgencias->clear();
    if (Tabela().IsEmpty()) return;
    platform::data::TField* codigo = Tabela().FieldByName("CodEmpresa");
    if (codigo == nullptr || codigo->IsNull()) return;
    for (const TAgenciaDaEmpresa& a : dados_.AgenciasDaEmpresa(codigo->AsInteger()))
        ListBoxAgencias->addItem(Q(ItemDaAgencia(a.Agencia, a.Estado)));
}

void TFormEmpresas::BtnCadastraAgenciasClick() {
    if (Tabela().IsEmpty()) return;
    // Pending edits are saved first, so the company has a stored code and regional before the
    // agency is attached.
    if (Editando()) Tabela().Post();
    const int32_t codigo = Tabela().FieldByName("CodEmpresa")->AsInteger();
    // The agency goes to the company on the screen, in its own regional.
    AppState().CodRegionalAtiva = Campo("CodRegional");
    DefineEmpresaAtiva(dados_, codigo, Campo("CodRegional"), Campo("Empresa"));
    // The agency dialog reads the owning company from CodEmpresaDaAgencia.
    AppState().CodEmpresaDaAgencia = codigo;
    AbreCadastroDeAgencia("", "");
    PreparaListBoxAgencias();
}

int TFormEmpresas::AbreCadastroDeAgencia(const std::string& nome, const std::string& estado) {
    // A caller-installed CadastroDeAgencia replaces the dialog and supplies its result.
    if (CadastroDeAgencia) return CadastroDeAgencia(nome, estado);
    TFormCadAgencia dialogo(dados_, this);
    // The dialog gets the proposed name and state before its modal run; the return value is the
    // dialog's result code.
    dialogo.Preenche(nome, estado);
    return dialogo.exec();
}

void TFormEmpresas::DeletaAgenciaClick() {
    if (ListBoxAgencias->count() == 0) return;
    // The last agency cannot be deleted, because each company must keep at least one.
    if (ListBoxAgencias->count() == 1) {
        Alerta(
            "Impossível deletar, pois é obrigatório haver pelo menos 1 agência cadastrada.\n"
            "Como alternativa, tente alterar o nome!");
        return;
    }
    // With no current row, max(0, -1) takes the first item.
    const int linha = std::max(0, ListBoxAgencias->currentRow());
    const TAgenciaDoItem agencia =
        AgenciaDoItem(ListBoxAgencias->item(linha)->text().toStdString());
    SomDeAviso();
    if (!Confirma("A exclusão da agência eliminará todas as inscrições já digitadas e creditadas "
                  "a ela.\nConfirma a eliminação?"))
        return;
    const int32_t empresa = Tabela().FieldByName("CodEmpresa")->AsInteger();
    // The item leaves the list only when the data module reports the deletion done.
    if (dados_.ExcluiAgencia(agencia.Agencia, agencia.Estado, empresa))
        delete ListBoxAgencias->takeItem(linha);
}

void TFormEmpresas::AlteraNomeDaAgenciaClick() {
    if (ListBoxAgencias->count() == 0) return;
    const int linha = std::max(0, ListBoxAgencias->currentRow());
    const TAgenciaDoItem agencia =
        AgenciaDoItem(ListBoxAgencias->item(linha)->text().toStdString());
    const std::optional<std::string> resposta = platform::ui::Dialogs().InputBox(
        "Alteração de Nome", "Digite o nome a substituir " + QuotedStr(agencia.Agencia) + ":",
        agencia.Agencia);
    ListBoxAgencias->setFocus();
    // A cancelled input box returns nullopt and changes nothing.
    if (!resposta) return;
    // The new name is cleaned and checked as a new agency's name is.
    const std::string novo = TiraSufixosEmpresa(AnsiUpperCase(Trim(*resposta)));
    // Keeping the same cleaned name is a no-op.
    if (novo == agencia.Agencia) return;
    const int32_t empresa = Tabela().FieldByName("CodEmpresa")->AsInteger();
    if (novo.empty()) {
        SomDeAviso();
        Alerta("A informação da Agência é obrigatória!");
        return;
    }
    // A name already used in the same state for this company is refused.
    if (dados_.AgenciaCadastrada(novo, agencia.Estado, empresa)) {
        SomDeErro();
        ShowMessage("Esta agência já está cadastrada!");
        return;
    }
    if (dados_.RenomeiaAgencia(agencia.Agencia, agencia.Estado, empresa, novo))
        ListBoxAgencias->item(linha)->setText(Q(ItemDaAgencia(novo, agencia.Estado)));
}

void TFormEmpresas::done(int result) {
    // Later calls just finish the close; the cleanup below runs once.
    if (fechado_) {
        QDialog::done(result);
        return;
    }
    fechado_ = true;
    platform::data::TDataSet& tabela = Tabela();
    // The hooks are detached first, so table events during the cleanup never reach this dialog's
    // widgets.
    tabela.AfterScroll = nullptr;
    tabela.AfterPost = nullptr;
    tabela.AfterInsert = nullptr;
    if (tabela.State() != TDataSetState::dsInactive) {
        // Unsaved edits are discarded, not posted, and the table is left on its first row.
        if (Editando()) tabela.Cancel();
        tabela.First();
        AppState().ExistemEmpresas = !tabela.IsEmpty();
    }
    // The data sources are unbound before the tables close, so no control is left reading a closed
    // dataset.
    fonte_.SetDataSet(nullptr);
    fonteCodareas_.SetDataSet(nullptr);
    dados_.FechaEmpresas();
    dados_.FechaCodareasEAgencias();
    QDialog::done(result);
}

}  // namespace desk
