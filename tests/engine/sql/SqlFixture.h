// The three-table fixture of the SQL engine tests (companies, their agencies, the agencies'
// entries), made in our engine and, with the same rows, in an SQLite database; and a statement
// handle whose SELECT runs through the engine's own walk over the candidate rows, so that a
// query's rows can be compared with what SQLite returns for it; and the values of a
// statement's "?" parameters.
//
// The data has what joins must get right: companies without agencies, agencies of a company
// that does not exist, agencies without entries, entries of an agency that does not exist,
// repeated join keys, NULL in columns that no join compares, and keys served by an index on
// one side of a join and by none on the other.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/expr/ExpressionEvaluator.h"
#include "tests/engine/sql/SqlTestTools.h"

namespace engine::sql::sqltest {

using TValue = std::optional<std::variant<std::int32_t, std::string>>;
using TRow = std::vector<TValue>;

struct TColumnDef {
    std::string Name;
    engine::storage::TFieldDataType Type;
    std::uint16_t Size = 0;
};

struct TTableData {
    std::string Name;
    std::vector<TColumnDef> Columns;
    std::vector<std::vector<std::int16_t>> Indexes;  // secondary indexes by field number
    std::vector<TRow> Rows;
};

// A "?" parameter's value: NULL (of the type given by the integer), an integer, a float or a
// text.
struct TNull {
    engine::storage::TFieldDataType Type = engine::storage::TFieldDataType::Integer;
};
using TParam = std::variant<TNull, std::int32_t, double, std::string>;

// The descriptors and buffer of a list of parameter values.
struct TParamRecord {
    explicit TParamRecord(const std::vector<TParam>& values) {
        for (const TParam& value : values) {
            engine::storage::TFieldDescriptor descriptor;
            descriptor.Offset = static_cast<std::uint16_t>(data.size());
            std::vector<std::uint8_t> bytes;
            if (const auto* null = std::get_if<TNull>(&value)) {
                descriptor.DataType = null->Type;
                bytes.assign(null->Type == engine::storage::TFieldDataType::String ? 2 : 8, 0);
            } else if (const auto* number = std::get_if<std::int32_t>(&value)) {
                descriptor.DataType = engine::storage::TFieldDataType::Integer;
                bytes.resize(4);
                std::memcpy(bytes.data(), number, 4);
            } else if (const auto* real = std::get_if<double>(&value)) {
                descriptor.DataType = engine::storage::TFieldDataType::Float;
                bytes.resize(8);
                std::memcpy(bytes.data(), real, 8);
            } else {
                const std::string& text = std::get<std::string>(value);
                descriptor.DataType = engine::storage::TFieldDataType::String;
                bytes.assign(text.begin(), text.end());
                bytes.push_back(0);
            }
            descriptor.Size = static_cast<std::uint16_t>(bytes.size());
            data.push_back(std::holds_alternative<TNull>(value) ? 0 : 1);
            data.insert(data.end(), bytes.begin(), bytes.end());
            descriptors.push_back(descriptor);
        }
    }
    TStatementParams Params() const { return {descriptors, data}; }

