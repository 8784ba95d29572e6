// An in-memory stand-in for the data of the company register, the agency dialog and the
// active-company choice: Empresas and Codareas as datasets with the register's field list, and
// Agencias, Trabalhos, Parm, Regional and the counters as plain rows, answering the calls as the
// program's statements would.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk/CompanyData.h"
#include "desk/Text.h"
#include "platform/core/Cp1252.h"
#include "tests/support/MemoryDataSet.h"

namespace testsupport {

using platform::data::TFieldType;
using platform::data::testing::TMemoryDataSet;

// Companies live in the empresas_ dataset, whose field list matches the register's; every lookup
// here reads its stored rows through ColunaDasEmpresas instead of moving the cursor, while
// agencies, entries, Parm and the counters are plain members that tests seed and inspect directly.
class FakeDadosDasEmpresas : public desk::TDadosDasEmpresas {
  public:
    // RenomeiaAgencia gives an agency whose CodAgencia is 0 a code from the "AGENCIAS" counter the
    // first time it is renamed.
    struct Agencia {
        int32_t CodAgencia;  // 0: empty
        std::string Nome, Estado;
        int32_t CodEmpresa;
    };
    struct Trabalho {
        int32_t Cinsc, CodEmpresa, CodAgencia;
    };

    std::vector<Agencia> Agencias;
    std::vector<Trabalho> Trabalhos;
    // Stays empty until GravaParm runs, and LeParm then answers a default-constructed TParmAtivo.
    std::optional<desk::TParmAtivo> Parm;
    // Counter name to its last code given; a name not yet present starts at 0, so its first
    // ProximoCodigo answers 1.
    std::map<std::string, int32_t> Contadores;
    // Holds only the calls that record themselves: AbreEmpresas, FechaEmpresas,
    // OrdenaEmpresasPorNome, FechaCodareasEAgencias and EmpresaCadastrada with its arguments.
    std::vector<std::string> Chamadas;
    bool EmpresasAbertas = false;
    bool EscolhaAberta = false;

    // The companies' table is built closed and stays so until AbreEmpresas or NovaEmpresa opens
    // it; the area table is filled with four rows and then closed, so AbreCodareas must open it
    // again.
    FakeDadosDasEmpresas() {
        empresas_ = NovaTabelaDeEmpresas();
        codareas_ = std::make_unique<TMemoryDataSet>();
        codareas_->SetName("TableCodareas");
        codareas_->FieldDefs().Add("Codarea", TFieldType::ftString, 8);
        codareas_->FieldDefs().Add("Extenso", TFieldType::ftString, 40);
        codareas_->Open();
        const char* areas[][2] = {{"5", "Agência de Propaganda"},
                                  {"7", "Agência de Marketing Promocional"},
                                  {"171", "Agência Digital"},
                                  {"20", "Produtora de Filmes"}};
        // The count given to Fill must equal the rows of areas, since the callback indexes the
        // array by i.
        codareas_->Fill(4, [&](platform::data::TDataSet& d, int i) {
            d.FieldByName("Codarea")->SetAsString(areas[i][0]);
            d.FieldByName("Extenso")->SetAsString(areas[i][1]);
        });
        codareas_->Close();
    }

