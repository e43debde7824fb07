#pragma once

#include <signal.h>

#include <array>
#include <string>

#include "base/helper_error.h"

namespace tavrino {

/// Lets SIGINT, SIGTERM and SIGHUP end a long command early and cleanly instead of
/// killing the process: while an object of this class lives, the first of these signals
/// is only noted (`interruptingSignal`), and the command stops at its next frame or
/// sample and finishes what it has written. The handlers are installed without
/// SA_RESTART, so a blocking read or write on a descriptor returns with EINTR and
/// `readExactly`, `readLine` and `writeAll` give up with `Interrupted` instead of
/// waiting again. The first signal also puts back the default actions, so a second one
/// ends the process at once, in the middle of whatever it is doing.
///
/// One object at a time, made on the main thread (Linux hands a signal sent to the
/// process to its main thread whenever that thread accepts it). The destructor puts back
/// the actions found at construction and forgets the signal.
class InterruptionHandling {
public:
    InterruptionHandling();
    ~InterruptionHandling();
    InterruptionHandling(const InterruptionHandling&) = delete;
    InterruptionHandling& operator=(const InterruptionHandling&) = delete;

private:
    std::array<struct sigaction, 3> previous_{};
};

/// While an object lives, the calling thread blocks SIGINT, SIGTERM and SIGHUP, so that
/// the threads it starts meanwhile (a read-ahead worker, a codec's own threads) are born
/// with them blocked. A signal then always goes to the main thread, where it cuts short
/// the blocking read or write that the command is waiting in; delivered to a worker it
/// would only be noted, and the main thread could stay blocked on a silent pipe. The
/// destructor puts back the mask found at construction.
class SignalsKeptFromNewThreads {
public:
    SignalsKeptFromNewThreads();
    ~SignalsKeptFromNewThreads();
    SignalsKeptFromNewThreads(const SignalsKeptFromNewThreads&) = delete;
    SignalsKeptFromNewThreads& operator=(const SignalsKeptFromNewThreads&) = delete;

private:
    sigset_t previous_{};
};

/// The signal that asked the process to stop (SIGINT, SIGTERM or SIGHUP), or 0. Cheap
/// enough for every frame: one load of a flag.
int interruptingSignal();

/// "SIGINT", "SIGTERM", "SIGHUP", or "signal <number>" for any other.
std::string signalName(int signal);

/// Raised where a signal has cut a command short; the message is "interrupted by
/// <signal name>", which a command may extend ("... after 12 frames").
class Interrupted : public HelperError {
public:
    explicit Interrupted(int signal) : HelperError("interrupted by " + signalName(signal)) {}
};

}  // namespace tavrino
