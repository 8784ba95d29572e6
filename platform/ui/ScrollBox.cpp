// A box whose contents scroll on a small screen (see ScrollBox.h).
#include "platform/ui/ScrollBox.h"

#include <QScrollBar>

namespace platform::ui {

TScrollBox::TScrollBox(QWidget* contents, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(contents);
    // The contents show the window's background, as when they stood in the window themselves.
    viewport()->setAutoFillBackground(false);
    contents->setAutoFillBackground(false);
}

QSize TScrollBox::sizeHint() const {
    const QWidget* contents = widget();
    if (contents == nullptr) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    return contents->sizeHint().expandedTo(contents->minimumSizeHint()) + QSize(frame, frame);
}

QSize TScrollBox::minimumSizeHint() const {
    // Room for the two scroll bars and a little of the contents between them.
    const int bar = verticalScrollBar()->sizeHint().width();
    return {3 * bar, 3 * bar};
}

}  // namespace platform::ui
