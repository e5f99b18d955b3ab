/*
 * Keeps a chain of error messages, outermost first, and prints it on one line or as a numbered
 * list.
 */
#include "base/error.hpp"

#include <fmt/format.h>

namespace base {

void stop(const std::string& message) { throw Defect(message); }

Error Error::context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

Error Error::context(std::string outer) && {
    Error e(std::move(outer));
    e.causes_.reserve(causes_.size() + 1);
    // The old message goes in ahead of its own causes, which keeps the order: "b" caused by "c",
    // wrapped in "a", becomes "a" with causes "b", "c".
    e.causes_.push_back(std::move(message_));
    for (auto& c : causes_) e.causes_.push_back(std::move(c));
    return e;
}

std::string Error::with_causes() const {
    std::string out = message_;
    for (const std::string& cause : causes_) out += ": " + cause;
    return out;
}

std::string Error::debug() const {
    std::string out = message_;
    if (causes_.empty()) return out;
    out += "\n\nCaused by:";
    for (std::size_t i = 0; i < causes_.size(); ++i) out += fmt::format("\n    {}: {}", i, causes_[i]);
    return out;
}

}  // namespace base
