// Velantrisk screenshots: opens each window of the program in turn over a seeded data folder
// (a company, two agencies and two entries) and saves a picture of it, so that a reviewer can look
// at every window without clicking through.
//
//   velantrisk-screenshots <output folder>
//
// The sheets' windows (grid, chooser, editor) run over the real tables in a data folder made
// under the output folder. The main window and the company windows run over in-memory stand-ins
// of their data until the data module gives theirs. Each picture is <output>/<NN>-<window>.png.
// The exit code is 0 when every window was saved.
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/FichasReais.h"
#include "desk/FormAvisaPrimeiraFicha.h"
#include "desk/FormCadAgencia.h"
#include "desk/FormDefinicoes.h"
#include "desk/FormDigitaURL.h"
#include "desk/FormEmpresas.h"
#include "desk/FormEscolheEmpresa.h"
#include "desk/FormEscolherFicha.h"
#include "desk/FormFichaTecnica.h"
#include "desk/FormGridFichas.h"
#include "desk/FormInsereURL.h"
#include "desk/FormPrincipal.h"
#include "desk/FormRenomear.h"
#include "desk/FormRetiraTrabalho.h"
#include "desk/FormVisualizaJpg.h"
#include "desk/Janelas.h"
#include "desk/PainelDeBackup.h"
#include "desk/SplashForm.h"
#include "desk/WorkingTables.h"
#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRASession.h"
#include "engine/components/KESTRATable.h"
#include "outputs/FormSelectPrinter.h"
#include "platform/data/Fields.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/FakeDadosDaJanelaPrincipal.h"
#include "tests/desk/FakeDadosDasEmpresas.h"
#include "tests/desk/InsereLinha.h"
#include "tools/seed/ShippedTables.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kEmpresa = 7;

void Escreve(const std::string& arquivo, const std::string& texto) {
    std::ofstream out(arquivo, std::ios::binary);
    out << texto;
}

using testsupport::InsereLinha;

// Shows the window, lets it paint and saves its picture; false when it could not be saved or
// came out one flat colour.
bool Fotografa(QWidget& janela, const std::string& arquivo) {
    janela.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QImage imagem = janela.grab().toImage();
    janela.hide();
    QApplication::processEvents();
    bool pintada = false;
    for (int y = 0; y < imagem.height() && !pintada; y += 3)
        for (int x = 0; x < imagem.width() && !pintada; x += 3)
            pintada = imagem.pixel(x, y) != imagem.pixel(0, 0);
    const bool salva = imagem.save(QString::fromStdString(arquivo));
    std::printf("%s %dx%d%s\n", arquivo.c_str(), imagem.width(), imagem.height(),
                !salva ? " NOT SAVED" : (pintada ? "" : " BLANK"));
    return salva && pintada;
}

// The settings window and the backup panel only reach their data when the person confirms;
// the pictures are taken before that.
class TSemDados final : public desk::TDadosDasDefinicoes, public desk::TDadosDaCopia {
  public:
    void Desconecta() override {}
    void Conecta(const std::string&) override {}
    void DesativaSessao() override {}
    void AtualizaJanela() override {}
    void FechaDataSets() override {}
    void Conecta() override {}
    void MostraStatus(const std::string&) override {}
    void MostraProgresso(int, int) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string saida = fs::absolute(argv[1]).string();
    const std::string programa = saida + "/programa/";
    const std::string dados = saida + "/dados/";
    fs::remove_all(programa);
    fs::remove_all(dados);
    fs::create_directories(programa);
    fs::create_directories(dados);
    fs::create_directories(saida + "/privado");

    platform::ui::TApplication application(argc, argv);
    platform::ui::TScriptedDialogsScope dialogos;
    desk::AppState() = desk::TAppState{};
    desk::AppState().Ano = "2022";
    desk::AppState().PathDados = dados;
    platform::ui::SetApplicationTitle("Velantrisk 2022");
    platform::ui::OverrideProgramFolder(programa);
    Escreve(programa + "Velantrisk2022.ini",
            "[Init]\nPathDados=" + dados +
                "\nURLdoSite=https://www.premio.example\nDefaultPrinter=Impressora"
                "\nDadosCriados=S\nPermiteProcura=0\nVersaoInstalada=2022.1.4\n");

