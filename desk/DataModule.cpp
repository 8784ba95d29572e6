// The data module (see DataModule.h).
#include "desk/DataModule.h"

#include <QPointer>

#include <filesystem>
#include <system_error>

#include "desk/AppState.h"
#include "desk/CopiaDeSeguranca.h"
#include "desk/DataModuleInterfaces.h"
#include "desk/FichasReais.h"
#include "desk/MainWindowRules.h"
#include "desk/PieceFiles.h"
#include "desk/ServicosDoDesk.h"
#include "desk/Text.h"
#include "desk/Utilities.h"
#include "desk/WorkingTables.h"
#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRAQuery.h"
#include "engine/components/KESTRASession.h"
#include "engine/components/KESTRATable.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace desk {

namespace fs = std::filesystem;
using engine::components::TKESTRADatabase;
using engine::components::TKESTRAQuery;
using engine::components::TKESTRATable;

namespace {

// A function-local static, so the slot exists from the first call on. Being a QPointer, it turns
// null by itself when the TBD it points at is destroyed, so BD() then answers null instead of a
// dangling pointer.
QPointer<TBD>& Slot() {
    static QPointer<TBD> module;
    return module;
}

// The name by which the database component and every table and query component of the module are
// tied together (SetDatabaseName); AbreConsulta reads it back from the database.
constexpr const char* kNomeDoBanco = "Velantrisk";

// A table component the constructor makes: its component name, looked up later by Tabela, and the
// table file it is pointed at.
struct TTabelaDoModulo {
    const char* Componente;
    const char* Arquivo;
};
// Three components share Empresas.dat, so a window can move on its own component without moving
// the others' cursors. None is opened here.
constexpr TTabelaDoModulo kTabelasDoModulo[] = {
    {"TableEmpresas", "Empresas.dat"},   {"TableAgencias", "Agencias.dat"},
    {"TableCodareas", "Codareas.dat"},   {"TableRegional", "Regional.dat"},
    {"TableAreas", "Areas.dat"},         {"TableCategorias", "Categorias.dat"},
    {"TabParm", "PARM.dat"},             {"TableTrabalhos", "Trabalhos.dat"},
    {"TableFaixa", "Faixas.dat"},        {"TableMateriais", "Materiais.dat"},
    // The register's and the active-company choice's own tables on Empresas.
    {"TableEmpresasCadastro", "Empresas.dat"}, {"TabEmp", "Empresas.dat"}};

// Turns backslashes into "/" and adds a trailing "/" only when missing: "C:\dados" gives
// "C:/dados/", "dados/" stays as it is, and "" gives "/".
std::string ComBarra(std::string pasta) {
    for (char& c : pasta)
        if (c == '\\') c = '/';
    if (pasta.empty() || pasta.back() != '/') pasta.push_back('/');
    return pasta;
}

// The file of a table in the folder, found without regard to letter case ("" when none).
std::string ArquivoNaPasta(const fs::path& pasta, const std::string& nome) {
    // Errors go into ec and are not raised; a failing exists() counts as absent, and a failing
    // listing ends the scan, so both answer "".
    std::error_code ec;
    // An exact match is tried first, so the folder is listed only when the name differs in letter
    // case, e.g. "areas.dat" on disk for "Areas.dat".
    if (fs::exists(pasta / nome, ec)) return nome;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
        const std::string achado = it->path().filename().string();
        if (AnsiUpperCase(achado) == AnsiUpperCase(nome)) return achado;
    }
    return {};
}

}  // namespace

// Only the installation folder is checked for a directory. The fallback under the program folder
// is answered without checking, so a missing folder shows up later, when CopiaDadosIniciais looks
// for each table in it.
std::string PastaDosDadosIniciais(const std::string& pastaDoPrograma) {
    // The installation's tables are where the installation put them, beside the executable,
    // also when the program folder is elsewhere because the installation cannot be written.
    const std::string instalacao = platform::ui::InstallationFolder();
    std::error_code ec;
    if (!instalacao.empty() && fs::is_directory(instalacao + kPastaDosDadosIniciais, ec))
        return instalacao + kPastaDosDadosIniciais;
    return ComBarra(pastaDoPrograma) + kPastaDosDadosIniciais;
}

