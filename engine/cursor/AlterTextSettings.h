// The text-index settings an alter arrived at, and whether they differ from the table's (private
// to engine/cursor: the alter and its index-only path).
#pragma once

#include "engine/storage/Support.h"
#include "platform/core/StringList.h"

namespace engine::cursor {

struct TAlterTextSettings {
    const platform::TStringList* StopWords = nullptr;
    engine::storage::TByteSet SpaceChars{};
    engine::storage::TByteSet IncludeChars{};
    bool Changed = false;
};

}  // namespace engine::cursor
