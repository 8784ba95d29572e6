// Table restructuring: which definition changes need converted records or a rebuilt index,
// fields renumbered to their positions, and descriptor changes made in place on an open table.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/support/ChildProcess.h"

namespace engine::cursor::cursortest {
namespace {

// Builds the field through Field and then sets PhysicalSize to the given byte count itself, so the
// comparisons below always see that exact physical size.
TFieldDescriptor Sized(std::int16_t number, std::string_view name, TFieldDataType type,
                       std::uint16_t physicalSize) {
    TFieldDescriptor field = Field(number, name, type, physicalSize);
    field.PhysicalSize = physicalSize;
    return field;
}

// Every index built here is named "PorNome" and has KeyLength 42, with FieldCount equal to the
// number of entries given. Two descriptors made by it therefore differ only in what a test case
// changes afterwards.
TIndexDescriptor KeyOn(std::vector<std::int16_t> numbers, bool unique = false) {
    TIndexDescriptor index = Index("PorNome", numbers, unique);
    index.FieldCount = static_cast<std::uint8_t>(numbers.size());
    index.KeyLength = 42;
    return index;
}

// Each case copies the stored descriptor, applies one change and expects FieldDefChanged to report
// whether existing records must be converted. Name, description, a memo turned graphic and a
// default differing only in letter case ('Ana' against 'ANA') keep the records as they are. A new
// number, type, size, decimals, required flag, case rule, compression, a really different default,
// minimum or maximum need conversion.
TEST(CursorAlterDefinitionTest, FieldChangesThatNeedConvertedRecords) {
    struct TCase {
        const char* what;
        void (*change)(TFieldDescriptor&);
        bool converts;
    };
    const TCase cases[] = {
        {"nothing", [](TFieldDescriptor&) {}, false},
        {"name", [](TFieldDescriptor& f) { f.Name.assign("Apelido"); }, false},
        {"description", [](TFieldDescriptor& f) { f.Description.assign("quem"); }, false},
        {"memo to graphic", [](TFieldDescriptor& f) { f.SubType = TFieldSubType::Graphic; }, false},
        {"default in other case", [](TFieldDescriptor& f) { f.DefaultValue.assign("'ANA'"); },
         false},
        {"number", [](TFieldDescriptor& f) { f.Number = 9; }, true},
        {"type", [](TFieldDescriptor& f) { f.DataType = TFieldDataType::Integer; }, true},
        {"longer", [](TFieldDescriptor& f) { f.PhysicalSize = 41; }, true},
        {"decimals", [](TFieldDescriptor& f) { f.PhysicalDecimals = 2; }, true},
        {"required", [](TFieldDescriptor& f) { f.Required = 1; }, true},
        {"upper case", [](TFieldDescriptor& f) { f.CharCase = 2; }, true},
        {"compression", [](TFieldDescriptor& f) { f.CompressionLevel = 6; }, true},
        {"default", [](TFieldDescriptor& f) { f.DefaultValue.assign("'Eva'"); }, true},
        {"minimum", [](TFieldDescriptor& f) { f.MinValue.assign("'B'"); }, true},
        {"maximum", [](TFieldDescriptor& f) { f.MaxValue.assign("'Y'"); }, true},
    };
    // The starting point every case edits: field 2, a 40-byte String with subtype Memo and default
    // 'Ana'.
    TFieldDescriptor stored = Sized(2, "Nome", TFieldDataType::String, 40);
    stored.SubType = TFieldSubType::Memo;
    stored.DefaultValue.assign("'Ana'");
    for (const TCase& c : cases) {
        TFieldDescriptor replacement = stored;
        c.change(replacement);
        // The streamed name tells which of the cases failed, since all of them share the one
        // expectation.
        EXPECT_EQ(TDataCursor::FieldDefChanged(stored, replacement), c.converts) << c.what;
    }
}

// The check is not symmetric. Turning a plain Integer into AutoInc needs converted records, while
// turning AutoInc back into a plain Integer does not.
TEST(CursorAlterDefinitionTest, AutoIncrementConvertsOnlyFromNoSubtype) {
    TFieldDescriptor plain = Sized(1, "Cod", TFieldDataType::Integer, 4);
    TFieldDescriptor autoInc = plain;
    autoInc.SubType = TFieldSubType::AutoInc;
    EXPECT_TRUE(TDataCursor::FieldDefChanged(plain, autoInc));
    EXPECT_FALSE(TDataCursor::FieldDefChanged(autoInc, plain));
}

// The field lists IndexDefChanged compares. Index 1 of the vector is Nome, the key field of the
// stored index; index 2 is Cidade, which no stored key uses.
class CursorAlterIndexTest : public CursorTest {
  protected:
    std::vector<TFieldDescriptor> storedFields = {Sized(1, "Cod", TFieldDataType::Integer, 4),
                                                  Sized(2, "Nome", TFieldDataType::String, 20),
                                                  Sized(3, "Cidade", TFieldDataType::String, 20)};
};

// Each case may change the index, the new field list, or both, and expects IndexDefChanged to say
// whether the keys must be rebuilt. Renaming the index or a key field, or widening a non-key
// field, keeps the keys. Anything that changes key bytes or key order needs a rebuild: a wider key
// field, key length, uniqueness, case rule, compression, a descending field, another field or one
// more field.
TEST_F(CursorAlterIndexTest, IndexChangesThatNeedARebuild) {
    struct TCase {
        const char* what;
        void (*changeIndex)(TIndexDescriptor&);
        void (*changeFields)(std::vector<TFieldDescriptor>&);
        bool rebuilds;
    };
    const TCase cases[] = {
        {"nothing", [](TIndexDescriptor&) {}, [](std::vector<TFieldDescriptor>&) {}, false},
        {"index renamed", [](TIndexDescriptor& i) { i.Name.assign("Outro"); },
         [](std::vector<TFieldDescriptor>&) {}, false},
        {"key field renamed", [](TIndexDescriptor&) {},
         [](std::vector<TFieldDescriptor>& f) { f[1].Name.assign("Apelido"); }, false},
        {"other field longer", [](TIndexDescriptor&) {},
         [](std::vector<TFieldDescriptor>& f) { f[2].PhysicalSize = 30; }, false},
        {"key field longer", [](TIndexDescriptor&) {},
         [](std::vector<TFieldDescriptor>& f) { f[1].PhysicalSize = 30; }, true},
        {"key length", [](TIndexDescriptor& i) { i.KeyLength = 50; },
         [](std::vector<TFieldDescriptor>&) {}, true},
        {"unique", [](TIndexDescriptor& i) { i.Unique = 1; }, [](std::vector<TFieldDescriptor>&) {},
         true},
        {"case-insensitive", [](TIndexDescriptor& i) { i.CaseInsensitive = 1; },
         [](std::vector<TFieldDescriptor>&) {}, true},
        {"compression", [](TIndexDescriptor& i) { i.Compression = icFull; },
         [](std::vector<TFieldDescriptor>&) {}, true},
        {"descending key field", [](TIndexDescriptor& i) { i.FieldDescending[1] = 1; },
         [](std::vector<TFieldDescriptor>&) {}, true},
        {"other key field", [](TIndexDescriptor& i) { i.FieldNumbers[1] = 3; },
         [](std::vector<TFieldDescriptor>&) {}, true},
        {"one more key field",
         [](TIndexDescriptor& i) {
             // A third key position is added on Cidade (field 3), growing the key from two fields
             // to three.
             i.FieldCount = 3;
             i.FieldNumbers[2] = 3;
         },
         [](std::vector<TFieldDescriptor>&) {}, true},
    };
    // The stored key is on -1 and then Nome. Cases that touch FieldNumbers[1] or
    // FieldDescending[1] act on the Nome position.
    const TIndexDescriptor stored = KeyOn({-1, 2});
    // The cursor is never opened; the comparison only uses the descriptors and field lists passed
    // to it.
    auto cursor = Cursor();
    for (const TCase& c : cases) {
        TIndexDescriptor replacement = stored;
        std::vector<TFieldDescriptor> newFields = storedFields;
        c.changeIndex(replacement);
        c.changeFields(newFields);
        // The old and new field lists are passed together, so a size change of a key field shows
        // up even when the index descriptor itself is unchanged.
        EXPECT_EQ(cursor->IndexDefChanged(stored, replacement, storedFields, newFields), c.rebuilds)
            << c.what;
    }
}

// The replacement key names field 7, which no field in the list has. The comparison must raise
// KESTRA_OUTOFRANGE and name that number in its message.
TEST_F(CursorAlterIndexTest, KeyFieldThatNoNewFieldHasIsOutOfRange) {
    auto cursor = Cursor();
    const TIndexDescriptor stored = KeyOn({2});
    const TIndexDescriptor replacement = KeyOn({7});
    const TRaised raised =
        Raised([&] { cursor->IndexDefChanged(stored, replacement, storedFields, storedFields); });
    EXPECT_EQ(raised.Code, KESTRA_OUTOFRANGE);
    EXPECT_NE(raised.Message.find('7'), std::string::npos) << raised.Message;
}

// Fields are renumbered to their 1-based positions, and every index key is remapped to match. Here
// field 3 becomes 1, field 1 becomes 2 and field 9 becomes 3, so the key {9, 3, -1} becomes {3, 1,
// ...} and {-2, 1} becomes {..., 2}.
TEST(CursorAlterDefinitionTest, RenumberFollowsPositionsInIndexes) {
    // A field deleted (2), one added (9) and the order changed: 3, 1, 9.
    std::vector<TFieldDescriptor> fields = {Sized(3, "Cidade", TFieldDataType::String, 20),
                                            Sized(1, "Cod", TFieldDataType::Integer, 4),
                                            Sized(9, "Novo", TFieldDataType::String, 10)};
    // The negative entries are expected afterwards to come out as kRecordIdFieldNumber and
    // kRecordHashFieldNumber, not as positions of real fields.
    std::vector<TIndexDescriptor> indexes = {KeyOn({1}, true), KeyOn({9, 3, -1}), KeyOn({-2, 1})};
    TDataCursor::RenumberFieldsToPositions(fields, indexes);
    EXPECT_EQ(fields[0].Number, 1);
    EXPECT_EQ(fields[1].Number, 2);
    EXPECT_EQ(fields[2].Number, 3);
    // Only the numbers move; each descriptor keeps its place in the vector, so Cidade stays first.
    EXPECT_EQ(fields[0].Name.view(), "Cidade");
    EXPECT_EQ(indexes[0].FieldNumbers[0], 2);
    EXPECT_EQ(indexes[1].FieldNumbers[0], 3);
    EXPECT_EQ(indexes[1].FieldNumbers[1], 1);
    EXPECT_EQ(indexes[1].FieldNumbers[2], kRecordIdFieldNumber);
    EXPECT_EQ(indexes[2].FieldNumbers[0], kRecordHashFieldNumber);
    EXPECT_EQ(indexes[2].FieldNumbers[1], 2);
}

// Renaming a field and changing its description on an open exclusive table must leave every stored
// record byte untouched. Both changes must still be there after reopening.
TEST_F(CursorAlterIndexTest, DescriptorChangeRewritesNoRecord) {
    Create(AgencyDefinition());
    std::size_t recordBytes = 0;
    {
        auto cursor = Cursor();
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        for (int i = 0; i < 3; ++i) AppendEmptyRecord(*cursor);
        // The record size is taken while the cursor is open, so the tail of the file can be
        // compared byte by byte later.
        recordBytes = cursor->GetRecordSize();
        cursor->CloseCursor(false);
    }
    // The three record slots at the end of the data file.
    auto slots = [&] {
        // The whole data file is read, and only its last three record lengths are compared, on the
        // basis that the three appended records sit at the end of the file.
        const auto file = storagetest::ReadFile(DataFile());
        return std::vector<std::uint8_t>(file.end() - static_cast<std::ptrdiff_t>(3 * recordBytes),
                                         file.end());
    };
    const std::vector<std::uint8_t> before = slots();

    auto cursor = Cursor();
    cursor->Modes().Exclusive = true;
    cursor->OpenCursor();
    // The definition is taken by position and edited as a copy; UpdateFieldDef writes it back in
    // place.
    TFieldDescriptor renamed = cursor->GetFieldDefAt(2);
    renamed.Name.assign("Designacao");
    renamed.Description.assign("nome da agencia");
    cursor->UpdateFieldDef(2, renamed);
    EXPECT_EQ(cursor->GetFieldDefAt(2).Name.view(), "Designacao");
    cursor->CloseCursor(false);

    EXPECT_EQ(slots(), before);
    auto reopened = Cursor();
    reopened->OpenCursor();
    EXPECT_EQ(reopened->GetFieldDefAt(2).Name.view(), "Designacao");
    EXPECT_EQ(reopened->GetFieldDefAt(2).Description.view(), "nome da agencia");
    // The record count confirms that no record was added or dropped by the descriptor update.
    EXPECT_EQ(reopened->Table()->DataFile().GetRecordCount(), 3);
}

// Cod (Integer, 1), Nome (String 20, 2), Cep (String 10, 3), four records; Rui twice.
class CursorAlterTableTest : public CursorTest {
  protected:
    // Holds what the data-loss handler was asked (the causes and their contexts) and every log
    // line. go and stopAsking are the answers handed back to each question.
    struct TAnswers {
        std::vector<TDataLossCause> causes;
        std::vector<std::string> contexts;
        std::vector<std::string> log;
        bool go = true;
        bool stopAsking = false;
    };

