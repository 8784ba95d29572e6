// The SQL cases of the engine benchmark: statements prepared and run through our SQL and
// through SQLite's C API on the filled pair of databases (BenchCases.h), their rows checked to
// agree, and the statements that change rows run on copies.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/engine/BenchCases.h"
#include "engine/sql/QueryStatement.h"
#include "platform/data/Fields.h"

namespace bench::engine {
namespace {

// ---- SQL statements --------------------------------------------------------------------------

// How our side runs the statements of a case.
struct TSqlRunOptions {
    // The database keeps a table open after its last cursor closes, as SQLite's connection
    // keeps its file and cache; without it every statement opens its tables.
    bool KeepTablesOpen = true;
    // The handle asks for a live result: the table's own cursor seen through the WHERE's
    // filters, walked as a canned result is (SQLite's rows come from its statement as ever).
    bool Live = false;
    // Every column of each result row read on both sides, not only the first.
    bool AllColumns = false;
    // An index SQLite's side gets for the case (a CREATE INDEX statement), made before it and
    // dropped after it, untimed.
    const char* PeerIndex = nullptr;
};

// The name of the index a CREATE INDEX statement makes: its third word.
std::string IndexNameOf(const std::string& create) {
    std::size_t at = 0;
    for (int word = 0; word < 2; ++word) at = create.find(' ', at) + 1;
    return create.substr(at, create.find(' ', at) - at);
}

// Ours: each statement prepared on a statement handle, executed, its result walked with its
// first column read (every column with AllColumns), and the handle freed (a canned result is a
// temporary table of the session's private folder: the in-memory database here). SQLite: the
// same text prepared, stepped with the same columns read, and finalised. The rows of both sides
// must agree. Both sides run the first statement once, untimed, before the measured run.
void SqlStatements(benchmark::State& state, const char* name, const std::string& privateDir,
                   const std::function<std::vector<std::string>(std::int64_t n)>& texts,
                   const std::function<std::string(const std::string&)>& peerText,
                   TSqlRunOptions options = {}) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        TFilled& filled = Filled(n);
        filled.ours->session->SetPrivateDir(privateDir);
        ::engine::storage::TDataDirectory* directory = filled.ours->directory;
        directory->SetKeepTablesOpen(options.KeepTablesOpen);
        const std::vector<std::string> statements = texts(n);
        TResult result = NewResult(name, n, static_cast<std::int64_t>(statements.size()));
        result.oursMode = options.Live ? "statement handle with RequestLive: Prepare, Execute, "
                                         "live result walked, freed"
                          : options.KeepTablesOpen
                              ? "statement handle: Prepare, Execute, result walked, freed"
                              : "the same, every statement opening its tables";
        std::int64_t rows = 0;
        const auto ours = [&](const std::string& text, std::int64_t& count) {
            ::engine::sql::TQueryStatement handle(directory);
            handle.RequestLive = options.Live;
            handle.Prepare(text);
            if (options.Live && !handle.Statement().Live) {
                std::fprintf(stderr, "%s: the result is not live\n", name);
                std::abort();
            }
            ::engine::cursor::TTableCursor* cursor = handle.Execute().ResultCursor;
            std::vector<std::uint8_t> record(cursor->GetRecordSize());
            std::vector<std::uint8_t> value(1024);
            const int columns = options.AllColumns ? cursor->GetFieldCount() : 1;
            cursor->SetToBegin();
            while (cursor->GetNextRecord(record.data()) == 0) {
                for (int column = 1; column <= columns; ++column) {
                    cursor->GetFieldValue(column, record.data(), value.data());
                }
                ++count;
            }
        };
        const auto peer = [&](const std::string& text, std::int64_t& count) {
            TStatement select(filled.peer->db, peerText(text));
            const int columns = options.AllColumns ? sqlite3_column_count(select) : 1;
            while (sqlite3_step(select) == SQLITE_ROW) {
                for (int column = 0; column < columns; ++column) {
                    if (sqlite3_column_blob(select, column) == nullptr &&
                        sqlite3_column_type(select, column) != SQLITE_NULL) {
                        std::abort();
                    }
                }
                --count;
            }
        };
        if (options.PeerIndex != nullptr) filled.peer->Exec(options.PeerIndex);
        if (!statements.empty()) {
            std::int64_t warm = 0;
            ours(statements.front(), warm);
            peer(statements.front(), warm);
        }
        result.ours = MeasureMedian([&] {
            for (const std::string& text : statements) ours(text, rows);
        });
        result.ours.fileBytes = filled.ours->FileBytes();
        result.peerSettings =
            options.PeerIndex != nullptr
                ? "sqlite: the prefix as a GLOB through an index of Cliente that tells capitals "
                  "from small letters; prepared, stepped and finalised"
                : "sqlite: the same statements, prepared, stepped and finalised";
        result.peer = MeasureMedian([&] {
            for (const std::string& text : statements) peer(text, rows);
        });
        result.peer.fileBytes = filled.peer->FileBytes();
        if (options.PeerIndex != nullptr) {
            filled.peer->Exec("DROP INDEX " + IndexNameOf(options.PeerIndex));
        }
        directory->SetKeepTablesOpen(false);
        directory->ReleaseUnusedTables();
        if (rows != 0) {
            std::fprintf(stderr, "%s: the row counts differ by %lld\n", name,
                         static_cast<long long>(rows));
            std::abort();
        }
        Record(state, std::move(result));
    }
}

