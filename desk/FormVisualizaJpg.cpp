// The JPG viewer (see FormVisualizaJpg.h).
#include "desk/FormVisualizaJpg.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "desk/AppState.h"
#include "desk/Controles.h"
#include "desk/PieceFiles.h"
#include "desk/Utilities.h"
#include "platform/ui/Application.h"

namespace desk {

namespace {

// Share of the screen that a new viewer may take at most.
constexpr double kParteDaTela = 0.8;
// The size hint of an empty TImagem and the floor for a new viewer's size.
constexpr int kLarguraMinima = 480;
constexpr int kAlturaMinima = 360;

std::string NomeSemPasta(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TImagem::TImagem(QWidget* parent) : QWidget(parent) {
    setObjectName("Image1");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(64, 64);
}

// updateGeometry is needed because sizeHint follows the picture; an empty QImage clears what is
// drawn.
void TImagem::SetPicture(QImage picture) {
    picture_ = std::move(picture);
    updateGeometry();
    update();
}

// Scales to fit, up or down, keeping the aspect ratio, and centres the result. Example: 800x600 in
// a 400x400 widget becomes 400x300 at (0,50). With no picture the rectangle is empty.
QRect TImagem::PictureRect() const {
    if (picture_.isNull()) return {};
    const QSize size = picture_.size().scaled(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

// Once a picture is set, its own size is asked for.
QSize TImagem::sizeHint() const {
    return picture_.isNull() ? QSize(kLarguraMinima, kAlturaMinima) : picture_.size();
}

void TImagem::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(), picture_);
}

TFormVisualizaJpg::TFormVisualizaJpg(QWidget* parent)
    : QDialog(parent), PathDados(AppState().PathDados) {
    setObjectName("FormVisualizaJpg");
    setWindowTitle(QString::fromUtf8("Visualização de Arquivo JPG"));
    Image1 = new TImagem;
    BtnVerPastaPrint = NovoBotao("Abrir a pasta &Impressas", "BtnVerPastaPrint");
    BtnVerPastaExterior = NovoBotao("Abrir a pasta &Exterior", "BtnVerPastaExterior");
    BtnVerPastaPromo = NovoBotao("Abrir a pasta Pro&mo", "BtnVerPastaPromo");
    BtnVerPastaDesign = NovoBotao("Abrir a pasta &Design", "BtnVerPastaDesign");
    BtnRetornar = NovoBotao("&Retornar", "BtnRetornar");
    BtnRetornar->setDefault(true);

    auto* botoes = new QHBoxLayout;
    for (QPushButton* b :
         {BtnVerPastaPrint, BtnVerPastaExterior, BtnVerPastaPromo, BtnVerPastaDesign})
        botoes->addWidget(b);
    botoes->addStretch(1);
    botoes->addWidget(BtnRetornar);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Image1, 1);
    layout->addLayout(botoes);
    setTabOrder(BtnVerPastaPrint, BtnVerPastaExterior);
    setTabOrder(BtnVerPastaExterior, BtnVerPastaPromo);
    setTabOrder(BtnVerPastaPromo, BtnVerPastaDesign);
    setTabOrder(BtnVerPastaDesign, BtnRetornar);

    AoClicar(BtnVerPastaPrint, this, [this] { BtnVerPastaPrintClick(); });
    AoClicar(BtnVerPastaExterior, this, [this] { BtnVerPastaExteriorClick(); });
    AoClicar(BtnVerPastaPromo, this, [this] { BtnVerPastaPromoClick(); });
    AoClicar(BtnVerPastaDesign, this, [this] { BtnVerPastaDesignClick(); });
    AoClicar(BtnRetornar, this, [this] { BtnRetornarClick(); });
}

// Each folder button opens the folder, with its trailing '/', through AbreDocumento; the picture
// is not involved.
void TFormVisualizaJpg::BtnVerPastaPrintClick() {
    AbreDocumento(PathDados + "impressas/");
}

void TFormVisualizaJpg::BtnVerPastaExteriorClick() {
    AbreDocumento(PathDados + "exterior/");
}

void TFormVisualizaJpg::BtnVerPastaPromoClick() {
    AbreDocumento(PathDados + "promo/");
}

void TFormVisualizaJpg::BtnVerPastaDesignClick() {
    AbreDocumento(PathDados + "design/");
}

void TFormVisualizaJpg::BtnRetornarClick() {
    close();
}

// Example: an 1920x1080 available area gives room 1536x864; if Retornar's hint is 30 tall, buttons
// is 70. A loaded 4000x3000 picture fits into 1536x794 as 1058x794, so the window becomes 1082
// wide and 864 tall. A 300x200 picture already fits and keeps its size, and the window takes the
// 480x360 floor.
std::unique_ptr<TFormVisualizaJpg> CriaVisualizadorJpg(const std::string& path, QWidget* parent) {
    const std::optional<std::string> found = ArquivoExistente(path);
    if (!found) {
        Alerta(kMensagemJpgAusente);
        return nullptr;
    }
    QImage picture = CarregaImagem(*found, kMaiorLadoExibido);
    auto form = std::make_unique<TFormVisualizaJpg>(parent);
    form->setWindowTitle(QString::fromStdString(NomeSemPasta(*found)));
    // Without a primary screen, 1024x768 is used as the room.
    QSize room(1024, 768);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        room = screen->availableGeometry().size() * kParteDaTela;
    const int buttons = form->BtnRetornar->sizeHint().height() + 40;
    const QSize fit =
        picture.size().scaled(room.width(), room.height() - buttons, Qt::KeepAspectRatio);
    const QSize shown =
        picture.width() <= fit.width() && picture.height() <= fit.height() ? picture.size() : fit;
    form->Image1->SetPicture(std::move(picture));
    form->resize(
        std::max(shown.width() + 24, std::max(kLarguraMinima, form->minimumSizeHint().width())),
        std::max(shown.height() + buttons, kAlturaMinima));
    return form;
}

// Shown modally over the main form; the unique_ptr destroys the viewer when exec returns.
void MostraJpg(const std::string& path) {
    std::unique_ptr<TFormVisualizaJpg> form = CriaVisualizadorJpg(path, platform::ui::MainForm());
    if (form) form->exec();
}

// A folder and name that CaminhoDePeca refuses get the same alert as a missing file.
void MostraJpgDaPasta(std::string_view folder, std::string_view name) {
    const std::optional<std::string> path = CaminhoDePeca(folder, name);
    if (!path) {
        Alerta(kMensagemJpgAusente);
        return;
    }
    MostraJpg(*path);
}

}  // namespace desk
