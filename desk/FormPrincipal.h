// The main window of the desk, named "FormPrincipal": the frame of the program's windows, with
// the main menu, the tool bar, the picture panel in the middle, the status line and the progress
// bar of long runs.
//
// Creation fixes the program folder and the settings file name, fills the settings that the
// settings file lacks, reads those the window keeps in the application state and connects the
// data folder. Showing it applies the skin. Every activation (also the return from each modal
// window) reads the regionals, makes sure the working tables exist, reloads the active company,
// sets every menu and tool button by the data present (EstadoDosMenus) and creates the piece
// folders. The commands open their windows only through the openers (Janelas.h) and read and
// change data only through TDadosDaJanelaPrincipal.
//
// Guarantees:
// - An activation that fails (a step raises, or the working tables are missing) shows its
//   message once; an activation that fails again with the same message shows nothing (the
//   status line keeps it) and leaves the menus as with no company, so that closing the box does
//   not activate the window into the same box again. A successful activation forgets it.
// - An activation never runs inside another one.
// - Site pages open only when the site setting is an http or https address; otherwise a warning
//   says the setting is wrong.
// - Without data (no data module yet) the window starts, activates and offers what needs none:
//   the menus stay as with no company.
// The caller guarantees: the application state's Ano is set; the data (when given) lives longer
// than the window; GUI thread only.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "desk/MainWindowRules.h"
#include "desk/ServicosDoDesk.h"

class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QProgressBar;
class QSessionManager;
class QToolBar;

namespace desk {

class TDadosDaJanelaPrincipal;
struct TJanelas;

class TFormPrincipal : public QMainWindow {
  public:
    // Without openers the program's own (Janelas()) are used.
    explicit TFormPrincipal(TDadosDaJanelaPrincipal* dados = nullptr, TJanelas* janelas = nullptr,
                            QWidget* parent = nullptr);
    ~TFormPrincipal() override;

    QMdiArea* MdiArea() const { return mdiArea_; }

    // Controls other windows use.
    QLabel* PanelTile = nullptr;
    QLabel* StatusLine = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QMenu* menuArquivos = nullptr;
    QMenu* menuEditar = nullptr;
    QMenu* menuImprimir = nullptr;
    QMenu* menuGravacoes = nullptr;
    QMenu* menuFerramentas = nullptr;
    QMenu* menuFerramentasVisual = nullptr;
    QMenu* menuFinalizar = nullptr;
    QMenu* menuDocumentos = nullptr;
    QMenu* menuDocumentosRegulamentos = nullptr;
    QAction* menuEditarRecortar = nullptr;
    QAction* menuEditarCopiar = nullptr;
    QAction* menuEditarColar = nullptr;
    QAction* menuVersao = nullptr;

    // A menu item (a menu by its menu action), tool button, tool bar label or separator by its
    // name; null when there is none.
    QAction* Item(std::string_view name) const;
    // Every named item, by name.
    const std::map<std::string, QAction*>& Itens() const { return itens_; }

    // The window's events.
    void FormCreate();
    void FormShow();
    void FormActivate();
    void FormClose();
    // The creation could not connect the data folder (the reason has been shown): the program
    // has no tables to work on.
    bool ConexaoFalhou() const { return dados_ != nullptr && !conectado_; }
    // The end of the desktop session: true when it may go on.
    bool FormQueryEndSession();

    // Loads the active company from Parm (code, regional, name, area and caption).
    void CarregaEmpresaAtiva();
    // The fixed menu state, then HabilitaMenus; called by other windows after they change
    // companies or entries.
    void AtualizaMenus();
    // Recomputes whether there are companies and entries and applies the menu rules.
    void HabilitaMenus();
    // Applies a menu state to the items.
    void AplicaEstadoDosMenus(const TFatosDosMenus& fatos);
    // Creates the piece folders under the data folder.
    void CriaPastasDeMidia();
    // Applies skin n (0 to 2; 3 switches skinning off), marks its item and writes "Visual".
    void AplicaVisual(int n);

