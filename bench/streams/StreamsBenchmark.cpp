// Table streams against SQLite, side by side in one run.
//
// Cases (each side's settings named in the output):
//   save   N records (Integer, String 40, Float, Date; a memo of 200 bytes on every tenth)
//          written by SaveToStream (mode 0) into one memory block
//          vs SELECT of every row, each value appended to one memory block in a binary form of
//          the same shape (presence byte, fixed-size values, length + bytes for texts)
//   save_unwritten  the same save right after the records were appended, while the exclusive
//          cursor still holds the last of them unwritten in its cache
//          vs the same SELECT
//   load   that block loaded by LoadFromStream (mode 0) into an empty table of an exclusive
//          cursor (default RecordID index)
//          vs the peer's block walked and inserted with a prepared INSERT, one transaction,
//          synchronous=OFF
// Times are wall-clock for the whole batch; the ratio is ours / SQLite (below 1: we are faster).
//
//   bench_streams [--records=N]   (default: 100,000 and 1,000,000)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/OurTable.h"
#include "bench/common/SideBySide.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"

namespace {

using namespace engine::storage;
using bench::Report;
using bench::Seconds;
using engine::cursor::TDataCursor;
using TStreamMode = TDataCursor::TStreamMode;

constexpr std::string_view kTable = "Linhas";
constexpr std::size_t kTextLength = 40;
constexpr std::size_t kMemoLength = 200;

std::string NameOf(std::int64_t i) {
    std::string name = "Nome " + std::to_string(i) + " ";
    name.resize(kTextLength, 'x');
    return name;
}

std::string MemoOf(std::int64_t i) {
    std::string memo = "Obs " + std::to_string(i) + " ";
    memo.resize(kMemoLength, 'o');
    return memo;
}

using bench::Field;

// The benchmark's table.
TTableDefinition Definition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Codigo", TFieldDataType::Integer),
                         Field(2, "Nome", TFieldDataType::String, kTextLength),
                         Field(3, "Valor", TFieldDataType::Float),
                         Field(4, "Data", TFieldDataType::Date),
                         Field(5, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo)};
    return definition;
}

// Our side: a fresh folder with an empty table, an exclusive cursor open on it in the order of
// its primary index (the RecordID).
struct TOurs : bench::TOurTable {
    explicit TOurs(std::string path) : TOurTable(std::move(path), kTable, Definition()) {}
    // The n records, appended as a post appends them (outside the timed part).
    void Fill(std::int64_t n) {
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (std::int64_t i = 1; i <= n; ++i) {
            cursor->InitRecord(record.data());
            std::uint8_t value[8];
            StoreI32LE(value, static_cast<std::int32_t>(i));
            cursor->SetFieldValue(1, record.data(), value);
            const std::string name = NameOf(i);
            cursor->SetFieldValue(2, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(name.c_str()));
            StoreDoubleLE(value, static_cast<double>(i % 100000) + 0.25);
            cursor->SetFieldValue(3, record.data(), value);
            StoreI32LE(value, 738000 + static_cast<std::int32_t>(i % 3650));
            cursor->SetFieldValue(4, record.data(), value);
            if (i % 10 == 0) {
                const std::string memo = MemoOf(i);
                std::uint32_t size = 0;
                cursor->OpenBlob(5, record.data(), size, true, false, TBlobOpenMode::ReadWrite);
                cursor->PutBlob(5, record.data(), false, static_cast<std::uint32_t>(memo.size()),
                                memo.data(), 0);
            }
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
        }
    }
};

