// The technical sheet editor (see FormFichaTecnica.h): its construction and tool bar, the row of
// the table, the category rules over the row, the commands, the keys and the openers. The tabs
// live apart: FormFichaTecnicaInformacoes.cpp, FormFichaTecnicaPecas.cpp and
// FormFichaTecnicaCreditos.cpp; this file builds them. What the tabs and this file share lives
// below all of them, in FormFichaTecnicaComum.cpp.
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
#include "desk/FormFichaTecnicaComum.h"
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
#include "platform/ui/ScrollBox.h"

namespace desk {

using platform::data::TDataSetState;
using platform::ui::TDBComboBox;
using namespace ficha_tecnica;

namespace {

// The QPointer lives in a function-local static and clears itself when the form is destroyed, so
// FichaTecnicaAberta returns null once the editor is gone.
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
    // The form registers itself as the open editor before anything else is built.
    Aberto() = this;

    MontaBarra();
    PageControlTrabalhos = new QTabWidget;
    PageControlTrabalhos->setObjectName("PageControlTrabalhos");
    // Each tab's page scrolls when the window is smaller than the page (a small screen).
    auto pagina = [](QWidget* conteudo, const char* nome) {
        conteudo->setObjectName(QString(nome) + "Conteudo");
        auto* caixa = new platform::ui::TScrollBox(conteudo);
        caixa->setObjectName(nome);
        return caixa;
    };
    TabSheetInfo = pagina(MontaInformacoes(), "TabSheetInfo");
    TabSheetMateriais = pagina(MontaMateriais(), "TabSheetMateriais");
    TabSheetFichaAgencia = pagina(MontaCreditos(true), "TabSheetFichaAgencia");
    TabSheetFichaFornecedores = pagina(MontaCreditos(false), "TabSheetFichaFornecedores");
    PageControlTrabalhos->addTab(TabSheetInfo, "&Informações Sobre o Trabalho");
    PageControlTrabalhos->addTab(TabSheetMateriais, "&Quantidade de Materiais");
    PageControlTrabalhos->addTab(TabSheetFichaAgencia, "Fic&ha Técnica - Agência");
    PageControlTrabalhos->addTab(TabSheetFichaFornecedores, "Ficha Técnica - F&ornecedores");

    auto* tudo = new QVBoxLayout(this);
    tudo->addWidget(PanelToolBar);
    tudo->addWidget(PageControlTrabalhos, 1);
    resize(1200, 659);
    // Each chain in ordem_ is linked pair by pair: a chain {A, B, C} gives A→B and B→C. The chains
    // are read only after every tab has been built.
    for (const std::vector<QWidget*>& cadeia : ordem_)
        for (size_t k = 1; k < cadeia.size(); ++k) setTabOrder(cadeia[k - 1], cadeia[k]);

    connect(PageControlTrabalhos, &QTabWidget::currentChanged, this,
            platform::ui::Guarded([this](int aba) { PageControlTrabalhosChange(aba); }));

    // The form sees every key of its controls first.
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);

    // Creation: the lists, the open flag, whether the company has sheets, the histories. A step
    // that fails leaves nothing of the window behind: no open flag, no event of the table.
    try {
        PageControlTrabalhos->setCurrentWidget(TabSheetInfo);
        TAppState& app = AppState();
        DSAgencia.SetDataSet(&dados_.AbreAgencias(app.CodEmpresaAtiva));
        DSCategorias.SetDataSet(&dados_.AbreCategorias(""));
        app.FichaTecnicaAberta = true;
        app.EmpresaTemTrabalhos = dados_.EmpresaTemTrabalhos(app.CodEmpresaAtiva);
        if (TFormPrincipal* principal = FormPrincipal()) {
            // The two print items of the main window follow whether the active company already has
            // sheets.
            principal->Item("menuImprimirFichaAtual")->setEnabled(app.EmpresaTemTrabalhos);
            principal->Item("menuImprimirEtiquetaAtual")->setEnabled(app.EmpresaTemTrabalhos);
        }
        InstalaDialogosDePecas();
        Historicos = CarregaHistoricos(dados_.Fichas(), app.CodEmpresaAtiva);
        CarregaHistoricosNasCaixas();
        // The navigator starts disabled; FormActivate enables it again when the company has
        // sheets.
        DBNavigator->setEnabled(false);
        FormActivate();
    } catch (...) {
        // Encerra undoes what the try block may have done (open flag, lists, table handlers); the
        // exception is then passed on to whoever built the form.
        Encerra();
        throw;
    }
}

