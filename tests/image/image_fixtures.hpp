#pragma once
// Images for the image group tests: bitmaps of a given layout and colour,
// PDF, EPS and PICT documents, images holding lists of representations, and
// the platform version set for a scope.

#include "welmo/platform/graphics/documents.hpp"
#include "welmo/platform/graphics/image.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace welmo::testing {

// Sets NSFoundationVersionNumber for the life of the object.
class PlatformVersion {
public:
    explicit PlatformVersion(double version) : m_kept(NSFoundationVersionNumber)
    {
        NSFoundationVersionNumber = version;
    }
    ~PlatformVersion() { NSFoundationVersionNumber = m_kept; }
    PlatformVersion(const PlatformVersion&) = delete;
    PlatformVersion& operator=(const PlatformVersion&) = delete;

private:
    double m_kept;
};

inline constexpr double kVersionThatHolds = 463.0;
inline constexpr double kVersionThatFails = 462.9;

// An 8-bit RGB bitmap (RGBA with alpha) of one colour, premultiplied as given.
inline std::shared_ptr<NSBitmapImageRep> solidBitmap(int wide, int high, std::array<std::uint8_t, 4> rgba,
                                                     bool alpha = false)
{
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, alpha ? 4 : 3, alpha, false,
                                                             NSDeviceRGBColorSpace, 0, 0);
    if (!bitmap)
        return nullptr;
    const int samples = alpha ? 4 : 3;
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x)
            for (int s = 0; s < samples; ++s)
                bitmap->bitmapData()[y * bitmap->bytesPerRow() + x * samples + s] = rgba[std::size_t(s)];
    return bitmap;
}

inline std::shared_ptr<NSBitmapImageRep> bitmapOf(int wide, int high) { return solidBitmap(wide, high, { 0, 0, 0, 255 }); }

// A PDF page made by cairo, filled black over its left half.
inline NSData makePDF(double width, double height)
{
    std::string bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 0, 0, width / 2, height);
    cairo_fill(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return NSData(bytes.data(), bytes.size());
}

inline std::shared_ptr<NSPDFImageRep> pdfOf(double width, double height)
{
    return NSPDFImageRep::initWithData(makePDF(width, height));
}

// An EPS document made by cairo, 200 × 100 points: a red square on the left,
// and a grid of 64 × 64 pixels of noise on the right. Its procedure set
// comes first, then the square, then the grid's samples.
inline std::string makeEPS()
{
    std::string bytes;
    cairo_surface_t* surface = cairo_ps_surface_create_for_stream(
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes, 200, 100);
    cairo_ps_surface_set_eps(surface, true);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 10, 10, 80, 80);
    cairo_fill(cr);
    cairo_surface_t* grid = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 64);
    auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(grid));
    std::uint32_t noise = 12345;
    for (int i = 0; i < 64 * 64; ++i, noise = noise * 1664525u + 1013904223u)
        pixels[i] = noise >> 8;
    cairo_surface_mark_dirty(grid);
    cairo_set_source_surface(cr, grid, 120, 18);
    cairo_paint(cr);
    cairo_surface_destroy(grid);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
}

// An EPS document of box (100, 200, 100, 50), black over its left half.
inline constexpr std::string_view kHalfBlackEPS = "%!PS-Adobe-3.0 EPSF-3.0\n"
                                                  "%%BoundingBox: 100 200 200 250\n"
                                                  "%%EndComments\n"
                                                  "0 setgray 100 200 50 50 rectfill\n"
                                                  "%%EOF\n";

inline std::shared_ptr<NSEPSImageRep> epsOf(std::string_view text = kHalfBlackEPS)
{
    return NSEPSImageRep::initWithData(NSData(text.data(), text.size()));
}

// A version 2 picture framed 30 × 20.
inline std::shared_ptr<NSPICTImageRep> pictOf()
{
    const std::string picture
        = std::string("\x00\x00\x00\x00\x00\x00\x00\x14\x00\x1E\x00\x11\x02\xFF", 14) + std::string(40, '\0');
    return NSPICTImageRep::initWithData(NSData(picture.data(), picture.size()));
}

// A representation of a kind the image groups do not know.
class OtherImageRep : public NSImageRep {
public:
    explicit OtherImageRep(NSSize size) { m_size = size; }
};

inline std::shared_ptr<NSImageRep> otherOf(NSSize size) { return std::make_shared<OtherImageRep>(size); }

// An image of the size holding the representations in order.
inline NSImage imageHolding(NSSize size, std::initializer_list<NSImage::Representation> representations)
{
    NSImage image = NSImage::initWithSize(size);
    for (const auto& representation : representations)
        image.addRepresentation(representation);
    return image;
}

} // namespace welmo::testing
