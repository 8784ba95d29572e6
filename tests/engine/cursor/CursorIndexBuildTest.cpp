// Adding and deleting an index on a table that holds records: the keys built from the records,
// duplicates under a unique index, the primary index given back to RecordID, and the guards.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/support/ChildProcess.h"

namespace engine::cursor::cursortest {
namespace {

// Cod (Integer, the unique primary index), Nome (String 20), Cidade (String 20).
TTableDefinition PeopleDefinition() {
    TTableDefinition definition;
    definition.IndexPageSize = 1024;
    definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                         Field(2, "Nome", TFieldDataType::String, 20),
                         Field(3, "Cidade", TFieldDataType::String, 20)};
    definition.Indexes.push_back(Index("", {1}, true));
    return definition;
}

struct TPerson {
    std::int32_t Code;
    std::string Name;
    std::string City;
};

// Appended in this order; names repeat, and so do cities.
const std::vector<TPerson> kPeople = {
    {7, "Rui", "Porto"},  {3, "Ana", "Braga"},   {9, "Rui", "Faro"},   {1, "Eva", "Porto"},
    {5, "Ana", "Lisboa"}, {8, "Bia", "Braga"},   {2, "Eva", "Faro"},   {6, "Ivo", "Porto"},
    {4, "Ana", "Lisboa"}, {10, "Zeca", "Evora"}, {11, "Ana", "Porto"}, {12, "Bia", "Faro"},
};

struct TLogged {
    std::vector<std::string> lines;
    int questions = 0;
    bool answer = true;
};

void OnLog(void* owner, std::string_view line) {
    static_cast<TLogged*>(owner)->lines.emplace_back(line);
}

void OnDataLost(void* owner, TDataLossCause cause, std::string_view context, bool& go,
                bool& /*stopAsking*/) {
    auto* logged = static_cast<TLogged*>(owner);
    ++logged->questions;
    EXPECT_EQ(cause, TDataLossCause::dlKeyViolation);
    EXPECT_EQ(context, "PorNome");
    go = logged->answer;
}

class CursorIndexBuildTest : public CursorTest {
  protected:
    CursorIndexBuildTest() {
        Create(PeopleDefinition());
        writer = Exclusive();
        for (const TPerson& person : kPeople) Append(person);
    }

    std::unique_ptr<TDataCursor> Exclusive(std::string_view table = "Agencias") {
        auto cursor = Cursor(table);
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        return cursor;
    }

    void Append(const TPerson& person) {
        TDataCursor& c = *writer;
        std::vector<std::uint8_t> record(c.GetRecordSize());
        c.InitRecord(record.data());
        std::uint8_t value[4];
        StoreI32LE(value, person.Code);
        c.SetFieldValue(1, record.data(), value);
        c.SetFieldValue(2, record.data(),
                        reinterpret_cast<const std::uint8_t*>(person.Name.c_str()));
        c.SetFieldValue(3, record.data(),
                        reinterpret_cast<const std::uint8_t*>(person.City.c_str()));
        c.AppendRecord(record.data(), {.ComputeHash = true});
    }

    // The codes in the order of the index of that name, walked forward from the start.
    static std::vector<std::int32_t> Walk(TDataCursor& cursor, std::string_view index) {
        cursor.SetIndexName(index);
        cursor.SetToBegin();
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        std::vector<std::int32_t> codes;
        while (cursor.GetNextRecord(record.data()) == 0) {
            std::uint8_t value[4] = {};
            cursor.GetFieldValue(1, record.data(), value);
            codes.push_back(LoadI32LE(value));
        }
        return codes;
    }

