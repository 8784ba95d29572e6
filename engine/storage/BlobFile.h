// The BLOB file of a table (".blb"), its blocks, the block chains and the BLOB buffer.
//
// A table with BLOB fields keeps their values in chains of fixed-size blocks (TBlock: an 18-byte
// header and B - 18 data bytes) in a buffered file (TBlobFile). Free blocks form one chain
// through their next links. A value a cursor works on is held whole in memory in a TBlobBuffer,
// which compresses it before it is written and decompresses it after it is read when the field
// asks for compression: the stored bytes are then exactly the output of the engine's
// compression operation (by default one zlib stream, RFC 1950), with no header of their own.
//
// Guarantees:
// - Every block read from the file is checked before use: used bytes within B - 18, previous
//   and next links within the file's block count; a block that fails gives KESTRA_MEMOCORRUPT
//   and never reaches the cache.
// - TBlock.ReadData and TBlock.WriteData never step outside the block: a write whose end
//   (offset + n) lies beyond B - 18 gives KESTRA_INVALIDBLOBLEN; a read copies at most the used
//   bytes after the offset and nothing when the offset is at or past them.
// - The chain walks (ReadChain, WriteChain, FreeChain) visit each block at most once: every
//   link must lie within the file's block count and lead to a block not seen before in the
//   walk, so a damaged chain (a cycle, a link out of the file) gives KESTRA_MEMOCORRUPT and
//   never a hang. A value's total size must fit the blocks the file has. Freeing walks and
//   checks the whole chain before it frees a block, so a damaged chain frees nothing. A block taken
//   from the free chain is checked first (within the file, not pinned elsewhere, its next link
//   within the file and not to itself).
// - Decompression never produces more than a zlib stream of the stored size can legitimately
//   inflate to (kMaxBlobInflateRatio x the stored size, at most kMaxBlobValueSize); beyond that
//   KESTRA_UNCOMPRESS.
//
// The caller (the table object and the cursor) sets the block size B of the data header before
// the file is opened or created, releases every block it got, and decides what a "changed"
// result means (another process rewrote the value: re-read the record and try again).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/storage/BufferCache.h"
#include "engine/storage/Support.h"
#include "engine/storage/TableFormats.h"
#include "engine/storage/VerifyReport.h"

namespace engine::storage {

class TBlobFile;

// The largest value a BLOB buffer holds after decompression (values are addressed with 32-bit
// signed sizes and offsets).
inline constexpr std::uint64_t kMaxBlobValueSize = 2147483647;
// The most a deflate stream can expand (1,032 output bytes per input byte at best).
inline constexpr std::uint64_t kMaxBlobInflateRatio = 1032;
// The BLOB file's read-ahead limit (blocks).
inline constexpr std::uint32_t kBlobReadAheadLimit = 1;
// A chain read reads consecutive blocks the cache does not hold past it, at most this many
// bytes a read.
inline constexpr std::uint32_t kMaxChainRunBytes = 1024 * 1024;

// ---- TBlock ----

class TBlock : public TBuffer {
  public:
    explicit TBlock(TBlobFile& file);

    void Assign(const TBuffer& other) override;
    void Clear(int indexSlot) override;
    // Deciphers the B-byte image when the table is encrypted, checks and takes it.
    void LoadFromDisk(std::uint8_t* image) override;
    void SaveToDisk(std::uint8_t* image) override;

    // Every setter marks the block dirty only when the value changes.
    std::uint16_t GetUsedSize() const noexcept { return used_; }
    // KESTRA_INVALIDBLOBLEN above B - 18.
    void SetUsedSize(std::uint32_t n);
    std::uint32_t GetBlobSize() const noexcept { return totalSize_; }
    void SetBlobSize(std::uint32_t size);
    std::int32_t GetBlobId() const noexcept { return blobId_; }
    void SetBlobId(std::int32_t id);
    std::uint32_t GetPriorBlock() const noexcept { return prevBlock_; }
    void SetPriorBlock(std::uint32_t block);
    std::uint32_t GetNextBlock() const noexcept { return nextBlock_; }
    void SetNextBlock(std::uint32_t block);

    // Copies min(n, used - offset) bytes from the offset (none when the offset is at or past
    // the used bytes); n above B - 18 gives KESTRA_INVALIDBLOBLEN. Returns the count copied.
    std::uint32_t ReadData(std::uint32_t offset, std::uint32_t n, void* target) const;
    // Copies n bytes in at the offset and makes offset + n the used bytes; an end beyond
    // B - 18 gives KESTRA_INVALIDBLOBLEN. Returns n.
    std::uint32_t WriteData(std::uint32_t offset, std::uint32_t n, const void* source);

    // B - 18.
    std::uint32_t Capacity() const noexcept;

