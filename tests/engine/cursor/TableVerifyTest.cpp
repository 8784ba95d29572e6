// Verify and repair of whole tables: a healthy table made through the cursor, then damaged by
// patching the bytes of its files, one damage class per case; each case names the exact lines a
// verification and a repair log, and a verification after the repair finds the table healthy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/BlobFile.h"
#include "engine/storage/Support.h"
#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor::cursortest {
namespace {

// Field positions of the fixture table.
constexpr int kCod = 1;
constexpr int kNome = 2;
constexpr int kCidade = 3;
constexpr int kSeq = 4;
constexpr int kObs = 5;
constexpr std::uint32_t kBlockSize = 512;
constexpr std::uint32_t kBlockData = kBlockSize - 18;

// Where the fixture's bytes lie in its files.
struct TLayout {
    std::int64_t RecordsStart = 0;
    std::uint32_t RecordLength = 0;
    std::uint16_t Offsets[6] = {};
    std::uint32_t PageSize = 0;
    // Index page of each index slot's root, and the first page of the settings chain.
    std::uint32_t Roots[3] = {};
    std::uint32_t SettingsPage = 0;
    std::uint32_t TextRoot = 0;
    // First block of the BLOB of record 3 (two full blocks).
    std::uint32_t LongBlob = 0;
};

struct TFiles {
    std::string Data;
    std::string Index;
    std::string Blob;
    TLayout Layout;

