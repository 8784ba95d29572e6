// The statements that write an entry's piece rows (see PieceRows.h).
#include "desk/PieceRows.h"

#include <string>
#include <vector>

#include "desk/PieceFiles.h"
#include "desk/Text.h"

namespace desk {

namespace {

// The medium's format code as a single-quoted literal, which every statement below uses, so all of
// them match CodFormato the same way.
std::string Codigo(TMidia midia) {
    return QuotedStr(DadosDaMidia(midia).Codigo);
}

}  // namespace

void InsereLinhaDaPeca(TConsultaMateriais& consulta, int32_t cinsc, int32_t seq, TMidia midia,
                       std::string_view material, int32_t codEmpresa) {
    // The new row is keyed by entry, number and format, the same three values the later statements
    // use to find it again; CodEmpresa ties it to the company.
    consulta.Executa({"INSERT INTO \"Materiais\" (Cinsc,Seq,CodFormato,Material,CodEmpresa)",
                      "VALUES (" + std::to_string(cinsc) + ", " + std::to_string(seq) + ", " +
                          Codigo(midia) + ", " + QuotedStr(material) + ", " +
                          std::to_string(codEmpresa) + ")",
                      "COMMIT FLUSH"});
}

void ApagaLinhaDaPeca(TConsultaMateriais& consulta, int32_t cinsc, TMidia midia,
                      const TPecaGravada& peca) {
    const std::string entrada = std::to_string(cinsc);
    std::vector<std::string> sql = {"DELETE FROM Materiais"};
    // The two branches differ only in the order of the two WHERE conditions, so both delete the
    // same rows.
    if (midia == TMidia::Filme) {
        sql.push_back("WHERE Cinsc = " + entrada);
        sql.push_back("  AND CodFormato = " + Codigo(midia));
    } else {
        sql.push_back("WHERE CodFormato = " + Codigo(midia));
        sql.push_back("  AND Cinsc = " + entrada);
    }
    // A row whose stored text no longer equals peca.Material is left in place.
    sql.push_back("  AND Material = " + QuotedStr(peca.Material));
    sql.push_back("  AND Seq = " + std::to_string(peca.Seq));
    sql.push_back("COMMIT FLUSH");
    consulta.Executa(sql);
}

void MudaEnderecoDaPeca(TConsultaMateriais& consulta, int32_t cinsc, TMidia midia, int32_t seq,
                        std::string_view endereco) {
    // Only entry, number and format are matched, so whatever text is stored at that number is
    // replaced.
    consulta.Executa({"UPDATE Materiais", "SET Material = " + QuotedStr(endereco),
                      "WHERE Cinsc = " + std::to_string(cinsc), "  AND Seq = " + std::to_string(seq),
                      "  AND CodFormato = " + Codigo(midia), "COMMIT FLUSH"});
}

void RenomeiaLinhaDaPeca(TConsultaMateriais& consulta, int32_t cinsc, TMidia midia, int32_t seq,
                         std::string_view antigo, std::string_view novo) {
    // The old name is also matched: if the stored name is no longer antigo, no row changes.
    consulta.Executa({"UPDATE Materiais", "SET Material = " + QuotedStr(novo),
                      "WHERE Cinsc = " + std::to_string(cinsc), "  AND Seq = " + std::to_string(seq),
                      "  AND Material = " + QuotedStr(antigo), "  AND CodFormato = " + Codigo(midia),
                      "COMMIT FLUSH"});
}

void RenumeraLinhaDaPeca(TConsultaMateriais& consulta, int32_t cinsc, TMidia midia,
                         const TMudancaDePeca& mudanca) {
    // The row is found by its old number, so a series of moves must run in ascending order. For
    // example, with pieces 1, 3 and 4 left after 2 was removed, moving 3 to 2 and then 4 to 3
    // keeps the numbers distinct. Moving 4 to 3 first would leave two rows numbered 3, and the
    // next move would then change both.
    consulta.Executa({"UPDATE Materiais",
                      "SET Seq = " + std::to_string(mudanca.SeqNovo) +
                          ", Material = " + QuotedStr(mudanca.MaterialNovo),
                      "WHERE Cinsc = " + std::to_string(cinsc),
                      "  AND Seq = " + std::to_string(mudanca.SeqAntigo),
                      "  AND CodFormato = " + Codigo(midia), "COMMIT FLUSH"});
}

}  // namespace desk
