// Something Python holds (a Trader, a connected Runtime) that must end with the event loop it
// was made on, whatever still refers to it when the loop ends.
#pragma once

#include <functional>
#include <memory>

#include <pybind11/pybind11.h>

namespace korvane::bindings::python {

/// Runs `end` once the event loop it was made on ends: loop.close() drops what is scheduled,
/// asyncio.run closes its loop, a loop collected closes itself, whatever task was cancelled
/// before. The loop holds only one timer of its own, set again each time it comes round, whose
/// callback holds the end; nothing holds the loop. `end` does not run once the tie has gone
/// first: it cancels the timer.
class LoopTie {
public:
    /// On `loop`, from its next step: a loop that ends before drops the callback unrun, and `end`
    /// runs all the same. `end` is called with the interpreter lock held and must not hold the
    /// tie's owner. With the lock held.
    LoopTie(pybind11::handle loop, std::function<void()> end);
    ~LoopTie();
    LoopTie(const LoopTie&) = delete;
    LoopTie& operator=(const LoopTie&) = delete;

    /// Whether the loop has ended (closed, or gone) though `end` has not run yet. With the lock
    /// held.
    bool loop_ended() const;

    /// Whether `end` has run. With the lock held.
    bool ended() const;

    /// Whether the tie was made on `loop`. With the lock held.
    bool made_on(pybind11::handle loop) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace korvane::bindings::python
