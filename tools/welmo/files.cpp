#include "files.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::cli {

bool writeWhole(const std::filesystem::path& path, std::string_view bytes, bool ownerOnly, std::string* failure)
{
    std::string scratch = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0) {
        *failure = "cannot write " + path.string();
        return false;
    }
    if (!ownerOnly)
        ::fchmod(fd, 0644);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    if (written != bytes.size() || !closed || ::rename(scratch.c_str(), path.c_str()) != 0) {
        ::unlink(scratch.c_str());
        *failure = "cannot write " + path.string();
        return false;
    }
    return true;
}

} // namespace welmo::cli
