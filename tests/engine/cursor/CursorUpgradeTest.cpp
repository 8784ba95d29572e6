// The upgrade of older table formats: default and limit texts brought to the literal forms,
// tables already current (or newer) left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/Conversions.h"
#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace engine::cursor {
namespace {

using namespace cursortest;
using platform::Currency;
using platform::TBcd;
using storagetest::Bytes;
using storagetest::PatchFile;
using storagetest::ReadFile;

// Collects the log lines and stepped-progress steps a cursor sends.
struct TUpgradeEvents {
    std::vector<std::string> Lines;
    std::vector<std::string> Steps;
    static void Log(void* owner, std::string_view line) {
        static_cast<TUpgradeEvents*>(owner)->Lines.emplace_back(line);
    }
    static void Step(void* owner, std::string_view step, std::uint16_t) {
        auto& steps = static_cast<TUpgradeEvents*>(owner)->Steps;
        if (steps.empty() || steps.back() != step) steps.emplace_back(step);
    }
    void Attach(TDataCursor& cursor) {
        cursor.SetLogHandler(this, &Log);
        cursor.SetSteppedProgressHandler(this, &Step);
    }
};

// ---- A writer of tables in the older formats ----
//
// Data file: a 127-byte header, descriptors of 768 bytes (formats 3 - 5) or 265 bytes (0 - 2),
// then the slots. Index file: a header of 4,096 (2,560) bytes with descriptors of 120 (76)
// bytes from offset 14; format 5 adds the text index and its settings pages. BLOB file: a
// 512-byte header and blocks with an 18-byte header. Below format 5, block references are
// byte offsets. An encrypted table is scrambled as the older engine did.

struct TOldField {
    std::int16_t Number = 0;
    std::string Name;
    TFieldDataType Type = TFieldDataType::None;
    TFieldSubType SubType = TFieldSubType::None;
    std::uint8_t Size = 0;
    std::uint8_t Decimals = 0;
    std::string Default;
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
    std::vector<std::optional<Bytes>> Values;
};

struct TOldTable {
    std::uint8_t Format = 3;
    std::uint32_t BlockSize = 64;
    std::vector<TOldField> Fields;
    std::vector<TOldIndex> Indexes;
    bool NoPrimaryKey = false;
    std::string Password;  // non-empty: encrypted
    std::int32_t LastAutoInc = 0;
    std::int32_t LastBlobId = 5000;  // formats 4 and 5
    std::uint16_t LanguageId = 0;
    std::uint16_t SortId = 0;
    std::vector<TOldRecord> Records;
    // Format 5: the text index.
    std::vector<std::int16_t> TextFields;
    std::vector<std::string> StopWords;
    TByteSet SpaceChars{};
    TByteSet IncludeChars{};
};

Bytes Int32Bytes(std::int32_t v) {
    Bytes b(4);
    StoreI32LE(b.data(), v);
    return b;
}
Bytes Int64Bytes(std::int64_t v) {
    Bytes b(8);
    StoreU64LE(b.data(), static_cast<std::uint64_t>(v));
    return b;
}
Bytes DoubleBytes(double v) {
    Bytes b(8);
    StoreDoubleLE(b.data(), v);
    return b;
}
Bytes TextBytes(std::string_view text, std::size_t size) {
    Bytes b(size + 1, 0);
    std::copy(text.begin(), text.end(), b.begin());
    return b;
}
Bytes TextOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

void PutShort(Bytes& bytes, std::size_t at, std::string_view text) {
    bytes[at] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 1));
}
void PutU16(Bytes& bytes, std::size_t at, std::uint16_t v) {
    StoreU16LE(bytes.data() + at, v);
}
void PutU32(Bytes& bytes, std::size_t at, std::uint32_t v) {
    StoreU32LE(bytes.data() + at, v);
}
void Append(Bytes& file, Bytes unit, bool scramble) {
    if (scramble) ScrambleBytes(unit.data(), unit.size(), TScrambleKind::Structure);
    file.insert(file.end(), unit.begin(), unit.end());
}
void WriteBytes(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool IsAutoInc(const TOldField& f) {
    return f.Type == TFieldDataType::Integer && f.SubType == TFieldSubType::AutoInc;
}

std::uint32_t OldValueSize(const TOldTable& t, const TOldField& f) {
    switch (f.Type) {
        case TFieldDataType::Bcd:
            return t.Format < 5 ? 8 : kBcdPhysicalSize;
        case TFieldDataType::Blob:
            return t.Format < 4 ? 4 : 8;
        default:
            return FieldPhysicalSize(f.Type, f.SubType, f.Size);
    }
}

void WriteOldTable(const std::string& base, const TOldTable& t) {
    const bool wide = t.Format >= 3;
    const bool scrambled = !t.Password.empty();
    const std::uint32_t B = t.BlockSize;
    // Record layout.
    std::vector<std::uint32_t> offsets;
    std::uint32_t at = 9;
    std::uint16_t blobFields = 0;
    for (const TOldField& f : t.Fields) {
        offsets.push_back(at);
        at += (IsAutoInc(f) ? 0 : 1) + OldValueSize(t, f);
        if (f.Type == TFieldDataType::Blob) ++blobFields;
    }
    const std::uint32_t recordLength = at + 3;  // a few bytes of slack, as old records had

    // BLOB file and the records.
    Bytes blob(512, 0);
    std::uint32_t blocks = 0;
    auto reference = [&](std::uint32_t n) { return t.Format < 5 ? 512 + (n - 1) * B : n; };
    std::vector<Bytes> slots;
    for (std::size_t r = 0; r < t.Records.size(); ++r) {
        const TOldRecord& record = t.Records[r];
        Bytes slot(recordLength, 0);
        slot[0] = record.Deleted ? 1 : 0;
        PutU32(slot, 1, record.Deleted ? 0 : static_cast<std::uint32_t>(r + 1));
        PutU32(slot, 5, static_cast<std::uint32_t>(record.RecordId));
        std::uint16_t k = 0;
        for (std::size_t i = 0; !record.Deleted && i < t.Fields.size(); ++i) {
            const TOldField& f = t.Fields[i];
            const std::optional<Bytes>& value = record.Values.at(i);
            if (f.Type == TFieldDataType::Blob) ++k;
            std::uint8_t* to = slot.data() + offsets[i];
            if (IsAutoInc(f)) {
                std::copy(value->begin(), value->end(), to);
                continue;
            }
            if (!value) continue;
            to[0] = 1;
            if (f.Type != TFieldDataType::Blob) {
                std::copy(value->begin(), value->end(), to + 1);
                continue;
            }
            const std::int32_t id = t.Format < 4 ? static_cast<std::int32_t>(r * blobFields + k)
                                                 : static_cast<std::int32_t>(1000 + r * 10 + k);
            if (t.Format >= 4) StoreI32LE(to + 5, id);
            const std::uint32_t room = B - 18;
            const std::uint32_t count = static_cast<std::uint32_t>(
                std::max<std::size_t>(1, (value->size() + room - 1) / room));
            const std::uint32_t first = blocks + 1;
            StoreU32LE(to + 1, reference(first));
            for (std::uint32_t n = 0; n < count; ++n) {
                Bytes block(B, 0);
                const std::size_t from = std::size_t{n} * room;
                const std::size_t used = std::min<std::size_t>(room, value->size() - from);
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
    PutU32(blob, 13, reference(blocks + 1));

    // Data file.
    Bytes data(127, 0);
    PutU32(data, 0, 7);
    PutU32(data, 4, B);
    data[8] = t.Format;
    std::int32_t freeHead = 0;
    for (std::size_t r = t.Records.size(); r-- > 0;) {
        if (t.Records[r].Deleted) freeHead = static_cast<std::int32_t>(r + 1);
    }
    PutU32(data, 9, static_cast<std::uint32_t>(freeHead));
    PutU32(data, 13, static_cast<std::uint32_t>(t.Records.size() + 1));
    PutU32(data, 17, static_cast<std::uint32_t>(t.LastAutoInc));
    PutU16(data, 21, static_cast<std::uint16_t>(recordLength));
    PutU16(data, 23, static_cast<std::uint16_t>(t.Fields.size()));
    PutU16(data, 25, blobFields);
    PutShort(data, 35, "Old table");
    if (scrambled) {
        data[86] = 1;
        PutShort(data, 87, t.Password);
        ScrambleBytes(data.data() + 35, 51, TScrambleKind::Password);
        ScrambleBytes(data.data() + 87, 16, TScrambleKind::Password);
    }
    PutU16(data, 103, t.LanguageId);
    PutU16(data, 105, t.SortId);
    PutU16(data, 107, 3);
    PutU16(data, 109, 2);
    if (t.Format >= 4) PutU32(data, 112, static_cast<std::uint32_t>(t.LastBlobId));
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
        PutU16(d, wide ? 90 : 88, static_cast<std::uint16_t>(offsets[i]));
        d[wide ? 92 : 90] = f.Required ? 1 : 0;
        if (wide) d[93] = f.CharCase;
        PutShort(d, wide ? 94 : 92, f.Min);
        PutShort(d, wide ? 145 : 143, f.Max);
        PutShort(d, wide ? 196 : 194, f.Default);
        Append(data, d, scrambled);
    }
    for (Bytes& slot : slots) Append(data, slot, scrambled);
    WriteBytes(base + ".dat", data);
    if (blobFields > 0) WriteBytes(base + ".blb", blob);

    // Index file.
    Bytes index(wide ? 4096 : 2560, 0);
    index[13] = static_cast<std::uint8_t>(t.Indexes.size());
    for (std::size_t i = 0; i < t.Indexes.size(); ++i) {
        const TOldIndex& x = t.Indexes[i];
        const std::size_t d = 14 + i * (wide ? 120 : 76);
        PutShort(index, d, x.Name);
        if (wide) {
            PutU16(index, d + 31, x.KeyLength);
        } else {
            index[d + 31] = static_cast<std::uint8_t>(x.KeyLength);
        }
        const std::size_t flags = d + (wide ? 33 : 32);
        index[flags] = x.Descending ? 1 : 0;
        index[flags + 1] = x.CaseInsensitive ? 1 : 0;
        index[flags + 2] = x.Unique ? 1 : 0;
        if (wide) index[d + 36] = x.Compression;
        index[d + (wide ? 37 : 35)] = static_cast<std::uint8_t>(x.Fields.size());
        for (std::size_t k = 0; k < x.Fields.size(); ++k) {
            PutU16(index, d + (wide ? 54 : 36) + 2 * k, static_cast<std::uint16_t>(x.Fields[k]));
        }
    }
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
        starts.push_back(items.size());
        std::vector<Bytes> chain(1, Bytes(4096, 0));
        std::size_t used = 0;
        for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
            const std::size_t n = starts[i + 1] - starts[i];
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
            PutU32(page, 7, i + 1 < count ? count - i - 1 : 0);
            filePages[count - i - 1] = page;
        }
        for (Bytes& page : filePages) Append(pages, page, scrambled);
    }
    if (scrambled) ScrambleBytes(index.data(), index.size(), TScrambleKind::Structure);
    index.insert(index.end(), pages.begin(), pages.end());
    WriteBytes(base + ".idx", index);
}

TEST(ConvertOldValueText, TextsBecomeLiteralsOfTheirType) {
    using T = TFieldDataType;
    struct TCase {
        std::string_view Text;
        T Type;
        std::string_view Expected;
    };
    const TCase cases[] = {
        {"", T::Date, ""},
        {"DATE", T::String, "DATE"},
        {"1,5", T::Integer, "1,5"},
        {"12", T::SmallInt, "12"},
        {"True", T::Boolean, "True"},
        {"date", T::Date, "CURRENT_DATE"},
        {"DATE", T::Date, "CURRENT_DATE"},
        {"25/12/2020", T::Date, "2020-12-25"},
        {"Time", T::Time, "CURRENT_TIME"},
        {"13:45:10", T::Time, "13:45:10"},
        {"NOW", T::Timestamp, "CURRENT_TIMESTAMP"},
        {"date", T::Timestamp, "CURRENT_DATE"},
        {"TIME", T::Timestamp, "CURRENT_TIME"},
        {"25/12/2020", T::Timestamp, "2020-12-25"},
        {"08:30:00", T::Timestamp, "08:30"},
        {"25/12/2020 08:30:15", T::Timestamp, "2020-12-25 08:30:15"},
        {"1,5", T::Float, "1.5"},
        {"-0,25", T::Float, "-0.25"},
        {"-1234,5", T::Bcd, "-1234.5"},
        {"not a date", T::Date, "not a date"},
        {"NOW", T::Date, "NOW"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TDataCursor::ConvertOldValueText(c.Text, c.Type), c.Expected)
            << "'" << c.Text << "' as type " << static_cast<int>(c.Type);
    }
}

class UpgradeTest : public CursorTest {
  public:
    std::unique_ptr<TDataCursor> Exclusive(std::string_view table = "Agencias",
                                           TDataDirectory* in = nullptr) {
        auto cursor = Cursor(table, in);
        cursor->Modes().Exclusive = true;
        return cursor;
    }
    std::vector<Bytes> TableFiles(std::string_view table = "Agencias") const {
        return {ReadFile(folder.File(std::string(table) + ".dat")),
                ReadFile(folder.File(std::string(table) + ".idx")),
                ReadFile(folder.File(std::string(table) + ".blb"))};
    }
};

TEST_F(UpgradeTest, CurrentAndNewerFormatsStopWithTheirLineAndChangeNothing) {
    struct TCase {
        std::uint8_t Format;
        std::string_view Line;
    };
    const TCase cases[] = {
        {6, "Agencias is already at the highest table version of 4.00, upgrade aborted"},
        {7,
         "Agencias is already at a higher table version then the current engine version, "
         "upgrade aborted"},
        {200,
         "Agencias is already at a higher table version then the current engine version, "
         "upgrade aborted"},
    };
    for (const TCase& c : cases) {
        Create(AgencyDefinition());
        PatchFile(DataFile(), 8, {c.Format});
        const std::vector<Bytes> before = TableFiles();
        TUpgradeEvents events;
        auto cursor = Exclusive();
        events.Attach(*cursor);
        cursor->UpgradeTable(true, true);
        EXPECT_EQ(events.Lines, std::vector<std::string>{std::string(c.Line)}) << int(c.Format);
        EXPECT_TRUE(events.Steps.empty());
        EXPECT_EQ(TableFiles(), before) << int(c.Format);
        EXPECT_FALSE(cursor->Events().HasLogHandler());
        EXPECT_FALSE(cursor->Events().HasSteppedProgressHandler());
        directory->DeleteTable("Agencias");
    }
}

TEST_F(UpgradeTest, NeedsAClosedExclusiveWritableCursor) {
    Create(AgencyDefinition());
    auto shared = Cursor();
    EXPECT_EQ(Raised([&] { shared->UpgradeTable(false, false); }).Code, KESTRA_NEEDEXCLACCESS);
    auto readOnly = Exclusive();
    readOnly->Modes().ReadOnly = true;
    EXPECT_EQ(Raised([&] { readOnly->UpgradeTable(false, false); }).Code, KESTRA_OSEACCES);
    auto open = Exclusive();
    open->OpenCursor();
    EXPECT_EQ(Raised([&] { open->UpgradeTable(false, false); }).Code, KESTRA_TABLEOPEN);
}

// ---- The upgrade of each older format family ----

using T = TFieldDataType;

Bytes Repeated(std::string_view piece, std::size_t times) {
    Bytes b;
    for (std::size_t i = 0; i < times; ++i) b.insert(b.end(), piece.begin(), piece.end());
    return b;
}

// Cod (auto-increment), Nome, Valor (BCD), Data (default DATE), Obs (memo), Foto (graphic),
// Peso (float, default 2,5);
// six slots, the second deleted, the fifth with both BLOBs.
TOldTable AgencyTable(std::uint8_t format) {
    TOldTable t;
    t.Format = format;
    t.BlockSize = 64;
    t.LastAutoInc = 6;
    t.Fields = {
        {1, "Cod", T::Integer, TFieldSubType::AutoInc, 0, 0, ""},
        {2, "Nome", T::String, TFieldSubType::None, 20, 0, ""},
        {3, "Valor", T::Bcd, TFieldSubType::None, 0, 2, ""},
        {4, "Data", T::Date, TFieldSubType::None, 0, 0, format < 5 ? "DATE" : "CURRENT_DATE"},
        {5, "Obs", T::Blob, TFieldSubType::Memo, 0, 0, ""},
        {6, "Foto", T::Blob, TFieldSubType::Graphic, 0, 0, ""},
        {7, "Peso", T::Float, TFieldSubType::None, 0, 0, format < 5 ? "2,5" : "2.5"}};
    t.Indexes = {{"", {1}, true}, {"ByNome", {2}, false, true}};
    auto bcd = [&](std::int64_t tenThousandths) -> Bytes {
        if (format < 5) return Int64Bytes(tenThousandths);
        TBcd value;
        CurrencyToBcd(2, Currency::FromRaw(tenThousandths), value);
        Bytes b(sizeof value);
        std::memcpy(b.data(), &value, sizeof value);
        return b;
    };
    const char* names[] = {"Alfa", "", "Gama", "delta", "Epsilon", "Zeta"};
    for (int r = 0; r < 6; ++r) {
        TOldRecord record;
        record.RecordId = 100 + r;
        if (r == 1) {
            record.Deleted = true;
            t.Records.push_back(record);
            continue;
        }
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

class UpgradeFamilyTest : public UpgradeTest {
  public:
    std::string Base() const { return folder.File("Agencias"); }
    std::vector<std::string> Upgrade(TUpgradeEvents& events, TDataDirectory* in = nullptr) {
        auto cursor = Exclusive("Agencias", in);
        events.Attach(*cursor);
        cursor->UpgradeTable(true, true);
        return events.Lines;
    }
    // Every live record read back through a cursor in natural order against the fixture.
    void ExpectRecords(const TOldTable& t, TDataDirectory* in = nullptr) {
        auto cursor = Exclusive("Agencias", in);
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        const std::uint16_t blobFields = 2;
        std::size_t slot = 0;
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            while (t.Records.at(slot).Deleted) ++slot;
            const TOldRecord& old = t.Records[slot];
            SCOPED_TRACE("slot " + std::to_string(slot + 1));
            EXPECT_EQ(LoadI32LE(record.data() + kRecordIdOffset), old.RecordId);
            for (std::size_t i = 0; i < t.Fields.size(); ++i) {
                const TFieldDescriptor& field = cursor->GetFieldDef(static_cast<int>(i) + 1);
                const std::uint8_t* at = record.data() + field.Offset;
                const std::optional<Bytes>& value = old.Values[i];
                SCOPED_TRACE(field.Name.str());
                ASSERT_EQ(at[0] != 0, value.has_value());
                if (!value) continue;
                if (field.DataType == T::Bcd) {
                    TBcd bcd;
                    std::memcpy(&bcd, at + 1, sizeof bcd);
                    TBcd stored;
                    std::memcpy(&stored, value->data(), std::min(value->size(), sizeof stored));
                    const std::int64_t expected =
                        t.Format < 5 ? static_cast<std::int64_t>(LoadU64LE(value->data()))
                                     : BcdToCurrency(stored).Raw();
                    EXPECT_EQ(BcdToCurrency(bcd).Raw(), expected);
                } else if (field.DataType == T::Blob) {
                    const int k = field.Name.view() == "Obs" ? 1 : 2;
                    const std::int32_t id = t.Format < 4
                                                ? static_cast<std::int32_t>(slot * blobFields + k)
                                                : static_cast<std::int32_t>(1000 + slot * 10 + k);
                    EXPECT_EQ(TDataCursor::GetFieldBlobId(field, record.data()), id);
                    std::uint32_t size = 0;
                    cursor->OpenBlob(static_cast<int>(i) + 1, record.data(), size, false, false,
                                     TBlobOpenMode::Read);
                    Bytes read(size);
                    cursor->GetBlob(static_cast<int>(i) + 1, record.data(), false, size,
                                    read.data(), 0);
                    cursor->FreeBlob(static_cast<int>(i) + 1, record.data(), false);
                    EXPECT_EQ(read, *value);
                } else {
                    EXPECT_EQ(Bytes(at + 1, at + 1 + value->size()), *value);
                }
            }
            ++slot;
        }
        cursor->CloseCursor(false);
    }
    bool Verifies(TDataDirectory* in = nullptr) {
        return Exclusive("Agencias", in)->RepairTable({.VerifyOnly = true});
    }
};

// The names (field 2) of the records in the order of the index.
std::vector<std::string> NamesInOrder(TDataCursor& cursor, std::string_view index) {
    cursor.SetIndexName(index);
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    std::vector<std::string> names;
    while (cursor.GetNextRecord(record.data()) == 0) {
        names.emplace_back(
            reinterpret_cast<const char*>(record.data() + cursor.GetFieldDef(2).Offset + 1));
    }
    return names;
}

bool Has(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(UpgradeFamilyTest, EachOlderFamilyComesOutWithItsDataIntact) {
    for (const std::uint8_t format : {1, 3, 5}) {
        SCOPED_TRACE("format " + std::to_string(format));
        TOldTable t = AgencyTable(format);
        if (format == 5) {
            t.NoPrimaryKey = true;
            t.TextFields = {2};
            for (int i = 0; i < 700; ++i) t.StopWords.push_back("word" + std::to_string(1000 + i));
            t.SpaceChars = {0x1, 0, 0, 0, 0, 0, 0, 0};
            t.IncludeChars = {0, 0, 0x3FF0000, 0, 0, 0, 0, 0};
        }
        WriteOldTable(Base(), t);
        const std::vector<Bytes> old = TableFiles();
        TUpgradeEvents events;
        const std::vector<std::string> lines = Upgrade(events);

        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().rfind("Upgrade of table Agencias to version 4.00 started at ", 0),
                  0u);
        EXPECT_EQ(lines.back().rfind("Upgrade of table Agencias to version 4.00 completed at ", 0),
                  0u);
        const std::string tail = " upgraded to latest table version 4.00";
        for (const std::string& line :
             {"Field definitions of Agencias" + tail, "6 records of Agencias" + tail,
              "Index definitions of Agencias" + tail, "BLOB header of Agencias" + tail}) {
            EXPECT_TRUE(Has(lines, line)) << line;
        }
        const std::vector<std::string> steps = {
            "Upgrading field definitions for Agencias", "Upgrading records for Agencias",
            "Upgrading index definitions for Agencias", "Upgrading BLOB blocks for Agencias"};
        EXPECT_TRUE(std::search(events.Steps.begin(), events.Steps.end(), steps.begin(),
                                steps.end()) == events.Steps.begin());

        // The old files beside the new ones.
        EXPECT_EQ(ReadFile(Base() + ".dup"), old[0]);
        EXPECT_EQ(ReadFile(Base() + ".iup"), old[1]);
        EXPECT_EQ(ReadFile(Base() + ".bup"), old[2]);

        ExpectRecords(t);
        EXPECT_TRUE(Verifies());

        auto cursor = Exclusive();
        cursor->OpenCursor();
        EXPECT_EQ(cursor->GetDescription(), "Old table");
        EXPECT_EQ(cursor->GetUserMajorVersion(), 3);
        EXPECT_EQ(cursor->GetFieldDef(4).DefaultValue.str(), "CURRENT_DATE");
        EXPECT_EQ(cursor->GetFieldDef(6).SubType, TFieldSubType::Graphic);
        EXPECT_EQ(cursor->GetFieldDef(7).DefaultValue.str(), "2.5");
        // Keys as long as the new fields make them, and usable.
        EXPECT_EQ(cursor->GetIndexDef(1).KeyLength, 1 + 21 + 4);
        EXPECT_EQ(NamesInOrder(*cursor, "ByNome"),
                  (std::vector<std::string>{"Alfa", "delta", "Epsilon", "Gama", "Zeta"}));
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        if (format == 3) {
            // Two BLOB fields: the record in slot 5 holds ids 9 and 10.
            cursor->ReadRecordByNumber(5);
            const std::uint8_t* slot5 = cursor->GetCurrentRecordData();
            EXPECT_EQ(TDataCursor::GetFieldBlobId(cursor->GetFieldDef(5), slot5), 9);
            EXPECT_EQ(TDataCursor::GetFieldBlobId(cursor->GetFieldDef(6), slot5), 10);
        }
        if (format == 5) {
            EXPECT_TRUE(cursor->IsDefaultPrimaryIndex());
            EXPECT_TRUE(cursor->IsTextIndexedField(2));
            EXPECT_EQ(cursor->GetTextIndexStopWords().Count(), 700);
            EXPECT_EQ(cursor->GetTextIndexSpaceChars(), t.SpaceChars);
            EXPECT_EQ(cursor->GetTextIndexIncludeChars(), t.IncludeChars);
        } else {
            EXPECT_FALSE(cursor->IsDefaultPrimaryIndex());
        }
        // A new record continues the RecordIDs and auto-increment values.
        cursor->InitRecord(record.data());
        cursor->AppendRecord(record.data(), {});
        EXPECT_GT(cursor->GetLastRecordId(), 105);
        EXPECT_EQ(cursor->GetLastAutoInc(), 7);
        cursor->CloseCursor(false);
        directory->DeleteTable("Agencias");
        directory->DeleteTableBackup("Agencias");
        for (const char* ext : {".dup", ".iup", ".bup"}) std::remove((Base() + ext).c_str());
    }
}

// The lines the final repair sent: what it found between its first and its last line.
std::vector<std::string> RepairFindings(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    bool inRepair = false;
    for (const std::string& line : lines) {
        if (line.rfind("Repair of table ", 0) == 0) {
            inRepair = !inRepair;
            continue;
        }
        if (inRepair) found.push_back(line);
    }
    return found;
}

TEST_F(UpgradeFamilyTest, BlockSizesTheFormatRefusesAreRaisedWithEveryValueWhole) {
    struct TCase {
        std::uint32_t Old;
        std::uint32_t New;
    };
    // Kept; not a multiple of 8; below the smallest block; both.
    const TCase cases[] = {{128, 128}, {100, 104}, {40, 64}, {61, 64}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("block size " + std::to_string(c.Old));
        TOldTable t = AgencyTable(3);
        t.BlockSize = c.Old;
        WriteOldTable(Base(), t);
        TUpgradeEvents events;
        const std::vector<std::string> lines = Upgrade(events);
        EXPECT_EQ(RepairFindings(lines), std::vector<std::string>{});
        ExpectRecords(t);
        EXPECT_TRUE(Verifies());
        auto cursor = Exclusive();
        EXPECT_EQ(cursor->GetBlobBlockSize(), c.New);
        directory->DeleteTable("Agencias");
    }
}

TEST_F(UpgradeFamilyTest, ReservedFieldNamesGainAnUnderscoreWithTheirLine) {
    TOldTable t = AgencyTable(4);
    t.Fields.push_back({8, "RecordHash", T::String, TFieldSubType::None, 10, 0, ""});
    t.Fields.push_back({9, "recordid", T::Integer, TFieldSubType::None, 0, 0, ""});
    for (TOldRecord& record : t.Records) {
        if (record.Deleted) continue;
        record.Values.push_back(TextBytes("hash", 10));
        record.Values.push_back(Int32Bytes(42));
    }
    WriteOldTable(Base(), t);
    TUpgradeEvents events;
    const std::vector<std::string> lines = Upgrade(events);
    EXPECT_TRUE(Has(lines,
                    "Field name 'RecordHash' is a reserved field name and has been "
                    "changed to '_RecordHash'"));
    EXPECT_TRUE(Has(lines,
                    "Field name 'recordid' is a reserved field name and has been "
                    "changed to '_recordid'"));
    ExpectRecords(t);
    EXPECT_TRUE(Verifies());
    auto cursor = Exclusive();
    cursor->OpenCursor();
    EXPECT_EQ(cursor->GetFieldDef(8).Name.str(), "_RecordHash");
    EXPECT_EQ(cursor->GetFieldDef(9).Name.str(), "_recordid");
}

TEST_F(UpgradeFamilyTest, DescriptorSettingsOfEachLayoutCarryOver) {
    struct TCase {
        std::uint8_t Format;
        std::uint8_t CharCase;          // the byte at 93 means nothing before format 4
        TIndexCompression Compression;  // the narrow index layout has none
    };
    const TCase cases[] = {{1, 0, icNone}, {3, 0, icDuplicateByte}, {4, 2, icDuplicateByte}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.Format));
        TOldTable t = AgencyTable(c.Format);
        t.LanguageId = 0x0407;  // German, phone-book sort
        t.SortId = 1;
        t.Fields[1].Required = true;
        t.Fields[1].CharCase = 2;
        t.Fields[5].SubType = static_cast<TFieldSubType>(25);
        t.Fields[6].Min = "-1,5";
        t.Fields[6].Max = "99,25";
        t.Indexes[1].Descending = true;
        t.Indexes[1].Compression = 1;
        WriteOldTable(Base(), t);
        TUpgradeEvents events;
        Upgrade(events);
        ExpectRecords(t);
        EXPECT_TRUE(Verifies());

        auto cursor = Exclusive();
        cursor->OpenCursor();
        EXPECT_EQ(cursor->GetLocaleId(), kGermanPhoneBookLocaleId);
        EXPECT_EQ(cursor->GetUserMinorVersion(), 2);
        EXPECT_TRUE(cursor->GetFieldDef(2).Required);
        EXPECT_EQ(cursor->GetFieldDef(2).CharCase, c.CharCase);
        EXPECT_EQ(cursor->GetFieldDef(6).SubType, TFieldSubType::None);
        EXPECT_EQ(cursor->GetFieldDef(7).MinValue.str(), "-1.5");
        EXPECT_EQ(cursor->GetFieldDef(7).MaxValue.str(), "99.25");
        const TIndexDescriptor& byNome = cursor->GetIndexDef(1);
        EXPECT_EQ(byNome.Descending, 1);
        EXPECT_EQ(byNome.FieldDescending[0], 1);
        EXPECT_EQ(byNome.Compression, c.Compression);
        // The rebuilt keys run the other way.
        EXPECT_EQ(NamesInOrder(*cursor, "ByNome"),
                  (std::vector<std::string>{"Zeta", "Gama", "Epsilon", "delta", "Alfa"}));
        cursor->CloseCursor(false);
        directory->DeleteTable("Agencias");
        for (const char* ext : {".dup", ".iup", ".bup"}) std::remove((Base() + ext).c_str());
    }
}

