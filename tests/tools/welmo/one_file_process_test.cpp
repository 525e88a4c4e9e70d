// welmo thumbnail and welmo info as desktops run them, once per file: the
// process confines itself as a worker is confined before it reads the file,
// starts no program, reads every kind of file so, and loads only the
// libraries its file needs.
#include "image/image_fixtures.hpp"
#include "platform/graphics/camera_fixtures.hpp"
#include "platform/graphics/codec_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace welmo {
namespace {

using testing::TemporaryDirectory;

std::string save(const TemporaryDirectory& folder, const std::string& name, std::span<const std::uint8_t> bytes)
{
    const std::string path = folder.path().string() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

std::string save(const TemporaryDirectory& folder, const std::string& name, std::string_view text)
{
    return save(folder, name, { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() });
}

std::string contentsOf(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct CommandRun {
    int status = -1;
    std::string out, err;
};

// Runs the CLI with LD_DEBUG set as given (empty for none).
CommandRun runCLI(const std::vector<std::string>& arguments, const char* debug = "")
{
    std::vector<const char*> argv { WELMO_CLI_PATH };
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    gchar** environment = g_get_environ();
    environment = g_environ_unsetenv(environment, "DBUS_SESSION_BUS_ADDRESS");
    if (*debug)
        environment = g_environ_setenv(environment, "LD_DEBUG", debug, TRUE);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = -1;
    CommandRun run;
    if (g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), environment, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                     &err, &status, nullptr)) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = out ? out : "";
        run.err = err ? err : "";
    }
    g_free(out);
    g_free(err);
    g_strfreev(environment);
    return run;
}

// The pixel size of a PNG file, from its header; {0, 0} when it is none.
std::pair<int, int> pngSize(const std::string& path)
{
    const std::string png = contentsOf(path);
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return { 0, 0 };
    const auto number = [&](std::size_t at) {
        return int(std::uint8_t(png[at])) << 24 | int(std::uint8_t(png[at + 1])) << 16
            | int(std::uint8_t(png[at + 2])) << 8 | int(std::uint8_t(png[at + 3]));
    };
    return { number(16), number(20) };
}

// The value of a "Name:\tvalue" line of /proc/PID/status; empty when gone.
std::string statusField(pid_t pid, const std::string& name)
{
    std::istringstream status(contentsOf("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":"))
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return {};
}

// Whether the process holds a descriptor of the file at path.
bool holds(pid_t pid, const std::string& path)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = ::opendir(folder.c_str());
    if (!descriptors)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(descriptors)) {
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target);
        found = found || (length > 0 && std::string(target, std::size_t(length)) == path);
    }
    ::closedir(descriptors);
    return found;
}

TEST(OneFileOneProcess, TheCommandIsConfinedWhenItHoldsTheFile)
{
    // Large enough to be read and decoded for a while.
    const TemporaryDirectory folder;
    testing::PNGOptions options;
    options.width = 6000;
    options.height = 4000;
    const std::string input = save(folder, "large.png", testing::makePNG(options));
    const std::string output = folder.path().string() + "/thumbnail.png";

    const std::string program = WELMO_CLI_PATH;
    const char* const argv[] = { program.c_str(), "thumbnail", "-s", "256", input.c_str(), output.c_str(), nullptr };
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    // Every look at the command while it holds the file (the porter beside
    // it holds it too, but that is another process).
    int looks = 0;
    std::string seccomp, noNewPrivileges, capabilities, limits;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (!holds(pid, input))
            continue;
        const std::string seen = statusField(pid, "Seccomp");
        if (seen.empty())
            continue; // ended meanwhile
        ++looks;
        seccomp = seen;
        noNewPrivileges = statusField(pid, "NoNewPrivs");
        capabilities = statusField(pid, "CapBnd");
        limits = contentsOf("/proc/" + std::to_string(pid) + "/limits");
        EXPECT_EQ(seccomp, "2") << "look " << looks;
        EXPECT_EQ(noNewPrivileges, "1") << "look " << looks;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(looks, 0) << "the command was never seen holding its file";
    EXPECT_EQ(capabilities, "0000000000000000");
    // Grows no file, the workers' limit.
    EXPECT_NE(limits.find("Max file size             0                    0"), std::string::npos) << limits;
    EXPECT_EQ(pngSize(output), std::make_pair(256, 170));
}

