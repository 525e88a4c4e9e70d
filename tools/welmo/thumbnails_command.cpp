#include "thumbnails_command.hpp"

#include "broker.hpp"
#include "confined_jobs.hpp"
#include "files.hpp"
#include "thumbnail_cache.hpp"
#include "helper_commands.hpp"
#include "options.hpp"
#include "output.hpp"
#include "refusals.hpp"

#include "welmo/image/file_types.hpp"
#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/platform/foundation/processors.hpp"
#include "welmo/image/inspection.hpp"
#include "welmo/image/thumbnails.hpp"
#include "welmo/server/welmo_background_server.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <glib.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace welmo::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kThumbnailsUsage = R"(usage: welmo thumbnails [--size N] [--jobs N] [--format tiff|png] [--freedesktop] --out DIR FILE|DIR...

Makes a thumbnail of every file named and of every image, PDF, EPS and
PostScript file in the folders named (and their subfolders), as the helper
makes them: the picture fitted into N x N pixels with its proportions kept,
never enlarged, redrawn with high-quality interpolation. Documents (RTF,
DOCX, ODT, HTML, plain text) show their first page; office files, EPUB and
CBZ the picture they store; fonts (TTF, OTF, WOFF, Type 1, PCF) a specimen.
  --out DIR         where the thumbnails go: DIR/NAME.tiff (or .png) for a
                    file NAME, keeping the subfolders of a folder named
  --size N          the box, in pixels (default 256)
  --jobs N          files made at once (default: one per processor this
                    process may use: its affinity, its CPU quota)
  --format F        tiff (default) or png
  --freedesktop     PNG files laid out as the freedesktop thumbnail standard
                    asks (DIR/normal, large, x-large or xx-large for a size of
                    128, 256, 512 or 1024; named by the MD5 of the file's URI;
                    with Thumb::URI and Thumb::MTime), so that DIR can be
                    ~/.cache/thumbnails
A progress bar is shown on a terminal. Files that could not be read are
listed at the end, and the exit status is then 1.
)";

struct Options {
    int size = 256;
    unsigned jobs = 0;
    bool png = false;
    bool freedesktop = false;
    fs::path out;
    std::vector<std::string> inputs;
};

struct Job {
    fs::path source;
    fs::path thumbnail;
    std::string failure; // empty when the thumbnail was written
};

bool parseCount(const std::string& text, int low, int high, int* value)
{
    int parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

// Images, PDF and EPS, and the documents, packages and fonts shown as
// previews, by their names' extensions.
bool isWanted(const fs::path& file)
{
    const NSString path = stringWithFileSystemRepresentation(file.string());
    if (isImageFile(path) || isPDFFile(path))
        return true;
    static constexpr std::string_view kPreviewed[] = {
        "rtf", "docx", "odt", "ods", "odp", "odg", "xlsx", "pptx", "epub", "cbz", "html", "htm", "xhtml",
        "txt", "ttf", "otf", "ttc", "woff", "woff2", "pfa", "pfb", "pcf",
    };
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return !extension.empty()
        && std::find(std::begin(kPreviewed), std::end(kPreviewed), std::string_view(extension).substr(1)) != std::end(kPreviewed);
}

// Every file to make a thumbnail of, in a stable order, and where each goes.
std::vector<Job> collectJobs(const Options& options)
{
    std::vector<Job> jobs;
    const std::string extension = options.png ? ".png" : ".tiff";
    for (const std::string& input : options.inputs) {
        std::error_code error;
        const fs::path root = fs::absolute(input, error).lexically_normal();
        // An RTFD package is a folder, and one document.
        const auto isPackage = [](const fs::path& path) { return path.extension() == ".rtfd"; };
        if (fs::is_directory(root, error) && !isPackage(root)) {
            std::vector<fs::path> found;
            for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
                 !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
                if (it->is_directory(error) && isPackage(it->path())) {
                    found.push_back(it->path());
                    it.disable_recursion_pending();
                } else if (it->is_regular_file(error) && isWanted(it->path())) {
                    found.push_back(it->path());
                }
            }
            std::sort(found.begin(), found.end());
            for (const fs::path& file : found)
                jobs.push_back({ file, options.out / (file.lexically_relative(root).string() + extension), {} });
        } else {
            jobs.push_back({ root, options.out / (root.filename().string() + extension), {} });
        }
    }
    if (options.freedesktop) {
        const ThumbnailCache cache(options.out);
        for (Job& job : jobs)
            job.thumbnail = cache.thumbnailPath(*thumbnailFlavorOfSize(options.size), fileURIOfPath(job.source.string()));
    }
    return jobs;
}

// Makes and writes one thumbnail, read by a confined worker; the failure is
// set when it cannot.
void makeThumbnail(ConfinedReader& reader, const Options& options, Job& job)
{
    const std::string source = job.source.string();
    const workers::VariantRef reply = reader.call(
        "Thumbnail", "(uay)", g_variant_new("(^ayub)", source.c_str(), guint32(options.size), gboolean(options.png)),
        source);
    guint32 made = 1;
    GVariant* bytes = nullptr;
    if (reply)
        g_variant_get(reply.get(), "(u@ay)", &made, &bytes);
    gsize length = 0;
    const void* contents = bytes ? g_variant_get_fixed_array(bytes, &length, 1) : nullptr;
    const NSData data = made == 0 ? NSData(contents, length) : NSData();
    const std::string undrawn = made == kThumbnailNotDrawn
        ? reasonOfUndrawnThumbnail(static_cast<const char*>(contents), length)
        : std::string();
    if (bytes)
        g_variant_unref(bytes);
    if (made != 0 || data.isNil()) {
        job.failure = made == kThumbnailNotDrawn ? undrawn : refusalTextOfFile(reader, source);
        return;
    }
    if (!options.freedesktop) {
        std::error_code error;
        fs::create_directories(job.thumbnail.parent_path(), error);
        writeWhole(job.thumbnail, data.chars(), false, &job.failure);
        return;
    }
    struct stat status {};
    if (::stat(job.source.c_str(), &status) != 0) {
        job.failure = "cannot read its modification time";
        return;
    }
    const OriginalFile original { fileURIOfPath(job.source.string()), std::int64_t(status.st_mtime),
                                  std::uint64_t(status.st_size), {} };
    if (!ThumbnailCache(options.out).writeThumbnail(*thumbnailFlavorOfSize(options.size), original, data.span()))
        job.failure = "cannot write '" + displayName(job.thumbnail.string()) + "'";
}

