// Thumbnails beside libvips' vipsthumbnail on the same files in the same run.
//
// Per image: the helper's ImageWithContentsOfFile over a private bus (a
// thumbnail as TIFF in a 256 box, with the reply's other keys) against
// `vipsthumbnail -s 256 -o %s.tif`, whose cost per image is taken as its time
// on 5 copies minus its time on 1 copy, divided by 4 (its start-up left out).
// Inputs: a 2000 × 1000 and a 6000 × 4000 JPEG, a 4000 × 3000 RGBA PNG, a
// 4000 × 3000 RGB TIFF, an A4 PDF page and a 6000 × 4000 Display P3 JPEG
// (vipsthumbnail converts it to sRGB by default, as the helper does).
//
// Many files: `welmo thumbnails --jobs 2` over 200 files (30 of each of the
// first five inputs, and 50 2000 × 1000 Display P3 JPEGs) against one
// vipsthumbnail over the same 200.
//
// One process per file, as desktops run a thumbnailer: `welmo thumbnail -s
// 256 IN OUT.png`, start-up and all, beside `gdk-pixbuf-thumbnailer -s 256`
// and `vipsthumbnail -s 256` on a 100 × 80 JPEG, a 640 × 480 PNG and a
// 6000 × 4000 JPEG. With WELMO_BENCH_ONE_PROCESS_ONLY=1 only this part runs.
//
// Runs alternate (ours, peer, ours, ...) and each figure is a median.
//
// Peak memory, first, each in a child of its own: the 256-box thumbnail of a
// 12000 × 8400 PNG (a smooth picture, so the file is small) against the
// whole decode of the same file (bitmapData), by the child's ru_maxrss.
//
// Camera JPEGs, last: 6000 × 4000 files the JPEG reader decodes below the
// DCT scaling's floor (a stored preview, restart bands, DC scans) and a
// plain baseline one, each against vipsthumbnail (as above) and
// `djpeg -scale 1/8` (its time on the file less its time on a 16 × 16 one),
// with the thumbnail made in this process too, wall and processor time;
// then each as one process, start-up included, as a desktop runs it:
// `welmo thumbnail -s 256 IN OUT.png` against `vipsthumbnail -s 256` and
// `djpeg -scale 1/8` on the file. With WELMO_BENCH_CAMERA_ONLY=1 only this
// part runs (and WELMO_BENCH_KEEP=1 keeps its inputs).
#include "bench_pictures.hpp"
#include "bench_support.hpp"
#include "platform/graphics/codec_fixtures.hpp"

#include "welmo/image/inspection.hpp"
#include "welmo/image/thumbnails.hpp"
#include "welmo/server/welmo_client.hpp"

#include <png.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using welmo::bench::median;
using welmo::bench::milliseconds;
using welmo::bench::runQuietly;
using welmo::bench::writeA4Page;
using welmo::bench::writeBitmap;
namespace testing = welmo::testing;