// Encerra is also run by a failed constructor and after closeEvent; fechada_ keeps the table from
// being closed twice.
TFormFichaTecnica::~TFormFichaTecnica() {
    Encerra();
}

// Encerra closes the table and clears the open flag only once, under fechada_. The data sources,
// the lists and the table handlers are released on every call. Data-layer failures are swallowed
// so that the noexcept promise holds.
void TFormFichaTecnica::Encerra() noexcept {
    if (!fechada_) {
        fechada_ = true;
        try {
            // A pending edit or insertion is cancelled before FechaTrabalhos, so unsaved changes
            // are dropped, not posted.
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
    // The table's event handlers capture this; clearing them keeps the table from calling into a
    // destroyed form.
    ligacao_.Desliga();
}

// Desliga does nothing when no table was linked. Otherwise it clears the five handlers that
// LigaTabela sets and forgets the table, so a second call does nothing.
void TFormFichaTecnica::TLigacaoDaTabela::Desliga() noexcept {
    if (tabela_ == nullptr) return;
    tabela_->OnNewRecord = nullptr;
    tabela_->AfterInsert = nullptr;
    tabela_->BeforePost = nullptr;
    tabela_->BeforeDelete = nullptr;
    tabela_->AfterScroll = nullptr;
    tabela_ = nullptr;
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
        auto* b = new TBotaoComLegenda;
        b->setObjectName(nome);
        b->setToolTip(Q(dica));
        b->setText(Q(texto));
        b->setIcon(QApplication::style()->standardIcon(icone));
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
    // The navigator works on DSTrabalho, so it moves through the same rows the editor shows; the
    // four hints follow its buttons in order.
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
    for (QToolButton* b : {SpeedButtonCut, SpeedButtonCopy, SpeedButtonPaste, BtnFicha, BtnEtiqueta}) {
        linha->addWidget(b);
        // The cast holds because each of these five buttons came from the botao lambda;
        // AjustaBarra uses legendas_ to hide or show their captions.
        legendas_.push_back(static_cast<TBotaoComLegenda*>(b));
    }
    linha->addWidget(DBNavigator);
    linha->addStretch(1);
    for (QPushButton* b : {BtnMais, BtnCancel, BtnExclui, BtnOK, BtnFim}) linha->addWidget(b);

    AoClicar(SpeedButtonCut, this, [this] { SpeedButtonCutClick(); });
    AoClicar(SpeedButtonCopy, this, [this] { SpeedButtonCopyClick(); });
    AoClicar(SpeedButtonPaste, this, [this] { SpeedButtonPasteClick(); });
    // The print callbacks are set only by CriaEditor, when it is given a TJanelas; without them
    // these buttons do nothing.
    AoClicar(BtnFicha, this, [this] {
        if (ImprimeFichaAtual) ImprimeFichaAtual();
    });
    AoClicar(BtnEtiqueta, this, [this] {
        if (ImprimeEtiquetaAtual) ImprimeEtiquetaAtual();
    });
    // The button path first saves the sheet on screen; NovaFicha calls BtnMaisClick(false) to skip
    // that step.
    AoClicar(BtnMais, this, [this] { BtnMaisClick(true); });
    AoClicar(BtnCancel, this, [this] { BtnCancelClick(); });
    AoClicar(BtnExclui, this, [this] { BtnExcluiClick(); });
    AoClicar(BtnOK, this, [this] { BtnOKClick(); });
    AoClicar(BtnFim, this, [this] { BtnFimClick(); });
}

// ---- the table ---------------------------------------------------------------------------------

void TFormFichaTecnica::LigaTabela() {
    // ligacao_ remembers the table so that Desliga can clear these same handlers. LigaTabela runs
    // only on the first opening in FormActivate.
    ligacao_.Liga(*tabela_);
    tabela_->OnNewRecord = [this](platform::data::TDataSet&) { NovoRegistro(); };
    tabela_->AfterInsert = [this](platform::data::TDataSet&) {
        // The text boxes are enabled on every new row.
        for (TDBComboBox* c : Textos) c->setEnabled(true);
    };
    // Throwing from BeforePost aborts the post, so a sheet is never saved once the active company
    // has changed. Otherwise every post stamps the active company's code on the row.
    tabela_->BeforePost = [this](platform::data::TDataSet& t) {
        // A sheet of the window's company never goes to another one.
        if (empresa_ != AppState().CodEmpresaAtiva)
            throw platform::EDatabaseError(kFichaDeOutraEmpresa);
        t.FieldByName("CodEmpresa")->SetAsInteger(AppState().CodEmpresaAtiva);
    };
    // Deleting is refused the same way once the active company differs from the one the window
    // opened with.
    tabela_->BeforeDelete = [this](platform::data::TDataSet&) {
        if (empresa_ != AppState().CodEmpresaAtiva)
            throw platform::EDatabaseError(kFichaDeOutraEmpresa);
    };
    // Every change of row (navigator, PageUp/PageDown, VaiParaFicha, Delete) refreshes the screen
    // through AposRolar.
    tabela_->AfterScroll = [this](platform::data::TDataSet&) { AposRolar(); };
}

// A new row starts with an empty category, the active company, and a zero count for every media in
// kMidias.
void TFormFichaTecnica::NovoRegistro() {
    Campo("CodCategoria")->SetAsString("");
    Campo("CodEmpresa")->SetAsInteger(AppState().CodEmpresaAtiva);
    for (const TDadosDaMidia& m : kMidias) Campo(m.Contagem)->SetAsInteger(0);
}

// FormActivate has three cases. If the table is already open but the active company changed,
// DaEmpresaAtiva warns and closes the window. Otherwise the company's sheets are opened. Only on
// the first opening are the company, the handlers and the data source set up, and the current row
// shown unless a new sheet is being inserted.
void TFormFichaTecnica::FormActivate() {
    PageControlTrabalhos->setCurrentWidget(TabSheetInfo);
    TAppState& app = AppState();
    const bool abrindo = tabela_ == nullptr || !tabela_->Active();
    if (!abrindo && empresa_ != app.CodEmpresaAtiva) {
        DaEmpresaAtiva();
        return;
    }
    // AbreTrabalhos is called again even when the table is already open for the same company; the
    // linking below happens only when it was not.
    tabela_ = &dados_.AbreTrabalhos(app.CodEmpresaAtiva);
    if (abrindo) {
        empresa_ = app.CodEmpresaAtiva;
        LigaTabela();
        DSTrabalho.SetDataSet(tabela_);
        if (!app.InserindoFicha && !tabela_->IsEmpty()) AposRolar();
    }
    // The category panel is shown only when an agency has been chosen.
    PanelCategoria->setVisible(!DBLookupComboBoxAgencia->Text().empty());
    DBNavigator->setEnabled(app.EmpresaTemTrabalhos);
    AplicaSomenteLeitura();
}

// This only disables controls; it never enables them again, so a read-only folder keeps them off
// for the life of the window.
void TFormFichaTecnica::AplicaSomenteLeitura() {
    if (!SomenteLeitura()) return;
    for (QWidget* w : std::initializer_list<QWidget*>{BtnMais, BtnCancel, BtnExclui, BtnOK,
                                                      ComboBoxPremiacao, BtnCopiarFichaAgencia,
                                                      BtnCopiarFichaFornecedores})
        w->setEnabled(false);
    for (TPecas& p : Pecas) {
        p.Adicionar->setEnabled(false);
        p.Deletar->setEnabled(false);
    }
}

void TFormFichaTecnica::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
}

// The texts are read from the row's columns in the order of kTextosDaFicha, one entry for each
// text of the sheet.
TTextosDaFicha TFormFichaTecnica::LeTextos() const {
    TTextosDaFicha t;
    for (int i = 0; i < kQtdTextosDaFicha; ++i) t[static_cast<size_t>(i)] =
        TextoDoCampo(kTextosDaFicha[i].Coluna);
    return t;
}

// The counts come from the row, but the addresses and list lines come from the screen's controls.
// Pecas is indexed by the numeric value of TMidia.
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
    // The blocker keeps the combo from sending its change signals while it only shows the row's
    // category.
    const QSignalBlocker bloqueio(ComboBoxPremiacao);
    ComboBoxPremiacao->setCurrentIndex(IndiceDaPremiacao(TextoDoCampo("CodCategoria")));
    // The warning shows when the category gives no award, that is, when the combo ends up with
    // empty text.
    LabelAvisoPremiacao->setVisible(ComboBoxPremiacao->currentText().isEmpty());
}

