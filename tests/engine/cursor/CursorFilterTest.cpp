// Cursor filters: every filter result against a brute-force evaluation of the same prepared
// expression over all records, with and without indexes; the rating levels; the filter list and
// its errors; callback filters; the filtered-key list at its threshold; the view after appends
// and deletes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/cursor/CursorFilter.h"
#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/FilterPrepare.h"
#include "engine/storage/Conversions.h"
#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor {
namespace {

using namespace cursortest;
using engine::expr::TExpTreePtr;

// Empresas: CodEmpresa (Integer), Nome (String 30), Ativo (Boolean), Valor (Float), Cidade
// (String 20). With indexes: CodEmpresa, Nome (case-sensitive and case-insensitive), Ativo and
// Valor (descending); Cidade is never indexed.
TTableDefinition CompanyDefinition(bool indexed) {
    TTableDefinition definition;
    definition.Fields = {
        Field(1, "CodEmpresa", TFieldDataType::Integer),
        Field(2, "Nome", TFieldDataType::String, 30), Field(3, "Ativo", TFieldDataType::Boolean),
        Field(4, "Valor", TFieldDataType::Float), Field(5, "Cidade", TFieldDataType::String, 20)};
    if (indexed) {
        TIndexDescriptor nocase = Index("PorNomeSemCaixa", {2});
        nocase.CaseInsensitive = 1;
        TIndexDescriptor valor = Index("PorValor", {4});
        valor.FieldDescending[0] = 1;
        // The text index holds the words of Nome and Cidade.
        definition.TextIndex.FieldNumbers[0] = 2;
        definition.TextIndex.FieldNumbers[1] = 5;
        definition.TextIndex.FieldCount = 2;
        definition.Indexes = {TIndexDescriptor{},     Index("PorCodigo", {1}),
                              Index("PorNome", {2}),  nocase,
                              Index("PorAtivo", {3}), valor};
    }
    return definition;
}

// The values of one record; an empty text or a negative code is NULL.
struct TCompany {
    std::int32_t Code = -1;
    std::string Name;
    int Active = -1;  // -1 NULL, 0 false, 1 true
    double Value = 0;
    bool ValueNull = true;
    std::string City;
};

// Appends a record straight through the table object with its keys in every index of the table;
// returns its slot. Stands for the cursor's own append in these tests.
std::int32_t AppendCompany(TDataCursor& cursor, const TCompany& c) {
    std::vector<std::uint8_t> buffer(cursor.GetRecordSize() + 1, 0);
    cursor.InitRecord(buffer.data());
    auto setText = [&](int field, const std::string& text) {
        if (!text.empty()) {
            cursor.SetFieldValue(field, buffer.data(),
                                 reinterpret_cast<const std::uint8_t*>(text.c_str()));
        }
    };
    if (c.Code >= 0)
        cursor.SetFieldValue(1, buffer.data(), reinterpret_cast<const std::uint8_t*>(&c.Code));
    setText(2, c.Name);
    if (c.Active >= 0) {
        const std::uint16_t word = static_cast<std::uint16_t>(c.Active);
        cursor.SetFieldValue(3, buffer.data(), reinterpret_cast<const std::uint8_t*>(&word));
    }
    if (!c.ValueNull) {
        cursor.SetFieldValue(4, buffer.data(), reinterpret_cast<const std::uint8_t*>(&c.Value));
    }
    setText(5, c.City);
    TDataTable& table = *cursor.Table();
    TRecord* record = nullptr;
    if (!table.TakeFreeSlot(&cursor, record)) throw std::runtime_error("caches dropped");
    const std::int32_t slot = record->GetSlotNumber();
    const std::uint32_t length = table.DataFile().Header().RecordLength;
    constexpr std::uint32_t kHeader = 25;
    record->SetData(kHeader, buffer.data() + kHeader, length - kHeader);
    record->SetRecordId(table.DataFile().AdvanceRecordId());
    table.DataFile().IncRecordCount();
    std::memcpy(buffer.data(), record->Data(), length);
    table.ReleaseRecord(record);
    const std::uint8_t saved = cursor.IndexNumber();
    std::vector<std::uint8_t> key(kMaxKeyLength);
    for (int number = 0; number <= cursor.GetIndexCount(); ++number) {
        cursor.SetCurrentIndex(static_cast<std::uint8_t>(number));
        cursor.BuildKey(buffer.data(), key.data());
        cursor.InsertKey(key.data(), static_cast<std::uint32_t>(slot));
    }
    cursor.SetCurrentIndex(saved);
    cursor.AddRecordWords(buffer.data());
    return slot;
}

// The record's bytes of a slot.
std::vector<std::uint8_t> ReadCompany(TDataCursor& cursor, std::int32_t slot) {
    TDataTable& table = *cursor.Table();
    TRecord* record = nullptr;
    if (!table.GetRecord(&cursor, record, TReadAheadDirection::None, false,
                         static_cast<std::uint32_t>(slot))) {
        throw std::runtime_error("caches dropped");
    }
    std::vector<std::uint8_t> bytes(record->Data(),
                                    record->Data() + table.DataFile().Header().RecordLength);
    table.ReleaseRecord(record);
    return bytes;
}

// Deletes a record with its keys; stands for the cursor's own delete.
void DeleteCompany(TDataCursor& cursor, std::int32_t slot) {
    const std::vector<std::uint8_t> bytes = ReadCompany(cursor, slot);
    const std::uint8_t saved = cursor.IndexNumber();
    std::vector<std::uint8_t> key(kMaxKeyLength);
    for (int number = 0; number <= cursor.GetIndexCount(); ++number) {
        cursor.SetCurrentIndex(static_cast<std::uint8_t>(number));
        cursor.BuildKey(bytes.data(), key.data());
        cursor.DeleteKey(key.data());
    }
    cursor.SetCurrentIndex(saved);
    cursor.RemoveRecordWords(bytes.data());
    TDataTable& table = *cursor.Table();
    TRecord* record = nullptr;
    table.GetRecord(&cursor, record, TReadAheadDirection::None, false,
                    static_cast<std::uint32_t>(slot));
    table.DataFile().FreeSlot(*record);
    table.DataFile().DecRecordCount();
    table.ReleaseRecord(record);
}

// The fixture's records: codes 0 - 49 (some NULL), names in several cases with shared prefixes
// (some NULL), booleans with NULLs, values, two cities; every 97th record deleted again.
std::vector<TCompany> Companies(int count) {
    static const char* const kNames[] = {"Ab",    "ab",    "AB",    "Abacaxi", "abacate",
                                         "Abc",   "Barco", "barco", "Casa",    "ab%",
                                         "Zebra", "Ábaco", "",      "a",       "Abacaxi Azul"};
    std::vector<TCompany> companies;
    for (int i = 0; i < count; ++i) {
        TCompany c;
        c.Code = i % 37 == 11 ? -1 : (i * 7) % 50;
        c.Name = kNames[(i * 11) % std::size(kNames)];
        c.Active = i % 5 == 0 ? -1 : (i % 3 == 0 ? 1 : 0);
        c.ValueNull = i % 23 == 0;
        c.Value = static_cast<double>((i * 7919) % 1000) / 10.0;
        c.City = i % 4 == 0 ? "Recife" : (i % 4 == 1 ? "Natal" : "");
        companies.push_back(c);
    }
    return companies;
}

class CursorFilterTest : public CursorTest {
  public:
    // An exclusive cursor on a new table holding the companies.
    std::unique_ptr<TDataCursor> Filled(std::string_view name, bool indexed, int count,
                                        bool deleteSome = true, std::uint32_t locale = 0) {
        TTableDefinition definition = CompanyDefinition(indexed);
        definition.LocaleId = locale;
        Create(definition, name);
        auto cursor = Cursor(name);
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        std::vector<std::int32_t> slots;
        for (const TCompany& c : Companies(count)) slots.push_back(AppendCompany(*cursor, c));
        if (deleteSome) {
            for (std::size_t i = 3; i < slots.size(); i += 97) DeleteCompany(*cursor, slots[i]);
        }
        cursor->RefreshView();
        return cursor;
    }
};

// The records the prepared tree accepts, each record evaluated on its own.
std::vector<std::int32_t> BruteForce(TDataCursor& cursor, const TAddFilterOptions& options,
                                     bool fromSource) {
    TExpTreePtr parsed(cursor.ParseFilterExpression(options.Text));
    cursor.VerifyFilterExpression(parsed.get());
    TDataCursor::PutColumnLeft(parsed.get());
    TExpTreePtr prepared =
        engine::expr::PrepareFilterTree(parsed.get(), &cursor, cursor.FilterLocaleId(),
                                        options.CaseInsensitive, options.NoPartialCompare);
    engine::expr::TExpToken* tree = fromSource ? parsed.get() : prepared.get();
    std::vector<std::int32_t> accepted;
    const auto slots = static_cast<std::int32_t>(cursor.GetPhysicalRecordCount());
    for (std::int32_t slot = 1; slot <= slots; ++slot) {
        const std::vector<std::uint8_t> record = ReadCompany(cursor, slot);
        if (record[0] == kRecordDeleted) continue;
        engine::expr::EvaluateExpression(tree, record.data(), &cursor, cursor.FilterLocaleId());
        if (!tree->IsNull && NormalizeBooleanWord(tree->ReadValue<std::uint16_t>()) != 0) {
            accepted.push_back(slot);
        }
    }
    return accepted;
}

std::vector<std::int32_t> SetBits(const TRecordsBitmap& bitmap) {
    std::vector<std::int32_t> bits;
    std::int32_t r = 0;
    while (bitmap.FindNext(r, 1)) bits.push_back(r);
    return bits;
}

struct TFilterCase {
    const char* Text;
    bool CaseInsensitive = false;
    bool NoPartialCompare = false;
    // The source tree means the same as the prepared one (no "*" pattern, no option).
    bool FromSource = true;
};

const TFilterCase kFilterCases[] = {
    {"CodEmpresa = 5"},
    {"CodEmpresa <> 5"},
    {"NOT (CodEmpresa = 5)"},
    {"CodEmpresa > 45"},
    {"CodEmpresa <= 3"},
    {"CodEmpresa >= 48 OR CodEmpresa < 2"},
    {"CodEmpresa IS NULL"},
    {"CodEmpresa IS NOT NULL"},
    {"CodEmpresa > NULL"},
    {"CodEmpresa IN (1, 7, 49)"},
    {"CodEmpresa NOT IN (1, 7)"},
    {"CodEmpresa IN (1, NULL)"},
    {"CodEmpresa NOT IN (1, NULL)"},
    // Each value's key range added to one bitmap: repeats, values no record holds, NULLs, a
    // list of many values, lists side by side and under NOT.
    {"CodEmpresa IN (7, 7, 3, 49, 3)"},
    {"CodEmpresa IN (-5, 0, 1000)"},
    {"CodEmpresa IN (NULL)"},
    {"CodEmpresa IN (2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38)"},
    {"CodEmpresa IN (5, 9) OR CodEmpresa IN (9, 11)"},
    {"NOT (CodEmpresa IN (5, 9))"},
    {"Nome IN ('Abacaxi', 'abacaxi', NULL, 'Zz', 'Abacaxi')"},
    {"CodEmpresa BETWEEN NULL AND 5"},
    // Against NULL a number meets no ordering comparison, NULL records included, although the
    // index keeps NULL keys where an equality would take them.
    {"CodEmpresa >= NULL"},
    {"CodEmpresa <= NULL"},
    {"CodEmpresa BETWEEN NULL AND NULL"},
    {"CodEmpresa NOT BETWEEN NULL AND 5"},
    {"Nome BETWEEN NULL AND 'B'"},
    // A folded NULL takes the text type, and a NULL text compares as the lowest text.
    {"Nome > NULL", false, false, false},
    {"Nome < NULL"},
    {"Nome IS NULL"},
    {"Nome IS NOT NULL"},
    {"Nome <> 'Abacaxi'"},
    {"Nome NOT BETWEEN 'Ab' AND 'Abz'"},
    {"Valor IS NULL OR Valor >= 99.9"},
    {"Ativo <> TRUE"},
    {"CodEmpresa BETWEEN 10 AND 12"},
    {"CodEmpresa NOT BETWEEN 2 AND 47"},
    {"5 = CodEmpresa"},
    {"CodEmpresa = 2 + 3"},
    // Constants an integer cannot hold exactly keep their meaning.
    {"CodEmpresa = 7.5"},
    {"CodEmpresa < 7.5"},
    {"CodEmpresa > 45.5"},
    {"CodEmpresa BETWEEN 9.5 AND 14"},
    {"CodEmpresa IN (7.5, 14)"},
    {"CodEmpresa >= 3000000000"},
    {"Valor = 50"},
    {"Nome = 'Ab*'", false, false, false},
    {"Nome <> 'Ab*'", false, false, false},
    {"Nome = 'ab*'", true, false, false},
    {"Nome = 'Ab*'", false, true, false},
    {"Nome = 'Abacaxi'"},
    {"Nome = 'abacaxi'", true, false, false},
    {"Nome = 'Abacaxi Azul Escuro de Pernambuco do Norte'"},
    {"Nome LIKE 'ab%'"},
    {"Nome LIKE 'Ab%'"},
    {"Nome NOT LIKE 'Ab%'"},
    {"Nome LIKE 'ab%%'"},
    {"Nome LIKE 'ab!%%' ESCAPE '!'"},
    {"Nome LIKE '%'"},
    {"Nome LIKE '%c%'"},
    {"Nome > 'B'"},
    {"Nome < 'Ab'"},
    {"Nome BETWEEN 'Ab' AND 'Abz'"},
    {"UPPER(Nome) = UPPER('abacaxi')"},
    {"UPPER(Nome) IN (UPPER('ab'), UPPER('casa'))"},
    {"Ativo"},
    {"NOT Ativo"},
    {"Ativo = FALSE"},
    {"Valor > 50.5"},
    {"Valor BETWEEN 10 AND 20"},
    {"Valor < 3"},
    {"Cidade = 'Recife'"},
    {"CodEmpresa = 5 AND Cidade = 'Recife'"},
    {"Cidade = 'Recife' AND CodEmpresa = 5"},
    {"CodEmpresa = 5 OR Cidade = 'Recife'"},
    {"(CodEmpresa = 5 OR CodEmpresa = 7) AND Ativo"},
    {"CodEmpresa = 5 AND Nome LIKE 'A%' AND Valor > 20"},
    {"NOT (CodEmpresa = 5 AND Cidade = 'Natal')"},
    {"1 = 1"},
    {"1 = 0"},
    {"RecordID = 17"},
    {"RecordID > 1990"},
    {"TEXTSEARCH('abacaxi' IN Nome)"},
    {"TEXTSEARCH('abacaxi' IN Nome) = FALSE"},
    {"TEXTSEARCH('abacaxi' IN Nome) <> TRUE"},
    {"TEXTSEARCH('aba*' IN Nome)"},
    {"TEXTSEARCH('abacaxi azul' IN Nome) AND CodEmpresa < 20"},
    {"TEXTSEARCH('a' IN Nome)"},
    {"TEXTSEARCH('recife' IN Cidade) OR TEXTSEARCH('barco' IN Nome)"},
    {"TEXTSEARCH('abacaxi' IN Nome) AND NOT TEXTSEARCH('azul' IN Nome)"},
};

// Every case on one table: the view and its count against the records accepted one by one.
void ExpectFullScanResults(TDataCursor& cursor) {
    for (const TFilterCase& c : kFilterCases) {
        SCOPED_TRACE(std::string(c.Text) + (c.CaseInsensitive ? " (case-insensitive)" : "") +
                     (c.NoPartialCompare ? " (no partial compare)" : ""));
        const TAddFilterOptions options{.Text = c.Text,
                                        .NoPartialCompare = c.NoPartialCompare,
                                        .CaseInsensitive = c.CaseInsensitive};
        const std::vector<std::int32_t> expected = BruteForce(cursor, options, c.FromSource);
        TFilter* filter = cursor.AddFilter(options);
        cursor.ActivateFilter(filter);
        EXPECT_EQ(SetBits(cursor.ViewBitmap()), expected);
        EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(expected.size()));
        cursor.DropFilter(filter);
    }
}

