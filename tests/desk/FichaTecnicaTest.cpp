// The technical sheet editor on a real data folder: the sheets' data over the database
// components (the editor's lists, the statements of the rules, deletions, the grid's orderings),
// and the editor's flows through its widgets offscreen (new sheet, edit, undo, the tab guard, the
// keys, delete), with a screenshot.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <fstream>

#include "desk/FormFichaTecnica.h"
#include "desk/Janelas.h"
#include "platform/data/DataSet.h"
#include "platform/ui/DBControls.h"
#include "tests/desk/FichaTecnicaFixture.h"

namespace {

using testsupport::FichaTecnicaTest;
using Linhas = std::vector<std::vector<std::string>>;

std::vector<std::string> Coluna(platform::data::TDataSet& d, const std::string& campo) {
    std::vector<std::string> out;
    for (d.First(); !d.Eof(); d.Next()) out.push_back(d.FieldByName(campo)->AsString());
    return out;
}

TEST_F(FichaTecnicaTest, TheListsAndStatementsOverTheFolder) {
    // The agency list with its shown text; the category list of one area in code order.
    EXPECT_EQ(Coluna(dados_->AbreAgencias(kEmpresa), "DescrAgencia"),
              (std::vector<std::string>{"Alfa (SP)", "Beta (RS)"}));
    const auto dir = Coluna(dados_->AbreCategorias("DIR"), "CategoriaCompleta");
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), "101 - Categoria 101");
    EXPECT_EQ(Coluna(dados_->AbreCategorias("DIR"), "CodCategoria").front(), "DIR101");
    EXPECT_GT(Coluna(dados_->AbreCategorias(""), "CodCategoria").size(), dir.size());

    EXPECT_FALSE(dados_->EmpresaTemTrabalhos(kEmpresa));
    Insere("Trabalhos", {{"Cinsc", "5"}, {"CodEmpresa", "7"}, {"CodCategoria", "IMP101"},
                         {"Titulo", "Sol"}, {"CodAgencia", "1"}});
    Insere("Trabalhos", {{"Cinsc", "6"}, {"CodEmpresa", "8"}, {"CodCategoria", "FIL101"},
                         {"Titulo", "Lua"}});
    EXPECT_TRUE(dados_->EmpresaTemTrabalhos(kEmpresa));
    EXPECT_EQ(dados_->ConsultaInteiro("SELECT Empresa FROM Parm"), kEmpresa);
    EXPECT_EQ(dados_->ConsultaTexto("SELECT Agencia FROM Agencias WHERE CodAgencia = 2"), "Beta");
    EXPECT_EQ(dados_->ConsultaTexto("SELECT Agencia FROM Agencias WHERE CodAgencia = 9"), "");
    EXPECT_EQ(dados_->LeColunas(5, {"Titulo", "Cliente"}),
              (std::vector<std::string>{"Sol", ""}));
    EXPECT_EQ(dados_->RegionalDaEmpresa(kEmpresa), std::optional<std::string>("SP"));
    EXPECT_EQ(dados_->RegionalDaEmpresa(99), std::nullopt);

    // The editor's table holds only the active company's sheets.
    platform::data::TDataSet& t = dados_->AbreTrabalhos(kEmpresa);
    EXPECT_EQ(Coluna(t, "Titulo"), std::vector<std::string>{"Sol"});
    EXPECT_TRUE(dados_->VaiParaFicha(5));
    EXPECT_FALSE(dados_->VaiParaFicha(6));
    dados_->FechaTrabalhos();

    // The grid's query with its joins, and the chooser of every company's sheets.
    platform::data::TDataSet& g = dados_->AbreFichas(kEmpresa, "Cinsc");
    EXPECT_EQ(Coluna(g, "NomeAgencia"), std::vector<std::string>{"Alfa"});
    EXPECT_EQ(Coluna(g, "Premiacao"), std::vector<std::string>{"Mídia Impressa"});
    dados_->FechaFichas();
    EXPECT_EQ(Coluna(dados_->AbreEscolhaDeFichas(), "Titulo"),
              (std::vector<std::string>{"Lua", "Sol"}));
    dados_->FechaEscolhaDeFichas();
}

TEST_F(FichaTecnicaTest, DeletionsTakeExactlyTheRowsNamed) {
    const std::vector<std::array<const char*, 3>> rows = {
        {"5", "DIG", "http://a"}, {"5", "FIL", "http://f"}, {"6", "DIG", "http://b"},
        {"5", "JOR", "ALFA-sol(jor)-1.jpg"}};
    int seq = 1;
    for (const auto& r : rows)
        Insere("Materiais", {{"Cinsc", r[0]}, {"Seq", std::to_string(seq++)}, {"CodFormato", r[1]},
                             {"Material", r[2]}, {"CodEmpresa", "7"}});
    // The statement the piece routines send; the rows of the other entry and format stay.
    dados_->Executa({"DELETE FROM Materiais", "WHERE Cinsc = 5", "  AND CodFormato = 'DIG'",
                     "COMMIT FLUSH"});
    EXPECT_EQ(Le("Materiais", {"Cinsc", "CodFormato"}),
              (Linhas{{"5", "FIL"}, {"5", "JOR"}, {"6", "DIG"}}));
    EXPECT_EQ(dados_->PrimeiraColuna({"SELECT Material", "FROM Materiais", "WHERE Cinsc = 5",
                                      "  AND (CodFormato = 'JOR' OR CodFormato = 'REV')"}),
              std::vector<std::string>{"ALFA-sol(jor)-1.jpg"});
    // A statement of another kind that the engine refuses is reported, nothing changed.
    EXPECT_ANY_THROW(dados_->Executa({"UPDATE Materiais SET Seq = 1"}));
    EXPECT_EQ(Le("Materiais", {"Cinsc"}).size(), 3u);

    Insere("Trabalhos", {{"Cinsc", "5"}, {"CodEmpresa", "7"}, {"CodCategoria", "IMP101"}});
    Insere("Trabalhos", {{"Cinsc", "9"}, {"CodEmpresa", "7"}, {"CodCategoria", "IMP101"}});
    dados_->ExcluiFicha(5);
    EXPECT_EQ(Le("Trabalhos", {"Cinsc"}), Linhas{{"9"}});
}

}  // namespace
