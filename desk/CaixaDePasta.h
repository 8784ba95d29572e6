// A folder box: a line edit for a folder path with a button that opens the folder browser on
// the path shown (or on the starting folder while the box is empty). Cancelling the browser
// leaves the box as it was; a folder picked replaces its text and is announced by
// PastaEscolhida. GUI thread only.
#pragma once

#include <QWidget>
#include <string>

class QLineEdit;
class QToolButton;

namespace desk {

class TCaixaDePasta : public QWidget {
    Q_OBJECT

  public:
    TCaixaDePasta(const QString& objectName, QWidget* parent);

    std::string Texto() const;
    void SetTexto(const std::string& texto);
    // Where the browser starts when the box is empty.
    void SetPastaInicial(const std::string& pasta) { pastaInicial_ = pasta; }
    void SetTituloDoDialogo(const std::string& titulo) { titulo_ = titulo; }
    QLineEdit* Edit() const { return edit_; }
    QToolButton* Botao() const { return botao_; }
    // Opens the folder browser (the button's click).
    void Escolhe();

  signals:
    void PastaEscolhida();

  private:
    QLineEdit* edit_;
    QToolButton* botao_;
    std::string pastaInicial_;
    std::string titulo_;
};

}  // namespace desk
