// The dataset state machine, the buffer window, the required check and the post-error loop,
// on the in-memory test dataset.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/DataSource.h"
#include "tests/support/MemoryDataSet.h"

namespace platform::data {
namespace {

using testing::MakeNumberedDataSet;
using testing::TMemoryDataSet;

// Maps the four states the tables check to short names used as expected outcomes; any other state,
// such as block read, becomes "other", so a case that lands there fails visibly instead of
// matching.
const char* StateName(TDataSetState state) {
    switch (state) {
        case TDataSetState::dsInactive:
            return "inactive";
        case TDataSetState::dsBrowse:
            return "browse";
        case TDataSetState::dsEdit:
            return "edit";
        case TDataSetState::dsInsert:
            return "insert";
        default:
            return "other";
    }
}

// Each case builds a fresh dataset, puts it into a start state and runs one action. It then
// compares either the resulting state name or the EDatabaseError text; rows of -1 skips the row
// count where the dataset is closed or the count is not of interest.
TEST(DataSet, StateTransitionTable) {
    // Empty and ReadOnly are browse-state datasets that differ only by having zero rows or
    // ReadOnlyData set; Inactive is reached by closing an opened dataset.
    enum class Start { Inactive, Browse, Edit, Insert, Empty, ReadOnly };
    struct Case {
        Start start;
        const char* action;
        std::string expected;  // the state, or the error text
        int rows;              // rows afterwards (-1: not checked)
    } cases[] = {
        {Start::Inactive, "Open", "browse", 3},
        {Start::Inactive, "Close", "inactive", -1},
        {Start::Inactive, "Edit",
         "Tabela: Não é possível realizar esta operação em um Dataset fechado", -1},
        {Start::Inactive, "Next",
         "Tabela: Não é possível realizar esta operação em um Dataset fechado", -1},
        {Start::Inactive, "Delete",
         "Tabela: Não é possível realizar esta operação em um Dataset fechado", -1},
        {Start::Inactive, "Post", "Tabela: Dataset não está em modo de edição ou inserção", -1},
        {Start::Inactive, "Cancel", "inactive", -1},
        {Start::Inactive, "Resync",
         "Tabela: Não é possível realizar esta operação em um Dataset fechado", -1},
        {Start::Browse, "Edit", "edit", 3},
        {Start::Browse, "Insert", "insert", 3},
        {Start::Browse, "Append", "insert", 3},
        {Start::Browse, "Post", "Tabela: Dataset não está em modo de edição ou inserção", 3},
        {Start::Browse, "Cancel", "browse", 3},
        {Start::Browse, "Delete", "browse", 2},
        {Start::Browse, "Next", "browse", 3},
        {Start::Browse, "Refresh", "browse", 3},
        {Start::Browse, "Close", "inactive", -1},
        {Start::Edit, "Post", "browse", 3},
        {Start::Edit, "Cancel", "browse", 3},
        {Start::Edit, "Edit", "edit", 3},
        {Start::Edit, "Next", "browse", 3},
        {Start::Edit, "Insert", "insert", 3},
        {Start::Edit, "Close", "inactive", -1},
        {Start::Insert, "Post", "browse", 4},
        {Start::Insert, "Cancel", "browse", 3},
        {Start::Insert, "Delete", "browse", 3},
        {Start::Insert, "Edit", "insert", 3},
        {Start::Insert, "Next", "browse", 4},
        {Start::Empty, "Edit", "insert", 0},
        {Start::Empty, "Delete",
         "Tabela: Não é possível realizar esta operação em um dataset vazio", 0},
        {Start::ReadOnly, "Edit", "Tabela: Não é possível modificar um dataset somente leitura", 3},
        {Start::ReadOnly, "Append", "Tabela: Não é possível modificar um dataset somente leitura",
         3},
    };
    for (const auto& c : cases) {
        // Every case starts from three numbered rows except Empty, which starts from none; the
        // dataset arrives open in browse, since the Browse start needs no setup and Inactive must
        // close it.
        auto dataSet = MakeNumberedDataSet("Tabela", c.start == Start::Empty ? 0 : 3);
        switch (c.start) {
            case Start::Inactive:
                dataSet->Close();
                break;
            case Start::Edit:
                // A value is changed so a pending edit exists; the table shows Next and Post both
                // leave three rows in browse, while Cancel drops the change.
                dataSet->Edit();
                dataSet->FieldByName("Nome")->SetAsString("Alterado");
                break;
            case Start::Insert:
                // An insert with Codigo set becomes a fourth row through Post or Next, while
                // Cancel or Delete discard it and leave three.
                dataSet->Insert();
                dataSet->FieldByName("Codigo")->SetAsInteger(9);
                break;
            case Start::ReadOnly:
                // Set after opening, so the data stays in browse and only modifying actions such
                // as Edit and Append are refused.
                dataSet->ReadOnlyData = true;
                break;
            default:
                break;
        }
        // The action names are distinct, so at most one branch runs; an unknown name would run
        // nothing and report the start state unchanged.
        const std::string action = c.action;
        std::string outcome;
        try {
            if (action == "Open") dataSet->Open();
            if (action == "Close") dataSet->Close();
            if (action == "Edit") dataSet->Edit();
            if (action == "Insert") dataSet->Insert();
            if (action == "Append") dataSet->Append();
            if (action == "Post") dataSet->Post();
            if (action == "Cancel") dataSet->Cancel();
            if (action == "Delete") dataSet->Delete();
            if (action == "Next") dataSet->Next();
            if (action == "Refresh") dataSet->Refresh();
            // Resync is called with an empty mode set; on a closed dataset it is refused like
            // other navigation.
            if (action == "Resync") dataSet->Resync({});
            // Reached only when no exception escaped, so outcome holds either a state name or the
            // error message and one comparison covers both.
            outcome = StateName(dataSet->State());
        } catch (const EDatabaseError& e) {
            outcome = e.what();
        }
        // The label is the Start ordinal plus the action, e.g. "1 Delete" for Browse then Delete,
        // so a failing row can be found in the table.
        const std::string name = std::to_string(static_cast<int>(c.start)) + " " + action;
        EXPECT_EQ(outcome, c.expected) << name;
        // Only cases with a real row count check it: Browse then Delete expects 2, Insert then
        // Post expects 4.
        if (c.rows >= 0) {
            EXPECT_EQ(dataSet->RowCount(), c.rows) << name;
        }
    }
}

// Walks one dataset through a scroll, an edit posted by the next scroll, an append and a cancel
// while logging every event. It then checks the stored names, end-of-data behaviour, bookmarks,
// open/close/delete events and where Insert places a row.
TEST(DataSet, EditsReachTheRecordsAndTheEventsComeInOrder) {
    auto dataSet = MakeNumberedDataSet("Tabela", 3);
    std::vector<std::string> events;
    // log returns a handler that appends its fixed name, so all handlers write to the one events
    // vector in firing order.
    const auto log = [&](const char* name) {
        return [&events, name](TDataSet&) { events.push_back(name); };
    };
    dataSet->BeforeEdit = log("BeforeEdit");
    dataSet->AfterEdit = log("AfterEdit");
    dataSet->BeforePost = log("BeforePost");
    dataSet->AfterPost = log("AfterPost");
    dataSet->BeforeInsert = log("BeforeInsert");
    // OnNewRecord fills Codigo with 99 so the test can confirm the new record's defaults are
    // readable right after Append returns.
    dataSet->OnNewRecord = [&](TDataSet& d) {
        events.push_back("OnNewRecord");
        d.FieldByName("Codigo")->SetAsInteger(99);
    };
    dataSet->AfterInsert = log("AfterInsert");
    dataSet->BeforeScroll = log("BeforeScroll");
    dataSet->AfterScroll = log("AfterScroll");
    dataSet->BeforeCancel = log("BeforeCancel");
    dataSet->AfterCancel = log("AfterCancel");

    // Moves to record 2 and fires the first BeforeScroll/AfterScroll pair of the expected list.
    dataSet->Next();
    dataSet->Edit();
    dataSet->FieldByName("Nome")->SetAsString("Segundo");
    EXPECT_TRUE(dataSet->Modified());
    // OldValue still holds the stored "Nome2" while NewValue holds the pending text, and Modified
    // is already true before any post.
    EXPECT_EQ(dataSet->FieldByName("Nome")->OldValue().AsString(), "Nome2");
    EXPECT_EQ(dataSet->FieldByName("Nome")->NewValue().AsString(), "Segundo");
    dataSet->Next();  // posts the pending change first
    // After the implicit post, Next lands on the third record.
    EXPECT_EQ(dataSet->RecNo(), 3);
    // Append moves to a new end record; the expected order shows BeforeInsert, then BeforeScroll,
    // with OnNewRecord running before AfterInsert and AfterScroll.
    dataSet->Append();
    EXPECT_EQ(dataSet->FieldByName("Codigo")->AsInteger(), 99);
    // Cancel discards the appended row and logs only BeforeCancel and AfterCancel, with no scroll
    // events.
    dataSet->Cancel();
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  "BeforeScroll", "AfterScroll", "BeforeEdit", "AfterEdit", "BeforePost",
                  "AfterPost", "BeforeScroll", "AfterScroll", "BeforeInsert", "BeforeScroll",
                  "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel", "AfterCancel"}));

    std::vector<std::string> names;
    // The loop ends once Next passes the third record; the names prove the edit was stored and the
    // cancelled append left no row.
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
        names.push_back(dataSet->FieldByName("Nome")->AsString());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Nome1", "Segundo", "Nome3"}));
    EXPECT_TRUE(dataSet->Eof());
    EXPECT_FALSE(dataSet->Bof());
    // At the end the last record stays current, so Prior reaches the one before it.
    dataSet->Prior();
    // Prior from the last record (Codigo 3) lands on Codigo 2, proving Eof did not move the cursor
    // past the last record.
    EXPECT_EQ(dataSet->FieldByName("Codigo")->AsInteger(), 2);

    // Bookmarks come back to their record; a missing one sorts after a present one.
    const TBookmark third = dataSet->GetBookmark();
    dataSet->First();
    dataSet->GotoBookmark(third);
    EXPECT_EQ(dataSet->FieldByName("Nome")->AsString(), "Segundo");
    EXPECT_TRUE(dataSet->BookmarkValid(third));
    // An empty bookmark compares as 1 against a real one, and the swapped order gives -1.
    EXPECT_EQ(dataSet->CompareBookmarks({}, third), 1);
    EXPECT_EQ(dataSet->CompareBookmarks(third, {}), -1);

    // Opening, deleting and closing fire their events around the change.
    events.clear();
    dataSet->BeforeOpen = log("BeforeOpen");
    dataSet->AfterOpen = log("AfterOpen");
    dataSet->BeforeClose = log("BeforeClose");
    dataSet->AfterClose = log("AfterClose");
    dataSet->BeforeDelete = log("BeforeDelete");
    dataSet->AfterDelete = log("AfterDelete");
    // Close then Open fire their pairs in order, and Open also fires AfterScroll, leaving RecNo at
    // 1.
    dataSet->Close();
    dataSet->Open();
    EXPECT_EQ(dataSet->RecNo(), 1);
    // Deleting the first record makes "Segundo" current; BeforeScroll comes between BeforeDelete
    // and AfterDelete, and AfterScroll comes last.
    dataSet->Delete();
    EXPECT_EQ(dataSet->FieldByName("Nome")->AsString(), "Segundo");
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeClose", "AfterClose", "BeforeOpen",
                                                "AfterOpen", "AfterScroll", "BeforeDelete",
                                                "BeforeScroll", "AfterDelete", "AfterScroll"}));
    // Re-adds a "Nome1" row at the end, so the rows are Segundo, Nome3, Nome1 before the insert
    // below.
    dataSet->Append();
    dataSet->FieldByName("Nome")->SetAsString("Nome1");
    dataSet->Post();

    // Insert puts the new record before the current one.
    dataSet->First();
    dataSet->Next();
    // With Nome3 current, Insert places "Novo" before it, giving the four names checked at the
    // end.
    dataSet->Insert();
    dataSet->FieldByName("Nome")->SetAsString("Novo");
    dataSet->Post();
    names.clear();
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
        names.push_back(dataSet->FieldByName("Nome")->AsString());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Segundo", "Novo", "Nome3", "Nome1"}));
}

