// The owner of an expression: what the expression language asks of the layer that uses it.
//
// The expression language sits below the table cursor and the SQL engine and never names their
// types. A cursor (for its filters and record checks), a parsed SQL statement and a statement
// handle implement TExpOwner; the parser, the type checker and the evaluator reach them only
// through it. A column node's Source is an opaque TExpColumnSource that the owner's column
// binding sets and that only the owner interprets again (for values and text search).
//
// Every hook has a default that suits an owner without that facility (a table filter has no
// sub-queries and no parameters), so an owner overrides only what it supplies. Except for
// ErrorContext, the defaults never raise.
//
// The caller guarantees: an owner outlives every parser, tree and node that refers to it. Hooks
// run in the thread that uses the parser or tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine::expr {

class TExpToken;
class TExpressionParser;

// What supplies a column node's value once the column is bound: a source table of a statement
// or a table cursor. Only the owner that bound the node knows the concrete type.
class TExpColumnSource {
  public:
    virtual ~TExpColumnSource() = default;

  protected:
    TExpColumnSource() = default;
    TExpColumnSource(const TExpColumnSource&) = default;
    TExpColumnSource& operator=(const TExpColumnSource&) = default;
};

// The engine error code and names under which errors about an owner's expressions are raised.
struct TExpErrorContext {
    std::uint16_t ErrorCode = 0;
    std::string_view DatabaseName;
    std::string_view TableName;
};

class TExpOwner {
  public:
    virtual ~TExpOwner() = default;

    // The code and names of the errors raised for this owner's expressions (a filter's code
    // and its table; a statement's code and database).
    virtual TExpErrorContext ErrorContext() const = 0;

    // Column lookup: resolves a column node by its Name and TableName, setting FieldNumber,
    // Source, DataType, SubType, Size and Scale; false when no source has such a column.
    virtual bool BindColumn(TExpToken& column);

    // Column values: fills a bound column node's Value, Size and IsNull with the column's value
    // in the current row (record is the record buffer the caller evaluates, or null). The
    // default leaves the node as it is.
    virtual void ReadColumnValue(TExpToken& column, const std::uint8_t* record);

    // Parameter markers: a "?" node the parser made for this handle, in order of appearance.
    virtual void AddParameter(TExpToken& marker);

    // Sub-queries of IN (SELECT ...). CreateSubQuery makes a new sub-query of this query for a
    // parser whose owner is parserOwner and returns it (null when this owner has none); the
    // parser then makes it its owning query and calls ParseSubQuery on the sub-query, with the
    // current token at SELECT and parent the query it belongs to. ParseSubQuery parses the
    // statement up to, not including, its closing ")" and returns the statement's text.
    virtual TExpOwner* CreateSubQuery(TExpOwner* parserOwner);
    virtual std::string ParseSubQuery(TExpressionParser& parser, TExpOwner* parent);
    // Whether the sub-query held by holder has a row equal to value's current value.
    virtual bool TestSubQuery(TExpToken& holder, const TExpToken& value);

    // LASTAUTOINC and IDENT_CURRENT: a source of this statement for the table named
    // tableName, which becomes the call's Source; null when this owner has no such tables.
    virtual TExpColumnSource* AddFunctionTable(std::string_view tableName);
    // The last auto-increment value of a table that AddFunctionTable gave; 0 by default.
    virtual std::int32_t LastAutoInc(TExpColumnSource* table);

    // Text search over a bound column (TEXTSEARCH and TEXTOCCURS): whether every word of words
    // occurs in text, the column's current value, and how often the words occur in it. Without
    // a text index behind the column's Source, false and 0.
    virtual bool TextSearch(const TExpToken& column, std::string_view words, std::string_view text);
    virtual std::int32_t TextOccurs(const TExpToken& column, std::string_view words,
                                    std::string_view text);

  protected:
    TExpOwner() = default;
    TExpOwner(const TExpOwner&) = default;
    TExpOwner& operator=(const TExpOwner&) = default;
};

}  // namespace engine::expr
