// The engine's replaceable operations: the built-in cipher's buffer rules, hooks that replace an
// operation and empty slots that bring the built-in one back, compression through hooks, the
// full-text defaults and word splitter, custom-function lookup, and the session context around
// triggers and record-error handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineHooks.h"
#include "engine/storage/Locales.h"

namespace engine::storage {
namespace {

// Fills n bytes with (i*7+1) mod 256, giving 1, 8, 15, 22, … A fresh call always gives the same
// bytes, so comparing a buffer against a new Bytes(n) shows whether any byte was written.
std::vector<std::uint8_t> Bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

// Hashes the password with MD5 and passes the 16-byte digest as the key to InitCipher. While an
// init hook is installed, the hook builds the returned context instead of the built-in cipher.
TCipherContext PasswordCipher(TDataEngine& engine, std::string_view password) {
    const TMD5Digest key = MD5String(password);
    return engine.InitCipher(key.data(), static_cast<std::uint32_t>(key.size()));
}

// Returns the ErrorCode of an EKESTRAEngineError raised by call, or 0 when nothing is raised. Any
// other exception type passes out of the helper and fails the test.
int ErrorCodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EKESTRAEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

TEST(EngineHooks, BuiltInCipherBufferRules) {
    TDataEngine engine;
    const TCipherContext context = PasswordCipher(engine, "segredo");
    ASSERT_TRUE(context);
    EXPECT_EQ(context.Size, kCipherContextSize);

    // Under 8 bytes, and a negative length, nothing changes.
    for (std::int32_t length : {-5, 0, 7}) {
        // Each length runs against a fresh 7-byte buffer. Because the result is compared with
        // another Bytes(7), any write for a negative, zero or sub-block length would show.
        auto buffer = Bytes(7);
        engine.EncryptBuffer(context, buffer.data(), length);
        EXPECT_EQ(buffer, Bytes(7)) << "length " << length;
    }

    // 20 bytes: the first 16 change, the last 4 stay plain; decryption restores all 20.
    const auto plain = Bytes(20);
    auto first = plain;
    engine.EncryptBuffer(context, first.data(), 20);
    // 20 bytes are two full 8-byte blocks plus a 4-byte tail. Each block is checked on its own so
    // that a cipher touching only one of them fails, and the tail is expected to stay plain.
    EXPECT_FALSE(std::equal(first.begin(), first.begin() + 8, plain.begin()));
    EXPECT_FALSE(std::equal(first.begin() + 8, first.begin() + 16, plain.begin() + 8));
    EXPECT_TRUE(std::equal(first.begin() + 16, first.end(), plain.begin() + 16));

    // The chain is reset after every buffer: equal input, equal output.
    auto second = plain;
    engine.EncryptBuffer(context, second.data(), 20);
    // Identical ciphertext from two separate calls shows that no chaining state carries over from
    // one buffer to the next.
    EXPECT_EQ(first, second);

    // Decrypting in place with the same context must restore all 20 bytes, including the untouched
    // tail.
    engine.DecryptBuffer(context, first.data(), 20);
    EXPECT_EQ(first, plain);

    // Another password gives other bytes.
    auto other = plain;
    // A context built from a different password must give different bytes for the same plain
    // input.
    engine.EncryptBuffer(PasswordCipher(engine, "outro"), other.data(), 20);
    EXPECT_NE(other, second);
}

TEST(EngineHooks, CipherHooksReplaceTheBuiltInUntilTheirSlotsEmpty) {
    TDataEngine engine;
    const auto plain = Bytes(16);
    auto builtIn = plain;
    engine.EncryptBuffer(PasswordCipher(engine, "k"), builtIn.data(), 16);

    // A toy cipher: the context is one key byte; each block is XORed with it.
    int resets = 0;
    bool failBlocks = false;
    // The set-up hook stores only the first key byte, which is the first MD5 digest byte of the
    // password, in a one-byte context. An empty key gives 0.
    engine.SetOnCryptoInit([](const std::uint8_t* key, std::uint32_t keyLen) {
        TCipherContext context = TCipherContext::Allocate(1);
        context.Data[0] = keyLen > 0 ? key[0] : 0;
        return context;
    });
    // One lambda serves as both encrypt and decrypt hook because XOR with the same byte undoes
    // itself. While failBlocks is set, it raises instead of touching the block.
    auto xorBlock = [&](const TCipherContext& context, std::uint8_t* block) {
        if (failBlocks) throw std::runtime_error("block refused");
        for (std::size_t i = 0; i < kCipherBlockSize; ++i) block[i] ^= context.Data[0];
    };
    engine.SetOnEncryptBlock(xorBlock);
    engine.SetOnDecryptBlock(xorBlock);
    // Counts reset calls, so the test can check that one buffer causes exactly one reset.
    engine.SetOnCryptoReset([&](const TCipherContext&) { ++resets; });

    const TCipherContext toy = PasswordCipher(engine, "k");
    EXPECT_EQ(toy.Size, 1u);
    auto hooked = plain;
    // 16 bytes go through the hook as two blocks. The first byte must equal plain[0] XOR the key
    // byte, and the reset hook must run once for the buffer.
    engine.EncryptBuffer(toy, hooked.data(), 16);
    EXPECT_EQ(hooked[0], plain[0] ^ toy.Data[0]);
    EXPECT_EQ(resets, 1);

    // A raising block hook: the chain is still reset and the exception passes on.
    failBlocks = true;
    // The reset count rises to 2 even though the block hook raised, and the hook's own
    // runtime_error reaches the caller unchanged.
    EXPECT_THROW(engine.EncryptBuffer(toy, hooked.data(), 16), std::runtime_error);
    EXPECT_EQ(resets, 2);

    // With only the set-up hook left, the built-in block operations refuse its foreign
    // context instead of reading past it.
    engine.SetOnEncryptBlock(nullptr);
    engine.SetOnCryptoReset(nullptr);
    // The init hook still returns a one-byte context while the encrypt slot is empty. The built-in
    // block code is expected to raise EDatabaseError on that context.
    EXPECT_THROW(engine.EncryptBuffer(toy, hooked.data(), 16), platform::EDatabaseError);

    // Every slot empty again: the built-in cipher is back.
    engine.SetOnCryptoInit(nullptr);
    engine.SetOnDecryptBlock(nullptr);
    auto again = plain;
    // With every slot empty, the same password must reproduce builtIn, which was captured before
    // any hook was installed.
    engine.EncryptBuffer(PasswordCipher(engine, "k"), again.data(), 16);
    EXPECT_EQ(again, builtIn);
}

TEST(EngineHooks, CompressionHooksAndTheirFailures) {
    TDataEngine engine;
    const std::string text(1000, 'x');

    // No hook: zlib, and the round trip restores the bytes.
    const auto packed = engine.CompressData(text.data(), text.size(), 6);
    // 1000 identical bytes must shrink under zlib at level 6.
    EXPECT_LT(packed.size(), text.size());
    // The third argument is the largest size the output may have. Here it is the exact original
    // length.
    const auto unpacked = engine.DecompressData(packed.data(), packed.size(), text.size());
    EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), text);

