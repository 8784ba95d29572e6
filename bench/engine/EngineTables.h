// The tables the engine benchmark works on, for both sides: the entries table (30 fields:
// integers, texts of 6 to 120 characters, a date, a currency amount, a boolean and small
// counts; the primary index on Cinsc and the secondary indexes "iCodEmpresa" and "iCliente")
// and the pieces table (a 512-character Material; the primary index on Cinsc;Seq;CodFormato and
// "iCodEmpresa"), and the three small tables the desk's listing joins to the entries (award
// areas, categories, agencies). Locale 0, 4,096-byte index pages, 512-byte BLOB blocks.
//
// Rows are made from their number alone, so both sides store the same values: the texts come
// from a fixed pool of 1,024 row templates, and the fields a case searches on (Cinsc,
// CodEmpresa, Cliente) are made for each row. Nothing is allocated per row once the pool is
// built.
//
// Our side is filled straight through the table object and the index trees (every record, then
// every index), and SQLite with one transaction, synchronous=OFF: the filled tables the read
// cases start from, not a measured case.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/common/OurTable.h"
#include "bench/common/SideBySide.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/FieldKeys.h"

namespace bench::engine {

namespace fs = std::filesystem;
using namespace ::engine::storage;
using ::engine::cursor::TDataCursor;

inline constexpr std::string_view kEntries = "Trabalhos";
inline constexpr std::string_view kPieces = "Materiais";
// Index numbers of the entries table.
inline constexpr std::uint8_t kPrimary = 0;
inline constexpr std::uint8_t kByCompany = 1;
inline constexpr std::uint8_t kByClient = 2;
// Row 1 of every hundred templates has this word in its Titulo (about 1 % of the rows).
inline constexpr std::string_view kRareWord = "vencedor";

// ---- The entries table -------------------------------------------------------------------

enum class TKind : std::uint8_t { Integer, SmallInt, Boolean, Date, Currency, Text };

struct TColumn {
    const char* name;
    TKind kind;
    std::uint16_t size;  // texts only
};

// Field number = position + 1.
inline constexpr std::array<TColumn, 30> kEntryColumns = {{
    {"Cinsc", TKind::Integer, 0},         {"CodEmpresa", TKind::Integer, 0},
    {"CodCategoria", TKind::Text, 6},     {"Isolada", TKind::Boolean, 0},
    {"CodAgencia", TKind::Integer, 0},    {"Parceria", TKind::Text, 50},
    {"Cliente", TKind::Text, 70},         {"Produto", TKind::Text, 40},
    {"Titulo", TKind::Text, 50},          {"DiretorCriacao", TKind::Text, 100},
    {"Planejamento", TKind::Text, 100},   {"ProducaoGrafica", TKind::Text, 100},
    {"ProducaoRTVC", TKind::Text, 100},   {"TecnologiaDigital", TKind::Text, 100},
    {"OutrosAgencia1", TKind::Text, 100}, {"OutrosAgencia2", TKind::Text, 100},
    {"OutrosAgencia3", TKind::Text, 100}, {"OutrosAgencia4", TKind::Text, 100},
    {"Midia", TKind::Text, 100},          {"Atendimento", TKind::Text, 100},
    {"Aprovacao", TKind::Text, 120},      {"ProdutoraFilme", TKind::Text, 50},
    {"PrimVeiculacao", TKind::Date, 0},   {"Valor", TKind::Currency, 0},
    {"QtFilme", TKind::SmallInt, 0},      {"QtRadio", TKind::SmallInt, 0},
    {"QtJornal", TKind::SmallInt, 0},     {"QtRevista", TKind::SmallInt, 0},
    {"QtExterior", TKind::SmallInt, 0},   {"QtDigital", TKind::SmallInt, 0},
}};
inline constexpr int kCinsc = 1;
inline constexpr int kCodEmpresa = 2;
inline constexpr int kCodCategoria = 3;
inline constexpr int kCliente = 7;
inline constexpr int kProduto = 8;
inline constexpr int kTitulo = 9;
inline constexpr int kValor = 24;
inline constexpr int kTemplates = 1024;

// ---- The award areas and categories the entries are filed under ----------------------------

struct TAwardArea {
    const char* code;
    const char* name;
    std::int32_t order;
};

// The award areas with their order in listings (not the order of their codes).
inline constexpr std::array<TAwardArea, 14> kAwardAreas = {{
    {"INT", "Midias Integradas", 1},
    {"BRC", "Branded Content", 2},
    {"DES", "Design", 3},
    {"DIG", "Digital", 4},
    {"FIL", "Filme", 5},
    {"INO", "Inovacao", 6},
    {"DIR", "Marketing Direto", 7},
    {"MID", "Midia", 8},
    {"EXT", "Midia Exterior", 9},
    {"IMP", "Midia Impressa", 10},
    {"PRM", "Promo e Live", 11},
    {"RAD", "Radio", 12},
    {"RPB", "RP", 13},
    {"TEC", "Tecnica", 14},
}};
inline constexpr int kCategoriesPerArea = 5;
inline constexpr int kAgencyCount = 500;

// The category of row template t: its area and one of the area's five numbers (101 to 105).
inline std::string CategoryCode(int t) {
    const int area = t % static_cast<int>(kAwardAreas.size());
    const int number = 101 + (t / static_cast<int>(kAwardAreas.size())) % kCategoriesPerArea;
    return kAwardAreas[static_cast<std::size_t>(area)].code + std::to_string(number);
}

// Whether the categories table lists the category (the last number of every fourth area is
// missing, so that some entries find no category).
inline bool CategoryListed(int area, int number) {
    return !(area % 4 == 3 && number == 100 + kCategoriesPerArea);
}

// The companies of n rows: about ten entries each.
inline std::int32_t CompanyCount(std::int64_t n) {
    return static_cast<std::int32_t>(std::max<std::int64_t>(1, n / 10));
}

// One row as both sides store it. Texts point into the template pool or into the row's own
// Cliente buffer; every text is zero-terminated.
struct TEntryRow {
    std::int32_t cinsc = 0;
    std::int32_t codEmpresa = 0;
    std::int32_t codAgencia = 0;
    bool isolada = false;
    std::int32_t date = 0;
    double valor = 0;
    std::array<std::int16_t, 6> counts{};
    std::array<const char*, kEntryColumns.size()> text{};
    std::array<std::uint16_t, kEntryColumns.size()> textLength{};
    char client[72] = {};
};

// Texts of 1/2 to all of a size, made of words.
class TTextPool {
  public:
    TTextPool() {
        static constexpr std::array<std::string_view, 24> kWords = {
            "campanha", "agencia", "criacao",    "filme",    "revista", "jornal",
            "radio",    "digital", "peca",       "cliente",  "produto", "marca",
            "verao",    "inverno", "lancamento", "promocao", "premio",  "design",
            "arte",     "roteiro", "cartaz",     "estudio",  "som",     "imagem"};
        std::mt19937 random(2022);
        texts_.resize(static_cast<std::size_t>(kTemplates) * kEntryColumns.size());
        for (int t = 0; t < kTemplates; ++t) {
            for (std::size_t c = 0; c < kEntryColumns.size(); ++c) {
                const TColumn& column = kEntryColumns[c];
                if (column.kind != TKind::Text) continue;
                std::string text;
                if (c + 1 == kTitulo && t % 100 == 1) text = std::string(kRareWord) + " ";
                const std::size_t length = column.size / 2 + random() % (column.size / 2 + 1u);
                if (c + 1 == kCodCategoria) {
                    // The category code is whole: an award area and three digits.
                    texts_[Slot(t, c)] = CategoryCode(t);
                    continue;
                }
                while (text.size() < length) {
                    text += kWords[random() % kWords.size()];
                    text += ' ';
                }
                text.resize(length);
                while (!text.empty() && text.back() == ' ') text.pop_back();
                texts_[Slot(t, c)] = std::move(text);
            }
        }
        pieces_.resize(kTemplates);
        for (int t = 0; t < kTemplates; ++t) {
            std::string& path = pieces_[static_cast<std::size_t>(t)];
            const std::size_t length = 64 + random() % (512 - 64 + 1u);
            path = "/pecas/2022/";
            while (path.size() < length) {
                path += kWords[random() % kWords.size()];
                path += '/';
            }
            path.resize(length);
        }
    }
    const std::string& Text(int row, std::size_t column) const {
        return texts_[Slot(row % kTemplates, column)];
    }
    const std::string& Piece(int row) const {
        return pieces_[static_cast<std::size_t>(row % kTemplates)];
    }

