// PostScript to PDF by Ghostscript in a child process. The child gets a fixed
// argument vector and environment, no shell, -dSAFER, the PostScript (sealed)
// and the PDF as anonymous memory files (nothing of them on disk), an empty
// temporary folder of its own for pdfwrite's scratch files, and is confined
// before it executes gs (confinement.hpp: no new privileges, no
// capabilities, limits, Landlock, seccomp), so that the confinement holds
// whatever -dSAFER does; the parent kills it at the time limit and removes
// the folder. The PDF leaves out its dates, /ID and XMP metadata, so the same
// PostScript makes the same bytes.

#include "documents_internal.hpp"

#include "confinement/confinement.hpp"

#include "welmo/platform/graphics/documents.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace welmo::detail {

namespace {

constexpr const char* kGhostscript = "/usr/bin/gs";

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes = bytes.subspan(std::size_t(written));
    }
    return lseek(fd, 0, SEEK_SET) == 0;
}

PostScriptConverter& processConverter()
{
    static PostScriptConverter converter;
    return converter;
}

} // namespace

NSData convertPostScriptToPDF(std::span<const std::uint8_t> postScript)
{
    if (const PostScriptConverter& converter = processConverter())
        return converter(postScript);
    return PDFDataOfPostScript(postScript);
}

} // namespace welmo::detail

namespace welmo {

void setPostScriptConverter(PostScriptConverter converter) { detail::processConverter() = std::move(converter); }

NSData PDFDataOfPostScript(std::span<const std::uint8_t> postScript)
{
    return PDFDataOfPostScript(postScript, epsConversionLimits().seconds);
}

NSData PDFDataOfPostScript(std::span<const std::uint8_t> postScript, double seconds)
{
    using namespace detail;
    EPSConversionLimits limits = epsConversionLimits();
    limits.seconds = std::min(limits.seconds, seconds);
    if (postScript.empty() || access(kGhostscript, X_OK) != 0 || !(limits.seconds > 0))
        return nullptr;
    FileDescriptor input(memfd_create("welmo-eps", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    FileDescriptor output(memfd_create("welmo-pdf", MFD_CLOEXEC));
    ScratchFolder scratch("welmo-gs");
    if (input.get() < 0 || output.get() < 0 || scratch.path().empty()
        || !writeAll(input.get(), postScript)
        || fcntl(input.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0)
        return nullptr;

    const std::string temporary = "TMPDIR=" + scratch.path();
    const std::string home = "HOME=" + scratch.path();
    // Ghostscript 10.00 honours all three Omit switches; SOURCE_DATE_EPOCH
    // would fix its dates and XMP uuid but not its /ID.
    const std::vector<std::string> arguments { kGhostscript, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOPROMPT",
                                               "-dEPSCrop", "-sDEVICE=pdfwrite", "-dOmitInfoDate", "-dOmitID",
                                               "-dOmitXMP", "-sstdout=%stderr", "-sOutputFile=/proc/self/fd/4",
                                               "-f", "/proc/self/fd/3" };
    const std::vector<std::string> environment { "PATH=/usr/bin:/bin", "LC_ALL=C", temporary, home };
    const ProgramConfinement confinement(ghostscriptPolicy(kGhostscript, scratch.path(), limits.maxPDFBytes + 1,
                                                           std::uint64_t(std::ceil(limits.seconds)) + 1));
    if (!confinement.isReady())
        return nullptr;

    if (!runConfinedProgram(confinement, kGhostscript, arguments, environment, { input.get(), output.get() }, {},
                            limits.seconds)
             .succeeded())
        return nullptr;

    struct stat info {};
    if (fstat(output.get(), &info) != 0 || info.st_size <= 0 || std::size_t(info.st_size) > limits.maxPDFBytes)
        return nullptr;
    NSMutableData pdf = NSMutableData::dataWithLength(std::size_t(info.st_size));
    std::size_t done = 0;
    while (done < pdf.length()) {
        const ssize_t got = pread(output.get(), pdf.mutableBytes() + done, pdf.length() - done, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return nullptr;
        done += std::size_t(got);
    }
    return NSData(pdf);
}

} // namespace welmo
