// The sheet editor's members that its tabs share with its main file (see FormFichaTecnica.h):
// the header panels of the tabs, the fields of the row, the pieces' counts read and written, the
// award applied to the category, the single-or-series choice and the category's hints. The tab
// files (FormFichaTecnicaInformacoes.cpp, FormFichaTecnicaPecas.cpp,
// FormFichaTecnicaCreditos.cpp) and FormFichaTecnica.cpp call these; these call none of them.
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>

#include "desk/AppState.h"
#include "desk/FormFichaTecnica.h"
#include "desk/FormFichaTecnicaComum.h"
#include "desk/SheetEditorRules.h"
#include "desk/TextHelpers.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"

namespace desk {

using platform::data::TDataSetState;
using namespace ficha_tecnica;

// Builds the white header panel of one tab: qual 0, 1 or 2 picks the panel and label names, the
// information, agency or suppliers tab. The three bold value labels are kept in Cabecalhos[qual],
// while the title and client texts follow the current row through DSTrabalho.
QWidget* TFormFichaTecnica::NovoCabecalho(int qual) {
    static const char* const kPaineis[3] = {"PanelQM", "PanelFT", "PanelFTFornecedor"};
    static const char* const kNomes[3][3] = {
        {"LabelInfoQMPremiacao", "LabelInfoQMCategoria", "LabelInfoQMAgencia"},
        {"LabelInfoFTPremiacao", "LabelInfoFTCategoria", "LabelInfoFTAgencia"},
        {"LabelInfoFTPremiacaoFornecedor", "LabelInfoFTFornecedorCategoria",
         "LabelInfoFTFornecedorAgencia"}};
    auto* painel = new QFrame;
    painel->setObjectName(kPaineis[qual]);
    painel->setFrameShape(QFrame::StyledPanel);
    // The selector names the panel's own object, so the labels inside it, which are QFrames too,
    // keep their own background.
    painel->setStyleSheet(QString("QFrame#%1 { background: white; }").arg(kPaineis[qual]));
    auto* grade = new QGridLayout(painel);
    const char* const titulos[3] = {"Prêmio:", "Categoria:", "Agência:"};
    for (int i = 0; i < 3; ++i) {
        auto* valor = new QLabel;
        valor->setObjectName(kNomes[qual][i]);
        QFont f = valor->font();
        f.setBold(true);
        valor->setFont(f);
        grade->addWidget(new QLabel(titulos[i]), i, 0);
        grade->addWidget(valor, i, 1);
        Cabecalhos[static_cast<size_t>(qual)][static_cast<size_t>(i)] = valor;
    }
    auto* titulo = new platform::ui::TDBText;
    titulo->SetDataSource(&DSTrabalho);
    titulo->SetDataField("Titulo");
    auto* cliente = new platform::ui::TDBText;
    cliente->SetDataSource(&DSTrabalho);
    cliente->SetDataField("Cliente");
    grade->addWidget(new QLabel("Título:"), 0, 2);
    grade->addWidget(titulo, 0, 3);
    grade->addWidget(new QLabel("Cliente:"), 1, 2);
    grade->addWidget(cliente, 1, 3);
    // Only the value columns 1 and 3 take the extra width; the caption columns stay as narrow as
    // their text.
    grade->setColumnStretch(1, 1);
    grade->setColumnStretch(3, 1);
    return painel;
}

// ---- the row of the table ----------------------------------------------------------------------

platform::data::TField* TFormFichaTecnica::Campo(std::string_view nome) const {
    // Every field read or written by this window passes through here, so tabela_ must be set
    // before any of the row helpers runs.
    return tabela_->FieldByName(nome);
}

std::string TFormFichaTecnica::TextoDoCampo(std::string_view nome) const {
    platform::data::TField* f = Campo(nome);
    // A null field reads as an empty string, so the callers compare category codes as plain text.
    return f->IsNull() ? std::string() : f->AsString();
}

void TFormFichaTecnica::Edita() {
    // A row that is already being inserted or edited keeps its state; only a browsing row is
    // switched to edit.
    if (tabela_->State() == TDataSetState::dsBrowse) tabela_->Edit();
}

bool TFormFichaTecnica::SomenteLeitura() const {
    // An inactive or unset table leaves the answer to the application's read-only flag alone.
    return AppState().DadosSomenteLeitura ||
           (tabela_ != nullptr && tabela_->Active() && !tabela_->CanModify());
}

// Null counts read as 0, and a null Isolada leaves the optional empty, so a new row with nothing
// entered reads as no pieces and no choice.
TMateriaisDaFicha TFormFichaTecnica::LeMateriais() const {
    TMateriaisDaFicha f;
    f.CodCategoria = TextoDoCampo("CodCategoria");
    platform::data::TField* cinsc = Campo("Cinsc");
    f.Cinsc = cinsc->IsNull() ? 0 : cinsc->AsInteger();
    platform::data::TField* isolada = Campo("Isolada");
    if (!isolada->IsNull()) f.Isolada = isolada->AsBoolean();
    for (const TDadosDaMidia& m : kMidias) {
        platform::data::TField* q = Campo(m.Contagem);
        f.Qt[m.Midia] = q->IsNull() ? 0 : q->AsInteger();
    }
    return f;
}

void TFormFichaTecnica::GravaMateriais(const TMateriaisDaFicha& ficha) {
    const TMateriaisDaFicha antes = LeMateriais();
    // Nothing changed means nothing is done, so a browsing row is not put into edit mode by an
    // unchanged write.
    if (antes.Qt == ficha.Qt && antes.Isolada == ficha.Isolada) return;
    if (SomenteLeitura()) return;  // the row is shown as it is stored
    Edita();
    // Only the counts that differ are written; for example, counts going from 2 to 3 in one medium
    // set that field alone.
    for (const TDadosDaMidia& m : kMidias)
        if (antes.Qt[m.Midia] != ficha.Qt[m.Midia])
            Campo(m.Contagem)->SetAsInteger(ficha.Qt[m.Midia]);
    if (antes.Isolada != ficha.Isolada) {
        // An empty Isolada is stored as null, which LeMateriais reads back as no choice.
        if (ficha.Isolada)
            Campo("Isolada")->SetAsBoolean(*ficha.Isolada);
        else
            Campo("Isolada")->Clear();
    }
}

// ---- category rules over the row -----------------------------------------------------------

void TFormFichaTecnica::AplicaPremiacao() {
    const int indice = ComboBoxPremiacao->currentIndex();
    // No award selected: neither the category list nor the row changes.
    if (indice < 0) return;
    const std::string area = CodigosDasAreas[indice];
    const bool grava = !SomenteLeitura();
    if (grava) Edita();
    // In read-only mode the category list still follows the award; only the row's category is left
    // as stored.
    DSCategorias.SetDataSet(&dados_.AbreCategorias(area));
    const std::string atual = TextoDoCampo("CodCategoria");
    const std::string nova = CategoriaDaPremiacao(area, atual);
    // The category code is written only when the award's rule gives a different one than the row
    // holds.
    if (grava && nova != atual) Campo("CodCategoria")->SetAsString(nova);
    // The lookup's list is refreshed only while the window is shown and no new sheet is being
    // inserted.
    if (isVisible() && !AppState().InserindoFicha) LookupCategoria->RefreshList();
}

bool TFormFichaTecnica::EscolhaIsoladaSerie() {
    TMateriaisDaFicha f = LeMateriais();
    const bool escolha = TemEscolhaIsoladaSerie(f);
    PanelPeca->setVisible(escolha);
    // When the category offers no choice the panel hides and any stored Isolada is cleared, unless
    // the sheets are read-only.
    if (!escolha && !SomenteLeitura()) {
        Edita();
        if (!Campo("Isolada")->IsNull()) Campo("Isolada")->Clear();
    }
    return escolha;
}

void TFormFichaTecnica::AtualizaDicas() {
    MemoDica->clear();
    // The hints come from the row's category and the jury credentials, one per line.
    const auto dicas =
        MostraDicas(AnalisaCategoria(TextoDoCampo("CodCategoria")), CredenciaisDoJuri());
    QStringList linhas;
    for (const std::string& d : dicas) linhas << Q(platform::ui::ToDisplayText(d));
    MemoDica->setPlainText(linhas.join("\n"));
    // The description panel shows only while the lookup displays a category.
    PanelDescricaoCategoria->setVisible(!LookupCategoria->Text().empty());
}

}  // namespace desk
