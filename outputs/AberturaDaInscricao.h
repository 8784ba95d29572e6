// Opening an entry from a line of the problem list, and what the entry check and its window
// need of the main window and of the sheet editor (the links the desk installs). The check
// (ChecagemDasInscricoes.h) and its window (FormNaoEncontradas.h) both build on this file.
//
// The caller guarantees: the application state holds the active company; GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "outputs/PaginaDaEmpresa.h"

class QMdiArea;

namespace outputs {

// What the check and its window need of the main window and of the sheet editor. The desk
// installs it (the main window when it is created, the sheet editor's opener when it exists);
// an entry left empty does nothing, and without a child area the window opens on its own.
struct TLigacoesDaChecagem {
    // The main window's area of child windows, where the problem window opens maximised.
    std::function<QMdiArea*()> AreaDasFilhas;
    // Shows (true) or hides (false) the main window's PanelTile.
    std::function<void(bool visivel)> MostraPanelTile;
    // TFormPrincipal::AtualizaMenus.
    std::function<void()> AtualizaMenus;
    // Creates a sheet editor on the entry of the active company, with its pieces tab in front and
    // the main window's Edit menu pointed at it. Without it a double click opens nothing.
    std::function<void(int32_t cinsc)> AbreFichaNosMateriais;
};
TLigacoesDaChecagem& LigacoesDaChecagem();

// The entry number of a problem line: the digits between "Insc." and the first ":" after it,
// blanks around them ignored; nullopt when they are no integer.
std::optional<int32_t> NumeroDaInscricao(std::string_view linha);

// The message when the entry of a line is not one of the active company's.
std::string MensagemInscricaoDeOutraEmpresa(int32_t cinsc);

// Opens the sheet of the entry at its pieces tab when it is one of the active company's entries
// (an exclamation sound and the message above otherwise, and nothing opens): PanelTile hidden,
// InserindoFicha cleared, and the sheet editor's opener called. True when the opener ran.
bool AbreInscricao(TConsultaPagina& consulta, int32_t cinsc);

}  // namespace outputs
