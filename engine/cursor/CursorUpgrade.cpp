// The upgrade of tables written in an older file format (0 - 5) to the current one, and the
// conversion of their default, minimum and maximum texts.
//
// Rewrites a closed table whose files carry an older format (0 - 5) in the current one:
// the new files are built under a temporary name, the old ones step aside to the upgrade
// names (".dup", ".iup", ".bup") and the new ones take the table's name; a repair with the
// BLOB ids accepted and every index rebuilt ends it. A table in the current format or a
// newer one is left alone with one log line. Needs a closed, exclusive, writable cursor;
// the database's transaction is committed first. Stepped progress and log lines go to the
// cursor's handlers, which are cleared at the end (on every path). The two flags pass on to
// the repair.
//
// The old files are read directly (they cannot be opened as tables); the new table is made
// through CreateTable under a temporary name, so its definition passes every check a new table
// passes (field sizes, record offsets, key lengths recomputed from the new fields, the index
// descriptor checks of the index file) and an encrypted table is enciphered by the engine's own
// table cipher. Records keep their slot numbers. BLOB blocks keep their numbers when the old
// block size is one the current format accepts; any other size (not a multiple of 8, or out of
// range) is raised to one, and then each value's chain is written again whole in the new size,
// stamped with the value's BLOB id, so that no block holds more than a block of the new size
// may hold and the repair has nothing to cut. Only when every new file is complete
// do the old files step aside to the upgrade names and the new ones take the table's name; a
// repair with the index rebuild forced ends the operation.
//
// Old layouts (little-endian):
//   data file    header of 127 bytes (offsets in OldDataHeader.h); F descriptors of 768 bytes
//                (formats 3 - 5) or 265 bytes (formats 0 - 2); then the record slots of the
//                old record length.
//   index file   header of 4,096 bytes (formats 3 - 5) or 2,560 bytes (formats 0 - 2): the
//                index count at 13, descriptors of 120 (76) bytes from 14; in format 5 the
//                text index settings chain in pages of 4,096 bytes at page x 4,096.
//   BLOB file    header of 512 bytes; blocks of the old block size with an 18-byte block
//                header laid out as the current one. Below format 5 every block reference
//                (records, header, prior and next links) is a byte offset.
// In an encrypted old table the description and the password are scrambled (ScrambleBytes,
// password keys), each from its own start; every descriptor, record slot, the whole index
// header, every settings page and every BLOB block is scrambled from its own start with the
// structure keys.
//
// Guarantees:
// - Every count, length, offset and link read from the old files is checked against the file
//   before use; a header or descriptor that does not fit gives KESTRA_HEADERCORRUPT, and chain
//   walks are bounded by the block count and visit no block twice.
// - Until the swap, the old files are untouched and a failure deletes the temporary table; a
//   failure during the swap puts the old files back.
// - The cursor's stepped-progress and log handlers are cleared on every path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/MaintenanceSteps.h"
#include "engine/cursor/OldDataHeader.h"
#include "engine/storage/BlobFile.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataFile.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/FileLayer.h"
#include "engine/storage/Locales.h"
#include "engine/storage/OsServices.h"
#include "engine/storage/Support.h"
#include "platform/core/Cp1252.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/StringList.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// Formats: the first with 768-byte descriptors and a 4,096-byte index header, and the first
// with block numbers, current BCD values and a text index (the first that keeps BLOB ids in its
// records is kOldBlobIdFormat).
inline constexpr std::uint8_t kWideDescriptorFormat = 3;
inline constexpr std::uint8_t kBlockNumberFormat = 5;

// ---- Old field descriptors ----
struct TOldFieldLayout {
    std::size_t Size;
    std::size_t Scale;
    std::size_t Offset;
    std::size_t Required;
    std::size_t CharCase;  // 0: none
    std::size_t MinValue;
    std::size_t MaxValue;
    std::size_t DefaultValue;
};
inline constexpr TOldFieldLayout kWideFieldLayout{768, 89, 90, 92, 93, 94, 145, 196};
inline constexpr TOldFieldLayout kNarrowFieldLayout{265, 87, 88, 90, 0, 92, 143, 194};
inline constexpr std::size_t kOldOffFieldName = 2;
inline constexpr std::size_t kOldFieldNameLength = 30;
inline constexpr std::size_t kOldOffFieldDescription = 33;
inline constexpr std::size_t kOldFieldDescriptionLength = 50;
inline constexpr std::size_t kOldOffFieldType = 84;
inline constexpr std::size_t kOldOffFieldSubType = 85;
inline constexpr std::size_t kOldOffFieldSize = 86;
inline constexpr std::size_t kOldOffFieldDecimals = 87;
inline constexpr std::size_t kOldValueTextLength = 50;
// The old record's value sizes that differ from the current ones.
inline constexpr std::uint16_t kOldBcdSize = 8;
inline constexpr std::uint16_t kOldBlobReferenceSize = 4;
inline constexpr std::uint16_t kAutoIncSize = 4;
// Record head bytes kept as they are: status, link, RecordID.
inline constexpr std::size_t kOldRecordHeadSize = 9;

// ---- Old index header ----
struct TOldIndexLayout {
    std::size_t HeaderSize;
    std::size_t DescriptorSize;
    std::size_t KeyLengthBytes;
    std::size_t Descending;
    std::size_t CaseInsensitive;
    std::size_t Unique;
    std::size_t Compression;  // 0: none
    std::size_t FieldCount;
    std::size_t FieldNumbers;
};
inline constexpr TOldIndexLayout kWideIndexLayout{4096, 120, 2, 33, 34, 35, 36, 37, 54};
inline constexpr TOldIndexLayout kNarrowIndexLayout{2560, 76, 1, 32, 33, 34, 0, 35, 36};
inline constexpr std::size_t kOldOffIndexCount = 13;
inline constexpr std::size_t kOldOffIndexDescriptors = 14;
inline constexpr std::size_t kOldIndexNameLength = 30;
inline constexpr std::size_t kOldIndexFieldSlots = 16;
inline constexpr std::size_t kOldOffNoPrimaryKey = 3978;
inline constexpr std::size_t kOldOffTextCompression = 3891;
inline constexpr std::size_t kOldOffTextFields = 3908;
inline constexpr std::size_t kOldOffTextParamPage = 3950;
inline constexpr std::uint32_t kOldParamPageSize = 4096;
inline constexpr std::size_t kOldOffPageNext = 7;
inline constexpr std::uint32_t kUpgradedIndexPageSize = 4096;

