// The freedesktop thumbnail service over a private bus, as a file manager
// uses it, and the shared cache it fills.
#include "thumbnail_cache.hpp"
#include "thumbnail_service.hpp"

#include "welmo/platform/foundation/processors.hpp"
#include "welmo/server/welmo_client.hpp"

#include "helper_processes.hpp"
#include "image/image_fixtures.hpp"
#include "icon_netpbm_and_x_files.hpp"
#include "platform/graphics/hdr_fixtures.hpp"
#include "platform/graphics/camera_fixtures.hpp"
#include "support/command_line.hpp"
#include "support/external_tools.hpp"
#include "support/temporary_directory.hpp"
#include "support/zip_writer.hpp"
#include "thumbnail_files.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace welmo {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

using testing::PNGFacts;
using testing::pictureFile;
using testing::readPNG;
using testing::writeFile;

// A file manager on the helper's bus: its calls and the signals it hears.
class FileManager {
public:
    explicit FileManager(const std::string& address) : m_connection(NSConnection::connectionWithAddress(address))
    {
        m_subscription = g_dbus_connection_signal_subscribe(
            m_connection->bus(), nullptr, kThumbnailerInterface, nullptr, kThumbnailerObjectPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* arguments,
               gpointer data) { static_cast<FileManager*>(data)->heard(name, arguments); },
            this, nullptr);
    }
    ~FileManager() { g_dbus_connection_signal_unsubscribe(m_connection->bus(), m_subscription); }

    // A method's results, or null with the error's name and message in error.
    GVariant* call(const char* interface, const char* path, const char* method, GVariant* parameters,
                   std::string* error = nullptr)
    {
        GError* failure = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_connection->bus(), interface, path, interface, method, parameters,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &failure);
        if (failure) {
            if (error) {
                gchar* remote = g_dbus_error_get_remote_error(failure);
                *error = std::string(remote ? remote : "") + ": " + failure->message;
                g_free(remote);
            }
            g_error_free(failure);
        }
        return reply;
    }

    guint32 queue(const std::vector<std::string>& uris, const char* flavor, const char* scheduler = "default",
                  guint32 dequeue = 0, std::string* error = nullptr)
    {
        GVariantBuilder list, types;
        g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
        g_variant_builder_init(&types, G_VARIANT_TYPE_STRING_ARRAY);
        for (const std::string& uri : uris) {
            g_variant_builder_add(&list, "s", uri.c_str());
            g_variant_builder_add(&types, "s", "image/png");
        }
        GVariant* reply = call(kThumbnailerInterface, kThumbnailerObjectPath, "Queue",
                               g_variant_new("(asasssu)", &list, &types, flavor, scheduler, dequeue), error);
        guint32 handle = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &handle);
            g_variant_unref(reply);
        }
        return handle;
    }

    // Queue with each file's own MIME type.
    guint32 queue(const std::vector<std::string>& uris, const std::vector<std::string>& mimeTypes, const char* flavor)
    {
        GVariantBuilder list, types;
        g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
        g_variant_builder_init(&types, G_VARIANT_TYPE_STRING_ARRAY);
        for (std::size_t i = 0; i < uris.size(); ++i) {
            g_variant_builder_add(&list, "s", uris[i].c_str());
            g_variant_builder_add(&types, "s", mimeTypes[i].c_str());
        }
        GVariant* reply = call(kThumbnailerInterface, kThumbnailerObjectPath, "Queue",
                               g_variant_new("(asasssu)", &list, &types, flavor, "default", 0u));
        guint32 handle = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &handle);
            g_variant_unref(reply);
        }
        return handle;
    }

    // Queues without waiting for the reply, as Thunar does; the handle
    // comes into handles, in the order of the calls.
    void queueAtOnce(const std::vector<std::string>& uris, const char* flavor, const char* scheduler)
    {
        GVariantBuilder list, types;
        g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
        g_variant_builder_init(&types, G_VARIANT_TYPE_STRING_ARRAY);
        for (const std::string& uri : uris) {
            g_variant_builder_add(&list, "s", uri.c_str());
            g_variant_builder_add(&types, "s", "image/png");
        }
        const std::size_t index = handles.size();
        handles.push_back(0);
        g_dbus_connection_call(
            m_connection->bus(), kThumbnailerInterface, kThumbnailerObjectPath, kThumbnailerInterface, "Queue",
            g_variant_new("(asasssu)", &list, &types, flavor, scheduler, 0u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 60000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* answer = static_cast<std::pair<FileManager*, std::size_t>*>(data);
                if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
                    g_variant_get(reply, "(u)", &answer->first->handles[answer->second]);
                    g_variant_unref(reply);
                }
                delete answer;
            },
            new std::pair<FileManager*, std::size_t>(this, index));
    }

    void cache(const char* method, GVariant* parameters)
    {
        std::string error;
        GVariant* reply = call(kThumbnailCacheInterface, kThumbnailCacheObjectPath, method, parameters, &error);
        EXPECT_NE(reply, nullptr) << method << ": " << error;
        if (reply)
            g_variant_unref(reply);
    }

    // Serves the signals until every handle has finished (a minute at most).
    bool waitUntilFinished(const std::vector<guint32>& handles)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::all_of(handles.begin(), handles.end(), [&](guint32 handle) { return finished[handle] > 0; }))
                return true;
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(2000);
        }
        return false;
    }

    std::vector<guint32> handles; // of queueAtOnce
    std::map<guint32, int> started, finished;
    std::map<guint32, std::vector<std::string>> ready;
    std::map<guint32, std::map<std::string, int>> errors; // URI => code
    std::map<guint32, int> readyAfterFinished;

private:
    void heard(const std::string& name, GVariant* arguments)
    {
        guint32 handle = 0;
        g_variant_get_child(arguments, 0, "u", &handle);
        if (name == "Started") {
            ++started[handle];
        } else if (name == "Finished") {
            ++finished[handle];
        } else if (name == "Ready") {
            GVariantIter* uris = nullptr;
            g_variant_get(arguments, "(uas)", &handle, &uris);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri)) {
                ready[handle].emplace_back(uri);
                readyAfterFinished[handle] += finished[handle];
            }
            g_variant_iter_free(uris);
        } else if (name == "Error") {
            GVariantIter* uris = nullptr;
            gint32 code = 0;
            const gchar* message = nullptr;
            g_variant_get(arguments, "(uasi&s)", &handle, &uris, &code, &message);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri))
                errors[handle][uri] = code;
            g_variant_iter_free(uris);
        }
    }

    std::unique_ptr<NSConnection> m_connection;
    guint m_subscription = 0;
};

