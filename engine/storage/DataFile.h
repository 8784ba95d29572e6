// The data file of a table: its header, its field descriptors and its fixed-length record slots
// (TDataFile), and the cached record slot (TRecord).
//
// The data file keeps the 512-byte header image and the descriptors in memory while the table
// is open, reads and writes record slots through the buffer cache (BufferCache.h), keeps the
// deleted-record chain, takes the byte-range locks of records, of the whole table and of
// semaphores on the data file, and verifies or repairs its own header and descriptors. Its
// change counter is the one other processes compare to notice changes.
//
// Guarantees:
// - Open accepts only format 6 with the digest of the current or of the default engine signature
//   (KESTRA_OLDVERSION, KESTRA_BADSIGNATURE) and a geometry that keeps every field slot inside
//   the record (KESTRA_HEADERCORRUPT). Errors name the table and its database.
// - A slot taken from the deleted-record chain is checked first: it must be deleted and its
//   next-free link must lie within the slot count, else KESTRA_FILECORRUPT and nothing changes.
//   A live slot is never handed out as free; walks of the chain are bounded by the slot count.
// - Growth stops with KESTRA_TABLEFULL at the engine's record and file size limits (tested
//   before the new slot is added).
// - The header is written only by WriteHeader, the descriptors only by WriteDescriptors; the
//   data header itself is never enciphered, descriptors and slots are when the table is.
//
// The caller (the table object) guarantees: the owner outlives the file; records got with
// GetRecord / TakeFreeSlot are released with ReleaseRecord; a cursor is passed where read-ahead
// or repair logging is wanted (nullptr otherwise).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/BufferCache.h"
#include "engine/storage/TableFormats.h"
#include "engine/storage/VerifyReport.h"
#include "platform/core/DateTime.h"

namespace engine::storage {

class TDataFile;

// The highest RecordID and auto-increment value a record of a data file may hold (-1: not
// known), and the header image on disk when they were known. They hold while the header on
// disk stays the one this process last read or wrote; another writer always changes it (its
// change counter at least), so reading a different header forgets them.
struct TSequenceCeilings {
    std::int64_t RecordId = -1;
    std::int64_t AutoInc = -1;
    std::array<std::uint8_t, kFileHeaderSize> Header{};
};

// One cached record slot (L bytes): the 25-byte record header, then the field slots.
class TRecord : public TBuffer {
  public:
    explicit TRecord(TDataFile& file);

    // Deciphers the slot image in place when the table is encrypted, then takes its L bytes.
    void LoadFromDisk(std::uint8_t* image) override;
    // Gives the L bytes, then enciphers the image in place when the table is encrypted.
    void SaveToDisk(std::uint8_t* image) override;

    std::uint8_t GetStatus() const noexcept { return Data()[0]; }
    void SetStatus(std::uint8_t status);
    // Bytes 1 - 4 when the slot is deleted (status 1), else 0.
    std::int32_t GetNextFree() const noexcept;
    void SetNextFree(std::int32_t next);
    // Bytes 1 - 4 of a live record; not marked dirty (filled in at every read and take).
    void SetSlotNumber(std::int32_t slot) noexcept;
    std::int32_t GetSlotNumber() const noexcept;
    std::int32_t GetRecordId() const noexcept;
    void SetRecordId(std::int32_t id);
    TMD5Digest GetRecordHash() const noexcept;
    void SetRecordHash(const TMD5Digest& hash);
};

// What SetHeaderInfo sets together (the table object's SetHeaderInfo).
struct TDataHeaderInfo {
    std::uint32_t LocaleId = 0;
    std::uint16_t UserMajorVersion = 0;
    std::uint16_t UserMinorVersion = 0;
    std::int32_t LastAutoIncValue = 0;
    std::uint32_t BlobBlockSize = 0;
    std::uint32_t IndexPageSize = 0;
    std::string Description;  // cut to 100 characters
    bool Encrypted = false;
    TMD5Digest PasswordCheck{};
};

// Copies the parts of a field descriptor a restructure may change in place (number, name,
// subtype, description, required flag, minimum, maximum and default texts).
void AssignEditableFieldParts(TFieldDescriptor& field, const TFieldDescriptor& from);

class TDataFile final : public TBufferedFile {
  public:
    TDataFile(TDataEngine& engine, TTableFileOwner* owner);
    ~TDataFile() override;

    // ---- Engine file ----
    // The table's name (as messages show it); the file name when there is no owner.
    std::string GetFileName() const override;
    // Opens and checks the header (version, signature, geometry), has the owner check the
    // password of an encrypted table, reads and checks the descriptors and sizes the cache.
    void Open() override;
    // Frees the descriptors, then closes.
    void Close() override;
    // Creates the file with a new header (format 6, current signature, next slot 1, marked).
    void CreateFile() override;

