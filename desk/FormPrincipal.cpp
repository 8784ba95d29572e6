// The main window (see FormPrincipal.h).
#include "desk/FormPrincipal.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QSessionManager>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <limits>

#include "desk/AppState.h"
#include "desk/Janelas.h"
#include "desk/MainWindowData.h"
#include "desk/PieceFiles.h"
#include "desk/SplashForm.h"
#include "desk/Text.h"
#include "desk/Utilities.h"
#include "platform/core/FormatSettings.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Skins.h"

namespace desk {

namespace {

using platform::ui::Dialogs;
using platform::ui::MessageRequest;
using platform::ui::MsgButton;
using platform::ui::MsgIcon;

// Uses the view's length, so a view that is not null-terminated converts correctly.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The desktop theme's icon, else the style's own.
QIcon Icone(const char* tema, QStyle::StandardPixmap padrao) {
    if (QIcon::hasThemeIcon(tema)) return QIcon::fromTheme(tema);
    return QApplication::style()->standardIcon(padrao);
}

// A small sample of a skin's colours for its menu item (3: the plain grey look).
QIcon AmostraDoVisual(int n) {
    // Skin 3 gets fixed grey and navy colours instead of asking the skin module.
    const QColor fundo = n == 3 ? QColor(192, 192, 192) : platform::ui::SkinWindowColour(n);
    const QColor destaque = n == 3 ? QColor(0, 0, 128) : platform::ui::SkinHighlightColour(n);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QColor(90, 90, 90));
    painter.setBrush(fundo);
    // With the one-pixel pen the frame covers the whole 16 by 16 pixmap; the highlight band fills
    // rows 1 to 5 inside it.
    painter.drawRect(0, 0, 15, 15);
    painter.fillRect(1, 1, 14, 5, destaque);
    return QIcon(pixmap);
}

// Keeps the window from painting while it lives (the drawing lock of the original commands).
class TTravaDesenho {
  public:
    // Saves the current state and restores it rather than re-enabling, so a lock taken inside
    // another one leaves painting off until the outer lock ends.
    explicit TTravaDesenho(QWidget* window) : window_(window), was_(window->updatesEnabled()) {
        window_->setUpdatesEnabled(false);
    }
    ~TTravaDesenho() { window_->setUpdatesEnabled(was_); }
    // Not copyable, so the restore in the destructor runs exactly once.
    TTravaDesenho(const TTravaDesenho&) = delete;
    TTravaDesenho& operator=(const TTravaDesenho&) = delete;

  private:
    QWidget* window_;
    bool was_;
};

// Fixed width of the blank widgets that separador puts between the step buttons.
constexpr int kLarguraDoSeparador = 4;
constexpr double kEscalaDaFonteDaBarra = 0.9;
// The finishing notice takes three lines.
constexpr int kLarguraDoAvisoDeFinalizar = 150;
// The number of skin items; AplicaVisual indexes the submenu's actions from 0 up to this count.
constexpr int kQuantidadeDeVisuais = 4;

}  // namespace

TFormPrincipal::TFormPrincipal(TDadosDaJanelaPrincipal* dados, TJanelas* janelas, QWidget* parent)
    : QMainWindow(parent), dados_(dados), janelas_(janelas != nullptr ? janelas : &Janelas()) {
    setObjectName("FormPrincipal");
    mdiArea_ = new QMdiArea(this);
    mdiArea_->setObjectName("MdiArea");
    setCentralWidget(mdiArea_);

    // A child of the viewport with no layout: CentraPanelTile places it, and the event filter
    // installed below re-centres it on each resize of the viewport.
    PanelTile = new QLabel(mdiArea_->viewport());
    PanelTile->setObjectName("PanelTile");
    PanelTile->setPixmap(TSplashForm::ProductPicture());
    PanelTile->adjustSize();
    mdiArea_->viewport()->installEventFilter(this);

    StatusLine = new QLabel;
    StatusLine->setObjectName("StatusLine");
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setMaximumWidth(240);
    statusBar()->setObjectName("StatusBar");
    // The status line stretches over the bar; the progress bar sits at its right and stays hidden
    // until menuFerramentasLimpaDeletadasClick shows it.
    statusBar()->addWidget(StatusLine, 1);
    statusBar()->addPermanentWidget(ProgressBar1);
    ProgressBar1->hide();

    // Menus and tool bar come before FormCreate, which writes the installed version into
    // menuVersao and needs Item lookups to work.
    CriaMenus();
    CriaBarraDeFerramentas();
    // Wide enough for every button of the tool bar (all of them shown, before the first
    // activation hides those that need data), so none folds into the overflow menu.
    setMinimumWidth(ToolBar1->sizeHint().width());
    // Until the first activation reads the data, the window offers what needs none.
    AplicaEstadoDosMenus({});
    resize(1024, 700);

#if QT_CONFIG(sessionmanager)
    // Asks the user only when the session allows interaction; a refusal cancels the shutdown, and
    // release lets the session manager go on either way.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            platform::ui::Guarded([this](QSessionManager& manager) {
                if (!manager.allowsInteraction()) return;
                if (!FormQueryEndSession()) manager.cancel();
                manager.release();
            }));
#endif

    // Last, so that every widget and action it touches already exists.
    FormCreate();
}

TFormPrincipal::~TFormPrincipal() = default;

// --- Building the menus and the tool bar --------------------------------------------------------

void TFormPrincipal::Registra(const char* name, QAction* action) {
    action->setObjectName(name);
    // Item(name) later finds the action here, which is how the commands and the menu states
    // enable, check or hide entries by name.
    itens_[name] = action;
}

