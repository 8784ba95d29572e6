// Exception classes and the application-exception hook (see Exceptions.h).
#include "platform/core/Exceptions.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// The fixed text of the silent abort, never shown to a user.
constexpr const char* kAbortMessage = "Operation aborted";
constexpr const char* kUnknownExceptionMessage = "Unknown exception";

std::mutex& HookMutex() {
    static std::mutex mutex;
    return mutex;
}

ApplicationExceptionHook& HookSlot() {
    static ApplicationExceptionHook hook;
    return hook;
}

}  // namespace

Exception::Exception(std::string messageUtf8) : message_(std::move(messageUtf8)) {}

EDatabaseError::EDatabaseError(std::string messageUtf8) : Exception(std::move(messageUtf8)) {}

EDatabaseError::EDatabaseError(std::string messageUtf8, std::string_view componentName)
    : Exception(ComponentMessage(messageUtf8, componentName)) {}

std::string EDatabaseError::ComponentMessage(std::string_view messageUtf8,
                                             std::string_view componentName) {
    if (componentName.empty()) return std::string(messageUtf8);
    std::string result;
    result.reserve(componentName.size() + 2 + messageUtf8.size());
    result.append(componentName).append(": ").append(messageUtf8);
    return result;
}

void DatabaseError(std::string messageUtf8, std::string_view componentName) {
    throw EDatabaseError(std::move(messageUtf8), componentName);
}

EAbort::EAbort() : Exception(kAbortMessage) {}

EAbort::EAbort(std::string messageUtf8) : Exception(std::move(messageUtf8)) {}

void Abort() {
    throw EAbort();
}

EConvertError::EConvertError(std::string messageUtf8) : Exception(std::move(messageUtf8)) {}

void SetApplicationExceptionHook(ApplicationExceptionHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    HookSlot() = std::move(hook);
}

void HandleApplicationException(const std::exception& error) noexcept {
    if (dynamic_cast<const EAbort*>(&error) != nullptr) return;
    ApplicationExceptionHook hook;
    try {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = HookSlot();
    } catch (...) {
        // Copying the hook failed (out of memory): fall back to stderr below.
    }
    if (hook) {
        try {
            hook(error);
        } catch (...) {
            // A reporter that fails has nowhere left to report to.
        }
        return;
    }
    std::fprintf(stderr, "%s\n", error.what());
}

void HandleCurrentException() noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        HandleApplicationException(error);
    } catch (...) {
        try {
            HandleApplicationException(Exception(kUnknownExceptionMessage));
        } catch (...) {
            // Out of memory while building the message: nothing left to report with.
        }
    }
}

}  // namespace platform
