#include "base/async/ctrl_c.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/async/event.hpp"

namespace base::async {

namespace {

// Written by the signal handler, which may only touch lock-free atomics and write(2).
std::atomic<std::uint64_t> interrupts{0};
std::atomic<int> wake_fd{-1};

void on_sigint(int) {
    int saved = errno;
    interrupts.fetch_add(1);
    char byte = 0;
    (void)!::write(wake_fd.load(), &byte, 1);
    errno = saved;
}

// Owns the handler's installation (counted, restoring the previous handler at zero) and a
// thread that turns the handler's pipe writes into notifications of `event`.
class SigintWatch {
public:
    static SigintWatch& instance() {
        static auto* watch = new SigintWatch();  // its thread lives as long as the process
        return *watch;
    }

    void install() {
        std::lock_guard lock(mutex_);
        if (users_++ > 0) return;
        struct sigaction action {};
        action.sa_handler = &on_sigint;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(SIGINT, &action, &previous_) != 0) {
            --users_;
            stop(fmt::format("cannot install the SIGINT handler: {}", std::strerror(errno)));
        }
    }

    void uninstall() {
        std::lock_guard lock(mutex_);
        if (--users_ == 0) ::sigaction(SIGINT, &previous_, nullptr);
    }

    detail::Event event;

private:
    SigintWatch() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) stop(fmt::format("cannot create the SIGINT pipe: {}", std::strerror(errno)));
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a full pipe already holds a pending wake-up
        wake_fd.store(fds[1]);
        std::thread([this, fd = fds[0]] { pump(fd); }).detach();
    }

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
    struct sigaction previous_ {};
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
        if (interrupts.load() != seen) co_return;
        co_await watch.event.wait(ticket);
    }
}

}  // namespace base::async
