// The company register, the agency dialog and the active-company choice: the rules as tables, and
// the windows offscreen through their real widgets over the in-memory data of
// FakeDadosDasEmpresas (typing, leaving boxes, the buttons), with a screenshot of each window.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <map>
#include <set>

#include "desk/AppState.h"
#include "desk/CompanyRules.h"
#include "desk/FormCadAgencia.h"
#include "desk/FormEmpresas.h"
#include "desk/FormEscolheEmpresa.h"
#include "desk/Janelas.h"
#include "platform/data/DataSet.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBGrid.h"
#include "tests/desk/FakeDadosDasEmpresas.h"
#include "tests/desk/PieceDialogFixture.h"

namespace {

using desk::TFormCadAgencia;
using desk::TFormEmpresas;
using desk::TFormEscolheEmpresa;
using testsupport::Alert;
using testsupport::FakeDadosDasEmpresas;
using testsupport::kErrorSound;
using testsupport::kExclamation;
using testsupport::Msg;

// ---- Rules ----------------------------------------------------------------------------------

TEST(CompanyRules, PostalCodeLookUp) {
    // One postal-code case: the code typed and the place the look-up must give, or no place at all
    // when Cidade is null.
    struct Caso {
        const char* Cep;
        // A null here makes the loop expect an empty result and skip the field checks, so Estado
        // and DDD are null too.
        const char* Cidade;  // nullptr: no place
        const char* Estado;
        const char* DDD;
    };
    // The cases show that a found place may have an empty DDD ("57500-000" gives Maceió with "").
    // Blank, punctuation-only and letter input find nothing. A lone "2" still finds São Paulo,
    // while "22250-040" finds Rio de Janeiro.
    const Caso casos[] = {
        {"22250-040", "Rio de Janeiro", "RJ", "21"},
        {"57500-000", "Maceió", "AL", ""},
        {"01310-100", "São Paulo", "SP", "11"},
        {"99800-000", "Porto Alegre", "RS", "51"},
        {"13000-000", nullptr, nullptr, nullptr},
        {"99900-000", nullptr, nullptr, nullptr},
        {"00000-000", nullptr, nullptr, nullptr},
        {"   ", nullptr, nullptr, nullptr},
        {"-", nullptr, nullptr, nullptr},
        {"abc", nullptr, nullptr, nullptr},
        {"2", "São Paulo", "SP", "11"},
    };
    // The code is streamed into each expectation so that a failure names the postal code that
    // caused it.
    for (const Caso& c : casos) {
        const std::optional<desk::TLocalidade> lugar = desk::BuscaCEP(c.Cep);
        if (c.Cidade == nullptr) {
            EXPECT_FALSE(lugar.has_value()) << c.Cep;
            continue;
        }
        // ASSERT rather than EXPECT: dereferencing an empty optional in the next lines would be
        // undefined, so the test stops here instead.
        ASSERT_TRUE(lugar.has_value()) << c.Cep;
        EXPECT_EQ(lugar->Cidade, c.Cidade) << c.Cep;
        EXPECT_EQ(lugar->Estado, c.Estado) << c.Cep;
        EXPECT_EQ(lugar->DDD, c.DDD) << c.Cep;
    }
}

TEST(CompanyRules, MobileAreaCodeSiteRoleAndAgencyItems) {
    // Mobile numbers: nine digits beginning with 9 pass with or without a dot or dash. An empty
    // box, or one with only separators, also passes. Eight digits, a leading 8, all zeros or ten
    // digits fail.
    const std::pair<const char*, bool> celulares[] = {
        {"9.8765-4321", true}, {"98765-4321", true},  {"", true},           {" - . ", true},
        {"8765-4321", false},  {"88765-4321", false}, {"000000000", false}, {"98765-43210", false},
    };
    for (auto [texto, valido] : celulares) EXPECT_EQ(desk::CelularValido(texto), valido) << texto;

    // The area code comes back four characters wide, right-aligned with spaces. "011" loses its
    // zero and gives "  11". Longer input keeps its last four characters, so "1234567" gives
    // "4567".
    EXPECT_EQ(desk::NormalizaDDD("011"), "  11");
    EXPECT_EQ(desk::NormalizaDDD("21"), "  21");
    EXPECT_EQ(desk::NormalizaDDD("1"), "   1");
    EXPECT_EQ(desk::NormalizaDDD("1234567"), "4567");

    EXPECT_EQ(desk::LimpaHomePage("HTTP://www.x.com.br"), "www.x.com.br");
    EXPECT_EQ(desk::LimpaHomePage("http:\\www.x.com.br"), "www.x.com.br");
    EXPECT_EQ(desk::LimpaHomePage("https://www.x.com.br"), "https://www.x.com.br");

    EXPECT_EQ(desk::NormalizaCargo("DIRETOR DE CRIACAO"), "Diretor de Criação");
    EXPECT_EQ(desk::NormalizaCargo("Diretor de Criacao"), "Diretor de Criação")
        << "few capitals: only the word is mended";
    EXPECT_EQ(desk::NormalizaCargo("VP DE CRIAÇAO"), "Vp de Criação");

    // A list item is "NAME (UF)". AgenciaDoItem splits it back, keeping the spaces inside the
    // name.
    EXPECT_EQ(desk::ItemDaAgencia("ALFA", "SP"), "ALFA (SP)");
    const desk::TAgenciaDoItem a = desk::AgenciaDoItem("ALFA BETA (RJ)");
    EXPECT_EQ(a.Agencia, "ALFA BETA");
    EXPECT_EQ(a.Estado, "RJ");

    // One case of QuerAgenciaPropria: whether a company, new or not, in an activity area, state
    // and regional needs an agency of its own.
    struct Propria {
        bool Nova;
        const char* Area;
        const char* Estado;
        const char* Regional;
        bool Quer;
    };
    // Only new companies in areas 7, 5 or 171 whose state equals the regional want one. Area 20, a
    // stored company, or a state outside the regional gives false.
    const Propria proprias[] = {
        {true, "7", "SP", "SP", true},   {true, "5", "RJ", "RJ", true},
        {true, "171", "SP", "SP", true}, {true, "20", "SP", "SP", false},
        {false, "7", "SP", "SP", false}, {true, "7", "RJ", "SP", false},
    };
    for (const Propria& p : proprias)
        EXPECT_EQ(desk::QuerAgenciaPropria(p.Nova, p.Area, p.Estado, p.Regional), p.Quer)
            << p.Area << " " << p.Estado << " " << p.Regional;
}

// A company with every required item.
desk::TDadosDaEmpresa Completa() {
    // Every item FaltaNaEmpresa checks is filled here, so removing any single one makes that item
    // the first thing missing.
    desk::TDadosDaEmpresa d;
    d.RegionalEscolhida = true;
    d.Empresa = "ALFA";
    d.CodArea = "7";
    d.Endereco = "Rua A, 1";
    d.Cep = "01310-100";
    d.Cidade = "São Paulo";
    d.Estado = "SP";
    d.Email = "contato@alfa.com.br";
    d.Telefone1 = "3333-4444";
    d.DirResp = "Ana Lima";
    d.DirCargo = "Diretora";
    d.DirEmail = "ana@alfa.com.br";
    d.DirTelefoneDireto = "98765-4321";
    return d;
}

// Each case spoils one fresh copy of Completa() and expects the message and the name of the box to
// focus. Where a case clears two items, it shows which of the two is reported first.
TEST(CompanyRules, RequiredDataReportsTheFirstMissingItem) {
    struct Caso {
        std::function<void(desk::TDadosDaEmpresa&)> Muda;
        const char* Texto;
        const char* Caixa;
    };
    const Caso casos[] = {
        {[](auto& d) {
             // With both the regional and the name gone, the regional is named: it is checked
             // before the company name.
             d.RegionalEscolhida = false;
             d.Empresa.clear();
         },
         "A informação da Regional é obrigatória!", "ComboBoxRegional"},
        {[](auto& d) { d.Empresa = " "; }, "A informação do nome da Empresa é obrigatória!",
         "DBEditEmpresa"},
        {[](auto& d) { d.CodArea.clear(); }, "A informação da Área de Atividade é obrigatória!",
         "DBLookupComboBoxCodareas"},
        {[](auto& d) { d.Endereco.clear(); }, "A informação do Endereço é obrigatória!",
         "DBEditEndereco"},
        {[](auto& d) { d.Cep = "00000-000"; }, "A informação do CEP é obrigatória!", "DBEditCep"},
        {[](auto& d) { d.Cep.clear(); }, "A informação do CEP é obrigatória!", "DBEditCep"},
        {[](auto& d) { d.Cidade.clear(); }, "A informação da Cidade é obrigatória!",
         "DBEditCidade"},
        {[](auto& d) { d.Estado.clear(); }, "A informação do Estado é obrigatória!",
         "DBComboBoxEstado"},
        {[](auto& d) { d.Email2 = d.Email; },
         "O e-mail da empresa não pode ser o mesmo dos responsáveis.\nSe não houver e-mail "
         "central, o campo pode ser deixado vazio.",
         "DBEditEmail"},
        {[](auto& d) { d.Telefone1.clear(); },
         "A informação de pelo menos um telefone é obrigatória!", "DBEditTelefone1"},
        {[](auto& d) {
             // Clearing the name and the title together reports the director, so the director is
             // checked before the title.
             d.DirResp.clear();
             d.DirCargo.clear();
         },
         "A informação de um Diretor responsável é obrigatória!", "DBEditDirResp"},
        {[](auto& d) { d.DirCargo.clear(); }, "A informação do cargo do responsável é obrigatória!",
         "DBEditDirCargo"},
        {[](auto& d) { d.DirEmail.clear(); },
         "A informação do e-mail do responsável é obrigatória!", "DBEditDirEmail"},
        {[](auto& d) { d.DirTelefoneDireto.clear(); },
         "A informação do celular de Ana Lima é obrigatória!", "DBEditDirTelefoneDireto"},
        {[](auto& d) { d.NomResp1 = "Rui"; }, "A informação do celular de Rui é obrigatória!",
         "DBEditDirTelefoneDireto1"},
        {[](auto& d) { d.NomResp2 = "Eva"; }, "A informação do celular de Eva é obrigatória!",
         "DBEditDirTelefoneDireto2"},
    };
    // A fresh Completa() for each case keeps one case's change out of the next. The final check
    // proves that the complete company passes.
    for (const Caso& c : casos) {
        desk::TDadosDaEmpresa d = Completa();
        c.Muda(d);
        const auto falta = desk::FaltaNaEmpresa(d);
        ASSERT_TRUE(falta.has_value()) << c.Texto;
        EXPECT_EQ(falta->Texto, c.Texto);
        EXPECT_EQ(falta->Caixa, c.Caixa);
    }
    EXPECT_FALSE(desk::FaltaNaEmpresa(Completa()).has_value());
}

// ---- Windows --------------------------------------------------------------------------------

class CompanyRegister : public testsupport::PieceDialogTest {
  protected:
    // A stored company with every required field.
    void Empresa(int codigo, const std::string& nome, const std::string& estado,
                 const std::string& regional) {
        // Stores one company straight into the fake data with all required fields set, so the
        // windows open on a record that passes validation.
        Dados.NovaEmpresa({{"CodEmpresa", std::to_string(codigo)},
                           {"Empresa", nome},
                           {"Estado", estado},
                           {"CodRegional", regional},
                           {"CodArea", "20"},
                           {"Endereco", "Rua A"},
                           {"Cep", "01310-100"},
                           {"Cidade", "São Paulo"},
                           {"DirResp", "Ana"},
                           {"DirCargo", "Diretora"}});
    }

