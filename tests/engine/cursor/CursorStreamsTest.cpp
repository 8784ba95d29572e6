// Table streams: save -> load round trips of a table with every field type in the three modes,
// the slot changes of a raw-writes copy applied back to its table, blocks of other layouts
// (order, subset, sizes, types, older versions) converted, every malformed or hostile block
// refused with its text, the record-error hook around the slot reads, and percent progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/Conversions.h"
#include "platform/core/Exceptions.h"
#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor::cursortest {
namespace {

using T = TFieldDataType;
using TStreamMode = TDataCursor::TStreamMode;

// Fourteen types, two BLOB kinds; the default primary index on the RecordID.
TTableDefinition EveryTypeDefinition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Nome", T::String, 30),
                         Field(2, "Data", T::Date),
                         Field(3, "Obs", T::Blob, 0, TFieldSubType::Memo),
                         Field(4, "Ativo", T::Boolean),
                         Field(5, "Qtd", T::SmallInt),
                         Field(6, "Cod", T::Integer),
                         Field(7, "Valor", T::Float),
                         Field(8, "Preco", T::Bcd),
                         Field(9, "Chave", T::Bytes, 6),
                         Field(10, "Hora", T::Time),
                         Field(11, "Quando", T::Timestamp),
                         Field(12, "Num", T::Word),
                         Field(13, "Dados", T::VarBytes, 20),
                         Field(14, "Grande", T::LargeInt),
                         Field(15, "Foto", T::Blob, 0, TFieldSubType::Graphic)};
    definition.Fields[7].Decimals = 2;
    return definition;
}

// The stored form of a value of the field for record i.
std::vector<std::uint8_t> ValueFor(const TFieldDescriptor& field, int i) {
    std::vector<std::uint8_t> value(field.PhysicalSize, 0);
    std::uint8_t* p = value.data();
    switch (field.DataType) {
        case T::String: {
            const std::string text = "Nome " + std::to_string(i) + " \xE7\xE3o";
            std::memcpy(p, text.data(), text.size());
            break;
        }
        case T::Date:
        case T::Time:
        case T::Integer:
            StoreI32LE(p, 738000 + 1000 * i);
            break;
        case T::Boolean:
            StoreU16LE(p, static_cast<std::uint16_t>(i % 2));
            break;
        case T::SmallInt:
        case T::Word:
            StoreI16LE(p, static_cast<std::int16_t>(-7 * i));
            break;
        case T::Float:
        case T::Timestamp:
            StoreDoubleLE(p, 1.25 * i + 0.5);
            break;
        case T::LargeInt:
            StoreU64LE(p, 0x0102030405060708ull * static_cast<unsigned>(i));
            break;
        case T::Bcd: {
            TBcd bcd;
            EXPECT_TRUE(CurrencyToBcd(2, Currency::FromRaw(123450 * i), bcd));
            std::memcpy(p, &bcd, sizeof bcd);
            break;
        }
        default:
            for (std::size_t k = 0; k < value.size(); ++k) p[k] = static_cast<std::uint8_t>(i + k);
            break;
    }
    return value;
}

std::string Pattern(std::size_t n, int seed) {
    std::string text(n, '\0');
    for (std::size_t k = 0; k < n; ++k) text[k] = static_cast<char>((k * 31 + seed) % 251);
    return text;
}

// One record as the tests compare them: identity, the stored bytes of every other field and
// the content of every BLOB field (absent: NULL).
struct TRow {
    std::int32_t RecordId = 0;
    TMD5Digest Hash{};
    std::vector<std::vector<std::uint8_t>> Values;
    std::vector<std::string> Blobs;
    bool operator==(const TRow&) const = default;
};

