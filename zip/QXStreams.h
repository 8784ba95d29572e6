// The byte streams the zip writer reads sources from and writes archives to: a file stream on a
// Linux path (pread/pwrite at its own position, looping over short transfers and EINTR) and a
// growable memory stream.
//
// A stream is used by one thread at a time. Read and Write return the bytes transferred; a short
// count means end of data or an error (ErrorCode() then tells errno). Positions and sizes are
// 64-bit. The file stream closes its descriptor when destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zipwriter {

class TQXStream {
public:
    virtual ~TQXStream() = default;
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    virtual std::int64_t Size() const = 0;
    // Cuts or extends the stream; the position stays.
    virtual bool SetSize(std::int64_t size) = 0;
    // Writes the file's buffers to the disk; memory streams do nothing.
    virtual bool Flush() { return true; }
    virtual bool IsFile() const { return false; }

    std::int64_t Position() const { return position_; }
    void Seek(std::int64_t position) { position_ = position < 0 ? 0 : position; }
    int ErrorCode() const { return error_; }

protected:
    std::int64_t position_ = 0;
    int error_ = 0;
};

class TQXFileStream : public TQXStream {
public:
    enum class Mode { Create, OpenRead, OpenReadWrite };

    // Opens or creates the file; throws platform::Exception naming the file on failure
    // ("Cannot create file "%s". %s" or "Cannot open file "%s". %s"). Create replaces an
    // existing file.
    TQXFileStream(const std::string& path, Mode mode);
    ~TQXFileStream() override;
    TQXFileStream(const TQXFileStream&) = delete;
    TQXFileStream& operator=(const TQXFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Size() const override;
    bool SetSize(std::int64_t size) override;
    bool Flush() override;
    bool IsFile() const override { return true; }
    const std::string& Path() const { return path_; }

    // Opens without throwing; nullptr and errno on failure.
    static std::unique_ptr<TQXFileStream> TryOpen(const std::string& path, Mode mode);

private:
    TQXFileStream(const std::string& path, int fd) : fd_(fd), path_(path) {}
    int fd_ = -1;
    std::string path_;
};

class TQXMemoryStream : public TQXStream {
public:
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
    bool SetSize(std::int64_t size) override;
    const std::vector<std::uint8_t>& Data() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
};

}  // namespace zipwriter
