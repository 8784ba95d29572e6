// The BLOB file, its blocks and chains, and the BLOB buffer. See BlobFile.h for the guarantees.
#include "engine/storage/BlobFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/storage/DataEngine.h"

namespace engine::storage {

namespace {

// Keeps a block pinned for a scope; Release hands it back early, Take keeps it pinned.
class TBlockPin {
  public:
    // The block handed in must already be pinned, for example by GetBlock or AllocateBlock. The
    // pin takes over releasing it, so a raise anywhere in the scope still hands the block back.
    TBlockPin(TBlobFile& file, TBlock* block) : file_(file), block_(block) {}
    // Runs on every exit path, including a raise. After Take the pin holds null, so the block that
    // was taken stays pinned for its new holder.
    ~TBlockPin() { file_.ReleaseBuffer(block_); }
    TBlockPin(const TBlockPin&) = delete;
    TBlockPin& operator=(const TBlockPin&) = delete;
    TBlock* operator->() const noexcept { return block_; }
    TBlock* Get() const noexcept { return block_; }
    // Releases the current block before holding the next one. A chain walk therefore keeps only
    // one of its blocks pinned at a time as it steps from link to link.
    void Reset(TBlock* block) {
        file_.ReleaseBuffer(block_);
        block_ = block;
    }
    // Hands the still-pinned block to the caller, which must release it later. The pin is left
    // holding null.
    TBlock* Take() noexcept {
        TBlock* block = block_;
        block_ = nullptr;
        return block;
    }

