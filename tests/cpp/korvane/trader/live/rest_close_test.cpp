// close() in a live run on every futures and option market whose positions korvane reads over
// REST, through each market's own client against its exchange's local mock: the position is the
// one the exchange holds at the call, and the close is one reduce-only order for that quantity, in
// the exchange's own units and its own form of reduce-only, in one-way and in hedge mode: a market
// order, or on OKX's options, which take no market orders, an IOC limit at the edge of OKX's price
// band. Where a market has no such close, it is refused before anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/time.hpp"
#include "base/json/json.hpp"
#include "korvane/strategy/live_strategy.hpp"
#include "korvane/trader/live/exchange_trader.hpp"
#include "exchanges/every_market.hpp"
#include "exchanges/okx/okx_fixture.hpp"
#include "support/connector_test.hpp"
#include "support/tls_test_ca.hpp"

namespace korvane::trader::testing {
namespace {

using namespace std::chrono_literals;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::Exchange;
using zv_core::OrderSide;

template <class T>
T run(base::async::Task<T> task) {
    auto done = base::async::block_on(base::async::timeout(30s, std::move(task)));
    if (!done) throw std::runtime_error("the task did not finish in time");
    return std::move(*done);
}

/// Gate.io's answer to a futures order placed with `body`: the order, filled, its contract and
/// size as sent.
korvane_test::MockReply gate_placed(const std::string& body) {
    auto order = base::json::parse(body);
    const base::json::Value* contract = order ? order->find("contract") : nullptr;
    const base::json::Value* size = order ? order->find("size") : nullptr;
    if (contract == nullptr || !contract->is_string() || size == nullptr)
        return korvane_test::MockReply::text(400, R"({"label":"INVALID_PARAM_VALUE","message":"contract and size"})");
    return korvane_test::MockReply::text(
        201, R"({"id":5,"user":1,"create_time":1700000000.1,"status":"finished","contract":")" + contract->string() +
                 R"(","size":)" + base::json::write(*size) +
                 R"(,"iceberg":0,"price":"0","is_close":false,"is_reduce_only":true,"reduce_only":true,)"
                 R"("is_liq":false,"tif":"ioc","left":0,"fill_price":"30000","text":"t-abc","tkfr":"0","mkfr":"0",)"
                 R"("refu":0})");
}

constexpr std::string_view kCall = "BTC-USD-240628-60000-C";

std::string gate_inverse_contract(std::string_view name, std::string_view multiplier) {
    std::string contract = korvane_test::gateio_contract(name, multiplier, "0.5", 1, 1000000);
    return contract.replace(contract.find(R"("type":"direct")"), 15, R"("type":"inverse")");
}

/// The mock exchange of `market` and what a close goes through there: where its orders and its
/// positions go, the member of an order that carries korvane's own client id, and how many reads
/// of the positions make one current listing of a book that holds still.
struct Wire {
    std::string orders;
    std::string positions;
    std::string client_id;
    std::size_t position_reads = 1;
};

Wire wire_of(Exchange market) {
    switch (market) {
        case Exchange::BinanceLinear: return {"/fapi/v1/order", "/fapi/v2/positionRisk", "newClientOrderId"};
        case Exchange::BinanceInverse: return {"/dapi/v1/order", "/dapi/v1/positionRisk", "newClientOrderId"};
        case Exchange::BinanceOption: return {"/eapi/v1/order", "/eapi/v1/position", "clientOrderId"};
        case Exchange::BybitLinear:
        case Exchange::BybitInverse:
        case Exchange::BybitOption: return {"/v5/order/create", "/v5/position/list", "orderLinkId"};
        case Exchange::OkxLinear:
        case Exchange::OkxInverse:
        case Exchange::OkxOption: return {"/api/v5/trade/order", "/api/v5/account/positions", "clOrdId"};
        // Gate.io's futures position of the pair's contract is asked alone, never by the list.
        case Exchange::GateIoLinear:
            return {"/api/v4/futures/usdt/orders", "/api/v4/futures/usdt/positions", "text", 0};
        case Exchange::GateIoInverse:
            return {"/api/v4/futures/btc/orders", "/api/v4/futures/btc/positions", "text", 0};
        case Exchange::GateIoOption: return {"/api/v4/options/orders", "/api/v4/options/positions", "text"};
        case Exchange::MexcLinear:
        case Exchange::MexcInverse:
            // The close reads the position again for its open type and position id.
            return {"/api/v1/private/order/submit", "/api/v1/private/position/open_positions", "externalOid", 2};
        case Exchange::BitmartLinear:
            return {"/contract/private/submit-order", "/contract/private/position", "client_order_id"};
        default: return {"/api/v1/orders", "/api/v1/positions", "clientOid"};  // KuCoin's futures
    }
}

/// The members of the order `request` sends, keys sorted, as one JSON object: its JSON body, or
/// the parameters of its form or query (each a text), without korvane's client id and the
/// signature's own members.
std::string order_sent(const RecordedRequest& request, const std::string& client_id) {
    base::json::Value fields;
    if (auto body = base::json::parse(request.body); body && body->is_object()) {
        fields = std::move(*body);
    } else {
        const std::string target = request.body.empty() ? request.target : "/?" + request.body;
        for (const auto& [key, value] : korvane_test::query_params(target)) fields.insert(key, value);
    }
    std::erase_if(fields.members(), [&](const base::json::Member& member) {
        return member.key == client_id || member.key == "timestamp" || member.key == "signature";
    });
    return base::json::write(base::json::sorted(fields));
}

