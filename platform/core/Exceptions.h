// Exception classes of the platform layer and the process-wide application-exception hook.
//
// Every error that crosses a layer above the file layer is an exception derived from
// platform::Exception. Messages are UTF-8; what() returns the same text. EAbort is the silent
// abort: handlers never show it. The hook is process-wide; the GUI points it at its error box,
// tests point it at a recorder. Setting and calling the hook is thread-safe; the hook itself
// must not throw (anything it throws is swallowed).
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

class Exception : public std::exception {
  public:
    explicit Exception(std::string messageUtf8);

    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    void SetMessage(std::string messageUtf8) { message_ = std::move(messageUtf8); }

  private:
    std::string message_;
};

// The platform's database error. When raised on behalf of a named component, the message
// reads "Name: message"; a component without a name leaves the message as it is.
class EDatabaseError : public Exception {
  public:
    explicit EDatabaseError(std::string messageUtf8);
    EDatabaseError(std::string messageUtf8, std::string_view componentName);

    // The message with the component's name in front, as EDatabaseError(message, name) builds it.
    static std::string ComponentMessage(std::string_view messageUtf8,
                                        std::string_view componentName);
};

// Throws EDatabaseError, with "Name: " in front of the message when componentName is not empty.
[[noreturn]] void DatabaseError(std::string messageUtf8, std::string_view componentName = {});

// The silent abort: it unwinds like any error but no handler ever reports it.
class EAbort : public Exception {
  public:
    EAbort();
    explicit EAbort(std::string messageUtf8);
};

// Throws EAbort with the platform's fixed message.
[[noreturn]] void Abort();

// A text that does not convert to the value asked for (number, date, time, ...).
class EConvertError : public Exception {
  public:
    explicit EConvertError(std::string messageUtf8);
};

using ApplicationExceptionHook = std::function<void(const std::exception&)>;

// Installs the hook that reports exceptions no one else handled; an empty hook restores the
// default (a line on stderr).
void SetApplicationExceptionHook(ApplicationExceptionHook hook);

// Reports an unhandled exception: EAbort is ignored; otherwise the hook is called, or, with no
// hook set, the message is written to stderr. Never throws.
void HandleApplicationException(const std::exception& error) noexcept;

// Convenience for a catch (...) block: reports the exception in flight (or a generic message
// for something that is not a std::exception). Must be called inside a catch handler.
void HandleCurrentException() noexcept;

}  // namespace platform
