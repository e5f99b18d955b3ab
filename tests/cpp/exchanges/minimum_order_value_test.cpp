// An order on a market that holds orders to a minimum value (Binance USD-M and spot, MEXC spot,
// Gate.io spot) is valued at a price korvane knows: a priced order at its own, a market order at
// the price it carries (the live trader's last price) or the caller's market_price. A market
// order whose price nothing tells goes out, its minimum being the exchange's to apply at its own
// book: it is never valued at 0. Whatever is valued below the minimum is refused unsent, alone or
// in a batch.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "exchanges/every_market.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using korvane_test::RecordedRequest;
using zv_core::Exchange;
using zv_core::OrderSide;

class MinimumOrderValue : public ::testing::Test, protected korvane_test::EveryMarket {
protected:
    static void SetUpTestSuite() {
        korvane_test::trust_test_ca();
        korvane_test::EveryMarket::keep_for_suite();
    }
    static void TearDownTestSuite() { korvane_test::EveryMarket::end_suite(); }

    struct Sent {
        std::vector<RecordedRequest> posts;
        std::string error;  // "" on success
    };

    /// The POSTs that `call` sent on `exchange`, and its error text.
    template <class Call>
    Sent sent_by(Exchange exchange, Call call) {
        const auto& unified = client(exchange);
        const auto before = requests_by_mock();
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        Sent out;
        out.error = runner.run(call(unified));
        const auto after = requests_by_mock();
        for (std::size_t i = 0; i < after.size(); ++i)
            for (std::size_t j = before[i].size(); j < after[i].size(); ++j)
                if (after[i][j].method == "POST") out.posts.push_back(after[i][j]);
        return out;
    }
};

std::string text_of(const RecordedRequest& request) { return request.target + " " + request.body; }

