// The sheet chooser and the credit copy (see FormEscolherFicha.h).
#include "desk/FormEscolherFicha.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/data/DataSet.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Dialogs.h"

namespace desk {

using platform::ui::TColumn;

// Both lists are function-local statics built on the first call, so the returned reference stays
// valid. Any value other than Agencia gets the supplier list.
const std::vector<std::string>& ColunasCopiadas(TCreditos creditos) {
    static const std::vector<std::string> agencia = {
        "DiretorCriacao", "Planejamento",    "Redacao",           "DiretorArte",
        "ProducaoRTVC",   "ProducaoGrafica", "TecnologiaDigital", "OutrosAgencia1",
        "OutrosAgencia2", "OutrosAgencia3",  "OutrosAgencia4",    "Midia",
        "Atendimento",    "Aprovacao"};
    static const std::vector<std::string> fornecedores = {
        "DiretorAudio",      "DiretorFilme",      "EstudioFotografia", "EstudioIlustracao",
        "Finalizacao",       "Fotografo",         "Ilustrador",        "ManipulacaoDigital",
        "OutrosFornecedor1", "OutrosFornecedor2", "OutrosFornecedor3", "OutrosFornecedor4",
        "ProdutoraAudio",    "ProdutoraFilme"};
    return creditos == TCreditos::Agencia ? agencia : fornecedores;
}

TFormEscolherFicha::TFormEscolherFicha(TDadosDasFichas& dados, TCreditos creditos, QWidget* parent)
    : QDialog(parent), dados_(dados), fonte_(nullptr) {
    setObjectName("FormEscolherFicha");
    setWindowTitle("Seleção de Ficha");

    DbGridFicha = new platform::ui::TDBGrid;
    DbGridFicha->setObjectName("DbGridFicha");
    DbGridFicha->SetReadOnly(true);
    auto* rotulo = new QLabel("&Dê dois cliques na ficha selecionada:");
    rotulo->setBuddy(DbGridFicha);
    auto* nota = new QLabel(
        "(Os campos exibidos abaixo são apenas para facilitar a localização da ficha. Todos os "
        "demais também serão copiados.)");
    nota->setWordWrap(true);
    auto* tudo = new QVBoxLayout(this);
    tudo->addWidget(rotulo);
    tudo->addWidget(nota);
    tudo->addWidget(DbGridFicha, 1);
    resize(900, 480);

    // The agency grid sets fixed column widths; the supplier grid leaves widths to the grid.
    if (creditos == TCreditos::Agencia) {
        DbGridFicha->SetColumns(
            {TColumn("CINSC", "Inscrição", 61), TColumn("Premiacao", "Premiação", 104),
             TColumn("Titulo", "Título", 200), TColumn("Cliente", "Cliente", 150),
             TColumn("DiretorCriacao", "Diretor de Criação", 200),
             TColumn("Redacao", "Redação", 200), TColumn("DiretorArte", "Direção de Arte", 200),
             TColumn("Aprovacao", "Aprovação", 200)});
    } else {
        DbGridFicha->SetColumns({TColumn("CINSC", "Inscrição"), TColumn("Premiacao", "Premiação"),
                                 TColumn("Titulo", "Título"), TColumn("Cliente", "Cliente"),
                                 TColumn("ProdutoraFilme", "Produtora de Filme"),
                                 TColumn("ProdutoraAudio", "Produtora de Áudio"),
                                 TColumn("EstudioFotografia", "Fotografia"),
                                 TColumn("EstudioIlustracao", "Ilustração")});
    }
    // The dataset is opened when the chooser is built and closed only in the destructor, so
    // Escolhida still reads the current row after exec returns.
    fichas_ = &dados_.AbreEscolhaDeFichas();
    fonte_.SetDataSet(fichas_);
    DbGridFicha->SetDataSource(&fonte_);
    DbGridFicha->OnDblClick = platform::ui::Guarded([this] { DbGridFichaDblClick(); });
}

// The grid and the source are detached before the dataset is closed. Failures of
// FechaEscolhaDeFichas are swallowed, because a destructor must not throw.
TFormEscolherFicha::~TFormEscolherFicha() {
    DbGridFicha->SetDataSource(nullptr);
    fonte_.SetDataSet(nullptr);
    try {
        dados_.FechaEscolhaDeFichas();
    } catch (...) {
    }
}

// The result is an empty string when there is no dataset, when it is inactive, or when it has no
// rows; CopiaCreditos treats empty as "nothing chosen".
std::string TFormEscolherFicha::Escolhida() const {
    if (fichas_ == nullptr || !fichas_->Active() || fichas_->IsEmpty()) return {};
    return fichas_->FieldByName("CINSC")->AsString();
}

void TFormEscolherFicha::DbGridFichaDblClick() {
    // A double click accepts the chooser without looking at the row; whether a sheet was really
    // picked is decided later by Escolhida.
    accept();
}

std::vector<std::pair<std::string, std::string>> CreditosDaFicha(TDadosDasFichas& dados,
                                                                 TCreditos creditos,
                                                                 int32_t cinsc) {
    const std::vector<std::string>& colunas = ColunasCopiadas(creditos);
    // LeColunas returns the values by position, in the order of colunas.
    const std::vector<std::string> valores = dados.LeColunas(cinsc, colunas);
    std::vector<std::pair<std::string, std::string>> out;
    // Every column gets a pair, even past the end of valores. For example, 12 values for the 14
    // columns give two last pairs with empty text.
    for (size_t i = 0; i < colunas.size(); ++i)
        out.emplace_back(colunas[i], i < valores.size() ? valores[i] : std::string());
    return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> CopiaCreditos(
    TDadosDasFichas& dados, TCreditos creditos, QWidget* parent) {
    std::string escolhida;
    {
        TFormEscolherFicha escolha(dados, creditos, parent);
        // A rejected chooser (Cancel or Escape) leaves escolhida empty, the same as an accepted
        // chooser with no row.
        if (escolha.exec() == QDialog::Accepted) escolhida = escolha.Escolhida();
    }
    if (escolhida.empty()) {
        platform::ui::ShowMessage("Não foi escolhida nenhuma ficha para copiar");
        return std::nullopt;
    }
    // std::stoi reads the entry number from the text kept from the CINSC column.
    return CreditosDaFicha(dados, creditos, std::stoi(escolhida));
}

}  // namespace desk
