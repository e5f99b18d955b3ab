// A market buy that a market takes only in the quote coin (OKX spot margin, Gate.io spot and spot
// margin, GMEX) spends the quantity asked times the price it is sized at, on the quote coin's own
// places (never the base coin's), and at least the pair's own minimum quote amount in its quote
// coin where the venue gives one, or it is refused before anything is sent, naming the amount and
// the minimum. An amount of nothing is refused whatever the minimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/every_market.hpp"
#include "exchanges/okx/okx_fixture.hpp"
#include "support/gateio_mock.hpp"
#include "support/gmex_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace {

using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Exchange;

korvane_test::OkxInstrument okx_spot(std::string id, std::string base, std::string tick, std::string min_size,
                                     std::string quote = "USDT") {
    korvane_test::OkxInstrument out = okx_test::spot_btc();
    out.inst_id = std::move(id);
    out.base_ccy = std::move(base);
    out.quote_ccy = std::move(quote);
    out.tick_sz = std::move(tick);
    out.lot_sz = min_size;
    out.min_sz = std::move(min_size);
    return out;
}

/// A Gate.io pair whose minimum quote amount is null, which Gate.io documents as no limit.
std::string gateio_pair_without_quote_minimum(std::string_view base, std::string_view quote, unsigned amount_places,
                                              unsigned quote_places) {
    std::string pair = korvane_test::gateio_currency_pair(base, quote, "0.0001", "", amount_places, quote_places);
    const std::string unset = R"("min_quote_amount":"")";
    return pair.replace(pair.find(unset), unset.size(), R"("min_quote_amount":null)");
}

class QuoteSizedBuys : public ::testing::Test, protected korvane_test::EveryMarket {
protected:
    static void SetUpTestSuite() {
        korvane_test::trust_test_ca();
        korvane_test::EveryMarket::keep_for_suite();
    }
    static void TearDownTestSuite() { korvane_test::EveryMarket::end_suite(); }

    QuoteSizedBuys() {
        // Low-priced coins have a whole minimum size: DOGE trades in tens.
        okx.route("/api/v5/public/instruments", [](const RecordedRequest& request) {
            const std::string query = korvane_test::target_query(request.target);
            std::string list = "[]";
            if (query.find("instType=SPOT") != std::string::npos)
                list = okx_test::list_of({okx_test::spot_btc(), okx_spot("DOGE-USDT", "DOGE", "0.00001", "10"),
                                          okx_spot("ETH-USDT", "ETH", "0.01", "0.1"),
                                          okx_spot("ETH-BTC", "ETH", "0.00001", "0.0001", "BTC")});
            return MockReply::text(200, korvane_test::okx_ok(list));
        });
        // Gate.io: base places, then the quote coin's places (the pair's "precision").
        gate.reply("GET", "/api/v4/spot/currency_pairs/",
                   "[" + korvane_test::gateio_currency_pair("BTC", "USDT", "0.0001", "3", 4, 2) + "," +
                       korvane_test::gateio_currency_pair("DOGE", "USDT", "1", "1", 0, 6) + "," +
                       gateio_pair_without_quote_minimum("ETH", "BTC", 4, 6) + "]");
        // GMEX gives 0 as DOGE's minimum total.
        gmex->reply("/api/open/exchange/getMarketList",
                    korvane_test::gmex_market_list({"[" + korvane_test::gmex_market("BTC/USDT", "0.0001", "30000") +
                                                    "," + korvane_test::gmex_market("DOGE/USDT", "1", "0.15", "0") +
                                                    "]"}));
    }

    /// The body of the one order `order` sent on `exchange` (none when nothing was placed), and the
    /// error text of the placement ("" on success).
    std::pair<std::optional<std::string>, std::string> place(Exchange exchange, const zv_core::OrderRequest& order) {
        const auto& unified = client(exchange);
        const auto before = requests_by_mock();
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        const std::string error = runner.run([&]() -> boost::asio::awaitable<std::string> {
            auto placed = co_await unified.place_order(order);
            co_return placed ? std::string() : placed.error().to_string();
        }());
        const auto after = requests_by_mock();
        for (std::size_t i = 0; i < after.size(); ++i)
            for (std::size_t j = before[i].size(); j < after[i].size(); ++j)
                if (after[i][j].method == "POST") return {after[i][j].body, error};
        return {std::nullopt, error};
    }
};

