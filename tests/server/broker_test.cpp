// The helper's workers seen from its clients: slow files hold no other
// client, a request ends at its time-out, and a worker that dies answers nil
// and is replaced.
#include "welmo/server/welmo_background_server.hpp"
#include "welmo/server/welmo_client.hpp"

#include "image/image_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace welmo {
namespace {

using Clock = std::chrono::steady_clock;
using testing::TemporaryDirectory;

// A one-page PDF of many random strokes: valid, and slow to draw.
NSString writeSlowPDF(const TemporaryDirectory& directory, const char* name, int strokes)
{
    const std::string path = (directory.path() / name).string();
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 600, 600);
    cairo_t* cr = cairo_create(surface);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(0, 600);
    cairo_set_line_width(cr, 3);
    for (int i = 0; i < strokes; ++i) {
        cairo_move_to(cr, place(random), place(random));
        cairo_curve_to(cr, place(random), place(random), place(random), place(random), place(random), place(random));
        cairo_set_source_rgba(cr, place(random) / 600, 0.5, 0.2, 0.5);
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return NSString::fromUTF8(path);
}

NSString writeSmallPNG(const TemporaryDirectory& directory)
{
    const NSData png = testing::solidBitmap(30, 20, { 10, 200, 30, 255 })->representationUsingType(NSPNGFileType);
    const std::string path = (directory.path() / "small.png").string();
    std::ofstream(path, std::ios::binary).write(png.chars().data(), std::streamsize(png.length()));
    return NSString::fromUTF8(path);
}

// Another client of the helper on the same bus: a connection of its own.
class Client {
public:
    explicit Client(const std::string& address)
        : m_connection(NSConnection::connectionWithAddress(address)),
          m_proxy(m_connection->bus(), kServerBusName, kServerObjectPath, kServerInterface, 600)
    {
    }
    id image(const NSString& path) { return m_proxy.call("ImageWithContentsOfFile", NSArray { path }, "(s)"); }
    const std::string& lastError() const { return m_proxy.lastError(); }

private:
    std::unique_ptr<NSConnection> m_connection;
    NSRemoteProxy m_proxy;
};

// The helper's process, asked of the bus.
pid_t helperProcess(const std::string& address)
{
    const auto connection = NSConnection::connectionWithAddress(address);
    GVariant* reply = g_dbus_connection_call_sync(connection->bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", kServerBusName), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!reply)
        return -1;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid_t(pid);
}

// The helper's workers: its child processes, oldest first.
std::vector<pid_t> workersOf(pid_t helper)
{
    std::vector<std::pair<unsigned long long, pid_t>> children;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        std::string skipped;
        for (int field = 5; field < 22; ++field)
            fields >> skipped;
        unsigned long long started = 0;
        fields >> started;
        if (parent == helper && state != "Z")
            children.emplace_back(started, pid);
    }
    if (proc)
        ::closedir(proc);
    std::sort(children.begin(), children.end());
    std::vector<pid_t> pids;
    for (const auto& child : children)
        pids.push_back(child.second);
    return pids;
}

// Waits (a minute at most) for a condition of the helper's to come true.
template <typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(Broker, SlowFilesHoldNoOtherClient)
{
    const TemporaryDirectory directory;
    const NSString slow = writeSlowPDF(directory, "slow.pdf", 40000);
    const NSString small = writeSmallPNG(directory);
    std::string error;
    const auto helper = WelmoClient::connectPrivately({ WELMO_SERVER_PATH }, &error);
    ASSERT_NE(helper, nullptr) << error;
    const std::string address = helper->privateBus()->address();

    // Two clients ask for the slow page; a third asks for 50 small pictures
    // meanwhile, and has every answer before either slow one has its own.
    std::atomic<int> slowAnswered = 0;
    std::vector<std::thread> slowClients;
    for (int i = 0; i < 2; ++i)
        slowClients.emplace_back([&] {
            Client client(address);
            client.image(slow);
            ++slowAnswered;
        });
    const pid_t server = helperProcess(address);
    ASSERT_TRUE(eventually([&] { return workersOf(server).size() >= 3; })) << "both slow pages are being drawn";

    Client third(address);
    int answered = 0;
    for (int i = 0; i < 50; ++i) {
        const id reply = third.image(small);
        EXPECT_EQ(third.lastError(), "");
        answered += !reply.isNil();
    }
    EXPECT_EQ(answered, 50);
    EXPECT_EQ(slowAnswered, 0) << "the small pictures waited for a slow page";
    for (std::thread& client : slowClients)
        client.join();
}

TEST(Broker, ARequestPastItsTimeOutAnswersNilThenTheNextAnswers)
{
    const TemporaryDirectory directory;
    // Drawn for the better part of a minute, were it left to finish.
    const NSString slow = writeSlowPDF(directory, "slower.pdf", 300000);
    const NSString small = writeSmallPNG(directory);
    std::string error;
    const auto helper = WelmoClient::connectPrivately({ WELMO_SERVER_PATH, "--request-timeout", "2" }, &error);
    ASSERT_NE(helper, nullptr) << error;
    helper->proxy().setTimeout(600);
    const pid_t server = helperProcess(helper->privateBus()->address());
    ASSERT_TRUE(eventually([&] { return workersOf(server).size() == 1; }));
    const pid_t first = workersOf(server).front();

    const auto started = Clock::now();
    EXPECT_TRUE(helper->ImageWithContentsOfFile(slow).isNil());
    EXPECT_EQ(helper->lastError(), "");
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_GE(seconds, 2.0);
    EXPECT_LT(seconds, 20.0) << "the answer came at the page's natural end, not at the time-out";
    EXPECT_NE(::kill(first, 0), 0) << "the worker that ran past the time-out is ended";

    EXPECT_FALSE(helper->ImageWithContentsOfFile(small).isNil());
    EXPECT_EQ(helper->lastError(), "");
}

TEST(Broker, AWorkerKilledMidRequestAnswersNilAndIsReplaced)
{
    const TemporaryDirectory directory;
    const NSString slow = writeSlowPDF(directory, "slow.pdf", 300000);
    const NSString small = writeSmallPNG(directory);
    std::string error;
    const auto helper = WelmoClient::connectPrivately({ WELMO_SERVER_PATH, "--request-timeout", "600" }, &error);
    ASSERT_NE(helper, nullptr) << error;
    helper->proxy().setTimeout(600);
    const std::string address = helper->privateBus()->address();
    const pid_t server = helperProcess(address);
    ASSERT_TRUE(eventually([&] { return workersOf(server).size() == 1; }));

    id slowReply = NSNumber::numberWithBool(true);
    std::string slowError = "not answered";
    std::thread slowClient([&] {
        Client client(address);
        slowReply = client.image(slow);
        slowError = client.lastError();
    });
    // The busy worker is the older one once the pool has started a spare.
    ASSERT_TRUE(eventually([&] { return workersOf(server).size() == 2; }));
    const pid_t busy = workersOf(server).front();
    ASSERT_EQ(::kill(busy, SIGKILL), 0);
    slowClient.join();
    EXPECT_TRUE(slowReply.isNil());
    EXPECT_EQ(slowError, "");

    EXPECT_FALSE(helper->ImageWithContentsOfFile(small).isNil());
    EXPECT_TRUE(eventually([&] {
        const auto workers = workersOf(server);
        return !workers.empty() && std::find(workers.begin(), workers.end(), busy) == workers.end();
    })) << "the pool has a worker ready again";
}

TEST(Broker, MissingFilesAnswerNilWithoutAWorker)
{
    std::string error;
    const auto helper = WelmoClient::connectPrivately({ WELMO_SERVER_PATH }, &error);
    ASSERT_NE(helper, nullptr) << error;
    const pid_t server = helperProcess(helper->privateBus()->address());
    ASSERT_TRUE(eventually([&] { return workersOf(server).size() == 1; }));
    const pid_t idle = workersOf(server).front();
    for (const char* path : { "/nonexistent/picture.png", "", "relative/missing.pdf" }) {
        EXPECT_TRUE(helper->ImageWithContentsOfFile(NSString::fromUTF8(path)).isNil()) << path;
        EXPECT_TRUE(helper->RichDataWithContentsOfFile(NSString::fromUTF8(path)).isNil()) << path;
        EXPECT_EQ(helper->lastError(), "");
    }
    EXPECT_EQ(workersOf(server), std::vector<pid_t> { idle }) << "no worker was needed, none was started";
}

} // namespace
} // namespace welmo
