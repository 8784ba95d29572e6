// A person's first day with the program, through its real windows: the program is started as
// it starts on a machine where it never ran (no settings file, an empty data folder), with the
// real data module, and the person works only through the main window's menus and the windows
// they open. Each step checks what the person would see; at the end the program is quit and
// started again on the same folders, and everything is found as it was.
//
// Modal windows are handed to the step by a watcher (each new modal window to the next handler
// the step queued; an unexpected one fails the test and is closed), message boxes and file
// dialogs go through the scripted dialog service, so nothing blocks.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/ArquivoDeEnvio.h"
#include "desk/DataModule.h"
#include "desk/FormCadAgencia.h"
#include "desk/FormEmpresas.h"
#include "desk/FormEscolheEmpresa.h"
#include "desk/FormFichaTecnica.h"
#include "desk/FormGridFichas.h"
#include "desk/FormInsereURL.h"
#include "desk/FormRenomear.h"
#include "desk/Janelas.h"
#include "desk/MainWindowRules.h"
#include "desk/CaixaDePasta.h"
#include "desk/PainelDeBackup.h"
#include "desk/SheetEditorRules.h"
#include "desk/Startup.h"
#include "desk/TextHelpers.h"
#include "outputs/FormNaoEncontradas.h"
#include "outputs/FormPreview.h"
#include "outputs/FormSelectPrinter.h"
#include "outputs/ImpressoraPdf.h"
#include "platform/report/QRPrinter.h"
#include "tests/outputs/RelatorioEmPdf.h"
#include "outputs/JanelasDasSaidas.h"
#include "platform/ui/Application.h"
#include "platform/data/DataSet.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/InsereLinha.h"
#include "tests/desk/InstalacaoDeTeste.h"
#include "tests/desk/JpegFixture.h"
#include "tests/platform/ui/QtTestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempFolder;
using Linhas = std::vector<std::vector<std::string>>;

// Hands each modal window that comes up to the next queued handler (run from the event loop, so
// a handler may itself open a modal window and wait for it). A modal window with no handler left
// fails the test and is closed.
class Modais {
  public:
    using Handler = std::function<void(QWidget&)>;

    // A Qt application must exist.
    Modais() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Olha(); });
        timer_.start();
    }
    // The next modal window goes to h; nome is the object name it must have.
    void Espera(const std::string& nome, Handler h) { fila_.push_back({nome, std::move(h)}); }
    // The next pop-up menu: its item of that text (without its "&") is chosen.
    void EsperaMenu(const QString& item) {
        fila_.push_back({"QMenu", [item](QWidget& w) {
                             auto& menu = static_cast<QMenu&>(w);
                             QAction* escolhida = nullptr;
                             for (QAction* a : menu.actions())
                                 if (a->text().remove('&') == item) escolhida = a;
                             EXPECT_NE(escolhida, nullptr) << item.toStdString();
                             if (escolhida != nullptr) escolhida->trigger();
                             menu.close();
                         }});
    }
    bool Vazia() const { return fila_.empty(); }
    // What was still queued (the windows that never came).
    std::vector<std::string> Pendentes() const {
        std::vector<std::string> out;
        for (const auto& e : fila_) out.push_back(e.Nome);
        return out;
    }

  private:
    struct Entrada {
        std::string Nome;
        Handler H;
    };
    void Olha() {
        // A pop-up menu: its item of the queued text is chosen.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            menu != nullptr && !fila_.empty() && fila_.front().Nome == "QMenu") {
            Entrada e = std::move(fila_.front());
            fila_.pop_front();
            QPointer<QMenu> aberto(menu);
            QTimer::singleShot(0, [aberto, h = std::move(e.H)] {
                if (aberto) h(*aberto);
            });
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) return;
        for (const auto& [vista, desde] : vistas_)
            if (vista == modal) {
                // A window left open (its handler stuck or forgot it) must not block the test.
                if (desde.elapsed() > kEsperaMaximaMs) {
                    ADD_FAILURE() << "modal window still open: " << modal->objectName().toStdString();
                    modal->close();
                }
                return;
            }
        std::erase_if(vistas_, [](const auto& v) { return v.first.isNull(); });
        QElapsedTimer desde;
        desde.start();
        vistas_.emplace_back(modal, desde);
        QPointer<QWidget> janela(modal);
        if (fila_.empty()) {
            ADD_FAILURE() << "unexpected modal window " << modal->objectName().toStdString();
            QTimer::singleShot(0, [janela] {
                if (janela) janela->close();
            });
            return;
        }
        Entrada e = std::move(fila_.front());
        fila_.pop_front();
        if (modal->objectName().toStdString() != e.Nome) {
            // Another window than the step expects: its handler would not fit it.
            ADD_FAILURE() << "modal window " << modal->objectName().toStdString() << " where "
                          << e.Nome << " was expected";
            QTimer::singleShot(0, [janela] {
                if (janela) janela->close();
            });
            return;
        }
        QTimer::singleShot(0, [janela, h = std::move(e.H)] {
            if (janela) h(*janela);
        });
    }

    static constexpr int kEsperaMaximaMs = 20000;
    QTimer timer_;
    std::deque<Entrada> fila_;
    std::vector<std::pair<QPointer<QWidget>, QElapsedTimer>> vistas_;
};

// The person looks at the window: it is the active one (after a modal window closed, the
// offscreen desktop gives the activation back to no one), so that boxes get and lose the focus.
void Ativa(QWidget* janela) {
    if (janela->isActiveWindow()) return;
    janela->activateWindow();
    (void)QTest::qWaitForWindowActive(janela);
}

// Types the text into a box (its old text replaced) and leaves it for the next box.
void Digita(QWidget* caixa, const QString& texto, QWidget* depois) {
    ASSERT_NE(caixa, nullptr);
    Ativa(caixa->window());
    caixa->setFocus();
    QApplication::processEvents();
    if (auto* edit = qobject_cast<QLineEdit*>(caixa)) edit->selectAll();
    QTest::keyClick(caixa, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(caixa, Qt::Key_Delete);
    for (const QChar c : texto) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(caixa, c.toLatin1());
            continue;
        }
        // Letters outside ASCII come as text without a key, as from an input method.
        QKeyEvent aperta(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent solta(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(caixa, &aperta);
        QApplication::sendEvent(caixa, &solta);
    }
    depois->setFocus();
    QApplication::processEvents();
}

// Chooses the item of a list box as a person would.
void EscolheNaLista(QComboBox* lista, const QString& texto, QWidget* depois) {
    ASSERT_NE(lista, nullptr);
    Ativa(lista->window());
    lista->setFocus();
    QApplication::processEvents();
    const int i = lista->findText(texto);
    ASSERT_GE(i, 0) << texto.toStdString();
    lista->setCurrentIndex(i);
    emit lista->activated(i);
    depois->setFocus();
    QApplication::processEvents();
}

template <class T>
T* Filho(QWidget& janela, const char* nome) {
    T* w = janela.findChild<T*>(nome);
    EXPECT_NE(w, nullptr) << nome;
    return w;
}


// Chooses an item of a look-up box by its key, as a person choosing it in the drop-down.
void EscolheChave(platform::ui::TDBLookupComboBox* caixa, const platform::Variant& chave) {
    ASSERT_NE(caixa, nullptr);
    Ativa(caixa->window());
    caixa->setFocus();
    ASSERT_TRUE(caixa->SelectKey(chave));
    emit caixa->activated(caixa->currentIndex());
    while (QWidget* p = QApplication::activePopupWidget()) p->close();
    Ativa(caixa->window());
}

// The basic data of the sheet on the screen, typed in: award, category, title, agency, client
// and first airing.
void PreencheFicha(desk::TFormFichaTecnica* f, const QString& premiacao, const std::string& categoria,
                   const QString& titulo, int32_t agencia, const QString& cliente) {
    EscolheNaLista(f->ComboBoxPremiacao, premiacao, f->DBMemo1);
    while (QWidget* p = QApplication::activePopupWidget()) p->close();
    EscolheChave(f->LookupCategoria, platform::Variant(categoria));
    Digita(f->Caixa("Titulo"), titulo, f->DBMemo1);
    EscolheChave(f->DBLookupComboBoxAgencia, platform::Variant(agencia));
    Digita(f->Caixa("Cliente"), cliente, f->DBMemo1);
    Digita(f->DBEditData, "01032022", f->DBMemo1);
}

// The intake of a JPG piece: the file chosen in the open-file dialog, then imported.
Modais::Handler ImportaJpg(platform::ui::TScriptedDialogService& dialogos, const std::string& jpg) {
    return [&dialogos, jpg](QWidget& w) {
        auto& intake = static_cast<desk::TFormRenomear&>(w);
        dialogos.TextAnswers.push_back(jpg);
        intake.BtnEscolherArquivo->click();
        EXPECT_EQ(intake.LabelArquivoEscolhido->text().toStdString(), jpg);
        intake.BtnImportar->click();
    };
}

// The address dialog: the address typed in and taken.
Modais::Handler DigitaEndereco(const QString& url) {
    return [url](QWidget& w) {
        auto& dialogo = static_cast<desk::TFormInsereURL&>(w);
        Digita(dialogo.EditURL, url, dialogo.BtnImportar);
        dialogo.BtnImportar->click();
    };
}

// The texts of a piece list.
std::vector<std::string> ItensDaLista(QListWidget* lista) {
    std::vector<std::string> itens;
    for (int i = 0; i < lista->count(); ++i) itens.push_back(lista->item(i)->text().toStdString());
    return itens;
}


// A double click on the line of a list.
void ClicaDuasVezes(QListWidget* lista, int linha) {
    ASSERT_NE(lista, nullptr);
    ASSERT_LT(linha, lista->count());
    Ativa(lista->window());
    const QRect onde = lista->visualItemRect(lista->item(linha));
    QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, onde.center());
    QTest::mouseDClick(lista->viewport(), Qt::LeftButton, {}, onde.center());
}

