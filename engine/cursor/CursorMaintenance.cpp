// Table-level operations of the cursor: create, delete, rename, copy and optimise a table, and
// the steps that move a table's files to their backup names or another folder (emptying a table,
// which a batch append may start with, is in CursorEditing.cpp).
//
// Every operation first commits the database's active transaction (CommitBeforeMaintenance).
// Create and empty need an exclusive, writable cursor; delete and rename a closed one, and they
// read the table's header first, so a foreign or damaged file, or an encrypted table whose
// password the session cannot supply, is refused before a file is touched.
//
// Guarantees:
// - CreateTable leaves the cursor closed on every path; a definition that fails its checks
//   writes nothing. The new table's text-index settings are written by the cursor's close.
// - RenameTable takes a table name, never a path: the name is reduced as SetTableName reduces
//   it, and a name holding a separator or "..", or nothing once reduced, is refused with
//   KESTRA_OSEACCES (as the directory refuses every unsafe table name), so a rename cannot move
//   files out of the folder. The directory's rename puts back what it moved when a later file
//   fails, so either the old table or the new one stays whole.
// - EmptyTable keeps the table's definitions and its text-index settings.
// - CopyTable writes the cursor's view into a table created anew (replacing one of that name),
//   records keeping their RecordID and RecordHash; the destination is a table name reduced as
//   a rename reduces it, never the table being read. The source stays read-locked for the
//   whole walk (unless exclusive or a private result).
// - OptimizeTable rebuilds the table into a temporary table of its folder and swaps it in: the
//   old files step aside first (to the backup names, or to a temporary name when no backups
//   are wanted, so that older backups stay), the rebuilt table then takes the name, and only
//   then do the old files go. A failure before the swap deletes the temporary table; a failure
//   of the move puts the old files back. So the old table or the rebuilt one is whole under the
//   table's name whatever step fails.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/MaintenanceSteps.h"
#include "engine/storage/DataEngine.h"
#include "platform/core/Assert.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// Index pages and BLOB blocks are sized in steps of this many bytes.
inline constexpr std::uint32_t kUnitSizeStep = 8;

std::uint32_t RoundUpToStep(std::uint32_t size) {
    const std::uint64_t rounded =
        (static_cast<std::uint64_t>(size) + kUnitSizeStep - 1) / kUnitSizeStep * kUnitSizeStep;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(
        rounded, std::numeric_limits<std::uint32_t>::max() / kUnitSizeStep * kUnitSizeStep));
}

}  // namespace

