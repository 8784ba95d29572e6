// The technical sheet editor ("Ficha Técnica"): one row of Trabalhos per entered work of the
// active company, with its award and category, title, agency, client, product, first airing,
// summary, the credits of the agency team and of the suppliers, and the pieces per medium.
//
// The window edits the row through the table that its data interface hands out; the rules for
// the boxes the user leaves, the category rules, the checks at save and the histories come from
// SheetEditorRules, CategoryRules and SheetValidation, and this class only moves values between
// them, the controls and the table.
//
// Guarantees: a new sheet is stored with its entry number from the counter at its first save,
// before the pieces are checked; the pieces tab of a sheet that was never saved opens only after
// the sheet was saved; a deletion removes the entry's unshared piece files and address rows
// before the row. Errors of the table go to the application's error handler and the window stays
// open. GUI thread only; the data outlives the window.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desk/CategoryRules.h"
#include "desk/FichaTecnicaDados.h"
#include "desk/SheetValidation.h"
#include "platform/data/DataSource.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class QFrame;
class QHBoxLayout;

namespace platform::ui {
class TDBComboBox;
class TDBDateEdit;
class TDBLookupComboBox;
class TDBMemo;
class TDBNavigator;
class TDBText;
}  // namespace platform::ui

namespace platform::data {
class TField;
}

namespace desk {

class TBotaoComLegenda;

class TFormFichaTecnica : public QWidget {
  public:
    explicit TFormFichaTecnica(TDadosDaFichaTecnica& dados, QWidget* parent = nullptr);
    ~TFormFichaTecnica() override;

    // --- tool bar ---
    QFrame* PanelToolBar = nullptr;
    platform::ui::TDBText* DBInscricao = nullptr;
    QToolButton* SpeedButtonCut = nullptr;
    QToolButton* SpeedButtonCopy = nullptr;
    QToolButton* SpeedButtonPaste = nullptr;
    QToolButton* BtnFicha = nullptr;
    QToolButton* BtnEtiqueta = nullptr;
    platform::ui::TDBNavigator* DBNavigator = nullptr;
    QPushButton* BtnMais = nullptr;
    QPushButton* BtnCancel = nullptr;
    QPushButton* BtnExclui = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnFim = nullptr;

    // --- tabs ---
    QTabWidget* PageControlTrabalhos = nullptr;
    QWidget* TabSheetInfo = nullptr;
    QWidget* TabSheetMateriais = nullptr;
    QWidget* TabSheetFichaAgencia = nullptr;
    QWidget* TabSheetFichaFornecedores = nullptr;

    // --- information tab ---
    QComboBox* ComboBoxPremiacao = nullptr;
    QLabel* LabelAvisoPremiacao = nullptr;
    QFrame* PanelCategoria = nullptr;
    platform::ui::TDBLookupComboBox* LookupCategoria = nullptr;
    QFrame* PanelPeca = nullptr;
    QFrame* PanelDescricaoCategoria = nullptr;
    platform::ui::TDBMemo* DBMemoDescricao = nullptr;
    QFrame* PanelDadosBasicos = nullptr;
    platform::ui::TDBLookupComboBox* DBLookupComboBoxAgencia = nullptr;
    platform::ui::TDBDateEdit* DBEditData = nullptr;
    platform::ui::TDBMemo* DBMemo1 = nullptr;
    QLabel* LabelAtencaoAgencia = nullptr;
    QLabel* LabelAtencaoParceria = nullptr;
    QLabel* LabelAtencaoCliente = nullptr;
    // The 32 text boxes in the order of kTextosDaFicha (DbComboBoxTitulo first).
    std::array<platform::ui::TDBComboBox*, kQtdTextosDaFicha> Textos{};
    platform::ui::TDBComboBox* Caixa(std::string_view coluna) const;
    QPushButton* BtnCopiarFichaAgencia = nullptr;
    QPushButton* BtnCopiarFichaFornecedores = nullptr;

    // --- pieces tab (lists and address boxes in the order of TMidia) ---
    struct TPecas {
        QLabel* Rotulo = nullptr;
        QListWidget* Lista = nullptr;  // the list media
        QLineEdit* Endereco = nullptr;  // WEB, APR, CAS
        QPushButton* Adicionar = nullptr;
        QPushButton* Deletar = nullptr;
        QLabel* Clique = nullptr;
        QPushButton* Acessa = nullptr;  // WEB, APR, CAS
    };
    std::array<TPecas, kQtdMidias> Pecas{};
    QPlainTextEdit* MemoDica = nullptr;
    // The header panels' labels: award, category, agency (information, agency, suppliers).
    std::array<std::array<QLabel*, 3>, 3> Cabecalhos{};

