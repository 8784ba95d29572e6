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

#include "desk/WorkingTables.h"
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
    EXPECT_EQ(ArquivosFaltando(folder.Dir()).size(), 6u);
    CriaArquivos(folder.Dir());
    EXPECT_EQ(DataFiles(folder), (std::set<std::string>{"Agencias.dat", "Empresas.dat",
                                                        "Faixas.dat", "Materiais.dat", "Parm.dat",
                                                        "Trabalhos.dat"}));
    EXPECT_TRUE(ArquivosFaltando(folder.Dir()).empty());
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
    EXPECT_EQ(ArquivosFaltando(folder.Dir()),
              (std::vector<std::string>{"Parm.dat", "Trabalhos.dat"}));
    CriaArquivos(folder.Dir());
    EXPECT_TRUE(ArquivosFaltando(folder.Dir()).empty());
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

TEST(DeskWorkingTables, MissingTableAfterTheFirstRunIsReportedNotRecreated) {
    testsupport::TempFolder folder;
    std::string message;
    EXPECT_TRUE(GaranteArquivosDeDados(folder.Dir(), false, message));
    EXPECT_TRUE(ArquivosFaltando(folder.Dir()).empty());
    EXPECT_TRUE(GaranteArquivosDeDados(folder.Dir(), true, message));
    EXPECT_EQ(message, "");
    fs::remove(folder.File("Parm.dat"));
    EXPECT_FALSE(GaranteArquivosDeDados(folder.Dir(), true, message));
    EXPECT_EQ(message, "O diretório '" + folder.Path() +
                           "'\r\nnão contem o(s) arquivo(s): \r\n\r\n'Parm.dat'\r\r\n"
                           "Tente apontar outro diretório.");
    EXPECT_FALSE(fs::exists(folder.File("Parm.dat")));
}