    // The base SetUp runs first. The scripted dialog service is then kept as a raw pointer, so
    // helpers and tests can read its events and script its answers.
    void SetUp() override {
        PieceDialogTest::SetUp();
        Dialogos = &*dialogs_;
    }

    // Types into a box (replacing its text) and leaves it for the regional box.
    static void Digita(QWidget* caixa, const QString& texto, QWidget* depois) {
        // The box takes focus first and the event loop runs, so the focus-in handling (for example
        // the hint label) happens before any key arrives.
        caixa->setFocus();
        QApplication::processEvents();
        // For a line edit the text is selected, so the Delete below removes all of it and the
        // typed text replaces it. Other widgets only get the Delete.
        if (auto* edit = qobject_cast<QLineEdit*>(caixa)) edit->selectAll();
        QTest::keyClick(caixa, Qt::Key_Delete);
        QTest::keyClicks(caixa, texto);
        // Moving the focus away and running the events triggers the box's leave handling. That is
        // where the cleaning and checks the tests look for take place.
        depois->setFocus();
        QApplication::processEvents();
    }
    // For the register, the focus always leaves to the regional combo, which has no leave rule of
    // its own in these tests.
    void Digita(TFormEmpresas& w, const std::string& caixa, const QString& texto) {
        Digita(w.Edit(caixa), texto, w.ComboBoxRegional);
    }
    static void Escolhe(QComboBox* combo, const QString& texto, QWidget* depois) {
        combo->setFocus();
        QApplication::processEvents();
        // findText gives -1 for text that is missing, which leaves the combo with no current item.
        const int i = combo->findText(texto);
        combo->setCurrentIndex(i);
        // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice.
        // It is emitted by hand so the handlers for a user's pick run.
        emit combo->activated(i);
        depois->setFocus();
        QApplication::processEvents();
    }