TEST_F(CursorFilterTest, EveryFilterSelectsWhatAFullScanSelectsWithIndexes) {
    ExpectFullScanResults(*Filled("Indexadas", true, 2000));
}

TEST_F(CursorFilterTest, EveryFilterSelectsWhatAFullScanSelectsWithoutIndexes) {
    ExpectFullScanResults(*Filled("Simples", false, 2000));
}

// Keys of texts under a locale compare through its collation.
TEST_F(CursorFilterTest, EveryFilterSelectsWhatAFullScanSelectsUnderALocale) {
    ExpectFullScanResults(*Filled("Localizadas", true, 800, true, 1046));
}

// The records a walk of the whole view meets, sorted by slot.
std::vector<std::int32_t> WalkedSlots(TDataCursor& cursor) {
    std::vector<std::int32_t> walked;
    WalkView(cursor, true,
             [&](const std::uint8_t*) { walked.push_back(cursor.GetPhysicalRecNo()); });
    std::sort(walked.begin(), walked.end());
    return walked;
}

// A filter stays in force whatever index becomes current: after every switch (by name, by number,
// to natural order and back) the count and a walk of the view give what a full scan gives.
TEST_F(CursorFilterTest, FiltersStayInForceAcrossIndexSwitches) {
    auto cursor = Filled("Indexadas", true, 600);
    const std::vector<std::string> orders = {"PorNome",   "",         "!natural",       "PorValor",
                                             "PorCodigo", "!natural", "PorNomeSemCaixa"};
    for (const char* text : {"CodEmpresa >= 30", "Cidade = 'Natal' AND CodEmpresa < 10",
                             "RecordID <= 4", "Nome LIKE 'Ab%'"}) {
        SCOPED_TRACE(text);
        const std::vector<std::int32_t> expected = BruteForce(*cursor, {.Text = text}, true);
        TFilter* filter = cursor->AddFilter({.Text = text});
        cursor->ActivateFilter(filter);
        for (const std::string& order : orders) {
            SCOPED_TRACE("order " + order);
            if (order == "!natural") {
                cursor->SwitchIndex(kNaturalOrderIndex);
            } else {
                cursor->SetIndexName(order);
            }
            EXPECT_TRUE(cursor->ViewActive());
            EXPECT_EQ(cursor->GetRecordCount(), static_cast<std::int32_t>(expected.size()));
            EXPECT_EQ(WalkedSlots(*cursor), expected);
        }
        cursor->DropFilter(filter);
        EXPECT_EQ(cursor->GetRecordCount(), cursor->GetTableRecordCount());
    }
}

}  // namespace
}  // namespace engine::cursor

