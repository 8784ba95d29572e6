// The main window's rules as plain functions, callable without a screen: which menu items, tool
// buttons and tool bar pieces a state of the data allows, the addresses of the award site's
// pages, the address of the site search, the statements of the clean-up of piece rows, the
// check that the working tables are in the data folder, and the caption.
//
// Guarantees: the functions read no setting and show nothing, except GaranteArquivosDeDados,
// which reads and writes the setting "DadosCriados" and reports through the caller's notice.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace desk {

class TDadosDaJanelaPrincipal;

// --- Menu state -------------------------------------------------------------------------------

// What the menu state depends on.
struct TFatosDosMenus {
    bool ExistemEmpresas = false;      // at least one company is registered
    bool VariasEmpresas = false;       // more than one company is registered
    bool EmpresaTemTrabalhos = false;  // the active company has at least one entry
    bool GradeDeFichasAberta = false;  // the sheet grid or the problem list is open
    bool SomenteLeitura = false;       // the data folder cannot be written
};

struct TEstadoDoItem {
    bool Enabled = true;
    bool Visible = true;
    bool operator==(const TEstadoDoItem&) const = default;
};

// The state of every item, tool button, label and tool bar piece the rules decide, by name
// (menuArquivosNovaFicha, ToolBtnAtiva, LabelFinalizar, Divider1, ...). Items that the rules do
// not name are always available.
std::map<std::string, TEstadoDoItem> EstadoDosMenus(const TFatosDosMenus& fatos);

// The notice, once at the start, that the data folder cannot be written and that the program
// only shows the data.
std::string TextoDadosSomenteLeitura(std::string_view pasta, std::string_view ano);

// The main window's caption: "Velantrisk " + Ano, followed by " - [" + company + "]" when a
// company name is given.
std::string TituloDaJanela(std::string_view ano, std::string_view empresa = {});

// --- The award site ---------------------------------------------------------------------------

// One document of the site, reached from the menu "&Documentos no Site".
struct TDocumentoDoSite {
    const char* Nome;     // the menu item's name
    const char* Caption;  // the menu item's caption
    const char* Caminho;  // the path after "/qz" + Ano; "<ano>" stands for the edition year
    bool Regulamento;     // under "&B - Regulamentos das Premiações"
};

inline constexpr TDocumentoDoSite kDocumentosDoSite[] = {
    {"menuDocumentosInfoGerais", "&A - Informações Gerais do Prêmio Marvolento", "-info-gerais",
     false},
    {"menuDocumentosMarvolentoMidiasIntegradas", "&A - Prêmio Marvolento Mídias Integradas",
     "-midiasintegradas", true},
    {"menuDocumentosMarvolentoBrandedContent", "&B - Prêmio Marvolento Branded Content",
     "-brandedcontent", true},
    {"menuDocumentosMarvolentoDesign", "&C - Prêmio Marvolento Design", "-design", true},
    {"menuDocumentosMarvolentoDigital", "&D - Prêmio Marvolento Digital", "-digital", true},
    {"menuDocumentosMarvolentoFilmes", "&E - Prêmio Marvolento Filme", "-filme", true},
    {"menuDocumentosMarvolentoInovacao", "&F - Prêmio Marvolento Inovação", "-inovacao", true},
    {"menuDocumentosMarvolentoMarketingDireto", "&G - Prêmio Marvolento Marketing Direto",
     "-marketingdireto", true},
    {"menuDocumentosMarvolentoMidia", "&H - Prêmio Marvolento Mídia", "-midia", true},
    {"menuDocumentosMarvolentoMidiaExterior", "&I - Prêmio Marvolento Mídia Exterior",
     "-midiaexterior", true},
    {"menuDocumentosMarvolentoMidiaImpressa", "&J - Prêmio Marvolento Mídia Impressa",
     "-midiaimpressa", true},
    {"menuDocumentosMarvolentoPromo", "&K - Prêmio Marvolento Promo e Live", "-promolive", true},
    {"menuDocumentosMarvolentoRadio", "&L - Prêmio Marvolento Rádio", "-radio", true},
    {"menuDocumentosMarvolentoRP", "&M - Prêmio Marvolento RP", "-rp", true},
    {"menuDocumentosMarvolentoTecnica", "&N - Prêmio Marvolento Técnica", "-tecnica", true},
    {"menuDocumentosRegionais", "&C - As Regionais", "-regionais", false},
    {"menuDocumentosComoPrepararSeusMateriais", "&D - Como Preparar Seus Materiais",
     "-materiais-a-apresentar", false},
    {"menuDocumentosDicasedeComoPrepararApresentacoes",
     "&E - Dicas e Exemplos de Como Preparar as suas Apresentações",
     "-dicas-para-boas-apresentacoes", false},
    {"menuDocumentosModeloDaFichaTecnica", "&F - Modelo da Ficha Técnica (em .doc)",
     "/PremioMarvolento<ano>-FichaTecnica.doc", false},
};

