// The table object's answers about itself (see DataTable.h): its session and settings, the
// error it raises, and the names of its files.
#include "engine/storage/DataTable.h"

#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/FileLayer.h"
#include "engine/storage/Support.h"

namespace engine::storage {

TDataSession* TDataTable::Session() const noexcept {
    return directory_ != nullptr ? directory_->Session() : nullptr;
}

std::string_view TDataTable::TableDisplayName() const {
    return displayName_.empty() ? tableName_.view() : displayName_.view();
}

void TDataTable::MarkWritten() {
    written_ = true;
    unflushed_ = true;
}

bool TDataTable::HasUnflushedWrites() const {
    return written_ || (dataFile_->IsOpen() && dataFile_->HeaderChanged()) ||
           (indexFile_->IsOpen() && indexFile_->Header().HeaderChanged != 0) ||
           (blobFile_->IsOpen() && blobFile_->Header().HeaderChanged != 0);
}

bool TDataTable::ForceBufferFlush() const {
    // An exclusive table on disk is written by one user whose close (or forced write-back) is
    // its commit point: each of its write-backs flushes, so that a maintenance step or a code
    // counter handed out under an exclusive open survives a power loss whole.
    if (flushedWrites_ > 0 || (exclusive_ && !readOnly_ && journal_.Enabled())) return true;
    const TDataSession* session = Session();
    return session != nullptr && session->ForceBufferFlush();
}

bool TDataTable::StrictChangeDetection() const {
    const TDataSession* session = Session();
    return session != nullptr && session->StrictChangeDetection();
}

bool TDataTable::IsEncrypted() const {
    return dataFile_->IsEncrypted();
}

void TDataTable::RaiseTableError(TEngineErrorCode code) const {
    const std::string table = GetName();
    engine_.RaiseError(code, {.Database = databaseName_, .Table = table});
}

// ---- Names ----

bool TDataTable::InMemory() const noexcept {
    return directory_ != nullptr && directory_->IsMemoryDatabase();
}

std::string TDataTable::FileNameWith(std::string_view directoryPath,
                                     std::string_view extension) const {
    const std::string_view dataExtension =
        temporary_ ? engine_.TableDataTempExtension.view() : engine_.TableDataExtension.view();
    return std::string(directoryPath) +
           ApplyFileExtension(tableName_.view(), dataExtension, extension);
}

std::string TDataTable::DataFileName() const {
    const std::string path = directory_ != nullptr ? directory_->Path().str() : std::string();
    return FileNameWith(path, temporary_ ? engine_.TableDataTempExtension.view()
                                         : engine_.TableDataExtension.view());
}

std::string TDataTable::IndexFileName() const {
    const std::string path = directory_ != nullptr ? directory_->Path().str() : std::string();
    return FileNameWith(path, temporary_ ? engine_.TableIndexTempExtension.view()
                                         : engine_.TableIndexExtension.view());
}

std::string TDataTable::BlobFileName() const {
    const std::string path = directory_ != nullptr ? directory_->Path().str() : std::string();
    return FileNameWith(path, temporary_ ? engine_.TableBlobTempExtension.view()
                                         : engine_.TableBlobExtension.view());
}

void TDataTable::SetFileNames(bool opening) {
    const bool inMemory = InMemory();
    const auto name = [&](TEngineFile& file, std::string fileName) {
        file.SetFileName(fileName);
        file.Exclusive = exclusive_;
        file.ReadOnly = readOnly_;
        file.InMemory = inMemory;
        file.Temporary = opening && temporary_;
        // A shared table's files keep their descriptors for its next open (FileLayer.h).
        file.KeepDescriptor = !exclusive_ && !readOnly_ && !temporary_ && !inMemory;
    };
    name(*dataFile_, DataFileName());
    name(*indexFile_, IndexFileName());
    name(*blobFile_, BlobFileName());
    if (!journal_.Active()) journal_.SetFileName(JournalFileName());
}

std::string TDataTable::JournalFileName() const {
    if (InMemory() || temporary_) return {};
    const std::string path = directory_ != nullptr ? directory_->Path().str() : std::string();
    return FileNameWith(path, kJournalExtension);
}

bool TDataTable::HasBlobFields() const noexcept {
    return dataFile_->GetBlobFieldCount() > 0;
}

}  // namespace engine::storage
