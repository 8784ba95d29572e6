// The two pictures of the web page's links (see ImagensDaPagina.h).
#include "outputs/ImagensDaPagina.h"

#include <sys/stat.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "desk/SplashForm.h"
#include "outputs/GifAnimado.h"

namespace outputs {

namespace {

// The program's colours (those of its icon and product picture), and the screen's light grey.
const QColor kBranco(255, 255, 255);
const QColor kAzul(18, 32, 74);
const QColor kVerde(12, 110, 120);
const QColor kOuro(240, 200, 90);
const QColor kEstrela(250, 215, 110);
const QColor kTela(236, 242, 246);
const QColor kCinza(150, 160, 170);
// The order here fixes palette indices 0 to 6. With n colours the palette holds n + n(n-1)/2 × 6
// entries. Nine colours give 225, but ten give 280, more than the 256 that GifAnimado accepts.
const std::array<QColor, 7> kCores = {kBranco, kAzul, kVerde, kOuro, kEstrela, kTela, kCinza};
// Shades between every two colours, for the smoothed edges.
constexpr int kTonsEntreCores = 6;

// The palette: the colours, then the shades between each pair (7 + 21 x 6 = 133 colours).
std::vector<uint32_t> Paleta() {
    std::vector<uint32_t> out;
    // QColor::rgb carries alpha in the top byte, and the palette keeps only 0xRRGGBB.
    for (const QColor& c : kCores) out.push_back(c.rgb() & 0xFFFFFF);
    for (size_t a = 0; a < kCores.size(); ++a)
        for (size_t b = a + 1; b < kCores.size(); ++b)
            for (int t = 1; t <= kTonsEntreCores; ++t) {
                // t runs from 1 to 6 over 7 steps, so neither end colour is repeated. From white
                // to kAzul, red at t=1 is 255 + (18 − 255)/7 + 0.5 = 221.6, stored as 221.
                const double f = static_cast<double>(t) / (kTonsEntreCores + 1);
                // Adding 0.5 before truncating rounds to the nearest value, because every channel
                // is non-negative.
                auto mix = [f](int x, int y) { return static_cast<uint32_t>(x + (y - x) * f + 0.5); };
                out.push_back(mix(kCores[a].red(), kCores[b].red()) << 16 |
                              mix(kCores[a].green(), kCores[b].green()) << 8 |
                              mix(kCores[a].blue(), kCores[b].blue()));
            }
    return out;
}

// The index of the palette's colour nearest to each pixel.
std::vector<uint8_t> Indices(const QImage& quadro, const std::vector<uint32_t>& paleta,
                             std::unordered_map<QRgb, uint8_t>& vistas) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(quadro.width()) * static_cast<size_t>(quadro.height()));
    for (int y = 0; y < quadro.height(); ++y)
        for (int x = 0; x < quadro.width(); ++x) {
            // Format_RGB32 pixels carry an opaque alpha byte, which is masked off so the value
            // matches the palette keys.
            const QRgb cor = quadro.pixel(x, y) & 0xFFFFFF;
            // The cache is shared by every frame through Anima, so each distinct colour is
            // searched against the palette only once per animation.
            auto achada = vistas.find(cor);
            if (achada == vistas.end()) {
                size_t melhor = 0;
                int menor = INT32_MAX;
                for (size_t i = 0; i < paleta.size(); ++i) {
                    const int dr = qRed(cor) - static_cast<int>(paleta[i] >> 16 & 0xFF);
                    const int dg = qGreen(cor) - static_cast<int>(paleta[i] >> 8 & 0xFF);
                    const int db = qBlue(cor) - static_cast<int>(paleta[i] & 0xFF);
                    // Squared distance, at most 3 × 255² = 195075, fits in int. The strict < keeps
                    // the lowest index on ties.
                    const int d = dr * dr + dg * dg + db * db;
                    if (d < menor) {
                        menor = d;
                        melhor = i;
                    }
                }
                // The cast fits, because the palette's 133 entries stay below 256.
                achada = vistas.emplace(cor, static_cast<uint8_t>(melhor)).first;
            }
            out.push_back(achada->second);
        }
    return out;
}

// A white frame with a smoothing painter on it.
QImage QuadroEmBranco() {
    QImage quadro(kLarguraDaImagem, kAlturaDaImagem, QImage::Format_RGB32);
    // Undrawn pixels stay white, which is palette index 0.
    quadro.fill(kBranco);
    return quadro;
}

// The frames, drawn one by one, as a GIF.
template <typename Desenho>
std::string Anima(Desenho desenha) {
    const std::vector<uint32_t> paleta = Paleta();
    std::unordered_map<QRgb, uint8_t> vistas;
    std::vector<TQuadroGif> quadros;
    for (int k = 0; k < kQuadrosDaImagem; ++k) {
        QImage quadro = QuadroEmBranco();
        {
            // The painter is scoped so it is ended before the frame's pixels are read.
            QPainter p(&quadro);
            p.setRenderHint(QPainter::Antialiasing);
            desenha(p, k);
        }
        // The last frame holds four times as long before the animation loops back to the first.
        quadros.push_back({Indices(quadro, paleta, vistas),
                           static_cast<uint16_t>(k == kQuadrosDaImagem - 1
                                                     ? kCentesimosPorQuadro * 4
                                                     : kCentesimosPorQuadro)});
    }
    return GifAnimado(kLarguraDaImagem, kAlturaDaImagem, paleta, quadros);
}

