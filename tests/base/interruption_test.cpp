#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "base/descriptor_input.h"
#include "base/helper_error.h"
#include "base/interruption.h"
#include "base/output.h"
#include "base/system_calls.h"

namespace tavrino {
namespace {

int calls = 0;

// A read or write blocked on an idle pipe when the signal arrives: the handler runs,
// then the call comes back with EINTR, as the kernel does without SA_RESTART.
ssize_t signalledRead(int, void*, size_t) {
    ++calls;
    ::raise(SIGTERM);
    errno = EINTR;
    return -1;
}

ssize_t signalledWrite(int, const void*, size_t) {
    ++calls;
    ::raise(SIGINT);
    errno = EINTR;
    return -1;
}

// A write into a full pipe that had moved some bytes when the signal came returns
// their count instead of EINTR.
ssize_t signalledShortWrite(int, const void*, size_t count) {
    ++calls;
    ::raise(SIGTERM);
    return static_cast<ssize_t>(count / 2);
}

// The pipe's writer closed it just as the signal came: the read reports the end.
ssize_t signalledEnd(int, void*, size_t) {
    ++calls;
    ::raise(SIGTERM);
    return 0;
}

ssize_t untouchedRead(int, void*, size_t) {
    ++calls;
    return 0;
}

std::string interruptedMessage(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const Interrupted& interrupted) {
        return interrupted.description();
    }
    return "not interrupted";
}

struct sigaction currentAction(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action;
}

TEST(Interruption, ASignalIsNotedAndTheNextOneActsAsIfNothingWereInstalled) {
    {
        const InterruptionHandling handling;
        EXPECT_EQ(interruptingSignal(), 0);
        ::raise(SIGHUP);
        EXPECT_EQ(interruptingSignal(), SIGHUP);
        // A second signal of any of the three would now end the process.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) EXPECT_EQ(currentAction(signal).sa_handler, SIG_DFL);
    }
    // The actions found before are back and the signal is forgotten.
    EXPECT_EQ(interruptingSignal(), 0);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) EXPECT_EQ(currentAction(signal).sa_handler, SIG_DFL);
}

TEST(Interruption, HandlersDoNotRestartBlockedCalls) {
    const InterruptionHandling handling;
    const struct sigaction action = currentAction(SIGINT);
    EXPECT_NE(action.sa_handler, SIG_DFL);
    EXPECT_EQ(action.sa_flags & SA_RESTART, 0);
}

TEST(Interruption, AReadOrWriteCutShortBySignalGivesUpInsteadOfRetrying) {
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] {
             uint8_t bytes[16];
             const ScopedSystemCalls seam({signalledRead, ::write});
             readExactly(0, bytes, sizeof bytes);
         },
         "interrupted by SIGTERM"},
        {[] {
             const ScopedSystemCalls seam({signalledRead, ::write});
             readLine(0);
         },
         "interrupted by SIGTERM"},
        {[] {
             uint8_t bytes[16];
             const ScopedSystemCalls seam({signalledEnd, ::write});
             readExactly(0, bytes, sizeof bytes);
         },
         "interrupted by SIGTERM"},
        {[] {
             const ScopedSystemCalls seam({::read, signalledWrite});
             writeAll(1, "frame", 5);
         },
         "interrupted by SIGINT"},
        {[] {
             const ScopedSystemCalls seam({::read, signalledShortWrite});
             writeAll(1, "frame", 5);
         },
         "interrupted by SIGTERM"},
    };
    for (const auto& [operation, message] : cases) {
        SCOPED_TRACE(message);
        const InterruptionHandling handling;
        calls = 0;
        EXPECT_EQ(interruptedMessage(operation), message);
        EXPECT_EQ(calls, 1);
    }
}

TEST(Interruption, NoReadStartsOnceASignalHasArrived) {
    const InterruptionHandling handling;
    ::raise(SIGINT);
    const ScopedSystemCalls seam({untouchedRead, ::write});
    calls = 0;
    uint8_t byte = 0;
    EXPECT_EQ(interruptedMessage([&] { readExactly(0, &byte, 1); }), "interrupted by SIGINT");
    EXPECT_EQ(calls, 0);
}

TEST(Interruption, SignalNames) {
    EXPECT_EQ(signalName(SIGINT), "SIGINT");
    EXPECT_EQ(signalName(SIGTERM), "SIGTERM");
    EXPECT_EQ(signalName(SIGHUP), "SIGHUP");
    EXPECT_EQ(signalName(SIGUSR1), "signal " + std::to_string(SIGUSR1));
}

}  // namespace
}  // namespace tavrino