TEST_F(UpgradeFamilyTest, AnEncryptedTableNeedsItsPasswordFromTheSession) {
    for (const std::uint8_t format : {2, 5}) {
        SCOPED_TRACE("format " + std::to_string(format));
        TOldTable t = AgencyTable(format);
        t.Password = "segredo";
        if (format == 5) {
            t.TextFields = {2};
            t.StopWords = {"DE", "E"};
            t.SpaceChars = {0x100, 0, 0, 0, 0, 0, 0, 0};
        }
        WriteOldTable(Base(), t);
        const std::vector<Bytes> old = TableFiles();

        // No password known and none given by the hook: refused, nothing changed.
        int asked = 0;
        session->SetOnPassword([&](TDataSession&) {
            ++asked;
            return false;
        });
        EXPECT_EQ(Raised([&] { Exclusive()->UpgradeTable(false, false); }).Code,
                  KESTRA_NOTSUFFTABLERIGHTS);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(TableFiles(), old);
        EXPECT_FALSE(std::filesystem::exists(Base() + ".dup"));

        // The hook gives it.
        session->SetOnPassword([&](TDataSession& asking) {
            asking.AddPassword("segredo");
            return true;
        });
        TUpgradeEvents events;
        Upgrade(events);
        ExpectRecords(t);
        EXPECT_TRUE(Verifies());
        auto cursor = Exclusive();
        cursor->OpenCursor();
        EXPECT_TRUE(cursor->IsEncrypted());
        EXPECT_EQ(cursor->GetDescription(), "Old table");
        if (format == 5) {
            EXPECT_EQ(cursor->GetTextIndexStopWords().Count(), 2);
            EXPECT_EQ(cursor->GetTextIndexSpaceChars(), t.SpaceChars);
        }
        cursor->CloseCursor(false);
        // The new files are enciphered: the names of the records are not in clear.
        const Bytes data = ReadFile(DataFile());
        EXPECT_EQ(
            std::search(data.begin(), data.end(), std::begin("Epsilon"), std::end("Epsilon") - 1),
            data.end());
        session->DeleteAllPasswords();
        session->SetOnPassword(nullptr);
        directory->DeleteTable("Agencias");
        for (const char* ext : {".dup", ".iup", ".bup"}) std::remove((Base() + ext).c_str());
    }
}