// SQLite names the tables in lower case and says LIMIT where we say TOP.
std::string PeerSql(const std::string& text) {
    std::string sql = text;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"Trabalhos", "trabalhos"},
                                   {"Materiais", "materiais"}}) {
        for (std::size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at)) {
            sql.replace(at, from.size(), to);
        }
    }
    if (const std::size_t top = sql.find(" TOP "); top != std::string::npos) {
        sql.replace(top, 5, " LIMIT ");
    }
    return sql;
}

// A case of one statement whose text depends on the size, run 20 times on each side: a single
// run of a few milliseconds measures the first touches of freshly trimmed memory more than the
// statement.
std::function<void(benchmark::State&)> OneSqlStatement(
    const char* name, std::function<std::string(std::int64_t)> text, TSqlRunOptions options = {},
    std::function<std::string(const std::string&)> peerText = PeerSql) {
    return [name, text, options, peerText](benchmark::State& state) {
        SqlStatements(
            state, name, "Memory",
            [&](std::int64_t n) { return std::vector<std::string>(20, text(n)); }, peerText,
            options);
    };
}

// ---- The desk's listing -----------------------------------------------------------------------

// The desk's listing of the entries with their award area, category, agency and pieces: the
// whole entries table (no WHERE on a company: every entry), four LEFT JOINs (the award area on
// the category's first three characters), ordered by the area's order, the category and the
// agency's name. Entries past the first half have no pieces (NULL piece columns), and some
// categories are not listed (NULL category name).
std::string ListingText(bool peer) {
    return std::string(
               "SELECT T.Cinsc, T.CodCategoria, T.Titulo, T.Cliente, P.Premiacao, P.Ordem, "
               "C.Categoria, A.Agencia, M.Seq, M.CodFormato "
               "FROM Trabalhos T "
               "LEFT JOIN Premiacoes P ON (") +
           (peer ? "substr(T.CodCategoria, 1, 3)" : "SUBSTRING(T.CodCategoria FROM 1 FOR 3)") +
           " = P.CodPremiacao) "
           "LEFT JOIN Categorias C ON (T.CodCategoria = C.CodCategoria) "
           "LEFT JOIN Agencias A ON (T.CodAgencia = A.CodAgencia) "
           "LEFT JOIN Materiais M ON (T.Cinsc = M.Cinsc) "
           "ORDER BY P.Ordem, T.CodCategoria, A.Agencia";
}

constexpr int kListingColumns = 10;
// P.Ordem, T.CodCategoria and A.Agencia: the order's keys.
constexpr std::array<int, 3> kListingOrder = {5, 1, 7};

// The rows a side returned: their count, the sum of each row's digest (whatever order rows of
// equal keys come in) and a digest of the order's keys in the order they came.
struct TListingSum {
    std::int64_t rows = 0;
    std::uint64_t rowDigests = 0;
    std::uint64_t orderDigest = 0;

    static std::uint64_t Digest(std::uint64_t hash, const std::optional<std::string>& value) {
        const std::string_view bytes = value ? std::string_view(*value) : std::string_view("\1", 1);
        for (const char c : bytes) hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211ULL;
        return (hash ^ 0xFF) * 1099511628211ULL;
    }
    void Add(const std::array<std::optional<std::string>, kListingColumns>& row) {
        ++rows;
        std::uint64_t hash = 14695981039346656037ULL;
        for (const auto& value : row) hash = Digest(hash, value);
        rowDigests += hash;
        for (const int column : kListingOrder) orderDigest = Digest(orderDigest, row[column]);
    }
    bool operator==(const TListingSum&) const = default;
};

void SqlListing(benchmark::State& state) {
    constexpr int kRuns = 5;
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        TFilled& filled = Filled(n);
        filled.ours->session->SetPrivateDir("Memory");
        ::engine::storage::TDataDirectory* directory = filled.ours->directory;
        directory->SetKeepTablesOpen(true);
        TResult result = NewResult("sql_listing", n, n);
        result.oursMode = "statement handle: Prepare, Execute, every column of the result read";
        const std::string oursText = ListingText(false);
        const std::string peerText = ListingText(true);
        std::array<std::optional<std::string>, kListingColumns> row;
        const auto ours = [&](TListingSum& sum) {
            ::engine::sql::TQueryStatement handle(directory);
            handle.Prepare(oursText);
            ::engine::cursor::TTableCursor* cursor = handle.Execute().ResultCursor;
            std::vector<std::uint8_t> record(cursor->GetRecordSize());
            std::vector<std::uint8_t> value(1024);
            cursor->SetToBegin();
            while (cursor->GetNextRecord(record.data()) == 0) {
                for (int i = 0; i < kListingColumns; ++i) {
                    std::optional<std::string>& text = row[static_cast<std::size_t>(i)];
                    if (cursor->GetFieldValue(i + 1, record.data(), value.data())) {
                        text.reset();
                        continue;
                    }
                    switch (cursor->GetFieldDef(i + 1).DataType) {
                        case TFieldDataType::Integer: {
                            std::int32_t v = 0;
                            std::memcpy(&v, value.data(), 4);
                            text = std::to_string(v);
                            break;
                        }
                        case TFieldDataType::SmallInt: {
                            std::int16_t v = 0;
                            std::memcpy(&v, value.data(), 2);
                            text = std::to_string(v);
                            break;
                        }
                        default:
                            text = reinterpret_cast<const char*>(value.data());
                            break;
                    }
                }
                sum.Add(row);
            }
        };
        const auto peer = [&](TListingSum& sum) {
            TStatement select(filled.peer->db, peerText);
            while (sqlite3_step(select) == SQLITE_ROW) {
                for (int i = 0; i < kListingColumns; ++i) {
                    std::optional<std::string>& text = row[static_cast<std::size_t>(i)];
                    if (sqlite3_column_type(select, i) == SQLITE_NULL) {
                        text.reset();
                    } else {
                        text = reinterpret_cast<const char*>(sqlite3_column_text(select, i));
                    }
                }
                sum.Add(row);
            }
        };
        TListingSum oursSum;
        TListingSum peerSum;
        ours(oursSum);
        peer(peerSum);
        if (!(oursSum == peerSum)) {
            std::fprintf(stderr,
                         "sql_listing: the results differ: %lld rows against %lld, row digests "
                         "%s, order %s\n",
                         static_cast<long long>(oursSum.rows), static_cast<long long>(peerSum.rows),
                         oursSum.rowDigests == peerSum.rowDigests ? "equal" : "differ",
                         oursSum.orderDigest == peerSum.orderDigest ? "equal" : "differs");
            std::abort();
        }
        result.work = oursSum.rows;
        result.ours = Measure([&] {
            for (int run = 0; run < kRuns; ++run) ours(oursSum);
        });
        result.ours.fileBytes = filled.ours->FileBytes();
        result.peerSettings = "sqlite: the same statement (substr), prepared, stepped, finalised";
        result.peer = Measure([&] {
            for (int run = 0; run < kRuns; ++run) peer(peerSum);
        });
        result.peer.fileBytes = filled.peer->FileBytes();
        directory->SetKeepTablesOpen(false);
        directory->ReleaseUnusedTables();
        if (!(oursSum == peerSum)) std::abort();
        result.work *= kRuns;
        Record(state, std::move(result));
    }
}

