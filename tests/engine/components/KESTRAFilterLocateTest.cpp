// Filters, the find operations, Locate and Lookup of the dataset core through a table
// component, checked against a brute-force pass over the rows the fixture made (a few thousand
// agencies).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/components/EngineError.h"
#include "engine/components/KESTRAEngine.h"
#include "platform/data/Fields.h"
#include "tests/engine/components/TableTestTools.h"

namespace engine::components {
namespace {

using componenttest::ErrorOf;
using componenttest::TableTest;
using componenttest::TAgencyRow;
using platform::Variant;
using platform::data::TFilterOption;
using platform::data::TFilterOptions;
using platform::data::TLocateOption;

constexpr int kAgencies = 3000;
constexpr int kCompanies = 40;

// ASCII upper case, as the engine's default collation folds letters.
std::string Upper(std::string text) {
    // Only the bytes 'a' to 'z' change, so "Recife" becomes "RECIFE" while bytes outside ASCII,
    // such as those of "Belém", pass through untouched.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Each test starts from freshly created agencies and an open "Agencias" table. TearDown destroys
// the table before the base fixture's teardown runs.
class FilterTest : public TableTest {
  protected:
    void SetUp() override {
        TableTest::SetUp();
        CreateAgencies(kAgencies, kCompanies);
        table = Table("Agencias");
        table->Open();
    }
    void TearDown() override {
        table.reset();
        TableTest::TearDown();
    }

    // Returns the codes of the accepted rows in the order the fixture holds them. The comparisons
    // that sort the walk first, and the unsorted primary-index comparisons, both expect that order
    // to be ascending by code.
    std::vector<int> Expected(const std::function<bool(const TAgencyRow&)>& accept) const {
        std::vector<int> codes;
        for (const TAgencyRow& row : rows) {
            if (accept(row)) codes.push_back(row.cod);
        }
        return codes;
    }
    // Rewinds with First before collecting codes. The codes come out in the current index's order,
    // so callers on a secondary index sort them before comparing.
    std::vector<int> Walk() {
        table->First();
        return Codes(*table, "CodAgencia");
    }

    std::unique_ptr<TKESTRATable> table;
};

TEST_F(FilterTest, FilterTextsSelectWhatABruteForcePassSelects) {
    using Row = TAgencyRow;
    struct Case {
        const char* text;
        TFilterOptions options;
        std::function<bool(const Row&)> accept;
    };
    // none compares exactly, noCase folds letters, and noPartial turns off the trailing-'*' prefix
    // match.
    const TFilterOptions none;
    const TFilterOptions noCase{TFilterOption::foCaseInsensitive};
    const TFilterOptions noPartial{TFilterOption::foNoPartialCompare};
    // A '*' at the end of a quoted value matches by prefix unless foNoPartialCompare is set. With
    // that option the same text matches nothing, because no agency name ends in '*'. "Cidade IS
    // NULL" checks the rows whose optional city is empty.
    const Case cases[] = {
        {"CodEmpresa = 7", none, [](const Row& r) { return r.empresa == 7; }},
        {"CodEmpresa BETWEEN 3 AND 5", none,
         [](const Row& r) { return r.empresa >= 3 && r.empresa <= 5; }},
        {"CodEmpresa >= 38 AND Pecas < 10", none,
         [](const Row& r) { return r.empresa >= 38 && r.pecas < 10; }},
        {"Estado = 'PE' AND CodAgencia > 2500", none,
         [](const Row& r) { return r.estado == "PE" && r.cod > 2500; }},
        {"Cidade IS NULL", none, [](const Row& r) { return !r.cidade; }},
        {"Cidade = 'Recife'", none, [](const Row& r) { return r.cidade == "Recife"; }},
        {"Cidade = 'RECIFE'", noCase,
         [](const Row& r) { return r.cidade && Upper(*r.cidade) == "RECIFE"; }},
        {"Cidade = 'Belém'", none, [](const Row& r) { return r.cidade == "Belém"; }},
        {"Agencia = 'Agencia 0001*'", none,
         [](const Row& r) { return r.agencia.rfind("Agencia 0001", 0) == 0; }},
        {"Agencia = 'agencia 0001*'", noCase,
         [](const Row& r) { return Upper(r.agencia).rfind("AGENCIA 0001", 0) == 0; }},
        {"Agencia = 'Agencia 0001*'", noPartial, [](const Row&) { return false; }},
        {"Agencia = 'AGENCIA 00100'", noCase, [](const Row& r) { return r.cod == 100; }},
        {"Agencia LIKE '%77%'", none,
         [](const Row& r) { return r.agencia.find("77") != std::string::npos; }},
        {"Estado = 'SP' OR Estado = 'RS'", none,
         [](const Row& r) { return r.estado == "SP" || r.estado == "RS"; }},
        {"NOT (Pecas > 50)", none, [](const Row& r) { return r.pecas <= 50; }},
        {"CodEmpresa = 7 OR Cidade = 'Santos'", none,
         [](const Row& r) { return r.empresa == 7 || r.cidade == "Santos"; }},
    };
    // An empty name selects the primary index. iCodEmpresa changes the walk order but must not
    // change which records pass.
    for (const std::string& index : {std::string(), std::string("iCodEmpresa")}) {
        table->SetIndexName(index);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + " on " + (index.empty() ? "primary" : index));
            // Filtered goes off before the options and text change and comes back on afterwards.
            // Each case's view is therefore built only from its own text and options.
            table->SetFiltered(false);
            table->SetFilterOptions(c.options);
            table->SetFilterText(c.text);
            table->SetFiltered(true);
            std::vector<int> expected = Expected(c.accept);
            std::vector<int> walked = Walk();
            // The filtered RecordCount must equal the brute-force count. The walk is sorted
            // because iCodEmpresa does not follow code order.
            EXPECT_EQ(table->RecordCount(), static_cast<int>(expected.size()));
            std::sort(walked.begin(), walked.end());
            EXPECT_EQ(walked, expected);
        }
    }
    // With FilterRecordCounts off a filtered table counts every record.
    engine->SetFilterRecordCounts(false);
    // The last case's filter is still active here, yet the count is the whole table.
    EXPECT_EQ(table->RecordCount(), kAgencies);
    // The setting is restored so the engine leaves this test counting filtered records again.
    engine->SetFilterRecordCounts(true);
}

// The filter text changed while Filtered is on, from wherever the last walk left the table: the
// new filter takes the old one's place and the view is computed once, from the new text alone.
TEST_F(FilterTest, AFilterTextChangedInForceSelectsWhatABruteForcePassSelects) {
    using Row = TAgencyRow;
    struct Step {
        const char* text;
        std::function<bool(const Row&)> accept;
    };
    const Step steps[] = {
        {"CodEmpresa = 7", [](const Row& r) { return r.empresa == 7; }},
        {"CodEmpresa = 12", [](const Row& r) { return r.empresa == 12; }},
        {"CodEmpresa = 999", [](const Row&) { return false; }},
        {"CodEmpresa = 3", [](const Row& r) { return r.empresa == 3; }},
        {"CodEmpresa >= 20", [](const Row& r) { return r.empresa >= 20; }},
        {"CodEmpresa = 39", [](const Row& r) { return r.empresa == 39; }},
        {"Pecas < 10", [](const Row& r) { return r.pecas < 10; }},
        {"CodEmpresa = 1", [](const Row& r) { return r.empresa == 1; }},
    };
    // Where the table stands when the text changes.
    enum class From { AfterTheLast, OnARecord, BeforeTheFirst };
    // Filtered goes on while the text is still empty, so every later step changes the text of a
    // filter already in force.
    table->SetIndexName("iCodEmpresa");
    table->SetFiltered(true);
    // Every text step is run from each of the three positions. After "CodEmpresa = 999" the view
    // is empty, so the next step begins from an empty view.
    for (const From from : {From::AfterTheLast, From::OnARecord, From::BeforeTheFirst}) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.text) + " from " +
                         std::to_string(static_cast<int>(from)));
            // After the last: Next runs until Eof. On a record: the view's second record. Before
            // the first: Last, then Prior until Bof.
            if (from == From::AfterTheLast) {
                while (!table->Eof()) table->Next();
            } else if (from == From::OnARecord) {
                table->First();
                table->Next();
            } else {
                table->Last();
                while (!table->Bof()) table->Prior();
            }
            // Filtered is never switched off here, so the view is rebuilt while in force.
            table->SetFilterText(step.text);
            const std::vector<int> expected = Expected(step.accept);
            EXPECT_EQ(table->RecordCount(), static_cast<int>(expected.size()));
            std::vector<int> forward = Codes(*table, "CodAgencia");
            std::vector<int> backward;
            // A backward walk from Last to Bof, once reversed, must list the same records as the
            // forward one.
            table->Last();
            while (!table->Bof()) {
                backward.push_back(table->FieldByName("CodAgencia")->AsInteger());
                table->Prior();
            }
            std::reverse(backward.begin(), backward.end());
            EXPECT_EQ(backward, forward);
            // Sorted because iCodEmpresa order is not code order.
            std::sort(forward.begin(), forward.end());
            EXPECT_EQ(forward, expected);
        }
    }
}