// ---- Old BLOB file ----
inline constexpr std::size_t kOldBlobHeaderSize = 512;
inline constexpr std::size_t kOldOffBlobFreeHead = 9;
inline constexpr std::uint32_t kBlockSizeStep = 8;

std::uint16_t U16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return LoadU16LE(bytes.data() + at);
}
std::int32_t I32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return LoadI32LE(bytes.data() + at);
}
// A short string of at most maxLength characters at the offset (a longer length byte reads as
// the whole field).
std::string ShortText(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t maxLength) {
    const std::size_t length = std::min<std::size_t>(bytes[at], maxLength);
    return std::string(reinterpret_cast<const char*>(bytes.data() + at + 1), length);
}
bool SameName(std::string_view a, std::string_view b) {
    return SameShortText(a, b);
}

std::string NowText() {
    return platform::Utf8ToCp1252(platform::DateTimeToStr(platform::Now()));
}

// One file of the old table, read whole or in pieces; a piece outside the file is corrupt.
class TOldFile {
  public:
    TOldFile(TDataEngine& engine, std::string name, bool inMemory) : file_(engine) {
        file_.SetFileName(name);
        file_.InMemory = inMemory;
        file_.ReadOnly = true;
        exists_ = engine.FileExists(name, inMemory);
    }
    bool Exists() const noexcept { return exists_; }
    void Open() {
        file_.Open();
        TEngineFileAccess access(file_);
        size_ = static_cast<std::uint64_t>(std::max<std::int64_t>(file_.GetSize(), 0));
    }
    void Close() {
        if (file_.IsOpen()) file_.Close();
    }
    std::uint64_t Size() const noexcept { return size_; }
    // False when the piece lies outside the file.
    bool Read(std::uint64_t offset, std::span<std::uint8_t> target) {
        if (offset > size_ || target.size() > size_ - offset) return false;
        TEngineFileAccess access(file_);
        file_.Seek(kSeekFromBeginning, static_cast<std::int64_t>(offset));
        file_.Read(target.data(), static_cast<std::int32_t>(target.size()), false);
        return true;
    }

  private:
    TEngineFile file_;
    bool exists_ = false;
    std::uint64_t size_ = 0;
};

// What the old data header holds.
struct TOldHeader {
    std::uint8_t Format = 0;
    std::uint32_t BlobBlockSize = 0;
    std::int32_t FreeHead = 0;
    std::int32_t NextSlot = 0;
    std::int32_t LastAutoInc = 0;
    std::uint16_t RecordLength = 0;
    std::uint16_t FieldCount = 0;
    std::uint16_t BlobFieldCount = 0;
    std::string Description;
    bool Encrypted = false;
    std::string Password;
    std::uint32_t LocaleId = 0;
    std::uint16_t UserMajor = 0;
    std::uint16_t UserMinor = 0;
    std::int32_t LastBlobId = 0;
};

TOldHeader ParseOldHeader(std::array<std::uint8_t, kOldHeaderSize> image) {
    TOldHeader header;
    const std::span<const std::uint8_t> bytes(image);
    header.Format = image[kOldOffFormat];
    header.BlobBlockSize = LoadU32LE(image.data() + kOldOffBlobBlockSize);
    header.FreeHead = I32(bytes, kOldOffFreeHead);
    header.NextSlot = I32(bytes, kOldOffNextSlot);
    header.LastAutoInc = I32(bytes, kOldOffLastAutoInc);
    header.RecordLength = U16(bytes, kOldOffRecordLength);
    header.FieldCount = U16(bytes, kOldOffFieldCount);
    header.BlobFieldCount = U16(bytes, kOldOffBlobFieldCount);
    header.Encrypted = image[kOldOffEncrypted] != 0;
    if (header.Encrypted) {
        ScrambleBytes(image.data() + kOldOffDescription, kOldDescriptionSize,
                      TScrambleKind::Password);
        ScrambleBytes(image.data() + kOldOffPassword, kOldPasswordSize, TScrambleKind::Password);
        header.Password = ShortText(bytes, kOldOffPassword, kOldPasswordSize - 1);
    }
    header.Description = ShortText(bytes, kOldOffDescription, kOldDescriptionSize - 1);
    header.LocaleId = MakeLocaleId(U16(bytes, kOldOffLanguageId), U16(bytes, kOldOffSortId));
    header.UserMajor = U16(bytes, kOldOffUserMajor);
    header.UserMinor = U16(bytes, kOldOffUserMinor);
    if (header.Format >= kOldBlobIdFormat) header.LastBlobId = I32(bytes, kOldOffLastBlobId);
    image.fill(0);
    return header;
}

// Where a field's value lies in the old record.
struct TOldFieldPlace {
    std::uint16_t Offset = 0;
    bool AutoInc = false;  // no presence byte: the value starts at Offset
};

// A BLOB chain of the old file waiting to be written again.
struct TPendingBlob {
    std::uint32_t Slot = 0;
    std::uint16_t Offset = 0;  // the new field's presence byte
    std::uint32_t OldBlock = 0;
    std::int32_t BlobId = 0;
};

// Text index settings of format 5: the chain of 4,096-byte pages read item by item, an item
// that does not fit the rest of a page starting at the next page's data.
class TOldParamChain {
  public:
    TOldParamChain(TOldFile& file, bool scrambled) : file_(file), scrambled_(scrambled) {}
    bool Start(std::uint32_t page) { return Load(page); }
    bool ReadLength(std::int32_t limit, std::int32_t& value) {
        std::uint8_t bytes[kChainLengthBytes];
        if (!ReadItem(bytes, sizeof bytes)) return false;
        value = LoadI32LE(bytes);
        return value >= 0 && value <= limit;
    }
    bool ReadItem(void* target, std::size_t n) {
        if (n > kDataSize) return false;
        if (n > kDataSize - at_ && !Load(LoadU32LE(page_.data() + kOldOffPageNext))) return false;
        std::memcpy(target, page_.data() + kPageHeaderSize + at_, n);
        at_ += n;
        return true;
    }

