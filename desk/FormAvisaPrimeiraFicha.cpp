// The first-sheet notice (see FormAvisaPrimeiraFicha.h).
#include "desk/FormAvisaPrimeiraFicha.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "desk/AppState.h"
#include "desk/Controles.h"
#include "desk/ServicosDoDesk.h"
#include "desk/Utilities.h"

namespace desk {

// PathExe is joined to the name with no separator added, so it must already end in one. The year
// text Ano sits between the two fixed parts of the file name.
std::string ModeloDaFichaTecnica() {
    return AppState().PathExe + "PremioMarvolento" + AppState().Ano + "-FichaTecnica.doc";
}

TFormAvisaPrimeiraFicha::TFormAvisaPrimeiraFicha(QWidget* parent) : QDialog(parent) {
    setObjectName("FormAvisaPrimeiraFicha");
    setWindowTitle("Leia, por favor!");

    auto* titulo = new QLabel("Leia, por favor!");
    titulo->setObjectName("Label1");
    QFont grande = titulo->font();
    // The title uses the inherited font scaled 1.8 times, in bold.
    grande.setPointSizeF(grande.pointSizeF() * 1.8);
    grande.setBold(true);
    titulo->setFont(grande);

    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setPlainText(
        "Antes de dar entrada nas inscrições, tenha à mão:\n"
        "- A localização das peças gráficas no seu \n"
        "computador e os links do Youtube, SoundCloud, \n"
        "SlideShare etc;\n"
        "- Os dados das fichas técnicas de cada trabalho.\n"
        "\n"
        "Para facilitar, imprima cópias do\n"
        "Modelo de Ficha Técnica em .doc. que está disponível no \n"
        "diretório de instalação deste aplicativo.");
    // The minimum size follows the memo's font. It is as wide as the widest line of the text plus
    // 40 pixels, and ten lines tall plus 16, so the nine lines of the notice fit without wrapping
    // or scrolling.
    const QFontMetrics metricas(Memo1->font());
    Memo1->setMinimumSize(
        metricas.horizontalAdvance("Modelo de Ficha Técnica em .doc. que está disponível no ") + 40,
        metricas.lineSpacing() * 10 + 16);

    BtnVerFichaTecnica = NovoBotao("&Ver o Modelo de Ficha Técnica.", "BtnVerFichaTecnica");
    BtnProsseguir = NovoBotao("&Já tenho tudo. Pode prosseguir.", "BtnProsseguir");
    BtnCancelar = NovoBotao("&Cancelar a Entrada das Fichas agora.", "BtnCancelar");
    // Enter chooses to go on.
    BtnProsseguir->setDefault(true);
    auto* botoes = new QHBoxLayout;
    botoes->addWidget(BtnVerFichaTecnica);
    botoes->addStretch(1);
    botoes->addWidget(BtnProsseguir);
    botoes->addWidget(BtnCancelar);

    auto* tudo = new QVBoxLayout(this);
    tudo->addWidget(titulo);
    tudo->addWidget(Memo1, 1);
    tudo->addLayout(botoes);
    // Tabbing goes from the two choice buttons to the model button and then to the memo.
    setTabOrder(BtnProsseguir, BtnCancelar);
    setTabOrder(BtnCancelar, BtnVerFichaTecnica);
    setTabOrder(BtnVerFichaTecnica, Memo1);

    AoClicar(BtnVerFichaTecnica, this, [this] { BtnVerFichaTecnicaClick(); });
    // The value passed to done becomes the result of exec(), which is how the caller tells the two
    // choices apart.
    AoClicar(BtnProsseguir, this, [this] { done(kProsseguir); });
    AoClicar(BtnCancelar, this, [this] { done(kCancelar); });
}

void TFormAvisaPrimeiraFicha::BtnVerFichaTecnicaClick() {
    const std::string modelo = ModeloDaFichaTecnica();
    std::error_code erro;
    // The error_code overload does not throw, so a check that fails is treated the same as a
    // missing file.
    if (std::filesystem::is_regular_file(modelo, erro))
        AbreDocumento(modelo);
    else
        AvisaArquivoNaoEncontrado(modelo);
}

}  // namespace desk
