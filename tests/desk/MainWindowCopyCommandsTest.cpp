// The backup, restore and archive commands installed into the main window: the menus open the
// folder panel on the window and write the archive, the copies go through the window's data and
// show their progress in its status bar; the panel answers Enter and Esc as a person presses
// them.
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "desk/CaixaDePasta.h"
#include "desk/ComandosDeCopia.h"
#include "desk/CopiaDeSeguranca.h"
#include "desk/PainelDeBackup.h"
#include "tests/desk/DadosCompletos.h"
#include "tests/desk/MainWindowFixture.h"

using namespace desk;

namespace {

using MainWindowCopyCommands = testsupport::MainWindowFixture;

// The three commands run in one window and feed each other: the backup writes into a fresh folder,
// the restore reads that same folder back (the panel proposes it again), and the archive is
// written into a folder given as the scripted text answer.
TEST_F(MainWindowCopyCommands, BackupRestoreAndArchiveFromTheMenus) {
    // A restore takes only a whole backup: the program's real tables.
    testsupport::CriaDadosCompletos(Dados(), 0);
    // One company with an entry: the rules disable the backup and zip items without entries, so
    // the menus used below must find them enabled.
    Empresas(1, true);
    TFormPrincipal& janela = Abre();
    // From here on the backup item does real copying, not the recorded opener: the checks below
    // look for files in the target folder, not for a name in Gravadas.Abertas.
    InstalaComandosDeCopia(janela, &Fatos, Gravadas.Janelas);
    std::filesystem::create_directories(Dados() + "design");
    testsupport::WriteFile(Dados() + "design/a.jpg", "jpeg");

    Item("menuGravacoesGravarBackup").trigger();
    auto* painel = janela.findChild<TPainelDeBackup*>("Panel2");
    ASSERT_NE(painel, nullptr);
    EXPECT_FALSE(painel->isHidden());
    EXPECT_EQ(painel->Label1->text().toStdString(), kLabelBackup1);
    janela.resize(1024, 700);
    if (const char* pasta = std::getenv("VELANTRISK_SCREENSHOTS"))
        janela.grab().save(QString::fromStdString(std::string(pasta) + "/DK8-painel.png"));

    const std::string copia = temp_.File("copia");
    painel->Dir1->SetTexto(copia);
    // Cleared so that front() is the first data call of the backup itself, not one left over from
    // the window's activation.
    Fatos.Chamadas.clear();
    painel->BtnProssegue->click();
    EXPECT_TRUE(painel->isHidden());
    EXPECT_FALSE(ArquivosDaPasta(copia).empty());
    EXPECT_EQ(Fatos.Chamadas.front(), "FechaDataSets");
    // A finished copy leaves the status line holding a single space and the progress bar hidden.
    EXPECT_EQ(janela.StatusLine->text().toStdString(), " ");
    EXPECT_TRUE(janela.ProgressBar1->isHidden());

    Item("menuGravacoesRecuperarBackup").trigger();
    EXPECT_FALSE(painel->isHidden());
    // The restore proposes the folder of the last backup, with a trailing slash added to it.
    EXPECT_EQ(painel->Dir1->Texto(), copia + "/");
    Fatos.Chamadas.clear();
    // The restore asks before it goes on; a scripted Yes lets it replace the data.
    Dialogos->MessageAnswers = {platform::ui::MsgButton::Yes};
    painel->BtnProssegue->click();
    // The data is closed and then opened again over the same data and program folders, in that
    // order.
    ASSERT_GE(Fatos.Chamadas.size(), 2U);
    EXPECT_EQ(Fatos.Chamadas[0], "Desconecta");
    EXPECT_EQ(Fatos.Chamadas[1], "Conecta|" + Dados() + "|" + Programa());
    EXPECT_EQ(Dialogos->Messages().back(), kRecuperacaoRealizada);

    const std::string saida = temp_.File("zip");
    std::filesystem::create_directories(saida);
    Dialogos->TextAnswers = {saida};
    Item("menuGravacoesZiparTudo").trigger();
    std::vector<std::string> zips = ArquivosDaPasta(saida);
    ASSERT_EQ(zips.size(), 1U);
    // rfind with position 0 is a prefix test: only the start of the name is fixed, and whatever
    // follows "dados-e-pecas-" may vary.
    EXPECT_EQ(zips[0].rfind("QZ2022SP-EMPRESA_1(dados-e-pecas-", 0), 0U) << zips[0];
}

// Keys reach the panel through the focused widget, as a person's keys do, and not through direct
// calls on its buttons.
TEST_F(MainWindowCopyCommands, TheFolderPanelAnswersEnterAndEsc) {
    Empresas(1, true);
    TFormPrincipal& janela = Abre();
    InstalaComandosDeCopia(janela, &Fatos, Gravadas.Janelas);
    janela.resize(1024, 700);
    janela.show();
    janela.activateWindow();
    // Key events go only to the focused widget of an active window, so the test waits for
    // activation before it sends any key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&janela, testsupport::kEventWaitMs));
    // Each call triggers the menu and then flushes the event queue, so the focus that the panel
    // sets on showing is in place before the next key is sent.
    auto abre = [&] {
        Item("menuGravacoesGravarBackup").trigger();
        auto* painel = janela.findChild<TPainelDeBackup*>("Panel2");
        EXPECT_TRUE(painel != nullptr && painel->isVisible());
        QApplication::processEvents();
        return painel;
    };

    // Esc in the folder box and Enter on the focused "Cancelar" close the panel, copying nothing.
    TPainelDeBackup* painel = abre();
    ASSERT_NE(painel, nullptr);
    // The panel opens with the focus in the folder box, so a bare Esc or Enter acts on the box.
    EXPECT_TRUE(painel->Dir1->Edit()->hasFocus());
    QTest::keyClick(painel->Dir1->Edit(), Qt::Key_Escape);
    EXPECT_TRUE(painel->isHidden());
    abre();
    painel->Dir1->Botao()->setFocus();
    QTest::keyClick(painel->Dir1->Botao(), Qt::Key_Escape);
    EXPECT_TRUE(painel->isHidden()) << "Esc on the browse button";
    abre();
    painel->BtnCancela->setFocus();
    QTest::keyClick(painel->BtnCancela, Qt::Key_Return);
    EXPECT_TRUE(painel->isHidden());
    // A copy starts with FechaDataSets (see the first test), so its absence here shows that none
    // of the three closings copied anything.
    EXPECT_TRUE(Fatos.Chamadas.empty() ||
                std::find(Fatos.Chamadas.begin(), Fatos.Chamadas.end(), "FechaDataSets") ==
                    Fatos.Chamadas.end());

    // Enter in the folder box, and on the focused "Prosseguir", copy.
    const std::string primeira = temp_.File("primeira");
    abre();
    // Everything is selected first, so the typed path replaces the folder the panel proposes
    // instead of being appended to it.
    painel->Dir1->Edit()->selectAll();
    QTest::keyClicks(painel->Dir1->Edit(), QString::fromStdString(primeira));
    QTest::keyClick(painel->Dir1->Edit(), Qt::Key_Return);
    EXPECT_TRUE(painel->isHidden());
    EXPECT_FALSE(ArquivosDaPasta(primeira).empty());
    const std::string segunda = temp_.File("segunda");
    abre();
    painel->Dir1->SetTexto(segunda);
    painel->BtnProssegue->setFocus();
    QTest::keyClick(painel->BtnProssegue, Qt::Key_Return);
    EXPECT_TRUE(painel->isHidden());
    EXPECT_FALSE(ArquivosDaPasta(segunda).empty());
}

}  // namespace
