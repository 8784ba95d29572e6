// The splash window (see SplashForm.h).
#include "desk/SplashForm.h"

#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <cmath>

namespace desk {

namespace {

constexpr int kSplashWidth = 520;
constexpr int kSplashHeight = 300;

// The sizes the program's icon is drawn in (the desktop picks the nearest).
constexpr int kTamanhosDoIcone[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace

// The shape has ten points, 36 degrees apart, starting straight up, with even points on the outer
// radius. For example, centre (110,150) with outer 55 starts at (110,95).
QPainterPath EstrelaDoPremio(QPointF centre, double outer, double inner) {
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        const double radius = (i % 2 == 0) ? outer : inner;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF point(centre.x() + radius * std::cos(angle),
                            centre.y() + radius * std::sin(angle));
        if (i == 0)
            star.moveTo(point);
        else
            star.lineTo(point);
    }
    star.closeSubpath();
    return star;
}

namespace {

// The icon in one size: the product picture's star in its ring on the picture's colours.
QPixmap IconeNoTamanho(int size) {
    QPixmap pixmap(size, size);
    // The transparent fill lets the rounded corners show the desktop behind.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QLinearGradient background(0, 0, s, s);
    background.setColorAt(0.0, QColor(18, 32, 74));
    background.setColorAt(1.0, QColor(12, 110, 120));
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
    const QPointF centre(s / 2, s / 2);
    // The ring is left out where it would be thinner than a pixel.
    if (size >= 24) {
        p.setPen(QPen(QColor(240, 200, 90), s * 0.05));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, s * 0.40, s * 0.40);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 215, 110));
    // Without the ring, the star grows. At size 16, outer is 7.04 and inner is 2.816; at size 32,
    // outer is 10.24.
    const double outer = size >= 24 ? s * 0.32 : s * 0.44;
    p.drawPath(EstrelaDoPremio(centre, outer, outer * 0.4));
    return pixmap;
}

}  // namespace

QIcon TSplashForm::ProgramIcon() {
    QIcon icon;
    // All seven sizes go into one icon, and the desktop picks the nearest.
    for (int size : kTamanhosDoIcone) icon.addPixmap(IconeNoTamanho(size));
    return icon;
}

QPixmap TSplashForm::ProductPicture() {
    QPixmap pixmap(kSplashWidth, kSplashHeight);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, kSplashWidth, kSplashHeight);
    background.setColorAt(0.0, QColor(18, 32, 74));
    background.setColorAt(1.0, QColor(12, 110, 120));
    // The pixmap starts unfilled; this gradient covers every pixel.
    p.fillRect(pixmap.rect(), background);

    // A stylised award: a golden star in a ring.
    const QPointF centre(110, 150);
    p.setPen(QPen(QColor(240, 200, 90), 5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 70, 70);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 215, 110));
    p.drawPath(EstrelaDoPremio(centre, 55, 22));

    p.setPen(Qt::white);
    QFont title("Sans Serif", 30, QFont::Bold);
    p.setFont(title);
    p.drawText(QRect(200, 80, 310, 60), Qt::AlignLeft | Qt::AlignVCenter, "Velantrisk");
    QFont year("Sans Serif", 26, QFont::Bold);
    p.setFont(year);
    p.setPen(QColor(250, 215, 110));
    p.drawText(QRect(200, 135, 310, 50), Qt::AlignLeft | Qt::AlignVCenter, "2022");
    QFont subtitle("Sans Serif", 12);
    p.setFont(subtitle);
    p.setPen(QColor(220, 235, 240));
    p.drawText(QRect(200, 190, 310, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("Prêmio Marvolento"));
    p.drawText(QRect(200, 215, 310, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("Inscrições de trabalhos"));
    p.setPen(QPen(QColor(250, 215, 110), 2));
    p.setBrush(Qt::NoBrush);
    // The 1/-2 inset keeps the 2-pixel frame inside the 520x300 picture.
    p.drawRect(pixmap.rect().adjusted(1, 1, -2, -2));
    return pixmap;
}

TSplashForm::TSplashForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), picture_(ProductPicture()) {
    setObjectName("SplashForm");
    setFixedSize(picture_.size());
    // The window is centred on the primary screen's available area. With no screen, it keeps its
    // default position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void TSplashForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
}

}  // namespace desk
