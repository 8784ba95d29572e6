// The reports behind the print menu (see RelatoriosDoMenu.h).
#include "outputs/RelatoriosDoMenu.h"

#include <QGroupBox>
#include <QLabel>
#include <algorithm>

#include "desk/AppState.h"
#include "outputs/ChecagemDasInscricoes.h"
#include "outputs/FormSelectPrinter.h"
#include "outputs/RelCustos.h"
#include "outputs/RelFicha.h"
#include "outputs/RelListagens.h"
#include "platform/core/Exceptions.h"
#include "platform/report/QRPrinter.h"
#include "platform/ui/Application.h"

namespace outputs {

// Called by the default dialog before it is shown. ConfiguraImpressora passes -1 when the current
// printer is not among the installed names.
void PreparaDialogoDeImpressora(TFormSelectPrinter& dialogo, int atual) {
    dialogo.setWindowTitle(QString::fromUtf8("Configurar Impressora"));
    dialogo.GroupBoxLimites->hide();
    dialogo.GroupBoxCopias->hide();
    // The status line tells about a report's copies; there is no report here.
    dialogo.StatusLbl->hide();
    dialogo.PrinterIndex = atual;
}

namespace {

// Ignores the printer names it is handed and shows the dialog modally over the main form. Any
// result other than Accepted, including closing the window, counts as cancelled.
std::optional<int> DialogoPadrao(const std::vector<std::string>&, int atual) {
    TFormSelectPrinter dialogo(platform::ui::MainForm());
    PreparaDialogoDeImpressora(dialogo, atual);
    if (dialogo.exec() != QDialog::Accepted) return std::nullopt;
    return dialogo.PrinterIndex;
}

}  // namespace

// Starts with the default dialog. A caller may overwrite DialogoDeImpressora afterwards, as the
// printer command does.
TRelatoriosDasSaidas::TRelatoriosDasSaidas(TConsultaPagina* consulta)
    : DialogoDeImpressora(DialogoPadrao), consulta_(consulta) {}

TConsultaPagina& TRelatoriosDasSaidas::Consulta() {
    // Every report method goes through here first, so an object built with a null statement fails
    // before any report is created.
    if (consulta_ == nullptr) throw platform::Exception("Os dados dos relatórios não estão abertos");
    return *consulta_;
}

bool TRelatoriosDasSaidas::ChecaInscricoes() {
    return outputs::ChecaInscricoes(Consulta());
}

void TRelatoriosDasSaidas::FormularioDeCustos(const std::string& titulo, bool semAviso) {
    TRelCustos rel(Consulta());
    rel.QuickReport.ReportTitle = titulo;
    // Clearing the caption leaves the warning label printing empty text.
    if (semAviso) rel.QRLabelAtencao->Caption.clear();
    rel.QuickReport.Preview();
}

void TRelatoriosDasSaidas::Fichas(const std::string& linhaWhere, const std::string& titulo) {
    TRelFicha rel;
    rel.SQL[6] = linhaWhere;
    rel.AbreQueryTrabalhos(Consulta());
    if (!titulo.empty()) rel.QuickReport.ReportTitle = titulo;
    rel.QuickReport.Preview();
}

void TRelatoriosDasSaidas::RelacaoDeTrabalhos(const std::string& titulo) {
    ImprimeRelacaoDeTrabalhos(Consulta(), titulo);
}

void TRelatoriosDasSaidas::ListagemDeJpg(const std::string& titulo) {
    ImprimeListagemDeJpg(Consulta(), titulo);
}

void TRelatoriosDasSaidas::ListagemDeDigitais(const std::string& titulo) {
    ImprimeListagemDeDigitais(Consulta(), titulo);
}

void TRelatoriosDasSaidas::Etiquetas(const std::vector<desk::TEtiqueta>& etiquetas) {
    std::vector<TEtiqueta> linhas;
    // Copies each desk label field by field into the report's own TEtiqueta, keeping the order
    // given.
    for (const desk::TEtiqueta& e : etiquetas)
        linhas.push_back({e.Premiacao, e.Categoria, e.Titulo, e.Agencia, e.Cliente, e.Peca});
    TRelEtiqueta rel;
    rel.PreencheEtiquetas(linhas);
    rel.QuickReport.Preview();
}

std::vector<std::string> TRelatoriosDasSaidas::Impressoras() {
    return platform::report::Printers().Names();
}

std::optional<std::string> TRelatoriosDasSaidas::ConfiguraImpressora(const std::string& atual) {
    const std::vector<std::string> impressoras = Impressoras();
    // Finds the current printer by exact name. With printers A and B and atual B, the dialog
    // starts on 1; a name not in the list, or an empty one, starts it on -1.
    const auto achada = std::find(impressoras.begin(), impressoras.end(), atual);
    const int indice =
        achada == impressoras.end() ? -1 : static_cast<int>(achada - impressoras.begin());
    const std::optional<int> escolhida = DialogoDeImpressora(impressoras, indice);
    // The index is checked against the same list the dialog was given. A cancel, a -1 or an index
    // past the end gives nothing, so the caller keeps its printer.
    if (!escolhida || *escolhida < 0 || *escolhida >= static_cast<int>(impressoras.size()))
        return std::nullopt;
    return impressoras[static_cast<size_t>(*escolhida)];
}

void InstalaComandosDeImpressao(desk::TJanelas& janelas, TFontesDaImpressao fontes) {
    // A command over the reports' statements, and one that also needs the scratch query; while
    // a source is missing the stand-in notice of the command.
    auto comRelatorios = [fontes](const char* nome, std::function<void(TRelatoriosDasSaidas&)> f) {
        // Returns a command that asks the statement getter each time it runs, not when it is
        // installed. A missing getter or a null result shows the unavailable notice and prints
        // nothing. The reports object lives only for that one call.
        return [fontes, nome, f] {
            TConsultaPagina* consulta = fontes.Consulta ? fontes.Consulta() : nullptr;
            if (consulta == nullptr) return desk::AvisaJanelaIndisponivel(nome);
            TRelatoriosDasSaidas relatorios(consulta);
            f(relatorios);
        };
    };
    auto comConsulta = [comRelatorios, fontes](
                           const char* nome,
                           std::function<void(desk::TConsultaDaImpressao&, TRelatoriosDasSaidas&)>
                               f) {
        // Wraps comRelatorios, so the page statement is checked first and the scratch query
        // second. Both must be present before the desk command runs.
        return comRelatorios(nome, [fontes, nome, f](TRelatoriosDasSaidas& relatorios) {
            desk::TConsultaDaImpressao* consulta =
                fontes.ConsultaDaImpressao ? fontes.ConsultaDaImpressao() : nullptr;
            if (consulta == nullptr) return desk::AvisaJanelaIndisponivel(nome);
            f(*consulta, relatorios);
        });
    };
    // An unset getter counts the same as no entry on screen.
    auto atual = [fontes]() -> std::optional<TInscricaoAtual> {
        return fontes.InscricaoAtual ? fontes.InscricaoAtual() : std::nullopt;
    };
    auto doEditor = [fontes]() -> std::optional<TInscricaoAtual> {
        return fontes.InscricaoDoEditor ? fontes.InscricaoDoEditor() : std::nullopt;
    };

    janelas.FormularioDeCustos =
        comConsulta("Formulário de Custos", [](auto& consulta, auto& relatorios) {
            desk::FormularioDeCustos(consulta, relatorios);
        });
    janelas.RelacaoDeTrabalhos = comRelatorios(
        "Relação de Trabalhos Inscritos", [](auto& relatorios) { desk::RelacaoDeTrabalhos(relatorios); });
    janelas.ListagemDeJpg =
        comConsulta("Listagem de Inscrições e seus arquivos JPG",
                    [](auto& consulta, auto& relatorios) { desk::ListagemDeJpg(consulta, relatorios); });
    janelas.ListagemDeDigitais = comConsulta(
        "Listagem de Materiais Online e suas URL",
        [](auto& consulta, auto& relatorios) { desk::ListagemDeDigitais(consulta, relatorios); });
    janelas.TodasAsFichas = comRelatorios(
        "Todas as Fichas Técnicas", [](auto& relatorios) { desk::TodasAsFichas(relatorios); });
    janelas.FichaAtual = comRelatorios("Ficha Técnica Atual", [atual](auto& relatorios) {
        // With no entry the command returns quietly, without the unavailable notice.
        if (const std::optional<TInscricaoAtual> inscricao = atual())
            desk::FichaAtual(inscricao->Cinsc, inscricao->Titulo, relatorios);
    });
    janelas.EtiquetaAtual = comConsulta(
        "Etiqueta de Identificação Atual", [doEditor](auto& consulta, auto& relatorios) {
            if (const std::optional<TInscricaoAtual> inscricao = doEditor())
                desk::GeraEtiquetas(inscricao->Cinsc, consulta, relatorios);
        });
    janelas.ConfiguraImpressora = [fontes] {
        // Built with no statement, since the printer set-up reads none; any report call on this
        // object would throw.
        TRelatoriosDasSaidas relatorios(nullptr);
        // Keeps the default dialog unless the sources supply one.
        if (fontes.DialogoDeImpressora) relatorios.DialogoDeImpressora = fontes.DialogoDeImpressora;
        desk::ConfiguraImpressora(relatorios);
    };
}

}  // namespace outputs
