// A stand-in for the page's queries over fixture tables held in memory.
//
// It understands the statement shapes the page sends and nothing more:
//   SELECT <*, alias.*, columns> FROM <table> [alias]
//     [LEFT JOIN <table> <alias> ON <a.col> = <b.col>]
//     [WHERE <col> = <number or 'text'> {AND ...}] [ORDER BY <col>]
// Names of tables and columns ignore letter case; values compare exactly (numbers as numbers).
// A text literal takes a doubled quote as one quote, as the engine does. A column that the
// statement does not select, a table that does not exist or any other text raises, so a test
// sees a statement that the real query would not answer as the page expects. ConsultaTexto
// upper-cases the whole statement first, as the desk's routine does. Every statement is
// recorded; one holding FalhaEm raises the platform's database error.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "outputs/PaginaDaEmpresa.h"
#include "platform/core/Exceptions.h"

namespace testsupport {

// The page's queries are answered from tables filled by CriaTabela and Insere. Every statement
// first goes through Registra, which logs it and can raise. Linhas then checks Respostas, whose
// first matching key supplies the rows. Otherwise both entry points parse the statement with Run
// and evaluate it over tables_.
class FakeConsultaPagina : public outputs::TConsultaPagina {
  public:
    using Linha = std::map<std::string, std::string>;  // upper-case column name -> value

    // Makes a table with its columns (any letter case), without rows.
    void CriaTabela(const std::string& table, const std::vector<std::string>& columns) {
        // operator[] creates the table if it is missing. Calling this again for an existing table
        // appends the columns to its list instead of replacing it.
        Tabela& created = tables_[Upper(table)];
        for (const std::string& column : columns) created.Columns.push_back(Upper(column));
    }
    // Adds a row to a table; a column not given is null (the empty text); a column the table
    // does not have raises.
    void Insere(const std::string& table, const std::map<std::string, std::string>& values) {
        // TableOf raises for an unknown name, so CriaTabela must run for a table before rows are
        // inserted into it.
        Tabela& target = TableOf(Upper(table));
        Linha row;
        // Every declared column is pre-filled with empty text. That gives null defaults, and the
        // same keys serve as the column-membership test in the loop below.
        for (const std::string& column : target.Columns) row[column] = "";
        for (const auto& [name, value] : values) {
            // Names are upper-cased before lookup. So "Cinsc" and "CINSC" both reach column CINSC,
            // and whichever comes later in the map's order is the value kept.
            if (!row.count(Upper(name)))
                throw std::runtime_error("no column " + name + " in table " + table);
            row[Upper(name)] = value;
        }
        target.Rows.push_back(row);
    }

    // Statements are stored as the page sent them, not upper-cased, so tests compare them against
    // the page's own spelling.
    std::vector<std::string> Comandos;  // every statement, lines joined by "\n"
    std::string FalhaEm;                // a statement holding this text raises
    // Answers to statements beyond the shapes above (the sheets' joins of four tables): the
    // first answer whose key the statement holds gives its rows (column names in any case; a
    // column a row leaves out is null).
    std::vector<std::pair<std::string, std::vector<std::map<std::string, std::string>>>> Respostas;

    // The statement is logged as given, then parsed after being upper-cased whole, text literals
    // included. So 'fil002' matches a stored "FIL002", but nothing matches a stored "fil002". The
    // result is the first selected column of the first row, or empty text when there is no row.
    std::string ConsultaTexto(const std::string& sql) override {
        Registra(sql);
        Result result = Run(Upper(sql));
        if (result.Rows.empty() || result.Columns.empty()) return {};
        return Value(result, result.Rows.front(), result.Columns.front());
    }

