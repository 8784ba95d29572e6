// Saved-report copy and join, and the temporary files of a print: which pages a range copies,
// what the join answers for each wrong call, that failures write nothing, and that a temporary
// file is private and goes with its object whatever happens.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "outputs/ArquivosQRP.h"
#include "platform/core/Streams.h"
#include "platform/core/StringList.h"
#include "tests/outputs/PreviewTestTools.h"

namespace outputstest {
namespace {

using outputs::CopiaPaginasQRP;
using outputs::JuntaArquivosQRP;
using outputs::TArquivoTemporario;

class SavedReportFiles : public PreviewTest {
  protected:
    // A saved-report file of n pages "Página 1" to "Página n" under the title.
    std::string Arquivo(const std::string& name, int pages,
                        const std::string& title = "Relatório") {
        TRelatorioDePaginas r(pages, title);
        r.report.Prepare();
        const std::string file = temp_.File(name);
        r.report.QRPrinter().Save(file);
        return file;
    }
    static std::vector<int> Paginas(const std::string& file) {
        TPageList list;
        list.LoadFromFile(file);
        std::vector<TPageRef> pages;
        for (int i = 1; i <= list.PageCount(); ++i) pages.push_back(list.GetPage(i));
        return NumerosDasPaginas(pages);
    }
};

TEST_F(SavedReportFiles, CopyTakesTheRangeOrEveryPage) {
    const std::string source = Arquivo("cinco.qrp", 5, "Alfa - Lista");
    struct Case {
        int first, last;
        std::vector<int> pages;
    } cases[] = {
        {0, 0, {1, 2, 3, 4, 5}},  // first page 0: every page, whatever the last
        {0, 2, {1, 2, 3, 4, 5}},
        {2, 3, {2, 3}},
        {1, 5, {1, 2, 3, 4, 5}},
        {5, 5, {5}},
        {4, 9, {4, 5}},  // what lies outside the report is not there to copy
        {6, 8, {}},
        {3, 2, {}},
        {-2, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.last));
        const std::string target = temp_.File("copia.qrp");
        EXPECT_TRUE(CopiaPaginasQRP(source, target, c.first, c.last));
        EXPECT_EQ(Paginas(target), c.pages);
        // The page count at offset 8 of the header says how many pages follow.
        const std::string bytes = testsupport::ReadFile(target);
        ASSERT_GE(bytes.size(), kSavedReportHeaderSize);
        EXPECT_EQ(static_cast<unsigned char>(bytes[kSavedReportPageCountOffset]), c.pages.size());
        TPageList copy;
        copy.LoadFromFile(target);
        EXPECT_EQ(copy.Title(), "Alfa - Lista");
    }
}

TEST_F(SavedReportFiles, JoinAnswersAndWritesInListOrder) {
    const std::string dois = Arquivo("dois.qrp", 2, "Primeiro");
    const std::string tres = Arquivo("tres.qrp", 3, "Segundo");
    platform::TStringList vazia;
    platform::TStringList lista;
    lista.Add(tres);
    lista.Add(dois);
    lista.Add(tres);
    const std::string target = temp_.File("juntos.qrp");
    struct Case {
        const char* what;
        std::string target;
        const platform::TStringList* list;
        int result;
    } refused[] = {
        {"empty target", "", &lista, -1},
        {"no list", target, nullptr, -2},
        {"empty list", target, &vazia, -3},
        {"empty target and no list: the last that applies", "", nullptr, -2},
        {"empty target and empty list", "", &vazia, -3},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JuntaArquivosQRP(c.target, c.list), c.result);
        EXPECT_FALSE(std::filesystem::exists(target)) << "nothing is written";
    }

    EXPECT_EQ(JuntaArquivosQRP(target, &lista), 0);
    EXPECT_EQ(Paginas(target), (std::vector<int>{1, 2, 3, 1, 2, 1, 2, 3}));
    TPageList joined;
    joined.LoadFromFile(target);
    EXPECT_EQ(joined.Title(), "Segundo") << "the first file's title";
}

TEST_F(SavedReportFiles, AFileThatCannotBeReadWritesNothing) {
    const std::string good = Arquivo("bom.qrp", 2);
    const std::string damaged = temp_.Write("estragado.qrp", "VLRPAGES but not a saved report");
    const std::string target = temp_.File("saida.qrp");
    EXPECT_THROW(CopiaPaginasQRP(temp_.File("nao-existe.qrp"), target, 0, 0),
                 platform::EFOpenError);
    EXPECT_THROW(CopiaPaginasQRP(damaged, target, 0, 0), platform::EReadError);
    platform::TStringList list;
    list.Add(good);
    list.Add(damaged);
    EXPECT_THROW(JuntaArquivosQRP(target, &list), platform::EReadError);
    EXPECT_FALSE(std::filesystem::exists(target));
    // A target in a folder that does not exist.
    EXPECT_THROW(CopiaPaginasQRP(good, temp_.File("sem-pasta/x.qrp"), 0, 0),
                 platform::EFCreateError);
}

TEST_F(SavedReportFiles, TemporaryFilesArePrivateAndGoWithTheirObject) {
    std::string first, second;
    try {
        const TArquivoTemporario a;
        const TArquivoTemporario b;
        first = a.Nome();
        second = b.Nome();
        EXPECT_NE(first, second);
        for (const std::string& name : {first, second}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(std::filesystem::path(name).filename().string().rfind("QRP", 0), 0u);
            EXPECT_EQ(name.rfind(Temporaria() + "/velantrisk-", 0), 0u) << "in the private folder";
            struct stat st {};
            ASSERT_EQ(::lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            ASSERT_EQ(::stat(std::filesystem::path(name).parent_path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
        // A saved report written over the temporary file is gone with it too.
        TRelatorioDePaginas r(1);
        r.report.Prepare();
        r.report.QRPrinter().Save(first);
        throw platform::Exception("falha no meio da impressão");
    } catch (const platform::Exception&) {
    }
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(ArquivosQRP(Temporaria()).empty());
}

}  // namespace
}  // namespace outputstest