void TFormFichaTecnica::AtualizaCabecalhos() {
    const int indice = ComboBoxPremiacao->currentIndex();
    // A chosen award gives the area from CodigosDasAreas at the same index. With no choice (index
    // -1, as after BtnMaisClick), the area is parsed from the category code.
    const std::string area =
        indice >= 0 ? CodigosDasAreas[indice] : AnalisaCategoria(TextoDoCampo("CodCategoria")).Area;
    std::optional<int32_t> agencia;
    platform::data::TField* a = Campo("CodAgencia");
    // A null agency is passed as an empty optional, not as zero.
    if (!a->IsNull()) agencia = a->AsInteger();
    const TCabecalhos c =
        MostraCabecalhos(dados_.Textos(), area, TextoDoCampo("CodCategoria"), agencia);
    // Each header panel gets the award text. The category and agency texts are replaced only when
    // MostraCabecalhos returns them, so otherwise the previous text stays.
    for (auto& painel : Cabecalhos) {
        painel[0]->setText(Q(c.Premiacao));
        if (c.Categoria) painel[1]->setText(Q(*c.Categoria));
        if (c.Agencia) painel[2]->setText(Q(*c.Agencia));
    }
}

// The null checks are needed because a media has either a list or an address box, not always both.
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

// The lists and addresses are rebuilt from the Materiais table for the row's Cinsc. A list media
// loads all its lines in Seq order; an address media takes only the first line into its box.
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
        // A zero count leaves the media's controls hidden and skips the query.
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
        // With a positive count but no stored line, the address box stays empty.
        if (!rows.empty()) p.Endereco->setText(Q(rows.front()));
    }
}

