#include "broker.hpp"

#include "welmo/version.hpp"
#include "workers/workers.hpp"

#include <cstdio>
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
    if (argc > 1) {
        std::fputs("usage: welmo-server [--version]\nServes the helper on the session bus until it is stopped.\n", stderr);
        return 2;
    }
    return welmo::runServer({ "/proc/self/exe", "--worker" });
}
