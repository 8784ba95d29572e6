// The checks of a technical sheet, the previous sheet and the histories (see SheetValidation.h).
#include "desk/SheetValidation.h"

#include "desk/AppState.h"
#include "desk/Text.h"
#include "platform/core/FormatSettings.h"

namespace desk {

using M = TMidia;

namespace {

// Builds the effect list of a check.
class TDecisao {
  public:
    // Each builder method appends one effect and returns *this, so calls chain. The editor applies
    // the effects in the order of the calls; for example, Som(true) then Aba(...) plays the error
    // sound before switching the tab. Som(false) gives the warning sound instead.
    TDecisao& Som(bool erro) {
        return Add({.Tipo = erro ? TTipoDeEfeito::SomDeErro : TTipoDeEfeito::SomDeAviso});
    }
    TDecisao& Aba(TAba aba) { return Add({.Tipo = TTipoDeEfeito::MostraAba, .Aba = aba}); }
    TDecisao& Alerta(std::string text) {
        return Add({.Tipo = TTipoDeEfeito::Alerta, .Texto = std::move(text)});
    }
    TDecisao& Mensagem(std::string text) {
        return Add({.Tipo = TTipoDeEfeito::Mensagem, .Texto = std::move(text)});
    }
    TDecisao& Foco(TCaixa caixa, bool abreLista = false) {
        return Add({.Tipo = TTipoDeEfeito::Foco, .Caixa = caixa, .AbreLista = abreLista});
    }
    TDecisao& EscondeBotoes() { return Add({.Tipo = TTipoDeEfeito::EscondeBotoes}); }
    TDecisao& MostraBotoes(TMidias botoes) {
        return Add({.Tipo = TTipoDeEfeito::MostraBotoes, .Botoes = botoes});
    }
    TDecisao& Retira() { return Add({.Tipo = TTipoDeEfeito::RetiraMateriais}); }

    // Recusa and Aceita move the effect list into the result. Call one of them once, as the last
    // call on a TDecisao.
    TValidacao Recusa() { return {false, std::move(efeitos_)}; }
    TValidacao Aceita() { return {true, std::move(efeitos_)}; }

