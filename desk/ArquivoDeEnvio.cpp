// The submission archive (see ArquivoDeEnvio.h).
#include "desk/ArquivoDeEnvio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "desk/AppState.h"
#include "desk/FormInsereURL.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "platform/core/FileIo.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "zip/Tolvarek.h"
#include "zip/ui/ArchiverDialogs.h"

namespace desk {

using platform::ui::Dialogs;
using platform::ui::MessageRequest;
using platform::ui::MsgButton;
using platform::ui::MsgIcon;

std::string NomeDoArquivoZip(const std::string& pasta, const std::string& ano,
                             const std::string& codRegional, const std::string& nomeDaEmpresa,
                             bool comPecas, const std::tm& quando) {
    // The company name is first made fit for a file name and then upper-cased, so its letters
    // match the upper-case "QZ" prefix.
    const std::string empresa = MaiusculasAscii(NomeDeArquivo(nomeDaEmpresa));
    std::string nome = pasta + "/QZ" + ano + codRegional + "-" + empresa;
    // This is needed when the chosen folder already ends in "/". For example, "/home/u/" gives
    // "/home/u//QZ2022...", which becomes "/home/u/QZ2022...".
    nome = TrocaTodos(nome, "//", "/");
    char quandoTexto[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1. For example, 14 March
    // 2022 at 09:05 becomes "2022-03-14-09h05m".
    std::snprintf(quandoTexto, sizeof quandoTexto, "%04d-%02d-%02d-%02dh%02dm",
                  quando.tm_year + 1900, quando.tm_mon + 1, quando.tm_mday, quando.tm_hour,
                  quando.tm_min);
    // Worked example: "/home/u/QZ2022" + "01" + "-ABC" + "(dados-" + "2022-03-14-09h05m" +
    // ").zip". With the pieces, "(dados-e-pecas-" is used instead.
    return nome + (comPecas ? "(dados-e-pecas-" : "(dados-") + quandoTexto + ").zip";
}

std::string NomeDoArquivoZipIncompleto(const std::string& nomeDoArquivo) {
    std::string nome = nomeDoArquivo;
    // rfind finds the last "(", which is the one NomeDoArquivoZip adds, so a "(" inside the folder
    // or company name is left alone. Example: "...-ABC(dados-2022-...).zip" becomes
    // "...-ABC(incompleto-dados-2022-...).zip". A name with no "(" is returned unchanged.
    const std::size_t parentese = nome.rfind('(');
    if (parentese != std::string::npos) nome.insert(parentese + 1, "incompleto-");
    return nome;
}

std::string MensagemArquivoCriado(const std::string& nomeDoArquivo) {
    return "ATENÇÃO! ANOTE O LOCAL E O NOME:\n\r\n\nCriado o arquivo " + nomeDoArquivo;
}

std::string MensagemArquivosDeixados(const std::vector<std::string>& deixados) {
    std::string texto =
        "Os seguintes arquivos NÃO foram incluídos no arquivo zip. Verifique-os e zipe "
        "novamente:\r\r";
    for (const std::string& nome : deixados) texto += nome + "\r";
    return texto;
}

std::string MensagemZipCancelado(const std::string& nomeDoArquivo) {
    return "A criação do arquivo zip foi interrompida e nenhum arquivo foi criado:\r\r" +
           nomeDoArquivo + "\r\rResolva o problema indicado e zipe novamente.";
}

namespace {

// The archive's file while it is written: a new hidden file beside it.
std::string ArquivoTemporario(const std::string& nomeDoArquivo) {
    // Splits the path into the folder, kept with its trailing "/", and the bare name. A name with
    // no "/" gives an empty folder, so the temporary file goes in the current directory.
    const std::size_t barra = nomeDoArquivo.rfind('/');
    const std::string pasta =
        barra == std::string::npos ? std::string() : nomeDoArquivo.substr(0, barra + 1);
    const std::string nome =
        barra == std::string::npos ? nomeDoArquivo : nomeDoArquivo.substr(barra + 1);
    std::string temporario;
    // The leading "." keeps the temporary file hidden. The file sits in the same folder as the
    // archive, so the rename at the end stays within one file system.
    const int arquivo = platform::CreateTempFile(pasta + "." + nome + ".", temporario);
    if (arquivo < 0)
        throw platform::Exception("Não foi possível criar o arquivo zip na pasta \"" + pasta +
                                  "\": " + std::strerror(errno));
    // The archive gets the permissions of any new file the user makes (the temporary file call
    // gives its owner alone access).
    if (::fchmod(arquivo, platform::NewFileMode()) != 0) {
        // errno is saved first because close and unlink may overwrite it before the message is
        // built.
        const int erro = errno;
        ::close(arquivo);
        ::unlink(temporario.c_str());
        throw platform::Exception("Não foi possível criar o arquivo zip na pasta \"" + pasta +
                                  "\": " + std::strerror(erro));
    }
    ::close(arquivo);
    // The descriptor is already closed; only the name is returned. The archiver later opens the
    // file again by that name.
    return temporario;
}

}  // namespace

TArquivoZipFeito ZipaArquivos(const std::string& nomeDoArquivo, const std::string& pastaDeDados,
                              bool comPecas) {
    // The dialogs are installed before any archive is opened, so every batch below asks the user
    // instead of failing silently.
    zipwriter::ui::InstallArchiverDialogs();
    const std::string temporario = ArquivoTemporario(nomeDoArquivo);
    // The temporary file goes on every way out but the one that gives it its name.
    struct TApaga {
        // This holds a reference to temporario, which is declared earlier and so outlives apaga.
        // The destructor therefore runs on every exit, including exceptions thrown by the archiver
        // or by the rename.
        const std::string& nome;
        bool mantem = false;
        ~TApaga() {
            if (!mantem) ::unlink(nome.c_str());
        }
    } apaga{temporario};
    TArquivoZipFeito feito;
    bool parado = false;
    {
        // The archiver lives in its own block so that it is destroyed, and its file closed, before
        // the rename below and before apaga can unlink the file.
        zipwriter::TTolvarek archiver;
        archiver.SetName("Archiver");
        archiver.SetCompressionLevel(zipwriter::TQXCompressionLevel::clFastest);
        archiver.SetSpanningMode(zipwriter::TQXSpanningMode::smNone);
        archiver.Options.OEMFileNames = true;
        archiver.Options.FlushBuffers = true;
        // The archiver writes only to the temporary name, so any existing file with the final name
        // stays untouched until the rename.
        archiver.FileName = temporario;
        archiver.OpenArchive(zipwriter::kCreateMode);
        archiver.BaseDir = pastaDeDados;
        // With the pieces there are seven masks: indices 0 to 2 are data masks and 3 to 6 are
        // piece masks. Without the pieces there are only the three data masks.
        std::vector<std::string> mascaras(std::begin(kMascarasDeDados), std::end(kMascarasDeDados));
        if (comPecas)
            mascaras.insert(mascaras.end(), std::begin(kMascarasDePecas),
                            std::end(kMascarasDePecas));
        for (std::size_t i = 0; i < mascaras.size(); ++i) {
            const std::string& mascara = mascaras[i];
            // The tables are the data folder's own files: none of its sub-folders is searched
            // for them (the piece folders' images, the hidden folder of a copy's files).
            archiver.Options.Recurse = i >= std::size(kMascarasDeDados);
            try {
                archiver.AddFiles(mascara, zipwriter::kDefaultSearchAttr);
            } catch (const zipwriter::EQXBatchIncomplete& incompleto) {
                // Stopped: the archive would lack what the user did not choose to leave out.
                parado = incompleto.Restored();
                if (parado) break;
                // Left out: the archive is whole without them; the next masks still go in.
                feito.Deixados.insert(feito.Deixados.end(), incompleto.SkippedItems().begin(),
                                      incompleto.SkippedItems().end());
            }
        }
        // A stopped archive is closed by the destructor, which reports nothing: its file goes
        // anyway.
        if (!parado) archiver.CloseArchiveFile();
    }
    // Nome stays empty, which is how the caller recognises a stopped archive. On this return apaga
    // removes the temporary file.
    if (parado) return feito;
    const std::string nome =
        feito.Deixados.empty() ? nomeDoArquivo : NomeDoArquivoZipIncompleto(nomeDoArquivo);
    // rename replaces a file that already has the final name in one step. If the rename fails, the
    // exception leaves mantem false, so the temporary file is still removed.
    if (::rename(temporario.c_str(), nome.c_str()) != 0)
        throw platform::Exception("Não foi possível dar ao arquivo zip o nome \"" + nome +
                                  "\": " + std::strerror(errno));
    // This is set only after a successful rename, so apaga does not delete the file that now
    // carries the archive's name.
    apaga.mantem = true;
    feito.Nome = nome;
    return feito;
}

std::string ZiparParaEnvio(QWidget* owner, bool comPecas, TDadosDoEnvio& dados) {
    TAppState& estado = AppState();
    // The datasets and child windows are closed before the data files are read. The name query
    // below still works because the database stays connected.
    dados.FechaDataSets();
    FechaFilhasMDI();
    // If no row comes back, the NomeEmpresaAtiva already held is kept and used in the archive's
    // name.
    if (std::optional<std::string> nome = dados.NomeDaEmpresa(estado.CodEmpresaAtiva))
        estado.NomeEmpresaAtiva = *nome;
    std::string pasta = estado.PathExe;
    // The folder browser starts at the program folder. EscolhePasta updates pasta when a folder is
    // picked; a false result means the user cancelled, and nothing is written.
    if (!EscolhePasta(owner, kTituloPastaDoZip, pasta)) return {};
    const std::time_t agora = std::time(nullptr);
    std::tm quando{};
    // localtime_r fills the caller's struct, so the timestamp in the name is local time taken when
    // the command starts.
    localtime_r(&agora, &quando);
    const std::string nome = NomeDoArquivoZip(pasta, estado.Ano, estado.CodRegionalAtiva,
                                              estado.NomeEmpresaAtiva, comPecas, quando);
    TArquivoZipFeito feito;
    {
        // The busy cursor is limited to this block, so it is gone before any message below
        // appears.
        platform::ui::TBusyCursor busy;
        feito = ZipaArquivos(nome, estado.PathDados, comPecas);
    }
    // An empty Nome means the archive was stopped. The message shows the name that was planned,
    // since no file now exists under it.
    if (feito.Nome.empty()) {
        SomDeErro();
        Alerta(MensagemZipCancelado(nome));
        return {};
    }
    // The warning about files left out comes first; the announcement of the created archive still
    // follows it.
    if (!feito.Deixados.empty()) {
        SomDeErro();
        Alerta(MensagemArquivosDeixados(feito.Deixados));
    }
    SomDeAviso();
    MessageRequest request;
    request.Caption = platform::ui::ApplicationTitle();
    request.Text = MensagemArquivoCriado(feito.Nome);
    request.Icon = MsgIcon::Information;
    request.Buttons = {{MsgButton::Yes, "Ver a pasta"}, {MsgButton::Ok, "Ok"}};
    request.Default = MsgButton::Ok;
    request.Escape = MsgButton::Ok;
    // The Yes button is relabelled "Ver a pasta" and opens the chosen folder. Ok is both the
    // default and the escape button, so Enter and Esc only close the message.
    if (Dialogs().Message(request) == MsgButton::Yes) AbreDocumento(pasta);
    return feito.Nome;
}

}  // namespace desk