    // A whole new company, typed as a user would.
    void PreencheNova(TFormEmpresas& w) {
        // The regional comes first because it is the first required item. The CEP "01310100" finds
        // São Paulo, so city and state are filled without typing them.
        Escolhe(w.ComboBoxRegional, "São Paulo", w.DBEditEmpresa);
        Digita(w, "DBEditEmpresa", "Alfa Propaganda Ltda");
        // Area "7" with state SP in regional SP makes QuerAgenciaPropria true, so saving this
        // company calls the agency hook.
        w.DBLookupComboBoxCodareas->SelectKey(platform::Variant(std::string("7")));
        Digita(w, "DBEditEndereco", "rua das flores, 10");
        Digita(w, "DBEditCep", "01310100");
        Digita(w, "DBEditTelefone1", "33334444");
        Digita(w, "DBEditDirResp", "ana lima");
        // The title is typed in capitals to show it saved as "Diretora de Criação".
        Digita(w, "DBEditDirCargo", "DIRETORA DE CRIACAO");
        Digita(w, "DBEditDirEmail", "ana@alfa.com.br");
        Digita(w, "DBEditDirTelefoneDireto", "987654321");
    }

    // The log of sounds and dialogs recorded since the events were last cleared. Tests clear
    // Events before each step so the log holds only that step.
    std::vector<std::string> Log() const { return Dialogos->Log(); }

    FakeDadosDasEmpresas Dados;
    platform::ui::TScriptedDialogService* Dialogos = nullptr;
};

// Each box is typed and left in turn, and the cleaned field value is read through Campo. Any
// message the leave rule raises is read from the log.
TEST_F(CompanyRegister, LeaveRulesThroughTheBoxes) {
    TFormEmpresas w(Dados);
    w.PreparaNovaEmpresa();
    testsupport::ShowActive(&w);

    // "Alfa Propaganda Ltda" becomes "ALFA", in both the field and the box the user sees.
    Digita(w, "DBEditEmpresa", "Alfa Propaganda Ltda");
    EXPECT_EQ(w.Campo("Empresa"), "ALFA") << "upper case, suffixes stripped";
    EXPECT_EQ(w.Edit("DBEditEmpresa")->text().toStdString(), "ALFA");

    // The digits get their dash, and the look-up fills city, state and DDD, with the DDD "21" kept
    // without padding.
    Digita(w, "DBEditCep", "22250040");
    EXPECT_EQ(w.Campo("Cep"), "22250-040");
    EXPECT_EQ(w.Campo("Cidade"), "Rio de Janeiro");
    EXPECT_EQ(w.Campo("Estado"), "RJ");
    EXPECT_EQ(w.Campo("DDD"), "21") << "a looked-up code is stored as found";

    // A code outside the table keeps what the user typed, not the previous look-up.
    Digita(w, "DBEditCidade", "campinas");
    EXPECT_EQ(w.Campo("Cidade"), "Campinas");
    Digita(w, "DBEditCep", "13015000");
    EXPECT_EQ(w.Campo("Cep"), "13015-000");
    EXPECT_EQ(w.Campo("Cidade"), "Campinas");
    EXPECT_EQ(w.Campo("Estado"), "RJ");

    // The director's area code goes through NormalizaDDD, while the company's own DDD box still
    // shows the unpadded code from the postal code.
    Digita(w, "DBEditDirDDD", "011");
    EXPECT_EQ(w.Campo("DirDDD"), "  11");
    EXPECT_EQ(w.Edit("DBEditDirDDD")->text().toStdString(), "  11");
    EXPECT_EQ(w.Edit("DBEditDDD")->text().toStdString(), "21") << "from the postal code";
    Digita(w, "DBEditHomepage", "HTTP://WWW.ALFA.COM.BR");
    EXPECT_EQ(w.Campo("HomePage"), "www.alfa.com.br");
    Digita(w, "DBEditCargo1", "DIRETOR DE CRIACAO");
    EXPECT_EQ(w.Campo("Cargo1"), "Diretor de Criação");
    Digita(w, "DBEditEndereco", "rua  das flores, 10");
    EXPECT_EQ(w.Campo("Endereco"), "Rua das Flores, 10");
    Digita(w, "DBEditTelefone1", "33334444");
    EXPECT_EQ(w.Campo("Telefone1"), "3333-4444");
    Digita(w, "DBEditCNPJ", "12345678000199");
    EXPECT_EQ(w.Campo("CNPJ"), "12.345.678/0001-99");
    // Google Test evaluates the streamed message only when the check fails, so front() is reached
    // only when the log has entries.
    EXPECT_TRUE(Log().empty()) << Log().front();

    // Mobile numbers: cleaned and accepted, refused and emptied, repeated and emptied.
    Digita(w, "DBEditDirTelefoneDireto", "98765.4321");
    EXPECT_EQ(w.Campo("DirTelefoneDireto"), "98765-4321");
    // Eight digits are refused: the error sound plays, a message shows, the field is emptied and
    // the focus stays in that box.
    Digita(w, "DBEditDirTelefoneDireto1", "87654321");
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         kErrorSound, Msg("O número de celular digitado precisa ser válido!")}));
    EXPECT_EQ(w.Campo("TelefoneDireto1"), "");
    EXPECT_EQ(QApplication::focusWidget(), w.Edit("DBEditDirTelefoneDireto1"));
    Dialogos->Events.clear();
    // The same number as the director's mobile is refused as a repeat, and the field is emptied
    // again.
    Digita(w, "DBEditDirTelefoneDireto1", "987654321");
    EXPECT_EQ(Log(), (std::vector<std::string>{kErrorSound,
                                               Msg("O número do celular não pode ser repetido!")}));
    EXPECT_EQ(w.Campo("TelefoneDireto1"), "");

    // E-mails.
    Dialogos->Events.clear();
    Digita(w, "DBEditEmail", "nada");
    EXPECT_EQ(Log(), (std::vector<std::string>{kErrorSound,
                                               Alert("Esse endereço de e-mail não é válido!")}));
    Dialogos->Events.clear();
    // Typing the company e-mail into the director's box raises an alert. The focus then goes back
    // to the company e-mail box, not the director's.
    Digita(w, "DBEditEmail", "geral@alfa.com.br");
    Digita(w, "DBEditDirEmail", "geral@alfa.com.br");
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         kErrorSound,
                         Alert("Este e-mail não pode ser o mesmo da empresa!\nNa empresa use um "
                               "e-mail geral ou de um departamento.")}));
    EXPECT_EQ(QApplication::focusWidget(), w.Edit("DBEditEmail"));
    Dialogos->Events.clear();
    // A contact e-mail equal to the director's is refused, and the Email1 field is left null.
    Digita(w, "DBEditDirEmail", "ana@alfa.com.br");
    Digita(w, "DBEditEmail1", "ana@alfa.com.br");
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         kErrorSound,
                         Msg("Este e-mail já foi utilizado para outro profissional!\nForneça a "
                             "informação correta para cada um.")}));
    EXPECT_TRUE(w.Tabela().FieldByName("Email1")->IsNull());
    // An empty first-contact e-mail is not valid either: the box keeps the focus until it is.
    Dialogos->Events.clear();
    // An emptied contact e-mail gives the message with no sound. A valid address is then typed so
    // the focus can leave the box.
    Digita(w, "DBEditEmail1", "");
    EXPECT_EQ(Log(), (std::vector<std::string>{Msg("Esse endereço de e-mail não é válido!")}));
    Digita(w, "DBEditEmail1", "rui@alfa.com.br");

    // Names of the contacts.
    Dialogos->Events.clear();
    Digita(w, "DBEditDirResp", "ana lima");
    // A contact named as the director, in other capitals, is still title-cased but warned about
    // with the exclamation sound.
    Digita(w, "DBEditNomResp1", "ANA LIMA");
    EXPECT_EQ(w.Campo("NomResp1"), "Ana Lima");
    EXPECT_EQ(Log(), (std::vector<std::string>{kExclamation,
                                               Msg("Este nome já está cadastrado na empresa!")}));
}

