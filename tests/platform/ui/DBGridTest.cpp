// The data-aware grid: columns from fields or its own, a large dataset scrolled through the
// window without reading it whole, editing in place with post on leaving the row.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/DataFormFixture.h"

using namespace platform::ui;
using platform::data::TDataSetState;
using testsupport::DataForm;

namespace {

TDBGrid* AddGrid(DataForm& form) {
    auto* grid = new TDBGrid;
    grid->setMinimumSize(600, 240);
    grid->SetDataSource(&form.source);
    return form.Add(grid);
}

// A key to whatever has the focus (the cell editor while one is open); the editor's own commit
// runs from the event loop.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    QApplication::processEvents();
}

std::vector<std::string> Titles(const TDBGrid& grid) {
    std::vector<std::string> titles;
    for (int i = 0; i < static_cast<int>(grid.Columns().size()); ++i)
        titles.push_back(grid.ColumnTitle(i));
    return titles;
}

TEST(DataGrid, ColumnsComeFromFieldsOrFromTheGridsOwnList) {
    DataForm form;
    form.data->FieldByName("Resumo")->SetVisible(false);
    form.data->FieldByName("Codigo")->SetDisplayLabel("Código");
    form.data->FieldByName("Nome")->SetDisplayWidth(25);
    TDBGrid* grid = AddGrid(form);
    EXPECT_EQ(Titles(*grid), (std::vector<std::string>{"Código", "Nome", "Valor", "Data", "Ativo",
                                                       "Estado", "CodArea"}));
    EXPECT_GT(grid->ColumnWidth(1), grid->ColumnWidth(6)) << "a wider field, a wider column";
    EXPECT_EQ(grid->View()->columnWidth(1), grid->ColumnWidth(1));
    // Each cell shows the field's display text in the pt-BR formats.
    form.data->Edit();
    form.data->FieldByName("Data")->SetText("25/12/2021");
    form.data->FieldByName("Valor")->SetAsFloat(1234.5);
    form.data->Post();
    EXPECT_EQ(grid->CellText(0, 2), "R$ 1.234,50");
    EXPECT_EQ(grid->CellText(0, 3), "25/12/2021");
    EXPECT_EQ(grid->CellText(0, 4), "Falso");
    EXPECT_EQ(grid->CellText(2, 1), "Nome3");

    // The grid's own columns: title or the field's label, width in pixels, hidden ones left out,
    // a field the dataset lacks shows its name and nothing in its cells.
    grid->SetColumns({{"Codigo", "Inscrição", 61},
                      {"Nome", "", 0, false},
                      {"Valor", "", 104},
                      {"Estudio", "", 0}});
    EXPECT_EQ(Titles(*grid), (std::vector<std::string>{"Inscrição", "Valor", "Estudio"}));
    EXPECT_EQ(grid->View()->columnWidth(0), 61);
    EXPECT_EQ(grid->View()->columnWidth(1), 104);
    EXPECT_EQ(grid->CellText(0, 2), "");
    EXPECT_EQ(grid->CellText(1, 0), "2");

    int clicked = -1;
    grid->OnTitleClick = [&](int column) { clicked = column; };
    emit grid->View()->horizontalHeader()->sectionClicked(1);
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(grid->SelectedIndex(), 1);
}

