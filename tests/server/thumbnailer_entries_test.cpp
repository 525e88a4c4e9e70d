// The desktop's installed thumbnailers: their entries read as outside input,
// and their programs run confined by the thumbnail service over a private
// bus — the tests' own program, which tries what it must not do, one that
// hangs with a child, one that writes without end, and ffmpegthumbnailer.
#include "thumbnail_cache.hpp"
#include "thumbnail_service.hpp"
#include "thumbnailer_entries.hpp"

#include "welmo/server/welmo_client.hpp"

#include "support/external_tools.hpp"
#include "support/temporary_directory.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <png.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <tuple>
#include <map>
#include <set>

namespace welmo {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

void writeFile(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

using Arguments = std::vector<std::string>;

TEST(ThumbnailerEntries, ExecLinesSplitAsTheConventionQuotesThem)
{
    const struct {
        std::string_view line;
        std::optional<Arguments> arguments;
    } cases[] = {
        { "ffmpegthumbnailer -i %i -o %o -s %s -f", Arguments { "ffmpegthumbnailer", "-i", "%i", "-o", "%o", "-s", "%s", "-f" } },
        { "  t\t -s  %s  ", Arguments { "t", "-s", "%s" } },
        { R"(t "a b" 'c d' e\ f)", Arguments { "t", "a b", "c d", "e f" } },
        { R"("/opt/my tools/t" "say \"hi\" \$HOME \`x\` \\\\")", Arguments { "/opt/my tools/t", R"(say "hi" $HOME `x` \)" } },
        { R"(t "a\nb")", Arguments { "t", "a\nb" } },        // the key file's own escape
        { R"(t a\sb)", Arguments { "t", "a", "b" } },        // \s is a space of the value, which then separates
        { R"(t "a\sb")", Arguments { "t", "a b" } },
        { "t $(rm -rf ~) ; ls | cat `id` > x", Arguments { "t", "$(rm", "-rf", "~)", ";", "ls", "|", "cat", "`id`", ">", "x" } },
        { R"(t "" '')", Arguments { "t", "", "" } },
        { R"(t "a'b" 'c"d')", Arguments { "t", "a'b", "c\"d" } },
        { R"(t x"y z"w)", Arguments { "t", "xy zw" } },
        { R"(t "unterminated)", std::nullopt },
        { R"(t 'unterminated)", std::nullopt },
        { R"(t \)", std::nullopt },                         // a backslash escapes nothing
        { "", std::nullopt },
        { "   ", std::nullopt },
    };
    for (const auto& [line, arguments] : cases)
        EXPECT_EQ(splitExecLine(line), arguments) << line;
    EXPECT_EQ(splitExecLine(std::string(1000, 'a') + std::string(300, ' ') + "b"), (Arguments { std::string(1000, 'a'), "b" }));
    std::string many = "t";
    for (int i = 0; i < 300; ++i)
        many += " a";
    EXPECT_EQ(splitExecLine(many), std::nullopt);
}

TEST(ThumbnailerEntries, EntriesReadAsOutsideInput)
{
    const struct {
        std::string_view text;
        std::optional<Arguments> command;
        Arguments types;
        std::string tryExec;
    } cases[] = {
        { "[Thumbnailer Entry]\nTryExec=t\nExec=t -s %s %u %o\nMimeType=video/mp4;video/webm;\n",
          Arguments { "t", "-s", "%s", "%u", "%o" }, { "video/mp4", "video/webm" }, "t" },
        // Bad lines, comments, other groups, localized keys and bad types ignored; the last key holds.
        { "garbage line\n# comment\n[Other]\nExec=other %i %o\n[Thumbnailer Entry]\n\x01\x02\n=\n"
          "Exec[de]=de %i %o\nExec=first %i %o\nExec = t %i %o \r\nMimeType= a/b ; bad ;a/b;c/d+e;/x;y/;\xff/\xfe;\n",
          Arguments { "t", "%i", "%o" }, { "a/b", "c/d+e" }, "" },
        { "[Thumbnailer Entry]\nExec=t %i %o\nMimeType=a/b\n[Thumbnailer Entry Two]\nExec=x %i %o\n",
          Arguments { "t", "%i", "%o" }, { "a/b" }, "" },
        { "[Thumbnailer Entry]\nExec=t --in=%i --out=%o --%%\nMimeType=a/b\n", Arguments { "t", "--in=%i", "--out=%o", "--%%" }, { "a/b" }, "" },
        { "[Thumbnailer Entry]\nExec=t %i\nMimeType=a/b\n", std::nullopt, {}, "" },              // no output
        { "[Thumbnailer Entry]\nExec=t %o\nMimeType=a/b\n", std::nullopt, {}, "" },              // no input
        { "[Thumbnailer Entry]\nExec=t %i %o %f\nMimeType=a/b\n", std::nullopt, {}, "" },        // unknown code
        { "[Thumbnailer Entry]\nExec=t %i %o %\nMimeType=a/b\n", std::nullopt, {}, "" },
        { "[Thumbnailer Entry]\nExec=%i %o\nMimeType=a/b\n", std::nullopt, {}, "" },             // the program from the file
        { "[Thumbnailer Entry]\nExec=t \"%i %o\nMimeType=a/b\n", std::nullopt, {}, "" },         // unterminated
        { "[Thumbnailer Entry]\nExec=t %i %o\nMimeType=bad;;\n", std::nullopt, {}, "" },         // no valid type
        { "[Thumbnailer Entry]\nExec=t %i %o\n", std::nullopt, {}, "" },
        { "Exec=t %i %o\nMimeType=a/b\n", std::nullopt, {}, "" },                                // no group
        { std::string_view("[Thumbnailer Entry]\nExec=t %i %o\0 x\nMimeType=a/b\n", 48), std::nullopt, {}, "" },
        { "", std::nullopt, {}, "" },
    };
    for (const auto& [text, command, types, tryExec] : cases) {
        const std::optional<ThumbnailerEntry> entry = parseThumbnailerEntry(text);
        ASSERT_EQ(entry.has_value(), command.has_value()) << text;
        if (!entry)
            continue;
        EXPECT_EQ(entry->command, *command) << text;
        EXPECT_EQ(entry->mimeTypes, types) << text;
        EXPECT_EQ(entry->tryExec, tryExec) << text;
    }
}

TEST(ThumbnailerEntries, FieldCodesReplacedWithinTheirOwnArgument)
{
    const ThumbnailerRequest request { "/files/-a \"b\" $(c) \xe9.mp4", "file:///files/-a%20%22b%22%20%24(c)%20%E9.mp4",
                                       "/tmp/s/thumbnail.png", 256 };
    EXPECT_EQ(thumbnailerArguments({ "t", "-s", "%s", "%i", "%u", "-o%o", "100%%", "%s%s" }, request),
              (Arguments { "t", "-s", "256", request.inputPath, request.inputURI, "-o/tmp/s/thumbnail.png", "100%", "256256" }));
    EXPECT_EQ(thumbnailerArguments({ "t", "%x" }, request), std::nullopt);
    EXPECT_EQ(thumbnailerArguments({ "t", "50%" }, request), std::nullopt);
}

class Folders : public ::testing::Test {
protected:
    fs::path entry(const std::string& folder, const std::string& name, const std::string& text)
    {
        const fs::path path = m_root.path() / folder / "thumbnailers" / name;
        writeFile(path, text);
        return path;
    }
    std::string folder(const std::string& name) const { return (m_root.path() / name).string(); }

    TemporaryDirectory m_root;
};

TEST_F(Folders, FirstEntryFoundWinsAndTheHelpersOwnIsLeftOut)
{
    const std::string program = "/bin/true";
    entry("first", "b.thumbnailer", "[Thumbnailer Entry]\nExec=true %i %o\nMimeType=x/both;x/first-b;\n");
    entry("first", "a.thumbnailer", "[Thumbnailer Entry]\nExec=" + program + " %i %o\nMimeType=x/first-a;x/both;\n");
    entry("first", kOwnThumbnailerEntryName, "[Thumbnailer Entry]\nExec=true %i %o\nMimeType=x/own;\n");
    entry("first", "gone.thumbnailer", "[Thumbnailer Entry]\nTryExec=welmo-no-such-program\nExec=true %i %o\nMimeType=x/gone;\n");
    entry("first", "missing.thumbnailer", "[Thumbnailer Entry]\nExec=welmo-no-such-program %i %o\nMimeType=x/missing;\n");
    entry("first", "relative.thumbnailer", "[Thumbnailer Entry]\nExec=./true %i %o\nMimeType=x/relative;\n");
    entry("first", "huge.thumbnailer", "[Thumbnailer Entry]\nExec=true %i %o\nMimeType=x/huge;\n#"
                                           + std::string(kMaximumThumbnailerEntryBytes, 'x'));
    entry("first", "not-an-entry.desktop", "[Thumbnailer Entry]\nExec=true %i %o\nMimeType=x/desktop;\n");
    entry("second", "a.thumbnailer", "[Thumbnailer Entry]\nExec=true %u %o\nMimeType=x/both;x/second;\n");
    // A pipe is never waited on, a folder never read.
    ASSERT_EQ(::mkfifo((m_root.path() / "second" / "thumbnailers" / "pipe.thumbnailer").c_str(), 0600), 0);
    fs::create_directories(m_root.path() / "second" / "thumbnailers" / "folder.thumbnailer");

    const InstalledThumbnailers installed
        = findThumbnailerEntries({ folder("first"), "relative/share", folder("second"), folder("first") }, { "/usr/bin", "/bin" });
    EXPECT_EQ(installed.mimeTypes(), (Arguments { "x/first-a", "x/both", "x/first-b", "x/second" }));
    ASSERT_EQ(installed.entries().size(), 3u);
    const ThumbnailerEntry* both = installed.entryForType("x/both");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->file, (m_root.path() / "first" / "thumbnailers" / "a.thumbnailer").string());
    EXPECT_EQ(both->program, program);
    EXPECT_EQ(installed.entryForType("x/first-b")->program, "/usr/bin/true");
    EXPECT_EQ(installed.entryForType("x/second")->command, (Arguments { "true", "%u", "%o" }));
    for (const char* type : { "x/own", "x/gone", "x/missing", "x/relative", "x/huge", "x/desktop", "x/none" })
        EXPECT_EQ(installed.entryForType(type), nullptr) << type;
}

// The helper on a private bus, with data folders of the test's own before
// the system's, a temporary folder of its own and a short time-out.
class DesktopThumbnailers : public ::testing::Test {
protected:
    static constexpr double kTimeout = 4;