class ThumbnailService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The helper finds the cache where the desktop's would be.
        ::setenv("XDG_CACHE_HOME", (m_home.path() / "cache").c_str(), 1);
        std::string error;
        m_helper = WelmoClient::connectPrivately(helperCommand(), &error);
        ASSERT_NE(m_helper, nullptr) << error;
        m_manager = std::make_unique<FileManager>(m_helper->privateBus()->address());
        fs::create_directories(m_files);
    }

    virtual std::vector<std::string> helperCommand() const { return { WELMO_SERVER_PATH }; }
    fs::path cacheRoot() const { return m_home.path() / "cache" / "thumbnails"; }

    // 40 files: 30 pictures of several kinds, 10 that are not.
    std::vector<std::string> makeFiles(std::map<std::string, int>* expectedErrors)
    {
        std::vector<std::string> uris;
        const auto add = [&](const std::string& name, std::string_view bytes) {
            writeFile(m_files / name, bytes);
            uris.push_back(fileURIOfPath((m_files / name).string()));
            return uris.back();
        };
        for (int i = 0; i < 10; ++i)
            add("photo " + std::to_string(i) + ".jpg", pictureFile(600 + i, 300, NSJPEGFileType));
        for (int i = 0; i < 10; ++i)
            add("drawing-" + std::to_string(i) + ".png", pictureFile(90 + i * 40, 700, NSPNGFileType));
        for (int i = 0; i < 5; ++i)
            add("scan" + std::to_string(i) + ".tiff", pictureFile(2000, 100 + i, NSTIFFFileType));
        for (int i = 0; i < 3; ++i)
            add("page" + std::to_string(i) + ".pdf", testing::makePDF(300 + i, 500).chars());
        add("figure.eps", testing::kHalfBlackEPS);
        add("tiny.gif", pictureFile(3, 2, NSGIFFileType));
        for (int i = 0; i < 4; ++i)
            (*expectedErrors)[add("damaged" + std::to_string(i) + ".png", pictureFile(200, 200, NSPNGFileType).substr(0, 20 + i))] = 2;
        (*expectedErrors)[add("notes.dat", "plain words, no picture")] = 2;
        (*expectedErrors)[add("empty.jpg", "")] = 2;
        (*expectedErrors)[fileURIOfPath((m_files / "missing.png").string())] = 2;
        uris.push_back(fileURIOfPath((m_files / "missing.png").string()));
        (*expectedErrors)["http://example.invalid/remote.png"] = 0;
        uris.push_back("http://example.invalid/remote.png");
        (*expectedErrors)["sftp://host/remote.png"] = 0;
        uris.push_back("sftp://host/remote.png");
        (*expectedErrors)[fileURIOfPath(m_files.string())] = 0; // a folder
        uris.push_back(fileURIOfPath(m_files.string()));
        return uris;
    }

    TemporaryDirectory m_home;
    fs::path m_files = m_home.path() / "files";
    std::unique_ptr<WelmoClient> m_helper;
    std::unique_ptr<FileManager> m_manager;
};

TEST_F(ThumbnailService, QueuedFilesBecomeThumbnailsInTheSharedCache)
{
    std::map<std::string, int> expectedErrors;
    const std::vector<std::string> uris = makeFiles(&expectedErrors);
    ASSERT_EQ(uris.size(), 40u);

    const guint32 normal = m_manager->queue(uris, "normal");
    const guint32 large = m_manager->queue(uris, "large", "foreground");
    ASSERT_NE(normal, 0u);
    ASSERT_NE(large, 0u);
    ASSERT_NE(normal, large);
    ASSERT_TRUE(m_manager->waitUntilFinished({ normal, large }));

    for (const auto& [handle, flavor] : { std::pair { normal, thumbnailFlavorNamed("normal") },
                                          std::pair { large, thumbnailFlavorNamed("large") } }) {
        EXPECT_EQ(m_manager->started[handle], 1);
        EXPECT_EQ(m_manager->finished[handle], 1);
        EXPECT_EQ(m_manager->readyAfterFinished[handle], 0);
        EXPECT_EQ(m_manager->errors[handle], expectedErrors) << flavor->name;
        const std::set<std::string> ready(m_manager->ready[handle].begin(), m_manager->ready[handle].end());
        EXPECT_EQ(ready.size(), m_manager->ready[handle].size()) << "each URI is ready once";
        EXPECT_EQ(ready.size(), uris.size() - expectedErrors.size()) << flavor->name;
        const ThumbnailCache cache(cacheRoot());
        for (const std::string& uri : ready) {
            const fs::path entry = cache.thumbnailPath(*flavor, uri);
            PNGFacts png = readPNG(entry);
            ASSERT_TRUE(png.read) << uri;
            EXPECT_LE(std::max(png.width, png.height), png_uint_32(flavor->pixels)) << uri;
            EXPECT_EQ(png.texts["Thumb::URI"], uri);
            struct stat original {}, thumbnail {};
            ASSERT_EQ(::stat(pathOfFileURI(uri)->c_str(), &original), 0);
            EXPECT_EQ(png.texts["Thumb::MTime"], std::to_string(original.st_mtime));
            EXPECT_EQ(png.texts["Thumb::Size"], std::to_string(original.st_size));
            EXPECT_EQ(png.texts["Thumb::Mimetype"], "image/png"); // as the caller said
            EXPECT_TRUE(png.texts["Software"].starts_with("welmo "));
            ASSERT_EQ(::stat(entry.c_str(), &thumbnail), 0);
            EXPECT_EQ(thumbnail.st_mode & 0777, 0600u) << uri;
        }
    }
    for (const fs::path& folder : { cacheRoot(), cacheRoot() / "normal", cacheRoot() / "large" }) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
    }
    // Failures are remembered for this program, the originals unchanged.
    EXPECT_TRUE(fs::exists(ThumbnailCache(cacheRoot()).failurePath(fileURIOfPath((m_files / "notes.dat").string()))));

    // Asked again, everything is answered from the cache: nothing is written.
    std::map<fs::path, std::pair<ino_t, std::int64_t>> before;
    for (const auto& entry : fs::recursive_directory_iterator(cacheRoot())) {
        struct stat status {};
        ::stat(entry.path().c_str(), &status);
        before[entry.path()] = { status.st_ino, status.st_mtim.tv_sec * 1000000000ll + status.st_mtim.tv_nsec };
    }
    const guint32 again = m_manager->queue(uris, "large");
    ASSERT_TRUE(m_manager->waitUntilFinished({ again }));
    EXPECT_EQ(m_manager->ready[again].size(), m_manager->ready[large].size());
    EXPECT_EQ(m_manager->errors[again], expectedErrors);
    std::map<fs::path, std::pair<ino_t, std::int64_t>> after;
    for (const auto& entry : fs::recursive_directory_iterator(cacheRoot())) {
        struct stat status {};
        ::stat(entry.path().c_str(), &status);
        after[entry.path()] = { status.st_ino, status.st_mtim.tv_sec * 1000000000ll + status.st_mtim.tv_nsec };
    }
    EXPECT_EQ(after, before);
}