  private:
    TBlobFile& file_;
    TBlock* block_;
};

}  // namespace

std::uint64_t MaxDecompressedBlobSize(std::uint64_t storedSize) noexcept {
    // Keeps the product below from growing without limit for large stored sizes. Example:
    // 3,000,000 is above 2147483647 / 1032 = 2,080,894, so the result is kMaxBlobValueSize at
    // once. A stored size of 1,000 gives 1,032,000 instead.
    if (storedSize > kMaxBlobValueSize / kMaxBlobInflateRatio) return kMaxBlobValueSize;
    return std::min(storedSize * kMaxBlobInflateRatio, kMaxBlobValueSize);
}

// ---------------------------------------------------------------------------------------------
// TBlock

TBlock::TBlock(TBlobFile& file) : TBuffer(file) {}

TBlobFile& TBlock::BlobFile() const noexcept {
    // The block is only built with a TBlobFile (see the constructor), so this downcast matches the
    // file the base holds.
    return static_cast<TBlobFile&>(File());
}

std::uint32_t TBlock::Capacity() const noexcept {
    return BlobFile().GetUnitDataSize();
}

void TBlock::Assign(const TBuffer& other) {
    TBuffer::Assign(other);
    // Link and size fields are copied only when the other buffer is also a block; from any other
    // buffer only the base part is taken.
    if (const auto* block = dynamic_cast<const TBlock*>(&other)) {
        prevBlock_ = block->prevBlock_;
        nextBlock_ = block->nextBlock_;
        used_ = block->used_;
        blobId_ = block->blobId_;
        totalSize_ = block->totalSize_;
    }
}

void TBlock::Clear(int indexSlot) {
    // The data area is set to the full B - 18 bytes. Every header field is zeroed, so a block
    // taken from the free chain starts with no links, no id and no used bytes.
    SetDataSize(Capacity());
    TBuffer::Clear(indexSlot);
    prevBlock_ = 0;
    nextBlock_ = 0;
    used_ = 0;
    blobId_ = 0;
    totalSize_ = 0;
}

void TBlock::LoadFromDisk(std::uint8_t* image) {
    TBlobFile& file = BlobFile();
    const TBlockHeader header = file.OpenBlockImage(image);
    // OpenBlockImage has already raised when B is not above the header size, so this subtraction
    // cannot wrap.
    const std::uint32_t capacity = file.BlockSize() - static_cast<std::uint32_t>(kBlockHeaderSize);
    SetDataSize(capacity);
    std::memcpy(Data(), image + kBlockHeaderSize, capacity);
    prevBlock_ = header.PrevBlock;
    nextBlock_ = header.NextBlock;
    used_ = header.UsedBytes;
    blobId_ = header.BlobId;
    totalSize_ = header.TotalSize;
    // A block just loaded matches its disk image, so it is not written back unless a setter or a
    // write changes it.
    MarkClean();
}

void TBlock::SaveToDisk(std::uint8_t* image) {
    TBlobFile& file = BlobFile();
    const std::uint32_t blockSize = file.BlockSize();
    // Checked here as well because SaveToDisk does not pass through OpenBlockImage; without it the
    // capacity below would wrap to a huge value.
    if (blockSize <= kBlockHeaderSize) file.RaiseCorrupt();
    const std::uint32_t capacity = blockSize - static_cast<std::uint32_t>(kBlockHeaderSize);
    TBlockHeader header;
    header.PrevBlock = prevBlock_;
    header.NextBlock = nextBlock_;
    header.UsedBytes = used_;
    header.BlobId = blobId_;
    header.TotalSize = totalSize_;
    header.Pack(std::span<std::uint8_t, kBlockHeaderSize>(image, kBlockHeaderSize));
    // Only up to the capacity is copied, and the tail is zero-filled. The image thus never carries
    // leftover bytes from an earlier use of the same image buffer.
    const std::uint32_t n = std::min(DataSize(), capacity);
    if (n > 0) std::memcpy(image + kBlockHeaderSize, Data(), n);
    if (capacity > n) std::memset(image + kBlockHeaderSize + n, 0, capacity - n);
    // Encryption runs after the header is packed and covers all B bytes, header included. This
    // mirrors OpenBlockImage, which decrypts before it unpacks.
    if (file.Owner() != nullptr && file.Owner()->IsEncrypted()) {
        file.Owner()->EncryptBuffer(image, blockSize);
    }
    MarkClean();
}

void TBlock::SetUsedSize(std::uint32_t n) {
    if (n > Capacity()) BlobFile().RaiseBlobError(KESTRA_INVALIDBLOBLEN);
    // Each setter returns early on an equal value. Rewriting a block with the same links, ids or
    // sizes therefore does not make it dirty or force a write-back.
    if (n == used_) return;
    used_ = static_cast<std::uint16_t>(n);
    MarkDirty();
}

void TBlock::SetBlobSize(std::uint32_t size) {
    if (size == totalSize_) return;
    totalSize_ = size;
    MarkDirty();
}

void TBlock::SetBlobId(std::int32_t id) {
    if (id == blobId_) return;
    blobId_ = id;
    MarkDirty();
}

void TBlock::SetPriorBlock(std::uint32_t block) {
    if (block == prevBlock_) return;
    prevBlock_ = block;
    MarkDirty();
}

void TBlock::SetNextBlock(std::uint32_t block) {
    if (block == nextBlock_) return;
    nextBlock_ = block;
    MarkDirty();
}

std::uint32_t TBlock::ReadData(std::uint32_t offset, std::uint32_t n, void* target) const {
    const std::uint32_t capacity = Capacity();
    // A request above the capacity is refused even when fewer bytes would have been copied.
    if (n > capacity) BlobFile().RaiseBlobError(KESTRA_INVALIDBLOBLEN);
    if (offset >= used_) return 0;
    // Example: with 100 used bytes, offset 40 and n 200, 60 bytes are copied and 60 is returned.
    n = std::min<std::uint32_t>(n, used_ - offset);
    // used_ never exceeds the capacity (checked on load and on every write).
    if (offset + n > DataSize()) BlobFile().RaiseCorrupt();
    if (n > 0) std::memcpy(target, Data() + offset, n);
    return n;
}

std::uint32_t TBlock::WriteData(std::uint32_t offset, std::uint32_t n, const void* source) {
    const std::uint32_t capacity = Capacity();
    // Written as offset > capacity - n so that offset + n cannot overflow. Example with B = 512
    // (capacity 494): offset 400 and n 100 give 400 > 394, so the write is refused.
    if (n > capacity || offset > capacity - n) BlobFile().RaiseBlobError(KESTRA_INVALIDBLOBLEN);
    // A block whose data area is shorter, such as a freshly appended one, is grown to the full
    // capacity before bytes are copied into it.
    if (DataSize() < capacity) SetDataSize(capacity);
    if (n > 0) std::memcpy(Data() + offset, source, n);
    // The used size becomes the end of this write even when it is smaller than before. A write at
    // offset 0 therefore also drops any older tail.
    used_ = static_cast<std::uint16_t>(offset + n);
    MarkDirty();
    return n;
}

// ---------------------------------------------------------------------------------------------
// TBlobFile

TBlobFile::TBlobFile(TDataEngine& engine, TTableFileOwner* owner)
    : TLinkedUnitFile(engine, owner) {}

void TBlobFile::RaiseCorrupt() {
    RaiseFileError(KESTRA_MEMOCORRUPT);
}

void TBlobFile::RaiseBlobError(TEngineErrorCode code) const {
    RaiseFileError(code);
}

std::unique_ptr<TBuffer> TBlobFile::NewBuffer() {
    return std::make_unique<TBlock>(*this);
}

std::uint32_t TBlobFile::GetMaxBuffers() {
    return BufferLimit(Engine().MaxTableBlobBufferSize, Engine().MaxTableBlobBufferCount);
}

std::uint32_t TBlobFile::GetUnitDataSize() const {
    // Gives 0 when no usable block size is set. Callers test for a capacity of 0 before they
    // divide by it or allocate against it.
    return blockSize_ > kBlockHeaderSize ? static_cast<std::uint32_t>(blockSize_ - kBlockHeaderSize)
                                         : 0;
}

std::int32_t TBlobFile::GetReadAheadCount(TFileCursor* cursor, TReadAheadDirection /*direction*/) {
    // The limit is at least 1. A null cursor reads one block, and a cursor's need is clamped into
    // 1..limit.
    const std::int32_t limit = static_cast<std::int32_t>(std::max(ReadAheadLimit(), 1u));
    if (cursor == nullptr) return 1;
    return std::clamp(cursor->BlobBlocksNeeded(), 1, limit);
}

// -- open, create, empty, verify, repair --

void TBlobFile::Open() {
    TBufferedFile::Open();
    // Cleared before reading, so no field from a previously opened file survives a short or failed
    // header read.
    header_ = {};
    ReadHeader();
    const TEngineErrorCode accepted = CheckBlobHeader(header_, Engine().EngineSignatureDigest());
    // CheckBlobHeader returns 0 when the header is accepted; any other value is the error code
    // that is raised.
    if (accepted != 0) RaiseFileError(accepted);
    ResetStatistics();
}

void TBlobFile::CreateFile() {
    TBufferedFile::CreateFile();
    header_ = NewBlobHeader(Engine().EngineSignatureDigest());
    // Only marked changed here; writing the new header out is left to the caller.
    MarkHeaderChanged();
    ResetStatistics();
}

void TBlobFile::Empty() {
    TBufferedFile::Empty();
    ResetHeaderForEmpty();
}

// The check on open tests the free block head and that the header counts no more blocks than
// the file holds (a count beyond the file would send reads past its end).
void TBlobFile::VerifyHeader() {
    // The report is built in plain verify mode with a handler that raises KESTRA_HEADERCORRUPT.
    // Only the header pointer and the block count are tested on open.
    TVerifyReport report(TCheckMode::Verify, nullptr,
                         [this] { RaiseFileError(KESTRA_HEADERCORRUPT); });
    CheckFreeBlockHead(report);
    // Only a count above the blocks on disk is a defect. A file holding more blocks than the
    // header counts is accepted, as described for UncommittedTail.
    if (GetUnitCount() > UnitsOnDisk()) report.Defect("Physical BLOB block count not correct");
}

bool TBlobFile::RepairBlobFile(TFileCursor* cursor, bool verifyOnly) {
    TVerifyReport report(TVerifyReport::RepairMode(verifyOnly), cursor, [] {});
    // CheckBlockArea divides by the block size, so a zero block size is stopped here first.
    if (blockSize_ == 0) RaiseCorrupt();
    // The order matters: the partial block is cut off first, the count is then compared with the
    // whole blocks, and the free head is checked last because its validity depends on that count.
    const std::int64_t blocks = CheckBlockArea(report);
    CheckBlockCount(report, blocks);
    CheckFreeBlockHead(report);
    if (report.Fixing()) {
        // Whenever a fix is applied, the header is stamped with the current table format version
        // and marked for writing.
        header_.Version = kTableFormatVersion;
        MarkHeaderChanged();
    }
    return report.Sound();
}

namespace {

// On open, blocks past the header's count are what a writer left before the header that counts
// them was written (a crash in between): they are not data, so they are no defect there; the
// next writer reuses them. A verify or repair run reports them as before.
bool UncommittedTail(const TVerifyReport& report, std::int64_t blocks, std::int32_t nextUnit) {
    // NextUnit - 1 is the header's block count. Example: NextUnit 11 counts 10 blocks, so a file
    // with 12 whole blocks has an uncommitted tail on open. It is no tail in any other mode.
    return report.Mode() == TCheckMode::Verify && nextUnit >= 1 && blocks >= nextUnit - 1;
}

}  // namespace

std::int64_t TBlobFile::CheckBlockArea(TVerifyReport& report) {
    std::int64_t size = GetSize();
    const auto start = static_cast<std::int64_t>(kBlobBlockAreaStart);
    // The file is cut back only when it ends in a partial block, that partial block is not an
    // uncommitted tail, and the report asks for a fix.
    if (size > start && (size - start) % blockSize_ != 0 &&
        !UncommittedTail(report, (size - start) / blockSize_, header_.NextUnit) &&
        report.Defect("BLOB blocks not aligned on even block size boundaries")) {
        // Example: size = start + 3 × 512 + 100 with B = 512 gives end = start + 1536, so the last
        // 100 bytes are dropped and 3 blocks remain.
        const std::int64_t end = start + (size - start) / blockSize_ * blockSize_;
        {
            TEngineFileAccess access(*this);
            if (Seek(kSeekFromBeginning, end) != end) RaiseFileError(KESTRA_WRITEERR);
            // Writing zero bytes at the seek position is how the file is ended at the last whole
            // block. Size is then taken as end.
            Write(nullptr, 0);
        }
        if (OwnerForceBufferFlush()) Flush();
        OwnerMarkWritten();
        size = end;
    }
    return size > start ? (size - start) / blockSize_ : 0;
}

void TBlobFile::CheckBlockCount(TVerifyReport& report, std::int64_t blocks) {
    // On open, blocks past the committed count are left out of the comparison, so the header's
    // count stands.
    if (UncommittedTail(report, blocks, header_.NextUnit)) blocks = header_.NextUnit - 1;
    if (header_.NextUnit != blocks + 1 && report.Defect("Physical BLOB block count not correct")) {
        // The next block number is always the whole-block count plus one.
        header_.NextUnit = static_cast<std::int32_t>(blocks + 1);
        MarkHeaderChanged();
    }
}

void TBlobFile::CheckFreeBlockHead(TVerifyReport& report) {
    if (!IsValidBlockPointer(header_.FreeHead) &&
        report.Defect("Invalid free BLOB block pointer in header")) {
        // An invalid head becomes 0, an empty free chain. Blocks that were on the old free chain
        // are not recovered by this step.
        SetFreeBlockHead(0);
    }
}

// -- blocks --

TBlockHeader TBlobFile::OpenBlockImage(std::uint8_t* image) {
    const std::uint32_t blockSize = BlockSize();
    if (blockSize <= kBlockHeaderSize) RaiseCorrupt();
    // Decryption happens in place before the header is unpacked; the header bytes are encrypted
    // along with the data.
    if (Owner() != nullptr && Owner()->IsEncrypted()) Owner()->DecryptBuffer(image, blockSize);
    const TBlockHeader header = TBlockHeader::Unpack(
        std::span<const std::uint8_t, kBlockHeaderSize>(image, kBlockHeaderSize));
    const std::uint32_t blocks = GetUnitCount();
    // A link of 0 means "none" and passes. Any link above the block count, or a header
    // CheckBlockHeader rejects, raises before the block is used.
    if (CheckBlockHeader(header, blockSize) != 0 || header.PrevBlock > blocks ||
        header.NextBlock > blocks) {
        RaiseCorrupt();
    }
    return header;
}

bool TBlobFile::GetBlock(TFileCursor* cursor, TBlock*& block, std::uint32_t n) {
    block = nullptr;
    TBuffer* buffer = nullptr;
    // Read-ahead runs forward. A false result means the caches were dropped on the way, which
    // callers turn into TChainStatus::Changed.
    if (!GetCachedUnit(cursor, 0, buffer, TReadAheadDirection::Forward, true, n)) return false;
    // NewBuffer only ever creates TBlock objects, so each cached unit of this file is a block.
    block = static_cast<TBlock*>(buffer);
    return true;
}

bool TBlobFile::AllocateBlock(TFileCursor* cursor, TBlock*& block) {
    block = nullptr;
    const std::int32_t head = header_.FreeHead;
    // An empty free chain means the file grows by one block at its end.
    if (head == 0) {
        block = static_cast<TBlock*>(AppendUnit(0));
        return true;
    }
    if (head < 0 || static_cast<std::uint32_t>(head) > GetUnitCount()) RaiseCorrupt();
    TBlock* free = nullptr;
    if (!GetBlock(cursor, free, static_cast<std::uint32_t>(head))) return false;
    TBlockPin pin(*this, free);
    // A free block links on within the file, never to itself, and nobody else holds it.
    const std::uint32_t next = free->GetNextBlock();
    // Rejects a free block pinned by anyone else, a next link outside the file, or a link back to
    // itself. Without the self-link test the free head would stay on a block already handed out.
    if (free->PinCount() > 1 || !IsValidBlockPointer(next) ||
        next == static_cast<std::uint32_t>(head)) {
        RaiseCorrupt();
    }
    // The free chain moves on to the next link before the block is cleared, since Clear zeroes
    // that link.
    SetFreeBlockHead(next);
    free->Clear(0);
    // Marked dirty so the cleared header reaches disk even when no later write changes a field.
    free->MarkDirty();
    block = pin.Take();
    return true;
}

void TBlobFile::FreeBlock(TBlock* block) {
    if (block == nullptr) return;
    const std::uint32_t n = block->UnitNumber();
    if (n == 0 || n > GetUnitCount()) RaiseCorrupt();
    // The block becomes the new head and links to the old one, so the last block freed is the
    // first one handed out again.
    block->SetNextBlock(header_.FreeHead > 0 ? static_cast<std::uint32_t>(header_.FreeHead) : 0);
    SetFreeBlockHead(n);
}

// -- chains --

void TBlobFile::CheckLink(std::uint32_t link, std::unordered_set<std::uint32_t>& visited) {
    // A zero link, a link past the block count, or a block already visited in this walk all raise.
    // Example: the chain 5 → 7 → 5 fails at the second 5, because inserting it returns false.
    if (link == 0 || link > GetUnitCount() || !visited.insert(link).second) RaiseCorrupt();
}

TChainStatus TBlobFile::ReadChain(TFileCursor* cursor, std::uint32_t first, std::int32_t blobId,
                                  std::vector<std::uint8_t>& stored) {
    // Nothing half-read is handed back.
    try {
        const TChainStatus status = ReadChainInto(cursor, first, blobId, stored);
        // A changed value leaves stored empty; a raise clears it and passes the exception on.
        if (status != TChainStatus::Done) stored.clear();
        return status;
    } catch (...) {
        stored.clear();
        throw;
    }
}

TChainStatus TBlobFile::ReadChainInto(TFileCursor* cursor, std::uint32_t first, std::int32_t blobId,
                                      std::vector<std::uint8_t>& stored) {
    stored.clear();
    // A first block of 0 is the empty value, read without touching the file.
    if (first == 0) return TChainStatus::Done;
    std::unordered_set<std::uint32_t> visited;
    CheckLink(first, visited);
    TBlock* got = nullptr;
    if (!GetBlock(cursor, got, first)) return TChainStatus::Changed;
    TBlockPin block(*this, got);
    // The first block already belongs to another value, so the caller's record is out of date.
    if (block->GetBlobId() != blobId) return TChainStatus::Changed;

    const std::uint32_t capacity = GetUnitDataSize();
    const std::uint64_t size = block->GetBlobSize();
    // A value never holds more bytes than the blocks that exist can carry: those the header
    // counts, and of them at most those in the file and those appended in the cache since the
    // last write-back. So a damaged size is refused before anything is allocated for it.
    const std::uint64_t blocks =
        std::min<std::uint64_t>(GetUnitCount(), std::uint64_t{UnitsOnDisk()} + BufferCount());
    // Example with capacity 494 and 10 blocks: at most 4,940 bytes. A total size of 1,000,000
    // raises before the resize, so a damaged size cannot force a huge allocation.
    if (capacity == 0 || size > blocks * capacity) RaiseCorrupt();
    stored.resize(static_cast<std::size_t>(size));
    std::uint64_t read = 0;
    // The blocks the cache does not hold are read in runs of consecutive blocks, first as long
    // as the rest of the value (a chain written in one go lies in consecutive blocks).
    std::uint32_t runLimit = std::numeric_limits<std::uint32_t>::max();
    while (read < size) {
        if (block->GetBlobId() != blobId) return TChainStatus::Changed;
        // A chain block that is pinned by anyone else is treated as damage.
        if (block->PinCount() > 1) RaiseCorrupt();
        const auto wanted =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, size - read));
        const std::uint32_t n = block->ReadData(0, wanted, stored.data() + read);
        read += n;
        // Fewer used bytes than needed, or an empty next link below, ends the loop. The check
        // after the loop then raises KESTRA_ENDOFBLOB for the missing bytes.
        if (n < wanted || read >= size) break;
        std::uint32_t next = block->GetNextBlock();
        if (next == 0) break;
        CheckLink(next, visited);
        const TChainStatus status =
            ReadUncachedBlocks(next, blobId, stored, read, runLimit, visited);
        if (status != TChainStatus::Done) return status;
        // A next of 0 means the value was completed or its chain ended during the uncached runs;
        // the size check below decides which.
        if (next == 0) break;
        TBlock* following = nullptr;
        if (!GetBlock(cursor, following, next)) return TChainStatus::Changed;
        // Releases the block just read and pins the following one.
        block.Reset(following);
    }
    if (read < size) RaiseBlobError(KESTRA_ENDOFBLOB);
    return TChainStatus::Done;
}