    // A hook replaces zlib; a raising hook becomes the engine's compression errors.
    engine.SetOnCompress([](const std::uint8_t*, std::size_t, std::uint8_t level) {
        // The hook returns a single byte equal to the level it was given, so the expected {9}
        // proves the caller's level reaches the hook unchanged.
        return std::vector<std::uint8_t>{level};
    });
    EXPECT_EQ(engine.CompressData(text.data(), text.size(), 9), std::vector<std::uint8_t>{9});
    engine.SetOnCompress(
        [](const std::uint8_t*, std::size_t, std::uint8_t) -> std::vector<std::uint8_t> {
            throw std::runtime_error("no room");
        });
    // The hook's runtime_error must arrive as an EKESTRAEngineError carrying KESTRA_COMPRESS. If
    // nothing were raised, ErrorCodeOf would give 0 and the check would fail.
    EXPECT_EQ(ErrorCodeOf([&] { engine.CompressData(text.data(), text.size(), 1); }),
              KESTRA_COMPRESS);
    engine.SetOnDecompress([](const std::uint8_t*, std::size_t) -> std::vector<std::uint8_t> {
        throw std::runtime_error("damaged");
    });
    EXPECT_EQ(ErrorCodeOf([&] { engine.DecompressData(packed.data(), packed.size(), 1000); }),
              KESTRA_UNCOMPRESS);
    // A hook's output is held to the caller's maximum like zlib's.
    engine.SetOnDecompress(
        [](const std::uint8_t*, std::size_t) { return std::vector<std::uint8_t>(2000, 0); });
    // 2000 returned bytes against a maximum of 1000 must be rejected with the same code a raising
    // hook gets.
    EXPECT_EQ(ErrorCodeOf([&] { engine.DecompressData(packed.data(), packed.size(), 1000); }),
              KESTRA_UNCOMPRESS);

