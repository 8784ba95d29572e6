// The splash window shown while the program starts: borderless, centred on the screen, showing
// the product picture (drawn by the program itself); and the program's icon, drawn from the same
// picture.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QWidget>

namespace desk {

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