TChainStatus TBlobFile::ReadUncachedBlocks(std::uint32_t& next, std::int32_t blobId,
                                           std::vector<std::uint8_t>& stored, std::uint64_t& read,
                                           std::uint32_t& runLimit,
                                           std::unordered_set<std::uint32_t>& visited) {
    const std::uint32_t capacity = GetUnitDataSize();
    const std::uint64_t size = stored.size();
    const std::uint32_t blockSize = BlockSize();
    // The blocks one read may cover, at least 1. Example with B = 512: 1 MiB / 512 = 2,048 blocks.
    const std::uint32_t perRead = std::max<std::uint32_t>(kMaxChainRunBytes / blockSize, 1);
    while (true) {
        // Rounds the remaining bytes up to whole blocks. Example: 1,000 bytes left with capacity
        // 494 gives (1000 + 493) / 494 = 3.
        const std::uint64_t left = (size - read + capacity - 1) / capacity;
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>({left, runLimit, perRead}));
        const std::uint32_t start = next;
        std::uint32_t got = 0;
        if (!ReadUncachedRun(start, count, runArea_, got)) return TChainStatus::Changed;
        // Nothing was read past the cache, so next is left for the caller to fetch through the
        // cache.
        if (got == 0) return TChainStatus::Done;
        std::uint32_t used = 0;
        while (used < got) {
            std::uint8_t* image = runArea_.data() + static_cast<std::size_t>(used) * blockSize;
            // Every image is decrypted and checked like a block loaded through the cache before
            // any of its bytes are used.
            const TBlockHeader header = OpenBlockImage(image);
            ++used;
            if (header.BlobId != blobId) return TChainStatus::Changed;
            const auto wanted =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, size - read));
            // Copies no more than the block's used bytes, so a short block stops the value early
            // instead of exposing zero fill.
            const std::uint32_t n = std::min<std::uint32_t>(wanted, header.UsedBytes);
            std::memcpy(stored.data() + read, image + kBlockHeaderSize, n);
            read += n;
            if (n < wanted || read >= size || header.NextBlock == 0) {
                next = 0;
                return TChainStatus::Done;
            }
            next = header.NextBlock;
            CheckLink(next, visited);
            // used has already advanced, so start + used is the image right after the current one.
            // A link anywhere else means the rest of this run does not belong to the chain.
            if (next != start + used) break;
        }
        // A run the chain left early: the next one is tried at twice the blocks it used.
        if (used < got) runLimit = std::max<std::uint32_t>(used, 1) * 2;
    }
}

