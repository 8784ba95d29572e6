// The splash window shown while the program starts: borderless, centred on the screen, showing
// the product picture (drawn by the program itself).
#pragma once

#include <QPixmap>
#include <QWidget>

namespace desk {

class TSplashForm : public QWidget {
  public:
    explicit TSplashForm(QWidget* parent = nullptr);

    // The product picture.
    static QPixmap ProductPicture();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap picture_;
};

}  // namespace desk
