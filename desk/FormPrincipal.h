// The main window of the desk, named "FormPrincipal": the frame of the program's windows.
//
// Its creation fixes the program folder and the settings file name, fills the settings that
// the settings file lacks and reads those the window keeps in the application state; showing it
// writes the skin setting when missing. The menus, tool bar, database connection and
// activation steps arrive with the windows that use them.
#pragma once

#include <QMainWindow>

class QMdiArea;

namespace desk {

class TFormPrincipal : public QMainWindow {
  public:
    explicit TFormPrincipal(QWidget* parent = nullptr);

    QMdiArea* MdiArea() const { return mdiArea_; }

    void FormCreate();
    void FormShow();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QMdiArea* mdiArea_ = nullptr;
    bool shown_ = false;
};

// The text shown when the default printer cannot be found.
inline constexpr const char* kErroImpressoraPadrao =
    "Erro na tentativa de identificar uma impressora padrão. "
    "Configure uma impressora padrão no sistema.";

}  // namespace desk
