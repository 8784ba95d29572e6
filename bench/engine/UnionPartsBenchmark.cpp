// A UNION of many parts against SQLite, side by side in one run: each of our parts is a canned
// result of its own, a temporary table in the session's private folder on disk, so the case
// shows what making one more temporary table costs while the folder fills up.
//
// The statement over a table T of one integer column K holding the rows 1 .. 10:
//   SELECT K + 0 AS A FROM T WHERE K = 1 UNION SELECT K + 1 AS A FROM T WHERE K = 1 UNION ...
// N parts, N distinct rows. Ours: prepared and executed through a statement handle on the
// folder's database, the private folder another folder on the same disk, every result and the
// handle freed before the clock stops. SQLite: the same text on a database file; SQLite refuses
// a compound of more than 500 parts, so above 500 its statement is a UNION of sub-queries of 500
// parts each (the same rows). Times are wall-clock for prepare, execute, the walk over the rows
// and the end of the statement; the ratio is ours / SQLite (below 1: we are faster).
//
//   bench_union_parts [--parts=N]   (default: 500, 2,000 and 5,000)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/OurTable.h"
#include "bench/common/SideBySide.h"
#include "engine/cursor/TableCursor.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/TableFormats.h"

namespace {

using namespace engine::storage;
using bench::Report;
using bench::Seconds;

// The rows of T: 1 .. kRows.
constexpr std::int32_t kRows = 10;
// SQLite's largest compound SELECT (SQLITE_MAX_COMPOUND_SELECT of its default build).
constexpr std::int64_t kSqliteMaxParts = 500;

std::string Part(std::int64_t i) {
    return "SELECT K + " + std::to_string(i) + " AS A FROM T WHERE K = 1";
}

// The parts from first to last - 1 joined by UNION.
std::string Parts(std::int64_t first, std::int64_t last) {
    std::string text;
    for (std::int64_t i = first; i < last; ++i) {
        if (i > first) text += " UNION ";
        text += Part(i);
    }
    return text;
}

// SQLite's text: the parts as they are up to its limit, else a UNION of sub-queries.
std::string SqliteText(std::int64_t n) {
    if (n <= kSqliteMaxParts) return Parts(0, n);
    std::string text;
    for (std::int64_t first = 0; first < n; first += kSqliteMaxParts) {
        if (first > 0) text += " UNION ";
        text += "SELECT A FROM (" + Parts(first, std::min(n, first + kSqliteMaxParts)) + ")";
    }
    return text;
}

void UnionParts(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string root = bench::Settings().root + "/union_" + std::to_string(n);
    const std::string privateDir = root + "_private/";
    std::filesystem::remove_all(privateDir);
    std::filesystem::create_directories(privateDir);
    bench::TOurTable ours(root, "T", [] {
        TTableDefinition definition;
        definition.Fields = {bench::Field(1, "K", TFieldDataType::Integer)};
        return definition;
    }());
    for (std::int32_t k = 1; k <= kRows; ++k) {
        std::vector<std::uint8_t> record(ours.cursor->GetRecordSize());
        ours.cursor->InitRecord(record.data());
        std::uint8_t value[4];
        StoreI32LE(value, k);
        ours.cursor->SetFieldValue(1, record.data(), value);
        ours.cursor->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
    }
    ours.cursor->CloseCursor(false);
    ours.session->SetPrivateDir(privateDir);
    TDataDirectory* directory = ours.session->OpenDataDirectory("Bench", root + "/", {});
    bench::TSqliteFile peer(root + ".sqlite");
    peer.Exec("CREATE TABLE T (K INTEGER)");
    peer.Exec("BEGIN");
    for (std::int32_t k = 1; k <= kRows; ++k) {
        peer.Exec("INSERT INTO T VALUES (" + std::to_string(k) + ")");
    }
    peer.Exec("COMMIT");

    const std::string text = Parts(0, n);
    const std::string peerText = SqliteText(n);
    for (auto _ : state) {
        std::int64_t ourRows = 0;
        const double ourTime = Seconds([&] {
            ::engine::sql::TQueryStatement handle(directory);
            handle.Prepare(text);
            ::engine::cursor::TTableCursor* cursor = handle.Execute().ResultCursor;
            if (cursor == nullptr) std::abort();
            ourRows = cursor->GetRecordCount();
        });
        std::int64_t peerRows = 0;
        const double peerTime = Seconds([&] {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(peer.db, peerText.c_str(), -1, &statement, nullptr) !=
                SQLITE_OK) {
                std::fprintf(stderr, "SQLite: %s\n", sqlite3_errmsg(peer.db));
                std::abort();
            }
            while (sqlite3_step(statement) == SQLITE_ROW) ++peerRows;
            sqlite3_finalize(statement);
        });
        if (ourRows != n || peerRows != n) {
            std::fprintf(stderr, "%lld parts gave %lld rows (SQLite %lld)\n",
                         static_cast<long long>(n), static_cast<long long>(ourRows),
                         static_cast<long long>(peerRows));
            std::abort();
        }
        Report(state, ourTime, peerTime,
               n <= kSqliteMaxParts ? "SQLite: one compound"
                                    : "SQLite: a UNION of compounds of 500 parts");
    }
    std::filesystem::remove_all(privateDir);
}

void RegisterCases() {
    bench::RegisterSized("union_parts", UnionParts);
}

}  // namespace

int main(int argc, char** argv) {
    bench::Settings().sizes = {500, 2000, 5000};
    return bench::RunMain(argc, argv, "--parts=", "bench_union_parts", RegisterCases);
}
