// The working tables made in an empty data folder (checked by reopening the files through the
// cursor layer), a half-made folder completed, and the code counters: per counter 1, 2, ...,
// unknown names refused with the table left closed, and two processes never getting one code;
// two processes making the tables of one new folder at once (one of them held before Faixas gets
// its counters, and a free race over several rounds) both end with every table, whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desk/DataModule.h"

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

namespace {

const std::vector<std::string> kTabelasDeTrabalho = {"Agencias",  "Empresas", "Faixas",
                                                     "Materiais", "Parm",     "Trabalhos"};
const std::vector<std::string> kTodasAsTabelas = {
    "Agencias", "Areas",    "Categorias", "Codareas",  "Empresas", "Faixas",
    "Materiais", "Parm",    "Premiacoes", "Regional",  "Trabalhos"};

// Every named table of a folder opens and passes the engine's verification.
void EsperaTabelasInteiras(const std::string& pasta, const std::vector<std::string>& tabelas) {
    EXPECT_TRUE(ArquivosDeTrabalhoFaltando(pasta).empty());
    for (const std::string& tabela : kTabelasDeTrabalho)
        for (const char* extensao : {".dat", ".idx"})
            EXPECT_TRUE(fs::exists(pasta + tabela + extensao)) << tabela << extensao;
    std::vector<std::string> defeitos;
    for (const TTabelaComDefeito& d : VerificaTabelas(pasta, tabelas))
        defeitos.push_back(d.Tabela + ": " + d.Motivo);
    EXPECT_EQ(defeitos, std::vector<std::string>{});
}

// A process's state letter in /proc ('Z' once it has ended and waits to be collected).
char Estado(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string linha;
    std::getline(stat, linha);
    const std::size_t fim = linha.rfind(')');
    return fim == std::string::npos || fim + 2 >= linha.size() ? 'Z' : linha[fim + 2];
}

// The process waits for an advisory lock of a whole file (the kernel's list of locks shows its
// request blocked).
bool EsperaPorTrava(pid_t pid) {
    std::ifstream locks("/proc/locks");
    for (std::string linha; std::getline(locks, linha);) {
        if (linha.find("->") == std::string::npos || linha.find("FLOCK") == std::string::npos)
            continue;
        std::istringstream campos(linha.substr(linha.find("->") + 2));
        std::string tipo, modo, acesso;
        pid_t dono = 0;
        if (campos >> tipo >> modo >> acesso >> dono && dono == pid) return true;
    }
    return false;
}

}  // namespace

// The first program is held right after it made Faixas, before its counters go in; the second
// starts on the same folder meanwhile and, its tables made, asks for a company code as the
// register does. The second waits for the first's creation instead of taking a half-made table
// as made: both end well, the second gets code 1, and every table is whole.
TEST(DeskWorkingTables, TwoProcessesMakingOneNewFolderOneHeldBeforeTheCounters) {
    testsupport::TempFolder folder;
    const std::string pasta = folder.Path() + "/";
    int feito[2];
    int segue[2];
    ASSERT_EQ(::pipe(feito), 0);
    ASSERT_EQ(::pipe(segue), 0);
    testsupport::ChildProcess primeiro([&] {
        ::close(feito[0]);
        ::close(segue[1]);
        try {
            CriaArquivos(pasta, [&](std::string_view tabela) {
                if (tabela != "Faixas") return;
                char c = 'x';
                if (::write(feito[1], &c, 1) != 1 || ::read(segue[0], &c, 1) != 1) ::_exit(7);
            });
        } catch (const std::exception& error) {
            std::fprintf(stderr, "first: %s\n", error.what());
            return 3;
        }
        return 0;
    });
    ::close(feito[1]);
    ::close(segue[0]);
    char c = 0;
    ASSERT_EQ(::read(feito[0], &c, 1), 1) << "the first program made Faixas";
    ::close(feito[0]);
    ASSERT_TRUE(fs::exists(pasta + "Faixas.dat"));

    testsupport::ChildProcess segundo([&] {
        try {
            CriaArquivos(pasta);
            return ProximoCodigo(pasta, "EMPRESAS") == 1 ? 0 : 4;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "second: %s\n", error.what());
            return 3;
        }
    });
    // The second goes as far as it can: it ends, or it waits for the folder's lock.
    for (int i = 0; i < 6000 && Estado(segundo.Pid()) != 'Z' && !EsperaPorTrava(segundo.Pid());
         ++i)
        usleep(10000);
    c = 'x';
    ASSERT_EQ(::write(segue[1], &c, 1), 1);
    ::close(segue[1]);
    EXPECT_EQ(primeiro.Wait(), 0) << "the first program's creation";
    EXPECT_EQ(segundo.Wait(), 0) << "the second program's creation and its company code";
    EsperaTabelasInteiras(pasta, kTabelasDeTrabalho);
    EXPECT_EQ(ProximoCodigo(pasta, "AGENCIAS"), 1);
    EXPECT_EQ(ProximoCodigo(pasta, "EMPRESAS"), 2);
    EXPECT_EQ(ProximoCodigo(pasta, "TRABALHOS"), 1);
}

// Two programs starting together on a new folder, each copying the installation's tables and
// making the working tables as its start does, over several rounds: both always end well and
// the folder has every table whole.
TEST(DeskWorkingTables, TwoProcessesMakingOneNewFolderInAFreeRace) {
    testsupport::TempFolder folder;
    for (int rodada = 1; rodada <= 8; ++rodada) {
        SCOPED_TRACE(rodada);
        const std::string pasta = folder.File("dados" + std::to_string(rodada)) + "/";
        int largada[2];
        ASSERT_EQ(::pipe(largada), 0);
        auto inicio = [&] {
            ::close(largada[1]);
            char c;
            // Both go when the test closes its end.
            (void)::read(largada[0], &c, 1);
            try {
                CopiaDadosIniciais(pasta, DESK_DADOS_INICIAIS);
                CriaArquivos(pasta);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "start: %s\n", error.what());
                return 3;
            }
            return 0;
        };
        testsupport::ChildProcess primeiro(inicio);
        testsupport::ChildProcess segundo(inicio);
        ::close(largada[0]);
        ::close(largada[1]);
        EXPECT_EQ(primeiro.Wait(), 0);
        EXPECT_EQ(segundo.Wait(), 0);
        EsperaTabelasInteiras(pasta, kTodasAsTabelas);
        for (const char* contador : {"AGENCIAS", "EMPRESAS", "TRABALHOS"})
            EXPECT_EQ(ProximoCodigo(pasta, contador), 1) << contador;
    }
}