std::string TextoTabelaDaInstalacaoFaltando(const std::string& pastaDeDados,
                                            const std::string& tabela) {
    return "O diretório " + QuotedStr(pastaDeDados) + "\r\nnão contém a tabela " +
           QuotedStr(tabela) + ", que vem com a instalação do programa." +
           "\r\n\r\nReinstale o programa ou tente apontar outro diretório.";
}

// Throws on the first failure. Tables copied before it stay in the data folder, and the answer
// lists only tables copied by this call, the required ones first.
std::vector<std::string> CopiaDadosIniciais(const std::string& pastaDeDados,
                                            const std::string& pastaDosDadosIniciais) {
    const fs::path destino(pastaDeDados);
    const fs::path origem(pastaDosDadosIniciais);
    std::error_code ec;
    // An existing folder is not an error here; only a folder that cannot be made stops the call.
    fs::create_directories(destino, ec);
    if (ec)
        throw EDadosError("Não foi possível criar o diretório " + QuotedStr(pastaDeDados) + ": " +
                          ec.message());
    // Another program starting on the same new folder copies one table at a time with this
    // one: each table is looked for again under the folder's lock, and one already there is
    // left as it is.
    TTravaDaPasta trava(destino);
    // The lock lives until the function returns, so every table's check and copy happen under it.
    std::vector<std::string> copiadas;
    auto copia = [&](const std::string& tabela, bool requerida) {
        // Presence is judged by the .dat alone, in any letter case. A table whose .idx was copied
        // but whose .dat was not counts as missing and is copied again, and the rename replaces
        // the earlier companion.
        if (!ArquivoNaPasta(destino, tabela).empty()) return;
        // Strips the four characters of ".dat": "Regional.dat" gives "Regional".
        const std::string base = tabela.substr(0, tabela.size() - 4);
        // A table of the installation is known to exist by its .dat; its .idx and .blb are
        // optional and skipped when absent.
        if (ArquivoNaPasta(origem, tabela).empty()) {
            if (!requerida) return;
            throw EDadosError(TextoTabelaDaInstalacaoFaltando(pastaDeDados, tabela));
        }
        // The companion files first, the data file last: a copy cut short leaves the table
        // missing (and copied again next time), never a data file without its index.
        for (const char* extensao : {".idx", ".blb", ".dat"}) {
            const std::string arquivo = ArquivoNaPasta(origem, base + extensao);
            if (arquivo.empty()) continue;
            // Each file is written under a ".novo" name first and renamed onto the final name, so
            // the final name never holds a half-written file. The final name uses the table's own
            // spelling, whatever case the installation's file has.
            const fs::path temporario = destino / (base + extensao + ".novo");
            fs::copy_file(origem / arquivo, temporario, fs::copy_options::overwrite_existing, ec);
            if (!ec) fs::rename(temporario, destino / (base + extensao), ec);
            if (ec) {
                // The temporary file is removed whichever step failed; ec is reused for that, so
                // the message does not give the cause.
                fs::remove(temporario, ec);
                throw EDadosError("Não foi possível copiar " + QuotedStr(base + extensao) +
                                  " para o diretório " + QuotedStr(pastaDeDados) + ".");
            }
        }
        copiadas.push_back(tabela);
    };
    for (const std::string& tabela : kTabelasDaInstalacao) copia(tabela, true);
    for (const std::string& tabela : kTabelasOpcionaisDaInstalacao) copia(tabela, false);
    return copiadas;
}

// Lines are broken with "\r"; the file name is shown in upper case: "Agencias.dat" becomes
// "AGENCIAS.DAT".
std::string TextoReparoFalhou(const std::string& arquivo) {
    return "Comunique ao Administrador do Sistema\rque não foi possível reparar a tabela \r" +
           AnsiUpperCase(arquivo);
}

// ---- The module's components ------------------------------------------------------------------

