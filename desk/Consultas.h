// The statement text of the desk's formatted queries (AbreConsulta and the routines on it).
//
// Guarantees: the letters a to z of the format are upper-cased, the arguments keep their case;
// a format given without arguments is used as it is, so a "%" in it (e.g. inside a stored value
// the caller already embedded) never changes the statement. With arguments, "%d" takes an
// integer, "%s" a text and "%%" is one "%"; any other placeholder, a kind that does not match or
// a count that differs raises EDadosError. Texts go in as given: a caller that embeds a value in
// quotes passes it through QuotedStr, which doubles its quotes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace desk {

using TArgumentoDeConsulta = std::variant<std::int32_t, std::string>;

std::string TextoDaConsulta(std::string_view formato,
                            const std::vector<TArgumentoDeConsulta>& argumentos);

}  // namespace desk
