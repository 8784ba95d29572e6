// The index file of a table (".idx") and its pages.
//
// TIndexFile is the buffered file that holds the index header, the 32 index descriptor slots
// (0 the primary index, 1 - 30 the secondary indexes, 31 the text index "Sys Text") and the pages
// of every index. TPage is its buffer: one page decoded into fixed-width entries of K + 10 bytes
// (key, reference, subtree count, duplicate count d, trailing count t), encoded back with the
// index's key compression when it is written. The B-tree walks that use the pages belong to the
// cursor; this module gives the page primitives, the free page chain, the descriptor operations
// and the verification and repair of the index header.
//
// Guarantees:
// - Every page read from the file is checked before use: its type, its entry count and every
//   entry must fit the page, the stored size of a compressed leaf page must be what its entries
//   take, and its previous and next links (and the children of a branch page) must lie within
//   the file's page count. A page that fails gives KESTRA_INDEXCORRUPT and never reaches the
//   cache.
// - A page written is encoded from the d and t counts kept in its entries; a compressed leaf
//   page's stored size, kept up to date by UpdateEntryCompression, always equals CalcStoredSize.
// - A page taken from the free chain is checked first (a page number within the file, no
//   entries, a next link within the file and not to itself); a damaged chain gives
//   KESTRA_INDEXCORRUPT, never a page in use.
// - Descriptors read from the file (on open and on every later read) never hold more than 128
//   key fields or a key length above kMaxKeyLength in a slot in use, and a header read again
//   never names more than 30 secondary indexes: KESTRA_HEADERCORRUPT before anything is
//   adopted. The cleared descriptors of a recreated file pass; every other defect (names, field
//   numbers, a field count or key length that differs from the fields) is left to
//   VerifyIndexHeader and RepairIndexHeader.
// - The descriptor operations raise before they change anything; DeleteIndex cannot fail.
//
// The caller (the table object) sets the page size P of the data header and the source of the
// table's field descriptors before the file is opened or created, and releases every page it
// got with ReleaseBuffer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/storage/BufferCache.h"
#include "engine/storage/TableFormats.h"
#include "engine/storage/VerifyReport.h"

namespace engine::storage {

class TIndexFile;

// Index slot numbers that name no index: a page cleared for them has K = 0 and no key settings.
inline constexpr int kNoIndexSlot = 128;
inline constexpr int kNoIndexSlotAlternate = 255;
// The secondary slots.
inline constexpr int kFirstSecondarySlot = 1;
inline constexpr int kLastSecondarySlot = 30;

// The table's field descriptors as the index checks see them (field number i at position i - 1).
using TIndexFieldSource = std::function<std::span<const TFieldDescriptor>()>;

// ---- TPage ----

class TPage : public TBuffer {
  public:
    explicit TPage(TIndexFile& file);

    // Also copies the header fields and the key settings of another page.
    void Assign(const TBuffer& other) override;
    // The same from a buffer known to be a page.
    void Assign(const TPage& other);
    // Zero-fills data and header and takes K, unique, no-count flag and compression from the
    // slot's descriptor (all 0 for kNoIndexSlot and kNoIndexSlotAlternate).
    void Clear(int indexSlot) override;
    // Deciphers the P-byte image when the table is encrypted, checks and decodes it. A page of
    // no index (K = 0) keeps its body as it is and is written back unchanged.
    void LoadFromDisk(std::uint8_t* image) override;
    // Encodes header and entries into the P-byte image and enciphers it when encrypted.
    void SaveToDisk(std::uint8_t* image) override;

    // ---- Header fields (a set that changes a value marks the page dirty) ----
    std::uint8_t GetPageType() const noexcept { return pageType_; }
    void SetPageType(std::uint8_t type);
    std::uint16_t GetEntryCount() const noexcept { return entryCount_; }
    // Resizes the data area to count x (K + 10); new entries are zero.
    void SetEntryCount(std::uint16_t count);
    std::uint32_t GetPrevPage() const noexcept { return prevPage_; }
    void SetPrevPage(std::uint32_t page);
    std::uint32_t GetNextPage() const noexcept { return nextPage_; }
    void SetNextPage(std::uint32_t page);
    // Bytes the entries of a compressed leaf page take (0 on every other page).
    std::uint32_t GetStoredSize() const noexcept { return storedSize_; }
    bool IsLeaf() const noexcept { return IsLeafPage(pageType_); }
    bool IsBranch() const noexcept { return IsBranchPage(pageType_); }

