// The grid of the active company's technical sheets ("Cadastro das Fichas Técnicas"): ordered by
// entry number, by award and category, or by a clicked column; a double click opens the sheet in
// the editor; "&Excluir o trabalho selecionado" deletes the entry with its piece files and
// address rows: the entry first, so that an entry another user holds keeps all of it.
//
// Guarantees: no double click or delete reaches a row of a company other than the active one.
// The query is reopened at every activation and at every change of the order; the
// order is applied only when it changes. GUI thread only; the data outlives the window.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "desk/SheetData.h"
#include "platform/data/DataSource.h"

class QComboBox;
class QPushButton;

namespace platform::ui {
class TDBGrid;
class TDBNavigator;
}  // namespace platform::ui

namespace desk {

class TFormGridFichas : public QWidget {
  public:
    explicit TFormGridFichas(TDadosDasFichas& dados, QWidget* parent = nullptr);
    ~TFormGridFichas() override;

    QComboBox* ComboBox1 = nullptr;
    platform::ui::TDBNavigator* DBNavigator = nullptr;
    QPushButton* BtnExclui = nullptr;
    QPushButton* BtnFim = nullptr;
    platform::ui::TDBGrid* DBGrid1 = nullptr;

    // The chosen order: 1 by entry number, 2 by award and category, 0 by the last clicked column
    // (CampoDeOrdenacao).
    int Tag = 1;
    std::string CampoDeOrdenacao;
    // The ordering text of the query.
    std::string Ordenacao() const;

    // Opens a sheet in the editor by its entry number (set by the caller; the program's opener).
    std::function<void(int32_t cinsc)> AbreFicha;

    void FormActivate();
    void ComboBox1Change();
    void DBGrid1TitleClick(int coluna);
    void DBGrid1DblClick();
    void BtnExcluiClick();
    void BtnFimClick();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Reabre();
    // Whether the current row is an entry of the active company; when not, says so and shows
    // the active company's entries.
    bool LinhaDaEmpresaAtiva();
    TDadosDasFichas& dados_;
    platform::data::TDataSource fonte_;
    platform::data::TDataSet* fichas_ = nullptr;
    bool fechada_ = false;
};

}  // namespace desk
