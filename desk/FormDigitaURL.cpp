// The address edit dialog (see FormDigitaURL.h).
#include "desk/FormDigitaURL.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "desk/Controles.h"
#include "desk/FormInsereURL.h"
#include "desk/Text.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace desk {

bool ChecaURLDigitada(std::string& url, std::string_view tipo) {
    using platform::ui::ShowMessage;
    // Becomes false as soon as any message is shown, including the purely informative one about
    // removed query text.
    bool semMensagem = true;
    if (tipo == kUrlFilme) {
        url = TrocaPrimeiroHttps(url);
        // YouTube addresses are cut at the first '&'. For example, "…watch?v=abc&t=10" becomes
        // "…watch?v=abc".
        if (MaiusculasAscii(url).find("YOUTU") != std::string::npos &&
            url.find('&') != std::string::npos)
            url = url.substr(0, url.find('&'));
        const std::string upper = MaiusculasAscii(url);
        // The service test is case-insensitive and works on the URL after the cut, so it accepts
        // any address that merely mentions either name.
        if (upper.find("VIMEO") == std::string::npos && upper.find("YOUTU") == std::string::npos) {
            SomDeErro();
            ShowMessage("A URL do filme deve citar o Youtube ou o Vimeo!");
            semMensagem = false;
        }
    } else if (tipo == kUrlRadio) {
        const bool soundcloud = MaiusculasAscii(url).find("SOUNDCLOUD") != std::string::npos;
        if (!soundcloud) {
            SomDeErro();
            ShowMessage("A URL do fonograma deve citar o SoundCloud!");
            semMensagem = false;
        } else if (url.find('?') != std::string::npos) {
            ShowMessage(
                "Foram encontradas informações desnecessárias na URL, que serão retiradas.");
            url = url.substr(0, url.find('?'));
            semMensagem = false;
        }
        // The length is counted in Unicode code points through ToU32, not in bytes. This check
        // runs even after the SoundCloud refusal, so two messages can appear in a row.
        if (ToU32(url).size() > kLimiteDaURL) {
            SomDeErro();
            ShowMessage(
                "A URL do fonograma não pode ter mais que 512 caracteres!\r\nUse um nome "
                "menor no SoundCloud.");
            semMensagem = false;
        }
    }
    return semMensagem;
}

TFormDigitaURL::TFormDigitaURL(std::string tipoDeURL, QWidget* parent)
    : QDialog(parent), TipoDeURL(std::move(tipoDeURL)) {
    setObjectName("FormDigitaURL");
    setWindowTitle("URL de Filme");
    LabelIncluaHtml = new QLabel(
        QString::fromUtf8("Digite a URL do Youtube ou Vimeo. Inclua o http:// no endereço."));
    LabelIncluaHtml->setObjectName("LabelIncluaHtml");
    LabelIncluaHtml->setWordWrap(true);
    EditURL = new QLineEdit;
    EditURL->setObjectName("EditURL");
    EditURL->setMinimumWidth(480);
    LabelIncluaHtml->setBuddy(EditURL);
    BtnOk = NovoBotao("Ok", "BtnOk");
    BtnOk->setDefault(true);
    BtnCancela = NovoBotao("Cancela", "BtnCancela");

    auto* botoes = new QHBoxLayout;
    botoes->addStretch(1);
    botoes->addWidget(BtnOk);
    botoes->addWidget(BtnCancela);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelIncluaHtml);
    layout->addWidget(EditURL);
    layout->addStretch(1);
    layout->addLayout(botoes);
    setTabOrder(EditURL, BtnOk);
    setTabOrder(BtnOk, BtnCancela);

    using platform::ui::Guarded;
    AoClicar(BtnOk, this, [this] { BtnOkClick(); });
    connect(BtnCancela, &QPushButton::clicked, this, &QDialog::reject);
    // Listens to focus changes across the whole application; the dialog filters them itself in
    // FocusChanged.
    focusConnection_ =
        connect(qApp, &QApplication::focusChanged, this,
                Guarded([this](QWidget* old, QWidget* now) { FocusChanged(old, now); }));
}

TFormDigitaURL::~TFormDigitaURL() {
    // The children go after this destructor, and the focus moves as they go.
    disconnect(focusConnection_);
}

bool TFormDigitaURL::EditURLExit(QWidget* next) {
    const std::string text = EditURL->text().toStdString();
    std::string url = LimpaTexto(text, "URL");
    bool semMensagem = url == text;  // each dropped character was reported
    // The checks of the kind run only when the focus is leaving for "Ok", that is, only from
    // BtnOkClick.
    if (next == BtnOk && !ChecaURLDigitada(url, TipoDeURL)) semMensagem = false;
    // The box is rewritten only when the cleaning or the checks changed the text.
    if (url != text) EditURL->setText(QString::fromStdString(url));
    // Any message returns the focus to the box, so the user corrects the address before "Ok" can
    // succeed.
    if (!semMensagem) EditURL->setFocus();
    return semMensagem;
}

void TFormDigitaURL::FocusChanged(QWidget* old, QWidget* now) {
    // Leaving for "Ok" is checked when "Ok" confirms, so that a message never swallows a click
    // and Enter in the box cannot pass the checks by.
    if (old == EditURL && now != BtnOk && now != nullptr && isAncestorOf(now)) EditURLExit(now);
}

void TFormDigitaURL::BtnOkClick() {
    // The dialog closes only when cleaning and checks showed nothing; otherwise it stays open with
    // the focus in the box.
    if (EditURLExit(BtnOk)) accept();
}

}  // namespace desk