TEST_F(FilterTest, OnFilterRecordAndTheFilterTextBothApply) {
    // Accepts agencies whose Pecas is a multiple of 3, unless the state is RJ.
    const auto handler = [](platform::data::TDataSet& d, bool& accept) {
        accept = d.FieldByName("Pecas")->AsInteger() % 3 == 0 &&
                 d.FieldByName("Estado")->AsString() != "RJ";
    };
    // Brute-force twin of the handler, used to build the expected codes.
    const auto byHandler = [](const TAgencyRow& r) { return r.pecas % 3 == 0 && r.estado != "RJ"; };
    table->SetOnFilterRecord(handler);
    table->SetFiltered(true);
    // No sort is needed: on the primary index the walk follows code order, as Expected does.
    EXPECT_EQ(Walk(), Expected(byHandler));

    // A filter text set while filtered replaces only the expression filter.
    table->SetFilterText("CodEmpresa <= 10");
    // A record must satisfy both the handler and the current text.
    EXPECT_EQ(Walk(), Expected([&](const TAgencyRow& r) { return byHandler(r) && r.empresa <= 10; }));
    table->SetFilterText("CodEmpresa > 30");
    EXPECT_EQ(Walk(), Expected([&](const TAgencyRow& r) { return byHandler(r) && r.empresa > 30; }));
    // Taking the handler away keeps the text.
    table->SetOnFilterRecord(nullptr);
    EXPECT_EQ(Walk(), Expected([](const TAgencyRow& r) { return r.empresa > 30; }));
    // With Filtered off neither the text nor the handler restricts the count.
    table->SetFiltered(false);
    EXPECT_EQ(table->RecordCount(), kAgencies);
}

