// Differential fuzz target for cursor filters: the records a filter lets through, as the filter
// optimiser answers them (index ranges, the text index, bitmaps, the filtered-key list), against
// the same prepared expression evaluated record by record over every live slot of the table.
//
// The table, built once per process, holds a field of every stored type, several indexes (one
// on a field pair, descending and case-insensitive ones) and a text index, and 64 records with
// repeating values, NULLs and a few deleted slots. For each input the filter is set while one
// order is current, and then the view is compared with the plain evaluation: its bitmap and
// count, and the records met walking forwards and backwards in natural order and in every
// index's order, switched in an order the input picks, with a refresh of the view or of the
// filter between some of the walks. Each walk meets every accepted record once and no other.
//
// The input's first byte: bit 0 case-insensitive, bit 1 no partial compare, bits 2-4 the order
// current when the filter is set (modulo the orders there are), bits 5-7 the step through the
// orders for the walks; the rest is the filter text.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/CursorFilter.h"
#include "engine/cursor/DataCursor.h"
#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/FilterPrepare.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "tests/fuzz/FuzzFiles.h"
#include "tests/support/DeclaredField.h"

namespace {

using namespace engine::storage;
using engine::cursor::TAddFilterOptions;
using engine::cursor::TDataCursor;
using engine::expr::TExpTreePtr;
using testsupport::Field;
using T = TFieldDataType;

constexpr std::string_view kTable = "Filtro";
constexpr int kRecords = 64;

TIndexDescriptor Index(std::string_view name, std::vector<std::int16_t> numbers) {
    TIndexDescriptor index;
    index.Name.assign(name);
    for (std::size_t i = 0; i < numbers.size(); ++i) index.FieldNumbers[i] = numbers[i];
    return index;
}

// Cod, Nome, Inicio, Obs (memo), Ativo, Qtd, Taxa, Valor (BCD, 2 decimals), Marca (bytes),
// Hora, Momento, Num (word), Total (largeint), Cidade; indexes on Cod, Nome (case-insensitive),
// Inicio (descending) with Nome, Valor, Momento, Qtd with Taxa, Ativo; the text index on Nome,
// Obs and Cidade.
TTableDefinition Definition() {
    TTableDefinition definition;
    definition.Fields = {
        Field(1, "Cod", T::Integer),        Field(2, "Nome", T::String, 20),
        Field(3, "Inicio", T::Date),        Field(4, "Obs", T::Blob, 0, TFieldSubType::Memo),
        Field(5, "Ativo", T::Boolean),      Field(6, "Qtd", T::SmallInt),
        Field(7, "Taxa", T::Float),         Field(8, "Valor", T::Bcd, 20),
        Field(9, "Marca", T::Bytes, 4),     Field(10, "Hora", T::Time),
        Field(11, "Momento", T::Timestamp), Field(12, "Num", T::Word),
        Field(13, "Total", T::LargeInt),    Field(14, "Cidade", T::String, 12)};
    definition.Fields[7].Decimals = 2;
    TIndexDescriptor byName = Index("PorNome", {2});
    byName.CaseInsensitive = 1;
    TIndexDescriptor byStart = Index("PorInicioNome", {3, 2});
    byStart.FieldDescending[0] = 1;
    definition.Indexes = {TIndexDescriptor{},          Index("PorCod", {1}),
                          byName,                      byStart,
                          Index("PorValor", {8}),      Index("PorMomento", {11}),
                          Index("PorQtdTaxa", {6, 7}), Index("PorAtivo", {5})};
    definition.TextIndex.FieldNumbers[0] = 2;
    definition.TextIndex.FieldNumbers[1] = 4;
    definition.TextIndex.FieldNumbers[2] = 14;
    definition.TextIndex.FieldCount = 3;
    definition.IndexPageSize = 1024;
    return definition;
}

// The records as import text (the engine's literal forms, "," between values, an empty value
// NULL): values repeat in small cycles of different lengths, so that filters meet equal keys,
// NULLs in every field and prefixes shared in several cases.
std::string RecordsText() {
    static const char* const kNames[] = {"Ana",   "ana",    "ANA",  "Ana Paula", "anabela",
                                         "Bruno", "bruno",  "",     "Carla",     "Ábaco",
                                         "ab%",   "Zé",     "a",    "Ana_b",     "casa azul",
                                         "Casa"};
    static const char* const kCities[] = {"Recife", "Natal", "", "Belém", "recife"};
    std::string text;
    for (int i = 0; i < kRecords; ++i) {
        auto value = [&](bool null, const std::string& v) {
            text += null ? std::string() : v;
            text += ',';
        };
        value(i % 17 == 5, std::to_string((i * 7) % 20 - 3));
        value(false, std::string("\"") + kNames[(i * 5) % 16] + "\"");
        value(i % 9 == 0, "2022-0" + std::to_string(1 + i % 3) + "-1" + std::to_string(i % 4));
        value(true, "");  // Obs: an import leaves a BLOB NULL; set after it
        value(i % 7 == 3, i % 2 == 0 ? "TRUE" : "FALSE");
        value(i % 11 == 4, std::to_string(i % 6 - 2));
        value(i % 13 == 1, std::to_string((i % 8) * 1.25 - 2));
        value(i % 10 == 7, std::to_string(i % 5 * 3) + "." + std::to_string(i % 4 * 25));
        value(i % 8 == 2, i % 3 == 0 ? "ABCD" : "AB");
        value(i % 12 == 6, "1" + std::to_string(i % 3) + ":30:00.000");
        value(i % 14 == 9, "2022-02-1" + std::to_string(i % 3) + " 0" + std::to_string(i % 4) +
                               ":00:00.000");
        value(i % 15 == 8, std::to_string(i % 4 * 1000));
        value(i % 16 == 10, std::to_string((i % 5 - 2) * 3000000000LL));
        text += i % 4 == 3 ? std::string() : std::string("\"") + kCities[i % 5] + "\"";
        text += "\r\n";
    }
    return text;
}

struct TFilterTable {
    TDataEngine Engine;
    TDataSession Session{&Engine};
    TDataDirectory* Directory = nullptr;
    TDataCursor* Cursor = nullptr;
    std::vector<std::uint8_t> Record;
    int Indexes = 0;
    std::int32_t Live = 0;  // the records left after the deletes
};

TFilterTable& Table() {
    static TFilterTable* table = [] {
        auto* made = new TFilterTable;
        made->Engine.BuildLocaleList();
        const std::string path = fuzzfiles::ScratchFolder() + "/filter/";
        std::filesystem::create_directories(path);
        made->Directory = made->Session.OpenDataDirectory("Fuzz", path, {});
        made->Cursor = new TDataCursor(made->Directory);
        TDataCursor& cursor = *made->Cursor;
        cursor.SetTableName(kTable);
        cursor.Modes().Exclusive = true;
        cursor.CreateTable(Definition(), {});
        cursor.OpenCursor();
        fuzzfiles::WriteFile(path + "registros.txt", RecordsText());
        const TTableDefinition definition = Definition();
        fuzzfiles::Check(cursor.ImportTable(path + "registros.txt", definition.Fields,
                                            {.DateFormat = "yyyy-mm-dd",
                                             .TimeFormat = "hh:mm:ss.zzz"}) == kRecords);
        made->Record.resize(cursor.GetRecordSize());
        // The import leaves BLOB values NULL: most records get a memo, and a few are deleted,
        // so that the table has free slots the filters must skip.
        cursor.SwitchIndex(engine::cursor::kNaturalOrderIndex);
        cursor.SetToBegin();
        for (int n = 1; cursor.GetNextRecord(made->Record.data()) == 0; ++n) {
            if (n % 6 == 0) continue;
            fuzzfiles::Check(cursor.GetCurRecord(made->Record.data(), true) == 0);
            if (n % 19 == 4) {
                cursor.DeleteRecord(made->Record.data(), false);
                continue;
            }
            const std::string memo = "nota " + std::to_string(n % 5) + " da casa";
            std::uint32_t blobSize = 0;
            cursor.OpenBlob(4, made->Record.data(), blobSize, false, false,
                            TBlobOpenMode::ReadWrite);
            cursor.PutBlob(4, made->Record.data(), false, static_cast<std::uint32_t>(memo.size()),
                           memo.data(), 0);
            cursor.ModifyRecord(made->Record.data(), {});
        }
        made->Indexes = cursor.GetIndexCount();
        made->Live = cursor.GetRecordCount();
        return made;
    }();
    return *table;
}

std::int32_t PhysicalNumber(const std::vector<std::uint8_t>& record) {
    return LoadI32LE(record.data() + 1);
}

// The live slots the prepared form of the filter accepts, each record evaluated on its own.
std::vector<std::int32_t> Evaluated(TDataCursor& cursor, const TAddFilterOptions& options) {
    TExpTreePtr parsed(cursor.ParseFilterExpression(options.Text));
    cursor.VerifyFilterExpression(parsed.get());
    TDataCursor::PutColumnLeft(parsed.get());
    TExpTreePtr prepared =
        engine::expr::PrepareFilterTree(parsed.get(), &cursor, cursor.FilterLocaleId(),
                                        options.CaseInsensitive, options.NoPartialCompare);
    std::vector<std::int32_t> accepted;
    TDataTable& table = *cursor.Table();
    const std::uint32_t length = table.DataFile().Header().RecordLength;
    std::vector<std::uint8_t> bytes(length);
    const auto slots = static_cast<std::int32_t>(cursor.GetPhysicalRecordCount());
    for (std::int32_t slot = 1; slot <= slots; ++slot) {
        TRecord* record = nullptr;
        fuzzfiles::Check(table.GetRecord(&cursor, record, TReadAheadDirection::None, false,
                                         static_cast<std::uint32_t>(slot)));
        std::copy(record->Data(), record->Data() + length, bytes.begin());
        table.ReleaseRecord(record);
        if (bytes[0] == kRecordDeleted) continue;
        engine::expr::EvaluateExpression(prepared.get(), bytes.data(), &cursor,
                                         cursor.FilterLocaleId());
        if (!prepared->IsNull && NormalizeBooleanWord(prepared->ReadValue<std::uint16_t>()) != 0)
            accepted.push_back(slot);
    }
    return accepted;
}

// Walks the view in the current order, one way; the records met, in the order met.
std::vector<std::int32_t> Walk(TFilterTable& table, bool forward) {
    TDataCursor& cursor = *table.Cursor;
    std::vector<std::int32_t> met;
    if (forward)
        cursor.SetToBegin();
    else
        cursor.SetToEnd();
    while (cursor.StepRecord(table.Record.data(), forward) == 0) {
        met.push_back(PhysicalNumber(table.Record));
        fuzzfiles::Check(met.size() <= kRecords);
    }
    return met;
}

// The view holds exactly the expected records, by its bitmap, its count and both walks.
void CheckView(TFilterTable& table, const std::vector<std::int32_t>& expected) {
    TDataCursor& cursor = *table.Cursor;
    std::vector<std::int32_t> bits;
    std::int32_t r = 0;
    while (cursor.ViewBitmap().FindNext(r, 1)) bits.push_back(r);
    fuzzfiles::Check(bits == expected);
    fuzzfiles::Check(cursor.GetRecordCount() == static_cast<std::int32_t>(expected.size()));
    for (bool forward : {true, false}) {
        std::vector<std::int32_t> met = Walk(table, forward);
        std::sort(met.begin(), met.end());
        fuzzfiles::Check(met == expected);
    }
}

// Texts whose plain evaluation may rightly ask for more memory than a run allows.
bool Unbounded(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("REPEAT") != std::string::npos;
}

// The seeds: filters over every field, with the option byte in front.
void WriteSeeds() {
    static const char* const kFilters[] = {
        "Cod = 4",
        "Cod >= 10 OR Cod < -1",
        "Cod IN (1, 4, NULL)",
        "Cod NOT BETWEEN 0 AND 9",
        "Cod IS NULL",
        "Nome = 'Ana*'",
        "Nome = 'ana'",
        "Nome LIKE 'a%'",
        "Nome NOT LIKE 'ab!%%' ESCAPE '!'",
        "Nome > 'B' AND Nome < 'Casa'",
        "UPPER(Nome) = 'ANA'",
        "Inicio = '2022-01-10'",
        "Inicio BETWEEN '2022-01-01' AND '2022-02-12' AND Nome <> 'a'",
        "Ativo",
        "NOT Ativo OR Ativo IS NULL",
        "Qtd = 1 AND Taxa > 0",
        "Qtd <= 0",
        "Taxa = 1.75",
        "Valor >= 6.5",
        "Valor = 3.25 OR Valor IS NULL",
        "Marca = 'ABCD'",
        "Hora > '10:30:00'",
        "Momento < '2022-02-11 02:00:00'",
        "Num IN (1000, 3000)",
        "Total > 0",
        "Cidade = 'Recife'",
        "TEXTSEARCH('casa' IN Obs)",
        "TEXTSEARCH('ana*' IN Nome) AND NOT TEXTSEARCH('recife' IN Cidade)",
        "RecordID > 30 AND Cod = 4",
        "(Cod = 4 OR Nome = 'Bruno') AND Valor > 1",
    };
    int n = 0;
    for (const char* filter : kFilters) {
        const char options = static_cast<char>((n * 37) & 0xFF);
        fuzzfiles::WriteSeed("filter-" + std::to_string(++n), std::string(1, options) + filter);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (Unbounded(text)) return 0;
    TFilterTable& table = Table();
    TDataCursor& cursor = *table.Cursor;
    const TAddFilterOptions options{.Text = text,
                                    .NoPartialCompare = (data[0] & 2) != 0,
                                    .CaseInsensitive = (data[0] & 1) != 0};
    // The orders: natural order, then index 0 (RecordID) to the last.
    const int orders = table.Indexes + 2;
    auto order = [&](int n) {
        return n == 0 ? engine::cursor::kNaturalOrderIndex : static_cast<std::uint8_t>(n - 1);
    };
    std::vector<std::int32_t> expected;
    try {
        expected = Evaluated(cursor, options);
    } catch (const EKESTRAEngineError&) {
        // A text that does not parse or check, or a value that does not evaluate: the filter
        // is refused or raises the same way; either way nothing is left behind.
        cursor.SwitchIndex(order((data[0] >> 2 & 7) % orders));
        try {
            engine::cursor::TFilter* filter = cursor.AddFilter(options);
            try {
                cursor.ActivateFilter(filter);
            } catch (const EKESTRAEngineError&) {
            }
            cursor.DropFilter(filter);
        } catch (const EKESTRAEngineError&) {
        }
        fuzzfiles::Check(cursor.GetFilterCount() == 0);
        return 0;
    }
    const int first = (data[0] >> 2 & 7) % orders;
    cursor.SwitchIndex(order(first));
    engine::cursor::TFilter* filter = cursor.AddFilter(options);
    cursor.ActivateFilter(filter);
    CheckView(table, expected);
    const int step = 1 + (data[0] >> 5);
    for (int i = 1; i <= orders; ++i) {
        cursor.SwitchIndex(order((first + i * step) % orders));
        if (i % 3 == 1) cursor.RefreshView();
        if (i % 4 == 2) cursor.RefreshFilter(filter);
        CheckView(table, expected);
    }
    cursor.DropFilter(filter);
    fuzzfiles::Check(cursor.GetRecordCount() == table.Live);
    return 0;
}
