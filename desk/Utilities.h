// Messages, sounds, shell, printer and string routines that every window of the desk and of the
// checks and reports uses.
//
// Every box, sound and shell open goes through platform::ui::Dialogs(), so tests see them in
// order. The routines keep no state of their own except the two sound files in the application
// state. String routines count characters (not bytes) and positions from 1.
#pragma once

#include <string>
#include <string_view>

#include "desk/Sons.h"

class QWidget;

namespace desk {

// A warning box captioned "Alerta" with an OK button.
void Alerta(const std::string& text);
// A question box captioned "Confirmação" with Yes and No; true on Yes.
bool Confirma(const std::string& text);
// A 600 Hz beep of 200 ms and an information box "Arquivo salvo com o nome de\r" + file with
// the buttons "Exibir" (default) and "Retornar" (Escape); true when "Exibir" was chosen.
bool AvisaArquivoSalvo(const std::string& fileName);

// A form (window) with that object name exists.
bool FormAberto(std::string_view name);
// Closes every child window of the main window and frees those that closed (a child that
// refuses to close stays open), then processes pending events.
void FechaFilhasMDI();
// Closes the window: a child of the main window through its frame (which closes the window and
// goes with it), any other window itself. Answers whether it closed.
bool FechaComAMoldura(QWidget* janela);
// Closes every child window of the main window, then every other open window but the main one,
// the last opened first, processing pending events after each.
void FechaFormulariosAbertos();
// The system reports a network connection (an interface other than loopback is up).
bool ConectadoInternet();
// Opens a document, folder or web address with the desktop's default application; nothing is
// reported back (addresses other than http, https and mailto are refused).
void AbreDocumento(const std::string& target);
// Opens a web address of a piece in the browser, only when it begins with "http://" or
// "https://" (any letter case); any other text is not opened and gets the warning box
// kEnderecoSemHttp. True when the address went to the browser.
bool AbreEnderecoWeb(const std::string& address);
inline constexpr const char* kEnderecoSemHttp = "Por favor, digite a URL com o \"http://\".";
// Sets the current printer's paper to A4, portrait, marking the paper size as set; nothing when
// the printer gives no device settings.
void ImpressoraA4();
// The report header: the label's caption "Prêmio Marvolento " + the active regional's name +
// " " + Ano, and the report logo PathExe + "qz2022-ano55.jpg" (empty when the file is missing).
// The report layer puts them into its label and picture.
struct TCabecalhoRelatorio {
    std::string Caption;
    std::string Logo;
};
TCabecalhoRelatorio CabecalhoRelatorio();
inline constexpr const char* kLogoDosRelatorios = "qz2022-ano55.jpg";

// The folder browser, selecting the folder when it opens; on a pick the chosen path (without a
// trailing "/" unless it is the root) replaces the folder and the result is true; cancelled:
// false and the folder unchanged.
bool EscolhePasta(QWidget* owner, const std::string& title, std::string& folder);

// The About box: program and edition, the award site's address (a click opens it) and the
// author's name (a click opens a new mail message with the subject below).
void MostraSobre();
// The mail address of the program's author, and the mail link that the About box opens.
inline constexpr const char* kEmailDoAutor = "suporte@velantrisk.example";
std::string LinkDeMensagemAoAutor();

// The last n characters; empty when n is 0 or less; the whole text when n exceeds it.
std::string Direita(std::string_view text, int n);
// The text without trailing blanks (only the blank character counts).
std::string TiraBrancosDireita(std::string_view text);
// The part from start (1-based) with count characters; a negative count runs to the end.
std::string CopiaAteFim(std::string_view text, int start, int count);
// Every occurrence of oldText replaced by newText, left to right, replacements not rescanned.
std::string TrocaTodos(std::string_view text, std::string_view oldText, std::string_view newText);
// The upper-cased word is E, DE, DA, DO, DOS or DAS.
bool EhPreposicao(std::string_view word);
// The text as a proper name: words capitalised, prepositions in lower case, single blanks.
std::string NomeProprio(std::string_view text);

}  // namespace desk