// Two stored companies, BETA active in RJ: the register must open on BETA and walk the list with
// the page keys.
TEST_F(CompanyRegister, HintsShowInTheHintBoxAndPageKeysWalkTheCompanies) {
    Empresa(1, "ALFA", "SP", "SP");
    Empresa(2, "BETA", "RJ", "RJ");
    desk::AppState().CodEmpresaAtiva = 2;
    desk::AppState().CodRegionalAtiva = "RJ";
    TFormEmpresas w(Dados);
    testsupport::ShowActive(&w);
    EXPECT_EQ(w.Campo("Empresa"), "BETA") << "opens on the active company";
    EXPECT_EQ(w.ComboBoxRegional->currentText().toStdString(), "Rio de Janeiro");
    EXPECT_EQ(QApplication::focusWidget(), w.DBEditEmpresa);
    // The fake records each call. The second one must be the ordering by name that the paging
    // below relies on.
    EXPECT_EQ(Dados.Chamadas.at(1), "OrdenaEmpresasPorNome");
    EXPECT_EQ(w.LabelAtencao->text().toStdString(),
              "Use o nome de fantasia simplificado da empresa, sem \"Ltda\", \"Propaganda\", "
              "\"Comunicação\", \"Criação\", \"Promoções\", etc.");
    EXPECT_TRUE(w.GroupBoxAtencao->isVisible());
    // Moving the focus to the CEP box swaps the hint text, which shows that the label follows the
    // focused box.
    w.Edit("DBEditCep")->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(w.LabelAtencao->text().toStdString(), "Digite no formato 00000-000.");

    // The open record is cancelled first. PageUp from BETA then moves to ALFA, the previous name,
    // and the regional combo follows it.
    w.Tabela().Cancel();
    QTest::keyClick(w.Edit("DBEditCep"), Qt::Key_PageUp);
    EXPECT_EQ(w.Campo("Empresa"), "ALFA");
    EXPECT_EQ(w.ComboBoxRegional->currentText().toStdString(), "São Paulo")
        << "the regional of the company on the screen";
    // Once a new company is begun, PageDown leaves the data set inserting, and deleting and the
    // navigator are turned off.
    w.BtnMaisClick();
    QTest::keyClick(w.DBEditEmpresa, Qt::Key_PageDown);
    EXPECT_EQ(w.Tabela().State(), platform::data::TDataSetState::dsInsert)
        << "no walking while a new company is typed";
    EXPECT_FALSE(w.BtnExclui->isEnabled());
    EXPECT_FALSE(w.Navegador->isEnabled());
}

// Only a name is given, so saving stops at the regional, the first missing item.
TEST_F(CompanyRegister, ValidaEmpresaStopsTheSaveAtTheFirstMissingItem) {
    TFormEmpresas w(Dados);
    w.PreparaNovaEmpresa();
    testsupport::ShowActive(&w);
    Digita(w, "DBEditEmpresa", "Alfa");
    w.BtnOKClick();
    EXPECT_EQ(Log(), (std::vector<std::string>{kErrorSound,
                                               Alert("A informação da Regional é obrigatória!")}));
    QApplication::processEvents();
    // The focus may land on the regional combo or open its popup list, so either one passes. The
    // popup is then hidden so it does not outlive the check.
    EXPECT_TRUE(w.ComboBoxRegional->hasFocus() || w.ComboBoxRegional->view()->isVisible());
    w.ComboBoxRegional->hidePopup();
    EXPECT_EQ(Dados.ColunaDasEmpresas("Empresa").size(), 0u) << "nothing stored";
}