// Each case opens 50 rows and binds a grid link whose buffer count sets the dataset's window size.
// It then moves with Next and checks fetches, the active slot, scroll notifications and which
// records the window holds.
TEST(DataSet, WindowOfOneAndOfThirtyBuffers) {
    struct Case {
        int bufferCount;
        int moves;           // Next calls after First
        int activeInWindow;  // the link's active record
        int firstInWindow;   // Codigo of the first record in the window
        int fetches;         // GetRecord calls since First
    } cases[] = {
        {1, 0, 0, 1, 1},     {1, 3, 0, 4, 4},     {30, 0, 0, 1, 30},
        {30, 29, 29, 1, 30}, {30, 31, 29, 3, 32},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.bufferCount) + "/" + std::to_string(c.moves);
        auto dataSet = MakeNumberedDataSet("Tabela", 50);
        TDataSource source(nullptr);
        source.SetDataSet(dataSet.get());
        TGridDataLink grid;
        grid.SetBufferCount(c.bufferCount);
        grid.SetDataSource(&source);
        EXPECT_EQ(dataSet->BufferCount(), c.bufferCount) << name;
        // Counting starts here so only fetches from First on are counted; First fills the whole
        // window, 1 fetch for one buffer and 30 for thirty.
        dataSet->FetchCount = 0;
        dataSet->First();
        std::vector<int> scrolls;
        // Attached after First, so scrolls records only the Next moves.
        grid.OnDataSetScrolled = [&](TGridDataLink&, int distance) { scrolls.push_back(distance); };
        // Worked case 30/31: First fetches records 1 to 30, the first 29 moves stay inside the
        // window, and the last 2 fetch one record each. That totals 32 fetches, leaving the window
        // at 3 to 32 with the active slot 29.
        for (int i = 0; i < c.moves; ++i) dataSet->Next();
        // Within the window a move fetches nothing; at its edge one record per move.
        EXPECT_EQ(dataSet->FetchCount, c.fetches) << name;
        EXPECT_EQ(grid.ActiveRecord(), c.activeInWindow) << name;
        EXPECT_EQ(grid.RecordCount(), c.bufferCount) << name;
        EXPECT_EQ(dataSet->FieldByName("Codigo")->AsInteger(), c.moves + 1) << name;
        // The grid hears of each move: 0 inside its window, 1 for each row it scrolls.
        std::vector<int> expected(static_cast<std::size_t>(std::min(c.moves, c.bufferCount - 1)),
                                  0);
        // Zeros for min(moves, buffers-1) moves, then ones up to moves: 30/31 gives 29 zeros and
        // two ones, and 1/3 gives min(3,0)=0 zeros and three ones.
        expected.resize(static_cast<std::size_t>(c.moves), 1);
        EXPECT_EQ(scrolls, expected) << name;
        // Read the rows of the window as a grid paints them.
        const int saved = grid.ActiveRecord();
        grid.SetActiveRecord(0);
        EXPECT_EQ(dataSet->FieldByName("Codigo")->AsInteger(), c.firstInWindow) << name;
        grid.SetActiveRecord(grid.RecordCount() - 1);
        EXPECT_EQ(dataSet->FieldByName("Codigo")->AsInteger(), c.firstInWindow + c.bufferCount - 1)
            << name;
        // Restoring the saved slot returns the current record to Codigo moves+1.
        grid.SetActiveRecord(saved);
        EXPECT_EQ(dataSet->FieldByName("Codigo")->AsInteger(), c.moves + 1) << name;
    }
}