struct TPeer : bench::TSqliteFile {
    explicit TPeer(std::string file) : TSqliteFile(std::move(file)) {
        Exec("PRAGMA synchronous=OFF");
        Exec("CREATE TABLE linhas (codigo INTEGER, nome TEXT, valor REAL, data INTEGER, obs TEXT)");
    }
    void Fill(std::int64_t n) {
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO linhas VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
        Exec("BEGIN");
        for (std::int64_t i = 1; i <= n; ++i) {
            const std::string name = NameOf(i);
            const std::string memo = MemoOf(i);
            sqlite3_bind_int64(insert, 1, i);
            sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 3, static_cast<double>(i % 100000) + 0.25);
            sqlite3_bind_int64(insert, 4, 738000 + i % 3650);
            if (i % 10 == 0) {
                sqlite3_bind_text(insert, 5, memo.data(), static_cast<int>(memo.size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(insert, 5);
            }
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        Exec("COMMIT");
        sqlite3_finalize(insert);
    }
};

void PutBytes(std::vector<std::uint8_t>& block, const void* bytes, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    block.insert(block.end(), p, p + n);
}

// The peer's save: every row into one block (presence byte, then the value: 8 bytes for
// numbers, a 4-byte length and the bytes for texts).
std::vector<std::uint8_t> PeerSave(TPeer& peer) {
    std::vector<std::uint8_t> block;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(peer.db, "SELECT codigo, nome, valor, data, obs FROM linhas", -1, &select,
                       nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        for (int c = 0; c < 5; ++c) {
            const int type = sqlite3_column_type(select, c);
            block.push_back(type == SQLITE_NULL ? 0 : 1);
            if (type == SQLITE_INTEGER) {
                const std::int64_t v = sqlite3_column_int64(select, c);
                PutBytes(block, &v, sizeof v);
            } else if (type == SQLITE_FLOAT) {
                const double v = sqlite3_column_double(select, c);
                PutBytes(block, &v, sizeof v);
            } else if (type == SQLITE_TEXT) {
                const auto n = static_cast<std::uint32_t>(sqlite3_column_bytes(select, c));
                PutBytes(block, &n, sizeof n);
                PutBytes(block, sqlite3_column_text(select, c), n);
            }
        }
    }
    sqlite3_finalize(select);
    return block;
}

// The peer's load: the block walked row by row, one INSERT each, one transaction.
std::int64_t PeerLoad(TPeer& peer, const std::vector<std::uint8_t>& block) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(peer.db, "INSERT INTO linhas VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
    peer.Exec("BEGIN");
    std::size_t at = 0;
    std::int64_t rows = 0;
    const char kinds[] = {'i', 't', 'f', 'i', 't'};
    while (at < block.size()) {
        for (int c = 0; c < 5; ++c) {
            if (block[at++] == 0) {
                sqlite3_bind_null(insert, c + 1);
                continue;
            }
            if (kinds[c] == 'i') {
                std::int64_t v = 0;
                std::memcpy(&v, block.data() + at, sizeof v);
                sqlite3_bind_int64(insert, c + 1, v);
                at += sizeof v;
            } else if (kinds[c] == 'f') {
                double v = 0;
                std::memcpy(&v, block.data() + at, sizeof v);
                sqlite3_bind_double(insert, c + 1, v);
                at += sizeof v;
            } else {
                std::uint32_t n = 0;
                std::memcpy(&n, block.data() + at, sizeof n);
                at += sizeof n;
                sqlite3_bind_text(insert, c + 1, reinterpret_cast<const char*>(block.data() + at),
                                  static_cast<int>(n), SQLITE_STATIC);
                at += n;
            }
        }
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
        ++rows;
    }
    peer.Exec("COMMIT");
    sqlite3_finalize(insert);
    return rows;
}

enum class TCase { Save, SaveUnwritten, Load };

void Run(benchmark::State& state, TCase which) {
    const bool loading = which == TCase::Load;
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        double mine = 0;
        {
            TOurs source(bench::Settings().root + "/ours");
            source.Fill(n);
            // The table as a saved table stands: written to its files, the cache clean (for
            // save_unwritten: as the appends left it).
            if (which != TCase::SaveUnwritten) {
                source.cursor->CloseCursor(false);
                source.cursor->OpenCursor();
            }
            std::vector<std::uint8_t> block;
            mine = Seconds([&] { block = source.cursor->SaveToStream(TStreamMode::Plain); });
            if (loading) {
                TOurs target(bench::Settings().root + "/ours-load");
                mine = Seconds([&] { target.cursor->LoadFromStream(block, TStreamMode::Plain); });
                if (target.cursor->GetTableRecordCount() != n) std::abort();
            }
        }
        TPeer peer(bench::Settings().root + "/peer.sqlite");
        peer.Fill(n);
        std::vector<std::uint8_t> block;
        double theirs = Seconds([&] { block = PeerSave(peer); });
        if (loading) {
            TPeer target(bench::Settings().root + "/peer-load.sqlite");
            std::int64_t rows = 0;
            theirs = Seconds([&] { rows = PeerLoad(target, block); });
            if (rows != n) std::abort();
        }
        Report(state, mine, theirs,
               loading ? "sqlite: the block walked by hand, prepared INSERT, one transaction, "
                         "synchronous=OFF"
                       : "sqlite: SELECT of every row into a binary block");
    }
}

void Register() {
    bench::RegisterSized("save", [](benchmark::State& state) { Run(state, TCase::Save); });
    bench::RegisterSized("save_unwritten",
                         [](benchmark::State& state) { Run(state, TCase::SaveUnwritten); });
    bench::RegisterSized("load", [](benchmark::State& state) { Run(state, TCase::Load); });
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunMain(argc, argv, "--records=", "bench_streams", Register);
}
