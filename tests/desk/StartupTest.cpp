// The settings routines and the program start: the first start writes the settings file with
// its first-start keys; the started program speaks Portuguese in Qt's boxes and has its icon; a
// second start while the first runs ends at once with code 0 and touches nothing (two real
// processes of the program).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QMdiArea>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <memory>
#include <filesystem>
#include <thread>

#include "desk/AppState.h"
#include "desk/PieceFiles.h"
#include "desk/Startup.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/InstalacaoDeTeste.h"
#include "tests/desk/PieceDialogFixture.h"
#include "tests/platform/ui/QtTestSupport.h"

// Spawn copies the test process's own environment into each child from here.
extern char** environ;

using namespace desk;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempFolder;
using testsupport::WriteFile;

namespace {

// Every setting and path lives in the one global TAppState. Assigning a default-constructed one
// clears what an earlier test left there.
void ResetState() {
    AppState() = TAppState{};
}

}  // namespace

TEST(Settings, NoFileNameMeansDefaultsAndNoWrite) {
    ResetState();
    TempFolder temp;
    // Without a settings file name, GravaIni writes nothing and LeIni gives "". LeEdicao then
    // falls back to edition "2022".
    AppState().PathExe = temp.Path();  // ArquivoIni still empty
    GravaIni(kSecaoIni, "PathDados", "/x/");
    EXPECT_EQ(LeIni(kSecaoIni, "PathDados"), "");
    EXPECT_TRUE(std::filesystem::is_empty(temp.Dir()));
    LeEdicao();
    EXPECT_EQ(AppState().Ano, "2022");
    ResetState();
}

TEST(Settings, MigrationWritesTheEightKeysEmptyAndKeepsValuesPresent) {
    ResetState();
    TempFolder temp;
    AppState().PathExe = temp.Path();
    AppState().ArquivoIni = "Velantrisk2022.ini";
    WriteFile(temp.File("Velantrisk2022.ini"), "[Init]\nVisual=2\n");
    // Keys absent from the file are appended in a fixed order with empty values. The existing
    // Visual=2 keeps its place and value.
    MigraRegistroParaIni();
    EXPECT_EQ(ReadFile(temp.File("Velantrisk2022.ini")),
              "[Init]\nVisual=2\nPathDados=\nBackupFolder=\nExtensaoCorrigida=\nFaltamDados=\n"
              "FullPathCorrigido=\nPermiteProcura=\nVersaoInstalada=\n");
    // The edition is read from the "Init" section, so a value written there replaces the "2022"
    // default.
    GravaIni("Init", "Ano", "2023");
    LeEdicao();
    EXPECT_EQ(AppState().Ano, "2023") << "the settings file may name the edition";
    ResetState();
}

// Sees every event of the application's objects; notes whether the splash window ever got one.
struct SplashSpy : QObject {
    bool seen = false;
    bool eventFilter(QObject* watched, QEvent*) override {
        if (watched->objectName() == "SplashForm") seen = true;
        // Returning false lets every event reach its object, so the spy only watches and never
        // changes how the start behaves.
        return false;
    }
};

class StartSequence : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application object must exist before StartProgram makes any widget. The program
        // folder is redirected to the temporary folder, so settings and data land there.
        testsupport::EnsureApplication();
        ResetState();
        platform::ui::OverrideProgramFolder(temp_.File("programa"));
        std::filesystem::create_directories(temp_.File("programa"));
        testsupport::InstalaDadosIniciais(temp_.File("programa"));
        std::filesystem::create_directories(temp_.File("run"));
        ::chmod(temp_.File("run").c_str(), 0700);
    }
    void TearDown() override {
        // The program's objects are released in this order: main window, then data module, then
        // guard. Clearing the folder override afterwards keeps later tests on the real program
        // folder.
        program_.MainWindow.reset();
        program_.DataModule.reset();
        program_.Guard.reset();
        platform::ui::OverrideProgramFolder("");
        ResetState();
    }
    std::string Ini() { return temp_.File("programa/Velantrisk2022.ini"); }

    TempFolder temp_;
    // Declared after temp_, so the folder exists when this initializer asks it for a path.
    // XDG_RUNTIME_DIR points there for the fixture's lifetime.
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", temp_.File("run")};
    TProgram program_;
};

