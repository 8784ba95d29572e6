// The working tables of the desk and the code counters; see WorkingTables.h.
#include "desk/WorkingTables.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/components/EngineError.h"
#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRASession.h"
#include "engine/components/KESTRATable.h"
#include "platform/data/DataTypes.h"
#include "platform/data/Fields.h"

namespace desk {
namespace {

namespace fs = std::filesystem;
using engine::components::EKESTRAEngineError;
using engine::components::TKESTRATable;
using platform::data::TFieldType;
using platform::data::TIndexOption;
using platform::data::TIndexOptions;

// One column: S = String(size), I = Integer, H = Smallint, B = Boolean, D = Date, M = Memo.
struct TColuna {
    std::string_view Nome;
    // One of the letters listed above; any other letter makes TipoDaColuna throw std::logic_error
    // when the table is defined.
    char Tipo;
    // Read only for 'S' columns: DefineTabela passes 0 as the size for every other kind, so
    // non-string entries leave it at 0.
    std::uint16_t Tamanho = 0;
};

// One working table as CriaArquivos makes it: its name, which is also the data file's stem (Nome +
// ".dat"), its columns in order, and at most one primary and one secondary index, each over the
// listed column names.
struct TLayout {
    std::string_view Nome;
    std::vector<TColuna> Colunas;
    std::vector<std::string_view> Primario;  // empty: no primary key
    // Read only when Secundario is non-empty; Faixas and Parm leave both empty and get no
    // secondary index.
    std::string_view NomeSecundario;
    std::vector<std::string_view> Secundario;
};

// The six layouts in the order CriaArquivos creates them, built once on the first call; the views
// inside point at string literals, so they stay valid for the whole run.
const std::vector<TLayout>& Layouts() {
    static const std::vector<TLayout> layouts = {
        {"Agencias",
         {{"CodAgencia", 'I'}, {"Agencia", 'S', 30}, {"Estado", 'S', 2}, {"CodEmpresa", 'I'}},
         {"CodAgencia"},
         "iCodEmpresa",
         {"CodEmpresa"}},
        {"Empresas",
         {{"CodEmpresa", 'I'},          {"Empresa", 'S', 30},          {"CodArea", 'S', 8},
          {"CodRegional", 'S', 2},      {"Endereco", 'S', 70},         {"Cep", 'S', 9},
          {"Bairro", 'S', 20},          {"Cidade", 'S', 23},           {"Estado", 'S', 2},
          {"DDD", 'S', 4},              {"Telefone1", 'S', 10},        {"Telefone2", 'S', 10},
          {"HomePage", 'S', 40},        {"Email", 'S', 50},            {"DirResp", 'S', 30},
          {"DirCargo", 'S', 35},        {"DirEmail", 'S', 50},         {"DirDDD", 'S', 4},
          {"DirTelefoneDireto", 'S', 10}, {"NomResp1", 'S', 30},       {"Cargo1", 'S', 35},
          {"Email1", 'S', 50},          {"DDD1", 'S', 4},              {"TelefoneDireto1", 'S', 10},
          {"NomResp2", 'S', 30},        {"Cargo2", 'S', 35},           {"Email2", 'S', 50},
          {"DDD2", 'S', 4},             {"TelefoneDireto2", 'S', 10},  {"RazaoSocial", 'S', 60},
          {"EnderecoFiscal", 'S', 100}, {"CEPFiscal", 'S', 9},         {"CidadeFiscal", 'S', 23},
          {"UFFiscal", 'S', 2},         {"CNPJ", 'S', 18},             {"InscricaoEstadual", 'S', 15},
          {"InscricaoMunicipal", 'S', 15}},
         {"CodEmpresa"},
         "PorNome",
         {"Empresa", "Estado", "CodArea"}},
        {"Faixas", {{"Arquivo", 'S', 10}, {"UltimoCodigo", 'H'}}, {"Arquivo"}, {}, {}},
        {"Materiais",
         {{"Cinsc", 'I'}, {"Seq", 'H'}, {"CodFormato", 'S', 3}, {"Material", 'S', 512},
          {"CodEmpresa", 'I'}},
         {"Cinsc", "Seq", "CodFormato"},
         "iCodEmpresa",
         {"CodEmpresa"}},
        {"Parm", {{"Empresa", 'I'}, {"CodRegional", 'S', 2}}, {}, {}, {}},
        {"Trabalhos",
         {{"Cinsc", 'I'},
          {"CodEmpresa", 'I'},
          {"CodCategoria", 'S', 6},
          {"Isolada", 'B'},
          {"CodAgencia", 'I'},
          {"Parceria", 'S', 50},
          {"Cliente", 'S', 70},
          {"Produto", 'S', 40},
          {"Titulo", 'S', 50},
          {"DiretorCriacao", 'S', 100},
          {"Planejamento", 'S', 100},
          {"Redacao", 'S', 140},
          {"DiretorArte", 'S', 140},
          {"ProducaoGrafica", 'S', 100},
          {"ProducaoRTVC", 'S', 100},
          {"TecnologiaDigital", 'S', 100},
          {"OutrosAgencia1", 'S', 100},
          {"OutrosAgencia2", 'S', 100},
          {"OutrosAgencia3", 'S', 100},
          {"OutrosAgencia4", 'S', 100},
          {"Midia", 'S', 100},
          {"Atendimento", 'S', 100},
          {"Aprovacao", 'S', 120},
          {"ProdutoraFilme", 'S', 50},
          {"DiretorFilme", 'S', 50},
          {"ProdutoraAudio", 'S', 50},
          {"DiretorAudio", 'S', 50},
          {"EstudioFotografia", 'S', 50},
          {"Fotografo", 'S', 50},
          {"EstudioIlustracao", 'S', 50},
          {"Ilustrador", 'S', 50},
          {"ManipulacaoDigital", 'S', 50},
          {"Finalizacao", 'S', 50},
          {"OutrosFornecedor1", 'S', 100},
          {"OutrosFornecedor2", 'S', 100},
          {"OutrosFornecedor3", 'S', 100},
          {"OutrosFornecedor4", 'S', 100},
          {"PrimVeiculacao", 'D'},
          {"Resumo", 'M'},
          {"QtFilme", 'H'},
          {"QtRadio", 'H'},
          {"QtJornal", 'H'},
          {"QtRevista", 'H'},
          {"QtExterior", 'H'},
          {"QtDigital", 'H'},
          {"QtWebsite", 'H'},
          {"QtPromo", 'H'},
          {"QtDesign", 'H'},
          {"QtApresentacao", 'H'},
          {"QtVideocase", 'H'}},
         {"Cinsc"},
         "iCodEmpresa",
         {"CodEmpresa"}},
    };
    return layouts;
}

// Joins the names with ';' and no blank: {"Cinsc", "Seq", "CodFormato"} gives
// "Cinsc;Seq;CodFormato". An empty list gives an empty string, but DefineTabela calls this only
// for non-empty lists.
std::string ListaDeCampos(const std::vector<std::string_view>& colunas) {
    std::string lista;
    for (std::string_view coluna : colunas) {
        if (!lista.empty()) lista += ';';
        lista += coluna;
    }
    return lista;
}

TFieldType TipoDaColuna(char tipo) {
    switch (tipo) {
        case 'S': return TFieldType::ftString;
        case 'I': return TFieldType::ftInteger;
        case 'H': return TFieldType::ftSmallint;
        case 'B': return TFieldType::ftBoolean;
        case 'D': return TFieldType::ftDate;
        case 'M': return TFieldType::ftMemo;
        // A bad letter in a layout throws here, inside CriaArquivos' try, so the table component
        // is closed before the error goes on.
        default: throw std::logic_error("bad column kind");
    }
}

// The table's field and index definitions on the component (nothing required; the unnamed
// primary index unique, the named secondary one ignoring case).
void DefineTabela(TKESTRATable& tabela, const TLayout& layout) {
    // Both definition lists are cleared before filling because CriaArquivos reuses one component
    // for every missing table; otherwise the previous layout's fields and indexes would carry
    // over.
    tabela.SetTableName(std::string(layout.Nome));
    tabela.FieldDefs().Clear();
    for (const TColuna& coluna : layout.Colunas) {
        tabela.FieldDefs().Add(std::string(coluna.Nome), TipoDaColuna(coluna.Tipo),
                               coluna.Tipo == 'S' ? coluna.Tamanho : 0, false);
    }
    tabela.IndexDefs().Clear();
    if (!layout.Primario.empty()) {
        TIndexOptions primario;
        primario.Include(TIndexOption::ixPrimary);
        primario.Include(TIndexOption::ixUnique);
        // The primary index has an empty name. For Materiais it covers Cinsc;Seq;CodFormato, so
        // each such triple can appear only once.
        tabela.IndexDefs().Add("", ListaDeCampos(layout.Primario), primario);
    }
    if (!layout.Secundario.empty()) {
        TIndexOptions secundario;
        secundario.Include(TIndexOption::ixCaseInsensitive);
        tabela.IndexDefs().Add(std::string(layout.NomeSecundario),
                               ListaDeCampos(layout.Secundario), secundario);
    }
}

// The rows PreencheFaixas inserts. ProximoCodigo compares its counter name with these exactly,
// letter case included.
constexpr std::array<std::string_view, 3> kContadores = {"AGENCIAS", "EMPRESAS", "TRABALHOS"};

// Faixas' three counters, each at 0.
void PreencheFaixas(TKESTRATable& tabela) {
    tabela.Open();
    try {
        for (std::string_view contador : kContadores) {
            tabela.Append();
            tabela.FieldByName("Arquivo")->SetAsString(std::string(contador));
            // Starting at "0" makes the first ProximoCodigo for each counter read 0, write 1 and
            // return 1.
            tabela.FieldByName("UltimoCodigo")->SetAsString("0");
            tabela.Post();
        }
    } catch (...) {
        if (tabela.Active()) tabela.Cancel();
        tabela.Close();
        throw;
    }
    tabela.Close();
}

fs::path ArquivoDaTabela(const fs::path& folder, std::string_view nome) {
    // For folder /dados and table Faixas this gives /dados/Faixas.dat. CriaArquivos treats a table
    // as present when this one file exists.
    return folder / (std::string(nome) + ".dat");
}

// The database name of a data folder: the folder itself, with its "/".
std::string NomeDaPasta(const fs::path& folder) {
    // "/dados" becomes "/dados/" and "/dados/" stays as it is. Every step must build the same
    // string, because TComponentesDoPasso finds the session database by this name.
    std::string nome = folder.string();
    if (nome.empty() || nome.back() != '/') nome.push_back('/');
    return nome;
}

// The database components for one step: started when nobody did (and ended afterwards); the
// session's temporary database on the folder closed again when no dataset holds it, so no
// table of the folder stays open after the step.
class TComponentesDoPasso {
  public:
    // iniciou_ marks this object as the one that started the components. A nested step, such as
    // the inner CriaArquivos, finds them already running and leaves the shutdown to the outer
    // step.
    explicit TComponentesDoPasso(std::string pasta) : pasta_(std::move(pasta)) {
        if (engine::components::GetEngineComponent() == nullptr) {
            engine::components::InitializeDatabaseComponents();
            iniciou_ = true;
        }
    }
    ~TComponentesDoPasso() {
        // When this step started the components, finalizing them ends everything, so the database
        // lookup below is skipped.
        if (iniciou_) {
            engine::components::FinalizeDatabaseComponents();
            return;
        }
        // Errors are swallowed here so that the destructor never throws while an exception from
        // the step may be unwinding.
        try {
            engine::components::TKESTRASession* sessao = engine::components::GetDefaultSession();
            engine::components::TKESTRADatabase* banco =
                sessao != nullptr ? sessao->FindDatabase(pasta_) : nullptr;
            if (banco != nullptr && banco->Temporary() && banco->OpenCount() == 0)
                banco->SetKeepConnection(false);
        } catch (...) {
            // Closing an idle database: nothing to report.
        }
    }
    // Not copyable, so two objects can never both finalize the components or close the database.
    TComponentesDoPasso(const TComponentesDoPasso&) = delete;
    TComponentesDoPasso& operator=(const TComponentesDoPasso&) = delete;