    // Adds a stored company with the fields given (CodEmpresa, Empresa, Estado, CodRegional, ...).
    void NovaEmpresa(const std::map<std::string, std::string>& campos) {
        // The table is left in the open or closed state it was found in, so a test can seed
        // companies before or after the window has opened them.
        const bool aberta = empresas_->Active();
        if (!aberta) empresas_->Open();
        empresas_->Append();
        for (const auto& [campo, valor] : campos) {
            // Only CodEmpresa is set as an integer (std::stoi throws on a value that is not a
            // number); every other field is set as text.
            if (campo == "CodEmpresa")
                empresas_->FieldByName(campo)->SetAsInteger(std::stoi(valor));
            else
                empresas_->FieldByName(campo)->SetAsString(valor);
        }
        empresas_->Post();
        if (!aberta) empresas_->Close();
    }
    // The stored companies' values of a field, in storage order (read from the stored rows, so
    // the window's position and pending edit stay as they are).
    std::vector<std::string> ColunaDasEmpresas(const std::string& campo) {
        std::vector<std::string> out;
        int numero = 0;
        // Finds the field's 1-based number as RawField takes it; an unknown name leaves 0 and an
        // empty result, which makes the callers find nothing.
        for (int i = 0; i < empresas_->FieldDefs().Count(); ++i)
            if (empresas_->FieldDefs().Items(i)->Name() == campo) numero = i + 1;
        if (numero == 0) return out;
        const bool inteiro =
            empresas_->FieldDefs().Items(numero - 1)->DataType() == TFieldType::ftInteger;
        for (int row = 0; row < empresas_->RowCount(); ++row) {
            const std::vector<std::uint8_t> bytes = empresas_->RawField(row, numero);
            // An integer field is copied from the first four bytes of its raw value.
            if (inteiro) {
                int32_t v = 0;
                std::memcpy(&v, bytes.data(), sizeof v);
                out.push_back(std::to_string(v));
            } else {
                std::string texto(bytes.begin(), bytes.end());
                // A text field is cut at its first zero byte, so stored padding is dropped (e.g.
                // "Alfa" followed by zeros gives "Alfa"), then turned from CP1252 into UTF-8.
                texto.resize(std::strlen(texto.c_str()));
                out.push_back(platform::Cp1252ToUtf8(texto));
            }
        }
        return out;
    }
    std::string CampoDaEmpresa(int32_t codigo, const std::string& campo) {
        const std::vector<std::string> codigos = ColunaDasEmpresas("CodEmpresa");
        const std::vector<std::string> valores = ColunaDasEmpresas(campo);
        for (size_t i = 0; i < codigos.size(); ++i)
            if (codigos[i] == std::to_string(codigo)) return valores[i];
        return "<none>";
    }

