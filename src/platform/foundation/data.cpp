#include "welmo/platform/foundation/data.hpp"

#include "welmo/platform/foundation/file_access.hpp"
#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo {

namespace {

std::shared_ptr<const std::uint8_t> shareBytes(std::unique_ptr<std::uint8_t[]> bytes)
{
    return std::shared_ptr<const std::uint8_t>(bytes.release(), std::default_delete<std::uint8_t[]>());
}

std::unique_ptr<std::uint8_t[]> allocate(std::size_t length)
{
    // One byte at least, so that empty data still has an address and is not nil.
    return std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(length, 1));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads until end of file into bytes[0, capacity); answers the count, or -1
// on a read error. Reading goes on past a file's stated size only as far as
// the buffer reaches: sizes of special files under /proc lie.
std::ptrdiff_t readFully(int fd, std::uint8_t* bytes, std::size_t capacity)
{
    std::size_t done = 0;
    while (done < capacity) {
        const ssize_t n = ::read(fd, bytes + done, capacity - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(done);
}

} // namespace

NSData::NSData(std::span<const std::uint8_t> bytes) : NSData(bytes.data(), bytes.size()) {}

NSData::NSData(const void* bytes, std::size_t length)
{
    auto copy = allocate(length);
    if (length)
        std::memcpy(copy.get(), bytes, length);
    m_bytes = shareBytes(std::move(copy));
    m_length = length;
}

NSData::NSData(const NSMutableData& data) : NSData(data.bytes(), data.length()) {}

NSData NSData::withBulkBytes(BulkBuffer&& buffer, std::size_t length)
{
    if (!buffer || buffer.size() < length)
        return {};
    NSData data;
    data.m_bytes = std::move(buffer).share();
    data.m_length = length;
    return data;
}

NSData NSData::dataWithContentsOfFile(const NSString& path, std::size_t maxSize)
{
    if (path.isNil())
        return {};
    const std::string utf8 = fileSystemRepresentation(path);
    if (utf8.find('\0') != std::string::npos)
        return {};
    return dataWithContentsOfFile(utf8.c_str(), maxSize);
}

NSData NSData::dataWithContentsOfFile(const char* path, std::size_t maxSize)
{
    if (!path || !*path)
        return {};
    // Opened non-blocking: a FIFO must not wait for a writer; the type check
    // below refuses it anyway.
    FileDescriptor fd(openForReading(path));
    if (fd.get() < 0)
        return {};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    const auto statedSize = static_cast<std::size_t>(status.st_size);
    if (statedSize > maxSize)
        return {};

    // One byte beyond the stated size tells whether the file grew meanwhile.
    std::size_t capacity = statedSize + 1;
    auto bytes = allocate(capacity);
    std::ptrdiff_t length = readFully(fd.get(), bytes.get(), capacity);
    while (length >= 0 && static_cast<std::size_t>(length) == capacity) {
        if (capacity > maxSize)
            return {};
        const std::size_t grown = std::min(maxSize + 1, std::max<std::size_t>(capacity * 2, 4096));
        auto larger = allocate(grown);
        std::memcpy(larger.get(), bytes.get(), capacity);
        const std::ptrdiff_t more = readFully(fd.get(), larger.get() + capacity, grown - capacity);
        bytes = std::move(larger);
        length = more < 0 ? -1 : length + more;
        capacity = grown;
    }
    if (length < 0)
        return {};

    NSData data;
    data.m_bytes = shareBytes(std::move(bytes));
    data.m_length = static_cast<std::size_t>(length);
    return data;
}

bool NSData::isEqualToData(const NSData& other) const
{
    if (isNil() || other.isNil())
        return isNil() && other.isNil();
    return m_length == other.m_length && (m_length == 0 || std::memcmp(bytes(), other.bytes(), m_length) == 0);
}

NSMutableData NSMutableData::dataWithLength(std::size_t length)
{
    NSMutableData data;
    data.setLength(length);
    return data;
}

void NSMutableData::reserve(std::size_t capacity)
{
    if (capacity <= m_capacity)
        return;
    auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (m_length)
        std::memcpy(larger.get(), m_bytes.get(), m_length);
    m_bytes = std::move(larger);
    m_capacity = capacity;
}

// Makes room for `length` bytes; storage grows by half again only when the
// bytes do not fit, so a run of appends costs amortised linear time.
void NSMutableData::growToFit(std::size_t length)
{
    if (length > m_capacity)
        reserve(std::max(length, m_capacity + m_capacity / 2));
}

void NSMutableData::setLength(std::size_t length)
{
    if (length > m_length) {
        growToFit(length);
        std::memset(m_bytes.get() + m_length, 0, length - m_length);
    }
    m_length = length;
}

void NSMutableData::appendBytes(const void* bytes, std::size_t length)
{
    if (length == 0)
        return;
    growToFit(m_length + length);
    std::memcpy(m_bytes.get() + m_length, bytes, length);
    m_length += length;
}

} // namespace welmo
