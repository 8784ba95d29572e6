// The submission archive (see ArquivoDeEnvio.h).
#include "desk/ArquivoDeEnvio.h"

#include <cstdio>

#include "desk/AppState.h"
#include "desk/FormInsereURL.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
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
    const std::string empresa = MaiusculasAscii(NomeDeArquivo(nomeDaEmpresa));
    std::string nome = pasta + "/QZ" + ano + codRegional + "-" + empresa;
    nome = TrocaTodos(nome, "//", "/");
    char quandoTexto[32];
    std::snprintf(quandoTexto, sizeof quandoTexto, "%04d-%02d-%02d-%02dh%02dm",
                  quando.tm_year + 1900, quando.tm_mon + 1, quando.tm_mday, quando.tm_hour,
                  quando.tm_min);
    return nome + (comPecas ? "(dados-e-pecas-" : "(dados-") + quandoTexto + ").zip";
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

std::vector<std::string> ZipaArquivos(const std::string& nomeDoArquivo,
                                      const std::string& pastaDeDados, bool comPecas) {
    zipwriter::ui::InstallArchiverDialogs();
    zipwriter::TTolvarek archiver;
    archiver.SetName("Archiver");
    archiver.SetCompressionLevel(zipwriter::TQXCompressionLevel::clFastest);
    archiver.SetSpanningMode(zipwriter::TQXSpanningMode::smNone);
    archiver.Options.OEMFileNames = true;
    archiver.Options.FlushBuffers = true;
    archiver.FileName = nomeDoArquivo;
    archiver.OpenArchive(zipwriter::kCreateMode);
    archiver.BaseDir = pastaDeDados;
    std::vector<std::string> mascaras(std::begin(kMascarasDeDados), std::end(kMascarasDeDados));
    if (comPecas)
        mascaras.insert(mascaras.end(), std::begin(kMascarasDePecas), std::end(kMascarasDePecas));
    std::vector<std::string> deixados;
    for (const std::string& mascara : mascaras) {
        try {
            archiver.AddFiles(mascara, zipwriter::kDefaultSearchAttr);
        } catch (const zipwriter::EQXBatchIncomplete& incompleto) {
            // The archive is whole without them; the next masks still go in.
            if (incompleto.Restored())
                deixados.push_back(mascara);
            else
                deixados.insert(deixados.end(), incompleto.SkippedItems().begin(),
                                incompleto.SkippedItems().end());
        }
    }
    archiver.CloseArchiveFile();
    return deixados;
}

std::string ZiparParaEnvio(QWidget* owner, bool comPecas, TDadosDoEnvio& dados) {
    TAppState& estado = AppState();
    dados.FechaDataSets();
    FechaFilhasMDI();
    if (std::optional<std::string> nome = dados.NomeDaEmpresa(estado.CodEmpresaAtiva))
        estado.NomeEmpresaAtiva = *nome;
    std::string pasta = estado.PathExe;
    if (!EscolhePasta(owner, kTituloPastaDoZip, pasta)) return {};
    const std::time_t agora = std::time(nullptr);
    std::tm quando{};
    localtime_r(&agora, &quando);
    const std::string nome = NomeDoArquivoZip(pasta, estado.Ano, estado.CodRegionalAtiva,
                                              estado.NomeEmpresaAtiva, comPecas, quando);
    std::vector<std::string> deixados;
    {
        platform::ui::TBusyCursor busy;
        deixados = ZipaArquivos(nome, estado.PathDados, comPecas);
    }
    if (!deixados.empty()) {
        SomDeErro();
        Alerta(MensagemArquivosDeixados(deixados));
    }
    SomDeAviso();
    MessageRequest request;
    request.Caption = platform::ui::ApplicationTitle();
    request.Text = MensagemArquivoCriado(nome);
    request.Icon = MsgIcon::Information;
    request.Buttons = {{MsgButton::Yes, "Ver a pasta"}, {MsgButton::Ok, "Ok"}};
    request.Default = MsgButton::Ok;
    request.Escape = MsgButton::Ok;
    if (Dialogs().Message(request) == MsgButton::Yes) AbreDocumento(pasta);
    return nome;
}

}  // namespace desk