    // A plain callback whose owner pointer is the test's TAnswers. It records each question and
    // answers it with the preset go and stopAsking values.
    static void OnDataLost(void* owner, TDataLossCause cause, std::string_view context, bool& go,
                           bool& stopAsking) {
        auto* answers = static_cast<TAnswers*>(owner);
        answers->causes.push_back(cause);
        answers->contexts.emplace_back(context);
        go = answers->go;
        stopAsking = answers->stopAsking;
    }
    static void OnLog(void* owner, std::string_view line) {
        static_cast<TAnswers*>(owner)->log.emplace_back(line);
    }

    // Three fields and no index, with a 1024-byte index page. Current() and MakeTable both start
    // from this definition.
    static TTableDefinition Definition() {
        TTableDefinition definition;
        definition.IndexPageSize = 1024;
        definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                             Field(2, "Nome", TFieldDataType::String, 20),
                             Field(3, "Cep", TFieldDataType::String, 10)};
        return definition;
    }

    // Appends the four rows in code order 7, 3, 9, 5, so RecordID order differs from code order.
    // Rui appears twice, which makes a unique name index drop a record. Cep "x" cannot become an
    // Integer.
    void MakeTable() {
        Create(Definition());
        auto cursor = Exclusive();
        const struct {
            std::int32_t code;
            const char* name;
            const char* cep;
        } rows[] = {{7, "Rui", "4000"}, {3, "Ana", "4700"}, {9, "Eva", "x"}, {5, "Rui", "1000"}};
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (const auto& row : rows) {
            cursor->InitRecord(record.data());
            std::uint8_t value[4];
            // The code is stored as four little-endian bytes, the layout SetFieldValue is given
            // for an Integer field.
            StoreI32LE(value, row.code);
            cursor->SetFieldValue(1, record.data(), value);
            cursor->SetFieldValue(2, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(row.name));
            cursor->SetFieldValue(3, record.data(), reinterpret_cast<const std::uint8_t*>(row.cep));
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
        }
        // The exclusive cursor is closed before returning, so later opens in the test find the
        // table free.
        cursor->CloseCursor(false);
    }