    static void Patch(const std::string& file, std::int64_t offset,
                      const std::vector<std::uint8_t>& bytes) {
        std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(stream.is_open()) << file;
        stream.seekp(offset);
        stream.write(reinterpret_cast<const char*>(bytes.data()),
                     static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<std::uint8_t> I32(std::int32_t value) {
        std::vector<std::uint8_t> bytes(4);
        StoreI32LE(bytes.data(), value);
        return bytes;
    }
    // Bytes at an offset of record slot n.
    void Record(std::uint32_t n, std::int64_t offset, const std::vector<std::uint8_t>& bytes) {
        Patch(Data, Layout.RecordsStart + (n - 1) * std::int64_t{Layout.RecordLength} + offset,
              bytes);
    }
    // The first block of a record's BLOB field.
    void BlobReference(std::uint32_t n, std::int32_t block) {
        Record(n, Layout.Offsets[kObs] + 1, I32(block));
    }
    void Block(std::uint32_t n, std::int64_t offset, const std::vector<std::uint8_t>& bytes) {
        Patch(Blob, 512 + (n - 1) * std::int64_t{kBlockSize} + offset, bytes);
    }
    void Page(std::uint32_t n, std::int64_t offset, const std::vector<std::uint8_t>& bytes) {
        Patch(Index,
              static_cast<std::int64_t>(kIndexPageAreaStart) +
                  (n - 1) * std::int64_t{Layout.PageSize} + offset,
              bytes);
    }
};

// One damage class: the patch, and the lines between the start and completion lines.
struct TDamageCase {
    const char* Name;
    std::function<void(TFiles&)> Damage;
    std::vector<std::string> VerifyLines;
    std::vector<std::string> RepairLines;
    bool ForceRebuild = false;
    // Live records after the repair.
    std::int32_t RecordsAfter = 3;
};

void CollectLine(void* owner, std::string_view line) {
    static_cast<std::vector<std::string>*>(owner)->emplace_back(line);
}

void CollectStep(void* owner, std::string_view step, std::uint16_t percent) {
    static_cast<std::vector<std::string>*>(owner)->push_back(std::string(step) + " " +
                                                             std::to_string(percent));
}

class TableVerifyTest : public CursorTest {
  protected:
    // Cod (Integer), Nome (String 30), Cidade (String 20), Seq (auto-increment), Obs (memo);
    // PorCod unique on Cod, PorNome on Nome; Nome in the text index. Records 1 - 3 live (1 with
    // a one-block memo, 3 with a two-block memo, 2 without), slot 4 deleted (it had a memo).
    // Written by the cursor's own append and delete.
    TFiles Build(const std::string& name) {
        TTableDefinition definition;
        definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                             Field(2, "Nome", TFieldDataType::String, 30),
                             Field(3, "Cidade", TFieldDataType::String, 20),
                             Field(4, "Seq", TFieldDataType::Integer, 0, TFieldSubType::AutoInc),
                             Field(5, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo)};
        definition.Indexes = {TIndexDescriptor{}, Index("PorCod", {1}, true),
                              Index("PorNome", {2})};
        definition.TextIndex.FieldNumbers[0] = kNome;
        definition.TextIndex.FieldCount = 1;
        definition.BlobBlockSize = kBlockSize;
        auto cursor = Cursor(name);
        cursor->Modes().Exclusive = true;
        cursor->CreateTable(definition, {});
        cursor->OpenCursor();
        TFiles files;
        TDataTable& table = *cursor->Table();
        files.Data = table.DataFileName();
        files.Index = table.IndexFileName();
        files.Blob = table.BlobFileName();
        TLayout& layout = files.Layout;
        layout.RecordsStart = table.DataFile().GetUnitAreaStart();
        layout.RecordLength = table.DataFile().Header().RecordLength;
        for (int i = 1; i <= kObs; ++i) layout.Offsets[i] = cursor->GetFieldDefAt(i).Offset;
        layout.PageSize = cursor->GetIndexPageSize();

        Append(*cursor, 10, "Centro velho", "Recife", "uma nota curta");
        Append(*cursor, 20, "Norte", "Manaus", "");
        Append(*cursor, 30, "Sul", "Porto Alegre", std::string(2 * kBlockData, 'x'));
        Append(*cursor, 40, "Leste", "Natal", "a nota que vai embora");
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        EXPECT_EQ(cursor->GetCurRecord(record.data()), 0);
        EXPECT_EQ(cursor->GetPhysicalRecNo(), 4);
        cursor->DeleteRecord(record.data(), false);
        for (std::size_t slot = 0; slot < 3; ++slot) {
            layout.Roots[slot] = table.GetRootPage(static_cast<int>(slot));
        }
        layout.TextRoot = table.GetRootPage(kTextIndexSlot);
        layout.SettingsPage = table.GetDataRoot(kTextIndexSlot);
        TRecord* slot = nullptr;
        EXPECT_TRUE(table.GetRecord(cursor.get(), slot, TReadAheadDirection::None, false, 3));
        layout.LongBlob =
            static_cast<std::uint32_t>(LoadI32LE(slot->Data() + layout.Offsets[kObs] + 1));
        table.ReleaseRecord(slot);
        cursor->CloseCursor(false);
        EXPECT_NE(layout.SettingsPage, 0u);
        EXPECT_NE(layout.TextRoot, 0u);
        return files;
    }

    // Appends a record through the cursor (the memo through an open BLOB); Seq is filled by
    // the append.
    static void Append(TDataCursor& cursor, std::int32_t cod, const char* nome, const char* cidade,
                       const std::string& obs) {
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        cursor.InitRecord(record.data());
        std::uint8_t value[4];
        StoreI32LE(value, cod);
        cursor.SetFieldValue(kCod, record.data(), value);
        cursor.SetFieldValue(kNome, record.data(), reinterpret_cast<const std::uint8_t*>(nome));
        cursor.SetFieldValue(kCidade, record.data(), reinterpret_cast<const std::uint8_t*>(cidade));
        if (!obs.empty()) {
            std::uint32_t size = 0;
            cursor.OpenBlob(kObs, record.data(), size, false, true, TBlobOpenMode::ReadWrite);
            cursor.PutBlob(kObs, record.data(), true, static_cast<std::uint32_t>(obs.size()),
                           obs.data(), 0);
        }
        cursor.AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
    }

    // The lines of one run between its start and completion lines (checked here), and its
    // result.
    std::vector<std::string> Run(const std::string& name, TDataCursor::TRepairOptions options,
                                 bool& good) {
        auto cursor = Cursor(name);
        cursor->Modes().Exclusive = true;
        std::vector<std::string> lines;
        cursor->SetLogHandler(&lines, CollectLine);
        good = cursor->RepairTable(options);
        EXPECT_FALSE(cursor->IsOpen());
        const std::string run = options.VerifyOnly ? "Verification of table " : "Repair of table ";
        EXPECT_GE(lines.size(), 2u);
        if (lines.size() < 2) return {};
        EXPECT_EQ(lines.front().rfind(run + name + " started at ", 0), 0u) << lines.front();
        EXPECT_EQ(lines.back().rfind(run + name + " completed at ", 0), 0u) << lines.back();
        return {lines.begin() + 1, lines.end() - 1};
    }

    std::int32_t RecordCount(const std::string& name) {
        return Cursor(name)->GetDataHeader().RecordCount;
    }
};

std::string Contents(const std::string& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

std::string Part(int n, int id) {
    return "physical record # " + std::to_string(n) + " (logical record ID of " +
           std::to_string(id);
}

const std::string kIndexesBad = "Indexes do not match record data and are invalid";
const std::string kFixing =
    "Indexes do not match record data and are invalid, starting to fix indexes";
const std::string kFixed = "Invalid indexes fixed";
// A header the open of the table refuses (KESTRA_HEADERCORRUPT) is named before its findings.
const std::string kDataHeaderRefused =
    "Header information corrupt in the data file header, the table cannot be opened until it is "
    "repaired";
const std::string kDataHeaderRepaired =
    "Header information corrupt in the data file header, repairing the header";

TEST_F(TableVerifyTest, EveryDamageClassIsFoundLoggedAndRepaired) {
    // Record 2 holding record 1's key of the unique index PorCod: the rebuild deletes it.
    const std::vector<std::string> duplicateKeyVerify = {
        "Checksum for " + Part(2, 2) + ") is invalid and the data is most likely corrupted",
        kIndexesBad};
    const std::vector<std::string> duplicateKeyRepair = {
        "Checksum for " + Part(2, 2) +
            ") is invalid and the data is most likely corrupted, error fixed",
        kFixing,
        "Error rebuilding index keys for " + Part(2, 2) +
            "), error fixed but physical record deleted",
        kFixed};
    const std::vector<TDamageCase> cases = {
        {"healthy", nullptr, {}, {}},
        {"RecordID taken twice",
         [](TFiles& f) { f.Record(2, kRecordIdOffset, TFiles::I32(1)); },
         {"Record ID 1 for physical record # 2 is invalid", kIndexesBad},
         {"Record ID 1 for physical record # 2 is invalid, error fixed", kFixing, kFixed}},
        {"RecordID taken twice, the last RecordID below it",
         [](TFiles& f) {
             f.Record(2, kRecordIdOffset, TFiles::I32(1));
             TFiles::Patch(f.Data, 33, TFiles::I32(0));
         },
         {"Record ID 1 for physical record # 2 is invalid", kIndexesBad,
          "Invalid next available record ID of 2"},
         {"Record ID 1 for physical record # 2 is invalid, error fixed",
          "Invalid next available record ID of 2, error fixed"}},
        {"RecordID zero",
         [](TFiles& f) { f.Record(3, kRecordIdOffset, TFiles::I32(0)); },
         {"Record ID 0 for physical record # 3 is invalid", kIndexesBad},
         {"Record ID 0 for physical record # 3 is invalid, error fixed", kFixing, kFixed}},
        {"RecordID zero, the last RecordID -1",
         [](TFiles& f) {
             f.Record(3, kRecordIdOffset, TFiles::I32(0));
             TFiles::Patch(f.Data, 33, TFiles::I32(-1));
         },
         {"Record ID 0 for physical record # 3 is invalid", kIndexesBad,
          "Invalid next available record ID of 3"},
         {"Record ID 0 for physical record # 3 is invalid, error fixed",
          "Invalid next available record ID of 3, error fixed"}},
        {"RecordID the highest there is",
         [](TFiles& f) { f.Record(3, kRecordIdOffset, TFiles::I32(2147483647)); },
         {"Record ID 2147483647 for physical record # 3 is invalid", kIndexesBad},
         {"Record ID 2147483647 for physical record # 3 is invalid, error fixed", kFixing,
          kFixed}},
        {"record bytes changed",
         [](TFiles& f) { f.Record(2, f.Layout.Offsets[kCidade] + 1, {'m'}); },
         {"Checksum for " + Part(2, 2) + ") is invalid and the data is most likely corrupted"},
         {"Checksum for " + Part(2, 2) +
          ") is invalid and the data is most likely corrupted, error fixed"}},
        {"BLOB reference past the file",
         [](TFiles& f) { f.BlobReference(1, 999); },
         {"Invalid BLOB offset into BLOB file for " + Part(1, 1) + ")"},
         {"Invalid BLOB offset into BLOB file for " + Part(1, 1) + "), error fixed"}},
        {"NULL BLOB field holding a reference",
         [](TFiles& f) { f.BlobReference(2, 1); },
         {"Invalid BLOB offset into BLOB file for " + Part(2, 2) + ")"},
         {"Invalid BLOB offset into BLOB file for " + Part(2, 2) + "), error fixed"}},
        {"deleted slot holding a BLOB reference",
         [](TFiles& f) { f.BlobReference(4, 1); },
         {"Invalid BLOB offset into BLOB file for " + Part(4, 4) + ")"},
         {"Invalid BLOB offset into BLOB file for " + Part(4, 4) + "), error fixed"}},
        {"BLOB chain looping back to its first block",
         [](TFiles& f) { f.Block(f.Layout.LongBlob + 1, 4, TFiles::I32(f.Layout.LongBlob)); },
         {"Recursive intra-block pointer in BLOB file for " + Part(3, 3) + ")"},
         {"Recursive intra-block pointer in BLOB file for " + Part(3, 3) + "), error fixed"}},
        {"first BLOB block of another value",
         [](TFiles& f) { f.Block(1, 10, TFiles::I32(77)); },
         {"Invalid BLOB offset in BLOB file for " + Part(1, 1) + ")"},
         {"Invalid BLOB offset in BLOB file for " + Part(1, 1) + "), error fixed"}},
        {"second BLOB block of another value",
         [](TFiles& f) { f.Block(f.Layout.LongBlob + 1, 10, TFiles::I32(77)); },
         {"Invalid intra-block pointer in BLOB file for " + Part(3, 3) + ")",
          "BLOB size mismatch in BLOB file for " + Part(3, 3) + ")"},
         {"Invalid intra-block pointer in BLOB file for " + Part(3, 3) + "), error fixed",
          "BLOB size mismatch in BLOB file for " + Part(3, 3) + "), error fixed"}},
        {"BLOB block inside the chain partly used",
         [](TFiles& f) {
             f.Block(f.Layout.LongBlob, 8, {0x90, 0x01});
         },
         {"Invalid block size in BLOB file for " + Part(3, 3) + ")",
          "BLOB size mismatch in BLOB file for " + Part(3, 3) + ")"},
         {"Invalid block size in BLOB file for " + Part(3, 3) + "), error fixed",
          "BLOB size mismatch in BLOB file for " + Part(3, 3) + "), error fixed"}},
        {"BLOB chain whose first block holds no bytes",
         [](TFiles& f) {
             f.Block(f.Layout.LongBlob, 8, {0, 0});
         },
         {"Invalid block size in BLOB file for " + Part(3, 3) + ")",
          "BLOB size mismatch in BLOB file for " + Part(3, 3) + ")"},
         {"Invalid block size in BLOB file for " + Part(3, 3) + "), error fixed",
          "BLOB size mismatch in BLOB file for " + Part(3, 3) + "), error fixed"}},
        {"two records holding one BLOB chain",
         [](TFiles& f) {
             // Record 1's memo field takes record 3's first block and BLOB id.
             std::ifstream data(f.Data, std::ios::binary);
             std::vector<std::uint8_t> field(8);
             data.seekg(f.Layout.RecordsStart + 2 * std::int64_t{f.Layout.RecordLength} +
                        f.Layout.Offsets[kObs] + 1);
             data.read(reinterpret_cast<char*>(field.data()), 8);
             data.close();
             f.Record(1, f.Layout.Offsets[kObs] + 1, field);
         },
         {"Invalid BLOB offset in BLOB file for " + Part(3, 3) + ")"},
         {"Invalid BLOB offset in BLOB file for " + Part(3, 3) + "), error fixed"}},
        {"BLOB total size larger than its blocks",
         [](TFiles& f) { f.Block(f.Layout.LongBlob, 14, TFiles::I32(2 * kBlockData + 5)); },
         {"BLOB size mismatch in BLOB file for " + Part(3, 3) + ")"},
         {"BLOB size mismatch in BLOB file for " + Part(3, 3) + "), error fixed"}},
        {"BLOB chain going on past the total its first block holds",
         [](TFiles& f) {
             f.Block(f.Layout.LongBlob, 8, {10, 0});
             f.Block(f.Layout.LongBlob, 14, TFiles::I32(10));
         },
         {"BLOB size mismatch in BLOB file for " + Part(3, 3) + ")"},
         {"BLOB size mismatch in BLOB file for " + Part(3, 3) + "), error fixed"}},
        {"BLOB total size zero",
         [](TFiles& f) { f.Block(1, 14, TFiles::I32(0)); },
         {"BLOB size mismatch in BLOB file for " + Part(1, 1) + ")"},
         {"BLOB size mismatch in BLOB file for " + Part(1, 1) + "), error fixed"}},
        {"BLOB link out of the file",
         [](TFiles& f) { f.Block(f.Layout.LongBlob, 4, TFiles::I32(999)); },
         {"Invalid BLOB offset in BLOB file for " + Part(3, 3) + ")"},
         {"Invalid BLOB offset in BLOB file for " + Part(3, 3) + "), error fixed"}},
        // A header kept where the blocks it counts were lost (a power cut): every other open
        // of the table refuses it, and the run says so before what is wrong in it.
        {"BLOB header counting blocks the file does not hold",
         [](TFiles& f) { TFiles::Patch(f.Blob, 29, TFiles::I32(7)); },
         {"Header information corrupt in the BLOB file header, the table cannot be opened until "
          "it is repaired",
          "Physical BLOB block count not correct"},
         {"Header information corrupt in the BLOB file header, repairing the header",
          "Physical BLOB block count not correct, error fixed"}},
        {"record count in the data header",
         [](TFiles& f) { TFiles::Patch(f.Data, 41, TFiles::I32(10)); },
         {"Invalid total record count of 10"},
         {"Invalid total record count of 10, error fixed"}},
        {"last RecordID below the highest",
         [](TFiles& f) { TFiles::Patch(f.Data, 33, TFiles::I32(1)); },
         {"Invalid next available record ID of 1"},
         {"Invalid next available record ID of 1, error fixed"}},
        {"last auto-increment value below the highest",
         [](TFiles& f) { TFiles::Patch(f.Data, 37, TFiles::I32(0)); },
         {"Invalid next available auto-increment value of 0"},
         {"Invalid next available auto-increment value of 0, error fixed"}},
        {"live record marked deleted",
         [](TFiles& f) { f.Record(3, 0, {1}); },
         {"Invalid BLOB offset into BLOB file for " + Part(3, 3) + ")",
          "Invalid next free record pointer", kIndexesBad, "Invalid total record count of 3"},
         {"Invalid BLOB offset into BLOB file for " + Part(3, 3) + "), error fixed",
          "Invalid next free record pointer, error fixed", kFixing, kFixed,
          "Invalid total record count of 3, error fixed"},
         false,
         2},
        {"deleted-slot chain head beyond the slots",
         [](TFiles& f) { TFiles::Patch(f.Data, 25, TFiles::I32(99)); },
         {kDataHeaderRefused, "Invalid next free record pointer"},
         {kDataHeaderRepaired, "Invalid next free record pointer, error fixed"}},
        {"deleted slot linking to a live record",
         [](TFiles& f) { f.Record(4, 1, TFiles::I32(2)); },
         {"Invalid next free record pointer"},
         {"Invalid next free record pointer, error fixed"}},
        {"deleted slot linking to itself",
         [](TFiles& f) { f.Record(4, 1, TFiles::I32(4)); },
         {"Invalid next free record pointer"},
         {"Invalid next free record pointer, error fixed"}},
        {"chain of deleted slots starting at a live record",
         [](TFiles& f) { TFiles::Patch(f.Data, 25, TFiles::I32(2)); },
         {"Invalid next free record pointer"},
         {"Invalid next free record pointer, error fixed"}},
        {"deleted slot left off the chain",
         [](TFiles& f) { TFiles::Patch(f.Data, 25, TFiles::I32(0)); },
         {"Invalid next free record pointer"},
         {"Invalid next free record pointer, error fixed"}},
        {"field name blanked",
         [](TFiles& f) {
             TFiles::Patch(f.Data, 512 + 2 * std::int64_t{kDescriptorSize} + 2,
                           std::vector<std::uint8_t>(61, 0));
         },
         {kDataHeaderRefused, "Invalid field name (blank) for field # 3 in table header"},
         {kDataHeaderRepaired,
          "Invalid field name (blank) for field # 3 in table header, error fixed"}},
        {"field's physical size in its descriptor",
         [](TFiles& f) {
             TFiles::Patch(f.Data, 512 + std::int64_t{kDescriptorSize} + 169, {2, 0});
         },
         {"Checksum for " + Part(1, 1) + ") is invalid and the data is most likely corrupted",
          "Checksum for " + Part(2, 2) + ") is invalid and the data is most likely corrupted",
          "Checksum for " + Part(3, 3) + ") is invalid and the data is most likely corrupted"},
         // The header check sets the size from the field's type and size without a finding;
         // the records are then read with it.
         {}},
        {"index root lost",
         [](TFiles& f) { TFiles::Patch(f.Index, 34 + 4, TFiles::I32(0)); },
         {kIndexesBad},
         {kFixing, kFixed}},
        {"index root beyond the file",
         [](TFiles& f) { TFiles::Patch(f.Index, 34 + 8, TFiles::I32(999)); },
         {"Header information corrupt in the index file header, the table cannot be opened until "
          "it is repaired",
          "Invalid root page pointer for index PorNome", kIndexesBad},
         {"Header information corrupt in the index file header, repairing the header",
          "Invalid root page pointer for index PorNome, error fixed", kFixing, kFixed}},
        {"index page of another type",
         [](TFiles& f) { f.Page(f.Layout.Roots[2], 0, {7}); },
         {kIndexesBad},
         {kFixing, kFixed}},
        {"index page without entries",
         [](TFiles& f) {
             f.Page(f.Layout.Roots[0], 1, {0, 0});
         },
         {kIndexesBad},
         {kFixing, kFixed}},
        {"text index root lost",
         [](TFiles& f) { TFiles::Patch(f.Index, 34 + 4 * 31, TFiles::I32(0)); },
         {kIndexesBad},
         {kFixing, kFixed}},
        {"text index page of another type",
         [](TFiles& f) { f.Page(f.Layout.TextRoot, 0, {7}); },
         {kIndexesBad},
         {kFixing, kFixed}},
        {"text-index settings chain damaged",
         [](TFiles& f) { f.Page(f.Layout.SettingsPage, 0, {kPageLeaf}); },
         {"Invalid or corrupt text indexing parameters in index", kIndexesBad},
         {"Invalid or corrupt text indexing parameters in index, error fixed", kFixing, kFixed}},
        {"two records with one key of a unique index",
         [](TFiles& f) { f.Record(2, f.Layout.Offsets[kCod] + 1, TFiles::I32(10)); },
         duplicateKeyVerify,
         duplicateKeyRepair,
         false,
         2},
        {"two records with one key of a unique index, rebuild forced",
         [](TFiles& f) { f.Record(2, f.Layout.Offsets[kCod] + 1, TFiles::I32(10)); },
         {"Checksum for " + Part(2, 2) + ") is invalid and the data is most likely corrupted",
          kIndexesBad},
         {"Checksum for " + Part(2, 2) +
              ") is invalid and the data is most likely corrupted, error fixed",
          "Error rebuilding index keys for " + Part(2, 2) +
              "), error fixed but physical record deleted"},
         true,
         2},
        {"healthy, rebuild forced", nullptr, {}, {}, true},
        // Record 3's status byte is neither live nor deleted, so its slot number is the one left
        // in its bytes: that of the record the rebuild deletes. Its word keys name that slot
        // and stay all the same.
        {"a record naming the slot of a record the rebuild deletes",
         [](TFiles& f) {
             f.Record(2, f.Layout.Offsets[kCod] + 1, TFiles::I32(10));
             f.Record(3, 0, {117});
             f.Record(3, 1, TFiles::I32(2));
         },
         duplicateKeyVerify,
         duplicateKeyRepair,
         false,
         2},
    };
    int number = 0;
    for (const TDamageCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const std::string name = "T" + std::to_string(++number);
        TFiles files = Build(name);
        if (test.Damage) test.Damage(files);
        const bool healthy = test.VerifyLines.empty();
        const std::vector<std::string> before = {Contents(files.Data), Contents(files.Index),
                                                 Contents(files.Blob)};
        bool good = false;
        EXPECT_EQ(Run(name, {.VerifyOnly = true, .ForceIndexRebuild = test.ForceRebuild}, good),
                  test.VerifyLines);
        EXPECT_EQ(good, healthy);
        // A verification writes nothing.
        EXPECT_EQ(before, (std::vector<std::string>{Contents(files.Data), Contents(files.Index),
                                                    Contents(files.Blob)}));
        EXPECT_EQ(Run(name, {.ForceIndexRebuild = test.ForceRebuild}, good), test.RepairLines);
        EXPECT_EQ(good, test.RepairLines.empty());
        EXPECT_EQ(Run(name, {.VerifyOnly = true}, good), std::vector<std::string>{});
        EXPECT_TRUE(good);
        EXPECT_EQ(RecordCount(name), test.RecordsAfter);
    }
}

// The steps of a verification exactly as sent, for several progress steps: the record walk
// over the 4 record slots and the index trees (the index number over the 2 secondary indexes)
// by the percent rule, each ending once with 100.
TEST_F(TableVerifyTest, ARunReportsItsStepsInOrder) {
    Build("Agencias");
    auto cursor = Cursor();
    cursor->Modes().Exclusive = true;
    std::vector<std::string> steps;
    const std::string records = "Verifying record, index, and BLOB data ";
    const std::string indexes = "Verifying index data ";
    struct TCase {
        std::uint16_t ProgressSteps;
        std::vector<std::string> Records;
        std::vector<std::string> Indexes;
    };
    const TCase cases[] = {
        {0, {"100"}, {"100"}},
        {2, {"50", "100"}, {"50", "100"}},
        {4, {"25", "50", "75", "100"}, {"50", "100"}},
        {20, {"25", "50", "75", "100"}, {"50", "100"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ProgressSteps);
        session->SetProgressSteps(c.ProgressSteps);
        steps.clear();
        cursor->SetSteppedProgressHandler(&steps, CollectStep);
        EXPECT_TRUE(cursor->RepairTable({.VerifyOnly = true}));
        std::vector<std::string> expected = {"Verifying headers 0", "Verifying headers 100"};
        for (const std::string& percent : c.Records) expected.push_back(records + percent);
        for (const std::string& percent : c.Indexes) expected.push_back(indexes + percent);
        EXPECT_EQ(steps, expected);
    }
    session->SetProgressSteps(kDefaultProgressSteps);
    // Closing the cursor at the end of a run clears its event slots.
    steps.clear();
    cursor->SetSteppedProgressHandler(&steps, CollectStep);
    EXPECT_TRUE(cursor->RepairTable({.ForceIndexRebuild = true}));
    EXPECT_NE(std::find(steps.begin(), steps.end(), "Rebuilding indexes 100"), steps.end())
        << testing::PrintToString(steps);
}

TEST_F(TableVerifyTest, GuardsRefuseAnOpenSharedOrReadOnlyCursor) {
    Build("Agencias");
    auto open = Cursor();
    open->Modes().Exclusive = true;
    open->OpenCursor();
    EXPECT_EQ(Raised([&] { open->RepairTable({.VerifyOnly = true}); }).Code, KESTRA_TABLEOPEN);
    open->CloseCursor(false);
    auto shared = Cursor();
    EXPECT_EQ(Raised([&] { shared->RepairTable({.VerifyOnly = true}); }).Code,
              KESTRA_NEEDEXCLACCESS);
    auto readOnly = Cursor();
    readOnly->Modes().Exclusive = true;
    readOnly->Modes().ReadOnly = true;
    EXPECT_EQ(Raised([&] { readOnly->RepairTable({}); }).Code, KESTRA_OSEACCES);
    // A verification needs no write access; the modes are as they were afterwards.
    EXPECT_TRUE(readOnly->RepairTable({.VerifyOnly = true}));
    EXPECT_FALSE(readOnly->IsOpen());
    EXPECT_FALSE(readOnly->Modes().RepairOpen);
    EXPECT_FALSE(readOnly->Modes().NaturalOrder);
}

TEST_F(TableVerifyTest, AcceptedBlobIdsAreStampedOnTheBlocksByARepairOnly) {
    // The repair that ends an upgrade takes the field's BLOB id as the one its blocks carry.
    TFiles files = Build("Agencias");
    files.Block(1, 10, TFiles::I32(77));
    files.Block(files.Layout.LongBlob + 1, 10, TFiles::I32(78));
    bool good = false;
    EXPECT_EQ(Run("Agencias", {.VerifyOnly = true, .AcceptBlobIds = true}, good),
              std::vector<std::string>{});
    EXPECT_TRUE(good);
    EXPECT_EQ(Run("Agencias", {.VerifyOnly = true}, good),
              (std::vector<std::string>{
                  "Invalid BLOB offset in BLOB file for " + Part(1, 1) + ")",
                  "Invalid intra-block pointer in BLOB file for " + Part(3, 3) + ")",
                  "BLOB size mismatch in BLOB file for " + Part(3, 3) + ")"}));
    EXPECT_EQ(Run("Agencias", {.AcceptBlobIds = true}, good), std::vector<std::string>{});
    EXPECT_TRUE(good);
    EXPECT_EQ(Run("Agencias", {.VerifyOnly = true}, good), std::vector<std::string>{});
    EXPECT_TRUE(good);
}

TEST_F(TableVerifyTest, AMendedRecordLengthHoldsBeforeTheRecordsAreRead) {
    // The slots are read with the record length the repair of the header gives back.
    TFiles files = Build("Agencias");
    std::vector<std::uint8_t> length(2);
    StoreU16LE(length.data(), static_cast<std::uint16_t>(files.Layout.RecordLength + 8));
    TFiles::Patch(files.Data, 45, length);
    bool good = true;
    EXPECT_EQ(
        Run("Agencias", {}, good),
        (std::vector<std::string>{kDataHeaderRepaired,
                                  "Invalid physical record length in table header, error fixed"}));
    EXPECT_FALSE(good);
    EXPECT_EQ(Run("Agencias", {.VerifyOnly = true}, good), std::vector<std::string>{});
    EXPECT_TRUE(good);
    EXPECT_EQ(RecordCount("Agencias"), 3);
}

TEST_F(TableVerifyTest, AnIndexFileMadeAnewGetsItsRecordIdIndexFromTheRecords) {
    struct TCase {
        const char* Name;
        bool Missing;
    };
    for (const TCase& test : {TCase{"missing", true}, TCase{"cut off", false}}) {
        SCOPED_TRACE(test.Name);
        const std::string name = test.Missing ? "Missing" : "CutOff";
        TFiles files = Build(name);
        if (test.Missing) {
            std::filesystem::remove(files.Index);
        } else {
            std::filesystem::resize_file(files.Index, 600);
        }
        // Two cursors share the table object: only the first open rebuilds.
        auto first = Cursor(name);
        first->OpenCursor();
        auto second = Cursor(name);
        second->OpenCursor();
        EXPECT_EQ(second->GetIndexCount(), 0);
        EXPECT_TRUE(second->IsDefaultPrimaryIndex());
        EXPECT_EQ(second->GetTableRecordCount(), 3);
        EXPECT_EQ(second->RangeEndRank(), 3);
        second->SetCurrentIndex(kPrimaryIndexNumber);
        EXPECT_EQ(second->CheckIndexTree(), 3u);
        second->CloseCursor(false);
        first->CloseCursor(false);
        bool good = false;
        EXPECT_EQ(Run(name, {.VerifyOnly = true}, good), std::vector<std::string>{});
        EXPECT_TRUE(good);
    }
}

// A key field whose bytes are no value of its type (a BCD value of precision 99): its key
// cannot be built. Each run logs that as the slot's unexpected error and goes on; the repair keys
// every other record.
TEST_F(TableVerifyTest, AKeyFieldHoldingNoValueOfItsTypeIsTheErrorOfItsSlot) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Valor", TFieldDataType::Bcd),
                         Field(2, "Nome", TFieldDataType::String, 10)};
    definition.Indexes = {TIndexDescriptor{}, Index("PorValor", {1})};
    auto cursor = Cursor("Valores");
    cursor->Modes().Exclusive = true;
    cursor->CreateTable(definition, {});
    cursor->OpenCursor();
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    for (const char* nome : {"um", "dois"}) {
        cursor->InitRecord(record.data());
        const platform::TBcd zero{};
        cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&zero));
        cursor->SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(nome));
        cursor->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
    }
    const std::string data = cursor->Table()->DataFileName();
    const std::int64_t precision =
        cursor->Table()->DataFile().GetUnitAreaStart() + cursor->GetFieldDefAt(1).Offset + 1;
    const std::int64_t secondName = cursor->Table()->DataFile().GetUnitAreaStart() +
                                    cursor->Table()->DataFile().Header().RecordLength +
                                    cursor->GetFieldDefAt(2).Offset + 1;
    cursor->CloseCursor(false);
    TFiles::Patch(data, precision, {99});

    const std::string checksum =
        "Checksum for " + Part(1, 1) + ") is invalid and the data is most likely corrupted";
    const std::string unkeyed = "Unexpected error 'Invalid BCD value' during rebuild of index keys for " +
                                Part(1, 1) + "), continuing with repair";
    bool good = true;
    EXPECT_EQ(Run("Valores", {.VerifyOnly = true}, good),
              (std::vector<std::string>{checksum, kIndexesBad}));
    EXPECT_FALSE(good);
    EXPECT_EQ(Run("Valores", {}, good),
              (std::vector<std::string>{checksum + ", error fixed", kFixing, unkeyed, kFixed}));
    EXPECT_FALSE(good);
    // The record stays, and so does what the repair could not mend.
    EXPECT_EQ(Run("Valores", {.VerifyOnly = true}, good), std::vector<std::string>{kIndexesBad});
    EXPECT_EQ(RecordCount("Valores"), 2);
    // PorValor holds the record it could key.
    auto reader = Cursor("Valores");
    reader->OpenCursor();
    reader->SwitchIndex(1);
    reader->SetToBegin();
    std::vector<std::uint8_t> read(reader->GetRecordSize());
    int keyed = 0;
    while (reader->StepRecord(read.data(), true) == 0) ++keyed;
    EXPECT_EQ(keyed, 1);
    reader->CloseCursor(false);

    // A forced rebuild gathers the keys along its checking walk: slot 1's failure is still
    // told after every finding of the walk (slot 2's checksum), where a rebuild walking on its
    // own would meet it.
    TFiles::Patch(data, secondName, {'D'});
    EXPECT_EQ(Run("Valores", {.ForceIndexRebuild = true}, good),
              (std::vector<std::string>{"Checksum for " + Part(2, 2) +
                                            ") is invalid and the data is most likely "
                                            "corrupted, error fixed",
                                        unkeyed}));
    EXPECT_FALSE(good);
    EXPECT_EQ(RecordCount("Valores"), 2);
}