    // Emptied slots: zlib again.
    engine.SetOnCompress(nullptr);
    engine.SetOnDecompress(nullptr);
    // zlib at the same level on the same input must reproduce the earlier packed bytes exactly,
    // which shows the hook no longer runs.
    EXPECT_EQ(engine.CompressData(text.data(), text.size(), 6), packed);
}

TEST(EngineHooks, DefaultTextIndexParams) {
    platform::TStringList stopWords;
    stopWords.Add("old");
    TByteSet space{};
    TByteSet include{};
    // The list held "old" beforehand. Afterwards it must hold exactly 22 upper-case stop words
    // from "A" to "WILL".
    TEngineHooks::GetDefaultTextIndexParams(stopWords, space, include);

    ASSERT_EQ(stopWords.Count(), 22);
    EXPECT_EQ(stopWords[0], "A");
    EXPECT_EQ(stopWords[13], "THE");
    EXPECT_EQ(stopWords[21], "WILL");

    struct Case {
        unsigned char c;
        bool space;
        bool include;
    };
    // Byte 0 and byte 255 are in neither set. Control byte 1 and the listed punctuation separate
    // words, while '!' and the apostrophe are in neither set. Letters, digits, '_' and bytes 128
    // to 254 belong to words.
    const Case cases[] = {
        {0, false, false},    {1, true, false},   {' ', true, false},  {',', true, false},
        {'*', true, false},   {'`', true, false}, {'\\', true, false}, {'!', false, false},
        {'\'', false, false}, {'A', false, true}, {'z', false, true},  {'_', false, true},
        {'0', false, true},   {128, false, true}, {254, false, true},  {255, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ByteSetContains(space, c.c), c.space) << "space " << int(c.c);
        EXPECT_EQ(ByteSetContains(include, c.c), c.include) << "include " << int(c.c);
    }
}

// One splitter result: the word and the number stored in its list object slot, which is a start
// offset or an occurrence count depending on the mode.
struct SplitWord {
    std::string word;
    std::intptr_t object;
    friend bool operator==(const SplitWord&, const SplitWord&) = default;
};

// Splits text with the default space and include sets. Counting mode writes into a sorted locale
// list, and position mode writes into a plain list.
std::vector<SplitWord> Split(TDataEngine& engine, std::string_view text, bool wildcards,
                             bool counting) {
    TByteSet space{};
    TByteSet include{};
    TEngineHooks::GetDefaultSpaceChars(space);
    TEngineHooks::GetDefaultIncludeChars(include);
    TLocaleStringList sorted;
    sorted.SetSorted(true);
    platform::TStringList plain;
    platform::TStringList& list = counting ? static_cast<platform::TStringList&>(sorted) : plain;
    // "stale" is added beforehand and never appears in any expected result, so the splitter must
    // clear the list before filling it.
    list.Add("stale");
    engine.SplitTextIntoWords("T", "F", wildcards, counting, space, include, list, text);
    std::vector<SplitWord> words;
    for (int i = 0; i < list.Count(); ++i) words.push_back({list[i], list.Objects(i)});
    return words;
}

// Lets gtest print a SplitWord as word@object in failure messages.
void PrintTo(const SplitWord& w, std::ostream* os) {
    *os << w.word << "@" << w.object;
}

