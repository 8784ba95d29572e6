// TScrollBox: a box whose contents scroll when the window is smaller than they are, as on a small
// screen, and that takes exactly the room of its contents wherever the window has it.
//
// Guarantees: the box asks for its contents' preferred size (so a window keeps its layout on a
// screen that holds it) and needs only the room of its scroll bars (so a window that holds it can
// shrink to any screen); its contents are never squeezed below their own minimum size: the scroll
// bars appear instead, and every control of the contents can be scrolled into view. The box draws
// no frame and shows the window's background.
//
// The caller guarantees: GUI thread only.
#pragma once

#include <QScrollArea>

namespace platform::ui {

class TScrollBox : public QScrollArea {
  public:
    // The box takes the contents (it becomes their parent).
    explicit TScrollBox(QWidget* contents, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

}  // namespace platform::ui
