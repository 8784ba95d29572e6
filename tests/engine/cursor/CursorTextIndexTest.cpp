// The full-text index: splitting texts into words with the table's settings, the word keys of
// index 31 as records are added, changed and removed, text search over one record, and the
// index search that filters use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/storage/BlobFile.h"
#include "engine/storage/EngineHooks.h"
#include "platform/core/Exceptions.h"
#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/support/ChildProcess.h"

namespace engine::cursor::cursortest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One key of index 31, decoded.
struct TWord {
    int Field = 0;
    std::string Word;
    std::int32_t RecordId = 0;
    std::uint32_t Slot = 0;
    auto operator<=>(const TWord&) const = default;
};
using TWords = std::set<TWord>;

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// Cod Integer, Titulo String 100, Resumo String 40, Obs memo, Nota String 20 (not indexed); the
// text index on Titulo, Resumo and Obs.
TTableDefinition TextTable(std::uint32_t pageSize = 4096,
                           std::vector<std::int16_t> text = {2, 3, 4}) {
    TTableDefinition definition;
    definition.IndexPageSize = pageSize;
    definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                         Field(2, "Titulo", TFieldDataType::String, 100),
                         Field(3, "Resumo", TFieldDataType::String, 40),
                         Field(4, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo),
                         Field(5, "Nota", TFieldDataType::String, 20)};
    for (std::size_t i = 0; i < text.size(); ++i) definition.TextIndex.FieldNumbers[i] = text[i];
    definition.TextIndex.FieldCount = static_cast<std::uint8_t>(text.size());
    return definition;
}

class TextIndexTest : public CursorTest {
  public:
    std::unique_ptr<TDataCursor> Open(TTableDefinition definition = TextTable()) {
        Create(std::move(definition), "Textos");
        auto cursor = Cursor("Textos");
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        return cursor;
    }
    // A record buffer of the cursor: slot and RecordID in the header, the String fields given
    // by position (an empty text is NULL).
    static Bytes Record(TDataCursor& cursor, std::int32_t slot, std::int32_t id,
                        std::vector<std::pair<int, std::string>> texts) {
        Bytes record(cursor.GetRecordSize(), 0);
        StoreI32LE(record.data() + 1, slot);
        StoreI32LE(record.data() + 5, id);
        for (const auto& [position, text] : texts) {
            const TFieldDescriptor& field = cursor.Field(position)->Descriptor;
            record[field.Offset] = text.empty() ? 0 : 1;
            std::memcpy(record.data() + field.Offset + 1, text.data(),
                        std::min<std::size_t>(text.size(), field.PhysicalSize));
        }
        return record;
    }
    // The routines of a write, given the slot the test's record buffer names.
    static void AddWords(TDataCursor& cursor, const Bytes& record) {
        cursor.AddRecordWords(record.data(), LoadI32LE(record.data() + 1));
    }
    static bool UpdateWords(TDataCursor& cursor, const Bytes& record, const Bytes& old) {
        return cursor.UpdateRecordWords(record.data(), old.data(), LoadI32LE(record.data() + 1));
    }
    // Every key of index 31 in index order; the cursor's index is given back.
    static std::vector<TWord> KeysInOrder(TDataCursor& cursor) {
        const std::uint8_t saved = cursor.IndexNumber();
        cursor.SetCurrentIndex(kTextIndexNumber);
        std::vector<TWord> words;
        if (cursor.SeekFirst()) {
            TPage& page = *cursor.PageBuffer();
            int entry = cursor.EntryPosition();
            std::int32_t logical = cursor.LogicalRecordNumber();
            bool retry = false;
            do {
                const std::uint8_t* key = page.GetEntryKey(entry);
                EXPECT_EQ(key[0], 1);
                TWord word;
                word.Field = key[1] << 8 | key[2];
                const auto* text = reinterpret_cast<const char*>(key + 3);
                word.Word.assign(text, strnlen(text, 61));
                word.RecordId = static_cast<std::int32_t>((std::uint32_t{key[64]} << 24 |
                                                           std::uint32_t{key[65]} << 16 |
                                                           std::uint32_t{key[66]} << 8 | key[67]) ^
                                                          0x80000000u);
                word.Slot = page.GetEntryRef(entry);
                words.push_back(word);
            } while (cursor.NextEntry(page, logical, entry, retry));
            EXPECT_FALSE(retry);
            cursor.CheckIndexTree(false);
        }
        cursor.SetCurrentIndex(saved);
        return words;
    }
    static TWords Keys(TDataCursor& cursor) {
        const std::vector<TWord> words = KeysInOrder(cursor);
        return {words.begin(), words.end()};
    }
    static std::vector<std::string> Split(TDataCursor& cursor, std::string_view text,
                                          bool wildcards = false) {
        TLocaleStringList words;
        cursor.SplitTextIndexWords("Textos", "Titulo", wildcards, words, text);
        std::vector<std::string> out;
        for (int i = 0; i < words.Count(); ++i) {
            out.push_back(words[i] + ":" + std::to_string(words.Objects(i)));
        }
        return out;
    }
};

// ---- Splitting ----

TEST_F(TextIndexTest, TextsSplitIntoSortedDistinctWordsWithTheirCounts) {
    auto cursor = Open();
    auto& c = *cursor;
    const std::string long70 = Repeat('x', 70);
    struct TCase {
        const char* what;
        std::string text;
        bool wildcards;
        std::vector<std::string> expected;
    };
    const std::vector<TCase> cases = {
        {"letter case folds into the first spelling; stop words stay",
         "The red Red fox THE",
         false,
         {"fox:1", "red:2", "The:2"}},
        {"punctuation and control characters separate",
         "one,two;three.four\tfive\r\nsix",
         false,
         {"five:1", "four:1", "one:1", "six:1", "three:1", "two:1"}},
        {"a word is cut at 61 characters", long70 + " y", false, {Repeat('x', 61) + ":1", "y:1"}},
        {"an asterisk separates without wildcards", "data* base", false, {"base:1", "data:1"}},
        {"an asterisk belongs to the word with wildcards",
         "data* base",
         true,
         {"base:1", "data*:1"}},
        {"nothing but separators", " ,;. ", false, {}},
    };
    for (const TCase& test : cases) {
        EXPECT_EQ(Split(c, test.text, test.wildcards), test.expected) << test.what;
    }

    // The sets come from the table's settings: "-" joins words here, digits are dropped from
    // them without ending them.
    TByteSet space{};
    TByteSet include{};
    StringToByteSet(" ", space);
    StringToByteSet("abcdefghijklmnopqrstuvwxyz-", include);
    platform::TStringList none;
    c.SetTextIndexParams(&none, space, include);
    EXPECT_EQ(Split(c, "well-known x1y, z"),
              (std::vector<std::string>{"well-known:1", "xy:1", "z:1"}))
        << "custom sets";
}