class RestCloseWire : public ::testing::Test {
protected:
    RestCloseWire() : ca_(korvane_test::trust_test_ca()), redirect_("KORVANE_CONNECT_TO", every.connect_to()) {
        kucoin.reply("POST", "/api/v1/orders", korvane_test::kucoin_ok(R"({"orderId":"k-1"})"));
        gate.reply("GET", "/api/v4/futures/btc/contracts/",
                   "[" + gate_inverse_contract("BTC_USD", "0") + "," + gate_inverse_contract("ETH_USD", "1") + "]");
        gate.route("POST", "/api/v4/futures/btc/orders", [](const RecordedRequest& request) { return gate_placed(request.body); });
        gate.route("POST", "/api/v4/futures/usdt/orders", [](const RecordedRequest& request) { return gate_placed(request.body); });
        // OKX lists its options by underlying family.
        okx.route("/api/v5/public/instruments", [](const RecordedRequest& request) {
            const std::string query = korvane_test::target_query(request.target);
            std::string list = "[]";
            if (query.find("instType=SWAP") != std::string::npos)
                list = okx_test::list_of({okx_test::linear_btc(), okx_test::inverse_btc()});
            else if (query.find("instFamily=BTC-USD") != std::string::npos)
                list = "[" + okx_test::option("BTC-USD", kCall, "C", "60000").json() + "]";
            else if (query.find("instFamily=ETH-USD") != std::string::npos)
                list = "[" + okx_test::option("ETH-USD", "ETH-USD-240628-3000-P", "P", "3000").json() + "]";
            return korvane_test::MockReply::text(200, korvane_test::okx_ok(list));
        });
        okx.reply("/api/v5/public/price-limit",
                  korvane_test::okx_ok(R"([{"instType":"OPTION","instId":")" + std::string(kCall) +
                                       R"(","buyLmt":"0.0815","sellLmt":"0.0005","ts":"1597026383085","enabled":true}])"));
        bitmart->reply("/contract/private/submit-order", korvane_test::bitmart_ok(R"({"order_id":9,"price":"market price"})"));
        binance.reply("POST", "/fapi/v1/order", korvane_test::binance_linear_order_json(7001, "MARKET", "SELL"));
        binance.reply("POST", "/dapi/v1/order", korvane_test::binance_inverse_order_json(7001, "BTCUSD_PERP"));
        bybit.route("/v5/order/create", [](const RecordedRequest& request) {
            auto body = base::json::parse(request.body);
            const base::json::Value* link = body ? body->find("orderLinkId") : nullptr;
            return korvane_test::MockReply::text(
                200, korvane_test::bybit_ok(fmt::format(R"({{"orderId":"7001","orderLinkId":"{}"}})",
                                                        link && link->is_string() ? link->string() : "")));
        });
        mexc.reply("POST", "/api/v1/private/order/submit", korvane_test::mexc_ok(R"({"orderId":"7001","ts":1})"));
    }
    ~RestCloseWire() override {
        EXPECT_TRUE(kucoin.signature_failures().empty());
        EXPECT_TRUE(gate.signature_failures().empty());
        EXPECT_TRUE(binance.signature_failures().empty()) << fmt::format("{}", fmt::join(binance.signature_failures(), "\n"));
        EXPECT_TRUE(mexc.signature_failures().empty()) << fmt::format("{}", fmt::join(mexc.signature_failures(), "\n"));
        EXPECT_TRUE(bybit.signature_failures().empty()) << fmt::format("{}", fmt::join(bybit.signature_failures(), "\n"));
        EXPECT_TRUE(okx.failures().empty()) << fmt::format("{}", fmt::join(okx.failures(), "\n"));
    }

    /// A live trader of `market`, its rules read for `pair`.
    std::unique_ptr<ExchangeTrader> trader(Exchange market, const CurrencyPair& pair) {
        auto created = run(ExchangeTrader::create(std::nullopt, {korvane_test::EveryMarket::credentials(market)},
                                                  params(pair)));
        if (!created) throw std::runtime_error(created.error().message());
        return std::move(*created);
    }
    static runtime::LiveStrategyParams params(const CurrencyPair& pair) {
        runtime::LiveStrategyParams out;
        out.candle_topics = {"candles-1m-" + pair.to_string() + "-bybit"};
        out.api_key = "none";
        out.api_secret = "none";
        return out;
    }
    /// The mock of `market` holds `records` (its exchange's position records) from now on.
    void hold(Exchange market, std::vector<std::string> records) {
        const std::string list = fmt::format("[{}]", fmt::join(records, ","));
        const std::string name(zv_core::enum_name(market));
        const std::string path = wire_of(market).positions;
        if (market == Exchange::BitmartLinear)
            bitmart->reply(path, korvane_test::bitmart_ok(list));
        else if (name.starts_with("Okx"))
            okx.reply(path, korvane_test::okx_ok(list));
        else if (name.starts_with("GateIo"))
            gate.serve_list(path, std::move(records), korvane_test::GateIoMock::Paging::Offset);
        else if (name.starts_with("Binance"))
            binance.reply("GET", path, list);
        else if (name.starts_with("Bybit"))
            bybit.reply(path, korvane_test::bybit_ok(fmt::format(R"({{"category":"{}","nextPageCursor":"","list":{}}})",
                                                                 market == Exchange::BybitLinear ? "linear" : "inverse",
                                                                 list)));
        else if (name.starts_with("Mexc"))
            mexc.reply("GET", path, korvane_test::mexc_ok(list));
        else
            kucoin.serve_positions(std::move(records));
    }
    /// Every request `market`'s mock took.
    std::vector<RecordedRequest> requests_of(Exchange market) const {
        const std::string name(zv_core::enum_name(market));
        return name.starts_with("Okx")        ? okx.requests()
               : name.starts_with("GateIo")   ? gate.requests()
               : name.starts_with("Binance")  ? binance.requests()
               : name.starts_with("Bybit")    ? bybit.requests()
               : name.starts_with("Mexc")     ? mexc.requests()
               : name.starts_with("Bitmart")  ? bitmart->requests()
               : name.starts_with("Zoomex")   ? every.zoomex->requests()
               : name.starts_with("Paradigm") ? every.paradigm->requests()
                                              : kucoin.requests();
    }
    /// The requests `market`'s mock took by `method` at `path`.
    std::vector<RecordedRequest> sent_to(Exchange market, std::string_view method, std::string_view path) const {
        std::vector<RecordedRequest> all = requests_of(market);
        std::erase_if(all, [&](const RecordedRequest& request) {
            return request.method != method || korvane_test::target_path(request.target) != path;
        });
        return all;
    }

    korvane_test::EveryMarket every;
    korvane_test::KucoinMock& kucoin = every.kucoin;
    korvane_test::GateIoMock& gate = every.gate;
    korvane_test::OkxMock& okx = every.okx;
    korvane_test::BinanceMock& binance = every.binance;
    korvane_test::BybitMock& bybit = every.bybit;
    korvane_test::MexcMock& mexc = every.mexc;
    std::unique_ptr<korvane_test::RestMock>& bitmart = every.bitmart;

