/*
 * Cuts a script into statements and comment lines, runs each statement on the data folder and
 * writes what it gives. SplitScript carries the quote or bracket state from line to line, so a ";"
 * inside a string that spans lines does not end the statement. RunScript echoes each item, then
 * prepares and executes it on a new TQueryStatement, and either hands the result cursor to
 * WriteResult or prints the affected-row count. WriteResult formats each value through ValueText.
 * Text is converted to CP1252 on the way into the engine and back to UTF-8 on the way out.
 */
#include "tools/sql/SqlScript.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "engine/cursor/TableCursor.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Cp1252.h"

namespace tools::sql {

using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;

namespace {

// Strips spaces, tabs and carriage returns, so a script saved with CRLF line ends splits the same
// way as one with LF; newlines never reach here because lines are already split.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// A value of a result row as text: the engine's own conversion to a string (a memo as its
// text, another BLOB as its size).
std::string ValueText(engine::cursor::TTableCursor& cursor, int position, std::uint8_t* record) {
    const TFieldDescriptor& field = cursor.GetFieldDefAt(position);
    // A true result with no buffer is taken as NULL; the value itself is read below only when it
    // is not NULL.
    if (cursor.GetFieldValue(position, record, nullptr)) return "NULL";
    if (field.DataType == TFieldDataType::Blob) {
        std::uint32_t size = 0;
        // Opening the BLOB for reading fills size, and the bytes are read only when there are any;
        // the BLOB is freed again on both paths.
        cursor.OpenBlob(position, record, size, true, false, engine::storage::TBlobOpenMode::Read);
        std::string bytes(size, '\0');
        if (size > 0) cursor.GetBlob(position, record, false, size, bytes.data(), 0);
        cursor.FreeBlob(position, record, false);
        // A memo returns its raw CP1252 bytes; the caller converts them to UTF-8.
        if (field.SubType == engine::storage::TFieldSubType::Memo) return bytes;
        return "(BLOB " + std::to_string(size) + " bytes)";
    }
    engine::expr::TExpToken value;
    value.DataType = field.DataType;
    value.SubType = field.SubType;
    value.Scale = field.Decimals;
    // One byte beyond the physical size and at least 2, so a string that fills its column still
    // ends in the zero from the memset below; for example, PhysicalSize 0 gives 2.
    const std::int32_t capacity = std::max<std::int32_t>(field.PhysicalSize + 1, 2);
    value.ReserveValueBuffer(capacity);
    std::memset(value.Value(), 0, static_cast<std::size_t>(value.ValueCapacity()));
    cursor.GetFieldValue(position, record, value.Value());
    value.IsNull = false;
    if (field.DataType == TFieldDataType::String) {
        // String fields are taken straight from the zeroed buffer, up to the first zero byte.
        return std::string(reinterpret_cast<const char*>(value.Value()));
    }
    // Any other type is converted by the engine into a string token of 256 characters; "?" stands
    // for a value the conversion turns into NULL.
    value.Size = field.PhysicalSize;
    engine::expr::TExpToken text;
    text.DataType = TFieldDataType::String;
    text.Size = 256;
    engine::expr::AssignConvertedValue(text, value);
    if (text.IsNull) return "?";
    return std::string(reinterpret_cast<const char*>(text.Value()));
}

void WriteResult(engine::sql::TQueryStatement& handle, engine::cursor::TTableCursor& cursor,
                 std::ostream& out) {
    const engine::sql::TDataQuery& statement = handle.Statement();
    // Positions are 1-based; an identity query shows one column, any other query only its visible
    // columns.
    const int columns = statement.Identity ? 1 : statement.VisibleColumnCount();
    for (int position = 1; position <= columns; ++position) {
        out << (position > 1 ? "|" : "")
            << platform::Cp1252ToUtf8(cursor.GetFieldDefAt(position).Name.view());
    }
    out << "\n";
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    std::int32_t rows = 0;
    cursor.SetToBegin();
    // A result of 0 means a record was read into the buffer; any other value ends the listing.
    while (cursor.GetNextRecord(record.data()) == 0) {
        for (int position = 1; position <= columns; ++position) {
            out << (position > 1 ? "|" : "")
                << platform::Cp1252ToUtf8(ValueText(cursor, position, record.data()));
        }
        out << "\n";
        ++rows;
    }
    // Example: 1 gives "(1 row)" and 0 gives "(0 rows)".
    out << "(" << rows << (rows == 1 ? " row)\n" : " rows)\n");
}

}  // namespace

std::vector<TScriptItem> SplitScript(std::string_view script) {
    std::vector<TScriptItem> items;
    std::string statement;  // the text read so far of the statement not yet ended
    int statementLine = 0;
    char closing = 0;  // the character that ends the quote or bracket we are in
    int line = 0;
    std::size_t start = 0;
    // The "<=" lets a last line with no newline be read; the break at the end of the loop stops
    // after the line that reaches the end of the text.
    while (start <= script.size()) {
        std::size_t end = script.find('\n', start);
        if (end == std::string_view::npos) end = script.size();
        std::string_view rest = script.substr(start, end - start);
        ++line;
        start = end + 1;
        // A line may end several statements and begin another; what follows the last ";" of a
        // line belongs to the next statement, or is a comment when it starts with "--".
        while (true) {
            // Comments and blank lines are only recognised at the start of a statement and outside
            // any quote; once a statement has begun, "--" is ordinary text.
            if (Trimmed(statement).empty() && closing == 0) {
                const std::string_view trimmed = Trimmed(rest);
                if (trimmed.empty()) {
                    statement.clear();
                    break;
                }
                if (trimmed.substr(0, 2) == "--") {
                    statement.clear();
                    items.push_back({std::string(trimmed), line, true});
                    break;
                }
                // The statement is reported at the line of its first non-blank text, not at the
                // line where it ends.
                statementLine = line;
                if (!statement.empty()) statement.clear();
            }
            std::size_t stop = std::string_view::npos;
            // Scans for the first ";" outside quotes and brackets; a doubled quote ('') closes and
            // reopens the quote, so the state stays correct.
            for (std::size_t i = 0; i < rest.size() && stop == std::string_view::npos; ++i) {
                const char c = rest[i];
                if (closing != 0) {
                    if (c == closing) closing = 0;
                } else if (c == '\'' || c == '"') {
                    closing = c;
                } else if (c == '[') {
                    closing = ']';
                } else if (c == ';') {
                    stop = i;
                }
            }
            if (stop == std::string_view::npos) {
                if (!statement.empty()) statement += "\n";
                // A whitespace-only line inside a statement is kept as an empty line, so the
                // statement keeps its line layout.
                statement += std::string(Trimmed(rest).empty() ? std::string_view() : rest);
                break;
            }
            if (!statement.empty()) statement += "\n";
            // The ";" stays part of the statement text.
            statement += std::string(rest.substr(0, stop + 1));
            items.push_back({std::string(Trimmed(statement)), statementLine, false});
            statement.clear();
            // The text after the ";" goes round the loop again; it may begin another statement or
            // be a "--" comment.
            rest = rest.substr(stop + 1);
        }
        if (end == script.size()) break;
    }
    // A last statement with no ";" is still run.
    if (!Trimmed(statement).empty())
        items.push_back({std::string(Trimmed(statement)), statementLine, false});
    return items;
}

int RunScript(engine::storage::TDataDirectory& database, std::string_view script,
              std::ostream& out) {
    int failed = 0;
    for (const TScriptItem& item : SplitScript(script)) {
        if (item.IsComment) {
            out << item.Text << "\n";
            continue;
        }
        // Echoes every line of the statement with "> ", including the lines of a statement that
        // spans several.
        std::size_t start = 0;
        while (start <= item.Text.size()) {
            std::size_t end = item.Text.find('\n', start);
            if (end == std::string::npos) end = item.Text.size();
            out << "> " << std::string_view(item.Text).substr(start, end - start) << "\n";
            start = end + 1;
        }
        try {
            // A new statement handle for each item, so nothing prepared by one statement carries
            // over to the next.
            engine::sql::TQueryStatement handle(&database);
            // VERIFY and REPAIR tell what they found line by line.
            handle.SetLogCallback([&out](std::string_view message) {
                out << platform::Cp1252ToUtf8(Trimmed(message)) << "\n";
            });
            handle.Prepare(platform::Utf8ToCp1252(item.Text));
            const engine::sql::TExecuteResult result = handle.Execute();
            if (result.ResultCursor != nullptr) {
                WriteResult(handle, *result.ResultCursor, out);
            } else {
                out << "(" << handle.RowsAffected() << " rows affected)\n";
            }
        } catch (const engine::storage::EKESTRAEngineError& error) {
            ++failed;
            // The context text is shown when the engine gives one, otherwise the error text.
            out << "error " << error.ErrorCode() << " at " << error.ContextLine() << ":"
                << error.ContextColumn() << ": "
                << platform::Cp1252ToUtf8(error.ContextText().empty() ? error.ErrorText()
                                                                      : error.ContextText())
                << "\n";
        }
        out << "\n";
    }
    return failed;
}

}  // namespace tools::sql
