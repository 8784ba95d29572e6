// The removal chooser and the JPG viewer offscreen: the chooser's sizes, its refusal without a
// choice, viewing a file piece or an address from it; the viewer with a missing, a damaged and a
// good picture, its scaled display and its folder buttons; screenshots of both.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <memory>

#include "desk/FormRetiraTrabalho.h"
#include "desk/FormVisualizaJpg.h"
#include "desk/PieceFiles.h"
#include "platform/core/Exceptions.h"
#include "tests/desk/JpegFixture.h"
#include "tests/desk/PieceDialogFixture.h"

using namespace desk;
using testsupport::Alert;
using testsupport::kErrorSound;
using testsupport::MakeJpeg;
using testsupport::ModalCloser;
using testsupport::Msg;
using testsupport::WriteFile;

namespace {

// The missing-file alert, expected wherever a chooser or viewer is asked for a picture it cannot
// find; the tests below see it both from the chooser and from the viewer helpers.
const std::string kAusente = Alert(kMensagemJpgAusente);
const std::string kSemEscolha = Msg("Primeiro selecione um trabalho!");

// The base fixture supplies dialogs_, whose Log() records sounds, messages and browser requests in
// order, and Pasta(), the folder of a piece kind, that the tests here build on.
class PieceView : public testsupport::PieceDialogTest {
  protected:
    // Adds one radio button per item in the given order, then shows the form active so that its
    // focus and layout are settled before a test reads them.
    std::unique_ptr<TFormRetiraTrabalho> Chooser(const std::string& tipo,
                                                 std::initializer_list<std::string> items) {
        auto form = std::make_unique<TFormRetiraTrabalho>(tipo);
        for (const std::string& item : items) form->RadioGroupTrabalhos->Adiciona(item);
        testsupport::ShowActive(form.get());
        return form;
    }
    // A real mouse click inside the button at (5, 5), unlike SetItemIndex, so the choice goes the
    // way a person makes it.
    void Choose(TFormRetiraTrabalho& form, int index) {
        QTest::mouseClick(form.RadioGroupTrabalhos->Botao(index), Qt::LeftButton, {}, QPoint(5, 5));
    }
    // True when any visible top-level widget is a viewer; it is used to check that a warning or a
    // failed load leaves no viewer on screen.
    static bool ViewerOpen() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<TFormVisualizaJpg*>(w) != nullptr && w->isVisible()) return true;
        return false;
    }
};

}  // namespace

