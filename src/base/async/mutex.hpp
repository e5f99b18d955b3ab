#pragma once
// An asynchronous lock: waiting for it suspends the task, never the thread. Hold it across
// co_await; for short sections that never suspend, std::mutex is the cheaper choice.
//
//     Mutex<std::optional<Runtime>> cell;
//     auto guard = co_await cell.lock();        // released when `guard` goes
//     auto now = cell.try_lock();               // fails at once with "operation would block"
#include <atomic>
#include <utility>

#include "base/async/errors.hpp"
#include "base/async/event.hpp"
#include "base/async/scheduler.hpp"
#include "base/result.hpp"

namespace base::async {

namespace detail {
class LockCore {
public:
    bool try_acquire() { return !locked_.exchange(true, std::memory_order_acquire); }
    /// Waits until this task holds the lock; a cancelled wait never holds it.
    Task<void> acquire();
    void release() {
        locked_.store(false, std::memory_order_release);
        released_.notify_all();
    }

private:
    std::atomic<bool> locked_{false};
    Event released_;
};
}  // namespace detail

template <class T = Unit>
class Mutex {
public:
    /// Exclusive access to the guarded value while it lives.
    class Guard {
    public:
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }

        T& operator*() const { return mutex_->value_; }
        T* operator->() const { return &mutex_->value_; }

    private:
        friend class Mutex;
        explicit Guard(Mutex* mutex) : mutex_(mutex) {}
        void unlock() {
            if (mutex_) std::exchange(mutex_, nullptr)->core_.release();
        }
        Mutex* mutex_;
    };

    Mutex() = default;
    explicit Mutex(T value) : value_(std::move(value)) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    Task<Guard> lock() {
        co_await core_.acquire();
        co_return Guard(this);
    }

    Result<Guard, TryLockError> try_lock() {
        if (!core_.try_acquire()) return fail(TryLockError{});
        return Guard(this);
    }

private:
    detail::LockCore core_;
    T value_{};
};

}  // namespace base::async