void TFormPrincipal::Conecta(QAction* action, std::function<void()> handler) {
    // The checked argument of triggered is dropped, so handlers take no parameters.
    connect(action, &QAction::triggered, this,
            platform::ui::Guarded([handler = std::move(handler)](bool) { handler(); }));
}

QAction* TFormPrincipal::NovoItem(QMenu* menu, const char* name, const QString& caption,
                                  std::function<void()> handler) {
    QAction* action = menu->addAction(caption);
    Registra(name, action);
    // A null handler leaves the item unconnected, as for the Editar items.
    if (handler) Conecta(action, std::move(handler));
    return action;
}

QAction* TFormPrincipal::NovoBotao(const char* name, const QString& caption, const QIcon& icon,
                                   std::function<void()> handler) {
    QAction* action = ToolBar1->addAction(icon, caption);
    Registra(name, action);
    action->setToolTip(caption);
    // The button widget gets the same object name as its action, so a lookup by name finds either
    // one.
    if (QWidget* button = ToolBar1->widgetForAction(action)) button->setObjectName(name);
    Conecta(action, std::move(handler));
    return action;
}

QAction* TFormPrincipal::NovoBotaoNoLugar(const char* name, const QString& caption,
                                          const QIcon& icon, std::function<void()> handler) {
    // Owned by the window and never added to the bar as an action; the bar only holds the holder
    // widget below.
    auto* action = new QAction(icon, caption, this);
    Registra(name, action);
    action->setToolTip(caption);
    // The button sits in a room of its own that the bar lays out always; hiding the button
    // leaves the room empty instead of closing it.
    auto* lugar = new QWidget;
    lugar->setObjectName(QString::fromUtf8(name) + "Lugar");
    auto* layout = new QHBoxLayout(lugar);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QToolButton(lugar);
    button->setObjectName(name);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(ToolBar1->toolButtonStyle());
    button->setIconSize(ToolBar1->iconSize());
    QSizePolicy politica = button->sizePolicy();
    politica.setRetainSizeWhenHidden(true);
    button->setSizePolicy(politica);
    layout->addWidget(button);
    ToolBar1->addWidget(lugar);
    // The button follows its action's visibility, so hiding the action through Item hides the
    // button while the holder keeps its room.
    connect(action, &QAction::changed, button,
            [action, button] { button->setVisible(action->isVisible()); });
    Conecta(action, std::move(handler));
    return action;
}

