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
#include "tests/support/OldTableFiles.h"

namespace engine::cursor {
namespace {

using namespace cursortest;
using namespace testsupport::oldformat;
using platform::Currency;
using platform::TBcd;
using storagetest::Bytes;
using storagetest::PatchFile;
using storagetest::ReadFile;

// Collects the log lines and stepped-progress steps a cursor sends.
struct TUpgradeEvents {
    // Every log line, in the order the cursor sent it.
    std::vector<std::string> Lines;
    // Step names with consecutive repeats collapsed, so calls for "A", "A", "B", "A" leave A, B,
    // A.
    std::vector<std::string> Steps;
    // Static trampoline for the handler: owner is the TUpgradeEvents that Attach registered, cast
    // back from void*.
    static void Log(void* owner, std::string_view line) {
        static_cast<TUpgradeEvents*>(owner)->Lines.emplace_back(line);
    }
    // The third argument is ignored; only changes of step name are kept.
    static void Step(void* owner, std::string_view step, std::uint16_t) {
        auto& steps = static_cast<TUpgradeEvents*>(owner)->Steps;
        // A step is added only when it differs from the last one, so repeated progress calls
        // within one step count once.
        if (steps.empty() || steps.back() != step) steps.emplace_back(step);
    }
    // Must be called before UpgradeTable, and the object must outlive the cursor's use of the
    // handlers.
    void Attach(TDataCursor& cursor) {
        cursor.SetLogHandler(this, &Log);
        cursor.SetSteppedProgressHandler(this, &Step);
    }
};

// Each case pairs an old text with a field type and the text it must become. Date, Time and
// Timestamp fields turn keywords into CURRENT_* literals and day/month/year dates into
// year-month-day. Float and Bcd fields turn comma decimals into dots. Other types, and texts a
// type does not recognise, pass through unchanged: "NOW" becomes CURRENT_TIMESTAMP only for a
// Timestamp and stays "NOW" for a Date. A Timestamp holding only "08:30:00" loses its zero
// seconds, while the Time "13:45:10" keeps them.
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
        // The streamed text names the failing case, printing the type as its integer value.
        EXPECT_EQ(TDataCursor::ConvertOldValueText(c.Text, c.Type), c.Expected)
            << "'" << c.Text << "' as type " << static_cast<int>(c.Type);
    }
}

// Fixture helpers for upgrade tests on top of CursorTest's folder, directory and session.
class UpgradeTest : public CursorTest {
  public:
    // UpgradeTable refuses a shared cursor (see NeedsAClosedExclusiveWritableCursor), so every
    // upgrade goes through this. in is passed through to Cursor.
    std::unique_ptr<TDataCursor> Exclusive(std::string_view table = "Agencias",
                                           TDataDirectory* in = nullptr) {
        auto cursor = Cursor(table, in);
        cursor->Modes().Exclusive = true;
        return cursor;
    }
    // A snapshot of the three table files, in the order dat, idx, blb, so that a before and an
    // after snapshot compare whole. This order also matches the backups .dup, .iup and .bup
    // checked later.
    std::vector<Bytes> TableFiles(std::string_view table = "Agencias") const {
        return {ReadFile(folder.File(std::string(table) + ".dat")),
                ReadFile(folder.File(std::string(table) + ".idx")),
                ReadFile(folder.File(std::string(table) + ".blb"))};
    }
};

// Format 6 is treated as current and 7 or higher as newer: each gets exactly one log line, no
// steps, and untouched files.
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
        // The format byte at offset 8 of the data file is overwritten, turning a freshly created
        // table into one of the given format.
        PatchFile(DataFile(), 8, {c.Format});
        const std::vector<Bytes> before = TableFiles();
        TUpgradeEvents events;
        auto cursor = Exclusive();
        events.Attach(*cursor);
        cursor->UpgradeTable(true, true);
        // Exactly one line is expected, with no start or completion lines.
        EXPECT_EQ(events.Lines, std::vector<std::string>{std::string(c.Line)}) << int(c.Format);
        EXPECT_TRUE(events.Steps.empty());
        EXPECT_EQ(TableFiles(), before) << int(c.Format);
        // Once UpgradeTable returns, the cursor no longer holds the handlers that Attach set, even
        // on this early stop.
        EXPECT_FALSE(cursor->Events().HasLogHandler());
        EXPECT_FALSE(cursor->Events().HasSteppedProgressHandler());
        // The table is dropped so that the next case's Create starts from nothing.
        directory->DeleteTable("Agencias");
    }
}

