#pragma once

namespace base {

/// While one lives, the calling thread holds forks of the process off: a fork waits, in a handler
/// registered as the library loads, until no thread holds them off. For a step of a library whose
/// locks no fork handler lets go (OpenSSL 3's: its error strings, provider and method stores, random
/// generator, object data): a forked child has only the thread that forked, so a lock another thread
/// held inside such a step as the fork came would stay held in the child for good, and the child's
/// first use of the library would wait for ever.
///
/// Steps of many threads overlap freely: each costs two atomic updates of one shared counter, no
/// lock. A step begun while a fork waits waits for the fork. Steps nest on a thread (the outermost
/// counts). A step must be short and wait for nothing: the fork waits for it, and a step that waited
/// for the forking thread (for the interpreter lock, say) would never end. Code that is no part of
/// the step but runs inside it (a completion handler that the library's work calls) runs under a
/// ForksLetThrough.
class ForksHeldOff {
public:
    ForksHeldOff();
    ~ForksHeldOff();
    ForksHeldOff(const ForksHeldOff&) = delete;
    ForksHeldOff& operator=(const ForksHeldOff&) = delete;
};

/// Inside ForksHeldOff steps of the calling thread, for code that is no part of them: the thread
/// holds no fork off until this ends, when it holds them off again (waiting for a fork under way).
class ForksLetThrough {
public:
    ForksLetThrough();
    ~ForksLetThrough();
    ForksLetThrough(const ForksLetThrough&) = delete;
    ForksLetThrough& operator=(const ForksLetThrough&) = delete;

private:
    int steps_;  // the thread's steps, nested, that it was inside
};

}  // namespace base
