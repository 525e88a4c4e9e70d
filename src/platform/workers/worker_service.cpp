// The worker's side: confined, it answers its parent's requests one at a time.

#include "workers.hpp"

#include "confinement/confinement.hpp"

#include "welmo/platform/foundation/file_access.hpp"
#include "welmo/platform/graphics/documents.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace welmo::workers {

namespace {

// The socket to the parent: kWorkerSocket, or the porter's for a worker in place.
int& parentSocket()
{
    static int socket = kWorkerSocket;
    return socket;
}

// The request being answered: what the worker was handed with it.
struct Conversation {
    std::string path;
    Descriptor file;
    Descriptor transfer;
};

Conversation& current()
{
    static Conversation conversation;
    return conversation;
}

// Writes bytes at the start of the transfer file; false when they do not fit.
bool writeTransfer(std::size_t size, const std::function<void(std::uint8_t*)>& fill)
{
    if (size > kMaximumTransferBytes)
        return false;
    if (size == 0)
        return true;
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, current().transfer.get(), 0);
    if (mapped == MAP_FAILED)
        return false;
    fill(static_cast<std::uint8_t*>(mapped));
    return ::munmap(mapped, size) == 0;
}

// Files come from the request's descriptor, or from the parent, which opens
// only what lies in the request's folder.
class ParentFileOpener final : public FileOpener {
public:
    int open(const char* path, int flags) override
    {
        Conversation& conversation = current();
        if (conversation.file && conversation.path == path)
            return reopenRequestFile(flags);
        Message message;
        message.kind = MessageKind::OpenFile;
        message.flags = std::uint32_t(flags);
        message.text = path;
        if (message.text.size() > kMaximumPathBytes || !sendMessage(parentSocket(), message))
            return -1;
        std::optional<Message> answer = receiveMessage(parentSocket());
        if (!answer || answer->kind != MessageKind::FileOpened || answer->descriptors.size() != 1)
            return -1;
        return answer->descriptors.front().release();
    }

    int openAt(int, const char* folderPath, const char* name, int flags) override
    {
        if (std::strchr(name, '/'))
            return -1;
        return open((std::string(folderPath) + "/" + name).c_str(), flags);
    }

private:
    // A new descriptor of the request's file, read from its start again.
    static int reopenRequestFile(int flags)
    {
        const int fd = ::fcntl(current().file.get(), F_DUPFD_CLOEXEC, 0);
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0 || ((flags & O_DIRECTORY) && !S_ISDIR(status.st_mode))
            || ::lseek(fd, 0, SEEK_SET) < 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }
};

NSData convertThroughParent(std::span<const std::uint8_t> postScript)
{
    const bool written = writeTransfer(postScript.size(), [&](std::uint8_t* target) {
        std::memcpy(target, postScript.data(), postScript.size());
    });
    Message message;
    message.kind = MessageKind::ConvertPostScript;
    message.length = postScript.size();
    if (!written || !sendMessage(parentSocket(), message))
        return {};
    std::optional<Message> answer = receiveMessage(parentSocket());
    if (!answer || answer->kind != MessageKind::PostScriptConverted || answer->descriptors.size() != 1)
        return {};
    const MappedBytes pdf = MappedBytes::map(answer->descriptors.front().get(), answer->length, true);
    return pdf.isValid() ? NSData(pdf.bytes()) : NSData();
}

