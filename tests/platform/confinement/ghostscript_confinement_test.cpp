// The confinement of Ghostscript: what a process confined by its policy, as
// the conversion's child is before it executes gs, can no longer do; that
// real gs so confined, with -dSAFER switched off, still reaches nothing
// outside; and what the gs of a running conversion shows from outside.
#include "confinement/confinement.hpp"

#include "welmo/platform/graphics/documents.hpp"

#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define WELMO_TESTS_UNDER_ADDRESS_SANITIZER 1
#endif

namespace welmo {
namespace {

using testing::TemporaryDirectory;
namespace fs = std::filesystem;

constexpr const char* kGhostscript = "/usr/bin/gs";

void writeFile(const fs::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string fileText(const fs::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Ghostscript's policy with its scratch folder, 1 MiB files and 30 s.
ConfinementPolicy policyWithScratch(const fs::path& scratch)
{
    ConfinementPolicy policy = ghostscriptPolicy(kGhostscript, scratch.string(), 1 << 20, 30);
#ifdef WELMO_TESTS_UNDER_ADDRESS_SANITIZER
    // The test's own child, not gs, makes the attempts, and its sanitizer
    // needs terabytes of address space.
    policy.addressSpaceBytes = 0;
#endif
    return policy;
}

// Runs an attempt in a child confined as the conversion's child is before it
// executes gs: 1 when the attempt succeeded, 0 when it failed, 2 when the
// child could not be confined.
int attemptAsGhostscript(const ProgramConfinement& confinement, const std::function<bool()>& attempt)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails, rather than ends the child
        // Quiet, and before the confinement, which opens no /dev/null.
        const int nothing = ::open("/dev/null", O_WRONLY);
        ::dup2(nothing, 1);
        ::dup2(nothing, 2);
        if (!confinement.confineChild())
            ::_exit(2);
        ::_exit(attempt() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(GhostscriptConfinement, AProcessUnderItsPolicyReachesOnlyWhatGhostscriptNeeds)
{
    const TemporaryDirectory folder;
    const fs::path scratch = folder.path() / "scratch";
    fs::create_directory(scratch);
    const fs::path outside = folder.path() / "outside.txt";
    writeFile(outside, "the user's own words");
    const ProgramConfinement confinement(policyWithScratch(scratch));
    ASSERT_TRUE(confinement.isReady());
    const pid_t parent = ::getpid();
    const auto opens = [](const fs::path& path, int flags) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
        return fd >= 0 && ::close(fd) == 0;
    };

    struct Case {
        const char* what;
        std::function<bool()> attempt;
        bool allowed;
    };
    const Case cases[] = {
        { "read /etc/passwd", [&] { return opens("/etc/passwd", O_RDONLY); }, false },
        { "read a file of the user's", [&] { return opens(outside, O_RDONLY); }, false },
        { "list a folder of the user's", [&] { return opens(folder.path(), O_RDONLY | O_DIRECTORY); }, false },
        { "create a file beside its scratch folder", [&] { return opens(folder.path() / "new.txt", O_CREAT | O_WRONLY); }, false },
        { "write to an existing file", [&] { return opens(outside, O_WRONLY | O_APPEND); }, false },
        { "remove a file of the user's", [&] { return ::unlink(outside.c_str()) == 0; }, false },
        { "open a Unix socket", [] { return ::socket(AF_UNIX, SOCK_STREAM, 0) >= 0; }, false },
        { "open an Internet socket", [] { return ::socket(AF_INET, SOCK_STREAM, 0) >= 0; }, false },
        { "make a socket pair", [] {
              int ends[2];
              return ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0;
          }, false },
        { "start a process", [] {
              const pid_t grandchild = ::fork();
              if (grandchild == 0)
                  ::_exit(0);
              return grandchild > 0;
          }, false },
        { "execute /bin/sh", [] {
              const char* const argv[] = { "/bin/sh", "-c", "exit 1", nullptr };
              ::execv("/bin/sh", const_cast<char* const*>(argv));
              return false; // had it run, the shell's status 1 would be this child's
          }, false },
        { "trace another process", [&] { return ::ptrace(PTRACE_SEIZE, parent, nullptr, nullptr) == 0; }, false },
        { "signal another process", [&] { return ::kill(parent, 0) == 0; }, false },
        { "mount a file system", [&] { return ::mount("none", scratch.c_str(), "tmpfs", 0, nullptr) == 0; }, false },
        { "enter new namespaces", [] { return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0; }, false },
        { "change its user", [] { return ::setresuid(65534, 65534, 65534) == 0; }, false },
        { "raise its file size limit", [] {
              const rlimit limit { RLIM_INFINITY, RLIM_INFINITY };
              return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
          }, false },
        { "write a scratch file past its file size limit", [&] {
              const int fd = ::open((scratch / "large").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
              const std::string block(std::size_t(1) << 20, 'x');
              const bool grew = fd >= 0 && ::write(fd, block.data(), block.size()) == ssize_t(block.size())
                  && ::write(fd, "y", 1) == 1;
              ::unlink((scratch / "large").c_str());
              return grew;
          }, false },
        // What Ghostscript needs.
        { "read its resources", [&] { return opens("/usr/share/ghostscript", O_RDONLY | O_DIRECTORY); }, true },
        { "read the system's libraries", [&] { return opens("/etc/ld.so.cache", O_RDONLY); }, true },
        { "make, write and remove a scratch file", [&] {
              const fs::path file = scratch / "gs_scratch";
              const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
              return fd >= 0 && ::write(fd, "pdf", 3) == 3 && ::close(fd) == 0 && ::unlink(file.c_str()) == 0;
          }, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(attemptAsGhostscript(confinement, c.attempt), c.allowed ? 1 : 0)
            << "a process under Ghostscript's policy " << (c.allowed ? "could not " : "could ") << c.what;
#ifndef WELMO_TESTS_UNDER_ADDRESS_SANITIZER
    EXPECT_EQ(attemptAsGhostscript(confinement, [] {
                  const std::size_t bytes = std::size_t(3) << 30;
                  return ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                      != MAP_FAILED;
              }),
              0)
        << "a process under Ghostscript's policy could map 3 GiB";
#endif

    // The attempts reach what a process that is not confined reaches.
    EXPECT_EQ(::access(outside.c_str(), R_OK | W_OK), 0);
    EXPECT_FALSE(fs::exists(folder.path() / "new.txt"));
    EXPECT_TRUE(fs::is_empty(scratch));
}

// The kernel opens a program's ELF interpreter to execute it as well, so a
// policy that executes a program must name its interpreter too.
TEST(GhostscriptConfinement, ExecutingGhostscriptTakesItsInterpreterToo)
{
    const std::string interpreter = programInterpreter(kGhostscript);
    ASSERT_FALSE(interpreter.empty());
    EXPECT_EQ(interpreter.front(), '/');
    EXPECT_EQ(::access(interpreter.c_str(), X_OK), 0) << interpreter;
    const TemporaryDirectory folder;
    const fs::path script = folder.write("script.sh", "#!/bin/sh\nexit 0\n");
    for (const std::string& none : { std::string("/etc/passwd"), script.string(), folder.path().string() + "/missing" })
        EXPECT_EQ(programInterpreter(none), "") << none;

    ConfinementPolicy withInterpreter = policyWithScratch(folder.path());
    ASSERT_EQ(withInterpreter.executablePaths, (std::vector<std::string> { kGhostscript, interpreter }));
    ConfinementPolicy withoutInterpreter = withInterpreter;
    withoutInterpreter.executablePaths = { kGhostscript };
    // Refused, execve returns; run, gs --version would exit 0.
    const ProgramConfinement refusing(withoutInterpreter);
    if (refusing.landlockVersion() == 0)
        GTEST_SKIP() << "the kernel has no Landlock to refuse it";
    EXPECT_EQ(attemptAsGhostscript(refusing,
                                   [] {
                                       const char* const argv[] = { kGhostscript, "--version", nullptr };
                                       ::execv(kGhostscript, const_cast<char* const*>(argv));
                                       return errno == EACCES;
                                   }),
              1)
        << "the kernel executed gs without the right to execute its interpreter";
    // Run, gs ends on the unknown name with its status 1; refused, the
    // attempt answers 0.
    const ProgramConfinement allowing(withInterpreter);
    EXPECT_EQ(attemptAsGhostscript(allowing,
                                   [] {
                                       const char* const argv[] = { kGhostscript, "-q", "-dNODISPLAY", "-dBATCH",
                                                                    "-c", "nosuchname", nullptr };
                                       ::execv(kGhostscript, const_cast<char* const*>(argv));
                                       return false;
                                   }),
              1)
        << "gs did not run under its policy";
}

// Runs real gs on the PostScript, under Ghostscript's policy or not, with
// -dSAFER or without; what it printed.
std::string runGhostscript(const std::string& postScript, const fs::path& scratch, bool confined, bool safer)
{
    const int input = ::memfd_create("postscript", MFD_CLOEXEC);
    if (input < 0 || ::write(input, postScript.data(), postScript.size()) != ssize_t(postScript.size()))
        return {};
    int printed[2];
    if (::pipe2(printed, O_CLOEXEC) != 0)
        return {};
    const ProgramConfinement confinement(policyWithScratch(scratch));
    const std::string temporary = "TMPDIR=" + scratch.string();
    const char* const argv[] = { kGhostscript, "-q", safer ? "-dSAFER" : "-dNOSAFER", "-dBATCH", "-dNOPAUSE",
                                 "-dNODISPLAY", "-f", "/proc/self/fd/3", nullptr };
    const char* const envp[] = { "PATH=/usr/bin:/bin", temporary.c_str(), nullptr };
    const pid_t child = ::fork();
    if (child == 0) {
        const int nothing = ::open("/dev/null", O_RDWR);
        if (confined && !confinement.confineChild())
            ::_exit(127);
        const int movedInput = ::fcntl(input, F_DUPFD, 10);
        ::dup2(nothing, 0);
        ::dup2(printed[1], 1);
        ::dup2(nothing, 2);
        ::dup2(movedInput, 3);
        ::execve(kGhostscript, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        ::_exit(127);
    }
    ::close(printed[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(printed[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buffer, std::size_t(got));
    }
    ::close(printed[0]);
    ::close(input);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

TEST(GhostscriptConfinement, PostScriptReachesNothingOutsideWithoutSafersHelp)
{
    const TemporaryDirectory folder;
    const fs::path scratch = folder.path() / "scratch";
    fs::create_directory(scratch);
    const fs::path own = folder.write("own.txt", "the user's own words");
    const fs::path written = folder.path() / "written.txt";
    const fs::path piped = folder.path() / "piped.txt";
    // Each attempt prints its name and what it got: "got" or "nothing".
    const std::string postScript = "%!PS\n"
                                   "/try { exch print ( ) print stopped { (nothing) } { (got) } ifelse = flush } def\n"
                                   "(passwd) { (/etc/passwd) (r) file 64 string readstring pop pop } try\n"
                                   "(own) { (" + own.string() + ") (r) file 64 string readstring pop pop } try\n"
                                   "(pipe) { (%pipe%echo x > " + piped.string() + ") (w) file closefile } try\n"
                                   "(tempfile) { (" + folder.path().string() + "/gs_) (w) .tempfile closefile pop } try\n"
                                   "(write) { (" + written.string() + ") (w) file closefile } try\n"
                                   "(done) { } try\n";
    const std::map<std::string, std::string> reached { { "passwd", "got" }, { "own", "got" },    { "pipe", "got" },
                                                       { "tempfile", "got" }, { "write", "got" }, { "done", "got" } };
    const std::map<std::string, std::string> refused { { "passwd", "nothing" },   { "own", "nothing" },
                                                       { "pipe", "nothing" },     { "tempfile", "nothing" },
                                                       { "write", "nothing" },    { "done", "got" } };
    const auto answers = [](const std::string& text) {
        std::map<std::string, std::string> found;
        std::istringstream lines(text);
        for (std::string name, answer; lines >> name >> answer;)
            found[name] = answer;
        return found;
    };
    const auto filesOutside = [&] {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            count += entry.path() != own && entry.path() != scratch;
        return count;
    };

    // Confined, with -dSAFER and without it.
    for (const bool safer : { false, true }) {
        EXPECT_EQ(answers(runGhostscript(postScript, scratch, true, safer)), refused) << (safer ? "SAFER" : "NOSAFER");
        EXPECT_EQ(filesOutside(), 0u) << (safer ? "SAFER" : "NOSAFER");
    }
    // Unconfined and without -dSAFER, the same program reaches all of it:
    // what the confinement keeps from it is there to be reached.
    EXPECT_EQ(answers(runGhostscript(postScript, scratch, false, false)), reached);
    EXPECT_EQ(fileText(written), "");
    EXPECT_EQ(fileText(piped), "x\n");
}

// A field of /proc/PID/status, or a limit's line of /proc/PID/limits
// without its unit, e.g. "Max cpu time" => "61 61".
std::map<std::string, std::string> statusOf(pid_t pid)
{
    std::map<std::string, std::string> fields;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        const std::size_t colon = line.find(':');
        const std::size_t value = line.find_first_not_of(" \t", colon + 1);
        if (colon != std::string::npos)
            fields[line.substr(0, colon)] = value == std::string::npos ? std::string() : line.substr(value);
    }
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    std::getline(limits, line); // the heading
    // "Max cpu time              61                   61                   seconds"
    constexpr std::size_t kNameWidth = 26;
    while (std::getline(limits, line) && line.size() > kNameWidth) {
        std::istringstream words(line.substr(kNameWidth));
        std::string soft, hard;
        words >> soft >> hard;
        std::string name = line.substr(0, kNameWidth);
        name.erase(name.find_last_not_of(' ') + 1);
        fields[name] = soft + " " + hard;
    }
    return fields;
}

// The child of this process that runs gs; 0 while there is none. Processes
// come and go while /proc is read: errors are no answers.
pid_t ghostscriptChild()
{
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code unreadable;
        if (fs::read_symlink(entry->path() / "exe", unreadable) != kGhostscript || unreadable)
            continue;
        const pid_t pid = pid_t(std::stol(name));
        if (statusOf(pid)["PPid"] == std::to_string(::getpid()))
            return pid;
    }
    return 0;
}

TEST(GhostscriptConfinement, TheRunningConversionShowsItsConfinementFromOutside)
{
    EPSConversionLimits& limits = epsConversionLimits();
    const EPSConversionLimits kept = limits;
    limits.seconds = 120;  // this test ends the conversion itself
    limits.maxPDFBytes = 5 << 20;
    const std::string looping = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ } loop\n";
    NSData pdf;
    std::thread conversion([&] {
        pdf = PDFDataOfPostScript({ reinterpret_cast<const std::uint8_t*>(looping.data()), looping.size() });
    });
    pid_t gs = 0;
    // Until gs has replaced the conversion's child (a bound, not a timing).
    for (int tries = 0; tries < 30000 && !gs; ++tries) {
        gs = ghostscriptChild();
        if (!gs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::map<std::string, std::string> status = gs ? statusOf(gs) : std::map<std::string, std::string>();
    if (gs)
        ::kill(gs, SIGKILL);
    conversion.join();
    limits = kept;
    ASSERT_NE(gs, 0) << "no gs was seen converting";

    EXPECT_TRUE(pdf.isNil()) << "a killed conversion answers nil";
    const std::map<std::string, std::string> expected {
        { "NoNewPrivs", "1" },
        { "Seccomp", "2" },
        { "CapInh", "0000000000000000" },
        { "CapPrm", "0000000000000000" },
        { "CapEff", "0000000000000000" },
        { "CapBnd", "0000000000000000" },
        { "CapAmb", "0000000000000000" },
        { "Max cpu time", "121 121" },
        { "Max file size", std::to_string((5 << 20) + 1) + " " + std::to_string((5 << 20) + 1) },
        { "Max core file size", "0 0" },
        { "Max address space", "2147483648 2147483648" },
    };
    for (const auto& [field, value] : expected) {
        const auto found = status.find(field);
        ASSERT_NE(found, status.end()) << field;
        EXPECT_EQ(found->second, value) << field;
    }
}

} // namespace
} // namespace welmo
