// The B-tree of a cursor's index against SQLite's, side by side in one run: inserting keys in a
// random order and seeking every key once, for integer keys and 40-character text keys.
//
// Cases (each side's settings named in the output):
//   integer_insert / text_insert   an exclusive cursor inserts every key into a unique index,
//                                  then closes (the pages written to the file)
//                                  vs SQLite, a WITHOUT ROWID table keyed by the value, one
//                                  transaction, synchronous=OFF
//   integer_seek / text_seek       every key once, in another random order, an exact SeekKey
//                                  vs SELECT by the key, prepared
//   filter_equal                   a table of N records with a non-unique index on a group
//                                  number (N / 1,000 records per group): an equality filter on
//                                  the group added and activated, then every record of its view
//                                  read, for 50 groups
//                                  vs SELECT of the group's records through an index on it
// Times are wall-clock for the whole batch; the ratio is ours / SQLite (below 1: we are faster).
//
//   bench_cursor [--keys=N]   (default: 100,000 and 1,000,000)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/OurTable.h"
#include "bench/common/SideBySide.h"
#include "engine/cursor/CursorFilter.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/FieldKeys.h"

namespace {

namespace fs = std::filesystem;
using namespace engine::storage;
using engine::cursor::TDataCursor;

constexpr std::string_view kTable = "Chaves";
// TextOf pads or cuts every text to this length, so KeyOf copies exactly this many bytes after the
// presence byte, and the Nome field is sized to hold it.
constexpr std::size_t kTextLength = 40;
// Secondary index numbers of the table.
constexpr std::uint8_t kIntegerIndex = 1;
// Index numbers are positions in Definition's index list: slot 0 is the empty primary descriptor,
// 1 is PorCodigo and 2 is PorNome.
constexpr std::uint8_t kTextIndex = 2;

using bench::Report;
using bench::Seconds;
using bench::Shuffled;

// A 40-character text that sorts differently from its number.
std::string TextOf(std::int64_t i) {
    // Room for eight hex digits, a space and the terminator; the modulus keeps the value below
    // 2^32, so it never needs more than eight digits.
    char head[24];
    // The hex prefix comes first, so texts sort by it and not by i. For i = 1 the prefix is
    // "9e3779b1 ", the text "9e3779b1 1 " and then 29 'x' to reach 40 characters.
    std::snprintf(head, sizeof head, "%08llx ",
                  static_cast<unsigned long long>(i * 2654435761LL % 4294967291LL));
    // The decimal number after the prefix keeps every text distinct. The unique PorNome index and
    // SQLite's TEXT primary key both reject duplicates.
    std::string text = head + std::to_string(i) + " ";
    // For the sizes run here the text is at most 17 characters, so resize only pads with 'x' and
    // never cuts the number off.
    text.resize(kTextLength, 'x');
    return text;
}

// ---- Our side ----

using bench::Field;

// Builds a one-field unique index; the other FieldNumbers slots keep the default descriptor's
// values.
TIndexDescriptor Unique(std::string_view name, std::int16_t field) {
    TIndexDescriptor index;
    index.Name.assign(name);
    index.Unique = 1;
    index.FieldNumbers[0] = field;
    return index;
}

TTableDefinition Definition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Codigo", TFieldDataType::Integer),
                         Field(2, "Nome", TFieldDataType::String, kTextLength)};
    // The first descriptor is left empty; PorCodigo and PorNome follow in slots 1 and 2, matching
    // kIntegerIndex and kTextIndex.
    definition.Indexes = {TIndexDescriptor{}, Unique("PorCodigo", 1), Unique("PorNome", 2)};
    return definition;
}

// Each benchmark iteration builds one of these, so every run starts from an empty table in a wiped
// folder.
struct TOurs : bench::TOurTable {
    explicit TOurs(std::string path) : TOurTable(std::move(path), kTable, Definition()) {}
};