    void SetUp() override
    {
        // Installed thumbnailers run only where Landlock keeps them to their files.
        if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u /* the version */) <= 0)
            GTEST_SKIP() << "the kernel has no Landlock: installed thumbnailers are not run";
        fs::create_directories(m_temporary);
        fs::create_directories(m_files);
        // The tests' own program, where a desktop would never put one.
        fs::create_directories(m_programs);
        fs::copy_file(WELMO_TEST_THUMBNAILER_PATH, m_programs / "test thumbnailer");
        writeFile(m_home.path() / "secret" / "letter.txt", "not for thumbnailers");
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(m_listener, 4), 0);
        ASSERT_EQ(::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        const int port = ntohs(address.sin_port);

        const fs::path entries = m_home.path() / "share" / "thumbnailers";
        writeFile(entries / "probe.thumbnailer",
                  "[Thumbnailer Entry]\nExec=\"" + (m_programs / "test thumbnailer").string() + "\" probe %s %i %o "
                      + std::to_string(port) + " \"" + secretPath() + "\"\nMimeType=application/x-welmo-probe;\n");
        writeFile(entries / "flood.thumbnailer",
                  "[Thumbnailer Entry]\nExec=\"" + (m_programs / "test thumbnailer").string()
                      + "\" flood %s %i %o\nMimeType=application/x-welmo-flood;\n");
        // A script that hangs with a child of its own, through its #! interpreter.
        writeFile(m_programs / "hang.sh", "#!/bin/sh\n( while :; do :; done ) &\nwait\n");
        fs::permissions(m_programs / "hang.sh", fs::perms::owner_all);
        writeFile(entries / "hang.thumbnailer", "[Thumbnailer Entry]\nExec=" + hangScript() + " %i %o\nMimeType=application/x-welmo-hang;\n");
        // One that writes what is no picture.
        writeFile(m_programs / "junk.sh", "#!/bin/sh\nprintf 'no picture' > \"$1\"\n");
        fs::permissions(m_programs / "junk.sh", fs::perms::owner_all);
        writeFile(entries / "junk.thumbnailer", "[Thumbnailer Entry]\nExec=" + (m_programs / "junk.sh").string()
                                                    + " %o %i\nMimeType=application/x-welmo-junk;\n");
        // The helper's own, which would run the helper again.
        writeFile(entries / kOwnThumbnailerEntryName,
                  "[Thumbnailer Entry]\nExec=/bin/true %i %o\nMimeType=application/x-welmo-own;\n");

        for (const char* name : { "XDG_CACHE_HOME", "XDG_DATA_DIRS", "TMPDIR" })
            if (const char* value = std::getenv(name))
                m_saved[name] = value;
        ::setenv("XDG_CACHE_HOME", (m_home.path() / "cache").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", ((m_home.path() / "share").string() + ":/usr/local/share:/usr/share").c_str(), 1);
        ::setenv("TMPDIR", m_temporary.c_str(), 1);
        std::string error;
        m_helper = WelmoClient::connectPrivately({ WELMO_SERVER_PATH, "--request-timeout", "4" }, &error);
        // The test's own temporary files stay where they were.
        restoreEnvironment();
        ASSERT_NE(m_helper, nullptr) << error;
        m_bus = NSConnection::connectionWithAddress(m_helper->privateBus()->address());
        m_subscription = g_dbus_connection_signal_subscribe(
            m_bus->bus(), nullptr, kThumbnailerInterface, nullptr, kThumbnailerObjectPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* arguments,
               gpointer data) { static_cast<DesktopThumbnailers*>(data)->heard(name, arguments); },
            this, nullptr);
    }

    void TearDown() override
    {
        if (m_bus)
            g_dbus_connection_signal_unsubscribe(m_bus->bus(), m_subscription);
        if (m_listener >= 0)
            ::close(m_listener);
        restoreEnvironment();
    }

    void restoreEnvironment()
    {
        for (const char* name : { "XDG_CACHE_HOME", "XDG_DATA_DIRS", "TMPDIR" }) {
            if (m_saved.count(name))
                ::setenv(name, m_saved[name].c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    std::string secretPath() const { return (m_home.path() / "secret" / "letter.txt").string(); }
    std::string hangScript() const { return (m_programs / "hang.sh").string(); }

    std::vector<std::string> supportedTypes()
    {
        GError* failure = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus->bus(), kThumbnailerBusName, kThumbnailerObjectPath,
                                                      kThumbnailerInterface, "GetSupported", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &failure);
        std::vector<std::string> types;
        if (!reply) {
            ADD_FAILURE() << failure->message;
            g_error_free(failure);
            return types;
        }
        GVariantIter* schemes = nullptr;
        GVariantIter* mimeTypes = nullptr;
        g_variant_get(reply, "(asas)", &schemes, &mimeTypes);
        const gchar* type = nullptr;
        while (g_variant_iter_next(mimeTypes, "&s", &type))
            types.emplace_back(type);
        g_variant_iter_free(schemes);
        g_variant_iter_free(mimeTypes);
        g_variant_unref(reply);
        return types;
    }

    // Queues one file of the type, flavor normal; 0 when refused.
    guint32 queue(const fs::path& file, const char* mimeType)
    {
        const std::string uri = fileURIOfPath(file.string());
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus->bus(), kThumbnailerBusName, kThumbnailerObjectPath, kThumbnailerInterface, "Queue",
            g_variant_new("(^as^asssu)", std::array<const char*, 2> { uri.c_str(), nullptr }.data(),
                          std::array<const char*, 2> { mimeType, nullptr }.data(), "normal", "default", 0u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, nullptr);
        guint32 handle = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &handle);
            g_variant_unref(reply);
        }
        return handle;
    }

    // Serves the signals until the handle has finished (two minutes at
    // most), calling whileWaiting between.
    bool waitUntilFinished(guint32 handle, const std::function<void()>& whileWaiting = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_finished.count(handle))
                return true;
            if (whileWaiting)
                whileWaiting();
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(2000);
        }
        return false;
    }

    fs::path thumbnailOf(const fs::path& file) const
    {
        return ThumbnailCache(m_home.path() / "cache" / "thumbnails")
            .thumbnailPath(*thumbnailFlavorNamed("normal"), fileURIOfPath(file.string()));
    }

    // What the helper leaves in its temporary folder, where its scratch
    // folders are made: nothing, once each request has ended.
    std::vector<std::string> leftInTemporaryFolder() const
    {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(m_temporary))
            names.push_back(item.path().filename().string());
        return names;
    }

    // Every file below the home folder but the cache's thumbnails.
    std::set<std::string> filesOutsideTheCache() const
    {
        std::set<std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(m_home.path()))
            if (item.is_regular_file() && item.path().string().find("/cache/thumbnails/") == std::string::npos)
                files.insert(fs::relative(item.path(), m_home.path()).string());
        return files;
    }

    TemporaryDirectory m_home;
    fs::path m_files = m_home.path() / "files";
    fs::path m_programs = m_home.path() / "programs";
    fs::path m_temporary = m_home.path() / "tmp";
    std::map<std::string, std::string> m_saved;
    int m_listener = -1;
    std::unique_ptr<WelmoClient> m_helper;
    std::unique_ptr<NSConnection> m_bus;
    guint m_subscription = 0;
    std::set<guint32> m_finished;
    std::map<guint32, std::vector<std::string>> m_ready;
    std::map<guint32, std::map<std::string, std::pair<int, std::string>>> m_errors; // URI => code, message

