// The cursor object: names, open and close, the guards, the header of a closed table (formats,
// signatures, passwords and the password hook), the commit before maintenance, and change
// detection between two cursors of one process and between two processes, with the read and
// write brackets that give their locks back on every path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/CursorFrames.h"
#include "engine/expr/ExpTree.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Support.h"
#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace engine::cursor {
namespace {

using namespace cursortest;

// Appends an empty record through the cursor's write bracket and writes it to the files, as a
// shared table does at the end of every operation.
void AppendThrough(TDataCursor& cursor) {
    TCursorWriteFrame frame(cursor);
    AppendEmptyRecord(cursor);
    cursor.Table()->FlushBuffers({});
    cursor.SnapshotChangeCounters();
}

// Overwrites bytes of a file at an offset.
void Patch(const std::string& file, std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

TEST_F(CursorTest, NamesAreReduced) {
    struct NameCase {
        std::string given;
        std::string kept;
    };
    const std::vector<NameCase> cases = {
        {"Agencias", "Agencias"},
        {"/dados/velantrisk/Agencias.dat", "Agencias"},
        {"C:\\Dados\\Empresas.DAT", "Empresas"},
        {"Faixas.idx", "Faixas.idx"},
        {std::string(70, 'T'), std::string(60, 'T')},
        {"/x/" + std::string(65, 'a') + ".dat", std::string(60, 'a')},
    };
    auto cursor = Cursor();
    for (const NameCase& c : cases) {
        cursor->SetTableName(c.given);
        EXPECT_EQ(cursor->TableName().view(), c.kept) << c.given;
        cursor->SetDisplayName(c.given);
        EXPECT_EQ(cursor->GetDisplayName(), c.kept) << c.given;
    }
    cursor->SetDisplayName("");
    cursor->SetTableName("Agencias");
    EXPECT_EQ(cursor->GetDisplayName(), "Agencias");

    Create(AgencyDefinition());
    cursor->OpenCursor();
    const TRaised raised = Raised([&] { cursor->SetTableName("Empresas"); });
    EXPECT_EQ(raised.Code, KESTRA_TABLEOPEN);
    EXPECT_EQ(raised.Table, "Agencias");
    EXPECT_EQ(cursor->TableName().view(), "Agencias");
    cursor->SetDisplayName("Agências do ano");
    EXPECT_EQ(cursor->GetDisplayName(), "Agências do ano");
}

TEST_F(CursorTest, OpenAndClose) {
    Create(AgencyDefinition());
    auto cursor = Cursor();
    EXPECT_EQ(directory->CursorCount(), 1u);
    cursor->OpenCursor();
    ASSERT_TRUE(cursor->IsOpen());
    TDataTable* table = cursor->Table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->OpenCount(), 1);
    EXPECT_EQ(cursor->IndexNumber(), kPrimaryIndexNumber);
    // The table is empty: no current record, an empty view.
    EXPECT_TRUE(cursor->Bof());
    EXPECT_TRUE(cursor->Eof());
    EXPECT_EQ(cursor->RangeStartRank(), 0);
    EXPECT_EQ(cursor->RangeEndRank(), 0);
    EXPECT_NE(cursor->CurrentRecord(), nullptr);
    EXPECT_NE(cursor->PageBuffer(), nullptr);
    EXPECT_EQ(cursor->GetRecordSize(), table->DataFile().Header().RecordLength);
    EXPECT_FALSE(cursor->IsReadOnly());

    // A second open changes nothing.
    cursor->OpenCursor();
    EXPECT_EQ(cursor->Table(), table);
    EXPECT_EQ(table->OpenCount(), 1);

    cursor->CloseCursor(false);
    EXPECT_FALSE(cursor->IsOpen());
    EXPECT_EQ(cursor->Table(), nullptr);
    EXPECT_EQ(cursor->CurrentRecord(), nullptr);
    EXPECT_EQ(cursor->RangeEndRank(), 0);
    EXPECT_EQ(directory->TableCount(), 0u);
    cursor->CloseCursor(false);  // closing a closed cursor does nothing

    // Natural order; properties of the closed and of the open table agree.
    cursor->Modes().NaturalOrder = true;
    EXPECT_EQ(cursor->GetIndexPageSize(), 4096u);
    EXPECT_EQ(cursor->GetBlobBlockSize(), 512u);
    cursor->OpenCursor();
    EXPECT_EQ(cursor->IndexNumber(), kNaturalOrderIndex);
    EXPECT_TRUE(cursor->IsNaturalOrder());
    EXPECT_EQ(cursor->GetIndexPageSize(), 4096u);
    EXPECT_EQ(cursor->GetBlobBlockDataSize(), 512u - 18u);
    cursor->CloseCursor(false);

    // A failed open leaves the cursor closed and the directory without the table.
    auto missing = Cursor("Ninguem");
    EXPECT_EQ(Raised([&] { missing->OpenCursor(); }).Code, KESTRA_OSENOENT);
    EXPECT_FALSE(missing->IsOpen());
    EXPECT_EQ(directory->TableCount(), 0u);
    missing.reset();
    cursor.reset();
    EXPECT_EQ(directory->CursorCount(), 0u);
}

// The two-field table (Cod, Nome) of the take-over and reopen cases.
TTableDefinition CodNomeDefinition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                         Field(2, "Nome", TFieldDataType::String, 40)};
    return definition;
}