// Creates the table of the cursor's name (exclusive, writable and closed cursor): page and
// block sizes raised to a multiple of 8, the definition checked, KESTRA_TABLEEXISTS for an
// existing table unless replacing; the cursor is closed again on return (writing the
// text-index settings). Returns 0.
int TDataCursor::CreateTable(TTableDefinition definition, const TCreateTableOptions& options) {
    CommitBeforeMaintenance();
    CheckExclusive();
    CheckWritable();
    CheckClosed();
    definition.IndexPageSize = RoundUpToStep(definition.IndexPageSize);
    definition.BlobBlockSize = RoundUpToStep(definition.BlobBlockSize);
    ValidateTableDefinition(definition, false);
    if (!options.ReplaceExisting &&
        directory_->TableExists(tableName_.view(), false, modes_.TemporaryFiles)) {
        RaiseCursorError(KESTRA_TABLEEXISTS);
    }
    table_ = directory_->CreateTable(tableName_.view(), definition, modes_.TemporaryFiles,
                                     options.StayOpen);
    open_ = true;
    try {
        AttachTable();
        // A table that never stores text-index settings reads the engine's defaults: a
        // temporary table asked for no others goes without them (its files live only as long
        // as its cursor).
        const bool defaults = options.StopWords == nullptr && options.SpaceChars == TByteSet{} &&
                              options.IncludeChars == TByteSet{};
        if (!modes_.TemporaryFiles || !defaults) {
            MergeTextIndexParams(options.StopWords, options.SpaceChars, options.IncludeChars);
        }
    } catch (...) {
        try {
            CloseCursor(true);
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        throw;
    }
    if (options.StayOpen) {
        // The table's messages name it as the cursor does, as after an open.
        table_->SetDisplayName(GetDisplayName());
        VELANTRISK_CHECK_INVARIANTS(*this);
        return 0;
    }
    CloseCursor(false);
    return 0;
}

void TDataCursor::DeleteTable() {
    CommitBeforeMaintenance();
    CheckClosed();
    GetDataHeader();
    directory_->DeleteTable(tableName_.view());
}

std::string TDataCursor::CheckNewTableName(std::string_view name) const {
    const std::string reduced = TableNameKey(Engine(), ReducedTableName(Engine(), name).view());
    if (name.find_first_of("/\\") != std::string_view::npos || reduced.empty() ||
        !IsSafeTableName(reduced)) {
        const std::string database = GetDatabaseName();
        Engine().RaiseError(KESTRA_OSEACCES, {.Database = database, .Table = name});
    }
    return reduced;
}

void TDataCursor::RenameTable(std::string_view newName) {
    CommitBeforeMaintenance();
    CheckClosed();
    const std::string target = CheckNewTableName(newName);
    GetDataHeader();
    directory_->RenameTable(tableName_.view(), nullptr, target);
}

// ---- Copy and optimise ----

namespace {

// The progress of a walk over count records: percent = counter x 100 / count (truncated),
// reported when it is at least the last one sent plus the session's step.
class TCopyProgress {
  public:
    TCopyProgress(const TDataCursor& cursor, std::int32_t count)
        : cursor_(cursor), count_(count), step_(cursor.GetProgressStep()) {}
    void Record(std::int32_t counter) {
        if (count_ <= 0) return;
        const auto percent =
            static_cast<int>(std::min<std::int64_t>(std::int64_t{counter} * 100 / count_, 100));
        if (percent >= last_ + step_) Send(percent);
    }
    void Finish() {
        if (last_ != 100) Send(100);
    }

  private:
    void Send(int percent) {
        last_ = percent;
        cursor_.DoProgress(static_cast<std::uint16_t>(percent));
    }
    const TDataCursor& cursor_;
    std::int32_t count_;
    int step_;
    int last_ = 0;
};

bool KeyFieldsWithin(const TIndexDescriptor& index, int fieldCount) {
    const std::size_t count = std::min<std::size_t>(index.FieldCount, index.FieldNumbers.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::int16_t number = index.FieldNumbers[i];
        if (number != -1 && number != -2 && number > fieldCount) return false;
    }
    return true;
}

// A definition holding the table-wide settings of the cursor's table (no fields, no indexes).
TTableDefinition TableSettings(TDataCursor& cursor) {
    TTableDefinition definition;
    definition.LocaleId = cursor.GetLocaleId();
    definition.UserMajorVersion = cursor.GetUserMajorVersion();
    definition.UserMinorVersion = cursor.GetUserMinorVersion();
    definition.Encrypted = cursor.IsEncrypted();
    if (definition.Encrypted) definition.Password = cursor.GetPassword();
    definition.Description = cursor.GetDescription();
    definition.IndexPageSize = cursor.GetIndexPageSize();
    definition.BlobBlockSize = cursor.GetBlobBlockSize();
    definition.LastAutoIncValue = cursor.GetLastAutoInc();
    return definition;
}

}  // namespace

void DropTable(engine::storage::TDataDirectory& directory, const std::string& name) noexcept {
    Quietly([&] {
        std::size_t index = 0;
        if (!directory.FindTable(name, index)) return;
        TDataTable* table = directory.Table(index);
        if (table->OpenCount() > 0) return;
        Quietly([&] { table->DiscardBuffers({.RereadHeaders = true}); });
        directory.CloseTable(table, {.Discard = true});
    });
    Quietly([&] { directory.DeleteTable(name); });
    // A table that was never made (or not deleted) leaves no mark behind either.
    directory.ReleaseTemporaryMark(name);
}

// A new restructure-target cursor on table of database, created from definition with this
// cursor's text-index settings, and opened in natural order.
std::unique_ptr<TDataCursor> TDataCursor::CreateCopyTarget(TDataDirectory* database,
                                                           std::string_view table,
                                                           TTableDefinition definition) {
    TextIndexParams();
    const TLocaleStringList& words = textParams_.StopWords;
    auto target = std::make_unique<TDataCursor>(database);
    target->SetTableName(table);
    target->SetDisplayName(GetDisplayName());
    target->Modes().Exclusive = true;
    target->CreateTable(std::move(definition), {.StopWords = &words, .ReplaceExisting = true});
    target->Modes().NaturalOrder = true;
    target->Modes().KeepRecordIds = true;
    target->Modes().TriggersOff = true;
    target->OpenCursor();
    // The settings exactly as this table has them (an empty set stays empty).
    target->SetTextIndexParams(&words, textParams_.SpaceChars, textParams_.IncludeChars);
    return target;
}

// The walk of copy and optimise: the view from its first record into the open destination
// (a restructure target), fields matched by position among fields (the source's field
// positions, in destination order); progress to this cursor's handler. Returns the counter
// (records copied + 1). With computeHash every record gets the hash of its new layout
// instead of keeping its own.
std::int32_t TDataCursor::CopyRecordsInto(TDataCursor& destination, const std::vector<int>& fields,
                                          bool skipDeleted, bool computeHash) {
    std::vector<std::uint8_t> source(recordSize_);
    std::vector<std::uint8_t> target(destination.GetRecordSize());
    std::vector<std::uint8_t> value;
    TCopyProgress progress(*this, GetRecordCount());
    std::int32_t counter = 1;
    SetToBegin();
    while (GetNextRecord(source.data()) == 0) {
        if (skipDeleted && source[0] == kRecordDeleted) continue;
        destination.InitRecord(target.data());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const TFieldDescriptor& from = GetFieldDef(fields[i]);
            const TFieldDescriptor& to = destination.GetFieldDef(static_cast<int>(i) + 1);
            if (source[from.Offset] == 0) {
                // NULL stays NULL (a default of the new record included).
                std::memset(target.data() + to.Offset, 0, 1 + std::size_t{to.PhysicalSize});
                continue;
            }
            if (from.DataType == TFieldDataType::Blob) {
                std::uint32_t size = 0;
                OpenBlob(fields[i], source.data(), size, false, false, TBlobOpenMode::Read);
                value.resize(size);
                GetBlob(fields[i], source.data(), false, size, value.data(), 0);
                FreeBlob(fields[i], source.data(), false);
                std::uint32_t empty = 0;
                StoreI32LE(target.data() + to.Offset + 1, 0);
                destination.OpenBlob(static_cast<int>(i) + 1, target.data(), empty, true, false,
                                     TBlobOpenMode::ReadWrite);
                destination.PutBlob(static_cast<int>(i) + 1, target.data(), false, size,
                                    value.data(), 0);
                continue;
            }
            // The same type and size on both sides: the stored bytes as they are.
            std::memcpy(target.data() + to.Offset, source.data() + from.Offset,
                        1 + std::size_t{from.PhysicalSize});
        }
        std::memcpy(target.data() + kRecordIdOffset, source.data() + kRecordIdOffset,
                    kRecordHeaderSize - kRecordIdOffset);
        destination.AppendRecord(target.data(), {.KeepAutoInc = true,
                                                 .SkipUniqueChecks = true,
                                                 .ComputeHash = computeHash});
        destination.FreeAllBlobs(false);
        progress.Record(counter);
        ++counter;
    }
    progress.Finish();
    return counter;
}

