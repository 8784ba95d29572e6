// The sheet chooser ("Seleção de Ficha") behind the editor's two copy commands: the sheets of
// every company in the data folder, ordered by title; a double click picks one, whose agency
// credits or supplier credits (fourteen columns each) are then copied into the sheet being
// edited.
//
// Guarantees: the chooser's result is Accepted exactly when a row was picked by a double click.
// GUI thread only; the data outlives the window.
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desk/SheetData.h"
#include "platform/data/DataSource.h"

namespace platform::ui {
class TDBGrid;
}

namespace desk {

enum class TCreditos { Agencia, Fornecedores };

// The fourteen columns each copy command takes over.
const std::vector<std::string>& ColunasCopiadas(TCreditos creditos);

class TFormEscolherFicha : public QDialog {
  public:
    TFormEscolherFicha(TDadosDasFichas& dados, TCreditos creditos, QWidget* parent = nullptr);
    ~TFormEscolherFicha() override;

    platform::ui::TDBGrid* DbGridFicha = nullptr;
    // The entry number of the current row as text (empty when there is none).
    std::string Escolhida() const;
    void DbGridFichaDblClick();

  private:
    TDadosDasFichas& dados_;
    platform::data::TDataSource fonte_;
    platform::data::TDataSet* fichas_ = nullptr;
};

// The copy command: the chooser shown modally; when a sheet was picked, the copied columns with
// the picked sheet's values (empty ones included); otherwise the message "Não foi escolhida
// nenhuma ficha para copiar" and nothing.
std::optional<std::vector<std::pair<std::string, std::string>>> CopiaCreditos(
    TDadosDasFichas& dados, TCreditos creditos, QWidget* parent);
// The columns' values of the sheet with that number.
std::vector<std::pair<std::string, std::string>> CreditosDaFicha(TDadosDasFichas& dados,
                                                                 TCreditos creditos, int32_t cinsc);

}  // namespace desk
