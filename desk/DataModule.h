// The data module of the desk, named "BD": the main database "Velantrisk" on the data folder,
// the table and query components that every window shares, the routines on them (code
// counters, active company, formatted queries, the repair run), and the narrow data interfaces
// of the windows bound to the real tables. It lives from start to end of the program; creating
// it opens nothing.
//
// Guarantees:
// - The components start the database components' unit when nobody did, and end it when the
//   module goes (after the components).
// - Connecting makes the data folder when it is missing and copies into it each table of the
//   installation ("dados-iniciais" beside the executable, also when the program folder is
//   elsewhere) that the folder lacks, under the folder's lock; a required table that neither
//   has raises EDadosError naming it.
// - The formatted queries use their text as it is when there are no arguments; a value embedded
//   in a statement is quoted with its quotes doubled (QuotedStr) or goes as a parameter.
// - Every routine closes the query it used, also when it fails.
//
// The caller guarantees: GUI thread only.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desk/Consultas.h"

namespace engine::components {
class TKESTRADatabase;
class TKESTRAQuery;
class TKESTRATable;
}  // namespace engine::components

namespace desk {

class TDadosDaJanelaPrincipal;
class TDadosDasEmpresas;
class TDadosDasFichas;
class TDadosDaFichaTecnica;
class TConsultaMateriais;
class TConsultaTexto;
class TConsultaDaImpressao;

// The folder of the installation's tables, beside the program.
inline constexpr const char* kPastaDosDadosIniciais = "dados-iniciais";
// The tables that come with the installation and are only read: a data folder must have them.
inline const std::vector<std::string> kTabelasDaInstalacao = {"Regional.dat", "Categorias.dat",
                                                              "Codareas.dat", "Premiacoes.dat"};
// A table of the installation that the module declares but nothing opens: copied when the
// installation has it, never required.
inline const std::vector<std::string> kTabelasOpcionaisDaInstalacao = {"Areas.dat"};

// The folder of the installation's tables: "dados-iniciais" in the installation folder (beside
// the executable, see platform::ui::InstallationFolder) when there is one, else in the program
// folder.
std::string PastaDosDadosIniciais(const std::string& pastaDoPrograma);
// The text shown when a table of the installation is missing from both folders.
std::string TextoTabelaDaInstalacaoFaltando(const std::string& pastaDeDados,
                                            const std::string& tabela);
// Makes the data folder when missing and copies the installation's tables it lacks from
// pastaDosDadosIniciais (only their .dat, .idx and .blb files), the optional ones when the
// installation has them; the copies hold the folder's lock (TTravaDaPasta), and a table that
// another program copied meanwhile is left as it is. Raises EDadosError when a required table is in neither folder or a
// table cannot be copied. Answers the tables copied.
std::vector<std::string> CopiaDadosIniciais(const std::string& pastaDeDados,
                                            const std::string& pastaDosDadosIniciais);

// Names of the file of each table the repair run verifies, in its order, with the progress after
// each (0: none).
struct TTabelaDoReparo {
    const char* Componente;
    const char* Arquivo;
    int Progresso;
};
inline constexpr TTabelaDoReparo kTabelasDoReparo[] = {
    {"TableAgencias", "Agencias.dat", 10}, {"TableCategorias", "Categorias.dat", 30},
    {"TableCodareas", "Codareas.dat", 40}, {"TableEmpresas", "Empresas.dat", 50},
    {"TableFaixa", "Faixas.dat", 60},      {"TableMateriais", "Materiais.dat", 0},
    {"TabParm", "PARM.dat", 70},           {"TableRegional", "Regional.dat", 80},
    {"TableTrabalhos", "Trabalhos.dat", 100}};
// The message of a table the repair could not mend.
std::string TextoReparoFalhou(const std::string& arquivo);

// What the repair run shows: its progress (total 0 hides it), the busy cursor around it.
struct TProgressoDoReparo {
    std::function<void(int porcento)> Mostra;
    std::function<void()> Esconde;
};

// The repair run's progress on the main window's progress bar (nothing without a main window).
TProgressoDoReparo ProgressoNaJanelaPrincipal();

class TBD : public QObject {
  public:
    explicit TBD(QObject* parent = nullptr);
    ~TBD() override;

    // ---- Components ----
    engine::components::TKESTRADatabase& DatabasePrincipal();
    engine::components::TKESTRAQuery& QueryTemp();
    // The table component of that name (TableEmpresas, TableAgencias, ..., TabParm).
    engine::components::TKESTRATable& Tabela(std::string_view nome);

