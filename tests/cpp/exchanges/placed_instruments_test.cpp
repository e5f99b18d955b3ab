// The instruments a client remembers its client ids were placed on: whatever the order ids are
// placed in, reused or not, the latest placements are the ones kept, each on the instrument it
// was last placed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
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

}  // namespace
