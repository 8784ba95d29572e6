// The full-text index's word keys as records change, and text search over one record or
// through index 31.
//
// Index 31 holds one key per distinct word per indexed field of a record: presence byte 1,
// the field number (2 bytes, big-endian), the word upper-cased in the table's locale and
// zero-filled to 61 bytes, the RecordID (order-preserving); the entry references the
// record's slot. Stop words get no key. A record buffer given to these routines carries its
// RecordID in bytes 5 - 8; a stored record read from its slot also carries the slot number
// in bytes 1 - 4 (a record image being written is given its slot number).
// The routines that change or search index 31 make it current while they work and give the
// cursor back its current index on every path; with no indexed field they do nothing. On
// the destination of a rebuild (exclusive, keeping RecordIDs, triggers off), whose table
// still carries the old field numbers, keys carry the field's position instead. The caller
// holds the table's write lock (read lock for the searches).
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/IndexTreeSteps.h"
#include "engine/storage/BlobFile.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Locales.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// A search that keeps meeting another process's changes gives up after this many starts.
constexpr int kMaxTextSearchRetries = 8;

constexpr std::size_t kSlotBytes = 4;

using TWordKey = std::array<std::uint8_t, kTextKeyLength>;

std::int32_t RecordSlot(const std::uint8_t* record) noexcept {
    return LoadI32LE(record + 1);
}

std::int32_t RecordId(const std::uint8_t* record) noexcept {
    return LoadI32LE(record + 5);
}

bool IsMemoField(const TFieldDescriptor& field) noexcept {
    return field.DataType == TFieldDataType::Blob && field.SubType == TFieldSubType::Memo;
}

// The text of a String field (up to its first zero byte); false when the field is NULL.
bool StringFieldText(const TFieldDescriptor& field, const std::uint8_t* record,
                     std::string_view& text) {
    text = {};
    if (record[field.Offset] == 0) return false;
    const auto* value = reinterpret_cast<const char*>(record + field.Offset + 1);
    text = std::string_view(value, strnlen(value, field.PhysicalSize));
    return true;
}

bool EndsWithWildcard(std::string_view word) noexcept {
    return !word.empty() && word.back() == '*';
}

}  // namespace

// ---- Fields and words ----

bool TDataCursor::IsTextIndexedField(std::int16_t number) const {
    if (number == 0) return false;
    const TIndexDescriptor& text = GetIndexDef(kTextIndexNumber);
    return std::find(text.FieldNumbers.begin(), text.FieldNumbers.end(), number) !=
           text.FieldNumbers.end();
}

// The distinct words of text with their occurrence counts (the objects), sorted in the
// table's locale without regard to case; words are cut at 61 characters; with wildcards a
// "*" belongs to a word. The settings are loaded when needed; the names go to the word hook.
void TDataCursor::SplitTextIndexWords(std::string_view tableName, std::string_view fieldName,
                                      bool wildcards, TLocaleStringList& words,
                                      std::string_view text) {
    TextIndexParams();
    words.SetSorted(true);
    // Each word is listed once; accepting equal entries makes the searches find the first of
    // the entries that share a prefix.
    words.SetDuplicates(platform::TDuplicates::dupAccept);
    words.SetLocaleID(localeId_);
    Engine().SplitTextIntoWords(tableName, fieldName, wildcards, true, textParams_.SpaceChars,
                                textParams_.IncludeChars, words, text);
}

void TDataCursor::BuildWordKey(std::int16_t keyField, std::string_view word, std::int32_t recordId,
                               std::uint8_t* key) const {
    std::memset(key, 0, kTextKeyLength);
    key[0] = 1;
    EncodeWordKey(static_cast<std::uint16_t>(keyField), std::span<std::uint8_t, 2>(key + 1, 2));
    std::array<char, kTextKeyWordLength + 1> upper{};
    const std::size_t length = std::min(word.size(), kTextKeyWordLength);
    std::memcpy(upper.data(), word.data(), length);
    LocaleUpperCase(localeId_, upper.data());
    std::memcpy(key + kTextKeyWordStart, upper.data(), length);
    EncodeIntegerKey(recordId,
                     std::span<std::uint8_t, 4>(key + kTextKeyRecordStart, kRecordIdSuffixLength));
}

// ---- Keys of one field value ----