TChainStatus TBlobFile::WriteChain(TFileCursor* cursor, std::uint32_t& first, std::int32_t blobId,
                                   std::span<const std::uint8_t> stored) {
    // An empty value frees the chain, and first becomes 0 when that succeeds.
    if (stored.empty()) return FreeChain(cursor, first, blobId);
    const std::uint32_t capacity = GetUnitDataSize();
    // The total size is kept in the block's 32-bit field, so a larger value is refused.
    if (capacity == 0 || stored.size() > UINT32_MAX) RaiseBlobError(KESTRA_INVALIDBLOBLEN);
    std::unordered_set<std::uint32_t> visited;
    TBlock* got = nullptr;
    if (first != 0) {
        CheckLink(first, visited);
        if (!GetBlock(cursor, got, first)) return TChainStatus::Changed;
    } else {
        if (!AllocateBlock(cursor, got)) return TChainStatus::Changed;
        // A freshly allocated block is recorded as visited, so a later reuse of the same block in
        // this walk raises.
        if (!visited.insert(got->UnitNumber()).second) {
            // No pin holds the block yet, so it is released by hand before the raise.
            ReleaseBuffer(got);
            RaiseCorrupt();
        }
        first = got->UnitNumber();
    }
    TBlockPin block(*this, got);
    block->SetBlobId(blobId);
    block->SetPriorBlock(0);
    // Only the first block carries the value's total size; each following block has it set to 0
    // below.
    block->SetBlobSize(static_cast<std::uint32_t>(stored.size()));

    std::size_t written = 0;
    while (true) {
        const auto wanted =
            static_cast<std::uint32_t>(std::min<std::size_t>(capacity, stored.size() - written));
        const std::uint32_t n = block->WriteData(0, wanted, stored.data() + written);
        written += n;
        if (n < wanted || written >= stored.size()) break;
        TBlock* following = nullptr;
        const std::uint32_t next = block->GetNextBlock();
        // The old chain's blocks are reused in order while they last, and new blocks are allocated
        // once the old chain runs out.
        if (next != 0) {
            CheckLink(next, visited);
            if (!GetBlock(cursor, following, next)) return TChainStatus::Changed;
        } else {
            if (!AllocateBlock(cursor, following)) return TChainStatus::Changed;
            // A block of this chain handed out by the free chain means both are damaged.
            if (!visited.insert(following->UnitNumber()).second) {
                ReleaseBuffer(following);
                RaiseCorrupt();
            }
        }
        // Links are set in both directions, and the new block is stamped with this value's id,
        // before the walk moves on to it.
        block->SetNextBlock(following->UnitNumber());
        following->SetPriorBlock(block->UnitNumber());
        following->SetBlobId(blobId);
        following->SetBlobSize(0);
        block.Reset(following);
    }
    if (written < stored.size()) RaiseBlobError(KESTRA_ENDOFBLOB);
    const std::uint32_t rest = block->GetNextBlock();
    // What is left of the old chain is cut off at the last written block and freed. Example: an
    // old chain of 4 blocks holding a value that now fits in 2 leaves blocks 3 and 4 to be freed.
    if (rest != 0) {
        CheckLink(rest, visited);
        block->SetNextBlock(0);
        TBlock* first_rest = nullptr;
        if (!GetBlock(cursor, first_rest, rest)) return TChainStatus::Changed;
        return FreeFrom(cursor, first_rest, blobId, visited);
    }
    return TChainStatus::Done;
}

