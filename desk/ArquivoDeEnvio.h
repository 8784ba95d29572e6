// The submission archive: the data files, and on request the piece pictures, packed into one zip
// file that the user sends to the award's organisers.
//
// The archive is written by the zip archiver with its default dialogs installed, so a file that
// cannot be read, or a full disk, reaches the user as a question. Each mask is one batch. The
// archive is written under a hidden temporary name beside its own and takes its name only when
// it is whole: a batch that is stopped (Abort, Cancel) or fails ends the whole archive, whose
// file is removed and never announced, and a file of the same name stays as it was. Files left
// out (Ignore) do not stop the masks after them: the user is told which, and the archive is
// named as incomplete ("(incompleto-dados-..." instead of "(dados-...") before it is announced.
//
// The caller guarantees: GUI thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace desk {

inline constexpr const char* kTituloPastaDoZip = "SELECIONE O DIRETÓRIO ONDE O ZIP SERÁ SALVO:";
// The masks of the data files and, with the pieces, of the piece pictures, in their order.
inline constexpr const char* kMascarasDeDados[] = {"*.dat", "*.idx", "*.blb"};
inline constexpr const char* kMascarasDePecas[] = {"design/*.jpg", "exterior/*.jpg",
                                                   "impressas/*.jpg", "promo/*.jpg"};

// The archive's full name: folder + "/QZ" + year + regional + "-" + the company's name in
// file-name form, upper case, then "(dados-e-pecas-" or "(dados-", the time as
// yyyy-mm-dd-hh"h"mm"m", and ").zip"; doubled separators become one.
std::string NomeDoArquivoZip(const std::string& pasta, const std::string& ano,
                             const std::string& codRegional, const std::string& nomeDaEmpresa,
                             bool comPecas, const std::tm& quando);
// The name of an archive that lacks files: "incompleto-" after the name's last "(".
std::string NomeDoArquivoZipIncompleto(const std::string& nomeDoArquivo);

// The announcement after the archive was written.
std::string MensagemArquivoCriado(const std::string& nomeDoArquivo);
// The warning naming what is not in the archive.
std::string MensagemArquivosDeixados(const std::vector<std::string>& deixados);
// The warning after a stopped archive (nothing was created).
std::string MensagemZipCancelado(const std::string& nomeDoArquivo);

// What writing the archive did.
struct TArquivoZipFeito {
    std::string Nome;                   // the archive written; empty when it was stopped
    std::vector<std::string> Deixados;  // the files left out (Ignore)
};

// Writes the archive from the data folder: the data masks, then with the pieces the piece masks,
// names relative to the data folder; all or nothing (see above): it takes nomeDoArquivo when
// whole, NomeDoArquivoZipIncompleto when files were left out, and is removed when a batch is
// stopped. Errors of the archive file itself raise, the archive removed.
TArquivoZipFeito ZipaArquivos(const std::string& nomeDoArquivo, const std::string& pastaDeDados,
                              bool comPecas);

// What the archive command needs of the data module.
class TDadosDoEnvio {
  public:
    virtual ~TDadosDoEnvio() = default;
    // Closes every dataset of the main database; the database stays connected.
    virtual void FechaDataSets() = 0;
    // "SELECT Empresa FROM Empresas WHERE CodEmpresa = " + code: the name when a row came back.
    virtual std::optional<std::string> NomeDaEmpresa(int32_t codEmpresa) = 0;
};

// The command: datasets and child windows closed, the active company's name read again, the
// folder asked for (cancel ends it), the archive written and announced ("Ver a pasta" opens the
// folder). Answers the archive's name, empty when cancelled or stopped.
std::string ZiparParaEnvio(QWidget* owner, bool comPecas, TDadosDoEnvio& dados);

}  // namespace desk
