// Messages, sounds, shell, printer and string routines (see Utilities.h).
#include "desk/Utilities.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QNetworkInterface>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "desk/AppState.h"
#include "desk/Text.h"
#include "desk/TextHelpers.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Printer.h"

namespace desk {

using platform::ui::Dialogs;
using platform::ui::MessageRequest;
using platform::ui::MsgButton;
using platform::ui::MsgIcon;

namespace {

// Pitch and length of the beep AvisaArquivoSalvo plays before its message.
constexpr int kBeepSalvoHz = 600;
constexpr int kBeepSalvoMs = 200;

}  // namespace

void Alerta(const std::string& text) {
    MessageRequest request;
    request.Caption = "Alerta";
    request.Text = text;
    request.Icon = MsgIcon::Warning;
    // One OK button that Esc also answers, so the alert closes the same way either way.
    request.Buttons = {{MsgButton::Ok, {}}};
    request.Escape = MsgButton::Ok;
    Dialogs().Message(request);
}

bool Confirma(const std::string& text) {
    MessageRequest request;
    request.Caption = "Confirmação";
    request.Text = text;
    request.Icon = MsgIcon::Question;
    request.Buttons = {{MsgButton::Yes, {}}, {MsgButton::No, {}}};
    request.Default = MsgButton::Yes;
    // Esc or closing the box counts as No; only an explicit Yes returns true.
    request.Escape = MsgButton::No;
    return Dialogs().Message(request) == MsgButton::Yes;
}

bool AvisaArquivoSalvo(const std::string& fileName) {
    Dialogs().Beep(kBeepSalvoHz, kBeepSalvoMs);
    MessageRequest request;
    request.Caption = platform::ui::ApplicationTitle();
    request.Text = "Arquivo salvo com o nome de\r" + fileName;
    request.Icon = MsgIcon::Information;
    // OK is labelled Exibir and Cancel Retornar; true means the user asked to see the file.
    request.Buttons = {{MsgButton::Ok, "Exibir"}, {MsgButton::Cancel, "Retornar"}};
    request.Default = MsgButton::Ok;
    request.Escape = MsgButton::Cancel;
    return Dialogs().Message(request) == MsgButton::Ok;
}

bool FormAberto(std::string_view name) {
    if (QApplication::instance() == nullptr) return false;
    QString wanted = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    // An unnamed widget has an empty object name, so an empty name would match one of those; it is
    // refused instead.
    if (wanted.isEmpty()) return false;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == wanted) return true;
    // Not found at the top level: the search goes on through every descendant of the main form,
    // where the MDI children are.
    if (QWidget* main = platform::ui::MainForm())
        return main->findChild<QWidget*>(wanted) != nullptr;
    return false;
}