    // The codes of the people kept, ordered by (name, then the order of their appends), or
    // by (city, code) - the orders of a non-unique index on Nome and a unique one on Cidade, Cod.
    static std::vector<std::int32_t> ByName(const std::vector<TPerson>& people) {
        std::vector<TPerson> sorted = people;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const TPerson& a, const TPerson& b) { return a.Name < b.Name; });
        std::vector<std::int32_t> codes;
        for (const TPerson& person : sorted) codes.push_back(person.Code);
        return codes;
    }
    static std::vector<std::int32_t> ByCityAndCode(const std::vector<TPerson>& people) {
        std::vector<TPerson> sorted = people;
        std::sort(sorted.begin(), sorted.end(), [](const TPerson& a, const TPerson& b) {
            return std::tie(a.City, a.Code) < std::tie(b.City, b.Code);
        });
        std::vector<std::int32_t> codes;
        for (const TPerson& person : sorted) codes.push_back(person.Code);
        return codes;
    }
    static std::vector<std::int32_t> ByCode(const std::vector<TPerson>& people) {
        std::vector<std::int32_t> codes;
        for (const TPerson& person : people) codes.push_back(person.Code);
        std::sort(codes.begin(), codes.end());
        return codes;
    }

    // Deletes the records whose code the test picks, found through the primary index; the
    // people left.
    std::vector<TPerson> RemoveWhere(const std::vector<TPerson>& from,
                                     const std::function<bool(std::int32_t)>& picked) {
        std::vector<TPerson> left;
        std::vector<std::uint8_t> values(writer->GetRecordSize());
        std::vector<std::uint8_t> record(writer->GetRecordSize());
        writer->SetIndexName("");
        for (const TPerson& person : from) {
            if (!picked(person.Code)) {
                left.push_back(person);
                continue;
            }
            writer->InitRecord(values.data());
            std::uint8_t value[4];
            StoreI32LE(value, person.Code);
            writer->SetFieldValue(1, values.data(), value);
            EXPECT_TRUE(writer->Find(false, values.data(), record.data(), 0, false, 0));
            writer->DeleteRecord(record.data(), false);
        }
        return left;
    }

    std::unique_ptr<TDataCursor> writer;
};

TEST_F(CursorIndexBuildTest, NewIndexesHoldEveryRecordInKeyOrder) {
    writer->AddSecondaryIndex(Index("PorNome", {2}), false);
    writer->AddSecondaryIndex(Index("PorCidade", {3, 1}, true), false);
    ASSERT_EQ(writer->GetIndexCount(), 2);
    EXPECT_EQ(writer->GetTableRecordCount(), static_cast<std::int32_t>(kPeople.size()));
    EXPECT_EQ(Walk(*writer, "PorNome"), ByName(kPeople));
    EXPECT_EQ(Walk(*writer, "porcidade"), ByCityAndCode(kPeople));
    EXPECT_EQ(Walk(*writer, ""), ByCode(kPeople));

    // Later edits keep the new keys too.
    Append({13, "Ana", "Aveiro"});
    std::vector<TPerson> all = kPeople;
    all.push_back({13, "Ana", "Aveiro"});
    EXPECT_EQ(Walk(*writer, "PorNome"), ByName(all));
    EXPECT_EQ(Walk(*writer, "PorCidade"), ByCityAndCode(all));
    writer->CloseCursor(false);
    EXPECT_TRUE(Verified());

    auto reader = Exclusive();
    EXPECT_EQ(Walk(*reader, "PorCidade"), ByCityAndCode(all)) << "the index is in the file";
}

