// The pieces tab of the sheet editor on a real data folder: adds and removals of every kind of
// medium keep the rows, the counts and the files in step (the later pieces renumbered after a
// removal), the list and hint lines, the limit of nine, the mutual hiding of the newspaper and
// magazine as soon as a piece comes or goes, the single addresses; the statements that write the
// piece rows (read back by another process, a failing flush reported, typed texts kept as
// values); the file lists' view, locate and pointer hint; and the renumbering plan as a table of
// cases.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QTabWidget>
#include <QPlainTextEdit>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>

#include "desk/FichaPecas.h"
#include "desk/FormFichaTecnica.h"
#include "desk/Janelas.h"
#include "platform/ui/DBControls.h"
#include "desk/PieceFiles.h"
#include "desk/PieceRows.h"
#include "engine/storage/FileLayer.h"
#include "tests/desk/FichaTecnicaFixture.h"
#include "tests/desk/JpegFixture.h"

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
    QPushButton* Retira(TMidia m) { return form_->Pecas[static_cast<size_t>(m)].Deletar; }
    // A click on the button of the pieces tab, as the user gives it.
    void Clica(QPushButton* botao) {
        form_->PageControlTrabalhos->setCurrentWidget(form_->TabSheetMateriais);
        ASSERT_TRUE(botao->isVisible()) << botao->objectName().toStdString();
        QTest::mouseClick(botao, Qt::LeftButton);
    }
    // The Materiais rows of the entry as another process reads them: kestra-sql, with an engine
    // of its own, on the data folder.
    Linhas LidasPorOutroProcesso() {
        const std::string script = temp_.File("le-materiais.sql");
        std::ofstream(script) << "SELECT Seq, CodFormato, Material FROM Materiais WHERE Cinsc = 3 "
                                 "ORDER BY CodFormato, Seq;\n";
        const std::string comando = std::string(KESTRA_SQL) + " '" + pasta_ + "' '" + script + "'";
        FILE* saida = ::popen(comando.c_str(), "r");
        if (saida == nullptr) return {{"popen failed"}};
        std::string texto;
        char bloco[4096];
        for (size_t n; (n = std::fread(bloco, 1, sizeof bloco, saida)) > 0;) texto.append(bloco, n);
        ::pclose(saida);
        // The rows stand between the line of the column names and the count.
        Linhas out;
        bool dentro = false;
        size_t inicio = 0;
        for (size_t fim; (fim = texto.find('\n', inicio)) != std::string::npos; inicio = fim + 1) {
            const std::string linha = texto.substr(inicio, fim - inicio);
            if (linha == "Seq|CodFormato|Material") {
                dentro = true;
            } else if (dentro && linha.rfind("(", 0) == 0) {
                break;
            } else if (dentro) {
                std::vector<std::string> campos;
                size_t a = 0;
                for (size_t b; (b = linha.find('|', a)) != std::string::npos; a = b + 1)
                    campos.push_back(linha.substr(a, b - a));
                campos.push_back(linha.substr(a));
                out.push_back(campos);
            }
        }
        if (!dentro) out.push_back({texto});
        return out;
    }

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

