// The helper's freedesktop thumbnail service beside tumbler's tumblerd, on the
// same files, asked as file managers ask.
//
// Each run gives one service a private bus of its own (both take the name
// org.freedesktop.thumbnails.Thumbnailer1), an empty $XDG_CACHE_HOME and a
// fresh home, and queues a scenario's files from the moment the service owns
// the name. The figure is the wall time from the first Queue call to the last
// Finished signal of its handles. The Ready and Error signals tell which files
// got a thumbnail, and the PNG files counted in the flavor's folder show that
// a fast run made them. Beside the time, the CPU time of the service and of
// every process it started, from its start to its end: what the figure would
// become with fewer cores (tumblerd makes one thumbnail at a time a scheduler;
// the helper runs workers side by side).
//
// Scenarios:
//   200 files   Queue(200 URIs, "large", "default") once: 50 each of a
//               2000 x 1500 JPEG, a 2000 x 1500 RGBA PNG, a 2000 x 1500 RGB
//               TIFF and an A4 PDF page, queued in turn.
//   a folder    Xfce's file manager opening a folder: four Queue(32 URIs,
//               "normal", "foreground") calls at once, of 8 each of an
//               800 x 600 JPEG, a 640 x 480 RGBA PNG, a 512 x 384 TIFF and a
//               300 x 200 GIF; as the service's first request, and again
//               once it has made one other picture (the CPU time counts it).
//   camera RAW  with "raw" as the fourth argument, alone: Queue(50 URIs,
//               "large", "default") of 50 names (hard links) of one
//               6000 x 4000 DNG with a 1024 x 683 JPEG preview, written from
//               the DNG format's description as the tests do, beside
//               tumbler's RAW plug-in. That plug-in comes in Debian's
//               tumbler-plugins-extra, which setup.sh leaves out (with it,
//               tumblerd stalls now and then in the tumbler entry test on a
//               busy machine): install it by hand for this comparison.
//
// Runs alternate (welmo, tumbler, welmo, ...); each figure is a median, and
// the ratios of the runs side by side give a range.
#include "bench_pictures.hpp"
#include "bench_support.hpp"
#include "platform/graphics/camera_fixtures.hpp"

#include "welmo/server/welmo_client.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using welmo::bench::median;

constexpr const char* kThumbnailerName = "org.freedesktop.thumbnails.Thumbnailer1";
constexpr const char* kThumbnailerPath = "/org/freedesktop/thumbnails/Thumbnailer1";
constexpr const char* kTumblerd = "/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd";
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kFinishLimit = std::chrono::seconds(120);
constexpr auto kLeftBehindLimit = std::chrono::seconds(5);

struct FileType {
    const char* title;
    const char* mimeType;
    const char* stem;
    const char* extension;
};
const FileType kFileTypes[] = {
    { "JPEG", "image/jpeg", "photo", ".jpg" },
    { "PNG", "image/png", "picture", ".png" },
    { "TIFF", "image/tiff", "scan", ".tif" },
    { "PDF", "application/pdf", "page", ".pdf" },
    { "GIF", "image/gif", "drawing", ".gif" },
    { "DNG", "image/x-adobe-dng", "photo", ".dng" },
};

struct Input {
    fs::path path;
    std::string uri;
    const FileType* type = nullptr;
};

// What is queued, and how.
struct Scenario {
    const char* title;
    std::vector<Input> inputs;
    const char* flavor;
    const char* scheduler;
    int queueCalls;
    // A file (not among the inputs) queued and finished first: the figure is
    // then of a service that has served before. Empty: the first request.
    std::string warmUpURI;
    double wallGoal;
    double cpuGoal; // 0: none
};

struct Service {
    const char* name;
    std::vector<std::string> command;
};

// What one run of one service answered.
struct Outcome {
    bool queued = false;
    bool finished = false;
    double milliseconds = 0;
    double cpuSeconds = 0;                     // the service's and its children's, start to end
    std::size_t leftBehind = 0;                // its processes still running after it ended
    std::set<std::string> ready;
    std::map<std::string, std::string> errors; // URI => "error CODE: message"
    std::size_t thumbnailFiles = 0;            // PNG files in large/
    std::size_t readyWithoutFile = 0;          // Ready URIs whose thumbnail is not in large/
    std::string problem;                       // why the run has no figure
};

