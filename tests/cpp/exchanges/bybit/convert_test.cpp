// Bybit records into unified orders, positions, balances and symbol information.
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "exchanges/bybit/convert.hpp"
#include "zv_core/utils/time.hpp"
#include "support/refused_entry.hpp"

namespace {

namespace m = zv_exchanges::bybit::models;
using zv_core::CurrencyPair;
using zv_core::Exchange;
using zv_core::PositionSide;

m::SymbolInfoMap btc_map() {
    zv_core::UnifiedSymbolInfo info;
    info.symbol = CurrencyPair("BTC", "USDT");
    info.exchange = Exchange::BybitLinear;
    return {{"BTCUSDT", info}};
}

std::string error_of(const base::Outcome<zv_core::UnifiedPosition>& r) { return r ? "" : r.error().to_string(); }

TEST(BybitConvert, PositionSideAndMargin) {
    struct Row {
        std::uint8_t index;
        std::string side;
        std::uint8_t trade_mode;
        std::string error;
        PositionSide expected;
    };
    const std::vector<Row> rows = {
        {0, "Buy", 0, "", PositionSide::OneWayLong},      {0, "Sell", 1, "", PositionSide::OneWayShort},
        {2, "Buy", 0, "", PositionSide::HedgeLong},       {1, "Sell", 0, "", PositionSide::HedgeShort},
        {5, "None", 0, "", PositionSide::Closed},         {5, "", 0, "", PositionSide::Closed},
        {5, "Buy", 0, "invalid position index: 5", {}},   {0, "buy", 0, "invalid position index: 0", {}},
        {0, "Buy", 2, "invalid trade mode: 2", {}},
    };
    for (const Row& row : rows) {
        m::PositionInfo rest;
        rest.position_index = row.index;
        rest.side = row.side;
        rest.trade_mode = row.trade_mode;
        rest.symbol = "BTCUSDT";
        m::Position ws;
        ws.position_index = row.index;
        ws.side = row.side;
        ws.trade_mode = row.trade_mode;
        ws.symbol = "BTCUSDT";
        auto from_rest = m::to_unified_positions(rest, Exchange::BybitLinear, btc_map());
        auto from_ws = m::ws_position_to_unified(ws, Exchange::BybitLinear, btc_map());
        EXPECT_EQ(error_of(from_rest), row.error) << int(row.index) << row.side;
        EXPECT_EQ(error_of(from_ws), row.error) << int(row.index) << row.side;
        if (row.error.empty()) {
            EXPECT_EQ(from_rest->position_side, row.expected);
            EXPECT_EQ(from_rest->margin, row.trade_mode == 0 ? zv_core::PositionMargin::Cross
                                                             : zv_core::PositionMargin::Isolated);
        }
    }
}

TEST(BybitConvert, PositionFiguresAndMissingSymbols) {
    m::PositionInfo rest;
    rest.symbol = "BTCUSDT";
    rest.side = "Buy";
    rest.size = 2;
    rest.average_entry_price = 30000;
    auto p = m::to_unified_positions(rest, Exchange::BybitLinear, btc_map());
    EXPECT_EQ(p->leverage, 1);
    EXPECT_EQ(p->initial_margin, 60000);
    EXPECT_EQ(p->updated_time, std::nullopt);
    rest.leverage = 10;
    rest.updated_time = 1700000000000;
    p = m::to_unified_positions(rest, Exchange::BybitLinear, btc_map());
    EXPECT_EQ(p->initial_margin, 6000);
    EXPECT_EQ(base::time::to_unix_millis(*p->updated_time), 1700000000000);
    rest.average_entry_price.reset();
    EXPECT_EQ(m::to_unified_positions(rest, Exchange::BybitLinear, btc_map())->initial_margin, 0);

    // Each conversion checks in its own order.
    rest.trade_mode = 7;
    rest.symbol = "XRPUSDT";
    EXPECT_EQ(error_of(m::to_unified_positions(rest, Exchange::BybitLinear, btc_map())), "invalid trade mode: 7");
    m::Position ws;
    ws.trade_mode = 7;
    ws.symbol = "XRPUSDT";
    EXPECT_EQ(error_of(m::ws_position_to_unified(ws, Exchange::BybitLinear, btc_map())),
              "Cannot find symbol info for XRPUSDT in exchange bybit_linear");
    rest.trade_mode = 0;
    EXPECT_EQ(error_of(m::to_unified_positions(rest, Exchange::BybitLinear, btc_map())),
              "cannot find symbol info for symbol: XRPUSDT");
}

TEST(BybitConvert, OptionPositionsNameTheirContract) {
    m::SymbolInfoMap symbols = btc_map();
    m::Position ws;
    ws.symbol = "BTCUSDT";
    ws.side = "Sell";
    EXPECT_EQ(error_of(m::ws_position_to_unified(ws, Exchange::BybitOption, symbols)).rfind("invalid option info: {", 0),
              0u);
    symbols["BTCUSDT"].option_info = zv_core::UnifiedOptionInfo{
        60000.5, "USDC", zv_core::OptionType::Call, *zv_core::utils::datetime_from_millis(1704441600000)};  // 5 Jan 2024
    auto p = m::ws_position_to_unified(ws, Exchange::BybitOption, symbols);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->symbol, CurrencyPair("BTC", "5JAN24-60000.5-C"));
    // One contract, one name: the pushed position's pair is its orders' symbol.
    const zv_core::ExtraParams contract{
        {"option_price", "60000.5"}, {"option_delivery_date", "1704441600000"}, {"option_type", "call"}};
    EXPECT_EQ(p->symbol.to_exchange_symbol(Exchange::BybitOption),
              m::order_symbol(CurrencyPair("BTC", "USDT"), contract, Exchange::BybitOption));
}

