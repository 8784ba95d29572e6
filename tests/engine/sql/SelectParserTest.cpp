// The SELECT parser: texts and the parsed statements they give (printed compactly by Dump), the
// syntax errors with their messages and positions, and the fresh statement's defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sql/SqlTestTools.h"

namespace engine::sql::sqltest {
namespace {

// One parser case: a SELECT text and the compact text Dump gives for the statement parsed from it.
// The two are compared whole, so any change in what Dump prints for a part changes every expected
// string that holds that part.
struct TSelectCase {
    // Handed unchanged to Prepared. Several texts vary case, brackets, quotes or spacing, as the
    // two @@IDENTITY forms do, and must give the same dump as the plain spelling.
    std::string_view Text;
    std::string_view Parsed;
};

// Each case must prepare without raising, dump exactly as listed, and be classed as a SELECT.
TEST_F(SqlTest, SelectFormsParseIntoTheirParts) {
    // Worked case from the table: "(SELECT a FROM t) UNION (SELECT b FROM u TOP 3) ORDER BY 1 TOP
    // 5;" dumps the trailing ORDER BY and TOP 5 on the first part, while TOP 3 inside the
    // parentheses stays with the second part in its brackets. An IN sub-query without ORDER BY
    // shows "order(implicit): #1" in its dump, while one written with ORDER BY f DESC shows that
    // order instead.
    const TSelectCase cases[] = {
        // Select lists.
        {"SELECT * FROM Agencias", "SELECT star cols: * from: 1.Agencias"},
        {"select ALL distinct Cod, a.Nome AS N, Nome Apelido FROM Agencias a",
         "SELECT distinct cols: Cod=Cod a.Nome=N Nome=Apelido from: 1.Agencias@a"},
        {"SELECT *, Cod FROM t", "SELECT cols: * Cod=Cod from: 1.t"},
        {"SELECT t.* FROM t", "SELECT star cols: t.* from: 1.t"},
        {"SELECT Cod + 1 AS Proximo, UPPER(Nome) FROM t",
         "SELECT exprcols cols: {Cod + 1}=Proximo {UPPER(Nome)} from: 1.t"},
        // Aggregates: plain, over expressions, and inside expressions.
        {"SELECT COUNT(*), SUM(Valor) Total, AVG(Valor * 2), STDDEV(x), RUNSUM(y), MIN(z), "
         "MAX(t.w) FROM t",
         "SELECT exprcols avg stddev runsum cols: */8 Valor/1=Total {AVG(Valor * 2)}/5 x/6 "
         "y/2 z/3 t.w/4 from: 1.t"},
        {"SELECT SUM(a) * 100 / COUNT(*) AS Pct FROM t",
         "SELECT exprcols aggexprs cols: {SUM(a) * 100 / COUNT(*)}=Pct hidden:SUM(a)/1 "
         "hidden:COUNT(*)/8 from: 1.t"},
        // FROM items, databases, correlation names and EXCLUSIVE.
        {"SELECT a FROM Outra\\Agencias, t AS x EXCLUSIVE, u y EXCLUSIVE, v EXCLUSIVE",
         "SELECT several cols: a=a from: 1.Outra\\Agencias 2.t@x! 3.u@y! 4.v!"},
        {"SELECT a FROM [Order] [Where], \"Group\"",
         "SELECT several cols: a=a from: 1.Order@Where 2.Group"},
        {"SELECT a FROM t1, t2", "SELECT several cols: a=a from: 1.t1 2.t2"},
        // Joins of every kind, with parentheses.
        {"SELECT * FROM a JOIN b ON a.x = b.x INNER JOIN c ON c.y = b.y LEFT JOIN d ON d.k = 1 "
         "LEFT OUTER JOIN e ON e.k = ? RIGHT JOIN f ff ON ff.k = a.k RIGHT OUTER JOIN g AS gg "
         "EXCLUSIVE ON gg.k IS NULL",
         "SELECT star several cols: * from: 1.a 2.b 3.c 4.d 5.e 6.f@ff 7.g@gg! inner:2(a.x = b.x) "
         "inner:3(c.y = b.y) left:4(d.k = 1) left:5(e.k = ?) right:6(ff.k = a.k) right:7(gg.k IS "
         "NULL )"},
        {"SELECT * FROM ((a JOIN b ON a.x = b.x) JOIN c ON c.x = a.x), d",
         "SELECT star several cols: * from: 1.a 2.b 3.c 4.d inner:2(a.x = b.x) inner:3(c.x = a.x)"},
        // Clauses.
        {"SELECT Cod, COUNT(*) FROM t WHERE Cod BETWEEN 1 AND 9 AND Nome LIKE 'A%' GROUP BY Cod, "
         "2 HAVING COUNT(*) > 1 ORDER BY t.Cod DESC, 2 ASCENDING, Nome DESCENDING NOCASE",
         "SELECT cols: Cod=Cod */8 from: 1.t where:Cod BETWEEN 1 AND 9 AND Nome LIKE 'A%' group: "
         "Cod #2 having:COUNT(*) > 1 order: t.Cod desc #2 Nome desc nocase"},
        {"SELECT a INTO Resultado FROM t ORDER BY a ASC",
         "SELECT cols: a=a into:Resultado from: 1.t order: a"},
        {"SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d = ?) AND e NOT IN (SELECT f FROM v "
         "ORDER BY f DESC)",
         "SELECT cols: a=a from: 1.t where:b IN SELECT c FROM u WHERE d = ? AND e NOT IN SELECT f "
         "FROM v ORDER BY f DESC {SELECT cols: c=c from: 1.u where:d = ? order(implicit): #1} "
         "{SELECT cols: f=f from: 1.v order: f desc}"},
        // Trailing options in their order.
        {"SELECT a FROM t TOP 10 LOCALE 'ANSI Standard' ENCRYPTED WITH 'segredo' NOJOINOPTIMIZE "
         "JOINOPTIMIZECOSTS",
         "SELECT cols: a=a from: 1.t top:10 locale:0 encrypted:segredo nojoinoptimize "
         "joinoptimizecosts"},
        {"SELECT a FROM t LOCALE CODE 1046 ENCRYPTED WITH ''",
         "SELECT cols: a=a from: 1.t locale:1046 unencrypted"},
        // Set operations, parentheses, ORDER BY of the whole.
        {"SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v",
         "SELECT cols: a=a from: 1.t [1 SELECT cols: b=b from: 1.u] [2 SELECT cols: c=c from: "
         "1.v]"},
        {"SELECT a FROM t INTERSECT DISTINCT SELECT b FROM u EXCEPT ALL SELECT c FROM v "
         "EXCEPT SELECT d FROM w INTERSECT ALL SELECT e FROM x UNION DISTINCT SELECT f FROM y",
         "SELECT cols: a=a from: 1.t [3 SELECT cols: b=b from: 1.u] [6 SELECT cols: c=c from: 1.v] "
         "[5 SELECT cols: d=d from: 1.w] [4 SELECT cols: e=e from: 1.x] [1 SELECT cols: f=f from: "
         "1.y]"},
        {"(SELECT a FROM t) UNION (SELECT b FROM u TOP 3) ORDER BY 1 TOP 5;",
         "SELECT paren cols: a=a from: 1.t order: #1 top:5 [1 SELECT paren cols: b=b from: 1.u "
         "top:3]"},
        {"SELECT a FROM t TOP 2 UNION SELECT b FROM u TOP 3 ORDER BY a DESC",
         "SELECT cols: a=a from: 1.t order: a desc top:2 [1 SELECT cols: b=b from: 1.u top:3]"},
        {"SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM v ORDER BY 1 DESC)",
         "SELECT cols: a=a from: 1.t where:a IN SELECT b FROM u UNION SELECT c FROM v ORDER BY 1 "
         "DESC {SELECT cols: b=b from: 1.u order: #1 desc [1 SELECT cols: c=c from: 1.v]}"},
        // The last inserted number.
        {"SELECT @@IDENTITY", "SELECT identity"},
        {"select @ @ identity ;", "SELECT identity"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case's text to every failure reported in this pass, since all
        // cases share one test.
        SCOPED_TRACE(c.Text);
        // Declared outside the lambda so the statement Prepared returns outlives the Raised call.
        std::unique_ptr<TQueryStatement> handle;
        // Raised runs the lambda and reports the code, message and position of what was raised;
        // the test reads a code of 0 as nothing raised.
        const TRaised raised = Raised([&] { handle = Prepared(c.Text); });
        // ASSERT ends the test at the first text that fails to parse, before the null handle would
        // be dereferenced below.
        ASSERT_EQ(raised.Code, 0) << raised.Message;
        EXPECT_EQ(Dump(handle->Statement()), c.Parsed);
        // The two @@IDENTITY texts, which have no FROM, must be classed as SELECT too.
        EXPECT_EQ(handle->Kind(), TStatementKind::Select);
    }
}

}  // namespace
}  // namespace engine::sql::sqltest

namespace engine::sql::sqltest {
namespace {

// The program's own queries as its query component hands them over (lines joined, named
// parameters turned into "?").
TEST_F(SqlTest, TheProgramsQueriesParse) {
    // A query with only the sizes its parse must give, not its full dump.
    struct TCase {
        std::string_view Text;
        // A star item counts as one column: "SELECT A.*, A.Agencia + ... as DescrAgencia" expects
        // 2. Joined tables count among the tables: Trabalhos with four LEFT JOINs gives 5 tables
        // and 4 join conditions.
        std::size_t Columns, Tables, Joins;
        // The number of "?" markers in the text: the second and fifth queries have one each, the
        // others none.
        int Parameters;
    };
    // Texts keep their \r\n breaks, tabs and runs of spaces, and use SUBSTRING(x FROM n FOR m),
    // parenthesized ON conditions and a bare False, all of which must parse.
    const TCase cases[] = {
        {"SELECT (QtJornal + QtRevista + QtPromo + QtDesign) As QuantTrabalhos\r\nFROM Trabalhos "
         "\r\nWHERE Cinsc = 12",
         1, 1, 0, 0},
        {"SELECT A.*, A.Agencia +  ' (' + A.Estado + ')' as DescrAgencia\r\nFROM Agencias A\r\n"
         "WHERE CodEmpresa = ?",
         2, 1, 0, 1},
        {"SELECT *, Substring(CodCategoria FROM 4 FOR 3) + ' - ' + Categoria As "
         "CategoriaCompleta\r\nFROM Categorias\r\nWHERE CodCategoria <> ''\r\n   AND NomeDeGrupo = "
         "False\r\nORDER BY CodCategoria",
         2, 1, 0, 0},
        {"SELECT T.*, P.Premiacao, C.Categoria, A.Agencia, E.*,SUBSTRING(T.CodCategoria FROM 1 "
         "FOR 3) As SiglaDaPremiacao, SUBSTRING(T.CodCategoria FROM 4 FOR 3) As "
         "NumeroDaCategoria\r\nFROM Trabalhos T\r\nLEFT JOIN Premiacoes P ON "
         "(SUBSTRING(T.CodCategoria FROM 1 FOR 3) = P.CodPremiacao)\r\nLEFT JOIN Categorias C ON "
         "(C.CodCategoria = T.CodCategoria)\r\nLEFT JOIN Agencias A ON (A.CodAgencia = "
         "T.CodAgencia) \r\nLEFT JOIN Empresas E ON (E.CodEmpresa = T.CodEmpresa)\r\nWHERE "
         "T.Cinsc = 1 AND T.CodEmpresa = 1\r\nORDER BY T.Cinsc",
         7, 5, 4, 0},
        {"SELECT DISTINCT T.Cinsc, T.CodEmpresa, T.CodAgencia, T.CodCategoria, T.Titulo, "
         "T.Cliente, T.Produto,  T.QtFilme, T.QtRadio, T.QtDigital, T.QtWebsite,  "
         "T.QtApresentacao, QtVideocase, T.Isolada, P.Premiacao, P.Ordem, C.Categoria, "
         "A.Agencia\r\nFROM Trabalhos T\r\nLEFT JOIN Premiacoes P ON (SUBSTRING(T.CodCategoria "
         "FROM 1 FOR 3) = P.CodPremiacao)\r\nLEFT JOIN Categorias C ON (T.CodCategoria = "
         "C.CodCategoria)\r\nLEFT JOIN Agencias A ON (T.CodAgencia = A.CodAgencia)\r\nLEFT JOIN "
         "Materiais M ON (T.Cinsc = M.Cinsc)\r\nWHERE T.CodEmpresa = ?\r\n      AND "
         "((T.QtDigital <> 0)\r\n        OR (T.QtFilme <> 0)\r\n        OR (T.QtRadio <> 0)\r\n"
         "        OR (T.QtWebsite <> 0)\r\n        OR (T.QtApresentacao <> 0)\r\n        OR "
         "(T.QtVideocase <> 0) )\r\n      AND (M.CodFormato IN ('DIG', 'FIL', 'RAD', 'WEB', "
         "'APR', 'CAS'))\t\t\r\nORDER BY P.Ordem, T.CodCategoria, A.Agencia",
         18, 5, 4, 1},
        {"SELECT CodRegional,Regional FROM Regional", 2, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        std::unique_ptr<TQueryStatement> handle;
        const TRaised raised = Raised([&] { handle = Prepared(c.Text); });
        // These texts span several lines, so the failure message adds the line and column of the
        // error to its text.
        ASSERT_EQ(raised.Code, 0) << raised.Message << " at " << raised.Line << ":"
                                  << raised.Column;
        // A reference into the statement the handle owns, valid only while handle lives within
        // this iteration.
        const TDataQuery& q = handle->Statement();
        EXPECT_EQ(q.ResultColumns.size(), c.Columns);
        EXPECT_EQ(q.SourceTables.size(), c.Tables);
        EXPECT_EQ(q.JoinConditions.size(), c.Joins);
        // The parameter count is read from the handle rather than from the parsed statement.
        EXPECT_EQ(handle->ParamCount(), c.Parameters);
    }
}

}  // namespace
}  // namespace engine::sql::sqltest
