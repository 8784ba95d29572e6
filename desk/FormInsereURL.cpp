// The new-address dialog and the address rules (see FormInsereURL.h).
#include "desk/FormInsereURL.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "desk/Controles.h"
#include "desk/Text.h"
#include "desk/TextHelpers.h"
#include "desk/Utilities.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace desk {

// Rewritten by every ValidaURL call right after its general steps, whatever the outcome. After a
// call it holds that call's corrected address, or nothing where a failed check of the kind emptied
// it.
std::string URLEmExame;

namespace {

using platform::ui::ShowMessage;

// Plain byte search, case-sensitive; an empty part is always found.
bool Contem(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Counts the elements of ToU32's result rather than the bytes of the text, so the limits below are
// counted in characters.
size_t Caracteres(std::string_view text) {
    return ToU32(text).size();
}

// The first occurrence of what, in any letter case (ASCII), replaced by with.
std::string TrocaPrimeiroSemCaixa(std::string_view text, std::string_view what,
                                  std::string_view with) {
    const size_t at = MaiusculasAscii(text).find(MaiusculasAscii(what));
    if (at == std::string::npos) return std::string(text);
    return std::string(text.substr(0, at)) + std::string(with) +
           std::string(text.substr(at + what.size()));
}

// Shows the box without a sound; Erro below plays the error sound first.
void Mensagem(const std::string& text) {
    ShowMessage(text);
}

void Erro(const std::string& text) {
    SomDeErro();
    ShowMessage(text);
}

// Built from the same prefixes that the identifier check in ValidaURL strips, so the address shown
// as the model matches what the check expects.
std::string MensagemVimeo(const TPrefixosDeServicos& p) {
    return "O formato da URL para o Vimeo deve ser apenas\n\rhttp://" + p.Vimeo +
           "#########.\n\r\n\rVERIFIQUE:\n\r- O trabalho não deve ser carregado dentro de páginas "
           "ou canais.\n\r- O trabalho não deve ser marcado para impedir \"incorporação\".";
}

std::string MensagemYoutube(const TPrefixosDeServicos& p) {
    return "O formato da URL para o YouTube deve ser apenas\n\rhttp://" + p.YoutuBe +
           "###########\n\rou\n\rhttp://" + p.YoutubeWatch +
           "###########\n\r\n\rVERIFIQUE:\n\r- O trabalho não deve ser carregado dentro de "
           "páginas ou canais.\n\r- Pode haver códigos adicionais, inseridos pelo YouTube, "
           "\n\rcomo \"&&###\" ou \"?###\", que precisem ser retirados.";
}

}  // namespace

// Every byte outside a–z is left as it is, UTF-8 sequences included, so the result has the input's
// length and positions.
std::string MaiusculasAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string TrocaPrimeiroHttps(std::string_view url) {
    return TrocaPrimeiroSemCaixa(url, "https://", "http://");
}

void AvisaURLLonga() {
    SomDeAviso();
    Mensagem(std::string("Esta URL está superando o limite do campo de ") + "512" +
             " caracteres. " + "\r\n" + "Verifique se o endereço está corretamente representado, " +
             "ou os jurados não conseguirão ver seu trabalho." + "\r\n\r\n" +
             "SOLUÇÕES (veja com seu suporte de informática):" + "\r\n\r\n" +
             "1) Use nomes de arquivos menores no site de destino." + "\r\n" +
             "2) No SoundCloud ou no SlideShare, coloque nomes menores no título do trabalho." +
             "\r\n" +
             "3) Alternativamente, para Apresentações, converta o nome longo para uma URL mais "
             "curta em sites " +
             "como \"" + kEncurtadorDeLinks + "\", \"TinyURL\" ou similares.");
}

TValidacaoURL ValidaURL(std::string& url, std::string_view tipo,
                        const TPrefixosDeServicos& prefixos,
                        const std::function<void(const std::string&)>& escreve) {
    // Starts valid; each failed check only clears Valida, so the later checks still run and show
    // their messages too.
    TValidacaoURL r;
    // Only a real change reaches escreve, so the caller's box is rewritten once per correction and
    // never with the same text.
    auto muda = [&](std::string novo) {
        if (novo == url) return;
        url = std::move(novo);
        if (escreve) escreve(url);
    };
    // Once set, FocoNaCaixa stays set even when a later failure passes false.
    auto recusa = [&](bool foco) {
        r.Valida = false;
        if (foco) r.FocoNaCaixa = true;
    };

    // General steps.
    muda(TrocaPrimeiroHttps(url));
    muda(ReplaceAll(url, " ", ""));
    // Only the first occurrence of the SlideShare prefix, in any letter case, becomes the
    // prefixos.SlideShareWww form.
    muda(TrocaPrimeiroSemCaixa(url, prefixos.SlideSharePt, prefixos.SlideShareWww));
    if (url.rfind("http://", 0) != 0) {
        Alerta(kEnderecoSemHttp);
        recusa(true);
    }
    if (Contem(url, "index.htm")) {
        SomDeAviso();
        Mensagem("Não há necessidade de digitar o \"index.htm\" em endereços de sites!");
        // "/index.html" goes before "/index.htm": in the other order the shorter text would match
        // inside "/index.html" and leave a stray "l". Each call removes only the first occurrence.
        muda(ReplaceFirst(url, "/index.html", ""));
        muda(ReplaceFirst(url, "/index.htm", ""));
    }
    // Measured after every correction above; an address that is too long fails without asking for
    // the focus.
    if (Caracteres(url) > kLimiteDaURL) {
        SomDeErro();
        AvisaURLLonga();
        recusa(false);
    }
    // The kind checks below read this snapshot rather than url.
    URLEmExame = url;

    // The rules of each kind.
    if (tipo == kUrlFilme) {
        muda(TrocaPrimeiroHttps(url));
        if (Contem(MaiusculasAscii(url), "YOUTU") && Contem(url, "&"))
            muda(url.substr(0, url.find('&')));
        const std::string upper = MaiusculasAscii(url);
        if (!Contem(upper, "VIMEO") && !Contem(upper, "YOUTU")) {
            Erro("A URL do filme deve citar o Youtube ou o Vimeo!");
            recusa(true);
        }
    } else if (tipo == kUrlRadio) {
        muda(TrocaPrimeiroHttps(url));
        // On failure URLEmExame is emptied, which switches off the '?' step below for this call.
        if (!Contem(MaiusculasAscii(url), "SOUNDCLOUD")) {
            Erro("Leia as \"Dicas Importantes\". A URL dos fonogramas deve ser do SoundCloud!");
            URLEmExame.clear();
            recusa(true);
        }
        const size_t p = URLEmExame.find('?');
        if (Contem(MaiusculasAscii(URLEmExame), "SOUNDCLOUD") && p != std::string::npos) {
            Mensagem("Foram encontradas informações desnecessárias na URL, que serão retiradas.");
            muda(url.substr(0, std::min(p, url.size())));
        }
    } else if (tipo == kUrlApresentacao) {
        std::string upper = MaiusculasAscii(URLEmExame);
        if (Contem(upper, "/SECRET/") && Contem(upper, "SLIDESHARE")) {
            Erro(
                "Não são permitidas apresentações \"secretas\"!\r\rDesbloqueie a apresentação no "
                "Slideshare \re insira a URL correta.");
            URLEmExame.clear();
            recusa(true);
        }
        // Recomputed from URLEmExame, so after the secret-presentation failure emptied it, the
        // Vimeo/YouTube message is not shown as well.
        upper = MaiusculasAscii(URLEmExame);
        if (Contem(upper, "VIMEO") || Contem(upper, "YOUTU")) {
            Erro(
                "O campo de Apresentação é exclusivo para URLs do SlideShare ou similares.\n\r"
                "Links para Youtube ou o Vimeo devem ser colocados como Videocases!");
            URLEmExame.clear();
            recusa(true);
        }
    } else if (tipo == kUrlVideocase) {
        const std::string upper = MaiusculasAscii(URLEmExame);
        // An empty address skips the host test here.
        if (!URLEmExame.empty() && !Contem(upper, "VIMEO") && !Contem(upper, "YOUTU")) {
            Erro("Videocases devem obrigatoriamente estar no Youtube ou no Vimeo!");
            recusa(true);
        }
        // A YouTube videocase is cut at its first '&', as films are above.
        const size_t p = URLEmExame.find('&');
        if (Contem(MaiusculasAscii(URLEmExame), "YOUTU") && p != std::string::npos)
            muda(url.substr(0, std::min(p, url.size())));
    }

    // The identifier left after the scheme and the host prefix, for every kind.
    std::string copia = url;
    // Runs for every kind, Digital and Website included. Both schemes and the Vimeo prefix are
    // stripped from a copy, which leaves the identifier: the prefix followed by "1234567890"
    // leaves ten characters and fails.
    if (Contem(MaiusculasAscii(copia), "VIMEO")) {
        copia = ReplaceAll(ReplaceAll(ReplaceAll(copia, "http://", ""), "https://", ""),
                           prefixos.Vimeo, "");
        if (Caracteres(copia) > kMaximoIdVimeo) {
            Erro(MensagemVimeo(prefixos));
            recusa(false);
        }
    }
    // Works on copia, which the Vimeo step may already have stripped; either YouTube prefix is
    // removed, and more than kMaximoIdYoutube characters fail.
    if (Contem(MaiusculasAscii(copia), "YOUTU")) {
        copia = ReplaceAll(ReplaceAll(copia, "http://", ""), "https://", "");
        copia = ReplaceAll(ReplaceAll(copia, prefixos.YoutuBe, ""), prefixos.YoutubeWatch, "");
        if (Caracteres(copia) > kMaximoIdYoutube) {
            Erro(MensagemYoutube(prefixos));
            recusa(false);
        }
    }
    // url carries every correction even when Valida is false.
    return r;
}

// Compared with the kind constants; Digital, Website and any other text get the empty tip.
std::string DicaDoTipo(std::string_view tipo) {
    if (tipo == kUrlFilme)
        return "» Filmes devem ser inscritos através da URL da peça no Youtube ou no Vimeo.\r» "
               "Não insira URLs de canais nem playlists. Cada filme deve ter a sua URL inserida "
               "separadamente.\r» Certifique-se que este vídeo não tenha claquete.\r» O vídeo "
               "pode ser \"não-listado\" (não aparecer em busca pública), mas deve estar SEM "
               "SENHA de acesso ou obrigatoriedade de login.";
    if (tipo == kUrlRadio)
        return "» Fonogramas devem ser inscritos através da URL da peça no SoundCloud.\r» Não "
               "insira URLs de canais nem playlists. Cada fonograma deve ter a sua URL inserida "
               "separadamente.";
    if (tipo == kUrlApresentacao)
        return "» Apresentações devem ser inscritas, através de suas URLs em sites como o Google "
               "Docs (O NOSSO RECOMENDADO, porque permite vídeos e links),\rSlideshare ou "
               "AuthorStream.\r» NÃO USE sites como WeTransfer e similares, que obriguem ao "
               "download da apresentação. O material deve ser exibido diretamente na tela ao "
               "clicarmos no link.";
    if (tipo == kUrlVideocase)
        return "» Videocases devem ser inscritos através da URL da peça no Youtube ou no "
               "Vimeo.\r» Os videocases não devem exceder 3 minutos de duração.\r» O vídeo pode "
               "ser \"não-listado\" (não aparecer em busca pública), mas deve estar SEM SENHA de "
               "acesso ou obrigatoriedade de login.";
    return {};
}

// ---------------------------------------------------------------------------------------------

TFormInsereURL::TFormInsereURL(std::string tipoDeURL, QWidget* parent)
    : QDialog(parent), TipoDeURL(std::move(tipoDeURL)) {
    setObjectName("FormInsereURL");
    setWindowTitle("Localiza e Insere URL");

    // fromUtf8 keeps the accented letters of the instruction text.
    Label2 = new QLabel(QString::fromUtf8(
        "Use o seu navegador para localizar na internet a página que você quer adicionar.\n"
        "Copie a URL e cole no campo abaixo. O endereço será importado quando você clicar em "
        "\"Confirmar URL\"."));
    Label2->setObjectName("Label2");
    Label2->setWordWrap(true);
    LabelCliqueApresentacao = new QLabel("(Inclua o http:// no endereço da URL)");
    LabelCliqueApresentacao->setObjectName("LabelCliqueApresentacao");
    EditURL = new QLineEdit;
    EditURL->setObjectName("EditURL");
    EditURL->setMinimumWidth(480);
    Label2->setBuddy(EditURL);
    LabelCliqueApresentacao->setBuddy(EditURL);
    BtnVerificar = NovoBotao(QString::fromUtf8("Verificar o Conteúdo"), "BtnVerificar");
    BtnImportar = NovoBotao("Confirmar &URL", "BtnImportar");
    BtnCancelar = NovoBotao("&Cancelar", "BtnCancelar");
    // Both stay off until the first change of the box enables them in EditURLChange.
    BtnVerificar->setEnabled(false);
    BtnImportar->setEnabled(false);
    // Enter in the address box confirms.
    BtnImportar->setDefault(true);
    GroupBox1 = new QGroupBox("Dicas Importantes! ");
    GroupBox1->setObjectName("GroupBox1");
    RichEditDica = new QTextEdit;
    RichEditDica->setObjectName("RichEditDica");
    RichEditDica->setReadOnly(true);
    RichEditDica->setFrameShape(QFrame::NoFrame);
    RichEditDica->setFocusPolicy(Qt::NoFocus);

    auto* dica = new QVBoxLayout(GroupBox1);
    dica->addWidget(RichEditDica);
    auto* botoes = new QHBoxLayout;
    botoes->addWidget(BtnVerificar);
    botoes->addStretch(1);
    botoes->addWidget(BtnImportar);
    botoes->addWidget(BtnCancelar);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label2);
    layout->addWidget(LabelCliqueApresentacao);
    layout->addWidget(EditURL);
    layout->addLayout(botoes);
    layout->addWidget(GroupBox1, 1);
    setTabOrder(EditURL, BtnVerificar);
    setTabOrder(BtnVerificar, BtnImportar);
    setTabOrder(BtnImportar, BtnCancelar);
    resize(620, 380);