  private:
    static std::size_t Slot(int t, std::size_t c) {
        return static_cast<std::size_t>(t) * kEntryColumns.size() + c;
    }
    std::vector<std::string> texts_;
    std::vector<std::string> pieces_;
};

inline const TTextPool& Pool() {
    static const TTextPool pool;
    return pool;
}

// The Cliente of row i: unique, in an order unlike the row numbers.
inline void ClientOf(std::int64_t i, char (&out)[72]) {
    const auto scrambled = static_cast<unsigned long long>(i * 2654435761LL % 4294967291LL);
    std::snprintf(out, sizeof out, "cliente %08llx %lld", scrambled, static_cast<long long>(i));
}

// Row i of n rows.
inline void MakeEntry(std::int64_t i, std::int64_t n, TEntryRow& row) {
    const TTextPool& pool = Pool();
    const int t = static_cast<int>(i % kTemplates);
    row.cinsc = static_cast<std::int32_t>(i);
    row.codEmpresa = static_cast<std::int32_t>(1 + (i * 7919) % CompanyCount(n));
    row.codAgencia = static_cast<std::int32_t>(1 + i % 500);
    row.isolada = i % 3 == 0;
    row.date = static_cast<std::int32_t>(44000 + i % 3650);
    row.valor = static_cast<double>(i % 100000) * 1.25;
    for (std::size_t k = 0; k < row.counts.size(); ++k) {
        row.counts[k] = static_cast<std::int16_t>((i + static_cast<std::int64_t>(k)) % 7);
    }
    for (std::size_t c = 0; c < kEntryColumns.size(); ++c) {
        if (kEntryColumns[c].kind != TKind::Text) continue;
        const std::string& text = pool.Text(t, c);
        row.text[c] = text.c_str();
        row.textLength[c] = static_cast<std::uint16_t>(text.size());
    }
    ClientOf(i, row.client);
    row.text[kCliente - 1] = row.client;
    row.textLength[kCliente - 1] = static_cast<std::uint16_t>(std::strlen(row.client));
}

// ---- The pieces table --------------------------------------------------------------------

struct TPieceRow {
    std::int32_t cinsc = 0;
    std::int16_t seq = 0;
    const char* format = "";
    const char* material = "";
    std::uint16_t materialLength = 0;
    std::int32_t codEmpresa = 0;
};

// Piece i of n: two pieces per entry.
inline void MakePiece(std::int64_t i, std::int64_t n, TPieceRow& row) {
    static constexpr std::array<const char*, 11> kFormats = {
        "FIL", "RAD", "JOR", "REV", "EXT", "PRM", "DES", "DIG", "WEB", "APR", "CAS"};
    const std::int64_t entry = (i + 1) / 2;
    row.cinsc = static_cast<std::int32_t>(entry);
    row.seq = static_cast<std::int16_t>(1 + (i + 1) % 2);
    row.format = kFormats[static_cast<std::size_t>(entry % 11)];
    const std::string& path = Pool().Piece(static_cast<int>(i % kTemplates));
    row.material = path.c_str();
    row.materialLength = static_cast<std::uint16_t>(path.size());
    row.codEmpresa = static_cast<std::int32_t>(1 + (entry * 7919) % CompanyCount(n));
}

// ---- Our side ----------------------------------------------------------------------------

using bench::Field;

inline TIndexDescriptor Index(std::string_view name, std::initializer_list<std::int16_t> fields,
                              bool unique) {
    TIndexDescriptor index;
    index.Name.assign(name);
    index.Unique = unique ? 1 : 0;
    index.CaseInsensitive = unique ? 0 : 1;
    std::size_t i = 0;
    for (const std::int16_t number : fields) index.FieldNumbers[i++] = number;
    return index;
}

inline TTableDefinition EntriesDefinition() {
    TTableDefinition definition;
    definition.LocaleId = 0;
    definition.IndexPageSize = 4096;
    definition.BlobBlockSize = 512;
    for (std::size_t c = 0; c < kEntryColumns.size(); ++c) {
        const TColumn& column = kEntryColumns[c];
        const auto number = static_cast<std::int16_t>(c + 1);
        switch (column.kind) {
            case TKind::Integer:
                definition.Fields.push_back(Field(number, column.name, TFieldDataType::Integer));
                break;
            case TKind::SmallInt:
                definition.Fields.push_back(Field(number, column.name, TFieldDataType::SmallInt));
                break;
            case TKind::Boolean:
                definition.Fields.push_back(Field(number, column.name, TFieldDataType::Boolean));
                break;
            case TKind::Date:
                definition.Fields.push_back(Field(number, column.name, TFieldDataType::Date));
                break;
            case TKind::Currency:
                definition.Fields.push_back(
                    Field(number, column.name, TFieldDataType::Float, 0, TFieldSubType::Money));
                break;
            case TKind::Text:
                definition.Fields.push_back(
                    Field(number, column.name, TFieldDataType::String, column.size));
                break;
        }
    }
    definition.Indexes = {Index("", {kCinsc}, true), Index("iCodEmpresa", {kCodEmpresa}, false),
                          Index("iCliente", {kCliente}, false)};
    return definition;
}

inline TTableDefinition PiecesDefinition() {
    TTableDefinition definition;
    definition.LocaleId = 0;
    definition.IndexPageSize = 4096;
    definition.BlobBlockSize = 512;
    definition.Fields = {Field(1, "Cinsc", TFieldDataType::Integer),
                         Field(2, "Seq", TFieldDataType::SmallInt),
                         Field(3, "CodFormato", TFieldDataType::String, 3),
                         Field(4, "Material", TFieldDataType::String, 512),
                         Field(5, "CodEmpresa", TFieldDataType::Integer)};
    definition.Indexes = {Index("", {1, 2, 3}, true), Index("iCodEmpresa", {5}, false)};
    return definition;
}

// Stores the row's values into a record buffer of the cursor (its header left as it is).
inline void PutEntry(TDataCursor& cursor, std::uint8_t* record, const TEntryRow& row) {
    std::uint8_t value[8];
    for (std::size_t c = 0; c < kEntryColumns.size(); ++c) {
        const int number = static_cast<int>(c + 1);
        switch (kEntryColumns[c].kind) {
            case TKind::Integer: {
                const std::int32_t v = number == kCinsc        ? row.cinsc
                                       : number == kCodEmpresa ? row.codEmpresa
                                                               : row.codAgencia;
                std::memcpy(value, &v, 4);
                break;
            }
            case TKind::SmallInt:
                std::memcpy(value, &row.counts[c - 24], 2);
                break;
            case TKind::Boolean: {
                const std::uint16_t v = row.isolada ? 1 : 0;
                std::memcpy(value, &v, 2);
                break;
            }
            case TKind::Date:
                std::memcpy(value, &row.date, 4);
                break;
            case TKind::Currency:
                std::memcpy(value, &row.valor, 8);
                break;
            case TKind::Text:
                cursor.SetFieldValue(number, record,
                                     reinterpret_cast<const std::uint8_t*>(row.text[c]));
                continue;
        }
        cursor.SetFieldValue(number, record, value);
    }
}

inline void PutPiece(TDataCursor& cursor, std::uint8_t* record, const TPieceRow& row) {
    std::uint8_t value[4];
    std::memcpy(value, &row.cinsc, 4);
    cursor.SetFieldValue(1, record, value);
    std::memcpy(value, &row.seq, 2);
    cursor.SetFieldValue(2, record, value);
    cursor.SetFieldValue(3, record, reinterpret_cast<const std::uint8_t*>(row.format));
    cursor.SetFieldValue(4, record, reinterpret_cast<const std::uint8_t*>(row.material));
    std::memcpy(value, &row.codEmpresa, 4);
    cursor.SetFieldValue(5, record, value);
}

// The record and index cache of each of our tables in bytes (each); 0: the engine's defaults
// (32 KB of records, 64 KB of index pages). 1 MB each by default, so that a table of ours holds
// 2 MB as SQLite's connection does with its page cache (PeerCacheKib).
inline std::uint32_t& EngineCacheBytes() {
    static std::uint32_t bytes = 1024 * 1024;
    return bytes;
}

// SQLite's page cache in KiB: what one table of ours holds, its record cache and its index cache
// together (96 with the engine's defaults). The cases work on one table, or join a small table
// or two to it.
inline std::int64_t PeerCacheKib() {
    if (EngineCacheBytes() == 0) return 32 + 64;
    return 2 * static_cast<std::int64_t>(EngineCacheBytes()) / 1024;
}

// The PRAGMA that gives a connection of SQLite that cache.
inline std::string PeerCachePragma() {
    return "PRAGMA cache_size=-" + std::to_string(PeerCacheKib());
}

// The bytes of every file of a folder.
inline std::uint64_t FolderBytes(const std::string& folder) {
    std::uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

// A new table in a database, its definition checked as a cursor checks it.
inline void CreateTableIn(TDataDirectory* directory, std::string_view table,
                          TTableDefinition definition) {
    TDataCursor checker(directory);
    checker.SetTableName(table);
    checker.ValidateTableDefinition(definition, false);
    directory->CloseTable(directory->CreateTable(table, definition, false), {});
}

// An engine, a session and the database of a folder of its own (removed at the end).
struct TOurDatabase {
    std::string folder;
    TDataEngine engine;
    std::unique_ptr<TDataSession> session = std::make_unique<TDataSession>(&engine);
    TDataDirectory* directory = nullptr;

    explicit TOurDatabase(std::string path) : folder(std::move(path)) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (EngineCacheBytes() != 0) {
            engine.MaxTableDataBufferSize = EngineCacheBytes();
            engine.MaxTableIndexBufferSize = EngineCacheBytes();
        }
        engine.BuildLocaleList();
        directory = session->OpenDataDirectory("Velantrisk", folder + "/", {});
    }
    ~TOurDatabase() {
        session.reset();
        fs::remove_all(folder);
    }
    TOurDatabase(const TOurDatabase&) = delete;
    TOurDatabase& operator=(const TOurDatabase&) = delete;

    std::unique_ptr<TDataCursor> Cursor(std::string_view table, bool exclusive,
                                        bool naturalOrder = false) {
        auto cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName(table);
        cursor->Modes().Exclusive = exclusive;
        cursor->Modes().NaturalOrder = naturalOrder;
        cursor->OpenCursor();
        return cursor;
    }
    // The bytes of every file of the folder.
    std::uint64_t FileBytes() const { return FolderBytes(folder); }
    void Create(std::string_view table, TTableDefinition definition) {
        CreateTableIn(directory, table, std::move(definition));
    }
};

// Fills a new table with rows 1..count through the table object and then every index tree:
// `put` stores row i into a record buffer. The cursor must be exclusive; it is closed at the
// end (the files written).
template <typename TPut>
void FillDirect(TDataCursor& cursor, std::int64_t count, std::uint8_t indexCount, TPut&& put) {
    TDataTable& table = *cursor.Table();
    std::uint8_t* work = cursor.WorkRecord()->Data();
    const std::size_t stored = table.DataFile().Header().RecordLength;
    for (std::int64_t i = 1; i <= count; ++i) {
        cursor.InitRecord(work);
        put(i, work);
        TRecord* slot = nullptr;
        if (!table.TakeFreeSlot(&cursor, slot)) std::abort();
        const std::int32_t id = table.DataFile().AdvanceRecordId();
        // The index pass below gives row i the RecordID i.
        if (id != i) std::abort();
        slot->SetData(kRecordHeaderSize, work + kRecordHeaderSize,
                      static_cast<std::uint32_t>(stored - kRecordHeaderSize));
        slot->SetRecordId(id);
        slot->SetRecordHash(cursor.ComputeRecordHash(work));
        table.DataFile().IncRecordCount();
        table.ReleaseRecord(slot);
    }
    std::vector<std::uint8_t> key;
    for (std::uint8_t index = 0; index < indexCount; ++index) {
        cursor.SetCurrentIndex(index);
        key.assign(cursor.CurrentIndex().KeyLength, 0);
        for (std::int64_t i = 1; i <= count; ++i) {
            cursor.InitRecord(work);
            put(i, work);
            TDataCursor::SetRecordID(*cursor.WorkRecord(), static_cast<std::int32_t>(i));
            cursor.BuildKey(work, key.data());
            cursor.InsertKey(key.data(), static_cast<std::uint32_t>(i));
        }
    }
    cursor.CloseCursor(false);
}

inline void FillEntries(TOurDatabase& db, std::int64_t n) {
    auto cursor = db.Cursor(kEntries, true);
    TEntryRow row;
    FillDirect(*cursor, n, 3, [&](std::int64_t i, std::uint8_t* record) {
        MakeEntry(i, n, row);
        PutEntry(*cursor, record, row);
    });
}

inline void FillPieces(TOurDatabase& db, std::int64_t n) {
    auto cursor = db.Cursor(kPieces, true);
    TPieceRow row;
    FillDirect(*cursor, n, 2, [&](std::int64_t i, std::uint8_t* record) {
        MakePiece(i, n, row);
        PutPiece(*cursor, record, row);
    });
}

// ---- The listing's tables: award areas, categories and agencies ----------------------------
//
// As the desk stores them: Premiacoes (CodPremiacao String(3), Premiacao String(30), Ordem
// Integer; primary index on CodPremiacao), Categorias (CodCategoria String(6), Categoria
// String(78), Descricao Memo, NomeDeGrupo Boolean; primary on CodCategoria) and Agencias
// (CodAgencia Integer, Agencia String(30), Estado String(2), CodEmpresa Integer; primary on
// CodAgencia, "iCodEmpresa" on CodEmpresa).

inline constexpr std::string_view kAwards = "Premiacoes";
inline constexpr std::string_view kCategories = "Categorias";
inline constexpr std::string_view kAgencies = "Agencias";

struct TCategoryRow {
    std::string code;
    std::string name;
};

// The listed categories, in code order of their areas' list.
inline std::vector<TCategoryRow> CategoryRows() {
    std::vector<TCategoryRow> rows;
    for (std::size_t area = 0; area < kAwardAreas.size(); ++area) {
        for (int number = 101; number < 101 + kCategoriesPerArea; ++number) {
            if (!CategoryListed(static_cast<int>(area), number)) continue;
            rows.push_back({kAwardAreas[area].code + std::to_string(number),
                            "Categoria " + std::string(kAwardAreas[area].name) + " " +
                                std::to_string(number)});
        }
    }
    return rows;
}

// Agency a (1 to kAgencyCount): its name sorts unlike its code; its company one of n rows'.
struct TAgencyRow {
    std::int32_t code = 0;
    char name[32] = {};
    std::int32_t codEmpresa = 0;
};

inline void MakeAgency(std::int32_t a, std::int64_t n, TAgencyRow& row) {
    row.code = a;
    std::snprintf(row.name, sizeof row.name, "agencia %05d", (a * 7919) % 10007);
    row.codEmpresa = static_cast<std::int32_t>(1 + a % CompanyCount(n));
}

inline TTableDefinition SmallTableDefinition(std::vector<TFieldDescriptor> fields,
                                             std::vector<TIndexDescriptor> indexes) {
    TTableDefinition definition;
    definition.LocaleId = 0;
    definition.IndexPageSize = 4096;
    definition.BlobBlockSize = 512;
    definition.Fields = std::move(fields);
    definition.Indexes = std::move(indexes);
    return definition;
}

inline TTableDefinition AwardsDefinition() {
    return SmallTableDefinition({Field(1, "CodPremiacao", TFieldDataType::String, 3),
                                 Field(2, "Premiacao", TFieldDataType::String, 30),
                                 Field(3, "Ordem", TFieldDataType::Integer)},
                                {Index("", {1}, true)});
}

inline TTableDefinition CategoriesDefinition() {
    return SmallTableDefinition(
        {Field(1, "CodCategoria", TFieldDataType::String, 6),
         Field(2, "Categoria", TFieldDataType::String, 78),
         Field(3, "Descricao", TFieldDataType::Blob, 0, TFieldSubType::Memo),
         Field(4, "NomeDeGrupo", TFieldDataType::Boolean)},
        {Index("", {1}, true)});
}

inline TTableDefinition AgenciesDefinition() {
    return SmallTableDefinition({Field(1, "CodAgencia", TFieldDataType::Integer),
                                 Field(2, "Agencia", TFieldDataType::String, 30),
                                 Field(3, "Estado", TFieldDataType::String, 2),
                                 Field(4, "CodEmpresa", TFieldDataType::Integer)},
                                {Index("", {1}, true), Index("iCodEmpresa", {4}, false)});
}

// The three tables created and filled (n: the entries' row count, for the agencies' companies).
inline void FillListingTables(TOurDatabase& db, std::int64_t n) {
    db.Create(kAwards, AwardsDefinition());
    db.Create(kCategories, CategoriesDefinition());
    db.Create(kAgencies, AgenciesDefinition());
    const auto text = [](const std::string& value) {
        return reinterpret_cast<const std::uint8_t*>(value.c_str());
    };
    {
        auto cursor = db.Cursor(kAwards, true);
        FillDirect(*cursor, kAwardAreas.size(), 1, [&](std::int64_t i, std::uint8_t* record) {
            const TAwardArea& area = kAwardAreas[static_cast<std::size_t>(i - 1)];
            cursor->SetFieldValue(1, record, text(area.code));
            cursor->SetFieldValue(2, record, text(area.name));
            cursor->SetFieldValue(3, record, reinterpret_cast<const std::uint8_t*>(&area.order));
        });
    }
    {
        const std::vector<TCategoryRow> rows = CategoryRows();
        auto cursor = db.Cursor(kCategories, true);
        FillDirect(*cursor, static_cast<std::int64_t>(rows.size()), 1,
                   [&](std::int64_t i, std::uint8_t* record) {
                       const TCategoryRow& row = rows[static_cast<std::size_t>(i - 1)];
                       const std::uint16_t no = 0;
                       cursor->SetFieldValue(1, record, text(row.code));
                       cursor->SetFieldValue(2, record, text(row.name));
                       cursor->SetFieldValue(4, record, reinterpret_cast<const std::uint8_t*>(&no));
                   });
    }
    {
        auto cursor = db.Cursor(kAgencies, true);
        TAgencyRow row;
        FillDirect(*cursor, kAgencyCount, 2, [&](std::int64_t i, std::uint8_t* record) {
            MakeAgency(static_cast<std::int32_t>(i), n, row);
            cursor->SetFieldValue(1, record, reinterpret_cast<const std::uint8_t*>(&row.code));
            cursor->SetFieldValue(2, record, reinterpret_cast<const std::uint8_t*>(row.name));
            cursor->SetFieldValue(3, record, reinterpret_cast<const std::uint8_t*>("SP"));
            cursor->SetFieldValue(4, record,
                                  reinterpret_cast<const std::uint8_t*>(&row.codEmpresa));
        });
    }
}

// ---- SQLite ------------------------------------------------------------------------------

inline std::string SqliteEntriesSchema() {
    std::string sql = "CREATE TABLE trabalhos (";
    for (std::size_t c = 0; c < kEntryColumns.size(); ++c) {
        const TColumn& column = kEntryColumns[c];
        if (c > 0) sql += ", ";
        sql += column.name;
        switch (column.kind) {
            case TKind::Text:
                sql += " TEXT";
                break;
            case TKind::Currency:
                sql += " REAL";
                break;
            default:
                sql += c == 0 ? " INTEGER PRIMARY KEY" : " INTEGER";
                break;
        }
    }
    sql +=
        ");"
        "CREATE INDEX icodempresa ON trabalhos (CodEmpresa);"
        "CREATE INDEX icliente ON trabalhos (Cliente COLLATE NOCASE);";
    return sql;
}

inline constexpr const char* kSqlitePiecesSchema =
    "CREATE TABLE materiais (Cinsc INTEGER, Seq INTEGER, CodFormato TEXT, Material TEXT, "
    "CodEmpresa INTEGER, PRIMARY KEY (Cinsc, Seq, CodFormato));"
    "CREATE INDEX imatempresa ON materiais (CodEmpresa);";

inline constexpr const char* kSqliteListingSchema =
    "CREATE TABLE premiacoes (CodPremiacao TEXT PRIMARY KEY, Premiacao TEXT, Ordem INTEGER);"
    "CREATE TABLE categorias (CodCategoria TEXT PRIMARY KEY, Categoria TEXT, Descricao TEXT, "
    "NomeDeGrupo INTEGER);"
    "CREATE TABLE agencias (CodAgencia INTEGER PRIMARY KEY, Agencia TEXT, Estado TEXT, "
    "CodEmpresa INTEGER);"
    "CREATE INDEX iagempresa ON agencias (CodEmpresa);";

// A prepared statement, finalised at the end.
struct TStatement {
    sqlite3_stmt* handle = nullptr;
    TStatement(sqlite3* db, std::string_view sql) {
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &handle, nullptr) !=
            SQLITE_OK) {
            std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
            std::abort();
        }
    }
    ~TStatement() { sqlite3_finalize(handle); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    operator sqlite3_stmt*() const { return handle; }
    // Steps to the end of a statement that returns no rows and resets it.
    void Run() {
        if (sqlite3_step(handle) != SQLITE_DONE) std::abort();
        sqlite3_reset(handle);
    }
};

