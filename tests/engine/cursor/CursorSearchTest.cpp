// Find, locate and ranges of a table cursor: searches by whole keys, key-field counts and
// partial texts on unique, non-unique and descending indexes; locating through the current
// index and through another one; the SQL engine's record-key searches; ranges with their
// counts and record numbers; comparison key ranges and their key counts.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor::cursortest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using engine::expr::TExpOperatorCode;

TIndexDescriptor Secondary(std::string_view name, std::vector<std::int16_t> fields, bool unique,
                           bool descending = false, bool noCase = false) {
    TIndexDescriptor index = Index(name, std::move(fields), unique);
    if (descending) index.FieldDescending[0] = 1;
    index.CaseInsensitive = noCase ? 1 : 0;
    return index;
}

// The values of one record: Cod, Nome (empty: NULL), Grupo (none: NULL).
struct TRow {
    TRow(std::int32_t c = 0, std::string n = {}, std::optional<std::int32_t> g = std::nullopt)
        : cod(c), nome(std::move(n)), grupo(g) {}
    std::int32_t cod;
    std::string nome;
    std::optional<std::int32_t> grupo;
};

class CursorSearchTest : public CursorTest {
  public:
    // Cod Integer, Nome String 20, Grupo Integer; the primary index on Cod and the secondary
    // indexes given (1, 2, ... in that order).
    TDataCursor& Open(std::vector<TIndexDescriptor> secondary, const std::vector<TRow>& rows,
                      std::string_view table = "Pessoas") {
        TTableDefinition definition;
        definition.IndexPageSize = 1024;
        definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                             Field(2, "Nome", TFieldDataType::String, 20),
                             Field(3, "Grupo", TFieldDataType::Integer)};
        definition.Indexes.push_back(Index("", {1}, true));
        for (auto& index : secondary) definition.Indexes.push_back(index);
        Create(std::move(definition), table);
        cursor = Cursor(table);
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        for (const TRow& row : rows) Add(row);
        cursor->RefreshView();
        return *cursor;
    }

    // A record buffer holding the values.
    Bytes Values(const TRow& row) const {
        Bytes record(cursor->GetRecordSize(), 0);
        cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&row.cod));
        const std::string nome = row.nome;
        cursor->SetFieldValue(
            2, record.data(),
            nome.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(nome.c_str()));
        cursor->SetFieldValue(
            3, record.data(),
            row.grupo ? reinterpret_cast<const std::uint8_t*>(&*row.grupo) : nullptr);
        return record;
    }

    // Appends the record through the cursor.
    void Add(const TRow& row) {
        Bytes values = Values(row);
        cursor->AppendRecord(values.data(), {.ComputeHash = true});
    }

    // The Cod of the current record.
    std::int32_t CurrentCod() const {
        std::int32_t cod = 0;
        cursor->GetFieldValue(1, cursor->GetCurrentRecordData(),
                              reinterpret_cast<std::uint8_t*>(&cod));
        return cod;
    }

    Bytes Key(const TRow& row) const {
        Bytes key(kMaxKeyLength, 0);
        cursor->BuildKey(Values(row).data(), key.data());
        return key;
    }

    std::unique_ptr<TDataCursor> cursor;
};

// Nome and (Grupo, Nome) of eleven people; equal names and missing groups.
const std::vector<TRow> kPeople = {
    {1, "Carla", 1}, {2, "Bruno", 1},  {3, "Ana", 2},   {4, "Carla", 2},
    {5, "Caio", 4},  {6, "Davi", 4},   {7, "Carla", 4}, {8, "Beto", 1},
    {9, "Abel", 2},  {10, "Elisa", 4}, {11, "Bia", 2},
};

// ---- Find ----

