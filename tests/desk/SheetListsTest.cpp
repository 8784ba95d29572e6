// The windows around the technical sheets, offscreen: the notice before a company's first sheet
// (its texts, its results and the model document) and the grid of the company's sheets (its
// orderings, opening and deleting an entry, its opener), with screenshots.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <map>

#include "desk/AppState.h"
#include "desk/CategoryRules.h"
#include "desk/FormAvisaPrimeiraFicha.h"
#include "desk/FormEscolherFicha.h"
#include "desk/FormGridFichas.h"
#include "desk/Janelas.h"
#include "desk/SheetData.h"
#include "desk/Text.h"
#include "desk/Utilities.h"
#include "platform/data/DataSet.h"
#include "platform/ui/DBGrid.h"
#include "tests/desk/FakeMateriais.h"
#include "tests/desk/PieceDialogFixture.h"
#include "tests/support/MemoryDataSet.h"

namespace {

using desk::TFormAvisaPrimeiraFicha;

class FirstSheetNotice : public testsupport::PieceDialogTest {};

TEST_F(FirstSheetNotice, ResultsAndTheModelDocument) {
    desk::AppState().PathExe = temp_.File("programa/");
    desk::AppState().URLdoSite = "https://www.premio.example";
    std::filesystem::create_directories(desk::AppState().PathExe);
    // ModeloDaFichaTecnica must return exactly the executable directory followed by this fixed
    // file name.
    const std::string modelo = desk::AppState().PathExe + "PremioMarvolento2022-FichaTecnica.doc";
    EXPECT_EQ(desk::ModeloDaFichaTecnica(), modelo);

    TFormAvisaPrimeiraFicha aviso;
    testsupport::ShowActive(&aviso);
    EXPECT_EQ(aviso.windowTitle().toStdString(), "Leia, por favor!");
    // The notice's text is checked only by its line count: nine pieces when split on '\n'.
    EXPECT_EQ(aviso.Memo1->toPlainText().split('\n').size(), 9);
    EXPECT_EQ(aviso.BtnProsseguir->text().toStdString(), "&Já tenho tudo. Pode prosseguir.");
    // The screenshot comes after ShowActive so the window is laid out and visible when it is
    // captured.
    testsupport::Screenshot(&aviso, "FormAvisaPrimeiraFicha", "DK5-");

    // The model document missing: the file-not-found message names it.
    aviso.BtnVerFichaTecnica->click();
    // With no file at the model path, one click logs the error sound and then a message. The
    // message holds the full path, the install menu location and the site address taken from
    // AppState.
    EXPECT_EQ(dialogs_->Log(),
              (std::vector<std::string>{
                  testsupport::kErrorSound,
                  testsupport::Msg("O arquivo '" + modelo +
                                   "' não foi encontrado!\nVerifique em \"Iniciar/Programas/"
                                   "Tesquimo/Prêmio Marvolento\".\nOu no site do Prêmio "
                                   "Marvolento (https://www.premio.example).")}));
    // Present: opened with the desktop's default application.
    std::ofstream(modelo) << "modelo";
    // Clearing the recorded events leaves only the second click's own entry in the log.
    dialogs_->Events.clear();
    aviso.BtnVerFichaTecnica->click();
    ASSERT_EQ(dialogs_->Log().size(), 1u);
    EXPECT_EQ(dialogs_->Log()[0].rfind("url|file://", 0), 0u) << dialogs_->Log()[0];

    aviso.BtnProsseguir->click();
    // Each ending uses its own dialog, since a finished dialog keeps the result it was closed
    // with.
    EXPECT_EQ(aviso.result(), TFormAvisaPrimeiraFicha::kProsseguir);
    TFormAvisaPrimeiraFicha outro;
    outro.show();
    outro.BtnCancelar->click();
    EXPECT_EQ(outro.result(), TFormAvisaPrimeiraFicha::kCancelar);
    TFormAvisaPrimeiraFicha fechado;
    fechado.show();
    // Escape ends the dialog the way QDialog's reject does, so the result is 0.
    QTest::keyClick(&fechado, Qt::Key_Escape);
    EXPECT_EQ(fechado.result(), 0);
}

}  // namespace

