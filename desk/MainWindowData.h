// What the main window asks of the data: the few calls of its creation, activation, commands and
// close, behind one narrow interface that the data module implements and tests replace.
//
// Every call runs on the main database ("Velantrisk", the data folder) through the data module's
// components; the statements named beside the calls are the ones the program has always run, so
// that an implementation gives the same answers. A call that fails raises the database error
// (platform::EDatabaseError or the engine's error); the main window reports it.
//
// The caller guarantees: GUI thread only; Conecta before any other call except Desconecta.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desk {

// The one row of Parm: the active company and its regional (code 0 and an empty regional when
// Parm has no row).
struct TParmAtivo {
    int32_t Empresa = 0;
    std::string CodRegional;
};

// The name and activity area of a company.
struct TEmpresaLida {
    std::string Empresa;
    std::string CodArea;
};

class TDadosDaJanelaPrincipal {
  public:
    virtual ~TDadosDaJanelaPrincipal() = default;

    // Disconnects the main database, sets its folder to the data folder and the session's
    // private folder (query results) to the program folder, and connects it.
    virtual void Conecta(const std::string& pastaDeDados, const std::string& pastaDoPrograma) = 0;
    // At the window's close: closes the category and agency tables and every dataset of the
    // database, and disconnects it.
    virtual void Desconecta() = 0;
    // Closes every dataset of the database; the database stays connected.
    virtual void FechaDataSets() = 0;
    // The data folder cannot be written (it, its lock file or a working table is read-only):
    // nothing can be changed, only read.
    virtual bool SomenteLeitura() = 0;

    // The number of rows of "SELECT * FROM Regional".
    virtual int ContaRegionais() = 0;
    // Creates the six working tables in the folder (Agencias, Empresas, Faixas with its three
    // counters, Materiais, Parm, Trabalhos).
    virtual void CriaArquivos(const std::string& pasta) = 0;
    // "SELECT Empresa, CodRegional FROM Parm".
    virtual TParmAtivo LeParm() = 0;
    // "SELECT Empresa, CodArea FROM Empresas WHERE CodEmpresa = " + code: the row when the
    // statement returns exactly one, else nothing.
    virtual std::optional<TEmpresaLida> LeEmpresa(int32_t codEmpresa) = 0;
    // The number of rows of "SELECT * FROM Empresas" (above 0: there are companies; above 1:
    // there are several).
    virtual int ContaEmpresas() = 0;
    // "SELECT Cinsc FROM Trabalhos WHERE CodEmpresa = " + code gives a value other than 0.
    virtual bool TemTrabalhos(int32_t codEmpresa) = 0;
    // "SELECT CodAgencia FROM Agencias WHERE CodEmpresa = " + code gives a value other than 0.
    virtual bool TemAgencias(int32_t codEmpresa) = 0;
    // Runs one statement that changes data (its lines as a scratch query takes them) on the
    // scratch query, prepared and executed, and closes the query also when it fails.
    virtual void ExecutaSQL(const std::vector<std::string>& linhas) = 0;
    // Verifies the tables and repairs the damaged ones, with its own progress and messages.
    virtual void ReparaTabelas() = 0;
};

}  // namespace desk