TEST_F(QuoteSizedBuys, AQuoteAmountIsOnTheQuoteCoinsPlacesAndMeetsThePairsOwnMinimum) {
    struct Row {
        Exchange exchange;
        std::string base, quote;
        double quantity;
        double price;
        std::string field;  // the member that carries the quote amount
        std::string sent;   // the amount's text; "" : refused unsent
        std::string refusal = "";
    };
    const std::vector<Row> rows = {
        // A whole minimum size never cuts the quote amount to whole units.
        {Exchange::OkxSpotMargin, "DOGE", "USDT", 10, 0.15, "sz", "1.5"},
        {Exchange::OkxSpotMargin, "DOGE", "USDT", 100, 0.1537, "sz", "15.37"},
        {Exchange::OkxSpotMargin, "ETH", "USDT", 0.5, 3456.78, "sz", "1728.39"},
        // On the tick's places: 65.43217 buys the quantity to within one step, 65.45 rounds up.
        {Exchange::OkxSpotMargin, "BTC", "USDT", 0.001, 65432.17, "sz", "65.4"},
        {Exchange::OkxSpotMargin, "BTC", "USDT", 0.001, 65449.5, "sz", "65.4"},
        {Exchange::OkxSpotMargin, "BTC", "USDT", 0.001, 65450.5, "sz", "65.5"},
        // OKX's instrument gives no minimum quote amount: what is worth less than 1 of the quote
        // coin goes out, in BTC as in USDT.
        {Exchange::OkxSpotMargin, "DOGE", "USDT", 10, 0.05, "sz", "0.5"},
        {Exchange::OkxSpotMargin, "ETH", "BTC", 0.5, 0.05, "sz", "0.025"},
        {Exchange::OkxSpotMargin, "ETH", "BTC", 0.0001, 0.00004, "sz", "",
         "The market buy of 0.0001 ETH/BTC on okx_spot_margin spends 0 in the quote coin at 0.00004 (to its step of "
         "0.00001), which buys nothing (the pair has no minimum quote amount): nothing was sent"},
        // Gate.io's quote precision, never all the product's places.
        {Exchange::GateIoSpot, "BTC", "USDT", 0.0013, 65432.17, "amount", "85.06"},
        {Exchange::GateIoSpotMargin, "BTC", "USDT", 0.0013, 65432.17, "amount", "85.06"},
        {Exchange::GateIoSpot, "DOGE", "USDT", 10, 0.15, "amount", "1.5"},
        {Exchange::GateIoSpot, "DOGE", "USDT", 6, 0.15, "amount", "",
         "The market buy of 6 DOGE/USDT on gate_io_spot spends 0.9 in the quote coin at 0.15, below the pair's "
         "minimum quote amount of 1: nothing was sent"},
        // A null minimum quote amount is no limit.
        {Exchange::GateIoSpot, "ETH", "BTC", 0.5, 0.05, "amount", "0.025"},
        {Exchange::GateIoSpotMargin, "ETH", "BTC", 0.5, 0.05, "amount", "0.025"},
        {Exchange::GateIoSpotMargin, "ETH", "BTC", 0.0001, 0.000001, "amount", "",
         "The market buy of 0.0001 ETH/BTC on gate_io_spot_margin spends 0 in the quote coin at 0.000001 (to its "
         "step of 0.000001), which buys nothing (the pair has no minimum quote amount): nothing was sent"},
        {Exchange::GmexSpot, "BTC", "USDT", 0.0013, 65432.17, "amount", "85.06"},
        {Exchange::GmexSpot, "BTC", "USDT", 0.00001, 65432.17, "amount", "",
         "The market buy of 0.00001 BTC/USDT on gmex_spot spends 0.65 in the quote coin at 65432.17, below the "
         "pair's minimum quote amount of 1: nothing was sent"},
        // DOGE's minimum total of 0: a buy of 0.0015 USDT is 0 on two places.
        {Exchange::GmexSpot, "DOGE", "USDT", 10, 0.15, "amount", "1.5"},
        {Exchange::GmexSpot, "DOGE", "USDT", 100, 0.15, "amount", "15"},
        {Exchange::GmexSpot, "DOGE", "USDT", 0.01, 0.15, "amount", "",
         "The market buy of 0.01 DOGE/USDT on gmex_spot spends 0 in the quote coin at 0.15 (to its step of 0.01), "
         "which buys nothing (the pair has no minimum quote amount): nothing was sent"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(fmt::format("{} {} {}/{} at {}", row.exchange, row.quantity, row.base, row.quote, row.price));
        zv_core::OrderRequest order;
        order.currency_pair = CurrencyPair(row.base, row.quote);
        order.side = zv_core::OrderSide::Buy;
        order.order_type = zv_core::OrderType::market();
        order.quantity = row.quantity;
        order.price = row.price;
        const auto [body, error] = place(row.exchange, order);
        if (row.sent.empty()) {
            EXPECT_FALSE(body) << *body;
            EXPECT_EQ(error, "An error occurred while calling the exchange's rest API: " + row.refusal);
            continue;
        }
        ASSERT_TRUE(body) << "nothing placed: " << error;
        auto parsed = base::json::parse(*body);
        ASSERT_TRUE(parsed && parsed->is_object()) << *body;
        const base::json::Value* amount = parsed->find(row.field);
        ASSERT_NE(amount, nullptr) << *body;
        EXPECT_EQ(base::json::write(*amount), "\"" + row.sent + "\"") << *body;
    }
}

}  // namespace