// Last fills the 30-slot window backwards, so Codigo 50 sits in slot 29 and the window holds 21 to
// 50.
TEST(DataSet, LastFillsTheWindowBackwardsAndShrinkingKeepsTheActiveRecord) {
    auto dataSet = MakeNumberedDataSet("Tabela", 50);
    TDataSource source(nullptr);
    source.SetDataSet(dataSet.get());
    TGridDataLink grid;
    grid.SetBufferCount(30);
    grid.SetDataSource(&source);
    dataSet->Last();
    EXPECT_EQ(grid.ActiveRecord(), 29);
    EXPECT_EQ(dataSet->FieldByName("Codigo")->AsInteger(), 50);
    EXPECT_TRUE(dataSet->Eof());
    // From 50, -30 reaches 20, one before the window's first record 21, so the window shifts and
    // 20 lands in slot 0.
    dataSet->MoveBy(-30);
    EXPECT_EQ(grid.ActiveRecord(), 0);
    EXPECT_EQ(dataSet->FieldByName("Codigo")->AsInteger(), 20);
    // From 20, -100 stops at record 1 after 19 steps; MoveBy returns the distance actually moved,
    // -19, and Bof becomes true.
    EXPECT_EQ(dataSet->MoveBy(-100), -19);
    EXPECT_TRUE(dataSet->Bof());
    // From record 1, ten steps reach Codigo 11.
    dataSet->MoveBy(10);
    // New buffers after a layout change: the window refills from the same record.
    dataSet->RenewBuffers();
    // The refill starts at 11 and reads forward: 30 records with 11 in slot 0.
    EXPECT_EQ(dataSet->FieldByName("Codigo")->AsInteger(), 11);
    EXPECT_EQ(dataSet->WindowRecordCount(), 30);
    EXPECT_EQ(grid.ActiveRecord(), 0);
    // 11 + 29 = 40 reaches the last slot; moving back 29 returns to 11.
    dataSet->MoveBy(29);
    EXPECT_EQ(dataSet->FieldByName("Codigo")->AsInteger(), 40);
    dataSet->MoveBy(-29);
    // Shrinking to one buffer keeps 11 current, and Next then continues to 12.
    grid.SetBufferCount(1);
    EXPECT_EQ(dataSet->BufferCount(), 1);
    EXPECT_EQ(dataSet->FieldByName("Codigo")->AsInteger(), 11);
    dataSet->Next();
    EXPECT_EQ(dataSet->FieldByName("Codigo")->AsInteger(), 12);
}

