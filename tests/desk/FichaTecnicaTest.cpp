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
#include <QToolButton>
#include <fstream>

#include "desk/ComandosDeImpressao.h"
#include "desk/FormFichaTecnica.h"
#include "desk/Janelas.h"
#include "desk/SheetEditorRules.h"
#include "engine/components/KESTRAQuery.h"
#include "platform/core/Exceptions.h"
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
    // The list's statement takes its filter line from the one routine the rules' test checks.
    for (const std::string area : {"", "DIR"}) {
        auto* q = dynamic_cast<engine::components::TKESTRAQuery*>(&dados_->AbreCategorias(area));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->SQL()[2], desk::FiltroDeCategorias(area)) << area;
    }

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
    // A statement the engine refuses (here a key violation at its second row) is reported, and
    // nothing is changed.
    EXPECT_ANY_THROW(dados_->Executa({"UPDATE Materiais SET Seq = 1, CodFormato = 'DIG'"}));
    EXPECT_EQ(Le("Materiais", {"Cinsc", "CodFormato"}),
              (Linhas{{"5", "FIL"}, {"5", "JOR"}, {"6", "DIG"}}));

    Insere("Trabalhos", {{"Cinsc", "5"}, {"CodEmpresa", "7"}, {"CodCategoria", "IMP101"}});
    Insere("Trabalhos", {{"Cinsc", "9"}, {"CodEmpresa", "7"}, {"CodCategoria", "IMP101"}});
    dados_->ExcluiFicha(5);
    EXPECT_EQ(Le("Trabalhos", {"Cinsc"}), Linhas{{"9"}});
}

// ---- the editor ------------------------------------------------------------------------------

class Editor : public FichaTecnicaTest {
  protected:
    void SetUp() override {
        FichaTecnicaTest::SetUp();
        desk::InstalaFichaTecnica(janelas_, [this] { return dados_.get(); });
    }
    void TearDown() override {
        if (desk::TFormFichaTecnica* f = desk::FichaTecnicaAberta()) {
            f->close();
            delete f;
        }
        FichaTecnicaTest::TearDown();
    }

