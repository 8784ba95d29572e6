// The openers of this layer (see JanelasDasSaidas.h).
#include "outputs/JanelasDasSaidas.h"

#include <QLabel>
#include <QMdiArea>

#include "desk/FormPrincipal.h"
#include "outputs/ChecagemDasInscricoes.h"
#include "outputs/FormDeletarArquivos.h"

namespace outputs {

void InstalaJanelasDasSaidas(desk::TJanelas& janelas, TConsultaPagina& consulta) {
    janelas.PaginaDaEmpresa = [&consulta] { GeraHTMLEmpresa(consulta); };
    janelas.ChecaInscricoes = [&consulta] { return ChecaInscricoes(consulta) ? 1 : 0; };
    janelas.ArquivosDesnecessarios = [&consulta] { return ArquivosDesnecessarios(consulta); };

    // The check's window lives in the main window's child area and hides its picture.
    TLigacoesDaChecagem& ligacoes = LigacoesDaChecagem();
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