// Appends a record of that Cod and Nome through the cursor (row: room for its record).
void AppendCod(TDataCursor& cursor, std::vector<std::uint8_t>& row, std::int32_t cod,
               const char* nome) {
    cursor.InitRecord(row.data());
    cursor.SetFieldValue(1, row.data(), reinterpret_cast<const std::uint8_t*>(&cod));
    cursor.SetFieldValue(2, row.data(), reinterpret_cast<const std::uint8_t*>(nome));
    cursor.AppendRecord(row.data(), {.ComputeHash = true});
}

// The Cod of every record from the cursor's place to the end.
std::vector<std::int32_t> CodsToTheEnd(TDataCursor& cursor, std::vector<std::uint8_t>& row) {
    std::vector<std::int32_t> cods;
    while (cursor.GetNextRecord(row.data()) == 0) {
        std::int32_t cod = 0;
        cursor.GetFieldValue(1, row.data(), reinterpret_cast<std::uint8_t*>(&cod));
        cods.push_back(cod);
    }
    return cods;
}

// The bytes of the cursor's current record, which an open leaves clean and of no unit.
std::vector<std::uint8_t> CurrentRecordBytes(const TDataCursor& cursor) {
    const TRecord* record = cursor.CurrentRecord();
    EXPECT_NE(record, nullptr);
    if (record == nullptr) return {};
    EXPECT_FALSE(record->Dirty());
    EXPECT_EQ(record->UnitNumber(), 0u);
    return std::vector<std::uint8_t>(record->Data(), record->Data() + record->DataSize());
}

// A closed cursor that takes over another's open table stands where an open of its own would
// leave it: before the first record, its current record what an open leaves in it (nothing of
// the record the other cursor had read), none of the other's filter or index; the other ends
// closed and the table stays open, still counted once.
TEST_F(CursorTest, ATakeOverStartsAsAFreshOpen) {
    Create(CodNomeDefinition());
    auto from = Cursor();
    from->Modes().Exclusive = true;
    from->OpenCursor();
    std::vector<std::uint8_t> row(from->GetRecordSize());
    for (const std::int32_t cod : {7, 3}) AppendCod(*from, row, cod, "Sete");
    from->SetToBegin();
    ASSERT_EQ(from->GetNextRecord(row.data()), 0);
    from->ActivateFilter(from->AddFilter({.Text = "Cod = 3"}));
    from->SwitchIndex(kNaturalOrderIndex);
    TDataTable* table = from->Table();

    auto taker = Cursor();
    taker->Modes().Exclusive = true;
    taker->TakeOverTable(*from);
    EXPECT_FALSE(from->IsOpen());
    ASSERT_TRUE(taker->IsOpen());
    EXPECT_EQ(taker->Table(), table);
    EXPECT_EQ(table->OpenCount(), 1);
    EXPECT_EQ(taker->IndexNumber(), kPrimaryIndexNumber);
    EXPECT_EQ(taker->GetFilterCount(), 0u);
    // The current record as an open of its own leaves it (compared below).
    const std::vector<std::uint8_t> taken = CurrentRecordBytes(*taker);
    EXPECT_NE(taker->GetCurRecord(row.data()), 0);
    // Both records, in the primary index's order (the order they went in).
    EXPECT_EQ(CodsToTheEnd(*taker, row), (std::vector<std::int32_t>{7, 3}));
    taker->CloseCursor(false);
    auto opened = Cursor();
    opened->Modes().Exclusive = true;
    opened->OpenCursor();
    EXPECT_EQ(taken, CurrentRecordBytes(*opened));
    opened->CloseCursor(false);
    EXPECT_TRUE(Verified());
}

