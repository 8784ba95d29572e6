// The steps the desk's windows share (see ServicosDoDesk.h).
#include "desk/ServicosDoDesk.h"

#include <QString>

#include "desk/AppState.h"
#include "desk/CompanyData.h"
#include "desk/FormPrincipal.h"
#include "desk/MainWindowRules.h"
#include "desk/Text.h"
#include "desk/Utilities.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace desk {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

TFormPrincipal* FormPrincipal() {
    // Null when there is no main form or when it is of another type; callers test the result
    // before using it.
    return dynamic_cast<TFormPrincipal*>(platform::ui::MainForm());
}

void AvisaArquivoNaoEncontrado(const std::string& arquivo) {
    SomDeErro();
    // The site's address comes from AppState at call time.
    platform::ui::ShowMessage("O arquivo " + QuotedStr(arquivo) + " não foi encontrado!" + "\n" +
                              "Verifique em \"Iniciar/Programas/Tesquimo/Prêmio Marvolento\"." +
                              "\n" + "Ou no site do Prêmio Marvolento (" + AppState().URLdoSite +
                              ").");
}

void DefineEmpresaAtiva(TDadosDasEmpresas& dados, int32_t codEmpresa,
                        const std::string& codRegional, const std::string& nome) {
    // The Parm row is written first. If GravaParm raises, the caption and CodEmpresaAtiva keep
    // their old values. The caption is changed only when the main window exists, but
    // CodEmpresaAtiva is set in either case.
    dados.GravaParm(codEmpresa, codRegional);
    if (TFormPrincipal* principal = FormPrincipal())
        principal->setWindowTitle(Q(TituloDaJanela(AppState().Ano, nome)));
    AppState().CodEmpresaAtiva = codEmpresa;
}

std::string TextoJanelaIndisponivel(const std::string& janela) {
    // The window's name is set in double quotes.
    return "\"" + janela + "\" ainda não está disponível nesta versão do programa.";
}

void AvisaJanelaIndisponivel(const std::string& janela) {
    Alerta(TextoJanelaIndisponivel(janela));
}

}  // namespace desk
