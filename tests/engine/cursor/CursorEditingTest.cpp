// Record editing through the cursor: append, modify and delete with every index, the counters,
// key violations and constraints; the triggers and the record-error hook with its retry; the
// counters going round after 2,147,483,647.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/Conversions.h"
#include "platform/core/Exceptions.h"
#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/support/ChildProcess.h"

namespace engine::cursor::cursortest {
namespace {

using T = TFieldDataType;

// Two tables in the shape of the application's: an integer key, texts, a date, an amount, no
// memo. "Empresas" has its own primary key (Cod), a unique index on Sigla, a non-unique one on
// Nome and an auto-increment field; "Agencias" has the default primary index (the RecordID), a
// unique index on Cod and a non-unique one on Empresa.
TTableDefinition CompaniesDefinition() {
    TTableDefinition definition;
    definition.Fields = {
        Field(1, "Cod", T::Integer),     Field(2, "Nome", T::String, 30),
        Field(3, "Sigla", T::String, 8), Field(4, "Fundacao", T::Date),
        Field(5, "Capital", T::Bcd, 20), Field(6, "Seq", T::Integer, 0, TFieldSubType::AutoInc)};
    definition.Fields[1].Required = 1;
    definition.Fields[4].Decimals = 2;
    definition.Fields[4].MinValue.assign("0");
    definition.Indexes = {Index("", {1}, true), Index("Sigla", {3}, true), Index("Nome", {2})};
    return definition;
}

TTableDefinition AgenciesDefinition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", T::Integer), Field(2, "Empresa", T::Integer),
                         Field(3, "Nome", T::String, 40), Field(4, "Abertura", T::Date)};
    definition.Indexes = {TIndexDescriptor{}, Index("Codigo", {1}, true), Index("Empresa", {2})};
    return definition;
}

// What a company record holds; an empty Nome is NULL; Sigla defaults to "S" and the code.
struct TCompany {
    std::int32_t Cod = 0;
    std::string Nome;
    std::string Sigla;
    std::int32_t Fundacao = 0;
    std::string Capital = "0";
};

TCompany C(std::int32_t cod, std::string nome, std::string sigla = {}, std::int32_t fundacao = 0,
           std::string capital = "0") {
    TCompany c;
    c.Cod = cod;
    c.Nome = std::move(nome);
    c.Sigla = sigla.empty() ? "S" + std::to_string(cod) : std::move(sigla);
    c.Fundacao = fundacao;
    c.Capital = std::move(capital);
    return c;
}

class EditingTest : public CursorTest {
  public:
    EditingTest() {
        Create(CompaniesDefinition(), "Empresas");
        Create(AgenciesDefinition(), "Agencias");
    }

    std::unique_ptr<TDataCursor> Open(std::string_view table, bool exclusive = false) {
        auto cursor = Cursor(table);
        cursor->Modes().Exclusive = exclusive;
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        return cursor;
    }

    static std::vector<std::uint8_t> NewRecord(TDataCursor& cursor) {
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        cursor.InitRecord(record.data());
        return record;
    }
    static void SetInt(TDataCursor& cursor, std::vector<std::uint8_t>& record, int field,
                       std::int32_t value) {
        std::uint8_t bytes[4];
        StoreI32LE(bytes, value);
        cursor.SetFieldValue(field, record.data(), bytes);
    }
    static void SetText(TDataCursor& cursor, std::vector<std::uint8_t>& record, int field,
                        const std::string& text) {
        cursor.SetFieldValue(field, record.data(),
                             reinterpret_cast<const std::uint8_t*>(text.c_str()));
    }
    static void SetNull(TDataCursor& cursor, std::vector<std::uint8_t>& record, int field) {
        cursor.SetFieldValue(field, record.data(), nullptr);
    }
    static std::int32_t GetInt(TDataCursor& cursor, const std::uint8_t* record, int field) {
        std::uint8_t bytes[4] = {};
        if (cursor.GetFieldValue(field, record, bytes)) return INT32_MIN;
        return LoadI32LE(bytes);
    }
    static std::string GetText(TDataCursor& cursor, const std::uint8_t* record, int field) {
        std::vector<std::uint8_t> bytes(cursor.GetFieldDef(field).PhysicalSize + 1u, 0);
        if (cursor.GetFieldValue(field, record, bytes.data())) return {};
        return reinterpret_cast<const char*>(bytes.data());
    }

    static std::vector<std::uint8_t> Company(TDataCursor& cursor, const TCompany& c) {
        std::vector<std::uint8_t> record = NewRecord(cursor);
        SetInt(cursor, record, 1, c.Cod);
        if (c.Nome.empty()) {
            SetNull(cursor, record, 2);
        } else {
            SetText(cursor, record, 2, c.Nome);
        }
        if (!c.Sigla.empty()) SetText(cursor, record, 3, c.Sigla);
        SetInt(cursor, record, 4, c.Fundacao);
        TBcd bcd;
        EXPECT_TRUE(CurrencyToBcd(2, ParseCurrencyLiteral(c.Capital), bcd));
        cursor.SetFieldValue(5, record.data(), reinterpret_cast<const std::uint8_t*>(&bcd));
        return record;
    }
    static void Append(TDataCursor& cursor, std::vector<std::uint8_t>& record) {
        cursor.AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
    }
    static void AppendCompany(TDataCursor& cursor, const TCompany& c) {
        std::vector<std::uint8_t> record = Company(cursor, c);
        Append(cursor, record);
    }
    static std::vector<std::uint8_t> Agency(TDataCursor& cursor, std::int32_t cod,
                                            std::int32_t empresa, const std::string& nome) {
        std::vector<std::uint8_t> record = NewRecord(cursor);
        SetInt(cursor, record, 1, cod);
        SetInt(cursor, record, 2, empresa);
        SetText(cursor, record, 3, nome);
        return record;
    }

    // Every live record in natural order.
    static std::vector<std::vector<std::uint8_t>> Records(TDataCursor& cursor) {
        std::vector<std::vector<std::uint8_t>> records;
        cursor.SetToBegin();
        std::vector<std::uint8_t> buffer(cursor.GetRecordSize());
        while (cursor.GetNextRecord(buffer.data()) == 0) records.push_back(buffer);
        return records;
    }

    // Modify and delete on a table of three companies, through a shared or an exclusive cursor.
    void ModifyAndDelete(const std::string& table, bool exclusive);

    // Each index holds exactly one entry per live record, referencing its slot, in key order.
    static void ExpectIndexesMatch(TDataCursor& cursor) {
        const auto records = Records(cursor);
        const std::uint8_t saved = cursor.IndexNumber();
        std::vector<std::uint8_t> key(kMaxKeyLength);
        for (int i = 0; i <= cursor.GetIndexCount(); ++i) {
            cursor.SetCurrentIndex(static_cast<std::uint8_t>(i));
            EXPECT_EQ(cursor.CheckIndexTree(), records.size()) << "index " << i;
            EXPECT_EQ(cursor.CountIndexKeysByWalk(), records.size()) << "index " << i;
            for (const auto& record : records) {
                cursor.BuildKey(record.data(), key.data());
                EXPECT_TRUE(cursor.KeyEntryExists(
                    key.data(), static_cast<std::uint32_t>(LoadI32LE(record.data() + 1))))
                    << "index " << i << " record " << LoadI32LE(record.data() + 5);
            }
        }
        cursor.SetCurrentIndex(saved);
    }
};

// ---- Append ----

