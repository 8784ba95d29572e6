// The splash window shown while the program starts: borderless, centred on the screen, showing
// the product picture (drawn by the program itself); and the program's icon, drawn from the same
// picture.
#pragma once

#include <QIcon>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

namespace desk {

// The award star of the product picture: ten points around the centre, alternating between the
// outer and the inner radius, the first point straight up. The program's other pictures draw it
// too.
QPainterPath EstrelaDoPremio(QPointF centre, double outer, double inner);

class TSplashForm : public QWidget {
  public:
    explicit TSplashForm(QWidget* parent = nullptr);

    // The product picture.
    static QPixmap ProductPicture();
    // The program's window icon: the picture's star in its ring, in the sizes a desktop uses.
    static QIcon ProgramIcon();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap picture_;
};

}  // namespace desk
