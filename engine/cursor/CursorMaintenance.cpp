// Table-level operations of the cursor: create, delete, rename and empty a table.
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
#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataEngine.h"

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
    table_ = directory_->CreateTable(tableName_.view(), definition, modes_.TemporaryFiles);
    open_ = true;
    try {
        AttachTable();
        MergeTextIndexParams(options.StopWords, options.SpaceChars, options.IncludeChars);
    } catch (...) {
        try {
            CloseCursor(true);
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        throw;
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

void TDataCursor::EmptyTable() {
    CommitBeforeMaintenance();
    CheckExclusive();
    CheckWritable();
    TDataTable& table = OpenTable();
    // Emptying the index file drops the pages that hold the text-index settings.
    TextIndexParams();
    table.EmptyTable();
    textParams_.Changed = true;
    RefreshView();
    SetToBegin();
}

}  // namespace engine::cursor
