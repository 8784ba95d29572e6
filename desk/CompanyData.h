// What the company register, the agency dialog and the active-company choice ask of the data:
// the tables they show through data-aware controls, and the few statements and look-ups they
// run, behind one narrow interface that the data module implements and tests replace.
//
// The statements named beside the calls are the ones the program has always run, so that an
// implementation gives the same answers. A call that fails raises the database error
// (platform::EDatabaseError or the engine's error); the window reports it.
//
// The caller guarantees: GUI thread only; the datasets handed out stay owned by the
// implementation and live as long as it does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desk/MainWindowData.h"

namespace platform::data {
class TDataSet;
}

namespace desk {

// A regional as the register's regional box lists it.
struct TRegionalDaLista {
    std::string CodRegional;
    std::string Regional;
};

// An agency of a company as the register's list shows it.
struct TAgenciaDaEmpresa {
    std::string Agencia;
    std::string Estado;
};

class TDadosDasEmpresas {
  public:
    virtual ~TDadosDasEmpresas() = default;

    // The register's own table on "Empresas.dat", with the register's field list (Email, Email1,
    // Email2 of 40 characters, NomResp1 and NomResp2 of 25; required Codarea, Empresa, CEP,
    // Cidade, Estado, DirResp, DirCargo, Endereco). Opened by AbreEmpresas on the primary
    // index; closed by FechaEmpresas.
    virtual platform::data::TDataSet& Empresas() = 0;
    virtual void AbreEmpresas() = 0;
    virtual void FechaEmpresas() = 0;
    // Switches the open table to the index "PorNome" (Empresa;Estado;CodArea), keeping the
    // current record.
    virtual void OrdenaEmpresasPorNome() = 0;
    // Moves the table to the company with the code (FindKey on the primary index; by a walk on
    // another order); false when there is none, the position unchanged.
    virtual bool VaiParaEmpresa(int32_t codEmpresa) = 0;

    // The activity areas (Codarea, Extenso) for the area box; opened by the call.
    virtual platform::data::TDataSet& AbreCodareas() = 0;
    // The register's close closes the data module's Codareas and Agencias tables.
    virtual void FechaCodareasEAgencias() = 0;

    // "SELECT CodRegional,Regional FROM Regional", in its order.
    virtual std::vector<TRegionalDaLista> Regionais() = 0;
    // QueryEmpresas: another company than the one with code excetoCodEmpresa (0: none) has this
    // name, state and area.
    virtual bool EmpresaCadastrada(const std::string& empresa, const std::string& estado,
                                   const std::string& codArea, int32_t excetoCodEmpresa) = 0;
    // The next code of a counter of Faixas ("AGENCIAS", "EMPRESAS", "TRABALHOS"), recorded.
    virtual int32_t ProximoCodigo(const std::string& contador) = 0;
    // The active company in Parm: its one row inserted or updated ("UPDATE Parm" / "SET Empresa
    // = " + code + ", CodRegional = " + regional in quotes / "FROM Parm").
    virtual void GravaParm(int32_t empresa, const std::string& codRegional) = 0;
    // "SELECT Empresa, CodRegional FROM Parm" (TabParm of the agency dialog).
    virtual TParmAtivo LeParm() = 0;
    // QueryDeleteTrabalhos twice: "Delete from Trabalhos" and "Delete from agencias" with
    // "WHERE CodEmpresa = :CodEmpresa".
    virtual void ExcluiTrabalhosEAgencias(int32_t codEmpresa) = 0;

    // "SELECT Agencia, Estado FROM Agencias WHERE CodEmpresa = " + code + " ORDER BY Agencia".
    virtual std::vector<TAgenciaDaEmpresa> AgenciasDaEmpresa(int32_t codEmpresa) = 0;
    // An agency with this name and state exists for any company (a locate on "Agencia;Estado"
    // ignoring letter case).
    virtual bool AgenciaExiste(const std::string& agencia, const std::string& estado) = 0;
    // Query1 of the agency dialog: the company has an agency with exactly this name and state.
    virtual bool AgenciaCadastrada(const std::string& agencia, const std::string& estado,
                                   int32_t codEmpresa) = 0;
    // Appends an agency row (CodAgencia, Agencia, Estado, CodEmpresa) to TableAgencias.
    virtual void IncluiAgencia(int32_t codAgencia, const std::string& agencia,
                               const std::string& estado, int32_t codEmpresa) = 0;
    // Locates the company's agency on "Agencia;Estado;CodEmpresa" (exact); when found runs
    // "DELETE FROM Trabalhos " / "Where CodAgencia = " + its code and deletes the row. False
    // when not found.
    virtual bool ExcluiAgencia(const std::string& agencia, const std::string& estado,
                               int32_t codEmpresa) = 0;
    // Locates it the same way; when found sets Agencia to the new name, gives the row a code
    // from ProximoCodigo("AGENCIAS") when its CodAgencia is empty, and posts. False when not
    // found.
    virtual bool RenomeiaAgencia(const std::string& agencia, const std::string& estado,
                                 int32_t codEmpresa, const std::string& novoNome) = 0;

    // The choice dialog's own table (TabEmp) on "Empresas.dat" ordered by "Empresa;Estado",
    // with CodEmpresa, Empresa, Estado, CodRegional; opened by the call, closed by
    // FechaEscolha.
    virtual platform::data::TDataSet& AbreEscolha() = 0;
    virtual void FechaEscolha() = 0;
};

}  // namespace desk