    // Returns the cursor already open in exclusive mode; the caller closes it or lets it go out of
    // scope.
    std::unique_ptr<TDataCursor> Exclusive() {
        auto cursor = Cursor();
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        return cursor;
    }

    // Each record in RecordID order as "name=value" pairs in field order; strings quoted.
    std::vector<std::string> Rows() {
        // A shared, non-exclusive cursor, so reading does not depend on how the alter left the
        // modes.
        auto cursor = Cursor();
        cursor->OpenCursor();
        std::vector<std::string> rows;
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        std::vector<std::uint8_t> value(256);
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            std::string row;
            for (int position = 1; position <= cursor->GetTableFieldCount(); ++position) {
                const TFieldDescriptor& field = cursor->GetFieldDefAt(position);
                // After any alter, each field's number must equal its position, even when the
                // definition asked for other numbers.
                EXPECT_EQ(field.Number, position);
                // The buffer is zeroed before each read, so a string value is always terminated
                // for the C-string read below.
                std::fill(value.begin(), value.end(), 0);
                row += std::string(field.Name.view()) + "=";
                // GetFieldValue returns true for a NULL value; NULL is written as the bare word
                // NULL.
                if (cursor->GetFieldValue(field.Number, record.data(), value.data())) {
                    row += "NULL";
                } else if (field.DataType == TFieldDataType::Integer) {
                    row += std::to_string(LoadI32LE(value.data()));
                } else {
                    row += "'" + std::string(reinterpret_cast<const char*>(value.data())) + "'";
                }
                row += ";";
            }
            rows.push_back(row);
        }
        return rows;
    }

