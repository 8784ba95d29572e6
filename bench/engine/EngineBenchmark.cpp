// The table engine against SQLite, side by side in one run: the same work on the same rows of
// the entries and pieces tables (EngineTables.h) through our cursors and through SQLite's C API
// with prepared statements.
//
// Per case and size the run prints both times and the ratio ours / SQLite (below 1: we are
// faster), and at the end one table with, for each side, the rows (or operations) per second,
// the bytes written per row, the fsync and fdatasync calls, the size of the files afterwards
// and the peak resident memory while that side ran. Each figure names SQLite's settings; like is
// paired with like: work of ours that asks for no flush per record against synchronous=OFF, a close
// or commit that flushes (an index build too) against synchronous=FULL; both sides get the same
// caches (EngineCacheBytes, PeerCacheKib). journal_mode is DELETE throughout.
//
// The read cases share one filled pair of databases per size; the cases that change rows run
// on it last. A case whose cursor operation is not in the engine yet runs SQLite's side only
// and says so.
//
//   bench_engine [--rows=N] [--runs=N] [--engine-cache-kb=N] [--benchmark_filter=REGEX]
//   (default: 10,000, 100,000 and 1,000,000 rows; 1 MB of records and 1 MB of index pages per
//   table of ours, 2 MB of page cache on SQLite)
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/common/TextWords.h"
#include "bench/engine/BenchCases.h"
#include "bench/engine/EngineTables.h"
#include "engine/components/KESTRADataSet.h"
#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRAQuery.h"
#include "engine/components/KESTRATable.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/RecordsBitmap.h"
#include "platform/data/Fields.h"

namespace bench::engine {
namespace {

// ---- Point lookups ---------------------------------------------------------------------------

// Every row once in a random order: by Cinsc through the primary index, or by Cliente through
// "iCliente"; the row's CodEmpresa is read.
void Lookup(benchmark::State& state, bool secondary) {
    const std::int64_t n = state.range(0);
    const std::vector<std::int64_t> order = Shuffled(n, 7);
    for (auto _ : state) {
        TFilled& filled = Filled(n);
        TResult result = NewResult(secondary ? "lookup_secondary" : "lookup_primary", n, n);
        result.oursMode = "shared cursor, Find (exact), record read";
        std::int64_t sum = 0;
        {
            auto cursor = filled.ours->Cursor(kEntries, false);
            TDataCursor& c = *cursor;
            c.SetIndexName(secondary ? "iCliente" : "");
            std::vector<std::uint8_t> search(c.GetRecordSize());
            std::vector<std::uint8_t> record(c.GetRecordSize());
            TEntryRow row;
            result.ours = MeasureWarm([&] {
                for (const std::int64_t i : order) {
                    if (secondary) {
                        ClientOf(i, row.client);
                        c.SetFieldValue(kCliente, search.data(),
                                        reinterpret_cast<const std::uint8_t*>(row.client));
                    } else {
                        const auto value = static_cast<std::int32_t>(i);
                        c.SetFieldValue(kCinsc, search.data(),
                                        reinterpret_cast<const std::uint8_t*>(&value));
                    }
                    if (!c.Find(false, search.data(), record.data(), 0, false, 0)) std::abort();
                    std::int32_t company = 0;
                    c.GetFieldValue(kCodEmpresa, record.data(),
                                    reinterpret_cast<std::uint8_t*>(&company));
                    sum += company;
                }
            });
        }
        result.ours.fileBytes = filled.ours->FileBytes();
        result.peerSettings = "sqlite: SELECT by key, prepared";
        TStatement select(filled.peer->db,
                          secondary
                              ? "SELECT CodEmpresa FROM trabalhos WHERE Cliente = ? COLLATE NOCASE"
                              : "SELECT CodEmpresa FROM trabalhos WHERE Cinsc = ?");
        TEntryRow row;
        result.peer = MeasureWarm([&] {
            for (const std::int64_t i : order) {
                if (secondary) {
                    ClientOf(i, row.client);
                    sqlite3_bind_text(select, 1, row.client, -1, SQLITE_STATIC);
                } else {
                    sqlite3_bind_int64(select, 1, i);
                }
                if (sqlite3_step(select) != SQLITE_ROW) std::abort();
                sum -= sqlite3_column_int(select, 0);
                sqlite3_reset(select);
            }
        });
        result.peer.fileBytes = filled.peer->FileBytes();
        if (sum != 0) std::abort();
        Record(state, std::move(result));
    }
}

// ---- Full scans ------------------------------------------------------------------------------

// Measures the peer stepping through every row sql yields, row(select) being called per row;
// with prepareTimed the statement's preparation is in the time (where ours parses a filter).
template <class TRow>
void MeasurePeerScan(TResult& result, TFilled& filled, std::string settings, std::string_view sql,
                     TRow&& row, bool prepareTimed = false) {
    result.peerSettings = std::move(settings);
    std::optional<TStatement> prepared;
    if (!prepareTimed) prepared.emplace(filled.peer->db, sql);
    result.peer = MeasureWarm([&] {
        std::optional<TStatement> own;
        if (prepareTimed) own.emplace(filled.peer->db, sql);
        sqlite3_stmt* select = prepareTimed ? own->handle : prepared->handle;
        while (sqlite3_step(select) == SQLITE_ROW) row(select);
        sqlite3_reset(select);
    });
    result.peer.fileBytes = filled.peer->FileBytes();
}

// Every row of the entries table in natural order; CodEmpresa and the first byte of Cliente
// are read.
void ScanNatural(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        TFilled& filled = Filled(n);
        TResult result = NewResult("scan_natural", n, n);
        result.oursMode = "shared cursor, natural order, GetNextRecord";
        std::int64_t sum = 0;
        std::int64_t seen = 0;
        {
            auto cursor = filled.ours->Cursor(kEntries, false, true);
            TDataCursor& c = *cursor;
            std::vector<std::uint8_t> record(c.GetRecordSize());
            std::vector<std::uint8_t> client(c.GetFieldDef(kCliente).PhysicalSize);
            result.ours = MeasureWarm([&] {
                c.SetToBegin();
                while (c.GetNextRecord(record.data()) == 0) {
                    std::int32_t company = 0;
                    c.GetFieldValue(kCodEmpresa, record.data(),
                                    reinterpret_cast<std::uint8_t*>(&company));
                    c.GetFieldValue(kCliente, record.data(), client.data());
                    sum += company + client[0];
                    ++seen;
                }
            });
        }
        result.ours.fileBytes = filled.ours->FileBytes();
        if (seen != n * Passes()) std::abort();
        MeasurePeerScan(result, filled, "sqlite: SELECT in rowid order, prepared",
                        "SELECT CodEmpresa, Cliente FROM trabalhos", [&](sqlite3_stmt* select) {
                            sum -=
                                sqlite3_column_int(select, 0) + sqlite3_column_text(select, 1)[0];
                            --seen;
                        });
        if (sum != 0 || seen != 0) std::abort();
        Record(state, std::move(result));
    }
}

// Every row in "iCliente" order; CodEmpresa is read.
void ScanIndex(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        TFilled& filled = Filled(n);
        TResult result = NewResult("scan_index", n, n);
        result.oursMode = "shared cursor on iCliente, GetNextRecord";
        std::int64_t sum = 0;
        std::int64_t seen = 0;
        {
            auto cursor = filled.ours->Cursor(kEntries, false);
            TDataCursor& c = *cursor;
            c.SetIndexName("iCliente");
            std::vector<std::uint8_t> record(c.GetRecordSize());
            result.ours = MeasureWarm([&] {
                c.SetToBegin();
                while (c.GetNextRecord(record.data()) == 0) {
                    std::int32_t company = 0;
                    c.GetFieldValue(kCodEmpresa, record.data(),
                                    reinterpret_cast<std::uint8_t*>(&company));
                    sum += company;
                    ++seen;
                }
            });
        }
        result.ours.fileBytes = filled.ours->FileBytes();
        if (seen != n * Passes()) std::abort();
        MeasurePeerScan(result, filled, "sqlite: SELECT ORDER BY the indexed Cliente, prepared",
                        "SELECT CodEmpresa FROM trabalhos ORDER BY Cliente COLLATE NOCASE",
                        [&](sqlite3_stmt* select) {
                            sum -= sqlite3_column_int(select, 0);
                            --seen;
                        });
        if (sum != 0 || seen != 0) std::abort();
        Record(state, std::move(result));
    }
}