namespace engine::cursor {
namespace {

using namespace cursortest;

// The levels the rating gives (without estimates) on the table with indexes, and whether the
// reordering put the better operand first.
TEST_F(CursorFilterTest, ConditionsAreRatedByWhatTheIndexesAnswer) {
    auto cursor = Filled("Indexadas", true, 200);
    struct TCase {
        const char* Text;
        std::uint8_t Level;
        bool Reordered = false;
        bool CaseInsensitive = false;
    };
    const TCase cases[] = {
        {"CodEmpresa = 5", kLevelOptimized},
        {"Cidade = 'Natal'", kLevelUnoptimized},
        {"CodEmpresa = 5 AND Cidade = 'Natal'", kLevelPartiallyOptimized},
        {"CodEmpresa = 5 OR Cidade = 'Natal'", kLevelUnoptimized},
        {"CodEmpresa = 5 OR Valor > 3", kLevelOptimized},
        {"NOT (CodEmpresa = 5)", kLevelPartiallyOptimized},
        {"Cidade = 'Natal' AND CodEmpresa = 5", kLevelPartiallyOptimized, true},
        {"Cidade = 'Natal' AND (Nome LIKE '%b' AND CodEmpresa = 5)", kLevelPartiallyOptimized,
         true},
        {"CodEmpresa IN (1, 2) AND Valor BETWEEN 1 AND 2", kLevelOptimized},
        {"Nome = 'Ab*'", kLevelOptimized},
        {"Nome <> 'Ab*'", kLevelPartiallyOptimized},
        {"Nome LIKE 'Ab%'", kLevelOptimized},
        {"Nome LIKE '%b'", kLevelUnoptimized},
        {"Nome = 'ab'", kLevelOptimized, false, true},
        {"UPPER(Nome) = UPPER('ab')", kLevelOptimized},
        // A key of 30 characters cannot hold the constant: the records are read.
        {"Nome = 'Abacaxi Azul Escuro de Pernambuco do Norte'", kLevelUnoptimized},
        {"CodEmpresa + 1 = 6", kLevelUnoptimized},
        {"1 = 1", kLevelOptimized},
        {"TEXTSEARCH('abacaxi' IN Nome)", kLevelOptimized},
        {"TEXTSEARCH('abacaxi' IN Nome) = FALSE", kLevelUnoptimized},
        {"TEXTSEARCH('abacaxi' IN Nome) <> FALSE", kLevelOptimized},
        {"TEXTSEARCH('abacaxi' IN Valor2)", kLevelUnoptimized},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        if (std::string_view(c.Text).find("Valor2") != std::string_view::npos) {
            EXPECT_EQ(Raised([&] { cursor->AddFilter({.Text = c.Text}); }).Code,
                      KESTRA_INVALIDFILTER);
            continue;
        }
        TFilter* filter = cursor->AddFilter(
            {.Text = c.Text, .CaseInsensitive = c.CaseInsensitive, .Estimate = false});
        EXPECT_EQ(filter->OptimizeLevel(), c.Level);
        EXPECT_EQ(filter->Reordered(), c.Reordered);
        if (c.Reordered) {
            // The indexed comparison stands first (folded constants print no text).
            const engine::expr::TExpToken* first = filter->Expression()->Left;
            EXPECT_EQ(first->Left->Name.view(), "CodEmpresa");
            EXPECT_EQ(first->Right->ReadValue<std::int32_t>(), 5);
        }
        cursor->DropFilter(filter);
    }
    // The rating leaves the current index as it was.
    EXPECT_EQ(cursor->IndexNumber(), kPrimaryIndexNumber);
}

// With estimates, a very selective indexed condition demotes a large index range beside it, which
// is then tested on the few records of the first; the result stays that of a full scan.
TEST_F(CursorFilterTest, AnAndDemotesTheSideWhoseRangeCostsMoreThanReadingTheOther) {
    auto cursor = Filled("Indexadas", true, 2000);
    const char* text = "Valor > 1 AND RecordID = 17";
    TFilter* filter = cursor->AddFilter({.Text = text});
    const engine::expr::TExpToken* root = filter->Expression();
    EXPECT_TRUE(filter->Reordered());
    EXPECT_EQ(root->Left->Left->Name.view(), "RecordID");
    EXPECT_EQ(root->Left->OptimizeLevel, kLevelOptimized);
    EXPECT_EQ(root->Right->OptimizeLevel, kLevelUnoptimized);
    EXPECT_EQ(root->Left->EstimatedRecords, 1);
    EXPECT_EQ(filter->OptimizeLevel(), kLevelPartiallyOptimized);
    cursor->ActivateFilter(filter);
    EXPECT_EQ(SetBits(cursor->ViewBitmap()), BruteForce(*cursor, {.Text = text}, true));
}

TEST_F(CursorFilterTest, AddDropActivateAndTheirErrors) {
    auto cursor = Filled("Indexadas", true, 50);
    struct TErrorCase {
        TAddFilterOptions Options;
        int Code;
        const char* Message;
    };
    const TErrorCase errors[] = {
        {{.Text = "CodEmpresa + 1"},
         KESTRA_INVALIDFILTER,
         "filter expression must be a boolean expression"},
        {{.Text = "Codigo = 1"}, KESTRA_INVALIDFILTER, nullptr},
        {{.Text = "CodEmpresa = "}, KESTRA_INVALIDFILTER, nullptr},
        {{.Text = "CodEmpresa = 1 Nome"}, KESTRA_INVALIDFILTER, nullptr},
        {{}, KESTRA_INVALIDFILTER, "invalid filter specified"},
    };
    for (const TErrorCase& e : errors) {
        SCOPED_TRACE(std::string(e.Options.Text));
        const TRaised raised = Raised([&] { cursor->AddFilter(e.Options); });
        EXPECT_EQ(raised.Code, e.Code);
        if (e.Message != nullptr) {
            EXPECT_NE(raised.Message.find(e.Message), std::string::npos) << raised.Message;
        }
        EXPECT_EQ(raised.Table, "Indexadas");
        EXPECT_EQ(cursor->GetFilterCount(), 0u);
    }
    // The 64th filter is taken, the 65th refused; the list stays as it was.
    std::vector<TFilter*> filters;
    for (std::size_t i = 0; i < kMaxFilters; ++i) {
        filters.push_back(cursor->AddFilter({.Text = "CodEmpresa > 0"}));
    }
    EXPECT_EQ(Raised([&] { cursor->AddFilter({.Text = "CodEmpresa > 0"}); }).Code,
              KESTRA_INTERNALLIMIT);
    EXPECT_EQ(cursor->GetFilterCount(), kMaxFilters);
    cursor->DropFilter(filters[3]);
    using TFilterChange = TDataCursor::TFilterChange;
    for (TFilterChange change :
         {TFilterChange::Drop, TFilterChange::Activate, TFilterChange::Deactivate}) {
        const TRaised raised = Raised([&] {
            if (change == TFilterChange::Drop) cursor->DropFilter(filters[3]);
            if (change == TFilterChange::Activate) cursor->ActivateFilter(filters[3]);
            if (change == TFilterChange::Deactivate) cursor->DeactivateFilter(filters[3]);
        });
        EXPECT_EQ(raised.Code, KESTRA_NOSUCHFILTER);
    }
    EXPECT_FALSE(cursor->ViewActive());
    cursor->DropFilter();
    EXPECT_EQ(cursor->GetFilterCount(), 0u);
    // A text filter added after a record callback stands before it.
    auto accept = [](void*, std::uint16_t, const std::uint8_t*, std::int32_t) { return true; };
    TFilter* callback = cursor->AddFilter({.Text = {}, .Callback = accept, .Trailing = true});
    TFilter* text = cursor->AddFilter({.Text = "CodEmpresa = 5"});
    EXPECT_EQ(cursor->GetFilter(0), text);
    EXPECT_EQ(cursor->GetFilter(1), callback);
    EXPECT_FALSE(cursor->HasActiveCallbackFilter());
    cursor->ActivateFilter();
    EXPECT_TRUE(cursor->HasActiveCallbackFilter());
    EXPECT_TRUE(cursor->ViewActive());
    cursor->DeactivateFilter();
    EXPECT_FALSE(cursor->ViewActive());
    EXPECT_EQ(cursor->GetRecordCount(), cursor->GetTableRecordCount());
}

// A filter taking another's place leaves the view a drop and an activation would leave: after
// every replacement in a chain of texts (with and without a trailing record callback, in index
// and natural order) the count and a walk give the records the new text and the callback pass,
// and the callback was asked again only about the records the new text passes.
TEST_F(CursorFilterTest, ReplacingAFilterLeavesTheViewOfADropAndAnActivation) {
    auto cursor = Filled("Trocas", true, 600);
    std::vector<std::int32_t> asked;
    auto evenSlots = [](void* dataset, std::uint16_t, const std::uint8_t* record,
                        std::int32_t number) {
        static_cast<std::vector<std::int32_t>*>(dataset)->push_back(number);
        return record[0] != kRecordDeleted && number % 2 == 0;
    };
    const char* const texts[] = {"CodEmpresa = 14", "CodEmpresa = 14", "Nome = 'Casa'",
                                 "CodEmpresa > 40 AND Cidade = 'Natal'", "CodEmpresa = 999",
                                 "Cidade = 'Recife'", "CodEmpresa BETWEEN 3 AND 5"};
    for (const bool withCallback : {false, true}) {
        for (const char* order : {"PorNome", "!natural"}) {
            SCOPED_TRACE(std::string(withCallback ? "callback, " : "") + order);
            if (std::string_view(order) == "!natural") {
                cursor->SwitchIndex(kNaturalOrderIndex);
            } else {
                cursor->SetIndexName(order);
            }
            TFilter* callback = nullptr;
            if (withCallback) {
                callback = cursor->AddFilter(
                    {.Text = {}, .Callback = evenSlots, .Dataset = &asked, .Trailing = true});
                cursor->ActivateFilter(callback);
            }
            TFilter* current = nullptr;
            for (const char* text : texts) {
                SCOPED_TRACE(text);
                std::vector<std::int32_t> expected = BruteForce(*cursor, {.Text = text}, true);
                const std::vector<std::int32_t> passing = expected;
                if (withCallback) std::erase_if(expected, [](std::int32_t r) { return r % 2; });
                TFilter* fresh = cursor->AddFilter({.Text = text});
                asked.clear();
                cursor->ReplaceFilter(current, fresh);
                current = fresh;
                EXPECT_EQ(cursor->GetFilterCount(), withCallback ? 2u : 1u);
                EXPECT_EQ(cursor->GetRecordCount(), static_cast<std::int32_t>(expected.size()));
                EXPECT_EQ(SetBits(cursor->ViewBitmap()), expected);
                EXPECT_EQ(WalkedSlots(*cursor), expected);
                if (withCallback) {
                    // Settling on a record of the view may ask about it once more.
                    std::sort(asked.begin(), asked.end());
                    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
                    EXPECT_TRUE(std::includes(passing.begin(), passing.end(), asked.begin(),
                                              asked.end()));
                }
            }
            cursor->DropFilter();
        }
    }
    // A filter not of this cursor's list, or a replacement by itself, is refused and changes
    // nothing.
    TFilter* kept = cursor->AddFilter({.Text = "CodEmpresa = 14"});
    cursor->ActivateFilter(kept);
    const std::int32_t count = cursor->GetRecordCount();
    TFilter stray(*cursor, evenSlots, &asked, false, true, false, nullptr);
    TFilter* other = cursor->AddFilter({.Text = "CodEmpresa = 16"});
    for (const auto& change : {std::pair{kept, &stray}, std::pair{&stray, other},
                               std::pair{kept, static_cast<TFilter*>(nullptr)},
                               std::pair{kept, kept}}) {
        EXPECT_EQ(Raised([&] { cursor->ReplaceFilter(change.first, change.second); }).Code,
                  KESTRA_NOSUCHFILTER);
        EXPECT_EQ(cursor->GetFilterCount(), 2u);
        EXPECT_TRUE(kept->Active());
        EXPECT_FALSE(other->Active());
        EXPECT_EQ(cursor->GetRecordCount(), count);
    }
}

// Asked to estimate only for an AND, the rating leaves a tree without one unestimated (two key
// descents fewer per comparison) and orders an AND's operands as a full estimate does.
TEST_F(CursorFilterTest, EstimatesOnlyForAnAndRateAsFullEstimatesDo) {
    auto cursor = Filled("Estimativas", true, 2000);
    for (const char* text : {"CodEmpresa = 14", "CodEmpresa = 14 OR Nome = 'Casa'",
                             "Valor > 1 AND RecordID = 17", "NOT (CodEmpresa = 3)"}) {
        SCOPED_TRACE(text);
        TFilter* full = cursor->AddFilter({.Text = text});
        TFilter* lean = cursor->AddFilter({.Text = text, .EstimateOnlyForAnd = true});
        const bool holdsAnd = std::string_view(text).find(" AND ") != std::string_view::npos;
        EXPECT_EQ(lean->OptimizeLevel(), full->OptimizeLevel());
        EXPECT_EQ(lean->Reordered(), full->Reordered());
        EXPECT_EQ(lean->Expression()->EstimatedRecords,
                  holdsAnd ? full->Expression()->EstimatedRecords : 0);
        EXPECT_GT(full->Expression()->EstimatedRecords, 0);
        cursor->ActivateFilter(lean);
        EXPECT_EQ(SetBits(cursor->ViewBitmap()), BruteForce(*cursor, {.Text = text}, true));
        cursor->DropFilter();
    }
}

// A record callback: what it accepts is the view; as a trailing filter it is asked only about
// the records that passed the filters before it.
TEST_F(CursorFilterTest, CallbackFiltersDecidePerRecordAfterTheFiltersBeforeThem) {
    auto cursor = Filled("Indexadas", true, 600);
    struct TAsked {
        std::vector<std::int32_t> Records;
        std::uint16_t RecordSize = 0;
    } asked;
    auto evenSlots = [](void* dataset, std::uint16_t size, const std::uint8_t* record,
                        std::int32_t number) {
        auto& a = *static_cast<TAsked*>(dataset);
        a.Records.push_back(number);
        a.RecordSize = size;
        return record[0] != kRecordDeleted && number % 2 == 0;
    };
    TFilter* text = cursor->AddFilter({.Text = "CodEmpresa = 14"});
    TFilter* callback =
        cursor->AddFilter({.Text = {}, .Callback = evenSlots, .Dataset = &asked, .Trailing = true});
    cursor->ActivateFilter(text);
    const std::vector<std::int32_t> fourteen = SetBits(cursor->ViewBitmap());
    ASSERT_FALSE(fourteen.empty());
    cursor->ActivateFilter(callback);
    EXPECT_EQ(asked.Records, fourteen);
    EXPECT_EQ(asked.RecordSize, cursor->GetRecordSize());
    std::vector<std::int32_t> expected;
    for (std::int32_t r : fourteen) {
        if (r % 2 == 0) expected.push_back(r);
    }
    EXPECT_EQ(SetBits(cursor->ViewBitmap()), expected);
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<std::int32_t>(expected.size()));
    // Alone, it is asked about every live record (settling on a record of the view asks again).
    cursor->DropFilter(text);
    asked.Records.clear();
    cursor->ActivateFilter(callback);
    std::sort(asked.Records.begin(), asked.Records.end());
    asked.Records.erase(std::unique(asked.Records.begin(), asked.Records.end()),
                        asked.Records.end());
    EXPECT_EQ(static_cast<std::int32_t>(asked.Records.size()), cursor->GetTableRecordCount());
    for (std::int32_t r : asked.Records) EXPECT_NE(ReadCompany(*cursor, r)[0], kRecordDeleted);
}

// The filtered-key list: the sorted keys of a view of at most 1 % of the record slots.
TEST_F(CursorFilterTest, TheFilteredKeyListHoldsTheKeysOfASmallViewInIndexOrder) {
    auto cursor = Filled("Indexadas", true, 1000, false);
    cursor->SetIndexName("PorNome");
    struct TCase {
        const char* Text;
        std::size_t Keys;
    };
    // RecordIDs 1 - 1,000 sit in slots 1 - 1,000.
    for (const TCase& c :
         {TCase{"RecordID <= 10", 10}, TCase{"RecordID <= 11", 0}, TCase{"RecordID > 2000", 0}}) {
        SCOPED_TRACE(c.Text);
        TFilter* filter = cursor->AddFilter({.Text = c.Text});
        cursor->ActivateFilter(filter);
        const auto& keys = cursor->FilteredKeys();
        ASSERT_EQ(keys.size(), c.Keys);
        if (c.Keys > 0) {
            EXPECT_EQ(cursor->FilteredKeyIndex(), cursor->IndexNumber());
        }
        const std::size_t length = cursor->CurrentKeyLength();
        for (std::size_t i = 1; i < keys.size(); ++i) {
            EXPECT_LT(cursor->CompareKeys(keys[i - 1].Key.data(), keys[i].Key.data(), length), 0);
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            std::size_t at = 99;
            EXPECT_TRUE(cursor->FindFilteredKey(keys[i].Key.data(), at));
            EXPECT_EQ(at, i);
        }
        cursor->DropFilter(filter);
        EXPECT_TRUE(cursor->FilteredKeys().empty());
    }
    // Walking the view in index order by the list gives the records the tree walk gives, in
    // both directions, with the same record numbers.
    auto walk = [&](bool forward) {
        std::vector<std::pair<std::int32_t, std::int32_t>> seen;
        WalkView(*cursor, forward, [&](const std::uint8_t*) {
            seen.emplace_back(cursor->GetPhysicalRecNo(), cursor->GetRecNo());
        });
        return seen;
    };
    TFilter* small = cursor->AddFilter({.Text = "RecordID <= 10 AND Nome > 'B'"});
    cursor->ActivateFilter(small);
    ASSERT_FALSE(cursor->FilteredKeys().empty());
    const auto byListForward = walk(true);
    const auto byListBackward = walk(false);
    ASSERT_TRUE(cursor->SetToRecNo(byListForward[1].second));
    EXPECT_EQ(cursor->GetPhysicalRecNo(), byListForward[1].first);
    engine.TableFilterIndexThreshhold = 0;
    cursor->RefreshView();
    ASSERT_TRUE(cursor->FilteredKeys().empty());
    const auto byTree = walk(true);
    EXPECT_EQ(byListForward, byTree);
    EXPECT_EQ(byListBackward, std::vector(byTree.rbegin(), byTree.rend()));
    EXPECT_FALSE(byTree.empty());
    engine.TableFilterIndexThreshhold = 1;
    cursor->DropFilter(small);

    // Natural order keeps no list.
    cursor->SwitchIndex(kNaturalOrderIndex);
    TFilter* filter = cursor->AddFilter({.Text = "RecordID <= 10"});
    cursor->ActivateFilter(filter);
    EXPECT_TRUE(cursor->FilteredKeys().empty());
    EXPECT_EQ(cursor->GetRecordCount(), 10);
}

// Appends, changes and deletes through the cursor keep the view, its count and the filtered-key
// list in step.
TEST_F(CursorFilterTest, TheViewFollowsAppendsChangesAndDeletes) {
    auto cursor = Filled("Indexadas", true, 1000, false);
    cursor->SetIndexName("PorCodigo");
    TFilter* filter = cursor->AddFilter({.Text = "CodEmpresa = 777 OR RecordID <= 5"});
    cursor->ActivateFilter(filter);
    ASSERT_EQ(cursor->GetRecordCount(), 5);
    ASSERT_EQ(cursor->FilteredKeys().size(), 5u);
    std::vector<std::uint8_t> record(cursor->GetRecordSize() + 1, 0);
    cursor->InitRecord(record.data());
    const std::int32_t code = 777;
    cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&code));
    cursor->AppendRecord(record.data(), {.ComputeHash = true});
    const std::int32_t slot = cursor->GetPhysicalRecordCount();
    EXPECT_EQ(cursor->GetRecordCount(), 6);
    EXPECT_TRUE(cursor->ViewBitmap().GetBit(slot));
    ASSERT_EQ(cursor->FilteredKeys().size(), 6u);
    // Code 777 sorts after the codes 0 - 49 of the others.
    std::vector<std::uint8_t> key(kMaxKeyLength, 0);
    const std::vector<std::uint8_t> stored = ReadCompany(*cursor, slot);
    cursor->BuildKey(stored.data(), key.data());
    std::size_t at = 0;
    EXPECT_TRUE(cursor->FindFilteredKey(key.data(), at));
    EXPECT_EQ(at, 5u);
    // A record that fails the filter stays out.
    const std::int32_t other = 3;
    cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&other));
    cursor->AppendRecord(record.data(), {.ComputeHash = true});
    EXPECT_EQ(cursor->GetRecordCount(), 6);
    EXPECT_EQ(cursor->FilteredKeys().size(), 6u);
    // A change of a visible record's key moves its entry; a change that fails the filter takes
    // it out, and one that passes again brings it back.
    std::vector<std::uint8_t> edit(cursor->GetRecordSize() + 1, 0);
    auto modifyLast = [&](std::int32_t newCode) {
        cursor->SetToEnd();
        ASSERT_EQ(cursor->GetPriorRecord(edit.data()), 0);
        ASSERT_EQ(cursor->GetPhysicalRecNo(), slot);
        ASSERT_EQ(cursor->GetCurRecord(edit.data(), true), 0);
        cursor->SetFieldValue(1, edit.data(), reinterpret_cast<const std::uint8_t*>(&newCode));
        cursor->ModifyRecord(edit.data(), {});
    };
    modifyLast(777);
    EXPECT_EQ(cursor->GetRecordCount(), 6);
    ASSERT_EQ(cursor->FilteredKeys().size(), 6u);
    const std::vector<std::uint8_t> unchanged = ReadCompany(*cursor, slot);
    cursor->BuildKey(unchanged.data(), key.data());
    EXPECT_TRUE(cursor->FindFilteredKey(key.data(), at));
    EXPECT_EQ(at, 5u);
    // (The last record of the view is the one of code 777 in this index.)
    cursor->SetToEnd();
    ASSERT_EQ(cursor->GetPriorRecord(edit.data()), 0);
    ASSERT_EQ(cursor->GetCurRecord(edit.data(), true), 0);
    const std::int32_t failing = 40;
    cursor->SetFieldValue(1, edit.data(), reinterpret_cast<const std::uint8_t*>(&failing));
    cursor->ModifyRecord(edit.data(), {});
    EXPECT_EQ(cursor->GetRecordCount(), 5);
    EXPECT_EQ(cursor->FilteredKeys().size(), 5u);
    EXPECT_FALSE(cursor->ViewBitmap().GetBit(slot));
    const std::vector<std::uint8_t> failed = ReadCompany(*cursor, slot);
    cursor->BuildKey(failed.data(), key.data());
    EXPECT_FALSE(cursor->FindFilteredKey(key.data(), at));
    // Deleting the record takes it out again.
    cursor->SwitchIndex(kNaturalOrderIndex);
    std::vector<std::uint8_t> current(cursor->GetRecordSize() + 1, 0);
    cursor->SetToRecNo(5);
    const std::int32_t gone = cursor->GetPhysicalRecNo();
    ASSERT_TRUE(cursor->ViewBitmap().GetBit(gone));
    ASSERT_EQ(cursor->GetCurRecord(current.data()), 0);
    cursor->DeleteRecord(current.data(), true);
    EXPECT_EQ(cursor->GetRecordCount(), 4);
    EXPECT_FALSE(cursor->ViewBitmap().GetBit(gone));
}