// A table emptied for a take-over while its cursor stood on a record (the cursor left
// unplaced) reaches the taker as an empty table an open of its own would give: before the
// first record with nothing to read, and a record appended then is the only one.
TEST_F(CursorTest, ATableEmptiedForATakeOverReachesTheTakerEmpty) {
    Create(CodNomeDefinition());
    auto from = Cursor();
    from->Modes().Exclusive = true;
    from->OpenCursor();
    std::vector<std::uint8_t> row(from->GetRecordSize());
    for (std::int32_t cod = 1; cod <= 300; ++cod) AppendCod(*from, row, cod, "Nove");
    from->SetToBegin();
    for (int i = 0; i < 150; ++i) ASSERT_EQ(from->GetNextRecord(row.data()), 0);
    from->ActivateFilter(from->AddFilter({.Text = "Cod > 100"}));
    from->EmptyTableForTakeOver();

    auto taker = Cursor();
    taker->Modes().Exclusive = true;
    taker->TakeOverTable(*from);
    ASSERT_TRUE(taker->IsOpen());
    EXPECT_EQ(taker->GetFilterCount(), 0u);
    EXPECT_EQ(taker->Table()->DataFile().GetRecordCount(), 0);
    EXPECT_TRUE(taker->Eof());
    EXPECT_NE(taker->GetCurRecord(row.data()), 0);
    EXPECT_NE(taker->GetNextRecord(row.data()), 0);
    AppendCod(*taker, row, 42, "Nove");
    taker->SetToBegin();
    EXPECT_EQ(CodsToTheEnd(*taker, row), (std::vector<std::int32_t>{42}));
    taker->CloseCursor(false);
    EXPECT_TRUE(Verified());
}

// A cursor closed and opened again on the same table object (kept open by another cursor)
// starts as a fresh open would, though it takes its record and page buffers back: its current
// record is a new one's (nothing of the record read before the close), and a walk and a search
// read the table as they did.
TEST_F(CursorTest, AReopenStartsAsAFreshOpen) {
    Create(CodNomeDefinition());
    auto holder = Cursor();
    holder->OpenCursor();
    auto cursor = Cursor();
    cursor->OpenCursor();
    std::vector<std::uint8_t> row(cursor->GetRecordSize());
    for (const std::int32_t cod : {7, 3, 5}) AppendCod(*cursor, row, cod, "Nome");
    TDataTable* table = cursor->Table();
    // Opened both ways, a plain cursor and a statement's source table (which reads nothing
    // at the open).
    for (const bool source : {false, true}) {
        cursor->SetToBegin();
        ASSERT_EQ(cursor->GetNextRecord(row.data()), 0);
        ASSERT_EQ(cursor->GetNextRecord(row.data()), 0);
        cursor->CloseCursor(false);
        cursor->Modes().SqlSource = source;
        cursor->OpenCursor();
        ASSERT_EQ(cursor->Table(), table);
        auto opened = Cursor();
        opened->Modes().SqlSource = source;
        opened->OpenCursor();
        EXPECT_EQ(CurrentRecordBytes(*cursor), CurrentRecordBytes(*opened)) << source;
        opened->CloseCursor(false);
        if (source) EXPECT_NE(cursor->GetCurRecord(row.data()), 0);
        EXPECT_EQ(CodsToTheEnd(*cursor, row), (std::vector<std::int32_t>{7, 3, 5})) << source;
    }
    cursor->CloseCursor(false);
    holder->CloseCursor(false);
    EXPECT_TRUE(Verified());
}

// A cursor opened again on the same table object holds the index copy a fresh open makes, also
// when the index's descriptor or a key field's descriptor changed while it was closed.
TEST_F(CursorTest, AReopenedCursorsIndexCopyIsAFreshOpens) {
    TTableDefinition definition = CodNomeDefinition();
    definition.Indexes = {Index("", {1}, true)};
    Create(definition);
    auto holder = Cursor();
    holder->OpenCursor();
    TDataTable* table = holder->Table();
    const auto renameCod = [&](const char* name) {
        TFieldDescriptor field = *table->DataFile().GetFieldDef(1);
        field.Name.assign(name);
        table->DataFile().UpdateFieldDef(1, field);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"nothing changed", [] {}},
        {"the primary index made descending in place",
         [&] { table->IndexFile().GetIndexDef(0).FieldDescending[0] = 1; }},
        {"nothing changed since", [] {}},
        {"the key field renamed", [&] { renameCod("Codigo"); }},
        {"both put back",
         [&] {
             table->IndexFile().GetIndexDef(0).FieldDescending[0] = 0;
             renameCod("Cod");
         }},
    };
    auto cursor = Cursor();
    for (const bool source : {false, true}) {
        cursor->Modes().SqlSource = source;
        cursor->OpenCursor();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (source ? " (source)" : ""));
            cursor->CloseCursor(false);
            c.change();
            cursor->OpenCursor();
            ASSERT_EQ(cursor->Table(), table);
            auto fresh = Cursor();
            fresh->Modes().SqlSource = source;
            fresh->OpenCursor();
            const TCursorIndex& reopened = cursor->CurrentIndex();
            const TCursorIndex& made = fresh->CurrentIndex();
            EXPECT_EQ(reopened.Name.view(), made.Name.view());
            EXPECT_EQ(reopened.KeyLength, made.KeyLength);
            EXPECT_EQ(reopened.FieldCount, made.FieldCount);
            EXPECT_EQ(reopened.FieldNumbers, made.FieldNumbers);
            EXPECT_EQ(reopened.FieldDescending, made.FieldDescending);
            EXPECT_EQ(reopened.Fields, made.Fields);
            EXPECT_EQ(reopened.KeySizes, made.KeySizes);
            EXPECT_EQ(reopened.ByteOrdered, made.ByteOrdered);
            fresh->CloseCursor(false);
        }
        cursor->CloseCursor(false);
    }
    holder->CloseCursor(false);
    EXPECT_TRUE(Verified());
}

