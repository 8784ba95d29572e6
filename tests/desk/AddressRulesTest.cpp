// The address rules of the piece dialogs, as tables: ValidaURL per kind with every message in
// order and the corrected address, the lighter checks of an edited address, the host texts and
// the jury's login taken from the settings file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/FormDigitaURL.h"
#include "desk/FormInsereURL.h"
#include "desk/PieceSettings.h"
#include "desk/Utilities.h"
#include "tests/desk/PieceDialogFixture.h"

using namespace desk;
using testsupport::Alert;
using testsupport::kErrorSound;
using testsupport::kExclamation;
using testsupport::Msg;

namespace {

// Default-constructed prefixes carry the program's own host texts, the same values the settings
// test below expects when no settings file exists.
const TPrefixosDeServicos kPadrao;

// This refusal is an alert rather than a message box, so no sound entry comes before it in the
// expected logs.
const std::string kHttp = Alert("Por favor, digite a URL com o \"http://\".");
const std::string kIndex =
    Msg("Não há necessidade de digitar o \"index.htm\" em endereços de sites!");
// Messages are compared character for character, carriage returns and line feeds included, so any
// change to the dialog text must be copied here exactly.
const std::string kLonga = Msg(
    "Esta URL está superando o limite do campo de 512 caracteres. \r\nVerifique se o endereço "
    "está corretamente representado, ou os jurados não conseguirão ver seu trabalho.\r\n\r\n"
    "SOLUÇÕES (veja com seu suporte de informática):\r\n\r\n1) Use nomes de arquivos menores no "
    "site de destino.\r\n2) No SoundCloud ou no SlideShare, coloque nomes menores no título do "
    "trabalho.\r\n3) Alternativamente, para Apresentações, converta o nome longo para uma URL mais "
    "curta em sites como \"Bitly\", \"TinyURL\" ou similares.");
const std::string kFilme = Msg("A URL do filme deve citar o Youtube ou o Vimeo!");
const std::string kRadio =
    Msg("Leia as \"Dicas Importantes\". A URL dos fonogramas deve ser do SoundCloud!");
const std::string kRetiradas =
    Msg("Foram encontradas informações desnecessárias na URL, que serão retiradas.");
const std::string kSecreta =
    Msg("Não são permitidas apresentações \"secretas\"!\r\rDesbloqueie a apresentação no "
        "Slideshare \re insira a URL correta.");
const std::string kApresentacao =
    Msg("O campo de Apresentação é exclusivo para URLs do SlideShare ou similares.\n\rLinks para "
        "Youtube ou o Vimeo devem ser colocados como Videocases!");
const std::string kVideocase =
    Msg("Videocases devem obrigatoriamente estar no Youtube ou no Vimeo!");
const std::string kVimeo =
    Msg("O formato da URL para o Vimeo deve ser apenas\n\rhttp://vimeo.com/#########.\n\r\n\r"
        "VERIFIQUE:\n\r- O trabalho não deve ser carregado dentro de páginas ou canais.\n\r- O "
        "trabalho não deve ser marcado para impedir \"incorporação\".");
const std::string kYoutube =
    Msg("O formato da URL para o YouTube deve ser apenas\n\rhttp://youtu.be/###########\n\rou\n\r"
        "http://www.youtube.com/watch?v=###########\n\r\n\rVERIFIQUE:\n\r- O trabalho não deve ser "
        "carregado dentro de páginas ou canais.\n\r- Pode haver códigos adicionais, inseridos pelo "
        "YouTube, \n\rcomo \"&&###\" ou \"?###\", que precisem ser retirados.");
// One-letter names keep the case table readable: E is the error sound and X the exclamation logged
// before a notice.
const std::string E = kErrorSound;
const std::string X = kExclamation;

// An address of exactly n characters.
std::string Comprimento(size_t n) {
    // The prefix is 26 characters, so n must be at least 26. For example, Comprimento(512) is the
    // prefix followed by 486 letters "a".
    const std::string start = "http://www.agencia.com.br/";
    return start + std::string(n - start.size(), 'a');
}

class AddressRules : public testsupport::PieceDialogTest {};

}  // namespace