    desk::TFormFichaTecnica* NovaFicha() {
        EXPECT_TRUE(janelas_.NovaFicha());
        desk::TFormFichaTecnica* f = desk::FichaTecnicaAberta();
        if (f != nullptr) testsupport::ShowActive(f);
        return f;
    }
    // Types the text into the box (its old text replaced) and leaves it for the memo.
    static void Digita(desk::TFormFichaTecnica* f, QWidget* caixa, const QString& texto) {
        caixa->setFocus();
        QTest::keyClick(caixa, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(caixa, Qt::Key_Delete);

        QTest::keyClicks(caixa, texto);
        f->DBMemo1->setFocus();
    }
    // Closes the drop-down lists the editor opened, as a click outside them would.
    static void FechaListas() {
        bool fechou = false;
        while (QWidget* p = QApplication::activePopupWidget()) {
            p->close();
            fechou = true;
        }
        if (fechou)
            if (desk::TFormFichaTecnica* f = desk::FichaTecnicaAberta()) testsupport::ShowActive(f);
    }
    static void Escolhe(platform::ui::TDBLookupComboBox* caixa, const platform::Variant& chave) {
        FechaListas();
        caixa->setFocus();
        ASSERT_TRUE(caixa->SelectKey(chave));
        emit caixa->activated(caixa->currentIndex());
        FechaListas();
    }
    // The basic data of a new sheet of the printed media through the boxes.
    void Preenche(desk::TFormFichaTecnica* f, const QString& titulo, bool comCliente) {
        f->ComboBoxPremiacao->setCurrentIndex(9);  // "Mídia Impressa"
        emit f->ComboBoxPremiacao->activated(9);
        FechaListas();
        Escolhe(f->LookupCategoria, platform::Variant(std::string("IMP101")));
        Digita(f, f->Caixa("Titulo"), titulo);
        Escolhe(f->DBLookupComboBoxAgencia, platform::Variant(int32_t{1}));
        if (comCliente) Digita(f, f->Caixa("Cliente"), "BANCO EXEMPLO LTDA.");
        Digita(f, f->DBEditData, "01032022");
    }
    std::string Campo(desk::TFormFichaTecnica* f, const char* nome) {
        platform::data::TField* c = f->Tabela().FieldByName(nome);
        return c->IsNull() ? "<null>" : c->AsString();
    }

    desk::TJanelas janelas_;
};

TEST_F(Editor, NewSheetIsStoredWithItsNumberAndTheLeaveRules) {
    desk::TFormFichaTecnica* f = NovaFicha();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(desk::AppState().InserindoFicha);
    EXPECT_TRUE(desk::AppState().FichaTecnicaAberta);
    EXPECT_TRUE(f->LabelAvisoPremiacao->isVisible());
    EXPECT_FALSE(f->PanelDadosBasicos->isVisible());
    EXPECT_FALSE(f->DBNavigator->isEnabled());

    Preenche(f, "CAMPANHA SOL", true);
    EXPECT_FALSE(f->LabelAvisoPremiacao->isVisible());
    EXPECT_TRUE(f->PanelDadosBasicos->isVisible());
    EXPECT_EQ(Campo(f, "CodCategoria"), "IMP101");
    EXPECT_EQ(Campo(f, "Titulo"), "Campanha Sol");
    EXPECT_EQ(Campo(f, "Cliente"), "Banco Exemplo");
    EXPECT_EQ(f->DBEditData->Text(), "01/03/2022");

    // The save stores the row with the counter's number even though the pieces are missing.
    dialogs_->Events.clear();
    f->BtnOK->click();
    EXPECT_FALSE(desk::AppState().InserindoFicha);
    EXPECT_EQ(f->DBInscricao->text().toStdString(), "1");
    EXPECT_EQ(Le("Trabalhos", {"Cinsc", "CodEmpresa", "CodCategoria", "Titulo", "Cliente",
                               "CodAgencia", "QtJornal"}),
              (Linhas{{"1", "7", "IMP101", "Campanha Sol", "Banco Exemplo", "1", "0"}}));
    ASSERT_FALSE(dialogs_->Messages().empty());
    EXPECT_NE(dialogs_->Messages().back().find("Adicione as peças"), std::string::npos);
    EXPECT_EQ(errors_, std::vector<std::string>{});
    // The headers show the award, category and agency of the stored sheet.
    EXPECT_EQ(f->Cabecalhos[0][0]->text().toStdString(), "Mídia Impressa");
    EXPECT_EQ(f->Cabecalhos[2][2]->text().toStdString(), "Alfa");
}

TEST_F(Editor, CreditsEditUndoAndTheKeys) {
    desk::TFormFichaTecnica* f = NovaFicha();
    ASSERT_NE(f, nullptr);
    Preenche(f, "CAMPANHA SOL", true);
    f->BtnOK->click();

    // The agency tab of a saved sheet opens at once; the credit rules apply on leaving.
    f->PageControlTrabalhos->setCurrentWidget(f->TabSheetFichaAgencia);
    EXPECT_EQ(f->PageControlTrabalhos->currentWidget(), f->TabSheetFichaAgencia);
    Digita(f, f->Caixa("DiretorCriacao"), "ANA/JOÃO SILVA");
    EXPECT_EQ(Campo(f, "DiretorCriacao"), "Ana e João Silva");
    Digita(f, f->Caixa("Redacao"), "ANA;JOÃO;PEDRO");
    EXPECT_EQ(Campo(f, "Redacao"), "Ana, João, Pedro");
    f->PageControlTrabalhos->setCurrentWidget(f->TabSheetFichaFornecedores);
    Digita(f, f->Caixa("EstudioFotografia"), "Foto Estudio");
    dialogs_->Events.clear();
    Digita(f, f->Caixa("Fotografo"), "Foto Estudio");
    EXPECT_EQ(Campo(f, "Fotografo"), "<null>");
    ASSERT_EQ(dialogs_->Messages().size(), 1u);
    EXPECT_NE(dialogs_->Messages()[0].find("Fotógrafo"), std::string::npos);

    // Undo drops what was typed since the last save; a save stores it.
    f->BtnCancel->click();
    EXPECT_EQ(Campo(f, "DiretorCriacao"), "<null>");
    f->PageControlTrabalhos->setCurrentWidget(f->TabSheetInfo);
    Digita(f, f->Caixa("Cliente"), "Outro Cliente S/A");
    EXPECT_EQ(Campo(f, "Cliente"), "Outro Cliente");
    // The pieces are still missing: the save keeps the change pending, and the new sheet stores
    // it on the way.
    f->BtnOK->click();
    EXPECT_EQ(Le("Trabalhos", {"Cliente"}), Linhas{{"Banco Exemplo"}});

    // A new sheet from the button: the current one is saved first and "=" repeats its title.
    f->BtnMais->click();
    EXPECT_EQ(Le("Trabalhos", {"Cliente"}), Linhas{{"Outro Cliente"}});
    FechaListas();
    EXPECT_TRUE(desk::AppState().InserindoFicha);
    Preenche(f, "", true);
    f->Caixa("Titulo")->setFocus();
    ASSERT_TRUE(f->Caixa("Titulo")->hasFocus());
    QTest::keyClick(f->Caixa("Titulo")->lineEdit(), Qt::Key_Equal);
    EXPECT_EQ(Campo(f, "Titulo"), "Campanha Sol");
    // "=" in the summary does nothing and never reaches the box.
    f->DBMemo1->setFocus();
    QTest::keyClick(f->DBMemo1, Qt::Key_Equal);
    EXPECT_EQ(f->DBMemo1->toPlainText().toStdString(), "");
    f->BtnOK->click();
    EXPECT_EQ(Le("Trabalhos", {"Cinsc", "Titulo"}),
              (Linhas{{"1", "Campanha Sol"}, {"2", "Campanha Sol"}}));

    // Page Up and Page Down walk the company's sheets.
    QTest::keyClick(f->Caixa("Cliente")->lineEdit(), Qt::Key_PageUp);
    EXPECT_EQ(f->DBInscricao->text().toStdString(), "1");
    QTest::keyClick(f->Caixa("Cliente")->lineEdit(), Qt::Key_PageDown);
    EXPECT_EQ(f->DBInscricao->text().toStdString(), "2");
    EXPECT_EQ(errors_, std::vector<std::string>{});
}

TEST_F(Editor, TheTabGuardOfANewSheet) {
    desk::TFormFichaTecnica* f = NovaFicha();
    ASSERT_NE(f, nullptr);
    Preenche(f, "CAMPANHA SOL", false);
    dialogs_->Events.clear();
    f->PageControlTrabalhos->setCurrentWidget(f->TabSheetMateriais);
    EXPECT_EQ(f->PageControlTrabalhos->currentWidget(), f->TabSheetInfo);
    EXPECT_EQ(dialogs_->Log(), (std::vector<std::string>{
                                   testsupport::kExclamation,
                                   testsupport::Msg(desk::kAvisoAntesDasOutrasAbas)}));
    EXPECT_TRUE(f->Caixa("Cliente")->hasFocus());
    EXPECT_EQ(Le("Trabalhos", {"Cinsc"}), Linhas{});

    // With the client the sheet is saved on the way and the tab stands.
    Digita(f, f->Caixa("Cliente"), "Banco");
    f->PageControlTrabalhos->setCurrentWidget(f->TabSheetMateriais);
    EXPECT_EQ(f->PageControlTrabalhos->currentWidget(), f->TabSheetMateriais);
    EXPECT_EQ(Le("Trabalhos", {"Cinsc", "Cliente"}), (Linhas{{"1", "Banco"}}));
    testsupport::Screenshot(f, "FormFichaTecnica-materiais", "DK5-");
    f->PageControlTrabalhos->setCurrentWidget(f->TabSheetInfo);
    testsupport::Screenshot(f, "FormFichaTecnica", "DK5-");
    f->PageControlTrabalhos->setCurrentWidget(f->TabSheetFichaAgencia);
    testsupport::Screenshot(f, "FormFichaTecnica-agencia", "DK5-");
}

TEST_F(Editor, DeleteTakesTheFilesAndAddressRowsOfTheEntry) {
    Insere("Trabalhos", {{"Cinsc", "3"}, {"CodEmpresa", "7"}, {"CodCategoria", "IMP101"},
                         {"Titulo", "Sol"}, {"CodAgencia", "1"}, {"QtJornal", "1"},
                         {"QtDigital", "1"}, {"QtFilme", "1"}});
    Insere("Trabalhos", {{"Cinsc", "4"}, {"CodEmpresa", "7"}, {"CodCategoria", "IMP101"},
                         {"Titulo", "Lua"}, {"CodAgencia", "1"}, {"QtJornal", "1"}});
    Insere("Materiais", {{"Cinsc", "3"}, {"Seq", "1"}, {"CodFormato", "JOR"},
                         {"Material", "ALFA-sol(jor)-1.jpg"}, {"CodEmpresa", "7"}});
    Insere("Materiais", {{"Cinsc", "3"}, {"Seq", "1"}, {"CodFormato", "DIG"},
                         {"Material", "http://d"}, {"CodEmpresa", "7"}});
    Insere("Materiais", {{"Cinsc", "3"}, {"Seq", "1"}, {"CodFormato", "FIL"},
                         {"Material", "http://f"}, {"CodEmpresa", "7"}});
    Insere("Materiais", {{"Cinsc", "4"}, {"Seq", "1"}, {"CodFormato", "JOR"},
                         {"Material", "ALFA-lua(jor)-1.jpg"}, {"CodEmpresa", "7"}});
    for (const char* nome : {"ALFA-sol(jor)-1.jpg", "ALFA-lua(jor)-1.jpg"})
        std::ofstream(Pasta("impressas") + nome) << "jpg";

    // The grid's opener puts the sheet in the editor with its pieces listed.
    janelas_.AbreFicha(3);
    desk::TFormFichaTecnica* f = desk::FichaTecnicaAberta();
    ASSERT_NE(f, nullptr);
    testsupport::ShowActive(f);
    EXPECT_EQ(f->DBInscricao->text().toStdString(), "3");
    QListWidget* jornal = f->Pecas[static_cast<size_t>(desk::TMidia::Jornal)].Lista;
    ASSERT_EQ(jornal->count(), 2);
    EXPECT_EQ(jornal->item(0)->text().toStdString(), "ALFA-sol(jor)-1.jpg");

    // "No" keeps everything.
    dialogs_->MessageAnswers = {platform::ui::MsgButton::No};
    f->BtnExclui->click();
    EXPECT_EQ(Le("Trabalhos", {"Cinsc"}), (Linhas{{"3"}, {"4"}}));

    dialogs_->MessageAnswers = {platform::ui::MsgButton::Yes};
    dialogs_->Events.clear();
    f->BtnExclui->click();
    ASSERT_FALSE(dialogs_->Messages().empty());
    EXPECT_NE(dialogs_->Messages()[0].find("Tem certeza que quer excluir a inscrição 3:"),
              std::string::npos);
    EXPECT_EQ(Le("Trabalhos", {"Cinsc"}), Linhas{{"4"}});
    // The film address stays; the digital row and the unshared newspaper file go.
    EXPECT_EQ(Le("Materiais", {"Cinsc", "CodFormato"}),
              (Linhas{{"3", "FIL"}, {"3", "JOR"}, {"4", "JOR"}}));
    EXPECT_FALSE(std::filesystem::exists(Pasta("impressas") + "ALFA-sol(jor)-1.jpg"));
    EXPECT_TRUE(std::filesystem::exists(Pasta("impressas") + "ALFA-lua(jor)-1.jpg"));
    EXPECT_EQ(f->DBInscricao->text().toStdString(), "4");
    EXPECT_EQ(errors_, std::vector<std::string>{});

    // Closing the window closes its table and clears its flag.
    f->BtnFim->click();
    EXPECT_FALSE(desk::AppState().FichaTecnicaAberta);
}

// A text box takes no more characters than its column holds: a long text typed in keeps the
// column's first characters in the box and in the stored row, nothing beyond them.
TEST_F(Editor, TextBoxesTakeNoMoreThanTheirColumnsHold) {
    Insere("Trabalhos", {{"Cinsc", "3"}, {"CodEmpresa", "7"}, {"CodCategoria", "IMP101"},
                         {"Titulo", "Sol"}, {"Cliente", "Banco"}, {"CodAgencia", "1"},
                         {"PrimVeiculacao", "01/03/2022"}});
    janelas_.AbreFicha(3);
    desk::TFormFichaTecnica* f = desk::FichaTecnicaAberta();
    ASSERT_NE(f, nullptr);
    testsupport::ShowActive(f);
    const struct {
        const char* coluna;
        int tamanho;
    } casos[] = {{"Titulo", 50}, {"Cliente", 70}, {"Produto", 40}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.coluna);
        // The product differs from the client's text, which it may not repeat.
        const QString motivo = std::string(c.coluna) == "Produto" ? "xy" : "abcdefghijklm";
        QString longo;
        while (longo.size() < 300) longo += motivo;
        Digita(f, f->Caixa(c.coluna), longo);
        EXPECT_EQ(f->Caixa(c.coluna)->Text().size(), static_cast<size_t>(c.tamanho));
        EXPECT_EQ(Campo(f, c.coluna).size(), static_cast<size_t>(c.tamanho));
    }
    f->Tabela().Post();
    const Linhas gravada = Le("Trabalhos", {"Titulo", "Cliente", "Produto"});
    ASSERT_EQ(gravada.size(), 1u);
    EXPECT_EQ(gravada[0][0].size(), 50u);
    EXPECT_EQ(gravada[0][1].size(), 70u);
    EXPECT_EQ(gravada[0][2].size(), 40u);
}

