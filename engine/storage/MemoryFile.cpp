// The in-memory files of the database "Memory" (see TMemoryFile in FileLayer.h): chunks of
// kFileChunkSize bytes that live until the file is deleted or the engine stops.
//
// Guarantees:
// - A file cut to a shorter length keeps its chunks and clears neither them nor new ones: only
//   the gap a write beyond the end (or an end set further) leaves is cleared, so that a gap
//   reads as zeros.
// - Writes pass the layer's write hooks (WriteFailsNow) as the writes to disk do.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/storage/FileLayer.h"
namespace engine::storage {

// ---- TMemoryFile ----

TMemoryFile::TMemoryFile(TDataEngine* engine) : TBaseFile(engine) {}

TMemoryFile::~TMemoryFile() = default;

THandleId TMemoryFile::CreateFile() {
    TFileAccess access(*this);
    SetCapacity(0);
    return TBaseFile::CreateFile();
}

void TMemoryFile::SetCapacity(std::int64_t size) {
    TFileAccess access(*this);
    if (size <= 0) {
        chunks_.clear();
        return;
    }
    const std::int64_t needed = (size + kFileChunkSize - 1) / kFileChunkSize;
    while (static_cast<std::int64_t>(chunks_.size()) < needed) {
        // Not cleared: nothing reads a byte beyond the end before it is written (Write).
        chunks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kFileChunkSize));
    }
}

void TMemoryFile::CopyOut(std::int64_t position, void* buffer, std::int32_t count) const {
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const auto chunk = static_cast<std::size_t>(position / kFileChunkSize);
        const auto offset = static_cast<std::int32_t>(position % kFileChunkSize);
        const std::int32_t n = std::min(count, kFileChunkSize - offset);
        std::memcpy(out, chunks_[chunk].get() + offset, static_cast<std::size_t>(n));
        out += n;
        position += n;
        count -= n;
    }
}

void TMemoryFile::CopyIn(std::int64_t position, const void* buffer, std::int32_t count) {
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        const auto chunk = static_cast<std::size_t>(position / kFileChunkSize);
        const auto offset = static_cast<std::int32_t>(position % kFileChunkSize);
        const std::int32_t n = std::min(count, kFileChunkSize - offset);
        if (in != nullptr) {
            std::memcpy(chunks_[chunk].get() + offset, in, static_cast<std::size_t>(n));
            in += n;
        } else {
            std::memset(chunks_[chunk].get() + offset, 0, static_cast<std::size_t>(n));
        }
        position += n;
        count -= n;
    }
}

bool TMemoryFile::ReadAtFromMemory(THandleId id, std::int64_t offset, void* buffer,
                                   std::int32_t count) {
    // ReadAt's seek and read in one hold, copied straight from the chunks; a read that
    // would come short is left to ReadAt.
    if (count <= 0 || offset < 0) return false;
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    if (handle == nullptr || offset > size_ || count > size_ - offset) return false;
    CopyOut(offset, buffer, count);
    handle->Position = offset + count;
    return true;
}

std::int32_t TMemoryFile::ReadAt(THandleId id, std::int64_t offset, void* buffer,
                                 std::int32_t count) {
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    // The cases the seek refuses take their own answers.
    if (handle == nullptr || offset < 0) return TBaseFile::ReadAt(id, offset, buffer, count);
    // As the seek then Read: the handle at offset, moved past the bytes the file has there.
    handle->Position = offset;
    if (count <= 0 || offset > size_) return 0;
    const std::int32_t n =
        count > size_ - offset ? static_cast<std::int32_t>(size_ - offset) : count;
    handle->Position = offset + n;
    if (n > 0) CopyOut(offset, buffer, n);
    return n;
}

std::int32_t TMemoryFile::Read(THandleId id, void* buffer, std::int32_t count) {
    TFileAccess access(*this);
    const TFileHandle* handle = FindHandle(id);
    if (handle == nullptr) return 0;
    const std::int64_t position = handle->Position;
    const std::int32_t n = TBaseFile::Read(id, buffer, count);
    if (n > 0) CopyOut(position, buffer, n);
    return n;
}

std::int32_t TMemoryFile::Write(THandleId id, const void* buffer, std::int32_t count) {
    TFileAccess access(*this);
    return WriteAtHandle(FindHandle(id), buffer, count);
}

std::int32_t TMemoryFile::CutAt(THandleId id, std::int64_t size) {
    TFileAccess access(*this);
    TFileHandle* handle = FindHandle(id);
    // The cases the seek refuses take their own answers.
    if (handle == nullptr || size < 0) return TBaseFile::CutAt(id, size);
    handle->Position = size;
    return WriteAtHandle(handle, nullptr, 0);
}

std::int32_t TMemoryFile::WriteAtHandle(TFileHandle* handle, const void* buffer,
                                        std::int32_t count) {
    NoteWrite();
    if (WriteFailsNow(Name().view())) return -1;
    if (handle == nullptr) return 0;
    const std::int64_t position = handle->Position;
    if (ReadOnly()) {
        errno = EACCES;
        return -1;
    }
    if (count < 0 || position < 0 || position > kMaxMemoryFileSize - count ||
        (count > 0 && buffer == nullptr)) {
        errno = count < 0 || position < 0 || buffer == nullptr ? EINVAL : EFBIG;
        return -1;
    }
    try {
        if (count == 0 && position == 0) {
            SetCapacity(0);
        } else if (position + count > Capacity()) {
            SetCapacity(position + count);
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    // The bytes before the end are the ones written; those beyond it are whatever a chunk held
    // (a cut keeps them, a new chunk is not cleared), so the file growing past its end over a
    // gap (a write beyond the end, or an end set further) shows zeros there. A cut, or a
    // write that starts at or before the end, clears nothing.
    if (position > size_) CopyIn(size_, nullptr, static_cast<std::int32_t>(position - size_));
    if (count > 0) CopyIn(position, buffer, count);
    // The handle's bookkeeping as TBaseFile::Write keeps it (the position checked above).
    if (count == 0) {
        size_ = position;
        return 0;
    }
    handle->Position = position + count;
    size_ = std::max(size_, handle->Position);
    return count;
}

}  // namespace engine::storage
