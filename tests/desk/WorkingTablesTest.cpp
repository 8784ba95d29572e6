// The working tables made in an empty data folder (checked by reopening the files through the
// cursor layer), a half-made folder completed, and the code counters: per counter 1, 2, ...,
// unknown names refused with the table left closed, and two processes never getting one code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include "desk/MainWindowRules.h"
#include "desk/WorkingTables.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

using namespace desk;
namespace fs = std::filesystem;

namespace {

std::set<std::string> DataFiles(const testsupport::TempFolder& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder.Dir())) {
        if (entry.path().extension() == ".dat") files.insert(entry.path().filename().string());
    }
    return files;
}

}  // namespace

TEST(DeskWorkingTables, FirstRunCreatesTheSixTablesAndTheCounters) {
    testsupport::TempFolder folder;
    EXPECT_EQ(ArquivosDeTrabalhoFaltando(folder.Dir()).size(), 6u);
    CriaArquivos(folder.Dir());
    EXPECT_EQ(DataFiles(folder), (std::set<std::string>{"Agencias.dat", "Empresas.dat",
                                                        "Faixas.dat", "Materiais.dat", "Parm.dat",
                                                        "Trabalhos.dat"}));
    EXPECT_TRUE(ArquivosDeTrabalhoFaltando(folder.Dir()).empty());
    // Every counter starts at 0 and hands out 1, 2, ... on its own.
    EXPECT_EQ(ProximoCodigo(folder.Dir(), "AGENCIAS"), 1);
    EXPECT_EQ(ProximoCodigo(folder.Dir(), "AGENCIAS"), 2);
    EXPECT_EQ(ProximoCodigo(folder.Dir(), "EMPRESAS"), 1);
    EXPECT_EQ(ProximoCodigo(folder.Dir(), "TRABALHOS"), 1);
    EXPECT_EQ(ProximoCodigo(folder.Dir(), "AGENCIAS"), 3);
    // A second run changes nothing: the counters keep their values.
    CriaArquivos(folder.Dir());
    EXPECT_EQ(ProximoCodigo(folder.Dir(), "EMPRESAS"), 2);
}

TEST(DeskWorkingTables, HalfMadeFolderIsCompleted) {
    testsupport::TempFolder folder;
    CriaArquivos(folder.Dir());
    EXPECT_EQ(ProximoCodigo(folder.Dir(), "TRABALHOS"), 1);
    for (const char* name : {"Parm.dat", "Parm.idx", "Trabalhos.dat", "Trabalhos.idx",
                             "Trabalhos.blb"}) {
        fs::remove(folder.File(name));
    }
    EXPECT_EQ(ArquivosDeTrabalhoFaltando(folder.Dir()),
              (std::vector<std::string>{"Parm.dat", "Trabalhos.dat"}));
    CriaArquivos(folder.Dir());
    EXPECT_TRUE(ArquivosDeTrabalhoFaltando(folder.Dir()).empty());
    // Faixas was kept, not made again.
    EXPECT_EQ(ProximoCodigo(folder.Dir(), "TRABALHOS"), 2);
}

TEST(DeskWorkingTables, UnknownCounterIsRefusedAndTheTableIsClosed) {
    testsupport::TempFolder folder;
    CriaArquivos(folder.Dir());
    for (const char* name : {"agencias", "FAIXA", ""}) {
        try {
            ProximoCodigo(folder.Dir(), name);
            ADD_FAILURE() << name;
        } catch (const EDadosError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Erro Interno: Faixa invalida:") + name);
        }
    }
    // Nothing left open: another process opens the table exclusively at once.
    EXPECT_EQ(testsupport::RunInChild([&] {
                  return ProximoCodigo(folder.Dir(), "AGENCIAS", [] { return false; }) == 1 ? 0 : 1;
              }),
              0);
}

