// The sheet editor's credit tabs, the agency's and the suppliers': their boxes, the copy of
// the credits of another sheet and the rules of leaving a credit box (see FormFichaTecnica.h).
#include "desk/FormFichaTecnica.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <set>

#include "desk/Controles.h"
#include "desk/FormEscolherFicha.h"
#include "desk/FormFichaTecnicaComum.h"
#include "desk/SheetEditorRules.h"
#include "desk/Utilities.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBControls.h"

namespace desk {

using platform::data::TDataSetState;
using platform::ui::TDBComboBox;
using namespace ficha_tecnica;

// Builds one credit tab with 14 boxes: the agency's takes indices 4 to 17 and the suppliers' takes
// 18 to 31, the last of the 32 texts. Each box is bound to its DSTrabalho column and stored in
// Textos[i], so CreditoExit, CreditoChange and Caixa reach it by index. The boxes, then the copy
// button, are pushed as one tab-order group into ordem_.
QWidget* TFormFichaTecnica::MontaCreditos(bool agencia) {
    auto* aba = new QWidget;
    // The same letters the information tab starts with. The set is shared by every label and the
    // copy button of this tab, so ComAtalho gives each of them a letter that is still free.
    std::set<QChar> usadas{'n', 'd', 'e', 'g', 'r', 'i', 'q', 'h', 'o'};
    auto* aviso = new QLabel(agencia ? "Deixe o campo em branco se não houver crédito para ele!!"
                                     : "Deixe o campo em branco se não houver crédito para ele!! "
                                       "Nos fornecedores não use 'Ltda.' nem 'S.A.'");
    aviso->setStyleSheet("color: red;");
    auto* grade = new QGridLayout;
    const int de = agencia ? kPrimeiroDaAgencia : kPrimeiroFornecedor;
    std::vector<QWidget*> ordem;
    for (int i = de; i < de + 14; ++i) {
        auto* c = new TDBComboBox;
        c->setObjectName(Q(NomeDaCaixaDeTexto(i)));
        c->SetDataSource(&DSTrabalho);
        c->SetDataField(kTextosDaFicha[i].Coluna);
        // The tooltip shows 140 for the Aprovacao column instead of its size in kTextosDaFicha;
        // the other boxes show their table size.
        const int tamanho = std::string_view(kTextosDaFicha[i].Coluna) == "Aprovacao"
                                ? 140
                                : kTextosDaFicha[i].Tamanho;
        c->setToolTip(Q("Tamanho Máximo de Caracteres: " + std::to_string(tamanho)));
        Textos[static_cast<size_t>(i)] = c;
        std::string rotulo = kRotulos[i];
        // An Outros Créditos label gets "&" before the last character of its column name, so that
        // character is its accelerator. ComAtalho then finds the marker and only records the
        // letter. For example, a column ending in 2 gives "Outros Créditos &2 (Função: Fulano,
        // Beltrano e Sicrano)".
        if (EhOutrosCreditos(i))
            rotulo += std::string(" &") + std::string(kTextosDaFicha[i].Coluna).back() +
                      " (Função: Fulano, Beltrano e Sicrano)";
        else if (agencia)
            rotulo += " (Fulano, Beltrano e Sicrano)";
        auto* l = new QLabel(ComAtalho(rotulo, usadas));
        l->setBuddy(c);
        // The grid row within the tab, 0 to 13, with the label in column 0 and the box in column
        // 1.
        const int k = i - de;
        grade->addWidget(l, k, 0);
        grade->addWidget(c, k, 1);
        ordem.push_back(c);
        // Leaving the box applies the credit rules once. Each edit of the text also runs the
        // length cut in CreditoChange.
        c->OnExit = [this, i] { CreditoExit(i); };
        connect(c, &QComboBox::editTextChanged, this,
                platform::ui::Guarded([this, i](const QString&) { CreditoChange(i); }));
    }
    grade->setColumnStretch(1, 1);
    auto* copiar = NovoBotao("Copiar os dados de\r\noutra ficha técnica",
                             agencia ? "BtnCopiarFichaAgencia" : "BtnCopiarFichaFornecedores");
    // The button is made first, and its text is then replaced by one carrying an accelerator. That
    // accelerator is taken after the 14 labels have taken theirs.
    copiar->setText(ComAtalho("Copiar os dados de\noutra ficha técnica", usadas));
    (agencia ? BtnCopiarFichaAgencia : BtnCopiarFichaFornecedores) = copiar;
    ordem.push_back(copiar);
    ordem_.push_back(ordem);
    AoClicar(copiar, this, [this, agencia] { BtnCopiarClick(agencia); });
    auto* lado = new QHBoxLayout;
    lado->addLayout(grade, 1);
    auto* direita = new QVBoxLayout;
    direita->addWidget(copiar);
    direita->addStretch(1);
    lado->addLayout(direita);
    auto* coluna = new QVBoxLayout(aba);
    coluna->addWidget(NovoCabecalho(agencia ? 1 : 2));
    coluna->addWidget(aviso);
    coluna->addLayout(lado, 1);
    return aba;
}

// Looks up a column's box by a linear search of kTextosDaFicha and returns whatever Textos holds
// at that index. It returns nullptr when no column matches.
TDBComboBox* TFormFichaTecnica::Caixa(std::string_view coluna) const {
    for (int i = 0; i < kQtdTextosDaFicha; ++i)
        if (coluna == kTextosDaFicha[i].Coluna) return Textos[static_cast<size_t>(i)];
    return nullptr;
}

// Copies another sheet's credits for this tab. It does nothing when the sheet is read-only, when
// there are no lists, or when CopiaCreditos yields no value. Otherwise it writes each column/value
// pair and posts once, so the copy is stored at once.
void TFormFichaTecnica::BtnCopiarClick(bool agencia) {
    if (SomenteLeitura()) return;
    TDadosDasFichas* listas = dados_.Listas();
    if (listas == nullptr) return;
    const auto valores = CopiaCreditos(
        *listas, agencia ? TCreditos::Agencia : TCreditos::Fornecedores, this);
    if (!valores) return;
    Edita();
    for (const auto& [coluna, valor] : *valores) Campo(coluna)->SetAsString(valor);
    tabela_->Post();
}

// Applies the leaving rule of a credit box. Outros Créditos go through RegraOutrosCreditos, with
// an optional alert. Photographer and illustrator are first compared with their studio's box. If
// they match, the field is cleared, focus stays in the box and no other rule runs. Every other box
// is trimmed by RegraDoCredito to its column's size.
void TFormFichaTecnica::CreditoExit(int indice) {
    if (SomenteLeitura()) return;
    TDBComboBox* caixa = Textos[static_cast<size_t>(indice)];
    const std::string_view coluna = kTextosDaFicha[indice].Coluna;
    std::string texto;
    if (EhOutrosCreditos(indice)) {
        const TOutrosCreditos o = RegraOutrosCreditos(caixa->Text());
        if (o.Avisa) Alerta(kAvisoOutrosCreditos);
        texto = o.Texto;
    } else {
        const bool fotografo = coluna == "Fotografo";
        const bool ilustrador = coluna == "Ilustrador";
        if (fotografo || ilustrador) {
            const std::string estudio =
                Caixa(fotografo ? "EstudioFotografia" : "EstudioIlustracao")->Text();
            if (PessoaIgualAoEstudio(caixa->Text(), estudio)) {
                Alerta(fotografo ? kAvisoFotografo : kAvisoIlustrador);
                Edita();
                Campo(coluna)->SetAsString("");
                caixa->setFocus();
                return;
            }
        }
        texto = RegraDoCredito(caixa->Text(), kTextosDaFicha[indice].Tamanho);
    }
    // When the table is browsing and the text is unchanged, the method writes nothing. Leaving an
    // untouched box therefore never puts the row into edit.
    if (tabela_->State() == TDataSetState::dsBrowse && texto == TextoDoCampo(coluna)) return;
    Edita();
    Campo(coluna)->SetAsString(texto);
}

// Runs while the user types. Text set without focus, such as by the data binding, is ignored. When
// CorteDoCredito returns a cut text, the method beeps and writes the cut text into the field.
void TFormFichaTecnica::CreditoChange(int indice) {
    if (SomenteLeitura()) return;
    TDBComboBox* caixa = Textos[static_cast<size_t>(indice)];
    if (!caixa->hasFocus()) return;
    const std::optional<std::string> corte =
        CorteDoCredito(caixa->Text(), kTextosDaFicha[indice].Tamanho);
    if (!corte) return;
    SomDeAviso();
    Edita();
    Campo(kTextosDaFicha[indice].Coluna)->SetAsString(*corte);
}

}  // namespace desk
