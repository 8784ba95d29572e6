// Backup and restore of the data files: the file rules, the copies in both directions and the
// command that runs them with its messages (the panel that starts it is PainelDeBackup.h).
//
// A backup copies the data files of the data folder into a folder of the user's choice, each one
// through a temporary file beside its target, and lists the unexpected files it found. A restore
// copies the table files of such a folder back over the data folder with the database
// disconnected: every file is first copied beside its target and only when all copies are whole
// are they moved over the current files, so a failed restore replaces nothing. The lock file and
// the engine's table journals (which belong to the running engine, and which a restore never
// brings back) are never copied. The done message appears only when every file was copied;
// otherwise the files that were not are named.
//
// The caller guarantees: GUI thread only; PathDados ends with "/".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
// The error box after a copy that did not copy every file.
std::string MensagemFalhaDaCopia(bool backup, const std::vector<std::string>& naoCopiados);
// The error box after a restore from a folder without table files (nothing is replaced).
std::string MensagemSemArquivosDeDados(const std::string& pasta);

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
    std::vector<std::string> Indevidos;    // backup: files that are not data files, in list order
    std::vector<std::string> NaoCopiados;  // files that could not be copied
};
// Progress of a copy: files done of the total.
using TProgressoDaCopia = std::function<void(int feitos, int total)>;

// Backup: each data file of pastaDeDados but the lock file into destino (replacing a copy there).
TCopiaFeita GravaArquivosDeDados(const std::string& pastaDeDados, const std::string& destino,
                                 const TProgressoDaCopia& progresso = {});
// Restore: every table file of origem over pastaDeDados, all or none (see above).
TCopiaFeita RecuperaArquivosDeDados(const std::string& origem, const std::string& pastaDeDados,
                                    const TProgressoDaCopia& progresso = {});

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
// added; a backup folder is created when missing). A restore asks first; No copies nothing and
// answers false. Answers true when the copy ran (whether or not every file was copied).
bool CopiaBackup(std::string pasta, TDadosDaCopia& dados);

}  // namespace desk
