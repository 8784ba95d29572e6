// The settings window: its refusals, the switch to another data folder, and how it looks.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/CaixaDePasta.h"
#include "desk/FormDefinicoes.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace desk;
using platform::ui::TScriptedDialogsScope;
using testsupport::TempFolder;

// Fake of the data layer the form drives: each override only appends a word to Log, so a test can
// check which calls were made and in what order. Conecta logs the folder before it throws, so a
// refused connection still shows in Log, and it throws only for the folder equal to Recusa.
class TDefinicoesDeTeste : public TDadosDasDefinicoes {
  public:
    void Desconecta() override { Log.push_back("desconecta"); }
    void Conecta(const std::string& pasta) override {
        Log.push_back("conecta " + pasta);
        if (pasta == Recusa) throw std::runtime_error("não conecta");
    }
    void DesativaSessao() override { Log.push_back("sessao"); }
    void AtualizaJanela() override { Log.push_back("janela"); }
    std::vector<std::string> Log;
    std::string Recusa;
};

// A folder holding the required tables (all but the one left out).
void FazPastaDeDados(const std::string& pasta, const std::string& semEste = {}) {
    // create_directories also makes missing parents, so a nested path such as raiz / "rede/dados"
    // works in one call.
    std::filesystem::create_directories(pasta);
    for (const std::string& nome : kArquivosNecessarios) {
        if (nome == semEste) continue;
        // Letter case of the names on disk does not matter.
        std::string emDisco = nome;
        if (nome == "Parm.dat") emDisco = "PARM.DAT";
        // The files stay empty, so the form's check can only be about which names are present; a
        // file that fails to open is skipped without a report.
        FILE* f = std::fopen((pasta + "/" + emDisco).c_str(), "w");
        if (f != nullptr) std::fclose(f);
    }
}

// Each test starts with the complete folder "atual" as the current data folder, stored in AppState
// with a trailing "/". The program folder is a fresh temporary folder, which is why the tests can
// expect LeIni to return "" until a change is accepted. The destructor clears the three AppState
// values so one test cannot leak into the next.
class FormDefinicoesTest : public ::testing::Test {
  protected:
    FormDefinicoesTest() {
        testsupport::EnsureApplication();
        AppState().PathExe = programa.Path();
        AppState().ArquivoIni = "Velantrisk2022.ini";
        // The members programa and raiz are built before this body runs, so their folders already
        // exist here.
        FazPastaDeDados(raiz / "atual");
        AppState().PathDados = raiz / "atual/";
    }
    ~FormDefinicoesTest() override {
        AppState().PathExe.clear();
        AppState().ArquivoIni.clear();
        AppState().PathDados.clear();
    }

    // Types the folder and presses "Alterar".
    bool Altera(TFormDefinicoes& form, const std::string& pasta) {
        // The handler is called directly rather than through a click, so its bool result can be
        // returned to the test.
        form.DirectoryEdit1->SetTexto(pasta);
        return form.BtnProsseguirClick();
    }

    TempFolder programa{"dk8-def-programa"};
    TempFolder raiz{"dk8-def-raiz"};
    TDefinicoesDeTeste dados;
};

// Checks the captions and mnemonics, the label bound to the edit and the tab order from the edit
// to its browse button. It then checks that the window really paints and that its layout stretches
// the folder box.
TEST_F(FormDefinicoesTest, TheWindowShowsTheCurrentFolderWithItsLabelsAndKeys) {
    TFormDefinicoes form(dados);
    EXPECT_EQ(form.windowTitle().toStdString(), "Configurações");
    EXPECT_EQ(form.PageControl->tabText(0).toStdString(), "&Diretório de Dados");
    EXPECT_EQ(form.LabelDiretorioAtual->text().toStdString(), raiz / "atual/");
    EXPECT_EQ(form.DirectoryEdit1->Texto(), raiz / "atual/");
    EXPECT_TRUE(form.BtnProsseguir->isDefault());
    EXPECT_EQ(form.BtnProsseguir->text().toStdString(), "&Alterar");
    EXPECT_EQ(form.BtnCancelar->text().toStdString(), "&Cancelar");
    EXPECT_EQ(form.BtnRetorna->text().toStdString(), "&Retorna");
    auto* label = form.findChild<QLabel*>("Label2");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), "&Novo Diretório dos Dados do Velantrisk:");
    // The buddy is the inner edit, not the composite box, so the "&N" key lands in the text field.
    EXPECT_EQ(label->buddy(), form.DirectoryEdit1->Edit());
    EXPECT_EQ(form.DirectoryEdit1->Edit()->nextInFocusChain(), form.DirectoryEdit1->Botao());

    form.resize(560, 240);
    form.show();
    QImage imagem = form.grab().toImage();
    // Every second pixel in both directions is sampled: 560×240 gives 280×120 samples, which is
    // plenty to find more than four colours.
    std::set<QRgb> cores;
    for (int y = 0; y < imagem.height(); y += 2)
        for (int x = 0; x < imagem.width(); x += 2) cores.insert(imagem.pixel(x, y));
    EXPECT_GT(cores.size(), 4U);  // painted: labels, box and buttons, not one flat colour
    // A screenshot is written only when the variable names a folder, so ordinary runs leave no
    // files.
    if (const char* pasta = std::getenv("VELANTRISK_SCREENSHOTS"))
        imagem.save(QString::fromStdString(std::string(pasta) + "/DK8-definicoes.png"));
    // A wider window widens the folder box.
    const int antes = form.DirectoryEdit1->width();
    form.resize(800, 240);
    // grab() makes the pending resize and layout take effect before the width is read again.
    form.grab();
    EXPECT_GT(form.DirectoryEdit1->width(), antes);
}