    // ---- Key settings taken from the index descriptor ----
    const TPageFormat& Format() const noexcept { return format_; }
    std::uint16_t KeyLength() const noexcept { return format_.KeyLength; }
    std::size_t EntrySize() const noexcept { return TDecodedEntry::Size(format_.KeyLength); }

    // ---- Entries (n counts from 1; a number outside 1 - count gives KESTRA_INDEXCORRUPT) ----
    // The reference of entry n: child page or record slot; 0 from an empty page.
    std::uint32_t GetEntryRef(int n) const {
        if (entryCount_ == 0) return 0;
        return TDecodedEntry::Reference(EntryAt(n), format_.KeyLength);
    }
    void SetEntryRef(int n, std::uint32_t reference);
    // Where entry n's key starts (K bytes).
    const std::uint8_t* GetEntryKey(int n) const { return EntryAt(n); }
    // Overwrites the K key bytes of entry n.
    void SetEntryKey(int n, const std::uint8_t* key);
    // The whole decoded entry n (K + 10 bytes).
    const std::uint8_t* GetEntry(int n) const;
    // Inserts key as entry p + 1 (0 <= p <= count; later entries move up) and advances p to it.
    // Reference, subtree count and compression counts of the new entry are 0 until set.
    void InsertEntry(const std::uint8_t* key, int& p);
    // Removes entry p (1 <= p <= count); p is lowered to the new count when it exceeds it.
    void DeleteEntry(int& p);
    // Held images: removes entry position again, as it was before InsertEntry put it there.
    void TakeBackInsertedEntry(std::uint32_t position) override;

    // 1 on leaf pages, 0 on an empty page, else the entry's count.
    std::uint32_t GetSubtreeCount(int n) const;
    // Only on branch pages of indexes that keep counts; nothing elsewhere. A decrement stops
    // at 0.
    void SetSubtreeCount(int n, std::uint32_t count);
    void IncSubtreeCount(int n);
    void DecSubtreeCount(int n);
    // Branch pages: the sum of the subtree counts; leaf pages: the entry count.
    std::uint32_t GetTotalKeyCount() const;
    // The sum of the counts of entries 1 to n - 1 (n - 1 on leaf pages).
    std::uint32_t CountKeysBefore(int n) const;

    // (P - 13) div (K + 8) on branch pages with counts, (P - 13) div (K + 4) on other pages.
    std::uint32_t GetMaxEntries() const noexcept;
    // More entries than GetMaxEntries (branch and uncompressed leaf pages), or a stored size
    // above P - 13 (compressed leaf pages).
    bool IsOverfull() const noexcept;
    // Keeps the d and t counts and the stored size of a compressed leaf page right: after
    // entry n was inserted, or before entry n is removed. Sets the stored size to 0 elsewhere.
    void UpdateEntryCompression(int n, bool inserted);
    // Recomputes the stored size from the d and t counts of all entries and returns it.
    std::uint32_t CalcStoredSize();
    // Sizes the data area to P - 13 for a raw data page.
    void SetRawDataSize();

  private:
    bool IsCompressedLeaf() const noexcept { return format_.Compressed() && IsLeaf(); }
    // A page cleared for no index (K = 0): header fields only, the body kept byte for byte.
    bool IsOpaque() const noexcept { return format_.KeyLength == 0; }
    // The walks and searches address entries one by one: the check and the address are made
    // in place, the corrupt page reported out of line.
    std::uint8_t* EntryAt(int n) {
        CheckEntry(n);
        return Data() + static_cast<std::size_t>(n - 1) * EntrySize();
    }
    const std::uint8_t* EntryAt(int n) const {
        CheckEntry(n);
        return Data() + static_cast<std::size_t>(n - 1) * EntrySize();
    }
    // SetEntryCount's resize, for a change that kept the page itself.
    void ResizeEntries(std::uint16_t count);
    void CheckEntry(int n) const {
        if (n < 1 || n > entryCount_ ||
            static_cast<std::size_t>(n) * EntrySize() > static_cast<std::size_t>(DataSize())) {
            RaiseEntryCorrupt();
        }
    }
    [[noreturn]] void RaiseEntryCorrupt() const;
    // The counts of entry n against entry n - 1 (none for the first) as the compression uses them.
    TEntryCounts CountsOf(int n) const;
    std::uint32_t SizeOf(int n) const;
    void StoreCounts(int n);
    TIndexFile& IndexFile() const noexcept;
    // The links of a page image within the file, and the children of a branch page stored at
    // a fixed width; KESTRA_INDEXCORRUPT otherwise.
    void CheckLinks(const TPageHeader& header, const std::uint8_t* image) const;