// A folder that is removed with everything in it when it goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(fs::path path) : m_path(std::move(path)) { fs::create_directories(m_path); }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// SIGINT, SIGTERM and SIGHUP end the run in progress instead of the process,
// so that the buses, the services and the folders still go.
bool interruptionRequested = false;

void watchInterruptions()
{
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        g_unix_signal_add(
            signal,
            [](gpointer) -> gboolean {
                interruptionRequested = true;
                return G_SOURCE_CONTINUE;
            },
            nullptr);
}

bool interrupted()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return interruptionRequested;
}

// The signals of the thumbnail service as they arrive, by handle.
class Listener {
public:
    struct Heard {
        std::vector<std::string> ready;
        std::map<std::string, std::string> errors;
        std::optional<Clock::time_point> finished;
    };

    Listener(GDBusConnection* bus, const std::string& sender) : m_bus(bus)
    {
        m_subscription = g_dbus_connection_signal_subscribe(
            bus, sender.c_str(), kThumbnailerName, nullptr, kThumbnailerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* arguments,
               gpointer data) { static_cast<Listener*>(data)->heard(name, arguments); },
            this, nullptr);
    }
    ~Listener() { g_dbus_connection_signal_unsubscribe(m_bus, m_subscription); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::map<guint32, Heard> handles;

private:
    void heard(const std::string& name, GVariant* arguments)
    {
        // The time first: the figure ends when Finished arrives, not when it is filed.
        const Clock::time_point now = Clock::now();
        guint32 handle = 0;
        g_variant_get_child(arguments, 0, "u", &handle);
        Heard& heard = handles[handle];
        if (name == "Finished" && g_variant_is_of_type(arguments, G_VARIANT_TYPE("(u)"))) {
            if (!heard.finished)
                heard.finished = now;
        } else if (name == "Ready" && g_variant_is_of_type(arguments, G_VARIANT_TYPE("(uas)"))) {
            GVariantIter* uris = nullptr;
            g_variant_get(arguments, "(uas)", &handle, &uris);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri))
                heard.ready.emplace_back(uri);
            g_variant_iter_free(uris);
        } else if (name == "Error" && g_variant_is_of_type(arguments, G_VARIANT_TYPE("(uasis)"))) {
            GVariantIter* uris = nullptr;
            gint32 code = 0;
            const gchar* message = nullptr;
            g_variant_get(arguments, "(uasi&s)", &handle, &uris, &code, &message);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri))
                heard.errors[uri] = "error " + std::to_string(code) + ": " + message;
            g_variant_iter_free(uris);
        }
    }

    GDBusConnection* m_bus;
    guint m_subscription = 0;
};

