#include "base/forks_held_off.hpp"

#include <pthread.h>

#include <atomic>
#include <thread>

namespace base {

namespace {

// Threads inside a step, each counted once however deeply its steps nest.
std::atomic<int> threads_in_steps{0};
// Forks waiting for the steps to end, or under way: while there are any, no step begins.
std::atomic<int> forks_under_way{0};
thread_local int steps_of_this_thread = 0;

// A step counts itself in, then looks for a fork; a fork counts itself in, then looks for steps
// (every access sequentially consistent): of a step and a fork that begin together, at least one
// sees the other, so no step runs while the fork goes ahead.
void begin_step() {
    if (steps_of_this_thread++ > 0) return;
    for (;;) {
        threads_in_steps.fetch_add(1);
        if (forks_under_way.load() == 0) return;
        threads_in_steps.fetch_sub(1);  // waits for the fork, holding it up no longer
        for (int forks; (forks = forks_under_way.load()) != 0;) forks_under_way.wait(forks);
    }
}

void end_step() {
    if (--steps_of_this_thread == 0) threads_in_steps.fetch_sub(1);
}

void wait_for_steps() {
    forks_under_way.fetch_add(1);
    // A thread forking inside a step of its own (no step should) waits for the others only.
    const int own = steps_of_this_thread > 0 ? 1 : 0;
    while (threads_in_steps.load() > own) std::this_thread::yield();
}

void let_steps_begin_in_parent() {
    if (forks_under_way.fetch_sub(1) == 1) forks_under_way.notify_all();
}

void let_steps_begin_in_child() {
    // The child's one thread is the forking one: no other thread's step is in it.
    forks_under_way.store(0);
    threads_in_steps.store(steps_of_this_thread > 0 ? 1 : 0);
}

// Registered as the library loads, before any thread of it can begin a step or fork: a handler
// registered at a first step could miss a fork that came while it was being registered.
const bool forks_wait_for_steps =
    ::pthread_atfork(&wait_for_steps, &let_steps_begin_in_parent, &let_steps_begin_in_child) == 0;

}  // namespace

ForksHeldOff::ForksHeldOff() { begin_step(); }
ForksHeldOff::~ForksHeldOff() { end_step(); }

ForksLetThrough::ForksLetThrough() : steps_(steps_of_this_thread) {
    if (steps_ == 0) return;
    steps_of_this_thread = 0;
    threads_in_steps.fetch_sub(1);
}

ForksLetThrough::~ForksLetThrough() {
    if (steps_ == 0) return;
    begin_step();
    steps_of_this_thread = steps_;
}

}  // namespace base
