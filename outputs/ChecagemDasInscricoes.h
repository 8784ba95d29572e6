// The entry check: every problem of the stored pieces and of the active company's entries as one
// line, the lines kept sorted, the outcome kept in the setting "FaltamDados", and the problem
// window (FormNaoEncontradas.h) when there is any.
//
// ListaProblemas runs eight steps, one statement each through TConsultaPagina:
//   1-2. the film and radio pieces (FIL, RAD) of every company in the data folder whose address
//        is empty: " ainda não teve sua URL informada!";
//   3-7. the image pieces of every company (JOR and REV in "impressas", EXT in "exterior", PRM in
//        "promo", DES in "design"): a file missing under its exact name gives " não está na pasta
//        ...!"; a file that is there gets the pixel-limit, size and readability lines of the
//        desk's piece checks (desk/PieceFiles.h), in that order;
//   8. the active company's entries, in number order, that lack the pieces their award area and
//      category demand (FaltaDaInscricao).
// A line reads "Insc." + the entry number left-filled with blanks to 4 + ": " + the quoted title
// or file name + the message (desk::LinhaDeProblema).
//
// Guarantees:
// - The problem list is sorted without regard to letter case and never holds two lines that
//   differ only in letter case (the second is not added).
// - A piece file name from a table reaches the file system only through desk::CaminhoDePeca; a
//   name that could leave its folder counts as missing from it.
// - The company number goes into the statements as a decimal integer; no stored text does.
// - A picture is measured from any frame header (progressive ones too); a file that gives no size
//   gets no pixel line, never the size of the file measured before it; a picture that declares
//   more pixels than the decoder's limit is not decoded and gets the read-error line.
// - ChecaInscricoes writes "FaltamDados" only after a check that ran to its end; a check that
//   fails still shows the lines found so far, and its error passes on.
// - The entry number of a line is read whole (five digits and more too), and a double click on
//   an entry that is not one of the active company's opens nothing and says so.
//
// The caller guarantees: the application state holds the active company, PathDados and the
// settings file; the query object outlives the problem window. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desk/CategoryRules.h"
#include "outputs/AberturaDaInscricao.h"
#include "outputs/PaginaDaEmpresa.h"
#include "platform/core/StringList.h"

namespace outputs {

// The setting that keeps the outcome: "S" when the check found problems, "N" when it found none.
inline constexpr const char* kChaveFaltamDados = "FaltamDados";

// The message of a film or radio piece without its address, and of an image piece missing from
// its folder ("Impressas", "Exterior", "Promo", "Design").
inline constexpr const char* kSemURL = " ainda não teve sua URL informada!";
std::string MensagemForaDaPasta(std::string_view pasta);

// The problem list: sorted without regard to letter case; a line equal to one already there
// (letter case ignored) is not added.
class TListaDeProblemas {
  public:
    TListaDeProblemas();
    void Adiciona(std::string linha);
    int Count() const { return lista_.Count(); }
    std::vector<std::string> Linhas() const;

  private:
    platform::TStringList lista_;
};

// The message of an entry of this category and these counts that lacks the pieces its award area
// and category demand; empty when nothing is missing (also for an area that is not one of the 14
// and for category numbers no rule names). Characters 4 to 6 of the code are converted with the
// platform's integer conversion, which raises platform::EConvertError when they are no number.
std::string FaltaDaInscricao(std::string_view codCategoria, const desk::TContagens& contagens);

// Fills the list with the problem lines of the eight steps. Raises the statements' errors and the
// conversion error of a category code; the lines found before stay in the list.
void ListaProblemas(TConsultaPagina& consulta, TListaDeProblemas& lista);


// The check: runs ListaProblemas; when it found problems plays the error sound, hides PanelTile,
// sets GradeDeFichasAberta and shows the problem window with the lines (also when the steps
// failed, with the lines found so far); then, unless a step failed (its error passes on), writes
// "FaltamDados" and returns true when there was no problem.
bool ChecaInscricoes(TConsultaPagina& consulta);


}  // namespace outputs
