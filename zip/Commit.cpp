// Committing a batch: the pending items of the in-memory directory are written into the archive
// file, followed by a new central directory (see Tolvarek.h).
#include "zip/Tolvarek.h"

namespace zipwriter {

void TQXBaseArchiver::CommitPendingUpdate() {
    if (updateDepth_ <= 0) return;
    updateDepth_ = 0;
    TQXDirManager& manager = *dirManager_;
    const std::int64_t start =
        manager.Backup.Count() == 0 ? manager.StubSize : manager.CentralDirOffset;
    stream_->SetPosition(start);
    stream_->SetSize(start);
    manager.WriteCentralDirectory(true, stream_.get());
    if (auto* file = dynamic_cast<platform::TFileStream*>(stream_.get());
        file != nullptr && Options.FlushBuffers) {
        file->FlushBuffers();
    }
}

}  // namespace zipwriter