TEST(DataGrid, ScrollsTenThousandRecordsThroughItsWindow) {
    DataForm form(10'000);
    TDBGrid* grid = AddGrid(form);
    QTableView* view = grid->View();
    const int window = grid->VisibleRowCount();
    ASSERT_GT(window, 2);
    ASSERT_EQ(view->model()->rowCount(), window);
    DataForm::Enter(view);

    struct Step {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int expectedCodigo;  // 0: not checked
    } steps[] = {
        {"down", Qt::Key_Down, Qt::NoModifier, 2},
        {"page down", Qt::Key_PageDown, Qt::NoModifier, 2 + window},
        {"page down again", Qt::Key_PageDown, Qt::NoModifier, 2 + 2 * window},
        {"to the end", Qt::Key_End, Qt::ControlModifier, 10'000},
        {"up", Qt::Key_Up, Qt::NoModifier, 9'999},
        {"page up", Qt::Key_PageUp, Qt::NoModifier, 9'999 - window},
        {"back to the start", Qt::Key_Home, Qt::ControlModifier, 1},
    };
    int total = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = form.data->FetchCount;
        Press(step.key, step.modifiers);
        const int fetched = form.data->FetchCount - before;
        total += fetched;
        EXPECT_LE(fetched, window) << "at most a window of records per step";
        EXPECT_EQ(form.data->FieldByName("Codigo")->AsInteger(), step.expectedCodigo);
        EXPECT_EQ(grid->CellText(view->currentIndex().row(), 0),
                  std::to_string(step.expectedCodigo))
            << "the current row is the dataset's record";
        EXPECT_EQ(grid->ScrollBar()->value(), step.expectedCodigo - 1);
    }
    EXPECT_LT(total, 10 * window) << "the dataset is never read whole";
    EXPECT_EQ(form.data->State(), TDataSetState::dsBrowse) << "moving never appends when reading";

    // At the end the window holds the last records, the last one on the last row.
    Press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(view->currentIndex().row(), window - 1);
    EXPECT_EQ(grid->CellText(window - 1, 0), "10000");
    EXPECT_EQ(grid->CellText(0, 0), std::to_string(10'001 - window));

    // The scroll bar moves the dataset too.
    const int before = form.data->FetchCount;
    grid->ScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_LE(form.data->FetchCount - before, window);
    EXPECT_EQ(form.data->FieldByName("Codigo")->AsInteger(), 1);
    grid->ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(form.data->FieldByName("Codigo")->AsInteger(), 1 + window);
}

TEST(DataGrid, EditsInPlaceAndPostsOnLeavingTheRow) {
    TScriptedDialogsScope dialogs;
    InstallApplicationExceptionHook();
    DataForm form;
    TDBGrid* grid = AddGrid(form);
    grid->SetColumns({{"Codigo"}, {"Nome"}, {"Valor"}});
    QTableView* view = grid->View();
    DataForm::Enter(view);
    const int posts = form.data->PostAttempts;

    // Typing into the current cell opens its editor and edits the record.
    grid->SetSelectedIndex(1);
    testsupport::Type(nullptr, "Ana Maria Braga");
    EXPECT_EQ(form.data->State(), TDataSetState::dsEdit);
    Press(Qt::Key_Return);
    EXPECT_EQ(form.data->FieldByName("Nome")->AsString(), "Ana Maria ") << "cut to the size";
    Press(Qt::Key_Down);
    EXPECT_EQ(form.data->PostAttempts, posts + 1);
    form.data->First();
    EXPECT_EQ(form.data->FieldByName("Nome")->AsString(), "Ana Maria ");

    // An open editor is written when the row is left.
    grid->SetSelectedIndex(2);
    Press(Qt::Key_F2);
    Press(Qt::Key_A, Qt::ControlModifier);
    testsupport::Type(nullptr, "99,9");
    Press(Qt::Key_Down);
    form.data->First();
    EXPECT_EQ(form.data->FieldByName("Valor")->DisplayText(), "R$ 99,90");

    // A refused value is reported and the record keeps its value; Escape cancels the edit.
    grid->SetSelectedIndex(0);
    Press(Qt::Key_F2);
    Press(Qt::Key_A, Qt::ControlModifier);
    testsupport::Type(nullptr, "x1");
    Press(Qt::Key_Return);
    EXPECT_EQ(dialogs->Messages(), std::vector<std::string>{"'x1' não é um valor inteiro válido."});
    EXPECT_EQ(form.data->FieldByName("Codigo")->AsInteger(), 1);
    Press(Qt::Key_Escape);
    EXPECT_EQ(form.data->State(), TDataSetState::dsBrowse);

    // Down on the last row appends a record; Up leaves it untouched and drops it.
    form.data->Last();
    Press(Qt::Key_Down);
    EXPECT_EQ(form.data->State(), TDataSetState::dsInsert);
    EXPECT_EQ(view->model()->rowCount(), 4);
    Press(Qt::Key_Up);
    EXPECT_EQ(form.data->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(form.data->RowCount(), 3);

    // A read-only grid opens no editor.
    grid->SetReadOnly(true);
    testsupport::Type(view, "zz");
    EXPECT_EQ(form.data->State(), TDataSetState::dsBrowse);
}

}  // namespace
