// A writer of tables in the older formats, for the tests of their upgrade and the fuzz target
// that feeds the upgrade damaged files.
//
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/Conversions.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Support.h"
#include "engine/storage/TableFormats.h"
#include "platform/core/Bcd.h"

namespace testsupport::oldformat {

using namespace engine::storage;
using Bytes = std::vector<std::uint8_t>;

// Data file: a 127-byte header, descriptors of 768 bytes (formats 3 - 5) or 265 bytes (0 - 2),
// then the slots. Index file: a header of 4,096 (2,560) bytes with descriptors of 120 (76)
// bytes from offset 14; format 5 adds the text index and its settings pages. BLOB file: a
// 512-byte header and blocks with an 18-byte header. Below format 5, block references are
// byte offsets. An encrypted table is scrambled as the older engine did.

struct TOldField {
    // Written as the descriptor's first 16-bit value; index field lists and TextFields hold these
    // numbers.
    std::int16_t Number = 0;
    std::string Name;
    TFieldDataType Type = TFieldDataType::None;
    TFieldSubType SubType = TFieldSubType::None;
    std::uint8_t Size = 0;
    std::uint8_t Decimals = 0;
    std::string Default;
    // Min and Max each get 51 bytes in the descriptor, a length byte and at most 50 characters,
    // before the next string starts.
    std::string Min{};
    std::string Max{};
    bool Required = false;
    std::uint8_t CharCase = 0;  // stored by the wide layout only
};

struct TOldIndex {
    std::string Name;
    std::vector<std::int16_t> Fields;
    bool Unique = false;
    bool CaseInsensitive = false;
    // What the older engine stored; the upgrade computes its own.
    std::uint16_t KeyLength = 3;
    bool Descending = false;
    std::uint8_t Compression = 0;  // stored by the wide layout only
};

// One slot: deleted, or a value per field (empty optional: NULL). Values are the stored bytes
// of the current format, except BCD (the 8-byte count of ten-thousandths below format 5) and
// BLOB (the value's bytes).
struct TOldRecord {
    bool Deleted = false;
    std::int32_t RecordId = 0;
    // One entry per field, in the order of Fields. A deleted slot needs none. An auto-increment
    // entry must be present, because its bytes are copied with no presence byte.
    std::vector<std::optional<Bytes>> Values;
};

struct TOldTable {
    // Format 3 and up use the wide descriptors and the larger index header. Format 4 adds BLOB
    // ids, and format 5 adds block numbers instead of byte offsets, the newer BCD size and the
    // text index.
    std::uint8_t Format = 3;
    // Each BLOB block has an 18-byte header, so it holds BlockSize - 18 value bytes; BlockSize
    // must exceed 18.
    std::uint32_t BlockSize = 64;
    std::vector<TOldField> Fields;
    std::vector<TOldIndex> Indexes;
    bool NoPrimaryKey = false;
    // A password must be at most 15 characters so that it and its length byte fit the 16 scrambled
    // header bytes.
    std::string Password;  // non-empty: encrypted
    std::int32_t LastAutoInc = 0;
    std::int32_t LastBlobId = 5000;  // formats 4 and 5
    std::uint16_t LanguageId = 0;
    std::uint16_t SortId = 0;
    std::vector<TOldRecord> Records;
    // Format 5: the text index.
    std::vector<std::int16_t> TextFields;
    // Stored as a count item, then a length item and a bytes item per word; each item must fit on
    // one 4,083-byte page.
    std::vector<std::string> StopWords;
    // Written as eight little-endian 32-bit words (32 bytes), after a length item of 32.
    TByteSet SpaceChars{};
    TByteSet IncludeChars{};
};

inline Bytes Int32Bytes(std::int32_t v) {
    Bytes b(4);
    StoreI32LE(b.data(), v);
    return b;
}
inline Bytes Int64Bytes(std::int64_t v) {
    Bytes b(8);
    StoreU64LE(b.data(), static_cast<std::uint64_t>(v));
    return b;
}
inline Bytes DoubleBytes(double v) {
    Bytes b(8);
    StoreDoubleLE(b.data(), v);
    return b;
}
// The result is size + 1 zero bytes with the text at the start, so text of at most size characters
// keeps a trailing zero. For example, ("Alfa", 20) gives 21 bytes: 4 letters, then 17 zeros.
inline Bytes TextBytes(std::string_view text, std::size_t size) {
    Bytes b(size + 1, 0);
    std::copy(text.begin(), text.end(), b.begin());
    return b;
}
// The bare bytes, with no terminator or padding.
inline Bytes TextOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Writes a length byte and then the text. The caller keeps at + 1 + text length within the vector,
// and text longer than 255 bytes does not fit the length byte.
inline void PutShort(Bytes& bytes, std::size_t at, std::string_view text) {
    bytes[at] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 1));
}
inline void PutU16(Bytes& bytes, std::size_t at, std::uint16_t v) {
    StoreU16LE(bytes.data() + at, v);
}
inline void PutU32(Bytes& bytes, std::size_t at, std::uint32_t v) {
    StoreU32LE(bytes.data() + at, v);
}
// unit is taken by value, so scrambling never changes the caller's bytes.
inline void Append(Bytes& file, Bytes unit, bool scramble) {
    if (scramble) ScrambleBytes(unit.data(), unit.size(), TScrambleKind::Structure);
    file.insert(file.end(), unit.begin(), unit.end());
}
inline void WriteBytes(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline bool IsAutoInc(const TOldField& f) {
    return f.Type == TFieldDataType::Integer && f.SubType == TFieldSubType::AutoInc;
}

// Below format 5 a BCD value is an 8-byte count of ten-thousandths. A BLOB value is a 4-byte block
// reference, plus a 4-byte id from format 4 on.
inline std::uint32_t OldValueSize(const TOldTable& t, const TOldField& f) {
    switch (f.Type) {
        case TFieldDataType::Bcd:
            return t.Format < 5 ? 8 : kBcdPhysicalSize;
        case TFieldDataType::Blob:
            return t.Format < 4 ? 4 : 8;
        default:
            return FieldPhysicalSize(f.Type, f.SubType, f.Size);
    }
}

// The three files of the table: data, index, and BLOB (empty when the table has no BLOB field).
struct TOldTableFiles {
    Bytes Data;
    Bytes Index;
    Bytes Blob;
};

// Lays out the record fields first. It then writes the BLOB blocks while it builds the slots,
// because each slot needs its block references. The data file and the index file come last, and
// for format 5 the settings pages follow the index header.
inline TOldTableFiles MakeOldTableFiles(const TOldTable& t) {
    const bool wide = t.Format >= 3;
    const bool scrambled = !t.Password.empty();
    const std::uint32_t B = t.BlockSize;
    // Record layout.
    std::vector<std::uint32_t> offsets;
    // Slot bytes 0-8 hold the deleted flag, the 32-bit slot number and the record id, so the first
    // field starts at 9.
    std::uint32_t at = 9;
    std::uint16_t blobFields = 0;
    for (const TOldField& f : t.Fields) {
        offsets.push_back(at);
        // An auto-increment field has no presence byte. For example, below format 5 a BCD field
        // takes 1 + 8 = 9 bytes, and a format-3 BLOB takes 1 + 4 = 5 bytes.
        at += (IsAutoInc(f) ? 0 : 1) + OldValueSize(t, f);
        if (f.Type == TFieldDataType::Blob) ++blobFields;
    }
    const std::uint32_t recordLength = at + 3;  // a few bytes of slack, as old records had

    // BLOB file and the records.
    Bytes blob(512, 0);
    std::uint32_t blocks = 0;
    // Below format 5 a reference is the block's byte offset in the BLOB file, else its 1-based
    // number. With B = 64, block 3 is offset 512 + 2 * 64 = 640.
    auto reference = [&](std::uint32_t n) { return t.Format < 5 ? 512 + (n - 1) * B : n; };
    std::vector<Bytes> slots;
    for (std::size_t r = 0; r < t.Records.size(); ++r) {
        const TOldRecord& record = t.Records[r];
        Bytes slot(recordLength, 0);
        slot.at(0) = record.Deleted ? 1 : 0;
        // Live slots carry their 1-based position; deleted slots carry 0.
        PutU32(slot, 1, record.Deleted ? 0 : static_cast<std::uint32_t>(r + 1));
        PutU32(slot, 5, static_cast<std::uint32_t>(record.RecordId));
        std::uint16_t k = 0;
        for (std::size_t i = 0; !record.Deleted && i < t.Fields.size(); ++i) {
            const TOldField& f = t.Fields[i];
            const std::optional<Bytes>& value = record.Values.at(i);
            // k advances before the NULL check, so each BLOB field keeps its ordinal in the id
            // even when it is NULL.
            if (f.Type == TFieldDataType::Blob) ++k;
            std::uint8_t* to = slot.data() + offsets[i];
            if (IsAutoInc(f)) {
                std::copy(value->begin(), value->end(), to);
                continue;
            }
            // A NULL leaves both the presence byte and the value bytes zero.
            if (!value) continue;
            to[0] = 1;
            if (f.Type != TFieldDataType::Blob) {
                std::copy(value->begin(), value->end(), to + 1);
                continue;
            }
            // For example, record r = 4 of a table with two BLOB fields gives its second BLOB id 4
            // * 2 + 2 = 10 below format 4, and 1000 + 40 + 2 = 1042 from format 4 on.
            const std::int32_t id = t.Format < 4 ? static_cast<std::int32_t>(r * blobFields + k)
                                                 : static_cast<std::int32_t>(1000 + r * 10 + k);
            if (t.Format >= 4) StoreI32LE(to + 5, id);
            const std::uint32_t room = B - 18;
            // This rounds up and takes at least one block, so an empty value still gets a block
            // with used = 0. With B = 64 the room is 46, so a 120-byte value takes (120 + 45) / 46
            // = 3 blocks.
            const std::uint32_t count = static_cast<std::uint32_t>(
                std::max<std::size_t>(1, (value->size() + room - 1) / room));
            const std::uint32_t first = blocks + 1;
            StoreU32LE(to + 1, reference(first));
            for (std::uint32_t n = 0; n < count; ++n) {
                Bytes block(B, 0);
                const std::size_t from = std::size_t{n} * room;
                const std::size_t used = std::min<std::size_t>(room, value->size() - from);
                // Each block header holds the previous block at 0 (not in the first), the next at
                // 4 (not in the last), the bytes used at 8, the id at 10 (from format 4), and the
                // total size at 14 (first block only); data starts at 18.
                if (n > 0) PutU32(block, 0, reference(first + n - 1));
                if (n + 1 < count) PutU32(block, 4, reference(first + n + 1));
                PutU16(block, 8, static_cast<std::uint16_t>(used));
                if (t.Format >= 4) PutU32(block, 10, static_cast<std::uint32_t>(id));
                if (n == 0) PutU32(block, 14, static_cast<std::uint32_t>(value->size()));
                std::copy(value->begin() + static_cast<std::ptrdiff_t>(from),
                          value->begin() + static_cast<std::ptrdiff_t>(from + used),
                          block.begin() + 18);
                Append(blob, block, scrambled);
            }
            blocks += count;
        }
        slots.push_back(std::move(slot));
    }
    // The BLOB header gets the reference that the next block after all written ones would have.
    // The header is written unscrambled.
    PutU32(blob, 13, reference(blocks + 1));

    // Data file.
    Bytes data(127, 0);
    PutU32(data, 0, 7);
    PutU32(data, 4, B);
    data[8] = t.Format;
    std::int32_t freeHead = 0;
    // The loop walks backwards, so freeHead ends at the lowest deleted slot's 1-based number, or 0
    // if none is deleted. For AgencyTable this is 2.
    for (std::size_t r = t.Records.size(); r-- > 0;) {
        if (t.Records[r].Deleted) freeHead = static_cast<std::int32_t>(r + 1);
    }
    PutU32(data, 9, static_cast<std::uint32_t>(freeHead));
    // One past the number of slots.
    PutU32(data, 13, static_cast<std::uint32_t>(t.Records.size() + 1));
    PutU32(data, 17, static_cast<std::uint32_t>(t.LastAutoInc));
    PutU16(data, 21, static_cast<std::uint16_t>(recordLength));
    PutU16(data, 23, static_cast<std::uint16_t>(t.Fields.size()));
    PutU16(data, 25, blobFields);
    PutShort(data, 35, "Old table");
    if (scrambled) {
        data[86] = 1;
        PutShort(data, 87, t.Password);
        // The header strings from offset 35 and the password from 87 are scrambled after both are
        // written, so the scrambling covers their final bytes.
        ScrambleBytes(data.data() + 35, 51, TScrambleKind::Password);
        ScrambleBytes(data.data() + 87, 16, TScrambleKind::Password);
    }
    PutU16(data, 103, t.LanguageId);
    PutU16(data, 105, t.SortId);
    PutU16(data, 107, 3);
    PutU16(data, 109, 2);
    if (t.Format >= 4) PutU32(data, 112, static_cast<std::uint32_t>(t.LastBlobId));
    // From Decimals on, the wide descriptor sits 2 bytes further in: it repeats Decimals at 89 and
    // adds CharCase at 93.
    for (std::size_t i = 0; i < t.Fields.size(); ++i) {
        const TOldField& f = t.Fields[i];
        Bytes d(wide ? 768 : 265, 0);
        PutU16(d, 0, static_cast<std::uint16_t>(f.Number));
        PutShort(d, 2, f.Name);
        PutShort(d, 33, "about " + f.Name);
        d[84] = static_cast<std::uint8_t>(f.Type);
        d[85] = static_cast<std::uint8_t>(f.SubType);
        d[86] = f.Size;
        d[87] = f.Decimals;
        if (wide) d[89] = f.Decimals;
        // The slot offset where the field's presence byte starts, or where the value starts for an
        // auto-increment field.
        PutU16(d, wide ? 90 : 88, static_cast<std::uint16_t>(offsets[i]));
        d[wide ? 92 : 90] = f.Required ? 1 : 0;
        if (wide) d[93] = f.CharCase;
        PutShort(d, wide ? 94 : 92, f.Min);
        PutShort(d, wide ? 145 : 143, f.Max);
        PutShort(d, wide ? 196 : 194, f.Default);
        Append(data, d, scrambled);
    }
    for (Bytes& slot : slots) Append(data, slot, scrambled);
    TOldTableFiles files;
    files.Data = std::move(data);
    // The BLOB file stays empty without BLOB fields, so WriteOldTable then writes no .blb file.
    if (blobFields > 0) files.Blob = std::move(blob);

    // Index file.
    Bytes index(wide ? 4096 : 2560, 0);
    index[13] = static_cast<std::uint8_t>(t.Indexes.size());
    for (std::size_t i = 0; i < t.Indexes.size(); ++i) {
        const TOldIndex& x = t.Indexes[i];
        // Descriptors follow each other from offset 14; for example, the second wide one starts at
        // 14 + 120 = 134.
        const std::size_t d = 14 + i * (wide ? 120 : 76);
        PutShort(index, d, x.Name);
        if (wide) {
            PutU16(index, d + 31, x.KeyLength);
        } else {
            index[d + 31] = static_cast<std::uint8_t>(x.KeyLength);
        }
        // Three flag bytes in a row: Descending, CaseInsensitive and Unique.
        const std::size_t flags = d + (wide ? 33 : 32);
        index[flags] = x.Descending ? 1 : 0;
        index[flags + 1] = x.CaseInsensitive ? 1 : 0;
        index[flags + 2] = x.Unique ? 1 : 0;
        if (wide) index[d + 36] = x.Compression;
        // A one-byte field count, then the field numbers as 16-bit values from offset 54 (wide) or
        // 36.
        index[d + (wide ? 37 : 35)] = static_cast<std::uint8_t>(x.Fields.size());
        for (std::size_t k = 0; k < x.Fields.size(); ++k) {
            PutU16(index, d + (wide ? 54 : 36) + 2 * k, static_cast<std::uint16_t>(x.Fields[k]));
        }
    }
    // This flag exists only in the wide header.
    if (wide && t.NoPrimaryKey) index[3978] = 1;
    Bytes pages;
    if (t.Format == 5) {
        index[3891] = 3;
        for (std::size_t k = 0; k < t.TextFields.size(); ++k) {
            PutU16(index, 3908 + 2 * k, static_cast<std::uint16_t>(t.TextFields[k]));
        }
        // The settings items; each page holds what fits of them whole.
        Bytes items;
        std::vector<std::size_t> starts;
        auto item = [&](const Bytes& bytes) {
            starts.push_back(items.size());
            items.insert(items.end(), bytes.begin(), bytes.end());
        };
        item(Int32Bytes(static_cast<std::int32_t>(t.StopWords.size())));
        for (const std::string& word : t.StopWords) {
            item(Int32Bytes(static_cast<std::int32_t>(word.size())));
            item(TextOf(word));
        }
        for (const TByteSet* set : {&t.SpaceChars, &t.IncludeChars}) {
            item(Int32Bytes(32));
            Bytes bits(32);
            for (std::size_t w = 0; w < 8; ++w) StoreU32LE(bits.data() + 4 * w, (*set)[w]);
            item(bits);
        }
        // A closing start, so that each item's length is the difference of two neighbouring
        // starts.
        starts.push_back(items.size());
        std::vector<Bytes> chain(1, Bytes(4096, 0));
        std::size_t used = 0;
        for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
            const std::size_t n = starts[i + 1] - starts[i];
            // Each page begins with a 13-byte header, which leaves 4,083 bytes for items. An item
            // that would cross that limit opens a new page.
            if (used + n > 4096 - 13) {
                chain.emplace_back(4096, 0);
                used = 0;
            }
            std::copy(items.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                      items.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]),
                      chain.back().begin() + static_cast<std::ptrdiff_t>(13 + used));
            used += n;
        }
        // Pages 1 .. n of the chain stored in reverse file order: page n is chain[0].
        const std::uint32_t count = static_cast<std::uint32_t>(chain.size());
        PutU32(index, 3950, count);
        std::vector<Bytes> filePages(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            Bytes& page = chain[i];
            page[0] = 4;
            // Offset 7 holds the 1-based file page of the next chain page, and 0 on the last. With
            // three pages, chain[0] becomes file page 3 holding 2, chain[1] page 2 holding 1, and
            // chain[2] page 1 holding 0.
            PutU32(page, 7, i + 1 < count ? count - i - 1 : 0);
            filePages[count - i - 1] = page;
        }
        for (Bytes& page : filePages) Append(pages, page, scrambled);
    }
    // Only the header is scrambled here; the pages were already scrambled one by one when
    // appended, so they are appended afterwards to avoid scrambling them twice.
    if (scrambled) ScrambleBytes(index.data(), index.size(), TScrambleKind::Structure);
    index.insert(index.end(), pages.begin(), pages.end());
    files.Index = std::move(index);
    return files;
}