private:
    void heard(const std::string& name, GVariant* arguments)
    {
        guint32 handle = 0;
        g_variant_get_child(arguments, 0, "u", &handle);
        GVariantIter* uris = nullptr;
        const gchar* uri = nullptr;
        if (name == "Finished") {
            m_finished.insert(handle);
        } else if (name == "Ready") {
            g_variant_get(arguments, "(uas)", &handle, &uris);
            while (g_variant_iter_next(uris, "&s", &uri))
                m_ready[handle].emplace_back(uri);
            g_variant_iter_free(uris);
        } else if (name == "Error") {
            gint32 code = 0;
            const gchar* message = nullptr;
            g_variant_get(arguments, "(uasi&s)", &handle, &uris, &code, &message);
            while (g_variant_iter_next(uris, "&s", &uri))
                m_errors[handle][uri] = { code, message };
            g_variant_iter_free(uris);
        }
    }
};

// The RGB of a PNG file's pixels, row by row; empty when it cannot be read.
struct Pixels {
    png_uint_32 width = 0, height = 0;
    std::vector<png_byte> rgb;
    const png_byte* at(png_uint_32 x, png_uint_32 y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

Pixels readPixels(const fs::path& path)
{
    Pixels pixels;
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return pixels;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return pixels;
    pixels.width = image.width;
    pixels.height = image.height;
    pixels.rgb = std::move(rgb);
    return pixels;
}

TEST_F(DesktopThumbnailers, SupportedTypesAreTheHelpersAndThoseOfTheInstalledEntries)
{
    const std::vector<std::string> types = supportedTypes();
    const std::set<std::string> set(types.begin(), types.end());
    EXPECT_EQ(set.size(), types.size()) << "each type once";
    for (const char* type : thumbnailMIMETypes())
        EXPECT_TRUE(set.count(type)) << type;
    for (const char* type : { "application/x-welmo-probe", "application/x-welmo-flood", "application/x-welmo-hang",
                              "application/x-welmo-junk" })
        EXPECT_TRUE(set.count(type)) << type;
    EXPECT_FALSE(set.count("application/x-welmo-own"));
    if (fs::exists("/usr/share/thumbnailers/ffmpegthumbnailer.thumbnailer")) {
        EXPECT_TRUE(set.count("video/mp4"));
    }
}

TEST_F(DesktopThumbnailers, ProgramReadsItsInputAndWritesItsOutputAloneWithoutNetwork)
{
    // A name as Linux has them: spaces, quotes, a leading dash, not UTF-8.
    const fs::path file = m_files / "-a \"probe\" $(x) \xe9.bin";
    writeFile(file, "the input");
    const std::set<std::string> before = filesOutsideTheCache();
    const guint32 handle = queue(file, "application/x-welmo-probe");
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(waitUntilFinished(handle));
    EXPECT_TRUE(m_errors[handle].empty()) << m_errors[handle].begin()->second.second;
    ASSERT_EQ(m_ready[handle], std::vector<std::string> { fileURIOfPath(file.string()) });

    // One block per attempt: the input read; the secret, the network, a
    // file beside the output, one beside the secret and another program
    // refused.
    const Pixels pixels = readPixels(thumbnailOf(file));
    ASSERT_EQ(pixels.width, 96u);
    ASSERT_EQ(pixels.height, 16u);
    const char* attempts[] = { "reading its input",        "reading a file of the user's", "a TCP connection",
                               "a file beside its output", "a file in the user's folder",  "executing another program" };
    for (int block = 0; block < 6; ++block) {
        const png_byte* rgb = pixels.at(png_uint_32(block * 16 + 8), 8);
        EXPECT_TRUE(rgb[0] < 40 && rgb[1] > 160) << attempts[block] << " went as it must not: " << int(rgb[0]) << ","
                                                 << int(rgb[1]) << "," << int(rgb[2]);
    }
    sockaddr_in peer {};
    socklen_t length = sizeof peer;
    EXPECT_LT(::accept(m_listener, reinterpret_cast<sockaddr*>(&peer), &length), 0) << "a connection came";
    EXPECT_EQ(filesOutsideTheCache(), before);
    EXPECT_EQ(leftInTemporaryFolder(), std::vector<std::string> {});
}

// The processes whose command line names the path.
std::vector<pid_t> processesRunning(const std::string& path)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& item : fs::directory_iterator("/proc", error)) {
        const std::string name = item.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Read with read(2): a process that ends meanwhile fails the read.
        const int fd = ::open((item.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string line(4096, '\0');
        const ssize_t got = ::read(fd, line.data(), line.size());
        ::close(fd);
        line.resize(got > 0 ? std::size_t(got) : 0);
        if (line.find(path) != std::string::npos)
            found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

TEST_F(DesktopThumbnailers, HangingProgramIsKilledWithItsChildrenAtTheTimeOut)
{
    const fs::path file = m_files / "hangs.bin";
    writeFile(file, "x");
    const guint32 handle = queue(file, "application/x-welmo-hang");
    ASSERT_NE(handle, 0u);
    std::set<pid_t> seen;
    ASSERT_TRUE(waitUntilFinished(handle, [&] {
        for (const pid_t process : processesRunning(hangScript()))
            seen.insert(process);
    }));
    EXPECT_GE(seen.size(), 2u) << "the script and the child it forked";
    ASSERT_EQ(m_errors[handle].size(), 1u);
    EXPECT_EQ(m_errors[handle].begin()->second.first, 2);
    EXPECT_NE(m_errors[handle].begin()->second.second.find("time-out"), std::string::npos)
        << m_errors[handle].begin()->second.second;
    // Killed before the Error was sent; a killed process may take a moment to be gone from /proc.
    for (int tries = 0; tries < 500 && !processesRunning(hangScript()).empty(); ++tries)
        g_usleep(10000);
    EXPECT_EQ(processesRunning(hangScript()), std::vector<pid_t> {});
    EXPECT_FALSE(fs::exists(thumbnailOf(file)));
    EXPECT_EQ(leftInTemporaryFolder(), std::vector<std::string> {});
    EXPECT_FALSE(supportedTypes().empty()) << "the helper is alive";
}

TEST_F(DesktopThumbnailers, ProgramWritingWithoutEndIsStoppedAtItsFileSizeLimit)
{
    const fs::path file = m_files / "floods.bin";
    writeFile(file, "x");
    const std::set<std::string> before = filesOutsideTheCache();
    const guint32 handle = queue(file, "application/x-welmo-flood");
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(waitUntilFinished(handle));
    ASSERT_EQ(m_errors[handle].size(), 1u);
    EXPECT_EQ(m_errors[handle].begin()->second.first, 2);
    EXPECT_NE(m_errors[handle].begin()->second.second.find("file-size limit"), std::string::npos)
        << m_errors[handle].begin()->second.second;
    EXPECT_FALSE(fs::exists(thumbnailOf(file)));
    EXPECT_EQ(filesOutsideTheCache(), before);
    EXPECT_EQ(leftInTemporaryFolder(), std::vector<std::string> {});
    EXPECT_FALSE(supportedTypes().empty()) << "the helper is alive";
}

TEST_F(DesktopThumbnailers, WhatTheProgramWritesIsReadAsAPictureBeforeTheCacheHasIt)
{
    const fs::path file = m_files / "junk.bin";
    writeFile(file, "x");
    const guint32 handle = queue(file, "application/x-welmo-junk");
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(waitUntilFinished(handle));
    ASSERT_EQ(m_errors[handle].size(), 1u);
    EXPECT_EQ(m_errors[handle].begin()->second.first, 2);
    EXPECT_TRUE(m_ready[handle].empty());
    EXPECT_FALSE(fs::exists(thumbnailOf(file)));
    EXPECT_EQ(leftInTemporaryFolder(), std::vector<std::string> {});
}

TEST_F(DesktopThumbnailers, FfmpegthumbnailerMakesTheThumbnailOfAVideo)
{
    if (!testing::hasProgram("ffmpeg") || !fs::exists("/usr/share/thumbnailers/ffmpegthumbnailer.thumbnailer"))
        GTEST_SKIP() << "ffmpeg and ffmpegthumbnailer are installed by setup.sh";
    const fs::path video = m_files / "clip one.mp4";
    ASSERT_TRUE(testing::outputOf({ "ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc=duration=2:size=320x240:rate=10", "-pix_fmt", "yuv420p", video.string() },
                                  m_home)
                    .has_value());
    const guint32 handle = queue(video, "video/mp4");
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(waitUntilFinished(handle));
    EXPECT_TRUE(m_errors[handle].empty()) << m_errors[handle].begin()->second.second;
    ASSERT_EQ(m_ready[handle].size(), 1u);
    const Pixels pixels = readPixels(thumbnailOf(video));
    // 320 × 240 fitted into the normal box.
    EXPECT_EQ(pixels.width, 128u);
    EXPECT_EQ(pixels.height, 96u);
    // The test pattern's colour bars, not one colour.
    std::set<std::tuple<int, int, int>> colours;
    for (png_uint_32 x = 4; x < pixels.width; x += 8) {
        const png_byte* rgb = pixels.at(x, pixels.height / 3);
        colours.emplace(rgb[0] / 64, rgb[1] / 64, rgb[2] / 64);
    }
    EXPECT_GE(colours.size(), 4u);
    EXPECT_EQ(leftInTemporaryFolder(), std::vector<std::string> {});
}

} // namespace
} // namespace welmo
