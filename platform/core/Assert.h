// Programming errors: one assertion macro for every layer, and the debug-only invariant checks.
//
// VELANTRISK_ASSERT(condition, message) states what our own code guarantees: a caller's
// precondition, a structure's invariant, an index that cannot be out of range. It is checked in
// every build; a false condition throws EProgrammingError naming the condition, the message, the
// file and the line. It never stands for a check of outside input: bytes from a file, a stream or
// the user are refused with the layer's own error (an engine code, EConvertError, ...).
//
// VELANTRISK_CHECK_INVARIANTS(object) calls object.CheckInvariants() in the Debug build (CI's
// build) and nothing otherwise. Structures with stated invariants give a CheckInvariants that
// asserts each of them and call it at the end of the operations that change that state; a
// CheckInvariants is always compiled, so a test can call it directly.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A broken guarantee of our own code; never caught to go on as if nothing happened.
class EProgrammingError : public std::logic_error {
  public:
    explicit EProgrammingError(const std::string& message) : std::logic_error(message) {}
};

// Throws EProgrammingError: "file:line: condition: message".
[[noreturn]] void FailAssertion(const char* condition, const char* message, const char* file,
                                int line);

}  // namespace platform

#define VELANTRISK_ASSERT(condition, message) \
    ((condition) ? static_cast<void>(0)       \
                 : ::platform::FailAssertion(#condition, (message), __FILE__, __LINE__))

#ifdef NDEBUG
#define VELANTRISK_CHECK_INVARIANTS(object) static_cast<void>(0)
#else
#define VELANTRISK_CHECK_INVARIANTS(object) (object).CheckInvariants()
#endif
