// Piece file checks and file routines (see PieceFiles.h).
#include "desk/PieceFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <jpeglib.h>
// After jpeglib.h: the decoder's message codes.
#include <jerror.h>
#include <setjmp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "desk/AppState.h"
#include "desk/Text.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "platform/core/FileIo.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace desk {

// The two arrays are parallel: the format code at index i has its piece folder at the same index,
// so "IMP" pairs with "impressas". FolderIndex and ApagaArquivosDoFormato depend on this pairing.
const std::string FormatosDasPastas[kQtdPastas] = {"DES", "EXT", "IMP", "PRM"};
const std::string PastasDosFormatos[kQtdPastas] = {"design", "exterior", "impressas", "promo"};
// Holds the description of the last JPEG that ChecaLeituraCMYK loaded. LoadPicture resets it
// first, so it is empty after an unreadable file or one that is not a JPEG.
std::optional<TGraficoJpeg> GraficoChecado;

namespace {

constexpr int kBeepHz = 600;
constexpr int kBeepMs = 200;
// Each read and write of the copy loop moves at most 64 KiB.
constexpr size_t kCopyBufferSize = 64 * 1024;

// ---------------------------------------------------------------------------------------------
// Paths

struct PathParts {
    std::string Folder;  // with a trailing "/" ("" for the current folder)
    std::string Name;
};

// Splits at the last "/": "a/b/c.jpg" gives "a/b/" and "c.jpg". A path without a slash gives an
// empty folder, and a path ending in "/" gives an empty name.
PathParts SplitPath(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string FileNameOf(const std::string& path) {
    return SplitPath(path).Name;
}

// The path's file name is one a file may have (see NomeDePecaValido).
bool PathAcceptable(const std::string& path) {
    // An embedded NUL is refused because the C calls would see a shorter path than the string
    // holds.
    return path.find('\0') == std::string::npos && NomeDePecaValido(FileNameOf(path));
}

// The directory entry that the name means: the exact name when it exists, else an entry whose
// name differs only in letter case (the first in case-insensitive order); nullopt when none.
std::optional<std::string> ResolveExisting(const std::string& path) {
    struct stat info {};
    // The exact spelling is tried first with lstat, so a symbolic link counts as existing even
    // when its target is gone.
    if (::lstat(path.c_str(), &info) == 0) return path;
    PathParts parts = SplitPath(path);
    std::string folder = parts.Folder.empty() ? "." : parts.Folder;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    // Both sides go through AnsiUpperCase, so "Foto.JPG" matches an entry "foto.jpg".
    const std::string wanted = AnsiUpperCase(parts.Name);
    std::vector<std::string> matches;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (AnsiUpperCase(name) == wanted) matches.push_back(name);
    }
    ::closedir(dir);
    if (matches.empty()) return std::nullopt;
    // Sorting makes the pick independent of the order in which readdir returns entries when
    // several names differ only in case.
    std::sort(matches.begin(), matches.end());
    // The caller's folder spelling is kept, and only the name part comes from the directory.
    return parts.Folder + matches.front();
}

// Opens a regular file for reading; a FIFO, device or folder is refused at once (the open never
// waits for a writer). nullptr with errno set on failure.
std::FILE* OpenRegularFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. O_CLOEXEC keeps the
    // descriptor out of child processes.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // A failed fstat leaves info zeroed, which is not a directory mode, so the error reported
        // is EINVAL.
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        // errno is saved because close may overwrite it.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

// Equal device and inode mean one file, whatever path or letter case reached it.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Copies the open source into a new temporary file in the target's folder; returns its name,
// or empty on failure (nothing left behind) with the errno of the step that failed in error.
std::string CopyToTemporary(int source, const std::string& target, mode_t mode, int& error) {
    error = 0;
    PathParts parts = SplitPath(target);
    std::string tempName;
    // The temporary file sits in the target's folder, so the final rename stays on one file
    // system. Its name starts with "." and the target's name, for example "pecas/.foto.jpg."
    // followed by what CreateTempFile adds.
    const int out = platform::CreateTempFile(parts.Folder + "." + parts.Name + ".", tempName);
    if (out < 0) {
        error = errno;
        return {};
    }
    // Records the errno of the first step that failed; always false, so that "step || fails(errno)"
    // reads errno only after the step.
    auto fails = [&error](int code) {
        if (error == 0) error = code != 0 ? code : EIO;
        return false;
    };
    std::vector<char> buffer(kCopyBufferSize);
    // The source is rewound because its descriptor may already have been read.
    bool ok = ::lseek(source, 0, SEEK_SET) == 0 || fails(errno);
    while (ok) {
        const platform::TTransfer got = platform::ReadAll(source, buffer.data(), buffer.size());
        ok = got.Error == 0 || fails(got.Error);
        if (ok) {
            const platform::TTransfer put = platform::WriteAll(out, buffer.data(), got.Done);
            ok = put.Error == 0 || fails(put.Error);
        }
        // A read shorter than the buffer ends the loop. A 150 KiB file reads 64, 64 and 22 KiB,
        // and the last chunk is written before the break. After a failure, ok is false and the
        // loop ends as well.
        if (got.Done < buffer.size()) break;
    }
    // The copy takes the source's permission bits plus owner read, so even a source with mode 000
    // yields a copy its owner can read.
    ok = ok && (::fchmod(out, (mode & 0777) | S_IRUSR) == 0 || fails(errno));
    // A file system that allots the blocks late reports a full disk here.
    ok = ok && (::fsync(out) == 0 || fails(errno));
    // The descriptor is closed even after a failure. Its error counts only when no earlier step
    // failed.
    const bool closed = ::close(out) == 0 || fails(errno);
    ok = ok && closed;
    // Any failure removes the temporary file, so callers get either a complete copy or none.
    if (!ok) {
        ::unlink(tempName.c_str());
        return {};
    }
    return tempName;
}

// Moves from to to unless to exists; false (errno set) otherwise.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE checks and moves in one step, so a file that appears at the target in
    // between is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL or ENOSYS means the flag or the call is unsupported. Any other error, EEXIST
    // included, goes back to the caller.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace flag: a hard link fails on an existing target.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    struct stat info {};
    // When linking fails for another reason, an existing target is still refused by lstat before
    // the plain rename.
    if (::lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Shown by CopiaArquivo when the copy fails for a reason other than a full disk or quota.
std::string MensagemFalhaCopia() {
    return "Não foi possível copiar o arquivo, por alguma razão alheia ao programa Velantrisk " +
           AppState().Ano + ". Verifique: \n" + "- Se o arquivo de origem não está corrompido.\n" +
           "Se o erro persistir, entre em contato com o seu suporte de informática.";
}

std::string MensagemFalhaRenomear() {
    return "Não foi possível renomear o arquivo, por alguma razão alheia ao programa Velantrisk " +
           AppState().Ano + ". Verifique: \n" +
           "- Se, na Ficha Técnica, você selecionou o item correto a importar.\n" +
           "- Se o arquivo de origem não é de somente leitura.\nSe " +
           "o erro persistir, entre em contato com o administrador.";
}

constexpr const char* kMensagemSomenteLeitura =
    "O arquivo indicado é de somente leitura e não pôde ser alterado pelo sistema.\n"
    "Retire o bloqueio de gravação e tente renomear novamente.";

// The source's copy in a temporary file beside target: its name, empty on failure (with the
// errno in error), or `sameFile` set (and no copy) when the target is the source itself.
std::string CopyBesideTarget(const std::string& source, const std::string& target, bool& sameFile,
                             int& error) {
    sameFile = false;
    // error starts as EINVAL so that a refused name reports it. It then becomes ENOENT before the
    // source is resolved.
    error = EINVAL;
    if (!PathAcceptable(source) || !PathAcceptable(target)) return {};
    std::optional<std::string> from = ResolveExisting(source);
    error = ENOENT;
    if (!from) return {};
    int in = ::open(from->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // error takes open's errno, which matters only when in is negative.
    error = errno;
    if (in < 0) return {};
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = EINVAL;
        ::close(in);
        return {};
    }
    // The target is resolved ignoring case too. If "FOTO.JPG" and "foto.jpg" reach the same inode,
    // no copy is made.
    if (std::optional<std::string> existing = ResolveExisting(target)) {
        struct stat targetInfo {};
        if (::stat(existing->c_str(), &targetInfo) == 0 && SameFile(info, targetInfo)) {
            ::close(in);
            sameFile = true;
            error = 0;
            return {};
        }
    }
    // The source's mode is passed so the copy keeps its permission bits.
    std::string temp = CopyToTemporary(in, target, info.st_mode, error);
    ::close(in);
    return temp;
}

// Copies source onto target; 0, or the errno of the step that failed.
int CopyFileSafely(const std::string& source, const std::string& target) {
    bool sameFile = false;
    int error = 0;
    std::string temp = CopyBesideTarget(source, target, sameFile, error);
    if (sameFile) return 0;  // the target already holds the content
    // EIO stands in when a failure left error at 0.
    if (temp.empty()) return error != 0 ? error : EIO;
    // rename replaces an existing target in one step, so readers see either the old file or the
    // whole new one.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        return error;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// JPEG decoding through libjpeg. The decoder's errors jump back to DecodeJpeg's setjmp; between
// the setjmp and any jump only plain C data lives in that frame.

struct JpegErrorManager {
    // Base must come first: libjpeg keeps a pointer to it, and the callbacks cast that pointer
    // back to the whole manager.
    jpeg_error_mgr Base;
    jmp_buf Jump;
    // Why the decoding stopped: a limit of ours (a TMotivoDaRecusa), else libjpeg's message code.
    // Volatile: written between the setjmp and the jump, read after it.
    volatile int Motivo;
    volatile int Codigo;
};

// Stops the decoding for one of our own limits.
[[noreturn]] void Recusa(j_decompress_ptr info, TMotivoDaRecusa motivo) {
    // Motivo is set before error_exit. JpegErrorExit then stores the code and jumps back to
    // DecodeJpeg.
    reinterpret_cast<JpegErrorManager*>(info->err)->Motivo = static_cast<int>(motivo);
    info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    std::abort();  // error_exit never returns
}

struct JpegProgress {
    // Base comes first, so the pointer libjpeg holds is the struct's own address.
    jpeg_progress_mgr Base;
    j_decompress_ptr Info;
};

// Replaces libjpeg's default exit, which ends the process, with a jump back into DecodeJpeg.
extern "C" void JpegErrorExit(j_common_ptr info) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    manager->Codigo = info->err->msg_code;
    longjmp(manager->Jump, 1);
}

// Discards libjpeg's text output, so nothing is printed.
extern "C" void JpegOutputMessage(j_common_ptr) {}

// The decoder's warnings that mean picture data was lost: the file ends early, a segment is cut
// short or garbled, a scan is malformed. libjpeg fills what is missing (grey, or the last
// colours) and goes on; a picture in that state is damaged. The other warnings (an unknown
// JFIF or Adobe revision, a broken colour profile, stray bytes before a marker) leave the
// picture whole.
bool AvisoDeDano(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
            return true;
        default:
            return false;
    }
}

// Messages stay silent; a warning of lost data stops the decoding as damaged.
extern "C" void JpegEmitMessage(j_common_ptr info, int level) {
    // Under libjpeg's convention a negative level is a warning and other levels are traces. Only
    // warnings are counted, as the default handler counts them.
    if (level >= 0) return;  // trace messages
    ++info->err->num_warnings;
    // The is_decompressor test guards the cast to j_decompress_ptr.
    if (info->is_decompressor && AvisoDeDano(info->err->msg_code))
        Recusa(reinterpret_cast<j_decompress_ptr>(info), TMotivoDaRecusa::Danificada);
}

// The work of the scans read so far: every scan walks every block of the picture.
bool OverBudget(j_decompress_ptr info) {
    // input_scan_number counts the scans begun so far, clamped to at least 0.
    const auto scans = static_cast<uint64_t>(std::max(info->input_scan_number, 0));
    const uint64_t pixels = static_cast<uint64_t>(info->image_width) * info->image_height;
    // Dividing the budget avoids multiplying pixels by scans. With 10 scans, a picture is over
    // budget once it has more pixels than a tenth of kMaximoDePixelsVezesVarreduras. Too many
    // scans also stops the decode on its own.
    return scans > static_cast<uint64_t>(kMaximoDeVarreduras) ||
           (scans > 0 && pixels > kMaximoDePixelsVezesVarreduras / scans);
}

extern "C" void JpegProgressMonitor(j_common_ptr info) {
    // libjpeg calls the monitor during decoding, so an overrun stops a progressive file partway
    // through rather than only at the end.
    if (info->is_decompressor && OverBudget(reinterpret_cast<j_decompress_ptr>(info)))
        Recusa(reinterpret_cast<j_decompress_ptr>(info), TMotivoDaRecusa::VarredurasDemais);
}

enum class JpegResult { Readable, ReadableCmyk, Unreadable };

// The scale (1, 1/2, 1/4 or 1/8) at which a picture of w x h fits within maxSide on its longer
// side, or comes as close to it as libjpeg can.
int ScaleDenominator(uint64_t w, uint64_t h, int maxSide) {
    const uint64_t longer = std::max(w, h);
    int denom = 1;
    while (denom < 8 && longer > static_cast<uint64_t>(maxSide) * denom) denom *= 2;
    return denom;
}

// One decoded row of CMYK or inverted CMYK (as Adobe writes it) into RGB.
void CmykRowToRgb(const JSAMPLE* in, uchar* out, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
        int c = in[0], m = in[1], y = in[2], k = in[3];
        // Plain CMYK is flipped first so both kinds become values where 255 means no ink. Each
        // channel is then multiplied by the flipped black: c 255 with k 128 gives 255 * 128 / 255
        // = 128.
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[0] = static_cast<uchar>(c * k / 255);
        out[1] = static_cast<uchar>(m * k / 255);
        out[2] = static_cast<uchar>(y * k / 255);
    }
}

