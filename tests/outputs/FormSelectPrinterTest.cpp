// The printer dialog offscreen: what it shows for a report, the page fields that take digits
// only, the status line per printer, the ranges it refuses (it stays open), what OK hands back,
// the default and set-up buttons, and its labels, accelerators, tab order and layout.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "outputs/FormSelectPrinter.h"
#include "tests/desk/PieceDialogFixture.h"
#include "tests/outputs/PreviewTestTools.h"

namespace outputstest {
namespace {

using outputs::TFormSelectPrinter;

class SelectPrinter : public PreviewTest {
  protected:
    void SetUp() override {
        PreviewTest::SetUp();
        report_.report.Prepare();
    }
    // The dialog for the 5-page report, shown as the preview shows it.
    std::unique_ptr<TFormSelectPrinter> Abre(int printerIndex = 1, int copies = 1) {
        // PrinterIndex, Copies and the printer are all assigned before ShowActive. The tests
        // expect the widgets to show them as soon as the dialog is on screen: Abre(1, 3) shows
        // entry 1 and 3 copies.
        auto dialog = std::make_unique<TFormSelectPrinter>();
        // The dialog points into report_, so it must be destroyed before the fixture is. Each test
        // keeps it in a local unique_ptr, which ends first.
        dialog->QRPrinter = &report_.report.QRPrinter();
        dialog->PrinterIndex = printerIndex;
        dialog->Copies = copies;
        testsupport::ShowActive(dialog.get());
        return dialog;
    }
    // Gives the caption of a label or button, or the contents of a line edit, and an empty string
    // for any other widget. A spin box must therefore be read through value().
    static std::string Texto(const QWidget* w) {
        if (auto* l = qobject_cast<const QLabel*>(w)) return l->text().toStdString();
        if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text().toStdString();
        if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text().toStdString();
        return {};
    }
    // Five pages: "Todas 5 págs.", the refusal text MensagemIntervaloInvalido(5) and the accepted
    // ranges up to "1" to "5" all rest on this count.
    TRelatorioDePaginas report_{5};
};

TEST_F(SelectPrinter, ShowsTheReportAndThePrinters) {
    auto d = Abre(1, 3);
    EXPECT_EQ(d->windowTitle().toStdString(), "Selecione a impressora");
    EXPECT_EQ(Texto(d->AllPagesRb), "Todas 5 págs.");
    EXPECT_TRUE(d->AllPagesRb->isChecked());
    EXPECT_EQ(Texto(d->FromEdt), "1");
    EXPECT_EQ(Texto(d->ToEdt), "5");
    EXPECT_FALSE(d->FromEdt->isEnabled());
    EXPECT_FALSE(d->ToEdt->isEnabled());
    // The spin box itself bounds the copies to 1..99.
    EXPECT_EQ(d->CopiesSe->value(), 3);
    EXPECT_EQ(d->CopiesSe->minimum(), 1);
    EXPECT_EQ(d->CopiesSe->maximum(), 99);
    // ASSERT, so itemText(2) below never reads past the list.
    ASSERT_EQ(d->cbPrinters->count(), 3);
    EXPECT_EQ(d->cbPrinters->itemText(2).toStdString(), "Arquivo PDF");
    EXPECT_EQ(d->cbPrinters->currentIndex(), 1);

    // Copies below 1 show as 1.
    auto none = Abre(0, 0);
    EXPECT_EQ(none->CopiesSe->value(), 1);
}

TEST_F(SelectPrinter, TheStatusLineSaysWhetherThePrinterMakesCopies) {
    // The report printer starts on index 0 with 4 copies. Looking at another entry to fill the
    // status line must leave the report's own choice exactly as it was.
    TQRPrinter& printer = report_.report.QRPrinter();
    printer.SetPrinterIndex(0);
    printer.SetCopies(4);
    auto d = Abre(0);
    struct Case {
        int index;
        std::string status;
        bool setUp;  // "&Configurar" is there for real printers only
    } cases[] = {
        {1, outputs::kNaoSuportaCopias, true},
        {0, outputs::kSuportaCopias, true},
        {2, outputs::kNaoSuportaCopias, false},
    };
    // The cases go 1, 0, 2 from a dialog opened on 0, so every setCurrentIndex is a real change.
    // QComboBox emits no change signal when the index is already current, so the status line would
    // not be refreshed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        d->cbPrinters->setCurrentIndex(c.index);
        EXPECT_EQ(Texto(d->StatusLbl), c.status);
        EXPECT_EQ(d->BitBtn4->isEnabled(), c.setUp);
        EXPECT_EQ(printer.PrinterIndex(), 0) << "the report printer's choice is put back";
        EXPECT_EQ(printer.Copies(), 4);
    }

