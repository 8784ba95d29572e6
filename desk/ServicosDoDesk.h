// Steps that the desk's windows share, below all of them: the program's main window, the choice
// of the active company, and the two notices (a document of the program missing, a window not
// available yet). The windows, the openers (Janelas.h) and the data module call them; they call
// no window back.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace desk {

class TDadosDasEmpresas;
class TFormPrincipal;

// The main window of the program (null before it is created).
TFormPrincipal* FormPrincipal();

// Makes the company the active one: its row in Parm, the main window's caption "Velantrisk " +
// Ano + " - [" + name + "]", and CodEmpresaAtiva.
void DefineEmpresaAtiva(TDadosDasEmpresas& dados, int32_t codEmpresa,
                        const std::string& codRegional, const std::string& nome);

// Tells the user that a document of the program is missing: the error sound, then "O arquivo '"
// + name + "' não foi encontrado!" and where to look for it (the program's folder, the site).
void AvisaArquivoNaoEncontrado(const std::string& arquivo);

// What a stand-in opener shows: the window's name and that it is not available yet.
std::string TextoJanelaIndisponivel(const std::string& janela);
// Shows that text in a warning box.
void AvisaJanelaIndisponivel(const std::string& janela);

}  // namespace desk