// ---- Word keys ----

TEST_F(TextIndexTest, AddedRecordsGetOneKeyPerDistinctWordOfEachIndexedField) {
    auto cursor = Open();
    auto& c = *cursor;
    const std::uint8_t before = c.IndexNumber();
    const std::string long70 = Repeat('q', 70);
    AddWords(c, Record(c, 3, 7,
                       {{2, "The red fox, the RED fox " + long70},
                        {3, "Fox and hound"},
                        {5, "not indexed"}}));
    AddWords(c, Record(c, 4, 8, {{2, "blue"}}));
    AddWords(c, Record(c, 5, 9, {}));  // every field NULL: no key
    EXPECT_EQ(c.IndexNumber(), before);
    const TWords expected = {{2, "FOX", 7, 3}, {2, "RED", 7, 3},   {2, Repeat('Q', 61), 7, 3},
                             {3, "FOX", 7, 3}, {3, "HOUND", 7, 3}, {2, "BLUE", 8, 4}};
    EXPECT_EQ(Keys(c), expected);
    EXPECT_TRUE(c.CheckRecordWords(Record(c, 3, 7, {{2, "red fox"}, {3, "hound"}}).data()));
    EXPECT_FALSE(c.CheckRecordWords(Record(c, 3, 7, {{2, "red wolf"}}).data())) << "no key WOLF";
    EXPECT_FALSE(c.CheckRecordWords(Record(c, 9, 7, {{2, "red"}}).data())) << "another slot";
    EXPECT_TRUE(c.CheckRecordWords(Record(c, 3, 7, {{2, "the"}}).data())) << "stop words";

    // A table without indexed fields keeps index 31 empty.
    Create(TextTable(4096, {}), "Simples");
    auto plain = Cursor("Simples");
    plain->Modes().Exclusive = true;
    plain->OpenCursor();
    AddWords(*plain, Record(*plain, 1, 1, {{2, "red"}}));
    EXPECT_TRUE(Keys(*plain).empty());
    EXPECT_FALSE(plain->IsTextIndexedField(2));
    EXPECT_TRUE(c.IsTextIndexedField(2));
    EXPECT_TRUE(c.IsTextIndexedField(4));
    EXPECT_FALSE(c.IsTextIndexedField(5));
}

// The definition check lists the text index's fields without gaps and counts them, so a table
// created with only the field numbers given opens and indexes them.
TEST_F(TextIndexTest, TheDefinitionCheckCountsTheTextIndexFields) {
    TTableDefinition definition = TextTable(4096, {});
    definition.TextIndex.FieldNumbers[1] = 3;
    definition.TextIndex.FieldNumbers[5] = 2;
    auto checker = Cursor("Textos");
    checker->ValidateTableDefinition(definition, false);
    EXPECT_EQ(definition.TextIndex.FieldCount, 2);
    EXPECT_EQ(definition.TextIndex.FieldNumbers[0], 3);
    EXPECT_EQ(definition.TextIndex.FieldNumbers[1], 2);
    EXPECT_EQ(definition.TextIndex.FieldNumbers[5], 0);
    directory->CloseTable(directory->CreateTable("Textos", definition, false), {});
    auto cursor = Cursor("Textos");
    cursor->Modes().Exclusive = true;
    cursor->OpenCursor();
    AddWords(*cursor, Record(*cursor, 1, 1, {{2, "title"}, {3, "summary"}}));
    EXPECT_EQ(Keys(*cursor), (TWords{{2, "TITLE", 1, 1}, {3, "SUMMARY", 1, 1}}));
}

// A field the text index lists twice (a damaged or hand-made index file) still gives each of
// its words one key, and removing the record leaves none behind.
TEST_F(TextIndexTest, AFieldListedTwiceGivesEachWordOneKey) {
    auto cursor = Open(TextTable(4096, {2, 3, 2}));
    auto& c = *cursor;
    const Bytes record = Record(c, 1, 1, {{2, "red fox"}, {3, "red"}});
    AddWords(c, record);
    EXPECT_EQ(KeysInOrder(c),
              (std::vector<TWord>{{2, "FOX", 1, 1}, {2, "RED", 1, 1}, {3, "RED", 1, 1}}));
    EXPECT_TRUE(c.CheckRecordWords(record.data()));
    c.RemoveRecordWords(record.data());
    EXPECT_TRUE(KeysInOrder(c).empty());
}

TEST_F(TextIndexTest, TheDestinationOfARebuildKeysWordsByFieldPosition) {
    TTableDefinition definition;
    definition.Fields = {Field(7, "Cod", TFieldDataType::Integer),
                         Field(9, "Titulo", TFieldDataType::String, 40)};
    definition.TextIndex.FieldNumbers[0] = 9;
    definition.TextIndex.FieldCount = 1;
    Create(definition, "Textos");
    for (const bool target : {false, true}) {
        auto cursor = Cursor("Textos");
        cursor->Modes().Exclusive = true;
        cursor->Modes().NumberLookup = true;  // the numbers are not the positions
        cursor->Modes().KeepRecordIds = target;
        cursor->Modes().TriggersOff = target;
        cursor->OpenCursor();
        const Bytes record = Record(*cursor, 1, 1, {{2, "word"}});
        AddWords(*cursor, record);
        EXPECT_EQ(Keys(*cursor), (TWords{{target ? 2 : 9, "WORD", 1, 1}})) << target;
        EXPECT_TRUE(cursor->CheckRecordWords(record.data()));
        cursor->RemoveRecordWords(record.data());
        EXPECT_TRUE(Keys(*cursor).empty());
    }
}