    // The table's definition as stored, ready to change.
    TTableDefinition Current() {
        // The definition MakeTable created, with no index. Each test edits it into the wanted
        // target definition.
        TTableDefinition definition = Definition();
        definition.Indexes.clear();
        return definition;
    }

    void Alter(TTableDefinition definition, TAnswers* answers = nullptr, bool noBackupFiles = true,
               const TDataCursor::TAlterTextIndex& textIndex = {}) {
        auto cursor = Cursor();
        cursor->Modes().Exclusive = true;
        // Without answers no handler is set, so the alter runs without asking anyone about lost
        // data and without logging to the test.
        if (answers != nullptr) {
            cursor->SetDataLostHandler(answers, &OnDataLost);
            cursor->SetLogHandler(answers, &OnLog);
        }
        cursor->AlterTable(std::move(definition), noBackupFiles, textIndex);
    }

    // Alters a table made anew by MakeTable once to count its writes; then, for each of them in
    // turn, makes the table again, alters it with that write failing (the alter must fail),
    // runs check and deletes the table.
    template <class TCheck>
    void EachFailingWrite(const TTableDefinition& definition, TCheck&& check) {
        // A clean alter is run first, only to learn how many file writes it takes. Each of those
        // writes is then made to fail in turn.
        ResetFileWriteCount();
        Alter(definition);
        const std::uint64_t writes = FileWriteCount();
        // Fewer than three writes would mean the alter did almost nothing, and the failure loop
        // would test little.
        ASSERT_GT(writes, 2u);
        directory->DeleteTable("Agencias");
        for (std::uint64_t nth = 1; nth <= writes; ++nth) {
            SCOPED_TRACE("write " + std::to_string(nth));
            MakeTable();
            SetFailingWrite(nth);
            // Raised reports the code of what the alter threw; a code of 0 would mean the injected
            // failure went unnoticed.
            const int code = Raised([&] { Alter(definition); }).Code;
            // Failing writes are switched off again before check runs, so check can read and
            // delete freely.
            SetFailingWrite(0);
            EXPECT_NE(code, 0);
            check();
            directory->DeleteTable("Agencias");
        }
    }

    // Counts the .dat files in the test folder. A temporary table left by an alter shows up as a
    // second data file.
    std::size_t DataFiles() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            if (entry.path().extension() == ".dat") ++count;
        }
        return count;
    }
};

