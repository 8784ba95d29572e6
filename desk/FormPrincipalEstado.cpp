// The main window's state that the other windows refresh (see FormPrincipal.h): its menu items
// by name, the active company read into the caption, and the menus and tool buttons set by the
// data present. The sheet editor, the company register and the sheet grid call these; they
// call nothing of the main window's other files.
#include <QAction>
#include <QMenu>

#include "desk/AppState.h"
#include "desk/FormPrincipal.h"
#include "desk/MainWindowData.h"

namespace desk {

namespace {

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QAction* TFormPrincipal::Item(std::string_view name) const {
    auto it = itens_.find(std::string(name));
    return it == itens_.end() ? nullptr : it->second;
}

void TFormPrincipal::CarregaEmpresaAtiva() {
    if (dados_ == nullptr) return;
    TAppState& app = AppState();
    TParmAtivo parm = dados_->LeParm();
    app.CodEmpresaAtiva = parm.Empresa;
    app.CodRegionalAtiva = parm.CodRegional;
    if (std::optional<TEmpresaLida> empresa = dados_->LeEmpresa(app.CodEmpresaAtiva)) {
        app.NomeEmpresaAtiva = empresa->Empresa;
        app.CodAreaEmpresaAtiva = empresa->CodArea;
        setWindowTitle(Q(TituloDaJanela(app.Ano, app.NomeEmpresaAtiva)));
    }
}

void TFormPrincipal::AtualizaMenus() {
    Item("menuArquivosNovaFicha")->setEnabled(true);
    menuEditar->menuAction()->setVisible(false);
    for (QAction* item : {menuEditarRecortar, menuEditarCopiar, menuEditarColar})
        disconnect(item, &QAction::triggered, nullptr, nullptr);
    Item("menuFerramentasPermitirProcura")->setChecked(AppState().PermiteProcura);
    HabilitaMenus();
}

void TFormPrincipal::HabilitaMenus() {
    TAppState& app = AppState();
    TFatosDosMenus fatos;
    if (dados_ != nullptr && conectado_) {
        const int empresas = dados_->ContaEmpresas();
        fatos.ExistemEmpresas = empresas > 0;
        fatos.VariasEmpresas = empresas > 1;
    }
    app.ExistemEmpresas = fatos.ExistemEmpresas;
    if (!app.ExistemEmpresas) setWindowTitle(Q(TituloDaJanela(app.Ano)));
    app.EmpresaTemTrabalhos =
        dados_ != nullptr && conectado_ && dados_->TemTrabalhos(app.CodEmpresaAtiva);
    fatos.EmpresaTemTrabalhos = app.EmpresaTemTrabalhos;
    fatos.GradeDeFichasAberta = app.GradeDeFichasAberta;
    fatos.SomenteLeitura = app.DadosSomenteLeitura;
    AplicaEstadoDosMenus(fatos);
}

void TFormPrincipal::AplicaEstadoDosMenus(const TFatosDosMenus& fatos) {
    for (const auto& [nome, estado] : EstadoDosMenus(fatos)) {
        if (QAction* item = Item(nome)) {
            item->setEnabled(estado.Enabled);
            item->setVisible(estado.Visible);
        }
    }
    // The line before the sheet buttons goes with them.
    divisorDasFichas_->setVisible(Item("ToolBtnNovaFicha")->isVisible());
}

}  // namespace desk