// The right click on a list that opens its menu.
void MenuDaLista(QListWidget* lista) {
    ASSERT_NE(lista, nullptr);
    lista->setCurrentRow(0);
    emit lista->customContextMenuRequested(lista->visualItemRect(lista->item(0)).center());
}


// In the report preview: "Imprimir", the PDF entry chosen in the printer dialog and the file
// named in the save dialog; then the preview closed. pagina: the pages the preview showed.
Modais::Handler ImprimeEmPdf(platform::ui::TScriptedDialogService& dialogos, Modais& modais,
                             const std::string& pdf, int* paginas) {
    return [&dialogos, &modais, pdf, paginas](QWidget& w) {
        auto& preview = static_cast<outputs::TFormPreview&>(w);
        *paginas = preview.QRPrinter ? preview.QRPrinter->PageCount() : 0;
        modais.Espera("FormSelectPrinter", [](QWidget& d) {
            auto& impressoras = static_cast<outputs::TFormSelectPrinter&>(d);
            EscolheNaLista(impressoras.cbPrinters, outputs::kImpressoraPdf, impressoras.BitBtn1);
            EXPECT_TRUE(impressoras.AllPagesRb->isChecked());
            impressoras.BitBtn1->click();
        });
        dialogos.TextAnswers.push_back(pdf);
        preview.btnPrint->click();
        preview.btnClose->click();
    };
}

class FirstDay : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        testsupport::PreparaPrimeiroInicio(temp_.File("programa"), temp_.File("run"));
        // What the program's entry installs before the start.
        outputs::InstalaVisualizacao();
        outputs::InstalaJanelasDasSaidas(desk::Janelas(), outputs::ConsultaDoBD());
    }
    void TearDown() override {
        Encerra();
        platform::ui::OverrideProgramFolder("");
        desk::AppState() = desk::TAppState{};
    }

    // The program's end as after its event loop.
    void Encerra() {
        program_.MainWindow.reset();
        platform::ui::SetMainForm(nullptr);
        program_.DataModule.reset();
        desk::SetBD(nullptr);
        program_.Guard.reset();
    }

    // Chooses the main window's menu item as the person would (the item must be there and
    // enabled); the events the dialog service saw meanwhile. The modal windows it opens must
    // have been queued on modais_; all of them must have come.
    std::vector<std::string> Escolhe(const std::string& item) {
        QAction* acao = program_.MainWindow->Item(item);
        EXPECT_NE(acao, nullptr) << item;
        if (acao == nullptr) return {};
        EXPECT_TRUE(acao->isEnabled()) << item;
        const size_t antes = dialogs_->Log().size();
        acao->trigger();
        QApplication::processEvents();
        EXPECT_TRUE(modais_.Vazia()) << item << ": windows that did not come: "
                                     << testing::PrintToString(modais_.Pendentes());
        const std::vector<std::string> log = dialogs_->Log();
        return {log.begin() + static_cast<long>(antes), log.end()};
    }

    // Prints the report of the menu item through its preview into the PDF file; its text as
    // pdftotext lays it out.
    std::string ImprimeEmPdf(const std::string& item, const std::string& pdf) {
        int paginas = 0;
        modais_.Espera("FormPreview", ::ImprimeEmPdf(*dialogs_, modais_, pdf, &paginas));
        Escolhe(item);
        EXPECT_GT(paginas, 0) << item;
        EXPECT_TRUE(std::filesystem::exists(pdf)) << item;
        return testsupport::TextoDoPdf(pdf);
    }

    // What the person entered, as the tables hold it.
    std::vector<Linhas> Tabelas() {
        return {Le("SELECT CodEmpresa, Empresa, Endereco, Cep, Cidade, Estado, CodRegional, CodArea, "
                   "Telefone1, DirResp, DirCargo, DirEmail FROM Empresas ORDER BY CodEmpresa",
                   {"CodEmpresa", "Empresa", "Endereco", "Cep", "Cidade", "Estado", "CodRegional",
                    "CodArea", "Telefone1", "DirResp", "DirCargo", "DirEmail"}),
                Le("SELECT CodAgencia, Agencia, Estado, CodEmpresa FROM Agencias ORDER BY CodAgencia",
                   {"CodAgencia", "Agencia", "Estado", "CodEmpresa"}),
                Le("SELECT Cinsc, CodEmpresa, CodCategoria, Titulo, Cliente, CodAgencia, QtJornal, "
                   "QtFilme FROM Trabalhos ORDER BY Cinsc",
                   {"Cinsc", "CodEmpresa", "CodCategoria", "Titulo", "Cliente", "CodAgencia",
                    "QtJornal", "QtFilme"}),
                Le("SELECT Cinsc, Seq, CodFormato, Material, CodEmpresa FROM Materiais ORDER BY Cinsc",
                   {"Cinsc", "Seq", "CodFormato", "Material", "CodEmpresa"}),
                Le("SELECT Empresa, CodRegional FROM PARM", {"Empresa", "CodRegional"})};
    }

    // The rows of a SELECT on the running program's main database.
    Linhas Le(const std::string& sql, const std::vector<std::string>& colunas) {
        return desk::BD()->Linhas({sql}, colunas);
    }

    // The newspaper piece of an open sheet, from a small RGB JPG imported as a person does it
    // (the rename box answered, the viewer looked at and closed): the piece list afterwards.
    std::vector<std::string> AnexaJornal(desk::TFormFichaTecnica* f) {
        const std::string jpg = temp_.File("anuncio.jpg");
        testsupport::MakeJpeg(jpg, JCS_RGB, 3, false, 64, 48);
        f->PageControlTrabalhos->setCurrentWidget(f->TabSheetMateriais);
        auto& jornal = f->Pecas[static_cast<size_t>(desk::TMidia::Jornal)];
        modais_.Espera("FormRenomear", ImportaJpg(*dialogs_, jpg));
        modais_.Espera("FormVisualizaJpg", [](QWidget& w) { w.close(); });
        jornal.Adicionar->click();
        return ItensDaLista(jornal.Lista);
    }

    // The day's folders go to memory when the machine has a memory file system: the engine's
    // syncs of every write cost nothing there, and the test runs in a third of the time.
    static std::string PastaTemporaria() {
        if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
        const char* tmp = ::getenv("TMPDIR");
        return tmp != nullptr ? tmp : "/tmp";
    }
    ScopedEnv tmpdir_{"TMPDIR", PastaTemporaria()};
    TempFolder temp_;
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", temp_.File("run")};
    platform::ui::TScriptedDialogsScope dialogs_;
    desk::TProgram program_;
    std::unique_ptr<Modais> vigia_ = (testsupport::EnsureApplication(), std::make_unique<Modais>());
    Modais& modais_ = *vigia_;
};

// Types a whole company into the register (on a new record), as a person would.
void DigitaEmpresa(desk::TFormEmpresas& w, const QString& nome) {
    EscolheNaLista(w.ComboBoxRegional, "São Paulo", w.DBEditEmpresa);
    Digita(w.Edit("DBEditEmpresa"), nome, w.ComboBoxRegional);
    w.DBLookupComboBoxCodareas->SelectKey(platform::Variant(std::string("7")));
    Digita(w.Edit("DBEditEndereco"), "rua das flores, 10", w.ComboBoxRegional);
    Digita(w.Edit("DBEditCep"), "01310100", w.ComboBoxRegional);
    Digita(w.Edit("DBEditTelefone1"), "33334444", w.ComboBoxRegional);
    Digita(w.Edit("DBEditDirResp"), "ana lima", w.ComboBoxRegional);
    Digita(w.Edit("DBEditDirCargo"), "DIRETORA DE CRIACAO", w.ComboBoxRegional);
    Digita(w.Edit("DBEditDirEmail"), "ana@tesquimo.com.br", w.ComboBoxRegional);
    Digita(w.Edit("DBEditDirTelefoneDireto"), "987654321", w.ComboBoxRegional);
}

// The items of the register's agency list.
std::vector<std::string> AgenciasDaLista(desk::TFormEmpresas& w) {
    std::vector<std::string> lista;
    for (int i = 0; i < w.ListBoxAgencias->count(); ++i)
        lista.push_back(w.ListBoxAgencias->item(i)->text().toStdString());
    return lista;
}