// Company 1 is active in RJ and the counter stands at 1, so the new company gets code 2. The hook
// checks which company the agency dialog sees.
TEST_F(CompanyRegister, SavingANewCompanyMakesItActiveAndItsOwnAgencyGoesToIt) {
    // Another company is active: the agency dialog must work on the new one.
    Empresa(1, "ANTIGA", "RJ", "RJ");
    Dados.Contadores["EMPRESAS"] = 1;
    Dados.Parm = desk::TParmAtivo{1, "RJ"};
    desk::AppState().CodEmpresaAtiva = 1;
    desk::AppState().CodRegionalAtiva = "RJ";

    TFormEmpresas w(Dados);
    w.PreparaNovaEmpresa();
    testsupport::ShowActive(&w);
    EXPECT_TRUE(w.ListBoxAgencias->isHidden());
    std::vector<std::string> aberturas;
    // The hook builds the real agency dialog and writes down what the dialog sees at that moment.
    // It then saves through the dialog and returns the dialog's result.
    w.CadastroDeAgencia = [&](const std::string& nome, const std::string& estado) {
        // What the agency dialog would read at its creation.
        TFormCadAgencia dialogo(Dados, &w);
        dialogo.Preenche(nome, estado);
        aberturas.push_back(nome + "|" + estado + "|" +
                            std::to_string(desk::AppState().CodEmpresaDaAgencia) + "|" +
                            std::to_string(desk::AppState().CodEmpresaAtiva) + "|" +
                            desk::AppState().CodRegionalAtiva);
        dialogo.BtnGravaClick();
        return dialogo.result();
    };
    PreencheNova(w);
    ASSERT_TRUE(Log().empty()) << Log().front();
    w.BtnOKClick();

    // "ALFA|SP|2|2|SP": when the dialog opens, company 2 is already saved, active and in regional
    // SP, and the agency is credited to it.
    EXPECT_EQ(aberturas, std::vector<std::string>{"ALFA|SP|2|2|SP"});
    EXPECT_EQ(Dados.CampoDaEmpresa(2, "Empresa"), "ALFA");
    EXPECT_EQ(Dados.CampoDaEmpresa(2, "CodRegional"), "SP");
    EXPECT_EQ(Dados.CampoDaEmpresa(2, "Cidade"), "São Paulo");
    EXPECT_EQ(Dados.CampoDaEmpresa(2, "DirCargo"), "Diretora de Criação");
    ASSERT_TRUE(Dados.Parm.has_value());
    EXPECT_EQ(Dados.Parm->Empresa, 2);
    EXPECT_EQ(Dados.Parm->CodRegional, "SP");
    EXPECT_EQ(desk::AppState().CodEmpresaAtiva, 2);
    ASSERT_EQ(Dados.Agencias.size(), 1u);
    EXPECT_EQ(Dados.Agencias[0].Nome, "ALFA");
    EXPECT_EQ(Dados.Agencias[0].CodEmpresa, 2);
    // The first agency stored gets code 1, and the list box, hidden while the company was new, now
    // shows "ALFA (SP)".
    EXPECT_EQ(Dados.Agencias[0].CodAgencia, 1);
    EXPECT_FALSE(w.ListBoxAgencias->isHidden());
    ASSERT_EQ(w.ListBoxAgencias->count(), 1);
    EXPECT_EQ(w.ListBoxAgencias->item(0)->text().toStdString(), "ALFA (SP)");
    EXPECT_TRUE(w.BtnExclui->isEnabled());
    EXPECT_TRUE(w.Navegador->isEnabled());
    testsupport::Screenshot(&w, "FormEmpresas", "DK3-");
    w.PageControl->setCurrentIndex(1);
    testsupport::Screenshot(&w, "FormEmpresas-fiscal", "DK3-");
}

// Keyboard use of the register: Enter on a focused button acts like a click, and Esc closes the
// window with Rejected.
TEST_F(CompanyRegister, TheButtonsAnswerEnterWhenFocusedAndEscClosesTheRegister) {
    TFormEmpresas w(Dados);
    w.PreparaNovaEmpresa();
    testsupport::ShowActive(&w);
    // Wider than the test's screen as made: it fits the screen, frame and all.
    EXPECT_TRUE(w.screen()->availableGeometry().contains(w.frameGeometry()));
    int agencias = 0;
    // The hook counts the calls and declines, so the save must stand even when no agency is
    // registered.
    w.CadastroDeAgencia = [&](const std::string&, const std::string&) {
        ++agencias;
        return static_cast<int>(QDialog::Rejected);
    };
    PreencheNova(w);
    ASSERT_TRUE(Log().empty()) << Log().front();

    // Enter on the focused "Grava" saves, as Space and a click do.
    w.BtnOK->setFocus();
    QTest::keyClick(w.BtnOK, Qt::Key_Return);
    // Enter on the focused save button stores company 1 and calls the agency hook once. The data
    // set is then back in browse.
    EXPECT_EQ(Dados.CampoDaEmpresa(1, "Empresa"), "ALFA");
    EXPECT_EQ(agencias, 1);
    EXPECT_EQ(w.Tabela().State(), platform::data::TDataSetState::dsBrowse);

    // Enter on the focused "Nova" starts another company.
    w.BtnMais->setFocus();
    // The keypad Enter, sent as Key_Enter with the keypad modifier, also presses the focused
    // "Nova" button.
    QTest::keyClick(w.BtnMais, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(w.Tabela().State(), platform::data::TDataSetState::dsInsert);

    // Esc closes the register; the company begun is dropped, the saved one stays.
    QTest::keyClick(testsupport::KeyTarget(&w), Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), QDialog::Rejected);
    EXPECT_EQ(Dados.CampoDaEmpresa(1, "Empresa"), "ALFA");
    EXPECT_EQ(Dados.CampoDaEmpresa(2, "Empresa"), "<none>");
}

// Switching to area 20 makes QuerAgenciaPropria false: the hook is never called, and an alert
// tells the user to register the agencies, with the list box shown.
TEST_F(CompanyRegister, ACompanyThatNeedsNoOwnAgencyIsToldToRegisterOne) {
    TFormEmpresas w(Dados);
    w.PreparaNovaEmpresa();
    testsupport::ShowActive(&w);
    int aberturas = 0;
    w.CadastroDeAgencia = [&](const std::string&, const std::string&) { return ++aberturas; };
    PreencheNova(w);
    w.DBLookupComboBoxCodareas->SelectKey(platform::Variant(std::string("20")));
    w.BtnOKClick();
    EXPECT_EQ(aberturas, 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         Alert("Antes de poder inserir os trabalhos,\rvocê precisa cadastrar as "
                               "agências\rresponsáveis pela criação.\r\rClique no botão \"Cadastra "
                               "Nova Agência\rna Regional Ativa\" quantas vezes precisar.")}));
    EXPECT_FALSE(w.ListBoxAgencias->isHidden());
}