TEST_F(UpgradeFamilyTest, AFailureBeforeTheSwapLeavesTheOldFilesAndNoTemporaryTable) {
    struct TCase {
        std::string_view What;
        std::function<void(TOldTable&)> Damage;
        int Code;
    };
    const TCase cases[] = {
        {"unknown field type", [](TOldTable& t) { t.Fields[1].Type = static_cast<T>(14); },
         KESTRA_INVALIDFLDTYPE},
        {"index on a missing field", [](TOldTable& t) { t.Indexes[1].Fields = {12}; },
         KESTRA_INVALIDIDXDESC},
        {"key longer than a page allows",
         [](TOldTable& t) {
             t.Fields[1].Size = 250;
             t.Fields.push_back({8, "Extra", T::String, TFieldSubType::None, 250, 0, ""});
             t.Fields.push_back({9, "More", T::String, TFieldSubType::None, 250, 0, ""});
             t.Fields.push_back({10, "Last", T::String, TFieldSubType::None, 250, 0, ""});
             t.Fields.push_back({11, "Final", T::String, TFieldSubType::None, 250, 0, ""});
             t.Fields.push_back({12, "Six", T::String, TFieldSubType::None, 250, 0, ""});
             t.Indexes[1].Fields = {2, 8, 9, 10, 11, 12};
             t.Records.clear();
         },
         KESTRA_INVALIDKEY},
        {"BLOB block size beyond the largest block",
         [](TOldTable& t) { t.BlockSize = kMaxBlobBlockSize + 8; }, KESTRA_HEADERCORRUPT},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.What));
        TOldTable t = AgencyTable(3);
        c.Damage(t);
        WriteOldTable(Base(), t);
        const std::vector<Bytes> old = TableFiles();
        EXPECT_EQ(Raised([&] { Exclusive()->UpgradeTable(false, false); }).Code, c.Code);
        EXPECT_EQ(TableFiles(), old);
        std::vector<std::string> names;
        directory->GetTableNames(names);
        EXPECT_EQ(names, std::vector<std::string>{"Agencias"});
        EXPECT_FALSE(std::filesystem::exists(Base() + ".dup"));
    }
    // A header whose fields run past the old record.
    TOldTable t = AgencyTable(3);
    WriteOldTable(Base(), t);
    PatchFile(DataFile(), 21, {20, 0});
    EXPECT_EQ(Raised([&] { Exclusive()->UpgradeTable(false, false); }).Code, KESTRA_HEADERCORRUPT);
}

