// The openers of this layer (see JanelasDasSaidas.h).
#include "outputs/JanelasDasSaidas.h"

#include <QLabel>
#include <QMdiArea>

#include "desk/DataModule.h"
#include "desk/FormPrincipal.h"
#include "desk/WorkingTables.h"
#include "outputs/ChecagemDasInscricoes.h"
#include "outputs/FormDeletarArquivos.h"
#include "outputs/RelatoriosDoMenu.h"

namespace outputs {

namespace {

// Sends both kinds of statement to the data module that exists at the moment of each call, not at
// construction, so a module created or replaced later is still reached.
class TConsultaDoBD : public TConsultaPagina {
  public:
    std::string ConsultaTexto(const std::string& sql) override { return Modulo().ConsultaTexto(sql); }
    std::vector<std::vector<std::string>> Linhas(const std::vector<std::string>& sql,
                                                 const std::vector<std::string>& colunas) override {
        return Modulo().Linhas(sql, colunas);
    }

  private:
    // Throws EDadosError while desk::BD() is null, so every statement fails with that error
    // instead of using a missing module.
    static desk::TBD& Modulo() {
        if (desk::BD() == nullptr) throw desk::EDadosError("Erro Interno: sem módulo de dados");
        return *desk::BD();
    }
};

}  // namespace

// A single function-local instance, built on the first call and shared by every caller.
TConsultaPagina& ConsultaDoBD() {
    static TConsultaDoBD consulta;
    return consulta;
}

void InstalaJanelasDasSaidas(desk::TJanelas& janelas, TConsultaPagina& consulta) {
    // Each opener captures consulta by reference, so the statements' object must outlive the
    // installed openers.
    janelas.PaginaDaEmpresa = [&consulta] { GeraHTMLEmpresa(consulta); };
    // The check's boolean result becomes 1 or 0 for the opener's int result.
    janelas.ChecaInscricoes = [&consulta] { return ChecaInscricoes(consulta) ? 1 : 0; };
    janelas.ArquivosDesnecessarios = [&consulta] { return ArquivosDesnecessarios(consulta); };
    InstalaComandosDeImpressao(janelas, {.Consulta = [&consulta] { return &consulta; },
                                         .ConsultaDaImpressao =
                                             []() -> desk::TConsultaDaImpressao* {
                                             // Looked up on each call; it gives null while there
                                             // is no data module.
                                             desk::TBD* bd = desk::BD();
                                             return bd != nullptr ? &bd->ConsultaDaImpressao()
                                                                  : nullptr;
                                         },
                                         .InscricaoAtual = desk::InscricaoNaTela,
                                         .InscricaoDoEditor = desk::InscricaoDoEditor});

    // The check's window lives in the main window's child area and hides its picture.
    TLigacoesDaChecagem& ligacoes = LigacoesDaChecagem();
    // Each link looks up the main window when it runs, so it yields null or does nothing while no
    // main window exists.
    ligacoes.AreaDasFilhas = []() -> QMdiArea* {
        desk::TFormPrincipal* principal = desk::FormPrincipal();
        return principal != nullptr ? principal->MdiArea() : nullptr;
    };
    ligacoes.MostraPanelTile = [](bool visivel) {
        if (desk::TFormPrincipal* principal = desk::FormPrincipal())
            principal->PanelTile->setVisible(visivel);
    };
    ligacoes.AtualizaMenus = [] {
        if (desk::TFormPrincipal* principal = desk::FormPrincipal()) principal->AtualizaMenus();
    };
}

}  // namespace outputs
