/*
 * Runs one outside program to its end and hands back what it printed, and checks beforehand
 * whether a program can be found at all. The child's standard output goes to a file inside the
 * caller's temporary folder, which is read back only after the child has exited with status 0.
 * Each run truncates that same file, so runs sharing a folder must follow one another.
 */
#pragma once
// Running the independent tools that make test files (pandoc and the like):
// fixed argument vectors, no shell.

#include "support/temporary_directory.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace welmo::testing {

// The output of a program run with the arguments, or nullopt when it cannot
// be run or fails.
inline std::optional<std::string> outputOf(const std::vector<std::string>& arguments, const TemporaryDirectory& folder)
{
    const std::string outPath = (folder.path() / "tool-output").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer, and argv[0] is the program
    // looked up on PATH.
    argv.push_back(nullptr);
    pid_t child = -1;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: child has a process id to wait for only when the spawn returned 0.
    if (failed || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    std::ifstream in(outPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool hasProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        // Without a colon, find gives npos and the minimum takes the whole rest. For
        // "/usr/bin:/bin" the first cut is at 8, then "/bin" is taken whole and removed, which
        // ends the loop.
        const std::size_t colon = std::min(folders.find(':'), folders.size());
        const std::string candidate = std::string(folders.substr(0, colon)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        folders.remove_prefix(std::min(colon + 1, folders.size()));
    }
    return false;
}

} // namespace welmo::testing
