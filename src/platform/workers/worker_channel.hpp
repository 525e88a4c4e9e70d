#pragma once
// The conversation between a process and one of its confined workers, over
// a SOCK_SEQPACKET socket pair. Each message is a fixed header, at most a
// path's worth of bytes, and descriptors; bulk bytes travel in memory files.
//
//   parent                                   worker
//                                  <- Ready          (confined, waiting)
//   Request  payload, transfer, file? ->
//                                  <- OpenFile        path, flags
//   FileOpened  descriptor or none  ->
//                                  <- ConvertPostScript  n bytes in transfer
//   PostScriptConverted  PDF or none ->
//                                  <- Reply           n bytes in transfer, sealed
//   Finished  the exit status       ->  (a worker in place: it ends so)
//
// The payload is a sealed memory file holding the GVariant (ssv): method,
// reply type, parameters. The transfer file is made by the parent at the
// largest reply's size (sparse: it costs only what is written) because a
// confined worker may grow no file; the worker writes its reply there and
// seals it against writing, so the parent reads bytes that can no longer
// change. A worker's bytes are never trusted: the parent reads its reply as
// an untrusted GVariant of the type it asked for.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace welmo::workers {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

enum class MessageKind : std::uint32_t {
    Ready = 1,
    Request,
    OpenFile,
    FileOpened,
    ConvertPostScript,
    PostScriptConverted,
    Reply,
    Finished,
};

struct Message {
    MessageKind kind = MessageKind::Ready;
    std::uint32_t flags = 0;     // OpenFile: O_DIRECTORY, O_NOFOLLOW; Ready: the Landlock version;
                                 // Finished: the exit status
    std::uint64_t length = 0;    // bytes in the transfer file, where the kind has any
    std::string text;            // OpenFile: the path
    std::vector<Descriptor> descriptors;
};

// The largest reply a worker may give, and so the transfer file's size.
inline constexpr std::size_t kMaximumTransferBytes = std::size_t(128) << 20;
// The longest path a worker may ask for.
inline constexpr std::size_t kMaximumPathBytes = 4096;

// Sends a message; false when the other end has gone.
bool sendMessage(int socket, const Message& message);
// Receives one message, waiting for it when the socket blocks; nullopt when
// the other end has gone or sent something that is no message.
std::optional<Message> receiveMessage(int socket);

// A sealed memory file holding bytes; an invalid descriptor on failure.
Descriptor sealedMemoryFile(const char* name, std::span<const std::uint8_t> bytes);
// An empty memory file of the transfer size, its contents not yet written.
Descriptor transferFile();

// Read-only bytes mapped from a memory file, unmapped at the end.
class MappedBytes {
public:
    MappedBytes() = default;
    // The first length bytes of the file; empty when they are not all there.
    // With requireSealed, also empty unless no one can write the file any more.
    static MappedBytes map(int fd, std::uint64_t length, bool requireSealed);
    MappedBytes(MappedBytes&& other) noexcept;
    MappedBytes& operator=(MappedBytes&& other) noexcept;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    ~MappedBytes();

    bool isValid() const { return m_valid; }
    std::span<const std::uint8_t> bytes() const { return { m_bytes, m_length }; }
    // A GVariant of the type over the bytes, which it keeps mapped for its
    // own life; the bytes are read as untrusted. Null when not valid.
    GVariant* takeAsVariant(const GVariantType* type) &&;

private:
    const std::uint8_t* m_bytes = nullptr;
    std::size_t m_length = 0;
    std::size_t m_mappedLength = 0;
    bool m_valid = false;
};

} // namespace welmo::workers