// The company register in new-company mode: the company typed in and saved; its own agency (the
// company's area asks for one) through the agency dialog that the save opens, then a second
// agency through the register's button; then a sister company through "Nova" (with its own
// agency); the register closed.
void RegistraEmpresas(QWidget& janela, Modais& modais) {
    auto& w = static_cast<desk::TFormEmpresas&>(janela);
    EXPECT_TRUE(w.ListBoxAgencias->isHidden()) << "a new company has no agencies yet";
    DigitaEmpresa(w, "Tesquimo Comunicação Ltda");
    // The save asks for the company's own agency with its name (the suffixes gone) filled in.
    modais.Espera("FormCadAgencia", [](QWidget& d) {
        auto& agencia = static_cast<desk::TFormCadAgencia&>(d);
        EXPECT_EQ(agencia.EditAgencia->text().toStdString(), "TESQUIMO");
        agencia.BtnGrava->click();
    });
    w.BtnOK->click();
    // A second agency, typed in.
    modais.Espera("FormCadAgencia", [](QWidget& d) {
        auto& agencia = static_cast<desk::TFormCadAgencia&>(d);
        Digita(agencia.EditAgencia, "Beta Digital Ltda", agencia.ComboBoxEstado);
        EscolheNaLista(agencia.ComboBoxEstado, "SP", agencia.BtnGrava);
        agencia.BtnGrava->click();
    });
    w.BtnCadastraAgencias->click();
    EXPECT_EQ(AgenciasDaLista(w), (std::vector<std::string>{"BETA DIGITAL (SP)", "TESQUIMO (SP)"}));

    // The sister company.
    w.BtnMais->click();
    DigitaEmpresa(w, "Lumen Ltda");
    modais.Espera("FormCadAgencia", [](QWidget& d) {
        auto& agencia = static_cast<desk::TFormCadAgencia&>(d);
        EXPECT_EQ(agencia.EditAgencia->text().toStdString(), "LUMEN");
        agencia.BtnGrava->click();
    });
    w.BtnOK->click();
    EXPECT_EQ(AgenciasDaLista(w), std::vector<std::string>{"LUMEN (SP)"});
    w.BtnFim->click();
}

