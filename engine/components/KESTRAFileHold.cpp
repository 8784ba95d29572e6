// Exclusive holds of files of a database folder (see KESTRAFileHold.h).
#include "engine/components/KESTRAFileHold.h"

#include <cerrno>

#include "engine/storage/OsServices.h"

namespace engine::components {

int TKESTRAFileHold::Hold(const std::string& path) {
    errno = 0;
    // Read-only: a file without write permission is held as well; the engine's share mode makes
    // such an exclusive open refuse, and be refused by, every other open as a writable one does.
    const engine::storage::TOSHandle handle =
        engine::storage::OpenOSFile(path, true, true, false, false);
    if (handle == engine::storage::kInvalidOSHandle) return errno != 0 ? errno : EACCES;
    handles_.push_back(handle);
    return 0;
}

void TKESTRAFileHold::Release() noexcept {
    for (const engine::storage::TOSHandle handle : handles_) engine::storage::CloseOSFile(handle);
    handles_.clear();
}

}  // namespace engine::components
