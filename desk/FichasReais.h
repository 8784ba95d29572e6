// The sheets' data over a real data folder: the editor's table and lists, the sheet grid's and
// the chooser's queries, the entry counter, and the statements of the category rules, the checks
// and the piece routines, all through the database components on the program's database.
//
// Guarantees:
// - SELECT statements and data-changing statements (the rules' and piece routines' DELETE,
//   INSERT and UPDATE on Materiais, each ending in "COMMIT FLUSH") run through a query
//   component; a statement the engine refuses is reported as the engine reported it.
// - Deleting a sheet from the grid goes through a table component on its primary index, posted
//   at once.
// - EmTransacao runs its steps in one transaction of the database: all of them reach the disk
//   or, when one fails, none.
// - The entry counter is taken with Faixas opened exclusively (see WorkingTables.h).
//
// The caller guarantees: a database component named databaseName on folder is registered while
// this object is used; GUI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk/FichaTecnicaDados.h"
#include "desk/SheetData.h"

namespace engine::components {
class TKESTRAQuery;
class TKESTRATable;
}  // namespace engine::components

namespace desk {

class TDadosReaisDasFichas : public TDadosDaFichaTecnica,
                             public TDadosDasFichas,
                             public TConsultaFichas,
                             public TConsultaTexto,
                             public TConsultaMateriais {
  public:
    TDadosReaisDasFichas(std::string databaseName, std::filesystem::path folder);
    ~TDadosReaisDasFichas() override;

    // Asked when Faixas cannot be opened exclusively: true tries again.
    std::function<bool()> TentaDeNovo;

    // --- the editor ---
    platform::data::TDataSet& AbreTrabalhos(int32_t codEmpresa) override;
    void FechaTrabalhos() override;
    bool VaiParaFicha(int32_t cinsc) override;
    platform::data::TDataSet& AbreAgencias(int32_t codEmpresa) override;
    platform::data::TDataSet& AbreCategorias(const std::string& area) override;
    void FechaListas() override;
    int32_t ProximoCodigo(const std::string& contador) override;
    bool EmpresaTemTrabalhos(int32_t codEmpresa) override;
    TConsultaFichas& Fichas() override { return *this; }
    TConsultaTexto& Textos() override { return *this; }
    TConsultaMateriais& Materiais() override { return *this; }
    TDadosDasFichas* Listas() override { return this; }
    std::vector<TPecaGravada> Pecas(int32_t cinsc, TMidia midia) override;
    bool NomeEmUso(const std::string& material) override;
    void EmTransacao(const std::function<void()>& passos) override;

    // --- the sheet grid and the chooser ---
    platform::data::TDataSet& AbreFichas(int32_t codEmpresa, const std::string& ordenacao) override;
    void FechaFichas() override;
    std::optional<std::string> RegionalDaEmpresa(int32_t codEmpresa) override;
    void ExcluiFicha(int32_t cinsc) override;
    platform::data::TDataSet& AbreEscolhaDeFichas() override;
    void FechaEscolhaDeFichas() override;
    std::vector<std::string> LeColunas(int32_t cinsc,
                                       const std::vector<std::string>& colunas) override;

    // --- statements ---
    int32_t ConsultaInteiro(const std::string& sql) override;
    std::vector<std::vector<std::string>> Linhas(const std::vector<std::string>& sql,
                                                 const std::vector<std::string>& colunas) override;
    std::string ConsultaTexto(const std::string& sql) override;
    std::vector<std::string> PrimeiraColuna(const std::vector<std::string>& sql) override;
    void Executa(const std::vector<std::string>& sql) override;

  private:
    std::unique_ptr<engine::components::TKESTRAQuery> NovaConsulta(const char* name);
    std::unique_ptr<engine::components::TKESTRATable> NovaTabela(const char* name,
                                                                 const char* table);
    // QueryTemp closed, given the lines and opened.
    engine::components::TKESTRAQuery& AbreTemp(const std::vector<std::string>& sql);

    std::string database_;
    std::filesystem::path folder_;
    std::unique_ptr<engine::components::TKESTRATable> trabalhos_;
    std::unique_ptr<engine::components::TKESTRAQuery> agencias_;
    std::unique_ptr<engine::components::TKESTRAQuery> categorias_;
    std::unique_ptr<engine::components::TKESTRAQuery> fichas_;
    std::unique_ptr<engine::components::TKESTRAQuery> escolha_;
    std::unique_ptr<engine::components::TKESTRAQuery> temp_;
};

}  // namespace desk