// "1:05" or "12 s".
std::string duration(double seconds)
{
    const long whole = std::lround(seconds);
    char text[32];
    if (whole >= 60)
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld s", whole);
    return text;
}

void showProgress(std::size_t done, std::size_t total, double seconds)
{
    constexpr int kWidth = 30;
    const int filled = total ? static_cast<int>(kWidth * done / total) : kWidth;
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    const std::string left = rate > 0 ? duration(double(total - done) / rate) + " left" : "";
    std::fprintf(stderr, "\r[%s%s] %zu/%zu files, %.1f/s, %s\033[K", std::string(std::size_t(filled), '#').c_str(),
                 std::string(std::size_t(kWidth - filled), ' ').c_str(), done, total, rate, left.c_str());
    std::fflush(stderr);
}

// The options read, or the exit status of a usage error (0 after --help).
std::optional<Options> parseOptions(const std::vector<std::string>& arguments, int* status)
{
    const auto read = readArguments(arguments,
                                    { { "--size", true }, { "--jobs", true }, { "--format", true }, { "--out", true },
                                      { "--freedesktop" } },
                                    kThumbnailsUsage, 0, std::size_t(-1), "");
    *status = read ? 0 : kUsageErrorStatus;
    if (!read || read->helpAsked)
        return std::nullopt;
    const auto refuse = [&](const std::string& message) {
        *status = usageError(kThumbnailsUsage, message);
        return std::nullopt;
    };
    Options options;
    int count = 0;
    if (read->has("--size") && !parseCount(read->value("--size"), 1, 4096, &options.size))
        return refuse("--size takes a number of pixels from 1 to 4096");
    if (read->has("--jobs")) {
        if (!parseCount(read->value("--jobs"), 1, 1024, &count))
            return refuse("--jobs takes a number from 1 to 1024");
        options.jobs = unsigned(count);
    }
    const std::string format = read->value("--format");
    if (read->has("--format") && format != "tiff" && format != "png")
        return refuse("--format is tiff or png");
    options.freedesktop = read->has("--freedesktop");
    if (read->has("--out"))
        options.out = fs::absolute(read->value("--out"));
    options.inputs = read->operands;
    if (options.out.empty())
        return refuse("thumbnails needs --out DIR");
    if (options.inputs.empty())
        return refuse("thumbnails needs a FILE or DIR");
    if (options.freedesktop && format == "tiff")
        return refuse("--freedesktop writes PNG");
    if (options.freedesktop && !thumbnailFlavorOfSize(options.size))
        return refuse("--freedesktop takes a size of 128, 256, 512 or 1024");
    options.png = format == "png" || options.freedesktop;
    if (options.jobs == 0)
        options.jobs = usableProcessorCount();
    return options;
}

} // namespace

int runThumbnailsCommand(const std::vector<std::string>& arguments)
{
    int status = 0;
    const std::optional<Options> parsed = parseOptions(arguments, &status);
    if (!parsed)
        return status;
    const Options& options = *parsed;

    std::vector<Job> jobs = collectJobs(options);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next { 0 }, done { 0 };
    auto work = [&] {
        // A confined worker for each job slot reads the files.
        ConfinedReader reader;
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            try {
                makeThumbnail(reader, options, jobs[i]);
            } catch (...) {
                jobs[i].failure = "the reader gave up";
            }
            ++done;
        }
    };
    std::vector<std::thread> threads;
    const std::size_t count = std::min<std::size_t>(options.jobs, std::max<std::size_t>(jobs.size(), 1));
    for (std::size_t i = 1; i < count; ++i)
        threads.emplace_back(work);
    const bool terminal = ::isatty(STDERR_FILENO);
    std::thread progress;
    std::atomic<bool> finished { false };
    if (terminal) {
        progress = std::thread([&] {
            while (!finished) {
                showProgress(done, jobs.size(),
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
    finished = true;
    if (progress.joinable()) {
        progress.join();
        showProgress(done, jobs.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::fputc('\n', stderr);
    }

    std::size_t failed = 0;
    for (const Job& job : jobs)
        failed += !job.failure.empty();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu thumbnail%s in %s (%.2f s)\n", jobs.size() - failed, jobs.size() - failed == 1 ? "" : "s",
                displayName(options.out.string()).c_str(), seconds);
    if (failed == 0)
        return 0;
    std::fprintf(stderr, "welmo: %zu file%s could not be read:\n", failed, failed == 1 ? "" : "s");
    for (const Job& job : jobs) {
        if (!job.failure.empty())
            std::fprintf(stderr, "  %s: %s\n", displayName(job.source.string()).c_str(), job.failure.c_str());
    }
    return 1;
}

} // namespace welmo::cli