  private:
    static constexpr std::size_t kDataSize = kOldParamPageSize - kPageHeaderSize;
    bool Load(std::uint32_t page) {
        const std::uint64_t pages = file_.Size() / kOldParamPageSize;
        if (page == 0 || page >= pages ||
            std::find(seen_.begin(), seen_.end(), page) != seen_.end()) {
            return false;
        }
        seen_.push_back(page);
        page_.resize(kOldParamPageSize);
        if (!file_.Read(std::uint64_t{page} * kOldParamPageSize, page_)) return false;
        if (scrambled_) ScrambleBytes(page_.data(), page_.size(), TScrambleKind::Structure);
        at_ = 0;
        return true;
    }
    TOldFile& file_;
    bool scrambled_;
    std::vector<std::uint8_t> page_;
    std::vector<std::uint32_t> seen_;
    std::size_t at_ = 0;
};

}  // namespace

// ---- Old value texts ----

// The current literal form of an older table's default, minimum or maximum text of a field
// of the type: the words DATE, TIME and NOW become CURRENT_DATE, CURRENT_TIME and
// CURRENT_TIMESTAMP; dates, times and numbers in the user's formats become literals. A text
// that does not read as its type stays as it is.
std::string TDataCursor::ConvertOldValueText(std::string_view text, TFieldDataType type) {
    if (text.empty()) return std::string(text);
    const std::string utf8 = platform::Cp1252ToUtf8(text);
    TDateTime value = 0;
    switch (type) {
        case TFieldDataType::Date:
            if (SameName(text, "DATE")) return "CURRENT_DATE";
            if (platform::TryStrToDate(utf8, value)) return FormatDateLiteral(value);
            break;
        case TFieldDataType::Time:
            if (SameName(text, "TIME")) return "CURRENT_TIME";
            if (platform::TryStrToTime(utf8, value)) return FormatTimeLiteral(value);
            break;
        case TFieldDataType::Timestamp:
            if (SameName(text, "NOW")) return "CURRENT_TIMESTAMP";
            if (SameName(text, "DATE")) return "CURRENT_DATE";
            if (SameName(text, "TIME")) return "CURRENT_TIME";
            if (platform::TryStrToDate(utf8, value)) return FormatDateLiteral(value);
            if (platform::TryStrToTime(utf8, value)) return FormatTimeLiteral(value);
            if (platform::TryStrToDateTime(utf8, value)) return FormatTimestampLiteral(value);
            break;
        case TFieldDataType::Float: {
            double number = 0;
            if (platform::TryStrToFloat(utf8, number)) return FormatFloatLiteral(number);
            break;
        }
        case TFieldDataType::Bcd: {
            Currency amount;
            if (platform::TryStrToCurr(utf8, amount)) return FormatCurrencyLiteral(amount);
            break;
        }
        default:
            break;
    }
    return std::string(text);
}

// ---- The upgrade ----

// One upgrade run: the old table's files and what the steps read of them, the new definition,
// and the steps in the order the upgrade takes them (the old data header, the field
// definitions, the index definitions, the records, the text index settings, the BLOB blocks, the
// swap and the repair).
class TTableUpgrade {
  public:
    explicit TTableUpgrade(TDataCursor& cursor)
        : cursor_(cursor),
          engine_(cursor.Engine()),
          name_(cursor.tableName_.view()),
          version_(TDataEngine::GetTableVersionText(kTableFormatVersion)),
          upgraded_(std::string(" upgraded to ") + "latest table version " + version_),
          base_(cursor.directory_->Path().str()),
          inMemory_(cursor.directory_->IsMemoryDatabase()),
          dataFile_(engine_, FileName(TTableFileKind::Data, TTableFileRole::Table), inMemory_) {}

    // The old data header; false, with its log line, when the table is in the current format or
    // a newer one and there is nothing to do.
    bool ReadOldHeader();
    void Run(bool hasLogHandler, bool hasProgressHandler);

  private:
    std::string FileName(TTableFileKind kind, TTableFileRole role) const {
        return base_ + TableFileName(engine_, name_, kind, role);
    }
    [[noreturn]] void Corrupt() const { cursor_.RaiseCursorError(KESTRA_HEADERCORRUPT); }

    // The old field descriptors into the new definition, with where each value lies in the old
    // record.
    void UpgradeFieldDefinitions();
    TFieldDescriptor ReadOldField(std::vector<std::uint8_t>& bytes);
    // The old index descriptors into the new definition, read before any file is made.
    void ReadIndexDefinitions();
    // The BLOB block size, the checks of the new definition and of the old value places.
    void CheckNewDefinition();
    void OpenOldBlobFile();
    // A block reference of the old file as a block number (0: none, or outside the file).
    std::uint32_t BlockNumber(std::uint32_t reference) const;

    // The new table under a temporary name, filled by the three steps below; a failure drops it.
    void BuildNewTable();
    void UpgradeRecords(TDataCursor& target);
    // The fields of one live old record into the new image.
    struct TRecordTotals {
        std::int32_t LastRecordId = 0;
        std::int32_t HighestBlobId = 0;
        std::int32_t LastAutoInc = 0;
        std::int32_t Live = 0;
    };
    void ConvertOldFields(std::uint32_t slot, const std::vector<std::uint8_t>& source,
                          std::vector<std::uint8_t>& image,
                          const std::vector<TFieldDescriptor>& fields, TRecordTotals& totals);
    void UpgradeIndexDefinitions(TDataCursor& target);
    void ReadOldTextIndexSettings(TDataCursor& target);
    void UpgradeBlobBlocks(TDataCursor& target);
    // Old block n read and unscrambled into block; false when outside the file.
    bool ReadOldBlock(std::uint32_t n, std::vector<std::uint8_t>& block, TBlockHeader& header);
    // A kept block size: the blocks copied one by one under their numbers.
    void CopyBlobBlocks(TDataCursor& target, const std::string& step);
    // A raised block size: every pending value's chain written again whole.
    void RewriteBlobChains(TDataCursor& target, const std::string& step);

    // The old files step aside to the upgrade names (older upgrade backups go), then the new
    // table takes the name; a failure on the way puts the old files back.
    void SwapInUpgradedTable();