TEST(OneFileOneProcess, ReadsEveryKindOfFileConfined)
{
    const TemporaryDirectory folder;
    testing::JPEGOptions jpeg;
    jpeg.width = 40;
    jpeg.height = 30;
    testing::PNGOptions png;
    png.width = 60;
    png.height = 40;
    testing::TIFFOptions tiff;
    const NSData pdf = testing::makePDF(200, 100);
    struct Case {
        std::string path;
        std::pair<int, int> thumbnail;
        const char* info;
    };
    const Case cases[] = {
        { save(folder, "photo.jpg", testing::makeJPEG(jpeg)), { 40, 30 }, "NSBitmapImageRep 40 x 30 pixels" },
        { save(folder, "picture.png", testing::makePNG(png)), { 60, 40 }, "NSBitmapImageRep 60 x 40 pixels" },
        { save(folder, "scan.tif", testing::makeTIFF(tiff)), { 8, 6 }, "NSBitmapImageRep 8 x 6 pixels" },
        { WELMO_IMAGE_TEST_DATA "/formats/gradient.heic", { 64, 48 }, "NSBitmapImageRep 64 x 48 pixels" },
        { WELMO_IMAGE_TEST_DATA "/formats/gradient.jxl", { 64, 48 }, "NSBitmapImageRep 64 x 48 pixels" },
        { WELMO_IMAGE_TEST_DATA "/formats/half-black.svg", { 40, 20 }, "NSSVGImageRep" },
        { save(folder, "page.pdf", pdf.span()), { 64, 32 }, "NSPDFImageRep" },
        // Converted by Ghostscript, which the porter runs for the confined process.
        { save(folder, "figure.eps", testing::kHalfBlackEPS), { 64, 32 }, "NSEPSImageRep" },
    };
    const std::string output = folder.path().string() + "/thumbnail.png";
    for (const Case& c : cases) {
        ::unlink(output.c_str());
        const CommandRun thumbnail = runCLI({ "thumbnail", "-s", "64", c.path, output });
        EXPECT_EQ(thumbnail.status, 0) << c.path << ": " << thumbnail.err;
        EXPECT_EQ(pngSize(output), c.thumbnail) << c.path;
        const CommandRun info = runCLI({ "info", c.path });
        EXPECT_EQ(info.status, 0) << c.path << ": " << info.err;
        EXPECT_NE(info.out.find(c.info), std::string::npos) << c.path << ":\n" << info.out;
    }
    // Failures still tell why, and exit 1.
    const CommandRun missing = runCLI({ "thumbnail", folder.path().string() + "/missing.png", output });
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
    const CommandRun notAPicture = runCLI({ "info", save(folder, "notes.dat", std::string_view("words")) });
    EXPECT_EQ(notAPicture.status, 1);
    EXPECT_NE(notAPicture.err.find("not an image this program reads"), std::string::npos) << notAPicture.err;
}

// The libraries the dynamic loader opened for the run, from LD_DEBUG=files,
// and the number of programs it started.
struct Loaded {
    std::vector<std::string> libraries;
    int programs = 0;
};

Loaded loadedBy(const std::string& debugOutput)
{
    Loaded loaded;
    std::istringstream lines(debugOutput);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("initialize program:") != std::string::npos)
            ++loaded.programs;
        const std::size_t at = line.find("file=");
        if (at != std::string::npos && line.find("generating link map") != std::string::npos)
            loaded.libraries.push_back(line.substr(at + 5, line.find(' ', at) - at - 5));
    }
    return loaded;
}

bool anyNamed(const Loaded& loaded, const std::string& prefix)
{
    for (const std::string& library : loaded.libraries)
        if (library.rfind('/') == std::string::npos ? library.starts_with(prefix)
                                                    : library.substr(library.rfind('/') + 1).starts_with(prefix))
            return true;
    return false;
}