    std::vector<engine::storage::TFieldDescriptor> descriptors;
    std::vector<std::uint8_t> data;
};

// Empresas (6), Agencias (12), Trabalhos (40).
inline std::vector<TTableData> ThreeTables() {
    using T = engine::storage::TFieldDataType;
    TTableData empresas{
        "Empresas",
        {{"CodEmpresa", T::Integer}, {"Nome", T::String, 30}, {"Estado", T::String, 2}},
        {},
        {}};
    const char* states[] = {"SP", "RJ", "SP", "MG", "RS", "SP"};
    for (int i = 1; i <= 6; ++i) {
        empresas.Rows.push_back({i, "Empresa " + std::to_string(i), std::string(states[i - 1])});
    }
    TTableData agencias{
        "Agencias",
        {{"CodAgencia", T::Integer}, {"CodEmpresa", T::Integer}, {"Nome", T::String, 30}},
        {{1}, {2}},
        {}};
    const int companyOf[] = {1, 1, 2, 2, 2, 3, 4, 99, 1, 3, 4, 98};
    const char* names[] = {"Alfa", "Beta", "Gama", "Delta", "Epsilon", "Zeta",
                           "Eta",  "Teta", "Iota", "Capa",  "Lambda",  "Mi"};
    for (int i = 1; i <= 12; ++i) {
        agencias.Rows.push_back({i, companyOf[i - 1], std::string(names[i - 1])});
    }
    TTableData trabalhos{"Trabalhos",
                         {{"CodTrabalho", T::Integer},
                          {"CodAgencia", T::Integer},
                          {"Titulo", T::String, 40},
                          {"Valor", T::Integer}},
                         {{2}},
                         {}};
    for (int i = 1; i <= 40; ++i) {
        // Agencies 1 - 10 and the missing 50; 11 and 12 get none.
        const int agency = i % 13 == 0 ? 50 : 1 + (i * 7) % 10;
        TValue title = i % 9 == 0 ? TValue() : TValue("Trabalho " + std::to_string(i));
        trabalhos.Rows.push_back({i, agency, title, (i * 37) % 500});
    }
    return {empresas, agencias, trabalhos};
}

// The rows of a query as texts, one per row, columns separated by "|"; sorted, so that two
// results compare as multisets.
using TRows = std::vector<std::string>;

inline TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// What one result has that the other lacks (as multisets), for failure messages.
inline std::string Difference(const TRows& ours, const TRows& theirs) {
    TRows extra;
    TRows missing;
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                        std::back_inserter(extra));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(),
                        std::back_inserter(missing));
    std::string text;
    for (const std::string& row : extra) text += "\n  extra:   " + row;
    for (const std::string& row : missing) text += "\n  missing: " + row;
    return text;
}

// The same tables in SQLite, in memory.
class TSqliteMirror {
  public:
    TSqliteMirror() {
        sqlite3_open(":memory:", &db_);
        Exec("PRAGMA case_sensitive_like = ON");
    }
    ~TSqliteMirror() { sqlite3_close(db_); }
    TSqliteMirror(const TSqliteMirror&) = delete;
    TSqliteMirror& operator=(const TSqliteMirror&) = delete;

    void Exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            ADD_FAILURE() << "SQLite: " << (message != nullptr ? message : "?") << " in " << sql;
        }
        sqlite3_free(message);
    }

    void Load(const TTableData& table) {
        std::string create = "CREATE TABLE " + table.Name + " (";
        for (std::size_t i = 0; i < table.Columns.size(); ++i) {
            const bool text = table.Columns[i].Type == engine::storage::TFieldDataType::String;
            create += (i > 0 ? ", " : "") + table.Columns[i].Name + (text ? " TEXT" : " INTEGER");
        }
        Exec(create + ")");
        for (const TRow& row : table.Rows) {
            std::string insert = "INSERT INTO " + table.Name + " VALUES (";
            for (std::size_t i = 0; i < row.size(); ++i) {
                insert += i > 0 ? ", " : "";
                if (!row[i].has_value()) {
                    insert += "NULL";
                } else if (const auto* number = std::get_if<std::int32_t>(&*row[i])) {
                    insert += std::to_string(*number);
                } else {
                    insert += "'" + std::get<std::string>(*row[i]) + "'";
                }
            }
            Exec(insert + ")");
        }
    }

    TRows Query(const std::string& sql) {
        TRows rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "SQLite: " << sqlite3_errmsg(db_) << " in " << sql;
            return rows;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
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
                    default:
                        row += reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                        break;
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }

  private:
    sqlite3* db_ = nullptr;
};

// A value of an evaluated node as the row texts show it.
inline std::string ValueText(const engine::expr::TExpToken& node) {
    using T = engine::storage::TFieldDataType;
    if (node.IsNull) return "NULL";
    switch (node.DataType) {
        case T::String:
            return std::string(node.StringValue());
        case T::SmallInt:
            return std::to_string(node.ReadValue<std::int16_t>());
        case T::Word:
        case T::Boolean:
            return std::to_string(node.ReadValue<std::uint16_t>());
        case T::LargeInt:
            return std::to_string(node.ReadValue<std::int64_t>());
        case T::Integer:
            return std::to_string(node.ReadValue<std::int32_t>());
        default:
            return "?";
    }
}

