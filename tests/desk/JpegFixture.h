// JPEG files made with libjpeg for the desk's tests: a small picture of any colour model, size
// and scan mode.
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// Encodes a small picture with libjpeg: stripes, or every pixel of the colour (one sample per
// component) when one is given.
inline void MakeJpeg(const std::string& path, J_COLOR_SPACE space, int components, bool progressive,
                     int width = 16, int height = 8, const JSAMPLE* colour = nullptr) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width * components));
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = colour != nullptr ? colour[i % static_cast<size_t>(components)]
                                   : static_cast<JSAMPLE>(i * 7);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

}  // namespace testsupport
