// The choice of the active company ("Selecione a Empresa Ativa"): a read-only grid of every
// company ordered by name and state; "Seleciona" or a double click makes the row's company the
// active one, "Cancela" (or Escape) changes nothing.
//
// Guarantees: Parm changes only through "Seleciona" or a double click. GUI thread only; the data
// outlives the dialog.
#pragma once

#include <QDialog>

#include "desk/CompanyData.h"
#include "platform/data/DataSource.h"

class QPushButton;

namespace platform::ui {
class TDBGrid;
}

namespace desk {

class TFormEscolheEmpresa : public QDialog {
  public:
    explicit TFormEscolheEmpresa(TDadosDasEmpresas& dados, QWidget* parent = nullptr);
    ~TFormEscolheEmpresa() override;

    platform::ui::TDBGrid* DBGrid1 = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancel = nullptr;

    void BtnOkClick();

  protected:
    void done(int result) override;

  private:
    TDadosDasEmpresas& dados_;
    platform::data::TDataSource fonte_;
    platform::data::TDataSet* tabela_ = nullptr;
    bool fechado_ = false;
};

}  // namespace desk
