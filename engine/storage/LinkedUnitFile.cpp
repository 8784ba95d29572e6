// The files of numbered units behind a header (index and blob files): the header's unit count,
// change counter and free chain, read and written through the owner's cipher.
#include "engine/storage/BufferCache.h"

namespace engine::storage {

// ---- TLinkedUnitFile ----

template <class THeader>
std::string TLinkedUnitFile<THeader>::GetFileName() const {
    if (Owner() != nullptr) return std::string(Owner()->TableDisplayName());
    return TEngineFile::GetFileName();
}

template <class THeader>
void TLinkedUnitFile<THeader>::CheckCanGrow() {
    if (GetFileEnd() > Engine().MaxFileSize()) RaiseFileError(KESTRA_TABLEFULL);
}

template <class THeader>
void TLinkedUnitFile<THeader>::UnitAppended() {
    header_.NextUnit = static_cast<std::int32_t>(static_cast<std::uint32_t>(header_.NextUnit) + 1);
    MarkHeaderChanged();
}

template <class THeader>
std::uint32_t TLinkedUnitFile<THeader>::GetUnitCount() const {
    return header_.NextUnit > 1 ? static_cast<std::uint32_t>(header_.NextUnit - 1) : 0;
}

template <class THeader>
void TLinkedUnitFile<THeader>::ReadFixedArea(std::int64_t offset, std::span<std::uint8_t> area) {
    ReadAt(offset, area.data(), static_cast<std::int32_t>(area.size()), false);
    if (Owner() != nullptr && Owner()->IsEncrypted()) {
        Owner()->DecryptBuffer(area.data(), area.size());
    }
}

template <class THeader>
void TLinkedUnitFile<THeader>::WriteFixedArea(std::int64_t offset, std::span<std::uint8_t> area) {
    if (Owner() != nullptr && Owner()->IsEncrypted()) {
        Owner()->EncryptBuffer(area.data(), area.size());
    }
    WriteAt(offset, area.data(), static_cast<std::int32_t>(area.size()));
}

template <class THeader>
THeader TLinkedUnitFile<THeader>::ReadStoredHeader() {
    std::array<std::uint8_t, kFileHeaderSize> image{};
    ReadFixedArea(0, image);
    return THeader::Unpack(image);
}

template <class THeader>
void TLinkedUnitFile<THeader>::AdoptHeader(const THeader& read) noexcept {
    header_ = read;
    header_.HeaderChanged = 0;
}

template <class THeader>
bool TLinkedUnitFile<THeader>::WriteHeader(bool force) {
    if (!force && header_.HeaderChanged == 0) return false;
    ++header_.ChangeCount;
    std::array<std::uint8_t, kFileHeaderSize> image = header_.Packed();
    WriteFixedArea(0, image);
    OwnerMarkWritten();
    header_.HeaderChanged = 0;
    return true;
}

template <class THeader>
void TLinkedUnitFile<THeader>::MarkHeaderChanged() {
    ++header_.ChangeCount;
    header_.HeaderChanged = 1;
    OwnerMarkWritten();
}

template <class THeader>
bool TLinkedUnitFile<THeader>::RefreshHeader() {
    const std::uint32_t before = header_.ChangeCount;
    ReadHeader();
    return header_.ChangeCount != before;
}

template <class THeader>
void TLinkedUnitFile<THeader>::ResetHeaderForEmpty() {
    header_.Version = kTableFormatVersion;
    header_.ChangeCount = 0;
    header_.NextUnit = 1;
    header_.FreeHead = 0;
    // Marked without counting: an emptied file starts again at change counter 0.
    header_.HeaderChanged = 1;
    OwnerMarkWritten();
}

template <class THeader>
std::uint32_t TLinkedUnitFile<THeader>::GetFreeHead() const noexcept {
    if (header_.FreeHead == 0) return static_cast<std::uint32_t>(header_.NextUnit);
    return static_cast<std::uint32_t>(header_.FreeHead);
}

template <class THeader>
void TLinkedUnitFile<THeader>::SetFreeHead(std::uint32_t unit) {
    const auto value = static_cast<std::int32_t>(unit);
    if (header_.FreeHead == value) return;
    header_.FreeHead = value;
    MarkHeaderChanged();
}

template <class THeader>
bool TLinkedUnitFile<THeader>::IsValidUnitPointer(std::int64_t n) const noexcept {
    const std::uint32_t units = GetUnitCount();
    if (units == 0) return n == 0;
    return n >= 0 && n <= units;
}

template class TLinkedUnitFile<TIndexHeader>;
template class TLinkedUnitFile<TBlobHeader>;
}  // namespace engine::storage
