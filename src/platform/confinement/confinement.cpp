#include "confinement.hpp"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/prctl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#define WELMO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WELMO_ADDRESS_SANITIZER 1
#endif
#endif

namespace welmo {

namespace {

// Landlock's interface, by value: the system headers may be older than the
// kernel, and each version only adds bits and fields.
namespace landlock {
constexpr std::uint64_t kExecute = 1u << 0, kWriteFile = 1u << 1, kReadFile = 1u << 2, kReadDir = 1u << 3;
constexpr std::uint64_t kRemoveFile = 1u << 5, kMakeRegular = 1u << 8;
constexpr std::uint64_t kRefer = 1u << 13, kTruncate = 1u << 14, kIoctlDev = 1u << 15;
constexpr std::uint64_t kBindTCP = 1u << 0, kConnectTCP = 1u << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1u << 0, kScopeSignal = 1u << 1;
constexpr unsigned kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

struct RulesetAttributes {
    std::uint64_t handledAccessFS = 0;
    std::uint64_t handledAccessNet = 0; // version 4 on
    std::uint64_t scoped = 0;           // version 6 on
};

struct __attribute__((packed)) PathBeneath {
    std::uint64_t allowedAccess = 0;
    std::int32_t parentFd = -1;
};

// The file system rights a kernel of this version knows, all of them handled
// so that none is left allowed by being unknown to the ruleset.
std::uint64_t fileSystemRights(int version)
{
    std::uint64_t rights = (std::uint64_t(1) << 13) - 1;
    if (version >= 2)
        rights |= kRefer;
    if (version >= 3)
        rights |= kTruncate;
    if (version >= 5)
        rights |= kIoctlDev;
    return rights;
}
} // namespace landlock

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The version in force, or 0 when the kernel has no Landlock (or it is off).
int kernelLandlockVersion()
{
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, landlock::kCreateRulesetVersion);
    return version > 0 ? int(version) : 0;
}

// A ruleset that lets the policy's paths be read (its programs executed,
// its scratch folder written) and nothing else; -1 when the kernel refused
// any step.
int makeRuleset(const ConfinementPolicy& policy, int version)
{
    landlock::RulesetAttributes attributes;
    attributes.handledAccessFS = landlock::fileSystemRights(version);
    std::size_t size = sizeof(std::uint64_t);
    if (version >= 4) {
        attributes.handledAccessNet = landlock::kBindTCP | landlock::kConnectTCP;
        size += sizeof(std::uint64_t);
    }
    if (version >= 6) {
        attributes.scoped = landlock::kScopeAbstractUnixSocket | landlock::kScopeSignal;
        size += sizeof(std::uint64_t);
    }
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0u));
    if (ruleset < 0)
        return -1;
    // A file's rule may hold only a file's rights; a folder's holds those of
    // everything below it.
    const auto allow = [&](const std::string& path, std::uint64_t fileRights, std::uint64_t folderRights) {
        const Descriptor parent(::open(path.c_str(), O_PATH | O_CLOEXEC));
        struct stat status {};
        if (parent.get() < 0 || ::fstat(parent.get(), &status) != 0)
            return true; // not there: nothing to allow
        landlock::PathBeneath rule;
        rule.parentFd = parent.get();
        rule.allowedAccess = (fileRights | (S_ISDIR(status.st_mode) ? folderRights : 0))
            & landlock::fileSystemRights(version);
        return ::syscall(SYS_landlock_add_rule, ruleset, landlock::kRulePathBeneath, &rule, 0u) == 0;
    };
    bool added = true;
    for (const std::string& path : policy.readablePaths)
        added = added && allow(path, landlock::kReadFile, landlock::kReadDir);
    for (const std::string& path : policy.executablePaths)
        added = added && allow(path, landlock::kReadFile | landlock::kExecute, landlock::kReadDir);
    if (!policy.scratchFolder.empty())
        added = added
            && allow(policy.scratchFolder, landlock::kReadFile | landlock::kWriteFile | landlock::kTruncate,
                     landlock::kReadDir | landlock::kMakeRegular | landlock::kRemoveFile);
    for (const std::string& path : policy.writableFiles)
        added = added && allow(path, landlock::kReadFile | landlock::kWriteFile | landlock::kTruncate, 0);
    if (!added) {
        ::close(ruleset);
        return -1;
    }
    return ruleset;
}

// Restricts the calling thread (and threads it starts) to the policy's
// paths; false when the kernel refused any step.
bool applyLandlock(const ConfinementPolicy& policy, int version)
{
    const Descriptor ruleset(makeRuleset(policy, version));
    return ruleset.get() >= 0 && ::syscall(SYS_landlock_restrict_self, ruleset.get(), 0u) == 0;
}