// Answers one request; false when the parent has gone.
bool answer(const WorkerHandler& handler, Message request)
{
    Conversation& conversation = current();
    if (request.kind != MessageKind::Request || request.descriptors.size() < 2)
        return false;
    const Descriptor payload = std::move(request.descriptors[0]);
    conversation.transfer = std::move(request.descriptors[1]);
    conversation.file = request.descriptors.size() > 2 ? std::move(request.descriptors[2]) : Descriptor();
    conversation.path = request.text;

    struct stat status {};
    MappedBytes bytes = ::fstat(payload.get(), &status) == 0
        ? MappedBytes::map(payload.get(), std::uint64_t(status.st_size), true)
        : MappedBytes();
    const VariantRef envelope(std::move(bytes).takeAsVariant(G_VARIANT_TYPE("(ssv)")));
    VariantRef reply;
    if (envelope) {
        const gchar* method = nullptr;
        const gchar* replyType = nullptr;
        GVariant* parameters = nullptr;
        g_variant_get(envelope.get(), "(&s&sv)", &method, &replyType, &parameters);
        if (g_variant_type_string_is_valid(replyType)) {
            const GVariantType* type = G_VARIANT_TYPE(replyType);
            try {
                reply = VariantRef(handler(method, parameters, type));
            } catch (...) {
                reply = VariantRef();
            }
            if (reply && !g_variant_is_of_type(reply.get(), type))
                reply = VariantRef();
        }
        g_variant_unref(parameters);
    }

    Message message;
    message.kind = MessageKind::Reply;
    if (reply) {
        const VariantRef boxed(g_variant_new_variant(reply.get()));
        const std::size_t size = g_variant_get_size(boxed.get());
        if (writeTransfer(size, [&](std::uint8_t* target) { g_variant_store(boxed.get(), target); })) {
            message.length = size;
        } else {
            message.flags = 1; // too large to hand over: nil
        }
    } else {
        message.flags = 1;
    }
    if (message.flags == 0
        && ::fcntl(conversation.transfer.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        message.flags = 1;
    conversation = Conversation();
    return sendMessage(parentSocket(), message);
}

// Memory a request frees is kept for the next: the allocator would
// otherwise give a picture's buffers back to the system and have them
// faulted in again, zeroed, on every request (a third of a photo's
// thumbnail time). Blocks above the threshold still map and unmap alone.
void keepFreedMemory()
{
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

// Waits for the parent's next message; what was kept goes back to the
// system once none has come for a second.
std::optional<Message> nextRequest()
{
    pollfd socket { parentSocket(), POLLIN, 0 };
    if (::poll(&socket, 1, 1000) == 0)
        ::malloc_trim(0);
    return receiveMessage(parentSocket());
}

// Confines the process and answers its parent's requests until the parent
// goes (then the status is goneStatus) or, for a worker in place, says with
// what status to end; 3 when the process could not be confined. Ends the
// process at once: exit handlers (a leak checker's, say) would ask for what
// the confinement no longer allows.
[[noreturn]] void serve(const WorkerHandler& handler, int goneStatus)
{
    // The press profile for CMYK pictures without one of their own lies
    // outside any request's folder: it is read once, before confinement.
    preloadColourProfiles();
    const ConfinementResult confinement = confineProcess(readingPolicy());
    if (!confinement.confined)
        ::_exit(3);
    keepFreedMemory();
    setFileOpener(std::make_shared<ParentFileOpener>());
    setPostScriptConverter(convertThroughParent);
    Message ready;
    ready.kind = MessageKind::Ready;
    ready.flags = std::uint32_t(confinement.landlockVersion);
    if (!sendMessage(parentSocket(), ready))
        ::_exit(goneStatus);
    while (std::optional<Message> request = nextRequest()) {
        if (request->kind == MessageKind::Finished)
            ::_exit(int(request->flags & 0xff));
        if (!answer(handler, std::move(*request)))
            break;
    }
    ::_exit(goneStatus);
}

// The porter's last words: its exit status, after what it printed.
void tellStatus(int status, void* socket)
{
    std::fflush(nullptr);
    Message finished;
    finished.kind = MessageKind::Finished;
    finished.flags = std::uint32_t(status);
    sendMessage(int(reinterpret_cast<std::intptr_t>(socket)), finished);
}

} // namespace

int serveAsWorker(const WorkerHandler& handler) { serve(handler, 0); }

std::unique_ptr<WorkerProcess> WorkerProcess::startInPlace(const WorkerHandler& handler)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    Descriptor porterEnd(ends[0]), workerEnd(ends[1]);
    // Nothing buffered is printed twice.
    std::fflush(nullptr);
    const pid_t porter = ::fork();
    if (porter < 0)
        return nullptr;
    if (porter == 0) {
        workerEnd.reset();
        // A descriptor of its own, open until the end, whatever becomes of
        // the object's.
        const int lastWords = ::fcntl(porterEnd.get(), F_DUPFD_CLOEXEC, 0);
        if (lastWords < 0 || ::on_exit(tellStatus, reinterpret_cast<void*>(std::intptr_t(lastWords))) != 0)
            ::_exit(1);
        // Not a child of the porter's: it is never killed or waited for.
        return std::unique_ptr<WorkerProcess>(new WorkerProcess(-1, std::move(porterEnd)));
    }
    porterEnd.reset();
    parentSocket() = workerEnd.release();
    // A porter that ends without a word failed.
    serve(handler, 1);
}

} // namespace welmo::workers
