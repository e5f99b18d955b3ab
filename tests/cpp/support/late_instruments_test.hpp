#pragma once
// What the position-stream tests of instruments listed since the start share: a clock the test
// moves by whole minutes, the WARN records of one target, the rule every stream follows for a
// position on such an instrument (left out, looked up once, delivered once known without another
// push), and the check that an instrument answered as not listed is asked for again after ten
// minutes, not before.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/async/mpsc.hpp"
#include "base/log.hpp"
#include "exchanges/shared/late_instruments.hpp"
#include "support/async_test.hpp"
#include "support/mock_https_server.hpp"
#include "zv_core/domain/exchanges/records.hpp"

namespace korvane_test {

/// A steady clock standing still at its start until the test moves it by whole minutes.
class MinuteClock {
public:
    zv_exchanges::SteadyClock clock() const {
        return [minutes = minutes_, start = start_] { return start + std::chrono::minutes(minutes->load()); };
    }
    void set(int minutes) { minutes_->store(minutes); }

private:
    std::shared_ptr<std::atomic<int>> minutes_ = std::make_shared<std::atomic<int>>(0);
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

/// The WARN records of `target`, in order.
inline std::vector<std::string> warnings(base::log::ScopedCapture& logs, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& entry : logs->entries())
        if (entry.level == base::log::Level::Warn && entry.target == target) out.push_back(entry.message);
    return out;
}

/// Whether `condition` holds within `limit`, checked every few milliseconds: for what no
/// server event announces (a look-up's answer taken in, a request counted).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

using PositionLists = base::async::mpsc::Receiver<std::vector<zv_core::UnifiedPosition>>;

/// The quantities of the lists `rx` delivers until `count` have come (a stream may deliver one
/// push's positions as several lists), or what came by `limit`.
inline std::vector<double> next_quantities(PositionLists& rx, std::size_t count,
                                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::vector<double> out;
    bool first = true;
    eventually(
        [&] {
            // One list at a time: what comes after the `count` asked for is left for the next call.
            while (first || out.size() < count) {
                auto list = rx.try_recv();
                if (!list) return false;
                first = false;
                for (const auto& position : *list) out.push_back(position.quantity);
            }
            return true;
        },
        limit);
    return out;
}

/// Whether `rx` stays silent for a while.
inline bool nothing_more(PositionLists& rx) {
    return !eventually([&] { return rx.try_recv().has_value(); }, std::chrono::milliseconds(300));
}

/// One stream's case of an instrument listed since the start.
struct ListedSince {
    std::string client_id;
    std::string listed;            // the instrument
    std::string_view log_target;   // of the unified positions
    std::vector<double> first;     // quantities of the first push
    /// Delivered once the look-up has answered, with no further push; none: nothing is.
    std::optional<std::vector<double>> late;
    std::vector<double> second;    // of a push after that
    std::size_t asked_before = 0;  // look-ups made before
};

/// The rule for a push of a known position and one on `c.listed`: the first push delivers the
/// known one with one WARN naming the instrument; the look-up is asked once in the background;
/// once it has answered, `c.late` arrives without another push (and only once), and a later push
/// delivers `c.second`. `push` sends the push; `asked_now` counts the look-ups so far.
/// `answer_look_up`, when given, lets a look-up held by the mock answer: it is called once the
/// first push's list has come, for a look-up that answers while the push is still converted
/// delivers the position with it, which is right but not what this rule shows.
inline void expect_looked_up_once(base::log::ScopedCapture& logs, const ListedSince& c, PositionLists& rx,
                                  const std::function<void()>& push, const std::function<std::size_t()>& asked_now,
                                  const std::function<void()>& answer_look_up = {}) {
    push();
    EXPECT_EQ(next_quantities(rx, c.first.size()), c.first) << "the known position arrives without its unknown neighbour";
    if (answer_look_up) answer_look_up();
    ASSERT_TRUE(eventually([&] { return logs->contains("[" + c.client_id + "]: Looked up instrument " + c.listed + ": "); }));
    if (c.late) {
        EXPECT_EQ(next_quantities(rx, c.late->size()), *c.late) << "delivered once known, without another push";
    }
    EXPECT_TRUE(nothing_more(rx)) << "delivered once";
    push();
    EXPECT_EQ(next_quantities(rx, c.second.size()), c.second);
    EXPECT_TRUE(nothing_more(rx)) << "what was kept is not delivered again";
    EXPECT_EQ(asked_now(), c.asked_before + 1) << "asked once";
    EXPECT_EQ(warnings(logs, c.log_target),
              std::vector<std::string>{"[" + c.client_id + "]: Left out the position on " + c.listed +
                                       ": the stream does not know this instrument; looking it up"})
        << "one warning per instrument";
}

/// With `asked` look-ups made so far (counted by `asked_now`): a push at nine minutes asks
/// nothing, one at ten minutes asks once more; both deliver `delivered`. `push` sends a push.
inline void expect_asked_again_after_ten_minutes(MinuteClock& clock, std::size_t asked, PositionLists& rx,
                                                 const std::function<void()>& push,
                                                 const std::function<std::size_t()>& asked_now,
                                                 const std::vector<double>& delivered) {
    clock.set(9);
    push();
    EXPECT_EQ(next_quantities(rx, delivered.size()), delivered);
    EXPECT_EQ(asked_now(), asked) << "asked again before ten minutes";
    clock.set(10);
    push();
    EXPECT_EQ(next_quantities(rx, delivered.size()), delivered);
    EXPECT_TRUE(eventually([&] { return asked_now() == asked + 1; })) << "not asked again after ten minutes";
    clock.set(0);
}

}  // namespace korvane_test
