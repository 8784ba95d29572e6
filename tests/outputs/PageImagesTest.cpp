// The web page's link pictures: the GIF writer read back by Qt's own GIF reader (every frame,
// pixel for pixel, its time and the endless loop, over pictures that make the LZW code grow to
// 12 bits and start its table again), the two pictures the build puts beside the program, and
// the page's writer adding the ones a program folder lacks.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "outputs/GifAnimado.h"
#include "outputs/ImagensDaPagina.h"
#include "outputs/PaginaDaEmpresa.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/outputs/PageFixture.h"

namespace {

using namespace outputs;

struct Lido {
    std::vector<QImage> Quadros;
    std::vector<int> Tempos;  // milliseconds
    int Voltas = 0;
    QSize Tamanho;
};

// The GIF as Qt's reader takes it.
Lido LeGif(const std::string& bytes) {
    QByteArray dados(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&dados);
    buffer.open(QIODevice::ReadOnly);
    QImageReader leitor(&buffer, "gif");
    Lido lido;
    lido.Tamanho = leitor.size();
    lido.Voltas = leitor.loopCount();
    while (true) {
        QImage quadro = leitor.read();
        if (quadro.isNull()) break;
        lido.Quadros.push_back(quadro.convertToFormat(QImage::Format_RGB32));
        lido.Tempos.push_back(leitor.nextImageDelay());
    }
    return lido;
}

std::string LeArquivo(const std::string& path) {
    return testsupport::ReadWholeFile(path);
}

TEST(GifWriter, QtsReaderDecodesEveryFrameAsWritten) {
    // A fixed sequence, so that the noise is the same at every run.
    uint32_t semente = 12345;
    auto aleatorio = [&semente] {
        semente = semente * 1103515245u + 12345u;
        return static_cast<uint8_t>(semente >> 16);
    };
    struct Caso {
        const char* nome;
        uint16_t largura, altura;
        size_t cores;
        int quadros;
        bool ruido;  // every pixel its own colour: codes reach 12 bits and the table restarts
    } casos[] = {
        {"one pixel, one colour", 1, 1, 1, 1, false},
        {"two colours: the narrowest code", 5, 3, 2, 2, false},
        {"three colours: a palette padded to four", 7, 4, 3, 1, false},
        {"long runs of one colour", 300, 200, 16, 2, false},
        {"noise over 256 colours", 97, 61, 256, 3, true},
        {"noise as wide as tall", 181, 181, 256, 1, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::vector<uint32_t> paleta;
        for (size_t i = 0; i < c.cores; ++i)
            paleta.push_back(static_cast<uint32_t>((i * 37 % 256) << 16 | (i * 91 % 256) << 8 |
                                                   (255 - i)));
        std::vector<TQuadroGif> quadros;
        for (int q = 0; q < c.quadros; ++q) {
            TQuadroGif quadro;
            quadro.Centesimos = static_cast<uint16_t>(10 + q * 5);
            for (int y = 0; y < c.altura; ++y)
                for (int x = 0; x < c.largura; ++x)
                    quadro.Indices.push_back(
                        c.ruido ? aleatorio()
                                : static_cast<uint8_t>((x / 7 + y / 5 + q) % c.cores));
            quadros.push_back(std::move(quadro));
        }
        const std::string gif = GifAnimado(c.largura, c.altura, paleta, quadros);
        ASSERT_EQ(gif.substr(0, 6), "GIF89a");
        ASSERT_EQ(gif.back(), '\x3B') << "the trailer";
        const Lido lido = LeGif(gif);
        EXPECT_EQ(lido.Tamanho, QSize(c.largura, c.altura));
        EXPECT_EQ(lido.Voltas, -1) << "repeats for ever";
        ASSERT_EQ(lido.Quadros.size(), static_cast<size_t>(c.quadros));
        for (int q = 0; q < c.quadros; ++q) {
            EXPECT_EQ(lido.Tempos[static_cast<size_t>(q)], quadros[static_cast<size_t>(q)].Centesimos * 10);
            const QImage& quadro = lido.Quadros[static_cast<size_t>(q)];
            int diferentes = 0;
            for (int y = 0; y < c.altura; ++y)
                for (int x = 0; x < c.largura; ++x) {
                    const uint8_t indice =
                        quadros[static_cast<size_t>(q)].Indices[static_cast<size_t>(y) * c.largura + x];
                    diferentes += (quadro.pixel(x, y) & 0xFFFFFF) != paleta[indice];
                }
            EXPECT_EQ(diferentes, 0) << "frame " << q;
        }
    }
    // The code of one index: clear, the index, end, in 3-bit codes from the lowest bit up.
    EXPECT_EQ(CodigoLzw({1}, 2), std::string("\x4C\x01", 2));
}

// The pictures as a person sees them: several frames that differ, drawn in more than a few
// colours (smoothed edges), on the page's white.
void ExpectAnimatedPicture(const std::string& bytes) {
    const Lido lido = LeGif(bytes);
    EXPECT_EQ(lido.Tamanho, QSize(kLarguraDaImagem, kAlturaDaImagem));
    EXPECT_EQ(lido.Voltas, -1);
    ASSERT_EQ(lido.Quadros.size(), static_cast<size_t>(kQuadrosDaImagem));
    std::set<QRgb> cores;
    std::set<QByteArray> distintos;
    for (const QImage& q : lido.Quadros) {
        distintos.insert(QByteArray(reinterpret_cast<const char*>(q.constBits()),
                                    static_cast<qsizetype>(q.sizeInBytes())));
        for (int y = 0; y < q.height(); y += 2)
            for (int x = 0; x < q.width(); x += 2) cores.insert(q.pixel(x, y));
    }
    EXPECT_GE(distintos.size(), 4u) << "an animation";
    EXPECT_GT(cores.size(), 10u);
    EXPECT_EQ(lido.Quadros[0].pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(PageImages, TheBuildPutsThemBesideTheProgram) {
    const std::string programa = VELANTRISK_PROGRAM_DIR;
    const struct {
        const char* arquivo;
        std::string bytes;
    } figuras[] = {{kImagemDaApresentacao, GifDaApresentacao()},
                   {kImagemDeDigitais, GifDeDigitais()}};
    for (const auto& f : figuras) {
        SCOPED_TRACE(f.arquivo);
        const std::string instalada = LeArquivo(programa + "/" + f.arquivo);
        EXPECT_EQ(instalada, f.bytes) << "drawn by the routine the program uses";
        ExpectAnimatedPicture(instalada);
    }
    EXPECT_NE(GifDaApresentacao(), GifDeDigitais());
}

class PageImagesOfTheProgramFolder : public testsupport::PaginaFixture {};

TEST_F(PageImagesOfTheProgramFolder, ThePageWriterAddsTheMissingOnes) {
    Ativa(7, "Alfa", "SP");
    Inscricao({{"Cinsc", "1"}, {"Titulo", "Verão"}}, {{"DIG", "https://www.exemplo.com.br/x"}});
    // The presentation's picture replaced by the user stays; the missing one is added.
    const std::string minha = Programa + kImagemDaApresentacao;
    std::ofstream(minha, std::ios::binary) << "minha figura";
    {
        platform::ui::TScriptedDialogsScope dialogs;  // the save dialog is cancelled
        dialogs->MessageAnswers.push_back(platform::ui::MsgButton::Cancel);
        GeraHTMLEmpresa(Banco);
    }
    EXPECT_EQ(LeArquivo(minha), "minha figura");
    EXPECT_EQ(LeArquivo(Programa + kImagemDeDigitais), GifDeDigitais());

    // A program folder without the folder of pictures gets it.
    std::filesystem::remove_all(Programa + "imagens");
    EXPECT_TRUE(GravaImagensDaPagina(Programa, false));
    EXPECT_EQ(LeArquivo(Programa + kImagemDaApresentacao), GifDaApresentacao());
    EXPECT_EQ(LeArquivo(Programa + kImagemDeDigitais), GifDeDigitais());
}

}  // namespace
