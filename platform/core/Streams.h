// Byte streams: the TStream base, a memory stream and a file stream.
//
// A stream has a position and a size; Read and Write move the position by what they transfer
// and answer the count moved (a short read at the end is not an error). Seek answers the new
// position, or -1 (position unchanged) when the target would be negative or beyond
// MaxStreamPosition. ReadBuffer/WriteBuffer insist on the whole count and raise
// EReadError/EWriteError otherwise. Positions past the end are allowed: reading there gives 0
// bytes, writing there fills the gap with zeros. A memory stream never holds more than
// MaxMemoryStreamSize bytes; a larger size is refused with EStreamError instead of a huge
// allocation. A file stream opens its file with O_CLOEXEC, transfers with pread/pwrite (looping
// on short transfers and EINTR) and closes it when destroyed. Streams are not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Exceptions.h"

namespace platform {

class EStreamError : public Exception {
  public:
    using Exception::Exception;
};
class EReadError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

inline constexpr std::int64_t MaxStreamPosition = INT64_MAX / 2;
inline constexpr std::int64_t MaxMemoryStreamSize = 0x7FFF'FFFF;  // 2 GiB - 1

class TStream {
  public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(std::int64_t newSize) = 0;
    // The size; the default seeks to the end and back.
    virtual std::int64_t Size();

    std::int64_t Position();
    void SetPosition(std::int64_t position);  // EStreamError for an invalid position

    void ReadBuffer(void* buffer, std::int64_t count);         // EReadError when short
    void WriteBuffer(const void* buffer, std::int64_t count);  // EWriteError when short
    // Copies count bytes from source's position (count 0: all of source, from its start).
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

    const std::uint8_t* Memory() const { return data_.data(); }
    std::uint8_t* Memory() { return data_.data(); }
    std::string_view View() const {
        return {reinterpret_cast<const char*>(data_.data()), data_.size()};
    }
    void Clear();
    // Replace the content with all of source (from its start) / a file's bytes; position 0.
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& fileName);
    // Write the whole content to a stream / to a new file.
    void SaveToStream(TStream& target);
    void SaveToFile(const std::string& fileName);

  private:
    std::vector<std::uint8_t> data_;
    std::int64_t position_ = 0;
};

// Open modes: one access mode, or fmCreate, either with share flags. The share flags are accepted
// and not enforced (share modes are the file layer's business).
enum : std::uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

class TFileStream : public TStream {
  public:
    // fileName is UTF-8. fmCreate (with or without share flags) creates or truncates the file
    // (read-write); otherwise the
    // file must exist. Failures raise EFCreateError / EFOpenError naming the file and the cause.
    TFileStream(const std::string& fileName, std::uint16_t mode);
    ~TFileStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;  // EStreamError on failure
    std::int64_t Size() override;

    const std::string& FileName() const { return fileName_; }
    int Handle() const { return fd_; }
    void FlushBuffers();  // EWriteError on failure

  private:
    std::string fileName_;
    int fd_ = -1;
    std::int64_t position_ = 0;
};

}  // namespace platform
