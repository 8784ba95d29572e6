// The print commands: statements, titles and notices in order, the label rows, the PDF-printer
// notice, and the labels printed through the report layer into a PDF read back by pdftotext.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/ComandosDeImpressao.h"
#include "platform/report/QuickRep.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace desk;
using platform::ui::TScriptedDialogsScope;

// The scratch query: the rows of the first answer whose text occurs in a line of the statement.
class TConsultaDeTeste : public TConsultaDaImpressao {
  public:
    // Each close is recorded so the cost-form test can count one per run.
    void FechaDataSets() override { Log.push_back("fecha"); }
    // Every statement is kept for later comparison; the answers are tried in their stored order,
    // so the first fragment found in any line wins, and a statement matching none gets no rows.
    std::vector<TLinhaDaConsulta> Consulta(const std::vector<std::string>& linhas) override {
        Statements.push_back(linhas);
        for (const auto& [trecho, linhasDaResposta] : Respostas)
            for (const std::string& linha : linhas)
                if (linha.find(trecho) != std::string::npos) return linhasDaResposta;
        return {};
    }
    // Pairs of a text fragment and the rows answered to a statement containing it; because the
    // first match wins, a fragment common to several statements must come after the more specific
    // ones.
    std::vector<std::pair<std::string, std::vector<TLinhaDaConsulta>>> Respostas;
    std::vector<std::vector<std::string>> Statements;
    std::vector<std::string> Log;
};

// Each report call is logged with its arguments, so the tests can check which reports ran, in what
// order and with which titles.
class TRelatoriosDeTeste : public TRelatorios {
  public:
    bool ChecaInscricoes() override {
        Log.push_back("checa");
        // SemProblemas decides what the check reports; false makes the cost form warn of errors in
        // the entries.
        return SemProblemas;
    }
    void FormularioDeCustos(const std::string& titulo, bool semAviso) override {
        Log.push_back("custos|" + titulo + "|" + (semAviso ? "sem aviso" : "com aviso"));
    }
    void Fichas(const std::string& linhaWhere, const std::string& titulo) override {
        Log.push_back("fichas|" + linhaWhere + "|" + titulo);
    }
    void RelacaoDeTrabalhos(const std::string& titulo) override {
        Log.push_back("relacao|" + titulo);
    }
    void ListagemDeJpg(const std::string& titulo) override { Log.push_back("jpg|" + titulo); }
    void ListagemDeDigitais(const std::string& titulo) override {
        Log.push_back("digitais|" + titulo);
    }
    void Etiquetas(const std::vector<TEtiqueta>& etiquetas) override {
        Log.push_back("etiquetas");
        // The labels are kept so a later test can print them through the report layer.
        Recebidas = etiquetas;
    }
    std::vector<std::string> Impressoras() override { return NomesDasImpressoras; }
    // Escolhida unset stands for a cancelled choice; Falha makes the call throw, to reach the
    // command's error message.
    std::optional<std::string> ConfiguraImpressora(const std::string& atual) override {
        Log.push_back("impressora|" + atual);
        if (Falha) throw std::runtime_error("sem impressoras");
        return Escolhida;
    }

    bool SemProblemas = true;
    std::vector<std::string> NomesDasImpressoras;
    std::optional<std::string> Escolhida;
    bool Falha = false;
    std::vector<std::string> Log;
    std::vector<TEtiqueta> Recebidas;
};

// One query row for an entry; the category field joins code and number, such as "JOR201", which
// the labels show split into "JOR" and "201", and the counts per medium are text.
TLinhaDaConsulta Trabalho(const std::string& categoria, const std::string& titulo, int jornal,
                          int revista, int promo, int design) {
    return {{"CodCategoria", categoria},          {"Titulo", titulo},
            {"NomeAgencia", "Agência Um"},        {"Cliente", "Cliente " + titulo},
            {"QtJornal", std::to_string(jornal)}, {"QtRevista", std::to_string(revista)},
            {"QtPromo", std::to_string(promo)},   {"QtDesign", std::to_string(design)}};
}

