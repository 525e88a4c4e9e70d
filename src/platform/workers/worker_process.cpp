// The parent's side of a worker.

#include "workers.hpp"

#include "welmo/platform/graphics/documents.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>

extern char** environ;

namespace welmo::workers {

namespace {

constexpr int kReadingFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The real path of what a descriptor has open; empty when unknown.
std::string realPathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target);
    if (length <= 0 || std::size_t(length) >= sizeof target || target[0] != '/')
        return {};
    return std::string(target, std::size_t(length));
}

bool isBelow(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

} // namespace

std::string documentFolder(const Descriptor& file)
{
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0)
        return {};
    const std::string real = realPathOf(file.get());
    if (real.empty() || S_ISDIR(status.st_mode))
        return real;
    const std::size_t slash = real.rfind('/');
    return slash == 0 ? std::string("/") : real.substr(0, slash);
}

std::unique_ptr<WorkerProcess> WorkerProcess::start(const std::vector<std::string>& command)
{
    if (command.empty())
        return nullptr;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    Descriptor parentEnd(ends[0]), childEnd(ends[1]);
    // Above the descriptor it goes to, so that dup2 never meets itself and
    // leaves close-on-exec set.
    Descriptor moved(::fcntl(childEnd.get(), F_DUPFD_CLOEXEC, kWorkerSocket + 1));
    if (!moved)
        return nullptr;

    std::vector<char*> arguments;
    for (const std::string& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, moved.get(), kWorkerSocket);
    posix_spawn_file_actions_addclosefrom_np(&actions, kWorkerSocket + 1);
    // Silent: what a library prints about a hostile file is no one's to
    // read, and with no room to grow a file a worker whose output is a
    // log file would die of SIGXFSZ writing it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // A process group of its own: a terminal's signals are the parent's to pass on.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, arguments[0], &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return nullptr;
    return std::unique_ptr<WorkerProcess>(new WorkerProcess(pid, std::move(parentEnd)));
}

WorkerProcess::~WorkerProcess() { kill(); }

void WorkerProcess::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    m_socket.reset();
    m_ready = false;
}

bool WorkerProcess::sendRequest(WorkerRequest& request)
{
    if (!m_ready || m_busy || !request.parameters || !g_variant_type_string_is_valid(request.replyType.c_str()))
        return false;
    GVariant* envelope = g_variant_ref_sink(g_variant_new("(ssv)", request.method.c_str(), request.replyType.c_str(),
                                                          request.parameters.get()));
    const auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_data(envelope));
    Descriptor payload = sealedMemoryFile("welmo-request", { bytes, g_variant_get_size(envelope) });
    g_variant_unref(envelope);
    m_transfer = transferFile();
    if (!payload || !m_transfer)
        return false;
    Message message;
    message.kind = MessageKind::Request;
    message.descriptors.push_back(std::move(payload));
    message.descriptors.emplace_back(::fcntl(m_transfer.get(), F_DUPFD_CLOEXEC, 0));
    if (request.file)
        message.descriptors.push_back(std::move(request.file));
    message.text = request.path.size() <= kMaximumPathBytes ? request.path : std::string();
    if (!message.descriptors[1] || !sendMessage(m_socket.get(), message)) {
        if (message.descriptors.size() > 2)
            request.file = std::move(message.descriptors[2]);
        return false;
    }
    m_readableFolder = std::move(request.readableFolder);
    m_replyType = std::move(request.replyType);
    m_busy = true;
    m_ready = false;
    return true;
}

bool WorkerProcess::serveOpenFile(const Message& message)
{
    Message answer;
    answer.kind = MessageKind::FileOpened;
    if (!m_readableFolder.empty() && message.text.find('\0') == std::string::npos && message.text.starts_with('/')) {
        const int flags = int(message.flags) & (O_DIRECTORY | O_NOFOLLOW);
        Descriptor fd(::open(message.text.c_str(), kReadingFlags | flags));
        // Where it really is, once opened: no link or ".." leads out.
        if (fd && isBelow(realPathOf(fd.get()), m_readableFolder))
            answer.descriptors.push_back(std::move(fd));
    }
    return sendMessage(m_socket.get(), answer);
}

