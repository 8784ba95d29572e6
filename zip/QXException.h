// The zip archive writer's exception and its fixed message table.
//
// Every failure that the archiver detects itself is an EQXException built from a native error
// code. The native code selects one of the fixed message texts (ErrorCode is that text's index);
// the message reads "<component>: <text> - Native error: <code in at least five digits>". The
// component prefix is left out when no component name is given. Texts that hold placeholders are
// filled slot by slot from the arguments: a name from a file or an archive is never used as a
// format string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/Exceptions.h"

namespace zipwriter {

// The native error codes that this writer raises itself (the table knows codes 0 to 67).
enum QXNativeError : int {
    qxeDirPutIndex = 1,              // directory put with a bad index
    qxeDirGetIndex = 2,              // directory get with a bad index
    qxeDirItemIndex = 3,             // directory item access with a bad index
    qxeDirDeleteIndex = 4,           // directory delete with a bad index
    qxeCompressionMode = 5,          // compression mode above 9
    qxeOldItemMissing = 7,           // an item's old version is missing from the backup directory
    qxeBlankFileNameAuto = 9,        // blank file name, open mode chosen by the archiver
    qxeBlankFileName = 10,           // blank file name, open mode given
    qxeArchiveNotFound = 12,         // existing archive not found
    qxeArchiveNotOpen = 13,          // operation on a closed archive
    qxeCannotDeleteFile = 27,        // a moved file cannot be deleted
    qxeInMemoryCreateOnly = 28,      // open mode other than create while in memory
    qxeInMemoryBlankName = 29,       // in-memory archive to file with a blank name
    qxeReadOnly = 32,                // batch on a read-only archive
    qxeCannotOpenFile = 33,          // source file cannot be opened
    qxeInvalidCompressedSize = 34,   // the data pump consumed less than the source
    qxeInvalidArchive = 35,          // no local header to rebuild the directory from
    qxeZip64Missing = 40,            // Zip64 locator without Zip64 end record
    qxeZip64AfterCompress = 41,      // item needs Zip64 after compression
    qxeZip64BeforeWrite = 43,        // item needs Zip64 before writing
    qxeOpenAborted = 44,             // a multi-volume archive whose directory cannot be read
    qxeVolumeRequestCancelled = 45,  // a volume request was cancelled
    qxeWriteToStream = 46,           // short write of the central directory
    qxeStubTooLarge = 47,            // the stub does not fit the first volume
    qxeArchiveDamaged = 48,          // archive cannot be read
    qxeMultiVolumeOutsideBatch = 52,
    qxeSizesExceedFile = 57,     // the items' compressed sizes add up to more than the file
    qxeHashedListSetName = 59,   // the name index disagrees with the directory (rename)
    qxeHashedListPut = 58,       // the name index disagrees with the directory (put)
    qxeCannotDeleteFolder = 60,  // a moved folder cannot be deleted
    qxeFileNameTooLong = 61,     // source path or stored name too long
    qxeMultipleTransactions = 62,
    qxeDiskFull = 65,  // disk full without handler and without spanning
};

// Number of message texts (ErrorCode runs from 0 to kQXMessageCount - 1).
inline constexpr int kQXMessageCount = 41;
// Highest native code that the table knows.
inline constexpr int kQXMaxNativeCode = 67;

// The message text of an ErrorCode (index); "Unknown error" outside the table.
const char* QXMessageText(int errorCode);
// The index of the text that a native code maps to; 0 for a code outside the table.
int QXErrorCodeOf(int nativeError);

// One argument of a formatted message: "%d" takes an integer, "%s" a text.
using QXFormatArg = std::variant<std::int64_t, std::string>;

// Fills "%s", "%d" and "%%" of a message template from the arguments, in order. A placeholder
// without an argument, or of another type than its argument, raises platform::EConvertError.
std::string QXFormat(std::string_view text, const std::vector<QXFormatArg>& args);

class EQXException : public platform::Exception {
  public:
    // Builds the exception without formatting (placeholders stay as they are).
    EQXException(int nativeError, std::string_view componentName = {});
    // Formats the text with the arguments first.
    EQXException(int nativeError, std::string_view componentName,
                 const std::vector<QXFormatArg>& args);

    static EQXException Create(int nativeError, std::string_view componentName = {}) {
        return EQXException(nativeError, componentName);
    }
    static EQXException CreateFmt(int nativeError, std::string_view componentName,
                                  const std::vector<QXFormatArg>& args) {
        return EQXException(nativeError, componentName, args);
    }

    int ErrorCode() const noexcept { return errorCode_; }
    int NativeError() const noexcept { return nativeError_; }

    // The full message for a native code, as the constructors build it.
    static std::string BuildMessage(int nativeError, std::string_view componentName,
                                    const std::vector<QXFormatArg>* args);

  private:
    int errorCode_;
    int nativeError_;
};

}  // namespace zipwriter
