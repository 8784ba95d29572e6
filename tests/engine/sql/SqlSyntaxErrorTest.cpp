// Statements the parser refuses: the exact message, and the line and column counted from the
// statement's position in the caller's text.
#include <gtest/gtest.h>

#include <string>

#include "engine/expr/ExpressionParser.h"
#include "tests/engine/sql/SqlTestTools.h"

namespace engine::sql::sqltest {
namespace {

// One statement the parser must refuse, with the exact context message and position the raised
// engine error must carry; only the last rows of the table set the start position, the rest keep
// the defaults.
struct TErrorCase {
    // The statement exactly as handed to Prepare; escapes such as the doubled backslash in a C++
    // literal reach the parser as a single backslash.
    std::string_view Text;
    // Compared as a whole string, so it includes the trailing "in <kind> SQL statement" part,
    // whose kind names the statement as far as the parser had classified it (SELECT, CREATE TABLE,
    // START TRANSACTION).
    std::string_view Message;
    // Expected 1-based line in the caller's text, which is the statement's own line plus FirstLine
    // minus one.
    int Line;
    // Expected 1-based column; it is shifted by FirstColumn minus one only when the error lies on
    // the statement's first line. For "SELECT a FROM t1 x, t2 x" at 5,10, the reported name sits
    // at column 15 of the statement, so 15 + 10 - 1 = 24.
    int Column;
    // Line of the caller's text on which the statement starts; the default of 1 makes reported
    // positions equal to positions within the statement itself.
    int FirstLine = 1;
    int FirstColumn = 1;
};

// The words a statement may begin with, in the order and punctuation the parser's messages quote
// them; both first-word messages below are built from it, while the "[SELECT]" row spells the same
// list out in full.
constexpr std::string_view kFirstWords =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
    "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";

// Runs every row of the table through a fresh handle and checks code, message, line and column of
// the error raised.
TEST_F(SqlTest, MalformedStatementsAreRefusedWithTheirMessageAndPosition) {
    // Message for a first word outside the list, reported at 1,1 where the word starts.
    const std::string unknownWord =
        "Expected " + std::string(kFirstWords) + " but instead found UPSERT in SQL statement";
    // An empty statement gets the "Missing" form of the same list, still at 1,1, because there is
    // no word to point at.
    const std::string emptyText = "Missing " + std::string(kFirstWords) + " in SQL statement";
    // Columns point at the offending token, or one past the end of the text when something is
    // missing. "SELECT a t" is 10 characters long, so its missing FROM is reported at column 11.
    // The "SELECT a FROM t1 x, t2 X" row shows that duplicate correlation names compare without
    // case and that the error points at the first of the pair, t1 at column 15.
    const TErrorCase cases[] = {
        // First words.
        {"UPSERT INTO t", unknownWord, 1, 1},
        {"", emptyText, 1, 1},
        {"CREATE VIEW v",
         "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement", 1, 8},
        {"DROP VIEW v", "Expected TABLE or INDEX but instead found VIEW in SQL statement", 1, 6},
        {"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement", 1, 7},
        {"ALTER INDEX i", "Expected TABLE but instead found INDEX in SQL statement", 1, 7},
        {"[SELECT] a FROM t",
         "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, "
         "EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found "
         "[SELECT] in SQL statement",
         1, 1},
        {"(UPDATE t", "Expected SELECT but instead found UPDATE in SQL statement", 1, 2},
        // Select list and FROM.
        {"SELECT a t", "Missing FROM in SELECT SQL statement", 1, 11},
        {"SELECT ? FROM t", "Invalid expression ? found in SELECT SQL statement", 1, 8},
        {"SELECT a + 1 AS 2 FROM t",
         "Expected column name but instead found 2 in SELECT SQL statement", 1, 17},
        {"SELECT a FROM", "Missing table name in SELECT SQL statement", 1, 14},
        {"SELECT a FROM t AS", "Missing table correlation name in SELECT SQL statement", 1, 19},
        {"SELECT a FROM t1 x, t2 X",
         "Duplicate table or table correlation name X in SELECT SQL statement", 1, 15},
        {"SELECT a FROM t, Outra\\t",
         "Duplicate table or table correlation name t in SELECT SQL statement", 1, 15},
        {"SELECT a FROM t EXCLUSIVE x",
         "Expected end of statement but instead found x in SELECT SQL statement", 1, 27},
        // Joins and parentheses.
        {"SELECT a FROM a FULL JOIN b ON a.x = b.x",
         "Invalid expression FULL found in SELECT SQL statement", 1, 17},
        {"SELECT a FROM a JOIN b ON a.x = b.x FULL OUTER JOIN c ON c.x = a.x",
         "Invalid expression FULL found in SELECT SQL statement", 1, 37},
        {"SELECT a FROM a LEFT b", "Expected JOIN but instead found b in SELECT SQL statement", 1,
         22},
        {"SELECT a FROM a JOIN b x y", "Expected ON but instead found y in SELECT SQL statement", 1,
         26},
        {"SELECT a FROM (a JOIN b ON a.x = b.x", "Missing ) in SELECT SQL statement", 1, 37},
        {"SELECT a FROM (a), b", "Expected ) but instead found ) in SELECT SQL statement", 1, 17},
        {"SELECT a FROM a JOIN b ON a.x IN (SELECT y FROM c)",
         "Invalid expression SELECT found in SELECT SQL statement", 1, 35},
        // Aggregates.
        {"SELECT SUM(a) + b FROM t",
         "Invalid use of non-aggregated column in expression in SELECT SQL statement", 1, 17},
        {"SELECT SUM(COUNT(a)) FROM t",
         "Invalid nesting of aggregate functions in SELECT SQL statement", 1, 8},
        // INTO only in the handle's own statement.
        {"SELECT a FROM t WHERE a IN (SELECT b INTO x FROM u)",
         "Invalid expression INTO found in SELECT SQL statement", 1, 38},
        {"SELECT a FROM t UNION SELECT b INTO x FROM u",
         "Invalid expression INTO found in SELECT SQL statement", 1, 32},
        // Clauses and their items.
        {"SELECT a FROM t GROUP a", "Expected BY but instead found a in SELECT SQL statement", 1,
         23},
        {"SELECT a FROM t ORDER BY a + 1",
         "Expected end of statement but instead found + in SELECT SQL statement", 1, 28},
        {"SELECT a FROM t ORDER BY UPPER(a)",
         "Expected column name, or constant value but instead found UPPER in SELECT SQL statement",
         1, 26},
        {"SELECT a FROM t ORDER BY 'x'",
         "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead "
         "found 'x' in SELECT SQL statement",
         1, 26},
        {"SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE)",
         "Expected expression but instead found ) in SELECT SQL statement", 1, 50},
        {"SELECT a FROM t ORDER BY a UNION SELECT b FROM u",
         "Expected end of statement but instead found UNION in SELECT SQL statement", 1, 28},
        // Trailing options and the end of the statement.
        {"SELECT a FROM t LOCALE 'ANSI Standard' TOP 5",
         "Expected end of statement but instead found TOP in SELECT SQL statement", 1, 40},
        {"SELECT a FROM t TOP x", "Expected Integer but instead found x in SELECT SQL statement", 1,
         21},
        {"SELECT a FROM t TOP 99999999999",
         "Expected Integer but instead found 99999999999 in SELECT SQL statement", 1, 21},
        {"SELECT a FROM t LOCALE CODE 99999",
         "Expected locale code but instead found 99999 in SELECT SQL statement", 1, 29},
        {"SELECT a FROM t LOCALE Klingon",
         "Expected locale constant but instead found Klingon in SELECT SQL statement", 1, 24},
        {"SELECT a FROM t ENCRYPTED segredo",
         "Expected WITH but instead found segredo in SELECT SQL statement", 1, 27},
        {"SELECT a FROM t ENCRYPTED WITH segredo",
         "Expected String but instead found segredo in SELECT SQL statement", 1, 32},
        {"SELECT a FROM t)",
         "Expected end of statement but instead found ) in SELECT SQL statement", 1, 16},
        {"(SELECT a FROM t", "Missing ) in SELECT SQL statement", 1, 17},
        {"SELECT @@ROWCOUNT",
         "Expected IDENTITY but instead found ROWCOUNT in SELECT SQL statement", 1, 10},
        {"SELECT @@IDENTITY FROM t",
         "Expected end of statement but instead found FROM in SELECT SQL statement", 1, 19},
        // INSERT, UPDATE and DELETE.
        {"INSERT Empresas VALUES (1)",
         "Expected INTO but instead found Empresas in INSERT SQL statement", 1, 8},
        {"INSERT INTO t AS VALUES (1)",
         "Expected column name but instead found 1 in INSERT SQL statement", 1, 26},
        {"INSERT INTO t AS (a) VALUES (1)",
         "Expected table correlation name but instead found ( in INSERT SQL statement", 1, 18},
        {"INSERT INTO t (a, b VALUES (1, 2)",
         "Expected ) but instead found VALUES in INSERT SQL statement", 1, 21},
        {"INSERT INTO t (a + 1) VALUES (1)",
         "Expected ) but instead found + in INSERT SQL statement", 1, 18},
        {"INSERT INTO t (1) VALUES (1)",
         "Expected column name but instead found 1 in INSERT SQL statement", 1, 16},
        {"INSERT INTO t DEFAULT VALUES", "Missing ( in INSERT SQL statement", 1, 29},
        {"INSERT INTO t x EXCLUSIVE DEFAULT VALUES",
         "Expected VALUES or SELECT but instead found DEFAULT in INSERT SQL statement", 1, 27},
        {"INSERT INTO t VALUES (t.a)",
         "Invalid expression . found in INSERT SQL statement", 1, 24},
        {"INSERT INTO t VALUES (1, 2", "Missing ) in INSERT SQL statement", 1, 27},
        {"INSERT INTO t (SELECT a FROM u", "Missing ) in INSERT SQL statement", 1, 31},
        {"UPDATE SET a = 1", "Expected SET but instead found = in UPDATE SQL statement", 1, 14},
        {"UPDATE 't' SET a = 1", "Expected table name but instead found 't' in UPDATE SQL statement",
         1, 8},
        {"UPDATE t SET a 1", "Expected = but instead found 1 in UPDATE SQL statement", 1, 16},
        {"UPDATE t SET a = 1 FROM u, t",
         "Expected UPDATE table name but instead found u in UPDATE SQL statement", 1, 25},
        {"UPDATE t x SET a = 1 FROM t y",
         "Expected UPDATE table correlation name but instead found y in UPDATE SQL statement", 1,
         29},
        {"UPDATE t SET a = 1 WHERE a = 2 ORDER BY a",
         "Expected end of statement but instead found ORDER in UPDATE SQL statement", 1, 32},
        {"DELETE t WHERE a = 1", "Expected FROM but instead found t in DELETE SQL statement", 1, 8},
        {"DELETE FROM t COMMIT", "Missing INTERVAL and/or FLUSH in DELETE SQL statement", 1, 21},
        {"DELETE FROM t COMMIT WORK",
         "Expected INTERVAL and/or FLUSH but instead found WORK in DELETE SQL statement", 1, 22},
        {"DELETE FROM t COMMIT INTERVAL x",
         "Expected Integer but instead found x in DELETE SQL statement", 1, 31},
        {"DELETE FROM t COMMIT FLUSH INTERVAL 100",
         "Expected end of statement but instead found INTERVAL in DELETE SQL statement", 1, 28},
        {"DELETE FROM t WHERE a IN (SELECT b FROM u) COMMIT INTERVAL 10 FLUSH x",
         "Expected end of statement but instead found x in DELETE SQL statement", 1, 69},
        // The transaction statements.
        {"START TRANSACTION WITH", "Missing table name in START TRANSACTION SQL statement", 1, 23},
        {"START TRANSACTION WITH a, 'b'",
         "Expected table name but instead found 'b' in START TRANSACTION SQL statement", 1, 27},
        {"ROLLBACK TRANSACTION",
         "Expected end of statement but instead found TRANSACTION in ROLLBACK SQL statement", 1,
         10},
        {"COMMIT WORK FLUSH NOW",
         "Expected end of statement but instead found NOW in COMMIT SQL statement", 1, 19},
        // Table, index and maintenance statements.
        {"CREATE TABLE t a INTEGER", "Expected ( but instead found a in CREATE TABLE SQL statement",
         1, 16},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a),)",
         "Expected ) but instead found , in CREATE TABLE SQL statement", 1, 43},
        {"CREATE TABLE t (a NUMBER)",
         "Expected SQL data type but instead found NUMBER in CREATE TABLE SQL statement", 1, 19},
        {"CREATE TABLE t (a VARCHAR(20) CHARCASE MIXED)",
         "Expected UPPER, LOWER, or NOCHANGE but instead found MIXED in CREATE TABLE SQL "
         "statement",
         1, 40},
        {"CREATE TABLE t (a INTEGER DEFAULT x)",
         "Expected default expression but instead found x in CREATE TABLE SQL statement", 1, 35},
        {"CREATE TABLE t (a INTEGER, USER VERSION 2)",
         "Expected MAJOR or MINOR but instead found VERSION in CREATE TABLE SQL statement", 1, 33},
        {"CREATE TABLE IF EXISTS t (a INTEGER)",
         "Expected NOT but instead found EXISTS in CREATE TABLE SQL statement", 1, 17},
        {"CREATE UNIQUE i ON t (a)", "Expected INDEX but instead found i in CREATE UNIQUE SQL statement",
         1, 15},
        {"CREATE INDEX i ON t (a) COMPRESS SOME",
         "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found SOME in CREATE INDEX SQL "
         "statement",
         1, 34},
        {"CREATE INDEX i t (a)", "Expected ON but instead found t in CREATE INDEX SQL statement", 1,
         16},
        {"ALTER TABLE t ADD c INTEGER AT x",
         "Expected Integer but instead found x in ALTER TABLE SQL statement", 1, 32},
        {"ALTER TABLE t ADD c", "Missing SQL data type in ALTER TABLE SQL statement", 1, 20},
        {"ALTER TABLE t DROP PRIMARY", "Missing KEY in ALTER TABLE SQL statement", 1, 27},
        {"EXPORT TABLE t TO 'f.txt'",
         "Expected file name but instead found 'f.txt' in EXPORT TABLE SQL statement", 1, 19},
        {"IMPORT TABLE t TO \"f.txt\"",
         "Expected FROM but instead found TO in IMPORT TABLE SQL statement", 1, 16},
        {"EXPORT TABLE t TO f DELIMITER 1",
         "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 1 in "
         "EXPORT TABLE SQL statement",
         1, 31},
        {"EXPORT TABLE t TO f WITH COLUMNS",
         "Expected HEADERS but instead found COLUMNS in EXPORT TABLE SQL statement", 1, 26},
        {"EXPORT TABLE t TO f DATE yyyy",
         "Expected date format string but instead found yyyy in EXPORT TABLE SQL statement", 1, 26},
        {"OPTIMIZE TABLE t ON 'i'",
         "Expected index name but instead found 'i' in OPTIMIZE TABLE SQL statement", 1, 21},
        {"REPAIR TABLE t FORCE", "Expected end of statement but instead found FORCE in REPAIR TABLE "
         "SQL statement", 1, 16},
        {"RENAME TABLE t u", "Expected TO but instead found u in RENAME TABLE SQL statement", 1, 16},
        {"DROP INDEX t.", "Missing index name in DROP INDEX SQL statement", 1, 14},
        {"DROP TABLE IF t", "Expected EXISTS but instead found t in DROP TABLE SQL statement", 1, 15},
        // Positions count from the statement's place in a larger text.
        {"SELECT a\r\n  FROM t1 x,\r\n       t2 x",
         "Duplicate table or table correlation name x in SELECT SQL statement", 6, 8, 5, 10},
        {"SELECT a FROM t1 x, t2 x",
         "Duplicate table or table correlation name x in SELECT SQL statement", 5, 24, 5, 10},
        {"SELECT a\n FROM t\n WHERE", "Missing expression in SELECT SQL statement", 9, 7, 7, 3},
    };
    // Each case gets its own handle so that no state from an earlier failed Prepare can leak into
    // the next case.
    for (const auto& c : cases) {
        // Labels any failed expectation with the statement text, since the loop alone would not
        // show which row failed.
        SCOPED_TRACE(c.Text);
        // The plain TQueryStatement is used rather than the fixture's parse-only handle. Every row
        // is expected to stop with a parse error, and the test creates no tables for any later
        // step to find.
        auto handle = std::make_unique<TQueryStatement>(directory);
        // Raised turns a thrown engine error into plain values. When Prepare raises nothing, Code
        // stays 0 and the next check fails for that row. Any other exception escapes Raised and
        // ends the test.
        const TRaised raised = Raised([&] { handle->Prepare(c.Text, c.FirstLine, c.FirstColumn); });
        // The parse error code separates refusals by the parser from errors of any later stage,
        // which would carry other codes.
        EXPECT_EQ(raised.Code, engine::storage::KESTRA_SQLPARSE);
        EXPECT_EQ(raised.Message, c.Message);
        EXPECT_EQ(raised.Line, c.Line);
        EXPECT_EQ(raised.Column, c.Column);
    }
}

