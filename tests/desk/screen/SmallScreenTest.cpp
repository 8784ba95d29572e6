// The program on a screen of 1024 x 768 pixels (the offscreen platform with one screen of that
// size, from this folder's tela-1024x768.json): every window of the program, as the window tour
// shows it (tools/screenshots/JanelasDoPrograma.h), keeps each control a person works with on
// the screen, whole, or lets it be scrolled into view; every tab of a window is looked at. The
// sheet editor, maximized in the main window as the program shows it, has its command buttons
// whole on the screen, and "Retornar" closes it when clicked there.
//
// The pictures of the windows (each on the screen as the person sees it) are kept in the folder
// named by VELANTRISK_SCREENSHOTS when it is set.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "desk/FormFichaTecnica.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tools/screenshots/JanelasDoPrograma.h"

namespace {

constexpr QSize kTela(1024, 768);

// The controls a person works with: buttons, boxes, lists and tabs (a box's own parts, as a
// combo box's line box, go with the box).
bool Controle(const QWidget& w) {
    if (qobject_cast<const QLineEdit*>(&w) != nullptr)
        return qobject_cast<const QComboBox*>(w.parentWidget()) == nullptr &&
               qobject_cast<const QAbstractSpinBox*>(w.parentWidget()) == nullptr;
    return qobject_cast<const QAbstractButton*>(&w) != nullptr ||
           qobject_cast<const QComboBox*>(&w) != nullptr ||
           qobject_cast<const QAbstractItemView*>(&w) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(&w) != nullptr ||
           qobject_cast<const QTextEdit*>(&w) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(&w) != nullptr ||
           qobject_cast<const QTabBar*>(&w) != nullptr;
}

// What the person sees of the widget, in screen coordinates: its rectangle cut by every widget it
// lies in and by the screen.
QRect Visivel(const QWidget& w) {
    QRect r(w.mapToGlobal(QPoint(0, 0)), w.size());
    for (const QWidget* p = w.parentWidget(); p != nullptr; p = p->parentWidget())
        r &= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
    const QScreen* tela = w.screen() != nullptr ? w.screen() : QGuiApplication::primaryScreen();
    return r & tela->geometry();
}

bool Inteiro(const QWidget& w) {
    return Visivel(w).size() == w.size();
}

// The innermost scroll area the widget lies in, or null.
QScrollArea* AreaQueRola(QWidget& w) {
    for (QWidget* p = w.parentWidget(); p != nullptr; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p); area != nullptr && area->widget() != nullptr)
            return area;
    return nullptr;
}

std::string Nome(const QWidget& w) {
    std::string nome = w.objectName().toStdString();
    if (nome.empty()) {
        if (const auto* b = qobject_cast<const QAbstractButton*>(&w))
            nome = "\"" + b->text().toStdString() + "\"";
        else
            nome = w.metaObject()->className();
    }
    return nome;
}

// The controls of the window that cannot be seen whole on the screen, nor scrolled into view.
std::vector<std::string> ForaDaTela(QWidget& janela) {
    std::vector<std::string> fora;
    for (QWidget* w : janela.findChildren<QWidget*>()) {
        if (!w->isVisible() || !Controle(*w) || Inteiro(*w)) continue;
        QScrollArea* area = AreaQueRola(*w);
        if (area != nullptr && Inteiro(*area->viewport())) {
            area->ensureWidgetVisible(w, 0, 0);
            QApplication::processEvents();
            const QSize cabe = w->size().boundedTo(area->viewport()->size());
            const QSize visto = Visivel(*w).size();
            if (visto.width() >= cabe.width() && visto.height() >= cabe.height()) continue;
        }
        const QRect onde(w->mapToGlobal(QPoint(0, 0)), w->size());
        fora.push_back(Nome(*w) + " at " + std::to_string(onde.x()) + "," +
                       std::to_string(onde.y()) + " " + std::to_string(onde.width()) + "x" +
                       std::to_string(onde.height()));
    }
    return fora;
}

// Keeps a picture of the screen as the person sees the window when VELANTRISK_SCREENSHOTS names
// a folder.
void Guarda(QWidget& janela, const std::string& nome) {
    const char* pasta = std::getenv("VELANTRISK_SCREENSHOTS");
    if (pasta == nullptr || *pasta == '\0') return;
    QWidget* topo = janela.window();
    topo->grab().save(QDir(pasta).filePath(QString::fromStdString("1024x768-" + nome + ".png")));
}