  private:
    std::string pasta_;
    bool iniciou_ = false;
};

}  // namespace

// ---- The folder's lock ----------------------------------------------------------------------

namespace {

// The holds of this process: per folder, the open folder whose lock is held, the thread that
// holds it and how many holds nest.
struct TTravaAberta {
    // Stays -1 when the folder could not be opened or locked; the hold is still counted and nests
    // as usual.
    int fd = -1;
    std::thread::id dono;
    int vezes = 0;
};
// These shared objects are created on first use. The mutex guards the map, and the condition
// variable wakes threads waiting for a folder held by another thread.
std::mutex& TravasMutex() {
    static std::mutex mutex;
    return mutex;
}
std::condition_variable& TravasLivres() {
    static std::condition_variable livres;
    return livres;
}
std::map<std::string, TTravaAberta>& Travas() {
    static std::map<std::string, TTravaAberta> travas;
    return travas;
}

// Normalised so that "/dados", "/dados/" and "/x/../dados" share one entry; weakly_canonical also
// resolves links in the existing part of the path. If it fails, the absolute path is used.
// Trailing '/' is stripped, except for the root "/".
std::string ChaveDaPasta(const fs::path& folder) {
    std::error_code ec;
    fs::path caminho = fs::weakly_canonical(folder, ec);
    if (ec) caminho = fs::absolute(folder, ec);
    std::string chave = caminho.lexically_normal().string();
    while (chave.size() > 1 && chave.back() == '/') chave.pop_back();
    return chave;
}

}  // namespace

TTravaDaPasta::TTravaDaPasta(const fs::path& folder) : chave_(ChaveDaPasta(folder)) {
    std::unique_lock<std::mutex> guarda(TravasMutex());
    // Another thread of this process holding the folder is waited for here: the operating
    // system's lock would not make it wait (both holds would share the process).
    TravasLivres().wait(guarda, [&] {
        auto it = Travas().find(chave_);
        return it == Travas().end() || it->second.dono == std::this_thread::get_id();
    });
    // operator[] creates the entry with vezes 0 on a first hold, so the increment below tells a
    // first hold from a nested one.
    TTravaAberta& trava = Travas()[chave_];
    if (trava.vezes++ > 0) return;
    // The owner is recorded before the mutex is released, so other threads keep waiting while the
    // blocking flock runs without holding the mutex.
    trava.dono = std::this_thread::get_id();
    guarda.unlock();
    // O_CLOEXEC keeps child processes from inheriting the descriptor and, with it, the lock.
    int fd = ::open(chave_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        int r;
        // flock blocks until another process releases the lock. A signal interrupting the wait
        // makes it try again.
        do {
            r = ::flock(fd, LOCK_EX);
        } while (r != 0 && errno == EINTR);
        // Any other failure closes the folder and carries on without the lock, as the header
        // describes.
        if (r != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // The descriptor is stored under the mutex, because the destructor reads it under the same
    // mutex.
    guarda.lock();
    Travas()[chave_].fd = fd;
}

TTravaDaPasta::~TTravaDaPasta() {
    std::lock_guard<std::mutex> guarda(TravasMutex());
    auto it = Travas().find(chave_);
    // An inner nested hold only lowers the count; the lock ends when the outermost hold is
    // destroyed.
    if (it == Travas().end() || --it->second.vezes > 0) return;
    // Closing the folder ends its lock.
    if (it->second.fd >= 0) ::close(it->second.fd);
    Travas().erase(it);
    // Every waiting thread re-checks its predicate, and the first to wake creates the entry again.
    TravasLivres().notify_all();
}

// ---- The working tables ------------------------------------------------------------------------

void CriaArquivos(TKESTRATable& tabelaNova, const fs::path& folder,
                  const std::function<void(std::string_view tabela)>& criada) {
    const std::string pasta = NomeDaPasta(folder);
    // The components are created before the lock, so they are destroyed after it: the lock is
    // released first, then the step's components are shut down.
    TComponentesDoPasso componentes(pasta);
    // One program at a time makes the folder's tables; each table is looked for again under
    // the lock, so one that another program made meanwhile is used as it is.
    TTravaDaPasta trava(folder);
    try {
        // The component is closed first, so it starts with no open table before its database is
        // set.
        tabelaNova.Close();
        tabelaNova.SetDatabaseName(pasta);
        for (const TLayout& layout : Layouts()) {
            std::error_code error;
            // If the existence check itself fails, exists answers false and the table is created,
            // so a creation error shows any real fault.
            if (fs::exists(ArquivoDaTabela(folder, layout.Nome), error)) continue;
            DefineTabela(tabelaNova, layout);
            tabelaNova.CreateTable();
            tabelaNova.Close();
            if (criada) criada(layout.Nome);
            // Counters are written only into a Faixas made just now, so an existing Faixas keeps
            // its codes.
            if (layout.Nome == "Faixas") PreencheFaixas(tabelaNova);
        }
    } catch (const EKESTRAEngineError& error) {
        tabelaNova.Close();
        throw EDadosError(error.Message());
    } catch (...) {
        tabelaNova.Close();
        throw;
    }
}

void CriaArquivos(const fs::path& folder,
                  const std::function<void(std::string_view tabela)>& criada) {
    const std::string pasta = NomeDaPasta(folder);
    // Declared before tabelaNova, so the components outlive the table component, which is
    // destroyed first.
    TComponentesDoPasso componentes(pasta);
    TKESTRATable tabelaNova(nullptr);
    tabelaNova.SetName("TableNova");
    CriaArquivos(tabelaNova, folder, criada);
}

namespace {

// Raised when Faixas keeps opening without write access and no retry is given or retry declines.
constexpr const char* kFaixasSemGravacao = "Não foi possível abrir o arquivo Faixas para gravação";

// One allocation through a table component of its own; false when Faixas opened but cannot be
// written (the engine opens a table it cannot write read-only; another program holding it
// can cause that for a moment). An open refused by the engine raises its error.
bool TentaProximoCodigo(const fs::path& folder, std::string_view counter, std::int32_t& result) {
    const std::string pasta = NomeDaPasta(folder);
    TComponentesDoPasso componentes(pasta);
    TKESTRATable faixas(nullptr);
    faixas.SetDatabaseName(pasta);
    faixas.SetTableName("Faixas");
    faixas.SetExclusive(true);
    faixas.Open();
    // A table opened read-only gives false to the caller, which may retry, instead of failing on
    // Edit.
    if (!faixas.CanModify()) {
        faixas.Close();
        return false;
    }
    // Faixas holds one row per counter; the exclusive open makes the read and the write one
    // step for every program on the folder.
    try {
        bool found = false;
        // Linear scan of Faixas, which holds three rows; the name match is exact.
        for (faixas.First(); !faixas.Eof(); faixas.Next()) {
            if (faixas.FieldByName("Arquivo")->AsString() == counter) {
                found = true;
                break;
            }
        }
        // Thrown inside the try, so the catch below closes Faixas before the error leaves.
        if (!found) throw EDadosError("Erro Interno: Faixa invalida:" + std::string(counter));
        platform::data::TField* ultimo = faixas.FieldByName("UltimoCodigo");
        const std::int32_t last = ultimo->AsInteger();
        // UltimoCodigo is a Smallint: a stored 32767 throws here instead of writing 32768.
        if (last >= SHRT_MAX)
            throw EDadosError("Valor fora da faixa para o campo 'UltimoCodigo'");
        faixas.Edit();
        ultimo->SetAsInteger(last + 1);
        faixas.Post();
        // Set only after Post succeeds, so the caller never sees a code that was not recorded.
        result = last + 1;
    } catch (...) {
        if (faixas.Active()) faixas.Cancel();
        faixas.Close();
        throw;
    }
    faixas.Close();
    return true;
}

}  // namespace

std::int32_t ProximoCodigo(const fs::path& folder, std::string_view counter,
                           const std::function<bool()>& retry) {
    // The loop repeats for as long as retry answers true, for both an unwritable Faixas and an
    // engine error.
    for (;;) {
        try {
            std::int32_t result = 0;
            if (TentaProximoCodigo(folder, counter, result)) return result;
            // This EDadosError, like those raised in TentaProximoCodigo, is not caught below and
            // leaves the loop directly.
            if (!retry || !retry()) throw EDadosError(kFaixasSemGravacao);
        } catch (const EKESTRAEngineError& error) {
            // An engine error, such as an exclusive open refused, reaches the caller as
            // EDadosError with the engine's text once retry declines.
            if (!retry || !retry()) throw EDadosError(error.Message());
        }
    }
}

std::vector<TTabelaComDefeito> VerificaTabelas(const fs::path& folder,
                                               const std::vector<std::string>& tabelas) {
    const std::string pasta = NomeDaPasta(folder);
    TComponentesDoPasso componentes(pasta);
    std::vector<TTabelaComDefeito> defeitos;
    for (const std::string& nome : tabelas) {
        // A fresh component for each table, so a failure on one cannot affect the next.
        TKESTRATable tabela(nullptr);
        tabela.SetDatabaseName(pasta);
        tabela.SetTableName(nome);
        try {
            // A table that opens but fails verification is reported; one the engine cannot open
            // throws, and the catch reports it with the engine's text.
            if (!tabela.VerifyTable())
                defeitos.push_back({nome, "a verificação encontrou defeitos nos seus arquivos"});
        } catch (const std::exception& error) {
            defeitos.push_back({nome, "não pôde ser aberta (" + std::string(error.what()) + ")"});
        }
        // Closed after each table, whether or not verification threw, so no table of the folder
        // stays open. An empty list gives an empty result.
        tabela.Close();
    }
    return defeitos;
}

}  // namespace desk