TEST_F(CursorIndexBuildTest, DuplicatesUnderAUniqueIndexAreDroppedAndLoggedOrRefused) {
    // Under a unique index on Nome only the first Ana, Rui, Eva and Bia (in slot order) stay.
    std::vector<TPerson> firsts;
    std::vector<std::string> dropped;
    for (std::size_t slot = 0; slot < kPeople.size(); ++slot) {
        const TPerson& person = kPeople[slot];
        const bool seen = std::any_of(firsts.begin(), firsts.end(),
                                      [&](const TPerson& p) { return p.Name == person.Name; });
        if (!seen) {
            firsts.push_back(person);
        } else {
            dropped.push_back("Duplicate key in index PorNome for physical record # " +
                              std::to_string(slot + 1) + " (logical record ID of " +
                              std::to_string(slot + 1) + "), physical record deleted");
        }
    }
    struct TCase {
        const char* name;
        bool dropDuplicates;
        bool handler;
        bool answer;
        int questions;
        bool refused;
    };
    const TCase cases[] = {
        {"dropped without a question", true, true, false, 0, false},
        {"dropped after continue", false, true, true, static_cast<int>(dropped.size()), false},
        {"no handler goes on", false, false, false, 0, false},
        {"refused on stop", false, true, false, 1, true},
    };
    int run = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = "Pessoas" + std::to_string(++run);
        Create(PeopleDefinition(), table);
        writer = Exclusive(table);
        for (const TPerson& person : kPeople) Append(person);

        TLogged logged;
        logged.answer = c.answer;
        writer->SetLogHandler(&logged, OnLog);
        writer->SetDataLostHandler(c.handler ? &logged : nullptr, c.handler ? OnDataLost : nullptr);
        const TRaised raised = Raised(
            [&] { writer->AddSecondaryIndex(Index("PorNome", {2}, true), c.dropDuplicates); });
        EXPECT_EQ(logged.questions, c.questions);
        if (c.refused) {
            EXPECT_EQ(raised.Code, KESTRA_KEYVIOL);
            EXPECT_EQ(raised.Index, "PorNome");
            EXPECT_TRUE(logged.lines.empty());
            EXPECT_EQ(writer->GetIndexCount(), 0);
            EXPECT_EQ(Walk(*writer, ""), ByCode(kPeople)) << "every record stays";
        } else {
            EXPECT_EQ(raised.Code, 0) << raised.Message;
            EXPECT_EQ(logged.lines, dropped);
            EXPECT_EQ(writer->GetTableRecordCount(), static_cast<std::int32_t>(firsts.size()));
            EXPECT_EQ(Walk(*writer, "PorNome"), ByName(firsts));
            EXPECT_EQ(Walk(*writer, ""), ByCode(firsts));
        }
        writer->CloseCursor(false);
        EXPECT_TRUE(Verified(table));
    }
}

// Builds over thousands of records fill many pages on several levels at once: every index
// (uncompressed and compressed, unique and not) walks in key order, verifies, and takes later
// appends and deletions; a forced rebuild of the repair does the same. Some slots are deleted
// before the build, and names share long prefixes (what the compression folds).
TEST_F(CursorIndexBuildTest, ManyPageBuildsAreSoundAndTakeLaterChanges) {
    Create(PeopleDefinition(), "Muitos");
    writer = Exclusive("Muitos");
    constexpr int kCount = 2000;
    std::vector<TPerson> people;
    for (int i = 0; i < kCount; ++i) {
        // Codes in scrambled order; about three people per name.
        const std::int32_t code = static_cast<std::int32_t>((i * 7919) % kCount) + 1;
        people.push_back({code, "Nome" + std::to_string((code * 31) % 1000),
                          "Cidade" + std::to_string(code % 97)});
        Append(people.back());
    }
    auto remove = [&](const std::vector<TPerson>& from, auto&& picked) {
        return RemoveWhere(from, picked);
    };
    // Every seventh record goes again before the build.
    const std::vector<TPerson> kept = remove(people, [](std::int32_t code) { return code % 7 == 0; });
    TIndexDescriptor compressed = Index("PorNomeC", {2});
    compressed.Compression = icFull;
    writer->AddSecondaryIndex(Index("PorNome", {2}), false);
    writer->AddSecondaryIndex(Index("PorCidade", {3, 1}, true), false);
    writer->AddSecondaryIndex(compressed, false);
    auto check = [&](const std::vector<TPerson>& expected, const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(Walk(*writer, "PorNome"), ByName(expected));
        EXPECT_EQ(Walk(*writer, "PorNomeC"), ByName(expected));
        EXPECT_EQ(Walk(*writer, "PorCidade"), ByCityAndCode(expected));
        EXPECT_EQ(Walk(*writer, ""), ByCode(expected));
        for (int slot = 0; slot <= writer->GetIndexCount(); ++slot) {
            writer->SetCurrentIndex(static_cast<std::uint8_t>(slot));
            EXPECT_EQ(writer->CheckIndexTree(true), expected.size()) << "index " << slot;
        }
        writer->CloseCursor(false);
        EXPECT_TRUE(Verified("Muitos"));
        writer = Exclusive("Muitos");
    };
    check(kept, "built");

    // Appends land in full leaves (splits) and deletions empty some (merges).
    std::vector<TPerson> changed = remove(kept, [](std::int32_t code) { return code % 5 == 0; });
    for (int i = 0; i < 500; ++i) {
        const TPerson person{kCount + 1 + i, "Nome" + std::to_string((i * 37) % 1000),
                             "Cidade" + std::to_string(i % 97)};
        Append(person);
        changed.push_back(person);
    }
    check(changed, "changed after the build");

    writer->CloseCursor(false);
    {
        auto repair = Cursor("Muitos");
        repair->Modes().Exclusive = true;
        EXPECT_TRUE(repair->RepairTable({.ForceIndexRebuild = true}));
    }
    writer = Exclusive("Muitos");
    check(changed, "rebuilt by the repair");
}

