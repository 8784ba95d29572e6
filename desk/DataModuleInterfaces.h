// The windows' narrow data interfaces bound to the data module's real tables and queries
// (internal to the data module; DataModule.h hands them out).
#pragma once

#include "desk/CategoryRules.h"
#include "desk/ComandosDeImpressao.h"
#include "desk/CompanyData.h"
#include "desk/MainWindowData.h"
#include "desk/PieceFiles.h"

namespace engine::components {
// Only referenced by ApagaLinhasOnde's signature, so the engine header stays out of this one.
class TKESTRATable;
}

namespace desk {

class TBD;

// Implements the main window's data interface by forwarding each call to TBD or to its named
// tables.
class TJanelaPrincipalReal : public TDadosDaJanelaPrincipal {
  public:
    explicit TJanelaPrincipalReal(TBD& bd) : bd_(bd) {}
    void Conecta(const std::string& pastaDeDados, const std::string& pastaDoPrograma) override;
    void Desconecta() override;
    void FechaDataSets() override;
    bool SomenteLeitura() override;
    int ContaRegionais() override;
    void CriaArquivos(const std::string& pasta) override;
    TParmAtivo LeParm() override;
    std::optional<TEmpresaLida> LeEmpresa(int32_t codEmpresa) override;
    int ContaEmpresas() override;
    bool TemTrabalhos(int32_t codEmpresa) override;
    bool TemAgencias(int32_t codEmpresa) override;
    void ExecutaSQL(const std::vector<std::string>& linhas) override;
    void ReparaTabelas() override;

  private:
    // A reference, not owned: the TBD must outlive this object.
    TBD& bd_;
};

// Serves the company register, the agency dialog and the active-company choice over the shared
// named tables TableEmpresasCadastro, TableAgencias, TableCodareas and TabEmp. Since the tables
// are shared, a cursor left by one method, such as AchaAgencia, is what the next method reads.
class TEmpresasReais : public TDadosDasEmpresas {
  public:
    explicit TEmpresasReais(TBD& bd) : bd_(bd) {}
    platform::data::TDataSet& Empresas() override;
    void AbreEmpresas() override;
    void FechaEmpresas() override;
    void OrdenaEmpresasPorNome() override;
    bool VaiParaEmpresa(int32_t codEmpresa) override;
    platform::data::TDataSet& AbreCodareas() override;
    void FechaCodareasEAgencias() override;
    std::vector<TRegionalDaLista> Regionais() override;
    bool EmpresaCadastrada(const std::string& empresa, const std::string& estado,
                           const std::string& codArea, int32_t excetoCodEmpresa) override;
    int32_t ProximoCodigo(const std::string& contador) override;
    void GravaParm(int32_t empresa, const std::string& codRegional) override;
    TParmAtivo LeParm() override;
    void ExcluiTrabalhosEAgencias(int32_t codEmpresa) override;
    std::vector<TAgenciaDaEmpresa> AgenciasDaEmpresa(int32_t codEmpresa) override;
    bool AgenciaExiste(const std::string& agencia, const std::string& estado) override;
    bool AgenciaCadastrada(const std::string& agencia, const std::string& estado,
                           int32_t codEmpresa) override;
    void IncluiAgencia(int32_t codAgencia, const std::string& agencia, const std::string& estado,
                       int32_t codEmpresa) override;
    bool ExcluiAgencia(const std::string& agencia, const std::string& estado,
                       int32_t codEmpresa) override;
    bool RenomeiaAgencia(const std::string& agencia, const std::string& estado, int32_t codEmpresa,
                         const std::string& novoNome) override;
    platform::data::TDataSet& AbreEscolha() override;
    void FechaEscolha() override;

  private:
    // TableAgencias open (opened when closed) and on the company's agency of that exact name
    // and state; false when there is none.
    bool AchaAgencia(const std::string& agencia, const std::string& estado, int32_t codEmpresa);

    TBD& bd_;
};

// Passes the piece queries and statements straight to TBD.
class TMateriaisReais : public TConsultaMateriais {
  public:
    explicit TMateriaisReais(TBD& bd) : bd_(bd) {}
    std::vector<std::string> PrimeiraColuna(const std::vector<std::string>& sql) override;
    void Executa(const std::vector<std::string>& sql) override;

  private:
    TBD& bd_;
};

// Runs one-line text queries through TBD.
class TTextoReal : public TConsultaTexto {
  public:
    explicit TTextoReal(TBD& bd) : bd_(bd) {}
    std::string ConsultaTexto(const std::string& sql) override;

  private:
    TBD& bd_;
};

// Gives the print commands their query rows as name-to-text maps.
class TImpressaoReal : public TConsultaDaImpressao {
  public:
    explicit TImpressaoReal(TBD& bd) : bd_(bd) {}
    void FechaDataSets() override;
    std::vector<TLinhaDaConsulta> Consulta(const std::vector<std::string>& linhas) override;

  private:
    TBD& bd_;
};

// Bundles one of each interface, all bound to the same TBD. The members are built in declaration
// order and share that database's tables and cursors.
struct TDadosReais {
    explicit TDadosReais(TBD& bd)
        : JanelaPrincipal(bd), Empresas(bd), Materiais(bd), Texto(bd), Impressao(bd) {}
    TJanelaPrincipalReal JanelaPrincipal;
    TEmpresasReais Empresas;
    TMateriaisReais Materiais;
    TTextoReal Texto;
    TImpressaoReal Impressao;
};

// Deletes every row of the table whose field holds the value (the table is opened when closed
// and left as it was).
void ApagaLinhasOnde(engine::components::TKESTRATable& tabela, const std::string& campo,
                     int32_t valor);

}  // namespace desk