// The key of value i in the index: presence byte and the encoded value.
void KeyOf(std::uint8_t index, std::int64_t i, std::vector<std::uint8_t>& key) {
    // The whole key is zeroed first, so bytes past the encoded value stay zero. Otherwise the same
    // value could give different keys from leftovers of the previous call.
    std::fill(key.begin(), key.end(), 0);
    key[0] = 1;
    if (index == kIntegerIndex) {
        // The integer index holds 32-bit values; n stays far below INT32_MAX at the sizes run
        // here.
        EncodeIntegerKey(static_cast<std::int32_t>(i),
                         std::span<std::uint8_t, 4>(key.data() + 1, 4));
    } else {
        const std::string text = TextOf(i);
        std::memcpy(key.data() + 1, text.data(), text.size());
    }
}

// ---- SQLite ----

struct TPeer : bench::TSqliteFile {
    TPeer(std::string file, bool text) : TSqliteFile(std::move(file)) {
        // synchronous=OFF pairs with our side, which asks for no flush per key.
        Exec("PRAGMA synchronous=OFF");
        // WITHOUT ROWID makes the table itself a B-tree keyed by k, like our index tree, with r
        // carrying the record number.
        Exec(text ? "CREATE TABLE chaves (k TEXT PRIMARY KEY, r INTEGER) WITHOUT ROWID"
                  : "CREATE TABLE chaves (k INTEGER PRIMARY KEY, r INTEGER) WITHOUT ROWID");
    }
    // Text is bound SQLITE_STATIC, pointing into scratch. Scratch must stay unchanged until the
    // statement is reset, and the next Bind overwrites it only after that.
    void Bind(sqlite3_stmt* statement, bool text, std::int64_t i, std::string& scratch) {
        if (text) {
            scratch = TextOf(i);
            sqlite3_bind_text(statement, 1, scratch.data(), static_cast<int>(scratch.size()),
                              SQLITE_STATIC);
        } else {
            sqlite3_bind_int64(statement, 1, i);
        }
    }
};

// ---- Cases ----

void Run(benchmark::State& state, std::uint8_t index, bool seek) {
    const std::int64_t n = state.range(0);
    const bool text = index == kTextIndex;
    // Two seeds give two different random orders, so seeks do not follow the insertion path.
    const std::vector<std::int64_t> insertOrder = Shuffled(n, 42);
    const std::vector<std::int64_t> seekOrder = Shuffled(n, 7);
    for (auto _ : state) {
        TOurs ours(bench::Settings().root + "/ours");
        TDataCursor& cursor = *ours.cursor;
        // The index is chosen before the key buffer is sized, because KeyLength is read from the
        // current index.
        cursor.SetCurrentIndex(index);
        std::vector<std::uint8_t> key(cursor.CurrentIndex().KeyLength);
        double mine = Seconds([&] {
            for (const std::int64_t i : insertOrder) {
                KeyOf(index, i, key);
                // Only the index gets the key; i is passed as the record number that the seek case
                // later checks with PhysicalRecordNumber.
                cursor.InsertKey(key.data(), static_cast<std::uint32_t>(i));
            }
            // In the insert case the close falls inside the timed work, so writing the pages to
            // the file is counted. In the seek case the cursor stays open for the seeks.
            if (!seek) cursor.CloseCursor(false);
        });
        if (seek) {
            // For seek cases the insert time is overwritten; only the seeks are reported.
            mine = Seconds([&] {
                for (const std::int64_t i : seekOrder) {
                    KeyOf(index, i, key);
                    if (!cursor.SeekKey(key.data(), false, false)) std::abort();
                    if (cursor.PhysicalRecordNumber() != i) std::abort();
                }
            });
        }

        // The same file name is used in every iteration; TSqliteFile removes any old file before
        // opening it.
        TPeer peer(bench::Settings().root + "/peer.sqlite", text);
        std::string scratch;
        sqlite3_stmt* insert = nullptr;
        // The statement is prepared outside the timed work, so only bind, step and reset are
        // measured.
        sqlite3_prepare_v2(peer.db, "INSERT INTO chaves VALUES (?, ?)", -1, &insert, nullptr);
        double theirs = Seconds([&] {
            // One transaction around every insert, so SQLite commits once rather than once per
            // row.
            peer.Exec("BEGIN");
            for (const std::int64_t i : insertOrder) {
                peer.Bind(insert, text, i, scratch);
                sqlite3_bind_int64(insert, 2, i);
                if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
                sqlite3_reset(insert);
            }
            peer.Exec("COMMIT");
        });
        sqlite3_finalize(insert);
        if (seek) {
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(peer.db, "SELECT r FROM chaves WHERE k = ?", -1, &select, nullptr);
            theirs = Seconds([&] {
                for (const std::int64_t i : seekOrder) {
                    peer.Bind(select, text, i, scratch);
                    if (sqlite3_step(select) != SQLITE_ROW) std::abort();
                    // Checks that the row found is the one inserted for key i, matching our
                    // PhysicalRecordNumber check.
                    if (sqlite3_column_int64(select, 0) != i) std::abort();
                    sqlite3_reset(select);
                }
            });
            sqlite3_finalize(select);
        }
        Report(state, mine, theirs,
               seek ? "sqlite: SELECT by key, prepared"
                    : "sqlite: WITHOUT ROWID table, one transaction, synchronous=OFF");
    }
}