TEST_F(CursorSearchTest, FindComparesTheFieldsAndPrefixesItIsGiven) {
    TDataCursor& c =
        Open({Secondary("PorNome", {2}, false), Secondary("PorGrupoNome", {3, 2}, true),
              Secondary("PorGrupoDesc", {3}, false, true)},
             kPeople);
    struct TFindCase {
        const char* index;
        TRow values;
        int keyFields;
        int partial;
        bool nearest;
        bool found;
        std::int32_t cod;  // the record the cursor stands on
        std::int32_t recNo;
    };
    // PorNome: Abel Ana Beto Bia Bruno Caio Carla(1) Carla(4) Carla(7) Davi Elisa.
    // PorGrupoNome: 1 Beto, Bruno, Carla; 2 Abel, Ana, Bia, Carla; 4 Caio, Carla, Davi, Elisa.
    // PorGrupoDesc: 4 (5 6 7 10), 2 (3 4 9 11), 1 (1 2 8).
    const std::vector<TFindCase> cases = {
        // A non-unique index: the first of equal keys, whatever its RecordID.
        {"PorNome", {0, "Carla"}, 0, 0, false, true, 1, 7},
        // Not found: the cursor stands on the next key.
        {"PorNome", {0, "Carlos"}, 0, 0, false, false, 6, 10},
        {"PorNome", {0, "Ca"}, 0, 2, false, true, 5, 6},
        {"PorNome", {0, "Bz"}, 0, 2, false, false, 5, 6},
        {"PorNome", {0, "Cb"}, 0, 2, true, false, 6, 10},
        // Above every key: the last record, not past it.
        {"PorNome", {0, "Zeca"}, 0, 0, true, false, 10, 11},
        {"PorNome", {0, "Abel"}, 0, 0, true, true, 9, 1},
        // A unique index of two fields searched by its first field.
        {"PorGrupoNome", {0, "", 2}, 1, 0, false, true, 9, 4},
        {"PorGrupoNome", {0, "", 3}, 1, 0, false, false, 5, 8},
        {"PorGrupoNome", {0, "D", 4}, 1, 1, false, true, 6, 10},
        // The whole unique key.
        {"PorGrupoNome", {0, "Bia", 2}, 0, 0, false, true, 11, 6},
        {"PorGrupoNome", {0, "Bob", 2}, 0, 0, true, false, 4, 7},
        // Descending: higher groups come first.
        {"PorGrupoDesc", {0, "", 2}, 0, 0, false, true, 3, 5},
        {"PorGrupoDesc", {0, "", 3}, 0, 0, false, false, 3, 5},
        {"PorGrupoDesc", {0, "", 0}, 0, 0, true, false, 8, 11},
        {"PorGrupoDesc", {0, "", 9}, 0, 0, true, false, 5, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.index) + " " + test.values.nome + " " +
                     std::to_string(test.values.grupo.value_or(-1)));
        c.SetIndexName(test.index);
        const Bytes values = Values(test.values);
        Bytes out(c.GetRecordSize(), 0xAA);
        EXPECT_EQ(
            c.Find(false, values.data(), out.data(), test.partial, test.nearest, test.keyFields),
            test.found);
        EXPECT_EQ(CurrentCod(), test.cod);
        EXPECT_EQ(c.GetRecNo(), test.recNo);
        EXPECT_FALSE(c.Bof() || c.Eof());
        // The record stood on is what the caller gets, found or not.
        std::int32_t cod = 0;
        c.GetFieldValue(1, out.data(), reinterpret_cast<std::uint8_t*>(&cod));
        EXPECT_EQ(cod, test.cod);
    }
    // A raw key of the current index; no key at all finds nothing.
    c.SetIndexName("PorGrupoNome");
    const Bytes raw = Key({0, "Davi", 4});
    EXPECT_TRUE(c.Find(true, raw.data(), nullptr, 0, false, 0));
    EXPECT_EQ(CurrentCod(), 6);
    EXPECT_FALSE(c.Find(false, nullptr, nullptr, 0, true, 0));
}

TEST_F(CursorSearchTest, FindOnAnEmptyTableFindsNothing) {
    TDataCursor& c = Open({Secondary("PorNome", {2}, false)}, {});
    c.SetIndexName("PorNome");
    const Bytes values = Values({0, "Ana"});
    Bytes out(c.GetRecordSize(), 0xAA);
    EXPECT_FALSE(c.Find(false, values.data(), out.data(), 0, true, 0));
    EXPECT_TRUE(c.Bof() && c.Eof());
    EXPECT_EQ(out, Bytes(c.GetRecordSize(), 0));
}