// Why libjpeg stopped, from its message code.
TMotivoDaRecusa MotivoDoDecodificador(int code) {
    // Any code not listed counts as damage.
    switch (code) {
        case JERR_NO_SOI:
            return TMotivoDaRecusa::NaoEhJpeg;
        case JERR_OUT_OF_MEMORY:
        case JERR_NO_BACKING_STORE:
            return TMotivoDaRecusa::MemoriaDemais;
        case JERR_IMAGE_TOO_BIG:
        case JERR_WIDTH_OVERFLOW:
            return TMotivoDaRecusa::PixelsDemais;
        default:
            return TMotivoDaRecusa::Danificada;
    }
}

// Decodes the whole file and describes the picture in picture. Without image the picture is
// decoded at 1/8 scale, which still reads and checks every coefficient; with one, it receives
// the picture, scaled down by libjpeg to fit maxSide where it is larger. An unreadable picture
// is described in recusa when one is given.
JpegResult DecodeJpeg(FILE* file, TGraficoJpeg& picture, QImage* image = nullptr, int maxSide = 0,
                      TRecusaDeImagem* recusa = nullptr) {
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    JpegProgress progress;
    // info starts zeroed before libjpeg fills it.
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&errors.Base);
    errors.Base.error_exit = JpegErrorExit;
    errors.Base.output_message = JpegOutputMessage;
    errors.Base.emit_message = JpegEmitMessage;
    errors.Motivo = static_cast<int>(TMotivoDaRecusa::Nenhum);
    errors.Codigo = 0;
    volatile bool cmyk = false;
    // setjmp returns 0 on the first pass. Every later libjpeg error returns here with 1 through
    // JpegErrorExit.
    if (setjmp(errors.Jump) != 0) {
        jpeg_destroy_decompress(&info);
        if (recusa != nullptr) {
            const auto motivo = static_cast<TMotivoDaRecusa>(errors.Motivo);
            // One of our own limits takes precedence over libjpeg's message code. The reported
            // size is what picture held from the header, if the header was read.
            recusa->Motivo = motivo != TMotivoDaRecusa::Nenhum ? motivo
                                                                : MotivoDoDecodificador(errors.Codigo);
            recusa->Largura = picture.Largura;
            recusa->Altura = picture.Altura;
        }
        return JpegResult::Unreadable;
    }
    jpeg_create_decompress(&info);
    // Caps libjpeg's memory. Running out is reported as out of memory or no backing store, which
    // MotivoDoDecodificador turns into MemoriaDemais.
    info.mem->max_memory_to_use = kMemoriaDoDecodificador;
    progress.Base.progress_monitor = JpegProgressMonitor;
    progress.Info = &info;
    info.progress = &progress.Base;
    jpeg_stdio_src(&info, file);
    // With TRUE, a file that is not a JPEG stops here with JERR_NO_SOI, which becomes NaoEhJpeg.
    jpeg_read_header(&info, TRUE);
    // After the header, out_color_space is libjpeg's default output space, and JCS_CMYK there
    // means four ink channels.
    cmyk = info.num_components == 4 && info.out_color_space == JCS_CMYK;
    picture.Largura = info.image_width;
    picture.Altura = info.image_height;
    picture.Componentes = info.num_components;
    picture.CMYK = cmyk;
    // The pixel cap is checked in 64 bits on the full-size dimensions before any decoding, so
    // width times height cannot overflow.
    if (static_cast<uint64_t>(info.image_width) * info.image_height > kMaximoDePixels)
        Recusa(&info, TMotivoDaRecusa::PixelsDemais);
    info.scale_num = 1;
    info.scale_denom =
        image == nullptr ? 8 : ScaleDenominator(info.image_width, info.image_height, maxSide);
    const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool fourComponents = info.out_color_space == JCS_CMYK;
    // Colour is requested as RGB to match Format_RGB888. Grey stays one byte per pixel for
    // Format_Grayscale8. CMYK stays four bytes and is converted row by row.
    if (image != nullptr && !gray && !fourComponents) info.out_color_space = JCS_RGB;
    const bool inverted = info.saw_Adobe_marker;
    jpeg_start_decompress(&info);
    // A one-row buffer of output_width times components bytes, taken from the image pool, so
    // libjpeg frees it with the decompressor.
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * info.output_components, 1);
    if (image != nullptr) {
        *image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                        gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        // A null QImage means Qt could not allocate the picture.
        if (image->isNull()) Recusa(&info, TMotivoDaRecusa::MemoriaDemais);
    }
    while (info.output_scanline < info.output_height) {
        const JDIMENSION y = info.output_scanline;
        jpeg_read_scanlines(&info, row, 1);
        // When no row was returned, output_scanline does not advance and the row is skipped.
        if (image == nullptr || info.output_scanline == y) continue;
        uchar* out = image->scanLine(static_cast<int>(y));
        if (fourComponents)
            CmykRowToRgb(row[0], out, info.output_width, inverted);
        else
            std::memcpy(out, row[0],
                        static_cast<size_t>(info.output_width) *
                            static_cast<size_t>(info.output_components));
    }
    // Finishing reads the rest of the file, so damage after the last row still raises a warning.
    jpeg_finish_decompress(&info);
    // Checked again because the monitor may not have run after the last scan.
    if (OverBudget(&info)) Recusa(&info, TMotivoDaRecusa::VarredurasDemais);
    jpeg_destroy_decompress(&info);
    return cmyk ? JpegResult::ReadableCmyk : JpegResult::Readable;
}

