// The zip writer's message table and exception (see QXException.h).
#include "zip/QXException.h"

#include <array>
#include <charconv>

namespace zipwriter {

namespace {

// Indexed by ErrorCode; the trailing numbers are those indices. The array's length is
// kQXMessageCount, so adding a text means raising that constant too. With fewer initialisers than
// the length, the remaining entries would be null pointers, which QXMessageText would then return.
// Texts holding %s or %d are templates for QXFormat and must match the argument list each throw
// site passes.
constexpr std::array<const char*, kQXMessageCount> kMessageTexts = {
    "Unknown error",                                                                   // 0
    "Index out of bounds",                                                             // 1
    "Invalid compression mode. Mode must be in [0-9] range",                           // 2
    "Unexpected nil pointer",                                                          // 3
    "Invalid size or check sum of file or unsupported compression format",             // 4
    "File name is blank. Specify appropriate file name",                               // 5
    "File \"%s\" not found",                                                           // 6
    "Archive is not open",                                                             // 7
    "SFXStub property is not specified",                                               // 8
    "Cannot create file \"%s\"",                                                       // 9
    "Cannot create directory \"%s\"",                                                  // 10
    "Internal error. Update is not started",                                           // 11
    "Cannot open file \"%s\"",                                                         // 12
    "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",  // 13
    "Cannot delete file \"%s\"",                                                       // 14
    "In-memory archive can be created only",                                           // 15
    "File is open in read-only mode",                                                  // 16
    "Invalid compressed size, rfs.size = %d, count = %d",                              // 17
    "Invalid archive file.",                                                           // 18
    "Cannot create output file. Probably file is locked by another process. FileName = '%s'.",
    "Archive is open. You should close it beore performing this operation.",  // 20
    "Unable to create directory",                                             // 21
    "Cannot find 64-bit directory end record",                                // 22
    "Cannot compress file '%s'. Zip64 mode is not enabled",                   // 23
    "Cannot open archive file. Opening aborted or invalid file",              // 24
    "Write to stream error",                                                  // 25
    "Cannot place SFX stub on volume. Volume size limit is too small",        // 26
    "Archive is damaged. Open failed",                                        // 27
    "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive "
    "creation instead of MakeSFX",                            // 28
    "Archive already has SFX stub",                           // 29
    "Multi-volume archive is not allowed for custom stream",  // 30
    "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods "
    "to add files several times",                                         // 31
    "Deflate64 compression method is not supported",                      // 32
    "MakeSFX error",                                                      // 33
    "Hashed list of file names is invalid",                               // 34
    "Cannot delete folder \"%s\"",                                        // 35
    "File name is too long: \r\n\"%s\"",                                  // 36
    "Multiple transactions are not supported for multi-volume archives",  // 37
    "Invalid InitVector index = %d. Index should be >= 0 and < %d",       // 38
    "Disk is full. There is not enough free space on disk.",              // 39
    "Invalid password. Cannot decompress encrypted file.",                // 40
};

// Text index of every native code 0..67.
constexpr std::array<std::uint8_t, kQXMaxNativeCode + 1> kNativeToIndex = {
    0,  1,  1,  1,  1,  2,  3,  1,  4,  5,   // 0-9
    5,  6,  6,  7,  7,  6,  1,  8,  6,  9,   // 10-19
    10, 1,  11, 9,  1,  11, 13, 14, 15, 5,   // 20-29
    6,  6,  16, 12, 17, 18, 19, 20, 6,  21,  // 30-39
    22, 23, 6,  23, 24, 24, 25, 26, 27, 28,  // 40-49
    29, 30, 31, 6,  6,  32, 33, 27, 34, 34,  // 50-59
    35, 36, 37, 38, 38, 39, 39, 40,          // 60-67
};

}  // namespace

// Maps an index to its text. Any value outside 0..kQXMessageCount-1 falls back to entry 0, so the
// lookup never leaves the array.
const char* QXMessageText(int errorCode) {
    if (errorCode < 0 || errorCode >= kQXMessageCount) return kMessageTexts[0];
    return kMessageTexts[static_cast<std::size_t>(errorCode)];
}

// Many native codes share one text, so ErrorCode alone cannot recover the native code, which is
// why the exception keeps both. A negative code or one above kQXMaxNativeCode gives 0 rather than
// reading past the table; 68 and -1 both give index 0.
int QXErrorCodeOf(int nativeError) {
    if (nativeError < 0 || nativeError > kQXMaxNativeCode) return 0;
    return kNativeToIndex[static_cast<std::size_t>(nativeError)];
}

// One left-to-right pass with a single argument cursor, so arguments are consumed in the order
// their placeholders appear; arguments left over at the end are ignored. Only bare %s and %d are
// placeholders: widths and flags are not parsed, so "%5d" is copied as "%5" followed by a literal
// "d" and takes no argument. Example: "count = %d, size = %d" with {100, 90} yields "count = 100,
// size = 90".
std::string QXFormat(std::string_view text, const std::vector<QXFormatArg>& args) {
    std::string out;
    out.reserve(text.size() + 32);
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A lone '%' as the last character is copied literally instead of reading past the end.
        if (c != '%' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        const char conversion = text[++i];
        if (conversion == '%') {
            out.push_back('%');
            continue;
        }
        // Unknown conversions are copied verbatim and consume no argument, so later placeholders
        // stay paired with the right arguments.
        if (conversion != 's' && conversion != 'd') {
            out.push_back('%');
            out.push_back(conversion);
            continue;
        }
        // Too few arguments are reported as an error instead of leaving the placeholder in place,
        // the same as the type mismatches below.
        if (next >= args.size()) {
            throw platform::EConvertError("Format '" + std::string(text) +
                                          "' invalid or incompatible with argument");
        }
        const QXFormatArg& arg = args[next++];
        if (conversion == 's') {
            const auto* s = std::get_if<std::string>(&arg);
            if (s == nullptr) {
                throw platform::EConvertError("Format '" + std::string(text) +
                                              "' invalid or incompatible with argument");
            }
            out += *s;
        } else {
            const auto* n = std::get_if<std::int64_t>(&arg);
            if (n == nullptr) {
                throw platform::EConvertError("Format '" + std::string(text) +
                                              "' invalid or incompatible with argument");
            }
            // 24 bytes hold any int64 in decimal: at most 19 digits plus a sign.
            char buf[24];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *n);
            out.append(buf, end);
        }
    }
    return out;
}