TEST_F(PieceView, ChooserSizeFollowsTheChoices) {
    auto form = Chooser("impressas", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    EXPECT_EQ(form->windowTitle(), "Selecione o trabalho a ser retirado:");
    EXPECT_EQ(form->RadioGroupTrabalhos->title(), " Trabalho(s) Listado(s) ");
    // Four choices at 30 pixels each give a group of 120, and the window is the group plus 90 (the
    // rule the loop below checks), so 210.
    EXPECT_EQ(form->RadioGroupTrabalhos->height(), 120);
    EXPECT_EQ(form->height(), 210);
    EXPECT_EQ(form->focusWidget(), form->BtnRetirar);
    EXPECT_TRUE(form->BtnRetirar->isDefault());
    // More than ten distinct colours shows that the saved screenshot holds painted widgets and not
    // a blank surface.
    const QImage shot = testsupport::Screenshot(form.get(), "FormRetiraTrabalho");
    EXPECT_GT(testsupport::Colours(shot), 10u);

    // Counts 1 and 2 are checked only against the group-plus-90 rule; from 3 to 9 the group height
    // is also exactly 30 per choice.
    for (int n = 1; n <= 9; ++n) {
        auto more = std::make_unique<TFormRetiraTrabalho>("promo");
        for (int i = 0; i < n; ++i) more->RadioGroupTrabalhos->Adiciona("p" + std::to_string(i));
        testsupport::ShowActive(more.get());
        // From three choices on each takes 30 pixels; fewer keep the group's title and buttons.
        if (n >= 3) EXPECT_EQ(more->RadioGroupTrabalhos->height(), 30 * n) << n;
        EXPECT_EQ(more->height(), more->RadioGroupTrabalhos->height() + 90) << n;
    }

    // The window still resizes.
    form->resize(600, 400);
    // Lets the layout carry out the resize before the group's height is read again.
    QApplication::processEvents();
    EXPECT_GT(form->RadioGroupTrabalhos->height(), 120);
}

TEST_F(PieceView, ChooserNeedsAChoice) {
    auto form = Chooser("Filme", {"http://youtu.be/abcdefghijk", "http://vimeo.com/1&2"});
    form->BtnRetirar->click();
    form->BtnVisualizar->click();
    // Each refused click logs the error sound first and then the message, so two clicks give four
    // entries in this order.
    EXPECT_EQ(dialogs_->Log(),
              (std::vector<std::string>{kErrorSound, kSemEscolha, kErrorSound, kSemEscolha}));
    EXPECT_TRUE(form->isVisible());
    EXPECT_NE(form->result(), QDialog::Accepted);
    EXPECT_FALSE(form->Escolhido());

    // "&" in an address is shown as it is, and read back as it is.
    auto* second = static_cast<QRadioButton*>(form->RadioGroupTrabalhos->Botao(1));
    // A single "&" in a button text is taken by Qt as a shortcut marker, so the text holds it
    // doubled; Escolhido below must undo the doubling to give back the address as it was added.
    EXPECT_EQ(second->text(), "http://vimeo.com/1&&2");
    Choose(*form, 1);
    EXPECT_EQ(form->Escolhido(), "http://vimeo.com/1&2");
    form->BtnRetirar->click();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(PieceView, ChooserShowsTheChosenPiece) {
    // Addresses ("Filme" is not a folder name) open in the browser, web addresses only.
    auto radio = Chooser("Filme", {"http://soundcloud.com/agencia/spot", "file:///etc/passwd"});
    radio->RadioGroupTrabalhos->SetItemIndex(0);
    radio->BtnVisualizar->click();
    radio->RadioGroupTrabalhos->SetItemIndex(1);
    radio->BtnVisualizar->click();
    EXPECT_EQ(dialogs_->Log(),
              (std::vector<std::string>{"url|http://soundcloud.com/agencia/spot",
                                        Alert("Por favor, digite a URL com o \"http://\".")}));
    EXPECT_TRUE(radio->isVisible()) << "viewing does not close the chooser";

    // File pieces open in the viewer; a missing one and a name that would leave the folder get
    // the missing-file warning.
    MakeJpeg(Pasta("exterior") + "ALFA-sol(ext)-1.jpg", JCS_RGB, 3, false, 64, 48);
    auto exterior = Chooser("exterior", {"ALFA-sol(ext)-1.jpg", "sumiu.jpg", "../../x.jpg"});
    // Drops the browser entry and the alert logged above, so the log below holds only what these
    // three views produce.
    dialogs_->Events.clear();
    // The closer records the title of each modal window and closes it, so the viewer opened for
    // the existing file does not block the loop.
    ModalCloser closer;
    for (int i = 0; i < 3; ++i) {
        exterior->RadioGroupTrabalhos->SetItemIndex(i);
        exterior->BtnVisualizar->click();
    }
    // Only the existing file reached the viewer; "sumiu.jpg" and the name that climbs out with
    // "../" each produced the missing-file alert instead.
    EXPECT_EQ(closer.Titles, (std::vector<std::string>{"ALFA-sol(ext)-1.jpg"}));
    EXPECT_EQ(dialogs_->Log(), (std::vector<std::string>{kAusente, kAusente}));
    EXPECT_FALSE(ViewerOpen());
}

TEST_F(PieceView, ViewerWarnsOfAMissingFileAndRaisesOnADamagedOne) {
    // For a missing file the factory warns and gives no form; MostraJpg warns as well, which is
    // why the alert is logged twice.
    EXPECT_EQ(CriaVisualizadorJpg(Pasta("impressas") + "nao-existe.jpg"), nullptr);
    MostraJpg(Pasta("impressas") + "nao-existe.jpg");
    EXPECT_EQ(dialogs_->Log(), (std::vector<std::string>{kAusente, kAusente}));
    EXPECT_FALSE(ViewerOpen());

    dialogs_->Events.clear();
    // Three files that exist but cannot be decoded: plain text, a run of six bytes and an empty
    // file.
    const struct {
        const char* name;
        std::string bytes;
    } damaged[] = {{"texto.jpg", "isto nao e uma imagem"},
                   {"cabecalho.jpg", std::string("\xFF\xD8\xFF\xC0\x00\x03", 6)},
                   {"vazio.jpg", ""}};
    for (const auto& d : damaged) {
        WriteFile(Pasta("impressas") + d.name, d.bytes);
        // Unlike a missing file, a damaged one makes MostraJpg throw instead of warning, and no
        // viewer is left visible.
        EXPECT_THROW(MostraJpg(Pasta("impressas") + d.name), platform::Exception) << d.name;
        EXPECT_FALSE(ViewerOpen()) << d.name;
    }
    EXPECT_TRUE(dialogs_->Log().empty()) << "the caller reports the loader's error";
}

TEST_F(PieceView, ViewerShowsThePictureScaledToTheWindow) {
    const std::string path = Pasta("promo") + "ALFA-sol(prm)-1.JPG";
    MakeJpeg(path, JCS_RGB, 3, false, 400, 100);
    // Found whatever the letter case of the name.
    std::unique_ptr<TFormVisualizaJpg> form =
        CriaVisualizadorJpg(Pasta("promo") + "alfa-SOL(prm)-1.jpg");
    ASSERT_NE(form, nullptr);
    // The title is the name as it is on disk, not the spelling asked for.
    EXPECT_EQ(form->windowTitle(), "ALFA-sol(prm)-1.JPG");
    EXPECT_EQ(form->Image1->Picture().size(), QSize(400, 100));
    testsupport::ShowActive(form.get());
    // The picture is 4:1, so in each of these windows its width is the limit: a drawn width of 400
    // gives a height of 100, and a tolerance of 4 on height times 4 allows one pixel of rounding.
    for (QSize size : {QSize(700, 500), QSize(500, 700), QSize(200, 600)}) {
        form->resize(size);
        QApplication::processEvents();
        const QRect area = form->Image1->rect();
        const QRect drawn = form->Image1->PictureRect();
        EXPECT_TRUE(area.contains(drawn)) << size.width();
        EXPECT_EQ(drawn.width(), area.width()) << "the picture fills the width";
        EXPECT_NEAR(drawn.height() * 4, drawn.width(), 4) << "proportions kept";
        EXPECT_NEAR(drawn.center().y(), area.center().y(), 1) << "centred";
    }
    const QImage shot = testsupport::Screenshot(form.get(), "FormVisualizaJpg");
    EXPECT_GT(testsupport::Colours(shot), 10u);

    // Pictures larger than the display limit arrive scaled down; CMYK pieces are shown too.
    EXPECT_EQ(CarregaImagem(path, 100).size(), QSize(100, 25));
    const std::string png = Pasta("promo") + "grande.png";
    QImage(400, 200, QImage::Format_RGB32).save(QString::fromStdString(png), "PNG");
    EXPECT_EQ(CarregaImagem(png, 100).size(), QSize(100, 50));
    MakeJpeg(Pasta("promo") + "cmyk.jpg", JCS_CMYK, 4, false, 20, 10);
    EXPECT_EQ(CarregaImagem(Pasta("promo") + "cmyk.jpg", 100).size(), QSize(20, 10));
}

TEST_F(PieceView, ViewerButtonsOpenThePieceFoldersAndReturnCloses) {
    // Made at the helper's default size, which the modal check below expects to be 16×8.
    MakeJpeg(Pasta("design") + "p.jpg", JCS_GRAYSCALE, 1, false);
    std::unique_ptr<TFormVisualizaJpg> form = CriaVisualizadorJpg(Pasta("design") + "p.jpg");
    ASSERT_NE(form, nullptr);
    testsupport::ShowActive(form.get());
    EXPECT_EQ(form->BtnVerPastaPrint->text(), "Abrir a pasta &Impressas");
    EXPECT_EQ(form->BtnVerPastaPromo->text(), "Abrir a pasta Pro&mo");
    // One click per folder button, in the same order as the folders array, so that log entry i can
    // be matched with folder i.
    for (QPushButton* b : {form->BtnVerPastaPrint, form->BtnVerPastaExterior,
                           form->BtnVerPastaPromo, form->BtnVerPastaDesign})
        b->click();
    const std::vector<std::string> log = dialogs_->Log();
    const char* folders[] = {"impressas", "exterior", "promo", "design"};
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // rfind with a start of 0 tests that the entry begins with a file: address.
        EXPECT_EQ(log[i].rfind("url|file:///", 0), 0u) << log[i];
        EXPECT_NE(log[i].find(std::string("/dados/") + folders[i]), std::string::npos) << log[i];
    }
    EXPECT_TRUE(form->isVisible()) << "the viewer stays open";
    form->BtnRetornar->click();
    EXPECT_FALSE(form->isVisible());

    // MostraJpg shows the viewer modally until it is closed.
    ModalCloser closer;
    // Runs on each modal window before the closer dismisses it, checking that it is a viewer
    // holding the loaded picture.
    closer.Examine = [](QWidget* w) {
        auto* viewer = dynamic_cast<TFormVisualizaJpg*>(w);
        ASSERT_NE(viewer, nullptr);
        EXPECT_EQ(viewer->Image1->Picture().size(), QSize(16, 8));
    };
    // The folder and the file name are passed apart; the call returns only once the closer has
    // dismissed the modal viewer.
    MostraJpgDaPasta(Pasta("design"), "p.jpg");
    EXPECT_EQ(closer.Titles, (std::vector<std::string>{"p.jpg"}));
}