TEST_F(FilterTest, AnExceptionInOnFilterRecordIsShownAndTheRecordKept) {
    std::vector<std::string> shown;
    // Collects the message of each exception handed to the application hook.
    platform::SetApplicationExceptionHook(
        [&](const std::exception& error) { shown.emplace_back(error.what()); });
    // For code 5 the handler raises before it assigns accept. Code 4 and codes 6 and above fail
    // cod <= 3.
    table->SetOnFilterRecord([](platform::data::TDataSet& d, bool& accept) {
        const int cod = d.FieldByName("CodAgencia")->AsInteger();
        if (cod == 5) platform::DatabaseError("falhou em 5");
        accept = cod <= 3;
    });
    table->SetFiltered(true);
    // Code 5 still appears in the walk, so a record whose handler raised is kept.
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 5}));
    // The hook is removed before the ASSERT. A failed ASSERT returns early, and the hook would
    // otherwise keep a reference to the local vector.
    platform::SetApplicationExceptionHook(nullptr);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "falhou em 5");
}

TEST_F(FilterTest, ABadFilterTextIsRefusedAndNotKept) {
    // A valid filter is put in force first, so the test can show it survives the refused text.
    table->SetFilterText("CodEmpresa = 2");
    table->SetFiltered(true);
    try {
        // An expression with no right-hand side must raise EKESTRAEngineError with
        // KESTRA_INVALIDFILTER.
        table->SetFilterText("CodEmpresa =");
        ADD_FAILURE() << "the filter was accepted";
    } catch (const EKESTRAEngineError& error) {
        EXPECT_EQ(error.ErrorCode(), engine::storage::KESTRA_INVALIDFILTER);
    }
    // Both the old text and its view survive: company 2's 75 agencies.
    EXPECT_EQ(table->Filter(), "CodEmpresa = 2");
    EXPECT_EQ(table->RecordCount(), kAgencies / kCompanies);
}