TEST_F(CursorSearchTest, FindAndRangesKeepToTheFilteredView) {
    TDataCursor& c = Open({Secondary("PorNome", {2}, false)}, kPeople);
    c.SetIndexName("PorNome");
    TFilter* filter = c.AddFilter({.Text = "Grupo = 4"});
    c.ActivateFilter(filter);
    // In view: Caio (5), Carla (7), Davi (6), Elisa (10).
    struct TFilteredFindCase {
        const char* nome;
        int partial;
        bool nearest;
        bool found;
        std::int32_t cod;
    };
    const std::vector<TFilteredFindCase> cases = {
        {"Carla", 0, false, true, 7}, {"Bruno", 0, false, false, 5}, {"Ca", 2, false, true, 5},
        {"Zeca", 0, true, false, 10}, {"Abel", 0, true, false, 5},   {"Da", 2, true, true, 6},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.nome);
        const Bytes values = Values({0, test.nome});
        EXPECT_EQ(c.Find(false, values.data(), nullptr, test.partial, test.nearest, 0), test.found);
        EXPECT_EQ(CurrentCod(), test.cod);
        EXPECT_FALSE(c.Bof() || c.Eof());
    }
    // A range and the filter together: Bia to Carla holds Caio and Carla of group 4.
    c.SetRange(false, Values({0, "Bia"}).data(), 0, Values({0, "Carla"}).data(), 0);
    std::vector<std::int32_t> walked;
    Bytes buffer(c.GetRecordSize(), 0);
    c.SetToBegin();
    while (c.GetNextRecord(buffer.data()) == 0 && walked.size() <= 11) {
        walked.push_back(CurrentCod());
    }
    EXPECT_EQ(walked, (std::vector<std::int32_t>{5, 7}));
    EXPECT_EQ(c.GetRecordCount(), 2);
    EXPECT_FALSE(c.Find(false, Values({0, "Davi"}).data(), nullptr, 0, false, 0));
    EXPECT_TRUE(c.Find(false, Values({0, "Carla"}).data(), nullptr, 0, false, 0));
    EXPECT_EQ(CurrentCod(), 7);
    c.ResetRange();
    EXPECT_EQ(c.GetRecordCount(), 4);
    EXPECT_EQ(CurrentCod(), 7);
}

// ---- Locate ----

TEST_F(CursorSearchTest, LocateUsesAFittingIndexAndStandsOnTheRecordInItsOwnOrder) {
    TDataCursor& c =
        Open({Secondary("PorNome", {2}, false), Secondary("PorGrupoNome", {3, 2}, true),
              Secondary("PorNomeSemCaixa", {2}, false, false, true)},
             kPeople);
    struct TLocateCase {
        std::vector<std::int16_t> fields;
        TRow values;
        int partial;
        bool caseInsensitive;
        bool found;
        std::int32_t cod;  // the record stood on in the primary index
    };
    const std::vector<TLocateCase> cases = {
        {{1}, {7}, 0, false, true, 7},
        {{2}, {0, "Carla"}, 0, false, true, 1},
        {{2}, {0, "Car"}, 3, false, true, 1},
        {{2}, {0, "carla"}, 0, true, true, 1},
        {{2}, {0, "bRu"}, 3, true, true, 2},
        {{3, 2}, {0, "Davi", 4}, 0, false, true, 6},
        {{3, 2}, {0, "Bi", 2}, 2, false, true, 11},
        // Lower case sorts after every name: nothing found, the cursor on the record the
        // search reached (the last name), in primary order.
        {{2}, {0, "carla"}, 0, false, false, 10},
        // A whole unique key that is missing: the cursor stays where it was.
        {{3, 2}, {0, "Ana", 4}, 0, false, false, 10},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.values.nome + " " + std::to_string(test.values.cod));
        c.SetIndexName("");
        const Bytes values = Values(test.values);
        Bytes out(c.GetRecordSize(), 0);
        EXPECT_EQ(c.Locate(static_cast<int>(test.fields.size()), test.fields.data(), out.data(),
                           test.partial, test.caseInsensitive, values.data()),
                  test.found);
        EXPECT_EQ(c.IndexNumber(), kPrimaryIndexNumber);
        EXPECT_EQ(CurrentCod(), test.cod);
        EXPECT_EQ(c.GetRecNo(), test.cod);
        if (test.found) {
            std::int32_t cod = 0;
            c.GetFieldValue(1, out.data(), reinterpret_cast<std::uint8_t*>(&cod));
            EXPECT_EQ(cod, test.cod);
        }
    }
    // In natural order the cursor stands on the record's slot and walks on from there.
    {
        c.SwitchIndex(kNaturalOrderIndex);
        const Bytes davi = Values({0, "Davi"});
        const std::int16_t nome = 2;
        EXPECT_TRUE(c.Locate(1, &nome, nullptr, 0, false, davi.data()));
        EXPECT_TRUE(c.IsNaturalOrder());
        EXPECT_EQ(CurrentCod(), 6);
        EXPECT_EQ(c.GetPhysicalRecNo(), 6);
        Bytes next(c.GetRecordSize(), 0);
        ASSERT_EQ(c.GetNextRecord(next.data()), 0);
        EXPECT_EQ(CurrentCod(), 7);
    }
    // Located through the current index: the record of the nearest key, in that index.
    c.SetIndexName("PorNome");
    const Bytes values = Values({0, "Carlos"});
    const std::int16_t nome = 2;
    EXPECT_FALSE(c.Locate(1, &nome, nullptr, 0, false, values.data()));
    EXPECT_EQ(CurrentCod(), 6);
    EXPECT_EQ(c.GetRecNo(), 10);
}

