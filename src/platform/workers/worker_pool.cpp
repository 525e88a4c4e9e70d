#include "worker_pool.hpp"

#include "welmo/platform/graphics/documents.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <thread>

namespace welmo::workers {

namespace {

struct Job {
    std::uint64_t number = 0;
    WorkerRequest request;
    std::string key;
    WorkerPool::Completion completion;
    guint timer = 0;
    // When the timer answers nil: a conversion for the job ends by then too.
    std::chrono::steady_clock::time_point deadline;
    // Workers it was handed to that had ended before they took it.
    int handedToEnded = 0;
};

// Workers a request may find ended before it is failed: a pool whose
// every worker ends at once (descriptors or memory exhausted) fails its
// requests rather than starting workers for ever.
constexpr int kMostEndedWorkersPerRequest = 3;

struct Worker {
    std::unique_ptr<WorkerProcess> process;
    guint watch = 0;
    std::shared_ptr<Job> job;
};

} // namespace

struct WorkerPool::Impl : std::enable_shared_from_this<WorkerPool::Impl> {
    using Ending = WorkerPool::Ending;
    Settings settings;
    std::deque<std::shared_ptr<Job>> waiting;
    std::vector<std::shared_ptr<Worker>> workers;
    std::set<std::string> runningKeys;
    std::uint64_t jobsMade = 0;
    bool toldConfinement = false;

    // Callbacks find the pool and what they are about through these, so that
    // one coming after its job or worker has ended does nothing.
    struct JobTicket {
        std::weak_ptr<Impl> pool;
        std::uint64_t number;
    };
    struct WorkerTicket {
        std::weak_ptr<Impl> pool;
        std::weak_ptr<Worker> worker;
        std::uint64_t jobNumber;
        NSData pdf;
    };

    ~Impl()
    {
        for (const auto& job : waiting)
            stopTimer(*job);
        for (const auto& worker : workers) {
            if (worker->job)
                stopTimer(*worker->job);
            g_source_remove(worker->watch);
        }
    }

    std::size_t idleCount() const
    {
        return std::size_t(std::count_if(workers.begin(), workers.end(), [](const auto& worker) { return !worker->job; }));
    }

    // Workers started that have not yet said they are ready.
    std::size_t startingCount() const
    {
        return std::size_t(std::count_if(workers.begin(), workers.end(), [](const auto& worker) {
            return !worker->job && !worker->process->isReady();
        }));
    }

    void startWorker()
    {
        auto process = WorkerProcess::start(settings.command);
        if (!process)
            return;
        auto worker = std::make_shared<Worker>();
        worker->process = std::move(process);
        auto* ticket = new WorkerTicket { weak_from_this(), worker, 0, {} };
        worker->watch = g_unix_fd_add_full(
            G_PRIORITY_DEFAULT, worker->process->socket(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](gint, GIOCondition, gpointer data) -> gboolean {
                auto* ticket = static_cast<WorkerTicket*>(data);
                const auto pool = ticket->pool.lock();
                const auto worker = ticket->worker.lock();
                if (!pool || !worker)
                    return G_SOURCE_REMOVE;
                return pool->workerSpoke(worker) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            },
            ticket, [](gpointer data) { delete static_cast<WorkerTicket*>(data); });
        workers.push_back(std::move(worker));
    }

    // Keeps one worker idle, the cap permitting.
    void keepOneIdle()
    {
        if (idleCount() == 0 && workers.size() < settings.maximumWorkers)
            startWorker();
    }

    // Ends a worker; its job, if any, is the caller's to finish.
    void removeWorker(const std::shared_ptr<Worker>& worker, bool removeWatch)
    {
        if (removeWatch)
            g_source_remove(worker->watch);
        worker->process->kill();
        std::erase(workers, worker);
    }

    static void stopTimer(Job& job)
    {
        if (job.timer)
            g_source_remove(job.timer);
        job.timer = 0;
    }

    void finish(const std::shared_ptr<Job>& job, VariantRef reply, Ending ending)
    {
        stopTimer(*job);
        runningKeys.erase(job->key);
        // A completion may submit again: it runs last.
        const Completion completion = std::move(job->completion);
        completion(std::move(reply), ending);
    }

    // Hands waiting jobs to ready workers, oldest first, one per key.
    void dispatch()
    {
        for (auto job = waiting.begin(); job != waiting.end();) {
            if (runningKeys.contains((*job)->key)) {
                ++job;
                continue;
            }
            const auto worker = std::find_if(workers.begin(), workers.end(), [](const auto& candidate) {
                return !candidate->job && candidate->process->isReady();
            });
            if (worker == workers.end())
                break;
            if (!(*worker)->process->sendRequest((*job)->request)) {
                // The worker had ended, the request not taken: it waits,
                // where it was, for another.
                removeWorker(*worker, true);
                if (++(*job)->handedToEnded < kMostEndedWorkersPerRequest)
                    continue;
                const std::shared_ptr<Job> failed = *job;
                job = waiting.erase(job);
                finishLater(failed);
                continue;
            }
            (*worker)->job = *job;
            runningKeys.insert((*job)->key);
            job = waiting.erase(job);
        }
        // Jobs that could start now but have no worker: more workers, up to
        // the cap, but no more starting at once than are ready, so that the
        // pool grows with the queue (1, 2, 4, ... as workers come up) and a
        // queue that drains meanwhile starts no workers it cannot use; then
        // one more kept idle for the next request.
        std::set<std::string> startable;
        for (const auto& job : waiting)
            if (!runningKeys.contains(job->key))
                startable.insert(job->key);
        std::size_t coming = idleCount();
        std::size_t starting = startingCount();
        const std::size_t ready = workers.size() - starting;
        while (coming < startable.size() && workers.size() < settings.maximumWorkers
               && starting < std::max<std::size_t>(1, ready)) {
            startWorker();
            ++coming;
            ++starting;
        }
        keepOneIdle();
    }

