#include "welmo/platform/foundation/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace welmo {

namespace {

// The processors a cgroup v2 quota allows (quota over period, rounded up);
// 0 for none or where the process is in no unified hierarchy.
unsigned processorsOfQuota()
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    std::string path;
    while (std::getline(groups, line))
        if (line.starts_with("0::"))
            path = line.substr(3);
    if (path.empty() || path.find("..") != std::string::npos)
        return 0;
    std::ifstream limit("/sys/fs/cgroup" + path + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (!(limit >> quota >> period) || quota == "max" || period <= 0)
        return 0;
    long long microseconds = 0;
    std::istringstream(quota) >> microseconds;
    if (microseconds <= 0)
        return 0;
    return unsigned(std::min<long long>((microseconds + period - 1) / period, 1 << 16));
}

} // namespace

unsigned usableProcessorCount()
{
    unsigned count = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        count = unsigned(CPU_COUNT(&allowed));
    if (const unsigned quota = processorsOfQuota(); quota > 0)
        count = std::min(count, quota);
    return std::max(1u, count);
}

void startAwayFrom(int makersProcessor)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (makersProcessor < 0 || makersProcessor >= CPU_SETSIZE || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0
        || !CPU_ISSET(makersProcessor, &allowed))
        return;
    cpu_set_t others = allowed;
    CPU_CLR(makersProcessor, &others);
    if (CPU_COUNT(&others) == 0 || ::sched_setaffinity(0, sizeof others, &others) != 0)
        return;
    ::sched_setaffinity(0, sizeof allowed, &allowed);
}

} // namespace welmo
