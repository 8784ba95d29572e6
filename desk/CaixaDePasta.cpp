// A folder box (see CaixaDePasta.h).
#include "desk/CaixaDePasta.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "desk/Utilities.h"

namespace desk {

TCaixaDePasta::TCaixaDePasta(const QString& objectName, QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), botao_(new QToolButton(this)) {
    // Child object names are derived from the box's name. For example, "PastaDados" gives
    // "PastaDadosEdit" and "PastaDadosBotao".
    setObjectName(objectName);
    edit_->setObjectName(objectName + "Edit");
    botao_->setObjectName(objectName + "Botao");
    botao_->setText("...");
    botao_->setToolTip("Procurar pasta");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch factor of 1 gives the line edit all the extra width; the button keeps its own
    // size.
    layout->addWidget(edit_, 1);
    layout->addWidget(botao_);
    // Focus given to the box is passed on to the line edit.
    setFocusProxy(edit_);
    connect(botao_, &QToolButton::clicked, this, &TCaixaDePasta::Escolhe);
}

std::string TCaixaDePasta::Texto() const {
    return edit_->text().toStdString();
}

void TCaixaDePasta::SetTexto(const std::string& texto) {
    edit_->setText(QString::fromStdString(texto));
}

void TCaixaDePasta::Escolhe() {
    // Only a truly empty box falls back to the starting folder; any text, even a path that does
    // not exist, is handed to the browser.
    std::string pasta = Texto().empty() ? pastaInicial_ : Texto();
    if (!EscolhePasta(this, titulo_, pasta)) return;
    SetTexto(pasta);
    emit PastaEscolhida();
}

}  // namespace desk