TEST_F(CursorSearchTest, ALocateWithoutAFittingIndexBuildsEqualitiesJoinedFromTheLeft) {
    TDataCursor& c = Open({}, kPeople);
    using engine::expr::TExpToken;
    using engine::expr::TExpTokenKind;
    const Bytes values = Values({7, "Da", std::nullopt});
    const std::vector<std::int16_t> fields = {1, 3, 2};
    const engine::expr::TExpTreePtr tree =
        c.BuildLocateFilterTree(3, fields.data(), 2, true, values.data());
    // ((Cod = 7 AND Grupo = NULL) AND Nome = 'Da' over 2 characters, any case).
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->Code, TExpOperatorCode::And);
    ASSERT_NE(tree->Left, nullptr);
    EXPECT_EQ(tree->Left->Code, TExpOperatorCode::And);
    const TExpToken* cod = tree->Left->Left;
    const TExpToken* grupo = tree->Left->Right;
    const TExpToken* nome = tree->Right;
    struct TExpected {
        const TExpToken* node;
        TExpTokenKind kind;
        const char* column;
        std::uint16_t number;
        bool isNull;
        std::int32_t prefix;
    };
    for (const TExpected& e : {TExpected{cod, TExpTokenKind::Binary, "Cod", 1, false, 0},
                               TExpected{grupo, TExpTokenKind::Binary, "Grupo", 3, true, 0},
                               TExpected{nome, TExpTokenKind::Compare, "Nome", 2, false, 2}}) {
        SCOPED_TRACE(e.column);
        EXPECT_EQ(e.node->Kind, e.kind);
        EXPECT_EQ(e.node->Code, TExpOperatorCode::Equal);
        EXPECT_TRUE(e.node->CaseInsensitive);
        EXPECT_EQ(e.node->PrefixLength, e.prefix);
        EXPECT_EQ(e.node->Left->Kind, TExpTokenKind::Column);
        EXPECT_EQ(e.node->Left->Name.view(), e.column);
        EXPECT_EQ(e.node->Left->FieldNumber, e.number);
        EXPECT_EQ(e.node->Right->Kind, TExpTokenKind::Constant);
        EXPECT_EQ(e.node->Right->IsNull, e.isNull);
        EXPECT_EQ(e.node->Right->DataType, e.node->Left->DataType);
    }
    EXPECT_EQ(cod->Right->ReadValue<std::int32_t>(), 7);
    EXPECT_EQ(nome->Right->StringValue(), "Da");
    // The partial length belongs to a last text field only.
    const std::vector<std::int16_t> textFirst = {2, 1};
    const engine::expr::TExpTreePtr other =
        c.BuildLocateFilterTree(2, textFirst.data(), 2, false, values.data());
    EXPECT_EQ(other->Left->PrefixLength, 0);
    EXPECT_FALSE(other->Left->CaseInsensitive);
    EXPECT_EQ(other->Right->PrefixLength, 0);
    const std::int16_t missing = 9;
    EXPECT_EQ(
        Raised([&] { (void)c.BuildLocateFilterTree(1, &missing, 0, false, values.data()); }).Code,
        KESTRA_OUTOFRANGE);
}

