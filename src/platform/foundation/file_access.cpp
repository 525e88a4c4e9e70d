#include "welmo/platform/foundation/file_access.hpp"

#include <fcntl.h>

namespace welmo {

namespace {

constexpr int kAllowedFlags = O_DIRECTORY | O_NOFOLLOW;
constexpr int kReadingFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

std::shared_ptr<FileOpener>& processOpener()
{
    static std::shared_ptr<FileOpener> opener;
    return opener;
}

} // namespace

int openForReading(const char* path, int flags)
{
    if (!path || !*path)
        return -1;
    flags &= kAllowedFlags;
    if (const auto& opener = processOpener())
        return opener->open(path, flags);
    return ::open(path, kReadingFlags | flags);
}

int openForReadingAt(int folder, const char* folderPath, const char* name, int flags)
{
    if (folder < 0 || !folderPath || !name || !*name)
        return -1;
    flags &= kAllowedFlags;
    if (const auto& opener = processOpener())
        return opener->openAt(folder, folderPath, name, flags);
    return ::openat(folder, name, kReadingFlags | flags);
}

void setFileOpener(std::shared_ptr<FileOpener> opener) { processOpener() = std::move(opener); }

} // namespace welmo
