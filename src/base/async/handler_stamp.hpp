#pragma once
// How long a thread has been inside the event-loop handler it runs now, for other threads to read.
//
// A scheduler worker publishes, in a stamp of its own, when it entered the outermost handler it
// is running (a task's step, a completion, a posted function) and clears it when that handler
// returns. A thread about to hand work to that worker's context reads the stamp, without a lock,
// to tell a worker that will take the work up soon from one held in a long synchronous step:
//
//     if (stamp && stamp->busy_for() > 20ms) ...  // the worker has not returned to its loop for 20 ms
//
// A handler that ran past `kHeldHandler` (or the length the stamp was made with) also leaves its end in the stamp, as it ends: held() then
// tells a worker that is held, or has just been (the next of long steps back to back, whose first
// moments look free), whenever it is asked.
//
// wait() ranks threads by how long work handed to them now would wait: the scheduler places a
// task, and the HTTP pool lends an idle connection, by that one order.
//
// The hooks run in every handler Asio invokes (see asio_handler_tracking.hpp); on a thread that
// publishes nothing they cost one thread-local read. The time is the coarse monotonic clock's (a
// few milliseconds of resolution), which costs no system call, unless the stamp is made with
// another clock (a test's, which makes time pass at will).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iterator>

namespace base::async {

/// A worker held this long in one handler counts as busy: work handed to it would wait there
/// for that handler's end, where another worker (or a new connection) is soon free.
inline constexpr std::chrono::milliseconds kHeldHandler{20};

/// How long work handed to a thread now would wait there before it runs, as far as the thread's
/// stamp tells; a lesser one waits less. Every free thread ranks alike, first; then a held one
/// between handlers (it takes the work up at once, unless a long handler begins first); then
/// one held in a handler, by the time its handler has left as estimated: the length the thread's
/// recent steps give for this one less the time into it. A thread in steady steps (a native
/// loop's, back to back) ends each near the length of the one before, and that is the estimate
/// unless the steps show a surer one: a loop doing a few kinds of work in turn (a long step, then
/// short ones) ends each step as long as the one a whole turn before, and a loop falling behind
/// ends each step longer by as much as the last grew. A handler that has outrun its estimate (or
/// the first long one) is taken to run as long again as it has run: the longer a handler has run
/// past what its thread does, the longer it is likely to run yet.
struct HandlerWait {
    enum class State { free, held_between_handlers, held_in_a_handler };
    State state = State::free;
    std::chrono::nanoseconds left{0};  // in a handler: its estimated time left; else zero
    auto operator<=>(const HandlerWait&) const = default;
    bool free() const noexcept { return state == State::free; }

    /// How much longer than any handler within what its thread's steps foretell a handler that has
    /// run past twice that ranks: one that may never return (a loop stuck in a call, a dead lock).
    static constexpr std::chrono::hours kPastForetold{24 * 366};

    /// In a handler `into` long, expected to run `expected` in all (zero: no estimate yet).
    /// `foretold_closely`: its thread's last steps each ran as long as the one before, within a
    /// 256th (steady steps). Such a handler past twice `expected` ranks behind every handler that
    /// is not (by its time into it, among those that are): a thread in steady steps that has run
    /// so far past them is likely stuck, and work placed behind it would wait for ever where
    /// another thread's step ends. (Steps of lengths at random outrun a short one before them
    /// often, and end.)
    static HandlerWait in_a_handler(std::chrono::nanoseconds into, std::chrono::nanoseconds expected,
                                    bool foretold_closely = false) noexcept {
        if (expected > into) return {State::held_in_a_handler, expected - into};
        if (foretold_closely && expected.count() > 0 && into > 2 * expected)
            return {State::held_in_a_handler, kPastForetold + into};
        return {State::held_in_a_handler, into};
    }
};

class HandlerStamp {
public:
    /// A monotonic clock in nanoseconds, never zero.
    using Clock = std::int64_t (*)() noexcept;