namespace {

// The words of a field value after the engine's text hook.
void SplitFieldText(TDataCursor& cursor, std::string_view fieldName, std::string_view text,
                    TLocaleStringList& words) {
    std::string filtered(text);
    cursor.Engine().DoTextIndexFilter(cursor.TableName().view(), fieldName, filtered);
    cursor.SplitTextIndexWords(cursor.TableName().view(), fieldName, false, words, filtered);
}

bool IsStopWord(TDataCursor& cursor, std::string_view word) {
    int index = 0;
    return cursor.GetTextIndexStopWords().Find(word, index);
}

}  // namespace

void TDataCursor::InsertWordKeys(std::int16_t keyField, std::string_view fieldName,
                                 std::string_view text, std::int32_t recordId,
                                 std::int32_t recordNumber) {
    TLocaleStringList words;
    SplitFieldText(*this, fieldName, text, words);
    TWordKey key{};
    for (int i = 0; i < words.Count(); ++i) {
        if (IsStopWord(*this, words[i])) continue;
        BuildWordKey(keyField, words[i], recordId, key.data());
        const auto slot = static_cast<std::uint32_t>(recordNumber);
        // An index build gathers the keys, an exclusive append leaves them pending: both are
        // inserted sorted later.
        std::vector<std::uint8_t>* gather = wordKeys_.Sink;
        if (gather == nullptr && wordKeys_.Defer) gather = &OpenTable().PendingWordKeys().Entries;
        if (gather != nullptr) {
            // Appended as copies (a resize would clear the bytes first).
            std::uint8_t slotBytes[sizeof slot];
            std::memcpy(slotBytes, &slot, sizeof slot);
            gather->insert(gather->end(), key.begin(), key.end());
            gather->insert(gather->end(), slotBytes, slotBytes + sizeof slot);
            if (gather != wordKeys_.Sink) NoteWordKey(key.data(), slot, true);
            continue;
        }
        InsertKey(key.data(), slot);
        NoteWordKey(key.data(), slot, true);
    }
}

bool TDataCursor::ReplaceWordKeys(std::int16_t keyField, std::string_view fieldName,
                                  std::string_view oldText, std::string_view newText,
                                  std::int32_t oldRecordId, std::int32_t newRecordId,
                                  std::int32_t recordNumber) {
    TLocaleStringList oldWords;
    TLocaleStringList newWords;
    SplitFieldText(*this, fieldName, oldText, oldWords);
    SplitFieldText(*this, fieldName, newText, newWords);
    std::vector<bool> oldKept(static_cast<std::size_t>(oldWords.Count()), false);
    std::vector<bool> newKept(static_cast<std::size_t>(newWords.Count()), false);
    if (oldRecordId == newRecordId) {
        // Both lists are sorted in the same order: one merge finds the words they share.
        int i = 0;
        int j = 0;
        while (i < oldWords.Count() && j < newWords.Count()) {
            const int c = CompareLocaleListItems(localeId_, oldWords[i], newWords[j]);
            if (c == 0) {
                oldKept[static_cast<std::size_t>(i++)] = true;
                newKept[static_cast<std::size_t>(j++)] = true;
            } else if (c < 0) {
                ++i;
            } else {
                ++j;
            }
        }
    }
    bool changed = false;
    TWordKey key{};
    for (int i = 0; i < oldWords.Count(); ++i) {
        if (oldKept[static_cast<std::size_t>(i)] || IsStopWord(*this, oldWords[i])) continue;
        BuildWordKey(keyField, oldWords[i], oldRecordId, key.data());
        DeleteKey(key.data());
        NoteWordKey(key.data(), static_cast<std::uint32_t>(recordNumber), false);
        changed = true;
    }
    for (int j = 0; j < newWords.Count(); ++j) {
        if (newKept[static_cast<std::size_t>(j)] || IsStopWord(*this, newWords[j])) continue;
        BuildWordKey(keyField, newWords[j], newRecordId, key.data());
        InsertKey(key.data(), static_cast<std::uint32_t>(recordNumber));
        NoteWordKey(key.data(), static_cast<std::uint32_t>(recordNumber), true);
        changed = true;
    }
    return changed;
}

void TDataCursor::DeleteWordKeys(std::int16_t keyField, std::string_view fieldName,
                                 std::string_view text, std::int32_t recordId) {
    TLocaleStringList words;
    SplitFieldText(*this, fieldName, text, words);
    TWordKey key{};
    for (int i = 0; i < words.Count(); ++i) {
        BuildWordKey(keyField, words[i], recordId, key.data());
        TDescent d;
        if (!DescendRetrying(TPageSearch::Probe, key.data(), kTextKeyLength, d)) continue;
        const std::uint32_t record = d.Leaf->GetEntryRef(d.Entry);
        ReleasePage(d.Leaf);
        if (!d.Found) continue;
        DeleteKey(key.data());
        NoteWordKey(key.data(), record, false);
    }
}