// The live records of a table in slot order.
std::vector<TRow> Rows(TDataCursor& cursor) {
    std::vector<TRow> rows;
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        TRow row;
        row.RecordId = LoadI32LE(record.data() + kRecordIdOffset);
        std::memcpy(row.Hash.data(), record.data() + kRecordHashOffset, row.Hash.size());
        for (int n = 1; n <= cursor.GetFieldCount(); ++n) {
            const TFieldDescriptor& field = cursor.GetFieldDef(n);
            const std::uint8_t* slot = record.data() + field.Offset;
            if (field.DataType != T::Blob) {
                row.Values.emplace_back(slot, slot + 1 + field.PhysicalSize);
                continue;
            }
            if (slot[0] == 0) {
                row.Blobs.emplace_back("<NULL>");
                continue;
            }
            std::uint32_t size = 0;
            cursor.OpenBlob(n, record.data(), size, false, false, TBlobOpenMode::Read);
            std::string content(size, '\0');
            cursor.GetBlob(n, record.data(), false, size, content.data(), 0);
            cursor.FreeBlob(n, record.data(), false);
            row.Blobs.push_back(std::move(content));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// A field definition of a hand-made block.
struct TDef {
    T Type;
    std::uint16_t Size;
    std::uint8_t Decimals;
    std::string Name;
};

// A block made byte by byte.
class TBlock {
  public:
    TBlock& Bytes(std::initializer_list<std::uint8_t> bytes) {
        data.insert(data.end(), bytes);
        return *this;
    }
    TBlock& Raw(const void* bytes, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        data.insert(data.end(), p, p + n);
        return *this;
    }
    TBlock& I16(std::int16_t v) {
        std::uint8_t b[2];
        StoreI16LE(b, v);
        return Raw(b, 2);
    }
    TBlock& I32(std::int32_t v) {
        std::uint8_t b[4];
        StoreI32LE(b, v);
        return Raw(b, 4);
    }
    TBlock& I64(std::int64_t v) {
        std::uint8_t b[8];
        StoreU64LE(b, static_cast<std::uint64_t>(v));
        return Raw(b, 8);
    }
    // Signature, version and definitions (one-byte sizes below version 40200).
    TBlock& Head(std::int64_t version, const std::vector<TDef>& defs,
                 const TMD5Digest& signature = TDataEngine::DefaultSignatureDigest()) {
        Raw(signature.data(), signature.size()).I64(version);
        I16(static_cast<std::int16_t>(defs.size()));
        for (const TDef& def : defs) {
            Bytes({static_cast<std::uint8_t>(def.Type)});
            if (version >= 40200) {
                I16(static_cast<std::int16_t>(def.Size));
            } else {
                Bytes({static_cast<std::uint8_t>(def.Size)});
            }
            Bytes({def.Decimals, static_cast<std::uint8_t>(def.Name.size())});
            Raw(def.Name.data(), def.Name.size());
        }
        return *this;
    }
    // A record header: link, RecordID, RecordHash (when withHash), status.
    TBlock& Header(std::int32_t link, std::int32_t id, std::uint8_t status = 0,
                   bool withHash = true) {
        I32(link).I32(id);
        if (withHash) data.insert(data.end(), kMD5DigestSize, 0xAB);
        return Bytes({status});
    }
    TBlock& Null() { return Bytes({0}); }
    TBlock& Int(std::int32_t v) { return Bytes({1}).I32(v); }
    // A text value in a slot of size bytes.
    TBlock& Text(std::string_view text, std::size_t size) {
        Bytes({1});
        std::vector<std::uint8_t> slot(size, 0);
        std::memcpy(slot.data(), text.data(), std::min(text.size(), size));
        return Raw(slot.data(), slot.size());
    }
    TBlock& Blob(std::string_view bytes) {
        Bytes({1}).I32(static_cast<std::int32_t>(bytes.size()));
        return Raw(bytes.data(), bytes.size());
    }
    std::vector<std::uint8_t> data;
};

// The whole message of a stream error of the agency table.
std::string StreamError(std::string_view text) {
    return "KESTRA Engine Error # 11312 An error occurred during the loading of a stream into the "
           "table 'Agencias' - " +
           std::string(text);
}

// The definitions of the agency table (Cod Integer, Nome String 40, Obs memo) as saved.
std::vector<TDef> AgencyDefs() {
    return {{T::Integer, 4, 0, "Cod"}, {T::String, 41, 0, "Nome"}, {T::Blob, 8, 0, "Obs"}};
}

class CursorStreamsTest : public CursorTest {
  protected:
    std::unique_ptr<TDataCursor> Open(std::string_view table, bool exclusive = true) {
        auto cursor = Cursor(table);
        cursor->Modes().Exclusive = exclusive;
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        return cursor;
    }
    // Creates the table of every type with n records (record i of 1..n): every third one all
    // NULL, the others with every value; record 2's photo passes 64 KB. With deleteFirst the
    // first two records are deleted again, so RecordIDs and slots do not start at 1.
    void MakeEveryType(std::string_view table, int n, bool deleteFirst) {
        Create(EveryTypeDefinition(), table);
        auto cursor = Open(table);
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (int i = 1; i <= n; ++i) {
            cursor->InitRecord(record.data());
            for (int f = 1; f <= cursor->GetFieldCount() && i % 3 != 0; ++f) {
                const TFieldDescriptor& field = cursor->GetFieldDef(f);
                if (field.DataType != T::Blob) {
                    const std::vector<std::uint8_t> value = ValueFor(field, i);
                    cursor->SetFieldValue(f, record.data(), value.data());
                    continue;
                }
                const std::string content = field.SubType == TFieldSubType::Memo
                                                ? "Observa\xE7\xE3o " + std::to_string(i)
                                                : Pattern(i == 2 ? 70000 : 300, i);
                std::uint32_t size = 0;
                cursor->OpenBlob(f, record.data(), size, true, false, TBlobOpenMode::ReadWrite);
                cursor->PutBlob(f, record.data(), false, static_cast<std::uint32_t>(content.size()),
                                content.data(), 0);
            }
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
        }
        if (deleteFirst) {
            cursor->SetToBegin();
            for (int i = 0; i < 2 && cursor->GetNextRecord(record.data()) == 0; ++i) {
                cursor->DeleteRecord(record.data(), false);
            }
        }
    }
    std::vector<TRow> RowsOf(std::string_view table) {
        auto cursor = Open(table);
        return Rows(*cursor);
    }
    TRaised Load(std::string_view table, const std::vector<std::uint8_t>& block, TStreamMode mode) {
        auto cursor = Open(table);
        return Raised([&] { cursor->LoadFromStream(block, mode); });
    }
};

// Mode 0 gives new RecordIDs, mode 1 keeps RecordID and RecordHash; both keep every value,
// BLOBs of 70,000 bytes and NULLs included, and leave a table that verifies.
TEST_F(CursorStreamsTest, SavedRecordsLoadIntoAnotherTableWithEveryValue) {
    MakeEveryType("Origem", 7, true);
    const std::vector<TRow> source = RowsOf("Origem");
    ASSERT_EQ(source.size(), 5u);
    ASSERT_EQ(source.front().RecordId, 3);
    ASSERT_EQ(source[2].Blobs.back().size(), 300u);

    for (const TStreamMode mode : {TStreamMode::Plain, TStreamMode::WithHeaders}) {
        SCOPED_TRACE(static_cast<int>(mode));
        std::vector<std::uint8_t> block;
        {
            auto cursor = Open("Origem");
            block = cursor->SaveToStream(mode);
            // The head: the engine's digest, version 42400 and each field as the table has it.
            std::vector<TDef> defs;
            for (int n = 1; n <= cursor->GetFieldCount(); ++n) {
                const TFieldDescriptor& field = cursor->GetFieldDef(n);
                defs.push_back({field.DataType, field.PhysicalSize, field.PhysicalDecimals,
                                std::string(field.Name.view())});
            }
            const std::vector<std::uint8_t> head =
                TBlock().Head(42400, defs, engine.EngineSignatureDigest()).data;
            ASSERT_GT(block.size(), head.size());
            EXPECT_TRUE(std::equal(head.begin(), head.end(), block.begin()));
        }
        Create(EveryTypeDefinition(), "Destino");
        {
            auto cursor = Open("Destino", false);
            cursor->LoadFromStream(block, mode);
            EXPECT_EQ(cursor->GetRecordCount(), 5) << "the cursor resynchronised";
        }
        const std::vector<TRow> loaded = RowsOf("Destino");
        ASSERT_EQ(loaded.size(), source.size());
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            TRow expected = source[i];
            if (mode == TStreamMode::Plain) expected.RecordId = static_cast<std::int32_t>(i) + 1;
            EXPECT_EQ(loaded[i], expected) << "record " << i;
        }
        EXPECT_TRUE(Verified("Destino"));
        if (mode == TStreamMode::WithHeaders) {
            // The kept RecordIDs raised the counter: the next new record follows them.
            auto cursor = Open("Destino");
            EXPECT_EQ(cursor->GetLastRecordId(), 7);
            EXPECT_FALSE(cursor->Modes().KeepRecordIds) << "the cursor's own setting is back";
        }
        directory->DeleteTable("Destino");
    }
}

// The slots a raw-writes copy changed (one modified, one deleted, one appended) travel back to
// the table it was copied from, and only those; a record appended to the copy and deleted there
// again is not brought back to life.
TEST_F(CursorStreamsTest, SlotChangesOfARawCopyApplyToTheirTable) {
    MakeEveryType("Base", 5, false);
    Create(EveryTypeDefinition(), "Copia");
    {
        auto base = Open("Base");
        auto copy = Open("Copia");
        copy->LoadFromStream(base->SaveToStream(TStreamMode::WithHeaders),
                             TStreamMode::WithHeaders);
    }
    {
        auto copy = Cursor("Copia");
        copy->Modes().Exclusive = true;
        copy->Modes().NaturalOrder = true;
        copy->Modes().RawWrites = true;
        copy->OpenCursor();
        std::vector<std::uint8_t> record(copy->GetRecordSize());
        // Slot 2: a new name and a new memo; slot 4 deleted; one record appended.
        copy->SetToBegin();
        ASSERT_EQ(copy->GetNextRecord(record.data()), 0);
        ASSERT_EQ(copy->GetNextRecord(record.data()), 0);
        ASSERT_EQ(copy->GetCurRecord(record.data(), true), 0);
        copy->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>("Mudado"));
        std::uint32_t size = 0;
        copy->OpenBlob(3, record.data(), size, true, false, TBlobOpenMode::ReadWrite);
        copy->TruncateBlob(3, record.data(), false, 0);
        copy->PutBlob(3, record.data(), false, 4, "novo", 0);
        copy->ModifyRecord(record.data(), {});
        ASSERT_EQ(copy->GetNextRecord(record.data()), 0);
        ASSERT_EQ(copy->GetNextRecord(record.data()), 0);
        copy->DeleteRecord(record.data(), false);
        copy->InitRecord(record.data());
        copy->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>("Novo"));
        copy->AppendRecord(record.data(), {.ComputeHash = true});
        copy->InitRecord(record.data());
        copy->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>("Passageiro"));
        copy->AppendRecord(record.data(), {.ComputeHash = true});
        copy->SetToEnd();
        ASSERT_EQ(copy->GetPriorRecord(record.data()), 0);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(record.data() +
                                                            copy->GetFieldDef(1).Offset + 1)),
                  "Passageiro");
        copy->DeleteRecord(record.data(), false);
    }
    std::vector<std::uint8_t> block;
    {
        auto copy = Open("Copia");
        block = copy->SaveToStream(TStreamMode::Slots);
        // Only the three changed slots are in the block: after them nothing is left to load
        // into an empty table but their three records.
    }
    {
        auto base = Open("Base", false);
        base->LoadFromStream(block, TStreamMode::Slots);
    }
    // The table reuses the deleted slot for the appended record, the raw copy does not: the
    // records are compared by content.
    auto contents = [this](std::string_view table) {
        std::vector<std::pair<std::vector<std::vector<std::uint8_t>>, std::vector<std::string>>>
            rows;
        for (TRow& row : RowsOf(table)) rows.emplace_back(row.Values, row.Blobs);
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    const auto base = contents("Base");
    ASSERT_EQ(base.size(), 5u);
    EXPECT_EQ(base, contents("Copia"));
    EXPECT_EQ(RowsOf("Base")[1].Blobs[0], "novo");
    EXPECT_TRUE(Verified("Base"));
}