    void finishLater(const std::shared_ptr<Job>& job)
    {
        // Out of dispatch's loop: a completion may submit.
        stopTimer(*job);
        g_idle_add_full(
            G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
                auto* completion = static_cast<Completion*>(data);
                (*completion)(VariantRef(), Ending::WorkerEnded);
                return G_SOURCE_REMOVE;
            },
            new Completion(std::move(job->completion)), [](gpointer data) { delete static_cast<Completion*>(data); });
    }

    // A message or hang-up from a worker; false when its watch should end.
    bool workerSpoke(const std::shared_ptr<Worker>& worker)
    {
        switch (worker->process->receive()) {
        case WorkerProcess::Event::Nothing:
            return true;
        case WorkerProcess::Event::Ready:
            if (!toldConfinement && settings.confined) {
                toldConfinement = true;
                settings.confined(worker->process->landlockVersion());
            }
            dispatch();
            return true;
        case WorkerProcess::Event::PostScript:
            convertPostScript(worker);
            return true;
        case WorkerProcess::Event::Replied: {
            const std::shared_ptr<Job> job = std::exchange(worker->job, nullptr);
            VariantRef reply = worker->process->takeReply();
            if (job)
                finish(job, std::move(reply), Ending::Answered);
            dispatch();
            return true;
        }
        case WorkerProcess::Event::Broken:
            break;
        }
        const std::shared_ptr<Job> job = std::exchange(worker->job, nullptr);
        removeWorker(worker, false);
        if (job)
            finish(job, VariantRef(), Ending::WorkerEnded);
        dispatch();
        return false;
    }

    // Ghostscript runs on a thread of its own, the loop serving on.
    void convertPostScript(const std::shared_ptr<Worker>& worker)
    {
        auto* ticket = new WorkerTicket { weak_from_this(), worker, worker->job ? worker->job->number : 0, {} };
        const auto deadline = worker->job ? worker->job->deadline : std::chrono::steady_clock::now();
        std::thread([ticket, deadline, postScript = worker->process->takePostScript()]() mutable {
            const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
            if (postScript.isValid() && left.count() > 0)
                ticket->pdf = PDFDataOfPostScript(postScript.bytes(), left.count());
            postScript = MappedBytes();
            g_idle_add_full(
                G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
                    auto* ticket = static_cast<WorkerTicket*>(data);
                    const auto pool = ticket->pool.lock();
                    const auto worker = ticket->worker.lock();
                    if (pool && worker && worker->job && worker->job->number == ticket->jobNumber
                        && !worker->process->sendPDF(ticket->pdf)) {
                        const std::shared_ptr<Job> job = std::exchange(worker->job, nullptr);
                        pool->removeWorker(worker, true);
                        pool->finish(job, VariantRef(), Ending::WorkerEnded);
                        pool->dispatch();
                    }
                    return G_SOURCE_REMOVE;
                },
                ticket, [](gpointer data) { delete static_cast<WorkerTicket*>(data); });
        }).detach();
    }

    void timedOut(std::uint64_t number)
    {
        const auto queued = std::find_if(waiting.begin(), waiting.end(), [&](const auto& job) { return job->number == number; });
        if (queued != waiting.end()) {
            const std::shared_ptr<Job> job = *queued;
            waiting.erase(queued);
            job->timer = 0;
            const Completion completion = std::move(job->completion);
            completion(VariantRef(), Ending::NotStarted);
            dispatch();
            return;
        }
        const auto working = std::find_if(workers.begin(), workers.end(),
                                          [&](const auto& worker) { return worker->job && worker->job->number == number; });
        if (working == workers.end())
            return;
        const std::shared_ptr<Worker> worker = *working;
        const std::shared_ptr<Job> job = std::exchange(worker->job, nullptr);
        job->timer = 0;
        removeWorker(worker, true);
        runningKeys.erase(job->key);
        const Completion completion = std::move(job->completion);
        completion(VariantRef(), Ending::WorkerEnded);
        dispatch();
    }
};

WorkerPool::WorkerPool(Settings settings) : m_impl(std::make_shared<Impl>())
{
    m_impl->settings = std::move(settings);
    m_impl->settings.maximumWorkers = std::max<std::size_t>(1, m_impl->settings.maximumWorkers);
    m_impl->keepOneIdle();
}

WorkerPool::~WorkerPool() = default;

void WorkerPool::submit(WorkerRequest request, std::string orderKey, double seconds, Completion completion)
{
    auto job = std::make_shared<Job>();
    job->number = ++m_impl->jobsMade;
    job->request = std::move(request);
    job->key = std::move(orderKey);
    job->completion = std::move(completion);
    const guint milliseconds = guint(std::clamp(seconds * 1000.0, 1.0, 86400000.0));
    job->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    job->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds,
        [](gpointer data) -> gboolean {
            const auto* ticket = static_cast<Impl::JobTicket*>(data);
            if (const auto pool = ticket->pool.lock())
                pool->timedOut(ticket->number);
            return G_SOURCE_REMOVE;
        },
        new Impl::JobTicket { m_impl, job->number }, [](gpointer data) { delete static_cast<Impl::JobTicket*>(data); });
    m_impl->waiting.push_back(std::move(job));
    m_impl->dispatch();
}

std::size_t WorkerPool::workerCount() const { return m_impl->workers.size(); }
std::size_t WorkerPool::idleWorkerCount() const { return m_impl->idleCount(); }

} // namespace welmo::workers