TEST_F(EditingTest, AppendFillsCountersAndEveryIndex) {
    auto cursor = Open("Empresas");
    AppendCompany(*cursor, C(30, "Gama", "GM", 700000, "10.5"));
    AppendCompany(*cursor, C(10, "Alfa", "AF"));
    std::vector<std::uint8_t> third = Company(*cursor, C(20, "Alfa"));
    Append(*cursor, third);
    // The caller's record learns its slot; the cursor stands on the new record.
    EXPECT_EQ(LoadI32LE(third.data() + 1), 3);
    EXPECT_EQ(cursor->GetPhysicalRecNo(), 3);
    std::vector<std::uint8_t> current(cursor->GetRecordSize());
    ASSERT_EQ(cursor->GetCurRecord(current.data()), 0);
    EXPECT_EQ(GetInt(*cursor, current.data(), 1), 20);

    EXPECT_EQ(cursor->GetTableRecordCount(), 3);
    EXPECT_EQ(cursor->GetLastRecordId(), 3);
    EXPECT_EQ(cursor->GetLastAutoInc(), 3);
    EXPECT_EQ(session->LastAutoIncValue(), 3);
    const auto records = Records(*cursor);
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::uint8_t* r = records[i].data();
        EXPECT_EQ(LoadI32LE(r + 5), static_cast<std::int32_t>(i + 1)) << "RecordID";
        EXPECT_EQ(GetInt(*cursor, r, 6), static_cast<std::int32_t>(i + 1)) << "Seq";
        const TMD5Digest hash = cursor->ComputeRecordHash(r);
        EXPECT_EQ(std::memcmp(r + 9, hash.data(), hash.size()), 0) << "RecordHash";
    }
    EXPECT_EQ(GetText(*cursor, records[0].data(), 2), "Gama");
    EXPECT_EQ(GetInt(*cursor, records[0].data(), 4), 700000);
    ExpectIndexesMatch(*cursor);

    // Written: a new cursor of another session sees the same.
    cursor.reset();
    session->FreeDirectories();
    directory = session->OpenDataDirectory("Velantrisk", folder.Path(), {});
    auto again = Open("Empresas");
    EXPECT_EQ(Records(*again).size(), 3u);
    ExpectIndexesMatch(*again);
}

TEST_F(EditingTest, AppendRefusalsLeaveTheTableUnchanged) {
    auto cursor = Open("Empresas");
    AppendCompany(*cursor, C(1, "Alfa", "AF"));
    struct TCase {
        const char* name;
        TCompany company;
        int code;
        std::string field;
        std::string index;
        std::string message;
    };
    const TCase cases[] = {
        {"duplicate primary key", C(1, "Beta"), KESTRA_KEYVIOL, "", "Primary",
         "Duplicate key found in the index 'Primary' of the table 'Empresas'"},
        {"duplicate unique secondary", C(2, "Beta", "AF"), KESTRA_KEYVIOL, "", "Sigla",
         "Duplicate key found in the index 'Sigla' of the table 'Empresas'"},
        {"required field empty", C(2, ""), KESTRA_REQDERR, "Nome", "",
         "A value must be provided for the field 'Nome' in the table 'Empresas'"},
        {"below the minimum", C(2, "Beta", {}, 0, "-0.01"), KESTRA_MINVALERR, "Capital", "",
         "The value for the field 'Capital' in the table 'Empresas' is below the minimum "
         "allowable value"},
    };
    for (const TCase& c : cases) {
        std::vector<std::uint8_t> record = Company(*cursor, c.company);
        const TRaised raised = Raised([&] { Append(*cursor, record); });
        EXPECT_EQ(raised.Code, c.code) << c.name;
        EXPECT_EQ(raised.Field, c.field) << c.name;
        EXPECT_EQ(raised.Index, c.index) << c.name;
        if (!c.message.empty()) {
            EXPECT_NE(raised.Message.find(c.message), std::string::npos)
                << c.name << ": " << raised.Message;
        }
        EXPECT_EQ(cursor->GetTableRecordCount(), 1) << c.name;
        EXPECT_EQ(cursor->GetLastRecordId(), 1) << c.name;
        EXPECT_EQ(cursor->GetLastAutoInc(), 1) << c.name;
        EXPECT_EQ(cursor->GetPhysicalRecordCount(), 1u) << c.name;
        EXPECT_FALSE(cursor->Table()->IsRecordLocked(2)) << c.name;
    }
    ExpectIndexesMatch(*cursor);
    // The default primary index of the other table is the RecordID's.
    auto agencies = Open("Agencias");
    std::vector<std::uint8_t> first = Agency(*agencies, 1, 1, "Centro");
    Append(*agencies, first);
    std::vector<std::uint8_t> second = Agency(*agencies, 1, 2, "Norte");
    const TRaised raised = Raised([&] { Append(*agencies, second); });
    EXPECT_EQ(raised.Code, KESTRA_KEYVIOL);
    EXPECT_EQ(raised.Index, "Codigo");
    EXPECT_EQ(raised.Table, "Agencias");
}

TEST_F(EditingTest, AppendReadOnlyCursorIsRefused) {
    auto cursor = Cursor("Empresas");
    cursor->Modes().ReadOnly = true;
    cursor->OpenCursor();
    std::vector<std::uint8_t> record = Company(*cursor, C(1, "Alfa"));
    EXPECT_EQ(Raised([&] { Append(*cursor, record); }).Code, KESTRA_OSEACCES);
}

TEST_F(EditingTest, AutoIncrementValuesGivenAndGenerated) {
    auto cursor = Open("Empresas");
    AppendCompany(*cursor, C(1, "A"));
    std::vector<std::uint8_t> given = Company(*cursor, C(2, "B"));
    SetInt(*cursor, given, 6, 100);
    Append(*cursor, given);
    EXPECT_EQ(cursor->GetLastAutoInc(), 100);
    std::vector<std::uint8_t> lower = Company(*cursor, C(3, "C"));
    SetInt(*cursor, lower, 6, 50);
    Append(*cursor, lower);
    EXPECT_EQ(cursor->GetLastAutoInc(), 100) << "a lower given value leaves the counter";
    AppendCompany(*cursor, C(4, "D"));
    const auto records = Records(*cursor);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(GetInt(*cursor, records[0].data(), 6), 1);
    EXPECT_EQ(GetInt(*cursor, records[1].data(), 6), 100);
    EXPECT_EQ(GetInt(*cursor, records[2].data(), 6), 50);
    EXPECT_EQ(GetInt(*cursor, records[3].data(), 6), 101);
    EXPECT_EQ(session->LastAutoIncValue(), 101);
    // Keep auto-increment stores the field as given, NULL included.
    std::vector<std::uint8_t> kept = Company(*cursor, C(5, "E"));
    cursor->AppendRecord(kept.data(), {.KeepAutoInc = true, .ComputeHash = true});
    EXPECT_EQ(GetInt(*cursor, Records(*cursor)[4].data(), 6), INT32_MIN);
}

// After 2,147,483,647 the RecordID and the auto-increment value go on with 1, 2, 3, passing
// over values a record still holds, in a table with the default primary index and in one with
// its own; a new cursor (which knows nothing of the wrap) does the same.
TEST_F(EditingTest, CountersGoRoundAndSkipValuesInUse) {
    for (const char* table : {"Empresas", "Agencias"}) {
        SCOPED_TRACE(table);
        const bool companies = std::string_view(table) == "Empresas";
        auto cursor = Open(table);
        auto append = [&](TDataCursor& c, std::int32_t cod) {
            std::vector<std::uint8_t> record =
                companies ? Company(c, C(cod, "N")) : Agency(c, cod, 1, "N");
            Append(c, record);
        };
        append(*cursor, 1);
        append(*cursor, 2);
        cursor.reset();
        {
            auto exclusive = Open(table, true);
            exclusive->SetLastRecordId(INT32_MAX - 1);
            if (companies) exclusive->SetLastAutoInc(INT32_MAX - 1);
        }
        cursor = Open(table);
        append(*cursor, 3);
        append(*cursor, 4);
        append(*cursor, 5);
        EXPECT_EQ(cursor->GetLastRecordId(), 4);
        auto fresh = Open(table);
        append(*fresh, 6);
        std::vector<std::int32_t> ids;
        std::vector<std::int32_t> seqs;
        for (const auto& record : Records(*fresh)) {
            ids.push_back(LoadI32LE(record.data() + 5));
            if (companies) seqs.push_back(GetInt(*fresh, record.data(), 6));
        }
        EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, INT32_MAX, 3, 4, 5}));
        if (companies) {
            EXPECT_EQ(seqs, (std::vector<std::int32_t>{1, 2, INT32_MAX, 3, 4, 5}));
            EXPECT_EQ(fresh->GetLastAutoInc(), 5);
        }
        ExpectIndexesMatch(*fresh);
    }
}