TEST_F(StartSequence, FirstStartCreatesTheSettingsFileWithItsKeys) {
    platform::ui::TScriptedDialogsScope dialogs;
    dialogs->PrinterName = "Impressora Teste";
    // The expected content below is that of a first start, so no settings file may exist
    // beforehand.
    ASSERT_FALSE(std::filesystem::exists(Ini()));
    SplashSpy spy;
    // A filter on the application sees events of every object. It catches the splash even though
    // the splash is gone before StartProgram returns.
    QApplication::instance()->installEventFilter(&spy);
    ASSERT_TRUE(StartProgram(program_, 0));
    QApplication::instance()->removeEventFilter(&spy);
    EXPECT_TRUE(spy.seen) << "the splash was shown";
    const std::string programFolder = temp_.File("programa/");
    // PathDados is the program folder plus "dados/", and DefaultPrinter comes from the scripted
    // printer name. The first-start keys precede Visual and DefaultPrinter.
    EXPECT_EQ(
        ReadFile(Ini()),
        "[Init]\nPathDados=" + programFolder +
            "dados/\nBackupFolder=\nExtensaoCorrigida=S\nFaltamDados=\nFullPathCorrigido=S\n"
            "PermiteProcura=1\nVersaoInstalada=\nVisual=0\nDefaultPrinter=Impressora Teste\n");
    EXPECT_EQ(dialogs->Log(), std::vector<std::string>{"printer"}) << "no message on a good start";

    const TAppState& app = AppState();
    EXPECT_EQ(app.Ano, "2022");
    EXPECT_EQ(app.PathExe, programFolder);
    EXPECT_EQ(app.ArquivoIni, "Velantrisk2022.ini");
    EXPECT_EQ(app.PathDados, programFolder + "dados/");
    EXPECT_EQ(app.DefaultPrinter, "Impressora Teste");
    EXPECT_EQ(platform::ui::ApplicationTitle(), "Velantrisk 2022");
    ASSERT_NE(program_.MainWindow, nullptr);
    EXPECT_EQ(program_.MainWindow->objectName(), "FormPrincipal");
    EXPECT_EQ(program_.MainWindow->windowTitle(), "Velantrisk 2022");
    EXPECT_TRUE(program_.MainWindow->isVisible());
    EXPECT_EQ(platform::ui::MainForm(), program_.MainWindow.get());
    ASSERT_NE(BD(), nullptr);
    EXPECT_EQ(BD()->objectName(), "BD");
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->objectName() == "SplashForm" && widget->isVisible())
            << "the splash is gone once the main window shows";
}

TEST_F(StartSequence, LaterStartRepairsTheDataFolderAndKeepsSettings) {
    // PathDados is written without its final slash. The start rewrites it as "srv/dados/" and
    // keeps PermiteProcura=0 and Visual=3 as they were.
    WriteFile(Ini(),
              "[Init]\nPathDados=" + temp_.File("srv/dados") + "\nPermiteProcura=0\nVisual=3\n"
              "ExtensaoCorrigida=S\nFullPathCorrigido=S\nURLdoSite=https://premio.example\n");
    platform::ui::TScriptedDialogsScope dialogs;
    dialogs->PrinterName = std::nullopt;  // no default printer on this machine
    ASSERT_TRUE(StartProgram(program_, 0));
    std::string content = ReadFile(Ini());
    EXPECT_NE(content.find("PathDados=" + temp_.File("srv/dados") + "/\n"), std::string::npos)
        << content;
    EXPECT_NE(content.find("PermiteProcura=0\n"), std::string::npos) << content;
    EXPECT_NE(content.find("Visual=3\n"), std::string::npos) << content;
    // With no printer found, no DefaultPrinter key is written; the only trace is the message
    // logged below.
    EXPECT_EQ(content.find("DefaultPrinter"), std::string::npos) << content;
    EXPECT_EQ(AppState().URLdoSite, "https://premio.example");
    EXPECT_EQ(dialogs->Log(),
              (std::vector<std::string>{
                  "printer",
                  "message|Velantrisk 2022|Erro na tentativa de identificar uma impressora padrão. "
                  "Configure uma impressora padrão no sistema."}));
}

// The tables can be written but a piece folder cannot (no write permission at all, which the
// program honours for the superuser too): the start names that folder, once, in Portuguese.
TEST_F(StartSequence, AReadOnlyPieceFolderIsNamedAtStart) {
    const std::string dados = temp_.File("programa/dados/");
    std::filesystem::create_directories(dados + "impressas");
    // PastaProtegida removes write permission from the impressas folder for the rest of this test.
    testsupport::PastaProtegida protegida(dados + "impressas");
    platform::ui::TScriptedDialogsScope dialogs;
    dialogs->PrinterName = "Impressora Teste";
    ASSERT_TRUE(StartProgram(program_, 0));
    // Pending events run before the log is read.
    QApplication::processEvents();
    // The expected alert is built by the same routine from the list of read-only folders. Its
    // lines are separated by "\r\n".
    const std::string aviso = TextoPastasDePecasSomenteLeitura({dados + "impressas/"});
    EXPECT_EQ(aviso,
              "A pasta de peças abaixo não pode ser gravada (protegida contra gravação, somente "
              "leitura):\r\n\r\n" + dados + "impressas/\r\n\r\nNenhuma peça poderá ser "
              "importada, substituída ou apagada nela. Para voltar a trabalhar com as peças, "
              "libere a gravação da pasta.");
    EXPECT_EQ(dialogs->Log(),
              (std::vector<std::string>{"printer", "sound|exclamation", "message|Alerta|" + aviso}));
    EXPECT_FALSE(AppState().DadosSomenteLeitura) << "the tables can still be written";
    // Later activations say nothing more while the folder stays so.
    dialogs->Events.clear();
    program_.MainWindow->FormActivate();
    EXPECT_EQ(dialogs->Log(), std::vector<std::string>{});
}

