// The technical sheet editor's rules (see SheetEditorRules.h).
#include "desk/SheetEditorRules.h"

#include <algorithm>

#include "desk/Text.h"
#include "desk/TextHelpers.h"
#include "platform/core/FormatSettings.h"

namespace desk {

namespace {

// Counts matches that do not overlap, since the search resumes after each one. For example,
// Conta("a,,b", ",") is 2 and Conta("aaa", "aa") is 1.
size_t Conta(std::string_view text, std::string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

bool Contem(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Counts code points rather than bytes, so "é" counts as one.
size_t Caracteres(std::string_view text) {
    return ToU32(text).size();
}

// The date box's mask when nothing is typed in it, which is taken as empty.
constexpr const char* kMascaraDeDataVazia = "  /  /    ";

}  // namespace

const char* const kAvisoOutrosCreditos =
    "Em campos \"Outros Créditos\" não coloque somente o(s) nome(s).\r\nUtilize o formato "
    "\"Função: Fulano, Beltrano e Sicrano\".\r\nExemplos: \r\n\r\nProdutores de Elenco: João da "
    "Silva e Maria dos Santos\r\n\r\nCenografia : R.A.Ruzaziza";
const char* const kAvisoNaoInstitucional =
    "Esta inscrição não está na categoria Institucional.\rIndique um produto mais preciso ou "
    "deixe o campo em branco.";
const char* const kAvisoProdutoIgualAoCliente =
    "Se o campo Produto tiver a mesma informação do campo Cliente\nnão há necessidade de "
    "preenchimento!";
const char* const kAvisoTituloDeSerie =
    "Em Mídias Integradas e Séries não coloque os títulos de cada peça. \nUse um título que "
    "identifique o conjunto!";
const char* const kAvisoSerieNoTitulo = "Não é necessário escrever \"Série\" no título!";
const char* const kAvisoFotografo =
    "O campo \"Fotógrafo\" é apenas para profissionais.\rNão pode ser preenchido com o mesmo "
    "nome \rdo Estúdio de Fotografia!";
const char* const kAvisoIlustrador =
    "O campo \"Ilustrador\" é apenas para profissionais.\rNão pode ser preenchido com o mesmo "
    "nome \rdo Estúdio de Ilustração!";
const char* const kAvisoAntesDasOutrasAbas =
    "Antes de preencher a Ficha Técnica\nou adicionar as suas peças,\npreencha as Informações "
    "Sobre o Trabalho\n(Premiação, Categoria, Título, Cliente etc...)\ne grave os dados.";
const char* const kFichaDeOutraEmpresa =
    "Esta ficha técnica é de outra empresa, que não é mais a empresa ativa.\n"
    "Nada foi alterado nem excluído.";
const char* const kPerguntaMudancaDeCategoria =
    "Alteração nesta categoria poderá implicar na deleção dos nomes de arquivos já definidos na "
    "inscrição. Continua?";

std::string RegraDoCredito(std::string_view texto, int tamanhoDaColuna) {
    std::string t = LimpaTexto(texto, "Texto");
    if (Trim(t) == "-") t.clear();
    // The length is measured before the replacements. For example, with a column of 10, "Ana/Bia"
    // (7 characters) becomes "Ana, Bia", while a text of 10 or more characters gets a bare "," to
    // save room.
    const std::string separador =
        static_cast<int>(Caracteres(Trim(t))) < tamanhoDaColuna ? ", " : ",";
    t = ReplaceAll(t, "/", separador);
    t = ReplaceAll(t, ";", separador);
    t = ReplaceAll(t, " ,", ",");
    // Tracing "Ana, Bia": the comma becomes " e ", giving "Ana e  Bia", and the double space then
    // collapses to "Ana e Bia". Texts with two or more commas, or one that already has " e ", keep
    // their commas.
    if (Conta(t, ",") == 1 && !Contem(t, " e ")) {
        t = ReplaceAll(t, ",", " e ");
        t = ReplaceAll(t, "  ", " ");
    }
    return CapitalizaNome(t);
}

TOutrosCreditos RegraOutrosCreditos(std::string_view texto) {
    const std::string t = LimpaTexto(texto, "Texto");
    TOutrosCreditos r;
    // The warning is due only for a non-blank text that has no ":".
    r.Avisa = !Trim(t).empty() && !Contem(t, ":");
    r.Texto = CapitalizaTexto(t);
    return r;
}

std::string RegraDoCliente(std::string_view texto) {
    std::string t = CapitalizaNome(texto);
    // Each suffix is removed wherever it occurs, not only at the end. " Ltda." is tried before "
    // Ltda" so that its period goes too: "Acme Ltda." becomes "Acme".
    for (const char* sufixo : {" Ltda.", " Ltda", " S/A", " S.A."}) t = ReplaceAll(t, sufixo, "");
    return t;
}

TProduto RegraDoProduto(std::string_view produto, std::string_view cliente,
                        std::string_view categoriaMostrada) {
    TProduto r;
    const std::string lido = CapitalizaNome(produto);
    r.Produto = lido;
    // This check runs first, so when both apply, IgualAoCliente is the warning returned. The
    // client test looks for containment, not equality, and ignores case: product "Acme" with
    // client "Acme Bebidas" is emptied.
    if (categoriaMostrada != "Institucional" && Contem(AnsiUpperCase(lido), "INSTITUCIONAL")) {
        r.Produto.clear();
        r.Aviso = TProduto::NaoInstitucional;
    }
    if (!lido.empty() && Contem(AnsiUpperCase(cliente), AnsiUpperCase(Trim(lido)))) {
        r.Produto.clear();
        r.Aviso = TProduto::IgualAoCliente;
    }
    return r;
}

TTitulo RegraDoTitulo(std::string_view texto, std::string_view area, std::optional<bool> isolada,
                      std::string_view tituloAnterior) {
    TTitulo r;
    r.Titulo = Trim(CapitalizaNome(texto));
    // Several pieces means any "/", or more than one ",", "-" or ";". "Verão, Inverno" passes, but
    // "A, B, C" does not.
    const bool varias = Contem(r.Titulo, "/") || Conta(r.Titulo, ",") > 1 ||
                        Conta(r.Titulo, "-") > 1 || Conta(r.Titulo, ";") > 1;
    // The title is refused in area "INT", or whenever isolada is false or unknown.
    if (varias && (area == "INT" || isolada != true)) {
        r.Titulo.clear();
        r.RecusadoEmSerie = true;
        return r;
    }
    const std::string maiusculo = AnsiUpperCase(r.Titulo);
    const size_t serie = maiusculo.find("SÉRIE");
    // A match at byte 0 or 1 counts, so one leading character, such as a quote, still triggers the
    // notice.
    r.AvisaSerie = serie == 0 || serie == 1;
    // Mudou is never set for a new sheet, because its previous title is empty.
    r.Mudou = !tituloAnterior.empty() && tituloAnterior != r.Titulo;
    return r;
}

bool PessoaIgualAoEstudio(std::string_view pessoa, std::string_view estudio) {
    // An empty studio never matches.
    return !estudio.empty() && pessoa == estudio;
}

std::optional<std::string> CorteDoCredito(std::string_view texto, int tamanhoDaColuna) {
    // The trimmed length decides, but the untrimmed text is cut. With a column of 5, "  abcdef" (6
    // characters trimmed) becomes "  abc".
    if (static_cast<int>(Caracteres(Trim(texto))) <= tamanhoDaColuna) return std::nullopt;
    return FromU32(ToU32(texto).substr(0, static_cast<size_t>(tamanhoDaColuna)));
}

std::string EstadoDaAgencia(std::string_view textoDaAgencia) {
    const std::u32string t = ToU32(textoDaAgencia);
    const size_t abre = t.find(U'(');
    if (abre == std::u32string::npos) return {};
    // Takes up to two code points after the first "(": "NOME (SP)" gives "SP". With no "(", the
    // result is empty.
    return FromU32(t.substr(abre + 1, 2));
}

bool AgenciaForaDaRegional(std::string_view textoDaAgencia, std::string_view regionalAtiva,
                           std::string_view premiacao) {
    return RegionalDoEstado(EstadoDaAgencia(textoDaAgencia)) != regionalAtiva &&
           premiacao != "Técnica";
}

std::string TextoAgenciaSoNaTecnica(std::string_view nomeDaRegional) {
    return "Trabalhos desta agência, que não está sediada \nna regional " +
           std::string(nomeDaRegional) + ", só podem " + "\n" + "concorrer ao Marvolento Técnica!";
}

bool DataAceita(std::string_view texto) {
    // The empty text and the bare mask are accepted. Any other text is checked by TryStrToDate
    // under the current date format settings.
    if (texto.empty() || texto == kMascaraDeDataVazia) return true;
    platform::TDateTime data{};
    return platform::TryStrToDate(texto, data);
}

std::string TextoDataInvalida(std::string_view texto) {
    return "A data digitada \"" + std::string(texto) + "\" é inválida. " + "\r" +
           "Assegure-se de que o \"Estilo de data abreviada\" na tela \"Data\" " +
           "das Configurações Regionais do Painel de Controle do Windows esteja " +
           "como \"dd/MM/aaaa\"!!" + "\r" +
           "Clique agora: Iniciar > Configurações > Painel de Controle > Configurações "
           "Regionais. " +
           "Se estiver \"dd/MM/aa\", corrija, clique Aplicar e retorne.";
}

std::optional<std::string> FaltaParaAsOutrasAbas(const TInformacoesBasicas& info) {
    // The checks run in the box order, so the first missing one takes the focus. A title of just
    // two double quotes counts as empty.
    if (info.Categoria.empty()) return "LookupCategoria";
    if (info.Titulo.empty() || info.Titulo == "\"\"") return "DbComboBoxTitulo";
    if (info.Agencia.empty()) return "DBLookupComboBoxAgencia";
    if (info.Data.empty() || info.Data == kMascaraDeDataVazia) return "DBEditData";
    if (info.Cliente.empty()) return "DbComboBoxCliente";
    return std::nullopt;
}

TPlanoDeExclusao PlanoDeExclusao(const TContagens& qt) {
    TPlanoDeExclusao p;
    // Newspaper and magazine pieces share the "IMP" folder, so it is listed once.
    if (qt[TMidia::Jornal] > 0 || qt[TMidia::Revista] > 0) p.Arquivos.push_back("IMP");
    if (qt[TMidia::Exterior] > 0) p.Arquivos.push_back("EXT");
    if (qt[TMidia::Promo] > 0) p.Arquivos.push_back("PRM");
    if (qt[TMidia::Design] > 0) p.Arquivos.push_back("DES");
    if (qt[TMidia::Digital] > 0) p.Linhas.push_back("DIG");
    if (qt[TMidia::Website] > 0) p.Linhas.push_back("WEB");
    if (qt[TMidia::Apresentacao] > 0) p.Linhas.push_back("APR");
    if (qt[TMidia::Videocase] > 0) p.Linhas.push_back("CAS");
    return p;
}

std::string PerguntaDeExclusao(std::string_view cinsc, std::string_view titulo) {
    return "Tem certeza que quer excluir a inscrição " + std::string(cinsc) + ":" + "\r\n" +
           QuotedStr(titulo) + "?";
}

bool CategoriaComArquivosNomeados(std::string_view codCategoria) {
    if (codCategoria.empty()) return false;
    // Only the first four characters are compared: "TEC1A" is accepted, and a code shorter than
    // four characters never matches.
    const std::string_view prefixo = codCategoria.substr(0, 4);
    for (const char* p : {"TEC1", "TEC2", "TEC3", "DIR2", "MID1"})
        if (prefixo == p) return true;
    return false;
}

}  // namespace desk