std::string Number(double value, int decimals);

// The dataset core of the table and query components over a shared cursor on the entries, as
// the data-set layer browses it.
class TEntriesDataSet : public ::engine::components::TKESTRADataSet {
  public:
    explicit TEntriesDataSet(TOurDatabase& db) : TKESTRADataSet(nullptr), db_(db) {}
    ~TEntriesDataSet() override {
        Destroying();
        SetActive(false);
    }

  protected:
    ::engine::cursor::TTableCursor* CreateHandle() override {
        return db_.Cursor(kEntries, false).release();
    }

  private:
    TOurDatabase& db_;
};

// Every entry in primary-index order browsed through the dataset (First, then Next to the end),
// CodEmpresa read through its field; the same walk through the cursor alone is timed too, and
// its ratio (dataset / cursor) goes into the label and the closing table.
void DataSetBrowse(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        TFilled& filled = Filled(n);
        TResult result = NewResult("dataset_browse", n, n);
        std::int64_t sum = 0;
        std::int64_t seen = 0;
        TFigures alone;
        {
            auto cursor = filled.ours->Cursor(kEntries, false);
            TDataCursor& c = *cursor;
            std::vector<std::uint8_t> record(c.GetRecordSize());
            const auto walk = [&](std::int64_t sign) {
                c.SetToBegin();
                while (c.GetNextRecord(record.data()) == 0) {
                    std::int32_t company = 0;
                    c.GetFieldValue(kCodEmpresa, record.data(),
                                    reinterpret_cast<std::uint8_t*>(&company));
                    sum += sign * company;
                    seen += sign;
                }
            };
            // One walk untimed first, so that neither side pays for reading the files.
            walk(1);
            walk(-1);
            alone = MeasureMedian([&] { walk(1); });
        }
        {
            TEntriesDataSet data(*filled.ours);
            data.Open();
            const platform::data::TField* company = data.FieldByName("CodEmpresa");
            result.ours = MeasureMedian([&] {
                data.First();
                while (!data.Eof()) {
                    sum -= company->AsInteger();
                    --seen;
                    data.Next();
                }
            });
        }
        result.ours.fileBytes = filled.ours->FileBytes();
        if (sum != 0 || seen != 0) std::abort();
        const double overCursor = result.ours.seconds / alone.seconds;
        result.oursMode = "dataset over a shared cursor, primary index, First/Next, field read; " +
                          Number(overCursor, 2) + " x the cursor alone (" +
                          Number(alone.seconds, 3) + " s)";
        state.counters["cursor_s"] = alone.seconds;
        state.counters["over_cursor"] = overCursor;
        MeasurePeerScan(result, filled, "sqlite: SELECT ORDER BY the primary key, prepared",
                        "SELECT CodEmpresa FROM trabalhos ORDER BY Cinsc",
                        [&](sqlite3_stmt* select) {
                            sum += sqlite3_column_int(select, 0);
                            ++seen;
                        });
        if (seen != n * Passes()) std::abort();
        Record(state, std::move(result));
    }
}

// ---- The table component ---------------------------------------------------------------------

// The entries table as the components see it: its own copy, made and filled like the shared one,
// in a database component of the unit's default session.
struct TComponentsFilled {
    std::int64_t rows = 0;
    std::string folder;
    std::unique_ptr<::engine::components::TKESTRADatabase> database;
};

TComponentsFilled& ComponentsData() {
    static TComponentsFilled filled;
    return filled;
}

TComponentsFilled& ComponentsFilled(std::int64_t n) {
    using namespace ::engine::components;
    TComponentsFilled& filled = ComponentsData();
    if (GetEngineComponent() == nullptr) {
        InitializeDatabaseComponents();
        // The same caches as the cursor cases' tables.
        if (EngineCacheBytes() != 0) {
            const auto bytes = static_cast<std::int32_t>(EngineCacheBytes());
            GetEngineComponent()->SetMaxTableDataBufferSize(bytes);
            GetEngineComponent()->SetMaxTableIndexBufferSize(bytes);
        }
    }
    if (filled.rows != n) {
        filled.database.reset();
        filled.rows = n;
        filled.folder = Scratch("components");
        fs::remove_all(filled.folder);
        fs::create_directories(filled.folder);
        filled.database = std::make_unique<TKESTRADatabase>(nullptr);
        filled.database->SetDatabaseName("Bench");
        filled.database->SetDirectory(filled.folder);
        filled.database->Open();
        TDataDirectory* directory = filled.database->EngineDirectory();
        CreateTableIn(directory, kEntries, EntriesDefinition());
        TDataCursor cursor(directory);
        cursor.SetTableName(kEntries);
        cursor.Modes().Exclusive = true;
        cursor.OpenCursor();
        TEntryRow row;
        FillDirect(cursor, n, 3, [&](std::int64_t i, std::uint8_t* record) {
            MakeEntry(i, n, row);
            PutEntry(cursor, record, row);
        });
    }
    return filled;
}

// Called once at the end of the run.
void ReleaseComponents() {
    TComponentsFilled& filled = ComponentsData();
    filled.database.reset();
    if (!filled.folder.empty()) fs::remove_all(filled.folder);
    ::engine::components::FinalizeDatabaseComponents();
}

std::unique_ptr<::engine::components::TKESTRATable> EntriesTable() {
    auto table = std::make_unique<::engine::components::TKESTRATable>(nullptr);
    table->SetDatabaseName("Bench");
    table->SetTableName(std::string(kEntries));
    return table;
}

// Every row once in a random order through the table component's FindKey on the primary index;
// CodEmpresa is read through its field.
void TableFindKey(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::vector<std::int64_t> order = Shuffled(n, 7);
    for (auto _ : state) {
        TComponentsFilled& ours = ComponentsFilled(n);
        TFilled& filled = Filled(n);
        TResult result = NewResult("table_findkey", n, n);
        result.oursMode = "table component, FindKey on the primary index, field read";
        std::int64_t sum = 0;
        {
            auto table = EntriesTable();
            table->Open();
            const platform::data::TField* company = table->FieldByName("CodEmpresa");
            std::vector<platform::Variant> key(1);
            result.ours = MeasureWarm([&] {
                for (const std::int64_t i : order) {
                    key[0] = platform::Variant(static_cast<std::int32_t>(i));
                    if (!table->FindKey(key)) std::abort();
                    sum += company->AsInteger();
                }
            });
        }
        (void)ours;
        result.peerSettings = "sqlite: SELECT by key, prepared";
        TStatement select(filled.peer->db, "SELECT CodEmpresa FROM trabalhos WHERE Cinsc = ?");
        result.peer = MeasureWarm([&] {
            for (const std::int64_t i : order) {
                sqlite3_bind_int64(select, 1, i);
                if (sqlite3_step(select) != SQLITE_ROW) std::abort();
                sum -= sqlite3_column_int(select, 0);
                sqlite3_reset(select);
            }
        });
        if (sum != 0) std::abort();
        Record(state, std::move(result));
    }
}

