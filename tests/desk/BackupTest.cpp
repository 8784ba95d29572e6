// Backup and restore on a real data folder: the program's tables, one of them (Agencias) made by
// the engine for the test with a cursor open on it while the copies run, the data read back by
// reopening that table after the restore.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/CaixaDePasta.h"
#include "desk/CopiaDeSeguranca.h"
#include "desk/PainelDeBackup.h"
#include "engine/cursor/TableCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/DadosCompletos.h"
#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/DeclaredField.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace desk;
using namespace engine::storage;
using engine::cursor::TTableCursor;
using platform::ui::MsgButton;
using platform::ui::MsgIcon;
using platform::ui::TScriptedDialogsScope;
using testsupport::TempFolder;

constexpr int kNome = 2;

std::string Titulo() {
    return platform::ui::ApplicationTitle();
}

// The data module as the copies see it: one table "Agencias" of the data folder, open in a
// cursor whenever the database is connected.
class TDadosDeTeste : public TDadosDaCopia {
  public:
    explicit TDadosDeTeste(const std::string& pasta) : pasta_(pasta) {
        engine_.BuildLocaleList();
        directory_ = session_->OpenDataDirectory("Velantrisk", pasta_, {});
        std::unique_ptr<TTableCursor> maker = TTableCursor::Create(directory_);
        maker->SetTableName("Agencias");
        maker->Modes().Exclusive = true;
        TTableDefinition definition;
        definition.Fields = {testsupport::Field(1, "Cod", TFieldDataType::Integer),
                             testsupport::Field(2, "Nome", TFieldDataType::String, 40)};
        definition.Indexes = {TIndexDescriptor{}};
        EXPECT_EQ(maker->CreateTable(definition, {}), 0);
        Conecta();
    }
    ~TDadosDeTeste() override {
        cursor_.reset();
        session_->FreeDirectories();
    }

    void FechaDataSets() override {
        Log.push_back("fecha");
        cursor_.reset();
    }
    void Desconecta() override {
        Log.push_back("desconecta");
        cursor_.reset();
        session_->FreeDirectories();
        directory_ = nullptr;
    }
    void Conecta() override {
        Log.push_back("conecta");
        if (directory_ == nullptr)
            directory_ = session_->OpenDataDirectory("Velantrisk", pasta_, {});
        cursor_ = TTableCursor::Create(directory_);
        cursor_->SetTableName("Agencias");
        cursor_->OpenCursor();
    }
    void AtualizaJanela() override { Log.push_back("janela"); }
    void MostraStatus(const std::string& texto) override { Status.push_back(texto); }
    void MostraProgresso(int feitos, int total) override {
        if (total > 0) ++Passos;
        (void)feitos;
    }

    // Appends a name through the open cursor (reopened when a copy closed it).
    void Acrescenta(const std::string& nome) {
        if (!cursor_) Conecta();
        std::vector<std::uint8_t> record(cursor_->GetRecordSize());
        cursor_->InitRecord(record.data());
        cursor_->SetFieldValue(kNome, record.data(),
                               reinterpret_cast<const std::uint8_t*>(nome.c_str()));
        cursor_->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
    }
    // The names in the table, read by a cursor opened afresh.
    std::vector<std::string> Nomes() {
        if (!cursor_) Conecta();
        std::unique_ptr<TTableCursor> leitor = TTableCursor::Create(directory_);
        leitor->SetTableName("Agencias");
        leitor->OpenCursor();
        std::vector<std::string> nomes;
        std::vector<std::uint8_t> record(leitor->GetRecordSize());
        std::vector<std::uint8_t> value(leitor->GetFieldDef(kNome).PhysicalSize + 1);
        leitor->SetToBegin();
        while (leitor->GetNextRecord(record.data()) == 0) {
            std::fill(value.begin(), value.end(), 0);
            leitor->GetFieldValue(kNome, record.data(), value.data());
            nomes.emplace_back(reinterpret_cast<const char*>(value.data()));
        }
        return nomes;
    }

