// The openers of the windows (see Janelas.h).
#include "desk/Janelas.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "desk/DataModule.h"
#include "desk/FormAvisaPrimeiraFicha.h"
#include "desk/FormEmpresas.h"
#include "desk/FormEscolheEmpresa.h"
#include "desk/FormFichaTecnica.h"
#include "desk/FormGridFichas.h"
#include "desk/FormPrincipal.h"
#include "platform/ui/Application.h"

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

TJanelas::TJanelas()
    : NovaEmpresa(Indisponivel("Nova Empresa")),
      CadastroDeEmpresas(Indisponivel("Cadastro de Empresas")),
      EscolheEmpresaAtiva(Indisponivel("Selecionar Empresa Ativa")),
      AvisoDePrimeiraFicha([] {
          // The notice runs modally over the main window, and its exec result (1, 2 or 0) is
          // handed back unchanged.
          TFormAvisaPrimeiraFicha aviso(FormPrincipal());
          return aviso.exec();
      }),
      NovaFicha(Indisponivel("Ficha Técnica", false)),
      AbreFicha([](int32_t) { AvisaJanelaIndisponivel("Ficha Técnica"); }),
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
      ZipaArquivos([](bool) { AvisaJanelaIndisponivel("Zipar Dados"); }) {
    InstalaJanelasDasEmpresas(*this,
                              [] { return BD() != nullptr ? BD()->DadosDasEmpresas() : nullptr; });
    InstalaGradeDeFichas(*this, [] { return BD() != nullptr ? BD()->DadosDasFichas() : nullptr; });
    InstalaFichaTecnica(*this,
                        [] { return BD() != nullptr ? BD()->DadosDaFichaTecnica() : nullptr; });
}

void InstalaJanelasDasEmpresas(TJanelas& janelas, std::function<TDadosDasEmpresas*()> dados) {
    // A factory of register openers: given a caption and a mode, it returns an opener that fetches
    // the data only when run.
    auto cadastro = [dados](const char* janela, bool nova) {
        return [dados, janela, nova] {
            TDadosDasEmpresas* d = dados();
            if (d == nullptr) {
                AvisaJanelaIndisponivel(janela);
                return;
            }
            TFormEmpresas form(*d, FormPrincipal());
            // In new-company mode the form is prepared before exec, so it opens on the appended
            // record.
            if (nova) form.PreparaNovaEmpresa();
            form.exec();
        };
    };
    janelas.NovaEmpresa = cadastro("Nova Empresa", true);
    janelas.CadastroDeEmpresas = cadastro("Cadastro de Empresas", false);
    janelas.EscolheEmpresaAtiva = [dados] {
        TDadosDasEmpresas* d = dados();
        if (d == nullptr) {
            AvisaJanelaIndisponivel("Selecionar Empresa Ativa");
            return;
        }
        TFormEscolheEmpresa form(*d, FormPrincipal());
        form.exec();
    };
}

TJanelas& Janelas() {
    static TJanelas janelas;
    return janelas;
}

namespace {

// Scans every widget of the application for the first sheet grid, and answers null when there is
// none.
TFormGridFichas* GradeAberta() {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* grade = dynamic_cast<TFormGridFichas*>(w)) return grade;
    return nullptr;
}

}  // namespace

void InstalaGradeDeFichas(TJanelas& janelas, std::function<TDadosDasFichas*()> dados) {
    // The grid opener captures janelas by reference, so a later change to AbreFicha takes effect
    // in grids already open; the object returned by Janelas() outlives them.
    janelas.GradeDeFichas = [dados, &janelas] {
        // An open grid is brought forward and refreshed instead of a second one being created.
        if (TFormGridFichas* grade = GradeAberta()) {
            grade->show();
            grade->activateWindow();
            grade->FormActivate();
            return true;
        }
        TDadosDasFichas* d = dados();
        if (d == nullptr) {
            AvisaJanelaIndisponivel("Tabela de Fichas Técnicas");
            return false;
        }
        // WA_DeleteOnClose makes Qt delete the grid when it closes, so GradeAberta stops finding
        // it afterwards.
        auto* grade = new TFormGridFichas(*d);
        grade->setAttribute(Qt::WA_DeleteOnClose);
        grade->AbreFicha = [&janelas](int32_t cinsc) { janelas.AbreFicha(cinsc); };
        if (TFormPrincipal* principal = FormPrincipal()) {
            QMdiSubWindow* janela = principal->MdiArea()->addSubWindow(grade);
            janela->setAttribute(Qt::WA_DeleteOnClose);
            janela->showMaximized();
            // Each time the grid becomes the active child again (the editor closed over it, or
            // the person went back to it) its rows are read afresh: an entry the editor deleted
            // or renamed meanwhile is shown as it is now.
            QObject::connect(janela, &QMdiSubWindow::aboutToActivate, grade,
                             platform::ui::Guarded([grade] { grade->FormActivate(); }));
        } else {
            // Without a main window the grid becomes a top-level window of its own.
            grade->show();
        }
        return true;
    };
    // Does nothing when no grid is open.
    janelas.RetornaDaGradeDeFichas = [] {
        if (TFormGridFichas* grade = GradeAberta()) grade->BtnFimClick();
    };
}

}  // namespace desk
