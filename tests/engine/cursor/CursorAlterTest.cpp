// Table restructuring: which definition changes need converted records or a rebuilt index,
// fields renumbered to their positions, and descriptor changes made in place on an open table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor::cursortest {
namespace {

TFieldDescriptor Sized(std::int16_t number, std::string_view name, TFieldDataType type,
                       std::uint16_t physicalSize) {
    TFieldDescriptor field = Field(number, name, type, physicalSize);
    field.PhysicalSize = physicalSize;
    return field;
}

TIndexDescriptor KeyOn(std::vector<std::int16_t> numbers, bool unique = false) {
    TIndexDescriptor index = Index("PorNome", numbers, unique);
    index.FieldCount = static_cast<std::uint8_t>(numbers.size());
    index.KeyLength = 42;
    return index;
}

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
    TFieldDescriptor stored = Sized(2, "Nome", TFieldDataType::String, 40);
    stored.SubType = TFieldSubType::Memo;
    stored.DefaultValue.assign("'Ana'");
    for (const TCase& c : cases) {
        TFieldDescriptor replacement = stored;
        c.change(replacement);
        EXPECT_EQ(TDataCursor::FieldDefChanged(stored, replacement), c.converts) << c.what;
    }
}

TEST(CursorAlterDefinitionTest, AutoIncrementConvertsOnlyFromNoSubtype) {
    TFieldDescriptor plain = Sized(1, "Cod", TFieldDataType::Integer, 4);
    TFieldDescriptor autoInc = plain;
    autoInc.SubType = TFieldSubType::AutoInc;
    EXPECT_TRUE(TDataCursor::FieldDefChanged(plain, autoInc));
    EXPECT_FALSE(TDataCursor::FieldDefChanged(autoInc, plain));
}

class CursorAlterIndexTest : public CursorTest {
  protected:
    std::vector<TFieldDescriptor> storedFields = {Sized(1, "Cod", TFieldDataType::Integer, 4),
                                                  Sized(2, "Nome", TFieldDataType::String, 20),
                                                  Sized(3, "Cidade", TFieldDataType::String, 20)};
};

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
             i.FieldCount = 3;
             i.FieldNumbers[2] = 3;
         },
         [](std::vector<TFieldDescriptor>&) {}, true},
    };
    const TIndexDescriptor stored = KeyOn({-1, 2});
    auto cursor = Cursor();
    for (const TCase& c : cases) {
        TIndexDescriptor replacement = stored;
        std::vector<TFieldDescriptor> newFields = storedFields;
        c.changeIndex(replacement);
        c.changeFields(newFields);
        EXPECT_EQ(cursor->IndexDefChanged(stored, replacement, storedFields, newFields), c.rebuilds)
            << c.what;
    }
}

TEST_F(CursorAlterIndexTest, KeyFieldThatNoNewFieldHasIsOutOfRange) {
    auto cursor = Cursor();
    const TIndexDescriptor stored = KeyOn({2});
    const TIndexDescriptor replacement = KeyOn({7});
    const TRaised raised =
        Raised([&] { cursor->IndexDefChanged(stored, replacement, storedFields, storedFields); });
    EXPECT_EQ(raised.Code, KESTRA_OUTOFRANGE);
    EXPECT_NE(raised.Message.find('7'), std::string::npos) << raised.Message;
}

TEST(CursorAlterDefinitionTest, RenumberFollowsPositionsInIndexes) {
    // A field deleted (2), one added (9) and the order changed: 3, 1, 9.
    std::vector<TFieldDescriptor> fields = {Sized(3, "Cidade", TFieldDataType::String, 20),
                                            Sized(1, "Cod", TFieldDataType::Integer, 4),
                                            Sized(9, "Novo", TFieldDataType::String, 10)};
    std::vector<TIndexDescriptor> indexes = {KeyOn({1}, true), KeyOn({9, 3, -1}), KeyOn({-2, 1})};
    TDataCursor::RenumberFieldsToPositions(fields, indexes);
    EXPECT_EQ(fields[0].Number, 1);
    EXPECT_EQ(fields[1].Number, 2);
    EXPECT_EQ(fields[2].Number, 3);
    EXPECT_EQ(fields[0].Name.view(), "Cidade");
    EXPECT_EQ(indexes[0].FieldNumbers[0], 2);
    EXPECT_EQ(indexes[1].FieldNumbers[0], 3);
    EXPECT_EQ(indexes[1].FieldNumbers[1], 1);
    EXPECT_EQ(indexes[1].FieldNumbers[2], kRecordIdFieldNumber);
    EXPECT_EQ(indexes[2].FieldNumbers[0], kRecordHashFieldNumber);
    EXPECT_EQ(indexes[2].FieldNumbers[1], 2);
}

TEST_F(CursorAlterIndexTest, DescriptorChangeRewritesNoRecord) {
    Create(AgencyDefinition());
    std::size_t recordBytes = 0;
    {
        auto cursor = Cursor();
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        for (int i = 0; i < 3; ++i) AppendEmptyRecord(*cursor);
        recordBytes = cursor->GetRecordSize();
        cursor->CloseCursor(false);
    }
    // The three record slots at the end of the data file.
    auto slots = [&] {
        const auto file = storagetest::ReadFile(DataFile());
        return std::vector<std::uint8_t>(file.end() - static_cast<std::ptrdiff_t>(3 * recordBytes),
                                         file.end());
    };
    const std::vector<std::uint8_t> before = slots();

    auto cursor = Cursor();
    cursor->Modes().Exclusive = true;
    cursor->OpenCursor();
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
    EXPECT_EQ(reopened->Table()->DataFile().GetRecordCount(), 3);
}

}  // namespace
}  // namespace engine::cursor::cursortest