TEST(BybitConvert, OrderSymbols) {
    const CurrencyPair btc("BTC", "USDT");
    const std::string march_29 = "1711699200000";  // 2024-03-29 08:00 UTC
    struct Row {
        std::optional<zv_core::ExtraParams> params;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {zv_core::ExtraParams{{"option_price", "60000"}, {"option_delivery_date", march_29}, {"option_type", "Call"}},
         "BTC-29MAR24-60000-C"},
        {zv_core::ExtraParams{{"option_price", "60000"}, {"option_delivery_date", march_29}, {"option_type", "x"}},
         "BTC-29MAR24-60000-P"},
        {zv_core::ExtraParams{{"option_price", "60000"}, {"option_delivery_date", march_29}}, "BTC-29MAR24-60000-"},
        {zv_core::ExtraParams{{"option_delivery_date", march_29}, {"option_type", "c"}}, "BTC-29MAR24--C"},
        {zv_core::ExtraParams{{"option_delivery_date", "not-a-time"}, {"option_type", "p"}}, "BTC---P"},
        {std::nullopt, "BTC---"},
    };
    for (const Row& row : rows) EXPECT_EQ(m::order_symbol(btc, row.params, Exchange::BybitOption), row.expected);
    EXPECT_EQ(m::order_symbol(btc, std::nullopt, Exchange::BybitLinear), "BTC/USDT");
}

TEST(BybitConvert, OrdersKeepTheirIdsAndRecords) {
    m::Response<m::ReplaceOrderResult> replaced;
    replaced.result = {"1", "a"};
    zv_core::ReplaceOrderRequest request;
    request.currency_pair = CurrencyPair("BTC", "USDT");
    request.order_type = zv_core::OrderType::limit();
    request.time_in_force = zv_core::TimeInForce::FOK;
    request.price = 5;
    auto order = m::replace_to_unified_order(replaced, request, Exchange::BybitLinear);
    EXPECT_EQ(order.time_in_force, std::nullopt);
    EXPECT_EQ(order.order_type, std::nullopt);
    // An amendment's answer acknowledges the request: the order's ids, never the request's
    // values as what Bybit holds.
    EXPECT_EQ(order.exchange_order_id.value, "1");
    EXPECT_EQ(order.client_order_id.value, "a");
    EXPECT_EQ(order.price, std::nullopt);
    EXPECT_EQ(order.quantity, std::nullopt);
    EXPECT_EQ(order.side, std::nullopt);
    EXPECT_EQ(order.orig, replaced.result);

    m::Response<m::CancelOrderResult> cancelled;
    cancelled.result = {"2", "b"};
    auto gone = m::cancel_to_unified_order(cancelled, Exchange::BybitLinear);
    EXPECT_EQ(gone.exchange_order_id.value, "2");
    EXPECT_EQ(gone.symbol, std::nullopt);
    EXPECT_EQ(gone.side, std::nullopt);

    m::GetOrderResult page;
    page.category = "linear";
    EXPECT_TRUE(m::to_unified_orders(page)->empty());
    page.category = "Linear";
    EXPECT_EQ(m::to_unified_orders(page).error().to_string(), "Unknown category: Linear");
    page.category = "spot";
    page.list.resize(2);
    page.list[1].order_id = "second";
    auto orders = m::to_unified_orders(page);
    ASSERT_EQ(orders->size(), 2u);
    EXPECT_EQ((*orders)[1].exchange_order_id.value, "second");
    EXPECT_EQ((*orders)[1].exchange, Exchange::BybitSpot);
    EXPECT_EQ((*orders)[0].orig, (*orders)[1].orig);

    m::Response<m::BatchElements> batch;
    batch.result.list = {base::json::to_value(m::CreateBatchOrderResult{"1", "a", "linear", "BTCUSDT", "1"}),
                         base::json::to_value(m::CreateBatchOrderResult{"2", "b", "linear", "ETHUSDT", "2"})};
    std::vector<zv_core::OrderRequest> requests(2);
    requests[0].currency_pair = zv_core::CurrencyPair("BTC", "USDT");
    requests[0].side = zv_core::OrderSide::Sell;
    requests[0].order_type = zv_core::OrderType::limit();
    requests[0].client_order_id = zv_core::ClientOrderId("a");
    auto batch_orders = m::create_batch_to_unified_orders(batch, requests, Exchange::BybitLinear);
    ASSERT_EQ(batch_orders.size(), 2u);
    EXPECT_EQ(batch_orders[1].symbol, "ETHUSDT");
    EXPECT_EQ(batch_orders[1].orig, base::json::to_value(batch.result.list[1]));

    // A verdict other than 0 in retExtInfo refuses its entry, whatever its place: no exchange id,
    // the request's facts, and the verdict in orig.
    batch.result.list[0] = base::json::to_value(m::CreateBatchOrderResult{"", "a", "", "", ""});
    batch.ret_ext_info["list"] =
        *base::json::parse(R"([{"code":170131,"msg":"Insufficient balance."},{"code":0,"msg":"OK"}])");
    batch_orders = m::create_batch_to_unified_orders(batch, requests, Exchange::BybitLinear);
    ASSERT_EQ(batch_orders.size(), 2u);
    korvane_test::expect_refused_entry(batch_orders[0], "a", "BTCUSDT", zv_core::OrderSide::Sell,
                                       zv_core::OrderType::limit());
    EXPECT_EQ(base::json::write(batch_orders[0].orig),
              R"({"category":"","code":170131,"createAt":"","msg":"Insufficient balance.","orderId":"","orderLinkId":"a","symbol":""})");
    EXPECT_EQ(batch_orders[1].exchange_order_id.value, "2");
    EXPECT_EQ(batch_orders[1].symbol, "ETHUSDT");
}

