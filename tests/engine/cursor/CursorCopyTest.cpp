// Copying a table's view into another table (here, in another folder, under names that must not
// be paths), the steps that swap a rebuilt table in (backup names, moves between folders, the
// index file's backup), and optimise: records in index order, progress, backups, and a failing
// write at every step leaving a table that opens and holds every record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/storage/FileLayer.h"
#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor::cursortest {
namespace {

namespace fs = std::filesystem;

// Cod (Integer, the unique primary key), Nome (String 20, index "ByNome"), Qtd (Integer).
TTableDefinition StockDefinition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                         Field(2, "Nome", TFieldDataType::String, 20),
                         Field(3, "Qtd", TFieldDataType::Integer)};
    definition.Indexes = {Index("", {1}, true), Index("ByNome", {2})};
    return definition;
}

// One record as the tests compare them.
struct TRow {
    std::int32_t RecordId = 0;
    std::int32_t Cod = 0;
    std::string Nome;
    bool QtdNull = false;
    std::int32_t Qtd = 0;
    TMD5Digest Hash{};
    bool operator==(const TRow&) const = default;
};

std::int32_t IntOf(TDataCursor& cursor, const std::uint8_t* record, int field, bool& null) {
    std::uint8_t bytes[4] = {};
    null = cursor.GetFieldValue(field, record, bytes);
    return LoadI32LE(bytes);
}

TRow RowOf(TDataCursor& cursor, const std::vector<std::uint8_t>& record) {
    TRow row;
    row.RecordId = LoadI32LE(record.data() + kRecordIdOffset);
    bool null = false;
    row.Cod = IntOf(cursor, record.data(), 1, null);
    std::vector<std::uint8_t> text(cursor.GetFieldDef(2).PhysicalSize + 1u, 0);
    if (!cursor.GetFieldValue(2, record.data(), text.data())) {
        row.Nome = reinterpret_cast<const char*>(text.data());
    }
    row.Qtd = IntOf(cursor, record.data(), 3, row.QtdNull);
    std::copy_n(record.begin() + kRecordHashOffset, row.Hash.size(), row.Hash.begin());
    return row;
}

// The records of an open natural-order cursor, in slot order.
std::vector<TRow> Rows(TDataCursor& cursor) {
    std::vector<TRow> rows;
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) rows.push_back(RowOf(cursor, record));
    return rows;
}

class CursorCopyTest : public CursorTest {
  protected:
    // An exclusive natural-order cursor on the table (not opened).
    std::unique_ptr<TDataCursor> Natural(std::string_view table = "Estoque",
                                         TDataDirectory* in = nullptr) {
        auto cursor = Cursor(table, in);
        cursor->Modes().NaturalOrder = true;
        cursor->Modes().Exclusive = true;
        return cursor;
    }
    // Creates the table with n records (Cod descending from n, so that slot order and key order
    // differ; every seventh Qtd NULL); with deleteEvery, every so many records are deleted
    // again, leaving deleted slots.
    void MakeStock(int n, std::string_view table = "Estoque", int deleteEvery = 0) {
        Create(StockDefinition(), table);
        auto cursor = Natural(table);
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (int i = 0; i < n; ++i) {
            cursor->InitRecord(record.data());
            std::uint8_t bytes[4];
            StoreI32LE(bytes, n - i);
            cursor->SetFieldValue(1, record.data(), bytes);
            const std::string nome = "Item " + std::to_string((i * 37) % 101);
            cursor->SetFieldValue(2, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(nome.c_str()));
            StoreI32LE(bytes, i * 3);
            cursor->SetFieldValue(3, record.data(), i % 7 == 0 ? nullptr : bytes);
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
        }
        if (deleteEvery > 0) {
            cursor->SetToBegin();
            for (int i = 0; cursor->GetNextRecord(record.data()) == 0; ++i) {
                if (i % deleteEvery == 0) cursor->DeleteRecord(record.data(), false);
            }
        }
        cursor->CloseCursor(false);
    }
    std::vector<TRow> RowsOf(std::string_view table = "Estoque", TDataDirectory* in = nullptr) {
        auto cursor = Natural(table, in);
        cursor->OpenCursor();
        return Rows(*cursor);
    }
    // Optimises Estoque in its name order through an exclusive cursor.
    void OptimiseStock(bool noBackups) {
        auto cursor = Cursor("Estoque");
        cursor->Modes().Exclusive = true;
        cursor->OptimizeTable("ByNome", noBackups);
    }
    void DropStock() {
        directory->DeleteTable("Estoque");
        directory->DeleteTableBackup("Estoque");
    }
};