bool TDataCursor::FindWordKeys(std::int16_t keyField, std::string_view fieldName,
                               std::string_view text, std::int32_t recordId,
                               std::int32_t recordNumber) {
    TLocaleStringList words;
    SplitFieldText(*this, fieldName, text, words);
    TWordKey key{};
    for (int i = 0; i < words.Count(); ++i) {
        if (IsStopWord(*this, words[i])) continue;
        BuildWordKey(keyField, words[i], recordId, key.data());
        if (!KeyEntryExists(key.data(), static_cast<std::uint32_t>(recordNumber))) return false;
    }
    return true;
}

// ---- Keys of a record ----

namespace {

// The destination of a rebuild: exclusive, keeping RecordIDs, without triggers. Its table still
// carries the field numbers of the old definition until the fields are renumbered to their
// positions, so its word keys carry the positions.
bool IsRestructureTarget(const TDataCursor& cursor) noexcept {
    const TCursorModes& modes = cursor.Modes();
    return modes.Exclusive && modes.KeepRecordIds && modes.TriggersOff;
}

// Calls visit(field, key field number) for every field of the text index's list that the
// table has, once each: a number the list repeats would give every word of the field the same
// key twice.
template <typename TVisit>
void ForEachTextIndexedField(TDataCursor& cursor, TVisit&& visit) {
    const TIndexDescriptor& text = cursor.GetIndexDef(kTextIndexNumber);
    const bool positions = IsRestructureTarget(cursor);
    for (auto it = text.FieldNumbers.begin(); it != text.FieldNumbers.end(); ++it) {
        const std::int16_t number = *it;
        if (number == 0 || std::find(text.FieldNumbers.begin(), it, number) != it) continue;
        int position = 0;
        const TFieldDescriptor* field =
            cursor.Table()->DataFile().FindFieldDefByNumber(number, &position);
        if (field != nullptr) {
            visit(*field, positions ? static_cast<std::int16_t>(position) : field->Number);
        }
    }
}

bool HasTextIndexedFields(const TDataCursor& cursor) {
    // Asked at every write: one comparison of the whole array with an empty one.
    static constexpr decltype(TIndexDescriptor::FieldNumbers) kNone{};
    const TIndexDescriptor& text = cursor.GetIndexDef(kTextIndexNumber);
    return std::memcmp(text.FieldNumbers.data(), kNone.data(), sizeof kNone) != 0;
}

std::string_view BytesText(const std::vector<std::uint8_t>& bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Calls visit(blob) for each of the cursor's open BLOBs of a memo field; read snapshots only
// when asked for. With a record, only the value whose handle that record's field holds: a memo
// open on another record buffer (shown on the screen, say) is not the written record's text.
template <typename TVisit>
void ForEachOpenMemo(const TDataCursor& cursor, const TFieldDescriptor& field, bool snapshots,
                     const std::uint8_t* record, TVisit&& visit) {
    if (!IsMemoField(field)) return;
    if (record != nullptr) {
        const TBlobBuffer* held = cursor.FindOpenBlob(LoadI32LE(record + field.Offset + 1));
        if (held == nullptr) return;
        if (!snapshots && held->OpenMode == TBlobOpenMode::ReadSnapshot) return;
        visit(*held);
        return;
    }
    for (std::size_t i = 0; i < cursor.OpenBlobCount(); ++i) {
        const TBlobBuffer& blob = cursor.OpenBlobAt(i);
        if (blob.Field.Number != field.Number) continue;
        if (!snapshots && blob.OpenMode == TBlobOpenMode::ReadSnapshot) continue;
        visit(blob);
    }
}

// The stored value of a memo field, read from its BLOB chain and decompressed; false when the
// field is NULL or empty.
bool ReadStoredMemoText(TDataCursor& cursor, const TFieldDescriptor& field,
                        const std::uint8_t* record, std::string& text) {
    text.clear();
    if (record[field.Offset] == 0) return false;
    const std::uint32_t first = LoadU32LE(record + field.Offset + 1);
    const std::int32_t blobId = LoadI32LE(record + field.Offset + 5);
    if (first == 0) return false;
    TBlobBuffer buffer(&cursor);
    buffer.Field = field;
    for (int attempt = 0;; ++attempt) {
        if (attempt >= kMaxTextSearchRetries) {
            cursor.RaiseCursorError(KESTRA_MEMOCORRUPT, field.Name.view());
        }
        if (cursor.Table()->BlobFile().ReadChain(&cursor, first, blobId, buffer.Value()) ==
            TChainStatus::Done) {
            break;
        }
    }
    buffer.Decompress(cursor.Engine());
    text.assign(buffer.Value().begin(), buffer.Value().end());
    return !text.empty();
}

// Calls visit(field, keyField, text) for each text-indexed field of record that holds text: a
// string field's value or a memo field's stored value. The walk stops once visit returns false.
template <class TVisit>
void ForEachStoredFieldText(TDataCursor& cursor, const std::uint8_t* record, TVisit&& visit) {
    std::string memo;
    bool going = true;
    ForEachTextIndexedField(cursor, [&](const TFieldDescriptor& field, std::int16_t keyField) {
        if (!going) return;
        std::string_view text;
        if (field.DataType == TFieldDataType::String) {
            if (!StringFieldText(field, record, text)) return;
        } else if (IsMemoField(field)) {
            if (!ReadStoredMemoText(cursor, field, record, memo)) return;
            text = memo;
        } else {
            return;
        }
        going = visit(field, keyField, text);
    });
}

}  // namespace

// After an append of the record into slot recordNumber: the keys of the words of its
// indexed String fields, and of the current content of the cursor's open BLOBs of its
// indexed memo fields (read snapshots excepted: they are never written back).
void TDataCursor::AddRecordWords(const std::uint8_t* record, std::int32_t recordNumber) {
    if (!HasTextIndexedFields(*this)) return;
    TextIndexParams();
    TDataTable& table = OpenTable();
    const bool defer = wordKeys_.Sink == nullptr && modes_.Exclusive && !table.InTransaction();
    if (defer) {
        if (table.PendingWordKeys().Entries.size() >= table.PendingWordKeys().Limit) {
            SettleTableWordKeys();
        }
        if (table.WordKeySettler() == nullptr) table.SetWordKeySettler(this);
    }
    struct TDeferScope {
        bool& flag;
        ~TDeferScope() { flag = false; }
    } deferScope{wordKeys_.Defer};
    wordKeys_.Defer = defer;
    TIndexScope scope(*this, kTextIndexNumber);
    ForEachTextIndexedField(*this, [&](const TFieldDescriptor& field, std::int16_t keyField) {
        std::string_view text;
        if (field.DataType == TFieldDataType::String) {
            if (StringFieldText(field, record, text)) {
                InsertWordKeys(keyField, field.Name.view(), text, RecordId(record), recordNumber);
            }
            return;
        }
        ForEachOpenMemo(*this, field, false, record, [&](const TBlobBuffer& blob) {
            InsertWordKeys(keyField, field.Name.view(), BytesText(blob.Value()), RecordId(record),
                           recordNumber);
        });
    });
}

void TDataCursor::AddRecordWords(const std::uint8_t* record) {
    AddRecordWords(record, RecordSlot(record));
}

// After a modify: only the words that changed (String fields whose old and new values are
// not both NULL; open memo BLOBs from their content when opened to their current content,
// read snapshots excepted). True when a key changed.
bool TDataCursor::UpdateRecordWords(const std::uint8_t* newRecord, const std::uint8_t* oldRecord,
                                    std::int32_t recordNumber) {
    if (!HasTextIndexedFields(*this)) return false;
    SettleTableWordKeys();
    TextIndexParams();
    TIndexScope scope(*this, kTextIndexNumber);
    bool changed = false;
    ForEachTextIndexedField(*this, [&](const TFieldDescriptor& field, std::int16_t keyField) {
        if (field.DataType == TFieldDataType::String) {
            std::string_view newText;
            std::string_view oldText;
            const bool hasNew = StringFieldText(field, newRecord, newText);
            const bool hasOld = StringFieldText(field, oldRecord, oldText);
            if (!hasNew && !hasOld) return;
            if (ReplaceWordKeys(keyField, field.Name.view(), oldText, newText, RecordId(oldRecord),
                                RecordId(newRecord), recordNumber)) {
                changed = true;
            }
            return;
        }
        ForEachOpenMemo(*this, field, false, newRecord, [&](const TBlobBuffer& blob) {
            if (ReplaceWordKeys(keyField, field.Name.view(), BytesText(blob.Snapshot()),
                                BytesText(blob.Value()), RecordId(oldRecord), RecordId(newRecord),
                                recordNumber)) {
                changed = true;
            }
        });
    });
    return changed;
}

// After a delete: the keys of the record's words (every open memo BLOB of the field as it
// was when opened), each deleted when present.
void TDataCursor::RemoveRecordWords(const std::uint8_t* record) {
    if (!HasTextIndexedFields(*this)) return;
    SettleTableWordKeys();
    TextIndexParams();
    TIndexScope scope(*this, kTextIndexNumber);
    ForEachTextIndexedField(*this, [&](const TFieldDescriptor& field, std::int16_t keyField) {
        std::string_view text;
        if (field.DataType == TFieldDataType::String) {
            if (StringFieldText(field, record, text)) {
                DeleteWordKeys(keyField, field.Name.view(), text, RecordId(record));
            }
            return;
        }
        ForEachOpenMemo(*this, field, true, nullptr, [&](const TBlobBuffer& blob) {
            DeleteWordKeys(keyField, field.Name.view(), BytesText(blob.Snapshot()),
                           RecordId(record));
        });
    });
}

// For index rebuilds and verification: as AddRecordWords, the memo values read from the
// record's stored BLOB chains.
void TDataCursor::AddStoredRecordWords(const std::uint8_t* record) {
    if (!HasTextIndexedFields(*this)) return;
    TextIndexParams();
    TIndexScope scope(*this, kTextIndexNumber);
    ForEachStoredFieldText(
        *this, record,
        [&](const TFieldDescriptor& field, std::int16_t keyField, std::string_view text) {
            InsertWordKeys(keyField, field.Name.view(), text, RecordId(record), RecordSlot(record));
            return true;
        });
}

// The word keys of a stored record, its memo values read from their BLOB chains, each
// deleted when present.
void TDataCursor::RemoveStoredRecordWords(const std::uint8_t* record) {
    if (!HasTextIndexedFields(*this)) return;
    SettleTableWordKeys();
    TextIndexParams();
    TIndexScope scope(*this, kTextIndexNumber);
    ForEachStoredFieldText(
        *this, record,
        [&](const TFieldDescriptor& field, std::int16_t keyField, std::string_view text) {
            DeleteWordKeys(keyField, field.Name.view(), text, RecordId(record));
            return true;
        });
}

bool TDataCursor::CheckRecordWords(const std::uint8_t* record) {
    if (!HasTextIndexedFields(*this)) return true;
    SettleTableWordKeys();
    TextIndexParams();
    TIndexScope scope(*this, kTextIndexNumber);
    bool found = true;
    ForEachStoredFieldText(
        *this, record,
        [&](const TFieldDescriptor& field, std::int16_t keyField, std::string_view text) {
            found = FindWordKeys(keyField, field.Name.view(), text, RecordId(record),
                                 RecordSlot(record));
            return found;
        });
    return found;
}

// ---- The undo of a write ----

// While a write runs its text-index step, every key that step inserts or deletes is noted;
// UndoWordKeys takes the noted changes back in reverse order (before a retry of the write).
void TDataCursor::StartWordKeyLog() noexcept {
    wordKeys_.Log.clear();
    wordKeys_.Logging = true;
}

void TDataCursor::NoteWordKey(const std::uint8_t* key, std::uint32_t record, bool inserted) {
    if (!wordKeys_.Logging) return;
    TWordKeyChange& change = wordKeys_.Log.emplace_back();
    std::memcpy(change.Key.data(), key, kTextKeyLength);
    change.Record = record;
    change.Inserted = inserted;
}

namespace {

// Takes the entry of key and slot out of the pending list (the latest such entry, as the
// write being undone added its keys last); false when the list does not hold it.
bool TakeBackPendingWordKey(std::vector<std::uint8_t>& entries, const std::uint8_t* key,
                            std::uint32_t slot) {
    const std::size_t stride = kTextKeyLength + kSlotBytes;
    for (std::size_t at = entries.size(); at >= stride; at -= stride) {
        const std::uint8_t* entry = entries.data() + at - stride;
        if (std::memcmp(entry, key, kTextKeyLength) != 0 ||
            std::memcmp(entry + kTextKeyLength, &slot, kSlotBytes) != 0) {
            continue;
        }
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at - stride),
                      entries.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    }
    return false;
}

}  // namespace

