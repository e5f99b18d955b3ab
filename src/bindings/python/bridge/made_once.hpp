#pragma once
// A Python object made once for the process by code that runs with the interpreter lock held.
//
// A function-local static would hold its C++ guard while the code runs; Python code gives the lock
// up (a thread it starts and joins, an import, the interpreter's switch interval), and a second
// thread that then takes the lock and reaches the same static blocks in the guard holding it: the
// first can never take the lock back. Here a thread that finds the object being made waits for
// it without the lock, and a making that fails leaves the next caller to try again.
//
// The interpreter lock is the only guard: every field is read and written with it held. A lock of
// its own could be held by a thread waking from its wait as another thread forks, and the child
// would find it held for good; the interpreter lock is the forking thread's, and a child's own.
#include <unistd.h>

#include <chrono>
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
            if (made_ != nullptr) return py::reinterpret_borrow<py::object>(made_);
            // A forked child has none of the thread its parent was making it on at the fork.
            if (maker_ == std::thread::id() || maker_in_ != ::getpid()) break;
            if (maker_ == std::this_thread::get_id())
                throw std::logic_error("a Python object made once was asked for again while it was being made");
            // Another thread is making it, and gives the lock up on the way: a making takes a
            // thread's start or an import, so a short sleep between looks costs a waiter nothing.
            WithoutTheLock unlocked;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        maker_ = std::this_thread::get_id();
        maker_in_ = ::getpid();
        py::object value;
        try {
            value = make();
        } catch (...) {
            maker_ = std::thread::id();
            throw;
        }
        made_ = value.inc_ref().ptr();  // kept for the process's life
        maker_ = std::thread::id();
        return value;
    }

private:
    PyObject* made_ = nullptr;
    std::thread::id maker_;  // the thread making it; none while nobody is
    pid_t maker_in_ = 0;  // the process of that thread
};

}  // namespace korvane::bindings::python::bridge
