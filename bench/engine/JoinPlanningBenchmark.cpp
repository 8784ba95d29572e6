// The time the SQL engine takes to plan a join of many tables: a SELECT over N tables of the
// in-memory database, each joined to another by an equality in the WHERE, prepared (parse, join
// planning, preparation) and executed (join ordering, the walk) through a statement handle.
// Every table holds a few rows and every join meets one row, so the time is the planning's, not
// the walk's. Besides the time per run, prepare_ms and execute_ms give the two parts.
//
// The shapes:
//   chain          t1.K = t2.K AND t2.K = t3.K ..., FROM list in chain order
//   chain_shuffled the same joins, FROM list and WHERE terms in a shuffled order
//   star           t1.K = ti.K for every other table, FROM list shuffled
//   reorder        a chain whose tables grow from the first to the last, written from the
//                  largest: join ordering tries the smaller tables as drivers
//   join_on        t1 JOIN t2 ON t2.K = t1.K JOIN t3 ON t3.K = t2.K ...
//   chain_filtered the chain, and a condition on each table's own column (ti.V < 9)
//   chain_rows     tables of ten rows (R10) joined as a chain on K or V, the FROM list and the
//                  WHERE terms shuffled, a condition on t1 and on a few other tables, as
//                  hand-written joins of many tables are: a plan that links two tables the
//                  WHERE connects by a cartesian join walks ten times the rows per link
//   star_rows      the same, each table joined to a random earlier one of the chain
//
//   bench_join_planning [--tables=N[,N...]] [--benchmark_filter=REGEX]
//   (default: 100, 200, 400 and 1,000 tables)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/TableCursor.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "tests/support/DeclaredField.h"

namespace {

using ::engine::storage::TFieldDataType;

// Tables R1 .. R4 of the in-memory database: Rn holds the keys 1 .. n (K, with its primary
// index) and V = K. R10 holds the keys 1 .. 10 and V = 11 - K.
struct TDatabase {
    ::engine::storage::TDataEngine engine;
    std::unique_ptr<::engine::storage::TDataSession> session =
        std::make_unique<::engine::storage::TDataSession>(&engine);
    ::engine::storage::TDataDirectory* directory = nullptr;

