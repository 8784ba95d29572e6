// The company register's rules without a window: the postal-code look-up, the mobile number and
// area-code rules, the clean-up of a company's site and of a role, the required data of a
// company, the own-agency rule of a new company and the text form of an agency in the list.
//
// Guarantees: plain functions; they read no setting, touch no table and show nothing. Texts are
// UTF-8 and counted in characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace desk {

// The states offered by the state boxes of the company register and the agency dialog.
inline constexpr const char* kEstadosDoBrasil[] = {
    "AC", "AL", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
    "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RS", "SC", "SE", "SP", "TO"};

// What the postal-code look-up gives.
struct TLocalidade {
    std::string Cidade;
    std::string Estado;
    std::string DDD;
};

// The place of a postal code by its first three characters (their leading digits as a number);
// nothing for a blank code, "-", or a number outside the table of the capitals' ranges.
std::optional<TLocalidade> BuscaCEP(std::string_view cep);

// A mobile number without "-", "." and blanks is empty, or 9 characters starting with "9" and
// not "000000000".
bool CelularValido(std::string_view text);

// An area code as stored: every "0" removed, right-aligned in four characters ("011" → "  11").
std::string NormalizaDDD(std::string_view ddd);

// The company's site without "http://" and "http:\" (any letter case).
std::string LimpaHomePage(std::string_view homePage);

// A role capitalised, with "Criaçao" and "Criacao" written "Criação".
std::string NormalizaCargo(std::string_view cargo);

// The values ValidaEmpresa looks at (the texts of the boxes).
struct TDadosDaEmpresa {
    bool RegionalEscolhida = false;
    std::string Empresa, CodArea, Endereco, Cep, Cidade, Estado;
    std::string Email, Email1, Email2, Telefone1;
    std::string DirResp, DirCargo, DirEmail, DirTelefoneDireto;
    std::string NomResp1, TelefoneDireto1, NomResp2, TelefoneDireto2;
};

// The first missing item of a company: the warning's text and the name of the box to focus
// (ComboBoxRegional, DBEditEmpresa, DBLookupComboBoxCodareas, ...); nothing when all is there.
struct TFaltaNaEmpresa {
    std::string Texto;
    std::string Caixa;
};
std::optional<TFaltaNaEmpresa> FaltaNaEmpresa(const TDadosDaEmpresa& dados);

// A new company of activity area 5, 7 or 171 whose state lies in the chosen regional is also
// registered as its own agency.
bool QuerAgenciaPropria(bool novaEmpresa, std::string_view codArea, std::string_view estado,
                        std::string_view codRegional);

// An agency as the list shows it: name + " (" + state + ")"; and back: the name (the item
// without its last four characters, trimmed) and the state (the two characters before ")").
struct TAgenciaDoItem {
    std::string Agencia;
    std::string Estado;
};
std::string ItemDaAgencia(std::string_view agencia, std::string_view estado);
TAgenciaDoItem AgenciaDoItem(std::string_view item);

// The message of a company already registered in the regional.
std::string TextoEmpresaDuplicada(std::string_view regional);

}  // namespace desk