// ---- SQL data changes ------------------------------------------------------------------------

// Each statement with COMMIT FLUSH through a statement handle of its own (prepared, executed,
// freed); the rows it changed added to rows.
TFigures MeasureFlushedStatements(TOurDatabase& ours, const std::vector<std::string>& texts,
                                  std::int64_t& rows) {
    TFigures figures = Measure([&] {
        for (const std::string& text : texts) {
            ::engine::sql::TQueryStatement handle(ours.directory);
            handle.Prepare(text + " COMMIT FLUSH");
            handle.Execute();
            rows += handle.RowsAffected();
        }
    });
    figures.fileBytes = ours.FileBytes();
    return figures;
}

// Each statement on SQLite in autocommit; the rows it changed taken off rows.
TFigures MeasureAutocommitStatements(TPeerDatabase& peer, const std::vector<std::string>& texts,
                                     std::int64_t& rows) {
    TFigures figures = Measure([&] {
        for (const std::string& text : texts) {
            peer.Exec(PeerSql(text));
            rows -= sqlite3_changes(peer.db);
        }
    });
    figures.fileBytes = peer.FileBytes();
    return figures;
}

// Single-row INSERT ... COMMIT FLUSH statements, each prepared and executed on its own, into a
// new pieces table on disk, against SQLite's autocommit inserts with synchronous=FULL. One
// statement per 10 rows of the size from 100,000 rows on (at most 10,000), one per 100 below
// (the smoke run's size: each statement waits for the disk twice on both sides).
void SqlInsertFlush(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::int64_t count = std::clamp<std::int64_t>(n >= 100000 ? n / 10 : n / 100, 1, 10000);
    std::vector<std::string> texts;
    TPieceRow row;
    for (std::int64_t i = 1; i <= count; ++i) {
        MakePiece(i, count, row);
        std::string material(row.material, row.materialLength);
        for (std::size_t at = material.find('\''); at != std::string::npos;
             at = material.find('\'', at + 2)) {
            material.insert(at, 1, '\'');
        }
        texts.push_back("INSERT INTO Materiais VALUES (" + std::to_string(row.cinsc) + ", " +
                        std::to_string(row.seq) + ", '" + row.format + "', '" + material + "', " +
                        std::to_string(row.codEmpresa) + ")");
    }
    for (auto _ : state) {
        RecordMedian(state, [&] {
            TResult result = NewResult("sql_insert_commit_flush", n, count);
            result.oursMode =
                "statement handle per INSERT ... COMMIT FLUSH: Prepare, Execute, freed";
            TOurDatabase ours(Scratch("sql_insert"));
            ours.Create(kPieces, PiecesDefinition());
            std::int64_t rows = 0;
            result.ours = MeasureFlushedStatements(ours, texts, rows);
            result.peerSettings = "sqlite: autocommit INSERT per statement, synchronous=FULL";
            TPeerDatabase peer(Scratch("sql_insert.sqlite"), "FULL");
            result.peer = MeasureAutocommitStatements(peer, texts, rows);
            if (rows != 0) std::abort();
            return result;
        });
    }
}

