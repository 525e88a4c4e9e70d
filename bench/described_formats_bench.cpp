// Photoshop and Targa thumbnails through the helper beside ImageMagick on the
// same files in the same run: the helper's ImageWithContentsOfFile over a
// private bus (a thumbnail in a 256 box, read by our own readers in a
// confined worker) against `convert FILE -thumbnail 256x256 out.png`, whose
// figure includes starting its process, as a thumbnailer entry's would.
// Inputs: a 4000 × 3000 RGB picture as a PackBits PSD (ImageMagick's default)
// and as an uncompressed and a run-length TGA, all written by ImageMagick.
//
// Runs alternate (ours, peer, ours, ...) and each figure is a median; the
// peer's processor time (all its threads) is shown beside its wall time.
#include "bench_pictures.hpp"
#include "bench_support.hpp"

#include "welmo/server/welmo_client.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using welmo::bench::median;
using welmo::bench::milliseconds;
using welmo::bench::runQuietly;

double childProcessorMilliseconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct Input {
    const char* title;
    fs::path path;
    std::vector<std::string> options; // convert's, to write it
};

} // namespace

int main(int argc, char** argv)
{
    using namespace welmo;
    const std::string server = argc > 1 ? argv[1] : "welmo-server";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    if (!runQuietly({ "convert", "-version" })) {
        std::fprintf(stderr, "described_formats_bench: convert is missing (imagemagick)\n");
        return 1;
    }
    const fs::path folder = fs::temp_directory_path() / ("welmo-described-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path source = folder / "source.png";
    if (!bench::writeBitmap(source, 4000, 3000, false, NSPNGFileType)) {
        std::fprintf(stderr, "described_formats_bench: cannot make the picture\n");
        return 1;
    }
    const std::vector<Input> inputs {
        { "4000x3000 RGB PSD", folder / "picture.psd", {} },
        { "4000x3000 RGB TGA", folder / "picture.tga", { "-compress", "none" } },
        { "4000x3000 RLE TGA", folder / "picture-rle.tga", { "-compress", "RLE" } },
    };
    std::string error;
    auto client = WelmoClient::connectPrivately({ server }, &error);
    if (!client) {
        std::fprintf(stderr, "described_formats_bench: %s\n", error.c_str());
        return 1;
    }

    std::printf("A 256-box thumbnail (median of %d; the machine may be busy):\n", runs);
    std::printf("%-20s %12s %14s %14s %7s\n", "input", "welmo (ms)", "convert (ms)", "convert CPU", "ratio");
    for (const Input& input : inputs) {
        std::vector<std::string> write { "convert", source.string() };
        write.insert(write.end(), input.options.begin(), input.options.end());
        write.push_back(input.path.string());
        const NSString path = NSString::fromUTF8(input.path.string());
        const auto ours = [&] {
            const id reply = client->ImageWithContentsOfFile(path);
            const NSDictionary* dictionary = reply.as<NSDictionary>();
            return dictionary && dictionary->count() == 5;
        };
        const std::vector<std::string> peer { "convert", input.path.string(), "-thumbnail", "256x256",
                                              (folder / "thumbnail.png").string() };
        // Warm up: page cache, code, the tool's start-up.
        if (!runQuietly(write) || !ours() || !runQuietly(peer)) {
            std::printf("%-20s could not be made or read\n", input.title);
            continue;
        }
        std::vector<double> ourTimes, peerTimes, peerProcessor;
        for (int run = 0; run < runs; ++run) {
            ourTimes.push_back(milliseconds(ours));
            const double before = childProcessorMilliseconds();
            peerTimes.push_back(milliseconds([&] { runQuietly(peer); }));
            peerProcessor.push_back(childProcessorMilliseconds() - before);
        }
        const double ourTime = median(ourTimes), peerTime = median(peerTimes);
        std::printf("%-20s %12.1f %14.1f %14.1f %7.2f (goal: at most 0.5)\n", input.title, ourTime, peerTime,
                    median(peerProcessor), ourTime / peerTime);
    }
    fs::remove_all(folder);
    return 0;
}
