/*
 * Routes system calls through one shared table pointer that scopes swap.
 */
#include "base/system_calls.h"

namespace tavrino {
namespace {

const SystemCalls libcCalls{};
const SystemCalls* current = &libcCalls;

}  // namespace

const SystemCalls& systemCalls() { return *current; }

ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& replacement)
    : replacement_(replacement), previous_(current) {
    current = &replacement_;
}

// Nested replacements must be destroyed innermost first, or `current` dangles.
ScopedSystemCalls::~ScopedSystemCalls() { current = previous_; }

}  // namespace tavrino