// Writes through a cursor in natural order keep its view right, with and without a filter (one
// answered from an index OR'ed with one that reads the records): after every append (into new
// slots and into the slots deletes freed), change and delete, walking the view meets exactly the
// live records that pass, and the record count agrees.
TEST_F(CursorFilterTest, TheNaturalOrderViewFollowsEveryWrite) {
    const std::string texts[] = {"", "CodEmpresa = 7 OR Cidade = 'Natal'"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto cursor = Filled(text.empty() ? "Livres" : "Filtradas", true, 0);
        cursor->SwitchIndex(kNaturalOrderIndex);
        if (!text.empty()) cursor->ActivateFilter(cursor->AddFilter({.Text = text}));
        std::vector<std::uint8_t> record(cursor->GetRecordSize() + 1, 0);
        auto setValues = [&](std::uint8_t* buffer, int i) {
            const std::int32_t code = i % 10;
            cursor->SetFieldValue(1, buffer, reinterpret_cast<const std::uint8_t*>(&code));
            const char* city = i % 3 == 0 ? "Natal" : "Recife";
            cursor->SetFieldValue(5, buffer, reinterpret_cast<const std::uint8_t*>(city));
        };
        auto expected = [&] {
            if (!text.empty()) return BruteForce(*cursor, {.Text = text}, false);
            std::vector<std::int32_t> live;
            const auto slots = static_cast<std::int32_t>(cursor->GetPhysicalRecordCount());
            for (std::int32_t slot = 1; slot <= slots; ++slot) {
                if (ReadCompany(*cursor, slot)[0] != kRecordDeleted) live.push_back(slot);
            }
            return live;
        };
        for (int i = 0; i < 300; ++i) {
            SCOPED_TRACE(i);
            const bool lastOfView =
                i % 7 == 6 || i % 5 == 4
                    ? (cursor->SetToEnd(), cursor->GetPriorRecord(record.data()) == 0)
                    : false;
            if (lastOfView && i % 7 == 6) {
                ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
                cursor->DeleteRecord(record.data(), true);
            } else if (lastOfView) {
                ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
                setValues(record.data(), i);
                cursor->ModifyRecord(record.data(), {});
            } else {
                cursor->InitRecord(record.data());
                setValues(record.data(), i);
                cursor->AppendRecord(record.data(), {.ComputeHash = true});
            }
            const std::vector<std::int32_t> want = expected();
            std::vector<std::int32_t> walked;
            cursor->SetToBegin();
            while (cursor->GetNextRecord(record.data()) == 0) {
                walked.push_back(cursor->GetPhysicalRecNo());
            }
            ASSERT_EQ(walked, want);
            ASSERT_EQ(cursor->GetRecordCount(), static_cast<std::int32_t>(want.size()));
        }
    }
}