// ---- The indexed equality filter ----

constexpr std::string_view kFilterTable = "Grupos";
// Records with group g are every i where i % groups == g. At n = 100,000 there are 100 groups of
// 1,000 records, so 50 filtered groups return 50,000 rows.
constexpr std::int64_t kRecordsPerGroup = 1000;
constexpr int kGroupsFiltered = 50;

void RunFilterEqual(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    // At least one group. Below 50,000 records there are fewer than 50 groups, so g % groups
    // visits some groups more than once, on both sides alike.
    const std::int64_t groups = std::max<std::int64_t>(1, n / kRecordsPerGroup);
    for (auto _ : state) {
        const std::string folder = bench::Settings().root + "/filter";
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::int64_t ourRows = 0;
        double mine = 0;
        {
            TDataEngine engine;
            auto session = std::make_unique<TDataSession>(&engine);
            engine.BuildLocaleList();
            TDataDirectory* directory = session->OpenDataDirectory("Bench", folder + "/", {});
            TTableDefinition definition;
            definition.Fields = {Field(1, "Codigo", TFieldDataType::Integer),
                                 Field(2, "Grupo", TFieldDataType::Integer),
                                 Field(3, "Nome", TFieldDataType::String, kTextLength)};
            TIndexDescriptor byGroup;
            byGroup.Name.assign("PorGrupo");
            byGroup.FieldNumbers[0] = 2;
            // PorGrupo is set up without Unique, because many records share a group.
            definition.Indexes = {TIndexDescriptor{}, byGroup};
            auto cursor = std::make_unique<TDataCursor>(directory);
            cursor->SetTableName(kFilterTable);
            cursor->ValidateTableDefinition(definition, false);
            directory->CloseTable(directory->CreateTable(kFilterTable, definition, false), {});
            cursor->Modes().Exclusive = true;
            cursor->OpenCursor();
            std::vector<std::uint8_t> record(cursor->GetRecordSize() + 1);
            for (std::int64_t i = 1; i <= n; ++i) {
                cursor->InitRecord(record.data());
                const auto code = static_cast<std::int32_t>(i);
                // Same group rule as the SQLite insert below, so both sides hold identical data.
                const auto group = static_cast<std::int32_t>(i % groups);
                const std::string name = TextOf(i);
                cursor->SetFieldValue(1, record.data(),
                                      reinterpret_cast<const std::uint8_t*>(&code));
                cursor->SetFieldValue(2, record.data(),
                                      reinterpret_cast<const std::uint8_t*>(&group));
                cursor->SetFieldValue(3, record.data(),
                                      reinterpret_cast<const std::uint8_t*>(name.c_str()));
                cursor->AppendRecord(record.data(), {});
            }
            // The walk runs in natural order, so reaching a group fast depends on the filter
            // choosing PorGrupo.
            cursor->SwitchIndex(engine::cursor::kNaturalOrderIndex);
            mine = Seconds([&] {
                for (int g = 0; g < kGroupsFiltered; ++g) {
                    const std::string text = "Grupo = " + std::to_string(g % groups);
                    engine::cursor::TFilter* filter = cursor->AddFilter({.Text = text});
                    // The run stops unless the filter is fully optimized; without this check the
                    // time could come from a scan of every record.
                    if (filter->OptimizeLevel() != engine::cursor::kLevelOptimized) std::abort();
                    cursor->ActivateFilter(filter);
                    cursor->SetToBegin();
                    while (cursor->GetNextRecord(record.data()) == 0) ++ourRows;
                    // Each filter is dropped before the next is added, so only one condition is
                    // active at a time.
                    cursor->DropFilter(filter);
                }
            });
            // The cursor is released before the session it was opened through.
            cursor.reset();
            session.reset();
        }
        fs::remove_all(folder);

        bench::TSqliteFile peer(bench::Settings().root + "/filter.sqlite");
        peer.Exec("PRAGMA synchronous=OFF");
        // codigo as INTEGER PRIMARY KEY is SQLite's rowid, so rows are stored in codigo order, as
        // ours are appended.
        peer.Exec("CREATE TABLE grupos (codigo INTEGER PRIMARY KEY, grupo INTEGER, nome TEXT)");
        peer.Exec("CREATE INDEX porgrupo ON grupos (grupo)");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(peer.db, "INSERT INTO grupos VALUES (?, ?, ?)", -1, &insert, nullptr);
        peer.Exec("BEGIN");
        std::string scratch;
        for (std::int64_t i = 1; i <= n; ++i) {
            scratch = TextOf(i);
            sqlite3_bind_int64(insert, 1, i);
            sqlite3_bind_int64(insert, 2, i % groups);
            sqlite3_bind_text(insert, 3, scratch.data(), static_cast<int>(scratch.size()),
                              SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        peer.Exec("COMMIT");
        sqlite3_finalize(insert);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(peer.db, "SELECT codigo, grupo, nome FROM grupos WHERE grupo = ?", -1,
                           &select, nullptr);
        std::int64_t theirRows = 0;
        const double theirs = Seconds([&] {
            for (int g = 0; g < kGroupsFiltered; ++g) {
                sqlite3_bind_int64(select, 1, g % groups);
                while (sqlite3_step(select) == SQLITE_ROW) ++theirRows;
                sqlite3_reset(select);
            }
        });
        sqlite3_finalize(select);
        // Both sides must return the same number of rows, or the run stops.
        if (ourRows != theirRows) std::abort();
        state.counters["rows"] = static_cast<double>(ourRows);
        Report(state, mine, theirs, "sqlite: SELECT by an indexed column, prepared");
    }
}

// Each cursor case is registered once per size through RegisterSized, with filter_equal registered
// last.
void Register() {
    struct TCase {
        const char* name;
        std::uint8_t index;
        bool seek;
    };
    for (const TCase& c :
         {TCase{"integer_insert", kIntegerIndex, false}, TCase{"integer_seek", kIntegerIndex, true},
          TCase{"text_insert", kTextIndex, false}, TCase{"text_seek", kTextIndex, true}}) {
        // The lambda copies c, because it runs after this loop's initializer list is gone.
        bench::RegisterSized(c.name, [c](benchmark::State& state) { Run(state, c.index, c.seek); });
    }
    bench::RegisterSized("filter_equal", RunFilterEqual);
}

}  // namespace

int main(int argc, char** argv) {
    // --keys=N replaces the default sizes with N (at least 1); other arguments go to Google
    // Benchmark.
    return bench::RunMain(argc, argv, "--keys=", "bench_cursor", Register);
}