private:
    std::string ca_;
    connector_test::ScopedEnv redirect_;
};

// close() in a live run with a position held at the mock: one reduce-only order for the held
// quantity (never the larger one asked), on the other side, after one current listing of the
// exchange's positions (each of its reads the whole list); the held quantity is the exchange's contracts in the unit orders are
// placed in, so the order sends exactly those contracts back.
TEST_F(RestCloseWire, ALiveCloseSendsOneReduceOnlyOrderForThePositionHeldAtTheExchange) {
    using korvane_test::gateio_futures_position;
    using korvane_test::kucoin_position;
    using korvane_test::OkxPosition;
    struct Row {
        const char* name;
        Exchange market;
        CurrencyPair pair;
        std::string held;  // the exchange's position record
        OrderSide closed;  // the side close() is asked to close
        double asked;
        std::string order;  // the order's members sent (order_sent)
        bool hedge = false;     // asked in hedge mode
        std::string other = "";  // the exchange's record of the other side, when hedged
    };
    // Bitmart's position of `contracts` of 0.001 BTC on `type` 1 (long) or 2 (short).
    const auto bitmart_position = [](std::string_view contracts, std::string_view type) {
        return fmt::format(R"({{"symbol":"BTCUSDT","leverage":"2","timestamp":"1723028824417","current_amount":"{}",)"
                           R"("position_type":"{}","entry_price":"30000","position_value":"45",)"
                           R"("unrealized_value":"0","realized_value":"0","open_type":"cross"}})",
                           contracts, type);
    };
    // Binance's USD-M position of `amount` BTC on `side` (BOTH one-way, LONG or SHORT hedged), and
    // its COIN-M one of `amount` contracts of 100 USD.
    const auto binance_position = [](std::string_view amount, std::string_view side) {
        return fmt::format(R"({{"entryPrice":"30000","marginType":"cross","isAutoAddMargin":"false","isolatedMargin":"0",)"
                           R"("leverage":"10","liquidationPrice":"0","markPrice":"30100","maxNotionalValue":"250000",)"
                           R"("positionAmt":"{}","symbol":"BTCUSDT","unRealizedProfit":"0","positionSide":"{}",)"
                           R"("notional":"0","isolatedWallet":"0","updateTime":1700000000000}})",
                           amount, side);
    };
    const auto coin_m_position = [](std::string_view contracts, std::string_view side) {
        return fmt::format(R"({{"symbol":"BTCUSD_PERP","positionAmt":"{}","entryPrice":"30000","markPrice":"30100",)"
                           R"("unRealizedProfit":"0","liquidationPrice":"0","leverage":"20","maxQty":"100",)"
                           R"("marginType":"cross","isolatedMargin":"0","isAutoAddMargin":"false","positionSide":"{}",)"
                           R"("notionalValue":"0.01","isolatedWallet":"0","updateTime":1700000000000}})",
                           contracts, side);
    };
    // Bybit's position of `size` of `symbol` at position index `index` (0 one-way, 1 the long and 2
    // the short of hedge mode), on `side` Buy or Sell.
    const auto bybit_position = [](std::string_view symbol, int index, std::string_view side, std::string_view size) {
        return fmt::format(R"({{"positionIdx":{},"tradeMode":0,"riskId":1,"riskLimitValue":"2000000","symbol":"{}",)"
                           R"("side":"{}","size":"{}","markPrice":"30100","avgPrice":"30000","leverage":"10",)"
                           R"("positionValue":"60000","positionIM":"6000","positionMM":"300","takeProfit":"",)"
                           R"("stopLoss":"","trailingStop":"0","unrealisedPnl":"0","cumRealisedPnl":"0",)"
                           R"("createdTime":"1700000000000","updatedTime":"1700000000500","tpslMode":"Full",)"
                           R"("liqPrice":"27000","bustPrice":"26900"}})",
                           index, symbol, side, size);
    };
    // MEXC's position of `contracts` of `symbol`, `type` 1 long or 2 short, `mode` 1 hedge or 2
    // one-way, `open_type` 1 isolated (at leverage 20) or 2 cross; its id is 700 + type.
    const auto mexc_position = [](std::string_view symbol, std::string_view contracts, int type, int mode,
                                  int open_type = 1) {
        return fmt::format(R"({{"positionId":{},"symbol":"{}","holdVol":{},"positionType":{},"openType":{},)"
                           R"("holdAvgPrice":30000,"openAvgPrice":30000,"liquidatePrice":20000,"im":3.75,)"
                           R"("leverage":20,"realised":0,"positionMode":{}}})",
                           700 + type, symbol, contracts, type, open_type, mode);
    };
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD"), eth_usd("ETH", "USD");
    const CurrencyPair call("BTC", "USD-240628-60000-C");
    const std::vector<Row> rows{
        // Binance's futures: reduceOnly in one-way mode; in hedge mode the position side alone,
        // Binance refusing the flag there. USD-M in BTC, COIN-M in contracts.
        {"binance_linear one-way long: 0.5 BTC", Exchange::BinanceLinear, btc_usdt, binance_position("0.5", "BOTH"),
         OrderSide::Buy, 1, R"({"positionSide":"BOTH","quantity":"0.5","reduceOnly":"true",)"
         R"("side":"SELL","symbol":"BTCUSDT","type":"MARKET"})"},
        {"binance_linear one-way short: 0.2 BTC", Exchange::BinanceLinear, btc_usdt, binance_position("-0.2", "BOTH"),
         OrderSide::Sell, 1, R"({"positionSide":"BOTH","quantity":"0.2","reduceOnly":"true",)"
         R"("side":"BUY","symbol":"BTCUSDT","type":"MARKET"})"},
        {"binance_linear hedged long", Exchange::BinanceLinear, btc_usdt, binance_position("0.5", "LONG"),
         OrderSide::Buy, 1,
         R"({"positionSide":"LONG","quantity":"0.5","side":"SELL","symbol":"BTCUSDT","type":"MARKET"})",
         true, binance_position("-0.2", "SHORT")},
        {"binance_linear hedged short", Exchange::BinanceLinear, btc_usdt, binance_position("-0.2", "SHORT"),
         OrderSide::Sell, 1,
         R"({"positionSide":"SHORT","quantity":"0.2","side":"BUY","symbol":"BTCUSDT","type":"MARKET"})",
         true, binance_position("0.5", "LONG")},
        {"binance_inverse one-way long: 3 contracts", Exchange::BinanceInverse, btc_usd, coin_m_position("3", "BOTH"),
         OrderSide::Buy, 1000,
         R"({"quantity":"3","reduceOnly":"true","side":"SELL","symbol":"BTCUSD_PERP","type":"MARKET"})"},
        {"binance_inverse one-way short: 4 contracts", Exchange::BinanceInverse, btc_usd, coin_m_position("-4", "BOTH"),
         OrderSide::Sell, 1000,
         R"({"quantity":"4","reduceOnly":"true","side":"BUY","symbol":"BTCUSD_PERP","type":"MARKET"})"},
        {"binance_inverse hedged long", Exchange::BinanceInverse, btc_usd, coin_m_position("3", "LONG"),
         OrderSide::Buy, 1000, R"({"positionSide":"LONG","quantity":"3","side":"SELL",)"
         R"("symbol":"BTCUSD_PERP","type":"MARKET"})", true, coin_m_position("-4", "SHORT")},
        {"binance_inverse hedged short", Exchange::BinanceInverse, btc_usd, coin_m_position("-4", "SHORT"),
         OrderSide::Sell, 1000, R"({"positionSide":"SHORT","quantity":"4","side":"BUY",)"
         R"("symbol":"BTCUSD_PERP","type":"MARKET"})", true, coin_m_position("3", "LONG")},
        // Bybit: reduceOnly, and in hedge mode the position index of the side closed (1 the long,
        // 2 the short; 0 one-way). Its inverse perpetuals hold one-way positions alone.
        {"bybit_linear one-way long", Exchange::BybitLinear, btc_usdt, bybit_position("BTCUSDT", 0, "Buy", "0.5"),
         OrderSide::Buy, 1, R"({"category":"linear","orderType":"Market","positionIdx":"0","qty":"0.5",)"
         R"("reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"IOC"})"},
        {"bybit_linear one-way short", Exchange::BybitLinear, btc_usdt, bybit_position("BTCUSDT", 0, "Sell", "0.2"),
         OrderSide::Sell, 1, R"({"category":"linear","orderType":"Market","positionIdx":"0","qty":"0.2",)"
         R"("reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"IOC"})"},
        {"bybit_linear hedged long", Exchange::BybitLinear, btc_usdt, bybit_position("BTCUSDT", 1, "Buy", "0.5"),
         OrderSide::Buy, 1, R"({"category":"linear","orderType":"Market","positionIdx":"1","qty":"0.5",)"
         R"("reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"IOC"})",
         true, bybit_position("BTCUSDT", 2, "Sell", "0.2")},
        {"bybit_linear hedged short", Exchange::BybitLinear, btc_usdt, bybit_position("BTCUSDT", 2, "Sell", "0.2"),
         OrderSide::Sell, 1, R"({"category":"linear","orderType":"Market","positionIdx":"2","qty":"0.2",)"
         R"("reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"IOC"})",
         true, bybit_position("BTCUSDT", 1, "Buy", "0.5")},
        {"bybit_inverse one-way long", Exchange::BybitInverse, btc_usd, bybit_position("BTCUSD", 0, "Buy", "150"),
         OrderSide::Buy, 1000, R"({"category":"inverse","orderType":"Market","positionIdx":"0","qty":"150",)"
         R"("reduceOnly":true,"side":"Sell","symbol":"BTCUSD","timeInForce":"GTC"})"},
        {"bybit_inverse one-way short", Exchange::BybitInverse, btc_usd, bybit_position("BTCUSD", 0, "Sell", "40"),
         OrderSide::Sell, 1000, R"({"category":"inverse","orderType":"Market","positionIdx":"0","qty":"40",)"
         R"("reduceOnly":true,"side":"Buy","symbol":"BTCUSD","timeInForce":"GTC"})"},
        // MEXC: the closing side (4 closes a long, 2 a short) in either mode, its market type 5, in
        // contracts (0.0001 BTC on BTC_USDT, 100 USD on BTC_USD); the open type (and, isolated, the
        // leverage) and the position id of the position closed; in one-way mode reduceOnly as well
        // ("For one-way positions ... pass in true, and two-way positions will not accept this
        // parameter").
        {"mexc_linear one-way isolated long", Exchange::MexcLinear, btc_usdt, mexc_position("BTC_USDT", "2500", 1, 2),
         OrderSide::Buy, 1,
         R"({"leverage":20,"openType":1,"positionId":701,"reduceOnly":true,"side":4,"symbol":"BTC_USDT","type":5,"vol":2500})"},
        {"mexc_linear one-way cross short", Exchange::MexcLinear, btc_usdt, mexc_position("BTC_USDT", "300", 2, 2, 2),
         OrderSide::Sell, 1,
         R"({"openType":2,"positionId":702,"reduceOnly":true,"side":2,"symbol":"BTC_USDT","type":5,"vol":300})"},
        {"mexc_linear hedged cross long beside an isolated short", Exchange::MexcLinear, btc_usdt,
         mexc_position("BTC_USDT", "2500", 1, 1, 2), OrderSide::Buy, 1,
         R"({"openType":2,"positionId":701,"side":4,"symbol":"BTC_USDT","type":5,"vol":2500})", true,
         mexc_position("BTC_USDT", "300", 2, 1)},
        {"mexc_linear hedged isolated short beside a cross long", Exchange::MexcLinear, btc_usdt,
         mexc_position("BTC_USDT", "300", 2, 1), OrderSide::Sell, 1,
         R"({"leverage":20,"openType":1,"positionId":702,"side":2,"symbol":"BTC_USDT","type":5,"vol":300})", true,
         mexc_position("BTC_USDT", "2500", 1, 1, 2)},
        {"mexc_inverse one-way isolated long", Exchange::MexcInverse, btc_usd, mexc_position("BTC_USD", "7", 1, 2),
         OrderSide::Buy, 10000,
         R"({"leverage":20,"openType":1,"positionId":701,"reduceOnly":true,"side":4,"symbol":"BTC_USD","type":5,"vol":7})"},
        {"mexc_inverse hedged cross short", Exchange::MexcInverse, btc_usd, mexc_position("BTC_USD", "5", 2, 1, 2),
         OrderSide::Sell, 10000, R"({"openType":2,"positionId":702,"side":2,"symbol":"BTC_USD","type":5,"vol":5})",
         true, mexc_position("BTC_USD", "7", 1, 1)},
        // Gate.io: reduce_only, the size signed the way the order trades (a sell negative), in
        // contracts of 0.0001 BTC; a dual-mode side is reduced the same way.
        {"gate_io_linear one-way long", Exchange::GateIoLinear, btc_usdt,
         gateio_futures_position("BTC_USDT", "single", "50"), OrderSide::Buy, 1,
         R"({"close":false,"contract":"BTC_USDT","price":"0","reduce_only":true,)"
         R"("settle":"usdt","size":-50,"tif":"ioc"})"},
        {"gate_io_linear one-way short", Exchange::GateIoLinear, btc_usdt,
         gateio_futures_position("BTC_USDT", "single", "-20"), OrderSide::Sell, 1,
         R"({"close":false,"contract":"BTC_USDT","price":"0","reduce_only":true,)"
         R"("settle":"usdt","size":20,"tif":"ioc"})"},
        {"gate_io_linear hedged long", Exchange::GateIoLinear, btc_usdt,
         gateio_futures_position("BTC_USDT", "dual_long", "50"), OrderSide::Buy, 1,
         R"({"close":false,"contract":"BTC_USDT","price":"0","reduce_only":true,)"
         R"("settle":"usdt","size":-50,"tif":"ioc"})", true,
         gateio_futures_position("BTC_USDT", "dual_short", "-20")},
        {"gate_io_linear hedged short", Exchange::GateIoLinear, btc_usdt,
         gateio_futures_position("BTC_USDT", "dual_short", "-20"), OrderSide::Sell, 1,
         R"({"close":false,"contract":"BTC_USDT","price":"0","reduce_only":true,)"
         R"("settle":"usdt","size":20,"tif":"ioc"})", true,
         gateio_futures_position("BTC_USDT", "dual_long", "50")},
        {"gate_io_inverse hedged long", Exchange::GateIoInverse, btc_usd,
         gateio_futures_position("BTC_USD", "dual_long", "120"), OrderSide::Buy, 500,
         R"({"close":false,"contract":"BTC_USD","price":"0","reduce_only":true,)"
         R"("settle":"btc","size":-120,"tif":"ioc"})", true,
         gateio_futures_position("BTC_USD", "dual_short", "-30")},
        // OKX's swaps: reduceOnly in net mode alone; in long/short mode posSide of the side closed.
        {"okx_inverse net long: 3 contracts of 100 USD", Exchange::OkxInverse, btc_usd,
         OkxPosition::held("SWAP", "BTC-USD-SWAP", "net", "3").json(), OrderSide::Buy, 1000,
         R"({"instId":"BTC-USD-SWAP","ordType":"market","reduceOnly":true,)"
         R"("side":"sell","sz":"3","tdMode":"cross"})"},
        {"okx_inverse net short", Exchange::OkxInverse, btc_usd,
         OkxPosition::held("SWAP", "BTC-USD-SWAP", "net", "-2").json(), OrderSide::Sell, 1000,
         R"({"instId":"BTC-USD-SWAP","ordType":"market","reduceOnly":true,)"
         R"("side":"buy","sz":"2","tdMode":"cross"})"},
        {"okx_inverse hedged long", Exchange::OkxInverse, btc_usd,
         OkxPosition::held("SWAP", "BTC-USD-SWAP", "long", "3", "3").json(), OrderSide::Buy, 1000,
         R"({"instId":"BTC-USD-SWAP","ordType":"market","posSide":"long",)"
         R"("side":"sell","sz":"3","tdMode":"cross"})", true,
         OkxPosition::held("SWAP", "BTC-USD-SWAP", "short", "-2", "2").json()},
        {"okx_inverse hedged short", Exchange::OkxInverse, btc_usd,
         OkxPosition::held("SWAP", "BTC-USD-SWAP", "short", "-2", "2").json(), OrderSide::Sell, 1000,
         R"({"instId":"BTC-USD-SWAP","ordType":"market","posSide":"short",)"
         R"("side":"buy","sz":"2","tdMode":"cross"})", true,
         OkxPosition::held("SWAP", "BTC-USD-SWAP", "long", "3", "3").json()},
        {"okx_linear hedged short", Exchange::OkxLinear, btc_usdt,
         OkxPosition::held("SWAP", "BTC-USDT-SWAP", "short", "-5", "5").json(), OrderSide::Sell, 1,
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","posSide":"short",)"
         R"("side":"buy","sz":"5","tdMode":"cross"})", true,
         OkxPosition::held("SWAP", "BTC-USDT-SWAP", "long", "2", "2").json()},
        // KuCoin: reduceOnly in either mode (its place-order page documents no position side).
        {"bitmart_linear one-way short", Exchange::BitmartLinear, btc_usdt, bitmart_position("700", "2"),
         OrderSide::Sell, 5, R"({"side":2,"size":700,"symbol":"BTCUSDT","type":"market"})"},
        {"kucoin_linear long: 7 lots of 0.001 BTC", Exchange::KucoinLinear, btc_usdt, kucoin_position("XBTUSDTM", "7"),
         OrderSide::Buy, 0.05,
         R"({"reduceOnly":"true","side":"sell","size":7,"symbol":"XBTUSDTM","timeInForce":"GTC","type":"market"})"},
        {"kucoin_linear short: -4 lots", Exchange::KucoinLinear, btc_usdt, kucoin_position("XBTUSDTM", "-4"),
         OrderSide::Sell, 1,
         R"({"reduceOnly":"true","side":"buy","size":4,"symbol":"XBTUSDTM","timeInForce":"GTC","type":"market"})"},
        {"kucoin_inverse long: 150 contracts", Exchange::KucoinInverse, btc_usd,
         kucoin_position("XBTUSDM", "150", "30000", "XBT"), OrderSide::Buy, 1000,
         R"({"reduceOnly":"true","side":"sell","size":150,"symbol":"XBTUSDM","timeInForce":"GTC","type":"market"})"},
        {"gate_io_inverse long: 120 contracts of 1 USD", Exchange::GateIoInverse, btc_usd,
         gateio_futures_position("BTC_USD", "single", "120"), OrderSide::Buy, 500,
         R"({"close":false,"contract":"BTC_USD","price":"0","reduce_only":true,"settle":"btc","size":-120,"tif":"ioc"})"},
        {"gate_io_inverse short: -3 contracts of a multiplier of 1", Exchange::GateIoInverse, eth_usd,
         gateio_futures_position("ETH_USD", "single", "-3"), OrderSide::Sell, 10,
         R"({"close":false,"contract":"ETH_USD","price":"0","reduce_only":true,"settle":"btc","size":3,"tif":"ioc"})"},
        // OKX's long/short mode: the close sells the long side ("posSide" long), no flag.
        {"okx_linear hedged: the long of 2 contracts of 0.01 BTC beside a short", Exchange::OkxLinear, btc_usdt,
         OkxPosition::held("SWAP", "BTC-USDT-SWAP", "long", "2", "2").json(), OrderSide::Buy, 1,
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","posSide":"long","side":"sell","sz":"2","tdMode":"cross"})",
         true, OkxPosition::held("SWAP", "BTC-USDT-SWAP", "short", "-5", "5").json()},
        {"okx_linear one-way: a net short of 3 contracts", Exchange::OkxLinear, btc_usdt,
         OkxPosition::held("SWAP", "BTC-USDT-SWAP", "net", "-3").json(), OrderSide::Sell, 1,
         R"({"instId":"BTC-USDT-SWAP","ordType":"market","reduceOnly":true,"side":"buy","sz":"3","tdMode":"cross"})"},
        // Bitmart's closing sides (3 sells a long, 2 buys back a short), without the opening
        // order's leverage and margin type.
        {"bitmart_linear long: 1500 contracts of 0.001 BTC", Exchange::BitmartLinear, btc_usdt,
         bitmart_position("1500", "1"), OrderSide::Buy, 5,
         R"({"side":3,"size":1500,"symbol":"BTCUSDT","type":"market"})"},
        {"bitmart_linear hedged: 0.2 BTC of the short of 500 contracts", Exchange::BitmartLinear, btc_usdt,
         bitmart_position("500", "2"), OrderSide::Sell, 0.2,
         R"({"side":2,"size":200,"symbol":"BTCUSDT","type":"market"})",
         true, bitmart_position("1500", "1")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Wire wire = wire_of(row.market);
        std::vector<std::string> held{row.held};
        if (!row.other.empty()) held.push_back(row.other);
        hold(row.market, std::move(held));
        const std::size_t reads = sent_to(row.market, "GET", wire.positions).size();
        const std::size_t placed = sent_to(row.market, "POST", wire.orders).size();

        auto strategy = run(strategy::LiveStrategy::create(params(row.pair), trader(row.market, row.pair)));
        ASSERT_TRUE(strategy) << strategy.error().message();
        auto closed = run((*strategy)->close(row.closed, row.market, row.pair, row.asked, row.hedge));
        ASSERT_TRUE(closed) << closed.error().message();

        EXPECT_EQ(sent_to(row.market, "GET", wire.positions).size(), reads + wire.position_reads)
            << "one current listing of the positions";
        for (std::size_t read = reads; read < sent_to(row.market, "GET", wire.positions).size(); ++read)
            EXPECT_EQ(korvane_test::target_query(sent_to(row.market, "GET", wire.positions)[read].target).find("offset"),
                      std::string::npos)
                << "a read of the whole list";
        std::vector<RecordedRequest> orders = sent_to(row.market, "POST", wire.orders);
        ASSERT_EQ(orders.size(), placed + 1) << "one order";
        // The client id is korvane's own, new for each order.
        EXPECT_EQ(order_sent(orders.back(), wire.client_id), row.order);
        strategy->reset();
    }
}

