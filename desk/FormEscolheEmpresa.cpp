// The choice of the active company (see FormEscolheEmpresa.h).
#include "desk/FormEscolheEmpresa.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desk/AppState.h"
#include "desk/Controles.h"
#include "desk/ServicosDoDesk.h"
#include "platform/data/DataSet.h"
#include "platform/ui/DBGrid.h"

namespace desk {

// The constructor opens the company list through dados_ and keeps it in tabela_ for BtnOkClick;
// the list stays open until done or the destructor releases it through FechaEscolha.
TFormEscolheEmpresa::TFormEscolheEmpresa(TDadosDasEmpresas& dados, QWidget* parent)
    : QDialog(parent), dados_(dados), fonte_(nullptr) {
    setObjectName("FormEscolheEmpresa");
    setWindowTitle("Selecione a Empresa Ativa");

    DBGrid1 = new platform::ui::TDBGrid;
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->SetReadOnly(true);
    DBGrid1->setToolTip("Dê um Duplo-clique para selecionar a agência");
    auto* rotulo = new QLabel("&Empresas cadastradas");
    rotulo->setBuddy(DBGrid1);

    BtnOk = NovoBotao("&Seleciona", "BtnOk");
    BtnCancel = NovoBotao("&Cancela", "BtnCancel");
    BtnOk->setDefault(true);
    BtnCancel->setAutoDefault(false);
    auto* botoes = new QHBoxLayout;
    botoes->addStretch(1);
    botoes->addWidget(BtnOk);
    botoes->addWidget(BtnCancel);
    auto* tudo = new QVBoxLayout(this);
    tudo->addWidget(rotulo);
    tudo->addWidget(DBGrid1, 1);
    tudo->addLayout(botoes);
    setTabOrder(DBGrid1, BtnOk);
    setTabOrder(BtnOk, BtnCancel);
    resize(560, 400);

    AoClicar(BtnOk, this, [this] { BtnOkClick(); });
    AoClicar(BtnCancel, this, [this] { reject(); });
    // The double click goes through BtnOkClick as well, so the check on the disabled button also
    // stops a double click on a list that only shows.
    DBGrid1->OnDblClick = platform::ui::Guarded([this] { BtnOkClick(); });
    // The choice is stored: a data folder that cannot be written only lists the companies.
    BtnOk->setEnabled(!AppState().DadosSomenteLeitura);

    // The same dataset reference is kept in tabela_, because BtnOkClick reads the chosen row from
    // it.
    platform::data::TDataSet& tabela = dados_.AbreEscolha();
    tabela_ = &tabela;
    // On the active company's row.
    tabela.First();
    // This is a linear scan from the first row; it stops on the matching company or runs on to Eof
    // when no row has the active code.
    while (!tabela.Eof() &&
           tabela.FieldByName("CodEmpresa")->AsInteger() != AppState().CodEmpresaAtiva)
        tabela.Next();
    // When no row matches the active company, the cursor goes back to the first row, so the grid
    // never opens past the end.
    if (tabela.Eof()) tabela.First();
    fonte_.SetDataSet(&tabela);
    DBGrid1->SetDataSource(&fonte_);
    DBGrid1->SetColumns({platform::ui::TColumn("Empresa", "Empresa", 300),
                         platform::ui::TColumn("Estado", "Estado"),
                         platform::ui::TColumn("CodRegional", "Regional")});
    // The name column is the wide one: it takes the grid's width beside the other two.
    DBGrid1->View()->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
}

// The destructor and done share fechado_, so the grid is detached and FechaEscolha runs only once,
// whichever of the two comes first.
TFormEscolheEmpresa::~TFormEscolheEmpresa() {
    if (!fechado_) {
        fechado_ = true;
        // The grid is detached first and the source emptied next, so neither reads a table that
        // FechaEscolha has closed.
        DBGrid1->SetDataSource(nullptr);
        fonte_.SetDataSet(nullptr);
        dados_.FechaEscolha();
    }
}

void TFormEscolheEmpresa::BtnOkClick() {
    if (!BtnOk->isEnabled()) return;  // the double click of a list that only shows
    platform::data::TDataSet& tabela = *tabela_;
    // After done has run, fechado_ is set and the table may be closed, so it is not read. An empty
    // list accepts the dialog without changing the active company.
    if (!fechado_ && !tabela.IsEmpty()) {
        DefineEmpresaAtiva(dados_, tabela.FieldByName("CodEmpresa")->AsInteger(),
                           tabela.FieldByName("CodRegional")->AsString(),
                           tabela.FieldByName("Empresa")->AsString());
    }
    // The dialog is accepted even when nothing was defined; accept ends in done, which releases
    // the list.
    accept();
}

// Every way of closing (accept, reject, Escape) ends here, so the list is released before the
// dialog's result is set.
void TFormEscolheEmpresa::done(int result) {
    if (!fechado_) {
        fechado_ = true;
        DBGrid1->SetDataSource(nullptr);
        fonte_.SetDataSet(nullptr);
        dados_.FechaEscolha();
    }
    QDialog::done(result);
}

}  // namespace desk