// Mode 2 on a hand-made block: link 0 appends, status 1 deletes, any other status changes only
// the fields the block names (a NULL or empty memo frees the old chain).
TEST_F(CursorStreamsTest, SlotBlockAppendsDeletesAndModifies) {
    Create(AgencyDefinition());
    TBlock made;
    made.Head(42400, AgencyDefs());
    for (int i = 1; i <= 3; ++i) {
        made.Int(i).Text("Agencia " + std::to_string(i), 41).Blob(Pattern(5000, i));
    }
    ASSERT_EQ(Load("Agencias", made.data, TStreamMode::Plain).Code, 0);

    const std::uint32_t blocks = Open("Agencias")->GetBlobBlockCount();

    // Slot 1: a NULL memo; slot 2: an empty memo (a BLOB item of 0 bytes) and a new name;
    // slot 3 deleted; a new record with a memo as long as the three old ones together.
    TBlock block;
    block.Head(42400, {{T::Blob, 8, 0, "Obs"}, {T::String, 41, 0, "Nome"}});
    block.Header(1, 0, 0).Null().Text("Agencia 1", 41);
    block.Header(2, 99, 0).Blob("").Text("Mudada", 41);
    block.Header(3, 0, 1).Null().Null();
    const std::string nova = Pattern(15000, 9);
    block.Header(0, 0, 0).Blob(nova).Text("Nova", 41);
    ASSERT_EQ(Load("Agencias", block.data, TStreamMode::Slots).Code, 0);
    EXPECT_EQ(Open("Agencias")->GetBlobBlockCount(), blocks)
        << "the three old chains were freed and the new value of their size took their blocks";

    const std::vector<TRow> rows = RowsOf("Agencias");
    ASSERT_EQ(rows.size(), 3u);
    auto nome = [](const TRow& row) {
        return std::string(reinterpret_cast<const char*>(row.Values[1].data() + 1));
    };
    EXPECT_EQ(nome(rows[0]), "Agencia 1");
    EXPECT_EQ(rows[0].Blobs[0], "<NULL>");
    EXPECT_EQ(nome(rows[1]), "Mudada");
    EXPECT_EQ(LoadI32LE(rows[1].Values[0].data() + 1), 2) << "a field the block leaves out stays";
    EXPECT_EQ(rows[1].RecordId, 2) << "a change keeps the record's RecordID";
    EXPECT_EQ(rows[1].Blobs[0], "<NULL>");
    EXPECT_EQ(nome(rows[2]), "Nova");
    EXPECT_EQ(rows[2].Blobs[0], nova);
    EXPECT_EQ(rows[2].Values[0][0], 0) << "Cod stays NULL";
    EXPECT_TRUE(Verified("Agencias"));
}

