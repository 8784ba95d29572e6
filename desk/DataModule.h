// The data module of the desk, named "BD": the table and query components that every window
// shares. It lives from start to end of the program; creating it opens nothing. Its
// components are added with the data layer.
#pragma once

#include <QObject>

namespace desk {

class TDadosDaJanelaPrincipal;
class TDadosDasEmpresas;
class TDadosDasFichas;
class TDadosDaFichaTecnica;

class TBD : public QObject {
  public:
    explicit TBD(QObject* parent = nullptr);

    // What the main window reads and changes through the module; null until the module has its
    // tables (the main window then offers only what needs no data).
    TDadosDaJanelaPrincipal* DadosDaJanelaPrincipal() { return nullptr; }
    // What the company register, the agency dialog and the active-company choice read and
    // change; null until the module has its tables (their openers then say so).
    TDadosDasEmpresas* DadosDasEmpresas() { return nullptr; }
    // What the sheet grid reads and deletes; null until the module has its tables.
    TDadosDasFichas* DadosDasFichas() { return nullptr; }
    // What the sheet editor reads and changes; null until the module has its tables
    // (TDadosReaisDasFichas on the main database serves both this and the sheet lists).
    TDadosDaFichaTecnica* DadosDaFichaTecnica() { return nullptr; }
};

// The one data module (null before the start sequence creates it).
TBD* BD();
void SetBD(TBD* module);

}  // namespace desk