// Each case alters a freshly made table and compares every row with the data-loss questions asked.
// Converting Cep to Integer turns "x" into NULL after one dlFieldConversion question. Dropping Cep
// asks once per record, four times, because the handler never stops the asking. Only one data file
// may remain each time.
TEST_F(CursorAlterTableTest, ValuesAfterEachKindOfChange) {
    struct TCase {
        const char* what;
        void (*change)(TTableDefinition&);
        std::vector<std::string> rows;
        std::vector<TDataLossCause> losses;
    };
    using D = TTableDefinition;
    const TCase cases[] = {
        {"name longer",
         [](D& d) { d.Fields[1].Size = 30; },
         {"Cod=7;Nome='Rui';Cep='4000';", "Cod=3;Nome='Ana';Cep='4700';",
          "Cod=9;Nome='Eva';Cep='x';", "Cod=5;Nome='Rui';Cep='1000';"},
         {}},
        {"code to text",
         [](D& d) { d.Fields[0] = Field(1, "Cod", TFieldDataType::String, 10); },
         {"Cod='7';Nome='Rui';Cep='4000';", "Cod='3';Nome='Ana';Cep='4700';",
          "Cod='9';Nome='Eva';Cep='x';", "Cod='5';Nome='Rui';Cep='1000';"},
         {}},
        {"postcode to integer",
         [](D& d) { d.Fields[2] = Field(3, "Cep", TFieldDataType::Integer); },
         {"Cod=7;Nome='Rui';Cep=4000;", "Cod=3;Nome='Ana';Cep=4700;", "Cod=9;Nome='Eva';Cep=NULL;",
          "Cod=5;Nome='Rui';Cep=1000;"},
         {TDataLossCause::dlFieldConversion}},
        {"postcode dropped",
         [](D& d) { d.Fields.pop_back(); },
         {"Cod=7;Nome='Rui';", "Cod=3;Nome='Ana';", "Cod=9;Nome='Eva';", "Cod=5;Nome='Rui';"},
         {TDataLossCause::dlFieldDeletion, TDataLossCause::dlFieldDeletion,
          TDataLossCause::dlFieldDeletion, TDataLossCause::dlFieldDeletion}},
        {"name renamed",
         [](D& d) { d.Fields[1].Name.assign("Apelido"); },
         {"Cod=7;Apelido='Rui';Cep='4000';", "Cod=3;Apelido='Ana';Cep='4700';",
          "Cod=9;Apelido='Eva';Cep='x';", "Cod=5;Apelido='Rui';Cep='1000';"},
         {}},
        {"country added with a default",
         [](D& d) {
             // The new field is given number 8, but Rows expects it at position 4. It is filled
             // from the default in every existing record.
             d.Fields.push_back(Field(8, "Pais", TFieldDataType::String, 5));
             d.Fields.back().DefaultValue.assign("PT");
         },
         {"Cod=7;Nome='Rui';Cep='4000';Pais='PT';", "Cod=3;Nome='Ana';Cep='4700';Pais='PT';",
          "Cod=9;Nome='Eva';Cep='x';Pais='PT';", "Cod=5;Nome='Rui';Cep='1000';Pais='PT';"},
         {}},
        {"order changed, numbers kept",
         [](D& d) { std::swap(d.Fields[0], d.Fields[2]); },
         {"Cep='4000';Nome='Rui';Cod=7;", "Cep='4700';Nome='Ana';Cod=3;",
          "Cep='x';Nome='Eva';Cod=9;", "Cep='1000';Nome='Rui';Cod=5;"},
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        MakeTable();
        TTableDefinition definition = Current();
        c.change(definition);
        TAnswers answers;
        Alter(definition, &answers);
        EXPECT_EQ(Rows(), c.rows);
        EXPECT_EQ(answers.causes, c.losses);
        EXPECT_EQ(DataFiles(), 1u);
        // The table is deleted so the next case's MakeTable creates it anew.
        directory->DeleteTable("Agencias");
    }
}

// A field renamed, a field description and a table description changed through AlterTable must not
// rewrite the four record slots at the end of the data file. The new names and descriptions must
// be stored.
TEST_F(CursorAlterTableTest, RenameAndDescriptionRewriteNoRecord) {
    MakeTable();
    std::size_t recordBytes = 0;
    {
        auto cursor = Cursor();
        cursor->OpenCursor();
        recordBytes = cursor->GetRecordSize();
    }
    auto slots = [&] {
        const auto file = storagetest::ReadFile(DataFile());
        return std::vector<std::uint8_t>(file.end() - static_cast<std::ptrdiff_t>(4 * recordBytes),
                                         file.end());
    };
    const std::vector<std::uint8_t> before = slots();
    TTableDefinition definition = Current();
    definition.Fields[1].Name.assign("Apelido");
    definition.Fields[2].Description.assign("codigo postal");
    definition.Description = "agencias do norte";
    Alter(definition);
    EXPECT_EQ(slots(), before);
    auto cursor = Cursor();
    cursor->OpenCursor();
    EXPECT_EQ(cursor->GetFieldDefAt(2).Name.view(), "Apelido");
    EXPECT_EQ(cursor->GetFieldDefAt(3).Description.view(), "codigo postal");
    EXPECT_EQ(cursor->GetDescription(), "agencias do norte");
}

// A fifth record is appended with no code. Turning Cod into AutoInc with LastAutoIncValue 20 must
// give that NULL code 21, the next value after 20, while codes 7, 3, 9 and 5 stay as they were.
TEST_F(CursorAlterTableTest, AutoIncrementNumbersOnlyTheNullValues) {
    MakeTable();
    {
        // A fifth record without a code.
        auto cursor = Exclusive();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        cursor->InitRecord(record.data());
        cursor->SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>("Ivo"));
        cursor->AppendRecord(record.data(), {.ComputeHash = true});
        cursor->CloseCursor(false);
    }
    TTableDefinition definition = Current();
    definition.Fields[0].SubType = TFieldSubType::AutoInc;
    definition.LastAutoIncValue = 20;
    Alter(definition);
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "Cod=7;Nome='Rui';Cep='4000';", "Cod=3;Nome='Ana';Cep='4700';",
                          "Cod=9;Nome='Eva';Cep='x';", "Cod=5;Nome='Rui';Cep='1000';",
                          "Cod=21;Nome='Ivo';Cep=NULL;"}));
}

// Four records with four steps: 25, 50, 75, 100, each once.
TEST_F(CursorAlterTableTest, ReportsProgressOverTheRecords) {
    MakeTable();
    // With four progress steps over four records, each converted record reports one step: 25, 50,
    // 75 and 100. The session setting is reset at the end so later tests get no progress calls.
    session->SetProgressSteps(4);
    TTableDefinition definition = Current();
    definition.Fields[1].Size = 30;
    std::vector<int> seen;
    auto cursor = Cursor();
    cursor->Modes().Exclusive = true;
    cursor->SetProgressHandler(&seen, [](void* owner, std::uint16_t percent) {
        static_cast<std::vector<int>*>(owner)->push_back(percent);
    });
    // The alter widens Nome to 30, a change that converts records and so passes over them with
    // progress.
    cursor->AlterTable(definition, true, {});
    EXPECT_EQ(seen, (std::vector<int>{25, 50, 75, 100}));
    session->SetProgressSteps(0);
}