// A projection screen on its stand, the program's star on its top, and four bars that grow over
// the first five frames; the star shines in the last ones.
void DesenhaApresentacao(QPainter& p, int k) {
    // The stand's legs are drawn first, so the screen drawn over them hides their tops.
    p.setPen(QPen(kAzul, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(80, 86), QPointF(54, 114));
    p.drawLine(QPointF(80, 86), QPointF(106, 114));
    p.drawLine(QPointF(80, 86), QPointF(80, 116));
    p.setPen(QPen(kAzul, 3));
    p.setBrush(kTela);
    p.drawRoundedRect(QRectF(14, 16, 132, 72), 4, 4);
    p.setPen(QPen(kCinza, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(28, 78), QPointF(132, 78));
    const double alturas[] = {20, 32, 26, 44};
    // Bar growth: k=0 gives 0.2 of the height and k=4 gives the full height. The fourth bar at k=1
    // is 44 × 0.4 = 17.6 high, with its top at 59.4.
    const double cresce = std::min(1.0, (k + 1) / 5.0);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        const double h = alturas[i] * cresce;
        p.setBrush(i % 2 == 0 ? kVerde : kOuro);
        // Bars rise from y=77, just above the grey baseline at 78.
        p.drawRect(QRectF(36 + i * 24, 77 - h, 16, h));
    }
    // The star grows to radius 11 on frames 5, 7, 9 and so on, and is 9 otherwise. Its inner
    // points are 0.4 of the radius.
    const bool brilha = k >= 5 && k % 2 == 1;
    p.setPen(QPen(kOuro, 2));
    p.setBrush(kBranco);
    p.drawEllipse(QPointF(80, 14), 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(kEstrela);
    const double raio = brilha ? 11 : 9;
    p.drawPath(desk::EstrelaDoPremio(QPointF(80, 14), raio, raio * 0.4));
}

// A screen with lines of text and the program's star; a pointer comes to the star over the first
// five frames and clicks it, and rings spread from it.
void DesenhaDigitais(QPainter& p, int k) {
    p.setPen(Qt::NoPen);
    p.setBrush(kAzul);
    p.drawRoundedRect(QRectF(12, 6, 136, 86), 6, 6);
    p.drawPolygon(QPolygonF({QPointF(70, 91), QPointF(90, 91), QPointF(95, 103), QPointF(65, 103)}));
    p.drawRoundedRect(QRectF(50, 102, 60, 8), 3, 3);
    p.setBrush(kVerde);
    p.drawRect(QRectF(19, 13, 122, 70));
    p.setPen(QPen(kTela, 4, Qt::SolidLine, Qt::RoundCap));
    // The fourth line ends at 54 instead of 68, like a paragraph's short last line.
    for (int i = 0; i < 4; ++i) p.drawLine(QPointF(28, 28 + i * 12), QPointF(i == 3 ? 54 : 68, 28 + i * 12));
    const QPointF estrela(104, 46);
    const bool clicou = k >= 5;
    if (clicou) {
        p.setPen(QPen(kOuro, 2));
        p.setBrush(Qt::NoBrush);
        // Rings add one per frame from the click on: k=5 draws radius 21, and k=7 draws 21, 26 and
        // 31.
        for (int r = 0; r <= k - 5; ++r) p.drawEllipse(estrela, 21.0 + 5 * r, 21.0 + 5 * r);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kEstrela);
    const double raio = clicou ? 20 : 17;
    p.drawPath(desk::EstrelaDoPremio(estrela, raio, raio * 0.4));
    // The pointer: from the screen's lower right corner to the star.
    const QPointF inicio(138, 90);
    // The pointer moves from (138,90) to the star's tip at (108,52). At k=2 it is halfway, at
    // (123,71). It arrives at k=4 and rests one frame before the click at k=5.
    const double t = std::min(1.0, k / 4.0);
    const QPointF ponta = inicio + (estrela + QPointF(4, 6) - inicio) * t;
    QPolygonF seta({QPointF(0, 0), QPointF(0, 18), QPointF(4.5, 14), QPointF(8, 21),
                    QPointF(11, 19.5), QPointF(7.5, 12.5), QPointF(13, 12.5)});
    seta.translate(ponta);
    p.setPen(QPen(kAzul, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kBranco);
    // The pointer is drawn last, so it stays above the star and the rings.
    p.drawPolygon(seta);
}

bool Existe(const std::string& path) {
    struct stat info {};
    // Only a regular file counts, so a directory of that name is treated as absent and writing is
    // attempted.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool Grava(const std::string& path, const std::string& bytes) {
    // QSaveFile writes aside and replaces the target only on commit, so a failed write leaves any
    // earlier file intact.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace

std::string GifDaApresentacao() {
    return Anima(DesenhaApresentacao);
}

std::string GifDeDigitais() {
    return Anima(DesenhaDigitais);
}

bool GravaImagensDaPagina(const std::string& pastaDoPrograma, bool substitui) {
    std::string pasta = pastaDoPrograma;
    // An empty program folder makes the paths relative to the current directory.
    if (!pasta.empty() && pasta.back() != '/') pasta.push_back('/');
    const std::string imagens = pasta + "imagens";
    // An existing "imagens" is accepted; any other mkdir failure stops before anything is drawn.
    if (::mkdir(imagens.c_str(), 0777) != 0 && errno != EEXIST) return false;
    bool todas = true;
    const std::pair<const char*, std::string (*)()> figuras[] = {
        {kImagemDaApresentacao, GifDaApresentacao}, {kImagemDeDigitais, GifDeDigitais}};
    for (const auto& [nome, desenho] : figuras) {
        const std::string path = pasta + nome;
        // Without substitui, existing files are kept and count as success. Each picture is only
        // drawn when it is about to be written.
        if (!substitui && Existe(path)) continue;
        // One failed write does not stop the other, but makes the result false.
        if (!Grava(path, desenho())) todas = false;
    }
    return todas;
}

}  // namespace outputs