    /// `held_after`: how long one handler runs before its thread counts as held (see held());
    /// `clock`: what the stamp reads the time from; its resolution, clock_ns()'s for it and none
    /// for any other unless given.
    explicit HandlerStamp(std::chrono::nanoseconds held_after = kHeldHandler, Clock clock = clock_ns) noexcept
        : HandlerStamp(held_after, clock,
                       clock == clock_ns ? clock_ns_resolution() : std::chrono::nanoseconds::zero()) {}
    HandlerStamp(std::chrono::nanoseconds held_after, Clock clock, std::chrono::nanoseconds resolution) noexcept
        : held_after_(held_after.count()),
          clock_(clock),
          resolution_(resolution.count() > 0 ? resolution.count() : 0) {}
    HandlerStamp(const HandlerStamp&) = delete;
    HandlerStamp& operator=(const HandlerStamp&) = delete;

    /// How long the publishing thread has been in its current handler; zero between handlers
    /// (waiting for work, or running none).
    std::chrono::nanoseconds busy_for() const noexcept {
        const std::int64_t since = since_.load(std::memory_order_relaxed);
        if (since == 0) return std::chrono::nanoseconds::zero();
        const std::int64_t now = clock_();
        return std::chrono::nanoseconds(now > since ? now - since : 0);
    }

    /// How long one handler runs before its thread counts as held: `kHeldHandler` unless the
    /// stamp was made with another length.
    std::chrono::nanoseconds held_after() const noexcept { return std::chrono::nanoseconds(held_after_); }

    /// Whether the publishing thread is held: in its current handler past held_after(), or
    /// just out of one that ran that long, which ended less than held_after() before its current
    /// handler began (or, between handlers, before now). The length is the handler's own, from its
    /// start to its end, whatever work waited behind it. A handler begun while its thread was held
    /// that ran at least half held_after() keeps the thread held as a long one does: a loop whose
    /// long steps alternate with steps just under held_after() is back in its loop only for the
    /// moments between them, and the step after the short one is no freer than the one before.
    /// A thread that has run nothing since its last step is held from the first moment of a
    /// handler begun within the next step's foretold length after the last one ended (within a
    /// few such lengths, or however long after where its steps come alone, each with nothing run
    /// since the one before): long steps with idle time between them look free otherwise until
    /// they have run held_after(), and work handed to the thread then waits out the step. Brief
    /// handlers (under a quarter of held_after()) that kept the thread busy a quarter of the time
    /// since the last step make a handler no step (a loop back to its small work after a stall);
    /// a caller's tasks run in the idle time, each a moment, are not the thread's "run
    /// anything": handed there because the thread was idle, they tell nothing of its steps. Where
    /// its last steps each came held_after() or more after the one before, a handler begun where
    /// the next one is due (from half the least of those idle times after the last step's end)
    /// is that step, whatever brief handlers ran between.
    bool held() const noexcept { return !wait().free(); }

    /// How long work handed to the publishing thread now would wait (see HandlerWait): free
    /// unless held(); if held, between handlers or in one, and how long that one has left.
    HandlerWait wait() const noexcept {
        const std::int64_t guard = held_after_;
        const std::int64_t since = since_.load(std::memory_order_relaxed);
        const std::int64_t now = clock_();
        const std::int64_t into = since != 0 && now > since ? now - since : 0;
        const std::int64_t ended = held_ended_.load(std::memory_order_relaxed);
        const bool held = (since != 0 && into > guard) || (ended != 0 && (since != 0 ? since : now) - ended < guard);
        const std::int64_t expected = expected_long_.load(std::memory_order_relaxed);
        // A thread that has run nothing since its last step is taken to run a handler begun within
        // the length foretold after that step as the next step, from its first moment: its first
        // held_after() would otherwise look free, and work handed to it wait out the step. So is
        // one begun later, within kAloneWithin such lengths, and one begun however long after
        // where the last step too began with nothing run since the one before (long steps far
        // apart: a loop that recomputes now and then). Brief handlers that kept the thread busy
        // since the last step (a loop back to taking up small work, after a stall) make it no
        // step; a caller's tasks, a moment each in the idle time, do not. Where the thread's last
        // steps came held_after() or more apart, idle between them, a handler begun where the
        // next one is due is that step, whatever brief handlers ran in the idle time.
        const bool short_since = short_since_step_.load(std::memory_order_relaxed);
        const std::int64_t after = since - ended;
        const std::int64_t due_from = step_due_from_.load(std::memory_order_relaxed);
        const bool steps_alone =
            since != 0 && ended != 0 && expected > guard &&
            (!short_since || steps_after_short_.load(std::memory_order_relaxed) >= kLately) &&
            ((!brief_since_step_.load(std::memory_order_relaxed) &&
              (after < expected ||
               (!short_since && (last_step_alone_.load(std::memory_order_relaxed) || after < kAloneWithin * expected)))) ||
             (due_from != 0 && after >= due_from && after < step_due_until_.load(std::memory_order_relaxed)));
        if (!held && !steps_alone) return {};
        if (since == 0) return {HandlerWait::State::held_between_handlers};
        // A loop doing a short kind of work after each long step is in the short one now, unless
        // it has done it since the last step.
        const bool short_one_due = steps_after_short_.load(std::memory_order_relaxed) >= kLately &&
                                   !short_since_step_.load(std::memory_order_relaxed);
        return HandlerWait::in_a_handler(
            std::chrono::nanoseconds(into),
            std::chrono::nanoseconds(short_one_due ? short_length_.load(std::memory_order_relaxed) : expected),
            !short_one_due && foretold_closely_.load(std::memory_order_relaxed));
    }