// A forced repair builds every tree again from sorted keys: each index then walks in the order
// its keys had when they went in one by one with the appends. Keys that compare as plain
// bytes (no locale) and by the table's locale; names sharing their first 30 characters (the
// sort goes past its first rounds of 8 bytes), repeated, differing only in case; descending,
// case-insensitive, composite and unique indexes side by side; slots left deleted; a table
// without records.
TEST_F(CursorIndexBuildTest, RebuiltTreesKeepTheOrderOfKeysInsertedOneByOne) {
    struct TCase {
        const char* Name;
        std::uint32_t LocaleId;
        int Count;
        int DeleteEvery;  // 0: none
    };
    const TCase cases[] = {
        {"keys as bytes", 0, 600, 5},
        {"keys by the locale", 1046, 600, 5},
        {"no records", 0, 0, 0},
        {"every record deleted", 0, 40, 1},
    };
    const char* const kVariants[] = {"alfa", "Alfa", "ALFA", "beta", "Beta", "gama", "Gama"};
    int number = 0;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const std::string table = "Ordem" + std::to_string(++number);
        TTableDefinition definition = PeopleDefinition();
        definition.LocaleId = test.LocaleId;
        definition.Fields[1].Size = 40;
        auto index = [](const char* name, std::vector<std::int16_t> fields, bool unique,
                        bool descending, bool noCase) {
            TIndexDescriptor made = Index(name, std::move(fields), unique);
            made.FieldDescending[0] = descending ? 1 : 0;
            made.CaseInsensitive = noCase ? 1 : 0;
            return made;
        };
        definition.Indexes.push_back(index("PorNome", {2}, false, false, false));
        definition.Indexes.push_back(index("PorNomeSemCaixa", {2}, false, false, true));
        definition.Indexes.push_back(index("PorNomeDesc", {2}, false, true, false));
        definition.Indexes.push_back(index("PorCidadeNome", {3, 2}, false, false, true));
        definition.Indexes.push_back(index("PorCidadeCod", {3, 1}, true, true, false));
        definition.Indexes.push_back(index("PorCodDesc", {1}, true, true, false));
        Create(definition, table);
        writer = Exclusive(table);
        std::vector<TPerson> people;
        for (int i = 0; i < test.Count; ++i) {
            const std::int32_t code = static_cast<std::int32_t>((i * 7919) % test.Count) + 1;
            people.push_back({code,
                              "Agencia Reunida de Publicidade " +
                                  std::string(kVariants[(code * 3) % 7]) +
                                  std::to_string(code % 4),
                              "Cidade" + std::to_string(code % 9)});
            Append(people.back());
        }
        const std::vector<TPerson> kept =
            test.DeleteEvery == 0
                ? people
                : RemoveWhere(people, [&](std::int32_t code) { return code % test.DeleteEvery == 0; });
        std::vector<std::string> names = {""};
        for (std::size_t i = 1; i < definition.Indexes.size(); ++i) {
            names.emplace_back(definition.Indexes[i].Name.view());
        }
        std::vector<std::vector<std::int32_t>> inserted;
        for (const std::string& name : names) inserted.push_back(Walk(*writer, name));
        writer->CloseCursor(false);
        {
            auto repair = Cursor(table);
            repair->Modes().Exclusive = true;
            EXPECT_TRUE(repair->RepairTable({.ForceIndexRebuild = true}));
        }
        writer = Exclusive(table);
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(Walk(*writer, names[i]), inserted[i]) << "index '" << names[i] << "'";
            EXPECT_EQ(inserted[i].size(), kept.size()) << "index '" << names[i] << "'";
            writer->SetCurrentIndex(static_cast<std::uint8_t>(i));
            EXPECT_EQ(writer->CheckIndexTree(true), kept.size()) << "index '" << names[i] << "'";
        }
        writer->CloseCursor(false);
        EXPECT_TRUE(Verified(table));
    }
}