TEST_F(MinimumOrderValue, AMarketOrderIsNeverValuedAtZeroAndWhatIsValuedBelowTheMinimumIsRefusedUnsent) {
    // Each market's BTC/USDT: 0.001 BTC is worth 30 USDT at 30000 and 1 USDT at 1000, on both
    // sides of its minimum (5 USDT on Binance and MEXC, 3 on Gate.io).
    struct Market {
        Exchange exchange;
        std::string path;                    // where a plain order goes
        std::string market_mark, limit_mark;  // the order type as sent
        std::string refusal;                  // what a refusal says, at 1000
        std::string batch_market_mark = "", batch_limit_mark = "";  // in a batch; none: no batches
        // A quantity and a price whose value is the minimum itself in decimals, though their
        // product as doubles falls a unit short of it (0.0048 x 625 is 2.9999999999999996).
        double quantity_at_minimum = 0.001, price_at_minimum = 5000;
    };
    const std::string binance_value = "The order value is invalid: 1.0, order value must be greater than: 5.0";
    const std::vector<Market> markets{
        {Exchange::BinanceLinear, "/fapi/v1/order", "type=MARKET", "type=LIMIT", binance_value,
         "%22type%22%3A%22MARKET%22", "%22type%22%3A%22LIMIT%22"},
        {Exchange::BinanceSpot, "/api/v3/order", "type=MARKET", "type=LIMIT",
         "The quantity is invalid: 0.001, quantity must be within: 1e-5, and: 9000.0"},
        {Exchange::BinanceSpotMargin, "/sapi/v1/margin/order", "type=MARKET", "type=LIMIT",
         "The quantity is invalid: 0.001, quantity must be within: 1e-5, and: 9000.0"},
        {Exchange::MexcSpot, "/api/v3/order", "type=MARKET", "type=LIMIT",
         "The quantity is invalid: 0.001, quantity must be within: 0.0001"},
        {Exchange::GateIoSpot, "/api/v4/spot/orders", R"("type":"market")", R"("type":"limit")",
         "The quote amount is invalid: 1.0, quote amount must be greater: Some(3.0)", R"("type":"market")",
         R"("type":"limit")", 0.0048, 625},
        {Exchange::GateIoSpotMargin, "/api/v4/spot/orders", R"("type":"market")", R"("type":"limit")",
         "The quote amount is invalid: 1.0, quote amount must be greater: Some(3.0)", "", "", 0.0048, 625},
    };
    struct Case {
        const char* name;
        bool market;
        double price;
        std::optional<std::string> market_price;
        bool sent;
        bool at_minimum = false;  // the market's quantity and price at its minimum, not 0.001 and `price`
    };
    const std::vector<Case> cases{
        {"a market order at no price", true, 0, std::nullopt, true},
        {"a market order at no price, at the caller's market price", true, 0, "30000", true},
        {"a market order at no price, at a market price that values it below the minimum", true, 0, "1000", false},
        {"a market order at the last price", true, 30000, std::nullopt, true},
        {"a market order at a last price that values it below the minimum", true, 1000, std::nullopt, false},
        {"a market order at the last price, a lower market price beside it", true, 30000, "1000", true},
        {"a limit above the minimum", false, 30000, std::nullopt, true},
        {"a limit below the minimum", false, 1000, std::nullopt, false},
        {"a limit below the minimum, a market price beside it", false, 1000, "30000", false},
        {"a limit exactly at the minimum", false, 0, std::nullopt, true, true},
        {"a market order at a last price that values it exactly at the minimum", true, 0, std::nullopt, true, true},
        {"a market order at no price, at a market price that values it exactly at the minimum", true, 0, "", true,
         true},
    };
    for (const Market& market : markets) {
        for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(fmt::format("{} {} {}", market.exchange, side == OrderSide::Buy ? "buy" : "sell", c.name));
                const double quantity = c.at_minimum ? market.quantity_at_minimum : 0.001;
                // At the minimum, the price is the order's own unless a market price is given.
                const bool priced_at_minimum = c.at_minimum && !c.market_price;
                const std::optional<std::string> market_price =
                    c.at_minimum && c.market_price ? std::optional(fmt::format("{}", market.price_at_minimum))
                                                   : c.market_price;
                zv_core::OrderRequest order = korvane_test::table_order(
                    market.exchange, zv_core::CurrencyPair("BTC", "USDT"), quantity,
                    market_price ? std::optional(zv_core::ExtraParams{{"market_price", *market_price}})
                                 : std::nullopt);
                order.side = side;
                order.order_type = c.market ? zv_core::OrderType::market() : zv_core::OrderType::limit();
                order.price = priced_at_minimum ? market.price_at_minimum : c.price;
                const bool quote_sized =
                    (market.exchange == Exchange::GateIoSpot || market.exchange == Exchange::GateIoSpotMargin) && c.market && side == OrderSide::Buy;
                const Sent alone = sent_by(market.exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
                    auto placed = co_await unified.place_order(order);
                    co_return placed ? std::string() : placed.error().to_string();
                });
                if (quote_sized && order.price == 0 && !market_price) {
                    // Gate.io takes a market buy only as the quote coin it spends: nothing sizes it.
                    EXPECT_TRUE(alone.posts.empty()) << text_of(alone.posts[0]);
                    EXPECT_NE(alone.error.find("is sized in the quote coin and needs a price"), std::string::npos)
                        << alone.error;
                    continue;
                }
                // Gate.io's market buy spends the quote amount it is sized at, held to the minimum
                // quote amount where it is sized (the quote-sized buys' own rule).
                const bool goes_out = c.sent;
                if (!goes_out) {
                    EXPECT_TRUE(alone.posts.empty()) << text_of(alone.posts[0]);
                    if (!quote_sized) EXPECT_NE(alone.error.find(market.refusal), std::string::npos) << alone.error;
                    else EXPECT_NE(alone.error.find("below the pair's minimum quote amount"), std::string::npos)
                        << alone.error;
                } else {
                    ASSERT_EQ(alone.posts.size(), 1u) << alone.error;
                    const RecordedRequest& posted = alone.posts[0];
                    EXPECT_EQ(posted.target.substr(0, posted.target.find('?')), market.path) << text_of(posted);
                    EXPECT_NE(text_of(posted).find(c.market ? market.market_mark : market.limit_mark),
                              std::string::npos)
                        << text_of(posted);
                }
                if (market.batch_market_mark.empty()) continue;
                // In a batch beside an order that goes out: the batch goes out whole, or not at all.
                zv_core::OrderRequest beside = order;
                beside.order_type = zv_core::OrderType::limit();
                beside.price = 30000;
                beside.extra_params.reset();
                beside.client_order_id = zv_core::ClientOrderId(korvane_test::client_text(market.exchange, "c2"));
                const std::vector<zv_core::OrderRequest> both{beside, order};
                const Sent batch = sent_by(market.exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
                    auto placed = co_await unified.place_batch_order(both);
                    co_return placed ? std::string() : placed.error().to_string();
                });
                if (goes_out) {
                    ASSERT_EQ(batch.posts.size(), 1u) << batch.error;
                    EXPECT_NE(text_of(batch.posts[0]).find(c.market ? market.batch_market_mark : market.batch_limit_mark),
                              std::string::npos)
                        << text_of(batch.posts[0]);
                } else {
                    EXPECT_TRUE(batch.posts.empty()) << text_of(batch.posts[0]);
                }
            }
        }
    }
}