void TFormPrincipal::CriaMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    // Each menu's own action is registered too, so a whole menu can be enabled or hidden by name.
    auto novoMenu = [&](QMenu* parent, const char* name, const QString& caption) {
        QMenu* menu = parent != nullptr ? parent->addMenu(caption) : bar->addMenu(caption);
        menu->setObjectName(name);
        Registra(name, menu->menuAction());
        return menu;
    };
    // The handlers below capture j by reference, so janelas_ must outlive the window.
    TJanelas& j = *janelas_;

    menuArquivos = novoMenu(nullptr, "menuArquivos", "&Arquivos");
    NovoItem(menuArquivos, "menuArquivosNovaEmpresa", "Nova &Empresa",
             [this] { menuArquivosNovaEmpresaClick(); });
    NovoItem(menuArquivos, "menuArquivosCadastroEmpresas", "&Cadastro de Empresas",
             [this] { menuArquivosCadastroEmpresasClick(); });
    NovoItem(menuArquivos, "menuArquivosSelecionaAtiva", "Selecionar Empresa &Ativa",
             [this] { menuArquivosSelecionaAtivaClick(); });
    menuArquivos->addSeparator();
    NovoItem(menuArquivos, "menuArquivosNovaFicha", "Nova &Ficha Técnica",
             [this] { menuArquivosNovaFichaClick(); });
    NovoItem(menuArquivos, "menuArquivosTabelaFichas", "&Tabela de Fichas Técnicas",
             [this] { menuArquivosTabelaFichasClick(); });
    menuArquivos->addSeparator();
    NovoItem(menuArquivos, "menuArquivosEnviarArquivos", "Enviar Arquivos pelo &Site do Marvolento",
             [this] { menuArquivosEnviarArquivosClick(); });
    menuArquivos->addSeparator();
    NovoItem(menuArquivos, "menuArquivosSair", "&Sair", [this] { menuArquivosSairClick(); });

    // The sheet editor shows this menu and points its items at its own cut, copy and paste.
    menuEditar = novoMenu(nullptr, "menuEditar", "&Editar");
    menuEditarRecortar = NovoItem(menuEditar, "menuEditarRecortar", "Recor&tar", nullptr);
    menuEditarCopiar = NovoItem(menuEditar, "menuEditarCopiar", "&Copiar", nullptr);
    menuEditarColar = NovoItem(menuEditar, "menuEditarColar", "Co&lar", nullptr);

    menuImprimir = novoMenu(nullptr, "menuImprimir", "&Imprimir");
    NovoItem(menuImprimir, "menuImprimirCustos", "Formulário de &Custos",
             [&j] { j.FormularioDeCustos(); });
    NovoItem(menuImprimir, "menuImprimirRelacaoTrabalhos", "&Relação de Trabalhos Inscritos",
             [&j] { j.RelacaoDeTrabalhos(); });
    NovoItem(menuImprimir, "menuImprimirListagemdeJPG",
             "Listagem de Inscrições e seus arquivos &JPG", [&j] { j.ListagemDeJpg(); });
    NovoItem(menuImprimir, "menuImprimirListagemdeDigitais",
             "Listagem de Materiais &Online e suas URL", [&j] { j.ListagemDeDigitais(); });
    menuImprimir->addSeparator();
    NovoItem(menuImprimir, "menuImprimirTodasFichas", "Todas as Fichas &Técnicas",
             [&j] { j.TodasAsFichas(); });
    NovoItem(menuImprimir, "menuImprimirFichaAtual", "Ficha Técnica &Atual",
             [&j] { j.FichaAtual(); });
    NovoItem(menuImprimir, "menuImprimirEtiquetaAtual", "Etiqueta de &Identificação Atual",
             [&j] { j.EtiquetaAtual(); });
    menuImprimir->addSeparator();
    NovoItem(menuImprimir, "menuImprimirConfigurarImpressora", "Configurar &Impressora",
             [&j] { j.ConfiguraImpressora(); });

    menuGravacoes = novoMenu(nullptr, "menuGravacoes", "&Gravações");
    NovoItem(menuGravacoes, "menuGravacoesGravarBackup",
             "&Copiar Arquivos de Dados para Outro Diretório (Backup)",
             [&j] { j.GravaBackup(); });
    NovoItem(menuGravacoes, "menuGravacoesRecuperarBackup",
             "&Recuperar o Backup dos Arquivos de Dados", [&j] { j.RecuperaBackup(); });
    menuGravacoes->addSeparator();
    NovoItem(menuGravacoes, "menuGravacoesZiparTudo",
             "&Zipar Tudo (Arquivos de Dados e Peças) para Envio à Tesquimo",
             [&j] { j.ZipaArquivos(true); });
    NovoItem(menuGravacoes, "menuGravacoesZiparArquivos", "Zipar &Apenas os Arquivos de Dados",
             [&j] { j.ZipaArquivos(false); });

    menuFerramentas = novoMenu(nullptr, "menuFerramentas", "&Ferramentas");
    NovoItem(menuFerramentas, "menuFerramentasAbrirPastaPrint",
             "Abrir a Pasta de Arquivos de &Jornal e Revista",
             [this] { AbrePastaDeMidia("impressas"); });
    NovoItem(menuFerramentas, "menuFerramentasAbrirPastaExterior",
             "Abrir a Pasta de Arquivos de Mídia &Exterior",
             [this] { AbrePastaDeMidia("exterior"); });
    NovoItem(menuFerramentas, "menuFerramentasAbrirPastaPromo",
             "Abrir a Pasta de Arquivos de Pr&omo", [this] { AbrePastaDeMidia("promo"); });
    NovoItem(menuFerramentas, "menuFerramentasAbrirPastaDesign",
             "Abrir a Pasta de Arquivos de &Design", [this] { AbrePastaDeMidia("design"); });
    menuFerramentas->addSeparator();
    NovoItem(menuFerramentas, "menuFerramentasDefineDiretorio", "Alterar Diretório de Dados",
             [this] { menuFerramentasDefineDiretorioClick(); });
    menuFerramentas->addSeparator();
    NovoItem(menuFerramentas, "menuFerramentasChecarInscricoes",
             "&Checar Problemas nas Inscrições", [this] { menuFerramentasChecarInscricoesClick(); });
    NovoItem(menuFerramentas, "menuFerramentasLimpaDeletadas", "&Limpar Inscrições Deletadas",
             [this] { menuFerramentasLimpaDeletadasClick(); });
    NovoItem(menuFerramentas, "menuFerramentasLimparArquivosDesnecessarios",
             "Limpar Arquivos Desnecessários",
             [this] { menuFerramentasLimparArquivosDesnecessariosClick(); });
    NovoItem(menuFerramentas, "menuFerramentasRegeneraIndex", "&Reorganizar a Base de Dados",
             [this] { menuFerramentasRegeneraIndexClick(); });
    menuFerramentas->addSeparator();
    menuFerramentasVisual = novoMenu(menuFerramentas, "menuFerramentasVisual",
                                     "Definir &Visual (Skin)");
    const char* visuais[kQuantidadeDeVisuais][2] = {{"menuFerramentasVisualPadrao", "&Padrão"},
                                                    {"menuFerramentasVisualMacOs", "&MacOs"},
                                                    {"menuFerramentasVisualWinXP", "Win&XP"},
                                                    {"menuFerramentasVisualWin98", "&Win98"}};
    // AplicaVisual picks these items by position, so the submenu must hold exactly these four
    // actions in this order.
    for (int tag = 0; tag < kQuantidadeDeVisuais; ++tag) {
        QAction* item = NovoItem(menuFerramentasVisual, visuais[tag][0], visuais[tag][1],
                                 [this, tag] { AplicaVisual(tag); });
        item->setCheckable(true);
        item->setData(tag);
    }
    menuFerramentas->addSeparator();
    NovoItem(menuFerramentas, "menuFerramentasPesquisarSite", "Googlar o &Site do Prêmio Marvolento",
             [this] { menuFerramentasPesquisarSiteClick(); });
    NovoItem(menuFerramentas, "menuFerramentasProcuraAtualizacao", "Procurar &Atualização",
             [this] { menuFerramentasProcuraAtualizacaoClick(); });
    // Checkable: Qt toggles the check before triggered fires, so the handler reads the new state.
    NovoItem(menuFerramentas, "menuFerramentasPermitirProcura",
             "&Permitir Procura Automática de Atualização",
             [this] { menuFerramentasPermitirProcuraClick(); })
        ->setCheckable(true);

    menuFinalizar = novoMenu(nullptr, "menuFinalizar", "Finalizar as Inscrições");
    NovoItem(menuFinalizar, "menuFinalizarChecarInscricoes", "1º - Checar Inscrições",
             [this] { menuFerramentasChecarInscricoesClick(); });
    NovoItem(menuFinalizar, "menuFinalizarEmitirFormulario", "2º - Emitir Formulário de Custos",
             [&j] { j.FormularioDeCustos(); });
    NovoItem(menuFinalizar, "menuFinalizarZiparDados", "3º - Zipar Dados",
             [&j] { j.ZipaArquivos(false); });
    NovoItem(menuFinalizar, "menuFinalizarEnviarArquivos", "4º - Enviar Arquivos",
             [this] { menuArquivosEnviarArquivosClick(); });

    menuDocumentos = novoMenu(nullptr, "menuDocumentos", "&Documentos no Site");
    for (const TDocumentoDoSite& documento : kDocumentosDoSite) {
        if (documento.Regulamento) {
            // The regulations submenu is made on the first regulation found, so it never appears
            // empty; items follow the array's order.
            if (menuDocumentosRegulamentos == nullptr)
                menuDocumentosRegulamentos = novoMenu(menuDocumentos, "menuDocumentosRegulamentos",
                                                      "&B - Regulamentos das Premiações");
            NovoItem(menuDocumentosRegulamentos, documento.Nome, Q(documento.Caption),
                     [this, &documento] { AbreDocumentoDoSite(documento); });
        } else {
            NovoItem(menuDocumentos, documento.Nome, Q(documento.Caption),
                     [this, &documento] { AbreDocumentoDoSite(documento); });
        }
    }

    // A bare action on the menu bar; FormCreate completes its text with the installed version.
    menuVersao = bar->addAction("Versão Atual: ");
    Registra("menuVersao", menuVersao);
    Conecta(menuVersao, [] { MostraSobre(); });
}