    /// The coarse monotonic clock, in nanoseconds; never zero.
    static std::int64_t clock_ns() noexcept {
        timespec ts{};
#if defined(CLOCK_MONOTONIC_COARSE)
        ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
        const std::int64_t ns = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
        return ns != 0 ? ns : 1;
    }

    /// How far apart clock_ns()'s readings step (a few milliseconds, a kernel tick, where it is
    /// the coarse clock).
    static std::chrono::nanoseconds clock_ns_resolution() noexcept {
        static const std::int64_t resolution = [] {
            timespec ts{};
#if defined(CLOCK_MONOTONIC_COARSE)
            if (::clock_getres(CLOCK_MONOTONIC_COARSE, &ts) != 0) return std::int64_t{0};
#else
            if (::clock_getres(CLOCK_MONOTONIC, &ts) != 0) return std::int64_t{0};
#endif
            return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
        }();
        return std::chrono::nanoseconds(resolution);
    }

private:
    friend class HandlerRun;
    std::int64_t now() const noexcept { return clock_(); }

    // The publishing thread's step of `length` (a handler past held_after(), or one it ran held,
    // see held()) has ended at `now`: kept among the recent ones, each way of foretelling the next
    // scored by how far it foretold this one (the older misses halved, so that a loop changing its
    // pattern is followed within a few steps). The ways: the length of the step a distance back
    // (the last step's, or a whole turn's of a loop doing up to kRecentSteps kinds of work in
    // turn), the last step's length plus its growth (a loop falling behind), and the last step's
    // length times its ratio to the one before (falling behind by a share of it). The next step is
    // expected as the last one was unless another way has foretold far better, its misses under a
    // 32nd of the last step's: with lengths at random some way foretells a little better by
    // chance, and following it would place work no better than the last step does, and often
    // worse; a loop in a pattern foretold by one way misses by nothing there, by much elsewhere.
    // A way is scored only on the steps it could foretell, and counts once it has foretold three:
    // one odd first step (a stall as a loop starts) then never stands in for the steady steps
    // after it, nor do a step or two foretold by chance. A way that has foretold each of the last
    // three steps closely (and, in a turn longer than three, of a whole turn), where the last step
    // did not, is followed whatever it missed before them (see foretold_next): a loop that changes
    // its pattern is followed a turn and three steps into the new one, two turns into a longer one.
    void step_ended(std::int64_t length, std::int64_t now) noexcept {
        note_idle_before(now - length);
        const std::size_t kept = steps_seen_ < kRecentSteps ? steps_seen_ : kRecentSteps;
        const auto miss = [length](std::int64_t foretold) { return missed(length, foretold); };
        const auto close = [length](unsigned& in_a_row, std::int64_t foretold) {
            in_a_row = 256 * missed(length, foretold) > length ? 0 : std::min<unsigned>(in_a_row + 1, kRecentSteps);
        };
        const std::int64_t last_step_missed = kept > 0 ? miss(recent_steps_[0]) : 0;
        for (std::size_t back = 0; back < kept; ++back) {
            const std::int64_t missed_here = miss(recent_steps_[back]);
            missed_by_[back] = missed_by_[back] / 2 + missed_here;
            close(close_in_a_row_[back], recent_steps_[back]);
            // Two lengths alike, each read on a clock stepping `resolution_` at a time, read up to
            // two steps apart: on the coarse clock 25 ms steps read 24 or 28 ms, a miss of more than
            // a 32nd of them and, after a 300 ms step (its miss held to the step's own length), of
            // more than an eighth of the last step's.
            const bool near = 32 * missed_here <= length || 8 * missed_here <= last_step_missed ||
                              missed_here < 2 * resolution_;
            near_in_a_row_[back] = near ? std::min<unsigned>(near_in_a_row_[back] + 1, kRecentSteps) : 0;
        }
        if (kept >= 2) {
            missed_by_growth_ = missed_by_growth_ / 2 + miss(grown(0));
            close(growth_close_in_a_row_, grown(0));
            missed_by_share_ = missed_by_share_ / 2 + miss(grown_by_share());
            close(share_close_in_a_row_, grown_by_share());
        }
        for (std::size_t back = kKept - 1; back > 0; --back) recent_steps_[back] = recent_steps_[back - 1];
        recent_steps_[0] = length;
        if (steps_seen_ < kRecentSteps + 3) ++steps_seen_;
        const std::int64_t next = foretold_next();
        expected_long_.store(next, std::memory_order_relaxed);
        foretell_when_due(next);
        foretold_closely_.store(foretold_closely(next), std::memory_order_relaxed);
        held_ended_.store(now, std::memory_order_relaxed);
        last_step_alone_.store(began_alone_, std::memory_order_relaxed);
        brief_since_step_.store(false, std::memory_order_relaxed);
        brief_run_ = 0;
        const unsigned after_short = steps_after_short_.load(std::memory_order_relaxed);
        steps_after_short_.store(short_since_step_.load(std::memory_order_relaxed) ? std::min<unsigned>(after_short + 1, kLately) : 0,
                                 std::memory_order_relaxed);
        short_since_step_.store(false, std::memory_order_relaxed);
    }

