#pragma once
// A pool of confined workers on the thread's GLib main loop. One idle
// worker is always started ahead of need; more are started as requests wait,
// up to a cap and no more at once than are ready, and each that ends is
// replaced. Requests with the same order key (one client's) run one at a
// time in the order they came; requests with different keys run side by
// side. Every request ends within its time-out: still waiting, it answers
// nil; still working, its worker is killed and it answers nil. A worker that
// crashes, is killed or runs out of memory answers nil for its request. A
// request handed to a worker that turns out to have ended before it took the
// request goes to another worker.

#include "workers.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace welmo::workers {

class WorkerPool {
public:
    struct Settings {
        // The program and its arguments that make a worker.
        std::vector<std::string> command;
        std::size_t maximumWorkers = 8;
        // Told once, when the first worker is ready, the Landlock version
        // it confined itself with (0: the kernel has none).
        std::function<void(int landlockVersion)> confined;
    };
    // How a request ended: its worker answered (the reply, or null for
    // nil); its worker ended first (crashed, was killed, ran out of memory,
    // or was killed at the time-out); or the time-out came before any
    // worker took it.
    enum class Ending { Answered, WorkerEnded, NotStarted };
    // The reply, or null for nil, and how the request ended.
    using Completion = std::function<void(VariantRef reply, Ending ending)>;

    explicit WorkerPool(Settings settings);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a request. The completion runs once, later, from the main loop.
    void submit(WorkerRequest request, std::string orderKey, double seconds, Completion completion);

    // Workers alive, and those of them waiting for work.
    std::size_t workerCount() const;
    std::size_t idleWorkerCount() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace welmo::workers