// Each window shown as the program shows it, each of its tabs in turn: what lies off the screen.
class Examinador {
  public:
    std::vector<std::string> Fora;
    int Janelas = 0;

    bool operator()(QWidget& janela, const std::string& nome) {
        ++Janelas;
        const bool mostrou = !janela.isVisible();
        janela.show();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        Guarda(janela, nome);
        auto olha = [&](const std::string& onde) {
            for (const std::string& f : ForaDaTela(janela)) Fora.push_back(onde + ": " + f);
        };
        const QRect quadro = janela.window()->frameGeometry();
        if (!QGuiApplication::primaryScreen()->geometry().contains(quadro))
            Fora.push_back(nome + ": the window at " + std::to_string(quadro.x()) + "," +
                           std::to_string(quadro.y()) + " " + std::to_string(quadro.width()) +
                           "x" + std::to_string(quadro.height()) + " reaches past the screen");
        olha(nome);
        for (QTabWidget* abas : janela.findChildren<QTabWidget*>()) {
            if (!abas->isVisible()) continue;
            const int antes = abas->currentIndex();
            for (int i = 0; i < abas->count(); ++i) {
                if (i == antes) continue;
                abas->setCurrentIndex(i);
                QApplication::processEvents();
                olha(nome + " [" + abas->tabText(i).remove('&').toStdString() + "]");
            }
            abas->setCurrentIndex(antes);
        }
        if (mostrou) janela.hide();
        return true;
    }
};

TEST(SmallScreen, EveryControlOfEveryWindowIsOnTheScreenOrScrollsIntoIt) {
    testsupport::EnsureApplication();
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), kTela)
        << "the test runs on a screen of 1024 x 768";
    platform::ui::TScriptedDialogsScope dialogos;
    testsupport::TempFolder temp;
    Examinador examinador;
    tools::screenshots::TVisita visita;
    visita.Saida = temp.File("tour");
    visita.Examinador = [&examinador](QWidget& janela, const std::string& nome) {
        return examinador(janela, nome);
    };
    tools::screenshots::VisitaJanelas(visita);
    EXPECT_EQ(visita.Falhas, 0);
    EXPECT_GE(examinador.Janelas, 25) << "every window of the program";
    std::string fora;
    for (const std::string& f : examinador.Fora) fora += "\n  " + f;
    EXPECT_TRUE(examinador.Fora.empty()) << "off the screen:" << fora;
}

// The sheet editor in the main window: its five command buttons lie whole on the screen, and a
// click on "Retornar" there closes it, as a person on a small screen would.
TEST(SmallScreen, TheSheetEditorsButtonsAreOnTheScreenAndAnswerAClick) {
    testsupport::EnsureApplication();
    platform::ui::TScriptedDialogsScope dialogos;
    testsupport::TempFolder temp;
    bool visto = false;
    tools::screenshots::TVisita visita;
    visita.Saida = temp.File("tour");
    visita.Examinador = [&visto](QWidget& janela, const std::string& nome) {
        if (nome != "FormFichaTecnica") return true;
        visto = true;
        janela.show();
        QApplication::processEvents();
        desk::TFormFichaTecnica* editor = nullptr;  // the class has no meta-object of its own
        for (QWidget* w : janela.findChildren<QWidget*>())
            if (auto* e = dynamic_cast<desk::TFormFichaTecnica*>(w)) editor = e;
        EXPECT_NE(editor, nullptr);
        if (editor == nullptr) return false;
        for (QPushButton* b : {editor->BtnMais, editor->BtnCancel, editor->BtnExclui,
                               editor->BtnOK, editor->BtnFim})
            EXPECT_TRUE(Inteiro(*b)) << Nome(*b) << " is cut by the screen's edge";
        EXPECT_TRUE(Inteiro(*editor->PageControlTrabalhos->tabBar()));
        const QPoint centro = editor->BtnFim->rect().center();
        QTest::mouseClick(editor->BtnFim, Qt::LeftButton, {}, centro);
        QApplication::processEvents();
        EXPECT_FALSE(janela.isVisible()) << "Retornar closed the editor";
        return true;
    };
    tools::screenshots::VisitaJanelas(visita);
    EXPECT_TRUE(visto);
}

}  // namespace