// Once a record holds 2,147,483,647, every new RecordID and auto-increment value is still the
// first value from the counter's next one that no other record holds, however two cursors
// interleave appends, deletes free values and modifies give auto-increment values ahead of the
// counter (each checked against a scan of every record); and the appends no longer read every
// record each (counted in lookups of the data file's cache).
TEST_F(EditingTest, CountersAfterTheWrapGiveTheFirstFreeValueWithoutAScanPerAppend) {
    // Records holding every third value from 3 on, and one holding 2,147,483,647: after the
    // wrap the counters pass values held, and deletes free values ahead of them.
    constexpr int kRecords = 200;
    {
        auto filler = Cursor("Empresas");
        filler->Modes().Exclusive = true;
        filler->Modes().KeepRecordIds = true;
        filler->OpenCursor();
        for (std::int32_t cod = 1; cod <= kRecords + 1; ++cod) {
            const std::int32_t value = cod <= kRecords ? 3 * cod : INT32_MAX;
            std::vector<std::uint8_t> record = Company(*filler, C(cod, "N"));
            StoreI32LE(record.data() + 5, value);
            SetInt(*filler, record, 6, value);
            Append(*filler, record);
        }
        ASSERT_EQ(filler->GetLastRecordId(), INT32_MAX);
        ASSERT_EQ(filler->GetLastAutoInc(), INT32_MAX);
    }
    auto a = Open("Empresas");
    auto b = Open("Empresas");
    auto checker = Open("Empresas");
    // The RecordIDs (first) and auto-increment values every record but the one with RecordID
    // `except` holds, from one walk of the whole table.
    auto held = [&](std::int32_t except) {
        std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>> values;
        WalkView(*checker, true, [&](const std::uint8_t* record) {
            if (LoadI32LE(record + 5) == except) return;
            values.first.push_back(LoadI32LE(record + 5));
            values.second.push_back(GetInt(*checker, record, 6));
        });
        std::sort(values.first.begin(), values.first.end());
        std::sort(values.second.begin(), values.second.end());
        return values;
    };
    auto firstFree = [](std::int32_t last, const std::vector<std::int32_t>& values) {
        std::int32_t value = NextSequenceValue(last);
        while (std::binary_search(values.begin(), values.end(), value)) {
            value = NextSequenceValue(value);
        }
        return value;
    };
    std::mt19937 random(20220425);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    std::int32_t nextCod = kRecords + 2;
    std::vector<std::uint8_t> record;
    for (int step = 0; step < 250; ++step) {
        SCOPED_TRACE(step);
        // Mostly appends of one cursor, now and then one of the other (which makes each find
        // the other's change), deletes and modifies.
        const int op = pick(0, 39);
        TDataCursor& writer = op == 0 ? *b : *a;
        const std::int32_t lastId = writer.GetLastRecordId();
        const std::int32_t lastSeq = writer.GetLastAutoInc();
        if (op <= 24) {
            record = Company(writer, C(nextCod++, "N"));
            Append(writer, record);
            std::vector<std::uint8_t> current(writer.GetRecordSize());
            ASSERT_EQ(writer.GetCurRecord(current.data()), 0);
            const std::int32_t id = LoadI32LE(current.data() + 5);
            const auto [ids, seqs] = held(id);
            EXPECT_EQ(id, firstFree(lastId, ids));
            EXPECT_EQ(GetInt(writer, current.data(), 6), firstFree(lastSeq, seqs));
            continue;
        }
        // A record picked at random, preferably one whose RecordID the counter meets soon:
        // deleted, or given an auto-increment value just ahead.
        const auto records = Records(*a);
        std::vector<std::int32_t> ahead;
        for (const auto& r : records) {
            const std::int32_t id = LoadI32LE(r.data() + 5);
            if (id > lastId && id <= lastId + 40) ahead.push_back(id);
        }
        const std::int32_t id =
            !ahead.empty() && pick(0, 3) > 0
                ? ahead[static_cast<std::size_t>(pick(0, static_cast<int>(ahead.size()) - 1))]
                : LoadI32LE(records[static_cast<std::size_t>(
                                        pick(0, static_cast<int>(records.size()) - 1))]
                                .data() +
                            5);
        a->SetToBegin();
        std::vector<std::uint8_t> current(a->GetRecordSize());
        while (a->GetNextRecord(current.data()) == 0 && LoadI32LE(current.data() + 5) != id) {
        }
        if (op <= 34) {
            a->DeleteRecord(current.data(), true);
        } else {
            ASSERT_EQ(a->GetCurRecord(current.data(), true), 0);
            SetInt(*a, current, 6, NextSequenceValue(lastSeq) + pick(0, 6));
            a->ModifyRecord(current.data(), {.UnlockAfterPost = true, .Reposition = true});
        }
    }
    ExpectIndexesMatch(*a);
    // 400 appends of one cursor alone: a few lookups each, and the walks of a scan now and
    // then, instead of a walk of every record for each.
    const TCacheStatistics& statistics = a->Table()->DataFile().Statistics();
    const std::uint64_t before = statistics.Hits + statistics.Misses;
    const auto slots = static_cast<std::uint64_t>(a->GetPhysicalRecordCount());
    for (int i = 0; i < 400; ++i) AppendCompany(*a, C(nextCod++, "N"));
    const std::uint64_t lookups = statistics.Hits + statistics.Misses - before;
    EXPECT_LT(lookups, 400u * 20u + 4u * slots) << "slots " << slots;
    const auto ids = held(0).first;
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a RecordID given twice";
}

// A new cursor's first append takes what the cursors before it in this process knew of the
// values records hold (the table still open or closed since) instead of reading every record;
// once another user wrote the table, a transaction was rolled back or the table was emptied it
// reads them all again. Each new RecordID and auto-increment value is the one a look at every
// record gives, also when another user gave a record an auto-increment value just ahead of the
// counter (the value kept from before would pass over it).
TEST_F(EditingTest, SequenceValuesKeptAcrossCursorsWhileNobodyElseWrites) {
    constexpr int kRecords = 150;
    std::int32_t nextCod = 1;
    {
        auto filler = Open("Empresas");
        for (; nextCod <= kRecords; ++nextCod) AppendCompany(*filler, C(nextCod, "N"));
    }
    // Another user: a session of its own engine on the same folder.
    TDataEngine otherEngine;
    otherEngine.BuildLocaleList();
    auto otherSession = std::make_unique<TDataSession>(&otherEngine);
    TDataDirectory* there = otherSession->OpenDataDirectory("Velantrisk", folder.Path(), {});
    auto otherCursor = [&] {
        auto cursor = Cursor("Empresas", there);
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        return cursor;
    };
    // Gives the record of RecordID id the auto-increment value one past the counter's.
    auto giveSeqAhead = [&](TDataCursor& cursor, std::int32_t id) {
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0 && LoadI32LE(record.data() + 5) != id) {
        }
        ASSERT_EQ(LoadI32LE(record.data() + 5), id);
        ASSERT_EQ(cursor.GetCurRecord(record.data(), true), 0);
        SetInt(cursor, record, 6, NextSequenceValue(cursor.GetLastAutoInc()));
        cursor.ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    };
    std::unique_ptr<TDataCursor> reader;  // keeps the table open where a case says so
    enum class TScan { No, Yes, Either };
    struct TCase {
        const char* name;
        std::function<void()> change;
        TScan scan;
    };
    const TCase cases[] = {
        {"the table closed since the last append", [] {}, TScan::No},
        {"another cursor of this process appended, the table kept open",
         [&] {
             reader = Open("Empresas");
             AppendCompany(*Open("Empresas"), C(nextCod++, "N"));
         },
         TScan::No},
        {"another cursor of this process gave a value ahead of the counter",
         [&] { giveSeqAhead(*Open("Empresas"), 3); }, TScan::Either},
        {"another user appended", [&] { AppendCompany(*otherCursor(), C(nextCod++, "N")); },
         TScan::Yes},
        {"another user gave a value ahead of the counter, the table kept open",
         [&] {
             reader = Open("Empresas");
             giveSeqAhead(*otherCursor(), 5);
         },
         TScan::Yes},
        {"another user gave a value ahead of the counter, the table closed",
         [&] { giveSeqAhead(*otherCursor(), 7); }, TScan::Yes},
        {"a transaction that appended was rolled back",
         [&] {
             reader = Open("Empresas");
             directory->StartTransaction({});
             {
                 auto inside = Open("Empresas");
                 for (int i = 0; i < 3; ++i) AppendCompany(*inside, C(nextCod++, "N"));
             }
             directory->RollbackTransaction();
         },
         TScan::Yes},
        {"the table closed again", [] {}, TScan::No},
        {"the table emptied", [&] { Open("Empresas", true)->EmptyTable(); }, TScan::Either},
        {"the table closed after the first append into the empty table", [] {}, TScan::No},
    };
    auto firstFree = [](std::int32_t from, const std::vector<std::int32_t>& held) {
        std::int32_t value = NextSequenceValue(from);
        while (std::find(held.begin(), held.end(), value) != held.end()) {
            value = NextSequenceValue(value);
        }
        return value;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // The values a look at every record gives (by the other user, who reads the files
        // afresh).
        std::int32_t expectedId = 0;
        std::int32_t expectedSeq = 0;
        {
            auto checker = otherCursor();
            std::vector<std::int32_t> ids;
            std::vector<std::int32_t> seqs;
            for (const auto& record : Records(*checker)) {
                ids.push_back(LoadI32LE(record.data() + 5));
                seqs.push_back(GetInt(*checker, record.data(), 6));
            }
            expectedId = firstFree(checker->GetLastRecordId(), ids);
            expectedSeq = firstFree(checker->GetLastAutoInc(), seqs);
        }
        auto writer = Open("Empresas");
        const TCacheStatistics& statistics = writer->Table()->DataFile().Statistics();
        const std::uint64_t before = statistics.Hits + statistics.Misses;
        AppendCompany(*writer, C(nextCod++, "N"));
        const std::uint64_t lookups = statistics.Hits + statistics.Misses - before;
        std::vector<std::uint8_t> current(writer->GetRecordSize());
        ASSERT_EQ(writer->GetCurRecord(current.data()), 0);
        EXPECT_EQ(LoadI32LE(current.data() + 5), expectedId);
        EXPECT_EQ(GetInt(*writer, current.data(), 6), expectedSeq);
        const auto slots = static_cast<std::uint64_t>(writer->GetPhysicalRecordCount());
        if (c.scan == TScan::No) {
            EXPECT_LT(lookups, 20u) << "slots " << slots;
        } else if (c.scan == TScan::Yes) {
            EXPECT_GE(lookups, slots - 1) << "slots " << slots;
        }
        writer.reset();
        reader.reset();
    }
    ExpectIndexesMatch(*Open("Empresas"));
}