// A removal whose file cannot be deleted (its folder cannot be written, or the file itself is
// read-only): the piece goes, the later pieces take its number under their old names (their
// files cannot move either), the user is told why in Portuguese, and the next add takes the
// next number under a name no row holds.
TEST_F(Pecas, ARemovalWhoseFileCannotBeDeletedKeepsTheNumbersAndTellsWhy) {
    using platform::ui::MsgButton;
    const std::string kConfirmacao = "message|Confirmação|";
    const struct {
        TMidia midia;
        const char* codigo;
        const char* contagem;
        const char* pasta;
        const char* nomeDaPasta;
        bool pastaProtegida;  // else the file alone has no write permission
        const char* causa;
    } casos[] = {
        {TMidia::Jornal, "JOR", "QtJornal", "impressas", "Impressas", true,
         "a pasta está protegida contra gravação (somente leitura)"},
        {TMidia::Exterior, "EXT", "QtExterior", "exterior", "Exterior", false,
         "o arquivo está protegido contra gravação (somente leitura)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.codigo);
        const auto nome = [&](int k) {
            return "ALFA-sol" + desk::EtiquetaDaMidia(c.midia) + "-" + std::to_string(k) + ".jpg";
        };
        const auto arquivo = [&](int k) {
            std::ifstream in(Pasta(c.pasta) + nome(k));
            std::string conteudo;
            std::getline(in, conteudo);
            return conteudo;
        };
        // An add as the user gives it: the tab's + button, or the list's own add where the
        // category shows no button for the medium.
        const auto adiciona = [&] {
            form_->PageControlTrabalhos->setCurrentWidget(form_->TabSheetMateriais);
            if (Botao(c.midia)->isVisible())
                Clica(Botao(c.midia));
            else
                form_->AdicionaPeca(c.midia);
        };
        dialogs_->MessageAnswers.assign(5, MsgButton::No);
        for (int k = 0; k < 3; ++k) adiciona();
        ASSERT_EQ(Rows(c.codigo), (Linhas{{"1", nome(1)}, {"2", nome(2)}, {"3", nome(3)}}));
        {
            std::optional<testsupport::PastaProtegida> protegida;
            if (c.pastaProtegida)
                protegida.emplace(Pasta(c.pasta));
            else
                ASSERT_EQ(::chmod((Pasta(c.pasta) + nome(1)).c_str(), 0444), 0);
            retirar_ = nome(1);
            dialogs_->Events.clear();
            dialogs_->MessageAnswers = {MsgButton::Yes, MsgButton::Yes};
            Clica(Retira(c.midia));
        }
        EXPECT_EQ(Rows(c.codigo), (Linhas{{"1", nome(2)}, {"2", nome(3)}}));
        EXPECT_EQ(Conta(c.contagem), "2");
        EXPECT_EQ(Lista(c.midia), (std::vector<std::string>{nome(2), nome(3)}));
        for (int k = 1; k <= 3; ++k)
            EXPECT_EQ(arquivo(k), "jpg " + nome(k)) << "every file stays under its name";
        const std::string aviso = desk::MensagemArquivoNaoApagado(c.midia, nome(1), c.causa);
        EXPECT_EQ(dialogs_->Log(),
                  (std::vector<std::string>{
                      kConfirmacao + desk::PerguntaEliminarEntrada(c.midia, nome(1)),
                      kConfirmacao + desk::PerguntaApagarArquivo(c.midia, nome(1)),
                      testsupport::kErrorSound, testsupport::Msg(aviso)}));
        EXPECT_EQ(aviso, "O arquivo \"" + nome(1) + "\" não pôde ser apagado da pasta " +
                             c.nomeDaPasta + ": " + c.causa +
                             ".\nA peça foi retirada da ficha; o arquivo continua na pasta e pode "
                             "ser apagado depois.");

        // The next add: number 3, under the first demanded name that no row holds.
        ::chmod((Pasta(c.pasta) + nome(1)).c_str(), 0644);
        dialogs_->MessageAnswers.assign(5, MsgButton::No);
        adiciona();
        EXPECT_EQ(sugeridos_.back(), nome(4));
        EXPECT_EQ(Rows(c.codigo), (Linhas{{"1", nome(2)}, {"2", nome(3)}, {"3", nome(4)}}));
        EXPECT_EQ(Conta(c.contagem), "3");
        EXPECT_EQ(arquivo(2), "jpg " + nome(2));
        EXPECT_EQ(arquivo(3), "jpg " + nome(3));
    }
    EXPECT_EQ(errors_, std::vector<std::string>{});
}

// Every write and every flush of a removal fails in turn: the removal is refused whole (the
// count, the rows, the files and the list as they were, nothing half-moved), the user is told
// in Portuguese, and the next try goes on; once no step fails, the removal is whole.
TEST_F(Pecas, ARemovalThatCannotBeWrittenChangesNothing) {
    using platform::ui::MsgButton;
    using Arquivos = std::map<std::string, std::string>;
    const auto arquivos = [this] {
        Arquivos out;
        for (const auto& e : std::filesystem::directory_iterator(Pasta("impressas"))) {
            std::ifstream in(e.path());
            std::string conteudo;
            std::getline(in, conteudo);
            out[e.path().filename().string()] = conteudo;
        }
        return out;
    };
    for (const bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "flush" : "write");
        dialogs_->MessageAnswers.assign(5, MsgButton::No);
        while (Rows("JOR").size() < 3) Clica(Botao(TMidia::Jornal));
        const std::string primeira = Rows("JOR")[0][1];
        const Linhas antes = Rows("JOR");
        const Arquivos arquivosAntes = arquivos();
        const std::vector<std::string> listaAntes = Lista(TMidia::Jornal);
        bool feita = false;
        int falhas = 0;
        // The files of the data folder only (the statements' scratch files live elsewhere).
        for (uint64_t n = 1; !feita && n < 500; ++n) {
            SCOPED_TRACE(n);
            retirar_ = primeira;
            dialogs_->Events.clear();
            dialogs_->MessageAnswers = {MsgButton::Yes, MsgButton::Yes};
            if (flush)
                engine::storage::SetFailingFlush(n, EIO, "/dados/");
            else
                engine::storage::SetFailingWrite(n, EIO, "/dados/");
            Clica(Retira(TMidia::Jornal));
            engine::storage::SetFailingFlush(0);
            engine::storage::SetFailingWrite(0);
            const std::vector<std::string> log = dialogs_->Log();
            feita = Rows("JOR").size() == 2;
            if (feita) {
                EXPECT_EQ(log.size(), 2u) << "the two questions only";
                break;
            }
            ++falhas;
            EXPECT_EQ(Rows("JOR"), antes);
            EXPECT_EQ(Conta("QtJornal"), "3");
            EXPECT_EQ(arquivos(), arquivosAntes);
            EXPECT_EQ(Lista(TMidia::Jornal), listaAntes);
            ASSERT_EQ(log.size(), 4u);
            EXPECT_EQ(log[2], testsupport::kErrorSound);
            const std::string inicio = testsupport::Msg(
                "Não foi possível retirar a peça \"" + primeira +
                "\": a gravação nos arquivos de dados falhou.\nNada foi alterado: a peça continua "
                "na ficha, com os seus arquivos.\n\nDetalhe: ");
            EXPECT_EQ(log[3].substr(0, inicio.size()), inicio);
        }
        ASSERT_TRUE(feita);
        EXPECT_GE(falhas, 2) << "the count's post and the statements each failed once";
        EXPECT_EQ(Conta("QtJornal"), "2");
        EXPECT_EQ(Rows("JOR"), (Linhas{{"1", antes[0][1]}, {"2", antes[1][1]}}));
        EXPECT_EQ(arquivos(), (Arquivos{{antes[0][1], arquivosAntes.at(antes[1][1])},
                                        {antes[1][1], arquivosAntes.at(antes[2][1])}}));
    }
    EXPECT_EQ(LidasPorOutroProcesso(),
              (Linhas{{"1", "JOR", "ALFA-sol(jor)-1.jpg"}, {"2", "JOR", "ALFA-sol(jor)-2.jpg"}}));

    // The single address likewise: its count and its row go together or stay together.
    enderecos_ = {"https://site.example/campanha"};
    form_->AdicionaPeca(TMidia::Website);
    QLineEdit* site = form_->Pecas[static_cast<size_t>(TMidia::Website)].Endereco;
    bool feita = false;
    uint64_t n = 1;
    for (; !feita && n < 500; ++n) {
        SCOPED_TRACE(n);
        dialogs_->Events.clear();
        dialogs_->MessageAnswers = {MsgButton::Yes};
        engine::storage::SetFailingWrite(n, EIO, "/dados/");
        Clica(Retira(TMidia::Website));
        engine::storage::SetFailingWrite(0);
        feita = Rows("WEB").empty();
        if (feita) break;
        EXPECT_EQ(Rows("WEB"), (Linhas{{"1", "https://site.example/campanha"}}));
        EXPECT_EQ(Conta("QtWebsite"), "1");
        EXPECT_EQ(site->text().toStdString(), "https://site.example/campanha");
        ASSERT_EQ(dialogs_->Log().size(), 3u);
        EXPECT_EQ(dialogs_->Log()[1], testsupport::kErrorSound);
    }
    EXPECT_TRUE(feita);
    EXPECT_GT(n, 2u) << "the count's post and the statement each failed once";
    EXPECT_EQ(Conta("QtWebsite"), "0");
    EXPECT_EQ(site->text().toStdString(), "");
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

TEST_F(Pecas, FileListsViewLocateAndHintEachMediumInItsFolder) {
    struct Caso {
        TMidia midia;
        const char* pasta;
        const char* pergunta;  // the existing-file question of the locate item
    } casos[] = {
        {TMidia::Jornal, "impressas",
         "Esse nome de arquivo já existe na pasta \"impressas\".\nVocê pode conferir clicando em "
         "\"Utilitários | Explorar a Pasta de Arquivos de Mídia Impressa\".\n\nDeseja substituir?"},
        {TMidia::Revista, "impressas",
         "Esse nome de arquivo já existe na pasta \"impressas\".\nVocê pode conferir clicando em "
         "\"Utilitários | Explorar a Pasta de Arquivos de Jornal e Revista\".\n\nDeseja "
         "substituir?"},
        {TMidia::Exterior, "exterior",
         "Esse nome de arquivo já existe na pasta \"exterior\".\nVocê pode conferir clicando em "
         "\"Utilitários | Explorar a Pasta de Arquivos de Mídia Exterior\".\n\nDeseja substituir?"},
        {TMidia::Promo, "promo",
         "Esse nome de arquivo já existe na pasta \"promo\".\nVocê pode conferir clicando em "
         "\"Utilitários | Explorar a Pasta de Arquivos de Promo\".\n\nDeseja substituir?"},
        {TMidia::Design, "design",
         "Esse nome de arquivo já existe na pasta \"Design\".\nVocê pode conferir clicando em "
         "\"Utilitários | Explorar a Pasta de Arquivos de Design\".\n\nDeseja substituir?"},
    };
    form_->PageControlTrabalhos->setCurrentWidget(form_->TabSheetMateriais);
    std::vector<std::string> mostrados;
    form_->MostraArquivo = [&](const std::string& caminho) { mostrados.push_back(caminho); };
    using platform::ui::MsgButton;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.pasta);
        const std::string nome =
            "ALFA-sol" + desk::EtiquetaDaMidia(c.midia) + "-1.jpg";
        const std::string arquivo = Pasta(c.pasta) + nome;
        dialogs_->MessageAnswers.assign(1, MsgButton::No);  // not seen after the add
        form_->AdicionaPeca(c.midia);
        QListWidget* lista = form_->Pecas[static_cast<size_t>(c.midia)].Lista;
        ASSERT_EQ(lista->count(), 2);  // the name and the hint line

        // View: the selected line (or the first) in its folder, also on a double click; the
        // hint line shows nothing.
        mostrados.clear();
        lista->setCurrentRow(-1);
        form_->VisualizaPeca(c.midia);
        lista->setCurrentRow(1);
        form_->VisualizaPeca(c.midia);
        const QPoint primeira = lista->visualItemRect(lista->item(0)).center();
        QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, primeira);
        QTest::mouseDClick(lista->viewport(), Qt::LeftButton, {}, primeira);
        EXPECT_EQ(mostrados, (std::vector<std::string>{arquivo, arquivo}));

        // The pointer over a line: the line and how to reach the menu.
        QMouseEvent move(QEvent::MouseMove, QPointF(primeira),
                         QPointF(lista->viewport()->mapToGlobal(primeira)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(lista->viewport(), &move);
        const std::string dica = nome + "\nClique com o botão direito do mouse para abrir o menu.";
        EXPECT_EQ(lista->toolTip().toStdString(), dica);
        // ...and the tooltip that comes up there says it.
        QHelpEvent ajuda(QEvent::ToolTip, primeira, lista->viewport()->mapToGlobal(primeira));
        QApplication::sendEvent(lista->viewport(), &ajuda);
        EXPECT_EQ(QToolTip::text().toStdString(), dica);
        QToolTip::hideText();

        // Locate on a piece whose file is there: the question; No imports nothing and the
        // checks still run on the file (here not a readable picture).
        lista->setCurrentRow(0);
        dialogs_->Events.clear();
        dialogs_->MessageAnswers = {MsgButton::No};
        sugeridos_.clear();
        form_->LocalizaArquivo(c.midia);
        EXPECT_EQ(sugeridos_, std::vector<std::string>{});
        EXPECT_EQ(dialogs_->Log(),
                  (std::vector<std::string>{
                      testsupport::kErrorSound, testsupport::Msg(c.pergunta),
                      testsupport::kErrorSound,
                      testsupport::Msg(desk::LinhaDeProblema("3", nome, desk::kProblemaLeitura))}));

        // Yes: the intake under the stored name in the medium's folder (a sound picture this
        // time), the view question, the viewer, no check message; the row is unchanged.
        auto pedeArquivo = form_->PedeArquivo;
        std::vector<std::string> pedidos;
        form_->PedeArquivo = [&](TMidia m, const std::string& sugerido,
                                 const std::string& pasta) -> std::optional<std::string> {
            EXPECT_EQ(m, c.midia);
            pedidos.push_back(pasta + sugerido);
            testsupport::MakeJpeg(pasta + sugerido, JCS_RGB, 3, false);
            return sugerido;
        };
        dialogs_->Events.clear();
        dialogs_->MessageAnswers = {MsgButton::Yes, MsgButton::Yes};
        mostrados.clear();
        form_->LocalizaArquivo(c.midia);
        EXPECT_EQ(pedidos, std::vector<std::string>{arquivo});
        EXPECT_EQ(dialogs_->Log(),
                  (std::vector<std::string>{testsupport::kErrorSound, testsupport::Msg(c.pergunta),
                                            testsupport::Msg(desk::PerguntaVerArquivo(nome))}));
        EXPECT_EQ(mostrados, std::vector<std::string>{arquivo});

        // The file gone: no question, the intake at once; cancelled, no checks.
        std::filesystem::remove(arquivo);
        form_->PedeArquivo = [&](TMidia, const std::string& sugerido,
                                 const std::string& pasta) -> std::optional<std::string> {
            pedidos.push_back(pasta + sugerido);
            return std::nullopt;
        };
        pedidos.clear();
        dialogs_->Events.clear();
        form_->LocalizaArquivo(c.midia);
        EXPECT_EQ(pedidos, std::vector<std::string>{arquivo});
        EXPECT_EQ(dialogs_->Log(), std::vector<std::string>{});

        // An intake that fails is reported, and the checks run after it.
        std::ofstream(arquivo) << "not a picture";
        form_->PedeArquivo = [](TMidia, const std::string&,
                                const std::string&) -> std::optional<std::string> {
            throw std::runtime_error("intake failed");
        };
        dialogs_->Events.clear();
        dialogs_->MessageAnswers = {MsgButton::Yes};
        form_->LocalizaArquivo(c.midia);
        EXPECT_EQ(dialogs_->Log(),
                  (std::vector<std::string>{
                      testsupport::kErrorSound, testsupport::Msg(c.pergunta),
                      testsupport::Msg(desk::kErroNoProcesso), testsupport::kErrorSound,
                      testsupport::Msg(desk::LinhaDeProblema("3", nome, desk::kProblemaLeitura))}));
        form_->PedeArquivo = pedeArquivo;
    }
    EXPECT_EQ(Rows("JOR"), (Linhas{{"1", "ALFA-sol(jor)-1.jpg"}}));
    EXPECT_EQ(Rows("DES"), (Linhas{{"1", "ALFA-sol(des)-1.jpg"}}));
    EXPECT_EQ(errors_, std::vector<std::string>{});
}