    std::uint8_t pageType_ = 0;
    std::uint16_t entryCount_ = 0;
    std::uint32_t prevPage_ = 0;
    std::uint32_t nextPage_ = 0;
    std::uint32_t storedSize_ = 0;
    TPageFormat format_{};
};

// ---- TIndexFile ----

// The 32 descriptor slots of an index file, held only as far as writes may have reached: a table
// opens and closes its index file once per use, and clearing (or making) all 24 KB of slots
// each time cost more than the rest of reading the descriptors. The secondary slots past those
// held read as empty; their memory is reserved at once, so a slot's reference stays valid while
// later slots are taken.
class TIndexSlots {
  public:
    TIndexSlots() { slots_.reserve(kTextIndexSlot); }
    const TIndexDescriptor& operator[](std::size_t slot) const noexcept {
        if (slot == kTextIndexSlot) return text_;
        return slot < slots_.size() ? slots_[slot] : Empty();
    }
    // A slot that may be written: it and the slots before it are held from now on.
    TIndexDescriptor& operator[](std::size_t slot) {
        if (slot == kTextIndexSlot) return text_;
        if (slot >= slots_.size()) slots_.resize(slot + 1);
        return slots_[slot];
    }
    // The slots held below the text index's (every later one below it reads as empty).
    std::span<const TIndexDescriptor> Held() const noexcept { return slots_; }
    // Every slot empty again.
    void Clear() noexcept {
        slots_.clear();
        text_ = TIndexDescriptor{};
    }

  private:
    static const TIndexDescriptor& Empty() noexcept {
        static const TIndexDescriptor empty{};
        return empty;
    }
    std::vector<TIndexDescriptor> slots_;
    TIndexDescriptor text_{};
};

class TIndexFile final : public TLinkedUnitFile<TIndexHeader> {
  public:
    TIndexFile(TDataEngine& engine, TTableFileOwner* owner);

    // The page size P of the table's data header; set before Open and CreateFile.
    void SetPageSize(std::uint32_t pageSize) noexcept { pageSize_ = pageSize; }
    std::uint32_t PageSize() const noexcept { return pageSize_; }
    // Where the descriptor checks find the table's fields (none: only RecordID and RecordHash).
    void SetFieldSource(TIndexFieldSource source) { fields_ = std::move(source); }

    // ---- The engine file ----
    // Opens, reads and checks the header (KESTRA_OLDVERSION, KESTRA_BADSIGNATURE,
    // KESTRA_HEADERCORRUPT), reads the descriptors (KESTRA_HEADERCORRUPT for counts and key
    // lengths beyond the engine's arrays) and sizes the cache.
    void Open() override;
    // Zeroes the descriptors, then closes.
    void Close() override;
    // Creates the file with a new header (version 6, current signature, next page 1), marked
    // changed; header and descriptors are written by the caller.
    void CreateFile() override;