// Single-row UPDATE and DELETE ... COMMIT FLUSH statements by key, each prepared and executed on
// its own, on a pieces table on disk of as many rows (filled outside the time), against
// SQLite's autocommit statements with synchronous=FULL: as many statements as
// sql_insert_commit_flush makes, each changing one piece, and each waiting for the disk.
TRun SqlChangeFlush(const char* name, bool update) {
    return [name, update](benchmark::State& state) {
        const std::int64_t n = state.range(0);
        const std::int64_t count =
            std::clamp<std::int64_t>(n >= 100000 ? n / 10 : n / 100, 1, 10000);
        std::vector<std::string> texts;
        TPieceRow row;
        for (std::int64_t i = 1; i <= count; ++i) {
            MakePiece(i, count, row);
            const std::string key = " WHERE Cinsc = " + std::to_string(row.cinsc) +
                                    " AND Seq = " + std::to_string(row.seq) +
                                    " AND CodFormato = '" + row.format + "'";
            texts.push_back(update ? "UPDATE Materiais SET CodEmpresa = CodEmpresa + 1" + key
                                   : "DELETE FROM Materiais" + key);
        }
        for (auto _ : state) {
            RecordMedian(state, [&] {
                TResult result = NewResult(name, n, count);
                result.oursMode = std::string("statement handle per ") +
                                  (update ? "UPDATE" : "DELETE") +
                                  " ... COMMIT FLUSH: Prepare, Execute, freed";
                TOurDatabase ours(Scratch("sql_change"));
                ours.Create(kPieces, PiecesDefinition());
                FillPieces(ours, count);
                std::int64_t rows = 0;
                result.ours = MeasureFlushedStatements(ours, texts, rows);
                // Every statement changed its piece.
                if (rows != count) std::abort();
                result.peerSettings = "sqlite: autocommit statement per row, synchronous=FULL";
                TPeerDatabase peer(Scratch("sql_change.sqlite"), "FULL");
                peer.Exec("BEGIN");
                peer.InsertPieces(1, count, count);
                peer.Exec("COMMIT");
                result.peer = MeasureAutocommitStatements(peer, texts, rows);
                if (rows != 0) std::abort();
                return result;
            });
        }
    };
}

// One UPDATE of every entry in a statement of its own (its implicit transaction, intermediate
// commits as the buffer settings give them, no FLUSH), against SQLite's UPDATE in one
// transaction with synchronous=OFF (neither side asks the system to flush).
void SqlUpdateAll(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::string text = "UPDATE Trabalhos SET QtFilme = QtFilme + 1, Valor = Valor * 2";
    for (auto _ : state) {
        RecordMedian(state, [&] {
            TResult result = NewResult("sql_update_all", n, n);
            result.oursMode = "statement handle: Prepare, Execute (own transaction)";
            TOurDatabase ours(Scratch("sql_update"));
            ours.Create(kEntries, EntriesDefinition());
            FillEntries(ours, n);
            std::int64_t rows = 0;
            result.ours = Measure([&] {
                ::engine::sql::TQueryStatement handle(ours.directory);
                handle.Prepare(text);
                handle.Execute();
                rows += handle.RowsAffected();
            });
            result.ours.fileBytes = ours.FileBytes();
            result.peerSettings = "sqlite: BEGIN, the UPDATE, COMMIT; synchronous=OFF";
            TPeerDatabase peer(Scratch("sql_update.sqlite"), "OFF");
            peer.Exec("BEGIN");
            peer.InsertEntries(1, n, n);
            peer.Exec("COMMIT");
            result.peer = Measure([&] {
                peer.Exec("BEGIN");
                peer.Exec(PeerSql(text));
                rows -= sqlite3_changes(peer.db);
                peer.Exec("COMMIT");
            });
            result.peer.fileBytes = peer.FileBytes();
            if (rows != 0) {
                std::fprintf(stderr, "sql_update_all: the row counts differ by %lld\n",
                             static_cast<long long>(rows));
                std::abort();
            }
            return result;
        });
    }
}

// 1,000 key lookups of a piece, each its own statement.
std::vector<std::string> KeyLookups(std::int64_t n) {
    std::vector<std::string> texts;
    TPieceRow row;
    for (std::int64_t k = 0; k < 1000; ++k) {
        const std::int64_t piece = (k * 7919) % n;
        MakePiece(piece, n, row);
        texts.push_back("SELECT Material FROM Materiais WHERE Cinsc = " +
                        std::to_string(row.cinsc) + " AND CodFormato = '" + row.format + "'");
    }
    return texts;
}

// ---- SQL statements whose rows both sides must agree on --------------------------------------

// The rows a statement returned on one side: their count, the sum of each row's digest (the
// same whatever order the rows come in) and a digest of every row in the order it came. A value
// is its text, NULL a byte of its own; numbers of any type are written alike on both sides.
struct TRowsSum {
    std::int64_t rows = 0;
    std::uint64_t rowDigests = 0;
    std::uint64_t orderDigest = 0;

    void Add(const std::vector<std::optional<std::string>>& row) {
        ++rows;
        std::uint64_t hash = 14695981039346656037ULL;
        for (const auto& value : row) hash = TListingSum::Digest(hash, value);
        rowDigests += hash;
        orderDigest = (orderDigest ^ hash) * 1099511628211ULL;
    }
    bool Agrees(const TRowsSum& other, bool ordered) const {
        return rows == other.rows && rowDigests == other.rowDigests &&
               (!ordered || orderDigest == other.orderDigest);
    }
};

std::string NumberText(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Reads the first `columns` values of every row of our result into sum.
void SumOurRows(::engine::cursor::TTableCursor& cursor, int columns, TRowsSum& sum) {
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    std::vector<std::uint8_t> value(1024);
    std::vector<std::optional<std::string>> row(static_cast<std::size_t>(columns));
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        for (int i = 0; i < columns; ++i) {
            std::optional<std::string>& text = row[static_cast<std::size_t>(i)];
            if (cursor.GetFieldValue(i + 1, record.data(), value.data())) {
                text.reset();
                continue;
            }
            const auto read = [&](auto v) {
                std::memcpy(&v, value.data(), sizeof v);
                text = NumberText(static_cast<double>(v));
            };
            switch (cursor.GetFieldDef(i + 1).DataType) {
                case TFieldDataType::SmallInt:
                    read(std::int16_t{});
                    break;
                case TFieldDataType::Boolean:
                case TFieldDataType::Word:
                    read(std::uint16_t{});
                    break;
                case TFieldDataType::Integer:
                    read(std::int32_t{});
                    break;
                case TFieldDataType::LargeInt:
                    read(std::int64_t{});
                    break;
                case TFieldDataType::Float:
                    read(double{});
                    break;
                case TFieldDataType::String:
                    text = reinterpret_cast<const char*>(value.data());
                    break;
                default:
                    std::fprintf(stderr, "a result column of a type the check does not read\n");
                    std::abort();
            }
        }
        sum.Add(row);
    }
}

