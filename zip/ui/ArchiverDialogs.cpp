// The zip archiver's default dialogs (see ArchiverDialogs.h).
#include "zip/ui/ArchiverDialogs.h"

#include "platform/ui/Dialogs.h"
#include "zip/Tolvarek.h"

namespace zipwriter::ui {

using platform::ui::Dialogs;
using platform::ui::MessageRequest;
using platform::ui::MsgButton;
using platform::ui::MsgIcon;
using platform::ui::TMsgButton;

namespace {

constexpr const char* kConfirmCaption = "Confirm";

// Shows a question box with the buttons in the given order and returns the button chosen; escape
// is the answer the box gives when it is dismissed.
MsgButton Ask(const std::string& text, std::vector<TMsgButton> buttons, MsgButton escape) {
    MessageRequest request;
    request.Caption = kConfirmCaption;
    request.Text = text;
    request.Icon = MsgIcon::Question;
    request.Buttons = std::move(buttons);
    request.Escape = escape;
    return Dialogs().Message(request);
}

}  // namespace

void InstallArchiverDialogs() {
    using zipwriter::TQXAction;
    using zipwriter::TQXOverwriteAnswer;
    zipwriter::TQXDefaultDialogs dialogs;
    // Retry is offered only when the archiver allows it; Abort, and any answer other than Retry or
    // Ignore, aborts.
    dialogs.ProcessFileFailure = [](const std::string& message, bool retryAllowed) {
        std::vector<TMsgButton> buttons{{MsgButton::Abort, {}}};
        if (retryAllowed) buttons.push_back({MsgButton::Retry, {}});
        buttons.push_back({MsgButton::Ignore, {}});
        switch (Ask(message, buttons, MsgButton::Abort)) {
            case MsgButton::Retry:
                return TQXAction::fxaRetry;
            case MsgButton::Ignore:
                return TQXAction::fxaIgnore;
            default:
                return TQXAction::fxaAbort;
        }
    };
    // Yes, NoToAll and YesToAll map one to one, while No and any other result become No.
    dialogs.ConfirmOverwrite = [](const std::string& message) {
        // Closing the box declines.
        switch (Ask(message,
                    {{MsgButton::Yes, {}},
                     {MsgButton::No, {}},
                     {MsgButton::NoToAll, {}},
                     {MsgButton::YesToAll, {}}},
                    MsgButton::No)) {
            case MsgButton::Yes:
                return TQXOverwriteAnswer::Yes;
            case MsgButton::NoToAll:
                return TQXOverwriteAnswer::NoToAll;
            case MsgButton::YesToAll:
                return TQXOverwriteAnswer::YesToAll;
            default:
                return TQXOverwriteAnswer::No;
        }
    };
    // True only for Ok; Cancel or a dismissed box gives false.
    dialogs.OkCancel = [](const std::string& message) {
        return Ask(message, {{MsgButton::Ok, {}}, {MsgButton::Cancel, {}}}, MsgButton::Cancel) ==
               MsgButton::Ok;
    };
    zipwriter::SetQXDefaultDialogs(std::move(dialogs));
}

void RemoveArchiverDialogs() {
    // An empty TQXDefaultDialogs, with none of its callbacks set, replaces the installed set.
    zipwriter::SetQXDefaultDialogs({});
}

}  // namespace zipwriter::ui