// The three refusals are checked in turn: a shared cursor, an exclusive but read-only one, and one
// already open.
TEST_F(UpgradeTest, NeedsAClosedExclusiveWritableCursor) {
    Create(AgencyDefinition());
    auto shared = Cursor();
    EXPECT_EQ(Raised([&] { shared->UpgradeTable(false, false); }).Code, KESTRA_NEEDEXCLACCESS);
    auto readOnly = Exclusive();
    readOnly->Modes().ReadOnly = true;
    // A read-only exclusive cursor is refused with the OS access code, not the exclusive-access
    // code.
    EXPECT_EQ(Raised([&] { readOnly->UpgradeTable(false, false); }).Code, KESTRA_OSEACCES);
    auto open = Exclusive();
    open->OpenCursor();
    EXPECT_EQ(Raised([&] { open->UpgradeTable(false, false); }).Code, KESTRA_TABLEOPEN);
}

// ---- The upgrade of each older format family ----

using T = TFieldDataType;

// Tests that write a table in an old format with WriteOldTable under Base(), upgrade it, then
// check the result against the same TOldTable fixture.
class UpgradeFamilyTest : public UpgradeTest {
  public:
    // The table path without an extension; callers append .dat, .dup and the others.
    std::string Base() const { return folder.File("Agencias"); }
    // Returns every line events has collected, so a fresh events object is needed for each
    // upgrade.
    std::vector<std::string> Upgrade(TUpgradeEvents& events, TDataDirectory* in = nullptr) {
        auto cursor = Exclusive("Agencias", in);
        events.Attach(*cursor);
        cursor->UpgradeTable(true, true);
        return events.Lines;
    }
    // Every live record read back through a cursor in natural order against the fixture.
    void ExpectRecords(const TOldTable& t, TDataDirectory* in = nullptr) {
        // Natural order gives records by slot, which lets the loop walk the fixture's slots
        // alongside the cursor.
        auto cursor = Exclusive("Agencias", in);
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        // The fixture has two BLOB fields per record; this count drives the slot-numbered ids
        // below.
        const std::uint16_t blobFields = 2;
        std::size_t slot = 0;
        cursor->SetToBegin();
        // GetNextRecord returns 0 while it still yields a record.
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
                // The first byte of each field is its null flag: non-zero exactly when the fixture
                // gives a value.
                ASSERT_EQ(at[0] != 0, value.has_value());
                if (!value) continue;
                // Below format 5 the fixture's bytes are a little-endian 64-bit raw currency
                // value. From format 5 on they are a BCD, converted here to currency, and both are
                // compared as raw currency.
                if (field.DataType == T::Bcd) {
                    TBcd bcd;
                    std::memcpy(&bcd, at + 1, sizeof bcd);
                    TBcd stored;
                    // At most sizeof TBcd bytes are copied, whatever the fixture's length.
                    std::memcpy(&stored, value->data(), std::min(value->size(), sizeof stored));
                    const std::int64_t expected =
                        t.Format < 5 ? static_cast<std::int64_t>(LoadU64LE(value->data()))
                                     : BcdToCurrency(stored).Raw();
                    EXPECT_EQ(BcdToCurrency(bcd).Raw(), expected);
                } else if (field.DataType == T::Blob) {
                    const int k = field.Name.view() == "Obs" ? 1 : 2;
                    // Below format 4, ids are numbered by slot: 0-based slot 4 gives 4*2+1 = 9 for
                    // Obs and 10 for the other BLOB. From format 4 on, the fixture stores
                    // 1000+slot*10+k, so slot 5's Obs is 1051.
                    const std::int32_t id = t.Format < 4
                                                ? static_cast<std::int32_t>(slot * blobFields + k)
                                                : static_cast<std::int32_t>(1000 + slot * 10 + k);
                    EXPECT_EQ(TDataCursor::GetFieldBlobId(field, record.data()), id);
                    std::uint32_t size = 0;
                    // OpenBlob fills in size; GetBlob then reads that many bytes from offset 0,
                    // and FreeBlob releases the BLOB.
                    cursor->OpenBlob(static_cast<int>(i) + 1, record.data(), size, false, false,
                                     TBlobOpenMode::Read);
                    Bytes read(size);
                    cursor->GetBlob(static_cast<int>(i) + 1, record.data(), false, size,
                                    read.data(), 0);
                    cursor->FreeBlob(static_cast<int>(i) + 1, record.data(), false);
                    EXPECT_EQ(read, *value);
                } else {
                    // Other types compare the raw bytes after the null flag, over the fixture
                    // value's length.
                    EXPECT_EQ(Bytes(at + 1, at + 1 + value->size()), *value);
                }
            }
            ++slot;
        }
        cursor->CloseCursor(false);
    }
    // Runs a verify-only repair and returns its result; true is expected after every successful
    // upgrade.
    bool Verifies(TDataDirectory* in = nullptr) {
        return Exclusive("Agencias", in)->RepairTable({.VerifyOnly = true});
    }
};

