// Small steps the table maintenance operations share: running a clean-up step without letting
// its failure hide the error already on its way, and giving up a table an operation made.
#pragma once

#include <exception>
#include <string>

#include "engine/storage/DataDirectory.h"

namespace engine::cursor {

// Runs step and keeps a failure of it from replacing the error already on its way.
template <class TStep>
void Quietly(TStep&& step) noexcept {
    try {
        step();
    } catch (const std::exception&) {
        // The first failure is the one reported.
    }
}

// Deletes a table this operation made and gives up on it: a table object a failed write left
// open (its changes unwritten) drops its buffers and closes first. Never raises.
void DropTable(engine::storage::TDataDirectory& directory, const std::string& name) noexcept;

}  // namespace engine::cursor