// Two companies, three agencies and three entries. Company 1 owns agencies 1 and 2 and entries 10
// and 11, while company 2 owns agency 3 and entry 12.
TEST_F(CompanyRegister, DeletingACompanyTakesItsEntriesAndAgenciesAndNamesTheNextActive) {
    Empresa(1, "ALFA", "SP", "SP");
    Empresa(2, "BETA", "RJ", "RJ");
    Dados.Agencias = {{1, "A1", "SP", 1}, {2, "A2", "SP", 1}, {3, "B1", "RJ", 2}};
    Dados.Trabalhos = {{10, 1, 1}, {11, 1, 2}, {12, 2, 3}};
    Dados.Parm = desk::TParmAtivo{1, "SP"};
    desk::AppState().CodEmpresaAtiva = 1;
    desk::AppState().NomeEmpresaAtiva = "ALFA";
    TFormEmpresas w(Dados);
    testsupport::ShowActive(&w);
    ASSERT_EQ(w.ListBoxAgencias->count(), 2);

    // The confirmation is answered No, so all of the data stays as it was.
    Dialogos->MessageAnswers = {platform::ui::MsgButton::No};
    w.BtnExcluiClick();
    EXPECT_EQ(Dados.ColunaDasEmpresas("Empresa").size(), 2u) << "No keeps everything";

    Dialogos->Events.clear();
    Dialogos->MessageAnswers = {platform::ui::MsgButton::Yes};
    w.BtnExcluiClick();
    EXPECT_EQ(Log().at(0), kExclamation);
    // The first event is the exclamation sound, so the question text is the second event.
    EXPECT_EQ(Dialogos->Events.at(1).Text,
              "A exclusão também apaga todos os dados (fichas e agências) vinculdas a esta "
              "empresa.\rConfirma a exclusão ?");
    // With ALFA deleted, only its agencies and entries go. BETA becomes the active company in Parm
    // and in the app state, and its name is given for the caption.
    EXPECT_EQ(Dados.ColunaDasEmpresas("Empresa"), std::vector<std::string>{"BETA"});
    ASSERT_EQ(Dados.Agencias.size(), 1u);
    EXPECT_EQ(Dados.Agencias[0].Nome, "B1");
    ASSERT_EQ(Dados.Trabalhos.size(), 1u);
    EXPECT_EQ(Dados.Trabalhos[0].Cinsc, 12);
    EXPECT_EQ(Dados.Parm->Empresa, 2);
    EXPECT_EQ(Dados.Parm->CodRegional, "RJ");
    EXPECT_EQ(desk::AppState().CodEmpresaAtiva, 2);
    EXPECT_EQ(desk::AppState().NomeEmpresaAtiva, "BETA") << "the caption names the new one";

    // The last one: Parm holds company 0.
    Dialogos->MessageAnswers = {platform::ui::MsgButton::Yes};
    // Deleting the last company empties everything and leaves company 0 in Parm. Closing the
    // window then marks that no companies exist and closes the data.
    w.BtnExcluiClick();
    EXPECT_TRUE(Dados.ColunaDasEmpresas("Empresa").empty());
    EXPECT_TRUE(Dados.Agencias.empty());
    EXPECT_TRUE(Dados.Trabalhos.empty());
    EXPECT_EQ(Dados.Parm->Empresa, 0);
    w.close();
    EXPECT_FALSE(desk::AppState().ExistemEmpresas);
    EXPECT_FALSE(Dados.EmpresasAbertas);
}

TEST_F(CompanyRegister, AgencyListDeletesAndRenames) {
    Empresa(1, "ALFA", "SP", "SP");
    // BETA is stored with code 0, and the agency counter stands at 3. That is why the renamed BETA
    // later gets code 4.
    Dados.Agencias = {{1, "ALFA", "SP", 1}, {0, "BETA", "SP", 1}, {3, "GAMA", "RJ", 1}};
    Dados.Trabalhos = {{10, 1, 1}, {11, 1, 3}};
    Dados.Contadores["AGENCIAS"] = 3;
    desk::AppState().CodEmpresaAtiva = 1;
    TFormEmpresas w(Dados);
    testsupport::ShowActive(&w);
    ASSERT_EQ(w.ListBoxAgencias->count(), 3);

    // A renamed agency is cleaned like a new one, and refused when it repeats another.
    w.ListBoxAgencias->setCurrentRow(1);
    // "beta comunicação ltda" cleans down to "BETA", the name it already has, so the item is not
    // changed.
    Dialogos->TextAnswers = {std::string("beta comunicação ltda"), std::string("Alfa")};
    w.AlteraNomeDaAgenciaClick();
    EXPECT_EQ(w.ListBoxAgencias->item(1)->text().toStdString(), "BETA (SP)")
        << "the same name after the clean-up: nothing to change";
    Dialogos->TextAnswers = {std::string("delta propaganda")};
    // A new name is stored in capitals without suffixes, and the empty code is filled from the
    // counter. The prompt names the old name.
    w.AlteraNomeDaAgenciaClick();
    EXPECT_EQ(w.ListBoxAgencias->item(1)->text().toStdString(), "DELTA (SP)");
    EXPECT_EQ(Dados.Agencias[1].Nome, "DELTA");
    EXPECT_EQ(Dados.Agencias[1].CodAgencia, 4) << "an empty code is given one";
    EXPECT_EQ(Dialogos->Events.back().Text, "Digite o nome a substituir 'BETA':");
    Dialogos->Events.clear();
    Dialogos->TextAnswers = {std::string("alfa")};
    // "alfa" cleans to an existing agency's name, so it is refused and DELTA stays.
    w.AlteraNomeDaAgenciaClick();
    EXPECT_EQ(Log().back(), Msg("Esta agência já está cadastrada!"));
    EXPECT_EQ(Dados.Agencias[1].Nome, "DELTA");

    // Deleting takes the entries credited to the agency.
    Dialogos->Events.clear();
    // Row 2 is GAMA, code 3. Deleting it removes entry 11, which refers to it, and keeps entry 10.
    w.ListBoxAgencias->setCurrentRow(2);
    Dialogos->MessageAnswers = {platform::ui::MsgButton::Yes};
    w.DeletaAgenciaClick();
    ASSERT_EQ(w.ListBoxAgencias->count(), 2);
    EXPECT_EQ(Dados.Agencias.size(), 2u);
    EXPECT_EQ(Dados.Trabalhos.size(), 1u);
    EXPECT_EQ(Dados.Trabalhos[0].Cinsc, 10);
    w.ListBoxAgencias->setCurrentRow(1);
    Dialogos->MessageAnswers = {platform::ui::MsgButton::Yes};
    w.DeletaAgenciaClick();
    ASSERT_EQ(w.ListBoxAgencias->count(), 1);
    Dialogos->Events.clear();
    // With a single agency left, deletion is refused with an alert that suggests renaming instead.
    w.DeletaAgenciaClick();
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         Alert("Impossível deletar, pois é obrigatório haver pelo menos 1 agência "
                               "cadastrada.\nComo alternativa, tente alterar o nome!")}));
    EXPECT_EQ(Dados.Agencias.size(), 1u);
}