void TFormPrincipal::CriaBarraDeFerramentas() {
    ToolBar1 = addToolBar("Ferramentas");
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // A slightly smaller type: with every button shown the bar fits a screen 1024 pixels wide.
    QFont fonte = ToolBar1->font();
    // Scales the bar's current point size, e.g. 10 points become 9.
    fonte.setPointSizeF(fonte.pointSizeF() * kEscalaDaFonteDaBarra);
    ToolBar1->setFont(fonte);
    // With the view toggle hidden and no context menu, the user has no way to hide the bar.
    ToolBar1->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    TJanelas& j = *janelas_;

    // divisor registers a real separator action; separador registers a fixed-width blank widget
    // instead.
    auto divisor = [&](const char* name) { Registra(name, ToolBar1->addSeparator()); };
    auto separador = [&](const char* name) {
        auto* gap = new QWidget;
        gap->setObjectName(name);
        gap->setFixedWidth(kLarguraDoSeparador);
        Registra(name, ToolBar1->addWidget(gap));
    };

    NovoBotao("ToolBtnNovaEmpresa", "Nova Empresa",
              Icone("contact-new", QStyle::SP_FileDialogNewFolder),
              [this] { menuArquivosNovaEmpresaClick(); });
    NovoBotao("ToolBtnEmpresas", "Empresas", Icone("system-users", QStyle::SP_DirHomeIcon),
              [this] { menuArquivosCadastroEmpresasClick(); });
    NovoBotao("ToolBtnAtiva", "Empresa Ativa", Icone("go-jump", QStyle::SP_ArrowRight),
              [this] { menuArquivosSelecionaAtivaClick(); });
    divisorDasFichas_ = ToolBar1->addSeparator();
    NovoBotao("ToolBtnNovaFicha", "Nova Ficha", Icone("document-new", QStyle::SP_FileIcon),
              [this] { menuArquivosNovaFichaClick(); });
    // Hidden while the sheet grid is open: the buttons after it keep their places.
    NovoBotaoNoLugar("ToolBtnBrowseFicha", "Fichas Técnicas",
                     Icone("view-list-details", QStyle::SP_FileDialogDetailedView),
                     [this] { menuArquivosTabelaFichasClick(); });
    divisor("Divider1");
    separador("Separator1");
    auto* label =
        new QLabel("Após inserir as Fichas Técnicas, finalize as inscrições aqui -->");
    label->setObjectName("LabelFinalizar");
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedWidth(kLarguraDoAvisoDeFinalizar);
    label->setContentsMargins(4, 0, 4, 0);
    QFont negrito = ToolBar1->font();
    negrito.setBold(true);
    label->setFont(negrito);
    Registra("LabelFinalizar", ToolBar1->addWidget(label));
    divisor("Divider2");
    NovoBotao("ToolBtnChecagem", "1º - Checar",
              Icone("tools-check-spelling", QStyle::SP_DialogApplyButton),
              [this] { menuFerramentasChecarInscricoesClick(); });
    separador("Separator2");
    NovoBotao("ToolBtnFormCustos", "2º - Custos",
              Icone("document-print", QStyle::SP_FileDialogContentsView),
              [&j] { j.FormularioDeCustos(); });
    separador("Separator3");
    NovoBotao("ToolBtnZipar", "3° - Zipar Dados",
              Icone("package-x-generic", QStyle::SP_DialogSaveButton),
              [&j] { j.ZipaArquivos(true); });
    separador("Separator4");
    NovoBotao("ToolBtnEnviarArquivos", "4º - Enviar", Icone("mail-send", QStyle::SP_ArrowUp),
              [this] { menuArquivosEnviarArquivosClick(); });
    separador("Separator5");
    divisor("Divider3");
    auto* mola = new QWidget;
    // The expanding spacer pushes the buttons after it to the right end of the bar.
    mola->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ToolBar1->addWidget(mola);
    divisor("Divider4");
    NovoBotao("ToolBtnEncerra", "Sair", Icone("application-exit", QStyle::SP_DialogCloseButton),
              [this] { menuArquivosSairClick(); });
}

// --- Creation, showing, activation and closing ------------------------------------------------