std::string errorText(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

// The unique name of the owner of the thumbnail service, once it has one.
std::optional<std::string> waitForOwner(GDBusConnection* bus, const welmo::PrivateBus& privateBus, std::size_t service)
{
    const auto deadline = Clock::now() + kStartLimit;
    while (Clock::now() < deadline && privateBus.isRunning(service) && !interrupted()) {
        // GetNameOwner never starts a service, as a call to the name could.
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetNameOwner",
                                                      g_variant_new("(s)", kThumbnailerName), G_VARIANT_TYPE("(s)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            const gchar* owner = nullptr;
            g_variant_get(reply, "(&s)", &owner);
            std::string unique = owner;
            g_variant_unref(reply);
            return unique;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

std::size_t pngFilesIn(const fs::path& folder)
{
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        count += entry->is_regular_file() && entry->path().extension() == ".png";
    return count;
}

// The Thumbnail Managing Standard's name for a URI's thumbnail: MD5(URI).png.
std::string thumbnailName(const std::string& uri)
{
    gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1);
    std::string name = std::string(md5) + ".png";
    g_free(md5);
    return name;
}

// The children of this process that no one waits for: with this process as
// their subreaper, those a stopped service leaves behind come here.
std::vector<pid_t> childrenOfOurs()
{
    std::vector<pid_t> children;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        std::ifstream stat(entry->path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const std::size_t close = line.rfind(')');
        char state = 0;
        long parent = 0;
        if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2
            && parent == ::getpid())
            children.push_back(static_cast<pid_t>(std::atol(line.c_str())));
    }
    return children;
}

// Waits for what a stopped service left behind, which adds their CPU time to
// our children's; ends those still running after a while. How many it ended.
std::size_t reapLeftBehind()
{
    const auto deadline = Clock::now() + kLeftBehindLimit;
    while (Clock::now() < deadline) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid < 0 && errno == ECHILD)
            return 0;
        if (pid == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::vector<pid_t> children = childrenOfOurs();
    for (const pid_t child : children) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return children.size();
}

double cpuSecondsOfChildren()
{
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts a bus and the service on it, queues the scenario's inputs and waits
// for every handle to finish; the bus and the service end on return.
void queueOnNewBus(const Service& service, const Scenario& scenario, Outcome& outcome)
{
    std::string error;
    const auto privateBus = welmo::PrivateBus::start(&error);
    if (!privateBus) {
        outcome.problem = error;
        return;
    }
    const auto started = privateBus->spawn(service.command, &error);
    if (!started) {
        outcome.problem = error;
        return;
    }
    const auto connection = welmo::NSConnection::connectionWithAddress(privateBus->address());
    if (!connection->isValid()) {
        outcome.problem = "cannot reach the private bus at " + privateBus->address();
        return;
    }
    GDBusConnection* bus = connection->bus();
    const std::optional<std::string> owner = waitForOwner(bus, *privateBus, *started);
    if (!owner) {
        outcome.problem = interruptionRequested ? "interrupted"
                                                : std::string(service.name) + " did not take " + kThumbnailerName;
        return;
    }

    // Listening before queueing: a service may finish before its reply is read.
    Listener listener(bus, *owner);
    if (!scenario.warmUpURI.empty()) {
        GError* failure = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, owner->c_str(), kThumbnailerPath, kThumbnailerName, "Queue",
            g_variant_new("(^as^asssu)", std::array<const char*, 2> { scenario.warmUpURI.c_str(), nullptr }.data(),
                          std::array<const char*, 2> { "image/png", nullptr }.data(), scenario.flavor, "default", guint32(0)),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 60000, nullptr, &failure);
        if (!reply) {
            outcome.problem = "Queue failed: " + errorText(failure);
            return;
        }
        guint32 handle = 0;
        g_variant_get(reply, "(u)", &handle);
        g_variant_unref(reply);
        const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        const Clock::time_point deadline = Clock::now() + kFinishLimit;
        while (!listener.handles[handle].finished && !interruptionRequested && Clock::now() < deadline
               && privateBus->isRunning(*started))
            g_main_context_iteration(nullptr, TRUE);
        g_source_remove(tick);
        if (!listener.handles[handle].finished) {
            outcome.problem = std::string(service.name) + " did not finish the first picture";
            return;
        }
    }
    // The calls go out together, as a file manager sends them, each reply
    // filed when it comes.
    struct Replies {
        std::vector<guint32> handles;
        int answered = 0;
        std::string failure;
    } replies;
    replies.handles.assign(std::size_t(scenario.queueCalls), 0);
    const Clock::time_point start = Clock::now();
    for (int call = 0; call < scenario.queueCalls; ++call) {
        GVariantBuilder uris, types;
        g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
        g_variant_builder_init(&types, G_VARIANT_TYPE_STRING_ARRAY);
        for (const Input& input : scenario.inputs) {
            g_variant_builder_add(&uris, "s", input.uri.c_str());
            g_variant_builder_add(&types, "s", input.type->mimeType);
        }
        // To the owner's unique name, so that no other service can be started for it.
        g_dbus_connection_call(
            bus, owner->c_str(), kThumbnailerPath, kThumbnailerName, "Queue",
            g_variant_new("(asasssu)", &uris, &types, scenario.flavor, scenario.scheduler, guint32(0)),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 60000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* answer = static_cast<std::pair<Replies*, int>*>(data);
                GError* failure = nullptr;
                if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure)) {
                    g_variant_get(reply, "(u)", &answer->first->handles[std::size_t(answer->second)]);
                    g_variant_unref(reply);
                } else {
                    answer->first->failure = "Queue failed: " + errorText(failure);
                }
                ++answer->first->answered;
                delete answer;
            },
            new std::pair<Replies*, int>(&replies, call));
    }

    // Wakes the loop now and then to look at the clock and the service.
    const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const Clock::time_point deadline = start + kFinishLimit;
    const auto allFinished = [&] {
        return replies.answered == scenario.queueCalls
            && std::all_of(replies.handles.begin(), replies.handles.end(),
                           [&](guint32 handle) { return handle && listener.handles[handle].finished; });
    };
    while (!allFinished() && replies.failure.empty() && !interruptionRequested && Clock::now() < deadline
           && privateBus->isRunning(*started))
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    // Signals sent before Finished may still be queued behind it.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Replies still coming refer to this frame's Replies.
    while (replies.answered < scenario.queueCalls)
        g_main_context_iteration(nullptr, TRUE);
    if (!replies.failure.empty()) {
        outcome.problem = replies.failure;
        return;
    }
    outcome.queued = true;

    // A URI counts as ready when every handle heard it ready; the last
    // Finished ends the figure.
    std::map<std::string, int> readyIn;
    std::optional<Clock::time_point> last;
    outcome.finished = true;
    for (const guint32 handle : replies.handles) {
        const Listener::Heard& heard = listener.handles[handle];
        for (const std::string& uri : std::set<std::string>(heard.ready.begin(), heard.ready.end()))
            ++readyIn[uri];
        outcome.errors.insert(heard.errors.begin(), heard.errors.end());
        outcome.finished = outcome.finished && heard.finished.has_value();
        if (heard.finished && (!last || *heard.finished > *last))
            last = heard.finished;
    }
    for (const auto& [uri, handles] : readyIn)
        if (handles == scenario.queueCalls)
            outcome.ready.insert(uri);
    if (outcome.finished)
        outcome.milliseconds = std::chrono::duration<double, std::milli>(*last - start).count();
    else if (interruptionRequested)
        outcome.problem = "interrupted";
    else if (!privateBus->isRunning(*started))
        outcome.problem = std::string(service.name) + " stopped before Finished";
    else
        outcome.problem = "no Finished within " + std::to_string(kFinishLimit.count()) + " s: gave up";
}

