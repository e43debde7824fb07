#include "commands/inspect/batch_probe.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/helper_error.h"
#include "base/json.h"
#include "base/output.h"
#include "commands/inspect/path_list.h"
#include "commands/inspect/probe.h"

namespace tavrino {
namespace {

// Paths in flight per worker: enough that a slow file does not leave the others idle
// while its line holds up the output, few enough that the memory stays a few pages.
constexpr size_t pathsPerWorker = 8;

// The longest one path may take: every read of its file fails after that, so that a
// file that reads without end (a disk, a file on a stalled mount) costs its own line.
constexpr std::chrono::seconds pathTimeLimit(120);
// A worker whose read does not return at all is given up on this much later; its line
// is written without it and another worker takes its place.
constexpr std::chrono::seconds stuckGrace(15);

std::string timeLimitMessage() {
    return "probing took longer than " + std::to_string(pathTimeLimit.count()) + " seconds";
}

size_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return size_t(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The line for one path; never raises for a failure of the file itself.
struct Outcome {
    std::string line;
    bool failed = false;
};

// The error line of a path: the message `probe` fails with and, when the system gave
// one, the reason apart.
Outcome errorLine(const std::string& path, const std::string& message, const std::string& reason = {}) {
    Json line{{"error", message}, {"path", path}};
    if (!reason.empty()) line["reason"] = reason;
    return {jsonData(line) + '\n', true};
}

Outcome probeOne(const std::string& path, media::MediaServices& services) {
    // The libraries take the path as a C string; one with a NUL inside would name another file.
    if (path.find('\0') != std::string::npos)
        return errorLine(path, "cannot read " + path, "the path holds a NUL byte");
    const auto deadline = std::chrono::steady_clock::now() + pathTimeLimit;
    try {
        Json report = probeReport(inspect(path, services, deadline));
        // Reads cut off by the deadline leave a report that is not the file's.
        if (std::chrono::steady_clock::now() >= deadline) return errorLine(path, timeLimitMessage());
        report["path"] = path;
        return {jsonData(report) + '\n', false};
    } catch (const std::bad_alloc&) {
        return errorLine(path, "out of memory");
    } catch (const UnreadableFile& error) {
        return errorLine(path, error.what(), error.reason());
    } catch (const std::exception& error) {
        if (std::chrono::steady_clock::now() >= deadline) return errorLine(path, timeLimitMessage());
        // HelperError and PlatformError: their text is the message `probe` prints.
        return errorLine(path, error.what());
    }
}

struct Slot {
    std::string path;
    std::optional<Outcome> outcome;
    // Set by the worker that takes the path.
    std::optional<std::chrono::steady_clock::time_point> started;
    // A path list entry that was too long to be a path, with the reason.
    std::optional<std::string> refused;
};

// What the reader, the workers and the writer share. The window holds the paths read but
// not yet written, oldest first; `claimed` counts those a worker has taken.
struct Batch {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Slot> window;
    size_t capacity = 0;
    uint64_t written = 0;  // paths whose line is out, the index of window.front()
    uint64_t claimed = 0;
    bool inputEnded = false;
    bool stopping = false;
    std::exception_ptr inputFailure;
    size_t liveWorkers = 0;
    size_t stuckWorkers = 0;  // given up on while their read has not returned
};

void readPaths(Batch& batch, PathList& list) {
    try {
        while (std::optional<PathList::Entry> entry = list.nextEntry()) {
            std::unique_lock lock(batch.mutex);
            batch.changed.wait(lock, [&] { return batch.window.size() < batch.capacity || batch.stopping; });
            if (batch.stopping) return;
            Slot slot{std::move(entry->path), std::nullopt, std::nullopt, std::nullopt};
            if (entry->tooLong) slot.refused = PathList::tooLongMessage();
            batch.window.push_back(std::move(slot));
            batch.changed.notify_all();
        }
    } catch (...) {
        std::lock_guard lock(batch.mutex);
        batch.inputFailure = std::current_exception();
    }
    std::lock_guard lock(batch.mutex);
    batch.inputEnded = true;
    batch.changed.notify_all();
}

void probePaths(Batch& batch, media::MediaServices& services) {
    std::unique_lock lock(batch.mutex);
    for (;;) {
        batch.changed.wait(lock, [&] {
            return batch.stopping || batch.claimed < batch.written + batch.window.size() || batch.inputEnded;
        });
        if (batch.stopping) break;
        if (batch.claimed == batch.written + batch.window.size()) {
            if (batch.inputEnded) break;
            continue;
        }
        const uint64_t index = batch.claimed++;
        // The window only shrinks from the front, past lines that are done (or given up
        // on); this one is neither, so its slot stays where it is while the lock is let go.
        Slot& slot = batch.window[size_t(index - batch.written)];
        const std::string path = slot.path;
        const std::optional<std::string> refused = slot.refused;
        slot.started = std::chrono::steady_clock::now();
        lock.unlock();
        Outcome outcome = refused ? errorLine(path, *refused) : probeOne(path, services);
        lock.lock();
        // A line written without this worker, which was given up on, is not written twice.
        if (index < batch.written) break;
        batch.window[size_t(index - batch.written)].outcome = std::move(outcome);
        batch.changed.notify_all();
    }
    --batch.liveWorkers;
    batch.changed.notify_all();
}

// Stops and collects the threads on every way out. The reader may be blocked in a read
// that only the other end of standard input can end, and a worker given up on in one
// that may never return; those are left to end with the process, each holding its own
// share of the state.
class Threads {
public:
    explicit Threads(std::shared_ptr<Batch> batch) : batch_(std::move(batch)) {}
    ~Threads() {
        bool readerDone = false;
        {
            std::unique_lock lock(batch_->mutex);
            batch_->stopping = true;
            readerDone = batch_->inputEnded;
            batch_->changed.notify_all();
            batch_->changed.wait(lock, [&] { return batch_->liveWorkers <= batch_->stuckWorkers; });
        }
        for (std::thread& worker : workers) worker.detach();
        if (reader.joinable()) readerDone ? reader.join() : reader.detach();
    }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    std::thread reader;
    std::vector<std::thread> workers;

private:
    std::shared_ptr<Batch> batch_;
};

}  // namespace

void probeEach(const Arguments& arguments, media::MediaServices& services) {
    const size_t workerCount = usableCores();
    auto batch = std::make_shared<Batch>();
    batch->capacity = workerCount * pathsPerWorker;
    auto list = std::make_shared<PathList>(STDIN_FILENO, arguments.hasFlag("null") ? '\0' : '\n');

    uint64_t failures = 0;
    uint64_t total = 0;
    {
        Threads threads(batch);
        const auto startWorker = [&] {
            ++batch->liveWorkers;
            threads.workers.emplace_back([batch, &services] { probePaths(*batch, services); });
        };
        threads.reader = std::thread([batch, list] { readPaths(*batch, *list); });
        {
            std::lock_guard lock(batch->mutex);
            for (size_t i = 0; i < workerCount; ++i) startWorker();
        }

        for (;;) {
            std::unique_lock lock(batch->mutex);
            const auto givenUp = [&] {
                const std::optional<std::chrono::steady_clock::time_point>& started = batch->window.front().started;
                return started && std::chrono::steady_clock::now() >= *started + pathTimeLimit + stuckGrace;
            };
            const auto ready = [&] {
                return (!batch->window.empty() && (batch->window.front().outcome || givenUp())) ||
                       (batch->window.empty() && batch->inputEnded);
            };
            while (!ready()) batch->changed.wait_for(lock, std::chrono::seconds(1));
            if (batch->window.empty()) break;
            if (!batch->window.front().outcome) {
                // Its worker is stuck in a read; the line is written without it, and a new
                // worker keeps the batch going.
                batch->window.front().outcome = errorLine(batch->window.front().path, timeLimitMessage());
                ++batch->stuckWorkers;
                startWorker();
            }
            Outcome outcome = std::move(*batch->window.front().outcome);
            batch->window.pop_front();
            ++batch->written;
            batch->changed.notify_all();
            lock.unlock();
            writeAll(STDOUT_FILENO, outcome.line.data(), outcome.line.size());
            ++total;
            if (outcome.failed) ++failures;
        }
    }
    if (batch->inputFailure) std::rethrow_exception(batch->inputFailure);
    if (failures > 0)
        throw HelperError("could not probe " + std::to_string(failures) + " of " + std::to_string(total) + " files");
}

}  // namespace tavrino
