// The intake of a JPG piece ("Localizar e Importar Arquivos"): the user picks a file with the
// open-file dialog or drops one onto the dialog, sees it, and the dialog copies it into the piece
// folder under the demanded name, or renames it there when it already lies in that folder and no
// piece row names it.
//
// The caller creates the dialog, sets the suggested (demanded) name as the text of
// LabelNomeSugerido, PastaDestino, ExtensaoAceita and FiltroDoArquivo, and Consulta (the
// Materiais rows, to tell whether a file of the piece folder belongs to a piece), shows it
// modally and reads NomeFinal when the result is Accepted. Results: Accepted (the file is in
// PastaDestino under NomeFinal), Rejected (the user cancelled), kResultadoNo (the file was already
// in place under the demanded name, or the copy or rename failed).
//
// Guarantees:
//   - the target is always CaminhoDePeca(PastaDestino, NomeFinal);
//   - the chosen file is never renamed away when a piece row names it, and a rename never
//     replaces a file (RenomeiaArquivo); a copy goes through a temporary file renamed into place
//     (CopiaArquivo);
//   - a file that already is the target (same device and inode under the demanded name) is
//     neither copied nor renamed: the "Epa!" message and kResultadoNo;
//   - NomeFinal takes the chosen file's extension only when that extension, taken from the
//     file's base name, holds letters and digits alone;
//   - Cancel on the extension question puts the dialog back in its first state, so nothing is
//     imported until a file is chosen again.
// GUI thread only.
#pragma once

#include <QDialog>
#include <string>
#include <string_view>

class QLabel;
class QMimeData;
class QPushButton;
class QTabWidget;

namespace desk {

class TConsultaMateriais;
class TImagem;

// The dialog's result when nothing was imported though no one cancelled.
inline constexpr int kResultadoNo = 7;
// The text of LabelArquivoEscolhido while no file is chosen.
inline constexpr const char* kNenhumArquivo = "...";

// The dropped file's extension (from the last "." of its base name on, "." included), in upper
// case, lies inside the accepted extension text: with ".JPG", ".jpg" in any case and also ".",
// ".J" and ".JP" are accepted; a name without extension is refused.
bool ExtensaoValida(std::string_view file, std::string_view extensaoAceita);
// The extension of the file's base name ("." and at least one letter or digit, nothing else),
// or empty when it has none of that form.
std::string ExtensaoDoArquivo(std::string_view file);
// The name with its extension (from its last ".") replaced by ext, or ext appended.
std::string TrocaExtensao(std::string_view name, std::string_view ext);
// The name that the piece gets for the chosen file: the suggested name, with the file's
// extension in lower case when that is valid and differs (in upper case) from the name's.
// pergunta tells whether the user must be asked first.
struct TNomeDaPeca {
    std::string Nome;
    bool Pergunta = false;
};
TNomeDaPeca NomeDaPeca(std::string_view nomeFinal, std::string_view file);

// How the chosen file enters the piece folder under the name.
enum class TModoDeImportacao {
    JaNoLugar,  // the file is the target itself
    Copia,      // from another folder, or a file that a piece row names
    Renomeia,   // a file of the piece folder that no row names
};
// Without consulta no file counts as free, so nothing is renamed.
TModoDeImportacao DecideImportacao(const std::string& origem, const std::string& pastaDestino,
                                   const std::string& nomeFinal, TConsultaMateriais* consulta);
// The two paths name the same folder (same device and inode).
bool MesmaPasta(const std::string& a, const std::string& b);

// The files of a drop from the file manager.
class TFileCatcher {
  public:
    explicit TFileCatcher(const QMimeData* data);
    int Count() const;
    // The full name of the dropped file; empty when that item is not a local file.
    std::string GetFile(int index) const;

  private:
    const QMimeData* data_;
};

class TFormRenomear : public QDialog {
  public:
    explicit TFormRenomear(QWidget* parent = nullptr);

    QLabel* Label2 = nullptr;
    QLabel* LabelNomeSugerido = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* LabelArquivoEscolhido = nullptr;
    QPushButton* BtnEscolherArquivo = nullptr;
    QPushButton* BtnImportar = nullptr;
    QPushButton* BtnCancelar = nullptr;
    QTabWidget* PageControlVisualiza = nullptr;
    QWidget* TabSheetJPG = nullptr;
    TImagem* Image1 = nullptr;

    // Set by the caller.
    std::string PastaDestino;
    std::string ExtensaoAceita = ".JPG";
    std::string FiltroDoArquivo = "Arquivos JPG (*.JPG)|*.JPG";
    TConsultaMateriais* Consulta = nullptr;
    // Read by the caller after Accepted.
    std::string NomeFinal;

    // The chosen file and its folder (with a trailing "/"), and whether that folder is another
    // than the piece folder.
    std::string ArquivoDeOrigem;
    std::string PastaDeOrigem;
    bool PastasDiferentes = false;

    void FormCreate();
    void FormActivate();
    void BtnEscolherArquivoClick();
    void BtnImportarClick();
    void BtnCancelarClick();
    // Files dropped from the file manager: the first one is taken.
    void DropFiles(const QMimeData* mime);
    void PreparaImportacao();
    void MostraImagem(const std::string& file);

  protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void EstadoInicial();
    std::string Destino() const;

    std::string nomeSugerido_;
};

}  // namespace desk
