#pragma once

#include <exception>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace tavrino {

/// Runs `operation` on a thread of its own and blocks until it has finished; returns its
/// value or rethrows its exception unchanged. The operation must not need the caller's
/// thread.
template <typename Operation>
auto awaitResult(Operation&& operation) -> std::invoke_result_t<Operation> {
    using Result = std::invoke_result_t<Operation>;
    std::packaged_task<Result()> task(std::forward<Operation>(operation));
    std::future<Result> result = task.get_future();
    std::thread worker(std::move(task));
    worker.join();
    return result.get();
}

}  // namespace tavrino
