#pragma once
// Inputs for the image benchmarks: photograph-like bitmaps and a document
// page, made here so that every run measures the same pixels.

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <lcms2.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace welmo::bench {

// A picture with smooth regions, edges and some noise, as photographs have;
// premultiplied when it has alpha.
inline std::shared_ptr<NSBitmapImageRep> makePicture(int wide, int high, bool alpha)
{
    const int samples = alpha ? 4 : 3;
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, samples, alpha, false,
                                                             NSCalibratedRGBColorSpace, 0, 0);
    if (!bitmap)
        return nullptr;
    std::mt19937 random(42);
    for (int y = 0; y < high; ++y) {
        std::uint8_t* row = bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow();
        for (int x = 0; x < wide; ++x) {
            const unsigned noise = random() % 6;
            const unsigned band = ((x / 300) + (y / 200)) % 2 ? 60 : 0;
            const unsigned a = alpha ? 160 + (x + y) % 96 : 255;
            const unsigned colour[3] = { (x * 255u / wide + noise + band) % 256, (y * 255u / high + noise) % 256,
                                         ((x + y) / 16 * 3 + noise) % 256 };
            for (int c = 0; c < 3; ++c)
                row[x * samples + c] = static_cast<std::uint8_t>(colour[c] * a / 255);
            if (alpha)
                row[x * samples + 3] = static_cast<std::uint8_t>(a);
        }
    }
    return bitmap;
}

inline bool writeFile(const std::filesystem::path& path, const NSData& data)
{
    if (data.isNil())
        return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.bytes()), static_cast<std::streamsize>(data.length()));
    return static_cast<bool>(out);
}

// The picture of makePicture in a file of the given type; JPEG at quality 0.9.
// With a profile, the samples are said to be in it and the file carries it.
inline bool writeBitmap(const std::filesystem::path& path, int wide, int high, bool alpha, NSBitmapImageFileType type,
                        const NSData& profile = NSData())
{
    const auto picture = makePicture(wide, high, alpha);
    if (picture && profile)
        picture->setProperty(NSImageColorSyncProfileData, profile);
    NSMutableDictionary properties;
    properties.setObject(NSNumber::numberWithFloat(0.9f), NSString(NSImageCompressionFactor));
    return picture && writeFile(path, picture->representationUsingType(type, properties.copy()));
}

// Display P3 as an ICC profile: P3's primaries, D65 and sRGB's curve, as
// phones write it.
inline NSData displayP3Profile()
{
    const cmsCIExyY white { 0.3127, 0.3290, 1 };
    const cmsCIExyYTRIPLE primaries { { 0.680, 0.320, 1 }, { 0.265, 0.690, 1 }, { 0.150, 0.060, 1 } };
    const cmsFloat64Number sRGBCurve[5] = { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 };
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, sRGBCurve);
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE profile = curve ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
    cmsFreeToneCurve(curve);
    cmsUInt32Number length = 0;
    NSData bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &length) && length > 0) {
        std::vector<std::uint8_t> buffer(length);
        if (cmsSaveProfileToMem(profile, buffer.data(), &length))
            bytes = NSData(buffer.data(), length);
    }
    if (profile)
        cmsCloseProfile(profile);
    return bytes;
}

// An A4 page of text columns, rules and a shaded figure.
inline bool writeA4Page(const std::filesystem::path& path)
{
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 9);
    for (int line = 0; line < 70; ++line) {
        for (int column = 0; column < 2; ++column) {
            cairo_move_to(cr, 50 + column * 260, 60 + line * 10.5);
            cairo_show_text(cr, "The quick brown fox jumps over the lazy dog, twice.");
        }
    }
    cairo_pattern_t* shade = cairo_pattern_create_radial(300, 500, 10, 300, 500, 150);
    cairo_pattern_add_color_stop_rgba(shade, 0, 0.9, 0.2, 0.1, 0.8);
    cairo_pattern_add_color_stop_rgba(shade, 1, 0.1, 0.3, 0.9, 0.4);
    cairo_set_source(cr, shade);
    cairo_arc(cr, 300, 500, 150, 0, 6.2832);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 0.5);
    for (int i = 0; i < 40; ++i) {
        cairo_move_to(cr, 40, 40 + i * 19);
        cairo_line_to(cr, 555, 45 + i * 19);
    }
    cairo_stroke(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool written = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

} // namespace welmo::bench
