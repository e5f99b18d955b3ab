#include "base/async/ctrl_c.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/async/event.hpp"
#include "base/per_process.hpp"

namespace base::async {

namespace {

// Written by the signal handler, which may only touch lock-free atomics and write(2).
std::atomic<std::uint64_t> interrupts{0};
std::atomic<int> wake_fd{-1};
std::atomic<int> handlers_running{0};  // calls of on_sigint under way, on any thread
// Whether on_sigint counts for the waiters: false from the moment the last of them goes, before
// the previous handler is put back. A SIGINT that reaches on_sigint then (delivered to it as it
// was being replaced) goes to the previous handler instead.
std::atomic<bool> armed{false};
// The handler replaced: written (with the installation) only while on_sigint is not in place.
struct sigaction previous_handler {};

void forward(int signal, siginfo_t* info, void* context) {
    const struct sigaction& to = previous_handler;
    if ((to.sa_flags & SA_SIGINFO) != 0) {
        if (to.sa_sigaction != nullptr) to.sa_sigaction(signal, info, context);
    } else if (to.sa_handler == SIG_DFL) {
        (void)::raise(signal);  // held until this returns, when the default action is back
    } else if (to.sa_handler != SIG_IGN && to.sa_handler != nullptr) {
        to.sa_handler(signal);
    }
}

void on_sigint(int signal, siginfo_t* info, void* context) {
    int saved = errno;
    handlers_running.fetch_add(1);
    if (armed.load()) {
        interrupts.fetch_add(1);
        char byte = 0;
        (void)!::write(wake_fd.load(), &byte, 1);
    } else {
        forward(signal, info, context);
    }
    handlers_running.fetch_sub(1);
    errno = saved;
}

// Gives SIGINT to the handler now in place (the one put back): on this thread when it can take
// it, else to the process.
void raise_again() {
    sigset_t blocked;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 && !sigismember(&blocked, SIGINT))
        (void)::raise(SIGINT);
    else
        (void)::kill(::getpid(), SIGINT);
}

// Owns the handler's installation (counted, restoring the previous handler at zero) and a
// thread that turns the handler's pipe writes into notifications of `event`.
class SigintWatch;

// This process's watch: its thread lives as long as the process. A forked child has none of its
// parent's waiters nor the watch's thread: it makes a watch of its own on first use.
PerProcess<SigintWatch> this_process_watch;

// The pipe is shared with the parent, whose thread would take the child's interrupts: the child
// puts the handler the parent replaced back wherever on_sigint is in place, armed or not (a fork
// as the parent's last waiter was taking it out finds it still there, disarmed; a wait of the
// child's would take it for the previous handler, and forward to itself). The calls of on_sigint
// under way on the parent's other threads as it forked never end in the child: its waits wait for
// none of them. Registered as the library loads, so that no fork comes while it is being
// registered.
void disarm_in_child() {
    armed.store(false);
    struct sigaction in_place {};
    if (::sigaction(SIGINT, nullptr, &in_place) == 0 && (in_place.sa_flags & SA_SIGINFO) != 0 &&
        in_place.sa_sigaction == &on_sigint)
        (void)::sigaction(SIGINT, &previous_handler, nullptr);
    wake_fd.store(-1);
    handlers_running.store(0);
}
const bool forks_watched = ::pthread_atfork(nullptr, nullptr, &disarm_in_child) == 0;

class SigintWatch {
public:
    static SigintWatch& instance() { return this_process_watch.get(); }

    SigintWatch() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) stop(fmt::format("cannot create the SIGINT pipe: {}", std::strerror(errno)));
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a full pipe already holds a pending wake-up
        wake_fd.store(fds[1]);
        std::thread([this, fd = fds[0]] { pump(fd); }).detach();
    }

    void install() {
        std::lock_guard lock(mutex_);
        if (users_++ > 0) return;
        since_ = interrupts.load();  // those before were the previous handler's
        taken_.clear();
        struct sigaction action {};
        action.sa_sigaction = &on_sigint;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_SIGINFO;
        // Calls of on_sigint under way as it was last taken out have ended (see uninstall).
        if (::sigaction(SIGINT, nullptr, &previous_handler) != 0) {
            --users_;
            stop(fmt::format("cannot read the SIGINT handler: {}", std::strerror(errno)));
        }
        armed.store(true);
        if (::sigaction(SIGINT, &action, nullptr) != 0) {
            armed.store(false);
            --users_;
            stop(fmt::format("cannot install the SIGINT handler: {}", std::strerror(errno)));
        }
    }

    // With the last user gone the previous handler is put back, and an interrupt this one took
    // that no waiter returned for (their runs ended as it came) is given to it: never lost, and
    // never had by both.
    void uninstall() {
        std::lock_guard lock(mutex_);
        if (--users_ > 0) return;
        armed.store(false);
        ::sigaction(SIGINT, &previous_handler, nullptr);
        // A call of on_sigint already under way on another thread still counts its interrupt.
        while (handlers_running.load() != 0) std::this_thread::yield();
        const auto received = interrupts.load();
        const auto untaken = received - since_ - taken_.size();
        since_ = received;
        taken_.clear();
        if (untaken > 0) raise_again();
    }

    /// A waiter has returned for interrupt number `number` (counted from the process's first).
    void handed(std::uint64_t number) {
        std::lock_guard lock(mutex_);
        if (number > since_) taken_.insert(number);
    }

    detail::Event event;

private:
    void pump(int fd) {
        char buffer[64];
        for (;;) {
            auto n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                event.notify_all();
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::size_t users_ = 0;
    std::uint64_t since_ = 0;          // interrupts counted when the handler was installed
    std::set<std::uint64_t> taken_;  // the numbers of those since that a waiter returned for
};

struct Installed {
    Installed() { SigintWatch::instance().install(); }
    ~Installed() { SigintWatch::instance().uninstall(); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

}  // namespace

Task<void> ctrl_c(std::function<void()> installed) {
    auto& watch = SigintWatch::instance();
    auto seen = interrupts.load();
    Installed in_place;
    if (installed) installed();
    for (;;) {
        auto ticket = watch.event.prepare();
        // It returns for the first interrupt since it began; a second one counted before it woke
        // is no waiter's, and goes to the previous handler once the last waiter has gone.
        if (interrupts.load() != seen) {
            watch.handed(seen + 1);
            co_return;
        }
        co_await watch.event.wait(ticket);
    }
}

}  // namespace base::async