TEST_F(FilterTest, FindOperationsMoveAmongRecordsThatPass) {
    // Filtered stays off, so the text only guides the Find operations.
    table->SetFilterText("CodEmpresa = 7");
    // Not filtered: the view shows everything, the finds move among the passing records.
    ASSERT_TRUE(table->FindFirst());
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 7);
    ASSERT_TRUE(table->FindNext());
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 47);
    ASSERT_TRUE(table->FindLast());
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 2967);
    ASSERT_TRUE(table->FindPrior());
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 2927);
    // The finds did not restrict the view: all 3000 records still count.
    EXPECT_EQ(table->RecordCount(), kAgencies);
    // Plain navigation ignores the filter text: Next from 2927 lands on 2928, which does not pass.
    table->Next();
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 2928);
    // From a record that does not pass, the next and the prior passing ones.
    ASSERT_TRUE(table->FindNext());
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 2967);
    // From 2967, Prior lands on 2966, and FindPrior then goes back to 2927.
    table->Prior();
    ASSERT_TRUE(table->FindPrior());
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 2927);
    // Last is agency 3000, which belongs to company 40. No passing record follows it, so FindNext
    // fails and stays on 3000.
    table->Last();
    EXPECT_FALSE(table->FindNext());
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), kAgencies);
    // Filtered: the same among the view.
    table->SetFiltered(true);
    ASSERT_TRUE(table->FindFirst());
    ASSERT_TRUE(table->FindNext());
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 47);
    // The filtered view holds company 7's 75 agencies.
    EXPECT_EQ(table->RecordCount(), kAgencies / kCompanies);
}