// A locate on a field without an index runs a temporary filter: the cursor stands on the first
// record that has the values, or stays where it was when none has them.
TEST_F(CursorFilterTest, ALocateWithoutAnIndexGoesThroughATemporaryFilter) {
    auto cursor = Filled("Simples", false, 300);
    cursor->SwitchIndex(kNaturalOrderIndex);
    std::vector<std::uint8_t> values(cursor->GetRecordSize() + 1, 0);
    cursor->InitRecord(values.data());
    const std::int16_t fields[] = {5, 1};
    const std::int32_t code = 21;
    cursor->SetFieldValue(5, values.data(), reinterpret_cast<const std::uint8_t*>("Natal"));
    cursor->SetFieldValue(1, values.data(), reinterpret_cast<const std::uint8_t*>(&code));
    const std::vector<std::int32_t> expected =
        BruteForce(*cursor, {.Text = "Cidade = 'Natal' AND CodEmpresa = 21"}, true);
    ASSERT_FALSE(expected.empty());
    std::vector<std::uint8_t> out(cursor->GetRecordSize() + 1, 0);
    EXPECT_TRUE(cursor->Locate(2, fields, out.data(), 0, false, values.data()));
    EXPECT_EQ(cursor->GetPhysicalRecNo(), expected.front());
    EXPECT_EQ(cursor->GetFilterCount(), 0u);
    EXPECT_EQ(cursor->GetRecordCount(), cursor->GetTableRecordCount());
    const std::int32_t none = 99;
    cursor->SetFieldValue(1, values.data(), reinterpret_cast<const std::uint8_t*>(&none));
    EXPECT_FALSE(cursor->Locate(2, fields, out.data(), 0, false, values.data()));
    EXPECT_EQ(cursor->GetPhysicalRecNo(), expected.front());
    EXPECT_EQ(cursor->GetFilterCount(), 0u);
}

}  // namespace
}  // namespace engine::cursor

