// Every window of the program handed to an examiner in turn (see JanelasDoPrograma.h).
#include "tools/screenshots/JanelasDoPrograma.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QTimer>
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
#include "desk/CopiaDeSeguranca.h"
#include "desk/DataModule.h"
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
#include "outputs/ChecagemDasInscricoes.h"
#include "outputs/FormDeletarArquivos.h"
#include "outputs/FormNaoEncontradas.h"
#include "outputs/FormPreview.h"
#include "outputs/FormSelectPrinter.h"
#include "outputs/JanelasDasSaidas.h"
#include "outputs/RelCustos.h"
#include "outputs/RelFicha.h"
#include "platform/report/QRPreview.h"
#include "platform/report/QRPrinter.h"
#include "platform/data/Fields.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/InsereLinha.h"
#include "tools/seed/ShippedTables.h"


namespace tools::screenshots {

namespace fs = std::filesystem;

namespace {


constexpr int32_t kEmpresa = 7;

// Writes the text byte for byte in binary mode, so no newline is translated, and replaces any file
// already at that path; the folder must already exist.
void Escreve(const std::string& arquivo, const std::string& texto) {
    std::ofstream out(arquivo, std::ios::binary);
    out << texto;
}

using testsupport::InsereLinha;

// The settings window and the backup panel only reach their data when the person confirms;
// the pictures are taken before that.
class TSemDados final : public desk::TDadosDasDefinicoes, public desk::TDadosDaCopia {
  public:
    // Each override does nothing, so the settings window and the backup panel can be built and
    // pictured without any data module behind them.
    void Desconecta() override {}
    void Conecta(const std::string&) override {}
    void DesativaSessao() override {}
    void AtualizaJanela() override {}
    void FechaDataSets() override {}
    void Conecta() override {}
    void MostraStatus(const std::string&) override {}
    void MostraProgresso(int, int) override {}
};

// The report preview as the program opens it (TFormPreview over the report's printer), pictured
// and closed instead of waiting for the person.
class TPreviewFotografado final : public platform::report::TQRPreviewInterface {
  public:
    // Set by fotoDoPreview before each report is printed. It is called while the preview window
    // still exists, because that window is a local that is destroyed when ShowModal returns. If it
    // is left empty, calling it throws std::bad_function_call.
    std::function<void(QWidget&, platform::report::TQRPrinter&)> Fotografa;
    // Both ways of showing go through ShowModal, so a report pictures the same whichever one it
    // uses.
    QWidget* Show(platform::report::TQRPrinter& printer) override { return ShowModal(printer); }
    QWidget* ShowModal(platform::report::TQRPrinter& printer) override {
        outputs::TFormPreview janela(nullptr, &printer);
        janela.PrintAllowed = true;
        janela.resize(900, 700);
        Fotografa(janela, printer);
        // Nothing outlives the call: the window has already been pictured and is destroyed on
        // return.
        return nullptr;
    }
};

// The data folder: shipped and working tables, a company with two agencies, two entries.
void SemeiaPastaDeDados(const std::string& saida, const std::string& dados) {
    using namespace engine::components;
    // The database components are set up once per process, and later calls reuse them.
    if (GetEngineComponent() == nullptr) InitializeDatabaseComponents();
    GetDefaultSession()->SetPrivateDir(saida + "/privado");
    const std::string instalacao = saida + "/instalacao";
    // The shipped tables are built in a scratch folder, copied flat into the data folder, and then
    // the scratch folder is deleted. dados ends with '/', so dados plus a file name names a file
    // inside it.
    fs::remove_all(instalacao);
    tools::seed::MakeShippedTables(VELANTRISK_SHIPPED_DATA, instalacao);
    for (const auto& f : fs::directory_iterator(instalacao))
        fs::copy_file(f.path(), dados + f.path().filename().string(),
                      fs::copy_options::overwrite_existing);
    fs::remove_all(instalacao);
    desk::CriaArquivos(dados);
    // InsereLinha is given only a table name, so every row below goes in while this database is
    // open on the data folder. The reset at the end closes it before the program's module connects
    // to the same folder.
    auto banco = std::make_unique<TKESTRADatabase>(nullptr);
    banco->SetDatabaseName("Velantrisk");
    banco->SetDirectory(dados);
    banco->Open();
    InsereLinha("Empresas", {{"CodEmpresa", "7"},
                             {"Empresa", "TESQUIMO"},
                             {"CodRegional", "SP"},
                             {"CodArea", "5"},
                             {"Endereco", "Rua Augusta, 1500"},
                             {"Cep", "01310-100"},
                             {"Cidade", "São Paulo"},
                             {"Estado", "SP"},
                             {"DDD", "  11"},
                             {"Telefone1", "3333-4444"},
                             {"DirResp", "Ana Souza"},
                             {"DirCargo", "Diretora de Criação"},
                             {"DirEmail", "ana@tesquimo.example"},
                             {"DirDDD", "  11"},
                             {"DirTelefoneDireto", "98765-4321"}});
    // Names company 7 and regional "SP", the same values the tour later sets as the active company
    // in AppState.
    InsereLinha("Parm", {{"Empresa", "7"}, {"CodRegional", "SP"}});
    // Both agencies belong to company 7 but sit in different states, so lists by agency show two
    // rows.
    InsereLinha("Agencias", {{"CodAgencia", "1"},
                             {"Agencia", "ALFA PROPAGANDA"},
                             {"Estado", "SP"},
                             {"CodEmpresa", "7"}});
    InsereLinha(
        "Agencias",
        {{"CodAgencia", "2"}, {"Agencia", "BETA DIGITAL"}, {"Estado", "RS"}, {"CodEmpresa", "7"}});
    // Entry 1 has a first-run date and asks for one newspaper piece and one website. Entry 2 below
    // has neither, so the windows show a filled entry and a sparse one.
    InsereLinha("Trabalhos", {{"Cinsc", "1"},
                              {"CodEmpresa", "7"},
                              {"CodCategoria", "IMP101"},
                              {"Titulo", "Sol de Verão"},
                              {"Cliente", "Banco Exemplo"},
                              {"PrimVeiculacao", "01/03/2022"},
                              {"CodAgencia", "1"},
                              {"Isolada", "Verdadeiro"},
                              {"QtJornal", "1"},
                              {"QtWebsite", "1"}});
    InsereLinha("Trabalhos", {{"Cinsc", "2"},
                              {"CodEmpresa", "7"},
                              {"CodCategoria", "FIL101"},
                              {"Titulo", "Lua Cheia"},
                              {"Cliente", "Cervejaria Norte"},
                              {"CodAgencia", "2"},
                              {"Isolada", "Verdadeiro"}});
    // The newspaper piece of entry 1 is named but its file is not in its folder (the check
    // reports it); a file no piece names lies there (the clean-up offers it).
    InsereLinha("Materiais", {{"Cinsc", "1"},
                              {"Seq", "1"},
                              {"CodFormato", "JOR"},
                              {"Material", "ALFA_PROPAGANDA-sol_de_verao(jor)-1.jpg"},
                              {"CodEmpresa", "7"}});
    // A website address longer than its box: the box shows its start.
    InsereLinha("Materiais",
                {{"Cinsc", "1"},
                 {"Seq", "1"},
                 {"CodFormato", "WEB"},
                 {"Material", "https://www.banco-exemplo.example/campanhas/2022/sol-de-verao/"
                              "hotsite/index.html?origem=premio-marvolento"},
                 {"CodEmpresa", "7"}});
    // The folder is created first because Escreve does not create missing folders.
    fs::create_directories(dados + "impressas");
    Escreve(dados + "impressas/esquecido.jpg", "not a picture");
    // Closes the seeding database before returning. VisitaJanelas connects the program's module to
    // the same folder only after that.
    banco.reset();
}

// The desk's windows, each over the module's data.
void FotografaJanelasDoBalcao(TVisita& foto, desk::TBD& modulo, const std::string& dados) {
    // The windows' data come from the module each time: connecting again makes them anew.
    auto empresas = [&modulo]() -> desk::TDadosDasEmpresas& { return *modulo.DadosDasEmpresas(); };
    // Like empresas, these lambdas ask the module again on each call. Each picture therefore gets
    // the data as they are after the previous window.
    auto fichas = [&modulo]() -> desk::TDadosDasFichas& { return *modulo.DadosDasFichas(); };
    auto ficha = [&modulo]() -> desk::TDadosDaFichaTecnica& { return *modulo.DadosDaFichaTecnica(); };
    foto("SplashForm", [] { return std::make_unique<desk::TSplashForm>(); });
    // The main window, maximized as the program shows it, holds the sheet grid and the sheet
    // editor as its maximized child windows.
    auto principal =
        std::make_unique<desk::TFormPrincipal>(modulo.DadosDaJanelaPrincipal(), &desk::Janelas());
    // Registered as the main form before it is shown. It is cleared again before the unique_ptr
    // destroys the window at the end of this function.
    platform::ui::SetMainForm(principal.get());
    // A screen without a window manager (Xvfb) does not maximize: the window takes the screen.
    principal->setGeometry(principal->screen()->availableGeometry());
    principal->showMaximized();
    // Called by hand after showing, so the window is pictured in the state it reaches on
    // activation.
    principal->FormActivate();
    // Pictured through the reference overload: the main window is not owned by the tour and stays
    // open as the parent of the child windows.
    foto("FormPrincipal", *principal);
    // addSubWindow reparents the form into the MDI subwindow, so destroying the returned subwindow
    // destroys the form too. Delete-on-close is turned off so that closing does not free what the
    // unique_ptr frees.
    auto filha = [&principal](QWidget* form) -> std::unique_ptr<QWidget> {
        QMdiSubWindow* janela = principal->MdiArea()->addSubWindow(form);
        janela->setAttribute(Qt::WA_DeleteOnClose, false);  // the tour frees it
        janela->showMaximized();
        return std::unique_ptr<QWidget>(janela);
    };
    foto("FormGridFichas", [&] { return filha(new desk::TFormGridFichas(fichas())); });
    // Four pictures of the same editor, one for each tab index from 0 to 3.
    for (const auto& [nome, aba] : {std::pair{"FormFichaTecnica", 0},
                                    std::pair{"FormFichaTecnica-Pecas", 1},
                                    std::pair{"FormFichaTecnica-Agencia", 2},
                                    std::pair{"FormFichaTecnica-Fornecedores", 3}}) {
        // A plain copy for the lambda to capture by reference. TVisita calls the creator at once,
        // inside this iteration, so the reference is still valid.
        const int pagina = aba;
        foto(nome, [&]() -> std::unique_ptr<QWidget> {
            auto* janela = new desk::TFormFichaTecnica(ficha());
            std::unique_ptr<QWidget> filhaDoEditor = filha(janela);
            // The sheet is opened and the tab chosen only after the editor is in the MDI area.
            janela->AbreFicha(1);
            janela->PageControlTrabalhos->setCurrentIndex(pagina);
            return filhaDoEditor;
        });
    }
    // Unlike the sheet windows, these are standalone top-level windows, not MDI children.
    foto("FormEmpresas", [&] { return std::make_unique<desk::TFormEmpresas>(empresas()); });
    foto("FormEmpresas-Fiscal", [&]() -> std::unique_ptr<QWidget> {
        auto janela = std::make_unique<desk::TFormEmpresas>(empresas());
        janela->PageControl->setCurrentIndex(1);
        return janela;
    });
    foto("FormCadAgencia", [&] { return std::make_unique<desk::TFormCadAgencia>(empresas()); });
    foto("FormEscolheEmpresa",
         [&] { return std::make_unique<desk::TFormEscolheEmpresa>(empresas()); });
    foto("FormAvisaPrimeiraFicha",
         [] { return std::make_unique<desk::TFormAvisaPrimeiraFicha>(); });
    foto("FormEscolherFicha", [&] {
        return std::make_unique<desk::TFormEscolherFicha>(fichas(), desk::TCreditos::Agencia);
    });
    foto("FormDigitaURL", [] { return std::make_unique<desk::TFormDigitaURL>(desk::kUrlFilme); });
    foto("FormInsereURL", [] { return std::make_unique<desk::TFormInsereURL>(desk::kUrlFilme); });
    // The list of pieces is filled by hand with two file names, since no window feeds it here.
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
        // The picture is saved into the output folder so that the viewer opens a real file. A
        // throw here is caught by TVisita and counted as a failure.
        const std::string arquivo = foto.Saida + "/peca.jpg";
        if (!peca.save(QString::fromStdString(arquivo), "JPG"))
            throw std::runtime_error("the piece picture could not be written");
        auto janela = desk::CriaVisualizadorJpg(arquivo);
        if (janela == nullptr) throw std::runtime_error("the viewer did not open the picture");
        janela->PathDados = dados;
        return janela;
    });
    // One object serves both windows below. It lives until the function ends, longer than either
    // window, which foto destroys right after picturing it.
    TSemDados semDados;
    foto("FormDefinicoes", [&] {
        // The cast chooses which of the two base interfaces the constructor receives.
        return std::make_unique<desk::TFormDefinicoes>(
            static_cast<desk::TDadosDasDefinicoes&>(semDados));
    });
    foto("PainelDeBackup", [&]() -> std::unique_ptr<QWidget> {
        auto painel =
            std::make_unique<desk::TPainelDeBackup>(static_cast<desk::TDadosDaCopia&>(semDados));
        painel->AbreParaBackup();
        return painel;
    });
    // Closes the main window and clears the main form before principal is destroyed at the end of
    // this scope.
    principal->close();
    platform::ui::SetMainForm(nullptr);
}