void TFormPrincipal::FormCreate() {
    TAppState& app = AppState();
    app.PathExe = platform::ui::ProgramFolder();
    // The file name carries app.Ano, so each year's settings live in their own ini file.
    app.ArquivoIni = "Velantrisk" + app.Ano + ".ini";

    // Runs before any key is read, so the reads below see the migrated values.
    MigraRegistroParaIni();

    app.PathDados = LeIni(kSecaoIni, "PathDados");
    // Backslashes become slashes and a final slash is added, so "C:\dados" becomes "C:/dados/"; an
    // empty value falls back to the program folder's "dados/".
    for (char& c : app.PathDados)
        if (c == '\\') c = '/';
    if (app.PathDados.empty()) app.PathDados = app.PathExe + "dados/";
    if (app.PathDados.back() != '/') app.PathDados.push_back('/');
    // Writes the normalised path back, so later runs read it already in this form.
    GravaIni(kSecaoIni, "PathDados", app.PathDados);

    if (dados_ != nullptr) {
        try {
            dados_->Conecta(app.PathDados, app.PathExe);
            // Set only after a successful connection; while it stays false, every activation tries
            // to connect again.
            conectado_ = true;
        } catch (const std::exception& error) {
            // Shown once; every activation tries again and stays silent while it fails alike.
            MostraFalhaDeAtivacao(error.what(), [&] { platform::ui::ShowException(error); });
        }
    }

    // No company is active until an activation loads one.
    app.CodEmpresaAtiva = 0;
    app.CodRegionalAtiva.clear();
    setWindowTitle(Q(platform::ui::ApplicationTitle()));

    LeSonsDoWindows();

    // A missing key turns the automatic update check on.
    if (LeIni(kSecaoIni, "PermiteProcura").empty()) GravaIni(kSecaoIni, "PermiteProcura", "1");
    // The desktop shows file extensions and full paths already: the old step that changed the
    // file manager's options only records that it ran.
    if (LeIni(kSecaoIni, "ExtensaoCorrigida") != "S") GravaIni(kSecaoIni, "ExtensaoCorrigida", "S");
    if (LeIni(kSecaoIni, "FullPathCorrigido") != "S") GravaIni(kSecaoIni, "FullPathCorrigido", "S");

    app.VersaoInstalada = LeIni(kSecaoIni, "VersaoInstalada");
    menuVersao->setText(Q("Versão Atual: " + app.VersaoInstalada));
    app.URLdoSite = LeIni(kSecaoIni, "URLdoSite");
    app.DefaultPrinter = LeIni(kSecaoIni, "DefaultPrinter");
    // Asked only once: a printer found is stored in the ini, and only when none is found does the
    // message appear.
    if (app.DefaultPrinter.empty()) {
        std::optional<std::string> printer = Dialogs().DefaultPrinterName();
        if (printer && !printer->empty()) {
            app.DefaultPrinter = *printer;
            GravaIni(kSecaoIni, "DefaultPrinter", app.DefaultPrinter);
        } else {
            platform::ui::ShowMessage(kErroImpressoraPadrao);
        }
    }
}

void TFormPrincipal::FormShow() {
    std::string visual = LeIni(kSecaoIni, "Visual");
    // A missing skin setting is written as "0" before it is applied.
    if (visual.empty()) {
        visual = "0";
        GravaIni(kSecaoIni, "Visual", visual);
    }
    AplicaVisual(platform::StrToInt(visual));
}

void TFormPrincipal::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Re-centred at every show, since the viewport's size may have changed while the window was
    // hidden.
    CentraPanelTile();
    if (!shown_) {
        shown_ = true;
        try {
            FormShow();
        } catch (...) {
            platform::HandleCurrentException();
        }
        // A desktop without a window manager never makes the window active: the first
        // activation's steps run all the same once the window is on the screen.
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && !isActiveWindow()) FormActivate();
        });
    }
}

void TFormPrincipal::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Runs at every activation, not only the first; FormActivate guards itself against nesting.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TFormPrincipal::MostraFalhaDeAtivacao(const std::string& texto,
                                           const std::function<void()>& mostra) {
    // Only the first line goes to the status line, e.g. "Erro\r\nDetalhe" shows "Erro".
    const std::string linha = texto.substr(0, texto.find_first_of("\r\n"));
    StatusLine->setText(Q(linha));
    // A repeat of the same text updates the status line only; the box or sound appears again only
    // when the text changes.
    if (texto == ultimaFalha_) return;
    ultimaFalha_ = texto;
    mostra();
}

bool TFormPrincipal::AtivaDados(std::string& falha) {
    TAppState& app = AppState();
    // Without a data module the activation only refreshes the menus and counts as a success.
    if (dados_ == nullptr) {
        AtualizaMenus();
        return true;
    }
    if (!conectado_) {
        // Connection errors propagate to FormActivate, which shows them and leaves the menus as
        // with no company.
        dados_->Conecta(app.PathDados, app.PathExe);
        conectado_ = true;
    }
    const int regionais = dados_->ContaRegionais();
    // Clamped to the int16_t range: a count of 40000 becomes 32767, and a negative one becomes 0.
    app.QtdRegionais = static_cast<int16_t>(
        std::clamp(regionais, 0, static_cast<int>(std::numeric_limits<int16_t>::max())));
    AvisaSomenteLeitura();
    // The callback captures the failure text, and the false return makes FormActivate clear the
    // menus and show it.
    if (!GaranteArquivosDeDados(app.PathDados, *dados_,
                                [&](const std::string& texto) { falha = texto; }))
        return false;
    // Loads the active company first, because TemTrabalhos below reads CodEmpresaAtiva.
    CarregaEmpresaAtiva();
    app.EmpresaTemTrabalhos = dados_->TemTrabalhos(app.CodEmpresaAtiva);
    AtualizaMenus();
    // The media folders are created and checked only when the data folder can be written.
    if (!app.DadosSomenteLeitura) {
        CriaPastasDeMidia();
        AvisaPastasDePecasSomenteLeitura();
    }
    return true;
}

