// The sheets' data over a real data folder (see FichasReais.h).
#include "desk/FichasReais.h"

#include <utility>

#include "desk/AppState.h"
#include "desk/Text.h"
#include "desk/WorkingTables.h"
#include "engine/components/EngineError.h"
#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRAEngine.h"
#include "engine/components/KESTRAQuery.h"
#include "engine/components/KESTRASession.h"
#include "engine/components/KESTRATable.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Variant.h"
#include "platform/data/DataSet.h"
#include "platform/data/Fields.h"

namespace desk {

using engine::components::TKESTRAQuery;
using engine::components::TKESTRATable;

namespace {

// Joins the statement lines with "\n" and adds no trailing break, so {"SELECT *", "FROM
// Materiais"} becomes "SELECT *\nFROM Materiais". An empty list gives an empty text.
std::string Juntas(const std::vector<std::string>& linhas) {
    std::string out;
    for (const std::string& l : linhas) {
        if (!out.empty()) out += "\n";
        out += l;
    }
    return out;
}

}  // namespace

// Gives true only for an engine error whose code is a failed record lock or a locked table. Any
// other exception type fails the dynamic_cast and gives false. ExcluiFicha uses it to turn such
// refusals into EFichaEmUso.
bool RecusaPorTrava(const std::exception& erro) {
    const auto* engine = dynamic_cast<const engine::components::EKESTRAEngineError*>(&erro);
    return engine != nullptr && (engine->ErrorCode() == engine::storage::KESTRA_RECLOCKFAILED ||
                                 engine->ErrorCode() == engine::storage::KESTRA_LOCKED);
}

// Every component is created once here and reaches the database only by the name database_, so
// that database component must be registered before any of them is opened.
TDadosReaisDasFichas::TDadosReaisDasFichas(std::string databaseName, std::filesystem::path folder)
    : database_(std::move(databaseName)), folder_(std::move(folder)) {
    trabalhos_ = NovaTabela("TabTrabalhos", "Trabalhos");
    agencias_ = NovaConsulta("QueryAgencia");
    categorias_ = NovaConsulta("QueryCategorias");
    fichas_ = NovaConsulta("QueryTrabalhos");
    escolha_ = NovaConsulta("QueryEscolha");
    temp_ = NovaConsulta("QueryTemp");
}

TDadosReaisDasFichas::~TDadosReaisDasFichas() = default;

// The query has no owner, so the unique_ptr that holds it owns it. Its SQL text is given by each
// method just before it is opened.
std::unique_ptr<TKESTRAQuery> TDadosReaisDasFichas::NovaConsulta(const char* name) {
    auto q = std::make_unique<TKESTRAQuery>(nullptr);
    q->SetName(name);
    q->SetDatabaseName(database_);
    return q;
}

// The same as NovaConsulta, for a table component bound to a table name.
std::unique_ptr<TKESTRATable> TDadosReaisDasFichas::NovaTabela(const char* name,
                                                                const char* table) {
    auto t = std::make_unique<TKESTRATable>(nullptr);
    t->SetName(name);
    t->SetDatabaseName(database_);
    t->SetTableName(table);
    return t;
}

// ---- the editor --------------------------------------------------------------------------------

platform::data::TDataSet& TDadosReaisDasFichas::AbreTrabalhos(int32_t codEmpresa) {
    // The filter is set before the Active check, so a later call for another company changes the
    // rows of a table that is already open.
    trabalhos_->SetFilterText("CodEmpresa = " + std::to_string(codEmpresa));
    trabalhos_->SetFiltered(true);
    // Read-only and the required flags are set only when the table is opened. The required flags
    // come after Open because the field objects exist only then. After FechaTrabalhos the next
    // call sets them again.
    if (!trabalhos_->Active()) {
        // On a data folder that cannot be written the editor only reads.
        trabalhos_->SetReadOnly(AppState().DadosSomenteLeitura);
        trabalhos_->Open();
        for (const char* campo : {"Cinsc", "CodEmpresa", "CodCategoria"})
            trabalhos_->FieldByName(campo)->SetRequired(true);
    }
    return *trabalhos_;
}

// The database is taken from the default session by name. TDevolve closes it on every way out of
// this method, including a thrown exception, so each OpenDatabase is paired with a CloseDatabase.
void TDadosReaisDasFichas::EmTransacao(const std::function<void()>& passos) {
    engine::components::TKESTRASession& sessao = *engine::components::GetDefaultSession();
    engine::components::TKESTRADatabase* banco = sessao.OpenDatabase(database_);
    struct TDevolve {
        engine::components::TKESTRASession& sessao;
        engine::components::TKESTRADatabase* banco;
        ~TDevolve() { sessao.CloseDatabase(banco); }
    } devolve{sessao, banco};
    // The transaction starts before any step runs, so every post and statement of passos belongs
    // to it.
    banco->StartTransaction();
    try {
        passos();
        // Commit(true) is the commit with a flush to the disk. It runs only when every step
        // returned without throwing.
        banco->Commit(true);
    } catch (...) {
        // A failed commit has put the tables back already but leaves the transaction open.
        if (banco->InTransaction()) {
            try {
                banco->Rollback();
            } catch (const std::exception&) {
                // The error that stopped the steps is the one reported.
            }
        }
        // A bare rethrow keeps the original exception type, so callers can still inspect an engine
        // error, for example through RecusaPorTrava.
        throw;
    }
}

void TDadosReaisDasFichas::FechaTrabalhos() {
    trabalhos_->Close();
}

bool TDadosReaisDasFichas::VaiParaFicha(int32_t cinsc) {
    // When the table is closed, the answer is false and no search is made.
    if (!trabalhos_->Active()) return false;
    return trabalhos_->FindKey({platform::Variant(cinsc)});
}

platform::data::TDataSet& TDadosReaisDasFichas::AbreAgencias(int32_t codEmpresa) {
    // The query is closed first because the new parameter value and SQL take effect only when it
    // is opened again.
    agencias_->Close();
    agencias_->SQL().SetText(
        "SELECT A.*, A.Agencia +  ' (' + A.Estado + ')' as DescrAgencia\nFROM Agencias A\n"
        "WHERE CodEmpresa = :CodEmpresa");
    agencias_->ParamByName("CodEmpresa").SetAsInteger(codEmpresa);
    agencias_->Open();
    return *agencias_;
}

platform::data::TDataSet& TDadosReaisDasFichas::AbreCategorias(const std::string& area) {
    categorias_->Close();
    // The text from FiltroDeCategorias(area) is followed by "AND NomeDeGrupo = False", so it has
    // to open a WHERE clause. Characters 4 to 6 of the code make the label's prefix: a code
    // "XYZ045" gives "045 - " plus Categoria.
    categorias_->SQL().SetText(
        "SELECT *, Substring(CodCategoria FROM 4 FOR 3) + ' - ' + Categoria As "
        "CategoriaCompleta\nFROM Categorias\n" +
        FiltroDeCategorias(area) + "\n   AND NomeDeGrupo = False\nORDER BY CodCategoria");
    categorias_->Open();
    return *categorias_;
}

void TDadosReaisDasFichas::FechaListas() {
    agencias_->Close();
    categorias_->Close();
}

int32_t TDadosReaisDasFichas::ProximoCodigo(const std::string& contador) {
    // Hands the counter to the shared routine together with the data folder and the retry question
    // asked when Faixas is busy.
    return desk::ProximoCodigo(folder_, contador, TentaDeNovo);
}

bool TDadosReaisDasFichas::EmpresaTemTrabalhos(int32_t codEmpresa) {
    TKESTRAQuery& q = AbreTemp({"SELECT * FROM Trabalhos WHERE CodEmpresa =" +
                                std::to_string(codEmpresa)});
    // Any row at all means true. The query is closed before returning so temp_ is free for the
    // next statement.
    const bool tem = !q.IsEmpty();
    q.Close();
    return tem;
}

// ---- the sheet grid and the chooser ----------------------------------------------------------

platform::data::TDataSet& TDadosReaisDasFichas::AbreFichas(int32_t codEmpresa,
                                                          const std::string& ordenacao) {
    fichas_->Close();
    // ordenacao is pasted as-is after "Order by", so it must be a valid column list. The LEFT
    // JOINs keep sheets that have no prize, category or agency, with those columns null. The prize
    // is matched on the first three characters of CodCategoria.
    fichas_->SQL().SetText(
        "SELECT T.*,  P.Premiacao, C.Categoria, A.Agencia NomeAgencia\n"
        "FROM Trabalhos T\n"
        "  LEFT JOIN Premiacoes P ON (P.CodPremiacao = SUBSTRING(T.CodCategoria FROM 1 FOR 3))\n"
        "  LEFT JOIN Categorias C ON (C.CodCategoria = T.CodCategoria)\n"
        "  LEFT OUTER JOIN Agencias A ON (T.CodAgencia = A.CodAgencia)\n"
        "WHERE T.CodEmpresa = :CodEmpresa\n"
        "Order by " +
        ordenacao);
    fichas_->ParamByName("CodEmpresa").SetAsInteger(codEmpresa);
    fichas_->Open();
    return *fichas_;
}

void TDadosReaisDasFichas::FechaFichas() {
    fichas_->Close();
}

std::optional<std::string> TDadosReaisDasFichas::RegionalDaEmpresa(int32_t codEmpresa) {
    TKESTRAQuery& q = AbreTemp(
        {"SELECT CodRegional FROM Empresas WHERE CodEmpresa = " + std::to_string(codEmpresa)});
    std::optional<std::string> regional;
    // nullopt only when Empresas has no row for the company.
    if (!q.IsEmpty()) regional = q.FieldByName("CodRegional")->AsString();
    q.Close();
    return regional;
}

void TDadosReaisDasFichas::ExcluiFicha(int32_t cinsc) {
    // A separate table component is used so that the editor's trabalhos_ keeps its own position
    // and state. When FindKey misses, nothing is deleted and no error is raised.
    auto tabela = NovaTabela("TabExclusao", "Trabalhos");
    try {
        tabela->Open();
        if (tabela->FindKey({platform::Variant(cinsc)})) tabela->Delete();
    } catch (const std::exception& error) {
        // The table is closed before the error is translated or rethrown, so it is closed on every
        // path.
        tabela->Close();
        // Another program has the entry in edit (its record lock) or holds the table.
        if (RecusaPorTrava(error)) throw EFichaEmUso(cinsc);
        throw;
    } catch (...) {
        tabela->Close();
        throw;
    }
    tabela->Close();
    // The editor's table is refreshed only while it is browsing, so an insert or edit in progress
    // there is left alone.
    if (trabalhos_->Active() && trabalhos_->State() == platform::data::TDataSetState::dsBrowse)
        trabalhos_->Refresh();
}

platform::data::TDataSet& TDadosReaisDasFichas::AbreEscolhaDeFichas() {
    escolha_->Close();
    // No company filter: the chooser lists every sheet. Cinsc breaks ties between equal titles, so
    // the order is stable.
    escolha_->SQL().SetText(
        "SELECT T.*,  P.Premiacao\nFROM Trabalhos T\n"
        "  LEFT JOIN Premiacoes P ON (P.CodPremiacao = SUBSTRING(T.CodCategoria FROM 1 FOR 3))\n"
        "ORDER BY Titulo, Cinsc");
    escolha_->Open();
    return *escolha_;
}

void TDadosReaisDasFichas::FechaEscolhaDeFichas() {
    escolha_->Close();
}

std::vector<std::string> TDadosReaisDasFichas::LeColunas(int32_t cinsc,
                                                        const std::vector<std::string>& colunas) {
    const auto linhas =
        Linhas({"SELECT * FROM Trabalhos", "WHERE Cinsc = " + std::to_string(cinsc)}, colunas);
    // An unknown entry gives one empty string per requested column, so callers can still index by
    // column position. For example, {"Titulo","CodAgencia"} gives {"",""}.
    if (linhas.empty()) return std::vector<std::string>(colunas.size());
    return linhas.front();
}

// ---- pieces ------------------------------------------------------------------------------------

std::vector<TPecaGravada> TDadosReaisDasFichas::Pecas(int32_t cinsc, TMidia midia) {
    std::vector<TPecaGravada> out;
    // Seq comes back as text, like every column from Linhas, and is turned back into a number.
    // QuotedStr puts the medium's format code in quotes.
    for (const std::vector<std::string>& linha :
         Linhas({"SELECT *", "FROM Materiais",
                 "WHERE CodFormato = " + QuotedStr(DadosDaMidia(midia).Codigo),
                 "  AND Cinsc = " + std::to_string(cinsc), "ORDER BY Cinsc,Seq"},
                {"Seq", "Material"}))
        out.push_back({platform::StrToInt(linha[0]), linha[1]});
    return out;
}

bool TDadosReaisDasFichas::NomeEmUso(const std::string& material) {
    // Checks rows of every entry, not only the current one. An empty result list means the name is
    // free.
    return !PrimeiraColuna({"SELECT Cinsc FROM Materiais", "WHERE Material = " + QuotedStr(material)})
                .empty();
}

// ---- statements --------------------------------------------------------------------------------

TKESTRAQuery& TDadosReaisDasFichas::AbreTemp(const std::vector<std::string>& sql) {
    // temp_ is shared by every statement helper. Each caller reads its rows and closes the query
    // before the next helper runs, because the next call closes and replaces it.
    temp_->Close();
    // Prepared anew every time, so a statement repeated after a write through another
    // component reads the rows as they are now.
    temp_->SQL().Clear();
    temp_->SQL().SetText(Juntas(sql));
    temp_->Open();
    return *temp_;
}

int32_t TDadosReaisDasFichas::ConsultaInteiro(const std::string& sql) {
    TKESTRAQuery& q = AbreTemp({sql});
    int32_t valor = 0;
    // Both no row and a null first column give 0, so 0 cannot be told apart from "no value". For
    // example, a MAX(Seq) over no pieces yields null, which becomes 0.
    if (!q.IsEmpty() && !q.Fields()[0]->IsNull()) valor = q.Fields()[0]->AsInteger();
    q.Close();
    return valor;
}

std::string TDadosReaisDasFichas::ConsultaTexto(const std::string& sql) {
    TKESTRAQuery& q = AbreTemp({sql});
    std::string valor;
    // An empty string stands for no row and for a null first column alike.
    if (!q.IsEmpty() && !q.Fields()[0]->IsNull()) valor = q.Fields()[0]->AsString();
    q.Close();
    return valor;
}

std::vector<std::vector<std::string>> TDadosReaisDasFichas::Linhas(
    const std::vector<std::string>& sql, const std::vector<std::string>& colunas) {
    TKESTRAQuery& q = AbreTemp(sql);
    std::vector<platform::data::TField*> campos;
    // Fields are looked up once by name before the loop. Each result row lists the values in the
    // order of colunas, with null shown as "".
    for (const std::string& c : colunas) campos.push_back(q.FieldByName(c));
    std::vector<std::vector<std::string>> out;
    for (q.First(); !q.Eof(); q.Next()) {
        std::vector<std::string> linha;
        for (platform::data::TField* f : campos) linha.push_back(f->IsNull() ? "" : f->AsString());
        out.push_back(std::move(linha));
    }
    q.Close();
    return out;
}

std::vector<std::string> TDadosReaisDasFichas::PrimeiraColuna(const std::vector<std::string>& sql) {
    TKESTRAQuery& q = AbreTemp(sql);
    std::vector<std::string> out;
    // Takes the first column of each row whatever its name, with null shown as "".
    for (q.First(); !q.Eof(); q.Next())
        out.push_back(q.Fields()[0]->IsNull() ? "" : q.Fields()[0]->AsString());
    q.Close();
    return out;
}

void TDadosReaisDasFichas::Executa(const std::vector<std::string>& sql) {
    temp_->Close();
    temp_->SQL().SetText(Juntas(sql));
    try {
        // ExecSQL is for statements that return no rows. temp_ is closed whether it succeeds or
        // fails, and the failure is rethrown unchanged.
        temp_->ExecSQL();
    } catch (...) {
        temp_->Close();
        throw;
    }
    temp_->Close();
}

}  // namespace desk