// The program's message and file boxes as Qt shows them (the Qt service, not the scripted one):
// each pictured from inside its own event loop, which the picture's hiding ends.
void FotografaCaixas(TVisita& foto, const std::string& programa, const std::string& dados) {
    std::unique_ptr<platform::ui::TDialogService> caixas = platform::ui::MakeQtDialogService();
    // abre blocks in the box's own modal loop. The 20 ms timer fires inside that loop, pictures
    // the active modal widget, then closes it, which ends the loop and lets abre return. vista
    // makes sure only one picture is taken while the timer keeps firing. A failed examination is
    // counted here directly.
    auto fotoDeCaixa = [&](const std::string& nome, const std::function<void()>& abre) {
        foto(nome, [&]() -> std::unique_ptr<QWidget> {
            bool vista = false;
            QTimer relogio;
            relogio.setInterval(20);
            QObject::connect(&relogio, &QTimer::timeout, [&] {
                QWidget* caixa = QApplication::activeModalWidget();
                if (caixa == nullptr || vista) return;
                vista = true;
                if (!foto.Examina(*caixa, nome)) ++foto.Falhas;
                caixa->close();
            });
            relogio.start();
            abre();
            // If no box ever showed, abre returned without the timer seeing one; throwing makes
            // TVisita count and report the failure.
            if (!vista) throw std::runtime_error("the box did not show");
            // Returns nullptr so TVisita does not examine the already-closed box a second time.
            return nullptr;
        });
    };
    fotoDeCaixa("MensagemSimNao", [&] {
        platform::ui::MessageRequest pergunta;
        pergunta.Caption = "Velantrisk 2022";
        pergunta.Text = desk::kPerguntaImportacao;
        pergunta.Icon = platform::ui::MsgIcon::Warning;
        pergunta.Buttons = {{platform::ui::MsgButton::Yes, {}}, {platform::ui::MsgButton::No, {}}};
        pergunta.Escape = platform::ui::MsgButton::No;
        caixas->Message(pergunta);
    });
    // The filter uses "|" between description and pattern. The box starts in the folder that holds
    // the stray file.
    fotoDeCaixa("AbrirArquivo", [&] {
        caixas->OpenFile({"Escolha o arquivo .JPG", dados + "impressas", "",
                          "Arquivos JPG (*.JPG)|*.JPG", ""});
    });
    fotoDeCaixa("SalvarArquivo", [&] {
        caixas->SaveFile({"Salvar Ata em Formato HTML", programa,
                          "qz2022sp-tesquimo-trabalhos.html",
                          "Arquivo HiperTexto (*.html *.htm)|*.HTML;*.HTM", ".html"});
    });
}

