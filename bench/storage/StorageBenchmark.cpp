// The table layer (table object, data file, buffer cache) against SQLite, side by side in one
// run, on 100-byte records: an integer code and a 95-character name.
//
// Cases (each side's settings named in the output):
//   exclusive append   a table opened exclusively, appends, close (flushed to the disk)
//                      vs SQLite, one transaction, synchronous=FULL
//   new table append   the same, into a table still open from its creation
//   shared append      a shared table, each append its own operation (write lock, write,
//                      unlock), nothing flushed
//                      vs SQLite, one INSERT per implicit transaction, synchronous=OFF
//   transaction append one directory transaction around every append, committed with a flush
//                      vs SQLite, one transaction, synchronous=FULL
//   read by number     every record once, in a fixed random order, on a shared table
//                      vs SQLite, SELECT by rowid, prepared
// Times are wall-clock for the whole batch; the ratio is ours / SQLite (below 1: we are faster).
// The transaction case also reports the heap held per pending record just before the commit.
//
//   bench_storage [--records=N]   (default: 100,000 and 1,000,000)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/SideBySide.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/FieldKeys.h"

namespace {

namespace fs = std::filesystem;
using namespace engine::storage;

// The table's name, given to CreateTable and given twice to OpenTable by Open, so every case works
// on one table per fresh folder.
constexpr std::string_view kTable = "Registros";
// NameOf pads or cuts every name to exactly this many characters, so each record carries the same
// amount of text on both sides.
constexpr std::size_t kNameLength = 95;

using bench::Report;
using bench::Seconds;

// Builds the same text for our Nome field and SQLite's nome column. For example, i = 7 gives
// "Registro 7 " (11 characters) followed by 84 'x', 95 in all.
std::string NameOf(std::int64_t i) {
    std::string name = "Registro " + std::to_string(i) + " ";
    name.resize(kNameLength, 'x');
    return name;
}

// ---- Our side ----

TFieldDescriptor Field(std::string_view name, TFieldDataType type, std::uint16_t size = 0) {
    TFieldDescriptor field;
    field.Name.assign(name);
    field.DataType = type;
    field.Size = size;
    // The stored size comes from the type and the declared size with no subtype. Append relies on
    // it to fit one presence byte plus the value at each field's offset.
    field.PhysicalSize =
        static_cast<std::uint16_t>(FieldPhysicalSize(type, TFieldSubType::None, size));
    return field;
}

TTableDefinition Definition() {
    TTableDefinition definition;
    definition.Fields.push_back(Field("Codigo", TFieldDataType::Integer));
    definition.Fields.push_back(Field("Nome", TFieldDataType::String, kNameLength));
    // Numbers the fields 1 and 2 in vector order, which is what GetFieldDef(1) and GetFieldDef(2)
    // look up in Append and ReadByNumber.
    for (std::size_t i = 0; i < definition.Fields.size(); ++i) {
        definition.Fields[i].Number = static_cast<std::int16_t>(i + 1);
    }
    // Runs after every field has its number and sizes, so the offsets it lays out cover the whole
    // record.
    AssignRecordOffsets(definition.Fields);
    return definition;
}

// One fresh folder with its own engine, session and open directory. Each case builds one per
// iteration, so no run sees the previous run's files.
struct TOurs {
    std::string folder;
    TDataEngine engine;
    // The session is built from the engine's address; engine is declared above it, so it is
    // constructed first.
    std::unique_ptr<TDataSession> session = std::make_unique<TDataSession>(&engine);
    TDataDirectory* directory = nullptr;

    // Clears the folder before opening the directory, so a leftover table from an aborted run
    // cannot be opened instead of created.
    explicit TOurs(std::string path) : folder(std::move(path)) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        directory = session->OpenDataDirectory("Bench", folder + "/", {});
    }
    ~TOurs() {
        // The session is destroyed explicitly before the folder is removed, so its files are
        // released before they are deleted.
        session.reset();
        fs::remove_all(folder);
    }
    void Create() {
        // Creates and closes the table straight away, so the cases that time Open measure opening
        // an existing table.
        directory->CloseTable(directory->CreateTable(kTable, Definition(), false), {});
    }
    TDataTable* Open(bool exclusive) {
        return directory->OpenTable(kTable, kTable,
                                    {.VerifyHeaders = true, .Exclusive = exclusive});
    }
};