// The address of a document: site + "/qz" + ano + its path.
std::string EnderecoDoDocumento(std::string_view site, std::string_view ano,
                                const TDocumentoDoSite& documento);
// The page where the files are sent: site + "/qz" + ano + "/qz" + ano +
// "_carta-de-inscricao.html".
std::string EnderecoDeEnvio(std::string_view site, std::string_view ano);

// The site setting is a web address the browser may open: "http://" or "https://" (any letter
// case) followed by a host.
bool SiteValido(std::string_view site);
// What the user is told when it is not.
std::string TextoSiteInvalido(std::string_view site, std::string_view arquivoIni);

// The web search engine of the site search.
inline constexpr const char* kMotorDeBusca = "https://www.google.com";
// The search terms as they go into the address: trimmed; every blank a "+"; letters, digits and
// "-", ".", "_", "~" as they are; every other byte of the UTF-8 text as "%" and two hex digits.
std::string TermosDaPesquisa(std::string_view termos);
// The address of a search of the site: kMotorDeBusca + "/search?q=" + the encoded terms +
// "%20site%3A" + the site with every "http://" removed.
std::string EnderecoDePesquisa(std::string_view termos, std::string_view site);

// --- Clean-up of piece rows -------------------------------------------------------------------

// One format of the clean-up: its code, the count column of Trabalhos (as the program has always
// written it) and the progress shown after its statement.
struct TLimpezaDeFormato {
    const char* CodFormato;
    const char* Coluna;
    int Progresso;
};

inline constexpr TLimpezaDeFormato kLimpezaDeMateriais[] = {
    {"FIL", "QtFilme", 10},     {"RAD", "QTRadio", 20},         {"JOR", "QtJornal", 30},
    {"REV", "QtRevista", 40},   {"EXT", "QtExterior", 50},      {"PRM", "QtPromo", 60},
    {"DES", "QtDesign", 70},    {"DIG", "QtDigital", 75},       {"WEB", "QtWebsite", 80},
    {"APR", "QtApresentacao", 90}, {"CAS", "QtVideocase", 100},
};

// The statement that deletes the rows of Materiais of the format whose entry is gone or has no
// pieces of that format any more (rows of every company).
std::vector<std::string> ComandoDeLimpeza(const TLimpezaDeFormato& formato);

// --- Working tables and piece folders ---------------------------------------------------------

// The data files of the six working tables, in the order they are looked for.
inline constexpr const char* kArquivosDeTrabalho[] = {"Agencias.dat",  "Empresas.dat",
                                                      "Faixas.dat",    "Materiais.dat",
                                                      "Parm.dat",      "Trabalhos.dat"};

// The names of the working tables' data files missing in the folder (a name that differs only in
// letter case counts as present).
std::vector<std::string> ArquivosDeTrabalhoFaltando(const std::string& pasta);
// The message about them: "O diretório '" + folder + "'\r\nnão contem o(s) arquivo(s): \r\n\r\n"
// + each name in single quotes followed by "\r" + "\r\nTente apontar outro diretório.".
std::string TextoArquivosFaltando(const std::string& pasta, const std::vector<std::string>& nomes);

// Makes sure the working tables are in the folder: true when they are, or when they were created
// (the first time: the setting "DadosCriados" is not "S"; it is written "S" after the creation).
// When the tables were created before, or the folder cannot be written (nothing is created in
// it), and some are missing, it hands the message to the notice and answers false; a failing creation raises its error and leaves the setting as it was.
bool GaranteArquivosDeDados(const std::string& pasta, TDadosDaJanelaPrincipal& dados,
                            const std::function<void(const std::string&)>& aviso);

// The piece folders under the data folder, in the order they are created.
inline constexpr const char* kPastasDeMidia[] = {"design", "exterior", "impressas", "promo"};

}  // namespace desk
