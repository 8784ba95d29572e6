// The removal chooser ("Selecione o trabalho a ser retirado:"): the pieces of one medium of an
// entry as a radio group, a button that shows the chosen piece first, and the button that
// confirms the choice.
//
// The caller creates it with the kind of the listed pieces (TipoDaPecaRetirada: a piece folder
// name, "impressas", "exterior", "promo" or "design", for file pieces; another text, "Filme" or
// "digital", for addresses), adds the pieces' names or addresses in piece order (and may
// preselect one), shows it modally and on Accepted reads the chosen text.
//
// Guarantees: it is accepted only with a choice made; viewing a file piece joins its folder
// and name through CaminhoDePeca; an address is handed to the browser only when it is http or
// https. GUI thread only.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QPushButton;
class QVBoxLayout;

namespace desk {

// Height of one choice, and what the window adds to the choices.
inline constexpr int kAlturaPorEscolha = 30;
inline constexpr int kAlturaAlemDasEscolhas = 90;

// A titled group of exclusive choices, each a text.
class TRadioGroup : public QGroupBox {
  public:
    explicit TRadioGroup(const QString& title, QWidget* parent = nullptr);
    void Adiciona(const std::string& text);
    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& Item(int index) const { return items_.at(static_cast<size_t>(index)); }
    // The chosen index, -1 while there is no choice.
    int ItemIndex() const;
    void SetItemIndex(int index);
    QWidget* Botao(int index) const;

  private:
    QVBoxLayout* layout_;
    QButtonGroup* buttons_;
    std::vector<std::string> items_;
};

class TFormRetiraTrabalho : public QDialog {
  public:
    explicit TFormRetiraTrabalho(std::string tipoDaPecaRetirada, QWidget* parent = nullptr);

    TRadioGroup* RadioGroupTrabalhos = nullptr;
    QPushButton* BtnVisualizar = nullptr;
    QPushButton* BtnRetirar = nullptr;
    QPushButton* BtnCancelar = nullptr;

    std::string TipoDaPecaRetirada;
    // The data folder of the piece folders (with a trailing "/").
    std::string PathDados;

    // The chosen piece's text, when there is a choice.
    std::optional<std::string> Escolhido() const;

    void FormShow();
    void BtnVisualizarClick();
    void BtnRetirarClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    bool HaEscolha();
};

}  // namespace desk
