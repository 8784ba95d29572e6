// Table definitions through the cursor: every check with its error code and the names it
// reports, the normalisations a valid definition gets (trimmed names, sizes, physical sizes,
// offsets, key lengths, the default primary index, the text index), the index page size chosen
// for a set of indexes, and the field copies a cursor loads at open or installs for a result.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor {
namespace {

using namespace cursortest;

// One table-driven case: the edit applied to a fresh agency definition, the error code expected
// from validation (0 for none), and the field and index names the error must report. An empty
// field or index string means that name is not compared. The check callback runs only for cases
// expecting code 0.
struct DefinitionCase {
    const char* name;
    std::function<void(TTableDefinition&)> change;
    int code;
    // The field and index the error names.
    std::string field;
    std::string index;
    // For a valid definition: what the normalised definition must show.
    std::function<void(const TTableDefinition&)> check;
};

// Appends Boolean fields numbered and named after their position (F4, F5, ...) until the
// definition holds total fields. If it already holds that many, nothing is added. The test uses it
// to reach the 1024 and 1025 field limits.
void AddFields(TTableDefinition& d, std::size_t total) {
    for (std::size_t i = d.Fields.size(); i < total; ++i) {
        d.Fields.push_back(Field(static_cast<std::int16_t>(i + 1), "F" + std::to_string(i + 1),
                                 TFieldDataType::Boolean));
    }
}

// Each case validates its own copy of the agency definition through one cursor. Error cases check
// the code and the reported table, field and index. Valid cases inspect the definition, which
// validation normalises in place.
TEST_F(CursorTest, DefinitionChecksAndNormalisations) {
    using T = TFieldDataType;
    // The limits probed below: passwords of 1 to 128 non-blank characters, 1 to 1024 fields, index
    // pages of 1024 to 16384 bytes, BLOB blocks of 64 to 65536 bytes, String sizes of 1 to 512
    // (256 for wide), and compression levels of 0 to 9, allowed only on BLOBs. Values just outside
    // each range must fail.
    const std::vector<DefinitionCase> cases = {
        {"valid table: names, sizes, offsets, default primary, text index",
         [](TTableDefinition& d) {
             // Field 0 is the Integer Cod; its size and decimals must both be cleared by
             // validation.
             d.Fields[0].Size = 10;  // an Integer has no declared size
             d.Fields[0].Decimals = 2;
             // The surrounding blanks must be trimmed from the stored name.
             d.Fields[1].Name.assign("  Nome  ");
         },
         0, "", "",
         [](const TTableDefinition& d) {
             // Validation discards the declared size and decimals of an Integer rather than
             // rejecting them.
             EXPECT_EQ(d.Fields[0].Size, 0);
             EXPECT_EQ(d.Fields[0].Decimals, 0);
             EXPECT_EQ(d.Fields[0].PhysicalSize, 4);
             // The expected offsets leave one byte after each field's data: 25 + 4 + 1 = 30 for
             // Nome, and 30 + 41 + 1 = 72 for the third field.
             EXPECT_EQ(d.Fields[0].Offset, 25);
             EXPECT_EQ(d.Fields[1].Name.view(), "Nome");
             EXPECT_EQ(d.Fields[1].PhysicalSize, 41);
             EXPECT_EQ(d.Fields[1].Offset, 30);
             EXPECT_EQ(d.Fields[2].Offset, 72);
             // Whatever indexes the agency definition starts with, validation leaves exactly the
             // default primary.
             ASSERT_EQ(d.Indexes.size(), 1u);
             EXPECT_EQ(d.Indexes[0], MakeDefaultPrimaryIndex());
             // The text index gets a fixed name, key length, full compression and NoSubtreeCount
             // set to 1.
             EXPECT_EQ(d.TextIndex.Name.view(), "Sys Text");
             EXPECT_EQ(d.TextIndex.KeyLength, 68);
             EXPECT_EQ(d.TextIndex.Compression, icFull);
             EXPECT_EQ(d.TextIndex.NoSubtreeCount, 1);
         }},
        {"blank password",
         [](auto& d) { d.Encrypted = true, d.Password = "   "; },
         KESTRA_INVALIDPASSWORD,
         "",
         "",
         {}},
        {"128-character password",
         [](auto& d) { d.Encrypted = true, d.Password = std::string(128, 'p'); },
         0,
         "",
         "",
         {}},
        {"129-character password",
         [](auto& d) { d.Encrypted = true, d.Password = std::string(129, 'p'); },
         KESTRA_INVALIDPASSWORD,
         "",
         "",
         {}},
        {"installed locale", [](auto& d) { d.LocaleId = 1046; }, 0, "", "", {}},
        {"locale not installed",
         [](auto& d) { d.LocaleId = 1049; },
         KESTRA_CANNOTLOADLDDRV,
         "",
         "",
         {}},
        {"no fields", [](auto& d) { d.Fields.clear(); }, KESTRA_FLDLIMIT, "", "", {}},
        {"1024 fields", [](auto& d) { AddFields(d, 1024); }, 0, "", "", {}},
        {"1025 fields", [](auto& d) { AddFields(d, 1025); }, KESTRA_FLDLIMIT, "", "", {}},
        {"page size 1024", [](auto& d) { d.IndexPageSize = 1024; }, 0, "", "", {}},
        {"page size 16384", [](auto& d) { d.IndexPageSize = 16384; }, 0, "", "", {}},
        {"page size 1016", [](auto& d) { d.IndexPageSize = 1016; }, KESTRA_INDEXLIMIT, "", "", {}},
        {"page size 16392",
         [](auto& d) { d.IndexPageSize = 16392; },
         KESTRA_INDEXLIMIT,
         "",
         "",
         {}},
        {"31 secondary indexes",
         [](auto& d) {
             // The empty descriptor takes the primary slot, and the 31 named secondaries on field
             // 1 then push the count past the limit.
             d.Indexes.emplace_back();
             for (int i = 0; i < 31; ++i) d.Indexes.push_back(Index("I" + std::to_string(i), {1}));
         },
         KESTRA_INDEXLIMIT,
         "",
         "",
         {}},
        {"block size 64", [](auto& d) { d.BlobBlockSize = 64; }, 0, "", "", {}},
        {"block size 65536", [](auto& d) { d.BlobBlockSize = 65536; }, 0, "", "", {}},
        {"block size 56", [](auto& d) { d.BlobBlockSize = 56; }, KESTRA_BLOBLIMIT, "", "", {}},
        {"block size 65544",
         [](auto& d) { d.BlobBlockSize = 65544; },
         KESTRA_BLOBLIMIT,
         "",
         "",
         {}},
        {"RecordID in lower case with blanks",
         [](auto& d) { d.Fields[1].Name.assign(" recordid "); },
         KESTRA_INVALIDFIELDNAME,
         "recordid",
         "",
         {}},
        {"RecordHash",
         [](auto& d) { d.Fields[1].Name.assign("RECORDHASH"); },
         KESTRA_INVALIDFIELDNAME,
         "RECORDHASH",
         "",
         {}},
        {"empty name",
         [](auto& d) { d.Fields[1].Name.assign("  "); },
         KESTRA_INVALIDFIELDNAME,
         "",
         "",
         {}},
        {"name beginning with a digit",
         [](auto& d) { d.Fields[1].Name.assign("1Nome"); },
         KESTRA_INVALIDFIELDNAME,
         "1Nome",
         "",
         {}},
        {"name beginning with an accented letter",
         [](auto& d) { d.Fields[1].Name.assign("\xC9poca"); },
         0,
         "",
         "",
         {}},
        {"names differing in case only",
         [](auto& d) { d.Fields[2].Name.assign("NOME"); },
         KESTRA_INVALIDFIELDNAME,
         "Nome",
         "",
         {}},
        {"two fields with one number",
         [](auto& d) { d.Fields[2].Number = 2; },
         KESTRA_INVALIDFLDTYPE,
         "Nome",
         "",
         {}},
        {"type 0",
         [](auto& d) { d.Fields[1].DataType = T::None; },
         KESTRA_INVALIDFLDTYPE,
         "Nome",
         "",
         {}},
        {"unknown type code",
         [](auto& d) { d.Fields[1].DataType = static_cast<T>(13); },
         KESTRA_INVALIDFLDTYPE,
         "Nome",
         "",
         {}},
        {"String of 512", [](auto& d) { d.Fields[1].Size = 512; }, 0, "", "", {}},
        {"String of 513",
         [](auto& d) { d.Fields[1].Size = 513; },
         KESTRA_INVALIDFLDTYPE,
         "Nome",
         "",
         {}},
        {"String of 0",
         [](auto& d) { d.Fields[1].Size = 0; },
         KESTRA_INVALIDFLDTYPE,
         "Nome",
         "",
         {}},
        {"wide String of 256",
         [](auto& d) { d.Fields[1].SubType = TFieldSubType::WideChar, d.Fields[1].Size = 256; }, 0,
         "", "", [](const TTableDefinition& d) { EXPECT_EQ(d.Fields[1].PhysicalSize, 513); }},
        {"wide String of 257",
         [](auto& d) { d.Fields[1].SubType = TFieldSubType::WideChar, d.Fields[1].Size = 257; },
         KESTRA_INVALIDFLDTYPE,
         "Nome",
         "",
         {}},
        {"Bytes of 513",
         [](auto& d) { d.Fields[1].DataType = T::Bytes, d.Fields[1].Size = 513; },
         KESTRA_INVALIDFLDTYPE,
         "Nome",
         "",
         {}},
        {"BCD keeps its decimals",
         [](auto& d) { d.Fields[0].DataType = T::Bcd, d.Fields[0].Decimals = 4; }, 0, "", "",
         [](const TTableDefinition& d) {
             // Unlike the Integer in the first case, a BCD field keeps its decimals, and the
             // physical decimals follow them.
             EXPECT_EQ(d.Fields[0].Decimals, 4);
             EXPECT_EQ(d.Fields[0].PhysicalDecimals, 4);
             EXPECT_EQ(d.Fields[0].PhysicalSize, 34);
         }},
        {"Date defaulting to current_date",
         [](auto& d) {
             // The current_date keyword is matched regardless of case and is accepted on Date and
             // on Timestamp fields.
             d.Fields[0].DataType = T::Date, d.Fields[0].DefaultValue.assign("current_date");
         },
         0,
         "",
         "",
         {}},
        {"Timestamp defaulting to CURRENT_DATE",
         [](auto& d) {
             d.Fields[0].DataType = T::Timestamp, d.Fields[0].DefaultValue.assign("CURRENT_DATE");
         },
         0,
         "",
         "",
         {}},
        {"Date defaulting to CURRENT_TIME",
         [](auto& d) {
             // CURRENT_TIME is rejected as a Date default; the error names Cod, the first field.
             d.Fields[0].DataType = T::Date, d.Fields[0].DefaultValue.assign("CURRENT_TIME");
         },
         KESTRA_INVALIDVCHKSTRUCT,
         "Cod",
         "",
         {}},
        {"BLOB with a default",
         [](auto& d) { d.Fields[2].DefaultValue.assign("x"); },
         KESTRA_INVALIDVCHKSTRUCT,
         "Obs",
         "",
         {}},
        {"Integer minimum that is no number",
         [](auto& d) { d.Fields[0].MinValue.assign("abc"); },
         KESTRA_INVALIDVCHKSTRUCT,
         "Cod",
         "",
         {}},
        {"Integer maximum 99", [](auto& d) { d.Fields[0].MaxValue.assign("99"); }, 0, "", "", {}},
        {"compression 9 on a BLOB",
         [](auto& d) { d.Fields[2].CompressionLevel = 9; },
         0,
         "",
         "",
         {}},
        {"compression 10 on a BLOB",
         [](auto& d) { d.Fields[2].CompressionLevel = 10; },
         KESTRA_INVALIDFLDTYPE,
         "Obs",
         "",
         {}},
        {"compression 1 on a String",
         [](auto& d) { d.Fields[1].CompressionLevel = 1; },
         KESTRA_INVALIDFLDTYPE,
         "Nome",
         "",
         {}},
        {"computed column in a table",
         [](auto& d) { d.Fields[1].Computed = 1; },
         KESTRA_INVALIDFLDTYPE,
         "Nome",
         "",
         {}},
        {"primary key on one Integer", [](auto& d) { d.Indexes = {Index("Junk", {1})}; }, 0, "", "",
         [](const TTableDefinition& d) {
             // A primary index loses whatever name it was given and is forced unique. Its Integer
             // key takes 5 bytes.
             EXPECT_EQ(d.Indexes[0].Name.view(), "");
             EXPECT_EQ(d.Indexes[0].Unique, 1);
             EXPECT_EQ(d.Indexes[0].FieldCount, 1);
             EXPECT_EQ(d.Indexes[0].KeyLength, 5);
         }},
        {"secondary on one Integer, not unique",
         [](auto& d) {
             // An empty descriptor at position 0 stands for the primary; the secondary's name must
             // come back trimmed.
             d.Indexes = {TIndexDescriptor{}, Index("  PorCodigo ", {1})};
         },
         0, "", "",
         [](const TTableDefinition& d) {
             EXPECT_EQ(d.Indexes[1].Name.view(), "PorCodigo");
             // A non-unique index adds 4 key bytes: the Integer's 5 plus 4 gives 9.
             EXPECT_EQ(d.Indexes[1].KeyLength, 9);
         }},
        {"secondary on Nome and RecordHash, unique",
         [](auto& d) {
             // Field number -2 stands for RecordHash in a key field list.
             d.Indexes = {TIndexDescriptor{}, Index("N", {2, -2}, true)};
         },
         0, "", "",
         [](const TTableDefinition& d) {
             EXPECT_EQ(d.Indexes[1].FieldCount, 2);
             // Nome takes 42 key bytes and RecordHash 17; the index is unique, so the 4-byte
             // addition does not apply.
             EXPECT_EQ(d.Indexes[1].KeyLength, 42 + 17);
         }},
        {"secondary without a name",
         [](auto& d) {
             // A name that is blank once trimmed is rejected.
             d.Indexes = {TIndexDescriptor{}, Index(" ", {1})};
         },
         KESTRA_INVALIDINDEXNAME,
         "",
         "",
         {}},
        {"secondary name beginning with a digit",
         [](auto& d) {
             // Index names follow the field-name rule on a leading digit; the error reports the
             // index by its given name.
             d.Indexes = {TIndexDescriptor{}, Index("9x", {1})};
         },
         KESTRA_INVALIDINDEXNAME,
         "",
         "9x",
         {}},
        {"two secondaries differing in case only",
         [](auto& d) {
             // "IX " is trimmed and matches "Ix" without regard to case; the error names the first
             // of the two.
             d.Indexes = {TIndexDescriptor{}, Index("Ix", {1}), Index("IX ", {2})};
         },
         KESTRA_INDEXEXISTS,
         "",
         "Ix",
         {}},
        {"a gap in the key field list",
         [](auto& d) {
             d.Indexes = {TIndexDescriptor{}, Index("Ix", {1})};
             // Entry 1 stays zero while entry 2 is set, so the list has a hole. The error reports
             // the zero as the field.
             d.Indexes[1].FieldNumbers[2] = 2;
         },
         KESTRA_INVALIDIDXDESC,
         "0",
         "Ix",
         {}},
        {"a key field that does not exist",
         [](auto& d) {
             // Field 9 is not in the table; the error reports the number as text.
             d.Indexes = {TIndexDescriptor{}, Index("Ix", {1, 9})};
         },
         KESTRA_INVALIDIDXDESC,
         "9",
         "Ix",
         {}},
        {"a BLOB key field in the primary index",
         [](auto& d) { d.Indexes = {Index("", {3})}; },
         KESTRA_SEARCHCOLREQD,
         "Obs",
         "Primary",
         {}},
        {"a 400-character key on 1024-byte pages",
         [](auto& d) {
             // The key of 400 + 2 + 4 = 406 bytes is rejected on 1024-byte pages.
             d.IndexPageSize = 1024;
             d.Fields[1].Size = 400;
             d.Indexes = {TIndexDescriptor{}, Index("Longo", {2})};
         },
         KESTRA_INVALIDKEY,
         "",
         "Longo",
         {}},
        {"a 400-character key on 4096-byte pages",
         [](auto& d) {
             // With IndexPageSize left as the agency definition has it, the same 406-byte key is
             // accepted.
             d.Fields[1].Size = 400;
             d.Indexes = {TIndexDescriptor{}, Index("Longo", {2})};
         },
         0, "", "", [](const TTableDefinition& d) { EXPECT_EQ(d.Indexes[1].KeyLength, 402 + 4); }},
        {"text index on an Integer",
         [](auto& d) { d.TextIndex.FieldNumbers[0] = 1; },
         KESTRA_SEARCHCOLREQD,
         "Cod",
         "Sys Text",
         {}},
        {"text index on a field that does not exist",
         [](auto& d) { d.TextIndex.FieldNumbers[0] = 7; },
         KESTRA_INVALIDIDXDESC,
         "7",
         "Sys Text",
         {}},
        {"text index on a String and a memo",
         [](auto& d) {
             // The text index accepts the String Nome and the third field, Obs, together.
             d.TextIndex.FieldNumbers[0] = 2;
             d.TextIndex.FieldNumbers[1] = 3;
         },
         0,
         "",
         "",
         {}},
    };
    // One cursor serves every case, so validation must not depend on what an earlier case left
    // behind.
    auto cursor = Cursor();
    for (const DefinitionCase& c : cases) {
        // A fresh copy per case keeps one case's edits and normalisations out of the next.
        TTableDefinition definition = AgencyDefinition();
        c.change(definition);
        // Raised runs the call and returns what it raised; a call that raises nothing gives code
        // 0.
        const TRaised raised = Raised([&] { cursor->ValidateTableDefinition(definition, false); });
        EXPECT_EQ(raised.Code, c.code) << c.name;
        if (c.code != 0) {
            // Every error names the table Agencias, whatever field or index it also reports.
            EXPECT_EQ(raised.Table, "Agencias") << c.name;
            if (!c.field.empty()) {
                EXPECT_EQ(raised.Field, c.field) << c.name;
            }
            if (!c.index.empty()) {
                EXPECT_EQ(raised.Index, c.index) << c.name;
            }
        } else if (c.check) {
            // The trace puts the case name on any failure inside the check callback.
            SCOPED_TRACE(c.name);
            c.check(definition);
        }
    }
}

// Messages name the table and the offending field or index in quotes. Each expected text is
// matched as a substring, so the message may carry more.
TEST_F(CursorTest, DefinitionErrorsCarryTheirMessages) {
    struct MessageCase {
        std::function<void(TTableDefinition&)> change;
        const char* text;
    };
    const std::vector<MessageCase> cases = {
        {[](auto& d) { d.Fields[1].Name.assign("1x"); },
         "Invalid or duplicate field name '1x' specified for the table 'Agencias'"},
        {[](auto& d) {
             d.Indexes = {TIndexDescriptor{}, Index("Ix", {1, 9})};
         },
         "Invalid field number '9' specified in the index 'Ix' for the table 'Agencias'"},
        {[](auto& d) { d.Indexes = {Index("", {3})}; },
         "Invalid field 'Obs' specified for the index 'Primary' in the table 'Agencias'"},
    };
    auto cursor = Cursor();
    // The display name carries a folder and an extension, yet the messages must still say
    // 'Agencias'.
    cursor->SetDisplayName("/somewhere/Agencias.dat");
    for (const MessageCase& c : cases) {
        TTableDefinition definition = AgencyDefinition();
        c.change(definition);
        const TRaised raised = Raised([&] { cursor->ValidateTableDefinition(definition, false); });
        // On failure the whole message is printed so the mismatch is visible.
        EXPECT_NE(raised.Message.find(c.text), std::string::npos) << raised.Message;
    }
}

// The page size is the smallest of 4096, 8192 and 16384 that fits the longest key. Worked through
// the cases: 250 + 2 + 4 = 256 stays at 4096, 251 gives 257 and moves to 8192, a unique 510 gives
// 512 and needs 8192, and 594 + 2 + 4 = 600 needs 16384.
TEST_F(CursorTest, IndexPageSizeFollowsTheLongestKey) {
    struct PageCase {
        const char* name;
        std::uint16_t stringSize;  // 0: no secondary index
        bool unique;
        std::uint32_t pageSize;
    };
    // A String of size s takes s + 2 key bytes; a non-unique index adds 4.
    const std::vector<PageCase> cases = {
        {"default primary alone", 0, false, 4096}, {"key of 256", 250, false, 4096},
        {"key of 257", 251, false, 8192},          {"key of 300", 294, false, 8192},
        {"unique key of 512", 510, true, 8192},    {"key of 600", 594, false, 16384},
    };
    auto cursor = Cursor();
    for (const PageCase& c : cases) {
        std::vector<TFieldDescriptor> fields = {
            Field(1, "Cod", TFieldDataType::Integer),
            Field(2, "Texto", TFieldDataType::String, c.stringSize)};
        std::vector<TIndexDescriptor> indexes = {TIndexDescriptor{}};
        if (c.stringSize != 0) indexes.push_back(Index("Ix", {2}, c.unique));
        EXPECT_EQ(cursor->ComputeIndexPageSize(fields, indexes), c.pageSize) << c.name;
        EXPECT_EQ(indexes[0], MakeDefaultPrimaryIndex()) << c.name;
    }
}

// Opening the table loads one field copy per stored field, with flags summarising subtypes,
// requirements and defaults. Installing result columns replaces those copies. Closing drops them.
TEST_F(CursorTest, OpenLoadsFieldCopiesAndTheirFlags) {
    TTableDefinition definition = AgencyDefinition();
    // AutoInc, Required and the default on the new fourth field drive HasAutoIncFields,
    // HasConstraints and HasDefaults respectively.
    definition.Fields[0].SubType = TFieldSubType::AutoInc;
    definition.Fields[1].Required = 1;
    definition.Fields.push_back(Field(4, "Ativo", TFieldDataType::Boolean));
    definition.Fields[3].DefaultValue.assign("True");
    // Create stores the definition in the test folder so that OpenCursor has a table to load.
    Create(definition);

    auto cursor = Cursor();
    cursor->OpenCursor();
    ASSERT_EQ(cursor->GetFieldCount(), 4);
    EXPECT_TRUE(cursor->HasAutoIncFields());
    EXPECT_TRUE(cursor->HasConstraints());
    EXPECT_TRUE(cursor->HasDefaults());
    EXPECT_FALSE(cursor->HasComputedColumns());
    const TCursorField* nome = cursor->Field(2);
    ASSERT_NE(nome, nullptr);
    EXPECT_EQ(nome->Descriptor.Name.view(), "Nome");
    // The origin name is qualified with the table name, and the origin database is the folder the
    // table lives in.
    EXPECT_EQ(nome->OriginName.view(), "Agencias.Nome");
    EXPECT_EQ(nome->OriginDatabase.view(), folder.Path());
    EXPECT_EQ(nome->SourceFieldNumber, 2);
    EXPECT_EQ(nome->Position, 2);
    EXPECT_EQ(cursor->Field(5), nullptr);

    // A result's columns: a computed column goes behind the stored record.
    std::vector<TFieldDescriptor> columns;
    // The open cursor's descriptors are copied so the result columns start as the stored fields.
    for (const TCursorField& field : cursor->Fields()) columns.push_back(field.Descriptor);
    TFieldDescriptor total = Field(5, "Total", TFieldDataType::Float);
    total.Computed = 1;
    columns.push_back(total);
    // The stored record size is read before the install, because installing a computed column
    // enlarges it.
    const std::uint16_t stored = cursor->GetRecordSize();
    cursor->InstallFieldDefs(columns);
    EXPECT_EQ(cursor->GetFieldCount(), 5);
    EXPECT_TRUE(cursor->HasComputedColumns());
    // The computed column is placed right after the stored record, and the record grows by 9 bytes
    // for the Float.
    EXPECT_EQ(cursor->Field(5)->Descriptor.Offset, stored);
    EXPECT_EQ(cursor->GetRecordSize(), stored + 9);

    // The columns are checked as any definition is, and a cursor holds at most 1024.
    columns.push_back(Field(6, "Total", TFieldDataType::Integer));
    // The duplicate name Total shows that installed columns go through the same name checks as a
    // table definition.
    EXPECT_EQ(Raised([&] { cursor->InstallFieldDefs(columns); }).Code, KESTRA_INVALIDFIELDNAME);
    // The 1025 columns include many duplicates, yet the field limit is reported, so the count is
    // checked before the names.
    columns.resize(1025, Field(0, "X", TFieldDataType::Integer));
    EXPECT_EQ(Raised([&] { cursor->InstallFieldDefs(columns); }).Code, KESTRA_FLDLIMIT);
    // Both failed installs leave the five columns of the last successful install in place.
    EXPECT_EQ(cursor->GetFieldCount(), 5);
    cursor->CloseCursor(false);
    // Closing the cursor discards every field copy.
    EXPECT_EQ(cursor->GetFieldCount(), 0);
    EXPECT_TRUE(cursor->Fields().empty());
}

}  // namespace
}  // namespace engine::cursor