    TDataCursor& cursor_;
    TDataEngine& engine_;
    const std::string name_;
    const std::string version_;
    const std::string upgraded_;
    const std::string base_;
    const bool inMemory_;
    TOldFile dataFile_;
    std::uint8_t format_ = 0;
    TOldHeader old_;
    bool wide_ = false;
    std::uint64_t slotAreaStart_ = 0;
    TTableDefinition definition_;
    std::vector<TOldFieldPlace> places_;
    std::unique_ptr<TOldFile> indexFile_;
    std::vector<std::uint8_t> indexHeader_;
    std::uint32_t blockSize_ = 0;
    std::uint32_t blobFieldCount_ = 0;
    std::unique_ptr<TOldFile> blobFile_;
    std::uint32_t oldBlocks_ = 0;
    std::string temporary_;
    std::uint32_t slotCount_ = 0;
    // A block size the current format accepts is kept and the blocks are copied one by one
    // under their numbers; any other size has every chain written again whole.
    bool rewriteChains_ = false;
    std::vector<TPendingBlob> pending_;
};

bool TTableUpgrade::ReadOldHeader() {
    if (!dataFile_.Exists()) cursor_.RaiseCursorError(KESTRA_OSENOENT);
    dataFile_.Open();
    std::array<std::uint8_t, kOldHeaderSize> headerImage{};
    if (!dataFile_.Read(0, headerImage)) Corrupt();
    format_ = headerImage[kOldOffFormat];
    if (format_ == kTableFormatVersion) {
        cursor_.DoLogMessage(name_ + " is already at the highest " + "table version of " +
                             version_ + ", upgrade aborted");
        return false;
    }
    if (format_ > kTableFormatVersion) {
        cursor_.DoLogMessage(name_ + " is already at a higher " +
                             "table version then the current engine version" + ", upgrade aborted");
        return false;
    }
    old_ = ParseOldHeader(headerImage);
    return true;
}

void TTableUpgrade::Run(bool hasLogHandler, bool hasProgressHandler) {
    cursor_.DoLogMessage("Upgrade of table " + name_ + " to version " + version_ + " started at " +
                         NowText());
    // An encrypted table's password must be known to the session (the hook may supply it).
    if (old_.Encrypted) cursor_.GetSession()->RequirePassword(old_.Password, name_);

    UpgradeFieldDefinitions();
    ReadIndexDefinitions();
    CheckNewDefinition();
    OpenOldBlobFile();
    BuildNewTable();
    // The new table is repaired under its temporary name, before it takes the table's: a
    // process killed at any moment leaves the old table, or the new one whole and repaired.
    try {
        TDataCursor repair(cursor_.directory_);
        repair.SetTableName(temporary_);
        repair.SetDisplayName(cursor_.GetDisplayName());
        repair.Modes().Exclusive = true;
        repair.events_ = cursor_.events_;
        repair.runTableName_ = std::string(cursor_.tableName_.view());
        repair.RepairTable({.AcceptBlobIds = true,
                            .HasLogHandler = hasLogHandler,
                            .HasProgressHandler = hasProgressHandler,
                            .ForceIndexRebuild = true});
        // What the repair could not mend stays with the old table: an upgrade never hands over
        // a table that fails its verification.
        TDataCursor check(cursor_.directory_);
        check.SetTableName(temporary_);
        check.SetDisplayName(cursor_.GetDisplayName());
        check.Modes().Exclusive = true;
        if (!check.RepairTable({.VerifyOnly = true})) cursor_.RaiseCursorError(KESTRA_FILECORRUPT);
    } catch (...) {
        DropTable(*cursor_.directory_, temporary_);
        throw;
    }
    SwapInUpgradedTable();

    cursor_.DoLogMessage("Upgrade of table " + name_ + " to version " + version_ +
                         " completed at " + NowText());
}

void TTableUpgrade::UpgradeFieldDefinitions() {
    wide_ = format_ >= kWideDescriptorFormat;
    const TOldFieldLayout& layout = wide_ ? kWideFieldLayout : kNarrowFieldLayout;
    if (old_.FieldCount == 0 || old_.FieldCount > kMaxFieldCount) Corrupt();
    slotAreaStart_ = kOldHeaderSize + std::uint64_t{old_.FieldCount} * layout.Size;
    definition_.LocaleId = old_.LocaleId;
    definition_.UserMajorVersion = old_.UserMajor;
    definition_.UserMinorVersion = old_.UserMinor;
    definition_.Description = old_.Description;
    definition_.Encrypted = old_.Encrypted;
    definition_.Password = old_.Password;
    definition_.IndexPageSize = kUpgradedIndexPageSize;
    const std::string step = "Upgrading field definitions for " + name_;
    TSteppedProgress progress(cursor_.events_, step, old_.FieldCount, cursor_.GetProgressStep());
    std::vector<std::uint8_t> bytes(layout.Size);
    for (std::uint16_t i = 0; i < old_.FieldCount; ++i) {
        if (!dataFile_.Read(kOldHeaderSize + std::uint64_t{i} * layout.Size, bytes)) Corrupt();
        if (old_.Encrypted) ScrambleBytes(bytes.data(), bytes.size(), TScrambleKind::Structure);
        const TFieldDescriptor field = ReadOldField(bytes);
        TOldFieldPlace place;
        place.Offset = U16(bytes, layout.Offset);
        place.AutoInc =
            field.DataType == TFieldDataType::Integer && field.SubType == TFieldSubType::AutoInc;
        places_.push_back(place);
        definition_.Fields.push_back(field);
        progress.ItemDone();
    }
    progress.Finish();
}

