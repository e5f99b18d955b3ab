#pragma once
// Error: the general error, a message with an optional chain of causes (outermost first).
#include <string>
#include <vector>

#include "base/result.hpp"

namespace base {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    /// Wraps this error in a new outer message; this error becomes the first cause.
    Error context(std::string outer) const&;
    Error context(std::string outer) &&;

    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }

    /// Display form: the outermost message only.
    std::string to_string() const { return message_; }
    /// Debug form: the message, then "Caused by:" and each cause numbered from 0.
    std::string debug() const;
    /// One line for a person: the message, then each cause, outermost first, after ": ".
    std::string with_causes() const;

    bool operator==(const Error&) const = default;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

template <class T>
using Outcome = Result<T, Error>;

}  // namespace base