    std::vector<std::string> Log;
    std::vector<std::string> Status;
    int Passos = 0;

  private:
    std::string pasta_;
    TDataEngine engine_;
    std::unique_ptr<TDataSession> session_ = std::make_unique<TDataSession>(&engine_);
    TDataDirectory* directory_ = nullptr;
    std::unique_ptr<TTableCursor> cursor_;
};

class BackupTest : public ::testing::Test {
  protected:
    BackupTest() {
        testsupport::EnsureApplication();
        AppState().PathExe = programa.Path();
        AppState().ArquivoIni = "Velantrisk2022.ini";
        AppState().Ano = "2022";
        AppState().PathDados = dados.Path();
        // Every table of the program but Agencias, which TDadosDeTeste makes.
        testsupport::CriaDadosCompletos(dados.Path(), 0);
        for (const char* arquivo : {"Agencias.dat", "Agencias.idx"})
            std::filesystem::remove(dados / arquivo);
    }
    ~BackupTest() override {
        AppState().PathExe.clear();
        AppState().ArquivoIni.clear();
        AppState().PathDados.clear();
        AppState().ModoBackup.clear();
        AppState().ArquivosIndevidos.clear();
    }

    // "Atual" backed up into copias, then "Novo" appended.
    bool BackupEntreDuasMudancas(TDadosDeTeste& banco) {
        banco.Acrescenta("Atual");
        AppState().ModoBackup = kModoExporta;
        const bool copiou = CopiaBackup(copias.Path(), banco);
        banco.Acrescenta("Novo");
        return copiou;
    }

    TempFolder programa{"dk8-programa"};
    TempFolder dados{"dk8-dados"};
    TempFolder copias{"dk8-copias"};
};

TEST(BackupRules, DataFileNamesAndTableFiles) {
    struct Caso {
        const char* nome;
        bool dados;
        bool tabela;
    } casos[] = {
        {"Agencias.dat", true, true},   {"AGENCIAS.IDX", true, true}, {"Materiais.blb", true, true},
        {"Areas.dat", true, true},  // inside "CODAREAS"
        {"kestra.lck", true, false},    {"notas.txt", false, false},  {"Agencias.txt", true, false},
        {"Trabalhos.dbk", true, false}, {"Outra.dat", false, false},  {".dat", true, false},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(EhArquivoDeDados(c.nome), c.dados) << c.nome;
        EXPECT_EQ(EhArquivoDeTabela(c.nome), c.tabela) << c.nome;
    }
    // Only the first ".dat" goes: "PARM.DAT" is not in the text.
    EXPECT_FALSE(EhArquivoDeDados("parm.dat.dat"));
}