TEST(BybitConvert, BalancesFlattenAccountsThenCoins) {
    m::GetBalanceResult result;
    for (int accounts = 0; accounts < 2; ++accounts) {
        m::GetBalanceFullData account;
        account.total_initial_margin = 10.0 * (accounts + 1);
        for (int coins = 0; coins < 3 - accounts; ++coins) {
            m::GetBalanceData coin;
            coin.coin = std::to_string(accounts) + "-" + std::to_string(coins);
            account.coin.push_back(coin);
        }
        result.list.push_back(account);
    }
    result.list.push_back({});
    auto balances = m::to_unified_balance(result, Exchange::BybitLinear);
    ASSERT_EQ(balances->size(), 5u);
    EXPECT_EQ((*balances)[2].coin, "0-2");
    EXPECT_EQ((*balances)[3].coin, "1-0");
    EXPECT_EQ((*balances)[3].initial_margin, 20);
    EXPECT_EQ((*balances)[3].margin_balance, std::nullopt);
    EXPECT_EQ((*balances)[0].wallet_balance, 0);
}

TEST(BybitConvert, AvailableBalanceIsTheWithdrawableAmountOrWhatNothingHolds) {
    // One coin of the wallet answer; "availableToWithdraw" is empty on unified accounts since
    // January 2025, a number on classic ones.
    const auto coin = [](std::string_view withdraw, std::string_view order_im, std::string_view position_im,
                         std::string_view locked) {
        std::string text = R"({"coin":"USDT","equity":"1","usdValue":"1","walletBalance":"100","borrowAmount":"",)"
                           R"("availableToBorrow":"","accruedInterest":"","totalPositionMM":"","unrealisedPnl":"",)"
                           R"("cumRealisedPnl":"","bonus":"0")";
        for (const auto& [key, value] : {std::pair{"availableToWithdraw", withdraw}, std::pair{"totalOrderIM", order_im},
                                         std::pair{"totalPositionIM", position_im}, std::pair{"locked", locked}})
            if (!value.empty()) text += fmt::format(R"(,"{}":{})", key, value);
        return text + "}";
    };
    struct Row {
        std::string what;
        std::string coin;
        double available;
    };
    const std::vector<Row> rows = {
        {"a number is taken as it is", coin(R"("12.5")", R"("1")", R"("2")", R"("42")"), 12.5},
        {"a number 0 is taken too", coin(R"("0")", R"("")", R"("")", ""), 0},
        {"a JSON number", coin("7", R"("")", R"("")", ""), 7},
        {"empty: the wallet less locked, position and order margin", coin(R"("")", R"("4.25")", R"("20.5")", R"("10")"), 65.25},
        {"null, every hold empty", coin("null", R"("")", R"("")", R"("")"), 100},
        {"left out, with nothing held and no locked member", coin("", "", "", ""), 100},
        {"decimal figures subtract exactly", coin(R"("")", R"("0.1")", R"("0.2")", ""), 99.7},
        {"held beyond the wallet gives 0, never less", coin(R"("")", R"("30")", R"("60")", R"("20")"), 0},
        {"UNKNOWN holds no number", coin(R"("UNKNOWN")", R"("")", R"("1")", ""), 99},
    };
    for (const Row& row : rows) {
        auto read = base::json::from_str<m::GetBalanceData>(row.coin);
        ASSERT_TRUE(read) << row.what << ": " << read.error().to_string();
        EXPECT_EQ(m::available_balance_of(*read), row.available) << row.what;
        m::GetBalanceResult result;
        result.list.push_back({});
        result.list[0].coin.push_back(*read);
        EXPECT_EQ(m::to_unified_balance(result, Exchange::BybitLinear)->at(0).available_balance, row.available) << row.what;
    }
}