// Only the text after the last dot counts, ignoring case: "A.JPEG" is a JPEG name, while
// "a.jpg.bak" and "jpg" are not.
bool IsJpegName(const std::string& path) {
    std::string name = FileNameOf(path);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = AnsiLowerCase(name.substr(dot + 1));
    return ext == "jpg" || ext == "jpeg";
}

// Loads the file as the picture loader would: JPEG by its extension through libjpeg, other
// pictures through Qt's readers. A JPEG picture that loaded is described in jpeg. With image,
// the picture itself is kept there (scaled down to fit maxSide). With recusa, an unreadable
// picture is described there.
JpegResult LoadPicture(const std::string& path, std::optional<TGraficoJpeg>& jpeg,
                       QImage* image = nullptr, int maxSide = 0,
                       TRecusaDeImagem* recusa = nullptr) {
    // jpeg is cleared first, so it holds a value only for a readable JPEG.
    jpeg.reset();
    TRecusaDeImagem motivo;
    if (recusa == nullptr) recusa = &motivo;
    *recusa = {TMotivoDaRecusa::NaoAbre, 0, 0, 0};
    if (!PathAcceptable(path)) return JpegResult::Unreadable;
    std::FILE* file = OpenRegularFile(path);
    if (file == nullptr) {
        recusa->Erro = errno;
        return JpegResult::Unreadable;
    }
    JpegResult result = JpegResult::Unreadable;
    // The choice depends on the extension alone: a PNG renamed to ".jpg" goes to libjpeg and is
    // refused as NaoEhJpeg.
    if (IsJpegName(path)) {
        TGraficoJpeg picture;
        result = DecodeJpeg(file, picture, image, maxSide, recusa);
        if (result != JpegResult::Unreadable) jpeg = picture;
    } else {
        QFile device;
        // QFile reads through the already open FILE, so the file is opened only once.
        if (device.open(file, QIODevice::ReadOnly)) {
            QImageReader reader(&device,
                                QFileInfo(QString::fromStdString(path)).suffix().toLatin1());
            const QSize size = reader.size();
            // Only a larger picture is scaled, keeping its aspect: 4000 x 2000 with maxSide 1000
            // is read as 1000 x 500.
            if (image != nullptr && size.isValid() &&
                std::max(size.width(), size.height()) > maxSide)
                reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
            QImage read = reader.read();
            result = read.isNull() ? JpegResult::Unreadable : JpegResult::Readable;
            if (read.isNull())
                *recusa = {reader.error() == QImageReader::UnsupportedFormatError
                               ? TMotivoDaRecusa::FormatoDesconhecido
                               : TMotivoDaRecusa::Danificada,
                           0, static_cast<uint32_t>(std::max(size.width(), 0)),
                           static_cast<uint32_t>(std::max(size.height(), 0))};
            if (image != nullptr) *image = std::move(read);
            device.close();
        } else {
            recusa->Erro = EIO;
        }
    }
    // A QFile opened on a FILE does not close it by default, so the FILE is closed here.
    std::fclose(file);
    // The image is cleared on failure so a partly filled picture never reaches the caller.
    if (result == JpegResult::Unreadable && image != nullptr) *image = QImage();
    return result;
}