// Up to 100,000 rows in a random order through Locate on Cliente (case-insensitive, answered by
// the case-insensitive index "iCliente"); CodEmpresa is read through its field.
void TableLocate(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    std::vector<std::int64_t> order = Shuffled(n, 11);
    order.resize(static_cast<std::size_t>(std::min<std::int64_t>(n, 100000)));
    const auto work = static_cast<std::int64_t>(order.size());
    for (auto _ : state) {
        ComponentsFilled(n);
        TFilled& filled = Filled(n);
        TResult result = NewResult("table_locate_indexed", n, work);
        result.oursMode =
            "table component on the primary index, Locate(Cliente, loCaseInsensitive)";
        std::int64_t sum = 0;
        TEntryRow row;
        {
            auto table = EntriesTable();
            table->Open();
            const platform::data::TField* company = table->FieldByName("CodEmpresa");
            const platform::data::TLocateOptions options{
                platform::data::TLocateOption::loCaseInsensitive};
            result.ours = MeasureWarm([&] {
                for (const std::int64_t i : order) {
                    ClientOf(i, row.client);
                    if (!table->Locate("Cliente", platform::Variant(row.client), options)) {
                        std::abort();
                    }
                    sum += company->AsInteger();
                }
            });
        }
        result.peerSettings = "sqlite: SELECT WHERE Cliente = ? COLLATE NOCASE, prepared";
        TStatement select(filled.peer->db,
                          "SELECT CodEmpresa FROM trabalhos WHERE Cliente = ? COLLATE NOCASE");
        result.peer = MeasureWarm([&] {
            for (const std::int64_t i : order) {
                ClientOf(i, row.client);
                sqlite3_bind_text(select, 1, row.client, -1, SQLITE_STATIC);
                if (sqlite3_step(select) != SQLITE_ROW) std::abort();
                sum -= sqlite3_column_int(select, 0);
                sqlite3_reset(select);
            }
        });
        if (sum != 0) std::abort();
        Record(state, std::move(result));
    }
}

// 100 companies in turn: the table component's Filter "CodEmpresa = c" (an indexed condition)
// with Filtered on, its records walked with Titulo read through its field.
void TableFilter(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::int32_t companies = CompanyCount(n);
    std::vector<std::int32_t> chosen;
    for (std::int32_t k = 0; k < 100; ++k) {
        chosen.push_back(1 + static_cast<std::int32_t>((k * 7919LL) % companies));
    }
    for (auto _ : state) {
        ComponentsFilled(n);
        TFilled& filled = Filled(n);
        TResult result = NewResult("table_filter_indexed", n, 0);
        result.oursMode =
            "table component, Filter CodEmpresa = c with Filtered, First/Next, field read";
        std::int64_t sum = 0;
        std::int64_t seen = 0;
        {
            auto table = EntriesTable();
            table->Open();
            table->SetFiltered(true);
            const platform::data::TField* title = table->FieldByName("Titulo");
            result.ours = MeasureWarm([&] {
                for (const std::int32_t c : chosen) {
                    table->SetFilterText("CodEmpresa = " + std::to_string(c));
                    while (!table->Eof()) {
                        sum += static_cast<std::int64_t>(title->AsString().size());
                        ++seen;
                        table->Next();
                    }
                }
            });
        }
        result.work = std::max<std::int64_t>(1, seen / Passes());
        result.peerSettings = "sqlite: SELECT WHERE CodEmpresa = ?, prepared per company";
        result.peer = MeasureWarm([&] {
            for (const std::int32_t c : chosen) {
                TStatement select(filled.peer->db,
                                  "SELECT Titulo FROM trabalhos WHERE CodEmpresa = ?");
                sqlite3_bind_int(select, 1, c);
                while (sqlite3_step(select) == SQLITE_ROW) {
                    sum -= sqlite3_column_bytes(select, 0);
                    --seen;
                }
                sqlite3_reset(select);
            }
        });
        if (sum != 0 || seen != 0) std::abort();
        Record(state, std::move(result));
    }
}

// The desk's pattern of QueryTemp: one SELECT by key prepared once, then 1,000 times a
// parameter set, the query opened, one value read and the query closed, on the components' copy
// of the entries table. SQLite: the statement prepared once, then bind, step, the column read
// and reset.
void QueryParameterOpen(benchmark::State& state) {
    constexpr std::int64_t kOpens = 1000;
    const std::int64_t n = state.range(0);
    const std::vector<std::int64_t> order = Shuffled(n, 11);
    const std::int64_t opens = std::min<std::int64_t>(kOpens, n);
    for (auto _ : state) {
        TComponentsFilled& ours = ComponentsFilled(n);
        TFilled& filled = Filled(n);
        TResult result = NewResult("query_param_open", n, opens);
        result.oursMode =
            "TKESTRAQuery prepared once; per key ParamByName, Open, field read, Close";
        std::int64_t oursFound = 0;
        std::int64_t peerFound = 0;
        {
            ::engine::components::TKESTRAQuery query(nullptr);
            query.SetName("QueryTemp");
            query.SetDatabaseName("Bench");
            query.SQL().SetText("SELECT Titulo FROM Trabalhos WHERE Cinsc = :Cinsc");
            query.Prepare();
            const auto openOne = [&](std::int64_t key) {
                query.ParamByName("Cinsc").SetAsInteger(static_cast<std::int32_t>(key));
                query.Open();
                if (!query.FieldByName("Titulo")->AsString().empty()) ++oursFound;
                query.Close();
            };
            bool runs = true;
            try {
                openOne(order[0]);  // untimed: the files are read once, as on SQLite's side
            } catch (const ::engine::storage::EKESTRAEngineError& error) {
                // A SELECT the engine cannot run yet leaves our side out.
                if (error.ErrorCode() != KESTRA_SQLEXEC && error.ErrorCode() != KESTRA_SQLPARSE) {
                    throw;
                }
                runs = false;
            }
            if (runs) {
                oursFound = 0;
                result.ours = MeasureMedian([&] {
                    for (std::int64_t i = 0; i < opens; ++i) openOne(order[i]);
                });
                result.ours.fileBytes = FolderBytes(ours.folder);
            }
            query.UnPrepare();
        }
        result.peerSettings = "sqlite: SELECT by key prepared once; bind, step, column, reset";
        TStatement select(filled.peer->db, "SELECT Titulo FROM trabalhos WHERE Cinsc = ?");
        const auto stepOne = [&](std::int64_t key) {
            sqlite3_bind_int64(select, 1, key);
            if (sqlite3_step(select) != SQLITE_ROW) std::abort();
            if (sqlite3_column_bytes(select, 0) > 0) ++peerFound;
            sqlite3_reset(select);
        };
        stepOne(order[0]);
        peerFound = 0;
        result.peer = MeasureMedian([&] {
            for (std::int64_t i = 0; i < opens; ++i) stepOne(order[i]);
        });
        result.peer.fileBytes = filled.peer->FileBytes();
        if (peerFound != opens * Runs() || (result.ours.ran && oursFound != opens * Runs())) {
            std::abort();
        }
        Record(state, std::move(result));
    }
}