  private:
    TDecisao& Add(TEfeito e) {
        efeitos_.push_back(std::move(e));
        return *this;
    }
    std::vector<TEfeito> efeitos_;
};

// These are the only add buttons the IMP / MID 104-105 branch shows again after hiding them all.
constexpr TMidias kJornalERevista = {M::Jornal, M::Revista};

// The categories that are judged on a presentation or videocase of their own.
bool JulgadaPelaApresentacao(const TCategoria& c) {
    // For example, DES 102 and PRM 300 are judged by their presentation, while DES 201 and PRM 401
    // are not. ValidaMateriais uses this to skip the "add pieces" warning for these categories.
    return c.EhArea("INT") || c.EhArea("MID") || (c.EhArea("DES") && c.NumeroEntre(101, 104)) ||
           (c.EhArea("PRM") && c.NumeroEntre(101, 312));
}

// The cut counts code points, not bytes. For example, "ação" has 4 characters but 6 UTF-8 bytes,
// and size 3 keeps "açã". Cutting on the UTF-32 form never splits a multibyte sequence.
std::string Corta(std::string_view text, int size) {
    std::u32string chars = ToU32(text);
    if (chars.size() > static_cast<size_t>(size)) chars.resize(static_cast<size_t>(size));
    return FromU32(chars);
}

}  // namespace

// Any value other than Informacoes maps to the materials tab.
const char* NomeDaAba(TAba aba) {
    return aba == TAba::Informacoes ? "TabSheetInfo" : "TabSheetMateriais";
}

const char* NomeDaCaixa(TCaixa caixa) {
    switch (caixa) {
        case TCaixa::Nenhuma:
            return "";
        case TCaixa::Categoria:
            return "LookupCategoria";
        case TCaixa::Titulo:
            return "DbComboBoxTitulo";
        case TCaixa::Agencia:
            return "DBLookupComboBoxAgencia";
        case TCaixa::Cliente:
            return "DbComboBoxCliente";
        case TCaixa::Data:
            return "DBEditData";
        case TCaixa::Website:
            return "EditWebsite";
        case TCaixa::Apresentacao:
            return "EditApresentacao";
        case TCaixa::Videocase:
            return "EditVideocase";
    }
    // This is reached only for a value outside the enumerators; Nenhuma already gives the empty
    // name.
    return "";
}

// --- Basic data -------------------------------------------------------------------------------

TValidacao ValidaDadosBasicos(const TDadosBasicos& dados, TConsultaFichas& consulta) {
    // The result is discarded and the call is kept only for its exception. Because it runs before
    // the query, a bad code raises before the company is read.
    AnalisaCategoria(dados.CodCategoria);  // a code that is no category raises here
    const int32_t empresa = consulta.ConsultaInteiro("SELECT Empresa FROM Parm");
    // AppState is written even when a check below fails, and it is written only when the company
    // differs.
    if (empresa != AppState().CodEmpresaAtiva) AppState().CodEmpresaAtiva = empresa;

    struct TCheck {
        bool Falha;
        bool Erro;  // the error sound, else the exclamation sound
        const char* Texto;
        TCaixa Caixa;
        bool AbreLista;
    };
    // This only receives TryStrToDate's output. The check needs just the success flag.
    platform::TDateTime data = 0;
    // The checks are tried in this order and only the first failure is reported. For example, an
    // empty title plus a bad date gives only the title warning. Cliente is the only check that
    // plays the warning sound instead of the error sound.
    const TCheck checks[] = {
        {dados.TextoCategoria.empty(), true, kMsgSemCategoria, TCaixa::Categoria, true},
        {dados.Titulo.empty(), true, kMsgSemTitulo, TCaixa::Titulo, false},
        {dados.Agencia.empty(), true, kMsgSemAgencia, TCaixa::Agencia, true},
        {dados.Cliente.empty(), false, kMsgSemCliente, TCaixa::Cliente, false},
        {!platform::TryStrToDate(dados.Data, data), true, kMsgDataInvalida, TCaixa::Data, false},
    };
    for (const TCheck& check : checks) {
        if (!check.Falha) continue;
        return TDecisao()
            .Som(check.Erro)
            .Aba(TAba::Informacoes)
            .Alerta(check.Texto)
            .Foco(check.Caixa, check.AbreLista)
            .Recusa();
    }
    return TDecisao().Aceita();
}

// --- Pieces -----------------------------------------------------------------------------------

std::string MensagemAdicionePecas(std::string_view campo) {
    return "Adicione as peças para este trabalho \rno campo " + std::string(campo) + ".";
}

std::string MensagemUrlDuplicada(std::string_view videocase, bool digital) {
    const char* campo = digital ? "Digital" : "Filmes";
    const char* papel = digital ? " DIGITAL: " : " FILMES: ";
    return "A URL [" + std::string(videocase) + "] está duplicada nos campos " + campo +
           " e Videocase." + "\r" + "Elimine a que for menos adequada." + "\r\r" + "·" +
           " VIDEOCASE: É uma peça de apoio à compreensão da inscrição, " +
           " normalmente não destinada a ser exibida ao público geral." + "\r\r" + "·" + papel +
           "São peças integrantes da estratégia de comunicação " +
           "para o público alvo do cliente.";
}

std::string MensagemSemHttp(TMidia midia) {
    const char* nome = midia == M::Website        ? "do Website"
                       : midia == M::Apresentacao ? "da Apresentacao"
                                                  : "do Videocase";
    return std::string("Por favor, digite a URL ") + nome + " com o \"http://\".";
}

TValidacao ValidaMateriais(const TPecasDaFicha& pecas) {
    // This is a copy, because AplicaRetirada below works on it. qt refers to the copy's counts, so
    // whatever that step changes is what the later checks read.
    TMateriaisDaFicha ficha = pecas.Ficha;
    const TCategoria c = AnalisaCategoria(ficha.CodCategoria);
    const TContagens& qt = ficha.Qt;
    TDecisao decisao;

    // Only the eight piece media are summed here. Website is added after the purge, and
    // Apresentacao and Videocase are never added.
    int total = 0;
    for (M m :
         {M::Filme, M::Radio, M::Jornal, M::Revista, M::Exterior, M::Digital, M::Promo, M::Design})
        total += qt[m];

    // A series with exactly one piece is refused at once, with no sound or tab. For example, Filme
    // 1 and everything else 0 gives total 1 and is refused. A total of 0 passes this test.
    if (ficha.Isolada == false && total == 1) return decisao.Alerta(kMsgSerieComUmaPeca).Recusa();

    // This only queues a warning and the checks go on; the sheet is not refused here.
    if (!JulgadaPelaApresentacao(c) &&
        qt[M::Website] + total + qt[M::Apresentacao] + qt[M::Videocase] == 0)
        decisao.Aba(TAba::Materiais).Alerta(MensagemAdicionePecas(CampoDeMaterialIndicado(c)));

    // In these categories, all add buttons are hidden first. Then: both media filled is refused
    // with a message, neither filled is refused silently, and a single piece with, say, 2 jornais
    // is refused. When none of these applies, the buttons stay hidden.
    if (c.EhArea("IMP") || (c.EhArea("MID") && c.NumeroEntre(104, 105))) {
        decisao.EscondeBotoes();
        const int jornal = qt[M::Jornal];
        const int revista = qt[M::Revista];
        if (revista > 0 && jornal > 0)
            return decisao.Aba(TAba::Materiais)
                .Alerta(kMsgJornalERevista)
                .MostraBotoes(kJornalERevista)
                .Recusa();
        if (revista == 0 && jornal == 0)
            return decisao.Aba(TAba::Materiais).MostraBotoes(kJornalERevista).Recusa();
        if (ficha.Isolada == true && revista + jornal > 1)
            return decisao.Alerta(kMsgIsoladaComVarias)
                .Aba(TAba::Materiais)
                .MostraBotoes(kJornalERevista)
                .Recusa();
    }

    // Hiding first and then showing leaves only these four add buttons visible.
    if (c.EhArea("TEC") && c.NumeroEntre(301, 304))
        decisao.EscondeBotoes().MostraBotoes({M::Jornal, M::Revista, M::Exterior, M::Promo});

    // This needs a videocase or a presentation. It is only a message, not a refusal, and its list
    // adds INO, BRC and RPB to the categories judged on a presentation.
    if ((c.EhArea("INT") || c.EhArea("INO") || c.EhArea("MID") || c.EhArea("BRC") ||
         c.EhArea("RPB") || (c.EhArea("DES") && c.NumeroEntre(101, 104)) ||
         (c.EhArea("PRM") && c.NumeroEntre(101, 312))) &&
        qt[M::Videocase] == 0 && qt[M::Apresentacao] == 0)
        decisao.Aba(TAba::Materiais).Som(false).Mensagem(kMsgFaltaApresentacao);

    // The film lines are checked first, then the digital lines. break limits each list to one
    // message, so both lists can each add one. The match is exact text, letter case included.
    for (bool digital : {false, true}) {
        const std::vector<std::string>& lista = digital ? pecas.Digitais : pecas.Filmes;
        for (const std::string& linha : lista) {
            if (linha != pecas.Videocase) continue;
            decisao.Som(true)
                .Aba(TAba::Materiais)
                .Mensagem(MensagemUrlDuplicada(pecas.Videocase, digital));
            break;
        }
    }

    // The purge effect is queued after the messages above, so the editor shows them before
    // purging. The next line applies the category's plan to the local copy.
    decisao.Retira();
    AplicaRetirada(PlanoDeRetirada(c), ficha);

    // From here a website counts as a piece. For example, Website 1 and nothing else gives total
    // 1, so neither refusal below fires.
    total += qt[M::Website];

    // A sheet with only a videocase or presentation is refused in these categories. For example,
    // FIL with Videocase 1 and total 0 is refused. MID 101 is exempt.
    if ((c.EhArea("FIL") || c.EhArea("RAD") || c.EhArea("IMP") || c.EhArea("EXT") ||
         c.EhArea("DIG") || c.EhArea("TEC") || (c.EhArea("DES") && c.NumeroEntre(201, 309)) ||
         (c.EhArea("MID") && c.Numero != 101) || (c.EhArea("PRM") && c.NumeroEntre(401, 407))) &&
        total == 0 && (qt[M::Videocase] >= 1 || qt[M::Apresentacao] >= 1))
        return decisao.Alerta(kMsgSoVideocase).Recusa();

    // DES 201-309 with only a videocase was already refused above. This catches the rest of PRM,
    // DIR and DES with no piece at all.
    if ((c.EhArea("PRM") || c.EhArea("DIR") || c.EhArea("DES")) && total == 0)
        return decisao.Aba(TAba::Materiais).Alerta(kMsgRecomendaImagem).Recusa();

    const std::pair<M, const std::string*> enderecos[] = {{M::Website, &pecas.Website},
                                                          {M::Apresentacao, &pecas.Apresentacao},
                                                          {M::Videocase, &pecas.Videocase}};
    // These are matched by index to enderecos, so both arrays must keep the same order.
    const TCaixa caixas[] = {TCaixa::Website, TCaixa::Apresentacao, TCaixa::Videocase};
    for (size_t i = 0; i < std::size(enderecos); ++i) {
        const auto& [midia, texto] = enderecos[i];
        if (qt[midia] > 0 && !texto->empty() && !texto->starts_with("http://"))
            return decisao.Aba(TAba::Materiais)
                .Alerta(MensagemSemHttp(midia))
                .Foco(caixas[i])
                .Recusa();
    }
    // Acceptance still carries any warnings, messages and the purge queued above.
    return decisao.Aceita();
}

// --- The previous sheet -----------------------------------------------------------------------

const TColunaDeTexto kTextosDaFicha[kQtdTextosDaFicha] = {
    {"Titulo", 50},
    {"Parceria", 50},
    {"Cliente", 70},
    {"Produto", 40},
    {"DiretorCriacao", 100},
    {"Planejamento", 100},
    {"Redacao", 140},
    {"DiretorArte", 140},
    {"ProducaoRTVC", 100},
    {"ProducaoGrafica", 100},
    {"TecnologiaDigital", 100},
    {"OutrosAgencia1", 100},
    {"OutrosAgencia2", 100},
    {"OutrosAgencia3", 100},
    {"OutrosAgencia4", 100},
    {"Midia", 100},
    {"Atendimento", 100},
    {"Aprovacao", 120},
    {"ProdutoraFilme", 50},
    {"DiretorFilme", 50},
    {"ProdutoraAudio", 50},
    {"DiretorAudio", 50},
    {"Finalizacao", 50},
    {"EstudioFotografia", 50},
    {"Fotografo", 50},
    {"EstudioIlustracao", 50},
    {"Ilustrador", 50},
    {"ManipulacaoDigital", 50},
    {"OutrosFornecedor1", 100},
    {"OutrosFornecedor2", 100},
    {"OutrosFornecedor3", 100},
    {"OutrosFornecedor4", 100},
};

// indice must be 0..31; there is no bounds check. For example, 2 gives "DbComboBoxCliente".
std::string NomeDaCaixaDeTexto(int indice) {
    return std::string("DbComboBox") + kTextosDaFicha[indice].Coluna;
}

// This is a linear search that rebuilds each name; at most 32 comparisons.
int IndiceDaCaixaDeTexto(std::string_view nomeDaCaixa) {
    for (int i = 0; i < kQtdTextosDaFicha; ++i)
        if (NomeDaCaixaDeTexto(i) == nomeDaCaixa) return i;
    return -1;
}

std::optional<std::string> TFichaAnterior::ValorDaCaixa(std::string_view nomeDaCaixa) const {
    int i = IndiceDaCaixaDeTexto(nomeDaCaixa);
    // Controls that are not text boxes get nullopt rather than an empty text.
    if (i < 0) return std::nullopt;
    return Textos[static_cast<size_t>(i)];
}

TFichaAnterior& FichaAnterior() {
    // This is a function-local static, created on the first call and shared by every caller.
    static TFichaAnterior ficha;
    return ficha;
}

void GuardaFichaAnterior(const TTextosDaFicha& textos,
                         std::optional<platform::TDateTime> primVeiculacao) {
    TFichaAnterior& anterior = FichaAnterior();
    for (size_t i = 0; i < textos.size(); ++i)
        anterior.Textos[i] = Corta(textos[i], kTextosDaFicha[i].Tamanho);
    anterior.PrimVeiculacao = primVeiculacao;
}

// --- Histories --------------------------------------------------------------------------------

THistoricos::THistoricos() {
    for (platform::TStringList& lista : Listas) {
        // These are set before any Add, so the lists filled later drop repeated texts.
        lista.SetDuplicates(platform::TDuplicates::dupIgnore);
        lista.SetSorted(true);
    }
}

THistoricos CarregaHistoricos(TConsultaFichas& consulta, int32_t codEmpresa) {
    std::vector<std::string> colunas;
    // The columns are requested in table order, so linha[i] lands in Listas[i].
    for (const TColunaDeTexto& c : kTextosDaFicha) colunas.emplace_back(c.Coluna);
    THistoricos out;
    const auto linhas = consulta.Linhas(
        {"SELECT * FROM Trabalhos WHERE CodEmpresa = " + std::to_string(codEmpresa)}, colunas);
    for (const std::vector<std::string>& linha : linhas)
        for (size_t i = 0; i < out.Listas.size() && i < linha.size(); ++i)
            out.Listas[i].Add(linha[i]);
    return out;
}

std::vector<std::pair<int, std::string>> AtualizaHistoricos(THistoricos& historicos,
                                                            const TTextosDaFicha& textos) {
    std::vector<std::pair<int, std::string>> adicionados;
    // This starts at 1, so Titulo is never added. An empty text is treated like any other and is
    // added once if absent.
    for (int i = 1; i < kQtdTextosDaFicha; ++i) {  // Titulo (0) keeps its list
        platform::TStringList& lista = historicos.Listas[static_cast<size_t>(i)];
        const std::string& texto = textos[static_cast<size_t>(i)];
        if (lista.IndexOf(texto) >= 0) continue;
        lista.Add(texto);
        // These pairs let the caller add the same texts to the visible boxes.
        adicionados.emplace_back(i, texto);
    }
    return adicionados;
}

}  // namespace desk