    // ---- Buffered file ----
    std::unique_ptr<TBuffer> NewBuffer() override;
    [[noreturn]] void RaiseCorrupt() override;
    void CheckCanGrow() override;
    void UnitAppended() override;
    std::uint32_t GetMaxBuffers() override;
    std::uint32_t GetMaxReadAhead() override;
    std::uint32_t GetDiskUnitSize() const override { return header_.RecordLength; }
    std::uint32_t GetUnitDataSize() const override { return header_.RecordLength; }
    std::int64_t GetUnitAreaStart() const override;
    std::uint32_t GetUnitCount() const override {
        return header_.NextUnit > 1 ? static_cast<std::uint32_t>(header_.NextUnit - 1) : 0;
    }
    std::uint32_t GetChangeCount() const override { return header_.ChangeCount; }
    std::uint32_t GetMruProbeCount() const override { return 4; }
    std::uint32_t GetGrowthStep() const override { return 64; }
    // Asks the cursor how many records it reads next in its direction.
    std::int32_t GetReadAheadCount(TFileCursor* cursor, TReadAheadDirection direction) override;
    void ReadHeader() override;
    bool WriteHeader(bool force) override;
    void MarkHeaderChanged() override;
    void Empty() override;
    void VerifyHeader() override { VerifyDataHeader(); }
    bool RepairHeader(TFileCursor* cursor, bool verifyOnly) override {
        return RepairDataHeader(cursor, verifyOnly);
    }
    bool RefreshHeader() override;

    // KESTRA_HEADERCORRUPT (KESTRA_CANNOTLOADLDDRV for a locale that is not installed) at the
    // first defect.
    void VerifyDataHeader();
    // The open's checks of the header in memory: version and signature (their own errors),
    // then the geometry (field count, record length, index page and BLOB block sizes:
    // KESTRA_HEADERCORRUPT). A create makes them too, so it never writes a table the open
    // refuses.
    void CheckOpenableHeader() const;
    // Logs one line per defect through the cursor and, unless verifyOnly, fixes it; true when
    // nothing was found.
    bool RepairDataHeader(TFileCursor* cursor, bool verifyOnly);

    // ---- Records ----
    // The record of slot n, pinned, with its slot number filled in for a live record; false
    // when the caches were dropped (the caller starts again).
    // known: as GetCachedUnit's.
    bool GetRecord(TFileCursor* cursor, TRecord*& record, TReadAheadDirection direction,
                   bool readAheadAllowed, std::uint32_t slot, TBuffer* known = nullptr);
    void ReleaseRecord(TRecord* record) { ReleaseBuffer(record); }
    // The record of slot n straight into target (the record length), deciphered, with its slot
    // number filled in for a live record as GetRecord gives it, past the cache where
    // ReadUnitPastCache reads it; false (nothing to rely on in target) otherwise.
    bool ReadRecordPastCache(std::uint32_t slot, std::uint8_t* target);
    // The same for the stretches of the record given (the first holding the record header),
    // the rest of target left as it is; an enciphered table's record is read whole.
    bool ReadRecordPastCache(std::uint32_t slot, std::uint8_t* target,
                             std::span<const TUnitBytes> parts);
    // The stretches of up to count records from slot on, record i's at target + i x stride,
    // as ReadUnitsPastCache reads them (not an enciphered table's): the records read. The
    // reader takes each one with TakeRecordReadPast.
    std::uint32_t ReadRecordsPastCache(std::uint32_t slot, std::uint32_t count,
                                       std::uint8_t* target, std::size_t stride,
                                       std::span<const TUnitBytes> parts);
    // Slot's stretches of such a read (source: its place in the read's target) into target,
    // with its slot number filled in for a live record, counted and remembered as read past
    // the cache; false (nothing copied) when the cache holds the slot now or the file was
    // written since the read (writeSerial: FileWriteSerial before it).
    bool TakeRecordReadPast(std::uint32_t slot, const std::uint8_t* source, std::uint8_t* target,
                            std::span<const TUnitBytes> parts, std::uint64_t writeSerial);
    // A slot for a new record: the head of the deleted-record chain, or a new slot at the end.
    // The record comes back pinned, live, with its slot number; the chain head moves on.
    bool TakeFreeSlot(TFileCursor* cursor, TRecord*& record);
    // Puts a live record's slot at the head of the deleted-record chain.
    void FreeSlot(TRecord& record);
    // New slots may be written straight into the file, past the cache (AppendSlotsStraight):
    // a file of the in-memory database, not enciphered, with nothing kept for a rollback, no
    // transaction and an empty deleted-record chain. Only for a file no other cursor sees while
    // the slots go in (a statement's private result).
    bool TakesStraightSlots() const noexcept;
    // Writes count slot images (the record length each, side by side, each as a buffer of its
    // slot would be written back) as the slots after the last one, in one write; the slot
    // count then takes them in, as AppendUnit and a write-back of each unit leave the file.
    // KESTRA_TABLEFULL, with nothing written, when the file cannot grow by count slots.
    void AppendSlotsStraight(const std::uint8_t* images, std::uint32_t count);
    // The slots of the deleted-record chain, head first; KESTRA_FILECORRUPT for a link out of
    // range, a slot that is not deleted or a cycle. False when the caches were dropped.
    bool WalkFreeChain(TFileCursor* cursor, std::vector<std::uint32_t>& slots);

