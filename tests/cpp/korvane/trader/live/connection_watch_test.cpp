// Where each connection under an order stream stands, against a model of which are up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>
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

// One of OKX's two connections flaps far more often than the watch remembers losses while the
// other stays up: the one that stayed up still stands up, the latest of the flapping one too, and
// each of its recent losses stands as the loss it was. Once the opening ends, both are the
// latest losses: a push the one up all along delivered after a mark, read after it went, still
// stands above that mark. A second stream's watch shares nothing.
TEST(ConnectionWatch, AConnectionUpAllAlongStandsUpHoweverLongTheOtherFlapsAndAsItsLossOnceLost) {
    for (const int flaps : {1, 63, 64, 65, 500}) {
        SCOPED_TRACE(flaps);
        auto watch = std::make_shared<ConnectionWatch>();
        auto other = std::make_shared<ConnectionWatch>();
        const auto flapping = ConnectionWatch::stamps(watch);
        const auto staying = ConnectionWatch::stamps(watch);
        const auto elsewhere = ConnectionWatch::stamps(other);
        const std::uint64_t up = staying();
        const std::uint64_t other_up = elsewhere();
        std::vector<std::uint64_t> made{flapping()};
        for (int i = 0; i < flaps; ++i) made.push_back(flapping());
        EXPECT_EQ(watch->losses(), static_cast<std::uint64_t>(flaps));
        EXPECT_EQ(watch->standing(up), OrderUpdateStream::kConnectionUp);
        EXPECT_EQ(watch->standing(made.back()), OrderUpdateStream::kConnectionUp);
        for (std::size_t i = made.size() >= 65 ? made.size() - 65 : 0; i + 1 < made.size(); ++i)
            EXPECT_EQ(watch->standing(made[i]), i + 1) << "connection " << i;
        EXPECT_EQ(other->losses(), 0u);
        EXPECT_EQ(other->standing(other_up), OrderUpdateStream::kConnectionUp);
        // The opening ends: both are lost, the one that stayed up as the later loss or the earlier.
        watch->end_lines();
        EXPECT_EQ(watch->losses(), static_cast<std::uint64_t>(flaps) + 2);
        EXPECT_GT(watch->standing(up), static_cast<std::uint64_t>(flaps));
        EXPECT_NE(watch->standing(up), OrderUpdateStream::kConnectionUp);
        EXPECT_GT(watch->standing(made.back()), static_cast<std::uint64_t>(flaps));
        EXPECT_NE(watch->standing(made.back()), OrderUpdateStream::kConnectionUp);
        EXPECT_EQ(other->standing(other_up), OrderUpdateStream::kConnectionUp);
    }
}

// Clients stamping their connections on their own threads while a reader reads standings and
// losses: no stamp given twice, losses never go back, a connection that stayed up always stands
// up, and one replaced never stands up again.
TEST(ConnectionWatch, ClientsStampingAtOnceAreToldApart) {
    auto watch = std::make_shared<ConnectionWatch>();
    const std::uint64_t up = ConnectionWatch::stamps(watch)();
    constexpr int kClients = 3;
    constexpr int kMade = 2000;
    std::vector<std::vector<std::uint64_t>> given(kClients);
    std::vector<std::thread> clients;
    std::atomic<bool> done{false}, replaced_up{false};
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&watch, &given, &replaced_up, c] {
            const auto stamp = ConnectionWatch::stamps(watch);
            std::uint64_t before = 0;
            for (int i = 0; i < kMade; ++i) {
                const std::uint64_t now = stamp();
                given[c].push_back(now);
                if (before != 0 && watch->standing(before) == OrderUpdateStream::kConnectionUp) replaced_up = true;
                before = now;
            }
        });
    std::uint64_t losses = 0;
    bool went_back = false, staying_down = false;
    std::thread reader([&] {
        while (!done.load()) {
            const std::uint64_t now = watch->losses();
            went_back = went_back || now < losses;
            losses = now;
            staying_down = staying_down || watch->standing(up) != OrderUpdateStream::kConnectionUp;
        }
    });
    for (auto& client : clients) client.join();
    done = true;
    reader.join();
    EXPECT_FALSE(went_back);
    EXPECT_FALSE(staying_down);
    EXPECT_FALSE(replaced_up.load()) << "a replaced connection stood up";
    std::set<std::uint64_t> all{up};
    for (const auto& stamps : given) {
        for (const std::uint64_t stamp : stamps) EXPECT_TRUE(all.insert(stamp).second) << stamp;
    }
    EXPECT_EQ(watch->losses(), static_cast<std::uint64_t>(kClients * (kMade - 1)));
}

}  // namespace
}  // namespace korvane::trader::testing