// A smooth RGB picture written row by row, so that making it holds one row.
bool writeLargePNG(const fs::path& path, int wide, int high)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool written = false;
    std::vector<png_byte> row(std::size_t(wide) * 3);
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(wide), png_uint_32(high), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 1);
        png_write_info(png, info);
        for (int y = 0; y < high; ++y) {
            for (int x = 0; x < wide; ++x) {
                row[std::size_t(x) * 3] = png_byte(x * 255 / wide);
                row[std::size_t(x) * 3 + 1] = png_byte(y * 255 / high);
                row[std::size_t(x) * 3 + 2] = png_byte(128 + 100 * std::sin(x / 700.0) * std::cos(y / 500.0));
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && written;
}

// The most memory (KiB) a child running the work ever held: the work runs in
// a grandchild, so that the child's RUSAGE_CHILDREN counts it alone. 0 when
// the work failed.
template <typename Work>
long peakKilobytesOf(Work&& work)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        long peak = 0;
        const pid_t worker = ::fork();
        if (worker == 0)
            ::_exit(work() ? 0 : 1);
        int status = 0;
        rusage usage {};
        if (worker > 0 && ::waitpid(worker, &status, 0) == worker && WIFEXITED(status) && WEXITSTATUS(status) == 0
            && ::getrusage(RUSAGE_CHILDREN, &usage) == 0)
            peak = usage.ru_maxrss;
        const bool sent = ::write(channel[1], &peak, sizeof peak) == sizeof peak;
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    long peak = 0;
    if (child < 0 || ::read(channel[0], &peak, sizeof peak) != sizeof peak)
        peak = 0;
    ::close(channel[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return peak;
}

// The thumbnail as the helper makes one: the file by reference, checked,
// redrawn into the box with high-quality interpolation.
bool thumbnailOf(const fs::path& path)
{
    using namespace welmo;
    NSImage image = NSImage::initByReferencingFile(NSString::fromUTF8(path.string()));
    if (!image || !isReallyValid(image))
        return false;
    image.setScalesWhenResized(true);
    image.setSize(pixelSize(image));
    const NSImage thumbnail = bitmapImageWithSize(image, thumbSize(image, { 256, 256 }), true, NSImageInterpolationHigh, false);
    return !thumbnail.representations().empty();
}

bool wholeDecodeOf(const fs::path& path)
{
    using namespace welmo;
    const NSImage image = NSImage::initByReferencingFile(NSString::fromUTF8(path.string()));
    const auto bitmap = image ? std::dynamic_pointer_cast<NSBitmapImageRep>(image.representations().front()) : nullptr;
    return bitmap && bitmap->bitmapData() && bitmap->rowsDecoded() == bitmap->pixelsHigh();
}

void reportPeakMemory(const fs::path& folder)
{
    const fs::path large = folder / "large-12000x8400.png";
    if (!writeLargePNG(large, 12000, 8400)) {
        std::printf("Peak memory: the 12000x8400 PNG could not be made\n\n");
        return;
    }
    const long thumbnail = peakKilobytesOf([&] { return thumbnailOf(large); });
    const long whole = peakKilobytesOf([&] { return wholeDecodeOf(large); });
    std::printf("Peak memory, 12000x8400 RGB PNG (%.1f MB file), each in a child of its own:\n",
                double(fs::file_size(large)) / 1e6);
    std::printf("  256-box thumbnail        %8.1f MB\n  whole decode             %8.1f MB\n", thumbnail / 1024.0,
                whole / 1024.0);
    if (thumbnail > 0 && whole > 0)
        std::printf("  ratio %.3f (goal: under 0.25)\n\n", double(thumbnail) / double(whole));
    else
        std::printf("  (a child failed)\n\n");
    fs::remove(large);
}

struct Input {
    const char* title;
    fs::path path;
    double goal; // the largest ratio to vipsthumbnail
};

// welmo thumbnail against the thumbnailers it stands in for, one process per
// file, start-up included.
void reportOneProcessPerFile(const std::string& cli, const fs::path& folder, int runs)
{
    using namespace welmo;
    struct Case {
        const char* title;
        fs::path path;
        double pixbufGoal, vipsGoal; // the largest ratios; 0 for none
    };
    const Case cases[] {
        { "100x80 JPEG", folder / "small-100x80.jpg", 1.0, 0 },
        { "640x480 PNG", folder / "screen-640x480.png", 1.0, 0 },
        { "6000x4000 JPEG", folder / "large-6000x4000.jpg", 0.8, 0.8 },
    };
    if (!writeBitmap(cases[0].path, 100, 80, false, NSJPEGFileType)
        || !writeBitmap(cases[1].path, 640, 480, false, NSPNGFileType)
        || !writeBitmap(cases[2].path, 6000, 4000, false, NSJPEGFileType)) {
        std::printf("One process per file: the inputs could not be made\n\n");
        return;
    }
    const bool pixbuf = runQuietly({ "gdk-pixbuf-thumbnailer", "-s", "256", cases[0].path.string(),
                                     (folder / "pixbuf.png").string() });
    if (!pixbuf)
        std::printf("(gdk-pixbuf-thumbnailer is missing or failed: package libgdk-pixbuf2.0-bin)\n");
    const int samples = std::max(runs, 3) * 4;
    std::printf("One process per file, a 256-box PNG, start-up included (median of %d, alternating):\n", samples);
    std::printf("%-16s %10s %12s %10s %10s %10s\n", "input", "welmo (ms)", "gdk-pixbuf", "ratio", "vips", "ratio");
    const std::string output = (folder / "one.png").string();
    for (const Case& c : cases) {
        const std::vector<std::string> ours { cli, "thumbnail", "-s", "256", c.path.string(), output };
        const std::vector<std::string> theirs { "gdk-pixbuf-thumbnailer", "-s", "256", c.path.string(), output };
        const std::vector<std::string> vips { "vipsthumbnail", "-s", "256", "-o", output, c.path.string() };
        if (!runQuietly(ours)) {
            std::printf("%-16s welmo thumbnail failed\n", c.title);
            continue;
        }
        runQuietly(theirs);
        runQuietly(vips);
        std::vector<double> ourTimes, pixbufTimes, vipsTimes;
        for (int run = 0; run < samples; ++run) {
            ourTimes.push_back(milliseconds([&] { runQuietly(ours); }));
            if (pixbuf)
                pixbufTimes.push_back(milliseconds([&] { runQuietly(theirs); }));
            vipsTimes.push_back(milliseconds([&] { runQuietly(vips); }));
        }
        const double ourTime = median(ourTimes), vipsTime = median(vipsTimes);
        const double pixbufTime = pixbuf ? median(pixbufTimes) : 0;
        std::printf("%-16s %10.1f %12.1f %10.2f %10.1f %10.2f   (goals: at most %.1f", c.title, ourTime, pixbufTime,
                    pixbuf ? ourTime / pixbufTime : 0.0, vipsTime, ourTime / vipsTime, c.pixbufGoal);
        if (c.vipsGoal > 0)
            std::printf(" and %.1f", c.vipsGoal);
        std::printf(")\n");
    }
    std::printf("\n");
}

// Builds one command for any number of files, so a single process handles them all. The tool puts
// each input's name, without its extension, in place of %s, so the files passed need different
// base names or their outputs overwrite one another.
std::vector<std::string> vipsthumbnail(const fs::path& out, const std::vector<fs::path>& files)
{
    std::vector<std::string> argv { "vipsthumbnail", "-s", "256", "-o", (out / "%s.tif").string() };
    for (const fs::path& file : files)
        argv.push_back(file.string());
    return argv;
}

// Camera JPEGs.

struct CameraInput {
    const char* title;
    fs::path path;
    double goal;          // the largest ratio to vipsthumbnail, or to djpeg when `floor`
    bool twoProcessors;   // everything run on processors 0 and 1 alone
    bool floor;           // the goal is against djpeg -scale 1/8
};

// The bench picture, 6000 × 4000, as libjpeg writes it at quality 90 with
// the options given (restarts, progression), and previews of it point
// sampled from the same pixels.
testing::SampleFunction samplesOf(const std::shared_ptr<welmo::NSBitmapImageRep>& picture, int wide, int high)
{
    return [picture, wide, high](int x, int y, int s) {
        const int px = int(std::int64_t(x) * picture->pixelsWide() / wide), py = int(std::int64_t(y) * picture->pixelsHigh() / high);
        return unsigned(picture->bitmapData()[std::ptrdiff_t(py) * picture->bytesPerRow() + px * 3 + s]);
    };
}

bool writeBytes(const fs::path& path, const testing::Bytes& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return file && std::fclose(file) == 0 && written;
}

bool writeCameraInputs(const std::vector<CameraInput>& inputs, const fs::path& tiny)
{
    const auto picture = welmo::bench::makePicture(6000, 4000, false);
    if (!picture)
        return false;
    const auto jpeg = [&](int wide, int high, int restartRows, bool progressive, testing::Bytes app1 = {}) {
        testing::JPEGOptions options;
        options.width = wide;
        options.height = high;
        options.quality = 90;
        options.samples = samplesOf(picture, wide, high);
        options.restartRows = restartRows;
        options.progressive = progressive;
        options.app1 = std::move(app1);
        return testing::makeJPEG(options);
    };
    const testing::Bytes thumbnail = jpeg(160, 107, 0, false);
    const testing::Bytes camera = testing::withMultiPicture(jpeg(6000, 4000, 1, false, testing::exifBlock(1, thumbnail)),
                                                            { { 0x010002, jpeg(1620, 1080, 0, false) } });
    testing::JPEGOptions small;
    return writeBytes(inputs[0].path, camera) && writeBytes(inputs[1].path, jpeg(6000, 4000, 1, false))
        && writeBytes(inputs[2].path, jpeg(6000, 4000, 0, true)) && writeBytes(inputs[3].path, jpeg(6000, 4000, 0, false))
        && writeBytes(tiny, testing::makeJPEG(small));
}

// Processor time of this process so far, in milliseconds.
double processorMilliseconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The two processors the 2-processor case runs on: 0 and 1, or the pair
// WELMO_BENCH_TWO_PROCESSORS names ("4,5"), for a machine whose first two
// are busy with other work.
std::pair<int, int> twoProcessors()
{
    const char* named = std::getenv("WELMO_BENCH_TWO_PROCESSORS");
    int first = 0, second = 1;
    if (named && std::sscanf(named, "%d,%d", &first, &second) == 2 && first >= 0 && second >= 0 && first < CPU_SETSIZE
        && second < CPU_SETSIZE)
        return { first, second };
    return { 0, 1 };
}

// Keeps this thread (and the threads it starts) on the two processors for a
// scope, when asked.
class OnTwoProcessors {
public:
    explicit OnTwoProcessors(bool asked) : m_asked(asked)
    {
        if (!m_asked || ::sched_getaffinity(0, sizeof m_kept, &m_kept) != 0) {
            m_asked = false;
            return;
        }
        const auto [first, second] = twoProcessors();
        cpu_set_t two;
        CPU_ZERO(&two);
        CPU_SET(first, &two);
        CPU_SET(second, &two);
        ::sched_setaffinity(0, sizeof two, &two);
    }
    ~OnTwoProcessors()
    {
        if (m_asked)
            ::sched_setaffinity(0, sizeof m_kept, &m_kept);
    }
    OnTwoProcessors(const OnTwoProcessors&) = delete;
    OnTwoProcessors& operator=(const OnTwoProcessors&) = delete;

private:
    bool m_asked;
    cpu_set_t m_kept {};
};

std::string twoProcessorsList()
{
    const auto [first, second] = twoProcessors();
    return std::to_string(first) + "," + std::to_string(second);
}

std::vector<std::string> onTwoProcessors(std::vector<std::string> command, bool asked)
{
    if (asked)
        command.insert(command.begin(), { "taskset", "-c", twoProcessorsList() });
    return command;
}

void reportCameraJPEGs(const fs::path& folder, const std::string& server, const std::string& cli, int runs)
{
    using namespace welmo;
    const fs::path out = folder / "camera-out", tiny = folder / "tiny.jpg";
    fs::create_directories(out);
    const std::vector<CameraInput> inputs {
        { "restarts + MPF preview", folder / "camera-mpf-6000x4000.jpg", 0.3, false, false },
        { "restarts, 2 processors", folder / "camera-restarts-6000x4000.jpg", 0.6, true, false },
        { "progressive", folder / "camera-progressive-6000x4000.jpg", 0.5, false, false },
        { "baseline, neither", folder / "camera-baseline-6000x4000.jpg", 1.05, false, true },
    };
    if (!writeCameraInputs(inputs, tiny)) {
        std::printf("Camera JPEGs: the inputs could not be made\n\n");
        return;
    }
    std::string error;
    auto client = WelmoClient::connectPrivately({ server }, &error);
    auto pinned = WelmoClient::connectPrivately({ "taskset", "-c", twoProcessorsList(), server }, &error);
    if (!client || !pinned) {
        std::printf("Camera JPEGs: %s\n\n", error.c_str());
        return;
    }
    std::printf("Camera JPEGs, 6000x4000, a 256-box TIFF thumbnail (median of %d; 2 processors: taskset -c %s):\n", runs,
                twoProcessorsList().c_str());
    std::printf("%-24s %9s %9s %9s %8s %8s %18s\n", "input", "welmo", "vips", "djpeg/8", "/vips", "/djpeg",
                "in-process (CPU)");
    // The same commands as whole processes, run after the table above.
    struct WholeProcesses {
        const CameraInput* input;
        std::vector<std::string> ours, vips, djpeg;
    };
    std::vector<WholeProcesses> wholeProcesses;
    const std::string png = (folder / "camera-one.png").string();
    for (const CameraInput& input : inputs) {
        std::vector<fs::path> copies;
        for (int i = 0; i < 5; ++i) {
            copies.push_back(folder / ("copy" + std::to_string(i) + "-" + input.path.filename().string()));
            fs::copy_file(input.path, copies.back(), fs::copy_options::overwrite_existing);
        }
        WelmoClient& helper = input.twoProcessors ? *pinned : *client;
        const NSString path = NSString::fromUTF8(input.path.string());
        const auto ours = [&] {
            const NSDictionary* dictionary = helper.ImageWithContentsOfFile(path).as<NSDictionary>();
            return dictionary && dictionary->count() == 5;
        };
        const auto five = onTwoProcessors(vipsthumbnail(out, copies), input.twoProcessors);
        const auto one = onTwoProcessors(vipsthumbnail(out, { copies.front() }), input.twoProcessors);
        const auto djpeg = onTwoProcessors({ "djpeg", "-scale", "1/8", "-outfile", "/dev/null", input.path.string() },
                                           input.twoProcessors);
        const auto djpegTiny = onTwoProcessors({ "djpeg", "-scale", "1/8", "-outfile", "/dev/null", tiny.string() },
                                               input.twoProcessors);
        if (!ours() || !runQuietly(one) || !runQuietly(djpeg)) {
            std::printf("%-24s could not be made\n", input.title);
            continue;
        }
        std::vector<double> ourTimes, fiveTimes, oneTimes, djpegTimes, tinyTimes, localTimes, localProcessor;
        for (int run = 0; run < runs; ++run) {
            ourTimes.push_back(milliseconds(ours));
            fiveTimes.push_back(milliseconds([&] { runQuietly(five); }));
            oneTimes.push_back(milliseconds([&] { runQuietly(one); }));
            djpegTimes.push_back(milliseconds([&] { runQuietly(djpeg); }));
            tinyTimes.push_back(milliseconds([&] { runQuietly(djpegTiny); }));
            OnTwoProcessors scope(input.twoProcessors);
            const double before = processorMilliseconds();
            localTimes.push_back(milliseconds([&] { thumbnailOf(input.path); }));
            localProcessor.push_back(processorMilliseconds() - before);
        }
        const double ourTime = median(ourTimes), peerTime = (median(fiveTimes) - median(oneTimes)) / 4;
        const double floorTime = median(djpegTimes) - median(tinyTimes);
        char local[40];
        std::snprintf(local, sizeof local, "%.1f (%.1f)", median(localTimes), median(localProcessor));
        std::printf("%-24s %9.1f %9.1f %9.1f %8.2f %8.2f %18s (goal: at most %.2f %s)\n", input.title, ourTime, peerTime,
                    floorTime, ourTime / peerTime, ourTime / floorTime, local, input.goal,
                    input.floor ? "of djpeg" : "of vips");
        wholeProcesses.push_back(
            { &input, onTwoProcessors({ cli, "thumbnail", "-s", "256", input.path.string(), png }, input.twoProcessors),
              onTwoProcessors({ "vipsthumbnail", "-s", "256", "-o", png, input.path.string() }, input.twoProcessors),
              djpeg });
    }
    std::printf("\nThe same, each a whole process, start-up included: welmo thumbnail -s 256 (a PNG), vipsthumbnail "
                "-s 256, djpeg -scale 1/8 (median of %d, alternating):\n",
                3 * runs);
    std::printf("%-24s %9s %9s %9s %8s %8s\n", "input", "welmo", "vips", "djpeg/8", "/vips", "/djpeg");
    for (const WholeProcesses& commands : wholeProcesses) {
        std::vector<double> ourTimes, vipsTimes, djpegTimes;
        for (int run = 0; run < 3 * runs; ++run) {
            ourTimes.push_back(milliseconds([&] { runQuietly(commands.ours); }));
            vipsTimes.push_back(milliseconds([&] { runQuietly(commands.vips); }));
            djpegTimes.push_back(milliseconds([&] { runQuietly(commands.djpeg); }));
        }
        const double ourTime = median(ourTimes), vipsTime = median(vipsTimes), djpegTime = median(djpegTimes);
        const CameraInput& input = *commands.input;
        std::printf("%-24s %9.1f %9.1f %9.1f %8.2f %8.2f (goal: at most %.2f %s)\n", input.title, ourTime, vipsTime,
                    djpegTime, ourTime / vipsTime, ourTime / djpegTime, input.goal, input.floor ? "of djpeg" : "of vips");
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    using namespace welmo;
    const std::string server = argc > 1 ? argv[1] : "welmo-server";
    const std::string cli = argc > 2 ? argv[2] : "welmo";
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    if (!runQuietly({ "vipsthumbnail", "--vips-version" })) {
        std::fprintf(stderr, "thumbnails_bench: vipsthumbnail is missing (libvips-tools)\n");
        return 1;
    }
    const fs::path folder = fs::temp_directory_path() / ("welmo-thumbnails-bench-" + std::to_string(::getpid()));
    const fs::path out = folder / "out";
    fs::create_directories(out);
    if (const char* only = std::getenv("WELMO_BENCH_CAMERA_ONLY"); only && *only) {
        reportCameraJPEGs(folder, server, cli, runs);
        // WELMO_BENCH_KEEP=1 leaves the inputs, for a profiler.
        if (const char* keep = std::getenv("WELMO_BENCH_KEEP"); keep && *keep)
            std::printf("The inputs are kept in %s\n", folder.c_str());
        else
            fs::remove_all(folder);
        return 0;
    }
    reportOneProcessPerFile(cli, folder, runs);
    if (const char* only = std::getenv("WELMO_BENCH_ONE_PROCESS_ONLY"); only && *only) {
        fs::remove_all(folder);
        return 0;
    }
    reportPeakMemory(folder);

    const std::vector<Input> inputs {
        { "2000x1000 JPEG", folder / "photo-2000x1000.jpg", 0.8 },
        { "6000x4000 JPEG", folder / "photo-6000x4000.jpg", 0.8 },
        { "4000x3000 RGBA PNG", folder / "picture-4000x3000.png", 0.8 },
        { "4000x3000 RGB TIFF", folder / "scan-4000x3000.tif", 0.8 },
        { "A4 PDF page", folder / "page-a4.pdf", 0.8 },
        { "6000x4000 P3 JPEG", folder / "photo-p3-6000x4000.jpg", 1.0 },
    };
    // A quarter of the batch is profiled: phone photos in Display P3.
    const fs::path profiledPhoto = folder / "photo-p3-2000x1000.jpg";
    const NSData p3 = bench::displayP3Profile();
    if (!p3 || !writeBitmap(inputs[0].path, 2000, 1000, false, NSJPEGFileType)
        || !writeBitmap(inputs[1].path, 6000, 4000, false, NSJPEGFileType)
        || !writeBitmap(inputs[2].path, 4000, 3000, true, NSPNGFileType)
        || !writeBitmap(inputs[3].path, 4000, 3000, false, NSTIFFFileType) || !writeA4Page(inputs[4].path)
        || !writeBitmap(inputs[5].path, 6000, 4000, false, NSJPEGFileType, p3)
        || !writeBitmap(profiledPhoto, 2000, 1000, false, NSJPEGFileType, p3)) {
        std::fprintf(stderr, "thumbnails_bench: cannot make the inputs\n");
        return 1;
    }

    std::string error;
    auto client = WelmoClient::connectPrivately({ server }, &error);
    if (!client) {
        std::fprintf(stderr, "thumbnails_bench: %s\n", error.c_str());
        return 1;
    }

    std::printf("Per image, a 256-box TIFF thumbnail (median of %d):\n", runs);
    std::printf("%-20s %12s %16s %7s\n", "input", "welmo (ms)", "vipsthumbnail", "ratio");
    for (const Input& input : inputs) {
        std::vector<fs::path> copies;
        for (int i = 0; i < 5; ++i) {
            copies.push_back(folder / ("copy" + std::to_string(i) + "-" + input.path.filename().string()));
            fs::copy_file(input.path, copies.back(), fs::copy_options::overwrite_existing);
        }
        const NSString path = NSString::fromUTF8(input.path.string());
        const auto ours = [&] {
            const id reply = client->ImageWithContentsOfFile(path);
            const NSDictionary* dictionary = reply.as<NSDictionary>();
            return dictionary && dictionary->count() == 5;
        };
        const auto five = vipsthumbnail(out, copies);
        const auto one = vipsthumbnail(out, { copies.front() });
        // Warm up: page cache, code, the tools' start-up.
        if (!ours() || !runQuietly(one)) {
            std::printf("%-20s could not be made (helper %s, vipsthumbnail %s)\n", input.title, ours() ? "ok" : "nil",
                        runQuietly(one) ? "ok" : "failed");
            continue;
        }
        std::vector<double> ourTimes, fiveTimes, oneTimes;
        for (int run = 0; run < runs; ++run) {
            ourTimes.push_back(milliseconds(ours));
            fiveTimes.push_back(milliseconds([&] { runQuietly(five); }));
            oneTimes.push_back(milliseconds([&] { runQuietly(one); }));
        }
        const double ourTime = median(ourTimes);
        const double peerTime = (median(fiveTimes) - median(oneTimes)) / 4;
        std::printf("%-20s %12.1f %16.1f %7.2f (goal: at most %.1f)\n", input.title, ourTime, peerTime,
                    ourTime / peerTime, input.goal);
    }
    std::printf("\n");

    // 200 files in one folder: every fourth a profiled photo, the others
    // 30 of each of the first five inputs.
    const fs::path many = folder / "many";
    fs::create_directories(many);
    std::vector<fs::path> files;
    for (int i = 0; i < 200; ++i) {
        const fs::path& source = i % 4 == 3 ? profiledPhoto : inputs[std::size_t(i - i / 4) % 5].path;
        files.push_back(many / (std::to_string(i) + "-" + source.filename().string()));
        fs::copy_file(source, files.back(), fs::copy_options::overwrite_existing);
    }
    const fs::path ourOut = folder / "ours", peerOut = folder / "theirs";
    fs::create_directories(peerOut);
    const std::vector<std::string> ourCommand { cli, "thumbnails", "--jobs", "2", "--out", ourOut.string(), many.string() };
    const auto peerCommand = vipsthumbnail(peerOut, files);
    std::vector<double> ourTimes, peerTimes;
    const int batchRuns = std::max(1, runs / 2);
    for (int run = 0; run < batchRuns; ++run) {
        bool ok = true;
        ourTimes.push_back(milliseconds([&] { ok = runQuietly(ourCommand) && ok; }));
        peerTimes.push_back(milliseconds([&] { ok = runQuietly(peerCommand) && ok; }));
        if (!ok)
            std::printf("(a run failed)\n");
    }
    const double ourTime = median(ourTimes), peerTime = median(peerTimes);
    std::printf("200 files (50 of them profiled), median of %d:\n", batchRuns);
    std::printf("  welmo thumbnails --jobs 2   %9.0f ms\n  vipsthumbnail               %9.0f ms\n  ratio %.2f (goal: at most 0.5)\n",
                ourTime, peerTime, ourTime / peerTime);
    reportCameraJPEGs(folder, server, cli, runs);
    fs::remove_all(folder);
    return 0;
}