  private:
    TBlobFile& BlobFile() const noexcept;

    std::uint32_t prevBlock_ = 0;
    std::uint32_t nextBlock_ = 0;
    std::uint16_t used_ = 0;
    std::int32_t blobId_ = 0;
    std::uint32_t totalSize_ = 0;
};

// What a chain walk found.
enum class TChainStatus : std::uint8_t {
    Done,
    // The table's caches were dropped on the way (another process changed the table), or a
    // block carries another BLOB id than the value's: the value changed under the caller.
    Changed,
};

// ---- TBlobFile ----

class TBlobFile final : public TLinkedUnitFile<TBlobHeader> {
  public:
    TBlobFile(TDataEngine& engine, TTableFileOwner* owner);

    // The BLOB block size B of the table's data header; set before Open and CreateFile.
    void SetBlockSize(std::uint32_t blockSize) noexcept { blockSize_ = blockSize; }
    std::uint32_t BlockSize() const noexcept { return blockSize_; }

    // ---- The engine file ----
    // Opens and reads the header: KESTRA_OLDVERSION or KESTRA_BADSIGNATURE when it is not
    // acceptable; sizes the cache.
    void Open() override;
    // Creates the file with a new header (version 6, current signature, next block 1), marked
    // changed; the caller writes it.
    void CreateFile() override;

    // ---- The buffered file ----
    std::unique_ptr<TBuffer> NewBuffer() override;
    [[noreturn]] void RaiseCorrupt() override;
    std::uint32_t GetMaxBuffers() override;
    std::uint32_t GetMaxReadAhead() override { return kBlobReadAheadLimit; }
    std::uint32_t GetDiskUnitSize() const override { return blockSize_; }
    std::uint32_t GetUnitDataSize() const override;
    std::int64_t GetUnitAreaStart() const override {
        return static_cast<std::int64_t>(kBlobBlockAreaStart);
    }
    std::uint32_t GetMruProbeCount() const override { return 4; }
    std::uint32_t GetGrowthStep() const override { return 32; }
    // The smaller of the blocks the cursor still needs and the read-ahead limit.
    std::int32_t GetReadAheadCount(TFileCursor* cursor, TReadAheadDirection direction) override;
    // Truncates the file at 512 and resets the header (no blocks).
    void Empty() override;
    // KESTRA_HEADERCORRUPT when the free block head is not a valid block pointer.
    void VerifyHeader() override;
    bool RepairHeader(TFileCursor* cursor, bool verifyOnly) override {
        return RepairBlobFile(cursor, verifyOnly);
    }

    // ---- Header ----
    // The head of the free block chain, or the next block number when the chain is empty.
    std::uint32_t GetFreeBlockHead() const noexcept { return GetFreeHead(); }
    void SetFreeBlockHead(std::uint32_t block) { SetFreeHead(block); }
    // True when the file has no blocks and n is 0, or it has blocks and 0 <= n <= block count.
    bool IsValidBlockPointer(std::int64_t n) const noexcept { return IsValidUnitPointer(n); }

    // Logs one line per defect and, unless verifying only, fixes it; true when none was found.
    bool RepairBlobFile(TFileCursor* cursor, bool verifyOnly);

    // ---- Blocks ----
    // Block n, pinned; false when the table's caches were dropped.
    bool GetBlock(TFileCursor* cursor, TBlock*& block, std::uint32_t n);
    // A block from the free chain (checked) or at the end of the file, cleared, pinned and
    // dirty; false when the caches were dropped.
    bool AllocateBlock(TFileCursor* cursor, TBlock*& block);
    // Puts a pinned block on the free chain (its next link becomes the old head).
    void FreeBlock(TBlock* block);

    // ---- Chains ----
    // Reads the stored bytes of the value whose chain starts at first and whose blocks carry
    // blobId. An empty value for first 0. KESTRA_ENDOFBLOB when the chain ends before the total
    // size of its first block; KESTRA_MEMOCORRUPT for a damaged chain.
    TChainStatus ReadChain(TFileCursor* cursor, std::uint32_t first, std::int32_t blobId,
                           std::vector<std::uint8_t>& stored);
    // Writes stored as the chain of the value: over the blocks of the chain at first (0: a
    // new chain, first receives its first block), with new blocks as needed, every block
    // stamped with blobId; blocks left over from the old chain go to the free chain. An empty
    // value frees the chain (first becomes 0).
    TChainStatus WriteChain(TFileCursor* cursor, std::uint32_t& first, std::int32_t blobId,
                            std::span<const std::uint8_t> stored);
    // Stamps every block of the chain at first with blobId and puts it on the free chain; first
    // becomes 0.
    TChainStatus FreeChain(TFileCursor* cursor, std::uint32_t& first, std::int32_t blobId);