    // The step that ends now began at `began`: the idle time since the step before (none known
    // before a second step) is kept among the last kLately.
    void note_idle_before(std::int64_t began) noexcept {
        const std::int64_t last_ended = held_ended_.load(std::memory_order_relaxed);
        for (std::size_t back = kLately - 1; back > 0; --back) idle_before_[back] = idle_before_[back - 1];
        idle_before_[0] = last_ended != 0 && began > last_ended ? began - last_ended : 0;
    }

    // When the step after this one is due, from its end: where the last steps each came
    // held_after() or more after the one before, from half the least of those idle times on (the
    // loop's pace can change a little), to kAloneWithin times the longer of the most of them
    // and the step `next` foretold; else none is foretold so.
    void foretell_when_due(std::int64_t next) noexcept {
        std::int64_t least = 0, most = 0;
        for (std::size_t back = 0; back < kLately && idle_before_[back] >= held_after_; ++back) {
            least = back == 0 ? idle_before_[back] : std::min(least, idle_before_[back]);
            most = std::max(most, idle_before_[back]);
        }
        step_due_from_.store(least / 2, std::memory_order_relaxed);  // held_after() is far above 2 ns
        step_due_until_.store(kAloneWithin * std::max(most, next), std::memory_order_relaxed);
    }

    // Whether the next step is foretold as steady steps foretell it: each of the last kSteady ran
    // as long as the one before, within a 256th. (Short steps of a few lengths at random fall into
    // a pattern of two or three for a turn or two now and then, and a long one among them outruns
    // it far: they do not count.)
    bool foretold_closely(std::int64_t next) const noexcept {
        return next == recent_steps_[0] && close_in_a_row_[0] >= kSteady;
    }

    // How far a way that foretold `foretold` missed a step of `length`: at most the step's own
    // length, so that a stall (as a loop starts) foretelling a short step weighs no more than a
    // step foretold as none, and the way that foretells the steps after it is followed a few steps
    // on, not only once the stall's miss has faded.
    static std::int64_t missed(std::int64_t length, std::int64_t foretold) noexcept {
        return length > foretold ? length - foretold : std::min(foretold - length, length);
    }