// A record whose auto-increment value is the highest there is: no last value is both at
// least the highest met and below the highest there is, so the repair says the counter cannot
// be fixed, and leaves the record's value.
TEST_F(TableVerifyTest, AnAutoIncrementValueAtTheTopLeavesTheCounterUnfixable) {
    TFiles files = Build("Agencias");
    files.Record(3, files.Layout.Offsets[kSeq] + 1, TFiles::I32(2147483647));
    const std::string checksum =
        "Checksum for " + Part(3, 3) + ") is invalid and the data is most likely corrupted";
    const std::string counter = "Invalid next available auto-increment value of 4";
    bool good = true;
    EXPECT_EQ(Run("Agencias", {.VerifyOnly = true}, good),
              (std::vector<std::string>{checksum, counter}));
    EXPECT_EQ(Run("Agencias", {}, good),
              (std::vector<std::string>{checksum + ", error fixed",
                                        counter + ", error cannot be fixed"}));
    EXPECT_EQ(Run("Agencias", {.VerifyOnly = true}, good), std::vector<std::string>{counter});
    EXPECT_FALSE(good);
}

// A table file that calls its last field computed: the repair fits the record length to the
// stored fields, which leaves the field's offset at the end of the record. The field has no
// slot in the record, whatever offset the file gives it: its value has its place behind the
// record in the cursor's buffers.
TEST_F(TableVerifyTest, AComputedFieldOfATableFileHasItsValueBehindTheRecord) {
    auto writer = Cursor("Agencias");
    writer->Modes().Exclusive = true;
    writer->CreateTable(AgencyDefinition(), {});
    writer->OpenCursor();
    std::vector<std::uint8_t> record(writer->GetRecordSize());
    writer->InitRecord(record.data());
    writer->SetFieldValue(1, record.data(), TFiles::I32(7).data());
    writer->SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>("Centro"));
    writer->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
    const std::string data = writer->Table()->DataFileName();
    writer->CloseCursor(false);
    TFiles::Patch(data, 512 + 2 * std::int64_t{kDescriptorSize} + 480, {1});
    bool good = true;
    Run("Agencias", {}, good);
    EXPECT_FALSE(good);

    auto reader = Cursor("Agencias");
    reader->OpenCursor();
    const std::uint16_t length = reader->Table()->DataFile().Header().RecordLength;
    // Where the file puts it, its value would end past the record.
    EXPECT_GT(reader->Table()->GetFieldDef(3)->Offset + 9u, length);
    EXPECT_EQ(reader->GetFieldDefAt(3).Offset, length);
    ASSERT_EQ(reader->GetRecordSize(), length + 9u);
    std::vector<std::uint8_t> read(reader->GetRecordSize());
    reader->SetToBegin();
    ASSERT_EQ(reader->GetNextRecord(read.data()), 0);
    std::vector<std::uint8_t> value(64);
    EXPECT_FALSE(reader->GetFieldValue(2, read.data(), value.data()));
    EXPECT_STREQ(reinterpret_cast<const char*>(value.data()), "Centro");
    EXPECT_TRUE(reader->GetFieldValue(3, read.data(), value.data()));
    reader->CloseCursor(false);
    EXPECT_EQ(Run("Agencias", {.VerifyOnly = true}, good), std::vector<std::string>{});
    EXPECT_TRUE(good);
}

