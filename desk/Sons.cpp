// The desk's sounds (see Sons.h).
#include "desk/Sons.h"

#include "desk/AppState.h"
#include "platform/ui/Dialogs.h"

namespace desk {

using platform::ui::Dialogs;

void SomDeErro() {
    Dialogs().PlaySound(platform::ui::Sound::Error);
}

void SomDeAviso() {
    Dialogs().PlaySound(platform::ui::Sound::Exclamation);
}

// This clears both file names in AppState; SomDeErro and SomDeAviso above do not read them.
void LeSonsDoWindows() {
    AppState().ArquivoSomDeErro.clear();
    AppState().ArquivoSomDeAviso.clear();
}

}  // namespace desk
