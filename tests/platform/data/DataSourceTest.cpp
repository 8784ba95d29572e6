// Data sources and links following scrolls and edits; master links; disabled controls; the
// connection base with its clients and events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/data/Connection.h"
#include "platform/data/DataSource.h"
#include "tests/support/MemoryDataSet.h"

namespace platform::data {
namespace {

using testing::MakeNumberedDataSet;

// Binds a field link to Nome and records what a bound control would display. It checks that
// scrolls show new values, that editing starts through the link, and that typed text is written
// before a post. It also checks read-only and disabled-source behaviour and closing.
TEST(DataLinks, FieldLinkFollowsScrollsAndEdits) {
    auto dataSet = MakeNumberedDataSet("Tabela", 3);
    TDataSource source(nullptr);
    source.SetDataSet(dataSet.get());
    TFieldDataLink link;
    std::vector<std::string> seen;  // what a bound edit control would show
    std::string pending;            // what the user typed and not yet written
    link.OnDataChange = [&](TFieldDataLink& l) {
        seen.push_back(l.Field() != nullptr ? l.Field()->DisplayText() : "<none>");
    };
    link.OnEditingChange = [&](TFieldDataLink& l) {
        seen.push_back(l.Editing() ? "<editing>" : "<browsing>");
    };
    // The control's typed text reaches the field only here; link.Modified() below is what makes
    // the post call it first.
    link.OnUpdateData = [&](TFieldDataLink& l) { l.Field()->SetAsString(pending); };
    link.SetDataSource(&source);
    link.SetFieldName("Nome");
    ASSERT_NE(link.Field(), nullptr);
    // Clears the entries produced while binding, so the checks start from the scrolls.
    seen.clear();

    dataSet->Next();  // a scroll shows the new record
    dataSet->Last();
    // Next and Last each produce one data change showing the newly current Nome.
    EXPECT_EQ(seen, (std::vector<std::string>{"Nome2", "Nome3"}));

    seen.clear();
    EXPECT_TRUE(link.Edit());  // the source's AutoEdit puts the dataset into edit state
    EXPECT_EQ(dataSet->State(), TDataSetState::dsEdit);
    // The link watches only Nome, so changing Codigo adds no entry.
    dataSet->FieldByName("Codigo")->SetAsInteger(30);  // another field: no change shown
    pending = "Editado";
    // Marks the link modified so the following Post first calls OnUpdateData with "Editado".
    link.Modified();
    dataSet->Post();  // the control's value is written before the post
    EXPECT_EQ(dataSet->FieldByName("Nome")->AsString(), "Editado");
    // The link's own write is not echoed back to it; the post shows the stored record.
    EXPECT_EQ(seen, (std::vector<std::string>{"<editing>", "Nome3", "<browsing>", "Editado"}));

    // A read-only link does not start editing; a disabled source passes nothing on.
    link.SetReadOnly(true);
    EXPECT_FALSE(link.Edit());
    EXPECT_EQ(dataSet->State(), TDataSetState::dsBrowse);
    link.SetReadOnly(false);
    seen.clear();
    source.SetEnabled(false);
    dataSet->First();
    EXPECT_FALSE(link.Active());
    source.SetEnabled(true);
    EXPECT_TRUE(link.Active());
    EXPECT_EQ(seen, (std::vector<std::string>{"<none>", "Nome1"}));

    // Closing the dataset deactivates the link.
    seen.clear();
    dataSet->Close();
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(link.Field(), nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"<none>"}));
}