TEST_F(Editor, ANewSheetsTitleTakesNoMoreThanItsColumnHolds) {
    desk::TFormFichaTecnica* f = NovaFicha();
    ASSERT_NE(f, nullptr);
    QString longo;
    while (longo.size() < 300) longo += "abcdefghijklm";
    Preenche(f, longo, true);
    EXPECT_EQ(f->Caixa("Titulo")->Text().size(), 50u);
    EXPECT_EQ(Campo(f, "Titulo").size(), 50u);
}

// Sheets whose category list cannot be read for an award while `Falha` holds, as when its table
// is damaged or taken away.
class TCategoriasQueFalham final : public testsupport::DadosQueGuardamComandos {
  public:
    using DadosQueGuardamComandos::DadosQueGuardamComandos;
    bool Falha = true;
    platform::data::TDataSet& AbreCategorias(const std::string& area) override {
        if (Falha && !area.empty()) throw platform::EDatabaseError("Categorias ilegível");
        return TDadosReaisDasFichas::AbreCategorias(area);
    }
};

// An editor whose opening fails half-way (the sheet's category list cannot be read) leaves no
// window behind: nothing of it stays hooked on the sheets' table, so that opening the sheet again
// (which moves the table) works once the list can be read, instead of calling the window that
// is gone.
TEST_F(Editor, AnOpeningThatFailsLeavesNothingOfTheWindowBehind) {
    Insere("Trabalhos", {{"Cinsc", "3"}, {"CodEmpresa", "7"}, {"CodCategoria", "IMP101"},
                         {"Titulo", "Sol"}, {"CodAgencia", "1"}});
    Insere("Trabalhos", {{"Cinsc", "4"}, {"CodEmpresa", "7"}, {"CodCategoria", "FIL101"},
                         {"Titulo", "Lua"}, {"CodAgencia", "1"}});
    auto falhas = std::make_unique<TCategoriasQueFalham>("Velantrisk", pasta_);
    TCategoriasQueFalham& dados = *falhas;
    dados_ = std::move(falhas);

    EXPECT_THROW(janelas_.AbreFicha(3), platform::EDatabaseError);
    EXPECT_EQ(desk::FichaTecnicaAberta(), nullptr);
    EXPECT_FALSE(desk::AppState().FichaTecnicaAberta);

    dados.Falha = false;
    janelas_.AbreFicha(4);
    desk::TFormFichaTecnica* f = desk::FichaTecnicaAberta();
    ASSERT_NE(f, nullptr);
    testsupport::ShowActive(f);
    EXPECT_EQ(f->DBInscricao->text().toStdString(), "4");
    EXPECT_EQ(f->ComboBoxPremiacao->currentText().toStdString(), "Filme");
    QTest::keyClick(f->Caixa("Cliente")->lineEdit(), Qt::Key_PageUp);
    EXPECT_EQ(f->DBInscricao->text().toStdString(), "3");
    EXPECT_EQ(f->ComboBoxPremiacao->currentText().toStdString(), "Mídia Impressa");
    EXPECT_TRUE(desk::AppState().FichaTecnicaAberta);
    EXPECT_EQ(errors_, std::vector<std::string>{});
}

}  // namespace

