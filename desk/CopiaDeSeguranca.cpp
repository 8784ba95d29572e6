// Backup and restore of the data files (see CopiaDeSeguranca.h).
#include "desk/CopiaDeSeguranca.h"

#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "desk/AppState.h"
#include "desk/FormInsereURL.h"
#include "desk/FormRenomear.h"
#include "desk/PieceFiles.h"
#include "desk/Utilities.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace desk {

using platform::ui::Dialogs;
using platform::ui::MessageRequest;
using platform::ui::MsgButton;
using platform::ui::MsgIcon;

namespace {

// The extension with its dot ("" when none).
std::string_view Extensao(std::string_view nome) {
    const std::size_t dot = nome.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : nome.substr(dot);
}

void ErroNaCaixa(const std::string& texto) {
    MessageRequest request;
    request.Caption = platform::ui::ApplicationTitle();
    request.Text = texto;
    request.Icon = MsgIcon::Error;
    request.Buttons = {{MsgButton::Ok, {}}};
    Dialogs().Message(request);
}

}  // namespace

std::string MensagemArquivosIndevidos(const std::string& arquivosIndevidos) {
    return "Foram encontrados arquivos indevidos no diretório de dados.\rVerifique com o "
           "Administrador do seu sistema a retirada do(s) seguinte(s) arquivo(s):\r\r" +
           arquivosIndevidos;
}

std::string MensagemFalhaDaCopia(bool backup, const std::vector<std::string>& naoCopiados) {
    std::string lista;
    for (const std::string& nome : naoCopiados) lista += nome + "\r";
    if (backup)
        return "O backup não foi completado. Não foi possível copiar o(s) seguinte(s) "
               "arquivo(s):\r\r" +
               lista;
    return "A recuperação do backup não foi feita e os dados atuais foram mantidos. Não foi "
           "possível copiar o(s) seguinte(s) arquivo(s):\r\r" +
           lista;
}

std::string MensagemSemArquivosDeDados(const std::string& pasta) {
    return "A pasta " + pasta + " não contém arquivos de dados. Nada foi recuperado.";
}

std::string PastaComBarra(std::string pasta) {
    if (pasta.empty() || pasta.back() != '/') pasta += '/';
    return pasta;
}

bool EhArquivoDeDados(std::string_view nomeDoArquivo) {
    std::string nome(nomeDoArquivo);
    const std::string extensao = MaiusculasAscii(Extensao(nomeDoArquivo));
    if (!extensao.empty()) {
        // The first occurrence of the extension, letter case ignored.
        const std::size_t at = MaiusculasAscii(nome).find(extensao);
        if (at != std::string::npos) nome.erase(at, extensao.size());
    }
    nome = MaiusculasAscii(nome);
    return std::string_view(kNomesDeArquivosDeDados).find(nome) != std::string_view::npos;
}

bool EhArquivoDeTabela(std::string_view nomeDoArquivo) {
    if (MaiusculasAscii(nomeDoArquivo) == MaiusculasAscii(kArquivoDeTravas)) return false;
    const std::string extensao = MaiusculasAscii(Extensao(nomeDoArquivo));
    if (extensao != ".DAT" && extensao != ".IDX" && extensao != ".BLB") return false;
    // A bare extension (".dat") names no table.
    return nomeDoArquivo.size() > extensao.size() && EhArquivoDeDados(nomeDoArquivo);
}

std::string PastaDeBackupPadrao() {
    return PastaComBarra(QDir::homePath().toStdString()) + "Velantrisk" + AppState().Ano +
           "-Backup/";
}

std::vector<std::string> ArquivosDaPasta(const std::string& pasta) {
    std::vector<std::string> nomes;
    std::error_code error;
    for (const auto& entrada : std::filesystem::directory_iterator(pasta, error)) {
        std::error_code typeError;
        if (entrada.is_regular_file(typeError)) nomes.push_back(entrada.path().filename());
    }
    std::sort(nomes.begin(), nomes.end());
    return nomes;
}

TCopiaFeita GravaArquivosDeDados(const std::string& pastaDeDados, const std::string& destino,
                                 const TProgressoDaCopia& progresso) {
    TCopiaFeita feita;
    const std::vector<std::string> nomes = ArquivosDaPasta(pastaDeDados);
    const int total = static_cast<int>(nomes.size());
    int feitos = 0;
    for (const std::string& nome : nomes) {
        if (!EhArquivoDeDados(nome)) {
            feita.Indevidos.push_back(nome);
        } else if (MaiusculasAscii(nome) != MaiusculasAscii(kArquivoDeTravas) &&
                   MaiusculasAscii(Extensao(nome)) != kExtensaoDeDiario) {
            // The lock file describes the locks of the running engine, a table's journal what
            // its running write overwrites (empty between operations); neither is data.
            if (CopiaArquivoInteiro(PastaComBarra(pastaDeDados) + nome,
                                    PastaComBarra(destino) + nome))
                feita.Copiados.push_back(nome);
            else
                feita.NaoCopiados.push_back(nome);
        }
        if (progresso) progresso(++feitos, total);
    }
    return feita;
}