// Every piece in natural order; the length of Material is read.
void ScanPieces(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        TFilled& filled = Filled(n);
        TResult result = NewResult("pieces_scan_natural", n, n);
        result.oursMode = "shared cursor, natural order, GetNextRecord";
        std::int64_t sum = 0;
        {
            auto cursor = filled.ours->Cursor(kPieces, false, true);
            TDataCursor& c = *cursor;
            std::vector<std::uint8_t> record(c.GetRecordSize());
            std::vector<std::uint8_t> material(c.GetFieldDef(4).PhysicalSize);
            result.ours = MeasureWarm([&] {
                c.SetToBegin();
                while (c.GetNextRecord(record.data()) == 0) {
                    c.GetFieldValue(4, record.data(), material.data());
                    sum += static_cast<std::int64_t>(
                        strnlen(reinterpret_cast<const char*>(material.data()), material.size()));
                }
            });
        }
        result.ours.fileBytes = filled.ours->FileBytes();
        MeasurePeerScan(result, filled, "sqlite: SELECT in rowid order, prepared",
                        "SELECT Material FROM materiais",
                        [&](sqlite3_stmt* select) { sum -= sqlite3_column_bytes(select, 0); });
        if (sum != 0) std::abort();
        Record(state, std::move(result));
    }
}

// ---- Counting and positions ------------------------------------------------------------------

inline constexpr int kRangeCount = 1000;

// The first company of range r.
std::int32_t RangeLow(int r, std::int32_t companies) {
    return 1 + static_cast<std::int32_t>((static_cast<std::int64_t>(r) * 7919) % companies);
}

// The rows of 1,000 ranges of companies, each about 1 % of them, counted through "iCodEmpresa".
void RangeCount(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::int32_t companies = CompanyCount(n);
    const std::int32_t width = std::max(1, companies / 100);
    for (auto _ : state) {
        TFilled& filled = Filled(n);
        TResult result = NewResult("range_count", n, kRangeCount);
        result.oursMode = "shared cursor on iCodEmpresa, SetRange, GetRecordCount";
        std::int64_t total = 0;
        {
            auto cursor = filled.ours->Cursor(kEntries, false);
            TDataCursor& c = *cursor;
            c.SetIndexName("iCodEmpresa");
            std::vector<std::uint8_t> low(c.GetRecordSize());
            std::vector<std::uint8_t> high(c.GetRecordSize());
            result.ours = MeasureWarm([&] {
                for (int r = 0; r < kRangeCount; ++r) {
                    const std::int32_t first = RangeLow(r, companies);
                    const std::int32_t last = first + width - 1;
                    c.SetFieldValue(kCodEmpresa, low.data(),
                                    reinterpret_cast<const std::uint8_t*>(&first));
                    c.SetFieldValue(kCodEmpresa, high.data(),
                                    reinterpret_cast<const std::uint8_t*>(&last));
                    c.SetRange(false, low.data(), 1, high.data(), 1);
                    total += c.GetRecordCount();
                }
            });
        }
        result.ours.fileBytes = filled.ours->FileBytes();
        result.peerSettings = "sqlite: SELECT COUNT(*) WHERE CodEmpresa BETWEEN, indexed";
        TStatement count(filled.peer->db,
                         "SELECT COUNT(*) FROM trabalhos WHERE CodEmpresa BETWEEN ? AND ?");
        result.peer = MeasureWarm([&] {
            for (int r = 0; r < kRangeCount; ++r) {
                const std::int32_t low = RangeLow(r, companies);
                sqlite3_bind_int(count, 1, low);
                sqlite3_bind_int(count, 2, low + width - 1);
                if (sqlite3_step(count) != SQLITE_ROW) std::abort();
                total -= sqlite3_column_int64(count, 0);
                sqlite3_reset(count);
            }
        });
        result.peer.fileBytes = filled.peer->FileBytes();
        if (total != 0) std::abort();
        Record(state, std::move(result));
    }
}

// The row in the middle of the table, 100 times (10 at 1,000,000 rows, where one OFFSET takes
// half a second): SetToRecNo(n/2) against OFFSET.
void RecNoHalf(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const auto half = static_cast<std::int32_t>(std::max<std::int64_t>(1, n / 2));
    const int repeats = n >= 1000000 ? 10 : 100;
    for (auto _ : state) {
        TFilled& filled = Filled(n);
        TResult result = NewResult("recno_half", n, repeats);
        result.oursMode = "shared cursor on the primary index, SetToRecNo";
        std::int64_t sum = 0;
        {
            auto cursor = filled.ours->Cursor(kEntries, false);
            TDataCursor& c = *cursor;
            std::vector<std::uint8_t> record(c.GetRecordSize());
            result.ours = MeasureWarm([&] {
                for (int r = 0; r < repeats; ++r) {
                    c.SetToBegin();
                    if (!c.SetToRecNo(half)) std::abort();
                    if (c.GetCurRecord(record.data()) != 0) std::abort();
                    std::int32_t cinsc = 0;
                    c.GetFieldValue(kCinsc, record.data(), reinterpret_cast<std::uint8_t*>(&cinsc));
                    sum += cinsc;
                }
            });
        }
        result.ours.fileBytes = filled.ours->FileBytes();
        result.peerSettings = "sqlite: SELECT ORDER BY Cinsc LIMIT 1 OFFSET n/2-1";
        TStatement select(filled.peer->db,
                          "SELECT Cinsc FROM trabalhos ORDER BY Cinsc LIMIT 1 OFFSET ?");
        result.peer = MeasureWarm([&] {
            for (int r = 0; r < repeats; ++r) {
                sqlite3_bind_int(select, 1, half - 1);
                if (sqlite3_step(select) != SQLITE_ROW) std::abort();
                sum -= sqlite3_column_int(select, 0);
                sqlite3_reset(select);
            }
        });
        result.peer.fileBytes = filled.peer->FileBytes();
        if (sum != 0) std::abort();
        Record(state, std::move(result));
    }
}

// ---- Filters ---------------------------------------------------------------------------------

struct TFilterCase {
    const char* name;
    // The condition, with {lo} and {hi} standing for the bounds of about 1 % of the companies.
    const char* condition;
};

