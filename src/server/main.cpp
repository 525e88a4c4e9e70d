#include "broker.hpp"

#include "welmo/server/welmo_background_server.hpp"
#include "welmo/version.hpp"
#include "workers/workers.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("welmo-server %s\n", welmo::kVersion);
        return 0;
    }
    // The helper starts itself again with this to make its workers.
    if (argc == 2 && std::strcmp(argv[1], "--worker") == 0)
        return welmo::workers::serveAsWorker(welmo::answerHelperRequest);
    double timeout = welmo::kServerTimeout;
    if (argc == 3 && std::strcmp(argv[1], "--request-timeout") == 0) {
        char* end = nullptr;
        timeout = std::strtod(argv[2], &end);
        if (!end || *end || !(timeout > 0 && timeout <= 86400))
            argc = 0;
    } else if (argc > 1) {
        argc = 0;
    }
    if (argc == 0) {
        std::fputs("usage: welmo-server [--version] [--request-timeout SECONDS]\n"
                   "Serves the helper on the session bus until it is stopped. A request still\n"
                   "working after SECONDS (10 unless given) answers nil.\n",
                   stderr);
        return 2;
    }
    return welmo::runServer({ "/proc/self/exe", "--worker" }, timeout);
}
