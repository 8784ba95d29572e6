// The page as a browser reads and shows it: headless Chromium parses the written file (its DOM
// dumped) and paints it (a screenshot). Skipped where chromium is not installed; build.sh
// installs it. The screenshot is kept in $VELANTRISK_SCREENSHOTS when that is set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "outputs/PaginaDaEmpresa.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/outputs/PageFixture.h"
#include "tests/support/XDisplay.h"

namespace {

using namespace outputs;
using testsupport::Count;
using testsupport::ReadWholeFile;

// A browser run may take a while on a loaded machine; it never waits for the network.
constexpr int kChromiumSeconds = 120;

// The full name of a program found on PATH; empty when there is none.
std::string ProgramOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

class Browser : public testsupport::PaginaFixture {
  protected:
    std::string Programa_ = ProgramOnPath("chromium");

    void SetUp() override {
        if (Programa_.empty()) GTEST_SKIP() << "chromium is not installed";
        PaginaFixture::SetUp();
        // A data folder whose name a browser would misread if the page wrote it as it is.
        Dados = Pasta.Path() + "Meus dados #1 ção/";
        for (const char* folder : {"impressas", "exterior", "promo", "design"})
            std::filesystem::create_directories(Dados + folder);
        desk::AppState().PathDados = Dados;
    }

    // Runs headless Chromium with the arguments; its exit code, nullopt when it did not end.
    std::optional<int> Chromium(const std::vector<std::string>& arguments,
                                const std::string& output) {
        std::vector<std::string> all = {
            Programa_, "--headless", "--no-sandbox", "--disable-gpu",
            "--disable-background-networking", "--no-first-run", "--log-level=3",
            // Nothing leaves the machine: every host is unknown.
            "--host-resolver-rules=MAP * ~NOTFOUND", "--user-data-dir=" + Pasta.File("perfil")};
        all.insert(all.end(), arguments.begin(), arguments.end());
        testsupport::SpawnedProcess process;
        if (!testsupport::Spawn(process, all, testsupport::EnvironmentWith({}), output))
            return std::nullopt;
        return process.WaitExit(kChromiumSeconds);
    }
};

TEST_F(Browser, PageIsReadAndShownAsWritten) {
    EmpresaCompleta();
    // The newspaper piece in one colour, to be found on the screenshot.
    JpegDeCor("impressas", "ALFA-o_anuncio(jor)-1.jpg", 300, 200, 220, 20, 20);
    // An entry whose texts try to add markup and script.
    Inscricao({{"Cinsc", "107"},
               {"CodCategoria", "FIL001"},
               {"CodAgencia", "11"},
               {"Cliente", "<b>Cliente</b>"},
               {"Titulo", "<script>document.title='X'</script>"},
               {"Resumo", "<img src=x onerror=\"document.title='Y'\">"}},
              {{"WEB", "javascript:document.title='Z'"}});
    std::string page;
    {
        platform::ui::TScriptedDialogsScope dialogs;
        page = PaginaDaEmpresa(Banco);
    }
    const std::string arquivo = Pasta.File("pagina.html");
    GravaPagina(arquivo, page);
    const std::string url = "file://" + arquivo;

    // What the browser's parser makes of the file, and what it paints (one run does both).
    const std::string png = Pasta.File("pagina.png");
    ASSERT_EQ(Chromium({"--dump-dom", "--screenshot=" + png, "--window-size=1280,7200",
                        "--hide-scrollbars", url},
                       Pasta.File("dom.html")),
              0);
    const std::string dom = ReadWholeFile(Pasta.File("dom.html"));
    ASSERT_FALSE(dom.empty());
    // The page's character set is read as written.
    EXPECT_NE(dom.find("<title>Prêmio Marvolento São Paulo 2022</title>"), std::string::npos);
    EXPECT_NE(dom.find("Alfa Propaganda e Comunicação"), std::string::npos);
    EXPECT_NE(dom.find("Verão Sem Fim"), std::string::npos);
    // Stored texts stay text.
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_EQ(dom.find("<img src=\"x\""), std::string::npos);
    EXPECT_NE(dom.find("&lt;script&gt;document.title='X'&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(dom.find("&lt;img src=x onerror=\"document.title='Y'\"&gt;"), std::string::npos);
    EXPECT_NE(dom.find("&lt;b&gt;Cliente&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(dom.find("=\"javascript:"), std::string::npos);
    // Every player the page wrote is a frame of the parsed page, and every picture found a
    // picture.
    EXPECT_EQ(Count(dom, "<iframe"), Count(page, "<iframe"));
    EXPECT_EQ(Count(page, "<iframe"), 12u);
    EXPECT_EQ(Count(dom, "* Arquivo Não Encontrado *"), 3u);

    QImage shot(QString::fromStdString(png));
    ASSERT_FALSE(shot.isNull());
    if (const char* keep = std::getenv("VELANTRISK_SCREENSHOTS")) {
        std::filesystem::create_directories(keep);
        std::filesystem::copy_file(png, std::string(keep) + "/pagina-da-empresa.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // The newspaper piece is shown 720 pixels wide (480 high) from the data folder.
    // Read a line at a time: the shot has millions of pixels.
    const QImage rgb = shot.convertToFormat(QImage::Format_RGB32);
    size_t red = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if (qRed(line[x]) > 180 && qGreen(line[x]) < 80 && qBlue(line[x]) < 80) ++red;
    }
    EXPECT_GT(red, 720u * 480u * 9 / 10);
    EXPECT_LT(red, 720u * 480u * 11 / 10);
}

}  // namespace