TEST(DeskWorkingTables, TwoProcessesNeverGetTheSameCode) {
    testsupport::TempFolder folder;
    CriaArquivos(folder.Dir());
    constexpr int kEach = 40;
    auto allocate = [&](const std::string& out) {
        return [&folder, out] {
            std::ofstream file(out);
            try {
                for (int i = 0; i < kEach; ++i) {
                    file << ProximoCodigo(folder.Dir(), "EMPRESAS", [] {
                        usleep(1000);
                        return true;
                    }) << '\n';
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "child: %s\n", error.what());
                return 3;
            }
            return 0;
        };
    };
    testsupport::ChildProcess first(allocate(folder.File("a.txt")));
    testsupport::ChildProcess second(allocate(folder.File("b.txt")));
    ASSERT_EQ(first.Wait(), 0);
    ASSERT_EQ(second.Wait(), 0);
    std::set<int> codes;
    for (const char* name : {"a.txt", "b.txt"}) {
        std::ifstream file(folder.File(name));
        for (int code = 0; file >> code;) EXPECT_TRUE(codes.insert(code).second) << code;
    }
    EXPECT_EQ(codes.size(), 2u * kEach);
    EXPECT_EQ(*codes.begin(), 1);
    EXPECT_EQ(*codes.rbegin(), 2 * kEach);
}

TEST(DeskWorkingTables, LayoutsAreTheOnesTheDeskReads) {
    using engine::storage::TFieldDataType;
    testsupport::TempFolder folder;
    CriaArquivos(folder.Dir());
    engine::storage::TDataEngine engine;
    engine.BuildLocaleList();
    engine.Start("kestra.lck");
    {
        engine::storage::TDataSession session(&engine);
        auto* directory = session.OpenDataDirectory("Velantrisk", folder.Path(), {});
        struct TCase {
            const char* Table;
            int Fields;
            std::vector<std::int16_t> Primary;  // empty: no primary key
            const char* Secondary;
            std::vector<std::int16_t> SecondaryFields;
        };
        const std::vector<TCase> cases = {
            {"Agencias", 4, {1}, "iCodEmpresa", {4}},
            {"Empresas", 37, {1}, "PorNome", {2, 9, 3}},
            {"Faixas", 2, {1}, nullptr, {}},
            {"Materiais", 5, {1, 2, 3}, "iCodEmpresa", {5}},
            {"Parm", 2, {}, nullptr, {}},
            {"Trabalhos", 50, {1}, "iCodEmpresa", {2}},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Table);
            engine::cursor::TDataCursor cursor(directory);
            cursor.SetTableName(c.Table);
            cursor.OpenCursor();
            EXPECT_EQ(cursor.GetFieldCount(), c.Fields);
            EXPECT_EQ(cursor.GetUserMajorVersion(), 1);
            EXPECT_EQ(cursor.GetIndexPageSize(), 4096u);
            EXPECT_EQ(cursor.GetBlobBlockSize(), 512u);
            const auto& primary = cursor.GetIndexDef(0);
            EXPECT_EQ(primary.Name.view(), "");
            if (!c.Primary.empty()) {
                EXPECT_TRUE(primary.IsUnique());
                ASSERT_EQ(primary.FieldCount, c.Primary.size());
                for (std::size_t i = 0; i < c.Primary.size(); ++i) {
                    EXPECT_EQ(primary.FieldNumbers[i], c.Primary[i]);
                }
            }
            EXPECT_EQ(cursor.GetIndexCount(), c.Secondary ? 1 : 0);
            if (c.Secondary) {
                const auto& secondary = cursor.GetIndexDef(1);
                EXPECT_EQ(secondary.Name.view(), c.Secondary);
                EXPECT_FALSE(secondary.IsUnique());
                EXPECT_EQ(secondary.CaseInsensitive, 1);
                ASSERT_EQ(secondary.FieldCount, c.SecondaryFields.size());
                for (std::size_t i = 0; i < c.SecondaryFields.size(); ++i) {
                    EXPECT_EQ(secondary.FieldNumbers[i], c.SecondaryFields[i]);
                }
            }
            if (std::string(c.Table) == "Trabalhos") {
                EXPECT_EQ(cursor.GetFieldDef(12).Size, 140);  // Redacao
                EXPECT_EQ(cursor.GetFieldDef(38).DataType, TFieldDataType::Date);
                EXPECT_EQ(cursor.GetFieldDef(39).DataType, TFieldDataType::Blob);
                EXPECT_EQ(cursor.GetFieldDef(50).DataType, TFieldDataType::SmallInt);
            }
            if (std::string(c.Table) == "Materiais") {
                EXPECT_EQ(cursor.GetFieldDef(4).Size, 512);
            }
            cursor.CloseCursor(false);
        }
        session.FreeDirectories();
    }
    engine.Stop();
}