void TFormPrincipal::AvisaSomenteLeitura() {
    TAppState& app = AppState();
    app.DadosSomenteLeitura = dados_->SomenteLeitura();
    if (!app.DadosSomenteLeitura) {
        // Clearing this lets a folder that later becomes read-only be warned about again.
        pastaAvisada_.clear();
        return;
    }
    // Once for the folder: each activation checks it again, and says nothing while it stays so.
    if (pastaAvisada_ == app.PathDados) return;
    pastaAvisada_ = app.PathDados;
    SomDeAviso();
    Alerta(TextoDadosSomenteLeitura(app.PathDados, app.Ano));
}

void TFormPrincipal::AvisaPastasDePecasSomenteLeitura() {
    std::vector<std::string> pastas = PastasDePecasSomenteLeitura(AppState().PathDados);
    // Compares the whole list; an empty list is also recorded, so folders that become read-only
    // again are warned about anew.
    if (pastas == pastasDePecasAvisadas_) return;
    pastasDePecasAvisadas_ = pastas;
    if (pastas.empty()) return;
    SomDeAviso();
    Alerta(TextoPastasDePecasSomenteLeitura(pastas));
}

void TFormPrincipal::FormActivate() {
    // ProcessMessages and message boxes below can activate the window again; the flag turns those
    // nested calls into no-ops.
    if (ativando_) return;
    ativando_ = true;
    // The destructor clears the flag on every exit, exceptions included.
    struct TFim {
        bool& flag;
        ~TFim() { flag = false; }
    } fim{ativando_};

    // Maximises the window at each activation that finds it otherwise.
    if (!(windowState() & Qt::WindowMaximized)) setWindowState(windowState() | Qt::WindowMaximized);
    platform::ui::ProcessMessages();

    // A failed activation leaves the menus as with no company.
    auto semDados = [this] {
        AppState().ExistemEmpresas = false;
        AppState().EmpresaTemTrabalhos = false;
        setWindowTitle(Q(TituloDaJanela(AppState().Ano)));
        TFatosDosMenus nenhum;
        nenhum.GradeDeFichasAberta = AppState().GradeDeFichasAberta;
        nenhum.SomenteLeitura = AppState().DadosSomenteLeitura;
        AplicaEstadoDosMenus(nenhum);
    };
    try {
        std::string falha;
        if (AtivaDados(falha)) {
            // The status line is cleared only when it held a failure.
            if (!ultimaFalha_.empty()) StatusLine->clear();
            ultimaFalha_.clear();
        } else {
            semDados();
            MostraFalhaDeAtivacao(falha, [&] {
                SomDeErro();
                platform::ui::ShowMessage(falha);
            });
        }
    } catch (const std::exception& error) {
        semDados();
        MostraFalhaDeAtivacao(error.what(), [&] { platform::ui::ShowException(error); });
    }

    // Runs whether the activation succeeded or failed.
    ChecaAtualizacaoAutomatica();
    platform::ui::ProcessMessages();
}

void TFormPrincipal::ChecaAtualizacaoAutomatica() {
    TAppState& app = AppState();
    // Re-read at every activation; only the text "1" turns the check on.
    app.PermiteProcura = LeIni(kSecaoIni, "PermiteProcura") == "1";
    Item("menuFerramentasPermitirProcura")->setChecked(app.PermiteProcura);
    if (app.PermiteProcura && ConectadoInternet()) {
        // The update check itself has nothing to fetch in this system.
        StatusLine->setText(kConectandoParaAtualizar);
        platform::ui::ProcessMessages();
        StatusLine->clear();
    }
}

void TFormPrincipal::CriaPastasDeMidia() {
    for (const char* pasta : kPastasDeMidia) CriaPasta(AppState().PathDados + pasta + "/");
}

void TFormPrincipal::AplicaVisual(int n) {
    // Skin numbers outside platform::ui::kStoredSkins are passed on as -1.
    platform::ui::ApplySkin(n >= 0 && n < platform::ui::kStoredSkins ? n : -1);
    for (int tag = 0; tag < kQuantidadeDeVisuais; ++tag) {
        QAction* item = menuFerramentasVisual->actions().at(tag);
        item->setChecked(false);
        // Every item first gets its colour sample and loses its check; the chosen one then shows
        // the check instead of the sample, and the submenu shows that sample.
        item->setIcon(AmostraDoVisual(tag));
    }
    if (n >= 0 && n < kQuantidadeDeVisuais) {
        QAction* item = menuFerramentasVisual->actions().at(n);
        item->setChecked(true);
        item->setIcon(QIcon());
        menuFerramentasVisual->setIcon(AmostraDoVisual(n));
    }
    // Stored as given, even when no menu item matches it.
    GravaIni(kSecaoIni, "Visual", std::to_string(n));
}

void TFormPrincipal::FormClose() {
    if (dados_ != nullptr && conectado_) dados_->Desconecta();
    conectado_ = false;
}

void TFormPrincipal::closeEvent(QCloseEvent* event) {
    try {
        // Any exception from disconnecting is handled, and the close is accepted either way.
        FormClose();
    } catch (...) {
        platform::HandleCurrentException();
    }
    event->accept();
}

bool TFormPrincipal::FormQueryEndSession() {
    SomDeAviso();
    MessageRequest request;
    request.Caption = platform::ui::ApplicationTitle();
    request.Text = "O sistema está tentando encerrar a sessão antes de você fechar o Velantrisk " +
                   AppState().Ano + "." + "\n" + "Encerra a sessão?";
    request.Icon = MsgIcon::Warning;
    request.Buttons = {{MsgButton::Yes, {}}, {MsgButton::Cancel, {}}};
    // Escape counts as Cancel, which keeps the session running.
    request.Escape = MsgButton::Cancel;
    if (Dialogs().Message(request) != MsgButton::Yes) return false;
    // Closes the datasets but leaves the connection, so conectado_ stays set.
    if (dados_ != nullptr && conectado_) dados_->FechaDataSets();
    return true;
}

