// The plain and compressed copies of the engine's file layer (see FileLayer.h): a whole file
// copied into a new one, or into an open one at its position, and a stored copy read back.
//
// A compressed copy starts with the compression marker and the level, then holds chunks of
// kFileChunkSize bytes or less, each through the engine's compression hook (zlib when none is
// installed), each after its 4-byte little-endian length; a length of 0 or the end of the file
// ends it.
//
// Guarantees:
// - A copy into a new file that fails leaves no destination behind; every handle a copy opens
//   is closed on every path, an exception included.
// - A damaged chunk (a length beyond kMaxCompressedChunkSize, a chunk cut short, a stream that
//   does not inflate within its bound) raises KESTRA_UNCOMPRESS; a chunk the reading side would
//   refuse is never written (KESTRA_COMPRESS).
// - Progress is told 0 first and 100 last, and in between whenever it has risen by the step.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/Compression.h"
#include "engine/storage/Digest.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FileLayer.h"
#include "platform/core/LittleEndian.h"
namespace engine::storage {

// ---- Copies ----

namespace {

const TMD5Digest& CompressionMarker() {
    static const TMD5Digest digest = MD5String(kCompressionMarkerText);
    return digest;
}

// Reports 0 at the start, then the truncated percentage whenever it has risen by at least the
// step, and 100 at the end; nothing without a callback.
class TProgressReporter {
  public:
    TProgressReporter(const TCopyProgress& progress, int step, std::string_view name,
                      std::int64_t total)
        : progress_(progress), step_(step), name_(name), total_(total) {}

    void Start() { Report(0); }
    void Advance(std::int64_t done) {
        if (!progress_ || total_ <= 0) return;
        done = std::clamp<std::int64_t>(done, 0, total_);
        // Exact below 2^63 / 100 bytes; beyond that a near value is good enough for progress.
        const std::int64_t percent64 = done <= INT64_MAX / 100
                                           ? done * 100 / total_
                                           : done / std::max<std::int64_t>(total_ / 100, 1);
        const auto percent = static_cast<int>(std::min<std::int64_t>(percent64, 100));
        if (percent - last_ >= step_) Report(percent);
    }
    void Finish() { Report(100); }