void FechaFilhasMDI() {
    if (QWidget* main = platform::ui::MainForm()) {
        for (QMdiArea* area : main->findChildren<QMdiArea*>()) {
            // The newest first: a window opened from another (the editor from the grid) works on
            // that one's data, and closes while that data is still open.
            QList<QMdiSubWindow*> janelas = area->subWindowList(QMdiArea::CreationOrder);
            std::reverse(janelas.begin(), janelas.end());
            for (QMdiSubWindow* sub : janelas) {
                // QPointer becomes null if close() deletes the window through WA_DeleteOnClose, so
                // the calls after it never touch a freed object.
                QPointer<QMdiSubWindow> guard(sub);
                // A child that refuses to close stays; a closed one is freed, so that FormAberto
                // no longer finds it by name.
                if (sub->close() && guard && !guard->testAttribute(Qt::WA_DeleteOnClose))
                    guard->deleteLater();
            }
        }
    }
    platform::ui::ProcessMessages();
    // The deferred deletions are carried out now, so a FormAberto call straight after this returns
    // false for the closed children.
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool FechaComAMoldura(QWidget* janela) {
    // A child inside an MDI frame is closed through its frame, so the frame does not stay behind
    // empty.
    if (auto* moldura = qobject_cast<QMdiSubWindow*>(janela->parentWidget()))
        return moldura->close();
    return janela->close();
}

void FechaFormulariosAbertos() {
    FechaFilhasMDI();
    if (QApplication::instance() == nullptr) return;
    QWidget* principal = platform::ui::MainForm();
    std::vector<QPointer<QWidget>> janelas;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType tipo = w->windowType();
        // The main form, hidden windows and window types other than plain windows and dialogs,
        // such as popups and tool tips, are left alone.
        if (w == principal || w->objectName() == "FormPrincipal" || !w->isVisible() ||
            (tipo != Qt::Window && tipo != Qt::Dialog))
            continue;
        janelas.emplace_back(w);
    }
    // The order in which the windows came on the screen (the widget list has none).
    const QWindowList ordem = QGuiApplication::topLevelWindows();
    auto posicao = [&ordem](const QPointer<QWidget>& w) {
        // A window without a native handle gets -1 and so sorts first, which makes it the last one
        // closed.
        return w->windowHandle() != nullptr ? ordem.indexOf(w->windowHandle()) : -1;
    };
    std::stable_sort(janelas.begin(), janelas.end(),
                     [&](const auto& a, const auto& b) { return posicao(a) < posicao(b); });
    // Closed newest first, with events processed after each so one window's close handling
    // finishes before the next; QPointer skips any window already gone.
    for (auto it = janelas.rbegin(); it != janelas.rend(); ++it) {
        if (!*it) continue;  // closed with another one
        (*it)->close();
        platform::ui::ProcessMessages();
    }
}

bool ConectadoInternet() {
    // Only local interfaces are examined and no host is contacted: any interface that is up,
    // running, not loopback and holds an address counts as connected.
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        auto flags = nic.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        if (!nic.addressEntries().isEmpty()) return true;
    }
    return false;
}

void AbreDocumento(const std::string& target) {
    platform::ui::ShellOpen(target);
}

bool AbreEnderecoWeb(const std::string& address) {
    std::string_view text = address;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    auto startsWith = [&](std::string_view prefix) {
        return text.size() >= prefix.size() &&
               AnsiLowerCase(text.substr(0, prefix.size())) == prefix;
    };
    if (!startsWith("http://") && !startsWith("https://")) {
        Alerta(kEnderecoSemHttp);
        return false;
    }
    return platform::ui::ShellOpen(text);
}

void ImpressoraA4() {
    auto& mode = platform::ui::CurrentPrinter().DeviceMode;
    if (!mode) return;
    mode->PaperSize = platform::ui::DMPAPER_A4;
    mode->Orientation = platform::ui::DMORIENT_PORTRAIT;
    // The field flag marks the paper size as set in the device mode.
    mode->Fields |= platform::ui::DM_PAPERSIZE;
}

