// Backup and restore driven as a person drives them, on a full or read-only disk and from a
// folder that holds no whole backup: the menu opens the panel of the main window, the folder is
// typed into its box and "Prosseguir" is clicked. A backup that cannot be finished leaves nothing
// that passes for a backup and says why; a restore from a folder without a whole backup
// replaces nothing, and today's tables stay byte for byte as they were and verify.
#include <sys/mount.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "desk/CaixaDePasta.h"
#include "desk/CopiaDeSeguranca.h"
#include "desk/PainelDeBackup.h"
#include "tests/desk/DadosCompletos.h"
#include "tests/desk/CopyCommandsFixture.h"
#include "tests/support/TinyFileSystem.h"

using namespace desk;

namespace {

namespace fs = std::filesystem;
using platform::ui::MsgButton;
using testsupport::BytesDasTabelas;

constexpr int kLinhas = 120;

class BackupOnABadDisk : public testsupport::CopyCommandsFixture {
  protected:
    void SetUp() override {
        CopyCommandsFixture::SetUp();
        testsupport::CriaDadosCompletos(Dados(), kLinhas);
        AbreNaTela();
    }

    // The menu item, the folder typed into the panel's box, a click on "Prosseguir"; a restore
    // is answered Yes.
    void Copia(const char* item, const std::string& pasta) {
        Dialogos->MessageAnswers = {MsgButton::Yes};
        Dialogos->Events.clear();
        Item(item).trigger();
        auto* painel = janela_->findChild<TPainelDeBackup*>("Panel2");
        ASSERT_TRUE(painel != nullptr && painel->isVisible());
        QLineEdit* caixa = painel->Dir1->Edit();
        caixa->selectAll();
        QTest::keyClick(caixa, Qt::Key_Delete);
        QTest::keyClicks(caixa, QString::fromStdString(pasta));
        QTest::mouseClick(painel->BtnProssegue, Qt::LeftButton);
    }
    void Backup(const std::string& pasta) { Copia("menuGravacoesGravarBackup", pasta); }
    void Recupera(const std::string& pasta) { Copia("menuGravacoesRecuperarBackup", pasta); }