// ---- Modify and delete ----

void EditingTest::ModifyAndDelete(const std::string& table, bool exclusive) {
    auto cursor = Open(table, exclusive);
    AppendCompany(*cursor, C(1, "Alfa"));
    AppendCompany(*cursor, C(2, "Beta"));
    AppendCompany(*cursor, C(3, "Gama"));
    // Modify the second: a new key in every index but the primary.
    cursor->SetToRecNo(2);
    ASSERT_EQ(cursor->GetPhysicalRecNo(), 2);
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
    const std::int32_t id = LoadI32LE(record.data() + 5);
    SetText(*cursor, record, 2, "Zeta");
    SetText(*cursor, record, 3, "ZT");
    cursor->ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    EXPECT_FALSE(cursor->Table()->IsRecordLocked(2)) << "unlocked after the post";
    auto records = Records(*cursor);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(GetText(*cursor, records[1].data(), 2), "Zeta");
    EXPECT_EQ(LoadI32LE(records[1].data() + 5), id) << "the RecordID stays";
    const TMD5Digest hash = cursor->ComputeRecordHash(records[1].data());
    EXPECT_EQ(std::memcmp(records[1].data() + 9, hash.data(), hash.size()), 0);
    EXPECT_EQ(cursor->GetLastRecordId(), 3);
    ExpectIndexesMatch(*cursor);
    // A modify to a key another record holds is refused before anything is written.
    cursor->SetToRecNo(2);
    ASSERT_EQ(cursor->GetPhysicalRecNo(), 2);
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
    SetText(*cursor, record, 3, "S1");
    const TRaised raised = Raised([&] {
        cursor->ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    });
    EXPECT_EQ(raised.Code, KESTRA_KEYVIOL);
    EXPECT_EQ(raised.Index, "Sigla");
    EXPECT_NE(raised.Message.find("Duplicate key found in the index 'Sigla' of the table '" +
                                  table + "'"),
              std::string::npos)
        << raised.Message;
    cursor->CancelRecord();
    EXPECT_EQ(GetText(*cursor, Records(*cursor)[1].data(), 3), "ZT");
    ExpectIndexesMatch(*cursor);

    // Delete the first: its slot heads the free chain and the next append takes it.
    cursor->SetToRecNo(1);
    ASSERT_EQ(cursor->GetPhysicalRecNo(), 1);
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    cursor->DeleteRecord(record.data(), true);
    EXPECT_EQ(cursor->GetTableRecordCount(), 2);
    EXPECT_EQ(cursor->GetFreeRecordHead(), 1);
    EXPECT_EQ(Records(*cursor).size(), 2u);
    ExpectIndexesMatch(*cursor);
    std::vector<std::uint8_t> fourth = Company(*cursor, C(4, "Delta"));
    Append(*cursor, fourth);
    EXPECT_EQ(LoadI32LE(fourth.data() + 1), 1) << "the freed slot is reused";
    EXPECT_EQ(cursor->GetPhysicalRecordCount(), 3u);
    records = Records(*cursor);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(LoadI32LE(records[0].data() + 5), 4) << "a new RecordID";
    ExpectIndexesMatch(*cursor);

    // Without a current record (before the first, after the last) nothing is changed.
    cursor->SetToBegin();
    EXPECT_EQ(Raised([&] { cursor->DeleteRecord(record.data(), true); }).Code, KESTRA_NOCURRREC);
    cursor->SetToEnd();
    EXPECT_EQ(Raised([&] {
                  cursor->ModifyRecord(record.data(),
                                       {.UnlockAfterPost = true, .Reposition = true});
              }).Code,
              KESTRA_NOCURRREC);
    EXPECT_EQ(cursor->GetTableRecordCount(), 3);

    // A stale copy is refused.
    std::vector<std::uint8_t> stale = records[2];
    stale[9] ^= 0xFF;
    cursor->SetToRecNo(3);
    ASSERT_EQ(cursor->GetPhysicalRecNo(), 3);
    if (exclusive) {
        // An exclusive cursor is the table's only user: no copy can be stale.
        cursor->DeleteRecord(stale.data(), true);
        EXPECT_EQ(cursor->GetTableRecordCount(), 2);
        cursor.reset();
        EXPECT_TRUE(Verified(table));
        return;
    }
    EXPECT_EQ(Raised([&] { cursor->DeleteRecord(stale.data(), true); }).Code,
              KESTRA_KEYORRECDELETED);
    EXPECT_EQ(cursor->GetTableRecordCount(), 3);
    EXPECT_FALSE(cursor->Table()->IsRecordLocked(3));
    cursor.reset();
    EXPECT_TRUE(Verified(table));
}

TEST_F(EditingTest, ModifyReplacesChangedKeysAndDeleteFreesTheSlot) {
    {
        SCOPED_TRACE("shared");
        ModifyAndDelete("Empresas", false);
    }
    SCOPED_TRACE("exclusive");
    Create(CompaniesDefinition(), "EmpresasX");
    ModifyAndDelete("EmpresasX", true);
}