    // ---- The buffered file ----
    std::unique_ptr<TBuffer> NewBuffer() override;
    [[noreturn]] void RaiseCorrupt() override;
    std::uint32_t GetMaxBuffers() override;
    std::uint32_t GetMaxReadAhead() override { return 1; }
    std::uint32_t GetDiskUnitSize() const override { return pageSize_; }
    std::uint32_t GetUnitDataSize() const override;
    std::int64_t GetUnitAreaStart() const override {
        return static_cast<std::int64_t>(kIndexPageAreaStart);
    }
    std::uint32_t GetMruProbeCount() const override { return 2; }
    std::uint32_t GetGrowthStep() const override { return 4; }
    // Pages are taken back again and again while keys land on them: spilled ones stay in memory.
    bool SpillsToFile() const override { return false; }
    // Once the file is open, a header naming more than 30 secondary indexes gives
    // KESTRA_HEADERCORRUPT and the header in memory is kept.
    void ReadHeader() override;
    // Truncates the file at 25,088 and resets the header (no pages, no roots).
    void Empty() override;
    void VerifyHeader() override { VerifyIndexHeader(); }
    bool RepairHeader(TFileCursor* cursor, bool verifyOnly) override {
        return RepairIndexHeader(cursor, verifyOnly);
    }

    // ---- Header ----
    // KESTRA_HEADERCORRUPT (the descriptors in memory kept) for counts and key lengths beyond
    // the engine's arrays (CheckIndexDescriptorBounds).
    void ReadDescriptors();
    bool WriteDescriptors(bool force);
    void MarkDescriptorsChanged() noexcept { descriptorsChanged_ = true; }
    bool DescriptorsChanged() const noexcept { return descriptorsChanged_; }

    std::uint32_t GetRootPage(int slot) const;
    void SetRootPage(int slot, std::uint32_t page);
    std::uint32_t GetDataRoot(int slot) const;
    void SetDataRoot(int slot, std::uint32_t page);
    // The head of the free page chain, or the next page number when the chain is empty.
    std::uint32_t GetFreePageHead() const noexcept { return GetFreeHead(); }
    void SetFreePageHead(std::uint32_t page) { SetFreeHead(page); }
    std::uint8_t GetSecondaryCount() const noexcept { return header_.SecondaryCount; }
    void SetSecondaryCount(std::uint8_t count);
    // True when the file has no pages and n is 0, or it has pages and 0 <= n <= page count.
    bool IsValidPagePointer(std::int64_t n) const noexcept { return IsValidUnitPointer(n); }
    // The key settings a page of the slot is decoded with (all 0 for the no-index slots).
    TPageFormat PageFormatOf(int slot) const noexcept;

    // ---- Descriptors ----
    // The first key field of slot 0 is -1 (RecordID).
    bool IsDefaultPrimaryIndex() const noexcept;
    const TIndexDescriptor& GetIndexDef(int slot) const;
    TIndexDescriptor& GetIndexDef(int slot);
    // The descriptors of slot 0 on, as far as they are held below the text index's slot: every
    // later slot below it has no index (no key fields).
    std::span<const TIndexDescriptor> HeldIndexDefs() const noexcept { return slots_.Held(); }
    // Copies name (cut to 60), K, bytes 126 - 130, byte 515, flags and field numbers; byte 516
    // and 518 - 767 become 0; the root page becomes 0.
    void SetIndexDef(int slot, const TIndexDescriptor& descriptor);
    // KESTRA_PRIMARYKEYREDEFINE, KESTRA_INDEXLIMIT, KESTRA_SEARCHCOLREQD.
    void SetPrimaryIndex(const TIndexDescriptor& descriptor);
    // KESTRA_INDEXLIMIT, KESTRA_INDEXNAMEREQUIRED, KESTRA_INVALIDINDEXNAME, KESTRA_INDEXEXISTS,
    // KESTRA_SEARCHCOLREQD.
    void AddSecondaryIndex(const TIndexDescriptor& descriptor);
    // Replaces name, field numbers and descending flags.
    void UpdateIndexDef(int slot, const TIndexDescriptor& descriptor);
    // Slot 0 to the secondary count has that name (case-insensitive).
    bool IndexNameExists(std::string_view name) const;
    // With remove and 1 <= slot <= 30: the slot is removed and the later ones move down.
    // Otherwise the slot keeps its definition with no pages (slot 0 becomes the default primary).
    void DeleteIndex(int slot, bool remove);

