// The data-aware controls of platform/ui over the dataset core on a real table: the grid shows
// the records and scrolls through them, the navigator moves and posts, the edit box and the
// memo write what is typed into the table. Set VELANTRISK_SCREENSHOT to a file name to keep a
// picture of the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>

#include "platform/data/DataSource.h"
#include "platform/data/Fields.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBGrid.h"
#include "tests/engine/components/DataSetTestTools.h"
#include "tests/platform/ui/DataFormFixture.h"

namespace engine::components {
namespace {

using componenttest::DataSetTest;
using platform::data::TDataSetState;
using namespace platform::ui;

class DataControlsOverATable : public DataSetTest {
  protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        DataSetTest::SetUp();
    }
};

TEST_F(DataControlsOverATable, ShowBrowseEditAndPost) {
    CreateAgencias(40);
    auto data = DataSet();
    data->SetAutoDisplayLabels(true);
    platform::data::TDataSource source(nullptr);
    source.SetDataSet(data.get());
    data->Open();

    QWidget window;
    window.setWindowTitle("Agências");
    auto* layout = new QVBoxLayout(&window);
    auto* navigator = new TDBNavigator;
    navigator->SetDataSource(&source);
    auto* grid = new TDBGrid;
    grid->setMinimumSize(640, 260);
    grid->SetDataSource(&source);
    auto* nome = new TDBEdit;
    nome->SetDataSource(&source);
    nome->SetDataField("Nome");
    auto* obs = new TDBMemo;
    obs->SetDataSource(&source);
    obs->SetDataField("Obs");
    obs->setMaximumHeight(60);
    for (QWidget* control : std::initializer_list<QWidget*>{navigator, grid, nome, obs}) {
        layout->addWidget(control);
    }
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testsupport::kEventWaitMs));
    QApplication::processEvents();

    // The grid: a column per field, labelled from the descriptions, one row per record shown.
    EXPECT_EQ(grid->ColumnTitle(1), "Nome da agência");
    ASSERT_GT(grid->VisibleRowCount(), 3);
    EXPECT_EQ(grid->CellText(0, 1), ShownName(1));
    EXPECT_EQ(grid->CellText(2, 3), "Cidade 3");
    EXPECT_EQ(nome->Text(), ShownName(1));

    // The navigator moves the dataset; the controls follow.
    navigator->BtnClick(TNavigateBtn::nbNext);
    navigator->BtnClick(TNavigateBtn::nbNext);
    EXPECT_EQ(data->RecNo(), 3);
    EXPECT_EQ(nome->Text(), ShownName(3));
    navigator->BtnClick(TNavigateBtn::nbLast);
    QApplication::processEvents();
    EXPECT_EQ(nome->Text(), ShownName(40));
    EXPECT_EQ(grid->ScrollBar()->value(), 39);

    // Typing into the edit box and the memo edits the record; the navigator posts it.
    navigator->BtnClick(TNavigateBtn::nbFirst);
    nome->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QTest::keyClick(nome, Qt::Key_A, Qt::ControlModifier);
    testsupport::Type(nome, "Agência Primeira");
    EXPECT_EQ(data->State(), TDataSetState::dsEdit);
    obs->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    testsupport::Type(obs, "Observação");
    navigator->BtnClick(TNavigateBtn::nbPost);
    QApplication::processEvents();
    EXPECT_EQ(data->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(grid->CellText(0, 1), "Agência Primeira");

    auto reader = DataSet();
    reader->Open();
    EXPECT_EQ(reader->FieldByName("Nome")->AsString(), "Agência Primeira");
    EXPECT_EQ(reader->FieldByName("Obs")->AsString(), "Observação");

    const QPixmap picture = window.grab();
    EXPECT_FALSE(picture.isNull());
    if (const char* file = std::getenv("VELANTRISK_SCREENSHOT")) picture.save(file);
    window.hide();
    nome->SetDataSource(nullptr);
    obs->SetDataSource(nullptr);
    grid->SetDataSource(nullptr);
    navigator->SetDataSource(nullptr);
}

}  // namespace
}  // namespace engine::components