// Stop asking after the first question: only one question is asked, and every Cep value is
// dropped. Stop at the question: the table keeps its rows and no second data file remains.
TEST_F(CursorAlterTableTest, StopAskingAndStop) {
    // Stop asking after the first question: one question, every value dropped.
    MakeTable();
    TTableDefinition definition = Current();
    // The same definition without Cep serves both halves of the test.
    definition.Fields.pop_back();
    TAnswers quiet;
    quiet.stopAsking = true;
    Alter(definition, &quiet);
    EXPECT_EQ(quiet.causes.size(), 1u);
    EXPECT_EQ(quiet.contexts, std::vector<std::string>{"Cep"});
    EXPECT_EQ(Rows().front(), "Cod=7;Nome='Rui';");
    directory->DeleteTable("Agencias");

    // Stop: the table stays as it was, and no temporary table is left.
    MakeTable();
    const std::vector<std::string> before = Rows();
    TAnswers stop;
    stop.go = false;
    Alter(definition, &stop);
    EXPECT_EQ(stop.causes.size(), 1u);
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(DataFiles(), 1u);
}

// The new unique PorNome index meets Rui a second time. The later record, logical record ID 4, is
// dropped and logged. With a handler it is also reported once as a dlKeyViolation on PorNome.
// Without a handler it is still logged and dropped.
TEST_F(CursorAlterTableTest, RecordDroppedByANewUniqueIndexIsLogged) {
    for (bool handler : {true, false}) {
        SCOPED_TRACE(handler ? "handler continues" : "no handler");
        MakeTable();
        TTableDefinition definition = Current();
        // An empty descriptor in slot 0 means no primary index of the table's own; the unique name
        // index follows it.
        definition.Indexes.emplace_back();
        TIndexDescriptor byName = Index("PorNome", {2}, true);
        byName.FieldCount = 1;
        definition.Indexes.push_back(byName);
        TAnswers answers;
        auto cursor = Cursor();
        cursor->Modes().Exclusive = true;
        if (handler) cursor->SetDataLostHandler(&answers, &OnDataLost);
        cursor->SetLogHandler(&answers, &OnLog);
        cursor->AlterTable(definition, true, {});
        // AlterTable leaves the modes the caller set on the cursor as they were.
        EXPECT_FALSE(cursor->Modes().NaturalOrder) << "the caller's modes as they were";
        cursor.reset();
        if (handler) {
            EXPECT_EQ(answers.causes, std::vector<TDataLossCause>{TDataLossCause::dlKeyViolation});
            EXPECT_EQ(answers.contexts, std::vector<std::string>{"PorNome"});
        }
        ASSERT_EQ(answers.log.size(), 1u);
        EXPECT_NE(answers.log[0].find("logical record ID of 4"), std::string::npos)
            << answers.log[0];
        EXPECT_EQ(Rows(), (std::vector<std::string>{"Cod=7;Nome='Rui';Cep='4000';",
                                                    "Cod=3;Nome='Ana';Cep='4700';",
                                                    "Cod=9;Nome='Eva';Cep='x';"}));
        directory->DeleteTable("Agencias");
    }
}

// Answering stop to the key violation leaves the rows and the index set (none) unchanged, with
// nothing logged and no leftover data file.
TEST_F(CursorAlterTableTest, StopDuringAnIndexChangeKeepsTheOldIndexesAndRecords) {
    MakeTable();
    const std::vector<std::string> before = Rows();
    TTableDefinition definition = Current();
    definition.Indexes.emplace_back();
    TIndexDescriptor byName = Index("PorNome", {2}, true);
    byName.FieldCount = 1;
    definition.Indexes.push_back(byName);
    TAnswers stop;
    stop.go = false;
    Alter(definition, &stop);
    EXPECT_EQ(stop.causes, std::vector<TDataLossCause>{TDataLossCause::dlKeyViolation});
    EXPECT_TRUE(stop.log.empty());
    EXPECT_EQ(Rows(), before);
    auto cursor = Cursor();
    cursor->OpenCursor();
    EXPECT_EQ(cursor->GetIndexCount(), 0);
    EXPECT_EQ(DataFiles(), 1u);
}

// The text index on Nome gets the stop words "rui", "Ana" and "RUI". They are stored as two words
// in the order Ana, rui: the duplicate that differs only in letter case is kept once. A
// verify-only repair then checks that the word keys agree with the new stop words.
TEST_F(CursorAlterTableTest, NewStopWordsRebuildTheWordKeys) {
    TTableDefinition indexed = Definition();
    indexed.TextIndex.FieldCount = 1;
    indexed.TextIndex.FieldNumbers[0] = 2;
    Create(indexed);
    {
        auto cursor = Exclusive();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (const char* name : {"Rui", "Ana", "Eva"}) {
            cursor->InitRecord(record.data());
            cursor->SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(name));
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
        }
        cursor->CloseCursor(false);
    }
    TTableDefinition definition = Current();
    definition.TextIndex = indexed.TextIndex;
    platform::TStringList words;
    words.Add("rui");
    words.Add("Ana");
    words.Add("RUI");
    Alter(definition, nullptr, true, {.StopWords = &words});

    auto cursor = Cursor();
    cursor->Modes().Exclusive = true;
    cursor->OpenCursor();
    const TLocaleStringList& stopWords = cursor->GetTextIndexStopWords();
    ASSERT_EQ(stopWords.Count(), 2);
    EXPECT_TRUE(SameShortText(stopWords[0], "Ana"));
    EXPECT_TRUE(SameShortText(stopWords[1], "rui"));
    cursor->CloseCursor(false);
    // Every word key matches the records under the new stop words.
    TAnswers answers;
    cursor->SetLogHandler(&answers, &OnLog);
    // The log lines are printed if verification fails, since they say which key disagrees.
    EXPECT_TRUE(cursor->RepairTable({.VerifyOnly = true, .HasLogHandler = true}))
        << ::testing::PrintToString(answers.log);
}