    // How long the next step is expected to run: as long as the last one, unless another way has
    // foretold the recent steps far better (see step_ended).
    std::int64_t foretold_next() const noexcept {
        // First the last steps alone. A way that foretold each of the last kLately steps within a
        // 256th of its length (and, a distance of more than kLately back, each of a whole turn's), where
        // the last step missed the last kLately by half of what they ran, is followed whatever it
        // missed before: a loop that has changed its pattern is followed once the new one has
        // foretold three of its steps, or a whole turn of a longer one, not only once the misses of
        // the old one have faded. Short steps of a few lengths, with a long one at random among them,
        // match a few steps a distance back by chance now and then, but a whole turn of more than
        // three, or three steps a turn of three or less apart, too rarely to place work otherwise
        // than by the last step. (Within a 32nd, long steps at random match by chance often
        // enough to place work worse than the last step does; the misses of longer ago keep that
        // width.)
        std::int64_t ran = 0, last_step_missed = 0;
        for (std::size_t step = 0; step < kLately; ++step) {
            ran += recent_steps_[step];
            last_step_missed += missed(recent_steps_[step], recent_steps_[step + 1]);
        }
        if (steps_seen_ > kLately && 2 * last_step_missed >= ran) {
            // The nearest distance first: a loop in a pattern of three is also in one of six.
            for (std::size_t back = 1; back < kRecentSteps; ++back)
                if (close_in_a_row_[back] >= std::max(kLately, back + 1)) return recent_steps_[back];
            if (growth_close_in_a_row_ >= kLately) return grown(0);
            if (share_close_in_a_row_ >= kLately) return grown_by_share();
        }
        // Then the steps of longer ago, each miss weighing half the one after it.
        const std::int64_t surer = missed_by_[0] / 32;  // what another way must miss by at most
        std::int64_t expected = recent_steps_[0], least_missed = missed_by_[0];
        // A distance `back + 1` has foretold three steps once `back + 4` steps have ended. It counts
        // only while it has foretold each of the last kLately + 1 steps near (see near_in_a_row_):
        // with lengths at random, a distance that happened to foretell one long step closely
        // scores as well as a pattern's for a few steps, though it misses the short ones between
        // by as much as the last step does.
        for (std::size_t back = 1; back < kRecentSteps && back + 4 <= steps_seen_; ++back)
            if (missed_by_[back] <= surer && missed_by_[back] < least_missed && near_in_a_row_[back] > kLately) {
                // The next step is `back + 1` back from the one after it: recent_steps_[back].
                expected = recent_steps_[back];
                least_missed = missed_by_[back];
            }
        // The growth, and the ratio, have foretold three steps once five have ended. Either is
        // followed once it foretells the steps within half of what the last step misses, and within
        // a 16th of the last step's length (its misses summed, the older ones halved: about a 32nd
        // each). Steps that grow by a share, rounded to the clock's resolution, miss each by that
        // resolution, however little the last step misses them by; lengths at random, which one
        // of the two foretells a little better than the last step now and then, it misses by a
        // good part of their length.
        const std::int64_t surer_trend = std::min(missed_by_[0] / 2, recent_steps_[0] / 16);
        if (steps_seen_ >= 5 && missed_by_growth_ <= surer_trend && missed_by_growth_ < least_missed) {
            expected = grown(0);
            least_missed = missed_by_growth_;
        }
        if (steps_seen_ >= 5 && missed_by_share_ <= surer_trend && missed_by_share_ < least_missed) return grown_by_share();
        return expected;
    }

    // The last step's length times its ratio to the one before (at least 1 ns, at most a day): what a
    // loop whose steps grow, or shrink, by a share of their length each time runs next (the growth
    // alone falls short of it by the square of the change over the length).
    std::int64_t grown_by_share() const noexcept {
        const double last = static_cast<double>(recent_steps_[0]), before = static_cast<double>(recent_steps_[1]);
        if (before <= 0) return recent_steps_[0] > 0 ? recent_steps_[0] : 1;
        const double next = last * (last / before);
        return next < 1 ? 1 : next > 86'400e9 ? static_cast<std::int64_t>(86'400e9) : static_cast<std::int64_t>(next);
    }