TEST_F(TextIndexTest, AModifiedRecordChangesOnlyTheKeysOfWordsThatChanged) {
    auto cursor = Open();
    auto& c = *cursor;
    const Bytes redBlue = Record(c, 2, 5, {{2, "red blue"}, {3, "sky"}});
    AddWords(c, redBlue);
    AddWords(c, Record(c, 6, 11, {{2, "red"}}));

    // The key BLUE is taken out behind the routine's back: had the modify deleted it, the
    // missing key would have raised.
    c.SetCurrentIndex(kTextIndexNumber);
    std::array<std::uint8_t, 68> blue{};
    c.BuildWordKey(2, "blue", 5, blue.data());
    c.DeleteKey(blue.data());
    c.SetCurrentIndex(kPrimaryIndexNumber);
    EXPECT_TRUE(UpdateWords(c, Record(c, 2, 5, {{2, "Blue GREEN"}, {3, "sky"}}), redBlue));
    EXPECT_EQ(Keys(c), (TWords{{2, "GREEN", 5, 2}, {3, "SKY", 5, 2}, {2, "RED", 11, 6}}));

    // Each case works on a record of its own (slot 10 + i, RecordID 100 + i, or 150 + i when
    // the modify gives it a new one); keys are listed as field and word.
    struct TCase {
        const char* what;
        std::vector<std::pair<int, std::string>> before;
        std::vector<std::pair<int, std::string>> after;
        bool newId;
        bool changed;
        std::set<std::pair<int, std::string>> keys;  // of the record, after the change
    };
    const std::vector<TCase> cases = {
        {"letter case only", {{2, "Red"}}, {{2, "RED red"}}, false, false, {{2, "RED"}}},
        {"NULL to text", {}, {{2, "new"}}, false, true, {{2, "NEW"}}},
        {"text to NULL", {{2, "old"}}, {}, false, true, {}},
        {"both NULL", {}, {}, false, false, {}},
        {"a stop word added", {{2, "red"}}, {{2, "the red"}}, false, false, {{2, "RED"}}},
        {"one field of two",
         {{2, "red"}, {3, "sky"}},
         {{2, "red"}, {3, "sea"}},
         false,
         true,
         {{2, "RED"}, {3, "SEA"}}},
        {"a new RecordID moves every key",
         {{2, "red"}, {3, "sky"}},
         {{2, "red"}, {3, "sky"}},
         true,
         true,
         {{2, "RED"}, {3, "SKY"}}},
        {"a field not indexed", {{5, "red"}}, {{5, "blue"}}, false, false, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TCase& test = cases[i];
        const auto slot = static_cast<std::int32_t>(10 + i);
        const auto id = static_cast<std::int32_t>(100 + i);
        const std::int32_t newId = test.newId ? id + 50 : id;
        const Bytes old = Record(c, slot, id, test.before);
        AddWords(c, old);
        EXPECT_EQ(UpdateWords(c, Record(c, slot, newId, test.after), old), test.changed)
            << test.what;
        std::set<std::pair<int, std::string>> keys;
        for (const TWord& word : Keys(c)) {
            if (word.Slot != static_cast<std::uint32_t>(slot)) continue;
            EXPECT_EQ(word.RecordId, newId) << test.what;
            keys.emplace(word.Field, word.Word);
        }
        EXPECT_EQ(keys, test.keys) << test.what;
    }
}

TEST_F(TextIndexTest, AMissingKeyOfAnOldWordIsReportedAsADamagedIndex) {
    auto cursor = Open();
    auto& c = *cursor;
    const Bytes old = Record(c, 1, 1, {{2, "alpha beta"}});
    AddWords(c, Record(c, 1, 1, {{2, "alpha"}}));
    const std::uint8_t before = c.IndexNumber();
    EXPECT_EQ(Raised([&] {
                  UpdateWords(c, Record(c, 1, 1, {{2, "gamma"}}), old);
              }).Code,
              KESTRA_INDEXCORRUPT);
    EXPECT_EQ(c.IndexNumber(), before);
}

TEST_F(TextIndexTest, RemovedRecordsLoseTheirKeysAndOthersKeepTheirs) {
    auto cursor = Open();
    auto& c = *cursor;
    const Bytes first = Record(c, 1, 1, {{2, "red fox"}, {3, "red"}});
    AddWords(c, first);
    AddWords(c, Record(c, 2, 2, {{2, "red wolf"}}));
    c.RemoveRecordWords(first.data());
    EXPECT_EQ(Keys(c), (TWords{{2, "RED", 2, 2}, {2, "WOLF", 2, 2}}));
    // Words whose keys are gone already are passed over.
    c.RemoveRecordWords(Record(c, 2, 2, {{2, "red wolf lynx"}}).data());
    EXPECT_TRUE(Keys(c).empty());
}

TEST_F(TextIndexTest, StoredMemoValuesAreIndexedFromTheirBlobChains) {
    auto cursor = Open();
    auto& c = *cursor;
    Bytes record = Record(c, 4, 12, {{2, "title"}});
    const std::string memo = "Memo text spans blocks " + Repeat('m', 1500) + " end";
    std::uint32_t first = 0;
    ASSERT_EQ(c.Table()->BlobFile().WriteChain(
                  &c, first, 33,
                  std::span(reinterpret_cast<const std::uint8_t*>(memo.data()), memo.size())),
              TChainStatus::Done);
    const TFieldDescriptor& obs = c.Field(4)->Descriptor;
    record[obs.Offset] = 1;
    StoreU32LE(record.data() + obs.Offset + 1, first);
    StoreI32LE(record.data() + obs.Offset + 5, 33);
    c.AddStoredRecordWords(record.data());
    EXPECT_EQ(Keys(c), (TWords{{2, "TITLE", 12, 4},
                               {4, "BLOCKS", 12, 4},
                               {4, "END", 12, 4},
                               {4, Repeat('M', 61), 12, 4},
                               {4, "MEMO", 12, 4},
                               {4, "SPANS", 12, 4},
                               {4, "TEXT", 12, 4}}));
    EXPECT_TRUE(c.CheckRecordWords(record.data()));
    c.SetCurrentIndex(kTextIndexNumber);
    std::array<std::uint8_t, 68> key{};
    c.BuildWordKey(4, "spans", 12, key.data());
    c.DeleteKey(key.data());
    c.SetCurrentIndex(kPrimaryIndexNumber);
    EXPECT_FALSE(c.CheckRecordWords(record.data()));
}

// ---- Through the record operations ----

// Appends, modifies and deletes through a shared cursor keep the word keys of String and memo
// fields in step; memo values are written through open BLOBs, as the dataset component does.
TEST_F(TextIndexTest, RecordWritesKeepTheWordKeysInStep) {
    Create(TextTable(), "Textos");
    auto cursor = Cursor("Textos");
    cursor->Modes().NaturalOrder = true;
    cursor->OpenCursor();
    auto& c = *cursor;
    auto setText = [&](Bytes& record, int field, const std::string& text) {
        c.SetFieldValue(field, record.data(), reinterpret_cast<const std::uint8_t*>(text.c_str()));
    };
    auto putMemo = [&](Bytes& record, const std::string& text) {
        std::uint32_t size = 0;
        c.OpenBlob(4, record.data(), size, false, true, TBlobOpenMode::ReadWrite);
        c.TruncateBlob(4, record.data(), true, 0);
        c.PutBlob(4, record.data(), true, static_cast<std::uint32_t>(text.size()), text.data(), 0);
    };
    // The record of the slot, its edit started (and locked until the post).
    auto edit = [&](std::int32_t recNo) {
        c.SetToRecNo(recNo);
        EXPECT_EQ(c.GetPhysicalRecNo(), recNo);
        Bytes record(c.GetRecordSize());
        EXPECT_EQ(c.GetCurRecord(record.data()), 0);
        EXPECT_EQ(c.GetCurRecord(record.data(), true), 0);
        return record;
    };

    Bytes first(c.GetRecordSize());
    c.InitRecord(first.data());
    setText(first, 2, "Red fox");
    putMemo(first, "The memo mentions THE database");
    c.AppendRecord(first.data(), {.ComputeHash = true});
    Bytes second(c.GetRecordSize());
    c.InitRecord(second.data());
    setText(second, 2, "blue");
    c.AppendRecord(second.data(), {.ComputeHash = true});
    EXPECT_EQ(c.OpenBlobCount(), 0u) << "the post frees the open BLOBs";
    EXPECT_EQ(Keys(c), (TWords{{2, "FOX", 1, 1},
                               {2, "RED", 1, 1},
                               {4, "DATABASE", 1, 1},
                               {4, "MEMO", 1, 1},
                               {4, "MENTIONS", 1, 1},
                               {2, "BLUE", 2, 2}}));

    // The text and the memo change; the words both versions share keep their keys.
    Bytes record = edit(1);
    setText(record, 2, "Red wolf");
    putMemo(record, "memo about data");
    c.ModifyRecord(record.data(), {.UnlockAfterPost = true});
    EXPECT_EQ(Keys(c), (TWords{{2, "RED", 1, 1},
                               {2, "WOLF", 1, 1},
                               {4, "ABOUT", 1, 1},
                               {4, "DATA", 1, 1},
                               {4, "MEMO", 1, 1},
                               {2, "BLUE", 2, 2}}));
    // The memo was written by the post: the stored record's words, its memo read from its
    // chain, are all in the index.
    Bytes stored(c.GetRecordSize());
    c.SetToRecNo(1);
    ASSERT_EQ(c.GetCurRecord(stored.data()), 0);
    EXPECT_TRUE(c.CheckRecordWords(stored.data()));
    // A modify that leaves the memo closed leaves its words alone.
    record = edit(1);
    setText(record, 3, "summary");
    c.ModifyRecord(record.data(), {.UnlockAfterPost = true});
    EXPECT_EQ(Keys(c).size(), 7u);
    EXPECT_TRUE(Keys(c).contains({3, "SUMMARY", 1, 1}));

    // A delete removes every key of the record, the memo's too.
    c.SetToRecNo(1);
    ASSERT_EQ(c.GetCurRecord(record.data()), 0);
    c.DeleteRecord(record.data(), false);
    EXPECT_EQ(Keys(c), (TWords{{2, "BLUE", 2, 2}}));
    // The slot is taken again by the next append, under a new RecordID.
    Bytes third(c.GetRecordSize());
    c.InitRecord(third.data());
    setText(third, 2, "green");
    c.AppendRecord(third.data(), {.ComputeHash = true});
    EXPECT_EQ(Keys(c), (TWords{{2, "BLUE", 2, 2}, {2, "GREEN", 3, 1}}));
}

// A memo left open on another record buffer (a record shown while a new one is written) gives
// the written record none of its words, and the shown record keeps its own keys.
TEST_F(TextIndexTest, AMemoOpenOnAnotherRecordIsNotTheWrittenRecordsText) {
    Create(TextTable(), "Textos");
    auto cursor = Cursor("Textos");
    cursor->Modes().NaturalOrder = true;
    cursor->OpenCursor();
    auto& c = *cursor;
    auto putMemo = [&](Bytes& record, const std::string& text) {
        std::uint32_t size = 0;
        c.OpenBlob(4, record.data(), size, false, true, TBlobOpenMode::ReadWrite);
        c.PutBlob(4, record.data(), true, static_cast<std::uint32_t>(text.size()), text.data(), 0);
    };
    Bytes first(c.GetRecordSize());
    c.InitRecord(first.data());
    putMemo(first, "alpha beta");
    c.AppendRecord(first.data(), {.ComputeHash = true});

    Bytes shown(c.GetRecordSize());
    c.SetToRecNo(1);
    ASSERT_EQ(c.GetCurRecord(shown.data()), 0);
    std::uint32_t size = 0;
    c.OpenBlob(4, shown.data(), size, false, true, TBlobOpenMode::ReadWrite);
    ASSERT_EQ(size, 10u);

    Bytes second(c.GetRecordSize());
    c.InitRecord(second.data());
    putMemo(second, "gamma");
    c.AppendRecord(second.data(), {.ComputeHash = true});
    const TWords afterAppend{{4, "ALPHA", 1, 1}, {4, "BETA", 1, 1}, {4, "GAMMA", 2, 2}};
    EXPECT_EQ(Keys(c), afterAppend);

    // A post frees every open value of the cursor: the shown record is read and opened again.
    c.SetToRecNo(1);
    ASSERT_EQ(c.GetCurRecord(shown.data()), 0);
    c.OpenBlob(4, shown.data(), size, false, true, TBlobOpenMode::ReadWrite);
    c.SetToRecNo(2);
    Bytes edit(c.GetRecordSize());
    ASSERT_EQ(c.GetCurRecord(edit.data()), 0);
    ASSERT_EQ(c.GetCurRecord(edit.data(), true), 0);
    c.OpenBlob(4, edit.data(), size, false, true, TBlobOpenMode::ReadWrite);
    c.TruncateBlob(4, edit.data(), true, 0);
    c.PutBlob(4, edit.data(), true, 5, "delta", 0);
    c.ModifyRecord(edit.data(), {.UnlockAfterPost = true});
    EXPECT_EQ(Keys(c), (TWords{{4, "ALPHA", 1, 1}, {4, "BETA", 1, 1}, {4, "DELTA", 2, 2}}));
}

// A write whose after-trigger fails once is taken back and done again when the record-error
// hook answers retry: the word keys the first attempt changed are taken back with it.
TEST_F(TextIndexTest, ARetriedWriteLeavesTheWordKeysOfOneWrite) {
    enum class TWrite { Append, Modify, Delete };
    // The keys expected, as field, word and slot (the RecordID is the record's own).
    struct TCase {
        const char* what;
        TWrite write;
        TTriggerKind failing;
        std::vector<std::tuple<int, std::string, std::uint32_t>> keys;
    };
    const std::vector<TCase> cases = {
        {"append",
         TWrite::Append,
         TTriggerKind::AfterInsert,
         {{2, "RED", 1}, {2, "FOX", 1}, {2, "GREEN", 2}, {3, "SEA", 2}}},
        {"modify",
         TWrite::Modify,
         TTriggerKind::AfterUpdate,
         {{2, "RED", 1}, {2, "WOLF", 1}, {3, "SKY", 1}}},
        {"delete", TWrite::Delete, TTriggerKind::AfterDelete, {}},
    };
    int round = 0;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string table = "Retry" + std::to_string(++round);
        TTableDefinition definition;
        definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                             Field(2, "Titulo", TFieldDataType::String, 40),
                             Field(3, "Resumo", TFieldDataType::String, 40)};
        definition.TextIndex.FieldNumbers[0] = 2;
        definition.TextIndex.FieldNumbers[1] = 3;
        definition.TextIndex.FieldCount = 2;
        Create(definition, table);
        auto cursor = Cursor(table);
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        auto& c = *cursor;
        auto setText = [&](Bytes& record, int field, const std::string& text) {
            c.SetFieldValue(field, record.data(),
                            reinterpret_cast<const std::uint8_t*>(text.c_str()));
        };
        Bytes record(c.GetRecordSize());
        c.InitRecord(record.data());
        setText(record, 2, "red fox");
        c.AppendRecord(record.data(), {.ComputeHash = true});

        int failures = 0;
        int retries = 0;
        engine.SetOnTrigger([&](TTriggerKind kind, const TRecordEvent&) {
            if (kind == test.failing && failures++ == 0) {
                throw platform::EDatabaseError("after-trigger failed");
            }
        });
        engine.SetOnRecordError([&](TRecordErrorKind, const TRecordEvent&, const std::exception&,
                                    TRecordErrorAction& action) {
            action = ++retries == 1 ? TRecordErrorAction::daRetry : TRecordErrorAction::daFail;
        });
        switch (test.write) {
            case TWrite::Append:
                c.InitRecord(record.data());
                setText(record, 2, "green");
                setText(record, 3, "sea");
                EXPECT_NO_THROW(c.AppendRecord(record.data(), {.ComputeHash = true}));
                break;
            case TWrite::Modify:
                c.SetToRecNo(1);
                ASSERT_EQ(c.GetCurRecord(record.data()), 0);
                ASSERT_EQ(c.GetCurRecord(record.data(), true), 0);
                setText(record, 2, "red wolf");
                setText(record, 3, "sky");
                EXPECT_NO_THROW(c.ModifyRecord(record.data(), {.UnlockAfterPost = true}));
                break;
            case TWrite::Delete:
                c.SetToRecNo(1);
                ASSERT_EQ(c.GetCurRecord(record.data()), 0);
                EXPECT_NO_THROW(c.DeleteRecord(record.data(), false));
                break;
        }
        EXPECT_EQ(retries, 1);
        std::map<std::uint32_t, std::int32_t> ids;
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) {
            ids[static_cast<std::uint32_t>(c.GetPhysicalRecNo())] = LoadI32LE(record.data() + 5);
        }
        TWords expected;
        for (const auto& [field, word, slot] : test.keys) {
            expected.insert({field, word, ids.at(slot), slot});
        }
        EXPECT_EQ(Keys(c), expected);
        engine.SetOnTrigger(nullptr);
        engine.SetOnRecordError(nullptr);
    }
}

