#include "files.hpp"

#include "output.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::cli {

namespace {

// Writes all the bytes at the descriptor; 0, or the errno of the failure.
int writeAll(int fd, std::string_view bytes)
{
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

bool writeWhole(const std::filesystem::path& path, std::string_view bytes, bool ownerOnly, std::string* failure)
{
    std::string scratch = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(scratch.data());
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (!ownerOnly)
            ::fchmod(fd, 0644);
        error = writeAll(fd, bytes);
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error == 0 && ::rename(scratch.c_str(), path.c_str()) != 0)
            error = errno;
        if (error != 0)
            ::unlink(scratch.c_str());
    }
    if (error != 0)
        *failure = "cannot write '" + displayName(path.string()) + "': " + std::strerror(error);
    return error == 0;
}

bool writeInto(const std::filesystem::path& path, std::string_view bytes, std::string* failure)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    int error = fd < 0 ? errno : writeAll(fd, bytes);
    if (fd >= 0) {
        // A file half written would be read as a damaged picture.
        if (error != 0)
            (void)::ftruncate(fd, 0);
        if (::close(fd) != 0 && error == 0) {
            error = errno;
            emptyFile(path);
        }
    }
    if (error != 0)
        *failure = "cannot write '" + displayName(path.string()) + "': " + std::strerror(error);
    return error == 0;
}

void emptyFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
}

} // namespace welmo::cli