inline std::string SqliteInsertEntry() {
    std::string sql = "INSERT INTO trabalhos VALUES (";
    for (std::size_t c = 0; c < kEntryColumns.size(); ++c) sql += c == 0 ? "?" : ", ?";
    return sql + ")";
}

inline void BindEntry(sqlite3_stmt* statement, const TEntryRow& row) {
    for (std::size_t c = 0; c < kEntryColumns.size(); ++c) {
        const int at = static_cast<int>(c + 1);
        switch (kEntryColumns[c].kind) {
            case TKind::Integer:
                sqlite3_bind_int(statement, at,
                                 at == kCinsc        ? row.cinsc
                                 : at == kCodEmpresa ? row.codEmpresa
                                                     : row.codAgencia);
                break;
            case TKind::SmallInt:
                sqlite3_bind_int(statement, at, row.counts[c - 24]);
                break;
            case TKind::Boolean:
                sqlite3_bind_int(statement, at, row.isolada ? 1 : 0);
                break;
            case TKind::Date:
                sqlite3_bind_int(statement, at, row.date);
                break;
            case TKind::Currency:
                sqlite3_bind_double(statement, at, row.valor);
                break;
            case TKind::Text:
                sqlite3_bind_text(statement, at, row.text[c], row.textLength[c], SQLITE_STATIC);
                break;
        }
    }
}

