#pragma once
// Confining a process to what reading files needs. A process confines itself
// once, before it takes any outside input, and can never be let out again:
//
//   no new privileges   nothing it executes gains rights (set-user-ID bits,
//                       file capabilities), and the filters below can be set;
//                       every capability given up (a worker of root's is
//                       root without root's powers)
//   resource limits     address space, no file growth, no core files; the
//                       limits can be read, never changed
//   Landlock            reads only below the policy's folders, writes nowhere,
//                       no TCP, no signals or abstract sockets beyond itself
//                       (each to the extent the kernel's Landlock knows them)
//   seccomp             an allow-list of system calls: no new sockets or
//                       connections, no execve, no ptrace, no mounts, no
//                       namespaces, no privilege changes, no new processes
//                       (threads only); anything else fails with EPERM
//
// Files outside the readable folders reach a confined process only as
// descriptors opened for it by an unconfined one.
//
// A program this process starts (Ghostscript, a thumbnailer the desktop has
// installed) is confined the same way before execve and keeps it through
// execve: its policy may name programs it may execute, a folder for its
// scratch files and files it may write, and its filter lets it execute
// (Landlock decides what), remove files (only its scratch folder has any it
// may remove) and, where the policy says so, start processes of its own,
// confined as it is and in its process group, which it cannot leave.

#include <cstdint>
#include <string>
#include <vector>

namespace welmo {

struct ConfinementPolicy {
    // Folders and files that may be read, with everything below them; those
    // that do not exist are left out.
    std::vector<std::string> readablePaths;
    // Programs that may be executed (and read). The kernel opens a program's
    // ELF interpreter to execute it too, so that must be here as well. None:
    // execve is refused.
    std::vector<std::string> executablePaths;
    // A folder below which regular files may be made, written and removed;
    // empty for none.
    std::string scratchFolder;
    // Files already there that may be written and truncated (and read),
    // never made, renamed or removed.
    std::vector<std::string> writableFiles;
    // Processes may be started (fork, wait), in no new namespace; NO:
    // threads only.
    bool startsProcesses = false;
    // The address space in bytes; 0 leaves it as it is. Not applied to a
    // process under AddressSanitizer, whose shadow memory alone is terabytes
    // of it (a program it starts gets it all the same).
    std::uint64_t addressSpaceBytes = 0;
    // The largest file that may be written, in bytes; 0 lets no file grow.
    std::uint64_t fileSizeBytes = 0;
    // Processor time in seconds, after which the kernel ends the process; 0
    // leaves it as it is.
    std::uint64_t processorSeconds = 0;
};

// What reading and drawing files needs, and nothing of the user's own files
// but fonts, font settings and icon themes: the system's libraries, data
// folders ($XDG_DATA_DIRS), font settings and caches, the CPU list, the
// random devices; an address space of 3 GiB (the decoders' caps are 1 GiB
// of pixels, and libheif holds pictures twice more while it decodes).
//   HOME=/home/a => "/home/a/.local/share/fonts", "/home/a/.cache/fontconfig", ... among the paths
ConfinementPolicy readingPolicy();

// What Ghostscript needs to turn PostScript into PDF, and nothing of the
// user's: its own resources and font maps, the fonts and font settings of
// the system, the system's libraries and their settings; executing the
// program and its ELF interpreter alone; its scratch files below the
// scratch folder alone; an address space of 2 GiB, files of at most
// maxFileBytes, processorSeconds of processor time.
//   ("/usr/bin/gs", "/tmp/s", ...) => executes "/usr/bin/gs" and "/lib64/ld-linux-x86-64.so.2"
ConfinementPolicy ghostscriptPolicy(const std::string& program, const std::string& scratchFolder,
                                    std::uint64_t maxFileBytes, std::uint64_t processorSeconds);

// What a thumbnailer the desktop has installed needs to make one picture,
// and nothing of the user's but its input: the system's libraries and data
// (/usr, $XDG_DATA_DIRS, font settings, the CPU list, the random devices,
// /dev/null and /dev/zero),
// the input file alone (read), the output file alone (written, never made
// beside it), executing the program, the interpreter its #! line names and
// their ELF interpreters alone, processes of its own; no network (no
// sockets at all); an address space of addressSpaceBytes, files of at most
// maxFileBytes, processorSeconds of processor time.
//   ("/usr/bin/ffmpegthumbnailer", "/home/a/v.mp4", "/tmp/t/out.png", ...)
//     => reads "/home/a/v.mp4", writes "/tmp/t/out.png", executes the program and "/lib64/ld-linux-x86-64.so.2"
//   ("/opt/t.sh" starting "#!/bin/sh", ...) => executes "/opt/t.sh", "/bin/sh" and the ELF interpreter
struct ThumbnailerLimits {
    std::uint64_t addressSpaceBytes = std::uint64_t(2) << 30;
    std::uint64_t maxFileBytes = std::uint64_t(32) << 20;
    std::uint64_t processorSeconds = 0;
};
ConfinementPolicy thumbnailerPolicy(const std::string& program, const std::string& input, const std::string& output,
                                    const ThumbnailerLimits& limits);

// The interpreter a script's first line names ("#!" and an absolute path),
// without its argument; empty for anything else.
//   "#!/bin/sh\n..." => "/bin/sh"    "#! /usr/bin/python3 -E\n" => "/usr/bin/python3"    ELF => ""
std::string scriptInterpreter(const std::string& program);

// The ELF interpreter a program names (its PT_INTERP header); empty for a
// static program, or one that cannot be read or is no ELF file.
//   "/usr/bin/gs" => "/lib64/ld-linux-x86-64.so.2"     "/etc/passwd" => ""
std::string programInterpreter(const std::string& program);

struct ConfinementResult {
    // Every step took, Landlock's where the kernel has it.
    bool confined = false;
    // The kernel's Landlock version in force; 0 when the kernel has none, and
    // then the rest of the confinement holds alone.
    int landlockVersion = 0;
};

// Confines the calling process as the header says. Call it while the
// process has one thread: Landlock binds only the thread that asks (and the
// threads it starts later). When confined is NO the process must not go on
// to take outside input; some steps may have taken.
ConfinementResult confineProcess(const ConfinementPolicy& policy);

// A confinement made ready for a program this process is about to start:
// everything that allocates (the Landlock ruleset and its rules, the
// seccomp filter as BPF) is done here, in the starting process, so that its
// child takes it between fork and execve with system calls alone, as a
// child of a threaded process must. The filter knows no process ID, so it
// lets the program signal no process, itself included.
class ProgramConfinement {
public:
    explicit ProgramConfinement(const ConfinementPolicy& policy);
    ~ProgramConfinement();
    ProgramConfinement(const ProgramConfinement&) = delete;
    ProgramConfinement& operator=(const ProgramConfinement&) = delete;

