// The dialog that takes a new web address of a piece ("Localiza e Insere URL") and the award's
// rules for such addresses.
//
// Films and videocases live on YouTube or Vimeo, radio spots on SoundCloud, presentations on
// SlideShare or similar sites; digital pieces and websites anywhere. ValidaURL corrects what it
// can (scheme, blanks, host, extra parameters), writes every correction back through its
// callback, and shows every message a failing address earns, in order, through the dialog
// service: it never stops at the first failure. The rules are plain functions, so a test runs
// them without a screen; the dialog adds the box, the tip and the buttons.
//
// Guarantees: the dialog's result is Accepted exactly when an address passed ValidaURL, and
// URLInformada then holds it as the box showed it (at most kLimiteDaURL characters); the
// "Verificar o Conteúdo" button hands only http and https addresses to the browser. GUI thread
// only.
#pragma once

#include <QDialog>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "desk/PieceSettings.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace desk {

// Longest address a piece row holds (characters).
inline constexpr size_t kLimiteDaURL = 512;
// Longest identifier after the host prefix.
inline constexpr size_t kMaximoIdVimeo = 9;
inline constexpr size_t kMaximoIdYoutube = 11;

// The kinds of address (the caller's TipoDeURL).
inline constexpr const char* kUrlFilme = "Filme";
inline constexpr const char* kUrlRadio = "Radio";
inline constexpr const char* kUrlDigital = "Digital";
inline constexpr const char* kUrlWebsite = "Website";
inline constexpr const char* kUrlApresentacao = "Apresentacao";
inline constexpr const char* kUrlVideocase = "Videocase";

// The link-shortening service that the long-address message names first.
inline constexpr const char* kEncurtadorDeLinks = "Bitly";

// The copy of the address that ValidaURL takes after its general steps; some failed checks of a
// kind empty it, which switches off the later checks that read it.
extern std::string URLEmExame;

struct TValidacaoURL {
    bool Valida = true;        // the address may be stored
    bool FocoNaCaixa = false;  // a failed check asks for the focus in the address box
};

// Holds the address to the rules of its kind: corrects it in place (each change also goes to
// escreve, when given) and shows the messages of every failed check in order.
TValidacaoURL ValidaURL(std::string& url, std::string_view tipo,
                        const TPrefixosDeServicos& prefixos,
                        const std::function<void(const std::string&)>& escreve = {});

// The exclamation sound and the message about an address longer than kLimiteDaURL.
void AvisaURLLonga();

// The first "https://" in any letter case becomes "http://".
std::string TrocaPrimeiroHttps(std::string_view url);
// The text with ASCII letters in upper case (positions kept).
std::string MaiusculasAscii(std::string_view text);

// The tip shown in the dialog for the kind; empty for digital pieces and websites.
std::string DicaDoTipo(std::string_view tipo);

class TFormInsereURL : public QDialog {
  public:
    explicit TFormInsereURL(std::string tipoDeURL, QWidget* parent = nullptr);

    QLabel* Label2 = nullptr;
    QLabel* LabelCliqueApresentacao = nullptr;
    QLineEdit* EditURL = nullptr;
    QPushButton* BtnVerificar = nullptr;
    QPushButton* BtnImportar = nullptr;
    QPushButton* BtnCancelar = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QTextEdit* RichEditDica = nullptr;

    // The kind of address, set by the caller.
    std::string TipoDeURL;
    // The confirmed address; empty until ValidaURL passed.
    std::string URLInformada;

    void FormCreate();
    void FormActivate();
    void EditURLChange();
    void BtnVerificarClick();
    void BtnImportarClick();
    void BtnCancelarClick();

    // Every way of closing ends here: Accepted when an address was confirmed, else Rejected.
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    bool activated_ = false;
    bool cleaning_ = false;
};

}  // namespace desk