TEST_F(BackupTest, BackupCopiesTheDataFilesAndRestoreBringsThemBack) {
    TDadosDeTeste banco(dados.Path());
    banco.Acrescenta("Abreu");
    banco.Acrescenta("Barros");
    dados.Write("notas.txt", "não é dado");
    // A table's journal belongs to the running engine, as the lock file: neither is copied,
    // neither is unexpected.
    dados.Write("Areas.jnl", "");
    ASSERT_TRUE(std::filesystem::exists(dados / kArquivoDeTravas));

    // A typed folder without a trailing "/" that does not exist yet.
    const std::string destino = copias.Dir() + "/novo";
    TScriptedDialogsScope dialogs;
    AppState().ModoBackup = kModoExporta;
    ASSERT_TRUE(CopiaBackup(destino, banco));
    // Every table file; "Areas.dat" too, because its name occurs inside "CODAREAS".
    const std::vector<std::string> tabelas = testsupport::ArquivosDeTabela(dados.Path());
    EXPECT_EQ(ArquivosDaPasta(destino), tabelas);
    EXPECT_EQ(tabelas.size(), 24U);
    EXPECT_NE(std::find(tabelas.begin(), tabelas.end(), "Areas.dat"), tabelas.end());
    // Nothing of the copy's own: no hidden folder is left.
    for (const auto& entrada : std::filesystem::directory_iterator(destino))
        EXPECT_NE(entrada.path().filename().string().front(), '.') << entrada.path();
    EXPECT_EQ(AppState().ArquivosIndevidos, "notas.txt, ");
    EXPECT_EQ(LeIni(kSecaoIni, "BackupFolder"), destino + "/");
    EXPECT_EQ(dialogs->Log(),
              (std::vector<std::string>{
                  "message|" + Titulo() + "|" + kBackupRealizado, "beep|100|0", "sound|exclamation",
                  "message|" + Titulo() + "|" + MensagemArquivosIndevidos("notas.txt, ")}));
    EXPECT_EQ(banco.Status, (std::vector<std::string>{kStatusExportando, " "}));
    EXPECT_GT(banco.Passos, 0);

    // Changes after the backup are undone by the restore; the lock file stays the engine's.
    banco.Acrescenta("Depois");
    struct stat antes {};
    ASSERT_EQ(::stat((dados / kArquivoDeTravas).c_str(), &antes), 0);
    banco.Log.clear();
    AppState().ModoBackup = kModoImporta;
    dialogs->MessageAnswers = {MsgButton::Yes};
    ASSERT_TRUE(CopiaBackup(destino + "/", banco));
    EXPECT_EQ(banco.Log, (std::vector<std::string>{"desconecta", "conecta", "janela"}));
    EXPECT_EQ(banco.Nomes(), (std::vector<std::string>{"Abreu", "Barros"}));
    struct stat depois {};
    ASSERT_EQ(::stat((dados / kArquivoDeTravas).c_str(), &depois), 0);
    EXPECT_EQ(antes.st_ino, depois.st_ino);
    EXPECT_EQ(dados.Read("notas.txt"), "não é dado");
    const std::vector<std::string> mensagens = dialogs->Messages();
    ASSERT_GE(mensagens.size(), 2U);
    EXPECT_EQ(mensagens[mensagens.size() - 2], kPerguntaImportacao);
    EXPECT_EQ(mensagens.back(), kRecuperacaoRealizada);
    // No temporary file is left beside the data.
    for (const std::string& nome : ArquivosDaPasta(dados.Path()))
        EXPECT_NE(nome.front(), '.') << nome;
}

TEST_F(BackupTest, ARestoreAnsweredNoOrFromAnEmptyFolderReplacesNothing) {
    TDadosDeTeste banco(dados.Path());
    TScriptedDialogsScope dialogs;
    ASSERT_TRUE(BackupEntreDuasMudancas(banco));

    AppState().ModoBackup = kModoImporta;
    banco.Log.clear();
    dialogs->MessageAnswers = {MsgButton::No};
    EXPECT_FALSE(CopiaBackup(copias.Path(), banco));
    EXPECT_TRUE(banco.Log.empty());
    EXPECT_EQ(banco.Nomes(), (std::vector<std::string>{"Atual", "Novo"}));

    TempFolder vazia{"dk8-vazia"};
    dialogs->MessageAnswers = {MsgButton::Yes};
    EXPECT_TRUE(CopiaBackup(vazia.Path(), banco));
    EXPECT_EQ(dialogs->Messages().back(), MensagemSemArquivosDeDados(vazia.Path()));
    EXPECT_EQ(banco.Nomes(), (std::vector<std::string>{"Atual", "Novo"}));
}