// The rows of a result cursor in its order, "|" between columns.
inline TRows ReadRows(engine::cursor::TTableCursor& cursor, int columns) {
    TRows rows;
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    std::vector<std::uint8_t> value(1024);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::string row;
        for (int position = 1; position <= columns; ++position) {
            if (position > 1) row += "|";
            std::fill(value.begin(), value.end(), 0);
            if (cursor.GetFieldValue(position, record.data(), value.data())) {
                row += "NULL";
                continue;
            }
            std::int32_t i32 = 0;
            std::int16_t i16 = 0;
            std::int64_t i64 = 0;
            switch (cursor.GetFieldDefAt(position).DataType) {
                case engine::storage::TFieldDataType::String:
                    row += reinterpret_cast<const char*>(value.data());
                    break;
                case engine::storage::TFieldDataType::Integer:
                    std::memcpy(&i32, value.data(), 4);
                    row += std::to_string(i32);
                    break;
                case engine::storage::TFieldDataType::SmallInt:
                case engine::storage::TFieldDataType::Boolean:
                    std::memcpy(&i16, value.data(), 2);
                    row += std::to_string(i16);
                    break;
                case engine::storage::TFieldDataType::LargeInt:
                    std::memcpy(&i64, value.data(), 8);
                    row += std::to_string(i64);
                    break;
                default:
                    row += "?";
                    break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// A SELECT runner that walks the candidate rows itself (the result table comes later): the
// reset, the WHERE distribution and join order, the walk, the scan expression and row
// condition, and each visible column evaluated for each row.
class TRowWalker final : public TStatementRunner {
  public:
    explicit TRowWalker(TRows* rows) : rows_(rows) {}
    void Prepare(TDataQuery& statement) override { statement.PrepareSelect(); }
    engine::cursor::TTableCursor* Execute(TDataQuery& statement) override {
        rows_->clear();
        statement.ResetForExecution();
        statement.PrepareRowGeneration();
        for (bool found = statement.DriverFirst(); found; found = statement.DriverNext()) {
            if (!statement.TestScanExpression() || !statement.TestRowCondition()) continue;
            std::string row;
            bool first = true;
            for (const auto& column : statement.ResultColumns) {
                if (column->Hidden) continue;
                engine::expr::EvaluateExpression(column->Expression.get(), nullptr, &statement,
                                                 statement.Locale);
                row += (first ? "" : "|") + ValueText(*column->Expression);
                first = false;
            }
            rows_->push_back(std::move(row));
        }
        statement.RowsAffected = static_cast<std::int32_t>(rows_->size());
        return nullptr;
    }

  private:
    TRows* rows_;
};

class TWalkingStatement : public TQueryStatement {
  public:
    using TQueryStatement::TQueryStatement;
    std::unique_ptr<TStatementRunner> MakeRunner(TStatementKind kind) const override {
        if (kind != TStatementKind::Select) return TQueryStatement::MakeRunner(kind);
        return std::make_unique<TRowWalker>(&Rows);
    }
    mutable TRows Rows;
};

// The fixture in both engines.
class SqlFixtureTest : public SqlTest {
  public:
    void Load(const std::vector<TTableData>& tables) {
        for (const TTableData& table : tables) {
            std::vector<engine::storage::TFieldDescriptor> fields;
            for (std::size_t i = 0; i < table.Columns.size(); ++i) {
                fields.push_back(testsupport::Field(static_cast<std::int16_t>(i + 1),
                                                    table.Columns[i].Name, table.Columns[i].Type,
                                                    table.Columns[i].Size));
            }
            std::vector<engine::storage::TIndexDescriptor> indexes;
            for (const auto& numbers : table.Indexes) {
                engine::storage::TIndexDescriptor index;
                std::string name = "Por";
                for (std::int16_t n : numbers) name += table.Columns[n - 1].Name;
                index.Name.assign(name);
                for (std::size_t i = 0; i < numbers.size(); ++i) index.FieldNumbers[i] = numbers[i];
                indexes.push_back(index);
            }
            MakeTable(table.Name, fields, indexes);
            Fill(table);
            sqlite.Load(table);
        }
    }

    void Fill(const TTableData& table, engine::storage::TDataDirectory* where = nullptr) {
        std::unique_ptr<engine::cursor::TTableCursor> cursor =
            engine::cursor::TTableCursor::Create(where != nullptr ? where : directory);
        cursor->SetTableName(table.Name);
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (const TRow& row : table.Rows) {
            cursor->InitRecord(record.data());
            for (std::size_t i = 0; i < row.size(); ++i) {
                const int field = static_cast<int>(i + 1);
                if (!row[i].has_value()) {
                    cursor->SetFieldValue(field, record.data(), nullptr);
                } else if (const auto* number = std::get_if<std::int32_t>(&*row[i])) {
                    std::uint8_t bytes[4];
                    std::memcpy(bytes, number, sizeof bytes);
                    cursor->SetFieldValue(field, record.data(), bytes);
                } else {
                    const std::string& text = std::get<std::string>(*row[i]);
                    cursor->SetFieldValue(field, record.data(),
                                          reinterpret_cast<const std::uint8_t*>(text.c_str()));
                }
            }
            cursor->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
        }
    }

    // Our rows of a SELECT (sorted), walked by the engine.
    // Prepares and runs one statement; its rows affected.
    std::int32_t Run(std::string_view sql) {
        TQueryStatement handle(directory);
        handle.Prepare(sql);
        handle.Execute();
        return handle.RowsAffected();
    }

    TRows Table(const std::string& name) { return Ours("SELECT * FROM " + name); }

    TRows Ours(std::string_view sql, std::string* plan = nullptr) {
        auto handle = std::make_unique<TWalkingStatement>(directory);
        handle->Prepare(sql);
        const TExecuteResult result = handle->Execute({}, plan != nullptr);
        if (plan != nullptr) *plan = result.PlanText;
        return Sorted(handle->Rows);
    }

    TRows Theirs(const std::string& sql) { return Sorted(sqlite.Query(sql)); }

    // A SELECT's rows both walked here and run whole into its result table (the tables then
    // read under the read locks held for the walk, with only the fields read), each against
    // SQLite's as multisets. The select list's columns are counted by its commas: the
    // statements given name no function with more than one argument.
    void ExpectWalkedAndResultRowsAsSqlite(const char* sql) {
        SCOPED_TRACE(sql);
        const TRows theirs = Theirs(sql);
        EXPECT_EQ(Ours(sql), theirs);
        TQueryStatement handle(directory);
        handle.Prepare(sql);
        engine::cursor::TTableCursor* result = handle.Execute().ResultCursor;
        const std::string_view text(sql);
        const std::string_view list = text.substr(0, text.find(" FROM "));
        const int columns = static_cast<int>(std::count(list.begin(), list.end(), ',')) + 1;
        const TRows ours = Sorted(ReadRows(*result, columns));
        EXPECT_EQ(ours, theirs) << Difference(ours, theirs);
    }

    // Each case's rows (run gives ours) against SQLite's for its text (Theirs, or the same
    // text when empty): in order when Ordered, else as multisets.
    template <class TCases, class TRun>
    void CompareWithSqlite(const TCases& cases, const TRun& run) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Ours);
            TRows ours;
            const TRaised raised = Raised([&] { ours = run(c.Ours); });
            ASSERT_EQ(raised.Code, 0) << raised.Message;
            const std::string theirText = c.Theirs.empty() ? c.Ours : c.Theirs;
            if (c.Ordered) {
                EXPECT_EQ(ours, sqlite.Query(theirText));
            } else {
                const TRows theirs = Theirs(theirText);
                EXPECT_EQ(Sorted(ours), theirs) << Difference(Sorted(ours), theirs);
            }
        }
    }

    TSqliteMirror sqlite;
};

}  // namespace engine::sql::sqltest