// A move that fails at any step of the swap (the old files stepping aside, the new table
// taking the name) leaves the old files under the table's name and nothing else.
TEST_F(UpgradeFamilyTest, AFailingMoveDuringTheSwapPutsTheOldFilesBack) {
    const TOldTable t = AgencyTable(3);
    WriteOldTable(Base(), t);
    const std::vector<Bytes> old = TableFiles();
    ResetFileMoveCount();
    TUpgradeEvents events;
    Upgrade(events);
    const std::uint64_t moves = FileMoveCount();
    ASSERT_GE(moves, 4u);
    for (std::uint64_t nth = 1; nth <= moves; ++nth) {
        SCOPED_TRACE("move " + std::to_string(nth));
        directory->DeleteTable("Agencias");
        directory->DeleteTableBackup("Agencias");
        for (const char* ext : {".dup", ".iup", ".bup"}) std::remove((Base() + ext).c_str());
        WriteOldTable(Base(), t);
        SetFailingMove(nth);
        const int code = Raised([&] { Exclusive()->UpgradeTable(false, false); }).Code;
        SetFailingMove(0);
        EXPECT_EQ(code, KESTRA_OSEACCES);
        EXPECT_EQ(TableFiles(), old);
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            if (entry.path().extension() != ".lck") {
                files.push_back(entry.path().filename().string());
            }
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files,
                  (std::vector<std::string>{"Agencias.blb", "Agencias.dat", "Agencias.idx"}));
    }
}

