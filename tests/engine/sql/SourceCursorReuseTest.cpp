// The source cursors a database keeps closed between statements: a SELECT after a change of the
// table (by this session or another process) reads the table as it is now, and a kept cursor
// never stands in the way of a use that needs the table alone.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"

namespace engine::sql::sqltest {
namespace {

class SourceCursorReuseTest : public SqlFixtureTest {
  public:
    // The fixture's entries table, in our engine only, on a database of its own folder.
    void OpenEntries(const testsupport::TempFolder& place, bool keepTablesOpen) {
        path_ = place.Path();
        directory = session->OpenDataDirectory("Casos", path_, {.KeepTablesOpen = keepTablesOpen});
        const TTableData entries = ThreeTables()[2];
        std::vector<engine::storage::TFieldDescriptor> fields;
        for (std::size_t i = 0; i < entries.Columns.size(); ++i) {
            fields.push_back(testsupport::Field(static_cast<std::int16_t>(i + 1),
                                                entries.Columns[i].Name, entries.Columns[i].Type,
                                                entries.Columns[i].Size));
        }
        engine::storage::TIndexDescriptor byAgency;
        byAgency.Name.assign("PorCodAgencia");
        byAgency.FieldNumbers[0] = 2;
        MakeTable(entries.Name, fields, {byAgency});
        Fill(entries);
    }

    // The rows of a statement run through the result table, in the result's order (at most
    // columns of them).
    TRows Rows(std::string_view sql, int columns) {
        TQueryStatement handle(directory);
        handle.Prepare(sql);
        engine::cursor::TTableCursor* result = handle.Execute().ResultCursor;
        return ReadRows(*result, std::min<int>(columns, result->GetFieldCount()));
    }

    // The exit status of action run in a child process with its own engine and session on the
    // case's folder: 0 when it raised nothing, 1 when it raised an engine error.
    int InOtherProcess(const std::function<void(engine::storage::TDataDirectory&)>& action) {
        return sqltest::InOtherProcess(path_, action);
    }

