#include "files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::cli {

bool writeWhole(const std::filesystem::path& path, std::string_view bytes, bool ownerOnly, std::string* failure)
{
    std::string scratch = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(scratch.data());
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (!ownerOnly)
            ::fchmod(fd, 0644);
        std::size_t written = 0;
        while (error == 0 && written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                error = n < 0 ? errno : EIO;
            else
                written += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error == 0 && ::rename(scratch.c_str(), path.c_str()) != 0)
            error = errno;
        if (error != 0)
            ::unlink(scratch.c_str());
    }
    if (error != 0)
        *failure = "cannot write '" + path.string() + "': " + std::strerror(error);
    return error == 0;
}

} // namespace welmo::cli
