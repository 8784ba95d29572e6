// The agency dialog ("Cadastramento de Agência"): adds one agency to the company named by
// AppState().CodEmpresaDaAgencia. Entries are credited to an agency, so every company needs at
// least one.
//
// Guarantees: the result is Accepted exactly when an agency row was stored; a name is stored
// upper-cased and without its company suffixes; the same name and state twice for one company
// is refused. GUI thread only; the data outlives the dialog.
#pragma once

#include <QDialog>
#include <string>

#include "desk/CompanyData.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace desk {

// The message about an agency whose state lies outside the active regional.
std::string TextoAgenciaForaDaRegional(const std::string& nomeDaRegional);

class TFormCadAgencia : public QDialog {
  public:
    explicit TFormCadAgencia(TDadosDasEmpresas& dados, QWidget* parent = nullptr);

    // What a caller fills in before showing the dialog (an empty state leaves none chosen).
    void Preenche(const std::string& agencia, const std::string& estado);

    QLineEdit* EditAgencia = nullptr;
    QComboBox* ComboBoxEstado = nullptr;
    QPushButton* BtnGrava = nullptr;
    QPushButton* BtnCancela = nullptr;

    bool ValidaAgencia();
    void BtnGravaClick();
    std::string Estado() const;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void SaiDoNome();
    void SaiDoEstado();
    TDadosDasEmpresas& dados_;
};

}  // namespace desk