// Where a market has no close, close() is refused before anything is read or sent: OKX's options
// document no reduce-only order in either mode; KuCoin's futures document no
// reduce-only order in hedge mode; Bybit's copy trading takes no
// reduce-only order at all; Zoomex's REST reads no positions; Bitmart offers no coin-margined
// contracts.
TEST_F(RestCloseWire, AMarketWithoutSuchACloseRefusesItBeforeAnythingIsSent) {
    struct Row {
        Exchange market;
        CurrencyPair pair;
        bool hedge;
        std::string refusal;
    };
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    const std::string no_reduce_only =
        ": it takes no reduce-only orders, and a plain order could open the other side; nothing was sent";
    const std::string undocumented =
        ": it documents no reduce-only order in either mode, and an order in another form could open a position "
        "when the one read has moved meanwhile; nothing was sent";
    const std::string unread = "'s REST client reads no positions and korvane has no private position stream for it; "
                               "nothing was sent";
    const std::vector<Row> rows{
        {Exchange::OkxOption, CurrencyPair("BTC", "USD-240628-60000-C"), false,
         "close() cannot be sent on okx_option in one-way mode" + undocumented},
        {Exchange::OkxOption, CurrencyPair("BTC", "USD-240628-60000-C"), true,
         "close() cannot be sent on okx_option in hedge mode" + undocumented},
        {Exchange::BybitCopyTrade, btc_usdt, false, "close() cannot be sent on bybit_copy_trade" + no_reduce_only},
        {Exchange::ZoomexLinear, btc_usdt, false,
         "The position of BTC/USDT on zoomex_linear cannot be read: zoomex_linear" + unread},
        {Exchange::ZoomexInverse, btc_usd, true,
         "The position of BTC/USD on zoomex_inverse cannot be read: zoomex_inverse" + unread},
        {Exchange::BitmartInverse, btc_usd, false, "BitmartInverse does not support get_open_positions"},
        {Exchange::KucoinLinear, btc_usdt, true,
         "close() cannot be sent on kucoin_linear in hedge mode: it documents no reduce-only order in hedge mode, "
         "where it holds a long and a short apart, and an order in another form could open the other side; nothing "
         "was sent"},
        {Exchange::KucoinInverse, btc_usd, true,
         "close() cannot be sent on kucoin_inverse in hedge mode: it documents no reduce-only order in hedge mode, "
         "where it holds a long and a short apart, and an order in another form could open the other side; nothing "
         "was sent"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(zv_core::enum_name(row.market));
        auto strategy = run(strategy::LiveStrategy::create(params(row.pair), trader(row.market, row.pair)));
        ASSERT_TRUE(strategy) << strategy.error().message();
        const std::size_t sent = requests_of(row.market).size();
        auto closed = run((*strategy)->close(OrderSide::Buy, row.market, row.pair, 1, row.hedge));
        ASSERT_FALSE(closed);
        EXPECT_NE(closed.error().message().find(row.refusal), std::string::npos) << closed.error().message();
        EXPECT_EQ(requests_of(row.market).size(), sent) << "nothing read, nothing sent";
        strategy->reset();
    }
}

// position() and all_position() are the exchange's answer at the call, never a copy kept from
// an earlier one: each asks the exchange again, and a position that changed there reads changed.
// Each side of a hedged position stands on its own side; a position gone reads flat.
TEST_F(RestCloseWire, ThePositionsAreTheExchangesAnswerAtEachCall) {
    using korvane_test::gateio_futures_position;
    using korvane_test::kucoin_position;
    struct Row {
        const char* name;
        Exchange market;
        CurrencyPair pair;
        std::vector<std::string> first;
        Position first_read;
        std::vector<std::string> then;
        Position then_read;
        std::size_t listed;  // how many symbols all_position() reports of `then`
    };
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    const std::vector<Row> rows{
        {"kucoin_linear: hedged, then gone", Exchange::KucoinLinear, btc_usdt,
         {kucoin_position("XBTUSDTM", "5", "30000", "USDT", "LONG"),
          kucoin_position("XBTUSDTM", "-2", "31000", "USDT", "SHORT")},
         Position{btc_usdt, PositionData{0.005, 30000}, PositionData{0.002, 31000}}, {}, Position{btc_usdt, {}, {}}, 0},
        {"kucoin_inverse: long, then short", Exchange::KucoinInverse, btc_usd,
         {kucoin_position("XBTUSDM", "150", "30000", "XBT")}, Position{btc_usd, PositionData{150, 30000}, {}},
         {kucoin_position("XBTUSDM", "-40", "29000", "XBT")}, Position{btc_usd, {}, PositionData{40, 29000}}, 1},
        {"gate_io_inverse: long beside another contract, then short", Exchange::GateIoInverse, btc_usd,
         {gateio_futures_position("BTC_USD", "single", "120"), gateio_futures_position("ETH_USD", "single", "-3")},
         Position{btc_usd, PositionData{120, 61000.5}, {}},
         {gateio_futures_position("BTC_USD", "single", "-30", "60000"), gateio_futures_position("ETH_USD", "single", "4")},
         Position{btc_usd, {}, PositionData{30, 60000}}, 2},
        {"okx_option: the option the run's topic names, long, then short", Exchange::OkxOption,
         CurrencyPair("BTC", "USD-240628-60000-C"), {korvane_test::OkxPosition::held("OPTION", kCall, "net", "3", "3").json()},
         Position{CurrencyPair("BTC", "USD-240628-60000-C"), PositionData{0.3, 30000}, {}},
         {korvane_test::OkxPosition::held("OPTION", kCall, "net", "-2", "2").json()},
         Position{CurrencyPair("BTC", "USD-240628-60000-C"), {}, PositionData{0.2, 30000}}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto exchange_trader = trader(row.market, row.pair);
        hold(row.market, row.first);
        auto first = run(exchange_trader->position(row.market, row.pair));
        ASSERT_TRUE(first) << first.error().message();
        EXPECT_EQ(*first, row.first_read) << first->debug();
        hold(row.market, row.then);
        auto then = run(exchange_trader->position(row.market, row.pair));
        ASSERT_TRUE(then) << then.error().message();
        EXPECT_EQ(*then, row.then_read) << then->debug();
        auto all = run(exchange_trader->all_position(row.market));
        ASSERT_TRUE(all) << all.error().message();
        EXPECT_EQ(all->size(), row.listed);
    }
}

}  // namespace
}  // namespace korvane::trader::testing