// A modify whose record comes out as it was stored writes nothing of the record (only the data
// header, which tells of the write); one that changes a byte is written, also when the same
// change is posted twice before the exclusive close writes it back.
TEST_F(EditingTest, ModifyThatLeavesTheRecordAsItWasWritesNothing) {
    struct TCase {
        const char* Name;
        bool Exclusive;
        std::vector<std::string> Names;  // Nome posted by each modify, in order
        bool Written;
    };
    const TCase cases[] = {
        {"same values, shared", false, {"Beta"}, false},
        {"same values, exclusive", true, {"Beta"}, false},
        {"changed, shared", false, {"Delta"}, true},
        {"changed, exclusive", true, {"Delta"}, true},
        {"changed and posted again, exclusive", true, {"Delta", "Delta"}, true},
    };
    int made = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string table = "Mudas" + std::to_string(++made);
        Create(CompaniesDefinition(), table);
        {
            auto cursor = Open(table);
            for (const TCompany& company : {C(1, "Alfa"), C(2, "Beta"), C(3, "Gama")}) {
                AppendCompany(*cursor, company);
            }
            cursor->CloseCursor(false);
        }
        std::uint32_t counter = 0;
        {
            auto cursor = Open(table);
            counter = cursor->Table()->DataFile().Header().ChangeCount;
        }
        int recordWrites = 0;
        SetEngineFileTrace([&](std::string_view file, std::int64_t offset, std::int32_t) {
            if (offset != kTracedFlush && offset != 0 && file.ends_with(".dat")) ++recordWrites;
        });
        {
            auto cursor = Open(table, c.Exclusive);
            std::vector<std::uint8_t> record(cursor->GetRecordSize());
            for (const std::string& nome : c.Names) {
                cursor->SetToRecNo(2);
                ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
                ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
                SetText(*cursor, record, 2, nome);
                cursor->ModifyRecord(record.data(), {.UnlockAfterPost = true});
            }
            cursor->CloseCursor(false);
        }
        SetEngineFileTrace({});
        EXPECT_EQ(recordWrites > 0, c.Written) << recordWrites << " writes past the header";
        auto cursor = Open(table);
        EXPECT_NE(cursor->Table()->DataFile().Header().ChangeCount, counter);
        const auto records = Records(*cursor);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(GetText(*cursor, records[1].data(), 2), c.Names.back());
        const TMD5Digest hash = cursor->ComputeRecordHash(records[1].data());
        EXPECT_EQ(std::memcmp(records[1].data() + 9, hash.data(), hash.size()), 0);
        ExpectIndexesMatch(*cursor);
    }
}

// ---- Triggers and the record-error hook ----

TEST_F(EditingTest, TriggersSurroundEveryWrite) {
    struct TCall {
        TTriggerKind Kind;
        std::int32_t Number;
        bool TriggerContext;
    };
    std::vector<TCall> calls;
    engine.SetOnTrigger([&](TTriggerKind kind, const TRecordEvent& event) {
        EXPECT_EQ(event.Session, session.get());
        EXPECT_NE(dynamic_cast<TDataCursor*>(event.Cursor), nullptr);
        calls.push_back({kind, event.RecordNumber, session->TriggerContext()});
    });
    auto cursor = Open("Empresas");
    AppendCompany(*cursor, C(1, "Alfa"));
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
    SetText(*cursor, record, 2, "Beta");
    cursor->ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    cursor->DeleteRecord(record.data(), true);
    const std::vector<std::pair<TTriggerKind, std::int32_t>> expected = {
        {TTriggerKind::BeforeInsert, -1}, {TTriggerKind::AfterInsert, 1},
        {TTriggerKind::BeforeUpdate, 1},  {TTriggerKind::AfterUpdate, 1},
        {TTriggerKind::BeforeDelete, 1},  {TTriggerKind::AfterDelete, 1}};
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].Kind, expected[i].first) << i;
        EXPECT_EQ(calls[i].Number, expected[i].second) << i;
        EXPECT_TRUE(calls[i].TriggerContext) << i;
    }
    EXPECT_FALSE(session->TriggerContext());

    // Triggers off: none runs.
    calls.clear();
    auto quiet = Cursor("Empresas");
    quiet->Modes().TriggersOff = true;
    quiet->Modes().NaturalOrder = true;
    quiet->OpenCursor();
    AppendCompany(*quiet, C(2, "Gama"));
    EXPECT_TRUE(calls.empty());

    // A before-trigger's error reaches the caller and nothing is written; the record-error hook
    // is not asked.
    bool hookAsked = false;
    engine.SetOnRecordError([&](TRecordErrorKind, const TRecordEvent&, const std::exception&,
                                TRecordErrorAction&) { hookAsked = true; });
    engine.SetOnTrigger([&](TTriggerKind kind, const TRecordEvent&) {
        if (kind == TTriggerKind::BeforeInsert) throw platform::EDatabaseError("refused");
    });
    std::vector<std::uint8_t> refused = Company(*cursor, C(3, "Delta"));
    EXPECT_THROW(Append(*cursor, refused), platform::EDatabaseError);
    EXPECT_FALSE(hookAsked);
    EXPECT_EQ(cursor->GetTableRecordCount(), 1);
}

// The record-error hook's three answers, for each kind of write.
TEST_F(EditingTest, RecordErrorHookRaisesAbortsOrRetries) {
    auto cursor = Open("Empresas");
    AppendCompany(*cursor, C(1, "Alfa"));
    AppendCompany(*cursor, C(2, "Beta"));
    TRecordErrorAction answer = TRecordErrorAction::daFail;
    std::vector<TRecordErrorKind> kinds;
    std::vector<std::int32_t> numbers;
    int mended = 0;
    // On retry the hook mends the record: a free code and a free Sigla.
    engine.SetOnRecordError([&](TRecordErrorKind kind, const TRecordEvent& event,
                                const std::exception& error, TRecordErrorAction& action) {
        EXPECT_NE(dynamic_cast<const EKESTRAEngineError*>(&error), nullptr);
        kinds.push_back(kind);
        numbers.push_back(event.RecordNumber);
        action = answer;
        if (answer == TRecordErrorAction::daRetry) {
            ++mended;
            std::uint8_t bytes[4];
            StoreI32LE(bytes, 8 + mended);
            cursor->SetFieldValue(1, event.RecordData, bytes);
            const std::string sigla = "S" + std::to_string(8 + mended);
            cursor->SetFieldValue(3, event.RecordData,
                                  reinterpret_cast<const std::uint8_t*>(sigla.c_str()));
        }
    });
    std::vector<std::uint8_t> duplicate = Company(*cursor, C(1, "Gama"));
    EXPECT_EQ(Raised([&] { Append(*cursor, duplicate); }).Code, KESTRA_KEYVIOL);
    answer = TRecordErrorAction::daAbort;
    EXPECT_THROW(Append(*cursor, duplicate), platform::EAbort);
    EXPECT_EQ(cursor->GetTableRecordCount(), 2);
    answer = TRecordErrorAction::daRetry;
    Append(*cursor, duplicate);
    EXPECT_EQ(cursor->GetTableRecordCount(), 3);
    EXPECT_EQ(GetInt(*cursor, Records(*cursor)[2].data(), 1), 9);
    EXPECT_EQ(kinds, std::vector<TRecordErrorKind>(3, TRecordErrorKind::Insert));
    EXPECT_EQ(numbers, std::vector<std::int32_t>(3, -1));

    // Update (kind 1) and delete (kind 3) name the record.
    kinds.clear();
    numbers.clear();
    answer = TRecordErrorAction::daFail;
    cursor->SetToRecNo(2);
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
    SetInt(*cursor, record, 1, 1);
    EXPECT_EQ(Raised([&] {
                  cursor->ModifyRecord(record.data(),
                                       {.UnlockAfterPost = true, .Reposition = true});
              }).Code,
              KESTRA_KEYVIOL);
    answer = TRecordErrorAction::daRetry;
    cursor->ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    EXPECT_EQ(GetInt(*cursor, Records(*cursor)[1].data(), 1), 10) << "mended by the hook";
    EXPECT_FALSE(cursor->Table()->IsRecordLocked(2));
    std::vector<std::uint8_t> stale = Records(*cursor)[0];
    stale[9] ^= 1;
    cursor->SetToRecNo(1);
    answer = TRecordErrorAction::daFail;
    EXPECT_EQ(Raised([&] { cursor->DeleteRecord(stale.data(), true); }).Code,
              KESTRA_KEYORRECDELETED);
    EXPECT_EQ(kinds,
              (std::vector<TRecordErrorKind>{TRecordErrorKind::Update, TRecordErrorKind::Update,
                                             TRecordErrorKind::Delete}));
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{2, 2, 1}));
    ExpectIndexesMatch(*cursor);
}

// ---- Retry after a failed write ----

