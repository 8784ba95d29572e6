// A small data-entry form for the data-aware control tests: a dataset of people over the shared
// in-memory dataset, a list dataset of activity areas, a shown and active window and a plain box
// to move the focus to.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"
#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/MemoryDataSet.h"

namespace testsupport {

using platform::data::TDataSource;
using platform::data::TFieldType;
using platform::data::testing::TMemoryDataSet;

// People: Codigo, Nome (10), Valor (currency), Data (date), Ativo, Resumo (memo), Estado (2),
// CodArea. Row i (from 0) holds Codigo i+1, Nome "Nome<i+1>", Valor 10*(i+1), CodArea 1+i%3.
inline std::unique_ptr<TMemoryDataSet> MakePeople(int rows) {
    auto data = std::make_unique<TMemoryDataSet>();
    data->SetName("Pessoas");
    data->FieldDefs().Add("Codigo", TFieldType::ftInteger);
    data->FieldDefs().Add("Nome", TFieldType::ftString, 10);
    data->FieldDefs().Add("Valor", TFieldType::ftCurrency);
    data->FieldDefs().Add("Data", TFieldType::ftDate);
    data->FieldDefs().Add("Ativo", TFieldType::ftBoolean);
    data->FieldDefs().Add("Resumo", TFieldType::ftMemo);
    data->FieldDefs().Add("Estado", TFieldType::ftString, 2);
    data->FieldDefs().Add("CodArea", TFieldType::ftInteger);
    data->Open();
    data->Fill(rows, [](platform::data::TDataSet& d, int i) {
        d.FieldByName("Codigo")->SetAsInteger(i + 1);
        d.FieldByName("Nome")->SetAsString("Nome" + std::to_string(i + 1));
        d.FieldByName("Valor")->SetAsFloat(10.0 * (i + 1));
        d.FieldByName("Ativo")->SetAsBoolean(false);
        d.FieldByName("CodArea")->SetAsInteger(1 + i % 3);
    });
    data->First();
    return data;
}

// Types text as key presses into the widget, or, with nullptr, into whatever has the focus at each
// key (a grid opens its cell editor on the first one). Letters outside ASCII arrive as key
// events carrying the character, as a keyboard layout sends them.
inline void Type(QWidget* widget, const QString& text) {
    for (QChar ch : text) {
        QApplication::processEvents();
        QWidget* target = widget != nullptr ? widget : QApplication::focusWidget();
        if (ch.unicode() < 128) {
            QTest::keyClick(target, ch.toLatin1());
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &release);
    }
}

struct DataForm {
    explicit DataForm(int rows = 3) : data(MakePeople(rows)) {
        source.SetDataSet(data.get());
        areas.SetName("Codareas");
        areas.FieldDefs().Add("Codarea", TFieldType::ftInteger);
        areas.FieldDefs().Add("Extenso", TFieldType::ftString, 30);
        areas.Open();
        const char* names[] = {"Propaganda", "Design", "Digital"};
        areas.Fill(3, [&](platform::data::TDataSet& d, int i) {
            d.FieldByName("Codarea")->SetAsInteger(i + 1);
            d.FieldByName("Extenso")->SetAsString(names[i]);
        });
        areas.First();
        areaSource.SetDataSet(&areas);
        layout = new QVBoxLayout(&window);
        other = new QLineEdit(&window);
        layout->addWidget(other);
    }
    ~DataForm() { window.hide(); }

    // Adds a control to the window and shows the window active.
    template <class W>
    W* Add(W* control) {
        layout->addWidget(control);
        window.show();
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
        return control;
    }
    // Gives the control the focus, as a click or Tab would.
    static void Enter(QWidget* control) {
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
    }
    void Leave() {
        other->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
    }

    bool applicationReady = (EnsureApplication(), true);  // before any widget
    std::unique_ptr<TMemoryDataSet> data;
    TDataSource source{nullptr};
    TMemoryDataSet areas;
    TDataSource areaSource{nullptr};
    QWidget window;
    QVBoxLayout* layout;
    QLineEdit* other;
};

}  // namespace testsupport