TEST_F(CursorSearchTest, ALocateWithoutAFittingIndexFindsTheSameRecordsThroughAFilter) {
    // Nome has an index only on the second table; Grupo has none. Both give the same answers.
    struct TFilterLocateCase {
        std::vector<std::int16_t> fields;
        TRow values;
        int partial;
        bool caseInsensitive;
        bool found;
        std::int32_t cod;  // the record stood on afterwards (5 when nothing is found)
        // A failed search through the index stands on the record it reached instead.
        std::int32_t codThroughIndex;
    };
    const std::vector<TFilterLocateCase> cases = {
        {{2}, {0, "Car"}, 3, false, true, 1, 1},
        {{2}, {0, "carla"}, 0, true, true, 1, 1},
        {{2}, {0, "cAI"}, 3, true, true, 5, 5},
        {{2}, {0, "carla"}, 0, false, false, 5, 10},
        {{3, 2}, {0, "Carla", 4}, 0, false, true, 7, 7},
        {{3}, {0, "", 2}, 0, false, true, 3, 3},
        {{3}, {0, "", 3}, 0, false, false, 5, 5},
        {{3}, {0, ""}, 0, false, false, 5, 5},
    };
    for (const bool indexed : {false, true}) {
        TDataCursor& c =
            Open(indexed ? std::vector<TIndexDescriptor>{Secondary("PorNome", {2}, false)}
                         : std::vector<TIndexDescriptor>{},
                 kPeople, indexed ? "ComNome" : "SemNome");
        for (const auto& test : cases) {
            SCOPED_TRACE(std::string(indexed ? "indexed " : "") + test.values.nome + " " +
                         std::to_string(test.values.grupo.value_or(-1)));
            ASSERT_TRUE(c.Find(true, Key({5}).data(), nullptr, 0, false, 0));
            const Bytes values = Values(test.values);
            Bytes out(c.GetRecordSize(), 0);
            EXPECT_EQ(c.Locate(static_cast<int>(test.fields.size()), test.fields.data(), out.data(),
                               test.partial, test.caseInsensitive, values.data()),
                      test.found);
            const std::int32_t cod = indexed ? test.codThroughIndex : test.cod;
            EXPECT_EQ(CurrentCod(), cod);
            EXPECT_EQ(c.GetRecNo(), cod);
            EXPECT_EQ(c.GetRecordCount(), 11);
            if (test.found) {
                std::int32_t copied = 0;
                c.GetFieldValue(1, out.data(), reinterpret_cast<std::uint8_t*>(&copied));
                EXPECT_EQ(copied, test.cod);
            }
        }
        // With a range on the primary index the filter looks only inside it.
        c.SetRange(true, Key({6}).data(), 0, Key({11}).data(), 0);
        const Bytes ca = Values({0, "Ca"});
        const std::int16_t nome = 2;
        EXPECT_TRUE(c.Locate(1, &nome, nullptr, 2, false, ca.data()));
        EXPECT_EQ(CurrentCod(), 7);
        EXPECT_EQ(c.GetRecNo(), 2);
        EXPECT_EQ(c.GetRecordCount(), 6);
    }
}

// ---- Record-key searches ----

TEST_F(CursorSearchTest, RecordKeySearchesIgnoreTheRecordIdAndCompareTheLeadingFields) {
    TDataCursor& c =
        Open({Secondary("PorNome", {2}, false), Secondary("PorGrupoNome", {3, 2}, true)}, kPeople);
    c.SetIndexName("PorNome");
    Bytes out(c.GetRecordSize(), 0);
    // Any Carla will do: the RecordID of the record searched with plays no part.
    Bytes probe = Values({0, "Carla"});
    std::memset(probe.data() + 5, 0x7F, 4);
    ASSERT_TRUE(c.SeekRecordKey(probe.data(), out.data()));
    std::int32_t cod = 0;
    c.GetFieldValue(1, out.data(), reinterpret_cast<std::uint8_t*>(&cod));
    EXPECT_EQ(CurrentCod(), cod);
    EXPECT_TRUE(cod == 1 || cod == 4 || cod == 7) << cod;
    EXPECT_FALSE(c.SeekRecordKey(Values({0, "Carlos"}).data(), out.data()));

    c.SetIndexName("PorGrupoNome");
    struct TNearestCase {
        TRow values;
        int keyFields;
        bool result;
        std::int32_t cod;
    };
    const std::vector<TNearestCase> cases = {
        {{0, "", 2}, 1, true, 9},
        {{0, "", 3}, 1, false, 5},
        {{0, "Bia", 2}, 0, true, 11},
        {{0, "Bob", 2}, 0, false, 4},
        // Above every key: the last record.
        {{0, "Zeca", 4}, 0, false, 10},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.values.nome + std::to_string(*test.values.grupo));
        EXPECT_EQ(c.SeekRecordKeyNearest(Values(test.values).data(), test.keyFields), test.result);
        EXPECT_EQ(CurrentCod(), test.cod);
        EXPECT_FALSE(c.Eof());
    }
    EXPECT_FALSE(c.SeekRecordKeyNearest(nullptr, 0));
}

// ---- Ranges ----

// Cod 1 - 30; Grupo Cod / 10 up to 27 (0: 9 records, 1: 10, 2: 8), NULL for 28 - 30;
// Nome "Abc.." for Cod divisible by 3, "Abd.." one above, "B.." otherwise.
std::vector<TRow> Numbers() {
    std::vector<TRow> rows;
    for (std::int32_t cod = 1; cod <= 30; ++cod) {
        TRow row{cod, (cod % 3 == 0 ? "Abc" : cod % 3 == 1 ? "Abd" : "B") + std::to_string(cod)};
        if (cod <= 27) row.grupo = cod / 10;
        rows.push_back(row);
    }
    return rows;
}

std::vector<TIndexDescriptor> NumberIndexes() {
    return {Secondary("PorGrupo", {3}, false), Secondary("PorGrupoCod", {3, 1}, true),
            Secondary("PorGrupoDesc", {3}, false, true), Secondary("PorCodDesc", {1}, true, true),
            Secondary("PorNome", {2}, false)};
}

