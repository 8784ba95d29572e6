// The data module of the desk, named "BD": the table and query components that every window
// shares. It lives from start to end of the program; creating it opens nothing. Its
// components are added with the data layer.
#pragma once

#include <QObject>

namespace desk {

class TDadosDaJanelaPrincipal;

class TBD : public QObject {
  public:
    explicit TBD(QObject* parent = nullptr);

    // What the main window reads and changes through the module; null until the module has its
    // tables (the main window then offers only what needs no data).
    TDadosDaJanelaPrincipal* DadosDaJanelaPrincipal() { return nullptr; }
};

// The one data module (null before the start sequence creates it).
TBD* BD();
void SetBD(TBD* module);

}  // namespace desk
