// The openers of the windows (see Janelas.h).
#include "desk/Janelas.h"

#include "desk/Utilities.h"

namespace desk {

namespace {

std::function<void()> Indisponivel(const char* janela) {
    return [janela] { AvisaJanelaIndisponivel(janela); };
}

template <class R>
std::function<R()> Indisponivel(const char* janela, R resposta) {
    return [janela, resposta] {
        AvisaJanelaIndisponivel(janela);
        return resposta;
    };
}

}  // namespace

std::string TextoJanelaIndisponivel(const std::string& janela) {
    return "\"" + janela + "\" ainda não está disponível nesta versão do programa.";
}

void AvisaJanelaIndisponivel(const std::string& janela) {
    Alerta(TextoJanelaIndisponivel(janela));
}

TJanelas::TJanelas()
    : NovaEmpresa(Indisponivel("Nova Empresa")),
      CadastroDeEmpresas(Indisponivel("Cadastro de Empresas")),
      EscolheEmpresaAtiva(Indisponivel("Selecionar Empresa Ativa")),
      // Without the notice there is no sheet editor either: stop here.
      AvisoDePrimeiraFicha(Indisponivel("Aviso da Primeira Ficha", 2)),
      NovaFicha(Indisponivel("Ficha Técnica", false)),
      GradeDeFichas(Indisponivel("Tabela de Fichas Técnicas", false)),
      RetornaDaGradeDeFichas([] {}),
      Configuracoes(Indisponivel("Alterar Diretório de Dados")),
      // Not checked is not "no problem found".
      ChecaInscricoes(Indisponivel("Checar Inscrições", 0)),
      PaginaDaEmpresa(Indisponivel("Página de Internet das Inscrições")),
      // The window was not searched: no "nothing to delete" either.
      ArquivosDesnecessarios(Indisponivel("Limpar Arquivos Desnecessários", true)),
      FormularioDeCustos(Indisponivel("Formulário de Custos")),
      RelacaoDeTrabalhos(Indisponivel("Relação de Trabalhos Inscritos")),
      ListagemDeJpg(Indisponivel("Listagem de Inscrições e seus arquivos JPG")),
      ListagemDeDigitais(Indisponivel("Listagem de Materiais Online e suas URL")),
      TodasAsFichas(Indisponivel("Todas as Fichas Técnicas")),
      FichaAtual(Indisponivel("Ficha Técnica Atual")),
      EtiquetaAtual(Indisponivel("Etiqueta de Identificação Atual")),
      ConfiguraImpressora(Indisponivel("Configurar Impressora")),
      GravaBackup(Indisponivel("Backup dos Arquivos de Dados")),
      RecuperaBackup(Indisponivel("Recuperar o Backup dos Arquivos de Dados")),
      ZipaArquivos([](bool) { AvisaJanelaIndisponivel("Zipar Dados"); }) {}

TJanelas& Janelas() {
    static TJanelas janelas;
    return janelas;
}

}  // namespace desk
