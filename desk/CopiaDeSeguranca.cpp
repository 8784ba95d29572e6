// Backup and restore of the data files (see CopiaDeSeguranca.h).
#include "desk/CopiaDeSeguranca.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "desk/AppState.h"
#include "desk/DataModule.h"
#include "desk/FormInsereURL.h"
#include "desk/FormRenomear.h"
#include "desk/MainWindowRules.h"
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

std::string CausaDaFalha(const TFalhaDaCopia& falha) {
    return CausaDoErroDeArquivo(falha.Erro, falha.Leitura);
}

std::string MensagemFalhaDaCopia(bool backup, const std::string& destino,
                                 const TFalhaDaCopia& falha) {
    std::string detalhe =
        (falha.Arquivo.empty() ? "Não foi possível gravar na pasta \"" + destino + "\""
                               : "Não foi possível copiar o arquivo \"" + falha.Arquivo +
                                     "\" para a pasta \"" + destino + "\"") +
        ": " + CausaDaFalha(falha) + ".";
    if (!falha.Guardados.empty())
        detalhe += "\r\rAtenção: alguns arquivos que estavam na pasta não puderam voltar ao lugar "
                   "e foram guardados na pasta \"" + falha.Guardados + "\".";
    if (backup)
        return "O backup não foi gravado. " + detalhe +
               "\r\rNada foi deixado na pasta: um backup gravado nela antes continua como estava.";
    return "A recuperação do backup não foi feita e os dados atuais foram mantidos. " + detalhe;
}

std::string MensagemSemArquivosDeDados(const std::string& pasta) {
    return "A pasta " + pasta + " não contém arquivos de dados. Nada foi recuperado.";
}

std::string MensagemBackupIncompleto(const std::string& pasta,
                                     const std::vector<std::string>& faltando) {
    std::string lista;
    for (const std::string& nome : faltando) lista += nome + "\r";
    return "A pasta " + pasta +
           " não contém um backup completo dos dados: faltam os seguintes arquivos:\r\r" + lista +
           "\rNada foi recuperado e os dados atuais foram mantidos.";
}

