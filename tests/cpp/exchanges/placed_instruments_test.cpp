// The instruments a client remembers its client ids were placed on: whatever the order ids are
// placed in, reused or not, the latest placements are the ones kept, each on the instrument it
// was last placed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "exchanges/shared/placed_instruments.hpp"

namespace {

// Every sequence of placements of up to four ids, five placements long, each placement on an
// instrument of its own, against capacities 1 to 3: after each placement, an id is known exactly
// when it is among the `capacity` ids placed most recently, on the instrument it was placed on
// last.
TEST(PlacedInstruments, KeepsTheLatestPlacementsEachOnTheInstrumentItWasLastPlacedOn) {
    const std::vector<std::string> ids{"a", "b", "c", "d"};
    constexpr int kLength = 5;
    int sequences = 0;
    for (std::size_t capacity = 1; capacity <= 3; ++capacity) {
        int count = 1;
        for (int i = 0; i < kLength; ++i) count *= static_cast<int>(ids.size());
        for (int code = 0; code < count; ++code) {
            std::vector<std::string> sequence;
            for (int i = 0, rest = code; i < kLength; ++i, rest /= static_cast<int>(ids.size()))
                sequence.push_back(ids[rest % ids.size()]);
            SCOPED_TRACE(fmt::format("capacity {}, placed {}", capacity, fmt::join(sequence, " ")));
            zv_exchanges::PlacedInstruments placed(capacity);
            std::deque<std::string> recent;  // most recent first
            std::map<std::string, std::string> last_on;
            for (std::size_t step = 0; step < sequence.size(); ++step) {
                const std::string& id = sequence[step];
                const std::string instrument = fmt::format("BTC-USD-240628-{}-C", 60000 + step * 1000);
                placed.note(id, instrument);
                std::erase(recent, id);
                recent.push_front(id);
                last_on[id] = instrument;
                for (const std::string& asked : ids) {
                    const bool kept = std::find(recent.begin(), recent.begin() + std::min(recent.size(), capacity),
                                                asked) != recent.begin() + std::min(recent.size(), capacity);
                    const auto found = placed.instrument(asked);
                    if (kept) {
                        ASSERT_TRUE(found) << asked << " is among the latest placed, after placement " << step;
                        EXPECT_EQ(*found, last_on[asked]) << asked;
                    } else {
                        EXPECT_FALSE(found) << asked << " is not among the latest placed, after placement " << step;
                    }
                }
            }
            ++sequences;
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_EQ(sequences, 3 * 4 * 4 * 4 * 4 * 4);
}


// Long runs of placements, most of them of ids placed before (the latest placed, the oldest
// kept, one just let go, one never seen), against capacities from one to a hundred: after each
// placement, an id is known exactly when it is among the `capacity` ids placed most recently, on
// the instrument it was placed on last; the one just placed always is.
TEST(PlacedInstruments, ManyPlacementsAgainKeepExactlyTheLatestAtEveryCapacity) {
    std::mt19937 random(20270102);
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{100}}) {
        SCOPED_TRACE(fmt::format("capacity {}", capacity));
        zv_exchanges::PlacedInstruments placed(capacity);
        std::deque<std::string> recent;  // most recent first, every id ever placed
        std::map<std::string, std::string> last_on;
        int fresh = 0;
        for (int step = 0; step < 4000; ++step) {
            std::string id;
            const auto pick = random() % 6;
            const std::size_t kept = std::min(recent.size(), capacity);
            if (recent.empty() || pick == 0) id = fmt::format("id{}", fresh++);
            else if (pick == 1) id = recent.front();                                  // the latest again
            else if (pick == 2) id = recent[kept - 1];                                // the oldest kept
            else if (pick == 3 && recent.size() > kept) id = recent[kept];            // the one just let go
            else id = recent[random() % recent.size()];
            const std::string instrument = fmt::format("BTC-USD-240628-{}-C", 60000 + step);
            placed.note(id, instrument);
            std::erase(recent, id);
            recent.push_front(id);
            last_on[id] = instrument;
            const auto just = placed.instrument(id);
            ASSERT_TRUE(just) << id << " was just placed, at " << step;
            ASSERT_EQ(*just, instrument);
            if (step % 97 != 0 && step != 3999) continue;
            for (std::size_t at = 0; at < recent.size(); ++at) {
                const auto found = placed.instrument(recent[at]);
                if (at < capacity) {
                    ASSERT_TRUE(found) << recent[at] << " is among the latest placed, at " << step;
                    EXPECT_EQ(*found, last_on[recent[at]]);
                } else {
                    EXPECT_FALSE(found) << recent[at] << " is not among the latest placed, at " << step;
                }
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
