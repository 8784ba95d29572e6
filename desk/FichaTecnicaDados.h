// What the technical sheet editor asks of the data: its own table over the active company's
// sheets, the agency and category lists of its boxes, the entry counter, and the queries of the
// category rules, the checks and the piece routines, behind one narrow interface that the data
// module implements and tests replace.
//
// A call that fails raises the database error; the window reports it through the application's
// error handler. GUI thread only; the datasets handed out stay owned by the implementation and
// live as long as it does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "desk/CategoryRules.h"
#include "desk/FichaPecas.h"
#include "desk/PieceFiles.h"
#include "desk/SheetValidation.h"

namespace platform::data {
class TDataSet;
}

namespace desk {

class TDadosDasFichas;

class TDadosDaFichaTecnica {
  public:
    virtual ~TDadosDaFichaTecnica() = default;

    // TabTrabalhos: "Trabalhos.dat" on its primary index, filtered "CodEmpresa =" + the company,
    // opened (no effect on its rows when it is open; the filter follows the company). CINSC,
    // CodEmpresa and CodCategoria are required.
    virtual platform::data::TDataSet& AbreTrabalhos(int32_t codEmpresa) = 0;
    virtual void FechaTrabalhos() = 0;
    // Moves the open table to the entry (a key search on the primary index); false when the
    // entry is not among the company's sheets, the position unchanged.
    virtual bool VaiParaFicha(int32_t cinsc) = 0;

    // QueryAgencia, (re)opened: the company's agencies with DescrAgencia = Agencia + " (" +
    // Estado + ")".
    virtual platform::data::TDataSet& AbreAgencias(int32_t codEmpresa) = 0;
    // QueryCategorias, (re)opened: the non-group categories with CategoriaCompleta = characters
    // 4 to 6 of the code + " - " + Categoria, in code order; with an area, only its categories.
    virtual platform::data::TDataSet& AbreCategorias(const std::string& area) = 0;
    virtual void FechaListas() = 0;

    // The next entry number of the counter "TRABALHOS", already recorded.
    virtual int32_t ProximoCodigo(const std::string& contador) = 0;
    // "SELECT * FROM Trabalhos WHERE CodEmpresa =" + the company returns a row.
    virtual bool EmpresaTemTrabalhos(int32_t codEmpresa) = 0;

    // The statements of the checks and histories, of the headers, and of the piece routines
    // (the piece rows are written through Materiais() by the statements of PieceRows.h).
    virtual TConsultaFichas& Fichas() = 0;
    virtual TConsultaTexto& Textos() = 0;
    virtual TConsultaMateriais& Materiais() = 0;
    // The pieces of a medium of the entry (Materiais rows of its format), in Seq order: "SELECT
    // *", "FROM Materiais", "WHERE CodFormato = " + the quoted code, "  AND Cinsc = " + the entry,
    // "ORDER BY Cinsc,Seq".
    virtual std::vector<TPecaGravada> Pecas(int32_t cinsc, TMidia midia) = 0;
    // Some row of Materiais (of any entry) names the file.
    virtual bool NomeEmUso(const std::string& material) = 0;
    // Runs the steps (posts of the editor's table, statements through Materiais()) as one
    // transaction of the database, committed with a flush to the disk when they all succeed; the
    // statements join it (their "COMMIT FLUSH" commits nothing of its own). When a step or the
    // commit fails, everything the steps changed is rolled back and the error raised.
    virtual void EmTransacao(const std::function<void()>& passos) = 0;

    // The data of the sheet chooser of the two credit-copy buttons; null when it has none.
    virtual TDadosDasFichas* Listas() = 0;
};

}  // namespace desk