void TDataCursor::UndoWordKeys() {
    wordKeys_.Logging = false;
    if (wordKeys_.Log.empty()) return;
    TIndexScope scope(*this, kTextIndexNumber);
    while (!wordKeys_.Log.empty()) {
        const TWordKeyChange& change = wordKeys_.Log.back();
        if (change.Inserted) {
            // A key still pending is taken out of the list; one settled since, out of the tree.
            if (!TakeBackPendingWordKey(OpenTable().PendingWordKeys().Entries,
                                        change.Key.data(), change.Record) &&
                KeyEntryExists(change.Key.data(), change.Record)) {
                DeleteKey(change.Key.data());
            }
        } else if (!KeyExists(change.Key.data())) {
            InsertKey(change.Key.data(), change.Record);
        }
        wordKeys_.Log.pop_back();
    }
}

// ---- Word keys pending in the table ----

namespace {

// The order of the text index's entries (key, then 4-byte slot) by key, equal keys as they
// came (cursor's current index the text index). As SortedEntryOrder, but the words, which
// repeat, are compared once each.
std::vector<std::uint32_t> SortedWordKeyOrder(const TDataCursor& cursor,
                                              const std::vector<std::uint8_t>& entries) {
    const std::size_t stride = kTextKeyLength + kSlotBytes;
    const std::size_t count = entries.size() / stride;
    // The field-and-word parts, each distinct one numbered once.
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    std::vector<const std::uint8_t*> distinct;
    std::vector<std::uint32_t> wordOf(count);
    for (std::size_t e = 0; e < count; ++e) {
        const std::uint8_t* entry = entries.data() + e * stride;
        const auto [it, added] = numbers.try_emplace(
            std::string_view(reinterpret_cast<const char*>(entry), kTextKeyRecordStart),
            static_cast<std::uint32_t>(distinct.size()));
        if (added) distinct.push_back(entry);
        wordOf[e] = it->second;
    }
    // Their ranks in the index's order (parts the order holds equal share a rank). Parts that
    // compare as bytes are sorted by their first 16 bytes read as two numbers, then by the rest.
    std::vector<std::uint32_t> byKey(distinct.size());
    std::iota(byKey.begin(), byKey.end(), 0u);
    if (cursor.CurrentIndex().ByteOrdered) {
        struct THead {
            std::uint64_t High;
            std::uint64_t Low;
        };
        std::vector<THead> heads(distinct.size());
        for (std::size_t w = 0; w < distinct.size(); ++w) {
            for (std::size_t b = 0; b < 8; ++b) {
                heads[w].High = heads[w].High << 8 | distinct[w][b];
                heads[w].Low = heads[w].Low << 8 | distinct[w][8 + b];
            }
        }
        std::sort(byKey.begin(), byKey.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (heads[a].High != heads[b].High) return heads[a].High < heads[b].High;
            if (heads[a].Low != heads[b].Low) return heads[a].Low < heads[b].Low;
            return std::memcmp(distinct[a] + 16, distinct[b] + 16, kTextKeyRecordStart - 16) < 0;
        });
    } else {
        std::sort(byKey.begin(), byKey.end(), [&](std::uint32_t a, std::uint32_t b) {
            return cursor.CompareKeys(distinct[a], distinct[b], kTextKeyRecordStart) < 0;
        });
    }
    std::vector<std::uint32_t> rank(distinct.size());
    std::uint32_t current = 0;
    for (std::size_t k = 0; k < byKey.size(); ++k) {
        if (k > 0 &&
            cursor.CompareKeys(distinct[byKey[k - 1]], distinct[byKey[k]], kTextKeyRecordStart) != 0) {
            ++current;
        }
        rank[byKey[k]] = current;
    }
    // Then by RecordID (its key bytes compare as a big-endian number), then as they came. The
    // appends' entries come with rising RecordIDs: then one counting pass by rank keeps that
    // order within each rank.
    const auto recordOf = [&](std::size_t e) {
        const std::uint8_t* record = entries.data() + e * stride + kTextKeyRecordStart;
        return static_cast<std::uint32_t>(record[0]) << 24 |
               static_cast<std::uint32_t>(record[1]) << 16 |
               static_cast<std::uint32_t>(record[2]) << 8 | record[3];
    };
    bool rising = true;
    for (std::size_t e = 1; e < count && rising; ++e) rising = recordOf(e - 1) <= recordOf(e);
    std::vector<std::uint32_t> order(count);
    if (rising) {
        std::vector<std::uint32_t> start(current + 2, 0);
        for (std::size_t e = 0; e < count; ++e) ++start[rank[wordOf[e]] + 1];
        for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
        for (std::size_t e = 0; e < count; ++e) {
            order[start[rank[wordOf[e]]]++] = static_cast<std::uint32_t>(e);
        }
        return order;
    }
    struct TItem {
        std::uint32_t Rank;
        std::uint32_t Record;
        std::uint32_t Entry;
    };
    std::vector<TItem> items(count);
    for (std::size_t e = 0; e < count; ++e) {
        items[e] = {rank[wordOf[e]], recordOf(e), static_cast<std::uint32_t>(e)};
    }
    std::sort(items.begin(), items.end(), [](const TItem& a, const TItem& b) {
        return std::tie(a.Rank, a.Record, a.Entry) < std::tie(b.Rank, b.Record, b.Entry);
    });
    for (std::size_t e = 0; e < count; ++e) order[e] = items[e].Entry;
    return order;
}

}  // namespace