TEST_F(ThumbnailService, IconsNetpbmQOIAndXBitmapsBecomeThumbnails)
{
    std::vector<std::string> uris, types;
    for (const testing::PictureFile& file : testing::iconNetpbmAndXFiles()) {
        writeFile(m_files / file.name, file.bytes);
        uris.push_back(fileURIOfPath((m_files / file.name).string()));
        types.push_back(file.mimeType);
    }
    const guint32 handle = m_manager->queue(uris, types, "normal");
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(m_manager->waitUntilFinished({ handle }));
    EXPECT_TRUE(m_manager->errors[handle].empty());
    const std::set<std::string> ready(m_manager->ready[handle].begin(), m_manager->ready[handle].end());
    EXPECT_EQ(ready, std::set<std::string>(uris.begin(), uris.end()));
    const ThumbnailCache cache(cacheRoot());
    for (std::size_t i = 0; i < uris.size(); ++i) {
        PNGFacts png = readPNG(cache.thumbnailPath(*thumbnailFlavorNamed("normal"), uris[i]));
        ASSERT_TRUE(png.read) << uris[i];
        EXPECT_EQ(png.width, 40u) << uris[i];
        EXPECT_EQ(png.height, 30u) << uris[i];
        EXPECT_EQ(png.texts["Thumb::Mimetype"], types[i]);
    }
}

TEST_F(ThumbnailService, DequeuedWorkFinishesOnceAndStops)
{
    std::vector<std::string> uris;
    for (int i = 0; i < 40; ++i) {
        const fs::path file = m_files / ("photo" + std::to_string(i) + ".jpg");
        writeFile(file, pictureFile(1500, 1000 + i, NSJPEGFileType));
        uris.push_back(fileURIOfPath(file.string()));
    }
    const guint32 waiting = m_manager->queue(uris, "xx-large");
    const guint32 next = m_manager->queue({ uris.front() }, "normal", "default", waiting);
    ASSERT_TRUE(m_manager->waitUntilFinished({ waiting, next }));
    EXPECT_EQ(m_manager->finished[waiting], 1);
    EXPECT_LE(m_manager->started[waiting], 1);
    EXPECT_LT(m_manager->ready[waiting].size(), uris.size()) << "the dequeued work stopped";
    EXPECT_EQ(m_manager->ready[next], std::vector<std::string> { uris.front() });
    // Dequeuing a finished or unknown handle is no error and finishes nothing again.
    GVariant* reply = m_manager->call(kThumbnailerInterface, kThumbnailerObjectPath, "Dequeue", g_variant_new("(u)", waiting));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(m_manager->finished[waiting], 1);
}

TEST_F(ThumbnailService, TheCacheFollowsMovedAndDeletedFiles)
{
    std::map<std::string, int> unused;
    std::vector<std::string> uris;
    for (const char* name : { "kept.png", "moved.png", "deleted.png", "gone.png" }) {
        writeFile(m_files / name, pictureFile(50, 40, NSPNGFileType));
        uris.push_back(fileURIOfPath((m_files / name).string()));
    }
    for (const char* flavor : { "normal", "large" })
        ASSERT_TRUE(m_manager->waitUntilFinished({ m_manager->queue(uris, flavor) }));
    const ThumbnailCache cache(cacheRoot());
    const ThumbnailFlavor& normal = *thumbnailFlavorNamed("normal");
    const ThumbnailFlavor& large = *thumbnailFlavorNamed("large");
    for (const std::string& uri : uris)
        ASSERT_TRUE(fs::exists(cache.thumbnailPath(normal, uri))) << uri;

    // A file manager moves one file and tells the cache.
    fs::rename(m_files / "moved.png", m_files / "renamed.png");
    const std::string renamed = fileURIOfPath((m_files / "renamed.png").string());
    m_manager->cache("Move", g_variant_new("(^as^as)", std::vector<const char*> { uris[1].c_str(), nullptr }.data(),
                                            std::vector<const char*> { renamed.c_str(), nullptr }.data()));
    for (const ThumbnailFlavor* flavor : { &normal, &large }) {
        EXPECT_FALSE(fs::exists(cache.thumbnailPath(*flavor, uris[1])));
        EXPECT_EQ(readPNG(cache.thumbnailPath(*flavor, renamed)).texts["Thumb::URI"], renamed);
    }
    // ... deletes another ...
    m_manager->cache("Delete", g_variant_new("(^as)", std::vector<const char*> { uris[2].c_str(), nullptr }.data()));
    EXPECT_FALSE(fs::exists(cache.thumbnailPath(normal, uris[2])));
    EXPECT_FALSE(fs::exists(cache.thumbnailPath(large, uris[2])));
    // ... and asks for thumbnails of files that no longer exist to go.
    fs::remove(m_files / "gone.png");
    const std::string folder = fileURIOfPath(m_files.string());
    m_manager->cache("Cleanup", g_variant_new("(^asu)", std::vector<const char*> { folder.c_str(), nullptr }.data(), 0u));
    EXPECT_FALSE(fs::exists(cache.thumbnailPath(normal, uris[3])));
    EXPECT_TRUE(fs::exists(cache.thumbnailPath(normal, uris[0])));
    EXPECT_TRUE(fs::exists(cache.thumbnailPath(large, renamed)));
}

