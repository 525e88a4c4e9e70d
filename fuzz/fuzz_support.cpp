/*
 * Keeps one temporary folder in a function-local static: the first call makes it and registers its
 * removal at exit, which walks the tree contents first, since a folder must be empty before it can
 * be removed.
 */
#include "fuzz_support.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

namespace welmo::fuzz {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    // Zero lets the walk go on past an entry that could not be removed.
    return 0;
}

} // namespace

void removeTree(const std::string& path)
{
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

const std::string& scratchFolder()
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/welmo-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] { removeTree(scratchFolder()); });
        return pattern;
    }();
    return folder;
}

bool writeFile(const std::string& path, const std::uint8_t* bytes, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    while (size > 0) {
        // A write may take fewer bytes than asked, so the loop resumes after the part written.
        const ssize_t written = ::write(fd, bytes, size);
        if (written <= 0) {
            ok = false;
            break;
        }
        bytes += written;
        size -= std::size_t(written);
    }
    ::close(fd);
    return ok;
}

} // namespace welmo::fuzz