// The rows a filter lets through, CodEmpresa and the first byte of Titulo read from each (so
// that SQLite reads the rows, not only a covering index); the operations counted are the rows
// that pass. Ours: the filter added and activated on a shared cursor in natural order,
// its view walked with GetNextRecord, the filter dropped.
void Filter(benchmark::State& state, TFilterCase filter) {
    const std::int64_t n = state.range(0);
    const std::string condition = FilterText(filter.condition, CompanyCount(n));
    for (auto _ : state) {
        TFilled& filled = Filled(n);
        TResult result = NewResult(filter.name, n, 0);
        result.oursMode = "shared cursor, AddFilter, ActivateFilter, GetNextRecord, DropFilter";
        std::int64_t sum = 0;
        std::int64_t seen = 0;
        {
            auto cursor = filled.ours->Cursor(kEntries, false, true);
            TDataCursor& c = *cursor;
            std::vector<std::uint8_t> record(c.GetRecordSize());
            std::vector<std::uint8_t> title(c.GetFieldDef(kTitulo).PhysicalSize);
            result.ours = MeasureWarm([&] {
                ::engine::cursor::TFilter* made = c.AddFilter({.Text = condition});
                c.ActivateFilter(made);
                c.SetToBegin();
                while (c.GetNextRecord(record.data()) == 0) {
                    std::int32_t company = 0;
                    c.GetFieldValue(kCodEmpresa, record.data(),
                                    reinterpret_cast<std::uint8_t*>(&company));
                    c.GetFieldValue(kTitulo, record.data(), title.data());
                    sum += company + title[0];
                    ++seen;
                }
                c.DropFilter(made);
            });
        }
        result.ours.fileBytes = filled.ours->FileBytes();
        result.work = std::max<std::int64_t>(1, seen / Passes());
        MeasurePeerScan(
            result, filled, "sqlite: WHERE " + condition + ", prepared in the time",
            "SELECT CodEmpresa, Titulo FROM trabalhos WHERE " + condition,
            [&](sqlite3_stmt* select) {
                sum -= sqlite3_column_int(select, 0) + sqlite3_column_text(select, 1)[0];
                --seen;
            },
            true);
        if (sum != 0 || seen != 0) std::abort();
        Record(state, std::move(result));
    }
}

// ---- What a desk user meets ------------------------------------------------------------------

// Ten prefixes of Cliente ("CLIENTE 0A" and so on: each about 1/256 of the rows) in turn, typed
// in capitals: the table component's Filter "Cliente = 'CLIENTE 0A*'" with foCaseInsensitive and
// Filtered on, its records walked with Titulo read. SQLite: LIKE (case-insensitive), prepared per
// prefix.
void TablePrefixFilter(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    std::vector<std::string> prefixes;
    for (int k = 0; k < 10; ++k) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        prefixes.push_back(std::string("CLIENTE ") + kHex[k] + kHex[(k * 7 + 10) % 16]);
    }
    for (auto _ : state) {
        ComponentsFilled(n);
        TFilled& filled = Filled(n);
        TResult result = NewResult("table_filter_prefix_ci", n, 0);
        result.oursMode =
            "table component, Filter Cliente = 'PREFIX*' with foCaseInsensitive, First/Next, "
            "field read";
        std::int64_t sum = 0;
        std::int64_t seen = 0;
        {
            auto table = EntriesTable();
            table->Open();
            table->SetFilterOptions(
                platform::data::TFilterOptions{platform::data::TFilterOption::foCaseInsensitive});
            table->SetFiltered(true);
            const platform::data::TField* title = table->FieldByName("Titulo");
            result.ours = MeasureWarm([&] {
                for (const std::string& prefix : prefixes) {
                    table->SetFilterText("Cliente = '" + prefix + "*'");
                    while (!table->Eof()) {
                        sum += static_cast<std::int64_t>(title->AsString().size());
                        ++seen;
                        table->Next();
                    }
                }
            });
        }
        result.work = std::max<std::int64_t>(1, seen / Passes());
        result.peerSettings = "sqlite: SELECT WHERE Cliente LIKE 'PREFIX%', prepared per prefix";
        result.peer = MeasureWarm([&] {
            for (const std::string& prefix : prefixes) {
                TStatement select(
                    filled.peer->db,
                    "SELECT Titulo FROM trabalhos WHERE Cliente LIKE '" + prefix + "%'");
                while (sqlite3_step(select) == SQLITE_ROW) {
                    sum -= sqlite3_column_bytes(select, 0);
                    --seen;
                }
            }
        });
        if (sum != 0 || seen != 0) std::abort();
        Record(state, std::move(result));
    }
}

// Twenty amounts in a random order through Locate on Valor, a field no index holds (the table
// in primary-index order: the first entry with that amount); CodEmpresa read through its field.
void TableLocateUnindexed(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    std::vector<std::int64_t> order = Shuffled(std::min<std::int64_t>(n, 100000), 17);
    order.resize(std::min<std::size_t>(order.size(), 20));
    const auto valueOf = [](std::int64_t i) { return static_cast<double>(i % 100000) * 1.25; };
    for (auto _ : state) {
        ComponentsFilled(n);
        TFilled& filled = Filled(n);
        TResult result =
            NewResult("table_locate_unindexed", n, static_cast<std::int64_t>(order.size()));
        result.oursMode = "table component on the primary index, Locate(Valor), no index on it";
        std::int64_t sum = 0;
        {
            auto table = EntriesTable();
            table->Open();
            const platform::data::TField* company = table->FieldByName("CodEmpresa");
            result.ours = MeasureWarm([&] {
                for (const std::int64_t i : order) {
                    if (!table->Locate("Valor", platform::Variant(valueOf(i)), {})) std::abort();
                    sum += company->AsInteger();
                }
            });
        }
        result.peerSettings = "sqlite: SELECT WHERE Valor = ? ORDER BY Cinsc LIMIT 1, prepared";
        TStatement select(
            filled.peer->db,
            "SELECT CodEmpresa FROM trabalhos WHERE Valor = ? ORDER BY Cinsc LIMIT 1");
        result.peer = MeasureWarm([&] {
            for (const std::int64_t i : order) {
                sqlite3_bind_double(select, 1, valueOf(i));
                if (sqlite3_step(select) != SQLITE_ROW) std::abort();
                sum -= sqlite3_column_int(select, 0);
                sqlite3_reset(select);
            }
        });
        if (sum != 0) std::abort();
        Record(state, std::move(result));
    }
}

// 100 times the entries table opened through the table component, its first record's CodEmpresa
// read and the table closed. SQLite: a connection opened on the file, the first row by Cinsc
// selected (prepared, stepped, finalised) and the connection closed.
void TableOpenFirst(benchmark::State& state) {
    constexpr std::int64_t kOpens = 100;
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        ComponentsFilled(n);
        TFilled& filled = Filled(n);
        TResult result = NewResult("table_open_first", n, kOpens);
        result.oursMode = "table component: Open, first record's field read, Close";
        std::int64_t sum = 0;
        result.ours = MeasureWarm([&] {
            for (std::int64_t k = 0; k < kOpens; ++k) {
                auto table = EntriesTable();
                table->Open();
                sum += table->FieldByName("CodEmpresa")->AsInteger();
                table->Close();
            }
        });
        result.peerSettings = "sqlite: the file opened, SELECT ORDER BY Cinsc LIMIT 1, closed";
        result.peer = MeasureWarm([&] {
            for (std::int64_t k = 0; k < kOpens; ++k) {
                sqlite3* db = nullptr;
                if (sqlite3_open_v2(filled.peer->path.c_str(), &db, SQLITE_OPEN_READWRITE,
                                    nullptr) != SQLITE_OK) {
                    std::abort();
                }
                if (sqlite3_exec(db, PeerCachePragma().c_str(), nullptr, nullptr, nullptr) !=
                    SQLITE_OK) {
                    std::abort();
                }
                {
                    TStatement select(db,
                                      "SELECT CodEmpresa FROM trabalhos ORDER BY Cinsc LIMIT 1");
                    if (sqlite3_step(select) != SQLITE_ROW) std::abort();
                    sum -= sqlite3_column_int(select, 0);
                }
                sqlite3_close(db);
            }
        });
        if (sum != 0) std::abort();
        Record(state, std::move(result));
    }
}