// A cursor that takes over another's table holds the index copy a fresh load of the table's
// primary index makes (the table is exclusive: no other cursor can open it to compare),
// whatever index the other had and whatever changed in the descriptors while it had the table.
TEST_F(CursorTest, ATakersIndexCopyIsTheTablesPrimaryIndex) {
    TTableDefinition definition = CodNomeDefinition();
    definition.Indexes = {Index("", {1}, true), Index("ByNome", {2, 1})};
    Create(definition);
    const auto renameCod = [](TDataTable& table, const char* name) {
        TFieldDescriptor field = *table.DataFile().GetFieldDef(1);
        field.Name.assign(name);
        table.DataFile().UpdateFieldDef(1, field);
    };
    const auto descending = [](TDataTable& table, std::uint8_t value) {
        table.IndexFile().GetIndexDef(0).FieldDescending[0] = value;
    };
    struct Case {
        const char* what;
        std::uint8_t index;  // the other cursor's
        std::function<void(TDataTable&)> change;
        std::function<void(TDataTable&)> undo;
    };
    const auto nothing = [](TDataTable&) {};
    const Case cases[] = {
        {"the primary index, nothing changed", kPrimaryIndexNumber, nothing, nothing},
        {"a secondary index of two fields", 1, nothing, nothing},
        {"the natural order", kNaturalOrderIndex, nothing, nothing},
        {"the primary index made descending in place", kPrimaryIndexNumber,
         [&](TDataTable& table) { descending(table, 1); },
         [&](TDataTable& table) { descending(table, 0); }},
        {"the key field renamed", kPrimaryIndexNumber,
         [&](TDataTable& table) { renameCod(table, "Codigo"); },
         [&](TDataTable& table) { renameCod(table, "Cod"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto from = Cursor();
        from->Modes().Exclusive = true;
        from->OpenCursor();
        if (c.index != kPrimaryIndexNumber) from->SwitchIndex(c.index);
        TDataTable& table = *from->Table();
        c.change(table);
        auto taker = Cursor();
        taker->Modes().Exclusive = true;
        taker->TakeOverTable(*from);
        ASSERT_TRUE(taker->IsOpen());
        EXPECT_EQ(taker->IndexNumber(), kPrimaryIndexNumber);
        const TIndexDescriptor& def = table.IndexFile().GetIndexDef(0);
        const TCursorIndex& taken = taker->CurrentIndex();
        EXPECT_EQ(taken.Name.view(), def.Name.view());
        EXPECT_EQ(taken.KeyLength, def.KeyLength);
        EXPECT_EQ(taken.FieldCount, 1);
        EXPECT_EQ(taken.FieldNumbers, def.FieldNumbers);
        EXPECT_EQ(taken.FieldDescending, def.FieldDescending);
        const TFieldDescriptor& cod = *table.DataFile().GetFieldDef(1);
        EXPECT_EQ(taken.Fields, std::vector<TFieldDescriptor>{cod});
        EXPECT_EQ(taken.KeySizes[0], engine::storage::FieldKeySize(cod));
        EXPECT_EQ(taken.KeySizes[1], 0);
        EXPECT_EQ(taken.ByteOrdered, def.FieldDescending[0] == 0);
        c.undo(table);
        taker->CloseCursor(false);
    }
    EXPECT_TRUE(Verified());
}

TEST_F(CursorTest, ModesReachTheTableObject) {
    Create(AgencyDefinition());
    auto owner = Cursor();
    owner->Modes().Exclusive = true;
    owner->OpenCursor();
    EXPECT_TRUE(owner->Table()->Exclusive());
    EXPECT_FALSE(owner->HasTableChanged());

    // Another user is refused; a cursor for the definitions only is not counted and not
    // refused.
    auto other = Cursor();
    EXPECT_EQ(Raised([&] { other->OpenCursor(); }).Code, KESTRA_OSEACCES);
    EXPECT_FALSE(other->IsOpen());
    auto definitions = Cursor();
    definitions->Modes().DefinitionsOnly = true;
    definitions->OpenCursor();
    EXPECT_EQ(definitions->Table(), owner->Table());
    EXPECT_EQ(owner->Table()->OpenCount(), 1);
    EXPECT_EQ(definitions->GetFieldCount(), 3);
    definitions->CloseCursor(false);
    EXPECT_EQ(directory->TableCount(), 1u);
    owner->CloseCursor(false);
    EXPECT_EQ(directory->TableCount(), 0u);

    // A repair open stops after the field descriptors: no index, no position.
    auto repair = Cursor();
    repair->Modes().RepairOpen = true;
    repair->OpenCursor();
    EXPECT_EQ(repair->GetFieldCount(), 3);
    EXPECT_EQ(repair->IndexNumber(), kNoIndexLoaded);
    EXPECT_FALSE(repair->Bof());
}

TEST_F(CursorTest, TheDirectoryFreesTheCursorsLeftOpen) {
    Create(AgencyDefinition());
    auto* orphan = new TDataCursor(directory);  // the directory owns what is left registered
    orphan->SetTableName("Agencias");
    orphan->OpenCursor();
    session->FreeDirectories();
    EXPECT_FALSE(TSafeObject::IsValid(orphan));
    EXPECT_EQ(session->DirectoryCount(), 0u);
}

TEST_F(CursorTest, Guards) {
    Create(AgencyDefinition());
    auto shared = Cursor();
    shared->OpenCursor();
    const TRaised exclusive = Raised([&] { shared->CheckExclusive(); });
    EXPECT_EQ(exclusive.Code, KESTRA_NEEDEXCLACCESS);
    EXPECT_EQ(exclusive.Table, "Agencias");
    EXPECT_EQ(Raised([&] { shared->CheckWritable(); }).Code, 0);
    EXPECT_EQ(Raised([&] { shared->CheckClosed(); }).Code, KESTRA_TABLEOPEN);
    // Errors of its filter expressions carry the filter code and the same names.
    const engine::expr::TExpErrorContext filter = shared->ErrorContext();
    EXPECT_EQ(filter.ErrorCode, KESTRA_INVALIDFILTER);
    EXPECT_EQ(filter.TableName, "Agencias");
    EXPECT_EQ(filter.DatabaseName, exclusive.Database);
    const TRaised syntax = Raised([&] {
        engine::expr::TExpressionParser& parser = shared->FilterParser();
        parser.LoadText("Cod = ");
        parser.NextToken();
        engine::expr::TExpTreePtr tree(
            parser.ParseExpression(engine::expr::TParseFlags::Conditions));
    });
    EXPECT_EQ(syntax.Code, KESTRA_INVALIDFILTER);
    EXPECT_EQ(syntax.Table, "Agencias");
    EXPECT_NE(syntax.Message.find("filter expression"), std::string::npos) << syntax.Message;
    engine::expr::TExpressionVerifier& verifier = shared->FilterVerifier();
    EXPECT_EQ(verifier.ErrorCode, KESTRA_INVALIDFILTER);
    EXPECT_EQ(verifier.ColumnContext(), shared.get());
    EXPECT_EQ(verifier.Owner(), shared.get());
    shared->CloseCursor(false);
    EXPECT_EQ(Raised([&] { shared->CheckClosed(); }).Code, 0);

    shared->Modes().Exclusive = true;
    shared->OpenCursor();
    EXPECT_EQ(Raised([&] { shared->CheckExclusive(); }).Code, 0);
    shared->CloseCursor(false);

    // Files that cannot be written: the cursor opens read-only and without locks.
    for (const char* extension : {".dat", ".idx", ".blb"}) {
        ASSERT_EQ(::chmod(folder.File(std::string("Agencias") + extension).c_str(), 0444), 0);
    }
    auto reader = Cursor();
    reader->OpenCursor();
    EXPECT_TRUE(reader->IsReadOnly());
    EXPECT_TRUE(reader->Modes().NoLocking);
    EXPECT_FALSE(reader->HasTableChanged());
    const TRaised denied = Raised([&] { reader->CheckWritable(); });
    EXPECT_EQ(denied.Code, KESTRA_OSEACCES);
    EXPECT_EQ(denied.Table, "Agencias");
}

TEST_F(CursorTest, CommitBeforeMaintenance) {
    Create(AgencyDefinition());
    struct CommitCase {
        bool privateResult;
        bool naturalOrder;
        bool committed;
    };
    for (const CommitCase c : {CommitCase{false, false, true}, CommitCase{true, true, true},
                               CommitCase{true, false, false}}) {
        auto cursor = Cursor();
        cursor->Modes().PrivateResult = c.privateResult;
        cursor->Modes().NaturalOrder = c.naturalOrder;
        directory->StartTransaction({});
        ASSERT_TRUE(directory->TransactionActive());
        cursor->CommitBeforeMaintenance();
        EXPECT_EQ(directory->TransactionActive(), !c.committed)
            << c.privateResult << c.naturalOrder;
        directory->RollbackTransaction();
    }
}

TEST_F(CursorTest, ChangesBetweenTwoCursorsOfOneProcess) {
    Create(AgencyDefinition());
    auto reader = Cursor();
    auto writer = Cursor();
    // Natural order: the records written here have slots but no keys in the index.
    reader->Modes().NaturalOrder = true;
    reader->OpenCursor();
    writer->OpenCursor();
    ASSERT_EQ(reader->Table(), writer->Table());
    EXPECT_FALSE(reader->HasTableChanged());

    AppendThrough(*writer);
    EXPECT_FALSE(writer->HasTableChanged());
    EXPECT_TRUE(reader->HasTableChanged());
    { TCursorReadFrame frame(*reader); }  // resynchronises
    EXPECT_FALSE(reader->HasTableChanged());
    EXPECT_EQ(reader->RangeEndRank(), 1);

    // A suspended change check leaves the cursor as it was; a refresh catches up.
    reader->SetChangeCheckSuspended(true);
    AppendThrough(*writer);
    reader->CheckForChanges();
    EXPECT_TRUE(reader->HasTableChanged());
    reader->Refresh();
    EXPECT_FALSE(reader->HasTableChanged());
    EXPECT_EQ(reader->RangeEndRank(), 2);
}

// The peer process: its own engine, session and cursor on the folder's table.
enum class PeerOp : std::int32_t { Exit, Open, Append, Close };
using Peer = storage::storagetest::CommandPeer<PeerOp>;

void ServePeer(int in, int out) {
    TPeerCursor peer;
    ServeCommands<PeerOp>(in, out, [&](const Peer::Command& command) -> std::int64_t {
        switch (command.op) {
            case PeerOp::Open:
                peer.Open(command.name, [](TDataEngine& engine) {
                    engine.TableWriteLockRetryCount = 1;
                    engine.TableWriteLockWaitTime = 1;
                    engine.TableTransLockRetryCount = 1;
                    engine.TableTransLockWaitTime = 1;
                });
                break;
            case PeerOp::Append:
                AppendThrough(*peer.cursor);
                return peer.cursor->GetTableRecordCount();
            case PeerOp::Close:
                peer.Close();
                break;
            case PeerOp::Exit:
                break;
        }
        return 0;
    });
}

TEST_F(CursorTest, ChangesBetweenTwoProcesses) {
    Peer peer(ServePeer);
    Create(AgencyDefinition());
    auto cursor = Cursor();
    // Natural order: the peer's records have slots but no keys in the index.
    cursor->Modes().NaturalOrder = true;
    cursor->OpenCursor();
    ASSERT_EQ(peer.Run(PeerOp::Open, folder.Path()), 0);

    // Without strict change detection a reading operation takes no lock and sees nothing.
    ASSERT_EQ(peer.Run(PeerOp::Append), 1);
    { TCursorReadFrame frame(*cursor); }
    EXPECT_EQ(cursor->GetTableRecordCount(), 0);
    // A refresh takes the read lock whatever the setting.
    cursor->Refresh();
    EXPECT_EQ(cursor->GetTableRecordCount(), 1);
    EXPECT_EQ(cursor->RangeEndRank(), 1);

    // With it, every reading operation sees the other process's change.
    session->SetStrictChangeDetection(true);
    ASSERT_EQ(peer.Run(PeerOp::Append), 2);
    { TCursorReadFrame frame(*cursor); }
    EXPECT_EQ(cursor->GetTableRecordCount(), 2);
    EXPECT_EQ(cursor->RangeEndRank(), 2);
    EXPECT_FALSE(cursor->HasTableChanged());

    // The write bracket resynchronises too, and gives its lock back on every path: after an
    // operation that failed inside it, the peer can write again.
    ASSERT_EQ(peer.Run(PeerOp::Append), 3);
    EXPECT_THROW(
        {
            TCursorWriteFrame frame(*cursor);
            EXPECT_EQ(cursor->GetTableRecordCount(), 3);
            EXPECT_EQ(peer.Run(PeerOp::Append), -KESTRA_WRITELOCK);
            throw std::runtime_error("the operation failed");
        },
        std::runtime_error);
    EXPECT_EQ(peer.Run(PeerOp::Append), 4);
    {
        TCursorReadFrame frame(*cursor);
        EXPECT_EQ(peer.Run(PeerOp::Append), -KESTRA_WRITELOCK);
    }
    EXPECT_EQ(peer.Run(PeerOp::Append), 5);
    EXPECT_EQ(peer.Run(PeerOp::Close), 0);
}

// ---- The header of a closed table ----

class HeaderTest : public CursorTest {
  protected:
    // Creates an encrypted table under the password and forgets the password again.
    void CreateEncrypted(const std::string& password) {
        TTableDefinition definition = AgencyDefinition();
        definition.Encrypted = true;
        definition.Password = password;
        session->AddPassword(password);
        Create(definition);
        session->DeleteAllPasswords();
    }
};

TEST_F(HeaderTest, FormatsAndSignatures) {
    struct SignatureCase {
        const char* name;
        std::function<void(HeaderTest&)> make;
        int code;
    };
    const std::vector<SignatureCase> cases = {
        {"current signature", [](HeaderTest&) {}, 0},
        {"format 7", [](HeaderTest& t) { Patch(t.DataFile(), 8, {7}); }, KESTRA_BADSIGNATURE},
        {"format 255", [](HeaderTest& t) { Patch(t.DataFile(), 8, {255}); }, KESTRA_BADSIGNATURE},
        {"signed by another engine",
         [](HeaderTest& t) { Patch(t.DataFile(), 9, std::vector<std::uint8_t>(16, 0xAB)); },
         KESTRA_BADSIGNATURE},
        {"missing data file", [](HeaderTest& t) { std::remove(t.DataFile().c_str()); },
         KESTRA_OSENOENT},
    };
    for (const SignatureCase& c : cases) {
        Create(AgencyDefinition());
        c.make(*this);
        auto cursor = Cursor();
        const TRaised raised = Raised([&] { cursor->GetDataHeader(); });
        EXPECT_EQ(raised.Code, c.code) << c.name;
        if (c.code == KESTRA_BADSIGNATURE) {
            EXPECT_EQ(raised.Table, "Agencias") << c.name;
        }
        cursor.reset();
        for (const char* extension : {".dat", ".idx", ".blb"}) {
            std::remove(folder.File(std::string("Agencias") + extension).c_str());
        }
    }

    // The engine's own signature text may change: tables signed with the default one still open.
    Create(AgencyDefinition());
    engine.SetEngineSignature("Outra assinatura");
    auto cursor = Cursor();
    const TDataHeader header = cursor->GetDataHeader();
    EXPECT_EQ(header.FieldCount, 3);
    Create(AgencyDefinition(), "Outra");
    engine.SetEngineSignature(kDefaultEngineSignature);
    EXPECT_EQ(Raised([&] { Cursor("Outra")->GetDataHeader(); }).Code, KESTRA_BADSIGNATURE);
    // The header is read only inside the database's folder.
    EXPECT_EQ(Raised([&] { directory->ReadDataHeaderImage("../Outra"); }).Code, KESTRA_OSEACCES);
}

TEST_F(HeaderTest, OpenCursorGivesTheTableHeaderAndItsPassword) {
    CreateEncrypted("segredo");
    session->AddPassword("segredo");
    auto cursor = Cursor();
    cursor->OpenCursor();
    std::string password;
    const TDataHeader header = cursor->GetDataHeader(&password, 4);
    EXPECT_EQ(header, cursor->Table()->DataFile().Header());
    EXPECT_EQ(password, "segr");
    EXPECT_TRUE(cursor->IsEncrypted());
    EXPECT_EQ(cursor->GetPassword(), "segredo");
}

// A hook that adds the passwords of its list one per call, then answers "no more".
struct PasswordScript {
    std::vector<std::string> passwords;
    bool keepAnsweringYes = false;
    int calls = 0;
};

TEST_F(HeaderTest, EncryptedTablesAndThePasswordHook) {
    struct PasswordCase {
        const char* name;
        bool hook;
        PasswordScript script;
        int code;
        int calls;
    };
    std::vector<std::string> endless;
    for (int i = 0; i < 1000; ++i) endless.push_back("errada" + std::to_string(i));
    const std::vector<PasswordCase> cases = {
        {"no password and no hook", false, {}, KESTRA_NOTSUFFTABLERIGHTS, 0},
        {"the hook gives the password", true, {{"segredo"}}, 0, 1},
        {"a wrong one, then the right one", true, {{"outra", "segredo"}}, 0, 2},
        {"the hook has nothing", true, {}, KESTRA_NOTSUFFTABLERIGHTS, 1},
        {"the hook says yes without adding", true, {{}, true}, KESTRA_NOTSUFFTABLERIGHTS, 1},
        {"the hook repeats a tried password",
         true,
         {{"outra", "outra"}, true},
         KESTRA_NOTSUFFTABLERIGHTS,
         2},
        {"the hook never runs out of wrong passwords",
         true,
         {endless},
         KESTRA_NOTSUFFTABLERIGHTS,
         static_cast<int>(kMaxPasswordRequests)},
    };
    CreateEncrypted("segredo");
    for (const PasswordCase& c : cases) {
        PasswordScript script = c.script;
        session->DeleteAllPasswords();
        if (c.hook) {
            session->SetOnPassword([&script](TDataSession& asked) {
                const std::size_t next = static_cast<std::size_t>(script.calls++);
                if (next < script.passwords.size()) {
                    asked.AddPassword(script.passwords[next]);
                    return true;
                }
                return script.keepAnsweringYes;
            });
        } else {
            session->SetOnPassword({});
        }
        auto cursor = Cursor();
        std::string password;
        const TRaised raised = Raised([&] { cursor->GetDataHeader(&password); });
        EXPECT_EQ(raised.Code, c.code) << c.name;
        EXPECT_EQ(script.calls, c.calls) << c.name;
        EXPECT_EQ(password, c.code == 0 ? "segredo" : "") << c.name;
        if (c.code == 0) {
            EXPECT_EQ(cursor->GetPassword(), "segredo") << c.name;
        }
    }
}

TEST_F(HeaderTest, OlderFormatsAreReadAsCurrentHeaders) {
    struct OldCase {
        std::uint8_t format;
        bool encrypted;
        bool passwordKnown;
        int code;
        std::int32_t lastBlobId;
    };
    const std::vector<OldCase> cases = {
        {5, false, false, 0, 77},
        {3, false, false, 0, 2 * 9},
        {4, true, true, 0, 77},
        {4, true, false, KESTRA_NOTSUFFTABLERIGHTS, 0},
    };
    for (const OldCase& c : cases) {
        std::vector<std::uint8_t> old(512, 0);
        StoreU32LE(&old[0], 41);    // change counter
        StoreU32LE(&old[4], 1020);  // BLOB block size
        old[8] = c.format;
        StoreI32LE(&old[13], 10);  // next slot
        StoreI32LE(&old[17], 33);  // last auto-increment
        StoreU16LE(&old[21], 64);  // record length
        StoreU16LE(&old[23], 4);   // fields
        StoreU16LE(&old[25], 2);   // BLOB fields
        std::string description = "Tabela antiga";
        std::vector<std::uint8_t> text(51, 0);
        text[0] = static_cast<std::uint8_t>(description.size());
        std::memcpy(&text[1], description.data(), description.size());
        std::vector<std::uint8_t> secret(16, 0);
        secret[0] = 5;
        std::memcpy(&secret[1], "velho", 5);
        if (c.encrypted) {
            old[86] = 1;
            ScrambleBytes(text.data(), text.size(), TScrambleKind::Password);
            ScrambleBytes(secret.data(), secret.size(), TScrambleKind::Password);
        }
        std::memcpy(&old[35], text.data(), text.size());
        std::memcpy(&old[87], secret.data(), secret.size());
        StoreU16LE(&old[103], 0x0416);  // Portuguese (Brazil)
        StoreU16LE(&old[105], 0);
        StoreU16LE(&old[107], 2);
        StoreU16LE(&old[109], 7);
        StoreI32LE(&old[112], 77);
        std::ofstream(DataFile("Antiga"), std::ios::binary)
            .write(reinterpret_cast<const char*>(old.data()),
                   static_cast<std::streamsize>(old.size()));

        session->DeleteAllPasswords();
        if (c.passwordKnown) session->AddPassword("velho");
        auto cursor = Cursor("Antiga");
        std::string password;
        TDataHeader header;
        const TRaised raised = Raised([&] { header = cursor->GetDataHeader(&password); });
        ASSERT_EQ(raised.Code, c.code) << int(c.format);
        if (c.code != 0) continue;
        EXPECT_EQ(header.ChangeCount, 41u);
        EXPECT_EQ(header.BlobBlockSize, 1024u);
        EXPECT_EQ(header.NextUnit, 10);
        EXPECT_EQ(header.LastRecordId, 33);
        EXPECT_EQ(header.LastAutoIncValue, 33);
        EXPECT_EQ(header.FieldCount, 4);
        EXPECT_EQ(header.BlobFieldCount, 2);
        EXPECT_EQ(header.Description.view(), description);
        EXPECT_EQ(header.LocaleId, 0x0416u);
        EXPECT_EQ(header.UserMajorVersion, 2);
        EXPECT_EQ(header.UserMinorVersion, 7);
        EXPECT_EQ(header.LastBlobId, c.lastBlobId);
        EXPECT_EQ(header.IndexPageSize, 4096u);
        EXPECT_EQ(header.RecordCount, 0);
        EXPECT_EQ(header.Encrypted, c.encrypted ? 1 : 0);
        EXPECT_TRUE(SameDigest(header.Signature, engine.EngineSignatureDigest()));
        EXPECT_EQ(password, c.encrypted ? "velho" : "");
    }
}

}  // namespace
}  // namespace engine::cursor