// A write fails after part of it was written; the hook answers retry once. The retry must find
// the table as it was: one record written (or changed, or deleted) once, every index matching.
// The faults: an after-trigger that fails once (the whole write was done), and the third index
// made unreadable (its root moved off the file) which the hook puts right before answering
// (the first indexes were already changed).
TEST_F(EditingTest, RetryUndoesWhatTheFailedAttemptWrote) {
    enum class TFault { AfterTrigger, BrokenIndex };
    enum class TWrite { Append, Modify, Delete };
    struct TCase {
        const char* name;
        TWrite write;
        TFault fault;
    };
    const TCase cases[] = {
        {"append, after-trigger fails", TWrite::Append, TFault::AfterTrigger},
        {"append, third index fails", TWrite::Append, TFault::BrokenIndex},
        {"modify, after-trigger fails", TWrite::Modify, TFault::AfterTrigger},
        {"modify, third index fails", TWrite::Modify, TFault::BrokenIndex},
        {"delete, after-trigger fails", TWrite::Delete, TFault::AfterTrigger},
    };
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = "Retry" + std::to_string(++round);
        Create(CompaniesDefinition(), table);
        auto cursor = Open(table, c.fault == TFault::BrokenIndex);
        AppendCompany(*cursor, C(1, "Alfa"));
        AppendCompany(*cursor, C(2, "Beta"));
        int failures = 0;
        int retries = 0;
        std::uint32_t root = 0;
        const TTriggerKind failing = c.write == TWrite::Append   ? TTriggerKind::AfterInsert
                                     : c.write == TWrite::Modify ? TTriggerKind::AfterUpdate
                                                                 : TTriggerKind::AfterDelete;
        if (c.fault == TFault::AfterTrigger) {
            engine.SetOnTrigger([&](TTriggerKind kind, const TRecordEvent&) {
                if (kind == failing && failures++ == 0) {
                    throw platform::EDatabaseError("after-trigger failed");
                }
            });
        } else {
            const std::uint8_t saved = cursor->IndexNumber();
            cursor->SetCurrentIndex(2);
            root = cursor->GetRootPage();
            cursor->SetRootPage(cursor->GetIndexPageCount() + 50);
            cursor->SetCurrentIndex(saved);
        }
        engine.SetOnRecordError([&](TRecordErrorKind, const TRecordEvent&, const std::exception&,
                                    TRecordErrorAction& action) {
            ++retries;
            if (c.fault == TFault::BrokenIndex) {
                const std::uint8_t saved = cursor->IndexNumber();
                cursor->SetCurrentIndex(2);
                cursor->SetRootPage(root);
                cursor->SetCurrentIndex(saved);
            }
            // One retry only: a second failure is raised.
            action = retries == 1 ? TRecordErrorAction::daRetry : TRecordErrorAction::daFail;
        });
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        auto write = [&] {
            switch (c.write) {
                case TWrite::Append: {
                    std::vector<std::uint8_t> third = Company(*cursor, C(3, "Gama"));
                    Append(*cursor, third);
                    break;
                }
                case TWrite::Modify:
                    cursor->SetToRecNo(2);
                    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
                    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
                    SetInt(*cursor, record, 1, 7);
                    SetText(*cursor, record, 2, "Zeta");
                    SetText(*cursor, record, 3, "ZT");
                    cursor->ModifyRecord(record.data(),
                                         {.UnlockAfterPost = true, .Reposition = true});
                    break;
                case TWrite::Delete:
                    cursor->SetToRecNo(2);
                    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
                    cursor->DeleteRecord(record.data(), true);
                    break;
            }
        };
        EXPECT_NO_THROW(write());
        EXPECT_EQ(retries, 1);
        const auto records = Records(*cursor);
        std::vector<std::int32_t> codes;
        for (const auto& r : records) codes.push_back(GetInt(*cursor, r.data(), 1));
        const std::vector<std::int32_t> expected = c.write == TWrite::Append ? std::vector{1, 2, 3}
                                                   : c.write == TWrite::Modify ? std::vector{1, 7}
                                                                               : std::vector{1};
        EXPECT_EQ(codes, expected);
        EXPECT_EQ(cursor->GetTableRecordCount(), static_cast<std::int32_t>(expected.size()));
        EXPECT_FALSE(cursor->Table()->IsRecordLocked(2));
        EXPECT_FALSE(cursor->Table()->IsRecordLocked(3));
        ExpectIndexesMatch(*cursor);
        engine.SetOnTrigger(nullptr);
        engine.SetOnRecordError(nullptr);
        cursor.reset();
        EXPECT_TRUE(Verified(table));
    }
}

// When the undo cannot be done - here another cursor deleted the record the failed attempt
// wrote before the hook answered - no retry runs and the attempt's error is raised.
TEST_F(EditingTest, RetryIsNotOfferedWhenTheUndoFails) {
    auto cursor = Open("Empresas");
    auto other = Open("Empresas");
    engine.SetOnTrigger([&](TTriggerKind kind, const TRecordEvent&) {
        if (kind == TTriggerKind::AfterInsert)
            throw platform::EDatabaseError("after-trigger failed");
    });
    int asked = 0;
    engine.SetOnRecordError([&](TRecordErrorKind, const TRecordEvent&, const std::exception&,
                                TRecordErrorAction& action) {
        ++asked;
        std::vector<std::uint8_t> record(other->GetRecordSize());
        other->SetToBegin();
        EXPECT_EQ(other->GetNextRecord(record.data()), 0);
        other->DeleteRecord(record.data(), true);
        action = TRecordErrorAction::daRetry;
    });
    std::vector<std::uint8_t> record = Company(*cursor, C(1, "Alfa"));
    try {
        Append(*cursor, record);
        ADD_FAILURE() << "the after-trigger's error was not raised";
    } catch (const platform::EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "after-trigger failed");
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(cursor->GetTableRecordCount(), 0);
    EXPECT_TRUE(Records(*cursor).empty());
    ExpectIndexesMatch(*cursor);
}

// ---- Model-based ----

// Random appends, modifies and deletes on both tables against an in-memory model of what each
// table must hold (keyed by RecordID); every few steps and at the end each table is walked in
// natural order and compared with the model, and every index is walked and checked against the
// records. The agencies' RecordID counter starts just below its highest value, so it goes round
// on the way.
TEST_F(EditingTest, RandomWritesMatchAModel) {
    {
        auto exclusive = Open("Agencias", true);
        exclusive->SetLastRecordId(INT32_MAX - 40);
    }
    struct TRow {
        std::int32_t Cod;
        std::string Nome;
        std::int32_t Other;  // Sigla number (companies) or Empresa (agencies)
    };
    std::mt19937 random(20221212);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const char* names[] = {"Alfa", "Beta", "Gama", "Delta", "Zeta"};
    for (const char* table : {"Empresas", "Agencias"}) {
        SCOPED_TRACE(table);
        const bool companies = std::string_view(table) == "Empresas";
        auto cursor = Open(table);
        std::map<std::int32_t, TRow> model;
        auto make = [&](const TRow& row) {
            return companies
                       ? Company(*cursor, C(row.Cod, row.Nome, "S" + std::to_string(row.Other)))
                       : Agency(*cursor, row.Cod, row.Other, row.Nome);
        };
        // The unique keys a row would clash on: Cod always, Sigla in companies.
        auto clashes = [&](const TRow& row, std::int32_t except) {
            return std::any_of(model.begin(), model.end(), [&](const auto& entry) {
                return entry.first != except && (entry.second.Cod == row.Cod ||
                                                 (companies && entry.second.Other == row.Other));
            });
        };
        // Positions the cursor on the record with that RecordID; returns its bytes.
        auto seek = [&](std::int32_t id) {
            std::vector<std::uint8_t> record(cursor->GetRecordSize());
            cursor->SetToBegin();
            while (cursor->GetNextRecord(record.data()) == 0) {
                if (LoadI32LE(record.data() + 5) == id) return record;
            }
            ADD_FAILURE() << "no record " << id;
            return record;
        };
        auto compare = [&](int step) {
            const auto records = Records(*cursor);
            ASSERT_EQ(records.size(), model.size()) << "step " << step;
            for (const auto& record : records) {
                const std::int32_t id = LoadI32LE(record.data() + 5);
                const auto found = model.find(id);
                ASSERT_NE(found, model.end()) << "step " << step << " RecordID " << id;
                EXPECT_EQ(GetInt(*cursor, record.data(), 1), found->second.Cod) << step;
                EXPECT_EQ(GetText(*cursor, record.data(), companies ? 2 : 3), found->second.Nome)
                    << step;
            }
            EXPECT_EQ(cursor->GetTableRecordCount(), static_cast<std::int32_t>(model.size()));
            ExpectIndexesMatch(*cursor);
        };
        for (int step = 1; step <= 300; ++step) {
            const int op = model.empty() ? 0 : pick(0, 9);
            TRow row{pick(1, 40), names[pick(0, 4)], pick(1, 40)};
            if (op < 5) {
                std::vector<std::uint8_t> record = make(row);
                const TRaised raised = Raised([&] { Append(*cursor, record); });
                EXPECT_EQ(raised.Code, clashes(row, 0) ? KESTRA_KEYVIOL : 0) << "step " << step;
                if (raised.Code == 0) {
                    std::vector<std::uint8_t> current(cursor->GetRecordSize());
                    ASSERT_EQ(cursor->GetCurRecord(current.data()), 0);
                    const std::int32_t id = LoadI32LE(current.data() + 5);
                    EXPECT_EQ(model.count(id), 0u) << "a RecordID given twice";
                    model[id] = row;
                }
                continue;
            }
            auto it = model.begin();
            std::advance(it, pick(0, static_cast<int>(model.size()) - 1));
            const std::int32_t id = it->first;
            std::vector<std::uint8_t> record = seek(id);
            if (op < 8) {
                ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
                std::vector<std::uint8_t> image = make(row);
                std::memcpy(image.data(), record.data(), kRecordHeaderSize);
                if (companies) {
                    // The auto-increment field keeps its value.
                    std::memcpy(image.data() + cursor->GetFieldDef(6).Offset,
                                record.data() + cursor->GetFieldDef(6).Offset, 5);
                }
                const TRaised raised = Raised([&] {
                    cursor->ModifyRecord(image.data(),
                                         {.UnlockAfterPost = true, .Reposition = true});
                });
                EXPECT_EQ(raised.Code, clashes(row, id) ? KESTRA_KEYVIOL : 0) << "step " << step;
                if (raised.Code == 0) {
                    it->second = row;
                } else {
                    cursor->CancelRecord();
                }
            } else {
                cursor->DeleteRecord(record.data(), true);
                model.erase(it);
            }
            if (step % 50 == 0) compare(step);
        }
        compare(300);
        if (!companies) {
            EXPECT_LT(cursor->GetLastRecordId(), 1000) << "the counter went round";
        }
    }
    // (The agencies' counter went round, which the verification reports as a counter below the
    // highest RecordID; the rest of that table is checked above.)
    EXPECT_TRUE(Verified("Empresas"));
}

