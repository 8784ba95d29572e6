// Field classes: text in and out through the pt-BR formats, native layouts equal to the
// engine's, ranges, variants, null, validation and change events, field and index definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/FormatSettings.h"
#include "tests/support/MemoryDataSet.h"

namespace platform::data {
namespace {

using testing::TMemoryDataSet;

// One open dataset with a field of each class, in insert state on a new record.
std::unique_ptr<TMemoryDataSet> MakeAllTypes() {
    // Each call builds its own dataset, so a case that posts or changes a record never sees values
    // left by another.
    auto dataSet = std::make_unique<TMemoryDataSet>();
    // The name becomes the prefix of dataset-level error texts, as the later "Tipos: Campo ..."
    // message shows.
    dataSet->SetName("Tipos");
    struct Def {
        const char* name;
        TFieldType type;
        int size;
    } defs[] = {
        {"S", TFieldType::ftString, 5},    {"I", TFieldType::ftInteger, 0},
        {"SI", TFieldType::ftSmallint, 0}, {"W", TFieldType::ftWord, 0},
        {"L", TFieldType::ftLargeint, 0},  {"B", TFieldType::ftBoolean, 0},
        {"F", TFieldType::ftFloat, 0},     {"C", TFieldType::ftCurrency, 0},
        {"N", TFieldType::ftBCD, 2},       {"D", TFieldType::ftDate, 0},
        {"T", TFieldType::ftTime, 0},      {"DT", TFieldType::ftDateTime, 0},
        {"BY", TFieldType::ftBytes, 4},    {"AI", TFieldType::ftAutoInc, 0},
        {"G", TFieldType::ftGuid, 38},     {"FX", TFieldType::ftFixedChar, 4},
    };
    // Size is the length for strings, fixed char, bytes and GUID, and the decimal count for BCD;
    // the other types take 0.
    for (const auto& d : defs) dataSet->FieldDefs().Add(d.name, d.type, d.size);
    dataSet->Open();
    // Append leaves a new record in insert state, so fields can be set at once and a later Post
    // stores it as record 0.
    dataSet->Append();
    return dataSet;
}

// Copies the value's bytes in machine order, giving the native layout an integer or double field
// is expected to store.
template <typename T>
std::vector<std::uint8_t> Bytes(T value) {
    std::vector<std::uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

// Zero-fills up to size; the text must not be longer than size, or the copy runs past the buffer.
std::vector<std::uint8_t> Text(std::string_view bytes, std::size_t size) {
    std::vector<std::uint8_t> out(size, 0);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// A fixed-size string keeps only its first 5 characters; a fixed char field trims trailing blanks
// on reading but stores them; an integer accepts a $ hexadecimal prefix ($1F is 31); a boolean
// accepts a prefix of its word; a float needs the decimal comma. The large integer
// 9007199254740993, one past 2^53, which a double cannot hold exactly, checks that the value
// survives without passing through double precision.
TEST(Fields, TextInAndOutAndNativeLayouts) {
    const TDateTime christmas = EncodeDate(2022, 12, 25);
    const TDateTime fiveAfterOne = EncodeTime(13, 5, 9, 0);
    // An empty native list marks a case whose stored bytes are not compared: setting the text
    // fails, or, for N, the layout has its own test.
    struct Case {
        const char* field;
        const char* input;
        std::string asString;     // or the error text
        std::string displayText;  // "" when equal to asString
        // Text fields store one byte more than their size, zero-filled (S of 5 gives 6, FX of 4
        // gives 5, the GUID of 38 gives 39); the BCD field with 2 decimals rounds 10,256 to 10,26;
        // the bytes field reads back all 4 bytes, zeros included.
        std::vector<std::uint8_t> native;
    } cases[] = {
        {"S", "Ação longa", "Ação ", "", Text("A\xE7\xE3o ", 6)},
        {"FX", "ab  ", "ab", "", Text("ab  ", 5)},
        {"I", "-2", "-2", "", Bytes<std::int32_t>(-2)},
        {"I", "$1F", "31", "", Bytes<std::int32_t>(31)},
        {"I", "1,5", "'1,5' não é um valor inteiro válido", "", {}},
        {"SI", "-32768", "-32768", "", Bytes<std::int16_t>(-32768)},
        {"SI",
         "40000",
         "40000 não é um valor válido para o campo \"SI\". A faixa permitida é de -32768 a 32767",
         "",
         {}},
        {"W", "65535", "65535", "", Bytes<std::uint16_t>(65535)},
        {"W",
         "-1",
         "-1 não é um valor válido para o campo \"W\". A faixa permitida é de 0 a 65535",
         "",
         {}},
        {"L", "9007199254740993", "9007199254740993", "",
         Bytes<std::int64_t>(9'007'199'254'740'993)},
        {"B", "verd", "Verdadeiro", "", Bytes<std::int16_t>(1)},
        {"B", "F", "Falso", "", Bytes<std::int16_t>(0)},
        {"B", "talvez", "'talvez' não é um valor lógico válido", "", {}},
        {"F", "1234,5", "1234,5", "", Bytes(1234.5)},
        {"F", "1.5", "'1.5' não é um valor de ponto flutuante válido", "", {}},
        {"C", "1234,5", "1234,5", "R$ 1.234,50", Bytes(1234.5)},
        {"C", "-0,5", "-0,5", "-R$ 0,50", Bytes(-0.5)},
        {"N", "10,256", "10,26", "", {}},
        {"D", "25/12/2022", "25/12/2022", "",
         Bytes<std::int32_t>(DateTimeToTimeStamp(christmas).Date)},
        {"T", "13:05:09", "13:05:09", "",
         Bytes<std::int32_t>(DateTimeToTimeStamp(fiveAfterOne).Time)},
        {"DT", "25/12/2022 13:05:09", "25/12/2022 13:05:09", "",
         Bytes(TimeStampToMSecs(DateTimeToTimeStamp(christmas + fiveAfterOne)))},
        {"BY", "ab", std::string("ab\0\0", 4), "(Bytes)", Text("ab", 4)},
        {"AI", "7", "7", "", Bytes<std::int32_t>(7)},
        {"G", "{0}", "{0}", "", Text("{0}", 39)},
    };
    // A fresh dataset per case keeps every case on record 0 of an unposted insert.
    for (const auto& c : cases) {
        auto dataSet = MakeAllTypes();
        TField* field = dataSet->FieldByName(c.field);
        std::string outcome;
        try {
            field->SetAsString(c.input);
            outcome = field->AsString();
        } catch (const Exception& e) {
            outcome = e.what();
        }
        // The label names field and input so a failing row of the table can be told apart.
        const std::string name = std::string(c.field) + " <- " + c.input;
        EXPECT_EQ(outcome, c.asString) << name;
        // Skips the display and layout checks when the text was already wrong, which would only
        // add follow-on failures, and for error or unchecked-layout cases.
        if (outcome != c.asString || c.native.empty()) continue;
        // DisplayText differs only for currency, shown with the R$ symbol and thousands dot
        // (1234,5 shows as R$ 1.234,50), and for bytes, shown as "(Bytes)".
        EXPECT_EQ(field->DisplayText(), c.displayText.empty() ? c.asString : c.displayText) << name;
        dataSet->Post();
        // Record 0's raw slot for the field: the date field holds the TimeStamp date part as
        // int32, the time field its time part as int32, the date-time field milliseconds as a
        // double.
        EXPECT_EQ(dataSet->RawField(0, field->FieldNo()), c.native) << name;
    }
}

TEST(Fields, BcdNativeDataIsTheStoredRecord) {
    auto dataSet = MakeAllTypes();
    TField* field = dataSet->FieldByName("N");
    // Currency raw values carry four implied decimals, so -102600 / 10000 gives -10.26.
    field->SetAsCurrency(Currency::FromRaw(-102'600));  // -10.26
    dataSet->Post();
    // The 32 digit nibbles fill indexes 2 to 17, so the last digits land at 16 and 17 and
    // everything else stays zero.
    std::vector<std::uint8_t> expected(34, 0);
    expected[0] = 32;        // precision
    expected[1] = 0x80 | 2;  // negative, two decimals
    expected[16] = 0x10;     // digits ...001026, right-aligned in 32 nibbles
    expected[17] = 0x26;
    EXPECT_EQ(dataSet->RawField(0, field->FieldNo()), expected);
    EXPECT_EQ(field->AsString(), "-10,26");
    // Integer access on a BCD value gives its whole part, -10 here.
    EXPECT_EQ(field->AsInteger(), -10);
}

// Setting a variant converts to the field's own type: 2.5 in the integer field reads back as 2,
// "12" parses, and AsVariant reports the field's kind, not the input's, so the currency field
// gives varDouble and the BCD field varCurrency, rounding 1.005 to 1,01.
TEST(Fields, ValuesAcrossKindsNullAndAccessErrors) {
    auto dataSet = MakeAllTypes();
    struct Case {
        const char* field;
        Variant value;
        TVarType kind;
        std::string text;
    } cases[] = {
        {"I", Variant(2.5), varInteger, "2"},
        {"I", Variant("12"), varInteger, "12"},
        {"SI", Variant(7), varSmallint, "7"},
        {"W", Variant(7), varWord, "7"},
        {"L", Variant(std::int64_t{-5}), varInt64, "-5"},
        {"F", Variant(3), varDouble, "3"},
        {"C", Variant(Currency::FromRaw(12'345)), varDouble, "1,2345"},
        {"N", Variant(1.005), varCurrency, "1,01"},
        {"B", Variant(true), varBoolean, "Verdadeiro"},
        {"S", Variant(42), varString, "42"},
        {"D", Variant::FromDate(EncodeDate(2022, 1, 2) + 0.5), varDate, "02/01/2022"},
        {"T", Variant::FromDate(EncodeTime(8, 30, 0, 0)), varDate, "08:30:00"},
    };
    for (const auto& c : cases) {
        TField* field = dataSet->FieldByName(c.field);
        // The date field drops the half day and shows only 02/01/2022.
        field->SetAsVariant(c.value);
        EXPECT_EQ(field->AsVariant().VarType(), c.kind) << c.field;
        EXPECT_EQ(field->AsString(), c.text) << c.field;
        EXPECT_FALSE(field->IsNull()) << c.field;
        // Assigning the null variant empties any of these fields: IsNull, a null variant and an
        // empty string all follow.
        field->SetAsVariant(Variant::Null());
        EXPECT_TRUE(field->IsNull()) << c.field;
        EXPECT_TRUE(field->AsVariant().IsNull()) << c.field;
        EXPECT_EQ(field->AsString(), "") << c.field;
    }
    // A field with no integer conversion refuses the access with an EDatabaseError naming the
    // field and the requested type.
    TField* date = dataSet->FieldByName("D");
    try {
        date->AsInteger();
        FAIL() << "a date field gave an integer";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Não é possível acessar o campo \"D\" como tipo Integer");
    }
    TField* text = dataSet->FieldByName("S");
    // A string field converts on request: 12 round-trips as an integer, "x" raises EConvertError,
    // and true is stored as the text "T" and read back as true.
    text->SetAsInteger(12);
    EXPECT_EQ(text->AsInteger(), 12);
    text->SetAsString("x");
    EXPECT_THROW(text->AsInteger(), EConvertError);
    text->SetAsBoolean(true);
    EXPECT_EQ(text->AsString(), "T");
    EXPECT_TRUE(text->AsBoolean());
}

// OnValidate sees the new value before it is accepted; throwing from it keeps the record unchanged
// and skips OnChange.
TEST(Fields, ValidateChangeGetTextAndLabels) {
    auto dataSet = MakeAllTypes();
    TField* field = dataSet->FieldByName("I");
    std::vector<std::string> events;
    // DatabaseError throws, which is how the handler refuses a value.
    field->OnValidate = [&](TField& f) {
        events.push_back("validate " + f.AsString());
        if (f.AsInteger() < 0) DatabaseError("Valor negativo");
    };
    field->OnChange = [&](TField& f) { events.push_back("change " + f.AsString()); };
    field->SetAsInteger(5);
    EXPECT_THROW(field->SetAsInteger(-1), EDatabaseError);
    EXPECT_EQ(field->AsInteger(), 5);  // the refused value never reached the record
    // OnChange runs only after validation passes, so the refused -1 logs just its validate step.
    EXPECT_EQ(events, (std::vector<std::string>{"validate 5", "change 5", "validate -1"}));

    // The flag is true for DisplayText and false for Text, so only the displayed form gets the
    // "#".
    field->OnGetText = [](TField& f, std::string& text, bool display) {
        text = (display ? "#" : "") + f.AsString();
    };
    EXPECT_EQ(field->DisplayText(), "#5");
    EXPECT_EQ(field->Text(), "5");

    // With no label set, the label is the field name.
    EXPECT_EQ(field->DisplayLabel(), "I");
    field->SetDisplayLabel("Inteiro");
    EXPECT_EQ(field->DisplayName(), "Inteiro");
    // A string field's display width starts at its size, 5, until set.
    EXPECT_EQ(dataSet->FieldByName("S")->DisplayWidth(), 5);
    dataSet->FieldByName("S")->SetDisplayWidth(12);
    EXPECT_EQ(dataSet->FieldByName("S")->DisplayWidth(), 12);
    try {
        // FieldByName throws rather than returning null; FindField is the form that returns null.
        dataSet->FieldByName("Falta");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Tipos: Campo \"Falta\" não encontrado");
    }
}

TEST(Fields, BlobsAreWrittenThroughTheDatasetAndClosedWhenTheEditEnds) {
    auto dataSet = std::make_unique<TMemoryDataSet>();
    dataSet->FieldDefs().Add("Codigo", TFieldType::ftInteger);
    dataSet->FieldDefs().Add("Texto", TFieldType::ftMemo);
    dataSet->FieldDefs().Add("Foto", TFieldType::ftGraphic);
    dataSet->Open();
    // FieldByName returns the base type; the cast checks that a memo definition produced the memo
    // class.
    auto* memo = dynamic_cast<TMemoField*>(dataSet->FieldByName("Texto"));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(dataSet->FieldByName("Foto")->ClassName(), "TGraphicField");
    EXPECT_EQ(dataSet->FieldByName("Foto")->DataType(), TFieldType::ftGraphic);

    dataSet->Append();
    EXPECT_TRUE(memo->IsNull());
    // A null memo displays "(Memo)", one holding text "(MEMO)".
    EXPECT_EQ(memo->DisplayText(), "(Memo)");
    memo->SetAsString("Olá\r\nmundo");
    EXPECT_FALSE(memo->IsNull());
    EXPECT_EQ(memo->AsString(), "Olá\r\nmundo");
    EXPECT_EQ(memo->DisplayText(), "(MEMO)");
    dataSet->Post();
    EXPECT_EQ(dataSet->CloseBlobCalls, 1);  // the written BLOB is closed once, at the post
    EXPECT_EQ(dataSet->StoredBlob(0, memo->FieldNo()), "Ol\xE1\r\nmundo");  // CP1252 inside
    // After the post the stored bytes read back as the same string that was set.
    EXPECT_EQ(memo->AsString(), "Olá\r\nmundo");

    // A cancelled edit leaves the stored BLOB as it was.
    dataSet->Edit();
    memo->SetAsString("outro");
    // Cancel drops the unposted text and still closes the BLOB opened for it, making the second
    // close.
    dataSet->Cancel();
    EXPECT_EQ(memo->AsString(), "Olá\r\nmundo");
    EXPECT_EQ(dataSet->CloseBlobCalls, 2);
    // After Cancel the dataset is no longer editing, so writes are refused.
    EXPECT_THROW(memo->SetAsString("fora de edição"), EDatabaseError);
}

// A dataset's fields are found by name without regard to letter case whatever happened to them:
// renamed, moved to another dataset, destroyed; a name taken is refused with the duplicate error.
void CheckFieldLookups(int filler) {
    // The name gives the duplicate error its "Tabela:" prefix.
    TMemoryDataSet dataSet;
    dataSet.SetName("Tabela");
    TMemoryDataSet other;
    // Each field is created with the dataset as owner and then attached with SetDataSet, which is
    // what makes it findable by FindField.
    const auto field = [](TDataSet& to, const std::string& name) {
        auto* made = new TIntegerField(&to);
        made->SetFieldName(name);
        made->SetDataSet(&to);
        return made;
    };
    // With a filler of 12 both datasets get long field lists, so every later check also runs
    // against the longer lists.
    for (int i = 0; i < filler; ++i) {
        field(dataSet, "Campo" + std::to_string(i));
        field(other, "Outro" + std::to_string(i));
    }
    TField* codigo = field(dataSet, "Codigo");
    TField* descricao = field(dataSet, "Descri\xC3\xA7\xC3\xA3o");
    TField* valor = field(dataSet, "Valor");
    const auto expect = [](const char* step, const TDataSet& in, const char* name, TField* found) {
        EXPECT_EQ(in.FindField(name), found) << step << ": " << name;
    };
    // Whole names are matched ignoring case; a near spelling finds nothing.
    expect("made", dataSet, "DESCRI\xC3\x87\xC3\x83O", descricao);
    expect("made", dataSet, "descricao", nullptr);

    codigo->SetFieldName("Cinsc");
    expect("renamed", dataSet, "codigo", nullptr);
    expect("renamed", dataSet, "CINSC", codigo);
    try {
        // Duplicates are judged ignoring case too, so "VALOR" clashes with Valor; the refused
        // rename keeps the old name, as the next check shows.
        codigo->SetFieldName("VALOR");
        FAIL() << "a duplicate field name was accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Tabela: Nome de campo duplicado \"VALOR\"");
    }
    expect("refused rename", dataSet, "cinsc", codigo);
    codigo->SetFieldName("CINSC");  // its own name in other case
    expect("case changed", dataSet, "Cinsc", codigo);
    // After the rename no field answers to "codigo", so a new field may take it.
    TField* again = field(dataSet, "codigo");  // the old name is free again
    expect("old name taken", dataSet, "CODIGO", again);

    // Moving a field removes it from the first dataset's lookup and adds it to the other's.
    valor->SetDataSet(&other);
    expect("moved out", dataSet, "valor", nullptr);
    expect("moved in", other, "VALOR", valor);
    auto* stray = new TIntegerField(&dataSet);
    stray->SetFieldName("vAlOr");
    stray->SetDataSet(&dataSet);  // free again in the first dataset
    expect("joined", dataSet, "Valor", stray);
    // The other dataset already holds valor under the same name ignoring case, so the move is
    // refused and stray stays where it was.
    EXPECT_THROW(stray->SetDataSet(&other), EDatabaseError);
    expect("refused move", dataSet, "Valor", stray);

    // Destroying a field removes it from its dataset's lookup.
    delete descricao;
    expect("destroyed", dataSet, "Descri\xC3\xA7\xC3\xA3o", nullptr);
    delete stray;
    expect("destroyed", dataSet, "valor", nullptr);
    expect("kept", other, "valor", valor);
    // Of the five fields made after the fillers, descricao and stray are destroyed and valor moved
    // away, leaving codigo and again: 2 + filler.
    EXPECT_EQ(dataSet.Fields().Count(), 2 + filler);
}

// Short field lists are searched name by name, long ones through their name table: both kinds.
TEST(Fields, LookupsFollowRenamesMovesAndRemovals) {
    // A filler of 0 keeps every list short.
    for (const int filler : {0, 12}) {
        SCOPED_TRACE("fields before: " + std::to_string(filler));
        CheckFieldLookups(filler);
    }
}

TEST(FieldDefs, DefaultSizesDuplicatesAndIndexChoice) {
    TMemoryDataSet dataSet;
    dataSet.SetName("Tabela");
    struct SizeCase {
        TFieldType type;
        int size;
    } sizes[] = {
        {TFieldType::ftString, 20}, {TFieldType::ftFixedChar, 20}, {TFieldType::ftWideString, 20},
        {TFieldType::ftBytes, 16},  {TFieldType::ftVarBytes, 16},  {TFieldType::ftBCD, 4},
        {TFieldType::ftArray, 10},  {TFieldType::ftGuid, 38},      {TFieldType::ftInteger, 0},
        {TFieldType::ftMemo, 0},
    };
    // One definition is retyped each time; SetDataType resets Size to the type's default, such as
    // 20 for strings, 4 for BCD and 0 for integers and memos.
    TFieldDef* def = dataSet.FieldDefs().AddFieldDef();
    for (const auto& c : sizes) {
        def->SetDataType(c.type);
        EXPECT_EQ(def->Size(), c.size) << FieldTypeName(c.type);
    }
    dataSet.FieldDefs().Clear();
    dataSet.FieldDefs().Add("Codigo", TFieldType::ftInteger);
    try {
        // Names clash ignoring case, and the error comes before anything is added, as the count
        // check shows.
        dataSet.FieldDefs().Add("CODIGO", TFieldType::ftString, 10);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Um componente chamado CODIGO já existe");
    }
    EXPECT_EQ(dataSet.FieldDefs().Count(), 1);  // nothing half-added
    EXPECT_THROW(dataSet.FieldDefs().Add("", TFieldType::ftInteger), EDatabaseError);
    // Field numbers start at 1 and Find ignores case.
    EXPECT_EQ(dataSet.FieldDefs().Find("codigo")->FieldNo(), 1);

    TIndexDefs indexes(&dataSet);
    // An index's field list separates names with ";".
    indexes.Add("Dupla", "CodEmpresa;Empresa", {});
    indexes.Add("Desc", "CodEmpresa", {TIndexOption::ixDescending});
    indexes.Add("Simples", "CodEmpresa", {TIndexOption::ixCaseInsensitive});
    struct IndexCase {
        const char* fields;
        bool caseInsensitive;
        const char* expected;  // nullptr: none
    } cases[] = {
        {"CodEmpresa", false, "Simples"},  // the exact list first; descending never
        {"codempresa;empresa", false, "Dupla"},
        {"CodEmp", false, nullptr},  // a prefix must end at a ";"
        {"CodEmpresa", true, "Simples"},
        {"Empresa", false, nullptr},
    };
    for (const auto& c : cases) {
        // An index matches when its fields equal the list or start with it up to a ";"; the exact
        // Simples wins over the longer Dupla, the descending index is never chosen, and names
        // compare ignoring case; no index starts with Empresa, so that search finds none.
        TIndexDef* found = indexes.GetIndexForFields(c.fields, c.caseInsensitive);
        EXPECT_EQ(found == nullptr ? std::string("-") : found->Name(),
                  c.expected == nullptr ? std::string("-") : std::string(c.expected))
            << c.fields;
    }
    try {
        // FindIndexForFields is the throwing form of the same search.
        indexes.FindIndexForFields("Empresa");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Tabela: Nenhum índice para os campos \"Empresa\"");
    }
    try {
        indexes.Find("Outro");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Tabela: Índice \"Outro\" não encontrado");
    }
    // The ordinals of the field types are fixed.
    EXPECT_EQ(static_cast<int>(TFieldType::ftAutoInc), 14);
    // These checks fail if a type is inserted before these members of the enum.
    EXPECT_EQ(static_cast<int>(TFieldType::ftLargeint), 25);
    EXPECT_EQ(static_cast<int>(TFieldType::ftFMTBcd), 37);
    EXPECT_EQ(FieldTypeName(TFieldType::ftGuid), "ftGuid");
}

}  // namespace
}  // namespace platform::data