struct TBD::TDados {
    // Set when this module started the engine's component unit, so the destructor ends the unit
    // only then and never one another owner started.
    bool iniciouUnidade = false;
    // The owner given to every component the constructor makes; Tabela finds table components
    // among its children by name.
    std::unique_ptr<platform::TComponent> dono;
    // banco and queryTemp point at components made with dono as owner, so they are valid only
    // while dono lives.
    TKESTRADatabase* banco = nullptr;
    TKESTRAQuery* queryTemp = nullptr;
    // Made on each Conecta after the database opens and dropped first by Desconecta, so
    // DadosDasFichas is null while no folder is connected.
    std::unique_ptr<TDadosReais> reais;
    // The sheets' lists and editor, on the connected data folder.
    std::unique_ptr<TDadosReaisDasFichas> fichas;
};

namespace {

// Asked when the counters' table cannot be opened exclusively: OK tries again.
bool PerguntaTentaDeNovo() {
    platform::ui::MessageRequest pedido;
    pedido.Caption = "Erro na Abertura do Arquivo";
    pedido.Text = "Não foi possível abrir o arquivo - Tenta de novo?";
    pedido.Icon = platform::ui::MsgIcon::Error;
    pedido.Buttons = {{platform::ui::MsgButton::Ok, {}}, {platform::ui::MsgButton::Cancel, {}}};
    // With Escape mapped to Cancel, closing the box with Esc gives up instead of retrying.
    pedido.Escape = platform::ui::MsgButton::Cancel;
    return platform::ui::Dialogs().Message(pedido) == platform::ui::MsgButton::Ok;
}

}  // namespace

TBD::TBD(QObject* parent) : QObject(parent), d_(std::make_unique<TDados>()) {
    setObjectName("BD");
    // The unit is started only when no engine component exists yet, and before any component is
    // made.
    if (engine::components::GetEngineComponent() == nullptr) {
        engine::components::InitializeDatabaseComponents();
        d_->iniciouUnidade = true;
    }
    d_->dono = std::make_unique<platform::TComponent>(nullptr);
    d_->dono->SetName("BD");
    d_->banco = new TKESTRADatabase(d_->dono.get());
    d_->banco->SetName("DatabasePrincipal");
    d_->banco->SetDatabaseName(kNomeDoBanco);
    for (const TTabelaDoModulo& t : kTabelasDoModulo) {
        auto* tabela = new TKESTRATable(d_->dono.get());
        tabela->SetName(t.Componente);
        tabela->SetDatabaseName(kNomeDoBanco);
        tabela->SetTableName(t.Arquivo);
    }
    // The table that creates the working tables: no table until used.
    auto* nova = new TKESTRATable(d_->dono.get());
    nova->SetName("TableNova");
    nova->SetDatabaseName(kNomeDoBanco);
    d_->queryTemp = new TKESTRAQuery(d_->dono.get());
    d_->queryTemp->SetName("QueryTemp");
    d_->queryTemp->SetDatabaseName(kNomeDoBanco);
    // Made last because it is built on the module itself (*this).
    d_->reais = std::make_unique<TDadosReais>(*this);
}

TBD::~TBD() {
    try {
        // A failure while closing is swallowed, because a destructor that threw during unwinding
        // would end the program.
        Desconecta();
    } catch (...) {
        // Going away: nothing to report to.
    }
    // reais goes before dono, and the unit ends last, after the components are freed with dono.
    d_->reais.reset();
    d_->dono.reset();
    if (d_->iniciouUnidade) engine::components::FinalizeDatabaseComponents();
}

TKESTRADatabase& TBD::DatabasePrincipal() {
    return *d_->banco;
}

TKESTRAQuery& TBD::QueryTemp() {
    return *d_->queryTemp;
}

TKESTRATable& TBD::Tabela(std::string_view nome) {
    // Any other component name, or the name of a non-table component such as "QueryTemp", throws
    // EDadosError.
    auto* tabela = dynamic_cast<TKESTRATable*>(d_->dono->FindComponent(nome));
    if (tabela == nullptr) throw EDadosError("Erro Interno: tabela desconhecida: " + std::string(nome));
    return *tabela;
}