// A small filtered view is walked by its list of keys: every record it shows has the RecNo,
// the bookmark and the neighbours it has in the index order of the whole table, forwards,
// backwards, after the filter is switched off and after a Locate through another index.
TEST_F(FilterTest, AFilteredWalkAndALocateKeepTheRanksAndBookmarksOfTheIndex) {
    using Row = TAgencyRow;
    struct Case {
        const char* index;
        const char* text;
        std::function<bool(const Row&)> accept;
    };
    // Company 7 with fewer than 20 pecas: a small subset of the table.
    const auto smallSet = [](const Row& r) { return r.empresa == 7 && r.pecas < 20; };
    const Case cases[] = {
        {"", "CodEmpresa = 7 AND Pecas < 20", smallSet},
        {"iCodEmpresa", "CodEmpresa = 7 AND Pecas < 20", smallSet},
        {"iAgencia", "CodAgencia <= 3 OR CodAgencia >= 2996",
         [](const Row& r) { return r.cod <= 3 || r.cod >= 2996; }},
    };
    // Reads the code of the record currently shown.
    const auto code = [&] { return table->FieldByName("CodAgencia")->AsInteger(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " on " + (*c.index != 0 ? c.index : "primary"));
        table->SetFiltered(false);
        // The filter is cleared before the index changes, so the rank walk below sees every
        // record.
        table->SetFilterText("");
        table->SetIndexName(c.index);
        // The ranks of the whole index, by a walk without the filter.
        std::map<int, int> rankOf;
        std::map<int, int> codeAt;
        for (table->First(); !table->Eof(); table->Next()) {
            rankOf[code()] = table->RecNo();
            codeAt[table->RecNo()] = code();
        }
        // 3000 entries means every code is distinct, so codes can serve as keys for ranks.
        ASSERT_EQ(rankOf.size(), static_cast<std::size_t>(kAgencies));

        table->SetFilterText(c.text);
        table->SetFiltered(true);
        std::vector<int> expected = Expected(c.accept);
        // At least three records are needed so that the middle one has index neighbours on both
        // sides.
        ASSERT_GE(expected.size(), 3u);
        // Orders the expected codes by their rank, which is the order the filtered walk must
        // follow.
        std::sort(expected.begin(), expected.end(),
                  [&](int a, int b) { return rankOf.at(a) < rankOf.at(b); });
        std::vector<int> walked;
        std::vector<platform::data::TBookmark> marks;
        for (table->First(); !table->Eof(); table->Next()) {
            walked.push_back(code());
            // In the filtered view RecNo is the record's rank in the whole index, not its position
            // in the view.
            EXPECT_EQ(table->RecNo(), rankOf.at(code()));
            marks.push_back(table->GetBookmark());
        }
        EXPECT_EQ(walked, expected);
        // At the end the last record stays shown with its number.
        EXPECT_EQ(code(), expected.back());
        EXPECT_EQ(table->RecNo(), rankOf.at(expected.back()));
        std::vector<int> back;
        // The backward walk checks the same ranks and, once reversed, the same order.
        for (table->Last(); !table->Bof(); table->Prior()) {
            back.push_back(code());
            EXPECT_EQ(table->RecNo(), rankOf.at(code()));
        }
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, expected);
        EXPECT_EQ(code(), expected.front());
        // The bookmarks are visited in reverse order. Each one must restore its record and its
        // whole-index RecNo.
        for (std::size_t i = marks.size(); i-- > 0;) {
            table->GotoBookmark(marks[i]);
            EXPECT_EQ(code(), expected[i]);
            EXPECT_EQ(table->RecNo(), rankOf.at(expected[i]));
        }
        // A record of the middle by its bookmark in the whole table again: its neighbours are
        // those of the index.
        const int middle = expected[expected.size() / 2];
        const int rank = rankOf.at(middle);
        table->GotoBookmark(marks[expected.size() / 2]);
        // Next then Prior inside the filtered view must come back to the same record.
        table->Next();
        table->Prior();
        EXPECT_EQ(code(), middle);
        // A bookmark taken in the filtered view still works once Filtered is off.
        table->SetFiltered(false);
        table->GotoBookmark(marks[expected.size() / 2]);
        EXPECT_EQ(code(), middle);
        EXPECT_EQ(table->RecNo(), rank);
        table->Next();
        EXPECT_EQ(code(), codeAt.at(rank + 1));
        // From rank + 1, moving back 2 lands on rank - 1.
        table->MoveBy(-2);
        EXPECT_EQ(code(), codeAt.at(rank - 1));
        EXPECT_EQ(table->RecNo(), rank - 1);

        // Locate through another index: the record found has its place in this one.
        const int target = c.index[0] == 0 ? 1777 : 2222;
        // Locate searches by agency name, but RecNo and the neighbours below belong to c.index.
        ASSERT_TRUE(table->Locate("Agencia", Variant("AGENCIA " + Padded(target)),
                                  {TLocateOption::loCaseInsensitive}));
        ASSERT_EQ(code(), target);
        const int at = rankOf.at(target);
        EXPECT_EQ(table->RecNo(), at);
        const platform::data::TBookmark located = table->GetBookmark();
        // Prior and MoveBy(2) reach the record's neighbours in the current index, at - 1 and at +
        // 1.
        table->Prior();
        EXPECT_EQ(code(), codeAt.at(at - 1));
        table->MoveBy(2);
        EXPECT_EQ(code(), codeAt.at(at + 1));
        table->GotoBookmark(located);
        EXPECT_EQ(code(), target);
        EXPECT_EQ(table->RecNo(), at);
        // After a case-insensitive Locate of agency 5, Next goes to the record after 5 in the
        // current index.
        ASSERT_TRUE(
            table->Locate("Agencia", Variant("agencia 00005"), {TLocateOption::loCaseInsensitive}));
        table->Next();
        EXPECT_EQ(code(), codeAt.at(rankOf.at(5) + 1));
    }
}

