// The removal chooser (see FormRetiraTrabalho.h).
#include "desk/FormRetiraTrabalho.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "desk/AppState.h"
#include "desk/Controles.h"
#include "desk/FormVisualizaJpg.h"
#include "desk/PieceFiles.h"
#include "desk/Utilities.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace desk {

namespace {

// Used for the outer margins and the spacing. With kAlturaAlemDasEscolhas at 90, the row of
// buttons is fixed at 90 - 3*9 = 63 pixels.
constexpr int kMargem = 9;
// The row of buttons and the margins around it take what the window adds to the choices.
constexpr int kAlturaDosBotoes = kAlturaAlemDasEscolhas - 3 * kMargem;

}  // namespace

TRadioGroup::TRadioGroup(const QString& title, QWidget* parent)
    : QGroupBox(title, parent), layout_(new QVBoxLayout(this)), buttons_(new QButtonGroup(this)) {
    // Exclusive, so checking one choice unchecks the others, and ItemIndex has at most one answer.
    buttons_->setExclusive(true);
    layout_->setSpacing(0);
    layout_->setContentsMargins(8, 2, 8, 2);
}

// The button's id equals its position in items_, which keeps ItemIndex and Item in step: the third
// text added gets id 2 and the object name "Escolha2".
void TRadioGroup::Adiciona(const std::string& text) {
    // "&" would mark an accelerator in a button's text: the piece's text is shown as it is.
    auto* button = new QRadioButton(QString::fromStdString(text).replace("&", "&&"), this);
    button->setObjectName(QString("Escolha%1").arg(items_.size()));
    buttons_->addButton(button, static_cast<int>(items_.size()));
    layout_->addWidget(button);
    items_.push_back(text);
}

int TRadioGroup::ItemIndex() const {
    return buttons_->checkedId();
}

// An index with no button is ignored and the current choice stays.
void TRadioGroup::SetItemIndex(int index) {
    if (QAbstractButton* button = buttons_->button(index)) button->setChecked(true);
}

QWidget* TRadioGroup::Botao(int index) const {
    return buttons_->button(index);
}

// PathDados is copied from the application state here, so later changes to it are not seen by this
// dialog.
TFormRetiraTrabalho::TFormRetiraTrabalho(std::string tipoDaPecaRetirada, QWidget* parent)
    : QDialog(parent),
      TipoDaPecaRetirada(std::move(tipoDaPecaRetirada)),
      PathDados(AppState().PathDados) {
    setObjectName("FormRetiraTrabalho");
    setWindowTitle("Selecione o trabalho a ser retirado:");
    RadioGroupTrabalhos = new TRadioGroup(" Trabalho(s) Listado(s) ");
    RadioGroupTrabalhos->setObjectName("RadioGroupTrabalhos");
    BtnVisualizar = NovoBotao("Visualizar o trabalho", "BtnVisualizar");
    BtnRetirar = NovoBotao("Retirar o trabalho", "BtnRetirar");
    BtnRetirar->setDefault(true);
    BtnCancelar = NovoBotao("Cancelar", "BtnCancelar");

    auto* linha = new QWidget;
    linha->setFixedHeight(kAlturaDosBotoes);
    auto* botoes = new QHBoxLayout(linha);
    botoes->setContentsMargins(0, 0, 0, 0);
    botoes->addWidget(BtnVisualizar);
    botoes->addStretch(1);
    botoes->addWidget(BtnRetirar);
    botoes->addWidget(BtnCancelar);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargem, kMargem, kMargem, kMargem);
    layout->setSpacing(kMargem);
    layout->addWidget(RadioGroupTrabalhos, 1);
    layout->addWidget(linha);
    setTabOrder(RadioGroupTrabalhos, BtnVisualizar);
    setTabOrder(BtnVisualizar, BtnRetirar);
    setTabOrder(BtnRetirar, BtnCancelar);
    setMinimumWidth(420);

    AoClicar(BtnVisualizar, this, [this] { BtnVisualizarClick(); });
    AoClicar(BtnRetirar, this, [this] { BtnRetirarClick(); });
    // Cancel rejects at once, without the choice check that Retirar makes.
    connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);
}

// The checked id is also an index into the texts, so it maps straight to the chosen piece.
std::optional<std::string> TFormRetiraTrabalho::Escolhido() const {
    const int index = RadioGroupTrabalhos->ItemIndex();
    if (index < 0) return std::nullopt;
    return RadioGroupTrabalhos->Item(index);
}

void TFormRetiraTrabalho::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

// Sizes the window on every show, so all pieces must be added before it appears. Example: five
// pieces give 5*30 = 150 for the group and 150+90 = 240 for the window; the width is kept.
void TFormRetiraTrabalho::FormShow() {
    const int choices = kAlturaPorEscolha * RadioGroupTrabalhos->Count();
    RadioGroupTrabalhos->setMinimumHeight(choices);
    resize(width(), choices + kAlturaAlemDasEscolhas);
    BtnRetirar->setFocus();
}

// With no choice, an error sound and a message are given and false is returned, so neither button
// goes on.
bool TFormRetiraTrabalho::HaEscolha() {
    if (Escolhido()) return true;
    SomDeErro();
    platform::ui::ShowMessage("Primeiro selecione um trabalho!");
    return false;
}

// The four folder kinds are shown as JPG files of PathDados plus the kind; any other kind hands
// the chosen text to AbreEnderecoWeb as an address.
void TFormRetiraTrabalho::BtnVisualizarClick() {
    if (!HaEscolha()) return;
    const std::string chosen = *Escolhido();
    const std::string& tipo = TipoDaPecaRetirada;
    if (tipo == "design" || tipo == "exterior" || tipo == "impressas" || tipo == "promo")
        MostraJpgDaPasta(PathDados + tipo, chosen);
    else
        AbreEnderecoWeb(chosen);
}

void TFormRetiraTrabalho::BtnRetirarClick() {
    if (HaEscolha()) accept();
}

}  // namespace desk
