// The problem window of the entry check: the problem lines in a list, a double click (or Enter)
// on a line opens that entry's sheet at its pieces tab, and the buttons print the list through
// the report preview or copy it to the clipboard.
//
// Guarantees: the window frees itself when closed, and closing it shows PanelTile again, clears
// GradeDeFichasAberta and refreshes the main window's menus (through LigacoesDaChecagem). It
// stays open behind every sheet it opened. Errors of its handlers go to the
// application-exception hook. GUI thread only.
//
// The caller guarantees: the query object outlives the window.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "outputs/PaginaDaEmpresa.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace outputs {

inline constexpr const char* kTituloNaoEncontradas = "Peças Não Encontradas ou Mal Dimensionadas!";
inline constexpr const char* kAvisoNaoEncontradas =
    "Foram encontrados erros nas inscrições abaixo.\rDê um clique-duplo sobre a linha desejada "
    "para abrir a inscrição e fazer a correção indicada.";
// The first line of the text copied to the clipboard (followed by an empty line, then the list).
inline constexpr const char* kCabecalhoDaCopia = "Peças Não Encontradas ou Mal Dimensionadas";

class TFormNaoEncontradas : public QWidget {
    Q_OBJECT
  public:
    explicit TFormNaoEncontradas(TConsultaPagina& consulta, QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QPushButton* BtnImprimir = nullptr;
    QPushButton* BtnEnviarParaClipboard = nullptr;
    QPushButton* BtnRetornar = nullptr;
    QPlainTextEdit* MemoTemp = nullptr;  // hidden

    // The lines of ListBox1.
    std::vector<std::string> Linhas() const;
    void AdicionaLinhas(const std::vector<std::string>& linhas);

    // Opens the selected line's entry (nothing when no line is selected); a line without an entry
    // number raises platform::EConvertError.
    void ListBox1DblClick();
    void BtnImprimirClick();
    void BtnEnviarParaClipboardClick();
    void BtnRetornarClick();
    void FormClose();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    TConsultaPagina& consulta_;
};

// Creates the window with the lines and shows it maximised: as a child of the main window's area
// of child windows when the desk installed one, else as a window of its own.
TFormNaoEncontradas* MostraNaoEncontradas(TConsultaPagina& consulta,
                                          const std::vector<std::string>& linhas);

}  // namespace outputs