TEST_F(ThumbnailService, BadRequestsAreRefusedAndTheHelperGoesOn)
{
    writeFile(m_files / "fine.png", pictureFile(20, 20, NSPNGFileType));
    const std::string fine = fileURIOfPath((m_files / "fine.png").string());
    struct Refused {
        std::vector<std::string> uris;
        const char* flavor;
        const char* scheduler;
    };
    const std::vector<std::string> tenThousand(10000, fine);
    const Refused refused[] = {
        { { fine }, "huge", "default" },
        { { fine }, "", "default" },
        { { fine }, "normal", "lifo" },
        { tenThousand, "normal", "default" },
    };
    for (const Refused& r : refused) {
        std::string error;
        EXPECT_EQ(m_manager->queue(r.uris, r.flavor, r.scheduler, 0, &error), 0u);
        EXPECT_TRUE(error.starts_with("org.freedesktop.DBus.Error.InvalidArgs")) << error;
    }

    const std::vector<std::string> bad {
        "not a uri", "/an/absolute/path.png", "relative/path.png", "file:relative.png",
        "file://otherhost/etc/hostname", "file:///etc/../etc/hostname", fileURIOfPath((m_files / "..").string()) + "/x.png",
        "file:///%00.png", "file:///a%2", "",
    };
    std::string error;
    const guint32 handle = m_manager->queue(bad, "normal", "default", 0, &error);
    ASSERT_NE(handle, 0u) << error;
    ASSERT_TRUE(m_manager->waitUntilFinished({ handle }));
    EXPECT_EQ(m_manager->errors[handle].size(), std::set<std::string>(bad.begin(), bad.end()).size());
    EXPECT_TRUE(m_manager->ready[handle].empty());

    // A file that goes between the Queue and the work is an error like any
    // unreadable one. The large pictures before it are more than the
    // service makes at once (one a processor), so it is opened only after
    // it has gone; they are names of one file.
    std::vector<std::string> slowThenGone;
    writeFile(m_files / "big.tiff", pictureFile(3000, 2000, NSTIFFFileType));
    for (unsigned i = 0; i < 2 * usableProcessorCount() + 4; ++i) {
        const fs::path name = m_files / ("big" + std::to_string(i) + ".tiff");
        fs::create_hard_link(m_files / "big.tiff", name);
        slowThenGone.push_back(fileURIOfPath(name.string()));
    }
    writeFile(m_files / "vanishing.png", pictureFile(20, 20, NSPNGFileType));
    const std::string vanishing = fileURIOfPath((m_files / "vanishing.png").string());
    slowThenGone.push_back(vanishing);
    const guint32 later = m_manager->queue(slowThenGone, "normal");
    fs::remove(m_files / "vanishing.png");
    ASSERT_TRUE(m_manager->waitUntilFinished({ later }));
    EXPECT_EQ(m_manager->errors[later][vanishing], 2);

    // Nothing was written outside the cache and the files' own folder.
    for (const auto& entry : fs::recursive_directory_iterator(m_home.path())) {
        const fs::path& path = entry.path();
        const bool inCache = path.string().starts_with((m_home.path() / "cache").string());
        const bool inFiles = path.string().starts_with(m_files.string());
        EXPECT_TRUE(inCache || inFiles) << path;
    }
    EXPECT_TRUE(m_manager->waitUntilFinished({ m_manager->queue({ fine }, "normal") }));
    GVariant* flavors = m_manager->call(kThumbnailerInterface, kThumbnailerObjectPath, "GetFlavors", nullptr);
    ASSERT_NE(flavors, nullptr);
    EXPECT_STREQ(g_variant_get_type_string(flavors), "(as)");
    g_variant_unref(flavors);
}

TEST_F(ThumbnailService, PhotoshopTargaSGIAndMacPaintFilesBecomeThumbnails)
{
    struct Made {
        const char* name;
        std::vector<std::string> options;
        unsigned width, height; // of the normal thumbnail
    };
    const Made made[] = {
        { "layers.psd", {}, 128, 96 },
        { "press.psd", { "-colorspace", "CMYK" }, 128, 96 },
        { "render.tga", { "-compress", "RLE" }, 128, 96 },
        { "iris.rgb", {}, 128, 96 },
        { "iris.sgi", { "-alpha", "on" }, 128, 96 },
    };
    std::vector<std::string> uris;
    for (const Made& m : made) {
        std::vector<std::string> command { "convert", "-size", "400x300", "gradient:orange-navy" };
        command.insert(command.end(), m.options.begin(), m.options.end());
        // ImageMagick's .rgb is raw samples: SGI is asked for by name.
        command.push_back((std::string_view(m.name).ends_with(".rgb") ? "sgi:" : "") + (m_files / m.name).string());
        ASSERT_TRUE(testing::outputOf(command, m_home)) << m.name;
        uris.push_back(fileURIOfPath((m_files / m.name).string()));
    }
    const std::string paint = (m_files / "old drawing.mac").string();
    ASSERT_TRUE(testing::outputOf({ "sh", "-c", "pbmmake -gray 576 720 | pbmtomacp > \"$0\"", paint }, m_home));
    uris.push_back(fileURIOfPath(paint));

    const guint32 handle = m_manager->queue(uris, "normal");
    ASSERT_TRUE(m_manager->waitUntilFinished({ handle }));
    EXPECT_TRUE(m_manager->errors[handle].empty());
    const ThumbnailCache cache(cacheRoot());
    const ThumbnailFlavor& normal = *thumbnailFlavorNamed("normal");
    for (std::size_t i = 0; i < uris.size(); ++i) {
        const PNGFacts facts = readPNG(cache.thumbnailPath(normal, uris[i]));
        ASSERT_TRUE(facts.texts.count("Thumb::URI")) << uris[i];
        ASSERT_TRUE(facts.read) << uris[i];
        const unsigned width = i < std::size(made) ? made[i].width : 102, height = 128; // MacPaint: 576 x 720
        EXPECT_EQ(facts.width, width) << uris[i];
        if (i < std::size(made))
            EXPECT_EQ(facts.height, made[i].height) << uris[i];
        else
            EXPECT_EQ(facts.height, height) << uris[i];
        EXPECT_EQ(facts.texts.at("Thumb::URI"), uris[i]);
    }
}