TEST_F(Pecas, TheNewspaperOrMagazineRuleFollowsEveryAddAndRemoval) {
    // "Mídia Impressa": a newspaper entry or a magazine entry, never both.
    EXPECT_FALSE(Botao(TMidia::Jornal)->isHidden());
    EXPECT_FALSE(Botao(TMidia::Revista)->isHidden());
    Clica(Botao(TMidia::Jornal));
    EXPECT_EQ(Conta("QtJornal"), "1");
    EXPECT_TRUE(Botao(TMidia::Revista)->isHidden()) << "the magazine's + goes with the first piece";
    EXPECT_FALSE(Botao(TMidia::Jornal)->isHidden());

    retirar_ = "ALFA-sol(jor)-1.jpg";
    dialogs_->MessageAnswers = {platform::ui::MsgButton::Yes, platform::ui::MsgButton::Yes};
    Clica(Retira(TMidia::Jornal));
    EXPECT_EQ(Conta("QtJornal"), "0");
    EXPECT_FALSE(Botao(TMidia::Revista)->isHidden()) << "and comes back with the last one gone";

    dialogs_->MessageAnswers.assign(5, platform::ui::MsgButton::No);
    Clica(Botao(TMidia::Revista));
    EXPECT_EQ(Conta("QtRevista"), "1");
    EXPECT_TRUE(Botao(TMidia::Jornal)->isHidden());
    EXPECT_FALSE(Botao(TMidia::Revista)->isHidden());
    // The same as the editor shows when it comes back to the sheet.
    ASSERT_TRUE(form_->AbreFicha(3));
    EXPECT_TRUE(Botao(TMidia::Jornal)->isHidden());
    EXPECT_FALSE(Botao(TMidia::Revista)->isHidden());
    EXPECT_EQ(errors_, std::vector<std::string>{});
}