namespace engine::cursor {
namespace {

using namespace cursortest;

// A memo column in a filter is its whole text, read from the record's BLOB chain (a long one
// over several blocks, a compressed one), never its reference.
TEST_F(CursorFilterTest, MemoColumnsAreFilteredByTheirText) {
    TTableDefinition definition = AgencyDefinition();
    definition.Fields[2].CompressionLevel = 6;
    Create(definition);
    auto cursor = Cursor();
    cursor->Modes().Exclusive = true;
    cursor->Modes().NaturalOrder = true;
    cursor->OpenCursor();
    const std::string longText = std::string(3000, 'x') + " mar azul";
    const std::vector<std::string> memos = {"ceu azul", "", "verde", longText, "AZUL claro", ""};
    for (std::size_t i = 0; i < memos.size(); ++i) {
        std::vector<std::uint8_t> record(cursor->GetRecordSize() + 1, 0);
        cursor->InitRecord(record.data());
        const auto code = static_cast<std::int32_t>(i + 1);
        cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&code));
        if (!memos[i].empty()) {
            std::uint32_t size = 0;
            cursor->OpenBlob(3, record.data(), size, false, true, TBlobOpenMode::ReadWrite);
            cursor->PutBlob(3, record.data(), true, static_cast<std::uint32_t>(memos[i].size()),
                            memos[i].data(), 0);
        }
        cursor->AppendRecord(record.data(), {.ComputeHash = true});
    }
    struct TCase {
        const char* Text;
        std::vector<std::int32_t> Codes;
    };
    const TCase cases[] = {
        {"Obs LIKE '%azul%'", {1, 4}},
        {"UPPER(Obs) LIKE '%AZUL%' AND Cod > 1", {4, 5}},
        {"Obs IS NULL", {2, 6}},
        {"Obs LIKE 'x%'", {4}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TFilter* filter = cursor->AddFilter({.Text = c.Text});
        cursor->ActivateFilter(filter);
        std::vector<std::int32_t> codes;
        std::vector<std::uint8_t> record(cursor->GetRecordSize() + 1, 0);
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            std::int32_t code = 0;
            cursor->GetFieldValue(1, record.data(), reinterpret_cast<std::uint8_t*>(&code));
            codes.push_back(code);
        }
        EXPECT_EQ(codes, c.Codes);
        cursor->DropFilter(filter);
    }
}

}  // namespace
}  // namespace engine::cursor

namespace engine::cursor {
namespace {

using namespace cursortest;

// Another cursor deletes the only record of a filter's view: the next operation finds the
// change, recomputes the view, and the cursor has no record (BOF and EOF).
TEST_F(CursorFilterTest, AViewWhoseOnlyRecordAnotherCursorDeletesIsEmpty) {
    Create(CompanyDefinition(true), "Pares");
    auto writer = Cursor("Pares");
    writer->Modes().NaturalOrder = true;
    writer->OpenCursor();
    std::vector<std::uint8_t> record(writer->GetRecordSize() + 1, 0);
    for (const std::int32_t code : {5, 7, 9}) {
        writer->InitRecord(record.data());
        writer->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&code));
        writer->AppendRecord(record.data(), {.ComputeHash = true});
    }
    auto reader = Cursor("Pares");
    reader->OpenCursor();
    TFilter* filter = reader->AddFilter({.Text = "CodEmpresa = 7"});
    reader->ActivateFilter(filter);
    ASSERT_EQ(reader->GetRecordCount(), 1);
    ASSERT_EQ(reader->GetNextRecord(record.data()), 0);
    writer->SetToRecNo(2);
    ASSERT_EQ(writer->GetPhysicalRecNo(), 2);
    ASSERT_EQ(writer->GetCurRecord(record.data()), 0);
    writer->DeleteRecord(record.data(), true);
    reader->SetToBegin();
    EXPECT_EQ(reader->GetRecordCount(), 0);
    EXPECT_TRUE(reader->Bof());
    EXPECT_TRUE(reader->Eof());
    EXPECT_EQ(reader->GetNextRecord(record.data()), KESTRA_EOF);
}

