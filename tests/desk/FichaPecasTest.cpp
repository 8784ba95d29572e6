// The pieces tab of the sheet editor on a real data folder: adds and removals of every kind of
// medium keep the rows, the counts and the files in step (the later pieces renumbered after a
// removal), the list and hint lines, the limit of nine, the mutual hiding of the newspaper and
// magazine, the single addresses; and the renumbering plan as a table of cases.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTabWidget>
#include <QPlainTextEdit>
#include <fstream>

#include "desk/FichaPecas.h"
#include "desk/FormFichaTecnica.h"
#include "desk/Janelas.h"
#include "platform/ui/DBControls.h"
#include "tests/desk/FichaTecnicaFixture.h"

namespace {

using desk::TMidia;
using desk::TMudancaDePeca;
using desk::TPecaGravada;
using Linhas = std::vector<std::vector<std::string>>;

TEST(FichaPecas, RenumberingPlanAndNames) {
    const auto exigido = [](int n) { return desk::NomeExigido("Alfa", "Sol", TMidia::Jornal, n); };
    EXPECT_EQ(exigido(1), "ALFA-sol(jor)-1.jpg");
    struct Caso {
        std::vector<TPecaGravada> restantes;
        std::vector<TMudancaDePeca> plano;
    } casos[] = {
        // The last piece removed: nothing moves.
        {{{1, exigido(1)}, {2, exigido(2)}}, {}},
        // The first of three removed: both move down, with their demanded names.
        {{{2, exigido(2)}, {3, exigido(3)}},
         {{2, 1, exigido(2), exigido(1)}, {3, 2, exigido(3), exigido(2)}}},
        // A name of the user's own stays as it is.
        {{{1, exigido(1)}, {3, "minha.jpg"}}, {{3, 2, "minha.jpg", "minha.jpg"}}},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(desk::PlanoDeRenumeracao(c.restantes, exigido), c.plano);
    // Addresses keep their texts.
    EXPECT_EQ(desk::PlanoDeRenumeracao({{2, "http://b"}}, {}),
              (std::vector<TMudancaDePeca>{{2, 1, "http://b", "http://b"}}));
    // Isolada: the only piece of a choice category is isolated; removing the last clears it.
    EXPECT_EQ(desk::IsoladaAposAdicionar(true, 1, std::nullopt), std::optional<bool>(true));
    EXPECT_EQ(desk::IsoladaAposAdicionar(true, 2, true), std::optional<bool>(false));
    EXPECT_EQ(desk::IsoladaAposAdicionar(false, 2, std::nullopt), std::nullopt);
    EXPECT_EQ(desk::IsoladaAposRetirar(false, 0, true), std::nullopt);
    EXPECT_EQ(desk::IsoladaAposRetirar(true, 1, false), std::optional<bool>(true));
}

class Pecas : public testsupport::FichaTecnicaTest {
  protected:
    void SetUp() override {
        FichaTecnicaTest::SetUp();
        Insere("Trabalhos", {{"Cinsc", "3"}, {"CodEmpresa", "7"}, {"CodCategoria", "IMP101"},
                             {"Titulo", "Sol"}, {"CodAgencia", "1"}});
        form_ = std::make_unique<desk::TFormFichaTecnica>(*dados_);
        testsupport::ShowActive(form_.get());
        ASSERT_TRUE(form_->AbreFicha(3));
        // The file intake copies a picture under the suggested name; the address dialog gives
        // the next address; the removal chooses the named line.
        form_->PedeArquivo = [this](TMidia, const std::string& sugerido,
                                    const std::string& pasta) -> std::optional<std::string> {
            sugeridos_.push_back(sugerido);
            std::ofstream(pasta + sugerido) << "jpg " << sugerido;
            return sugerido;
        };
        form_->PedeEndereco = [this](TMidia) -> std::optional<std::string> {
            if (enderecos_.empty()) return std::nullopt;
            std::string e = enderecos_.front();
            enderecos_.erase(enderecos_.begin());
            return e;
        };
        form_->EscolheRetirada = [this](TMidia, const std::vector<std::string>& linhas,
                                        int pre) -> std::optional<std::string> {
            preEscolhida_ = pre;
            oferecidas_ = linhas;
            return retirar_;
        };
        dialogs_->MessageAnswers.assign(50, platform::ui::MsgButton::No);
    }
    void TearDown() override {
        form_.reset();
        FichaTecnicaTest::TearDown();
    }
    Linhas Rows(const char* formato) {
        return Le("Materiais", {"Seq", "Material"},
                  std::string("Cinsc = 3 AND CodFormato = '") + formato + "'");
    }
    std::string Conta(const char* campo) { return Le("Trabalhos", {campo}, "Cinsc = 3")[0][0]; }
    std::string Arquivo(const std::string& nome) {
        std::ifstream in(Pasta("impressas") + nome);
        std::string s;
        std::getline(in, s);
        return s;
    }
    std::vector<std::string> Lista(TMidia m) {
        std::vector<std::string> out;
        QListWidget* l = form_->Pecas[static_cast<size_t>(m)].Lista;
        for (int i = 0; i < l->count(); ++i) out.push_back(l->item(i)->text().toStdString());
        return out;
    }
    QPushButton* Botao(TMidia m) { return form_->Pecas[static_cast<size_t>(m)].Adicionar; }

    std::unique_ptr<desk::TFormFichaTecnica> form_;
    std::vector<std::string> sugeridos_, enderecos_, oferecidas_;
    std::optional<std::string> retirar_;
    int preEscolhida_ = -2;
};

TEST_F(Pecas, FilePiecesAddRemoveAndReAddKeepRowsAndFilesInStep) {
    const std::string n1 = "ALFA-sol(jor)-1.jpg", n2 = "ALFA-sol(jor)-2.jpg",
                      n3 = "ALFA-sol(jor)-3.jpg";
    form_->AdicionaPeca(TMidia::Jornal);
    EXPECT_EQ(Rows("JOR"), (Linhas{{"1", n1}}));
    EXPECT_EQ(Lista(TMidia::Jornal), (std::vector<std::string>{n1, desk::kLinhaDeSerie}));
    EXPECT_EQ(Conta("QtJornal"), "1");
    // IMP offers the choice: one piece is an isolated entry; the magazine button stays.
    EXPECT_EQ(Conta("Isolada"), "Verdadeiro");
    form_->AdicionaPeca(TMidia::Jornal);
    form_->AdicionaPeca(TMidia::Jornal);
    EXPECT_EQ(Rows("JOR"), (Linhas{{"1", n1}, {"2", n2}, {"3", n3}}));
    EXPECT_EQ(Lista(TMidia::Jornal), (std::vector<std::string>{n1, n2, n3}));
    EXPECT_EQ(Conta("Isolada"), "Falso");

    // Removing the first piece (its file deleted on Yes) moves the others down, files included.
    retirar_ = n1;
    dialogs_->MessageAnswers = {platform::ui::MsgButton::Yes, platform::ui::MsgButton::Yes};
    form_->RetiraPeca(TMidia::Jornal);
    EXPECT_EQ(oferecidas_, (std::vector<std::string>{n1, n2, n3}));
    EXPECT_EQ(preEscolhida_, -1);
    EXPECT_EQ(Rows("JOR"), (Linhas{{"1", n1}, {"2", n2}}));
    EXPECT_EQ(Conta("QtJornal"), "2");
    EXPECT_EQ(Arquivo(n1), "jpg " + n2);  // the old second piece, renamed
    EXPECT_EQ(Arquivo(n2), "jpg " + n3);
    EXPECT_FALSE(std::filesystem::exists(Pasta("impressas") + n3));

    // The next add takes number 3 and writes no kept file.
    dialogs_->MessageAnswers.assign(5, platform::ui::MsgButton::No);
    form_->AdicionaPeca(TMidia::Jornal);
    EXPECT_EQ(Rows("JOR"), (Linhas{{"1", n1}, {"2", n2}, {"3", n3}}));
    EXPECT_EQ(Arquivo(n1), "jpg " + n2);
    EXPECT_EQ(Arquivo(n2), "jpg " + n3);
    EXPECT_EQ(Arquivo(n3), "jpg " + n3);

    // A removal whose file the user keeps: the later piece keeps its name (its demanded name is
    // taken by the kept file) and the next add is offered a name no row holds.
    retirar_ = n2;
    dialogs_->MessageAnswers = {platform::ui::MsgButton::Yes, platform::ui::MsgButton::No};
    form_->RetiraPeca(TMidia::Jornal);  // "No" to deleting the file
    EXPECT_EQ(Rows("JOR"), (Linhas{{"1", n1}, {"2", n3}}));
    form_->AdicionaPeca(TMidia::Jornal);
    EXPECT_EQ(sugeridos_.back(), "ALFA-sol(jor)-4.jpg");
    EXPECT_EQ(Rows("JOR"), (Linhas{{"1", n1}, {"2", n3}, {"3", "ALFA-sol(jor)-4.jpg"}}));
    EXPECT_EQ(Arquivo(n3), "jpg " + n3);
    EXPECT_EQ(Conta("QtJornal"), "3");

    // Down to one piece and none: the hint line comes back, then Isolada is cleared.
    dialogs_->MessageAnswers.assign(10, platform::ui::MsgButton::Yes);
    for (const std::string& n : {n1, n3}) {
        retirar_ = n;
        form_->RetiraPeca(TMidia::Jornal);
    }
    EXPECT_EQ(Rows("JOR"), (Linhas{{"1", "ALFA-sol(jor)-4.jpg"}}));
    EXPECT_EQ(Lista(TMidia::Jornal),
              (std::vector<std::string>{"ALFA-sol(jor)-4.jpg", desk::kLinhaDeSerie}));
    retirar_ = "ALFA-sol(jor)-4.jpg";
    form_->RetiraPeca(TMidia::Jornal);
    EXPECT_EQ(Rows("JOR"), Linhas{});
    EXPECT_EQ(Conta("QtJornal"), "0");
    EXPECT_EQ(Conta("Isolada"), "<null>");
    EXPECT_TRUE(form_->Pecas[static_cast<size_t>(TMidia::Jornal)].Lista->isHidden());
    EXPECT_EQ(errors_, std::vector<std::string>{});
}

TEST_F(Pecas, AddressesTheLimitAndTheSingleAddresses) {
    // Nine films: the ninth disables the add button; a removal renumbers the rows.
    for (int i = 1; i <= 9; ++i) enderecos_.push_back("https://v.example/" + std::to_string(i));
    for (int i = 1; i <= 9; ++i) form_->AdicionaPeca(TMidia::Filme);
    EXPECT_EQ(Rows("FIL").size(), 9u);
    EXPECT_EQ(Conta("QtFilme"), "9");
    EXPECT_FALSE(Botao(TMidia::Filme)->isEnabled());
    retirar_ = "https://v.example/4";
    dialogs_->MessageAnswers = {platform::ui::MsgButton::Yes};
    form_->RetiraPeca(TMidia::Filme);
    const Linhas filmes = Rows("FIL");
    ASSERT_EQ(filmes.size(), 8u);
    for (size_t i = 0; i < filmes.size(); ++i) EXPECT_EQ(filmes[i][0], std::to_string(i + 1));
    EXPECT_EQ(filmes[3][1], "https://v.example/5");
    EXPECT_EQ(Conta("QtFilme"), "8");
    EXPECT_FALSE(Botao(TMidia::Filme)->isEnabled());  // until the editor moves to the sheet

    // A single film is offered already chosen.
    retirar_ = std::nullopt;
    form_->RetiraPeca(TMidia::Filme);
    EXPECT_EQ(preEscolhida_, -1);

    // The website: one address, its box, removal clears it and shows the add button.
    enderecos_ = {"https://site.example"};
    form_->AdicionaPeca(TMidia::Website);
    EXPECT_EQ(Rows("WEB"), (Linhas{{"1", "https://site.example"}}));
    EXPECT_EQ(form_->Pecas[static_cast<size_t>(TMidia::Website)].Endereco->text().toStdString(),
              "https://site.example");
    EXPECT_TRUE(Botao(TMidia::Website)->isHidden());
    dialogs_->MessageAnswers = {platform::ui::MsgButton::Yes};
    form_->RetiraPeca(TMidia::Website);
    EXPECT_EQ(Rows("WEB"), Linhas{});
    EXPECT_EQ(Conta("QtWebsite"), "0");
    EXPECT_FALSE(Botao(TMidia::Website)->isHidden());

    // A cancelled digital add still shows the digital remove button; nothing is stored.
    enderecos_.clear();
    form_->AdicionaPeca(TMidia::Digital);
    EXPECT_FALSE(form_->Pecas[static_cast<size_t>(TMidia::Digital)].Deletar->isHidden());
    EXPECT_EQ(Rows("DIG"), Linhas{});
    EXPECT_EQ(errors_, std::vector<std::string>{});
    form_->PageControlTrabalhos->setCurrentWidget(form_->TabSheetMateriais);
    testsupport::Screenshot(form_.get(), "FormFichaTecnica-pecas", "DK7-");
}

TEST_F(Pecas, ATitleChangeRewritesTheStoredNamesOncePerMedium) {
    form_->AdicionaPeca(TMidia::Jornal);
    form_->AdicionaPeca(TMidia::Jornal);
    form_->AdicionaPeca(TMidia::Exterior);
    ASSERT_EQ(Rows("EXT"), (Linhas{{"1", "ALFA-sol(ext)-1.jpg"}}));
    // A row under a name of the user's own keeps it.
    Insere("Materiais", {{"Cinsc", "3"}, {"Seq", "1"}, {"CodFormato", "PRM"},
                         {"Material", "meu.jpg"}, {"CodEmpresa", "7"}});

    platform::ui::TDBComboBox* titulo = form_->Caixa("Titulo");
    titulo->setFocus();
    QTest::keyClick(titulo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(titulo, "Lua");
    dialogs_->Events.clear();
    form_->DBMemo1->setFocus();

    EXPECT_EQ(Le("Trabalhos", {"Titulo"}, "Cinsc = 3"), Linhas{{"Lua"}});
    EXPECT_EQ(Rows("JOR"), (Linhas{{"1", "ALFA-lua(jor)-1.jpg"}, {"2", "ALFA-lua(jor)-2.jpg"}}));
    EXPECT_EQ(Rows("EXT"), (Linhas{{"1", "ALFA-lua(ext)-1.jpg"}}));
    EXPECT_EQ(Rows("PRM"), (Linhas{{"1", "meu.jpg"}}));
    EXPECT_EQ(Lista(TMidia::Jornal),
              (std::vector<std::string>{"ALFA-lua(jor)-1.jpg", "ALFA-lua(jor)-2.jpg"}));
    // The files keep their names until the user renames them; one notice per medium.
    EXPECT_TRUE(std::filesystem::exists(Pasta("impressas") + "ALFA-sol(jor)-1.jpg"));
    int avisos = 0;
    for (const std::string& m : dialogs_->Messages())
        avisos += m.find("TIVERAM SEUS TÍTULOS ATUALIZADOS") != std::string::npos;
    EXPECT_EQ(avisos, 2);
    EXPECT_EQ(form_->PageControlTrabalhos->currentWidget(), form_->TabSheetMateriais);
    EXPECT_EQ(errors_, std::vector<std::string>{});
}

TEST_F(Pecas, ListActionsIgnoreTheHintLineAndEditTheRowTheyShow) {
    enderecos_ = {"https://youtu.be/a", "https://site.example/b"};
    form_->AdicionaPeca(TMidia::Filme);
    QListWidget* filmes = form_->Pecas[static_cast<size_t>(TMidia::Filme)].Lista;
    ASSERT_EQ(filmes->count(), 2);  // the address and the hint line

    // The hint line chosen: nothing happens.
    filmes->setCurrentRow(1);
    dialogs_->Events.clear();
    for (auto acao : {&desk::TFormFichaTecnica::VisualizaPeca, &desk::TFormFichaTecnica::CopiaPeca,
                      &desk::TFormFichaTecnica::EditaEndereco})
        (form_.get()->*acao)(TMidia::Filme);
    EXPECT_EQ(dialogs_->Log(), std::vector<std::string>{});

    // A film that is no Youtube or Vimeo address is not opened; a Youtube one is.
    form_->AdicionaPeca(TMidia::Filme);
    filmes->setCurrentRow(1);
    dialogs_->Events.clear();
    form_->VisualizaPeca(TMidia::Filme);
    EXPECT_EQ(dialogs_->Log(),
              (std::vector<std::string>{testsupport::kErrorSound,
                                        testsupport::Msg("URL não reconhecida como sendo do "
                                                         "Youtube ou Vimeo!")}));
    filmes->setCurrentRow(0);
    dialogs_->Events.clear();
    form_->VisualizaPeca(TMidia::Filme);
    EXPECT_EQ(dialogs_->Log(), std::vector<std::string>{"url|https://youtu.be/a"});

    // Editing the second line changes the second row, after a removal as before it.
    form_->PedeNovoEndereco = [](TMidia, const std::string&) -> std::optional<std::string> {
        return std::string("https://vimeo.com/2");
    };
    filmes->setCurrentRow(1);
    form_->EditaEndereco(TMidia::Filme);
    EXPECT_EQ(Rows("FIL"), (Linhas{{"1", "https://youtu.be/a"}, {"2", "https://vimeo.com/2"}}));
    retirar_ = "https://youtu.be/a";
    dialogs_->MessageAnswers = {platform::ui::MsgButton::Yes};
    form_->RetiraPeca(TMidia::Filme);
    form_->PedeNovoEndereco = [](TMidia, const std::string&) -> std::optional<std::string> {
        return std::string("https://vimeo.com/3");
    };
    filmes->setCurrentRow(0);
    form_->EditaEndereco(TMidia::Filme);
    EXPECT_EQ(Rows("FIL"), (Linhas{{"1", "https://vimeo.com/3"}}));

    // Copying a file name puts it on the clipboard and says what to do next.
    form_->AdicionaPeca(TMidia::Jornal);
    dialogs_->Events.clear();
    form_->Pecas[static_cast<size_t>(TMidia::Jornal)].Lista->setCurrentRow(0);
    form_->CopiaPeca(TMidia::Jornal);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "ALFA-sol(jor)-1.jpg");
    ASSERT_FALSE(dialogs_->Messages().empty());
    EXPECT_NE(dialogs_->Messages()[0].find("Agora, siga estes passos"), std::string::npos);
    EXPECT_EQ(errors_, std::vector<std::string>{});
}

}  // namespace
