#include "commands/inspect/batch_probe.h"

#include <sched.h>
#include <unistd.h>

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

Outcome errorLine(const std::string& path, const std::string& message) {
    return {jsonData(Json{{"error", message}, {"path", path}}) + '\n', true};
}

Outcome probeOne(const std::string& path, media::MediaServices& services) {
    // The libraries take the path as a C string; one with a NUL inside would name another file.
    if (path.find('\0') != std::string::npos) return errorLine(path, "cannot read " + path);
    try {
        Json report = probeReport(inspect(path, services));
        report["path"] = path;
        return {jsonData(report) + '\n', false};
    } catch (const std::bad_alloc&) {
        return errorLine(path, "out of memory");
    } catch (const std::exception& error) {
        // HelperError and PlatformError: their text is the message `probe` prints.
        return errorLine(path, error.what());
    }
}

struct Slot {
    std::string path;
    std::optional<Outcome> outcome;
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
};

void readPaths(Batch& batch, PathList& list) {
    try {
        while (std::optional<std::string> path = list.next()) {
            std::unique_lock lock(batch.mutex);
            batch.changed.wait(lock, [&] { return batch.window.size() < batch.capacity || batch.stopping; });
            if (batch.stopping) return;
            batch.window.push_back({std::move(*path), std::nullopt});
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
        if (batch.stopping) return;
        if (batch.claimed == batch.written + batch.window.size()) {
            if (batch.inputEnded) return;
            continue;
        }
        const uint64_t index = batch.claimed++;
        // The window only shrinks from the front, past lines that are done; this one is
        // not, so its slot stays where it is while the lock is let go.
        const std::string path = batch.window[size_t(index - batch.written)].path;
        lock.unlock();
        Outcome outcome = probeOne(path, services);
        lock.lock();
        batch.window[size_t(index - batch.written)].outcome = std::move(outcome);
        batch.changed.notify_all();
    }
}

// Stops and collects the threads on every way out. The reader may be blocked in a read
// that only the other end of standard input can end; after a failure it is left to end
// with the process, holding its own share of the state.
class Threads {
public:
    explicit Threads(std::shared_ptr<Batch> batch) : batch_(std::move(batch)) {}
    ~Threads() {
        bool readerDone = false;
        {
            std::lock_guard lock(batch_->mutex);
            batch_->stopping = true;
            readerDone = batch_->inputEnded;
            batch_->changed.notify_all();
        }
        for (std::thread& worker : workers) worker.join();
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
        threads.reader = std::thread([batch, list] { readPaths(*batch, *list); });
        for (size_t i = 0; i < workerCount; ++i)
            threads.workers.emplace_back([&batch, &services] { probePaths(*batch, services); });

        for (;;) {
            std::unique_lock lock(batch->mutex);
            batch->changed.wait(lock, [&] {
                return (!batch->window.empty() && batch->window.front().outcome) ||
                       (batch->window.empty() && batch->inputEnded);
            });
            if (batch->window.empty()) break;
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