// The names (field 2) of the records in the order of the index.
std::vector<std::string> NamesInOrder(TDataCursor& cursor, std::string_view index) {
    // Reads field 2 past its null-flag byte as a NUL-terminated string, for as long as
    // GetNextRecord returns 0.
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

// One representative of each older family (formats 1, 3 and 5) is upgraded. The test checks the
// log, the step order, the backups, the records and the converted definitions.
TEST_F(UpgradeFamilyTest, EachOlderFamilyComesOutWithItsDataIntact) {
    for (const std::uint8_t format : {1, 3, 5}) {
        SCOPED_TRACE("format " + std::to_string(format));
        TOldTable t = AgencyTable(format);
        // Format 5 adds a table without a primary key and a text index on field 2. It also gets
        // 700 stop words and eight-word bitmaps of space and include characters.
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
        // rfind(prefix, 0) == 0 is a starts-with test; a timestamp follows each prefix.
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
        // std::search returning begin means the four steps open the step list, consecutively and
        // in this order; later steps may follow.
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
        // The order is case-insensitive: "delta" sorts between "Alfa" and "Epsilon".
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
        // Only the format 5 table, written without a primary key, ends with the default primary
        // index.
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
        // The next RecordID must stay above the fixture's ids, and the auto-increment must
        // continue at 7.
        EXPECT_GT(cursor->GetLastRecordId(), 105);
        EXPECT_EQ(cursor->GetLastAutoInc(), 7);
        cursor->CloseCursor(false);
        // The table, its backup and the three upgrade files are removed so that the next format
        // starts from an empty folder.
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
        // Each line starting "Repair of table " flips the state: the first opens the span and the
        // second closes it, and only lines in between are kept.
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
        // An empty result means the repair found nothing to fix after the block size changed.
        EXPECT_EQ(RepairFindings(lines), std::vector<std::string>{});
        ExpectRecords(t);
        EXPECT_TRUE(Verifies());
        auto cursor = Exclusive();
        // 128 stays; 100 rounds up to the next multiple of 8, 104; 40 and 61 both rise to the
        // smallest block, 64.
        EXPECT_EQ(cursor->GetBlobBlockSize(), c.New);
        directory->DeleteTable("Agencias");
    }
}

// Reserved names match regardless of case: "recordid" is renamed as well as "RecordHash", each
// keeping its own spelling after the underscore.
TEST_F(UpgradeFamilyTest, ReservedFieldNamesGainAnUnderscoreWithTheirLine) {
    TOldTable t = AgencyTable(4);
    t.Fields.push_back({8, "RecordHash", T::String, TFieldSubType::None, 10, 0, ""});
    t.Fields.push_back({9, "recordid", T::Integer, TFieldSubType::None, 0, 0, ""});
    // Deleted slots carry no values, so only live records gain the two new ones.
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
        // Subtype 25 is not carried over and comes back as None.
        t.Fields[5].SubType = static_cast<TFieldSubType>(25);
        // Comma decimals in the limits come back as "-1.5" and "99.25".
        t.Fields[6].Min = "-1,5";
        t.Fields[6].Max = "99,25";
        t.Indexes[1].Descending = true;
        // Compression 1 becomes icDuplicateByte, except in format 1, whose index layout keeps
        // icNone.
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
        // The descending flag is set both on the index and on its first field.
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
    // Format 2 and format 5 tables are enciphered with a password that the session must supply.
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
        // The hook is asked once, and its false answer ends the attempt.
        session->SetOnPassword([&](TDataSession&) {
            ++asked;
            return false;
        });
        EXPECT_EQ(Raised([&] { Exclusive()->UpgradeTable(false, false); }).Code,
                  KESTRA_NOTSUFFTABLERIGHTS);
        EXPECT_EQ(asked, 1);
        // A refusal changes no file and leaves no .dup backup.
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
        // std::end - 1 leaves out the literal's terminating NUL, so only the seven letters are
        // searched for.
        EXPECT_EQ(
            std::search(data.begin(), data.end(), std::begin("Epsilon"), std::end("Epsilon") - 1),
            data.end());
        // Passwords and the hook are cleared so the next format starts with none known.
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
    // Each damage must make the upgrade raise its code before the swap, leaving the old files, no
    // temporary table and no backup.
    const TCase cases[] = {
        {"unknown field type", [](TOldTable& t) { t.Fields[1].Type = static_cast<T>(14); },
         KESTRA_INVALIDFLDTYPE},
        {"index on a missing field", [](TOldTable& t) { t.Indexes[1].Fields = {12}; },
         KESTRA_INVALIDIDXDESC},
        {"key longer than a page allows",
         [](TOldTable& t) {
             // Field 2 and five added fields of 250 characters make up a six-field key; the
             // fixture keeps no records.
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
        // Only the table itself is listed, so no temporary table survives the failure.
        EXPECT_EQ(names, std::vector<std::string>{"Agencias"});
        EXPECT_FALSE(std::filesystem::exists(Base() + ".dup"));
    }
    // A header whose fields run past the old record.
    TOldTable t = AgencyTable(3);
    WriteOldTable(Base(), t);
    // Two bytes at offset 21 of the data file are overwritten, which the existing comment
    // describes as fields running past the old record.
    PatchFile(DataFile(), 21, {20, 0});
    EXPECT_EQ(Raised([&] { Exclusive()->UpgradeTable(false, false); }).Code, KESTRA_HEADERCORRUPT);
}

// A move that fails at any step of the swap (the old files stepping aside, the new table
// taking the name) leaves the old files under the table's name and nothing else.
TEST_F(UpgradeFamilyTest, AFailingMoveDuringTheSwapPutsTheOldFilesBack) {
    const TOldTable t = AgencyTable(3);
    WriteOldTable(Base(), t);
    const std::vector<Bytes> old = TableFiles();
    // A clean upgrade first counts how many file moves a full swap takes.
    ResetFileMoveCount();
    TUpgradeEvents events;
    Upgrade(events);
    // The old files step aside as one group, then the new table takes the name as another.
    const std::uint64_t moves = FileMoveCount();
    ASSERT_GE(moves, 2u);
    // Each run fails a different move, from the first to the last.
    for (std::uint64_t nth = 1; nth <= moves; ++nth) {
        SCOPED_TRACE("move " + std::to_string(nth));
        // Each run rebuilds the old table from nothing, so no earlier run's leftovers count.
        directory->DeleteTable("Agencias");
        directory->DeleteTableBackup("Agencias");
        for (const char* ext : {".dup", ".iup", ".bup"}) std::remove((Base() + ext).c_str());
        WriteOldTable(Base(), t);
        SetFailingMove(nth);
        const int code = Raised([&] { Exclusive()->UpgradeTable(false, false); }).Code;
        // The injected failure is switched off right after the attempt, so that the checks and the
        // cleanup move files normally.
        SetFailingMove(0);
        EXPECT_EQ(code, KESTRA_OSEACCES);
        EXPECT_EQ(TableFiles(), old);
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            // Lock files are ignored; the folder must hold exactly the three old files.
            if (entry.path().extension() != ".lck") {
                files.push_back(entry.path().filename().string());
            }
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files,
                  (std::vector<std::string>{"Agencias.blb", "Agencias.dat", "Agencias.idx"}));
    }
}

// An old table written without its .idx file upgrades without index definitions.
TEST_F(UpgradeFamilyTest, ATableWithoutAnIndexFileGetsTheRecordIdIndex) {
    TOldTable t = AgencyTable(1);
    WriteOldTable(Base(), t);
    std::remove((Base() + ".idx").c_str());
    TUpgradeEvents events;
    const std::vector<std::string> lines = Upgrade(events);
    // No index line is logged and no .iup is made; the result has the default primary index and no
    // other index.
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
        // The header is read through the table's data file, not through a cursor call.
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
    // A positive id means the in-memory file was created and file was set.
    const THandleId id = CreateEngineFile(engine, name, {.InMemory = true}, &file);
    ASSERT_GT(id, 0);
    // The write must report the full length, or the copy is incomplete.
    ASSERT_EQ(file->Write(id, bytes.data(), static_cast<std::int32_t>(bytes.size())),
              static_cast<std::int32_t>(bytes.size()));
    CloseEngineFile(engine, file, true, id);
}

// The table exists only among the engine's in-memory files, and the upgrade, its backups and its
// records must stay there.
TEST_F(UpgradeFamilyTest, ATableOfTheInMemoryDatabaseIsUpgradedThere) {
    TDataDirectory* memory = session->OpenDataDirectory("Memory", {}, {});
    const TOldTable t = AgencyTable(4);
    WriteOldTable(Base(), t);
    const Bytes oldData = ReadFile(Base() + ".dat");
    // Each file is copied into memory and then deleted from the folder, so only the in-memory copy
    // can be upgraded.
    for (const char* ext : {".dat", ".idx", ".blb"}) {
        CopyIntoMemory(engine, Base() + ext, std::string("Agencias") + ext);
        std::remove((Base() + ext).c_str());
    }
    // An upgrade backup from an earlier run gives way.
    folder.Write("stale", "an older upgrade's data file");
    // A .dup already in memory holds unrelated text that the upgrade has to replace.
    CopyIntoMemory(engine, folder.File("stale"), "Agencias.dup");
    TUpgradeEvents events;
    const std::vector<std::string> lines = Upgrade(events, memory);
    EXPECT_EQ(lines.back().rfind("Upgrade of table Agencias to version 4.00 completed at ", 0), 0u);
    ExpectRecords(t, memory);
    EXPECT_TRUE(Verifies(memory));
    for (const char* name : {"Agencias.dup", "Agencias.iup", "Agencias.bup"}) {
        EXPECT_TRUE(engine.FileExists(name, true)) << name;
    }
    // Nothing is written back to the folder.
    EXPECT_FALSE(std::filesystem::exists(Base() + ".dat"));
    TEngineFile backup(engine);
    backup.SetFileName("Agencias.dup");
    backup.InMemory = true;
    backup.ReadOnly = true;
    backup.Open();
    TEngineFileAccess access(backup);
    // The in-memory .dup is as long as the old data file, so the stale content was replaced.
    EXPECT_EQ(backup.GetSize(), static_cast<std::int64_t>(oldData.size()));
}

}  // namespace
}  // namespace engine::cursor