// Uses a grid link with 3 buffers over 5 rows. Editing the active row reports edit, a whole-record
// change, the Nome change and end. The second part disables controls twice and checks that only
// the final EnableControls sends one data set change and no scrolls.
TEST(DataLinks, DisabledControlsHearOneChangeAtTheEnd) {
    auto dataSet = MakeNumberedDataSet("Tabela", 5);
    TDataSource source(nullptr);
    source.SetDataSet(dataSet.get());
    TGridDataLink grid;
    grid.SetBufferCount(3);
    int changes = 0;
    int scrolls = 0;
    grid.OnDataSetChanged = [&](TGridDataLink&) { ++changes; };
    grid.OnDataSetScrolled = [&](TGridDataLink&, int) { ++scrolls; };
    std::vector<std::string> edits;
    grid.OnEditingChanged = [&](TGridDataLink& g) {
        edits.push_back(g.Editing() ? "edit" : "end");
    };
    grid.OnRecordChanged = [&](TGridDataLink&, TField* field) {
        edits.push_back(field != nullptr ? field->FieldName() : "record");
    };
    grid.SetDataSource(&source);
    // The grid follows an edit of its active row.
    dataSet->Edit();
    dataSet->FieldByName("Nome")->SetAsString("Y");
    dataSet->Cancel();
    EXPECT_EQ(edits, (std::vector<std::string>{"edit", "record", "Nome", "end"}));
    // Resets the count so only changes after disabling are counted.
    changes = 0;
    dataSet->DisableControls();
    dataSet->DisableControls();
    for (int i = 0; i < 4; ++i) dataSet->Next();
    dataSet->Edit();
    dataSet->FieldByName("Nome")->SetAsString("X");
    dataSet->Post();
    dataSet->EnableControls();
    EXPECT_TRUE(dataSet->ControlsDisabled());
    EXPECT_EQ(changes + scrolls, 0);
    dataSet->EnableControls();
    EXPECT_FALSE(dataSet->ControlsDisabled());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(scrolls, 0);
    // Four moves from record 1 reach record 5, which with 3 buffers sits in the last slot, 2.
    EXPECT_EQ(grid.ActiveRecord(), 2);  // the window caught up with the record
}

// A block read size switches the dataset to dsBlockRead and links hear nothing while it reads.
// Setting it back to 0 returns to browse with a single data set change, leaving the last record
// read, Codigo 5, current.
TEST(DataLinks, BlockReadingIsSilentUntilItEnds) {
    auto dataSet = MakeNumberedDataSet("Tabela", 5);
    TDataSource source(nullptr);
    source.SetDataSet(dataSet.get());
    TGridDataLink grid;
    int changes = 0;
    int scrolls = 0;
    grid.OnDataSetChanged = [&](TGridDataLink&) { ++changes; };
    grid.OnDataSetScrolled = [&](TGridDataLink&, int) { ++scrolls; };
    grid.SetDataSource(&source);
    dataSet->SetBlockReadSize(10);
    EXPECT_EQ(dataSet->State(), TDataSetState::dsBlockRead);
    std::vector<int> codes;
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
        codes.push_back(dataSet->FieldByName("Codigo")->AsInteger());
    }
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(changes + scrolls, 0);
    dataSet->SetBlockReadSize(0);
    EXPECT_EQ(dataSet->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(dataSet->FieldByName("Codigo")->AsInteger(), 5);
}

TEST(DataLinks, MasterLinkFiresOnMasterScrollAndFieldChange) {
    auto master = MakeNumberedDataSet("Mestre", 3);
    auto detail = MakeNumberedDataSet("Detalhe", 2);
    TDataSource source(nullptr);
    source.SetDataSet(master.get());
    TMasterDataLink link(detail.get());
    std::vector<int> changes;
    int disables = 0;
    // Records the master Codigo seen at each change, or -1 if the link has no fields.
    link.OnMasterChange = [&](TObject*) {
        changes.push_back(link.Fields().empty() ? -1 : link.Fields()[0]->AsInteger());
    };
    link.OnMasterDisable = [&](TObject*) { ++disables; };
    link.SetFieldNames("Codigo");
    link.SetDataSource(&source);
    ASSERT_EQ(link.Fields().size(), 1u);
    disables = 0;  // naming the fields before the link had a source disabled it once
    master->Next();
    master->Next();
    master->Edit();
    master->FieldByName("Nome")->SetAsString("Outro");  // not a master field
    master->FieldByName("Codigo")->SetAsInteger(33);
    master->Cancel();
    // The Nome change adds no entry, while the Codigo change reports 33 and Cancel reports the
    // restored 3.
    EXPECT_EQ(changes, (std::vector<int>{1, 2, 3, 3, 33, 3}));
    master->Close();
    // Closing the master disables the link once and clears its field list.
    EXPECT_EQ(disables, 1);
    EXPECT_TRUE(link.Fields().empty());
}