// Steps SQLite's statement to its end, every row's first `columns` values into sum.
void SumPeerRows(sqlite3_stmt* select, int columns, TRowsSum& sum) {
    std::vector<std::optional<std::string>> row(static_cast<std::size_t>(columns));
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(select)) == SQLITE_ROW) {
        for (int i = 0; i < columns; ++i) {
            std::optional<std::string>& text = row[static_cast<std::size_t>(i)];
            switch (sqlite3_column_type(select, i)) {
                case SQLITE_NULL:
                    text.reset();
                    break;
                case SQLITE_INTEGER:
                case SQLITE_FLOAT:
                    text = NumberText(sqlite3_column_double(select, i));
                    break;
                default:
                    text = reinterpret_cast<const char*>(sqlite3_column_text(select, i));
                    break;
            }
        }
        sum.Add(row);
    }
    if (status != SQLITE_DONE) std::abort();
}

// Our statement prepared, executed, its result summed and the handle freed; the rows affected.
std::int64_t RunOurs(::engine::storage::TDataDirectory* directory, const std::string& text,
                     int columns, TRowsSum* sum) {
    ::engine::sql::TQueryStatement handle(directory);
    handle.Prepare(text);
    ::engine::cursor::TTableCursor* cursor = handle.Execute().ResultCursor;
    if (sum != nullptr) SumOurRows(*cursor, columns, *sum);
    return handle.RowsAffected();
}

// SQLite's statement prepared, stepped with its result summed and finalised; the rows changed.
std::int64_t RunPeer(sqlite3* db, const std::string& text, int columns, TRowsSum* sum) {
    TStatement statement(db, text);
    TRowsSum ignored;
    SumPeerRows(statement, columns, sum != nullptr ? *sum : ignored);
    return sqlite3_changes(db);
}

void CheckAgreement(const char* name, const TRowsSum& ours, const TRowsSum& peer, bool ordered) {
    if (ours.Agrees(peer, ordered)) return;
    std::fprintf(stderr, "%s: the results differ: %lld rows against %lld, row digests %s%s\n", name,
                 static_cast<long long>(ours.rows), static_cast<long long>(peer.rows),
                 ours.rowDigests == peer.rowDigests ? "equal" : "differ",
                 ordered
                     ? (ours.orderDigest == peer.orderDigest ? ", order equal" : ", order differs")
                     : "");
    std::abort();
}

// A SELECT on the shared tables, its text the same on both sides (PeerSql: TOP as LIMIT): run
// once on each side untimed, where the rows must agree (in their order when ordered), then
// measured. Each run prepares, executes, reads the first `columns` values of every row and
// frees the statement, as sql_listing does; small sizes repeat it (up to 20 times, 100,000 rows
// of work a run; not in a one-run smoke run) so that a run is not a few milliseconds.
// peerText, when given, is SQLite's own form of the same question.
std::function<void(benchmark::State&)> CheckedSqlStatement(const char* name, std::string text,
                                                           int columns, bool ordered = false,
                                                           std::string peerText = {}) {
    return [name, text, columns, ordered, peerText](benchmark::State& state) {
        const std::int64_t n = state.range(0);
        const std::int64_t repeats = Runs() > 1 ? std::clamp<std::int64_t>(100000 / n, 1, 20) : 1;
        for (auto _ : state) {
            TFilled& filled = Filled(n);
            filled.ours->session->SetPrivateDir("Memory");
            ::engine::storage::TDataDirectory* directory = filled.ours->directory;
            directory->SetKeepTablesOpen(true);
            TResult result = NewResult(name, n, n * repeats);
            result.oursMode = "statement handle: Prepare, Execute, result read, freed";
            const std::string peerSql = PeerSql(peerText.empty() ? text : peerText);
            TRowsSum oursSum;
            TRowsSum peerSum;
            RunOurs(directory, text, columns, &oursSum);
            RunPeer(filled.peer->db, peerSql, columns, &peerSum);
            CheckAgreement(name, oursSum, peerSum, ordered);
            result.ours = MeasureMedian([&] {
                for (std::int64_t r = 0; r < repeats; ++r) {
                    TRowsSum sum;
                    RunOurs(directory, text, columns, &sum);
                    if (sum.rows != peerSum.rows) std::abort();
                }
            });
            result.ours.fileBytes = filled.ours->FileBytes();
            result.peerSettings = "sqlite: the same statement, prepared, stepped, finalised";
            result.peer = MeasureMedian([&] {
                for (std::int64_t r = 0; r < repeats; ++r) {
                    TRowsSum sum;
                    RunPeer(filled.peer->db, peerSql, columns, &sum);
                    if (sum.rows != peerSum.rows) std::abort();
                }
            });
            result.peer.fileBytes = filled.peer->FileBytes();
            directory->SetKeepTablesOpen(false);
            directory->ReleaseUnusedTables();
            Record(state, std::move(result));
        }
    };
}

// The sub-query of the data changes below: the entries with a piece of format FIL (every
// eleventh entry of the first half, each named twice).
constexpr const char* kFilmEntries = "(SELECT Cinsc FROM Materiais WHERE CodFormato = 'FIL')";

