// The clean-up of unused piece files: the search for the files of the four piece folders that no
// piece row names, and the window that lists them with tick boxes, deletes the ticked ones,
// prints or copies the list and opens the folders.
//
// Guarantees:
// - A file is listed only when it is a plain file (no folder, link or hidden file) directly in
//   a piece folder and no Materiais row of that folder's formats (any company) names it, letter
//   case ignored. A used file is never listed, so it can never be deleted from here.
// - Deleting asks first (how many files), removes only plain files (never a folder), and says the
//   files were deleted only when at least one was and none failed; failures replace the list.
// - The folders are those of the data folder at the window's creation.
// - Errors of the statements pass on, the busy cursor reset first. GUI thread only.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "outputs/PaginaDaEmpresa.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace outputs {

inline constexpr const char* kTituloDeletarArquivos = "Deletar Arquivos Não Utilizados";
inline constexpr const char* kArquivosDeletados = "Os arquivos selecionados foram deletados.";
inline constexpr const char* kNenhumArquivoMarcado =
    "Nenhum arquivo foi marcado para ser deletado.";
// The question before deleting n files.
std::string PerguntaDeletar(int quantos);

// The files of one piece folder (its name under the data folder, found without regard to letter
// case) that no Materiais row of the format names; for JOR the REV rows count too. Full paths,
// in name order. A missing folder gives none.
std::vector<std::string> ProcuraNaPasta(TConsultaPagina& consulta, const std::string& pathDados,
                                        const std::string& pasta, const std::string& formato);
// All four folders: Design (DES), Exterior (EXT), Impressas (JOR and REV), Promo (PRM).
std::vector<std::string> ArquivosNaoUtilizados(TConsultaPagina& consulta,
                                               const std::string& pathDados);

class TFormDeletarArquivos : public QDialog {
    Q_OBJECT
  public:
    explicit TFormDeletarArquivos(TConsultaPagina& consulta, QWidget* parent = nullptr);

    // Fills the list; true when it holds at least one file.
    bool ProcuraArquivosDesnecessarios();

    QLabel* Label1 = nullptr;
    QListWidget* RxCheckListBoxArquivos = nullptr;
    QPushButton* BtnVerPastaImpressas = nullptr;
    QPushButton* BtnVerPastaExterior = nullptr;
    QPushButton* BtnVerPastaPromo = nullptr;
    QPushButton* BtnVerPastaDesign = nullptr;
    QPushButton* BtnTodas = nullptr;
    QPushButton* BtnDeletarArquivos = nullptr;
    QPushButton* BtnImprimir = nullptr;
    QPushButton* BtnEnviarParaClipboard = nullptr;
    QPushButton* BtnRetornar = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPlainTextEdit* MemoTemp = nullptr;  // hidden

    // The lines of the list, and whether each is ticked.
    std::vector<std::string> Linhas() const;
    std::vector<bool> Marcadas() const;

    void BtnTodasClick();
    void BtnDeletarArquivosClick();
    void BtnImprimirClick();
    void BtnEnviarParaClipboardClick();
    void AbrePasta(const char* pasta);

    // The all-ticked flag of "Seleciona &Todas", kept from one window to the next.
    static bool& TodasMarcadas();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void PreencheLista(const std::vector<std::string>& linhas);
    TConsultaPagina& consulta_;
    std::string pathDados_;
};

// The main window's clean-up command: searches, and when there are unused files shows the window
// modally and answers true; false when there was nothing to delete.
bool ArquivosDesnecessarios(TConsultaPagina& consulta);

}  // namespace outputs
