// Index keys, the current index and the counted B-tree of a cursor: key encodings and
// comparisons, fills and steps, a randomised sequence of inserts and deletes checked against a
// sorted model in every leaf compression mode, searches, and damaged pages that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/KeyBytes.h"
#include "engine/storage/Support.h"
#include "platform/core/Assert.h"
#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor::cursortest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A key of one Integer field (with the RecordID suffix when not unique).
Bytes IntegerKey(std::int32_t value, std::int32_t recordId = -1) {
    // Byte 0 is the presence byte (1 for a value) and the four value bytes follow it. A key of one
    // Integer field is therefore 5 bytes long, the same length the primary index's keys and
    // bookmarks have below.
    Bytes key(5);
    key[0] = 1;
    // EncodeIntegerKey fills the four bytes after the presence byte. The tests compare these keys
    // byte for byte with keys that BuildKey builds from an Integer field, so both must give the
    // same bytes: 0 becomes 80 00 00 00 and -1 becomes 7F FF FF FF.
    EncodeIntegerKey(value, std::span<std::uint8_t, 4>(key.data() + 1, 4));
    // Any recordId of 0 or above adds the suffix, 0 included. Only the default -1 leaves the key
    // at 5 bytes.
    if (recordId >= 0) {
        // The RecordID suffix takes bytes 5 to 8, which makes the 9-byte key of a non-unique index
        // on one Integer field.
        key.resize(9);
        EncodeIntegerKey(recordId, std::span<std::uint8_t, 4>(key.data() + 5, 4));
    }
    return key;
}

// Cod Integer, Nome String 40, Valor Float, Tipo SmallInt; indexes given by the test.
TTableDefinition KeyTable(std::vector<TIndexDescriptor> secondary, std::uint32_t pageSize = 4096,
                          std::uint32_t localeId = 0) {
    // LocaleId 0 is the default here. The key tests rely on its byte collation, where "ABC" sorts
    // before "abc" and 'A' steps to 'B'.
    TTableDefinition definition;
    definition.LocaleId = localeId;
    // IndexPageSize sets the B-tree page size. The tree tests pass 1,024 so that a few thousand
    // keys give many pages and several levels.
    definition.IndexPageSize = pageSize;
    definition.Fields = {
        Field(1, "Cod", TFieldDataType::Integer), Field(2, "Nome", TFieldDataType::String, 40),
        Field(3, "Valor", TFieldDataType::Float), Field(4, "Tipo", TFieldDataType::SmallInt)};
    // Index 0 is the unique primary index on Cod, with an empty name. The indexes passed in follow
    // it, so the first of them is index 1, the second index 2 and so on; these are the numbers
    // SetCurrentIndex takes below.
    definition.Indexes.push_back(Index("", {1}, true));
    for (auto& index : secondary) definition.Indexes.push_back(index);
    return definition;
}

TIndexDescriptor Secondary(std::string_view name, std::vector<std::int16_t> fields, bool unique,
                           bool descending = false, bool noCase = false,
                           TIndexCompression compression = icNone) {
    // Only the first field of the index can be made descending through this helper, since
    // FieldDescending[0] is the only flag it sets.
    TIndexDescriptor index = Index(name, std::move(fields), unique);
    if (descending) index.FieldDescending[0] = 1;
    // CaseInsensitive is stored as 0 or 1. With 1, text keys are built so that case does not tell
    // them apart, as the NOCASE case below expects.
    index.CaseInsensitive = noCase ? 1 : 0;
    // Compression picks the leaf compression mode. The key tests leave every index at icNone.
    index.Compression = compression;
    return index;
}

class IndexTreeTest : public CursorTest {
  public:
    // Creates the table "Chaves" and opens a cursor on it in exclusive mode, which must be set
    // through Modes() before OpenCursor. Every test that calls Open uses this one table name.
    std::unique_ptr<TDataCursor> Open(TTableDefinition definition) {
        Create(std::move(definition), "Chaves");
        auto cursor = Cursor("Chaves");
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        return cursor;
    }
    // The record buffer of the cursor with the fields set (empty text: NULL).
    static void SetInteger(TDataCursor& cursor, int position, std::int32_t value) {
        // Writes into the cursor's current record buffer at the field's offset: one presence byte
        // (1), then the 4 raw bytes of the value in host order. BuildKey turns these into key
        // bytes later.
        std::uint8_t* data = cursor.CurrentRecord()->Data();
        const auto& field = cursor.Field(position)->Descriptor;
        data[field.Offset] = 1;
        std::memcpy(data + field.Offset + 1, &value, 4);
    }
    static void SetText(TDataCursor& cursor, int position, std::string_view text) {
        std::uint8_t* data = cursor.CurrentRecord()->Data();
        const auto& field = cursor.Field(position)->Descriptor;
        // The presence byte and all PhysicalSize bytes are cleared first, so shorter text leaves
        // zeros behind it rather than the tail of the previous value. An empty text then keeps
        // presence 0, which the key tests treat as NULL.
        std::memset(data + field.Offset, 0, field.PhysicalSize + 1u);
        data[field.Offset] = text.empty() ? 0 : 1;
        // No terminator is copied; the zeros written by the memset end the value.
        std::memcpy(data + field.Offset + 1, text.data(), text.size());
    }
    static void SetFloat(TDataCursor& cursor, int position, double value) {
        std::uint8_t* data = cursor.CurrentRecord()->Data();
        const auto& field = cursor.Field(position)->Descriptor;
        // Same layout as SetInteger, with the 8 bytes of the double. It is used only for the Float
        // field Valor.
        data[field.Offset] = 1;
        std::memcpy(data + field.Offset + 1, &value, 8);
    }
    static void SetRecordId(TDataCursor& cursor, std::int32_t id) {
        // The RecordID lives in the record. BuildKey appends it to the keys of non-unique indexes,
        // as the 9-byte keys below show.
        TDataCursor::SetRecordID(*cursor.CurrentRecord(), id);
    }
    static Bytes Key(TDataCursor& cursor) {
        // The buffer is sized by the current index's KeyLength, so Key must be called after
        // SetCurrentIndex has chosen the index wanted. The same record gives keys of different
        // lengths under different indexes.
        Bytes key(cursor.CurrentIndex().KeyLength);
        cursor.BuildKey(cursor.CurrentRecord()->Data(), key.data());
        return key;
    }
};

// ---- Keys ----

TEST_F(IndexTreeTest, KeysEncodeAndCompareAsTheValuesOrder) {
    // Indexes: 0 is the primary on Cod, 1 PorNome, 2 PorNomeSemCaixa (NOCASE), 3 PorValor, 4
    // PorCodDesc (descending) and 5 PorCodRepetido (non-unique). The case table below refers to
    // them by these numbers.
    auto cursor = Open(KeyTable(
        {Secondary("PorNome", {2}, true), Secondary("PorNomeSemCaixa", {2}, true, false, true),
         Secondary("PorValor", {3}, true), Secondary("PorCodDesc", {1}, true, true),
         Secondary("PorCodRepetido", {1}, false)}));
    auto& c = *cursor;
    // Index 0 (Cod): the bytes of -1, 0 and 1 behind the presence byte.
    const std::vector<std::pair<std::int32_t, Bytes>> integers = {
        {-1, {1, 0x7F, 0xFF, 0xFF, 0xFF}}, {0, {1, 0x80, 0, 0, 0}}, {1, {1, 0x80, 0, 0, 1}}};
    // previous starts empty, so the first value has nothing to compare with. Each later key must
    // compare as -1 against the one before it, since the list runs -1, 0, 1.
    Bytes previous;
    for (const auto& [value, expected] : integers) {
        SetInteger(c, 1, value);
        const Bytes key = Key(c);
        EXPECT_EQ(key, expected) << value;
        if (!previous.empty()) {
            // The exact value -1 is expected, not merely a negative sign.
            EXPECT_EQ(c.CompareKeys(previous.data(), key.data(), key.size()), -1);
        }
        previous = key;
    }

    // One ordering case: set(c, 0) and then set(c, 1) put two values into the same record, and
    // expected is CompareKeys of the first key with the second.
    struct TOrderCase {
        const char* what;
        std::uint8_t index;
        std::function<void(TDataCursor&, int)> set;  // sets value i (0 or 1)
        int expected;                                // CompareKeys(key 0, key 1)
    };
    const std::vector<TOrderCase> cases = {
        {"case-sensitive text, locale 0: ABC first", 1,
         [](TDataCursor& k, int i) { SetText(k, 2, i == 0 ? "ABC" : "abc"); }, -1},
        {"NOCASE text: abc and ABC build equal keys", 2,
         [](TDataCursor& k, int i) { SetText(k, 2, i == 0 ? "abc" : "ABC"); }, 0},
        {"NULL text before any value", 1,
         [](TDataCursor& k, int i) { SetText(k, 2, i == 0 ? "" : "A"); }, -1},
        {"float -2.5 below -0.0", 3,
         [](TDataCursor& k, int i) { SetFloat(k, 3, i == 0 ? -2.5 : -0.0); }, -1},
        {"float -0.0 equals 0.0", 3,
         [](TDataCursor& k, int i) { SetFloat(k, 3, i == 0 ? -0.0 : 0.0); }, 0},
        {"float 0.0 below 3.0", 3,
         [](TDataCursor& k, int i) { SetFloat(k, 3, i == 0 ? 0.0 : 3.0); }, -1},
        {"descending integer: 3 before 2", 4,
         [](TDataCursor& k, int i) { SetInteger(k, 1, i == 0 ? 3 : 2); }, -1},
        {"non-unique: equal values order by RecordID", 5,
         [](TDataCursor& k, int i) {
             SetInteger(k, 1, 7);
             SetRecordId(k, i == 0 ? 10 : 11);
         },
         -1},
    };
    // Both keys come from the same record buffer, set in turn. Each key is copied out before the
    // next set, so the second set cannot change the first key.
    for (const auto& test : cases) {
        c.SetCurrentIndex(test.index);
        test.set(c, 0);
        const Bytes a = Key(c);
        test.set(c, 1);
        const Bytes b = Key(c);
        // Comparing in both directions checks that the order is antisymmetric: swapping the
        // arguments must negate the result, and a 0 must stay 0.
        EXPECT_EQ(c.CompareKeys(a.data(), b.data(), a.size()), test.expected) << test.what;
        EXPECT_EQ(c.CompareKeys(b.data(), a.data(), a.size()), -test.expected) << test.what;
    }
    // A descending field keeps the growing byte form; only the comparison turns round.
    c.SetCurrentIndex(4);
    // On index 4, PorCodDesc, the value 2 sorts after 3 by CompareKeys, yet its bytes come first
    // by memcmp.
    SetInteger(c, 1, 2);
    const Bytes two = Key(c);
    SetInteger(c, 1, 3);
    const Bytes three = Key(c);
    // memcmp of 80 00 00 02 against 80 00 00 03 is negative, which is the ascending byte order,
    // while the case table above gave 3 before 2 through CompareKeys.
    EXPECT_LT(std::memcmp(two.data(), three.data(), two.size()), 0);
    // The non-unique keys differ only in their last four bytes.
    c.SetCurrentIndex(5);
    SetInteger(c, 1, 7);
    SetRecordId(c, 10);
    const Bytes first = Key(c);
    SetRecordId(c, 11);
    const Bytes second = Key(c);
    // A non-unique Integer key is the 5-byte value key plus the 4-byte RecordID, the same bytes
    // IntegerKey(v, id) builds.
    ASSERT_EQ(first.size(), 9u);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 5, second.begin()));
    // A length of 5 compares only the presence and value bytes, so keys with equal values and
    // different RecordIDs compare equal over that prefix.
    EXPECT_EQ(c.CompareKeys(first.data(), second.data(), 5), 0) << "a prefix ignores the RecordID";
}

