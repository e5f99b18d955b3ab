#pragma once
#include <functional>

#include "base/async/scheduler.hpp"

namespace base::async {

/// Completes when the process receives SIGINT. The handler is installed only while some task
/// awaits this and the previous one (Python's, for instance) is put back when the last such
/// task is done, so outside those waits SIGINT keeps its usual meaning. `installed`, where
/// given, is called once the handler is in place: every SIGINT from then on completes this.
Task<void> ctrl_c(std::function<void()> installed = nullptr);

}  // namespace base::async
