// Differential fuzz target for SELECT execution: the input's bytes choose a query from a small
// grammar of the part of the dialect that SQLite shares (columns, integer arithmetic,
// comparisons, AND, OR, NOT, IS NULL, IN lists and sub-queries, BETWEEN, LIKE, inner and left
// joins, DISTINCT, UNION, INTERSECT and EXCEPT), which runs on this engine and on SQLite over
// the same two tables. When both run it, both return the same rows (as multisets); a query this
// engine refuses with its error, or one SQLite refuses, is skipped. The dialect's conditions are
// two-valued (see TQueryMaker); SQLite is given the same query written with that meaning.
//
// The tables: Agencias (Cod, Grupo, Nome, Saldo; an index on Grupo) and Pecas (Cod, Agencia,
// Titulo; an index on Agencia), with NULLs in every column but the codes, repeated join keys,
// pieces of agencies that do not exist and agencies without pieces. Texts are capitalised words,
// so that the engine's collation and SQLite's byte order agree on them.
//
// Every byte of the input is one choice of the grammar (an exhausted input chooses 0).
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/TableCursor.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/Support.h"
#include "platform/core/Exceptions.h"
#include "tests/fuzz/FuzzFiles.h"
#include "tests/support/DeclaredField.h"

namespace {

using engine::storage::EKESTRAEngineError;
using engine::storage::TFieldDataType;

// ---- The tables ----

struct TColumn {
    const char* Name;
    bool Text;
};
struct TTable {
    const char* Name;
    const char* Alias;
    std::vector<TColumn> Columns;
    std::int16_t Indexed;  // field number of the secondary index
    // Each row's values: empty for NULL.
    std::vector<std::vector<std::optional<std::string>>> Rows;
};

const char* const kWords[] = {"Alfa", "Beta", "Gama", "Delta", "Sigma"};

std::vector<TTable> MakeTables() {
    TTable agencias{"Agencias", "a", {{"Cod", false}, {"Grupo", false}, {"Nome", true}, {"Saldo", false}}, 2, {}};
    for (int i = 1; i <= 20; ++i) {
        std::vector<std::optional<std::string>> row;
        row.emplace_back(std::to_string(i));
        row.push_back(i % 7 == 0 ? std::nullopt : std::optional<std::string>(std::to_string(i % 4)));
        row.push_back(i % 6 == 0 ? std::nullopt : std::optional<std::string>(kWords[(i * 3) % 5]));
        row.push_back(i % 9 == 0 ? std::nullopt
                                 : std::optional<std::string>(std::to_string((i * 37) % 41 - 20)));
        agencias.Rows.push_back(row);
    }
    TTable pecas{"Pecas", "p", {{"Cod", false}, {"Agencia", false}, {"Titulo", true}}, 2, {}};
    for (int i = 1; i <= 24; ++i) {
        std::vector<std::optional<std::string>> row;
        row.emplace_back(std::to_string(i));
        // Agencies 1 - 12 (some twice or more), and 30, which does not exist; 13 - 20 have none.
        row.push_back(i % 11 == 0 ? std::nullopt
                                  : std::optional<std::string>(std::to_string(i % 10 == 0 ? 30 : 1 + (i * 5) % 12)));
        row.push_back(i % 5 == 0 ? std::nullopt : std::optional<std::string>(kWords[i % 5]));
        pecas.Rows.push_back(row);
    }
    return {agencias, pecas};
}

const std::vector<TTable>& Tables() {
    static const std::vector<TTable> tables = MakeTables();
    return tables;
}

struct TDatabases {
    engine::storage::TDataEngine Engine;
    engine::storage::TDataSession Session{&Engine};
    engine::storage::TDataDirectory* Directory = nullptr;
    sqlite3* Sqlite = nullptr;
};

void MakeOurTable(engine::storage::TDataDirectory* directory, const TTable& table) {
    std::unique_ptr<engine::cursor::TTableCursor> cursor =
        engine::cursor::TTableCursor::Create(directory);
    cursor->SetTableName(table.Name);
    cursor->Modes().Exclusive = true;
    engine::storage::TTableDefinition definition;
    for (std::size_t i = 0; i < table.Columns.size(); ++i) {
        definition.Fields.push_back(testsupport::Field(
            static_cast<std::int16_t>(i + 1), table.Columns[i].Name,
            table.Columns[i].Text ? TFieldDataType::String : TFieldDataType::Integer,
            table.Columns[i].Text ? 10 : 0));
    }
    definition.Indexes = {engine::storage::TIndexDescriptor{},
                          testsupport::Index("PorChave", {table.Indexed})};
    cursor->CreateTable(definition, {});
    cursor->OpenCursor();
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    for (const auto& row : table.Rows) {
        cursor->InitRecord(record.data());
        for (std::size_t i = 0; i < row.size(); ++i) {
            const int field = static_cast<int>(i + 1);
            if (!row[i]) {
                cursor->SetFieldValue(field, record.data(), nullptr);
            } else if (table.Columns[i].Text) {
                cursor->SetFieldValue(field, record.data(),
                                      reinterpret_cast<const std::uint8_t*>(row[i]->c_str()));
            } else {
                std::uint8_t bytes[4];
                engine::storage::StoreI32LE(bytes, std::stoi(*row[i]));
                cursor->SetFieldValue(field, record.data(), bytes);
            }
        }
        cursor->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
    }
    cursor->CloseCursor(false);
}

void MakeSqliteTable(sqlite3* db, const TTable& table) {
    std::string create = std::string("CREATE TABLE ") + table.Name + " (";
    for (std::size_t i = 0; i < table.Columns.size(); ++i) {
        create += std::string(i > 0 ? ", " : "") + table.Columns[i].Name +
                  (table.Columns[i].Text ? " TEXT" : " INTEGER");
    }
    fuzzfiles::Check(sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr) ==
                     SQLITE_OK);
    for (const auto& row : table.Rows) {
        std::string insert = std::string("INSERT INTO ") + table.Name + " VALUES (";
        for (std::size_t i = 0; i < row.size(); ++i) {
            insert += i > 0 ? ", " : "";
            if (!row[i]) {
                insert += "NULL";
            } else if (table.Columns[i].Text) {
                insert += "'" + *row[i] + "'";
            } else {
                insert += *row[i];
            }
        }
        fuzzfiles::Check(sqlite3_exec(db, (insert + ")").c_str(), nullptr, nullptr, nullptr) ==
                         SQLITE_OK);
    }
}

