// The two address dialogs offscreen, driven by keys and clicks: the new-address dialog with its
// tip, cleaning, checks on confirmation and browser button; the edit dialog whose checks run
// when "Ok" confirms and whose messages keep it open; screenshots of both.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include "desk/FormDigitaURL.h"
#include "desk/FormInsereURL.h"
#include "desk/TextHelpers.h"
#include "tests/desk/PieceDialogFixture.h"

using namespace desk;
using testsupport::Alert;
using testsupport::kErrorSound;
using testsupport::Msg;
using testsupport::ShowActive;

namespace {

// The film refusal exactly as the fixture's log records it. It is expected after the error sound
// both when the new-address dialog confirms and when the edit dialog's Ok runs its checks.
const std::string kFilme = Msg("A URL do filme deve citar o Youtube ou o Vimeo!");

// Each test reaches the fixture's recorded dialogs through dialogs_, so sounds, messages and
// browser calls are compared as log entries rather than shown to anyone.
class AddressDialogs : public testsupport::PieceDialogTest {};

}  // namespace

TEST_F(AddressDialogs, NewAddressIsConfirmedOnlyWhenItPassesTheRules) {
    TFormInsereURL form(kUrlFilme);
    ShowActive(&form);
    EXPECT_EQ(form.windowTitle(), "Localiza e Insere URL");
    // Both buttons start disabled while the address box is empty; the first typed characters
    // enable them.
    EXPECT_FALSE(form.BtnImportar->isEnabled());
    EXPECT_FALSE(form.BtnVerificar->isEnabled());
    EXPECT_EQ(form.focusWidget(), form.EditURL);
    const QString tip = form.RichEditDica->toPlainText();
    EXPECT_TRUE(tip.startsWith(QString::fromUtf8("» Filmes devem ser inscritos")))
        << tip.toStdString();
    // Three line breaks means the film tip holds four lines.
    EXPECT_EQ(tip.count('\n'), 3) << "four lines";

    QTest::keyClicks(form.EditURL, "http://www.agencia.com.br/filme");
    EXPECT_TRUE(form.BtnImportar->isEnabled());
    EXPECT_TRUE(form.BtnVerificar->isEnabled());
    // A host that is neither YouTube nor Vimeo is refused after the error sound. The dialog stays
    // open, no address is confirmed and focus goes back to the box so the user can correct it.
    form.BtnImportar->click();
    EXPECT_EQ(dialogs_->Log(), (std::vector<std::string>{kErrorSound, kFilme}));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.URLInformada.empty());
    EXPECT_EQ(form.focusWidget(), form.EditURL);

    form.EditURL->clear();
    // The capital "HTTPS" scheme and the "&list=x" tail test two corrections at once. Return acts
    // as the default button and confirms.
    QTest::keyClicks(form.EditURL, "HTTPS://www.youtube.com/watch?v=abcdefghijk&list=x");
    QTest::keyClick(form.EditURL, Qt::Key_Return);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
    // The scheme is lowered to http and the film address is cut at its first "&"; what the box
    // shows and what is confirmed must be the same text.
    EXPECT_EQ(form.URLInformada, "http://www.youtube.com/watch?v=abcdefghijk");
    EXPECT_EQ(form.EditURL->text().toStdString(), form.URLInformada)
        << "the user sees it corrected";
}

TEST_F(AddressDialogs, NewAddressBoxDropsWhatAnAddressMayNotHold) {
    TFormInsereURL form(kUrlDigital);
    ShowActive(&form);
    EXPECT_TRUE(form.RichEditDica->toPlainText().isEmpty()) << "no tip for digital pieces";
    QTest::keyClicks(form.EditURL, "http://www.agencia.com.br/a");
    form.EditURL->setCursorPosition(11);
    QTest::keyClicks(form.EditURL, "<");
    EXPECT_EQ(form.EditURL->text(), "http://www.agencia.com.br/a");
    EXPECT_EQ(form.EditURL->cursorPosition(), 11) << "the cursor stays where the user typed";
    EXPECT_EQ(dialogs_->Log(),
              (std::vector<std::string>{kErrorSound,
                                        Msg(MensagemUrlInvalida("http://www.<agencia.com.br/a"))}));

    // The browser button opens web addresses only.
    dialogs_->Events.clear();
    form.BtnVerificar->click();
    form.EditURL->setText("javascript:alert(1)");
    form.BtnVerificar->click();
    EXPECT_EQ(dialogs_->Log(),
              (std::vector<std::string>{"url|http://www.agencia.com.br/a",
                                        Alert("Por favor, digite a URL com o \"http://\".")}));

    // Closing without a confirmed address is a cancel.
    form.BtnCancelar->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_TRUE(form.URLInformada.empty());
}

