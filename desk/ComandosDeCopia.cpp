// The main window's copy and data-folder commands (see ComandosDeCopia.h).
#include "desk/ComandosDeCopia.h"

#include <QLabel>
#include <QMdiArea>
#include <QPointer>
#include <QProgressBar>

#include "desk/AppState.h"
#include "desk/ArquivoDeEnvio.h"
#include "desk/CopiaDeSeguranca.h"
#include "desk/FormDefinicoes.h"
#include "desk/FormPrincipal.h"
#include "desk/Janelas.h"
#include "desk/MainWindowData.h"
#include "desk/PainelDeBackup.h"

namespace desk {

namespace {

// The window and its data as the commands see them.
class TDadosDaJanela : public QObject,
                       public TDadosDaCopia,
                       public TDadosDoEnvio,
                       public TDadosDasDefinicoes {
  public:
    // Taking the window as its QObject parent ties this object's life to the window; dados_ may be
    // null, and every data step below then does nothing.
    TDadosDaJanela(TFormPrincipal& janela, TDadosDaJanelaPrincipal* dados)
        : QObject(&janela), janela_(janela), dados_(dados) {}

    void FechaDataSets() override {
        if (dados_ != nullptr) dados_->FechaDataSets();
    }
    void Desconecta() override {
        if (dados_ != nullptr) dados_->Desconecta();
    }
    // Without a folder argument it reconnects to the data folder held in AppState().PathDados,
    // together with AppState().PathExe.
    void Conecta() override { Conecta(AppState().PathDados); }
    void Conecta(const std::string& pasta) override {
        if (dados_ != nullptr) dados_->Conecta(pasta, AppState().PathExe);
    }
    // Conecta opened the session and the database afresh already.
    void DesativaSessao() override {}
    // The window is refreshed only when data exist: first the active company is reloaded, then the
    // menus, so the menus see that company.
    void AtualizaJanela() override {
        if (dados_ == nullptr) return;
        janela_.CarregaEmpresaAtiva();
        janela_.AtualizaMenus();
    }
    void MostraStatus(const std::string& texto) override {
        janela_.StatusLine->setText(QString::fromStdString(texto));
    }
    // A total of 0 or less hides the bar and leaves its range alone; for example (3, 10) shows it
    // with range 0 to 10 at value 3.
    void MostraProgresso(int feitos, int total) override {
        janela_.ProgressBar1->setVisible(total > 0);
        if (total > 0) {
            janela_.ProgressBar1->setRange(0, total);
            janela_.ProgressBar1->setValue(feitos);
        }
    }
    // Gives nullopt both when there is no data module and when LeEmpresa finds no company for the
    // code.
    std::optional<std::string> NomeDaEmpresa(int32_t codEmpresa) override {
        if (dados_ == nullptr) return std::nullopt;
        if (std::optional<TEmpresaLida> empresa = dados_->LeEmpresa(codEmpresa))
            return empresa->Empresa;
        return std::nullopt;
    }

  private:
    TFormPrincipal& janela_;
    TDadosDaJanelaPrincipal* dados_;
};

}  // namespace

void InstalaComandosDeCopia(TFormPrincipal& janela, TDadosDaJanelaPrincipal* dados,
                            TJanelas& janelas) {
    // The window owns both objects through Qt parenting: the commands directly, the backup panel
    // through the MDI area's viewport, where it sits at 16, 16.
    auto* comandos = new TDadosDaJanela(janela, dados);
    auto* painel = new TPainelDeBackup(*comandos, janela.MdiArea()->viewport());
    painel->move(16, 16);
    // The openers hold QPointers, so once the panel or the window is gone a call becomes a no-op
    // instead of touching a dead widget.
    QPointer<TPainelDeBackup> guarda(painel);
    QPointer<TFormPrincipal> dono(&janela);
    janelas.GravaBackup = [guarda] {
        if (!guarda) return;
        guarda->AbreParaBackup();
        guarda->adjustSize();
        guarda->raise();
    };
    janelas.RecuperaBackup = [guarda] {
        if (!guarda) return;
        guarda->AbreParaRecuperacao();
        guarda->adjustSize();
        guarda->raise();
    };
    // The commands object is captured as a raw pointer; only the window pointer is checked before
    // the call.
    janelas.ZipaArquivos = [dono, comandos](bool comPecas) {
        if (dono) ZiparParaEnvio(dono, comPecas, *comandos);
    };
    janelas.Configuracoes = [dono, comandos] {
        if (dono) AbreDefinicoes(*comandos, dono);
    };
    // The openers die with the window: the stand-ins come back.
    QObject::connect(comandos, &QObject::destroyed, [&janelas] {
        TJanelas padrao;
        janelas.GravaBackup = padrao.GravaBackup;
        janelas.RecuperaBackup = padrao.RecuperaBackup;
        janelas.ZipaArquivos = padrao.ZipaArquivos;
        janelas.Configuracoes = padrao.Configuracoes;
    });
}

}  // namespace desk