// One run of one service from an empty cache, in a home of its own.
Outcome runOnce(const Service& service, const fs::path& folder, const Scenario& scenario)
{
    Outcome outcome;
    const TemporaryFolder home(folder);
    const fs::path cache = home.path() / "cache";
    for (const char* name : { "cache", "config", "data" })
        fs::create_directories(home.path() / name);
    // The service and its bus inherit these; the benchmark's own process never reads them.
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);

    const double cpuBefore = cpuSecondsOfChildren();
    queueOnNewBus(service, scenario, outcome);
    outcome.leftBehind = reapLeftBehind();
    outcome.cpuSeconds = cpuSecondsOfChildren() - cpuBefore;

    const fs::path made = cache / "thumbnails" / scenario.flavor;
    outcome.thumbnailFiles = pngFilesIn(made);
    for (const std::string& uri : outcome.ready)
        outcome.readyWithoutFile += !fs::exists(made / thumbnailName(uri));
    return outcome;
}

// Copies of one file of each type, filesOfEachType of each, queued in turn;
// hard links to it where the files are large.
std::vector<Input> copiesOf(const fs::path& folder, const std::vector<std::pair<const FileType*, fs::path>>& made,
                            int filesOfEachType, bool hardLinks = false)
{
    std::vector<Input> inputs;
    for (int i = 0; i < filesOfEachType; ++i) {
        for (const auto& [type, original] : made) {
            char number[8];
            std::snprintf(number, sizeof number, "%03d", i);
            Input input { folder / (std::string(type->stem) + "-" + number + type->extension), {}, type };
            if (hardLinks)
                fs::create_hard_link(original, input.path);
            else
                fs::copy_file(original, input.path, fs::copy_options::overwrite_existing);
            gchar* uri = g_filename_to_uri(input.path.c_str(), nullptr, nullptr);
            input.uri = uri;
            g_free(uri);
            inputs.push_back(std::move(input));
        }
    }
    return inputs;
}