// Copies the cursor's view (open cursor; its order, range and filters) into the table
// destinationTable (a table name, not a path) of the database destinationDatabase (a folder
// path or "Memory"; empty: the cursor's own), replacing a table of that name; with
// copyIndexes the indexes whose key fields the copy has, else only the RecordID primary
// index. Records keep their RecordID and RecordHash. The cursor stays where it was.
void TDataCursor::CopyTable(std::string_view destinationDatabase, std::string_view destinationTable,
                            bool copyIndexes) {
    CommitBeforeMaintenance();
    TDataTable& table = OpenTable();
    const std::string targetName = CheckNewTableName(destinationTable);
    std::string databaseText(destinationDatabase);
    while (!databaseText.empty() && (databaseText.back() == '\\' || databaseText.back() == '/')) {
        databaseText.pop_back();
    }
    if (databaseText.empty()) {
        databaseText =
            directory_->IsMemoryDatabase() ? std::string("Memory") : directory_->Path().str();
    }
    TDataSession* session = GetSession();
    TDataDirectory* database = IsMemoryDatabase(databaseText)
                                   ? session->OpenDataDirectory(databaseText, {}, {})
                                   : session->OpenDataDirectory(databaseText, databaseText, {});
    const bool lock = Locks() && !modes_.PrivateResult;
    std::unique_ptr<TDataCursor> target;
    try {
        if (database == directory_ &&
            CompareTableName(Engine(), targetName, tableName_.view()) == 0) {
            // The copy would replace the table it reads.
            RaiseCursorError(KESTRA_OSEACCES);
        }
        if (lock) {
            if (table.ReadLock()) Resync();
            readLock_.Held = true;
            ++readLock_.Holds;
        }
        TTableDefinition definition = TableSettings(*this);
        std::vector<int> copied;
        // A view of a query result (columns left out, reordered or computed) is copied as a
        // table of its own: fields numbered and laid out afresh, no index but RecordID's, and
        // every record's hash made for its new layout.
        bool ownLayout = fields_.size() == GetTableFieldCount();
        for (const TCursorField& field : fields_) {
            if (field.Hidden) {
                ownLayout = false;
                continue;
            }
            TFieldDescriptor descriptor = field.Descriptor;
            if (!descriptor.IsStored() ||
                descriptor.Number != static_cast<int>(definition.Fields.size()) + 1) {
                ownLayout = false;
            }
            descriptor.Computed = 0;
            descriptor.Extension = {};
            definition.Fields.push_back(descriptor);
            copied.push_back(field.Position);
        }
        if (!ownLayout) {
            std::int16_t number = 0;
            for (TFieldDescriptor& descriptor : definition.Fields) {
                descriptor.Number = ++number;
                descriptor.Offset = 0;
            }
            copyIndexes = false;
        }
        if (copyIndexes) {
            const int count = static_cast<int>(definition.Fields.size());
            for (int slot = 0; slot <= GetIndexCount(); ++slot) {
                const TIndexDescriptor& index = GetIndexDef(slot);
                if (KeyFieldsWithin(index, count) && !(slot == 0 && IsDefaultPrimaryIndex())) {
                    definition.Indexes.push_back(index);
                } else if (slot == 0) {
                    // A primary index the copy cannot keep gives way to the RecordID one; a
                    // secondary index never takes its place.
                    definition.Indexes.emplace_back();
                }
            }
            definition.TextIndex = GetIndexDef(kTextIndexNumber);
        }
        target = CreateCopyTarget(database, targetName, std::move(definition));
        CopyRecordsInto(*target, copied, true, !ownLayout || modes_.RecordHashesLeftOut);
        target->SetLastAutoInc(GetLastAutoInc());
        target->SetLastRecordId(GetLastRecordId());
        target->CloseCursor(false);
        target.reset();
    } catch (...) {
        if (target != nullptr) Quietly([&] { target->CloseCursor(true); });
        target.reset();
        if (lock) {
            readLock_.Held = false;
            Quietly([&] { table.ReadUnlock(); });
        }
        session->CloseDataDirectory(database, false);
        throw;
    }
    if (lock) {
        readLock_.Held = false;
        table.ReadUnlock();
    }
    session->CloseDataDirectory(database, false);
}