    // --- pieces ---
    // Adds a piece of the medium (its dialog, its row, the count, the list).
    void AdicionaPeca(TMidia midia);
    // Removes a chosen piece of the medium and renumbers the later ones (rows and files). The
    // count, the rows and the files change together or not at all; what failed is told.
    void RetiraPeca(TMidia midia);
    // Shows the medium's list or address box, remove button and hint for its count (count > 0).
    bool ExibePecas(TMidia midia, bool aposAdicionar = false);
    // The dialogs of the piece handlers; the program's own by default, tests replace them.
    // PedeArquivo: the file intake with the suggested name and the target folder, the final
    // name on OK. PedeEndereco: the address dialog, the address on OK. EscolheRetirada: the
    // removal choice among the lines (preEscolhida: the line chosen at the start, -1 none).
    std::function<std::optional<std::string>(TMidia, const std::string& sugerido,
                                             const std::string& pasta)>
        PedeArquivo;
    std::function<std::optional<std::string>(TMidia)> PedeEndereco;
    std::function<std::optional<std::string>(TMidia, const std::vector<std::string>& linhas,
                                             int preEscolhida)>
        EscolheRetirada;
    std::function<void(const std::string& caminho)> MostraArquivo;
    // The address edit dialog: the new address on OK.
    std::function<std::optional<std::string>(TMidia, const std::string& atual)> PedeNovoEndereco;
    // What the buttons "Ficha" and "Etiqueta" print: the print openers of the openers the editor
    // was opened through (set by its opener, as the sheet grid's AbreFicha); while empty the
    // buttons print nothing.
    std::function<void()> ImprimeFichaAtual;
    std::function<void()> ImprimeEtiquetaAtual;

    // --- list actions (on the selected line, or the first; the hint line is ignored) ---
    void VisualizaPeca(TMidia midia);
    void LocalizaArquivo(TMidia midia);
    void CopiaPeca(TMidia midia);
    void EditaEndereco(TMidia midia);
    void AcessaEndereco(TMidia midia);

    // --- commands ---
    // New sheet: from the button (comBotao) the current sheet is saved first.
    void BtnMaisClick(bool comBotao);
    // Save; true when the sheet was stored (its basic data passed).
    bool BtnOKClick();
    void BtnCancelClick();
    void BtnExcluiClick();
    void BtnFimClick();
    // Turning to a tab (the tab guard).
    void PageControlTrabalhosChange(int aba);
    void SpeedButtonCutClick();
    void SpeedButtonCopyClick();
    void SpeedButtonPasteClick();
    void BtnCopiarClick(bool agencia);
    // Opens an existing sheet: clears the new-sheet mode and moves the table to it.
    bool AbreFicha(int32_t cinsc);

    // --- box handlers ---
    void ComboBoxPremiacaoExit();
    void LookupCategoriaEnter();
    void LookupCategoriaCloseUp();
    void TituloEnter();
    void TituloExit();
    void AgenciaExit();
    void ClienteExit();
    void ProdutoExit();
    void DataExit();
    void CreditoExit(int indice);
    void CreditoChange(int indice);

    // --- category rules over the current row ---
    void MostraPremiacaoDaCategoria();
    void AplicaPremiacao();
    void AtualizaCabecalhos();
    bool EscolhaIsoladaSerie();
    void CarregaMateriais();
    void LimpaListasDeMateriais();
    // The category's add buttons for the row's counts; also writes back what the rule changes
    // of Isolada and shows PanelPeca exactly when the category offers the choice.
    void AjustaBotoes();
    // Only the add buttons the category shows for the row's counts, the row left as it is (after
    // a piece was added or removed). A single-address medium's button hides while it holds its
    // address.
    void MostraBotoesDaCategoria();
    void AtualizaDicas();

    // The current row's values that the rules read.
    TMateriaisDaFicha LeMateriais() const;
    // Writes the counts and Isolada back (the table put into edit mode when needed).
    void GravaMateriais(const TMateriaisDaFicha& ficha);
    platform::data::TDataSet& Tabela() const { return *tabela_; }
    // Puts the table into edit mode when it is browsing.
    void Edita();
    // The sheets cannot be changed (the data folder or its files are read-only): the window
    // shows them, offers no command that writes, and its rules change nothing in the row.
    bool SomenteLeitura() const;

