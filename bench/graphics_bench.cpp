// Drawing beside peers on the same input in the same run:
//   the first page of an A4 PDF rendered into a 256-box bitmap and written as
//   PNG                                   vs  pdftocairo -png -scale-to 256
//   a 4000 × 3000 RGBA bitmap reduced to 256 × 192 with high interpolation
//                                         vs  libvips's vips_resize on the
//                                             same pixels in memory
// Runs are interleaved (ours, peer, ours, ...) and each figure is a median.
// Inputs are made here, in a temporary folder removed at the end.
#include "bench_support.hpp"

#include "welmo/platform/graphics/drawing.hpp"
#include "welmo/platform/graphics/image.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace welmo;
using bench::median;
using bench::milliseconds;
using bench::runQuietly;

// An A4 page of a few thousand filled and stroked shapes and some text.
void makePDF(const std::string& path)
{
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 3000; ++i) {
        cairo_set_source_rgba(cr, unit(random), unit(random), unit(random), 0.5 + unit(random) / 2);
        const double x = unit(random) * 595, y = unit(random) * 842;
        if (i % 3 == 0) {
            cairo_arc(cr, x, y, 2 + unit(random) * 20, 0, 2 * M_PI);
            cairo_fill(cr);
        } else if (i % 3 == 1) {
            cairo_rectangle(cr, x, y, unit(random) * 40, unit(random) * 40);
            cairo_fill(cr);
        } else {
            cairo_move_to(cr, x, y);
            cairo_curve_to(cr, x + 30, y - 20, x + 60, y + 20, x + 90, y);
            cairo_set_line_width(cr, 0.5 + unit(random) * 2);
            cairo_stroke(cr);
        }
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    for (int line = 0; line < 60; ++line) {
        cairo_move_to(cr, 40, 40 + line * 13);
        cairo_show_text(cr, "The quick brown fox jumps over the lazy dog, again and again and again.");
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// Ours: the file read, its first page drawn on white into the 256 box, PNG.
bool renderPDF(const std::string& path, const std::string& output)
{
    const NSImage document = NSImage::initWithContentsOfFile(NSString::fromUTF8(path));
    if (document.isNil())
        return false;
    const NSSize page = document.size();
    const float scale = 256 / std::max(page.width, page.height);
    const NSSize box = NSMakeSize(std::floor(page.width * scale), std::floor(page.height * scale));
    NSImage thumb = NSImage::initWithSize(box);
    thumb.lockFocus();
    NSColor::whiteColor().set();
    NSRectFill(NSMakeRect(0, 0, box.width, box.height));
    document.representations().front()->drawInRect(NSMakeRect(0, 0, box.width, box.height));
    thumb.unlockFocus();
    const auto cache = std::dynamic_pointer_cast<NSCachedImageRep>(thumb.representations().back());
    std::uint8_t* planes[] = { cache->bitmapData() };
    const auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(planes, cache->pixelsWide(), cache->pixelsHigh(), 8,
                                                                   4, true, false, NSDeviceRGBColorSpace, 0, 0);
    const NSData png = bitmap->representationUsingType(NSPNGFileType);
    FILE* file = std::fopen(output.c_str(), "wb");
    if (!file)
        return false;
    std::fwrite(png.bytes(), 1, png.length(), file);
    std::fclose(file);
    return true;
}

std::shared_ptr<NSBitmapImageRep> makePicture(int wide, int high)
{
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, wide, high, 8, 4, true, false,
                                                             NSDeviceRGBColorSpace, 0, 0);
    std::mt19937 random(11);
    std::uint8_t* p = bitmap->bitmapData();
    for (int y = 0; y < high; ++y) {
        for (int x = 0; x < wide; ++x, p += 4) {
            const int noise = int(random() % 16);
            p[0] = std::uint8_t((x * 255 / wide + noise) & 0xFF);
            p[1] = std::uint8_t((y * 255 / high + noise) & 0xFF);
            p[2] = std::uint8_t(((x ^ y) & 0x40) ? 200 : 40);
            p[3] = 255;
        }
    }
    return bitmap;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (VIPS_INIT(argv[0]))
        return 1;
    std::string folder = "/tmp/welmo-bench-XXXXXX";
    if (!mkdtemp(folder.data()))
        return 1;
    const std::string pdf = folder + "/a4.pdf";
    makePDF(pdf);

    std::vector<double> ours, theirs;
    for (int run = 0; run < runs; ++run) {
        ours.push_back(milliseconds([&] { renderPDF(pdf, folder + "/ours.png"); }));
        theirs.push_back(milliseconds(
            [&] { runQuietly({ "pdftocairo", "-png", "-singlefile", "-scale-to", "256", pdf, folder + "/theirs" }); }));
    }
    std::printf("PDF first page to a 256 box + PNG: ours %.2f ms, pdftocairo %.2f ms, ratio %.2f\n", median(ours),
                median(theirs), median(ours) / median(theirs));

    const auto picture = makePicture(4000, 3000);
    NSImage source = NSImage::initWithSize(picture->size());
    source.addRepresentation(picture);
    ours.clear();
    theirs.clear();
    for (int run = 0; run < runs; ++run) {
        ours.push_back(milliseconds([&] {
            NSImage small = NSImage::initWithSize(NSMakeSize(256, 192));
            small.lockFocus();
            NSGraphicsContext::currentContext()->setImageInterpolation(NSImageInterpolationHigh);
            source.drawInRect(NSMakeRect(0, 0, 256, 192), NSZeroRect, NSCompositeCopy, 1);
            small.unlockFocus();
        }));
        theirs.push_back(milliseconds([&] {
            VipsImage* in = vips_image_new_from_memory(picture->bitmapData(), std::size_t(4000) * 3000 * 4, 4000, 3000,
                                                       4, VIPS_FORMAT_UCHAR);
            VipsImage* out = nullptr;
            if (in && vips_resize(in, &out, 256.0 / 4000, "vscale", 192.0 / 3000, nullptr) == 0) {
                std::size_t size = 0;
                g_free(vips_image_write_to_memory(out, &size));
                g_object_unref(out);
            }
            if (in)
                g_object_unref(in);
        }));
    }
    std::printf("4000 x 3000 RGBA to 256 x 192, high: ours %.2f ms, vips_resize %.2f ms, ratio %.2f\n", median(ours),
                median(theirs), median(ours) / median(theirs));
    std::filesystem::remove_all(folder);
    vips_shutdown();
    return 0;
}
