// The numbered errors of the storage engine and the exception that carries them.
//
// Every failure of the storage engine, the table cursors, the expression language and the SQL
// engine is one numbered engine error: a code from the fixed table below (constants KESTRA_ and
// a word), a message text with '%s' and '%u' slots, and an error context that fills them. The
// context travels with the exception (EKESTRAEngineError) as CP1252 bytes; the exception's
// Message()/what() is the displayed message "KESTRA Engine Error # <code> <text>" in UTF-8.
//
// Guarantees: slots are filled one by one from the context fields the code names, so a name
// holding '%' prints as itself and can never act as a format; the filled text is at most
// kMaxErrorTextLength bytes; a code without a message gives "An unknown error occurred".
// The context's names are short strings: longer names are cut at 255 bytes when stored.
//
// Raising goes through TDataEngine::RaiseError (DataEngine.h), which fills the engine's context
// under its lock and throws EKESTRAEngineError. The file layer never raises: it returns the
// negated code and the layer above raises it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/core/Exceptions.h"

namespace engine::storage {

using TEngineErrorCode = int;

// Navigation and records.
inline constexpr TEngineErrorCode KESTRA_BOF = 8705;
inline constexpr TEngineErrorCode KESTRA_EOF = 8706;
inline constexpr TEngineErrorCode KESTRA_KEYORRECDELETED = 8708;
inline constexpr TEngineErrorCode KESTRA_NOCURRREC = 8709;
inline constexpr TEngineErrorCode KESTRA_RECNOTFOUND = 8710;
inline constexpr TEngineErrorCode KESTRA_ENDOFBLOB = 8711;
// Damaged files.
inline constexpr TEngineErrorCode KESTRA_HEADERCORRUPT = 8961;
inline constexpr TEngineErrorCode KESTRA_FILECORRUPT = 8962;
inline constexpr TEngineErrorCode KESTRA_MEMOCORRUPT = 8963;
inline constexpr TEngineErrorCode KESTRA_INDEXCORRUPT = 8965;
inline constexpr TEngineErrorCode KESTRA_READERR = 9217;
inline constexpr TEngineErrorCode KESTRA_WRITEERR = 9218;
// Limits.
inline constexpr TEngineErrorCode KESTRA_RECTOOBIG = 9477;
inline constexpr TEngineErrorCode KESTRA_TABLEFULL = 9479;
inline constexpr TEngineErrorCode KESTRA_DATABASEFULL = 9480;
inline constexpr TEngineErrorCode KESTRA_INTERNALLIMIT = 9482;
inline constexpr TEngineErrorCode KESTRA_INDEXLIMIT = 9487;
inline constexpr TEngineErrorCode KESTRA_FLDLIMIT = 9492;
inline constexpr TEngineErrorCode KESTRA_OPENBLOBLIMIT = 9494;
inline constexpr TEngineErrorCode KESTRA_BLOBLIMIT = 9498;
// Values and definitions.
inline constexpr TEngineErrorCode KESTRA_KEYVIOL = 9729;
inline constexpr TEngineErrorCode KESTRA_MINVALERR = 9730;
inline constexpr TEngineErrorCode KESTRA_MAXVALERR = 9731;
inline constexpr TEngineErrorCode KESTRA_REQDERR = 9732;
inline constexpr TEngineErrorCode KESTRA_OUTOFRANGE = 9985;
inline constexpr TEngineErrorCode KESTRA_PRIMARYKEYREDEFINE = 9993;
inline constexpr TEngineErrorCode KESTRA_INVALIDBLOBOFFSET = 9998;
inline constexpr TEngineErrorCode KESTRA_INVALIDFLDTYPE = 10000;
inline constexpr TEngineErrorCode KESTRA_INVALIDVCHKSTRUCT = 10006;
inline constexpr TEngineErrorCode KESTRA_INDEXNAMEREQUIRED = 10010;
inline constexpr TEngineErrorCode KESTRA_INVALIDPASSWORD = 10015;
inline constexpr TEngineErrorCode KESTRA_INVALIDINDEXNAME = 10022;
inline constexpr TEngineErrorCode KESTRA_INVALIDIDXDESC = 10023;
inline constexpr TEngineErrorCode KESTRA_INVALIDKEY = 10026;
inline constexpr TEngineErrorCode KESTRA_INDEXEXISTS = 10027;
inline constexpr TEngineErrorCode KESTRA_INVALIDBLOBLEN = 10029;
inline constexpr TEngineErrorCode KESTRA_INVALIDBLOBHANDLE = 10030;
inline constexpr TEngineErrorCode KESTRA_TABLEOPEN = 10031;
inline constexpr TEngineErrorCode KESTRA_INVALIDFIELDNAME = 10038;
inline constexpr TEngineErrorCode KESTRA_NOSUCHFILTER = 10050;
inline constexpr TEngineErrorCode KESTRA_INVALIDFILTER = 10051;
// Locks.
inline constexpr TEngineErrorCode KESTRA_LOCKREADLOCK = 10221;
inline constexpr TEngineErrorCode KESTRA_LOCKREADUNLOCK = 10222;
inline constexpr TEngineErrorCode KESTRA_LOCKWRITELOCK = 10223;
inline constexpr TEngineErrorCode KESTRA_LOCKWRITEUNLOCK = 10224;
inline constexpr TEngineErrorCode KESTRA_READLOCK = 10225;
inline constexpr TEngineErrorCode KESTRA_READUNLOCK = 10226;
inline constexpr TEngineErrorCode KESTRA_WRITELOCK = 10227;
inline constexpr TEngineErrorCode KESTRA_WRITEUNLOCK = 10228;
inline constexpr TEngineErrorCode KESTRA_TRANSLOCK = 10229;
inline constexpr TEngineErrorCode KESTRA_TRANSUNLOCK = 10230;
inline constexpr TEngineErrorCode KESTRA_LOCKED = 10241;
inline constexpr TEngineErrorCode KESTRA_UNLOCKFAILED = 10242;
inline constexpr TEngineErrorCode KESTRA_NEEDEXCLACCESS = 10253;
inline constexpr TEngineErrorCode KESTRA_RECLOCKFAILED = 10258;
inline constexpr TEngineErrorCode KESTRA_NOTSUFFTABLERIGHTS = 10498;
inline constexpr TEngineErrorCode KESTRA_NOTABLOB = 10753;
// Operating-system errors (the file layer returns these negated).
inline constexpr TEngineErrorCode KESTRA_OSENOENT = 11010;
inline constexpr TEngineErrorCode KESTRA_OSEMFILE = 11012;
inline constexpr TEngineErrorCode KESTRA_OSEACCES = 11013;
inline constexpr TEngineErrorCode KESTRA_OSEBADF = 11014;
inline constexpr TEngineErrorCode KESTRA_OSENOMEM = 11016;
inline constexpr TEngineErrorCode KESTRA_OSENODEV = 11023;
inline constexpr TEngineErrorCode KESTRA_OSENOTSAM = 11025;
inline constexpr TEngineErrorCode KESTRA_OSUNKNOWN = 11047;
// Names that do not fit a short string are refused, never cut (codes of this system's own).
inline constexpr TEngineErrorCode KESTRA_NAMETOOLONG = 11048;
inline constexpr TEngineErrorCode KESTRA_PATHTOODEEP = 11049;
// Remote connections (part of the table; nothing in this system raises them).
inline constexpr TEngineErrorCode KESTRA_REMOTECOMMLOST = 11276;
inline constexpr TEngineErrorCode KESTRA_REMOTEENCRYPTREQ = 11277;
inline constexpr TEngineErrorCode KESTRA_REMOTEUNKNOWN = 11279;
inline constexpr TEngineErrorCode KESTRA_REMOTECONNECT = 11280;
inline constexpr TEngineErrorCode KESTRA_REMOTENOLOGIN = 11281;
inline constexpr TEngineErrorCode KESTRA_REMOTEMAXCONNECT = 11282;
inline constexpr TEngineErrorCode KESTRA_REMOTEADDRESSBLOCK = 11283;
inline constexpr TEngineErrorCode KESTRA_REMOTECALLBACK = 11284;
inline constexpr TEngineErrorCode KESTRA_REMOTECALLBACKERR = 11285;
inline constexpr TEngineErrorCode KESTRA_REMOTEVERSION = 11286;
inline constexpr TEngineErrorCode KESTRA_REMOTEINVLOGIN = 11287;
inline constexpr TEngineErrorCode KESTRA_REMOTENOTAUTH = 11288;
inline constexpr TEngineErrorCode KESTRA_REMOTENOTADMIN = 11289;
inline constexpr TEngineErrorCode KESTRA_REMOTEINVUSER = 11290;
inline constexpr TEngineErrorCode KESTRA_REMOTENOUSER = 11291;
inline constexpr TEngineErrorCode KESTRA_REMOTEDUPUSER = 11292;
inline constexpr TEngineErrorCode KESTRA_REMOTEINVDB = 11293;
inline constexpr TEngineErrorCode KESTRA_REMOTENODB = 11294;
inline constexpr TEngineErrorCode KESTRA_REMOTEDUPDB = 11295;
inline constexpr TEngineErrorCode KESTRA_REMOTEINVDBUSER = 11296;
inline constexpr TEngineErrorCode KESTRA_REMOTENODBUSER = 11297;
inline constexpr TEngineErrorCode KESTRA_REMOTEDUPDBUSER = 11298;
inline constexpr TEngineErrorCode KESTRA_REMOTEINVREQUEST = 11308;
// Import, export, streams, triggers.
inline constexpr TEngineErrorCode KESTRA_IMPORTERROR = 11309;
inline constexpr TEngineErrorCode KESTRA_EXPORTERROR = 11310;
inline constexpr TEngineErrorCode KESTRA_LOADSTREAMERROR = 11312;
inline constexpr TEngineErrorCode KESTRA_SAVESTREAMERROR = 11313;
inline constexpr TEngineErrorCode KESTRA_TRIGGERERROR = 11314;
// SQL.
inline constexpr TEngineErrorCode KESTRA_SQLPARSE = 11949;
inline constexpr TEngineErrorCode KESTRA_SQLEXEC = 11950;
// Table files.
inline constexpr TEngineErrorCode KESTRA_OLDVERSION = 12035;
inline constexpr TEngineErrorCode KESTRA_BADSIGNATURE = 12036;
inline constexpr TEngineErrorCode KESTRA_SEARCHCOLREQD = 12292;
inline constexpr TEngineErrorCode KESTRA_TABLEEXISTS = 13060;
// Compression and locales.
inline constexpr TEngineErrorCode KESTRA_COMPRESS = 15001;
inline constexpr TEngineErrorCode KESTRA_UNCOMPRESS = 15002;
inline constexpr TEngineErrorCode KESTRA_CANNOTLOADLDDRV = 15878;

// The longest name the context keeps (a short string).
inline constexpr std::size_t kMaxContextNameLength = 255;
// The longest filled message text (the slot-filled text, without the "KESTRA Engine Error #"
// prefix).
inline constexpr std::size_t kMaxErrorTextLength = 254;

// The text of a code that has no message.
inline constexpr std::string_view kUnknownErrorText = "An unknown error occurred";

// The error context: what the failing operation knew when it raised the error. Names are CP1252
// short strings; fields the operation did not name are empty or 0.
struct TEngineErrorContext {
    TEngineErrorCode Code = 0;
    // The engine code (11010 to 11047) mapped from the last operating-system error taken before
    // the error was raised; 0 when none was taken.
    std::uint32_t OSErrorCode = 0;
    // Set only by remote connections; 0 in this system.
    std::uint32_t ConnectionError = 0;
    std::string Host;
    std::string User;
    std::string Database;
    std::string Table;
    std::string Field;
    std::string Index;
    std::string Message;
    std::string Procedure;
    std::string Event;
    std::int32_t Line = 0;
    std::int32_t Column = 0;

