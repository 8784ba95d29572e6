// JPEG files made with libjpeg for the desk's tests: a small picture of any colour model, size
// and scan mode, and a small picture whose header claims a large size (the decoder's limits are
// judged from the header, so a huge picture costs a few hundred bytes).
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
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

// A sound picture cut short, as a broken download or copy leaves it: the JPEG made at source
// (640 x 480 stripes, tens of kilobytes), its first bytes written to each target (a count of
// bytes, or a fraction of the file when below 1).
inline void CutJpegs(const std::string& source,
                     const std::vector<std::pair<std::string, double>>& targets) {
    MakeJpeg(source, JCS_RGB, 3, false, 640, 480);
    std::string bytes;
    {
        std::ifstream in(source, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 8000u) << "the cuts must fall inside the picture's data";
    for (const auto& [target, cut] : targets) {
        const auto length =
            static_cast<size_t>(cut < 1 ? static_cast<double>(bytes.size()) * cut : cut);
        std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes.substr(0, length);
    }
}

// Writes width and height into the frame header of the JPEG file (walking its markers), so that
// the header claims that size; false when no frame header was found.
inline bool PatchJpegSize(const std::string& path, uint16_t width, uint16_t height) {
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    size_t i = 2;  // after the start of image
    while (i + 9 < bytes.size() && at(i) == 0xFF) {
        const int marker = at(i + 1);
        const size_t length = at(i + 2) * 256u + at(i + 3);
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            bytes[i + 5] = static_cast<char>(height >> 8);
            bytes[i + 6] = static_cast<char>(height & 0xFF);
            bytes[i + 7] = static_cast<char>(width >> 8);
            bytes[i + 8] = static_cast<char>(width & 0xFF);
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            return true;
        }
        i += 2 + length;
    }
    return false;
}

}  // namespace testsupport