TEST_F(FirstDay, APersonsFirstDayAndTheNextStart) {
    // Start: no settings file, no data folder; the main window shows with the program's title
    // and nothing is asked of the person but the default printer.
    dialogs_->PrinterName = "Impressora Teste";
    const std::string programa = temp_.File("programa/");
    const std::string dados = programa + "dados/";
    ASSERT_FALSE(std::filesystem::exists(dados));
    ASSERT_TRUE(desk::StartProgram(program_, 0));
    ASSERT_NE(program_.MainWindow, nullptr);
    QTest::qWait(50);  // the first activation, once the window is on the screen
    EXPECT_TRUE(program_.MainWindow->isVisible());
    EXPECT_EQ(program_.MainWindow->windowTitle(), "Velantrisk 2022");
    EXPECT_EQ(desk::AppState().PathDados, dados);
    EXPECT_NE(ReadFile(programa + "Velantrisk2022.ini").find("PathDados=" + dados),
              std::string::npos);
    EXPECT_EQ(dialogs_->Log(), std::vector<std::string>{"printer"});
    ASSERT_NE(desk::BD(), nullptr);

    // The company, its own agency and a second one, and a sister company, through the register.
    modais_.Espera("FormEmpresas", [this](QWidget& w) { RegistraEmpresas(w, modais_); });
    std::vector<std::string> eventos = Escolhe("menuArquivosNovaEmpresa");
    EXPECT_EQ(eventos, std::vector<std::string>{}) << "no message while registering";
    EXPECT_EQ(Le("SELECT CodEmpresa, Empresa, Cidade, Estado, CodRegional FROM Empresas "
                 "ORDER BY CodEmpresa",
                 {"CodEmpresa", "Empresa", "Cidade", "Estado", "CodRegional"}),
              (Linhas{{"1", "TESQUIMO", "São Paulo", "SP", "SP"},
                      {"2", "LUMEN", "São Paulo", "SP", "SP"}}));
    EXPECT_EQ(Le("SELECT CodAgencia, Agencia, Estado, CodEmpresa FROM Agencias ORDER BY CodAgencia",
                 {"CodAgencia", "Agencia", "Estado", "CodEmpresa"}),
              (Linhas{{"1", "TESQUIMO", "SP", "1"},
                      {"2", "BETA DIGITAL", "SP", "1"},
                      {"3", "LUMEN", "SP", "2"}}));
    EXPECT_EQ(program_.MainWindow->windowTitle().toStdString(), "Velantrisk 2022 - [LUMEN]")
        << "the company saved last is the active one";

    // The first company made the active one again, in its window (ordered by name).
    modais_.Espera("FormEscolheEmpresa", [](QWidget& w) {
        auto& escolha = static_cast<desk::TFormEscolheEmpresa&>(w);
        EXPECT_EQ(escolha.DBGrid1->CellText(0, 0), "LUMEN");
        EXPECT_EQ(escolha.DBGrid1->CellText(1, 0), "TESQUIMO");
        auto* linhas = escolha.DBGrid1->findChild<QTableView*>();
        ASSERT_NE(linhas, nullptr);
        Ativa(&escolha);
        linhas->setFocus();
        QTest::keyClick(linhas, Qt::Key_Down);
        escolha.BtnOk->click();
    });
    eventos = Escolhe("menuArquivosSelecionaAtiva");
    EXPECT_EQ(eventos, std::vector<std::string>{"sound|exclamation"});
    EXPECT_EQ(Le("SELECT Empresa, CodRegional FROM PARM", {"Empresa", "CodRegional"}),
              (Linhas{{"1", "SP"}}));
    EXPECT_EQ(desk::AppState().CodEmpresaAtiva, 1);
    EXPECT_EQ(program_.MainWindow->windowTitle().toStdString(), "Velantrisk 2022 - [TESQUIMO]");

    // The first sheet: the notice before a company's first sheet, then the editor on a new
    // sheet of the printed media, saved with the counter's number.
    modais_.Espera("FormAvisaPrimeiraFicha", [](QWidget& w) {
        w.findChild<QPushButton*>("BtnProsseguir")->click();
    });
    Escolhe("menuArquivosNovaFicha");
    desk::TFormFichaTecnica* f = desk::FichaTecnicaAberta();
    ASSERT_NE(f, nullptr);
    Ativa(f->window());
    PreencheFicha(f, "Mídia Impressa", "IMP101", "Campanha Sol de Verão", 2, "Banco Exemplo Ltda");
    dialogs_->Events.clear();
    f->BtnOK->click();
    EXPECT_EQ(f->DBInscricao->text().toStdString(), "1");
    ASSERT_FALSE(dialogs_->Messages().empty());
    EXPECT_NE(dialogs_->Messages().back().find("Adicione as peças"), std::string::npos);

    // Its newspaper piece: a JPG made on the spot (in CMYK, as it came from the print shop).
    const std::string cmyk = temp_.File("anuncio-cmyk.jpg");
    const JSAMPLE tinta[] = {10, 200, 30, 0};
    testsupport::MakeJpeg(cmyk, JCS_CMYK, 4, false, 64, 48, tinta);
    f->PageControlTrabalhos->setCurrentWidget(f->TabSheetMateriais);
    ASSERT_EQ(f->PageControlTrabalhos->currentWidget(), f->TabSheetMateriais);
    auto& jornal = f->Pecas[static_cast<size_t>(desk::TMidia::Jornal)];
    ASSERT_TRUE(jornal.Adicionar->isVisible());
    modais_.Espera("FormRenomear", ImportaJpg(*dialogs_, cmyk));
    // Asked whether to see the piece, the person looks at it and closes the viewer.
    modais_.Espera("FormVisualizaJpg", [](QWidget& w) { w.close(); });
    jornal.Adicionar->click();
    EXPECT_TRUE(modais_.Vazia());
    const std::vector<std::string> pecas = ItensDaLista(jornal.Lista);
    ASSERT_FALSE(pecas.empty());
    const std::string pecaDoJornal = pecas.front();
    EXPECT_TRUE(std::filesystem::exists(dados + "impressas/" + pecaDoJornal)) << pecaDoJornal;

    // The second sheet, a film, from the editor's "Nova": its film address is left for later.
    f->BtnMais->click();
    PreencheFicha(f, "Filme", "FIL101", "Lua Cheia", 1, "Cervejaria Norte S/A");
    f->BtnOK->click();
    EXPECT_EQ(f->DBInscricao->text().toStdString(), "2");
    EXPECT_EQ(Le("SELECT Cinsc, CodEmpresa, CodCategoria, Titulo, Cliente, CodAgencia, QtJornal, "
                 "QtFilme FROM Trabalhos ORDER BY Cinsc",
                 {"Cinsc", "CodEmpresa", "CodCategoria", "Titulo", "Cliente", "CodAgencia",
                  "QtJornal", "QtFilme"}),
              (Linhas{{"1", "1", "IMP101", "Campanha Sol de Verão", "Banco Exemplo", "2", "1", "0"},
                      {"2", "1", "FIL101", "Lua Cheia", "Cervejaria Norte", "1", "0", "0"}}));
    EXPECT_EQ(Le("SELECT Cinsc, CodFormato, Material FROM Materiais ORDER BY Cinsc",
                 {"Cinsc", "CodFormato", "Material"}),
              (Linhas{{"1", "JOR", pecaDoJornal}}));
    f->BtnFim->click();
    QApplication::processEvents();
    EXPECT_EQ(desk::FichaTecnicaAberta(), nullptr);

    // The check: the CMYK picture and the film without its address are reported, one line each,
    // in the problem window; the web page is written all the same.
    const std::string primeiraPagina = temp_.File("primeira.html");
    dialogs_->TextAnswers.push_back(primeiraPagina);
    eventos = Escolhe("menuFinalizarChecarInscricoes");
    EXPECT_EQ(eventos,
              (std::vector<std::string>{
                  "sound|exclamation", std::string("message|Velantrisk 2022|") + desk::kArquivosDesnecessariosOk,
                  "sound|error", "sound|exclamation",
                  std::string("message|Velantrisk 2022|") + desk::kAvisoDaPagina,
                  "save-file|Salvar Ata em Formato HTML", "beep|600|200",
                  "message|Velantrisk 2022|Arquivo salvo com o nome de\r" + primeiraPagina}));
    auto* problemas = program_.MainWindow->findChild<outputs::TFormNaoEncontradas*>();
    ASSERT_NE(problemas, nullptr);
    EXPECT_TRUE(problemas->isVisible());
    EXPECT_EQ(problemas->Linhas(),
              (std::vector<std::string>{
                  "Insc.   1: '" + pecaDoJornal + "' está em CMYK e deve ser convertido para RGB!",
                  "Insc.   2: 'Lua Cheia' não tem nenhum filme apresentado."}));
    EXPECT_EQ(ReadFile(programa + "Velantrisk2022.ini").find("FaltamDados=N"), std::string::npos);

    // Mending the first line: a double click opens the sheet at its pieces; the piece's file is
    // replaced (the question answered yes) by an RGB picture through the list's menu.
    const std::string rgb = temp_.File("anuncio-rgb.jpg");
    testsupport::MakeJpeg(rgb, JCS_RGB, 3, false, 64, 48);
    ClicaDuasVezes(problemas->ListBox1, 0);
    f = desk::FichaTecnicaAberta();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->DBInscricao->text().toStdString(), "1");
    EXPECT_EQ(f->PageControlTrabalhos->currentWidget(), f->TabSheetMateriais);
    auto& jornalDaFicha = f->Pecas[static_cast<size_t>(desk::TMidia::Jornal)];
    ASSERT_FALSE(ItensDaLista(jornalDaFicha.Lista).empty());
    EXPECT_EQ(ItensDaLista(jornalDaFicha.Lista).front(), pecaDoJornal);
    modais_.EsperaMenu("Localizar e Substituir Arquivo");
    modais_.Espera("FormRenomear", ImportaJpg(*dialogs_, rgb));
    modais_.Espera("FormVisualizaJpg", [](QWidget& w) { w.close(); });
    MenuDaLista(jornalDaFicha.Lista);
    EXPECT_TRUE(modais_.Vazia()) << testing::PrintToString(modais_.Pendentes());
    EXPECT_EQ(ReadFile(dados + "impressas/" + pecaDoJornal), ReadFile(rgb));

    // Mending the second: its line opens the film's sheet, whose address is typed in.
    ClicaDuasVezes(problemas->ListBox1, 1);
    EXPECT_EQ(f->DBInscricao->text().toStdString(), "2");
    EXPECT_EQ(f->PageControlTrabalhos->currentWidget(), f->TabSheetMateriais);
    auto& filme = f->Pecas[static_cast<size_t>(desk::TMidia::Filme)];
    modais_.Espera("FormInsereURL", DigitaEndereco("https://www.youtube.com/watch?v=AAAAAAAAAAA"));
    filme.Adicionar->click();
    EXPECT_TRUE(modais_.Vazia()) << testing::PrintToString(modais_.Pendentes());
    // The address is kept as the program keeps every address, with "http://".
    ASSERT_FALSE(ItensDaLista(filme.Lista).empty());
    EXPECT_EQ(ItensDaLista(filme.Lista).front(), "http://www.youtube.com/watch?v=AAAAAAAAAAA");
    f->BtnFim->click();
    QApplication::processEvents();
    EXPECT_EQ(Le("SELECT Cinsc, CodFormato, Material FROM Materiais ORDER BY Cinsc",
                 {"Cinsc", "CodFormato", "Material"}),
              (Linhas{{"1", "JOR", pecaDoJornal},
                      {"2", "FIL", "http://www.youtube.com/watch?v=AAAAAAAAAAA"}}));

    // The check again: nothing to report; the web page is saved where the person chooses.
    const std::string pagina = temp_.File("inscricoes.html");
    dialogs_->TextAnswers.push_back(pagina);
    eventos = Escolhe("menuFinalizarChecarInscricoes");
    EXPECT_EQ(eventos,
              (std::vector<std::string>{
                  "sound|exclamation", std::string("message|Velantrisk 2022|") + desk::kArquivosDesnecessariosOk,
                  std::string("message|Velantrisk 2022|") + desk::kVerificacaoOk,
                  "sound|exclamation",
                  std::string("message|Velantrisk 2022|") + desk::kAvisoDaPagina,
                  "save-file|Salvar Ata em Formato HTML", "beep|600|200",
                  "message|Velantrisk 2022|Arquivo salvo com o nome de\r" + pagina}));
    QApplication::processEvents();
    EXPECT_EQ(program_.MainWindow->findChild<outputs::TFormNaoEncontradas*>(), nullptr);
    EXPECT_NE(ReadFile(programa + "Velantrisk2022.ini").find("FaltamDados=N"), std::string::npos);
    // The page: windows-1252 with CR LF line ends, the entries' titles, the piece's picture and
    // the film's player.
    const std::string html = ReadFile(pagina);
    EXPECT_EQ(html.rfind("</html>\r\n"), html.size() - std::string("</html>\r\n\r\n").size());
    EXPECT_EQ(html.find("Ã"), std::string::npos) << "no UTF-8 in the page";
    for (const std::string& trecho :
         {std::string("Campanha Sol de Ver&atilde;o"), std::string("Lua Cheia"), std::string("TESQUIMO"),
          std::string("impressas/") + pecaDoJornal, std::string("https://www.youtube.com/embed/AAAAAAAAAAA")})
        EXPECT_NE(html.find(trecho), std::string::npos) << trecho;
    for (size_t i = html.find('\n'); i != std::string::npos; i = html.find('\n', i + 1))
        ASSERT_EQ(html[i - 1], '\r') << "a line end without CR at " << i;

    // Printing, as PDF files through the preview's printer dialog: the cost form, every sheet,
    // and the label of the sheet on the screen.
    if (!testsupport::TemPoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    const std::string custos = ImprimeEmPdf("menuImprimirCustos", temp_.File("custos.pdf"));
    for (const std::string& linha :
         {"FORMULÁRIO DE CUSTOS", "a quantia de R$ 1.060,00 ( Um Mil e Sessenta Reais )",
          " 1 Filme - Peças Isoladas x R$ 570,00 = R$ 570,00",
          " 1 Mídia Impressas - Peças Isoladas x R$ 490,00 = R$ 490,00",
          " 0 Rádio - Peças Isoladas x R$ 460,00 = ---", " TOTAL = R$ 1.060,00",
          " Nome: Ana Lima", "Empresa Responsável pela Inscrição: TESQUIMO"})
        EXPECT_NE(custos.find(linha), std::string::npos) << linha << "\n" << custos;
    EXPECT_EQ(custos.find("TÊM ERROS"), std::string::npos) << "the last check found nothing";

    const std::string fichas = ImprimeEmPdf("menuImprimirTodasFichas", temp_.File("fichas.pdf"));
    EXPECT_EQ(testsupport::InfoDoPdf(temp_.File("fichas.pdf"), "Pages"), "2");
    for (const std::string& linha :
         {" Mídia Impressa 1", " Título: Campanha Sol de Verão", " Agência: BETA DIGITAL",
          " Cliente: Banco Exemplo", "Jornais: 1", " Filme 2", " Título: Lua Cheia",
          " Cliente: Cervejaria Norte", "Filmes: 1",
          "Empresa Responsável: TESQUIMO Telefones: ( 11 ) 3333-4444"})
        EXPECT_NE(fichas.find(linha), std::string::npos) << linha << "\n" << fichas;
    EXPECT_LT(fichas.find("Campanha Sol de Verão"), fichas.find("Lua Cheia"));

    // The label of the sheet the person opened from the sheet grid.
    Escolhe("menuArquivosTabelaFichas");
    desk::TFormGridFichas* grade = nullptr;  // the class has no meta-object of its own
    for (QWidget* w : program_.MainWindow->findChildren<QWidget*>())
        if (auto* g = dynamic_cast<desk::TFormGridFichas*>(w)) grade = g;
    ASSERT_NE(grade, nullptr);
    auto* linhasDaGrade = grade->DBGrid1->findChild<QTableView*>();
    ASSERT_NE(linhasDaGrade, nullptr);
    EXPECT_EQ(grade->DBGrid1->CellText(0, 0), "1");
    Ativa(grade->window());
    const QPoint primeira = linhasDaGrade->visualRect(linhasDaGrade->model()->index(0, 1)).center();
    QTest::mouseClick(linhasDaGrade->viewport(), Qt::LeftButton, {}, primeira);
    QTest::mouseDClick(linhasDaGrade->viewport(), Qt::LeftButton, {}, primeira);
    f = desk::FichaTecnicaAberta();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->DBInscricao->text().toStdString(), "1");
    const std::string etiqueta =
        ImprimeEmPdf("menuImprimirEtiquetaAtual", temp_.File("etiqueta.pdf"));
    for (const std::string& linha :
         {"Etiquetas de Identificação", " ETIQUETA DE IDENTIFICAÇÃO", "Campanha Sol de Verão",
          "Agência: BETA DIGITAL", "Banco Exemplo", "IMP 101 01/01"})
        EXPECT_NE(etiqueta.find(linha), std::string::npos) << linha << "\n" << etiqueta;
    f->BtnFim->click();
    QApplication::processEvents();

    // The backup, into a folder typed into the panel (made by the copy): every table file.
    const std::string copia = temp_.File("backup/");
    eventos = Escolhe("menuGravacoesGravarBackup");
    auto* painel = program_.MainWindow->findChild<desk::TPainelDeBackup*>();
    ASSERT_NE(painel, nullptr);
    ASSERT_TRUE(painel->isVisible());
    Digita(painel->Dir1->Edit(), QString::fromStdString(copia), painel->BtnProssegue);
    dialogs_->Events.clear();
    painel->BtnProssegue->click();
    QApplication::processEvents();
    EXPECT_EQ(dialogs_->Log(), (std::vector<std::string>{
                                   "message|Velantrisk 2022|Gravação de Backup Realizada.",
                                   "beep|100|0"}));
    EXPECT_FALSE(painel->isVisible());
    std::vector<std::string> copiados;
    for (const auto& e : std::filesystem::directory_iterator(copia))
        copiados.push_back(e.path().filename().string());
    std::sort(copiados.begin(), copiados.end());
    const std::vector<std::string> tabelas = {"Agencias", "Areas",    "Categorias", "Codareas",
                                              "Empresas", "Faixas",   "Materiais",  "Parm",
                                              "Premiacoes", "Regional", "Trabalhos"};
    for (const std::string& tabela : tabelas) {
        for (const char* ext : {".dat", ".idx"})
            EXPECT_TRUE(std::binary_search(copiados.begin(), copiados.end(), tabela + ext))
                << tabela << ext;
        EXPECT_EQ(ReadFile(copia + tabela + ".dat"), ReadFile(dados + tabela + ".dat")) << tabela;
    }

    // The submission archive, into a folder chosen in the folder dialog: the table files.
    const std::string envio = temp_.File("envio");
    std::filesystem::create_directories(envio);
    dialogs_->TextAnswers.push_back(envio);
    eventos = Escolhe("menuFinalizarZiparDados");
    std::vector<std::string> zips;
    for (const auto& e : std::filesystem::directory_iterator(envio)) zips.push_back(e.path());
    ASSERT_EQ(zips.size(), 1u);
    const std::string zip = zips.front();
    EXPECT_EQ(std::filesystem::path(zip).filename().string().rfind("QZ2022SP-TESQUIMO(dados-", 0), 0u)
        << zip;
    EXPECT_EQ(eventos, (std::vector<std::string>{
                           std::string("folder|") + desk::kTituloPastaDoZip, "sound|exclamation",
                           "message|Velantrisk 2022|" + desk::MensagemArquivoCriado(zip)}));
    const std::string listagem = reporttest::RunCommand("unzip -l '" + zip + "'");
    std::vector<std::string> nomes;
    for (size_t i = 0, fim; (fim = listagem.find('\n', i)) != std::string::npos; i = fim + 1) {
        const std::string linha = listagem.substr(i, fim - i);
        // "   Length  Date  Time  Name": the name after the time.
        if (linha.size() > 30 && linha[linha.size() - 1] != '-' && linha.find(":") != std::string::npos &&
            linha.rfind("Archive:", 0) != 0)
            nomes.push_back(linha.substr(linha.rfind(' ') + 1));
    }
    std::sort(nomes.begin(), nomes.end());
    std::vector<std::string> esperados = {"Categorias.blb", "Trabalhos.blb"};
    for (const std::string& tabela : tabelas)
        for (const char* ext : {".dat", ".idx"}) esperados.push_back(tabela + ext);
    std::sort(esperados.begin(), esperados.end());
    EXPECT_EQ(nomes, esperados) << listagem;
    EXPECT_NE(reporttest::RunCommand("unzip -tq '" + zip + "'").find("No errors detected"),
              std::string::npos);

    // Quit, and start again on the same folders as a new process would: everything is as it was.
    const std::vector<Linhas> antes = Tabelas();
    EXPECT_EQ(antes[2].size(), 2u);
    Escolhe("menuArquivosSair");
    EXPECT_FALSE(program_.MainWindow->isVisible());
    Encerra();
    desk::AppState() = desk::TAppState{};
    dialogs_->Events.clear();
    ASSERT_TRUE(desk::StartProgram(program_, 0));
    QTest::qWait(50);
    EXPECT_EQ(dialogs_->Log(), std::vector<std::string>{}) << "the printer is remembered";
    EXPECT_EQ(program_.MainWindow->windowTitle().toStdString(), "Velantrisk 2022 - [TESQUIMO]");
    EXPECT_EQ(desk::AppState().PathDados, dados);
    EXPECT_EQ(Tabelas(), antes);
    EXPECT_TRUE(std::filesystem::exists(dados + "impressas/" + pecaDoJornal));
    // The sheets are in their grid.
    Escolhe("menuArquivosTabelaFichas");
    grade = nullptr;
    for (QWidget* w : program_.MainWindow->findChildren<QWidget*>())
        if (auto* g = dynamic_cast<desk::TFormGridFichas*>(w)) grade = g;
    ASSERT_NE(grade, nullptr);
    const std::vector<std::pair<std::string, std::string>> fichasNaGrade = {
        {"1", "Campanha Sol de Verão"}, {"2", "Lua Cheia"}};
    for (int linha = 0; linha < 2; ++linha) {
        EXPECT_EQ(grade->DBGrid1->CellText(linha, 0), fichasNaGrade[linha].first);
        EXPECT_EQ(grade->DBGrid1->CellText(linha, 4), fichasNaGrade[linha].second);
    }
    EXPECT_EQ(grade->DBGrid1->ColumnTitle(4), "Título");
}