const FileType* fileType(const char* title)
{
    return &*std::find_if(std::begin(kFileTypes), std::end(kFileTypes),
                          [&](const FileType& type) { return std::string_view(type.title) == title; });
}

// The scenarios' files; none when they cannot be made.
std::vector<Scenario> makeScenarios(const fs::path& folder)
{
    using namespace welmo;
    const fs::path originals = folder / "originals";
    fs::create_directories(originals);
    const std::vector<std::pair<const FileType*, fs::path>> large {
        { fileType("JPEG"), originals / "photo.jpg" }, { fileType("PNG"), originals / "picture.png" },
        { fileType("TIFF"), originals / "scan.tif" }, { fileType("PDF"), originals / "page.pdf" } };
    const std::vector<std::pair<const FileType*, fs::path>> small {
        { fileType("JPEG"), originals / "small-photo.jpg" }, { fileType("PNG"), originals / "small-picture.png" },
        { fileType("TIFF"), originals / "small-scan.tif" }, { fileType("GIF"), originals / "small-drawing.gif" } };
    if (!bench::writeBitmap(large[0].second, 2000, 1500, false, NSJPEGFileType)
        || !bench::writeBitmap(large[1].second, 2000, 1500, true, NSPNGFileType)
        || !bench::writeBitmap(large[2].second, 2000, 1500, false, NSTIFFFileType) || !bench::writeA4Page(large[3].second)
        || !bench::writeBitmap(small[0].second, 800, 600, false, NSJPEGFileType)
        || !bench::writeBitmap(small[1].second, 640, 480, true, NSPNGFileType)
        || !bench::writeBitmap(small[2].second, 512, 384, false, NSTIFFFileType)
        || !bench::writeBitmap(small[3].second, 300, 200, false, NSGIFFileType))
        return {};
    for (const char* name : { "many", "folder" })
        fs::create_directories(folder / name);
    gchar* warmUp = g_filename_to_uri(small[1].second.c_str(), nullptr, nullptr);
    const std::string warmUpURI = warmUp;
    g_free(warmUp);
    const std::vector<Input> folderFiles = copiesOf(folder / "folder", small, 8);
    return {
        { "200 files: Queue(200 URIs, \"large\", \"default\") once", copiesOf(folder / "many", large, 50), "large",
          "default", 1, {}, 0.5, 0.6 },
        { "a folder: four Queue(32 URIs, \"normal\", \"foreground\") at once, the service's first request",
          folderFiles, "normal", "foreground", 4, {}, 1.0, 0 },
        { "a folder: four Queue(32 URIs, \"normal\", \"foreground\") at once, after one picture made",
          folderFiles, "normal", "foreground", 4, warmUpURI, 1.0, 0 },
    };
}