    // ---- Pages ----
    // The page n decoded for the slot, pinned; false when the table's caches were dropped.
    bool GetPage(TFileCursor* cursor, int slot, TPage*& page, std::uint32_t n,
                 TReadAheadDirection direction = TReadAheadDirection::None) {
        page = nullptr;
        TBuffer* buffer = nullptr;
        const bool got = GetCachedUnit(cursor, slot, buffer, direction,
                                       direction != TReadAheadDirection::None, n);
        page = static_cast<TPage*>(buffer);
        return got;
    }
    // A page for the slot from the free chain (checked) or at the end of the file; it comes
    // cleared, pinned and dirty. False when the caches were dropped.
    bool AllocatePage(TFileCursor* cursor, int slot, TPage*& page);
    // Puts a pinned page on the free chain (entry count 0, next link the old head).
    void FreePage(TPage* page);

    // ---- Verification and repair ----
    // The first defect raises KESTRA_HEADERCORRUPT.
    void VerifyIndexHeader();
    // Logs one line per defect and, unless verifying only, fixes it; true when none was found.
    bool RepairIndexHeader(TFileCursor* cursor, bool verifyOnly);

  protected:
    // A write pins many pages (every search on its way) and changes few: a page is kept for
    // held images before its first change (TPage's changes call WillChange).
    bool KeepsHeldImagesAtPin() const override { return false; }

  private:
    // Raises code naming the table (and, for SEARCHCOLREQD, the field and index).
    [[noreturn]] void RaiseIndexError(TEngineErrorCode code, std::string_view field = {},
                                      std::string_view index = {}) const;
    std::span<const TFieldDescriptor> Fields() const;
    const TFieldDescriptor* FindField(std::int16_t number) const;
    // KESTRA_INDEXLIMIT and KESTRA_SEARCHCOLREQD tests shared by the primary and the secondary
    // indexes.
    void CheckKeyFields(const TIndexDescriptor& descriptor, std::string_view indexName) const;
    static void CheckSlot(int slot);
    void ResetHeader();
    // The header tests, one defect family each (see CheckHeader). True when none was found.
    bool CheckHeader(TCheckMode mode, TFileCursor* cursor);
    void CheckIndexName(TVerifyReport& report, int slot, int count);
    void CheckPrimaryDefinition(TVerifyReport& report);
    // Whether field number (not 0) may be a key field of the index in slot: a stored field of a
    // type the index can key on.
    bool IsValidKeyField(int slot, std::int16_t number) const;
    // Returns the count of valid key fields.
    std::size_t CheckIndexFields(TVerifyReport& report, int slot);
    void CheckKeySize(TVerifyReport& report, int slot);
    void CheckFieldCount(TVerifyReport& report, int slot, std::size_t valid);
    void CheckPagePointers(TVerifyReport& report, int slot);
    // A key compression the file format does not have: no page of the index can be read or
    // written. A repair makes the index uncompressed (its pages are rebuilt from the records).
    void CheckCompression(TVerifyReport& report, int slot);
    void CheckTextIndexDefinition(TVerifyReport& report);
    // After a repair: drops the indexes marked as beyond repair and marks the header.
    void RemoveUnfixableIndexes();

    std::uint32_t pageSize_ = 0;
    bool descriptorsChanged_ = false;
    // Set once the open accepted the header (or the file was created): a header read again
    // from then on is bounds-checked as it is read.
    bool headerAccepted_ = false;
    TIndexSlots slots_;
    TIndexFieldSource fields_;
};

// Bounds a walk over linked pages (a leaf chain, a chain of raw data pages, a subtree): each
// page visited must lie within the file and must not have been visited before in the walk, else
// KESTRA_INDEXCORRUPT; so a damaged link can never make a walk run in circles.
class TPageWalkGuard {
  public:
    explicit TPageWalkGuard(TIndexFile& file) : file_(file) {}
    void Visit(std::uint32_t page);

  private:
    TIndexFile& file_;
    std::unordered_set<std::uint32_t> visited_;
};

// The key size of an index's fields (without the RecordID suffix): the sum over the key fields
// of key part + 1, RecordID counting 5 and RecordHash 17; fields that no descriptor has count 0.
std::uint32_t IndexKeyFieldsSize(const TIndexDescriptor& descriptor,
                                 std::span<const TFieldDescriptor> fields);

}  // namespace engine::storage