// The outputs over the module: the cost form and the sheets in the report preview, the check's
// problem window and the clean-up of piece files.
void FotografaSaidas(TVisita& foto, outputs::TConsultaPagina& consulta) {
    // The program's printers (the machine's and the PDF entry); the preview pictured instead of
    // shown. The printer dialog is pictured as the preview's "Imprimir" opens it, over the cost
    // form's pages.
    outputs::InstalaVisualizacao();
    TPreviewFotografado preview;
    platform::report::SetPreviewInterface(&preview);
    // For each report, Fotografa is reassigned and captures visto and nome by reference. Printing
    // must reach ShowModal before imprime returns, or visto stays false and the picture counts as
    // a failure. The printer dialog is pictured as its own numbered picture inside that call,
    // parented to the live preview.
    auto fotoDoPreview = [&](const std::string& nome, const std::function<void()>& imprime,
                             bool comImpressora) {
        bool visto = false;
        foto(nome, [&]() -> std::unique_ptr<QWidget> {
            preview.Fotografa = [&](QWidget& janela, platform::report::TQRPrinter& printer) {
                visto = true;
                if (!foto.Examina(janela, nome)) ++foto.Falhas;
                if (!comImpressora) return;
                foto("FormSelectPrinter", [&]() -> std::unique_ptr<QWidget> {
                    auto dialogo = std::make_unique<outputs::TFormSelectPrinter>(&janela);
                    dialogo->QRPrinter = &printer;
                    dialogo->PrinterIndex = printer.PrinterIndex();
                    dialogo->Copies = printer.Copies();
                    return dialogo;
                });
            };
            imprime();
            if (!visto) throw std::runtime_error("the report showed no preview");
            return nullptr;
        });
    };
    // Only the cost form's preview also pictures the printer dialog.
    fotoDoPreview("FormPreview-Custos", [&] { outputs::ImprimeFormularioDeCustos(consulta); }, true);
    fotoDoPreview("FormPreview-Fichas", [&] { outputs::ImprimeTodasAsFichas(consulta); }, false);
    // Clears the hook so later reports do not call into the local preview once this function has
    // returned.
    platform::report::SetPreviewInterface(nullptr);
    foto("FormNaoEncontradas", [&]() -> std::unique_ptr<QWidget> {
        // A true result is treated as "nothing wrong". The seeded newspaper piece has no file in
        // its folder, so the check is expected to report it and open its window. That window is
        // then found among the top-level widgets and taken over for destruction.
        if (outputs::ChecaInscricoes(consulta)) throw std::runtime_error("the check found nothing");
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* janela = qobject_cast<outputs::TFormNaoEncontradas*>(w)) {
                janela->resize(900, 500);
                return std::unique_ptr<QWidget>(janela);
            }
        throw std::runtime_error("the check showed no window");
    });
    foto("FormDeletarArquivos", [&]() -> std::unique_ptr<QWidget> {
        auto janela = std::make_unique<outputs::TFormDeletarArquivos>(consulta);
        // Expected to find esquecido.jpg, the file that no piece names. A false result makes the
        // picture fail.
        if (!janela->ProcuraArquivosDesnecessarios())
            throw std::runtime_error("the clean-up found nothing");
        return janela;
    });
}

}  // namespace

