// The helper's workers seen from its clients: slow files hold no other
// client, a request ends at its time-out, a worker that dies answers nil
// and is replaced, and what a worker's libraries print reaches no one.
#include "welmo/server/welmo_background_server.hpp"
#include "welmo/server/welmo_client.hpp"

#include "helper_processes.hpp"
#include "workers/worker_pool.hpp"
#include "image/image_fixtures.hpp"
#include "support/external_tools.hpp"
#include "support/temporary_directory.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

namespace welmo {
namespace {

using testing::Clock;
using testing::eventually;
using testing::helperProcess;
using testing::TemporaryDirectory;
using testing::workersOf;
using testing::writeSlowPDF;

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

// The first half of a JPEG XL file of a 64 × 64 gradient: libjxl says
// "missing input" on its standard error as it refuses it.
std::string writeCutJPEGXL(const TemporaryDirectory& directory)
{
    const auto bitmap = testing::solidBitmap(64, 64, { 0, 0, 0, 255 });
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64 * 3; ++x)
            bitmap->bitmapData()[y * bitmap->bytesPerRow() + x] = std::uint8_t(x * 5 + y);
    const NSData png = bitmap->representationUsingType(NSPNGFileType);
    const std::string in = (directory.path() / "gradient.png").string(), out = (directory.path() / "gradient.jxl").string();
    std::ofstream(in, std::ios::binary).write(png.chars().data(), std::streamsize(png.length()));
    if (!testing::outputOf({ "cjxl", in, out }, directory))
        return {};
    std::ifstream whole(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), {});
    const std::string cut = (directory.path() / "cut.jxl").string();
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    return cut;
}

TEST(Broker, WorkersSayNothingWhereTheHelpersOutputIsAFile)
{
    if (!testing::hasProgram("cjxl"))
        GTEST_SKIP() << "cjxl is not installed";
    const TemporaryDirectory directory;
    const std::string cut = writeCutJPEGXL(directory);
    ASSERT_FALSE(cut.empty());
    const std::string log = (directory.path() / "helper.log").string();
    std::string error;
    // As a service manager runs it: standard output and error a log file.
    const auto helper = WelmoClient::connectPrivately(
        { "/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", WELMO_SERVER_PATH, log }, &error);
    ASSERT_NE(helper, nullptr) << error;
    const pid_t server = helperProcess(helper->privateBus()->address());
    ASSERT_TRUE(eventually([&] { return workersOf(server).size() == 1; }));
    const pid_t worker = workersOf(server).front();

    EXPECT_TRUE(helper->ImageWithContentsOfFile(NSString::fromUTF8(cut)).isNil());
    EXPECT_EQ(helper->lastError(), "");
    EXPECT_FALSE(helper->ImageWithContentsOfFile(writeSmallPNG(directory)).isNil());
    const std::vector<pid_t> workers = workersOf(server);
    ASSERT_FALSE(workers.empty());
    EXPECT_EQ(workers.front(), worker) << "the worker that read the cut file lives on";
    std::ifstream written(log);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(written)), {}), "");
}

// Whether a child of this process has ended and not yet been waited for.
bool hasEnded(pid_t child)
{
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
}

TEST(WorkerPool, ARequestForAWorkerThatHasEndedGoesToAnother)
{
    const TemporaryDirectory directory;
    const NSString small = writeSmallPNG(directory);
    workers::WorkerPool::Settings settings;
    settings.command = { WELMO_SERVER_PATH, "--worker" };
    settings.maximumWorkers = 4;
    workers::WorkerPool pool(std::move(settings));
    const auto read = [&](std::optional<workers::WorkerPool::Ending>* ending) {
        workers::WorkerRequest request { "ImageWithContentsOfFile", "a{sv}",
                                         workers::VariantRef(g_variant_new("(s)", small.UTF8String().c_str())),
                                         small.UTF8String(), workers::Descriptor(::open(small.UTF8String().c_str(), O_RDONLY | O_CLOEXEC)),
                                         {} };
        auto reply = std::make_shared<workers::VariantRef>();
        pool.submit(std::move(request), "client", 60, [reply, ending](workers::VariantRef answer, workers::WorkerPool::Ending how) {
            *reply = std::move(answer);
            *ending = how;
        });
        while (!*ending)
            g_main_context_iteration(nullptr, TRUE);
        return std::move(*reply);
    };
    // One answer, so that a worker is ready and waiting and a spare coming.
    std::optional<workers::WorkerPool::Ending> first;
    ASSERT_TRUE(read(&first));
    ASSERT_EQ(first, workers::WorkerPool::Ending::Answered);

    // Every worker ends, the pool not yet told: the next request finds the
    // ready one's socket closed, and goes to a worker started for it.
    const std::vector<pid_t> ended = workersOf(::getpid());
    ASSERT_FALSE(ended.empty());
    for (const pid_t worker : ended)
        ASSERT_EQ(::kill(worker, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return std::all_of(ended.begin(), ended.end(), hasEnded); }));
    std::optional<workers::WorkerPool::Ending> second;
    EXPECT_TRUE(read(&second));
    EXPECT_EQ(second, workers::WorkerPool::Ending::Answered);
}

TEST(WorkerPool, GrowsWithTheQueueNotToItsCapAtOnce)
{
    const TemporaryDirectory directory;
    const NSString small = writeSmallPNG(directory);
    workers::WorkerPool::Settings settings;
    settings.command = { WELMO_SERVER_PATH, "--worker" };
    settings.maximumWorkers = 8;
    workers::WorkerPool pool(std::move(settings));
    ASSERT_EQ(pool.workerCount(), 1u) << "one worker started ahead";

    // Twelve clients at once, before the first worker is ready: none more
    // starts until one is; then the pool grows as workers come up.
    int answered = 0, finished = 0;
    for (int client = 0; client < 12; ++client) {
        workers::WorkerRequest request { "ImageWithContentsOfFile", "a{sv}",
                                         workers::VariantRef(g_variant_new("(s)", small.UTF8String().c_str())),
                                         small.UTF8String(),
                                         workers::Descriptor(::open(small.UTF8String().c_str(), O_RDONLY | O_CLOEXEC)), {} };
        pool.submit(std::move(request), "client " + std::to_string(client), 60,
                    [&](workers::VariantRef reply, workers::WorkerPool::Ending) {
                        answered += bool(reply);
                        ++finished;
                    });
    }
    EXPECT_EQ(pool.workerCount(), 1u);
    std::size_t most = 0;
    while (finished < 12) {
        g_main_context_iteration(nullptr, TRUE);
        most = std::max(most, pool.workerCount());
    }
    EXPECT_EQ(answered, 12);
    EXPECT_LE(most, 8u);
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
