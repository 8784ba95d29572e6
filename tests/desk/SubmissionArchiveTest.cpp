// The submission archive: its name, and its contents read back with unzip and Python's zipfile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/ArquivoDeEnvio.h"
#include "desk/CopiaDeSeguranca.h"
#include "engine/storage/OsServices.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace desk;
using platform::ui::MsgButton;
using platform::ui::TScriptedDialogsScope;
using testsupport::TempFolder;

// The standard output of a shell command.
std::string Saida(const std::string& comando) {
    std::string out;
    // pclose is the deleter, so the pipe is closed on every return. A failed popen yields an empty
    // string.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(comando.c_str(), "r"), ::pclose);
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    return out;
}

// Each archive's names as Python's zipfile lists them, sorted, one a line, after its own check
// of every item's CRC ("ok" first when testzip finds no bad item); one Python for them all.
std::vector<std::string> NomesPeloPython(const std::vector<std::string>& arquivos) {
    // For each archive the script prints "ok" or "bad", then the sorted names, then a "--" line. A
    // lone Parm.dat archive reads "ok\nParm.dat\n--\n".
    std::string comando =
        "python3 -c 'import sys, zipfile\n"
        "for nome in sys.argv[1:]:\n"
        "    z = zipfile.ZipFile(nome)\n"
        "    print(\"ok\" if z.testzip() is None else \"bad\")\n"
        "    print(\"\\n\".join(sorted(z.namelist())))\n"
        "    print(\"--\")'";
    for (const std::string& arquivo : arquivos) comando += " '" + arquivo + "'";
    const std::string saida = Saida(comando);
    std::vector<std::string> listas;
    std::size_t inicio = 0;
    // Output is split on "--\n", and the start moves three characters past each separator. Each
    // piece keeps its own final newline.
    for (std::size_t fim; (fim = saida.find("--\n", inicio)) != std::string::npos; inicio = fim + 3)
        listas.push_back(saida.substr(inicio, fim - inicio));
    return listas;
}

std::string NomesPeloPython(const std::string& arquivo) {
    std::vector<std::string> listas = NomesPeloPython(std::vector<std::string>{arquivo});
    // Empty when Python printed no complete listing.
    return listas.empty() ? std::string() : listas.front();
}

class SubmissionArchiveTest : public ::testing::Test {
  protected:
    SubmissionArchiveTest() {
        testsupport::EnsureApplication();
        // The four tables hold 3000 'x's plus their own name, so each content is distinct and
        // checkable. notes.txt, promo/c.txt and the empty exterior folder are present but are
        // absent from every expected listing.
        for (const char* nome : {"Agencias.dat", "Agencias.idx", "Materiais.blb", "Parm.dat"})
            dados.Write(nome, std::string(3000, 'x') + nome);
        dados.Write("notas.txt", "fora");
        for (const char* pasta : {"design", "exterior", "impressas", "promo"})
            std::filesystem::create_directory(dados / pasta);
        dados.Write("design/a.jpg", "jpeg a");
        dados.Write("impressas/b.jpg", "jpeg b");
        dados.Write("promo/c.jpg", "jpeg c");
        dados.Write("promo/c.txt", "not a picture");
    }

    TempFolder dados{"dk8-zip-dados"};
    TempFolder saida{"dk8-zip-saida"};
};

TEST(SubmissionArchiveName, FolderRegionalCompanyKindAndTime) {
    std::tm quando{};
    quando.tm_year = 2022 - 1900;
    // tm_mon counts from 0, so 6 is July, written "07". tm_year counts from 1900.
    quando.tm_mon = 6;
    quando.tm_mday = 1;
    quando.tm_hour = 14;
    quando.tm_min = 5;
    EXPECT_EQ(NomeDoArquivoZip("/tmp", "2022", "SP", "Alfa Beta", false, quando),
              "/tmp/QZ2022SP-ALFA_BETA(dados-2022-07-01-14h05m).zip");
    quando.tm_hour = 9;
    // The company name is uppercased with its accent dropped, and " & " becomes a single '_'. A
    // root folder gives "/QZ..." with one slash, and the hour is padded to "09".
    EXPECT_EQ(NomeDoArquivoZip("/", "2022", "RJ", "Ágil & Cia", true, quando),
              "/QZ2022RJ-AGIL_CIA(dados-e-pecas-2022-07-01-09h05m).zip");
}

