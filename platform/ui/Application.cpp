// The application object, title, main form, program folder and event-loop helpers
// (see Application.h).
#include "platform/ui/Application.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QTranslator>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/core/Exceptions.h"

namespace platform::ui {

namespace {

// Folder under the user's data folder when the executable's folder cannot be written.
constexpr const char* kDataFolderName = "Velantrisk2022";

std::string& TitleSlot() {
    static std::string title;
    return title;
}

QPointer<QWidget>& MainFormSlot() {
    static QPointer<QWidget> form;
    return form;
}

std::string& ProgramFolderOverride() {
    static std::string folder;
    return folder;
}

std::string WithTrailingSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
}

std::string& ExecutableFolderOverride() {
    static std::string folder;
    return folder;
}

std::string ExecutableFolder() {
    if (!ExecutableFolderOverride().empty()) return ExecutableFolderOverride();
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        if (QCoreApplication::instance() != nullptr)
            return QCoreApplication::applicationDirPath().toStdString();
        return {};
    }
    return exe.parent_path().string();
}

// Object names of the translators LoadPortugueseQtTexts installs (to find them again).
constexpr const char* kTextosDoQt = "velantrisk-qt-pt_BR";
constexpr const char* kTextosProprios = "velantrisk-own-pt_BR";
// Property of a line box that shows the start of its texts: present once the box follows the
// rule, true between a change the user typed and its textChanged.
constexpr const char* kMostraOInicio = "velantriskShowsStart";

// The program's Portuguese for texts of Qt's widgets that Qt's translations leave in English.
// Qt's translations are installed after these, so they are asked first.
class TOwnQtTexts final : public QTranslator {
  public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char*,
                      int) const override {
        struct TTexto {
            const char* Context;
            const char* Source;
            const char* Text;
        };
        // The calendar of the date boxes names its month buttons in its tool tips.
        static constexpr TTexto kTextos[] = {
            {"QCalendarWidget", "Previous Month", "Mês anterior"},
            {"QCalendarWidget", "Next Month", "Próximo mês"},
        };
        if (context == nullptr || sourceText == nullptr) return {};
        for (const TTexto& texto : kTextos)
            if (std::strcmp(context, texto.Context) == 0 &&
                std::strcmp(sourceText, texto.Source) == 0)
                return QString::fromUtf8(texto.Text);
        return {};
    }
    bool isEmpty() const override { return false; }
};

// Enter on a focused push or tool button presses it. Answers whether the key was taken.
bool PressFocusedButton(QObject* receiver, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    auto* button = qobject_cast<QAbstractButton*>(receiver);
    if (button == nullptr || !button->hasFocus()) return false;
    if (qobject_cast<QPushButton*>(button) == nullptr && qobject_cast<QToolButton*>(button) == nullptr)
        return false;
    // A held key presses once.
    if (!key->isAutoRepeat() && button->isEnabled()) button->click();
    return true;
}

// A line box shows the start of a text that is put into it while the user is elsewhere (Qt
// would show its end); the boxes inside spin boxes, combo boxes and file dialogs keep Qt's way.
void ShowsStartOfItsText(QObject* receiver, QEvent* event) {
    if (event->type() != QEvent::Polish) return;
    auto* edit = qobject_cast<QLineEdit*>(receiver);
    if (edit == nullptr) return;
    for (const QObject* above = edit->parent(); above != nullptr; above = above->parent())
        if (qobject_cast<const QAbstractSpinBox*>(above) != nullptr ||
            qobject_cast<const QComboBox*>(above) != nullptr ||
            qobject_cast<const QFileDialog*>(above) != nullptr)
            return;
    if (edit->property(kMostraOInicio).isValid()) return;
    edit->setProperty(kMostraOInicio, false);
    // A selection made for the user (a dialog's box with all of its text selected) stays.
    auto paraOInicio = [edit] {
        if (!edit->hasFocus() && !edit->hasSelectedText()) edit->setCursorPosition(0);
    };
    paraOInicio();
    // Qt tells a change the user typed (textEdited) right before it tells every change
    // (textChanged): what the user types keeps the cursor where it was typed.
    QObject::connect(edit, &QLineEdit::textEdited, edit,
                     [edit] { edit->setProperty(kMostraOInicio, true); });
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, paraOInicio] {
        if (edit->property(kMostraOInicio).toBool())
            edit->setProperty(kMostraOInicio, false);
        else
            paraOInicio();
    });
}

