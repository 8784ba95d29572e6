// The print menu's commands (see ComandosDeImpressao.h).
#include "desk/ComandosDeImpressao.h"

#include <QApplication>

#include "desk/AppState.h"
#include "desk/FormFichaTecnica.h"
#include "desk/FormGridFichas.h"
#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/Fields.h"
#include "platform/ui/DBGrid.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace desk {

namespace {

// A column the row does not hold reads as empty text.
std::string Valor(const TLinhaDaConsulta& linha, const std::string& coluna) {
    auto it = linha.find(coluna);
    return it == linha.end() ? std::string() : it->second;
}

// Empty, missing or non-numeric text gives 0, as does a value std::stoi cannot fit in an int;
// leading digits still count, so "12x" gives 12.
int Numero(const TLinhaDaConsulta& linha, const std::string& coluna) {
    const std::string texto = Valor(linha, coluna);
    try {
        return texto.empty() ? 0 : std::stoi(texto);
    } catch (const std::exception&) {
        return 0;
    }
}

// Pads on the left with '0' to two places: 3 gives "03".
std::string DoisDigitos(int n) {
    return PreencheEsquerda(std::to_string(n), 2, U'0');
}

// Every report title starts with the active company's name, for example name + " - Relação de
// Trabalhos Inscritos".
std::string TituloDaEmpresa(const std::string& sufixo) {
    return AppState().NomeEmpresaAtiva + sufixo;
}

// The entry on the current row of a sheet table or query.
std::optional<TInscricaoNaTela> InscricaoDaLinha(platform::data::TDataSet* fichas) {
    // Gives nullopt for a missing, closed or empty data set and for a missing or null Cinsc; a
    // missing or null Titulo gives an empty title.
    if (fichas == nullptr || !fichas->Active() || fichas->IsEmpty()) return std::nullopt;
    platform::data::TField* cinsc = fichas->FindField("Cinsc");
    if (cinsc == nullptr || cinsc->IsNull()) return std::nullopt;
    platform::data::TField* titulo = fichas->FindField("Titulo");
    return TInscricaoNaTela{cinsc->AsString(),
                            titulo == nullptr || titulo->IsNull() ? "" : titulo->AsString()};
}

}  // namespace

// Reads the open technical-sheet editor's current row; with no editor open it gives nullopt.
std::optional<TInscricaoNaTela> InscricaoDoEditor() {
    TFormFichaTecnica* editor = FichaTecnicaAberta();
    return editor != nullptr ? InscricaoDaLinha(&editor->Tabela()) : std::nullopt;
}

// The editor wins. Otherwise the first TFormGridFichas found among all widgets that has a grid
// with a data source decides, and its result is returned even when it is nullopt, so later grids
// are never tried.
std::optional<TInscricaoNaTela> InscricaoNaTela() {
    if (std::optional<TInscricaoNaTela> doEditor = InscricaoDoEditor()) return doEditor;
    for (QWidget* janela : QApplication::allWidgets())
        if (auto* grade = dynamic_cast<TFormGridFichas*>(janela);
            grade != nullptr && grade->DBGrid1 != nullptr && grade->DBGrid1->DataSource() != nullptr)
            return InscricaoDaLinha(grade->DBGrid1->DataSource()->DataSet());
    return std::nullopt;
}

// Any tipo other than "digitais" selects the print media (Jornal, Revista, Exterior, Promo,
// Design); ListagemDeJpg relies on this by passing "em JPG".
std::vector<std::string> ConsultaDeInscricoesCom(const std::string& tipo) {
    if (tipo == "digitais")
        return {"SELECT T.*",
                "FROM Trabalhos T",
                "WHERE ((T.QtFilme > 0)",
                "   OR (T.QtRadio > 0)",
                "   OR (T.QtDigital > 0)",
                "   OR (T.QtWebsite > 0)",
                "   OR (T.QtApresentacao > 0)",
                "   OR (T.QtVideocase > 0))"};
    return {"SELECT T.*",
            "FROM Trabalhos T",
            "WHERE ((T.QtJornal > 0)",
            "   OR (T.QtRevista > 0)",
            "   OR (T.QtExterior > 0)",
            "   OR (T.QtPromo > 0)",
            "   OR (T.QtDesign > 0))"};
}

