// Velantrisk screenshots: opens each window of the program in turn over a seeded data folder
// (a company, two agencies and two entries) and saves a picture of it, so that a reviewer can look
// at every window without clicking through.
//
//   velantrisk-screenshots <output folder>
//
// The windows and the data are those of the window tour (JanelasDoPrograma.h): the report preview
// shows the cost form and the sheets printed from it, the check's window the problems it finds in
// the seeded entries. Each picture is <output>/<NN>-<window>.png, taken on the screen the
// platform has (tools/screenshots/screenshots.sh picks its size). The exit code is 0 when every
// window was saved.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tools/screenshots/JanelasDoPrograma.h"

namespace {

// Shows the window (when it was not on the screen yet), lets it paint and saves its picture;
// false when it could not be saved or came out one flat colour.
bool Fotografa(QWidget& janela, const std::string& arquivo) {
    const bool mostrou = !janela.isVisible();
    janela.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QImage imagem = janela.grab().toImage();
    if (mostrou) janela.hide();
    QApplication::processEvents();
    bool pintada = false;
    for (int y = 0; y < imagem.height() && !pintada; y += 3)
        for (int x = 0; x < imagem.width() && !pintada; x += 3)
            pintada = imagem.pixel(x, y) != imagem.pixel(0, 0);
    const bool salva = imagem.save(QString::fromStdString(arquivo));
    std::printf("%s %dx%d%s\n", arquivo.c_str(), imagem.width(), imagem.height(),
                !salva ? " NOT SAVED" : (pintada ? "" : " BLANK"));
    return salva && pintada;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    platform::ui::TApplication application(argc, argv);
    platform::ui::TScriptedDialogsScope dialogos;
    tools::screenshots::TVisita visita;
    visita.Saida = std::filesystem::absolute(argv[1]).string();
    visita.Examinador = [&visita](QWidget& janela, const std::string& nome) {
        return Fotografa(janela, visita.Saida + "/" + tools::screenshots::Prefixo(visita.Numero) +
                                     nome + ".png");
    };
    tools::screenshots::VisitaJanelas(visita);
    std::printf("%d windows, %d failed\n", visita.Numero, visita.Falhas);
    return visita.Falhas == 0 ? 0 : 1;
}
