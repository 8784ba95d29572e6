// The upgrade of tables written in an older file format (0 - 5) to the current one, and the
// conversion of their default, minimum and maximum texts.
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
    TDataEngine& engine = Engine();
    const std::string name(tableName_.view());
    const std::string version(TDataEngine::GetTableVersionText(kTableFormatVersion));
    const std::string base = directory_->Path().str();
    const bool inMemory = directory_->IsMemoryDatabase();
    auto fileName = [&](TTableFileKind kind, TTableFileRole role) {
        return base + TableFileName(engine, name, kind, role);
    };
    auto corrupt = [&]() { RaiseCursorError(KESTRA_HEADERCORRUPT); };

    // The old data header: its format decides whether there is anything to do.
    TOldFile dataFile(engine, fileName(TTableFileKind::Data, TTableFileRole::Table), inMemory);
    if (!dataFile.Exists()) RaiseCursorError(KESTRA_OSENOENT);
    dataFile.Open();
    std::array<std::uint8_t, kOldHeaderSize> headerImage{};
    if (!dataFile.Read(0, headerImage)) corrupt();
    const std::uint8_t format = headerImage[kOldOffFormat];
    if (format == kTableFormatVersion) {
        DoLogMessage(name + " is already at the highest " + "table version of " + version +
                     ", upgrade aborted");
        return;
    }
    if (format > kTableFormatVersion) {
        DoLogMessage(name + " is already at a higher " +
                     "table version then the current engine version" + ", upgrade aborted");
        return;
    }
    const TOldHeader old = ParseOldHeader(headerImage);
    const std::string upgraded = std::string(" upgraded to ") + "latest table version " + version;

    DoLogMessage("Upgrade of table " + name + " to version " + version + " started at " +
                 NowText());
    // An encrypted table's password must be known to the session (the hook may supply it).
    if (old.Encrypted) GetSession()->RequirePassword(old.Password, name);

    // Field definitions.
    const bool wide = format >= kWideDescriptorFormat;
    const TOldFieldLayout& layout = wide ? kWideFieldLayout : kNarrowFieldLayout;
    if (old.FieldCount == 0 || old.FieldCount > kMaxFieldCount) corrupt();
    const std::uint64_t slotAreaStart =
        kOldHeaderSize + std::uint64_t{old.FieldCount} * layout.Size;
    TTableDefinition definition;
    definition.LocaleId = old.LocaleId;
    definition.UserMajorVersion = old.UserMajor;
    definition.UserMinorVersion = old.UserMinor;
    definition.Description = old.Description;
    definition.Encrypted = old.Encrypted;
    definition.Password = old.Password;
    definition.IndexPageSize = kUpgradedIndexPageSize;
    std::vector<TOldFieldPlace> places;
    {
        const std::string step = "Upgrading field definitions for " + name;
        TSteppedProgress progress(events_, step, old.FieldCount, GetProgressStep());
        std::vector<std::uint8_t> bytes(layout.Size);
        for (std::uint16_t i = 0; i < old.FieldCount; ++i) {
            if (!dataFile.Read(kOldHeaderSize + std::uint64_t{i} * layout.Size, bytes)) corrupt();
            if (old.Encrypted) ScrambleBytes(bytes.data(), bytes.size(), TScrambleKind::Structure);
            TFieldDescriptor field;
            field.Number = LoadI16LE(bytes.data());
            std::string fieldName = ShortText(bytes, kOldOffFieldName, kOldFieldNameLength);
            if (SameName(fieldName, kRecordIdFieldName) ||
                SameName(fieldName, kRecordHashFieldName)) {
                DoLogMessage("Field name '" + fieldName + "'" +
                             " is a reserved field name and has been changed to " + "'" + "_" +
                             fieldName + "'");
                fieldName = "_" + fieldName;
            }
            field.Name.assign(fieldName);
            field.Description.assign(
                ShortText(bytes, kOldOffFieldDescription, kOldFieldDescriptionLength));
            field.DataType = static_cast<TFieldDataType>(bytes[kOldOffFieldType]);
            field.SubType = static_cast<TFieldSubType>(bytes[kOldOffFieldSubType]);
            if (field.DataType == TFieldDataType::Blob && field.SubType != TFieldSubType::None &&
                field.SubType != TFieldSubType::Memo && field.SubType != TFieldSubType::Graphic) {
                field.SubType = TFieldSubType::None;
            }
            field.Size = bytes[kOldOffFieldSize];
            field.Decimals = bytes[kOldOffFieldDecimals];
            field.Required = bytes[layout.Required];
            field.CharCase = layout.CharCase != 0 && format >= kOldBlobIdFormat
                                 ? bytes[layout.CharCase]
                                 : std::uint8_t{0};
            std::string texts[3] = {ShortText(bytes, layout.MinValue, kOldValueTextLength),
                                    ShortText(bytes, layout.MaxValue, kOldValueTextLength),
                                    ShortText(bytes, layout.DefaultValue, kOldValueTextLength)};
            if (format < kBlockNumberFormat) {
                for (std::string& text : texts) text = ConvertOldValueText(text, field.DataType);
            }
            field.MinValue.assign(texts[0]);
            field.MaxValue.assign(texts[1]);
            field.DefaultValue.assign(texts[2]);
            field.CompressionLevel = 0;
            TOldFieldPlace place;
            place.Offset = U16(bytes, layout.Offset);
            place.AutoInc = field.DataType == TFieldDataType::Integer &&
                            field.SubType == TFieldSubType::AutoInc;
            places.push_back(place);
            definition.Fields.push_back(field);
            progress.ItemDone();
        }
        progress.Finish();
    }

    // The index definitions, read now so that every check runs before a file is made.
    TOldFile indexFile(engine, fileName(TTableFileKind::Index, TTableFileRole::Table), inMemory);
    const TOldIndexLayout& indexLayout = wide ? kWideIndexLayout : kNarrowIndexLayout;
    std::vector<std::uint8_t> indexHeader;
    if (indexFile.Exists()) {
        indexFile.Open();
        indexHeader.resize(indexLayout.HeaderSize);
        if (!indexFile.Read(0, indexHeader)) corrupt();
        if (old.Encrypted) {
            ScrambleBytes(indexHeader.data(), indexHeader.size(), TScrambleKind::Structure);
        }
        const std::size_t count = indexHeader[kOldOffIndexCount];
        const std::size_t room =
            (indexLayout.HeaderSize - kOldOffIndexDescriptors) / indexLayout.DescriptorSize;
        if (count > std::size_t{kMaxSecondaryIndexes} + 1 || count > room) corrupt();
        for (std::size_t i = 0; i < count; ++i) {
            const std::span<const std::uint8_t> d(
                indexHeader.data() + kOldOffIndexDescriptors + i * indexLayout.DescriptorSize,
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
            if (fields > kOldIndexFieldSlots) corrupt();
            for (std::size_t k = 0; k < fields; ++k) {
                index.FieldNumbers[k] = LoadI16LE(d.data() + indexLayout.FieldNumbers + 2 * k);
                index.FieldDescending[k] = index.Descending;
            }
            index.FieldCount = static_cast<std::uint8_t>(fields);
            definition.Indexes.push_back(index);
        }
        if (wide && indexHeader[kOldOffNoPrimaryKey] != 0) {
            if (definition.Indexes.empty()) {
                definition.Indexes.emplace_back();
            } else {
                definition.Indexes.front() = TIndexDescriptor{};
            }
        }
        if (format >= kBlockNumberFormat) {
            definition.TextIndex.Compression =
                static_cast<TIndexCompression>(indexHeader[kOldOffTextCompression]);
            for (std::size_t k = 0; k < kOldIndexFieldSlots; ++k) {
                definition.TextIndex.FieldNumbers[k] =
                    LoadI16LE(indexHeader.data() + kOldOffTextFields + 2 * k);
            }
        }
    }
    // BLOB block size: one the current format accepts is kept; any other is raised to the next
    // multiple of 8 within the limits (and every chain is then written again whole).
    std::uint32_t blockSize = old.BlobBlockSize;
    if (blockSize % kBlockSizeStep != 0 || blockSize < kMinBlobBlockSize ||
        blockSize > kMaxBlobBlockSize) {
        const std::uint64_t raised =
            (std::uint64_t{blockSize} + kBlockSizeStep - 1) / kBlockSizeStep * kBlockSizeStep;
        blockSize = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(raised, kMinBlobBlockSize, kMaxBlobBlockSize));
    }
    definition.BlobBlockSize = blockSize;
    ValidateTableDefinition(definition, false);
    {
        // The index descriptors as the index file will check them.
        TIndexHeader header = NewIndexHeader(engine.EngineSignatureDigest());
        std::array<TIndexDescriptor, kIndexSlotCount> slots{};
        header.SecondaryCount = static_cast<std::uint8_t>(definition.Indexes.size() - 1);
        std::copy(definition.Indexes.begin(), definition.Indexes.end(), slots.begin());
        slots[kTextIndexSlot] = definition.TextIndex;
        CheckErrorCode(CheckIndexDescriptors(header, slots, definition.IndexPageSize), {});
    }
    // Where each field's value lies in the old record, checked against the old record length.
    const std::uint32_t blobFieldCount = CountBlobFields(definition.Fields);
    for (std::size_t i = 0; i < places.size(); ++i) {
        const TFieldDescriptor& field = definition.Fields[i];
        std::uint32_t size = 1u + field.PhysicalSize;
        if (field.DataType == TFieldDataType::Bcd && format < kBlockNumberFormat) {
            size = 1u + kOldBcdSize;
        } else if (field.DataType == TFieldDataType::Blob && format < kOldBlobIdFormat) {
            size = 1u + kOldBlobReferenceSize;
        } else if (places[i].AutoInc) {
            size = kAutoIncSize;
        }
        if (places[i].Offset < kOldRecordHeadSize ||
            std::uint32_t{places[i].Offset} + size > old.RecordLength) {
            corrupt();
        }
    }
    DoLogMessage("Field definitions of " + name + upgraded);

    // The old BLOB file.
    TOldFile blobFile(engine, fileName(TTableFileKind::Blob, TTableFileRole::Table), inMemory);
    std::uint32_t oldBlocks = 0;
    if (blobFieldCount > 0 && blobFile.Exists()) {
        if (old.BlobBlockSize <= kBlockHeaderSize || old.BlobBlockSize > kMaxBlobBlockSize) {
            corrupt();
        }
        blobFile.Open();
        if (blobFile.Size() > kOldBlobHeaderSize) {
            oldBlocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                (blobFile.Size() - kOldBlobHeaderSize) / old.BlobBlockSize, INT32_MAX));
        }
    }
    // A block reference of the old file as a block number (0: none, or outside the file).
    auto blockNumber = [&](std::uint32_t reference) -> std::uint32_t {
        if (oldBlocks == 0) return 0;
        if (format >= kBlockNumberFormat) return reference <= oldBlocks ? reference : 0;
        if (reference < kOldBlobHeaderSize) return 0;
        const std::uint64_t n = (reference - kOldBlobHeaderSize) / old.BlobBlockSize + 1;
        return n <= oldBlocks ? static_cast<std::uint32_t>(n) : 0;
    };

    // The new table under a temporary name.
    const std::string temporary = directory_->GetTempTableName();
    directory_->MarkTemporaryTable(temporary, tableName_.view());
    auto target = std::make_unique<TDataCursor>(directory_);
    target->SetTableName(temporary);
    target->SetDisplayName(GetDisplayName());
    target->Modes().Exclusive = true;
    std::uint32_t slotCount = 0;
    try {
        target->CreateTable(definition, {});
        target->Modes().NaturalOrder = true;
        target->Modes().KeepRecordIds = true;
        target->Modes().TriggersOff = true;
        target->OpenCursor();
        TDataTable& table = *target->Table();
        TDataFile& newData = table.DataFile();
        const std::uint16_t recordLength = newData.Header().RecordLength;
        const std::vector<TFieldDescriptor>& fields = newData.Descriptors();

        // Records, slot by slot.
        if (old.NextSlot > 1 && old.RecordLength > 0 && dataFile.Size() > slotAreaStart) {
            slotCount = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::uint64_t(old.NextSlot) - 1,
                                        (dataFile.Size() - slotAreaStart) / old.RecordLength));
        }
        // A block size the current format accepts is kept and the blocks are copied one by one
        // under their numbers; any other size has every chain written again whole.
        const bool rewriteChains = blockSize != old.BlobBlockSize;
        std::vector<TPendingBlob> pending;
        std::vector<std::uint8_t> source(old.RecordLength);
        std::vector<std::uint8_t> image(recordLength);
        std::int32_t lastRecordId = old.LastAutoInc;
        std::int32_t highestBlobId = 0;
        std::int32_t lastAutoInc = old.LastAutoInc;
        std::int32_t live = 0;
        {
            const std::string step = "Upgrading records for " + name;
            TSteppedProgress progress(events_, step, slotCount, GetProgressStep());
            for (std::uint32_t slot = 1; slot <= slotCount; ++slot) {
                if (!dataFile.Read(slotAreaStart + std::uint64_t{slot - 1} * old.RecordLength,
                                   source)) {
                    corrupt();
                }
                if (old.Encrypted) {
                    ScrambleBytes(source.data(), source.size(), TScrambleKind::Structure);
                }
                std::fill(image.begin(), image.end(), std::uint8_t{0});
                std::memcpy(image.data(), source.data(), kOldRecordHeadSize);
                const bool isLive = source[0] == kRecordLive;
                std::uint32_t blobIndex = 0;
                for (std::size_t i = 0; isLive && i < fields.size(); ++i) {
                    const TFieldDescriptor& field = fields[i];
                    if (!field.IsStored()) continue;
                    const std::uint8_t* from = source.data() + places[i].Offset;
                    std::uint8_t* to = image.data() + field.Offset;
                    if (field.DataType == TFieldDataType::Blob) ++blobIndex;
                    if (places[i].AutoInc) {
                        to[0] = 1;
                        std::memcpy(to + 1, from, kAutoIncSize);
                        lastAutoInc = std::max(lastAutoInc, LoadI32LE(to + 1));
                        continue;
                    }
                    if (from[0] == 0) continue;
                    to[0] = 1;
                    switch (field.DataType) {
                        case TFieldDataType::Bcd:
                            if (format < kBlockNumberFormat) {
                                TBcd bcd;
                                const Currency amount = Currency::FromRaw(
                                    static_cast<std::int64_t>(LoadU64LE(from + 1)));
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
                            const std::uint32_t block = blockNumber(LoadU32LE(from + 1));
                            std::int32_t id = 0;
                            if (format < kOldBlobIdFormat) {
                                const std::uint64_t numbered =
                                    std::uint64_t{slot - 1} * blobFieldCount + blobIndex;
                                if (numbered > std::uint64_t{INT32_MAX}) corrupt();
                                id = static_cast<std::int32_t>(numbered);
                            } else {
                                id = LoadI32LE(from + 1 + kOldBlobReferenceSize);
                            }
                            highestBlobId = std::max(highestBlobId, id);
                            SetFieldBlobId(field, image.data(), id);
                            if (!rewriteChains) {
                                StoreU32LE(to + 1, block);
                            } else if (block != 0) {
                                pending.push_back({slot, field.Offset, block, id});
                            }
                            break;
                        }
                        default:
                            std::memcpy(to + 1, from + 1, field.PhysicalSize);
                            break;
                    }
                }
                if (isLive) {
                    ++live;
                    lastRecordId =
                        std::max(lastRecordId, LoadI32LE(image.data() + kRecordIdOffset));
                    const TMD5Digest hash = target->ComputeRecordHash(image.data());
                    std::memcpy(image.data() + kRecordHashOffset, hash.data(), hash.size());
                }
                TRecord* record = nullptr;
                if (!table.TakeFreeSlot(target.get(), record)) {
                    target->RaiseCursorError(KESTRA_FILECORRUPT);
                }
                const bool inPlace = record->UnitNumber() == slot;
                if (inPlace) record->SetData(0, image.data(), recordLength);
                table.ReleaseRecord(record);
                if (!inPlace) target->RaiseCursorError(KESTRA_FILECORRUPT);
                progress.ItemDone();
            }
            progress.Finish();
        }
        const std::int32_t freeHead =
            old.FreeHead > 0 && static_cast<std::uint32_t>(old.FreeHead) <= slotCount ? old.FreeHead
                                                                                      : 0;
        newData.SetFreeRecordHead(freeHead);
        newData.SetRecordCount(live);
        newData.SetLastRecordId(lastRecordId);
        newData.SetLastAutoIncValue(lastAutoInc);
        // The older formats numbered BLOB values by slot; the later ones kept the last id given.
        // Either way no value a record holds may be given again, so the count is raised to the
        // highest id met.
        const std::int64_t numberedLast = std::int64_t{blobFieldCount} * slotCount;
        newData.SetLastBlobId(std::max(
            highestBlobId, format < kOldBlobIdFormat
                               ? static_cast<std::int32_t>(std::min<std::int64_t>(numberedLast,
                                                                                   INT32_MAX))
                               : old.LastBlobId));
        DoLogMessage(std::to_string(slotCount) + " records of " + name + upgraded);

        // Index definitions (made with the table) and the text index settings.
        if (indexFile.Exists()) {
            TSteppedProgress::Single(events_, "Upgrading index definitions for " + name, [&] {
                const std::uint32_t root =
                    format >= kBlockNumberFormat
                        ? LoadU32LE(indexHeader.data() + kOldOffTextParamPage)
                        : 0;
                if (root == 0) return;
                TOldParamChain chain(indexFile, old.Encrypted);
                platform::TStringList words;
                TByteSet sets[2] = {};
                std::int32_t count = 0;
                if (!chain.Start(root) || !chain.ReadLength(INT32_MAX, count)) {
                    RaiseCursorError(KESTRA_INDEXCORRUPT);
                }
                std::string word;
                for (std::int32_t i = 0; i < count; ++i) {
                    std::int32_t length = 0;
                    if (!chain.ReadLength(kMaxStopWordLength, length)) {
                        RaiseCursorError(KESTRA_INDEXCORRUPT);
                    }
                    word.resize(static_cast<std::size_t>(length));
                    if (!chain.ReadItem(word.data(), word.size())) {
                        RaiseCursorError(KESTRA_INDEXCORRUPT);
                    }
                    words.Add(word);
                }
                for (TByteSet& set : sets) {
                    std::int32_t length = 0;
                    std::uint8_t bits[kCharSetBytes];
                    if (!chain.ReadLength(kCharSetBytes, length) ||
                        length != static_cast<std::int32_t>(kCharSetBytes) ||
                        !chain.ReadItem(bits, sizeof bits)) {
                        RaiseCursorError(KESTRA_INDEXCORRUPT);
                    }
                    for (std::size_t w = 0; w < set.size(); ++w) {
                        set[w] = LoadU32LE(bits + w * sizeof set[w]);
                    }
                }
                target->SetTextIndexParams(&words, sets[0], sets[1]);
            });
            DoLogMessage("Index definitions of " + name + upgraded);
        }

        // BLOB blocks.
        if (blobFieldCount > 0) {
            DoLogMessage("BLOB header of " + name + upgraded);
            const std::string step = "Upgrading BLOB blocks for " + name;
            std::vector<std::uint8_t> block(old.BlobBlockSize);
            // Old block n read and unscrambled into `block`; false when outside the file.
            auto readOldBlock = [&](std::uint32_t n, TBlockHeader& header) {
                if (!blobFile.Read(kOldBlobHeaderSize + std::uint64_t{n - 1} * old.BlobBlockSize,
                                   block)) {
                    return false;
                }
                if (old.Encrypted) {
                    ScrambleBytes(block.data(), block.size(), TScrambleKind::Structure);
                }
                header = TBlockHeader::Unpack(std::span<const std::uint8_t, kBlockHeaderSize>(
                    block.data(), kBlockHeaderSize));
                header.UsedBytes = static_cast<std::uint16_t>(
                    std::min<std::size_t>(header.UsedBytes, old.BlobBlockSize - kBlockHeaderSize));
                return true;
            };
            TBlobFile& newBlobs = table.BlobFile();
            if (!rewriteChains) {
                TSteppedProgress progress(events_, step, oldBlocks, GetProgressStep());
                for (std::uint32_t n = 1; n <= oldBlocks; ++n) {
                    TBlockHeader header;
                    if (!readOldBlock(n, header)) corrupt();
                    TBlock* copy = nullptr;
                    if (!newBlobs.AllocateBlock(target.get(), copy)) {
                        target->RaiseCursorError(KESTRA_MEMOCORRUPT);
                    }
                    const bool inPlace = copy->UnitNumber() == n;
                    if (inPlace) {
                        copy->WriteData(0, header.UsedBytes, block.data() + kBlockHeaderSize);
                        copy->SetPriorBlock(blockNumber(header.PrevBlock));
                        copy->SetNextBlock(blockNumber(header.NextBlock));
                        copy->SetBlobId(header.BlobId);
                        copy->SetBlobSize(header.TotalSize);
                    }
                    table.ReleaseBlock(copy);
                    if (!inPlace) target->RaiseCursorError(KESTRA_MEMOCORRUPT);
                    progress.ItemDone();
                }
                progress.Finish();
                std::array<std::uint8_t, kOldBlobHeaderSize> header{};
                if (oldBlocks > 0 && blobFile.Read(0, header)) {
                    newBlobs.SetFreeBlockHead(
                        blockNumber(LoadU32LE(header.data() + kOldOffBlobFreeHead)));
                }
            } else {
                TSteppedProgress progress(events_, step, static_cast<std::uint32_t>(pending.size()),
                                          GetProgressStep());
                std::vector<bool> seen(std::size_t{oldBlocks} + 1);
                std::vector<std::uint8_t> value;
                for (const TPendingBlob& blob : pending) {
                    value.clear();
                    std::fill(seen.begin(), seen.end(), false);
                    std::uint32_t total = 0;
                    TBlockHeader header;
                    for (std::uint32_t n = blob.OldBlock;
                         n != 0 && n <= oldBlocks && !seen[n] && readOldBlock(n, header);
                         n = blockNumber(header.NextBlock)) {
                        seen[n] = true;
                        if (n == blob.OldBlock) total = header.TotalSize;
                        value.insert(value.end(), block.begin() + kBlockHeaderSize,
                                     block.begin() + static_cast<std::ptrdiff_t>(kBlockHeaderSize +
                                                                                 header.UsedBytes));
                    }
                    if (total < value.size()) value.resize(total);
                    std::uint32_t first = 0;
                    if (newBlobs.WriteChain(target.get(), first, blob.BlobId, value) !=
                        TChainStatus::Done) {
                        target->RaiseCursorError(KESTRA_MEMOCORRUPT);
                    }
                    TRecord* record = nullptr;
                    if (!table.GetRecord(target.get(), record, TReadAheadDirection::None, false,
                                         blob.Slot)) {
                        target->RaiseCursorError(KESTRA_FILECORRUPT);
                    }
                    std::uint8_t reference[4];
                    StoreU32LE(reference, first);
                    record->SetData(blob.Offset + 1u, reference, sizeof reference);
                    table.ReleaseRecord(record);
                    progress.ItemDone();
                }
                progress.Finish();
            }
            DoLogMessage(std::to_string(target->GetBlobBlockCount()) + " BLOB blocks of " + name +
                         upgraded);
        }
        target->CloseCursor(false);
        target.reset();
    } catch (...) {
        if (target != nullptr) Quietly([&] { target->CloseCursor(true); });
        target.reset();
        DropTable(*directory_, temporary);
        throw;
    }

    // The swap: the old files step aside to the upgrade names (older upgrade backups
    // go), then the new table takes the name; a failure on the way puts the old files back.
    dataFile.Close();
    indexFile.Close();
    blobFile.Close();
    const TTableFileKind kinds[] = {TTableFileKind::Data, TTableFileKind::Index,
                                    TTableFileKind::Blob};
    std::vector<std::pair<std::string, std::string>> moved;
    auto putBack = [&] {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            RenameEngineFile(engine, it->second, inMemory, it->first);
        }
    };
    try {
        for (const TTableFileKind kind : kinds) {
            const std::string current = fileName(kind, TTableFileRole::Table);
            const std::string backup = fileName(kind, TTableFileRole::Upgrade);
            if (!engine.FileExists(current, inMemory)) continue;
            if (engine.FileExists(backup, inMemory)) {
                const std::int32_t result = DeleteEngineFile(engine, backup, inMemory);
                if (result < 0) RaiseCursorError(static_cast<TEngineErrorCode>(-result));
            }
            const std::int32_t result = RenameEngineFile(engine, current, inMemory, backup);
            if (result < 0) RaiseCursorError(static_cast<TEngineErrorCode>(-result));
            moved.emplace_back(current, backup);
        }
        directory_->RenameTable(temporary, nullptr, name);
    } catch (...) {
        putBack();
        DropTable(*directory_, temporary);
        throw;
    }

    // The repair clears the handlers at its end; the last line still goes to them.
    const TCursorEvents handlers = events_;
    RepairTable({.AcceptBlobIds = true,
                 .HasLogHandler = hasLogHandler,
                 .HasProgressHandler = hasProgressHandler,
                 .ForceIndexRebuild = true});
    events_ = handlers;
    DoLogMessage("Upgrade of table " + name + " to version " + version + " completed at " +
                 NowText());
}

}  // namespace engine::cursor
