// The engine's replaceable operations and their built-in defaults (see EngineHooks.h).
//
// The built-in cipher keeps a TBlowfishContext inside the context block; the block operations
// refuse a block too small for it (a set-up hook installed without its block hooks), so the
// built-in cipher never reads or writes past a context it did not make.
#include "engine/storage/EngineHooks.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/storage/Compression.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/Digest.h"
#include "platform/core/Exceptions.h"

namespace engine::storage {

static_assert(kCipherContextSize == sizeof(TBlowfishContext),
              "the built-in cipher context is one Blowfish state");
static_assert(kCipherBlockSize == kBlowfishBlockSize);

// ---- Cipher contexts ----

TCipherContext TCipherContext::Allocate(std::size_t size) {
    TCipherContext context;
    auto* block = new std::uint8_t[size]();
    context.Data = std::shared_ptr<std::uint8_t[]>(block, [size](std::uint8_t* p) {
        explicit_bzero(p, size);
        delete[] p;
    });
    context.Size = size;
    return context;
}

namespace {

// The Blowfish state inside a context the built-in set-up made.
TBlowfishContext& BuiltInState(const TCipherContext& context) {
    if (!context || context.Size < sizeof(TBlowfishContext)) {
        throw platform::EDatabaseError("The cipher context does not belong to the built-in cipher");
    }
    // The block was allocated as bytes and written as a TBlowfishContext by InitCipher.
    return *std::launder(reinterpret_cast<TBlowfishContext*>(context.Data.get()));
}

// Runs a hook that must not fail the engine; false when it raised.
template <class Call>
bool RunQuietly(Call&& call) noexcept {
    try {
        call();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

TDataEngine& TEngineHooks::Owner() noexcept {
    // TEngineHooks is constructed only as the base of TDataEngine.
    return static_cast<TDataEngine&>(*this);
}

TCipherContext TEngineHooks::InitCipher(const std::uint8_t* key, std::uint32_t keyLength) {
    if (onCryptoInit_) return onCryptoInit_(key, keyLength);
    TCipherContext context = TCipherContext::Allocate(kCipherContextSize);
    auto* state = ::new (context.Data.get()) TBlowfishContext{};
    BlowfishInit(*state, key, keyLength, nullptr);
    return context;
}

void TEngineHooks::EncryptBlock(const TCipherContext& context, std::uint8_t* block) {
    if (onEncryptBlock_) {
        onEncryptBlock_(context, block);
        return;
    }
    BlowfishEncryptCBC(BuiltInState(context), block);
}

void TEngineHooks::DecryptBlock(const TCipherContext& context, std::uint8_t* block) {
    if (onDecryptBlock_) {
        onDecryptBlock_(context, block);
        return;
    }
    BlowfishDecryptCBC(BuiltInState(context), block);
}

void TEngineHooks::ResetCipher(const TCipherContext& context) {
    if (onCryptoReset_) {
        onCryptoReset_(context);
        return;
    }
    BlowfishResetChain(BuiltInState(context));
}

void TEngineHooks::EncryptBuffer(const TCipherContext& context, std::uint8_t* buffer,
                                 std::int32_t length) {
    if (length < static_cast<std::int32_t>(kCipherBlockSize)) return;
    CipherBuffer(
        buffer, static_cast<std::size_t>(length),
        [&](std::uint8_t* block) { EncryptBlock(context, block); }, [&] { ResetCipher(context); });
}

void TEngineHooks::DecryptBuffer(const TCipherContext& context, std::uint8_t* buffer,
                                 std::int32_t length) {
    if (length < static_cast<std::int32_t>(kCipherBlockSize)) return;
    CipherBuffer(
        buffer, static_cast<std::size_t>(length),
        [&](std::uint8_t* block) { DecryptBlock(context, block); }, [&] { ResetCipher(context); });
}

// ---- Compression ----

std::vector<std::uint8_t> TEngineHooks::CompressData(const void* input, std::size_t inputLength,
                                                     int level) {
    if (!onCompress_) return CompressBuffer(input, inputLength, level);
    std::vector<std::uint8_t> output;
    try {
        output = onCompress_(static_cast<const std::uint8_t*>(input), inputLength,
                             static_cast<std::uint8_t>(level));
    } catch (...) {
        Owner().RaiseError(KESTRA_COMPRESS);
    }
    return output;
}

std::vector<std::uint8_t> TEngineHooks::DecompressData(const void* input, std::size_t inputLength,
                                                       std::size_t maxOutputLength) {
    if (!onDecompress_) return DecompressBuffer(input, inputLength, maxOutputLength);
    std::vector<std::uint8_t> output;
    try {
        output = onDecompress_(static_cast<const std::uint8_t*>(input), inputLength);
    } catch (...) {
        Owner().RaiseError(KESTRA_UNCOMPRESS);
    }
    if (output.size() > maxOutputLength) Owner().RaiseError(KESTRA_UNCOMPRESS);
    return output;
}

// ---- Full-text index ----

void TEngineHooks::GetDefaultSpaceChars(TByteSet& chars) noexcept {
    chars.fill(0);
    for (unsigned c = 1; c <= 255; ++c) {
        if (c <= 32 || IsDefaultSeparatorChar(static_cast<unsigned char>(c))) {
            chars[c / 32] |= 1u << (c % 32);
        }
    }
}

void TEngineHooks::GetDefaultIncludeChars(TByteSet& chars) noexcept {
    chars.fill(0);
    for (unsigned c = 33; c <= 255; ++c) {
        if (IsIdentChar(static_cast<unsigned char>(c))) chars[c / 32] |= 1u << (c % 32);
    }
}

void TEngineHooks::GetDefaultTextIndexParams(platform::TStringList& stopWords, TByteSet& spaceChars,
                                             TByteSet& includeChars) {
    stopWords.Clear();
    for (std::string_view word : kDefaultStopWords) stopWords.Add(std::string(word));
    GetDefaultSpaceChars(spaceChars);
    GetDefaultIncludeChars(includeChars);
}

bool TEngineHooks::DoTextIndexFilter(std::string_view tableName, std::string_view fieldName,
                                     std::string& text) noexcept {
    if (!onTextIndexFilter_) return false;
    std::string copy;
    const bool ran = RunQuietly([&] {
        copy = text;
        onTextIndexFilter_(tableName, fieldName, copy);
    });
    if (!ran) return false;
    text.swap(copy);
    return true;
}

bool TEngineHooks::DoTextIndexTokenFilter(std::string_view tableName, std::string_view fieldName,
                                          std::string_view word) noexcept {
    if (!onTextIndexTokenFilter_) return true;
    bool include = true;
    const bool ran =
        RunQuietly([&] { onTextIndexTokenFilter_(tableName, fieldName, word, include); });
    return ran ? include : true;
}

// Splitting, byte by byte:
// - a byte that is not a space character (or an allowed "*") belongs to the current word: an
//   include character (or an allowed "*") is appended while the word has fewer than
//   kMaxTextIndexWordLength characters, the first appended byte giving the word's 0-based
//   start; any other byte is skipped without ending the word;
// - a space character ends a non-empty word.
// A finished word goes through the word filter; counting mode raises the count of a word
// already listed (up to kMaxTextIndexWordCount) or adds it with 1, position mode appends it
// with its start. Words keep their case and stop words stay: the full-text index does both.
void TEngineHooks::SplitTextIntoWords(std::string_view tableName, std::string_view fieldName,
                                      bool wildcards, bool counting, const TByteSet& spaceChars,
                                      const TByteSet& includeChars, platform::TStringList& words,
                                      std::string_view text) {
    words.Clear();
    std::string word;
    word.reserve(kMaxTextIndexWordLength);
    std::size_t start = 0;

    auto finish = [&] {
        if (word.empty()) return;
        if (DoTextIndexTokenFilter(tableName, fieldName, word)) {
            if (counting) {
                const int index = words.IndexOf(word);
                if (index >= 0) {
                    const std::intptr_t count = words.Objects(index);
                    if (count < kMaxTextIndexWordCount) words.SetObject(index, count + 1);
                } else {
                    words.AddObject(word, 1);
                }
            } else {
                words.AddObject(word, static_cast<std::intptr_t>(start));
            }
        }
        word.clear();
    };

    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool wildcard = wildcards && c == '*';
        if (wildcard || !ByteSetContains(spaceChars, c)) {
            if (wildcard || ByteSetContains(includeChars, c)) {
                if (word.size() < kMaxTextIndexWordLength) {
                    if (word.empty()) start = i;
                    word.push_back(static_cast<char>(c));
                }
            }
        } else {
            finish();
        }
    }
    finish();
}

}  // namespace engine::storage
