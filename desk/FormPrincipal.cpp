// The main window (see FormPrincipal.h).
#include "desk/FormPrincipal.h"

#include <QMdiArea>

#include "desk/AppState.h"
#include "desk/Utilities.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace desk {

TFormPrincipal::TFormPrincipal(QWidget* parent) : QMainWindow(parent) {
    setObjectName("FormPrincipal");
    mdiArea_ = new QMdiArea(this);
    mdiArea_->setObjectName("MdiArea");
    setCentralWidget(mdiArea_);
    resize(1024, 700);
    FormCreate();
}

void TFormPrincipal::FormCreate() {
    TAppState& app = AppState();
    app.PathExe = platform::ui::ProgramFolder();
    app.ArquivoIni = "Velantrisk" + app.Ano + ".ini";

    MigraRegistroParaIni();

    app.PathDados = LeIni(kSecaoIni, "PathDados");
    for (char& c : app.PathDados)
        if (c == '\\') c = '/';
    if (app.PathDados.empty()) app.PathDados = app.PathExe + "dados/";
    if (app.PathDados.back() != '/') app.PathDados.push_back('/');
    GravaIni(kSecaoIni, "PathDados", app.PathDados);

    app.CodEmpresaAtiva = 0;
    app.CodRegionalAtiva.clear();
    setWindowTitle(QString::fromStdString(platform::ui::ApplicationTitle()));

    LeSonsDoWindows();

    if (LeIni(kSecaoIni, "PermiteProcura").empty()) GravaIni(kSecaoIni, "PermiteProcura", "1");
    // The desktop shows file extensions and full paths already: the old step that changed the
    // file manager's options only records that it ran.
    if (LeIni(kSecaoIni, "ExtensaoCorrigida") != "S") GravaIni(kSecaoIni, "ExtensaoCorrigida", "S");
    if (LeIni(kSecaoIni, "FullPathCorrigido") != "S") GravaIni(kSecaoIni, "FullPathCorrigido", "S");

    app.VersaoInstalada = LeIni(kSecaoIni, "VersaoInstalada");
    app.URLdoSite = LeIni(kSecaoIni, "URLdoSite");
    app.DefaultPrinter = LeIni(kSecaoIni, "DefaultPrinter");
    if (app.DefaultPrinter.empty()) {
        std::optional<std::string> printer = platform::ui::Dialogs().DefaultPrinterName();
        if (printer && !printer->empty()) {
            app.DefaultPrinter = *printer;
            GravaIni(kSecaoIni, "DefaultPrinter", app.DefaultPrinter);
        } else {
            platform::ui::ShowMessage(kErroImpressoraPadrao);
        }
    }
}

void TFormPrincipal::FormShow() {
    if (LeIni(kSecaoIni, "Visual").empty()) GravaIni(kSecaoIni, "Visual", "0");
}

void TFormPrincipal::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

}  // namespace desk
