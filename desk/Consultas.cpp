// The statement text of the formatted queries; see Consultas.h.
#include "desk/Consultas.h"

#include "desk/WorkingTables.h"

namespace desk {

// Only ASCII a to z are upper-cased, byte by byte, so accented UTF-8 letters in the format pass
// unchanged. Placeholders are matched after upper-casing, so "%d" and "%D" behave the same.
std::string TextoDaConsulta(std::string_view formato,
                            const std::vector<TArgumentoDeConsulta>& argumentos) {
    std::string upper(formato);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (argumentos.empty()) return upper;
    const auto invalid = [&] {
        return EDadosError("Formato '" + std::string(formato) +
                           "' inválido ou incompatível com o argumento");
    };
    std::string text;
    std::size_t next = 0;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        if (upper[i] != '%') {
            text += upper[i];
            continue;
        }
        // A "%" at the very end of the format has no kind letter and raises.
        if (++i >= upper.size()) throw invalid();
        const char kind = upper[i];
        if (kind == '%') {
            text += '%';
            continue;
        }
        if (next >= argumentos.size()) throw invalid();
        const TArgumentoDeConsulta& argument = argumentos[next++];
        if (kind == 'D' && std::holds_alternative<std::int32_t>(argument)) {
            text += std::to_string(std::get<std::int32_t>(argument));
        } else if (kind == 'S' && std::holds_alternative<std::string>(argument)) {
            text += std::get<std::string>(argument);
        } else {
            throw invalid();
        }
    }
    // Unused arguments raise too. Example: "select x from t where a=%d and b=%s" with {5, "'k'"}
    // gives "SELECT X FROM T WHERE A=5 AND B='k'".
    if (next != argumentos.size()) throw invalid();
    return text;
}

}  // namespace desk
