// The scripted dialog service for tests (see ScriptedDialogs.h).
#include "platform/ui/ScriptedDialogs.h"

#include <memory>

namespace platform::ui {

MsgButton TScriptedDialogService::Message(const MessageRequest& request) {
    TRecordedEvent event;
    event.Kind = EventKind::Message;
    event.Caption = request.Caption;
    event.Text = request.Text;
    event.Icon = request.Icon;
    event.Buttons = request.Buttons;
    // An empty button list is recorded as a single Ok, so the last fallback below always has a
    // button to read.
    if (event.Buttons.empty()) event.Buttons.push_back({MsgButton::Ok, {}});
    event.Default = request.Default;
    event.Escape = request.Escape;
    MsgButton answer;
    // A queued answer wins even when it is not among the request's buttons; otherwise Escape, then
    // Default, then the first button. Buttons Yes and No with Default Yes, no Escape and an empty
    // queue answer Yes.
    if (!MessageAnswers.empty()) {
        answer = MessageAnswers.front();
        MessageAnswers.pop_front();
    } else if (request.Escape != MsgButton::None) {
        answer = request.Escape;
    } else if (request.Default != MsgButton::None) {
        answer = request.Default;
    } else {
        answer = event.Buttons.front().Button;
    }
    event.Answer = answer;
    Events.push_back(std::move(event));
    return answer;
}

void TScriptedDialogService::PlaySound(Sound sound) {
    TRecordedEvent event;
    event.Kind = EventKind::Sound;
    event.SoundKind = sound;
    Events.push_back(std::move(event));
}

void TScriptedDialogService::Beep(int frequencyHz, int durationMs) {
    TRecordedEvent event;
    event.Kind = EventKind::Beep;
    event.Frequency = frequencyHz;
    event.Duration = durationMs;
    Events.push_back(std::move(event));
}

std::optional<std::string> TScriptedDialogService::NextText() {
    // An empty queue answers nullopt, the same as a queued nullopt: the dialog was cancelled.
    // Input, file and folder dialogs share this queue and consume one entry each, in call order.
    if (TextAnswers.empty()) return std::nullopt;
    std::optional<std::string> answer = TextAnswers.front();
    TextAnswers.pop_front();
    return answer;
}

std::optional<std::string> TScriptedDialogService::AskText(EventKind kind,
                                                           const std::string& caption,
                                                           const std::string& text) {
    TRecordedEvent event;
    event.Kind = kind;
    event.Caption = caption;
    event.Text = text;
    event.TextAnswer = NextText();
    // Copied rather than moved because its TextAnswer is still returned after the push.
    Events.push_back(event);
    return event.TextAnswer;
}

std::optional<std::string> TScriptedDialogService::InputBox(const std::string& caption,
                                                            const std::string& prompt,
                                                            const std::string&) {
    // The initial value is ignored; the prompt is recorded as the event's text.
    return AskText(EventKind::Input, caption, prompt);
}

std::optional<std::string> TScriptedDialogService::OpenFile(const FileDialogRequest& request) {
    std::optional<std::string> answer = AskText(EventKind::OpenFile, request.Title, {});
    // Events.back() is the event AskText has just pushed; the whole request is attached to it.
    Events.back().File = request;
    return answer;
}

std::optional<std::string> TScriptedDialogService::SaveFile(const FileDialogRequest& request) {
    std::optional<std::string> answer = AskText(EventKind::SaveFile, request.Title, {});
    Events.back().File = request;
    return answer;
}

std::optional<std::string> TScriptedDialogService::BrowseFolder(const std::string& title,
                                                                const std::string& initialFolder) {
    // The initial folder is recorded as the event's text.
    return AskText(EventKind::Folder, title, initialFolder);
}

bool TScriptedDialogService::OpenUrl(const std::string& url) {
    TRecordedEvent event;
    event.Kind = EventKind::OpenUrl;
    event.Text = url;
    Events.push_back(std::move(event));
    // The scripted result is returned for any URL.
    return OpenUrlResult;
}

std::optional<std::string> TScriptedDialogService::DefaultPrinterName() {
    TRecordedEvent event;
    event.Kind = EventKind::Printer;
    event.TextAnswer = PrinterName;
    Events.push_back(std::move(event));
    // PrinterName may be set to nullopt to script a system without a default printer; the event
    // records the same answer.
    return PrinterName;
}

std::vector<std::string> TScriptedDialogService::Log() const {
    std::vector<std::string> lines;
    // Only kind, caption and text are logged; icons, buttons and answers are left out, so a test
    // compares them through Events.
    for (const TRecordedEvent& e : Events) {
        switch (e.Kind) {
            case EventKind::Message:
                lines.push_back("message|" + e.Caption + "|" + e.Text);
                break;
            case EventKind::Sound:
                // Any sound other than Error is logged as exclamation.
                lines.push_back(e.SoundKind == Sound::Error ? "sound|error" : "sound|exclamation");
                break;
            case EventKind::Beep:
                lines.push_back("beep|" + std::to_string(e.Frequency) + "|" +
                                std::to_string(e.Duration));
                break;
            case EventKind::Input:
                lines.push_back("input|" + e.Caption + "|" + e.Text);
                break;
            case EventKind::OpenFile:
                lines.push_back("open-file|" + e.Caption);
                break;
            case EventKind::SaveFile:
                lines.push_back("save-file|" + e.Caption);
                break;
            case EventKind::Folder:
                lines.push_back("folder|" + e.Caption);
                break;
            case EventKind::OpenUrl:
                lines.push_back("url|" + e.Text);
                break;
            case EventKind::Printer:
                lines.push_back("printer");
                break;
        }
    }
    return lines;
}

std::vector<std::string> TScriptedDialogService::Messages() const {
    std::vector<std::string> texts;
    for (const TRecordedEvent& e : Events)
        if (e.Kind == EventKind::Message) texts.push_back(e.Text);
    return texts;
}

TScriptedDialogsScope::TScriptedDialogsScope() {
    auto service = std::make_unique<TScriptedDialogService>();
    // The raw pointer is taken before ownership moves into SetDialogs, which hands back the
    // previous service to keep.
    service_ = service.get();
    previous_ = SetDialogs(std::move(service));
}

TScriptedDialogsScope::~TScriptedDialogsScope() {
    // The scripted service that SetDialogs returns here is discarded and destroyed, so its events
    // must be read before the scope ends.
    SetDialogs(std::move(previous_));
}

}  // namespace platform::ui