TEST_F(ThumbnailService, CameraRAWAndOpenEXRFilesBecomeThumbnails)
{
    // 600 x 400 DNGs (a JPEG preview that fills the large box, none) and a
    // 300 x 200 OpenEXR; welmo info reads each the same.
    testing::DNGOptions dng;
    dng.width = 600;
    dng.height = 400;
    dng.preview = testing::DNGOptions::Preview::JPEG;
    dng.previewWidth = 512;
    dng.previewHeight = 341;
    testing::DNGOptions bare = dng;
    bare.preview = testing::DNGOptions::Preview::None;
    testing::EXROptions exr;
    exr.width = 300;
    exr.height = 200;
    const std::pair<const char*, testing::Bytes> files[] = {
        { "DSC 0001.dng", testing::makeDNG(dng) },
        { "bare.dng", testing::makeDNG(bare) },
        { "render.exr", testing::makeEXR(exr) },
    };
    std::vector<std::string> uris;
    for (const auto& [name, bytes] : files) {
        std::ofstream(m_files / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        uris.push_back(fileURIOfPath((m_files / name).string()));
        const testing::CommandResult info = testing::runCLI({ "info", (m_files / name).string() });
        EXPECT_EQ(info.status, 0) << name;
        const bool raw = std::string_view(name).ends_with(".dng");
        EXPECT_NE(info.out.find(raw ? "NSBitmapImageRep 600 x 400 pixels, 16 bits/sample, 3 samples/pixel"
                                    : "NSBitmapImageRep 300 x 200 pixels, 16 bits/sample, 4 samples/pixel"),
                  std::string::npos)
            << info.out;
    }
    for (const char* flavor : { "normal", "large" }) {
        const guint32 handle = m_manager->queue(uris, flavor);
        ASSERT_TRUE(m_manager->waitUntilFinished({ handle }));
        EXPECT_TRUE(m_manager->errors[handle].empty()) << flavor;
        const ThumbnailCache cache(cacheRoot());
        const unsigned box = std::string_view(flavor) == "normal" ? 128 : 256;
        for (const std::string& uri : uris) {
            const PNGFacts facts = readPNG(cache.thumbnailPath(*thumbnailFlavorNamed(flavor), uri));
            ASSERT_TRUE(facts.read) << uri;
            EXPECT_EQ(facts.width, box) << uri;
            EXPECT_NEAR(double(facts.height), box * 2 / 3.0, 1) << uri;
            EXPECT_EQ(facts.texts.at("Thumb::URI"), uri);
        }
    }
}

TEST_F(ThumbnailService, SupportedTypesAreTheThumbnailerEntrysTypes)
{
    GVariant* supported = m_manager->call(kThumbnailerInterface, kThumbnailerObjectPath, "GetSupported", nullptr);
    ASSERT_NE(supported, nullptr);
    GVariantIter *schemes = nullptr, *types = nullptr;
    g_variant_get(supported, "(asas)", &schemes, &types);
    std::vector<std::string> answered;
    const gchar* text = nullptr;
    while (g_variant_iter_next(types, "&s", &text))
        answered.emplace_back(text);
    std::size_t fileSchemes = 0;
    while (g_variant_iter_next(schemes, "&s", &text))
        fileSchemes += std::string_view(text) == "file";
    g_variant_iter_free(schemes);
    g_variant_iter_free(types);
    g_variant_unref(supported);
    EXPECT_EQ(fileSchemes, answered.size()) << "each type is paired with the file scheme";
    for (const char* type : { "image/heic", "image/vnd.adobe.photoshop", "image/x-tga", "image/x-sgi", "image/x-macpaint",
                              "image/x-adobe-dng", "image/x-canon-cr2", "image/x-canon-cr3", "image/x-nikon-nef",
                              "image/x-sony-arw", "image/x-fuji-raf", "image/x-olympus-orf", "image/x-panasonic-rw2",
                              "image/x-pentax-pef", "image/x-samsung-srw", "image/x-exr" })
        EXPECT_NE(std::find(answered.begin(), answered.end(), type), answered.end()) << type;

    const testing::CommandResult entry = testing::runCLI({ "thumbnail", "--entry", "/opt/welmo/bin/welmo" });
    ASSERT_EQ(entry.status, 0);
    EXPECT_NE(entry.out.find("[Thumbnailer Entry]\n"), std::string::npos);
    EXPECT_NE(entry.out.find("\nExec=/opt/welmo/bin/welmo thumbnail -s %s %i %o\n"), std::string::npos);
    // The entry names the helper's own types alone: those the desktop's
    // installed thumbnailers add are theirs.
    std::string mimeTypes;
    for (const char* type : thumbnailMIMETypes())
        mimeTypes += std::string(type) + ";";
    EXPECT_NE(entry.out.find("\nMimeType=" + mimeTypes + "\n"), std::string::npos) << entry.out;
    for (const char* type : thumbnailMIMETypes())
        EXPECT_NE(std::find(answered.begin(), answered.end(), type), answered.end()) << type;
}

// Thunar opening a folder: four Queue calls of the same URIs at once, in
// the foreground. Every handle hears of every file, and each thumbnail is
// made once.
TEST_F(ThumbnailService, AFolderQueuedFourTimesIsMadeOnce)
{
    std::vector<std::string> uris;
    std::map<std::string, int> expectedErrors;
    const auto add = [&](const std::string& name, std::string_view bytes) {
        writeFile(m_files / name, bytes);
        uris.push_back(fileURIOfPath((m_files / name).string()));
    };
    for (int i = 0; i < 10; ++i)
        add("photo " + std::to_string(i) + ".jpg", pictureFile(320 + i, 240, NSJPEGFileType));
    for (int i = 0; i < 10; ++i)
        add("icon-" + std::to_string(i) + ".png", pictureFile(48 + i, 48, NSPNGFileType));
    for (int i = 0; i < 6; ++i)
        add("scan" + std::to_string(i) + ".tiff", pictureFile(200, 150 + i, NSTIFFFileType));
    for (int i = 0; i < 4; ++i)
        add("anim" + std::to_string(i) + ".gif", pictureFile(40, 30 + i, NSGIFFileType));
    add("damaged.png", pictureFile(100, 100, NSPNGFileType).substr(0, 30));
    expectedErrors[uris.back()] = 2;
    add("notes.dat", "no picture");
    expectedErrors[uris.back()] = 2;
    ASSERT_EQ(uris.size(), 32u);

    // Each thumbnail renamed into place is one made.
    const fs::path normal = cacheRoot() / "normal";
    fs::create_directories(normal);
    fs::permissions(cacheRoot(), fs::perms::owner_all);
    fs::permissions(normal, fs::perms::owner_all);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, normal.c_str(), IN_MOVED_TO), 0);

    for (int call = 0; call < 4; ++call)
        m_manager->queueAtOnce(uris, "normal", "foreground");
    ASSERT_TRUE(testing::eventually([&] {
        g_main_context_iteration(nullptr, FALSE);
        return std::all_of(m_manager->handles.begin(), m_manager->handles.end(), [](guint32 handle) { return handle != 0; });
    }));
    ASSERT_TRUE(m_manager->waitUntilFinished(m_manager->handles));
    EXPECT_EQ(std::set<guint32>(m_manager->handles.begin(), m_manager->handles.end()).size(), 4u);

    std::map<std::string, int> madeTimes;
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t length; (length = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0)
                ++madeTimes[event->name];
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    const ThumbnailCache cache(cacheRoot());
    for (const std::string& uri : uris) {
        if (expectedErrors.contains(uri))
            continue;
        EXPECT_EQ(madeTimes[cache.thumbnailPath(*thumbnailFlavorNamed("normal"), uri).filename().string()], 1) << uri;
    }
    for (const guint32 handle : m_manager->handles) {
        EXPECT_EQ(m_manager->started[handle], 1);
        EXPECT_EQ(m_manager->finished[handle], 1);
        EXPECT_EQ(m_manager->readyAfterFinished[handle], 0);
        EXPECT_EQ(m_manager->errors[handle], expectedErrors);
        const std::set<std::string> ready(m_manager->ready[handle].begin(), m_manager->ready[handle].end());
        EXPECT_EQ(ready.size(), m_manager->ready[handle].size()) << "each URI is ready once";
        EXPECT_EQ(ready.size(), uris.size() - expectedErrors.size());
    }
}