// A dropped record takes its word keys (memo values included) and its BLOB with it.
TEST_F(CursorIndexBuildTest, ADroppedRecordLeavesNoWordKeysBehind) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                         Field(2, "Nome", TFieldDataType::String, 20),
                         Field(3, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo)};
    definition.TextIndex.FieldNumbers[0] = 2;
    definition.TextIndex.FieldNumbers[1] = 3;
    definition.TextIndex.FieldCount = 2;
    Create(definition, "Notas");
    auto cursor = Exclusive("Notas");
    TDataCursor& c = *cursor;
    auto append = [&](std::int32_t code, const std::string& name, const std::string& memo) {
        std::vector<std::uint8_t> record(c.GetRecordSize());
        c.InitRecord(record.data());
        std::uint8_t value[4];
        StoreI32LE(value, code);
        c.SetFieldValue(1, record.data(), value);
        c.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
        std::uint32_t size = 0;
        c.OpenBlob(3, record.data(), size, false, true, TBlobOpenMode::ReadWrite);
        c.PutBlob(3, record.data(), true, static_cast<std::uint32_t>(memo.size()), memo.data(), 0);
        c.AppendRecord(record.data(), {.ComputeHash = true});
    };
    auto wordKeys = [&] {
        c.SetCurrentIndex(kTextIndexNumber);
        const std::uint32_t keys = c.CountIndexKeysByWalk();
        c.SetCurrentIndex(kPrimaryIndexNumber);
        return keys;
    };
    append(1, "Ana", "alpha beta");
    append(2, "Rui", "gamma");
    append(3, "Ana", "delta epsilon zeta");
    ASSERT_EQ(wordKeys(), 9u);

    TLogged logged;
    c.SetLogHandler(&logged, OnLog);
    c.AddSecondaryIndex(Index("PorNome", {2}, true), true);
    EXPECT_EQ(logged.lines.size(), 1u);
    EXPECT_EQ(wordKeys(), 5u) << "ANA, ALPHA, BETA, RUI, GAMMA";
    EXPECT_EQ(Walk(c, "PorNome"), (std::vector<std::int32_t>{1, 2}));
    c.CloseCursor(false);
    EXPECT_TRUE(Verified("Notas"));
}

TEST_F(CursorIndexBuildTest, DeletingIndexesLeavesASoundTable) {
    writer->AddSecondaryIndex(Index("PorNome", {2}), false);
    writer->AddSecondaryIndex(Index("PorCidade", {3, 1}, true), false);

    // Found by its trimmed name in any letter case; the later index moves down a slot.
    writer->DeleteIndex("  pornome ");
    ASSERT_EQ(writer->GetIndexCount(), 1);
    EXPECT_EQ(writer->GetIndexDef(1).Name.view(), "PorCidade");
    EXPECT_EQ(writer->IndexNumber(), kPrimaryIndexNumber);
    EXPECT_EQ(Walk(*writer, "PorCidade"), ByCityAndCode(kPeople));

    // The primary index (the empty name) becomes the RecordID index: append order.
    writer->DeleteIndex("");
    EXPECT_TRUE(writer->IsDefaultPrimaryIndex());
    std::vector<std::int32_t> appended;
    for (const TPerson& person : kPeople) appended.push_back(person.Code);
    EXPECT_EQ(Walk(*writer, ""), appended);
    EXPECT_EQ(Walk(*writer, "PorCidade"), ByCityAndCode(kPeople));
    EXPECT_EQ(writer->GetTableRecordCount(), static_cast<std::int32_t>(kPeople.size()));

    // Deleting the RecordID index again builds it again.
    writer->DeleteIndex("");
    EXPECT_EQ(Walk(*writer, ""), appended);
    writer->CloseCursor(false);
    EXPECT_TRUE(Verified());
}