TEST_F(CursorCopyTest, CopyWritesTheViewWithItsIdentities) {
    MakeStock(40);
    const std::vector<TRow> source = RowsOf();
    ASSERT_EQ(source.size(), 40u);
    storagetest::TempFolder other;

    struct TCase {
        const char* name;
        std::string database;
        const char* table;
        bool indexes;
    } cases[] = {
        {"same database, with indexes", "", "Copia", true},
        {"same database, without indexes", "", "Bare", false},
        {"another folder, given with a trailing separator", other.Path() + "/", "Copia", true},
        {"the in-memory database", "Memory", "Copia", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto cursor = Natural();
        cursor->OpenCursor();
        cursor->CopyTable(c.database, c.table, c.indexes);
        EXPECT_TRUE(cursor->IsOpen());

        TDataDirectory* in = directory;
        if (c.database == "Memory") {
            in = session->OpenDataDirectory("Memory", {}, {});
        } else if (!c.database.empty()) {
            in = session->OpenDataDirectory("Other", other.Path(), {});
        }
        auto copy = Natural(c.table, in);
        copy->OpenCursor();
        EXPECT_TRUE(Rows(*copy) == source);
        EXPECT_EQ(copy->GetLastRecordId(), cursor->GetLastRecordId());
        EXPECT_EQ(copy->GetTableRecordCount(), 40);
        if (c.indexes) {
            EXPECT_EQ(copy->GetIndexCount(), 1);
            EXPECT_TRUE(copy->IndexNameExists("ByNome"));
            EXPECT_FALSE(copy->IsDefaultPrimaryIndex());
        } else {
            EXPECT_EQ(copy->GetIndexCount(), 0);
            EXPECT_TRUE(copy->IsDefaultPrimaryIndex());
        }
        // A database frees the cursors still registered with it.
        copy.reset();
        if (in != directory) session->CloseDataDirectory(in, false);
    }
}

// Only the view is copied, in its order: a range of the primary index (Cod 11 - 20) gives ten
// records in key order.
TEST_F(CursorCopyTest, CopyOfARangeWritesTheRangeInItsOrder) {
    MakeStock(40);
    std::vector<TRow> expected;
    for (const TRow& row : RowsOf()) {
        if (row.Cod >= 11 && row.Cod <= 20) expected.push_back(row);
    }
    std::sort(expected.begin(), expected.end(),
              [](const TRow& a, const TRow& b) { return a.Cod < b.Cod; });

    auto cursor = Cursor("Estoque");
    cursor->Modes().Exclusive = true;
    cursor->OpenCursor();
    auto keyOf = [&](std::int32_t cod) {
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        cursor->InitRecord(record.data());
        std::uint8_t bytes[4];
        StoreI32LE(bytes, cod);
        cursor->SetFieldValue(1, record.data(), bytes);
        std::vector<std::uint8_t> key(cursor->CurrentIndex().KeyLength);
        cursor->BuildKey(record.data(), key.data());
        return key;
    };
    const std::vector<std::uint8_t> start = keyOf(11);
    const std::vector<std::uint8_t> end = keyOf(20);
    cursor->SetRange(true, start.data(), 0, end.data(), 0);
    ASSERT_EQ(cursor->GetRecordCount(), 10);
    cursor->CopyTable({}, "Faixa", true);
    EXPECT_TRUE(RowsOf("Faixa") == expected);
}

// The destination is a table name: reduced as table names are, never a path; and never the
// table being read.
TEST_F(CursorCopyTest, CopyTakesATableNameNotAPath) {
    MakeStock(3);
    struct {
        const char* given;
        int code;
        const char* made;
    } names[] = {
        {"Copia.dat", 0, "Copia.dat"},         {"  Spaced  ", 0, "Spaced.dat"},
        {"../Fora", KESTRA_OSEACCES, nullptr}, {"sub/Copia", KESTRA_OSEACCES, nullptr},
        {"", KESTRA_OSEACCES, nullptr},        {"Estoque", KESTRA_OSEACCES, nullptr},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.given);
        auto cursor = Natural();
        cursor->OpenCursor();
        EXPECT_EQ(Raised([&] { cursor->CopyTable({}, n.given, true); }).Code, n.code);
        if (n.made != nullptr) {
            EXPECT_TRUE(fs::exists(folder.File(n.made)));
        }
        cursor->CloseCursor(false);
    }
    EXPECT_FALSE(fs::exists(fs::path(folder.Path()).parent_path() / "Fora.dat"));
    EXPECT_EQ(RowsOf().size(), 3u);
}

