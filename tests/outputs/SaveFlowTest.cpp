// The page's file: its name, the save dialog, the notice, the browser, and what happens when
// the dialog is cancelled, the file exists, the folder is missing or a query fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "outputs/PaginaDaEmpresa.h"
#include "platform/core/Cp1252.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/outputs/PageFixture.h"

namespace {

using namespace outputs;
using platform::ui::EventKind;
using platform::ui::MsgButton;
using platform::ui::TScriptedDialogsScope;
using testsupport::ReadWholeFile;

// Each test starts with company 7 active in region SP and one inscription with a film link, so the
// page has content and the default file name is Nome.
class SaveFlow : public testsupport::PaginaFixture {
  protected:
    void SetUp() override {
        PaginaFixture::SetUp();
        Ativa(7, "Alfa Comunicação & Cia. Ltda", "SP");
        Inscricao({{"Cinsc", "1"}, {"Titulo", "Verão"}}, {{"FIL", "https://youtu.be/AAAAAAAAAAA"}});
    }
    // The log line expected for the save notice: the application title as caption, then the
    // message with a carriage return before the file name.
    static std::string Notice(const std::string& file) {
        return "message|" + platform::ui::ApplicationTitle() + "|Arquivo salvo com o nome de\r" +
               file;
    }
    // The files of a folder, by name.
    static std::vector<std::string> Files(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        // Sorting makes the comparison independent of directory order; only regular files are
        // listed, so subfolders never count.
        std::sort(names.begin(), names.end());
        return names;
    }
    const std::string Nome = "qz2022sp-alfa_comunicacao_cia_ltda-trabalhos.html";
};

TEST_F(SaveFlow, FileNameOfThePage) {
    struct Case {
        const char* Ano;
        const char* Regional;
        const char* Empresa;
        const char* Expected;
    };
    // Traced example: "AGÊNCIA  -  NORDESTE / RECIFE" with 2022 and NN gives
    // "qz2022nn-agencia-nordeste_recife-trabalhos.html", and "Três: <Marcas>" keeps a trailing
    // underscore before "-trabalhos".
    const Case cases[] = {
        {"2022", "SP", "Alfa Comunicação & Cia. Ltda",
         "qz2022sp-alfa_comunicacao_cia_ltda-trabalhos.html"},
        {"2022", "NN", "AGÊNCIA  -  NORDESTE / RECIFE",
         "qz2022nn-agencia-nordeste_recife-trabalhos.html"},
        {"2023", "rj", "Três: <Marcas>", "qz2023rj-tres_marcas_-trabalhos.html"},
    };
    for (const Case& c : cases) {
        // The application state is shared, so each case sets year, region and company itself
        // before asking for the name.
        desk::TAppState& app = desk::AppState();
        app.Ano = c.Ano;
        app.CodRegionalAtiva = c.Regional;
        app.NomeEmpresaAtiva = c.Empresa;
        EXPECT_EQ(NomeDoArquivoDaPagina(), c.Expected) << c.Empresa;
    }
}

TEST_F(SaveFlow, ChosenFileIsWrittenAndOpenedInTheBrowser) {
    const std::string chosen = Pasta.File("escolhido.html");
    TScriptedDialogsScope dialogs;
    // The text answer picks the file in the save dialog; the Ok answer takes "Exibir" on the
    // notice, which leads to the fourth event, the browser opening the file.
    dialogs->TextAnswers.push_back(chosen);
    dialogs->MessageAnswers.push_back(MsgButton::Ok);  // "Exibir"
    GeraHTMLEmpresa(Banco);

    // Expected order: save dialog, beep, notice, url; the notice is Events[2], which is why its
    // buttons are read there.
    ASSERT_EQ(dialogs->Events.size(), 4u);
    const auto& request = *dialogs->Events[0].File;
    EXPECT_EQ(dialogs->Events[0].Kind, EventKind::SaveFile);
    EXPECT_EQ(request.Title, "Salvar Ata em Formato HTML");
    EXPECT_EQ(request.Filter, "Arquivo HiperTexto (*.html *.htm)|*.HTML;*.HTM");
    EXPECT_EQ(request.DefaultExt, ".html");
    EXPECT_EQ(request.FileName, Nome);
    EXPECT_EQ(request.InitialFolder, Programa);
    const std::vector<std::string> log = dialogs->Log();
    EXPECT_EQ(log[1], "beep|600|200");
    EXPECT_EQ(log[2], Notice(chosen));
    EXPECT_EQ(log[3], "url|file://" + chosen);
    EXPECT_EQ(dialogs->Events[2].Buttons.size(), 2u);
    EXPECT_EQ(dialogs->Events[2].Buttons[0].Caption, "Exibir");
    EXPECT_EQ(dialogs->Events[2].Buttons[1].Caption, "Retornar");

    std::string page;
    {
        // The page is built again under its own scripted scope, so the dialogs checked above are
        // not answered or logged by this call.
        TScriptedDialogsScope quiet;
        page = PaginaDaEmpresa(Banco);
    }
    // The file holds the page in CP1252 followed by CRLF, while accents in the page itself are
    // HTML entities.
    EXPECT_EQ(ReadWholeFile(chosen), platform::Utf8ToCp1252(page) + "\r\n");
    EXPECT_NE(page.find("Ver&atilde;o"), std::string::npos);
}

TEST_F(SaveFlow, CancelledDialogWritesIntoTheProgramFolder) {
    // With no text answer queued, the save dialog counts as cancelled and the default name is used
    // in the program folder; Cancel on the notice means no url event.
    TScriptedDialogsScope dialogs;                         // the save dialog is cancelled
    dialogs->MessageAnswers.push_back(MsgButton::Cancel);  // "Retornar"
    GeraHTMLEmpresa(Banco);
    EXPECT_EQ(dialogs->Log(), (std::vector<std::string>{"save-file|Salvar Ata em Formato HTML",
                                                        "beep|600|200", Notice(Programa + Nome)}));
    EXPECT_EQ(Files(Programa), std::vector<std::string>{Nome});
    EXPECT_TRUE(Files(Dados).empty()) << "the data folder holds data files only";
    EXPECT_NE(ReadWholeFile(Programa + Nome).find("youtube.com/embed/AAAAAAAAAAA"),
              std::string::npos);
}

TEST_F(SaveFlow, ExistingFileIsReplacedWhole) {
    const std::string chosen = Pasta.Write("antigo.html", std::string(100000, 'x'));
    TScriptedDialogsScope dialogs;
    dialogs->TextAnswers.push_back(chosen);
    GeraHTMLEmpresa(Banco);
    const std::string written = ReadWholeFile(chosen);
    // A run of 21 'x' would be a leftover of the 100000-byte old file, so its absence shows the
    // file was truncated, not overwritten in place.
    EXPECT_EQ(written.find('x' + std::string(20, 'x')), std::string::npos);
    EXPECT_EQ(written.substr(written.size() - 11), "</html>\r\n\r\n");
    // Nothing of the replacement is left beside it.
    EXPECT_EQ(Files(Pasta.Dir()), std::vector<std::string>{"antigo.html"});
}

TEST_F(SaveFlow, UnwritableFileRaisesAndShowsNothingAfter) {
    // The folder is missing, so creating the file fails, the error names the path, no notice
    // follows and the folder is not created.
    const std::string chosen = Pasta.File("nao-existe/pagina.html");
    TScriptedDialogsScope dialogs;
    dialogs->TextAnswers.push_back(chosen);
    try {
        GeraHTMLEmpresa(Banco);
        FAIL() << "no error";
    } catch (const platform::EFCreateError& error) {
        EXPECT_NE(std::string(error.what()).find(chosen), std::string::npos) << error.what();
    }
    EXPECT_EQ(dialogs->Log(), std::vector<std::string>{"save-file|Salvar Ata em Formato HTML"});
    EXPECT_FALSE(std::filesystem::exists(Pasta.File("nao-existe")));
}

TEST_F(SaveFlow, FailingQueryWritesNothingAndAsksNothing) {
    // Making the "Materiais" query fail stops generation before any dialog is shown or any file is
    // written.
    Banco.FalhaEm = "Materiais";
    TScriptedDialogsScope dialogs;
    EXPECT_THROW(GeraHTMLEmpresa(Banco), platform::EDatabaseError);
    EXPECT_TRUE(dialogs->Events.empty());
    EXPECT_TRUE(Files(Dados).empty());
    EXPECT_TRUE(Files(Programa).empty());
}

}  // namespace