// Gives up every capability, for good: a worker started by root keeps root's
// user but none of its powers (raising limits, reading past permissions).
bool dropCapabilities()
{
    for (int capability = 0; capability <= 63; ++capability)
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EINVAL && errno != EPERM)
            return false;
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct none[2] {};
    return ::syscall(SYS_capset, &header, none) == 0;
}

bool setLimit(int resource, rlim_t value)
{
    const rlimit limit { value, value };
    return ::setrlimit(resource, &limit) == 0;
}

// The address space is left to a sanitizer's own process, but limited for a
// program it starts.
bool applyResourceLimits(const ConfinementPolicy& policy, bool limitAddressSpace)
{
    bool applied = setLimit(RLIMIT_FSIZE, rlim_t(policy.fileSizeBytes)) && setLimit(RLIMIT_CORE, 0);
    if (policy.processorSeconds)
        applied = applied && setLimit(RLIMIT_CPU, rlim_t(policy.processorSeconds));
    if (policy.addressSpaceBytes && limitAddressSpace)
        applied = applied && setLimit(RLIMIT_AS, rlim_t(policy.addressSpaceBytes));
    return applied;
}

#ifndef WELMO_ADDRESS_SANITIZER
constexpr bool kLimitOwnAddressSpace = true;
#else
constexpr bool kLimitOwnAddressSpace = false;
#endif

// The system calls that reading, decoding and drawing make (glibc, the C++
// runtime, GLib, fontconfig, cairo, the codecs and their threads, the
// sanitizers' runtimes), and talking over descriptors already open.
constexpr std::array kAllowedCalls {
    // Descriptors and files; Landlock decides which files open.
    SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev), SCMP_SYS(pread64), SCMP_SYS(pwrite64),
    SCMP_SYS(preadv), SCMP_SYS(preadv2), SCMP_SYS(lseek), SCMP_SYS(close), SCMP_SYS(close_range),
    SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(fstat), SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(newfstatat),
    SCMP_SYS(statx), SCMP_SYS(fstatfs), SCMP_SYS(statfs), SCMP_SYS(access), SCMP_SYS(faccessat),
    SCMP_SYS(faccessat2), SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(getdents64), SCMP_SYS(getcwd),
    SCMP_SYS(fcntl), SCMP_SYS(dup), SCMP_SYS(dup2), SCMP_SYS(dup3), SCMP_SYS(fadvise64), SCMP_SYS(flock),
    SCMP_SYS(umask),
    // Memory.
    SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise), SCMP_SYS(brk),
    SCMP_SYS(msync), SCMP_SYS(mincore), SCMP_SYS(membarrier),
    // Threads, signals to itself, time.
    SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(get_robust_list), SCMP_SYS(rseq),
    SCMP_SYS(set_tid_address), SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(gettid), SCMP_SYS(getpid),
    SCMP_SYS(getppid), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack), SCMP_SYS(restart_syscall), SCMP_SYS(arch_prctl), SCMP_SYS(sched_yield),
    SCMP_SYS(sched_getaffinity), SCMP_SYS(sched_getparam), SCMP_SYS(sched_getscheduler), SCMP_SYS(getcpu),
    SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
    SCMP_SYS(gettimeofday), SCMP_SYS(time), SCMP_SYS(getrandom),
    // Facts about itself.
    SCMP_SYS(getrlimit), SCMP_SYS(getrusage), SCMP_SYS(times), SCMP_SYS(uname),
    SCMP_SYS(sysinfo), SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid),
    SCMP_SYS(getresuid), SCMP_SYS(getresgid), SCMP_SYS(getgroups),
    // Waiting on descriptors, and messages on sockets already connected.
    SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(select), SCMP_SYS(pselect6), SCMP_SYS(epoll_create1),
    SCMP_SYS(epoll_ctl), SCMP_SYS(epoll_wait), SCMP_SYS(epoll_pwait), SCMP_SYS(eventfd2), SCMP_SYS(pipe2),
    SCMP_SYS(sendmsg), SCMP_SYS(recvmsg), SCMP_SYS(sendto), SCMP_SYS(recvfrom),
};

// ioctl requests that ask about a descriptor and change nothing outside it.
constexpr std::array<unsigned long, 5> kAllowedIoctls { TCGETS, TIOCGWINSZ, FIONREAD, FIONBIO, FIOCLEX };
// prctl options that name threads and read the dumpable flag.
constexpr std::array<int, 3> kAllowedPrctls { PR_SET_NAME, PR_GET_NAME, PR_GET_DUMPABLE };

