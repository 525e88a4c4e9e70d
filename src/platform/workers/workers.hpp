#pragma once
// Confined worker processes: the parent's side (starting a worker, handing
// it a request and the file it reads, serving the files and conversions it
// may ask for) and the worker's side (confining itself, then answering).
//
// A worker is the program itself started again with a socket as descriptor
// 3. It confines itself (confinement.hpp) before it reads its first
// request, so nothing it is handed ever reaches an unconfined process. It
// can open no file of the user's: the request's file arrives as a
// descriptor, and a document's own pictures or package members are opened
// for it by the parent, only when they lie in the folder the request names
// (the document's folder, or the package itself). PostScript goes to the
// parent for Ghostscript, which a worker may not start.

#include "worker_channel.hpp"

#include "welmo/platform/foundation/data.hpp"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace welmo::workers {

// The descriptor a worker finds its socket on.
inline constexpr int kWorkerSocket = 3;

// A GVariant reference, released at the end.
class VariantRef {
public:
    VariantRef() = default;
    // Takes a new or floating reference.
    explicit VariantRef(GVariant* value) : m_value(value ? g_variant_take_ref(value) : nullptr) {}
    VariantRef(VariantRef&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
    VariantRef& operator=(VariantRef&& other) noexcept
    {
        std::swap(m_value, other.m_value);
        return *this;
    }
    VariantRef(const VariantRef&) = delete;
    VariantRef& operator=(const VariantRef&) = delete;
    ~VariantRef()
    {
        if (m_value)
            g_variant_unref(m_value);
    }
    GVariant* get() const { return m_value; }
    explicit operator bool() const { return m_value != nullptr; }
    // The reference, for a caller who releases it.
    GVariant* release() { return std::exchange(m_value, nullptr); }

private:
    GVariant* m_value = nullptr;
};

// One request for a worker.
struct WorkerRequest {
    std::string method;
    // The GVariant type the reply must have, e.g. "aa{sv}".
    std::string replyType;
    // A tuple, as the method's caller sent it.
    VariantRef parameters;
    // The path the request names, as given, and the file or folder there,
    // opened for the worker; no descriptor when the request reads no file.
    std::string path;
    Descriptor file;
    // A real folder path below which the worker may have more files opened
    // (a document's pictures, a package's members); empty for none.
    std::string readableFolder;
};

// The folder a document's worker may read below, for the document open as
// file: the package itself for a folder, else the folder that holds the
// file, its real path; empty when unknown.
//   /docs/a.html open => "/docs"     /docs/b.rtfd (a folder) open => "/docs/b.rtfd"
std::string documentFolder(const Descriptor& file);

// The work of a worker: the reply to a method, a value of the reply type
// (new or floating), or null for nil.
using WorkerHandler = std::function<GVariant*(const std::string& method, GVariant* parameters,
                                              const GVariantType* replyType)>;

// A worker as its parent sees it. Ending the object ends the worker (but
// for a worker in place, which ends when its porter does).
class WorkerProcess {
public:
    // Starts the command (the program and its arguments) as a worker; null
    // when it cannot be started.
    static std::unique_ptr<WorkerProcess> start(const std::vector<std::string>& command);
    // One file, one process: the calling process becomes the worker of its
    // own requests, with no program started again. It forks a porter, then
    // confines itself and answers with the handler as serveAsWorker does,
    // never returning. The porter stays unconfined and returns with this
    // object, the worker's parent: it opens the files, converts PostScript,
    // takes the replies and prints and writes what the command makes. The
    // process ends with the porter's exit status (1 when the porter ends
    // without one, by a signal say). Call it while the process has one
    // thread. Null, in the calling process, when no porter could be forked.
    static std::unique_ptr<WorkerProcess> startInPlace(const WorkerHandler& handler);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    pid_t pid() const { return m_pid; }
    int socket() const { return m_socket.get(); }
    // Once Ready has come: the Landlock version the worker confined itself with.
    int landlockVersion() const { return m_landlockVersion; }
    bool isReady() const { return m_ready; }

    // Hands a request over; false when the worker has gone.
    bool sendRequest(WorkerRequest request);

    enum class Event { Nothing, Ready, Replied, PostScript, Broken };
    // Reads one message from the worker and serves it where it can (files).
    // Replied: takeReply() holds the reply, null for nil. PostScript:
    // takePostScript() holds bytes to convert, then answer with sendPDF().
    // Broken: the worker has gone or spoke out of turn; end it.
    Event receive();
    VariantRef takeReply() { return std::move(m_reply); }
    MappedBytes takePostScript() { return std::move(m_postScript); }
    bool sendPDF(const NSData& pdf);

    // Runs one request to its end: the reply, or null for nil, for a time-out
    // (seconds, 0 for none; the worker is then killed) and for a worker that
    // broke. Converts PostScript itself. The worker can take the next request
    // when isReady().
    VariantRef call(WorkerRequest request, double seconds);
    void kill();

private:
    WorkerProcess(pid_t pid, Descriptor socket) : m_pid(pid), m_socket(std::move(socket)) {}
    bool serveOpenFile(const Message& message);

    pid_t m_pid;
    Descriptor m_socket;
    bool m_ready = false;
    int m_landlockVersion = 0;
    bool m_busy = false;
    bool m_converting = false;
    std::string m_readableFolder;
    std::string m_replyType;
    Descriptor m_transfer;
    VariantRef m_reply;
    MappedBytes m_postScript;
};

// Serves as a worker on kWorkerSocket: confines the process, tells the
// parent it is ready, then answers requests until the parent goes, and ends
// the process (status 0). Answers 3, the exit status, only when the process
// could not be confined.
int serveAsWorker(const WorkerHandler& handler);

} // namespace welmo::workers
