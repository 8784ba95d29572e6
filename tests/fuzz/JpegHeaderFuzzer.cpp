// Fuzz target for the JPEG checks of the piece files: any bytes named as a JPEG file go through
// the marker walk that measures the picture and through the readability check that decodes it,
// without reading outside the file, without a hang and within the decoder's memory bound; the
// walk reports a size only when it found a frame header, and leaves the outputs alone otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

#include "desk/PieceFiles.h"
#include "platform/core/Exceptions.h"
#include "tests/fuzz/FuzzFiles.h"

namespace {

// A small picture encoded with libjpeg, as a seed.
std::string EncodedPicture(J_COLOR_SPACE space, int components, bool progressive, int width,
                           int height) {
    const std::string path = fuzzfiles::ScratchFolder() + "/seed.jpg";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    fuzzfiles::Check(file != nullptr);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 50, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width * components));
    while (info.next_scanline < info.image_height) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<JSAMPLE>(i * 7 + info.next_scanline * 3);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return fuzzfiles::ReadFile(path);
}

// The seeds, made by the code under test.
void WriteSeeds() {
    fuzzfiles::WriteSeed("jpeg-gray", EncodedPicture(JCS_GRAYSCALE, 1, false, 12, 9));
    fuzzfiles::WriteSeed("jpeg-rgb-progressive", EncodedPicture(JCS_RGB, 3, true, 16, 8));
    fuzzfiles::WriteSeed("jpeg-cmyk", EncodedPicture(JCS_CMYK, 4, false, 8, 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    const std::string path = fuzzfiles::ScratchFolder() + "/piece.jpg";
    fuzzfiles::WriteFile(path, data, size);
    std::uint16_t width = 0xABCD;
    std::uint16_t height = 0x1234;
    try {
        if (!desk::LeDimensoesJpeg(path, width, height))
            fuzzfiles::Check(width == 0xABCD && height == 0x1234);
    } catch (const platform::Exception&) {
    }
    desk::ChecaLeituraCMYK(path, "1", "piece.jpg");
    return 0;
}
