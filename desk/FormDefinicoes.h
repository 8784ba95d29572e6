// The settings window "Configurações" (page "Diretório de Dados"): points the program at another
// data folder that holds the program's tables, reconnects the main database there and stores the
// folder in the setting "PathDados". It copies or moves no file.
//
// Guarantees: a refused change (the same folder, a folder without every required table) leaves
// PathDados, the setting and the connection on the previous folder; a connection that fails on
// the new folder is reported by the caller's error box after the database was connected to the
// previous folder again. GUI thread only; the dialog is shown modally and frees itself when
// closed.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTabWidget;

namespace desk {

class TCaixaDePasta;

// The tables a data folder must hold, in the order they are checked.
inline const std::vector<std::string> kArquivosNecessarios = {
    "Agencias.dat", "Categorias.dat", "Codareas.dat", "Empresas.dat",
    "Faixas.dat",   "Materiais.dat",  "Parm.dat",     "Premiacoes.dat"};
inline constexpr const char* kMesmoDiretorio = "O diretório de destino é o mesmo de origem!";
inline constexpr const char* kDiretorioAlterado = "Diretório alterado com sucesso!";
// The refusal of a folder that lacks a required table.
std::string MensagemArquivosFaltando(const std::string& pasta);

// The folder a typed text stands for: the text without a trailing "/", with "/dados" appended
// when the text does not contain "dados" and that sub-folder exists.
std::string PastaDeDadosEscolhida(const std::string& texto);
// The first required table the folder lacks (names compared ignoring letter case), empty when
// it holds them all.
std::string ArquivoNecessarioFaltando(const std::string& pasta);

// What the window needs of the data module and the main window.
class TDadosDasDefinicoes {
  public:
    virtual ~TDadosDasDefinicoes() = default;
    // Closes every dataset of the main database and disconnects it.
    virtual void Desconecta() = 0;
    // Names the main database "Velantrisk" on the folder and connects it; raises when it cannot.
    virtual void Conecta(const std::string& pasta) = 0;
    // Deactivates the default session, so the next table access opens session and database
    // afresh.
    virtual void DesativaSessao() = 0;
    // The main window after a change: the active company reloaded and the menus.
    virtual void AtualizaJanela() = 0;
};

class TFormDefinicoes : public QDialog {
    Q_OBJECT

  public:
    TFormDefinicoes(TDadosDasDefinicoes& dados, QWidget* parent = nullptr);

    QLabel* LabelDiretorioAtual = nullptr;
    TCaixaDePasta* DirectoryEdit1 = nullptr;
    QPushButton* BtnProsseguir = nullptr;
    QPushButton* BtnCancelar = nullptr;
    QPushButton* BtnRetorna = nullptr;
    QTabWidget* PageControl = nullptr;

    // "Alterar": true when the folder was changed (the dialog then closes with OK).
    bool BtnProsseguirClick();

  private:
    TDadosDasDefinicoes& dados_;
    std::string anterior_;  // PathDados when the dialog was created
};

// Shows the window modally; true when the folder was changed.
bool AbreDefinicoes(TDadosDasDefinicoes& dados, QWidget* parent);

}  // namespace desk
