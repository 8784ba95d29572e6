// Programming-error assertions (see Assert.h).
#include "platform/core/Assert.h"

namespace platform {

// Joins the four parts as "file:line: condition: message" into the exception's text, so the throw
// never returns.
void FailAssertion(const char* condition, const char* message, const char* file, int line) {
    std::string text(file);
    text += ':';
    text += std::to_string(line);
    text += ": ";
    text += condition;
    text += ": ";
    text += message;
    throw EProgrammingError(text);
}

}  // namespace platform