// Progress of a walk over 250 records with ten steps: 10, 20, ... 100, each once.
TEST_F(CursorCopyTest, CopyReportsProgressInSteps) {
    MakeStock(250);
    session->SetProgressSteps(10);
    auto cursor = Natural();
    cursor->OpenCursor();
    std::vector<int> seen;
    cursor->SetProgressHandler(&seen, [](void* owner, std::uint16_t percent) {
        static_cast<std::vector<int>*>(owner)->push_back(percent);
    });
    cursor->CopyTable({}, "Copia", true);
    EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

// The steps that swap a rebuilt table in: to the backup names and back, moves into another
// folder, the index file's backup.
TEST_F(CursorCopyTest, BackupNamesAndMoves) {
    MakeStock(5);
    const std::vector<TRow> rows = RowsOf();
    auto cursor = Natural();
    cursor->RenameToBackup();
    EXPECT_FALSE(fs::exists(folder.File("Estoque.dat")));
    EXPECT_TRUE(fs::exists(folder.File("Estoque.dbk")));
    EXPECT_TRUE(fs::exists(folder.File("Estoque.ibk")));

    // Back again, unless a file of the table's name is in the way (then nothing moves).
    { std::ofstream stray(folder.File("Estoque.idx")); }
    EXPECT_EQ(Raised([&] { directory->RestoreTableFromBackup("Estoque"); }).Code, KESTRA_OSEACCES);
    EXPECT_TRUE(fs::exists(folder.File("Estoque.dbk")));
    fs::remove(folder.File("Estoque.idx"));
    directory->RestoreTableFromBackup("Estoque");
    EXPECT_TRUE(RowsOf() == rows);
    EXPECT_FALSE(fs::exists(folder.File("Estoque.dbk")));
    EXPECT_EQ(Raised([&] { directory->RestoreTableFromBackup("Estoque"); }).Code, KESTRA_OSEACCES);

    // Backups replace older ones; deleting them leaves the table alone.
    MakeStock(2, "Outra");
    auto outra = Natural("Outra");
    outra->RenameToBackup();
    directory->RestoreTableFromBackup("Outra");
    outra->RenameToBackup();
    EXPECT_TRUE(fs::exists(folder.File("Outra.dbk")));
    directory->DeleteTableBackup("Outra");
    EXPECT_FALSE(fs::exists(folder.File("Outra.dbk")));
    EXPECT_FALSE(fs::exists(folder.File("Outra.ibk")));

    // Into another folder under a new name (a table name, never a path).
    storagetest::TempFolder other;
    TDataDirectory* there = session->OpenDataDirectory("Other", other.Path(), {});
    EXPECT_EQ(Raised([&] { cursor->MoveTableInto(there, "../Fora"); }).Code, KESTRA_OSEACCES);
    cursor->MoveTableInto(there, "Movida");
    EXPECT_FALSE(fs::exists(folder.File("Estoque.dat")));
    EXPECT_TRUE(RowsOf("Movida", there) == rows);

    // The index file's backup: copied into a folder and back over the current one.
    auto moved = Natural("Movida", there);
    moved->OpenCursor();
    moved->BackupIndexFile(folder.Path());
    EXPECT_TRUE(fs::exists(folder.File("Movida.ibk")));
    moved->RestoreIndexFile(folder.Path(), false, true);
    EXPECT_FALSE(fs::exists(folder.File("Movida.ibk")));
    EXPECT_TRUE(Rows(*moved) == rows);
    moved.reset();
    session->CloseDataDirectory(there, false);
}

// The records sorted as index ByNome orders them (Nome, then RecordID).
std::vector<TRow> InNomeOrder(std::vector<TRow> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
        return std::tie(a.Nome, a.RecordId) < std::tie(b.Nome, b.RecordId);
    });
    return rows;
}