namespace {

// The print menu's current sheet and label read the entry the editor shows; a new sheet not
// stored yet, or no editor, gives none.
TEST_F(Editor, TheEntryOnTheScreenIsTheEditorsStoredRow) {
    EXPECT_EQ(desk::InscricaoNaTela(), std::nullopt);
    Insere("Trabalhos", {{"Cinsc", "3"}, {"CodEmpresa", "7"}, {"CodCategoria", "IMP101"},
                         {"Titulo", "Sol"}, {"CodAgencia", "1"}});
    janelas_.AbreFicha(3);
    desk::TFormFichaTecnica* f = desk::FichaTecnicaAberta();
    ASSERT_NE(f, nullptr);
    const desk::TInscricaoNaTela sol{"3", "Sol"};
    EXPECT_EQ(desk::InscricaoDoEditor(), sol);
    EXPECT_EQ(desk::InscricaoNaTela(), sol);

    f->BtnMaisClick(false);
    EXPECT_EQ(desk::InscricaoDoEditor(), std::nullopt);
    f->BtnCancelClick();
    f->close();
    delete f;
    EXPECT_EQ(desk::InscricaoDoEditor(), std::nullopt);
}

// The buttons "Ficha" and "Etiqueta" print through the openers the editor was opened through,
// as they stand when clicked.
TEST_F(Editor, ThePrintButtonsUseTheOpenersOfTheEditor) {
    Insere("Trabalhos", {{"Cinsc", "3"}, {"CodEmpresa", "7"}, {"CodCategoria", "IMP101"},
                         {"Titulo", "Sol"}, {"CodAgencia", "1"}});
    janelas_.AbreFicha(3);
    desk::TFormFichaTecnica* f = desk::FichaTecnicaAberta();
    ASSERT_NE(f, nullptr);
    testsupport::ShowActive(f);
    std::vector<std::string> impressos;
    janelas_.FichaAtual = [&] { impressos.push_back("FichaAtual"); };
    janelas_.EtiquetaAtual = [&] { impressos.push_back("EtiquetaAtual"); };
    QTest::mouseClick(f->BtnFicha, Qt::LeftButton);
    QTest::mouseClick(f->BtnEtiqueta, Qt::LeftButton);
    EXPECT_EQ(impressos, (std::vector<std::string>{"FichaAtual", "EtiquetaAtual"}));
}

}  // namespace