void TBD::Conecta(const std::string& pastaDeDados, const std::string& pastaDoPrograma) {
    Desconecta();
    // pasta_ is set before the folder work, so after a throw below the module is disconnected but
    // PastaDeDados already names the new folder.
    pasta_ = ComBarra(pastaDeDados);
    {
        // Two programs starting at once: the one that finishes a restore left half done does it
        // before the other looks for the installation's tables.
        std::error_code ec;
        // The error is ignored on purpose: if the folder could not be made, CopiaDadosIniciais
        // fails to make it and raises the message.
        fs::create_directories(pasta_, ec);  // a failure is told by the copy below
        // The lock covers both the finishing of a cut restore and the copy of the installation's
        // tables, and is released at the block's end, before the database opens any table.
        TTravaDaPasta trava(pasta_);
        // The cut restore must be finished before the installation's tables are looked for;
        // otherwise a table the restore was still moving could look missing and be copied from the
        // installation.
        if (std::optional<std::string> erro = RetomaRecuperacaoInterrompida(pasta_))
            throw EDadosError(*erro);
        CopiaDadosIniciais(pasta_, PastaDosDadosIniciais(pastaDoPrograma));
    }
    if (engine::components::TKESTRASession* sessao = engine::components::GetDefaultSession()) {
        // The private folder is changed only when a program folder is given and differs; a session
        // that refuses keeps its own.
        if (!pastaDoPrograma.empty() && sessao->PrivateDir() != pastaDoPrograma) {
            try {
                sessao->SetPrivateDir(pastaDoPrograma);
            } catch (const platform::EDatabaseError&) {
                // An active session keeps the folder it has; query results go there.
            }
        }
    }
    d_->banco->SetDirectory(pasta_);
    d_->banco->Open();
    // Made only after Open succeeded, so a failed Conecta leaves DadosDasFichas null.
    d_->fichas = std::make_unique<TDadosReaisDasFichas>(kNomeDoBanco, pasta_);
    d_->fichas->TentaDeNovo = PerguntaTentaDeNovo;
}

void TBD::Desconecta() {
    // The sheets' data goes even when not connected, so no object keeps using a folder that is
    // being left.
    d_->fichas.reset();
    if (!d_->banco->Connected()) return;
    // QueryTemp is closed and unprepared before the datasets and the database are closed.
    d_->queryTemp->Close();
    d_->queryTemp->UnPrepare();
    d_->banco->CloseDataSets();
    d_->banco->Close();
}

void TBD::FechaDataSets() {
    if (d_->banco->Connected()) d_->banco->CloseDataSets();
    // QueryTemp is closed even while disconnected; the database itself stays connected.
    d_->queryTemp->Close();
}

bool TBD::Conectado() const {
    return d_->banco->Connected();
}

bool TBD::SomenteLeitura() const {
    // Disconnected answers false, not read-only.
    if (!Conectado()) return false;
    if (desk::SomenteLeitura(pasta_)) return true;
    std::vector<std::string> arquivos = {kArquivoDeTravas};
    for (const char* dados : kArquivosDeTrabalho) {
        // The working table's name without its four-character extension, e.g. "X.dat" gives "X",
        // then checked as X.dat, X.idx and X.blb; files that are not there are skipped.
        const std::string base = std::string(dados).substr(0, std::string(dados).size() - 4);
        for (const char* extensao : {".dat", ".idx", ".blb"}) arquivos.push_back(base + extensao);
    }
    for (const std::string& arquivo : arquivos) {
        const std::string achado = ArquivoNaPasta(pasta_, arquivo);
        if (!achado.empty() && desk::SomenteLeitura(pasta_ + achado)) return true;
    }
    return false;
}

// ---- Routines ----------------------------------------------------------------------------------

int32_t TBD::ProximoCodigo(const std::string& contador) {
    // Desconecta leaves pasta_ set, so this check fails only before the first Conecta.
    if (pasta_.empty()) throw EDadosError("Erro Interno: banco de dados não conectado");
    // Faixas is opened exclusively by its own cursor for the allocation, so two programs (or two
    // windows) never get the same code, and it is closed on every path.
    return desk::ProximoCodigo(pasta_, contador, PerguntaTentaDeNovo);
}

