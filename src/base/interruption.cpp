#include "base/interruption.h"

#include <csignal>

namespace tavrino {
namespace {

constexpr std::array<int, 3> caught = {SIGINT, SIGTERM, SIGHUP};

// The only state a signal handler may touch: which signal came first.
volatile sig_atomic_t noted = 0;

extern "C" void noteSignal(int signal) {
    if (noted != 0) return;
    noted = signal;
    // From now on the next signal acts as if nothing had been installed: the process
    // ends at once, even while it is finishing the output.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (const int each : caught) sigaction(each, &defaults, nullptr);
}

}  // namespace

InterruptionHandling::InterruptionHandling() {
    noted = 0;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    for (const int each : caught) sigaddset(&action.sa_mask, each);
    // No SA_RESTART: a read blocked on an idle pipe must come back with EINTR.
    action.sa_flags = 0;
    for (size_t index = 0; index < caught.size(); ++index) sigaction(caught[index], &action, &previous_[index]);
}

InterruptionHandling::~InterruptionHandling() {
    for (size_t index = 0; index < caught.size(); ++index) sigaction(caught[index], &previous_[index], nullptr);
    noted = 0;
}

SignalsKeptFromNewThreads::SignalsKeptFromNewThreads() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int each : caught) sigaddset(&blocked, each);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

SignalsKeptFromNewThreads::~SignalsKeptFromNewThreads() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int interruptingSignal() { return noted; }

std::string signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace tavrino