    // ---- Header fields ----
    const TDataHeader& Header() const noexcept { return header_; }
    std::array<std::uint8_t, kFileHeaderSize> GetDataHeader() const { return header_.Packed(); }
    bool HeaderChanged() const noexcept { return header_.HeaderChanged != 0; }
    // The header is written at the next write-back as after a written record: a change that
    // left its record as it was (so that nothing of it is written) still moves the change
    // counter and the last update time.
    void MarkHeaderForWrite() noexcept { MarkHeader(); }
    std::int32_t GetRecordCount() const noexcept { return header_.RecordCount; }
    void SetRecordCount(std::int32_t count);
    void IncRecordCount();
    void DecRecordCount();
    std::uint16_t GetFieldCount() const noexcept { return header_.FieldCount; }
    std::uint16_t GetBlobFieldCount() const noexcept { return header_.BlobFieldCount; }
    std::int32_t GetLastRecordId() const noexcept { return header_.LastRecordId; }
    void SetLastRecordId(std::int32_t id);
    // The next RecordID (after 2,147,483,647 comes 1), stored as the last one.
    std::int32_t AdvanceRecordId();
    std::int32_t GetLastAutoIncValue() const noexcept { return header_.LastAutoIncValue; }
    void SetLastAutoIncValue(std::int32_t value);
    std::int32_t AdvanceBlobId();
    // The last BLOB id given out (a table rewritten from another file keeps its count).
    void SetLastBlobId(std::int32_t id);
    std::uint32_t GetBlobBlockSize() const noexcept { return header_.BlobBlockSize; }
    std::uint32_t GetIndexPageSize() const noexcept { return header_.IndexPageSize; }
    std::uint32_t GetLocaleId() const noexcept { return header_.LocaleId; }
    std::uint16_t GetUserMajorVersion() const noexcept { return header_.UserMajorVersion; }
    std::uint16_t GetUserMinorVersion() const noexcept { return header_.UserMinorVersion; }
    std::string GetDescription() const { return header_.Description.str(); }
    platform::TDateTime GetLastUpdate() const noexcept {
        return DecodeHeaderTime(header_.LastUpdate);
    }
    bool IsEncrypted() const noexcept { return header_.Encrypted != 0; }
    const TMD5Digest& GetPasswordCheck() const noexcept { return header_.PasswordCheck; }
    // The head of the deleted-record chain, or the next slot number when the chain is empty.
    std::int32_t GetFreeRecordHead() const noexcept;
    void SetFreeRecordHead(std::int32_t head);
    void SetHeaderInfo(const TDataHeaderInfo& info);

    // ---- Descriptors ----
    // Position 1 - F; -1 and -2 the hidden RecordID and RecordHash; nullptr otherwise.
    TFieldDescriptor* GetFieldDef(int position);
    const TFieldDescriptor* GetFieldDef(int position) const;
    // By field number (-1, -2 the hidden ones); position receives its position.
    TFieldDescriptor* FindFieldDefByNumber(std::int16_t number, int* position = nullptr);
    // By name, case-insensitively; "RecordID" and "RecordHash" give the hidden ones.
    TFieldDescriptor* FindFieldDefByName(std::string_view name, int* position = nullptr);
    // 1 - F, -1 "RecordID", -2 "RecordHash", 0 when no field has the name.
    int GetFieldNumber(std::string_view name) const;
    // Overwrites number, name, subtype, description, required flag and the minimum, maximum
    // and default texts of the descriptor at position from another; marks the descriptors.
    void UpdateFieldDef(int position, const TFieldDescriptor& from);
    // Replaces the descriptors (types, sizes, physical sizes and offsets filled in by the
    // caller), sets F, counts the BLOB fields and computes L. KESTRA_FLDLIMIT beyond 1,024
    // fields, KESTRA_BLOBLIMIT at a 129th BLOB field, KESTRA_RECTOOBIG beyond 65,534 bytes.
    void DefineFields(std::span<const TFieldDescriptor> fields);
    // Reads the F descriptors; KESTRA_HEADERCORRUPT (the descriptors in memory kept) when one
    // is damaged or its slot leaves the record (CheckFieldDescriptors).
    void ReadDescriptors();
    bool WriteDescriptors();
    bool DescriptorsChanged() const noexcept { return descriptorsChanged_; }
    const std::vector<TFieldDescriptor>& Descriptors() const noexcept { return fields_; }
    // A number that moves whenever the descriptors in memory may have changed (the file
    // opened, made or closed, the descriptors read, replaced, updated or checked, an exclusive
    // user let in), unique among the data files of the process: a copy of the descriptors
    // taken under one number is still good while the number stays.
    std::uint64_t DescriptorsSerial() const noexcept { return descriptorsSerial_; }
    void NoteDescriptorsMayChange() noexcept;