TEST_F(SubmissionArchiveTest, DataOnlyAndWithThePieces) {
    TScriptedDialogsScope dialogs;
    const std::string soDados = saida / "dados.zip";
    EXPECT_EQ(ZipaArquivos(soDados, dados.Path(), false).Nome, soDados);
    const std::string lista = Saida("unzip -l '" + soDados + "'");
    EXPECT_NE(lista.find("Agencias.idx"), std::string::npos) << lista;
    EXPECT_EQ(lista.find("notas.txt"), std::string::npos) << lista;
    // unzip -p writes the stored Parm.dat to standard output, so its content is checked byte for
    // byte.
    EXPECT_EQ(Saida("unzip -p '" + soDados + "' Parm.dat"), std::string(3000, 'x') + "Parm.dat");

    const std::string comPecas = saida / "tudo.zip";
    // An existing file of that name is replaced.
    saida.Write("tudo.zip", "old");
    // An empty Deixados means no file was left out.
    EXPECT_TRUE(ZipaArquivos(comPecas, dados.Path(), true).Deixados.empty());
    EXPECT_EQ(NomesPeloPython({soDados, comPecas}),
              (std::vector<std::string>{
                  "ok\nAgencias.dat\nAgencias.idx\nMateriais.blb\nParm.dat\n",
                  "ok\nAgencias.dat\nAgencias.idx\nMateriais.blb\nParm.dat\ndesign/a.jpg\n"
                  "impressas/b.jpg\npromo/c.jpg\n"}));
    EXPECT_TRUE(dialogs->Events.empty());
    // Nothing but the archives: the temporary files took their names.
    EXPECT_EQ(desk::ArquivosDaPasta(saida.Path()), (std::vector<std::string>{"dados.zip", "tudo.zip"}));
}