// ---- The sheet grid -------------------------------------------------------------------------

namespace {

using platform::data::TFieldType;
using platform::data::testing::TMemoryDataSet;

// The grid's query over rows held here, ordered as the ordering text says (field names
// separated by ", "; numbers compared as numbers).
class FakeDadosDasFichas : public desk::TDadosDasFichas {
  public:
    using TLinha = std::map<std::string, std::string>;
    // Each row maps a column name to its text. Every row needs CINSC and CodEmpresa, because
    // AbreFichas, LeColunas and ExcluiFicha read them with at(), which throws when a key is
    // absent.
    std::vector<TLinha> Linhas;
    // Company code to regional, answered by RegionalDaEmpresa. A company without an entry gets
    // nullopt.
    std::map<int32_t, std::string> Regionais;
    // Each ordering text passed to AbreFichas, in call order. The tests count reopenings of the
    // grid's query with it.
    std::vector<std::string> Ordens;
    // The entry numbers passed to ExcluiFicha, in call order.
    std::vector<int32_t> Excluidas;
    // The materials fake handed out by Materiais(). Its Statements record the SQL run while an
    // entry is deleted.
    testsupport::FakeMateriais Pecas;

    // Keeps only the rows of the given company and builds a fresh result sorted by ordem. The
    // returned reference stays valid only until the next call, which replaces dados_.
    platform::data::TDataSet& AbreFichas(int32_t empresa, const std::string& ordem) override {
        Ordens.push_back(ordem);
        std::vector<TLinha> linhas;
        for (const TLinha& l : Linhas)
            if (l.at("CodEmpresa") == std::to_string(empresa)) linhas.push_back(l);
        dados_ = Monta(std::move(linhas), ordem);
        return *dados_;
    }
    // The chooser's result holds the rows of every company, ordered by title and then by entry
    // number.
    platform::data::TDataSet& AbreEscolhaDeFichas() override {
        escolha_ = Monta(Linhas, "Titulo, Cinsc");
        return *escolha_;
    }
    // Closes only when a chooser result was built; before AbreEscolhaDeFichas it does nothing.
    void FechaEscolhaDeFichas() override {
        if (escolha_) escolha_->Close();
    }
    // Returns one text per requested column for the row with this entry number. A column missing
    // from the row, or an entry with no row, gives empty texts. If several rows matched, the last
    // one would win.
    std::vector<std::string> LeColunas(int32_t cinsc,
                                       const std::vector<std::string>& colunas) override {
        std::vector<std::string> out(colunas.size());
        for (const TLinha& l : Linhas)
            if (l.at("CINSC") == std::to_string(cinsc))
                for (size_t i = 0; i < colunas.size(); ++i)
                    out[i] = l.count(colunas[i]) ? l.at(colunas[i]) : "";
        return out;
    }