class PrintCommandsTest : public ::testing::Test {
  protected:
    // Every test runs with the active company "Alfa", code 12, which the titles and WHERE clauses
    // below carry; the destructor clears both so the state does not reach other tests.
    PrintCommandsTest() {
        testsupport::EnsureApplication();
        AppState().NomeEmpresaAtiva = "Alfa";
        AppState().CodEmpresaAtiva = 12;
    }
    ~PrintCommandsTest() override {
        AppState().NomeEmpresaAtiva.clear();
        AppState().CodEmpresaAtiva = 0;
    }
    TConsultaDeTeste consulta;
    TRelatoriosDeTeste relatorios;
};

TEST(PrintRules, LabelsPerPieceInMediumOrder) {
    // 2 newspaper and 1 promo pieces: 01/02 and 02/02, then 01/01.
    std::vector<TEtiqueta> etiquetas = MontaEtiquetas(
        {Trabalho("JOR201", "Sol", 2, 0, 1, 0), Trabalho("DES305", "Lua", 0, 0, 0, 12)});
    // Sol has 2 + 1 = 3 pieces and Lua 12, so 15 labels.
    ASSERT_EQ(etiquetas.size(), 15U);
    EXPECT_EQ(etiquetas[0], (TEtiqueta{"JOR", "201", "Sol", "Agência Um", "Cliente Sol", "01/02"}));
    EXPECT_EQ(etiquetas[1].Peca, "02/02");
    EXPECT_EQ(etiquetas[2].Peca, "01/01");
    // Lua's twelve design labels follow Sol's three, from 01/12 at index 3 to 12/12 at index 14,
    // the piece number always two digits.
    EXPECT_EQ(etiquetas[3], (TEtiqueta{"DES", "305", "Lua", "Agência Um", "Cliente Lua", "01/12"}));
    EXPECT_EQ(etiquetas[14].Peca, "12/12");
}

TEST(PrintRules, PdfPrinterNotice) {
    EXPECT_EQ(MensagemImpressorasPdf({"Laser", "HP"}), std::nullopt);
    // Here "pdf24" is left out of the list while the two names with an upper-case "PDF" are
    // listed, joined by " / ", after a text whose lines break with \r\n.
    EXPECT_EQ(MensagemImpressorasPdf({"Laser", "Arquivo PDF", "pdf24", "PDF Creator"}),
              "Após a exibição do Formulário de Custos na tela,\r\nclique em Imprimir para gerar "
              "um PDF utilizando\r\numa destas \"impressoras\" listadas em seu sistema:\r\n\r\n"
              "Arquivo PDF / PDF Creator");
}

TEST_F(PrintCommandsTest, CostFormChecksWarnsAndTellsThePdfPrinters) {
    struct Caso {
        bool semProblemas;
        std::vector<std::string> impressoras;
        std::vector<std::string> mensagens;
        std::string custos;
    } casos[] = {
        {true,
         {"Arquivo PDF"},
         {*MensagemImpressorasPdf({"Arquivo PDF"})},
         "custos|Alfa - Formulário de Custos|sem aviso"},
        {false,
         {},
         {kAvisoErrosNasInscricoes, kSemImpressoraPdf},
         "custos|Alfa - Formulário de Custos|com aviso"},
    };
    for (const Caso& c : casos) {
        // A fresh dialog scope per case, so one case's messages do not mix with the other's.
        TScriptedDialogsScope dialogs;
        relatorios.Log.clear();
        relatorios.SemProblemas = c.semProblemas;
        relatorios.NomesDasImpressoras = c.impressoras;
        FormularioDeCustos(consulta, relatorios);
        EXPECT_EQ(dialogs->Messages(), c.mensagens);
        EXPECT_EQ(relatorios.Log, (std::vector<std::string>{"checa", c.custos}));
        // The sound before the PDF notice: exclamation with a PDF printer, error without.
        const std::vector<std::string> log = dialogs->Log();
        // The second-to-last log entry is the sound played just before the last message, the PDF
        // notice.
        EXPECT_EQ(log[log.size() - 2], c.impressoras.empty() ? "sound|error" : "sound|exclamation");
    }
    // The query's data sets are closed once per case, two in all.
    EXPECT_EQ(consulta.Log, (std::vector<std::string>{"fecha", "fecha"}));
}

