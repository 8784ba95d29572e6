// A scripted stand-in for the dialog service, for tests: it records every message, sound,
// dialog and shell open in the order they happen, and answers from queues the test fills.
//
// With no scripted answer a message box answers its Escape button (else its default button,
// else its first), and the input, file and folder dialogs answer "cancelled". Nothing is ever
// shown and nothing blocks.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Dialogs.h"

namespace platform::ui {

enum class EventKind { Message, Sound, Beep, Input, OpenFile, SaveFile, Folder, OpenUrl, Printer };

struct TRecordedEvent {
    EventKind Kind = EventKind::Message;
    std::string Caption;  // message caption, dialog title
    std::string Text;     // message text, prompt, URL
    MsgIcon Icon = MsgIcon::None;
    std::vector<TMsgButton> Buttons;
    MsgButton Default = MsgButton::None;
    MsgButton Escape = MsgButton::None;
    Sound SoundKind = Sound::Error;
    int Frequency = 0;
    int Duration = 0;
    MsgButton Answer = MsgButton::None;     // what a message box answered
    std::optional<std::string> TextAnswer;  // what a dialog answered
    std::optional<FileDialogRequest> File;  // the whole request of a file dialog
};

class TScriptedDialogService final : public TDialogService {
  public:
    std::vector<TRecordedEvent> Events;
    std::deque<MsgButton> MessageAnswers;
    std::deque<std::optional<std::string>> TextAnswers;  // input, file and folder dialogs
    std::optional<std::string> PrinterName = std::string("Impressora Padrão");
    bool OpenUrlResult = true;

    MsgButton Message(const MessageRequest& request) override;
    void PlaySound(Sound sound) override;
    void Beep(int frequencyHz, int durationMs) override;
    std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                        const std::string& value) override;
    std::optional<std::string> OpenFile(const FileDialogRequest& request) override;
    std::optional<std::string> SaveFile(const FileDialogRequest& request) override;
    std::optional<std::string> BrowseFolder(const std::string& title,
                                            const std::string& initialFolder) override;
    bool OpenUrl(const std::string& url) override;
    std::optional<std::string> DefaultPrinterName() override;

    // The events as short lines, for comparing a whole sequence in a test:
    // "message|Caption|Text", "sound|error", "sound|exclamation", "beep|600|200",
    // "input|Caption|Prompt", "open-file|Title", "save-file|Title", "folder|Title",
    // "url|URL", "printer".
    std::vector<std::string> Log() const;
    // Only the message texts, in order.
    std::vector<std::string> Messages() const;

  private:
    std::optional<std::string> NextText();
    // Records a dialog that answers a text (input box, file and folder dialogs) and answers it.
    std::optional<std::string> AskText(EventKind kind, const std::string& caption,
                                       const std::string& text);
};

// Installs a scripted service for the lifetime of the object and puts the previous one back.
class TScriptedDialogsScope {
  public:
    TScriptedDialogsScope();
    ~TScriptedDialogsScope();
    TScriptedDialogsScope(const TScriptedDialogsScope&) = delete;
    TScriptedDialogsScope& operator=(const TScriptedDialogsScope&) = delete;
    TScriptedDialogService& operator*() { return *service_; }
    TScriptedDialogService* operator->() { return service_; }

  private:
    TScriptedDialogService* service_;
    std::unique_ptr<TDialogService> previous_;
};

}  // namespace platform::ui