    // "&Padrão" goes back to the system's default printer.
    d->BitBtn3->click();
    EXPECT_EQ(d->cbPrinters->currentIndex(), 1);
    EXPECT_EQ(Texto(d->StatusLbl), outputs::kNaoSuportaCopias);
}

TEST_F(SelectPrinter, WithoutPrintersTheStatusLineSaysSo) {
    // Two printer sets. The empty list wrapped with the PDF entry leaves one entry to print to.
    // The bare empty list leaves none, so the dialog is opened with index -1 and OK is disabled.
    TRecordingPrinters none({});
    outputs::TImpressorasComPdf onlyPdf(none);
    InstallPrinters(&onlyPdf);
    auto d = Abre(onlyPdf.DefaultIndex());
    EXPECT_EQ(Texto(d->StatusLbl), outputs::kSemImpressoraComPdf);
    EXPECT_TRUE(d->BitBtn1->isEnabled()) << "the PDF entry still prints";
    EXPECT_FALSE(d->BitBtn4->isEnabled());

    InstallPrinters(&none);
    auto empty = Abre(-1);
    EXPECT_EQ(Texto(empty->StatusLbl), outputs::kSemImpressora);
    EXPECT_FALSE(empty->BitBtn1->isEnabled());
}

TEST_F(SelectPrinter, PageFieldsTakeDigitsOnly) {
    auto d = Abre();
    EXPECT_FALSE(d->FromEdt->isEnabled());
    // The page fields are enabled only while the range button is checked, so it is clicked before
    // anything is typed.
    d->RangeRb->click();
    EXPECT_TRUE(d->FromEdt->isEnabled());
    EXPECT_TRUE(d->ToEdt->isEnabled());
    struct Case {
        const char* typed;
        const char* left;
    } cases[] = {
        {"12", "12"}, {"a", ""},  // a letter empties the field
        {"3b4", "4"},             // and what is typed after it starts again
        {"2 ", ""},   {"-1", "1"}, {"½", ""},
    };
    // The same cases run on both fields.
    for (QLineEdit* edit : {d->FromEdt, d->ToEdt}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.typed);
            // Cleared before each case, so the result depends only on that case's keys.
            edit->clear();
            QTest::keyClicks(edit, QString::fromUtf8(c.typed));
            EXPECT_EQ(Texto(edit), c.left);
        }
        // Pasted text is held to the same rule.
        edit->setText(QStringLiteral("2x"));
        // setText sends no key events, so an empty field here shows the check acts on the text
        // itself, not only on key presses.
        EXPECT_EQ(Texto(edit), "");
    }
    // Going back to all pages disables both fields again, whatever they hold.
    d->AllPagesRb->click();
    EXPECT_FALSE(d->FromEdt->isEnabled());
    EXPECT_FALSE(d->ToEdt->isEnabled());
}

TEST_F(SelectPrinter, OkRefusesARangeOutsideTheReportAndStaysOpen) {
    struct Case {
        const char* from;
        const char* to;
        const char* wrong;  // the field selected for correction
    } refused[] = {
        {"", "3", "FromEdt"},       {"0", "3", "FromEdt"}, {"4", "2", "ToEdt"},
        {"2", "6", "ToEdt"},        {"2", "", "ToEdt"},    {"6", "6", "FromEdt"},
        {"999999", "3", "FromEdt"}, {"", "", "FromEdt"},
    };
    auto d = Abre();
    d->RangeRb->click();
    // One dialog serves every case because a refused OK leaves it open. The log is cleared each
    // time, so exactly one alert is expected per case.
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        dialogs_->Events.clear();
        d->FromEdt->setText(QString::fromUtf8(c.from));
        d->ToEdt->setText(QString::fromUtf8(c.to));
        d->BitBtn1->click();
        EXPECT_TRUE(d->isVisible()) << "the dialog stays open";
        // QDialog starts with result Rejected, so this shows OK never accepted it.
        EXPECT_EQ(d->result(), QDialog::Rejected);
        EXPECT_EQ(dialogs_->Log(), std::vector<std::string>{"message|Alerta|" +
                                                            outputs::MensagemIntervaloInvalido(5)});
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), c.wrong);
    }
    EXPECT_EQ(outputs::MensagemIntervaloInvalido(5),
              "Intervalo de páginas inválido!\rInforme a primeira e a última página, entre 1 e 5."
              "\rA última página não pode ser anterior à primeira.");
}