    // The lines are joined in two ways. The "\n" join is what gets logged and what Respostas keys
    // are searched in. The space join is what Run parses, since line breaks are only whitespace to
    // it.
    std::vector<std::vector<std::string>> Linhas(const std::vector<std::string>& sql,
                                                 const std::vector<std::string>& colunas) override {
        std::string text, joined;
        for (const std::string& line : sql) {
            text += (text.empty() ? "" : "\n") + line;
            joined += (joined.empty() ? "" : " ") + line;
        }
        Registra(text);
        Result result;
        // The first key found anywhere in the text wins, so order matters: a key "T.CodEmpresa =
        // 7" added first would also catch a statement ending "AND T.CodEmpresa = 7".
        const auto resposta = std::find_if(Respostas.begin(), Respostas.end(), [&](const auto& r) {
            return text.find(r.first) != std::string::npos;
        });
        if (resposta != Respostas.end()) {
            // Columns are collected in first-seen order across all rows. A column named only in a
            // later row is still selected, and rows that omit it read as empty through Value.
            for (const std::map<std::string, std::string>& row : resposta->second) {
                Linha upper;
                for (const auto& [name, value] : row) {
                    upper[Upper(name)] = value;
                    if (std::find(result.Columns.begin(), result.Columns.end(), Upper(name)) ==
                        result.Columns.end())
                        result.Columns.push_back(Upper(name));
                }
                result.Rows.push_back(upper);
            }
            // A column an answer leaves out is null.
            for (const std::string& name : colunas)
                if (std::find(result.Columns.begin(), result.Columns.end(), Upper(name)) ==
                    result.Columns.end())
                    result.Columns.push_back(Upper(name));
        } else {
            // Run gets the space-joined text without upper-casing it. Tokens upper-cases the words
            // but keeps the text literals as written, so here literals compare case-sensitively,
            // unlike in ConsultaTexto.
            result = Run(joined);
        }
        std::vector<std::vector<std::string>> out;
        for (const Linha& row : result.Rows) {
            std::vector<std::string> values;
            // Values come out in the order of colunas, whatever order the statement selected them
            // in. With zero rows this check never runs and the result is simply empty.
            for (const std::string& name : colunas) {
                std::string wanted = Upper(name);
                if (std::find(result.Columns.begin(), result.Columns.end(), wanted) ==
                    result.Columns.end())
                    throw std::runtime_error("column " + name + " not selected by: " + joined);
                values.push_back(Value(result, row, wanted));
            }
            out.push_back(values);
        }
        return out;
    }

  private:
    struct Result {
        std::vector<std::string> Columns;  // upper case, unqualified
        std::vector<Linha> Rows;
    };
    // Alias and Column come from Split. Literal holds the token without its quotes. Number records
    // whether the literal was a numeric token, in which case it is compared as a number.
    struct Condition {
        std::string Alias, Column;
        std::string Literal;
        bool Number = false;
    };

    struct Tabela {
        std::vector<std::string> Columns;
        std::vector<Linha> Rows;
    };
    // Tables are keyed by upper-case name, and each row's keys are the upper-case column names.
    std::map<std::string, Tabela> tables_;

    Tabela& TableOf(const std::string& name) {
        auto it = tables_.find(name);
        if (it == tables_.end()) throw std::runtime_error("no table " + name);
        return it->second;
    }

    static std::string Upper(std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }
    // The whole text must parse as a decimal integer: "07" gives 7, while "7a", an empty text or a
    // value that overflows long long gives nullopt.
    static std::optional<long long> AsNumber(const std::string& text) {
        long long value = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || ptr != text.data() + text.size() || text.empty())
            return std::nullopt;
        return value;
    }
    static std::string Value(const Result&, const Linha& row, const std::string& column) {
        auto it = row.find(column);
        return it == row.end() ? std::string() : it->second;
    }

    // The statement is logged before any simulated failure is thrown, so a failing statement still
    // shows up in Comandos. An empty FalhaEm never fails.
    void Registra(const std::string& text) {
        Comandos.push_back(text);
        if (!FalhaEm.empty() && text.find(FalhaEm) != std::string::npos)
            throw platform::EDatabaseError("QueryTemp: falha simulada");
    }

    // ---- Tokens ----
    struct Token {
        enum Kind { Word, Number, Text, Symbol } Type;
        std::string Value;
    };
    // Whitespace only separates tokens. A quoted literal turns a doubled quote into one quote, so
    // 'FI''001' gives FI'001, and a literal without a closing quote raises.
    static std::vector<Token> Tokens(const std::string& sql) {
        std::vector<Token> out;
        size_t i = 0;
        while (i < sql.size()) {
            unsigned char c = static_cast<unsigned char>(sql[i]);
            if (std::isspace(c)) {
                ++i;
            } else if (c == '\'') {
                std::string text;
                ++i;
                for (;;) {
                    if (i >= sql.size()) throw std::runtime_error("unterminated text in: " + sql);
                    if (sql[i] == '\'') {
                        if (i + 1 < sql.size() && sql[i + 1] == '\'') {
                            text.push_back('\'');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    text.push_back(sql[i++]);
                }
                out.push_back({Token::Text, text});
            } else if (std::isdigit(c) || (c == '-' && i + 1 < sql.size() &&
                                           std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
                // A number is an optional minus sign followed by digits. The minus counts only
                // when a digit follows it directly.
                size_t start = i++;
                while (i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i]))) ++i;
                out.push_back({Token::Number, sql.substr(start, i - start)});
            } else if (std::isalpha(c) || c == '_' || c == '"' || c == '*') {
                // A word runs over letters, digits, underscores, dots, stars and double quotes.
                // The double quotes are dropped and the rest is upper-cased, so T."CodAgencia"
                // becomes T.CODAGENCIA and T.* stays one token.
                std::string word;
                while (i < sql.size() &&
                       (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' ||
                        sql[i] == '.' || sql[i] == '*' || sql[i] == '"')) {
                    if (sql[i] != '"') word.push_back(sql[i]);
                    ++i;
                }
                out.push_back({Token::Word, Upper(word)});
            } else {
                // Any other character becomes a one-character symbol. The parser only accepts ','
                // and '=', so a statement using parentheses, such as one with SUBSTRING(...),
                // fails in Run and can only be answered through Respostas.
                out.push_back({Token::Symbol, std::string(1, sql[i++])});
            }
        }
        return out;
    }