// AjustaBotoesDeMateriais may change the counts in f, and GravaMateriais writes them back to the
// row before the category's buttons are shown.
void TFormFichaTecnica::AjustaBotoes() {
    TMateriaisDaFicha f = LeMateriais();
    AjustaBotoesDeMateriais(f);
    GravaMateriais(f);
    PanelPeca->setVisible(OfereceEscolhaIsoladaSerie(AnalisaCategoria(f.CodCategoria)));
    MostraBotoesDaCategoria();
}

// This does nothing while a new sheet is being inserted or when there are no rows. The award is
// shown before AtualizaCabecalhos reads the combo's index, and the materials are loaded before the
// buttons are adjusted. Read-only comes last, so it overrides the buttons that BotoesHabilitados
// enabled.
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
    AplicaSomenteLeitura();
}

// ---- commands ----------------------------------------------------------------------------------

bool TFormFichaTecnica::DaEmpresaAtiva() {
    // With no table yet, or with the same company as when the window opened, every command may go
    // on.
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
    // If saving fails validation, no new sheet is started and the typed one stays.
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
    // The queued events are handled so the hidden panels and cleared lists take effect before
    // Append. Append then runs OnNewRecord and AfterInsert.
    platform::ui::ProcessMessages();
    tabela_->Append();
    // The award list opens only when the window is on the screen.
    if (isVisible()) ComboBoxPremiacao->showPopup();
}

// A failed check of the basic data applies its effects and returns false, leaving the row as typed
// and unsaved.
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
    // For an existing sheet, its current texts and first-airing date are stored as the previous
    // sheet that the "=" key repeats. A new sheet stores nothing.
    if (!app.InserindoFicha) {
        std::optional<platform::TDateTime> data;
        platform::data::TField* d = Campo("PrimVeiculacao");
        if (!d->IsNull()) data = d->AsDateTime();
        GuardaFichaAnterior(LeTextos(), data);
    }
    Edita();
    if (app.InserindoFicha) {
        Campo("CodEmpresa")->SetAsInteger(app.CodEmpresaAtiva);
        // A new sheet gets the next number from ProximoCodigo and is posted at once, going through
        // BeforePost.
        Campo("Cinsc")->SetAsInteger(dados_.ProximoCodigo("TRABALHOS"));
        tabela_->Post();
        app.InserindoFicha = false;
        app.EmpresaTemTrabalhos = true;
    }
    AjustaBotoes();
    AtualizaCabecalhos();
    AtualizaDicas();
    MostraPremiacaoDaCategoria();
    // The result is true even when the materials are refused, because the basic data was valid.
    // Only accepted materials post the pending edit and enable the navigator.
    const TValidacao m = ValidaMateriais(LePecas());
    if (m.Aceita) {
        AplicaEfeitos(m.Efeitos);
        Edita();
        if (tabela_->State() != TDataSetState::dsBrowse) tabela_->Post();
        DBNavigator->setEnabled(true);
    } else {
        AplicaEfeitos(m.Efeitos);
    }
    // Only the histories that gained entries are reloaded into their boxes.
    for (const auto& adicionado : AtualizaHistoricos(Historicos, LeTextos()))
        MostraHistorico(adicionado.first);
    return true;
}

