#include "fuzz_support.hpp"

#include <climits>
#include <cstdio>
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

void removeTreeAt(const char* path) { ::nftw(path, removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

// The scratch folder's path for the exit handler, in storage that is never
// destroyed: the handler runs after the function-local string of
// scratchFolder() is gone (that string was made, and its destructor
// registered, after the handler was).
char g_scratchPath[PATH_MAX];

void removeScratchFolder() { removeTreeAt(g_scratchPath); }

} // namespace

void removeTree(const std::string& path) { removeTreeAt(path.c_str()); }

const std::string& scratchFolder()
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/welmo-fuzz-XXXXXX";
        if (pattern.size() >= sizeof g_scratchPath || !::mkdtemp(pattern.data()))
            std::abort();
        std::snprintf(g_scratchPath, sizeof g_scratchPath, "%s", pattern.c_str());
        std::atexit(removeScratchFolder);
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
