// Reading a 4032 × 3024 HEIC photo (a phone camera's size) into a bitmap,
// beside heif-convert (libheif's own tool) decoding the same file to raw
// .y4m, in the same run. Runs alternate; each figure is a median. The peer's
// figure includes starting its process and writing 18 MB of YUV to a file;
// ours includes turning YUV into RGB.
//
// Run as: welmo_bench_heif [runs]; needs heif-enc and heif-convert
// (libheif-examples).
#include "bench_pictures.hpp"
#include "bench_support.hpp"

#include "welmo/platform/graphics/image.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace welmo;
using namespace welmo::bench;
namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const fs::path folder = fs::temp_directory_path() / ("welmo-heif-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path png = folder / "photo.png", heic = folder / "photo.heic", y4m = folder / "photo.y4m";
    if (!writeFile(png, makePicture(4032, 3024, false)->representationUsingType(NSPNGFileType))
        || !runQuietly({ "heif-enc", "-q", "85", png.string(), "-o", heic.string() })) {
        std::fprintf(stderr, "cannot make the HEIC file (is heif-enc installed?)\n");
        return 1;
    }
    const NSData data = NSData::dataWithContentsOfFile(heic.c_str());

    std::vector<double> ours, peer;
    for (int run = 0; run < runs; ++run) {
        std::shared_ptr<NSBitmapImageRep> bitmap;
        ours.push_back(milliseconds([&] { bitmap = NSBitmapImageRep::initWithData(data); }));
        if (!bitmap || bitmap->pixelsWide() != 4032) {
            std::fprintf(stderr, "the HEIC file was not read\n");
            return 1;
        }
        bool decoded = false;
        peer.push_back(milliseconds([&] { decoded = runQuietly({ "heif-convert", heic.string(), y4m.string() }); }));
        if (!decoded) {
            std::fprintf(stderr, "heif-convert failed\n");
            return 1;
        }
    }
    std::printf("4032 x 3024 HEIC (%.1f MB), %d runs, medians:\n", double(data.length()) / 1e6, runs);
    std::printf("  NSBitmapImageRep::initWithData (RGB)  %8.1f ms\n", median(ours));
    std::printf("  heif-convert to .y4m                   %8.1f ms\n", median(peer));
    std::printf("  ratio %.3f (goal: at most 1.1)\n", median(ours) / median(peer));
    fs::remove_all(folder);
    return 0;
}