// Blocks of another layout: fields in another order and a subset, other sizes and types
// converted, the block's size deciding where each item ends; older versions without the
// RecordHash and with one-byte sizes.
TEST_F(CursorStreamsTest, OtherLayoutsAndOlderVersionsConvert) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Nome", T::String, 10), Field(2, "Qtd", T::SmallInt),
                         Field(3, "Preco", T::Bcd), Field(4, "Cod", T::Integer),
                         Field(5, "Desde", T::Date)};
    definition.Fields[2].Decimals = 2;
    Create(definition, "Tabela");

    // Cod as text, Nome of 200 bytes (cut to the field), Qtd as a LargeInt, Preco as a Float,
    // Desde as a literal text; then the same fields in a version without hashes and with
    // one-byte sizes.
    const std::vector<TDef> defs = {{T::String, 6, 0, "COD"},
                                    {T::String, 200, 0, "nome"},
                                    {T::LargeInt, 8, 0, "Qtd"},
                                    {T::Float, 8, 0, "Preco"},
                                    {T::String, 11, 0, "Desde"}};
    auto record = [](TBlock& block, std::string_view cod, std::int64_t qtd, double preco) {
        block.Text(cod, 6).Text(std::string(150, 'x') + "yz", 200).Bytes({1}).I64(qtd);
        std::uint8_t bytes[8];
        StoreDoubleLE(bytes, preco);
        block.Bytes({1}).Raw(bytes, 8).Text("2022-03-04", 11);
    };
    TBlock current;
    current.Head(42400, defs);
    current.Header(7, 41);
    record(current, "12", 300, 12.75);
    TBlock older;
    older.Head(41000, defs);
    older.Header(8, 42, 0, false);
    record(older, "-5", -2, 0.5);
    TBlock oldest;
    oldest.Head(40000, defs);
    oldest.Header(9, 43, 0, false);
    record(oldest, "7", 1, 3);

    for (const TBlock* block : {&current, &older, &oldest}) {
        ASSERT_EQ(Load("Tabela", block->data, TStreamMode::WithHeaders).Code, 0);
    }
    auto cursor = Open("Tabela");
    std::vector<std::uint8_t> buffer(cursor->GetRecordSize());
    struct TExpected {
        std::int32_t Id;
        std::int32_t Cod;
        std::int16_t Qtd;
        std::int64_t PrecoCents;
    } expected[] = {{41, 12, 300, 1275}, {42, -5, -2, 50}, {43, 7, 1, 300}};
    cursor->SetToBegin();
    for (const TExpected& e : expected) {
        ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(LoadI32LE(buffer.data() + kRecordIdOffset), e.Id);
        std::uint8_t value[64] = {};
        ASSERT_FALSE(cursor->GetFieldValue(1, buffer.data(), value));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value)), "xxxxxxxxxx");
        cursor->GetFieldValue(2, buffer.data(), value);
        EXPECT_EQ(LoadI16LE(value), e.Qtd);
        cursor->GetFieldValue(3, buffer.data(), value);
        TBcd bcd;
        std::memcpy(&bcd, value, sizeof bcd);
        EXPECT_EQ(BcdToCurrency(bcd).Raw(), e.PrecoCents * 100);
        cursor->GetFieldValue(4, buffer.data(), value);
        EXPECT_EQ(LoadI32LE(value), e.Cod);
        ASSERT_FALSE(cursor->GetFieldValue(5, buffer.data(), value));
        // The block's RecordHash where it has one, computed for the older versions.
        TMD5Digest stored{};
        std::memcpy(stored.data(), buffer.data() + kRecordHashOffset, stored.size());
        TMD5Digest fromBlock{};
        fromBlock.fill(0xAB);
        EXPECT_EQ(stored, e.Id == 41 ? fromBlock : cursor->ComputeRecordHash(buffer.data()));
    }
}

