// Image codecs beside peer tools on the same input in the same run:
//   reading a 6000 × 4000 JPEG into a bitmap   vs  djpeg -outfile /dev/null
//   writing a 4000 × 3000 RGBA bitmap as LZW TIFF (to a file)
//                                              vs  tiffcp -c lzw of its uncompressed TIFF
//   a 256-box thumbnail TIFF of the 6000 × 4000 JPEG read by reference
//                                              vs  vipsthumbnail -s 256 -o %s.tif, per image:
//                                                  its run on 5 copies minus its run on 1
// Runs are interleaved (ours, peer, ours, ...) and each figure is a median.
// The inputs are made here, in a temporary folder removed at the end.
#include "bench_pictures.hpp"
#include "bench_support.hpp"

#include "welmo/image/inspection.hpp"
#include "welmo/image/thumbnails.hpp"
#include "welmo/platform/graphics/image.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using welmo::bench::makePicture;
using welmo::bench::median;
using welmo::bench::runQuietly;
using welmo::bench::writeFile;

using Clock = std::chrono::steady_clock;

template <typename Ours, typename Peer>
void compare(const char* title, const char* peerTitle, int runs, Ours ours, Peer peer)
{
    std::vector<double> ourTimes, peerTimes;
    // One warm-up of each: page cache, code, the tools' start-up.
    if (!ours() || !peer()) {
        std::printf("%s: could not run (is the peer tool installed?)\n", title);
        return;
    }
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        ours();
        ourTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        peer();
        peerTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double a = median(ourTimes), b = median(peerTimes);
    std::printf("%-48s %9.1f ms (median of %d)\n%-48s %9.1f ms\n  ratio ours / peer: %.2f (goal: at most 1.15)\n\n",
                title, a, runs, peerTitle, b, a / b);
}

// The thumbnail figure: vipsthumbnail's cost per image is its run on five
// copies less its run on one, which leaves out its start-up.
template <typename Ours>
void compareThumbnails(int runs, Ours ours, const std::vector<std::string>& five, const std::vector<std::string>& one)
{
    std::vector<double> ourTimes, peerTimes;
    if (!ours() || !runQuietly(five) || !runQuietly(one)) {
        std::printf("thumbnails: could not run (is vipsthumbnail installed?)\n");
        return;
    }
    const auto timed = [](auto&& run) {
        const auto start = Clock::now();
        run();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    for (int i = 0; i < runs; ++i) {
        ourTimes.push_back(timed(ours));
        const double onFive = timed([&] { runQuietly(five); });
        const double onOne = timed([&] { runQuietly(one); });
        peerTimes.push_back((onFive - onOne) / 4);
    }
    const double a = median(ourTimes), b = median(peerTimes);
    std::printf("%-48s %9.1f ms (median of %d)\n%-48s %9.1f ms\n  ratio ours / peer: %.2f (goal: at most 1.15)\n\n",
                "256-box thumbnail TIFF of 6000x4000 JPEG", a, runs, "vipsthumbnail -s 256, per image (5 - 1 copies)",
                b, a / b);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace welmo;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const auto folder = std::filesystem::temp_directory_path() / ("welmo-images-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto jpegPath = folder / "photo.jpg", plainTIFF = folder / "plain.tif", ourTIFF = folder / "ours.tif",
               peerTIFF = folder / "peer.tif";

    {
        const auto photo = makePicture(6000, 4000, false);
        NSMutableDictionary properties;
        properties.setObject(NSNumber::numberWithFloat(0.9f), NSString(NSImageCompressionFactor));
        if (!photo || !writeFile(jpegPath, photo->representationUsingType(NSJPEGFileType, properties.copy()))) {
            std::fprintf(stderr, "images_bench: cannot make the JPEG input\n");
            return 1;
        }
    }
    const auto rgba = makePicture(4000, 3000, true);
    if (!rgba || !writeFile(plainTIFF, rgba->TIFFRepresentation())) {
        std::fprintf(stderr, "images_bench: cannot make the TIFF input\n");
        return 1;
    }
    std::printf("inputs: %s (%.1f MB), %s (%.1f MB)\n\n", jpegPath.c_str(),
                double(std::filesystem::file_size(jpegPath)) / 1e6, plainTIFF.c_str(),
                double(std::filesystem::file_size(plainTIFF)) / 1e6);

    const NSString jpegName = NSString::fromUTF8(jpegPath.string());
    compare(
        "read 6000x4000 JPEG into a bitmap", "djpeg -outfile /dev/null", runs,
        [&] {
            const NSImage image = NSImage::initWithContentsOfFile(jpegName);
            const auto bitmap = image.isNil() ? nullptr : std::dynamic_pointer_cast<NSBitmapImageRep>(image.representations()[0]);
            return bitmap && bitmap->bitmapData();
        },
        [&] { return runQuietly({ "djpeg", "-outfile", "/dev/null", jpegPath.string() }); });

    compare(
        "write 4000x3000 RGBA bitmap as LZW TIFF file", "tiffcp -c lzw (uncompressed TIFF in)", runs,
        [&] { return writeFile(ourTIFF, rgba->TIFFRepresentationUsingCompression(NSTIFFCompressionLZW, 0)); },
        [&] { return runQuietly({ "tiffcp", "-c", "lzw", plainTIFF.string(), peerTIFF.string() }); });

    std::printf("sizes: ours %.1f MB, tiffcp %.1f MB\n\n", double(std::filesystem::file_size(ourTIFF)) / 1e6,
                double(std::filesystem::file_size(peerTIFF)) / 1e6);

    // Thumbnails: read by reference, measured, redrawn with high
    // interpolation into a TIFF file, as the thumbnails command does.
    std::vector<std::string> five { "vipsthumbnail", "-s", "256", "-o", "%s.tif" };
    for (int copy = 1; copy <= 5; ++copy) {
        const auto path = folder / ("copy" + std::to_string(copy) + ".jpg");
        std::filesystem::copy_file(jpegPath, path, std::filesystem::copy_options::overwrite_existing);
        five.push_back(path.string());
    }
    const std::vector<std::string> one(five.begin(), five.begin() + 6);
    const auto thumbnailPath = folder / "thumbnail.tif";
    compareThumbnails(
        runs,
        [&] {
            const NSImage image = NSImage::initByReferencingFile(jpegName);
            const NSSize size = thumb({ 256, 256 }, pixelSize(image));
            return writeFile(thumbnailPath, TIFFRepresentationWithSize(image, size, true, NSImageInterpolationHigh, false));
        },
        five, one);
    std::filesystem::remove_all(folder);
    return 0;
}
