// The technical sheet editor's rules for the boxes the user leaves, the tab guard and the
// deletion of an entry, as plain functions that the editor window and the sheet grid apply.
//
// Guarantees: no function touches a table or a window; only RegraDoCredito and
// RegraOutrosCreditos may show something (LimpaTexto's message for control characters, through
// the dialog service). Texts are UTF-8 and counted in characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/CategoryRules.h"

namespace desk {

// The credit rule of the partnership and credit boxes: control characters dropped, "-" taken as
// empty, "/" and ";" made list separators (", ", or "," when the text fills the column), " ,"
// closed up, a single "," without " e " turned into " e ", then CapitalizaNome.
std::string RegraDoCredito(std::string_view texto, int tamanhoDaColuna);

// The other-credits boxes: the text as shown (CapitalizaTexto) and whether the warning
// kAvisoOutrosCreditos is due (a text without ":").
struct TOutrosCreditos {
    std::string Texto;
    bool Avisa = false;
};
TOutrosCreditos RegraOutrosCreditos(std::string_view texto);
extern const char* const kAvisoOutrosCreditos;

// The client: CapitalizaNome, then " Ltda.", " Ltda", " S/A" and " S.A." removed.
std::string RegraDoCliente(std::string_view texto);

// The product: CapitalizaNome, then emptied with a message when it names "Institucional"
// outside that category or repeats the client.
struct TProduto {
    enum TAviso { Nenhum, NaoInstitucional, IgualAoCliente };
    std::string Produto;
    TAviso Aviso = Nenhum;
};
TProduto RegraDoProduto(std::string_view produto, std::string_view cliente,
                        std::string_view categoriaMostrada);
extern const char* const kAvisoNaoInstitucional;
extern const char* const kAvisoProdutoIgualAoCliente;

// The title: CapitalizaNome and trimmed; refused (emptied) when it lists several pieces in an
// integrated-media or series entry; a notice when it begins with "Série"; Mudou when a saved
// sheet's title changed (its piece files are then renamed).
struct TTitulo {
    std::string Titulo;
    bool RecusadoEmSerie = false;
    bool AvisaSerie = false;
    bool Mudou = false;
};
TTitulo RegraDoTitulo(std::string_view texto, std::string_view area, std::optional<bool> isolada,
                      std::string_view tituloAnterior);
extern const char* const kAvisoTituloDeSerie;
extern const char* const kAvisoSerieNoTitulo;

// The photographer or illustrator may not repeat the studio's name (case-sensitive).
bool PessoaIgualAoEstudio(std::string_view pessoa, std::string_view estudio);
extern const char* const kAvisoFotografo;
extern const char* const kAvisoIlustrador;

// The length limit of a credit box: the text cut to the column's size when its trimmed form is
// longer; nothing when it fits.
std::optional<std::string> CorteDoCredito(std::string_view texto, int tamanhoDaColuna);

// The state in an agency's list text ("NOME (SP)"): the two characters after the first "(".
std::string EstadoDaAgencia(std::string_view textoDaAgencia);
// The agency lies outside the active regional and the award is not "Técnica".
bool AgenciaForaDaRegional(std::string_view textoDaAgencia, std::string_view regionalAtiva,
                           std::string_view premiacao);
std::string TextoAgenciaSoNaTecnica(std::string_view nomeDaRegional);

// The date box: empty, or a valid date in the short date format (dd/mm/yyyy).
bool DataAceita(std::string_view texto);
std::string TextoDataInvalida(std::string_view texto);

// The tab guard: what a new sheet needs before its other tabs open, and the box that takes the
// focus when something is missing (nothing: the sheet may be saved and the tab opened).
struct TInformacoesBasicas {
    std::string Categoria, Titulo, Agencia, Cliente, Data;
};
std::optional<std::string> FaltaParaAsOutrasAbas(const TInformacoesBasicas& info);
extern const char* const kAvisoAntesDasOutrasAbas;

// What deleting an entry removes: the piece folders' formats ("IMP", "EXT", "PRM", "DES") whose
// files go, and the address formats ("DIG", "WEB", "APR", "CAS") whose rows go.
struct TPlanoDeExclusao {
    std::vector<std::string> Arquivos;
    std::vector<std::string> Linhas;
};
TPlanoDeExclusao PlanoDeExclusao(const TContagens& qt);
// The question before deleting an entry.
std::string PerguntaDeExclusao(std::string_view cinsc, std::string_view titulo);
// Shown when a window still shows the entries of a company that is no longer the active one: the
// entry is neither changed nor deleted.
extern const char* const kFichaDeOutraEmpresa;

// The category prefixes whose change may cost the entry its file names.
bool CategoriaComArquivosNomeados(std::string_view codCategoria);
extern const char* const kPerguntaMudancaDeCategoria;

}  // namespace desk