    // Builds an open in-memory table named QueryTrabalhos. The integer columns from Inteiros come
    // first, then 19 string columns of width 50, then the rows sorted by ordem, with the cursor
    // left on the first.
    std::unique_ptr<TMemoryDataSet> Monta(std::vector<TLinha> linhas, const std::string& ordem) {
        auto tabela = std::make_unique<TMemoryDataSet>();
        tabela->SetName("QueryTrabalhos");
        const std::vector<std::string> inteiros = Inteiros();
        for (const std::string& c : inteiros) tabela->FieldDefs().Add(c, TFieldType::ftInteger);
        for (const char* c :
             {"Premiacao", "Categoria", "NomeAgencia", "Titulo", "Cliente", "DiretorCriacao",
              "Planejamento", "Redacao", "DiretorArte", "ProducaoGrafica", "Fotografo",
              "ProducaoRTVC", "ProdutoraFilme", "ProdutoraAudio", "Midia", "Atendimento",
              "Aprovacao", "EstudioFotografia", "EstudioIlustracao"})
            tabela->FieldDefs().Add(c, TFieldType::ftString, 50);
        tabela->Open();
        std::vector<std::string> campos;
        // Splits ordem on ", ": "Premiacao, Categoria" gives {"Premiacao", "Categoria"}. The last
        // piece ends at ordem.size(), which pushes at past the end and stops the loop. An empty
        // ordem yields one empty field name.
        for (size_t at = 0; at <= ordem.size();) {
            const size_t fim = std::min(ordem.find(", ", at), ordem.size());
            campos.push_back(ordem.substr(at, fim - at));
            at = fim + 2;
        }
        // stable_sort keeps rows that compare equal in their input order.
        std::stable_sort(linhas.begin(), linhas.end(), [&](const TLinha& a, const TLinha& b) {
            for (std::string c : campos) {
                // The ordering may spell the entry column "Cinsc". It is matched to the row key
                // CINSC regardless of case and compared as an integer, so 3 sorts before 12 and
                // 25. Any other column is compared as a byte string, and a column absent from a
                // row counts as empty.
                if (desk::AnsiUpperCase(c) == "CINSC") c = "CINSC";
                const std::string x = a.count(c) ? a.at(c) : "", y = b.count(c) ? b.at(c) : "";
                if (c == "CINSC") {
                    if (std::stoi(x) != std::stoi(y)) return std::stoi(x) < std::stoi(y);
                } else if (x != y) {
                    return x < y;
                }
            }
            return false;
        });
        // Copies each row into the table. Row keys that are not columns of the result, such as
        // OutrosAgencia2, are skipped, and integer columns are parsed with stoi.
        tabela->Fill(static_cast<int>(linhas.size()), [&](platform::data::TDataSet& d, int i) {
            for (const auto& [campo, valor] : linhas[i]) {
                if (d.FindField(campo) == nullptr) continue;  // not a column of the result
                if (std::find(inteiros.begin(), inteiros.end(), campo) != inteiros.end())
                    d.FieldByName(campo)->SetAsInteger(std::stoi(valor));
                else
                    d.FieldByName(campo)->SetAsString(valor);
            }
        });
        // The first row becomes the grid's current entry.
        tabela->First();
        return tabela;
    }
    void FechaFichas() override {
        if (dados_) dados_->Close();
    }
    // Company 9 in the tests has no entry here, so the grid has no regional to apply.
    std::optional<std::string> RegionalDaEmpresa(int32_t empresa) override {
        auto it = Regionais.find(empresa);
        if (it == Regionais.end()) return std::nullopt;
        return it->second;
    }
    desk::TConsultaMateriais& Materiais() override { return Pecas; }
    // Records the number and drops that entry's rows from Linhas. The open result is not changed,
    // so the grid only stops showing the entry after it reopens its query.
    void ExcluiFicha(int32_t cinsc) override {
        Excluidas.push_back(cinsc);
        std::erase_if(Linhas,
                      [&](const TLinha& l) { return l.at("CINSC") == std::to_string(cinsc); });
    }
    // The entry numbers of the open result, in its order.
    std::vector<std::string> Numeros() {
        std::vector<std::string> out;
        for (int i = 0; i < dados_->RowCount(); ++i) {
            // Reads the stored bytes of field index 1 of each row. memcpy takes the integer out of
            // the byte buffer without assuming the buffer's alignment.
            const auto bytes = dados_->RawField(i, 1);
            int32_t v = 0;
            std::memcpy(&v, bytes.data(), sizeof v);
            out.push_back(std::to_string(v));
        }
        return out;
    }