// ---- Text search over one record ----

TEST_F(TextIndexTest, TextSearchAndTextOccursEvaluateOneRecord) {
    auto cursor = Open();
    auto& c = *cursor;
    struct TCase {
        std::string field;
        std::string search;
        bool found;
        std::int32_t occurs;
    };
    const std::vector<TCase> cases = {
        {"Database design", "DATA*", true, 1},
        {"data database datum", "DATA*", true, 2},
        {"fox fox Fox", "fox", true, 3},
        {"red fox", "FOX RED", true, 2},
        {"red fox", "red blue", false, 1},
        {"red fox", "the", true, 0},
        {"red fox", "the red", true, 1},
        {"the theory", "THE*", true, 2},
        // A stop word satisfies no prefix search (the index has no key for it); TEXTOCCURS
        // still counts it.
        {"a", "a*", false, 1},
        {"the", "THE*", false, 1},
        {"a ana", "A*", true, 2},
        {"red fox", "", true, 0},
        {"", "red", false, 0},
        {"red fox", "re", false, 0},
        {"red fox", "*", true, 2},
        {Repeat('k', 70), Repeat('k', 65), true, 1},
    };
    for (const TCase& test : cases) {
        const std::string what = test.field + " / " + test.search;
        EXPECT_EQ(c.TextSearch("Titulo", test.field, test.search), test.found) << what;
        EXPECT_EQ(c.TextOccurs("Titulo", test.field, test.search), test.occurs) << what;
    }
    // The evaluator reaches the same routines through the column node.
    engine::expr::TExpToken column;
    column.Name.assign("Titulo");
    EXPECT_TRUE(c.TextSearch(column, "fox", "red fox"));
    EXPECT_EQ(c.TextOccurs(column, "fox*", "fox foxes"), 2);

    // The engine's text hook changes the field's text, never the search text.
    engine.SetOnTextIndexFilter([](std::string_view, std::string_view field, std::string& text) {
        if (field == "Titulo") text = "replaced";
    });
    EXPECT_TRUE(c.TextSearch("Titulo", "red fox", "replaced"));
    EXPECT_FALSE(c.TextSearch("Titulo", "replaced", "red"));
    EXPECT_TRUE(c.TextSearch("Resumo", "red fox", "red"));
}

