// Piece files: the award's limits on a JPG piece (file size, pixel size, readability, colour
// model) with their problem lines, the pixel size read from a JPEG's markers, the existence test
// that demands the exact letter case, the file size, folder creation, copy and rename of a piece
// file with their messages, and the removal of an entry's piece files and rows of one format.
//
// Guarantees: a piece file name taken from a table is joined to its folder only through
// CaminhoDePeca, which refuses names that could reach outside the folder; a refused name counts
// as a missing file. A copy is written to a temporary file in the target folder and renamed into
// place, so a failed copy never leaves half a file under the piece's name; a rename never
// replaces an existing file. JPEG files are decoded with an error manager that returns and with
// memory, pixel and scan limits, so a hostile file gives the read-error line, never a crash; a
// JPEG whose data is cut short or garbled (which the decoder only warns of, filling the rest) is
// unreadable too, for the check and for display. A picture refused for display is refused with
// a message that says why (the limit it passed, not a JPEG, damaged, not openable). A copy that
// finds the disk or the quota full, or a piece folder that cannot be written, says so.
// Messages and sounds go through the dialog service. GUI thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Exceptions.h"

class QImage;

namespace desk {

// A file larger than this many bytes gets the size line.
inline constexpr int64_t kTamanhoMaximoDaPeca = 3000000;
// Pixel limits: landscape, portrait and square pictures.
inline constexpr int kMaiorLado = 3500;
inline constexpr int kMenorLado = 2400;
// Decoding limits of the readability check: total pixels, decoder memory, progressive scans, and
// the work of all scans together (pixels times scans; every scan walks every block of the
// picture, also a scan with no data). Within them any piece is judged in about a second.
inline constexpr uint64_t kMaximoDePixels = 100'000'000;
inline constexpr long kMemoriaDoDecodificador = 512L * 1024 * 1024;
inline constexpr int kMaximoDeVarreduras = 100;
inline constexpr uint64_t kMaximoDePixelsVezesVarreduras = 1'000'000'000;
// Longest file name a piece may have (bytes).
inline constexpr size_t kMaximoNomeDePeca = 255;

// The problem texts that follow the quoted file name in a problem line.
inline constexpr const char* kProblemaTamanho =
    " está com mais de 3Mb e poderá ter sua visualização online prejudicada!";
inline constexpr const char* kProblemaLeitura =
    " está dando erro de leitura e não poderá ser exibido.";
inline constexpr const char* kProblemaCMYK = " está em CMYK e deve ser convertido para RGB!";
inline constexpr const char* kProblemaHorizontal =
    " , horizontal, está fora das dimensões máximas de 2400 (A) X 3500 (L) pixels!";
inline constexpr const char* kProblemaVertical =
    " , vertical, está fora das dimensões máximas de 3500 (A) X 2400 (L) pixels!";
inline constexpr const char* kProblemaQuadrado =
    " , quadrado, está fora das dimensões máximas de 2400 (A) X 2400 (L) pixels!";

// The piece folder of each format code that has one ("IMP" stands for JOR and REV).
inline constexpr int kQtdPastas = 4;
extern const std::string FormatosDasPastas[kQtdPastas];
extern const std::string PastasDosFormatos[kQtdPastas];

// The platform's input/output error (a folder that cannot be created).
class EInOutError : public platform::Exception {
  public:
    using platform::Exception::Exception;
};

// The file name is one a piece may have: not empty, not "." or "..", no "/", "\" or NUL, at
// most 255 bytes.
bool NomeDePecaValido(std::string_view name);
// The piece folder joined with the file name; nullopt when the name is refused.
std::optional<std::string> CaminhoDePeca(std::string_view folder, std::string_view name);

// "Insc." + the entry number left-filled with blanks to 4 + ": " + the quoted name + problem.
std::string LinhaDeProblema(std::string_view cinsc, std::string_view name,
                            std::string_view problem);

// The file exists under exactly this name, letter case included.
bool ExisteArquivoExato(const std::string& path);
// The existing directory entry that the path means: the exact name when it exists, else an entry
// of the same folder whose name differs only in letter case; nullopt when there is none or the
// name is refused.
std::optional<std::string> ArquivoExistente(const std::string& path);
// The file or folder cannot be written: it has no write permission at all (which holds also for
// the superuser), or this process may not write it (a read-only file system included). False
// when it does not exist.
bool SomenteLeitura(const std::string& path);
// The file's size in bytes; -1 when not found (a name differing only in letter case is found).
int64_t TamanhoArquivo(const std::string& path);
// Two bytes, big-endian; nullopt when the stream ends first.
std::optional<uint16_t> LePalavraJpeg(std::FILE* stream);
// Walks the JPEG markers to the first frame header (baseline, extended sequential, progressive
// or lossless) and writes its width and height; true when it found one. Without one (a file that
// is not a JPEG, a file cut short) the outputs keep their values and the result is false. Raises
// platform::Exception when the file cannot be opened.
bool LeDimensoesJpeg(const std::string& path, uint16_t& width, uint16_t& height);

// The picture the readability check loaded last, when it was a JPEG picture.
struct TGraficoJpeg {
    uint32_t Largura = 0;
    uint32_t Altura = 0;
    int Componentes = 0;
    bool CMYK = false;  // four components with the CMYK colour space
};
// Set by ChecaLeituraCMYK: the loaded picture when it is a JPEG picture, else none (also when the
// file could not be loaded). GUI thread only.
extern std::optional<TGraficoJpeg> GraficoChecado;

// Each returns the problem line or an empty text. ChecaDimensoes also leaves the measured size
// in LarguraJpeg and AlturaJpeg, and is silent when no frame header gives the size.
std::string ChecaTamanho3Mb(const std::string& path, std::string_view cinsc, std::string_view name);
std::string ChecaLeituraCMYK(const std::string& path, std::string_view cinsc,
                             std::string_view name);
std::string ChecaDimensoes(const std::string& path, std::string_view cinsc, std::string_view name);

// Add the problem lines to the list (and leave the last in MensagemDaChecagem).
std::vector<std::string>& ListaErrosDeLeitura(std::vector<std::string>& list,
                                              const std::string& path, std::string_view cinsc,
                                              std::string_view name);
std::vector<std::string>& ListaErrosDeTamanho(std::vector<std::string>& list,
                                              const std::string& path, std::string_view cinsc,
                                              std::string_view name);
// The same with the error sound and a message for each problem.
void MostraErroDeLeitura(const std::string& path, std::string_view cinsc, std::string_view name);
void MostraErrosDeTamanho(const std::string& path, std::string_view cinsc, std::string_view name);
// Every check of a piece file that exists under its exact name.
void ChecaImagem(const std::string& path, std::string_view cinsc);

// Why a picture was refused.
enum class TMotivoDaRecusa : uint8_t {
    Nenhum,
    NaoAbre,              // the file cannot be opened (Erro: errno; 0 for a refused name)
    NaoEhJpeg,            // named ".jpg" or ".jpeg" but holds no JPEG
    FormatoDesconhecido,  // another name, in a format no picture reader takes
    Danificada,           // a picture whose data is damaged, cut short or empty
    PixelsDemais,         // more pixels than kMaximoDePixels
    MemoriaDemais,        // the decoder would need more than kMemoriaDoDecodificador
    VarredurasDemais,     // more scans, or more scan work, than the limits above
};
struct TRecusaDeImagem {
    TMotivoDaRecusa Motivo = TMotivoDaRecusa::Nenhum;
    int Erro = 0;
    uint32_t Largura = 0;  // the picture's size as its header gives it (0 when unknown)
    uint32_t Altura = 0;
};
// The message that tells the user why the picture (named by its file name) was refused, with
// the limit it passed where it passed one.
std::string MensagemDeRecusa(std::string_view nome, const TRecusaDeImagem& recusa);

// The picture of a file as the picture loader reads it, for display: JPEG (by the extension
// "jpg" or "jpeg") through libjpeg under the decoding limits above, other pictures through Qt's
// readers; scaled down to fit maxSide pixels on its longer side where it is larger (a JPEG by
// libjpeg's scales, so it may stay up to twice as large). Raises platform::Exception with
// MensagemDeRecusa when the file cannot be read as a picture.
QImage CarregaImagem(const std::string& path, int maxSide);
// The longest side of a picture loaded for display.
inline constexpr int kMaiorLadoExibido = 4096;

// Why a file step failed, in words for the user, from its errno (reading the source when
// leitura is set, else writing the target): "o disco está cheio", ...
std::string CausaDoErroDeArquivo(int erro, bool leitura);

// Creates the folder (one level) when missing; raises EInOutError when it cannot.
void CriaPasta(const std::string& folder);
// Copies source onto target through such a temporary file, so target is either the file it was
// or the whole copy; reports nothing but the errno of the step that failed (in erro, when
// given). True also when target is the source itself.
bool CopiaArquivoInteiro(const std::string& source, const std::string& target,
                         int* erro = nullptr);
// Copies source onto target (an existing target is replaced); reports success with a beep and,
// when show is set, a message; reports failure with the error sound and a message: the
// full-disk message when the disk or the user's quota ran out (nothing is left behind), else
// the general one.
bool CopiaArquivo(const std::string& source, const std::string& target, bool show);
// Renames (moves) source to the new name, never replacing an existing file. A move to another
// file system copies; a full disk there gets the full-disk message.
bool RenomeiaArquivo(const std::string& source, const std::string& newName, bool show);
// The message of a copy or move that found the disk full (ENOSPC) or the user's disk quota used
// up (EDQUOT); empty for any other errno value.
std::string MensagemDiscoCheio(int erro);
// The message of a copy or move refused because the piece folder cannot be written (no write
// permission at all, which binds the superuser too, or none for this process, or a read-only
// file system); CopiaArquivo and RenomeiaArquivo check the target's folder before they write.
std::string MensagemPastaSomenteLeitura(std::string_view pasta);
// The piece folders (PastasDosFormatos under the data folder, with a trailing "/") that exist
// and cannot be written, and the start's warning that names them.
std::vector<std::string> PastasDePecasSomenteLeitura(const std::string& pathDados);
std::string TextoPastasDePecasSomenteLeitura(const std::vector<std::string>& pastas);

// The file steps of a piece removal in one piece folder, each taken back until Confirma runs:
// the removed piece's file put aside under a hidden name of the same folder, the kept pieces'
// files moved to their new names (never over an existing file). A folder that cannot be written
// (SomenteLeitura, which binds the superuser too) refuses every step, and so does a file with
// no write permission for being put aside (a read-only file is not deleted).
class TArquivosDaRetirada {
  public:
    explicit TArquivosDaRetirada(std::string pasta);
    ~TArquivosDaRetirada();  // takes the steps back unless Confirma or Desfaz ran
    TArquivosDaRetirada(const TArquivosDaRetirada&) = delete;
    TArquivosDaRetirada& operator=(const TArquivosDaRetirada&) = delete;