    using platform::ui::Guarded;
    // Every text change, whether typed or set by code, runs EditURLChange.
    connect(EditURL, &QLineEdit::textChanged, this,
            Guarded([this](const QString&) { EditURLChange(); }));
    AoClicar(BtnVerificar, this, [this] { BtnVerificarClick(); });
    AoClicar(BtnImportar, this, [this] { BtnImportarClick(); });
    AoClicar(BtnCancelar, this, [this] { BtnCancelarClick(); });
    // Runs last, so URLInformada starts empty and done rejects until an address is confirmed.
    FormCreate();
}

void TFormInsereURL::FormCreate() {
    URLInformada.clear();
}

void TFormInsereURL::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The tip goes in once: activating the dialog again (after a message) adds nothing.
    if (!activated_) {
        activated_ = true;
        FormActivate();
    }
}

void TFormInsereURL::FormActivate() {
    QPalette palette = RichEditDica->palette();
    // The read-only tip gets the group box's window colour as its base, so it reads as a label and
    // not as an edit box.
    palette.setColor(QPalette::Base, GroupBox1->palette().color(QPalette::Window));
    RichEditDica->setPalette(palette);
    const std::string dica = DicaDoTipo(TipoDeURL);
    // The tip is empty for Digital and Website, which leaves the box blank.
    if (!dica.empty())
        RichEditDica->append(QString::fromStdString(platform::ui::ToDisplayText(dica)));
    EditURL->setFocus();
}