// Starting a program in its own place, and removing its own scratch files.
constexpr std::array kProgramCalls { SCMP_SYS(execve) };
constexpr std::array kScratchCalls { SCMP_SYS(unlink), SCMP_SYS(unlinkat) };
// Starting processes of its own and waiting for them (a shell's pipes and
// subshells), and the facts of its process group.
constexpr std::array kProcessCalls { SCMP_SYS(fork),    SCMP_SYS(vfork),  SCMP_SYS(wait4),         SCMP_SYS(waitid),
                                     SCMP_SYS(getpgrp), SCMP_SYS(getpgid), SCMP_SYS(getsid), SCMP_SYS(rt_sigsuspend),
                                     SCMP_SYS(pause) };
// The flags of clone a process of its own may not use: a new namespace (a
// process in one could be out of reach of its group's end, or gain rights
// inside it), and a parent other than itself (a child of the process that
// started the program, which would be left for that one to reap).
constexpr std::uint64_t kForbiddenProcessFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC
    | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | CLONE_PARENT;

class Filter {
public:
    Filter() : m_filter(seccomp_init(SCMP_ACT_ERRNO(EPERM))) {}
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    ~Filter()
    {
        if (m_filter)
            seccomp_release(m_filter);
    }
    scmp_filter_ctx get() const { return m_filter; }

private:
    scmp_filter_ctx m_filter;
};

// The filter of the policy; signals only to self, when it is known (a
// process confining itself), else to none.
bool buildFilter(const Filter& filter, const ConfinementPolicy& policy, std::optional<pid_t> self)
{
    if (!filter.get())
        return false;
    bool built = true;
    for (const int call : kAllowedCalls)
        built = built && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, call, 0) == 0;
    if (!policy.executablePaths.empty())
        for (const int call : kProgramCalls)
            built = built && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, call, 0) == 0;
    if (!policy.scratchFolder.empty())
        for (const int call : kScratchCalls)
            built = built && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, call, 0) == 0;
    // Threads only: a clone without CLONE_THREAD would be a new process.
    // clone3 hides its flags in memory a filter cannot read; glibc falls
    // back to clone when it is missing.
    built = built
        && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                            SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0
        && seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0
        // Where its own threads run: the calling thread's mask (pid 0) only.
        && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(sched_setaffinity), 1, SCMP_A0(SCMP_CMP_EQ, 0)) == 0;
    // Processes where the policy lets it have them: a clone without the
    // forbidden flags, which setsid and setpgid (never allowed) cannot take
    // out of its process group.
    if (policy.startsProcesses) {
        for (const int call : kProcessCalls)
            built = built && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, call, 0) == 0;
        built = built
            && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                                SCMP_A0(SCMP_CMP_MASKED_EQ, kForbiddenProcessFlags, 0)) == 0;
    }
    // Arguments of type int are compared in their low 32 bits: the kernel
    // sees whole registers.
    const auto int32 = [](unsigned argument, long value) {
        return scmp_arg_cmp { argument, SCMP_CMP_MASKED_EQ, 0xffffffffu, scmp_datum_t(std::uint32_t(value)) };
    };
    // Signals to itself alone (raise, abort, a thread's cancellation).
    if (self)
        built = built && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, int32(0, *self)) == 0
            && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, int32(0, *self)) == 0;
    // Limits may be read, never changed.
    built = built
        && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_EQ, 0)) == 0;
    for (const unsigned long request : kAllowedIoctls)
        built = built
            && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, int32(1, long(request))) == 0;
    for (const int option : kAllowedPrctls)
        built = built && seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, int32(0, option)) == 0;
    return built;
}

bool applySeccomp(const ConfinementPolicy& policy)
{
    const Filter filter;
    // Every thread of the process, should one already run.
    return buildFilter(filter, policy, ::getpid()) && seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_TSYNC, 1) == 0
        && seccomp_load(filter.get()) == 0;
}

