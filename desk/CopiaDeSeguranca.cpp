// Backup and restore of the data files (see CopiaDeSeguranca.h).
#include "desk/CopiaDeSeguranca.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "desk/AppState.h"
#include "desk/DataModule.h"
#include "desk/FormInsereURL.h"
#include "desk/FormRenomear.h"
#include "desk/MainWindowRules.h"
#include "desk/PieceFiles.h"
#include "desk/Utilities.h"
#include "engine/components/KESTRAFileHold.h"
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
        detalhe +=
            "\r\rAtenção: alguns arquivos que estavam na pasta não puderam voltar ao lugar "
            "e foram guardados na pasta \"" +
            falha.Guardados + "\".";
    if (backup)
        return "O backup não foi gravado. " + detalhe +
               "\r\rNada foi deixado na pasta: um backup gravado nela antes continua como estava.";
    return "A recuperação do backup não foi feita e os dados atuais foram mantidos. " + detalhe;
}

std::string MensagemDadosEmUso(const std::string& pasta, const std::string& arquivo) {
    return "Os dados estão em uso por outro usuário (o arquivo \"" + arquivo + "\" da pasta " +
           pasta +
           " está aberto em outro programa). Feche o programa nos outros computadores e "
           "recupere o backup novamente.\r\rNada foi recuperado e os dados atuais foram "
           "mantidos.";
}