// Sums the four labelled media of one entry; cinsc is spliced into the statement as it is given.
std::vector<std::string> ConsultaDeQuantidadeDeEtiquetas(const std::string& cinsc) {
    return {"SELECT (QtJornal + QtRevista + QtPromo + QtDesign) As QuantTrabalhos",
            "FROM Trabalhos ", "WHERE Cinsc = " + cinsc};
}

// Only the entry's rows with a piece in one of the four labelled media are returned, with the
// agency name taken through a LEFT JOIN and ordered by agency, then category.
std::vector<std::string> ConsultaDeEtiquetas(const std::string& cinsc) {
    return {"SELECT T.*, A.Agencia NomeAgencia",
            "FROM Trabalhos T",
            "LEFT JOIN Agencias A ON (T.CodAgencia = A.CodAgencia)",
            "WHERE (Cinsc = " + cinsc + ") AND ",
            "      ((QtJornal > 0) OR",
            "      (QtRevista > 0) OR",
            "      (QtPromo > 0) OR",
            "      (QtDesign > 0))",
            "ORDER BY NomeAgencia, CodCategoria"};
}

// Builds one label per piece, row by row in the order Jornal, Revista, Promo, Design. For example,
// "DIR201" with QtJornal 2 and QtPromo 1 gives "01/02" and "02/02", then "01/01", each with award
// "DIR" and category "201"; a count of 0 or less gives no label.
std::vector<TEtiqueta> MontaEtiquetas(const std::vector<TLinhaDaConsulta>& linhas) {
    std::vector<TEtiqueta> etiquetas;
    for (const TLinhaDaConsulta& linha : linhas) {
        const std::string categoria = Valor(linha, "CodCategoria");
        for (const char* coluna : {"QtJornal", "QtRevista", "QtPromo", "QtDesign"}) {
            const int quantidade = Numero(linha, coluna);
            for (int g = 1; g <= quantidade; ++g) {
                TEtiqueta etiqueta;
                etiqueta.Premiacao = categoria.substr(0, 3);
                // A code of three characters or fewer leaves the category part empty; substr(0, 3)
                // already copes with shorter codes.
                etiqueta.Categoria = categoria.size() > 3 ? categoria.substr(3, 3) : std::string();
                etiqueta.Titulo = Valor(linha, "Titulo");
                etiqueta.Agencia = Valor(linha, "NomeAgencia");
                etiqueta.Cliente = Valor(linha, "Cliente");
                etiqueta.Peca = DoisDigitos(g) + "/" + DoisDigitos(quantidade);
                etiquetas.push_back(std::move(etiqueta));
            }
        }
    }
    return etiquetas;
}

// Keeps printer names containing "PDF" (case-sensitive) and joins them with " / ", then drops the
// trailing separator: {"A PDF", "B", "C PDF"} gives "A PDF / C PDF". With no match it gives
// nullopt.
std::optional<std::string> MensagemImpressorasPdf(const std::vector<std::string>& impressoras) {
    std::string lista;
    for (const std::string& nome : impressoras)
        if (nome.find("PDF") != std::string::npos) lista += nome + " / ";
    if (lista.empty()) return std::nullopt;
    lista.erase(lista.size() - 3);
    return "Após a exibição do Formulário de Custos na tela,\r\nclique em Imprimir para gerar um "
           "PDF utilizando\r\numa destas \"impressoras\" listadas em seu sistema:\r\n\r\n" +
           lista;
}

// With PDF printers the warning sound plays and the list is shown; without them the error sound
// plays and kSemImpressoraPdf is shown. Pending events are processed before either dialog opens.
void AvisaImpressoraPDF(TRelatorios& relatorios) {
    if (std::optional<std::string> mensagem = MensagemImpressorasPdf(relatorios.Impressoras())) {
        SomDeAviso();
        platform::ui::ProcessMessages();
        platform::ui::ShowMessage(*mensagem);
    } else {
        SomDeErro();
        platform::ui::ProcessMessages();
        platform::ui::ShowMessage(kSemImpressoraPdf);
    }
}

