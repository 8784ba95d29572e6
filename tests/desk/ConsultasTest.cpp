// The statement text of the formatted queries: upper-cased format, arguments kept, no
// formatting without arguments, and bad placeholders refused.
#include <gtest/gtest.h>

#include "desk/Consultas.h"
#include "desk/Text.h"
#include "desk/WorkingTables.h"

using namespace desk;

TEST(DeskConsultas, FormatIsUpperCasedAndArgumentsKeepTheirCase) {
    EXPECT_EQ(TextoDaConsulta("select * from Parm where x = 'abc'", {}),
              "SELECT * FROM PARM WHERE X = 'ABC'");
    EXPECT_EQ(TextoDaConsulta("select Cinsc from Trabalhos where CodEmpresa = %d and t = %s",
                              {7, QuotedStr("d'Ávila")}),
              "SELECT CINSC FROM TRABALHOS WHERE CODEMPRESA = 7 AND T = 'd''Ávila'");
    EXPECT_EQ(TextoDaConsulta("x like %s%%", {std::string("'a")}), "X LIKE 'a%");
}

TEST(DeskConsultas, WithoutArgumentsAPercentStaysAsItIs) {
    EXPECT_EQ(TextoDaConsulta("where t = '50%d'", {}), "WHERE T = '50%D'");
    EXPECT_EQ(TextoDaConsulta("where t = '%s%'", {}), "WHERE T = '%S%'");
}

TEST(DeskConsultas, BadPlaceholdersAreRefused) {
    const std::vector<std::pair<const char*, std::vector<TArgumentoDeConsulta>>> cases = {
        {"a = %d", {std::string("x")}},  // kind differs
        {"a = %s", {1}},
        {"a = %d and %d", {1}},  // too few
        {"a = %d", {1, 2}},      // too many
        {"a = %x", {1}},         // unknown placeholder
        {"a = %", {1}},          // cut short
    };
    for (const auto& [format, arguments] : cases) {
        EXPECT_THROW(TextoDaConsulta(format, arguments), EDadosError) << format;
    }
}