std::vector<TRow> InIdOrder(std::vector<TRow> rows) {
    std::sort(rows.begin(), rows.end(),
              [](const TRow& a, const TRow& b) { return a.RecordId < b.RecordId; });
    return rows;
}

// 300 records of which 50 are deleted: rebuilt in the order of ByNome with no deleted slot,
// identities and counters kept; ten progress steps, each once; the result is the count + 1.
// Without backups no backup file is left; with them the old data file is the backup.
TEST_F(CursorCopyTest, OptimiseRebuildsInIndexOrder) {
    for (bool noBackups : {true, false}) {
        SCOPED_TRACE(noBackups ? "no backups" : "backups");
        MakeStock(300, "Estoque", 6);
        const std::vector<TRow> before = RowsOf();
        ASSERT_EQ(before.size(), 250u);
        const auto oldSize = fs::file_size(folder.File("Estoque.dat"));
        std::int32_t lastId = 0;
        {
            auto cursor = Natural();
            cursor->OpenCursor();
            lastId = cursor->GetLastRecordId();
            EXPECT_EQ(cursor->GetPhysicalRecordCount(), 300u);
        }
        session->SetProgressSteps(10);
        auto cursor = Cursor("Estoque");
        cursor->Modes().Exclusive = true;
        std::vector<int> seen;
        cursor->SetProgressHandler(&seen, [](void* owner, std::uint16_t percent) {
            static_cast<std::vector<int>*>(owner)->push_back(percent);
        });
        EXPECT_EQ(cursor->OptimizeTable("ByNome", noBackups), 251);
        EXPECT_FALSE(cursor->IsOpen());
        EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));

        auto rebuilt = Natural();
        rebuilt->OpenCursor();
        EXPECT_TRUE(Rows(*rebuilt) == InNomeOrder(before));
        EXPECT_EQ(rebuilt->GetPhysicalRecordCount(), 250u);
        EXPECT_EQ(rebuilt->GetLastRecordId(), lastId);
        EXPECT_EQ(rebuilt->GetIndexCount(), 1);
        rebuilt->CloseCursor(false);
        EXPECT_EQ(fs::exists(folder.File("Estoque.dbk")), !noBackups);
        if (!noBackups) {
            EXPECT_EQ(fs::file_size(folder.File("Estoque.dbk")), oldSize);
        }
        // Nothing else is left in the folder: no temporary or set-aside table.
        for (const auto& entry : fs::directory_iterator(folder.Path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.starts_with("Estoque.") || !name.ends_with(".dat")) << name;
        }
        rebuilt.reset();
        cursor.reset();
        DropStock();
        session->SetProgressSteps(0);
    }
}

// An encrypted table is rebuilt encrypted under its password, with its description.
TEST_F(CursorCopyTest, OptimiseKeepsEncryptionAndProperties) {
    session->AddPassword("segredo");
    TTableDefinition definition = StockDefinition();
    definition.Encrypted = true;
    definition.Password = "segredo";
    definition.Description = "Estoque cifrado";
    definition.UserMajorVersion = 3;
    Create(definition, "Estoque");
    {
        auto cursor = Natural();
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (int i = 1; i <= 20; ++i) {
            cursor->InitRecord(record.data());
            std::uint8_t bytes[4];
            StoreI32LE(bytes, 21 - i);
            cursor->SetFieldValue(1, record.data(), bytes);
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
        }
    }
    const std::vector<TRow> rows = RowsOf();
    auto cursor = Cursor("Estoque");
    cursor->Modes().Exclusive = true;
    EXPECT_EQ(cursor->OptimizeTable("", true), 21);
    auto rebuilt = Natural();
    rebuilt->OpenCursor();
    EXPECT_TRUE(rebuilt->IsEncrypted());
    EXPECT_EQ(rebuilt->GetPassword(), "segredo");
    EXPECT_EQ(rebuilt->GetDescription(), "Estoque cifrado");
    EXPECT_EQ(rebuilt->GetUserMajorVersion(), 3);
    EXPECT_TRUE(InIdOrder(Rows(*rebuilt)) == InIdOrder(rows));
}