// An installation that lacks one of its tables: the start says which, in Portuguese, and the
// program ends with 1 without showing a main window whose every command would fail on tables
// that are not there.
TEST_F(StartSequence, AStartWithoutTheInstallationsTablesShowsNoMainWindow) {
    // All three files of the Regional table are removed from the initial data. The message then
    // names Regional.dat under the data folder programa/dados/.
    for (const char* extensao : {".dat", ".idx", ".blb"})
        std::filesystem::remove(temp_.File("programa/dados-iniciais/Regional") + extensao);
    platform::ui::TScriptedDialogsScope dialogs;
    dialogs->PrinterName = "Impressora Teste";
    EXPECT_FALSE(StartProgram(program_, 0));
    EXPECT_EQ(program_.ExitCode, 1);
    QApplication::processEvents();
    // The main window either was never made or was never shown.
    EXPECT_TRUE(program_.MainWindow == nullptr || !program_.MainWindow->isVisible());
    const std::vector<std::string> mensagens = dialogs->Messages();
    // Exactly one message is expected; on failure the whole log is printed.
    ASSERT_EQ(mensagens.size(), 1u) << testing::PrintToString(dialogs->Log());
    EXPECT_EQ(mensagens[0], TextoTabelaDaInstalacaoFaltando(temp_.File("programa/dados/"),
                                                            "Regional.dat"));
}

TEST_F(StartSequence, TheStartedProgramSpeaksPortugueseAndShowsItsIcon) {
    platform::ui::TScriptedDialogsScope dialogs;
    dialogs->PrinterName = "Impressora Teste";
    ASSERT_TRUE(StartProgram(program_, 0));

    // A question of the program, in the program's own message service, answered with Esc.
    std::unique_ptr<platform::ui::TDialogService> qt = platform::ui::MakeQtDialogService();
    platform::ui::MessageRequest pergunta{
        "Velantrisk 2022", "Prossegue?", platform::ui::MsgIcon::Question,
        {{platform::ui::MsgButton::Yes, {}}, {platform::ui::MsgButton::No, {}}},
        platform::ui::MsgButton::Yes, platform::ui::MsgButton::No};
    std::vector<std::string> botoes;
    // The box's button texts are collected with the '&' mnemonic marks removed. They are sorted so
    // that layout order does not matter, then Esc is pressed. The request's last button, No, is
    // what Message must return.
    testsupport::AnswerNextModal resposta([&](QWidget* caixa) {
        for (QAbstractButton* botao : caixa->findChildren<QAbstractButton*>())
            botoes.push_back(botao->text().remove('&').toStdString());
        std::sort(botoes.begin(), botoes.end());
        QTest::keyClick(testsupport::KeyTarget(caixa), Qt::Key_Escape);
    });
    EXPECT_EQ(qt->Message(pergunta), platform::ui::MsgButton::No);
    // Qt's standard Yes and No buttons appear as "Sim" and "Não", which shows the Portuguese
    // translation is loaded.
    EXPECT_EQ(botoes, (std::vector<std::string>{"Não", "Sim"}));

    // The program's icon, drawn in the sizes a desktop asks for.
    const QIcon icone = program_.MainWindow->windowIcon();
    ASSERT_FALSE(icone.isNull());
    const QList<QSize> tamanhos = icone.availableSizes();
    for (int lado : {16, 32, 48})
        EXPECT_TRUE(tamanhos.contains(QSize(lado, lado))) << lado;
    // The icon is drawn at 32×32. The centre pixel (16,16) must differ from the edge pixel (1,16).
    const QImage imagem = icone.pixmap(32, 32).toImage();
    EXPECT_NE(imagem.pixel(16, 16), imagem.pixel(1, 16)) << "a star on its ground";
}

