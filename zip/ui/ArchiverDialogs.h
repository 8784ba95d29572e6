// The zip archiver's default dialogs on the dialog service of platform/ui: every question that
// the archiver asks when no event handler is assigned is a message box of the confirmation kind
// (caption "Confirm", question icon) shown through Dialogs(), so tests answer them with the
// scripted service. This small Qt library stands above both the archiver and platform/ui, which
// names neither the archiver nor its dialogs.
#pragma once

namespace zipwriter::ui {

// Installs the dialogs into the archiver (replacing any installed before).
void InstallArchiverDialogs();
// Takes them out again: the archiver decides without asking.
void RemoveArchiverDialogs();

}  // namespace zipwriter::ui
