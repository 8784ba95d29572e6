// The e-mail address syntax check (see SmtpRoutines.h).
#include "desk/SmtpRoutines.h"

#include <string>

#include "desk/Text.h"

namespace desk {

namespace {

// Only ASCII letters, digits and these nine symbols pass. Any other character, including space or
// any non-ASCII letter, fails.
bool ValidEmailChar(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '$':
        case '%':
        case '\'':
        case '+':
        case '-':
        case '.':
        case '/':
        case '@':
        case '_':
            return true;
        default:
            return false;
    }
}

struct Failure {
    int Code;
    int Position;  // 0 when none is reported
};

// The tests in their order; nullopt-like Code 0 means valid.
Failure Check(const std::u32string& text) {
    // The order of the tests decides the code reported. For example, "a b" has no "@", so it gives
    // kEmailNoAt, not the bad character.
    if (text.empty()) return {kEmailEmpty, 0};
    size_t at = text.find(U'@');
    if (at == std::u32string::npos) return {kEmailNoAt, 0};
    for (size_t i = 0; i < text.size(); ++i)
        if (!ValidEmailChar(text[i])) return {kEmailBadCharacter, static_cast<int>(i + 1)};
    // The split is at the first "@", so a second one stays in the domain and is caught by the loop
    // below.
    std::u32string local = text.substr(0, at);
    std::u32string domain = text.substr(at + 1);
    const int L = static_cast<int>(local.size());
    const int D = static_cast<int>(domain.size());
    if (L == 0) return {kEmailLocalEmpty, 0};
    if (D == 0) return {kEmailDomainEmpty, 0};
    // The domain length is tested before the local length, so when both are too long, the domain
    // code wins.
    if (D > kEmailMaxDomain) return {kEmailDomainTooLong, 0};
    if (L > kEmailMaxLocal) return {kEmailLocalTooLong, 0};
    if (local.front() == U'.') return {kEmailBadCharacter, 1};
    if (local.back() == U'.') return {kEmailBadCharacter, L};
    size_t dots = local.find(U"..");
    if (dots != std::u32string::npos) return {kEmailBadCharacter, static_cast<int>(dots + 1)};
    // Positions are 1-based over the whole text. The domain's first character sits at L + 2.
    if (domain.front() == U'.') return {kEmailBadCharacter, L + 2};
    if (domain.back() == U'.') return {kEmailBadCharacter, L + D + 1};
    int labelStart = 1;  // domain position of the current label's first character
    // Domain position p is text position L + 1 + p. For example, in "ab@c@d", L=2 and the second
    // "@" is at p=2, which reports 5.
    for (int p = 1; p <= D; ++p) {
        char32_t c = domain[static_cast<size_t>(p - 1)];
        if (c == U'.') {
            if (p < D && domain[static_cast<size_t>(p)] == U'.')
                return {kEmailBadCharacter, L + p + 1};
            if (p > labelStart) {
                // This catches a label that starts with a hyphen. For example, "a@-b.c" reports
                // position 3.
                if (domain[static_cast<size_t>(labelStart - 1)] == U'-')
                    return {kEmailBadCharacter, L + labelStart + 1};
                // This catches a label that ends with a hyphen: the character before the dot at
                // domain p-1 is text position L + p.
                if (domain[static_cast<size_t>(p - 2)] == U'-') return {kEmailBadCharacter, L + p};
            }
            labelStart = p + 1;
        } else if (c == U'@') {
            return {kEmailSecondAt, L + p + 1};
        }
    }
    size_t lastDot = domain.rfind(U'.');
    if (lastDot == std::u32string::npos) return {kEmailDomainNoDot, 0};
    if (domain.size() - lastDot < 2) return {kEmailShortTopLevel, 0};
    return {0, 0};
}

}  // namespace

// Any exception from the conversion or the check becomes kEmailCheckFailed. position is written
// only for codes 5 and 10.
bool ValidaEmail(std::string_view address, int& errorCode, int& position) {
    try {
        Failure failure = Check(ToU32(address));
        if (failure.Code == 0) return true;
        errorCode = failure.Code;
        if (failure.Code == kEmailBadCharacter || failure.Code == kEmailSecondAt)
            position = failure.Position;
        return false;
    } catch (...) {
        errorCode = kEmailCheckFailed;
        return false;
    }
}

}  // namespace desk