  private:
    void Report(int percent) {
        if (!progress_) return;
        last_ = percent;
        progress_(name_, percent);
    }
    const TCopyProgress& progress_;
    int step_;
    std::string name_;
    std::int64_t total_;
    int last_ = 0;
};

// Writes all count bytes: 0, or the negative code of the failure.
std::int32_t WriteAll(TDataEngine& engine, TBaseFile& file, THandleId handle, const void* data,
                      std::int32_t count) {
    const std::int32_t put = file.Write(handle, data, count);
    if (put == count) return 0;
    if (put >= 0) errno = put == 0 && !file.HasHandle(handle) ? EBADF : ENOSPC;
    return -engine.TakeOSError();
}

// Reads up to count bytes: the number read, or the negative code of the failure.
std::int32_t ReadSome(TDataEngine& engine, TBaseFile& file, THandleId handle, void* data,
                      std::int32_t count) {
    const std::int32_t got = file.Read(handle, data, count);
    if (got >= 0) return got;
    return -engine.TakeOSError();
}

// The body of the copies into a file: marker and level when compressing, then the whole source
// from its start in chunks.
std::int32_t CopyInto(TDataEngine& engine, TBaseFile& source, THandleId sourceHandle, int step,
                      const TCopyProgress& progress, int level, TBaseFile& destination,
                      THandleId destinationHandle) {
    if (level < 0 || level > kMaxCompressionLevel) engine.RaiseError(KESTRA_COMPRESS);
    if (level > 0) {
        std::uint8_t header[kCompressedCopyHeaderSize];
        std::memcpy(header, CompressionMarker().data(), CompressionMarker().size());
        header[kCompressedCopyHeaderSize - 1] = static_cast<std::uint8_t>(level);
        const std::int32_t rc = WriteAll(engine, destination, destinationHandle, header,
                                         static_cast<std::int32_t>(sizeof header));
        if (rc < 0) return rc;
    }
    const std::int64_t total = source.Seek(sourceHandle, kSeekFromEnd, 0);
    if (source.Seek(sourceHandle, kSeekFromBeginning, 0) != 0) {
        if (errno == 0) errno = EBADF;
        return -engine.TakeOSError();
    }
    TProgressReporter reporter(progress, step, source.Name().view(), total);
    reporter.Start();
    std::vector<std::uint8_t> buffer(kFileChunkSize);
    std::int64_t copied = 0;
    for (;;) {
        const std::int32_t got =
            ReadSome(engine, source, sourceHandle, buffer.data(), kFileChunkSize);
        if (got < 0) return got;
        if (got > 0) {
            std::int32_t rc = 0;
            if (level > 0) {
                // Through the engine's compression hook (zlib when none is installed). A chunk
                // the reading side would refuse (none, or beyond its bound) is never written.
                const std::vector<std::uint8_t> packed =
                    engine.CompressData(buffer.data(), static_cast<std::size_t>(got), level);
                if (packed.empty() || packed.size() > kMaxCompressedChunkSize) {
                    engine.RaiseError(KESTRA_COMPRESS);
                }
                const auto length = static_cast<std::uint32_t>(packed.size());
                std::uint8_t prefix[4];
                platform::StoreU32LE(prefix, length);
                rc = WriteAll(engine, destination, destinationHandle, prefix, 4);
                if (rc == 0) {
                    rc = WriteAll(engine, destination, destinationHandle, packed.data(),
                                  static_cast<std::int32_t>(packed.size()));
                }
            } else {
                rc = WriteAll(engine, destination, destinationHandle, buffer.data(), got);
            }
            if (rc < 0) return rc;
            copied += got;
            reporter.Advance(copied);
        }
        if (got < kFileChunkSize) break;
    }
    reporter.Finish();
    return 0;
}

// Reads exactly count bytes; false when the file ends first (or fails).
bool ReadExactly(TBaseFile& file, THandleId handle, void* data, std::int32_t count) {
    return file.Read(handle, data, count) == count;
}

// Detects the marker of a compressed copy at the handle's position: true (position after the
// level byte) or false (position restored).
bool ReadCompressionHeader(TBaseFile& file, THandleId handle) {
    const std::int64_t start = file.Seek(handle, kSeekFromCurrent, 0);
    std::uint8_t header[kCompressedCopyHeaderSize];
    const std::int32_t got = file.Read(handle, header, kMD5DigestSize);
    if (got == static_cast<std::int32_t>(kMD5DigestSize) &&
        std::memcmp(header, CompressionMarker().data(), kMD5DigestSize) == 0) {
        file.Read(handle, header + kMD5DigestSize, 1);  // the level: informative only
        return true;
    }
    if (start >= 0) file.Seek(handle, kSeekFromBeginning, start);
    return false;
}

// Reads the next compressed chunk and inflates it (at most maxOutput bytes). False at the end
// of the chunks (a length of 0, or the end of the file before a length). A damaged chunk (a
// length beyond kMaxCompressedChunkSize, a chunk cut short, a stream that does not inflate within
// maxOutput) raises KESTRA_UNCOMPRESS.
bool ReadCompressedChunk(TDataEngine& engine, TBaseFile& file, THandleId handle,
                         std::vector<std::uint8_t>& packed, std::size_t maxOutput,
                         std::vector<std::uint8_t>& output) {
    std::uint8_t prefix[4];
    const std::int32_t got = file.Read(handle, prefix, 4);
    if (got <= 0) return false;
    if (got < 4) engine.RaiseError(KESTRA_UNCOMPRESS);
    const std::uint32_t length = platform::LoadU32LE(prefix);
    if (length == 0) return false;
    if (length > kMaxCompressedChunkSize) engine.RaiseError(KESTRA_UNCOMPRESS);
    packed.resize(length);
    if (!ReadExactly(file, handle, packed.data(), static_cast<std::int32_t>(length))) {
        engine.RaiseError(KESTRA_UNCOMPRESS);
    }
    output = engine.DecompressData(packed.data(), packed.size(), maxOutput);
    return true;
}

// Closes a handle through the registry when the scope ends (also by an exception); with
// deleteAfter the file is deleted after closing (a copy that did not finish).
class TScopedEngineFile {
  public:
    TScopedEngineFile(TDataEngine& engine, TBaseFile* file, bool inMemory, THandleId handle,
                      std::string name, bool deleteAfter)
        : engine_(engine),
          file_(file),
          inMemory_(inMemory),
          handle_(handle),
          name_(std::move(name)),
          deleteAfter_(deleteAfter) {}
    ~TScopedEngineFile() { Close(); }
    TScopedEngineFile(const TScopedEngineFile&) = delete;
    TScopedEngineFile& operator=(const TScopedEngineFile&) = delete;