    // Every field back to its empty value.
    void Clear();
};

// The raw message text of a code with its '%s' and '%u' slots, or an empty view when the code
// has none.
std::string_view ErrorMessageTemplate(TEngineErrorCode code) noexcept;

// True when the code has a message text of its own.
bool IsKnownErrorCode(TEngineErrorCode code) noexcept;

// The code's message with its slots filled, in order, from the context fields the code names;
// at most kMaxErrorTextLength bytes. A code without a message gives kUnknownErrorText.
std::string FormatErrorMessage(TEngineErrorCode code, const TEngineErrorContext& context);

// The displayed message of an engine error: "KESTRA Engine Error # <code> <text>" (CP1252).
std::string FormatDisplayedMessage(TEngineErrorCode code, std::string_view text);

// The exception of every engine error. The context is copied at construction, so the exception
// is independent of the engine afterwards.
class EKESTRAEngineError : public platform::EDatabaseError {
  public:
    // Builds the exception from the code and the context of the error being raised: the filled
    // message text and the displayed message. The context's own Code is ignored.
    EKESTRAEngineError(TEngineErrorCode code, const TEngineErrorContext& context);

    TEngineErrorCode ErrorCode() const noexcept { return errorCode_; }
    std::uint32_t OSErrorCode() const noexcept { return context_.OSErrorCode; }
    std::uint32_t SocketErrorCode() const noexcept { return context_.ConnectionError; }
    const std::string& ContextServer() const noexcept { return context_.Host; }
    const std::string& ContextUser() const noexcept { return context_.User; }
    const std::string& ContextDatabase() const noexcept { return context_.Database; }
    const std::string& ContextTable() const noexcept { return context_.Table; }
    const std::string& ContextField() const noexcept { return context_.Field; }
    const std::string& ContextIndex() const noexcept { return context_.Index; }
    const std::string& ContextText() const noexcept { return context_.Message; }
    const std::string& ContextProcedure() const noexcept { return context_.Procedure; }
    const std::string& ContextEvent() const noexcept { return context_.Event; }
    std::int32_t ContextLine() const noexcept { return context_.Line; }
    std::int32_t ContextColumn() const noexcept { return context_.Column; }
    const TEngineErrorContext& Context() const noexcept { return context_; }

    // The code's filled message text (CP1252, at most kMaxErrorTextLength bytes).
    const std::string& ErrorText() const noexcept { return errorText_; }
    // The displayed message in CP1252; Message() holds the same text in UTF-8.
    const std::string& EngineMessage() const noexcept { return engineMessage_; }

  private:
    TEngineErrorCode errorCode_;
    TEngineErrorContext context_;
    std::string errorText_;
    std::string engineMessage_;
};

// The engine code that an exception carries: ErrorCode() of an EKESTRAEngineError, else
// KESTRA_OSUNKNOWN (11047).
TEngineErrorCode GetErrorCode(const std::exception& error) noexcept;

// The message of a code with its slots filled from the current engine's error context
// (TDataEngine::GetErrorMessage of CurrentEngine()).
std::string GetErrorMessage(TEngineErrorCode code);

}  // namespace engine::storage