TEST_F(CursorSearchTest, RangesCountTheirRecordsAndNumberThemFromOne) {
    TDataCursor& c = Open(NumberIndexes(), Numbers());
    struct TRangeCase {
        const char* index;
        std::optional<TRow> start;
        int startFields;
        std::optional<TRow> end;
        int endFields;
        std::int32_t count;
        std::int32_t firstCod;  // the first record of the range (0: empty)
        std::int32_t lastCod;
    };
    const std::vector<TRangeCase> cases = {
        {"", TRow{11}, 0, TRow{20}, 0, 10, 11, 20},
        {"", TRow{20}, 0, TRow{11}, 0, 0, 0, 0},
        {"", TRow{31}, 0, TRow{40}, 0, 0, 0, 0},
        {"", TRow{-5}, 0, TRow{0}, 0, 0, 0, 0},
        {"", TRow{30}, 0, TRow{99}, 0, 1, 30, 30},
        // An open side leaves the range open there.
        {"", std::nullopt, 0, TRow{5}, 0, 5, 1, 5},
        {"", TRow{26}, 0, std::nullopt, 0, 5, 26, 30},
        {"", std::nullopt, 0, std::nullopt, 0, 30, 1, 30},
        // Equal key fields on a non-unique index: the records with that key.
        {"PorGrupo", TRow{0, "", 1}, 0, TRow{0, "", 1}, 0, 10, 10, 19},
        {"PorGrupo", TRow{0, "", 1}, 0, TRow{0, "", 2}, 0, 18, 10, 27},
        {"PorGrupo", TRow{0, "", 3}, 0, TRow{0, "", 9}, 0, 0, 0, 0},
        // NULL keys sort first.
        {"PorGrupo", TRow{0, ""}, 0, TRow{0, "", 0}, 0, 12, 28, 9},
        // The leading field of a unique index of two fields.
        {"PorGrupoCod", TRow{0, "", 2}, 1, TRow{0, "", 2}, 1, 8, 20, 27},
        {"PorGrupoCod", TRow{15, "", 1}, 0, TRow{0, "", 2}, 1, 13, 15, 27},
        // Descending: the start is the higher value.
        {"PorGrupoDesc", TRow{0, "", 2}, 0, TRow{0, "", 1}, 0, 18, 20, 19},
        {"PorGrupoDesc", TRow{0, "", 1}, 0, TRow{0, "", 2}, 0, 0, 0, 0},
        {"PorCodDesc", TRow{20}, 0, TRow{11}, 0, 10, 20, 11},
        {"PorCodDesc", TRow{11}, 0, TRow{20}, 0, 0, 0, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.index) + " " +
                     std::to_string(test.start ? test.start->cod : -1) + " " +
                     std::to_string(test.end ? test.end->cod : -1));
        c.SetIndexName(test.index);
        const Bytes start = test.start ? Values(*test.start) : Bytes();
        const Bytes end = test.end ? Values(*test.end) : Bytes();
        c.SetRange(false, test.start ? start.data() : nullptr, test.startFields,
                   test.end ? end.data() : nullptr, test.endFields);
        EXPECT_TRUE(c.RangeActive());
        EXPECT_EQ(c.GetRecordCount(), test.count);
        // A walk from the beginning meets exactly the range's records, numbered from 1.
        c.SetToBegin();
        std::vector<std::int32_t> walked;
        Bytes buffer(c.GetRecordSize(), 0);
        while (c.GetNextRecord(buffer.data()) == 0 && walked.size() <= 30) {
            walked.push_back(CurrentCod());
            EXPECT_EQ(c.GetRecNo(), static_cast<std::int32_t>(walked.size()));
        }
        EXPECT_EQ(static_cast<std::int32_t>(walked.size()), test.count);
        if (!walked.empty()) {
            EXPECT_EQ(walked.front(), test.firstCod);
            EXPECT_EQ(walked.back(), test.lastCod);
        }
        // A search below the range lands on its first record, above it on its last.
        const Bytes low = Key({INT32_MIN, ""});
        const Bytes high = Key({INT32_MAX, "zzz", INT32_MAX});
        const bool descending = c.CurrentIndex().FieldDescending[0] != 0;
        const Bytes& below = descending ? high : low;
        const Bytes& above = descending ? low : high;
        c.Find(true, below.data(), nullptr, 0, true, 0);
        if (test.count == 0) {
            EXPECT_TRUE(c.Bof() && c.Eof());
            EXPECT_EQ(c.GetRecNo(), 0);
            continue;
        }
        EXPECT_EQ(CurrentCod(), test.firstCod);
        EXPECT_EQ(c.GetRecNo(), 1);
        c.Find(true, above.data(), nullptr, 0, true, 0);
        EXPECT_EQ(CurrentCod(), test.lastCod);
        EXPECT_EQ(c.GetRecNo(), test.count);
        c.ResetRange();
        EXPECT_FALSE(c.RangeActive());
        EXPECT_EQ(c.GetRecordCount(), 30);
    }
    // Inside a range of the primary index: records 11 to 20 are numbers 1 to 10. The current
    // record stays current when the range holds it.
    c.SetIndexName("");
    const Bytes start = Key({11});
    const Bytes end = Key({20});
    ASSERT_TRUE(c.Find(true, Key({13}).data(), nullptr, 0, false, 0));
    c.SetRange(true, start.data(), 0, end.data(), 0);
    EXPECT_EQ(CurrentCod(), 13);
    EXPECT_EQ(c.GetRecNo(), 3);
    // An empty range leaves no current record.
    c.SetRange(true, end.data(), 0, start.data(), 0);
    EXPECT_TRUE(c.Bof() && c.Eof());
    EXPECT_EQ(c.GetRecNo(), 0);
    c.SetRange(true, start.data(), 0, end.data(), 0);
    for (std::int32_t cod : {11, 15, 20}) {
        EXPECT_TRUE(c.Find(true, Key({cod}).data(), nullptr, 0, false, 0));
        EXPECT_EQ(c.GetRecNo(), cod - 10);
    }
    EXPECT_FALSE(c.Find(true, Key({21}).data(), nullptr, 0, false, 0));
    // Reset: the same record, numbered in the whole table.
    c.Find(true, Key({15}).data(), nullptr, 0, false, 0);
    c.ResetRange();
    EXPECT_EQ(CurrentCod(), 15);
    EXPECT_EQ(c.GetRecNo(), 15);
    EXPECT_EQ(c.RangeStartRank(), 1);
    EXPECT_EQ(c.RangeEndRank(), 30);
    // Switching the index drops the range.
    c.SetRange(true, start.data(), 0, end.data(), 0);
    c.SetIndexName("PorGrupo");
    EXPECT_FALSE(c.RangeActive());
    EXPECT_EQ(c.GetRecordCount(), 30);
}