// A key range of a few records among thousands of slots (the bitmaps then list their records
// instead of passing over every word), the filter replaced step by step while another cursor
// deletes, changes and appends records between the steps: each step's count, view and walk
// (in "PorNome" order, the reverse of the slots') against the records accepted one by one.
TEST_F(CursorFilterTest, AKeyRangeOfFewRecordsAmongManySlotsFollowsWritesBetweenFilters) {
    Create(CompanyDefinition(true), "Muitas");
    std::map<std::int32_t, std::string> names;  // by slot
    {
        auto filler = Cursor("Muitas");
        filler->Modes().Exclusive = true;
        filler->OpenCursor();
        for (int i = 0; i < 4000; ++i) {
            TCompany c;
            c.Code = i % 400;  // ten records a code, 400 slots apart
            c.Name = "N" + std::to_string(9999 - i);
            c.Active = 1;
            c.City = i % 2 == 0 ? "Natal" : "Recife";
            names[AppendCompany(*filler, c)] = c.Name;
        }
    }
    auto reader = Cursor("Muitas");
    reader->OpenCursor();
    reader->SetIndexName("PorNome");
    auto writer = Cursor("Muitas");
    writer->Modes().NaturalOrder = true;
    writer->OpenCursor();
    std::vector<std::uint8_t> record(writer->GetRecordSize() + 1, 0);
    const auto change = [&](std::int32_t slot, std::int32_t code) {
        writer->SetToPhysicalRecNo(slot);
        ASSERT_EQ(writer->GetCurRecord(record.data()), 0);
        ASSERT_EQ(writer->GetCurRecord(record.data(), true), 0);
        writer->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&code));
        writer->ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    };
    const auto erase = [&](std::int32_t slot) {
        writer->SetToPhysicalRecNo(slot);
        ASSERT_EQ(writer->GetCurRecord(record.data()), 0);
        writer->DeleteRecord(record.data(), true);
        names.erase(slot);
    };
    const auto append = [&](std::int32_t code, const std::string& name) {
        writer->InitRecord(record.data());
        writer->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&code));
        writer->SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
        writer->AppendRecord(record.data(), {.ComputeHash = true});
        names[writer->GetPhysicalRecNo()] = name;
    };
    struct TStep {
        const char* Text;
        std::function<void()> Before;  // the other cursor's writes before the filter changes
    };
    const TStep steps[] = {
        {"CodEmpresa = 7", nullptr},                      // the range decides alone
        {"CodEmpresa = 7 AND Cidade = 'Recife'", nullptr},  // the range and a condition
        {"CodEmpresa = 4000", nullptr},                   // an empty range
        {"CodEmpresa = 9", [&] { erase(10); erase(810); }},  // two of its records deleted
        {"CodEmpresa = 11",
         [&] {
             change(12, 12);  // one record leaves the range, another enters it
             change(13, 11);
             append(11, "A11");  // into a slot a delete freed, or a new one
         }},
        {"CodEmpresa BETWEEN 20 AND 23", nullptr},  // more records than a list holds
        {"CodEmpresa = 9", [&] { append(9, "B9"); }},
        {"CodEmpresa = 12", [&] { erase(12); }},
    };
    TFilter* current = nullptr;
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Text);
        if (step.Before) step.Before();
        const std::vector<std::int32_t> expected = BruteForce(*reader, {.Text = step.Text}, true);
        std::vector<std::int32_t> inOrder = expected;
        std::sort(inOrder.begin(), inOrder.end(), [&](std::int32_t a, std::int32_t b) {
            return names.at(a) < names.at(b);
        });
        TFilter* fresh = reader->AddFilter({.Text = step.Text});
        reader->ReplaceFilter(current, fresh);
        current = fresh;
        EXPECT_EQ(reader->GetRecordCount(), static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(SetBits(reader->ViewBitmap()), expected);
        std::vector<std::int32_t> walked;
        WalkView(*reader, true,
                 [&](const std::uint8_t*) { walked.push_back(reader->GetPhysicalRecNo()); });
        EXPECT_EQ(walked, inOrder);
        std::vector<std::int32_t> back;
        WalkView(*reader, false,
                 [&](const std::uint8_t*) { back.push_back(reader->GetPhysicalRecNo()); });
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, inOrder);
    }
}

}  // namespace
}  // namespace engine::cursor

namespace engine::cursor {
namespace {

using namespace cursortest;

// Dates, timestamps and small integers through their indexes (one descending) against the full
// scan.
TEST_F(CursorFilterTest, DatesAndSmallIntegersSelectWhatAFullScanSelects) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Data", TFieldDataType::Date),
                         Field(2, "Momento", TFieldDataType::Timestamp),
                         Field(3, "Pequeno", TFieldDataType::SmallInt)};
    TIndexDescriptor byDate = Index("PorData", {1});
    byDate.FieldDescending[0] = 1;
    definition.Indexes = {TIndexDescriptor{}, byDate, Index("PorMomento", {2}),
                          Index("PorPequeno", {3})};
    Create(definition, "Datas");
    auto cursor = Cursor("Datas");
    cursor->Modes().Exclusive = true;
    cursor->OpenCursor();
    constexpr std::int32_t kFirstDay = 738000;  // 2021-07-29 (day 1 is 0001-01-01)
    constexpr double kMsPerDay = 86400000.0;
    std::vector<std::uint8_t> record(cursor->GetRecordSize() + 1, 0);
    for (int i = 0; i < 400; ++i) {
        cursor->InitRecord(record.data());
        const std::int32_t day = kFirstDay + (i * 7) % 60;
        const double moment = day * kMsPerDay + (i * 3600000.0 * 5);
        // The ends of the smallint range among small values.
        const auto small = static_cast<std::int16_t>(
            i % 50 == 0 ? 32767 : (i % 50 == 1 ? -32768 : (i * 13) % 41 - 20));
        if (i % 9 != 0) {
            cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&day));
        }
        if (i % 11 != 0) {
            cursor->SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(&moment));
        }
        cursor->SetFieldValue(3, record.data(), reinterpret_cast<const std::uint8_t*>(&small));
        cursor->AppendRecord(record.data(), {});
    }
    // A constant beyond the smallint range is no key of the index: those records are read.
    struct TCase {
        const char* Text;
        bool Indexed = true;
    };
    for (const TCase& c :
         {TCase{"Data = '2021-08-10'"}, TCase{"Data > '2021-09-01'"}, TCase{"Data <= '2021-08-01'"},
          TCase{"Data <> '2021-08-10'"}, TCase{"Data BETWEEN '2021-08-01' AND '2021-08-15'"},
          TCase{"Data IS NULL"}, TCase{"Momento >= '2021-08-20'"}, TCase{"Momento < '2021-08-02'"},
          TCase{"Pequeno < -5"}, TCase{"Pequeno IN (1, 2, 3)"}, TCase{"Pequeno = 32767"},
          TCase{"Pequeno > 100000", false}, TCase{"Pequeno = 100000", false},
          TCase{"Pequeno < 100000", false}, TCase{"Pequeno >= -100000", false},
          TCase{"Pequeno < -100000", false}, TCase{"Pequeno = 2.5", false},
          TCase{"Pequeno < 2.5", false}, TCase{"Pequeno >= -20 AND Data > '2021-09-20'"}}) {
        const char* text = c.Text;
        SCOPED_TRACE(text);
        const std::vector<std::int32_t> expected = BruteForce(*cursor, {.Text = text}, true);
        TFilter* filter = cursor->AddFilter({.Text = text});
        EXPECT_EQ(filter->OptimizeLevel() != kLevelUnoptimized, c.Indexed);
        cursor->ActivateFilter(filter);
        EXPECT_EQ(SetBits(cursor->ViewBitmap()), expected);
        cursor->DropFilter(filter);
    }
}

}  // namespace
}  // namespace engine::cursor

