// What the sheet lists ask of the data: the grid's query over the active company's sheets in a
// chosen order, the company's regional, the piece rows' queries, and the deletion of a sheet,
// behind one narrow interface that the data module implements and tests replace.
//
// A call that fails raises the database error; the window reports it. GUI thread only; the
// datasets handed out stay owned by the implementation.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::data {
class TDataSet;
}

namespace desk {

class TConsultaMateriais;

// The text shown when an entry cannot be deleted because another user holds it.
inline std::string TextoFichaEmUso(int32_t cinsc) {
    return "A inscrição " + std::to_string(cinsc) +
           " está sendo usada por outro usuário e não pode ser excluída agora.\r\n"
           "Nada dela foi excluído. Tente de novo quando ela for liberada.";
}

// An entry that another user holds: nothing of it was deleted. what() is the text shown.
class EFichaEmUso : public std::runtime_error {
  public:
    explicit EFichaEmUso(int32_t cinsc) : std::runtime_error(TextoFichaEmUso(cinsc)) {}
};

// The error is the engine's refusal of a record or table lock that another program holds.
bool RecusaPorTrava(const std::exception& erro);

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
    // Deletes the entry's row of Trabalhos. When another user holds the entry (its record in
    // edit, or the table locked) nothing is deleted and EFichaEmUso is raised.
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