    // Commands.
    void menuArquivosNovaEmpresaClick();
    void menuArquivosCadastroEmpresasClick();
    void menuArquivosSelecionaAtivaClick();
    void menuArquivosNovaFichaClick();
    void menuArquivosTabelaFichasClick();
    void menuArquivosEnviarArquivosClick();
    void menuArquivosSairClick();
    void AbrePastaDeMidia(const char* pasta);
    void menuFerramentasDefineDiretorioClick();
    void menuFerramentasChecarInscricoesClick();
    void menuFerramentasLimpaDeletadasClick();
    void menuFerramentasLimparArquivosDesnecessariosClick();
    void menuFerramentasRegeneraIndexClick();
    void menuFerramentasPesquisarSiteClick();
    void menuFerramentasProcuraAtualizacaoClick();
    void menuFerramentasPermitirProcuraClick();
    void AbreDocumentoDoSite(const TDocumentoDoSite& documento);

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Closes the child windows when the active company is no longer `anterior`.
    void FechaJanelasDaEmpresaAnterior(int32_t anterior);
    void CriaMenus();
    void CriaBarraDeFerramentas();
    QAction* NovoItem(QMenu* menu, const char* name, const QString& caption,
                      std::function<void()> handler);
    QAction* NovoBotao(const char* name, const QString& caption, const QIcon& icon,
                       std::function<void()> handler);
    // A tool bar button that keeps its room in the bar while it is hidden, so that the buttons
    // after it stay where the user knows them.
    QAction* NovoBotaoNoLugar(const char* name, const QString& caption, const QIcon& icon,
                              std::function<void()> handler);
    void Registra(const char* name, QAction* action);
    void Conecta(QAction* action, std::function<void()> handler);
    void CentraPanelTile();
    // Opens a site address after checking the site setting.
    void AbreSite(const std::string& address);
    // Runs the activation's steps that read the data; throws what they raise, returns false when
    // the working tables are missing (with the message in falha).
    bool AtivaDados(std::string& falha);
    // Reads whether the data folder can be written into the application state; a folder that
    // cannot is told to the user once (again only after another folder or a writable one).
    void AvisaSomenteLeitura();
    // The piece folders that cannot be written, told once for each set of them.
    void AvisaPastasDePecasSomenteLeitura();
    // Shows an activation failure unless it is the one shown last.
    void MostraFalhaDeAtivacao(const std::string& texto, const std::function<void()>& mostra);
    void ChecaAtualizacaoAutomatica();
    // The new-sheet command's steps that run while the window does not paint.
    enum class TFimDaNovaFicha { SemAgencias, Cancelada, Aberta, Fechada };
    TFimDaNovaFicha NovaFichaSemDesenho();

    TDadosDaJanelaPrincipal* dados_;
    TJanelas* janelas_;
    QMdiArea* mdiArea_ = nullptr;
    std::map<std::string, QAction*> itens_;
    QAction* divisorDasFichas_ = nullptr;
    bool shown_ = false;
    bool ativando_ = false;
    bool conectado_ = false;  // the data folder is connected
    std::string ultimaFalha_;  // the activation failure shown last; empty after a success
    std::string pastaAvisada_;  // the read-only data folder already told to the user
    std::vector<std::string> pastasDePecasAvisadas_;  // the read-only piece folders told
};

// The text shown when the default printer cannot be found.
inline constexpr const char* kErroImpressoraPadrao =
    "Erro na tentativa de identificar uma impressora padrão. "
    "Configure uma impressora padrão no sistema.";

// Texts of the commands.
inline constexpr const char* kAvisoSemAgencias =
    "ATENÇÃO!\r\n\r\nAinda não há agências cadastradas para inscrição.\r\nCaso não haja agência "
    "envolvida com o trabalho, \r\ncadastre \"Direto\" ou o mesmo nome da sua empresa.\r\n\r\n"
    "Clique \"OK\" e retorne à página da Empresa.";
inline constexpr const char* kFecheAsFichas = "Feche primeiro as Fichas Técnicas!";
inline constexpr const char* kVerificacaoOk =
    "VERIFICAÇÃO DE ARQUIVOS FALTANDO: OK!\r\n\r\nNão foram encontrados arquivos faltando nem com "
    "erros.";
inline constexpr const char* kAvisoDaPagina =
    "ATENÇÃO! LEIA!!\r\n\r\nO Velantrisk2022 vai gerar uma página de internet\r\npara você poder "
    "verificar se todas as suas inscrições\r\nestão aparecendo corretamente.\r\n\r\nAo abrir, "
    "verifique as fichas técnicas, as imagens\r\ne todos os links!";
inline constexpr const char* kLimpandoInscricoes = "Limpando inscrições deletadas. Aguarde...";
inline constexpr const char* kArquivosDesnecessariosOk =
    "VERIFICAÇÃO DE ARQUIVOS DESNECESSÁRIOS: OK!\r\n\r\nNão foram encontrados arquivos que "
    "precisem ser deletados.";
inline constexpr const char* kAvisoDeReparo =
    "Esta função deve ser utilizada apenas tiver sido detectado problema com os índices dos "
    "arquivos, impedindo a visualização dos dados! Prossegue?";
inline constexpr const char* kConectandoParaAtualizar =
    "Conectando com a Internet para checar atualização. Aguarde...";

}  // namespace desk
