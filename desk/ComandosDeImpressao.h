// The print menu's commands: which report each opens, the rows it selects, its title and the
// notices before it; the identification labels of the current sheet; the PDF-printer notice and
// the printer set-up.
//
// The reports themselves (cost form, technical sheets, labels, listings), the entry check and
// the printer dialog belong to the checks and reports; the commands reach them through
// TRelatorios, and the rows through TConsultaDaImpressao, whose statements are given here line
// by line as the program has always run them. Every report opens in the preview window, from
// which the user prints. GUI thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace desk {

// One row of a query: column name (as the statement names it) to its value as text.
using TLinhaDaConsulta = std::map<std::string, std::string>;

// The scratch query of the print commands.
class TConsultaDaImpressao {
  public:
    virtual ~TConsultaDaImpressao() = default;
    // Closes every dataset of the main database; the database stays connected.
    virtual void FechaDataSets() = 0;
    // Runs the statement (its lines) and answers its rows; the query is closed afterwards, also
    // when it fails.
    virtual std::vector<TLinhaDaConsulta> Consulta(const std::vector<std::string>& linhas) = 0;
};

// One identification label.
struct TEtiqueta {
    std::string Premiacao;  // characters 1-3 of the category
    std::string Categoria;  // characters 4-6
    std::string Titulo;
    std::string Agencia;
    std::string Cliente;
    std::string Peca;  // "01/03"
    bool operator==(const TEtiqueta&) const = default;
};

// The reports and dialogs of the checks and reports that the commands open. Each report is
// created, titled, previewed and freed by its call, also on failure.
class TRelatorios {
  public:
    virtual ~TRelatorios() = default;
    // The entry check of the active company: true when it found no problem.
    virtual bool ChecaInscricoes() = 0;
    // The cost form; with semAviso its warning label prints empty.
    virtual void FormularioDeCustos(const std::string& titulo, bool semAviso) = 0;
    // The technical sheets whose entry query's line 6 is the WHERE line given.
    virtual void Fichas(const std::string& linhaWhere, const std::string& titulo) = 0;
    virtual void RelacaoDeTrabalhos(const std::string& titulo) = 0;
    virtual void ListagemDeJpg(const std::string& titulo) = 0;
    virtual void ListagemDeDigitais(const std::string& titulo) = 0;
    // Fills the labels table (emptied first) with the labels and previews them.
    virtual void Etiquetas(const std::vector<TEtiqueta>& etiquetas) = 0;
    // The printers of the machine as the report layer lists them.
    virtual std::vector<std::string> Impressoras() = 0;
    // The printer set-up dialog starting on the printer named (none selected when it is not in
    // the list): the printer chosen, or nothing when cancelled.
    virtual std::optional<std::string> ConfiguraImpressora(const std::string& atual) = 0;
};

inline constexpr const char* kAvisoErrosNasInscricoes =
    "Foram encontrados erros nas suas inscrições.\nO Formulário de Custos será gerado apenas "
    "para a sua conferência.";
inline constexpr const char* kAvisoFichasImpressas =
    "Não há necessidade de entregar as fichas impressas\rjunto com a sua inscrição.\r\rImprima-as "
    "apenas para a sua conferência dos dados digitados.";
inline constexpr const char* kSemEtiquetas =
    "Não há Etiquetas de Identificação a serem impressas!\n(A Premiação e/ou Categoria do "
    "Trabalho não devem necessitar delas.)";
inline constexpr const char* kSemImpressoraPdf =
    "Não foi encontrada \"impressora\" PDF em seu sistema.\r\nSugerimos, então, imprimir o "
    "Formulário de Custos\r\nem uma impressora normal e digitalizá-lo.";
// The same words as the first start's notice: the printers are the system's, not Windows'.
inline constexpr const char* kErroConfiguraImpressora =
    "Erro na tentativa de identificar uma impressora padrão. "
    "Configure uma impressora padrão no sistema.";

// The statements of the commands, line by line.
std::vector<std::string> ConsultaDeInscricoesCom(const std::string& tipo);  // "digitais", "em JPG"
std::vector<std::string> ConsultaDeQuantidadeDeEtiquetas(const std::string& cinsc);
std::vector<std::string> ConsultaDeEtiquetas(const std::string& cinsc);

// The labels of the rows: per row the counts QtJornal, QtRevista, QtPromo, QtDesign in that
// order, one label per piece numbered "gg/nn".
std::vector<TEtiqueta> MontaEtiquetas(const std::vector<TLinhaDaConsulta>& linhas);
// The PDF-printer notice for the printer names: nothing when none has "PDF" in its name.
std::optional<std::string> MensagemImpressorasPdf(const std::vector<std::string>& impressoras);

// The entry on the screen that the current-sheet commands print: its number and title.
struct TInscricaoNaTela {
    std::string Cinsc;
    std::string Titulo;
    bool operator==(const TInscricaoNaTela&) const = default;
};
// The sheet editor's current entry; nothing when the editor is not open or its row is not
// stored yet.
std::optional<TInscricaoNaTela> InscricaoDoEditor();
// The sheet editor's entry, else the current row of the open sheet grid; nothing when neither
// shows an entry.
std::optional<TInscricaoNaTela> InscricaoNaTela();

// The commands.
void FormularioDeCustos(TConsultaDaImpressao& consulta, TRelatorios& relatorios);
void RelacaoDeTrabalhos(TRelatorios& relatorios);
void ListagemDeJpg(TConsultaDaImpressao& consulta, TRelatorios& relatorios);
void ListagemDeDigitais(TConsultaDaImpressao& consulta, TRelatorios& relatorios);
void TodasAsFichas(TRelatorios& relatorios);
// The current sheet: its entry code and title (the sheet editor's, else the grid's row).
void FichaAtual(const std::string& cinsc, const std::string& titulo, TRelatorios& relatorios);
// The labels of the sheet; false (after the notice) when it has no labelled pieces.
bool GeraEtiquetas(const std::string& cinsc, TConsultaDaImpressao& consulta,
                   TRelatorios& relatorios);
// Whether any entry (of every company) has pieces of the kind; the notice when none has.
bool HaInscricoesCom(const std::string& tipo, TConsultaDaImpressao& consulta);
// The notice on the PDF printers before the cost form.
void AvisaImpressoraPDF(TRelatorios& relatorios);
// The printer set-up; the choice is stored in DefaultPrinter and its setting.
void ConfiguraImpressora(TRelatorios& relatorios);

}  // namespace desk