    // The data folder: shipped and working tables, a company with two agencies, two entries.
    using namespace engine::components;
    if (GetEngineComponent() == nullptr) InitializeDatabaseComponents();
    GetDefaultSession()->SetPrivateDir(saida + "/privado");
    const std::string instalacao = saida + "/instalacao";
    fs::remove_all(instalacao);
    tools::seed::MakeShippedTables(VELANTRISK_SHIPPED_DATA, instalacao);
    for (const auto& f : fs::directory_iterator(instalacao))
        fs::copy_file(f.path(), dados + f.path().filename().string(),
                      fs::copy_options::overwrite_existing);
    fs::remove_all(instalacao);
    desk::CriaArquivos(dados);
    auto banco = std::make_unique<TKESTRADatabase>(nullptr);
    banco->SetDatabaseName("Velantrisk");
    banco->SetDirectory(dados);
    banco->Open();
    InsereLinha("Empresas", {{"CodEmpresa", "7"},
                             {"Empresa", "Tesquimo Comunicação"},
                             {"CodRegional", "SP"},
                             {"CodArea", "5"},
                             {"Estado", "SP"}});
    InsereLinha("Parm", {{"Empresa", "7"}, {"CodRegional", "SP"}});
    InsereLinha("Agencias", {{"CodAgencia", "1"},
                             {"Agencia", "Alfa Propaganda"},
                             {"Estado", "SP"},
                             {"CodEmpresa", "7"}});
    InsereLinha(
        "Agencias",
        {{"CodAgencia", "2"}, {"Agencia", "Beta Digital"}, {"Estado", "RS"}, {"CodEmpresa", "7"}});
    InsereLinha("Trabalhos", {{"Cinsc", "1"},
                              {"CodEmpresa", "7"},
                              {"CodCategoria", "IMP101"},
                              {"Titulo", "Sol de verão"},
                              {"CodAgencia", "1"}});
    InsereLinha("Trabalhos", {{"Cinsc", "2"},
                              {"CodEmpresa", "7"},
                              {"CodCategoria", "FIL101"},
                              {"Titulo", "Lua cheia"},
                              {"CodAgencia", "2"}});
    desk::AppState().CodEmpresaAtiva = kEmpresa;
    desk::AppState().CodRegionalAtiva = "SP";
    auto fichas = std::make_unique<desk::TDadosReaisDasFichas>("Velantrisk", dados);

    // The same company and agencies for the windows whose data are still stand-ins.
    testsupport::TDadosFalsos principal;
    principal.Empresas.push_back({kEmpresa, "Tesquimo Comunicação", "5"});
    principal.Parm = {kEmpresa, "SP"};
    principal.Agencias = {{1, kEmpresa}, {2, kEmpresa}};
    principal.Trabalhos = {{1, kEmpresa, {{"qtjornal", 1}}}, {2, kEmpresa, {{"qtfilme", 1}}}};
    testsupport::FakeDadosDasEmpresas empresas;
    empresas.NovaEmpresa({{"CodEmpresa", "7"},
                          {"Empresa", "Tesquimo Comunicação"},
                          {"Estado", "SP"},
                          {"CodArea", "5"},
                          {"CodRegional", "SP"},
                          {"Endereco", "Rua Augusta, 1500"},
                          {"Cep", "01310-100"},
                          {"Cidade", "São Paulo"},
                          {"DirResp", "Ana Souza"},
                          {"DirCargo", "Diretora de Criação"}});
    empresas.Agencias = {{1, "Alfa Propaganda", "SP", kEmpresa},
                         {2, "Beta Digital", "RS", kEmpresa}};
    empresas.Parm = desk::TParmAtivo{kEmpresa, "SP"};

    int numero = 0, falhas = 0;
    auto foto = [&](const std::string& nome,
                    const std::function<std::unique_ptr<QWidget>()>& cria) {
        char prefixo[8];
        std::snprintf(prefixo, sizeof prefixo, "%02d-", ++numero);
        try {
            std::unique_ptr<QWidget> janela = cria();
            if (!Fotografa(*janela, saida + "/" + prefixo + nome + ".png")) ++falhas;
        } catch (const std::exception& e) {
            std::printf("%s%s FAILED: %s\n", prefixo, nome.c_str(), e.what());
            ++falhas;
        }
    };

