#pragma once
// Runs a task on another executor (a strand of another worker, say) and waits for its end, with
// the waiting task's cancellation forwarded to it.
//
//     auto head = co_await base::async::on_executor(connection.strand, read_head(connection));
//
// Asio's own co_spawn(executor, task, use_awaitable) forwards a cancellation by dispatching, to
// the task's executor, a raw pointer into the waiting task's cancellation slot. When the task has
// just ended on its thread, the waiting task may resume and reuse that slot before the dispatched
// call runs there: a read of freed memory. Here the signal that reaches the task is owned by the
// operation and travels by shared_ptr, so a late cancellation finds it alive, with nothing left
// to cancel once the task has ended.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/handler_stamp.hpp"
#include "base/async/scheduler.hpp"

namespace base::async {

namespace detail {

/// What a cancellation of the waiting task reaches: the signal whose slot the spawned task
/// listens on, emitted on the task's executor only.
template <class Executor>
struct ForwardedCancellation {
    Executor executor;
    std::shared_ptr<boost::asio::cancellation_signal> signal;

    void operator()(boost::asio::cancellation_type type) const {
        boost::asio::dispatch(executor, [signal = signal, type] { signal->emit(type); });
    }
};

/// The task's cancellation state lives in the signal's slot, and the task's frames use it until
/// they have unwound on `executor`, after its completion handler ran: the signal goes there, last.
/// A cancellation forwarded later finds that state with nothing to cancel.
template <class Executor>
void keep_until_unwound(const Executor& executor, std::shared_ptr<boost::asio::cancellation_signal> signal) {
    boost::asio::post(executor, [signal = std::move(signal)] {});
}

template <class Executor, class T>
struct InitiateOnExecutor {
    Executor executor;

    template <class Handler>
    void operator()(Handler handler, Task<T> task) const {
        auto signal = std::make_shared<boost::asio::cancellation_signal>();
        auto waiting_slot = boost::asio::get_associated_cancellation_slot(handler);
        if (waiting_slot.is_connected())
            waiting_slot.template emplace<ForwardedCancellation<Executor>>(ForwardedCancellation<Executor>{executor, signal});
        auto back = boost::asio::get_associated_executor(handler);
        boost::asio::co_spawn(
            executor, std::move(task),
            boost::asio::bind_cancellation_slot(
                signal->slot(), [executor = executor, handler = std::move(handler), signal, back](std::exception_ptr error, T value) mutable {
                    keep_until_unwound(executor, std::move(signal));
                    // What the task handed on over there, the waiting task's next work follows too.
                    const std::uint64_t mark = handed_on_mark();
                    boost::asio::dispatch(back, [handler = std::move(handler), error, value = std::move(value), mark]() mutable {
                        handed_on_mark() = std::max(handed_on_mark(), mark);
                        std::move(handler)(error, std::move(value));
                    });
                }));
    }
};

}  // namespace detail

/// The end of `task`, run on `executor`; what escapes the task is rethrown here. A cancellation of
/// the calling task is passed on to `task`, which then ends as its own code decides.
template <class Executor, class T>
Task<T> on_executor(const Executor& executor, Task<T> task) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, T)>(
        detail::InitiateOnExecutor<boost::asio::any_io_executor, T>{boost::asio::any_io_executor(executor)},
        boost::asio::use_awaitable, std::move(task));
}

}  // namespace base::async