// The text is formatted before the component prefix is added, so a '%' inside the component name
// is never interpreted. Example: native code 34 with component "Zip" gives "Zip: <formatted text>
// - Native error: 00034"; with no component, the "Zip: " prefix is left out.
std::string EQXException::BuildMessage(int nativeError, std::string_view componentName,
                                       const std::vector<QXFormatArg>* args) {
    std::string text = QXMessageText(QXErrorCodeOf(nativeError));
    // With a null args pointer, the template is returned as it stands, placeholders included.
    if (args != nullptr) text = QXFormat(text, *args);
    if (!componentName.empty()) {
        text = std::string(componentName) + ": " + text;
    }
    // "%5d" with every blank turned into "0": at least five digits, wider when needed.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, nativeError);
    std::string code(digits, end);
    // Padding counts the whole rendered number, so 7 becomes "00007" while 123456 stays "123456".
    if (code.size() < 5) code.insert(0, 5 - code.size(), '0');
    return text + " - Native error: " + code;
}

// errorCode_ is derived with the same mapping that picked the message, so ErrorCode() always names
// the text shown.
EQXException::EQXException(int nativeError, std::string_view componentName)
    : platform::Exception(BuildMessage(nativeError, componentName, nullptr)),
      errorCode_(QXErrorCodeOf(nativeError)),
      nativeError_(nativeError) {}

EQXException::EQXException(int nativeError, std::string_view componentName,
                           const std::vector<QXFormatArg>& args)
    : platform::Exception(BuildMessage(nativeError, componentName, &args)),
      errorCode_(QXErrorCodeOf(nativeError)),
      nativeError_(nativeError) {}

}  // namespace zipwriter