TEST_F(StartSequence, StartWhileAnotherInstanceRunsDoesNothingButCallIt) {
    // This test process claims the program's single-instance name first, so StartProgram finds
    // another instance already primary.
    platform::ui::TSingleInstance running(kNomeDoPrograma);
    int activations = 0;
    running.SetOnActivate([&] { ++activations; });
    ASSERT_TRUE(running.TryBecomePrimary());
    // The title is blanked here so the check below shows that StartProgram never set it.
    platform::ui::SetApplicationTitle("");
    platform::ui::TScriptedDialogsScope dialogs;

    SplashSpy spy;
    QApplication::instance()->installEventFilter(&spy);
    EXPECT_FALSE(StartProgram(program_, 0));
    QApplication::instance()->removeEventFilter(&spy);

    EXPECT_FALSE(spy.seen) << "no splash window";
    EXPECT_EQ(program_.MainWindow, nullptr);
    EXPECT_EQ(program_.DataModule, nullptr);
    EXPECT_EQ(AppState().Ano, "") << "not even the edition is read";
    EXPECT_EQ(platform::ui::ApplicationTitle(), "");
    EXPECT_FALSE(std::filesystem::exists(Ini())) << "no setting is touched";
    EXPECT_TRUE(dialogs->Events.empty()) << "nothing is shown";
    QElapsedTimer timer;
    timer.start();
    // The activation request reaches the running instance through the event loop. Events are
    // pumped every 5 ms for up to kEventWaitMs.
    while (activations == 0 && timer.elapsed() < testsupport::kEventWaitMs) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_EQ(activations, 1) << "the running instance is asked to come forward";
}

namespace {

// Starts the program with the environment overridden; returns its process id.
pid_t Spawn(const std::string& exe, const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    // The test's own environment is copied, less any entry whose "NAME=" prefix matches an
    // override. The compared length includes the '=', so "HOME=/x" replaces "HOME=/root" but not
    // "HOMEPATH=...".
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& o : overrides)
            if (entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    // envp points into the strings of env, which stay alive until posix_spawn has returned.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = exe;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = -1;
    // Returns -1 when posix_spawn fails, which the callers' ASSERT_GT turns into a test failure.
    if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

// Waits for the process to end; its exit code, or -1 when it did not end in time.
int WaitExit(pid_t pid, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // WNOHANG lets the loop poll every 50 ms up to the limit. A death by signal is reported as
        // 128 plus the signal number. On timeout the child is left unreaped.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

void CopyProgram(const std::string& folder) {
    // Each copy gets its own folder and initial data, so each instance would write its own
    // settings file there.
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(VELANTRISK_EXE, folder + "/velantrisk",
                               std::filesystem::copy_options::overwrite_existing);
    testsupport::InstalaDadosIniciais(folder);
}

}  // namespace

TEST(TwoProcesses, SecondStartExitsWithZeroWhileTheFirstRuns) {
    TempFolder temp;
    for (const char* sub : {"run", "home", "data", "tmp"})
        std::filesystem::create_directories(temp.File(sub));
    ::chmod(temp.File("run").c_str(), 0700);
    CopyProgram(temp.File("primeiro"));
    CopyProgram(temp.File("segundo"));
    // Offscreen display, private home, data, temp and runtime folders are shared by both
    // processes, so they meet the same single-instance name. Leak detection is off so a leak
    // report cannot change an exit code.
    const std::vector<std::string> env = {
        "QT_QPA_PLATFORM=offscreen",  "XDG_RUNTIME_DIR=" + temp.File("run"),
        "HOME=" + temp.File("home"),  "XDG_DATA_HOME=" + temp.File("data"),
        "TMPDIR=" + temp.File("tmp"), "ASAN_OPTIONS=detect_leaks=0"};

    pid_t first = Spawn(temp.File("primeiro/velantrisk"), env);
    ASSERT_GT(first, 0);
    // The first instance has passed its guard, splash and settings once its settings file holds
    // the first-start keys.
    const std::string firstIni = temp.File("primeiro/Velantrisk2022.ini");
    // The settings file is polled every 50 ms for up to 60 s. "PermiteProcura=1" appears only once
    // the first instance has written its first-start keys.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadFile(firstIni).find("PermiteProcura=1") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(ReadFile(firstIni).find("PermiteProcura=1"), std::string::npos)
        << "the first instance did not start";

    pid_t second = Spawn(temp.File("segundo/velantrisk"), env);
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitExit(second, std::chrono::seconds(30)), 0);
    EXPECT_FALSE(std::filesystem::exists(temp.File("segundo/Velantrisk2022.ini")))
        << "the second start touches no setting";
    // waitpid with WNOHANG returns 0 while the process has not ended.
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first instance still runs";

    ::kill(first, SIGTERM);
    // Any exit code is accepted; the check is only that SIGTERM ends the first instance within 30
    // s.
    EXPECT_NE(WaitExit(first, std::chrono::seconds(30)), -1);
}