TEST_F(AddressRules, ValidaURLTable) {
    // Each case is named in every failure message, so a broken row can be found in the table.
    struct Case {
        const char* name;
        const char* tipo;
        // The text handed to ValidaURL, which corrects it in place; out is the text expected
        // afterwards, whether or not the address passes. A refused "HTTP" keeps its capitals
        // because only "https" in any case is rewritten, and the YouTube identifier check then
        // fails as well.
        std::string in;
        std::string out;
        bool valida;
        // Whether the caller should put focus back in the box. Some refusals leave it false, such
        // as an address longer than 512 characters, a 12-character film identifier or a 10-digit
        // Vimeo number.
        bool foco;
        // Every sound and message in the order they occur. For "every message in order", the http
        // alert comes first, then the exclamation with the index notice, then the error sound with
        // the host refusal. A radio address elsewhere gets both the radio refusal and the YouTube
        // identifier refusal.
        std::vector<std::string> log;
    } cases[] = {
        // Scheme and the general steps.
        {"https becomes http",
         "Filme",
         "https://www.youtube.com/watch?v=abcdefghijk",
         "http://www.youtube.com/watch?v=abcdefghijk",
         true,
         false,
         {}},
        {"HTTPS in capitals becomes http",
         "Filme",
         "HTTPS://youtu.be/abcdefghijk",
         "http://youtu.be/abcdefghijk",
         true,
         false,
         {}},
        {"HTTP in capitals is refused (and keeps its scheme in the identifier)",
         "Filme",
         "HTTP://youtu.be/abcdefghijk",
         "HTTP://youtu.be/abcdefghijk",
         false,
         true,
         {kHttp, E, kYoutube}},
        {"no scheme",
         "Filme",
         "youtu.be/abcdefghijk",
         "youtu.be/abcdefghijk",
         false,
         true,
         {kHttp}},
        {"blanks removed",
         "Filme",
         "http://youtu.be/ abc def",
         "http://youtu.be/abcdef",
         true,
         false,
         {}},
        {"index.html removed with a notice",
         "Website",
         "http://www.agencia.com.br/index.html",
         "http://www.agencia.com.br",
         true,
         false,
         {X, kIndex}},
        {"index.htm removed with a notice",
         "Digital",
         "http://www.agencia.com.br/caso/index.htm",
         "http://www.agencia.com.br/caso",
         true,
         false,
         {X, kIndex}},
        {"512 characters pass", "Digital", Comprimento(512), Comprimento(512), true, false, {}},
        {"513 characters are refused",
         "Digital",
         Comprimento(513),
         Comprimento(513),
         false,
         false,
         {E, X, kLonga}},
        // Films.
        {"film cut at the first &",
         "Filme",
         "http://www.youtube.com/watch?v=abcdefghijk&feature=share&t=1",
         "http://www.youtube.com/watch?v=abcdefghijk",
         true,
         false,
         {}},
        {"film identifier of 12 characters",
         "Filme",
         "http://youtu.be/abcdefghijkl",
         "http://youtu.be/abcdefghijkl",
         false,
         false,
         {E, kYoutube}},
        {"YouTube without www keeps its host in the identifier",
         "Filme",
         "http://youtube.com/watch?v=abcdefghijk",
         "http://youtube.com/watch?v=abcdefghijk",
         false,
         false,
         {E, kYoutube}},
        {"Vimeo of 9 digits",
         "Filme",
         "http://vimeo.com/123456789",
         "http://vimeo.com/123456789",
         true,
         false,
         {}},
        {"Vimeo of 10 digits",
         "Filme",
         "http://vimeo.com/1234567890",
         "http://vimeo.com/1234567890",
         false,
         false,
         {E, kVimeo}},
        {"Vimeo host with a capital",
         "Filme",
         "http://Vimeo.com/123456789",
         "http://Vimeo.com/123456789",
         false,
         false,
         {E, kVimeo}},
        {"film elsewhere",
         "Filme",
         "http://www.dailymotion.com/video/x7",
         "http://www.dailymotion.com/video/x7",
         false,
         true,
         {E, kFilme}},
        {"every message in order",
         "Filme",
         "HTTP://www.agencia.com.br/index.htm",
         "HTTP://www.agencia.com.br",
         false,
         true,
         {kHttp, X, kIndex, E, kFilme}},
        // Radio.
        {"radio query cut with a notice",
         "Radio",
         "https://soundcloud.com/agencia/spot?in=lista",
         "http://soundcloud.com/agencia/spot",
         true,
         false,
         {kRetiradas}},
        {"radio elsewhere: the query is kept, YouTube's rule still applies",
         "Radio",
         "http://www.youtube.com/watch?v=abcdefghijk?x",
         "http://www.youtube.com/watch?v=abcdefghijk?x",
         false,
         true,
         {E, kRadio, E, kYoutube}},
        // Presentations.
        {"SlideShare's Portuguese host becomes www, secret refused in any case",
         "Apresentacao",
         "http://PT.SlideShare.net/agencia/Secret/caso",
         "http://www.slideshare.net/agencia/Secret/caso",
         false,
         true,
         {E, kSecreta}},
        {"secret and no scheme",
         "Apresentacao",
         "pt.slideshare.net/a/SECRET/b",
         "www.slideshare.net/a/SECRET/b",
         false,
         true,
         {kHttp, E, kSecreta}},
        {"presentation on SlideShare",
         "Apresentacao",
         "https://pt.slideshare.net/agencia/caso",
         "http://www.slideshare.net/agencia/caso",
         true,
         false,
         {}},
        {"presentation on YouTube",
         "Apresentacao",
         "http://youtu.be/abcdefghijk",
         "http://youtu.be/abcdefghijk",
         false,
         true,
         {E, kApresentacao}},
        // Videocases.
        {"videocase cut at the first &",
         "Videocase",
         "http://www.youtube.com/watch?v=abcdefghijk&t=10",
         "http://www.youtube.com/watch?v=abcdefghijk",
         true,
         false,
         {}},
        {"videocase elsewhere",
         "Videocase",
         "http://www.agencia.com.br/case",
         "http://www.agencia.com.br/case",
         false,
         true,
         {E, kVideocase}},
        // Digital pieces and websites: no cut, but the identifier rules hold.
        {"digital on YouTube is not cut",
         "Digital",
         "http://www.youtube.com/watch?v=abcdefghijk&x=1",
         "http://www.youtube.com/watch?v=abcdefghijk&x=1",
         false,
         false,
         {E, kYoutube}},
        {"website anywhere",
         "Website",
         "http://www.agencia.com.br/?pagina=1&b=2",
         "http://www.agencia.com.br/?pagina=1&b=2",
         true,
         false,
         {}},
    };
    // The log is cleared before each case so it holds only that call's entries.
    for (const Case& c : cases) {
        dialogs_->Events.clear();
        std::string url = c.in;
        // The prefixes are passed in, so the host texts come from kPadrao and not from any
        // settings file.
        const TValidacaoURL r = ValidaURL(url, c.tipo, kPadrao);
        EXPECT_EQ(url, c.out) << c.name;
        EXPECT_EQ(r.Valida, c.valida) << c.name;
        EXPECT_EQ(r.FocoNaCaixa, c.foco) << c.name;
        EXPECT_EQ(dialogs_->Log(), c.log) << c.name;
    }
}

