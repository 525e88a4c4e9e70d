#pragma once
// How many processors this process may keep busy: those its affinity mask
// allows, held to its cgroup's CPU quota where one is set (cgroup v2
// cpu.max, as containers with a CPU limit have). At least 1.
//   15 processors, taskset -c 0,1           => 2
//   15 processors, cpu.max "250000 100000"  => 3 (a quota is rounded up)
//   15 processors, cpu.max "max 100000"     => 15

namespace welmo {

unsigned usableProcessorCount();

// For a thread started for a short burst of work beside its maker: moves
// the calling thread off the processor its maker ran on (as
// sched_getcpu() gave it there, -1 for none), then allows it its whole
// mask again. The scheduler often queues a new thread behind its maker and
// moves it only after some milliseconds, when the work of both is done
// one after the other. Does nothing where the mask allows no other.
void startAwayFrom(int makersProcessor);

} // namespace welmo