// The filter as the kernel takes it, made by libseccomp into a memory file.
std::vector<std::uint64_t> exportedFilter(const ConfinementPolicy& policy)
{
    static_assert(sizeof(sock_filter) == sizeof(std::uint64_t));
    const Filter filter;
    const Descriptor file(::memfd_create("welmo-seccomp", MFD_CLOEXEC));
    if (file.get() < 0 || !buildFilter(filter, policy, std::nullopt) || seccomp_export_bpf(filter.get(), file.get()) != 0)
        return {};
    const off_t size = ::lseek(file.get(), 0, SEEK_END);
    if (size <= 0 || size % off_t(sizeof(sock_filter)) != 0 || size / off_t(sizeof(sock_filter)) > BPF_MAXINSNS)
        return {};
    std::vector<std::uint64_t> program(std::size_t(size) / sizeof(sock_filter));
    if (::pread(file.get(), program.data(), std::size_t(size), 0) != ssize_t(size))
        return {};
    return program;
}

// The system's data folders ($XDG_DATA_DIRS), added to paths.
void addDataDirectories(std::vector<std::string>& paths)
{
    std::string dataDirectories = environment("XDG_DATA_DIRS");
    if (dataDirectories.empty())
        dataDirectories = "/usr/local/share:/usr/share";
    for (std::size_t start = 0; start <= dataDirectories.size();) {
        const std::size_t end = std::min(dataDirectories.find(':', start), dataDirectories.size());
        // Only absolute folders: a relative entry would name a folder of
        // whatever the working directory is.
        if (end > start && dataDirectories[start] == '/')
            paths.push_back(dataDirectories.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

ConfinementPolicy readingPolicy()
{
    ConfinementPolicy policy;
    policy.addressSpaceBytes = std::uint64_t(3) << 30;
    std::vector<std::string>& paths = policy.readablePaths;
    paths = { "/usr",           "/lib",          "/lib64",         "/etc/fonts",         "/etc/ld.so.cache",
              "/etc/localtime", "/var/cache/fontconfig", "/sys/devices/system/cpu", "/dev/urandom", "/dev/random",
              "/proc/self/maps", "/proc/self/exe" };
    addDataDirectories(paths);
    const std::string home = environment("HOME");
    const auto fromEnvironment = [&](const char* name, const char* fallback) {
        const std::string value = environment(name);
        if (!value.empty() && value.front() == '/')
            return value;
        return home.empty() ? std::string() : home + fallback;
    };
    const std::string dataHome = fromEnvironment("XDG_DATA_HOME", "/.local/share");
    const std::string cacheHome = fromEnvironment("XDG_CACHE_HOME", "/.cache");
    const std::string configHome = fromEnvironment("XDG_CONFIG_HOME", "/.config");
    if (!dataHome.empty())
        for (const char* folder : { "/fonts", "/icons", "/mime" })
            paths.push_back(dataHome + folder);
    if (!cacheHome.empty())
        paths.push_back(cacheHome + "/fontconfig");
    if (!configHome.empty())
        paths.push_back(configHome + "/fontconfig");
    if (!home.empty() && home.front() == '/')
        for (const char* folder : { "/.fonts", "/.icons" })
            paths.push_back(home + folder);
    return policy;
}

ConfinementPolicy ghostscriptPolicy(const std::string& program, const std::string& scratchFolder,
                                    std::uint64_t maxFileBytes, std::uint64_t processorSeconds)
{
    ConfinementPolicy policy;
    policy.readablePaths = {
        // Its resources, font maps and settings, and what its resources link
        // to: colour profiles, the CMaps of poppler-data.
        "/usr/share/ghostscript", "/var/lib/ghostscript", "/etc/ghostscript", "/etc/papersize",
        "/usr/share/color/icc", "/usr/share/poppler",
        // The system's fonts and font settings.
        "/usr/share/fonts", "/usr/local/share/fonts", "/etc/fonts", "/var/cache/fontconfig",
        // The system's libraries, and the settings they read as they load.
        "/lib", "/lib64", "/usr/lib", "/usr/lib64", "/usr/local/lib", "/etc/ld.so.cache", "/etc/gnutls",
    };
    policy.executablePaths = { program };
    if (const std::string interpreter = programInterpreter(program); !interpreter.empty())
        policy.executablePaths.push_back(interpreter);
    policy.scratchFolder = scratchFolder;
    policy.addressSpaceBytes = std::uint64_t(2) << 30;
    policy.fileSizeBytes = maxFileBytes;
    policy.processorSeconds = processorSeconds;
    return policy;
}

ConfinementPolicy thumbnailerPolicy(const std::string& program, const std::string& input, const std::string& output,
                                    const ThumbnailerLimits& limits)
{
    ConfinementPolicy policy;
    policy.readablePaths = {
        // The system's libraries and data, and the settings they read as
        // they load; what the program finds of its own processor.
        "/usr", "/lib", "/lib64", "/etc/ld.so.cache", "/etc/fonts", "/etc/localtime", "/var/cache/fontconfig",
        "/sys/devices/system/cpu", "/dev/urandom", "/dev/random", "/dev/zero",
    };
    addDataDirectories(policy.readablePaths);
    policy.readablePaths.push_back(input);
    // The kernel opens each of these to execute a script or a program.
    const auto addExecutable = [&](const std::string& path) {
        policy.executablePaths.push_back(path);
        if (const std::string interpreter = programInterpreter(path); !interpreter.empty())
            policy.executablePaths.push_back(interpreter);
    };
    addExecutable(program);
    if (const std::string interpreter = scriptInterpreter(program); !interpreter.empty())
        addExecutable(interpreter);
    // A shell gives its background commands /dev/null as their input.
    policy.writableFiles = { output, "/dev/null" };
    policy.startsProcesses = true;
    policy.addressSpaceBytes = limits.addressSpaceBytes;
    policy.fileSizeBytes = limits.maxFileBytes;
    policy.processorSeconds = limits.processorSeconds;
    return policy;
}

std::string scriptInterpreter(const std::string& program)
{
    const Descriptor file(::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // The kernel reads at most this much of the line.
    char line[256] {};
    const ssize_t got = file.get() < 0 ? -1 : ::pread(file.get(), line, sizeof line - 1, 0);
    if (got < 3 || line[0] != '#' || line[1] != '!')
        return {};
    const std::string_view text(line + 2, std::size_t(got) - 2);
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos || text[start] != '/')
        return {};
    std::size_t end = text.find_first_of(" \t\n", start);
    if (end == std::string_view::npos && got == ssize_t(sizeof line - 1))
        return {}; // a line longer than the kernel reads
    end = std::min(end, text.size());
    return std::string(text.substr(start, end - start));
}

std::string programInterpreter(const std::string& program)
{
    const Descriptor file(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    ElfW(Ehdr) header {};
    if (file.get() < 0 || ::pread(file.get(), &header, sizeof header, 0) != ssize_t(sizeof header)
        || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)
        || header.e_phentsize != sizeof(ElfW(Phdr)))
        return {};
    for (unsigned index = 0; index < header.e_phnum; ++index) {
        ElfW(Phdr) segment {};
        const off_t at = off_t(header.e_phoff + std::uint64_t(index) * sizeof segment);
        if (::pread(file.get(), &segment, sizeof segment, at) != ssize_t(sizeof segment))
            return {};
        if (segment.p_type != PT_INTERP)
            continue;
        if (segment.p_filesz < 2 || segment.p_filesz > PATH_MAX)
            return {};
        std::string path(segment.p_filesz, '\0');
        if (::pread(file.get(), path.data(), path.size(), off_t(segment.p_offset)) != ssize_t(path.size()))
            return {};
        // Written with its terminating NUL.
        path.resize(std::strlen(path.c_str()));
        return path.empty() || path.front() != '/' ? std::string() : path;
    }
    return {};
}

ConfinementResult confineProcess(const ConfinementPolicy& policy)
{
    ConfinementResult result;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !applyResourceLimits(policy, kLimitOwnAddressSpace)
        || !dropCapabilities())
        return result;
    result.landlockVersion = kernelLandlockVersion();
    if (result.landlockVersion > 0 && !applyLandlock(policy, result.landlockVersion))
        return result;
    result.confined = applySeccomp(policy);
    return result;
}

ProgramConfinement::ProgramConfinement(const ConfinementPolicy& policy)
    : m_policy(policy), m_landlockVersion(kernelLandlockVersion())
{
    if (m_landlockVersion > 0) {
        m_ruleset = makeRuleset(policy, m_landlockVersion);
        if (m_ruleset < 0)
            return;
    }
    m_filter = exportedFilter(policy);
    m_ready = !m_filter.empty();
}

ProgramConfinement::~ProgramConfinement()
{
    if (m_ruleset >= 0)
        ::close(m_ruleset);
}

bool ProgramConfinement::confineChild() const noexcept
{
    if (!m_ready || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !applyResourceLimits(m_policy, true)
        || !dropCapabilities())
        return false;
    if (m_ruleset >= 0 && ::syscall(SYS_landlock_restrict_self, m_ruleset, 0u) != 0)
        return false;
    sock_fprog program {};
    program.len = static_cast<unsigned short>(m_filter.size());
    program.filter = reinterpret_cast<sock_filter*>(const_cast<std::uint64_t*>(m_filter.data()));
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0u, &program) == 0;
}

} // namespace welmo
