// The grid of the active company's sheets (see FormGridFichas.h).
#include "desk/FormGridFichas.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desk/AppState.h"
#include "desk/CategoryRules.h"
#include "desk/Controles.h"
#include "desk/FormPrincipal.h"
#include "desk/PieceFiles.h"
#include "desk/SheetEditorRules.h"
#include "desk/Utilities.h"
#include "platform/core/Exceptions.h"
#include "platform/data/DataSet.h"
#include "platform/ui/DBControls.h"
#include "platform/ui/DBGrid.h"

namespace desk {

using platform::ui::TColumn;

// Builds the toolbar and the read-only grid, wires the handlers, marks the grid as open in the
// application state and then opens the sheets at once through FormActivate, so the grid is already
// filled when the constructor returns.
TFormGridFichas::TFormGridFichas(TDadosDasFichas& dados, QWidget* parent)
    : QWidget(parent), dados_(dados), fonte_(nullptr) {
    setObjectName("FormGridFichas");
    setWindowTitle("Cadastro das Fichas Técnicas");

    ComboBox1 = new QComboBox;
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->addItems({"Por Número da Inscrição", "Por Premiação e Categoria"});
    auto* rotulo = new QLabel("&Ordenação");
    rotulo->setBuddy(ComboBox1);
    DBNavigator = NovoNavegador(&fonte_, "DBNavigator");
    DBNavigator->SetHints({"Primeira Inscrição", "Anterior", "Próxima", "Última Inscrição"});
    BtnExclui = NovoBotao("&Excluir o trabalho selecionado", "BtnExclui");
    BtnExclui->setToolTip("Exclui ficha");
    BtnFim = NovoBotao("&Retornar", "BtnFim");
    BtnFim->setToolTip("Finaliza tela de cadastramento de Inscrições e retorna ao menu principal");
    auto* topo = new QHBoxLayout;
    topo->addWidget(rotulo);
    topo->addWidget(ComboBox1);
    topo->addWidget(DBNavigator);
    topo->addStretch(1);
    topo->addWidget(BtnExclui);
    topo->addWidget(BtnFim);

    DBGrid1 = new platform::ui::TDBGrid;
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->SetReadOnly(true);
    DBGrid1->setToolTip("Um clique duplo sobre a linha exibe a sua Ficha de Inscrição.");
    DBGrid1->SetDataSource(&fonte_);
    DBGrid1->SetColumns({
        TColumn("CINSC", "Inscrição", 61),
        TColumn("Premiacao", "Premiação", 104),
        TColumn("Categoria", "Categoria", 332),
        TColumn("NomeAgencia", "Agência", 133),
        TColumn("Titulo", "Título"),
        TColumn("Cliente"),
        TColumn("DiretorCriacao", "Diretor de Criação"),
        TColumn("Planejamento"),
        TColumn("Redacao", "Redação"),
        TColumn("DiretorArte", "Direção de Arte"),
        TColumn("ProducaoGrafica", "Produção Gráfica"),
        TColumn("Fotografo", "Fotógrafo ou Ilustrador"),
        TColumn("ProducaoRTVC", "Produção de RTVC"),
        TColumn("ProdutoraFilme", "Produtora de Filme"),
        TColumn("ProdutoraAudio", "Produtora de Áudio"),
        TColumn("Midia", "Mídia"),
        TColumn("Atendimento"),
        TColumn("Aprovacao", "Aprovação"),
    });
    DBGrid1->OnTitleClick =
        platform::ui::Guarded([this](int coluna) { DBGrid1TitleClick(coluna); });
    DBGrid1->OnDblClick = platform::ui::Guarded([this] { DBGrid1DblClick(); });

    auto* tudo = new QVBoxLayout(this);
    tudo->addLayout(topo);
    tudo->addWidget(DBGrid1, 1);
    setTabOrder(ComboBox1, DBGrid1);
    setTabOrder(DBGrid1, BtnExclui);
    setTabOrder(BtnExclui, BtnFim);
    resize(1000, 600);

    connect(ComboBox1, &QComboBox::activated, this,
            platform::ui::Guarded([this](int) { ComboBox1Change(); }));
    AoClicar(BtnExclui, this, [this] { BtnExcluiClick(); });
    AoClicar(BtnFim, this, [this] { BtnFimClick(); });

    AppState().GradeDeFichasAberta = true;
    // A data folder that cannot be written keeps every sheet.
    BtnExclui->setEnabled(!AppState().DadosSomenteLeitura);
    FormActivate();
}

// Closes the sheets only if closeEvent has not already done so, since both share fechada_; errors
// are swallowed because a destructor must not throw.
TFormGridFichas::~TFormGridFichas() {
    if (!fechada_) {
        fechada_ = true;
        // The data source is detached before the set is closed, so the grid never points at a
        // closed set.
        fonte_.SetDataSet(nullptr);
        try {
            dados_.FechaFichas();
        } catch (...) {
        }
    }
}

// Tag 1 and 2 are the two combo choices; Tag 0, set by a title click, falls back to the clicked
// column's field, e.g. "Cliente".
std::string TFormGridFichas::Ordenacao() const {
    if (Tag == 1) return "Cinsc";
    if (Tag == 2) return "Premiacao, Categoria";
    return CampoDeOrdenacao;
}

void TFormGridFichas::Reabre() {
    // Repaints stay off while the set is swapped; the local guard's destructor turns them back on
    // even when AbreFichas throws.
    DBGrid1->setUpdatesEnabled(false);
    struct TFim {
        QWidget* w;
        ~TFim() { w->setUpdatesEnabled(true); }
    } fim{DBGrid1};
    if (Tag == 1 || Tag == 2) {
        // Signals are blocked so that setting the index to match Tag cannot start another change
        // and reopen.
        const QSignalBlocker bloqueio(ComboBox1);
        ComboBox1->setCurrentIndex(Tag - 1);
    }
    // The source is detached first, then fichas_ is replaced by the newly opened set for the
    // active company in the current order and attached again.
    fonte_.SetDataSet(nullptr);
    fichas_ = &dados_.AbreFichas(AppState().CodEmpresaAtiva, Ordenacao());
    fonte_.SetDataSet(fichas_);
}

void TFormGridFichas::FormActivate() {
    Reabre();
    int32_t codigo = 0;
    // With no rows the code stays 0; when RegionalDaEmpresa finds no regional for it,
    // CodRegionalAtiva is left unchanged.
    if (!fichas_->IsEmpty()) codigo = fichas_->FieldByName("CodEmpresa")->AsInteger();
    if (std::optional<std::string> regional = dados_.RegionalDaEmpresa(codigo))
        AppState().CodRegionalAtiva = *regional;
}

void TFormGridFichas::ComboBox1Change() {
    const int item = ComboBox1->currentIndex();
    // Index 0 maps to Tag 1 and index 1 to Tag 2; a cleared combo (-1) or picking the order
    // already in use reopens nothing.
    if (item < 0 || Tag == item + 1) return;
    Tag = item + 1;
    Reabre();
    DBGrid1->setFocus();
}

void TFormGridFichas::DBGrid1TitleClick(int coluna) {
    const auto& colunas = DBGrid1->Columns();
    // Clicks outside the column list are ignored.
    if (coluna < 0 || coluna >= static_cast<int>(colunas.size())) return;
    Tag = 0;
    CampoDeOrdenacao = colunas[coluna].FieldName;
    // The description columns are sorted by their underlying fields rather than by the text shown.
    if (CampoDeOrdenacao == "CatDescr") CampoDeOrdenacao = "Categoria";
    if (CampoDeOrdenacao == "AreaDescr") CampoDeOrdenacao = "Area";
    {
        const QSignalBlocker bloqueio(ComboBox1);
        // Neither preset order applies any more, so the combo is emptied without firing its
        // handler.
        ComboBox1->setCurrentIndex(-1);
    }
    Reabre();
    // After the reopen the clicked column is selected again, so the cursor stays on the column now
    // used for sorting.
    DBGrid1->SetSelectedIndex(coluna);
}

bool TFormGridFichas::LinhaDaEmpresaAtiva() {
    // A missing or null company field counts as a row of another company, just like a different
    // code.
    platform::data::TField* empresa = fichas_->FieldByName("CodEmpresa");
    if (empresa != nullptr && !empresa->IsNull() &&
        empresa->AsInteger() == AppState().CodEmpresaAtiva)
        return true;
    // The active company changed under the grid: its rows are shown afresh, none is touched.
    SomDeAviso();
    Alerta(kFichaDeOutraEmpresa);
    Reabre();
    return false;
}

void TFormGridFichas::DBGrid1DblClick() {
    if (fichas_ == nullptr || fichas_->IsEmpty()) return;
    if (!LinhaDaEmpresaAtiva()) return;
    const int32_t cinsc = fichas_->FieldByName("CINSC")->AsInteger();
    // AbreFicha is an optional callback; with none set, the double click only checks the row.
    if (AbreFicha) AbreFicha(cinsc);
}

void TFormGridFichas::BtnExcluiClick() {
    if (fichas_ == nullptr || fichas_->IsEmpty()) return;
    if (!LinhaDaEmpresaAtiva()) return;
    const std::string cinsc = fichas_->FieldByName("CINSC")->AsString();
    if (!Confirma(PerguntaDeExclusao(cinsc, fichas_->FieldByName("Titulo")->AsString()))) return;
    TContagens qt;
    // One count per media kind is read from the current row; a missing or null field counts as 0,
    // and PlanoDeExclusao turns these counts into the formats whose rows and files must go.
    for (const TDadosDaMidia& m : kMidias) {
        platform::data::TField* campo = fichas_->FieldByName(m.Contagem);
        qt[m.Midia] = campo == nullptr || campo->IsNull() ? 0 : campo->AsInteger();
    }
    const TPlanoDeExclusao plano = PlanoDeExclusao(qt);
    // The entry goes first: while another user holds it, nothing of it is touched. Its address
    // rows follow, and its files last, once its rows are gone for good (the image rows stay, so
    // the files are still found by their rows).
    try {
        dados_.ExcluiFicha(std::stoi(cinsc));
    } catch (const EFichaEmUso& emUso) {
        // When the entry is held elsewhere, the grid is refreshed and nothing else is touched,
        // because the return comes before the row and file loops.
        SomDeErro();
        Alerta(emUso.what());
        Reabre();
        return;
    }
    for (const std::string& formato : plano.Linhas)
        RemoveLinhasDoFormato(dados_.Materiais(), formato, cinsc);
    for (const std::string& formato : plano.Arquivos)
        ApagaArquivosDoFormato(dados_.Materiais(), formato, cinsc);
    // The grid is reopened so the deleted sheet disappears and the cursor lands on a remaining
    // row.
    Reabre();
}

void TFormGridFichas::BtnFimClick() {
    if (TFormPrincipal* principal = FormPrincipal()) {
        // The menu item and toolbar button that open this grid are enabled again, so another grid
        // can be opened.
        principal->Item("menuArquivosTabelaFichas")->setEnabled(true);
        principal->Item("ToolBtnBrowseFicha")->setEnabled(true);
    }
    // Inside the main window the frame goes with the grid: closing only the grid would leave
    // an empty frame over the picture panel.
    FechaComAMoldura(this);
}

void TFormGridFichas::closeEvent(QCloseEvent* event) {
    // The flag is cleared on every close, even when the data were already closed.
    AppState().GradeDeFichasAberta = false;
    if (!fechada_) {
        fechada_ = true;
        // Unlike the destructor, a failure here is reported through HandleCurrentException instead
        // of being swallowed, and fechada_ keeps the destructor from closing the sheets again.
        try {
            fonte_.SetDataSet(nullptr);
            dados_.FechaFichas();
        } catch (...) {
            platform::HandleCurrentException();
        }
    }
    if (TFormPrincipal* principal = FormPrincipal()) {
        // The picture panel is shown again once the grid no longer covers it.
        principal->PanelTile->show();
        // The grid's own button and item come back by the rules: an editor closed while the
        // grid was open hid them.
        try {
            principal->HabilitaMenus();
        } catch (...) {
            platform::HandleCurrentException();
        }
    }
    // The close is always accepted; errors above never keep the window open.
    event->accept();
}

}  // namespace desk