// ---- Table checks and index builds ----------------------------------------------------------

// Work on the filled SQLite database at synchronous=FULL (it is filled and read at OFF): an
// index build or rebuild of ours flushes before it returns, so SQLite's is made durable too.
// The PRAGMA costs no disk wait.
template <typename TWork>
void WithFullSync(TPeerDatabase& peer, TWork&& work) {
    peer.Exec("PRAGMA synchronous=FULL");
    work();
    peer.Exec("PRAGMA synchronous=OFF");
}

// Ours: a closed exclusive cursor's RepairTable on both tables, verifying only (every header,
// record, hash and index tree checked), or on the entries table with every index built again
// from the records and flushed. SQLite: PRAGMA integrity_check, or REINDEX of the entries table
// (its two indexes; its primary key is the table's own B-tree) at synchronous=FULL.
void CheckTables(benchmark::State& state, bool rebuild) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        RecordMedian(state, [&] {
            TFilled& filled = Filled(n);
            TResult result =
                NewResult(rebuild ? "index_rebuild" : "verify", n, rebuild ? n : 2 * n);
            result.oursMode = rebuild ? "RepairTable with every index built again (3 indexes)"
                                      : "RepairTable, verify only, both tables";
            result.ours = Measure([&] {
                for (const std::string_view table : {kEntries, kPieces}) {
                    if (rebuild && table != kEntries) continue;
                    TDataCursor cursor(filled.ours->directory);
                    cursor.SetTableName(table);
                    cursor.Modes().Exclusive = true;
                    TDataCursor::TRepairOptions options;
                    options.VerifyOnly = !rebuild;
                    options.ForceIndexRebuild = rebuild;
                    if (!cursor.RepairTable(options) && !rebuild) std::abort();
                }
            });
            result.ours.fileBytes = filled.ours->FileBytes();
            result.peerSettings = rebuild
                                      ? "sqlite: REINDEX trabalhos (2 indexes), synchronous=FULL"
                                      : "sqlite: PRAGMA integrity_check";
            result.peer = Measure([&] {
                if (rebuild) {
                    WithFullSync(*filled.peer, [&] { filled.peer->Exec("REINDEX trabalhos"); });
                    return;
                }
                TStatement check(filled.peer->db, "PRAGMA integrity_check");
                if (sqlite3_step(check) != SQLITE_ROW ||
                    std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)),
                                "ok") != 0) {
                    std::abort();
                }
            });
            result.peer.fileBytes = filled.peer->FileBytes();
            return result;
        });
    }
}

// A new secondary index on Produto over the filled entries table (deleted again afterwards, so
// the cases after it see the table as it was). Ours: AddSecondaryIndex on an exclusive cursor
// (the index file backed up, keys built from every record, flushed); SQLite: CREATE INDEX at
// synchronous=FULL.
void BuildIndex(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        RecordMedian(state, [&] {
            TFilled& filled = Filled(n);
            TResult result = NewResult("index_build", n, n);
            result.oursMode =
                "AddSecondaryIndex on an exclusive cursor (case-insensitive, not unique)";
            {
                auto cursor = filled.ours->Cursor(kEntries, true);
                result.ours = Measure([&] {
                    cursor->AddSecondaryIndex(Index("iProduto", {kProduto}, false), false);
                });
                result.ours.fileBytes = filled.ours->FileBytes();
                cursor->DeleteIndex("iProduto");
                cursor->CloseCursor(false);
            }
            result.peerSettings =
                "sqlite: CREATE INDEX on Produto COLLATE NOCASE, synchronous=FULL";
            result.peer = Measure([&] {
                WithFullSync(*filled.peer, [&] {
                    filled.peer->Exec(
                        "CREATE INDEX iproduto ON trabalhos (Produto COLLATE NOCASE)");
                });
            });
            result.peer.fileBytes = filled.peer->FileBytes();
            filled.peer->Exec("DROP INDEX iproduto");
            return result;
        });
    }
}

// ---- Appends ---------------------------------------------------------------------------------

enum class TAppendMode { Exclusive, Shared, Transaction, Natural, AfterWrap };

// Appends rows 1..n through a cursor of ours on a new table: `put` stores row i into a record
// buffer. Exclusive: the cursor's close writes and flushes; shared: each append is its own
// operation (its write reaches the file, no flush); transaction: a shared cursor inside one
// transaction of the database, committed with a flush; natural: exclusive, in natural order;
// after the wrap: exclusive.
template <typename TPut>
TFigures AppendOurs(TOurDatabase& db, std::string_view table, TAppendMode mode, std::int64_t n,
                    TPut&& put) {
    return Measure([&] {
        auto cursor = db.Cursor(table,
                                mode == TAppendMode::Exclusive || mode == TAppendMode::Natural ||
                                    mode == TAppendMode::AfterWrap,
                                mode == TAppendMode::Natural);
        TDataCursor& c = *cursor;
        std::vector<std::uint8_t> record(c.GetRecordSize());
        if (mode == TAppendMode::Transaction) db.directory->StartTransaction({});
        for (std::int64_t i = 1; i <= n; ++i) {
            c.InitRecord(record.data());
            put(c, i, record.data());
            c.AppendRecord(record.data(), {.ComputeHash = true});
        }
        if (mode == TAppendMode::Transaction) db.directory->CommitTransaction(true, true);
        c.CloseCursor(false);
    });
}

// A record holding RecordID 2,147,483,647 put into the entries table (row n + 1), so that every
// RecordID appends give afterwards has gone round past it; by a cursor that keeps the RecordIDs
// it is given.
void PutRecordIdAtTheEnd(TOurDatabase& db, std::int64_t n) {
    TDataCursor keeper(db.directory);
    keeper.SetTableName(kEntries);
    keeper.Modes().Exclusive = true;
    keeper.Modes().KeepRecordIds = true;
    keeper.OpenCursor();
    std::vector<std::uint8_t> record(keeper.GetRecordSize());
    keeper.InitRecord(record.data());
    TEntryRow row;
    MakeEntry(n + 1, n, row);
    PutEntry(keeper, record.data(), row);
    StoreI32LE(record.data() + 5, INT32_MAX);
    keeper.AppendRecord(record.data(), {.ComputeHash = true});
    keeper.CloseCursor(false);
}