// The word keys of an exclusive cursor's appends (outside a transaction) wait in the
// table's pending list and go into the text index sorted, many per leaf: when the list
// reaches its limit (TPendingWordKeys::Limit), when the table writes its files whole (flush, close,
// transaction start, backup), at maintenance, and before anything reads or changes the
// text index (every tree step on it, text search, verification, modify and delete), so
// every search sees every word. A write's undo takes its keys back out of the list.
void TDataCursor::SettlePendingWordKeys() {
    if (table_ == nullptr) return;
    TDataTable::TPendingWordKeys& pending = table_->PendingWordKeys();
    if (pending.Entries.empty()) return;
    // A failing write of an exclusive table puts them back as they were.
    table_->KeepPendingWordKeysForTakeBack();
    // Taken out first: the insertions below find nothing pending.
    std::vector<std::uint8_t> entries = std::move(pending.Entries);
    const bool retried = pending.Retried;
    table_->DropPendingWordKeys();
    try {
        TIndexScope scope(*this, kTextIndexNumber);
        const std::vector<std::uint32_t> order = SortedWordKeyOrder(*this, entries);
        if (!retried) {
            InsertSortedEntries(entries, order);
            // The list's area serves the next appends (nothing was added meanwhile).
            entries.clear();
            if (pending.Entries.empty()) pending.Entries.swap(entries);
            return;
        }
        // An earlier settle failed part-way: the keys it got in are not inserted twice.
        const std::size_t stride = kTextKeyLength + kSlotBytes;
        for (const std::uint32_t e : order) {
            const std::uint8_t* key = entries.data() + e * stride;
            std::uint32_t slot = 0;
            std::memcpy(&slot, key + kTextKeyLength, kSlotBytes);
            if (!KeyEntryExists(key, slot)) InsertKey(key, slot);
        }
    } catch (...) {
        // Kept for the next settle (appends made meanwhile come after them).
        TDataTable::TPendingWordKeys& kept = table_->PendingWordKeys();
        entries.insert(entries.end(), kept.Entries.begin(), kept.Entries.end());
        kept.Entries = std::move(entries);
        kept.Retried = true;
        throw;
    }
}