TEST(BybitConvert, SymbolInformationPerMarket) {
    m::GetFuturesSymbolResult futures;
    futures.category = "linear";
    m::GetFuturesSymbolData instrument;
    instrument.symbol = "BTCUSDT";
    instrument.base_coin = "BTC";
    instrument.quote_coin = "USDT";
    instrument.lot_size_filter = {100, 0.001, 0.01, 100};
    instrument.price_filter = {0.1, 1000, 0.5};
    futures.list = {instrument, instrument};
    futures.list[1].price_filter.tick_size = 10;
    auto linear = m::to_unified_futures_symbol_info(futures);
    ASSERT_EQ(linear->size(), 1u);
    const zv_core::UnifiedSymbolInfo& btc = linear->at("BTCUSDT");
    EXPECT_EQ(btc.quantity_precision, 3);
    EXPECT_EQ(btc.price_precision, 0) << "the later duplicate wins";
    EXPECT_EQ(btc.min_amount, 1.0);
    EXPECT_EQ(btc.max_amount, std::numeric_limits<double>::max());
    for (std::string category : {"Linear", "spot"}) {
        futures.category = category;
        EXPECT_EQ(m::to_unified_futures_symbol_info(futures).error().to_string(), "Unknown category: " + category);
    }
    futures.category = "inverse";
    EXPECT_EQ(m::to_unified_futures_symbol_info(futures)->at("BTCUSDT").exchange, Exchange::BybitInverse);

    m::GetSpotSymbolResult spot;
    spot.list.push_back({"BTCUSDT", "BTC", "USDT", "0", "Trading", {0.000001, 0.01, 0.0001, 100, 5, 1e6}, {0.01}});
    auto spot_info = m::to_unified_spot_symbol_info(spot)->at("BTCUSDT");
    EXPECT_EQ(spot_info.quantity_precision, 6);
    EXPECT_EQ(spot_info.price_precision, 2);
    EXPECT_EQ(spot_info.min_amount, 5);
    EXPECT_EQ(spot_info.exchange, Exchange::BybitSpot);

    struct OptionRow {
        std::string symbol;
        std::string type;
        std::string error;
    };
    const std::vector<OptionRow> options = {
        {"BTC-29MAR24-60000-C", "CALL", ""},
        {"BTC-29MAR24-60000-C-USDT", "", ""},
        {"BTC-29MAR24-60000", "Call", "Failed to extract option info from symbol BTC-29MAR24-60000"},
        {"BTC-29MAR24-X-C", "Call", "invalid float literal"},
    };
    for (const OptionRow& row : options) {
        m::GetOptionSymbolResult result;
        m::GetOptionSymbolData option;
        option.symbol = row.symbol;
        option.options_type = row.type;
        option.delivery_time = 1711699200000;
        option.lot_size_filter = {10, 0.01, 0.01};
        option.price_filter = {5, 1e6, 5};
        result.list.push_back(option);
        auto converted = m::to_unified_option_symbol_info(result);
        EXPECT_EQ(converted ? "" : converted.error().to_string(), row.error) << row.symbol;
        if (!converted) continue;
        const auto& info = converted->at(row.symbol);
        EXPECT_EQ(info.option_info->price, 60000);
        EXPECT_EQ(info.option_info->option_type,
                  row.type == "CALL" ? zv_core::OptionType::Call : zv_core::OptionType::Put);
        EXPECT_EQ(base::time::to_unix_millis(info.option_info->delivery_time), 1711699200000);
        EXPECT_EQ(info.quantity_precision, 2);
    }
}

}  // namespace