// Fills one free slot with record i: a new record id from the data file, then for each field a
// presence byte of 1 at its offset and the value right after it. The data file's record count is
// then raised and the record handed back. Aborts when no slot is free.
void Append(TDataTable& table, std::int64_t i) {
    TRecord* record = nullptr;
    if (!table.TakeFreeSlot(nullptr, record)) std::abort();
    record->SetRecordId(table.DataFile().AdvanceRecordId());
    const TFieldDescriptor* code = table.GetFieldDef(1);
    const TFieldDescriptor* name = table.GetFieldDef(2);
    const std::uint8_t present = 1;
    const auto value = static_cast<std::int32_t>(i);
    const std::string text = NameOf(i);
    record->SetData(code->Offset, &present, 1);
    record->SetData(code->Offset + 1u, &value, sizeof value);
    record->SetData(name->Offset, &present, 1);
    // Writes exactly the 95 bytes from NameOf, with no terminator, filling the field's value area.
    record->SetData(name->Offset + 1u, text.data(), static_cast<std::uint32_t>(text.size()));
    // The record count is kept separately from the slot, so skipping this leaves the record
    // written but not counted.
    table.DataFile().IncRecordCount();
    table.ReleaseRecord(record);
}

// ---- SQLite ----

struct TPeer : bench::TSqliteFile {
    TPeer(std::string file, const char* synchronous) : TSqliteFile(std::move(file)) {
        Exec(std::string("PRAGMA synchronous=") + synchronous);
        Exec("CREATE TABLE registros (codigo INTEGER, nome TEXT)");
    }
    // One prepared INSERT reused for rows 1 .. count, so in a fresh table rowid r holds code r.
    // The caller decides the transaction: without BEGIN each step commits on its own.
    void Insert(std::int64_t count) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO registros VALUES (?, ?)", -1, &statement, nullptr);
        for (std::int64_t i = 1; i <= count; ++i) {
            const std::string text = NameOf(i);
            sqlite3_bind_int64(statement, 1, i);
            // SQLITE_TRANSIENT makes SQLite copy the text, since `text` ends with this iteration.
            sqlite3_bind_text(statement, 2, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
            if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
            // Resetting lets the same statement step again; the next iteration's binds replace the
            // old values.
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
    }
};

// ---- Cases ----

void ExclusiveAppend(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        TOurs ours(bench::Settings().root + "/excl");
        ours.Create();
        // Open, the appends and the close are all timed, so the flush done on close is counted;
        // the table's creation is not.
        const double mine = Seconds([&] {
            TDataTable* table = ours.Open(true);
            for (std::int64_t i = 1; i <= n; ++i) Append(*table, i);
            ours.directory->CloseTable(table, {});
        });
        TPeer peer(bench::Settings().root + "/excl.sqlite", "FULL");
        const double theirs = Seconds([&] {
            peer.Exec("BEGIN");
            peer.Insert(n);
            peer.Exec("COMMIT");
        });
        Report(state, mine, theirs, "sqlite: one transaction, synchronous=FULL");
    }
}

// The same appends into a table that was just created and is still open from its creation.
void NewTableAppend(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        TOurs ours(bench::Settings().root + "/new");
        const double mine = Seconds([&] {
            // CreateTable is inside the timer here and returns the open table, which receives the
            // appends directly.
            TDataTable* table = ours.directory->CreateTable(kTable, Definition(), false);
            for (std::int64_t i = 1; i <= n; ++i) Append(*table, i);
            ours.directory->CloseTable(table, {});
        });
        TPeer peer(bench::Settings().root + "/new.sqlite", "FULL");
        const double theirs = Seconds([&] {
            peer.Exec("BEGIN");
            peer.Insert(n);
            peer.Exec("COMMIT");
        });
        Report(state, mine, theirs, "sqlite: one transaction, synchronous=FULL");
    }
}

void SharedAppend(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        TOurs ours(bench::Settings().root + "/shared");
        ours.Create();
        // Opened shared outside the timer; only the per-record lock, append, flush and unlock
        // cycle is timed, and the close after it is not.
        TDataTable* table = ours.Open(false);
        const double mine = Seconds([&] {
            for (std::int64_t i = 1; i <= n; ++i) {
                table->WriteLock();
                Append(*table, i);
                table->FlushBuffers({});
                table->WriteUnlock();
            }
        });
        ours.directory->CloseTable(table, {});
        TPeer peer(bench::Settings().root + "/shared.sqlite", "OFF");
        // No BEGIN, so each inserted row is its own implicit transaction.
        const double theirs = Seconds([&] { peer.Insert(n); });
        Report(state, mine, theirs, "sqlite: autocommit, synchronous=OFF");
    }
}