TFieldDescriptor TTableUpgrade::ReadOldField(std::vector<std::uint8_t>& bytes) {
    const TOldFieldLayout& layout = wide_ ? kWideFieldLayout : kNarrowFieldLayout;
    TFieldDescriptor field;
    field.Number = LoadI16LE(bytes.data());
    std::string fieldName = ShortText(bytes, kOldOffFieldName, kOldFieldNameLength);
    if (SameName(fieldName, kRecordIdFieldName) || SameName(fieldName, kRecordHashFieldName)) {
        cursor_.DoLogMessage("Field name '" + fieldName + "'" +
                             " is a reserved field name and has been changed to " + "'" + "_" +
                             fieldName + "'");
        fieldName = "_" + fieldName;
    }
    field.Name.assign(fieldName);
    field.Description.assign(ShortText(bytes, kOldOffFieldDescription, kOldFieldDescriptionLength));
    field.DataType = static_cast<TFieldDataType>(bytes[kOldOffFieldType]);
    field.SubType = static_cast<TFieldSubType>(bytes[kOldOffFieldSubType]);
    if (field.DataType == TFieldDataType::Blob && field.SubType != TFieldSubType::None &&
        field.SubType != TFieldSubType::Memo && field.SubType != TFieldSubType::Graphic) {
        field.SubType = TFieldSubType::None;
    }
    field.Size = bytes[kOldOffFieldSize];
    field.Decimals = bytes[kOldOffFieldDecimals];
    field.Required = bytes[layout.Required];
    field.CharCase = layout.CharCase != 0 && format_ >= kOldBlobIdFormat ? bytes[layout.CharCase]
                                                                         : std::uint8_t{0};
    std::string texts[3] = {ShortText(bytes, layout.MinValue, kOldValueTextLength),
                            ShortText(bytes, layout.MaxValue, kOldValueTextLength),
                            ShortText(bytes, layout.DefaultValue, kOldValueTextLength)};
    if (format_ < kBlockNumberFormat) {
        for (std::string& text : texts) {
            text = TDataCursor::ConvertOldValueText(text, field.DataType);
        }
    }
    field.MinValue.assign(texts[0]);
    field.MaxValue.assign(texts[1]);
    field.DefaultValue.assign(texts[2]);
    field.CompressionLevel = 0;
    return field;
}

void TTableUpgrade::ReadIndexDefinitions() {
    indexFile_ = std::make_unique<TOldFile>(
        engine_, FileName(TTableFileKind::Index, TTableFileRole::Table), inMemory_);
    if (!indexFile_->Exists()) return;
    const TOldIndexLayout& indexLayout = wide_ ? kWideIndexLayout : kNarrowIndexLayout;
    indexFile_->Open();
    indexHeader_.resize(indexLayout.HeaderSize);
    if (!indexFile_->Read(0, indexHeader_)) Corrupt();
    if (old_.Encrypted) {
        ScrambleBytes(indexHeader_.data(), indexHeader_.size(), TScrambleKind::Structure);
    }
    const std::size_t count = indexHeader_[kOldOffIndexCount];
    const std::size_t room =
        (indexLayout.HeaderSize - kOldOffIndexDescriptors) / indexLayout.DescriptorSize;
    if (count > std::size_t{kMaxSecondaryIndexes} + 1 || count > room) Corrupt();
    for (std::size_t i = 0; i < count; ++i) {
        const std::span<const std::uint8_t> d(
            indexHeader_.data() + kOldOffIndexDescriptors + i * indexLayout.DescriptorSize,
            indexLayout.DescriptorSize);
        TIndexDescriptor index;
        index.Name.assign(ShortText(d, 0, kOldIndexNameLength));
        index.Descending = d[indexLayout.Descending];
        index.CaseInsensitive = d[indexLayout.CaseInsensitive];
        index.Unique = d[indexLayout.Unique];
        index.Compression = indexLayout.Compression != 0
                                ? static_cast<TIndexCompression>(d[indexLayout.Compression])
                                : icNone;
        const std::size_t fields = d[indexLayout.FieldCount];
        if (fields > kOldIndexFieldSlots) Corrupt();
        for (std::size_t k = 0; k < fields; ++k) {
            index.FieldNumbers[k] = LoadI16LE(d.data() + indexLayout.FieldNumbers + 2 * k);
            index.FieldDescending[k] = index.Descending;
        }
        index.FieldCount = static_cast<std::uint8_t>(fields);
        definition_.Indexes.push_back(index);
    }
    if (wide_ && indexHeader_[kOldOffNoPrimaryKey] != 0) {
        if (definition_.Indexes.empty()) {
            definition_.Indexes.emplace_back();
        } else {
            definition_.Indexes.front() = TIndexDescriptor{};
        }
    }
    if (format_ >= kBlockNumberFormat) {
        definition_.TextIndex.Compression =
            static_cast<TIndexCompression>(indexHeader_[kOldOffTextCompression]);
        for (std::size_t k = 0; k < kOldIndexFieldSlots; ++k) {
            definition_.TextIndex.FieldNumbers[k] =
                LoadI16LE(indexHeader_.data() + kOldOffTextFields + 2 * k);
        }
    }
}

void TTableUpgrade::CheckNewDefinition() {
    // BLOB block size: one the current format accepts is kept; any other is raised to the next
    // multiple of 8 within the limits (and every chain is then written again whole).
    blockSize_ = old_.BlobBlockSize;
    if (blockSize_ % kBlockSizeStep != 0 || blockSize_ < kMinBlobBlockSize ||
        blockSize_ > kMaxBlobBlockSize) {
        const std::uint64_t raised =
            (std::uint64_t{blockSize_} + kBlockSizeStep - 1) / kBlockSizeStep * kBlockSizeStep;
        blockSize_ = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(raised, kMinBlobBlockSize, kMaxBlobBlockSize));
    }
    definition_.BlobBlockSize = blockSize_;
    cursor_.ValidateTableDefinition(definition_, false);
    {
        // The index descriptors as the index file will check them.
        TIndexHeader header = NewIndexHeader(engine_.EngineSignatureDigest());
        std::array<TIndexDescriptor, kIndexSlotCount> slots{};
        header.SecondaryCount = static_cast<std::uint8_t>(definition_.Indexes.size() - 1);
        std::copy(definition_.Indexes.begin(), definition_.Indexes.end(), slots.begin());
        slots[kTextIndexSlot] = definition_.TextIndex;
        cursor_.CheckErrorCode(CheckIndexDescriptors(header, slots, definition_.IndexPageSize), {});
    }
    // Where each field's value lies in the old record, checked against the old record length.
    blobFieldCount_ = CountBlobFields(definition_.Fields);
    for (std::size_t i = 0; i < places_.size(); ++i) {
        const TFieldDescriptor& field = definition_.Fields[i];
        std::uint32_t size = 1u + field.PhysicalSize;
        if (field.DataType == TFieldDataType::Bcd && format_ < kBlockNumberFormat) {
            size = 1u + kOldBcdSize;
        } else if (field.DataType == TFieldDataType::Blob && format_ < kOldBlobIdFormat) {
            size = 1u + kOldBlobReferenceSize;
        } else if (places_[i].AutoInc) {
            size = kAutoIncSize;
        }
        if (places_[i].Offset < kOldRecordHeadSize ||
            std::uint32_t{places_[i].Offset} + size > old_.RecordLength) {
            Corrupt();
        }
    }
    cursor_.DoLogMessage("Field definitions of " + name_ + upgraded_);
}

