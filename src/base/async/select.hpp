#pragma once
// Waiting for the first of several things.
//
// select(a, b, ...) takes channel receivers and stop receivers (anything with poll_ready()
// and ready_event()) and yields a std::variant whose index is the source that was ready, with
// that source's value (Result<T, RecvError> for receivers, Unit for a stop signal). Sources
// are checked in argument order each time the task wakes, so when several are ready the
// first wins; nothing is taken from the others. The usual task loop:
//
//     for (;;) {
//         auto next = co_await select(stop, updates);     // stop first: it wins ties
//         if (next.index() == 0) break;                   // stop raised
//         auto update = std::get<1>(std::move(next));     // Result<Update, RecvError>
//         if (!update) break;                             // closed (or lagged: see error)
//         handle(*update);
//     }
//
// For arbitrary awaitables (a loop, a request, a sleep) use Asio's operators:
//     using namespace boost::asio::experimental::awaitable_operators;
//     auto first = co_await (run_loop() || stop.wait());  // std::variant of the two results
// `||` starts both, yields the first to finish successfully and cancels the other, waiting for
// it to end; a branch that throws does not win while the other may still succeed. A receive
// that loses such a race can still have taken its value when both finish at about the same
// moment, so choose among channel receives with select(), which takes nothing from a source it
// does not return. For time limits use timeout() in time.hpp.
#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "base/async/event.hpp"
#include "base/async/scheduler.hpp"

namespace base::async {

template <class S>
concept Selectable = requires(S& source) {
    typename S::select_type;
    { source.poll_ready() } -> std::same_as<std::optional<typename S::select_type>>;
    { source.ready_event() } -> std::same_as<detail::Event&>;
};

namespace detail {
template <std::size_t I, class Out, class S>
bool poll_one(std::optional<Out>& out, S& source) {
    auto ready = source.poll_ready();
    if (!ready) return false;
    out.emplace(std::in_place_index<I>, std::move(*ready));
    return true;
}

template <class Out, class... S, std::size_t... I>
void poll_in_order(std::optional<Out>& out, std::index_sequence<I...>, S&... sources) {
    (void)(poll_one<I>(out, sources) || ...);
}
}  // namespace detail

/// The first ready source, checked in argument order; see the header comment.
template <Selectable... S>
Task<std::variant<typename S::select_type...>> select(S&... sources) {
    static_assert(sizeof...(S) > 0);
    using Out = std::variant<typename S::select_type...>;
    std::array<detail::Event*, sizeof...(S)> events{&sources.ready_event()...};
    std::array<std::uint64_t, sizeof...(S)> tickets{};
    for (;;) {
        for (std::size_t i = 0; i < events.size(); ++i) tickets[i] = events[i]->prepare();
        std::optional<Out> out;
        detail::poll_in_order(out, std::index_sequence_for<S...>{}, sources...);
        if (out) co_return std::move(*out);
        co_await detail::wait_any(events, tickets);
    }
}

}  // namespace base::async