void TFormInsereURL::EditURLChange() {
    // The setText below emits textChanged again; the flag stops that nested run from cleaning a
    // second time.
    if (cleaning_) return;
    const std::string text = EditURL->text().toStdString();
    if (!text.empty()) {
        const std::string cleaned = LimpaTexto(text, "URL");
        if (cleaned != text) {
            // Characters before the cursor that went, so the cursor stays where the user typed.
            const int cursor = EditURL->cursorPosition();
            // Only the text before the cursor matters, taken as characters so that the index
            // matches the cursor position.
            const std::u32string before = ToU32(text).substr(0, static_cast<size_t>(cursor));
            const std::u32string all = ToU32(cleaned);
            // A greedy in-order match of that prefix against the cleaned text. Say cleaning turns
            // "ab c" into "abc" with the cursor at 4: a and b match, the blank does not, c
            // matches, and the cursor goes to 3.
            size_t kept = 0;
            for (char32_t c : before)
                if (kept < all.size() && all[kept] == c) ++kept;
            cleaning_ = true;
            EditURL->setText(QString::fromStdString(cleaned));
            EditURL->setCursorPosition(static_cast<int>(kept));
            cleaning_ = false;
        }
    }
    // Any change, even one that empties the box, enables both buttons.
    BtnVerificar->setEnabled(true);
    BtnImportar->setEnabled(true);
}

