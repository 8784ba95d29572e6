// The message table of the engine errors and the exception that carries them.
//
// Each code has one fixed English text and the list of context fields that fill its slots, in
// order. Filling walks the text and copies each slot's value as plain bytes, so nothing from a
// name or a file is ever used as a format.
#include "engine/storage/EngineErrors.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/core/Cp1252.h"

namespace engine::storage {

namespace {

// Slot letters: T table, F field, I index, D database, M message, H host, U user,
// P procedure, E event; o OS error code, l line, c column.
struct TErrorEntry {
    // The code this entry describes. ErrorTable must list codes in strictly rising order, because
    // FindEntry binary-searches on this field.
    TEngineErrorCode Code;
    // The fixed message text with its '%s' and '%u' slots. A '%' followed by any other character
    // is copied as it stands.
    std::string_view Text;
    // One letter per slot, taken in the order the slots appear in Text. An empty view means a text
    // without slots. When Text has more slots than letters, the extra slots get '\0', which
    // NameSlot and NumberSlot treat as unknown.
    std::string_view Slots;
};

// Sorted by code.
constexpr TErrorEntry ErrorTable[] = {
    {8705, "Beginning of table '%s' unexpectedly encountered", "T"},
    {8706, "End of table '%s' unexpectedly encountered", "T"},
    {8708,
     "Record has been changed or deleted by another user, session, or table cursor in the table "
     "'%s'",
     "T"},
    {8709, "No current record in the table '%s'", "T"},
    {8710, "Record not found in the table '%s'", "T"},
    {8711, "End of BLOB field in the table '%s' reached prematurely", "T"},
    {8961, "Header information corrupt in the table '%s'", "T"},
    {8962, "Data record buffers corrupt in the table '%s'", "T"},
    {8963, "BLOB block buffers corrupt in the table '%s'", "T"},
    {8965, "Index page buffers corrupt in the table '%s'", "T"},
    {9217, "Error reading from the table or backup file '%s'", "T"},
    {9218, "Error writing to the table or backup file '%s'", "T"},
    {9477, "Maximum record size exceeded in the table '%s'", "T"},
    {9479, "The table '%s' is full and cannot contain any more data", "T"},
    {9480, "The database '%s' is full and cannot contain any more tables", "D"},
    {9482, "Too many filters defined for the table '%s'", "T"},
    {9487,
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of "
     "fields in an index exceeded in the table '%s'",
     "T"},
    {9492, "Maximum or minimum limits on number of fields exceeded in the table '%s'", "T"},
    {9494, "Too many BLOBs opened in the table '%s'", "T"},
    {9498, "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", "T"},
    {9729, "Duplicate key found in the index '%s' of the table '%s'", "IT"},
    {9730, "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     "FT"},
    {9731, "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     "FT"},
    {9732, "A value must be provided for the field '%s' in the table '%s'", "FT"},
    {9985, "Invalid field number or name '%s' specified for the table '%s'", "FT"},
    {9993, "A primary index is already defined for the table '%s' and cannot be added again", "T"},
    {9998, "Invalid BLOB offset into the table '%s' specified", "T"},
    {10000, "Invalid field definition specified for the field '%s' in the table '%s'", "FT"},
    {10006,
     "Invalid default expression or min/max constraint specified for the field '%s' in the table "
     "'%s'",
     "FT"},
    {10010, "The secondary index name is missing or not specified for the table '%s'", "T"},
    {10015, "Password provided for the table '%s' is invalid", "T"},
    {10022, "Invalid secondary index name '%s' specified for the table '%s'", "IT"},
    {10023, "Invalid field number '%s' specified in the index '%s' for the table '%s'", "FIT"},
    {10026, "Invalid key size specified in the index '%s' for the table '%s'", "IT"},
    {10027, "The secondary index '%s' already exists for the table '%s'", "IT"},
    {10029, "Invalid BLOB length in the table '%s'", "T"},
    {10030, "Invalid BLOB handle for the table '%s' specified", "T"},
    {10031, "The table '%s' is already in use", "T"},
    {10038, "Invalid or duplicate field name '%s' specified for the table '%s'", "FT"},
    {10050, "Invalid filter handle specified for the table '%s'", "T"},
    {10051, "Filter error for the table '%s' - %s at line %u, column %u", "TMlc"},
    {10221, "Cannot read lock the lock file for the database '%s'", "D"},
    {10222, "Cannot read unlock the lock file for the database '%s'", "D"},
    {10223, "Cannot write lock the lock file for the database '%s'", "D"},
    {10224, "Cannot write unlock the lock file for the database '%s'", "D"},
    {10225, "Cannot read lock the table '%s'", "T"},
    {10226, "Cannot read unlock the table '%s'", "T"},
    {10227, "Cannot write lock the table '%s'", "T"},
    {10228, "Cannot write unlock the table '%s'", "T"},
    {10229, "Transaction cannot lock the database '%s'", "D"},
    {10230, "Transaction cannot unlock the database '%s'", "D"},
    {10241, "Cannot lock the table '%s'", "T"},
    {10242, "Cannot unlock the table or record in the table '%s'", "T"},
    {10253, "The table '%s' must be opened exclusively", "T"},
    {10258, "Cannot lock record in the table '%s'", "T"},
    {10498, "Insufficient rights to the table '%s', a password is required", "T"},
    {10753, "Invalid BLOB field '%s' specified for the table '%s'", "FT"},
    {11010, "Table or backup file '%s' does not exist", "T"},
    {11012, "Too many operating system files open while attempting to open the table '%s'", "T"},
    {11013, "Access denied to table or backup file '%s'", "T"},
    {11014, "Invalid operating system file handle for the table '%s'", "T"},
    {11016, "There is insufficient operating system memory available for the current operation",
     ""},
    {11023, "Access denied to logical operating system device for the table '%s'", "T"},
    {11025, "The table or backup file '%s' has been moved", "T"},
    {11047, "An unknown operating system error %u occurred with the table or backup file '%s'",
     "oT"},
    {11048, "The file name is longer than 255 characters: '%s'", "T"},
    {11049, "The database folder is too deep for the files of its tables: '%s'", "D"},
    {11276, "The connection to the database server at '%s' has been lost", "H"},
    {11277, "The database server at '%s' requires an encrypted connection", "H"},
    {11279,
     "An unknown error ('%s') occurred with the connection to the database server at '%s', "
     "please check the server log",
     "MH"},
    {11280, "A connection to the database server at '%s' cannot be established", "H"},
    {11281,
     "A connection to the database server at '%s' cannot be established, the server is not "
     "accepting new logins",
     "H"},
    {11282,
     "A connection to the database server at '%s' cannot be established, the maximum number of "
     "server or user connections has been reached",
     "H"},
    {11283,
     "A connection to the database server at '%s' cannot be established, the client address is "
     "blocked",
     "H"},
    {11285, "A server callback error occurred for the database server at '%s'", "H"},
    {11286,
     "A call to the database server at '%s' failed, the client engine version does not match the "
     "server",
     "H"},
    {11287,
     "A connection to the database server at '%s' cannot be established, the login information "
     "provided is invalid",
     "H"},
    {11288,
     "The user '%s' is not authorized to perform this operation with the database '%s' on the "
     "database server at '%s'",
     "UDH"},
    {11289,
     "The user '%s' is not authorized to perform administration functions on the database server "
     "at '%s'",
     "UH"},
    {11290, "The user name is either invalid or blank", ""},
    {11291, "The user '%s' does not exist on the database server at '%s'", "UH"},
    {11292, "The user '%s' already exists on the database server at '%s'", "UH"},
    {11293, "The database name or directory is either invalid or blank", ""},
    {11294, "The database '%s' does not exist on the database server at '%s'", "DH"},
    {11295, "The database '%s' already exists on the database server at '%s'", "DH"},
    {11296, "The database user name is either invalid or blank", ""},
    {11297,
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'",
     "UDH"},
    {11298,
     "The database user '%s' already exists for the database '%s' on the database server at '%s'",
     "UDH"},
    {11299, "The procedure name is either invalid or blank", ""},
    {11300, "The procedure '%s' does not exist on the database server at '%s'", "PH"},
    {11301, "The procedure '%s' already exists on the database server at '%s'", "PH"},
    {11302, "The procedure user name is either invalid or blank", ""},
    {11303,
     "The procedure user '%s' does not exist for the database '%s' on the database server at "
     "'%s'",
     "UDH"},
    {11304,
     "The procedure user '%s' already exists for the database '%s' on the database server at '%s'",
     "UDH"},
    {11305, "The event name is either invalid or blank", ""},
    {11306, "The event '%s' does not exist on the database server at '%s'", "EH"},
    {11307, "The event '%s' already exists on the database server at '%s'", "EH"},
    {11308, "An invalid or unknown request was made to the database server at '%s'", "H"},
    {11309, "An error occurred during the import into the table '%s' - %s", "TMlc"},
    {11310, "An error occurred during the export from the table '%s' - %s", "TM"},
    {11312, "An error occurred during the loading of a stream into the table '%s' - %s", "TM"},
    {11313, "An error occurred during the saving of the table '%s' to a stream - %s", "TM"},
    {11314, "An error occurred during a trigger on the table '%s' - %s", "TM"},
    {11949, "SQL parsing error - %s at line %u, column %u", "Mlc"},
    {11950, "SQL execution error - %s", "M"},
    {12035, "The table '%s' is not the correct version", "T"},
    {12036, "The table or backup file '%s' is not valid", "T"},
    {12292, "Invalid field '%s' specified for the index '%s' in the table '%s'", "FIT"},
    {13060, "The table '%s' already exists", "T"},
    {15001, "Error compressing data", ""},
    {15002, "Error uncompressing data", ""},
    {15878, "The locale support for the table '%s' is not available or installed", "T"},
};

// Checks at compile time that each code is strictly greater than the one before it. This rejects
// both a code out of order and a duplicate code, either of which would break the lower_bound
// lookup.
constexpr bool TableIsSorted() {
    for (std::size_t i = 1; i < std::size(ErrorTable); ++i) {
        if (ErrorTable[i - 1].Code >= ErrorTable[i].Code) return false;
    }
    return true;
}
// A build with an entry placed out of order fails here rather than returning wrong messages at run
// time.
static_assert(TableIsSorted(), "the error table must stay sorted by code");

// Binary search for the entry whose Code equals code. Returns nullptr for any code not in the
// table.
const TErrorEntry* FindEntry(TEngineErrorCode code) noexcept {
    // lower_bound returns the first entry whose Code is not less than code. For example, looking
    // up 8707 lands on the 8708 entry.
    auto it = std::lower_bound(std::begin(ErrorTable), std::end(ErrorTable), code,
                               [](const TErrorEntry& e, TEngineErrorCode c) { return e.Code < c; });
    // The search stops at the first entry not below the code, which can hold a larger code. This
    // check turns that near miss into "not found", so 8707 yields nullptr rather than the 8708
    // text.
    if (it == std::end(ErrorTable) || it->Code != code) return nullptr;
    return &*it;
}

// Appends value in decimal, with no sign or padding. For example, 10051 appends "10051".
void AppendUnsigned(std::string& out, std::uint32_t value) {
    char digits[16];
    // A uint32_t has at most 10 decimal digits (4294967295), so the 16-byte buffer always holds
    // the result. That is why the error code is not inspected.
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    out.append(digits, end);
}

// Maps a name-slot letter to the matching string field of the context. Returns nullptr for a
// number letter, '\0' or any other letter, and FormatErrorMessage then leaves that '%s' slot
// empty.
const std::string* NameSlot(char slot, const TEngineErrorContext& c) noexcept {
    switch (slot) {
        case 'T':
            return &c.Table;
        case 'F':
            return &c.Field;
        case 'I':
            return &c.Index;
        case 'D':
            return &c.Database;
        case 'M':
            return &c.Message;
        case 'H':
            return &c.Host;
        case 'U':
            return &c.User;
        case 'P':
            return &c.Procedure;
        case 'E':
            return &c.Event;
        default:
            return nullptr;
    }
}

// Maps a number-slot letter to its value. 'o' gives the OS error code; 'l' and 'c' give the line
// and column converted to uint32_t. Any other letter gives 0.
std::uint32_t NumberSlot(char slot, const TEngineErrorContext& c) noexcept {
    switch (slot) {
        case 'o':
            return c.OSErrorCode;
        case 'l':
            return static_cast<std::uint32_t>(c.Line);
        case 'c':
            return static_cast<std::uint32_t>(c.Column);
        default:
            return 0;
    }
}

// Keeps at most the first kMaxContextNameLength (255) bytes. substr clamps, so a shorter name is
// returned whole.
std::string CutName(std::string_view name) {
    return std::string(name.substr(0, kMaxContextNameLength));
}

}  // namespace

// Resets the whole context by assigning a default-constructed one. Code, OSErrorCode,
// ConnectionError, Line and Column go back to 0 and every name becomes empty.
void TEngineErrorContext::Clear() {
    *this = TEngineErrorContext{};
}

// The raw, unfilled text of the code, or an empty view when the table has no entry for it.
std::string_view ErrorMessageTemplate(TEngineErrorCode code) noexcept {
    const TErrorEntry* entry = FindEntry(code);
    return entry ? entry->Text : std::string_view{};
}

bool IsKnownErrorCode(TEngineErrorCode code) noexcept {
    return FindEntry(code) != nullptr;
}

// Fills the template of the code one character at a time. Each name is copied as bytes into the
// output and never re-read as part of the template, so a '%' inside a name prints as itself.
std::string FormatErrorMessage(TEngineErrorCode code, const TEngineErrorContext& context) {
    const TErrorEntry* entry = FindEntry(code);
    // A code missing from the table gives the fixed unknown-error text, regardless of the context.
    if (!entry) return std::string(kUnknownErrorText);
    std::string out;
    // Index into entry->Slots. It advances once per '%s' or '%u' slot met in the text, so the
    // slots pair with their letters strictly by position.
    std::size_t nextSlot = 0;
    const std::string_view text = entry->Text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        // Only '%s' and '%u' count as slots. A '%' at the very end of the text, or one followed by
        // another character, falls through and is copied as a literal.
        if (ch == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'u')) {
            // Text with more slots than Slots letters gets '\0' for the extra slots, which leaves
            // those slots empty ('%s') or at 0 ('%u').
            const char slot = nextSlot < entry->Slots.size() ? entry->Slots[nextSlot] : '\0';
            ++nextSlot;
            if (text[i + 1] == 's') {
                if (const std::string* name = NameSlot(slot, context)) {
                    // Caps each name at kMaxContextNameLength bytes, even when the context passed
                    // in was never cut by the exception constructor.
                    out.append(name->data(), std::min(name->size(), kMaxContextNameLength));
                }
            } else {
                AppendUnsigned(out, NumberSlot(slot, context));
            }
            // Skips the slot's 's' or 'u' so it is not copied as text.
            ++i;
        } else {
            out.push_back(ch);
        }
        // Stops filling once the output reaches kMaxErrorTextLength. A single name can still push
        // past the limit before this check. For example, the 34-byte "Duplicate key found in the
        // index '" plus a 255-byte name gives 289 bytes and then the break.
        if (out.size() >= kMaxErrorTextLength) break;
    }
    // Cuts any overshoot from the last append, so the result never exceeds 254 bytes. In the
    // example above, the 289 bytes become 254 and the closing quote and the table part are lost.
    if (out.size() > kMaxErrorTextLength) out.resize(kMaxErrorTextLength);
    return out;
}

// Prefixes the text with the code in decimal and one space. For example, code 8710 gives "KESTRA
// Engine Error # 8710 Record not found in the table 'X'". The result is not capped in length.
std::string FormatDisplayedMessage(TEngineErrorCode code, std::string_view text) {
    std::string out = "KESTRA Engine Error # ";
    AppendUnsigned(out, static_cast<std::uint32_t>(code));
    out.push_back(' ');
    out.append(text);
    return out;
}

// The base class is built with an empty message, because the displayed text can only be made once
// the context is stored. SetMessage below then puts the real text in place.
EKESTRAEngineError::EKESTRAEngineError(TEngineErrorCode code, const TEngineErrorContext& context)
    : platform::EDatabaseError(std::string()), errorCode_(code), context_(context) {
    // The code argument wins over whatever Code the caller's context held, so Context().Code
    // always equals ErrorCode().
    context_.Code = code;
    // Cuts every stored name to 255 bytes, so the Context* accessors and the filled text see the
    // same bounded names.
    for (std::string* name :
         {&context_.Host, &context_.User, &context_.Database, &context_.Table, &context_.Field,
          &context_.Index, &context_.Message, &context_.Procedure, &context_.Event}) {
        if (name->size() > kMaxContextNameLength) *name = CutName(*name);
    }
    // Filled from the stored copy, after the cuts, so errorText_ agrees with what the accessors
    // return.
    errorText_ = FormatErrorMessage(code, context_);
    // Keeps the displayed message in CP1252, while the base class receives the UTF-8 form through
    // Cp1252ToUtf8. EngineMessage() and Message() therefore hold the same text in two encodings.
    engineMessage_ = FormatDisplayedMessage(code, errorText_);
    SetMessage(platform::Cp1252ToUtf8(engineMessage_));
}

// Uses dynamic_cast to tell engine errors apart from every other std::exception. Any other
// exception, including other EDatabaseError kinds, reports KESTRA_OSUNKNOWN rather than 0.
TEngineErrorCode GetErrorCode(const std::exception& error) noexcept {
    if (const auto* engineError = dynamic_cast<const EKESTRAEngineError*>(&error)) {
        return engineError->ErrorCode();
    }
    return KESTRA_OSUNKNOWN;
}

}  // namespace engine::storage
