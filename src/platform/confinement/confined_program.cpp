// Starting a confined program and ending it with everything it started.
// Everything the child needs is made before fork: after it, only system
// calls, as in a child of a threaded process.

#include "confinement.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace welmo {

ScratchFolder::ScratchFolder(const std::string& prefix)
{
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error)
        return;
    std::string pattern = (temporary / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    if (m_path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

namespace {

std::vector<char*> pointersOf(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& text : strings)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Whether the child has ended, leaving it unreaped: while it is a zombie its
// process ID, and so its group's, cannot be taken by another process.
bool hasEnded(pid_t child)
{
    siginfo_t information {};
    for (;;) {
        information.si_pid = 0;
        if (::waitid(P_PID, id_t(child), &information, WEXITED | WNOHANG | WNOWAIT) == 0)
            return information.si_pid == child;
        if (errno != EINTR)
            return true; // not ours to wait for any more
    }
}

} // namespace

ProgramEnd runConfinedProgram(const ProgramConfinement& confinement, const std::string& program,
                              const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                              const std::vector<int>& descriptors, const std::string& workingFolder, double seconds)
{
    ProgramEnd end;
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (!confinement.isReady() || arguments.empty() || nothing < 0 || !(seconds > 0)) {
        if (nothing >= 0)
            ::close(nothing);
        end.notStarted = true;
        return end;
    }
    const std::vector<char*> argv = pointersOf(arguments);
    const std::vector<char*> envp = pointersOf(environment);
    const int count = int(descriptors.size());
    sigset_t none;
    sigemptyset(&none);

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        // Ended with the thread that waits for it, should that end first.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGXFSZ, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0)
            ::_exit(127);
        if (!confinement.confineChild())
            ::_exit(127);
        // Moved out of the way first: any may sit where another goes, and
        // dup2 onto itself would keep its close-on-exec flag.
        int moved[64];
        if (count > 64)
            ::_exit(127);
        for (int i = 0; i < count; ++i)
            if ((moved[i] = ::fcntl(descriptors[std::size_t(i)], F_DUPFD, 3 + count)) < 0)
                ::_exit(127);
        ::dup2(nothing, 0);
        ::dup2(nothing, 1);
        ::dup2(nothing, 2);
        for (int i = 0; i < count; ++i)
            if (::dup2(moved[i], 3 + i) != 3 + i)
                ::_exit(127);
        ::syscall(SYS_close_range, unsigned(3 + count), ~0u, 0u);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(nothing);
    if (child < 0) {
        end.notStarted = true;
        return end;
    }
    // Also from this side, so that the group exists before the child runs.
    ::setpgid(child, child);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto pause = std::chrono::microseconds(200);
    while (!hasEnded(child)) {
        if (Clock::now() >= deadline) {
            end.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    int status = 0;
    pid_t reaped = -1;
    while ((reaped = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (!end.timedOut && reaped == child) {
        end.exited = WIFEXITED(status) || WIFSIGNALED(status);
        end.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return end;
}

} // namespace welmo