// Company 1 in regional SP already has agency ALFA in SP. The dialog is tried with empty fields, a
// duplicate, and a state outside the regional.
TEST_F(CompanyRegister, AgencyDialogChecksAndStores) {
    Dados.Parm = desk::TParmAtivo{1, "SP"};
    desk::AppState().CodEmpresaDaAgencia = 1;
    Dados.Agencias = {{1, "ALFA", "SP", 1}};
    Dados.Contadores["AGENCIAS"] = 1;
    TFormCadAgencia d(Dados);
    testsupport::ShowActive(&d);
    EXPECT_EQ(QApplication::focusWidget(), d.EditAgencia);

    // Saving with nothing typed reports the missing agency first and then, once a name is typed,
    // the missing state. The result is not set to Accepted.
    d.BtnGravaClick();
    EXPECT_EQ(Log(), (std::vector<std::string>{kExclamation,
                                               Alert("A informação da Agência é obrigatória!")}));
    Dialogos->Events.clear();
    // Leaving the name box cleans "alfa publicidade" down to "ALFA".
    Digita(d.EditAgencia, "alfa publicidade", d.ComboBoxEstado);
    EXPECT_EQ(d.EditAgencia->text().toStdString(), "ALFA");
    d.BtnGravaClick();
    EXPECT_EQ(Log(), (std::vector<std::string>{kExclamation,
                                               Alert("A informação do Estado é obrigatória!")}));
    Dialogos->Events.clear();
    Escolhe(d.ComboBoxEstado, "SP", d.EditAgencia);
    // ALFA in SP repeats the stored agency: it is refused with the error sound, and the result
    // stays Rejected.
    d.BtnGravaClick();
    EXPECT_EQ(Log(),
              (std::vector<std::string>{kErrorSound, Msg("Esta agência já está cadastrada!")}));
    EXPECT_EQ(d.result(), QDialog::Rejected);

    // Another state, outside the regional: a notice, and it is stored.
    Dialogos->Events.clear();
    // Choosing RJ while the regional is SP shows the notice as soon as the state is picked, naming
    // the regional "São Paulo".
    Escolhe(d.ComboBoxEstado, "RJ", d.EditAgencia);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         kExclamation, Msg(desk::TextoAgenciaForaDaRegional("São Paulo"))}));
    testsupport::Screenshot(&d, "FormCadAgencia", "DK3-");
    d.BtnGravaClick();
    // ALFA in RJ is not a repeat, so it is stored with the next code, 2, credited to company 1,
    // and the dialog is accepted.
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(Dados.Agencias.size(), 2u);
    EXPECT_EQ(Dados.Agencias[1].Nome, "ALFA");
    EXPECT_EQ(Dados.Agencias[1].Estado, "RJ");
    EXPECT_EQ(Dados.Agencias[1].CodAgencia, 2);
    EXPECT_EQ(Dados.Agencias[1].CodEmpresa, 1);
}

// The inner block shows the dialog and closes it with Esc. A second dialog is then created, with
// its first row chosen and accepted.
TEST_F(CompanyRegister, ChoiceDialogOpensOnTheActiveCompanyAndWritesParm) {
    Empresa(1, "GAMA", "SP", "SP");
    Empresa(2, "ALFA", "RJ", "RJ");
    Empresa(3, "BETA", "DF", "DF");
    Dados.Parm = desk::TParmAtivo{3, "DF"};
    desk::AppState().CodEmpresaAtiva = 3;
    {
        TFormEscolheEmpresa d(Dados);
        testsupport::ShowActive(&d);
        // Column 2 is the regional. BETA, company 3 from Parm, is the row current when the dialog
        // opens.
        EXPECT_EQ(d.DBGrid1->ColumnTitle(2), "Regional");
        platform::data::TDataSet* t = d.DBGrid1->DataSource()->DataSet();
        EXPECT_EQ(t->FieldByName("Empresa")->AsString(), "BETA");
        // The name column fills the grid beside the other two, also when the window widens.
        for (int largura : {560, 800}) {
            d.resize(largura, 400);
            QApplication::processEvents();
            QTableView* v = d.DBGrid1->View();
            EXPECT_EQ(v->columnWidth(0) + v->columnWidth(1) + v->columnWidth(2),
                      v->viewport()->width())
                << largura;
            EXPECT_GT(v->columnWidth(0), 300);
        }
        d.resize(560, 400);
        testsupport::Screenshot(&d, "FormEscolheEmpresa", "DK3-");
        // Esc rejects the dialog, leaves Parm on company 3 and closes the data the dialog opened.
        QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_EQ(Dados.Parm->Empresa, 3) << "Cancela changes nothing";
        EXPECT_FALSE(Dados.EscolhaAberta);
    }
    TFormEscolheEmpresa d(Dados);
    // By name the rows run ALFA, BETA, GAMA, so First() lands on ALFA, company 2. Accepting writes
    // it with its regional RJ into Parm and the app state.
    d.DBGrid1->DataSource()->DataSet()->First();  // ALFA
    d.BtnOkClick();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(Dados.Parm->Empresa, 2);
    EXPECT_EQ(Dados.Parm->CodRegional, "RJ");
    EXPECT_EQ(desk::AppState().CodEmpresaAtiva, 2);
}

// The window openers get their data through a getter. While it gives null, opening the register
// only shows the unavailable alert.
TEST_F(CompanyRegister, OpenersUseTheDataWhenThereIsSome) {
    desk::TJanelas janelas;
    desk::TDadosDasEmpresas* dados = nullptr;
    desk::InstalaJanelasDasEmpresas(janelas, [&] { return dados; });
    janelas.CadastroDeEmpresas();
    EXPECT_EQ(
        Log(),
        (std::vector<std::string>{Alert(desk::TextoJanelaIndisponivel("Cadastro de Empresas"))}));
    dados = &Dados;
    // The closer shuts each modal window as it opens and keeps its title, so both openers return
    // and show which windows came up.
    testsupport::ModalCloser closer;
    janelas.NovaEmpresa();
    janelas.EscolheEmpresaAtiva();
    EXPECT_EQ(closer.Titles, (std::vector<std::string>{"Cadastramento das Empresas",
                                                       "Selecione a Empresa Ativa"}));
    EXPECT_FALSE(Dados.EmpresasAbertas);
}

}  // namespace

