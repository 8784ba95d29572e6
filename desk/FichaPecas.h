// The pieces of an entry as the sheet editor keeps them: the medium's folder and name tag, the
// demanded file name of a piece, the isolated/series flag after an add or a removal, and the
// renumbering of a medium's pieces after one of them is removed.
//
// Guarantees: the rows of a medium are numbered 1 to count without gaps after every add and
// removal, so a new piece (numbered count + 1) never meets a kept row, and a kept file piece
// whose name was the demanded name of its old number is given that of its new number (its file
// renamed with it), so the next add never writes over a kept piece's file. Plain functions;
// nothing here touches a table, a file or a window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/CategoryRules.h"

namespace desk {

// A stored piece of one medium of an entry.
struct TPecaGravada {
    int32_t Seq = 0;
    std::string Material;
    bool operator==(const TPecaGravada&) const = default;
};

// The file media (JOR, REV, EXT, PRM, DES) keep a JPG file in a folder of the data folder.
bool MidiaDeArquivo(TMidia midia);
// "impressas", "exterior", "promo", "design"; empty for the address media.
std::string PastaDaMidia(TMidia midia);
// "(jor)", "(rev)", "(ext)", "(prm)", "(des)"; empty for the address media.
std::string EtiquetaDaMidia(TMidia midia);
// The list media: every medium but WEB, APR and CAS.
bool MidiaDeLista(TMidia midia);
// The largest number of pieces (0: no limit).
int MaximoDaMidia(TMidia midia);

// The demanded name of piece n: the agency in file-name form and upper case, "-", the title in
// file-name form, the tag, "-", n, ".jpg".
std::string NomeExigido(std::string_view agencia, std::string_view titulo, TMidia midia, int n);

// Isolada after an add that left `quantidade` pieces of the medium (only when the category
// offers the choice; otherwise unchanged).
std::optional<bool> IsoladaAposAdicionar(bool escolha, int quantidade, std::optional<bool> atual);
// Isolada after a removal: null when none is left, else as for an add when the category offers
// the choice, else unchanged.
std::optional<bool> IsoladaAposRetirar(bool escolha, int quantidade, std::optional<bool> atual);

// One renumbered piece: its row moves from SeqAntigo to SeqNovo and its Material becomes
// MaterialNovo (equal to MaterialAntigo when the name stays).
struct TMudancaDePeca {
    int32_t SeqAntigo = 0;
    int32_t SeqNovo = 0;
    std::string MaterialAntigo;
    std::string MaterialNovo;
    bool operator==(const TMudancaDePeca&) const = default;
};
// The changes that close the gaps of the remaining pieces (in Seq order, each numbered by its
// place). nomeExigido (empty for address media) gives the demanded name of a number: a piece
// whose name is the demanded name of its old number takes the demanded name of its new one.
// Listed in ascending order of SeqNovo, the order in which they can be applied (each new number
// is free when its change runs).
std::vector<TMudancaDePeca> PlanoDeRenumeracao(const std::vector<TPecaGravada>& restantes,
                                               const std::function<std::string(int)>& nomeExigido);

// The lines of a medium's list for its pieces: the names, and after a single one the hint line
// (the film list's own hint after a film was just added).
std::vector<std::string> LinhasDasPecas(TMidia midia, const std::vector<TPecaGravada>& pecas,
                                        bool aposAdicionarFilme);
inline constexpr const char* kLinhaDeSerieDosFilmes =
    "   Clique no botão [+] para acrescentar mais peças em casos de séries.";

// The hint of a file list while the pointer is over it: the line + the menu's hint.
std::string DicaDaLinha(std::string_view linha);

// The messages of the piece handlers.
inline constexpr const char* kErroNoProcesso =
    "O processo deu erro. Por favor, entre em contato com o administrador do sistema.";
std::string PerguntaVerArquivo(std::string_view nome);
std::string PerguntaEliminarEntrada(TMidia midia, std::string_view nome);
std::string PerguntaApagarArquivo(TMidia midia, std::string_view nome);
// A removed piece whose file could not be deleted (the piece is gone, the file stays), with
// the cause in words.
std::string MensagemArquivoNaoApagado(TMidia midia, std::string_view nome,
                                      std::string_view causa);
// A removal whose rows could not be written: nothing changed; presos names the files that
// could not be given their old names back; detalhe is the error as the engine gave it.
std::string MensagemRetiradaFalhou(std::string_view nome, std::string_view detalhe,
                                   const std::vector<std::string>& presos);
inline constexpr const char* kPerguntaDeletarURL = "Tem certeza que deseja deletar esta URL?";
// The kind handed to the address dialog ("Filme", "Radio", "Digital", "Website", ...) and to the
// removal dialog ("Filme", "impressas", ..., "digital").
std::string TipoDeURL(TMidia midia);
std::string TipoDaPecaRetirada(TMidia midia);

}  // namespace desk