  private:
    std::string path_;
};

// An exclusive cursor on Trabalhos opened and closed on database.
void OpenExclusively(engine::storage::TDataDirectory& database) {
    auto cursor = engine::cursor::TTableCursor::Create(&database);
    cursor->SetTableName("Trabalhos");
    cursor->Modes().Exclusive = true;
    cursor->OpenCursor();
    cursor->CloseCursor(false);
}

TEST_F(SourceCursorReuseTest, AKeptSourceNeverServesOldDefinitionsNorBlocksAnExclusiveUse) {
    const std::string lookup = "SELECT CodTrabalho, Titulo FROM Trabalhos WHERE CodAgencia = 8";
    const TRows before{"1|Trabalho 1", "11|Trabalho 11", "21|Trabalho 21", "31|Trabalho 31"};
    struct TCase {
        const char* What;
        bool KeepTablesOpen;
        // What happens between the two statements (a failure fails the case).
        std::function<void()> Change;
        // The statement after it and its rows (first three columns).
        std::string After;
        TRows Expected;
    };
    const auto run = [this](const char* sql) { return [this, sql] { Run(sql); }; };
    // A database that keeps its tables open refuses to change one it keeps: it lets them go
    // first, and keeps them again after.
    const auto releasing = [this](const std::function<void()>& change) {
        return [this, change] {
            directory->SetKeepTablesOpen(false);
            directory->ReleaseUnusedTables();
            change();
            directory->SetKeepTablesOpen(true);
        };
    };
    const auto released = [&](const char* sql) { return releasing(run(sql)); };
    const TCase cases[] = {
        {"a column added by this session",
         false,
         run("ALTER TABLE Trabalhos ADD Nota INTEGER"),
         "SELECT CodTrabalho, Nota, Titulo FROM Trabalhos WHERE CodAgencia = 8",
         {"1|NULL|Trabalho 1", "11|NULL|Trabalho 11", "21|NULL|Trabalho 21",
          "31|NULL|Trabalho 31"}},
        {"a column added by this session, tables kept open",
         true,
         released("ALTER TABLE Trabalhos ADD Nota INTEGER AT 1"),
         "SELECT * FROM Trabalhos WHERE CodAgencia = 8",
         {"NULL|1|8", "NULL|11|8", "NULL|21|8", "NULL|31|8"}},
        {"a column dropped by this session, tables kept open",
         true,
         released("ALTER TABLE Trabalhos DROP Titulo"),
         "SELECT * FROM Trabalhos WHERE CodAgencia = 8",
         {"1|8|37", "11|8|407", "21|8|277", "31|8|147"}},
        {"a column renamed by this session, tables kept open", true,
         released("ALTER TABLE Trabalhos REDEFINE Titulo Nome VARCHAR(40)"),
         "SELECT CodTrabalho, Nome FROM Trabalhos WHERE CodAgencia = 8", before},
        {"the table dropped and made again with other columns",
         false,
         [this] {
             Run("DROP TABLE Trabalhos");
             Run("CREATE TABLE Trabalhos (CodAgencia INTEGER, Outro VARCHAR(10), "
                 "CodTrabalho INTEGER)");
             Run("INSERT INTO Trabalhos VALUES (8, 'novo', 5)");
         },
         "SELECT * FROM Trabalhos WHERE CodAgencia = 8",
         {"8|novo|5"}},
        {"the table dropped and made again, tables kept open",
         true,
         releasing([this] {
             Run("DROP TABLE Trabalhos");
             Run("CREATE TABLE Trabalhos (Outro VARCHAR(10), CodAgencia INTEGER)");
             Run("INSERT INTO Trabalhos VALUES ('novo', 8)");
         }),
         "SELECT * FROM Trabalhos WHERE CodAgencia = 8",
         {"novo|8"}},
        {"an exclusive cursor of this session", false, [this] { OpenExclusively(*directory); },
         lookup, before},
        {"an exclusive open by another process", false,
         [this] { ASSERT_EQ(InOtherProcess(OpenExclusively), 0); }, lookup, before},
        {"a column added by another process",
         false,
         [this] {
             ASSERT_EQ(InOtherProcess([](engine::storage::TDataDirectory& database) {
                           TQueryStatement alter(&database);
                           alter.Prepare("ALTER TABLE Trabalhos ADD Nota INTEGER AT 2");
                           alter.Execute();
                       }),
                       0);
         },
         "SELECT * FROM Trabalhos WHERE CodAgencia = 8",
         {"1|NULL|8", "11|NULL|8", "21|NULL|8", "31|NULL|8"}},
        {"a column renamed by another process", false,
         [this] {
             ASSERT_EQ(InOtherProcess([](engine::storage::TDataDirectory& database) {
                           TQueryStatement alter(&database);
                           alter.Prepare("ALTER TABLE Trabalhos REDEFINE Titulo Nome VARCHAR(40)");
                           alter.Execute();
                       }),
                       0);
         },
         "SELECT CodTrabalho, Nome FROM Trabalhos WHERE CodAgencia = 8", before},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        testsupport::TempFolder place;
        OpenEntries(place, c.KeepTablesOpen);
        // The case's database goes before its folder (with the cursor it keeps).
        struct TClose {
            SourceCursorReuseTest& Test;
            ~TClose() { Test.session->CloseDataDirectory(Test.directory, false); }
        } close{*this};
        // The statement before the change leaves its source cursor with the database.
        ASSERT_EQ(Rows(lookup, 2), before);
        ASSERT_EQ(directory->CursorCount(), 1u);
        const TRaised changed = Raised(c.Change);
        ASSERT_EQ(changed.Code, 0) << changed.Message;
        TRows after;
        const TRaised raised = Raised([&] { after = Rows(c.After, 3); });
        ASSERT_EQ(raised.Code, 0) << raised.Message;
        EXPECT_EQ(after, c.Expected);
    }
}

TEST_F(SourceCursorReuseTest, AStatementAfterAFailedOneOnTheSameTableReadsItWhole) {
    // The first statement fails after its table was opened (an unknown column): the cursor it
    // leaves behind is reused by the next one as a new cursor would be.
    testsupport::TempFolder place;
    OpenEntries(place, true);
    const TRaised failed =
        Raised([&] { Rows("SELECT Nada FROM Trabalhos WHERE CodAgencia = 8", 1); });
    EXPECT_NE(failed.Code, 0);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM Trabalhos", 1), TRows{"40"});
    EXPECT_EQ(Rows("SELECT CodTrabalho FROM Trabalhos WHERE CodAgencia = 50", 1),
              (TRows{"13", "26", "39"}));
}

TEST_F(SourceCursorReuseTest, ASetPartOrSubQueryReExecutedSeesAnotherProcesssChange) {
    // Each part and each IN sub-query reads its table under one read lock: it is given back
    // when its run ends, so another process writes while the statement is still prepared, and
    // the next execution reads the table as that process left it.
    struct TCase {
        const char* Sql;
        TRows Before;
        TRows After;
    };
    const TCase cases[] = {
        {"SELECT CodTrabalho FROM Trabalhos WHERE CodAgencia = 8 UNION "
         "SELECT CodTrabalho FROM Trabalhos WHERE CodAgencia = 8",
         {"1", "11", "21", "31"},
         {"1", "11", "2", "21", "31"}},
        {"SELECT CodTrabalho FROM Trabalhos WHERE CodTrabalho < 40 EXCEPT "
         "SELECT CodTrabalho FROM Trabalhos WHERE CodAgencia <> 8",
         {"1", "11", "21", "31"},
         {"1", "11", "2", "21", "31"}},
        // Parts without a WHERE.
        {"SELECT CodTrabalho FROM Trabalhos EXCEPT "
         "SELECT CodTrabalho FROM Trabalhos WHERE CodTrabalho <= 40",
         {},
         {"41"}},
        {"SELECT CodTrabalho FROM Trabalhos WHERE CodTrabalho > 40 UNION ALL "
         "SELECT CodTrabalho FROM Trabalhos WHERE CodTrabalho > 40",
         {},
         {"41", "41"}},
        // IN and NOT IN sub-queries over the same table and over the whole of it.
        {"SELECT CodTrabalho FROM Trabalhos WHERE CodTrabalho IN "
         "(SELECT CodTrabalho FROM Trabalhos WHERE CodAgencia = 8)",
         {"1", "11", "21", "31"},
         {"1", "11", "2", "21", "31"}},
        {"SELECT CodTrabalho FROM Trabalhos WHERE CodTrabalho NOT IN "
         "(SELECT CodTrabalho FROM Trabalhos WHERE CodAgencia <> 8)",
         {"1", "11", "21", "31"},
         {"1", "11", "2", "21", "31"}},
        // A live sub-query, its rows read while the statement walks.
        {"SELECT CodTrabalho FROM Trabalhos WHERE CodTrabalho IN "
         "(SELECT CodTrabalho FROM Trabalhos WHERE CodTrabalho > 37)",
         {"38", "39", "40"},
         {"38", "39", "40", "41"}},
    };
    for (const bool keepTablesOpen : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Sql) + (keepTablesOpen ? ", tables kept open" : ""));
            testsupport::TempFolder place;
            OpenEntries(place, keepTablesOpen);
            struct TClose {
                SourceCursorReuseTest& Test;
                ~TClose() { Test.session->CloseDataDirectory(Test.directory, false); }
            } close{*this};
            const auto sorted = [](TRows rows) {
                std::sort(rows.begin(), rows.end());
                return rows;
            };
            TQueryStatement handle(directory);
            handle.Prepare(c.Sql);
            EXPECT_EQ(sorted(ReadRows(*handle.Execute().ResultCursor, 1)), c.Before);
            ASSERT_EQ(
                InOtherProcess([](engine::storage::TDataDirectory& database) {
                    TQueryStatement update(&database);
                    update.Prepare("UPDATE Trabalhos SET CodAgencia = 8 WHERE CodTrabalho = 2");
                    update.Execute();
                    TQueryStatement insert(&database);
                    insert.Prepare(
                        "INSERT INTO Trabalhos (CodTrabalho, CodAgencia) VALUES (41, 777)");
                    insert.Execute();
                }),
                0);
            EXPECT_EQ(sorted(ReadRows(*handle.Execute().ResultCursor, 1)), c.After);
        }
    }
}

}  // namespace
}  // namespace engine::sql::sqltest
