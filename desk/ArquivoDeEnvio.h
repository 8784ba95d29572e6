// The submission archive: the data files, and on request the piece pictures, packed into one zip
// file that the user sends to the award's organisers.
//
// The archive is written by the zip archiver with its default dialogs installed, so a file that
// cannot be read reaches the user as a question with Abort, Retry and Ignore. Each mask is one
// batch: a batch that leaves files out (Ignore) or is stopped (Abort) does not stop the masks
// after it, and the user is told which files are not in the archive before the archive is
// announced.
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

// The announcement after the archive was written.
std::string MensagemArquivoCriado(const std::string& nomeDoArquivo);
// The warning naming what is not in the archive.
std::string MensagemArquivosDeixados(const std::vector<std::string>& deixados);

// Writes the archive (replacing a file of that name) from the data folder: the data masks, then
// with the pieces the piece masks, names relative to the data folder. Answers what was left out:
// file names, or for a stopped batch its mask. Errors of the archive file itself raise.
std::vector<std::string> ZipaArquivos(const std::string& nomeDoArquivo,
                                      const std::string& pastaDeDados, bool comPecas);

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
// folder). Answers the archive's name, empty when cancelled.
std::string ZiparParaEnvio(QWidget* owner, bool comPecas, TDadosDoEnvio& dados);

}  // namespace desk
