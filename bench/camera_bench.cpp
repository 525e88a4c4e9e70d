// Camera RAW and OpenEXR thumbnails through the helper beside the peers on
// the same files in the same run:
//   a 6000 × 4000 DNG with a 1024 × 683 JPEG preview (written from the DNG
//   format's description, as the tests write theirs), the helper's
//   ImageWithContentsOfFile (a 256-box thumbnail and the reply's other
//   keys) against LibRaw's own `dcraw_emu -h` half-size development of it;
//   a 4000 × 3000 half-float RGB OpenEXR (written through OpenEXR's C++
//   API) against `vipsthumbnail -s 256`, whose cost per file is its time on
//   5 copies minus its time on 1 copy, divided by 4 (start-up left out).
// Runs alternate (ours, peer, ...), each figure a median; the peers'
// processor time (all their threads) is printed beside their wall time.
//
// Run as: welmo_bench_camera build/src/server/welmo-server [runs]; needs
// dcraw_emu (libraw-bin) and vipsthumbnail (libvips-tools).
#include "bench_support.hpp"

#include "platform/graphics/camera_fixtures.hpp"

#include "welmo/server/welmo_client.hpp"

#include <array>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace welmo;
using welmo::bench::median;
using welmo::bench::milliseconds;
using welmo::bench::runQuietly;

bool write(const fs::path& path, const testing::Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out) && !bytes.empty();
}

// The processor time of the children waited for so far, in milliseconds.
double childrenProcessorMilliseconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// A smooth scene, so that the preview JPEG is a photo's size.
std::array<double, 3> smooth(int x, int y)
{
    return { 0.1 + 0.5 * x / 6000.0, 0.1 + 0.4 * y / 4000.0, 0.3 + 0.2 * ((x + y) % 512) / 512.0 };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: welmo_bench_camera WELMO-SERVER [runs]\n");
        return 2;
    }
    const std::string server = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const fs::path folder = fs::temp_directory_path() / ("welmo-camera-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    testing::DNGOptions dng;
    dng.width = 6000;
    dng.height = 4000;
    dng.preview = testing::DNGOptions::Preview::JPEG;
    dng.previewWidth = 1024;
    dng.previewHeight = 683;
    dng.scene = smooth;
    testing::EXROptions exr;
    exr.width = 4000;
    exr.height = 3000;
    exr.channels = "RGB";
    exr.compression = 3; // ZIP, as renderers write
    exr.scene = [](int x, int y) { return smooth(x * 3 / 2, y * 4 / 3); };
    const fs::path photo = folder / "photo.dng", render = folder / "render.exr";
    if (!write(photo, testing::makeDNG(dng)) || !write(render, testing::makeEXR(exr))) {
        std::fprintf(stderr, "camera_bench: cannot make the inputs\n");
        return 1;
    }
    std::vector<fs::path> copies;
    for (int i = 0; i < 5; ++i) {
        copies.push_back(folder / ("copy" + std::to_string(i) + ".exr"));
        fs::copy_file(render, copies.back(), fs::copy_options::overwrite_existing);
    }
    const fs::path out = folder / "out";
    fs::create_directories(out);
    const auto vips = [&](std::size_t count) {
        std::vector<std::string> command { "vipsthumbnail", "-s", "256", "-o", (out / "%s.tif").string() };
        for (std::size_t i = 0; i < count; ++i)
            command.push_back(copies[i].string());
        return command;
    };
    const std::vector<std::string> dcraw { "dcraw_emu", "-h", "-w", photo.string() };

    std::string error;
    auto client = WelmoClient::connectPrivately({ server }, &error);
    if (!client) {
        std::fprintf(stderr, "camera_bench: %s\n", error.c_str());
        return 1;
    }
    const auto ours = [&](const fs::path& path) {
        const id reply = client->ImageWithContentsOfFile(NSString::fromUTF8(path.string()));
        const NSDictionary* dictionary = reply.as<NSDictionary>();
        return dictionary && dictionary->count() == 5;
    };
    if (!ours(photo) || !ours(render) || !runQuietly(dcraw) || !runQuietly(vips(1))) {
        std::fprintf(stderr, "camera_bench: a warm-up failed (helper, dcraw_emu or vipsthumbnail)\n");
        return 1;
    }

    std::vector<double> ourDNG, peerDNG, peerDNGProcessor, ourEXR, fiveEXR, oneEXR, fiveProcessor, oneProcessor;
    for (int run = 0; run < runs; ++run) {
        ourDNG.push_back(milliseconds([&] { ours(photo); }));
        double before = childrenProcessorMilliseconds();
        peerDNG.push_back(milliseconds([&] { runQuietly(dcraw); }));
        peerDNGProcessor.push_back(childrenProcessorMilliseconds() - before);
        ourEXR.push_back(milliseconds([&] { ours(render); }));
        before = childrenProcessorMilliseconds();
        fiveEXR.push_back(milliseconds([&] { runQuietly(vips(5)); }));
        fiveProcessor.push_back(childrenProcessorMilliseconds() - before);
        before = childrenProcessorMilliseconds();
        oneEXR.push_back(milliseconds([&] { runQuietly(vips(1)); }));
        oneProcessor.push_back(childrenProcessorMilliseconds() - before);
    }
    const double peerEXR = (median(fiveEXR) - median(oneEXR)) / 4;
    const double peerEXRProcessor = (median(fiveProcessor) - median(oneProcessor)) / 4;
    std::printf("256-box thumbnails through the helper, medians of %d runs:\n", runs);
    std::printf("  6000 x 4000 DNG, 1024 px JPEG preview: welmo %8.1f ms, dcraw_emu -h %8.1f ms (processor %8.1f ms)"
                "  ratio %.3f (goal: at most 0.5)\n",
                median(ourDNG), median(peerDNG), median(peerDNGProcessor), median(ourDNG) / median(peerDNG));
    std::printf("  4000 x 3000 half-float EXR:            welmo %8.1f ms, vipsthumbnail %8.1f ms (processor %8.1f ms)"
                "  ratio %.3f (goal: at most 0.8)\n",
                median(ourEXR), peerEXR, peerEXRProcessor, median(ourEXR) / peerEXR);
    fs::remove_all(folder);
    return 0;
}
