#pragma once
// The log bridge: forwards the log records of korvane's own targets to Python's
// `logging`, to the logger named after the target ("a::b" -> "a.b").
//
// Filtering never takes the interpreter lock: the per-target levels live here, and the
// effective level of each Python logger is cached after its first use (later changes
// to that logger's level are not seen). Records may come from any thread; the lock is
// taken only to emit. Once interpreter shutdown begins, records are dropped.
#include <pybind11/pybind11.h>

namespace korvane::bindings::python {

/// Imports `logging`, installs the bridge as the process-wide log sink and arranges its
/// closing at interpreter exit. Stops when another sink is already installed.
void install_log_bridge();

}  // namespace korvane::bindings::python
