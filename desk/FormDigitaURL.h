// The dialog that edits a stored film, radio or digital address, with the lighter checks of an
// edit: the caller sets its caption, the text of LabelIncluaHtml and the box's text, shows it
// and takes the box's text when the result is Accepted.
//
// Guarantees: leaving the box drops the characters an address may not hold; confirming with
// "Ok" (by mouse, keyboard or Enter) first runs ChecaURLDigitada on the box, and any message it
// or the cleaning shows keeps the dialog open with the focus in the box, so the user corrects the
// address and confirms again, or cancels. GUI thread only.
#pragma once

#include <QDialog>
#include <string>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;

namespace desk {

// The checks of an edited address of the kind ("Filme", "Radio"; "Digital" has none): corrects
// it in place and shows their messages; true when no message was shown.
bool ChecaURLDigitada(std::string& url, std::string_view tipo);

class TFormDigitaURL : public QDialog {
  public:
    explicit TFormDigitaURL(std::string tipoDeURL, QWidget* parent = nullptr);
    ~TFormDigitaURL() override;

    QLabel* LabelIncluaHtml = nullptr;
    QLineEdit* EditURL = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancela = nullptr;

    std::string TipoDeURL;

    // The focus leaves the box for next: the box is cleaned, and when next is BtnOk the checks of
    // the kind run. True when no message was shown (the confirmation may go on).
    bool EditURLExit(QWidget* next);

  private:
    void BtnOkClick();
    void FocusChanged(QWidget* old, QWidget* now);

    QMetaObject::Connection focusConnection_;
};

}  // namespace desk
