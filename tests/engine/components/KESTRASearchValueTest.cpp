// Searches with values that their fields cannot hold: a text longer than its field, a fraction
// on a whole-number or date field, a number outside the field type's range. Locate, Lookup,
// FindKey and ranges compare the value given, as the filter text and SQL do, never the field's
// conversion of it (a cut text, a rounded number).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/components/TableTestTools.h"

namespace engine::components {
namespace {

using componenttest::TableTest;
using platform::Variant;
using platform::data::TLocateOption;
using platform::data::TLocateOptions;

constexpr double kFirstDay = 45000;  // Dia of record Cod is kFirstDay + Cod

// Siglas: Cod (Integer, primary), Sigla (String 2), Dia (Date), Peso (SmallInt); indexes on
// Sigla, on Sigla;Cod, on Dia and on Peso. Record 7 has no Sigla.
class SearchValueTest : public TableTest {
  protected:
    void SetUp() override {
        TableTest::SetUp();
        componenttest::TTableDefinition definition;
        definition.Fields = {
            testsupport::Field(1, "Cod", componenttest::TFieldDataType::Integer),
            testsupport::Field(2, "Sigla", componenttest::TFieldDataType::String, 2),
            testsupport::Field(3, "Dia", componenttest::TFieldDataType::Date),
            testsupport::Field(4, "Peso", componenttest::TFieldDataType::SmallInt)};
        definition.Indexes = {testsupport::Index("", {1}, true), testsupport::Index("iSigla", {2}),
                              testsupport::Index("iSiglaCod", {2, 1}, true),
                              testsupport::Index("iDia", {3}), testsupport::Index("iPeso", {4})};
        CreateTable("Siglas", definition);
        table = Table("Siglas");
        table->Open();
        // The last entry is nullptr, so record 7 never gets a Sigla and holds NULL. Records 4 and
        // 5 share "SP", so a search for "SP" has two right answers.
        const char* siglas[] = {"AC", "MG", "RJ", "SP", "SP", "TO", nullptr};
        for (int cod = 1; cod <= 7; ++cod) {
            table->Append();
            table->FieldByName("Cod")->SetAsInteger(cod);
            if (siglas[cod - 1] != nullptr)
                table->FieldByName("Sigla")->SetAsString(siglas[cod - 1]);
            // Each Dia is a whole day. A value with a .5 part is therefore a moment that no
            // record's date equals.
            table->FieldByName("Dia")->SetAsDateTime(kFirstDay + cod);
            // Peso is ten times Cod, so record 3 holds 30 and record 7 holds 70, all within
            // SmallInt.
            table->FieldByName("Peso")->SetAsInteger(cod * 10);
            table->Post();
        }
    }
    // Drops the table component before the base fixture's TearDown runs, so the table is released
    // before anything the base class set up is torn down.
    void TearDown() override {
        table.reset();
        TableTest::TearDown();
    }

    // The codes of the records the table shows now.
    std::set<int> Shown() {
        // Collects codes from First to Eof, so the result follows whatever range and index are
        // current. A set makes the comparison ignore the index order.
        std::set<int> codes;
        table->First();
        while (!table->Eof()) {
            codes.insert(table->FieldByName("Cod")->AsInteger());
            table->Next();
        }
        return codes;
    }