    // ---- Sequence ceilings ----
    // What the cursors of this process know of the values records hold (see
    // TSequenceCeilings), so that a new cursor need not read every record before its first
    // append. The cursors raise them with every value they store and keep what a scan found;
    // the file forgets them when it reads a header other than the one it last read or wrote,
    // when it is made or emptied, and when a caller says so (a rollback, an undone write).
    std::int64_t SequenceCeiling(bool recordId) const noexcept {
        return recordId ? ceilings_.RecordId : ceilings_.AutoInc;
    }
    void KeepSequenceCeiling(bool recordId, std::int64_t value) noexcept {
        (recordId ? ceilings_.RecordId : ceilings_.AutoInc) = value;
    }
    // Raises a known ceiling to a value stored (an unknown one stays unknown).
    void RaiseSequenceCeiling(bool recordId, std::int32_t value) noexcept;
    void ForgetSequenceCeilings() noexcept {
        ceilings_.RecordId = -1;
        ceilings_.AutoInc = -1;
    }
    // Handed over from the object of an earlier open of the same table (before Open): they
    // hold if the header Open reads is the one they were known with.
    const TSequenceCeilings& SequenceCeilings() const noexcept { return ceilings_; }
    void AdoptSequenceCeilings(const TSequenceCeilings& ceilings) noexcept {
        ceilings_ = ceilings;
    }

    // ---- Byte-range locks on the data file ----
    bool LockRecord(bool lock, std::int64_t record);
    // Unlocks the records first to last, each locked on its own, with one release.
    bool UnlockRecords(std::int64_t first, std::int64_t last);
    bool LockAllRecords(bool lock);
    bool LockSemaphore(bool lock, std::int32_t semaphore);

  protected:
    void KeepHeaderForHeldImages() override { keptHeader_ = header_; }
    void PutBackHeldHeader() override { header_ = keptHeader_; }

  private:
    // The header tests, one defect family each (see CheckHeader).
    bool CheckHeader(TCheckMode mode, TFileCursor* cursor);
    void CheckFieldName(TVerifyReport& report, std::size_t index);
    void CheckFieldSize(TVerifyReport& report, TFieldDescriptor& field);
    void CheckFieldLiterals(TVerifyReport& report, TFieldDescriptor& field);
    // Offset (running is the next field's offset; the field's size is added) and number.
    void CheckFieldPlace(TVerifyReport& report, TFieldDescriptor& field, std::int16_t position,
                         std::uint32_t& running);
    void CheckRecordLength(TVerifyReport& report, std::uint32_t fieldsEnd);
    // Alignment of the record area; returns the count of whole record slots.
    std::int64_t CheckRecordArea(TVerifyReport& report);
    void CheckRecordCounts(TVerifyReport& report, std::int64_t slots);
    void CheckBlobFieldCount(TVerifyReport& report);
    void MarkHeader() noexcept { header_.HeaderChanged = 1; }
    void RaiseIfError(TEngineErrorCode code) const {
        if (code != 0) RaiseFileError(code);
    }

    // A header image read from disk (read) or written to it: a read of another image than the
    // last one forgets the sequence ceilings.
    void NoteHeaderOnDisk(const std::array<std::uint8_t, kFileHeaderSize>& image,
                          bool read) noexcept;

    TDataHeader header_{};
    // The header at the opening of held images.
    TDataHeader keptHeader_{};
    TSequenceCeilings ceilings_;
    bool descriptorsChanged_ = false;
    std::uint64_t descriptorsSerial_ = 0;
    std::vector<TFieldDescriptor> fields_;
    TFieldDescriptor recordIdField_;
    TFieldDescriptor recordHashField_;
};

}  // namespace engine::storage
