// A driven context: its owner waits on readiness_fd() as an event loop does (level, with poll())
// and drives it whenever it turns readable. Whatever a task placed on it waits for (a timer, a
// socket's bytes, a handler posted from another thread, after any number of drives) must make the
// descriptor readable, or the owner sleeps for ever; once handed over, a worker runs every task
// left to its end.
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/driven_context.hpp"
#include "base/async/scheduler.hpp"
#include "support/forked_child.hpp"

namespace {

namespace asio = boost::asio;
using base::async::DrivenContext;
using base::async::Task;
using namespace std::chrono_literals;

// A guard against a hang only: every wait below ends as soon as what it waits for happens.
constexpr auto kHang = 30s;

/// The owner's loop: waits for readiness (and for nothing else) and drives, until `done()`.
/// Whether `done()` came before a wait saw no readiness for the hang guard's length.
template <class Done>
bool drive_until(DrivenContext& context, Done done) {
    context.drive();
    while (!done()) {
        pollfd ready{context.readiness_fd(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kHang).count())) <= 0) return false;
        context.drive();
    }
    return true;
}

enum class Waits { timer, socket_bytes, posted_from_another_thread };

struct Case {
    Waits waits;
    int drives_before;  // how many drives the owner made before the wake-up comes
};

// Coroutines take what they use as parameters: a lambda's captures would go with the lambda.
Task<void> waiting(Waits waits, asio::posix::stream_descriptor& reading, asio::steady_timer& timer,
                   std::atomic<bool>& ended) {
    if (waits == Waits::socket_bytes) {
        char byte = 0;
        (void)co_await reading.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    } else {
        (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    ended = true;
}

struct Endings {
    std::mutex mutex;
    std::condition_variable changed;
    int ended = 0;
    std::optional<std::thread::id> ran_on;
};

Task<void> ending_after(std::chrono::milliseconds wait, Endings& endings) {
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    co_await timer.async_wait(asio::use_awaitable);
    std::lock_guard lock(endings.mutex);
    ++endings.ended;
    endings.ran_on = std::this_thread::get_id();
    endings.changed.notify_all();
}

class DrivenContextWakesItsOwner : public ::testing::TestWithParam<Case> {};

TEST_P(DrivenContextWakesItsOwner, WhateverTheTaskWaitsFor) {
    const Case c = GetParam();
    auto context = DrivenContext::make();
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    asio::posix::stream_descriptor reading(context->executor(), sockets[0]);
    asio::steady_timer timer(context->executor(), c.waits == Waits::timer ? 5ms : std::chrono::hours(1));
    std::atomic<bool> ended{false};
    context->spawn(waiting(c.waits, reading, timer, ended));
    for (int i = 0; i < c.drives_before; ++i) context->drive();
    EXPECT_EQ(context->tasks(), 1u);
    std::thread other([&] {
        if (c.waits == Waits::socket_bytes) (void)!::write(sockets[1], "x", 1);
        if (c.waits == Waits::posted_from_another_thread) asio::post(context->executor(), [&] { timer.cancel(); });
    });
    const bool woke = drive_until(*context, [&] { return ended.load(); });
    other.join();
    EXPECT_TRUE(woke) << "the owner was never woken for what the task waited for";
    EXPECT_EQ(context->tasks(), 0u);
    ::close(sockets[1]);
}

INSTANTIATE_TEST_SUITE_P(, DrivenContextWakesItsOwner,
                         ::testing::Values(Case{Waits::timer, 0}, Case{Waits::timer, 3},
                                           Case{Waits::socket_bytes, 0}, Case{Waits::socket_bytes, 1},
                                           Case{Waits::socket_bytes, 4},
                                           Case{Waits::posted_from_another_thread, 0},
                                           Case{Waits::posted_from_another_thread, 1},
                                           Case{Waits::posted_from_another_thread, 5}));

TEST(DrivenContext, HandedOverItRunsEveryTaskLeftToItsEndOnAWorker) {
    auto context = DrivenContext::make();
    Endings endings;
    for (auto wait : {0ms, 1ms, 10ms, 30ms}) context->spawn(ending_after(wait, endings));
    context->drive();  // the owner's last turn, then its loop ends
    std::weak_ptr<DrivenContext> watched = context;
    context->hand_over();
    context.reset();  // the worker alone holds it now
    std::unique_lock lock(endings.mutex);
    ASSERT_TRUE(endings.changed.wait_for(lock, kHang, [&] { return endings.ended == 4; }))
        << endings.ended << " of 4 tasks ended";
    EXPECT_NE(*endings.ran_on, std::this_thread::get_id());
    lock.unlock();
    // Once its tasks have ended, the worker lets the context go.
    const auto give_up = std::chrono::steady_clock::now() + kHang;
    while (!watched.expired() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    EXPECT_TRUE(watched.expired());
}

TEST(DrivenContext, AForkedChildsCopyLeavesItsParentsContextAlone) {
    // The fork shares the reactor's descriptor and the sockets with the child: a child that drove
    // its copy would take the parent's event and its bytes, one that tore it down would take the
    // parent's registrations out of the reactor.
    auto context = DrivenContext::make();
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    asio::posix::stream_descriptor reading(context->executor(), sockets[0]);
    asio::steady_timer never(context->executor(), std::chrono::hours(1));
    std::atomic<bool> ended{false};
    context->spawn(waiting(Waits::socket_bytes, reading, never, ended));
    context->drive();
    ASSERT_EQ(::write(sockets[1], "x", 1), 1);  // ready now, for whoever drives
    const int child = korvane::testing::exit_of_a_child([&] {
        if (!context->forked_from()) return 2;
        context->drive();
        context->hand_over();
        context.reset();
        return ended.load() ? 3 : 0;
    });
    EXPECT_EQ(child, 0);
    EXPECT_FALSE(context->forked_from());
    EXPECT_TRUE(drive_until(*context, [&] { return ended.load(); })) << "the parent lost its event to the child";
    ::close(sockets[1]);
}

TEST(DrivenContext, ADriveFromWithinItsOwnHandlerRunsNothingAndTheOuterOneGoesOn) {
    auto context = DrivenContext::make();
    std::string order;
    asio::post(context->executor(), [&] {
        order += "a";
        asio::post(context->executor(), [&] { order += "c"; });
        context->drive();  // within the outer drive: nothing runs here
        order += "b";
    });
    context->drive();
    EXPECT_EQ(order, "abc");
}

}  // namespace
