// The submission archive driven as a person drives it onto a disk that fills: a click on the
// tool bar's "Zipar" button, the folder picked, the archiver's questions answered. An archive
// whose writing was stopped is removed and never announced; one that left files out names them
// and is named as incomplete. The archive is read back by Python.
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "desk/CopiaDeSeguranca.h"
#include "tests/desk/CopyCommandsFixture.h"
#include "tests/support/TinyFileSystem.h"

using namespace desk;

namespace {

namespace fs = std::filesystem;
using platform::ui::MsgButton;

constexpr std::size_t kTamanhoDaPeca = 96 * 1024;

// Bytes that do not compress, so a piece takes its size in the archive.
std::string Aleatorios(std::size_t tamanho, unsigned semente) {
    std::mt19937 gerador(semente);
    std::string bytes(tamanho, '\0');
    for (char& c : bytes) c = static_cast<char>(gerador() & 0xFF);
    return bytes;
}

// The names Python's zipfile lists in the archive, sorted, one a line, after "ok" when its check
// of every item's CRC finds nothing wrong.
std::string NomesPeloPython(const std::string& arquivo) {
    const std::string comando =
        "python3 -c 'import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(\"ok\" if z.testzip() is None else \"bad\")\n"
        "print(\"\\n\".join(sorted(z.namelist())))' '" +
        arquivo + "' 2>&1";
    std::string saida;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(comando.c_str(), "r"), ::pclose);
    if (!pipe) return saida;
    char bloco[4096];
    for (std::size_t n; (n = std::fread(bloco, 1, sizeof bloco, pipe.get())) > 0;)
        saida.append(bloco, n);
    return saida;
}

class ArchiveOnABadDisk : public testsupport::CopyCommandsFixture {
  protected:
    void SetUp() override {
        CopyCommandsFixture::SetUp();
        for (const char* nome : {"Agencias.dat", "Parm.dat"})
            std::ofstream(Dados() + nome) << std::string(2000, 'd');
        for (const char* pasta : {"design", "exterior", "impressas", "promo"})
            fs::create_directories(Dados() + pasta);
        unsigned semente = 1;
        for (const char* peca : {"design/a.jpg", "impressas/b.jpg", "promo/c.jpg"})
            std::ofstream(Dados() + peca) << Aleatorios(kTamanhoDaPeca, semente++);
        fs::create_directories(Saida());
        AbreNaTela();
    }

    std::string Saida() { return temp_.File("saida"); }

    // A click on "3° - Zipar Dados" of the tool bar (data and pieces), the folder picked, the
    // archiver's questions answered in turn.
    void Zipa(std::vector<MsgButton> respostas) {
        Dialogos->Events.clear();
        Dialogos->TextAnswers = {Saida()};
        Dialogos->MessageAnswers.assign(respostas.begin(), respostas.end());
        auto* botao = janela_->findChild<QToolButton*>("ToolBtnZipar");
        ASSERT_TRUE(botao != nullptr && botao->isVisible() && botao->isEnabled());
        QTest::mouseClick(botao, Qt::LeftButton);
    }
};

TEST_F(ArchiveOnABadDisk, AnArchiveStoppedOnAFullDiskIsRemovedAndNotAnnounced) {
    // Room for the data and one piece, not for all three.
    testsupport::TinyFileSystem pequeno(Saida(), 2 * kTamanhoDaPeca);
    if (!pequeno.Mounted()) GTEST_SKIP() << pequeno.Why();
    for (MsgButton resposta : {MsgButton::Cancel, MsgButton::Abort}) {
        SCOPED_TRACE(static_cast<int>(resposta));
        Zipa({resposta, resposta, resposta, resposta});
        const std::string textos = Textos();
        EXPECT_EQ(textos.find("Criado o arquivo"), std::string::npos) << textos;
        EXPECT_EQ(textos.find("NÃO foram incluídos"), std::string::npos) << textos;
        EXPECT_EQ(Entradas(Saida()), std::vector<std::string>{}) << textos;
    }

    // Ignore: the pieces that did not fit are named, and so is the archive.
    Zipa({MsgButton::Ignore, MsgButton::Ignore, MsgButton::Ignore});
    const std::vector<std::string> zips = ArquivosDaPasta(Saida());
    ASSERT_EQ(zips.size(), 1U);
    EXPECT_NE(zips[0].find("(incompleto-dados-e-pecas-"), std::string::npos) << zips[0];
    EXPECT_EQ(NomesPeloPython(Saida() + "/" + zips[0]),
              "ok\nAgencias.dat\nEmpresas.dat\nFaixas.dat\nMateriais.dat\nParm.dat\nTrabalhos.dat\n"
              "design/a.jpg\n");
    const std::string textos = Textos();
    EXPECT_NE(textos.find("impressas/b.jpg\r"), std::string::npos) << textos;
    EXPECT_NE(textos.find("promo/c.jpg\r"), std::string::npos) << textos;
    EXPECT_NE(textos.find("Criado o arquivo " + Saida() + "/" + zips[0]), std::string::npos)
        << textos;
}

}  // namespace