TEST_F(FilterTest, LocateAndLookup) {
    // From the first record, MoveBy(9) reaches RecNo 10, which on the primary index is agency 10.
    table->MoveBy(9);
    ASSERT_EQ(table->RecNo(), 10);
    struct Case {
        const char* fields;
        Variant values;
        platform::data::TLocateOptions options;
        int found;  // 0: none
    };
    // The field name is matched regardless of case, but 4000 is past the last code. A
    // case-sensitive search misses "Agencia 00777". A partial key finds 770, the first code whose
    // name starts with "Agencia 0077".
    const Case cases[] = {
        {"CodAgencia", Variant(1234), {}, 1234},
        {"codagencia", Variant(4000), {}, 0},
        {"Agencia", Variant("AGENCIA 00777"), {TLocateOption::loCaseInsensitive}, 777},
        {"Agencia", Variant("AGENCIA 00777"), {}, 0},
        {"Agencia", Variant("Agencia 0077"), {TLocateOption::loPartialKey}, 770},
        {"Agencia", Variant("agencia 0077"),
         {TLocateOption::loPartialKey, TLocateOption::loCaseInsensitive}, 770},
        {"Agencia", Variant("Agencia 0077"), {}, 0},
        // The partial option compares only a last text field as a prefix: company 8 has
        // Pecas 94, 90 and 97, none of 9.
        {"CodEmpresa;Pecas", Variant::ArrayOf({Variant(8), Variant(9)}),
         {TLocateOption::loPartialKey}, 0},
        {"CodEmpresa;Pecas", Variant::ArrayOf({Variant(8), Variant(94)}),
         {TLocateOption::loPartialKey}, 8},
        // A null value matches a NULL field.
        {"CodEmpresa;Cidade", Variant::ArrayOf({Variant(9), Variant::Null()}), {}, 9},
        {"Cidade;Estado", Variant::ArrayOf({Variant("Natal"), Variant("PE")}), {}, 6},
        {"Cidade;Estado", Variant::ArrayOf({Variant("Natal"), Variant("RS")}), {}, 0},
        // A single value goes to the first field; the others are null.
        {"Cidade;CodEmpresa", Variant("Recife"), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields + std::string(" ") + platform::VarToStr(c.values.IsArray()
                                                                          ? c.values.ArrayItem(0)
                                                                          : c.values));
        // Each case starts from agency 10, so a failed Locate can be seen not to move.
        table->SetRecNo(10);
        const bool found = table->Locate(c.fields, c.values, c.options);
        EXPECT_EQ(found, c.found != 0);
        // On failure the table stays on agency 10.
        EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), c.found != 0 ? c.found : 10);
        // The dataset moves on from the record it shows.
        table->Next();
        // On the primary index the next record has the next code.
        EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), (c.found != 0 ? c.found : 10) + 1);
    }
    // The expected codes above, from the rows.
    EXPECT_EQ(rows[7].pecas, 94);
    EXPECT_EQ(rows[5].cidade, "Natal");
    EXPECT_EQ(rows[5].estado, "PE");

    // Lookup reads values without moving: RecNo is still 10 afterwards.
    table->SetRecNo(10);
    EXPECT_EQ(table->Lookup("CodAgencia", Variant(55), "Agencia").AsString(), "Agencia 00055");
    // Two result fields come back as an array. Agency 101 belongs to company 21, which is 101 mod
    // 40.
    const Variant both = table->Lookup("Agencia", Variant("Agencia 00101"), "CodEmpresa;Cidade");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(both.ArrayItem(0).AsInteger(), 21);
    EXPECT_EQ(both.ArrayItem(1).AsString(), *rows[100].cidade);
    // A key that matches nothing gives Null.
    EXPECT_TRUE(table->Lookup("CodAgencia", Variant(-1), "Agencia").IsNull());
    EXPECT_EQ(table->RecNo(), 10);
    table->Next();
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 11);

    struct Refused {
        const char* fields;
        std::string error;
    };
    // A Blob field anywhere in the list, a list with no field names, and an unknown field are each
    // refused.
    const Refused refused[] = {
        {"Obs", "TableAgencias: Blob field 'Obs' not allowed in locate or lookup"},
        {"CodAgencia;Obs", "TableAgencias: Blob field 'Obs' not allowed in locate or lookup"},
        {"", "TableAgencias: No fields specified for locate"},
        {" ; ", "TableAgencias: No fields specified for locate"},
        {"Nada", "TableAgencias: Campo \"Nada\" não encontrado"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.fields);
        // Locate and Lookup refuse the same lists with the same messages.
        EXPECT_EQ(ErrorOf([&] { table->Locate(r.fields, Variant(1), {}); }), r.error);
        EXPECT_EQ(ErrorOf([&] { table->Lookup(r.fields, Variant(1), "Agencia"); }), r.error);
    }
    // None of the refused calls moved the table off agency 11.
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 11);
}

}  // namespace
}  // namespace engine::components
