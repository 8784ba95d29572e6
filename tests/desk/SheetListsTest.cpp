// The windows around the technical sheets, offscreen: the notice before a company's first sheet
// (its texts, its results and the model document), with a screenshot.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "desk/AppState.h"
#include "desk/FormAvisaPrimeiraFicha.h"
#include "tests/desk/PieceDialogFixture.h"

namespace {

using desk::TFormAvisaPrimeiraFicha;

class FirstSheetNotice : public testsupport::PieceDialogTest {};

TEST_F(FirstSheetNotice, ResultsAndTheModelDocument) {
    desk::AppState().PathExe = temp_.File("programa/");
    desk::AppState().URLdoSite = "https://www.premio.example";
    std::filesystem::create_directories(desk::AppState().PathExe);
    const std::string modelo = desk::AppState().PathExe + "PremioMarvolento2022-FichaTecnica.doc";
    EXPECT_EQ(desk::ModeloDaFichaTecnica(), modelo);

    TFormAvisaPrimeiraFicha aviso;
    testsupport::ShowActive(&aviso);
    EXPECT_EQ(aviso.windowTitle().toStdString(), "Leia, por favor!");
    EXPECT_EQ(aviso.Memo1->toPlainText().split('\n').size(), 9);
    EXPECT_EQ(aviso.BtnProsseguir->text().toStdString(), "&Já tenho tudo. Pode prosseguir.");
    testsupport::Screenshot(&aviso, "FormAvisaPrimeiraFicha", "DK5-");

    // The model document missing: the file-not-found message names it.
    aviso.BtnVerFichaTecnica->click();
    EXPECT_EQ(dialogs_->Log(),
              (std::vector<std::string>{
                  testsupport::kErrorSound,
                  testsupport::Msg("O arquivo '" + modelo +
                                   "' não foi encontrado!\nVerifique em \"Iniciar/Programas/"
                                   "Tesquimo/Prêmio Marvolento\".\nOu no site do Prêmio "
                                   "Marvolento (https://www.premio.example).")}));
    // Present: opened with the desktop's default application.
    std::ofstream(modelo) << "modelo";
    dialogs_->Events.clear();
    aviso.BtnVerFichaTecnica->click();
    ASSERT_EQ(dialogs_->Log().size(), 1u);
    EXPECT_EQ(dialogs_->Log()[0].rfind("url|file://", 0), 0u) << dialogs_->Log()[0];

    aviso.BtnProsseguir->click();
    EXPECT_EQ(aviso.result(), TFormAvisaPrimeiraFicha::kProsseguir);
    TFormAvisaPrimeiraFicha outro;
    outro.show();
    outro.BtnCancelar->click();
    EXPECT_EQ(outro.result(), TFormAvisaPrimeiraFicha::kCancelar);
    TFormAvisaPrimeiraFicha fechado;
    fechado.show();
    QTest::keyClick(&fechado, Qt::Key_Escape);
    EXPECT_EQ(fechado.result(), 0);
}

}  // namespace