TEST_F(SubmissionArchiveTest, NoSubFoldersTablesAndTheModeOfANewFile) {
    // The hidden folder a restore keeps when files could not go back, and a table in a piece
    // folder: neither belongs to the data the archive submits.
    for (const char* nome : {".Velantrisk-copia-Ab12Cd/Agencias.dat",
                             ".Velantrisk-copia-Ab12Cd/anteriores/Agencias.idx",
                             ".Velantrisk-copia-Ab12Cd/anteriores/Materiais.blb",
                             "design/Parm.dat"}) {
        std::filesystem::create_directories(std::filesystem::path(dados / nome).parent_path());
        dados.Write(nome, "not submitted");
    }
    TScriptedDialogsScope dialogs;
    // The umask is set to 022 only around the two archive runs and then restored. The 0644 mode
    // checked below comes from it.
    const mode_t antes = ::umask(022);
    const std::string soDados = saida / "dados.zip";
    const std::string comPecas = saida / "tudo.zip";
    const std::string feitoDados = ZipaArquivos(soDados, dados.Path(), false).Nome;
    const std::string feitoTudo = ZipaArquivos(comPecas, dados.Path(), true).Nome;
    ::umask(antes);
    EXPECT_EQ(feitoDados, soDados);
    EXPECT_EQ(feitoTudo, comPecas);
    EXPECT_EQ(NomesPeloPython({soDados, comPecas}),
              (std::vector<std::string>{
                  "ok\nAgencias.dat\nAgencias.idx\nMateriais.blb\nParm.dat\n",
                  "ok\nAgencias.dat\nAgencias.idx\nMateriais.blb\nParm.dat\ndesign/a.jpg\n"
                  "impressas/b.jpg\npromo/c.jpg\n"}));
    // Readable by the others as any file the user makes there (umask 022).
    for (const std::string& arquivo : {soDados, comPecas}) {
        struct stat info {};
        ASSERT_EQ(::stat(arquivo.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << arquivo;
    }
}

TEST_F(SubmissionArchiveTest, AFileLeftOutIsNamedAndAStoppedArchiveIsRemoved) {
    // A picture another program holds exclusively.
    dados.Write("design/ruim.jpg", "held");
    // The file is held open by this test until CloseOSFile, so ZipaArquivos cannot add it.
    const int held =
        engine::storage::OpenOSFile(dados / "design/ruim.jpg", false, true, false, false);
    ASSERT_NE(held, engine::storage::kInvalidOSHandle);
    const std::string nome = saida / "QZ2022SP-X(dados-e-pecas-2022-07-01-14h05m).zip";

    // Ignore: the later masks still go in, and the archive is named as incomplete.
    {
        TScriptedDialogsScope dialogs;
        dialogs->MessageAnswers = {MsgButton::Ignore};
        TArquivoZipFeito feito = ZipaArquivos(nome, dados.Path(), true);
        // The paths are normalised before comparing, since ZipaArquivos may join folder and name
        // with extra separators.
        for (std::string& d : feito.Deixados)
            d = std::filesystem::path(d).lexically_normal().string();
        EXPECT_EQ(feito.Deixados, std::vector<std::string>{dados.Path() + "design/ruim.jpg"});
        // Ignoring a left-out file adds "incompleto-" right after the opening parenthesis of the
        // archive name.
        EXPECT_EQ(feito.Nome, saida / "QZ2022SP-X(incompleto-dados-e-pecas-2022-07-01-14h05m).zip");
        ASSERT_EQ(dialogs->Events.size(), 1U);
        EXPECT_EQ(dialogs->Events[0].Caption, "Confirm");
        EXPECT_EQ(NomesPeloPython(feito.Nome),
                  "ok\nAgencias.dat\nAgencias.idx\nMateriais.blb\nParm.dat\ndesign/a.jpg\n"
                  "impressas/b.jpg\npromo/c.jpg\n");
        std::filesystem::remove(feito.Nome);
    }
    // Abort ends the archive: no file is left, and one of that name stays as it was.
    saida.Write(std::filesystem::path(nome).filename().string(), "old");
    {
        TScriptedDialogsScope dialogs;
        dialogs->MessageAnswers = {MsgButton::Abort};
        TArquivoZipFeito feito = ZipaArquivos(nome, dados.Path(), true);
        EXPECT_EQ(feito.Nome, "");
        EXPECT_EQ(dialogs->Events.size(), 1U);
    }
    engine::storage::CloseOSFile(held);
    EXPECT_EQ(desk::ArquivosDaPasta(saida.Path()),
              std::vector<std::string>{std::filesystem::path(nome).filename().string()});
    EXPECT_EQ(testsupport::ReadWholeFile(nome), "old");
}

// The data the command reads: the active company's name.
class TEnvioDeTeste : public TDadosDoEnvio {
  public:
    // Counts the closes and records which company was asked for; the name is always "Alfa Beta".
    void FechaDataSets() override { ++Fechou; }
    std::optional<std::string> NomeDaEmpresa(int32_t codEmpresa) override {
        Pedido = codEmpresa;
        return std::string("Alfa Beta");
    }
    int Fechou = 0;
    int32_t Pedido = 0;
};

TEST_F(SubmissionArchiveTest, TheCommandAsksTheFolderWritesAndAnnounces) {
    AppState().PathDados = dados.Path();
    AppState().PathExe = dados.Path();
    AppState().Ano = "2022";
    AppState().CodEmpresaAtiva = 7;
    AppState().CodRegionalAtiva = "SP";
    TEnvioDeTeste envio;
    {
        // No TextAnswers are scripted, so the folder browser yields nothing. The command then
        // returns "" and records only the folder request.
        TScriptedDialogsScope dialogs;  // the folder browser cancelled
        EXPECT_EQ(ZiparParaEnvio(nullptr, false, envio), "");
        EXPECT_EQ(dialogs->Log(),
                  (std::vector<std::string>{"folder|" + std::string(kTituloPastaDoZip)}));
    }
    TScriptedDialogsScope dialogs;
    dialogs->TextAnswers = {saida.Dir()};
    const std::string nome = ZiparParaEnvio(nullptr, false, envio);
    // The count covers both calls on this object. Pedido shows the active company code, 7, was the
    // one asked for.
    EXPECT_EQ(envio.Fechou, 2);
    EXPECT_EQ(envio.Pedido, 7);
    EXPECT_EQ(AppState().NomeEmpresaAtiva, "Alfa Beta");
    EXPECT_EQ(nome.rfind(saida.Dir() + "/QZ2022SP-ALFA_BETA(dados-", 0), 0U) << nome;
    EXPECT_EQ(NomesPeloPython(nome), "ok\nAgencias.dat\nAgencias.idx\nMateriais.blb\nParm.dat\n");
    ASSERT_FALSE(dialogs->Events.empty());
    // The announcement is the last recorded event, with "Ver a pasta" before "Ok".
    const platform::ui::TRecordedEvent& aviso = dialogs->Events.back();
    EXPECT_EQ(aviso.Text, MensagemArquivoCriado(nome));
    ASSERT_EQ(aviso.Buttons.size(), 2U);
    EXPECT_EQ(aviso.Buttons[0].Caption, "Ver a pasta");
    EXPECT_EQ(aviso.Buttons[1].Caption, "Ok");
    // AppState is global, so the values set above are cleared for later tests.
    AppState().PathDados.clear();
    AppState().PathExe.clear();
    AppState().CodEmpresaAtiva = 0;
    AppState().CodRegionalAtiva.clear();
    AppState().NomeEmpresaAtiva.clear();
}

}  // namespace
