// The main window's rules (see MainWindowRules.h).
#include "desk/MainWindowRules.h"

#include "desk/AppState.h"
#include "desk/MainWindowData.h"
#include "desk/PieceFiles.h"
#include "desk/Text.h"
#include "desk/WorkingTables.h"
#include "platform/ui/Dialogs.h"

namespace desk {

namespace {

// The rule of one item: enabled and visible as functions of the facts.
using TRegra = bool (*)(const TFatosDosMenus&);

// One row of the rule table: the item's name and the two predicates over the facts.
struct TRegraDoItem {
    const char* Nome;
    TRegra Enabled;  // null: always enabled
    TRegra Visible;  // null: always visible
};

// The predicates read only the facts. E needs a registered company, and T needs entries of the
// active company.
bool E(const TFatosDosMenus& f) {
    return f.ExistemEmpresas;
}
bool T(const TFatosDosMenus& f) {
    return f.EmpresaTemTrabalhos;
}
// Also turns off the grid opener while the grid or problem list is open, so the button cannot open
// a second one.
bool TSemGrade(const TFatosDosMenus& f) {
    return f.EmpresaTemTrabalhos && !f.GradeDeFichasAberta;
}
bool Varias(const TFatosDosMenus& f) {
    return f.VariasEmpresas;
}
// Keeps its items disabled whatever the facts are.
bool Nunca(const TFatosDosMenus&) {
    return false;
}
// The commands that write into the data folder need it writable.
bool Grava(const TFatosDosMenus& f) {
    return !f.SomenteLeitura;
}
// The writing variants add the writable-folder condition to E and T. For example, companies
// present in a read-only folder make EGrava false.
bool EGrava(const TFatosDosMenus& f) {
    return f.ExistemEmpresas && !f.SomenteLeitura;
}
bool TGrava(const TFatosDosMenus& f) {
    return f.EmpresaTemTrabalhos && !f.SomenteLeitura;
}

// The names are unique; if one were repeated, its later row would overwrite the earlier one in
// EstadoDosMenus. Note that menuFinalizar uses T for both its enabled and visible states.
constexpr TRegraDoItem kRegras[] = {
    {"menuArquivosNovaEmpresa", Grava, nullptr},
    {"ToolBtnNovaEmpresa", Grava, nullptr},
    {"menuArquivosCadastroEmpresas", E, nullptr},
    {"menuArquivosNovaFicha", EGrava, nullptr},
    {"menuArquivosTabelaFichas", TSemGrade, nullptr},
    {"menuArquivosEnviarArquivos", T, nullptr},
    {"menuImprimir", E, nullptr},
    {"menuImprimirCustos", T, nullptr},
    {"menuImprimirRelacaoTrabalhos", T, nullptr},
    {"menuImprimirListagemdeJPG", T, nullptr},
    {"menuImprimirListagemdeDigitais", T, nullptr},
    {"menuImprimirTodasFichas", T, nullptr},
    {"menuImprimirFichaAtual", Nunca, nullptr},
    {"menuImprimirEtiquetaAtual", Nunca, nullptr},
    {"menuFerramentasChecarInscricoes", T, nullptr},
    {"menuFerramentasLimpaDeletadas", TGrava, nullptr},
    {"menuFerramentasLimparArquivosDesnecessarios", T, nullptr},
    {"menuFerramentasRegeneraIndex", Grava, nullptr},
    {"menuFinalizar", T, T},
    {"menuFinalizarChecarInscricoes", T, nullptr},
    {"menuFinalizarEmitirFormulario", T, nullptr},
    {"menuFinalizarZiparDados", T, nullptr},
    {"menuFinalizarEnviarArquivos", T, nullptr},
    {"menuGravacoesGravarBackup", T, nullptr},
    // A restore brings back data that the active company may not have (after a switch to a
    // company without entries, or on a fresh data folder): it stays reachable.
    {"menuGravacoesRecuperarBackup", Grava, nullptr},
    {"menuGravacoesZiparTudo", T, nullptr},
    {"menuGravacoesZiparArquivos", T, nullptr},
    {"ToolBtnAtiva", nullptr, Varias},
    {"menuArquivosSelecionaAtiva", nullptr, Varias},
    {"ToolBtnBrowseFicha", TSemGrade, TSemGrade},
    {"ToolBtnEmpresas", nullptr, E},
    {"ToolBtnNovaFicha", Grava, E},
    {"ToolBtnChecagem", nullptr, T},
    {"ToolBtnFormCustos", nullptr, T},
    {"ToolBtnZipar", nullptr, T},
    {"ToolBtnEnviarArquivos", nullptr, T},
    {"LabelFinalizar", nullptr, T},
    {"Divider1", nullptr, T},
    {"Divider2", nullptr, T},
    {"Divider3", nullptr, T},
    {"Divider4", nullptr, T},
    {"Separator1", nullptr, T},
    {"Separator2", nullptr, T},
    {"Separator3", nullptr, T},
    {"Separator4", nullptr, T},
    {"Separator5", nullptr, T},
};

// True for every byte outside letters, digits and "-._~". Bytes of 0x80 and above count as
// reserved, so each byte of a multi-byte UTF-8 character is escaped on its own.
bool Reservado(unsigned char c) {
    return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             c == '-' || c == '.' || c == '_' || c == '~');
}

}  // namespace

// operator[] creates each named entry, and a null rule counts as true. For example, with
// ExistemEmpresas true and SomenteLeitura true, menuArquivosNovaFicha gets Enabled false and
// Visible true.
std::map<std::string, TEstadoDoItem> EstadoDosMenus(const TFatosDosMenus& fatos) {
    std::map<std::string, TEstadoDoItem> estado;
    for (const TRegraDoItem& regra : kRegras) {
        TEstadoDoItem& item = estado[regra.Nome];
        item.Enabled = regra.Enabled == nullptr || regra.Enabled(fatos);
        item.Visible = regra.Visible == nullptr || regra.Visible(fatos);
    }
    return estado;
}