// A data change by one statement on new databases (the entries, and the pieces when
// withPieces, filled anew for each run): ours in the statement's own transaction with its
// intermediate commits as the buffer settings give them and no FLUSH, SQLite's statement
// between BEGIN and COMMIT with synchronous=OFF, so that neither side asks the system to flush
// (as sql_update_all). The rows changed must agree, and afterwards so must every row of the
// check's SELECT (its first `columns` values).
std::function<void(benchmark::State&)> CheckedSqlChange(const char* name, std::string text,
                                                        bool withPieces, std::string check,
                                                        int columns) {
    return [=](benchmark::State& state) {
        const std::int64_t n = state.range(0);
        for (auto _ : state) {
            RecordMedian(state, [&] {
                TResult result = NewResult(name, n, n);
                result.oursMode = "statement handle: Prepare, Execute (own transaction)";
                TOurDatabase ours(Scratch("sql_change"));
                ours.session->SetPrivateDir("Memory");
                ours.Create(kEntries, EntriesDefinition());
                ours.Create(kPieces, PiecesDefinition());
                FillEntries(ours, n);
                if (withPieces) FillPieces(ours, n);
                std::int64_t oursRows = 0;
                result.ours =
                    Measure([&] { oursRows = RunOurs(ours.directory, text, 0, nullptr); });
                result.ours.fileBytes = ours.FileBytes();
                result.peerSettings = "sqlite: BEGIN, the statement, COMMIT; synchronous=OFF";
                TPeerDatabase peer(Scratch("sql_change.sqlite"), "OFF");
                peer.Exec("BEGIN");
                peer.InsertEntries(1, n, n);
                if (withPieces) peer.InsertPieces(1, n, n);
                peer.Exec("COMMIT");
                std::int64_t peerRows = 0;
                result.peer = Measure([&] {
                    peer.Exec("BEGIN");
                    peerRows = RunPeer(peer.db, PeerSql(text), 0, nullptr);
                    peer.Exec("COMMIT");
                });
                result.peer.fileBytes = peer.FileBytes();
                if (oursRows != peerRows || oursRows == 0) {
                    std::fprintf(stderr, "%s: %lld rows changed against %lld\n", name,
                                 static_cast<long long>(oursRows),
                                 static_cast<long long>(peerRows));
                    std::abort();
                }
                result.work = oursRows;
                TRowsSum oursSum;
                TRowsSum peerSum;
                RunOurs(ours.directory, check, columns, &oursSum);
                RunPeer(peer.db, PeerSql(check), columns, &peerSum);
                CheckAgreement(name, oursSum, peerSum, false);
                return result;
            });
        }
    };
}

// One-row SELECTs by key, one per row of the size in a random order, through one statement
// prepared once and executed with a new parameter each time; the row's Titulo read. SQLite: the
// statement prepared once; bind, step, the column read, reset. Both sides run one key untimed
// first; the lengths of the titles read must agree.
void SqlPreparedLookup(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::vector<std::int64_t> order = Shuffled(n, 13);
    for (auto _ : state) {
        TFilled& filled = Filled(n);
        filled.ours->session->SetPrivateDir("Memory");
        ::engine::storage::TDataDirectory* directory = filled.ours->directory;
        directory->SetKeepTablesOpen(true);
        TResult result = NewResult("sql_prepared_lookup", n, n);
        result.oursMode = "statement handle prepared once; per key Execute (parameter), row read";
        std::int64_t oursLength = 0;
        std::int64_t peerLength = 0;
        {
            ::engine::sql::TQueryStatement handle(directory);
            handle.Prepare("SELECT Titulo FROM Trabalhos WHERE Cinsc = ?");
            std::array<::engine::storage::TFieldDescriptor, 1> descriptors{};
            descriptors[0].DataType = TFieldDataType::Integer;
            descriptors[0].Size = 4;
            descriptors[0].Offset = 0;
            std::array<std::uint8_t, 5> data{1};
            std::vector<std::uint8_t> record;
            std::vector<std::uint8_t> value(1024);
            const auto one = [&](std::int64_t key) {
                const auto k = static_cast<std::int32_t>(key);
                std::memcpy(data.data() + 1, &k, 4);
                ::engine::cursor::TTableCursor* cursor =
                    handle.Execute({descriptors, data}).ResultCursor;
                record.resize(cursor->GetRecordSize());
                cursor->SetToBegin();
                if (cursor->GetNextRecord(record.data()) != 0) std::abort();
                if (cursor->GetFieldValue(1, record.data(), value.data())) std::abort();
                oursLength += static_cast<std::int64_t>(
                    std::strlen(reinterpret_cast<const char*>(value.data())));
            };
            one(order[0]);
            oursLength = 0;
            result.ours = MeasureMedian([&] {
                for (const std::int64_t key : order) one(key);
            });
            result.ours.fileBytes = filled.ours->FileBytes();
        }
        result.peerSettings = "sqlite: SELECT by key prepared once; bind, step, column, reset";
        TStatement select(filled.peer->db, "SELECT Titulo FROM trabalhos WHERE Cinsc = ?");
        const auto step = [&](std::int64_t key) {
            sqlite3_bind_int64(select, 1, key);
            if (sqlite3_step(select) != SQLITE_ROW) std::abort();
            peerLength += sqlite3_column_bytes(select, 0);
            sqlite3_reset(select);
        };
        step(order[0]);
        peerLength = 0;
        result.peer = MeasureMedian([&] {
            for (const std::int64_t key : order) step(key);
        });
        result.peer.fileBytes = filled.peer->FileBytes();
        directory->SetKeepTablesOpen(false);
        directory->ReleaseUnusedTables();
        if (oursLength != peerLength || peerLength == 0) {
            std::fprintf(stderr, "sql_prepared_lookup: %lld characters read against %lld\n",
                         static_cast<long long>(oursLength), static_cast<long long>(peerLength));
            std::abort();
        }
        Record(state, std::move(result));
    }
}