    platform::data::TDataSet& Empresas() override { return *empresas_; }
    void AbreEmpresas() override {
        Chamadas.push_back("AbreEmpresas");
        empresas_->Open();
        EmpresasAbertas = true;
    }
    void FechaEmpresas() override {
        Chamadas.push_back("FechaEmpresas");
        empresas_->Close();
        EmpresasAbertas = false;
    }
    void OrdenaEmpresasPorNome() override { Chamadas.push_back("OrdenaEmpresasPorNome"); }
    // On a match the cursor stays on that company's row; with none it goes back to the first row.
    bool VaiParaEmpresa(int32_t codigo) override {
        platform::data::TDataSet& t = *empresas_;
        for (t.First(); !t.Eof(); t.Next())
            if (t.FieldByName("CodEmpresa")->AsInteger() == codigo) return true;
        t.First();
        return false;
    }
    // Not recorded in Chamadas, unlike FechaCodareasEAgencias.
    platform::data::TDataSet& AbreCodareas() override {
        codareas_->Open();
        return *codareas_;
    }
    void FechaCodareasEAgencias() override {
        Chamadas.push_back("FechaCodareasEAgencias");
        codareas_->Close();
    }
    std::vector<desk::TRegionalDaLista> Regionais() override {
        return {{"BR", "Brasil"},         {"CL", "Centro-Leste"},   {"DF", "Brasília"},
                {"NN", "Norte-Nordeste"}, {"RJ", "Rio de Janeiro"}, {"SL", "Sul"},
                {"SP", "São Paulo"}};
    }
    // Name, state and area compare exactly, letter case included, against stored rows only; the
    // row whose code equals exceto is skipped, so a company edited with its own values counts as
    // not duplicated.
    bool EmpresaCadastrada(const std::string& empresa, const std::string& estado,
                           const std::string& codArea, int32_t exceto) override {
        Chamadas.push_back("EmpresaCadastrada|" + empresa + "|" + estado + "|" + codArea);
        const auto nomes = ColunaDasEmpresas("Empresa");
        const auto estados = ColunaDasEmpresas("Estado");
        const auto areas = ColunaDasEmpresas("CodArea");
        const auto codigos = ColunaDasEmpresas("CodEmpresa");
        for (size_t i = 0; i < nomes.size(); ++i)
            if (nomes[i] == empresa && estados[i] == estado && areas[i] == codArea &&
                codigos[i] != std::to_string(exceto))
                return true;
        return false;
    }
    // Each call raises the named counter by one and answers the new value: 1, 2, 3 for a fresh
    // name.
    int32_t ProximoCodigo(const std::string& contador) override { return ++Contadores[contador]; }
    void GravaParm(int32_t empresa, const std::string& regional) override {
        Parm = desk::TParmAtivo{empresa, regional};
    }
    desk::TParmAtivo LeParm() override { return Parm.value_or(desk::TParmAtivo{}); }
    // Removes every entry and agency of the company; Parm and the companies' dataset are left as
    // they are.
    void ExcluiTrabalhosEAgencias(int32_t empresa) override {
        std::erase_if(Trabalhos, [&](const Trabalho& t) { return t.CodEmpresa == empresa; });
        std::erase_if(Agencias, [&](const Agencia& a) { return a.CodEmpresa == empresa; });
    }
    std::vector<desk::TAgenciaDaEmpresa> AgenciasDaEmpresa(int32_t empresa) override {
        std::vector<desk::TAgenciaDaEmpresa> out;
        for (const Agencia& a : Agencias)
            if (a.CodEmpresa == empresa) out.push_back({a.Nome, a.Estado});
        // Ordered by the Agencia member's < comparison, whatever order the agencies were added in.
        std::sort(out.begin(), out.end(),
                  [](const auto& x, const auto& y) { return x.Agencia < y.Agencia; });
        return out;
    }
    // Unlike AgenciaCadastrada, letter case is ignored and the agency may belong to any company.
    bool AgenciaExiste(const std::string& nome, const std::string& estado) override {
        for (const Agencia& a : Agencias)
            if (desk::AnsiUpperCase(a.Nome) == desk::AnsiUpperCase(nome) &&
                desk::AnsiUpperCase(a.Estado) == desk::AnsiUpperCase(estado))
                return true;
        return false;
    }
    bool AgenciaCadastrada(const std::string& nome, const std::string& estado,
                           int32_t empresa) override {
        return Acha(nome, estado, empresa) != nullptr;
    }
    void IncluiAgencia(int32_t codigo, const std::string& nome, const std::string& estado,
                       int32_t empresa) override {
        Agencias.push_back({codigo, nome, estado, empresa});
    }
    bool ExcluiAgencia(const std::string& nome, const std::string& estado,
                       int32_t empresa) override {
        Agencia* a = Acha(nome, estado, empresa);
        if (a == nullptr) return false;
        // The code is copied before any erase, because the erase of Agencias moves elements and
        // leaves a pointing elsewhere.
        const int32_t codigo = a->CodAgencia;
        // Entries that use the agency go first; then the agency itself is matched by address.
        std::erase_if(Trabalhos, [&](const Trabalho& t) { return t.CodAgencia == codigo; });
        std::erase_if(Agencias, [&](const Agencia& x) { return &x == a; });
        return true;
    }
    bool RenomeiaAgencia(const std::string& nome, const std::string& estado, int32_t empresa,
                         const std::string& novo) override {
        Agencia* a = Acha(nome, estado, empresa);
        if (a == nullptr) return false;
        a->Nome = novo;
        // E.g. with no "AGENCIAS" counter yet, the first agency renamed while empty gets code 1.
        if (a->CodAgencia == 0) a->CodAgencia = ProximoCodigo("AGENCIAS");
        return true;
    }
    // Each call builds a fresh dataset from the stored company rows, replacing the one a former
    // call returned.
    platform::data::TDataSet& AbreEscolha() override {
        // TabEmp: the companies ordered by Empresa;Estado.
        escolha_ = std::make_unique<TMemoryDataSet>();
        escolha_->SetName("TabEmp");
        escolha_->FieldDefs().Add("CodEmpresa", TFieldType::ftInteger);
        escolha_->FieldDefs().Add("Empresa", TFieldType::ftString, 30);
        escolha_->FieldDefs().Add("Estado", TFieldType::ftString, 2);
        escolha_->FieldDefs().Add("CodRegional", TFieldType::ftString, 2);
        escolha_->Open();
        const auto codigos = ColunaDasEmpresas("CodEmpresa");
        const auto nomes = ColunaDasEmpresas("Empresa");
        const auto estados = ColunaDasEmpresas("Estado");
        const auto regionais = ColunaDasEmpresas("CodRegional");
        // Sorting indexes rather than rows keeps the four column vectors aligned; ties of name and
        // state keep no defined order, as std::sort is not stable.
        std::vector<size_t> ordem(codigos.size());
        for (size_t i = 0; i < ordem.size(); ++i) ordem[i] = i;
        std::sort(ordem.begin(), ordem.end(), [&](size_t a, size_t b) {
            return std::tie(nomes[a], estados[a]) < std::tie(nomes[b], estados[b]);
        });
        // std::stoi here throws if a stored CodEmpresa column value is not numeric text.
        escolha_->Fill(static_cast<int>(ordem.size()), [&](platform::data::TDataSet& d, int i) {
            const size_t k = ordem[i];
            d.FieldByName("CodEmpresa")->SetAsInteger(std::stoi(codigos[k]));
            d.FieldByName("Empresa")->SetAsString(nomes[k]);
            d.FieldByName("Estado")->SetAsString(estados[k]);
            d.FieldByName("CodRegional")->SetAsString(regionais[k]);
        });
        // The caller receives the dataset positioned on its first company, the one earliest by
        // name and state.
        escolha_->First();
        EscolhaAberta = true;
        return *escolha_;
    }
    void FechaEscolha() override {
        // When AbreEscolha has never run there is no dataset to close and only the flag is
        // cleared.
        if (escolha_) escolha_->Close();
        EscolhaAberta = false;
    }

