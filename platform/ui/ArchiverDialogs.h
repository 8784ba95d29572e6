// The zip archiver's default dialogs on the dialog service: every question that the archiver
// asks when no event handler is assigned is a message box of the confirmation kind (caption
// "Confirm", question icon) shown through Dialogs(), so tests answer them with the scripted
// service.
#pragma once

namespace platform::ui {

// Installs the dialogs into the archiver (replacing any installed before).
void InstallArchiverDialogs();
// Takes them out again: the archiver decides without asking.
void RemoveArchiverDialogs();

}  // namespace platform::ui