// The message boxes shown for real, as modal windows the person answers by key (the modal watcher
// hands each one to its handler); everything else, and a record of every box, goes to the
// scripted service.
class CaixasDeVerdade : public platform::ui::TDialogService {
  public:
    explicit CaixasDeVerdade(platform::ui::TScriptedDialogService& registro)
        : registro_(registro), qt_(platform::ui::MakeQtDialogService()) {}
    platform::ui::MsgButton Message(const platform::ui::MessageRequest& r) override {
        registro_.Message(r);
        return qt_->Message(r);
    }
    void PlaySound(platform::ui::Sound s) override { registro_.PlaySound(s); }
    void Beep(int f, int d) override { registro_.Beep(f, d); }
    std::optional<std::string> InputBox(const std::string& c, const std::string& p,
                                        const std::string& v) override {
        return registro_.InputBox(c, p, v);
    }
    std::optional<std::string> OpenFile(const platform::ui::FileDialogRequest& r) override {
        return registro_.OpenFile(r);
    }
    std::optional<std::string> SaveFile(const platform::ui::FileDialogRequest& r) override {
        return registro_.SaveFile(r);
    }
    std::optional<std::string> BrowseFolder(const std::string& t, const std::string& f) override {
        return registro_.BrowseFolder(t, f);
    }
    bool OpenUrl(const std::string& u) override { return registro_.OpenUrl(u); }
    std::optional<std::string> DefaultPrinterName() override {
        return registro_.DefaultPrinterName();
    }

  private:
    platform::ui::TScriptedDialogService& registro_;
    std::unique_ptr<platform::ui::TDialogService> qt_;
};

// Real message boxes while it lives; the scripted service comes back after.
class CaixasDeVerdadeScope {
  public:
    explicit CaixasDeVerdadeScope(platform::ui::TScriptedDialogService& registro)
        : anterior_(platform::ui::SetDialogs(std::make_unique<CaixasDeVerdade>(registro))) {}
    ~CaixasDeVerdadeScope() { platform::ui::SetDialogs(std::move(anterior_)); }

  private:
    std::unique_ptr<platform::ui::TDialogService> anterior_;
};

// A message box answered with Enter (its default button), as the person reads it and presses
// the key.
Modais::Handler RespondeComEnter() {
    return [](QWidget& caixa) {
        QWidget* alvo = caixa.focusWidget() != nullptr ? caixa.focusWidget() : &caixa;
        QTest::keyClick(alvo, Qt::Key_Return);
    };
}

// Lets the events of a click or a key run (a modal window, when one comes, is answered by the
// watcher meanwhile).
void Assenta() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Tab pressed where the focus is.
void Tab() {
    QWidget* foco = QApplication::focusWidget();
    ASSERT_NE(foco, nullptr);
    QTest::keyClick(foco, Qt::Key_Tab);
    Assenta();
}

// In an open list: the arrows down to the item of that text, then Enter.
void EscolheNaListaAberta(QComboBox* caixa, const QString& texto) {
    ASSERT_NE(QApplication::activePopupWidget(), nullptr) << "the list is open";
    const int alvo = caixa->findText(texto);
    ASSERT_GE(alvo, 0) << texto.toStdString();
    QAbstractItemView* lista = caixa->view();
    for (int i = 0; i <= caixa->count() && lista->currentIndex().row() != alvo; ++i)
        QTest::keyClick(lista, lista->currentIndex().row() < alvo ? Qt::Key_Down : Qt::Key_Up);
    QTest::keyClick(lista, Qt::Key_Return);
    Assenta();
}

