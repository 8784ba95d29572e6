// The desk's two sounds, played before its messages and by the text helpers that refuse a
// character. They go through platform::ui::Dialogs(), so tests hear them in order.
#pragma once

namespace desk {

// The error and the exclamation sound, played before messages; they return at once.
void SomDeErro();
void SomDeAviso();
// Reads the sound files of the two sounds (none on this system: the desktop's sound plays).
void LeSonsDoWindows();

}  // namespace desk
