// Backup and restore of the data files: the file rules, the copies in both directions and the
// command that runs them with its messages (the panel that starts it is PainelDeBackup.h).
//
// A backup copies the data files of the data folder into a folder of the user's choice and lists
// the unexpected files it found. A restore copies the table files of such a folder back over the
// data folder with the database disconnected. Both copy all or nothing: every file is first
// copied into a hidden folder inside the target folder; only when every copy is whole (and, for a
// restore, every table of the copy opens and passes the engine's verification) are the target's
// files of those tables moved aside and the copies moved in, and a move that fails puts every
// file back. So a failed backup leaves the folder as it was (a backup made there before stays
// whole), and a failed restore leaves today's data as it was. A restore holds every file it
// replaces exclusively (as the engine's own opens do) from before the first move to the last, so
// it is refused, changing nothing, while another program has one of them open, and no program
// opens one meanwhile. Before its first move it makes a record of the exchange durable in the
// hidden folder; a restore cut at any step is finished by the next start
// (RetomaRecuperacaoInterrompida) before any table is opened or made. A restore refuses a folder
// that lacks one of the program's tables, or the data or index file of a table it holds. The lock
// file and the engine's table journals (which belong to the running engine, and which a restore
// never brings back) are never copied. The done message appears only when every file was copied;
// otherwise the message says which file failed and why (a full disk, no permission), or which
// files or tables the backup lacks.
//
// The caller guarantees: GUI thread only; PathDados ends with "/".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desk/WorkingTables.h"

namespace desk {

// The text in which a data file's name (without extension, upper case) must occur.
inline constexpr const char* kNomesDeArquivosDeDados =
    "AGENCIAS.CATEGORIAS.CODAREAS.EMPRESAS.FAIXAS.MATERIAIS.PARM.PREMIACOES.REGIONAL.TRABALHOS."
    "KESTRA";
// The engine's lock file of the data folder.
inline constexpr const char* kArquivoDeTravas = "kestra.lck";
// The extension of the engine's table journals (upper case).
inline constexpr const char* kExtensaoDeDiario = ".JNL";

inline constexpr const char* kModoExporta = "exporta";
inline constexpr const char* kModoImporta = "importa";

inline constexpr const char* kStatusExportando = "Exportando Arquivos, aguarde...";
inline constexpr const char* kStatusImportando = "Importando Arquivos, aguarde...";
inline constexpr const char* kBackupRealizado = "Gravação de Backup Realizada.";
inline constexpr const char* kRecuperacaoRealizada = "Recuperação de Backup Realizada.";
inline constexpr const char* kPerguntaImportacao =
    "A importação substituirá todos os dados atuais.\rProssegue?";

// The error box after a backup that met unexpected files (each followed by ", ").
std::string MensagemArquivosIndevidos(const std::string& arquivosIndevidos);

// Why a copy stopped: the file (empty: the hidden folder of the copies could not be made), the
// errno of the step that failed, and whether reading the source failed (else writing into the
// target folder). Should a file moved aside not go back, the folder that keeps it is named.
struct TFalhaDaCopia {
    TFalhaDaCopia(std::string arquivo, int erro, bool leitura = false)
        : Arquivo(std::move(arquivo)), Erro(erro), Leitura(leitura) {}