  private:
    // CodEmpresa is added first as the only integer field, ahead of the text fields in the order
    // listed; each Requerido flag goes to FieldDefs as the field's required mark.
    static std::unique_ptr<TMemoryDataSet> NovaTabelaDeEmpresas() {
        auto t = std::make_unique<TMemoryDataSet>();
        t->SetName("TableEmpresas");
        struct Coluna {
            const char* Nome;
            int Tamanho;
            bool Requerido;
        };
        const Coluna colunas[] = {
            {"Empresa", 30, true},
            {"CodArea", 8, true},
            {"CodRegional", 2, false},
            {"Endereco", 70, true},
            {"Cep", 9, true},
            {"Bairro", 20, false},
            {"Cidade", 23, true},
            {"Estado", 2, true},
            {"DDD", 4, false},
            {"Telefone1", 10, false},
            {"Telefone2", 10, false},
            {"HomePage", 40, false},
            {"Email", 40, false},
            {"DirResp", 30, true},
            {"DirCargo", 35, true},
            {"DirEmail", 50, false},
            {"DirDDD", 4, false},
            {"DirTelefoneDireto", 10, false},
            {"NomResp1", 25, false},
            {"Cargo1", 35, false},
            {"Email1", 40, false},
            {"DDD1", 4, false},
            {"TelefoneDireto1", 10, false},
            {"NomResp2", 25, false},
            {"Cargo2", 35, false},
            {"Email2", 40, false},
            {"DDD2", 4, false},
            {"TelefoneDireto2", 10, false},
            {"RazaoSocial", 60, false},
            {"EnderecoFiscal", 100, false},
            {"CEPFiscal", 9, false},
            {"CidadeFiscal", 23, false},
            {"UFFiscal", 2, false},
            {"CNPJ", 18, false},
            {"InscricaoEstadual", 15, false},
            {"InscricaoMunicipal", 15, false},
        };
        t->FieldDefs().Add("CodEmpresa", TFieldType::ftInteger);
        for (const Coluna& c : colunas)
            t->FieldDefs().Add(c.Nome, TFieldType::ftString, c.Tamanho, c.Requerido);
        return t;
    }
    // Exact, case-sensitive match on name, state and company; answers the first such agency, and
    // the pointer holds only until Agencias is next changed.
    Agencia* Acha(const std::string& nome, const std::string& estado, int32_t empresa) {
        for (Agencia& a : Agencias)
            if (a.Nome == nome && a.Estado == estado && a.CodEmpresa == empresa) return &a;
        return nullptr;
    }

    // Each dataset is owned here; escolha_ is empty until AbreEscolha first runs.
    std::unique_ptr<TMemoryDataSet> empresas_;
    std::unique_ptr<TMemoryDataSet> codareas_;
    std::unique_ptr<TMemoryDataSet> escolha_;
};

}  // namespace testsupport