TEST_F(CursorSearchTest, ARangeFollowsTheRecordsWrittenAroundIt) {
    TDataCursor& c = Open(NumberIndexes(), Numbers());
    c.SetIndexName("PorGrupo");
    const Bytes one = Values({0, "", 1});
    c.SetRange(false, one.data(), 0, one.data(), 0);
    ASSERT_EQ(c.GetRecordCount(), 10);
    struct TWriteCase {
        TRow row;
        std::int32_t count;
    };
    // Inside the range, before it (the ranks move on by one), after it.
    const std::vector<TWriteCase> cases = {
        {{31, "X", 1}, 11}, {{32, "Y", 0}, 11}, {{33, "Z"}, 11}, {{34, "W", 2}, 11}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.row.cod);
        Bytes values = Values(test.row);
        c.AppendRecord(values.data(), {.ComputeHash = true});
        EXPECT_EQ(c.GetRecordCount(), test.count);
        EXPECT_TRUE(c.Find(false, one.data(), nullptr, 0, false, 0));
        EXPECT_EQ(CurrentCod(), 10);
        EXPECT_EQ(c.GetRecNo(), 1);
        // A key above the range: its last record.
        EXPECT_FALSE(c.Find(false, Values({0, "", 2}).data(), nullptr, 0, true, 0));
        EXPECT_EQ(CurrentCod(), 31);
        EXPECT_EQ(c.GetRecNo(), test.count);
    }
    // Deleting the range's first record: the next one is number 1.
    ASSERT_TRUE(c.Find(false, one.data(), nullptr, 0, false, 0));
    Bytes current(c.GetRecordSize(), 0);
    ASSERT_EQ(c.GetCurRecord(current.data()), 0);
    c.DeleteRecord(current.data(), false);
    EXPECT_EQ(c.GetRecordCount(), 10);
    EXPECT_TRUE(c.Find(false, one.data(), nullptr, 0, false, 0));
    EXPECT_EQ(CurrentCod(), 11);
    EXPECT_EQ(c.GetRecNo(), 1);
}

// ---- Comparison key ranges ----