// ---- Registration ----------------------------------------------------------------------------

// A prefix LIKE of the client of the middle row (its first ten characters), answered through
// the index of Cliente that ignores case; the columns asked for before the WHERE.
std::string PrefixLikeText(std::int64_t n, const char* columns) {
    char client[72];
    ClientOf(n / 2, client);
    return std::string("SELECT ") + columns + " FROM Trabalhos WHERE Cliente LIKE '" +
           std::string(client, std::min<std::size_t>(std::strlen(client), 10)) + "%'";
}

// Our LIKE tells capitals from small letters; SQLite's does not, and answers it from its index
// of Cliente that ignores case. SQLite is asked the same question: the prefix as a GLOB, which
// tells them apart, through an index of Cliente that does too (kCaseSensitiveClient), as it
// would be asked that question for real.
std::string PeerCaseSensitivePrefix(const std::string& text) {
    std::string sql = PeerSql(text);
    const std::size_t like = sql.find(" LIKE '");
    const std::size_t percent = sql.rfind("%'");
    if (like == std::string::npos || percent == std::string::npos) std::abort();
    sql.replace(percent, 1, "*");
    sql.replace(like, 6, " GLOB");
    return sql;
}

inline constexpr const char* kCaseSensitiveClient =
    "CREATE INDEX iclientecs ON trabalhos (Cliente)";

// The prefix LIKE case: Cliente alone, or the rows' other columns too (neither side answers
// from an index alone), every column read.
std::function<void(benchmark::State&)> PrefixLike(const char* name, const char* columns,
                                                  bool live) {
    return OneSqlStatement(
        name, [columns](std::int64_t n) { return PrefixLikeText(n, columns); },
        {.Live = live, .AllColumns = true, .PeerIndex = kCaseSensitiveClient},
        PeerCaseSensitivePrefix);
}

inline constexpr const char* kRowColumns = "Cliente, Cinsc, CodEmpresa, Titulo, Produto, Valor";

// The statements on the entries table, the listing, and the changes counted by rows.
TCases SqlQueryCases() {
    return {
        {"sql_key_lookup",
         [](benchmark::State& s) {
             SqlStatements(s, "sql_key_lookup", "Memory", KeyLookups, PeerSql);
         }},
        {"sql_key_lookup_reopen",
         [](benchmark::State& s) {
             SqlStatements(s, "sql_key_lookup_reopen", "Memory", KeyLookups, PeerSql,
                           {.KeepTablesOpen = false});
         }},
        {"sql_filter_indexed_equal",
         OneSqlStatement("sql_filter_indexed_equal",
                         [](std::int64_t n) {
                             return FilterText(
                                 "SELECT CodEmpresa, Titulo FROM Trabalhos WHERE CodEmpresa = {lo}",
                                 CompanyCount(n));
                         })},
        {"sql_filter_prefix_like", PrefixLike("sql_filter_prefix_like", "Cliente", false)},
        {"sql_filter_prefix_like_live", PrefixLike("sql_filter_prefix_like_live", "Cliente", true)},
        {"sql_filter_prefix_like_rows",
         PrefixLike("sql_filter_prefix_like_rows", kRowColumns, false)},
        {"sql_filter_infix_like",
         OneSqlStatement("sql_filter_infix_like",
                         [](std::int64_t) {
                             return std::string(
                                 "SELECT Titulo FROM Trabalhos WHERE Titulo LIKE '%vencedor%'");
                         })},
        {"sql_filter_not_equal",
         OneSqlStatement("sql_filter_not_equal",
                         [](std::int64_t) {
                             return std::string(
                                 "SELECT Cinsc FROM Trabalhos WHERE CodAgencia <> 5");
                         })},
        {"sql_order_top10",
         OneSqlStatement("sql_order_top10",
                         [](std::int64_t) {
                             return std::string(
                                 "SELECT Cinsc, Valor FROM Trabalhos ORDER BY Valor TOP 10");
                         })},
        {"sql_left_join", OneSqlStatement("sql_left_join",
                                          [](std::int64_t) {
                                              return std::string(
                                                  "SELECT t.Cinsc, m.Material FROM Trabalhos t "
                                                  "LEFT JOIN Materiais m ON m.Cinsc = t.Cinsc");
                                          })},
        {"sql_listing", SqlListing},
        {"sql_group_count_sum_avg",
         OneSqlStatement("sql_group_count_sum_avg",
                         [](std::int64_t) {
                             return std::string(
                                 "SELECT CodAgencia, COUNT(*), SUM(Valor), AVG(Valor) FROM "
                                 "Trabalhos GROUP BY CodAgencia");
                         })},
        {"sql_count_star", OneSqlStatement("sql_count_star",
                                           [](std::int64_t) {
                                               return std::string("SELECT COUNT(*) FROM Trabalhos");
                                           })},
        {"sql_count_star_where_indexed",
         OneSqlStatement("sql_count_star_where_indexed",
                         [](std::int64_t n) {
                             return FilterText(
                                 "SELECT COUNT(*) FROM Trabalhos WHERE CodEmpresa = {lo}",
                                 CompanyCount(n));
                         })},
        {"sql_count_star_where_scan",
         OneSqlStatement("sql_count_star_where_scan",
                         [](std::int64_t) {
                             return std::string(
                                 "SELECT COUNT(*) FROM Trabalhos WHERE CodAgencia <> 5");
                         })},
        {"sql_insert_commit_flush", SqlInsertFlush},
        {"sql_update_commit_flush", SqlChangeFlush("sql_update_commit_flush", true)},
        {"sql_delete_commit_flush", SqlChangeFlush("sql_delete_commit_flush", false)},
        {"sql_update_all", SqlUpdateAll},
    };
}