TEST_F(AddressRules, EveryCorrectionIsWrittenBackAndTheExaminedCopyIsKept) {
    std::vector<std::string> writes;
    std::string url = "https://pt.slideshare.net/a b/index.html";
    ValidaURL(url, "Apresentacao", kPadrao, [&](const std::string& s) { writes.push_back(s); });
    EXPECT_EQ(writes, (std::vector<std::string>{"http://pt.slideshare.net/a b/index.html",
                                                "http://pt.slideshare.net/ab/index.html",
                                                "http://www.slideshare.net/ab/index.html",
                                                "http://www.slideshare.net/ab"}));
    // URLEmExame keeps the final corrected copy of the address that was examined.
    EXPECT_EQ(URLEmExame, "http://www.slideshare.net/ab");

    url = "http://www.agencia.com.br/x";
    ValidaURL(url, "Radio", kPadrao);
    // A refusal of the radio host leaves the examined copy empty rather than holding the refused
    // address.
    EXPECT_EQ(URLEmExame, "") << "a refused radio address empties the examined copy";
}

// ChecaURLDigitada applies lighter checks than ValidaURL. Film addresses are only lowered to http
// and cut at "&", with no identifier length check, so "abc" and Vimeo "1" pass. Digital pieces are
// not checked at all, not even for a scheme.
TEST_F(AddressRules, EditedAddressChecks) {
    struct Case {
        const char* tipo;
        std::string in;
        std::string out;
        // The call returns true only when nothing was logged. The radio query cut returns false
        // even though the address was merely corrected.
        bool semMensagem;
        std::vector<std::string> log;
    } cases[] = {
        {"Filme",
         "https://www.youtube.com/watch?v=abc&x=1",
         "http://www.youtube.com/watch?v=abc",
         true,
         {}},
        {"Filme", "http://vimeo.com/1", "http://vimeo.com/1", true, {}},
        {"Filme",
         "http://www.agencia.com.br/filme",
         "http://www.agencia.com.br/filme",
         false,
         {E, kFilme}},
        {"Radio",
         "http://soundcloud.com/a/b?in=x",
         "http://soundcloud.com/a/b",
         false,
         {kRetiradas}},
        {"Radio",
         "http://www.agencia.com.br/spot",
         "http://www.agencia.com.br/spot",
         false,
         {E, Msg("A URL do fonograma deve citar o SoundCloud!")}},
        {"Radio",
         "http://soundcloud.com/" + std::string(491, 'a'),
         "http://soundcloud.com/" + std::string(491, 'a'),
         false,
         {E, Msg("A URL do fonograma não pode ter mais que 512 caracteres!\r\nUse um nome menor "
                 "no SoundCloud.")}},
        {"Radio",
         "http://soundcloud.com/" + std::string(490, 'a'),
         "http://soundcloud.com/" + std::string(490, 'a'),
         true,
         {}},
        {"Digital", "qualquer coisa", "qualquer coisa", true, {}},
    };
    for (const Case& c : cases) {
        dialogs_->Events.clear();
        std::string url = c.in;
        EXPECT_EQ(ChecaURLDigitada(url, c.tipo), c.semMensagem) << c.tipo << " " << c.in;
        EXPECT_EQ(url, c.out) << c.in;
        EXPECT_EQ(dialogs_->Log(), c.log) << c.in;
    }
}