TEST_F(BackupTest, ACopyThatFailsIsReportedAndARestoreReplacesNothing) {
    TDadosDeTeste banco(dados.Path());
    TScriptedDialogsScope dialogs;
    ASSERT_TRUE(BackupEntreDuasMudancas(banco));

    // A table file of the backup that cannot be read (its first byte gives an I/O error).
    std::filesystem::remove(copias / "Parm.dat");
    std::filesystem::create_symlink("/proc/self/mem", copias / "Parm.dat");
    AppState().ModoBackup = kModoImporta;
    dialogs->MessageAnswers = {MsgButton::Yes};
    const std::size_t antes = dialogs->Messages().size();
    const std::map<std::string, std::string> dadosAntes = testsupport::BytesDasTabelas(dados.Path());
    EXPECT_TRUE(CopiaBackup(copias.Path(), banco));
    const std::vector<std::string> mensagens = dialogs->Messages();
    ASSERT_EQ(mensagens.size(), antes + 2);
    EXPECT_EQ(mensagens.back(),
              MensagemFalhaDaCopia(false, dados.Path(), TFalhaDaCopia("Parm.dat", EIO)));
    EXPECT_EQ(banco.Nomes(), (std::vector<std::string>{"Atual", "Novo"}));
    EXPECT_TRUE(testsupport::BytesDasTabelas(dados.Path()) == dadosAntes);
    for (const std::string& nome : ArquivosDaPasta(dados.Path()))
        EXPECT_NE(nome.front(), '.') << nome;

    // The same file in the data folder makes the backup fail: no done message, and the backup
    // made before stays as it was.
    std::filesystem::remove(copias / "Parm.dat");
    std::filesystem::copy_file(dados / "Parm.dat", copias / "Parm.dat");
    const std::map<std::string, std::string> copiaAntes =
        testsupport::BytesDasTabelas(copias.Path());
    std::filesystem::remove(dados / "Parm.dat");
    std::filesystem::create_symlink("/proc/self/mem", dados / "Parm.dat");
    AppState().ModoBackup = kModoExporta;
    dialogs->Events.clear();
    EXPECT_TRUE(CopiaBackup(copias.Path(), banco));
    EXPECT_EQ(dialogs->Messages(),
              (std::vector<std::string>{MensagemFalhaDaCopia(
                  true, copias.Path(), TFalhaDaCopia("Parm.dat", EIO))}));
    EXPECT_TRUE(testsupport::BytesDasTabelas(copias.Path()) == copiaAntes);
}

TEST_F(BackupTest, ThePanelOpensForEachDirectionAndACancelledBrowserDoesNothing) {
    TDadosDeTeste banco(dados.Path());
    banco.Log.clear();
    TScriptedDialogsScope dialogs;
    TPainelDeBackup painel(banco);
    EXPECT_TRUE(painel.isHidden());

    painel.AbreParaBackup();
    EXPECT_EQ(AppState().ModoBackup, kModoExporta);
    EXPECT_EQ(painel.Label1->text().toStdString(), kLabelBackup1);
    EXPECT_EQ(painel.Label2->text().toStdString(), kLabelBackup2);
    EXPECT_EQ(painel.LabelPastaInexistente->text().toStdString(), kNotaBackup);
    EXPECT_EQ(painel.Dir1->Texto(), PastaDeBackupPadrao());
    EXPECT_EQ(painel.Label1->buddy(), painel.Dir1->Edit());

    // The browser cancelled: no copy, the panel as it was.
    dialogs->TextAnswers = {std::nullopt};
    painel.Dir1->Escolhe();
    EXPECT_TRUE(banco.Log.empty());
    EXPECT_EQ(painel.Dir1->Texto(), PastaDeBackupPadrao());
    EXPECT_TRUE(dialogs->Messages().empty());

    // A folder picked copies at once.
    dialogs->TextAnswers = {copias.Dir()};
    painel.Dir1->Escolhe();
    EXPECT_TRUE(std::filesystem::exists(copias / "Agencias.dat"));
    EXPECT_EQ(dialogs->Messages().front(), kBackupRealizado);

    painel.AbreParaRecuperacao();
    EXPECT_EQ(AppState().ModoBackup, kModoImporta);
    EXPECT_EQ(painel.Dir1->Texto(), copias.Path());
    EXPECT_EQ(painel.Label1->text().toStdString(), kLabelRecupera1);
    EXPECT_EQ(painel.LabelPastaInexistente->text().toStdString(), kNotaRecupera);
    dialogs->MessageAnswers = {MsgButton::No};
    painel.BtnProssegue->click();
    EXPECT_FALSE(painel.isHidden());  // answered No: the panel stays
    painel.BtnCancela->click();
    EXPECT_TRUE(painel.isHidden());
}

}  // namespace
