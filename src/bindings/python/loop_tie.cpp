#include "bindings/python/loop_tie.hpp"

#include <mutex>
#include <utility>

#include "base/per_process.hpp"
#include "bindings/python/bridge/bridge.hpp"

namespace korvane::bindings::python {

namespace py = pybind11;

struct LoopTie::State {
    std::mutex mutex;
    std::function<void()> end;  // emptied once run, or when the tie goes
    // Weak references to the loop and to its current timer.
    bridge::PyRef loop;
    bridge::PyRef timer;
    const std::uint64_t made_in = base::forks_behind();

    /// Whether this is a forked child's copy: what it ends (a Trader's connections, a connect()
    /// on its way and the task waiting for it) is the parent's, on workers the child lacks, and
    /// its lock may have been held at the fork by a thread of the parent's. The child's copy of
    /// the loop ending ends nothing of it.
    bool forked_from() const { return made_in != base::forks_behind(); }

    void run_end() {
        if (forked_from()) return;
        std::function<void()> taken;
        {
            std::lock_guard lock(mutex);
            taken = std::move(end);
            end = nullptr;
        }
        if (taken) taken();
    }
};

namespace {

/// What the loop's timer holds: the end runs when the loop lets go of it.
struct Held {
    std::weak_ptr<LoopTie::State> state;
    explicit Held(std::weak_ptr<LoopTie::State> tied) : state(std::move(tied)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (auto tied = state.lock()) tied->run_end();
    }
};

/// How long the timer waits before it is set again: it only needs to outlast the loop.
constexpr double kTimerSeconds = 365.0 * 24 * 3600;

/// Holds `held` in a timer of the running loop. On the loop's thread, with the lock held.
void arm(const std::shared_ptr<Held>& held) {
    auto state = held->state.lock();
    if (!state) return;
    py::object again = py::cpp_function([held] { arm(held); });
    py::object timer = bridge::call_method(bridge::running_loop(), "call_later", kTimerSeconds, again);
    state->timer = bridge::PyRef(py::module_::import("weakref").attr("ref")(timer));
}

}  // namespace

LoopTie::LoopTie(py::handle loop, std::function<void()> end) : state_(std::make_shared<State>()) {
    state_->end = std::move(end);
    state_->loop = bridge::PyRef(py::module_::import("weakref").attr("ref")(loop));
    auto held = std::make_shared<Held>(state_);
    bridge::call_method(loop, "call_soon_threadsafe", py::cpp_function([held] { arm(held); }));
}

LoopTie::~LoopTie() {
    if (state_->forked_from()) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->end = nullptr;
    }
    // The loop's timer is cancelled on the loop's thread.
    (void)bridge::run_in_python([state = state_] {
        py::object loop = state->loop.get()();
        py::object timer = state->timer ? state->timer.get()() : py::none();
        if (loop.is_none() || timer.is_none()) return;
        try {
            bridge::call_method(loop, "call_soon_threadsafe", timer.attr("cancel"));
        } catch (py::error_already_set&) {
            // The loop is closed: the timer has gone with it.
        }
    });
}

bool LoopTie::loop_ended() const {
    py::object held = state_->loop.get()();
    return held.is_none() || held.attr("is_closed")().cast<bool>();
}

bool LoopTie::ended() const {
    std::lock_guard lock(state_->mutex);
    return !state_->end;
}

bool LoopTie::made_on(py::handle loop) const { return state_->loop.get()().is(loop); }

}  // namespace korvane::bindings::python
