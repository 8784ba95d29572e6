// A writer of animated GIF pictures (see GifAnimado.h).
#include "outputs/GifAnimado.h"

#include <algorithm>
#include <stdexcept>

namespace outputs {

namespace {

// The widest LZW code, and the first code that is never given to a string: when the next code
// would be this one, the table starts again.
constexpr int kBitsMaximos = 12;
constexpr int kLimiteDaTabela = (1 << kBitsMaximos) - 1;
// The longest sub-block of image data.
constexpr size_t kMaiorSubBloco = 255;

void Palavra(std::string& out, uint16_t valor) {
    out.push_back(static_cast<char>(valor & 0xFF));
    out.push_back(static_cast<char>(valor >> 8));
}

void Byte(std::string& out, int valor) {
    out.push_back(static_cast<char>(valor & 0xFF));
}

// The bits of a colour table of the palette's size: the table holds 2^bits colours.
int BitsDaPaleta(size_t cores) {
    int bits = 1;
    while ((size_t{1} << bits) < cores) ++bits;
    return bits;
}

// Codes packed from the lowest bit of each byte up, as the format keeps them.
class TEmpacotador {
  public:
    explicit TEmpacotador(std::string& out) : out_(out) {}
    void Emite(int codigo, int largura) {
        acumulado_ |= static_cast<uint32_t>(codigo) << bits_;
        bits_ += largura;
        while (bits_ >= 8) {
            Byte(out_, static_cast<int>(acumulado_ & 0xFF));
            acumulado_ >>= 8;
            bits_ -= 8;
        }
    }
    void Termina() {
        if (bits_ > 0) Byte(out_, static_cast<int>(acumulado_ & 0xFF));
        acumulado_ = 0;
        bits_ = 0;
    }

  private:
    std::string& out_;
    uint32_t acumulado_ = 0;
    int bits_ = 0;
};

}  // namespace

std::string CodigoLzw(const std::vector<uint8_t>& indices, int bitsMinimos) {
    if (bitsMinimos < 2 || bitsMinimos > 8) throw std::invalid_argument("LZW: bits mínimos");
    const int limpa = 1 << bitsMinimos;
    const int fim = limpa + 1;
    // The string "prefix code + index" has the code tabela[prefix * 256 + index]; 0 is none
    // (no string gets a code below fim + 1).
    std::vector<uint16_t> tabela(static_cast<size_t>(kLimiteDaTabela + 1) * 256, 0);
    std::vector<uint32_t> dadas;
    std::string out;
    TEmpacotador pacote(out);
    int largura = bitsMinimos + 1;
    int proximo = fim + 1;
    pacote.Emite(limpa, largura);
    if (!indices.empty()) {
        int prefixo = indices[0];
        for (size_t i = 1; i < indices.size(); ++i) {
            const uint32_t chave = static_cast<uint32_t>(prefixo) * 256 + indices[i];
            if (tabela[chave] != 0) {
                prefixo = tabela[chave];
                continue;
            }
            pacote.Emite(prefixo, largura);
            // The reader widens its codes once the table reaches the width's end; it adds a
            // string one code later than the writer, so the test comes before this code's
            // string is added.
            if (proximo >= (1 << largura) && largura < kBitsMaximos) ++largura;
            if (proximo < kLimiteDaTabela) {
                tabela[chave] = static_cast<uint16_t>(proximo++);
                dadas.push_back(chave);
            } else {
                pacote.Emite(limpa, largura);
                for (uint32_t dada : dadas) tabela[dada] = 0;
                dadas.clear();
                largura = bitsMinimos + 1;
                proximo = fim + 1;
            }
            prefixo = indices[i];
        }
        pacote.Emite(prefixo, largura);
        if (proximo >= (1 << largura) && largura < kBitsMaximos) ++largura;
    }
    pacote.Emite(fim, largura);
    pacote.Termina();
    return out;
}

std::string GifAnimado(uint16_t largura, uint16_t altura, const std::vector<uint32_t>& paleta,
                       const std::vector<TQuadroGif>& quadros) {
    if (largura == 0 || altura == 0 || paleta.empty() || paleta.size() > 256)
        throw std::invalid_argument("GIF: tamanho ou paleta");
    const size_t pixels = static_cast<size_t>(largura) * altura;
    const int bits = BitsDaPaleta(paleta.size());
    std::string out = "GIF89a";
    Palavra(out, largura);
    Palavra(out, altura);
    // A global colour table of 2^bits colours, 8 bits per primary.
    Byte(out, 0x80 | (7 << 4) | (bits - 1));
    Byte(out, 0);  // background colour
    Byte(out, 0);  // pixel aspect: none given
    for (size_t i = 0; i < (size_t{1} << bits); ++i) {
        const uint32_t cor = i < paleta.size() ? paleta[i] : 0;
        Byte(out, static_cast<int>(cor >> 16));
        Byte(out, static_cast<int>(cor >> 8));
        Byte(out, static_cast<int>(cor));
    }
    // The animation repeats for ever.
    out += "\x21\xFF\x0B";
    out += "NETSCAPE2.0";
    out += "\x03\x01";
    Palavra(out, 0);
    Byte(out, 0);
    const int bitsMinimos = bits < 2 ? 2 : bits;
    for (const TQuadroGif& quadro : quadros) {
        if (quadro.Indices.size() != pixels) throw std::invalid_argument("GIF: quadro");
        for (uint8_t indice : quadro.Indices)
            if (indice >= paleta.size()) throw std::invalid_argument("GIF: índice");
        // Graphic control: the frame stays in place for the next one, no transparent colour.
        out += "\x21\xF9\x04";
        Byte(out, 1 << 2);
        Palavra(out, quadro.Centesimos);
        Byte(out, 0);
        Byte(out, 0);
        // The image: the whole screen, no table of its own, not interlaced.
        Byte(out, 0x2C);
        Palavra(out, 0);
        Palavra(out, 0);
        Palavra(out, largura);
        Palavra(out, altura);
        Byte(out, 0);
        Byte(out, bitsMinimos);
        const std::string codigo = CodigoLzw(quadro.Indices, bitsMinimos);
        for (size_t at = 0; at < codigo.size(); at += kMaiorSubBloco) {
            const size_t n = std::min(kMaiorSubBloco, codigo.size() - at);
            Byte(out, static_cast<int>(n));
            out.append(codigo, at, n);
        }
        Byte(out, 0);
    }
    Byte(out, 0x3B);
    return out;
}

}  // namespace outputs