// ---- Text search over one record ----

namespace {

// The field words that a search word matches: for a word ending in "*" every field word with
// the part before it as prefix, otherwise the equal field word. visit(index) for each; false
// from visit stops.
template <typename TVisit>
void MatchSearchWord(const TLocaleStringList& fieldWords, std::string_view word, TVisit&& visit) {
    int index = 0;
    if (EndsWithWildcard(word)) {
        word.remove_suffix(1);
        const int length = static_cast<int>(word.size());
        while (index < fieldWords.Count() && fieldWords.FindPartial(word, index, length)) {
            if (!visit(index)) return;
            ++index;
        }
        return;
    }
    if (fieldWords.Find(word, index)) visit(index);
}

}  // namespace

// TEXTSEARCH for one record: every word of the search text is a word of the field's text (a
// word ending in "*" as a prefix; stop words are ignored; an empty search is true).
// TEXTOCCURS: the occurrences of the field's words that the search words match.
bool TDataCursor::TextSearch(std::string_view fieldName, std::string_view fieldText,
                             std::string_view searchText) {
    TLocaleStringList searchWords;
    SplitTextIndexWords(TableName().view(), fieldName, true, searchWords, searchText);
    if (searchWords.Count() == 0) return true;
    TLocaleStringList fieldWords;
    SplitFieldText(*this, fieldName, fieldText, fieldWords);
    for (int i = 0; i < searchWords.Count(); ++i) {
        const std::string& word = searchWords[i];
        if (!EndsWithWildcard(word) && IsStopWord(*this, word)) continue;
        // A stop word of the field satisfies no prefix either: the text index holds no key for
        // it, and a filter answered from the index must select what this selects.
        bool matched = false;
        MatchSearchWord(fieldWords, word, [&](int index) {
            matched = !IsStopWord(*this, fieldWords[index]);
            return !matched;
        });
        if (!matched) return false;
    }
    return true;
}