    // Raises code naming the table (KESTRA_INVALIDBLOBLEN, KESTRA_ENDOFBLOB, ...).
    [[noreturn]] void RaiseBlobError(TEngineErrorCode code) const;

    // Deciphers a block image read from the file (B bytes, in place) when the table is
    // encrypted and returns its checked header: used bytes within B - 18, links within the
    // block count; KESTRA_MEMOCORRUPT otherwise.
    TBlockHeader OpenBlockImage(std::uint8_t* image);

  private:
    // The header tests, one defect family each. CheckBlockArea returns the count of whole blocks.
    std::int64_t CheckBlockArea(TVerifyReport& report);
    void CheckBlockCount(TVerifyReport& report, std::int64_t blocks);
    void CheckFreeBlockHead(TVerifyReport& report);
    TChainStatus ReadChainInto(TFileCursor* cursor, std::uint32_t first, std::int32_t blobId,
                               std::vector<std::uint8_t>& stored);
    // The chain's blocks from next on that no buffer holds, read a run of consecutive blocks at
    // a time past the cache (at most runLimit blocks a read), their bytes appended at read; next
    // becomes the first block left to read (a cached one, or 0 when the value is read or its
    // chain ends), runLimit the length the next run is tried at.
    TChainStatus ReadUncachedBlocks(std::uint32_t& next, std::int32_t blobId,
                                    std::vector<std::uint8_t>& stored, std::uint64_t& read,
                                    std::uint32_t& runLimit,
                                    std::unordered_set<std::uint32_t>& visited);
    // The next block of a walk: a link within the file not seen before, else MEMOCORRUPT.
    void CheckLink(std::uint32_t link, std::unordered_set<std::uint32_t>& visited);
    // Frees the blocks from block on (pinned by the caller, released here).
    TChainStatus FreeFrom(TFileCursor* cursor, TBlock* block, std::int32_t blobId,
                          std::unordered_set<std::uint32_t>& visited);

    std::uint32_t blockSize_ = 0;
    // The images of a run of blocks read past the cache.
    std::vector<std::uint8_t> runArea_;
};

// ---- TBlobBuffer ----

// Open modes of a BLOB buffer.
enum class TBlobOpenMode : std::uint8_t {
    Read = 1,
    ReadWrite = 2,
    // Opened for a trigger or the text index; never written back.
    ReadSnapshot = 3,
};

// The buffer belongs to the cursor that opened the value; it knows that cursor only through the
// storage seam the cursor implements (a layer above turns it back into its own cursor type).
class TBlobBuffer : public TSafeObject {
  public:
    explicit TBlobBuffer(TFileCursor* cursor);
    ~TBlobBuffer() override = default;

    TFileCursor* Cursor() const noexcept { return cursor_; }

    // Fields in the order of the handle's record.
    bool Modified = false;
    std::int32_t BlobId = 0;
    TFieldDescriptor Field{};
    std::uint32_t FirstBlock = 0;
    std::int32_t RecordSlot = 0;
    TBlobOpenMode OpenMode = TBlobOpenMode::Read;
    bool FreeWhenDone = false;

    const std::vector<std::uint8_t>& Value() const noexcept { return value_; }
    std::vector<std::uint8_t>& Value() noexcept { return value_; }
    std::uint32_t Size() const noexcept { return static_cast<std::uint32_t>(value_.size()); }
    const std::vector<std::uint8_t>& Snapshot() const noexcept { return snapshot_; }
    std::uint16_t OpenCount() const noexcept { return openCount_; }

    // When n differs from the size: marks the value modified and resizes it to exactly n bytes
    // (new bytes zero; 0 frees the data).
    void SetSize(std::uint32_t n);
    void AddRef() noexcept;
    // Not below 0.
    void Release() noexcept;
    // The snapshot becomes a copy of the value.
    void TakeSnapshot();
    // With a compression level above 0 and a value: the value becomes the engine's compressed
    // form at that level (KESTRA_COMPRESS on failure). The modified flag stays.
    void Compress(TDataEngine& engine);
    // With a compression level above 0 and a value: the value becomes the engine's decompressed
    // form, capped as the header says (KESTRA_UNCOMPRESS on failure or beyond the cap).
    void Decompress(TDataEngine& engine);

  private:
    TFileCursor* cursor_;
    std::vector<std::uint8_t> value_;
    std::vector<std::uint8_t> snapshot_;
    std::uint16_t openCount_ = 0;
};

// The most bytes a stored (compressed) value of storedSize bytes may decompress to.
std::uint64_t MaxDecompressedBlobSize(std::uint64_t storedSize) noexcept;

}  // namespace engine::storage