// Cancel drops pending edits. If a new sheet was being inserted, the hidden panels come back and
// the current row is shown again.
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
    // With no rows and no insertion, there is nothing to delete.
    if (tabela_->IsEmpty() && tabela_->State() != TDataSetState::dsInsert) return;
    const std::string cinsc = TextoDoCampo("Cinsc");
    if (!Confirma(PerguntaDeExclusao(cinsc, TextoDoCampo("Titulo")))) return;
    // A sheet still being inserted is only cancelled, with no confirmation needed beyond the one
    // above.
    if (tabela_->State() == TDataSetState::dsInsert) {
        // A sheet never saved has no files or rows of its own.
        tabela_->Cancel();
        AppState().InserindoFicha = false;
        return;
    }
    // The plan, built from the row's counts, names the formats whose files are removed and the
    // formats whose Materiais rows are removed. The sheet row itself goes last, after Cancel drops
    // any pending edit.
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
    FechaComAMoldura(this);
}

// closeEvent shares fechada_ with Encerra, so the table is closed only once. Here data errors are
// reported through HandleCurrentException instead of being swallowed. EmpresaTemTrabalhos is taken
// from the table after the cancel, and the close is always accepted.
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

// This runs only when a tab other than Informações is chosen on a sheet without a number yet, that
// is, a new unsaved one. guardaDeAbas_ stops the switch back below from running this check again.
void TFormFichaTecnica::PageControlTrabalhosChange(int aba) {
    if (aba <= 0 || guardaDeAbas_ || tabela_ == nullptr) return;
    if (!TextoDoCampo("Cinsc").empty()) return;
    TInformacoesBasicas info{LookupCategoria->Text(), Textos[0]->Text(),
                             DBLookupComboBoxAgencia->Text(), Textos[2]->Text(),
                             DBEditData->Text()};
    const std::optional<std::string> falta = FaltaParaAsOutrasAbas(info);
    // With nothing missing and a successful save, the chosen tab stays.
    if (!falta && BtnOKClick()) return;
    guardaDeAbas_ = true;
    PageControlTrabalhos->setCurrentWidget(TabSheetInfo);
    guardaDeAbas_ = false;
    if (!falta) return;  // the save said what was missing
    SomDeAviso();
    platform::ui::ShowMessage(kAvisoAntesDasOutrasAbas);
    // falta is the object name of the control to fill in; the category's list is also opened.
    if (QWidget* w = findChild<QWidget*>(Q(*falta))) {
        w->setFocus();
        if (w == LookupCategoria) static_cast<QComboBox*>(LookupCategoria)->showPopup();
    }
}

// Cut, copy and paste act on the focused widget: a line edit, the line edit of an editable combo,
// or a plain text edit. Any other widget is left alone. The tool buttons take no focus, so the box
// keeps both focus and selection.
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

// Any insertion is dropped and the panels shown before moving to the sheet. The screen is
// refreshed only when the sheet is found, and the result tells whether it was.
bool TFormFichaTecnica::AbreFicha(int32_t cinsc) {
    AppState().InserindoFicha = false;
    if (tabela_->State() == TDataSetState::dsInsert) tabela_->Cancel();
    PanelCategoria->show();
    PanelDadosBasicos->show();
    const bool achou = dados_.VaiParaFicha(cinsc);
    if (achou) AposRolar();
    return achou;
}