void TTableUpgrade::OpenOldBlobFile() {
    blobFile_ = std::make_unique<TOldFile>(
        engine_, FileName(TTableFileKind::Blob, TTableFileRole::Table), inMemory_);
    if (blobFieldCount_ == 0 || !blobFile_->Exists()) return;
    if (old_.BlobBlockSize <= kBlockHeaderSize || old_.BlobBlockSize > kMaxBlobBlockSize) {
        Corrupt();
    }
    blobFile_->Open();
    if (blobFile_->Size() > kOldBlobHeaderSize) {
        oldBlocks_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            (blobFile_->Size() - kOldBlobHeaderSize) / old_.BlobBlockSize, INT32_MAX));
    }
}

std::uint32_t TTableUpgrade::BlockNumber(std::uint32_t reference) const {
    if (oldBlocks_ == 0) return 0;
    if (format_ >= kBlockNumberFormat) return reference <= oldBlocks_ ? reference : 0;
    if (reference < kOldBlobHeaderSize) return 0;
    const std::uint64_t n = (reference - kOldBlobHeaderSize) / old_.BlobBlockSize + 1;
    return n <= oldBlocks_ ? static_cast<std::uint32_t>(n) : 0;
}

void TTableUpgrade::BuildNewTable() {
    temporary_ = cursor_.directory_->GetTempTableName();
    cursor_.directory_->MarkTemporaryTable(temporary_, cursor_.tableName_.view());
    auto target = std::make_unique<TDataCursor>(cursor_.directory_);
    target->SetTableName(temporary_);
    target->SetDisplayName(cursor_.GetDisplayName());
    target->Modes().Exclusive = true;
    try {
        target->CreateTable(definition_, {});
        target->Modes().NaturalOrder = true;
        target->Modes().KeepRecordIds = true;
        target->Modes().TriggersOff = true;
        target->OpenCursor();
        UpgradeRecords(*target);
        if (indexFile_->Exists()) UpgradeIndexDefinitions(*target);
        if (blobFieldCount_ > 0) UpgradeBlobBlocks(*target);
        target->CloseCursor(false);
        target.reset();
    } catch (...) {
        if (target != nullptr) Quietly([&] { target->CloseCursor(true); });
        target.reset();
        DropTable(*cursor_.directory_, temporary_);
        throw;
    }
}

void TTableUpgrade::UpgradeRecords(TDataCursor& target) {
    TDataTable& table = *target.Table();
    TDataFile& newData = table.DataFile();
    const std::uint16_t recordLength = newData.Header().RecordLength;
    const std::vector<TFieldDescriptor>& fields = newData.Descriptors();

    // Records, slot by slot.
    if (old_.NextSlot > 1 && old_.RecordLength > 0 && dataFile_.Size() > slotAreaStart_) {
        slotCount_ = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t(old_.NextSlot) - 1,
                                    (dataFile_.Size() - slotAreaStart_) / old_.RecordLength));
    }
    rewriteChains_ = blockSize_ != old_.BlobBlockSize;
    std::vector<std::uint8_t> source(old_.RecordLength);
    std::vector<std::uint8_t> image(recordLength);
    TRecordTotals totals{.LastRecordId = old_.LastAutoInc, .LastAutoInc = old_.LastAutoInc};
    {
        const std::string step = "Upgrading records for " + name_;
        TSteppedProgress progress(cursor_.events_, step, slotCount_, cursor_.GetProgressStep());
        for (std::uint32_t slot = 1; slot <= slotCount_; ++slot) {
            if (!dataFile_.Read(slotAreaStart_ + std::uint64_t{slot - 1} * old_.RecordLength,
                                source)) {
                Corrupt();
            }
            if (old_.Encrypted)
                ScrambleBytes(source.data(), source.size(), TScrambleKind::Structure);
            std::fill(image.begin(), image.end(), std::uint8_t{0});
            std::memcpy(image.data(), source.data(), kOldRecordHeadSize);
            if (source[0] == kRecordLive) {
                ConvertOldFields(slot, source, image, fields, totals);
                ++totals.Live;
                totals.LastRecordId =
                    std::max(totals.LastRecordId, LoadI32LE(image.data() + kRecordIdOffset));
                const TMD5Digest hash = target.ComputeRecordHash(image.data());
                std::memcpy(image.data() + kRecordHashOffset, hash.data(), hash.size());
            }
            TRecord* record = nullptr;
            if (!table.TakeFreeSlot(&target, record)) target.RaiseCursorError(KESTRA_FILECORRUPT);
            const bool inPlace = record->UnitNumber() == slot;
            if (inPlace) record->SetData(0, image.data(), recordLength);
            table.ReleaseRecord(record);
            if (!inPlace) target.RaiseCursorError(KESTRA_FILECORRUPT);
            progress.ItemDone();
        }
        progress.Finish();
    }
    const std::int32_t freeHead =
        old_.FreeHead > 0 && static_cast<std::uint32_t>(old_.FreeHead) <= slotCount_ ? old_.FreeHead
                                                                                     : 0;
    newData.SetFreeRecordHead(freeHead);
    newData.SetRecordCount(totals.Live);
    newData.SetLastRecordId(totals.LastRecordId);
    newData.SetLastAutoIncValue(totals.LastAutoInc);
    // The older formats numbered BLOB values by slot; the later ones kept the last id given.
    // Either way no value a record holds may be given again, so the count is raised to the
    // highest id met.
    const std::int64_t numberedLast = std::int64_t{blobFieldCount_} * slotCount_;
    newData.SetLastBlobId(
        std::max(totals.HighestBlobId,
                 format_ < kOldBlobIdFormat
                     ? static_cast<std::int32_t>(std::min<std::int64_t>(numberedLast, INT32_MAX))
                     : old_.LastBlobId));
    cursor_.DoLogMessage(std::to_string(slotCount_) + " records of " + name_ + upgraded_);
}