TEST_F(Pecas, PieceRowsAreWrittenByStatementsThatReachTheDisk) {
    using platform::ui::MsgButton;
    dados_->Comandos.clear();
    Clica(Botao(TMidia::Jornal));
    Clica(Botao(TMidia::Jornal));
    enderecos_ = {"https://docs.example/apresentacao"};
    Clica(Botao(TMidia::Apresentacao));
    // Two films (the category offers no film button: as the film list's add does), the second
    // one's address edited.
    enderecos_ = {"https://youtu.be/filme-um", "https://youtu.be/filme-do"};
    form_->AdicionaPeca(TMidia::Filme);
    form_->AdicionaPeca(TMidia::Filme);
    QListWidget* filmes = form_->Pecas[static_cast<size_t>(TMidia::Filme)].Lista;
    QTest::mouseClick(filmes->viewport(), Qt::LeftButton, {},
                      filmes->visualItemRect(filmes->item(1)).center());
    form_->PedeNovoEndereco = [](TMidia, const std::string&) -> std::optional<std::string> {
        return std::string("https://vimeo.com/2");
    };
    form_->EditaEndereco(TMidia::Filme);
    // The title changes: the stored names follow it.
    platform::ui::TDBComboBox* titulo = form_->Caixa("Titulo");
    form_->PageControlTrabalhos->setCurrentWidget(form_->TabSheetInfo);
    titulo->setFocus();
    QTest::keyClick(titulo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(titulo, "Lua");
    form_->DBMemo1->setFocus();
    // The first newspaper piece and the first film go (the later ones take their numbers), and
    // the presentation.
    dialogs_->MessageAnswers.assign(10, MsgButton::Yes);
    retirar_ = "ALFA-lua(jor)-1.jpg";
    Clica(Retira(TMidia::Jornal));
    retirar_ = "https://youtu.be/filme-um";
    Clica(Retira(TMidia::Filme));
    Clica(Retira(TMidia::Apresentacao));

    const auto insere = [](const char* valores) {
        return std::vector<std::string>{
            "INSERT INTO \"Materiais\" (Cinsc,Seq,CodFormato,Material,CodEmpresa)", valores,
            "COMMIT FLUSH"};
    };
    const auto renomeia = [](const char* seq, const char* novo, const char* antigo) {
        return std::vector<std::string>{
            "UPDATE Materiais",  std::string("SET Material = '") + novo + "'", "WHERE Cinsc = 3",
            std::string("  AND Seq = ") + seq, std::string("  AND Material = '") + antigo + "'",
            "  AND CodFormato = 'JOR'", "COMMIT FLUSH"};
    };
    const std::vector<std::vector<std::string>> esperados = {
        insere("VALUES (3, 1, 'JOR', 'ALFA-sol(jor)-1.jpg', 7)"),
        insere("VALUES (3, 2, 'JOR', 'ALFA-sol(jor)-2.jpg', 7)"),
        insere("VALUES (3, 1, 'APR', 'https://docs.example/apresentacao', 7)"),
        insere("VALUES (3, 1, 'FIL', 'https://youtu.be/filme-um', 7)"),
        insere("VALUES (3, 2, 'FIL', 'https://youtu.be/filme-do', 7)"),
        {"UPDATE Materiais", "SET Material = 'https://vimeo.com/2'", "WHERE Cinsc = 3",
         "  AND Seq = 2", "  AND CodFormato = 'FIL'", "COMMIT FLUSH"},
        renomeia("1", "ALFA-lua(jor)-1.jpg", "ALFA-sol(jor)-1.jpg"),
        renomeia("2", "ALFA-lua(jor)-2.jpg", "ALFA-sol(jor)-2.jpg"),
        {"DELETE FROM Materiais", "WHERE CodFormato = 'JOR'", "  AND Cinsc = 3",
         "  AND Material = 'ALFA-lua(jor)-1.jpg'", "  AND Seq = 1", "COMMIT FLUSH"},
        // The kept piece's file is not in the folder under its new name, so it keeps its name.
        {"UPDATE Materiais", "SET Seq = 1, Material = 'ALFA-lua(jor)-2.jpg'", "WHERE Cinsc = 3",
         "  AND Seq = 2", "  AND CodFormato = 'JOR'", "COMMIT FLUSH"},
        {"DELETE FROM Materiais", "WHERE Cinsc = 3", "  AND CodFormato = 'FIL'",
         "  AND Material = 'https://youtu.be/filme-um'", "  AND Seq = 1", "COMMIT FLUSH"},
        {"UPDATE Materiais", "SET Seq = 1, Material = 'https://vimeo.com/2'", "WHERE Cinsc = 3",
         "  AND Seq = 2", "  AND CodFormato = 'FIL'", "COMMIT FLUSH"},
        {"DELETE FROM Materiais", "WHERE CodFormato = 'APR'", "  AND Cinsc = 3", "COMMIT FLUSH"},
    };
    EXPECT_EQ(dados_->Comandos, esperados);
    EXPECT_EQ(LidasPorOutroProcesso(),
              (Linhas{{"1", "FIL", "https://vimeo.com/2"}, {"1", "JOR", "ALFA-lua(jor)-2.jpg"}}));
    EXPECT_EQ(Conta("QtJornal"), "1");
    EXPECT_EQ(Conta("QtFilme"), "1");
    EXPECT_EQ(Conta("QtApresentacao"), "0");
    EXPECT_EQ(errors_, std::vector<std::string>{});

    // A piece whose row cannot be flushed to the disk is not taken: the add says so and the
    // count stays.
    dialogs_->Events.clear();
    dialogs_->MessageAnswers.assign(5, MsgButton::No);
    engine::storage::SetFailingFlush(1, EIO, "Materiais");
    Clica(Botao(TMidia::Jornal));
    engine::storage::SetFailingFlush(0);
    EXPECT_EQ(dialogs_->Log(), std::vector<std::string>{testsupport::Msg(desk::kErroNoProcesso)});
    EXPECT_EQ(Conta("QtJornal"), "1");
}

TEST_F(Pecas, TypedTextsStayValuesInThePieceStatements) {
    // Texts that would end the quoted value, split the statement or name a parameter if they were
    // put into the SQL as they stand.
    const std::vector<std::string> textos = {
        "http://a.example/o'brien",
        "x', 7); DELETE FROM Materiais; --",
        "' OR 1=1 OR Material = '",
        "http://a.example/?q=:Cinsc;b",
        "http://a.example/\"aspas\"/[colchete]",
        "http://a.example/ção/ü/€",
    };
    enderecos_ = textos;
    for (size_t i = 0; i < textos.size(); ++i) form_->AdicionaPeca(TMidia::Digital);
    Linhas esperadas;
    for (size_t i = 0; i < textos.size(); ++i)
        esperadas.push_back({std::to_string(i + 1), textos[i]});
    EXPECT_EQ(Rows("DIG"), esperadas);
    EXPECT_EQ(Conta("QtDigital"), std::to_string(textos.size()));

    // Edited, renamed and removed by the same statements, each touching its own row alone.
    desk::MudaEnderecoDaPeca(dados_->Materiais(), 3, TMidia::Digital, 1, textos[1]);
    desk::RenomeiaLinhaDaPeca(dados_->Materiais(), 3, TMidia::Digital, 2, textos[1], textos[2]);
    desk::ApagaLinhaDaPeca(dados_->Materiais(), 3, TMidia::Digital, {3, textos[2]});
    esperadas[0][1] = textos[1];
    esperadas[1][1] = textos[2];
    esperadas.erase(esperadas.begin() + 2);
    EXPECT_EQ(Rows("DIG"), esperadas);
    // A quoted text cannot span lines: one with a line break (the dialogs take control
    // characters out of what is typed) is refused whole, and nothing changes.
    EXPECT_ANY_THROW(desk::MudaEnderecoDaPeca(dados_->Materiais(), 3, TMidia::Digital, 1,
                                              "linha\nquebrada' WHERE 1=1"));
    EXPECT_EQ(Rows("DIG"), esperadas);
    EXPECT_EQ(errors_, std::vector<std::string>{});
}

}  // namespace