// A write that fails at any step of an optimise leaves a table that opens and holds every
// record, and no temporary table.
TEST_F(CursorCopyTest, OptimiseUnderAFailingWriteAtEachStep) {
    for (bool noBackups : {true, false}) {
        MakeStock(40, "Estoque", 4);
        const std::vector<TRow> rows = InIdOrder(RowsOf());
        ResetFileWriteCount();
        OptimiseStock(noBackups);
        const std::uint64_t writes = FileWriteCount();
        ASSERT_GT(writes, 3u);
        DropStock();

        for (std::uint64_t nth = 1; nth <= writes; ++nth) {
            SCOPED_TRACE((noBackups ? "no backups, write " : "backups, write ") +
                         std::to_string(nth));
            MakeStock(40, "Estoque", 4);
            SetFailingWrite(nth);
            const int code = Raised([&] { OptimiseStock(noBackups); }).Code;
            SetFailingWrite(0);
            EXPECT_NE(code, 0);
            EXPECT_TRUE(InIdOrder(RowsOf()) == rows);
            std::size_t tables = 0;
            for (const auto& entry : fs::directory_iterator(folder.Path())) {
                if (entry.path().extension() == ".dat") ++tables;
            }
            EXPECT_EQ(tables, 1u);
            DropStock();
        }
    }
}

// A file move that fails at any step of the swap (the old files stepping aside, the rebuilt
// table taking the name) leaves the old table whole under its name, and nothing else.
TEST_F(CursorCopyTest, OptimiseUnderAFailingMoveAtEachStep) {
    for (bool noBackups : {true, false}) {
        MakeStock(30, "Estoque", 3);
        const std::vector<TRow> rows = InIdOrder(RowsOf());
        ResetFileMoveCount();
        OptimiseStock(noBackups);
        const std::uint64_t moves = FileMoveCount();
        ASSERT_GE(moves, 2u);
        DropStock();

        for (std::uint64_t nth = 1; nth <= moves; ++nth) {
            SCOPED_TRACE((noBackups ? "no backups, move " : "backups, move ") +
                         std::to_string(nth));
            MakeStock(30, "Estoque", 3);
            SetFailingMove(nth);
            const int code = Raised([&] { OptimiseStock(noBackups); }).Code;
            SetFailingMove(0);
            EXPECT_EQ(code, KESTRA_OSEACCES);
            EXPECT_TRUE(InIdOrder(RowsOf()) == rows);
            std::vector<std::string> files;
            for (const auto& entry : fs::directory_iterator(folder.Path())) {
                if (entry.path().extension() != ".lck") {
                    files.push_back(entry.path().filename().string());
                }
            }
            std::sort(files.begin(), files.end());
            EXPECT_EQ(files, (std::vector<std::string>{"Estoque.dat", "Estoque.idx"}));
            directory->DeleteTable("Estoque");
        }
    }
}

// ---- Tables with BLOB fields ----

// Cod (unique primary key), Obs (memo), Doc (BLOB compressed at level 6).
TTableDefinition DocsDefinition() {
    TTableDefinition definition;
    TFieldDescriptor doc = Field(3, "Doc", TFieldDataType::Blob, 0, TFieldSubType::Graphic);
    doc.CompressionLevel = 6;
    definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                         Field(2, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo), doc};
    definition.Indexes = {Index("", {1}, true)};
    return definition;
}

std::vector<std::uint8_t> Content(std::size_t n, int seed) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i / 3 + seed * 11);
    return bytes;
}

// Every record's RecordID with the values of its two BLOB fields.
using TBlobRows =
    std::vector<std::tuple<std::int32_t, std::vector<std::uint8_t>, std::vector<std::uint8_t>>>;