// The effects are applied in the order the validation gave them.
void TFormFichaTecnica::AplicaEfeitos(const std::vector<TEfeito>& efeitos) {
    for (const TEfeito& e : efeitos) {
        switch (e.Tipo) {
            case TTipoDeEfeito::SomDeErro: SomDeErro(); break;
            case TTipoDeEfeito::SomDeAviso: SomDeAviso(); break;
            case TTipoDeEfeito::MostraAba:
                // The guard keeps a tab switch made by an effect from running the save check of
                // PageControlTrabalhosChange.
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
                // The first kQtdMidiasContadas entries of Pecas are the media with counts; only
                // their add buttons are hidden.
                for (int i = 0; i < kQtdMidiasContadas; ++i)
                    Pecas[static_cast<size_t>(i)].Adicionar->hide();
                break;
            case TTipoDeEfeito::MostraBotoes:
                for (TMidia m : e.Botoes.Lista()) Pecas[static_cast<size_t>(m)].Adicionar->show();
                break;
            // Materials no longer allowed are removed, the counts written back to the row, and the
            // lists reloaded from the table.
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

// Nenhuma, and any value not listed, give null; AplicaEfeitos then moves no focus.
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

// History list i feeds text box Textos[i]; the box's items are replaced as a whole.
void TFormFichaTecnica::MostraHistorico(int indice) {
    const platform::TStringList& lista = Historicos.Listas[static_cast<size_t>(indice)];
    std::vector<std::string> itens;
    for (int k = 0; k < lista.Count(); ++k) itens.push_back(lista[k]);
    Textos[static_cast<size_t>(indice)]->SetItems(itens);
}

void TFormFichaTecnica::CarregaHistoricosNasCaixas() {
    for (int i = 0; i < kQtdTextosDaFicha; ++i) MostraHistorico(i);
}

// ---- keys --------------------------------------------------------------------------------------

void TFormFichaTecnica::RepeteFichaAnterior() {
    // Only the text box that has focus (the combo or its line edit) takes the value from the same
    // box of the previous sheet. With no stored value, or focus elsewhere, nothing changes;
    // otherwise the row goes into edit and the column is set.
    if (SomenteLeitura()) return;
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

// The full width is the layout's hint plus the room each caption still lacks. For example, a hint
// of 900 plus 5 × 40 = 1100; a bar 1000 wide then turns every caption button compact.
void TFormFichaTecnica::AjustaBarra() {
    int cheia = PanelToolBar->layout()->sizeHint().width();
    for (TBotaoComLegenda* b : legendas_) cheia += b->FaltaParaALegenda();
    const bool compacta = PanelToolBar->width() < cheia;
    for (TBotaoComLegenda* b : legendas_) b->SetCompacto(compacta);
}

// Every child installed at construction passes through here. Resizing the tool bar re-fits its
// captions, and mouse moves over a list show a tip but are passed on. Once the table exists, "="
// and PageUp/PageDown are consumed and never reach the control.
bool TFormFichaTecnica::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PanelToolBar && event->type() == QEvent::Resize) AjustaBarra();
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
        // Paging is off while a new sheet is being inserted. Prior at Bof and Next at Eof are
        // skipped, so paging stops at either end.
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
    // The result is null when no editor is open or the open one has been destroyed.
    return Aberto().data();
}

namespace {

// Both the form and its MDI frame delete themselves on close. The print callbacks are set only
// when janelas is given. Without the main window, the form opens as its own top-level window.
TFormFichaTecnica* CriaEditor(TDadosDaFichaTecnica& dados, TJanelas* janelas) {
    auto* form = new TFormFichaTecnica(dados);
    form->setAttribute(Qt::WA_DeleteOnClose);
    if (janelas != nullptr) {
        form->ImprimeFichaAtual = [janelas] { janelas->FichaAtual(); };
        form->ImprimeEtiquetaAtual = [janelas] { janelas->EtiquetaAtual(); };
    }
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

// The open editor is reused when there is one. The main window's Edit actions are disconnected
// from everything and wired to this form, so no connection to an earlier form remains. Using the
// form as context drops these connections when it is destroyed.
TFormFichaTecnica* AbreFichaNoEditor(TDadosDaFichaTecnica& dados, int32_t cinsc,
                                     TJanelas* janelas) {
    TFormFichaTecnica* form = FichaTecnicaAberta();
    if (form == nullptr) form = CriaEditor(dados, janelas);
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

// janelas is captured by reference, so it must outlive both callbacks. A null result from dados()
// shows the unavailable notice and opens nothing.
void InstalaFichaTecnica(TJanelas& janelas, std::function<TDadosDaFichaTecnica*()> dados) {
    janelas.NovaFicha = [dados, &janelas] {
        if (TFormFichaTecnica* form = FichaTecnicaAberta()) {
            // An editor already open is only shown; no new sheet is started in it.
            form->show();
            return true;
        }
        TDadosDaFichaTecnica* d = dados();
        if (d == nullptr) {
            AvisaJanelaIndisponivel("Ficha Técnica");
            return false;
        }
        TFormFichaTecnica* form = CriaEditor(*d, &janelas);
        // The new editor starts a new sheet straight away, skipping the save step since there is
        // nothing on screen yet.
        form->BtnMaisClick(false);
        return true;
    };
    janelas.AbreFicha = [dados, &janelas](int32_t cinsc) {
        TDadosDaFichaTecnica* d = dados();
        if (d == nullptr) {
            AvisaJanelaIndisponivel("Ficha Técnica");
            return;
        }
        AbreFichaNoEditor(*d, cinsc, &janelas);
    };
}

}  // namespace desk
