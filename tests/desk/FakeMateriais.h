// A stand-in for the query component over a fixed Materiais table, for the desk's tests of the
// piece routines and dialogs.
#pragma once

#include <string>
#include <vector>

#include "desk/PieceFiles.h"

namespace testsupport {

// A stand-in for the query component over a fixed Materiais table (Cinsc, CodFormato,
// Material), answering the statements the piece routines send.
class FakeMateriais : public desk::TConsultaMateriais {
  public:
    struct Row {
        std::string Cinsc, CodFormato, Material;
    };
    std::vector<Row> Rows;
    std::vector<std::vector<std::string>> Statements;

    std::vector<std::string> PrimeiraColuna(const std::vector<std::string>& sql) override {
        Statements.push_back(sql);
        std::vector<std::string> out;
        if (sql[0] == "SELECT Cinsc FROM Materiais") {
            for (const Row& r : Rows)
                if (sql[1] == "WHERE Material = " + Quote(r.Material)) out.push_back(r.Cinsc);
            return out;
        }
        for (const Row& r : Rows) {
            bool imp = sql[0] == "SELECT Material" && sql[2] == "WHERE Cinsc = " + r.Cinsc &&
                       (r.CodFormato == "JOR" || r.CodFormato == "REV");
            bool other = sql[0] == "SELECT Material FROM Materiais" &&
                         sql[1] == "WHERE CodFormato = '" + r.CodFormato + "'" &&
                         sql[2] == "  AND Cinsc = " + r.Cinsc;
            if (imp || other) out.push_back(r.Material);
        }
        return out;
    }
    void Executa(const std::vector<std::string>& sql) override { Statements.push_back(sql); }

    static std::string Quote(const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            out.push_back(c);
            if (c == '\'') out.push_back('\'');
        }
        return out + "'";
    }
};

}  // namespace testsupport