// A cursor that appends goes from index to index for every record and keeps the last one it
// left for the way back: once that slot holds another index (dropped and another added), its
// appends key the new index by the new index's fields.
TEST_F(CursorIndexBuildTest, AppendsAfterAnIndexSlotChangesKeyTheNewIndex) {
    writer->AddSecondaryIndex(Index("PorNome", {2}), false);
    std::vector<TPerson> all = kPeople;
    for (const TPerson& person : {TPerson{13, "Ana", "Aveiro"}, TPerson{14, "Rui", "Braga"}}) {
        Append(person);
        all.push_back(person);
    }
    writer->DeleteIndex("PorNome");
    writer->AddSecondaryIndex(Index("PorCidade", {3, 1}, true), false);
    ASSERT_EQ(writer->GetIndexDef(1).Name.view(), "PorCidade");
    for (const TPerson& person : {TPerson{15, "Eva", "Viseu"}, TPerson{16, "Bia", "Aveiro"}}) {
        Append(person);
        all.push_back(person);
    }
    EXPECT_EQ(Walk(*writer, "PorCidade"), ByCityAndCode(all));
    EXPECT_EQ(Walk(*writer, ""), ByCode(all));
    writer->CloseCursor(false);
    EXPECT_TRUE(Verified());
}

// Another process drops one index and adds another between two opens of the table: the open
// after it, by a cursor of this process or by a statement's source cursor, has the new indexes.
TEST_F(CursorIndexBuildTest, IndexesChangedByAnotherProcessBetweenTwoOpensAreSeen) {
    writer->AddSecondaryIndex(Index("PorNome", {2}), false);
    writer->AddSecondaryIndex(Index("PorCidade", {3, 1}, true), false);
    writer->CloseCursor(false);
    const auto open = [&](bool sqlSource) {
        auto reader = Cursor();
        reader->Modes().SqlSource = sqlSource;
        reader->OpenCursor();
        return reader;
    };
    for (const bool sqlSource : {false, true}) {
        auto reader = open(sqlSource);
        ASSERT_EQ(reader->GetIndexCount(), 2);
        EXPECT_EQ(Walk(*reader, "PorNome"), ByName(kPeople));
        reader->CloseCursor(false);
    }
    const std::string path = folder.Path();
    const int answer = testsupport::RunInChild([&] {
        TDataEngine other;
        other.BuildLocaleList();
        TDataSession session(&other);
        TDataDirectory* database = session.OpenDataDirectory("Velantrisk", path, {});
        TDataCursor cursor(database);
        cursor.SetTableName("Agencias");
        cursor.Modes().Exclusive = true;
        cursor.OpenCursor();
        cursor.DeleteIndex("PorNome");
        cursor.AddSecondaryIndex(Index("PorCodigoNome", {1, 2}, true), false);
        cursor.CloseCursor(false);
        return 0;
    });
    ASSERT_EQ(answer, 0);
    for (const bool sqlSource : {false, true}) {
        SCOPED_TRACE(sqlSource ? "source cursor" : "cursor");
        auto reader = open(sqlSource);
        ASSERT_EQ(reader->GetIndexCount(), 2);
        EXPECT_EQ(reader->GetIndexDef(1).Name.view(), "PorCidade");
        EXPECT_EQ(reader->GetIndexDef(2).Name.view(), "PorCodigoNome");
        EXPECT_EQ(Walk(*reader, "PorCidade"), ByCityAndCode(kPeople));
        EXPECT_EQ(Walk(*reader, "PorCodigoNome"), ByCode(kPeople));
        EXPECT_NE(Raised([&] { reader->SetIndexName("PorNome"); }).Code, 0);
        reader->CloseCursor(false);
    }
    EXPECT_TRUE(Verified());
}