// A chain of terms (a = 1 OR a = 1 OR ...) nests one level per term after the first: one term
// past the parser's nesting limit is refused with a message that names the limit, at the term
// that went past it; a chain at the limit parses.
TEST_F(SqlTest, AChainPastTheNestingLimitSaysWhichLimitItMet) {
    // Read from the parser itself, so the test follows any change to the limit without being
    // edited.
    const int limit = engine::expr::TExpressionParser::kMaxNesting;
    // chain(n) yields a WHERE with n comparisons: chain(1) is "SELECT a FROM t WHERE a = 1", and
    // chain(3) adds " OR a = 1" twice.
    const auto chain = [](int terms) {
        std::string text = "SELECT a FROM t WHERE a = 1";
        // Starts at 1 because the first term is already in the text; n terms mean n - 1 ORs, one
        // nesting level each.
        for (int i = 1; i < terms; ++i) text += " OR a = 1";
        return text;
    };
    // Prepared uses the parse-only handle, so table t need not exist; a Code of 0 shows that a
    // chain exactly at the limit is accepted.
    EXPECT_EQ(Raised([&] { Prepared(chain(limit)); }).Code, 0);
    // One term more than the limit, which is the first length that must be refused.
    const TRaised raised = Raised([&] { Prepared(chain(limit + 1)); });
    EXPECT_EQ(raised.Code, engine::storage::KESTRA_SQLPARSE);
    // The limit's number is built into the expected text, and the message explains how the levels
    // were counted.
    EXPECT_EQ(raised.Message,
              "Expression nested too deeply (more than " + std::to_string(limit) +
                  " levels; each term after the first of a chain such as a OR b OR c is one "
                  "level) in SELECT SQL statement");
    // The whole chain is on one line, so the line is 1 and only the column tells which term was
    // refused.
    EXPECT_EQ(raised.Line, 1);
    // "SELECT a FROM t WHERE " is 22 characters, each further " OR a = 1" 9: the refused term
    // is the one after the limit-th.
    EXPECT_EQ(raised.Column, 23 + limit * 9 + 4);
}

// Beyond code and message, a parse error must carry the name of the database the handle was opened
// on.
TEST_F(SqlTest, ParseErrorsNameTheDatabase) {
    // Full handle on the fixture's database; parsing fails before any table could be needed.
    auto handle = std::make_unique<TQueryStatement>(directory);
    // Prepare with the text alone; the WHERE with nothing after it gives the error.
    const TRaised raised = Raised([&] { handle->Prepare("SELECT a FROM t WHERE"); });
    EXPECT_EQ(raised.Code, engine::storage::KESTRA_SQLPARSE);
    // Compared with the directory's own name, so the check does not depend on the name the fixture
    // opens it under.
    EXPECT_EQ(raised.Database, directory->GetName());
    // A WHERE left empty at the end of the text is reported as missing; when text follows, as in
    // the ") " row above, it is reported as expected-but-found instead.
    EXPECT_EQ(raised.Message, "Missing expression in SELECT SQL statement");
}

}  // namespace
}  // namespace engine::sql::sqltest