// A block carries the digest of the engine's signature; a load takes that of the current
// signature or of the default one, and no other.
TEST_F(CursorStreamsTest, SignatureOfTheCurrentOrTheDefaultText) {
    Create(AgencyDefinition());
    engine.SetEngineSignature("Outra assinatura");
    TBlock made;
    made.Head(42400, AgencyDefs()).Int(1).Text("A", 41).Null();
    ASSERT_EQ(Load("Agencias", made.data, TStreamMode::Plain).Code, 0) << "default digest";
    std::vector<std::uint8_t> block;
    {
        auto cursor = Open("Agencias");
        block = cursor->SaveToStream(TStreamMode::Plain);
    }
    const TMD5Digest& current = engine.EngineSignatureDigest();
    ASSERT_NE(current, TDataEngine::DefaultSignatureDigest());
    EXPECT_TRUE(std::equal(current.begin(), current.end(), block.begin()));
    ASSERT_EQ(Load("Agencias", block, TStreamMode::Plain).Code, 0) << "current digest";
    engine.SetEngineSignature("Terceira");
    EXPECT_EQ(Load("Agencias", block, TStreamMode::Plain).Message,
              StreamError("Invalid signature in stream data"));
    EXPECT_EQ(RowsOf("Agencias").size(), 2u);
}

