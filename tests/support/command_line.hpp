#pragma once
// Runs the welmo command line (WELMO_CLI_PATH) as a user would, and answers
// its exit status and what it printed.

#include <glib.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace welmo::testing {

struct CommandResult {
    int status = -1;
    std::string out, err;
};

// Runs the CLI; with no bus address, with no session bus in its environment,
// as on a fresh machine.
inline CommandResult runCLI(const std::vector<std::string>& arguments, const std::string& busAddress = {},
                            const std::string& workingDirectory = {})
{
    std::vector<const char*> argv { WELMO_CLI_PATH };
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    gchar** environment = g_get_environ();
    environment = busAddress.empty() ? g_environ_unsetenv(environment, "DBUS_SESSION_BUS_ADDRESS")
                                     : g_environ_setenv(environment, "DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), TRUE);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = -1;
    CommandResult result;
    if (g_spawn_sync(workingDirectory.empty() ? nullptr : workingDirectory.c_str(), const_cast<gchar**>(argv.data()), environment, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                     &err, &status, nullptr)) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = out ? out : "";
        result.err = err ? err : "";
    }
    g_free(out);
    g_free(err);
    g_strfreev(environment);
    return result;
}

} // namespace welmo::testing