// The table's files written as <base>.dat, .idx and .blb (the last only with BLOB fields).
inline void WriteOldTable(const std::string& base, const TOldTable& t) {
    const TOldTableFiles files = MakeOldTableFiles(t);
    WriteBytes(base + ".dat", files.Data);
    WriteBytes(base + ".idx", files.Index);
    // The BLOB file is written only when MakeOldTableFiles kept one.
    if (!files.Blob.empty()) WriteBytes(base + ".blb", files.Blob);
}

inline Bytes Repeated(std::string_view piece, std::size_t times) {
    Bytes b;
    for (std::size_t i = 0; i < times; ++i) b.insert(b.end(), piece.begin(), piece.end());
    return b;
}

// Cod (auto-increment), Nome, Valor (BCD), Data (default DATE), Obs (memo), Foto (graphic),
// Peso (float, default 2,5);
// six slots, the second deleted, the fifth with both BLOBs.
inline TOldTable AgencyTable(std::uint8_t format) {
    TOldTable t;
    t.Format = format;
    t.BlockSize = 64;
    // Equal to the highest Cod value, 6, which belongs to the sixth slot.
    t.LastAutoInc = 6;
    t.Fields = {
        {1, "Cod", TFieldDataType::Integer, TFieldSubType::AutoInc, 0, 0, ""},
        {2, "Nome", TFieldDataType::String, TFieldSubType::None, 20, 0, ""},
        {3, "Valor", TFieldDataType::Bcd, TFieldSubType::None, 0, 2, ""},
        {4, "Data", TFieldDataType::Date, TFieldSubType::None, 0, 0, format < 5 ? "DATE" : "CURRENT_DATE"},
        {5, "Obs", TFieldDataType::Blob, TFieldSubType::Memo, 0, 0, ""},
        {6, "Foto", TFieldDataType::Blob, TFieldSubType::Graphic, 0, 0, ""},
        {7, "Peso", TFieldDataType::Float, TFieldSubType::None, 0, 0, format < 5 ? "2,5" : "2.5"}};
    // An unnamed unique index on field 1, and ByNome on field 2, not unique and case-insensitive.
    t.Indexes = {{"", {1}, true}, {"ByNome", {2}, false, true}};
    auto bcd = [&](std::int64_t tenThousandths) -> Bytes {
        // Below format 5 the stored value is the count itself; from format 5 it is the TBcd
        // structure's bytes.
        if (format < 5) return Int64Bytes(tenThousandths);
        TBcd value;
        CurrencyToBcd(2, Currency::FromRaw(tenThousandths), value);
        Bytes b(sizeof value);
        std::memcpy(b.data(), &value, sizeof value);
        return b;
    };
    // Entry 1 is never used, because that slot is deleted.
    const char* names[] = {"Alfa", "", "Gama", "delta", "Epsilon", "Zeta"};
    for (int r = 0; r < 6; ++r) {
        TOldRecord record;
        record.RecordId = 100 + r;
        if (r == 1) {
            record.Deleted = true;
            t.Records.push_back(record);
            continue;
        }
        // Valor is 12300 * (r + 1) - 40000 ten-thousandths, from -27700 (-2,77) at r = 0 to 33800
        // (3,38) at r = 5. Obs is 7 * (9r + 1) bytes: at r = 4 that is 259 bytes, which with 46
        // bytes of room per block takes 6 blocks.
        record.Values = {
            Int32Bytes(r + 1),
            TextBytes(names[r], 20),
            bcd(12300 * (r + 1) - 40000),
            r == 2 ? std::nullopt : std::optional<Bytes>(Int32Bytes(737000 + r)),
            r == 3 ? std::nullopt
                   : std::optional<Bytes>(Repeated("memo " + std::to_string(r) + ";", 9 * r + 1)),
            r == 4 ? std::optional<Bytes>(Repeated("\x01\x02\xff", 40)) : std::nullopt,
            DoubleBytes(0.5 * r - 1)};
        t.Records.push_back(record);
    }
    return t;
}

}  // namespace testsupport::oldformat
