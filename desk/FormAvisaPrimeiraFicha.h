// The notice shown before a company's first technical sheet ("Leia, por favor!"): what to have
// at hand, the button that opens the model sheet document, and the choice to go on or stop.
//
// Guarantees: the modal result is 1 for "Já tenho tudo. Pode prosseguir.", 2 for "Cancelar a
// Entrada das Fichas agora." and 0 when the window is closed otherwise. GUI thread only.
#pragma once

#include <QDialog>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace desk {

// The model sheet document in the program folder: PathExe + "PremioMarvolento" + Ano +
// "-FichaTecnica.doc".
std::string ModeloDaFichaTecnica();

class TFormAvisaPrimeiraFicha : public QDialog {
  public:
    explicit TFormAvisaPrimeiraFicha(QWidget* parent = nullptr);

    static constexpr int kProsseguir = 1;
    static constexpr int kCancelar = 2;

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* BtnVerFichaTecnica = nullptr;
    QPushButton* BtnProsseguir = nullptr;
    QPushButton* BtnCancelar = nullptr;

    void BtnVerFichaTecnicaClick();
};

}  // namespace desk
