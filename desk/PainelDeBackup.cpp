// The folder panel of backup and restore (see PainelDeBackup.h).
#include "desk/PainelDeBackup.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "desk/AppState.h"
#include "desk/CaixaDePasta.h"
#include "desk/Utilities.h"
#include "platform/ui/Application.h"

namespace desk {

// Builds the panel hidden, and only AbreParaBackup or AbreParaRecuperacao show it. Every child
// widget and the layout are parented to the frame, so Qt deletes them with it.
TPainelDeBackup::TPainelDeBackup(TDadosDaCopia& dados, QWidget* parent)
    : QFrame(parent), dados_(dados) {
    setObjectName("Panel2");
    setFrameShape(QFrame::StyledPanel);
    auto* grade = new QGridLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label2 = new QLabel(this);
    Label2->setObjectName("Label2");
    LabelPastaInexistente = new QLabel(this);
    LabelPastaInexistente->setObjectName("LabelPastaInexistente");
    LabelPastaInexistente->setWordWrap(true);
    Dir1 = new TCaixaDePasta("Dir1", this);
    Dir1->Edit()->setMinimumWidth(320);
    Label1->setBuddy(Dir1->Edit());
    BtnProssegue = new QPushButton("&Prosseguir", this);
    BtnProssegue->setObjectName("BtnProssegue");
    BtnProssegue->setDefault(true);
    BtnCancela = new QPushButton("&Cancelar", this);
    BtnCancela->setObjectName("BtnCancela");
    Animate1 = new QProgressBar(this);
    Animate1->setObjectName("Animate1");
    // The bar stays hidden until MostraProgresso receives a positive total.
    Animate1->setVisible(false);
    grade->addWidget(Label1, 0, 0, 1, 2);
    grade->addWidget(Label2, 1, 0, 1, 2);
    grade->addWidget(Dir1, 2, 0, 1, 2);
    grade->addWidget(LabelPastaInexistente, 3, 0, 1, 2);
    auto* botoes = new QHBoxLayout;
    botoes->addStretch(1);
    botoes->addWidget(BtnProssegue);
    botoes->addWidget(BtnCancela);
    grade->addLayout(botoes, 4, 0, 1, 2);
    grade->addWidget(Animate1, 5, 0, 1, 2);
    // Tab order runs from the folder text to its browse button, then to Prosseguir, then to
    // Cancelar.
    setTabOrder(Dir1->Edit(), Dir1->Botao());
    setTabOrder(Dir1->Botao(), BtnProssegue);
    setTabOrder(BtnProssegue, BtnCancela);
    connect(BtnProssegue, &QPushButton::clicked, this, [this] { BtnProssegueClick(); });
    // Cancelar only hides the panel. No copy runs, and ModoBackup keeps whatever the last Abre
    // call set.
    connect(BtnCancela, &QPushButton::clicked, this, &QWidget::hide);
    platform::ui::SetCancelButton(this, BtnCancela);
    // Enter in the folder text acts as Prosseguir.
    connect(Dir1->Edit(), &QLineEdit::returnPressed, this, [this] { BtnProssegueClick(); });
    // A folder picked in the browser copies at once; a cancelled browser changes nothing.
    connect(Dir1, &TCaixaDePasta::PastaEscolhida, this, [this] {
        // The warning sound plays only when Copia reports that a copy actually ran.
        if (Copia()) SomDeAviso();
    });
    setVisible(false);
}

// The mode is set before the box is filled. The folder is the one saved under "BackupFolder", or
// the default backup folder when none is saved. The browser opens at the data folder.
void TPainelDeBackup::AbreParaBackup() {
    AppState().ModoBackup = kModoExporta;
    std::string pasta = LeIni(kSecaoIni, "BackupFolder");
    if (pasta.empty()) pasta = PastaDeBackupPadrao();
    Dir1->SetTexto(pasta);
    Dir1->SetPastaInicial(AppState().PathDados);
    Dir1->SetTituloDoDialogo(kLabelBackup1);
    Label1->setText(QString::fromUtf8(kLabelBackup1));
    Label2->setText(QString::fromUtf8(kLabelBackup2));
    LabelPastaInexistente->setText(QString::fromUtf8(kNotaBackup));
    show();
    Dir1->setFocus();
}

// The box takes the saved folder as it is, even when it is empty. The browser opens there too. The
// note about the last backup appears only when a folder is saved.
void TPainelDeBackup::AbreParaRecuperacao() {
    AppState().ModoBackup = kModoImporta;
    const std::string pasta = LeIni(kSecaoIni, "BackupFolder");
    Dir1->SetTexto(pasta);
    Dir1->SetPastaInicial(pasta);
    Dir1->SetTituloDoDialogo(kLabelRecupera1);
    Label1->setText(QString::fromUtf8(kLabelRecupera1));
    Label2->setText(QString::fromUtf8(kLabelRecupera2));
    LabelPastaInexistente->setText(pasta.empty() ? QString() : QString::fromUtf8(kNotaRecupera));
    show();
    Dir1->setFocus();
}

void TPainelDeBackup::BtnProssegueClick() {
    // Pending UI events run before the copy starts on the GUI thread.
    platform::ui::ProcessMessages();
    Copia();
}

void TPainelDeBackup::MostraProgresso(int feitos, int total) {
    // A total of 0 or less hides the bar. For example, feitos 3 with total 10 shows the bar at 3
    // on a 0..10 range.
    Animate1->setVisible(total > 0);
    if (total > 0) {
        Animate1->setRange(0, total);
        Animate1->setValue(feitos);
    }
}

// An empty folder only refocuses the box and returns false, and the panel stays open. Otherwise
// the panel hides before CopiaBackup runs. It reappears when CopiaBackup returns false.
bool TPainelDeBackup::Copia() {
    if (Dir1->Texto().empty()) {
        Dir1->setFocus();
        return false;
    }
    hide();
    if (!CopiaBackup(Dir1->Texto(), dados_)) {
        // A restore answered No: the panel stays for another folder.
        show();
        return false;
    }
    return true;
}

}  // namespace desk