// The camera RAW scenario's files; none when they cannot be made.
std::vector<Scenario> makeCameraRAWScenario(const fs::path& folder)
{
    welmo::testing::DNGOptions dng;
    dng.width = 6000;
    dng.height = 4000;
    dng.preview = welmo::testing::DNGOptions::Preview::JPEG;
    dng.previewWidth = 1024;
    dng.previewHeight = 683;
    dng.scene = [](int x, int y) {
        return std::array<double, 3> { 0.1 + 0.5 * x / 6000.0, 0.1 + 0.4 * y / 4000.0, 0.3 + 0.2 * ((x + y) % 512) / 512.0 };
    };
    const welmo::testing::Bytes bytes = welmo::testing::makeDNG(dng);
    const fs::path original = folder / "photo.dng", files = folder / "raw";
    std::ofstream(original, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::error_code error;
    fs::create_directories(files, error);
    if (bytes.empty() || error || !fs::exists(original))
        return {};
    return { { "camera RAW: Queue(50 URIs of one 6000 x 4000 DNG, \"large\", \"default\") once",
               copiesOf(files, { { fileType("DNG"), original } }, 50, true), "large", "default", 1, {}, 1.0, 0 } };
}

// The files a service gave no thumbnail in some run, by type: how many runs
// missed each and the first reason heard.
void printFailures(const Service& service, const std::vector<Outcome>& outcomes, const std::vector<Input>& inputs)
{
    struct Miss {
        int runs = 0;
        std::string reason;
    };
    std::map<std::string, Miss> misses; // URI => miss
    std::size_t runs = 0;
    for (const Outcome& outcome : outcomes) {
        if (!outcome.queued)
            continue; // its own line says why
        ++runs;
        for (const Input& input : inputs) {
            if (outcome.ready.count(input.uri))
                continue;
            Miss& miss = misses[input.uri];
            ++miss.runs;
            if (miss.reason.empty()) {
                const auto error = outcome.errors.find(input.uri);
                miss.reason = error != outcome.errors.end() ? error->second : "neither Ready nor Error";
            }
        }
    }
    std::printf("  %s:", service.name);
    if (misses.empty()) {
        std::printf(" none\n");
        return;
    }
    std::printf("\n");
    for (const FileType& type : kFileTypes) {
        std::vector<const Input*> missed;
        for (const Input& input : inputs)
            if (input.type == &type && misses.count(input.uri))
                missed.push_back(&input);
        if (missed.empty())
            continue;
        // Files of one type are copies of one file: their reasons are alike, so the first stands for them.
        const Miss& first = misses[missed.front()->uri];
        int fewestRuns = first.runs, mostRuns = first.runs;
        for (const Input* input : missed) {
            fewestRuns = std::min(fewestRuns, misses[input->uri].runs);
            mostRuns = std::max(mostRuns, misses[input->uri].runs);
        }
        const auto ofType = std::count_if(inputs.begin(), inputs.end(), [&](const Input& input) { return input.type == &type; });
        std::printf("    %-4s %zu of %td files, in %d", type.title, missed.size(), ofType, fewestRuns);
        if (mostRuns != fewestRuns)
            std::printf("-%d", mostRuns);
        std::printf(" of %zu runs (%s):", runs, first.reason.c_str());
        if (std::ptrdiff_t(missed.size()) == ofType) {
            std::printf(" all of them\n");
            continue;
        }
        for (std::size_t i = 0; i < missed.size(); ++i)
            std::printf("%s%s", i % 8 == 0 ? "\n      " : " ", missed[i]->path.filename().c_str());
        std::printf("\n");
    }
}

// The range of the ratios of runs side by side, "a-b".
std::string ratioRange(const std::vector<Outcome>& ours, const std::vector<Outcome>& theirs, double Outcome::*figure)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
        if (ours[i].finished && theirs[i].finished && theirs[i].*figure > 0)
            ratios.push_back(ours[i].*figure / theirs[i].*figure);
    if (ratios.empty())
        return "-";
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    char text[48];
    std::snprintf(text, sizeof text, "%.2f-%.2f", *low, *high);
    return text;
}

