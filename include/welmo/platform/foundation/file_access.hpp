#pragma once
// Opening files to read them. The platform's readers open every file they
// read through these two calls, so that a process that may not open files
// itself (a confined worker) can have them opened for it by one that may.

#include <memory>

namespace welmo {

// Opens files for reading on the process's behalf. Flags are O_DIRECTORY
// and O_NOFOLLOW at most; every descriptor is opened read-only,
// close-on-exec, non-blocking and without becoming a controlling terminal.
class FileOpener {
public:
    virtual ~FileOpener() = default;
    // A descriptor for the file or folder at path, or -1.
    virtual int open(const char* path, int flags) = 0;
    // A descriptor for name inside folder, a descriptor this opener gave
    // for the folder at folderPath; -1 when it cannot be opened.
    virtual int openAt(int folder, const char* folderPath, const char* name, int flags) = 0;
};

// Through the process's opener, or the system's own calls when none is set.
//   openForReading("/etc/hostname")           => a descriptor
//   openForReading("/etc", O_DIRECTORY)        => a descriptor of the folder
//   openForReading("/etc/hostname", O_DIRECTORY) => -1
int openForReading(const char* path, int flags = 0);
int openForReadingAt(int folder, const char* folderPath, const char* name, int flags = 0);

// The process's opener from now on; nullptr restores the system's calls. Set
// it before threads that read files start.
void setFileOpener(std::shared_ptr<FileOpener> opener);

} // namespace welmo