inline void BindPiece(sqlite3_stmt* statement, const TPieceRow& row) {
    sqlite3_bind_int(statement, 1, row.cinsc);
    sqlite3_bind_int(statement, 2, row.seq);
    sqlite3_bind_text(statement, 3, row.format, 3, SQLITE_STATIC);
    sqlite3_bind_text(statement, 4, row.material, row.materialLength, SQLITE_STATIC);
    sqlite3_bind_int(statement, 5, row.codEmpresa);
}

// A new SQLite database with both tables; journal_mode=DELETE (the default), the synchronous
// setting given and the page cache of one table of ours (PeerCachePragma).
struct TPeerDatabase : bench::TSqliteFile {
    TPeerDatabase(std::string file, const char* synchronous) : TSqliteFile(std::move(file)) {
        Exec("PRAGMA page_size=4096");
        Exec("PRAGMA journal_mode=DELETE");
        Exec(std::string("PRAGMA synchronous=") + synchronous);
        Exec(PeerCachePragma());
        Exec(SqliteEntriesSchema());
        Exec(kSqlitePiecesSchema);
    }
    void InsertEntries(std::int64_t from, std::int64_t to, std::int64_t n) {
        TStatement insert(db, SqliteInsertEntry());
        TEntryRow row;
        for (std::int64_t i = from; i <= to; ++i) {
            MakeEntry(i, n, row);
            BindEntry(insert, row);
            insert.Run();
        }
    }
    void InsertPieces(std::int64_t from, std::int64_t to, std::int64_t n) {
        TStatement insert(db, "INSERT INTO materiais VALUES (?, ?, ?, ?, ?)");
        TPieceRow row;
        for (std::int64_t i = from; i <= to; ++i) {
            MakePiece(i, n, row);
            BindPiece(insert, row);
            insert.Run();
        }
    }
    void InsertListingTables(std::int64_t n) {
        Exec(kSqliteListingSchema);
        TStatement award(db, "INSERT INTO premiacoes VALUES (?, ?, ?)");
        for (const TAwardArea& area : kAwardAreas) {
            sqlite3_bind_text(award, 1, area.code, -1, SQLITE_STATIC);
            sqlite3_bind_text(award, 2, area.name, -1, SQLITE_STATIC);
            sqlite3_bind_int(award, 3, area.order);
            award.Run();
        }
        TStatement category(db, "INSERT INTO categorias VALUES (?, ?, NULL, 0)");
        for (const TCategoryRow& row : CategoryRows()) {
            sqlite3_bind_text(category, 1, row.code.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(category, 2, row.name.c_str(), -1, SQLITE_TRANSIENT);
            category.Run();
        }
        TStatement agency(db, "INSERT INTO agencias VALUES (?, ?, 'SP', ?)");
        TAgencyRow row;
        for (std::int32_t a = 1; a <= kAgencyCount; ++a) {
            MakeAgency(a, n, row);
            sqlite3_bind_int(agency, 1, row.code);
            sqlite3_bind_text(agency, 2, row.name, -1, SQLITE_STATIC);
            sqlite3_bind_int(agency, 3, row.codEmpresa);
            agency.Run();
        }
    }
    std::uint64_t FileBytes() const {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        return error ? 0 : size;
    }
};

}  // namespace bench::engine