void TTableUpgrade::ConvertOldFields(std::uint32_t slot, const std::vector<std::uint8_t>& source,
                                     std::vector<std::uint8_t>& image,
                                     const std::vector<TFieldDescriptor>& fields,
                                     TRecordTotals& totals) {
    std::uint32_t blobIndex = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TFieldDescriptor& field = fields[i];
        if (!field.IsStored()) continue;
        const std::uint8_t* from = source.data() + places_[i].Offset;
        std::uint8_t* to = image.data() + field.Offset;
        if (field.DataType == TFieldDataType::Blob) ++blobIndex;
        if (places_[i].AutoInc) {
            to[0] = 1;
            std::memcpy(to + 1, from, kAutoIncSize);
            totals.LastAutoInc = std::max(totals.LastAutoInc, LoadI32LE(to + 1));
            continue;
        }
        if (from[0] == 0) continue;
        to[0] = 1;
        switch (field.DataType) {
            case TFieldDataType::Bcd:
                if (format_ < kBlockNumberFormat) {
                    TBcd bcd;
                    const Currency amount =
                        Currency::FromRaw(static_cast<std::int64_t>(LoadU64LE(from + 1)));
                    if (!CurrencyToBcd(field.Decimals, amount, bcd)) {
                        to[0] = 0;
                        break;
                    }
                    std::memcpy(to + 1, &bcd, sizeof bcd);
                } else {
                    std::memcpy(to + 1, from + 1, field.PhysicalSize);
                }
                break;
            case TFieldDataType::Blob: {
                const std::uint32_t block = BlockNumber(LoadU32LE(from + 1));
                std::int32_t id = 0;
                if (format_ < kOldBlobIdFormat) {
                    const std::uint64_t numbered =
                        std::uint64_t{slot - 1} * blobFieldCount_ + blobIndex;
                    if (numbered > std::uint64_t{INT32_MAX}) Corrupt();
                    id = static_cast<std::int32_t>(numbered);
                } else {
                    id = LoadI32LE(from + 1 + kOldBlobReferenceSize);
                }
                totals.HighestBlobId = std::max(totals.HighestBlobId, id);
                TDataCursor::SetFieldBlobId(field, image.data(), id);
                if (!rewriteChains_) {
                    StoreU32LE(to + 1, block);
                } else if (block != 0) {
                    pending_.push_back({slot, field.Offset, block, id});
                }
                break;
            }
            default:
                std::memcpy(to + 1, from + 1, field.PhysicalSize);
                break;
        }
    }
}

void TTableUpgrade::UpgradeIndexDefinitions(TDataCursor& target) {
    // The index definitions were made with the table; the text index settings follow.
    TSteppedProgress::Single(cursor_.events_, "Upgrading index definitions for " + name_,
                             [&] { ReadOldTextIndexSettings(target); });
    cursor_.DoLogMessage("Index definitions of " + name_ + upgraded_);
}

void TTableUpgrade::ReadOldTextIndexSettings(TDataCursor& target) {
    const std::uint32_t root =
        format_ >= kBlockNumberFormat ? LoadU32LE(indexHeader_.data() + kOldOffTextParamPage) : 0;
    if (root == 0) return;
    TOldParamChain chain(*indexFile_, old_.Encrypted);
    platform::TStringList words;
    TByteSet sets[2] = {};
    std::int32_t count = 0;
    if (!chain.Start(root) || !chain.ReadLength(INT32_MAX, count)) {
        cursor_.RaiseCursorError(KESTRA_INDEXCORRUPT);
    }
    std::string word;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t length = 0;
        if (!chain.ReadLength(kMaxStopWordLength, length)) {
            cursor_.RaiseCursorError(KESTRA_INDEXCORRUPT);
        }
        word.resize(static_cast<std::size_t>(length));
        if (!chain.ReadItem(word.data(), word.size())) {
            cursor_.RaiseCursorError(KESTRA_INDEXCORRUPT);
        }
        words.Add(word);
    }
    for (TByteSet& set : sets) {
        std::int32_t length = 0;
        std::uint8_t bits[kCharSetBytes];
        if (!chain.ReadLength(kCharSetBytes, length) ||
            length != static_cast<std::int32_t>(kCharSetBytes) ||
            !chain.ReadItem(bits, sizeof bits)) {
            cursor_.RaiseCursorError(KESTRA_INDEXCORRUPT);
        }
        for (std::size_t w = 0; w < set.size(); ++w) {
            set[w] = LoadU32LE(bits + w * sizeof set[w]);
        }
    }
    target.SetTextIndexParams(&words, sets[0], sets[1]);
}

void TTableUpgrade::UpgradeBlobBlocks(TDataCursor& target) {
    cursor_.DoLogMessage("BLOB header of " + name_ + upgraded_);
    const std::string step = "Upgrading BLOB blocks for " + name_;
    if (!rewriteChains_) {
        CopyBlobBlocks(target, step);
    } else {
        RewriteBlobChains(target, step);
    }
    cursor_.DoLogMessage(std::to_string(target.GetBlobBlockCount()) + " BLOB blocks of " + name_ +
                         upgraded_);
}

bool TTableUpgrade::ReadOldBlock(std::uint32_t n, std::vector<std::uint8_t>& block,
                                 TBlockHeader& header) {
    if (!blobFile_->Read(kOldBlobHeaderSize + std::uint64_t{n - 1} * old_.BlobBlockSize, block)) {
        return false;
    }
    if (old_.Encrypted) ScrambleBytes(block.data(), block.size(), TScrambleKind::Structure);
    header = TBlockHeader::Unpack(
        std::span<const std::uint8_t, kBlockHeaderSize>(block.data(), kBlockHeaderSize));
    header.UsedBytes = static_cast<std::uint16_t>(
        std::min<std::size_t>(header.UsedBytes, old_.BlobBlockSize - kBlockHeaderSize));
    return true;
}

