#pragma once
// Runs a task to its end on the calling thread, without the scheduler. Meant for tasks that
// never wait on anything outside themselves (a backtest's simulated trader answers everything
// at once): their awaits all complete inline, so the call costs no trip between threads.
//
//     if (auto answer = base::async::run_here([&] { return trader.position(exchange, pair); })) use(*answer);
//
// A task that does wait keeps the calling thread blocked until what it waits for completes,
// so never hand it one that waits on work of the calling thread.
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/scheduler.hpp"

namespace base::async {

namespace detail {
/// The calling thread's private context of run_here(), or nothing while a run_here() of this
/// thread is already under way (the same context must not be run from within itself).
boost::asio::io_context* claim_here_context();
void release_here_context();
/// A task run here suspended on something that holds no work on the context: a defect.
[[noreturn]] void stop_unfinished_here();

// Where the task's value goes (co_spawn's own hand-over would need T to be default-constructible).
template <class T>
Task<void> keep_end(Task<T> task, std::optional<T>& end) {
    end.emplace(co_await std::move(task));
}
}  // namespace detail

/// The end of the task `make_task()` returns, run on the calling thread (what escapes the task
/// is rethrown); nothing, without calling `make_task`, when called from within a run_here() of
/// the same thread.
template <class MakeTask, class T = typename std::invoke_result_t<MakeTask>::value_type>
std::optional<T> run_here(MakeTask make_task) {
    boost::asio::io_context* context = detail::claim_here_context();
    if (!context) return std::nullopt;
    struct Release {
        ~Release() { detail::release_here_context(); }
    } release;
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(*context, detail::keep_end(make_task(), result),
                          [&](std::exception_ptr error) { failure = error; });
    context->restart();
    context->run();
    if (failure) std::rethrow_exception(failure);
    if (!result) detail::stop_unfinished_here();
    return result;
}

}  // namespace base::async