// The detail already follows master through masterSource, and master's link points at
// detailSource. Giving detailSource the detail dataset would close the loop, so SetDataSet must
// throw.
TEST(DataLinks, CircularSourceIsRefused) {
    auto master = MakeNumberedDataSet("Mestre", 1);
    auto detail = MakeNumberedDataSet("Detalhe", 1);
    TDataSource masterSource(nullptr);
    masterSource.SetDataSet(master.get());
    TMasterDataLink detailLink(detail.get());  // detail follows master
    detailLink.SetDataSource(&masterSource);
    TDataSource detailSource(nullptr);
    TMasterDataLink masterLink(master.get());  // and master would follow detail
    masterLink.SetDataSource(&detailSource);
    try {
        // FAIL is reached only if SetDataSet returns without throwing.
        detailSource.SetDataSet(detail.get());
        FAIL() << "a circular link was accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Circular data links are not allowed");
    }
}

// Journals connect and disconnect and reports its flag as the connection state. journal must be
// set before any Open or Close, since both hooks write through it.
class ProbeConnection : public TCustomConnection {
  public:
    using TCustomConnection::TCustomConnection;
    bool connected = false;
    std::vector<std::string>* journal = nullptr;

  protected:
    void DoConnect() override {
        journal->push_back("connect");
        connected = true;
    }
    void DoDisconnect() override {
        journal->push_back("disconnect");
        connected = false;
    }
    bool GetConnected() const override { return connected; }
};

// Checks the event order and client callbacks for open and close, then that a Connected set during
// loading takes effect at EndLoading. On open, the client callback comes after connecting and
// before AfterConnect. On close, it comes after BeforeDisconnect and before disconnecting.
TEST(Connection, EventsAndClients) {
    std::vector<std::string> journal;
    ProbeConnection connection(nullptr);
    connection.journal = &journal;
    const auto log = [&](const char* text) {
        return [&journal, text](TObject*) { journal.push_back(text); };
    };
    connection.BeforeConnect = log("BeforeConnect");
    connection.AfterConnect = log("AfterConnect");
    connection.BeforeDisconnect = log("BeforeDisconnect");
    connection.AfterDisconnect = log("AfterDisconnect");
    auto dataSet = MakeNumberedDataSet("Tabela", 1);
    TObject other;
    connection.RegisterClient(dataSet.get(), [&](TCustomConnection&, bool connecting) {
        journal.push_back(connecting ? "client up" : "client down");
    });
    // A plain TObject counts as a client but not as a dataset: two clients, one dataset.
    connection.RegisterClient(&other);
    EXPECT_EQ(connection.ClientCount(), 2);
    EXPECT_EQ(connection.DataSetCount(), 1);
    EXPECT_EQ(connection.DataSets(0), dataSet.get());

    connection.Open();
    // GetConnected reports true, so the second Open adds nothing to the journal.
    connection.Open();  // already connected: nothing
    connection.Close();
    EXPECT_EQ(journal, (std::vector<std::string>{"BeforeConnect", "connect", "client up",
                                                 "AfterConnect", "BeforeDisconnect", "client down",
                                                 "disconnect", "AfterDisconnect"}));
    // Unregistering the dataset leaves no datasets.
    connection.UnRegisterClient(dataSet.get());
    EXPECT_EQ(connection.DataSetCount(), 0);

    // Read from a stream with Connected set, it connects once loading ends.
    journal.clear();
    // Between BeginLoading and EndLoading, SetConnected(true) logs nothing; the connection is made
    // once EndLoading runs.
    connection.BeginLoading();
    connection.SetConnected(true);
    EXPECT_TRUE(journal.empty());
    connection.EndLoading();
    EXPECT_TRUE(connection.Connected());
}

}  // namespace
}  // namespace platform::data