// Changes of the indexes alone (added, dropped, redefined, the primary index, the text index and
// its stop words) rebuild the keys in the table's own index file: every record slot, deleted
// ones included, holds exactly the bytes it held (so record numbers and bookmarks stay), the
// verification finds every index in step with the records, and the index file's copy is kept
// under the backup name only when backups are asked for.
TEST_F(CursorAlterTableTest, IndexOnlyChangesKeepEveryRecordInItsSlot) {
    Create(Definition());
    {
        auto cursor = Exclusive();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        const char* names[] = {"Rui", "Ana", "Eva", "Bia", "Ivo", "Zeca", "Lia"};
        for (std::int32_t i = 1; i <= 300; ++i) {
            cursor->InitRecord(record.data());
            std::uint8_t value[4];
            // Because 37 and 1000 share no factor, the codes for i from 1 to 300 are all different
            // (1 gives 37, 27 gives 999), which lets the unique PorCodigo index hold every record.
            StoreI32LE(value, (i * 37) % 1000);
            cursor->SetFieldValue(1, record.data(), value);
            const std::string name = std::string(names[i % 7]) + " " + names[(i / 7) % 7];
            cursor->SetFieldValue(2, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(name.c_str()));
            const std::string cep = std::to_string(i % 13);
            cursor->SetFieldValue(3, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(cep.c_str()));
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
        }
        // Every seventh record deleted: holes a rewrite of the records would close.
        cursor->SwitchIndex(kNaturalOrderIndex);
        // Slots 5, 12, ... 299 are deleted, 43 records in all, leaving 257, the count every index
        // must show below.
        for (std::int32_t slot = 5; slot <= 300; slot += 7) {
            cursor->SetToPhysicalRecNo(slot);
            ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
            cursor->DeleteRecord(record.data(), true);
        }
        cursor->CloseCursor(false);
    }
    // Reads every record slot through the table, deleted ones included, as whole RecordLength byte
    // blocks.
    auto slots = [&] {
        auto cursor = Exclusive();
        std::vector<std::vector<std::uint8_t>> bytes;
        TDataTable& table = *cursor->Table();
        const std::uint32_t length = table.DataFile().Header().RecordLength;
        for (std::uint32_t n = 1; n <= table.GetRecordSlotCount(); ++n) {
            TRecord* record = nullptr;
            EXPECT_TRUE(table.GetRecord(cursor.get(), record, TReadAheadDirection::None, false, n));
            bytes.emplace_back(record->Data(), record->Data() + length);
            table.ReleaseRecord(record);
        }
        return bytes;
    };
    const auto before = slots();
    auto backup = [&] { return std::filesystem::exists(folder.File("Agencias.ibk")); };

    TIndexDescriptor byName = Index("PorNome", {2});
    TIndexDescriptor byCode = Index("PorCodigo", {1}, true);
    TIndexDescriptor byCepName = Index("PorCepNome", {3, 2});
    byCepName.FieldDescending[1] = 1;
    // A second PorNome, case-insensitive, which in the second step takes the place of the first
    // one's definition.
    TIndexDescriptor byCodeNoCase = Index("PorNome", {2});
    byCodeNoCase.CaseInsensitive = 1;
    TIndexDescriptor textIndex;
    textIndex.FieldNumbers[0] = 2;
    textIndex.FieldCount = 1;
    platform::TStringList stopWords;
    stopWords.Add("Rui");
    struct TStep {
        const char* What;
        std::vector<TIndexDescriptor> Indexes;  // slot 0 first
        bool Text = false;
        const platform::TStringList* StopWords = nullptr;
        bool NoBackupFiles = true;
    };
    // Slot 0 of each list is the primary index: an empty descriptor means RecordID order. Only the
    // fourth step asks for backup files, so only there must Agencias.ibk exist.
    const TStep steps[] = {
        {"two secondary indexes added", {TIndexDescriptor{}, byName, byCode}},
        {"one redefined, one added", {TIndexDescriptor{}, byCepName, byCode, byCodeNoCase}},
        {"the first secondary dropped", {TIndexDescriptor{}, byCode, byCodeNoCase}},
        {"a primary index of its own", {Index("", {1}, true), byCepName}, false, nullptr, false},
        {"the text index", {Index("", {1}, true), byCepName}, true},
        {"its stop words", {Index("", {1}, true), byCepName}, true, &stopWords},
        {"back to the RecordID", {TIndexDescriptor{}}},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.What);
        TTableDefinition definition = Current();
        definition.Indexes = step.Indexes;
        if (step.Text) definition.TextIndex = textIndex;
        // Any earlier backup is removed first, so the existence check sees only what this step
        // left.
        std::filesystem::remove(folder.File("Agencias.ibk"));
        Alter(definition, nullptr, step.NoBackupFiles, {.StopWords = step.StopWords});
        EXPECT_EQ(slots(), before);
        EXPECT_TRUE(Verified());
        EXPECT_EQ(backup(), !step.NoBackupFiles);
        EXPECT_EQ(DataFiles(), 1u);
        auto cursor = Cursor();
        cursor->OpenCursor();
        // GetIndexCount does not count slot 0, so it is one less than the list's size.
        ASSERT_EQ(cursor->GetIndexCount(), static_cast<int>(step.Indexes.size()) - 1);
        for (int i = 1; i <= cursor->GetIndexCount(); ++i) {
            EXPECT_EQ(cursor->GetIndexDef(i).Name.view(), step.Indexes[i].Name.view());
            cursor->SetIndexName(step.Indexes[i].Name.view());
            // Each index must reach all 257 live records.
            EXPECT_EQ(cursor->GetRecordCount(), 257);
        }
    }
}