WorkerProcess::Event WorkerProcess::receive()
{
    std::optional<Message> message = receiveMessage(m_socket.get());
    if (!message)
        return Event::Broken;
    switch (message->kind) {
    case MessageKind::Ready:
        if (m_busy || m_ready)
            return Event::Broken;
        m_ready = true;
        m_landlockVersion = int(message->flags);
        return Event::Ready;
    case MessageKind::OpenFile:
        // A worker waits for each answer: one that asks while a conversion
        // is under way speaks out of turn.
        if (!m_busy || m_converting)
            return Event::Broken;
        return serveOpenFile(*message) ? Event::Nothing : Event::Broken;
    case MessageKind::ConvertPostScript:
        if (!m_busy || m_converting)
            return Event::Broken;
        m_converting = true;
        m_postScript = MappedBytes::map(m_transfer.get(), message->length, false);
        return Event::PostScript;
    case MessageKind::Reply: {
        if (!m_busy || m_converting)
            return Event::Broken;
        m_busy = false;
        m_ready = true;
        m_readableFolder.clear();
        const Descriptor transfer = std::move(m_transfer);
        m_reply = VariantRef();
        if (message->flags == 0) {
            // The reply comes boxed as a variant, and only the type asked
            // for is taken out of the box.
            MappedBytes bytes = MappedBytes::map(transfer.get(), message->length, true);
            if (!bytes.isValid())
                return Event::Broken;
            const VariantRef boxed(std::move(bytes).takeAsVariant(G_VARIANT_TYPE_VARIANT));
            VariantRef reply(g_variant_get_variant(boxed.get()));
            if (g_variant_is_of_type(reply.get(), G_VARIANT_TYPE(m_replyType.c_str())))
                m_reply = std::move(reply);
        }
        return Event::Replied;
    }
    default:
        return Event::Broken;
    }
}

bool WorkerProcess::sendPDF(const NSData& pdf)
{
    m_postScript = MappedBytes();
    m_converting = false;
    Message answer;
    answer.kind = MessageKind::PostScriptConverted;
    if (pdf && pdf.length() > 0) {
        Descriptor fd = sealedMemoryFile("welmo-pdf", pdf.span());
        if (fd) {
            answer.length = pdf.length();
            answer.descriptors.push_back(std::move(fd));
        }
    }
    return sendMessage(m_socket.get(), answer);
}

VariantRef WorkerProcess::call(WorkerRequest request, double seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto waitFor = [&]() {
        pollfd watched { m_socket.get(), POLLIN, 0 };
        for (;;) {
            int timeout = -1;
            if (seconds > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    return false;
                timeout = int(std::min<long long>(left, INT_MAX));
            }
            const int ready = ::poll(&watched, 1, timeout);
            if (ready > 0)
                return true;
            if (ready == 0 || errno != EINTR)
                return false;
        }
    };
    while (!m_ready) {
        if (!waitFor() || receive() != Event::Ready) {
            kill();
            return {};
        }
    }
    if (!sendRequest(request)) {
        kill();
        return {};
    }
    for (;;) {
        if (!waitFor()) {
            kill();
            return {};
        }
        switch (receive()) {
        case Event::Nothing:
            break;
        case Event::PostScript: {
            const MappedBytes postScript = takePostScript();
            const NSData pdf = postScript.isValid() ? PDFDataOfPostScript(postScript.bytes()) : NSData();
            if (!sendPDF(pdf)) {
                kill();
                return {};
            }
            break;
        }
        case Event::Replied:
            return takeReply();
        case Event::Ready:
        case Event::Broken:
            kill();
            return {};
        }
    }
}

} // namespace welmo::workers