TEST_F(IndexTreeTest, KeysAreFilledAndSteppedInPlace) {
    // Index 0 is the primary (Cod, ascending), index 1 is PorCodDesc and index 2 is PorNome. The
    // step cases use only 0 and 1.
    auto cursor =
        Open(KeyTable({Secondary("PorCodDesc", {1}, true, true), Secondary("PorNome", {2}, true)}));
    auto& c = *cursor;
    // One in-place step: key holds the starting bytes, step changes them through the cursor, and
    // expected is the result under the given index.
    struct TStepCase {
        const char* what;
        std::uint8_t index;
        Bytes key;
        std::function<void(TDataCursor&, std::uint8_t*)> step;
        Bytes expected;
    };
    // The second argument of FillKeyLow and FillKeyHigh is a byte offset into the key. With 2,
    // offset 0 (presence) and offset 1 (0x80) stay, and bytes 2 to 4 are filled.
    // IncrementKeyAt(key, 4, 5) steps the byte at offset 4 of a 5-byte key and carries or borrows
    // into offset 3. On the descending index, the low fill is FF and an increment lowers the byte,
    // because the comparison runs the other way.
    const std::vector<TStepCase> cases = {
        {"fill low of an ascending integer from its second value byte",
         0,
         {1, 0x80, 0x12, 0x34, 0x56},
         [](TDataCursor& k, std::uint8_t* key) { k.FillKeyLow(key, 2); },
         {1, 0x80, 0, 0, 0}},
        {"fill high of an ascending integer from its second value byte",
         0,
         {1, 0x80, 0x12, 0x34, 0x56},
         [](TDataCursor& k, std::uint8_t* key) { k.FillKeyHigh(key, 2); },
         {1, 0x80, 0xFF, 0xFF, 0xFF}},
        {"fill low of a descending integer uses FF",
         1,
         {1, 0x80, 0x12, 0x34, 0x56},
         [](TDataCursor& k, std::uint8_t* key) { k.FillKeyLow(key, 1); },
         {1, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"increment carries: 00 FF becomes 01 00",
         0,
         {1, 0x80, 0x00, 0x00, 0xFF},
         [](TDataCursor& k, std::uint8_t* key) { k.IncrementKeyAt(key, 4, 5); },
         {1, 0x80, 0x00, 0x01, 0x00}},
        {"decrement borrows: 01 00 becomes 00 FF",
         0,
         {1, 0x80, 0x00, 0x01, 0x00},
         [](TDataCursor& k, std::uint8_t* key) { k.DecrementKeyAt(key, 4, 5); },
         {1, 0x80, 0x00, 0x00, 0xFF}},
        {"increment of a descending byte goes down",
         1,
         {1, 0x80, 0, 0, 5},
         [](TDataCursor& k, std::uint8_t* key) { k.IncrementKeyAt(key, 4, 5); },
         {1, 0x80, 0, 0, 4}},
        {"all FF at the top makes the whole key FF",
         0,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         [](TDataCursor& k, std::uint8_t* key) { k.IncrementKeyAt(key, 4, 5); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"lowest key: NULL and zero bytes",
         0,
         {9, 9, 9, 9, 9},
         [](TDataCursor& k, std::uint8_t* key) { k.MakeLowestKey(key); },
         {0, 0, 0, 0, 0}},
        {"highest key of a descending field",
         1,
         {9, 9, 9, 9, 9},
         [](TDataCursor& k, std::uint8_t* key) { k.MakeHighestKey(key); },
         {0, 0, 0, 0, 0}},
    };
    // Each case copies its starting key, so the cases share no state. The current index is set per
    // case because the direction of fills and steps depends on whether the field is descending.
    for (const auto& test : cases) {
        c.SetCurrentIndex(test.index);
        Bytes key = test.key;
        test.step(c, key.data());
        EXPECT_EQ(key, test.expected) << test.what;
    }
    // Key after a key of four compared bytes: the next key past every key that has them.
    c.SetCurrentIndex(0);
    // Worked example: 0x1200 is 80 00 12 00 after the presence byte. The key after it is 80 00 12
    // 01, and the key before it, 80 00 11 FF, borrows from the byte above.
    Bytes after = IntegerKey(0x1200);
    // after is both the output and the starting value. The source is a fresh IntegerKey, so the
    // step reads an unchanged key.
    c.KeyAfter(after.data(), IntegerKey(0x1200).data(), 4, false);
    EXPECT_EQ(after, IntegerKey(0x1201));
    Bytes before = IntegerKey(0x1200);
    c.KeyBefore(before.data(), IntegerKey(0x1200).data(), 4, false);
    EXPECT_EQ(before, IntegerKey(0x11FF));
    // Collation steps of locale 0 follow the bytes.
    EXPECT_EQ(c.NextCollationChar('A'), 'B');
    EXPECT_EQ(c.PriorCollationChar('B'), 'A');
    // Byte 0 counts as the lowest character of locale 0.
    EXPECT_TRUE(c.IsLowestChar(0));
}

TEST_F(IndexTreeTest, BookmarksAreKeysOfTheIndexOrRecordNumbers) {
    // There are no secondary indexes, so the current index is the primary on Cod. Its 5-byte key
    // serves as the bookmark, giving a bookmark size of 5.
    auto cursor = Open(KeyTable({}));
    auto& c = *cursor;
    EXPECT_EQ(c.GetBookmarkSize(), 5u);
    // Keys go in out of order (3, 1, 2), each with its value as record number; the tree keeps them
    // sorted.
    for (std::int32_t v : {3, 1, 2})
        c.InsertKey(IntegerKey(v).data(), static_cast<std::uint32_t>(v));
    // An exact SeekKey (nearest false) must find the key. GetBookmark then copies the current key,
    // so the bookmark of 2 equals IntegerKey(2).
    ASSERT_TRUE(c.SeekKey(IntegerKey(2).data(), false, false));
    Bytes two(5);
    c.GetBookmark(two.data());
    EXPECT_EQ(two, IntegerKey(2));
    ASSERT_TRUE(c.SeekKey(IntegerKey(3).data(), false, false));
    Bytes three(5);
    c.GetBookmark(three.data());
    // Bookmarks of the primary index compare as their keys do, so 2 against 3 gives -1.
    EXPECT_EQ(c.CompareBookmarks(two.data(), three.data()), -1);
    // Natural order has no key, and its bookmark is the 4-byte record number.
    c.SetCurrentIndex(kNaturalOrderIndex);
    EXPECT_EQ(c.GetBookmarkSize(), 4u);
    const std::int32_t a = 4;
    const std::int32_t b = 9;
    // Record-number bookmarks compare as integers: 9 against 4 gives 1.
    EXPECT_EQ(c.CompareBookmarks(reinterpret_cast<const std::uint8_t*>(&b),
                                 reinterpret_cast<const std::uint8_t*>(&a)),
              1);
}

TEST(NamePatternTest, WildcardsEscapesAndCase) {
    struct TCase {
        const char* name;
        const char* pattern;
        bool sql;
        bool caseSensitive;
        const char* escape;
        bool expected;
    };
    // Fields: name, pattern, SQL wildcards, case sensitivity, escape string and expected match.
    // With sql set the cases use % and _; without it, *. "*.dat" matches "AGENCIAS.DAT" only when
    // case is ignored. Under the escape "\\", "\\%" matches a literal % alone, so "x%" fails. An
    // empty pattern does not match "abc". The last name has no c at all, so eight stars followed
    // by a final c must fail.
    const std::vector<TCase> cases = {
        {"", "*", false, false, "", true},
        {"Agencias", "*", false, false, "", true},
        {"", "%", true, false, "", true},
        {"abc", "a_c", true, false, "", true},
        {"abbc", "a_c", true, false, "", false},
        {"%", "\\%", true, false, "\\", true},
        {"x%", "\\%", true, false, "\\", false},
        {"AGENCIAS.DAT", "*.dat", false, false, "", true},
        {"AGENCIAS.DAT", "*.dat", false, true, "", false},
        {"Agencias", "Ag*s", false, true, "", true},
        {"Agencia", "Ag*s", false, true, "", false},
        {"abc", "", false, false, "", false},
        {"", "a", false, false, "", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false, true, "", false},
    };
    // The name and the pattern go into the failure message so that a failing case can be found.
    for (const auto& test : cases) {
        EXPECT_EQ(storage::MatchNamePattern(test.name, test.pattern, test.sql, test.caseSensitive,
                                            test.escape),
                  test.expected)
            << test.name << " ~ " << test.pattern;
    }
}

// Plain byte keys order as memcmp orders them, for every length up to three words and a first
// difference at every place, in either direction and by the smallest and the largest step, and
// never by a byte past the length.
TEST(KeyBytesTest, PlainByteKeysOrderAsMemcmp) {
    // sign maps memcmp's result to -1, 0 or 1, the range CompareKeyBytes is expected to return.
    const auto sign = [](int value) { return (value > 0) - (value < 0); };
    // Lengths 0 to 24 cover every length up to three 8-byte words, including partial words at
    // every length that is not a multiple of 8.
    for (std::size_t length = 0; length <= 24; ++length) {
        // Eight bytes past the length hold values that must be ignored. The fill 0x41 + i * 13
        // makes neighbouring bytes differ.
        Bytes a(length + 8);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(0x41 + i * 13);
        Bytes b = a;
        // Bytes after the length differ, and must not count.
        for (std::size_t i = length; i < b.size(); ++i) b[i] ^= 0xFF;
        // With length 0 nothing is compared, so the result must be 0 even though the buffers
        // differ.
        ASSERT_EQ(CompareKeyBytes(a.data(), b.data(), length), 0) << "length " << length;
        for (std::size_t at = 0; at < length; ++at) {
            // The steps wrap modulo 256. With a[0] = 0x41, +1 gives 0x42 (larger), +0x7F gives
            // 0xC0, and +0xFF gives 0x40, one below, so both directions are tested.
            for (const int step : {1, 0x7F, 0xFF}) {
                Bytes c = a;
                c[at] = static_cast<std::uint8_t>(c[at] + step);
                // Later bytes differ as well: only the first difference may decide.
                for (std::size_t i = at + 1; i < length; ++i) c[i] = a[i] == 0 ? 0xFF : 0;
                // memcmp over the same length gives the order CompareKeyBytes must match.
                const int expected = sign(std::memcmp(c.data(), a.data(), length));
                EXPECT_EQ(CompareKeyBytes(c.data(), a.data(), length), expected)
                    << "length " << length << ", first difference at " << at << ", step " << step;
                EXPECT_EQ(CompareKeyBytes(a.data(), c.data(), length), -expected)
                    << "length " << length << ", first difference at " << at << ", step " << step;
            }
        }
    }
}

// ---- Current index ----

TEST_F(IndexTreeTest, IndexesAreChosenByNameAndByFields) {
    // Index 1 is PorNomeCod on (Nome, Cod), non-unique and NOCASE. Index 2 is PorTipo on Tipo,
    // also non-unique.
    auto cursor = Open(KeyTable(
        {Secondary("PorNomeCod", {2, 1}, false, false, true), Secondary("PorTipo", {4}, false)}));
    auto& c = *cursor;
    EXPECT_EQ(c.IndexNumber(), kPrimaryIndexNumber);
    // The name lookup ignores case: "pornomecod" selects PorNomeCod, index 1.
    c.SetIndexName("pornomecod");
    EXPECT_EQ(c.IndexNumber(), 1);
    // 42 bytes for the Nome field, 5 for Cod and 4 for the RecordID suffix that the non-unique
    // index adds.
    EXPECT_EQ(c.CurrentIndex().KeyLength, 42 + 5 + 4);
    EXPECT_TRUE(c.CurrentIndex().CaseInsensitive);
    // An empty name selects index 0, the primary, whose own name is empty.
    c.SetIndexName("");
    EXPECT_EQ(c.IndexNumber(), 0);
    // Raised catches the error; an unknown name gives KESTRA_INVALIDINDEXNAME.
    EXPECT_EQ(Raised([&] { c.SetIndexName("Nenhum"); }).Code, KESTRA_INVALIDINDEXNAME);
    // KeyTable made index 0 unique; index 2, PorTipo, was created non-unique.
    EXPECT_TRUE(c.IsIndexUnique(0));
    EXPECT_FALSE(c.IsIndexUnique(2));

    // One lookup: the field numbers asked for, the case rule, whether an index should be found,
    // and which one.
    struct TFindCase {
        std::vector<std::int16_t> fields;
        bool caseInsensitive;
        bool found;
        std::uint8_t index;
    };
    const std::vector<TFindCase> cases = {
        {{2}, true, true, 1},                            // a prefix of (Nome, Cod), NOCASE as asked
        {{2}, false, false, 0},                          // text fields need the same case rule
        {{2, 1}, true, true, 1}, {{4}, false, true, 2},  // no text: the case rule does not matter
        {{4}, true, true, 2},    {{1}, false, true, 0}, {{3}, false, false, 0},
    };
    for (const auto& test : cases) {
        // index starts at 99, so a lookup that writes nothing cannot pass as index 0. It is
        // checked only when the lookup reports success.
        std::uint8_t index = 99;
        // The fourth argument stays false in every case; caseInsensitive is the flag the cases
        // vary.
        EXPECT_EQ(c.FindIndexForFields(static_cast<int>(test.fields.size()), test.fields.data(),
                                       index, false, test.caseInsensitive),
                  test.found);
        if (test.found) {
            EXPECT_EQ(index, test.index);
        }
    }
    // Natural order has KeyLength 0. The SetIndexName("") after it returns to index 0, the
    // primary.
    c.SetCurrentIndex(kNaturalOrderIndex);
    EXPECT_EQ(c.CurrentIndex().KeyLength, 0);
    EXPECT_TRUE(c.ViewActive());
    c.SetIndexName("");
    EXPECT_EQ(c.IndexNumber(), 0);
}

// ---- The B-tree ----

// A sorted model of the keys of one index: key bytes to record number, ordered by the cursor.
struct TModel {
    // The cursor's current index decides the order. A model must therefore be used only while the
    // index it was built for is current, or the map's order would differ from the tree's.
    const TDataCursor* cursor;
    bool operator()(const Bytes& a, const Bytes& b) const {
        // The length passed is a's. All keys of one index share that length, so b has it too.
        return cursor->CompareKeys(a.data(), b.data(), a.size()) < 0;
    }
};

// Walks the leaves in order from the first entry and compares them with the model.
void ExpectInOrder(TDataCursor& c, const std::map<Bytes, std::uint32_t, TModel>& model,
                   const std::string& what) {
    // CheckIndexTree returns the number of keys it checked, and CountIndexKeysByWalk the number it
    // reached by walking. Both must equal the model's size before any entries are compared.
    ASSERT_EQ(c.CheckIndexTree(false), model.size()) << what;
    ASSERT_EQ(c.CountIndexKeysByWalk(), model.size()) << what;
    if (model.empty()) {
        // An index with no keys has no root, so GetRootPage gives 0 and the walk is skipped.
        EXPECT_EQ(c.GetRootPage(), 0u) << what;
        return;
    }
    // SeekFirst positions the cursor on the first entry. PageBuffer and EntryPosition give the
    // page and entry the walk starts from.
    ASSERT_TRUE(c.SeekFirst()) << what;
    TPage& page = *c.PageBuffer();
    int entry = c.EntryPosition();
    // logical is the 1-based rank of the current entry. NextEntry advances it together with the
    // page and entry, so at the end it equals the number of keys.
    std::int32_t logical = 1;
    // retry is an out flag NextEntry may set; on this tree it must stay false.
    bool retry = false;
    auto it = model.begin();
    std::size_t seen = 0;
    for (;;) {
        ASSERT_TRUE(it != model.end()) << what;
        // The check needs GetEntryKey to give the whole key bytes in every compression mode,
        // because memcmp runs over the model key's full length.
        ASSERT_EQ(std::memcmp(page.GetEntryKey(entry), it->first.data(), it->first.size()), 0)
            << what << " at " << seen;
        // The entry's reference is the record number InsertKey was given for that key.
        ASSERT_EQ(page.GetEntryRef(entry), it->second) << what;
        ++it;
        ++seen;
        // NextEntry returns false past the last entry, and the model's iterator must be used up at
        // the same point.
        if (!c.NextEntry(page, logical, entry, retry)) break;
    }
    EXPECT_FALSE(retry);
    EXPECT_EQ(seen, model.size()) << what;
    EXPECT_EQ(static_cast<std::size_t>(logical), model.size()) << what;
}

TEST_F(IndexTreeTest, RandomInsertsAndDeletesKeepTheTreeExactInEveryMode) {
    // Name and code keys on 1,024-byte pages: about 19 keys a leaf, so thousands of keys make
    // trees of four levels. The sanitised Debug build runs fewer operations in every mode.
#ifdef NDEBUG
    constexpr int kKeys = 10000;
#else
    // Each index runs twice kKeys operations, and codes run from 0 to kKeys / 2 - 1.
    constexpr int kKeys = 1500;
#endif
    // Sixteen indexes, all on (Nome, Cod): four compression modes, unique or not, ascending or
    // descending Nome. They get numbers 1 to 16 after the primary.
    std::vector<TIndexDescriptor> indexes;
    for (TIndexCompression mode : {icNone, icDuplicateByte, icTrailingByte, icFull}) {
        for (bool unique : {true, false}) {
            for (bool descending : {false, true}) {
                // Names such as M0UA or M3ND: the mode's number, then U or N for unique, then A or
                // D for the direction.
                const std::string name = "M" + std::to_string(static_cast<int>(mode)) +
                                         (unique ? "U" : "N") + (descending ? "D" : "A");
                indexes.push_back(Secondary(name, {2, 1}, unique, descending, false, mode));
            }
        }
    }
    // All sixteen indexes live in the one table. Each is tested in turn through SetCurrentIndex,
    // with its own model.
    auto cursor = Open(KeyTable(indexes, 1024));
    auto& c = *cursor;
    // The fixed seed makes every run repeat the same sequence.
    std::mt19937 random(20221212);
    for (std::uint8_t number = 1; number <= indexes.size(); ++number) {
        c.SetCurrentIndex(number);
        const std::string what = std::string(c.CurrentIndex().Name.view());
        // A fresh model for each index, ordered by CompareKeys of that index, which stays current
        // from here on.
        std::map<Bytes, std::uint32_t, TModel> model(TModel{&c});
        // present holds the keys in the tree in no particular order, so one can be picked at
        // random and removed by swapping it with the last.
        std::vector<Bytes> present;
        // Record numbers only grow. On a non-unique index a new record's key therefore cannot
        // equal any present key, since its RecordID suffix is new.
        std::uint32_t nextRecord = 1;
        const auto makeKey = [&](std::uint32_t record) {
            // Names share long prefixes and end in zeros, which the compressed modes shorten.
            const std::uint32_t code = random() % (kKeys / 2);
            char name[41] = {};
            std::snprintf(name, sizeof name, "Agencia %04u %s", code % 97,
                          (code % 3 == 0) ? "Publicidade" : "");
            SetText(c, 2, name);
            SetInteger(c, 1, static_cast<std::int32_t>(code));
            // The record is written to the buffer, but on a unique index it does not enter the
            // key, so two draws of the same code give equal keys.
            SetRecordId(c, static_cast<std::int32_t>(record));
            return Key(c);
        };
        // Two operations per key.
        const int operations = kKeys * 2;
        for (int step = 0; step < operations; ++step) {
            // The first three fifths of the steps insert with chance 3 in 4 and the rest with
            // chance 1 in 3, so the tree grows and then shrinks. When present is empty the step
            // always inserts.
            const bool insert = present.empty() ||
                                (step < operations * 3 / 5 ? random() % 4 != 0 : random() % 3 == 0);
            if (insert) {
                const std::uint32_t record = nextRecord++;
                Bytes key = makeKey(record);
                // A key already in the model is not inserted again; the index must report it
                // through KeyExists. The record number drawn for it goes unused.
                if (model.count(key) != 0) {
                    EXPECT_TRUE(c.KeyExists(key.data())) << what;
                    continue;
                }
                // The tree and the model get the same key and record, so ExpectInOrder can compare
                // them entry by entry.
                c.InsertKey(key.data(), record);
                model.emplace(key, record);
                present.push_back(std::move(key));
            } else {
                const std::size_t at = random() % present.size();
                const Bytes key = present[at];
                // One removal in five is a replace.
                if (random() % 5 == 0) {
                    // Replace: the same record under a new key.
                    Bytes newKey = makeKey(model.at(key));
                    // A replace onto a key that is already present is skipped, which leaves the
                    // tree and the model unchanged.
                    if (model.count(newKey) != 0) continue;
                    const std::uint32_t record = model.at(key);
                    // ReplaceKey moves the record from key to newKey in one call; the model
                    // mirrors this with an erase and an emplace.
                    c.ReplaceKey(key.data(), newKey.data(), record);
                    model.erase(key);
                    model.emplace(newKey, record);
                    present[at] = std::move(newKey);
                } else {
                    c.DeleteKey(key.data());
                    model.erase(key);
                    // Swapping with the last entry keeps present dense; its order does not matter.
                    present[at] = present.back();
                    present.pop_back();
                }
            }
            // Checks come operations / 4 steps apart: at step 0 and at each quarter, with a final
            // check after the loop.
            if (step % (operations / 4) == 0) ExpectInOrder(c, model, what);
            // An ASSERT failing inside ExpectInOrder only returns from that function, so
            // HasFatalFailure ends the test here too.
            if (HasFatalFailure()) return;
        }
        ExpectInOrder(c, model, what);
        if (HasFatalFailure()) return;
        // Ranks reach every position by the subtree counts; exact searches find every key.
        std::vector<Bytes> ordered;
        for (const auto& entry : model) ordered.push_back(entry.first);
        for (int probe = 0; probe < 50 && !ordered.empty(); ++probe) {
            const std::size_t rank = random() % ordered.size();
            // SeekRank takes 1-based ranks: position 0 of the sorted copy is rank 1 in the tree.
            ASSERT_TRUE(c.SeekRank(static_cast<std::int32_t>(rank + 1))) << what;
            EXPECT_EQ(std::memcmp(c.GetCurrentKey(), ordered[rank].data(), ordered[rank].size()), 0)
                << what;
            bool retry = false;
            // SeekExactKey positions the cursor on the key, and LogicalRecordNumber must then give
            // the same rank SeekRank used.
            ASSERT_TRUE(c.SeekExactKey(ordered[rank].data(), retry)) << what;
            EXPECT_EQ(c.LogicalRecordNumber(), static_cast<std::int32_t>(rank + 1)) << what;
        }
        // Keys the index does not hold: a delete or a replace raises before it changes anything,
        // every subtree count on the way as it was.
        for (int probe = 0; probe < 20; ++probe) {
            // A fresh record number. On a unique index the key may repeat a present one, and that
            // draw is skipped below.
            const Bytes missing = makeKey(nextRecord++);
            if (model.count(missing) != 0) continue;
            // Raised returns the code of the error raised.
            EXPECT_EQ(Raised([&] { c.DeleteKey(missing.data()); }).Code, KESTRA_INDEXCORRUPT)
                << what;
            // The replace gets the missing key as both old and new key, with record 1.
            EXPECT_EQ(Raised([&] { c.ReplaceKey(missing.data(), missing.data(), 1); }).Code,
                      KESTRA_INDEXCORRUPT)
                << what;
        }
        ExpectInOrder(c, model, what);
        if (HasFatalFailure()) return;
        // Everything deleted again: the index is left without pages.
        for (const Bytes& key : present) c.DeleteKey(key.data());
        model.clear();
        ExpectInOrder(c, model, what);
        // present was not cleared, so its front is a key just deleted, and deleting it a second
        // time must raise.
        EXPECT_EQ(Raised([&] { c.DeleteKey(present.front().data()); }).Code, KESTRA_INDEXCORRUPT);
    }
}

TEST_F(IndexTreeTest, KeysArrivingInOrderKeepTheTreeExact) {
    // Insertions that go after the last key take the end of each page on their way down; every
    // other one searches the page. Sequences that switch between both, on 1,024-byte pages
    // (dozens of splits at the right edge), each checked against a sorted model: the tree's
    // own check, a walk of every key and the ranks.
#ifdef NDEBUG
    constexpr int kKeys = 3000;
#else
    constexpr int kKeys = 800;
#endif
    // One step: insert Value with RecordId or, when Delete is set, delete a key of the model
    // chosen by Value.
    struct TStep {
        std::int32_t Value = 0;
        std::int32_t RecordId = 0;
        bool Delete = false;  // deletes a key of the model picked by Value
    };
    struct TSequenceCase {
        const char* what;
        std::function<std::vector<TStep>(std::mt19937&)> steps;
    };
    // rising(count, from, by) gives count inserts with values from, from + by, ... and RecordIDs 1
    // to count. With by = -1 the values count down, so rising(3, 5, -1) gives 5, 4, 3.
    const auto rising = [](int count, std::int32_t from, std::int32_t by) {
        std::vector<TStep> steps;
        for (int i = 0; i < count; ++i) steps.push_back({from + i * by, i + 1});
        return steps;
    };
    // i / 7 gives seven keys per value, so the runs of equal values repeat keys on the unique
    // indexes, which skip them, while the non-unique ones order them by RecordID, rising or
    // falling. A delete step with Value -1 takes the model's last key.
    const std::vector<TSequenceCase> cases = {
        {"ascending", [&](std::mt19937&) { return rising(kKeys, 1, 1); }},
        {"descending", [&](std::mt19937&) { return rising(kKeys, kKeys, -1); }},
        {"equal values in runs, RecordIDs rising",
         [&](std::mt19937&) {
             std::vector<TStep> steps;
             for (int i = 0; i < kKeys; ++i) steps.push_back({i / 7, i + 1});
             return steps;
         }},
        {"equal values in runs, RecordIDs falling",
         [&](std::mt19937&) {
             std::vector<TStep> steps;
             for (int i = 0; i < kKeys; ++i) steps.push_back({i / 7, kKeys - i});
             return steps;
         }},
        {"ascending with every fifth key anywhere",
         [&](std::mt19937& random) {
             // Values 0, 3, 6, ..., with every fifth step (positions 4, 9, ...) given a random
             // value below 3 * kKeys. That value can land anywhere, including on a value already
             // used.
             std::vector<TStep> steps = rising(kKeys, 0, 3);
             for (std::size_t i = 4; i < steps.size(); i += 5) {
                 steps[i].Value = static_cast<std::int32_t>(random() % (3 * kKeys));
             }
             return steps;
         }},
        {"ascending with deletes between (the last key among them)",
         [&](std::mt19937& random) {
             std::vector<TStep> steps;
             for (int i = 0; i < kKeys; ++i) {
                 steps.push_back({2 * i, i + 1});
                 if (i % 4 == 3) {
                     // A delete at a random position after every fourth insert. The delete added
                     // after every fiftieth insert takes the last key.
                     steps.push_back({static_cast<std::int32_t>(random() % 100000), 0, true});
                 }
                 if (i % 50 == 49) steps.push_back({-1, 0, true});
             }
             return steps;
         }},
        {"two rising runs interleaved",
         [&](std::mt19937&) {
             std::vector<TStep> steps;
             for (int i = 0; i < kKeys / 2; ++i) {
                 steps.push_back({2 * i, 2 * i + 1});
                 // Two rising runs interleave: even values from 0 and from kKeys, with each insert
                 // switching run, so only every second insert lands past the last key.
                 steps.push_back({kKeys + 2 * i, 2 * i + 2});
             }
             return steps;
         }},
        {"rising again from below after a rising run",
         [&](std::mt19937&) {
             // A run from 10 * kKeys upward, then a run from 1 upward. The second run's keys all
             // fall below the first run while rising among themselves.
             std::vector<TStep> steps = rising(kKeys / 2, 10 * kKeys, 2);
             const std::vector<TStep> again = rising(kKeys / 2, 1, 3);
             steps.insert(steps.end(), again.begin(), again.end());
             return steps;
         }},
    };
    std::vector<TIndexDescriptor> indexes;
    // Eight indexes on Cod alone: no compression or full compression, unique or not, ascending or
    // descending.
    for (TIndexCompression mode : {icNone, icFull}) {
        for (bool unique : {true, false}) {
            for (bool descending : {false, true}) {
                const std::string name = "M" + std::to_string(static_cast<int>(mode)) +
                                         (unique ? "U" : "N") + (descending ? "D" : "A");
                indexes.push_back(Secondary(name, {1}, unique, descending, false, mode));
            }
        }
    }
    auto cursor = Open(KeyTable(indexes, 1024));
    auto& c = *cursor;
    // Each case runs on each index in turn. The index is emptied at the end, so the next one
    // starts with no keys.
    for (const auto& test : cases) {
        for (std::uint8_t number = 1; number <= indexes.size(); ++number) {
            c.SetCurrentIndex(number);
            const std::string what =
                std::string(test.what) + ", " + std::string(c.CurrentIndex().Name.view());
            // The seed is reset for each index, so every index sees the same steps for a case.
            std::mt19937 random(20261214);
            std::map<Bytes, std::uint32_t, TModel> model(TModel{&c});
            std::uint32_t record = 0;
            for (const TStep& step : test.steps(random)) {
                if (step.Delete) {
                    if (model.empty()) continue;
                    // Value -1 picks the model's last key. Any other value picks position Value
                    // modulo the model's size: 7 in a model of 5 keys picks offset 2, the third
                    // key.
                    auto it = step.Value < 0 ? std::prev(model.end())
                                             : std::next(model.begin(),
                                                         static_cast<std::ptrdiff_t>(
                                                             static_cast<std::uint32_t>(step.Value) %
                                                             model.size()));
                    // The deleted key comes from the model, which mirrors the tree.
                    c.DeleteKey(it->first.data());
                    model.erase(it);
                    continue;
                }
                SetInteger(c, 1, step.Value);
                SetRecordId(c, step.RecordId);
                const Bytes key = Key(c);
                // A unique index holds each value once (its keys carry no RecordID).
                if (model.count(key) != 0) continue;
                // record counts only the keys actually inserted, starting at 1, and is the
                // reference each entry must carry.
                c.InsertKey(key.data(), ++record);
                model.emplace(key, record);
            }
            ExpectInOrder(c, model, what);
            if (HasFatalFailure()) return;
            std::vector<Bytes> ordered;
            for (const auto& entry : model) ordered.push_back(entry.first);
            // The ranks checked are the first, the middle and the last of the sorted model.
            for (std::size_t rank : {std::size_t{0}, ordered.size() / 2, ordered.size() - 1}) {
                ASSERT_TRUE(c.SeekRank(static_cast<std::int32_t>(rank + 1))) << what;
                EXPECT_EQ(
                    std::memcmp(c.GetCurrentKey(), ordered[rank].data(), ordered[rank].size()), 0)
                    << what << " rank " << rank;
            }
            // Keys are deleted in model order, so the tree empties from its lowest key upward, and
            // the final ExpectInOrder needs root 0.
            for (const auto& entry : model) c.DeleteKey(entry.first.data());
            model.clear();
            ExpectInOrder(c, model, what);
        }
    }
}

TEST_F(IndexTreeTest, SearchesFindKeysNearestAndUnique) {
    // Index 1 is non-unique on Cod, so its keys are 9 bytes including the RecordID.
    auto cursor = Open(KeyTable({Secondary("PorCod", {1}, false)}));
    auto& c = *cursor;
    c.SetCurrentIndex(1);
    // Fifty keys, values 10 to 500, each with RecordID value + 1000 and record number equal to the
    // value; value v has rank v / 10.
    for (std::int32_t v = 10; v <= 500; v += 10) {
        c.InsertKey(IntegerKey(v, v + 1000).data(), static_cast<std::uint32_t>(v));
    }
    struct TSeekCase {
        std::int32_t value;
        std::int32_t recordId;
        bool nearest;
        bool found;
        std::int32_t rank;  // 0: the position is left alone
        bool eof;
    };
    // Worked example: 250 with RecordID 1250 is the 25th key. 255 lies between 250 (rank 25) and
    // 260 (rank 26), so the exact search fails and the nearest one lands on 260. 5 lies below 10,
    // the first key. 900 lies past 500, so the cursor rests on the 50th key with Eof set.
    const std::vector<TSeekCase> cases = {
        {250, 1250, false, true, 25, false}, {255, 0, false, false, 0, false},
        {255, 0, true, false, 26, false},  // the next key
        {5, 0, true, false, 1, false},     // below every key: the first
        {900, 0, true, false, 50, true},   // above every key: the last, with EOF
    };
    for (const auto& test : cases) {
        // Each seek starts from the first key. A failed exact search must therefore leave rank 1,
        // which the cases with rank 0 expect.
        ASSERT_TRUE(c.SeekFirst());
        const bool found =
            c.SeekKey(IntegerKey(test.value, test.recordId).data(), test.nearest, false);
        EXPECT_EQ(found, test.found) << test.value;
        EXPECT_EQ(c.LogicalRecordNumber(), test.rank == 0 ? 1 : test.rank) << test.value;
        EXPECT_EQ(c.Eof(), test.eof) << test.value;
    }
    // The unique probe ignores the RecordID.
    EXPECT_TRUE(c.SeekKeyUnique(IntegerKey(120, 77).data()));
    // PhysicalRecordNumber is the record of the entry reached: key 120 was stored with record 120.
    EXPECT_EQ(c.PhysicalRecordNumber(), 120);
    // No key has value 125, under any RecordID.
    EXPECT_FALSE(c.SeekKeyUnique(IntegerKey(125, 0).data()));
    EXPECT_TRUE(c.KeyExists(IntegerKey(120, 1120).data()));
    // KeyExists compares the whole key, RecordID included: 120 was stored with RecordID 1120, not
    // 77.
    EXPECT_FALSE(c.KeyExists(IntegerKey(120, 77).data()));
    EXPECT_TRUE(c.KeyEntryExists(IntegerKey(120, 1120).data(), 120));
    // KeyEntryExists also requires the entry's record number: the key of 120 refers to record 120,
    // not 121.
    EXPECT_FALSE(c.KeyEntryExists(IntegerKey(120, 1120).data(), 121));
    // Records 10, 20, ... are not consecutive: a read-ahead run of one; a run of consecutive
    // record numbers is counted up to the maximum.
    ASSERT_TRUE(c.SeekKey(IntegerKey(120, 1120).data(), false, false));
    // The first argument caps the run and the second gives the direction. After 120 comes 130 with
    // record 130, so the run is record 120 alone.
    EXPECT_EQ(c.GetReadAheadCount(16, 1), 1);
    for (std::int32_t v = 1001; v <= 1010; ++v) {
        // Ten keys, 1001 to 1010, with records equal to their values. They sort after 500, so
        // their records are consecutive along the index.
        c.InsertKey(IntegerKey(v, v).data(), static_cast<std::uint32_t>(v));
    }
    ASSERT_TRUE(c.SeekKey(IntegerKey(1003, 1003).data(), false, false));
    // Forward from 1003: records 1003 to 1010 make eight, under the cap of 16.
    EXPECT_EQ(c.GetReadAheadCount(16, 1), 8);
    // The same run capped at 4.
    EXPECT_EQ(c.GetReadAheadCount(4, 1), 4);
    // Backward from 1003 the run is 1003, 1002, 1001; the key before them, 500 with record 500,
    // breaks it, so the count is 3.
    EXPECT_EQ(c.GetReadAheadCount(16, -1), 3);
    // Four calls of GetReadAheadCount above, four requests counted.
    EXPECT_EQ(c.ReadAheadRequests(), 4u);
}

// A unique check's probe while keys arrive in order tries the last entry of each page first;
// a key at or below it anywhere on the way is searched as before. Names on 1,024-byte pages (a
// tree of three levels), every value around the keys probed: after rising inserts, after one at
// the front (the order broken) and after a new last key.
TEST_F(IndexTreeTest, AProbeFindsEveryKeyWhileKeysArriveInOrder) {
    // A unique index on Nome. Names are "Nome " plus 100000 + value, so for values 0 to 3004 they
    // have six digits and text order follows number order.
    auto cursor = Open(KeyTable({Secondary("PorNome", {2}, true)}, 1024));
    auto& c = *cursor;
    c.SetCurrentIndex(1);
    const auto key = [&](int value) {
        SetText(c, 2, "Nome " + std::to_string(100000 + value));
        return Key(c);
    };
    std::set<int> present;
    const auto insert = [&](int value) {
        // Each insert also enters present, the set the probes are checked against.
        c.InsertKey(key(value).data(), static_cast<std::uint32_t>(value + 2));
        present.insert(value);
    };
    const auto probeAll = [&](const char* when) {
        // The probes cover every value from -2 to 3004, present or not: the odd values between
        // keys, values past both ends, and -2 and -1, whose names have five digits ("Nome 99998")
        // and so sort after every present name by bytes.
        for (int value = -2; value <= 3004; ++value) {
            ASSERT_EQ(c.KeyExists(key(value).data()), present.count(value) != 0)
                << when << ": " << value;
        }
    };
    // Even values 0 to 3000 in rising order: 1,501 keys, each one past the last.
    for (int value = 0; value <= 3000; value += 2) insert(value);
    probeAll("rising");
    // Value 1 sorts between 0 and 2, near the front, so this insert breaks the rising order.
    insert(1);
    probeAll("after a key at the front");
    // 3002 sorts past 3000, so this is a new last key after the order was broken.
    insert(3002);
    probeAll("after a new last key");
    // The tree's own check must count exactly the keys in present.
    EXPECT_EQ(c.CheckIndexTree(false), present.size());
}

TEST_F(IndexTreeTest, SearchesWithARangeStayInsideIt) {
    // Small pages, so that the range spans several leaves.
    auto cursor = Open(KeyTable({}, 1024));
    auto& c = *cursor;
    // 500 keys, 10 to 5000, where value v has rank v / 10 in the whole index. At 112 keys a leaf,
    // the range from 1000 to 3000 spans several leaves.
    for (std::int32_t v = 10; v <= 5000; v += 10) {
        c.InsertKey(IntegerKey(v).data(), static_cast<std::uint32_t>(v));
    }
    // Both ends count as inside: 1000 and 3000 are found by exact search and are marked below.
    c.SetRangeStart(IntegerKey(1000).data());
    c.SetRangeEnd(IntegerKey(3000).data());
    // The range is activated after both ends are set; the seeks below are made with it active.
    c.SetRangeActive();
    struct TRangeCase {
        std::int32_t value;
        bool nearest;
        bool found;
        std::int32_t record;  // the entry reached
        std::int32_t rank;    // its rank in the whole index
    };
    // Nearest 1505 goes to 1510, rank 151. 5, below the range, lands on its first key, 1000 (rank
    // 100, not 1). 4000, above it, lands on its last key, 3000 (rank 300, not 500). Ranks stay
    // those of the whole index.
    const std::vector<TRangeCase> cases = {
        {1500, false, true, 1500, 150},
        {1505, true, false, 1510, 151},
        {2995, true, false, 3000, 300},
        {5, true, false, 1000, 100},     // below the range: its first record
        {4000, true, false, 3000, 300},  // above the range: its last record
        {1000, false, true, 1000, 100},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(c.SeekKey(IntegerKey(test.value).data(), test.nearest, false), test.found)
            << test.value;
        EXPECT_EQ(c.PhysicalRecordNumber(), test.record) << test.value;
        EXPECT_EQ(c.LogicalRecordNumber(), test.rank) << test.value;
    }
    // The range steppers stop at its ends and stay on the last entry inside.
    ASSERT_TRUE(c.SeekKey(IntegerKey(3000).data(), false, false));
    // page refers to the buffer PageBuffer returns, and the steppers below read and move through
    // it.
    TPage& page = *c.PageBuffer();
    int entry = c.EntryPosition();
    std::int32_t logical = c.LogicalRecordNumber();
    bool retry = false;
    // At 3000, the last key of the range, NextInRange returns false and leaves entry on 3000.
    EXPECT_FALSE(c.NextInRange(page, logical, entry, retry));
    EXPECT_EQ(page.GetEntryRef(entry), 3000u);
    ASSERT_TRUE(c.SeekKey(IntegerKey(1000).data(), false, false));
    entry = c.EntryPosition();
    // At 1000, the first key of the range, PriorInRange returns false and entry stays on 1000.
    EXPECT_FALSE(c.PriorInRange(page, logical, entry, retry));
    EXPECT_EQ(page.GetEntryRef(entry), 1000u);
    // Every record of the range is marked, across the leaves it spans, and nothing else.
    TRecordsBitmap bitmap;
    // SetSize(6000) covers every record number up to 5000.
    bitmap.SetSize(6000);
    // Marks records from the current entry, 1000, up to the key 3000: 1000, 1010, ..., 3000, which
    // is 201 records.
    c.MarkKeyRangeInBitmap(page, bitmap, retry, entry, IntegerKey(3000).data());
    EXPECT_FALSE(retry);
    EXPECT_EQ(bitmap.CountBits(), 201);
    EXPECT_TRUE(bitmap.GetBit(1000));
    EXPECT_TRUE(bitmap.GetBit(3000));
    // 3010 lies past the range end, so it stays unmarked.
    EXPECT_FALSE(bitmap.GetBit(3010));
}

// Sorted keys (each followed by its record number) put in as the index builds and the text
// index's appends put them: each leaf takes its run in one pass, InsertKey the keys it refuses.
void InsertSortedRun(TDataCursor& c, const std::vector<Bytes>& keys,
                     const std::vector<std::uint32_t>& records) {
    // entries lays out each key followed by its 4-byte record number in host order, so the stride
    // is the key length plus 4 (9 for a 5-byte key).
    std::vector<std::uint8_t> entries;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        entries.insert(entries.end(), keys[i].begin(), keys[i].end());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&records[i]);
        entries.insert(entries.end(), bytes, bytes + 4);
    }
    // All keys of a run share one length, so the first key gives the stride. An empty run gives
    // stride 0, and the loop below does nothing.
    const std::size_t stride = keys.empty() ? 0 : keys[0].size() + 4;
    // order lists the entry positions 0, 1, 2, ...; MergeKeysIntoLeaf reads the entries through
    // it.
    std::vector<std::uint32_t> order(keys.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::span<const std::uint32_t> all(order);
    for (std::size_t k = 0; k < all.size();) {
        // MergeKeysIntoLeaf takes as many keys from the front of the remaining span as one leaf
        // accepts and returns that count; 0 means it took none.
        const std::size_t merged = c.MergeKeysIntoLeaf(entries.data(), stride, all.subspan(k));
        // A key the leaf refused goes in alone through InsertKey.
        if (merged == 0) c.InsertKey(keys[k].data(), records[k]);
        // Advancing by at least 1 makes the loop finish even when the merge takes nothing.
        k += std::max<std::size_t>(merged, 1);
    }
}

// A run goes into the leaf its first key reaches, up to a key equal to one of the tree or of the
// run, a key at or beyond the next leaf's first key, or the key that makes the leaf overflow
// (which then splits); a first key equal to one of the tree, or below every key, is left to
// InsertKey. The tree stays exact after every run.
TEST_F(IndexTreeTest, ARunGoesIntoTheLeafItsFirstKeyReaches) {
    auto cursor = Open(KeyTable({}, 1024));
    auto& c = *cursor;
    std::map<Bytes, std::uint32_t, TModel> model(TModel{&c});
    // 4,000 keys, 10 to 40000, with records equal to their values. The runs use values between
    // them (ending in 1 to 9) or equal to them.
    for (std::int32_t v = 10; v <= 40000; v += 10) {
        c.InsertKey(IntegerKey(v).data(), static_cast<std::uint32_t>(v));
        model[IntegerKey(v)] = static_cast<std::uint32_t>(v);
    }
    std::vector<std::int32_t> pastTheEnd;
    // 600 keys, 40001 to 40600, all past the last key, 40000.
    for (std::int32_t k = 0; k < 600; ++k) pastTheEnd.push_back(40001 + k);
    std::vector<std::int32_t> acrossLeaves;
    // 300 keys: 6003, 6013, ..., 8993. They span more than one leaf at 112 keys a leaf, so one
    // pass cannot take them all.
    for (std::int32_t v = 6003; v < 9000; v += 10) acrossLeaves.push_back(v);
    struct TCase {
        const char* what;
        std::vector<std::int32_t> run;
        std::size_t least;  // keys the first pass takes at least and at most
        std::size_t most;
    };
    // {3001, 3002, 3010, 3011}: 3010 is already in the tree, so the pass stops after two. {4001,
    // 4002, 4002, 4003} stops at the repeat, also after two. The past-the-end run takes at most
    // 112, a leaf's capacity by the count in the root-split test below.
    const std::vector<TCase> cases = {
        {"between two keys of one leaf", {1001, 1002, 1003, 1004}, 4, 4},
        {"a first key equal to one of the tree", {2010, 2011}, 0, 0},
        {"a first key below every key", {5, 6}, 0, 0},
        {"a key equal to one of the tree inside", {3001, 3002, 3010, 3011}, 2, 2},
        {"a key repeated in the run", {4001, 4002, 4002, 4003}, 2, 2},
        {"a run across leaves", acrossLeaves, 1, acrossLeaves.size() - 1},
        {"a run past the end that overflows the last leaf", pastTheEnd, 1, 112},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<Bytes> keys;
        std::vector<std::uint32_t> records;
        std::vector<std::uint8_t> entries;
        for (const std::int32_t v : test.run) {
            keys.push_back(IntegerKey(v));
            records.push_back(static_cast<std::uint32_t>(v));
            entries.insert(entries.end(), keys.back().begin(), keys.back().end());
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&records.back());
            entries.insert(entries.end(), bytes, bytes + 4);
        }
        std::vector<std::uint32_t> order(keys.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        const std::uint32_t pages = c.GetIndexPageCount();
        // Stride 9: the 5-byte key plus the 4-byte record. order is the identity, so entries are
        // read in the run's order.
        const std::size_t taken = c.MergeKeysIntoLeaf(entries.data(), 9, order);
        EXPECT_GE(taken, test.least);
        EXPECT_LE(taken, test.most);
        if (taken == 0) {
            // When nothing is taken, no page may have been added.
            EXPECT_EQ(c.GetIndexPageCount(), pages);
        }
        // Only the taken keys join the model before the tree's own check.
        for (std::size_t i = 0; i < taken; ++i) model[keys[i]] = records[i];
        ASSERT_EQ(c.CheckIndexTree(false), model.size());
        // The rest as the builds put them.
        std::vector<Bytes> restKeys;
        std::vector<std::uint32_t> restRecords;
        for (std::size_t i = taken; i < keys.size(); ++i) {
            // Keys already in the model, whether equal to a tree key or repeated in the run, are
            // left out, since the unique primary index cannot hold them twice.
            if (model.count(keys[i]) != 0) continue;
            restKeys.push_back(keys[i]);
            restRecords.push_back(records[i]);
            model[keys[i]] = records[i];
        }
        // The rest goes in as a build would put it: InsertSortedRun, with InsertKey for the keys a
        // leaf refuses.
        InsertSortedRun(c, restKeys, restRecords);
        ASSERT_EQ(c.CheckIndexTree(false), model.size());
    }
    // At the end the whole tree is walked against the model.
    ExpectInOrder(c, model, "after the runs");
}

// Sorted runs merged leaf by leaf leave the tree InsertKey leaves when it takes the same keys one
// at a time: page for page the same types, links, entries, compression counts and subtree
// counts, in every leaf compression mode and without counts, through runs that fill leaves
// between their keys, split them and the branch pages above, and grow the tree past its end.
TEST_F(IndexTreeTest, SortedRunsLeaveTheTreeKeyByKeyInsertionLeaves) {
#ifdef NDEBUG
    constexpr int kKeys = 3000;
#else
    constexpr int kKeys = 900;
#endif
    struct TModeCase {
        TIndexCompression mode;
        bool counts;
        bool descending;  // keys that do not compare as plain bytes
    };
    // Six modes: every compression mode with subtree counts, full compression without counts, and
    // full compression with a descending Nome.
    const std::vector<TModeCase> modes = {{icNone, true, false},         {icDuplicateByte, true, false},
                                          {icTrailingByte, true, false}, {icFull, true, false},
                                          {icFull, false, false},        {icFull, true, true}};
    int table = 0;
    for (const TModeCase& mode : modes) {
        // The trace value is mode * 100, plus 10 with counts, plus 1 when descending, so each mode
        // gets its own number.
        SCOPED_TRACE(static_cast<int>(mode.mode) * 100 + (mode.counts ? 10 : 0) +
                     (mode.descending ? 1 : 0));
        TIndexDescriptor index =
            Secondary("PorNome", {2, 1}, false, mode.descending, false, mode.mode);
        // NoSubtreeCount set to 1 turns the subtree counts off for the mode without counts.
        index.NoSubtreeCount = mode.counts ? 0 : 1;
        // One table takes the keys one by one, the other in runs.
        const std::string oneByOne = "Um" + std::to_string(table);
        const std::string inRuns = "Lote" + std::to_string(table++);
        // Two tables from one definition: Um<n> takes every key through InsertKey, and Lote<n>
        // takes the rounds through InsertSortedRun. The table number keeps the names distinct
        // across modes.
        Create(KeyTable({index}, 1024), oneByOne);
        Create(KeyTable({index}, 1024), inRuns);
        auto single = Cursor(oneByOne);
        auto batch = Cursor(inRuns);
        // Both cursors open exclusive on index 1, the secondary.
        for (auto* c : {single.get(), batch.get()}) {
            c->Modes().Exclusive = true;
            c->OpenCursor();
            c->SetCurrentIndex(1);
        }
        std::mt19937 random(20221215);
        std::uint32_t record = 0;
        std::set<Bytes> present;
        // newKeys builds count new keys on single's record buffer, drops any already in present,
        // and returns them sorted in the index's order.
        const auto newKeys = [&](int count, bool pastTheEnd) {
            std::vector<Bytes> keys;
            while (static_cast<int>(keys.size()) < count) {
                const std::uint32_t code = random() % 5000;
                char name[41] = {};
                // pastTheEnd names start with "Zeta", which sorts after "Agencia" by bytes. In the
                // ascending modes these keys therefore go after every earlier key.
                std::snprintf(name, sizeof name, "%s %04u %s", pastTheEnd ? "Zeta" : "Agencia",
                              code % 211, (code % 3 == 0) ? "Publicidade" : "");
                SetText(*single, 2, name);
                SetInteger(*single, 1, static_cast<std::int32_t>(code));
                // Each key gets a new RecordID from the shared counter.
                SetRecordId(*single, static_cast<std::int32_t>(++record));
                Bytes key = Key(*single);
                // present holds every key handed out across all calls, so its size is the number
                // of keys both trees must hold.
                if (present.insert(key).second) keys.push_back(std::move(key));
            }
            // The sort uses CompareKeys, so in the descending mode the result is not plain byte
            // order.
            std::sort(keys.begin(), keys.end(), [&](const Bytes& a, const Bytes& b) {
                return single->CompareKeys(a.data(), b.data(), a.size()) < 0;
            });
            return keys;
        };
        // The reference is the key's last four bytes read high byte first, which is the RecordID
        // suffix: 00 00 01 2C gives 300. Both trees give each key the same reference.
        const auto referenceOf = [](const Bytes& key) {
            std::uint32_t n = 0;
            for (std::size_t b = key.size() - 4; b < key.size(); ++b) n = n * 256 + key[b];
            return n;
        };
        // The first keys in random order, one by one in both; then the runs.
        std::vector<Bytes> start = newKeys(kKeys, false);
        // The first keys go in shuffled order, the same order for both trees, so both start from
        // the same tree.
        std::shuffle(start.begin(), start.end(), random);
        for (const Bytes& key : start) {
            single->InsertKey(key.data(), referenceOf(key));
            batch->InsertKey(key.data(), referenceOf(key));
        }
        for (const auto& [count, pastTheEnd] :
             std::vector<std::pair<int, bool>>{{kKeys / 3, false}, {kKeys, false}, {kKeys / 2, true}}) {
            const std::vector<Bytes> keys = newKeys(count, pastTheEnd);
            std::vector<std::uint32_t> records;
            for (const Bytes& key : keys) {
                // single takes the round's keys one at a time in sorted order, while batch takes
                // the same keys in runs.
                single->InsertKey(key.data(), referenceOf(key));
                records.push_back(referenceOf(key));
            }
            InsertSortedRun(*batch, keys, records);
            // This check's count is not compared; the walk count just after it must equal every
            // key handed out.
            batch->CheckIndexTree(false);
            ASSERT_EQ(batch->CountIndexKeysByWalk(), present.size());
            // The page counts and the roots must match before pages are compared number by number.
            ASSERT_EQ(single->GetIndexPageCount(), batch->GetIndexPageCount());
            ASSERT_EQ(single->GetRootPage(), batch->GetRootPage());
            // Pages are numbered from 1 to GetIndexPageCount. Each page GetIndexPage returns is
            // handed back through ReleasePage.
            for (std::uint32_t n = 1; n <= single->GetIndexPageCount(); ++n) {
                TPage* a = nullptr;
                TPage* b = nullptr;
                ASSERT_TRUE(single->GetIndexPage(n, a));
                ASSERT_TRUE(batch->GetIndexPage(n, b));
                EXPECT_EQ(a->GetPageType(), b->GetPageType()) << n;
                EXPECT_EQ(a->GetPrevPage(), b->GetPrevPage()) << n;
                EXPECT_EQ(a->GetNextPage(), b->GetNextPage()) << n;
                EXPECT_EQ(a->GetStoredSize(), b->GetStoredSize()) << n;
                EXPECT_EQ(a->GetEntryCount(), b->GetEntryCount()) << n;
                // When the entry counts match, the entries are compared byte for byte from entry
                // 1, over count times EntrySize bytes.
                if (a->GetEntryCount() == b->GetEntryCount() && a->GetEntryCount() > 0) {
                    EXPECT_EQ(std::memcmp(a->GetEntry(1), b->GetEntry(1),
                                          a->GetEntryCount() * a->EntrySize()),
                              0)
                        << n;
                }
                single->ReleasePage(a);
                batch->ReleasePage(b);
            }
            // A mismatch stops the test at the first round that shows one.
            if (HasFailure()) return;
        }
    }
}

TEST_F(IndexTreeTest, AnEmptiedIndexFreesItsRootAndARootSplitGrowsTheTree) {
    auto cursor = Open(KeyTable({}, 1024));
    auto& c = *cursor;
    // A single key makes a root page that is also the only leaf.
    c.InsertKey(IntegerKey(1).data(), 1);
    const std::uint32_t root = c.GetRootPage();
    ASSERT_NE(root, 0u);
    // Deleting the only key frees the root: the index has no root left, and that page heads the
    // free list.
    c.DeleteKey(IntegerKey(1).data());
    EXPECT_EQ(c.GetRootPage(), 0u);
    EXPECT_EQ(c.GetFreePageHead(), root);
    // (1,024 - 13) div (5 + 4) = 112 keys fit a leaf; the 113th splits the root.
    for (std::int32_t v = 1; v <= 113; ++v)
        c.InsertKey(IntegerKey(v).data(), static_cast<std::uint32_t>(v));
    TPage* page = nullptr;
    // The 113th key split the full leaf, so the root is now a branch over two pages.
    ASSERT_TRUE(c.GetIndexPage(c.GetRootPage(), page));
    EXPECT_EQ(page->GetPageType(), kPageRootBranch);
    EXPECT_EQ(page->GetEntryCount(), 2);
    // The two entries' subtree counts together cover all 113 keys.
    EXPECT_EQ(page->GetSubtreeCount(1) + page->GetSubtreeCount(2), 113u);
    c.ReleasePage(page);
    EXPECT_EQ(c.CheckIndexTree(false), 113u);
}

// ---- Damaged pages ----

class DamagedIndexTest : public IndexTreeTest {
  public:
    // A tree of three levels on 1,024-byte pages.
    std::unique_ptr<TDataCursor> Tree() {
        // Index 1 is unique on Nome. On 1,024-byte pages, 1,500 of these keys make a tree of three
        // levels.
        auto cursor = Open(KeyTable({Secondary("PorNome", {2}, true)}, 1024));
        cursor->SetCurrentIndex(1);
        for (int i = 0; i < 1500; ++i) {
            // 7919 shares no factor with 1500, so (i * 7919) % 1500 runs over 0 to 1499 once each:
            // 1,500 distinct names in scattered order.
            SetText(*cursor, 2, "Nome " + std::to_string(100000 + i * 7919 % 1500));
            // Record numbers 1 to 1500.
            cursor->InsertKey(Key(*cursor).data(), static_cast<std::uint32_t>(i + 1));
        }
        return cursor;
    }
    // The page n of the current index, changed in the cache.
    static void Change(TDataCursor& c, std::uint32_t n, const std::function<void(TPage&)>& change) {
        TPage* page = nullptr;
        // An ASSERT in this void helper returns from Change only; the caller keeps running.
        ASSERT_TRUE(c.GetIndexPage(n, page));
        change(*page);
        page->MarkDirty();
        c.ReleasePage(page);
    }
    static std::uint32_t ChildOf(TDataCursor& c, std::uint32_t n, int entry) {
        TPage* page = nullptr;
        EXPECT_TRUE(c.GetIndexPage(n, page));
        // In a branch page an entry's reference is its child's page number, so ChildOf(c, root, 1)
        // is the root's first child.
        const std::uint32_t child = page->GetEntryRef(entry);
        c.ReleasePage(page);
        return child;
    }
};

TEST_F(DamagedIndexTest, LinkCyclesAreRefusedNotFollowed) {
    struct TDamage {
        const char* what;
        // Damages the tree; returns nothing.
        std::function<void(TDataCursor&)> damage;
    };
    const std::vector<TDamage> damages = {
        {"a branch whose child is the root",
         [](TDataCursor& c) {
             // In this three-level tree the root's first child is a branch. Pointing that branch's
             // first entry back at the root makes a cycle.
             const std::uint32_t branch = ChildOf(c, c.GetRootPage(), 1);
             const std::uint32_t root = c.GetRootPage();
             Change(c, branch, [&](TPage& p) { p.SetEntryRef(1, root); });
         }},
        {"a branch whose child is itself",
         [](TDataCursor& c) {
             const std::uint32_t branch = ChildOf(c, c.GetRootPage(), 1);
             // The branch's first child becomes the branch itself, so a descent from it never
             // reaches a leaf.
             Change(c, branch, [&](TPage& p) { p.SetEntryRef(1, branch); });
         }},
        {"a leaf whose next page is itself",
         [](TDataCursor& c) {
             // The first leaf is the first child of the root's first branch. With its next link
             // pointing to itself, a walk along the leaves would loop.
             const std::uint32_t leaf = ChildOf(c, ChildOf(c, c.GetRootPage(), 1), 1);
             Change(c, leaf, [&](TPage& p) { p.SetNextPage(leaf); });
         }},
        {"a root that is a plain leaf",
         [](TDataCursor& c) {
             // The root's type is changed to a plain leaf while it still holds branch entries.
             Change(c, c.GetRootPage(), [](TPage& p) { p.SetPageType(kPageLeaf); });
         }},
    };
    for (const auto& test : damages) {
        auto cursor = Tree();
        auto& c = *cursor;
        // Before each damage, the intact tree checks out with all 1,500 keys.
        ASSERT_EQ(c.CheckIndexTree(false), 1500u) << test.what;
        test.damage(c);
        // The lowest name, value 0, whose search descends through the first entries that the
        // damages change.
        SetText(c, 2, "Nome 100000");
        const Bytes first = Key(c);
        // Raised runs the three calls in order, and the first to raise ends the lambda. Its code
        // must be KESTRA_INDEXCORRUPT, so the damaged link is reported rather than followed.
        EXPECT_EQ(Raised([&] {
                      c.CheckIndexTree(false);
                      c.CountIndexKeysByWalk();
                      c.KeyExists(first.data());
                  }).Code,
                  KESTRA_INDEXCORRUPT)
            << test.what;
        // Closing and deleting "Chaves" lets the next case's Tree() create the table again.
        cursor->CloseCursor(true);
        cursor.reset();
        directory->DeleteTable("Chaves");
    }
}

TEST_F(DamagedIndexTest, ThePageCheckCatchesEntriesOutOfOrderAndWrongCounts) {
    struct TBreak {
        const char* what;
        // Breaks a page in the cache; returns the page to check.
        std::function<std::uint32_t(TDataCursor&)> damage;
    };
    const std::vector<TBreak> breaks = {
        {"two entries of a leaf swapped",
         [](TDataCursor& c) {
             const std::uint32_t leaf = ChildOf(c, ChildOf(c, c.GetRootPage(), 1), 1);
             Change(c, leaf, [](TPage& p) {
                 // The first key is copied out before entry 1 is overwritten; KeyLength gives its
                 // size.
                 const Bytes first(p.GetEntryKey(1), p.GetEntryKey(1) + p.KeyLength());
                 // After the swap, entries 1 and 2 are out of order, though each is still a
                 // well-formed key.
                 p.SetEntryKey(1, p.GetEntryKey(2));
                 p.SetEntryKey(2, first.data());
             });
             return leaf;
         }},
        {"a subtree count one too high",
         [](TDataCursor& c) {
             Change(c, c.GetRootPage(),
                    [](TPage& p) { p.SetSubtreeCount(2, p.GetSubtreeCount(2) + 1); });
             return c.GetRootPage();
         }},
    };
    for (const auto& test : breaks) {
        auto cursor = Tree();
        auto& c = *cursor;
        // The root passes CheckIndexPage before the damage.
        EXPECT_NO_THROW(c.CheckIndexPage(c.GetRootPage())) << test.what;
        const std::uint32_t page = test.damage(c);
        // CheckIndexPage reports a damaged page with platform::EProgrammingError, not with the
        // KESTRA_INDEXCORRUPT code the lookups raise.
        EXPECT_THROW(c.CheckIndexPage(page), platform::EProgrammingError) << test.what;
        cursor->CloseCursor(true);
        cursor.reset();
        directory->DeleteTable("Chaves");
    }
#ifndef NDEBUG
    // The Debug build checks the pages an insertion changed: the count of the root's last entry,
    // which the highest key goes under, is among them.
    auto cursor = Tree();
    // The count of the root's last entry is set one too high.
    Change(*cursor, cursor->GetRootPage(), [](TPage& p) {
        p.SetSubtreeCount(p.GetEntryCount(), p.GetSubtreeCount(p.GetEntryCount()) + 1);
    });
    // "Nome 999999" sorts after every "Nome 1..." name, so the insert goes under the root's last
    // entry, the one whose count was damaged.
    SetText(*cursor, 2, "Nome 999999");
    // The Debug check of the pages the insert changed finds the wrong count and throws.
    EXPECT_THROW(cursor->InsertKey(Key(*cursor).data(), 1501), platform::EProgrammingError);
#endif
}

TEST_F(DamagedIndexTest, ACountPastTheMaximumIsRefusedWhenThePageIsRead) {
    auto cursor = Tree();
    // The first leaf of the tree, looked up while the cursor is still open.
    const std::uint32_t leaf = ChildOf(*cursor, ChildOf(*cursor, cursor->GetRootPage(), 1), 1);
    // The cursor is closed with false, unlike the close before DeleteTable in the tests above, and
    // the index file is then opened and written directly.
    cursor->CloseCursor(false);
    {
        std::fstream file(folder.File("Chaves.idx"),
                          std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(file.is_open());
        // Pages are 1,024 bytes and numbered from 1, so the leaf starts (leaf - 1) * 1024 bytes
        // past the offset this test uses for page 1. The two bytes go at byte 1 of that page.
        file.seekp(25088 + static_cast<std::streamoff>(leaf - 1) * 1024 + 1);
        const std::uint8_t count[2] = {0xFF, 0x7F};
        file.write(reinterpret_cast<const char*>(count), 2);
    }
    cursor->OpenCursor();
    cursor->SetCurrentIndex(1);
    SetText(*cursor, 2, "Nome 100000");
    // The lowest name, so the search goes down to the first leaf, the one changed on disk.
    const Bytes first = Key(*cursor);
    // Both a lookup and an insert must raise KESTRA_INDEXCORRUPT once they read that leaf.
    EXPECT_EQ(Raised([&] { cursor->KeyExists(first.data()); }).Code, KESTRA_INDEXCORRUPT);
    EXPECT_EQ(Raised([&] { cursor->InsertKey(first.data(), 1); }).Code, KESTRA_INDEXCORRUPT);
}

}  // namespace
}  // namespace engine::cursor::cursortest