    // ---- Statement ----
    Result Run(const std::string& sql) {
        std::vector<Token> t = Tokens(sql);
        size_t p = 0;
        // fail always throws; it is typed void only so that it can be called from inside the other
        // lambdas.
        auto fail = [&]() -> void { throw std::runtime_error("statement not understood: " + sql); };
        auto word = [&](const char* w) {
            if (p < t.size() && t[p].Type == Token::Word && t[p].Value == w) {
                ++p;
                return true;
            }
            return false;
        };
        auto name = [&]() {
            if (p >= t.size() || t[p].Type != Token::Word) fail();
            return t[p++].Value;
        };
        auto symbol = [&](char s) {
            if (p < t.size() && t[p].Type == Token::Symbol && t[p].Value[0] == s) {
                ++p;
                return true;
            }
            return false;
        };
        if (!word("SELECT")) fail();
        // The select list is one or more words separated by commas; "*" and "T.*" are words
        // because '*' is allowed to start a word.
        std::vector<std::string> items{name()};
        while (symbol(',')) items.push_back(name());
        if (!word("FROM")) fail();
        const std::string table = name();
        std::string alias = table;
        // The word after the table is an alias unless it is LEFT, WHERE or ORDER. So "FROM
        // Trabalhos T" gives alias T, while "FROM Trabalhos" makes the alias TRABALHOS.
        if (p < t.size() && t[p].Type == Token::Word && t[p].Value != "LEFT" &&
            t[p].Value != "WHERE" && t[p].Value != "ORDER")
            alias = name();
        std::string joinTable, joinAlias, leftColumn, rightColumn;
        // At most one LEFT JOIN is accepted, and its ON part must be exactly column = column.
        if (word("LEFT")) {
            if (!word("JOIN")) fail();
            joinTable = name();
            joinAlias = name();
            if (!word("ON")) fail();
            leftColumn = name();
            if (!symbol('=')) fail();
            rightColumn = name();
        }
        std::vector<Condition> conditions;
        // Conditions are column = literal joined only by AND. The literal must be a number or a
        // quoted text; a column on the right side fails.
        if (word("WHERE")) {
            do {
                auto [a, c] = Split(name(), alias);
                if (!symbol('=')) fail();
                if (p >= t.size() || (t[p].Type != Token::Number && t[p].Type != Token::Text))
                    fail();
                conditions.push_back({a, c, t[p].Value, t[p].Type == Token::Number});
                ++p;
            } while (word("AND"));
        }
        std::string orderColumn;
        if (word("ORDER")) {
            if (!word("BY")) fail();
            // Only one ORDER BY column is accepted, and its alias is dropped: sorting always reads
            // the main table's row. DESC or any other trailing word fails below.
            orderColumn = Split(name(), alias).second;
        }
        if (p != t.size()) fail();

        // Tables are looked up only after the whole statement has been parsed, so a statement
        // naming an unknown table raises at this point.
        const Tabela& main = TableOf(table);
        const Tabela* joinedTable = joinTable.empty() ? nullptr : &TableOf(joinTable);
        const std::vector<Linha>& rows = main.Rows;
        const std::vector<Linha>* joined = joinedTable ? &joinedTable->Rows : nullptr;
        Result result;
        std::vector<std::pair<Linha, Linha>> pairs;  // main row, joined row
        for (const Linha& row : rows) {
            Linha other;
            // The first joined row whose key equals this row's key is used. An empty key never
            // matches, so a row with a null CodAgencia pairs with an empty row, as a left join
            // gives nulls.
            if (joined != nullptr) {
                auto [la, lc] = Split(leftColumn, alias);
                auto [ra, rc] = Split(rightColumn, alias);
                // Whichever side of ON names the main alias is this table's column. So
                // "T.CodAgencia = A.CodAgencia" and "A.CodAgencia = T.CodAgencia" both work.
                const std::string& mine = la == alias ? lc : rc;
                const std::string& theirs = la == alias ? rc : lc;
                for (const Linha& candidate : *joined)
                    if (Get(candidate, theirs) == Get(row, mine) && !Get(row, mine).empty()) {
                        other = candidate;
                        break;
                    }
            }
            bool keep = true;
            for (const Condition& cond : conditions) {
                // A condition whose alias is not the main one is tested against the joined row,
                // which is empty when nothing matched.
                const Linha& source = cond.Alias == alias ? row : other;
                std::string value = Get(source, cond.Column);
                // Numeric literals compare as numbers, so a stored "007" passes "= 7", while an
                // empty or non-numeric stored value fails. Text literals must match exactly.
                if (cond.Number) {
                    std::optional<long long> number = AsNumber(value);
                    keep = keep && number && *number == *AsNumber(cond.Literal);
                } else {
                    keep = keep && value == cond.Literal;
                }
            }
            if (keep) pairs.emplace_back(row, other);
        }
        // Keys compare as numbers when both parse, and as text otherwise; with stable_sort, equal
        // keys keep the table's insertion order. For example, "9" sorts before "10" as numbers,
        // where text order would put "10" first.
        if (!orderColumn.empty())
            std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) {
                std::string x = Get(a.first, orderColumn), y = Get(b.first, orderColumn);
                auto nx = AsNumber(x), ny = AsNumber(y);
                if (nx && ny) return *nx < *ny;
                return x < y;
            });
        // The selected columns.
        std::vector<std::pair<bool, std::string>> selected;  // from the joined table?, column
        // "*" or "alias.*" expands to the main table's columns only. Any other item is read from
        // the joined row when its alias differs from the main one.
        for (const std::string& item : items) {
            if (item == "*" || item == alias + ".*") {
                for (const std::string& column : main.Columns) selected.emplace_back(false, column);
            } else {
                auto [a, c] = Split(item, alias);
                selected.emplace_back(a != alias, c);
            }
        }
        // Column names are unqualified and listed once, so T.CodAgencia and A.CodAgencia end up as
        // a single CODAGENCIA column.
        for (const auto& [fromJoin, column] : selected)
            if (std::find(result.Columns.begin(), result.Columns.end(), column) ==
                result.Columns.end())
                result.Columns.push_back(column);
        for (const auto& [row, other] : pairs) {
            Linha out;
            for (const auto& [fromJoin, column] : selected) {
                std::string value = Get(fromJoin ? other : row, column);
                // When two selected items share a name, a later non-empty value replaces an
                // earlier one, but a later empty value does not blank it.
                if (!out.count(column) || !value.empty()) out[column] = value;
            }
            result.Rows.push_back(out);
        }
        // Selecting or testing a column a table does not have is an error of the statement.
        auto has = [](const Tabela* source, const std::string& column) {
            return source != nullptr && std::find(source->Columns.begin(), source->Columns.end(),
                                                  column) != source->Columns.end();
        };
        // The select list and the conditions are checked against the table definitions even when
        // no row matched. So a misspelt column raises even when a table is empty.
        for (const auto& [fromJoin, column] : selected)
            if (!has(fromJoin ? joinedTable : &main, column))
                throw std::runtime_error("no column " + column + " in: " + sql);
        for (const Condition& cond : conditions)
            if (!has(cond.Alias == alias ? &main : joinedTable, cond.Column))
                throw std::runtime_error("no column " + cond.Column + " in: " + sql);
        return result;
    }

    static std::string Get(const Linha& row, const std::string& column) {
        auto it = row.find(column);
        return it == row.end() ? std::string() : it->second;
    }
    // "A.COL" -> ("A", "COL"); "COL" -> (the main alias, "COL").
    static std::pair<std::string, std::string> Split(const std::string& name,
                                                     const std::string& mainAlias) {
        size_t dot = name.find('.');
        if (dot == std::string::npos) return {mainAlias, name};
        return {name.substr(0, dot), name.substr(dot + 1)};
    }
};

}  // namespace testsupport
