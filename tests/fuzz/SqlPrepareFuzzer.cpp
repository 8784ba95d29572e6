// Fuzz target for SQL text through a statement handle on a database: the text is prepared twice
// on one handle, and both times the outcome is the same: the same statement (kind, text,
// parameter markers, tables, columns, conditions and nested statements), or the same engine
// error (code, message, line and column). A refused text is an error at a line and column
// inside the text (a parse error, or a table the database does not have); a prepared one hides
// the password of ENCRYPTED WITH in every statement text.
//
// The input's first byte is the column the text starts at (1 + its value); the rest is the text.
// The dictionary sql.dict beside this file holds the dialect's keywords and punctuation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/ExpTree.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"
#include "tests/fuzz/FuzzFiles.h"

namespace {

using engine::sql::TDataQuery;
using engine::storage::EKESTRAEngineError;

// A short form of a prepared statement and everything nested in it.
void Describe(const TDataQuery& query, std::string& out) {
    out += std::to_string(static_cast<int>(query.Kind));
    out += '|';
    out += query.StatementText;
    out += '|';
    if (!query.Password.empty()) {
        // No statement text shows the password of ENCRYPTED WITH.
        fuzzfiles::Check(query.StatementText.find("'********'") != std::string::npos);
    }
    for (const auto& table : query.SourceTables) out += table->TableName.str() + ",";
    out += '|';
    for (const auto& column : query.ResultColumns)
        out += column->ItemText.str() + "=" + column->Alias.str() + ",";
    out += '|';
    if (query.WherePresent) out += engine::expr::ExpressionToText(query.Where.get());
    out += '|';
    if (query.HavingPresent) out += engine::expr::ExpressionToText(query.Having.get());
    out += '|';
    for (const auto& join : query.JoinConditions)
        out += engine::expr::ExpressionToText(join->Condition.get()) + ",";
    out += '|' + std::to_string(query.OrderByItems.size()) + '|' +
           std::to_string(query.GroupByItems.size()) + '|' + std::to_string(query.Top);
    for (const auto& sub : query.SubQueries) {
        out += "{";
        Describe(*sub, out);
        out += "}";
    }
    for (const auto& part : query.SetParts) {
        out += "[";
        Describe(*part, out);
        out += "]";
    }
}

// The outcome of one Prepare, as text.
std::string PrepareOnce(engine::sql::TQueryStatement& handle, std::string_view text,
                        std::int32_t column) {
    try {
        handle.Prepare(text, 1, column);
    } catch (const EKESTRAEngineError& error) {
        // Every refusal points at its place in the text: a syntax error at its token, a table
        // the database does not have (in any part or sub-query) at its name.
        fuzzfiles::Check(error.ContextLine() >= 1 && error.ContextColumn() >= 1);
        fuzzfiles::Check(!handle.Prepared());
        return "error " + std::to_string(error.ErrorCode()) + " " + error.ContextText() + " at " +
               std::to_string(error.ContextLine()) + ":" + std::to_string(error.ContextColumn());
    }
    fuzzfiles::Check(handle.Prepared());
    fuzzfiles::Check(handle.ParamCount() == static_cast<std::int32_t>(handle.Parameters().size()));
    for (const auto* marker : handle.Parameters()) fuzzfiles::Check(marker != nullptr);
    std::string out = "prepared " + std::to_string(handle.ParamCount()) + " ";
    Describe(handle.Statement(), out);
    return out;
}

struct TDatabase {
    engine::storage::TDataEngine Engine;
    engine::storage::TDataSession Session{&Engine};
    engine::storage::TDataDirectory* Directory = nullptr;
};

TDatabase& Database() {
    static TDatabase* database = [] {
        auto* made = new TDatabase;
        made->Engine.BuildLocaleList();
        made->Directory =
            made->Session.OpenDataDirectory("Velantrisk", fuzzfiles::ScratchFolder() + "/", {});
        return made;
    }();
    return *database;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::int32_t column = 1 + data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto handle = std::make_unique<engine::sql::TQueryStatement>(Database().Directory);
    const std::string first = PrepareOnce(*handle, text, column);
    const std::string second = PrepareOnce(*handle, text, column);
    fuzzfiles::Check(first == second);
    return 0;
}