TDatabases& Databases() {
    static TDatabases* made = [] {
        // First the scratch folder: it picks the memory file system for the engine's
        // temporary files too (the result tables), before the engine asks where they go.
        const std::string folder = fuzzfiles::ScratchFolder() + "/sql/";
        auto* databases = new TDatabases;
        databases->Engine.BuildLocaleList();
        std::filesystem::create_directories(folder);
        databases->Directory = databases->Session.OpenDataDirectory("Velantrisk", folder, {});
        fuzzfiles::Check(sqlite3_open(":memory:", &databases->Sqlite) == SQLITE_OK);
        sqlite3_exec(databases->Sqlite, "PRAGMA case_sensitive_like = ON", nullptr, nullptr,
                     nullptr);
        for (const TTable& table : Tables()) {
            MakeOurTable(databases->Directory, table);
            MakeSqliteTable(databases->Sqlite, table);
        }
        return databases;
    }();
    return *made;
}

// ---- The query grammar ----

class TChoices {
  public:
    TChoices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // A choice below count.
    int Pick(int count) { return at_ < size_ ? data_[at_++] % count : 0; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A piece of the query as this engine reads it and as SQLite must read it to mean the same.
struct TText {
    std::string Ours;
    std::string Theirs;
};
TText Both(const std::string& text) { return {text, text}; }
TText operator+(const TText& a, const TText& b) { return {a.Ours + b.Ours, a.Theirs + b.Theirs}; }
TText operator+(const TText& a, const std::string& b) { return {a.Ours + b, a.Theirs + b}; }
TText operator+(const std::string& a, const TText& b) { return {a + b.Ours, a + b.Theirs}; }

// The tables a query part reads, with their aliases.
struct TScope {
    std::vector<const TTable*> Tables;
};

// The dialect's conditions are two-valued: a comparison with NULL is FALSE, except that NULL =
// NULL is TRUE and <> with exactly one NULL is TRUE; NOT LIKE, NOT IN and NOT BETWEEN are the
// negations of their positive forms. SQLite's three-valued forms are turned into these: = and
// <> become IS and IS NOT, every other predicate is taken as FALSE where SQLite finds it
// unknown, and an IN sub-query asks whether some of its rows IS the value (NULL too).
class TQueryMaker {
  public:
    explicit TQueryMaker(TChoices& choices) : choices_(choices) {}

    TText Query() {
        if (choices_.Pick(4) != 0) return Select();
        // A set operation: a single integer column on both sides.
        static const char* const operators[] = {" UNION ", " UNION ALL ", " INTERSECT ",
                                                " EXCEPT "};
        TText left = SingleColumnSelect(0, "");
        const std::string op = operators[choices_.Pick(4)];
        return left + op + SingleColumnSelect(0, "");
    }

  private:
    TText Select() {
        TScope scope;
        std::string from;
        switch (choices_.Pick(4)) {
            case 0:
                scope.Tables = {&Tables()[0]};
                from = "Agencias a";
                break;
            case 1:
                scope.Tables = {&Tables()[1]};
                from = "Pecas p";
                break;
            case 2:
                scope.Tables = {&Tables()[0], &Tables()[1]};
                from = "Agencias a JOIN Pecas p ON p.Agencia = a.Cod";
                break;
            default:
                scope.Tables = {&Tables()[0], &Tables()[1]};
                from = "Agencias a LEFT JOIN Pecas p ON p.Agencia = a.Cod";
                break;
        }
        TText text = Both("SELECT ");
        if (choices_.Pick(4) == 0) text = text + "DISTINCT ";
        const int columns = 1 + choices_.Pick(3);
        for (int i = 0; i < columns; ++i) {
            if (i > 0) text = text + ", ";
            text = text + (choices_.Pick(3) == 0 ? Both(Column(scope, true)) : IntExpression(scope, 2));
            text = text + (" AS c" + std::to_string(i));
        }
        text = text + (" FROM " + from);
        if (choices_.Pick(4) != 0) text = text + " WHERE " + Condition(scope, 3, 0);
        return text;
    }

    // One integer column of one table; alias names the column on SQLite's side.
    TText SingleColumnSelect(int nesting, const std::string& alias) {
        TScope scope;
        const int table = choices_.Pick(2);
        scope.Tables = {&Tables()[table]};
        const TText column = IntExpression(scope, 1);
        TText text = "SELECT " + column;
        text.Theirs += alias;
        text = text + (std::string(" FROM ") + Tables()[table].Name + " " + Tables()[table].Alias);
        if (choices_.Pick(2) == 0) text = text + " WHERE " + Condition(scope, 2, nesting + 1);
        return text;
    }

    std::string Column(const TScope& scope, bool text) {
        std::vector<std::string> names;
        for (const TTable* table : scope.Tables) {
            for (const TColumn& column : table->Columns) {
                if (column.Text == text) names.push_back(std::string(table->Alias) + "." + column.Name);
            }
        }
        return names[static_cast<std::size_t>(choices_.Pick(static_cast<int>(names.size())))];
    }

    std::string IntConstant() { return std::to_string(choices_.Pick(25) - 5); }
    std::string TextConstant() { return std::string("'") + kWords[choices_.Pick(5)] + "'"; }

    TText IntExpression(const TScope& scope, int depth) {
        switch (depth > 0 ? choices_.Pick(4) : choices_.Pick(2)) {
            case 0:
                return Both(Column(scope, false));
            case 1:
                return Both(IntConstant());
            default: {
                static const char* const operators[] = {" + ", " - ", " * "};
                TText left = IntExpression(scope, depth - 1);
                const std::string op = operators[choices_.Pick(3)];
                return "(" + left + op + IntExpression(scope, depth - 1) + ")";
            }
        }
    }

    // A predicate SQLite may find unknown, taken as FALSE there, and negated when asked.
    static TText Known(const TText& predicate, bool negated) {
        TText text = predicate;
        text.Theirs = "COALESCE(" + predicate.Theirs + ", 0)";
        if (negated) text = "NOT " + text;
        return text;
    }

    TText Condition(const TScope& scope, int depth, int nesting) {
        switch (choices_.Pick(depth > 0 ? 11 : 8)) {
            case 0:
            case 1: {
                TText left = IntExpression(scope, 1);
                const int op = choices_.Pick(6);
                TText right = IntExpression(scope, 1);
                if (op == 0) return {left.Ours + " = " + right.Ours, left.Theirs + " IS " + right.Theirs};
                if (op == 1) {
                    return {left.Ours + " <> " + right.Ours, left.Theirs + " IS NOT " + right.Theirs};
                }
                static const char* const ordered[] = {" < ", " > ", " <= ", " >= "};
                return Known(left + ordered[op - 2] + right, false);
            }
            case 2: {
                const std::string column = Column(scope, true);
                const bool equal = choices_.Pick(2) == 0;
                const std::string constant = TextConstant();
                return {column + (equal ? " = " : " <> ") + constant,
                        column + (equal ? " IS " : " IS NOT ") + constant};
            }
            case 3: {
                static const char* const patterns[] = {"'A%'", "'%a'", "'_e%'", "'%lt%'", "'G_ma'"};
                const std::string column = Column(scope, true);
                const bool negated = choices_.Pick(3) == 0;
                const std::string pattern = patterns[choices_.Pick(5)];
                TText text = Known(Both(column + " LIKE " + pattern), negated);
                if (negated) text.Ours = column + " NOT LIKE " + pattern;
                return text;
            }
            case 4:
                return Both(Column(scope, choices_.Pick(2) == 0) +
                            (choices_.Pick(2) == 0 ? " IS NULL" : " IS NOT NULL"));
            case 5: {
                TText value = IntExpression(scope, 1);
                const bool negated = choices_.Pick(3) == 0;
                std::string list = IntConstant();
                for (int i = choices_.Pick(3); i > 0; --i) list += ", " + IntConstant();
                TText text = Known(value + " IN (" + list + ")", negated);
                if (negated) text.Ours = value.Ours + " NOT IN (" + list + ")";
                return text;
            }
            case 6: {
                TText value = IntExpression(scope, 1);
                const bool negated = choices_.Pick(3) == 0;
                const std::string range = IntConstant() + " AND " + IntConstant();
                TText text = Known(value + " BETWEEN " + range, negated);
                if (negated) text.Ours = value.Ours + " NOT BETWEEN " + range;
                return text;
            }
            case 7: {
                // The outer side may be NULL, and so may the sub-query's rows: "=" holds
                // between two NULLs, so SQLite is asked whether some row IS the value.
                if (nesting > 0) return Both(Column(scope, false) + " IS NULL");
                const TText value = IntExpression(scope, 1);
                const bool negated = choices_.Pick(3) == 0;
                const TText inner = SingleColumnSelect(nesting, " AS v");
                TText text;
                text.Ours = value.Ours + (negated ? " NOT IN (" : " IN (") + inner.Ours + ")";
                text.Theirs = std::string(negated ? "NOT " : "") + "EXISTS (SELECT 1 FROM (" +
                              inner.Theirs + ") WHERE v IS " + value.Theirs + ")";
                return text;
            }
            case 8:
                return "(" + Condition(scope, depth - 1, nesting) + " AND " +
                       Condition(scope, depth - 1, nesting) + ")";
            case 9:
                return "(" + Condition(scope, depth - 1, nesting) + " OR " +
                       Condition(scope, depth - 1, nesting) + ")";
            default:
                return "NOT (" + Condition(scope, depth - 1, nesting) + ")";
        }
    }

    TChoices& choices_;
};

// ---- Running the query on both sides ----

using TRows = std::vector<std::string>;

std::string NumberText(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Our rows, or nothing when the engine refuses the query.
std::optional<TRows> OurRows(const std::string& sql) {
    auto handle = std::make_unique<engine::sql::TQueryStatement>(Databases().Directory);
    engine::cursor::TTableCursor* cursor = nullptr;
    try {
        handle->Prepare(sql);
        cursor = handle->Execute().ResultCursor;
    } catch (const EKESTRAEngineError&) {
        return std::nullopt;
    }
    fuzzfiles::Check(cursor != nullptr);
    const int columns = handle->Statement().VisibleColumnCount();
    TRows rows;
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    std::vector<std::uint8_t> value(1024);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
        std::string row;
        for (int position = 1; position <= columns; ++position) {
            if (position > 1) row += "|";
            std::fill(value.begin(), value.end(), 0);
            if (cursor->GetFieldValue(position, record.data(), value.data())) {
                row += "NULL";
                continue;
            }
            switch (cursor->GetFieldDefAt(position).DataType) {
                case TFieldDataType::String:
                    row += reinterpret_cast<const char*>(value.data());
                    break;
                case TFieldDataType::Integer:
                    row += std::to_string(engine::storage::LoadI32LE(value.data()));
                    break;
                case TFieldDataType::SmallInt:
                    row += std::to_string(engine::storage::LoadI16LE(value.data()));
                    break;
                case TFieldDataType::Word:
                case TFieldDataType::Boolean:
                    row += std::to_string(engine::storage::LoadU16LE(value.data()));
                    break;
                case TFieldDataType::LargeInt:
                    row += std::to_string(
                        static_cast<long long>(engine::storage::LoadU64LE(value.data())));
                    break;
                case TFieldDataType::Float:
                    row += NumberText(engine::storage::LoadDoubleLE(value.data()));
                    break;
                default:
                    row += "?";
                    break;
            }
        }
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// SQLite's rows, or nothing when it refuses the query.
std::optional<TRows> TheirRows(const std::string& sql) {
    sqlite3* db = Databases().Sqlite;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    TRows rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            if (i > 0) row += "|";
            switch (sqlite3_column_type(statement, i)) {
                case SQLITE_NULL:
                    row += "NULL";
                    break;
                case SQLITE_INTEGER:
                    row += std::to_string(sqlite3_column_int64(statement, i));
                    break;
                case SQLITE_FLOAT:
                    row += NumberText(sqlite3_column_double(statement, i));
                    break;
                default:
                    row += reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                    break;
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE) return std::nullopt;
    std::sort(rows.begin(), rows.end());
    return rows;
}

void Report(const TText& sql, const TRows& ours, const TRows& theirs) {
    std::fprintf(stderr, "Rows differ for: %s\n  SQLite ran: %s\n", sql.Ours.c_str(),
                 sql.Theirs.c_str());
    TRows extra;
    TRows missing;
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                        std::back_inserter(extra));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(),
                        std::back_inserter(missing));
    for (const std::string& row : extra) std::fprintf(stderr, "  extra:   %s\n", row.c_str());
    for (const std::string& row : missing) std::fprintf(stderr, "  missing: %s\n", row.c_str());
}

// The seeds: choices drawn from a fixed sequence, one query each.
void WriteSeeds() {
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        std::string bytes;
        std::uint32_t state = seed * 2654435761u;
        for (int i = 0; i < 48; ++i) {
            state = state * 1103515245u + 12345u;
            bytes += static_cast<char>(state >> 24);
        }
        fuzzfiles::WriteSeed("query-" + std::to_string(seed), bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    TChoices choices(data, size);
    const TText sql = TQueryMaker(choices).Query();
    const std::optional<TRows> ours = OurRows(sql.Ours);
    if (!ours) return 0;
    const std::optional<TRows> theirs = TheirRows(sql.Theirs);
    if (!theirs) return 0;
    if (*ours != *theirs) {
        Report(sql, *ours, *theirs);
        std::abort();
    }
    return 0;
}
