// A statement's source tables read only the fields the statement reads from each record: over
// wide records (most bytes in fields no statement names), the rows equal SQLite's for key
// ranges, filter scans, key look-ups of joins, outer joins' NULL rows, orders and groups on
// fields the result does not show, sub-queries and SELECT *; a table kept open between
// statements serves each statement its own fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/DataDirectory.h"
#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

using engine::storage::TFieldDataType;

class FieldReadsTest : public SqlFixtureTest {
  public:
    // Fichas: six 200-character notes beside a few narrow fields; indexes on Cod, on Nome and
    // on Cidade and Valor. Pedidos: pieces of some Fichas, by CodFicha.
    FieldReadsTest() {
        using T = TFieldDataType;
        TTableData fichas{"Fichas",
                          {{"Cod", T::Integer},
                           {"Nome", T::String, 20},
                           {"Notas1", T::String, 200},
                           {"Notas2", T::String, 200},
                           {"Cidade", T::String, 20},
                           {"Notas3", T::String, 200},
                           {"Valor", T::Integer},
                           {"Notas4", T::String, 200},
                           {"Notas5", T::String, 200},
                           {"Notas6", T::String, 200}},
                          {{1}, {2}, {5, 7}},
                          {}};
        const char* names[] = {"Jo\xE3o", "Joana", "Maria", "Marta", "Ana", "Jos\xE9", "Bento"};
        const char* cities[] = {"Lisboa", "Porto", "Santos", "Faro"};
        for (int i = 1; i <= 70; ++i) {
            const auto note = [&](int k) -> TValue {
                if ((i + k) % 9 == 0) return TValue();
                return std::string(static_cast<std::size_t>(20 + (i * k) % 180),
                                   static_cast<char>('a' + (i + k) % 26));
            };
            fichas.Rows.push_back({i, i % 10 == 0 ? TValue() : TValue(std::string(names[i % 7])),
                                   note(1), note(2),
                                   i % 13 == 0 ? TValue() : TValue(std::string(cities[i % 4])),
                                   note(3), i % 11 == 0 ? TValue() : TValue((i * 7) % 23), note(4),
                                   note(5), note(6)});
        }
        TTableData pedidos{"Pedidos",
                           {{"Cod", T::Integer}, {"CodFicha", T::Integer}, {"Texto", T::String, 60}},
                           {{2}},
                           {}};
        for (int i = 1; i <= 50; ++i) {
            pedidos.Rows.push_back({i, (i * 3) % 80, std::string(i % 3 == 0 ? "xis" : "ipsilon")});
        }
        Load({fichas, pedidos});
    }

    TRows Rows(std::string_view sql) {
        TQueryStatement handle(directory);
        handle.Prepare(sql);
        const TExecuteResult result = handle.Execute();
        if (result.ResultCursor == nullptr) return {};
        return ReadRows(*result.ResultCursor, handle.Statement().VisibleColumnCount());
    }
};

struct TCase {
    std::string Ours;
    std::string Theirs;  // empty: the same text
    bool Ordered = false;
};

const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases = {
        // A key range, the condition tested on the records it reads.
        {"SELECT Nome FROM Fichas WHERE Nome LIKE 'Jo%'", ""},
        {"SELECT Cod, Notas2 FROM Fichas WHERE Nome LIKE 'Ma%' AND Notas5 LIKE '%e%'", ""},
        // Columns named against the order the record stores them in.
        {"SELECT Notas6, Valor, Notas3, Cidade, Nome FROM Fichas WHERE Cod > 60", ""},
        // Filter scans that no index answers, columns the WHERE alone reads.
        {"SELECT Cod FROM Fichas WHERE Valor <> 5", "SELECT Cod FROM Fichas WHERE Valor IS NOT 5"},
        {"SELECT Cod, Cidade FROM Fichas WHERE Notas4 LIKE '%k%' OR Notas6 IS NULL", ""},
        // Joins by key, outer joins' NULL rows, a condition on both tables.
        {"SELECT p.Cod, f.Nome, f.Valor FROM Pedidos p JOIN Fichas f ON f.Cod = p.CodFicha", ""},
        {"SELECT f.Cod, p.Texto FROM Fichas f LEFT JOIN Pedidos p ON p.CodFicha = f.Cod", ""},
        {"SELECT f.Cod, p.Cod FROM Fichas f JOIN Pedidos p ON p.CodFicha = f.Cod AND "
         "p.Texto < f.Notas1",
         ""},
        // An order on a wide field and on an index's fields, groups on fields the result does not
        // show.
        {"SELECT Cod, Notas3 FROM Fichas ORDER BY Notas3, Cod", "", true},
        {"SELECT Cod, Cidade, Valor FROM Fichas ORDER BY Cidade DESC, Valor, Cod TOP 5",
         "SELECT Cod, Cidade, Valor FROM Fichas ORDER BY Cidade DESC, Valor, Cod LIMIT 5", true},
        {"SELECT Cidade, COUNT(*), SUM(Valor), MAX(Notas2) FROM Fichas GROUP BY Cidade", ""},
        {"SELECT DISTINCT Cidade FROM Fichas WHERE Notas1 > 'm'", ""},
        {"SELECT MIN(Nome) FROM Fichas", ""},
        // Sub-queries, one of them reading the outer row.
        {"SELECT Cod FROM Fichas WHERE Cod IN (SELECT CodFicha FROM Pedidos WHERE Texto = 'xis')",
         ""},
        {"SELECT Cod, Nome FROM Fichas WHERE Cod NOT IN (SELECT CodFicha FROM Pedidos)",
         "SELECT Cod, Nome FROM Fichas WHERE Cod NOT IN (SELECT CodFicha FROM Pedidos WHERE "
         "CodFicha IS NOT NULL)"},
        {"SELECT Cod FROM Fichas WHERE Cidade IN ('Porto', 'Faro') EXCEPT SELECT CodFicha FROM "
         "Pedidos",
         ""},
        // Every field.
        {"SELECT * FROM Fichas WHERE Cod < 9", ""},
    };
    return cases;
}

TEST_F(FieldReadsTest, RowsEqualSqlitesOverWideRecords) {
    CompareWithSqlite(Cases(), [&](std::string_view sql) { return Rows(sql); });
}

// A table kept open between statements: each statement's cursor (a kept one among them) reads
// its own fields, whichever fields the statement before it read.
TEST_F(FieldReadsTest, KeptTablesServeEachStatementItsFields) {
    directory->SetKeepTablesOpen(true);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        CompareWithSqlite(Cases(), [&](std::string_view sql) { return Rows(sql); });
    }
}

}  // namespace
}  // namespace engine::sql::sqltest