    // Today's tables after a refused restore: byte for byte as before, and sound.
    void DadosComoEram(const std::map<std::string, std::string>& antes) {
        EXPECT_TRUE(BytesDasTabelas(Dados()) == antes) << "today's tables were changed";
        EXPECT_EQ(testsupport::DefeitosPorOutroProcesso(Dados()), "");
        const std::string textos = Textos();
        EXPECT_EQ(textos.find(kRecuperacaoRealizada), std::string::npos) << textos;
        EXPECT_NE(textos.find("Nada foi recuperado"), std::string::npos) << textos;
    }
};

// The bytes a tmpfs needs for the files of the folder: whole pages each.
std::size_t PaginasDosArquivos(const std::string& pasta) {
    std::size_t bytes = 0;
    for (const auto& [nome, conteudo] : BytesDasTabelas(pasta))
        bytes += (conteudo.size() + 4095) / 4096 * 4096 + 4096;
    return bytes;
}

TEST_F(BackupOnABadDisk, ABackupThatFillsTheDiskLeavesNothingAndARestoreFromThereChangesNothing) {
    const std::string disco = temp_.File("disco");
    fs::create_directories(disco);
    // Room for about half of the tables.
    testsupport::TinyFileSystem pequeno(disco, PaginasDosArquivos(Dados()) / 2);
    if (!pequeno.Mounted()) GTEST_SKIP() << pequeno.Why();

    Backup(disco);
    const std::string textos = Textos();
    EXPECT_EQ(textos.find(kBackupRealizado), std::string::npos) << textos;
    EXPECT_NE(textos.find("o disco está cheio"), std::string::npos) << textos;
    EXPECT_EQ(Entradas(disco), std::vector<std::string>{}) << "left on the disk";

    // The day goes on; then the user restores from that folder.
    testsupport::AcrescentaLinhas(Dados(), kLinhas + 1, 5);
    const std::map<std::string, std::string> antes = BytesDasTabelas(Dados());
    ASSERT_EQ(antes.size(), 24U);
    Recupera(disco);
    DadosComoEram(antes);
}

TEST_F(BackupOnABadDisk, ARestoreRefusesAFolderWithoutAWholeBackup) {
    // A whole backup, taken before the day's changes.
    const std::string inteiro = temp_.File("inteiro");
    Backup(inteiro);
    ASSERT_EQ(Dialogos->Messages().front(), kBackupRealizado);
    testsupport::AcrescentaLinhas(Dados(), kLinhas + 1, 5);
    const std::map<std::string, std::string> antes = BytesDasTabelas(Dados());

    struct Caso {
        const char* nome;
        std::vector<const char* > faltando;  // files taken out of the whole backup
        const char* hoje;                    // a file of today's data put in the backup instead
        const char* mensagem;                // what the refusal names
    } casos[] = {
        {"a table missing", {"Trabalhos.dat", "Trabalhos.idx", "Trabalhos.blb"}, nullptr,
         "Trabalhos.dat"},
        {"an index missing", {"Materiais.idx"}, nullptr, "Materiais.idx"},
        {"an old data file beside today's index", {}, "Materiais.idx", "Materiais"},
        {"a memo file missing", {"Categorias.blb"}, nullptr, "Categorias"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string pasta = temp_.File(std::string("caso-") + std::to_string(&c - casos));
        fs::copy(inteiro, pasta);
        for (const char* nome : c.faltando) fs::remove(pasta + "/" + nome);
        if (c.hoje != nullptr)
            fs::copy_file(Dados() + c.hoje, pasta + "/" + c.hoje,
                          fs::copy_options::overwrite_existing);
        Recupera(pasta);
        DadosComoEram(antes);
        const std::string textos = Textos();
        EXPECT_NE(textos.find(c.mensagem), std::string::npos) << textos;
        EXPECT_EQ(Ocultas(Dados()), std::vector<std::string>{});
    }

    // The whole backup restores.
    Recupera(inteiro);
    EXPECT_EQ(Dialogos->Messages().back(), kRecuperacaoRealizada);
    EXPECT_TRUE(BytesDasTabelas(Dados()) == BytesDasTabelas(inteiro));
    EXPECT_EQ(testsupport::DefeitosPorOutroProcesso(Dados()), "");
}

TEST_F(BackupOnABadDisk, ABackupThatCannotBeWrittenKeepsTheBackupMadeBefore) {
    const std::string disco = temp_.File("disco");
    fs::create_directories(disco);
    testsupport::TinyFileSystem pequeno(disco, PaginasDosArquivos(Dados()) * 3);
    if (!pequeno.Mounted()) GTEST_SKIP() << pequeno.Why();
    Backup(disco);
    ASSERT_EQ(Dialogos->Messages().front(), kBackupRealizado);
    testsupport::AcrescentaLinhas(Dados(), kLinhas + 1, 5);

    struct Caso {
        const char* nome;
        const char* motivo;
    } casos[] = {
        // A folder where the backup's Trabalhos.blb would go: the last file to move in fails.
        {"a folder in the way", "existe uma pasta com o nome do arquivo"},
        {"a read-only disk", "o disco só permite leitura"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        if (&c == casos) {
            fs::remove(disco + "/Trabalhos.blb");
            fs::create_directory(disco + "/Trabalhos.blb");
        } else {
            ASSERT_EQ(::mount(nullptr, disco.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }
        const std::map<std::string, std::string> antes = BytesDasTabelas(disco);
        Backup(disco);
        const std::string textos = Textos();
        EXPECT_EQ(textos.find(kBackupRealizado), std::string::npos) << textos;
        EXPECT_NE(textos.find(c.motivo), std::string::npos) << textos;
        EXPECT_TRUE(BytesDasTabelas(disco) == antes) << "the backup made before was changed";
        EXPECT_EQ(Ocultas(disco), std::vector<std::string>{});
    }
}

TEST_F(BackupOnABadDisk, ARestoreThatFillsTheDataDiskChangesNothing) {
    const std::string inteiro = temp_.File("inteiro");
    Backup(inteiro);
    ASSERT_EQ(Dialogos->Messages().front(), kBackupRealizado);

    // The data folder moved onto a disk with room for the data and a part of a second copy.
    const std::string disco = temp_.File("disco-de-dados");
    fs::create_directories(disco);
    testsupport::TinyFileSystem pequeno(disco, PaginasDosArquivos(Dados()) * 3 / 2);
    if (!pequeno.Mounted()) GTEST_SKIP() << pequeno.Why();
    for (const std::string& nome : testsupport::ArquivosDeTabela(Dados()))
        fs::copy_file(Dados() + nome, disco + "/" + nome);
    AppState().PathDados = disco + "/";
    testsupport::AcrescentaLinhas(AppState().PathDados, kLinhas + 1, 5);
    const std::map<std::string, std::string> antes = BytesDasTabelas(AppState().PathDados);

    Recupera(inteiro);
    EXPECT_TRUE(BytesDasTabelas(AppState().PathDados) == antes) << "today's tables were changed";
    EXPECT_EQ(testsupport::DefeitosPorOutroProcesso(AppState().PathDados), "");
    const std::string textos = Textos();
    EXPECT_EQ(textos.find(kRecuperacaoRealizada), std::string::npos) << textos;
    EXPECT_NE(textos.find("o disco está cheio"), std::string::npos) << textos;
    EXPECT_EQ(Ocultas(disco), std::vector<std::string>{});
}

}  // namespace