// Every malformed or hostile item is refused with its text (and its field); the records before
// it stay; a bad link in mode 2 touches nothing.
TEST_F(CursorStreamsTest, MalformedBlocksAreRefusedWithTheirText) {
    Create(AgencyDefinition());
    {
        TBlock seed;
        seed.Head(42400, AgencyDefs());
        for (int i = 1; i <= 3; ++i) seed.Int(i).Text("A" + std::to_string(i), 41).Null();
        ASSERT_EQ(Load("Agencias", seed.data, TStreamMode::Plain).Code, 0);
        // Slot 3 deleted: slots 1 and 2 live.
        auto cursor = Open("Agencias");
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        cursor->SetToEnd();
        ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
        cursor->DeleteRecord(record.data(), false);
    }
    const TMD5Digest wrong{1, 2, 3};
    const std::vector<TDef> defs = AgencyDefs();
    auto head = [&] { return TBlock().Head(42400, defs); };
    struct TCase {
        const char* name;
        std::vector<std::uint8_t> block;
        TStreamMode mode;
        int code;
        std::string message;
        std::string field;
    } cases[] = {
        {"10-byte block", std::vector<std::uint8_t>(10, 0), TStreamMode::Plain,
         KESTRA_LOADSTREAMERROR, "Invalid signature in stream data", ""},
        {"another signature", TBlock().Head(42400, defs, wrong).data, TStreamMode::Plain,
         KESTRA_LOADSTREAMERROR, "Invalid signature in stream data", ""},
        {"short version",
         TBlock().Raw(TDataEngine::DefaultSignatureDigest().data(), 16).Bytes({1, 2, 3}).data,
         TStreamMode::Plain, KESTRA_LOADSTREAMERROR, "Invalid engine version number in stream data",
         ""},
        {"no field count",
         TBlock().Raw(TDataEngine::DefaultSignatureDigest().data(), 16).I64(42400).Bytes({1}).data,
         TStreamMode::Plain, KESTRA_LOADSTREAMERROR, "Invalid field count in stream data", ""},
        {"1025 fields",
         TBlock().Raw(TDataEngine::DefaultSignatureDigest().data(), 16).I64(42400).I16(1025).data,
         TStreamMode::Plain, KESTRA_LOADSTREAMERROR, "Invalid field count in stream data", ""},
        {"no fields but record bytes", TBlock().Head(42400, {}).Bytes({0, 0}).data,
         TStreamMode::Plain, KESTRA_LOADSTREAMERROR, "Invalid field count in stream data", ""},
        {"truncated definition",
         [&] {
             TBlock b = head();
             b.data.resize(b.data.size() - 2);
             return b.data;
         }(),
         TStreamMode::Plain, KESTRA_LOADSTREAMERROR, "Invalid field definitions in stream data",
         ""},
        {"unknown field name", TBlock().Head(42400, {{T::Integer, 4, 0, "Codigo"}}).data,
         TStreamMode::Plain, KESTRA_OUTOFRANGE, "", "Codigo"},
        {"missing NULL byte", head().Int(4).Text("B", 41).data, TStreamMode::Plain,
         KESTRA_LOADSTREAMERROR, "Invalid NULL byte in stream data", "Obs"},
        {"presence byte 2", head().Bytes({2}).data, TStreamMode::Plain, KESTRA_LOADSTREAMERROR,
         "Invalid NULL byte in stream data", "Cod"},
        {"short value", head().Int(4).Bytes({1, 'B', 0}).data, TStreamMode::Plain,
         KESTRA_LOADSTREAMERROR, "Invalid data value in stream data", "Nome"},
        {"size below the type's",
         TBlock().Head(42400, {{T::Integer, 2, 0, "Cod"}}).Bytes({1, 5, 0}).data,
         TStreamMode::Plain, KESTRA_LOADSTREAMERROR, "Invalid data value in stream data", "Cod"},
        {"text that is no number",
         TBlock().Head(42400, {{T::String, 4, 0, "Cod"}}).Text("x1", 4).data, TStreamMode::Plain,
         KESTRA_LOADSTREAMERROR, "Invalid data value in stream data", "Cod"},
        {"BLOB into an Integer", TBlock().Head(42400, {{T::Blob, 8, 0, "Cod"}}).Blob("1234").data,
         TStreamMode::Plain, KESTRA_LOADSTREAMERROR, "Invalid data value in stream data", "Cod"},
        {"Integer into a BLOB", TBlock().Head(42400, {{T::Integer, 4, 0, "Obs"}}).Int(5).data,
         TStreamMode::Plain, KESTRA_LOADSTREAMERROR, "Invalid data value in stream data", "Obs"},
        {"short BLOB length", head().Int(4).Null().Bytes({1, 9, 0}).data, TStreamMode::Plain,
         KESTRA_LOADSTREAMERROR, "Invalid BLOB field size in stream data", "Obs"},
        {"negative BLOB length", head().Int(4).Null().Bytes({1}).I32(-16).Bytes({1, 2}).data,
         TStreamMode::Plain, KESTRA_LOADSTREAMERROR, "Invalid BLOB field size in stream data",
         "Obs"},
        {"BLOB longer than the block",
         head().Int(4).Null().Bytes({1}).I32(0x7FFFFFFF).Bytes({1}).data, TStreamMode::Plain,
         KESTRA_LOADSTREAMERROR, "Invalid BLOB data value in stream data", "Obs"},
        {"short record header", head().Bytes({1, 0, 0, 0, 9}).data, TStreamMode::WithHeaders,
         KESTRA_LOADSTREAMERROR, "Invalid data value in stream data", ""},
        {"RecordID 0 to keep", head().Header(1, 0).Int(9).Null().Null().data,
         TStreamMode::WithHeaders, KESTRA_LOADSTREAMERROR, "Invalid data value in stream data", ""},
        {"the highest RecordID to keep", head().Header(1, 0x7FFFFFFF).Int(9).Null().Null().data,
         TStreamMode::WithHeaders, KESTRA_LOADSTREAMERROR, "Invalid data value in stream data", ""},
        {"link past the slots", head().Header(4, 0).Null().Null().Null().data, TStreamMode::Slots,
         KESTRA_LOADSTREAMERROR, "Invalid data value in stream data", ""},
        {"negative link", head().Header(-1, 0).Null().Null().Null().data, TStreamMode::Slots,
         KESTRA_LOADSTREAMERROR, "Invalid data value in stream data", ""},
        {"change of a deleted slot", head().Header(3, 0).Int(9).Null().Null().data,
         TStreamMode::Slots, KESTRA_LOADSTREAMERROR, "Invalid data value in stream data", ""},
        {"delete of a deleted slot", head().Header(3, 0, 1).Null().Null().Null().data,
         TStreamMode::Slots, KESTRA_LOADSTREAMERROR, "Invalid data value in stream data", ""},
        {"delete after a bad value", head().Header(1, 0, 1).Int(1).Bytes({1, 0}).data,
         TStreamMode::Slots, KESTRA_LOADSTREAMERROR, "Invalid data value in stream data", "Nome"},
    };
    const std::vector<TRow> before = RowsOf("Agencias");
    ASSERT_EQ(before.size(), 2u);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TRaised raised = Load("Agencias", c.block, c.mode);
        EXPECT_EQ(raised.Code, c.code);
        EXPECT_EQ(raised.Field, c.field);
        EXPECT_EQ(raised.Table, "Agencias");
        if (!c.message.empty()) {
            EXPECT_EQ(raised.Message, StreamError(c.message));
        }
        EXPECT_EQ(RowsOf("Agencias"), before) << "nothing written";
    }

    // Two good records, then a bad one: the two stay.
    TBlock partly = head();
    partly.Int(10).Text("Boa", 41).Null().Int(11).Text("Boa", 41).Blob("ok").Int(12).Bytes({1});
    EXPECT_EQ(Load("Agencias", partly.data, TStreamMode::Plain).Message,
              StreamError("Invalid data value in stream data"));
    EXPECT_EQ(RowsOf("Agencias").size(), 4u);
    EXPECT_TRUE(Verified("Agencias"));
}