    std::string TituloAnterior;
    std::string CategoriaNaEntrada;
    THistoricos Historicos;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void FormActivate();
    void MontaBarra();
    QWidget* MontaInformacoes();
    // The information tab's parts; each label takes a letter not yet in `usadas`.
    QHBoxLayout* MontaLinhaDaPremiacao(std::set<QChar>& usadas);
    void MontaPaineisDaCategoria(std::set<QChar>& usadas);
    void MontaDadosBasicos(std::set<QChar>& usadas);
    QWidget* MontaMateriais();
    QWidget* MontaCreditos(bool agencia);
    QWidget* NovoCabecalho(int qual);
    void LigaTabela();
    void AposRolar();
    void NovoRegistro();
    void AplicaEfeitos(const std::vector<TEfeito>& efeitos);
    QWidget* ControleDaCaixa(TCaixa caixa) const;
    TTextosDaFicha LeTextos() const;
    TPecasDaFicha LePecas() const;
    platform::data::TField* Campo(std::string_view nome) const;
    std::string TextoDoCampo(std::string_view nome) const;
    void CarregaHistoricosNasCaixas();
    void InstalaDialogosDePecas();
    // The index of the line the list actions work on; nothing when the list is empty or the
    // line is the hint line.
    std::optional<int> LinhaDaAcao(TMidia midia) const;
    void MenuDaLista(TMidia midia, const QPoint& onde);
    // The hint of a file list for the pointer at `onde` (viewport coordinates).
    void DicaDaLista(QListWidget& lista, const QPoint& onde);
    void GravaContagem(TMidia midia, int quantidade, std::optional<bool> isolada);
    // The removal's count and rows written in one transaction (the sheet's pending changes
    // posted first); on a failure the table shows the stored row again, the files go back and
    // the user is told. False on a failure.
    bool GravaRetirada(const std::string& nome, const std::function<void()>& passos,
                       TArquivosDaRetirada* arquivos);
    void RetiraEnderecoUnico(TMidia midia);
    void MostraHistorico(int indice);
    // The title of a saved sheet changed: the row is stored with it.
    void TituloMudou();
    // The notice after the stored names of a medium were rewritten from a new title.
    void AvisaTitulosAtualizados(const std::string& nome);
    // The key "=" in the focused box.
    void RepeteFichaAnterior();

    // Whether the window's company (the one its table is filtered on) is still the active one;
    // when not, says so and closes the window, and nothing is changed.
    bool DaEmpresaAtiva();
    // The tool bar's captioned buttons show their icons alone while the bar is narrower than
    // the room of every caption (a small screen), their captions again once it has the room.
    void AjustaBarra();
    // Takes away what writes while the sheets cannot be changed: the commands, the award box,
    // the pieces' add and remove buttons, the copy of another sheet's credits.
    void AplicaSomenteLeitura();
    // What the window's end undoes, once: the pending change cancelled, the table and the lists
    // closed, the open flag cleared, the table's events taken off. The destructor runs it, and so
    // does a construction that fails half-way.
    void Encerra() noexcept;

    // The table's events point at this window; this takes them off when it goes, whatever the
    // way out (also a constructor that throws after they were put on, when no destructor of the
    // window runs), so that the table never calls a window that is gone.
    class TLigacaoDaTabela {
      public:
        TLigacaoDaTabela() = default;
        TLigacaoDaTabela(const TLigacaoDaTabela&) = delete;
        TLigacaoDaTabela& operator=(const TLigacaoDaTabela&) = delete;
        ~TLigacaoDaTabela() { Desliga(); }
        void Liga(platform::data::TDataSet& tabela) { tabela_ = &tabela; }
        void Desliga() noexcept;

      private:
        platform::data::TDataSet* tabela_ = nullptr;
    };

    TDadosDaFichaTecnica& dados_;
    platform::data::TDataSet* tabela_ = nullptr;
    // The company whose sheets the table holds.
    int32_t empresa_ = 0;
    platform::data::TDataSource DSTrabalho;
    platform::data::TDataSource DSAgencia;
    platform::data::TDataSource DSCategorias;
    bool fechada_ = false;
    bool guardaDeAbas_ = false;
    TLigacaoDaTabela ligacao_;
    std::vector<TBotaoComLegenda*> legendas_;
    // The tab order of each tab's boxes, applied once the window holds them all.
    std::vector<std::vector<QWidget*>> ordem_;
};

// Puts the sheet editor into the openers: "Nova Ficha" (the editor created when it is not open,
// then its new sheet) and the grid's opening of a sheet, over the data that dados() gives; while
// it gives null the stand-in's message is shown.
struct TJanelas;
void InstalaFichaTecnica(TJanelas& janelas, std::function<TDadosDaFichaTecnica*()> dados);
// The open editor, or null.
TFormFichaTecnica* FichaTecnicaAberta();
// Opens the sheet in the editor (created when it is not open) over the data; an editor created
// here prints its sheet and label through the openers given (none: its buttons print nothing).
TFormFichaTecnica* AbreFichaNoEditor(TDadosDaFichaTecnica& dados, int32_t cinsc,
                                     TJanelas* janelas = nullptr);

}  // namespace desk
