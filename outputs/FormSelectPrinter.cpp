// The printer dialog (see FormSelectPrinter.h).
#include "outputs/FormSelectPrinter.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>
#include <charconv>

#include "desk/Controles.h"
#include "desk/Utilities.h"
#include "outputs/ImpressoraPdf.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace outputs {

namespace {

using platform::report::Printers;

// Where the print system keeps a printer's settings: its page on the local CUPS server.
constexpr const char* kPaginaDaImpressora = "http://localhost:631/printers/";

// Upper bound of the copies spin box; FormShow clamps the caller's Copies into 1..99 before
// showing it.
constexpr int kMaximoDeCopias = 99;

// Accepts only a whole string that parses as one decimal int. "007" gives 7, while "", "12a" and
// values beyond int's range give nothing. from_chars also accepts a leading minus, so "-3" gives
// -3, which ValidaIntervalo then refuses as below 1.
std::optional<int> Numero(const std::string& text) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An empty text counts as digits only, so clearing a field does not trigger another clearing.
bool SoDigitos(const QString& text) {
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// The buddy lets the label's & mnemonic move focus to the field it names.
QLabel* Rotulo(const QString& caption, const char* name, QWidget* buddy) {
    auto* label = new QLabel(caption);
    label->setObjectName(name);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// With pageCount 10: "3","3" gives {3,3}; "3","12" is refused (past the last page); "5","2" is
// refused (last before first). With pageCount 0, every range is refused, because first must be at
// least 1.
std::optional<TIntervalo> ValidaIntervalo(const std::string& de, const std::string& ate,
                                          int pageCount) {
    const std::optional<int> primeira = Numero(de);
    const std::optional<int> ultima = Numero(ate);
    if (!primeira || !ultima || *primeira < 1 || *ultima < *primeira || *ultima > pageCount)
        return std::nullopt;
    return TIntervalo{*primeira, *ultima};
}

std::string MensagemIntervaloInvalido(int pageCount) {
    return "Intervalo de páginas inválido!\rInforme a primeira e a última página, entre 1 e " +
           std::to_string(pageCount) + ".\rA última página não pode ser anterior à primeira.";
}

TFormSelectPrinter::TFormSelectPrinter(QWidget* parent) : QDialog(parent) {
    setObjectName("FormSelectPrinter");
    setWindowTitle("Selecione a impressora");

    cbPrinters = new QComboBox;
    cbPrinters->setObjectName("cbPrinters");
    cbPrinters->setMinimumContentsLength(28);
    cbPrinters->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    LabelImpressora = Rotulo("&Impressora:", "LabelImpressora", cbPrinters);
    BitBtn4 = desk::NovoBotao("&Configurar", "BitBtn4");

    GroupBoxLimites = new QGroupBox(QString::fromUtf8("Limites da Impressão"));
    GroupBoxLimites->setObjectName("GroupBoxLimites");
    AllPagesRb = new QRadioButton;
    AllPagesRb->setObjectName("AllPagesRb");
    AllPagesRb->setChecked(true);
    RangeRb = new QRadioButton(QString::fromUtf8("Páginas"));
    RangeRb->setObjectName("RangeRb");
    FromEdt = new QLineEdit;
    FromEdt->setObjectName("FromEdt");
    ToEdt = new QLineEdit;
    ToEdt->setObjectName("ToEdt");
    for (QLineEdit* edit : {FromEdt, ToEdt}) {
        edit->setEnabled(false);
        edit->setMaxLength(6);
        // Wide enough for seven zeros plus a margin, so the six digits allowed above fit.
        edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) +
                              16);
    }
    LabelDe = Rotulo("&de:", "LabelDe", FromEdt);
    LabelAte = Rotulo(QString::fromUtf8("a&té:"), "LabelAte", ToEdt);

    GroupBoxCopias = new QGroupBox(QString::fromUtf8("Cópias"));
    GroupBoxCopias->setObjectName("GroupBoxCopias");
    CopiesSe = new QSpinBox;
    CopiesSe->setObjectName("CopiesSe");
    CopiesSe->setRange(1, kMaximoDeCopias);
    LabelCopias = Rotulo(QString::fromUtf8("Número de &cópias:"), "LabelCopias", CopiesSe);

    BitBtn3 = desk::NovoBotao(QString::fromUtf8("&Padrão"), "BitBtn3");
    BitBtn1 = desk::NovoBotao("OK", "BitBtn1");
    BitBtn1->setDefault(true);
    BitBtn2 = desk::NovoBotao("Cancelar", "BitBtn2");
    StatusLbl = new QLabel;
    StatusLbl->setObjectName("StatusLbl");
    StatusLbl->setWordWrap(true);

    auto* impressora = new QHBoxLayout;
    impressora->addWidget(LabelImpressora);
    impressora->addWidget(cbPrinters, 1);
    impressora->addWidget(BitBtn4);

    auto* limites = new QGridLayout(GroupBoxLimites);
    limites->addWidget(AllPagesRb, 0, 0, 1, 5);
    limites->addWidget(RangeRb, 1, 0);
    limites->addWidget(LabelDe, 1, 1);
    limites->addWidget(FromEdt, 1, 2);
    limites->addWidget(LabelAte, 1, 3);
    limites->addWidget(ToEdt, 1, 4);
    limites->setColumnStretch(5, 1);

    auto* copias = new QHBoxLayout(GroupBoxCopias);
    copias->addWidget(LabelCopias);
    copias->addWidget(CopiesSe);
    copias->addStretch(1);

    auto* grupos = new QHBoxLayout;
    grupos->addWidget(GroupBoxLimites, 3);
    grupos->addWidget(GroupBoxCopias, 2);

    auto* botoes = new QHBoxLayout;
    botoes->addWidget(BitBtn3);
    botoes->addStretch(1);
    botoes->addWidget(BitBtn1);
    botoes->addWidget(BitBtn2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(impressora);
    layout->addLayout(grupos);
    layout->addWidget(StatusLbl);
    layout->addStretch(1);
    layout->addLayout(botoes);

    setTabOrder(cbPrinters, BitBtn4);
    setTabOrder(BitBtn4, AllPagesRb);
    setTabOrder(AllPagesRb, RangeRb);
    setTabOrder(RangeRb, FromEdt);
    setTabOrder(FromEdt, ToEdt);
    setTabOrder(ToEdt, CopiesSe);
    setTabOrder(CopiesSe, BitBtn3);
    setTabOrder(BitBtn3, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);

    using platform::ui::Guarded;
    // The handlers run through Guarded and AoClicar, wrapped in the same way as the rest of the
    // program's controls.
    connect(cbPrinters, &QComboBox::currentIndexChanged, this,
            Guarded([this](int) { cbPrintersChange(); }));
    // Switching the choice toggles both buttons, so AllPagesRbClick runs twice. It reads only
    // RangeRb's state, so the second run sets the same enabling.
    for (QRadioButton* radio : {AllPagesRb, RangeRb})
        connect(radio, &QRadioButton::toggled, this, Guarded([this](bool) { AllPagesRbClick(); }));
    // textChanged also fires on FormShow's own setText calls, so those values pass the same
    // digits-only filter.
    for (QLineEdit* edit : {FromEdt, ToEdt})
        connect(edit, &QLineEdit::textChanged, this,
                Guarded([this, edit](const QString&) { FromEdtChange(edit); }));
    desk::AoClicar(BitBtn4, this, [this] { BitBtn4Click(); });
    desk::AoClicar(BitBtn3, this, [this] { BitBtn3Click(); });
    desk::AoClicar(BitBtn1, this, [this] { BitBtn1Click(); });
    desk::AoClicar(BitBtn2, this, [this] { reject(); });
}

// Gives 0 once the report printer is freed. The dialog then offers "Todas 0 págs." and refuses any
// range.
int TFormSelectPrinter::PageCount() const {
    const platform::report::TQRPrinter* printer = QRPrinter.data();
    return printer != nullptr ? printer->PageCount() : 0;
}

// Only non-spontaneous shows, those caused by the program's own show call, reload the dialog.
// Shows caused by the window system, such as restoring from minimized, keep what the user has
// chosen.
void TFormSelectPrinter::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TFormSelectPrinter::FormShow() {
    StatusLbl->setText(QString::fromUtf8(kAguarde));
    // Copies 0 becomes 1, and 150 is shown as 99. Copies itself keeps 150 until OK writes the spin
    // box value back.
    Copies = std::max(1, Copies);
    CopiesSe->setValue(std::min(Copies, kMaximoDeCopias));
    {
        // The blocker keeps cbPrintersChange from running on a half-filled list. It runs once, at
        // the end, with the final selection.
        const QSignalBlocker block(cbPrinters);
        cbPrinters->clear();
        for (const std::string& name : Printers().Names())
            cbPrinters->addItem(QString::fromStdString(name));
        // A saved PrinterIndex past the end of the list leaves nothing selected, which disables OK
        // until a printer is picked.
        cbPrinters->setCurrentIndex(PrinterIndex < cbPrinters->count() ? PrinterIndex : -1);
    }
    const QString count = QString::number(PageCount());
    AllPagesRb->setText(QString::fromUtf8("Todas ") + count + QString::fromUtf8(" págs."));
    FromEdt->setText(QStringLiteral("1"));
    ToEdt->setText(count);
    // Lets "Por favor, espere..." paint before the copies probe in cbPrintersChange runs.
    platform::ui::ProcessMessages();
    cbPrintersChange();
}

void TFormSelectPrinter::cbPrintersChange() {
    const int chosen = cbPrinters->currentIndex();
    BitBtn4->setEnabled(EhImpressoraReal(chosen));
    BitBtn1->setEnabled(chosen >= 0);
    platform::report::TQRPrinter* relatorio = QRPrinter.data();
    // With no printer chosen, or with the report printer gone, the copies probe cannot run, so
    // only the no-printer text is shown.
    if (chosen < 0 || relatorio == nullptr) {
        StatusLbl->setText(QString::fromUtf8(kSemImpressora));
        return;
    }
    platform::report::TQRPrinter& printer = *relatorio;
    // Probe: the report printer's own printer and copies are saved, then the chosen printer is
    // asked for 2 copies. If it keeps fewer than 2, it cannot make copies itself. Both settings
    // are then put back, so the probe changes nothing the preview later prints with.
    const int index = printer.PrinterIndex();
    const int copies = printer.Copies();
    printer.SetPrinterIndex(chosen);
    printer.SetCopies(2);
    const bool suporta = printer.Copies() >= 2;
    printer.SetPrinterIndex(index);
    printer.SetCopies(copies);
    QString status = QString::fromUtf8(suporta ? kSuportaCopias : kNaoSuportaCopias);
    // When no printer is installed, this text replaces the copies text.
    if (!HaImpressoraInstalada()) status = QString::fromUtf8(kSemImpressoraComPdf);
    StatusLbl->setText(status);
}

void TFormSelectPrinter::BitBtn3Click() {
    // setCurrentIndex only signals when the index changes. The explicit call refreshes the status
    // even when the default was already selected.
    cbPrinters->setCurrentIndex(Printers().DefaultIndex());
    cbPrintersChange();
}

void TFormSelectPrinter::AllPagesRbClick() {
    const bool range = RangeRb->isChecked();
    FromEdt->setEnabled(range);
    ToEdt->setEnabled(range);
}

void TFormSelectPrinter::FromEdtChange(QLineEdit* edit) {
    // Any non-digit empties the whole field. Typing "1a" or pasting "12 " leaves it blank, rather
    // than removing just the bad character.
    if (!SoDigitos(edit->text())) edit->clear();
}

void TFormSelectPrinter::BitBtn4Click() {
    const int chosen = cbPrinters->currentIndex();
    const std::vector<std::string> names = Printers().Names();
    if (!EhImpressoraReal(chosen)) throw platform::Exception("Impressora inexistente");
    const std::string& name = names[static_cast<size_t>(chosen)];
    // The printer name is percent-encoded into the URL path, so a name such as "Sala 2" becomes
    // "Sala%202".
    const QByteArray path = QUrl::toPercentEncoding(QString::fromStdString(name));
    if (!platform::ui::ShellOpen(std::string(kPaginaDaImpressora) + path.toStdString()))
        throw platform::Exception("Não foi possível abrir as propriedades da impressora " + name);
}

void TFormSelectPrinter::BitBtn1Click() {
    // The range is reset first, so 0 and 0 (all pages) is what remains unless a range passes
    // validation below.
    FromPage = 0;
    ToPage = 0;
    // Matches the disabled OK button. Without a printer, nothing is written and the dialog stays
    // open.
    if (cbPrinters->currentIndex() < 0) return;
    if (RangeRb->isChecked()) {
        const std::optional<TIntervalo> intervalo = ValidaIntervalo(
            FromEdt->text().toStdString(), ToEdt->text().toStdString(), PageCount());
        if (!intervalo) {
            desk::Alerta(MensagemIntervaloInvalido(PageCount()));
            const std::optional<int> primeira = Numero(FromEdt->text().toStdString());
            // The first field is selected when its value is unreadable, below 1 or past the last
            // page; otherwise the last field is selected. With 10 pages, "4","2" selects ToEdt,
            // and "0","5" selects FromEdt.
            QLineEdit* errado =
                !primeira || *primeira < 1 || *primeira > PageCount() ? FromEdt : ToEdt;
            errado->setFocus();
            errado->selectAll();
            return;
        }
        FromPage = intervalo->Primeira;
        ToPage = intervalo->Ultima;
    }
    // Copies and PrinterIndex are only written on OK, so Cancel leaves the caller's values as they
    // were.
    Copies = CopiesSe->value();
    PrinterIndex = cbPrinters->currentIndex();
    accept();
}

}  // namespace outputs
