// The confinement of an installed thumbnailer's program and the runner of
// confined programs: the interpreters a program needs, and how a program
// run so ends (its status, its file-size limit, the time-out).
#include "confinement/confinement.hpp"

#include "support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace welmo {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

TEST(ThumbnailerConfinement, ScriptInterpretersAsTheKernelReadsThem)
{
    const TemporaryDirectory folder;
    const struct {
        std::string text;
        std::string interpreter;
    } cases[] = {
        { "#!/bin/sh\necho\n", "/bin/sh" },
        { "#! /usr/bin/python3 -E\nprint()\n", "/usr/bin/python3" },
        { "#!\t/bin/sh\t-e\n", "/bin/sh" },
        { "#!/bin/sh", "/bin/sh" },                           // the whole file is the line
        { "#!sh\n", "" },                                     // not a path
        { "#!\n", "" },
        { "# !/bin/sh\n", "" },
        { "\x7f" "ELF\x02\x01\x01", "" },
        { "", "" },
        { "#!/" + std::string(300, 'a') + "\n", "" },         // longer than the kernel reads
    };
    int index = 0;
    for (const auto& [text, interpreter] : cases) {
        const fs::path path = folder.write("program" + std::to_string(index++), text);
        EXPECT_EQ(scriptInterpreter(path.string()), interpreter) << text;
    }
    EXPECT_EQ(scriptInterpreter((folder.path() / "missing").string()), "");
}

TEST(ThumbnailerConfinement, PolicyExecutesTheScriptAndItsInterpreters)
{
    const TemporaryDirectory folder;
    const fs::path script = folder.write("t.sh", "#!/bin/sh\n");
    const ConfinementPolicy policy = thumbnailerPolicy(script.string(), "/in/put", "/out/put.png", {});
    const std::string shell = programInterpreter("/bin/sh");
    ASSERT_NE(shell, "");
    EXPECT_EQ(policy.executablePaths, (std::vector<std::string> { script.string(), "/bin/sh", shell }));
    EXPECT_EQ(policy.writableFiles, (std::vector<std::string> { "/out/put.png", "/dev/null" }));
    EXPECT_NE(std::find(policy.readablePaths.begin(), policy.readablePaths.end(), "/in/put"), policy.readablePaths.end());
    EXPECT_TRUE(policy.scratchFolder.empty());
    EXPECT_TRUE(policy.startsProcesses);
}

TEST(ThumbnailerConfinement, RunsEndAsTheProgramDoes)
{
    const TemporaryDirectory folder;
    const fs::path output = folder.write("out.png", "");
    const struct {
        const char* name;
        const char* script;
        bool exited;
        int status;
        int signal;
        bool timedOut;
    } cases[] = {
        { "succeeds", "#!/bin/sh\nexit 0\n", true, 0, 0, false },
        { "fails", "#!/bin/sh\nexit 3\n", true, 3, 0, false },
        { "writes its output", "#!/bin/sh\necho picture > \"$1\"\n", true, 0, 0, false },
        { "writes without end", "#!/bin/sh\nwhile :; do echo 0123456789abcdef; done > \"$1\"\n", true, -1, SIGXFSZ, false },
        { "hangs", "#!/bin/sh\nwhile :; do :; done\n", false, -1, 0, true },
    };
    for (const auto& test : cases) {
        const fs::path script = folder.write(std::string(test.name) + ".sh", test.script);
        fs::permissions(script, fs::perms::owner_all);
        ThumbnailerLimits limits;
        limits.maxFileBytes = 4096;
        const ProgramConfinement confinement(thumbnailerPolicy(script.string(), "/dev/null", output.string(), limits));
        ASSERT_TRUE(confinement.isReady());
        const ProgramEnd end = runConfinedProgram(confinement, script.string(), { script.string(), output.string() },
                                                  { "PATH=/usr/bin:/bin" }, {}, folder.path().string(), 1.5);
        EXPECT_EQ(end.exited, test.exited) << test.name;
        EXPECT_EQ(end.exitStatus, test.status) << test.name;
        EXPECT_EQ(end.signal, test.signal) << test.name;
        EXPECT_EQ(end.timedOut, test.timedOut) << test.name;
        EXPECT_FALSE(end.notStarted) << test.name;
    }
    EXPECT_LE(fs::file_size(output), 4096u);
}

} // namespace
} // namespace welmo
