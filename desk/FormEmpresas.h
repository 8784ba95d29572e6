// The company register ("Cadastramento das Empresas"): the modal window in which the user
// registers the companies responsible for entries, their contacts and fiscal data, and the
// agencies of each company.
//
// Every typed value is cleaned as the user leaves its box (names capitalised, suffixes stripped,
// masks, the postal-code look-up, the mobile and e-mail rules); "&Grava" checks the required data
// (ValidaEmpresa), stores the company with a new code when it is new and makes it the active one;
// "&Exclui" deletes the company with its entries and agencies. The window reaches the data only
// through TDadosDasEmpresas (desk/CompanyData.h), which the data module implements.
//
// Guarantees: every box, sound and question goes through the dialog service; a rule that rejects
// a value gives the focus back to its box. The caller guarantees: GUI thread only; the data
// outlives the window.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desk/CompanyData.h"
#include "platform/data/DataSource.h"

class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace platform::ui {
class TDBEdit;
class TDBComboBox;
class TDBLookupComboBox;
class TDBNavigator;
}  // namespace platform::ui

namespace desk {

class TFormEmpresas : public QDialog {
  public:
    explicit TFormEmpresas(TDadosDasEmpresas& dados, QWidget* parent = nullptr);
    ~TFormEmpresas() override;

    // The new-company mode of "Nova Empresa": a record appended, the agency part hidden, the
    // navigator, "&Nova" and "&Exclui" disabled.
    void PreparaNovaEmpresa();

    // Controls, by their names.
    QComboBox* ComboBoxRegional = nullptr;
    QTabWidget* PageControl = nullptr;
    platform::ui::TDBEdit* DBEditEmpresa = nullptr;
    platform::ui::TDBLookupComboBox* DBLookupComboBoxCodareas = nullptr;
    platform::ui::TDBComboBox* DBComboBoxEstado = nullptr;
    platform::ui::TDBComboBox* DBComboBoxUFFiscal = nullptr;
    QGroupBox* GroupBoxAtencao = nullptr;
    QLabel* LabelAtencao = nullptr;
    QLabel* LabelAgencias = nullptr;
    QLabel* LabelNotaAgencias = nullptr;
    QListWidget* ListBoxAgencias = nullptr;
    QMenu* PopupAgencias = nullptr;
    QPushButton* BtnCadastraAgencias = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;
    QPushButton* BtnMais = nullptr;
    QPushButton* BtnExclui = nullptr;
    QPushButton* BtnFim = nullptr;
    platform::ui::TDBNavigator* Navegador = nullptr;
    QToolButton* BtnRecortar = nullptr;
    QToolButton* BtnCopiar = nullptr;
    QToolButton* BtnColar = nullptr;

    // A data box by its name ("DBEditCep", ...).
    platform::ui::TDBEdit* Edit(const std::string& nome) const;
    // The text of a field of the current record.
    std::string Campo(const std::string& nome) const;

    // Opens the agency dialog for AppState().CodEmpresaDaAgencia with the name and state filled
    // in; its modal result. Tests put their own opener in CadastroDeAgencia.
    int AbreCadastroDeAgencia(const std::string& nome, const std::string& estado);
    std::function<int(const std::string& nome, const std::string& estado)> CadastroDeAgencia;

    bool ValidaEmpresa();
    void ChecaEmpresaDuplicada();
    void PreparaListBoxAgencias();

    void BtnOKClick();
    void BtnCancelClick();
    void BtnMaisClick();
    void BtnExcluiClick();
    void BtnCadastraAgenciasClick();
    void DeletaAgenciaClick();
    void AlteraNomeDaAgenciaClick();

    // The register's own table.
    platform::data::TDataSet& Tabela() const;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

  private:
    // The window's parts, each built once by the constructor.
    template <typename TCaixaDeDados>
    platform::ui::TDBEdit* NovaCaixa(const TCaixaDeDados& c);
    platform::ui::TDBComboBox* NovoEstado(const char* nome, const char* campo);
    QHBoxLayout* MontaLinhaRegional();
    QWidget* MontaPaginaResponsavel();
    QGroupBox* MontaGrupoEmpresa();
    QGroupBox* MontaGrupoResponsaveis();
    QWidget* MontaPaginaFiscal();
    QVBoxLayout* MontaParteDasAgencias();
    QHBoxLayout* MontaBotoes();
    void LigaAtalhosDePagina();
    void OrdenaTabulacao();
    void AbreDados();

    bool Editando() const;
    // The companies cannot be changed (the data folder is read-only): the register only shows
    // them; its commands that write, the regional box and the agency list's menu are disabled.
    bool SomenteLeitura() const;
    void AplicaSomenteLeitura();
    void EntraNaCaixa(const std::string& dica);
    void SaiDaCaixa(const std::string& nome);
    void VoltaPara(QWidget* caixa, bool esvazia = false);
    void Grava(const std::string& campo, const std::string& valor);
    void RegraDoCelular(const std::string& nome);
    void RegraDoEmail(const std::string& nome);
    void MostraParteDasAgencias(bool mostra);
    void HabilitaNavegacao(bool habilita);
    void SelecionaRegional(const std::string& codRegional);
    std::string RegionalEscolhida() const;
    void AposRolar();

    TDadosDasEmpresas& dados_;
    platform::data::TDataSource fonte_;
    platform::data::TDataSource fonteCodareas_;
    std::vector<TRegionalDaLista> regionais_;
    std::map<std::string, platform::ui::TDBEdit*> edits_;
    bool fechado_ = false;
};

}  // namespace desk