    void Keep() { deleteAfter_ = false; }
    std::int32_t Close() {
        if (file_ == nullptr) return 0;
        const std::int32_t rc = CloseEngineFile(engine_, file_, inMemory_, handle_);
        file_ = nullptr;
        if (deleteAfter_) DeleteEngineFile(engine_, name_, inMemory_);
        return rc;
    }

  private:
    TDataEngine& engine_;
    TBaseFile* file_;
    bool inMemory_;
    THandleId handle_;
    std::string name_;
    bool deleteAfter_;
};

// Reads the body of one copy whose header has been read (compressed chunks, or plain bytes) and
// hands each piece to the sink. With a limit (0 or more) it stops once that many bytes are
// produced and a source that ends first gives -KESTRA_READERR; without one (-1) it reads to the
// end of the chunks or of the file. Progress counts produced bytes, or with bySource the source
// bytes read since the body began. 0, or a negative code.
template <typename Sink>
std::int32_t ReadCopyBody(TDataEngine& engine, TBaseFile& source, THandleId sourceHandle,
                          bool compressed, std::int64_t limit, TProgressReporter* reporter,
                          bool bySource, Sink&& sink) {
    const bool bounded = limit >= 0;
    const std::int64_t bodyStart = source.Seek(sourceHandle, kSeekFromCurrent, 0);
    std::int64_t produced = 0;
    auto advance = [&](std::int32_t count) {
        produced += count;
        if (reporter == nullptr) return;
        reporter->Advance(bySource ? source.Seek(sourceHandle, kSeekFromCurrent, 0) - bodyStart
                                   : produced);
    };
    if (reporter != nullptr) reporter->Start();
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> packed;
    for (;;) {
        if (bounded && produced >= limit) break;
        const std::int32_t want = static_cast<std::int32_t>(
            bounded ? std::min<std::int64_t>(kFileChunkSize, limit - produced) : kFileChunkSize);
        std::int32_t got = 0;
        if (compressed) {
            if (!ReadCompressedChunk(engine, source, sourceHandle, packed,
                                     static_cast<std::size_t>(want), buffer)) {
                break;
            }
            got = static_cast<std::int32_t>(buffer.size());
        } else {
            buffer.resize(kFileChunkSize);
            got = ReadSome(engine, source, sourceHandle, buffer.data(), want);
            if (got < 0) return got;
        }
        if (got > 0) {
            const std::int32_t rc = sink(buffer.data(), got);
            if (rc < 0) return rc;
            advance(got);
        }
        if (!compressed && got < want) break;
    }
    if (bounded && produced < limit) return -KESTRA_READERR;
    if (reporter != nullptr) reporter->Finish();
    return 0;
}

}  // namespace

std::int32_t CopyToNamedFile(TDataEngine& engine, TBaseFile& source, THandleId sourceHandle,
                             int step, const TCopyProgress& progress, int level,
                             std::string_view destinationName, bool inMemory) {
    if (level < 0 || level > kMaxCompressionLevel) engine.RaiseError(KESTRA_COMPRESS);
    TBaseFile* destination = nullptr;
    const THandleId handle =
        CreateEngineFile(engine, destinationName, {.InMemory = inMemory}, &destination);
    if (handle < 0) return handle;
    TScopedEngineFile scoped(engine, destination, inMemory, handle, std::string(destinationName),
                             true);
    const std::int32_t rc =
        CopyInto(engine, source, sourceHandle, step, progress, level, *destination, handle);
    if (rc < 0) return rc;
    scoped.Keep();
    return scoped.Close();
}

std::int32_t CopyFromNamedFile(TDataEngine& engine, TBaseFile& destination,
                               THandleId destinationHandle, int step, const TCopyProgress& progress,
                               std::string_view sourceName, bool inMemory) {
    bool readOnly = true;
    bool readOnlyAttribute = false;
    TBaseFile* source = nullptr;
    const THandleId handle =
        OpenEngineFile(engine, sourceName, {.InMemory = inMemory, .Exclusive = true}, readOnly,
                       readOnlyAttribute, &source);
    if (handle < 0) return handle;
    TScopedEngineFile scoped(engine, source, inMemory, handle, std::string(sourceName), false);
    const std::int64_t size = source->Seek(handle, kSeekFromEnd, 0);
    source->Seek(handle, kSeekFromBeginning, 0);
    const bool compressed = ReadCompressionHeader(*source, handle);
    // Progress runs over the source's bytes after the marker and level.
    const std::int64_t total =
        compressed ? std::max<std::int64_t>(size - kCompressedCopyHeaderSize, 0) : size;
    TProgressReporter reporter(progress, step, source->Name().view(), total);
    const std::int32_t rc =
        ReadCopyBody(engine, *source, handle, compressed, -1, &reporter, true,
                     [&](const std::uint8_t* data, std::int32_t count) {
                         return WriteAll(engine, destination, destinationHandle, data, count);
                     });
    if (rc < 0) return rc;
    return scoped.Close();
}

std::int32_t CopyEngineFile(TDataEngine& engine, TBaseFile& source, THandleId sourceHandle,
                            int step, const TCopyProgress& progress, int level,
                            TBaseFile& destination, THandleId destinationHandle) {
    return CopyInto(engine, source, sourceHandle, step, progress, level, destination,
                    destinationHandle);
}

std::int32_t CopyFromOpenFile(TDataEngine& engine, TBaseFile& destination,
                              THandleId destinationHandle, int step, const TCopyProgress& progress,
                              std::int64_t storedLength, TBaseFile& source,
                              THandleId sourceHandle) {
    if (destination.Seek(destinationHandle, kSeekFromBeginning, 0) != 0) {
        if (errno == 0) errno = EBADF;
        return -engine.TakeOSError();
    }
    TProgressReporter reporter(progress, step, source.Name().view(), storedLength);
    const bool compressed = ReadCompressionHeader(source, sourceHandle);
    return ReadCopyBody(engine, source, sourceHandle, compressed,
                        std::max<std::int64_t>(storedLength, 0), &reporter, false,
                        [&](const std::uint8_t* data, std::int32_t count) {
                            return WriteAll(engine, destination, destinationHandle, data, count);
                        });
}

std::int32_t SkipStoredCopy(TDataEngine& engine, TBaseFile& file, THandleId handle,
                            std::int64_t storedLength) {
    const bool compressed = ReadCompressionHeader(file, handle);
    return ReadCopyBody(engine, file, handle, compressed, std::max<std::int64_t>(storedLength, 0),
                        nullptr, false, [](const std::uint8_t*, std::int32_t) { return 0; });
}

}  // namespace engine::storage
