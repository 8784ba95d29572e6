// The engine's custom functions: the list the function-list hook fills at Start, the lookup by
// name and the call of a custom function (see EngineHooks.h).
#include <algorithm>
#include <cstring>

#include "engine/storage/EngineHooks.h"
#include "engine/storage/Locales.h"

namespace engine::storage {

// The length byte at Bytes[0] is capped at kMaxCustomFunctionNameLength, so a corrupt length never
// makes the view run past the name bytes.
std::string_view TCustomFunctionEntry::Name() const noexcept {
    const std::size_t length = std::min<std::size_t>(Bytes[0], kMaxCustomFunctionNameLength);
    return {reinterpret_cast<const char*>(Bytes.data() + 1), length};
}

void TCustomFunctionEntry::SetName(std::string_view name) noexcept {
    const std::size_t length = std::min(name.size(), kMaxCustomFunctionNameLength);
    // Every name byte is cleared first, so no tail of a longer earlier name stays behind a shorter
    // one.
    std::memset(Bytes.data(), 0, kMaxCustomFunctionNameLength + 1);
    Bytes[0] = static_cast<std::uint8_t>(length);
    std::memcpy(Bytes.data() + 1, name.data(), length);
}

TCustomFunctionEntry* TCustomFunctionList::Add() {
    // At the limit Add answers nullptr rather than raising, and the hook must check for it.
    if (entries_.size() >= kMaxCustomFunctions) return nullptr;
    entries_.push_back(std::make_unique<TCustomFunctionEntry>());
    return entries_.back().get();
}

void TEngineHooks::LoadCustomFunctions() {
    // The list is cleared before the hook runs, and again if it throws, so no stale or partial
    // list survives.
    functions_.Clear();
    if (!onGetFunctions_) return;
    try {
        onGetFunctions_(functions_);
    } catch (...) {
        functions_.Clear();
        throw;
    }
}

const TCustomFunctionEntry* TEngineHooks::FindCustomFunction(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < functions_.Count(); ++i) {
        // First match wins, so a duplicate name added later is never found.
        if (CompareShortText(functions_[i].Name(), name) == 0) return &functions_[i];
    }
    return nullptr;
}

void TEngineHooks::DoCustomFunction(const TCustomFunctionCall& call,
                                    TCustomFunctionResult& result) {
    // The result is reset first, so without a hook the caller gets an empty result.
    result = TCustomFunctionResult{};
    if (!onCustomFunction_) return;
    onCustomFunction_(call, result);
    // A Size the hook set past the buffer is cut to the buffer's length.
    if (result.Size > result.Buffer.size()) {
        result.Size = static_cast<std::uint32_t>(result.Buffer.size());
    }
}

}  // namespace engine::storage
