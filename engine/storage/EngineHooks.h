// The engine's replaceable operations: cipher, compression, full-text filters, custom
// functions, triggers and record-error handlers.
//
// The engine component installs a routine in a slot when the application assigns the matching
// event and empties the slot again when the event is cleared. An empty slot always means "use
// the built-in operation": Blowfish in CBC mode keyed with MD5 digests, zlib, no text filters,
// no custom functions, no triggers. This module also holds the full-text defaults (stop words,
// space and include characters) and the word splitter of the full-text index.
//
// Guarantees:
// - Buffer ciphering works in whole 8-byte blocks from the buffer's start; the tail stays plain,
//   and the chain is reset after every buffer, also when a block operation raises, so equal
//   buffers give equal ciphertext and every buffer can be deciphered alone.
// - Compression through a hook that raises becomes KESTRA_COMPRESS / KESTRA_UNCOMPRESS; a hook's
//   decompressed output is held to the caller's maximum as the built-in one is.
// - The text and word filters never fail: a raising hook leaves the text unchanged and the word
//   included.
// - Trigger and record-error dispatch put the session into engine-component context for the
//   call and restore its previous state afterwards, also when the hook raises; the hook's
//   exception passes on unchanged.
//
// Caller: hooks are installed while the engine is not in use and are then only read. Cipher
// contexts belong to their users, who must not share one context between threads.
// TEngineHooks exists only as the base of TDataEngine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/Support.h"
#include "platform/core/ShortString.h"
#include "platform/core/StringList.h"

namespace engine::storage {

class TDataEngine;
class TDataSession;
class TDataDirectory;
class TFileCursor;

// ---- Cipher contexts ----

// The memory block a cipher set-up produced, with its size. Copies share the block (a password
// and a table may use one context); the block is wiped and freed with its last reference.
struct TCipherContext {
    std::shared_ptr<std::uint8_t[]> Data;
    std::size_t Size = 0;

    explicit operator bool() const noexcept { return Data != nullptr; }
    // A zero-filled block of size bytes, wiped when freed.
    static TCipherContext Allocate(std::size_t size);
};

// The size of the built-in cipher context (a Blowfish state with IV and chain).
inline constexpr std::size_t kCipherContextSize = 4184;
inline constexpr std::size_t kCipherBlockSize = 8;

// ---- Custom functions ----

// One entry of the custom-function list: the function's name as a short text (a length byte and
// up to 128 characters) at offset 0, then the result and parameter types the engine component
// writes (their layout is the component's).
inline constexpr std::size_t kCustomFunctionEntrySize = 260;
inline constexpr std::size_t kMaxCustomFunctionNameLength = 128;
inline constexpr std::size_t kMaxCustomFunctions = 1023;

struct TCustomFunctionEntry {
    std::array<std::uint8_t, kCustomFunctionEntrySize> Bytes{};

    // The name as stored (never more than kMaxCustomFunctionNameLength characters).
    std::string_view Name() const noexcept;
    // Stores the name, cut to kMaxCustomFunctionNameLength characters.
    void SetName(std::string_view name) noexcept;
};

// The engine's list of custom functions: at most kMaxCustomFunctions entries.
class TCustomFunctionList {
  public:
    std::uint16_t Count() const noexcept { return static_cast<std::uint16_t>(entries_.size()); }
    const TCustomFunctionEntry& operator[](std::size_t index) const { return *entries_.at(index); }
    // A new zero-filled entry at the end; nullptr when the list is full.
    TCustomFunctionEntry* Add();
    void Clear() noexcept { entries_.clear(); }