std::string MensagemBackupDanificado(const std::string& pasta,
                                     const std::vector<TTabelaComDefeito>& defeitos) {
    std::string lista;
    for (const TTabelaComDefeito& defeito : defeitos)
        lista += defeito.Tabela + ": " + defeito.Motivo + "\r";
    return "O backup da pasta " + pasta + " está danificado:\r\r" + lista +
           "\rNada foi recuperado e os dados atuais foram mantidos.";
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

namespace {

// The hidden folder of a copy's files inside the target folder, and the folder inside it that
// keeps the target's files while the copies move in.
constexpr const char* kModeloDaPastaDasCopias = ".Velantrisk-copia-XXXXXX";
constexpr const char* kPastaDosAnteriores = "anteriores/";

// The table's name as its file writes it: the name before the last "." ("PARM.dat" gives
// "PARM").
std::string NomeDaTabela(std::string_view arquivo) {
    return std::string(arquivo.substr(0, arquivo.rfind('.')));
}
// The same in upper case, for comparisons.
std::string TabelaDoArquivo(std::string_view arquivo) {
    return MaiusculasAscii(NomeDaTabela(arquivo));
}

// The moves into destino of the copies (in the folder copias): destino's files of the same names
// or of the same tables go aside into copias first, then the copies move in; a move that fails
// puts back every file moved so far. All within one file system: no move needs room.
std::optional<TFalhaDaCopia> TrocaArquivos(const std::string& destino, const std::string& copias,
                                           const std::vector<std::string>& nomes) {
    std::set<std::string> tabelas;
    std::set<std::string> iguais;
    for (const std::string& nome : nomes) {
        tabelas.insert(TabelaDoArquivo(nome));
        iguais.insert(MaiusculasAscii(nome));
    }
    std::vector<std::string> anteriores;
    for (const std::string& nome : ArquivosDaPasta(destino))
        if (iguais.count(MaiusculasAscii(nome)) != 0 ||
            (EhArquivoDeTabela(nome) && tabelas.count(TabelaDoArquivo(nome)) != 0))
            anteriores.push_back(nome);
    const std::string guarda = copias + kPastaDosAnteriores;
    if (::mkdir(guarda.c_str(), 0700) != 0) {
        const int erro = errno;
        return TFalhaDaCopia("", erro);
    }
    std::optional<TFalhaDaCopia> falha;
    std::size_t guardados = 0;
    for (; guardados < anteriores.size(); ++guardados) {
        const std::string& nome = anteriores[guardados];
        if (::rename((destino + nome).c_str(), (guarda + nome).c_str()) != 0) {
            const int erro = errno;
            falha = TFalhaDaCopia(nome, erro);
            break;
        }
    }
    std::size_t trazidos = 0;
    for (; !falha && trazidos < nomes.size(); ++trazidos) {
        const std::string& nome = nomes[trazidos];
        if (::rename((copias + nome).c_str(), (destino + nome).c_str()) != 0) {
            const int erro = errno;
            falha = TFalhaDaCopia(nome, erro);
            break;
        }
    }
    if (falha) {
        for (std::size_t i = 0; i < trazidos; ++i) ::unlink((destino + nomes[i]).c_str());
        for (std::size_t i = 0; i < guardados; ++i)
            if (::rename((guarda + anteriores[i]).c_str(), (destino + anteriores[i]).c_str()) != 0)
                falha->Guardados = guarda;  // kept there: the folder must not go
    }
    return falha;
}

// Copies the files named from origem into a hidden folder of destino; confere (when given) looks
// at the copies there and answers false to stop (having noted why in feita); then the copies
// move into place (TrocaArquivos). The hidden folder goes, unless it keeps files that could not
// be put back.
void CopiaTudoOuNada(const std::string& origem, const std::string& destino,
                     const std::vector<std::string>& nomes, TCopiaFeita& feita,
                     const std::function<bool(const std::string& copias)>& confere,
                     const TProgressoDaCopia& progresso) {
    std::string copias = PastaComBarra(destino) + kModeloDaPastaDasCopias;
    if (::mkdtemp(copias.data()) == nullptr) {
        const int erro = errno;
        feita.Falha = TFalhaDaCopia("", erro);
        return;
    }
    copias += '/';
    struct TApaga {
        const std::string& pasta;
        const TCopiaFeita& feita;
        ~TApaga() {
            if (feita.Falha && !feita.Falha->Guardados.empty()) return;
            std::error_code error;
            std::filesystem::remove_all(pasta, error);
        }
    } apaga{copias, feita};
    const int total = static_cast<int>(nomes.size()) + 1;
    int feitos = 0;
    for (const std::string& nome : nomes) {
        const std::string fonte = PastaComBarra(origem) + nome;
        int erro = 0;
        if (!CopiaArquivoInteiro(fonte, copias + nome, &erro)) {
            feita.Falha = TFalhaDaCopia(nome, erro, ::access(fonte.c_str(), R_OK) != 0);
            return;
        }
        if (progresso) progresso(++feitos, total);
    }
    if (confere && !confere(copias)) return;
    feita.Falha = TrocaArquivos(PastaComBarra(destino), copias, nomes);
    if (!feita.Falha) feita.Copiados = nomes;
    if (progresso) progresso(++feitos, total);
}

}  // namespace

std::vector<std::string> ArquivosFaltandoNoBackup(const std::vector<std::string>& nomes) {
    std::vector<std::string> tabelas;
    for (const char* arquivo : kArquivosDeTrabalho) tabelas.push_back(NomeDaTabela(arquivo));
    for (const std::string& arquivo : kTabelasDaInstalacao)
        tabelas.push_back(NomeDaTabela(arquivo));
    std::set<std::string> conhecidas;
    for (const std::string& tabela : tabelas) conhecidas.insert(MaiusculasAscii(tabela));
    std::set<std::string> presentes;
    for (const std::string& nome : nomes) {
        presentes.insert(MaiusculasAscii(nome));
        if (conhecidas.insert(TabelaDoArquivo(nome)).second) tabelas.push_back(NomeDaTabela(nome));
    }
    std::vector<std::string> faltando;
    for (const std::string& tabela : tabelas)
        for (const char* extensao : {".dat", ".idx"})
            if (presentes.count(MaiusculasAscii(tabela + extensao)) == 0)
                faltando.push_back(tabela + extensao);
    return faltando;
}

TCopiaFeita GravaArquivosDeDados(const std::string& pastaDeDados, const std::string& destino,
                                 const TProgressoDaCopia& progresso) {
    TCopiaFeita feita;
    std::vector<std::string> nomes;
    for (const std::string& nome : ArquivosDaPasta(pastaDeDados)) {
        if (!EhArquivoDeDados(nome)) {
            feita.Indevidos.push_back(nome);
        } else if (MaiusculasAscii(nome) != MaiusculasAscii(kArquivoDeTravas) &&
                   MaiusculasAscii(Extensao(nome)) != kExtensaoDeDiario) {
            // The lock file describes the locks of the running engine, a table's journal what
            // its running write overwrites (empty between operations); neither is data.
            nomes.push_back(nome);
        }
    }
    if (MesmaPasta(pastaDeDados, destino))
        feita.Copiados = nomes;  // the files are already in place
    else
        CopiaTudoOuNada(pastaDeDados, destino, nomes, feita, {}, progresso);
    return feita;
}

TCopiaFeita RecuperaArquivosDeDados(const std::string& origem, const std::string& pastaDeDados,
                                    const TProgressoDaCopia& progresso) {
    TCopiaFeita feita;
    std::vector<std::string> nomes = ArquivosDaPasta(origem);
    std::erase_if(nomes, [](const std::string& nome) { return !EhArquivoDeTabela(nome); });
    if (nomes.empty()) return feita;
    feita.Faltando = ArquivosFaltandoNoBackup(nomes);
    if (!feita.Faltando.empty()) return feita;
    if (MesmaPasta(origem, pastaDeDados)) {
        feita.Copiados = nomes;  // the files are already in place
        return feita;
    }
    std::vector<std::string> tabelas;
    for (const std::string& nome : nomes)
        if (MaiusculasAscii(Extensao(nome)) == ".DAT") tabelas.push_back(NomeDaTabela(nome));
    // The copies are verified where they lie, before anything of today's data is touched.
    const auto confere = [&](const std::string& copias) {
        feita.Defeitos = VerificaTabelas(copias, tabelas);
        return feita.Defeitos.empty();
    };
    CopiaTudoOuNada(origem, pastaDeDados, nomes, feita, confere, progresso);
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

// Creates the backup folder (one level) when missing: 0, or the errno of the failure; criou is
// set when this made it.
int CriaPastaDoBackup(const std::string& pasta, bool& criou) {
    criou = false;
    std::string caminho = pasta;
    while (caminho.size() > 1 && caminho.back() == '/') caminho.pop_back();
    struct stat info {};
    if (::stat(caminho.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (::mkdir(caminho.c_str(), 0777) != 0) return errno;
    criou = true;
    return 0;
}

void GravaBackup(const std::string& pasta, TDadosDaCopia& dados) {
    bool criouPasta = false;
    if (const int erro = CriaPastaDoBackup(pasta, criouPasta); erro != 0) {
        SomDeErro();
        ErroNaCaixa(MensagemFalhaDaCopia(true, pasta, TFalhaDaCopia("", erro)));
        return;
    }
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
    if (feita.Completa()) {
        GravaIni(kSecaoIni, "BackupFolder", pasta);
        platform::ui::ShowMessage(kBackupRealizado);
        Dialogs().Beep(100, 0);
    } else {
        // A folder this backup made goes again (only while empty).
        if (criouPasta) ::rmdir(pasta.c_str());
        SomDeErro();
        ErroNaCaixa(MensagemFalhaDaCopia(true, pasta, *feita.Falha));
    }
    if (!AppState().ArquivosIndevidos.empty()) {
        SomDeAviso();
        ErroNaCaixa(MensagemArquivosIndevidos(AppState().ArquivosIndevidos));
    }
}

// The box after a restore: done, or why nothing was replaced.
void InformaRecuperacao(const std::string& pasta, const TCopiaFeita& feita) {
    if (feita.Completa() && !feita.Copiados.empty()) {
        platform::ui::ShowMessage(kRecuperacaoRealizada);
        return;
    }
    SomDeErro();
    if (!feita.Faltando.empty())
        ErroNaCaixa(MensagemBackupIncompleto(pasta, feita.Faltando));
    else if (!feita.Defeitos.empty())
        ErroNaCaixa(MensagemBackupDanificado(pasta, feita.Defeitos));
    else if (feita.Falha)
        ErroNaCaixa(MensagemFalhaDaCopia(false, AppState().PathDados, *feita.Falha));
    else
        ErroNaCaixa(MensagemSemArquivosDeDados(pasta));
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
    InformaRecuperacao(pasta, feita);
    return true;
}

}  // namespace

bool CopiaBackup(std::string pasta, TDadosDaCopia& dados) {
    pasta = PastaComBarra(std::move(pasta));
    bool copiou = true;
    if (AppState().ModoBackup == kModoImporta)
        copiou = RecuperaBackup(pasta, dados);
    else
        GravaBackup(pasta, dados);
    if (copiou) dados.AtualizaJanela();
    return copiou;
}

}  // namespace desk