namespace engine::cursor {
namespace {

using namespace cursortest;
using engine::expr::TExpOperatorCode;
using engine::expr::TExpToken;
using engine::expr::TExpTokenKind;

// A filter whose constant takes its value from outside the table (as another table's current
// row in a join does) follows that value when it is refreshed.
TEST_F(CursorFilterTest, RefreshingAFilterTakesItsOutsideValuesAgain) {
    auto cursor = Filled("Indexadas", true, 300);
    auto makeInteger = [](std::int32_t value) {
        auto* node = new TExpToken;
        node->Kind = TExpTokenKind::Constant;
        node->DataType = TFieldDataType::Integer;
        node->Size = 4;
        node->WriteValue(value);
        return node;
    };
    engine::expr::TExpTreePtr outside(makeInteger(5));
    auto* column = new TExpToken;
    column->Kind = TExpTokenKind::Column;
    column->Name.assign("CodEmpresa");
    ASSERT_TRUE(cursor->BindColumn(*column));
    TExpToken* constant = makeInteger(5);
    constant->ConstantSource = outside.get();
    auto* equal = new TExpToken;
    equal->Kind = TExpTokenKind::Binary;
    equal->Code = TExpOperatorCode::Equal;
    equal->DataType = TFieldDataType::Boolean;
    equal->Left = column;
    equal->Right = constant;
    TAddFilterOptions options;
    options.Tree = equal;
    TFilter* filter = cursor->AddFilter(options);
    EXPECT_EQ(filter->OptimizeLevel(), kLevelOptimized);
    cursor->ActivateFilter(filter);
    EXPECT_EQ(SetBits(cursor->ViewBitmap()), BruteForce(*cursor, {.Text = "CodEmpresa = 5"}, true));
    outside->WriteValue<std::int32_t>(7);
    cursor->RefreshFilter(filter);
    EXPECT_EQ(SetBits(cursor->ViewBitmap()), BruteForce(*cursor, {.Text = "CodEmpresa = 7"}, true));
    EXPECT_EQ(Raised([&] { cursor->RefreshFilter(nullptr); }).Code, KESTRA_NOSUCHFILTER);
}

// A list filter whose values come as numbers (an IN sub-query's keys) selects what the same list
// of constant nodes selects, IN and NOT IN, answered from an index and by its record test where
// no index holds the column; values the table lacks and repeated ones change nothing, and the
// view follows appends and a refresh.
TEST_F(CursorFilterTest, AListWhoseValuesComeAsNumbersSelectsWhatItsConstantsSelect) {
    struct TListTest {
        TDataCursor* Cursor;
        std::vector<std::int64_t> Keys;
        bool Excluded;
    };
    const auto test = [](void* data, std::uint16_t, const std::uint8_t* record,
                         std::int32_t) -> bool {
        const auto& list = *static_cast<const TListTest*>(data);
        std::int32_t code = 0;
        // A NULL equals none of the values: NOT IN holds for it, IN does not.
        if (list.Cursor->GetFieldValue(1, record, reinterpret_cast<std::uint8_t*>(&code))) {
            return list.Excluded;
        }
        const bool listed = std::find(list.Keys.begin(), list.Keys.end(), code) != list.Keys.end();
        return listed != list.Excluded;
    };
    for (const bool indexed : {true, false}) {
        for (const bool excluded : {false, true}) {
            SCOPED_TRACE(std::string(indexed ? "indexed" : "no index") +
                         (excluded ? ", NOT IN" : ", IN"));
            auto cursor = Filled(indexed ? "ListaIdx" : "Lista", indexed, 600, false);
            TListTest list{cursor.get(), {49, 0, 7, 14, 7, 1000}, excluded};
            const std::string text = std::string("CodEmpresa ") + (excluded ? "NOT IN" : "IN") +
                                     " (49, 0, 7, 14, 7, 1000)";
            const auto viewOf = [&](TFilter* filter) {
                cursor->ActivateFilter(filter);
                std::vector<std::int32_t> bits = SetBits(cursor->ViewBitmap());
                cursor->DropFilter(filter);
                return bits;
            };
            const auto numbersFilter = [&] {
                auto* column = new TExpToken;
                column->Kind = TExpTokenKind::Column;
                column->Name.assign("CodEmpresa");
                EXPECT_TRUE(cursor->BindColumn(*column));
                auto* node = new TExpToken;
                node->Kind = TExpTokenKind::Extended;
                node->Code = excluded ? TExpOperatorCode::NotInList : TExpOperatorCode::InList;
                node->DataType = TFieldDataType::Boolean;
                node->Size = 2;
                node->SetArgument(0, column);
                column->Parent = node;
                TAddFilterOptions options;
                options.Tree = node;
                options.Estimate = false;
                options.RecordTest = test;
                options.RecordTestData = &list;
                options.ListKeys = list.Keys;
                return cursor->AddFilter(options);
            };
            TFilter* numbers = numbersFilter();
            EXPECT_EQ(numbers->OptimizeLevel(), indexed ? kLevelOptimized : kLevelUnoptimized);
            const std::vector<std::int32_t> byNumbers = viewOf(numbers);
            const std::vector<std::int32_t> byConstants =
                viewOf(cursor->AddFilter({.Text = text, .Estimate = false}));
            EXPECT_EQ(byNumbers, byConstants);
            EXPECT_FALSE(byNumbers.empty());

            // An append of a listed code enters the view of IN and stays out of NOT IN's; a
            // refresh makes the same view again.
            numbers = numbersFilter();
            cursor->ActivateFilter(numbers);
            std::vector<std::uint8_t> record(cursor->GetRecordSize() + 1, 0);
            cursor->InitRecord(record.data());
            const std::int32_t code = 14;
            cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&code));
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
            const auto slot = static_cast<std::int32_t>(cursor->GetPhysicalRecordCount());
            EXPECT_EQ(cursor->ViewBitmap().GetBit(slot), !excluded);
            const std::vector<std::int32_t> afterAppend = SetBits(cursor->ViewBitmap());
            cursor->RefreshFilter(numbers);
            EXPECT_EQ(SetBits(cursor->ViewBitmap()), afterAppend);
            cursor->DropFilter(numbers);
            EXPECT_EQ(viewOf(cursor->AddFilter({.Text = text, .Estimate = false})), afterAppend);
        }
    }
}

// A constant of a filter made to take its value from outside the table: from the tree of a
// literal, checked as an expression of its own. By default the right operand of the root
// comparison, or the last item of a root IN list.
class TOutsideValue {
  public:
    TOutsideValue(TDataCursor& cursor, TFilter& filter) : cursor_(cursor) {
        TExpToken* root = filter.Expression();
        constant_ = root->Kind == TExpTokenKind::Extended ? root->Arguments.back() : root->Right;
    }
    void Set(const std::string& literal) {
        source_.reset(cursor_.ParseFilterExpression(literal));
        cursor_.FilterVerifier().VerifyExpression(source_.get(), false, true);
        constant_->ConstantSource = source_.get();
    }

  private:
    TDataCursor& cursor_;
    TExpToken* constant_ = nullptr;
    engine::expr::TExpTreePtr source_;
};

// A refreshed value that the index the filter was rated for cannot answer (a text longer than
// the field, an integer beyond the column's type, a text search now asking for FALSE) makes the
// filter rated again: after every refresh the view is what a full scan of the filter with that
// value selects.
TEST_F(CursorFilterTest, ARefreshedValueTheIndexCannotAnswerIsRatedAgain) {
    auto cursor = Filled("Indexadas", true, 400);
    // A name that fills the field: a longer text cut to the key would find it.
    const std::string full(30, 'Z');
    AppendCompany(*cursor, {.Code = 7, .Name = full});
    cursor->RefreshView();
    struct TCase {
        const char* Left;
        std::vector<std::string> Values;
    };
    const TCase cases[] = {
        {"Nome = ", {"'Ab'", "'" + full + "Q'", "'" + full + "'", "'Casa'"}},
        // 4,294,967,303 is 2^32 + 7: its low four bytes are the integer 7.
        {"CodEmpresa = ", {"7", "4294967303", "14", "2.5"}},
        {"CodEmpresa IN (3, ", {"7)", "4294967303)", "9)"}},
        {"TEXTSEARCH('abacaxi' IN Nome) = ", {"TRUE", "FALSE", "TRUE"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Left);
        TFilter* filter = cursor->AddFilter({.Text = std::string(c.Left) + c.Values.front()});
        EXPECT_NE(filter->OptimizeLevel(), kLevelUnoptimized);
        cursor->ActivateFilter(filter);
        TOutsideValue outside(*cursor, *filter);
        for (const std::string& value : c.Values) {
            SCOPED_TRACE(value);
            std::string literal = value;
            if (!literal.empty() && literal.back() == ')') literal.pop_back();
            outside.Set(literal);
            cursor->RefreshFilter(filter);
            const std::vector<std::int32_t> expected =
                BruteForce(*cursor, {.Text = std::string(c.Left) + value}, true);
            EXPECT_EQ(SetBits(cursor->ViewBitmap()), expected);
            EXPECT_EQ(WalkedSlots(*cursor), expected);
        }
        cursor->DropFilter(filter);
    }
}

// A refresh recomputes the trailing filters after the refreshed one, which were evaluated over
// the records it passed before: the view is that of both conditions after every refresh.
TEST_F(CursorFilterTest, ARefreshRecomputesTheTrailingFiltersAfterIt) {
    auto cursor = Filled("Indexadas", true, 600);
    TFilter* code = cursor->AddFilter({.Text = "CodEmpresa = 5", .Trailing = true});
    TFilter* city = cursor->AddFilter({.Text = "Cidade = 'Natal'", .Trailing = true});
    ASSERT_EQ(code->OptimizeLevel(), kLevelOptimized);
    ASSERT_EQ(city->OptimizeLevel(), kLevelUnoptimized);
    cursor->ActivateFilter();
    TOutsideValue outside(*cursor, *code);
    for (const char* value : {"5", "7", "49", "1", "7"}) {
        SCOPED_TRACE(value);
        outside.Set(value);
        cursor->RefreshFilter(code);
        const std::vector<std::int32_t> expected = BruteForce(
            *cursor, {.Text = std::string("CodEmpresa = ") + value + " AND Cidade = 'Natal'"},
            true);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(SetBits(cursor->ViewBitmap()), expected);
        EXPECT_EQ(cursor->GetRecordCount(), static_cast<std::int32_t>(expected.size()));
    }
}

}  // namespace
}  // namespace engine::cursor
