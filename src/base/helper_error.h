#pragma once

#include <stdexcept>
#include <string>

namespace tavrino {

/// The one error type of the helper's own checks. It carries one complete,
/// already formatted message; `what()` returns exactly that message.
class HelperError : public std::runtime_error {
public:
    explicit HelperError(const std::string& message) : std::runtime_error(message) {}

    /// The message, as the entry point prints it.
    std::string description() const { return what(); }
};

}  // namespace tavrino
