// The confinement of a worker: what a process confined as a worker is can
// no longer do, and that a real worker, so confined, still reads every kind
// of file handed to it as a descriptor.
#include "confinement/confinement.hpp"
#include "workers/workers.hpp"

#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/ipc/wire.hpp"
#include "welmo/server/welmo_client.hpp"

#include "image/image_fixtures.hpp"
#include "platform/graphics/codec_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define WELMO_TESTS_UNDER_ADDRESS_SANITIZER 1
#endif

namespace welmo {
namespace {

using testing::TemporaryDirectory;

void writeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Whether a new socket reaches the listening Unix socket of a D-Bus address
// ("unix:path=..." or "unix:abstract=...").
bool connectsTo(const std::string& address)
{
    sockaddr_un target {};
    target.sun_family = AF_UNIX;
    for (const auto& [key, abstract] : { std::pair { "path=", false }, std::pair { "abstract=", true } }) {
        const std::size_t at = address.find(key);
        if (at == std::string::npos)
            continue;
        const std::string name = address.substr(at + std::strlen(key), address.find(',', at) - at - std::strlen(key));
        std::memcpy(target.sun_path + (abstract ? 1 : 0), name.data(), std::min(name.size(), sizeof target.sun_path - 2));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + name.size());
        return fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) == 0;
    }
    return false;
}

// Runs an attempt in a child confined as a worker is: 1 when the attempt
// succeeded, 0 when it failed, 2 when the child could not be confined.
int attemptConfined(const std::function<bool()>& attempt)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (!confineProcess(readingPolicy()).confined)
            ::_exit(2);
        ::_exit(attempt() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(Confinement, AConfinedProcessReachesNothingOutside)
{
    const TemporaryDirectory folder;
    const std::string outside = folder.path().string() + "/outside.txt";
    writeFile(outside, "the user's own words");
    std::string error;
    const auto bus = PrivateBus::start(&error);
    ASSERT_NE(bus, nullptr) << error;
    const std::string busAddress = bus->address();
    const pid_t parent = ::getpid();

    struct Case {
        const char* what;
        std::function<bool()> attempt;
    };
    const Case cases[] = {
        { "create a file", [&] { return ::open((folder.path().string() + "/new.txt").c_str(), O_CREAT | O_WRONLY, 0600) >= 0; } },
        { "write to an existing file", [&] { return ::open(outside.c_str(), O_WRONLY | O_APPEND) >= 0; } },
        { "read a file outside its folders", [&] { return ::open(outside.c_str(), O_RDONLY) >= 0; } },
        { "list a folder outside its folders", [&] { return ::open(folder.path().string().c_str(), O_RDONLY | O_DIRECTORY) >= 0; } },
        { "open a Unix socket", [] { return ::socket(AF_UNIX, SOCK_STREAM, 0) >= 0; } },
        { "open an Internet socket", [] { return ::socket(AF_INET, SOCK_STREAM, 0) >= 0; } },
        { "make a socket pair", [] {
              int ends[2];
              return ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0;
          } },
        { "connect to the session bus", [&] { return connectsTo(busAddress); } },
        { "execute /bin/sh", [] {
              const char* const argv[] = { "/bin/sh", "-c", "exit 1", nullptr };
              ::execv("/bin/sh", const_cast<char* const*>(argv));
              return false; // had it run, the shell's status 1 would be this child's
          } },
        { "start a process", [] {
              const pid_t grandchild = ::fork();
              if (grandchild == 0)
                  ::_exit(0);
              return grandchild > 0;
          } },
        { "trace another process", [&] { return ::ptrace(PTRACE_SEIZE, parent, nullptr, nullptr) == 0; } },
        { "signal another process", [&] { return ::kill(parent, 0) == 0; } },
        { "move another process to other processors", [&] {
              cpu_set_t mask;
              return ::sched_getaffinity(parent, sizeof mask, &mask) == 0
                  && ::sched_setaffinity(parent, sizeof mask, &mask) == 0;
          } },
        { "raise its address space", [] {
              rlimit limit {};
              ::getrlimit(RLIMIT_AS, &limit);
              limit.rlim_max = RLIM_INFINITY;
              limit.rlim_cur = RLIM_INFINITY;
              return ::setrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_max != 0;
          } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(attemptConfined(c.attempt), 0) << "a confined process could " << c.what;
#ifndef WELMO_TESTS_UNDER_ADDRESS_SANITIZER
    // Decoders get nil from an allocation past the address space, not the
    // machine's memory (AddressSanitizer's shadow memory needs it unlimited).
    EXPECT_EQ(attemptConfined([] {
                  const std::size_t bytes = std::size_t(4) << 30;
                  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                                        -1, 0);
                  return memory != MAP_FAILED;
              }),
              0)
        << "a confined process could map 4 GiB";
#endif

    // What the attempts reach is there to be reached by a process that is
    // not confined, and a confined one still reads the system's folders.
    EXPECT_TRUE(connectsTo(busAddress)) << busAddress;
    EXPECT_EQ(::access(outside.c_str(), R_OK | W_OK), 0);
    EXPECT_EQ(attemptConfined([] { return ::open("/usr/share", O_RDONLY | O_DIRECTORY) >= 0; }), 1);
    // Its own threads it places (band decoders start away from their maker).
    EXPECT_EQ(attemptConfined([] {
                  cpu_set_t mask;
                  return ::sched_getaffinity(0, sizeof mask, &mask) == 0 && ::sched_setaffinity(0, sizeof mask, &mask) == 0;
              }),
              1);
}

// The parent reads a worker's PostScript from the transfer file and the
// worker then seals its reply in that same file: what the parent has mapped
// must not keep it from sealing.
TEST(WorkerChannel, MappedBytesLeaveTheFileFreeToSeal)
{
    const workers::Descriptor file = workers::transferFile();
    ASSERT_TRUE(file);
    const char text[] = "%!PS";
    ASSERT_EQ(::pwrite(file.get(), text, sizeof text, 0), ssize_t(sizeof text));
    const workers::MappedBytes mapped = workers::MappedBytes::map(file.get(), sizeof text, false);
    ASSERT_TRUE(mapped.isValid());
    EXPECT_EQ(::fcntl(file.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), 0) << std::strerror(errno);
    EXPECT_EQ(std::memcmp(mapped.bytes().data(), text, sizeof text), 0);
}

// A real worker of the helper, started as the helper starts it.
class ConfinedWorker : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_worker = workers::WorkerProcess::start({ WELMO_SERVER_PATH, "--worker" });
        ASSERT_NE(m_worker, nullptr);
    }

    // The image reply the worker gives for the file, handed over as a descriptor.
    NSDictionary imageReply(const std::string& path, const char* method = "ImageWithContentsOfFile")
    {
        workers::WorkerRequest request;
        request.method = method;
        request.replyType = "aa{sv}";
        request.parameters = workers::VariantRef(g_variant_new("(s)", path.c_str()));
        request.path = path;
        request.file = workers::Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const workers::VariantRef reply = m_worker->call(std::move(request), 60);
        const id object = reply ? objectWithVariant(reply.get()) : id();
        const NSDictionary* dictionary = object.as<NSDictionary>();
        return dictionary ? *dictionary : NSDictionary();
    }

    std::unique_ptr<workers::WorkerProcess> m_worker;
};

