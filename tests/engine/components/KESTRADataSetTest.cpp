// The dataset core over a table cursor: the record buffer layout, every field type through the
// fields, navigation with BOF and EOF, record numbers and counts under FilterRecordCounts,
// bookmarks, the buffer window and Resync, field writes by state, labels and origins,
// calculated fields, editing and posting, a statement's result cursor, and a long browse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/components/EngineError.h"
#include "engine/components/KESTRAEngine.h"
#include "platform/core/DateTime.h"
#include "platform/data/DataSource.h"
#include "platform/data/Fields.h"
#include "tests/engine/components/DataSetTestTools.h"

namespace engine::components {
namespace {

using componenttest::DataSetTest;
using componenttest::ErrorOf;
using componenttest::TTestDataSet;
using engine::cursor::TTableCursor;
using engine::storage::TTableDefinition;
using platform::Variant;
using platform::data::TDataSetState;
using platform::data::TField;

// The names of the dataset from its current record to the end.
std::vector<int> CodesToEnd(platform::data::TDataSet& data) {
    // Reads Cod from the current record until Eof. The dataset is left at Eof, still on its last
    // record, so a caller that goes on must reposition.
    std::vector<int> codes;
    while (!data.Eof()) {
        codes.push_back(data.FieldByName("Cod")->AsInteger());
        data.Next();
    }
    return codes;
}

TEST(RecordLayout, OffsetsAreComputedWideAndAnOverflowIsRefused) {
    struct Case {
        std::int64_t record, calc, bookmark;
        std::uint32_t info, bookmarkAt, size;
        bool refused;
    };
    // Columns: record size, calculated-field size, bookmark size, then the expected offsets and
    // total. In {48, 13, 9}, info = 48+13 = 61, the bookmark sits 8 bytes later at 69, and the
    // size is 69+9 = 78.
    const Case cases[] = {
        {48, 0, 4, 48, 56, 60, false},
        {48, 13, 9, 61, 69, 78, false},
        // Past 16 bits: the original arithmetic wrapped here.
        {65528, 100, 4110, 65628, 65636, 69746, false},
        {65528, 0, 8, 65528, 65536, 65544, false},
        {65528, 0x7FFF'0000, 4110, 0, 0, 0, true},
        {0x7FFF'FFF8, 0, 0, 0, 0, 0, true},
        {-1, 0, 4, 0, 0, 0, true},
        {48, 0, -4, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.record) + "+" + std::to_string(c.calc) + "+" +
                     std::to_string(c.bookmark));
        // Checked first for an error, because a refused call gives no layout to compare; for
        // accepted rows the layout is then computed again.
        const std::string error =
            ErrorOf([&] { (void)ComputeRecordLayout(c.record, c.calc, c.bookmark); });
        if (c.refused) {
            EXPECT_EQ(error, "Record buffer too large");
            continue;
        }
        EXPECT_EQ(error, "");
        const TRecordLayout layout = ComputeRecordLayout(c.record, c.calc, c.bookmark);
        EXPECT_EQ(layout.RecordSize, c.record);
        EXPECT_EQ(layout.RecordInfoOffset, c.info);
        EXPECT_EQ(layout.BookmarkOffset, c.bookmarkAt);
        EXPECT_EQ(layout.BufferSize, c.size);
    }
}

// One field of every type the application can store, its value set through the field and read
// back after a post and a reopening.
TEST_F(DataSetTest, EveryFieldTypeKeepsItsPlaceAndItsValue) {
    using engine::storage::TFieldDataType;
    using engine::storage::TFieldSubType;
    using testsupport::Field;
    // One column of each type, numbered 1 to 20. The order of the cases below matches the column
    // order.
    TTableDefinition definition;
    auto decimal = Field(14, "Decimal", TFieldDataType::Bcd);
    decimal.Decimals = 2;
    auto autoInc = Field(11, "Auto", TFieldDataType::Integer, 0, TFieldSubType::AutoInc);
    // The column is required in the table, yet the dataset is expected to report the field as not
    // required, like every other field.
    autoInc.Required = 1;  // never required in the dataset
    definition.Fields = {Field(1, "Texto", TFieldDataType::String, 20),
                         Field(2, "Fixo", TFieldDataType::String, 6, TFieldSubType::FixedChar),
                         Field(3, "Guia", TFieldDataType::String, 38, TFieldSubType::Guid),
                         Field(4, "Data", TFieldDataType::Date),
                         Field(5, "Memo", TFieldDataType::Blob, 0, TFieldSubType::Memo),
                         Field(6, "Imagem", TFieldDataType::Blob, 0, TFieldSubType::Graphic),
                         Field(7, "Binario", TFieldDataType::Blob),
                         Field(8, "Logico", TFieldDataType::Boolean),
                         Field(9, "Pequeno", TFieldDataType::SmallInt),
                         Field(10, "Inteiro", TFieldDataType::Integer),
                         autoInc,
                         Field(12, "Real", TFieldDataType::Float),
                         Field(13, "Dinheiro", TFieldDataType::Float, 0, TFieldSubType::Money),
                         decimal,
                         Field(15, "Bytes", TFieldDataType::Bytes, 4),
                         Field(16, "Hora", TFieldDataType::Time),
                         Field(17, "Momento", TFieldDataType::Timestamp),
                         Field(18, "Palavra", TFieldDataType::Word),
                         Field(19, "Variavel", TFieldDataType::VarBytes, 6),
                         Field(20, "Grande", TFieldDataType::LargeInt)};
    CreateTable("Tipos", definition);

    using platform::data::TFieldType;
    // type and size are what the dataset's field reports. A null set leaves the field as Append
    // made it.
    struct Case {
        const char* name;
        TFieldType type;
        int size;
        std::function<void(TField&)> set;
        std::function<void(const TField&)> check;
    };
    const platform::TDateTime day = platform::EncodeDate(2022, 5, 17);
    const platform::TDateTime time = platform::EncodeTime(14, 30, 5, 250);
    const std::string guid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    const Case cases[] = {
        {"Texto", TFieldType::ftString, 20, [](TField& f) { f.SetAsString("Olá, mundo"); },
         [](const TField& f) { EXPECT_EQ(f.AsString(), "Olá, mundo"); }},
        // The record keeps the blanks; the field gives the text without them.
        {"Fixo", TFieldType::ftFixedChar, 6, [](TField& f) { f.SetAsString("ab  "); },
         [](const TField& f) {
             EXPECT_EQ(f.AsString(), "ab");
             char raw[7] = {};
             ASSERT_TRUE(f.GetData(raw));
             EXPECT_STREQ(raw, "ab  ");
         }},
        {"Guia", TFieldType::ftGuid, 38, [&](TField& f) { f.SetAsString(guid); },
         [&](const TField& f) { EXPECT_EQ(f.AsString(), guid); }},
        {"Data", TFieldType::ftDate, 0, [&](TField& f) { f.SetAsDateTime(day); },
         [&](const TField& f) { EXPECT_EQ(f.AsDateTime(), day); }},
        {"Memo", TFieldType::ftMemo, 0, [](TField& f) { f.SetAsString("Resumo é longo"); },
         [](const TField& f) { EXPECT_EQ(f.AsString(), "Resumo é longo"); }},
        {"Imagem", TFieldType::ftGraphic, 0,
         [](TField& f) {
             // Four bytes with an embedded zero, so the string is built with an explicit length.
             static_cast<platform::data::TBlobField&>(f).SetBlobBytes(std::string("\xFF\xD8\0\x01", 4));
         },
         [](const TField& f) {
             EXPECT_EQ(static_cast<const platform::data::TBlobField&>(f).BlobBytes(),
                       std::string("\xFF\xD8\0\x01", 4));
         }},
        {"Binario", TFieldType::ftBlob, 0, nullptr, [](const TField& f) { EXPECT_TRUE(f.IsNull()); }},
        {"Logico", TFieldType::ftBoolean, 0, [](TField& f) { f.SetAsBoolean(true); },
         [](const TField& f) { EXPECT_TRUE(f.AsBoolean()); }},
        {"Pequeno", TFieldType::ftSmallint, 0, [](TField& f) { f.SetAsInteger(-32768); },
         [](const TField& f) { EXPECT_EQ(f.AsInteger(), -32768); }},
        {"Inteiro", TFieldType::ftInteger, 0, [](TField& f) { f.SetAsInteger(2147483647); },
         [](const TField& f) { EXPECT_EQ(f.AsInteger(), 2147483647); }},
        {"Auto", TFieldType::ftAutoInc, 0, nullptr,
         [](const TField& f) { EXPECT_EQ(f.AsInteger(), 1); }},
        {"Real", TFieldType::ftFloat, 0, [](TField& f) { f.SetAsFloat(-3.25); },
         [](const TField& f) { EXPECT_EQ(f.AsFloat(), -3.25); }},
        {"Dinheiro", TFieldType::ftCurrency, 0, [](TField& f) { f.SetAsFloat(1234.5); },
         [](const TField& f) { EXPECT_EQ(f.AsFloat(), 1234.5); }},
        {"Decimal", TFieldType::ftBCD, 2, [](TField& f) { f.SetAsString("1234,56"); },
         [](const TField& f) { EXPECT_EQ(f.AsString(), "1234,56"); }},
        {"Bytes", TFieldType::ftBytes, 4, [](TField& f) { f.SetAsString(std::string("\x01\0\x02\x03", 4)); },
         [](const TField& f) { EXPECT_EQ(f.AsString(), std::string("\x01\0\x02\x03", 4)); }},
        {"Hora", TFieldType::ftTime, 0, [&](TField& f) { f.SetAsDateTime(time); },
         [&](const TField& f) { EXPECT_NEAR(f.AsDateTime(), time, 1e-9); }},
        {"Momento", TFieldType::ftDateTime, 0, [&](TField& f) { f.SetAsDateTime(day + time); },
         [&](const TField& f) { EXPECT_NEAR(f.AsDateTime(), day + time, 1e-9); }},
        {"Palavra", TFieldType::ftWord, 0, [](TField& f) { f.SetAsInteger(65535); },
         [](const TField& f) { EXPECT_EQ(f.AsInteger(), 65535); }},
        {"Variavel", TFieldType::ftVarBytes, 6, [](TField& f) { f.SetAsString("xyz"); },
         [](const TField& f) { EXPECT_EQ(f.AsString().substr(0, 3), "xyz"); }},
        {"Grande", TFieldType::ftLargeint, 0, [](TField& f) { f.SetAsLargeInt(1LL << 40); },
         [](const TField& f) { EXPECT_EQ(f.AsLargeInt(), 1LL << 40); }},
    };

    auto data = DataSet("Tipos");
    data->Open();
    // Each column needs exactly one case; otherwise the loops below would miss some.
    ASSERT_EQ(data->FieldCount(), static_cast<int>(std::size(cases)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TField* field = data->FieldByName(c.name);
        EXPECT_EQ(field->DataType(), c.type);
        EXPECT_EQ(field->Size(), c.size);
        EXPECT_FALSE(field->Required());
    }
    // The parts of the record buffer: image, calculated fields (none), record info, bookmark.
    const TRecordLayout& layout = data->RecordLayout();
    EXPECT_EQ(layout.RecordSize, data->Cursor()->GetRecordSize());
    EXPECT_EQ(layout.RecordInfoOffset, layout.RecordSize);
    EXPECT_EQ(layout.BookmarkOffset, layout.RecordSize + 8);
    EXPECT_EQ(layout.BufferSize, layout.BookmarkOffset + data->BookmarkSize());

    data->Append();
    for (const Case& c : cases) {
        if (c.set) c.set(*data->FieldByName(c.name));
    }
    data->Post();
    // Closed and opened again, so the checks read the table, not the buffer of the posted record.
    data->Close();
    data->Open();
    ASSERT_EQ(data->RecordCount(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(*data->FieldByName(c.name));
    }
}

TEST_F(DataSetTest, NavigationReportsTheEndsAsResults) {
    CreateAgencias(5);
    auto data = DataSet();
    data->Open();
    // Open already stands on the first record; First keeps it there with Bof set.
    data->First();
    EXPECT_TRUE(data->Bof());
    EXPECT_FALSE(data->Eof());
    EXPECT_EQ(data->RecNo(), 1);
    EXPECT_EQ(data->RecordCount(), 5);
    EXPECT_EQ(CodesToEnd(*data), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(data->Eof());
    // At Eof the last record stays current, numbered 5.
    EXPECT_EQ(data->RecNo(), 5);
    // Moving on at the end is a result, not an error, and leaves the last record.
    EXPECT_EQ(data->MoveBy(3), 0);
    EXPECT_EQ(data->FieldByName("Cod")->AsInteger(), 5);

    data->Last();
    EXPECT_TRUE(data->Eof());
    std::vector<int> backwards;
    // Prior on the first record sets Bof, which ends the loop after code 1.
    while (!data->Bof()) {
        backwards.push_back(data->FieldByName("Cod")->AsInteger());
        data->Prior();
    }
    EXPECT_EQ(backwards, (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_EQ(data->RecNo(), 1);

    data->SetRecNo(4);
    EXPECT_EQ(data->FieldByName("Cod")->AsInteger(), 4);
    // MoveBy returns the signed count moved, here 2 back from record 4.
    EXPECT_EQ(data->MoveBy(-2), -2);
    EXPECT_EQ(data->RecNo(), 2);

    // In the other index's order.
    data->Close();
    // The index can be changed only while closed; the new order applies from the next Open.
    data->IndexName = "PorNome";
    data->Open();
    data->Last();
    // Name 5 sorts last in this index, and its record number follows the index order.
    EXPECT_EQ(data->FieldByName("Nome")->AsString(), ShownName(5));
    EXPECT_EQ(data->RecNo(), 5);
}

TEST_F(DataSetTest, AnEmptyTableOpensAtBothEnds) {
    CreateAgencias(0);
    auto data = DataSet();
    data->Open();
    EXPECT_TRUE(data->IsEmpty());
    EXPECT_TRUE(data->Bof());
    EXPECT_TRUE(data->Eof());
    // RecNo is 0 when there is no record.
    EXPECT_EQ(data->RecNo(), 0);
    EXPECT_EQ(data->RecordCount(), 0);
    // Navigation on an empty table raises nothing and leaves it empty at both ends.
    data->Next();
    data->Prior();
    data->Last();
    EXPECT_TRUE(data->IsEmpty());
    EXPECT_TRUE(data->FieldByName("Nome")->IsNull());
    // Deleting from an empty dataset is refused with the table-named message.
    EXPECT_EQ(ErrorOf([&] { data->Delete(); }),
              "TabelaAgencias: Não é possível realizar esta operação em um dataset vazio");
}

TEST_F(DataSetTest, RecordCountsFollowFilterRecordCounts) {
    CreateAgencias(6);
    struct Case {
        const char* name;
        std::function<void(TTestDataSet&)> restrict;
        int exact;
        bool liveResult;
    };
    const Case cases[] = {
        {"no restriction", nullptr, 6, false},
        {"a filter",
         [](TTestDataSet& d) {
             // Codes 1 and 2 pass the filter: 2 records.
             engine::cursor::TFilter* filter = d.Cursor()->AddFilter({.Text = "Cod <= 2"});
             d.Cursor()->ActivateFilter(filter);
         },
         2, false},
        {"a range",
         [](TTestDataSet& d) {
             TTableCursor& cursor = *d.Cursor();
             // The bounds are whole record images made by the cursor; field 1 of each gets the
             // bound's value.
             std::vector<std::uint8_t> low(cursor.GetRecordSize()), high(cursor.GetRecordSize());
             cursor.InitRecord(low.data());
             cursor.InitRecord(high.data());
             const std::int32_t from = 3, to = 5;
             cursor.SetFieldValue(1, low.data(), reinterpret_cast<const std::uint8_t*>(&from));
             cursor.SetFieldValue(1, high.data(), reinterpret_cast<const std::uint8_t*>(&to));
             // The expected count 3 (codes 3, 4 and 5) shows both bounds are included.
             cursor.SetRange(false, low.data(), 1, high.data(), 1);
         },
         3, false},
        {"a live statement result with a filter",
         [](TTestDataSet& d) {
             d.Cursor()->ActivateFilter(d.Cursor()->AddFilter({.Text = "Cod = 6"}));
         },
         1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the dataset, so the cursor can be checked after the dataset closes.
        std::unique_ptr<TTableCursor> result;
        auto data = DataSet();
        if (c.liveResult) {
            result = Cursor("Agencias");
            result->Modes().StatementResult = true;
            result->Modes().SqlSource = true;
            result->OpenCursor();
            // The dataset is handed the already-open statement cursor instead of making its own.
            data->MakeCursor = [&] { return std::unique_ptr<TTableCursor>(result.get()); };
        }
        data->Open();
        if (c.restrict) {
            c.restrict(*data);
            // First rereads the current record under the new restriction.
            data->First();
        }
        // The engine setting is switched after Open, so the counts below show it is looked at on
        // each call.
        engine->SetFilterRecordCounts(true);
        EXPECT_EQ(data->RecordCount(), c.exact);
        EXPECT_EQ(data->GetViewRecordCount(), c.exact);
        EXPECT_EQ(CodesToEnd(*data).size(), static_cast<std::size_t>(c.exact));
        const bool restricted = c.restrict != nullptr;
        // With counts filtered on, only the plain table cursor is sequenced.
        EXPECT_EQ(data->IsSequenced(), !restricted && !c.liveResult);
        engine->SetFilterRecordCounts(false);
        // With it off, a restricted view or a statement result reports the whole table's 6. The
        // view count stays exact, and every dataset reports sequenced.
        EXPECT_EQ(data->RecordCount(), restricted || c.liveResult ? 6 : c.exact);
        EXPECT_EQ(data->GetViewRecordCount(), c.exact);
        EXPECT_TRUE(data->IsSequenced());
        data->Close();
        if (result) {
            // Closing the dataset leaves the statement's cursor open.
            EXPECT_TRUE(result->IsOpen());
        }
    }
}

TEST_F(DataSetTest, BookmarksReturnCompareInIndexOrderAndGoStale) {
    CreateAgencias(5);
    auto data = DataSet();
    data->IndexName = "PorNome";
    data->Open();
    // Bookmarks of positions 1, 3 and 5 in name order.
    const platform::data::TBookmark first = data->GetBookmark();
    data->MoveBy(2);
    const platform::data::TBookmark third = data->GetBookmark();
    ASSERT_EQ(third.size(), static_cast<std::size_t>(data->BookmarkSize()));
    data->Last();
    const platform::data::TBookmark last = data->GetBookmark();

    struct Case {
        const platform::data::TBookmark* a;
        const platform::data::TBookmark* b;
        int sign;
    };
    const platform::data::TBookmark none;
    const Case cases[] = {{&first, &third, -1}, {&third, &first, 1}, {&third, &third, 0},
                          {&last, &third, 1},   {&none, &first, 1},  {&first, &none, -1},
                          {&none, &none, 0}};
    for (const Case& c : cases) {
        const int got = data->CompareBookmarks(*c.a, *c.b);
        // Maps any result to -1, 0 or 1, so only the sign is compared.
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
    }

    data->GotoBookmark(third);
    EXPECT_EQ(data->RecNo(), 3);
    EXPECT_EQ(data->FieldByName("Cod")->AsInteger(), 3);
    EXPECT_TRUE(data->BookmarkValid(third));
    EXPECT_FALSE(data->BookmarkValid(platform::data::TBookmark(3, 0)));
    // Going to an invalid bookmark fails with "not found" and leaves the position at record 3.
    EXPECT_EQ(ErrorOf([&] { data->GotoBookmark(platform::data::TBookmark(3, 0)); }),
              "TabelaAgencias: Registro não encontrado");
    EXPECT_EQ(data->RecNo(), 3);
    data->Delete();
    // The deleted record's bookmark goes stale, while the others stay valid.
    EXPECT_FALSE(data->BookmarkValid(third));
    EXPECT_TRUE(data->BookmarkValid(last));
}

TEST_F(DataSetTest, TheWindowFollowsScrollingAndResyncRereadsChanges) {
    CreateAgencias(10);
    auto data = DataSet();
    platform::data::TDataSource source(nullptr);
    source.SetDataSet(data.get());
    platform::data::TGridDataLink link;
    // The grid link asks for 4 buffered records, which become the dataset's window.
    link.SetBufferCount(4);
    link.SetDataSource(&source);
    data->Open();
    EXPECT_EQ(data->WindowRecordCount(), 4);
    // From record 1, five forward is record 6.
    data->MoveBy(5);
    EXPECT_EQ(data->FieldByName("Cod")->AsInteger(), 6);
    EXPECT_EQ(data->RecNo(), 6);
    EXPECT_EQ(link.RecordCount(), 4);
    // The window holds the records before the active one, each with its record number.
    std::vector<int> shown;
    for (int i = 0; i < link.RecordCount(); ++i) {
        // Switches the dataset's active buffer to row i without moving the cursor, so RecNo
        // reports that buffered record.
        link.SetActiveRecord(i);
        shown.push_back(data->RecNo());
    }
    // Row 3, the current record, made active again before the test goes on.
    link.SetActiveRecord(3);
    // After scrolling down, the active record fills the last row, with the three before it above.
    EXPECT_EQ(shown, (std::vector<int>{3, 4, 5, 6}));

    // Another cursor changes the active record and the one after it; a refresh shows both.
    std::unique_ptr<TTableCursor> other = Cursor("Agencias");
    other->OpenCursor();
    std::vector<std::uint8_t> record(other->GetRecordSize());
    ASSERT_TRUE(other->SetToRecNo(6));
    ASSERT_EQ(other->GetCurRecord(record.data()), 0);
    // The second read passes true and locks the record before it is changed.
    ASSERT_EQ(other->GetCurRecord(record.data(), true), 0);
    // Field number 4 is the column the dataset reads back as Cidade.
    other->SetFieldValue(4, record.data(), reinterpret_cast<const std::uint8_t*>("Recife"));
    other->ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    // The dataset still shows its buffered copy until it is refreshed.
    EXPECT_EQ(data->FieldByName("Cidade")->AsString(), "Cidade 6");
    data->Refresh();
    EXPECT_EQ(data->FieldByName("Cod")->AsInteger(), 6);
    EXPECT_EQ(data->FieldByName("Cidade")->AsString(), "Recife");

    // Resync centred keeps the record and spreads the window around it.
    data->UpdateCursorPos();
    // UpdateCursorPos first puts the cursor on the active record. Resync then keeps record 6 and
    // centres the window, so with four rows, row 0 holds record 5 and the active record moves to
    // the second row.
    data->Resync({platform::data::TResyncMode::rmExact, platform::data::TResyncMode::rmCenter});
    EXPECT_EQ(data->FieldByName("Cod")->AsInteger(), 6);
    EXPECT_EQ(link.RecordCount(), 4);
    link.SetActiveRecord(0);
    EXPECT_EQ(data->RecNo(), 5);
    link.SetDataSource(nullptr);
}

// A grid shows several records and the user edits one after another, picking each in the
// window: the cursor stands wherever the last post and the window's refill left it, and each edit
// must lock and compare the record picked, not the one the cursor read last.
TEST_F(DataSetTest, EditingRecordAfterRecordPickedInTheWindow) {
    CreateAgencias(10);
    auto data = DataSet();
    platform::data::TDataSource source(nullptr);
    source.SetDataSet(data.get());
    platform::data::TGridDataLink link;
    link.SetBufferCount(4);
    link.SetDataSource(&source);
    data->Open();
    // Walks every record from the first and leaves the dataset at Eof.
    const auto cities = [&] {
        std::vector<std::string> all;
        for (data->First(); !data->Eof(); data->Next()) {
            all.push_back(data->FieldByName("Cidade")->AsString());
        }
        return all;
    };
    std::vector<std::string> expected = cities();
    data->First();
    // From the first record, five forward is record 6.
    data->MoveBy(5);
    // Moves inside the window (no cursor move), then out of it and back.
    for (const int move : {0, -2, 1, -1, 2, 3, -3}) {
        data->MoveBy(move);
        const int cod = data->FieldByName("Cod")->AsInteger();
        SCOPED_TRACE("record " + std::to_string(cod));
        // Edit fails if it locks or compares a record other than the one shown as current.
        ASSERT_NO_THROW(data->Edit());
        data->FieldByName("Cidade")->SetAsString("Nova " + std::to_string(cod));
        ASSERT_NO_THROW(data->Post());
        EXPECT_EQ(data->FieldByName("Cod")->AsInteger(), cod);
        // Codes 1 to 10 come in order from First, so index cod-1 is that record's city.
        expected[static_cast<std::size_t>(cod - 1)] = "Nova " + std::to_string(cod);
    }
    EXPECT_EQ(cities(), expected);
    link.SetDataSource(nullptr);
}

TEST_F(DataSetTest, FieldWritesAreCheckedByState) {
    CreateAgencias(3);
    auto data = DataSet();
    data->Open();
    TField* nome = data->FieldByName("Nome");
    TField* cidade = data->FieldByName("Cidade");
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string error;
    };
    const Case cases[] = {
        {"a data field in browse state", [&] { nome->SetAsString("X"); },
         "TabelaAgencias: Table is not in edit or insert mode"},
        {"clearing a field in browse state", [&] { cidade->Clear(); },
         "TabelaAgencias: Table is not in edit or insert mode"},
        {"a read-only field in edit state",
         [&] {
             cidade->SetReadOnly(true);
             data->Edit();
             try {
                 cidade->SetAsString("X");
             } catch (...) {
                 cidade->SetReadOnly(false);
                 data->Cancel();
                 throw;
             }
         },
         "TabelaAgencias: Field 'Cidade' cannot be modified"},
        {"the old value", [&] {
             data->Edit();
             try {
                 // The old value of a field cannot be written, even in edit state.
                 data->SetStateFieldValue(TDataSetState::dsOldValue, nome, Variant("X"));
             } catch (...) {
                 data->Cancel();
                 throw;
             }
         },
         "TabelaAgencias: Field 'Nome' cannot be modified"},
        {"a required field left empty",
         [&] {
             // Only Cod is set, so the required Nome is missing at Post; the Cancel in the catch
             // drops the insert.
             data->Append();
             data->FieldByName("Cod")->SetAsInteger(99);
             try {
                 data->Post();
             } catch (...) {
                 data->Cancel();
                 throw;
             }
         },
         "Campo \"Nome\" é requerido e deve ter um valor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf(c.action), c.error);
        EXPECT_EQ(data->State(), TDataSetState::dsBrowse);
    }
    // None of the refused writes or the cancelled insert reached the table.
    EXPECT_EQ(data->RecordCount(), 3);
    data->First();
    EXPECT_EQ(nome->AsString(), ShownName(1));

    // The old value is the record as the edit found it.
    data->Edit();
    nome->SetAsString("Nova Agência");
    // While the edit is open, the old value is still the record's stored name.
    EXPECT_EQ(nome->OldValue().AsString(), ShownName(1));
    EXPECT_EQ(nome->AsString(), "Nova Agência");
    data->Cancel();
    EXPECT_EQ(nome->AsString(), ShownName(1));
    EXPECT_EQ(nome->OldValue().AsString(), ShownName(1));
}

TEST_F(DataSetTest, LabelsAndOriginsComeFromTheDescriptors) {
    CreateAgencias(1);
    auto data = DataSet();
    // Set before Open, so the labels are taken from the table's descriptors.
    data->SetAutoDisplayLabels(true);
    data->Open();
    EXPECT_EQ(data->FieldByName("Nome")->DisplayLabel(), "Nome da agência");
    // Cod has no label of its own in the descriptors, so its field name is used.
    EXPECT_EQ(data->FieldByName("Cod")->DisplayLabel(), "Cod");
    // The origin is the table name, a dot and the column name.
    EXPECT_EQ(data->FieldByName("Nome")->Origin(), "Agencias.Nome");
    EXPECT_EQ(data->FieldByName("Obs")->Origin(), "Agencias.Obs");
    data->Close();
    data->SetAutoDisplayLabels(false);
    data->Open();
    EXPECT_EQ(data->FieldByName("Nome")->DisplayLabel(), "Nome");
    data->SetAutoDisplayLabels(true);
    // Switching labels on while the dataset is open changes them at once, without reopening.
    EXPECT_EQ(data->FieldByName("Nome")->DisplayLabel(), "Nome da agência");
}

TEST_F(DataSetTest, CalculatedFieldsLiveBehindTheRecordImage) {
    CreateAgencias(3);
    auto data = DataSet();
    // The four column definitions are read from the table while the dataset is still closed.
    data->FieldDefs().Update();  // read from the table while the dataset is closed
    ASSERT_EQ(data->FieldDefs().Count(), 4);
    EXPECT_FALSE(data->Active());
    for (int i = 0; i < data->FieldDefs().Count(); ++i) {
        // A field is created from each definition before the calculated ones are added beside
        // them.
        data->FieldDefs().Items(i)->CreateField(data.get());
    }
    auto* dobro = new platform::data::TIntegerField(data.get());
    dobro->SetFieldName("Dobro");
    dobro->SetFieldKind(platform::data::TFieldKind::fkCalculated);
    dobro->SetDataSet(data.get());
    auto* rotulo = new platform::data::TStringField(data.get());
    rotulo->SetFieldName("Rotulo");
    rotulo->SetSize(30);
    rotulo->SetFieldKind(platform::data::TFieldKind::fkCalculated);
    rotulo->SetDataSet(data.get());
    int calculations = 0;
    data->OnCalcFields = [&](platform::data::TDataSet& d) {
        ++calculations;
        const int cod = d.FieldByName("Cod")->AsInteger();
        d.FieldByName("Dobro")->SetAsInteger(2 * cod);
        d.FieldByName("Rotulo")->SetAsString("nº " + std::to_string(cod));
    };
    data->Open();
    // One byte ahead of each calculated value plus the value: 4 for the integer, 30 characters
    // plus one for the string.
    EXPECT_EQ(data->CalcFieldsSize(), (1 + 4) + (1 + 31));
    EXPECT_EQ(data->RecordLayout().RecordInfoOffset,
              data->RecordLayout().RecordSize + static_cast<std::uint32_t>(data->CalcFieldsSize()));
    std::vector<std::string> shown;
    while (!data->Eof()) {
        shown.push_back(std::to_string(dobro->AsInteger()) + " " + rotulo->AsString());
        data->Next();
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"2 nº 1", "4 nº 2", "6 nº 3"}));
    // At least once per record; the calculation may run more often than that.
    EXPECT_GE(calculations, 3);
    // A calculated field is not written outside the calculation.
    data->First();
    data->Edit();
    data->FieldByName("Cod")->SetAsInteger(10);
    // Changing Cod in edit state recalculates at once: 2 × 10 = 20.
    EXPECT_EQ(dobro->AsInteger(), 20);
    data->Post();
    EXPECT_EQ(data->FieldByName("Cod")->AsInteger(), 10);
}

TEST_F(DataSetTest, EditsInsertsAndDeletesReachTheTable) {
    CreateAgencias(4);
    auto data = DataSet();
    data->Open();
    // A second dataset, opened only after each change, shows what reached the table.
    auto reader = DataSet();

    // Edit and post.
    data->MoveBy(1);
    data->Edit();
    data->FieldByName("Cidade")->SetAsString("Olinda");
    data->FieldByName("Obs")->SetAsString("Agência do Recife");
    data->Post();
    EXPECT_EQ(data->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(data->FieldByName("Cod")->AsInteger(), 2);
    reader->Open();
    reader->MoveBy(1);
    EXPECT_EQ(reader->FieldByName("Cidade")->AsString(), "Olinda");
    EXPECT_EQ(reader->FieldByName("Obs")->AsString(), "Agência do Recife");
    // Closed so that its next Open starts again at the first record.
    reader->Close();

    // Cancel gives the old values back.
    data->Edit();
    data->FieldByName("Cidade")->SetAsString("Natal");
    data->FieldByName("Obs")->SetAsString("rascunho");
    data->Cancel();
    EXPECT_EQ(data->FieldByName("Cidade")->AsString(), "Olinda");
    EXPECT_EQ(data->FieldByName("Obs")->AsString(), "Agência do Recife");

    // An inserted record has no record number until it is posted.
    data->Insert();
    EXPECT_EQ(data->RecNo(), 0);
    data->FieldByName("Cod")->SetAsInteger(100);
    data->FieldByName("Nome")->SetAsString("Nova");
    data->Post();
    EXPECT_EQ(data->FieldByName("Cod")->AsInteger(), 100);
    // Cod 100 sorts after codes 1 to 4, so the posted record is the fifth of five.
    EXPECT_EQ(data->RecNo(), 5);
    EXPECT_EQ(data->RecordCount(), 5);

    // Append, then delete: the next record becomes current.
    data->Append();
    data->FieldByName("Cod")->SetAsInteger(50);
    data->FieldByName("Nome")->SetAsString("Meio");
    data->Post();
    // Cod 50 sorts between 4 and 100, so the posted record is again fifth, now of six.
    EXPECT_EQ(data->RecNo(), 5);
    data->Delete();
    // After the delete, the record that followed, Cod 100, becomes current, and the count drops
    // back to 5.
    EXPECT_EQ(data->FieldByName("Cod")->AsInteger(), 100);
    EXPECT_EQ(data->RecordCount(), 5);

    // A key violation leaves the insert in place; cancel drops it.
    data->Append();
    data->FieldByName("Cod")->SetAsInteger(1);
    data->FieldByName("Nome")->SetAsString("Repetida");
    try {
        data->Post();
        ADD_FAILURE() << "a duplicate key was posted";
    } catch (const EKESTRAEngineError& error) {
        // Cod 1 already exists; the post fails with the key-violation code.
        EXPECT_EQ(error.ErrorCode(), engine::storage::KESTRA_KEYVIOL);
    }
    // The failed post keeps the insert open, so the values could be corrected and posted again.
    EXPECT_EQ(data->State(), TDataSetState::dsInsert);
    data->Cancel();
    reader->Open();
    std::vector<int> codes = CodesToEnd(*reader);
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 3, 4, 100}));
}

TEST_F(DataSetTest, ClosingInEditStateCancelsWithoutWriting) {
    CreateAgencias(2);
    auto data = DataSet();
    data->Open();
    data->Edit();
    data->FieldByName("Cidade")->SetAsString("Nunca");
    data->FieldByName("Obs")->SetAsString("também não");
    data->Close();
    data->Open();
    // The edit was not written: the city is the one the fixture made and the memo is still null.
    EXPECT_EQ(data->FieldByName("Cidade")->AsString(), "Cidade 1");
    EXPECT_TRUE(data->FieldByName("Obs")->IsNull());
    // The record lock went with the cancel: another cursor edits the record.
    std::unique_ptr<TTableCursor> other = Cursor("Agencias");
    other->OpenCursor();
    std::vector<std::uint8_t> record(other->GetRecordSize());
    ASSERT_TRUE(other->SetToRecNo(1));
    ASSERT_EQ(other->GetCurRecord(record.data()), 0);
    // 0 from the locking read shows this cursor can take the lock on record 1.
    EXPECT_EQ(other->GetCurRecord(record.data(), true), 0);
    // Releases the lock this cursor just took.
    other->CancelRecord();
}

TEST_F(DataSetTest, AStatementResultCursorIsLeftToItsStatement) {
    CreateAgencias(3);
    std::unique_ptr<TTableCursor> result = Cursor("Agencias");
    result->Modes().StatementResult = true;
    result->OpenCursor();
    auto data = DataSet();
    data->MakeCursor = [&] { return std::unique_ptr<TTableCursor>(result.get()); };
    data->Open();
    // A statement result has no index fields.
    EXPECT_EQ(data->IndexFieldCount(), 0);
    EXPECT_EQ(CodesToEnd(*data), (std::vector<int>{1, 2, 3}));
    data->Close();
    ASSERT_TRUE(result->IsOpen());
    // The cursor stays open with its 3 records after the dataset closes.
    EXPECT_EQ(result->GetRecordCount(), 3);
    // Opened again over the same cursor, the dataset starts at the beginning.
    data->Open();
    // Reopening over the same cursor starts again from the first record, not where the first pass
    // ended.
    EXPECT_EQ(data->FieldByName("Cod")->AsInteger(), 1);
    data.reset();
    // Even destroying the dataset leaves the statement's cursor open.
    EXPECT_TRUE(result->IsOpen());
}

// The type decides whether a persistent field fits its column; a string field may be shorter
// or longer than its column.
TEST_F(DataSetTest, PersistentFieldsAreCheckedByTheirType) {
    CreateAgencias(1);
    TTableDefinition datas;
    // Columns: an integer Cod and a date Dia.
    datas.Fields = {testsupport::Field(1, "Cod", engine::storage::TFieldDataType::Integer),
                    testsupport::Field(2, "Dia", engine::storage::TFieldDataType::Date)};
    CreateTable("Datas", datas);
    using Make = TField* (*)(TTestDataSet*);
    struct TCase {
        const char* Table;
        const char* Column;
        Make Field;
        bool Opens;
    } const cases[] = {
        {"Agencias", "Nome",
         [](TTestDataSet* d) -> TField* {
             auto* f = new platform::data::TStringField(d);
             f->SetSize(10);
             return f;
         },
         true},
        {"Agencias", "Cidade",
         [](TTestDataSet* d) -> TField* {
             auto* f = new platform::data::TStringField(d);
             f->SetSize(60);
             return f;
         },
         true},
        {"Agencias", "Nome",
         [](TTestDataSet* d) -> TField* { return new platform::data::TIntegerField(d); }, false},
        {"Agencias", "Cod",
         [](TTestDataSet* d) -> TField* { return new platform::data::TStringField(d); }, false},
        {"Agencias", "Obs",
         [](TTestDataSet* d) -> TField* { return new platform::data::TStringField(d); }, false},
        {"Datas", "Dia",
         [](TTestDataSet* d) -> TField* { return new platform::data::TIntegerField(d); }, false},
        {"Datas", "Cod",
         [](TTestDataSet* d) -> TField* { return new platform::data::TDateField(d); }, false},
        {"Datas", "Dia",
         [](TTestDataSet* d) -> TField* { return new platform::data::TDateField(d); }, true},
    };
    // In the cases, a string field of another size opens on a string column; a string field on an
    // integer or memo column is refused, and so is an integer or date field on a column of the
    // other type. Only a date field on a date column opens among the date-table cases.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Table) + "." + c.Column);
        auto data = DataSet(c.Table);
        TField* field = c.Field(data.get());
        // Named before it is attached, so it is matched to its column when the dataset opens.
        field->SetFieldName(c.Column);
        field->SetDataSet(data.get());
        if (c.Opens) {
            EXPECT_NO_THROW(data->Open());
        } else {
            // The message names the dataset as "Tabela" followed by the table name.
            EXPECT_EQ(ErrorOf([&] { data->Open(); }),
                      "Tabela" + std::string(c.Table) +
                          ": Tipo ou tamanho incompatível para o campo \"" + c.Column + "\"");
            // A refused Open leaves the dataset closed.
            EXPECT_FALSE(data->Active());
        }
    }
}

// A string field shorter than its column reads the whole stored text and writes at most its
// own size; a longer one writes at most the column's.
TEST_F(DataSetTest, AStringFieldOfAnotherSizeReadsTheWholeTextAndWritesWhatFits) {
    CreateAgencias(2);
    auto data = DataSet();
    auto* nome = new platform::data::TStringField(data.get());
    nome->SetFieldName("Nome");
    nome->SetSize(10);  // the column holds 40 characters
    nome->SetDataSet(data.get());
    auto* cidade = new platform::data::TStringField(data.get());
    cidade->SetFieldName("Cidade");
    cidade->SetSize(60);  // the column holds 30 characters
    cidade->SetDataSet(data.get());
    data->Open();
    // The 10-character field still reads the whole stored name.
    EXPECT_EQ(nome->AsString(), ShownName(1));
    EXPECT_EQ(nome->AsVariant().AsString(), ShownName(1));
    EXPECT_EQ(cidade->AsString(), "Cidade 1");

    data->Edit();
    nome->SetAsString("Agência nova de nome longo");
    cidade->SetAsString(std::string(45, 'c'));
    // The longer text is cut to the field's own 10 characters before the post.
    EXPECT_EQ(nome->AsString(), "Agência no");
    data->Post();
    EXPECT_EQ(nome->AsString(), "Agência no");
    // 45 characters fit the 60-character field, but the post stores only the column's 30.
    EXPECT_EQ(cidade->AsString(), std::string(30, 'c'));

    // The stored texts, read through fields of the columns' own sizes.
    data->Close();
    // A dataset of default fields reads the stored texts at the columns' own sizes.
    auto plain = DataSet();
    plain->Open();
    EXPECT_EQ(plain->FieldByName("Nome")->AsString(), "Agência no");
    EXPECT_EQ(plain->FieldByName("Cidade")->AsString(), std::string(30, 'c'));
    plain->Next();
    // The second record was never edited and keeps its name.
    EXPECT_EQ(plain->FieldByName("Nome")->AsString(), ShownName(2));
}

// More records than a 16-bit count or record number holds: 65,536 is the first count past it,
// and the few beyond it are browsed, counted and numbered past the wrap too.
TEST_F(DataSetTest, MoreRecordsThanASixteenBitCountHoldsAreBrowsedToTheEnd) {
    // 65,536 records, plus 4 past the 16-bit wrap.
    constexpr int kRecords = 65536 + 4;
    CreateAgencias(kRecords, true);
    auto data = DataSet();
    data->Open();
    // The count is exact past 65,535.
    EXPECT_EQ(data->RecordCount(), kRecords);
    int count = 0;
    int last = 0;
    TField* cod = data->FieldByName("Cod");
    while (!data->Eof()) {
        last = cod->AsInteger();
        ++count;
        data->Next();
    }
    EXPECT_EQ(count, kRecords);
    EXPECT_EQ(last, kRecords);
    // At Eof the current record is the last, numbered 65,540.
    EXPECT_EQ(data->RecNo(), kRecords);
    data->Prior();
    // Prior from the end reaches record 65,539.
    EXPECT_EQ(cod->AsInteger(), kRecords - 1);
}

}  // namespace
}  // namespace engine::components
