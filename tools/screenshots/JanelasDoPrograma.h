// Every window of the program in turn over a seeded data folder (a company, two agencies, two
// entries), each handed to an examiner: the screenshot tool saves a picture of each, the
// small-screen test checks that every control of each can be reached on the screen.
//
// The windows stand as the program shows them: the main window maximized, the sheet grid and the
// sheet editor (each of its tabs) maximized in it; the dialogs alone, placed by the application;
// the report previews and the check's problem window opened by their commands; the message and
// file boxes are the program's Qt boxes, handed over from inside their own event loops (closing
// them afterwards ends the loop). The settings window and the backup panel reach their data only
// when the person confirms, and are handed over before that.
//
// The caller guarantees: a platform::ui::TApplication exists and the scripted dialog service is
// installed; GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace tools::screenshots {

// What is done with a window (it may not be shown yet); false counts the window as failed.
using TExaminador = std::function<bool(QWidget& janela, const std::string& nome)>;

// The windows handed over so far: each numbered in turn, the failures counted.
struct TVisita {
    std::string Saida;  // the folder the tour works in (data and program folders under it)
    TExaminador Examinador;
    int Numero = 0;
    int Falhas = 0;

    // Makes the window and hands it over as the next number; a window that fails to open, or
    // that the examiner refuses, counts as a failure. A maker that handed its window over itself
    // (a window shown from inside its command) gives back null.
    void operator()(const std::string& nome, const std::function<std::unique_ptr<QWidget>()>& cria);
    // Hands over a window that lives on.
    void operator()(const std::string& nome, QWidget& janela);
    // Hands over a window from inside a maker, under the maker's number.
    bool Examina(QWidget& janela, const std::string& nome) { return Examinador(janela, nome); }
};

// "NN-", the window's number as the pictures' names begin.
std::string Prefixo(int numero);

// Lays the program and data folders under visita.Saida (made afresh), seeds the data, connects
// the program's data module to it as after the start, and hands over every window in turn.
void VisitaJanelas(TVisita& visita);

}  // namespace tools::screenshots
