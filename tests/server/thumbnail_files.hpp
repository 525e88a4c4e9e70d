#pragma once
// Files for the thumbnail tests: pictures written, and what libpng reads of
// the PNG files made of them.

#include "image/image_fixtures.hpp"

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace welmo::testing {

inline void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string pictureFile(int wide, int high, NSBitmapImageFileType type)
{
    const NSData data = testing::solidBitmap(wide, high, { 30, 120, 200, 255 })->representationUsingType(type);
    return std::string(data.chars());
}

// What libpng reads of a PNG file: its size and its text chunks.
struct PNGFacts {
    bool read = false;
    png_uint_32 width = 0, height = 0;
    std::map<std::string, std::string> texts;
};

inline PNGFacts readPNG(const std::filesystem::path& path)
{
    PNGFacts facts;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return facts;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        facts.width = png_get_image_width(png, info);
        facts.height = png_get_image_height(png, info);
        png_textp texts = nullptr;
        int count = 0;
        png_get_text(png, info, &texts, &count);
        for (int i = 0; i < count; ++i)
            facts.texts[texts[i].key] = texts[i].text;
        facts.read = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return facts;
}

} // namespace welmo::testing
