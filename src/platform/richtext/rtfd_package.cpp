#include "welmo/platform/richtext/rtfd_package.hpp"

#include "welmo/platform/foundation/file_access.hpp"
#include "welmo/platform/foundation/path_utilities.hpp"

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// A path as the system takes it; empty when it holds a NUL or is nil.
std::string systemPath(const NSString& path)
{
    if (path.isNil() || path.isEmpty())
        return {};
    std::string utf8 = fileSystemRepresentation(path);
    if (utf8.find('\0') != std::string::npos)
        return {};
    return utf8;
}

std::optional<NSData> readRegularFile(int folder, const std::string& folderPath, const char* name)
{
    FileDescriptor fd(openForReadingAt(folder, folderPath.c_str(), name, O_NOFOLLOW));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    if (static_cast<std::uint64_t>(info.st_size) > kMaxPackageFileSize)
        return std::nullopt;
    NSMutableData data = NSMutableData::dataWithLength(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < data.length()) {
        const ssize_t count = ::read(fd.get(), data.mutableBytes() + done, data.length() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    data.setLength(done);
    return data.copy();
}

bool writeAll(int fd, const NSData& contents)
{
    std::size_t done = 0;
    while (done < contents.length()) {
        const ssize_t count = ::write(fd, contents.bytes() + done, contents.length() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

bool writeFile(int folder, const std::string& name, const NSData& contents, bool atomically)
{
    if (!atomically) {
        FileDescriptor fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        return writeAll(fd.get(), contents) && ::close(fd.release()) == 0;
    }
    // A fresh temporary name in the same folder, renamed over the final one.
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temporary = "." + name + ".tmp" + std::to_string(random() % 1000000000u);
        FileDescriptor fd(
            ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd && errno == EEXIST)
            continue;
        if (!fd)
            return false;
        if (!writeAll(fd.get(), contents) || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0
            || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
            ::unlinkat(folder, temporary.c_str(), 0);
            return false;
        }
        return true;
    }
    return false;
}

} // namespace

std::optional<NSFileWrapper> readPackage(const NSString& path)
{
    const std::string folderPath = systemPath(path);
    if (folderPath.empty())
        return std::nullopt;
    FileDescriptor folder(openForReading(folderPath.c_str(), O_DIRECTORY));
    if (!folder)
        return std::nullopt;
    const int listed = ::dup(folder.get());
    DIR* directory = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!directory) {
        if (listed >= 0)
            ::close(listed);
        return std::nullopt;
    }
    std::vector<std::string> names;
    bool tooMany = false;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (names.size() >= kMaxPackageFiles) {
            tooMany = true;
            break;
        }
        names.emplace_back(name);
    }
    ::closedir(directory);
    if (tooMany)
        return std::nullopt;
    std::sort(names.begin(), names.end());
    NSFileWrapper wrapper;
    for (const std::string& name : names)
        if (const auto contents = readRegularFile(folder.get(), folderPath, name.c_str()))
            wrapper.addRegularFileWithContents(*contents, NSString::fromUTF8(name));
    return wrapper;
}

bool writePackage(const NSFileWrapper& wrapper, const NSString& path, bool atomically)
{
    const std::string folderPath = systemPath(path);
    if (folderPath.empty())
        return false;
    for (const NSFileWrapper::Entry& entry : wrapper.fileWrappers())
        if (entry.name.isNil() || !NSFileWrapper::isValidFileName(entry.name.view()))
            return false;
    if (::mkdir(folderPath.c_str(), 0777) != 0 && errno != EEXIST)
        return false;
    // O_NOFOLLOW: a symbolic link standing at path is refused, not followed.
    FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return false;
    for (const NSFileWrapper::Entry& entry : wrapper.fileWrappers())
        if (!writeFile(folder.get(), entry.name.UTF8String(), entry.contents, atomically))
            return false;
    return ::fsync(folder.get()) == 0 || !atomically;
}

} // namespace welmo