// A path with or without the trailing "/" counts as the current folder and is refused before the
// data layer is touched. A folder lacking a table, or not existing at all, is refused after a
// disconnect, and the current folder is then reconnected, which is why those logs hold no
// "conecta" for the refused folder.
TEST_F(FormDefinicoesTest, TheSameFolderAndAFolderWithoutEveryTableAreRefused) {
    FazPastaDeDados(raiz / "incompleta", "Premiacoes.dat");
    struct Caso {
        std::string pasta;
        std::string mensagem;
        std::vector<std::string> log;
    } casos[] = {
        {raiz / "atual/", kMesmoDiretorio, {}},
        {raiz / "atual", kMesmoDiretorio, {}},
        {raiz / "incompleta",
         MensagemArquivosFaltando(raiz / "incompleta"),
         {"desconecta", "conecta " + (raiz / "atual/")}},
        {raiz / "nenhuma",
         MensagemArquivosFaltando(raiz / "nenhuma"),
         {"desconecta", "conecta " + (raiz / "atual/")}},
    };
    for (const Caso& c : casos) {
        // A fresh scripted scope for each case, so Messages holds this case's single message only.
        TScriptedDialogsScope dialogs;
        dados.Log.clear();
        TFormDefinicoes form(dados);
        EXPECT_FALSE(Altera(form, c.pasta)) << c.pasta;
        EXPECT_EQ(dialogs->Messages(), std::vector<std::string>{c.mensagem}) << c.pasta;
        EXPECT_EQ(dados.Log, c.log) << c.pasta;
        EXPECT_EQ(AppState().PathDados, raiz / "atual/");
        EXPECT_EQ(LeIni(kSecaoIni, "PathDados"), "");
        // A result of 0 means the dialog was neither accepted nor rejected; it simply stays open.
        EXPECT_EQ(form.result(), 0);
    }
    // Only the eight required tables are looked for.
    EXPECT_EQ(ArquivoNecessarioFaltando(raiz / "atual"), "");
    EXPECT_EQ(ArquivoNecessarioFaltando(raiz / "incompleta"), "Premiacoes.dat");
}

// Order on success: disconnect, connect to the chosen folder without a trailing "/", refresh the
// window, then end the session. The folder is stored in AppState and the ini file with the "/"
// added, and the dialog is accepted.
TEST_F(FormDefinicoesTest, AnotherFolderIsConnectedAndStored) {
    // The parent of a folder named "dados" selects that folder.
    FazPastaDeDados(raiz / "rede/dados");
    TScriptedDialogsScope dialogs;
    TFormDefinicoes form(dados);
    EXPECT_TRUE(Altera(form, raiz / "rede/"));
    EXPECT_EQ(dados.Log, (std::vector<std::string>{"desconecta", "conecta " + (raiz / "rede/dados"),
                                                   "janela", "sessao"}));
    EXPECT_EQ(AppState().PathDados, raiz / "rede/dados/");
    EXPECT_EQ(LeIni(kSecaoIni, "PathDados"), raiz / "rede/dados/");
    EXPECT_EQ(dialogs->Messages(), std::vector<std::string>{kDiretorioAlterado});
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

// When Conecta throws, the form disconnects again and reconnects to the previous folder before the
// exception leaves the handler. Nothing is stored.
TEST_F(FormDefinicoesTest, AFailedConnectionKeepsThePreviousFolder) {
    FazPastaDeDados(raiz / "outra");
    dados.Recusa = raiz / "outra";
    TScriptedDialogsScope dialogs;
    TFormDefinicoes form(dados);
    EXPECT_THROW(Altera(form, raiz / "outra"), std::runtime_error);
    EXPECT_EQ(dados.Log, (std::vector<std::string>{"desconecta", "conecta " + (raiz / "outra"),
                                                   "desconecta", "conecta " + (raiz / "atual/")}));
    EXPECT_EQ(AppState().PathDados, raiz / "atual/");
    EXPECT_EQ(LeIni(kSecaoIni, "PathDados"), "");
}

TEST_F(FormDefinicoesTest, TheFolderBrowserFillsTheBoxAndCancelKeepsIt) {
    TScriptedDialogsScope dialogs;
    TFormDefinicoes form(dados);
    // The first browse is answered with nullopt (cancelled) and must leave the text alone; the
    // second answer fills the box. Browsing never touches the data layer.
    dialogs->TextAnswers = {std::nullopt, raiz.Dir()};
    form.DirectoryEdit1->Botao()->click();
    EXPECT_EQ(form.DirectoryEdit1->Texto(), raiz / "atual/");
    form.DirectoryEdit1->Botao()->click();
    EXPECT_EQ(form.DirectoryEdit1->Texto(), raiz.Dir());
    EXPECT_TRUE(dados.Log.empty());
    form.BtnRetorna->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

}  // namespace
