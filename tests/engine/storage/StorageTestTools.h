// Shared fixtures of the storage tests (the temporary folder and the forked peers come from
// tests/support): an owner standing in for the table (with an XOR "cipher" that shows where
// enciphering runs), a cursor that collects log lines, error capture, whole-file reads, byte
// patches and hex bytes, and field descriptors laid out in position order.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/BufferCache.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace engine::storage::storagetest {

using Bytes = std::vector<std::uint8_t>;

using testsupport::ChildProcess;
using testsupport::CommandPeer;
using testsupport::ForkedPeer;
using testsupport::PeerCommand;
using testsupport::RunInChild;
using testsupport::TempFolder;

// The whole content of the file as text, empty when it cannot be read.
inline std::string ReadAll(const std::string& name) {
    return testsupport::ReadWholeFile(name);
}

// The fcntl lock of the type on the bytes [start, start + length).
inline struct flock ByteRange(short type, std::int64_t start, std::int64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

// The bytes written as hex digit pairs ("0aff" gives 0x0a 0xff); a last odd digit is ignored.
inline Bytes FromHex(std::string_view hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// The table as one table file sees it. The cipher XORs with key either every byte
// (cipherBlock 1) or only whole groups of cipherBlock bytes, as a block cipher would.
class TXorOwner : public TTableFileOwner {
  public:
    TXorOwner(std::string table, std::string database, std::uint8_t key, std::size_t cipherBlock,
              bool strictChangeDetection)
        : table_(std::move(table)),
          database_(std::move(database)),
          key_(key),
          cipherBlock_(cipherBlock),
          strict_(strictChangeDetection) {}

    std::string_view TableDisplayName() const override { return table_; }
    std::string_view DatabaseName() const override { return database_; }
    bool InTransaction() const override { return false; }
    bool IsExclusive() const override { return true; }
    bool HasUnflushedWrites() const override { return written; }
    void MarkWritten() override { written = true; }
    bool ForceBufferFlush() const override { return false; }
    bool StrictChangeDetection() const override { return strict_; }
    bool ReadLockForMiss() override { return false; }
    bool IsEncrypted() const override { return encrypted; }
    void EncryptBuffer(std::uint8_t* buffer, std::size_t count) override { Xor(buffer, count); }
    void DecryptBuffer(std::uint8_t* buffer, std::size_t count) override { Xor(buffer, count); }

    bool written = false;
    bool encrypted = false;

  private:
    void Xor(std::uint8_t* buffer, std::size_t count) const {
        for (std::size_t i = 0; i + cipherBlock_ <= count; i += cipherBlock_) {
            for (std::size_t j = 0; j < cipherBlock_; ++j) buffer[i + j] ^= key_;
        }
    }

    std::string table_;
    std::string database_;
    std::uint8_t key_;
    std::size_t cipherBlock_;
    bool strict_;
};

// A cursor that keeps the log lines of verification and repair.
class TLogCursor : public TFileCursor {
  public:
    std::int32_t RecordsToReadAhead(TReadAheadDirection) override { return 1; }
    std::int32_t BlobBlocksNeeded() override { return blobBlocks; }
    void LogMessage(std::string_view line) override { lines.emplace_back(line); }

    std::vector<std::string> lines;
    std::int32_t blobBlocks = 1;
};

// The engine error code the action raised, 0 when it raised none; with database, the
// database the error names.
inline int ErrorCodeOf(const std::function<void()>& action, std::string* database = nullptr) {
    try {
        action();
    } catch (const EKESTRAEngineError& error) {
        if (database != nullptr) *database = error.ContextDatabase();
        return error.ErrorCode();
    }
    return 0;
}

inline Bytes ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void PatchFile(const std::string& name, std::size_t offset, const Bytes& bytes) {
    std::fstream out(name, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A field of the type with its physical size (number and offset left to Laid).
inline TFieldDescriptor Field(std::string_view name, TFieldDataType type, std::uint16_t size = 0,
                              TFieldSubType subType = TFieldSubType::None) {
    TFieldDescriptor field;
    field.Name.assign(name);
    field.DataType = type;
    field.SubType = subType;
    field.Size = size;
    field.PhysicalSize = static_cast<std::uint16_t>(FieldPhysicalSize(type, subType, size));
    return field;
}

// The fields numbered 1, 2, ... and given their record offsets in position order.
inline std::vector<TFieldDescriptor> Laid(std::vector<TFieldDescriptor> fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i].Number = static_cast<std::int16_t>(i + 1);
    }
    AssignRecordOffsets(fields);
    return fields;
}

}  // namespace engine::storage::storagetest