bool TFormPrincipal::event(QEvent* event) {
    // The hints of the menus and controls go to the status line.
    if (event->type() == QEvent::StatusTip) {
        // Returning true stops QMainWindow from handling the tip again after it has been written
        // to the status line.
        StatusLine->setText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

bool TFormPrincipal::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mdiArea_->viewport() && event->type() == QEvent::Resize) CentraPanelTile();
    return QMainWindow::eventFilter(watched, event);
}

void TFormPrincipal::CentraPanelTile() {
    const QSize area = mdiArea_->viewport()->size();
    // Centred in the viewport and clamped at zero: a 400 by 300 tile in an 800 by 600 viewport
    // goes to (200, 150), and in a smaller viewport it sticks to the top left.
    PanelTile->move(std::max(0, (area.width() - PanelTile->width()) / 2),
                    std::max(0, (area.height() - PanelTile->height()) / 2));
}

// --- Commands ---------------------------------------------------------------------------------

void TFormPrincipal::menuArquivosNovaEmpresaClick() {
    // The active company is recorded before the register runs, so a change of company can be
    // detected afterwards.
    const int32_t antes = AppState().CodEmpresaAtiva;
    janelas_->NovaEmpresa();
    FechaJanelasDaEmpresaAnterior(antes);
    HabilitaMenus();
}

void TFormPrincipal::menuArquivosCadastroEmpresasClick() {
    const int32_t antes = AppState().CodEmpresaAtiva;
    janelas_->CadastroDeEmpresas();
    FechaJanelasDaEmpresaAnterior(antes);
    HabilitaMenus();
}

void TFormPrincipal::FechaJanelasDaEmpresaAnterior(int32_t anterior) {
    // The register saved or deleted a company and made another one active: the sheet grid and
    // the sheet editor show the former company's entries and close, as for the company choice.
    if (AppState().CodEmpresaAtiva == anterior) return;
    FechaFilhasMDI();
    // EmpresaTemTrabalhos is refreshed only with a live connection; otherwise it keeps its value.
    if (dados_ != nullptr && conectado_)
        AppState().EmpresaTemTrabalhos = dados_->TemTrabalhos(AppState().CodEmpresaAtiva);
}

void TFormPrincipal::menuArquivosSelecionaAtivaClick() {
    // The children are closed before the choice, whatever is chosen.
    FechaFilhasMDI();
    janelas_->EscolheEmpresaAtiva();
    SomDeAviso();
    // Without data or connection this is false, which disables the sheet grid in the menus.
    AppState().EmpresaTemTrabalhos =
        dados_ != nullptr && conectado_ && dados_->TemTrabalhos(AppState().CodEmpresaAtiva);
    AtualizaMenus();
}

TFormPrincipal::TFimDaNovaFicha TFormPrincipal::NovaFichaSemDesenho() {
    TAppState& app = AppState();
    // dados_ must be set here; menuArquivosNovaFichaClick checks it and the connection before
    // calling.
    if (!dados_->TemAgencias(app.CodEmpresaAtiva)) {
        SomDeAviso();
        platform::ui::ShowMessage(kAvisoSemAgencias);
        return TFimDaNovaFicha::SemAgencias;
    }
    app.EmpresaTemTrabalhos = dados_->TemTrabalhos(app.CodEmpresaAtiva);
    if (!app.EmpresaTemTrabalhos) {
        SomDeAviso();
        // Any answer other than 1 cancels before anything on the screen changes.
        if (janelas_->AvisoDePrimeiraFicha() != 1) return TFimDaNovaFicha::Cancelada;
    }
    PanelTile->hide();
    Item("menuArquivosTabelaFichas")->setEnabled(false);
    Item("ToolBtnBrowseFicha")->setEnabled(false);
    Item("menuImprimirTodasFichas")->setEnabled(true);
    Item("menuImprimirFichaAtual")->setEnabled(false);
    Item("menuImprimirEtiquetaAtual")->setEnabled(false);
    // Aberta when the editor came up; Fechada means that the menus set above must be restored by
    // the caller.
    return janelas_->NovaFicha() ? TFimDaNovaFicha::Aberta : TFimDaNovaFicha::Fechada;
}

void TFormPrincipal::menuArquivosNovaFichaClick() {
    if (dados_ == nullptr || !conectado_) return;
    // The steps up to the editor run without painting; the window paints again before the
    // pending messages are processed.
    TFimDaNovaFicha fim = TFimDaNovaFicha::SemAgencias;
    {
        TTravaDesenho trava(this);
        fim = NovaFichaSemDesenho();
    }
    // Runs after the lock's scope has ended, so the pending messages repaint the window.
    if (fim == TFimDaNovaFicha::Cancelada) platform::ui::ProcessMessages();
    // SemAgencias and Aberta need nothing more here.
    if (fim == TFimDaNovaFicha::Fechada) {
        // No editor came up: the window stays as it was.
        PanelTile->show();
        AtualizaMenus();
    }
}

void TFormPrincipal::menuArquivosTabelaFichasClick() {
    TAppState& app = AppState();
    // Needs a company with at least one entry.
    if (!app.ExistemEmpresas || !app.EmpresaTemTrabalhos) return;
    TTravaDesenho trava(this);
    // When the grid does not open, the menus and the tile stay as they were.
    if (!janelas_->GradeDeFichas()) return;
    PanelTile->hide();
    app.GradeDeFichasAberta = true;
    Item("menuArquivosTabelaFichas")->setEnabled(false);
    Item("ToolBtnBrowseFicha")->setEnabled(false);
    Item("menuArquivosNovaFicha")->setEnabled(true);
    Item("menuImprimirTodasFichas")->setEnabled(true);
    Item("menuImprimirFichaAtual")->setEnabled(false);
    Item("menuImprimirEtiquetaAtual")->setEnabled(false);
}