// The statements whose rows are checked against SQLite's, then the checked changes.
TCases SqlCheckedCases() {
    return {
        // Every piece with its entry found by key; then also its agency.
        {"sql_join_key", CheckedSqlStatement("sql_join_key",
                                             "SELECT m.Cinsc, m.Seq, t.CodEmpresa FROM Materiais m "
                                             "JOIN Trabalhos t ON t.Cinsc = m.Cinsc",
                                             3)},
        {"sql_join_three", CheckedSqlStatement("sql_join_three",
                                               "SELECT t.Cinsc, m.Seq, a.Agencia FROM Trabalhos t "
                                               "JOIN Materiais m ON m.Cinsc = t.Cinsc "
                                               "JOIN Agencias a ON a.CodAgencia = t.CodAgencia",
                                               3)},
        // The entries with a piece of format FIL (a twenty-second of them), and the others.
        {"sql_in_subquery",
         CheckedSqlStatement(
             "sql_in_subquery",
             std::string("SELECT Cinsc, CodEmpresa FROM Trabalhos WHERE Cinsc IN ") + kFilmEntries,
             2)},
        {"sql_not_in_subquery",
         CheckedSqlStatement(
             "sql_not_in_subquery",
             std::string("SELECT Cinsc, CodEmpresa FROM Trabalhos WHERE Cinsc NOT IN ") +
                 kFilmEntries,
             2)},
        // Whether an entry has a second piece: our dialect has no EXISTS and asks it with IN;
        // SQLite runs its correlated EXISTS.
        {"sql_exists",
         CheckedSqlStatement("sql_exists",
                             "SELECT Cinsc, CodAgencia FROM Trabalhos WHERE Cinsc IN "
                             "(SELECT Cinsc FROM Materiais WHERE Seq = 2)",
                             2, false,
                             "SELECT t.Cinsc, t.CodAgencia FROM trabalhos t WHERE EXISTS "
                             "(SELECT 1 FROM materiais m WHERE m.Cinsc = t.Cinsc AND m.Seq = 2)")},
        {"sql_distinct",
         CheckedSqlStatement("sql_distinct",
                             "SELECT DISTINCT CodAgencia, CodCategoria FROM Trabalhos", 2)},
        // The set operations: a tenth of the entries (their agency below 50) against every
        // piece (the entries of the first half, each twice).
        {"sql_union",
         CheckedSqlStatement("sql_union",
                             "SELECT Cinsc, CodEmpresa FROM Trabalhos WHERE CodAgencia < 50 "
                             "UNION SELECT Cinsc, CodEmpresa FROM Materiais",
                             2)},
        {"sql_intersect",
         CheckedSqlStatement("sql_intersect",
                             "SELECT Cinsc, CodEmpresa FROM Trabalhos WHERE CodAgencia < 50 "
                             "INTERSECT SELECT Cinsc, CodEmpresa FROM Materiais",
                             2)},
        {"sql_except",
         CheckedSqlStatement("sql_except",
                             "SELECT Cinsc, CodEmpresa FROM Trabalhos WHERE CodAgencia < 50 "
                             "EXCEPT SELECT Cinsc, CodEmpresa FROM Materiais",
                             2)},
        {"sql_group_join",
         CheckedSqlStatement("sql_group_join",
                             "SELECT a.Agencia, COUNT(*), SUM(t.Valor) FROM Trabalhos t "
                             "JOIN Agencias a ON a.CodAgencia = t.CodAgencia GROUP BY a.Agencia",
                             3)},
        // Three keys no index holds; the first ten rows in their order must agree.
        {"sql_order_unindexed_top",
         CheckedSqlStatement("sql_order_unindexed_top",
                             "SELECT Cinsc, CodAgencia, Valor FROM Trabalhos "
                             "ORDER BY CodAgencia DESC, Valor, Cinsc TOP 10",
                             3, true)},
        {"sql_prepared_lookup", SqlPreparedLookup},
        {"sql_update_in_subquery",
         CheckedSqlChange("sql_update_in_subquery",
                          std::string("UPDATE Trabalhos SET QtFilme = QtFilme + 1, "
                                      "Valor = Valor * 2 WHERE Cinsc IN ") +
                              kFilmEntries,
                          true, "SELECT Cinsc, QtFilme, Valor FROM Trabalhos", 3)},
        {"sql_delete_in_subquery",
         CheckedSqlChange("sql_delete_in_subquery",
                          std::string("DELETE FROM Trabalhos WHERE Cinsc IN ") + kFilmEntries, true,
                          "SELECT Cinsc, CodEmpresa FROM Trabalhos", 2)},
        {"sql_insert_select",
         CheckedSqlChange("sql_insert_select",
                          "INSERT INTO Materiais SELECT Cinsc, QtFilme, 'NEW', Titulo, "
                          "CodEmpresa FROM Trabalhos",
                          false,
                          "SELECT Cinsc, Seq, CodFormato, Material, CodEmpresa FROM "
                          "Materiais",
                          5)},
    };
}

}  // namespace

TCases SqlCases() {
    TCases cases = SqlQueryCases();
    for (auto& one : SqlCheckedCases()) cases.push_back(std::move(one));
    return cases;
}

}  // namespace bench::engine