std::string MensagemTrocaInterrompida(const std::string& pasta, const std::string& arquivo,
                                      int erro) {
    return "Uma recuperação de backup interrompida não pôde ser concluída na pasta " + pasta +
           ": " +
           (erro == EACCES ? "o arquivo \"" + arquivo + "\" está em uso por outro programa"
                           : "o arquivo \"" + arquivo + "\" não pôde ser movido (" +
                                 CausaDoErroDeArquivo(erro, false) + ")") +
           ".\r\rFeche o programa nos outros computadores e inicie o programa novamente.";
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

TObservadorDePassos& Observador() {
    static TObservadorDePassos observador;
    return observador;
}

// Tells the observer (a test) of the step about to change a name.
void Passo(std::string_view passo, const std::string& caminho) {
    if (Observador()) Observador()(passo, caminho);
}

// Makes the names of the folder durable (its renames, creates and removals reach the disk).
bool SincronizaPasta(const std::string& pasta) {
    const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool feito = ::fsync(fd) == 0;
    ::close(fd);
    return feito;
}

bool Existe(const std::string& caminho) {
    struct stat info {};
    return ::lstat(caminho.c_str(), &info) == 0;
}

// The record of an exchange, in the hidden folder: the target's files that go aside into
// "anteriores/" (A) and the copies that move in (N), in the order the moves run. Written whole
// under another name and renamed into place, so it is there whole or not at all; while it is
// there, every file named is either at its place before the exchange or at its place after it,
// and the next start finishes the exchange (RetomaTrocas).
constexpr const char* kRegistroDaTroca = "troca";
constexpr const char* kCabecalhoDoRegistro = "Velantrisk troca 1";
constexpr const char* kFimDoRegistro = "fim";

struct TRegistroDaTroca {
    std::vector<std::string> Anteriores;
    std::vector<std::string> Novos;
};

// 0, or the errno of the step that failed (nothing of the record is left then).
int GravaRegistro(const std::string& copias, const TRegistroDaTroca& registro) {
    std::string texto = std::string(kCabecalhoDoRegistro) + "\n";
    for (const std::string& nome : registro.Anteriores) texto += "A " + nome + "\n";
    for (const std::string& nome : registro.Novos) texto += "N " + nome + "\n";
    texto += std::string(kFimDoRegistro) + "\n";
    const std::string provisorio = copias + kRegistroDaTroca + ".novo";
    const std::string registroFinal = copias + kRegistroDaTroca;
    Passo("registro", provisorio);
    const int fd = ::open(provisorio.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int erro = 0;
    std::size_t feito = 0;
    while (erro == 0 && feito < texto.size()) {
        const ssize_t n = ::write(fd, texto.data() + feito, texto.size() - feito);
        if (n < 0 && errno != EINTR) erro = errno;
        if (n > 0) feito += static_cast<std::size_t>(n);
    }
    if (erro == 0 && ::fsync(fd) != 0) erro = errno;
    if (::close(fd) != 0 && erro == 0) erro = errno;
    if (erro == 0) {
        Passo("rename", registroFinal);
        if (::rename(provisorio.c_str(), registroFinal.c_str()) != 0) erro = errno;
    }
    if (erro == 0 && !SincronizaPasta(copias)) erro = errno;
    if (erro != 0) {
        ::unlink(provisorio.c_str());
        ::unlink(registroFinal.c_str());
    }
    return erro;
}

// The record read back; nothing when there is none or it is not whole.
std::optional<TRegistroDaTroca> LeRegistro(const std::string& copias) {
    std::ifstream arquivo(copias + kRegistroDaTroca);
    if (!arquivo) return std::nullopt;
    std::string linha;
    if (!std::getline(arquivo, linha) || linha != kCabecalhoDoRegistro) return std::nullopt;
    TRegistroDaTroca registro;
    while (std::getline(arquivo, linha)) {
        if (linha == kFimDoRegistro) return registro;
        if (linha.size() < 3 || linha[1] != ' ' || linha.find('/') != std::string::npos)
            return std::nullopt;
        if (linha[0] == 'A')
            registro.Anteriores.push_back(linha.substr(2));
        else if (linha[0] == 'N')
            registro.Novos.push_back(linha.substr(2));
        else
            return std::nullopt;
    }
    return std::nullopt;
}

// Removes the record (the exchange is then over, whichever side stands); false when it stays.
bool ApagaRegistro(const std::string& copias) {
    const std::string registro = copias + kRegistroDaTroca;
    Passo("unlink", registro);
    if (::unlink(registro.c_str()) != 0 && errno != ENOENT) return false;
    return SincronizaPasta(copias);
}

// The target's files that an exchange of the copies named replaces: those of the same names
// and the table files of the same tables.
std::vector<std::string> ArquivosSubstituidos(const std::string& destino,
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
    return anteriores;
}

// Runs the moves of a recorded exchange from wherever they stand: each of the target's files
// still in place goes aside, each copy still in the hidden folder moves in. Every file stays
// whole at one of its two places at every step, so this can be cut and run again. 0, or the
// errno of the move that failed (in falhou, its file).
int ConcluiTroca(const std::string& destino, const std::string& copias,
                 const TRegistroDaTroca& registro, std::string& falhou) {
    const std::string guarda = copias + kPastaDosAnteriores;
    if (!Existe(guarda)) {
        Passo("mkdir", guarda);
        if (::mkdir(guarda.c_str(), 0700) != 0 && errno != EEXIST) {
            falhou = kPastaDosAnteriores;
            return errno;
        }
    }
    for (const std::string& nome : registro.Anteriores) {
        // Moved aside already when it is in the guard (a copy of its name may stand in its place).
        if (Existe(guarda + nome) || !Existe(destino + nome)) continue;
        Passo("rename", destino + nome);
        if (::rename((destino + nome).c_str(), (guarda + nome).c_str()) != 0) {
            falhou = nome;
            return errno;
        }
    }
    for (const std::string& nome : registro.Novos) {
        if (!Existe(copias + nome)) continue;  // moved in already
        Passo("rename", copias + nome);
        if (::rename((copias + nome).c_str(), (destino + nome).c_str()) != 0) {
            falhou = nome;
            return errno;
        }
    }
    if (!SincronizaPasta(destino)) {
        falhou = ".";
        return errno;
    }
    return 0;
}

// Holds every file of the target named exclusively, as the engine's opens honour it: 0, or the
// errno of the first refused (EACCES: another program has it open), named in arquivo.
int SeguraArquivos(engine::components::TKESTRAFileHold& segura, const std::string& destino,
                   const std::vector<std::string>& nomes, std::string& arquivo) {
    for (const std::string& nome : nomes) {
        if (!Existe(destino + nome)) continue;
        if (const int erro = segura.Hold(destino + nome); erro != 0) {
            arquivo = nome;
            return erro;
        }
    }
    return 0;
}

// The moves into destino of the copies (in the folder copias): destino's files of the same names
// or of the same tables go aside into copias first, then the copies move in; a move that fails
// puts back every file moved so far. All within one file system: no move needs room. For a
// restore (registra), every file replaced is held exclusively through the whole exchange (a
// file another program has open refuses it before anything moves), and the record of the
// exchange is made durable before the first move, so an exchange cut at any step is finished
// by the next start.
std::optional<TFalhaDaCopia> TrocaArquivos(const std::string& destino, const std::string& copias,
                                           const std::vector<std::string>& nomes, bool registra,
                                           std::string& emUso) {
    TRegistroDaTroca registro;
    registro.Anteriores = ArquivosSubstituidos(destino, nomes);
    registro.Novos = nomes;
    engine::components::TKESTRAFileHold segura;
    if (registra) {
        std::string arquivo;
        if (const int erro = SeguraArquivos(segura, destino, registro.Anteriores, arquivo);
            erro != 0) {
            // Refused by a share mode, not by the file's permissions: another program has it.
            if (erro == EACCES && ::access((destino + arquivo).c_str(), R_OK) == 0) {
                emUso = arquivo;
                return std::nullopt;
            }
            return TFalhaDaCopia(arquivo, erro);
        }
        // The copies and the hidden folder's names reach the disk before the record says they
        // are there, and the hidden folder's own name before the record counts.
        if (!SincronizaPasta(copias) || !SincronizaPasta(destino)) {
            const int erro = errno;
            return TFalhaDaCopia("", erro);
        }
        if (const int erro = GravaRegistro(copias, registro); erro != 0)
            return TFalhaDaCopia("", erro);
    }
    const std::string guarda = copias + kPastaDosAnteriores;
    Passo("mkdir", guarda);
    if (::mkdir(guarda.c_str(), 0700) != 0) {
        const int erro = errno;
        if (registra) ApagaRegistro(copias);
        return TFalhaDaCopia("", erro);
    }
    const std::vector<std::string>& anteriores = registro.Anteriores;
    std::optional<TFalhaDaCopia> falha;
    std::size_t guardados = 0;
    for (; guardados < anteriores.size(); ++guardados) {
        const std::string& nome = anteriores[guardados];
        Passo("rename", destino + nome);
        if (::rename((destino + nome).c_str(), (guarda + nome).c_str()) != 0) {
            const int erro = errno;
            falha = TFalhaDaCopia(nome, erro);
            break;
        }
    }
    std::size_t trazidos = 0;
    for (; !falha && trazidos < nomes.size(); ++trazidos) {
        const std::string& nome = nomes[trazidos];
        Passo("rename", copias + nome);
        if (::rename((copias + nome).c_str(), (destino + nome).c_str()) != 0) {
            const int erro = errno;
            falha = TFalhaDaCopia(nome, erro);
            break;
        }
    }
    if (falha) {
        // Every file goes back to where it was before: the copies into the hidden folder (where
        // the record still finds them), today's files into their places.
        bool devolvidos = true;
        for (std::size_t i = trazidos; i-- > 0;)
            if (::rename((destino + nomes[i]).c_str(), (copias + nomes[i]).c_str()) != 0)
                devolvidos = false;
        for (std::size_t i = 0; devolvidos && i < guardados; ++i)
            if (::rename((guarda + anteriores[i]).c_str(), (destino + anteriores[i]).c_str()) != 0)
                devolvidos = false;
        // Kept there: the folder must not go. The record (of a restore) stays with it, so the
        // next start finishes the exchange.
        if (!devolvidos || (registra && (!SincronizaPasta(destino) || !ApagaRegistro(copias))))
            falha->Guardados = guarda;
        return falha;
    }
    if (registra) {
        // Every file is in its place: the exchange is over (the record goes with the folder in
        // any case, and a start finds nothing left to move).
        SincronizaPasta(destino);
        ApagaRegistro(copias);
    }
    return std::nullopt;
}

// The hidden folder of a copy, held (flock) while the copy runs: the start of another program
// leaves a held folder alone.
struct TPastaDasCopias {
    int Fd = -1;
    ~TPastaDasCopias() {
        if (Fd >= 0) ::close(Fd);
    }
};

// Copies the files named from origem into a hidden folder of destino; confere (when given) looks
// at the copies there and answers false to stop (having noted why in feita); then the copies
// move into place (TrocaArquivos). The hidden folder goes, unless it keeps files that could not
// be put back.
void CopiaTudoOuNada(const std::string& origem, const std::string& destino,
                     const std::vector<std::string>& nomes, TCopiaFeita& feita,
                     const std::function<bool(const std::string& copias)>& confere,
                     const TProgressoDaCopia& progresso, bool registra) {
    std::string copias = PastaComBarra(destino) + kModeloDaPastaDasCopias;
    Passo("mkdir", copias);
    if (::mkdtemp(copias.data()) == nullptr) {
        const int erro = errno;
        feita.Falha = TFalhaDaCopia("", erro);
        return;
    }
    TPastaDasCopias pastaSegura;
    pastaSegura.Fd = ::open(copias.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pastaSegura.Fd >= 0) ::flock(pastaSegura.Fd, LOCK_EX | LOCK_NB);
    copias += '/';
    struct TApaga {
        const std::string& pasta;
        const TCopiaFeita& feita;
        ~TApaga() {
            if (feita.Falha && !feita.Falha->Guardados.empty()) return;
            Passo("remove", pasta);
            std::error_code error;
            std::filesystem::remove_all(pasta, error);
        }
    } apaga{copias, feita};
    const int total = static_cast<int>(nomes.size()) + 1;
    int feitos = 0;
    for (const std::string& nome : nomes) {
        const std::string fonte = PastaComBarra(origem) + nome;
        int erro = 0;
        Passo("create", copias + nome);
        if (!CopiaArquivoInteiro(fonte, copias + nome, &erro)) {
            feita.Falha = TFalhaDaCopia(nome, erro, ::access(fonte.c_str(), R_OK) != 0);
            return;
        }
        if (progresso) progresso(++feitos, total);
    }
    if (confere && !confere(copias)) return;
    feita.Falha = TrocaArquivos(PastaComBarra(destino), copias, nomes, registra, feita.EmUso);
    if (!feita.Falha && feita.EmUso.empty()) feita.Copiados = nomes;
    if (progresso) progresso(++feitos, total);
}

}  // namespace

void DefineObservadorDePassos(TObservadorDePassos observador) {
    Observador() = std::move(observador);
}

std::optional<std::string> RetomaRecuperacaoInterrompida(const std::string& pastaDeDados) {
    const std::string destino = PastaComBarra(pastaDeDados);
    const std::string prefixo(kModeloDaPastaDasCopias,
                              std::string_view(kModeloDaPastaDasCopias).find('X'));
    std::vector<std::string> pastas;
    std::error_code error;
    for (const auto& entrada : std::filesystem::directory_iterator(destino, error)) {
        std::error_code typeError;
        const std::string nome = entrada.path().filename();
        if (nome.rfind(prefixo, 0) == 0 && entrada.is_directory(typeError) &&
            !entrada.is_symlink(typeError))
            pastas.push_back(nome);
    }
    std::sort(pastas.begin(), pastas.end());
    for (const std::string& nome : pastas) {
        const std::string copias = destino + nome + "/";
        TPastaDasCopias pastaSegura;
        pastaSegura.Fd = ::open(copias.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Held: the copy of a program running now.
        if (pastaSegura.Fd < 0 || ::flock(pastaSegura.Fd, LOCK_EX | LOCK_NB) != 0) continue;
        if (const std::optional<TRegistroDaTroca> registro = LeRegistro(copias)) {
            // A restore cut during its exchange: it is finished, with the files it replaces
            // held as the restore held them.
            engine::components::TKESTRAFileHold segura;
            std::string arquivo;
            int erro = SeguraArquivos(segura, destino, registro->Anteriores, arquivo);
            if (erro == 0) erro = ConcluiTroca(destino, copias, *registro, arquivo);
            if (erro == 0 && !ApagaRegistro(copias)) {
                erro = errno;
                arquivo = kRegistroDaTroca;
            }
            if (erro != 0) return MensagemTrocaInterrompida(destino, arquivo, erro);
        }
        // Without a record nothing of the data folder was touched: the copies go.
        Passo("remove", copias);
        std::filesystem::remove_all(copias, error);
    }
    return std::nullopt;
}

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
        CopiaTudoOuNada(pastaDeDados, destino, nomes, feita, {}, progresso, false);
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
    CopiaTudoOuNada(origem, pastaDeDados, nomes, feita, confere, progresso, true);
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
        // The windows on the tables close first, as they close by themselves (the datasets they
        // show close below, and a window left on a closed dataset would show and save nothing).
        FechaFilhasMDI();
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
    if (!feita.EmUso.empty())
        ErroNaCaixa(MensagemDadosEmUso(AppState().PathDados, feita.EmUso));
    else if (!feita.Faltando.empty())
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