namespace {

// The duplicate check on leaving the state box ignores the stored company itself, but warns about
// a new record with the same name and state.
TEST_F(CompanyRegister, DuplicateCompanyWarnsButNotAboutItself) {
    Empresa(1, "ALFA", "SP", "SP");
    desk::AppState().CodEmpresaAtiva = 1;
    TFormEmpresas w(Dados);
    testsupport::ShowActive(&w);
    // Leaving the state box of the stored company itself: no warning.
    Escolhe(w.DBComboBoxEstado, "SP", w.ComboBoxRegional);
    EXPECT_TRUE(Log().empty()) << Log().front();

    w.BtnMaisClick();
    Escolhe(w.ComboBoxRegional, "São Paulo", w.DBEditEmpresa);
    Digita(w, "DBEditEmpresa", "Alfa");
    w.DBLookupComboBoxCodareas->SelectKey(platform::Variant(std::string("20")));
    Escolhe(w.DBComboBoxEstado, "SP", w.ComboBoxRegional);
    // The warning names the regional of the stored ALFA, and the focus goes back to the name box.
    EXPECT_EQ(Log(),
              (std::vector<std::string>{
                  kErrorSound, Msg("Esta empresa já está cadastrada\r na regional São Paulo")}));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), w.DBEditEmpresa);

    // "&Desfaz" asks first; No keeps the typing, Yes drops the new record.
    Dialogos->Events.clear();
    // Each cancel asks for confirmation and uses the next scripted answer. No keeps the record
    // being edited, and Yes drops it without storing anything.
    Dialogos->MessageAnswers = {platform::ui::MsgButton::No, platform::ui::MsgButton::Yes};
    w.BtnCancelClick();
    EXPECT_EQ(w.Campo("Empresa"), "ALFA");
    w.BtnCancelClick();
    EXPECT_EQ(Log(), (std::vector<std::string>{"message|Confirmação|Cancela a edição",
                                               "message|Confirmação|Cancela a edição"}));
    EXPECT_EQ(w.Tabela().State(), platform::data::TDataSetState::dsBrowse);
    EXPECT_EQ(Dados.ColunaDasEmpresas("Empresa").size(), 1u);
}

// The active company is ALFA, but BETA is on the screen. The new-agency button must then work on
// BETA and switch the active company to it.
TEST_F(CompanyRegister, NewAgencyButtonWorksOnTheCompanyOnTheScreen) {
    Empresa(1, "ALFA", "SP", "SP");
    Empresa(2, "BETA", "RJ", "RJ");
    Dados.Parm = desk::TParmAtivo{1, "SP"};
    desk::AppState().CodEmpresaAtiva = 1;
    desk::AppState().CodRegionalAtiva = "SP";
    TFormEmpresas w(Dados);
    testsupport::ShowActive(&w);
    // The record is cancelled first so the data set can move on to BETA.
    w.Tabela().Cancel();
    w.Tabela().Next();
    ASSERT_EQ(w.Campo("Empresa"), "BETA");
    std::string visto;
    w.CadastroDeAgencia = [&](const std::string&, const std::string&) {
        TFormCadAgencia dialogo(Dados, &w);
        visto = std::to_string(desk::AppState().CodEmpresaDaAgencia) + "|" +
                desk::AppState().CodRegionalAtiva;
        dialogo.Preenche("BETA MIDIA", "RJ");
        dialogo.BtnGravaClick();
        return dialogo.result();
    };
    // The hook sees company 2 in RJ. Afterwards Parm points to BETA in RJ, and the list shows the
    // agency stored for it.
    w.BtnCadastraAgenciasClick();
    EXPECT_EQ(visto, "2|RJ") << "the company on the screen, in its own regional";
    EXPECT_EQ(Dados.Parm->Empresa, 2);
    EXPECT_EQ(Dados.Parm->CodRegional, "RJ");
    ASSERT_EQ(w.ListBoxAgencias->count(), 1);
    EXPECT_EQ(w.ListBoxAgencias->item(0)->text().toStdString(), "BETA MIDIA (RJ)");
    EXPECT_TRUE(Log().empty()) << Log().front();
}

}  // namespace

namespace {

// The letter after "&" in a caption (lower case), or 0.
QChar Mnemonico(const QString& texto) {
    // Gives the lower-cased character after the first '&' whose next character is not '&'. For
    // example "&Desfaz" gives 'd'. A caption with no such '&', including one ending in '&', gives
    // the null QChar.
    for (int i = 0; i + 1 < texto.size(); ++i)
        if (texto[i] == '&' && texto[i + 1] != '&') return texto[i + 1].toLower();
    return QChar();
}

// Only the register is built, not shown, since the check reads captions, buddies and object names
// alone.
TEST_F(CompanyRegister, EveryBoxHasALabelAndNoLabelTakesAButtonsLetter) {
    TFormEmpresas w(Dados);
    std::map<QChar, std::string> botoes;
    // Every button must have an access letter, and no two buttons may share one. The map keeps
    // each letter's button name for the failure messages.
    for (QPushButton* b : w.findChildren<QPushButton*>()) {
        const QChar letra = Mnemonico(b->text());
        ASSERT_FALSE(letra.isNull()) << b->objectName().toStdString();
        EXPECT_EQ(botoes.count(letra), 0u) << b->objectName().toStdString();
        botoes[letra] = b->objectName().toStdString();
    }
    std::set<QWidget*> comRotulo;
    // Labels without a buddy are only text and are skipped. A label with a buddy needs a letter
    // that no button uses.
    for (QLabel* l : w.findChildren<QLabel*>()) {
        if (l->buddy() == nullptr) continue;
        comRotulo.insert(l->buddy());
        const QChar letra = Mnemonico(l->text());
        ASSERT_FALSE(letra.isNull()) << l->text().toStdString();
        EXPECT_EQ(botoes.count(letra), 0u)
            << l->text().toStdString() << " takes the letter of " << botoes[letra];
    }
    // Every box is reached from a label: its own, or the one of its row (the first box of the
    // row; the others follow in the tab order).
    for (const char* caixa : {"DBEditEmpresa", "DBEditCep", "DBEditDDD", "DBEditDirResp",
                              "DBEditNomResp1", "DBEditNomResp2", "DBEditCNPJ"})
        EXPECT_EQ(comRotulo.count(w.Edit(caixa)), 1u) << caixa;
    // The regional combo and the agency list must also be reached through a label of their own.
    EXPECT_EQ(comRotulo.count(w.ComboBoxRegional), 1u);
    EXPECT_EQ(comRotulo.count(w.ListBoxAgencias), 1u);
}

}  // namespace
