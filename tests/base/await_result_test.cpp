/*
 * Checks that `awaitResult` runs a callable on another thread and hands its outcome back to the
 * caller, whether that is a value or an exception.
 */
#include "base/await_result.h"

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/helper_error.h"
#include "media/platform_error.h"

namespace tavrino {
namespace {

TEST(AwaitResult, ReturnsTheValueFromAnotherThread) {
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id worker;
    int value = awaitResult([&] {
        worker = std::this_thread::get_id();
        return 42;
    });
    EXPECT_EQ(value, 42);
    EXPECT_NE(worker, caller);
}

TEST(AwaitResult, RethrowsErrorsUnchanged) {
    try {
        // The explicit return type is needed because a lambda that only throws would be deduced as
        // void.
        awaitResult([]() -> int { throw HelperError("cannot read x.mov"); });
        FAIL() << "no error";
    } catch (const HelperError& error) {
        EXPECT_EQ(error.description(), "cannot read x.mov");
    }
    // A second, different exception type shows that errors are not converted to HelperError on the
    // way.
    EXPECT_THROW(awaitResult([]() -> int { throw media::PlatformError("Invalid data"); }),
                 media::PlatformError);
}

TEST(AwaitResult, TupleComesBackIntactAndInOrder) {
    using Seven = std::tuple<bool, double, std::vector<int>, std::string, float, int32_t, int64_t>;
    Seven expected{true, 2.5, {1, 2, 3}, "track", 29.97f, 600, -7};
    // Exact comparison works for the floating-point members because they are only passed along,
    // never recomputed.
    EXPECT_EQ(awaitResult([&] { return expected; }), expected);
}

}  // namespace
}  // namespace tavrino
