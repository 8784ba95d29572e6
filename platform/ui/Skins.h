// The skin store: three stored looks that skin the main window, its menus and the standard
// controls, and skinning switched off (the platform's own look).
//
// A skin is the Fusion style with a palette of its own: 0 the plain look, 1 a light grey look
// with blue selections, 2 a beige look with deep-blue selections. Switching skinning off puts
// back the style and palette the application had before the first skin.
//
// Guarantees: applying a skin never fails; a number outside 0 to 2 switches skinning off. The
// caller guarantees: a Qt application exists; GUI thread only.
#pragma once

#include <QColor>

namespace platform::ui {

inline constexpr int kStoredSkins = 3;

// Loads stored skin n (0 to 2) and switches skinning on; any other number switches it off.
void ApplySkin(int n);
// The skin in use; -1 while skinning is off.
int CurrentSkin();
// The colours that show a skin in a small sample (window and selection); the platform's look for
// a number outside 0 to 2.
QColor SkinWindowColour(int n);
QColor SkinHighlightColour(int n);

}  // namespace platform::ui