// ---- The index search ----

TEST_F(TextIndexTest, TheIndexSearchSelectsTheRecordsHoldingEveryWord) {
    auto cursor = Open(TextTable(1024));
    auto& c = *cursor;
    AddWords(c, Record(c, 1, 1, {{2, "red fox"}}));
    AddWords(c, Record(c, 2, 2, {{2, "red database"}}));
    AddWords(c, Record(c, 3, 3, {{2, "the blue datum"}, {3, "red"}}));
    // Enough records for the word COMMON to span several leaves of 1,024 bytes.
    for (std::int32_t slot = 10; slot < 310; ++slot) {
        AddWords(c, Record(c, slot, slot, {{2, "common word" + std::to_string(slot)}}));
    }
    struct TCase {
        std::string search;
        std::int16_t field;
        std::vector<std::int32_t> records;
    };
    const std::vector<TCase> cases = {
        {"red", 2, {1, 2}},
        {"RED fox", 2, {1}},
        {"data*", 2, {2}},
        {"dat*", 2, {2, 3}},
        {"th*", 2, {}},
        {"red", 3, {3}},
        {"the", 2, {}},
        {"", 2, {}},
        {"wolf", 2, {}},
        {"red wolf", 2, {}},
        {"word150", 2, {150}},
        {"word15*", 2, {15, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159}},
    };
    const std::uint8_t before = c.IndexNumber();
    for (const TCase& test : cases) {
        TRecordsBitmap bitmap;
        bitmap.SetSize(400);
        bitmap.SetBit(399);  // cleared by the search
        c.TextSearchIntoBitmap(bitmap, test.field, test.search, "Titulo");
        std::vector<std::int32_t> found;
        std::int32_t record = 0;
        while (bitmap.FindNext(record, 1)) found.push_back(record);
        EXPECT_EQ(found, test.records) << test.search;
        EXPECT_EQ(c.IndexNumber(), before);
    }
    TRecordsBitmap all;
    all.SetSize(400);
    c.TextSearchIntoBitmap(all, 2, "common", "Titulo");
    EXPECT_EQ(all.CountBits(), 300);
    EXPECT_EQ(c.EstimateTextSearch(), 0);
}