    // The step `from` back's length plus how much longer it ran than the one before it (at least
    // 1 ns): what the growth foretold for the step after it.
    std::int64_t grown(std::size_t from) const noexcept {
        const std::int64_t next = 2 * recent_steps_[from] - recent_steps_[from + 1];
        return next > 0 ? next : 1;
    }

    static constexpr std::size_t kRecentSteps = 8;  // patterns of up to eight steps are followed
    static constexpr std::size_t kLately = 3;       // the steps a new pattern is told by, at least
    // How many of its steps' foretold lengths after a step, with nothing run since, a handler
    // begun is taken for the next step (see wait()).
    static constexpr std::int64_t kAloneWithin = 8;
    static constexpr unsigned kSteady = 5;  // steps in a row as long as the one before, for foretold_closely
    // The lengths kept: each distance's foretelling of the next, and the last kLately steps' growth.
    static constexpr std::size_t kKept = std::max(kRecentSteps, kLately + 1);

    const std::int64_t held_after_;            // nanoseconds
    const Clock clock_;
    const std::int64_t resolution_;            // how far apart the clock's readings step, ns; 0: as finely as counted
    std::atomic<std::int64_t> since_{0};       // the clock when the current handler began; 0: none runs
    std::atomic<std::int64_t> held_ended_{0};  // the clock when the last step (see step_ended) ended; 0: none
    // Since the last step, a handler too short to count has ended, though at least a quarter of
    // held_after() long: a step of another kind. Briefer ones (work handed to the thread taken up,
    // a completion) tell nothing of its steps.
    std::atomic<bool> short_since_step_{false};
    // How many of the last steps in a row (up to kLately) came after such a handler: a loop doing a
    // short kind of work between its long steps, whose long one comes next as ever.
    std::atomic<unsigned> steps_after_short_{0};
    std::atomic<std::int64_t> short_length_{0};  // the last such handler's length, ns
    // Since the last step, brief handlers have ended after it and kept the thread busy for a
    // quarter or more of the time since, a quarter of held_after() at least: the thread is back
    // in its loop, taking up small work (one ended the same moment as the last step, or as a
    // handler too short to count, tells nothing; nor do a caller's tasks handed to the thread in
    // its idle time, each a moment, nor one read a clock's step long as it ran across the step).
    std::atomic<bool> brief_since_step_{false};
    // The last step began with no handler ended since the step before it but steps and those
    // ended as it did (see brief_since_step_): its thread's steps come alone, idle time between.
    std::atomic<bool> last_step_alone_{false};
    // Where the last steps came apart, idle between them (see foretell_when_due): a handler begun
    // from step_due_from_ to step_due_until_ after the last one ended is the next step (ns; 0:
    // none foretold so).
    std::atomic<std::int64_t> step_due_from_{0};
    std::atomic<std::int64_t> step_due_until_{0};
    // The last steps ran steady, and expected_long_ is as long (see foretold_closely).
    std::atomic<bool> foretold_closely_{false};
    std::atomic<std::int64_t> expected_long_{0};  // how long the next long one is expected to run, ns; 0: none yet
    // Written and read by the publishing thread alone, as its handlers begin and end:
    std::int64_t recent_steps_[kKept] = {};         // the last steps' lengths, the latest first
    std::int64_t missed_by_[kRecentSteps] = {};     // per distance back, how far it foretold the last steps
    std::int64_t missed_by_growth_ = 0;             // how far the last step plus its growth foretold them
    // Per distance back, then for the growth: how many of the last steps in a row (up to
    // kRecentSteps) it foretold within a 256th of their length.
    unsigned close_in_a_row_[kRecentSteps] = {};
    // Per distance back: how many of the last steps in a row (up to kRecentSteps) it foretold
    // near, within a 32nd of their length or an eighth of what the last step missed them by, or
    // within two of the clock's steps.
    unsigned near_in_a_row_[kRecentSteps] = {};
    unsigned growth_close_in_a_row_ = 0;
    std::int64_t missed_by_share_ = 0;              // how far the last step times its ratio to the one before foretold them
    unsigned share_close_in_a_row_ = 0;             // as close_in_a_row_, for that ratio
    std::size_t steps_seen_ = 0;                    // steps ended, counted up to kRecentSteps + 3
    std::int64_t idle_before_[kLately] = {};        // before each of the last steps, since the one before; the latest first
    bool began_held_ = false;                       // the current handler began while its thread was held
    std::int64_t counted_ended_ = 0;                // when the last handler of a quarter of held_after() or more ended
    std::int64_t brief_run_ = 0;                    // how long brief handlers ran since the last step (see brief_since_step_)
    bool began_alone_ = false;                      // it began after a step, nothing run since (see last_step_alone_)
};