    TDatabase() {
        engine.BuildLocaleList();
        directory = session->OpenDataDirectory("Memory", "", {});
        for (const int rows : {1, 2, 3, 4, 10}) {
            const std::string name = "R" + std::to_string(rows);
            auto maker = ::engine::cursor::TTableCursor::Create(directory);
            maker->SetTableName(name);
            maker->Modes().Exclusive = true;
            ::engine::storage::TTableDefinition definition;
            definition.Fields = {::testsupport::Field(1, "K", TFieldDataType::Integer),
                                 ::testsupport::Field(2, "V", TFieldDataType::Integer)};
            definition.Indexes.push_back(::engine::storage::TIndexDescriptor{});
            maker->CreateTable(definition, {});
            maker.reset();
            auto cursor = ::engine::cursor::TTableCursor::Create(directory);
            cursor->SetTableName(name);
            cursor->OpenCursor();
            std::vector<std::uint8_t> record(cursor->GetRecordSize());
            for (std::int32_t k = 1; k <= rows; ++k) {
                cursor->InitRecord(record.data());
                std::uint8_t bytes[4];
                std::memcpy(bytes, &k, sizeof bytes);
                cursor->SetFieldValue(1, record.data(), bytes);
                const std::int32_t v = rows == 10 ? 11 - k : k;
                std::memcpy(bytes, &v, sizeof bytes);
                cursor->SetFieldValue(2, record.data(), bytes);
                cursor->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
            }
        }
    }
    ~TDatabase() { session->FreeDirectories(); }
};

TDatabase& Database() {
    static TDatabase database;
    return database;
}

enum class TShape : std::uint8_t {
    Chain,
    ChainShuffled,
    Star,
    Reorder,
    JoinOn,
    ChainFiltered,
    ChainRows,
    StarRows
};

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

// The terms ANDed in halves, each in brackets: a flat chain of terms is limited in length.
std::string Conjunction(const std::vector<std::string>& terms, std::size_t from, std::size_t to) {
    if (to - from == 1) return terms[from];
    const std::size_t middle = from + (to - from) / 2;
    return "(" + Conjunction(terms, from, middle) + ") AND (" + Conjunction(terms, middle, to) +
           ")";
}

// The SELECT of a shape over n tables; it gives one row.
std::string Statement(TShape shape, std::int64_t n) {
    std::mt19937 random(static_cast<std::uint32_t>(n));
    if (shape == TShape::JoinOn) {
        std::string text = "SELECT t1.K FROM R1 t1";
        for (std::int64_t i = 2; i <= n; ++i) {
            const std::string name = "t" + std::to_string(i);
            text += " JOIN R1 " + name + " ON " + name + ".K = t" + std::to_string(i - 1) + ".K";
        }
        return text;
    }
    std::vector<std::string> from;
    std::vector<std::string> where;
    if (shape == TShape::ChainRows || shape == TShape::StarRows) {
        // Every join meets one row (K and V both hold 1 .. 10 once); t1.K = 3 leaves one.
        const auto column = [&random](std::int64_t table) {
            return "t" + std::to_string(table) + (random() % 2 == 0 ? ".K" : ".V");
        };
        for (std::int64_t i = 1; i <= n; ++i) from.push_back("R10 t" + std::to_string(i));
        for (std::int64_t i = 2; i <= n; ++i) {
            const std::int64_t other = shape == TShape::StarRows
                                           ? 1 + static_cast<std::int64_t>(random() % (i - 1))
                                           : i - 1;
            where.push_back(column(other) + " = " + column(i));
        }
        where.push_back("t1.K = 3");
        for (std::int64_t i = 1; i <= 3; ++i) {
            where.push_back("t" + std::to_string(1 + random() % n) + ".V > 0");
        }
        std::shuffle(from.begin(), from.end(), random);
        std::shuffle(where.begin(), where.end(), random);
        return "SELECT t1.K FROM " + Join(from, ", ") + " WHERE " +
               Conjunction(where, 0, where.size());
    }
    for (std::int64_t i = 1; i <= n; ++i) {
        // The reorder chain grows from R1 (t1) to R4; the others all read R1 but the driver.
        std::string table = "R1";
        if (shape == TShape::Reorder) table = "R" + std::to_string(1 + (i - 1) * 4 / n);
        from.push_back(table + " t" + std::to_string(i));
    }
    for (std::int64_t i = 2; i <= n; ++i) {
        const std::string other = shape == TShape::Star ? "t1" : "t" + std::to_string(i - 1);
        where.push_back(other + ".K = t" + std::to_string(i) + ".K");
    }
    if (shape == TShape::ChainFiltered) {
        for (std::int64_t i = 1; i <= n; ++i) where.push_back("t" + std::to_string(i) + ".V < 9");
    }
    if (shape == TShape::Reorder) std::reverse(from.begin(), from.end());
    if (shape == TShape::ChainShuffled || shape == TShape::Star) {
        std::shuffle(from.begin(), from.end(), random);
        std::shuffle(where.begin(), where.end(), random);
    }
    return "SELECT t1.K FROM " + Join(from, ", ") +
           (where.empty() ? "" : " WHERE " + Conjunction(where, 0, where.size()));
}

void PlanJoin(benchmark::State& state, TShape shape) {
    const std::int64_t n = state.range(0);
    const std::string text = Statement(shape, n);
    ::engine::storage::TDataDirectory* directory = Database().directory;
    using TClock = std::chrono::steady_clock;
    double prepare = 0;
    double execute = 0;
    for (auto _ : state) {
        ::engine::sql::TQueryStatement handle(directory);
        const TClock::time_point start = TClock::now();
        handle.Prepare(text);
        const TClock::time_point prepared = TClock::now();
        ::engine::cursor::TTableCursor* cursor = handle.Execute().ResultCursor;
        execute += std::chrono::duration<double, std::milli>(TClock::now() - prepared).count();
        prepare += std::chrono::duration<double, std::milli>(prepared - start).count();
        if (cursor == nullptr || cursor->GetRecordCount() != 1) {
            std::fprintf(stderr, "%lld tables: the join gave no single row\n",
                         static_cast<long long>(n));
            std::abort();
        }
    }
    const double runs =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["tables"] = static_cast<double>(n);
    // Milliseconds per run: Prepare (parse, join planning, preparation) and Execute (join
    // ordering and the walk).
    state.counters["prepare_ms"] = prepare / runs;
    state.counters["execute_ms"] = execute / runs;
}

std::vector<std::int64_t>& Sizes() {
    static std::vector<std::int64_t> sizes = {100, 200, 400, 1000};
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    // --tables=N[,N...]: the table counts (CI's smoke run takes a small one).
    static constexpr std::string_view kTablesFlag = "--tables=";
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], kTablesFlag.data(), kTablesFlag.size()) == 0) {
            Sizes().clear();
            for (const char* at = argv[i] + kTablesFlag.size(); *at != '\0';) {
                char* end = nullptr;
                const long long n = std::strtoll(at, &end, 10);
                if (end == at) break;
                Sizes().push_back(std::max<long long>(n, 2));
                at = *end == ',' ? end + 1 : end;
            }
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    const struct {
        const char* name;
        TShape shape;
    } shapes[] = {{"chain", TShape::Chain},
                  {"chain_shuffled", TShape::ChainShuffled},
                  {"star", TShape::Star},
                  {"reorder", TShape::Reorder},
                  {"join_on", TShape::JoinOn},
                  {"chain_filtered", TShape::ChainFiltered},
                  {"chain_rows", TShape::ChainRows},
                  {"star_rows", TShape::StarRows}};
    for (const auto& shape : shapes) {
        for (const std::int64_t n : Sizes()) {
            const TShape kind = shape.shape;
            benchmark::RegisterBenchmark(shape.name,
                                         [kind](benchmark::State& state) { PlanJoin(state, kind); })
                ->Arg(n)
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