// Rebuilds the table (closed, exclusive, writable cursor) in the order of the index named
// (empty: the primary index) and swaps the rebuilt table in; with backups the old files stay
// under the backup names. Either the old table or the rebuilt one is whole under the table's
// name whatever fails. Returns the records copied + 1; the cursor ends closed.
std::int32_t TDataCursor::OptimizeTable(std::string_view indexName, bool noBackupFiles) {
    CommitBeforeMaintenance();
    CheckClosed();
    CheckExclusive();
    CheckWritable();
    const std::string name(tableName_.view());
    std::string temporary;
    std::int32_t counter = 0;
    OpenCursor();
    try {
        SetIndexName(indexName);
        TTableDefinition definition = TableSettings(*this);
        TDataTable& table = OpenTable();
        std::vector<int> fields;
        for (int position = 1; position <= GetTableFieldCount(); ++position) {
            definition.Fields.push_back(*table.GetFieldDef(position));
            fields.push_back(position);
        }
        for (int slot = 0; slot <= GetIndexCount(); ++slot) {
            if (slot == 0 && IsDefaultPrimaryIndex()) {
                definition.Indexes.emplace_back();
            } else {
                definition.Indexes.push_back(GetIndexDef(slot));
            }
        }
        definition.TextIndex = GetIndexDef(kTextIndexNumber);
        temporary = directory_->GetTempTableName();
        directory_->MarkTemporaryTable(temporary, name);
        std::unique_ptr<TDataCursor> target =
            CreateCopyTarget(directory_, temporary, std::move(definition));
        try {
            counter = CopyRecordsInto(*target, fields, false);
            target->SetLastAutoInc(GetLastAutoInc());
            target->SetLastRecordId(GetLastRecordId());
        } catch (...) {
            Quietly([&] { target->CloseCursor(true); });
            throw;
        }
        target->CloseCursor(false);
        CloseCursor(false);
    } catch (...) {
        Quietly([&] { CloseCursor(true); });
        if (!temporary.empty()) DropTable(*directory_, temporary);
        throw;
    }
    SwapInRebuiltTable(name, temporary, noBackupFiles);
    return counter;
}