TEST_F(EditingTest, AppendsInKeyOrderAcrossPageSplitsLeaveATableThatVerifies) {
    // Rising keys on every index (the unique code and initials, the names in runs of equal
    // values) on 1,024-byte pages: the leaves split at the right edge again and again. Among
    // them the record just appended is deleted now and then (the last key goes), and now and
    // then a key below all others comes.
    TTableDefinition definition = CompaniesDefinition();
    definition.IndexPageSize = 1024;
    Create(definition, "Crescente");
    auto cursor = Open("Crescente");
    std::map<std::int32_t, std::string> model;
    for (std::int32_t i = 1; i <= 1500; ++i) {
        const std::int32_t cod = i % 97 == 0 ? -i : i;
        char nome[16];
        std::snprintf(nome, sizeof nome, "Nome %04d", i / 5);
        AppendCompany(*cursor, C(cod, nome, "S" + std::to_string(100000 + i)));
        model[cod] = nome;
        if (i % 7 == 0) {
            std::vector<std::uint8_t> record(cursor->GetRecordSize());
            ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
            ASSERT_EQ(GetInt(*cursor, record.data(), 1), cod);
            cursor->DeleteRecord(record.data(), true);
            model.erase(cod);
        }
    }
    ExpectIndexesMatch(*cursor);
    EXPECT_EQ(cursor->GetTableRecordCount(), static_cast<std::int32_t>(model.size()));
    // The primary index walks the codes in the model's order.
    cursor->SwitchIndex(0);
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    cursor->SetToBegin();
    auto expected = model.begin();
    while (cursor->GetNextRecord(record.data()) == 0) {
        ASSERT_NE(expected, model.end());
        EXPECT_EQ(GetInt(*cursor, record.data(), 1), expected->first);
        EXPECT_EQ(GetText(*cursor, record.data(), 2), expected->second);
        ++expected;
    }
    EXPECT_EQ(expected, model.end());
    cursor.reset();
    EXPECT_TRUE(Verified("Crescente"));
}

// ---- Two processes ----

enum class EditOp : std::int32_t { Exit, Open, Protocol, Append, Edit, Modify, Cancel, Delete };
using EditPeer = testsupport::CommandPeer<EditOp>;

// The peer: its own engine and session, a natural-order cursor on "Agencias" of the folder it
// is told, no lock retries. Append answers the new RecordID; Edit, Modify and Delete work on the
// record with the code given.
void ServeEdits(int in, int out) {
    std::unique_ptr<TDataEngine> engine;
    std::unique_ptr<TDataSession> session;
    std::unique_ptr<TDataCursor> cursor;
    std::vector<std::uint8_t> record;
    // The records as they stand (another process may have written since the last read).
    auto seek = [&](std::int32_t cod) {
        cursor->Refresh();
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            if (EditingTest::GetInt(*cursor, record.data(), 1) == cod) return true;
        }
        return false;
    };
    ServeCommands<EditOp>(in, out, [&](const EditPeer::Command& command) -> std::int64_t {
        switch (command.op) {
            case EditOp::Open: {
                engine = std::make_unique<TDataEngine>();
                session = std::make_unique<TDataSession>(engine.get());
                session->SetLockRetryCount(0);
                session->SetLockWaitTime(1);
                TDataDirectory* directory =
                    session->OpenDataDirectory("Velantrisk", command.name, {});
                cursor = std::make_unique<TDataCursor>(directory);
                cursor->SetTableName("Agencias");
                cursor->Modes().NaturalOrder = true;
                cursor->OpenCursor();
                record.assign(cursor->GetRecordSize(), 0);
                break;
            }
            case EditOp::Protocol:
                session->SetLockProtocol(command.a != 0 ? TLockProtocol::lpOptimistic
                                                        : TLockProtocol::lpPessimistic);
                break;
            case EditOp::Append: {
                std::vector<std::uint8_t> fresh =
                    EditingTest::Agency(*cursor, static_cast<std::int32_t>(command.a),
                                        static_cast<std::int32_t>(command.b), "Peer");
                EditingTest::Append(*cursor, fresh);
                cursor->GetCurRecord(record.data());
                return LoadI32LE(record.data() + 5);
            }
            case EditOp::Edit:
                if (!seek(static_cast<std::int32_t>(command.a))) return -1;
                cursor->GetCurRecord(record.data(), true);
                break;
            case EditOp::Modify:
                EditingTest::SetText(*cursor, record, 3, command.name);
                cursor->ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
                break;
            case EditOp::Cancel:
                cursor->CancelRecord();
                break;
            case EditOp::Delete:
                if (!seek(static_cast<std::int32_t>(command.a))) return -1;
                cursor->DeleteRecord(record.data(), true);
                break;
            case EditOp::Exit:
                break;
        }
        return 0;
    });
}