TBlobRows BlobRows(TDataCursor& cursor) {
    TBlobRows rows;
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::vector<std::uint8_t> values[2];
        for (int field : {2, 3}) {
            std::uint32_t size = 0;
            cursor.OpenBlob(field, record.data(), size, false, true, TBlobOpenMode::Read);
            values[field - 2].resize(size);
            cursor.GetBlob(field, record.data(), true, size, values[field - 2].data(), 0);
            cursor.FreeBlob(field, record.data(), true);
        }
        rows.emplace_back(LoadI32LE(record.data() + kRecordIdOffset), values[0], values[1]);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

class CursorCopyBlobsTest : public CursorCopyTest {
  protected:
    // n records with values of many sizes (some empty), every fourth deleted again.
    void MakeDocs(int n) {
        Create(DocsDefinition(), "Docs");
        auto cursor = Natural("Docs");
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (int i = 0; i < n; ++i) {
            cursor->InitRecord(record.data());
            std::uint8_t bytes[4];
            StoreI32LE(bytes, n - i);
            cursor->SetFieldValue(1, record.data(), bytes);
            for (int field : {2, 3}) {
                const std::size_t size = static_cast<std::size_t>((i * 397 + field * 50) % 1700);
                if (i % 5 == field) continue;  // NULL
                std::uint32_t open = 0;
                cursor->OpenBlob(field, record.data(), open, false, true, TBlobOpenMode::ReadWrite);
                const std::vector<std::uint8_t> value = Content(size, i + field);
                cursor->PutBlob(field, record.data(), true, static_cast<std::uint32_t>(size),
                                value.data(), 0);
            }
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
            cursor->FreeAllBlobs(true);
        }
        cursor->SetToBegin();
        for (int i = 0; cursor->GetNextRecord(record.data()) == 0; ++i) {
            if (i % 4 == 0) cursor->DeleteRecord(record.data(), false);
        }
    }
    TBlobRows DocsOf(std::string_view table = "Docs") {
        auto cursor = Natural(table);
        cursor->OpenCursor();
        return BlobRows(*cursor);
    }
};

// Copy and optimise carry every value; the rebuilt BLOB file holds only the live values.
TEST_F(CursorCopyBlobsTest, CopyAndOptimiseCarryTheValues) {
    MakeDocs(40);
    const TBlobRows before = DocsOf();
    ASSERT_EQ(before.size(), 30u);
    std::uint32_t oldBlocks = 0;
    {
        auto cursor = Natural("Docs");
        cursor->OpenCursor();
        oldBlocks = cursor->GetBlobBlockCount();
        cursor->CopyTable({}, "Copia", true);
    }
    EXPECT_TRUE(DocsOf("Copia") == before);

    auto cursor = Cursor("Docs");
    cursor->Modes().Exclusive = true;
    EXPECT_EQ(cursor->OptimizeTable("", true), 31);
    EXPECT_TRUE(DocsOf() == before);
    auto rebuilt = Natural("Docs");
    rebuilt->OpenCursor();
    EXPECT_LT(rebuilt->GetBlobBlockCount(), oldBlocks);
    EXPECT_EQ(rebuilt->GetBlobBlockCount() + 1, rebuilt->GetFreeBlockHead())
        << "no free block in the rebuilt file";
}

// A write that fails at any step of the optimise of a table with BLOB values leaves every
// record with its values.
TEST_F(CursorCopyBlobsTest, OptimiseUnderAFailingWriteKeepsTheValues) {
    MakeDocs(12);
    const TBlobRows rows = DocsOf();
    ResetFileWriteCount();
    {
        auto cursor = Cursor("Docs");
        cursor->Modes().Exclusive = true;
        cursor->OptimizeTable("", false);
    }
    const std::uint64_t writes = FileWriteCount();
    directory->DeleteTable("Docs");
    directory->DeleteTableBackup("Docs");
    for (std::uint64_t nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE("write " + std::to_string(nth));
        MakeDocs(12);
        SetFailingWrite(nth);
        const int code = Raised([&] {
                             auto cursor = Cursor("Docs");
                             cursor->Modes().Exclusive = true;
                             cursor->OptimizeTable("", false);
                         }).Code;
        SetFailingWrite(0);
        EXPECT_NE(code, 0);
        EXPECT_TRUE(DocsOf() == rows);
        directory->DeleteTable("Docs");
        directory->DeleteTableBackup("Docs");
    }
}

}  // namespace
}  // namespace engine::cursor::cursortest