// The locale's order ignores accents: words that differ only by them are one word to the
// index, and the index search agrees with the search over each record's text.
TEST_F(TextIndexTest, UnderALocaleWordsAreUpperCasedAndSearchedInItsOrder) {
    TTableDefinition definition = TextTable();
    definition.LocaleId = 1031;
    auto cursor = Open(definition);
    auto& c = *cursor;
    const std::vector<std::string> texts = {"\xE4rger zebra", "\xC4rmel", "arger", "arm"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto n = static_cast<std::int32_t>(i + 1);
        AddWords(c, Record(c, n, n, {{2, texts[i]}}));
    }
    EXPECT_EQ(Keys(c), (TWords{{2, "\xC4RGER", 1, 1},
                               {2, "ZEBRA", 1, 1},
                               {2, "\xC4RMEL", 2, 2},
                               {2, "ARGER", 3, 3},
                               {2, "ARM", 4, 4}}));
    const std::vector<std::pair<std::string, std::vector<std::int32_t>>> cases = {
        {"\xC4RGER", {1, 3}}, {"arger", {1, 3}}, {"\xE4r*", {1, 2, 3, 4}},
        {"\xE4rm*", {2, 4}},  {"zeb*", {1}},     {"zebra arger", {1}}};
    for (const auto& [search, records] : cases) {
        TRecordsBitmap bitmap;
        bitmap.SetSize(10);
        c.TextSearchIntoBitmap(bitmap, 2, search, "Titulo");
        std::vector<std::int32_t> found;
        std::vector<std::int32_t> matched;
        std::int32_t record = 0;
        while (bitmap.FindNext(record, 1)) found.push_back(record);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (c.TextSearch("Titulo", texts[i], search)) {
                matched.push_back(static_cast<std::int32_t>(i + 1));
            }
        }
        EXPECT_EQ(found, records) << search;
        EXPECT_EQ(matched, records) << search;
    }
}

// ---- Word keys an exclusive cursor's appends leave pending ----

class PendingWordsTest : public TextIndexTest {
  public:
    static constexpr std::size_t kEntryBytes = kTextKeyLength + 4;

    // Appends a record of Cod and Titulo through the cursor's write path; returns its slot.
    static std::int32_t Append(TDataCursor& c, std::int32_t cod, const std::string& titulo) {
        Bytes record(c.GetRecordSize());
        c.InitRecord(record.data());
        c.SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&cod));
        c.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(titulo.c_str()));
        c.AppendRecord(record.data(), {.ComputeHash = true});
        return LoadI32LE(record.data() + 1);
    }
    // The slots the index search finds for the words of Titulo.
    static std::vector<std::int32_t> Found(TDataCursor& c, std::string_view search) {
        TRecordsBitmap bitmap;
        bitmap.SetSize(c.GetPhysicalRecordCount() + 1);
        c.TextSearchIntoBitmap(bitmap, 2, search, "Titulo");
        std::vector<std::int32_t> found;
        std::int32_t record = 0;
        while (bitmap.FindNext(record, 1)) found.push_back(record);
        return found;
    }
    static std::size_t Pending(TDataCursor& c) {
        return c.Table()->PendingWordKeys().Entries.size() / kEntryBytes;
    }
    // Cod and Titulo in the text index, no BLOB field (a write with memo words is not retried).
    static TTableDefinition PlainTable() {
        TTableDefinition definition;
        definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                             Field(2, "Titulo", TFieldDataType::String, 100)};
        definition.TextIndex.FieldNumbers[0] = 2;
        definition.TextIndex.FieldCount = 1;
        return definition;
    }
};

// Appends of an exclusive cursor keep their word keys in the table's pending list, settled
// sorted whenever it reaches its limit; a search right after any append finds it, and the tree
// the settles leave holds every key in order (pages of 1,024 bytes: several levels).
TEST_F(PendingWordsTest, EverySearchSeesTheAppendsBeforeItAndTheLimitSettles) {
    auto cursor = Open(TextTable(1024));
    auto& c = *cursor;
    c.Table()->PendingWordKeys().Limit = 40 * kEntryBytes;
    std::size_t most = 0;
    TWords expected;
    for (std::int32_t i = 1; i <= 400; ++i) {
        const std::string w = "w" + std::to_string(i % 37);
        const std::string x = "x" + std::to_string(i % 11);
        Append(c, i, w + " " + x + " common");
        for (const std::string& word : {w, x, std::string("common")}) {
            std::string upper = word;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
            expected.insert({2, upper, i, static_cast<std::uint32_t>(i)});
        }
        most = std::max(most, Pending(c));
        if (i % 97 == 0) {
            EXPECT_EQ(Found(c, "common").size(), static_cast<std::size_t>(i));
            EXPECT_EQ(Pending(c), 0u) << "a search settles first";
            std::vector<std::int32_t> slots;
            for (std::int32_t k = 1; k <= i; ++k) {
                if (k % 37 == i % 37 && k % 11 == i % 11) slots.push_back(k);
            }
            EXPECT_EQ(Found(c, w + " " + x), slots) << i;
        }
    }
    EXPECT_GT(most, 3u) << "appends leave their keys pending";
    EXPECT_LE(most, 40u + 3u) << "the limit settles (a record's keys may go past it)";
    EXPECT_EQ(Keys(c), expected);
    const std::vector<TWord> inOrder = KeysInOrder(c);
    EXPECT_TRUE(std::is_sorted(inOrder.begin(), inOrder.end()));
    cursor->CloseCursor(false);
    EXPECT_TRUE(Verified("Textos"));
}