    // Disconnects the main database, points it at the data folder (made and given the
    // installation's tables when needed) and the session's private folder at the program
    // folder, and connects it.
    void Conecta(const std::string& pastaDeDados, const std::string& pastaDoPrograma);
    void Desconecta();
    void FechaDataSets();
    bool Conectado() const;
    // The connected data folder cannot be written: the folder itself, its lock file or a file of
    // a working table is read-only (see SomenteLeitura in PieceFiles.h). The engine then opens
    // every table read-only, so no change of the data can succeed.
    bool SomenteLeitura() const;
    // The folder the main database is on (with a trailing "/").
    const std::string& PastaDeDados() const { return pasta_; }

    // ---- Routines ----

    // The next code of the counter (AGENCIAS, EMPRESAS, TRABALHOS), recorded; a Faixas that
    // cannot be opened exclusively offers the retry box.
    int32_t ProximoCodigo(const std::string& contador);
    // Parm holds exactly one row with the company and regional; the main window's caption and
    // CodEmpresaAtiva follow. Always true.
    bool DefineEmpresaAtiva(int32_t codEmpresa, const std::string& codRegional,
                            const std::string& nomeDaEmpresa);
    // Writes Parm's one row (inserted when Parm is empty, else updated).
    void GravaParm(int32_t codEmpresa, const std::string& codRegional);
    bool HaEmpresas();
    bool HaVariasEmpresas();
    // A query on the main database opened on the statement (see TextoDaConsulta); the caller
    // owns it. Freed when any step fails.
    std::unique_ptr<engine::components::TKESTRAQuery> AbreConsulta(
        std::string_view formato, const std::vector<TArgumentoDeConsulta>& argumentos = {});
    bool ConsultaTemLinhas(std::string_view formato,
                           const std::vector<TArgumentoDeConsulta>& argumentos = {});
    // 0 / "" when there is no row or the value is null.
    int32_t ConsultaInteiro(std::string_view formato,
                            const std::vector<TArgumentoDeConsulta>& argumentos = {});
    std::string ConsultaTexto(std::string_view formato,
                              const std::vector<TArgumentoDeConsulta>& argumentos = {});
    // Runs a statement given as lines on QueryTemp (prepared and executed; closed afterwards).
    void ExecutaSQL(const std::vector<std::string>& linhas);
    // Runs a SELECT given as lines on QueryTemp and calls linha for each row (the query open on
    // it); closed afterwards.
    void ParaCadaLinha(const std::vector<std::string>& linhas,
                       const std::function<void(engine::components::TKESTRAQuery&)>& linha);
    // The number of rows of a SELECT given as lines (run on QueryTemp, closed afterwards).
    int ContaLinhas(const std::vector<std::string>& linhas);
    // For every row of a SELECT given as lines, in the result's order, the texts of the named
    // columns (AsString; null as ""); a column qualified in the statement ("A.Agencia") is named
    // without its table.
    std::vector<std::vector<std::string>> Linhas(const std::vector<std::string>& linhas,
                                                 const std::vector<std::string>& colunas);
    // Verifies the nine tables and repairs the damaged ones (see kTabelasDoReparo); a table
    // that cannot be repaired is reported and the run goes on; a missing one is skipped.
    void ReparaTabelas(const TProgressoDoReparo& progresso = {});

    // ---- The windows' data ----

    // What the main window reads and changes through the module.
    TDadosDaJanelaPrincipal* DadosDaJanelaPrincipal();
    // What the company register, the agency dialog and the active-company choice use.
    TDadosDasEmpresas* DadosDasEmpresas();
    // What the sheet grid reads and deletes, and what the sheet editor reads and changes (one
    // object on the main database serves both); null while no data folder is connected.
    TDadosDasFichas* DadosDasFichas();
    TDadosDaFichaTecnica* DadosDaFichaTecnica();
    // The piece-row queries, the headers' one-value query and the print commands' query.
    TConsultaMateriais& ConsultaMateriais();
    TConsultaTexto& ConsultaDeTexto();
    TConsultaDaImpressao& ConsultaDaImpressao();

  private:
    struct TDados;
    std::unique_ptr<TDados> d_;
    std::string pasta_;
};

// The one data module (null before the start sequence creates it).
TBD* BD();
void SetBD(TBD* module);

}  // namespace desk