void TBD::GravaParm(int32_t codEmpresa, const std::string& codRegional) {
    TKESTRATable& parm = Tabela("TabParm");
    // Closed and opened again so that Parm is read as it is on the disk now.
    parm.Close();
    parm.Open();
    try {
        parm.First();
        // Only the first row is changed; rows after it are left untouched.
        if (parm.IsEmpty())
            parm.Append();
        else
            parm.Edit();
        parm.FieldByName("Empresa")->SetAsInteger(codEmpresa);
        parm.FieldByName("CodRegional")->SetAsString(codRegional);
        parm.Post();
    } catch (...) {
        // Any failure cancels a pending insert or edit and closes Parm before the error goes on,
        // so Parm is closed on every path.
        if (parm.Active()) parm.Cancel();
        parm.Close();
        throw;
    }
    parm.Close();
}

bool TBD::DefineEmpresaAtiva(int32_t codEmpresa, const std::string& codRegional,
                             const std::string& nomeDaEmpresa) {
    desk::DefineEmpresaAtiva(*DadosDasEmpresas(), codEmpresa, codRegional, nomeDaEmpresa);
    return true;
}

bool TBD::HaEmpresas() {
    return ConsultaTemLinhas("SELECT * FROM Empresas");
}

bool TBD::HaVariasEmpresas() {
    std::unique_ptr<TKESTRAQuery> consulta = AbreConsulta("SELECT * FROM Empresas");
    // The query is freed on return by the unique_ptr.
    return consulta->RecordCount() > 1;
}

std::unique_ptr<TKESTRAQuery> TBD::AbreConsulta(std::string_view formato,
                                                const std::vector<TArgumentoDeConsulta>& argumentos) {
    // Made with no owner, so the unique_ptr alone frees it; it is made before Open, so a failing
    // Open frees it too.
    auto consulta = std::make_unique<TKESTRAQuery>(nullptr);
    consulta->SetDatabaseName(d_->banco->DatabaseName());
    consulta->SQL().Add(TextoDaConsulta(formato, argumentos));
    consulta->Open();
    return consulta;
}

bool TBD::ConsultaTemLinhas(std::string_view formato,
                            const std::vector<TArgumentoDeConsulta>& argumentos) {
    std::unique_ptr<TKESTRAQuery> consulta = AbreConsulta(formato, argumentos);
    return !consulta->IsEmpty();
}

int32_t TBD::ConsultaInteiro(std::string_view formato,
                             const std::vector<TArgumentoDeConsulta>& argumentos) {
    std::unique_ptr<TKESTRAQuery> consulta = AbreConsulta(formato, argumentos);
    // An empty result, a result with no columns and a null value all answer 0, so a stored 0
    // cannot be told from a missing row.
    if (consulta->IsEmpty() || consulta->FieldCount() == 0) return 0;
    platform::data::TField* campo = consulta->Fields()[0];
    return campo->IsNull() ? 0 : campo->AsInteger();
}

std::string TBD::ConsultaTexto(std::string_view formato,
                               const std::vector<TArgumentoDeConsulta>& argumentos) {
    std::unique_ptr<TKESTRAQuery> consulta = AbreConsulta(formato, argumentos);
    if (consulta->IsEmpty() || consulta->FieldCount() == 0) return {};
    platform::data::TField* campo = consulta->Fields()[0];
    return campo->IsNull() ? std::string() : campo->AsString();
}

namespace {

// Puts the lines into the query, closed first; closes it when the scope ends.
struct TUsoDaQuery {
    TKESTRAQuery& q;
    // The query is closed before its text is replaced, and the lines are added in order, one per
    // entry.
    TUsoDaQuery(TKESTRAQuery& query, const std::vector<std::string>& linhas) : q(query) {
        q.Close();
        q.SQL().Clear();
        for (const std::string& linha : linhas) q.SQL().Add(linha);
    }
    ~TUsoDaQuery() {
        // Errors are swallowed so that a failing statement's own exception keeps going; a
        // destructor that threw during unwinding would end the program.
        try {
            q.Close();
            q.UnPrepare();
        } catch (...) {
            // Closing a query that failed to open raises nothing worth more than the first error.
        }
    }
};

}  // namespace

void TBD::ExecutaSQL(const std::vector<std::string>& linhas) {
    TUsoDaQuery uso(*d_->queryTemp, linhas);
    // The statement is prepared before it runs. If either step throws, uso still closes and
    // unprepares QueryTemp.
    uso.q.Prepare();
    uso.q.ExecSQL();
}

