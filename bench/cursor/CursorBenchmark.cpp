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

#include "bench/common/SideBySide.h"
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
constexpr std::size_t kTextLength = 40;
// Secondary index numbers of the table.
constexpr std::uint8_t kIntegerIndex = 1;
constexpr std::uint8_t kTextIndex = 2;

using bench::Report;
using bench::Seconds;
using bench::Shuffled;

// A 40-character text that sorts differently from its number.
std::string TextOf(std::int64_t i) {
    char head[24];
    std::snprintf(head, sizeof head, "%08llx ",
                  static_cast<unsigned long long>(i * 2654435761LL % 4294967291LL));
    std::string text = head + std::to_string(i) + " ";
    text.resize(kTextLength, 'x');
    return text;
}

// ---- Our side ----

TFieldDescriptor Field(std::int16_t number, std::string_view name, TFieldDataType type,
                       std::uint16_t size = 0) {
    TFieldDescriptor field;
    field.Number = number;
    field.Name.assign(name);
    field.DataType = type;
    field.Size = size;
    return field;
}

TIndexDescriptor Unique(std::string_view name, std::int16_t field) {
    TIndexDescriptor index;
    index.Name.assign(name);
    index.Unique = 1;
    index.FieldNumbers[0] = field;
    return index;
}

struct TOurs {
    std::string folder;
    TDataEngine engine;
    std::unique_ptr<TDataSession> session = std::make_unique<TDataSession>(&engine);
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TDataCursor> cursor;

    explicit TOurs(std::string path) : folder(std::move(path)) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        engine.BuildLocaleList();
        directory = session->OpenDataDirectory("Bench", folder + "/", {});
        TTableDefinition definition;
        definition.Fields = {Field(1, "Codigo", TFieldDataType::Integer),
                             Field(2, "Nome", TFieldDataType::String, kTextLength)};
        definition.Indexes = {TIndexDescriptor{}, Unique("PorCodigo", 1), Unique("PorNome", 2)};
        cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName(kTable);
        cursor->ValidateTableDefinition(definition, false);
        directory->CloseTable(directory->CreateTable(kTable, definition, false), {});
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
    }
    ~TOurs() {
        cursor.reset();
        session.reset();
        fs::remove_all(folder);
    }
};

// The key of value i in the index: presence byte and the encoded value.
void KeyOf(std::uint8_t index, std::int64_t i, std::vector<std::uint8_t>& key) {
    std::fill(key.begin(), key.end(), 0);
    key[0] = 1;
    if (index == kIntegerIndex) {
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
        Exec("PRAGMA synchronous=OFF");
        Exec(text ? "CREATE TABLE chaves (k TEXT PRIMARY KEY, r INTEGER) WITHOUT ROWID"
                  : "CREATE TABLE chaves (k INTEGER PRIMARY KEY, r INTEGER) WITHOUT ROWID");
    }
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
    const std::vector<std::int64_t> insertOrder = Shuffled(n, 42);
    const std::vector<std::int64_t> seekOrder = Shuffled(n, 7);
    for (auto _ : state) {
        TOurs ours(bench::Settings().root + "/ours");
        TDataCursor& cursor = *ours.cursor;
        cursor.SetCurrentIndex(index);
        std::vector<std::uint8_t> key(cursor.CurrentIndex().KeyLength);
        double mine = Seconds([&] {
            for (const std::int64_t i : insertOrder) {
                KeyOf(index, i, key);
                cursor.InsertKey(key.data(), static_cast<std::uint32_t>(i));
            }
            if (!seek) cursor.CloseCursor(false);
        });
        if (seek) {
            mine = Seconds([&] {
                for (const std::int64_t i : seekOrder) {
                    KeyOf(index, i, key);
                    if (!cursor.SeekKey(key.data(), false, false)) std::abort();
                    if (cursor.PhysicalRecordNumber() != i) std::abort();
                }
            });
        }

        TPeer peer(bench::Settings().root + "/peer.sqlite", text);
        std::string scratch;
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(peer.db, "INSERT INTO chaves VALUES (?, ?)", -1, &insert, nullptr);
        double theirs = Seconds([&] {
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

void Register() {
    struct TCase {
        const char* name;
        std::uint8_t index;
        bool seek;
    };
    for (const TCase& c :
         {TCase{"integer_insert", kIntegerIndex, false}, TCase{"integer_seek", kIntegerIndex, true},
          TCase{"text_insert", kTextIndex, false}, TCase{"text_seek", kTextIndex, true}}) {
        bench::RegisterSized(c.name, [c](benchmark::State& state) { Run(state, c.index, c.seek); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunMain(argc, argv, "--keys=", "bench_cursor", Register);
}