// Each case appends one row with Codigo 2, optionally sets Nome, optionally makes Nome read-only,
// then posts.
TEST(DataSet, RequiredFieldsMustHaveAValueBeforePost) {
    struct Case {
        const char* name;
        bool readOnly;
        const char* value;  // nullptr: left null
        std::string expected;
    } cases[] = {
        {"null", false, nullptr, "Campo \"Nome\" é requerido e deve ter um valor"},
        {"given", false, "Ana", "browse"},
        {"empty text is a value", false, "", "browse"},
        {"read-only field is not checked", true, nullptr, "browse"},
    };
    for (const auto& c : cases) {
        // The third argument gives a dataset whose Nome field is Required, as checked on the next
        // line.
        auto dataSet = MakeNumberedDataSet("Tabela", 1, true);
        EXPECT_TRUE(dataSet->FieldByName("Nome")->Required());
        dataSet->Append();
        dataSet->FieldByName("Codigo")->SetAsInteger(2);
        // nullptr leaves Nome null, but "" is stored as text and counts as a value, per the third
        // case.
        if (c.value != nullptr) dataSet->FieldByName("Nome")->SetAsString(c.value);
        // A read-only Nome is skipped by the required check even when null, per the last case.
        dataSet->FieldByName("Nome")->SetReadOnly(c.readOnly);
        std::string outcome;
        try {
            dataSet->Post();
            outcome = StateName(dataSet->State());
        } catch (const EDatabaseError& e) {
            outcome = e.what();
            // A refused post leaves the dataset in insert, so the field can be filled and posted
            // again.
            EXPECT_EQ(dataSet->State(), TDataSetState::dsInsert) << c.name;
        }
        EXPECT_EQ(outcome, c.expected) << c.name;
    }
}