    foto("SplashForm", [] { return std::make_unique<desk::TSplashForm>(); });
    std::unique_ptr<desk::TFormPrincipal> principalJanela;
    foto("FormPrincipal", [&]() -> std::unique_ptr<QWidget> {
        auto janela = std::make_unique<desk::TFormPrincipal>(&principal, &desk::Janelas());
        platform::ui::SetMainForm(janela.get());
        janela->resize(1024, 700);
        janela->FormActivate();
        return janela;
    });
    platform::ui::SetMainForm(nullptr);
    foto("FormEmpresas", [&] { return std::make_unique<desk::TFormEmpresas>(empresas); });
    foto("FormCadAgencia", [&] { return std::make_unique<desk::TFormCadAgencia>(empresas); });
    foto("FormEscolheEmpresa",
         [&] { return std::make_unique<desk::TFormEscolheEmpresa>(empresas); });
    foto("FormAvisaPrimeiraFicha",
         [] { return std::make_unique<desk::TFormAvisaPrimeiraFicha>(); });
    foto("FormGridFichas", [&] { return std::make_unique<desk::TFormGridFichas>(*fichas); });
    foto("FormEscolherFicha", [&] {
        return std::make_unique<desk::TFormEscolherFicha>(*fichas, desk::TCreditos::Agencia);
    });
    foto("FormFichaTecnica", [&]() -> std::unique_ptr<QWidget> {
        auto janela = std::make_unique<desk::TFormFichaTecnica>(*fichas);
        janela->resize(1000, 700);
        janela->AbreFicha(1);
        return janela;
    });
    foto("FormDigitaURL", [] { return std::make_unique<desk::TFormDigitaURL>("Internet"); });
    foto("FormInsereURL", [] { return std::make_unique<desk::TFormInsereURL>("Internet"); });
    foto("FormRetiraTrabalho", [&]() -> std::unique_ptr<QWidget> {
        auto janela = std::make_unique<desk::TFormRetiraTrabalho>("JPG");
        janela->PathDados = dados;
        janela->RadioGroupTrabalhos->Adiciona("IMP00001-1.jpg");
        janela->RadioGroupTrabalhos->Adiciona("IMP00001-2.jpg");
        return janela;
    });
    foto("FormRenomear", [] { return std::make_unique<desk::TFormRenomear>(); });
    foto("FormVisualizaJpg", [&]() -> std::unique_ptr<QWidget> {
        // A picture as a piece would be: a gradient with a band across it.
        QImage peca(480, 320, QImage::Format_RGB32);
        for (int y = 0; y < peca.height(); ++y)
            for (int x = 0; x < peca.width(); ++x)
                peca.setPixel(
                    x, y,
                    (y / 40) % 4 == 1 ? qRgb(250, 210, 90) : qRgb(20 + x / 3, 60 + y / 3, 120));
        const std::string arquivo = saida + "/peca.jpg";
        if (!peca.save(QString::fromStdString(arquivo), "JPG"))
            throw std::runtime_error("the piece picture could not be written");
        auto janela = desk::CriaVisualizadorJpg(arquivo);
        if (janela == nullptr) throw std::runtime_error("the viewer did not open the picture");
        janela->PathDados = dados;
        return janela;
    });
    TSemDados semDados;
    foto("FormDefinicoes", [&] {
        return std::make_unique<desk::TFormDefinicoes>(
            static_cast<desk::TDadosDasDefinicoes&>(semDados));
    });
    foto("PainelDeBackup", [&]() -> std::unique_ptr<QWidget> {
        auto painel =
            std::make_unique<desk::TPainelDeBackup>(static_cast<desk::TDadosDaCopia&>(semDados));
        painel->AbreParaBackup();
        return painel;
    });
    foto("FormSelectPrinter", [] { return std::make_unique<outputs::TFormSelectPrinter>(); });

    fichas.reset();
    banco.reset();
    platform::ui::OverrideProgramFolder("");
    std::printf("%d windows, %d failed\n", numero, falhas);
    return falhas == 0 ? 0 : 1;
}
