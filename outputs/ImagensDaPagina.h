// The two pictures of the web page's links, drawn by the program in its own colours and with its
// award star: the presentation link's picture (a projection screen whose bars grow) and the
// digital pieces' picture (a screen that a pointer clicks while its signal spreads). Both are
// small animated GIFs that repeat for ever.
//
// Guarantees: the same bytes at every call (the drawing depends on nothing outside this file
// and the star's shape); a picture file is written whole or not at all (a temporary file in its
// folder renamed over it). The page refers to the pictures under the program folder
// (kImagemDaApresentacao, kImagemDeDigitais); the build puts them beside the program and the
// page's writer adds the ones missing from the program folder.
//
// The caller guarantees: GUI thread only (QPainter on images).
#pragma once

#include <string>

namespace outputs {

// Width and height of both pictures, in pixels; the number of frames and how long each shows.
inline constexpr int kLarguraDaImagem = 160;
inline constexpr int kAlturaDaImagem = 120;
inline constexpr int kQuadrosDaImagem = 8;
inline constexpr int kCentesimosPorQuadro = 30;

// The pictures of the presentation and digital-piece links, under the program folder.
inline constexpr const char* kImagemDaApresentacao = "imagens/presentation-animated.gif";
inline constexpr const char* kImagemDeDigitais = "imagens/digital-marketing-animated.gif";

// The GIF files' bytes.
std::string GifDaApresentacao();
std::string GifDeDigitais();

// Writes the two pictures under the program folder (the folder "imagens" made when missing):
// every picture with substitui, else only the missing ones. False when a picture is still
// missing afterwards (a folder that cannot be written); the page works without them.
bool GravaImagensDaPagina(const std::string& pastaDoPrograma, bool substitui);

}  // namespace outputs