bool IsPlacedWindow(const QWidget* window) {
    if (!window->isWindow()) return false;
    const Qt::WindowType type = window->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

// What the window manager's frame adds around the window; a window not decorated yet borrows the
// frame of another decorated window of the program.
QMargins FrameMargins(const QWidget* window) {
    auto margins = [](const QWidget* w) {
        const QRect inner = w->geometry();
        const QRect outer = w->frameGeometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                        outer.right() - inner.right(), outer.bottom() - inner.bottom());
    };
    QMargins own = margins(window);
    if (!own.isNull() || window->windowFlags().testFlag(Qt::FramelessWindowHint)) return own;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || !IsPlacedWindow(other) ||
            other->windowFlags().testFlag(Qt::FramelessWindowHint))
            continue;
        const QMargins borrowed = margins(other);
        if (!borrowed.isNull()) return borrowed;
    }
    return own;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    LoadPortugueseQtTexts();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        if (PressFocusedButton(receiver, event)) return true;
        ShowsStartOfItsText(receiver, event);
        const bool handled = QApplication::notify(receiver, event);
        // After the window's own show handlers placed it, before it reaches the screen.
        if (event->type() == QEvent::Show && receiver->isWidgetType() &&
            !event->spontaneous()) {
            auto* widget = static_cast<QWidget*>(receiver);
            if (widget->isWindow()) FitToAvailableArea(widget);
        }
        return handled;
    } catch (...) {
        platform::HandleCurrentException();
    }
    return false;
}

bool LoadPortugueseQtTexts() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    if (app->findChild<QTranslator*>(kTextosProprios, Qt::FindDirectChildrenOnly) != nullptr)
        return app->findChild<QTranslator*>(kTextosDoQt, Qt::FindDirectChildrenOnly) != nullptr;
    // Texts Qt takes from the system's data rather than from its translations (the names of
    // file types in the file dialogs) follow Qt's default locale.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    auto* own = new TOwnQtTexts(app);
    own->setObjectName(kTextosProprios);
    QCoreApplication::installTranslator(own);
    auto* qt = new QTranslator(app);
    qt->setObjectName(kTextosDoQt);
    if (!qt->load(QLocale(QLocale::Portuguese, QLocale::Brazil), "qtbase", "_",
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qt;
        return false;
    }
    QCoreApplication::installTranslator(qt);
    return true;
}

void FitToAvailableArea(QWidget* window) {
    if (window == nullptr || !IsPlacedWindow(window)) return;
    if (window->windowState() &
        (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QScreen* screen = window->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = FrameMargins(window);
    const QSize room = area.size().shrunkBy(frame);
    if (window->width() > room.width() || window->height() > room.height())
        window->resize(window->size().boundedTo(room));
    // A window's position is its frame's corner.
    const QRect outer(window->pos(), window->size().grownBy(frame));
    int x = outer.x();
    int y = outer.y();
    if (outer.right() > area.right()) x = area.right() + 1 - outer.width();
    if (outer.bottom() > area.bottom()) y = area.bottom() + 1 - outer.height();
    x = std::max(x, area.left());
    y = std::max(y, area.top());
    if (x != outer.x() || y != outer.y()) window->move(x, y);
}

void SetCancelButton(QWidget* container, QAbstractButton* button) {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), container);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, button, [button] {
        if (button->isVisible() && button->isEnabled()) button->click();
    });
}

const std::string& ApplicationTitle() {
    return TitleSlot();
}

void SetApplicationTitle(std::string title) {
    // Not Qt's display name: Qt would append " — <display name>" to every window's title, and
    // each window shows exactly the caption the program gives it.
    TitleSlot() = std::move(title);
}

QWidget* MainForm() {
    return MainFormSlot().data();
}

void SetMainForm(QWidget* form) {
    MainFormSlot() = form;
}

void ProcessMessages() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

std::string ProgramFolder() {
    if (!ProgramFolderOverride().empty()) return ProgramFolderOverride();
    std::string exeFolder = ExecutableFolder();
    if (!exeFolder.empty() && ::access(exeFolder.c_str(), W_OK) == 0)
        return WithTrailingSlash(exeFolder);
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.local/share";
    }
    std::string folder = WithTrailingSlash(base) + kDataFolderName;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return WithTrailingSlash(folder);
}

void OverrideProgramFolder(std::string folder) {
    ProgramFolderOverride() = folder.empty() ? std::string() : WithTrailingSlash(std::move(folder));
}

std::string InstallationFolder() {
    if (ExecutableFolderOverride().empty() && !ProgramFolderOverride().empty())
        return ProgramFolderOverride();
    const std::string exeFolder = ExecutableFolder();
    return exeFolder.empty() ? std::string() : WithTrailingSlash(exeFolder);
}

void OverrideExecutableFolder(std::string folder) {
    ExecutableFolderOverride() =
        folder.empty() ? std::string() : WithTrailingSlash(std::move(folder));
}

TBusyCursor::TBusyCursor() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        active_ = true;
    }
}

TBusyCursor::~TBusyCursor() {
    if (active_ && QCoreApplication::instance() != nullptr)
        QGuiApplication::restoreOverrideCursor();
}

}  // namespace platform::ui
