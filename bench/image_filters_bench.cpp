// The image-level filters beside the bitmap filters they apply: an image
// holding one 4000 × 3000 RGBA bitmap, filtered through the image, against
// the same bitmap filtered directly. The image layer only walks the list of
// representations, so the two should take the same time.
//
// Each filter runs on both sides in turn, every run from the same pixels
// (restored outside the timing); each figure is a median.
//
// Run as: welmo_bench_image_filters [runs]
#include "bench_support.hpp"

#include "welmo/bitmap/convolution.hpp"
#include "welmo/bitmap/point_filters.hpp"
#include "welmo/bitmap/statistical_filters.hpp"
#include "welmo/bitmap/transformation_tables.hpp"
#include "welmo/bitmap/transparency_and_tint.hpp"
#include "welmo/image/filters.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace welmo;
using bench::median;
using bench::milliseconds;

constexpr int kWide = 4000, kHigh = 3000;

std::shared_ptr<NSBitmapImageRep> makeBitmap()
{
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, kWide, kHigh, 8, 4, true, false,
                                                             NSDeviceRGBColorSpace, 0, 0);
    std::mt19937 random(42);
    for (int y = 0; y < kHigh; ++y) {
        std::uint8_t* row = bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow();
        for (int x = 0; x < kWide; ++x) {
            const int noise = int(random() % 32);
            row[4 * x + 0] = std::uint8_t((x * 255 / kWide + noise) & 0xFF);
            row[4 * x + 1] = std::uint8_t((y * 255 / kHigh + noise) & 0xFF);
            row[4 * x + 2] = std::uint8_t(((x + y) / 28 + noise) & 0xFF);
            row[4 * x + 3] = 255;
        }
    }
    return bitmap;
}

struct Filter {
    const char* name;
    std::function<void(NSImage&)> onImage;
    std::function<void(NSBitmapImageRep&)> onBitmap;
};

constexpr std::int32_t kGaussian[3][3] = { { 1, 2, 1 }, { 2, 4, 2 }, { 1, 2, 1 } };

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const auto original = makeBitmap();
    const std::size_t bytes = std::size_t(original->bytesPerPlane());

    // One bitmap inside an image, one alone, both restored before each run.
    const auto inImage = original->copy();
    NSImage image = NSImage::initWithSize({ float(kWide), float(kHigh) });
    image.addRepresentation(inImage);
    const auto alone = original->copy();

    const Filter filters[] = {
        { "scaleWithDivisor 2, 16", [](NSImage& i) { scaleWithDivisor(i, 2, 16); },
          [](NSBitmapImageRep& b) { scaleWithDivisor(b, 2, 16); } },
        { "applyMatrixFilter Gaussian / 16", [](NSImage& i) { applyMatrixFilter(i, kGaussian, 16, 0); },
          [](NSBitmapImageRep& b) { applyMatrixFilter(b, kGaussian, 16, 0); } },
        { "medianFilter 3", [](NSImage& i) { medianFilter(i, 3); }, [](NSBitmapImageRep& b) { medianFilter(b, 3); } },
        { "grayScale", [](NSImage& i) { grayScale(i, false, 0); },
          [](NSBitmapImageRep& b) { grayScale(b, false, 0); } },
        { "tintRed 0.1, 0, -0.1", [](NSImage& i) { tintRed(i, 0.1f, 0, -0.1f); },
          [](NSBitmapImageRep& b) { tintRed(b, 0.1f, 0, -0.1f); } },
    };

    std::printf("One %d x %d RGBA bitmap, %d runs each, medians:\n", kWide, kHigh, runs);
    std::printf("%-34s %12s %12s %8s\n", "filter", "image", "bitmap", "ratio");
    double worst = 0;
    for (const Filter& filter : filters) {
        std::vector<double> throughImage, direct;
        for (int run = 0; run < runs; ++run) {
            std::memcpy(inImage->bitmapData(), original->bitmapData(), bytes);
            throughImage.push_back(milliseconds([&] { filter.onImage(image); }));
            std::memcpy(alone->bitmapData(), original->bitmapData(), bytes);
            direct.push_back(milliseconds([&] { filter.onBitmap(*alone); }));
        }
        if (std::memcmp(inImage->bitmapData(), alone->bitmapData(), bytes) != 0) {
            std::fprintf(stderr, "%s: the image's bitmap differs from the bitmap filtered alone\n", filter.name);
            return 1;
        }
        const double ratio = median(throughImage) / median(direct);
        worst = std::max(worst, ratio);
        std::printf("%-34s %9.1f ms %9.1f ms %8.3f\n", filter.name, median(throughImage), median(direct), ratio);
    }
    std::printf("largest ratio: %.3f (goal: at most 1.05)\n", worst);
    return 0;
}
