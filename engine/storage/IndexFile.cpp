// The index file and its pages. See IndexFile.h for the guarantees.
#include "engine/storage/IndexFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/FieldKeys.h"
#include "platform/core/Assert.h"
#include "platform/core/Cp1252.h"

namespace engine::storage {

namespace {

// Key sizes of the hidden fields in a key (presence byte included).
constexpr std::uint32_t kRecordIdKeySize = 5;
constexpr std::uint32_t kRecordHashKeySize = 17;

// Both the main and the alternate no-index slot values count; PageFormatOf gives either one a
// format with only the page size set.
bool IsNoIndexSlot(int slot) noexcept {
    return slot == kNoIndexSlot || slot == kNoIndexSlotAlternate;
}

// The first character an index name may start with: a letter, "_" or a byte 128 - 254.
bool IsNameStart(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// Every byte at or below the space character, control bytes included, counts as blank at either
// end, so an all-blank name trims to an empty view.
std::string_view TrimBlanks(std::string_view text) noexcept {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

// Names compare after trimming both ends and upper-casing in CP-1252, so " abc" and "ABC" match;
// AddSecondaryIndex and CheckIndexName use this for their duplicate tests.
bool SameName(std::string_view a, std::string_view b) {
    return platform::Cp1252UpperCase(TrimBlanks(a)) == platform::Cp1252UpperCase(TrimBlanks(b));
}

// Puts numbers into the verification defect messages built below.
std::string Number(std::int64_t value) {
    return std::to_string(value);
}

}  // namespace

// Sums the key bytes of an index's fields, stopping at the first 0 field number or after
// kMaxIndexFields entries. Record id and hash use their fixed sizes, a table field adds its key
// size plus one presence byte, and a number that matches no field adds nothing. Example: record
// id, then a field of key size 10, gives 5 + 11 = 16.
std::uint32_t IndexKeyFieldsSize(const TIndexDescriptor& descriptor,
                                 std::span<const TFieldDescriptor> fields) {
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < kMaxIndexFields && descriptor.FieldNumbers[i] != 0; ++i) {
        const std::int16_t number = descriptor.FieldNumbers[i];
        if (number == kRecordIdFieldNumber) {
            size += kRecordIdKeySize;
        } else if (number == kRecordHashFieldNumber) {
            size += kRecordHashKeySize;
        } else {
            for (const TFieldDescriptor& field : fields) {
                if (field.Number == number) {
                    // The extra byte is the presence byte, as in the constants above.
                    size += FieldKeySize(field) + 1;
                    break;
                }
            }
        }
    }
    return size;
}

// ---------------------------------------------------------------------------------------------
// TPage

TPage::TPage(TIndexFile& file) : TBuffer(file, TEmptyData{}) {
    // Only the page size is known here; Clear(slot) later takes the full format of the index that
    // owns the page.
    format_.PageSize = file.PageSize();
}

TIndexFile& TPage::IndexFile() const noexcept {
    return static_cast<TIndexFile&>(File());
}

void TPage::Assign(const TBuffer& other) {
    // A buffer that really is a page also copies its page fields and format; any other buffer
    // copies only the base part.
    if (const auto* page = dynamic_cast<const TPage*>(&other)) {
        Assign(*page);
        return;
    }
    TBuffer::Assign(other);
}

void TPage::Assign(const TPage& other) {
    TBuffer::Assign(other);
    pageType_ = other.pageType_;
    entryCount_ = other.entryCount_;
    prevPage_ = other.prevPage_;
    nextPage_ = other.nextPage_;
    storedSize_ = other.storedSize_;
    format_ = other.format_;
}

// Resets every page field and takes the format of the given slot, so a reused page loses both the
// entries and the layout of its previous owner.
void TPage::Clear(int indexSlot) {
    // (A free page taken again is cleared in the cache.)
    WillChange();
    // An empty page: its data size goes first, so that nothing is left to zero-fill.
    SetDataSize(0);
    TBuffer::Clear(indexSlot);
    pageType_ = 0;
    entryCount_ = 0;
    prevPage_ = 0;
    nextPage_ = 0;
    storedSize_ = 0;
    // A slot that is out of range or is a no-index slot yields a format with only the page size
    // (see PageFormatOf).
    format_ = IndexFile().PageFormatOf(indexSlot);
}

// Checks the raw image before anything is adopted. A link past the unit count is corrupt, and so
// is any branch child that is 0 or lies past the last page.
void TPage::CheckLinks(const TPageHeader& header, const std::uint8_t* image) const {
    TIndexFile& file = IndexFile();
    const std::uint32_t pages = file.GetUnitCount();
    if (header.PrevPage > pages || header.NextPage > pages) file.RaiseCorrupt();
    if (!IsBranchPage(header.PageType)) return;
    const std::uint16_t k = format_.KeyLength;
    // A branch entry is the key, then a 4-byte child, then a 4-byte subtree count unless
    // NoSubtreeCount is set. For example, key length 12 gives a stride of 20, or 16 without
    // counts.
    const std::size_t stored = k + (format_.NoSubtreeCount ? 4u : 8u);
    const std::uint8_t* entry = image + kPageHeaderSize;
    for (std::size_t i = 0; i < header.EntryCount; ++i, entry += stored) {
        // The child reference sits right after the key bytes and is little-endian.
        const std::uint32_t child = LoadU32LE(entry + k);
        if (child == 0 || child > pages) file.RaiseCorrupt();
    }
}

// Decrypts in place when the owner encrypts, then decodes. Fixed-width entries go straight into
// the data area; other layouts expand into a temporary vector; an opaque page keeps its body as it
// is. Links and branch children are checked before any page field changes, and the page ends
// clean.
void TPage::LoadFromDisk(std::uint8_t* image) {
    TIndexFile& file = IndexFile();
    const std::uint32_t pageSize = file.PageSize();
    // A page size of 0, or a format built for a different page size, is refused as corruption.
    if (pageSize == 0 || format_.PageSize != pageSize) file.RaiseCorrupt();
    if (file.Owner() != nullptr && file.Owner()->IsEncrypted()) {
        file.Owner()->DecryptBuffer(image, pageSize);
    }
    TPageHeader header;
    std::size_t fixedSize = 0;
    if (!IsOpaque() && FixedWidthEntriesSize(std::span<const std::uint8_t>(image, pageSize),
                                             format_, header, fixedSize)) {
        // Entries of one width decode straight into the page's area; links and children are
        // checked on the image first, so a refused page leaves the buffer as it was.
        CheckLinks(header, image);
        pageType_ = header.PageType;
        entryCount_ = header.EntryCount;
        prevPage_ = header.PrevPage;
        nextPage_ = header.NextPage;
        // Fixed-width entries keep no stored size; only compressed leaves and opaque pages hold
        // one (see below).
        storedSize_ = 0;
        // The area is sized to the decoded bytes before the decode writes into Data().
        SetDataSizeForOverwrite(static_cast<std::uint32_t>(fixedSize));
        if (fixedSize > 0) {
            DecodeFixedWidthEntries(std::span<const std::uint8_t>(image, pageSize), format_, header,
                                    Data());
        }
        MarkClean();
        return;
    }
    // Entries decode into this vector first, so a refused page leaves the buffer's area untouched.
    std::vector<std::uint8_t> entries;
    if (IsOpaque()) {
        // No index names the page: its header is read, its body kept as it is.
        header = TPageHeader::Unpack(
            std::span<const std::uint8_t, kPageHeaderSize>(image, kPageHeaderSize));
        // Even a body that no index reads must carry a page type no higher than raw data.
        if (header.PageType > kPageRawData) file.RaiseCorrupt();
        entries.assign(image + kPageHeaderSize, image + pageSize);
    } else if (ExpandPageEntries(std::span<const std::uint8_t>(image, pageSize), format_, header,
                                 entries) != 0) {
        file.RaiseCorrupt();
    }
    // Links must stay within the file; so must the children of a branch page.
    const std::uint32_t pages = file.GetUnitCount();
    if (header.PrevPage > pages || header.NextPage > pages) file.RaiseCorrupt();
    if (IsBranchPage(header.PageType) && !IsOpaque()) {
        // Decoded entries all have one size for the key length, so entry i starts at i * size.
        const std::size_t size = TDecodedEntry::Size(format_.KeyLength);
        for (std::size_t i = 0; i < header.EntryCount; ++i) {
            const std::uint32_t child =
                TDecodedEntry::Reference(entries.data() + i * size, format_.KeyLength);
            if (child == 0 || child > pages) file.RaiseCorrupt();
        }
    }
    pageType_ = header.PageType;
    entryCount_ = header.EntryCount;
    prevPage_ = header.PrevPage;
    nextPage_ = header.NextPage;
    // Only a compressed leaf or an opaque page takes its stored size from the header; every other
    // page holds 0.
    storedSize_ = IsCompressedLeaf() || IsOpaque() ? header.StoredSize : 0;
    SetDataSizeForOverwrite(static_cast<std::uint32_t>(entries.size()));
    if (!entries.empty()) std::memcpy(Data(), entries.data(), entries.size());
    MarkClean();
}

// Builds the header from the page fields. It then writes either the raw body (opaque page) or the
// entries compressed into the image, encrypts last when the owner encrypts, and marks the page
// clean.
void TPage::SaveToDisk(std::uint8_t* image) {
    TIndexFile& file = IndexFile();
    const std::uint32_t pageSize = file.PageSize();
    if (pageSize == 0 || format_.PageSize != pageSize) file.RaiseCorrupt();
    TPageHeader header;
    header.PageType = pageType_;
    header.EntryCount = entryCount_;
    header.PrevPage = prevPage_;
    header.NextPage = nextPage_;
    // The header field is 16 bits wide, so a larger stored size is capped: 70000 is written as
    // 65535.
    header.StoredSize = static_cast<std::uint16_t>(std::min<std::uint32_t>(storedSize_, 0xFFFF));
    // Raw-data and opaque pages are written as a whole body, so a shorter data area is first grown
    // to the full page body.
    if ((pageType_ == kPageRawData || IsOpaque()) && DataSize() < pageSize - kPageHeaderSize) {
        SetRawDataSize();
    }
    if (IsOpaque()) {
        header.Pack(std::span<std::uint8_t, kPageHeaderSize>(image, kPageHeaderSize));
        // The whole body is copied; the step above made the area at least the page size less the
        // header.
        std::memcpy(image + kPageHeaderSize, Data(), pageSize - kPageHeaderSize);
        if (file.Owner() != nullptr && file.Owner()->IsEncrypted()) {
            file.Owner()->EncryptBuffer(image, pageSize);
        }
        MarkClean();
        return;
    }
    // Raw data fills the whole body; other pages use count times entry size, so 10 entries of 20
    // bytes give 200.
    const std::size_t used = pageType_ == kPageRawData
                                 ? pageSize - kPageHeaderSize
                                 : static_cast<std::size_t>(entryCount_) * EntrySize();
    // If the area holds fewer bytes than the entry count needs, the page is refused before its
    // area would be read past its end.
    if (DataSize() < used) file.RaiseCorrupt();
    if (CompressPageEntries(header, std::span<const std::uint8_t>(Data(), used), format_,
                            std::span<std::uint8_t>(image, pageSize)) != 0) {
        file.RaiseCorrupt();
    }
    if (file.Owner() != nullptr && file.Owner()->IsEncrypted()) {
        file.Owner()->EncryptBuffer(image, pageSize);
    }
    MarkClean();
}

// Switching to anything but a compressed leaf drops the stored size, because only compressed
// leaves keep one.
void TPage::SetPageType(std::uint8_t type) {
    if (type == pageType_) return;
    WillChange();
    pageType_ = type;
    if (!IsCompressedLeaf()) storedSize_ = 0;
    MarkDirty();
}

// Refuses a count whose byte size passes 32 bits. WillChange is called only when the count or the
// data size will actually differ; ResizeEntries then does the resize.
void TPage::SetEntryCount(std::uint16_t count) {
    const std::uint64_t size = static_cast<std::uint64_t>(count) * EntrySize();
    if (size > UINT32_MAX) IndexFile().RaiseCorrupt();
    if (count != entryCount_ || size != DataSize()) WillChange();
    ResizeEntries(count);
}

// Sizes the area for count entries without calling WillChange, for callers that have already
// called it: SetEntryCount directly, and InsertEntry through WillInsertEntry. The page is marked
// dirty only when the count itself changes.
void TPage::ResizeEntries(std::uint16_t count) {
    const std::uint64_t size = static_cast<std::uint64_t>(count) * EntrySize();
    if (size > UINT32_MAX) IndexFile().RaiseCorrupt();
    SetDataSize(static_cast<std::uint32_t>(size));
    if (count == entryCount_) return;
    entryCount_ = count;
    MarkDirty();
}

void TPage::SetPrevPage(std::uint32_t page) {
    if (page == prevPage_) return;
    WillChange();
    prevPage_ = page;
    MarkDirty();
}

void TPage::SetNextPage(std::uint32_t page) {
    if (page == nextPage_) return;
    WillChange();
    nextPage_ = page;
    MarkDirty();
}

void TPage::RaiseEntryCorrupt() const {
    IndexFile().RaiseCorrupt();
}

// Writing an equal reference does nothing. Otherwise only the 4 reference bytes are given to
// WillChangeBytes, at an offset equal to the entry's start minus Data() plus the key length.
void TPage::SetEntryRef(int n, std::uint32_t reference) {
    std::uint8_t* entry = EntryAt(n);
    if (TDecodedEntry::Reference(entry, format_.KeyLength) == reference) return;
    WillChangeBytes(static_cast<std::uint32_t>(entry + format_.KeyLength - Data()), 4);
    TDecodedEntry::SetReference(entry, format_.KeyLength, reference);
    MarkDirty();
}

const std::uint8_t* TPage::GetEntry(int n) const {
    return EntryAt(n);
}

void TPage::SetEntryKey(int n, const std::uint8_t* key) {
    std::uint8_t* entry = EntryAt(n);
    WillChange();
    // memmove lets the key come from this page's own area, even overlapping the entry being
    // written.
    if (format_.KeyLength > 0) std::memmove(entry, key, format_.KeyLength);
    MarkDirty();
}

// p is the number of entries that come before the new one (0 to count); on return it is the new
// entry's 1-based number. Example: p = 0 on a 3-entry page puts the key first, moves the 3 entries
// up one slot and sets p to 1.
void TPage::InsertEntry(const std::uint8_t* key, int& p) {
    // A page with 65535 entries is refused, because the count is 16 bits.
    if (p < 0 || p > entryCount_ || entryCount_ == UINT16_MAX) IndexFile().RaiseCorrupt();
    // The key may point into this page's own data area, which grows (and may move) below: such
    // a key is copied first (on the stack for any key an index can have, so an insertion
    // allocates nothing). A key from elsewhere is read where it is.
    const std::size_t length = format_.KeyLength;
    std::array<std::uint8_t, kMaxKeyLength> held;
    std::vector<std::uint8_t> overlong;
    const std::uint8_t* source = key;
    const std::uint8_t* area = Data();
    // std::less_equal and std::less give a total order on pointers, so testing a key that lies in
    // unrelated memory is well defined.
    if (length > 0 && area != nullptr && std::less_equal<>{}(area, key) &&
        std::less<>{}(key, area + AllocatedSize())) {
        std::uint8_t* copy = held.data();
        // A key longer than the stack array is copied to the heap instead.
        if (length > held.size()) {
            overlong.resize(length);
            copy = overlong.data();
        }
        std::memcpy(copy, key, length);
        source = copy;
    }
    const std::size_t size = EntrySize();
    const std::uint16_t oldCount = entryCount_;
    // WillInsertEntry receives the new entry's 1-based position before the area grows.
    WillInsertEntry(static_cast<std::uint32_t>(p + 1));
    ResizeEntries(static_cast<std::uint16_t>(oldCount + 1));
    std::uint8_t* at = Data() + static_cast<std::size_t>(p) * size;
    const std::size_t after = static_cast<std::size_t>(oldCount - p) * size;
    // Entries from p on move up by one entry size; the two ranges overlap, hence memmove.
    if (after > 0) std::memmove(at + size, at, after);
    // The whole new entry is zeroed, so its reference, counts and any bytes after the key start at
    // 0.
    std::memset(at, 0, size);
    if (length > 0) std::memcpy(at, source, length);
    ++p;
    MarkDirty();
}

// Removes the entry at a 1-based position by shifting later entries down and shrinking the area.
// Unlike DeleteEntry it calls neither WillChange nor MarkDirty.
void TPage::TakeBackInsertedEntry(std::uint32_t position) {
    if (position < 1 || position > entryCount_) IndexFile().RaiseCorrupt();
    const std::size_t size = EntrySize();
    std::uint8_t* at = Data() + static_cast<std::size_t>(position - 1) * size;
    const std::size_t after = static_cast<std::size_t>(entryCount_ - position) * size;
    if (after > 0) std::memmove(at, at + size, after);
    // The count is lowered directly rather than through SetEntryCount, so WillChange is not
    // called.
    --entryCount_;
    SetDataSize(static_cast<std::uint32_t>(static_cast<std::size_t>(entryCount_) * size));
}

// p is 1-based. After the removal it stays on the entry that moved into its place, or on the new
// last entry when the last one went: deleting entry 5 of 5 leaves p at 4, and emptying the page
// leaves it at 0.
void TPage::DeleteEntry(int& p) {
    if (p < 1 || p > entryCount_) IndexFile().RaiseCorrupt();
    WillChange();
    const std::size_t size = EntrySize();
    std::uint8_t* at = Data() + static_cast<std::size_t>(p - 1) * size;
    const std::size_t after = static_cast<std::size_t>(entryCount_ - p) * size;
    if (after > 0) std::memmove(at, at + size, after);
    // Shrinks the area only after the shift, so the moved bytes are still inside it.
    SetEntryCount(static_cast<std::uint16_t>(entryCount_ - 1));
    if (p > entryCount_) p = entryCount_;
    MarkDirty();
}

// An empty page gives 0, and a leaf entry stands for one key; a branch entry reads its stored
// subtree count.
std::uint32_t TPage::GetSubtreeCount(int n) const {
    if (entryCount_ == 0) return 0;
    if (IsLeaf()) return 1;
    return TDecodedEntry::SubtreeCount(EntryAt(n), format_.KeyLength);
}

void TPage::SetSubtreeCount(int n, std::uint32_t count) {
    // Leaves, and indexes without subtree counts, keep no count, so the call does nothing there.
    if (!IsBranch() || format_.NoSubtreeCount) return;
    std::uint8_t* entry = EntryAt(n);
    if (TDecodedEntry::SubtreeCount(entry, format_.KeyLength) == count) return;
    // The count alone changes: only its 4 bytes are kept for held images.
    WillChangeBytes(static_cast<std::uint32_t>(entry + format_.KeyLength + 4 - Data()), 4);
    TDecodedEntry::SetSubtreeCount(entry, format_.KeyLength, count);
    MarkDirty();
}

void TPage::IncSubtreeCount(int n) {
    if (!IsBranch() || format_.NoSubtreeCount) return;
    SetSubtreeCount(n, TDecodedEntry::SubtreeCount(EntryAt(n), format_.KeyLength) + 1);
}

void TPage::DecSubtreeCount(int n) {
    if (!IsBranch() || format_.NoSubtreeCount) return;
    // Never below 0: a count that is already 0 stays so.
    const std::uint32_t count = TDecodedEntry::SubtreeCount(EntryAt(n), format_.KeyLength);
    if (count > 0) SetSubtreeCount(n, count - 1);
}

// On a leaf the entry count is the key count; on a branch the subtree counts are summed, so counts
// of 40, 35 and 50 give 125.
std::uint32_t TPage::GetTotalKeyCount() const {
    if (!IsBranch()) return entryCount_;
    std::uint32_t total = 0;
    for (int n = 1; n <= entryCount_; ++n) total += GetSubtreeCount(n);
    return total;
}

// Counts the keys in the entries before entry n. For a leaf this is n - 1, clamped to the entry
// count; for a branch it is the sum of the first n - 1 subtree counts. Example: n = 3 with counts
// 40 and 35 first gives 75, and an n past the end counts every entry.
std::uint32_t TPage::CountKeysBefore(int n) const {
    if (n <= 1) return 0;
    const int last = std::min<int>(n - 1, entryCount_);
    if (!IsBranch() || last < 1) return static_cast<std::uint32_t>(last);
    // One bounds check for the entries counted, then a walk over their counts.
    CheckEntry(last);
    const std::uint16_t k = format_.KeyLength;
    const std::size_t size = EntrySize();
    const std::uint8_t* entry = Data();
    std::uint32_t total = 0;
    for (int i = 1; i <= last; ++i, entry += size) total += TDecodedEntry::SubtreeCount(entry, k);
    return total;
}

std::uint32_t TPage::GetMaxEntries() const noexcept {
    return MaxPageEntries(format_, pageType_);
}

// A compressed leaf is measured by its stored byte size against the page body; other pages by
// entry count against the format's maximum. The first test stops the subtraction from wrapping
// when the page size is below the header size.
bool TPage::IsOverfull() const noexcept {
    if (IsCompressedLeaf()) {
        return format_.PageSize < kPageHeaderSize ||
               storedSize_ > format_.PageSize - kPageHeaderSize;
    }
    return entryCount_ > GetMaxEntries();
}

TEntryCounts TPage::CountsOf(int n) const {
    // The first entry has no predecessor, so its counts come from the entry alone.
    const std::uint8_t* previous = n > 1 ? EntryAt(n - 1) : nullptr;
    return ComputeEntryCounts(format_, previous, EntryAt(n));
}

// Uses the counts already stored in the entry instead of recomputing them. The first entry shares
// nothing with a predecessor, so its duplicate count is taken as 0 for sizing.
std::uint32_t TPage::SizeOf(int n) const {
    const std::uint8_t* entry = EntryAt(n);
    TEntryCounts counts{TDecodedEntry::Duplicates(entry, format_.KeyLength),
                        TDecodedEntry::Trailing(entry, format_.KeyLength)};
    if (n == 1) counts.Duplicates = 0;
    return LeafEntrySize(format_, counts);
}

// Writes recomputed counts only when they differ, so an unchanged entry is neither recorded nor
// marked dirty.
void TPage::StoreCounts(int n) {
    const TEntryCounts counts = CountsOf(n);
    std::uint8_t* entry = EntryAt(n);
    if (TDecodedEntry::Duplicates(entry, format_.KeyLength) == counts.Duplicates &&
        TDecodedEntry::Trailing(entry, format_.KeyLength) == counts.Trailing) {
        return;
    }
    WillChange();
    TDecodedEntry::SetCounts(entry, format_.KeyLength, counts.Duplicates, counts.Trailing);
    MarkDirty();
}

// Updates storedSize_ for a single insert or delete at entry n without sizing the whole page
// again. On insert, entry n is counted in, and when counts chain, entry n + 1 is sized again
// against its new predecessor. Every subtraction is clamped at 0.
void TPage::UpdateEntryCompression(int n, bool inserted) {
    if (!IsCompressedLeaf()) {
        // A page that is not a compressed leaf keeps a stored size of 0.
        if (storedSize_ != 0) {
            WillChange();
            storedSize_ = 0;
            MarkDirty();
        }
        return;
    }
    CheckEntry(n);
    WillChange();
    const std::uint32_t old = storedSize_;
    // Only the duplicate count depends on the previous entry.
    const bool chained = format_.Compression == icDuplicateByte || format_.Compression == icFull;
    std::uint32_t size = storedSize_;
    if (inserted) {
        StoreCounts(n);
        size += SizeOf(n);
        if (chained && n < entryCount_) {
            // The next entry's old size comes off before its counts change, then its new size goes
            // on. Example: 100 + 9 for the new entry, - 12 for the old next, + 7 for its new size
            // gives 104.
            size -= std::min(size, SizeOf(n + 1));
            StoreCounts(n + 1);
            size += SizeOf(n + 1);
        }
    } else {
        // Entry n is still in the page here, since its size and entry n + 1 are both read from it.
        // Its size comes off, then entry n + 1 is sized again against entry n - 1.
        size -= std::min(size, SizeOf(n));
        if (chained && n < entryCount_) {
            size -= std::min(size, SizeOf(n + 1));
            // Entry n + 1 follows entry n - 1 once n is gone.
            const std::uint8_t* previous = n > 1 ? EntryAt(n - 1) : nullptr;
            const TEntryCounts counts = ComputeEntryCounts(format_, previous, EntryAt(n + 1));
            std::uint8_t* next = EntryAt(n + 1);
            TDecodedEntry::SetCounts(next, format_.KeyLength, counts.Duplicates, counts.Trailing);
            TEntryCounts effective = counts;
            // When n was first, entry n + 1 becomes first and is sized with no duplicates, as
            // SizeOf does.
            if (n == 1) effective.Duplicates = 0;
            size += LeafEntrySize(format_, effective);
        }
    }
    storedSize_ = size;
    if (storedSize_ != old) MarkDirty();
}

// Computes the stored size of the whole page from its entries; a page that is not a compressed
// leaf gets 0. The page is marked dirty only when the value changes.
std::uint32_t TPage::CalcStoredSize() {
    std::uint32_t size = 0;
    if (IsCompressedLeaf()) {
        const std::size_t used = static_cast<std::size_t>(entryCount_) * EntrySize();
        // If the area holds fewer bytes than the entries need, the page is refused instead of
        // being measured.
        if (DataSize() < used) IndexFile().RaiseCorrupt();
        size = engine::storage::CalcStoredSize(format_, std::span<const std::uint8_t>(Data(), used),
                                               entryCount_);
    }
    if (size != storedSize_) {
        WillChange();
        storedSize_ = size;
        MarkDirty();
    }
    return size;
}

// Sizes the area to the full page body, or to 0 when the page size does not exceed the header.
void TPage::SetRawDataSize() {
    WillChange();
    SetDataSize(format_.PageSize > kPageHeaderSize
                    ? static_cast<std::uint32_t>(format_.PageSize - kPageHeaderSize)
                    : 0);
}

// ---------------------------------------------------------------------------------------------
// TIndexFile

TIndexFile::TIndexFile(TDataEngine& engine, TTableFileOwner* owner)
    : TLinkedUnitFile(engine, owner) {}

// Page, link and entry checks in this file all report through this one error.
void TIndexFile::RaiseCorrupt() {
    RaiseFileError(KESTRA_INDEXCORRUPT);
}

// Adds the table file name and database name to the field and index names passed in.
void TIndexFile::RaiseIndexError(TEngineErrorCode code, std::string_view field,
                                 std::string_view index) const {
    const std::string table = GetFileName();
    const std::string database = ErrorDatabaseName();
    Engine().RaiseError(code,
                        {.Database = database, .Table = table, .Field = field, .Index = index});
}

// Every buffer this file creates is a TPage, which lets AllocatePage cast an appended unit to
// TPage.
std::unique_ptr<TBuffer> TIndexFile::NewBuffer() {
    return std::make_unique<TPage>(*this);
}

std::uint32_t TIndexFile::GetMaxBuffers() {
    return BufferLimit(Engine().MaxTableIndexBufferSize, Engine().MaxTableIndexBufferCount);
}

// Each unit carries the page header, so its data part is the page size less the header, or 0 when
// the page is no larger.
std::uint32_t TIndexFile::GetUnitDataSize() const {
    return pageSize_ > kPageHeaderSize ? static_cast<std::uint32_t>(pageSize_ - kPageHeaderSize)
                                       : 0;
}

// -- header --

void TIndexFile::ReadHeader() {
    const TIndexHeader read = ReadStoredHeader();
    // A header read again while the file is open (another process changed the table) must
    // still bound the slots in use; the open makes its own tests in their order.
    if (headerAccepted_ && read.SecondaryCount > kMaxSecondaryIndexes) {
        RaiseFileError(KESTRA_HEADERCORRUPT);
    }
    AdoptHeader(read);
}

void TIndexFile::ReadDescriptors() {
    // The area is read whole (an encrypted one is decrypted as one piece) into memory it fills
    // completely; only the slots in use are decoded, checked and adopted.
    const auto area = std::make_unique_for_overwrite<std::uint8_t[]>(kIndexDescriptorAreaSize);
    ReadFixedArea(static_cast<std::int64_t>(kFileHeaderSize),
                  std::span<std::uint8_t>(area.get(), kIndexDescriptorAreaSize));
    // The count bounds the slots decoded below: slot 0 plus up to kMaxSecondaryIndexes
    // secondaries.
    if (header_.SecondaryCount > kMaxSecondaryIndexes) RaiseFileError(KESTRA_HEADERCORRUPT);
    const std::size_t used = header_.SecondaryCount;
    const auto decode = [&](std::size_t slot) {
        return TIndexDescriptor::Unpack(std::span<const std::uint8_t, kDescriptorSize>(
            area.get() + slot * kDescriptorSize, kDescriptorSize));
    };
    // Counts and key lengths that would overrun the key field arrays and key buffers are
    // refused before anything is adopted; all other defects are for verification and repair.
    std::vector<TIndexDescriptor> read;
    // Slot 0 is the primary, so used secondaries take used + 1 slots.
    read.reserve(used + 1);
    for (std::size_t s = 0; s <= used; ++s) {
        read.push_back(decode(s));
        if (!IndexDescriptorInBounds(read.back())) RaiseFileError(KESTRA_HEADERCORRUPT);
    }
    // The text index has its own fixed slot and is read whatever the count says.
    const TIndexDescriptor text = decode(kTextIndexSlot);
    if (!IndexDescriptorInBounds(text)) RaiseFileError(KESTRA_HEADERCORRUPT);
    // slots_ is replaced only after every read slot has passed, and the slots past the count stay
    // cleared.
    slots_.Clear();
    for (std::size_t s = 0; s <= used; ++s) slots_[s] = read[s];
    slots_[kTextIndexSlot] = text;
    descriptorsChanged_ = false;
}

// Returns false and writes nothing unless forced or a descriptor changed. Slots past the count are
// written as default descriptors, so stale slot contents never reach the file. Flushes when the
// owner asks for forced buffer flushes.
bool TIndexFile::WriteDescriptors(bool force) {
    if (!force && !descriptorsChanged_) return false;
    std::array<TIndexDescriptor, kIndexSlotCount> written{};
    // The count is clamped here, whereas ReadDescriptors refuses an over-large count.
    const std::size_t used = std::min<std::size_t>(header_.SecondaryCount, kMaxSecondaryIndexes);
    for (std::size_t s = 0; s <= used; ++s) written[s] = slots_[s];
    written[kTextIndexSlot] = slots_[kTextIndexSlot];
    std::vector<std::uint8_t> area = PackIndexDescriptors(written);
    WriteFixedArea(static_cast<std::int64_t>(kFileHeaderSize), area);
    if (OwnerForceBufferFlush()) Flush();
    descriptorsChanged_ = false;
    return true;
}

// A slot out of range is an assertion failure, not a file error.
void TIndexFile::CheckSlot(int slot) {
    VELANTRISK_ASSERT(slot >= 0 && slot < static_cast<int>(kIndexSlotCount),
                      "index slot out of range");
}

std::uint32_t TIndexFile::GetRootPage(int slot) const {
    CheckSlot(slot);
    return header_.RootPages[static_cast<std::size_t>(slot)];
}

void TIndexFile::SetRootPage(int slot, std::uint32_t page) {
    CheckSlot(slot);
    // The header is marked changed only when the value actually differs; SetDataRoot works the
    // same way.
    if (header_.RootPages[static_cast<std::size_t>(slot)] == page) return;
    header_.RootPages[static_cast<std::size_t>(slot)] = page;
    MarkHeaderChanged();
}

std::uint32_t TIndexFile::GetDataRoot(int slot) const {
    CheckSlot(slot);
    return header_.DataRoots[static_cast<std::size_t>(slot)];
}

void TIndexFile::SetDataRoot(int slot, std::uint32_t page) {
    CheckSlot(slot);
    if (header_.DataRoots[static_cast<std::size_t>(slot)] == page) return;
    header_.DataRoots[static_cast<std::size_t>(slot)] = page;
    MarkHeaderChanged();
}

void TIndexFile::SetSecondaryCount(std::uint8_t count) {
    if (header_.SecondaryCount == count) return;
    header_.SecondaryCount = count;
    MarkHeaderChanged();
}

// A slot that is out of range or is a no-index slot gets a format with only the page size set;
// Clear uses this for pages that no index owns.
TPageFormat TIndexFile::PageFormatOf(int slot) const noexcept {
    TPageFormat format;
    format.PageSize = pageSize_;
    if (slot < 0 || slot >= static_cast<int>(kIndexSlotCount) || IsNoIndexSlot(slot)) {
        return format;
    }
    return TPageFormat::Of(slots_[static_cast<std::size_t>(slot)], pageSize_);
}

// -- open, create, close, empty --

void TIndexFile::ResetHeader() {
    // A new header is tied to this engine's signature digest, which CheckIndexHeader tests on
    // open.
    header_ = NewIndexHeader(Engine().EngineSignatureDigest());
}

// The order matters. State is cleared; the header is read while headerAccepted_ is false, so
// ReadHeader skips its count bound; the header is checked against the signature; only then are
// descriptors read using the accepted count.
void TIndexFile::Open() {
    TBufferedFile::Open();
    header_ = {};
    slots_.Clear();
    headerAccepted_ = false;
    ReadHeader();
    const TEngineErrorCode accepted =
        engine::storage::CheckIndexHeader(header_, Engine().EngineSignatureDigest());
    // Any nonzero code from the header check is raised as the file error.
    if (accepted != 0) RaiseFileError(accepted);
    headerAccepted_ = true;
    ReadDescriptors();
    ResetStatistics();
}

void TIndexFile::Close() {
    slots_.Clear();
    // Clearing the flag makes a later ReadHeader behave as it does on a first open.
    headerAccepted_ = false;
    TBufferedFile::Close();
}

// A new file starts with a fresh header, and both the header and the descriptors are marked
// changed, so WriteDescriptors writes them without being forced.
void TIndexFile::CreateFile() {
    TBufferedFile::CreateFile();
    slots_.Clear();
    ResetHeader();
    headerAccepted_ = true;
    MarkHeaderChanged();
    descriptorsChanged_ = true;
    ResetStatistics();
}

// Index definitions are kept, but every root and data root is reset to 0.
void TIndexFile::Empty() {
    TBufferedFile::Empty();
    header_.RootPages = {};
    header_.DataRoots = {};
    ResetHeaderForEmpty();
}

// -- descriptors --

std::span<const TFieldDescriptor> TIndexFile::Fields() const {
    // Fields come from a callback; without one the list is empty and every field lookup finds
    // nothing.
    if (fields_) return fields_();
    return {};
}

// A linear search that returns the first field with the number, or null.
const TFieldDescriptor* TIndexFile::FindField(std::int16_t number) const {
    for (const TFieldDescriptor& field : Fields()) {
        if (field.Number == number) return &field;
    }
    return nullptr;
}

// The default primary index has the record id as its first key field.
bool TIndexFile::IsDefaultPrimaryIndex() const noexcept {
    return slots_[kPrimaryIndexSlot].FieldNumbers[0] == kRecordIdFieldNumber;
}

const TIndexDescriptor& TIndexFile::GetIndexDef(int slot) const {
    CheckSlot(slot);
    return slots_[static_cast<std::size_t>(slot)];
}

TIndexDescriptor& TIndexFile::GetIndexDef(int slot) {
    CheckSlot(slot);
    return slots_[static_cast<std::size_t>(slot)];
}

// Copies the definition but clears RestructureMark and Reserved. The slot's root page is reset to
// 0, while its data root is left as it is.
void TIndexFile::SetIndexDef(int slot, const TIndexDescriptor& d) {
    CheckSlot(slot);
    TIndexDescriptor& target = slots_[static_cast<std::size_t>(slot)];
    target.Name.assign(d.Name.view());
    target.KeyLength = d.KeyLength;
    target.Descending = d.Descending;
    target.CaseInsensitive = d.CaseInsensitive;
    target.Unique = d.Unique;
    target.Compression = d.Compression;
    target.FieldCount = d.FieldCount;
    target.NoSubtreeCount = d.NoSubtreeCount;
    target.FieldDescending = d.FieldDescending;
    target.FieldNumbers = d.FieldNumbers;
    target.RestructureMark = 0;
    target.Reserved = {};
    header_.RootPages[static_cast<std::size_t>(slot)] = 0;
    MarkHeaderChanged();
    descriptorsChanged_ = true;
}

// Refuses too many fields and any Blob field; a number that matches no field is not refused here.
void TIndexFile::CheckKeyFields(const TIndexDescriptor& d, std::string_view indexName) const {
    if (d.FieldCount > kMaxIndexFields) RaiseIndexError(KESTRA_INDEXLIMIT, {}, indexName);
    for (std::size_t i = 0; i < kMaxIndexFields && d.FieldNumbers[i] != 0; ++i) {
        const TFieldDescriptor* field = FindField(d.FieldNumbers[i]);
        if (field != nullptr && field->DataType == TFieldDataType::Blob) {
            RaiseIndexError(KESTRA_SEARCHCOLREQD, field->Name.view(), indexName);
        }
    }
}

// Only an empty or default primary may be replaced. The new primary always has no name and is
// unique, whatever d says, and both of its roots are reset.
void TIndexFile::SetPrimaryIndex(const TIndexDescriptor& d) {
    TIndexDescriptor& primary = slots_[kPrimaryIndexSlot];
    if (primary.KeyLength != 0 && !IsDefaultPrimaryIndex()) {
        RaiseIndexError(KESTRA_PRIMARYKEYREDEFINE);
    }
    CheckKeyFields(d, "Primary");
    primary.Name.assign({});
    primary.KeyLength = d.KeyLength;
    primary.Descending = d.Descending;
    primary.CaseInsensitive = d.CaseInsensitive;
    primary.Unique = 1;
    primary.NoSubtreeCount = d.NoSubtreeCount;
    primary.Compression = d.Compression;
    primary.FieldCount = d.FieldCount;
    primary.FieldNumbers = d.FieldNumbers;
    primary.FieldDescending = d.FieldDescending;
    header_.RootPages[kPrimaryIndexSlot] = 0;
    header_.DataRoots[kPrimaryIndexSlot] = 0;
    MarkHeaderChanged();
    descriptorsChanged_ = true;
}

// Tests run in this order: room and field count, a non-empty name, its first character, a clash
// with another name, then the key fields. Only after all pass is slot count + 1 filled and the
// count raised.
void TIndexFile::AddSecondaryIndex(const TIndexDescriptor& d) {
    const std::string_view name = d.Name.view();
    if (header_.SecondaryCount >= kMaxSecondaryIndexes || d.FieldCount > kMaxIndexFields) {
        RaiseIndexError(KESTRA_INDEXLIMIT, {}, name);
    }
    if (name.empty()) RaiseIndexError(KESTRA_INDEXNAMEREQUIRED);
    // The first character is tested untrimmed, so " abc" is refused because a space cannot start a
    // name.
    if (!IsNameStart(static_cast<unsigned char>(name.front()))) {
        RaiseIndexError(KESTRA_INVALIDINDEXNAME, {}, name);
    }
    // Only secondaries are compared; the primary has no name.
    for (int s = kFirstSecondarySlot; s <= header_.SecondaryCount; ++s) {
        if (SameName(slots_[static_cast<std::size_t>(s)].Name.view(), name)) {
            RaiseIndexError(KESTRA_INDEXEXISTS, {}, name);
        }
    }
    CheckKeyFields(d, name);
    const int slot = header_.SecondaryCount + 1;
    ++header_.SecondaryCount;
    TIndexDescriptor& target = slots_[static_cast<std::size_t>(slot)];
    target = {};
    target.Name.assign(name);
    target.KeyLength = d.KeyLength;
    target.Descending = d.Descending;
    target.CaseInsensitive = d.CaseInsensitive;
    target.Unique = d.Unique;
    target.Compression = d.Compression;
    target.FieldCount = d.FieldCount;
    target.NoSubtreeCount = d.NoSubtreeCount;
    target.FieldNumbers = d.FieldNumbers;
    target.FieldDescending = d.FieldDescending;
    header_.RootPages[static_cast<std::size_t>(slot)] = 0;
    header_.DataRoots[static_cast<std::size_t>(slot)] = 0;
    MarkHeaderChanged();
    descriptorsChanged_ = true;
}

// Changes only the name and the fields. Key length, flags and root pages stay, and the header is
// not marked changed.
void TIndexFile::UpdateIndexDef(int slot, const TIndexDescriptor& d) {
    CheckSlot(slot);
    TIndexDescriptor& target = slots_[static_cast<std::size_t>(slot)];
    target.Name.assign(d.Name.view());
    target.FieldNumbers = d.FieldNumbers;
    target.FieldDescending = d.FieldDescending;
    descriptorsChanged_ = true;
}

// Unlike SameName, names here are upper-cased but not trimmed, and slot 0 is searched too.
bool TIndexFile::IndexNameExists(std::string_view name) const {
    const std::string wanted = platform::Cp1252UpperCase(name);
    for (int s = 0; s <= header_.SecondaryCount && s <= kLastSecondarySlot; ++s) {
        if (platform::Cp1252UpperCase(slots_[static_cast<std::size_t>(s)].Name.view()) == wanted) {
            return true;
        }
    }
    return false;
}

void TIndexFile::DeleteIndex(int slot, bool remove) {
    if (slot < 0 || slot >= static_cast<int>(kIndexSlotCount)) return;
    const auto s = static_cast<std::size_t>(slot);
    // Removing a secondary shifts the later slots, roots and data roots down by one, clears the
    // last slot and lowers the count.
    if (remove && slot >= kFirstSecondarySlot && slot <= kLastSecondarySlot) {
        for (std::size_t i = s; i < kLastSecondarySlot; ++i) {
            slots_[i] = slots_[i + 1];
            header_.RootPages[i] = header_.RootPages[i + 1];
            header_.DataRoots[i] = header_.DataRoots[i + 1];
        }
        slots_[kLastSecondarySlot] = {};
        header_.RootPages[kLastSecondarySlot] = 0;
        header_.DataRoots[kLastSecondarySlot] = 0;
        if (header_.SecondaryCount > 0) --header_.SecondaryCount;
    } else if (slot == static_cast<int>(kPrimaryIndexSlot)) {
        // A default primary has nothing to delete, so nothing is marked changed.
        if (IsDefaultPrimaryIndex()) return;
        slots_[kPrimaryIndexSlot] = MakeDefaultPrimaryIndex();
        header_.RootPages[kPrimaryIndexSlot] = 0;
    } else {
        // Any other case keeps the definition and drops only the slot's root page.
        header_.RootPages[s] = 0;
    }
    MarkHeaderChanged();
    descriptorsChanged_ = true;
}

// -- pages --

bool TIndexFile::AllocatePage(TFileCursor* cursor, int slot, TPage*& page) {
    // Takes the head of the free list when there is one, and otherwise appends a page. It returns
    // false only when GetPage fails for the free head. The free page is checked before it is
    // unlinked, so a bad list raises corruption instead of being followed.
    page = nullptr;
    const std::int32_t head = header_.FreeHead;
    if (head == 0) {
        page = static_cast<TPage*>(AppendUnit(slot));
        return true;
    }
    const std::uint32_t pages = GetUnitCount();
    // A negative head, or one past the unit count, is corrupt.
    if (head < 0 || static_cast<std::uint32_t>(head) > pages) RaiseCorrupt();
    TPage* free = nullptr;
    if (!GetPage(cursor, slot, free, static_cast<std::uint32_t>(head))) return false;
    // A free page holds no entries and links on within the file, never to itself.
    const std::uint32_t next = free->GetNextPage();
    // A pin count above 1 means the page has another holder besides this call.
    if (free->GetEntryCount() != 0 || free->PinCount() > 1 || !IsValidPagePointer(next) ||
        next == static_cast<std::uint32_t>(head)) {
        // Released before raising, so the pin taken by GetPage is not left behind.
        ReleaseBuffer(free);
        RaiseCorrupt();
    }
    // The head moves on before Clear, which resets the page's next link; the link was read into
    // next above.
    SetFreePageHead(next);
    free->Clear(slot);
    free->MarkDirty();
    page = free;
    return true;
}

// Pushes the page onto the front of the free list: it links to the old head (0 if none), loses its
// entries and stored size, and becomes the head. Example: with head 7, freeing page 12 sets page
// 12's next to 7 and the head to 12.
void TIndexFile::FreePage(TPage* page) {
    if (page == nullptr) return;
    const std::uint32_t n = page->UnitNumber();
    if (n == 0 || n > GetUnitCount()) RaiseCorrupt();
    page->SetNextPage(header_.FreeHead > 0 ? static_cast<std::uint32_t>(header_.FreeHead) : 0);
    page->SetEntryCount(0);
    page->CalcStoredSize();
    SetFreePageHead(n);
}

// A page may be visited once per walk; 0, a page past the end, or a repeat (a cycle) raises
// corruption.
void TPageWalkGuard::Visit(std::uint32_t page) {
    if (page == 0 || page > file_.GetUnitCount() || !visited_.insert(page).second) {
        file_.RaiseCorrupt();
    }
}

// -- verification and repair --

void TIndexFile::VerifyIndexHeader() {
    // Runs the header tests in verify mode, with no cursor.
    CheckHeader(TCheckMode::Verify, nullptr);
}

bool TIndexFile::RepairIndexHeader(TFileCursor* cursor, bool verifyOnly) {
    // verifyOnly selects the report mode for a repair pass.
    return CheckHeader(TVerifyReport::RepairMode(verifyOnly), cursor);
}

// One pass of the header tests (the table of modes is in VerifyReport.h): the free page head,
// then each index from the primary to the last secondary, then the text index; a repair then
// removes the indexes whose keys cannot be fixed.
bool TIndexFile::CheckHeader(TCheckMode mode, TFileCursor* cursor) {
    TVerifyReport report(mode, cursor, [this] { RaiseFileError(KESTRA_HEADERCORRUPT); });
    // report.Defect decides whether a defect is mended now, so each repair below runs only when it
    // returns true.
    if (!IsValidPagePointer(header_.FreeHead) && report.Defect("Invalid free index page pointer")) {
        SetFreePageHead(0);
    }
    // The count is clamped, so a bad count cannot push the walk past the secondary slots.
    const std::uint8_t count = std::min<std::uint8_t>(header_.SecondaryCount, kMaxSecondaryIndexes);
    for (int slot = 0; slot <= count; ++slot) {
        // RepairMark starts at 0 on each pass; CheckKeySize sets it on an index that must be
        // removed.
        slots_[static_cast<std::size_t>(slot)].RepairMark = 0;
        if (slot > 0) {
            CheckIndexName(report, slot, count);
        } else {
            CheckPrimaryDefinition(report);
        }
        // The number of valid fields left after the field test feeds the field count test.
        const std::size_t valid = CheckIndexFields(report, slot);
        CheckKeySize(report, slot);
        CheckFieldCount(report, slot, valid);
        CheckPagePointers(report, slot);
        CheckCompression(report, slot);
    }
    constexpr int text = static_cast<int>(kTextIndexSlot);
    slots_[kTextIndexSlot].RepairMark = 0;
    CheckTextIndexDefinition(report);
    CheckFieldCount(report, text, CheckIndexFields(report, text));
    CheckPagePointers(report, text);
    // Removal waits until every slot has been tested, so slot numbers stay fixed during the pass.
    if (report.Fixing()) RemoveUnfixableIndexes();
    return report.Sound();
}

void TIndexFile::CheckIndexName(TVerifyReport& report, int slot, int count) {
    TIndexDescriptor& d = slots_[static_cast<std::size_t>(slot)];
    const std::string name = d.Name.str();
    const std::string upper = platform::Cp1252UpperCase(TrimBlanks(d.Name.view()));
    // A blank name, or one with a bad first character, gets a "_" in front: "9ab" becomes "_9ab".
    if (upper.empty() || !IsNameStart(static_cast<unsigned char>(upper.front()))) {
        if (report.Defect("Invalid index name for index " + name)) d.Name.assign("_" + name);
    }
    if (!d.Name.IsValid() &&
        report.Defect("Invalid index name (too long) for index " + d.Name.str())) {
        d.Name.assign(d.Name.view());
    }
    // A name another index holds gets "_" in front, again while another index holds the new
    // one (two "_" names mended from blank ones), within a bound: a name at the length limit
    // loses its last character each time. One the "_" no longer changes (60 of them) starts
    // again from "_" and the slot's number.
    const auto taken = [&] {
        for (int other = 1; other <= count; ++other) {
            if (other != slot &&
                SameName(slots_[static_cast<std::size_t>(other)].Name.view(), d.Name.view())) {
                return true;
            }
        }
        return false;
    };
    if (!taken() || !report.Defect("Duplicate index name for index " + d.Name.str())) return;
    for (std::size_t tries = 0; tries <= kMaxSecondaryIndexes && taken(); ++tries) {
        const std::string before = d.Name.str();
        d.Name.assign("_" + before);
        if (d.Name.view() == before) d.Name.assign("_" + std::to_string(slot));
    }
}

// A sound primary has no name, is unique and has a first field. Without a first field it becomes
// the default primary; otherwise only its name and uniqueness are set.
void TIndexFile::CheckPrimaryDefinition(TVerifyReport& report) {
    TIndexDescriptor& d = slots_[kPrimaryIndexSlot];
    if (d.Name.empty() && d.Unique == 1 && d.FieldNumbers[0] != 0) return;
    if (!report.Defect("Invalid primary index definition")) return;
    if (d.FieldNumbers[0] == 0) {
        d = MakeDefaultPrimaryIndex();
    } else {
        d.Name.assign({});
        d.Unique = 1;
    }
}

// Record id and hash may key any index but the text index. Other fields must exist and be stored;
// the text index then takes only strings and memo blobs, while other indexes take anything but
// blobs.
bool TIndexFile::IsValidKeyField(int slot, std::int16_t number) const {
    const bool text = slot == static_cast<int>(kTextIndexSlot);
    if (number == kRecordIdFieldNumber || number == kRecordHashFieldNumber) return !text;
    const TFieldDescriptor* field = FindField(number);
    // A field without a slot in the stored record (a computed one) has no value to key on.
    if (field == nullptr || !field->IsStored()) return false;
    if (!text) return field->DataType != TFieldDataType::Blob;
    return field->DataType == TFieldDataType::String ||
           (field->DataType == TFieldDataType::Blob && field->SubType == TFieldSubType::Memo);
}

// Walks the field list. When a bad number is mended it is removed and later numbers shift down,
// and i stays put so the shifted number is tested next. Example: [3, 0, 5] becomes [3, 5, 0] with
// 2 valid.
std::size_t TIndexFile::CheckIndexFields(TVerifyReport& report, int slot) {
    TIndexDescriptor& d = slots_[static_cast<std::size_t>(slot)];
    const std::string name = d.Name.str();
    std::size_t i = 0;
    std::size_t valid = 0;
    while (i < kMaxIndexFields) {
        const std::int16_t number = d.FieldNumbers[i];
        // A 0 is a defect only when a number follows it.
        if (number == 0 &&
            std::all_of(d.FieldNumbers.begin() + static_cast<std::ptrdiff_t>(i),
                        d.FieldNumbers.end(), [](std::int16_t later) { return later == 0; })) {
            break;
        }
        if (number != 0 && IsValidKeyField(slot, number)) {
            ++valid;
            ++i;
            continue;
        }
        if (!report.Defect("Invalid field number " + Number(number) + " in index " + name,
                           ", error fixed and field removed from index")) {
            ++i;
            continue;
        }
        for (std::size_t j = i; j + 1 < kMaxIndexFields; ++j) {
            d.FieldNumbers[j] = d.FieldNumbers[j + 1];
            d.FieldDescending[j] = d.FieldDescending[j + 1];
        }
        d.FieldNumbers[kMaxIndexFields - 1] = 0;
        d.FieldDescending[kMaxIndexFields - 1] = 0;
    }
    return valid;
}

// A key size of 0, or one above either limit, cannot be mended in place, so the index is marked
// for removal. Otherwise the stored key length must equal the field bytes, plus
// kRecordIdSuffixLength for a non-unique index.
void TIndexFile::CheckKeySize(TVerifyReport& report, int slot) {
    TIndexDescriptor& d = slots_[static_cast<std::size_t>(slot)];
    const std::string name = d.Name.str();
    const std::uint32_t keySize = IndexKeyFieldsSize(d, Fields());
    if (keySize == 0 || keySize > kMaxKeyFieldsLength ||
        keySize > MaxKeyFieldsLengthForPage(pageSize_)) {
        if (report.Defect("Invalid key size of " + Number(keySize) + " for index " + name,
                          ", error fixed and index removed")) {
            d.RepairMark = 1;
        }
        return;
    }
    const std::uint32_t computed = keySize + (d.IsUnique() ? 0 : kRecordIdSuffixLength);
    if (d.KeyLength != computed &&
        report.Defect("Invalid key size of " + Number(d.KeyLength) + " for index " + name)) {
        d.KeyLength = static_cast<std::uint16_t>(computed);
    }
}

// A mended count becomes the number of valid fields that CheckIndexFields found.
void TIndexFile::CheckFieldCount(TVerifyReport& report, int slot, std::size_t valid) {
    TIndexDescriptor& d = slots_[static_cast<std::size_t>(slot)];
    if (d.FieldCount != valid &&
        report.Defect("Invalid key field count of " + Number(d.FieldCount) + " for index " +
                      d.Name.str())) {
        d.FieldCount = static_cast<std::uint8_t>(valid);
    }
}

// A bad root or data root is reset to 0 through the setters, which mark the header changed.
void TIndexFile::CheckPagePointers(TVerifyReport& report, int slot) {
    const auto s = static_cast<std::size_t>(slot);
    const std::string name = slots_[s].Name.str();
    if (!IsValidPagePointer(header_.RootPages[s]) &&
        report.Defect("Invalid root page pointer for index " + name)) {
        SetRootPage(slot, 0);
    }
    if (!IsValidPagePointer(header_.DataRoots[s]) &&
        report.Defect("Invalid data root page pointer for index " + name)) {
        SetDataRoot(slot, 0);
    }
}

void TIndexFile::CheckCompression(TVerifyReport& report, int slot) {
    TIndexDescriptor& d = slots_[static_cast<std::size_t>(slot)];
    // Compression values above icFull are unknown and are reset to none.
    if (d.Compression <= icFull) return;
    if (report.Defect("Invalid index definition for index " + d.Name.str())) d.Compression = icNone;
}

// The text index must have its fixed name, its fixed key length, full compression and no subtree
// counts; mending it restores all four.
void TIndexFile::CheckTextIndexDefinition(TVerifyReport& report) {
    TIndexDescriptor& d = slots_[kTextIndexSlot];
    if (d.Name.view() == kTextIndexName && d.KeyLength == kTextIndexKeyLength &&
        d.Compression == icFull && d.NoSubtreeCount == 1) {
        return;
    }
    if (!report.Defect("Invalid index definition for index " + d.Name.str())) return;
    d.Name.assign(kTextIndexName);
    d.KeyLength = kTextIndexKeyLength;
    d.Compression = icFull;
    d.NoSubtreeCount = 1;
}

// Walks from the last slot down, so DeleteIndex's shifting only moves slots already visited. A
// marked primary reverts to the default. The format version is then set to the current one.
void TIndexFile::RemoveUnfixableIndexes() {
    const int last = std::min<int>(header_.SecondaryCount, kLastSecondarySlot);
    for (int slot = last; slot >= 0; --slot) {
        if (slots_[static_cast<std::size_t>(slot)].RepairMark != 0) {
            slots_[static_cast<std::size_t>(slot)].RepairMark = 0;
            if (slot == 0) {
                slots_[kPrimaryIndexSlot] = MakeDefaultPrimaryIndex();
                header_.RootPages[kPrimaryIndexSlot] = 0;
                header_.DataRoots[kPrimaryIndexSlot] = 0;
            } else {
                DeleteIndex(slot, true);
            }
        }
    }
    header_.Version = kTableFormatVersion;
    MarkHeaderChanged();
    descriptorsChanged_ = true;
}

}  // namespace engine::storage