// n new rows into an empty entries table (after the wrap: one holding the last RecordID).
void Append(benchmark::State& state, TAppendMode mode) {
    const std::int64_t n = state.range(0);
    static constexpr const char* kNames[] = {"append_exclusive", "append_shared",
                                             "append_transaction", "append_natural",
                                             "append_after_wrap"};
    static constexpr const char* kModes[] = {
        "exclusive cursor, AppendRecord, closed (flushed)",
        "shared cursor, each AppendRecord its own operation, no flush",
        "shared cursor, one transaction committed with a flush",
        "exclusive cursor in natural order, AppendRecord, closed (flushed)",
        "exclusive cursor, RecordIDs gone round, AppendRecord, closed (flushed)"};
    for (auto _ : state) {
        RecordMedian(state, [&] {
            TResult result = NewResult(kNames[static_cast<int>(mode)], n, n);
            result.oursMode = kModes[static_cast<int>(mode)];
            {
                TOurDatabase ours(Scratch("append"));
                ours.Create(kEntries, EntriesDefinition());
                if (mode == TAppendMode::AfterWrap) PutRecordIdAtTheEnd(ours, n);
                TEntryRow row;
                result.ours = AppendOurs(ours, kEntries, mode, n,
                                         [&](TDataCursor& c, std::int64_t i, std::uint8_t* record) {
                                             MakeEntry(i, n, row);
                                             PutEntry(c, record, row);
                                         });
                result.ours.fileBytes = ours.FileBytes();
            }
            const bool perRow = mode == TAppendMode::Shared;
            result.peerSettings = perRow ? "sqlite: autocommit per row, synchronous=OFF"
                                         : "sqlite: one transaction, synchronous=FULL";
            TPeerDatabase peer(Scratch("append.sqlite"), perRow ? "OFF" : "FULL");
            result.peer = Measure([&] {
                if (!perRow) peer.Exec("BEGIN");
                peer.InsertEntries(1, n, n);
                if (!perRow) peer.Exec("COMMIT");
            });
            result.peer.fileBytes = peer.FileBytes();
            return result;
        });
    }
}

// n pieces into an empty pieces table.
void AppendPieces(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        RecordMedian(state, [&] {
            TResult result = NewResult("pieces_append_exclusive", n, n);
            result.oursMode = "exclusive cursor, AppendRecord, closed (flushed)";
            {
                TOurDatabase ours(Scratch("pieces"));
                ours.Create(kPieces, PiecesDefinition());
                TPieceRow row;
                result.ours = AppendOurs(ours, kPieces, TAppendMode::Exclusive, n,
                                         [&](TDataCursor& c, std::int64_t i, std::uint8_t* record) {
                                             MakePiece(i, n, row);
                                             PutPiece(c, record, row);
                                         });
                result.ours.fileBytes = ours.FileBytes();
            }
            result.peerSettings = "sqlite: one transaction, synchronous=FULL";
            TPeerDatabase peer(Scratch("pieces.sqlite"), "FULL");
            result.peer = Measure([&] {
                peer.Exec("BEGIN");
                peer.InsertPieces(1, n, n);
                peer.Exec("COMMIT");
            });
            result.peer.fileBytes = peer.FileBytes();
            return result;
        });
    }
}

// ---- Changes by primary key (on the shared pair, after every read case) ----------------------

// The deleted rows appended again on both sides (not timed), so that the next run finds them.
void PutBack(TFilled& filled, const std::vector<std::int64_t>& rows) {
    const std::int64_t n = filled.rows;
    {
        auto cursor = filled.ours->Cursor(kEntries, true);
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        TEntryRow row;
        for (const std::int64_t i : rows) {
            cursor->InitRecord(record.data());
            MakeEntry(i, n, row);
            PutEntry(*cursor, record.data(), row);
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
        }
        cursor->CloseCursor(false);
    }
    TStatement insert(filled.peer->db, SqliteInsertEntry());
    TEntryRow row;
    filled.peer->Exec("BEGIN");
    for (const std::int64_t i : rows) {
        MakeEntry(i, n, row);
        BindEntry(insert, row);
        insert.Run();
    }
    filled.peer->Exec("COMMIT");
}

// A tenth of the rows, in a random order: Titulo and Valor changed, or the row deleted (and put
// back afterwards, outside the time). Ours:
// an exclusive cursor on the primary index finds the key (reading the record), starts the
// edit and writes it back (or deletes it); its close writes and flushes.
void ChangeByKey(benchmark::State& state, bool remove) {
    const std::int64_t n = state.range(0);
    const std::int64_t count = std::max<std::int64_t>(1, n / 10);
    std::vector<std::int64_t> order = Shuffled(n, remove ? 13 : 11);
    order.resize(static_cast<std::size_t>(count));
    static constexpr char kNewTitle[] = "titulo mudado";
    // Each run writes amounts of its own, so every run changes every record it finds (the
    // filled tables are shared between the runs).
    int runNumber = 0;
    for (auto _ : state) {
        RecordMedian(state, [&] {
            ++runNumber;
            TFilled& filled = Filled(n);
            TResult result = NewResult(remove ? "delete_random" : "modify_random", n, count);
            result.oursMode = remove
                                  ? "exclusive cursor, Find, DeleteRecord, closed (flushed)"
                                  : "exclusive cursor, Find, edit, ModifyRecord, closed (flushed)";
            result.ours = Measure([&] {
                auto cursor = filled.ours->Cursor(kEntries, true);
                TDataCursor& c = *cursor;
                std::vector<std::uint8_t> search(c.GetRecordSize());
                std::vector<std::uint8_t> record(c.GetRecordSize());
                for (const std::int64_t i : order) {
                    const auto value = static_cast<std::int32_t>(i);
                    c.SetFieldValue(kCinsc, search.data(),
                                    reinterpret_cast<const std::uint8_t*>(&value));
                    if (!c.Find(false, search.data(), record.data(), 0, false, 0)) std::abort();
                    if (remove) {
                        c.DeleteRecord(record.data(), false);
                        continue;
                    }
                    if (c.GetCurRecord(record.data(), true) != 0) std::abort();
                    const double valor = static_cast<double>(i) * 0.5 + runNumber;
                    c.SetFieldValue(kTitulo, record.data(),
                                    reinterpret_cast<const std::uint8_t*>(kNewTitle));
                    c.SetFieldValue(kValor, record.data(),
                                    reinterpret_cast<const std::uint8_t*>(&valor));
                    c.ModifyRecord(record.data(), {});
                }
                c.CloseCursor(false);
            });
            result.ours.fileBytes = filled.ours->FileBytes();
            result.peerSettings = "sqlite: one transaction, synchronous=FULL";
            filled.peer->Exec("PRAGMA synchronous=FULL");
            TStatement change(filled.peer->db,
                              remove
                                  ? "DELETE FROM trabalhos WHERE Cinsc = ?"
                                  : "UPDATE trabalhos SET Titulo = ?, Valor = ? WHERE Cinsc = ?");
            result.peer = Measure([&] {
                filled.peer->Exec("BEGIN");
                for (const std::int64_t i : order) {
                    if (remove) {
                        sqlite3_bind_int64(change, 1, i);
                    } else {
                        sqlite3_bind_text(change, 1, kNewTitle, -1, SQLITE_STATIC);
                        sqlite3_bind_double(change, 2, static_cast<double>(i) * 0.5 + runNumber);
                        sqlite3_bind_int64(change, 3, i);
                    }
                    change.Run();
                }
                filled.peer->Exec("COMMIT");
            });
            filled.peer->Exec("PRAGMA synchronous=OFF");
            result.peer.fileBytes = filled.peer->FileBytes();
            if (remove) PutBack(filled, order);
            return result;
        });
    }
}

// ---- The closing table -----------------------------------------------------------------------