namespace detail {
struct ThreadHandlers {
    HandlerStamp* stamp = nullptr;  // where this thread publishes; null: nowhere
    unsigned depth = 0;             // handlers under way on this thread, nested ones included
    std::uint64_t mark = 0;         // see handed_on_mark()
};
inline thread_local ThreadHandlers thread_handlers;
}  // namespace detail

/// What the calling thread's current outermost handler has handed on to another thread (a log
/// record queued for a slower consumer, by its rising sequence number), which later work of the
/// same handler must follow. Cleared as each outermost handler of a publishing thread begins: a
/// task resumed there later has handed on nothing yet, whatever other tasks of the thread did.
/// On a thread that publishes nothing it is never cleared. The owner of the sequence writes it.
inline std::uint64_t& handed_on_mark() noexcept { return detail::thread_handlers.mark; }

/// From now on the calling thread publishes its handlers in `stamp` (null: in none). Call
/// outside any handler, before the thread runs its context and after.
inline void publish_handlers(HandlerStamp* stamp) noexcept {
    detail::thread_handlers.stamp = stamp;
    detail::thread_handlers.depth = 0;
}

/// One handler's run, as the hooks see it: the outermost one of a publishing thread stamps its
/// start and clears the stamp at its end, also when the handler throws, leaving its end and its
/// length there when it ran past the stamp's held_after().
class HandlerRun {
public:
    template <class... Seen>
    explicit HandlerRun(Seen&&...) noexcept {}
    HandlerRun(const HandlerRun&) = delete;
    HandlerRun& operator=(const HandlerRun&) = delete;
    ~HandlerRun() { end(); }

    template <class... Seen>
    void begin(Seen&&...) noexcept {
        auto& thread = detail::thread_handlers;
        if (!thread.stamp || stamp_) return;
        stamp_ = thread.stamp;
        if (thread.depth++ == 0) {
            const std::int64_t now = stamp_->now();
            const std::int64_t held_ended = stamp_->held_ended_.load(std::memory_order_relaxed);
            stamp_->began_held_ = held_ended != 0 && now - held_ended < stamp_->held_after_;
            stamp_->began_alone_ = held_ended != 0 && !stamp_->short_since_step_.load(std::memory_order_relaxed) &&
                                   !stamp_->brief_since_step_.load(std::memory_order_relaxed);
            stamp_->since_.store(now, std::memory_order_relaxed);
            thread.mark = 0;
        }
    }

    void end() noexcept {
        if (!stamp_) return;
        auto& thread = detail::thread_handlers;
        if (thread.depth > 0 && --thread.depth == 0) {
            const std::int64_t now = stamp_->now();
            const std::int64_t length = now - stamp_->since_.load(std::memory_order_relaxed);
            if (length > stamp_->held_after_ || (stamp_->began_held_ && 2 * length >= stamp_->held_after_))
                stamp_->step_ended(length, now);
            else if (4 * length >= stamp_->held_after_) {
                stamp_->short_length_.store(length, std::memory_order_relaxed);
                stamp_->short_since_step_.store(true, std::memory_order_relaxed);
            } else if (const std::int64_t step_ended = stamp_->held_ended_.load(std::memory_order_relaxed);
                       step_ended != 0 && now > stamp_->counted_ended_) {
                stamp_->brief_run_ += length;
                if (4 * stamp_->brief_run_ >= std::max(stamp_->held_after_, now - step_ended))
                    stamp_->brief_since_step_.store(true, std::memory_order_relaxed);
            }
            if (4 * length >= stamp_->held_after_) stamp_->counted_ended_ = now;
            stamp_->since_.store(0, std::memory_order_relaxed);
        }
        stamp_ = nullptr;
    }

private:
    HandlerStamp* stamp_ = nullptr;
};

}  // namespace base::async