// The last steps of an optimise: the old table's files step aside, the rebuilt table takes
// the name, the old files go (or stay as backups); on a failure the old files come back.
void TDataCursor::SwapInRebuiltTable(const std::string& name, const std::string& rebuilt,
                                     bool noBackupFiles) {
    // 1. The old files step aside: to the backup names, or (no backups asked for) to a
    //    temporary name, so that older backups of the table stay as they are.
    std::string aside;
    try {
        if (noBackupFiles) {
            aside = directory_->GetTempTableName();
            directory_->MarkTemporaryTable(aside, name);
            directory_->RenameTable(name, nullptr, aside);
        } else {
            directory_->RenameTableToBackup(name);
        }
    } catch (...) {
        // A move that went through but whose folder could not be flushed is taken back.
        Quietly([&] {
            if (directory_->TableExists(name, false, false)) return;
            if (noBackupFiles) {
                directory_->RenameTable(aside, nullptr, name);
            } else {
                directory_->RestoreTableFromBackup(name);
            }
        });
        if (!aside.empty()) directory_->ReleaseTemporaryMark(aside);
        DropTable(*directory_, rebuilt);
        throw;
    }
    // 2. The rebuilt table takes the name; on failure the old files come back.
    try {
        directory_->RenameTable(rebuilt, nullptr, name);
    } catch (...) {
        Quietly([&] {
            if (noBackupFiles) {
                directory_->RenameTable(aside, nullptr, name);
            } else {
                directory_->RestoreTableFromBackup(name);
            }
        });
        DropTable(*directory_, rebuilt);
        throw;
    }
    // 3. Only now does the old table go, when no backup was asked for.
    if (noBackupFiles) directory_->DeleteTable(aside);
}

void TDataCursor::RenameToBackup() {
    CheckClosed();
    directory_->RenameTableToBackup(tableName_.view());
}

void TDataCursor::MoveTableInto(TDataDirectory* database, std::string_view name) {
    CheckClosed();
    const std::string target = CheckNewTableName(name);
    directory_->RenameTable(tableName_.view(), database, target);
}

void TDataCursor::BackupIndexFile(std::string_view databasePath) {
    OpenTable().BackupIndexFile(databasePath);
}

void TDataCursor::RestoreIndexFile(std::string_view databasePath, bool keepCurrent,
                                   bool deleteCopy) {
    OpenTable().RestoreIndexFile(databasePath, keepCurrent, deleteCopy);
}

}  // namespace engine::cursor