TEST_F(CursorSearchTest, ComparisonsBecomeKeyRangesThatCountTheirRecords) {
    TDataCursor& c = Open(NumberIndexes(), Numbers());
    using Op = TExpOperatorCode;
    struct TComparisonCase {
        const char* index;
        Op op;
        TRow value;  // its first key field is the value; NULL when absent
        bool valueIsNull;
        std::int32_t count;
        int partial = 0;
        bool keepNulls = false;
        std::optional<TRow> highValue = std::nullopt;  // BETWEEN
    };
    const std::vector<TComparisonCase> cases = {
        {"", Op::Equal, {5}, false, 1},
        {"", Op::Equal, {31}, false, 0},
        {"", Op::Greater, {25}, false, 5},
        {"", Op::GreaterEqual, {25}, false, 6},
        {"", Op::Less, {3}, false, 2},
        {"", Op::LessEqual, {3}, false, 3},
        {"", Op::Less, {1}, false, 0},
        {"", Op::Greater, {30}, false, 0},
        {"", Op::Between, {10}, false, 3, 0, false, TRow{12}},
        {"", Op::Between, {12}, false, 0, 0, false, TRow{10}},
        // On a descending index the same comparisons select the same records.
        {"PorCodDesc", Op::Greater, {25}, false, 5},
        {"PorCodDesc", Op::GreaterEqual, {25}, false, 6},
        {"PorCodDesc", Op::Less, {3}, false, 2},
        {"PorCodDesc", Op::LessEqual, {3}, false, 3},
        {"PorCodDesc", Op::Equal, {7}, false, 1},
        {"PorCodDesc", Op::Between, {10}, false, 3, 0, false, TRow{12}},
        // A non-unique index: every record of an equal key; NULL keys stay outside unless kept.
        {"PorGrupo", Op::Equal, {0, "", 1}, false, 10},
        {"PorGrupo", Op::Less, {0, "", 1}, false, 9},
        {"PorGrupo", Op::Less, {0, "", 1}, false, 12, 0, true},
        {"PorGrupo", Op::LessEqual, {0, "", 1}, false, 19},
        {"PorGrupo", Op::Greater, {0, "", 0}, false, 18},
        {"PorGrupo", Op::GreaterEqual, {0, "", 2}, false, 8},
        {"PorGrupo", Op::Equal, {0, ""}, true, 3},
        {"PorGrupo", Op::NotEqual, {0, ""}, true, 27},
        {"PorGrupo", Op::GreaterEqual, {0, ""}, true, 3},
        {"PorGrupoDesc", Op::Less, {0, "", 1}, false, 9},
        {"PorGrupoDesc", Op::Greater, {0, "", 0}, false, 18},
        {"PorGrupoDesc", Op::Equal, {0, "", 2}, false, 8},
        {"PorGrupoDesc", Op::NotEqual, {0, ""}, true, 27},
        // The leading field of a key of two fields.
        {"PorGrupoCod", Op::Equal, {0, "", 1}, false, 10},
        {"PorGrupoCod", Op::Greater, {0, "", 1}, false, 8},
        // Texts and prefixes of them.
        {"PorNome", Op::Equal, {0, "Abc3"}, false, 1},
        {"PorNome", Op::Equal, {0, "Ab"}, false, 20, 2},
        {"PorNome", Op::Equal, {0, "Abc"}, false, 10, 3},
        {"PorNome", Op::Greater, {0, "Abc"}, false, 20, 3},
        {"PorNome", Op::Less, {0, "Abd"}, false, 10, 3},
        {"PorNome", Op::Greater, {0, "B"}, false, 10},
        {"PorNome", Op::GreaterEqual, {0, "B"}, false, 10},
        {"PorNome", Op::Less, {0, "B"}, false, 20},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.index) + " op " + std::to_string(static_cast<int>(test.op)) +
                     " " + std::to_string(test.value.cod) + test.value.nome +
                     std::to_string(test.value.grupo.value_or(-1)));
        c.SetIndexName(test.index);
        const std::size_t keyPartSize = c.CurrentIndex().KeySizes[0];
        Bytes low = Key(test.value);
        Bytes high = test.highValue ? Key(*test.highValue) : Bytes(kMaxKeyLength, 0);
        c.MakeComparisonRange(test.op, c.CurrentIndex().Fields[0].DataType, test.keepNulls,
                              test.valueIsNull, high.data(), low.data(), test.partial, keyPartSize);
        EXPECT_EQ(c.CountKeysInRange(low.data(), high.data()), test.count);
    }
    // A low key above the high key holds nothing.
    c.SetIndexName("");
    EXPECT_EQ(c.CountKeysInRange(Key({9}).data(), Key({3}).data()), 0);
    EXPECT_EQ(c.CountKeysInRange(Key({3}).data(), Key({9}).data()), 7);
}

}  // namespace
}  // namespace engine::cursor::cursortest