TEST_F(UpgradeFamilyTest, ATableWithoutAnIndexFileGetsTheRecordIdIndex) {
    TOldTable t = AgencyTable(1);
    WriteOldTable(Base(), t);
    std::remove((Base() + ".idx").c_str());
    TUpgradeEvents events;
    const std::vector<std::string> lines = Upgrade(events);
    EXPECT_FALSE(Has(lines, "Index definitions of Agencias upgraded to latest table version 4.00"));
    EXPECT_FALSE(std::filesystem::exists(Base() + ".iup"));
    ExpectRecords(t);
    EXPECT_TRUE(Verifies());
    auto cursor = Exclusive();
    cursor->OpenCursor();
    EXPECT_TRUE(cursor->IsDefaultPrimaryIndex());
    EXPECT_EQ(cursor->GetIndexCount(), 0);
}

// The last BLOB id given is never below an id a record holds, whether the old header kept a
// lower one (formats 4 and 5) or the ids were numbered by slot: a new value gets an id of its own.
TEST_F(UpgradeFamilyTest, TheLastBlobIdCoversEveryIdARecordHolds) {
    struct TCase {
        std::uint8_t Format;
        std::int32_t StoredLast;
        std::int32_t Expected;
    };
    // The memo of slot 6 holds the highest id: 1051 as stored, 11 numbered by slot (6 slots of two
    // BLOB fields give 12).
    const TCase cases[] = {{3, 0, 12}, {4, 7, 1051}, {4, 5000, 5000}, {5, 1040, 1051}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.Format) + ", stored " +
                     std::to_string(c.StoredLast));
        TOldTable t = AgencyTable(c.Format);
        t.LastBlobId = c.StoredLast;
        WriteOldTable(Base(), t);
        TUpgradeEvents events;
        Upgrade(events);
        ExpectRecords(t);
        auto cursor = Exclusive();
        cursor->OpenCursor();
        EXPECT_EQ(cursor->Table()->DataFile().Header().LastBlobId, c.Expected);
        cursor->CloseCursor(false);
        directory->DeleteTable("Agencias");
        for (const char* ext : {".dup", ".iup", ".bup"}) std::remove((Base() + ext).c_str());
    }
}

