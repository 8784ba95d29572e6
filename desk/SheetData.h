// What the sheet lists ask of the data: the grid's query over the active company's sheets in a
// chosen order, the company's regional, the piece rows' queries, and the deletion of a sheet,
// behind one narrow interface that the data module implements and tests replace.
//
// A call that fails raises the database error; the window reports it. GUI thread only; the
// datasets handed out stay owned by the implementation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::data {
class TDataSet;
}

namespace desk {

class TConsultaMateriais;

class TDadosDasFichas {
  public:
    virtual ~TDadosDasFichas() = default;

    // QueryTrabalhos of the grid, (re)opened: "SELECT T.*,  P.Premiacao, C.Categoria, A.Agencia
    // NomeAgencia" / "FROM Trabalhos T" / the joins of Premiacoes, Categorias and Agencias /
    // "WHERE T.CodEmpresa = :CodEmpresa" / "Order by " + ordenacao.
    virtual platform::data::TDataSet& AbreFichas(int32_t codEmpresa,
                                                 const std::string& ordenacao) = 0;
    virtual void FechaFichas() = 0;
    // The CodRegional of the company (TableEmpresas located on CodEmpresa); nothing when there
    // is no such company.
    virtual std::optional<std::string> RegionalDaEmpresa(int32_t codEmpresa) = 0;
    // The queries of the piece-row routines (piece files and address rows of an entry).
    virtual TConsultaMateriais& Materiais() = 0;
    // "DELETE FROM Trabalhos WHERE Cinsc = " + the number, "COMMIT FLUSH".
    virtual void ExcluiFicha(int32_t cinsc) = 0;

    // QueryTrabalhos of the sheet chooser, opened: the sheets of every company with their award,
    // "ORDER BY Titulo, Cinsc".
    virtual platform::data::TDataSet& AbreEscolhaDeFichas() = 0;
    virtual void FechaEscolhaDeFichas() = 0;
    // "SELECT * FROM Trabalhos" / "WHERE Cinsc = " + the number: the columns' values as text, in
    // the order asked (empty texts for a missing row).
    virtual std::vector<std::string> LeColunas(int32_t cinsc,
                                               const std::vector<std::string>& colunas) = 0;
};

}  // namespace desk