  private:
    // CINSC, CodEmpresa and then the count column of each media in kMidias, in that order. Monta
    // uses this one list both to define the integer columns and to decide which values to parse.
    static std::vector<std::string> Inteiros() {
        std::vector<std::string> out = {"CINSC", "CodEmpresa"};
        for (const desk::TDadosDaMidia& m : desk::kMidias) out.push_back(m.Contagem);
        return out;
    }
    // The company result from the last AbreFichas call; it is null before the first one, so
    // Numeros needs a prior open.
    std::unique_ptr<TMemoryDataSet> dados_;
    std::unique_ptr<TMemoryDataSet> escolha_;
};

class SheetGrid : public testsupport::PieceDialogTest {
  protected:
    // Active company 7 with regional "SP" before any grid opens, so a change to the regional is
    // visible.
    void SetUp() override {
        PieceDialogTest::SetUp();
        desk::AppState().CodEmpresaAtiva = 7;
        desk::AppState().CodRegionalAtiva = "SP";
        auto linha = [](const char* cinsc, const char* premio, const char* cat,
                        const char* titulo) {
            return FakeDadosDasFichas::TLinha{{"CINSC", cinsc},      {"CodEmpresa", "7"},
                                              {"Premiacao", premio}, {"Categoria", cat},
                                              {"Titulo", titulo},    {"NomeAgencia", "ALFA"},
                                              {"Cliente", "Banco"}};
        };
        // Company 7's entries are 12, 3 and 25 in that input order, so the order 3, 12, 25 only
        // appears if the sort runs. Entry 40 belongs to company 8 and must never reach the grid.
        Dados.Linhas = {linha("12", "Filme", "Varejo", "Verão"),
                        linha("3", "Design", "Embalagem", "Caixa"),
                        linha("25", "Filme", "Serviços", "Amanhã"),
                        {{"CINSC", "40"}, {"CodEmpresa", "8"}, {"Titulo", "Outra empresa"}}};
        // Only company 7 has a regional, "RJ".
        Dados.Regionais = {{7, "RJ"}};
    }
    FakeDadosDasFichas Dados;
};

TEST_F(SheetGrid, OrderingsAndTheActiveRegional) {
    desk::TFormGridFichas grade(Dados);
    testsupport::ShowActive(&grade);
    EXPECT_TRUE(desk::AppState().GradeDeFichasAberta);
    // Opening the grid runs the query once, with "Cinsc", the ordering of combo item 0.
    EXPECT_EQ(Dados.Ordens, std::vector<std::string>{"Cinsc"});
    EXPECT_EQ(Dados.Numeros(), (std::vector<std::string>{"3", "12", "25"}));
    EXPECT_EQ(grade.ComboBox1->currentIndex(), 0);
    // Opening copies the regional of the sheets' company into AppState: "SP" becomes "RJ".
    EXPECT_EQ(desk::AppState().CodRegionalAtiva, "RJ") << "the regional of the sheets' company";
    EXPECT_EQ(grade.DBGrid1->ColumnTitle(0), "Inscrição");
    EXPECT_EQ(grade.DBGrid1->ColumnTitle(5), "Cliente") << "no title: the field's name";
    testsupport::Screenshot(&grade, "FormGridFichas", "DK5-");

    grade.ComboBox1->setCurrentIndex(1);
    // The change handler runs twice for the same item, but the query is reopened only once. Under
    // "Premiacao, Categoria" the order is Design (3), Filme/Serviços (25), Filme/Varejo (12).
    grade.ComboBox1Change();
    grade.ComboBox1Change();
    EXPECT_EQ(Dados.Ordens, (std::vector<std::string>{"Cinsc", "Premiacao, Categoria"}))
        << "the same item twice reopens once";
    EXPECT_EQ(Dados.Numeros(), (std::vector<std::string>{"3", "25", "12"}));

    // A title click orders by that column's field alone. Tag is reset to 0 and the combo loses its
    // selection. By title the order is Amanhã (25), Caixa (3), Verão (12).
    grade.DBGrid1TitleClick(4);  // "Título"
    EXPECT_EQ(Dados.Ordens.back(), "Titulo");
    EXPECT_EQ(grade.Tag, 0);
    EXPECT_EQ(grade.ComboBox1->currentIndex(), -1);
    EXPECT_EQ(Dados.Numeros(), (std::vector<std::string>{"25", "3", "12"}));
    // The clicked column becomes the grid's selected column.
    EXPECT_EQ(grade.DBGrid1->SelectedIndex(), 4);

    std::vector<int32_t> abertas;
    // AbreFicha receives the current row's entry number. After the title ordering that is 25, the
    // first row.
    grade.AbreFicha = [&](int32_t cinsc) { abertas.push_back(cinsc); };
    grade.DBGrid1DblClick();
    EXPECT_EQ(abertas, std::vector<int32_t>{25});

    // Closing the grid clears the open flag that showing it set.
    grade.close();
    EXPECT_FALSE(desk::AppState().GradeDeFichasAberta);
}

TEST_F(SheetGrid, ACompanyWithoutSheetsKeepsTheRegional) {
    // Company 9 has neither rows nor a regional. The regional stays "SP", and double click and
    // delete on the empty grid neither open anything nor ask anything.
    desk::AppState().CodEmpresaAtiva = 9;
    desk::TFormGridFichas grade(Dados);
    EXPECT_EQ(desk::AppState().CodRegionalAtiva, "SP");
    grade.DBGrid1DblClick();
    grade.BtnExcluiClick();
    EXPECT_TRUE(dialogs_->Log().empty());
}

TEST_F(SheetGrid, DeletingAnEntryTakesItsFilesAndAddressRows) {
    // Entry 12 gets two newspaper pieces and one each of promo, film and digital, so deleting it
    // has several material kinds to handle.
    Dados.Linhas[0]["QtJornal"] = "2";
    Dados.Linhas[0]["QtPromo"] = "1";
    Dados.Linhas[0]["QtFilme"] = "1";
    Dados.Linhas[0]["QtDigital"] = "1";
    desk::TFormGridFichas grade(Dados);
    // Next moves from the first row (3) to entry 12 in number order.
    grade.DBGrid1->DataSource()->DataSet()->Next();  // entry 12
    // The first confirmation is answered No: nothing is deleted, and the question names the entry
    // and its title.
    dialogs_->MessageAnswers = {platform::ui::MsgButton::No};
    grade.BtnExcluiClick();
    EXPECT_TRUE(Dados.Excluidas.empty());
    EXPECT_EQ(dialogs_->Events.at(0).Text,
              "Tem certeza que quer excluir a inscrição 12:\r\n'Verão'?");

    // Answered Yes, the entry is deleted and the reopened grid holds only 3 and 25.
    dialogs_->MessageAnswers = {platform::ui::MsgButton::Yes};
    grade.BtnExcluiClick();
    EXPECT_EQ(Dados.Excluidas, std::vector<int32_t>{12});
    EXPECT_EQ(Dados.Numeros(), (std::vector<std::string>{"3", "25"}));
    // The address rows of the digital pieces go; the film rows stay.
    std::vector<std::string> apagadas;
    // Element 2 of each recorded DELETE holds its format condition. Exactly one such statement is
    // expected, limited to the 'DIG' format.
    for (const auto& sql : Dados.Pecas.Statements)
        if (sql[0] == "DELETE FROM Materiais") apagadas.push_back(sql[2]);
    EXPECT_EQ(apagadas, std::vector<std::string>{"  AND CodFormato = 'DIG'"});
}

}  // namespace