// A helper whose requests end after a few seconds.
class ThumbnailRetries : public ThumbnailService {
protected:
    std::vector<std::string> helperCommand() const override { return { WELMO_SERVER_PATH, "--request-timeout", "5" }; }
};

TEST_F(ThumbnailRetries, AWorkerThatEndsOnceIsNoVerdictOnTheFile)
{
    const pid_t helper = testing::helperProcess(m_helper->privateBus()->address());
    ASSERT_GT(helper, 0);
    struct Case {
        const char* name;
        int signal;     // sent to each worker reading the file, as it reads it
        int workersHit; // the first this many
        bool ready;     // else a failure entry and Error 2
    };
    const Case cases[] = {
        { "killed", SIGKILL, 1, true },
        { "stopped until the time-out", SIGSTOP, 1, true },
        { "killed twice", SIGKILL, 2, false },
        { "stopped twice", SIGSTOP, 2, false },
    };
    const ThumbnailCache cache(cacheRoot());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A page slow enough to be seen being read, quick enough to be made
        // well within the time-out.
        const std::string path = testing::writeSlowPDF(m_home, (std::string(c.name) + ".pdf").c_str(), 3000).UTF8String();
        const std::string uri = fileURIOfPath(path);
        const guint32 handle = m_manager->queue({ uri }, "normal", "foreground");
        ASSERT_NE(handle, 0u);
        std::vector<pid_t> hit;
        while (int(hit.size()) < c.workersHit) {
            const pid_t reader = testing::workerReading(helper, path, hit);
            ASSERT_GT(reader, 0) << "try " << hit.size() + 1;
            ASSERT_EQ(::kill(reader, c.signal), 0);
            hit.push_back(reader);
        }
        ASSERT_TRUE(m_manager->waitUntilFinished({ handle }));
        EXPECT_EQ(fs::exists(cache.failurePath(uri)), !c.ready);
        if (c.ready) {
            EXPECT_EQ(m_manager->ready[handle], std::vector<std::string> { uri });
            EXPECT_TRUE(m_manager->errors[handle].empty());
            EXPECT_TRUE(readPNG(cache.thumbnailPath(*thumbnailFlavorNamed("normal"), uri)).read);
        } else {
            EXPECT_TRUE(m_manager->ready[handle].empty());
            EXPECT_EQ(m_manager->errors[handle], (std::map<std::string, int> { { uri, 2 } }));
        }
    }

    // A file that a live worker refuses is recorded at once.
    writeFile(m_files / "damaged.png", pictureFile(200, 200, NSPNGFileType).substr(0, 40));
    const std::string damaged = fileURIOfPath((m_files / "damaged.png").string());
    const guint32 handle = m_manager->queue({ damaged }, "normal");
    ASSERT_TRUE(m_manager->waitUntilFinished({ handle }));
    EXPECT_EQ(m_manager->errors[handle], (std::map<std::string, int> { { damaged, 2 } }));
    EXPECT_TRUE(fs::exists(cache.failurePath(damaged)));
}

// A Radiance HDR picture as the desktop meets it: the helper's image reply,
// a Thumbnailer1 thumbnail and welmo info; damaged ones answer nil, a
// failure or the reason. The sky is brighter than white, the ground
// linear (0.2, 0.05, 0.01): sRGB (124, 63, 25).
TEST_F(ThumbnailService, RadianceHDRPicturesAreImagesAndThumbnails)
{
    testing::HDROptions options;
    options.width = 300;
    options.height = 200;
    options.pixels = [](int, int y) { return y < 100 ? testing::rgbeOf(6, 5, 9) : testing::rgbeOf(0.2, 0.05, 0.01); };
    const testing::Bytes file = testing::makeHDR(options);
    const std::string bytes(file.begin(), file.end());
    writeFile(m_files / "sky.hdr", bytes);
    writeFile(m_files / "cut.hdr", bytes.substr(0, bytes.find("+X 300\n") + 7 + 3));
    writeFile(m_files / "absurd.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n");
    writeFile(m_files / "unended.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 200 +X 300\n");
    const auto expectColours = [](const NSBitmapImageRep& bitmap) {
        const auto at = [&](int x, int y, int s) {
            return int(bitmap.bitmapData()[y * bitmap.bytesPerRow() + x * bitmap.samplesPerPixel() + s]);
        };
        ASSERT_EQ(bitmap.bitsPerSample(), 8);
        const int bottom = bitmap.pixelsHigh() - 1;
        for (int s = 0; s < 3; ++s) {
            EXPECT_EQ(at(1, 1, s), 255) << "sample " << s;
            EXPECT_NEAR(at(1, bottom, s), (std::array { 124, 63, 25 })[std::size_t(s)], 3) << "sample " << s;
        }
    };

    // The helper's reply.
    const id reply = m_helper->ImageWithContentsOfFile(NSString::fromUTF8((m_files / "sky.hdr").string()));
    const NSDictionary* dictionary = reply.as<NSDictionary>();
    ASSERT_NE(dictionary, nullptr);
    const NSData* thumb = dictionary->objectForKey(u"Thumb").as<NSData>();
    ASSERT_NE(thumb, nullptr);
    const auto replied = NSBitmapImageRep::initWithData(*thumb);
    ASSERT_TRUE(replied);
    EXPECT_EQ(replied->pixelsWide(), 256);
    expectColours(*replied);
    for (const char* damaged : { "cut.hdr", "absurd.hdr", "unended.hdr" }) {
        const NSString path = NSString::fromUTF8((m_files / damaged).string());
        EXPECT_TRUE(m_helper->ImageWithContentsOfFile(path).isNil()) << damaged;
    }

    // A file manager's thumbnails.
    const std::string sky = fileURIOfPath((m_files / "sky.hdr").string());
    const std::string cut = fileURIOfPath((m_files / "cut.hdr").string());
    const guint32 handle = m_manager->queue({ sky, cut }, "normal");
    ASSERT_TRUE(m_manager->waitUntilFinished({ handle }));
    EXPECT_EQ(m_manager->ready[handle], std::vector<std::string> { sky });
    EXPECT_EQ(m_manager->errors[handle], (std::map<std::string, int> { { cut, 2 } }));
    const fs::path entry = ThumbnailCache(cacheRoot()).thumbnailPath(*thumbnailFlavorNamed("normal"), sky);
    const auto thumbnail = NSBitmapImageRep::initWithData(NSData::dataWithContentsOfFile(entry.c_str()));
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->pixelsWide(), 128);
    EXPECT_EQ(thumbnail->pixelsHigh(), 85);
    expectColours(*thumbnail);

    // welmo info, and its reasons (it reads headers: the cut file's reads).
    const testing::CommandResult info = testing::runCLI({ "info", (m_files / "sky.hdr").string() });
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("NSBitmapImageRep 300 x 200 pixels, 16 bits/sample, 3 samples/pixel"), std::string::npos)
        << info.out;
    const std::pair<const char*, const char*> refusals[] = {
        { "unended.hdr", "damaged: its header cannot be read" },
        { "absurd.hdr", "too large: 100000 x 100000 pixels (the limit is 268435456 pixels)" },
    };
    for (const auto& [name, reason] : refusals) {
        const std::string path = (m_files / name).string();
        const testing::CommandResult refused = testing::runCLI({ "info", path });
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "welmo info: " + path + ": " + reason + "\n");
    }

    GVariant* supported = m_manager->call(kThumbnailerInterface, kThumbnailerObjectPath, "GetSupported", nullptr);
    ASSERT_NE(supported, nullptr);
    gchar* printed = g_variant_print(supported, FALSE);
    EXPECT_NE(std::string(printed).find("'image/vnd.radiance'"), std::string::npos) << printed;
    g_free(printed);
    g_variant_unref(supported);
}

