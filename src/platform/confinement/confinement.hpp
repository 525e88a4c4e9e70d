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

#include <cstdint>
#include <string>
#include <vector>

namespace welmo {

struct ConfinementPolicy {
    // Folders and files that may be read, with everything below them; those
    // that do not exist are left out.
    std::vector<std::string> readablePaths;
    // The address space in bytes; 0 leaves it as it is. Not applied under
    // AddressSanitizer, whose shadow memory alone is terabytes of it.
    std::uint64_t addressSpaceBytes = 0;
};

// What reading and drawing files needs, and nothing of the user's own files
// but fonts, font settings and icon themes: the system's libraries, data
// folders ($XDG_DATA_DIRS), font settings and caches, the CPU list, the
// random devices; an address space of 3 GiB (the decoders' caps are 1 GiB
// of pixels, and libheif holds pictures twice more while it decodes).
//   HOME=/home/a => "/home/a/.local/share/fonts", "/home/a/.cache/fontconfig", ... among the paths
ConfinementPolicy readingPolicy();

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

} // namespace welmo