TCabecalhoRelatorio CabecalhoRelatorio() {
    const TAppState& app = AppState();
    TCabecalhoRelatorio header;
    header.Caption = "Prêmio Marvolento " + NomeDaRegional(app.CodRegionalAtiva) + " " + app.Ano;
    std::string logo = app.PathExe + kLogoDosRelatorios;
    struct stat info {};
    // The logo is set only when the program path is non-empty and the joined path names an
    // existing regular file; otherwise the header has none.
    if (!app.PathExe.empty() && ::stat(logo.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        header.Logo = logo;
    return header;
}

bool EscolhePasta(QWidget*, const std::string& title, std::string& folder) {
    std::optional<std::string> chosen = Dialogs().BrowseFolder(title, folder);
    // A cancelled or empty choice leaves folder as it was and returns false.
    if (!chosen || chosen->empty()) return false;
    std::string path = *chosen;
    for (char& c : path)
        if (c == '\\') c = '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    folder = path;
    return true;
}

std::string LinkDeMensagemAoAutor() {
    QString subject = QString::fromStdString("Mensagem pelo Velantrisk " + AppState().Ano);
    // The subject is percent-encoded so its blanks and accents are valid in the mailto link.
    return std::string("mailto:") + kEmailDoAutor +
           "?subject=" + QUrl::toPercentEncoding(subject).toStdString();
}

void MostraSobre() {
    const TAppState& app = AppState();
    // A modal dialog on the stack; the labels and the button are parented to it and are freed with
    // it when the function returns.
    QDialog dialog(platform::ui::MainForm());
    dialog.setObjectName("FormSobre");
    dialog.setWindowTitle(QString::fromStdString("Sobre o Velantrisk " + app.Ano));
    auto* layout = new QVBoxLayout(&dialog);
    auto* title = new QLabel(QString::fromStdString("<b>Velantrisk " + app.Ano + "</b>"), &dialog);
    layout->addWidget(title);
    layout->addWidget(new QLabel(QString::fromStdString("Prêmio Marvolento " + app.Ano), &dialog));
    layout->addWidget(
        new QLabel(QString::fromStdString("Versão Atual: " + app.VersaoInstalada), &dialog));
    if (!app.URLdoSite.empty()) {
        // The site address is HTML-escaped because the label shows rich text; the link target is a
        // fixed word, and the slot reads AppState again when clicked.
        auto* site = new QLabel(
            "<a href=\"site\">" + QString::fromStdString(app.URLdoSite).toHtmlEscaped() + "</a>",
            &dialog);
        QObject::connect(
            site, &QLabel::linkActivated, &dialog,
            platform::ui::Guarded([](const QString&) { AbreDocumento(AppState().URLdoSite); }));
        layout->addWidget(site);
    }
    auto* author = new QLabel("<a href=\"autor\">Equipe Velantrisk</a>", &dialog);
    QObject::connect(
        author, &QLabel::linkActivated, &dialog,
        platform::ui::Guarded([](const QString&) { AbreDocumento(LinkDeMensagemAoAutor()); }));
    layout->addWidget(author);
    auto* ok = new QPushButton("OK", &dialog);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(ok);
    dialog.exec();
}

std::string Direita(std::string_view text, int n) {
    if (n <= 0) return {};
    std::u32string chars = ToU32(text);
    // n at or above the length returns the whole text; counting is in characters.
    if (static_cast<size_t>(n) >= chars.size()) return FromU32(chars);
    return FromU32(std::u32string_view(chars).substr(chars.size() - static_cast<size_t>(n)));
}

// Only the space character is removed, unlike TrimRight, which takes every byte up to 32.
std::string TiraBrancosDireita(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

std::string CopiaAteFim(std::string_view text, int start, int count) {
    std::u32string chars = ToU32(text);
    // start is 1-based and anything below 1 means 1; a negative count runs to the end: ("Prêmio",
    // 3, 2) gives "êm".
    if (start < 1) start = 1;
    size_t from = static_cast<size_t>(start - 1);
    if (from >= chars.size()) return {};
    size_t length = count < 0 ? std::u32string::npos : static_cast<size_t>(count);
    return FromU32(std::u32string_view(chars).substr(from, length));
}

std::string TrocaTodos(std::string_view text, std::string_view oldText, std::string_view newText) {
    return ReplaceAll(text, oldText, newText);
}

bool EhPreposicao(std::string_view word) {
    std::string upper = AnsiUpperCase(word);
    return upper == "E" || upper == "DE" || upper == "DA" || upper == "DO" || upper == "DOS" ||
           upper == "DAS";
}

std::string NomeProprio(std::string_view text) {
    std::u32string rest = ToU32(text);
    // The added blank ends the last word for the loop.
    rest.push_back(U' ');
    std::u32string result;
    size_t blank;
    while ((blank = rest.find(U' ')) != std::u32string::npos) {
        std::u32string word = rest.substr(0, blank);
        rest.erase(0, blank + 1);
        // Runs of blanks yield empty words, which are skipped, so each gap becomes one blank in
        // the result.
        if (word.empty()) continue;
        if (EhPreposicao(FromU32(word))) {
            // Unlike CapitalizaNome there is no capital count and para is not a connective: maria
            // DOS santos gives Maria dos Santos.
            word = LowerU32(word);
        } else {
            word = LowerU32(word);
            word[0] = UpperChar(word[0]);
        }
        result += word;
        result.push_back(U' ');
    }
    while (!result.empty() && result.back() == U' ') result.pop_back();
    return FromU32(result);
}

}  // namespace desk
