// The company register's rules (see CompanyRules.h).
#include "desk/CompanyRules.h"

#include <cstdint>

#include "desk/Text.h"
#include "desk/TextHelpers.h"

namespace desk {

namespace {

// A range of postal codes: De and Ate are inclusive bounds on the number BuscaCEP reads from a
// code's first three characters, and Cidade, Estado and DDD are what it answers for a number
// inside them.
struct TFaixaDeCEP {
    int De, Ate;
    const char* Cidade;
    const char* Estado;
    const char* DDD;
};

// Searched in order and the first range holding the number wins; numbers in the gaps (e.g. 100 to
// 199) match no range, so BuscaCEP answers nothing for them.
constexpr TFaixaDeCEP kFaixasDeCEP[] = {
    {1, 99, "São Paulo", "SP", "11"},       {200, 239, "Rio de Janeiro", "RJ", "21"},
    {290, 299, "Vitória", "ES", "27"},      {300, 319, "Belo Horizonte", "MG", "31"},
    {400, 439, "Salvador", "BA", "71"},     {490, 499, "Aracajú", "SE", "79"},
    {500, 549, "Recife", "PE", "81"},       {570, 578, "Maceió", "AL", ""},
    {590, 598, "Natal", "RN", "84"},        {600, 619, "Fortaleza", "CE", "85"},
    {640, 648, "Teresina", "PI", "86"},     {650, 658, "São Luis", "MA", "98"},
    {660, 679, "Belém", "PA", "91"},        {690, 699, "Manaus", "AM", "92"},
    {700, 719, "Brasília", "DF", "61"},     {740, 759, "Goiânia", "GO", "62"},
    {800, 879, "Curitiba", "PR", "41"},     {880, 899, "Florianópolis", "SC", "48"},
    {900, 998, "Porto Alegre", "RS", "51"},
};

// The leading decimal digits of the text as a number (0 when there are none).
int64_t DigitosIniciais(std::string_view text) {
    // Stops at the first non-digit, so "12a3" gives 12 and a leading blank gives 0. Once n reaches
    // 10^12, later digits are skipped, which keeps the int64 from overflowing on long digit runs.
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (n < 1'000'000'000'000) n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

std::optional<TLocalidade> BuscaCEP(std::string_view cep) {
    const std::string limpo = Trim(cep);
    if (limpo.empty() || limpo == "-") return std::nullopt;
    // Emptiness is judged on the trimmed text, but the digits come from the untrimmed code, cut to
    // three characters rather than bytes: "01310-100" gives "013", then 13, then São Paulo; "
    // 01310" gives " 01", then 0, which no range holds.
    const int64_t n = DigitosIniciais(FromU32(ToU32(cep).substr(0, 3)));
    for (const TFaixaDeCEP& f : kFaixasDeCEP)
        if (n >= f.De && n <= f.Ate) return TLocalidade{f.Cidade, f.Estado, f.DDD};
    return std::nullopt;
}

bool CelularValido(std::string_view text) {
    std::string limpo;
    for (char c : text)
        if (c != '-' && c != '.' && c != ' ') limpo.push_back(c);
    // A blank number is accepted, so the field may be left empty; the length is counted in
    // characters, e.g. "9 8765-4321" becomes "987654321", nine characters starting with "9", so it
    // is valid.
    if (limpo.empty()) return true;
    return ToU32(limpo).size() == 9 && limpo[0] == '9' && limpo != "000000000";
}

std::string NormalizaDDD(std::string_view ddd) {
    // The four leading blanks make the text at least four characters long, so taking the last four
    // never underflows. Every zero is dropped, inner ones too: "011" becomes "11" and then "  11";
    // longer codes keep their last four, e.g. "12345" gives "2345".
    const std::u32string sem = ToU32("    " + ReplaceAll(ddd, "0", ""));
    return FromU32(sem.substr(sem.size() - 4));
}

std::string LimpaHomePage(std::string_view homePage) {
    std::string out(homePage);
    for (std::string_view prefixo : {std::string_view("http://"), std::string_view("http:\\")}) {
        for (;;) {
            const size_t at = AnsiLowerCase(out).find(prefixo);
            if (at == std::string::npos) break;
            out.erase(at, prefixo.size());
        }
    }
    return out;
}

std::string NormalizaCargo(std::string_view cargo) {
    std::string out = CapitalizaNome(cargo);
    // These replacements run on the capitalised text, so they only match spellings in the form
    // CapitalizaNome leaves.
    out = ReplaceAll(out, "Criaçao", "Criação");
    return ReplaceAll(out, "Criacao", "Criação");
}

std::optional<TFaltaNaEmpresa> FaltaNaEmpresa(const TDadosDaEmpresa& d) {
    // Checks run in the order below and only the first failure is returned; a text counts as blank
    // when it is empty after trimming.
    auto vazio = [](const std::string& s) { return Trim(s).empty(); };
    auto celular = [](const std::string& nome) {
        return "A informação do celular de " + nome + " é obrigatória!";
    };
    if (!d.RegionalEscolhida)
        return TFaltaNaEmpresa{"A informação da Regional é obrigatória!", "ComboBoxRegional"};
    if (vazio(d.Empresa))
        return TFaltaNaEmpresa{"A informação do nome da Empresa é obrigatória!", "DBEditEmpresa"};
    if (vazio(d.CodArea))
        return TFaltaNaEmpresa{"A informação da Área de Atividade é obrigatória!",
                               "DBLookupComboBoxCodareas"};
    if (vazio(d.Endereco))
        return TFaltaNaEmpresa{"A informação do Endereço é obrigatória!", "DBEditEndereco"};
    // The CEP counts as missing unless its trimmed text starts with a non-zero number: "00000-000"
    // and "-" both give 0.
    if (DigitosIniciais(Trim(d.Cep)) == 0)
        return TFaltaNaEmpresa{"A informação do CEP é obrigatória!", "DBEditCep"};
    if (vazio(d.Cidade))
        return TFaltaNaEmpresa{"A informação da Cidade é obrigatória!", "DBEditCidade"};
    if (vazio(d.Estado))
        return TFaltaNaEmpresa{"A informação do Estado é obrigatória!", "DBComboBoxEstado"};
    // The comparison is exact, with case and blanks kept, and is made only for a responsible's
    // e-mail that is not blank; the company's own e-mail may be blank.
    if ((!vazio(d.Email1) && d.Email1 == d.Email) || (!vazio(d.Email2) && d.Email2 == d.Email))
        return TFaltaNaEmpresa{
            "O e-mail da empresa não pode ser o mesmo dos responsáveis.\nSe não houver e-mail "
            "central, o campo pode ser deixado vazio.",
            "DBEditEmail"};
    if (vazio(d.Telefone1))
        return TFaltaNaEmpresa{"A informação de pelo menos um telefone é obrigatória!",
                               "DBEditTelefone1"};
    if (vazio(d.DirResp))
        return TFaltaNaEmpresa{"A informação de um Diretor responsável é obrigatória!",
                               "DBEditDirResp"};
    if (vazio(d.DirCargo))
        return TFaltaNaEmpresa{"A informação do cargo do responsável é obrigatória!",
                               "DBEditDirCargo"};
    if (vazio(d.DirEmail))
        return TFaltaNaEmpresa{"A informação do e-mail do responsável é obrigatória!",
                               "DBEditDirEmail"};
    // The director's mobile is always required, but the other two responsibles' mobiles only when
    // their names are filled. The message quotes the name as typed.
    if (vazio(d.DirTelefoneDireto))
        return TFaltaNaEmpresa{celular(d.DirResp), "DBEditDirTelefoneDireto"};
    if (!vazio(d.NomResp1) && vazio(d.TelefoneDireto1))
        return TFaltaNaEmpresa{celular(d.NomResp1), "DBEditDirTelefoneDireto1"};
    if (!vazio(d.NomResp2) && vazio(d.TelefoneDireto2))
        return TFaltaNaEmpresa{celular(d.NomResp2), "DBEditDirTelefoneDireto2"};
    return std::nullopt;
}

bool QuerAgenciaPropria(bool novaEmpresa, std::string_view codArea, std::string_view estado,
                        std::string_view codRegional) {
    if (!novaEmpresa) return false;
    const std::string area = Trim(codArea);
    const int64_t n = DigitosIniciais(area);
    // The area's leading number decides, so "007" counts as 7. An empty regional never matches a
    // state's regional.
    if (area.empty() || (n != 5 && n != 7 && n != 171)) return false;
    return !codRegional.empty() && RegionalDoEstado(estado) == codRegional;
}

std::string ItemDaAgencia(std::string_view agencia, std::string_view estado) {
    return std::string(agencia) + " (" + std::string(estado) + ")";
}

TAgenciaDoItem AgenciaDoItem(std::string_view item) {
    const std::u32string texto = ToU32(item);
    TAgenciaDoItem r;
    // Dropping the last four characters removes "(SP)" and leaves the blank before it, which the
    // trim takes off: "Abc (SP)" gives "Abc". Items shorter than four characters give an empty
    // name.
    r.Agencia = Trim(FromU32(texto.substr(0, texto.size() >= 4 ? texto.size() - 4 : 0)));
    // The search runs from the end, so a ")" inside the name does not matter; with no ")" or fewer
    // than two characters before it, Estado stays empty.
    const size_t fecha = texto.rfind(U')');
    if (fecha != std::u32string::npos && fecha >= 2) r.Estado = FromU32(texto.substr(fecha - 2, 2));
    return r;
}

std::string TextoEmpresaDuplicada(std::string_view regional) {
    return "Esta empresa já está cadastrada\r na regional " + std::string(regional);
}

}  // namespace desk
