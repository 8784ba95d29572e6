// The windows' data interfaces over the real tables (see DataModuleInterfaces.h).
#include "desk/DataModuleInterfaces.h"

#include "desk/AppState.h"
#include "desk/DataModule.h"
#include "desk/Text.h"
#include "desk/Utilities.h"
#include "desk/WorkingTables.h"
#include "engine/components/KESTRAQuery.h"
#include "engine/components/KESTRATable.h"
#include "platform/core/Variant.h"
#include "platform/ui/Application.h"

namespace desk {

using engine::components::TKESTRAQuery;
using engine::components::TKESTRATable;
using platform::Variant;
using platform::data::TLocateOption;

namespace {

// The table open; answers whether it was already.
bool Abre(TKESTRATable& tabela) {
    // Callers that restore the table's state keep this answer and close only what they opened; the
    // callers that discard it leave the table open afterwards.
    if (tabela.Active()) return true;
    tabela.Open();
    return false;
}

std::string PrimeiroTexto(TBD& bd, const std::vector<std::string>& linhas) {
    std::string texto;
    bool primeira = true;
    bd.ParaCadaLinha(linhas, [&](TKESTRAQuery& q) {
        if (!primeira) return;
        primeira = false;
        platform::data::TField* campo = q.Fields()[0];
        texto = campo->IsNull() ? std::string() : campo->AsString();
    });
    return texto;
}

// Reads only the first column of the first row: later rows are still walked but ignored through
// the flag. No rows and a null value both give 0, so a caller cannot tell a missing row from a
// stored zero.
int32_t PrimeiroInteiro(TBD& bd, const std::vector<std::string>& linhas) {
    int32_t valor = 0;
    bool primeira = true;
    bd.ParaCadaLinha(linhas, [&](TKESTRAQuery& q) {
        if (!primeira) return;
        primeira = false;
        platform::data::TField* campo = q.Fields()[0];
        valor = campo->IsNull() ? 0 : campo->AsInteger();
    });
    return valor;
}

// Takes the first Parm row only; with an empty Parm the default-constructed TParmAtivo comes back.
// Both windows' LeParm share this.
TParmAtivo LeParmDe(TBD& bd) {
    TParmAtivo parm;
    bool primeira = true;
    bd.ParaCadaLinha({"SELECT Empresa, CodRegional FROM Parm"}, [&](TKESTRAQuery& q) {
        if (!primeira) return;
        primeira = false;
        parm.Empresa = q.FieldByName("Empresa")->AsInteger();
        parm.CodRegional = q.FieldByName("CodRegional")->AsString();
    });
    return parm;
}

}  // namespace

// Walks the table from the first row and advances only when a row is kept, relying on Delete to
// leave the cursor on the row that followed. Calling Next after a Delete would skip that row. Rows
// whose field is null are never deleted.
void ApagaLinhasOnde(TKESTRATable& tabela, const std::string& campo, int32_t valor) {
    const bool aberta = Abre(tabela);
    try {
        tabela.First();
        while (!tabela.Eof()) {
            platform::data::TField* f = tabela.FieldByName(campo);
            if (!f->IsNull() && f->AsInteger() == valor)
                tabela.Delete();
            else
                tabela.Next();
        }
    } catch (...) {
        // On failure the table is closed only if this call opened it, and the error goes on to the
        // caller.
        if (!aberta) tabela.Close();
        throw;
    }
    if (!aberta) tabela.Close();
}

// ---- Main window --------------------------------------------------------------------------------

void TJanelaPrincipalReal::Conecta(const std::string& pastaDeDados,
                                   const std::string& pastaDoPrograma) {
    bd_.Conecta(pastaDeDados, pastaDoPrograma);
}

bool TJanelaPrincipalReal::SomenteLeitura() {
    return bd_.SomenteLeitura();
}

void TJanelaPrincipalReal::Desconecta() {
    // TableAgencias is left open by the agency lookups and inserts, so it is closed here together
    // with the categories before the connection is dropped.
    bd_.Tabela("TableCategorias").Close();
    bd_.Tabela("TableAgencias").Close();
    bd_.Desconecta();
}

void TJanelaPrincipalReal::FechaDataSets() {
    bd_.FechaDataSets();
}

int TJanelaPrincipalReal::ContaRegionais() {
    // Counts every Regional row through the query.
    return bd_.ContaLinhas({"SELECT * FROM Regional"});
}

void TJanelaPrincipalReal::CriaArquivos(const std::string& pasta) {
    // The busy cursor is a local object held for the whole call, so it spans the file creation on
    // TableNova.
    platform::ui::TBusyCursor ocupado;
    desk::CriaArquivos(bd_.Tabela("TableNova"), pasta);
}

TParmAtivo TJanelaPrincipalReal::LeParm() {
    return LeParmDe(bd_);
}

std::optional<TEmpresaLida> TJanelaPrincipalReal::LeEmpresa(int32_t codEmpresa) {
    // Linhas gets the SQL lines plus the column names to read, and returns one string vector per
    // row in that column order.
    std::vector<std::vector<std::string>> linhas =
        bd_.Linhas({"SELECT Empresa, CodArea FROM Empresas WHERE CodEmpresa = " +
                    std::to_string(codEmpresa)},
                   {"Empresa", "CodArea"});
    // Zero rows and duplicate codes both give nullopt; only a single match is returned.
    if (linhas.size() != 1) return std::nullopt;
    return TEmpresaLida{linhas[0][0], linhas[0][1]};
}

int TJanelaPrincipalReal::ContaEmpresas() {
    return bd_.ContaLinhas({"SELECT * FROM Empresas"});
}

bool TJanelaPrincipalReal::TemTrabalhos(int32_t codEmpresa) {
    // True when the first Trabalhos row of the company holds a non-null, non-zero Cinsc; no rows
    // gives false.
    return PrimeiroInteiro(bd_, {"SELECT Cinsc FROM Trabalhos WHERE CodEmpresa = " +
                                 std::to_string(codEmpresa)}) != 0;
}

bool TJanelaPrincipalReal::TemAgencias(int32_t codEmpresa) {
    // Same test on Agencias: a first row with CodAgencia 0 or null counts as no agency.
    return PrimeiroInteiro(bd_, {"SELECT CodAgencia FROM Agencias WHERE CodEmpresa = " +
                                 std::to_string(codEmpresa)}) != 0;
}

void TJanelaPrincipalReal::ExecutaSQL(const std::vector<std::string>& linhas) {
    bd_.ExecutaSQL(linhas);
}

void TJanelaPrincipalReal::ReparaTabelas() {
    // Open forms are closed before the repair starts, and the repair reports through the main
    // window's progress bar.
    FechaFormulariosAbertos();
    TProgressoDoReparo progresso = ProgressoNaJanelaPrincipal();
    bd_.ReparaTabelas(progresso);
}

// ---- Company register, agency dialog, active-company choice -------------------------------------

platform::data::TDataSet& TEmpresasReais::Empresas() {
    return bd_.Tabela("TableEmpresasCadastro");
}

void TEmpresasReais::AbreEmpresas() {
    TKESTRATable& t = bd_.Tabela("TableEmpresasCadastro");
    // Closed first so the index can be reset to the primary one (empty name) and the read-only
    // flag set before opening.
    t.Close();
    t.SetIndexName("");
    // On a data folder that cannot be written the register only reads.
    t.SetReadOnly(AppState().DadosSomenteLeitura);
    t.Open();
    // Marked required after Open, when the fields exist, so posting a company with any of these
    // empty fails.
    for (const char* campo :
         {"Codarea", "Empresa", "CEP", "Cidade", "Estado", "DirResp", "DirCargo", "Endereco"})
        t.FieldByName(campo)->SetRequired(true);
}

void TEmpresasReais::FechaEmpresas() {
    bd_.Tabela("TableEmpresasCadastro").Close();
}

void TEmpresasReais::OrdenaEmpresasPorNome() {
    TKESTRATable& t = bd_.Tabela("TableEmpresasCadastro");
    // The current company code is kept because changing the index can move the cursor; Locate
    // brings it back. For example, sitting on company 7, the cursor is still on 7 after the
    // switch. A closed or empty table just gets the new index.
    const bool temLinha = t.Active() && !t.IsEmpty();
    const int32_t atual = temLinha ? t.FieldByName("CodEmpresa")->AsInteger() : 0;
    t.SetIndexName("PorNome");
    if (temLinha) t.Locate("CodEmpresa", Variant(atual), {});
}

bool TEmpresasReais::VaiParaEmpresa(int32_t codEmpresa) {
    TKESTRATable& t = bd_.Tabela("TableEmpresasCadastro");
    // With no index chosen, as AbreEmpresas leaves it, FindKey seeks on the primary index by the
    // code. Once OrdenaEmpresasPorNome has set the name index, Locate searches the CodEmpresa
    // field instead.
    if (t.IndexName().empty() && t.IndexFieldNames().empty())
        return t.FindKey({Variant(codEmpresa)});
    return t.Locate("CodEmpresa", Variant(codEmpresa), {});
}

platform::data::TDataSet& TEmpresasReais::AbreCodareas() {
    TKESTRATable& t = bd_.Tabela("TableCodareas");
    // Opened when closed and left open; FechaCodareasEAgencias closes it.
    Abre(t);
    return t;
}

void TEmpresasReais::FechaCodareasEAgencias() {
    bd_.Tabela("TableCodareas").Close();
    bd_.Tabela("TableAgencias").Close();
}

std::vector<TRegionalDaLista> TEmpresasReais::Regionais() {
    std::vector<TRegionalDaLista> regionais;
    // One entry per Regional row, holding the code and then the name.
    for (auto& linha :
         bd_.Linhas({"SELECT CodRegional,Regional FROM Regional"}, {"CodRegional", "Regional"}))
        regionais.push_back({linha[0], linha[1]});
    return regionais;
}

bool TEmpresasReais::EmpresaCadastrada(const std::string& empresa, const std::string& estado,
                                       const std::string& codArea, int32_t excetoCodEmpresa) {
    // Only CodEmpresa is read back, so linha[0] is the company code as text.
    const std::vector<std::vector<std::string>> linhas =
        bd_.Linhas({"SELECT Empresa, CodEmpresa", "FROM Empresas",
                    "WHERE Empresa = " + QuotedStr(empresa) + " ",
                    "             AND estado = " + QuotedStr(estado),
                    "             AND codarea = " + QuotedStr(codArea)},
                   {"CodEmpresa"});
    // With excetoCodEmpresa 0, for a new company, any match counts as a duplicate. Otherwise the
    // company being edited is skipped: editing 12 with only row 12 gives false, while a further
    // row 15 gives true.
    for (const auto& linha : linhas)
        if (excetoCodEmpresa == 0 || linha[0] != std::to_string(excetoCodEmpresa)) return true;
    return false;
}

int32_t TEmpresasReais::ProximoCodigo(const std::string& contador) {
    return bd_.ProximoCodigo(contador);
}

void TEmpresasReais::GravaParm(int32_t empresa, const std::string& codRegional) {
    bd_.GravaParm(empresa, codRegional);
}

TParmAtivo TEmpresasReais::LeParm() {
    return LeParmDe(bd_);
}

void TEmpresasReais::ExcluiTrabalhosEAgencias(int32_t codEmpresa) {
    // Works are removed before agencies. Each table ends open or closed as it was found.
    ApagaLinhasOnde(bd_.Tabela("TableTrabalhos"), "CodEmpresa", codEmpresa);
    ApagaLinhasOnde(bd_.Tabela("TableAgencias"), "CodEmpresa", codEmpresa);
}

std::vector<TAgenciaDaEmpresa> TEmpresasReais::AgenciasDaEmpresa(int32_t codEmpresa) {
    std::vector<TAgenciaDaEmpresa> agencias;
    // Sorted by agency name, so the list comes back in the order the dialog shows it.
    for (auto& linha : bd_.Linhas({"SELECT Agencia, Estado FROM Agencias WHERE CodEmpresa = " +
                                   std::to_string(codEmpresa) + " ORDER BY Agencia"},
                                  {"Agencia", "Estado"}))
        agencias.push_back({linha[0], linha[1]});
    return agencias;
}

bool TEmpresasReais::AgenciaExiste(const std::string& agencia, const std::string& estado) {
    TKESTRATable& t = bd_.Tabela("TableAgencias");
    // Checks every company's agencies, ignoring case, and leaves TableAgencias open on the match.
    // AgenciaCadastrada instead tests one company with exact SQL equality.
    Abre(t);
    return t.Locate("Agencia;Estado", Variant::ArrayOf({Variant(agencia), Variant(estado)}),
                    {TLocateOption::loCaseInsensitive});
}

bool TEmpresasReais::AgenciaCadastrada(const std::string& agencia, const std::string& estado,
                                       int32_t codEmpresa) {
    return bd_.ContaLinhas({"SELECT Agencia FROM Agencias", "WHERE Agencia = " + QuotedStr(agencia),
                            " AND estado = " + QuotedStr(estado),
                            " AND CodEmpresa = " + std::to_string(codEmpresa)}) > 0;
}

void TEmpresasReais::IncluiAgencia(int32_t codAgencia, const std::string& agencia,
                                   const std::string& estado, int32_t codEmpresa) {
    TKESTRATable& t = bd_.Tabela("TableAgencias");
    Abre(t);
    // Abre has made sure the table is open before Append.
    t.Append();
    try {
        t.FieldByName("CodAgencia")->SetAsInteger(codAgencia);
        t.FieldByName("Agencia")->SetAsString(agencia);
        t.FieldByName("Estado")->SetAsString(estado);
        t.FieldByName("CodEmpresa")->SetAsInteger(codEmpresa);
        t.Post();
    } catch (...) {
        // Cancel drops the half-filled new row so the table does not stay in insert state, and the
        // error is passed on.
        t.Cancel();
        throw;
    }
}

bool TEmpresasReais::AchaAgencia(const std::string& agencia, const std::string& estado,
                                 int32_t codEmpresa) {
    TKESTRATable& t = bd_.Tabela("TableAgencias");
    Abre(t);
    return t.Locate("Agencia;Estado;CodEmpresa",
                    Variant::ArrayOf({Variant(agencia), Variant(estado), Variant(codEmpresa)}), {});
}

bool TEmpresasReais::ExcluiAgencia(const std::string& agencia, const std::string& estado,
                                   int32_t codEmpresa) {
    // AchaAgencia leaves TableAgencias on the matching row, which the lines below read and delete.
    // With no match, nothing is changed.
    if (!AchaAgencia(agencia, estado, codEmpresa)) return false;
    TKESTRATable& t = bd_.Tabela("TableAgencias");
    platform::data::TField* codigo = t.FieldByName("CodAgencia");
    // Works are matched by CodAgencia in another table, so this agency's cursor stays put. An
    // agency with a null code deletes no works.
    if (!codigo->IsNull())
        ApagaLinhasOnde(bd_.Tabela("TableTrabalhos"), "CodAgencia", codigo->AsInteger());
    t.Delete();
    return true;
}

bool TEmpresasReais::RenomeiaAgencia(const std::string& agencia, const std::string& estado,
                                     int32_t codEmpresa, const std::string& novoNome) {
    if (!AchaAgencia(agencia, estado, codEmpresa)) return false;
    TKESTRATable& t = bd_.Tabela("TableAgencias");
    t.Edit();
    try {
        t.FieldByName("Agencia")->SetAsString(novoNome);
        platform::data::TField* codigo = t.FieldByName("CodAgencia");
        // A row without a code (null or 0) takes the next AGENCIAS counter value, so ExcluiAgencia
        // can later find its works by code.
        if (codigo->IsNull() || codigo->AsInteger() == 0)
            codigo->SetAsInteger(bd_.ProximoCodigo("AGENCIAS"));
        t.Post();
    } catch (...) {
        // Cancel leaves the row with its old name and code if setting a field or posting fails.
        t.Cancel();
        throw;
    }
    return true;
}

platform::data::TDataSet& TEmpresasReais::AbreEscolha() {
    TKESTRATable& t = bd_.Tabela("TabEmp");
    // Closed so the Empresa;Estado order takes effect on open; the cursor starts at the first row.
    t.Close();
    t.SetIndexFieldNames("Empresa;Estado");
    t.Open();
    t.First();
    return t;
}

void TEmpresasReais::FechaEscolha() {
    bd_.Tabela("TabEmp").Close();
}

// ---- Piece rows, headers, print commands -------------------------------------------------------

std::vector<std::string> TMateriaisReais::PrimeiraColuna(const std::vector<std::string>& sql) {
    std::vector<std::string> valores;
    // One string per row, with null as empty, so the result has as many entries as the query has
    // rows.
    bd_.ParaCadaLinha(sql, [&](TKESTRAQuery& q) {
        platform::data::TField* campo = q.Fields()[0];
        valores.push_back(campo->IsNull() ? std::string() : campo->AsString());
    });
    return valores;
}

void TMateriaisReais::Executa(const std::vector<std::string>& sql) {
    bd_.ExecutaSQL(sql);
}

std::string TTextoReal::ConsultaTexto(const std::string& sql) {
    return bd_.ConsultaTexto(sql);
}

void TImpressaoReal::FechaDataSets() {
    bd_.FechaDataSets();
}

std::vector<TLinhaDaConsulta> TImpressaoReal::Consulta(const std::vector<std::string>& linhas) {
    std::vector<TLinhaDaConsulta> resultado;
    // Each row becomes a name-to-text map over all its columns, with null as empty text. If two
    // columns share a name, the later one's value is the one kept.
    bd_.ParaCadaLinha(linhas, [&](TKESTRAQuery& q) {
        TLinhaDaConsulta linha;
        for (int i = 0; i < q.FieldCount(); ++i) {
            platform::data::TField* campo = q.Fields()[i];
            linha[campo->FieldName()] = campo->IsNull() ? std::string() : campo->AsString();
        }
        resultado.push_back(std::move(linha));
    });
    return resultado;
}

}  // namespace desk