// A presentation piece is used so the tip exists; hiding and showing again checks that the tip is
// not appended a second time.
TEST_F(AddressDialogs, NewAddressTipIsAddedOnceAndScreenshot) {
    TFormInsereURL form(kUrlApresentacao);
    ShowActive(&form);
    form.hide();
    ShowActive(&form);
    EXPECT_EQ(form.RichEditDica->toPlainText().count(QString::fromUtf8("» Apresentações")), 1);
    QTest::keyClicks(form.EditURL, "http://www.slideshare.net/agencia/caso");
    const QImage shot = testsupport::Screenshot(&form, "FormInsereURL");
    // More than ten distinct colours shows the dialog was painted and not captured blank.
    EXPECT_GT(testsupport::Colours(shot), 10u);
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(AddressDialogs, EditedAddressIsCheckedWhenOkConfirms) {
    TFormDigitaURL form(kUrlFilme);
    form.setWindowTitle("URL de Filme");
    form.LabelIncluaHtml->setText(
        "Digite ou cole a URL do Youtube ou Vimeo. Inclua o http:// no endereço.");
    form.EditURL->setText("http://www.agencia.com.br/filme");
    ShowActive(&form);
    form.EditURL->setFocus();
    QApplication::processEvents();

    // A click on "Ok": the message takes the place of the click.
    QTest::mouseClick(form.BtnOk, Qt::LeftButton);
    // The message takes the place of the accept: the edit dialog stays open and focus returns to
    // the box.
    EXPECT_EQ(dialogs_->Log(), (std::vector<std::string>{kErrorSound, kFilme}));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.focusWidget(), form.EditURL);

    // Enter in the box runs the same checks; the corrected address is confirmed.
    dialogs_->Events.clear();
    form.EditURL->setText("https://www.youtube.com/watch?v=abcdefghijk&t=5");
    // Return in the box runs the same checks as Ok. A YouTube film address is lowered to http and
    // cut at "&" without any message, and the box shows the corrected text.
    QTest::keyClick(form.EditURL, Qt::Key_Return);
    EXPECT_TRUE(dialogs_->Log().empty());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.EditURL->text(), "http://www.youtube.com/watch?v=abcdefghijk");
}

TEST_F(AddressDialogs, EditedRadioAddressNoticeKeepsTheDialogOpenOnce) {
    TFormDigitaURL form(kUrlRadio);
    form.setWindowTitle("URL de Fonograma");
    form.EditURL->setText("http://soundcloud.com/agencia/spot?in=lista");
    ShowActive(&form);
    form.EditURL->setFocus();
    form.BtnOk->click();
    // A SoundCloud query is removed with a notice and no error sound. That first Ok only corrects
    // the box; the second Ok finds nothing left to remove and accepts.
    EXPECT_EQ(dialogs_->Log(),
              (std::vector<std::string>{Msg(
                  "Foram encontradas informações desnecessárias na URL, que serão retiradas.")}));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.EditURL->text(), "http://soundcloud.com/agencia/spot");
    const QImage shot = testsupport::Screenshot(&form, "FormDigitaURL");
    EXPECT_GT(testsupport::Colours(shot), 10u);
    form.BtnOk->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(AddressDialogs, LeavingTheEditedBoxCleansIt) {
    TFormDigitaURL form(kUrlDigital);
    form.EditURL->setText("http://www.agencia.com.br/a b");
    ShowActive(&form);
    form.EditURL->setFocus();
    QApplication::processEvents();
    // Focus leaves the box for a Tab reason, which cleans it. The blank is dropped, and the
    // message quotes the address as it was before cleaning.
    form.BtnCancela->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(form.EditURL->text(), "http://www.agencia.com.br/ab");
    EXPECT_EQ(dialogs_->Log(),
              (std::vector<std::string>{
                  kErrorSound, Msg(MensagemUrlInvalida("http://www.agencia.com.br/a b"))}));
    form.BtnCancela->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
}