TEST(OneFileOneProcess, LoadsOnlyWhatItsFileNeeds)
{
    const TemporaryDirectory folder;
    testing::JPEGOptions jpeg;
    jpeg.width = 100;
    jpeg.height = 80;
    testing::PNGOptions png;
    png.width = 640;
    png.height = 480;
    const std::string photo = save(folder, "photo.jpg", testing::makeJPEG(jpeg));
    const std::string picture = save(folder, "picture.png", testing::makePNG(png));
    const std::string output = folder.path().string() + "/thumbnail.png";
    // PDF, SVG (and the pixbuf loaders it brings), text layout and font
    // shaping, HEIF/AVIF and their decoders, JPEG XL, JPEG 2000; TIFF and
    // its codecs, packages and the cryptography libzip brings; XPM; camera
    // RAW (LibRaw and its OpenMP runtime), OpenEXR.
    const char* const heavy[] = { "libpoppler", "librsvg",  "libgdk_pixbuf", "libpango", "libharfbuzz",
                                  "libheif",    "libde265", "libdav1d",      "libaom",   "libjxl",
                                  "libopenjp2", "libtiff",  "libLerc",       "libzip",   "libcrypto",
                                  "libXpm",     "libraw",   "libgomp",       "libOpenEXR" };
    for (const std::string& input : { photo, picture }) {
        const CommandRun run = runCLI({ "thumbnail", "-s", "256", input, output }, "files");
        ASSERT_EQ(run.status, 0) << input;
        const Loaded loaded = loadedBy(run.err);
        EXPECT_EQ(loaded.programs, 1) << input << ": one program, no worker started";
        EXPECT_TRUE(anyNamed(loaded, "libc.so")) << "LD_DEBUG=files gave no libraries:\n" << run.err;
        for (const char* library : heavy)
            EXPECT_FALSE(anyNamed(loaded, library)) << input << " loaded " << library;
    }
    // Nor does it read font settings: every file it opens but libraries, as
    // strace sees them (the folders its confinement names are opened as
    // paths only).
    gchar* strace = g_find_program_in_path("strace");
    const bool traced = strace != nullptr;
    g_free(strace);
    if (traced) {
        const std::string trace = folder.path().string() + "/trace.txt";
        const std::vector<std::string> command { "strace", "-f", "-e", "trace=open,openat", "-o", trace,
                                                 WELMO_CLI_PATH, "thumbnail", "-s", "256", photo, output };
        std::vector<const char*> argv;
        for (const std::string& argument : command)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        gint status = -1;
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                                 GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                 nullptr, nullptr, nullptr, nullptr, &status, nullptr));
        std::istringstream lines(contentsOf(trace));
        int opened = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("open") == std::string::npos || line.find("O_PATH") != std::string::npos
                || line.find(".so.") != std::string::npos || line.find(".so\"") != std::string::npos)
                continue;
            ++opened;
            for (const char* settings : { "/etc/fonts", "fontconfig", "fonts.conf", "/usr/share/fonts" })
                EXPECT_EQ(line.find(settings), std::string::npos) << line;
        }
        EXPECT_GT(opened, 0) << "strace saw no file opened";
    }

    // The same command opens them when its file needs them.
    struct Case {
        std::string path;
        const char* library;
    };
    const Case cases[] = {
        { save(folder, "page.pdf", testing::makePDF(200, 100).span()), "libpoppler-glib" },
        { WELMO_IMAGE_TEST_DATA "/formats/half-black.svg", "librsvg" },
        { WELMO_IMAGE_TEST_DATA "/formats/gradient.heic", "libheif" },
        { WELMO_IMAGE_TEST_DATA "/formats/gradient.avif", "libheif" },
        { WELMO_IMAGE_TEST_DATA "/formats/gradient.jxl", "libjxl" },
        { save(folder, "scan.tif", testing::makeTIFF(testing::TIFFOptions())), "libtiff" },
        { save(folder, "photo.dng", testing::makeDNG({})), "libraw_r" },
        { save(folder, "render.exr", testing::makeEXR({})), "libOpenEXRCore" },
    };
    for (const Case& c : cases) {
        ::unlink(output.c_str());
        const CommandRun run = runCLI({ "thumbnail", "-s", "64", c.path, output }, "files");
        EXPECT_EQ(run.status, 0) << c.path;
        EXPECT_NE(pngSize(output).first, 0) << c.path;
        EXPECT_TRUE(anyNamed(loadedBy(run.err), c.library)) << c.path << " did not load " << c.library;
    }
}

} // namespace
} // namespace welmo