std::string TextoDadosSomenteLeitura(std::string_view pasta, std::string_view ano) {
    // Lines are split with "\r\n", and the year is taken from the caller rather than from the
    // settings.
    return "A pasta de dados " + QuotedStr(std::string(pasta)) +
           " não pode ser gravada:\r\nela ou os seus arquivos estão protegidos contra gravação "
           "(somente leitura).\r\n\r\nO Velantrisk " + std::string(ano) +
           " vai apenas mostrar os dados; nada poderá ser incluído, alterado ou excluído.\r\n\r\n"
           "Para voltar a trabalhar, libere a gravação da pasta e dos seus arquivos, ou escolha "
           "outra pasta em \"Ferramentas | Alterar Diretório de Dados\".";
}

// For example, ano "25" and empresa "Alfa" give "Velantrisk 25 - [Alfa]"; an empty empresa gives
// "Velantrisk 25".
std::string TituloDaJanela(std::string_view ano, std::string_view empresa) {
    std::string titulo = "Velantrisk " + std::string(ano);
    if (!empresa.empty()) titulo += " - [" + std::string(empresa) + "]";
    return titulo;
}

std::string EnderecoDoDocumento(std::string_view site, std::string_view ano,
                                const TDocumentoDoSite& documento) {
    // Every "<ano>" in the path is replaced. For example, site "S", ano "25" and
    // "/PremioMarvolento<ano>-FichaTecnica.doc" give "S/qz25/PremioMarvolento25-FichaTecnica.doc".
    return std::string(site) + "/qz" + std::string(ano) +
           ReplaceAll(documento.Caminho, "<ano>", ano);
}

std::string EnderecoDeEnvio(std::string_view site, std::string_view ano) {
    return std::string(site) + "/qz" + std::string(ano) + "/qz" + std::string(ano) +
           "_carta-de-inscricao.html";
}

bool SiteValido(std::string_view site) {
    std::string lower = AnsiLowerCase(site);
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) return false;
    return platform::ui::ShellOpenUrl(site).has_value();
}

std::string TextoSiteInvalido(std::string_view site, std::string_view arquivoIni) {
    return "O endereço do site do Prêmio Marvolento na configuração (URLdoSite) está errado:\r\n'" +
           std::string(site) + "'\r\nEle deve começar com \"http://\" ou \"https://\".\r\n" +
           "Corrija-o no arquivo " + std::string(arquivoIni) + ".";
}

std::string TermosDaPesquisa(std::string_view termos) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // For example, trimmed "a b&" becomes "a+b%26": the blank turns into "+", and '&' is byte
    // 0x26, split into its high nibble 2 and low nibble 6.
    for (char c : Trim(termos)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ') {
            out.push_back('+');
        } else if (Reservado(byte)) {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string EnderecoDePesquisa(std::string_view termos, std::string_view site) {
    return std::string(kMotorDeBusca) + "/search?q=" + TermosDaPesquisa(termos) + "%20site%3A" +
           ReplaceAll(site, "http://", "");
}

std::vector<std::string> ComandoDeLimpeza(const TLimpezaDeFormato& formato) {
    // The three lines are run as one statement; the leading space of the third line keeps it apart
    // from the second. A row is deleted when its Cinsc is not among the entries whose count column
    // is above 0, which also covers entries that are gone.
    return {"DELETE FROM Materiais", "WHERE CodFormato = " + QuotedStr(formato.CodFormato),
            std::string(" AND NOT (Cinsc IN (SELECT Cinsc FROM Trabalhos WHERE ") + formato.Coluna +
                " > 0))"};
}

std::vector<std::string> ArquivosDeTrabalhoFaltando(const std::string& pasta) {
    std::string folder = pasta;
    // Adding a missing trailing "/" makes "dados" and "dados/" look up the same paths.
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    std::vector<std::string> faltando;
    for (const char* arquivo : kArquivosDeTrabalho)
        if (!ArquivoExistente(folder + arquivo)) faltando.emplace_back(arquivo);
    return faltando;
}

std::string TextoArquivosFaltando(const std::string& pasta, const std::vector<std::string>& nomes) {
    std::string lista;
    // Each name is followed by "\r" alone, not "\r\n".
    for (const std::string& nome : nomes) lista += QuotedStr(nome) + "\r";
    return "O diretório " + QuotedStr(pasta) + "\r\n" + "não contem o(s) arquivo(s): " + "\r\n" +
           "\r\n" + lista + "\r\n" + "Tente apontar outro diretório.";
}

bool GaranteArquivosDeDados(const std::string& pasta, TDadosDaJanelaPrincipal& dados,
                            const std::function<void(const std::string&)>& aviso) {
    std::string folder = pasta;
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    // A program making the folder's tables is waited for: its tables are then seen whole.
    TTravaDaPasta trava(folder);
    const std::vector<std::string> faltando = ArquivosDeTrabalhoFaltando(folder);
    if (faltando.empty()) return true;
    // A folder that cannot be written gets no tables of its own.
    if (LeIni(kSecaoIni, "DadosCriados") == "S" || dados.SomenteLeitura()) {
        aviso(TextoArquivosFaltando(folder, faltando));
        return false;
    }
    // If CriaArquivos raises, GravaIni is never reached, so a later start still tries the
    // creation.
    dados.CriaArquivos(folder);
    GravaIni(kSecaoIni, "DadosCriados", "S");
    return true;
}

}  // namespace desk
