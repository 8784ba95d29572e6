// The statements that write an entry's piece rows (table Materiais, one row per piece): the add,
// the removal of one listed piece, the edit of a stored address, the rewrite of a stored file
// name after a title change, and the move of a piece to a lower number after a removal.
//
// Guarantees: every statement is an INSERT, DELETE or UPDATE run through the query interface,
// ending in the line "COMMIT FLUSH", so the row is on the disk when the call returns. Numbers go
// in as decimal integers and texts (file names, addresses) as single-quoted literals with their
// quotes doubled: no text typed by the user changes what a statement does. Each statement
// changes at most the one row that its entry, medium and number name. The statement's errors
// reach the caller.
//
// The caller guarantees: the entry number and the piece numbers are those of stored rows (or of
// the new row); GUI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "desk/CategoryRules.h"
#include "desk/FichaPecas.h"

namespace desk {

class TConsultaMateriais;

// "INSERT INTO \"Materiais\" (Cinsc,Seq,CodFormato,Material,CodEmpresa)",
// "VALUES (" + cinsc + ", " + seq + ", " + the quoted code + ", " + the quoted material + ", " +
// codEmpresa + ")", "COMMIT FLUSH".
void InsereLinhaDaPeca(TConsultaMateriais& consulta, int32_t cinsc, int32_t seq, TMidia midia,
                       std::string_view material, int32_t codEmpresa);

// The chosen piece's row: "DELETE FROM Materiais", "WHERE CodFormato = " + the quoted code,
// "  AND Cinsc = " + cinsc (for films the two conditions the other way round: "WHERE Cinsc = "
// + cinsc, "  AND CodFormato = " + the quoted code), "  AND Material = " + the quoted material,
// "  AND Seq = " + its number, "COMMIT FLUSH". The number keeps a second row of the same text
// (two equal addresses) in place.
void ApagaLinhaDaPeca(TConsultaMateriais& consulta, int32_t cinsc, TMidia midia,
                      const TPecaGravada& peca);

// A stored address edited: "UPDATE Materiais", "SET Material = " + the quoted address,
// "WHERE Cinsc = " + cinsc, "  AND Seq = " + seq, "  AND CodFormato = " + the quoted code,
// "COMMIT FLUSH".
void MudaEnderecoDaPeca(TConsultaMateriais& consulta, int32_t cinsc, TMidia midia, int32_t seq,
                        std::string_view endereco);

// A stored file name rebuilt from the new title: "UPDATE Materiais", "SET Material = " + the
// quoted new name, "WHERE Cinsc = " + cinsc, "  AND Seq = " + seq, "  AND Material = " + the
// quoted old name, "  AND CodFormato = " + the quoted code, "COMMIT FLUSH".
void RenomeiaLinhaDaPeca(TConsultaMateriais& consulta, int32_t cinsc, TMidia midia, int32_t seq,
                         std::string_view antigo, std::string_view novo);

// A piece moved to its new number (and name) after a removal: "UPDATE Materiais", "SET Seq = " +
// the new number + ", Material = " + the quoted new name, "WHERE Cinsc = " + cinsc,
// "  AND Seq = " + the old number, "  AND CodFormato = " + the quoted code, "COMMIT FLUSH".
void RenumeraLinhaDaPeca(TConsultaMateriais& consulta, int32_t cinsc, TMidia midia,
                         const TMudancaDePeca& mudanca);

}  // namespace desk