    // Every part could be made (Landlock's where the kernel has it).
    bool isReady() const { return m_ready; }
    int landlockVersion() const { return m_landlockVersion; }
    // Confines the calling process, the child about to execve; NO when a
    // step failed, and then it must not execute the program.
    bool confineChild() const noexcept;

private:
    ConfinementPolicy m_policy;
    int m_landlockVersion = 0;
    int m_ruleset = -1;
    std::vector<std::uint64_t> m_filter; // struct sock_filter, 8 bytes each
    bool m_ready = false;
};

// How a confined program ended.
struct ProgramEnd {
    // It ended by itself: with exitStatus, or killed by signal (e.g.
    // SIGXFSZ at its file-size limit).
    bool exited = false;
    int exitStatus = -1;
    int signal = 0;
    // It was still running at the time limit, and was killed.
    bool timedOut = false;
    // It could not be started (the confinement, fork).
    bool notStarted = false;

    bool succeeded() const { return exited && exitStatus == 0; }
};

// A private folder for a confined program's scratch files, made under the
// temporary directory and removed with everything in it; its path is empty
// when it could not be made.
//   ScratchFolder("welmo-gs") => "/tmp/welmo-gs-Ab12Cd"
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Runs the program confined, without a shell: arguments as its argv
// (argv[0] first), environment as its whole environment, its standard
// input and outputs on /dev/null and descriptors[i] as descriptor 3 + i,
// nothing else open, in workingFolder (or where it is, when empty). The
// program leads a process group of its own, which its confinement does not
// let it or its children leave, and it is killed should the calling
// thread end first. Waits at most seconds; then, or as soon as the program
// has ended, every process of its group is killed (the children it left
// behind with it) before the program is reaped.
ProgramEnd runConfinedProgram(const ProgramConfinement& confinement, const std::string& program,
                              const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                              const std::vector<int>& descriptors, const std::string& workingFolder, double seconds);

} // namespace welmo
