#pragma once
// A Python object made once for the process by code that runs with the interpreter lock held.
//
// A function-local static would hold its C++ guard while the code runs; Python code gives the lock
// up (a thread it starts and joins, an import, the interpreter's switch interval), and a second
// thread that then takes the lock and reaches the same static blocks in the guard holding it: the
// first can never take the lock back. Here a thread that finds the object being made waits for
// it without the lock, and a making that fails leaves the next caller to try again.
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <pybind11/pybind11.h>

#include "bindings/python/bridge/bridge.hpp"

namespace korvane::bindings::python::bridge {

class MadeOnce {
public:
    /// The object `make` gives (a py::object), made by the first caller; with the lock held.
    template <class Make>
    py::object get(Make make) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (made_ != nullptr) return py::reinterpret_borrow<py::object>(made_);
                // A forked child has none of the thread its parent was making it on at the fork.
                if (maker_ == std::thread::id() || maker_in_ != ::getpid()) {
                    maker_ = std::this_thread::get_id();
                    maker_in_ = ::getpid();
                    break;
                }
                if (maker_ == std::this_thread::get_id())
                    throw std::logic_error("a Python object made once was asked for again while it was being made");
            }
            WithoutTheLock unlocked;
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return made_ != nullptr || maker_ == std::thread::id(); });
        }
        py::object value;
        try {
            value = make();
        } catch (...) {
            settle(nullptr);
            throw;
        }
        settle(value.ptr());
        return value;
    }

private:
    // With the lock held: the object is kept for the process, or the making is over unmade.
    void settle(PyObject* made) {
        {
            std::lock_guard lock(mutex_);
            if (made != nullptr) made_ = py::handle(made).inc_ref().ptr();
            maker_ = std::thread::id();
        }
        changed_.notify_all();
    }

    std::mutex mutex_;  // never held while the lock is waited for
    std::condition_variable changed_;
    PyObject* made_ = nullptr;
    std::thread::id maker_;  // the thread making it; none while nobody is
    pid_t maker_in_ = 0;  // the process of that thread
};

}  // namespace korvane::bindings::python::bridge