// Settles that put runs of keys into leaves they share with other words: a run inside a leaf,
// a run after a leaf's last entry and before the next leaf, a run past the end of the tree, runs
// that split the leaf they go into, and words met once per settle among them. The tree holds
// every key in order, with the counts the verification checks.
TEST_F(PendingWordsTest, SettledRunsOfOneWordKeepTheTreeInOrder) {
    struct TCase {
        const char* what;
        std::uint32_t pageSize;
        std::size_t limit;
        std::function<std::string(std::int32_t)> words;
    };
    const std::vector<TCase> cases = {
        {"few words, long runs", 1024, 60,
         [](std::int32_t i) { return "a" + std::to_string(i % 3); }},
        {"a frequent word among rare ones", 1024, 25,
         [](std::int32_t i) { return "m" + std::to_string(i % 53) + " often"; }},
        {"words before and after every other", 1024, 30,
         [](std::int32_t i) {
             return i % 2 == 0 ? std::string("aaa zzz") : "k" + std::to_string(i % 19);
         }},
        {"one word: every run past the end", 1024, 50,
         [](std::int32_t) { return std::string("same"); }},
        {"larger pages, mixed", 4096, 200,
         [](std::int32_t i) {
             return "p" + std::to_string(i % 7) + " q" + std::to_string(i % 101);
         }},
    };
    int round = 0;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string table = "Runs" + std::to_string(++round);
        Create(TextTable(test.pageSize), table);
        auto cursor = Cursor(table);
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        auto& c = *cursor;
        c.Table()->PendingWordKeys().Limit = test.limit * kEntryBytes;
        TWords expected;
        for (std::int32_t i = 1; i <= 700; ++i) {
            const std::string text = test.words(i);
            Append(c, i, text);
            std::string upper = text;
            for (char& ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            std::size_t start = 0;
            while (start < upper.size()) {
                const std::size_t end = std::min(upper.find(' ', start), upper.size());
                expected.insert(
                    {2, upper.substr(start, end - start), i, static_cast<std::uint32_t>(i)});
                start = end + 1;
            }
        }
        EXPECT_EQ(Keys(c), expected);
        const std::vector<TWord> inOrder = KeysInOrder(c);
        EXPECT_TRUE(std::is_sorted(inOrder.begin(), inOrder.end()));
        EXPECT_EQ(Found(c, "a1").size(), round == 1 ? 234u : 0u);
        cursor->CloseCursor(false);
        EXPECT_TRUE(Verified(table));
    }
}

// Settles that merge runs into a tree of several levels (1,024-byte pages, a settle every few
// dozen records): words every record shares, words repeated in one text, words before and after
// all others, rare ones; then modifies and deletes of appended records. Every search gives the
// records a plain list of the texts gives, the tree holds their words in order, and the
// verification finds nothing wrong.
TEST_F(PendingWordsTest, MergedRunsAnswerSearchesAsThePlainTextsDo) {
    auto cursor = Open(TextTable(1024));
    auto& c = *cursor;
    c.Table()->PendingWordKeys().Limit = 150 * kEntryBytes;
    // By slot: the RecordID and the text.
    std::map<std::int32_t, std::pair<std::int32_t, std::string>> texts;
    const auto textOf = [](std::int32_t i, int round) {
        std::string text = "comum w" + std::to_string((i + round) % 59) + " w" +
                           std::to_string((i * 7 + round) % 59) + " w" +
                           std::to_string((i + round) % 59);
        if (i % 5 == 0) text += " aaa";
        if (i % 7 == round) text += " zzz";
        if (i % 31 == 0) text += " raro" + std::to_string(i);
        return text;
    };
    const auto wordsOf = [](const std::string& text) {
        std::set<std::string> words;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = std::min(text.find(' ', start), text.size());
            std::string word = text.substr(start, end - start);
            for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (!word.empty()) words.insert(word);
            start = end + 1;
        }
        return words;
    };
    // The slots whose text holds every word of the search ("*" ends a prefix).
    const auto plain = [&](const std::string& search) {
        std::vector<std::int32_t> slots;
        const std::set<std::string> wanted = wordsOf(search);
        for (const auto& [slot, record] : texts) {
            const std::set<std::string> words = wordsOf(record.second);
            bool all = true;
            for (const std::string& w : wanted) {
                if (w.back() != '*') {
                    all = all && words.count(w) != 0;
                    continue;
                }
                const std::string prefix = w.substr(0, w.size() - 1);
                all = all && std::any_of(words.begin(), words.end(), [&](const std::string& x) {
                          return x.compare(0, prefix.size(), prefix) == 0;
                      });
            }
            if (all) slots.push_back(slot);
        }
        return slots;
    };
    const std::vector<std::string> searches = {
        "comum", "w0",      "w58",  "w7 w49", "aaa", "zzz",    "aaa zzz", "w1*",
        "raro*", "raro310", "comum w3 aaa",   "w5*  zzz", "nada", "w"};
    const auto expectAsPlain = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const std::string& search : searches) EXPECT_EQ(Found(c, search), plain(search)) << search;
        TWords expected;
        for (const auto& [slot, record] : texts) {
            for (const std::string& word : wordsOf(record.second)) {
                expected.insert({2, word, record.first, static_cast<std::uint32_t>(slot)});
            }
        }
        const std::vector<TWord> inOrder = KeysInOrder(c);
        EXPECT_EQ(TWords(inOrder.begin(), inOrder.end()), expected);
        EXPECT_TRUE(std::is_sorted(inOrder.begin(), inOrder.end()));
    };
    constexpr std::int32_t kRecords = 600;
    std::int32_t id = 0;
    for (std::int32_t i = 1; i <= kRecords; ++i) {
        const std::string text = textOf(i, 0);
        texts[Append(c, i, text)] = {++id, text};
    }
    expectAsPlain("after the appends");
    // Modifies (in natural order the slots are the record numbers while nothing is deleted),
    // then deletes from the last slot down.
    Bytes record(c.GetRecordSize());
    for (std::int32_t slot = 3; slot <= kRecords; slot += 11) {
        ASSERT_TRUE(c.SetToRecNo(slot));
        ASSERT_EQ(c.GetCurRecord(record.data(), true), 0);
        texts[slot].second = textOf(slot, 1);
        c.SetFieldValue(2, record.data(),
                        reinterpret_cast<const std::uint8_t*>(texts[slot].second.c_str()));
        c.ModifyRecord(record.data(), {.UnlockAfterPost = true});
    }
    for (std::int32_t slot = kRecords - 2; slot > 0; slot -= 13) {
        ASSERT_TRUE(c.SetToRecNo(slot));
        ASSERT_EQ(c.GetCurRecord(record.data()), 0);
        c.DeleteRecord(record.data(), false);
        texts.erase(slot);
    }
    expectAsPlain("after the modifies and deletes");
    // More appends after them (into the freed slots first) settle into the changed tree.
    for (std::int32_t i = kRecords + 1; i <= kRecords + 200; ++i) {
        const std::string text = textOf(i, 2);
        const std::int32_t slot = Append(c, i, text);
        EXPECT_EQ(texts.count(slot), 0u);
        texts[slot] = {++id, text};
    }
    expectAsPlain("after more appends");
    cursor->CloseCursor(false);
    EXPECT_TRUE(Verified("Textos"));
}