void TFormInsereURL::BtnVerificarClick() {
    AbreEnderecoWeb(EditURL->text().toStdString());
}

void TFormInsereURL::BtnImportarClick() {
    std::string url = EditURL->text().toStdString();
    // ValidaURL corrects its own copy, and the callback writes each correction into the box, which
    // runs EditURLChange again.
    const TValidacaoURL result =
        ValidaURL(url, TipoDeURL, PrefixosDeServicos(), [this](const std::string& corrected) {
            EditURL->setText(QString::fromStdString(corrected));
        });
    if (!result.Valida) {
        // On failure the dialog stays open, and the focus moves only when a check asked for it.
        if (result.FocoNaCaixa) EditURL->setFocus();
        return;
    }
    // Read from the box and not from url, so the stored text is what the box shows after the
    // callback's writes and EditURLChange's cleaning.
    URLInformada = EditURL->text().toStdString();
    done(Accepted);
}

void TFormInsereURL::BtnCancelarClick() {
    done(Rejected);
}

// The requested result is ignored. While URLInformada is empty even done(Accepted) yields
// Rejected, so the close box, Escape and Cancel all reject, and the result depends on URLInformada
// alone.
void TFormInsereURL::done(int) {
    QDialog::done(URLInformada.empty() ? Rejected : Accepted);
}

}  // namespace desk