namespace {

TEST_F(SheetGrid, OpenerShowsOneGridAndReturnClosesIt) {
    desk::TJanelas janelas;
    desk::TDadosDasFichas* dados = nullptr;
    // The data provider returns null at first. GradeDeFichas then returns false and alerts that
    // the window is unavailable.
    desk::InstalaGradeDeFichas(janelas, [&] { return dados; });
    EXPECT_FALSE(janelas.GradeDeFichas());
    EXPECT_EQ(dialogs_->Log(), (std::vector<std::string>{testsupport::Alert(
                                   desk::TextoJanelaIndisponivel("Tabela de Fichas Técnicas"))}));
    dados = &Dados;
    // The second call reuses the one grid and reopens its query, so AbreFichas has run twice in
    // total.
    EXPECT_TRUE(janelas.GradeDeFichas());
    EXPECT_TRUE(janelas.GradeDeFichas());
    EXPECT_EQ(Dados.Ordens.size(), 2u) << "one grid, its query reopened when shown again";
    EXPECT_TRUE(desk::FormAberto("FormGridFichas"));
    janelas.RetornaDaGradeDeFichas();
    // The grid goes away through deferred deletion. Pending events are processed and
    // DeferredDelete events delivered before FormAberto is checked.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(desk::FormAberto("FormGridFichas"));
    EXPECT_FALSE(desk::AppState().GradeDeFichasAberta);
}

}  // namespace