// Runs a scenario, services alternating, and prints its figures; false when
// a service finished no run.
bool runScenario(const Scenario& scenario, const Service (&services)[2], int runs, const fs::path& folder)
{
    std::printf("%s, from an empty cache, until the last Finished:\n\n", scenario.title);
    std::printf("%-4s %-8s %10s %8s %6s %6s %8s %7s\n", "run", "service", "time (ms)", "CPU (s)", "ready", "error",
                "neither", scenario.flavor);
    std::vector<Outcome> outcomes[2];
    for (int run = 1; run <= runs && !interrupted(); ++run) {
        for (std::size_t s = 0; s < 2 && !interrupted(); ++s) {
            const fs::path home = folder / ("run-" + std::to_string(run) + "-" + services[s].name);
            const Outcome outcome = runOnce(services[s], home, scenario);
            std::size_t neither = 0;
            for (const Input& input : scenario.inputs)
                neither += !outcome.ready.count(input.uri) && !outcome.errors.count(input.uri);
            std::printf("%-4d %-8s ", run, services[s].name);
            if (outcome.finished)
                std::printf("%10.0f ", outcome.milliseconds);
            else
                std::printf("%10s ", "-");
            std::printf("%8.2f %6zu %6zu %8zu %7zu", outcome.cpuSeconds, outcome.ready.size(), outcome.errors.size(),
                        neither, outcome.thumbnailFiles);
            if (!outcome.problem.empty())
                std::printf("  (%s)", outcome.problem.c_str());
            if (outcome.leftBehind)
                std::printf("  (%zu of its processes still running after it: ended)", outcome.leftBehind);
            if (outcome.readyWithoutFile)
                std::printf("  (%zu Ready without a file in %s/)", outcome.readyWithoutFile, scenario.flavor);
            std::printf("\n");
            std::fflush(stdout);
            outcomes[s].push_back(outcome);
        }
    }
    if (interruptionRequested)
        return false;

    // A run only counts when it finished and left thumbnails behind.
    double medians[2] = {}, cpuMedians[2] = {};
    bool measured[2] = {};
    std::size_t made[2] = {};
    std::printf("\n");
    for (std::size_t s = 0; s < 2; ++s) {
        std::vector<double> times, cpu;
        for (const Outcome& outcome : outcomes[s]) {
            if (outcome.finished && outcome.thumbnailFiles > 0) {
                times.push_back(outcome.milliseconds);
                cpu.push_back(outcome.cpuSeconds);
            }
            made[s] = std::max(made[s], outcome.thumbnailFiles);
        }
        measured[s] = !times.empty();
        if (!measured[s]) {
            std::printf("%-8s no run finished with thumbnails in %s/\n", services[s].name, scenario.flavor);
            continue;
        }
        medians[s] = median(times);
        cpuMedians[s] = median(cpu);
        std::printf("%-8s median %8.0f ms, CPU %.2f s, over %zu of %zu runs, at most %zu thumbnails made\n",
                    services[s].name, medians[s], cpuMedians[s], times.size(), outcomes[s].size(), made[s]);
    }
    if (measured[0] && measured[1]) {
        std::printf("ratio welmo/tumbler: wall %.2f (runs %s; goal: at most %.1f), CPU %.2f (runs %s",
                    medians[0] / medians[1], ratioRange(outcomes[0], outcomes[1], &Outcome::milliseconds).c_str(),
                    scenario.wallGoal, cpuMedians[0] / cpuMedians[1],
                    ratioRange(outcomes[0], outcomes[1], &Outcome::cpuSeconds).c_str());
        if (scenario.cpuGoal > 0)
            std::printf("; goal: at most %.1f", scenario.cpuGoal);
        std::printf(")\n");
        if (made[0] != made[1])
            std::printf("  the services made different numbers of thumbnails: the ratio compares unequal work\n");
    }
    std::printf("\nFiles without a thumbnail (over all runs):\n");
    for (std::size_t s = 0; s < 2; ++s)
        printFailures(services[s], outcomes[s], scenario.inputs);
    std::printf("\n");
    return measured[0] && measured[1];
}

} // namespace

int main(int argc, char** argv)
{
    const std::string server = argc > 1 ? argv[1] : "welmo-server";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string tumblerd = argc > 3 ? argv[3] : kTumblerd;
    if (::access(tumblerd.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "freedesktop_thumbnails_bench: %s is missing (the tumbler package)\n", tumblerd.c_str());
        return 1;
    }
    if (server.find('/') != std::string::npos && ::access(server.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "freedesktop_thumbnails_bench: %s is not a program\n", server.c_str());
        return 1;
    }
    watchInterruptions();
    // The workers of a stopped service come to us, to be counted and waited for.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const TemporaryFolder folder(fs::temp_directory_path()
                                 / ("welmo-freedesktop-bench-" + std::to_string(::getpid())));
    const bool cameraRAW = argc > 4 && std::string_view(argv[4]) == "raw";
    const std::vector<Scenario> scenarios = cameraRAW ? makeCameraRAWScenario(folder.path()) : makeScenarios(folder.path());
    if (scenarios.empty()) {
        std::fprintf(stderr, "freedesktop_thumbnails_bench: cannot make the inputs\n");
        return 1;
    }
    const Service services[] = { { "welmo", { server } }, { "tumbler", { tumblerd } } };
    bool allMeasured = true;
    for (const Scenario& scenario : scenarios) {
        allMeasured = runScenario(scenario, services, runs, folder.path()) && allMeasured;
        if (interruptionRequested) {
            std::printf("interrupted\n");
            return 1;
        }
    }
    return allMeasured ? 0 : 1;
}
