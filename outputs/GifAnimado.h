// A writer of animated GIF pictures (GIF89a): frames of palette indices over one palette of at
// most 256 colours, each frame shown for its own time, the animation repeated for ever. The
// frames are compressed with the format's variable-length LZW code.
//
// Guarantees: the bytes are a complete GIF89a file: the logical screen with the palette as its
// global colour table (padded with black to a power of two), the looping block that browsers
// read ("NETSCAPE2.0", repeated for ever), per frame a graphic control block with its time and a
// full-size image of sub-blocks of at most 255 bytes, and the trailer. Codes grow from the
// palette's width plus one bit to 12 bits; the table starts again with a clear code when it
// fills. No state is kept between calls.
//
// The caller guarantees: width and height from 1 to 65535; every frame holds width times height
// indices, each below the palette's size; the palette has 1 to 256 colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace outputs {

// One frame: the palette index of every pixel, row by row from the top, and how long it shows
// (hundredths of a second).
struct TQuadroGif {
    std::vector<uint8_t> Indices;
    uint16_t Centesimos = 10;
};

// The colours as 0xRRGGBB.
std::string GifAnimado(uint16_t largura, uint16_t altura, const std::vector<uint32_t>& paleta,
                       const std::vector<TQuadroGif>& quadros);

// The LZW code of the indices as a GIF image carries it after its minimum code width (2 to 8
// bits): the clear code, the codes packed from the lowest bit up, the end code; not yet cut into
// sub-blocks.
std::string CodigoLzw(const std::vector<uint8_t>& indices, int bitsMinimos);

}  // namespace outputs