// Documents, packages and fonts through the service, and damaged ones: an
// Error each, nothing written but the cache, and the helper goes on.
TEST_F(ThumbnailService, DocumentsPackagesAndFontsAndTheirDamagedKin)
{
    const std::string png = pictureFile(40, 30, NSPNGFileType);
    const std::string container = "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                                  "<rootfile full-path=\"OPS/book.opf\"/></rootfiles></container>";
    const auto epub = [&](const std::string& href) {
        return testing::makeZip({ { "mimetype", "application/epub+zip", false },
                                  { "META-INF/container.xml", container },
                                  { "OPS/book.opf", "<package xmlns=\"http://www.idpf.org/2007/opf\"><manifest><item "
                                                    "id=\"c\" properties=\"cover-image\" href=\"" + href + "\"/>"
                                                    "</manifest></package>" },
                                  { "OPS/cover.png", png } });
    };
    std::string brokenFont;
    {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        brokenFont.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string font = brokenFont;
    ASSERT_GT(brokenFont.size(), 1000u);
    std::fill(brokenFont.begin() + 12, brokenFont.begin() + 12 + 16 * 20, '\xEE');
    const std::string bomb(300u << 20, '\0'); // deflates to 300 KB

    struct Case {
        const char* name;
        std::string bytes;
        bool shown;
    };
    const Case cases[] = {
        { "letter.rtf", "{\\rtf1\\paperw12240\\paperh15840{\\colortbl;\\red255\\green0\\blue0;}\\b\\fs48 Heading\\b0"
                        "\\par\\cf1 red\\par}", true },
        { "page.html", "<html><body><h1>Heading</h1><p>Words</p></body></html>", true },
        { "sheet.ods", testing::makeZip({ { "mimetype", "application/vnd.oasis.opendocument.spreadsheet", false },
                                          { "Thumbnails/thumbnail.png", png } }), true },
        { "book.epub", epub("cover.png"), true },
        { "comic.cbz", testing::makeZip({ { "p10.png", "not this one" }, { "p9.png", png } }), true },
        { "font.ttf", font, true },
        { "escape.epub", epub("../../../outside.png"), false },
        { "bomb.cbz", testing::makeZip({ { "p1.png", bomb } }), false },
        { "bomb.ods", testing::makeZip({ { "mimetype", "application/vnd.oasis.opendocument.spreadsheet", false },
                                         { "Thumbnails/thumbnail.png", bomb, true, 100 } }), false },
        { "broken.ttf", brokenFont, false },
    };
    std::vector<std::string> uris;
    for (const Case& c : cases) {
        writeFile(m_files / c.name, c.bytes);
        uris.push_back(fileURIOfPath((m_files / c.name).string()));
    }
    // An RTFD package, a folder, with its picture.
    fs::create_directories(m_files / "notes.rtfd");
    writeFile(m_files / "notes.rtfd" / "TXT.rtf", "{\\rtf1 {{\\NeXTGraphic p.png \\width1440 \\height1440}\xAC}\\par}");
    writeFile(m_files / "notes.rtfd" / "p.png", png);
    uris.push_back(fileURIOfPath((m_files / "notes.rtfd").string()));
    const auto filesBefore = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_home.path()))
            if (!entry.path().string().starts_with((m_home.path() / "cache").string()))
                names.insert(entry.path().string());
        return names;
    };
    const std::set<std::string> before = filesBefore();

    const guint32 handle = m_manager->queue(uris, "normal");
    ASSERT_TRUE(m_manager->waitUntilFinished({ handle }));
    const ThumbnailCache cache(cacheRoot());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(m_manager->errors[handle].count(uris[i]), cases[i].shown ? 0u : 1u);
        EXPECT_EQ(fs::exists(cache.thumbnailPath(*thumbnailFlavorNamed("normal"), uris[i])), cases[i].shown);
    }
    EXPECT_EQ(m_manager->errors[handle].count(uris.back()), 0u) << "the RTFD package";
    const auto page = NSBitmapImageRep::initWithData(NSData::dataWithContentsOfFile(
        NSString::fromUTF8(cache.thumbnailPath(*thumbnailFlavorNamed("normal"), uris[0]).string())));
    ASSERT_TRUE(page);
    // Letter's proportions in 128 pixels.
    EXPECT_EQ(page->pixelsWide(), 98);
    EXPECT_EQ(page->pixelsHigh(), 128);
    // A stored picture smaller than the box, as stored: never enlarged.
    const auto stored = NSBitmapImageRep::initWithData(NSData::dataWithContentsOfFile(
        NSString::fromUTF8(cache.thumbnailPath(*thumbnailFlavorNamed("normal"), uris[2]).string())));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pixelsWide(), 40);
    EXPECT_EQ(stored->pixelsHigh(), 30);
    EXPECT_EQ(filesBefore(), before) << "nothing written outside the cache";
    EXPECT_FALSE(fs::exists(m_home.path() / "outside.png"));

    GVariant* supported = m_manager->call(kThumbnailerInterface, kThumbnailerObjectPath, "GetSupported", nullptr);
    ASSERT_NE(supported, nullptr) << "the helper is alive";
    gchar* printed = g_variant_print(supported, FALSE);
    const std::string types = printed;
    g_free(printed);
    g_variant_unref(supported);
    for (const char* type : { "application/epub+zip", "application/rtf", "font/ttf", "application/vnd.comicbook+zip",
                              "application/vnd.oasis.opendocument.text" })
        EXPECT_NE(types.find(type), std::string::npos) << type;
}