TEST_F(CursorIndexBuildTest, GuardsAndBadDescriptorsChangeNothing) {
    writer->AddSecondaryIndex(Index("PorNome", {2}), false);
    writer->CloseCursor(false);
    // 17 key parts of 21 bytes pass the 337 bytes a 1,024-byte page allows.
    std::vector<std::int16_t> tooLong;
    for (int i = 0; i < 17; ++i) tooLong.push_back(static_cast<std::int16_t>(2 + i % 2));
    struct TCase {
        const char* name;
        bool exclusive;
        bool readOnly;
        std::function<void(TDataCursor&)> action;
        int code;
    };
    const TCase cases[] = {
        {"add, shared", false, false,
         [](TDataCursor& c) { c.AddSecondaryIndex(Index("PorCidade", {3}), false); },
         KESTRA_NEEDEXCLACCESS},
        {"add, read-only", true, true,
         [](TDataCursor& c) { c.AddSecondaryIndex(Index("PorCidade", {3}), false); },
         KESTRA_OSEACCES},
        {"add, key too long", true, false,
         [&](TDataCursor& c) { c.AddSecondaryIndex(Index("Longa", tooLong), false); },
         KESTRA_INVALIDKEY},
        {"add, name taken", true, false,
         [](TDataCursor& c) { c.AddSecondaryIndex(Index("PORNOME", {3}), false); },
         KESTRA_INDEXEXISTS},
        {"add, no such field", true, false,
         [](TDataCursor& c) { c.AddSecondaryIndex(Index("PorNada", {9}), false); },
         KESTRA_INVALIDIDXDESC},
        {"delete, shared", false, false, [](TDataCursor& c) { c.DeleteIndex("PorNome"); },
         KESTRA_NEEDEXCLACCESS},
        {"delete, read-only", true, true, [](TDataCursor& c) { c.DeleteIndex("PorNome"); },
         KESTRA_OSEACCES},
        {"delete, no such index", true, false, [](TDataCursor& c) { c.DeleteIndex("Nada"); },
         KESTRA_INVALIDINDEXNAME},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto cursor = Cursor();
        cursor->Modes().Exclusive = c.exclusive;
        cursor->Modes().ReadOnly = c.readOnly;
        cursor->OpenCursor();
        EXPECT_EQ(Raised([&] { c.action(*cursor); }).Code, c.code);
        EXPECT_EQ(cursor->GetIndexCount(), 1);
        EXPECT_EQ(Walk(*cursor, "PorNome"), ByName(kPeople));
        cursor->CloseCursor(false);
    }
    EXPECT_TRUE(Verified());
}

}  // namespace
}  // namespace engine::cursor::cursortest

namespace engine::cursor::cursortest {
namespace {

void OnPercent(void* owner, std::uint16_t percent) {
    static_cast<std::vector<int>*>(owner)->push_back(percent);
}

// The percent events of an index build over the 12 record slots, exactly as sent, for several
// progress steps: 100 comes once; an index added to a table without records sends none.
TEST_F(CursorIndexBuildTest, AnIndexBuildReportsProgressByThePercentRule) {
    struct TCase {
        std::uint16_t ProgressSteps;
        std::vector<int> Sent;
    };
    const TCase cases[] = {
        {0, {100}},
        {4, {25, 50, 75, 100}},
        {3, {33, 66, 100}},
        {20, {8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91, 100}},
    };
    std::vector<int> sent;
    writer->SetProgressHandler(&sent, OnPercent);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ProgressSteps);
        session->SetProgressSteps(c.ProgressSteps);
        sent.clear();
        writer->AddSecondaryIndex(Index("PorNome", {2}), false);
        EXPECT_EQ(sent, c.Sent);
        writer->DeleteIndex("PorNome");
    }
    // Every record deleted (the slots stay), then a new table: no event.
    writer->EmptyTable();
    auto empty = [&](TDataCursor& cursor) {
        sent.clear();
        cursor.SetProgressHandler(&sent, OnPercent);
        cursor.AddSecondaryIndex(Index("PorCidade", {3}), false);
        EXPECT_EQ(sent, std::vector<int>{});
    };
    empty(*writer);
    Create(PeopleDefinition(), "Vazia");
    auto fresh = Exclusive("Vazia");
    empty(*fresh);
}

}  // namespace
}  // namespace engine::cursor::cursortest