TEST_F(PrintCommandsTest, ListingsSheetsAndTheirTitles) {
    TScriptedDialogsScope dialogs;
    RelacaoDeTrabalhos(relatorios);
    TodasAsFichas(relatorios);
    // The current sheet adds the entry number before the company code in its WHERE and carries the
    // title's name; the whole set of sheets goes without a title.
    FichaAtual("345", "Sol", relatorios);
    // No entry of any company has online pieces: the notice, no listing.
    consulta.Respostas = {{"T.QtJornal > 0", {Trabalho("JOR201", "Sol", 1, 0, 0, 0)}}};
    ListagemDeJpg(consulta, relatorios);
    ListagemDeDigitais(consulta, relatorios);
    EXPECT_EQ(
        relatorios.Log,
        (std::vector<std::string>{
            "relacao|Alfa - Relação de Trabalhos Inscritos", "fichas|WHERE T.CodEmpresa = 12|",
            "fichas|WHERE T.Cinsc = 345 AND T.CodEmpresa = 12|Alfa - Ficha Técnica: Sol",
            "jpg|Alfa - Listagem de Inscrições com Arquivos JPG"}));
    EXPECT_EQ(
        dialogs->Messages(),
        (std::vector<std::string>{kAvisoFichasImpressas, "Não há inscrições com peças digitais."}));
    // One statement per listing: the JPG one found its rows, the second is the one for digital
    // pieces and ends its OR list with the videocase count.
    ASSERT_EQ(consulta.Statements.size(), 2U);
    EXPECT_EQ(consulta.Statements[1], ConsultaDeInscricoesCom("digitais"));
    EXPECT_EQ(consulta.Statements[1].back(), "   OR (T.QtVideocase > 0))");
}

TEST_F(PrintCommandsTest, LabelsOrTheNoLabelsNotice) {
    {
        TScriptedDialogsScope dialogs;
        // A count of "0" makes GeraEtiquetas return false with the no-labels notice and call no
        // report.
        consulta.Respostas = {{"QuantTrabalhos", {{{"QuantTrabalhos", "0"}}}}};
        EXPECT_FALSE(GeraEtiquetas("7", consulta, relatorios));
        EXPECT_EQ(dialogs->Messages(), std::vector<std::string>{kSemEtiquetas});
        EXPECT_TRUE(relatorios.Log.empty());
    }
    TScriptedDialogsScope dialogs;
    // Clears the first block's statement so the comparison below sees only this run's two: the
    // count, then the rows.
    consulta.Statements.clear();
    consulta.Respostas = {{"QuantTrabalhos", {{{"QuantTrabalhos", "3"}}}},
                          {"(Cinsc = 7)", {Trabalho("JOR201", "Sol", 2, 0, 1, 0)}}};
    EXPECT_TRUE(GeraEtiquetas("7", consulta, relatorios));
    EXPECT_EQ(consulta.Statements,
              (std::vector<std::vector<std::string>>{ConsultaDeQuantidadeDeEtiquetas("7"),
                                                     ConsultaDeEtiquetas("7")}));
    // The fourth line of the rows statement opens the WHERE with the entry filter followed by AND.
    EXPECT_EQ(consulta.Statements[1][3], "WHERE (Cinsc = 7) AND ");
    // 2 newspaper pieces plus 1 promo give 3 labels.
    ASSERT_EQ(relatorios.Recebidas.size(), 3U);
    EXPECT_TRUE(dialogs->Messages().empty());
}

TEST_F(PrintCommandsTest, PrinterSetUpKeepsTheChoice) {
    testsupport::TempFolder programa{"dk8-impressora"};
    AppState().PathExe = programa.Path();
    AppState().ArquivoIni = "Velantrisk2022.ini";
    AppState().DefaultPrinter = "Laser";
    TScriptedDialogsScope dialogs;
    relatorios.Escolhida = "Arquivo PDF";
    // The call receives the current default, "Laser", and the choice replaces it both in AppState
    // and in the ini file of the program folder.
    ConfiguraImpressora(relatorios);
    EXPECT_EQ(AppState().DefaultPrinter, "Arquivo PDF");
    EXPECT_EQ(LeIni(kSecaoIni, "DefaultPrinter"), "Arquivo PDF");
    relatorios.Escolhida.reset();  // cancelled
    ConfiguraImpressora(relatorios);
    // A cancelled choice keeps the earlier default.
    EXPECT_EQ(AppState().DefaultPrinter, "Arquivo PDF");
    relatorios.Falha = true;
    // The thrown error does not escape the call; it becomes the single message checked below.
    ConfiguraImpressora(relatorios);
    EXPECT_EQ(dialogs->Messages(),
              std::vector<std::string>{"Erro na tentativa de identificar uma impressora padrão. "
                                       "Configure uma impressora padrão no sistema."});
    // Each call is handed the default current at that moment, so the two later calls both get
    // "Arquivo PDF".
    EXPECT_EQ(relatorios.Log,
              (std::vector<std::string>{"impressora|Laser", "impressora|Arquivo PDF",
                                        "impressora|Arquivo PDF"}));
    // Cleared so the temporary folder and the printer do not reach other tests.
    AppState().PathExe.clear();
    AppState().ArquivoIni.clear();
    AppState().DefaultPrinter.clear();
}

