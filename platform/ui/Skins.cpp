// The skin store (see Skins.h).
#include "platform/ui/Skins.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <optional>

namespace platform::ui {

namespace {

// Five colours per skin; PaletteOf derives the whole palette from them.
struct TSkinColours {
    QColor Window, Base, Button, Highlight, Text;
};

constexpr int kSkinCount = kStoredSkins;

// n must lie in [0, kSkinCount); callers check the range, this lookup does not.
const TSkinColours& Colours(int n) {
    static const TSkinColours kSkins[kSkinCount] = {
        {QColor(239, 239, 239), QColor(255, 255, 255), QColor(239, 239, 239),
         QColor(48, 140, 198), QColor(0, 0, 0)},
        {QColor(232, 232, 232), QColor(255, 255, 255), QColor(246, 246, 246),
         QColor(56, 117, 215), QColor(20, 20, 20)},
        {QColor(236, 233, 216), QColor(255, 255, 255), QColor(244, 243, 238),
         QColor(49, 106, 197), QColor(0, 0, 0)},
    };
    return kSkins[n];
}

struct TOriginalLook {
    QString Style;
    QPalette Palette;
};

// The look before the first skin, kept to switch skinning off.
std::optional<TOriginalLook>& Original() {
    // Filled by the first ApplySkin call, before any skin changes the style or palette.
    static std::optional<TOriginalLook> look;
    return look;
}

int& Current() {
    // -1 means no skin is applied.
    static int current = -1;
    return current;
}

QPalette PaletteOf(const TSkinColours& c) {
    QPalette p;
    p.setColor(QPalette::Window, c.Window);
    p.setColor(QPalette::WindowText, c.Text);
    p.setColor(QPalette::Base, c.Base);
    // Derived from the skin's own colours: the alternate base is slightly lighter than the window,
    // the link slightly darker than the highlight.
    p.setColor(QPalette::AlternateBase, c.Window.lighter(104));
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 220));
    p.setColor(QPalette::ToolTipText, QColor(0, 0, 0));
    p.setColor(QPalette::Text, c.Text);
    p.setColor(QPalette::Button, c.Button);
    p.setColor(QPalette::ButtonText, c.Text);
    p.setColor(QPalette::BrightText, QColor(255, 0, 0));
    p.setColor(QPalette::Highlight, c.Highlight);
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    p.setColor(QPalette::Link, c.Highlight.darker(120));
    // Disabled text of the three text roles is the same grey in every skin.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 128));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(128, 128, 128));
    return p;
}

}  // namespace

void ApplySkin(int n) {
    if (!Original()) Original() = TOriginalLook{QApplication::style()->name(), QApplication::palette()};
    // Any n outside the table, such as -1, switches skinning off and restores the original look.
    if (n >= 0 && n < kSkinCount) {
        // Fusion is set only when not already active, so a skin change alone only swaps the
        // palette.
        if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0)
            QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(PaletteOf(Colours(n)));
        Current() = n;
        return;
    }
    if (QApplication::style()->name().compare(Original()->Style, Qt::CaseInsensitive) != 0)
        if (QStyle* style = QStyleFactory::create(Original()->Style)) QApplication::setStyle(style);
    QApplication::setPalette(Original()->Palette);
    Current() = -1;
}

int CurrentSkin() {
    return Current();
}

QColor SkinWindowColour(int n) {
    // Outside the table the colour comes from the application's current palette.
    if (n >= 0 && n < kSkinCount) return Colours(n).Window;
    return QApplication::palette().color(QPalette::Window);
}

QColor SkinHighlightColour(int n) {
    if (n >= 0 && n < kSkinCount) return Colours(n).Highlight;
    return QApplication::palette().color(QPalette::Highlight);
}

}  // namespace platform::ui