    // Puts the file (a name of the folder) aside; empty, or why it could not, in words for the
    // user ("a pasta está protegida contra gravação (somente leitura)", ...). A file that is
    // gone already needs nothing.
    std::string PoeDeLado(const std::string& nome);
    // Moves the file de to the name para (names of the folder); false when it could not.
    bool Renomeia(const std::string& de, const std::string& para);
    // Deletes the file put aside; the moves stay.
    void Confirma();
    // Moves every file back, the last step first; returns the names that could not go back.
    std::vector<std::string> Desfaz();

  private:
    struct TPasso {
        std::string De, Para;  // full paths: the step moved De to Para
    };
    std::string pasta_;
    std::vector<TPasso> passos_;
    std::string deLado_;  // the file put aside, under its hidden name (empty: none)
    bool fim_ = false;
};

// The queries that the piece-row routines run on the main database: the statement text as
// lines, as the data module's scratch query takes it.
class TConsultaMateriais {
  public:
    virtual ~TConsultaMateriais() = default;
    // Runs a SELECT and returns the first column of every row as text.
    virtual std::vector<std::string> PrimeiraColuna(const std::vector<std::string>& sql) = 0;
    // Runs a data-changing statement.
    virtual void Executa(const std::vector<std::string>& sql) = 0;
};

// Deletes the files of the entry's pieces of the format (one of FormatosDasPastas) that no other
// row names; the rows stay. Raises platform::Exception for an unknown format or an entry
// number that is not an integer, and the query's errors.
void ApagaArquivosDoFormato(TConsultaMateriais& consulta, std::string_view formato,
                            std::string_view cinsc);
// Deletes the entry's rows of the format.
void RemoveLinhasDoFormato(TConsultaMateriais& consulta, std::string_view formato,
                           std::string_view cinsc);

}  // namespace desk