// PostFailures makes the test dataset's post fail that many times with "Falha ao gravar", and
// PostAttempts counts tries. The handler's action then decides: per these cases, daFail rethrows
// the error, daAbort ends in EAbort, and daRetry posts again.
TEST(DataSet, PostErrorActionLoop) {
    struct Case {
        const char* name;
        TDataAction action;
        int failures;
        std::string outcome;
        int attempts;
        int handlerCalls;
        TDataSetState state;
    } cases[] = {
        {"fail", TDataAction::daFail, 1, "Falha ao gravar", 1, 1, TDataSetState::dsEdit},
        {"abort", TDataAction::daAbort, 1, "abort", 1, 1, TDataSetState::dsEdit},
        {"retry until it works", TDataAction::daRetry, 2, "posted", 3, 2, TDataSetState::dsBrowse},
        {"no failure", TDataAction::daFail, 0, "posted", 1, 0, TDataSetState::dsBrowse},
    };
    for (const auto& c : cases) {
        auto dataSet = MakeNumberedDataSet("Tabela", 2);
        int calls = 0;
        // The handler runs once per failed attempt: two failures under daRetry give two calls and
        // a third, successful attempt.
        dataSet->OnPostError = [&](TDataSet&, EDatabaseError& error, TDataAction& action) {
            EXPECT_STREQ(error.what(), "Falha ao gravar");
            EXPECT_EQ(action, TDataAction::daFail);  // the default offered to the handler
            ++calls;
            action = c.action;
        };
        dataSet->Edit();
        dataSet->FieldByName("Nome")->SetAsString("Outro");
        // Counters are set after Edit and right before Post, so only this post's attempts are
        // counted.
        dataSet->PostFailures = c.failures;
        dataSet->PostAttempts = 0;
        std::string outcome;
        try {
            dataSet->Post();
            outcome = "posted";
        } catch (const EAbort&) {
            outcome = "abort";
        } catch (const EDatabaseError& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(dataSet->PostAttempts, c.attempts) << c.name;
        EXPECT_EQ(calls, c.handlerCalls) << c.name;
        // A failed or aborted post leaves the dataset in edit with the change pending; a post that
        // succeeds returns it to browse.
        EXPECT_EQ(dataSet->State(), c.state) << c.name;
    }
}

// Builds a dataset by hand with persistent fields, one of them calculated and filled by
// OnCalcFields. It then checks the calculated buffer size, truncation to field size, recalculation
// on edit, and a filter.
TEST(DataSet, CalculatedFieldsAndFilter) {
    auto dataSet = std::make_unique<testing::TMemoryDataSet>();
    dataSet->FieldDefs().Add("Codigo", TFieldType::ftInteger);
    dataSet->FieldDefs().Add("Nome", TFieldType::ftString, 10);
    // Persistent fields: the two data fields and a calculated text of size 6.
    auto* codigo = new TIntegerField(dataSet.get());
    codigo->SetFieldName("Codigo");
    codigo->SetDataSet(dataSet.get());
    auto* nome = new TStringField(dataSet.get());
    nome->SetFieldName("Nome");
    nome->SetSize(10);
    nome->SetDataSet(dataSet.get());
    auto* rotulo = new TStringField(dataSet.get());
    rotulo->SetFieldName("Rotulo");
    rotulo->SetSize(6);
    rotulo->SetCalculated(true);
    rotulo->SetDataSet(dataSet.get());
    dataSet->OnCalcFields = [&](TDataSet& d) {
        d.FieldByName("Rotulo")->SetAsString("#" + d.FieldByName("Nome")->AsString());
    };
    dataSet->Open();
    // Eight bytes are expected for the calculated area holding the one text field of size 6.
    EXPECT_EQ(dataSet->CalcFieldsSize(), 8);
    // Fill adds four records with i from 0 to 3: even i gets "Par" and odd i gets "Impares", so
    // Codigo 1 and 3 are "Par".
    dataSet->Fill(4, [](TDataSet& d, int i) {
        d.FieldByName("Codigo")->SetAsInteger(i + 1);
        d.FieldByName("Nome")->SetAsString(i % 2 == 0 ? "Par" : "Impares");
    });
    dataSet->First();
    EXPECT_EQ(rotulo->AsString(), "#Par");
    dataSet->Next();
    EXPECT_EQ(rotulo->AsString(), "#Impar");                 // "#Impares" cut to its size of 6
    EXPECT_THROW(rotulo->SetAsString("x"), EDatabaseError);  // only inside OnCalcFields

    // Editing a data field recomputes the calculated ones at once.
    dataSet->Edit();
    nome->SetAsString("Um");
    EXPECT_EQ(rotulo->AsString(), "#Um");
    // Cancel drops the edit, so Nome and Rotulo return to their stored values.
    dataSet->Cancel();

    // The filter accepts only "Par" rows; First after enabling it starts on the first accepted
    // record.
    dataSet->SetOnFilterRecord(
        [](TDataSet& d, bool& accept) { accept = d.FieldByName("Nome")->AsString() == "Par"; });
    dataSet->SetFiltered(true);
    dataSet->First();
    std::vector<int> codes;
    for (; !dataSet->Eof(); dataSet->Next()) codes.push_back(codigo->AsInteger());
    EXPECT_EQ(codes, (std::vector<int>{1, 3}));
    // RecordCount counts only the accepted rows, 2 of the 4.
    EXPECT_EQ(dataSet->RecordCount(), 2);
}

}  // namespace
}  // namespace platform::data