// A write that fails anywhere in an index-only alter leaves the records as they were and the
// indexes, old or new, in step with them.
TEST_F(CursorAlterTableTest, FailingWriteInAnIndexChangeLeavesTheTableSound) {
    // The target adds two secondary indexes and touches no field, so only the index file is
    // rewritten.
    TTableDefinition definition = Current();
    definition.Indexes = {TIndexDescriptor{}, Index("PorNome", {2}), Index("PorCodigo", {1}, true)};
    MakeTable();
    const std::vector<std::string> before = Rows();
    EachFailingWrite(definition, [&] {
        EXPECT_EQ(Rows(), before);
        EXPECT_TRUE(Verified());
        // The backup is removed so the next iteration's table starts without one.
        std::filesystem::remove(folder.File("Agencias.ibk"));
    });
}

// The alter encrypts the table with a password the session is not given. Only after AddPassword
// can the rows be read back unchanged.
TEST_F(CursorAlterTableTest, EncryptingWithAPasswordTheSessionDoesNotKnow) {
    MakeTable();
    const std::vector<std::string> before = Rows();
    TTableDefinition definition = Current();
    definition.Encrypted = true;
    definition.Password = "segredo";
    Alter(definition);
    EXPECT_FALSE(session->HasPassword("segredo")) << "known for the run only";
    session->AddPassword("segredo");
    EXPECT_EQ(Rows(), before);
    auto cursor = Cursor();
    cursor->OpenCursor();
    EXPECT_TRUE(cursor->IsEncrypted());
}

// Another process restructures or encrypts the table between two reads here: what this process
// kept of the table after its last close does not serve, the next read finds the new table.
TEST_F(CursorAlterTableTest, ATableAlteredByAnotherProcessBetweenTwoReadsHereIsReadAnew) {
    // A child process, with its own engine, session and directory on the same folder, alters the
    // table while this process holds what it kept of it.
    MakeTable();
    const std::vector<std::string> before = Rows();
    const std::string path = folder.Path();
    const auto alterElsewhere = [&](const TTableDefinition& definition) {
        // RunInChild's result is the child's return value, 0 when its alter finished.
        return testsupport::RunInChild([&] {
            TDataEngine other;
            other.BuildLocaleList();
            TDataSession otherSession(&other);
            TDataDirectory* database = otherSession.OpenDataDirectory("Velantrisk", path, {});
            TDataCursor cursor(database);
            cursor.SetTableName("Agencias");
            cursor.Modes().Exclusive = true;
            cursor.AlterTable(definition, true, {});
            return 0;
        });
    };
    const auto nameSize = [&] {
        auto cursor = Cursor();
        cursor->OpenCursor();
        const std::int32_t size = cursor->GetFieldDefAt(2).Size;
        cursor->CloseCursor(false);
        return size;
    };
    TTableDefinition longer = Current();
    longer.Fields[1].Size = 30;
    ASSERT_EQ(alterElsewhere(longer), 0);
    // Seeing size 30 shows that the new definition was read, not one kept from before.
    EXPECT_EQ(nameSize(), 30);
    EXPECT_EQ(Rows(), before);

    TTableDefinition encrypted = Current();
    encrypted.Encrypted = true;
    encrypted.Password = "segredo";
    ASSERT_EQ(alterElsewhere(encrypted), 0);
    // After the child encrypts the table, reading without the password fails with
    // KESTRA_NOTSUFFTABLERIGHTS.
    EXPECT_EQ(Raised([&] { Rows(); }).Code, KESTRA_NOTSUFFTABLERIGHTS);
    session->AddPassword("segredo");
    EXPECT_EQ(Rows(), before);
    auto cursor = Cursor();
    cursor->OpenCursor();
    EXPECT_TRUE(cursor->IsEncrypted());
}

// A write failing anywhere in a record-converting alter must leave either the old rows or the
// finished new ones, never a mix, and exactly one data file.
TEST_F(CursorAlterTableTest, FailingWriteLeavesTheOldTableWhole) {
    TTableDefinition definition = Current();
    definition.Fields[1].Size = 30;
    MakeTable();
    const std::vector<std::string> before = Rows();
    std::vector<std::string> after;
    ResetFileWriteCount();
    Alter(definition);
    const std::uint64_t writes = FileWriteCount();
    // The rows after a clean alter are kept as the one other acceptable outcome.
    after = Rows();
    ASSERT_GT(writes, 3u);
    directory->DeleteTable("Agencias");
    for (std::uint64_t nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE("write " + std::to_string(nth));
        MakeTable();
        SetFailingWrite(nth);
        const int code = Raised([&] { Alter(definition); }).Code;
        SetFailingWrite(0);
        EXPECT_NE(code, 0);
        const std::vector<std::string> rows = Rows();
        EXPECT_TRUE(rows == before || rows == after);
        EXPECT_EQ(DataFiles(), 1u);
        directory->DeleteTable("Agencias");
    }
}

}  // namespace
}  // namespace engine::cursor::cursortest