TEST_F(ConfinedWorker, ReadsEveryKindOfFileHandedToIt)
{
    const TemporaryDirectory folder;
    const auto save = [&](const char* name, std::span<const std::uint8_t> bytes) {
        const std::string path = folder.path().string() + "/" + name;
        writeFile(path, { reinterpret_cast<const char*>(bytes.data()), bytes.size() });
        return path;
    };
    testing::JPEGOptions jpeg;
    jpeg.width = 40;
    jpeg.height = 30;
    testing::PNGOptions png;
    png.width = 7;
    png.height = 5;
    testing::TIFFOptions tiff;
    const NSData pdf = testing::makePDF(200, 100);
    const std::string_view eps = testing::kHalfBlackEPS;
    struct Case {
        std::string path;
        const char* pixelSize;
    };
    const Case cases[] = {
        { save("photo.jpg", testing::makeJPEG(jpeg)), "{40, 30}" },
        { save("picture.png", testing::makePNG(png)), "{7, 5}" },
        { save("scan.tif", testing::makeTIFF(tiff)), "{8, 6}" },
        { WELMO_IMAGE_TEST_DATA "/formats/gradient.heic", nullptr },
        { WELMO_IMAGE_TEST_DATA "/formats/half-black.svg", nullptr },
        { save("page.pdf", pdf.span()), "{200, 100}" },
        // Converted to PDF by Ghostscript, which the worker asks its parent to run.
        { save("figure.eps", { reinterpret_cast<const std::uint8_t*>(eps.data()), eps.size() }), "{100, 50}" },
    };
    for (const Case& c : cases) {
        const NSDictionary reply = imageReply(c.path);
        ASSERT_GT(reply.count(), 0u) << c.path << " was not read by a confined worker";
        const NSData* thumb = reply.objectForKey(u"Thumb").as<NSData>();
        EXPECT_TRUE(thumb && thumb->length() > 0) << c.path;
        if (c.pixelSize) {
            EXPECT_EQ(reply.objectForKey(u"PixelSize").stringValue(), NSString::fromUTF8(c.pixelSize)) << c.path;
        }
        EXPECT_TRUE(m_worker->isReady()) << "the worker takes the next request after " << c.path;
    }
    const long kernelVersion = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u);
    EXPECT_EQ(m_worker->landlockVersion(), kernelVersion > 0 ? int(kernelVersion) : 0)
        << "the worker confines itself with the kernel's Landlock wherever there is one";
}