// A binance_linear market order that carries no price and no market_price goes out unchecked,
// and Binance values it at its own price: below the symbol's minimum notional Binance refuses it
// (-4164), and that refusal reaches the caller as Binance's, with its code and text. The sweep
// moves Binance's price across the minimum of BTCUSDT (5 USDT) for 0.001 BTC, on both sides;
// reduce-only orders, held to no minimum, go out at every price.
TEST_F(MinimumOrderValue, AMarketOrderWithoutAPriceIsValuedByBinanceWhoseRefusalBelowItsMinimumReachesTheCaller) {
    binance.reply("POST", "/fapi/v1/order", korvane_test::binance_linear_order_json(77, "MARKET", "BUY", "c1", "0"));
    const std::vector<double> binance_prices{1000, 4000, 4999, 5000, 5001, 30000, 90000};
    std::size_t refused = 0, taken = 0;
    for (const double binance_price : binance_prices) {
        binance.set_market_price("BTCUSDT", binance_price);
        for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell}) {
            for (const bool reduce_only : {false, true}) {
                SCOPED_TRACE(fmt::format("Binance's price {}, {}{}", binance_price, side == OrderSide::Buy ? "buy" : "sell",
                                         reduce_only ? ", reduce-only" : ""));
                zv_core::OrderRequest order =
                    korvane_test::table_order(Exchange::BinanceLinear, zv_core::CurrencyPair("BTC", "USDT"), 0.001, std::nullopt);
                order.side = side;
                order.order_type = zv_core::OrderType::market();
                order.price = 0;
                order.reduce_only = reduce_only;
                const Sent sent = sent_by(Exchange::BinanceLinear, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
                    auto placed = co_await unified.place_order(order);
                    co_return placed ? std::string() : placed.error().to_string();
                });
                ASSERT_EQ(sent.posts.size(), 1u) << "korvane leaves the minimum to Binance: " << sent.error;
                const std::string query = korvane_test::target_query(sent.posts[0].target);
                EXPECT_NE(query.find("type=MARKET"), std::string::npos) << query;
                EXPECT_NE(query.find("quantity=0.001"), std::string::npos) << query;
                EXPECT_EQ(query.find("price="), std::string::npos) << "a market order carries no price: " << query;
                if (!reduce_only && 0.001 * binance_price < 5) {
                    ++refused;
                    EXPECT_EQ(sent.error, "An error occurred while calling the exchange's rest API: Type: InvalidOrder "
                                          "Message: Order's notional must be no smaller than 5 (unless you choose reduce "
                                          "only). Code Some(-4164) (the exchange answered 400 Bad Request to POST "
                                          "/fapi/v1/order)");
                } else {
                    ++taken;
                    EXPECT_EQ(sent.error, "");
                }
            }
        }
    }
    binance.forget_market_price("BTCUSDT");
    EXPECT_EQ(refused, 6u) << "below 5000 on both sides, not reduce-only";
    EXPECT_EQ(taken, 22u);
}

// Swept over Gate.io spot's BTC/USDT (a minimum of 3 USDT, amounts of 4 places, prices of 2):
// every quantity from 0.0001 to 0.02 at the prices one tick either side of, and at, where it is
// worth the minimum. A limit goes out exactly when its value in decimals reaches the minimum,
// whatever its product as doubles rounds to.
TEST_F(MinimumOrderValue, ALimitGoesOutExactlyWhenItsDecimalValueReachesTheMinimum) {
    constexpr long long minimum_in_millionths = 3'000'000;  // 3 USDT in units of 10^-4 x 10^-2
    int at_the_minimum = 0;
    for (long long steps = 1; steps <= 200; ++steps) {
        const long long at = (minimum_in_millionths + steps - 1) / steps;  // the lowest price in cents that reaches it
        for (const long long cents : {at - 1, at, at + 1}) {
            const bool reaches = steps * cents >= minimum_in_millionths;
            if (steps * cents == minimum_in_millionths) ++at_the_minimum;
            zv_core::OrderRequest order = korvane_test::table_order(Exchange::GateIoSpot, zv_core::CurrencyPair("BTC", "USDT"),
                                                                    static_cast<double>(steps) / 1e4, std::nullopt);
            order.order_type = zv_core::OrderType::limit();
            order.side = steps % 2 == 0 ? OrderSide::Buy : OrderSide::Sell;
            order.price = static_cast<double>(cents) / 100;
            SCOPED_TRACE(fmt::format("{} at {}", order.quantity, order.price));
            const Sent sent = sent_by(Exchange::GateIoSpot, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
                auto placed = co_await unified.place_order(order);
                co_return placed ? std::string() : placed.error().to_string();
            });
            EXPECT_EQ(sent.posts.size(), reaches ? 1u : 0u) << sent.error;
            if (!reaches) {
                EXPECT_NE(sent.error.find("The quote amount is invalid"), std::string::npos) << sent.error;
            }
        }
    }
    EXPECT_GT(at_the_minimum, 20) << "the sweep holds orders worth the minimum itself";
}

}  // namespace