std::int32_t TDataCursor::TextOccurs(std::string_view fieldName, std::string_view fieldText,
                                     std::string_view searchText) {
    TLocaleStringList searchWords;
    SplitTextIndexWords(TableName().view(), fieldName, true, searchWords, searchText);
    if (searchWords.Count() == 0) return 0;
    TLocaleStringList fieldWords;
    SplitFieldText(*this, fieldName, fieldText, fieldWords);
    std::int64_t total = 0;
    for (int i = 0; i < searchWords.Count(); ++i) {
        const std::string& word = searchWords[i];
        if (!EndsWithWildcard(word) && IsStopWord(*this, word)) continue;
        MatchSearchWord(fieldWords, word, [&](int index) {
            total += fieldWords.Objects(index);
            return true;
        });
    }
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
}

bool TDataCursor::TextSearch(const engine::expr::TExpToken& column, std::string_view words,
                             std::string_view text) {
    return TextSearch(column.Name.view(), text, words);
}

std::int32_t TDataCursor::TextOccurs(const engine::expr::TExpToken& column, std::string_view words,
                                     std::string_view text) {
    return TextOccurs(column.Name.view(), text, words);
}

// ---- Text search through index 31 ----

// The index search of a filter: bitmap (its size kept) becomes the set of records whose
// field holds every non-stop word of the search text (a word ending in "*" as a prefix); a
// search without such a word selects nothing.
void TDataCursor::TextSearchIntoBitmap(TRecordsBitmap& bitmap, std::int16_t fieldNumber,
                                       std::string_view searchText, std::string_view fieldName) {
    TLocaleStringList words;
    SplitTextIndexWords(TableName().view(), fieldName, true, words, searchText);
    bitmap.ClearAll();
    if (bitmap.Size() == 0) return;
    SettleTableWordKeys();
    TIndexScope scope(*this, kTextIndexNumber);
    TRecordsBitmap work;
    work.SetSize(bitmap.Size());
    std::unique_ptr<TPage> page = CreatePageBuffer();
    TWordKey low{};
    TWordKey high{};
    bool first = true;
    for (int i = 0; i < words.Count(); ++i) {
        std::string_view word = words[i];
        if (IsStopWord(*this, word)) continue;
        const bool prefix = EndsWithWildcard(word);
        if (prefix) word.remove_suffix(1);
        // From the word itself (the least key holding it) to the word followed by the highest
        // characters (a prefix) or the word with the highest RecordID.
        BuildWordKey(fieldNumber, word, std::numeric_limits<std::int32_t>::min(), low.data());
        BuildWordKey(fieldNumber, word, std::numeric_limits<std::int32_t>::max(), high.data());
        const std::size_t length = std::min(word.size(), kTextKeyWordLength);
        if (prefix) {
            std::memset(high.data() + kTextKeyWordStart + length, collation_.back(),
                        kTextKeyWordLength - length);
        }
        for (int attempt = 0;; ++attempt) {
            if (attempt >= kMaxTextSearchRetries) RaiseIndexCorrupt();
            work.ClearAll();
            TDescent d;
            if (!DescendRetrying(TPageSearch::SearchNearest, low.data(), kTextKeyLength, d)) break;
            page->Assign(*d.Leaf);
            ReleasePage(d.Leaf);
            int entry = d.Entry;
            bool retry = false;
            // Every entry of the leaf reached may lie below the word: the next leaf starts it.
            if (CompareKeys(page->GetEntryKey(entry), low.data(), kTextKeyLength) < 0) {
                if (entry < page->GetEntryCount()) {
                    ++entry;
                } else if (!NextLeafPage(*page, entry, retry)) {
                    if (retry) continue;
                    break;
                }
            }
            MarkKeyRangeInBitmap(*page, work, retry, entry, high.data());
            if (!retry) break;
        }
        if (first) {
            bitmap.Assign(work);
            first = false;
        } else {
            bitmap.AndWith(work);
        }
    }
}

}  // namespace engine::cursor