TEST_F(SelectPrinter, OkHandsBackTheChoice) {
    struct Case {
        bool range;
        const char* from;
        const char* to;
        int printer;
        int copies;
        int first, last;
    } cases[] = {
        {true, "2", "3", 1, 2, 2, 3},
        {true, "5", "5", 0, 1, 5, 5},
        {true, "1", "5", 2, 7, 1, 5},
        {false, "9", "", 0, 3, 0, 0},  // all pages: whatever the fields hold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        // A fresh dialog per case, since an accepted one is closed.
        auto d = Abre();
        if (c.range) d->RangeRb->click();
        d->FromEdt->setText(QString::fromUtf8(c.from));
        d->ToEdt->setText(QString::fromUtf8(c.to));
        d->cbPrinters->setCurrentIndex(c.printer);
        d->CopiesSe->setValue(c.copies);
        d->BitBtn1->click();
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(d->result(), QDialog::Accepted);
        EXPECT_EQ(d->PrinterIndex, c.printer);
        EXPECT_EQ(d->Copies, c.copies);
        EXPECT_EQ(d->FromPage, c.first);
        EXPECT_EQ(d->ToPage, c.last);
    }
    // No accepted case raised any message.
    EXPECT_TRUE(dialogs_->Log().empty());
    // Cancel hands back nothing.
    auto d = Abre();
    d->BitBtn2->click();
    EXPECT_EQ(d->result(), QDialog::Rejected);
}

TEST_F(SelectPrinter, SetUpOpensThePrintersOwnSettings) {
    TRecordingPrinters named({{"Jato de Tinta", false}});
    outputs::TImpressorasComPdf withPdf(named);
    InstallPrinters(&withPdf);
    auto d = Abre(0);
    d->BitBtn4->click();
    // The set-up address is built from the printer's name, with its spaces written as %20.
    EXPECT_EQ(dialogs_->Log(),
              std::vector<std::string>{"url|http://localhost:631/printers/Jato%20de%20Tinta"});
    EXPECT_TRUE(errors_.empty());

    // With the URL opener reporting failure, the handler throws platform::Exception instead of
    // returning quietly.
    dialogs_->OpenUrlResult = false;
    EXPECT_THROW(d->BitBtn4Click(), platform::Exception);
    d->cbPrinters->setCurrentIndex(1);  // the PDF entry has no settings
    // BitBtn4Click is called directly because the button is disabled on the PDF entry, and
    // clicking a disabled Qt button does nothing.
    EXPECT_THROW(d->BitBtn4Click(), platform::Exception);
}

TEST_F(SelectPrinter, LabelsAcceleratorsTabOrderAndLayout) {
    auto d = Abre();
    struct Buddy {
        QLabel* label;
        QWidget* control;
        const char* caption;
    } buddies[] = {
        {d->LabelImpressora, d->cbPrinters, "&Impressora:"},
        {d->LabelDe, d->FromEdt, "&de:"},
        {d->LabelAte, d->ToEdt, "a&té:"},
        {d->LabelCopias, d->CopiesSe, "Número de &cópias:"},
    };
    // Each label's buddy is its control. That is what lets the accelerator in the caption move the
    // focus to the control.
    for (const Buddy& b : buddies) {
        EXPECT_EQ(Texto(b.label), b.caption);
        EXPECT_EQ(b.label->buddy(), b.control) << b.caption;
    }
    EXPECT_EQ(Texto(d->BitBtn4), "&Configurar");
    EXPECT_EQ(Texto(d->BitBtn3), "&Padrão");
    EXPECT_EQ(Texto(d->BitBtn1), "OK");
    EXPECT_EQ(Texto(d->BitBtn2), "Cancelar");
    EXPECT_EQ(Texto(d->RangeRb), "Páginas");
    EXPECT_EQ(d->GroupBoxLimites->title().toStdString(), "Limites da Impressão");
    EXPECT_EQ(d->GroupBoxCopias->title().toStdString(), "Cópias");
    EXPECT_TRUE(d->BitBtn1->isDefault());

    // The range is chosen before walking the chain, so the page fields are enabled.
    d->RangeRb->click();
    const std::vector<QWidget*> order = {d->cbPrinters, d->BitBtn4, d->AllPagesRb, d->RangeRb,
                                         d->FromEdt,    d->ToEdt,   d->CopiesSe,   d->BitBtn3,
                                         d->BitBtn1,    d->BitBtn2};
    // Walks each adjacent pair, skipping NoFocus widgets such as labels and group boxes. For
    // example, the next focusable widget after cbPrinters must be BitBtn4.
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        QWidget* next = order[i]->nextInFocusChain();
        while (next != nullptr && next->focusPolicy() == Qt::NoFocus)
            next = next->nextInFocusChain();
        // A spin box's own line edit follows it in the chain.
        if (next != nullptr && next->parentWidget() == order[i]) next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i + 1]) << order[i]->objectName().toStdString();
    }

    // Alt+I reaches the printer list.
    d->BitBtn1->setFocus();
    QTest::keyClick(d.get(), Qt::Key_I, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), d->cbPrinters);

    const int width = d->cbPrinters->width();
    d->resize(d->width() + 200, d->height() + 100);
    // processEvents lets the layout apply the new size before the width is read again.
    QApplication::processEvents();
    EXPECT_GT(d->cbPrinters->width(), width) << "the printer list grows with the dialog";
    Foto(d.get(), "FormSelectPrinter");
}

}  // namespace
}  // namespace outputstest
