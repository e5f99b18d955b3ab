// The stops this process placed on Binance's futures markets, as the placements note them and the
// user-data streams read them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchanges/binance/placed_stops.hpp"

namespace {

using zv_exchanges::binance::PlacedStop;
using zv_exchanges::binance::PlacedStops;
using zv_core::Exchange;

// placed_stop_of reads a request's parameters, so a stop can be noted from what is sent, before an
// answer exists. Each row pairs a parameter list with the stop it must give.
TEST(BinancePlacedStops, AnAlgoPlacementsParametersTellTheStop) {
    // The expected stop is filled by position, so its values must follow PlacedStop's field order.
    // Two flags stand side by side, close_position and then reduce_only: the first row's "false,
    // true" means reduce-only, the second's "true, false" means close-all.
    struct Row {
        std::string name;
        zv_exchanges::QueryParams params;
        PlacedStop stop;
    };
    // The rows differ in what they leave out. Without positionSide the stop reads "BOTH", without
    // quantity 0.0, and without closePosition or reduceOnly the flag is false. The last row sends
    // a price of 31500 beside a triggerPrice of 31000, and 31000 is the one expected as the
    // trigger.
    const Row rows[] = {
        {"a reduce-only stop-market sell",
         {{"algoType", "CONDITIONAL"}, {"clientAlgoId", "sl-1"}, {"positionSide", "BOTH"}, {"quantity", "0.02"},
          {"reduceOnly", "true"}, {"side", "SELL"}, {"symbol", "BTCUSDT"}, {"triggerPrice", "29000"},
          {"type", "STOP_MARKET"}},
         {"sl-1", "BTCUSDT", zv_core::OrderSide::Sell, "BOTH", 0.02, "STOP_MARKET", false, true, "29000", 0, {}}},
        {"a close-all take-profit buy, its quantity and position side not sent",
         {{"clientAlgoId", "tp-1"}, {"closePosition", "true"}, {"side", "BUY"}, {"symbol", "BTCUSD_PERP"},
          {"triggerPrice", "27000"}, {"type", "TAKE_PROFIT_MARKET"}},
         {"tp-1", "BTCUSD_PERP", zv_core::OrderSide::Buy, "BOTH", 0.0, "TAKE_PROFIT_MARKET", true, false, "27000", 0,
          {}}},
        {"a hedge-mode stop-limit",
         {{"clientAlgoId", "x"}, {"positionSide", "LONG"}, {"price", "31500"}, {"quantity", "1"}, {"side", "BUY"},
          {"symbol", "ETHUSDT"}, {"triggerPrice", "31000"}, {"type", "STOP"}},
         {"x", "ETHUSDT", zv_core::OrderSide::Buy, "LONG", 1.0, "STOP", false, false, "31000", 0, {}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PlacedStop read = zv_exchanges::binance::placed_stop_of(row.params);
        EXPECT_EQ(read.client_id, row.stop.client_id);
        EXPECT_EQ(read.symbol, row.stop.symbol);
        EXPECT_EQ(read.side, row.stop.side);
        EXPECT_EQ(read.position_side, row.stop.position_side);
        // Compared exactly, not within a tolerance: "0.02" must parse to the same double as the
        // literal 0.02.
        EXPECT_EQ(read.quantity, row.stop.quantity);
        EXPECT_EQ(read.order_type, row.stop.order_type);
        EXPECT_EQ(read.close_position, row.stop.close_position);
        EXPECT_EQ(read.reduce_only, row.stop.reduce_only);
        // The trigger price stays text, so "29000" must come through as sent, not as a reformatted
        // number.
        EXPECT_EQ(read.trigger_price, row.stop.trigger_price);
        EXPECT_EQ(read.algo_id, 0u) << "named only once its answer comes";
    }
}

// Noted before it is sent, named by its answer, gone when refused; kept apart by market and
// account; the latest kept past the bound.
TEST(BinancePlacedStops, EachStopIsKeptByMarketAccountAndClientIdUntilRefusedOrPastTheBound) {
    // The bound of three counts stops of different markets and accounts together, as the evictions
    // further down show.
    PlacedStops stops(3);
    const auto stop = [](std::string client_id) {
        PlacedStop out;
        out.client_id = std::move(client_id);
        out.symbol = "BTCUSDT";
        return out;
    };
    stops.placing(Exchange::BinanceLinear, "a", stop("s1"));
    // Asserted rather than expected, because the next line dereferences the result.
    ASSERT_TRUE(stops.find(Exchange::BinanceLinear, "a", "s1").has_value());
    EXPECT_EQ(stops.find(Exchange::BinanceLinear, "a", "s1")->algo_id, 0u);
    EXPECT_FALSE(stops.find(Exchange::BinanceInverse, "a", "s1").has_value()) << "another market's";
    EXPECT_FALSE(stops.find(Exchange::BinanceLinear, "b", "s1").has_value()) << "another account's";
    stops.placed(Exchange::BinanceLinear, "a", "s1", 2148719);
    EXPECT_EQ(stops.find(Exchange::BinanceLinear, "a", "s1")->algo_id, 2148719u);
    // An answer for a client id that was not noted must not create an entry.
    stops.placed(Exchange::BinanceLinear, "a", "never noted", 5);
    EXPECT_FALSE(stops.find(Exchange::BinanceLinear, "a", "never noted").has_value());
    stops.placing(Exchange::BinanceLinear, "a", stop(""));
    EXPECT_FALSE(stops.find(Exchange::BinanceLinear, "a", "").has_value()) << "no client id, nothing noted";

    // A refused placement with no earlier stop under its id leaves nothing behind, so s2 takes no
    // room when the bound is reached below.
    stops.placing(Exchange::BinanceLinear, "a", stop("s2"));
    stops.refused(Exchange::BinanceLinear, "a", "s2");
    EXPECT_FALSE(stops.find(Exchange::BinanceLinear, "a", "s2").has_value());

    // Placed again under its id: in the old one's place, its answer still to come.
    stops.placing(Exchange::BinanceLinear, "a", stop("s1"));
    // The new placement hides the 2148719 noted before: until its own answer comes, the id reads 0
    // again.
    EXPECT_EQ(stops.find(Exchange::BinanceLinear, "a", "s1")->algo_id, 0u);
    stops.placing(Exchange::BinanceInverse, "a", stop("s3"));
    // With s1, s3 and s4 the bound is exactly reached, and nothing may be dropped yet.
    stops.placing(Exchange::BinanceLinear, "b", stop("s4"));
    EXPECT_TRUE(stops.find(Exchange::BinanceLinear, "a", "s1").has_value()) << "three kept";
    // A fourth stop goes past the bound. The one dropped is s1, although s5 shares its market and
    // account and s3 and s4 do not.
    stops.placing(Exchange::BinanceLinear, "a", stop("s5"));
    EXPECT_FALSE(stops.find(Exchange::BinanceLinear, "a", "s1").has_value()) << "the oldest let go";
    for (const auto& [exchange, account, id] : {std::tuple{Exchange::BinanceInverse, "a", "s3"},
                                                std::tuple{Exchange::BinanceLinear, "b", "s4"},
                                                std::tuple{Exchange::BinanceLinear, "a", "s5"}})
        EXPECT_TRUE(stops.find(exchange, account, id).has_value()) << id;
}

// A stop seen to end is let go of, and only that stop: a later placement under its client id,
// named by another id or not named yet, is kept; the stops that ended take no room under the bound.
TEST(BinancePlacedStops, AStopThatEndedIsLetGoOfAndTakesNoRoom) {
    // Room for "waiting" and one more, so a single ended stop left behind would soon push
    // "waiting" out.
    PlacedStops stops(2);
    const auto stop = [](std::string client_id) {
        PlacedStop out;
        out.client_id = std::move(client_id);
        out.symbol = "BTCUSDT";
        return out;
    };
    stops.placing(Exchange::BinanceLinear, "a", stop("waiting"));
    stops.placed(Exchange::BinanceLinear, "a", "waiting", 1);
    // Each round places, names and ends one stop before the next begins. If moved-0 (algo id 100)
    // still counted after its end, placing moved-1 would make three and drop "waiting", the
    // oldest.
    for (std::uint64_t k = 0; k < 10; ++k) {
        const std::string id = "moved-" + std::to_string(k);
        stops.placing(Exchange::BinanceLinear, "a", stop(id));
        stops.placed(Exchange::BinanceLinear, "a", id, 100 + k);
        stops.ended(Exchange::BinanceLinear, "a", id, 100 + k);
        EXPECT_FALSE(stops.find(Exchange::BinanceLinear, "a", id).has_value()) << id;
    }
    EXPECT_TRUE(stops.find(Exchange::BinanceLinear, "a", "waiting").has_value()) << "the ended took no room";

    stops.placing(Exchange::BinanceLinear, "a", stop("reused"));
    stops.placed(Exchange::BinanceLinear, "a", "reused", 7);
    stops.placing(Exchange::BinanceLinear, "a", stop("reused"));  // placed again, its answer to come
    // The end names algo id 7, while the stop now kept under "reused" has no id yet. An unnamed
    // stop must not be taken for the one that ended.
    stops.ended(Exchange::BinanceLinear, "a", "reused", 7);
    EXPECT_TRUE(stops.find(Exchange::BinanceLinear, "a", "reused").has_value()) << "the earlier one's end";
    // The 7 is still listed after its end was reported, so a repeated end for it can still be
    // recognised.
    EXPECT_EQ(stops.find(Exchange::BinanceLinear, "a", "reused")->earlier_algo_ids, std::vector<std::uint64_t>{7})
        << "the earlier one named, so that its end is told from this one's";
    stops.placed(Exchange::BinanceLinear, "a", "reused", 8);
    // Three near misses, each wrong in one respect: the earlier algo id, the other market, the
    // other account. Only an end matching market, account, client id and algo id may remove the
    // stop.
    stops.ended(Exchange::BinanceLinear, "a", "reused", 7);
    stops.ended(Exchange::BinanceInverse, "a", "reused", 8);
    stops.ended(Exchange::BinanceLinear, "b", "reused", 8);
    ASSERT_TRUE(stops.find(Exchange::BinanceLinear, "a", "reused").has_value())
        << "another stop's, market's, account's";
    stops.ended(Exchange::BinanceLinear, "a", "reused", 8);
    EXPECT_FALSE(stops.find(Exchange::BinanceLinear, "a", "reused").has_value());
    EXPECT_TRUE(stops.find(Exchange::BinanceLinear, "a", "waiting").has_value());
}

// A placement refused under the client id of a stop still kept (Binance refuses a client id in
// use): the earlier stop, which may still wait, is kept as it was, named by its id.
TEST(BinancePlacedStops, APlacementRefusedUnderAKeptStopsClientIdLeavesThatStop) {
    PlacedStops stops;
    PlacedStop first;
    first.client_id = "sl-BTC";
    first.symbol = "BTCUSDT";
    first.trigger_price = "29000";
    stops.placing(Exchange::BinanceLinear, "a", first);
    stops.placed(Exchange::BinanceLinear, "a", "sl-BTC", 11);
    // Same client id, different trigger price, so the price tells which of the two placements find
    // returns.
    PlacedStop second = first;
    second.trigger_price = "28000";
    stops.placing(Exchange::BinanceLinear, "a", second);
    // While its answer is awaited, the later placement is the one found.
    ASSERT_EQ(stops.find(Exchange::BinanceLinear, "a", "sl-BTC")->trigger_price, "28000");
    // The refusal carries no algo id, only the client id. It applies to the latest placement, and
    // the one beneath it comes back with its algo id 11 and its trigger of 29000.
    stops.refused(Exchange::BinanceLinear, "a", "sl-BTC");
    const auto kept = stops.find(Exchange::BinanceLinear, "a", "sl-BTC");
    ASSERT_TRUE(kept.has_value()) << "the earlier stop, still waiting, is not lost with the refused one";
    EXPECT_EQ(kept->algo_id, 11u);
    EXPECT_EQ(kept->trigger_price, "29000");
    // The restored stop must still end in the usual way, matched by its own algo id.
    stops.ended(Exchange::BinanceLinear, "a", "sl-BTC", 11);
    EXPECT_FALSE(stops.find(Exchange::BinanceLinear, "a", "sl-BTC").has_value());
}

TEST(BinancePlacedStops, AnAccountIsNamedByItsSecretWhichItsNameDoesNotTell) {
    using zv_exchanges::signing::HmacKey;
    const std::string secret = "test-secret-of-the-account";
    // Each call builds its own key object, so equal names can come only from equal secrets, not
    // from a shared object.
    const std::string one = zv_exchanges::binance::account_of(HmacKey(HmacKey::Digest::Sha256, secret));
    EXPECT_EQ(one, zv_exchanges::binance::account_of(HmacKey(HmacKey::Digest::Sha256, secret)));
    EXPECT_NE(one, zv_exchanges::binance::account_of(HmacKey(HmacKey::Digest::Sha256, "another secret")));
    EXPECT_EQ(one.find(secret), std::string::npos);
    // The secret has 26 characters and the name 64, so the name's length does not give away the
    // secret's.
    EXPECT_EQ(one.size(), 64u);
}

}  // namespace