// The number is counted before the window is created, so a failed creation still uses up its
// number. Any std::exception from cria is printed with that number and counted. A null window
// means the creator already pictured itself. The window is destroyed at the end of the try block,
// before the next picture.
void TVisita::operator()(const std::string& nome,
                         const std::function<std::unique_ptr<QWidget>()>& cria) {
    ++Numero;
    try {
        std::unique_ptr<QWidget> janela = cria();
        if (janela != nullptr && !Examinador(*janela, nome)) ++Falhas;
    } catch (const std::exception& e) {
        std::printf("%s%s FAILED: %s\n", Prefixo(Numero).c_str(), nome.c_str(), e.what());
        ++Falhas;
    }
}

// Examines a window the caller keeps. Nothing is caught and nothing is destroyed here.
void TVisita::operator()(const std::string& nome, QWidget& janela) {
    ++Numero;
    if (!Examinador(janela, nome)) ++Falhas;
}

// Pads the number to at least two digits: 7 gives "07-" and 123 gives "123-".
std::string Prefixo(int numero) {
    char prefixo[16];
    std::snprintf(prefixo, sizeof prefixo, "%02d-", numero);
    return prefixo;
}

void VisitaJanelas(TVisita& visita) {
    const std::string saida = visita.Saida;
    const std::string programa = saida + "/programa/";
    const std::string dados = saida + "/dados/";
    // Program and data folders are emptied on every run. The private folder is only created, never
    // cleared.
    fs::remove_all(programa);
    fs::remove_all(dados);
    fs::create_directories(programa);
    fs::create_directories(dados);
    fs::create_directories(saida + "/privado");

    // AppState is reset to its defaults so that nothing from an earlier visit carries over into
    // this one.
    desk::AppState() = desk::TAppState{};
    desk::AppState().Ano = "2022";
    desk::AppState().PathDados = dados;
    platform::ui::SetApplicationTitle("Velantrisk 2022");
    platform::ui::OverrideProgramFolder(programa);
    // The ini file is written before the module connects, and its PathDados names the same data
    // folder.
    Escreve(programa + "Velantrisk2022.ini",
            "[Init]\nPathDados=" + dados +
                "\nURLdoSite=https://www.premio.example\nDefaultPrinter=Impressora"
                "\nDadosCriados=S\nPermiteProcura=0\nVersaoInstalada=2022.1.4\n");

    // Seeding opens and closes its own database, so it has to finish before the module connects.
    SemeiaPastaDeDados(saida, dados);

    // The program's data module on the folder, as after the start.
    desk::TBD modulo;
    // Registered before Conecta. It is cleared at the end because modulo is a local that is
    // destroyed when this function returns.
    desk::SetBD(&modulo);
    modulo.Conecta(dados, programa);
    desk::AppState().PathExe = programa;
    desk::AppState().ArquivoIni = "Velantrisk2022.ini";
    desk::AppState().CodEmpresaAtiva = kEmpresa;
    desk::AppState().CodRegionalAtiva = "SP";
    desk::AppState().NomeEmpresaAtiva = "TESQUIMO";
    outputs::TConsultaPagina& consulta = outputs::ConsultaDoBD();

    // The desk windows run first and close the main window; the boxes and the outputs follow
    // without one.
    FotografaJanelasDoBalcao(visita, modulo, dados);
    FotografaCaixas(visita, programa, dados);
    FotografaSaidas(visita, consulta);

    desk::SetBD(nullptr);
    platform::ui::OverrideProgramFolder("");
}

}  // namespace tools::screenshots
