#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "exchanges/shared/conversions.hpp"
#include "exchanges/gmex/identity.hpp"
#include "exchanges/okx/models.hpp"
#include "support/refused_entry.hpp"

namespace {

using namespace zv_exchanges::conversions;
using zv_core::Exchange;
using zv_core::UnifiedBalance;
using zv_core::UnifiedOrderBookLevel;
using zv_core::UnifiedSpotMarginInfo;
constexpr double max_double = 1.7976931348623157e308;

// ---- wire rows as the market clients read them --------------------------------------------------

struct MarginAsset {
    std::string asset_name;
    double user_min_borrow;
    bool is_borrowable;
};
struct UserAsset {
    std::string asset;
    double borrowed;
    double net_asset;
};
struct HourlyRate {
    std::string asset;
    double next_hourly_interest_rate;
};
struct CoinBalance {
    std::string coin;
    double free;
    double locked;
};
struct AssetData {
    std::string asset;
    double wallet_balance;
    double available_balance;
};
struct CollateralInfo {
    std::string currency;
    double hourly_borrow_rate;
    double max_borrowing_amount;
    double borrow_amount;
    double available_to_borrow;
    bool borrowable;
};
struct ParadigmLevel {
    zv_core::LevelAction action;
    double amount_decimal;
    double price;
};
struct BookEntry {
    double price;
    double size;
};
struct OkxBook {
    std::vector<BookEntry> bids;
    std::vector<BookEntry> asks;
};
struct LoanQuota {
    std::string currency;
    double quota;
    double rate;
};
struct GatePair {
    std::string base;
    std::string quote;
    int amount_precision;
    int precision;
    std::optional<double> min_base_amount;
    std::optional<double> min_quote_amount;
};
struct GateBook {
    std::uint64_t id;
    std::vector<BookEntry> bids;
    std::vector<BookEntry> asks;
};
struct GateMarginCurrency {
    std::string name;
    double rate;
    double min_borrow_amount;
    double user_max_borrow_amount;
    int status;
};
struct CopyTradeResponse {
    std::string order_id;
    std::string order_link_id;
    bool operator==(const CopyTradeResponse&) const = default;
};

TEST(SpotMarginConversion, BinanceJoinsByExactNameFirstMatchAndDefaultsToZero) {
    const std::vector<UserAsset> users{{"btc", 9, 9}, {"BTC", 1.5, 3.0}, {"BTC", 7, 7}};
    const std::vector<HourlyRate> rates{{"ETH", 0.5}, {"BTC", 0.0001}, {"BTC", 0.9}};
    struct Case {
        MarginAsset asset;
        UnifiedSpotMarginInfo expected;
    };
    const std::vector<Case> cases{
        {{"BTC", 0.001, true}, {max_double, 0.001, 1.5, 3.0, 0.0001, "BTC", Exchange::BinanceSpotMargin, true}},
        {{"DOGE", 10, false}, {max_double, 10, 0, 0, 0, "DOGE", Exchange::BinanceSpotMargin, false}},
    };
    for (const Case& c : cases) {
        auto info = binance_spot_margin_info<MarginAsset, UserAsset, HourlyRate>(c.asset, users, rates,
                                                                                 Exchange::BinanceSpotMargin);
        EXPECT_EQ(info, c.expected) << c.asset.asset_name;
    }
}

TEST(SpotMarginConversion, BybitCollateralListInOrder) {
    const std::vector<CollateralInfo> list{{"USDT", 0.00001, 5000, 100, 4900, true}, {"ETH", 0.0002, 0, 0, 0, false}};
    EXPECT_EQ(bybit_spot_margin_info<CollateralInfo>(list, Exchange::BybitSpotMargin),
              (std::vector<UnifiedSpotMarginInfo>{{5000, 0, 100, 4900, 0.00001, "USDT", Exchange::BybitSpotMargin, true},
                                                  {0, 0, 0, 0, 0.0002, "ETH", Exchange::BybitSpotMargin, false}}));
    EXPECT_TRUE(bybit_spot_margin_info<CollateralInfo>({}, Exchange::BybitSpotMargin).empty());
}

TEST(SpotMarginConversion, OkxQuotaBorrowableUnlessZero) {
    const std::vector<std::pair<double, bool>> cases{
        {0.0, false}, {250.0, true}, {std::numeric_limits<double>::quiet_NaN(), true}};
    for (const auto& [quota, borrowable] : cases) {
        auto info = okx_spot_margin_info(LoanQuota{"BTC", quota, 0.24}, Exchange::OkxSpotMargin);
        EXPECT_EQ(info.borrowable, borrowable) << quota;
        EXPECT_DOUBLE_EQ(info.hourly_interest_rate, 0.01);
        EXPECT_EQ(info.coin, "BTC");
        EXPECT_EQ(info.min_borrow_amount + info.borrowed_amount + info.available_to_borrow, 0.0);
    }
}

TEST(SpotMarginConversion, GateIoJoinsTheCallersRecord) {
    const std::map<std::string, std::tuple<double, double, double>> by_name{{"USDT", {40.0, 99.0, 2.5}}};
    EXPECT_EQ(gateio_spot_margin_info(GateMarginCurrency{"USDT", 0.0003, 1, 500, 1}, by_name, Exchange::GateIoSpotMargin),
              (UnifiedSpotMarginInfo{500, 1, 2.5, 40, 0.0003, "USDT", Exchange::GateIoSpotMargin, true}));
    EXPECT_EQ(gateio_spot_margin_info(GateMarginCurrency{"SHIB", 0.1, 2, 0, 0}, by_name, Exchange::GateIoSpotMargin),
              (UnifiedSpotMarginInfo{0, 2, 0, 0, 0.1, "SHIB", Exchange::GateIoSpotMargin, false}));
}

TEST(BalanceConversion, RowsToBalances) {
    EXPECT_EQ(binance_coin_balance(CoinBalance{"BTC", 1.5, 0.5}, Exchange::BinanceSpot),
              (UnifiedBalance{Exchange::BinanceSpot, "BTC", 2.0, 1.5, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(binance_coin_balance(CoinBalance{"ETH", 0, 0}, Exchange::BinanceSpotMargin),
              (UnifiedBalance{Exchange::BinanceSpotMargin, "ETH", 0, 0, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(futures_asset_balance(AssetData{"USDT", 10, 7}, Exchange::BitmartInverse),
              (UnifiedBalance{Exchange::BitmartInverse, "USDT", 10, 7, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(OrderBookConversion, LevelsKeepOrderAndTheirAction) {
    using zv_core::LevelAction;
    EXPECT_EQ(paradigm_level(ParadigmLevel{LevelAction::Remove, 3, 100}), (UnifiedOrderBookLevel{100, 3, LevelAction::Remove}));

    EXPECT_EQ(levels_from_entries(std::vector<BookEntry>{{7, 1}, {6, 3}}, LevelAction::Update),
              (std::vector<UnifiedOrderBookLevel>{{7, 1, LevelAction::Update}, {6, 3, LevelAction::Update}}));

    const OkxBook book{{{101, 2}, {100, 1}}, {}};
    const auto time = base::time::from_unix_millis(1'700'000'000'123).value();
    auto snapshot = okx_order_book(book, zv_core::CurrencyPair("BTC", "USDT"), time, Exchange::OkxSpot);
    EXPECT_EQ(snapshot.bids, (std::vector<UnifiedOrderBookLevel>{{101, 2, std::nullopt}, {100, 1, std::nullopt}}));
    EXPECT_TRUE(snapshot.asks.empty());
    EXPECT_EQ(snapshot.timestamp, time);
    EXPECT_EQ(snapshot.update_id, std::nullopt);
    EXPECT_EQ(snapshot.exchange, Exchange::OkxSpot);
    EXPECT_EQ(snapshot.symbol, zv_core::CurrencyPair("BTC", "USDT"));

    const auto now = base::time::from_unix_millis(1'000).value();
    auto gate = gateio_order_book(GateBook{77, {{5, 1}}, {{6, 2}}}, zv_core::CurrencyPair("ETH", "USDT"),
                                  Exchange::GateIoSpotMargin, now);
    EXPECT_EQ(gate.update_id, 77u);
    EXPECT_EQ(gate.timestamp, now);
    EXPECT_EQ(gate.asks, (std::vector<UnifiedOrderBookLevel>{{6, 2, std::nullopt}}));
    EXPECT_EQ(gate.exchange, Exchange::GateIoSpotMargin);
}

TEST(SymbolInfoConversion, GateIoSpotMarginPairDefaults) {
    auto bare = gateio_symbol_info(GatePair{"BTC", "USDT", 4, 3, std::nullopt, std::nullopt}, Exchange::GateIoSpotMargin);
    EXPECT_EQ(bare.symbol, zv_core::CurrencyPair("BTC", "USDT"));
    EXPECT_EQ(bare.quantity_precision, 4);
    EXPECT_EQ(bare.price_precision, 3);
    EXPECT_DOUBLE_EQ(bare.tick_size, 0.001);
    EXPECT_EQ(bare.min_qty, 0.0);
    EXPECT_EQ(bare.min_amount, 1.0);
    EXPECT_EQ(bare.max_qty, max_double);
    EXPECT_EQ(bare.max_amount, max_double);
    EXPECT_EQ(bare.option_info, std::nullopt);
    EXPECT_EQ(bare.quanto_multiplier, std::nullopt);
    EXPECT_EQ(bare.exchange, Exchange::GateIoSpotMargin);

    auto given = gateio_symbol_info(GatePair{"ETH", "USDT", 2, 0, 0.01, 3.0}, Exchange::GateIoSpot);
    EXPECT_EQ(given.exchange, Exchange::GateIoSpot);
    EXPECT_EQ(given.tick_size, 1.0);
    EXPECT_EQ(given.min_qty, 0.01);
    EXPECT_EQ(given.min_amount, 3.0);
}

/// The elements of an OKX batch answer's "data".
std::vector<base::json::Value> okx_elements(std::string_view list) { return base::json::parse(list)->elements(); }

TEST(OrderConversion, OkxBatchResultsKeepIdsAndOrder) {
    using zv_exchanges::okx::models::CreateBatchOrderResult;
    const std::vector<zv_core::OrderRequest> none;
    auto orders = okx_batch_orders<CreateBatchOrderResult>(
        okx_elements(R"([{"ordId":"1","clOrdId":"a","tag":"","sCode":"0","sMsg":""},{"ordId":"2","clOrdId":"b"}])"), none,
        Exchange::OkxSpotMargin);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].exchange_order_id.value, "2");
    EXPECT_EQ(orders[1].client_order_id.value, "b");
    EXPECT_EQ(base::json::write(orders[1].orig), base::json::write(base::json::to_value(CreateBatchOrderResult{{"2", "b"}})));
    EXPECT_EQ(orders[1].exchange, Exchange::OkxSpotMargin);
    EXPECT_EQ(orders[1].symbol, std::nullopt);
    EXPECT_EQ(orders[1].price, std::nullopt);
    EXPECT_TRUE(okx_batch_orders<CreateBatchOrderResult>({}, none, Exchange::OkxSpot).empty());
}

// A refused result (a code other than "0") takes the request at its own place, not the last one;
// so does a taken one that does not read as its record, with its "ordId" and itself as orig.
TEST(OrderConversion, OkxRefusedBatchResultsKeepTheirRequestsFacts) {
    using zv_exchanges::okx::models::CreateBatchOrderResult;
    std::vector<zv_core::OrderRequest> requests(3);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        requests[i].currency_pair = zv_core::CurrencyPair(i == 1 ? "ETH" : "BTC", "USDT");
        requests[i].client_order_id = zv_core::ClientOrderId("c" + std::to_string(i));
    }
    requests[1].side = zv_core::OrderSide::Sell;
    requests[1].order_type = zv_core::OrderType::limit();
    const std::string unreadable = R"({"ordId":"9","clOrdId":"c2","sCode":0})";
    auto orders = okx_batch_orders<CreateBatchOrderResult>(
        okx_elements(R"([{"ordId":"7","clOrdId":"c0"},{"ordId":"","clOrdId":"c1","sCode":"51008","sMsg":"low"},)" +
                     unreadable + "]"),
        requests, Exchange::OkxLinear);
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].exchange_order_id.value, "7");
    korvane_test::expect_refused_entry(orders[1], "c1", "ETH/USDT", zv_core::OrderSide::Sell, zv_core::OrderType::limit());
    EXPECT_EQ(base::json::write(orders[1].orig),
              R"({"order_id":"","order_link_id":"c1","tag":null,"s_code":"51008","s_msg":"low"})");
    EXPECT_EQ(orders[1].price, std::nullopt);
    EXPECT_EQ(orders[2].exchange_order_id.value, "9");
    EXPECT_EQ(orders[2].client_order_id.value, "c2");
    EXPECT_EQ(orders[2].symbol, "BTC/USDT");
    EXPECT_EQ(base::json::write(orders[2].orig), unreadable);
}

// OKX answers a batch entry it may have taken all the same with 50004 (a time-out that "does
// not mean that the request was successful or failed") or 51149: such an entry keeps the
// request's facts but never the empty id of a refused one, or a retry would place it twice.
TEST(OrderConversion, OkxBatchEntriesOfUnknownFateAreNeverRefused) {
    using zv_exchanges::okx::models::CancelBatchOrderResult;
    using zv_exchanges::okx::models::CreateBatchOrderResult;
    std::vector<zv_core::OrderRequest> requests(4);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        requests[i].currency_pair = zv_core::CurrencyPair("BTC", "USDT");
        requests[i].client_order_id = zv_core::ClientOrderId("c" + std::to_string(i));
    }
    auto orders = okx_batch_orders<CreateBatchOrderResult>(
        okx_elements(R"([{"ordId":"","clOrdId":"c0","sCode":"50004","sMsg":"Endpoint request timeout"},)"
                     R"({"ordId":"","clOrdId":"c1","sCode":"51149","sMsg":"Order timed out"},)"
                     R"({"ordId":"","clOrdId":"c2","sCode":"51008","sMsg":"low"},)"
                     R"({"ordId":"","clOrdId":"c3","sCode":50004,"extra":[]}])"),
        requests, Exchange::OkxLinear);
    ASSERT_EQ(orders.size(), 4u);
    const std::string unknown(zv_exchanges::batch_entries::unknown_exchange_id);
    for (std::size_t i : {0u, 1u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(orders[i].exchange_order_id.value, unknown);
        EXPECT_EQ(orders[i].client_order_id.value, "c" + std::to_string(i));
        EXPECT_EQ(orders[i].symbol, "BTC/USDT");
    }
    EXPECT_EQ(base::json::write(orders[0].orig),
              R"({"order_id":"","order_link_id":"c0","tag":null,"s_code":"50004","s_msg":"Endpoint request timeout"})");
    korvane_test::expect_refused_entry(orders[2], "c2", "BTC/USDT", zv_core::OrderSide::Buy, zv_core::OrderType::market());

    std::vector<zv_core::CancelOrderRequest> cancels(1);
    cancels[0].currency_pair = zv_core::CurrencyPair("BTC", "USDT");
    cancels[0].order_id = zv_core::ClientOrderId("c0");
    auto cancelled = okx_batch_orders<CancelBatchOrderResult>(
        okx_elements(R"([{"ordId":"","clOrdId":"c0","sCode":"50004","sMsg":"Endpoint request timeout"}])"), cancels,
        Exchange::OkxLinear);
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].exchange_order_id.value, unknown);
}

TEST(OrderConversion, BybitCopyTradeOrders) {
    zv_core::OrderRequest request;
    request.currency_pair = zv_core::CurrencyPair("BTC", "USDT");
    request.side = zv_core::OrderSide::Sell;
    request.order_type = zv_core::OrderType::limit();
    request.time_in_force = zv_core::TimeInForce::IOC;
    request.quantity = 0.5;
    request.price = 30000;
    request.reduce_only = true;
    auto placed = bybit_copy_trade_placed_order(request, CopyTradeResponse{"X1", "L1"}, Exchange::BybitCopyTrade);
    EXPECT_EQ(placed.exchange_order_id.value, "X1");
    EXPECT_EQ(placed.client_order_id.value, "L1");
    EXPECT_EQ(placed.symbol, "BTC/USDT");
    EXPECT_EQ(placed.price, 30000);
    EXPECT_EQ(placed.quantity, 0.5);
    EXPECT_EQ(placed.side, zv_core::OrderSide::Sell);
    EXPECT_EQ(placed.time_in_force, zv_core::TimeInForce::IOC);
    EXPECT_EQ(placed.order_type, zv_core::OrderType::limit());
    EXPECT_EQ(placed.is_reduce_only, true);

    auto closed = bybit_copy_trade_closed_order(CopyTradeResponse{"X2", "L2"}, request.currency_pair, Exchange::BybitCopyTrade);
    EXPECT_EQ(closed.symbol, "BTC/USDT");
    EXPECT_EQ(closed.orig, (CopyTradeResponse{"X2", "L2"}));
    EXPECT_EQ(closed.price, std::nullopt);
    EXPECT_EQ(closed.side, std::nullopt);
    EXPECT_EQ(closed.is_reduce_only, std::nullopt);
}

TEST(ConversionTexts, MissingSymbols) {
    EXPECT_EQ(symbol_info_not_found("BTCUSDT").to_string(), "cannot find symbol info for symbol: BTCUSDT");
    EXPECT_EQ(symbol_not_found("XBTUSDM").to_string(), "Symbol XBTUSDM not found");
}

TEST(GmexIdentity, ChannelTextsIdsAndCacheKeys) {
    using namespace zv_exchanges::gmex;
    EXPECT_EQ(to_string(Channel::Rest), "rest");
    EXPECT_EQ(to_string(Channel::WebsocketPublic), "websocket-public");
    EXPECT_EQ(to_string(Channel::WebsocketPrivate), "websocket-private");
    EXPECT_EQ(client_id(Market::Spot), "gmex-spot");
    EXPECT_EQ(channel_client_id(Market::Spot, Channel::Rest), "gmex-spot-rest");
    EXPECT_EQ(channel_client_id(Market::Spot, Channel::WebsocketPrivate), "gmex-spot-websocket-private");
    EXPECT_EQ(cache_key(Market::Spot, Channel::Rest, "api.gmex.io", "symbol_info"), "gmex-spot-rest_api.gmex.io_symbol_info");
}

}  // namespace