void TFormPrincipal::menuArquivosEnviarArquivosClick() {
    AbreSite(EnderecoDeEnvio(AppState().URLdoSite, AppState().Ano));
}

void TFormPrincipal::menuArquivosSairClick() {
    // Refuses to quit while the sheet editor is open.
    if (FormAberto("FormFichaTecnica")) {
        SomDeAviso();
        platform::ui::ShowMessage(kFecheAsFichas);
        return;
    }
    // The grid is left first, then the window closes.
    if (FormAberto("FormGridFichas")) janelas_->RetornaDaGradeDeFichas();
    close();
}

void TFormPrincipal::AbrePastaDeMidia(const char* pasta) {
    AbreDocumento(AppState().PathDados + pasta + "/");
}

void TFormPrincipal::menuFerramentasDefineDiretorioClick() {
    janelas_->Configuracoes();
    // Reloads the active company only when connected, since the dialog may have changed the data
    // folder.
    if (conectado_) CarregaEmpresaAtiva();
}

void TFormPrincipal::menuFerramentasChecarInscricoesClick() {
    // Open child windows close before the two cleaning steps and the check run, in that order.
    FechaFilhasMDI();
    menuFerramentasLimpaDeletadasClick();
    menuFerramentasLimparArquivosDesnecessariosClick();
    // Only the result 1 brings the success message; the page notice and the company page follow in
    // every case.
    if (janelas_->ChecaInscricoes() == 1) platform::ui::ShowMessage(kVerificacaoOk);
    SomDeAviso();
    platform::ui::ShowMessage(kAvisoDaPagina);
    janelas_->PaginaDaEmpresa();
}

void TFormPrincipal::menuFerramentasLimpaDeletadasClick() {
    if (dados_ == nullptr || !conectado_) return;
    StatusLine->setText(kLimpandoInscricoes);
    platform::ui::ProcessMessages();
    ProgressBar1->show();
    ProgressBar1->setValue(0);
    // The destructor runs on exceptions too, so the sound plays and the progress bar and status
    // line are reset whatever happens.
    struct TFim {
        TFormPrincipal* form;
        ~TFim() {
            SomDeAviso();
            form->ProgressBar1->hide();
            form->StatusLine->clear();
            platform::ui::ProcessMessages();
        }
    } fim{this};
    for (const TLimpezaDeFormato& formato : kLimpezaDeMateriais) {
        dados_->ExecutaSQL(ComandoDeLimpeza(formato));
        // After each format's cleaning command the bar moves to that format's Progresso value.
        ProgressBar1->setValue(formato.Progresso);
    }
}

void TFormPrincipal::menuFerramentasLimparArquivosDesnecessariosClick() {
    if (!janelas_->ArquivosDesnecessarios()) platform::ui::ShowMessage(kArquivosDesnecessariosOk);
}

void TFormPrincipal::menuFerramentasRegeneraIndexClick() {
    SomDeAviso();
    MessageRequest request;
    request.Caption = platform::ui::ApplicationTitle();
    request.Text = kAvisoDeReparo;
    request.Icon = MsgIcon::Warning;
    request.Buttons = {{MsgButton::Yes, {}}, {MsgButton::No, {}}};
    request.Escape = MsgButton::No;
    // The confirmation comes before the connection check, so without data the user confirms and is
    // then told the command is unavailable.
    if (Dialogs().Message(request) != MsgButton::Yes) return;
    if (dados_ == nullptr || !conectado_) {
        AvisaJanelaIndisponivel("Reorganizar a Base de Dados");
        return;
    }
    dados_->ReparaTabelas();
}

void TFormPrincipal::menuFerramentasPesquisarSiteClick() {
    const std::string& site = AppState().URLdoSite;
    if (!SiteValido(site)) {
        Alerta(TextoSiteInvalido(site, AppState().ArquivoIni));
        return;
    }
    std::optional<std::string> termos = Dialogs().InputBox("Pesquisar no site", "Procurar por", "");
    // Cancelling the input box still opens the search, with empty terms.
    platform::ui::ShellOpen(EnderecoDePesquisa(termos.value_or(""), site));
}

void TFormPrincipal::menuFerramentasProcuraAtualizacaoClick() {
    // When connected, the update check has nothing to fetch in this system.
    if (!ConectadoInternet())
        platform::ui::ShowMessage(
            "O sistema não está identificando\numa conexão com a Internet.\nTente diretamente em " +
            AppState().URLdoSite + ".");
}

void TFormPrincipal::menuFerramentasPermitirProcuraClick() {
    // The check has already toggled when triggered fires, so this is the new state.
    const bool permite = Item("menuFerramentasPermitirProcura")->isChecked();
    AppState().PermiteProcura = permite;
    GravaIni(kSecaoIni, "PermiteProcura", permite ? "1" : "0");
}

void TFormPrincipal::AbreDocumentoDoSite(const TDocumentoDoSite& documento) {
    AbreSite(EnderecoDoDocumento(AppState().URLdoSite, AppState().Ano, documento));
}

void TFormPrincipal::AbreSite(const std::string& address) {
    const std::string& site = AppState().URLdoSite;
    // The configured site is checked even though the address passed in was built from it.
    if (!SiteValido(site)) {
        Alerta(TextoSiteInvalido(site, AppState().ArquivoIni));
        return;
    }
    AbreDocumento(address);
}

}  // namespace desk