TEST_F(EditingTest, TwoProcessesWriteOneTable) {
    EditPeer peer(ServeEdits);
    session->SetLockRetryCount(0);
    session->SetLockWaitTime(1);
    auto cursor = Open("Agencias");
    ASSERT_EQ(peer.Run(EditOp::Open, folder.Path()), 0);
    auto seek = [&](std::int32_t cod) {
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            if (GetInt(*cursor, record.data(), 1) == cod) return record;
        }
        ADD_FAILURE() << "no record with code " << cod;
        return record;
    };

    // Appends in turn: every record once, each RecordID once, the other's keys refused.
    for (std::int32_t i = 0; i < 20; ++i) {
        std::vector<std::uint8_t> record = Agency(*cursor, 2 * i + 2, 1, "Main");
        Append(*cursor, record);
        EXPECT_GT(peer.Run(EditOp::Append, {}, 2 * i + 1, 2), 0);
    }
    std::vector<std::uint8_t> taken = Agency(*cursor, 1, 1, "Main");
    EXPECT_EQ(Raised([&] { Append(*cursor, taken); }).Code, KESTRA_KEYVIOL);
    EXPECT_EQ(peer.Run(EditOp::Append, {}, 2, 2), -KESTRA_KEYVIOL);
    cursor->Refresh();
    const auto records = Records(*cursor);
    ASSERT_EQ(records.size(), 40u);
    std::vector<std::int32_t> ids;
    for (const auto& record : records) ids.push_back(LoadI32LE(record.data() + 5));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a RecordID twice";
    EXPECT_EQ(ids.back(), 40);
    ExpectIndexesMatch(*cursor);

    // Pessimistic: this edit's lock keeps the peer's edit out until the post.
    std::vector<std::uint8_t> record = seek(2);
    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
    EXPECT_EQ(peer.Run(EditOp::Edit, {}, 2), -KESTRA_RECLOCKFAILED);
    SetText(*cursor, record, 3, "Main2");
    cursor->ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    EXPECT_EQ(peer.Run(EditOp::Edit, {}, 2), 0);
    EXPECT_EQ(peer.Run(EditOp::Modify, "Peer2"), 0);
    cursor->Refresh();
    EXPECT_EQ(GetText(*cursor, seek(2).data(), 3), "Peer2");

    // Optimistic: no lock while editing; the second post of the same record is refused, and
    // so is a post of a record the peer deleted.
    session->SetLockProtocol(TLockProtocol::lpOptimistic);
    ASSERT_EQ(peer.Run(EditOp::Protocol, {}, 1), 0);
    record = seek(4);
    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
    EXPECT_EQ(peer.Run(EditOp::Edit, {}, 4), 0);
    EXPECT_EQ(peer.Run(EditOp::Modify, "Peer4"), 0);
    SetText(*cursor, record, 3, "Main4");
    EXPECT_EQ(Raised([&] {
                  cursor->ModifyRecord(record.data(),
                                       {.UnlockAfterPost = true, .Reposition = true});
              }).Code,
              KESTRA_KEYORRECDELETED);
    cursor->CancelRecord();
    record = seek(4);
    EXPECT_EQ(GetText(*cursor, record.data(), 3), "Peer4");
    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
    SetText(*cursor, record, 3, "Main4");
    cursor->ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    record = seek(6);
    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
    EXPECT_EQ(peer.Run(EditOp::Delete, {}, 6), 0);
    EXPECT_EQ(Raised([&] {
                  cursor->ModifyRecord(record.data(),
                                       {.UnlockAfterPost = true, .Reposition = true});
              }).Code,
              KESTRA_KEYORRECDELETED);
    cursor->CancelRecord();
    EXPECT_EQ(peer.Run(EditOp::Delete, {}, 4), 0) << "the peer sees this process's post";

    // Change detection: without StrictChangeDetection another process's write shows at this
    // cursor's next write or Refresh; with it, at the next read.
    cursor->Refresh();
    const std::size_t before = Records(*cursor).size();
    EXPECT_EQ(before, 38u);
    session->SetStrictChangeDetection(false);
    EXPECT_GT(peer.Run(EditOp::Append, {}, 1001, 3), 0);
    EXPECT_EQ(Records(*cursor).size(), before);
    session->SetStrictChangeDetection(true);
    EXPECT_EQ(Records(*cursor).size(), before + 1);
    ExpectIndexesMatch(*cursor);
}

// ---- The text index and BLOB values ----

// A table with a text-indexed title and a memo: the words and the memo's chain follow every
// append, modify and delete, and the table verifies sound after each.
TEST_F(EditingTest, TextWordsAndBlobValuesFollowEveryWrite) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", T::Integer), Field(2, "Titulo", T::String, 40),
                         Field(3, "Obs", T::Blob, 0, TFieldSubType::Memo)};
    definition.Indexes = {Index("", {1}, true)};
    definition.TextIndex.FieldNumbers[0] = 2;
    definition.TextIndex.FieldCount = 1;
    Create(definition, "Notas");
    auto cursor = Open("Notas");
    auto put = [&](std::vector<std::uint8_t>& record, const std::string& text) {
        std::uint32_t size = 0;
        // Freed when the post is done, as the dataset component opens them.
        cursor->OpenBlob(3, record.data(), size, true, true, TBlobOpenMode::ReadWrite);
        cursor->TruncateBlob(3, record.data(), true, 0);
        cursor->PutBlob(3, record.data(), true, static_cast<std::uint32_t>(text.size()),
                        text.data(), 0);
    };
    auto memo = [&]() {
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        EXPECT_EQ(cursor->GetCurRecord(record.data()), 0);
        std::uint32_t size = 0;
        cursor->OpenBlob(3, record.data(), size, false, true, TBlobOpenMode::Read);
        std::string text(size, '\0');
        cursor->GetBlob(3, record.data(), true, size, text.data(), 0);
        cursor->FreeBlob(3, record.data(), true);
        return text;
    };
    auto found = [&](const std::string& words) {
        TRecordsBitmap bitmap;
        bitmap.SetSize(static_cast<std::int32_t>(cursor->GetPhysicalRecordCount()));
        cursor->TextSearchIntoBitmap(bitmap, 2, words, "Titulo");
        std::vector<std::int32_t> records;
        std::int32_t record = 0;
        while (bitmap.FindNext(record, 1)) records.push_back(record);
        return records;
    };
    const std::string longText(3000, 'm');

    std::vector<std::uint8_t> record = NewRecord(*cursor);
    SetInt(*cursor, record, 1, 1);
    SetText(*cursor, record, 2, "red fox");
    put(record, longText);
    Append(*cursor, record);
    std::vector<std::uint8_t> second = NewRecord(*cursor);
    SetInt(*cursor, second, 1, 2);
    SetText(*cursor, second, 2, "brown fox");
    Append(*cursor, second);
    cursor->SetToRecNo(1);
    EXPECT_EQ(memo(), longText);
    EXPECT_EQ(found("fox"), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(found("red"), (std::vector<std::int32_t>{1}));

    // Modify the first: new words, a shorter memo.
    cursor->SetToRecNo(1);
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
    SetText(*cursor, record, 2, "grey wolf");
    put(record, "short");
    cursor->ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    EXPECT_EQ(memo(), "short");
    EXPECT_EQ(found("red"), std::vector<std::int32_t>{});
    EXPECT_EQ(found("wolf"), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(found("fox"), (std::vector<std::int32_t>{2}));

    // Delete it: its words and its chain go.
    cursor->SetToRecNo(1);
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    cursor->DeleteRecord(record.data(), true);
    EXPECT_EQ(found("wolf"), std::vector<std::int32_t>{});
    EXPECT_EQ(found("fox"), (std::vector<std::int32_t>{2}));
    cursor.reset();
    EXPECT_TRUE(Verified("Notas"));
}

// In index order a write with reposition leaves the cursor on the record at its place in the
// index: the next and prior records are its neighbours by key.
TEST_F(EditingTest, RepositionFollowsTheRecordInIndexOrder) {
    auto cursor = Cursor("Empresas");
    cursor->OpenCursor();
    AppendCompany(*cursor, C(10, "Alfa"));
    AppendCompany(*cursor, C(30, "Gama"));
    AppendCompany(*cursor, C(20, "Beta"));
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    auto code = [&] { return GetInt(*cursor, record.data(), 1); };
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    EXPECT_EQ(code(), 20);
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    EXPECT_EQ(code(), 30);
    ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
    ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
    EXPECT_EQ(code(), 10);

    // A new key moves the record; the cursor goes with it.
    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
    SetInt(*cursor, record, 1, 40);
    cursor->ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    EXPECT_EQ(code(), 40);
    EXPECT_EQ(cursor->GetRecNo(), 3);
    EXPECT_EQ(cursor->GetNextRecord(record.data()), KESTRA_EOF);

    // After a delete the cursor stands on the record that followed.
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    EXPECT_EQ(code(), 20);
    cursor->DeleteRecord(record.data(), true);
    ASSERT_EQ(cursor->GetCurRecord(record.data()), 0);
    EXPECT_EQ(code(), 30);
    EXPECT_EQ(cursor->GetRecordCount(), 2);
}

}  // namespace
}  // namespace engine::cursor::cursortest
