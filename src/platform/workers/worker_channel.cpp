#include "worker_channel.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace welmo::workers {

namespace {

// The header every message starts with.
struct Header {
    std::uint32_t kind;
    std::uint32_t flags;
    std::uint64_t length;
    std::uint32_t textBytes;
    std::uint32_t reserved;
};

constexpr std::size_t kMaximumDescriptors = 4;
constexpr std::size_t kMaximumMessageBytes = sizeof(Header) + kMaximumPathBytes;
constexpr unsigned kSealedForReading = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;

bool knownKind(std::uint32_t kind)
{
    return kind >= std::uint32_t(MessageKind::Ready) && kind <= std::uint32_t(MessageKind::Finished);
}

} // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int Descriptor::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Descriptor::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool sendMessage(int socket, const Message& message)
{
    if (message.text.size() > kMaximumPathBytes || message.descriptors.size() > kMaximumDescriptors)
        return false;
    char buffer[kMaximumMessageBytes];
    const Header header { std::uint32_t(message.kind), message.flags, message.length,
                          std::uint32_t(message.text.size()), 0 };
    std::memcpy(buffer, &header, sizeof header);
    std::memcpy(buffer + sizeof header, message.text.data(), message.text.size());
    iovec part { buffer, sizeof header + message.text.size() };

    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaximumDescriptors)] {};
    msghdr envelope {};
    envelope.msg_iov = &part;
    envelope.msg_iovlen = 1;
    if (!message.descriptors.empty()) {
        const std::size_t bytes = sizeof(int) * message.descriptors.size();
        envelope.msg_control = control;
        envelope.msg_controllen = CMSG_SPACE(bytes);
        cmsghdr* rights = CMSG_FIRSTHDR(&envelope);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(bytes);
        int* fds = reinterpret_cast<int*>(CMSG_DATA(rights));
        for (std::size_t i = 0; i < message.descriptors.size(); ++i)
            fds[i] = message.descriptors[i].get();
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(socket, &envelope, MSG_NOSIGNAL);
        if (sent >= 0)
            return std::size_t(sent) == part.iov_len;
        if (errno != EINTR)
            return false;
    }
}

std::optional<Message> receiveMessage(int socket)
{
    char buffer[kMaximumMessageBytes];
    iovec part { buffer, sizeof buffer };
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaximumDescriptors)] {};
    msghdr envelope {};
    envelope.msg_iov = &part;
    envelope.msg_iovlen = 1;
    envelope.msg_control = control;
    envelope.msg_controllen = sizeof control;
    ssize_t received;
    do
        received = ::recvmsg(socket, &envelope, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);
    if (received <= 0)
        return std::nullopt;

    // The descriptors first, so that they are closed whatever else is wrong.
    Message message;
    for (cmsghdr* item = CMSG_FIRSTHDR(&envelope); item; item = CMSG_NXTHDR(&envelope, item)) {
        if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const int* fds = reinterpret_cast<const int*>(CMSG_DATA(item));
        for (std::size_t i = 0; i < count; ++i)
            message.descriptors.emplace_back(fds[i]);
    }
    if ((envelope.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || std::size_t(received) < sizeof(Header))
        return std::nullopt;
    Header header;
    std::memcpy(&header, buffer, sizeof header);
    if (!knownKind(header.kind) || header.textBytes != std::size_t(received) - sizeof header)
        return std::nullopt;
    message.kind = MessageKind(header.kind);
    message.flags = header.flags;
    message.length = header.length;
    message.text.assign(buffer + sizeof header, header.textBytes);
    return message;
}

Descriptor sealedMemoryFile(const char* name, std::span<const std::uint8_t> bytes)
{
    Descriptor fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd)
        return fd;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return Descriptor();
        done += std::size_t(written);
    }
    if (::fcntl(fd.get(), F_ADD_SEALS, kSealedForReading | F_SEAL_SEAL) != 0)
        return Descriptor();
    return fd;
}

Descriptor transferFile()
{
    Descriptor fd(::memfd_create("welmo-transfer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd && ::ftruncate(fd.get(), off_t(kMaximumTransferBytes)) != 0)
        fd.reset();
    return fd;
}

MappedBytes MappedBytes::map(int fd, std::uint64_t length, bool requireSealed)
{
    MappedBytes mapped;
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || length > std::uint64_t(status.st_size) || length > kMaximumTransferBytes)
        return mapped;
    if (requireSealed) {
        const int seals = ::fcntl(fd, F_GET_SEALS);
        if (seals < 0 || (unsigned(seals) & kSealedForReading) != kSealedForReading)
            return mapped;
    }
    if (length > 0) {
        // Private: a shared mapping, even a read-only one, of a file the
        // other side opened for writing counts as writable, and while it
        // lasts that side cannot seal the file (a worker seals its reply in
        // the same transfer file that brought its PostScript over).
        void* bytes = ::mmap(nullptr, std::size_t(length), PROT_READ, MAP_PRIVATE, fd, 0);
        if (bytes == MAP_FAILED)
            return mapped;
        mapped.m_bytes = static_cast<const std::uint8_t*>(bytes);
        mapped.m_mappedLength = std::size_t(length);
    }
    mapped.m_length = std::size_t(length);
    mapped.m_valid = true;
    return mapped;
}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, nullptr)), m_length(std::exchange(other.m_length, 0)),
      m_mappedLength(std::exchange(other.m_mappedLength, 0)), m_valid(std::exchange(other.m_valid, false))
{
}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept
{
    if (this != &other) {
        this->~MappedBytes();
        new (this) MappedBytes(std::move(other));
    }
    return *this;
}

MappedBytes::~MappedBytes()
{
    if (m_mappedLength)
        ::munmap(const_cast<std::uint8_t*>(m_bytes), m_mappedLength);
}

GVariant* MappedBytes::takeAsVariant(const GVariantType* type) &&
{
    if (!m_valid)
        return nullptr;
    auto* owner = new MappedBytes(std::move(*this));
    GVariant* value = g_variant_new_from_data(type, owner->m_bytes, owner->m_length, FALSE,
                                              [](gpointer data) { delete static_cast<MappedBytes*>(data); }, owner);
    return g_variant_ref_sink(value);
}

} // namespace welmo::workers