// Whatever reads or writes the table whole, or changes the text index otherwise, settles the
// pending keys first; after it the index holds every appended word, and so do the files.
TEST_F(PendingWordsTest, EachSettlingPointLeavesNothingPending) {
    struct TCase {
        const char* what;
        std::function<void(TDataCursor&)> step;
        std::vector<std::int32_t> red;  // the slots holding "red" after the step
    };
    const std::vector<TCase> cases = {
        {"a search of another word", [](TDataCursor& c) { EXPECT_EQ(Found(c, "fox"), (std::vector<std::int32_t>{1})); }, {1, 2, 3}},
        {"a modify of an earlier record",
         [](TDataCursor& c) {
             Bytes record(c.GetRecordSize());
             c.SetToRecNo(2);
             ASSERT_EQ(c.GetCurRecord(record.data()), 0);
             ASSERT_EQ(c.GetCurRecord(record.data(), true), 0);
             c.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>("blue"));
             c.ModifyRecord(record.data(), {.UnlockAfterPost = true});
         },
         {1, 3}},
        {"a delete",
         [](TDataCursor& c) {
             Bytes record(c.GetRecordSize());
             c.SetToRecNo(3);
             ASSERT_EQ(c.GetCurRecord(record.data()), 0);
             c.DeleteRecord(record.data(), false);
         },
         {1, 2}},
        {"a forced flush", [](TDataCursor& c) { c.FlushBuffers({.Force = true}); }, {1, 2, 3}},
        {"a transaction's start",
         [this](TDataCursor&) {
             directory->StartTransaction({});
             directory->RollbackTransaction();
         },
         {1, 2, 3}},
        {"a walk of the text index's tree",
         [](TDataCursor& c) {
             const std::uint8_t saved = c.IndexNumber();
             c.SetCurrentIndex(kTextIndexNumber);
             EXPECT_EQ(c.CountIndexKeysByWalk(), 5u);
             c.SetCurrentIndex(saved);
         },
         {1, 2, 3}},
    };
    int round = 0;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string table = "Settle" + std::to_string(++round);
        Create(TextTable(), table);
        auto cursor = Cursor(table);
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        auto& c = *cursor;
        Append(c, 1, "red fox");
        Append(c, 2, "red");
        Append(c, 3, "red sky");
        EXPECT_EQ(Pending(c), 5u);
        test.step(c);
        EXPECT_EQ(Pending(c), 0u);
        EXPECT_EQ(Found(c, "red"), test.red);
        cursor->CloseCursor(false);
        EXPECT_TRUE(Verified(table));
    }
}

// The undo of a failed append takes its keys back out of the pending list, or out of the tree
// when something settled them before the failure; the retried write leaves one write's keys.
TEST_F(PendingWordsTest, ARetriedAppendLeavesOneWritesKeys) {
    for (const bool settled : {false, true}) {
        SCOPED_TRACE(settled ? "settled before the failure" : "still pending");
        const std::string table = settled ? "Settled" : "Pending";
        Create(PlainTable(), table);
        auto cursor = Cursor(table);
        cursor->Modes().Exclusive = true;
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        auto& c = *cursor;
        Append(c, 1, "red fox");
        int failures = 0;
        std::size_t pendingAtFailure = 0;
        engine.SetOnTrigger([&](TTriggerKind kind, const TRecordEvent&) {
            if (kind != TTriggerKind::AfterInsert || failures++ > 0) return;
            if (settled) c.Table()->SettlePendingWordKeys();
            pendingAtFailure = Pending(c);
            throw platform::EDatabaseError("after-trigger failed");
        });
        engine.SetOnRecordError([&](TRecordErrorKind, const TRecordEvent&, const std::exception&,
                                    TRecordErrorAction& action) {
            action = TRecordErrorAction::daRetry;
        });
        EXPECT_NO_THROW(Append(c, 2, "green sea"));
        engine.SetOnTrigger(nullptr);
        engine.SetOnRecordError(nullptr);
        EXPECT_EQ(failures, 2);
        EXPECT_EQ(pendingAtFailure, settled ? 0u : 4u);
        EXPECT_EQ(Found(c, "green"), (std::vector<std::int32_t>{2}));
        EXPECT_EQ(Keys(c).size(), 4u);
        cursor->CloseCursor(false);
        EXPECT_TRUE(Verified(table));
    }
}

// Another process opening the table after the exclusive cursor closed finds every word; a
// shared cursor's appends (not pending) are found by the other process at once.
TEST_F(PendingWordsTest, AnotherProcessFindsTheWordsOfTheClosedAppends) {
    Create(TextTable(), "Textos");
    const std::string path = folder.Path();
    auto countIn = [path](const char* search) {
        return testsupport::RunInChild([&] {
            TDataEngine other;
            other.BuildLocaleList();
            TDataSession session(&other);
            TDataDirectory* dir = session.OpenDataDirectory("Velantrisk", path, {});
            TDataCursor reader(dir);
            reader.SetTableName("Textos");
            reader.OpenCursor();
            const int found = static_cast<int>(Found(reader, search).size());
            reader.CloseCursor(false);
            return found;
        });
    };
    {
        auto cursor = Cursor("Textos");
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        for (std::int32_t i = 1; i <= 50; ++i) Append(*cursor, i, "alpha word" + std::to_string(i));
        EXPECT_GT(Pending(*cursor), 0u);
        cursor->CloseCursor(false);
    }
    EXPECT_EQ(countIn("alpha"), 50);
    EXPECT_EQ(countIn("word7"), 1);
    auto shared = Cursor("Textos");
    shared->OpenCursor();
    Append(*shared, 51, "alpha beta");
    EXPECT_EQ(Pending(*shared), 0u);
    EXPECT_EQ(countIn("beta"), 1);
    EXPECT_EQ(countIn("alpha"), 51);
    shared->CloseCursor(false);
}

}  // namespace
}  // namespace engine::cursor::cursortest
