// The data module's progress on the main window (see DataModule.h).
#include <QProgressBar>

#include "desk/DataModule.h"
#include "desk/FormPrincipal.h"
#include "platform/ui/Application.h"

namespace desk {

TProgressoDoReparo ProgressoNaJanelaPrincipal() {
    TProgressoDoReparo progresso;
    // The range is reset on every call before the value is set. Messages are processed even
    // without a main form so the window keeps repainting during the repair.
    progresso.Mostra = [](int porcento) {
        if (TFormPrincipal* principal = FormPrincipal()) {
            principal->ProgressBar1->setRange(0, 100);
            principal->ProgressBar1->setValue(porcento);
            principal->ProgressBar1->show();
        }
        platform::ui::ProcessMessages();
    };
    progresso.Esconde = [] {
        if (TFormPrincipal* principal = FormPrincipal()) principal->ProgressBar1->hide();
    };
    return progresso;
}

}  // namespace desk
