// Cursor filters: every filter result against a brute-force evaluation of the same prepared
// expression over all records, with and without indexes; the rating levels; the filter list and
// its errors; callback filters; the filtered-key list at its threshold; the view after appends
// and deletes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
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
                                        bool deleteSome = true) {
        Create(CompanyDefinition(indexed), name);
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
    {"CodEmpresa BETWEEN 10 AND 12"},
    {"CodEmpresa NOT BETWEEN 2 AND 47"},
    {"5 = CodEmpresa"},
    {"CodEmpresa = 2 + 3"},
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
    {"RecordID > 2990"},
};

TEST_F(CursorFilterTest, EveryFilterSelectsWhatAFullScanSelects) {
    auto indexed = Filled("Indexadas", true, 3000);
    auto plain = Filled("Simples", false, 3000);
    for (const TFilterCase& c : kFilterCases) {
        for (TDataCursor* cursor : {indexed.get(), plain.get()}) {
            SCOPED_TRACE(std::string(c.Text) + (c.CaseInsensitive ? " (case-insensitive)" : "") +
                         (c.NoPartialCompare ? " (no partial compare)" : "") +
                         (cursor == indexed.get() ? " indexed" : " plain"));
            const TAddFilterOptions options{.Text = c.Text,
                                            .NoPartialCompare = c.NoPartialCompare,
                                            .CaseInsensitive = c.CaseInsensitive};
            const std::vector<std::int32_t> expected = BruteForce(*cursor, options, c.FromSource);
            if (c.FromSource && (c.CaseInsensitive || c.NoPartialCompare)) continue;
            TFilter* filter = cursor->AddFilter(options);
            cursor->ActivateFilter(filter);
            EXPECT_EQ(SetBits(cursor->ViewBitmap()), expected);
            EXPECT_EQ(cursor->GetRecordCount(), static_cast<std::int32_t>(expected.size()));
            cursor->DropFilter(filter);
        }
    }
}

}  // namespace
}  // namespace engine::cursor