    std::unique_ptr<TKESTRATable> table;
};

// One search and its expected answer. Index names the index for FindKey and SetRange; "" is the
// unique primary index on Cod.
struct TSearchCase {
    const char* Name;
    const char* Field;
    const char* Index;
    Variant Value;
    std::set<int> Found;  // the records whose field equals the value
};

std::vector<TSearchCase> SearchCases() {
    // NaN compares unequal to every number, so no Cod may match it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {
        {"text that fits", "Sigla", "iSigla", Variant("SP"), {4, 5}},
        {"text longer than the field", "Sigla", "iSigla", Variant("SPX"), {}},
        {"text longer only by blanks", "Sigla", "iSigla", Variant("SP   "), {4, 5}},
        {"shorter text", "Sigla", "iSigla", Variant("S"), {}},
        {"NULL", "Sigla", "iSigla", Variant::Null(), {7}},
        {"whole number", "Cod", "", Variant(2), {2}},
        {"whole float", "Cod", "", Variant(2.0), {2}},
        {"fraction on an integer", "Cod", "", Variant(2.5), {}},
        {"negative fraction", "Cod", "", Variant(-0.5), {}},
        {"above Integer", "Cod", "", Variant(3e9), {}},
        {"below Integer", "Cod", "", Variant(-3e9), {}},
        {"64-bit above Integer", "Cod", "", Variant(std::int64_t{5'000'000'002}), {}},
        {"NaN", "Cod", "", Variant(nan), {}},
        {"above SmallInt", "Peso", "iPeso", Variant(65546), {}},
        {"SmallInt value", "Peso", "iPeso", Variant(30), {3}},
        {"a day", "Dia", "iDia", Variant::FromDate(kFirstDay + 2), {2}},
        {"a moment within a day", "Dia", "iDia", Variant::FromDate(kFirstDay + 2.5), {}},
    };
}

// Runs each value through Locate, Lookup, FindKey and an equal-bounds range, and requires all four
// to agree with Found.
TEST_F(SearchValueTest, EverySearchFindsOnlyTheRecordsThatEqualTheValue) {
    for (const TSearchCase& c : SearchCases()) {
        SCOPED_TRACE(c.Name);
        const bool any = !c.Found.empty();
        // Locate and Lookup start on the primary index at the first record, so neither the
        // previous case's index nor its position affects the result.
        table->SetIndexName("");
        table->First();

        // When two records match, Locate may stop on either. So only membership in Found is
        // checked, not a particular code.
        EXPECT_EQ(table->Locate(c.Field, c.Value, {}), any);
        if (any) EXPECT_EQ(c.Found.count(table->FieldByName("Cod")->AsInteger()), 1u);

        // Lookup answers with the Cod of a matching record, or Null when none matches.
        const Variant looked = table->Lookup(c.Field, c.Value, "Cod");
        EXPECT_EQ(looked.IsNull(), !any);
        if (any) EXPECT_EQ(c.Found.count(looked.AsInteger()), 1u);

        // FindKey searches the current index, which has to be the one whose first field is the
        // searched field.
        table->SetIndexName(c.Index);
        EXPECT_EQ(table->FindKey({c.Value}), any);
        if (any) EXPECT_EQ(c.Found.count(table->FieldByName("Cod")->AsInteger()), 1u);

        // Equal bounds keep exactly the records whose key equals the value. The range is cancelled
        // so the next case's Locate sees all seven records.
        table->SetRange({c.Value}, {c.Value});
        EXPECT_EQ(Shown(), c.Found);
        table->CancelRange();
    }
}

// Each case gives the Sigla text, the Locate options and whether any record should match.
TEST_F(SearchValueTest, PartialAndCaseInsensitiveLocatesCompareTheValueGiven) {
    struct TCase {
        const char* Name;
        Variant Value;
        TLocateOptions Options;
        bool Found;
    } const cases[] = {
        {"case ignored", Variant("sp"), {TLocateOption::loCaseInsensitive}, true},
        {"case ignored, longer", Variant("spx"), {TLocateOption::loCaseInsensitive}, false},
        {"case kept", Variant("sp"), {}, false},
        {"a prefix", Variant("S"), {TLocateOption::loPartialKey}, true},
        {"the whole text as prefix", Variant("SP"), {TLocateOption::loPartialKey}, true},
        {"a prefix longer than the field", Variant("SPX"), {TLocateOption::loPartialKey}, false},
        {"both options",
         Variant("m"),
         {TLocateOption::loPartialKey, TLocateOption::loCaseInsensitive},
         true},
        {"both options, longer",
         Variant("mgx"),
         {TLocateOption::loPartialKey, TLocateOption::loCaseInsensitive},
         false},
    };
    // Every case runs once without an index and once on iSigla, so both the scan and the indexed
    // search are held to the same answers.
    for (const std::string index : {"", "iSigla"}) {
        table->SetIndexName(index);
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " on index '" + index + "'");
            // Returns to the first record before each Locate so an earlier case's position cannot
            // decide the result.
            table->First();
            EXPECT_EQ(table->Locate("Sigla", c.Value, c.Options), c.Found);
        }
    }
}

// A range keeps the records whose key lies between its bounds: a bound that no value of the
// field equals lets in the values on its own side only.
TEST_F(SearchValueTest, RangeBoundsTheFieldCannotHoldKeepTheValuesBetweenThem) {
    // Worked cases follow. "MGX" falls after MG and before RJ, so MGX..SP keeps RJ (3) and both SP
    // records (4, 5). The bounds 2.5..4.5 keep Cod 3 and 4. On iSiglaCod, ("SP", 4.5)..("SP", 100)
    // drops record 4 because 4 < 4.5, leaving 5.
    struct TCase {
        const char* Name;
        const char* Index;
        std::vector<Variant> Start, End;
        std::set<int> Shown;
    } const cases[] = {
        {"text start past its cut", "iSigla", {Variant("MGX")}, {Variant("SP")}, {3, 4, 5}},
        {"text end past its cut", "iSigla", {Variant("MH")}, {Variant("SPX")}, {3, 4, 5}},
        {"text start past the last", "iSigla", {Variant("TOX")}, {Variant("ZZ")}, {}},
        {"fractions", "", {Variant(2.5)}, {Variant(4.5)}, {3, 4}},
        {"negative fraction", "", {Variant(-0.5)}, {Variant(1.5)}, {1}},
        {"beyond Integer both ways", "", {Variant(-1e10)}, {Variant(1e10)}, {1, 2, 3, 4, 5, 6, 7}},
        {"above Integer", "", {Variant(1e10)}, {Variant(2e10)}, {}},
        {"below Integer", "", {Variant(-2e10)}, {Variant(-1e10)}, {}},
        {"beyond SmallInt", "iPeso", {Variant(25)}, {Variant(70000)}, {3, 4, 5, 6, 7}},
        {"moments within days",
         "iDia",
         {Variant::FromDate(kFirstDay + 1.5)},
         {Variant::FromDate(kFirstDay + 3.5)},
         {2, 3}},
        // Past an inexact first value the others do not matter.
        {"second value after an inexact first",
         "iSiglaCod",
         {Variant("MGX"), Variant(99)},
         {Variant("SPX"), Variant(0)},
         {3, 4, 5}},
        {"inexact second value",
         "iSiglaCod",
         {Variant("SP"), Variant(4.5)},
         {Variant("SP"), Variant(100)},
         {5}},
        {"inexact second value at the end",
         "iSiglaCod",
         {Variant("SP"), Variant(0)},
         {Variant("SP"), Variant(4.5)},
         {4}},
        {"second value above Integer",
         "iSiglaCod",
         {Variant("RJ"), Variant(1e10)},
         {Variant("SP"), Variant(1e10)},
         {4, 5}},
    };
    // The index is set before the range because the bounds are read as values of the current
    // index's fields.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        table->SetIndexName(c.Index);
        table->SetRange(c.Start, c.End);
        EXPECT_EQ(Shown(), c.Shown);
        table->CancelRange();
    }
}

// Walks sample values in turn. "MGX" lands on RJ (3) and 2.5 lands on Cod 3. -1e10 lands on the
// first record. For 1e10, where no key is at or above it, the test expects the last record, 7.
TEST_F(SearchValueTest, FindNearestStopsAtTheFirstKeyNotBelowTheValue) {
    struct TCase {
        const char* Name;
        const char* Index;
        Variant Value;
        int Cod;
    } const cases[] = {
        {"text past its cut", "iSigla", Variant("MGX"), 3},
        {"fraction", "", Variant(2.5), 3},
        {"below Integer", "", Variant(-1e10), 1},
        {"above Integer", "", Variant(1e10), 7},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        table->SetIndexName(c.Index);
        table->First();
        // FindNearest starts from the first record, so each case is judged only by the value
        // searched.
        table->FindNearest({c.Value});
        EXPECT_EQ(table->FieldByName("Cod")->AsInteger(), c.Cod);
    }
}

}  // namespace
}  // namespace engine::components
