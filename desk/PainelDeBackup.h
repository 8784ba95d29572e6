// The folder panel of backup and restore ("Panel2" of the main window): two explaining labels,
// the note on the folder, the folder box "Dir1" with its browser, "Prosseguir", "Cancelar" and a
// progress bar shown while files are copied.
//
// The panel is opened for a backup or for a restore (AppState().ModoBackup) and hidden by
// "Cancelar" (Esc inside the panel presses it) or when a copy starts. "Prosseguir", and a folder picked in the box's browser, copy
// with the box's folder; cancelling the browser does nothing. Every copy closes the datasets
// first (see CopiaDeSeguranca.h). GUI thread only.
#pragma once

#include <QFrame>
#include <string>

#include "desk/CopiaDeSeguranca.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace desk {

class TCaixaDePasta;

inline constexpr const char* kLabelBackup1 = "Escolha o Drive ou a Pasta para a exportação:";
inline constexpr const char* kLabelBackup2 = "(serão gravados apenas os arquivos de dados)";
inline constexpr const char* kNotaBackup =
    "Obs.: Se digitar uma pasta inexistente, ela será criada.";
inline constexpr const char* kLabelRecupera1 = "Escolha o Drive ou Pasta de onde ler os dados:";
inline constexpr const char* kLabelRecupera2 = "(serão recuperados apenas os arquivos de dados)";
inline constexpr const char* kNotaRecupera =
    "Obs.: A pasta abaixo indica o local do último backup gravado.";

class TPainelDeBackup : public QFrame {
    Q_OBJECT

  public:
    TPainelDeBackup(TDadosDaCopia& dados, QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* LabelPastaInexistente = nullptr;
    TCaixaDePasta* Dir1 = nullptr;
    QPushButton* BtnProssegue = nullptr;
    QPushButton* BtnCancela = nullptr;
    QProgressBar* Animate1 = nullptr;

    // The menu commands: the panel shown for a backup or for a restore, the box focused.
    void AbreParaBackup();
    void AbreParaRecuperacao();
    // "Prosseguir": copies with the box's folder.
    void BtnProssegueClick();

    // The copy's progress on the panel's bar (total 0 hides it); the data interface forwards
    // its MostraProgresso here when the panel is the one showing it.
    void MostraProgresso(int feitos, int total);

  private:
    // True when a copy ran.
    bool Copia();

    TDadosDaCopia& dados_;
};

}  // namespace desk
