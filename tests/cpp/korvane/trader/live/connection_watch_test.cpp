// Where each connection under an order stream stands, against a model of which are up.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "korvane/trader/live/connection_watch.hpp"

namespace korvane::trader::testing {
namespace {

/// What the stream has been through, as a reader tells it: each client's line and its latest
/// connection, and each mark taken (as the stream is known back).
struct Model {
    struct Line {
        std::function<std::uint64_t()> stamp;
        bool held = true;
        std::uint64_t latest = 0;
    };
    struct Mark {
        std::uint64_t losses = 0;
        std::set<std::uint64_t> up;   // the connections up as it was taken
        std::uint64_t newest = 0;     // the latest stamp given by then
    };
    std::vector<Line> lines;
    std::vector<Mark> marks;
    std::set<std::uint64_t> stamps;
};

// Whatever the order of connections made (each replacing its client's one before), openings
// ended and marks taken, a connection stands above a mark exactly when it was up as the mark was
// taken, or was made since; no stamp is given twice, and no connection of an ended opening is
// ever up.
TEST(ConnectionWatch, AConnectionStandsAboveAMarkExactlyWhenItWasUpThenOrMadeSince) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto watch = std::make_shared<ConnectionWatch>();
        Model model;
        const auto add_lines = [&] {
            const int count = 1 + static_cast<int>(random() % 2);  // one client, or OKX's two
            for (int i = 0; i < count; ++i) model.lines.push_back({ConnectionWatch::stamps(watch)});
        };
        add_lines();
        std::uint64_t losses = 0;
        for (int step = 0; step < 40; ++step) {
            const unsigned op = random() % 10;
            if (op < 6) {  // a connection made, on a line held or not
                Model::Line& line = model.lines[random() % model.lines.size()];
                const std::uint64_t stamp = line.stamp();
                if (!line.held) {
                    EXPECT_EQ(stamp, 0u) << "a connection of an ended opening vouches for nothing";
                    continue;
                }
                ASSERT_NE(stamp, 0u);
                EXPECT_TRUE(model.stamps.insert(stamp).second) << "a stamp given twice";
                line.latest = stamp;
            } else if (op < 8) {  // a mark
                Model::Mark mark{watch->losses(), {}, model.stamps.empty() ? 0 : *model.stamps.rbegin()};
                for (const Model::Line& line : model.lines)
                    if (line.held && line.latest != 0) mark.up.insert(line.latest);
                model.marks.push_back(mark);
            } else {  // the opening ends and another is made
                watch->end_lines();
                for (Model::Line& line : model.lines) line.held = false;
                add_lines();
            }
            EXPECT_GE(watch->losses(), losses) << "the count of losses never goes back";
            losses = watch->losses();
            for (const std::uint64_t stamp : model.stamps)
                for (const Model::Mark& mark : model.marks)
                    EXPECT_EQ(watch->standing(stamp) > mark.losses, mark.up.contains(stamp) || stamp > mark.newest)
                        << "stamp " << stamp << ", mark at " << mark.losses << " losses";
            EXPECT_EQ(watch->standing(0), 0u);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A lost connection too old to be remembered vouches for nothing: its late push never shows an
// order was heard from.
TEST(ConnectionWatch, ALostConnectionTooOldToBeRememberedStandsForNothing) {
    auto watch = std::make_shared<ConnectionWatch>();
    const auto stamp = ConnectionWatch::stamps(watch);
    const std::uint64_t first = stamp();
    std::uint64_t latest = first;
    for (int made = 0; made < 200; ++made) latest = stamp();
    EXPECT_EQ(watch->standing(first), 0u);
    EXPECT_EQ(watch->standing(latest), OrderUpdateStream::kConnectionUp);
    EXPECT_EQ(watch->losses(), 200u);
}

}  // namespace
}  // namespace korvane::trader::testing
