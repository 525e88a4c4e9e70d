// Tiled image drawing beside cairo on the same pixels in the same run:
//   a 64 × 64 opaque image tiled over a 4000 × 3000 page with drawInRect
//   (tile horizontally and vertically)
//                                  vs  one cairo fill of the same 64 × 64 ARGB32
//                                      surface as a CAIRO_EXTEND_REPEAT pattern
//                                      over a 4000 × 3000 ARGB32 surface
// Runs are interleaved (ours, peer, ours, ...) and each figure is a median.
// The two pages are compared pixel for pixel at the end. For scale, the same
// tiles drawn one by one with NSImage::drawInRect, which converts the image's
// pixels for every tile, are timed too.
#include "bench_support.hpp"

#include "welmo/image/drawing.hpp"
#include "welmo/image/inspection.hpp"
#include "welmo/platform/graphics/image.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using welmo::bench::median;
using welmo::bench::milliseconds;

constexpr int kTile = 64;
constexpr int kPageWide = 4000, kPageHigh = 3000;

// The tile's colour at a pixel, rows from the top.
void tileColour(int x, int y, std::uint8_t rgb[3])
{
    rgb[0] = std::uint8_t(x * 4);
    rgb[1] = std::uint8_t(y * 4);
    rgb[2] = std::uint8_t((x ^ y) * 4);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace welmo;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, kTile, kTile, 8, 3, false, false,
                                                             NSDeviceRGBColorSpace, 0, 0);
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTile, kTile);
    cairo_surface_t* peerPage = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPageWide, kPageHigh);
    if (!bitmap || cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS
        || cairo_surface_status(peerPage) != CAIRO_STATUS_SUCCESS) {
        std::printf("tiling: could not make the pictures\n");
        return 1;
    }
    cairo_surface_flush(tile);
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            std::uint8_t rgb[3];
            tileColour(x, y, rgb);
            std::copy(rgb, rgb + 3, bitmap->bitmapData() + y * bitmap->bytesPerRow() + x * 3);
            auto* row = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(tile)
                                                         + y * cairo_image_surface_get_stride(tile));
            row[x] = 0xFF000000u | std::uint32_t(rgb[0]) << 16 | std::uint32_t(rgb[1]) << 8 | rgb[2];
        }
    cairo_surface_mark_dirty(tile);

    NSImage image = NSImage::initWithSize(NSMakeSize(kTile, kTile));
    image.addRepresentation(bitmap);
    NSImage page = NSImage::initWithSize(NSMakeSize(kPageWide, kPageHigh));
    const NSRect whole = NSMakeRect(0, 0, kPageWide, kPageHigh);

    cairo_t* cr = cairo_create(peerPage);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    // Our tiles start at the page's bottom edge (y grows upward there); the
    // pattern is shifted to start there too, so that the pages can be compared.
    cairo_matrix_t shift;
    cairo_matrix_init_translate(&shift, 0, kTile - kPageHigh % kTile);
    cairo_pattern_set_matrix(pattern, &shift);

    const auto ours = [&] {
        drawInRect(image, whole, NSZeroRect, NSCompositeSourceOver, 1, true, true, false);
    };
    const auto peer = [&] {
        cairo_set_source(cr, pattern);
        cairo_rectangle(cr, 0, 0, kPageWide, kPageHigh);
        cairo_fill(cr);
        cairo_surface_flush(peerPage);
    };

    const auto layout = detail::tileLayout(whole, image.size(), true, true, false);
    const auto pieceByPiece = [&] {
        for (const float x : layout.columns)
            for (const float y : layout.rows)
                image.drawInRect(NSMakeRect(x, y, kTile, kTile), NSZeroRect, NSCompositeSourceOver, 1);
    };

    page.lockFocus();
    std::vector<double> ourTimes, peerTimes, pieceTimes;
    ours();
    peer();
    // Beside the wall time, the thread's processor time: on a busy machine it
    // leaves out the time the thread waited for a core.
    std::vector<double> ourCPUTimes, peerCPUTimes;
    const auto cpuMilliseconds = [](auto&& work) {
        timespec start {}, end {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        work();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        return (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
    };
    for (int i = 0; i < runs; ++i) {
        ourTimes.push_back(milliseconds(ours));
        peerTimes.push_back(milliseconds(peer));
        ourCPUTimes.push_back(cpuMilliseconds(ours));
        peerCPUTimes.push_back(cpuMilliseconds(peer));
    }
    // Apart, so that its thousands of conversions leave the pair's runs alone.
    for (int i = 0; i < runs; ++i)
        pieceTimes.push_back(milliseconds(pieceByPiece));
    page.unlockFocus();

    // The same pixels: our page's cache holds premultiplied RGBA, top row first.
    long long differing = 0;
    const auto cache = cachedImageRep(page);
    const std::uint8_t* peerPixels = cairo_image_surface_get_data(peerPage);
    const int peerStride = cairo_image_surface_get_stride(peerPage);
    for (int y = 0; cache && y < kPageHigh; ++y)
        for (int x = 0; x < kPageWide; ++x) {
            const std::uint8_t* p = cache->bitmapData() + std::ptrdiff_t(y) * cache->bytesPerRow() + x * 4;
            const std::uint32_t q = reinterpret_cast<const std::uint32_t*>(peerPixels + std::ptrdiff_t(y) * peerStride)[x];
            const std::uint32_t ourPixel = std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16
                | std::uint32_t(p[1]) << 8 | p[2];
            differing += ourPixel != q;
        }

    const double a = median(ourTimes), b = median(peerTimes);
    std::printf("%-58s %9.2f ms (median of %d)\n%-58s %9.2f ms\n  ratio ours / peer: %.2f (goal: at most 1.5)\n"
                "  pixels that differ: %lld of %d\n%-58s %9.2f ms (%.2f x the peer)\n",
                "tile 64x64 over 4000x3000, drawInRect tiling both ways", a, runs,
                "cairo: one fill with a CAIRO_EXTEND_REPEAT pattern", b, a / b, cache ? differing : -1LL,
                kPageWide * kPageHigh, "the same tiles one by one, converted for every tile", median(pieceTimes),
                median(pieceTimes) / b);
    std::printf("  processor time: ours %.2f ms, peer %.2f ms, ratio %.2f\n", median(ourCPUTimes),
                median(peerCPUTimes), median(ourCPUTimes) / median(peerCPUTimes));

    cairo_pattern_destroy(pattern);
    cairo_destroy(cr);
    cairo_surface_destroy(peerPage);
    cairo_surface_destroy(tile);
    return 0;
}