// Names as Linux has them: bytes that need not be UTF-8, with spaces,
// quotes, shell syntax, line ends and leading dashes. Each goes through
// welmo thumbnail, welmo info and welmo image (relative, after "--"), welmo
// thumbnails --freedesktop and the service, which all make its picture.
TEST_F(ThumbnailService, NamesAsLinuxHasThem)
{
    struct Case {
        std::string name;
        std::string shown;      // in welmo's messages
        std::string uriEnding;  // of the URI GLib makes of the path
    };
    const Case cases[] = {
        { "caf\xE9.png", "caf\\xE9.png", "/caf%E9.png" },
        { "\xFF\xFE bytes.png", "\\xFF\\xFE bytes.png", "/%FF%FE%20bytes.png" },
        { "caf\xC3\xA9 \xF0\x9F\x93\xB7.png", "caf\xC3\xA9 \xF0\x9F\x93\xB7.png", "/caf%C3%A9%20%F0%9F%93%B7.png" },
        { "with  spaces .png", "with  spaces .png", "/with%20%20spaces%20.png" },
        { "it's \"quoted\".png", "it's \"quoted\".png", "/it's%20%22quoted%22.png" },
        { "$(touch pwned) `touch pwned`;.png", "$(touch pwned) `touch pwned`;.png",
          "/$(touch%20pwned)%20%60touch%20pwned%60%3B.png" },
        { "two\nlines.png", "two\\nlines.png", "/two%0Alines.png" },
        { "-dash.png", "-dash.png", "/-dash.png" },
        { "--help.png", "--help.png", "/--help.png" },
        { "back\\slash.png", "back\\\\slash.png", "/back%5Cslash.png" },
    };
    std::vector<std::string> uris;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        writeFile(m_files / c.name, pictureFile(40 + int(i), 30, NSPNGFileType));
        uris.push_back(fileURIOfPath((m_files / c.name).string()));
        EXPECT_TRUE(uris.back().ends_with(c.uriEnding)) << uris.back();
    }
    const fs::path made = m_home.path() / "made";
    fs::create_directories(made);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string output = "../made/" + c.name;
        const testing::CommandResult thumbnail =
            testing::runCLI({ "thumbnail", "-s", "32", "--", c.name, output }, {}, m_files.string());
        EXPECT_EQ(thumbnail.status, 0) << c.shown << ": " << thumbnail.err;
        EXPECT_EQ(thumbnail.err, "") << c.shown;
        const PNGFacts png = readPNG(made / c.name);
        EXPECT_TRUE(png.read) << c.shown;
        EXPECT_EQ(png.width, 32u) << c.shown;

        const testing::CommandResult info = testing::runCLI({ "info", "--", c.name }, {}, m_files.string());
        EXPECT_EQ(info.status, 0) << c.shown << ": " << info.err;
        EXPECT_TRUE(info.out.starts_with(c.shown + ": {" + std::to_string(40 + i) + ", 30} points, 1 representation\n"))
            << info.out;

        // The helper takes names as D-Bus strings: UTF-8 ones reach it, the
        // others are refused rather than made into another name.
        const testing::CommandResult image =
            testing::runCLI({ "image", "--", c.name }, m_helper->privateBus()->address(), m_files.string());
        if (g_utf8_validate(c.name.data(), gssize(c.name.size()), nullptr)) {
            EXPECT_EQ(image.status, 0) << c.shown << ": " << image.err;
            EXPECT_TRUE(image.out.starts_with("Size: {" + std::to_string(40 + i) + ", 30}\n")) << image.out;
        } else {
            EXPECT_EQ(image.status, 1);
            EXPECT_EQ(image.err, "welmo: " + c.shown + ": the helper takes only file names in UTF-8\n");
        }

        // A name that is not there is told, on one line, as it is.
        const testing::CommandResult missing =
            testing::runCLI({ "info", "--", "no " + c.name }, {}, m_files.string());
        EXPECT_EQ(missing.status, 1);
        EXPECT_TRUE(missing.err.starts_with("welmo info: no " + c.shown + ": ")) << missing.err;
        EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
        EXPECT_EQ(missing.err.find("Bad address"), std::string::npos) << missing.err;
    }

    const testing::CommandResult batch =
        testing::runCLI({ "thumbnails", "--freedesktop", "--size", "128", "--out", (m_home.path() / "batch").string(),
                          m_files.string() });
    EXPECT_EQ(batch.status, 0) << batch.err;

    const guint32 handle = m_manager->queue(uris, "normal", "foreground");
    ASSERT_TRUE(m_manager->waitUntilFinished({ handle }));
    EXPECT_TRUE(m_manager->errors[handle].empty()) << ::testing::PrintToString(m_manager->errors[handle]);
    const std::set<std::string> ready(m_manager->ready[handle].begin(), m_manager->ready[handle].end());
    for (const std::string& uri : uris) {
        EXPECT_TRUE(ready.count(uri)) << uri;
        // Both the service and the batch name the entry by the URI of the
        // name's bytes, and say it in Thumb::URI.
        for (const fs::path& root : { cacheRoot(), m_home.path() / "batch" }) {
            PNGFacts png = readPNG(ThumbnailCache(root).thumbnailPath(*thumbnailFlavorNamed("normal"), uri));
            EXPECT_TRUE(png.read) << root << " " << uri;
            EXPECT_EQ(png.texts["Thumb::URI"], uri) << root;
        }
    }
    // The shell syntax in the names ran nowhere.
    for (const auto& entry : fs::recursive_directory_iterator(m_home.path()))
        EXPECT_NE(entry.path().filename(), "pwned");
}

} // namespace
} // namespace welmo
