// The data-aware grid: columns from fields or its own, a large dataset scrolled through the
// window without reading it whole, editing in place with post on leaving the row.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/DataFormFixture.h"

using namespace platform::ui;
using platform::data::TDataSet;
using platform::data::TDataSetState;
using platform::data::TFieldType;
using platform::data::testing::TMemoryDataSet;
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

struct WidthCase {
    const char* field;
    TFieldType type;
    int size;
    const char* title;                      // the field's label ("" for its name)
    std::function<void(TDataSet&)> widest;  // writes the widest value the column must hold
    const char* shown;                      // how the grid shows it
    int slackChars;                         // how many widest characters of room beyond it are fair
};

// Columns without a width: each holds the widest text of its field's display form whole in the
// grid's own font, and is not much wider than that (a long free text stops at 40 characters).
TEST(DataGrid, ColumnsWithoutAWidthHoldTheirFieldsWidestTextsWhole) {
    testsupport::EnsureApplication();
    auto set = [](const char* field, auto value) {
        return [field, value](TDataSet& d) {
            if constexpr (std::is_same_v<decltype(value), const char*>)
                d.FieldByName(field)->SetAsString(value);
            else if constexpr (std::is_same_v<decltype(value), bool>)
                d.FieldByName(field)->SetAsBoolean(value);
            else if constexpr (std::is_same_v<decltype(value), int>)
                d.FieldByName(field)->SetAsInteger(value);
            else
                d.FieldByName(field)->SetAsFloat(value);
        };
    };
    const WidthCase cases[] = {
        {"Valor", TFieldType::ftCurrency, 0, "", set("Valor", 176.36), "R$ 176,36", 9},
        {"Total", TFieldType::ftCurrency, 0, "", set("Total", -99'999'999.99), "-R$ 99.999.999,99",
         1},
        {"Taxa", TFieldType::ftFloat, 0, "", set("Taxa", -9'999'999.999), "-9.999.999,999", 2},
        {"Ativo", TFieldType::ftBoolean, 0, "", set("Ativo", true), "Verdadeiro", 1},
        {"Isolada", TFieldType::ftBoolean, 0, "", set("Isolada", false), "Não", 4},
        {"Data", TFieldType::ftDate, 0, "", set("Data", 44'801.0), "28/08/2022", 1},
        {"Momento", TFieldType::ftDateTime, 0, "Data e Hora", set("Momento", 44'801.0 + 0.8),
         "28/08/2022 19:12:00", 1},
        {"Cinsc", TFieldType::ftInteger, 0, "", set("Cinsc", -2'147'483'647 - 1), "-2147483648", 1},
        {"QtFilme", TFieldType::ftSmallint, 0, "Qt", set("QtFilme", -32'768), "-32768", 1},
        {"UF", TFieldType::ftString, 2, "", set("UF", "MW"), "MW", 2},
        {"Nome", TFieldType::ftString, 10, "", set("Nome", "WWWWWWWWWW"), "WWWWWWWWWW", 1},
        {"Redacao", TFieldType::ftString, 140, "Redação",
         set("Redacao", "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"),
         "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", 1},
        {"Estudio", TFieldType::ftString, 1, "Produtora de Áudio", set("Estudio", "W"), "W", 0},
    };
    TMemoryDataSet data;
    for (const WidthCase& c : cases) data.FieldDefs().Add(c.field, c.type, c.size);
    data.Open();
    dynamic_cast<platform::data::TNumericField*>(data.FieldByName("Taxa"))
        ->SetDisplayFormat("#,##0.000");
    dynamic_cast<platform::data::TBooleanField*>(data.FieldByName("Isolada"))
        ->SetDisplayValues("Sim;Não");
    for (const WidthCase& c : cases)
        if (*c.title != '\0') data.FieldByName(c.field)->SetDisplayLabel(c.title);
    data.Fill(1, [&](TDataSet& d, int) {
        for (const WidthCase& c : cases) c.widest(d);
    });
    data.First();
    platform::data::TDataSource source(nullptr);
    source.SetDataSet(&data);
    TDBGrid grid;  // deleted while shown at the end, which must not read its gone columns
    grid.resize(800, 200);
    grid.SetDataSource(&source);
    grid.show();
    QTableView* view = grid.View();
    const QAbstractItemView* cells = view;  // the cells' own size hints
    const QFontMetrics metrics = view->fontMetrics();
    int widestCharacter = 0;
    for (char c : std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
        widestCharacter = std::max(widestCharacter, metrics.horizontalAdvance(QChar(c)));

    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const WidthCase& c = cases[i];
        SCOPED_TRACE(c.field);
        ASSERT_EQ(grid.CellText(0, i), c.shown);
        const int width = view->columnWidth(i);
        EXPECT_EQ(width, grid.ColumnWidth(i));
        const int text = metrics.horizontalAdvance(QString::fromUtf8(c.shown));
        EXPECT_GT(width, text) << "the text is measured in the grid's font";
        EXPECT_LE(cells->sizeHintForColumn(i), width) << "the cell shows its text whole";
        EXPECT_LE(view->horizontalHeader()->sectionSizeHint(i), width) << "the title fits";
        if (c.slackChars > 0) {
            EXPECT_LE(width, text + c.slackChars * widestCharacter + 16)
                << "no room wasted beyond the field's widest text";
        }
    }

    // A larger font fits the columns again.
    const int before = view->columnWidth(0);
    QFont larger = grid.font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    grid.setFont(larger);
    EXPECT_GT(view->columnWidth(0), before * 3 / 2);
    EXPECT_LE(cells->sizeHintForColumn(0), view->columnWidth(0));
    EXPECT_GT(view->verticalHeader()->defaultSectionSize(), view->fontMetrics().height());
}

// The vertical wheel moves the dataset a record a notch, adding up the small turns of a fine
// wheel; the horizontal wheel scrolls the columns and leaves the record where it is.
TEST(DataGrid, WheelMovesRecordsAndScrollsSideways) {
    DataForm form(50);
    auto* grid = new TDBGrid;
    grid->setFixedSize(260, 200);
    grid->SetDataSource(&form.source);
    form.Add(grid);
    QTableView* view = grid->View();
    auto wheel = [view](QPoint turn) {
        const QPointF at(view->viewport()->width() / 2.0, view->viewport()->height() / 2.0);
        QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(), turn, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
        QApplication::processEvents();
    };
    auto codigo = [&] { return form.data->FieldByName("Codigo")->AsInteger(); };

    wheel({0, -120});
    EXPECT_EQ(codigo(), 2) << "a notch down, a record down";
    wheel({0, -360});
    EXPECT_EQ(codigo(), 5);
    for (int i = 0; i < 3; ++i) wheel({0, -40});
    EXPECT_EQ(codigo(), 6) << "three thirds of a notch make one";
    wheel({0, 240});
    EXPECT_EQ(codigo(), 4);

    QScrollBar* sideways = view->horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 0) << "the columns are wider than the grid";
    wheel({-120, 0});
    EXPECT_GT(sideways->value(), 0) << "the horizontal wheel scrolls to the right";
    EXPECT_EQ(codigo(), 4) << "and does not move the dataset";
    const int right = sideways->value();
    wheel({120, 0});
    EXPECT_LT(sideways->value(), right);
}

}  // namespace