TChainStatus TBlobFile::FreeChain(TFileCursor* cursor, std::uint32_t& first, std::int32_t blobId) {
    if (first == 0) return TChainStatus::Done;
    std::unordered_set<std::uint32_t> visited;
    CheckLink(first, visited);
    TBlock* got = nullptr;
    if (!GetBlock(cursor, got, first)) return TChainStatus::Changed;
    const TChainStatus status = FreeFrom(cursor, got, blobId, visited);
    // first is cleared only after a complete free. On Changed it keeps the old chain start.
    if (status == TChainStatus::Done) first = 0;
    return status;
}

TChainStatus TBlobFile::FreeFrom(TFileCursor* cursor, TBlock* start, std::int32_t blobId,
                                 std::unordered_set<std::uint32_t>& visited) {
    TBlockPin first(*this, start);
    // The whole chain is walked and checked before a block is freed: a damaged chain frees
    // nothing and leaves the free chain as it was.
    std::vector<std::uint32_t> rest;
    // The checking pass pins each block only briefly to read its next link, and records each block
    // number for the freeing pass below.
    for (std::uint32_t next = first->GetNextBlock(); next != 0;) {
        CheckLink(next, visited);
        TBlock* got = nullptr;
        if (!GetBlock(cursor, got, next)) return TChainStatus::Changed;
        TBlockPin block(*this, got);
        // A chain block that is pinned by anyone else is treated as damage before anything is
        // freed.
        if (block->PinCount() > 1) RaiseCorrupt();
        rest.push_back(next);
        next = block->GetNextBlock();
    }
    first->SetBlobId(blobId);
    FreeBlock(first.Get());
    for (const std::uint32_t n : rest) {
        TBlock* got = nullptr;
        // The blocks are fetched again by number, because the checking pass released each one as
        // it moved on.
        if (!GetBlock(cursor, got, n)) return TChainStatus::Changed;
        TBlockPin block(*this, got);
        block->SetBlobId(blobId);
        FreeBlock(block.Get());
    }
    return TChainStatus::Done;
}