    std::string Arquivo;
    int Erro = 0;
    bool Leitura = false;
    std::string Guardados;
};
// The reason in Portuguese ("o disco está cheio", ...).
std::string CausaDaFalha(const TFalhaDaCopia& falha);
// The error box after a copy that stopped (nothing was replaced); destino is the folder written.
std::string MensagemFalhaDaCopia(bool backup, const std::string& destino,
                                 const TFalhaDaCopia& falha);
// The error box after a restore refused because another program has a file of the data folder
// (arquivo) open (nothing is replaced).
std::string MensagemDadosEmUso(const std::string& pasta, const std::string& arquivo);
// Why a start could not finish a restore cut during its exchange: the file and the errno of the
// step that failed (EACCES: another program has it open).
std::string MensagemTrocaInterrompida(const std::string& pasta, const std::string& arquivo,
                                      int erro);
// The error box after a restore from a folder without table files (nothing is replaced).
std::string MensagemSemArquivosDeDados(const std::string& pasta);
// The error box after a restore from a folder that lacks table files (nothing is replaced).
std::string MensagemBackupIncompleto(const std::string& pasta,
                                     const std::vector<std::string>& faltando);
// The error box after a restore whose tables do not open or verify (nothing is replaced).
std::string MensagemBackupDanificado(const std::string& pasta,
                                     const std::vector<TTabelaComDefeito>& defeitos);

// The folder with a trailing "/" (added when missing).
std::string PastaComBarra(std::string pasta);

// The file's name without the first occurrence of its extension (letter case ignored), upper
// case, occurs in kNomesDeArquivosDeDados ("Areas.dat" does, inside "CODAREAS").
bool EhArquivoDeDados(std::string_view nomeDoArquivo);
// A table file a restore may bring back: a data file's name with the extension ".dat", ".idx"
// or ".blb" (any letter case); never the lock file.
bool EhArquivoDeTabela(std::string_view nomeDoArquivo);
// The backup folder when the setting "BackupFolder" is empty: the user's home folder +
// "/Velantrisk" + Ano + "-Backup/".
std::string PastaDeBackupPadrao();

// The plain files of a folder (no sub-folders), sorted by name.
std::vector<std::string> ArquivosDaPasta(const std::string& pasta);

// What the copies did.
struct TCopiaFeita {
    std::vector<std::string> Copiados;
    std::vector<std::string> Indevidos;  // backup: files that are not data files, in list order
    std::optional<TFalhaDaCopia> Falha;  // a copy or a move failed: nothing was replaced
    std::vector<std::string> Faltando;   // restore: the table files the folder lacks
    std::vector<TTabelaComDefeito> Defeitos;  // restore: tables that do not open or verify
    std::string EmUso;  // restore: a file of the data folder another program has open
    bool Completa() const {
        return !Falha && Faltando.empty() && Defeitos.empty() && EmUso.empty();
    }
};
// Progress of a copy: files done of the total.
using TProgressoDaCopia = std::function<void(int feitos, int total)>;

// The files a restore needs of each table it brings back, and the tables it must bring: of the
// table files of a backup folder (names as listed), the data and index files missing, the
// program's tables first (working tables, then the installation's), in upper-case comparison.
std::vector<std::string> ArquivosFaltandoNoBackup(const std::vector<std::string>& nomes);

// Backup: each data file of pastaDeDados but the lock file and the journals into destino, all or
// none (see above).
TCopiaFeita GravaArquivosDeDados(const std::string& pastaDeDados, const std::string& destino,
                                 const TProgressoDaCopia& progresso = {});
// Restore: every table file of origem over pastaDeDados, all or none, after the checks above.
TCopiaFeita RecuperaArquivosDeDados(const std::string& origem, const std::string& pastaDeDados,
                                    const TProgressoDaCopia& progresso = {});

// At the start, before any table of the data folder is opened or made: a restore cut during its
// exchange of files (a kill, a crash, a power cut) is finished, so every table is whole, as the
// backup had it or, for a table the backup lacks, as it was; the hidden folders of copies cut
// before their exchange began go (nothing of the data folder was touched then). A hidden folder
// that a running copy holds is left alone. The message when a cut restore cannot be finished
// (a file it replaces is open in another program, or a move fails): the start must not go on.
std::optional<std::string> RetomaRecuperacaoInterrompida(const std::string& pastaDeDados);

// Test hook: called before each step of a copy that changes a name on the disk ("mkdir",
// "create", "registro", "rename", "unlink", "remove") with the path made, moved or removed.
// Lets a test end its process between the steps. Empty clears it.
using TObservadorDePassos = std::function<void(std::string_view passo, const std::string& caminho)>;
void DefineObservadorDePassos(TObservadorDePassos observador);

// What the copy command needs of the data module and the main window.
class TDadosDaCopia {
  public:
    virtual ~TDadosDaCopia() = default;
    // Closes every dataset of the main database; the database stays connected.
    virtual void FechaDataSets() = 0;
    // Closes every dataset and disconnects the main database, so no table file stays open.
    virtual void Desconecta() = 0;
    // Connects the main database to PathDados again.
    virtual void Conecta() = 0;
    // The main window after a copy: the active company reloaded, whether it has entries, the
    // menus.
    virtual void AtualizaJanela() = 0;
    // The status line's text.
    virtual void MostraStatus(const std::string& texto) = 0;
    // The copy's progress (total 0: hide it).
    virtual void MostraProgresso(int feitos, int total) = 0;
};

// The copy in the direction of AppState().ModoBackup into or from the folder (a trailing "/" is
// added; a backup folder is created when missing, and removed again when a failed backup leaves
// it empty). A restore asks first; No copies nothing and answers false. Answers true when the
// copy ran (whether or not every file was copied).
bool CopiaBackup(std::string pasta, TDadosDaCopia& dados);

}  // namespace desk