// The start-of-frame markers: baseline, extended sequential, progressive and lossless frames,
// Huffman or arithmetic coded (C0 to CF without C4, the Huffman tables, C8, reserved, and CC,
// the arithmetic conditioning). All carry the height and the width at the same place.
bool EhCabecalhoDeQuadro(int marker) {
    // For example, 0xC2, a progressive frame, qualifies, while 0xC4, the Huffman tables, does not.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool IsInteger(std::string_view text) {
    // One sign is allowed, then 1 to 10 digits, so "+1234567890" passes while "", "-" and "1a"
    // fail. The value itself is not range-checked.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns -1 for any code that is not one of the four.
int FolderIndex(std::string_view formato) {
    for (int i = 0; i < kQtdPastas; ++i)
        if (FormatosDasPastas[i] == formato) return i;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool NomeDePecaValido(std::string_view name) {
    // Refuses empty and dot names, over-long names, and any slash, backslash or NUL, so the name
    // cannot reach outside its folder. The view of length 3 includes the NUL.
    return !name.empty() && name != "." && name != ".." && name.size() <= kMaximoNomeDePeca &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::string> CaminhoDePeca(std::string_view folder, std::string_view name) {
    if (!NomeDePecaValido(name) || folder.find('\0') != std::string_view::npos) return std::nullopt;
    std::string path(folder);
    // "pecas" becomes "pecas/foto.jpg". "pecas/" is used as it is, and an empty folder leaves just
    // the name.
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

std::string LinhaDeProblema(std::string_view cinsc, std::string_view name,
                            std::string_view problem) {
    return "Insc." + PreencheEsquerda(cinsc, 4, U' ') + ": " + QuotedStr(name) +
           std::string(problem);
}

// Needs a regular file and a directory entry with exactly this spelling, so a name that differs in
// case does not count even where stat accepts it.
bool ExisteArquivoExato(const std::string& path) {
    if (!PathAcceptable(path)) return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    PathParts parts = SplitPath(path);
    DIR* dir = ::opendir(parts.Folder.empty() ? "." : parts.Folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        if (parts.Name == entry->d_name) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::optional<std::string> ArquivoExistente(const std::string& path) {
    if (!PathAcceptable(path)) return std::nullopt;
    return ResolveExisting(path);
}

int64_t TamanhoArquivo(const std::string& path) {
    if (!PathAcceptable(path)) return -1;
    std::optional<std::string> found = ResolveExisting(path);
    struct stat info {};
    if (!found || ::stat(found->c_str(), &info) != 0) return -1;
    // Gives -1 for a refused name or a missing file, and 0 for something that exists but is not a
    // regular file, such as a folder.
    return S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : 0;
}

std::optional<uint16_t> LePalavraJpeg(std::FILE* stream) {
    int high = std::fgetc(stream);
    if (high == EOF) return std::nullopt;
    int low = std::fgetc(stream);
    if (low == EOF) return std::nullopt;
    // Big-endian: the bytes 0xFF then 0xD8 give 0xFFD8.
    return static_cast<uint16_t>(high * 256 + low);
}

// Walks the markers after SOI up to the first frame header, which stores the height before the
// width. It returns false when no header is reached, and throws when the name is refused or the
// file cannot be open.
bool LeDimensoesJpeg(const std::string& path, uint16_t& width, uint16_t& height) {
    if (!PathAcceptable(path))
        throw platform::Exception("Cannot open file \"" + path + "\". Invalid file name");
    std::FILE* file = OpenRegularFile(path);
    if (file == nullptr)
        throw platform::Exception("Cannot open file \"" + path + "\". " + std::strerror(errno));
    bool found = false;
    std::optional<uint16_t> soi = LePalavraJpeg(file);
    if (soi && *soi == 0xFFD8) {
        int m = std::fgetc(file);
        // Each pass needs m to be 0xFF. A fill byte 0xFF after a marker prefix keeps the loop
        // going, and any other byte ends the search.
        while (m == 0xFF) {
            m = std::fgetc(file);
            if (m == EOF) break;
            if (EhCabecalhoDeQuadro(m)) {
                unsigned char skip[3];
                // The three skipped bytes are the segment length and the sample precision.
                if (std::fread(skip, 1, 3, file) != 3) break;
                std::optional<uint16_t> h = LePalavraJpeg(file);
                std::optional<uint16_t> w = h ? LePalavraJpeg(file) : std::nullopt;
                if (h && w) {
                    height = *h;
                    width = *w;
                    found = true;
                }
                break;
            }
            // TEM and the restart markers have no length field.
            if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
                m = 0xFF;  // a marker without a segment
                continue;
            }
            if (m != 0xFF) {
                // The length counts its own two bytes, so 2 fewer are skipped. A length below 2 is
                // malformed.
                std::optional<uint16_t> length = LePalavraJpeg(file);
                if (!length || *length < 2) break;
                if (std::fseek(file, *length - 2, SEEK_CUR) != 0) break;
                m = std::fgetc(file);
            }
        }
    }
    std::fclose(file);
    return found;
}

std::string ChecaTamanho3Mb(const std::string& path, std::string_view cinsc,
                            std::string_view name) {
    // A missing file has size -1, which never exceeds the limit, so it gets no line here.
    if (TamanhoArquivo(path) > kTamanhoMaximoDaPeca)
        return LinhaDeProblema(cinsc, name, kProblemaTamanho);
    return {};
}

std::string ChecaLeituraCMYK(const std::string& path, std::string_view cinsc,
                             std::string_view name) {
    // Passing GraficoChecado leaves the loaded JPEG's description there for later readers.
    switch (LoadPicture(path, GraficoChecado)) {
        case JpegResult::Unreadable:
            return LinhaDeProblema(cinsc, name, kProblemaLeitura);
        case JpegResult::ReadableCmyk:
            return LinhaDeProblema(cinsc, name, kProblemaCMYK);
        case JpegResult::Readable:
            break;
    }
    return {};
}

std::string ChecaDimensoes(const std::string& path, std::string_view cinsc, std::string_view name) {
    TAppState& app = AppState();
    try {
        // The dimensions land in AppState's LarguraJpeg and AlturaJpeg. A file with no frame
        // header gets no line.
        if (!LeDimensoesJpeg(path, app.LarguraJpeg, app.AlturaJpeg)) return {};
    } catch (const platform::Exception&) {
        return {};  // an unreadable file gets its line from the readability check
    }
    const int w = app.LarguraJpeg, h = app.AlturaJpeg;
    // A landscape picture must fit kMaiorLado by kMenorLado and a portrait one the reverse. A
    // square must fit kMenorLado on both sides.
    if (w > h && (w > kMaiorLado || h > kMenorLado))
        return LinhaDeProblema(cinsc, name, kProblemaHorizontal);
    if (w < h && (w > kMenorLado || h > kMaiorLado))
        return LinhaDeProblema(cinsc, name, kProblemaVertical);
    if (w == h && (w > kMenorLado || h > kMenorLado))
        return LinhaDeProblema(cinsc, name, kProblemaQuadrado);
    return {};
}

std::vector<std::string>& ListaErrosDeLeitura(std::vector<std::string>& list,
                                              const std::string& path, std::string_view cinsc,
                                              std::string_view name) {
    // The shared message is overwritten even with an empty result, and only a non-empty line is
    // added. The list is returned so calls can be chained.
    std::string& message = AppState().MensagemDaChecagem;
    message = ChecaLeituraCMYK(path, cinsc, name);
    if (!message.empty()) list.push_back(message);
    return list;
}

std::vector<std::string>& ListaErrosDeTamanho(std::vector<std::string>& list,
                                              const std::string& path, std::string_view cinsc,
                                              std::string_view name) {
    std::string& message = AppState().MensagemDaChecagem;
    // Dimensions are checked before file size, so one file can add two lines.
    message = ChecaDimensoes(path, cinsc, name);
    if (!message.empty()) list.push_back(message);
    message = ChecaTamanho3Mb(path, cinsc, name);
    if (!message.empty()) list.push_back(message);
    return list;
}

namespace {

void Mostra(const std::string& message) {
    // An empty message is stored too, which clears the previous one. Only a non-empty message
    // sounds and is shown.
    AppState().MensagemDaChecagem = message;
    if (message.empty()) return;
    SomDeErro();
    platform::ui::ShowMessage(message);
}

}  // namespace

void MostraErroDeLeitura(const std::string& path, std::string_view cinsc, std::string_view name) {
    Mostra(ChecaLeituraCMYK(path, cinsc, name));
}

void MostraErrosDeTamanho(const std::string& path, std::string_view cinsc, std::string_view name) {
    Mostra(ChecaDimensoes(path, cinsc, name));
    // MensagemDaChecagem ends up holding the size check's result.
    Mostra(ChecaTamanho3Mb(path, cinsc, name));
}

void ChecaImagem(const std::string& path, std::string_view cinsc) {
    // Only a file that exists with this exact spelling is checked. Size problems are shown before
    // readability problems.
    if (!ExisteArquivoExato(path)) return;
    std::string name = FileNameOf(path);
    MostraErrosDeTamanho(path, cinsc, name);
    MostraErroDeLeitura(path, cinsc, name);
}

namespace {

// Why a file could not be opened, as the user can act on it.
std::string CausaDaAbertura(int erro) {
    switch (erro) {
        case 0:
            // 0 comes from LoadPicture refusing the name before any open.
            return "o nome do arquivo não é aceito";
        case EACCES:
        case EPERM:
            return "não há permissão para lê-lo";
        case ENOENT:
        case ENOTDIR:
            return "ele não existe mais";
        case EISDIR:
            return "é uma pasta, não um arquivo";
        case EINVAL:
            return "não é um arquivo comum";
        default:
            return "erro " + std::to_string(erro) + " do sistema ao lê-lo";
    }
}

std::string Tamanho(const TRecusaDeImagem& recusa) {
    return std::to_string(recusa.Largura) + " x " + std::to_string(recusa.Altura) + " pixels";
}

// A count of pixels in words: "100 milhões", "1 bilhão".
std::string EmMilhoes(uint64_t pixels) {
    // 1'000'000'000 gives "1 bilhão" and 2'000'000'000 gives "2 bilhões". 250'000'000 gives "250
    // milhões" and 1'500'000'000 gives "1500 milhões".
    if (pixels % 1'000'000'000 == 0) {
        const uint64_t n = pixels / 1'000'000'000;
        return std::to_string(n) + (n == 1 ? " bilhão" : " bilhões");
    }
    return std::to_string(pixels / 1'000'000) + " milhões";
}

// The extension of the name from its last ".", as written; empty without one.
std::string ExtensaoDoNome(std::string_view nome) {
    const size_t dot = nome.rfind('.');
    // The dot is kept: "foto.JPG" gives ".JPG".
    return dot == std::string_view::npos ? std::string() : std::string(nome.substr(dot));
}

}  // namespace

std::string MensagemDeRecusa(std::string_view nome, const TRecusaDeImagem& recusa) {
    const std::string aspas = "\"" + std::string(nome) + "\"";
    // Advice appended to the refusals for too many pixels or too much memory.
    const std::string reduza =
        "\nAs peças devem ter no máximo " + std::to_string(kMaiorLado) + " x " +
        std::to_string(kMenorLado) + " pixels: reduza a imagem num editor de imagens e tente de "
        "novo.";
    switch (recusa.Motivo) {
        case TMotivoDaRecusa::Nenhum:
            break;
        case TMotivoDaRecusa::NaoAbre:
            return "Não foi possível abrir o arquivo " + aspas + ": " + CausaDaAbertura(recusa.Erro) +
                   ".";
        case TMotivoDaRecusa::NaoEhJpeg:
            return "O arquivo " + aspas + " não é uma imagem JPEG, embora o nome termine em \"" +
                   ExtensaoDoNome(nome) +
                   "\".\nAbra-o num editor de imagens e salve-o no formato JPEG.";
        case TMotivoDaRecusa::FormatoDesconhecido:
            return "O arquivo " + aspas +
                   " não está num formato de imagem que o programa consiga ler.";
        case TMotivoDaRecusa::Danificada:
            return "A imagem " + aspas + " está danificada ou incompleta e não pôde ser lida.";
        case TMotivoDaRecusa::PixelsDemais:
            return "A imagem " + aspas + " tem " + Tamanho(recusa) + ", mais que os " +
                   EmMilhoes(kMaximoDePixels) + " de pixels que o programa consegue abrir." +
                   reduza;
        case TMotivoDaRecusa::MemoriaDemais:
            return "A imagem " + aspas + " precisa de mais memória para ser aberta que os " +
                   std::to_string(kMemoriaDoDecodificador / (1024 * 1024)) +
                   " MB que o programa reserva para uma imagem." + reduza;
        case TMotivoDaRecusa::VarredurasDemais:
            return "A imagem " + aspas + " (" + Tamanho(recusa) +
                   ") é um JPEG progressivo pesado demais: o programa abre imagens de até " +
                   std::to_string(kMaximoDeVarreduras) + " varreduras e de até " +
                   EmMilhoes(kMaximoDePixelsVezesVarreduras) +
                   " de pixels lidos somadas todas as varreduras.\nSalve-a de novo como JPEG "
                   "comum (não progressivo) e tente de novo.";
    }
    // Nenhum falls through to this general message.
    return "Não foi possível ler a imagem " + aspas + ".";
}

QImage CarregaImagem(const std::string& path, int maxSide) {
    std::optional<TGraficoJpeg> jpeg;
    QImage image;
    TRecusaDeImagem recusa;
    // maxSide is raised to at least 1 before the picture is loaded.
    if (LoadPicture(path, jpeg, &image, std::max(maxSide, 1), &recusa) == JpegResult::Unreadable)
        throw platform::Exception(MensagemDeRecusa(FileNameOf(path), recusa));
    // A readable result with a null image is reported as lack of memory.
    if (image.isNull())
        throw platform::Exception(
            MensagemDeRecusa(FileNameOf(path), {TMotivoDaRecusa::MemoriaDemais, 0, 0, 0}));
    return image;
}

bool SomenteLeitura(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
    // Read-only when no write bit is set for anyone, or when access denies this process write. A
    // missing path or an empty one returns false.
    return (info.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

void CriaPasta(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat info {};
    // An existing folder is accepted. Only the last level is created, so a missing parent makes
    // mkdir fail.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
    if (path.empty() || path.find('\0') != std::string::npos || ::mkdir(path.c_str(), 0777) != 0)
        throw EInOutError("Não foi possível criar a pasta \"" + folder +
                          "\": " + std::strerror(errno));
}

bool CopiaArquivoInteiro(const std::string& source, const std::string& target, int* erro) {
    const int error = CopyFileSafely(source, target);
    // erro may be null when the caller only needs the result.
    if (erro != nullptr) *erro = error;
    return error == 0;
}

std::string CausaDoErroDeArquivo(int erro, bool leitura) {
    switch (erro) {
        case ENOSPC:
            return "o disco está cheio";
        case EDQUOT:
            return "a sua cota de espaço no disco acabou";
        case EROFS:
            return "o disco só permite leitura";
        case EACCES:
        case EPERM:
            return leitura ? "não há permissão para ler o arquivo"
                                 : "não há permissão para gravar na pasta";
        case ENOENT:
            return leitura ? "o arquivo não existe mais" : "a pasta não existe";
        case EIO:
            return "houve um erro de leitura ou gravação no disco";
        case EISDIR:
        case ENOTEMPTY:
        case EEXIST:
            return "existe uma pasta com o nome do arquivo";
        case ENOTDIR:
            return "existe um arquivo com o nome da pasta";
        default:
            return "o sistema informou o erro nº " + std::to_string(erro);
    }
}

std::string MensagemDiscoCheio(int erro) {
    // Only full-disk and quota errors get a message. Others return empty so callers fall back to
    // their own text.
    if (erro != ENOSPC && erro != EDQUOT) return {};
    return "Não foi possível gravar o arquivo na pasta de peças: " +
           CausaDoErroDeArquivo(erro, false) +
           ".\nNada foi gravado. Libere espaço no disco e tente de novo.";
}

std::string MensagemPastaSomenteLeitura(std::string_view pasta) {
    return "Não foi possível gravar o arquivo na pasta de peças \"" + std::string(pasta) +
           "\": a pasta está protegida contra gravação (somente leitura).\nNada foi gravado. "
           "Libere a gravação da pasta e tente de novo.";
}

std::vector<std::string> PastasDePecasSomenteLeitura(const std::string& pathDados) {
    std::vector<std::string> pastas;
    for (const std::string& pasta : PastasDosFormatos) {
        // The folder name is appended straight to pathDados, so "/dados/" gives "/dados/design/".
        const std::string caminho = pathDados + pasta + "/";
        if (SomenteLeitura(caminho)) pastas.push_back(caminho);
    }
    return pastas;
}

std::string TextoPastasDePecasSomenteLeitura(const std::vector<std::string>& pastas) {
    // The text is singular for one folder and plural for several.
    std::string texto = pastas.size() == 1 ? "A pasta de peças abaixo não pode ser gravada"
                                           : "As pastas de peças abaixo não podem ser gravadas";
    // Lines end in "\r\n".
    texto += " (protegida contra gravação, somente leitura):\r\n";
    for (const std::string& pasta : pastas) texto += "\r\n" + pasta;
    texto +=
        "\r\n\r\nNenhuma peça poderá ser importada, substituída ou apagada " +
        std::string(pastas.size() == 1 ? "nela" : "nelas") +
        ". Para voltar a trabalhar com as peças, libere a gravação da pasta.";
    return texto;
}

namespace {

// The folder the target lies in cannot be written (the piece folder of an import): before the
// copy, by its permissions (the superuser included), or after a copy that the system refused.
bool DestinoSomenteLeitura(const std::string& target, int error = 0) {
    // Before the copy, error is 0 and the folder's permissions decide. After a failed copy, only
    // permission and read-only errors lead to the check, so ENOSPC returns false.
    const std::string pasta = SplitPath(target).Folder;
    if (error != 0 && error != EACCES && error != EPERM && error != EROFS) return false;
    return SomenteLeitura(pasta.empty() ? "." : pasta);
}

void AvisaDestinoSomenteLeitura(const std::string& target) {
    SomDeErro();
    platform::ui::ShowMessage(MensagemPastaSomenteLeitura(SplitPath(target).Folder));
}

}  // namespace

bool CopiaArquivo(const std::string& source, const std::string& target, bool show) {
    // The folder is checked before any copy, so nothing is written when it is read-only.
    if (DestinoSomenteLeitura(target)) {
        AvisaDestinoSomenteLeitura(target);
        return false;
    }
    int error;
    {
        platform::ui::TBusyCursor busy;
        // The busy cursor lasts only for the copy and is restored before any message.
        error = CopyFileSafely(source, target);
    }
    // A denied copy is reported as a read-only folder only when the folder itself is read-only.
    // Otherwise the general path below handles it.
    if (error != 0 && DestinoSomenteLeitura(target, error)) {
        AvisaDestinoSomenteLeitura(target);
        return false;
    }
    if (error != 0) {
        SomDeErro();
        const std::string cheio = MensagemDiscoCheio(error);
        platform::ui::ShowMessage(cheio.empty() ? MensagemFalhaCopia() : cheio);
        return false;
    }
    // Success beeps, and the message appears only when show is set.
    platform::ui::Dialogs().Beep(kBeepHz, kBeepMs);
    if (show) platform::ui::ShowMessage("O arquivo foi transferido com sucesso!");
    return true;
}

bool RenomeiaArquivo(const std::string& source, const std::string& newName, bool show) {
    if (DestinoSomenteLeitura(newName)) {
        AvisaDestinoSomenteLeitura(newName);
        return false;
    }
    bool result = true;
    struct stat info {};
    bool exists = PathAcceptable(source) && ::stat(source.c_str(), &info) == 0;
    // A missing source is treated like a read-only one and gets the read-only message.
    bool readOnly = !exists || (info.st_mode & 0222) == 0;
    if (readOnly) {
        // Adding owner write to the current bits makes the source changeable, and the rename then
        // goes ahead.
        if (exists && ::chmod(source.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0) {
            readOnly = false;
        } else {
            SomDeAviso();
            platform::ui::ShowMessage(kMensagemSomenteLeitura);
            result = false;
        }
    }
    // result is false whenever this returns.
    if (readOnly) return result;

    bool renamed = false;
    int copyError = 0;
    if (PathAcceptable(newName)) {
        std::optional<std::string> existing = ResolveExisting(newName);
        struct stat targetInfo {};
        // A change of case only: same inode, same folder, and names equal ignoring case.
        if (existing && ::stat(existing->c_str(), &targetInfo) == 0 && SameFile(info, targetInfo) &&
            SplitPath(*existing).Folder == SplitPath(source).Folder &&
            AnsiUpperCase(FileNameOf(*existing)) == AnsiUpperCase(FileNameOf(source))) {
            // Only the letter case changes: the same directory entry gets its new name.
            renamed = ::rename(source.c_str(), newName.c_str()) == 0;
        } else if (!existing) {
            renamed = RenameNoReplace(source, newName);
            // EXDEV means the two names lie on different file systems.
            if (!renamed && errno == EXDEV) {
                // Another file system: copy next to the target, put it in place, drop the source.
                int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
                struct stat opened {};
                if (in >= 0 && (::fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode))) {
                    ::close(in);
                    in = -1;
                }
                if (in >= 0) {
                    // copyError reaches MensagemDiscoCheio, so a full disk during this copy gets
                    // its own message.
                    std::string temp = CopyToTemporary(in, newName, info.st_mode, copyError);
                    ::close(in);
                    if (!temp.empty()) {
                        renamed = RenameNoReplace(temp, newName);
                        // The source is removed only after the copy is in place under its new
                        // name.
                        if (renamed)
                            ::unlink(source.c_str());
                        else
                            ::unlink(temp.c_str());
                    }
                }
            }
        }
    }
    if (!renamed) {
        SomDeErro();
        // copyError stays 0 unless the cross-device copy failed, so only that path can produce the
        // full-disk message.
        const std::string cheio = MensagemDiscoCheio(copyError);
        platform::ui::ShowMessage(cheio.empty() ? MensagemFalhaRenomear() : cheio);
        return false;
    }
    platform::ui::Dialogs().Beep(kBeepHz, kBeepMs);
    if (show) platform::ui::ShowMessage("O arquivo foi renomeado com sucesso!");
    return result;
}

// ---------------------------------------------------------------------------------------------
// The file steps of a piece removal

namespace {

// Tries the hidden names ".<name>.retirada", ".<name>.retirada-2", ... for a file put aside.
constexpr int kNomesDeLado = 100;

// Why a file of the piece folder could not be moved, in words for the user.
std::string CausaDaMudanca(int erro) {
    switch (erro) {
        case EROFS:
            return "a pasta está protegida contra gravação (somente leitura)";
        case EACCES:
        case EPERM:
            return "não há permissão para alterar a pasta ou o arquivo";
        case EBUSY:
        case ETXTBSY:
            return "o arquivo está em uso";
        default:
            return "erro " + std::to_string(erro) + " do sistema";
    }
}

}  // namespace

TArquivosDaRetirada::TArquivosDaRetirada(std::string pasta) : pasta_(std::move(pasta)) {
    // A trailing "/" is added so paths are built as folder plus name.
    if (!pasta_.empty() && pasta_.back() != '/') pasta_.push_back('/');
}

TArquivosDaRetirada::~TArquivosDaRetirada() {
    // Undoes the steps unless Confirma or Desfaz already ran.
    if (!fim_) Desfaz();
}

std::string TArquivosDaRetirada::PoeDeLado(const std::string& nome) {
    const std::optional<std::string> caminho = CaminhoDePeca(pasta_, nome);
    struct stat info {};
    // Returns empty, meaning nothing to do, for an invalid name or a file that is not there. Any
    // non-empty return is a reason in words.
    if (!caminho || ::lstat(caminho->c_str(), &info) != 0) return {};
    if (SomenteLeitura(pasta_)) return CausaDaMudanca(EROFS);
    if (S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0)
        return "o arquivo está protegido contra gravação (somente leitura)";
    for (int i = 1; i <= kNomesDeLado; ++i) {
        // "foto.jpg" becomes ".foto.jpg.retirada", then ".foto.jpg.retirada-2", and so on up to
        // "-100".
        const std::string lado =
            pasta_ + "." + nome + ".retirada" + (i == 1 ? "" : "-" + std::to_string(i));
        if (RenameNoReplace(*caminho, lado)) {
            // Only the last file put aside is kept in deLado_. Every move is recorded in passos_
            // so it can be undone.
            deLado_ = lado;
            passos_.push_back({*caminho, lado});
            return {};
        }
        // ENOENT means the file disappeared after the lstat.
        if (errno == ENOENT) return {};  // gone already
        if (errno != EEXIST) return CausaDaMudanca(errno);
    }
    // All 100 hidden names are already taken.
    return CausaDaMudanca(EEXIST);
}

bool TArquivosDaRetirada::Renomeia(const std::string& de, const std::string& para) {
    if (SomenteLeitura(pasta_)) return false;
    const std::optional<std::string> origem = CaminhoDePeca(pasta_, de);
    const std::optional<std::string> destino = CaminhoDePeca(pasta_, para);
    // Both names must stay inside the folder, and the target is never replaced. A successful move
    // is recorded for Desfaz.
    if (!origem || !destino || !RenameNoReplace(*origem, *destino)) return false;
    passos_.push_back({*origem, *destino});
    return true;
}

void TArquivosDaRetirada::Confirma() {
    fim_ = true;
    // Only the file put aside is deleted. Clearing the steps leaves nothing for the destructor to
    // undo.
    if (!deLado_.empty()) ::unlink(deLado_.c_str());
    deLado_.clear();
    passos_.clear();
}

std::vector<std::string> TArquivosDaRetirada::Desfaz() {
    fim_ = true;
    std::vector<std::string> presos;
    // Steps are undone newest first. If A was put aside and then B renamed to A, A goes back to B
    // before the file put aside returns to A. Names that cannot be restored are returned.
    for (auto passo = passos_.rbegin(); passo != passos_.rend(); ++passo)
        if (!RenameNoReplace(passo->Para, passo->De)) presos.push_back(FileNameOf(passo->De));
    passos_.clear();
    deLado_.clear();
    return presos;
}

void ApagaArquivosDoFormato(TConsultaMateriais& consulta, std::string_view formato,
                            std::string_view cinsc) {
    int folder = FolderIndex(formato);
    // An unknown format throws before any query runs.
    if (folder < 0)
        throw platform::Exception("Formato sem pasta de peças: " + std::string(formato));
    // cinsc is placed in the SQL without quotes, so only integer text is accepted.
    if (!IsInteger(cinsc))
        throw platform::Exception("Número de inscrição inválido: " + std::string(cinsc));
    std::vector<std::string> sql;
    // For IMP, the JOR and REV materials are selected, while the files are looked for in
    // "impressas", the folder paired with IMP.
    if (formato == "IMP") {
        sql = {"SELECT Material", "FROM Materiais", "WHERE Cinsc = " + std::string(cinsc),
               "  AND (CodFormato = 'JOR' OR CodFormato = 'REV')"};
    } else {
        sql = {"SELECT Material FROM Materiais", "WHERE CodFormato = " + QuotedStr(formato),
               "  AND Cinsc = " + std::string(cinsc)};
    }
    const std::vector<std::string> names = consulta.PrimeiraColuna(sql);
    const std::string pasta = AppState().PathDados + PastasDosFormatos[folder];
    for (const std::string& name : names) {
        std::vector<std::string> rows = consulta.PrimeiraColuna(
            {"SELECT Cinsc FROM Materiais", "WHERE Material = " + QuotedStr(name)});
        // A file is removed only when its material name belongs to exactly one row, so a file that
        // other rows also name is kept.
        if (rows.size() != 1) continue;
        std::optional<std::string> path = CaminhoDePeca(pasta, name);
        if (!path) continue;  // a name that could leave the folder counts as missing
        struct stat info {};
        // lstat means a symbolic link itself is removed rather than what it points to. Folders are
        // skipped, and unlink errors are ignored.
        if (::lstat(path->c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) ::unlink(path->c_str());
    }
}

void RemoveLinhasDoFormato(TConsultaMateriais& consulta, std::string_view formato,
                           std::string_view cinsc) {
    if (!IsInteger(cinsc))
        throw platform::Exception("Número de inscrição inválido: " + std::string(cinsc));
    // The format is quoted, and the inscription was checked as integer text. The delete and COMMIT
    // FLUSH go in one batch.
    consulta.Executa({"DELETE FROM Materiais", "WHERE Cinsc = " + std::string(cinsc),
                      "  AND CodFormato = " + QuotedStr(formato), "COMMIT FLUSH"});
}

}  // namespace desk