// ---------------------------------------------------------------------------------------------
// TBlobBuffer

TBlobBuffer::TBlobBuffer(TFileCursor* cursor) : cursor_(cursor) {}

void TBlobBuffer::SetSize(std::uint32_t n) {
    if (n == value_.size()) return;
    Modified = true;
    if (n == 0) {
        // Swapping with an empty vector gives up the storage as well as the size.
        std::vector<std::uint8_t>().swap(value_);
    } else {
        // Growing zero-fills the new bytes; shrinking keeps the leading bytes.
        value_.resize(n, 0);
    }
}

void TBlobBuffer::AddRef() noexcept {
    // Stops at UINT16_MAX, the most the 16-bit count can hold, instead of wrapping to 0.
    if (openCount_ < UINT16_MAX) ++openCount_;
}

void TBlobBuffer::Release() noexcept {
    if (openCount_ > 0) --openCount_;
}

void TBlobBuffer::TakeSnapshot() {
    snapshot_ = value_;
}

void TBlobBuffer::Compress(TDataEngine& engine) {
    // Level 0 or an empty value is left as it is, so an empty value is stored as an empty chain.
    if (Field.CompressionLevel == 0 || value_.empty()) return;
    value_ = engine.CompressData(value_.data(), value_.size(), Field.CompressionLevel);
}

void TBlobBuffer::Decompress(TDataEngine& engine) {
    if (Field.CompressionLevel == 0 || value_.empty()) return;
    // The cap comes from the stored size. Example: a 1,000-byte stored value may inflate to at
    // most 1,032,000 bytes.
    value_ =
        engine.DecompressData(value_.data(), value_.size(),
                              static_cast<std::size_t>(MaxDecompressedBlobSize(value_.size())));
}

}  // namespace engine::storage