std::string Number(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Two decimals, or three significant digits below 0.01.
std::string Ratio(double value) {
    if (value >= 0.01) return Number(value, 2);
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

std::string Rate(const TFigures& side, std::int64_t work) {
    if (!side.ran || side.seconds <= 0) return "-";
    const double rate = static_cast<double>(work) / side.seconds;
    return rate >= 1e6   ? Number(rate / 1e6, 2) + " M"
           : rate >= 1e3 ? Number(rate / 1e3, 1) + " k"
                         : Number(rate, 0);
}

std::string PerRow(const TFigures& side, std::int64_t work) {
    if (!side.ran) return "-";
    return Number(static_cast<double>(side.written) / static_cast<double>(work), 0);
}

// The fsync and fdatasync calls of the side's timed work.
std::string Flushes(const TFigures& side) {
    return side.ran ? std::to_string(side.flushes) : "-";
}

std::string Megabytes(const TFigures& side, std::uint64_t bytes) {
    if (!side.ran && bytes == 0) return "-";
    return Number(static_cast<double>(bytes) / (1024.0 * 1024.0), 1);
}

void PrintTable() {
    if (Results().empty()) return;
    std::printf(
        "\n| case | rows | ops | ours s | SQLite s | ratio | ours ops/s | SQLite ops/s | "
        "written B/op ours | SQLite | flushes ours | SQLite | files MB ours | SQLite | "
        "peak RSS MB ours | SQLite | ours | SQLite settings |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
        "\n");
    for (const TResult& r : Results()) {
        const bool both = r.ours.ran && r.peer.ran && r.peer.seconds > 0;
        std::printf(
            "| %s | %lld | %lld | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | "
            "%s | %s | %s |\n",
            r.name.c_str(), static_cast<long long>(r.rows), static_cast<long long>(r.work),
            r.ours.ran ? Number(r.ours.seconds, 3).c_str() : "-", Number(r.peer.seconds, 3).c_str(),
            both ? Ratio(r.ours.seconds / r.peer.seconds).c_str() : "-",
            Rate(r.ours, r.work).c_str(), Rate(r.peer, r.work).c_str(),
            PerRow(r.ours, r.work).c_str(), PerRow(r.peer, r.work).c_str(), Flushes(r.ours).c_str(),
            Flushes(r.peer).c_str(), Megabytes(r.ours, r.ours.fileBytes).c_str(),
            Megabytes(r.peer, r.peer.fileBytes).c_str(), Megabytes(r.ours, r.ours.peakRss).c_str(),
            Megabytes(r.peer, r.peer.peakRss).c_str(),
            r.ours.ran ? r.oursMode.c_str() : "not in the engine yet",
            r.peerSettings.c_str() + std::strlen("sqlite: "));
    }
    std::printf("\njournal_mode=DELETE, page_size=4096 and a page cache of %lld KB on SQLite; ",
                static_cast<long long>(PeerCacheKib()));
    if (EngineCacheBytes() == 0) {
        std::printf("the engine's default caches on ours (32 KB of records, 64 KB of index pages)");
    } else {
        std::printf("%u KB of records and %u KB of index pages per table on ours",
                    EngineCacheBytes() / 1024, EngineCacheBytes() / 1024);
    }
    std::printf("; ratio = ours / SQLite.\n");
}

// ---- Registration ----------------------------------------------------------------------------

// The table cases before the SQL ones.
TCases TableCases() {
    return {
        {"append_exclusive", [](benchmark::State& s) { Append(s, TAppendMode::Exclusive); }},
        {"append_shared", [](benchmark::State& s) { Append(s, TAppendMode::Shared); }},
        {"append_transaction", [](benchmark::State& s) { Append(s, TAppendMode::Transaction); }},
        {"append_natural", [](benchmark::State& s) { Append(s, TAppendMode::Natural); }},
        {"append_after_wrap", [](benchmark::State& s) { Append(s, TAppendMode::AfterWrap); }},
        {"pieces_append_exclusive", AppendPieces},
        {"lookup_primary", [](benchmark::State& s) { Lookup(s, false); }},
        {"lookup_secondary", [](benchmark::State& s) { Lookup(s, true); }},
        {"scan_natural", ScanNatural},
        {"scan_index", ScanIndex},
        {"pieces_scan_natural", ScanPieces},
        {"dataset_browse", DataSetBrowse},
        {"query_param_open", QueryParameterOpen},
        {"table_findkey", TableFindKey},
        {"table_locate_indexed", TableLocate},
        {"table_filter_indexed", TableFilter},
        {"range_count", RangeCount},
        {"recno_half", RecNoHalf},
        {"filter_indexed_equal",
         [](benchmark::State& s) {
             Filter(s, {"filter_indexed_equal", "CodEmpresa = {lo}"});
         }},
        {"filter_indexed_range",
         [](benchmark::State& s) {
             Filter(s, {"filter_indexed_range", "CodEmpresa BETWEEN {lo} AND {hi}"});
         }},
        {"filter_like",
         [](benchmark::State& s) {
             Filter(s, {"filter_like", "Titulo LIKE '%vencedor%'"});
         }},
        {"filter_indexed_and_like",
         [](benchmark::State& s) {
             Filter(s, {"filter_indexed_and_like",
                        "CodEmpresa BETWEEN {lo} AND {hi} AND Titulo LIKE '%vencedor%'"});
         }},
        {"table_filter_prefix_ci", TablePrefixFilter},
        {"table_locate_unindexed", TableLocateUnindexed},
        {"table_open_first", TableOpenFirst},
    };
}

void Register() {
    TCases cases = TableCases();
    for (auto& one : TextAndPictureCases()) cases.push_back(std::move(one));
    for (auto& one : SqlCases()) cases.push_back(std::move(one));
    const TCases checks = {
        {"verify", [](benchmark::State& s) { CheckTables(s, false); }},
        {"index_rebuild", [](benchmark::State& s) { CheckTables(s, true); }},
        {"index_build", BuildIndex},
        {"modify_random", [](benchmark::State& s) { ChangeByKey(s, false); }},
        {"delete_random", [](benchmark::State& s) { ChangeByKey(s, true); }},
    };
    for (const auto& one : checks) cases.push_back(one);
    for (const std::int64_t n : bench::Settings().sizes) {
        for (const auto& [name, run] : cases) {
            benchmark::RegisterBenchmark(name, run)->Arg(n)->UseManualTime()->Iterations(1)->Unit(
                benchmark::kMillisecond);
        }
    }
}

}  // namespace
}  // namespace bench::engine

int main(int argc, char** argv) {
    bench::Settings().sizes = {10000, 100000, 1000000};
    // --engine-cache-kb=N: N KB of record buffers and N KB of index pages for each of our tables
    // (1,024; 0: the engine's defaults), and SQLite's page cache 2N KB.
    static constexpr std::string_view kCacheFlag = "--engine-cache-kb=";
    // --runs=N: each figure the median of N runs (3; CI's smoke run takes 1).
    static constexpr std::string_view kRunsFlag = "--runs=";
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], kRunsFlag.data(), kRunsFlag.size()) == 0) {
            bench::engine::Runs() = std::clamp(std::atoi(argv[i] + kRunsFlag.size()), 1, 99);
            continue;
        }
        if (std::strncmp(argv[i], kCacheFlag.data(), kCacheFlag.size()) == 0) {
            const long long kb = std::atoll(argv[i] + kCacheFlag.size());
            bench::engine::EngineCacheBytes() =
                kb <= 0 ? 0
                        : static_cast<std::uint32_t>(std::clamp<long long>(kb, 64, 1 << 20) * 1024);
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    const int status =
        bench::RunMain(argc, argv, "--rows=", "bench_engine", bench::engine::Register);
    bench::engine::PrintTable();
    bench::engine::ReleaseComponents();
    return status;
}
