#include <chrono>

#include "bindings/python/bridge/bridge.hpp"
#include "bindings/python/model.hpp"
#include "bindings/python/modules.hpp"
#include "bindings/python/runtime/classes.hpp"
#include "bindings/python/runtime/hooks.hpp"
#include "korvane/runtime/requests.hpp"

namespace korvane::bindings::python {

namespace {

// As the program exits, the calls its code gave up, or left undecided (awaited in a loop stopped
// and never closed, say), are said given up, and the ends each was promised are awaited, bounded,
// while records still reach Python. Registered after the bridge's own exit, so run before it.
void say_given_up_calls_and_their_ends_at_exit() {
    korvane::runtime::CallRecord::program_exits();
    {
        // Their records go through the records' thread, bounded by the exit's flush: a handler
        // that blocks holds up that thread, not the exit.
        bridge::RecordsQueuedHere queued;
        // A second Ctrl-C lands in the loop that tells them: it goes on with the rest (telling
        // one twice tells nothing more).
        for (int tries = 0; tries < 100; ++tries) {
            try {
                bridge::helpers().attr("_given_up_at_exit")();
                break;
            } catch (pybind11::error_already_set& error) {
                if (!error.matches(PyExc_KeyboardInterrupt)) error.discard_as_unraisable("korvane exit");
            }
        }
    }
    bridge::hand_loops_calls_to_workers();
    bridge::WithoutTheLock release;
    (void)korvane::runtime::CallRecord::await_ends_said(std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

}  // namespace

void init_runtime(pybind11::module_ module) {
    bridge::install_exit_hook();
    pybind11::module_::import("atexit").attr("register")(
        pybind11::cpp_function(&say_given_up_calls_and_their_ends_at_exit));
    runtime::bind_playback();
    add_class(module, runtime::bind_runtime());
    add_class(module, runtime::bind_datasource_result());
    add_class(module, runtime::bind_strategy_trader());
}

}  // namespace korvane::bindings::python