// Puts a file of the folder into the engine's in-memory files under the same name.
void CopyIntoMemory(TDataEngine& engine, const std::string& path, const std::string& name) {
    const Bytes bytes = ReadFile(path);
    TBaseFile* file = nullptr;
    const THandleId id = CreateEngineFile(engine, name, {.InMemory = true}, &file);
    ASSERT_GT(id, 0);
    ASSERT_EQ(file->Write(id, bytes.data(), static_cast<std::int32_t>(bytes.size())),
              static_cast<std::int32_t>(bytes.size()));
    CloseEngineFile(engine, file, true, id);
}

TEST_F(UpgradeFamilyTest, ATableOfTheInMemoryDatabaseIsUpgradedThere) {
    TDataDirectory* memory = session->OpenDataDirectory("Memory", {}, {});
    const TOldTable t = AgencyTable(4);
    WriteOldTable(Base(), t);
    const Bytes oldData = ReadFile(Base() + ".dat");
    for (const char* ext : {".dat", ".idx", ".blb"}) {
        CopyIntoMemory(engine, Base() + ext, std::string("Agencias") + ext);
        std::remove((Base() + ext).c_str());
    }
    // An upgrade backup from an earlier run gives way.
    folder.Write("stale", "an older upgrade's data file");
    CopyIntoMemory(engine, folder.File("stale"), "Agencias.dup");
    TUpgradeEvents events;
    const std::vector<std::string> lines = Upgrade(events, memory);
    EXPECT_EQ(lines.back().rfind("Upgrade of table Agencias to version 4.00 completed at ", 0), 0u);
    ExpectRecords(t, memory);
    EXPECT_TRUE(Verifies(memory));
    for (const char* name : {"Agencias.dup", "Agencias.iup", "Agencias.bup"}) {
        EXPECT_TRUE(engine.FileExists(name, true)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(Base() + ".dat"));
    TEngineFile backup(engine);
    backup.SetFileName("Agencias.dup");
    backup.InMemory = true;
    backup.ReadOnly = true;
    backup.Open();
    TEngineFileAccess access(backup);
    EXPECT_EQ(backup.GetSize(), static_cast<std::int64_t>(oldData.size()));
}

}  // namespace
}  // namespace engine::cursor