  private:
    std::vector<std::unique_ptr<TCustomFunctionEntry>> entries_;
};

// The value a custom function computed, in the engine's value form. Size 0 is NULL; Size never
// exceeds Buffer.size().
struct TCustomFunctionResult {
    std::vector<std::uint8_t> Buffer;
    std::uint32_t Size = 0;
};

// What the evaluator passes to a custom function. ParamDescriptors points at ParamCount field
// descriptors and ParamRecord at a presence byte and a value per argument (the evaluator's
// layout); the engine hands both on untouched.
struct TCustomFunctionCall {
    std::string_view FunctionName;  // upper-cased by the evaluator
    std::uint16_t ParamCount = 0;
    const void* ParamDescriptors = nullptr;
    const std::uint8_t* ParamRecord = nullptr;
    std::uint8_t ResultType = 0;  // the declared TFieldDataType
};

// ---- Triggers and record errors ----

enum class TTriggerKind : std::uint8_t {
    BeforeInsert = 0,
    AfterInsert = 1,
    BeforeUpdate = 2,
    AfterUpdate = 3,
    BeforeDelete = 4,
    AfterDelete = 5,
};

enum class TRecordErrorKind : std::uint8_t {
    Insert = 0,
    Update = 1,
    Delete = 3,  // 3, not 2
};

// What the cursor does after a failed record operation.
enum class TRecordErrorAction : std::uint8_t {
    daFail = 0,   // raise the error again
    daAbort = 1,  // end the operation without a message
    daRetry = 2,  // repeat the operation
};

// Base of the record wrapper the engine component makes for trigger and error events; the
// table cursor keeps it and frees it.
class TRecordWrapper {
  public:
    virtual ~TRecordWrapper() = default;
};

// The record and its surroundings as the cursor hands them to triggers and error handlers.
struct TRecordEvent {
    TDataSession* Session = nullptr;
    std::uint8_t* RecordData = nullptr;
    // The record as it was before the change (update and delete); for an insert it holds no
    // values.
    std::uint8_t* OldRecordData = nullptr;
    std::uint32_t RecordSize = 0;
    std::int32_t RecordNumber = 0;  // the physical record number, 0 when there is none yet
    // The cursor the record comes from, through the storage seam it implements (BufferCache.h);
    // a hook installed by a higher layer turns it back into that layer's cursor.
    TFileCursor* Cursor = nullptr;
    TDataDirectory* Database = nullptr;
};

// ---- Hook routines (an empty std::function is an empty slot) ----

using TCryptoInitHook =
    std::function<TCipherContext(const std::uint8_t* key, std::uint32_t keyLen)>;
using TCipherBlockHook = std::function<void(const TCipherContext& context, std::uint8_t* block)>;
using TCryptoResetHook = std::function<void(const TCipherContext& context)>;
using TCompressHook = std::function<std::vector<std::uint8_t>(
    const std::uint8_t* input, std::size_t inputLength, std::uint8_t level)>;
using TDecompressHook =
    std::function<std::vector<std::uint8_t>(const std::uint8_t* input, std::size_t inputLength)>;
using TTextIndexFilterHook =
    std::function<void(std::string_view tableName, std::string_view fieldName, std::string& text)>;
using TTextIndexTokenFilterHook = std::function<void(
    std::string_view tableName, std::string_view fieldName, std::string_view token, bool& include)>;
using TCustomFunctionHook =
    std::function<void(const TCustomFunctionCall& call, TCustomFunctionResult& result)>;
using TGetFunctionsHook = std::function<void(TCustomFunctionList& list)>;
using TTriggerHook = std::function<void(TTriggerKind kind, const TRecordEvent& event)>;
using TRecordErrorHook =
    std::function<void(TRecordErrorKind kind, const TRecordEvent& event,
                       const std::exception& error, TRecordErrorAction& action)>;

// ---- Full-text defaults ----

inline constexpr int kDefaultStopWordCount = 22;
inline constexpr std::array<std::string_view, kDefaultStopWordCount> kDefaultStopWords = {
    "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

// A word of the full-text index holds at most this many characters; the rest is dropped.
inline constexpr std::size_t kMaxTextIndexWordLength = 61;
// The highest count of one word in counting mode.
inline constexpr std::intptr_t kMaxTextIndexWordCount = 65535;

// The replaceable operations of TDataEngine with their built-in defaults.
class TEngineHooks {
  public:
    TEngineHooks(const TEngineHooks&) = delete;
    TEngineHooks& operator=(const TEngineHooks&) = delete;

    // ---- Setters (an empty routine empties the slot) ----

    void SetOnCryptoInit(TCryptoInitHook hook) { onCryptoInit_ = std::move(hook); }
    void SetOnEncryptBlock(TCipherBlockHook hook) { onEncryptBlock_ = std::move(hook); }
    void SetOnDecryptBlock(TCipherBlockHook hook) { onDecryptBlock_ = std::move(hook); }
    void SetOnCryptoReset(TCryptoResetHook hook) { onCryptoReset_ = std::move(hook); }
    void SetOnCompress(TCompressHook hook) { onCompress_ = std::move(hook); }
    void SetOnDecompress(TDecompressHook hook) { onDecompress_ = std::move(hook); }
    void SetOnTextIndexFilter(TTextIndexFilterHook hook) { onTextIndexFilter_ = std::move(hook); }
    void SetOnTextIndexTokenFilter(TTextIndexTokenFilterHook hook) {
        onTextIndexTokenFilter_ = std::move(hook);
    }
    void SetOnCustomFunction(TCustomFunctionHook hook) { onCustomFunction_ = std::move(hook); }
    void SetOnGetFunctions(TGetFunctionsHook hook) { onGetFunctions_ = std::move(hook); }
    void SetOnTrigger(TTriggerHook hook) { onTrigger_ = std::move(hook); }
    void SetOnRecordError(TRecordErrorHook hook) { onRecordError_ = std::move(hook); }
    bool HasTriggerHook() const noexcept { return static_cast<bool>(onTrigger_); }
    bool HasRecordErrorHook() const noexcept { return static_cast<bool>(onRecordError_); }

    // ---- Cipher ----

    // The hook's context, or a zero-filled kCipherContextSize block keyed by Blowfish with the
    // key and a zero IV.
    TCipherContext InitCipher(const std::uint8_t* key, std::uint32_t keyLength);
    // One 8-byte block in place (CBC: the context carries the chain).
    void EncryptBlock(const TCipherContext& context, std::uint8_t* block);
    void DecryptBlock(const TCipherContext& context, std::uint8_t* block);
    // The chain back to the IV.
    void ResetCipher(const TCipherContext& context);
    // Every whole 8-byte block from the start, in order; the tail stays plain; the chain is reset
    // at the end, also when a block operation raised. A length below 8 (negative included)
    // changes nothing.
    void EncryptBuffer(const TCipherContext& context, std::uint8_t* buffer, std::int32_t length);
    void DecryptBuffer(const TCipherContext& context, std::uint8_t* buffer, std::int32_t length);

    // ---- Compression ----

    // The hook, or zlib (CompressBuffer of the compression module). A hook that raises becomes
    // KESTRA_COMPRESS.
    std::vector<std::uint8_t> CompressData(const void* input, std::size_t inputLength, int level);
    // The hook, or zlib (DecompressBuffer). A hook that raises, or that returns more than
    // maxOutputLength bytes, becomes KESTRA_UNCOMPRESS.
    std::vector<std::uint8_t> DecompressData(const void* input, std::size_t inputLength,
                                             std::size_t maxOutputLength);

    // ---- Full-text index ----

    // Clears the list and adds the 22 stop words; fills both byte sets.
    static void GetDefaultTextIndexParams(platform::TStringList& stopWords, TByteSet& spaceChars,
                                          TByteSet& includeChars);
    // The bytes 1 to 32 and the default separator punctuation.
    static void GetDefaultSpaceChars(TByteSet& chars) noexcept;
    // The bytes 33 to 255 that are identifier characters.
    static void GetDefaultIncludeChars(TByteSet& chars) noexcept;

    // Without a hook, or when the hook raises, the text is left as it is and false comes back.
    // Otherwise the hook works on a copy; true comes back and text holds the hook's result.
    bool DoTextIndexFilter(std::string_view tableName, std::string_view fieldName,
                           std::string& text) noexcept;
    // True without a hook and when the hook raises; otherwise the hook's answer (which starts
    // as true).
    bool DoTextIndexTokenFilter(std::string_view tableName, std::string_view fieldName,
                                std::string_view word) noexcept;
    // Splits text into words (see the .cpp). Position mode appends each word with its 0-based
    // start as the object; counting mode (the list should be a sorted TLocaleStringList) keeps
    // one entry per word with its count (at most kMaxTextIndexWordCount) as the object.
    void SplitTextIntoWords(std::string_view tableName, std::string_view fieldName, bool wildcards,
                            bool counting, const TByteSet& spaceChars, const TByteSet& includeChars,
                            platform::TStringList& words, std::string_view text);

    // ---- Custom functions (CustomFunctions.cpp) ----

    // The function-list hook fills the list (called by Start).
    void LoadCustomFunctions();
    // Frees every entry (called by Stop).
    void FreeCustomFunctions() noexcept { functions_.Clear(); }
    const TCustomFunctionList& CustomFunctions() const noexcept { return functions_; }
    // The first entry whose name equals name without regard to case, or nullptr.
    const TCustomFunctionEntry* FindCustomFunction(std::string_view name) const noexcept;
    // Clears result (NULL), then lets the hook compute it. The hook's errors pass on; a result
    // whose Size exceeds its buffer is cut to the buffer.
    void DoCustomFunction(const TCustomFunctionCall& call, TCustomFunctionResult& result);

    // ---- Triggers and record errors (TriggerDispatch.cpp) ----

    // Calls the trigger hook with the session in engine-component context (restored afterwards,
    // also when the hook raises). Nothing without a hook.
    void DoTrigger(TTriggerKind kind, const TRecordEvent& event);
    // daFail without a hook; otherwise the hook's choice, under the same context switching.
    TRecordErrorAction DoRecordError(TRecordErrorKind kind, const TRecordEvent& event,
                                     const std::exception& error);

  protected:
    TEngineHooks() = default;
    ~TEngineHooks() = default;

  private:
    // The engine this object is the base of.
    TDataEngine& Owner() noexcept;

    TCryptoInitHook onCryptoInit_;
    TCipherBlockHook onEncryptBlock_;
    TCipherBlockHook onDecryptBlock_;
    TCryptoResetHook onCryptoReset_;
    TCompressHook onCompress_;
    TDecompressHook onDecompress_;
    TTextIndexFilterHook onTextIndexFilter_;
    TTextIndexTokenFilterHook onTextIndexTokenFilter_;
    TCustomFunctionHook onCustomFunction_;
    TGetFunctionsHook onGetFunctions_;
    TTriggerHook onTrigger_;
    TRecordErrorHook onRecordError_;

    TCustomFunctionList functions_;
};

}  // namespace engine::storage