// Data sets and MDI children are closed before the check. Entries with errors only raise an alert:
// the form is still produced, and semErros is passed on to it.
void FormularioDeCustos(TConsultaDaImpressao& consulta, TRelatorios& relatorios) {
    consulta.FechaDataSets();
    FechaFilhasMDI();
    const bool semErros = relatorios.ChecaInscricoes();
    if (!semErros) Alerta(kAvisoErrosNasInscricoes);
    AvisaImpressoraPDF(relatorios);
    relatorios.FormularioDeCustos(TituloDaEmpresa(" - Formulário de Custos"), semErros);
}

void RelacaoDeTrabalhos(TRelatorios& relatorios) {
    relatorios.RelacaoDeTrabalhos(TituloDaEmpresa(" - Relação de Trabalhos Inscritos"));
}

// True as soon as the query returns any row; otherwise it warns with the tipo in the text, for
// example "Não há inscrições com peças digitais.", and gives false.
bool HaInscricoesCom(const std::string& tipo, TConsultaDaImpressao& consulta) {
    if (!consulta.Consulta(ConsultaDeInscricoesCom(tipo)).empty()) return true;
    SomDeAviso();
    platform::ui::ShowMessage("Não há inscrições com peças " + tipo + ".");
    return false;
}

void ListagemDeJpg(TConsultaDaImpressao& consulta, TRelatorios& relatorios) {
    if (HaInscricoesCom("em JPG", consulta))
        relatorios.ListagemDeJpg(TituloDaEmpresa(" - Listagem de Inscrições com Arquivos JPG"));
}

void ListagemDeDigitais(TConsultaDaImpressao& consulta, TRelatorios& relatorios) {
    if (HaInscricoesCom("digitais", consulta))
        relatorios.ListagemDeDigitais(TituloDaEmpresa(" - Listagem de Materiais Online"));
}

// Prints every sheet of the active company and passes an empty title.
void TodasAsFichas(TRelatorios& relatorios) {
    SomDeAviso();
    platform::ui::ShowMessage(kAvisoFichasImpressas);
    relatorios.Fichas("WHERE T.CodEmpresa = " + std::to_string(AppState().CodEmpresaAtiva), {});
}

// The sheet is limited both to the entry and to the active company; cinsc is spliced in as text.
void FichaAtual(const std::string& cinsc, const std::string& titulo, TRelatorios& relatorios) {
    relatorios.Fichas("WHERE T.Cinsc = " + cinsc +
                          " AND T.CodEmpresa = " + std::to_string(AppState().CodEmpresaAtiva),
                      TituloDaEmpresa(" - Ficha Técnica: " + titulo));
}

// The count query comes first. When it returns no row or a total of 0 or less, no label query runs
// and a message is shown instead.
bool GeraEtiquetas(const std::string& cinsc, TConsultaDaImpressao& consulta,
                   TRelatorios& relatorios) {
    const std::vector<TLinhaDaConsulta> quantidade =
        consulta.Consulta(ConsultaDeQuantidadeDeEtiquetas(cinsc));
    if (quantidade.empty() || Numero(quantidade.front(), "QuantTrabalhos") <= 0) {
        SomDeAviso();
        platform::ui::ShowMessage(kSemEtiquetas);
        return false;
    }
    relatorios.Etiquetas(MontaEtiquetas(consulta.Consulta(ConsultaDeEtiquetas(cinsc))));
    return true;
}

// Only a chosen printer is stored, both in AppState and in the settings file; nullopt leaves both
// unchanged, and any std::exception shows kErroConfiguraImpressora.
void ConfiguraImpressora(TRelatorios& relatorios) {
    try {
        if (std::optional<std::string> escolhida =
                relatorios.ConfiguraImpressora(AppState().DefaultPrinter)) {
            AppState().DefaultPrinter = *escolhida;
            GravaIni(kSecaoIni, "DefaultPrinter", *escolhida);
        }
    } catch (const std::exception&) {
        platform::ui::ShowMessage(kErroConfiguraImpressora);
    }
}

}  // namespace desk
