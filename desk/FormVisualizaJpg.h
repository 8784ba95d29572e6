// The viewer of one JPG piece ("Visualização de Arquivo JPG", captioned with the file's name):
// the picture scaled to the window, keeping its proportions, and buttons that open the piece
// folders in the file manager. MostraJpg is the one way into it.
//
// Guarantees: a missing file (its name compared without letter case) or a name refused by
// CaminhoDePeca gives the warning box kMensagemJpgAusente and no window; a file that cannot be
// read as a picture raises platform::Exception before any window is shown; the picture is
// decoded under the limits of CarregaImagem, so no piece can exhaust memory. GUI thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <memory>
#include <string>
#include <string_view>

class QPushButton;

namespace desk {

inline constexpr const char* kMensagemJpgAusente =
    "Não foi possível exibir o arquivo!\nEle pode estar ausente ou danificado. Por favor, "
    "verifique.\nClique no menu \"Utilitários\" e selecione\n\"Explorar a Pasta\" correspondente "
    "ao trabalho.";

// A picture drawn as large as its area allows, proportions kept, centred.
class TImagem : public QWidget {
  public:
    explicit TImagem(QWidget* parent = nullptr);
    void SetPicture(QImage picture);
    const QImage& Picture() const { return picture_; }
    // Where the picture is drawn inside the widget.
    QRect PictureRect() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage picture_;
};

class TFormVisualizaJpg : public QDialog {
  public:
    explicit TFormVisualizaJpg(QWidget* parent = nullptr);

    TImagem* Image1 = nullptr;
    QPushButton* BtnVerPastaPrint = nullptr;
    QPushButton* BtnVerPastaExterior = nullptr;
    QPushButton* BtnVerPastaPromo = nullptr;
    QPushButton* BtnVerPastaDesign = nullptr;
    QPushButton* BtnRetornar = nullptr;

    // The data folder whose piece folders the buttons open (with a trailing "/").
    std::string PathDados;

    void BtnVerPastaPrintClick();
    void BtnVerPastaExteriorClick();
    void BtnVerPastaPromoClick();
    void BtnVerPastaDesignClick();
    void BtnRetornarClick();
};

// The viewer of an existing picture file, captioned with its name and sized to the screen;
// nullptr after the missing-file warning. Raises platform::Exception when it cannot be read.
std::unique_ptr<TFormVisualizaJpg> CriaVisualizadorJpg(const std::string& path,
                                                       QWidget* parent = nullptr);
// Shows the file in a new viewer, modally, or warns that it cannot.
void MostraJpg(const std::string& path);
// MostraJpg of a piece named name in folder; a name refused by CaminhoDePeca counts as a
// missing file.
void MostraJpgDaPasta(std::string_view folder, std::string_view name);

}  // namespace desk
