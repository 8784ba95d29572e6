// The syntax check of one e-mail address typed in the company register. It looks at the text
// only, never at the network, and keeps no state.
#pragma once

#include <string_view>

namespace desk {

// Result codes of ValidaEmail.
enum : int {
    kEmailCheckFailed = -1,   // the check itself failed
    kEmailNoAt = 1,           // no "@"
    kEmailEmpty = 2,          // empty address
    kEmailLocalTooLong = 3,   // local part longer than 64
    kEmailDomainTooLong = 4,  // domain longer than 256
    kEmailBadCharacter = 5,   // a character is invalid or misplaced (position reported)
    kEmailLocalEmpty = 6,     // empty local part
    kEmailDomainEmpty = 7,    // empty domain
    kEmailDomainNoDot = 8,    // no "." in the domain
    kEmailShortTopLevel = 9,  // fewer than two characters from the last "." to the end
    kEmailSecondAt = 10,      // a second "@" in the domain (position reported)
};

inline constexpr int kEmailMaxLocal = 64;
inline constexpr int kEmailMaxDomain = 256;

// True when the address (UTF-8) passes every test. On failure writes the code and, for codes 5
// and 10, the 1-based character position; on success leaves both untouched.
bool ValidaEmail(std::string_view address, int& errorCode, int& position);

}  // namespace desk