TEST_F(TableVerifyTest, AHeaderTheOpenRefusesEndsTheRunWithItsError) {
    // More secondary indexes than the index file has slots for.
    TFiles files = Build("Agencias");
    TFiles::Patch(files.Index, 33, {40});
    for (const bool verifyOnly : {true, false}) {
        auto cursor = Cursor();
        cursor->Modes().Exclusive = true;
        std::vector<std::string> lines;
        cursor->SetLogHandler(&lines, CollectLine);
        EXPECT_EQ(Raised([&] { cursor->RepairTable({.VerifyOnly = verifyOnly}); }).Code,
                  KESTRA_HEADERCORRUPT);
        EXPECT_FALSE(cursor->IsOpen());
        EXPECT_FALSE(cursor->Modes().RepairOpen);
        EXPECT_TRUE(lines.empty());
    }
}

}  // namespace
}  // namespace engine::cursor::cursortest

namespace engine::cursor::cursortest {
namespace {

std::uintmax_t FileSize(const std::string& file) {
    std::ifstream stream(file, std::ios::binary | std::ios::ate);
    return static_cast<std::uintmax_t>(stream.tellg());
}

// Random bytes of random places of the three files: a run never fails in any other way than
// with an engine error from opening the table, and after a repair a verification is clean.
TEST_F(TableVerifyTest, RandomDamageIsRepairedOrRefusedAtOpen) {
    std::mt19937 random(20261212);
    const int rounds = 120;
    int repaired = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string name = "R" + std::to_string(round);
        TFiles files = Build(name);
        // Anywhere in a file, or in the record slots, the index pages and the BLOB blocks,
        // where damage is found by the run itself rather than by the header checks.
        const std::pair<const std::string*, std::int64_t> targets[] = {
            {&files.Data, files.Layout.RecordsStart},
            {&files.Index, static_cast<std::int64_t>(kIndexPageAreaStart)},
            {&files.Blob, 512}};
        std::string damage;
        const auto patches = 1 + random() % 6;
        for (std::uint32_t patch = 0; patch < patches; ++patch) {
            const auto& [file, areaStart] = targets[random() % 3];
            const std::int64_t start = random() % 2 == 0 ? 0 : areaStart;
            const auto size = static_cast<std::int64_t>(FileSize(*file));
            const auto offset = start + static_cast<std::int64_t>(random() % (size - start));
            const auto value = static_cast<std::uint8_t>(random());
            TFiles::Patch(*file, offset, {value});
            damage += file->substr(file->size() - 3) + "@" + std::to_string(offset) + "=" +
                      std::to_string(value) + " ";
        }
        SCOPED_TRACE(damage);
        bool good = false;
        std::vector<std::string> verifyLines;
        const TRaised verify = Raised([&] { verifyLines = Run(name, {.VerifyOnly = true}, good); });
        std::vector<std::string> repairLines;
        const TRaised repair = Raised([&] { repairLines = Run(name, {}, good); });
        if (verify.Code != 0) {
            EXPECT_EQ(repair.Code, verify.Code);
            continue;
        }
        if (repair.Code != 0) {
            // A data header whose descriptors the repair cannot make whole (a field of an
            // unknown type) is refused when the repair opens the mended table again.
            EXPECT_EQ(repair.Code, KESTRA_HEADERCORRUPT);
            EXPECT_TRUE(std::ranges::any_of(verifyLines, [](const std::string& line) {
                return line.ends_with(" in table header");
            }));
            continue;
        }
        ++repaired;
        // What is left is what the repair said it cannot fix.
        std::vector<std::string> unfixable;
        const std::string_view ending = ", error cannot be fixed";
        for (const std::string& line : repairLines) {
            if (line.ends_with(ending))
                unfixable.push_back(line.substr(0, line.size() - ending.size()));
        }
        EXPECT_EQ(Run(name, {.VerifyOnly = true}, good), unfixable);
        EXPECT_EQ(good, unfixable.empty());
    }
    // Most damage is within reach of a repair.
    EXPECT_GT(repaired, rounds / 2);
}

}  // namespace
}  // namespace engine::cursor::cursortest