// In mode 2 a slot that cannot be read for its change (another cursor holds its lock) goes to
// the record-error hook: raise, end silently, or read again; the write's own failure is asked
// once, by the write.
TEST_F(CursorStreamsTest, SlotReadFailuresGoToTheRecordErrorHook) {
    session->SetLockRetryCount(0);
    session->SetLockWaitTime(1);
    TTableDefinition definition = AgencyDefinition();
    definition.Indexes = {TIndexDescriptor{}, Index("Codigo", {1}, true)};
    Create(definition);
    {
        TBlock seed;
        seed.Head(42400, AgencyDefs());
        for (int i = 1; i <= 2; ++i) seed.Int(i).Text("A", 41).Null();
        ASSERT_EQ(Load("Agencias", seed.data, TStreamMode::Plain).Code, 0);
    }
    auto holder = Open("Agencias", false);
    auto loader = Open("Agencias", false);
    std::vector<std::uint8_t> held(holder->GetRecordSize());
    holder->SetToBegin();
    ASSERT_EQ(holder->GetNextRecord(held.data()), 0);
    ASSERT_EQ(holder->GetCurRecord(held.data(), true), 0) << "slot 1 locked for an edit";

    std::vector<TRecordErrorKind> kinds;
    std::vector<std::int32_t> numbers;
    std::vector<int> codes;
    TRecordErrorAction answer = TRecordErrorAction::daFail;
    engine.SetOnRecordError([&](TRecordErrorKind kind, const TRecordEvent& event,
                                const std::exception& error, TRecordErrorAction& action) {
        kinds.push_back(kind);
        numbers.push_back(event.RecordNumber);
        codes.push_back(static_cast<int>(TDataEngine::GetErrorCode(error)));
        action = answer;
        // Before the retry the other cursor gives the record up.
        if (answer == TRecordErrorAction::daRetry) holder->CancelRecord();
    });
    TBlock change = TBlock().Head(42400, AgencyDefs());
    change.Header(1, 0).Int(5).Text("B", 41).Null();
    EXPECT_EQ(Raised([&] { loader->LoadFromStream(change.data, TStreamMode::Slots); }).Code,
              KESTRA_RECLOCKFAILED);
    answer = TRecordErrorAction::daAbort;
    EXPECT_THROW(loader->LoadFromStream(change.data, TStreamMode::Slots), platform::EAbort);
    answer = TRecordErrorAction::daRetry;
    loader->LoadFromStream(change.data, TStreamMode::Slots);
    EXPECT_EQ(kinds,
              (std::vector<TRecordErrorKind>{TRecordErrorKind::Update, TRecordErrorKind::Update,
                                             TRecordErrorKind::Update}));
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 1, 1}));
    EXPECT_EQ(codes, std::vector<int>(3, KESTRA_RECLOCKFAILED));
    EXPECT_FALSE(loader->Table()->IsRecordLocked(1)) << "the change released its lock";

    // A key violation of the change itself: asked once, as an update of slot 2.
    kinds.clear();
    codes.clear();
    answer = TRecordErrorAction::daFail;
    TBlock clash = TBlock().Head(42400, AgencyDefs());
    clash.Header(2, 0).Int(5).Null().Null();
    EXPECT_EQ(Raised([&] { loader->LoadFromStream(clash.data, TStreamMode::Slots); }).Code,
              KESTRA_KEYVIOL);
    EXPECT_EQ(kinds, std::vector<TRecordErrorKind>{TRecordErrorKind::Update});
    EXPECT_EQ(codes, std::vector<int>{KESTRA_KEYVIOL});
    EXPECT_FALSE(loader->Table()->IsRecordLocked(2));
    engine.SetOnRecordError(nullptr);
    loader.reset();
    holder.reset();
    const std::vector<TRow> rows = RowsOf("Agencias");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(LoadI32LE(rows[0].Values[0].data() + 1), 5);
}

