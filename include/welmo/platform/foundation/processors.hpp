#pragma once
// How many processors this process may keep busy: those its affinity mask
// allows, held to its cgroup's CPU quota where one is set (cgroup v2
// cpu.max, as containers with a CPU limit have). At least 1.
//   15 processors, taskset -c 0,1           => 2
//   15 processors, cpu.max "250000 100000"  => 3 (a quota is rounded up)
//   15 processors, cpu.max "max 100000"     => 15

namespace welmo {

unsigned usableProcessorCount();

} // namespace welmo
