// The workloads of the power-loss tests (see Workloads.h).
#include "tests/engine/powerloss/Workloads.h"

#include "tests/engine/powerloss/TestSetting.h"
#include "tests/support/OldTableFiles.h"

namespace powerloss {

namespace {

// A memo of about ten times lines characters, different for every row.
std::string Memo(int row, int lines) {
    std::string text;
    for (int i = 0; static_cast<int>(text.size()) < lines * 10; ++i) {
        text += "Ficha " + std::to_string(row) + " linha " + std::to_string(i) + "; ";
    }
    return "'" + text.substr(0, static_cast<std::size_t>(lines * 10)) + "'";
}

std::string CreateTable(const std::string& name) {
    return "CREATE TABLE " + name +
           " (Id INTEGER NOT NULL, Nome VARCHAR(30), Valor INTEGER, Notas MEMO, PRIMARY KEY (Id));";
}

std::string Row(const std::string& table, int id, int lines) {
    return "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", 'Nome " +
           std::to_string(id) + "', " + std::to_string(id * 10) + ", " + Memo(id, lines) + ")";
}

// Rows first to last, the memo of every step-th row long.
std::vector<std::string> Rows(const std::string& table, int first, int last, int step) {
    std::vector<std::string> rows;
    for (int id = first; id <= last; ++id) {
        rows.push_back(Row(table, id, id % step == 0 ? 300 : 60) + ";");
    }
    return rows;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<TCheckedTable> kFichas = {{"Fichas", "Id"}};

// Flushed statements in a row on a table that stays open between them (the session's
// KeepTablesOpen, or another user holding it, as a program's datasets do), so that each write
// period takes up the journal the last one left; and UPDATE and DELETE committing every few
// rows, on memos and a text index. fl ends each statement (" COMMIT FLUSH;" or ";"). Without
// FLUSH only the twenty commits run in the sample (the forms differ in how the flush is asked
// for, not in the journal's path); the full run takes every one.
void AddKeptOpen(std::vector<TWorkload>& w, const std::string& fl, bool flush) {
    const std::vector<std::string> setup =
        Joined({CreateTable("Fichas"), "CREATE INDEX PorNome ON Fichas (Nome);"},
               Rows("Fichas", 1, 12, 4));
    // Twenty small commits: values, names (the text index), memos and appends by turns.
    std::vector<TStatement> commits;
    for (int i = 1; i <= 20; ++i) {
        const std::string row = std::to_string(1 + i % 12);
        const std::string text =
            i % 4 == 0   ? Row("Fichas", 100 + i, i % 8 ? 40 : 200)
            : i % 4 == 1 ? "UPDATE Fichas SET Valor = Valor + " + std::to_string(i) + " WHERE Id = " + row
            : i % 4 == 2 ? "UPDATE Fichas SET Nome = 'Nome " + std::to_string(50 - i) + "' WHERE Id = " + row
                         : "UPDATE Fichas SET Notas = " + Memo(i, i % 3 ? 60 : 300) + " WHERE Id = " + row;
        commits.push_back({text + fl});
    }
    w.push_back({.Name = "commits20-kept", .Setup = setup, .Statements = commits,
                 .Tables = kFichas, .KeepTablesOpen = true});
    if (!flush && !FullPowerLossRun()) return;
    w.push_back({.Name = "commits20-held", .Setup = setup, .Statements = commits,
                 .Tables = kFichas, .HeldOpen = {"Fichas"}});

    // Every row's name (the text index) and memo changed, committed every 2 rows; rows deleted
    // (their memos and index keys with them), committed every row; each commit may stand while
    // the statement runs. Small periods in a row on a table kept open (for the append after it
    // too), as the twenty commits above.
    const std::string interval = " COMMIT INTERVAL 2" + std::string(flush ? " FLUSH;" : ";");
    const std::string set = "UPDATE Fichas SET Nome = 'Outro ' + Nome, Notas = " + Memo(77, 150);
    TStatement update{set + " WHERE Id <= 12" + interval};
    TStatement remove{"DELETE FROM Fichas WHERE Id > 4 COMMIT INTERVAL 1" +
                      std::string(flush ? " FLUSH;" : ";")};
    for (int rows = 2; rows < 12; rows += 2) {
        update.Partial.push_back(set + " WHERE Id <= " + std::to_string(rows) + ";");
    }
    for (int rows = 1; rows < 8; ++rows) {
        remove.Partial.push_back("DELETE FROM Fichas WHERE Id > 4 AND Id <= " +
                                 std::to_string(4 + rows) + ";");
    }
    // Then every value, committed every row.
    const std::string values = "UPDATE Fichas SET Valor = Valor + 1";
    TStatement each{values + " WHERE Id <= 12 COMMIT INTERVAL 1" + (flush ? " FLUSH;" : ";")};
    for (int rows = 1; rows < 12; ++rows) {
        each.Partial.push_back(values + " WHERE Id <= " + std::to_string(rows) + ";");
    }
    w.push_back({.Name = "interval-update", .Setup = setup,
                 .Statements = {update, each, {Row("Fichas", 41, 30) + fl}}, .Tables = kFichas,
                 .KeepTablesOpen = true});
    w.push_back({.Name = "interval-delete", .Setup = setup,
                 .Statements = {remove, {Row("Fichas", 41, 30) + fl}}, .Tables = kFichas,
                 .KeepTablesOpen = true});
}

// The workloads of one form; with flush, every change asks for a flush.
std::vector<TWorkload> Make(TFlushForm form) {
    const bool flush = form == TFlushForm::Flush;
    const std::string fl = flush ? " COMMIT FLUSH;" : ";";
    const std::string commit = flush ? "COMMIT FLUSH;" : "COMMIT;";
    const auto statements = [](const std::vector<std::string>& texts) {
        std::vector<TStatement> list;
        for (const std::string& text : texts) list.push_back({text});
        return list;
    };
    std::vector<TWorkload> w;

    // One-row appends, each its own transaction, memos of 400 and 3,000 characters.
    std::vector<std::string> appends;
    for (int id = 1; id <= 6; ++id) appends.push_back(Row("Fichas", id, id % 2 ? 40 : 300) + fl);
    w.push_back({.Name = "append1", .Setup = {CreateTable("Fichas")},
                 .Statements = statements(appends), .Tables = kFichas});

    // Transactions of 100 appends, with a secondary index.
    std::vector<std::string> batches;
    for (int t = 0; t < 2; ++t) {
        batches.push_back("START TRANSACTION;");
        for (int id = 1; id <= 100; ++id) {
            batches.push_back(Row("Fichas", t * 100 + id, id % 3 ? 3 : 20) + ";");
        }
        batches.push_back(commit);
    }
    w.push_back({.Name = "append100",
                 .Setup = {CreateTable("Fichas"), "CREATE INDEX PorNome ON Fichas (Nome);"},
                 .Statements = statements(batches), .Tables = kFichas});

    // Updates and deletes on 40 rows, a memo grown to 4,000 characters, one append.
    w.push_back({.Name = "edit",
                 .Setup = Joined({CreateTable("Fichas")}, Rows("Fichas", 1, 40, 4)),
                 .Statements = statements({
                     "UPDATE Fichas SET Valor = Valor + 1 WHERE Id <= 10" + fl,
                     "UPDATE Fichas SET Notas = " + Memo(99, 400) + " WHERE Id = 5" + fl,
                     "DELETE FROM Fichas WHERE Id > 30" + fl,
                     "UPDATE Fichas SET Nome = 'Trocado', Notas = 'curta' WHERE Id BETWEEN 11 AND 20" + fl,
                     "DELETE FROM Fichas WHERE Id = 1" + fl,
                     Row("Fichas", 41, 300) + fl,
                 }),
                 .Tables = kFichas});
    // The same on a table the session keeps open between statements (without FLUSH in the
    // full run only).
    if (flush || FullPowerLossRun()) {
        w.push_back(w.back());
        w.back().Name = "edit-kept";
        w.back().KeepTablesOpen = true;
    }

    // Transactions over two tables.
    std::vector<std::string> transfers;
    for (int t = 0; t < 3; ++t) {
        transfers.push_back("START TRANSACTION WITH Contas, Lancamentos;");
        transfers.push_back("UPDATE Contas SET Valor = Valor - 7 WHERE Id = " +
                            std::to_string(1 + t % 5) + ";");
        transfers.push_back(Row("Lancamentos", t + 1, 120) + ";");
        transfers.push_back(commit);
    }
    const std::vector<std::string> accounts =
        Joined({CreateTable("Contas"), CreateTable("Lancamentos")}, Rows("Contas", 1, 5, 9));
    const std::vector<TCheckedTable> twoTables = {{"Contas", "Id"}, {"Lancamentos", "Id"}};
    w.push_back({.Name = "twotable", .Setup = accounts, .Statements = statements(transfers),
                 .Tables = twoTables});
    // The same, the folder opened elsewhere after the crash (a copy, a restore, another mount).
    if (form == TFlushForm::Flush) {
        w.push_back({.Name = "twotable-moved", .Setup = accounts,
                     .Statements = statements(transfers), .Tables = twoTables, .Moved = true});
    }

    // An index built on 60 rows, then a row.
    w.push_back({.Name = "index", .Setup = Joined({CreateTable("Fichas")}, Rows("Fichas", 1, 60, 7)),
                 .Statements = statements({"CREATE INDEX PorValor ON Fichas (Valor DESC);",
                                           Row("Fichas", 61, 20) + fl}),
                 .Tables = kFichas});

    // OPTIMIZE after deletes, then a row.
    w.push_back({.Name = "optimize",
                 .Setup = Joined(Joined({CreateTable("Fichas"), "CREATE INDEX PorNome ON Fichas (Nome);"},
                                        Rows("Fichas", 1, 40, 3)),
                                 {"DELETE FROM Fichas WHERE Id > 10 AND Id < 30;"}),
                 .Statements = statements({"OPTIMIZE TABLE Fichas;", Row("Fichas", 41, 100) + fl}),
                 .Tables = kFichas});

    // ALTER TABLE, then a row in the new layout.
    w.push_back({.Name = "alter", .Setup = Joined({CreateTable("Fichas")}, Rows("Fichas", 1, 20, 3)),
                 .Statements = statements(
                     {"ALTER TABLE Fichas ADD COLUMN Ordem SMALLINT AT 2, DROP Valor;",
                      "INSERT INTO Fichas (Id, Ordem, Nome, Notas) VALUES (21, 3, 'Nova', 'nota')" + fl}),
                 .Tables = kFichas});

    // The indexes built again by a repair, then a row.
    w.push_back({.Name = "repair",
                 .Setup = Joined({CreateTable("Fichas"), "CREATE INDEX PorNome ON Fichas (Nome);"},
                                 Rows("Fichas", 1, 30, 4)),
                 .Statements = statements({"REPAIR TABLE Fichas FORCEINDEXREBUILD;",
                                           Row("Fichas", 31, 50) + fl}),
                 .Tables = kFichas});

    // A table renamed, then a row under its new name.
    w.push_back({.Name = "rename", .Setup = Joined({CreateTable("Fichas")}, Rows("Fichas", 1, 20, 3)),
                 .Statements = statements({"RENAME TABLE Fichas TO Cadastro;", Row("Cadastro", 21, 50) + fl}),
                 .Tables = {{"Fichas", "Id"}, {"Cadastro", "Id"}}});

    // A table dropped, then a row in another.
    w.push_back({.Name = "drop",
                 .Setup = Joined(Joined({CreateTable("Fichas"), CreateTable("Velha")}, Rows("Fichas", 1, 5, 3)),
                                 Rows("Velha", 1, 12, 3)),
                 .Statements = statements({"DROP TABLE Velha;", Row("Fichas", 6, 50) + fl}),
                 .Tables = {{"Fichas", "Id"}, {"Velha", "Id"}}});

    // A table dropped and made again under its name, then rows in it.
    w.push_back({.Name = "dropcreate",
                 .Setup = Joined(Joined({CreateTable("Fichas"), CreateTable("Antiga")}, Rows("Fichas", 1, 5, 3)),
                                 Rows("Antiga", 1, 12, 3)),
                 .Statements = statements({"DROP TABLE Antiga;", CreateTable("Antiga"),
                                           Row("Antiga", 1, 50) + fl, Row("Antiga", 2, 300) + fl}),
                 .Tables = {{"Fichas", "Id"}, {"Antiga", "Id"}}});

    // The same in a folder whose path is 240 bytes long: the name of the table's data file
    // leaves no room for "<file>.<hex>.new" beside it.
    if (form == TFlushForm::Flush) {
        w.push_back({.Name = "dropcreate-deep",
                     .Setup = Joined({CreateTable("Antiga")}, Rows("Antiga", 1, 4, 3)),
                     .Statements = statements({"DROP TABLE Antiga;", CreateTable("Antiga"),
                                               Row("Antiga", 1, 300) + fl}),
                     .Tables = {{"Antiga", "Id"}},
                     .FolderLength = 240});
    }

    // A secondary index dropped, then a row.
    w.push_back({.Name = "dropindex",
                 .Setup = Joined({CreateTable("Fichas"), "CREATE INDEX PorNome ON Fichas (Nome);",
                                  "CREATE INDEX PorValor ON Fichas (Valor DESC);"},
                                 Rows("Fichas", 1, 30, 4)),
                 .Statements = statements({"DROP INDEX Fichas.PorNome;", Row("Fichas", 31, 50) + fl}),
                 .Tables = kFichas});

    // A copy of 40 rows committed every 10 rows; while it runs, each commit may stand.
    TStatement copy{"INSERT INTO Copia SELECT * FROM Fichas COMMIT INTERVAL 10" +
                    std::string(flush ? " FLUSH;" : ";")};
    for (int rows = 10; rows < 40; rows += 10) {
        copy.Partial.push_back("INSERT INTO Copia SELECT * FROM Fichas WHERE Id <= " +
                               std::to_string(rows) + ";");
    }
    w.push_back({.Name = "interval",
                 .Setup = Joined({CreateTable("Fichas"), CreateTable("Copia")}, Rows("Fichas", 1, 40, 5)),
                 .Statements = {copy, {Row("Copia", 41, 30) + fl}},
                 .Tables = {{"Copia", "Id"}}});
    AddKeptOpen(w, fl, flush);

    // A table of the older format upgraded, then a row.
    w.push_back({.Name = "upgrade",
                 .SetupFiles =
                     [](const std::string& folder) {
                         testsupport::oldformat::WriteOldTable(
                             folder + "/Agencias", testsupport::oldformat::AgencyTable(5));
                     },
                 .Statements = statements(
                     {"UPGRADE TABLE Agencias;",
                      "INSERT INTO Agencias (Nome, Valor, Data, Obs, Peso) VALUES ('Nova', 1.5, NULL, "
                      "'nota', 1)" + fl}),
                 .Tables = {{"Agencias", "Cod"}},
                 .ExpectedErrors = {"error 12035 "}});

    for (TWorkload& workload : w) workload.Form = form;
    return w;
}

// The maintenance workloads: their steps flush by themselves whatever the statement says.
bool IsMaintenance(const std::string& name) {
    return name == "index" || name == "optimize" || name == "alter" || name == "repair" ||
           name == "rename" || name == "drop" || name == "upgrade";
}

}  // namespace

std::vector<TWorkload> AllWorkloads() {
    std::vector<TWorkload> all;
    for (const TFlushForm form : {TFlushForm::Flush, TFlushForm::Forced, TFlushForm::Plain}) {
        for (TWorkload& workload : Make(form)) {
            if (form == TFlushForm::Plain && IsMaintenance(workload.Name)) continue;
            workload.Name += "-" + FormName(form);
            all.push_back(std::move(workload));
        }
    }
    return all;
}

bool PromisesDurable(const TWorkload& workload) {
    return workload.Form != TFlushForm::Plain;
}

std::string FormName(TFlushForm form) {
    switch (form) {
        case TFlushForm::Flush: return "flush";
        case TFlushForm::Forced: return "forced";
        case TFlushForm::Plain: return "plain";
    }
    return "?";
}

}  // namespace powerloss