TEST_F(ConfinedWorker, HasADocumentsOwnPicturesOpenedAndNothingElse)
{
    // The parent opens a picture for the worker only inside the document's
    // folder, however the document names it.
    const TemporaryDirectory documents, elsewhere;
    testing::PNGOptions png;
    const testing::Bytes picture = testing::makePNG(png);
    const std::string_view bytes { reinterpret_cast<const char*>(picture.data()), picture.size() };
    writeFile(documents.path().string() + "/inside.png", bytes);
    writeFile(elsewhere.path().string() + "/outside.png", bytes);
    std::filesystem::create_symlink(elsewhere.path().string() + "/outside.png", documents.path().string() + "/link.png");
    struct Case {
        std::string source;
        bool attached;
    };
    const Case cases[] = {
        { "inside.png", true },
        { documents.path().string() + "/inside.png", true },
        { elsewhere.path().string() + "/outside.png", false },
        { "../" + std::filesystem::path(elsewhere.path()).filename().string() + "/outside.png", false },
        { "link.png", false },
        { "file://" + elsewhere.path().string() + "/outside.png", false },
    };
    for (const Case& c : cases) {
        const std::string path = documents.path().string() + "/page.html";
        writeFile(path, "<p>text<img src=\"" + c.source + "\"></p>");
        workers::WorkerRequest request;
        request.method = "RichDataWithContentsOfFile";
        request.replyType = "aa{sv}";
        request.parameters = workers::VariantRef(g_variant_new("(s)", path.c_str()));
        request.path = path;
        request.file = workers::Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        request.readableFolder = workers::documentFolder(request.file);
        EXPECT_EQ(request.readableFolder, documents.path().string());
        const workers::VariantRef reply = m_worker->call(std::move(request), 60);
        ASSERT_TRUE(reply) << c.source;
        const id object = objectWithVariant(reply.get());
        const NSDictionary* dictionary = object.as<NSDictionary>();
        ASSERT_TRUE(dictionary && dictionary->count() > 0) << c.source;
        const NSNumber* rtfd = dictionary->objectForKey(u"Rtfd").as<NSNumber>();
        ASSERT_TRUE(rtfd) << c.source;
        EXPECT_EQ(rtfd->boolValue(), c.attached) << c.source;
    }
}

// Whether the process has a library whose file name begins with prefix mapped.
bool maps(pid_t pid, const std::string& prefix)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

TEST_F(ConfinedWorker, LoadsOnlyWhatItsFilesNeed)
{
    const TemporaryDirectory folder;
    const auto save = [&](const char* name, std::span<const std::uint8_t> bytes) {
        const std::string path = folder.path().string() + "/" + name;
        writeFile(path, { reinterpret_cast<const char*>(bytes.data()), bytes.size() });
        return path;
    };
    testing::JPEGOptions jpeg;
    testing::PNGOptions png;
    ASSERT_GT(imageReply(save("photo.jpg", testing::makeJPEG(jpeg))).count(), 0u);
    ASSERT_GT(imageReply(save("picture.png", testing::makePNG(png))).count(), 0u);
    const char* const heavy[] = { "libpoppler", "librsvg", "libpango", "libharfbuzz", "libheif", "libjxl", "libopenjp2" };
    ASSERT_TRUE(maps(m_worker->pid(), "libc.so")) << "the worker's maps cannot be read";
    for (const char* library : heavy)
        EXPECT_FALSE(maps(m_worker->pid(), library)) << "a worker that read a JPEG and a PNG loaded " << library;
    // Confined, it still opens what a file needs.
    const NSData pdf = testing::makePDF(200, 100);
    EXPECT_GT(imageReply(save("page.pdf", pdf.span())).count(), 0u);
    EXPECT_GT(imageReply(WELMO_IMAGE_TEST_DATA "/formats/gradient.heic").count(), 0u);
    EXPECT_TRUE(maps(m_worker->pid(), "libpoppler-glib"));
    EXPECT_TRUE(maps(m_worker->pid(), "libheif"));
}

TEST_F(ConfinedWorker, ANilReplyAndADeadWorkerAreNil)
{
    EXPECT_EQ(imageReply("/nonexistent/file.png").count(), 0u) << "a request without its file answers nil";
    EXPECT_TRUE(m_worker->isReady());
    const pid_t pid = m_worker->pid();
    ::kill(pid, SIGKILL);
    EXPECT_EQ(imageReply(WELMO_IMAGE_TEST_DATA "/formats/half-black.svg").count(), 0u);
    EXPECT_FALSE(m_worker->isReady());
}

} // namespace
} // namespace welmo