// The sheet grid on the screen, or null.
desk::TFormGridFichas* GradeNaTela(QWidget& principal) {
    for (QWidget* w : principal.findChildren<QWidget*>())
        if (auto* g = dynamic_cast<desk::TFormGridFichas*>(w)) return g;
    return nullptr;
}

// The times a text was shown in a message box.
int VezesMostrada(const platform::ui::TScriptedDialogService& d, const std::string& texto) {
    const std::vector<std::string> m = d.Messages();
    return static_cast<int>(std::count(m.begin(), m.end(), texto));
}

// Saves a picture of the window when the environment names a folder for them (to look at the
// screen as the person sees it; the tests do not compare pictures).
void Fotografa(QWidget* janela, const std::string& nome) {
    const char* pasta = ::getenv("VELANTRISK_FOTOS");
    if (pasta == nullptr || *pasta == '\0') return;
    // On a real display the whole screen, so that an open list shows too.
    QPixmap foto = QGuiApplication::platformName() == "xcb" && janela->screen() != nullptr
                       ? janela->screen()->grabWindow(0)
                       : janela->grab();
    foto.save(QString::fromStdString(std::string(pasta) + "/" + nome + ".png"));
}

// The agency box of the sheet editor used with the mouse and the keyboard alone, then a second
// day: the company register makes a new company active while the sheet grid and the editor show
// the first company's entry; nothing of the first company can be deleted afterwards, and the
// morning's backup can still be restored from the menu.
TEST_F(FirstDay, TheAgencyBoxByMouseAndASecondDayWithACompanySwitch) {
    dialogs_->PrinterName = "Impressora Teste";
    const std::string dados = temp_.File("programa/") + "dados/";
    ASSERT_TRUE(desk::StartProgram(program_, 0));
    QTest::qWait(50);  // the first activation, once the window is on the screen
    modais_.Espera("FormEmpresas", [this](QWidget& w) { RegistraEmpresas(w, modais_); });
    Escolhe("menuArquivosNovaEmpresa");
    modais_.Espera("FormEscolheEmpresa", [](QWidget& w) {
        auto& escolha = static_cast<desk::TFormEscolheEmpresa&>(w);
        auto* linhas = escolha.DBGrid1->findChild<QTableView*>();
        ASSERT_NE(linhas, nullptr);
        Ativa(&escolha);
        linhas->setFocus();
        QTest::keyClick(linhas, Qt::Key_Down);
        QTest::keyClick(linhas, Qt::Key_Return);
        escolha.BtnOk->click();
    });
    Escolhe("menuArquivosSelecionaAtiva");
    ASSERT_EQ(desk::AppState().CodEmpresaAtiva, 1);

    // A new sheet: award, category and title first.
    modais_.Espera("FormAvisaPrimeiraFicha", [](QWidget& w) {
        w.findChild<QPushButton*>("BtnProsseguir")->click();
    });
    Escolhe("menuArquivosNovaFicha");
    desk::TFormFichaTecnica* f = desk::FichaTecnicaAberta();
    ASSERT_NE(f, nullptr);
    Ativa(f->window());
    EscolheNaLista(f->ComboBoxPremiacao, "Mídia Impressa", f->DBMemo1);
    while (QWidget* p = QApplication::activePopupWidget()) p->close();
    EscolheChave(f->LookupCategoria, platform::Variant(std::string("IMP101")));
    Digita(f->Caixa("Titulo"), "Campanha Sol de Verão", f->DBMemo1);
    Ativa(f->window());

    const std::string avisoDaAgencia =
        desk::TextoAgenciaSoNaTecnica(desk::NomeDaRegional(desk::AppState().CodRegionalAtiva));
    platform::ui::TDBLookupComboBox* agencia = f->DBLookupComboBoxAgencia;
    {
        CaixasDeVerdadeScope caixas(*dialogs_);
        dialogs_->Events.clear();
        // A click into the empty box opens its list: no box, the hint shows.
        QTest::mouseClick(agencia, Qt::LeftButton, {}, QPoint(8, agencia->height() / 2));
        Assenta();
        EXPECT_NE(QApplication::activePopupWidget(), nullptr) << "the click opened the list";
        EXPECT_TRUE(f->LabelAtencaoAgencia->isVisible());
        Fotografa(f->window(), "ficha-clique-na-agencia");
        EXPECT_EQ(VezesMostrada(*dialogs_, avisoDaAgencia), 0) << "no box for the list";
        // Escape closes the list; the box is still empty and still has the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        Assenta();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(VezesMostrada(*dialogs_, avisoDaAgencia), 0);
        // Leaving the empty box with Tab: one box, answered with Enter, and the focus back.
        modais_.Espera("", RespondeComEnter());
        Tab();
        QTest::qWaitFor([this] { return modais_.Vazia(); }, testsupport::kEventWaitMs);
        Assenta();
        Ativa(f->window());
        EXPECT_EQ(VezesMostrada(*dialogs_, avisoDaAgencia), 1);
        EXPECT_TRUE(agencia->hasFocus()) << "the focus is back in the agency box";
        // The list opened with the mouse again; the agency chosen in it with the keys.
        QTest::mouseClick(agencia, Qt::LeftButton, {}, QPoint(8, agencia->height() / 2));
        Assenta();
        EscolheNaListaAberta(agencia, "BETA DIGITAL (SP)");
        EXPECT_EQ(agencia->Text(), "BETA DIGITAL (SP)");
        Fotografa(f->window(), "ficha-agencia-escolhida");
        // Clicks into the chosen box and out of it, and Tab: an agency of the regional gives no
        // box at all.
        QTest::mouseClick(agencia, Qt::LeftButton, {}, QPoint(8, agencia->height() / 2));
        Assenta();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        Assenta();
        QTest::mouseClick(f->DBMemo1->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        Assenta();
        agencia->setFocus(Qt::BacktabFocusReason);
        Assenta();
        Tab();
        EXPECT_EQ(VezesMostrada(*dialogs_, avisoDaAgencia), 1) << "no box repeats";
        EXPECT_FALSE(f->LabelAtencaoAgencia->isVisible()) << "the hint goes with the leave";
        EXPECT_TRUE(modais_.Vazia());
    }
    Digita(f->Caixa("Cliente"), "Banco Exemplo", f->DBMemo1);
    Digita(f->DBEditData, "01032022", f->DBMemo1);
    f->BtnOK->click();
    ASSERT_EQ(f->DBInscricao->text().toStdString(), "1");

    // Its newspaper piece.
    const std::vector<std::string> jornal = AnexaJornal(f);
    ASSERT_TRUE(modais_.Vazia());
    ASSERT_FALSE(jornal.empty());
    const std::string peca = dados + "impressas/" + jornal.front();
    ASSERT_TRUE(std::filesystem::exists(peca));
    f->BtnFim->click();
    QApplication::processEvents();

    // The morning's backup.
    const std::string copia = temp_.File("backup/");
    Escolhe("menuGravacoesGravarBackup");
    auto* painel = program_.MainWindow->findChild<desk::TPainelDeBackup*>();
    ASSERT_NE(painel, nullptr);
    Digita(painel->Dir1->Edit(), QString::fromStdString(copia), painel->BtnProssegue);
    painel->BtnProssegue->click();
    QApplication::processEvents();
    ASSERT_TRUE(std::filesystem::exists(copia + "Trabalhos.dat"));

    // The second day: the grid, and the entry opened from it with a double click.
    Escolhe("menuArquivosTabelaFichas");
    desk::TFormGridFichas* grade = GradeNaTela(*program_.MainWindow);
    ASSERT_NE(grade, nullptr);
    auto* linhas = grade->DBGrid1->findChild<QTableView*>();
    ASSERT_NE(linhas, nullptr);
    Ativa(grade->window());
    const QPoint primeira = linhas->visualRect(linhas->model()->index(0, 1)).center();
    QTest::mouseClick(linhas->viewport(), Qt::LeftButton, {}, primeira);
    QTest::mouseDClick(linhas->viewport(), Qt::LeftButton, {}, primeira);
    ASSERT_NE(desk::FichaTecnicaAberta(), nullptr);
    EXPECT_EQ(desk::FichaTecnicaAberta()->DBInscricao->text().toStdString(), "1");

    // "Cadastro de Empresas", "Nova", a third company typed in and saved: it is the active one.
    modais_.Espera("FormEmpresas", [&modais = modais_](QWidget& janela) {
        auto& w = static_cast<desk::TFormEmpresas&>(janela);
        w.BtnMais->click();
        DigitaEmpresa(w, "Orion Ltda");
        modais.Espera("FormCadAgencia", [](QWidget& d) {
            static_cast<desk::TFormCadAgencia&>(d).BtnGrava->click();
        });
        w.BtnOK->click();
        w.BtnFim->click();
    });
    Escolhe("menuArquivosCadastroEmpresas");
    EXPECT_EQ(desk::AppState().CodEmpresaAtiva, 3);
    EXPECT_EQ(program_.MainWindow->windowTitle().toStdString(), "Velantrisk 2022 - [ORION]");
    QApplication::processEvents();
    // The windows of the former company are gone; the sheet commands follow the new one.
    EXPECT_EQ(GradeNaTela(*program_.MainWindow), nullptr) << "the grid of TESQUIMO closed";
    EXPECT_EQ(desk::FichaTecnicaAberta(), nullptr) << "the editor of TESQUIMO closed";
    EXPECT_FALSE(program_.MainWindow->Item("menuArquivosTabelaFichas")->isEnabled());
    EXPECT_FALSE(program_.MainWindow->Item("ToolBtnBrowseFicha")->isVisible());
    EXPECT_EQ(Le("SELECT Cinsc, CodEmpresa FROM Trabalhos", {"Cinsc", "CodEmpresa"}),
              (Linhas{{"1", "1"}}));
    EXPECT_TRUE(std::filesystem::exists(peca));

    // The morning's backup is still reachable from the menu: restoring it brings TESQUIMO back
    // as the active company with its entry.
    EXPECT_TRUE(program_.MainWindow->Item("menuGravacoesRecuperarBackup")->isEnabled());
    Escolhe("menuGravacoesRecuperarBackup");
    ASSERT_TRUE(painel->isVisible());
    EXPECT_EQ(painel->Dir1->Texto(), copia);
    dialogs_->MessageAnswers.push_back(platform::ui::MsgButton::Yes);
    Ativa(program_.MainWindow.get());
    painel->BtnProssegue->setFocus();
    QTest::keyClick(painel->BtnProssegue, Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_EQ(desk::AppState().CodEmpresaAtiva, 1);
    EXPECT_EQ(program_.MainWindow->windowTitle().toStdString(), "Velantrisk 2022 - [TESQUIMO]");
    EXPECT_TRUE(program_.MainWindow->Item("menuArquivosTabelaFichas")->isEnabled());
    EXPECT_EQ(Le("SELECT Cinsc, CodEmpresa FROM Trabalhos", {"Cinsc", "CodEmpresa"}),
              (Linhas{{"1", "1"}}));

    // A restore with the grid open: the grid of the replaced data closes.
    Escolhe("menuArquivosTabelaFichas");
    ASSERT_NE(GradeNaTela(*program_.MainWindow), nullptr);
    Escolhe("menuGravacoesRecuperarBackup");
    dialogs_->MessageAnswers.push_back(platform::ui::MsgButton::Yes);
    Ativa(program_.MainWindow.get());
    painel->BtnProssegue->setFocus();
    QTest::keyClick(painel->BtnProssegue, Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_EQ(GradeNaTela(*program_.MainWindow), nullptr) << "no grid over the replaced data";
    EXPECT_TRUE(program_.MainWindow->Item("menuArquivosTabelaFichas")->isEnabled());
    EXPECT_EQ(desk::AppState().CodEmpresaAtiva, 1);
}

// A grid and an editor left on the screen of a company that is no longer the active one (the
// switch made by a way that did not close them) let no click reach their rows: neither delete
// button touches the entry or its JPG, the editor closes, and the grid, active again, shows the
// active company's entries.
TEST_F(FirstDay, AStaleSheetGridAndEditorTouchNoRowOfAnotherCompany) {
    dialogs_->PrinterName = "Impressora Teste";
    const std::string dados = temp_.File("programa/") + "dados/";
    ASSERT_TRUE(desk::StartProgram(program_, 0));
    QTest::qWait(50);
    modais_.Espera("FormEmpresas", [this](QWidget& w) { RegistraEmpresas(w, modais_); });
    Escolhe("menuArquivosNovaEmpresa");
    ASSERT_EQ(desk::AppState().CodEmpresaAtiva, 2);  // LUMEN, with its own agency
    modais_.Espera("FormAvisaPrimeiraFicha", [](QWidget& w) {
        w.findChild<QPushButton*>("BtnProsseguir")->click();
    });
    Escolhe("menuArquivosNovaFicha");
    desk::TFormFichaTecnica* f = desk::FichaTecnicaAberta();
    ASSERT_NE(f, nullptr);
    Ativa(f->window());
    PreencheFicha(f, "Mídia Impressa", "IMP101", "Lua Nova", 3, "Banco Exemplo");
    f->BtnOK->click();
    ASSERT_EQ(f->DBInscricao->text().toStdString(), "1");
    const std::vector<std::string> jornal = AnexaJornal(f);
    ASSERT_FALSE(jornal.empty());
    const std::string peca = dados + "impressas/" + jornal.front();
    f->BtnFim->click();
    QApplication::processEvents();

    // The grid, and the entry opened from it in the editor.
    Escolhe("menuArquivosTabelaFichas");
    desk::TFormGridFichas* grade = GradeNaTela(*program_.MainWindow);
    ASSERT_NE(grade, nullptr);
    auto* linhas = grade->DBGrid1->findChild<QTableView*>();
    ASSERT_NE(linhas, nullptr);
    Ativa(grade->window());
    const QPoint primeira = linhas->visualRect(linhas->model()->index(0, 1)).center();
    QTest::mouseClick(linhas->viewport(), Qt::LeftButton, {}, primeira);
    QTest::mouseDClick(linhas->viewport(), Qt::LeftButton, {}, primeira);
    f = desk::FichaTecnicaAberta();
    ASSERT_NE(f, nullptr);
    // Another company became the active one while both windows stayed (stored as the program's
    // active-company routine stores it).
    ASSERT_TRUE(desk::BD()->DefineEmpresaAtiva(1, "SP", "TESQUIMO"));
    ASSERT_EQ(desk::AppState().CodEmpresaAtiva, 1);
    dialogs_->Events.clear();
    // "Excluir" in the editor, then "Gravar" of an edit: the notice, and the editor closes.
    dialogs_->MessageAnswers.push_back(platform::ui::MsgButton::Yes);  // were it asked
    Ativa(f->window());
    QTest::mouseClick(f->BtnExclui, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(dialogs_->Messages(), std::vector<std::string>{desk::kFichaDeOutraEmpresa})
        << "no delete question, only the notice";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(desk::AppState().FichaTecnicaAberta) << "the editor of the former company closed";
    EXPECT_EQ(desk::FichaTecnicaAberta(), nullptr);
    // The grid, the active child again, reads its rows afresh: the active company has none.
    QApplication::processEvents();
    EXPECT_EQ(grade->DBGrid1->CellText(0, 0), "") << "the grid shows the active company's entries";
    // The former company active again, its grid opened anew; then the switch while the grid
    // itself is on the screen: "Excluir o trabalho selecionado" in the grid.
    ASSERT_TRUE(desk::BD()->DefineEmpresaAtiva(2, "SP", "LUMEN"));
    QTest::mouseClick(grade->BtnFim, Qt::LeftButton);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Escolhe("menuArquivosTabelaFichas");
    grade = GradeNaTela(*program_.MainWindow);
    ASSERT_NE(grade, nullptr);
    ASSERT_EQ(grade->DBGrid1->CellText(0, 0), "1");
    ASSERT_TRUE(desk::BD()->DefineEmpresaAtiva(1, "SP", "TESQUIMO"));
    dialogs_->Events.clear();
    Ativa(grade->window());
    QTest::mouseClick(grade->BtnExclui, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(dialogs_->Messages(), std::vector<std::string>{desk::kFichaDeOutraEmpresa})
        << "no delete question, only the notice";
    EXPECT_EQ(Le("SELECT Cinsc, CodEmpresa FROM Trabalhos", {"Cinsc", "CodEmpresa"}),
              (Linhas{{"1", "2"}}));
    EXPECT_TRUE(std::filesystem::exists(peca));
    EXPECT_EQ(grade->DBGrid1->CellText(0, 0), "") << "the grid shows the active company's entries";
    dialogs_->MessageAnswers.clear();
}

// Every file of the folder and its sub-folders with its bytes.
std::map<std::string, std::string> ConteudoDaPasta(const std::string& pasta) {
    std::map<std::string, std::string> conteudo;
    for (const auto& e : std::filesystem::recursive_directory_iterator(pasta))
        if (e.is_regular_file()) conteudo[e.path().string()] = ReadFile(e.path().string());
    return conteudo;
}

// While it lives, the folder, its sub-folders and their files have no write permission at all
// (which binds the superuser too, as the engine reads a file's read-only attribute).
class PastaSomenteLeitura {
  public:
    explicit PastaSomenteLeitura(std::string pasta) : pasta_(std::move(pasta)) { Marca(false); }
    ~PastaSomenteLeitura() { Marca(true); }

  private:
    void Marca(bool gravavel) {
        std::vector<std::filesystem::path> pastas{pasta_};
        for (const auto& e : std::filesystem::recursive_directory_iterator(pasta_)) {
            if (e.is_directory())
                pastas.push_back(e.path());
            else
                ::chmod(e.path().c_str(), gravavel ? 0644 : 0444);
        }
        for (const auto& p : pastas) ::chmod(p.c_str(), gravavel ? 0755 : 0555);
    }
    std::string pasta_;
};

// A data folder that cannot be written: the start says so once, in Portuguese; the companies,
// the sheet grid and a sheet opened from the grid with a double click (twice) are shown as
// stored; no command that writes is offered, typing changes nothing, nothing fails, and no byte
// of the folder changes.
TEST_F(FirstDay, AReadOnlyDataFolderIsShownOnlyAndNothingFails) {
    dialogs_->PrinterName = "Impressora Teste";
    const std::string dados = temp_.File("programa/") + "dados/";
    ASSERT_TRUE(desk::StartProgram(program_, 0));
    QTest::qWait(50);
    using testsupport::InsereLinha;
    InsereLinha("Empresas", {{"CodEmpresa", "1"}, {"Empresa", "TESQUIMO"}, {"CodRegional", "SP"},
                             {"CodArea", "7"}, {"Cidade", "São Paulo"}, {"Estado", "SP"}});
    InsereLinha("Parm", {{"Empresa", "1"}, {"CodRegional", "SP"}});
    InsereLinha("Agencias",
                {{"CodAgencia", "1"}, {"Agencia", "ALFA"}, {"Estado", "SP"}, {"CodEmpresa", "1"}});
    for (const auto& [cinsc, titulo] : {std::pair{"1", "Sol de Verão"}, std::pair{"2", "Lua"}})
        InsereLinha("Trabalhos", {{"Cinsc", cinsc}, {"CodEmpresa", "1"}, {"CodCategoria", "IMP101"},
                                  {"Titulo", titulo}, {"Cliente", "Banco Exemplo"},
                                  {"CodAgencia", "1"}, {"Isolada", "Verdadeiro"}});
    Encerra();

    PastaSomenteLeitura protegida(dados);
    const std::map<std::string, std::string> antes = ConteudoDaPasta(dados);
    dialogs_->Events.clear();
    ASSERT_TRUE(desk::StartProgram(program_, 0));
    QTest::qWait(50);
    const std::string aviso = desk::TextoDadosSomenteLeitura(dados, "2022");
    EXPECT_EQ(dialogs_->Log(), (std::vector<std::string>{"sound|exclamation", "message|Alerta|" + aviso}));
    EXPECT_EQ(program_.MainWindow->windowTitle().toStdString(), "Velantrisk 2022 - [TESQUIMO]");
    for (const char* item : {"menuArquivosNovaEmpresa", "menuArquivosNovaFicha",
                             "menuFerramentasLimpaDeletadas", "menuFerramentasRegeneraIndex",
                             "menuGravacoesRecuperarBackup"})
        EXPECT_FALSE(program_.MainWindow->Item(item)->isEnabled()) << item;

    Escolhe("menuArquivosTabelaFichas");
    desk::TFormGridFichas* grade = GradeNaTela(*program_.MainWindow);
    ASSERT_NE(grade, nullptr);
    EXPECT_FALSE(grade->BtnExclui->isEnabled());
    auto* linhas = grade->DBGrid1->findChild<QTableView*>();
    ASSERT_NE(linhas, nullptr);
    for (int vez = 1; vez <= 2; ++vez) {
        SCOPED_TRACE(vez);
        Ativa(grade->window());
        const QPoint primeira = linhas->visualRect(linhas->model()->index(0, 1)).center();
        QTest::mouseClick(linhas->viewport(), Qt::LeftButton, {}, primeira);
        QTest::mouseDClick(linhas->viewport(), Qt::LeftButton, {}, primeira);
        desk::TFormFichaTecnica* f = desk::FichaTecnicaAberta();
        ASSERT_NE(f, nullptr);
        Ativa(f->window());
        EXPECT_EQ(f->DBInscricao->text().toStdString(), "1");
        EXPECT_EQ(f->Caixa("Titulo")->Text(), "Sol de Verão");
        EXPECT_EQ(f->ComboBoxPremiacao->currentText().toStdString(), "Mídia Impressa");
        for (QWidget* w : std::initializer_list<QWidget*>{f->BtnOK, f->BtnMais, f->BtnExclui,
                                                          f->BtnCancel, f->ComboBoxPremiacao})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        Digita(f->Caixa("Titulo"), "Outro", f->DBMemo1);
        EXPECT_EQ(f->Caixa("Titulo")->Text(), "Sol de Verão") << "the box takes no key";
        QTest::keyClick(f->Caixa("Cliente")->lineEdit(), Qt::Key_PageDown);
        EXPECT_EQ(f->DBInscricao->text().toStdString(), "2");
        EXPECT_EQ(f->Caixa("Titulo")->Text(), "Lua");
        f->BtnFim->click();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(desk::FichaTecnicaAberta(), nullptr);
    }

    modais_.Espera("FormEmpresas", [](QWidget& janela) {
        auto& w = static_cast<desk::TFormEmpresas&>(janela);
        EXPECT_EQ(w.DBEditEmpresa->Text(), "TESQUIMO");
        for (QWidget* b : std::initializer_list<QWidget*>{w.BtnOK, w.BtnMais, w.BtnExclui,
                                                          w.BtnCadastraAgencias})
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        Digita(w.Edit("DBEditCidade"), "Outra", w.DBEditEmpresa);
        EXPECT_EQ(w.Edit("DBEditCidade")->Text(), "São Paulo");
        w.BtnFim->click();
    });
    Escolhe("menuArquivosCadastroEmpresas");

    // Later activations say nothing more.
    program_.MainWindow->FormActivate();
    EXPECT_EQ(dialogs_->Messages(), std::vector<std::string>{aviso});
    Encerra();
    EXPECT_EQ(ConteudoDaPasta(dados), antes) << "no byte of the folder changed";
}

// The program installed for every user in a folder the user may not write, the installation's
// tables beside it, and user folders where it never ran. The folder is a read-only mount, which
// the superuser cannot write either; without the right to mount, a folder without write
// permission serves an ordinary user.
class FirstDayFromAReadOnlyInstallation : public FirstDay {
  protected:
    void SetUp() override {
        FirstDay::SetUp();
        const std::string instalacao = temp_.File("instalacao");
        testsupport::InstalaDadosIniciais(instalacao);
        programa_ = temp_.File("programa-instalado");
        std::filesystem::create_directories(programa_);
        if (::mount(instalacao.c_str(), programa_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            montada_ = true;
            ASSERT_EQ(::mount(nullptr, programa_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                              nullptr),
                      0)
                << "the installation's mount made read-only";
        } else if (::geteuid() != 0) {
            programa_ = instalacao;
            protegida_ = true;
            ::chmod(instalacao.c_str(), 0555);
        } else {
            GTEST_SKIP() << "no read-only mount can be made here, and the superuser writes "
                            "every other folder";
        }
        ASSERT_NE(::access(programa_.c_str(), W_OK), 0) << "the installation cannot be written";
        platform::ui::OverrideProgramFolder("");
        platform::ui::OverrideExecutableFolder(programa_);
    }
    void TearDown() override {
        FirstDay::TearDown();
        platform::ui::OverrideExecutableFolder("");
        if (montada_) ::umount2(programa_.c_str(), MNT_DETACH);
        if (protegida_) ::chmod(programa_.c_str(), 0755);
    }

    std::string programa_;
    bool montada_ = false;
    bool protegida_ = false;
    ScopedEnv home_{"HOME", temp_.File("usuario")};
    ScopedEnv dadosDoUsuario_{"XDG_DATA_HOME", temp_.File("usuario/.local/share")};
};

// The start makes the program folder under the user's data folder, takes the installation's
// tables from beside the program, says nothing but the printer question, and "Nova Empresa"
// registers the companies; the installation is left as it was.
TEST_F(FirstDayFromAReadOnlyInstallation, StartsWithEveryTableAndRegistersCompanies) {
    auto arquivos = [](const std::string& pasta) {
        std::vector<std::string> nomes;
        for (const auto& e : std::filesystem::recursive_directory_iterator(pasta))
            nomes.push_back(std::filesystem::relative(e.path(), pasta).string());
        std::sort(nomes.begin(), nomes.end());
        return nomes;
    };
    const std::vector<std::string> instalados = arquivos(programa_);
    dialogs_->PrinterName = "Impressora Teste";
    ASSERT_TRUE(desk::StartProgram(program_, 0));
    QTest::qWait(50);  // the first activation, once the window is on the screen
    EXPECT_TRUE(program_.MainWindow->isVisible());
    const std::string pasta = temp_.File("usuario/.local/share/Velantrisk2022/");
    EXPECT_EQ(desk::AppState().PathExe, pasta);
    EXPECT_EQ(desk::AppState().PathDados, pasta + "dados/");
    EXPECT_EQ(dialogs_->Log(), std::vector<std::string>{"printer"}) << "nothing went wrong";
    std::vector<std::string> tabelas;
    for (const auto& e : std::filesystem::directory_iterator(pasta + "dados/"))
        if (e.path().extension() == ".dat") tabelas.push_back(e.path().filename().string());
    std::sort(tabelas.begin(), tabelas.end());
    EXPECT_EQ(tabelas, (std::vector<std::string>{"Agencias.dat", "Areas.dat", "Categorias.dat",
                                                 "Codareas.dat", "Empresas.dat", "Faixas.dat",
                                                 "Materiais.dat", "Parm.dat", "Premiacoes.dat",
                                                 "Regional.dat", "Trabalhos.dat"}));

    modais_.Espera("FormEmpresas", [this](QWidget& w) { RegistraEmpresas(w, modais_); });
    EXPECT_EQ(Escolhe("menuArquivosNovaEmpresa"), std::vector<std::string>{})
        << "no message while registering";
    EXPECT_EQ(Le("SELECT CodEmpresa, Empresa FROM Empresas ORDER BY CodEmpresa",
                 {"CodEmpresa", "Empresa"}),
              (Linhas{{"1", "TESQUIMO"}, {"2", "LUMEN"}}));
    EXPECT_EQ(arquivos(programa_), instalados) << "nothing was written into the installation";
}

}  // namespace