void TransactionAppend(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        TOurs ours(bench::Settings().root + "/trans");
        ours.Create();
        TDataTable* table = ours.Open(false);
        std::size_t before = 0;
        std::size_t pending = 0;
        const double mine = Seconds([&] {
            // mallinfo2().uordblks is the heap in use by malloc. It is sampled before the
            // transaction and again after the last append but before the commit, so the difference
            // is what the pending records hold.
            before = mallinfo2().uordblks;
            ours.directory->StartTransaction({});
            for (std::int64_t i = 1; i <= n; ++i) Append(*table, i);
            pending = mallinfo2().uordblks;
            ours.directory->CommitTransaction(true, true);
        });
        ours.directory->CloseTable(table, {});
        TPeer peer(bench::Settings().root + "/trans.sqlite", "FULL");
        const double theirs = Seconds([&] {
            peer.Exec("BEGIN");
            peer.Insert(n);
            peer.Exec("COMMIT");
        });
        Report(state, mine, theirs, "sqlite: one transaction, synchronous=FULL");
        state.counters["bytes_per_pending_record"] =
            pending > before ? static_cast<double>(pending - before) / static_cast<double>(n) : 0;
    }
}

void ReadByNumber(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    // The order is drawn once with a fixed seed and used by both sides and by every iteration, so
    // the two read the same rows in the same sequence.
    const std::vector<std::int64_t> order = bench::Shuffled(n, 42);
    for (auto _ : state) {
        TOurs ours(bench::Settings().root + "/read");
        ours.Create();
        TDataTable* table = ours.Open(true);
        for (std::int64_t i = 1; i <= n; ++i) Append(*table, i);
        ours.directory->CloseTable(table, {});
        // Filled under an exclusive open, then closed and reopened shared, so the timed reads take
        // the shared path with its locks.
        table = ours.Open(false);
        std::int64_t sum = 0;
        const TFieldDescriptor* code = table->GetFieldDef(1);
        const double mine = Seconds([&] {
            for (const std::int64_t r : order) {
                table->ReadLock();
                TRecord* record = nullptr;
                if (!table->GetRecord(nullptr, record, TReadAheadDirection::None, false,
                                      static_cast<std::uint32_t>(r))) {
                    std::abort();
                }
                std::int32_t value = 0;
                // Reads the code past the field's presence byte, where Append put it.
                record->GetData(code->Offset + 1u, &value, sizeof value);
                sum += value;
                table->ReleaseRecord(record);
                table->ReadUnlock();
            }
        });
        ours.directory->CloseTable(table, {});
        TPeer peer(bench::Settings().root + "/read.sqlite", "OFF");
        peer.Exec("BEGIN");
        peer.Insert(n);
        peer.Exec("COMMIT");
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(peer.db, "SELECT codigo FROM registros WHERE rowid = ?", -1, &statement,
                           nullptr);
        const double theirs = Seconds([&] {
            for (const std::int64_t r : order) {
                sqlite3_bind_int64(statement, 1, r);
                if (sqlite3_step(statement) != SQLITE_ROW) std::abort();
                // Subtracts SQLite's code for the same number that our side added. If the two
                // sides read different rows, the total is not zero and the run aborts below.
                sum -= sqlite3_column_int64(statement, 0);
                sqlite3_reset(statement);
            }
        });
        sqlite3_finalize(statement);
        if (sum != 0) std::abort();
        Report(state, mine, theirs, "sqlite: SELECT by rowid, synchronous=OFF");
    }
}

void Register() {
    for (const auto& [name, run] :
         std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
             {"exclusive_append", ExclusiveAppend},
             {"new_table_append", NewTableAppend},
             {"shared_append", SharedAppend},
             {"transaction_append", TransactionAppend},
             {"read_by_number", ReadByNumber}}) {
        // Registers each case under its name through RegisterSized, which runs it at every
        // configured record count.
        bench::RegisterSized(name, run);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Passes the --records= prefix and the program name. Unlike bench_union_parts, it sets no
    // sizes before this call.
    return bench::RunMain(argc, argv, "--records=", "bench_storage", Register);
}
