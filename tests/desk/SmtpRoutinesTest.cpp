// The e-mail address check over its cases, as one table.
#include <gtest/gtest.h>

#include <string>

#include "desk/SmtpRoutines.h"

using desk::ValidaEmail;

TEST(ValidaEmail, Cases) {
    // Sixty-four characters is the longest local part ValidaEmail accepts: this string alone
    // passes, and one more 'a' gives code 3.
    const std::string local64(64, 'a');
    // 252 'd's plus ".com" make a 256-character domain, which is accepted; the extra "d" in the
    // later case makes 257 and gives code 4.
    const std::string domain256 = std::string(252, 'd') + ".com";
    struct Case {
        std::string address;
        bool valid;
        int code;
        int position;  // -7 when none is written
    } cases[] = {
        {"a@b.c", true, 0, -7},
        {"fulano.de.tal@agencia.com.br", true, 0, -7},
        {"o'neil+x$%/_@sub-dominio.example", true, 0, -7},
        {"a@b", false, 8, -7},
        {"@b.c", false, 6, -7},
        {"a@", false, 7, -7},
        {"", false, 2, -7},
        {"ab.c", false, 1, -7},
        {".a@b.c", false, 5, 1},
        {"a.@b.c", false, 5, 2},
        {"a..a@b.c", false, 5, 2},
        {"a@a..a", false, 5, 4},
        {"a@-a.a", false, 5, 3},
        {"a@a-.a", false, 5, 4},
        {"a@a@a.a", false, 10, 4},
        {"a@.a", false, 5, 3},
        {"a@a.", false, 5, 4},
        {"a@a.b-", true, 0, -7},  // the last label is not tested for "-"
        {"a b@c.d", false, 5, 2},
        {"joão@c.d", false, 5, 3},  // positions count characters
        {"a@c.dé", false, 5, 6},
        {"a@c.d ", false, 5, 6},
        {local64 + "@b.com", true, 0, -7},
        {local64 + "a@b.com", false, 3, -7},
        {"a@" + domain256, true, 0, -7},
        {"a@d" + domain256, false, 4, -7},
        {"a@b@", false, 10, 4},
    };
    for (const Case& c : cases) {
        // Both outputs start at -7, so the checks below also prove what ValidaEmail leaves
        // unwritten: a valid address leaves code alone, and only some failures set position.
        int code = -7, position = -7;
        bool valid = ValidaEmail(c.address, code, position);
        EXPECT_EQ(valid, c.valid) << c.address;
        EXPECT_EQ(code, c.valid ? -7 : c.code) << c.address;
        EXPECT_EQ(position, c.position) << c.address;
    }
}