TCopiaFeita RecuperaArquivosDeDados(const std::string& origem, const std::string& pastaDeDados,
                                    const TProgressoDaCopia& progresso) {
    TCopiaFeita feita;
    std::vector<std::string> nomes = ArquivosDaPasta(origem);
    std::erase_if(nomes, [](const std::string& nome) { return !EhArquivoDeTabela(nome); });
    if (MesmaPasta(origem, pastaDeDados)) {
        feita.Copiados = nomes;  // the files are already in place
        return feita;
    }
    // Every file is copied beside its target first; only when all are whole do they replace the
    // current ones.
    const int total = static_cast<int>(nomes.size()) * 2;
    int feitos = 0;
    std::vector<std::string> temporarios;
    for (const std::string& nome : nomes) {
        std::string temporario =
            CopiaParaTemporario(PastaComBarra(origem) + nome, PastaComBarra(pastaDeDados) + nome);
        if (temporario.empty())
            feita.NaoCopiados.push_back(nome);
        else
            temporarios.push_back(std::move(temporario));
        if (progresso) progresso(++feitos, total);
    }
    if (!feita.NaoCopiados.empty()) {
        for (const std::string& temporario : temporarios) ::unlink(temporario.c_str());
        return feita;
    }
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        const std::string alvo = PastaComBarra(pastaDeDados) + nomes[i];
        if (::rename(temporarios[i].c_str(), alvo.c_str()) == 0) {
            feita.Copiados.push_back(nomes[i]);
        } else {
            ::unlink(temporarios[i].c_str());
            feita.NaoCopiados.push_back(nomes[i]);
        }
        if (progresso) progresso(++feitos, total);
    }
    return feita;
}

namespace {

// What every way out of a copy puts back: the cursor, the progress and the status line.
struct TFimDaCopia {
    TDadosDaCopia& dados;
    ~TFimDaCopia() {
        dados.MostraProgresso(0, 0);
        dados.MostraStatus(" ");
    }
};

void GravaBackup(const std::string& pasta, TDadosDaCopia& dados) {
    dados.MostraStatus(kStatusExportando);
    platform::ui::ProcessMessages();
    TCopiaFeita feita;
    {
        TFimDaCopia fim{dados};
        // Tables kept in an exclusive cache write their changes when their datasets close.
        dados.FechaDataSets();
        platform::ui::TBusyCursor busy;
        AppState().ArquivosIndevidos.clear();
        feita = GravaArquivosDeDados(AppState().PathDados, pasta, [&](int feitos, int total) {
            dados.MostraProgresso(feitos, total);
        });
        for (const std::string& nome : feita.Indevidos) AppState().ArquivosIndevidos += nome + ", ";
    }
    if (feita.NaoCopiados.empty()) {
        GravaIni(kSecaoIni, "BackupFolder", pasta);
        platform::ui::ShowMessage(kBackupRealizado);
        Dialogs().Beep(100, 0);
    } else {
        SomDeErro();
        ErroNaCaixa(MensagemFalhaDaCopia(true, feita.NaoCopiados));
    }
    if (!AppState().ArquivosIndevidos.empty()) {
        SomDeAviso();
        ErroNaCaixa(MensagemArquivosIndevidos(AppState().ArquivosIndevidos));
    }
}

bool RecuperaBackup(const std::string& pasta, TDadosDaCopia& dados) {
    dados.MostraStatus(kStatusImportando);
    SomDeAviso();
    MessageRequest request;
    request.Caption = platform::ui::ApplicationTitle();
    request.Text = kPerguntaImportacao;
    request.Icon = MsgIcon::Warning;
    request.Buttons = {{MsgButton::Yes, {}}, {MsgButton::No, {}}};
    request.Escape = MsgButton::No;
    if (Dialogs().Message(request) != MsgButton::Yes) return false;
    // The restored data may make another company the active one and replaces the entries: no
    // window keeps the present ones on the screen.
    FechaFilhasMDI();
    TCopiaFeita feita;
    {
        TFimDaCopia fim{dados};
        // No table file may stay open while its file is replaced.
        dados.Desconecta();
        struct TReconecta {
            TDadosDaCopia& dados;
            ~TReconecta() { dados.Conecta(); }
        } reconecta{dados};
        platform::ui::TBusyCursor busy;
        feita = RecuperaArquivosDeDados(pasta, AppState().PathDados, [&](int feitos, int total) {
            dados.MostraProgresso(feitos, total);
        });
    }
    if (feita.NaoCopiados.empty() && feita.Copiados.empty()) {
        SomDeErro();
        ErroNaCaixa(MensagemSemArquivosDeDados(pasta));
    } else if (feita.NaoCopiados.empty()) {
        platform::ui::ShowMessage(kRecuperacaoRealizada);
    } else {
        SomDeErro();
        ErroNaCaixa(MensagemFalhaDaCopia(false, feita.NaoCopiados));
    }
    return true;
}

}  // namespace

bool CopiaBackup(std::string pasta, TDadosDaCopia& dados) {
    pasta = PastaComBarra(std::move(pasta));
    bool copiou = true;
    if (AppState().ModoBackup == kModoImporta) {
        copiou = RecuperaBackup(pasta, dados);
    } else {
        CriaPasta(pasta);
        GravaBackup(pasta, dados);
    }
    if (copiou) dados.AtualizaJanela();
    return copiou;
}

}  // namespace desk