namespace {

TEST_F(SheetGrid, ChooserCopiesTheFourteenCreditColumns) {
    // Credits are put on entry 3, Linhas[1]. OutrosAgencia2 is not a column of the grid's result,
    // so it is reached only through LeColunas.
    Dados.Linhas[1]["DiretorCriacao"] = "Ana";
    Dados.Linhas[1]["OutrosAgencia2"] = "Elenco: Rui";
    Dados.Linhas[1]["ProdutoraFilme"] = "Filmes X";
    {
        // The block ends the chooser's life before the credits are read.
        desk::TFormEscolherFicha escolha(Dados, desk::TCreditos::Agencia);
        testsupport::ShowActive(&escolha);
        EXPECT_EQ(escolha.DbGridFicha->ColumnTitle(4), "Diretor de Criação");
        EXPECT_EQ(escolha.DbGridFicha->ColumnWidth(4), 200);
        testsupport::Screenshot(&escolha, "FormEscolherFicha", "DK5-");
        // Every company's sheets, by title: Amanhã (25), Caixa (3), Outra empresa (40), Verão.
        escolha.DbGridFicha->DataSource()->DataSet()->Next();
        EXPECT_EQ(escolha.Escolhida(), "3");
        escolha.DbGridFichaDblClick();
        EXPECT_EQ(escolha.result(), QDialog::Accepted);
    }
    // Each credit kind reads 14 (column, value) pairs for the entry through LeColunas. Agency
    // index 8 is OutrosAgencia2 and index 11 is Midia; supplier index 13 is ProdutoraFilme.
    const auto agencia = desk::CreditosDaFicha(Dados, desk::TCreditos::Agencia, 3);
    ASSERT_EQ(agencia.size(), 14u);
    EXPECT_EQ(agencia[0], (std::pair<std::string, std::string>{"DiretorCriacao", "Ana"}));
    EXPECT_EQ(agencia[8], (std::pair<std::string, std::string>{"OutrosAgencia2", "Elenco: Rui"}));
    EXPECT_EQ(agencia[11], (std::pair<std::string, std::string>{"Midia", ""}))
        << "an empty credit is copied too";
    const auto fornecedores = desk::CreditosDaFicha(Dados, desk::TCreditos::Fornecedores, 3);
    ASSERT_EQ(fornecedores.size(), 14u);
    EXPECT_EQ(fornecedores[13],
              (std::pair<std::string, std::string>{"ProdutoraFilme", "Filmes X"}));

    // Closed without a choice: the message, nothing to copy.
    testsupport::ModalCloser closer;
    // ModalCloser closes the modal chooser titled "Seleção de Ficha" as it opens. CopiaCreditos
    // then has no choice, returns nullopt and shows the "none chosen" message.
    EXPECT_FALSE(desk::CopiaCreditos(Dados, desk::TCreditos::Fornecedores, nullptr).has_value());
    EXPECT_EQ(closer.Titles, std::vector<std::string>{"Seleção de Ficha"});
    EXPECT_EQ(dialogs_->Log().back(),
              testsupport::Msg("Não foi escolhida nenhuma ficha para copiar"));
}

}  // namespace
