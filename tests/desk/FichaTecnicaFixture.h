// A real data folder for the sheet editor's tests: the working tables and the shipped tables in
// a temporary folder, the database component "Velantrisk" on it, a company with two agencies as
// the active company, and the sheets' data over it (keeping the data-changing statements it
// runs); helpers that add rows and read them back through a table component of their own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/FichasReais.h"
#include "desk/WorkingTables.h"
#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRASession.h"
#include "engine/components/KESTRATable.h"
#include "platform/core/Variant.h"
#include "platform/data/Fields.h"
#include "tests/desk/InsereLinha.h"
#include "tests/desk/PieceDialogFixture.h"
#include "tools/seed/ShippedTables.h"

namespace testsupport {

// The sheets' data over the folder, keeping every data-changing statement it runs, as lines.
class DadosQueGuardamComandos : public desk::TDadosReaisDasFichas {
  public:
    using desk::TDadosReaisDasFichas::TDadosReaisDasFichas;
    void Executa(const std::vector<std::string>& sql) override {
        Comandos.push_back(sql);
        desk::TDadosReaisDasFichas::Executa(sql);
    }
    std::vector<std::vector<std::string>> Comandos;
};

class FichaTecnicaTest : public PieceDialogTest {
  protected:
    static constexpr int32_t kEmpresa = 7;

    void SetUp() override {
        PieceDialogTest::SetUp();
        using namespace engine::components;
        if (GetEngineComponent() == nullptr) InitializeDatabaseComponents();
        // The statements' scratch files go to the test's folder, not the working directory.
        std::filesystem::create_directories(temp_.File("privado"));
        privadoAnterior_ = GetDefaultSession()->PrivateDir();
        GetDefaultSession()->SetPrivateDir(temp_.File("privado"));
        pasta_ = desk::AppState().PathDados;
        const std::string instalacao = temp_.File("instalacao");
        tools::seed::MakeShippedTables(std::string(DESK_FIXTURES) + "/../../../data/tables",
                                       instalacao);
        for (const auto& f : std::filesystem::directory_iterator(instalacao))
            std::filesystem::copy_file(f.path(), pasta_ + f.path().filename().string());
        desk::CriaArquivos(pasta_);
        banco_ = std::make_unique<TKESTRADatabase>(nullptr);
        banco_->SetDatabaseName("Velantrisk");
        banco_->SetDirectory(pasta_);
        banco_->Open();

        Insere("Empresas", {{"CodEmpresa", "7"}, {"Empresa", "Tesquimo"}, {"CodRegional", "SP"}});
        Insere("Parm", {{"Empresa", "7"}, {"CodRegional", "SP"}});
        Insere("Agencias",
               {{"CodAgencia", "1"}, {"Agencia", "Alfa"}, {"Estado", "SP"}, {"CodEmpresa", "7"}});
        Insere("Agencias",
               {{"CodAgencia", "2"}, {"Agencia", "Beta"}, {"Estado", "RS"}, {"CodEmpresa", "7"}});
        desk::TAppState& app = desk::AppState();
        app.CodEmpresaAtiva = kEmpresa;
        app.CodRegionalAtiva = "SP";
        dados_ = std::make_unique<DadosQueGuardamComandos>("Velantrisk", pasta_);
    }

    void TearDown() override {
        dados_.reset();
        banco_.reset();
        engine::components::GetDefaultSession()->SetPrivateDir(privadoAnterior_);
        PieceDialogTest::TearDown();
    }

    // A row appended to the table, its fields given as text.
    void Insere(const std::string& tabela, const std::map<std::string, std::string>& valores) {
        InsereLinha(tabela, valores);
    }

    // Every row of the table (in its primary order) with the named fields as text; the rows
    // whose field filtro has the value, when one is given.
    std::vector<std::vector<std::string>> Le(const std::string& tabela,
                                             const std::vector<std::string>& campos,
                                             const std::string& filtro = {}) {
        engine::components::TKESTRATable t(nullptr);
        t.SetDatabaseName("Velantrisk");
        t.SetTableName(tabela);
        if (!filtro.empty()) {
            t.SetFilterText(filtro);
            t.SetFiltered(true);
        }
        t.Open();
        std::vector<std::vector<std::string>> out;
        for (t.First(); !t.Eof(); t.Next()) {
            std::vector<std::string> linha;
            for (const std::string& c : campos) {
                platform::data::TField* f = t.FieldByName(c);
                linha.push_back(f->IsNull() ? "<null>" : f->AsString());
            }
            out.push_back(linha);
        }
        t.Close();
        return out;
    }

    std::string pasta_;
    std::string privadoAnterior_;
    std::unique_ptr<engine::components::TKESTRADatabase> banco_;
    std::unique_ptr<DadosQueGuardamComandos> dados_;
};

}  // namespace testsupport