// Percent progress: saving over the view's records, loading over the block's bytes, and an
// empty block with its one event of 100.
TEST_F(CursorStreamsTest, ProgressOverRecordsAndBlockPosition) {
    session->SetProgressSteps(10);
    Create(AgencyDefinition());
    TBlock seed;
    seed.Head(42400, AgencyDefs());
    for (int i = 1; i <= 3; ++i) seed.Int(i).Text("A", 41).Null();
    std::vector<int> percents;
    auto cursor = Open("Agencias");
    cursor->SetProgressHandler(&percents, [](void* owner, std::uint16_t percent) {
        static_cast<std::vector<int>*>(owner)->push_back(percent);
    });
    cursor->LoadFromStream(seed.data, TStreamMode::Plain);
    // 3 records of 48 bytes after the head: each record's end as a share of the block.
    const std::size_t head = seed.data.size() - 3 * 48;
    std::vector<int> expected;
    for (int i = 1; i <= 3; ++i) {
        const int percent = static_cast<int>((head + 48 * i) * 100 / seed.data.size());
        if (expected.empty() ? percent >= 10 : percent >= expected.back() + 10) {
            expected.push_back(percent);
        }
    }
    if (expected.back() != 100) expected.push_back(100);
    EXPECT_EQ(percents, expected);

    percents.clear();
    cursor->SaveToStream(TStreamMode::Plain);
    EXPECT_EQ(percents, (std::vector<int>{33, 66, 100}));
    percents.clear();
    cursor->LoadFromStream({}, TStreamMode::Plain);
    EXPECT_EQ(percents, std::vector<int>{100});
    EXPECT_EQ(cursor->GetTableRecordCount(), 3);
}

}  // namespace
}  // namespace engine::cursor::cursortest
