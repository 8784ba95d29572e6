// The platform's error box for an exception and the application-exception hook that shows it
// (declared in Application.h). Apart from the application object, so that the dialogs, which
// read the application's title and main form, are not called back from there.
#include <exception>
#include <string>
#include <utility>

#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace platform::ui {

void ShowException(const std::exception& error) {
    std::string text = error.what();
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text.push_back('.');
    MessageRequest request;
    request.Caption = ApplicationTitle();
    request.Text = std::move(text);
    request.Icon = MsgIcon::Error;
    request.Buttons = {{MsgButton::Ok, {}}};
    request.Escape = MsgButton::Ok;
    Dialogs().Message(request);
}

void InstallApplicationExceptionHook() {
    platform::SetApplicationExceptionHook(
        [](const std::exception& error) { ShowException(error); });
}

}  // namespace platform::ui