TEST(EngineHooks, WordSplitter) {
    TDataEngine engine;
    const std::string seventy(70, 'q');
    struct Case {
        const char* name;
        std::string text;
        bool wildcards;
        bool counting;
        std::vector<SplitWord> expected;
    };
    // Offsets are zero-based starts: in "Hello, world-wide WEB", "world" is at 7, "wide" at 13 and
    // "WEB" at 18. In "don't !x" the apostrophe is dropped without ending the word, and "x" keeps
    // its own offset 7. Counting stores occurrences, so "a b a" gives a=2, b=1.
    const Case cases[] = {
        {"positions",
         "Hello, world-wide WEB",
         false,
         false,
         {{"Hello", 0}, {"world", 7}, {"wide", 13}, {"WEB", 18}}},
        {"asterisk is a space", "abc* def", false, false, {{"abc", 0}, {"def", 5}}},
        {"asterisk allowed", "abc* def", true, false, {{"abc*", 0}, {"def", 5}}},
        {"skipped byte keeps the word", "don't !x", false, false, {{"dont", 0}, {"x", 7}}},
        {"long word cut to 61", seventy, false, false, {{std::string(61, 'q'), 0}}},
        {"empty text", "", false, false, {}},
        {"only spaces", " ,;\t", false, false, {}},
        {"duplicates in position mode", "a a", false, false, {{"a", 0}, {"a", 2}}},
        {"counting", "a b a", false, true, {{"a", 2}, {"b", 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Split(engine, c.text, c.wildcards, c.counting), c.expected) << c.name;
    }

    // Counting stops at 65,535.
    std::string many;
    // 65537 occurrences are stored as 65535: the count stops at the 16-bit maximum instead of
    // wrapping to 1.
    for (int i = 0; i < 65537; ++i) many += "w ";
    EXPECT_EQ(Split(engine, many, false, true), (std::vector<SplitWord>{{"w", 65535}}));
}

TEST(EngineHooks, TextAndWordFilters) {
    TDataEngine engine;
    std::string text = "original";
    // With no hooks, the text filter reports no change and leaves the text alone, and the word
    // filter keeps every word.
    EXPECT_FALSE(engine.DoTextIndexFilter("T", "F", text));
    EXPECT_EQ(text, "original");
    EXPECT_TRUE(engine.DoTextIndexTokenFilter("T", "F", "word"));

    // For table "boom", the hook changes the text before raising. This checks that a failed
    // filter's partial change is not kept.
    engine.SetOnTextIndexFilter([](std::string_view table, std::string_view, std::string& t) {
        if (table == "boom") {
            t = "half-changed";
            throw std::runtime_error("filter failed");
        }
        t = "filtered " + t;
    });
    EXPECT_TRUE(engine.DoTextIndexFilter("T", "F", text));
    EXPECT_EQ(text, "filtered original");
    EXPECT_FALSE(engine.DoTextIndexFilter("boom", "F", text));
    // The engine returns false and the text still holds the value from the last successful filter.
    EXPECT_EQ(text, "filtered original") << "a raising filter leaves the text unchanged";

    // The word filter decides what the splitter keeps; a raising filter includes the word.
    engine.SetOnTextIndexTokenFilter(
        [](std::string_view, std::string_view, std::string_view word, bool& include) {
            if (word == "boom") throw std::runtime_error("word filter failed");
            include = word != "wide";
        });
    EXPECT_EQ(Split(engine, "world wide boom", false, false),
              (std::vector<SplitWord>{{"world", 0}, {"boom", 11}}));
}

TEST(EngineHooks, CustomFunctionsLoadAtStartAndAreFoundWithoutCase) {
    TDataEngine engine;
    EXPECT_EQ(engine.FindCustomFunction("TAXA"), nullptr);
    TCustomFunctionResult result;
    result.Size = 4;
    // Size is set to 4 beforehand, so the reset to 0 (a NULL result) is visible when no hook is
    // installed.
    engine.DoCustomFunction({.FunctionName = "TAXA"}, result);
    EXPECT_EQ(result.Size, 0u) << "no hook: NULL";

    // The hook adds "Taxa" and a 130-character name, then keeps adding entries until Add returns
    // nullptr, which fills the list to its capacity.
    engine.SetOnGetFunctions([](TCustomFunctionList& list) {
        list.Add()->SetName("Taxa");
        list.Add()->SetName(std::string(130, 'N'));
        while (list.Add() != nullptr) {
        }
    });
    // Start runs the get-functions hook, so the list is filled only from this point on.
    engine.Start("kestra.lck");
    EXPECT_EQ(engine.CustomFunctions().Count(), kMaxCustomFunctions);
    // "TAXA" finds the entry added as "Taxa": lookup ignores case, but the stored name keeps the
    // case it was given.
    const TCustomFunctionEntry* taxa = engine.FindCustomFunction("TAXA");
    ASSERT_NE(taxa, nullptr);
    EXPECT_EQ(taxa->Name(), "Taxa");
    // The 130-character name is stored cut down to 128 characters.
    EXPECT_EQ(engine.CustomFunctions()[1].Name(), std::string(128, 'N'));
    EXPECT_EQ(engine.FindCustomFunction("LEFT"), nullptr);

    // The hook claims 100 bytes while filling a buffer of only 4, the bytes of "TAXA". The engine
    // must limit Size to the buffer, giving 4.
    engine.SetOnCustomFunction([](const TCustomFunctionCall& call, TCustomFunctionResult& r) {
        r.Buffer.assign(call.FunctionName.begin(), call.FunctionName.end());
        r.Size = 100;  // more than the buffer holds
    });
    engine.DoCustomFunction({.FunctionName = "TAXA"}, result);
    EXPECT_EQ(result.Size, 4u);

    // After Stop, the loaded functions are no longer found.
    engine.Stop();
    EXPECT_EQ(engine.FindCustomFunction("TAXA"), nullptr);
}

TEST(EngineHooks, TriggerAndErrorHooksRestoreTheSessionContext) {
    TDataEngine engine;
    TDataSession* session = engine.CreateSession();
    int passwordAsks = 0;
    // Counts password requests and refuses each one. The count shows whether the hook is still
    // installed after the context switches.
    session->SetOnPassword([&](TDataSession&) {
        ++passwordAsks;
        return false;
    });
    const TRecordEvent event{.Session = session};

    // No hooks: nothing happens, the action is daFail.
    engine.DoTrigger(TTriggerKind::BeforeInsert, event);
    // With no error hook, the action is daFail.
    EXPECT_EQ(engine.DoRecordError(TRecordErrorKind::Update, event, std::runtime_error("x")),
              TRecordErrorAction::daFail);

    std::vector<std::pair<TTriggerKind, bool>> seen;
    // Records each call's kind and whether the session was in trigger context at that moment.
    // BeforeDelete raises, to test restoration on the error path.
    engine.SetOnTrigger([&](TTriggerKind kind, const TRecordEvent& e) {
        seen.emplace_back(kind, e.Session->TriggerContext());
        if (kind == TTriggerKind::BeforeDelete) throw std::runtime_error("trigger refused");
    });
    // Both starting states are tried. The hook must always see the flag set, and afterwards the
    // session must return to its starting state, whether the hook returned or raised.
    for (bool startInContext : {false, true}) {
        session->SetTriggerContext(startInContext);
        seen.clear();
        engine.DoTrigger(TTriggerKind::AfterUpdate, event);
        EXPECT_THROW(engine.DoTrigger(TTriggerKind::BeforeDelete, event), std::runtime_error);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen[0].second && seen[1].second) << "the hook runs in component context";
        EXPECT_EQ(session->TriggerContext(), startInContext) << "restored after a raise too";
        // The password hook must answer on both runs, which gives the two counted asks checked
        // after the loop.
        EXPECT_FALSE(session->DoPassword());  // the password hook survived the switches
    }
    EXPECT_EQ(passwordAsks, 2);

    session->SetTriggerContext(false);
    // The hook maps Insert to daRetry and Update to daAbort, and raises for Delete. In every case
    // it expects the session to be in trigger context.
    engine.SetOnRecordError([&](TRecordErrorKind kind, const TRecordEvent& e,
                                const std::exception& error, TRecordErrorAction& action) {
        EXPECT_TRUE(e.Session->TriggerContext());
        if (kind == TRecordErrorKind::Delete) throw std::runtime_error(error.what());
        action = kind == TRecordErrorKind::Insert ? TRecordErrorAction::daRetry
                                                  : TRecordErrorAction::daAbort;
    });
    EXPECT_EQ(engine.DoRecordError(TRecordErrorKind::Insert, event, std::runtime_error("x")),
              TRecordErrorAction::daRetry);
    EXPECT_EQ(engine.DoRecordError(TRecordErrorKind::Update, event, std::runtime_error("x")),
              TRecordErrorAction::daAbort);
    EXPECT_THROW(engine.DoRecordError(TRecordErrorKind::Delete, event, std::runtime_error("x")),
                 std::runtime_error);
    // The flag is false again after the raising Delete call, just as it was before.
    EXPECT_FALSE(session->TriggerContext());
}

}  // namespace
}  // namespace engine::storage