TEST_F(AddressRules, OnlyWebAddressesReachTheBrowser) {
    struct Case {
        const char* address;
        bool opened;
    } cases[] = {{"http://youtu.be/abcdefghijk", true},
                 {"HTTPS://www.agencia.com.br/a?b=1&c=2", true},
                 {"  http://vimeo.com/1", true},
                 {"file:///etc/passwd", false},
                 {"/usr/bin/xterm", false},
                 {"javascript:alert(1)", false},
                 {"mailto:a@b.com", false},
                 {"www.agencia.com.br", false},
                 {"", false}};
    for (const Case& c : cases) {
        dialogs_->Events.clear();
        EXPECT_EQ(AbreEnderecoWeb(c.address), c.opened) << c.address;
        const std::vector<std::string> log = dialogs_->Log();
        ASSERT_EQ(log.size(), 1u) << c.address;
        // rfind with position 0 is a starts-with test: the single entry must begin with the
        // browser prefix or with the alert text.
        EXPECT_EQ(log[0].rfind(c.opened ? "url|http" : kHttp, 0), 0u) << c.address << log[0];
    }
}

TEST_F(AddressRules, HostTextsAndJuryLoginComeFromTheSettings) {
    // Without a settings file: the program's own values.
    EXPECT_EQ(PrefixosDeServicos().Vimeo, "vimeo.com/");
    EXPECT_EQ(PrefixosDeServicos().YoutubeWatch, "www.youtube.com/watch?v=");
    EXPECT_EQ(LoginDosJurados(), kLoginDosJuradosPadrao);
    EXPECT_EQ(SenhaDosJurados(), "mirtavelba");

    // Pointing PathExe at the temporary folder and naming the settings file makes GravaIni write
    // there and the readers read back from it.
    AppState().PathExe = temp_.Path();
    AppState().ArquivoIni = "Velantrisk2022.ini";
    GravaIni(kSecaoIni, kChavePrefixoVimeo, "vimeo.com/canal/");
    GravaIni(kSecaoIni, kChaveSenhaDosJurados, "outra-senha");
    // An empty stored login still yields the default, so an empty value cannot replace it.
    GravaIni(kSecaoIni, kChaveLoginDosJurados, "");
    EXPECT_EQ(SenhaDosJurados(), "outra-senha");
    EXPECT_EQ(LoginDosJurados(), kLoginDosJuradosPadrao) << "an empty value reads as the default";
    const TPrefixosDeServicos p = PrefixosDeServicos();
    EXPECT_EQ(p.Vimeo, "vimeo.com/canal/");
    // A key that was not written keeps the program's own value.
    EXPECT_EQ(p.YoutuBe, "youtu.be/");

    std::string url = "http://vimeo.com/canal/123456789";
    EXPECT_TRUE(ValidaURL(url, "Filme", p).Valida);
    // The same address passes with the Vimeo prefix from the settings and fails with the default
    // one, so ValidaURL uses only the prefixes it is given.
    EXPECT_FALSE(ValidaURL(url, "Filme", kPadrao).Valida);
}
