#pragma once
// The wait before each further attempt of a connection that keeps failing or ending early:
// `first`, then twice as long each time, up to `longest`. Reconnecting streams use it so that a
// peer that is gone, or one that closes every connection, costs one attempt per wait and never
// ends the stream.
#include <algorithm>
#include <chrono>

namespace zv_core::client::ws {

class GrowingWait {
public:
    using Duration = std::chrono::nanoseconds;

    GrowingWait(Duration first, Duration longest)
        : first_(std::max(first, Duration(1))), longest_(std::max(longest, first_)), next_(first_) {}

    /// The wait to take now; the next one is twice as long, up to the longest.
    Duration take() {
        const Duration now = next_;
        next_ = next_ > longest_ / 2 ? longest_ : next_ * 2;
        return now;
    }
    /// Starts again from the first wait.
    void reset() { next_ = first_; }

private:
    Duration first_;
    Duration longest_;
    Duration next_;
};

/// Whether the end of a connection, or of a stream opened over one, starts its waits afresh: it
/// proved itself (delivered what a working one delivers) and stayed up for `proving_time`. One
/// that ends sooner goes on with the waits being walked, so a peer that greets and then closes
/// every connection costs one attempt per ever longer wait.
template <class Up>
bool proved_itself(bool delivered, Up up, GrowingWait::Duration proving_time) {
    return delivered && up >= proving_time;
}

}  // namespace zv_core::client::ws