void TBD::ParaCadaLinha(const std::vector<std::string>& linhas,
                        const std::function<void(TKESTRAQuery&)>& linha) {
    TUsoDaQuery uso(*d_->queryTemp, linhas);
    uso.q.Open();
    // A callback that runs another routine on QueryTemp closes it and replaces the statement being
    // walked, so the loop cannot go on. A callback that throws ends the loop, and the query is
    // still closed.
    for (uso.q.First(); !uso.q.Eof(); uso.q.Next()) linha(uso.q);
}

int TBD::ContaLinhas(const std::vector<std::string>& linhas) {
    TUsoDaQuery uso(*d_->queryTemp, linhas);
    uso.q.Open();
    return uso.q.RecordCount();
}

std::vector<std::vector<std::string>> TBD::Linhas(const std::vector<std::string>& linhas,
                                                  const std::vector<std::string>& colunas) {
    std::vector<std::vector<std::string>> resultado;
    // Each row gives one vector with the columns in the order of colunas; rows keep the result's
    // order.
    ParaCadaLinha(linhas, [&](TKESTRAQuery& q) {
        std::vector<std::string> linha;
        linha.reserve(colunas.size());
        for (const std::string& coluna : colunas) {
            platform::data::TField* campo = q.FieldByName(coluna);
            linha.push_back(campo->IsNull() ? std::string() : campo->AsString());
        }
        resultado.push_back(std::move(linha));
    });
    return resultado;
}

void TBD::ReparaTabelas(const TProgressoDoReparo& progresso) {
    // The destructor runs on a normal end and when a step throws: the busy cursor goes first, then
    // the beep, then the progress is hidden.
    struct TFim {
        const TProgressoDoReparo& p;
        std::unique_ptr<platform::ui::TBusyCursor> cursor =
            std::make_unique<platform::ui::TBusyCursor>();
        ~TFim() {
            cursor.reset();
            platform::ui::Dialogs().Beep(0, 0);
            if (p.Esconde) p.Esconde();
        }
    } fim{progresso};
    if (progresso.Mostra) progresso.Mostra(0);
    for (const TTabelaDoReparo& t : kTabelasDoReparo) {
        TKESTRATable& tabela = Tabela(t.Componente);
        // The table is closed before it is verified or repaired.
        tabela.Close();
        // A missing table is skipped. Only a table that exists and fails verification is repaired.
        if (tabela.Exists() && !tabela.VerifyTable()) {
            try {
                tabela.RepairTable(true);
            } catch (const std::exception&) {
                SomDeErro();
                platform::ui::ShowMessage(TextoReparoFalhou(t.Arquivo));
            }
        }
        // An entry with 0 moves nothing: after Faixas at 60 the bar stays at 60 through Materiais
        // and moves to 70 with Parm.
        if (t.Progresso > 0 && progresso.Mostra) progresso.Mostra(t.Progresso);
    }
}

// ---- The windows' data -------------------------------------------------------------------------

TDadosDaJanelaPrincipal* TBD::DadosDaJanelaPrincipal() {
    // These objects live as long as the module, so the pointers stay valid across Conecta and
    // Desconecta.
    return &d_->reais->JanelaPrincipal;
}

TDadosDasEmpresas* TBD::DadosDasEmpresas() {
    return &d_->reais->Empresas;
}

TDadosDasFichas* TBD::DadosDasFichas() {
    // One object serves both interfaces. It is replaced by each Conecta and dropped by Desconecta,
    // so a pointer kept across them dangles.
    return d_->fichas.get();
}

TDadosDaFichaTecnica* TBD::DadosDaFichaTecnica() {
    return d_->fichas.get();
}

TConsultaMateriais& TBD::ConsultaMateriais() {
    return d_->reais->Materiais;
}

TConsultaTexto& TBD::ConsultaDeTexto() {
    return d_->reais->Texto;
}

TConsultaDaImpressao& TBD::ConsultaDaImpressao() {
    return d_->reais->Impressao;
}

TBD* BD() {
    return Slot().data();
}

void SetBD(TBD* module) {
    // Passing null empties the slot; the module is not freed by this.
    Slot() = module;
}

}  // namespace desk
