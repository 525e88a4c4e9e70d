#pragma once
// One small picture in each format of icons, netpbm, QOI and X bitmaps, as
// the helper's clients meet them: 40 × 30 pixels of one colour (200, 40, 60;
// black for the one-bit formats), with its name and MIME type.

#include "welmo/platform/graphics/image_rep.hpp"

#include "platform/graphics/icon_fixtures.hpp"

#include <qoi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace welmo::testing {

struct PictureFile {
    std::string name;
    const char* mimeType;
    std::string bytes;
    bool alpha;
    int red, green; // of every pixel
};

inline std::vector<PictureFile> iconNetpbmAndXFiles()
{
    constexpr int kWide = 40, kHigh = 30;
    const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    const auto picture = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, kWide, kHigh, 8, 4, true, false,
                                                                    NSCalibratedRGBColorSpace, 0, 0);
    std::string rgb, rgba;
    for (int i = 0; i < kWide * kHigh; ++i) {
        rgb += "\xC8\x28\x3C";
        rgba += std::string("\xC8\x28\x3C\xFF", 4);
        std::memcpy(picture->bitmapData() + i * 4, "\xC8\x28\x3C\xFF", 4);
    }
    const NSData pngData = picture->representationUsingType(NSPNGFileType);
    const Bytes png(pngData.bytes(), pngData.bytes() + pngData.length());
    const auto small = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 16, 16, 8, 3, false, false, NSCalibratedRGBColorSpace, 0, 0);
    const NSData smallData = small->representationUsingType(NSPNGFileType);
    const qoi_desc description { kWide, kHigh, 3, QOI_SRGB };
    int length = 0;
    void* encoded = qoi_encode(rgb.data(), &description, &length);
    const std::string qoi(static_cast<const char*>(encoded), std::size_t(length));
    std::free(encoded);
    std::string xbm = "#define glyph_width 40\n#define glyph_height 30\nstatic unsigned char glyph_bits[] = {\n";
    for (int i = 0; i < 5 * kHigh; ++i)
        xbm += i ? ", 0xff" : "0xff";
    xbm += " };\n";
    std::string xpm = "/* XPM */\nstatic char *pixmap[] = {\n\"40 30 1 1\",\n\"a c #C8283C\",\n";
    for (int y = 0; y < kHigh; ++y)
        xpm += "\"" + std::string(kWide, 'a') + (y + 1 < kHigh ? "\",\n" : "\"};\n");
    return {
        { "icon.ico", "image/vnd.microsoft.icon", text(makeICO({ { png, kWide, kHigh }, { Bytes(smallData.bytes(), smallData.bytes() + smallData.length()), 16, 16 } })), true, 200, 40 },
        { "icon.icns", "image/x-icns", text(makeICNS({ { "ic07", png } })), true, 200, 40 },
        { "photo.ppm", "image/x-portable-pixmap", "P6 40 30 255\n" + rgb, false, 200, 40 },
        { "alpha.pam", "image/x-portable-arbitrarymap",
          "P7\nWIDTH 40\nHEIGHT 30\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + rgba, true, 200, 40 },
        { "scan.pbm", "image/x-portable-bitmap", "P4 40 30\n" + std::string(5 * kHigh, '\xFF'), false, 0, 0 },
        { "fast.qoi", "image/qoi", qoi, false, 200, 40 },
        { "glyph.xbm", "image/x-xbitmap", xbm, false, 0, 0 },
        { "pixmap.xpm", "image/x-xpixmap", xpm, false, 200, 40 },
    };
}

} // namespace welmo::testing