void TTableUpgrade::CopyBlobBlocks(TDataCursor& target, const std::string& step) {
    TDataTable& table = *target.Table();
    TBlobFile& newBlobs = table.BlobFile();
    std::vector<std::uint8_t> block(old_.BlobBlockSize);
    TSteppedProgress progress(cursor_.events_, step, oldBlocks_, cursor_.GetProgressStep());
    for (std::uint32_t n = 1; n <= oldBlocks_; ++n) {
        TBlockHeader header;
        if (!ReadOldBlock(n, block, header)) Corrupt();
        TBlock* copy = nullptr;
        if (!newBlobs.AllocateBlock(&target, copy)) target.RaiseCursorError(KESTRA_MEMOCORRUPT);
        const bool inPlace = copy->UnitNumber() == n;
        if (inPlace) {
            copy->WriteData(0, header.UsedBytes, block.data() + kBlockHeaderSize);
            copy->SetPriorBlock(BlockNumber(header.PrevBlock));
            copy->SetNextBlock(BlockNumber(header.NextBlock));
            copy->SetBlobId(header.BlobId);
            copy->SetBlobSize(header.TotalSize);
        }
        table.ReleaseBlock(copy);
        if (!inPlace) target.RaiseCursorError(KESTRA_MEMOCORRUPT);
        progress.ItemDone();
    }
    progress.Finish();
    std::array<std::uint8_t, kOldBlobHeaderSize> header{};
    if (oldBlocks_ > 0 && blobFile_->Read(0, header)) {
        newBlobs.SetFreeBlockHead(BlockNumber(LoadU32LE(header.data() + kOldOffBlobFreeHead)));
    }
}

void TTableUpgrade::RewriteBlobChains(TDataCursor& target, const std::string& step) {
    TDataTable& table = *target.Table();
    TBlobFile& newBlobs = table.BlobFile();
    std::vector<std::uint8_t> block(old_.BlobBlockSize);
    TSteppedProgress progress(cursor_.events_, step, static_cast<std::uint32_t>(pending_.size()),
                              cursor_.GetProgressStep());
    std::vector<bool> seen(std::size_t{oldBlocks_} + 1);
    std::vector<std::uint8_t> value;
    for (const TPendingBlob& blob : pending_) {
        value.clear();
        std::fill(seen.begin(), seen.end(), false);
        std::uint32_t total = 0;
        TBlockHeader header;
        for (std::uint32_t n = blob.OldBlock;
             n != 0 && n <= oldBlocks_ && !seen[n] && ReadOldBlock(n, block, header);
             n = BlockNumber(header.NextBlock)) {
            seen[n] = true;
            if (n == blob.OldBlock) total = header.TotalSize;
            value.insert(
                value.end(), block.begin() + kBlockHeaderSize,
                block.begin() + static_cast<std::ptrdiff_t>(kBlockHeaderSize + header.UsedBytes));
        }
        if (total < value.size()) value.resize(total);
        std::uint32_t first = 0;
        if (newBlobs.WriteChain(&target, first, blob.BlobId, value) != TChainStatus::Done) {
            target.RaiseCursorError(KESTRA_MEMOCORRUPT);
        }
        TRecord* record = nullptr;
        if (!table.GetRecord(&target, record, TReadAheadDirection::None, false, blob.Slot)) {
            target.RaiseCursorError(KESTRA_FILECORRUPT);
        }
        std::uint8_t reference[4];
        StoreU32LE(reference, first);
        record->SetData(blob.Offset + 1u, reference, sizeof reference);
        table.ReleaseRecord(record);
        progress.ItemDone();
    }
    progress.Finish();
}

void TTableUpgrade::SwapInUpgradedTable() {
    dataFile_.Close();
    indexFile_->Close();
    blobFile_->Close();
    const TTableFileKind kinds[] = {TTableFileKind::Data, TTableFileKind::Index,
                                    TTableFileKind::Blob};
    std::vector<std::pair<std::string, std::string>> moved;
    auto putBack = [&] {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            RenameEngineFile(engine_, it->second, inMemory_, it->first);
        }
    };
    try {
        std::vector<std::pair<std::string, std::string>> moves;
        for (const TTableFileKind kind : kinds) {
            const std::string current = FileName(kind, TTableFileRole::Table);
            if (engine_.FileExists(current, inMemory_)) {
                moves.emplace_back(current, FileName(kind, TTableFileRole::Upgrade));
            }
        }
        // Older upgrade backups go first, the data file's last.
        for (const TTableFileKind kind :
             {TTableFileKind::Index, TTableFileKind::Blob, TTableFileKind::Data}) {
            const std::string backup = FileName(kind, TTableFileRole::Upgrade);
            if (!engine_.FileExists(backup, inMemory_)) continue;
            const std::int32_t result = DeleteEngineFile(engine_, backup, inMemory_);
            if (result < 0) cursor_.RaiseCursorError(static_cast<TEngineErrorCode>(-result));
        }
        // The old files step aside as one group (the data file in one step after the others
        // got their new names as second links): a kill in between never leaves the old index
        // or BLOB file under the table's name without its data file.
        std::int32_t grouped = 1;
        if (!inMemory_ && !moves.empty() &&
            moves.front().first == FileName(TTableFileKind::Data, TTableFileRole::Table)) {
            grouped = MoveEngineFileGroup(engine_, moves);
            if (grouped < 0) cursor_.RaiseCursorError(static_cast<TEngineErrorCode>(-grouped));
            if (grouped == 0) moved = moves;
        }
        if (grouped != 0) {
            for (const auto& [current, backup] : moves) {
                const std::int32_t result = RenameEngineFile(engine_, current, inMemory_, backup);
                if (result < 0) cursor_.RaiseCursorError(static_cast<TEngineErrorCode>(-result));
                moved.emplace_back(current, backup);
            }
        }
        cursor_.directory_->RenameTable(temporary_, nullptr, name_);
    } catch (...) {
        putBack();
        DropTable(*cursor_.directory_, temporary_);
        throw;
    }
}

void TDataCursor::UpgradeTable(bool hasLogHandler, bool hasProgressHandler) {
    struct TClearHandlers {
        TDataCursor& cursor;
        ~TClearHandlers() {
            cursor.SetSteppedProgressHandler(nullptr, nullptr);
            cursor.SetLogHandler(nullptr, nullptr);
        }
    } clearHandlers{*this};

    CommitBeforeMaintenance();
    CheckClosed();
    CheckExclusive();
    CheckWritable();
    TTableUpgrade upgrade(*this);
    if (upgrade.ReadOldHeader()) upgrade.Run(hasLogHandler, hasProgressHandler);
}

}  // namespace engine::cursor