// The labels as rows of the report layer.
class TLinhasDeEtiquetas : public platform::report::TRowSource {
  public:
    explicit TLinhasDeEtiquetas(std::vector<TEtiqueta> etiquetas)
        : etiquetas_(std::move(etiquetas)) {}
    void Open() override {}
    // A cursor over the vector: Eof once it passes the last label, and FieldValue, through at(),
    // throws if read past the end.
    void First() override { atual_ = 0; }
    void Next() override { ++atual_; }
    bool Eof() override { return atual_ >= etiquetas_.size(); }
    int RecordCount() override { return static_cast<int>(etiquetas_.size()); }
    platform::report::TFieldValue FieldValue(std::string_view name) override {
        const TEtiqueta& e = etiquetas_.at(atual_);
        platform::report::TFieldValue value;
        value.IsNull = false;
        // Any name not listed falls through to the piece number.
        value.Text = name == "Premiacao"   ? e.Premiacao
                     : name == "Categoria" ? e.Categoria
                     : name == "Titulo"    ? e.Titulo
                     : name == "Agencia"   ? e.Agencia
                     : name == "Cliente"   ? e.Cliente
                                           : e.Peca;
        return value;
    }

  private:
    std::vector<TEtiqueta> etiquetas_;
    std::size_t atual_ = 0;
};

TEST_F(PrintCommandsTest, TheLabelsReachAPrintedPage) {
    using namespace platform::report;
    consulta.Respostas = {{"QuantTrabalhos", {{{"QuantTrabalhos", "3"}}}},
                          {"(Cinsc = 7)", {Trabalho("JOR201", "Sol Nascente", 2, 0, 1, 0)}}};
    TScriptedDialogsScope dialogs;
    ASSERT_TRUE(GeraEtiquetas("7", consulta, relatorios));
    // A plain two-column label layout over the rows the command handed over.
    TQuickRep report;
    report.ReportTitle = "Etiquetas";
    report.Page.Columns = 2;
    auto fonte = std::make_shared<TLinhasDeEtiquetas>(relatorios.Recebidas);
    report.SetRowSource(fonte);
    // The detail band is printed once per row, 300 high, with rules at its top and bottom.
    auto* detalhe = new TQRBand(&report, TQRBandType::rbDetail);
    detalhe->Height = 300;
    detalhe->Frame.DrawTop = detalhe->Frame.DrawBottom = true;
    int y = 10;
    // Five fields stacked 55 apart, at 10, 65, 120, 175 and 230, each 45 high so they fit in the
    // band; the client is not printed.
    for (const char* campo : {"Premiacao", "Categoria", "Titulo", "Agencia", "Peca"}) {
        auto* texto = new TQRDBText(detalhe);
        texto->SetBounds(20, y, 800, 45);
        texto->SetRowSource(fonte);
        texto->DataField = campo;
        y += 55;
    }
    testsupport::TempFolder pasta;
    const std::string pdf = pasta / "etiquetas.pdf";
    report.PrintToPdf(pdf);
    std::string texto;
    // pdftotext writes the text to standard output with its errors merged in, so a failure message
    // ends up in texto and is shown when a check fails; pclose is the deleter.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen(("pdftotext -layout '" + pdf + "' - 2>&1").c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    char buffer[4096];
    // Reads in 4096-byte blocks until fread returns 0.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        texto.append(buffer, n);
    // Title, agency, each piece number and the category must all appear in the printed page's
    // text.
    for (const char* esperado : {"Sol Nascente", "Agência Um", "01/02", "02/02", "01/01", "JOR"})
        EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
}

}  // namespace
