// Which method, path, operation name and description every endpoint of every market sends: the
// clients are built from credentials, as a user's run builds them, against the exchanges' mocks,
// and each row's request is read back from the mock and from the request and response records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <map>
#include <tuple>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text/base64.hpp"
#include "base/text/number.hpp"
#include "exchanges/binance/ws/private_stream.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "exchanges/shared/batch_entries.hpp"
#include "exchanges/kucoin/message_builder.hpp"
#include "exchanges/every_market.hpp"
#include "exchanges/okx/okx_fixture.hpp"
#include "support/async_test.hpp"
#include "support/binance_mock.hpp"
#include "support/bybit_mock.hpp"
#include "support/connector_test.hpp"
#include "support/gateio_mock.hpp"
#include "support/gmex_mock.hpp"
#include "support/kucoin_mock.hpp"
#include "support/mexc_mock.hpp"
#include "support/paradigm_mock.hpp"
#include "support/rest_mock.hpp"
#include "support/tls_test_ca.hpp"
#include "support/zoomex_mock.hpp"
#include "zv_core/domain/exchanges/holdings.hpp"
#include "zv_core/domain/exchanges/order_checks.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace {

using korvane_test::RecordedRequest;
using korvane_test::bybit_expiry;
using zv_core::CurrencyPair;
using zv_core::Exchange;
using zv_exchanges::client::OwnedRestClient;

constexpr std::string_view record_target = "zv_core::domain::exchanges::common";
const std::string no_such_operation = "no such operation";

/// What one endpoint call sent, as the mock and the records saw it.
struct Sent {
    std::string method, path, query, body, fn_name, params;
};

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

/// Gate.io's and KuCoin's rows are checked against their own wire table (`gate_kucoin_wire`).
bool checked_by_own_wire_table(Exchange exchange) {
    const std::string_view name = zv_core::enum_name(exchange);
    return name.starts_with("GateIo") || name.starts_with("Kucoin");
}

/// The target's query with its time stamp and signature masked ("timestamp=<>", "sign=<>").
std::string masked_query(const std::string& target) {
    static const std::regex stamped(R"(\b(timestamp|signature|sign)=[^&]*)");
    return std::regex_replace(korvane_test::target_query(target), stamped, "$1=<>");
}

template <class Result>
std::string outcome_text(const Result& result) {
    return result ? std::string() : result.error().to_string();
}

class RequestRowsTest : public ::testing::Test, protected korvane_test::EveryMarket {
protected:
    static void SetUpTestSuite() {
        korvane_test::trust_test_ca();
        korvane_test::EveryMarket::keep_for_suite();
    }
    static void TearDownTestSuite() { korvane_test::EveryMarket::end_suite(); }

    /// What one call sent: its requests in order, the operation names of the request records
    /// and the descriptions of the response records, and the call's error text ("" on success).
    struct Traffic {
        std::vector<RecordedRequest> requests;
        std::vector<std::string> fn_names, params;
        std::string outcome;
    };

    template <class Call>
    Traffic traffic_of(Exchange exchange, Call call) {
        const auto& unified = client(exchange);
        return capture([&] { return call(unified); });
    }

    /// The traffic of the task that `start` makes.
    template <class Start>
    Traffic capture(Start start) {
        const auto before = requests_by_mock();
        base::log::ScopedCapture logs{base::log::Level::Info};
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        Traffic out;
        out.outcome = runner.run(start());
        const auto after = requests_by_mock();
        for (std::size_t i = 0; i < after.size(); ++i)
            out.requests.insert(out.requests.end(), after[i].begin() + static_cast<std::ptrdiff_t>(before[i].size()),
                                after[i].end());
        static const std::regex request_record(R"(REQUEST: \[(\w+)\] on .*)");
        static const std::regex response_record(R"(RESPONSE: \[(\w+)\] on .*, \| params (.*), request_id: .*)");
        for (const auto& message : logs->messages(record_target)) {
            std::smatch m;
            if (std::regex_match(message, m, request_record)) out.fn_names.push_back(m[1]);
            if (std::regex_match(message, m, response_record)) {
                EXPECT_EQ(m[1], out.fn_names.empty() ? "" : out.fn_names.back())
                    << "the response record names the request's operation";
                out.params.push_back(m[2]);
            }
        }
        return out;
    }

    /// Runs `call` on the market's client and reads back the `count` requests it sent, in order.
    template <class Call>
    std::optional<std::vector<Sent>> sent_all(Exchange exchange, Call call, std::size_t count) {
        Traffic traffic = traffic_of(exchange, call);
        if (traffic.requests.size() != count || traffic.fn_names.size() != count || traffic.params.size() != count) {
            ADD_FAILURE() << traffic.requests.size() << " requests sent, not " << count
                          << "; the call ended with: " << traffic.outcome;
            return std::nullopt;
        }
        std::vector<Sent> out;
        for (std::size_t i = 0; i < count; ++i) {
            const RecordedRequest& request = traffic.requests[i];
            out.push_back(Sent{request.method, path_of(request.target), masked_query(request.target), request.body,
                               traffic.fn_names[i], traffic.params[i]});
        }
        return out;
    }

    /// Runs `call` on the market's client and reads back the one request it sent.
    template <class Call>
    std::optional<Sent> sent_by(Exchange exchange, Call call, std::size_t count = 1) {
        auto sent = sent_all(exchange, std::move(call), count);
        if (!sent) return std::nullopt;
        return std::move(sent->front());
    }

};

using korvane_test::client_text;

/// The query, body and description a Gate.io or KuCoin row sends for its table's request (id
/// 42, limit buy of 1 at 30000, client id "c1", "t-c1" on Gate.io); "{}" in a description is that request's debug
/// text. Null for every other row.
struct Wire {
    std::string query, body, description;
};

const Wire* gate_kucoin_wire(Exchange exchange, std::string_view fn_name, std::string_view path) {
    using Key = std::tuple<Exchange, std::string, std::string>;
    static const std::map<Key, Wire> wires{
        // Cancellations: the market's keys travel in the query.
        {{Exchange::GateIoLinear, "cancel_order", "/api/v4/futures/usdt/orders/42"}, {"settle=usdt", "", "Cancel order"}},
        {{Exchange::GateIoLinear, "cancel_all_orders", "/api/v4/futures/usdt/orders"},
         {"contract=BTC_USDT&settle=usdt", "", "Cancel all order"}},
        {{Exchange::GateIoInverse, "cancel_order", "/api/v4/futures/btc/orders/42"}, {"", "", "Cancel order"}},
        {{Exchange::GateIoOption, "cancel_order", "/api/v4/options/orders/42"}, {"", "", "Cancel order"}},
        {{Exchange::GateIoOption, "cancel_all_orders", "/api/v4/options/orders"},
         {"contract=BTC_USDT-20240329-50000-C", "", "Cancel all order"}},
        {{Exchange::GateIoSpot, "cancel_order", "/api/v4/spot/orders/42"},
         {"account=cross_margin&currency_pair=BTC_USDT", "", "Cancel order"}},
        {{Exchange::GateIoSpot, "cancel_all_orders", "/api/v4/spot/orders"},
         {"account=cross_margin&currency_pair=BTC_USDT", "", "Cancel all order"}},
        {{Exchange::GateIoSpotMargin, "cancel_order", "/api/v4/spot/orders/42"},
         {"account=cross_margin&currency_pair=BTC_USDT", "", "Cancel order"}},
        {{Exchange::GateIoSpotMargin, "cancel_all_orders", "/api/v4/spot/orders"},
         {"account=cross_margin&currency_pair=BTC_USDT", "", "Cancel all order"}},
        {{Exchange::KucoinLinear, "cancel_order", "/api/v1/orders/42"}, {"", "", "Cancel order"}},
        {{Exchange::KucoinLinear, "cancel_all_orders", "/api/v1/orders"}, {"symbol=XBTUSDTM", "", "Cancel all order"}},
        {{Exchange::KucoinInverse, "cancel_order", "/api/v1/orders/42"}, {"", "", "Cancel order"}},
        {{Exchange::KucoinInverse, "cancel_all_orders", "/api/v1/orders"}, {"symbol=XBTUSDM", "", "Cancel all order"}},
        {{Exchange::KucoinSpot, "cancel_order", "/api/v1/orders/42"}, {"", "", "Cancel order"}},
        {{Exchange::KucoinSpot, "cancel_all_orders", "/api/v1/orders"}, {"symbol=BTC-USDT&tradeType=TRADE", "", "Cancel all order"}},
        {{Exchange::KucoinSpotMargin, "cancel_order", "/api/v1/orders/42"}, {"", "", "Cancel order"}},
        {{Exchange::KucoinSpotMargin, "cancel_all_orders", "/api/v1/orders"}, {"symbol=BTC-USDT&tradeType=MARGIN_TRADE", "", "Cancel all order"}},
        // Orders: 1 BTC is 10000 contracts of 0.0001 on the USDT market, 3000000 USD 100 of the
        // BTC market's, 1 BTC 100 option contracts of 0.01 and 1000 KuCoin lots of 0.001.
        {{Exchange::GateIoLinear, "place_order", "/api/v4/futures/usdt/orders"},
         {"",
          R"({"contract":"BTC_USDT","price":"30000","reduce_only":false,"settle":"usdt","size":10000,"text":"t-c1","tif":"gtc"})",
          "Place order for {}"}},
        {{Exchange::GateIoLinear, "place_order", "/api/v4/futures/usdt/price_orders"},
         {"",
          R"({"initial":{"contract":"BTC_USDT","price":"0","size":10000,"text":"t-c1","tif":"ioc"},)"
          R"("trigger":{"price":"31000","price_type":2,"rule":1,"strategy_type":0}})",
          "Place order for {}"}},
        {{Exchange::GateIoLinear, "place_batch_order", "/api/v4/futures/usdt/batch_orders"},
         {"",
          R"([{"contract":"BTC_USDT","price":"30000","reduce_only":false,"settle":"usdt","size":10000,"text":"t-c1","tif":"gtc"}])",
          "Place batch order for [{}]"}},
        {{Exchange::GateIoLinear, "replace_order", "/api/v4/futures/usdt/orders/42"},
         {"", R"({"price":"30000","size":10000})", "Place order for {}"}},
        {{Exchange::GateIoInverse, "place_order", "/api/v4/futures/btc/orders"},
         {"",
          R"({"contract":"BTC_USD","price":"30000","reduce_only":false,"settle":"btc","size":100,"text":"t-c1","tif":"gtc"})",
          "Place order for {}"}},
        {{Exchange::GateIoOption, "place_order", "/api/v4/options/orders"},
         {"",
          R"({"contract":"BTC_USDT-20240329-50000-C","price":"30000","reduce_only":false,"size":100,"text":"t-c1","tif":"gtc"})",
          "Place order for {}"}},
        {{Exchange::GateIoSpot, "place_order", "/api/v4/spot/orders"},
         {"",
          R"({"account":"cross_margin","amount":"1","currency_pair":"BTC_USDT","price":"30000","side":"buy","text":"t-c1",)"
          R"("time_in_force":"gtc","type":"limit"})",
          "Place order for {}"}},
        {{Exchange::GateIoSpot, "place_batch_order", "/api/v4/spot/batch_orders"},
         {"",
          R"([{"amount":"1","currency_pair":"BTC_USDT","price":"30000","side":"buy","text":"t-c1","time_in_force":"gtc",)"
          R"("type":"limit"}])",
          "Place batch order for [{}]"}},
        {{Exchange::GateIoSpot, "cancel_batch_order", "/api/v4/spot/cancel_batch_orders"},
         {"", R"([{"currency_pair":"BTC_USDT","id":"42"}])", "Cancel a batch of order"}},
        {{Exchange::GateIoSpot, "replace_order", "/api/v4/spot/orders/42"},
         {"account=cross_margin&currency_pair=BTC_USDT", R"({"amount":"1","price":"30000"})", "Replace order for {}"}},
        {{Exchange::GateIoSpotMargin, "place_order", "/api/v4/spot/orders"},
         {"",
          R"({"account":"cross_margin","amount":"1","auto_borrow":true,"currency_pair":"BTC_USDT","price":"30000",)"
          R"("side":"buy","text":"t-c1","time_in_force":"gtc","type":"limit"})",
          "Place order for {}"}},
        {{Exchange::GateIoSpotMargin, "replace_order", "/api/v4/spot/orders/42"},
         {"account=cross_margin&currency_pair=BTC_USDT", R"({"amount":"1","price":"30000"})", "Replace order for {}"}},
        {{Exchange::KucoinLinear, "place_order", "/api/v1/orders"},
         {"",
          R"({"clientOid":"c1","leverage":"5","price":30000,"side":"buy","size":1000,"symbol":"XBTUSDTM",)"
          R"("timeInForce":"GTC","type":"limit"})",
          "Place order for {}"}},
        {{Exchange::KucoinInverse, "place_order", "/api/v1/orders"},
         {"",
          R"({"clientOid":"c1","leverage":"5","price":30000,"side":"buy","size":1,"symbol":"XBTUSDM",)"
          R"("timeInForce":"GTC","type":"limit"})",
          "Place order for {}"}},
        {{Exchange::KucoinSpot, "place_order", "/api/v1/orders"},
         {"",
          R"({"clientOid":"c1","price":"30000","side":"buy","size":"1","symbol":"BTC-USDT","timeInForce":"GTC",)"
          R"("type":"limit"})",
          "Place order for {}"}},
        {{Exchange::KucoinSpot, "place_margin_order", "/api/v1/margin/order"},
         {"",
          R"({"autoBorrow":"true","clientOid":"c1","price":"30000","side":"buy","size":"1","symbol":"BTC-USDT",)"
          R"("timeInForce":"GTC","type":"limit"})",
          "Place margin order for {}"}},
        {{Exchange::KucoinSpot, "place_batch_order", "/api/v1/orders/multi"},
         {"",
          R"({"orderList":"[{\"clientOid\":\"c1\",\"price\":\"30000\",\"side\":\"buy\",\"size\":\"1\",)"
          R"(\"timeInForce\":\"GTC\",\"type\":\"limit\"}]","symbol":"BTC-USDT"})",
          "Place order for [{}]"}},
        {{Exchange::KucoinSpotMargin, "place_order", "/api/v1/margin/order"},
         {"",
          R"({"autoBorrow":"true","clientOid":"c1","price":"30000","side":"buy","size":"1","symbol":"BTC-USDT",)"
          R"("timeInForce":"GTC","type":"limit"})",
          "Place margin order for {}"}},
    };
    auto found = wires.find(Key{exchange, std::string(fn_name), std::string(path)});
    return found == wires.end() ? nullptr : &found->second;
}

/// Checks a sent row against its Gate.io or KuCoin wire, `debug` standing for "{}".
void expect_wire(const Sent& sent, Exchange exchange, std::string_view fn_name, std::string_view path,
                 const std::string& debug) {
    const Wire* wire = gate_kucoin_wire(exchange, fn_name, path);
    if (wire == nullptr) {
        const std::string_view market = zv_core::enum_name(exchange);
        if (market.starts_with("GateIo") || market.starts_with("Kucoin")) ADD_FAILURE() << "no wire for this row";
        return;
    }
    EXPECT_EQ(sent.query, wire->query);
    EXPECT_EQ(sent.body, wire->body);
    std::string description = wire->description;
    if (auto mark = description.find("{}"); mark != std::string::npos) description.replace(mark, 2, debug);
    EXPECT_EQ(sent.params, description);
}

enum class Cancel { One, All, Batch };

// Every cancellation sent as DELETE: one row per market and operation. A market's client type
// serves all its rows, MEXC and Bitmart futures each share one between two markets.
TEST_F(RequestRowsTest, DeleteRowsSendTheirPathQueryNameAndDescription) {
    struct Row {
        Exchange exchange;
        Cancel cancel;
        std::string path, fn_name;
        CurrencyPair pair;
        std::optional<zv_core::ExtraParams> extra = std::nullopt;
        /// Requests the operation sends after its row's own, each (path, description, query).
        std::vector<std::tuple<std::string, std::string, std::string>> then{};
    };
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    const zv_core::ExtraParams binance_option{
        {"option_price", "60000"}, {"option_delivery_date", "1719532800000"}, {"option_type", "call"}};
    const zv_core::ExtraParams gate_option{
        {"option_price", "50000"}, {"option_delivery_date", "1711670400000"}, {"option_type", "call"}};
    const std::vector<Row> rows{
        {Exchange::BinanceLinear, Cancel::One, "/fapi/v1/order", "cancel_order", btc_usdt},
        // The conditional orders, held by the algo service, are cancelled after the plain ones.
        {Exchange::BinanceLinear, Cancel::All, "/fapi/v1/allOpenOrders", "cancel_all_orders", btc_usdt, std::nullopt,
         {{"/fapi/v1/algoOpenOrders", "Cancel all algo orders", "symbol=BTCUSDT&timestamp=<>&signature=<>"}}},
        {Exchange::BinanceLinear, Cancel::Batch, "/fapi/v1/batchOrders", "cancel_batch_order", btc_usdt},
        {Exchange::BinanceInverse, Cancel::One, "/dapi/v1/order", "cancel_order", btc_usd},
        {Exchange::BinanceInverse, Cancel::All, "/dapi/v1/allOpenOrders", "cancel_all_orders", btc_usd, std::nullopt,
         {{"/dapi/v1/algoOpenOrders", "Cancel all algo orders", "symbol=BTCUSD_PERP&timestamp=<>&signature=<>"}}},
        {Exchange::BinanceInverse, Cancel::Batch, "/dapi/v1/batchOrders", "cancel_batch_order", btc_usd},
        {Exchange::BinanceSpot, Cancel::One, "/api/v3/order", "cancel_order", btc_usdt},
        {Exchange::BinanceSpot, Cancel::All, "/api/v3/openOrders", "cancel_all_orders", btc_usdt},
        {Exchange::BinanceSpotMargin, Cancel::One, "/sapi/v1/margin/order", "cancel_order", btc_usdt},
        {Exchange::BinanceSpotMargin, Cancel::All, "/sapi/v1/margin/openOrders", "cancel_all_orders", btc_usdt},
        {Exchange::BinanceOption, Cancel::One, "/eapi/v1/order", "cancel_order", btc_usdt, binance_option},
        {Exchange::BinanceOption, Cancel::All, "/eapi/v1/allOpenOrders", "cancel_all_orders", btc_usdt, binance_option},
        {Exchange::MexcSpot, Cancel::One, "/api/v3/order", "cancel_order", btc_usdt},
        {Exchange::MexcSpot, Cancel::All, "/api/v3/openOrders", "cancel_all_orders", btc_usdt},
        {Exchange::KucoinLinear, Cancel::One, "/api/v1/orders/42", "cancel_order", btc_usdt},
        // The untriggered stops, kept apart by KuCoin, are cancelled after the active orders.
        {Exchange::KucoinLinear, Cancel::All, "/api/v1/orders", "cancel_all_orders", btc_usdt, std::nullopt,
         {{"/api/v1/stopOrders", "Cancel all stop order", "symbol=XBTUSDTM"}}},
        {Exchange::KucoinInverse, Cancel::One, "/api/v1/orders/42", "cancel_order", btc_usd},
        {Exchange::KucoinInverse, Cancel::All, "/api/v1/orders", "cancel_all_orders", btc_usd, std::nullopt,
         {{"/api/v1/stopOrders", "Cancel all stop order", "symbol=XBTUSDM"}}},
        {Exchange::KucoinSpot, Cancel::One, "/api/v1/orders/42", "cancel_order", btc_usdt},
        // The orders that borrowed or repaid rest in the cross-margin book, cancelled after the spot book.
        {Exchange::KucoinSpot, Cancel::All, "/api/v1/orders", "cancel_all_orders", btc_usdt, std::nullopt,
         {{"/api/v1/orders", "Cancel all order", "symbol=BTC-USDT&tradeType=MARGIN_TRADE"}}},
        {Exchange::KucoinSpotMargin, Cancel::One, "/api/v1/orders/42", "cancel_order", btc_usdt},
        {Exchange::KucoinSpotMargin, Cancel::All, "/api/v1/orders", "cancel_all_orders", btc_usdt},
        {Exchange::GateIoLinear, Cancel::One, "/api/v4/futures/usdt/orders/42", "cancel_order", btc_usdt},
        {Exchange::GateIoOption, Cancel::One, "/api/v4/options/orders/42", "cancel_order", btc_usdt, gate_option},
        {Exchange::GateIoOption, Cancel::All, "/api/v4/options/orders", "cancel_all_orders", btc_usdt, gate_option},
        {Exchange::GateIoSpot, Cancel::One, "/api/v4/spot/orders/42", "cancel_order", btc_usdt},
        {Exchange::GateIoSpot, Cancel::All, "/api/v4/spot/orders", "cancel_all_orders", btc_usdt},
        {Exchange::GateIoSpotMargin, Cancel::One, "/api/v4/spot/orders/42", "cancel_order", btc_usdt},
        {Exchange::GateIoSpotMargin, Cancel::All, "/api/v4/spot/orders", "cancel_all_orders", btc_usdt},
        {Exchange::GateIoInverse, Cancel::One, "/api/v4/futures/btc/orders/42", "cancel_order", btc_usd},
        {Exchange::ParadigmFutureSpreadDashboard, Cancel::One, "/v1/fs/orders/42", "cancel_order", btc_usdt},
        {Exchange::ParadigmFutureSpreadDashboard, Cancel::All, "/v1/fs/orders", "cancel_all_orders", btc_usdt},
    };
    const std::map<Cancel, std::string> params{
        {Cancel::One, "Cancel order"}, {Cancel::All, "Cancel all order"}, {Cancel::Batch, "Cancel batch order"}};
    // The query of each row, its stamp and signature masked.
    const std::map<std::pair<Exchange, Cancel>, std::string> queries{
        {{Exchange::BinanceLinear, Cancel::One}, "orderId=42&symbol=BTCUSDT&timestamp=<>&signature=<>"},
        {{Exchange::BinanceLinear, Cancel::All}, "symbol=BTCUSDT&timestamp=<>&signature=<>"},
        {{Exchange::BinanceLinear, Cancel::Batch}, "orderIdList=%5B42%5D&symbol=BTCUSDT&timestamp=<>&signature=<>"},
        {{Exchange::BinanceInverse, Cancel::One}, "orderId=42&symbol=BTCUSD_PERP&timestamp=<>&signature=<>"},
        {{Exchange::BinanceInverse, Cancel::All}, "symbol=BTCUSD_PERP&timestamp=<>&signature=<>"},
        {{Exchange::BinanceInverse, Cancel::Batch}, "orderIdList=%5B42%5D&symbol=BTCUSD_PERP&timestamp=<>&signature=<>"},
        {{Exchange::BinanceSpot, Cancel::One}, "orderId=42&symbol=BTCUSDT&timestamp=<>&signature=<>"},
        {{Exchange::BinanceSpot, Cancel::All}, "symbol=BTCUSDT&timestamp=<>&signature=<>"},
        {{Exchange::BinanceSpotMargin, Cancel::One}, "orderId=42&symbol=BTCUSDT&timestamp=<>&signature=<>"},
        {{Exchange::BinanceSpotMargin, Cancel::All}, "symbol=BTCUSDT&timestamp=<>&signature=<>"},
        {{Exchange::BinanceOption, Cancel::One}, "orderId=42&symbol=BTC-240628-60000-C&timestamp=<>&signature=<>"},
        {{Exchange::BinanceOption, Cancel::All}, "symbol=BTC-240628-60000-C&timestamp=<>&signature=<>"},
        {{Exchange::MexcSpot, Cancel::One}, "orderId=42&symbol=BTCUSDT&timestamp=<>&signature=<>"},
        {{Exchange::MexcSpot, Cancel::All}, "symbol=BTCUSDT&timestamp=<>&signature=<>"},
        {{Exchange::ParadigmFutureSpreadDashboard, Cancel::One}, ""},
        {{Exchange::ParadigmFutureSpreadDashboard, Cancel::All}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(zv_core::enum_name(row.exchange)) + " " + row.fn_name);
        zv_core::CancelOrderRequest request{row.pair, zv_core::ExchangeOrderId("42"), row.extra};
        const std::vector<zv_core::CancelOrderRequest> batch{request};
        const zv_exchanges::client::CancelAllOrders all{row.pair, row.extra};
        auto all_sent = sent_all(
            row.exchange,
            [&](const auto& unified) -> boost::asio::awaitable<std::string> {
                switch (row.cancel) {
                    case Cancel::One: co_return outcome_text(co_await unified.cancel_order(request));
                    case Cancel::All: co_return outcome_text(co_await unified.cancel_all_orders(all));
                    case Cancel::Batch: co_return outcome_text(co_await unified.cancel_batch_order(batch));
                }
                co_return no_such_operation;
            },
            1 + row.then.size());
        if (!all_sent) continue;
        for (std::size_t i = 0; i < row.then.size(); ++i) {
            const Sent& later = (*all_sent)[i + 1];
            const auto& [path, description, query] = row.then[i];
            EXPECT_EQ(later.method, "DELETE");
            EXPECT_EQ(later.path, path);
            EXPECT_EQ(later.fn_name, row.fn_name);
            EXPECT_EQ(later.params, description);
            EXPECT_EQ(later.query, query);
        }
        const std::optional<Sent> sent = all_sent->front();
        EXPECT_EQ(sent->method, "DELETE");
        EXPECT_EQ(sent->body, "") << "no cancellation carries a body; Gate.io puts its parameters in the query";
        EXPECT_EQ(sent->path, row.path);
        EXPECT_EQ(sent->fn_name, row.fn_name);
        EXPECT_EQ(sent->params, params.at(row.cancel));
        if (checked_by_own_wire_table(row.exchange)) {
            expect_wire(*sent, row.exchange, row.fn_name, row.path, "");
            continue;
        }
        const auto query = queries.find({row.exchange, row.cancel});
        ASSERT_NE(query, queries.end()) << "a row without its query";
        EXPECT_EQ(sent->query, query->second);
    }

    // The USDT futures market cancels its trigger orders (its stops) as well: two requests,
    // the order book's first, each under the operation's name.
    const zv_exchanges::client::CancelAllOrders all{btc_usdt, std::nullopt};
    Traffic traffic = traffic_of(Exchange::GateIoLinear, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
        co_return outcome_text(co_await unified.cancel_all_orders(all));
    });
    ASSERT_EQ(traffic.requests.size(), 2u) << traffic.outcome;
    ASSERT_EQ(traffic.params.size(), 2u);
    const std::string book_path = "/api/v4/futures/usdt/orders";
    const Sent book{traffic.requests[0].method, path_of(traffic.requests[0].target),
                    masked_query(traffic.requests[0].target), traffic.requests[0].body, traffic.fn_names[0],
                    traffic.params[0]};
    EXPECT_EQ(book.method, "DELETE");
    EXPECT_EQ(book.path, book_path);
    EXPECT_EQ(book.params, "Cancel all order");
    expect_wire(book, Exchange::GateIoLinear, "cancel_all_orders", book_path, "");
    EXPECT_EQ(traffic.requests[1].method, "DELETE");
    EXPECT_EQ(traffic.requests[1].target, "/api/v4/futures/usdt/price_orders?contract=BTC_USDT");
    EXPECT_EQ(traffic.requests[1].body, "");
    EXPECT_EQ(traffic.fn_names, (std::vector<std::string>{"cancel_all_orders", "cancel_all_orders"}));
    EXPECT_EQ(traffic.params[1], "Cancel all trigger orders");
}


enum class Body { Place, PlaceStop, Replace, PlaceBatch, ReplaceBatch, Cancel, CancelByClientId, CancelAll, CancelBatch };

/// How many requests a row's call sends, the first of which the row checks: a Bybit spot
/// cancel-all sends one per kind of spot order, each even after one failed.
std::size_t requests_sent(Exchange exchange, Body body) {
    const bool bybit_spot = exchange == Exchange::BybitSpot || exchange == Exchange::BybitSpotMargin;
    return bybit_spot && body == Body::CancelAll ? 5 : 1;
}

// Every order request that carries a body method (POST, PUT or PATCH), one row per market and
// operation: the method, path, query and body sent and the operation name the records carry.
TEST_F(RequestRowsTest, BodyMethodRowsSendTheirMethodPathQueryBodyAndName) {
    struct Row {
        Exchange exchange;
        Body body;
        std::string method, path, fn_name;
        CurrencyPair pair;
        std::optional<zv_core::ExtraParams> extra = std::nullopt;
        double quantity = 1;
    };
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    const zv_core::ExtraParams binance_option{
        {"option_price", "60000"}, {"option_delivery_date", "1719532800000"}, {"option_type", "call"}};
    const zv_core::ExtraParams gate_option{
        {"option_price", "50000"}, {"option_delivery_date", "1711670400000"}, {"option_type", "call"}};
    const zv_core::ExtraParams strategy{{"strategy_id", "s1"}};
    const zv_core::ExtraParams leverage{{"leverage", "5"}};
    const zv_core::ExtraParams bitmart_opening{{"leverage", "5"}, {"open_type", "cross"}};
    const zv_core::ExtraParams auto_borrow{{"auto_borrow", "true"}};
    const zv_core::ExtraParams bybit_option{
        {"option_delivery_date", std::string(bybit_expiry)}, {"option_price", "100000"}, {"option_type", "Call"}};
    const zv_core::ExtraParams okx_option{
        {"option_delivery_date", std::string(okx_test::june_expiry)}, {"option_price", "60000"}, {"option_type", "call"}};
    const std::vector<Row> rows{
        {Exchange::BinanceLinear, Body::Place, "POST", "/fapi/v1/order", "place_order", btc_usdt},
        {Exchange::BinanceLinear, Body::PlaceStop, "POST", "/fapi/v1/algoOrder", "place_order", btc_usdt},
        {Exchange::BinanceLinear, Body::Replace, "PUT", "/fapi/v1/order", "replace_order", btc_usdt},
        {Exchange::BinanceLinear, Body::PlaceBatch, "POST", "/fapi/v1/batchOrders", "place_batch_order", btc_usdt},
        {Exchange::BinanceLinear, Body::ReplaceBatch, "PUT", "/fapi/v1/batchOrders", "replace_batch_order", btc_usdt},
        {Exchange::BinanceInverse, Body::Place, "POST", "/dapi/v1/order", "place_order", btc_usd},
        {Exchange::BinanceInverse, Body::Replace, "PUT", "/dapi/v1/order", "replace_order", btc_usd},
        {Exchange::BinanceInverse, Body::PlaceBatch, "POST", "/dapi/v1/batchOrders", "place_batch_order", btc_usd},
        {Exchange::BinanceInverse, Body::ReplaceBatch, "PUT", "/dapi/v1/batchOrders", "replace_batch_order", btc_usd},
        {Exchange::BinanceOption, Body::Place, "POST", "/eapi/v1/order", "place_order", btc_usdt, binance_option},
        {Exchange::BinanceSpot, Body::Place, "POST", "/api/v3/order", "place_order", btc_usdt},
        {Exchange::BinanceSpotMargin, Body::Place, "POST", "/sapi/v1/margin/order", "place_order", btc_usdt},
        // MEXC's contract markets send every change as a POST with a JSON body.
        {Exchange::MexcLinear, Body::Place, "POST", "/api/v1/private/order/submit", "place_order", btc_usdt},
        {Exchange::MexcLinear, Body::Cancel, "POST", "/api/v1/private/order/cancel", "cancel_order", btc_usdt},
        {Exchange::MexcLinear, Body::CancelByClientId, "POST", "/api/v1/private/order/cancel_with_external",
         "cancel_order", btc_usdt},
        {Exchange::MexcLinear, Body::CancelAll, "POST", "/api/v1/private/order/cancel_all", "cancel_all_orders", btc_usdt},
        {Exchange::MexcInverse, Body::Place, "POST", "/api/v1/private/order/submit", "place_order", btc_usd},
        {Exchange::MexcInverse, Body::Cancel, "POST", "/api/v1/private/order/cancel", "cancel_order", btc_usd},
        {Exchange::MexcInverse, Body::CancelByClientId, "POST", "/api/v1/private/order/cancel_with_external",
         "cancel_order", btc_usd},
        {Exchange::MexcInverse, Body::CancelAll, "POST", "/api/v1/private/order/cancel_all", "cancel_all_orders", btc_usd},
        {Exchange::MexcSpot, Body::Place, "POST", "/api/v3/order", "place_order", btc_usdt},
        {Exchange::BitmartLinear, Body::Place, "POST", "/contract/private/submit-order", "place_order", btc_usdt,
         bitmart_opening},
        {Exchange::BitmartLinear, Body::Cancel, "POST", "/contract/private/cancel-order", "cancel_order", btc_usdt},
        {Exchange::BitmartLinear, Body::CancelByClientId, "POST", "/contract/private/cancel-order", "cancel_order",
         btc_usdt},
        {Exchange::BitmartLinear, Body::CancelAll, "POST", "/contract/private/cancel-orders", "cancel_all_orders",
         btc_usdt},
        // Bitmart spot sends every call that changes an order as a POST of a JSON body, signed in
        // its headers.
        {Exchange::BitmartSpot, Body::Place, "POST", "/spot/v2/submit_order", "place_order", btc_usdt},
        {Exchange::BitmartSpot, Body::Cancel, "POST", "/spot/v3/cancel_order", "cancel_order", btc_usdt},
        {Exchange::BitmartSpot, Body::CancelByClientId, "POST", "/spot/v3/cancel_order", "cancel_order", btc_usdt},
        {Exchange::BitmartSpot, Body::CancelAll, "POST", "/spot/v4/cancel_all", "cancel_all_orders", btc_usdt},
        {Exchange::GateIoLinear, Body::Place, "POST", "/api/v4/futures/usdt/orders", "place_order", btc_usdt},
        {Exchange::GateIoLinear, Body::PlaceStop, "POST", "/api/v4/futures/usdt/price_orders", "place_order", btc_usdt},
        {Exchange::GateIoLinear, Body::PlaceBatch, "POST", "/api/v4/futures/usdt/batch_orders", "place_batch_order",
         btc_usdt},
        {Exchange::GateIoLinear, Body::Replace, "PUT", "/api/v4/futures/usdt/orders/42", "replace_order", btc_usdt},
        {Exchange::GateIoInverse, Body::Place, "POST", "/api/v4/futures/btc/orders", "place_order", btc_usd, std::nullopt,
         100},
        {Exchange::GateIoOption, Body::Place, "POST", "/api/v4/options/orders", "place_order", btc_usdt, gate_option},
        {Exchange::GateIoSpot, Body::Place, "POST", "/api/v4/spot/orders", "place_order", btc_usdt},
        {Exchange::GateIoSpot, Body::PlaceBatch, "POST", "/api/v4/spot/batch_orders", "place_batch_order", btc_usdt},
        {Exchange::GateIoSpot, Body::CancelBatch, "POST", "/api/v4/spot/cancel_batch_orders", "cancel_batch_order",
         btc_usdt},
        {Exchange::GateIoSpot, Body::Replace, "PATCH", "/api/v4/spot/orders/42", "replace_order", btc_usdt},
        {Exchange::GateIoSpotMargin, Body::Place, "POST", "/api/v4/spot/orders", "place_order", btc_usdt},
        {Exchange::GateIoSpotMargin, Body::Replace, "PATCH", "/api/v4/spot/orders/42", "replace_order", btc_usdt},
        {Exchange::KucoinLinear, Body::Place, "POST", "/api/v1/orders", "place_order", btc_usdt, leverage},
        {Exchange::KucoinInverse, Body::Place, "POST", "/api/v1/orders", "place_order", btc_usd, leverage},
        {Exchange::KucoinSpot, Body::Place, "POST", "/api/v1/orders", "place_order", btc_usdt},
        // A spot order that borrows is a margin order, sent to the margin endpoint.
        {Exchange::KucoinSpot, Body::Place, "POST", "/api/v1/margin/order", "place_margin_order", btc_usdt, auto_borrow},
        {Exchange::KucoinSpot, Body::PlaceBatch, "POST", "/api/v1/orders/multi", "place_batch_order", btc_usdt},
        {Exchange::KucoinSpotMargin, Body::Place, "POST", "/api/v1/margin/order", "place_order", btc_usdt},
        {Exchange::ParadigmFutureSpreadDashboard, Body::Place, "POST", "/v1/fs/orders", "place_order", btc_usdt,
         strategy},
        {Exchange::ParadigmFutureSpreadDashboard, Body::Replace, "POST", "/v1/fs/orders/42/replace", "replace_order",
         btc_usdt, strategy},
        {Exchange::BybitLinear, Body::Place, "POST", "/v5/order/create", "place_order", btc_usdt},
        {Exchange::BybitLinear, Body::Cancel, "POST", "/v5/order/cancel", "cancel_order", btc_usdt},
        {Exchange::BybitLinear, Body::CancelAll, "POST", "/v5/order/cancel-all", "cancel_all_orders", btc_usdt},
        {Exchange::BybitLinear, Body::Replace, "POST", "/v5/order/amend", "replace_order", btc_usdt},
        {Exchange::BybitLinear, Body::PlaceBatch, "POST", "/v5/order/create-batch", "place_batch_order", btc_usdt},
        {Exchange::BybitLinear, Body::CancelBatch, "POST", "/v5/order/cancel-batch", "cancel_batch_order", btc_usdt},
        {Exchange::BybitLinear, Body::ReplaceBatch, "POST", "/v5/order/amend-batch", "replace_batch_order", btc_usdt},
        {Exchange::BybitOption, Body::Place, "POST", "/v5/order/create", "place_order", btc_usdt, bybit_option},
        {Exchange::BybitOption, Body::Cancel, "POST", "/v5/order/cancel", "cancel_order", btc_usdt, bybit_option},
        {Exchange::BybitOption, Body::CancelAll, "POST", "/v5/order/cancel-all", "cancel_all_orders", btc_usdt, bybit_option},
        {Exchange::BybitOption, Body::Replace, "POST", "/v5/order/amend", "replace_order", btc_usdt, bybit_option},
        {Exchange::BybitOption, Body::PlaceBatch, "POST", "/v5/order/create-batch", "place_batch_order", btc_usdt, bybit_option},
        {Exchange::BybitOption, Body::CancelBatch, "POST", "/v5/order/cancel-batch", "cancel_batch_order", btc_usdt, bybit_option},
        {Exchange::BybitOption, Body::ReplaceBatch, "POST", "/v5/order/amend-batch", "replace_batch_order", btc_usdt, bybit_option},
        {Exchange::BybitInverse, Body::Place, "POST", "/v5/order/create", "place_order", btc_usd},
        {Exchange::BybitInverse, Body::Cancel, "POST", "/v5/order/cancel", "cancel_order", btc_usd},
        {Exchange::BybitInverse, Body::CancelAll, "POST", "/v5/order/cancel-all", "cancel_all_orders", btc_usd},
        {Exchange::BybitSpot, Body::Place, "POST", "/v5/order/create", "place_order", btc_usdt},
        {Exchange::BybitSpot, Body::Cancel, "POST", "/v5/order/cancel", "cancel_order", btc_usdt},
        {Exchange::BybitSpot, Body::CancelAll, "POST", "/v5/order/cancel-all", "cancel_all_orders", btc_usdt},
        {Exchange::BybitSpotMargin, Body::Place, "POST", "/v5/order/create", "place_order", btc_usdt},
        {Exchange::BybitSpotMargin, Body::Cancel, "POST", "/v5/order/cancel", "cancel_order", btc_usdt},
        {Exchange::BybitSpotMargin, Body::CancelAll, "POST", "/v5/order/cancel-all", "cancel_all_orders", btc_usdt},
        {Exchange::OkxLinear, Body::Place, "POST", "/api/v5/trade/order", "place_order", btc_usdt},
        {Exchange::OkxLinear, Body::Replace, "POST", "/api/v5/trade/amend-order", "replace_order", btc_usdt},
        {Exchange::OkxLinear, Body::Cancel, "POST", "/api/v5/trade/cancel-order", "cancel_order", btc_usdt},
        {Exchange::OkxLinear, Body::PlaceBatch, "POST", "/api/v5/trade/batch-orders", "place_batch_order", btc_usdt},
        {Exchange::OkxLinear, Body::ReplaceBatch, "POST", "/api/v5/trade/amend-batch-orders", "replace_batch_order", btc_usdt},
        {Exchange::OkxLinear, Body::CancelBatch, "POST", "/api/v5/trade/cancel-batch-orders", "cancel_batch_order", btc_usdt},
        {Exchange::OkxOption, Body::Place, "POST", "/api/v5/trade/order", "place_order", btc_usd, okx_option},
        {Exchange::OkxOption, Body::Replace, "POST", "/api/v5/trade/amend-order", "replace_order", btc_usd, okx_option},
        {Exchange::OkxOption, Body::Cancel, "POST", "/api/v5/trade/cancel-order", "cancel_order", btc_usd, okx_option},
        {Exchange::OkxOption, Body::PlaceBatch, "POST", "/api/v5/trade/batch-orders", "place_batch_order", btc_usd, okx_option},
        {Exchange::OkxOption, Body::ReplaceBatch, "POST", "/api/v5/trade/amend-batch-orders", "replace_batch_order", btc_usd, okx_option},
        {Exchange::OkxOption, Body::CancelBatch, "POST", "/api/v5/trade/cancel-batch-orders", "cancel_batch_order", btc_usd, okx_option},
        {Exchange::OkxInverse, Body::Place, "POST", "/api/v5/trade/order", "place_order", btc_usd, std::nullopt, 100},
        {Exchange::OkxInverse, Body::Cancel, "POST", "/api/v5/trade/cancel-order", "cancel_order", btc_usd, std::nullopt, 100},
        {Exchange::OkxInverse, Body::PlaceBatch, "POST", "/api/v5/trade/batch-orders", "place_batch_order", btc_usd, std::nullopt, 100},
        {Exchange::OkxInverse, Body::CancelBatch, "POST", "/api/v5/trade/cancel-batch-orders", "cancel_batch_order", btc_usd, std::nullopt, 100},
        {Exchange::OkxInverse, Body::ReplaceBatch, "POST", "/api/v5/trade/amend-batch-orders", "replace_batch_order", btc_usd, std::nullopt, 100},
        {Exchange::OkxSpot, Body::Place, "POST", "/api/v5/trade/order", "place_order", btc_usdt},
        {Exchange::OkxSpot, Body::Cancel, "POST", "/api/v5/trade/cancel-order", "cancel_order", btc_usdt},
        {Exchange::OkxSpot, Body::PlaceBatch, "POST", "/api/v5/trade/batch-orders", "place_batch_order", btc_usdt},
        {Exchange::OkxSpot, Body::CancelBatch, "POST", "/api/v5/trade/cancel-batch-orders", "cancel_batch_order", btc_usdt},
        {Exchange::OkxSpotMargin, Body::Place, "POST", "/api/v5/trade/order", "place_order", btc_usdt},
        {Exchange::OkxSpotMargin, Body::Cancel, "POST", "/api/v5/trade/cancel-order", "cancel_order", btc_usdt},
        {Exchange::OkxSpotMargin, Body::PlaceBatch, "POST", "/api/v5/trade/batch-orders", "place_batch_order", btc_usdt},
        {Exchange::OkxSpotMargin, Body::CancelBatch, "POST", "/api/v5/trade/cancel-batch-orders", "cancel_batch_order", btc_usdt},
        {Exchange::BybitCopyTrade, Body::Cancel, "POST", "/contract/v3/private/copytrading/order/cancel", "cancel_order",
         btc_usdt},
        {Exchange::ZoomexLinear, Body::Place, "POST", "/private/v1/order/create/usdt", "place_order", btc_usdt},
        {Exchange::ZoomexLinear, Body::Cancel, "POST", "/private/v1/order/cancel/usdt", "cancel_order", btc_usdt},
        {Exchange::ZoomexInverse, Body::Place, "POST", "/private/v1/order/create/inverse", "place_order", btc_usd},
        {Exchange::ZoomexInverse, Body::Cancel, "POST", "/private/v1/order/cancel/inverse", "cancel_order", btc_usd},
        {Exchange::GmexSpot, Body::Place, "POST", "/api/open/exchange/storeEntrust", "place_order", btc_usdt},
        {Exchange::GmexSpot, Body::Cancel, "POST", "/api/open/exchange/cancelEntrust", "cancel_order", btc_usdt},
        {Exchange::GmexSpot, Body::CancelByClientId, "POST", "/api/open/exchange/cancelEntrust", "cancel_order",
         btc_usdt},
    };
    // The query (stamp and signature masked) and the body of each row.
    const std::map<std::tuple<Exchange, Body, std::string>, std::pair<std::string, std::string>> wire{
        {{Exchange::BinanceLinear, Body::Place, "/fapi/v1/order"},
         {"newClientOrderId=c1&positionSide=BOTH&price=30000&quantity=1&side=BUY&symbol=BTCUSDT&timeInForce=GTC&timestamp=<>&type=LIMIT&signature=<>", ""}},
        {{Exchange::BinanceLinear, Body::PlaceStop, "/fapi/v1/algoOrder"},
         {"algoType=CONDITIONAL&clientAlgoId=c1&positionSide=BOTH&quantity=1&side=BUY&symbol=BTCUSDT&timestamp=<>&triggerPrice=31000&type=STOP_MARKET&signature=<>", ""}},
        {{Exchange::BinanceLinear, Body::Replace, "/fapi/v1/order"},
         {"orderId=42&price=30000&quantity=1&side=BUY&symbol=BTCUSDT&timestamp=<>&signature=<>", ""}},
        {{Exchange::BinanceLinear, Body::PlaceBatch, "/fapi/v1/batchOrders"},
         {"batchOrders=%5B%7B%22newClientOrderId%22%3A%22c1%22%2C%22positionSide%22%3A%22BOTH%22%2C%22price%22%3A%2230000%22%2C%22quantity%22%3A%221%22%2C%22side%22%3A%22BUY%22%2C%22symbol%22%3A%22BTCUSDT%22%2C%22timeInForce%22%3A%22GTC%22%2C%22type%22%3A%22LIMIT%22%7D%5D&timestamp=<>&signature=<>", ""}},
        {{Exchange::BinanceLinear, Body::ReplaceBatch, "/fapi/v1/batchOrders"},
         {"batchOrders=%5B%7B%22orderId%22%3A%2242%22%2C%22price%22%3A%2230000%22%2C%22quantity%22%3A%221%22%2C%22side%22%3A%22BUY%22%2C%22symbol%22%3A%22BTCUSDT%22%7D%5D&timestamp=<>&signature=<>", ""}},
        {{Exchange::BinanceInverse, Body::Place, "/dapi/v1/order"},
         {"newClientOrderId=c1&price=30000&quantity=1&side=BUY&symbol=BTCUSD_PERP&timeInForce=GTC&timestamp=<>&type=LIMIT&signature=<>", ""}},
        {{Exchange::BinanceInverse, Body::Replace, "/dapi/v1/order"},
         {"orderId=42&price=30000&quantity=1&side=BUY&symbol=BTCUSD_PERP&timestamp=<>&signature=<>", ""}},
        {{Exchange::BinanceInverse, Body::PlaceBatch, "/dapi/v1/batchOrders"},
         {"batchOrders=%5B%7B%22newClientOrderId%22%3A%22c1%22%2C%22price%22%3A%2230000%22%2C%22quantity%22%3A%221%22%2C%22side%22%3A%22BUY%22%2C%22symbol%22%3A%22BTCUSD_PERP%22%2C%22timeInForce%22%3A%22GTC%22%2C%22type%22%3A%22LIMIT%22%7D%5D&timestamp=<>&signature=<>", ""}},
        {{Exchange::BinanceInverse, Body::ReplaceBatch, "/dapi/v1/batchOrders"},
         {"batchOrders=%5B%7B%22orderId%22%3A%2242%22%2C%22price%22%3A%2230000%22%2C%22quantity%22%3A%221%22%2C%22side%22%3A%22BUY%22%2C%22symbol%22%3A%22BTCUSD_PERP%22%7D%5D&timestamp=<>&signature=<>", ""}},
        {{Exchange::BinanceOption, Body::Place, "/eapi/v1/order"},
         {"clientOrderId=c1&price=30000&quantity=1&side=BUY&symbol=BTC-240628-60000-C&timeInForce=GTC&timestamp=<>&type=LIMIT&signature=<>", ""}},
        {{Exchange::BinanceSpot, Body::Place, "/api/v3/order"},
         {"newClientOrderId=c1&price=30000&quantity=1&side=BUY&symbol=BTCUSDT&timeInForce=GTC&timestamp=<>&type=LIMIT&signature=<>", ""}},
        {{Exchange::BinanceSpotMargin, Body::Place, "/sapi/v1/margin/order"},
         {"newClientOrderId=c1&price=30000&quantity=1&side=BUY&sideEffectType=MARGIN_BUY&symbol=BTCUSDT&timeInForce=GTC&timestamp=<>&type=LIMIT&signature=<>", ""}},
        // A linear order of 1 BTC is 10000 contracts of 0.0001; an inverse one counts contracts.
        {{Exchange::MexcLinear, Body::Place, "/api/v1/private/order/submit"},
         {"", R"({"symbol":"BTC_USDT","price":30000,"vol":10000,"side":1,"type":1,"openType":2,"externalOid":"c1"})"}},
        {{Exchange::MexcLinear, Body::Cancel, "/api/v1/private/order/cancel"}, {"", R"(["42"])"}},
        {{Exchange::MexcLinear, Body::CancelByClientId, "/api/v1/private/order/cancel_with_external"},
         {"", R"({"symbol":"BTC_USDT","externalOid":"c1"})"}},
        {{Exchange::MexcLinear, Body::CancelAll, "/api/v1/private/order/cancel_all"}, {"", R"({"symbol":"BTC_USDT"})"}},
        {{Exchange::MexcInverse, Body::Place, "/api/v1/private/order/submit"},
         {"", R"({"symbol":"BTC_USD","price":30000,"vol":1,"side":1,"type":1,"openType":2,"externalOid":"c1"})"}},
        {{Exchange::MexcInverse, Body::Cancel, "/api/v1/private/order/cancel"}, {"", R"(["42"])"}},
        {{Exchange::MexcInverse, Body::CancelByClientId, "/api/v1/private/order/cancel_with_external"},
         {"", R"({"symbol":"BTC_USD","externalOid":"c1"})"}},
        {{Exchange::MexcInverse, Body::CancelAll, "/api/v1/private/order/cancel_all"}, {"", R"({"symbol":"BTC_USD"})"}},
        {{Exchange::MexcSpot, Body::Place, "/api/v3/order"},
         {"newClientOrderId=c1&price=30000&quantity=1&side=BUY&symbol=BTCUSDT&timeInForce=GTC&timestamp=<>&type=LIMIT&signature=<>", ""}},
        // 1 BTC is 1000 contracts of 0.001; side 1 buys to open a long.
        {{Exchange::BitmartLinear, Body::Place, "/contract/private/submit-order"},
         {"", R"({"client_order_id":"c1","leverage":"5","mode":1,"open_type":"cross","price":"30000","side":1,)"
              R"("size":1000,"symbol":"BTCUSDT","type":"limit"})"}},
        {{Exchange::BitmartLinear, Body::Cancel, "/contract/private/cancel-order"},
         {"", R"({"order_id":"42","symbol":"BTCUSDT"})"}},
        {{Exchange::BitmartLinear, Body::CancelByClientId, "/contract/private/cancel-order"},
         {"", R"({"client_order_id":"c1","symbol":"BTCUSDT"})"}},
        {{Exchange::BitmartLinear, Body::CancelAll, "/contract/private/cancel-orders"}, {"", R"({"symbol":"BTCUSDT"})"}},
        {{Exchange::BitmartSpot, Body::Place, "/spot/v2/submit_order"},
         {"", R"({"client_order_id":"c1","price":"30000","side":"buy","size":"1","symbol":"BTC_USDT","type":"limit"})"}},
        {{Exchange::BitmartSpot, Body::Cancel, "/spot/v3/cancel_order"}, {"", R"({"order_id":"42","symbol":"BTC_USDT"})"}},
        {{Exchange::BitmartSpot, Body::CancelByClientId, "/spot/v3/cancel_order"},
         {"", R"({"client_order_id":"c1","symbol":"BTC_USDT"})"}},
        {{Exchange::BitmartSpot, Body::CancelAll, "/spot/v4/cancel_all"}, {"", R"({"symbol":"BTC_USDT"})"}},
        {{Exchange::ParadigmFutureSpreadDashboard, Body::Place, "/v1/fs/orders"},
         {"", R"({"amount_decimal":"1","label":"c1","post_only":false,"price":"30000","side":"BUY","time_in_force":"GOOD_TILL_CANCELED","type":"LIMIT"})"}},
        {{Exchange::ParadigmFutureSpreadDashboard, Body::Replace, "/v1/fs/orders/42/replace"},
         {"", R"({"amount_decimal":"1","price":"30000","type":"LIMIT"})"}},
        {{Exchange::BybitLinear, Body::Place, "/v5/order/create"},
         {"", R"({"category":"linear","orderLinkId":"c1","orderType":"Limit","positionIdx":"0","price":"30000","qty":"1","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"}},
        {{Exchange::BybitLinear, Body::Cancel, "/v5/order/cancel"},
         {"", R"({"category":"linear","orderId":"42","symbol":"BTCUSDT"})"}},
        {{Exchange::BybitLinear, Body::CancelAll, "/v5/order/cancel-all"},
         {"", R"({"category":"linear","symbol":"BTCUSDT"})"}},
        {{Exchange::BybitLinear, Body::Replace, "/v5/order/amend"},
         {"", R"({"category":"linear","orderId":"42","price":"30000","qty":"1","symbol":"BTCUSDT"})"}},
        {{Exchange::BybitLinear, Body::PlaceBatch, "/v5/order/create-batch"},
         {"", R"({"category":"linear","request":[{"orderLinkId":"c1","orderType":"Limit","positionIdx":"0","price":"30000","qty":"1","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"}]})"}},
        {{Exchange::BybitLinear, Body::CancelBatch, "/v5/order/cancel-batch"},
         {"", R"({"category":"linear","request":[{"orderId":"42","symbol":"BTCUSDT"}]})"}},
        {{Exchange::BybitLinear, Body::ReplaceBatch, "/v5/order/amend-batch"},
         {"", R"({"category":"linear","request":[{"orderId":"42","price":"30000","qty":"1","symbol":"BTCUSDT"}]})"}},
        {{Exchange::BybitOption, Body::Place, "/v5/order/create"},
         {"", R"({"category":"option","orderLinkId":"c1","orderType":"Limit","positionIdx":"0","price":"30000","qty":"1","reduceOnly":false,"side":"Buy","symbol":"BTC-5JAN25-100000-C","timeInForce":"GTC"})"}},
        {{Exchange::BybitOption, Body::Cancel, "/v5/order/cancel"},
         {"", R"({"category":"option","orderId":"42","symbol":"BTC-5JAN25-100000-C"})"}},
        {{Exchange::BybitOption, Body::CancelAll, "/v5/order/cancel-all"},
         {"", R"({"category":"option","symbol":"BTC-5JAN25-100000-C"})"}},
        {{Exchange::BybitOption, Body::Replace, "/v5/order/amend"},
         {"", R"({"category":"option","orderId":"42","price":"30000","qty":"1","symbol":"BTC-5JAN25-100000-C"})"}},
        {{Exchange::BybitOption, Body::PlaceBatch, "/v5/order/create-batch"},
         {"", R"({"category":"option","request":[{"orderLinkId":"c1","orderType":"Limit","positionIdx":"0","price":"30000","qty":"1","reduceOnly":false,"side":"Buy","symbol":"BTC-5JAN25-100000-C","timeInForce":"GTC"}]})"}},
        {{Exchange::BybitOption, Body::CancelBatch, "/v5/order/cancel-batch"},
         {"", R"({"category":"option","request":[{"orderId":"42","symbol":"BTC-5JAN25-100000-C"}]})"}},
        {{Exchange::BybitOption, Body::ReplaceBatch, "/v5/order/amend-batch"},
         {"", R"({"category":"option","request":[{"orderId":"42","price":"30000","qty":"1","symbol":"BTC-5JAN25-100000-C"}]})"}},
        {{Exchange::BybitInverse, Body::Place, "/v5/order/create"},
         {"", R"({"category":"inverse","orderLinkId":"c1","orderType":"Limit","positionIdx":"0","price":"30000","qty":"1","reduceOnly":false,"side":"Buy","symbol":"BTCUSD","timeInForce":"GTC"})"}},
        {{Exchange::BybitInverse, Body::Cancel, "/v5/order/cancel"},
         {"", R"({"category":"inverse","orderId":"42","symbol":"BTCUSD"})"}},
        {{Exchange::BybitInverse, Body::CancelAll, "/v5/order/cancel-all"},
         {"", R"({"category":"inverse","symbol":"BTCUSD"})"}},
        {{Exchange::BybitSpot, Body::Place, "/v5/order/create"},
         {"", R"({"category":"spot","orderLinkId":"c1","orderType":"Limit","positionIdx":"0","price":"30000","qty":"1","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"}},
        {{Exchange::BybitSpot, Body::Cancel, "/v5/order/cancel"},
         {"", R"({"category":"spot","orderId":"42","symbol":"BTCUSDT"})"}},
        {{Exchange::BybitSpot, Body::CancelAll, "/v5/order/cancel-all"},
         {"", R"({"category":"spot","symbol":"BTCUSDT"})"}},
        {{Exchange::BybitSpotMargin, Body::Place, "/v5/order/create"},
         {"", R"({"category":"spot","isLeverage":1,"orderLinkId":"c1","orderType":"Limit","positionIdx":"0","price":"30000","qty":"1","reduceOnly":false,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"}},
        {{Exchange::BybitSpotMargin, Body::Cancel, "/v5/order/cancel"},
         {"", R"({"category":"spot","orderId":"42","symbol":"BTCUSDT"})"}},
        {{Exchange::BybitSpotMargin, Body::CancelAll, "/v5/order/cancel-all"},
         {"", R"({"category":"spot","symbol":"BTCUSDT"})"}},
        {{Exchange::OkxLinear, Body::Place, "/api/v5/trade/order"},
         {"", R"({"clOrdId":"c1","instId":"BTC-USDT-SWAP","ordType":"limit","px":"30000","side":"buy","sz":"100","tdMode":"cross"})"}},
        {{Exchange::OkxLinear, Body::Replace, "/api/v5/trade/amend-order"},
         {"", R"({"instId":"BTC-USDT-SWAP","newPx":"30000","newSz":"100","ordId":"42"})"}},
        {{Exchange::OkxLinear, Body::Cancel, "/api/v5/trade/cancel-order"},
         {"", R"({"instId":"BTC-USDT-SWAP","ordId":"42"})"}},
        {{Exchange::OkxLinear, Body::PlaceBatch, "/api/v5/trade/batch-orders"},
         {"", R"([{"clOrdId":"c1","instId":"BTC-USDT-SWAP","ordType":"limit","px":"30000","side":"buy","sz":"100","tdMode":"cross"}])"}},
        {{Exchange::OkxLinear, Body::ReplaceBatch, "/api/v5/trade/amend-batch-orders"},
         {"", R"([{"instId":"BTC-USDT-SWAP","newPx":"30000","newSz":"100","ordId":"42"}])"}},
        {{Exchange::OkxLinear, Body::CancelBatch, "/api/v5/trade/cancel-batch-orders"},
         {"", R"([{"instId":"BTC-USDT-SWAP","ordId":"42"}])"}},
        {{Exchange::OkxOption, Body::Place, "/api/v5/trade/order"},
         {"", R"({"clOrdId":"c1","instId":"BTC-USD-240628-60000-C","ordType":"limit","px":"30000","side":"buy","sz":"10",)"
              R"("tdMode":"cross"})"}},
        {{Exchange::OkxOption, Body::Replace, "/api/v5/trade/amend-order"},
         {"", R"({"instId":"BTC-USD-240628-60000-C","newPx":"30000","newSz":"10","ordId":"42"})"}},
        {{Exchange::OkxOption, Body::Cancel, "/api/v5/trade/cancel-order"},
         {"", R"({"instId":"BTC-USD-240628-60000-C","ordId":"42"})"}},
        {{Exchange::OkxOption, Body::PlaceBatch, "/api/v5/trade/batch-orders"},
         {"", R"([{"clOrdId":"c1","instId":"BTC-USD-240628-60000-C","ordType":"limit","px":"30000","side":"buy","sz":"10",)"
              R"("tdMode":"cross"}])"}},
        {{Exchange::OkxOption, Body::ReplaceBatch, "/api/v5/trade/amend-batch-orders"},
         {"", R"([{"instId":"BTC-USD-240628-60000-C","newPx":"30000","newSz":"10","ordId":"42"}])"}},
        {{Exchange::OkxOption, Body::CancelBatch, "/api/v5/trade/cancel-batch-orders"},
         {"", R"([{"instId":"BTC-USD-240628-60000-C","ordId":"42"}])"}},
        {{Exchange::OkxInverse, Body::Place, "/api/v5/trade/order"},
         {"", R"({"clOrdId":"c1","instId":"BTC-USD-SWAP","ordType":"limit","px":"30000","side":"buy","sz":"1","tdMode":"cross"})"}},
        {{Exchange::OkxInverse, Body::Cancel, "/api/v5/trade/cancel-order"},
         {"", R"({"instId":"BTC-USD-SWAP","ordId":"42"})"}},
        {{Exchange::OkxInverse, Body::PlaceBatch, "/api/v5/trade/batch-orders"},
         {"", R"([{"clOrdId":"c1","instId":"BTC-USD-SWAP","ordType":"limit","px":"30000","side":"buy","sz":"1","tdMode":"cross"}])"}},
        {{Exchange::OkxInverse, Body::CancelBatch, "/api/v5/trade/cancel-batch-orders"},
         {"", R"([{"instId":"BTC-USD-SWAP","ordId":"42"}])"}},
        {{Exchange::OkxInverse, Body::ReplaceBatch, "/api/v5/trade/amend-batch-orders"},
         {"", R"([{"instId":"BTC-USD-SWAP","newPx":"30000","newSz":"1","ordId":"42"}])"}},
        {{Exchange::OkxSpot, Body::Place, "/api/v5/trade/order"},
         {"", R"({"clOrdId":"c1","instId":"BTC-USDT","ordType":"limit","px":"30000","side":"buy","sz":"1","tdMode":"cash"})"}},
        {{Exchange::OkxSpot, Body::Cancel, "/api/v5/trade/cancel-order"},
         {"", R"({"instId":"BTC-USDT","ordId":"42"})"}},
        {{Exchange::OkxSpot, Body::PlaceBatch, "/api/v5/trade/batch-orders"},
         {"", R"([{"clOrdId":"c1","instId":"BTC-USDT","ordType":"limit","px":"30000","side":"buy","sz":"1","tdMode":"cash"}])"}},
        {{Exchange::OkxSpot, Body::CancelBatch, "/api/v5/trade/cancel-batch-orders"},
         {"", R"([{"instId":"BTC-USDT","ordId":"42"}])"}},
        {{Exchange::OkxSpotMargin, Body::Place, "/api/v5/trade/order"},
         {"", R"({"ccy":"USDT","clOrdId":"c1","instId":"BTC-USDT","ordType":"limit","px":"30000","quickMgnType":"auto_borrow","side":"buy","sz":"1","tdMode":"cross"})"}},
        {{Exchange::OkxSpotMargin, Body::Cancel, "/api/v5/trade/cancel-order"},
         {"", R"({"instId":"BTC-USDT","ordId":"42"})"}},
        {{Exchange::OkxSpotMargin, Body::PlaceBatch, "/api/v5/trade/batch-orders"},
         {"", R"([{"ccy":"USDT","clOrdId":"c1","instId":"BTC-USDT","ordType":"limit","px":"30000","quickMgnType":"auto_borrow","side":"buy","sz":"1","tdMode":"cross"}])"}},
        {{Exchange::OkxSpotMargin, Body::CancelBatch, "/api/v5/trade/cancel-batch-orders"},
         {"", R"([{"instId":"BTC-USDT","ordId":"42"}])"}},
        {{Exchange::BybitCopyTrade, Body::Cancel, "/contract/v3/private/copytrading/order/cancel"},
         {"", R"({"orderId":"42","symbol":"BTCUSDT"})"}},
        {{Exchange::ZoomexLinear, Body::Place, "/private/v1/order/create/usdt"},
         {"api_key=key&recv_window=1500&timestamp=<>&sign=<>", R"({"close_on_trigger":false,"order_link_id":"c1","order_type":"Limit","position_idx":"0","price":"30000","qty":"1","reduce_only":false,"side":"Buy","symbol":"BTCUSDT","time_in_force":"GoodTillCancel"})"}},
        {{Exchange::ZoomexLinear, Body::Cancel, "/private/v1/order/cancel/usdt"},
         {"api_key=key&order_id=42&recv_window=1500&symbol=BTCUSDT&timestamp=<>&sign=<>", ""}},
        {{Exchange::ZoomexInverse, Body::Place, "/private/v1/order/create/inverse"},
         {"api_key=key&close_on_trigger=false&order_link_id=c1&order_type=Limit&price=30000&qty=1&recv_window=1500&side=Buy&symbol=BTCUSD&time_in_force=GoodTillCancel&timestamp=<>&sign=<>", ""}},
        {{Exchange::ZoomexInverse, Body::Cancel, "/private/v1/order/cancel/inverse"},
         {"api_key=key&order_id=42&recv_window=1500&symbol=BTCUSD&timestamp=<>&sign=<>", ""}},
        {{Exchange::GmexSpot, Body::Place, "/api/open/exchange/storeEntrust"},
         {"", R"({"trigger_price":"30000","entrust_price":"30000","amount":"1","direction":"buy","total":"1","symbol":"BTC/USDT","type":1,"client_order_id":"c1"})"}},
        {{Exchange::GmexSpot, Body::Cancel, "/api/open/exchange/cancelEntrust"},
         {"", R"({"entrust_id":"42","entrust_type":1,"symbol":"BTC/USDT"})"}},
        {{Exchange::GmexSpot, Body::CancelByClientId, "/api/open/exchange/cancelEntrust"},
         {"", R"({"client_order_id":"c1"})"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(zv_core::enum_name(row.exchange)) + " " + row.fn_name + " " + row.path);
        zv_core::OrderRequest order = korvane_test::table_order(row.exchange, row.pair, row.quantity, row.extra);
        if (row.body == Body::PlaceStop) order.order_type = zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000);
        const zv_core::ReplaceOrderRequest replace = korvane_test::table_replace(row.pair, row.quantity, row.extra);
        const zv_core::CancelOrderRequest cancel{row.pair, zv_core::ExchangeOrderId("42"), row.extra};
        const zv_core::CancelOrderRequest cancel_by_client_id{row.pair, zv_core::ClientOrderId("c1"), row.extra};
        const zv_exchanges::client::CancelAllOrders all{row.pair, row.extra};
        const std::vector<zv_core::OrderRequest> orders{order};
        const std::vector<zv_core::ReplaceOrderRequest> replaces{replace};
        const std::vector<zv_core::CancelOrderRequest> cancels{cancel};
        auto sent = sent_by(row.exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
            switch (row.body) {
                case Body::Place:
                case Body::PlaceStop: co_return outcome_text(co_await unified.place_order(order));
                case Body::Replace: co_return outcome_text(co_await unified.replace_order(replace));
                case Body::PlaceBatch: co_return outcome_text(co_await unified.place_batch_order(orders));
                case Body::ReplaceBatch: co_return outcome_text(co_await unified.replace_batch_order(replaces));
                case Body::Cancel: co_return outcome_text(co_await unified.cancel_order(cancel));
                case Body::CancelByClientId: co_return outcome_text(co_await unified.cancel_order(cancel_by_client_id));
                case Body::CancelAll: co_return outcome_text(co_await unified.cancel_all_orders(all));
                case Body::CancelBatch: co_return outcome_text(co_await unified.cancel_batch_order(cancels));
            }
            co_return no_such_operation;
        }, requests_sent(row.exchange, row.body));
        if (!sent) continue;
        EXPECT_EQ(sent->method, row.method);
        EXPECT_EQ(sent->path, row.path);
        EXPECT_EQ(sent->fn_name, row.fn_name);
        if (checked_by_own_wire_table(row.exchange)) {
            expect_wire(*sent, row.exchange, row.fn_name, row.path, row.body == Body::Replace ? replace.debug() : order.debug());
            continue;
        }
        const auto expected = wire.find({row.exchange, row.body, row.path});
        ASSERT_NE(expected, wire.end()) << "a row without its query and body";
        EXPECT_EQ(sent->query, expected->second.first);
        EXPECT_EQ(sent->body, expected->second.second);
    }

    // A copy-trading placement first reads the open orders and closes the filled ones on the
    // other side, then places what is left.
    bybit.reply("/contract/v3/private/copytrading/order/list",
                korvane_test::bybit_ok(
                    R"({"list":[{"orderId":"s1","orderLinkId":"ls1","symbol":"BTCUSDT","price":"100","qty":"0.5",)"
                    R"("side":"Sell","isIsolated":false,"leverage":"10","leavesQty":"","leavesValue":"","cumExecValue":"",)"
                    R"("cumExecFee":"","timeInForce":"GoodTillCancel","copyTradeOrderStatus":"OpenOrderFilled",)"
                    R"("takeProfit":"","stopLoss":"","tpTriggerBy":"","slTriggerBy":"","createdTime":"1700000000000",)"
                    R"("updatedTime":"1700000000001"}]})"));
    bybit.reply("/contract/v3/private/copytrading/order/close", korvane_test::bybit_ok(R"({"orderId":"c1","orderLinkId":""})"));
    zv_core::OrderRequest copy;
    copy.currency_pair = CurrencyPair("BTC", "USDT");
    copy.order_type = zv_core::OrderType::market();
    copy.quantity = 1;
    auto traffic = traffic_of(Exchange::BybitCopyTrade, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
        co_return outcome_text(co_await unified.place_order(copy));
    });
    EXPECT_EQ(traffic.fn_names, (std::vector<std::string>{"get_open_orders", "close_order", "place_order"}));
    ASSERT_EQ(traffic.requests.size(), 3u) << traffic.outcome;
    EXPECT_EQ(traffic.requests[1].method, "POST");
    EXPECT_EQ(path_of(traffic.requests[1].target), "/contract/v3/private/copytrading/order/close");
    EXPECT_EQ(traffic.requests[2].method, "POST");
    EXPECT_EQ(path_of(traffic.requests[2].target), "/contract/v3/private/copytrading/order/create");
}

// A batch that the exchange partly takes answers entry by entry on every market that batches:
// one response per request in request order, the refused entry (at a different place from row
// to row) without an exchange id, with its request's client id and the exchange's verdict in
// orig. None fails as a whole, whatever the shape of an element: its other orders were placed,
// amended or cancelled, and a caller who saw an error would retry them. Where entries carry
// client ids they pair with their requests by them, so a missing middle entry leaves out the
// right request; a taken entry never reads as refused.
TEST_F(RequestRowsTest, PartlyRefusedBatchesAnswerEveryEntryInRequestOrder) {
    enum class Mock { Binance, Bybit, Okx, Gate, Kucoin };
    struct Row {
        Exchange exchange;
        Body body;
        Mock mock;
        std::string method, path;
        std::size_t refused;  // the refused entry's place among three
        std::string refused_orig;  // a "#" in it stands for that place
        CurrencyPair pair = CurrencyPair("BTC", "USDT");
        std::optional<zv_core::ExtraParams> extra = std::nullopt;
        double quantity = 1;
    };
    const CurrencyPair btc_usd("BTC", "USD");
    const zv_core::ExtraParams bybit_option{
        {"option_delivery_date", std::string(bybit_expiry)}, {"option_price", "100000"}, {"option_type", "Call"}};
    const zv_core::ExtraParams okx_option{
        {"option_delivery_date", std::string(okx_test::june_expiry)}, {"option_price", "60000"}, {"option_type", "call"}};
    const std::string binance_verdict = R"({"code":-2019,"msg":"Margin is insufficient."})";
    const std::string gate_verdict = R"({"succeeded":false,"label":"BALANCE_NOT_ENOUGH","message":"Not enough balance"})";
    const std::string okx_place = R"({"order_id":"","order_link_id":"c#","tag":"","s_code":"51008","s_msg":"Insufficient balance"})";
    const std::string okx_amend = R"({"order_id":"","order_link_id":"c#","request_id":"","s_code":"51503","s_msg":"Order does not exist"})";
    const std::string okx_cancel = R"({"order_id":"","order_link_id":"c#","code":"51400","msg":"Order does not exist"})";
    const std::vector<Row> rows{
        {Exchange::BinanceLinear, Body::PlaceBatch, Mock::Binance, "POST", "/fapi/v1/batchOrders", 1, binance_verdict},
        {Exchange::BinanceLinear, Body::ReplaceBatch, Mock::Binance, "PUT", "/fapi/v1/batchOrders", 0, binance_verdict},
        {Exchange::BinanceLinear, Body::CancelBatch, Mock::Binance, "DELETE", "/fapi/v1/batchOrders", 2, binance_verdict},
        {Exchange::BinanceInverse, Body::PlaceBatch, Mock::Binance, "POST", "/dapi/v1/batchOrders", 0, binance_verdict, btc_usd},
        {Exchange::BinanceInverse, Body::ReplaceBatch, Mock::Binance, "PUT", "/dapi/v1/batchOrders", 1, binance_verdict, btc_usd},
        {Exchange::BinanceInverse, Body::CancelBatch, Mock::Binance, "DELETE", "/dapi/v1/batchOrders", 0, binance_verdict, btc_usd},
        {Exchange::BybitLinear, Body::PlaceBatch, Mock::Bybit, "POST", "/v5/order/create-batch", 0,
         R"({"category":"","code":170131,"createAt":"","msg":"Insufficient balance.","orderId":"","orderLinkId":"c#","symbol":""})"},
        {Exchange::BybitLinear, Body::ReplaceBatch, Mock::Bybit, "POST", "/v5/order/amend-batch", 1,
         R"({"category":"","code":170131,"msg":"Insufficient balance.","orderId":"","orderLinkId":"c#","symbol":""})"},
        {Exchange::BybitLinear, Body::CancelBatch, Mock::Bybit, "POST", "/v5/order/cancel-batch", 2,
         R"({"category":"","code":170131,"msg":"Insufficient balance.","orderId":"","orderLinkId":"c#","symbol":""})"},
        {Exchange::BybitOption, Body::PlaceBatch, Mock::Bybit, "POST", "/v5/order/create-batch", 1,
         R"({"category":"","code":170131,"createAt":"","msg":"Insufficient balance.","orderId":"","orderLinkId":"c#","symbol":""})",
         CurrencyPair("BTC", "USDT"), bybit_option},
        {Exchange::BybitOption, Body::ReplaceBatch, Mock::Bybit, "POST", "/v5/order/amend-batch", 0,
         R"({"category":"","code":170131,"msg":"Insufficient balance.","orderId":"","orderLinkId":"c#","symbol":""})",
         CurrencyPair("BTC", "USDT"), bybit_option},
        {Exchange::BybitOption, Body::CancelBatch, Mock::Bybit, "POST", "/v5/order/cancel-batch", 1,
         R"({"category":"","code":170131,"msg":"Insufficient balance.","orderId":"","orderLinkId":"c#","symbol":""})",
         CurrencyPair("BTC", "USDT"), bybit_option},
        {Exchange::OkxLinear, Body::PlaceBatch, Mock::Okx, "POST", "/api/v5/trade/batch-orders", 0, okx_place},
        {Exchange::OkxLinear, Body::ReplaceBatch, Mock::Okx, "POST", "/api/v5/trade/amend-batch-orders", 1, okx_amend},
        {Exchange::OkxLinear, Body::CancelBatch, Mock::Okx, "POST", "/api/v5/trade/cancel-batch-orders", 2, okx_cancel},
        {Exchange::OkxOption, Body::PlaceBatch, Mock::Okx, "POST", "/api/v5/trade/batch-orders", 1, okx_place, btc_usd, okx_option},
        {Exchange::OkxOption, Body::ReplaceBatch, Mock::Okx, "POST", "/api/v5/trade/amend-batch-orders", 2, okx_amend, btc_usd,
         okx_option},
        {Exchange::OkxOption, Body::CancelBatch, Mock::Okx, "POST", "/api/v5/trade/cancel-batch-orders", 0, okx_cancel, btc_usd,
         okx_option},
        {Exchange::OkxInverse, Body::PlaceBatch, Mock::Okx, "POST", "/api/v5/trade/batch-orders", 2, okx_place, btc_usd,
         std::nullopt, 100},
        {Exchange::OkxInverse, Body::ReplaceBatch, Mock::Okx, "POST", "/api/v5/trade/amend-batch-orders", 0, okx_amend, btc_usd,
         std::nullopt, 100},
        {Exchange::OkxInverse, Body::CancelBatch, Mock::Okx, "POST", "/api/v5/trade/cancel-batch-orders", 1, okx_cancel, btc_usd,
         std::nullopt, 100},
        {Exchange::OkxSpot, Body::PlaceBatch, Mock::Okx, "POST", "/api/v5/trade/batch-orders", 1, okx_place},
        {Exchange::OkxSpot, Body::CancelBatch, Mock::Okx, "POST", "/api/v5/trade/cancel-batch-orders", 0, okx_cancel},
        {Exchange::OkxSpotMargin, Body::PlaceBatch, Mock::Okx, "POST", "/api/v5/trade/batch-orders", 0, okx_place},
        {Exchange::OkxSpotMargin, Body::CancelBatch, Mock::Okx, "POST", "/api/v5/trade/cancel-batch-orders", 2, okx_cancel},
        {Exchange::GateIoLinear, Body::PlaceBatch, Mock::Gate, "POST", "/api/v4/futures/usdt/batch_orders", 1, gate_verdict},
        {Exchange::GateIoSpot, Body::PlaceBatch, Mock::Gate, "POST", "/api/v4/spot/batch_orders", 0, gate_verdict},
        {Exchange::GateIoSpot, Body::CancelBatch, Mock::Gate, "POST", "/api/v4/spot/cancel_batch_orders", 2,
         R"({"currency_pair":"BTC_USDT","id":"1#","succeeded":false,"label":"ORDER_NOT_FOUND","message":"Order not found"})"},
        {Exchange::KucoinSpot, Body::PlaceBatch, Mock::Kucoin, "POST", "/api/v1/orders/multi", 1,
         R"({"cancel_after":"","channel":"API","client_order_id":"c#","fail_msg":"Balance insufficient!","funds":"",)"
         R"("hidden":"","iceberg":"","iceberge":"","id":"","order_type":"Limit","post_only":"","price":"30000",)"
         R"("side":"Buy","size":"1","status":"fail","stop":"","stop_price":"","stp":"","symbol":"BTC-USDT",)"
         R"("time_in_force":"GTC","visible_size":""})"},
    };
    // The answer element of entry `i`: taken with exchange id 10 + i, or refused.
    const auto element = [](const Row& row, std::size_t i) -> std::string {
        const bool refused = i == row.refused;
        const std::string id = std::to_string(10 + i), client = client_text(row.exchange, "c" + std::to_string(i));
        switch (row.mock) {
            case Mock::Binance:
                if (refused) return R"({"code":-2019,"msg":"Margin is insufficient."})";
                if (row.pair.quote == "USD") {
                    // Each entry echoes its own request's client id, as Binance answers.
                    std::string order = korvane_test::binance_inverse_order_json(10 + i, "BTCUSD_PERP");
                    const std::string fixed = R"("clientOrderId":"c1")";
                    return order.replace(order.find(fixed), fixed.size(), R"("clientOrderId":")" + client + R"(")");
                }
                return korvane_test::binance_linear_order_json(10 + i, "LIMIT", "BUY", client);
            case Mock::Bybit:
                return fmt::format(R"({{"category":"{}","symbol":"{}","orderId":"{}","orderLinkId":"{}"{}}})",
                                   refused ? "" : "linear", refused ? "" : "BTCUSDT", refused ? "" : id, client,
                                   row.body == Body::PlaceBatch ? fmt::format(R"(,"createAt":"{}")", refused ? "" : "1") : "");
            case Mock::Okx: {
                const std::string code = refused ? (row.body == Body::PlaceBatch     ? "51008"
                                                    : row.body == Body::ReplaceBatch ? "51503"
                                                                                     : "51400")
                                                 : "0";
                const std::string message = !refused ? ""
                                            : row.body == Body::PlaceBatch ? "Insufficient balance"
                                                                           : "Order does not exist";
                return fmt::format(R"({{"ordId":"{}","clOrdId":"{}",{}"sCode":"{}","sMsg":"{}"}})", refused ? "" : id,
                                   client,
                                   row.body == Body::PlaceBatch     ? R"("tag":"",)"
                                   : row.body == Body::ReplaceBatch ? R"("reqId":"",)"
                                                                    : "",
                                   code, message);
            }
            case Mock::Gate:
                if (row.body == Body::CancelBatch)
                    return fmt::format(
                        R"({{"currency_pair":"BTC_USDT","id":"{}","succeeded":{},"label":"{}","message":"{}"}})", id,
                        refused ? "false" : "true", refused ? "ORDER_NOT_FOUND" : "", refused ? "Order not found" : "");
                if (refused) return R"({"succeeded":false,"label":"BALANCE_NOT_ENOUGH","message":"Not enough balance"})";
                if (row.exchange == Exchange::GateIoLinear)
                    return fmt::format(
                        R"({{"succeeded":true,"id":{},"user":1,"create_time":1700000000.1,"finish_time":null,"finish_as":null,)"
                        R"("status":"open","contract":"BTC_USDT","size":10000,"iceberg":0,"price":"30000","is_close":false,)"
                        R"("is_reduce_only":false,"is_liq":false,"tif":"gtc","left":10000,"fill_price":"0","text":"{}",)"
                        R"("tkfr":"0.0005","mkfr":"0.0002","refu":0}})",
                        id, client);
                return fmt::format(
                    R"({{"succeeded":true,"id":"{}","text":"{}","create_time":"1","update_time":"1","create_time_ms":1700000000123,)"
                    R"("update_time_ms":1700000000456,"currency_pair":"BTC_USDT","status":"open","type":"limit",)"
                    R"("account":"cross_margin","side":"buy","iceberg":"0","amount":"1","price":"30000","time_in_force":"gtc",)"
                    R"("left":"0","filled_total":"0","fee":"0","fee_currency":"BTC","point_fee":"0","gt_fee":"0",)"
                    R"("gt_discount":false,"rebated_fee":"0","rebated_fee_currency":"USDT"}})",
                    id, client);
            case Mock::Kucoin:
                return fmt::format(
                    R"({{"symbol":"BTC-USDT","type":"limit","side":"buy","price":"30000","size":"1","funds":"","stp":"",)"
                    R"("stop":"","stopPrice":"","timeInForce":"GTC","cancelAfter":"","postOnly":"","hidden":"","iceberge":"",)"
                    R"("iceberg":"","visibleSize":"","channel":"API","id":"{}","status":"{}","failMsg":"{}","clientOid":"{}"}})",
                    refused ? "" : id, refused ? "fail" : "success", refused ? "Balance insufficient!" : "", client);
        }
        return "";
    };
    // Each row's answer in several shapes: as it comes; with the taken entry after the refused one
    // unreadable as its record (a member of the wrong type) and carrying a client id of its own,
    // or without its exchange id; with an element that is not a JSON object (on Bybit the refused
    // one, its verdict in retExtInfo; elsewhere, where the verdict lies in the element, a taken
    // one); short of its last entry, or of its middle one where entries carry client ids; and
    // longer, with an extra taken entry. Only an answer of the requests' length in request order
    // pairs by place; in the others each request no entry names by its client id is of unknown
    // fate, and so is a request whose entry's own client id contradicts it.
    enum class Shape { Whole, UnreadableTaken, UnreadableWithoutId, NotAnObject, Short, MissingMiddle, Longer };
    // The unreadable element at place `i`, its client id `client`, with or without its exchange id.
    const auto unreadable = [](const Row& row, std::size_t i, const std::string& client, bool with_id) -> std::string {
        const std::string id = std::to_string(10 + i);
        switch (row.mock) {
            case Mock::Binance:
                return fmt::format(R"({{{}"clientOrderId":"{}","status":{{}}}})", with_id ? R"("orderId":)" + id + "," : "",
                                   client);
            case Mock::Bybit:
                return fmt::format(R"({{"category":"linear","symbol":{{}},{}"orderLinkId":"{}"}})",
                                   with_id ? R"("orderId":")" + id + R"(",)" : "", client);
            case Mock::Okx:
                return fmt::format(R"({{{}"clOrdId":"{}","sCode":"0","sMsg":{{}}}})",
                                   with_id ? R"("ordId":")" + id + R"(",)" : "", client);
            case Mock::Kucoin:
                return fmt::format(R"({{{}"clientOid":"{}","status":{{}}}})", with_id ? R"("id":")" + id + R"(",)" : "",
                                   client);
            case Mock::Gate: break;
        }
        return fmt::format(R"({{"succeeded":true,{}"text":"{}","status":{{}}}})", with_id ? R"("id":")" + id + R"(",)" : "",
                           client);
    };
    // The elements that are not objects, one per row in turn.
    const std::vector<std::string> not_objects{R"("x")", "7", "null", "[1]", "true"};
    const auto carries_client_ids = [](const Row& row) {
        return row.mock == Mock::Okx || row.mock == Mock::Bybit || row.mock == Mock::Kucoin || row.mock == Mock::Binance ||
               (row.mock == Mock::Gate && row.body == Body::PlaceBatch);
    };
    // Whether the refused entry carries no client id (Gate.io's and Binance's refusals).
    const auto refusal_without_id = [](const Row& row) { return row.mock == Mock::Gate || row.mock == Mock::Binance; };
    for (std::size_t row_index = 0; row_index < rows.size(); ++row_index)
      for (const Shape shape : {Shape::Whole, Shape::UnreadableTaken, Shape::UnreadableWithoutId, Shape::NotAnObject,
                                Shape::Short, Shape::MissingMiddle, Shape::Longer}) {
        const Row& row = rows[row_index];
        if (shape == Shape::MissingMiddle && !carries_client_ids(row)) continue;
        const std::string not_object = not_objects[row_index % not_objects.size()];
        SCOPED_TRACE(std::string(zv_core::enum_name(row.exchange)) + " " + row.path + " refused #" +
                     std::to_string(row.refused) + " shape " + std::to_string(static_cast<int>(shape)));
        // The places of the requests the answer has entries for, in answer order.
        const std::vector<std::size_t> places = shape == Shape::Short           ? std::vector<std::size_t>{0, 1}
                                                : shape == Shape::MissingMiddle ? std::vector<std::size_t>{0, 2}
                                                : shape == Shape::Longer        ? std::vector<std::size_t>{0, 1, 2, 3}
                                                                                : std::vector<std::size_t>{0, 1, 2};
        const bool unreadable_shape = shape == Shape::UnreadableTaken || shape == Shape::UnreadableWithoutId;
        constexpr std::size_t nowhere = std::numeric_limits<std::size_t>::max();
        const std::size_t unreadable_at = unreadable_shape ? (row.refused + 1) % 3 : nowhere;
        const std::size_t not_object_at =
            shape != Shape::NotAnObject ? nowhere : row.mock == Mock::Bybit ? row.refused : (row.refused + 1) % 3;
        // The taken unreadable element's own client id, which differs from its request's.
        const auto own_client = [&](std::size_t i) {
            return client_text(row.exchange, (shape == Shape::UnreadableTaken ? "z" : "c") + std::to_string(i));
        };
        std::string list;
        for (std::size_t i : places)
            list += (list.empty() ? "" : ",") +
                    (i == unreadable_at   ? unreadable(row, i, own_client(i), shape == Shape::UnreadableTaken)
                     : i == not_object_at ? not_object
                                          : element(row, i));
        switch (row.mock) {
            case Mock::Binance: binance.reply(row.method, row.path, "[" + list + "]"); break;
            case Mock::Bybit: {
                std::string verdicts;
                for (std::size_t i : places)
                    verdicts += std::string(verdicts.empty() ? "" : ",") +
                                (i == row.refused ? R"({"code":170131,"msg":"Insufficient balance."})"
                                                  : R"({"code":0,"msg":"OK"})");
                bybit.reply(row.path, R"({"retCode":0,"retMsg":"OK","result":{"list":[)" + list +
                                          R"(]},"retExtInfo":{"list":[)" + verdicts + R"(]},"time":1})");
                break;
            }
            case Mock::Okx:
                okx.reply(row.path, R"({"code":"2","msg":"Bulk operation partially succeeded","data":[)" + list + "]}");
                break;
            case Mock::Gate: gate.reply(row.method, row.path, "[" + list + "]"); break;
            case Mock::Kucoin: kucoin.reply(row.method, row.path, korvane_test::kucoin_ok("[" + list + "]")); break;
        }
        std::vector<zv_core::OrderRequest> orders;
        std::vector<zv_core::ReplaceOrderRequest> replaces;
        std::vector<zv_core::CancelOrderRequest> cancels;
        for (std::size_t i = 0; i < 3; ++i) {
            const zv_core::ClientOrderId client(client_text(row.exchange, "c" + std::to_string(i)));
            zv_core::OrderRequest order;
            order.currency_pair = row.pair;
            order.order_type = zv_core::OrderType::limit();
            order.quantity = row.quantity;
            order.price = 30000;
            order.client_order_id = client;
            order.extra_params = row.extra;
            orders.push_back(order);
            zv_core::ReplaceOrderRequest replace;
            replace.currency_pair = row.pair;
            replace.quantity = row.quantity;
            replace.order_type = zv_core::OrderType::limit();
            replace.price = 30000;
            replace.order_id = client;
            replace.extra_params = row.extra;
            replaces.push_back(replace);
            cancels.push_back({row.pair, client, row.extra});
        }
        const auto& unified = client(row.exchange);
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        auto answer = runner.run([&]() -> boost::asio::awaitable<
                                             zv_exchanges::client::RestResult<std::vector<zv_core::UnifiedOrderResponse>>> {
            switch (row.body) {
                case Body::PlaceBatch: co_return co_await unified.place_batch_order(orders);
                case Body::ReplaceBatch: co_return co_await unified.replace_batch_order(replaces);
                default: co_return co_await unified.cancel_batch_order(cancels);
            }
        }());
        ASSERT_TRUE(answer.has_value()) << "some of the orders went through: " << answer.error().to_string();
        // Whether the answer proves its order: the requests' length, each entry at its request's place.
        const bool proven = places == std::vector<std::size_t>{0, 1, 2};
        // Whether entry `i` names its request by client id (Gate's and Binance's refused entries carry none).
        const auto named = [&](std::size_t i) {
            return i < 3 && std::find(places.begin(), places.end(), i) != places.end() && carries_client_ids(row) &&
                   !(refusal_without_id(row) && i == row.refused);
        };
        // The unreadable taken entry carries a client id of its own: never its request's by place.
        const auto contradicted = [&](std::size_t i) { return shape == Shape::UnreadableTaken && i == unreadable_at; };
        const auto unknown = [&](std::size_t i) { return i < 3 && (proven ? contradicted(i) : !named(i)); };
        const bool any_unknown = unknown(0) || unknown(1) || unknown(2);
        ASSERT_EQ(answer->size(), shape == Shape::Longer && !any_unknown ? 4u : 3u)
            << "one entry per request, then the extra one once every request has its own";
        base::json::Value::Array unnamed;
        for (std::size_t i : places)
            if (proven ? contradicted(i) : !named(i))
                unnamed.push_back(*base::json::parse(contradicted(i) ? unreadable(row, i, own_client(i), true)
                                                                     : element(row, i)));
        for (std::size_t i = 0; i < answer->size(); ++i) {
            SCOPED_TRACE(i);
            const zv_core::UnifiedOrderResponse& entry = (*answer)[i];
            EXPECT_EQ(entry.exchange, row.exchange);
            if (unknown(i)) {
                EXPECT_EQ(entry.exchange_order_id.value, "(unknown)") << "never the empty id of a refused entry";
                EXPECT_EQ(entry.client_order_id.value, client_text(row.exchange, "c" + std::to_string(i)));
                const base::json::Value* msg = entry.orig.find("msg");
                const base::json::Value* entries = entry.orig.find("entries");
                EXPECT_TRUE(msg && *msg == base::json::Value(zv_exchanges::batch_entries::no_entry_text))
                    << base::json::write(entry.orig);
                EXPECT_TRUE(entries && *entries == base::json::Value(unnamed))
                    << "the entries it may be, as they came: " << base::json::write(entry.orig);
                continue;
            }
            if (i == unreadable_at) {
                EXPECT_EQ(entry.exchange_order_id.value,
                          shape == Shape::UnreadableTaken ? std::to_string(10 + i) : "(unread)")
                    << "taken, with its id or, without one, not the empty id of a refused entry";
                EXPECT_EQ(entry.client_order_id.value, own_client(i)) << "the element's own client id";
                EXPECT_EQ(base::json::write(entry.orig), unreadable(row, i, own_client(i), shape == Shape::UnreadableTaken))
                    << "the element itself";
                continue;
            }
            if (i == not_object_at && i != row.refused) {
                EXPECT_EQ(entry.exchange_order_id.value, "(unread)") << "taken, for it tells no verdict";
                EXPECT_EQ(entry.client_order_id.value, client_text(row.exchange, "c" + std::to_string(i)));
                EXPECT_EQ(base::json::write(entry.orig), not_object) << "the element itself";
                continue;
            }
            if (i != row.refused) {
                EXPECT_EQ(entry.exchange_order_id.value, std::to_string(10 + i));
                continue;
            }
            EXPECT_EQ(entry.exchange_order_id.value, "");
            EXPECT_EQ(entry.client_order_id.value, client_text(row.exchange, "c" + std::to_string(i)));
            // Bybit's verdicts go by place only when both of its lists have the requests' length;
            // without one, the refused element (no order id) is its own orig.
            std::string orig = i == not_object_at ? R"({"code":170131,"entry":)" + not_object + R"(,"msg":"Insufficient balance."})"
                               : row.mock == Mock::Bybit && !proven ? element(row, i)
                                                                    : row.refused_orig;
            if (const auto place = orig.find('#'); place != std::string::npos) orig.replace(place, 1, std::to_string(i));
            EXPECT_EQ(base::json::write(entry.orig), orig);
        }
    }
}

// An element that reads as its record but has an empty exchange id and no verdict (Bybit
// without its retExtInfo list, Gate.io without "succeeded") cannot be followed as an order, and
// an empty id is what a refused entry carries: it answers as refused, with a WARN naming it,
// while its neighbours stay taken.
TEST_F(RequestRowsTest, ABatchEntryWithoutAnExchangeIdOrAVerdictIsRefused) {
    struct Row {
        Exchange exchange;
        std::string path;
        std::string answer;
        std::string empty_element;
    };
    const std::string bybit_empty =
        R"({"category":"linear","symbol":"BTCUSDT","orderId":"","orderLinkId":"c1","createAt":""})";
    const auto bybit_taken = [](int i) {
        return fmt::format(R"({{"category":"linear","symbol":"BTCUSDT","orderId":"{}","orderLinkId":"c{}","createAt":"1"}})",
                           10 + i, i);
    };
    const auto gate_spot = [](const std::string& id, int i, bool with_verdict) {
        return fmt::format(
            R"({{{}"id":"{}","text":"t-c{}","create_time":"1","update_time":"1","create_time_ms":1700000000123,)"
            R"("update_time_ms":1700000000456,"currency_pair":"BTC_USDT","status":"open","type":"limit",)"
            R"("account":"spot","side":"buy","iceberg":"0","amount":"1","price":"30000","time_in_force":"gtc",)"
            R"("left":"1","filled_total":"0","fee":"0","fee_currency":"BTC","point_fee":"0","gt_fee":"0",)"
            R"("gt_discount":false,"rebated_fee":"0","rebated_fee_currency":"USDT"}})",
            with_verdict ? R"("succeeded":true,)" : "", id, i);
    };
    const std::vector<Row> rows{
        {Exchange::BybitLinear, "/v5/order/create-batch",
         R"({"retCode":0,"retMsg":"OK","result":{"list":[)" + bybit_taken(0) + "," + bybit_empty + "," + bybit_taken(2) +
             R"(]},"retExtInfo":{},"time":1})",
         bybit_empty},
        {Exchange::GateIoSpot, "/api/v4/spot/batch_orders",
         "[" + gate_spot("10", 0, true) + "," + gate_spot("", 1, false) + "," + gate_spot("12", 2, true) + "]",
         gate_spot("", 1, false)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(zv_core::enum_name(row.exchange)));
        base::log::ScopedCapture logs{base::log::Level::Info};
        if (row.exchange == Exchange::BybitLinear) bybit.reply(row.path, row.answer);
        else gate.reply("POST", row.path, row.answer);
        std::vector<zv_core::OrderRequest> orders;
        for (int i = 0; i < 3; ++i) {
            zv_core::OrderRequest order;
            order.currency_pair = CurrencyPair("BTC", "USDT");
            order.order_type = zv_core::OrderType::limit();
            order.quantity = 1;
            order.price = 30000;
            order.client_order_id = zv_core::ClientOrderId(client_text(row.exchange, "c" + std::to_string(i)));
            orders.push_back(order);
        }
        const auto& unified = client(row.exchange);
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        auto answer = runner.run(unified.place_batch_order(orders));
        ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
        ASSERT_EQ(answer->size(), 3u);
        EXPECT_EQ((*answer)[0].exchange_order_id.value, "10");
        EXPECT_EQ((*answer)[2].exchange_order_id.value, "12");
        const zv_core::UnifiedOrderResponse& empty = (*answer)[1];
        EXPECT_EQ(empty.exchange_order_id.value, "") << "refused, not placed";
        EXPECT_EQ(empty.client_order_id.value, client_text(row.exchange, "c1"));
        EXPECT_EQ(base::json::write(empty.orig), base::json::write(*base::json::parse(row.empty_element)))
            << "the element itself";
        EXPECT_TRUE(logs->contains("batch entry 1 (client id \"" + client_text(row.exchange, "c1") +
                                       "\") has no exchange id and no verdict; returned as refused",
                                   base::log::Level::Warn));
    }
}

enum class Amount { Quantity, Price, Trigger, Extra };

// A quantity, price, trigger, take-profit or stop-loss that is NaN or infinite cannot trade: every
// market's placement, amendment and batch refuses it before anything is sent, with the market's
// own refusal where an earlier check has one, else a message naming the amount and its value.
// Each row's refusals are for NaN, infinity and minus infinity, in that order; beside each row
// the same request with finite amounts reaches the market's mock.
TEST_F(RequestRowsTest, NonFiniteAmountsAreRefusedBeforeAnythingIsSent) {
    struct Row {
        Exchange exchange;
        Body body;
        Amount amount;
        std::vector<std::string> refusals;
        CurrencyPair pair = CurrencyPair("BTC", "USDT");
        zv_core::OrderType type = zv_core::OrderType::limit();
        std::optional<zv_core::ExtraParams> extra = std::nullopt;
        std::string extra_key = "";  // the extra parameter that carries the amount
        zv_core::OrderSide side = zv_core::OrderSide::Buy;
        double quantity = 1;
    };
    const CurrencyPair btc_usd("BTC", "USD");
    const auto stop_market = zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000);
    const auto stop_limit = zv_core::OrderType::stop_limit(zv_core::Direction::Up, 31000);
    const auto market = zv_core::OrderType::market();
    const zv_core::ExtraParams binance_option{
        {"option_price", "60000"}, {"option_delivery_date", "1719532800000"}, {"option_type", "call"}};
    const zv_core::ExtraParams gate_option{
        {"option_price", "50000"}, {"option_delivery_date", "1711670400000"}, {"option_type", "call"}};
    const zv_core::ExtraParams strategy{{"strategy_id", "s1"}};
    const zv_core::ExtraParams leverage{{"leverage", "5"}};
    const zv_core::ExtraParams bitmart_opening{{"leverage", "5"}, {"open_type", "cross"}};
    const zv_core::ExtraParams bybit_option{
        {"option_delivery_date", std::string(bybit_expiry)}, {"option_price", "100000"}, {"option_type", "Call"}};
    const zv_core::ExtraParams okx_option{
        {"option_delivery_date", std::string(okx_test::june_expiry)}, {"option_price", "60000"}, {"option_type", "call"}};
    using enum Amount;
    const std::vector<Row> rows{
        // Binance USD-M and COIN-M: placement, stops, amendment and both batches.
        {Exchange::BinanceLinear, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be within: 0.001 and: 1000.0",
             "The quantity is invalid: inf, quantity must be within: 0.001 and: 1000.0",
             "The quantity is invalid: -inf, quantity must be within: 0.001 and: 1000.0"}},
        {Exchange::BinanceLinear, Body::Place, Price, {
             "The order value is invalid: NaN, order value must be greater than: 5.0",
             "The price is invalid: inf",
             "The order value is invalid: -inf, order value must be greater than: 5.0"}},
        {Exchange::BinanceLinear, Body::PlaceStop, Trigger, {
             "The trigger price is invalid: NaN",
             "The trigger price is invalid: inf",
             "The trigger price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), stop_market},
        {Exchange::BinanceLinear, Body::PlaceStop, Trigger, {
             "The trigger price is invalid: NaN",
             "The trigger price is invalid: inf",
             "The trigger price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), stop_limit},
        {Exchange::BinanceLinear, Body::PlaceStop, Price, {
             "The order value is invalid: NaN, order value must be greater than: 5.0",
             "The price is invalid: inf",
             "The order value is invalid: -inf, order value must be greater than: 5.0"}, CurrencyPair("BTC", "USDT"), stop_limit},
        {Exchange::BinanceLinear, Body::Replace, Quantity, {
             "The quantity is invalid: NaN",
             "The quantity is invalid: inf",
             "The quantity is invalid: -inf"}},
        {Exchange::BinanceLinear, Body::Replace, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::BinanceLinear, Body::PlaceBatch, Price, {
             "The order value is invalid: NaN, order value must be greater than: 5.0",
             "The price is invalid: inf",
             "The order value is invalid: -inf, order value must be greater than: 5.0"}},
        {Exchange::BinanceLinear, Body::ReplaceBatch, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::BinanceInverse, Body::Place, Quantity, {
             "The order cont value is invalid: NaN, order cont value must be within: 1, and: 1000000",
             "The order cont value is invalid: inf, order cont value must be within: 1, and: 1000000",
             "The order cont value is invalid: -inf, order cont value must be within: 1, and: 1000000"}, btc_usd},
        {Exchange::BinanceInverse, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, btc_usd},
        {Exchange::BinanceInverse, Body::PlaceStop, Trigger, {
             "The trigger price is invalid: NaN",
             "The trigger price is invalid: inf",
             "The trigger price is invalid: -inf"}, btc_usd, stop_market},
        {Exchange::BinanceInverse, Body::PlaceStop, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, btc_usd, stop_limit},
        {Exchange::BinanceInverse, Body::Replace, Quantity, {
             "The quantity is invalid: NaN",
             "The quantity is invalid: inf",
             "The quantity is invalid: -inf"}, btc_usd},
        {Exchange::BinanceInverse, Body::Replace, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, btc_usd},
        {Exchange::BinanceInverse, Body::PlaceBatch, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, btc_usd},
        {Exchange::BinanceInverse, Body::ReplaceBatch, Quantity, {
             "The quantity is invalid: NaN",
             "The quantity is invalid: inf",
             "The quantity is invalid: -inf"}, btc_usd},
        {Exchange::BinanceOption, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be within: 0.01 and: 100",
             "The quantity is invalid: inf, quantity must be within: 0.01 and: 100",
             "The quantity is invalid: -inf, quantity must be within: 0.01 and: 100"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), binance_option},
        {Exchange::BinanceOption, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), binance_option},
        {Exchange::BinanceSpot, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be within: 1e-5, and: 9000.0",
             "The quantity is invalid: inf, quantity must be within: 1e-5, and: 9000.0",
             "The quantity is invalid: -inf, quantity must be within: 1e-5, and: 9000.0"}},
        {Exchange::BinanceSpot, Body::Place, Price, {
             "The quantity is invalid: 1.0, quantity must be within: 1e-5, and: 9000.0",
             "The price is invalid: inf",
             "The quantity is invalid: 1.0, quantity must be within: 1e-5, and: 9000.0"}},
        {Exchange::BinanceSpotMargin, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be within: 1e-5, and: 9000.0",
             "The quantity is invalid: inf, quantity must be within: 1e-5, and: 9000.0",
             "The quantity is invalid: -inf, quantity must be within: 1e-5, and: 9000.0"}},
        {Exchange::BinanceSpotMargin, Body::Place, Price, {
             "The quantity is invalid: 1.0, quantity must be within: 1e-5, and: 9000.0",
             "The price is invalid: inf",
             "The quantity is invalid: 1.0, quantity must be within: 1e-5, and: 9000.0"}},
        // MEXC and Bitmart.
        {Exchange::MexcLinear, Body::Place, Quantity, {
             "The quantity is invalid: NaN, it must be a whole number of contracts of 0.0001",
             "The quantity is invalid: inf, it must be a whole number of contracts of 0.0001",
             "The quantity is invalid: -inf, it must be a whole number of contracts of 0.0001"}},
        {Exchange::MexcLinear, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::MexcInverse, Body::Place, Quantity, {
             "The quantity is invalid: NaN, it must be a whole number of contracts of 1.0",
             "The quantity is invalid: inf, it must be a whole number of contracts of 1.0",
             "The quantity is invalid: -inf, it must be a whole number of contracts of 1.0"}, btc_usd},
        {Exchange::MexcInverse, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, btc_usd},
        {Exchange::MexcSpot, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be within: 0.0001",
             "The quantity is invalid: inf, quantity must be within: 0.0001",
             "The quantity is invalid: -inf, quantity must be within: 0.0001"}},
        {Exchange::MexcSpot, Body::Place, Price, {
             "The quantity is invalid: 1.0, quantity must be within: 0.0001",
             "The quantity is invalid: 1.0, quantity must be within: 0.0001",
             "The quantity is invalid: 1.0, quantity must be within: 0.0001"}},
        {Exchange::BitmartLinear, Body::Place, Quantity, {
             "The quantity is invalid: NaN",
             "The quantity is invalid: inf",
             "The quantity is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), bitmart_opening},
        {Exchange::BitmartLinear, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), bitmart_opening},
        {Exchange::BitmartSpot, Body::Place, Quantity, {
             "The quantity is invalid: NaN",
             "The quantity is invalid: inf",
             "The quantity is invalid: -inf"}},
        {Exchange::BitmartSpot, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        // Gate.io.
        {Exchange::GateIoLinear, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be greater: 0.0001",
             "The quote amount is invalid: inf, quote amount must be greater: 1",
             "The quantity is invalid: -inf, quantity must be greater: 0.0001"}},
        {Exchange::GateIoLinear, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::GateIoLinear, Body::PlaceStop, Trigger, {
             "The trigger price is invalid: NaN",
             "The trigger price is invalid: inf",
             "The trigger price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), stop_market},
        {Exchange::GateIoLinear, Body::PlaceStop, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), stop_limit},
        {Exchange::GateIoLinear, Body::Replace, Quantity, {
             "The quantity is invalid: NaN, quantity must be greater: 0.0001",
             "The quote amount is invalid: inf, quote amount must be greater: 1",
             "The quantity is invalid: -inf, quantity must be greater: 0.0001"}},
        {Exchange::GateIoLinear, Body::Replace, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::GateIoLinear, Body::PlaceBatch, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::GateIoInverse, Body::Place, Quantity, {
             "The CONT amount is invalid: NaN, CONT amount must be greater: 1",
             "The CONT amount is invalid: inf, CONT amount must be greater: 1",
             "The CONT amount is invalid: -inf, CONT amount must be greater: 1"}, btc_usd, zv_core::OrderType::limit(), std::nullopt, "", zv_core::OrderSide::Buy, 100},
        {Exchange::GateIoInverse, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, btc_usd, zv_core::OrderType::limit(), std::nullopt, "", zv_core::OrderSide::Buy, 100},
        {Exchange::GateIoOption, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be greater: 0.01",
             "The quote amount is invalid: inf, quote amount must be greater: 1",
             "The quantity is invalid: -inf, quantity must be greater: 0.01"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), gate_option},
        {Exchange::GateIoOption, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), gate_option},
        {Exchange::GateIoSpot, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be greater: 0.0001",
             "The quantity is invalid: inf",
             "The quantity is invalid: -inf, quantity must be greater: 0.0001"}},
        {Exchange::GateIoSpot, Body::Place, Price, {
             "The quote amount is invalid: NaN, quote amount must be greater: Some(3.0)",
             "The price is invalid: inf",
             "The quote amount is invalid: -inf, quote amount must be greater: Some(3.0)"}},
        {Exchange::GateIoSpot, Body::Place, Price, {
             "The quote amount is invalid: NaN",
             "The quote amount is invalid: inf",
             "The quote amount is invalid: -inf"}, CurrencyPair("BTC", "USDT"), market},
        {Exchange::GateIoSpot, Body::Replace, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::GateIoSpot, Body::PlaceBatch, Price, {
             "The quote amount is invalid: NaN, quote amount must be greater: Some(3.0)",
             "The price is invalid: inf",
             "The quote amount is invalid: -inf, quote amount must be greater: Some(3.0)"}},
        {Exchange::GateIoSpotMargin, Body::Place, Price, {
             "The quote amount is invalid: NaN, quote amount must be greater: Some(3.0)",
             "The price is invalid: inf",
             "The quote amount is invalid: -inf, quote amount must be greater: Some(3.0)"}},
        {Exchange::GateIoSpotMargin, Body::Replace, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        // KuCoin.
        {Exchange::KucoinLinear, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be greater: 0.001",
             "The quantity is invalid: inf, quantity must be greater: 0.001",
             "The quantity is invalid: -inf, quantity must be greater: 0.001"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), leverage},
        {Exchange::KucoinLinear, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), leverage},
        {Exchange::KucoinLinear, Body::PlaceStop, Trigger, {
             "The stop price is invalid: NaN",
             "The stop price is invalid: inf",
             "The stop price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), stop_limit, leverage},
        {Exchange::KucoinInverse, Body::Place, Quantity, {
             "The CONT amount is invalid: NaN, CONT amount must be greater: 1",
             "The CONT amount is invalid: inf, CONT amount must be greater: 1",
             "The CONT amount is invalid: -inf, CONT amount must be greater: 1"}, btc_usd, zv_core::OrderType::limit(), leverage},
        {Exchange::KucoinInverse, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, btc_usd, zv_core::OrderType::limit(), leverage},
        {Exchange::KucoinSpot, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be greater: 1e-5",
             "The quantity is invalid: inf, quantity must be greater: 1e-5",
             "The quantity is invalid: -inf, quantity must be greater: 1e-5"}},
        {Exchange::KucoinSpot, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::KucoinSpot, Body::PlaceBatch, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::KucoinSpotMargin, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        // Paradigm.
        {Exchange::ParadigmFutureSpreadDashboard, Body::Place, Quantity, {
             "The quantity is invalid: NaN",
             "The quantity is invalid: inf",
             "The quantity is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), strategy},
        {Exchange::ParadigmFutureSpreadDashboard, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), strategy},
        {Exchange::ParadigmFutureSpreadDashboard, Body::Replace, Quantity, {
             "The quantity is invalid: NaN",
             "The quantity is invalid: inf",
             "The quantity is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), strategy},
        {Exchange::ParadigmFutureSpreadDashboard, Body::Replace, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), strategy},
        // Bybit.
        {Exchange::BybitLinear, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be within: 0.001, and: 100.0",
             "The quantity is invalid: inf, quantity must be within: 0.001, and: 100.0",
             "The quantity is invalid: -inf, quantity must be within: 0.001, and: 100.0"}},
        {Exchange::BybitLinear, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::BybitLinear, Body::PlaceStop, Trigger, {
             "The trigger price is invalid: NaN",
             "The trigger price is invalid: inf",
             "The trigger price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), stop_market},
        {Exchange::BybitLinear, Body::Place, Extra, {
             "Unable to parse takeProfit value: NaN, error: value is not a finite number",
             "Unable to parse takeProfit value: inf, error: value is not a finite number",
             "Unable to parse takeProfit value: -inf, error: value is not a finite number"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), std::nullopt, "takeProfit"},
        {Exchange::BybitLinear, Body::Place, Extra, {
             "Unable to parse stopLoss value: NaN, error: value is not a finite number",
             "Unable to parse stopLoss value: inf, error: value is not a finite number",
             "Unable to parse stopLoss value: -inf, error: value is not a finite number"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), std::nullopt, "stopLoss"},
        {Exchange::BybitLinear, Body::Replace, Quantity, {
             "The quantity is invalid: NaN, quantity must be within: 0.001, and: 100.0",
             "The quantity is invalid: inf, quantity must be within: 0.001, and: 100.0",
             "The quantity is invalid: -inf, quantity must be within: 0.001, and: 100.0"}},
        {Exchange::BybitLinear, Body::Replace, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::BybitLinear, Body::PlaceBatch, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::BybitLinear, Body::ReplaceBatch, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::BybitInverse, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, btc_usd},
        {Exchange::BybitInverse, Body::Place, Extra, {
             "Unable to parse takeProfit value: \"NaN\", error: value is not a finite number",
             "Unable to parse takeProfit value: \"inf\", error: value is not a finite number",
             "Unable to parse takeProfit value: \"-inf\", error: value is not a finite number"}, btc_usd, zv_core::OrderType::limit(), std::nullopt, "takeProfit"},
        {Exchange::BybitOption, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), bybit_option},
        {Exchange::BybitOption, Body::Replace, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), bybit_option},
        {Exchange::BybitSpot, Body::Place, Quantity, {
             "The quantity is invalid: NaN, limit quantity must be within: 0.0001, and: 100.0 or market quantity must be within: 1.0, and: 100000.0 ",
             "The quantity is invalid: inf, limit quantity must be within: 0.0001, and: 100.0 or market quantity must be within: 1.0, and: 100000.0 ",
             "The quantity is invalid: -inf, limit quantity must be within: 0.0001, and: 100.0 or market quantity must be within: 1.0, and: 100000.0 "}},
        {Exchange::BybitSpot, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::BybitSpot, Body::Place, Price, {
             "The market buy amount is invalid: quantity 1.0 times price NaN is not a finite number",
             "The market buy amount is invalid: quantity 1.0 times price inf is not a finite number",
             "The market buy amount is invalid: quantity 1.0 times price -inf is not a finite number"}, CurrencyPair("BTC", "USDT"), market},
        {Exchange::BybitSpotMargin, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::BybitCopyTrade, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be within: 0.001, and: 50.0",
             "The quantity is invalid: inf, quantity must be within: 0.001, and: 50.0",
             "The quantity is invalid: -inf, quantity must be within: 0.001, and: 50.0"}},
        {Exchange::BybitCopyTrade, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::BybitCopyTrade, Body::Place, Extra, {
             "Unable to parse stopLoss value: NaN, error: value is not a finite number",
             "Unable to parse stopLoss value: inf, error: value is not a finite number",
             "Unable to parse stopLoss value: -inf, error: value is not a finite number"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), std::nullopt, "stopLoss"},
        // OKX.
        {Exchange::OkxLinear, Body::Place, Quantity, {
             "The quantity is invalid: NaN, one contract value is: 0.01, so quantity must be greater than: 0.01",
             "The quantity is invalid: inf, one contract value is: 0.01, so quantity must be greater than: 0.01",
             "The quantity is invalid: -inf, one contract value is: 0.01, so quantity must be greater than: 0.01"}},
        {Exchange::OkxLinear, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::OkxLinear, Body::Place, Extra, {
             "The tp price is invalid: NaN",
             "The tp price is invalid: inf",
             "The tp price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), std::nullopt, "takeProfitPrice"},
        {Exchange::OkxLinear, Body::Replace, Quantity, {
             "The quantity is invalid: NaN, one contract value is: 0.01, so quantity must be greater than: 0.01",
             "The quantity is invalid: inf, one contract value is: 0.01, so quantity must be greater than: 0.01",
             "The quantity is invalid: -inf, one contract value is: 0.01, so quantity must be greater than: 0.01"}},
        {Exchange::OkxLinear, Body::Replace, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::OkxLinear, Body::PlaceBatch, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::OkxLinear, Body::ReplaceBatch, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::OkxInverse, Body::Place, Quantity, {
             "The quantity is invalid: NaN, so quantity must be greater than: 1",
             "The quantity is invalid: NaN, so quantity must be greater than: 1",
             "The quantity is invalid: NaN, so quantity must be greater than: 1"}, btc_usd, zv_core::OrderType::limit(), std::nullopt, "", zv_core::OrderSide::Buy, 100},
        {Exchange::OkxInverse, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, btc_usd, zv_core::OrderType::limit(), std::nullopt, "", zv_core::OrderSide::Buy, 100},
        {Exchange::OkxInverse, Body::ReplaceBatch, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, btc_usd, zv_core::OrderType::limit(), std::nullopt, "", zv_core::OrderSide::Buy, 100},
        {Exchange::OkxOption, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, btc_usd, zv_core::OrderType::limit(), okx_option},
        {Exchange::OkxOption, Body::Replace, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, btc_usd, zv_core::OrderType::limit(), okx_option},
        {Exchange::OkxSpot, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be within: 1e-5, and: 10000.0",
             "The quantity is invalid: inf, quantity must be within: 1e-5, and: 10000.0",
             "The quantity is invalid: -inf, quantity must be within: 1e-5, and: 10000.0"}},
        {Exchange::OkxSpot, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::OkxSpot, Body::Place, Extra, {
             "The sl price is invalid: NaN",
             "The sl price is invalid: inf",
             "The sl price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), std::nullopt, "stopLossPrice"},
        {Exchange::OkxSpotMargin, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        // Zoomex and GMEX.
        {Exchange::ZoomexLinear, Body::Place, Quantity, {
             "The quantity is invalid: NaN, quantity must be within: 0.001, and: 100.0",
             "The quantity is invalid: inf, quantity must be within: 0.001, and: 100.0",
             "The quantity is invalid: -inf, quantity must be within: 0.001, and: 100.0"}},
        {Exchange::ZoomexLinear, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::ZoomexLinear, Body::Place, Extra, {
             "The take_profit is invalid: NaN",
             "The take_profit is invalid: inf",
             "The take_profit is invalid: -inf"}, CurrencyPair("BTC", "USDT"), zv_core::OrderType::limit(), std::nullopt, "take_profit"},
        {Exchange::ZoomexInverse, Body::Place, Quantity, {
             "The quantity is invalid: NaN",
             "The quantity is invalid: inf",
             "The quantity is invalid: -inf"}, btc_usd},
        {Exchange::ZoomexInverse, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, btc_usd},
        {Exchange::ZoomexInverse, Body::Place, Extra, {
             "The stop_loss is invalid: NaN",
             "The stop_loss is invalid: inf",
             "The stop_loss is invalid: -inf"}, btc_usd, zv_core::OrderType::limit(), std::nullopt, "stop_loss"},
        {Exchange::GmexSpot, Body::Place, Quantity, {
             "The quantity is invalid: NaN, limit quantity must be larger than: 0.001",
             "The quantity is invalid: inf",
             "The quantity is invalid: -inf, limit quantity must be larger than: 0.001"}},
        {Exchange::GmexSpot, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}},
        {Exchange::GmexSpot, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), market, std::nullopt, "", zv_core::OrderSide::Sell},
        {Exchange::GmexSpot, Body::Place, Price, {
             "The price is invalid: NaN",
             "The price is invalid: inf",
             "The price is invalid: -inf"}, CurrencyPair("BTC", "USDT"), market, std::nullopt, "", zv_core::OrderSide::Buy},
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<double> values{nan, inf, -inf};
    for (const Row& row : rows) {
        // After the three refusals, the same request with finite amounts: it reaches the mock,
        // so the refusals are for the amount alone.
        for (std::size_t i = 0; i <= values.size(); ++i) {
            const bool control = i == values.size();
            const double value = control ? 0.0 : values[i];
            const std::string shown = control ? "finite" : base::text::format_f64(value);
            static const char* const body_names[] = {"place", "place stop", "replace", "place batch", "replace batch"};
            static const char* const amount_names[] = {"quantity", "price", "trigger", "extra"};
            SCOPED_TRACE(std::string(zv_core::enum_name(row.exchange)) + " " + body_names[static_cast<int>(row.body)] +
                         " " + row.type.debug() + ", " + amount_names[static_cast<int>(row.amount)] + " " +
                         row.extra_key + " = " + shown);
            zv_core::OrderType type = row.type;
            if (!control && row.amount == Amount::Trigger)
                type = type.kind() == zv_core::OrderType::Kind::StopLimit
                           ? zv_core::OrderType::stop_limit(zv_core::Direction::Up, value)
                           : zv_core::OrderType::stop_market(zv_core::Direction::Up, value);
            zv_core::OrderRequest order;
            order.currency_pair = row.pair;
            order.side = row.side;
            order.order_type = type;
            order.quantity = !control && row.amount == Amount::Quantity ? value : row.quantity;
            order.price = !control && row.amount == Amount::Price ? value : 30000;
            order.client_order_id = zv_core::ClientOrderId(client_text(row.exchange, "c1"));
            order.extra_params = row.extra;
            if (row.amount == Amount::Extra) {
                if (!order.extra_params) order.extra_params.emplace();
                (*order.extra_params)[row.extra_key] = control ? "31000" : shown;
            }
            zv_core::ReplaceOrderRequest replace;
            replace.currency_pair = row.pair;
            replace.side = row.side;
            replace.quantity = order.quantity;
            replace.order_type = zv_core::OrderType::limit();
            replace.price = order.price;
            replace.order_id = zv_core::ExchangeOrderId("42");
            replace.extra_params = row.extra;
            const std::vector<zv_core::OrderRequest> orders{order};
            const std::vector<zv_core::ReplaceOrderRequest> replaces{replace};
            Traffic traffic = traffic_of(row.exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
                switch (row.body) {
                    case Body::Place:
                    case Body::PlaceStop: co_return outcome_text(co_await unified.place_order(order));
                    case Body::Replace: co_return outcome_text(co_await unified.replace_order(replace));
                    case Body::PlaceBatch: co_return outcome_text(co_await unified.place_batch_order(orders));
                    case Body::ReplaceBatch: co_return outcome_text(co_await unified.replace_batch_order(replaces));
                    default: co_return no_such_operation;
                }
            });
            if (control) {
                EXPECT_FALSE(traffic.requests.empty()) << traffic.outcome;
                continue;
            }
            EXPECT_TRUE(traffic.requests.empty())
                << "sent " << (traffic.requests.empty() ? "" : traffic.requests[0].target + " " + traffic.requests[0].body);
            EXPECT_EQ(traffic.outcome, "An error occurred while calling the exchange's rest API: " + row.refusals[i]);
        }
    }
}

// A limit at zero or below is no price any exchange trades at: every client refuses it before
// sending, and the same order at a real price reaches the exchange.
TEST_F(RequestRowsTest, LimitPricesNotAboveZeroAreRefusedBeforeAnythingIsSent) {
    const CurrencyPair btc_usdt("BTC", "USDT");
    const CurrencyPair btc_usd("BTC", "USD");
    const std::vector<std::pair<Exchange, CurrencyPair>> markets{
        {Exchange::BinanceLinear, btc_usdt}, {Exchange::BinanceInverse, btc_usd}, {Exchange::BinanceSpot, btc_usdt},
        {Exchange::BybitLinear, btc_usdt},   {Exchange::BybitInverse, btc_usd},   {Exchange::BybitSpot, btc_usdt},
        {Exchange::OkxLinear, btc_usdt},     {Exchange::OkxSpot, btc_usdt},       {Exchange::GateIoLinear, btc_usdt},
        {Exchange::GateIoSpot, btc_usdt},    {Exchange::KucoinLinear, btc_usdt},  {Exchange::KucoinSpot, btc_usdt},
        {Exchange::MexcLinear, btc_usdt},    {Exchange::MexcSpot, btc_usdt},      {Exchange::BitmartLinear, btc_usdt},
        {Exchange::BitmartSpot, btc_usdt},   {Exchange::ZoomexLinear, btc_usdt},
    };
    for (const auto& [exchange, pair] : markets) {
        for (const double price : {0.0, -0.0, -5.0, 30000.0}) {
            SCOPED_TRACE(std::string(zv_core::enum_name(exchange)) + " at " + base::text::format_f64(price));
            zv_core::OrderRequest order;
            order.currency_pair = pair;
            order.side = zv_core::OrderSide::Buy;
            order.order_type = zv_core::OrderType::limit();
            order.quantity = 1;
            order.price = price;
            order.client_order_id = zv_core::ClientOrderId(client_text(exchange, "c1"));
            if (exchange == Exchange::KucoinLinear) order.extra_params = zv_core::ExtraParams{{"leverage", "5"}};
            if (exchange == Exchange::BitmartLinear)
                order.extra_params = zv_core::ExtraParams{{"leverage", "5"}, {"open_type", "cross"}};
            Traffic traffic = traffic_of(exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
                co_return outcome_text(co_await unified.place_order(order));
            });
            if (price > 0) {
                EXPECT_FALSE(traffic.requests.empty()) << traffic.outcome;
                continue;
            }
            EXPECT_TRUE(traffic.requests.empty())
                << "sent " << (traffic.requests.empty() ? "" : traffic.requests[0].target + " " + traffic.requests[0].body);
            EXPECT_TRUE(traffic.outcome.starts_with("An error occurred while calling the exchange's rest API: "))
                << traffic.outcome;
        }
    }
}

// A market buy on every spot and spot-margin market buys the base quantity asked: in the base
// coin where the exchange documents it (Bybit "marketUnit", OKX spot "tgtCcy", Binance, KuCoin,
// MEXC and Bitmart "quantity"/"size"), whatever price it carries; else as the quote amount, the
// quantity times the order's price (the live trader gives a market order the symbol's last price)
// or the caller's market_price, never times 0: with neither, such a market refuses it unsent.
// Bitmart spot margin has no client to place with.
TEST_F(RequestRowsTest, SpotMarketBuysBuyTheBaseQuantityAsked) {
    struct Row {
        Exchange exchange;
        // What the request carries for 0.5 BTC: "{}" stands for the quote amount where there is one.
        std::vector<std::string> sized;
        bool base_unit;  // sent without any price
    };
    const std::vector<Row> rows = {
        {Exchange::BinanceSpot, {"&quantity=0.5&"}, true},
        {Exchange::BinanceSpotMargin, {"&quantity=0.5&"}, true},
        {Exchange::BybitSpot, {R"("marketUnit":"baseCoin")", R"("qty":"0.5")"}, true},
        {Exchange::BybitSpotMargin, {R"("marketUnit":"baseCoin")", R"("qty":"0.5")"}, true},
        {Exchange::OkxSpot, {R"("sz":"0.5")", R"("tgtCcy":"base_ccy")"}, true},
        {Exchange::OkxSpotMargin, {R"("sz":"{}")"}, false},
        {Exchange::GateIoSpot, {R"("amount":"{}")"}, false},
        {Exchange::GateIoSpotMargin, {R"("amount":"{}")"}, false},
        {Exchange::KucoinSpot, {R"("size":"0.5")"}, true},
        {Exchange::KucoinSpotMargin, {R"("size":"0.5")"}, true},
        {Exchange::MexcSpot, {"&quantity=0.5&"}, true},
        {Exchange::BitmartSpot, {R"("notional":"{}")"}, false},
        {Exchange::GmexSpot, {R"("amount":"{}")"}, false},
    };
    EXPECT_EQ(rows.size() + 1, static_cast<std::size_t>(std::count_if(
                                   zv_core::all_exchanges().begin(), zv_core::all_exchanges().end(),
                                   [](Exchange e) { return zv_core::holds_coins(e); })))
        << "a row for every spot and spot-margin market but Bitmart spot margin";
    const CurrencyPair btc_usdt("BTC", "USDT");
    struct Priced {
        const char* name;
        double price;
        std::optional<std::string> market_price;
        std::string quote;  // 0.5 times the price the buy is sized at; "" : refused where sized in the quote coin
    };
    const std::vector<Priced> prices = {
        {"at the last price", 30000, std::nullopt, "15000"},
        {"at the caller's market price", 0, "25000", "12500"},
        {"at the last price, the caller's market price beside it", 30000, "25000", "15000"},
        {"at no price", 0, std::nullopt, ""},
    };
    for (const auto& row : rows) {
        for (const auto& priced : prices) {
            SCOPED_TRACE(std::string(zv_core::enum_name(row.exchange)) + " " + priced.name);
            zv_core::OrderRequest order;
            order.currency_pair = btc_usdt;
            order.side = zv_core::OrderSide::Buy;
            order.order_type = zv_core::OrderType::market();
            order.quantity = 0.5;
            order.price = priced.price;
            order.client_order_id = zv_core::ClientOrderId(client_text(row.exchange, "c1"));
            if (priced.market_price) order.extra_params = zv_core::ExtraParams{{"market_price", *priced.market_price}};
            Traffic traffic = traffic_of(row.exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
                co_return outcome_text(co_await unified.place_order(order));
            });
            if (priced.quote.empty() && !row.base_unit) {
                EXPECT_TRUE(traffic.requests.empty()) << traffic.requests[0].target << " " << traffic.requests[0].body;
                EXPECT_NE(traffic.outcome.find("The market buy of BTC/USDT on " + fmt::format("{}", row.exchange) +
                                               " is sized in the quote coin and needs a price: the order's is 0.0 "
                                               "and it gives no market_price"),
                          std::string::npos)
                    << traffic.outcome;
                continue;
            }
            const auto placed = std::find_if(traffic.requests.begin(), traffic.requests.end(), [](const auto& r) {
                return r.method == "POST";
            });
            ASSERT_NE(placed, traffic.requests.end()) << "nothing placed: " << traffic.outcome;
            const std::string sent = placed->target + "&" + placed->body + "&";
            for (std::string needle : row.sized) {
                if (auto at = needle.find("{}"); at != std::string::npos) needle.replace(at, 2, priced.quote);
                EXPECT_NE(sent.find(needle), std::string::npos) << needle << " in " << sent;
            }
            // A buy in the base coin carries no amount worked out from a price: no field has it as
            // its value (a time stamp or a signature may hold the digits anywhere).
            if (row.base_unit) {
                for (const char* quote : {"15000", "12500"})
                    for (const std::string& field : {fmt::format("={}&", quote), fmt::format("\"{}\"", quote),
                                                     fmt::format(":{},", quote), fmt::format(":{}}}", quote)})
                        EXPECT_EQ(sent.find(field), std::string::npos) << field << " in " << sent;
            }
        }
    }
}

enum class Get { Build, Symbols, OpenOrders, Positions, Balance, Book, Funding, SpotMargin };

// Every GET endpoint, by market: the operation names of the requests a call sends, all GETs. A
// build loads the market's symbol information; an endpoint that asks several things stops at
// the first answer the mock does not give, so its row names the requests up to that one.
TEST_F(RequestRowsTest, GetRowsSendTheirNames) {
    struct Row {
        Exchange exchange;
        Get get;
        std::vector<std::string> fn_names;
        CurrencyPair pair;
        std::optional<zv_core::ExtraParams> extra = std::nullopt;
        /// Requests the operation sends after its row's own, each (path, description, query).
        std::vector<std::tuple<std::string, std::string, std::string>> then{};
    };
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    const zv_core::ExtraParams binance_option{
        {"option_price", "60000"}, {"option_delivery_date", "1719532800000"}, {"option_type", "call"}};
    const zv_core::ExtraParams gate_option{
        {"option_price", "50000"}, {"option_delivery_date", "1711670400000"}, {"option_type", "call"}};
    const zv_core::ExtraParams strategy{{"strategy_id", "s1"}};
    const zv_core::ExtraParams bybit_option{
        {"option_delivery_date", std::string(bybit_expiry)}, {"option_price", "100000"}, {"option_type", "Call"}};
    const zv_core::ExtraParams okx_option{
        {"option_delivery_date", std::string(okx_test::june_expiry)}, {"option_price", "60000"}, {"option_type", "call"}};
    const zv_core::ExtraParams unified_account{{"account_type", "UNIFIED"}};
    using Names = std::vector<std::string>;
    const Names symbols{"get_symbol_info"};
    // OKX lists its plain orders, then each algo type's listing: six, and "chase" on swaps.
    const Names okx_spot_lists(7, "get_open_orders"), okx_swap_lists(8, "get_open_orders");
    const std::vector<Row> rows{
        {Exchange::BinanceInverse, Get::OpenOrders, {"get_open_orders"}, btc_usd},
        {Exchange::BinanceInverse, Get::Build, symbols, btc_usd},
        {Exchange::BinanceInverse, Get::Positions, {"position_information"}, btc_usd},
        {Exchange::BinanceInverse, Get::Balance, {"get_account_balance"}, btc_usd},
        {Exchange::BinanceInverse, Get::Funding, {"get_funding_rate"}, btc_usd},
        {Exchange::BinanceLinear, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::BinanceLinear, Get::Build, symbols, btc_usdt},
        {Exchange::BinanceLinear, Get::Positions, {"position_information"}, btc_usdt},
        {Exchange::BinanceLinear, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::BinanceLinear, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::BinanceLinear, Get::Funding, {"get_funding_rate"}, btc_usdt},
        {Exchange::BinanceOption, Get::OpenOrders, {"get_open_orders"}, btc_usdt, binance_option},
        {Exchange::BinanceOption, Get::Build, symbols, btc_usdt},
        {Exchange::BinanceOption, Get::Positions, {"position_information"}, btc_usdt, binance_option},
        {Exchange::BinanceOption, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::BinanceSpot, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::BinanceSpot, Get::Build, symbols, btc_usdt},
        {Exchange::BinanceSpot, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::BinanceSpot, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::BinanceSpotMargin, Get::SpotMargin, {"get_spot_margin_info", "get_margin_account_detail", "get_hourly_interest_rate"},
         btc_usdt},
        {Exchange::BinanceSpotMargin, Get::Build, symbols, btc_usdt},
        {Exchange::BinanceSpotMargin, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::BinanceSpotMargin, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::BinanceSpotMargin, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::BitmartSpot, Get::Build, symbols, btc_usdt},
        {Exchange::BitmartSpot, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::BitmartSpot, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        // Bitmart spot's open orders are a signed POST query (/spot/v4/query/open-orders): its
        // client's request table covers them.
        {Exchange::BitmartLinear, Get::Build, symbols, btc_usdt},
        {Exchange::BitmartLinear, Get::Positions, {"get_open_positions"}, btc_usdt},
        {Exchange::BitmartLinear, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::BitmartLinear, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::BitmartLinear, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        // Bitmart documents no coin-margined contracts: its inverse market reads its list alone.
        {Exchange::BitmartInverse, Get::Build, symbols, btc_usd},
        {Exchange::GateIoInverse, Get::Build, symbols, btc_usd},
        {Exchange::GateIoInverse, Get::OpenOrders, {"get_open_orders"}, btc_usd},
        {Exchange::GateIoInverse, Get::Balance, {"get_account_balance"}, btc_usd},
        {Exchange::GateIoInverse, Get::Funding, {"get_fundingrate_info"}, btc_usd},
        {Exchange::GateIoInverse, Get::Positions, {"get_open_positions"}, btc_usd},
        {Exchange::KucoinLinear, Get::Positions, {"get_open_positions"}, btc_usdt},
        {Exchange::KucoinInverse, Get::Positions, {"get_open_positions"}, btc_usd},
        {Exchange::GateIoOption, Get::Build, {"get_symbol_info", "get_symbol_info"}, btc_usdt},
        {Exchange::GateIoOption, Get::OpenOrders, {"get_open_orders"}, btc_usdt, gate_option},
        {Exchange::GateIoOption, Get::Positions, {"get_open_positions"}, btc_usdt, gate_option},
        {Exchange::GateIoOption, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::GateIoSpot, Get::Build, symbols, btc_usdt},
        {Exchange::GateIoSpot, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::GateIoSpot, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::GateIoSpot, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::GateIoSpotMargin, Get::SpotMargin, {"get_borrowable", "get_margin_account_detail"}, btc_usdt},
        {Exchange::GateIoSpotMargin, Get::Build, symbols, btc_usdt},
        {Exchange::GateIoSpotMargin, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::GateIoSpotMargin, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::GateIoSpotMargin, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::GateIoLinear, Get::Build, symbols, btc_usdt},
        {Exchange::GateIoLinear, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::GateIoLinear, Get::Positions, {"get_open_positions"}, btc_usdt},
        {Exchange::GateIoLinear, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::GateIoLinear, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::GateIoLinear, Get::Funding, {"get_fundingrate_info"}, btc_usdt},
        {Exchange::KucoinLinear, Get::Build, symbols, btc_usdt},
        {Exchange::KucoinLinear, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::KucoinLinear, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::KucoinLinear, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::KucoinLinear, Get::Funding, {"get_funding_rate"}, btc_usdt},
        {Exchange::KucoinInverse, Get::Build, symbols, btc_usd},
        {Exchange::KucoinInverse, Get::OpenOrders, {"get_open_orders"}, btc_usd},
        {Exchange::KucoinInverse, Get::Balance, {"get_account_balance"}, btc_usd},
        {Exchange::KucoinInverse, Get::Funding, {"get_funding_rate"}, btc_usd},
        {Exchange::KucoinSpot, Get::Build, symbols, btc_usdt},
        {Exchange::KucoinSpot, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::KucoinSpot, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::KucoinSpot, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::KucoinSpotMargin, Get::SpotMargin, {"get_spot_margin_info", "get_currency_infomation"}, btc_usdt},
        {Exchange::KucoinSpotMargin, Get::Build, symbols, btc_usdt},
        {Exchange::KucoinSpotMargin, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::KucoinSpotMargin, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::KucoinSpotMargin, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::MexcLinear, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::MexcLinear, Get::Build, symbols, btc_usdt},
        {Exchange::MexcLinear, Get::Positions, {"get_open_positions"}, btc_usdt},
        {Exchange::MexcLinear, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::MexcLinear, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::MexcInverse, Get::OpenOrders, {"get_open_orders"}, btc_usd},
        {Exchange::MexcInverse, Get::Build, symbols, btc_usd},
        {Exchange::MexcInverse, Get::Positions, {"get_open_positions"}, btc_usd},
        {Exchange::MexcInverse, Get::Balance, {"get_account_balance"}, btc_usd},
        {Exchange::MexcInverse, Get::Book, {"get_order_book_snapshot"}, btc_usd},
        {Exchange::MexcSpot, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::MexcSpot, Get::Build, symbols, btc_usdt},
        {Exchange::MexcSpot, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::MexcSpot, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::ParadigmFutureSpreadDashboard, Get::Build, {"get_strategies"}, btc_usdt},
        {Exchange::ParadigmFutureSpreadDashboard, Get::OpenOrders, {"get_open_orders"}, btc_usdt, strategy},
        {Exchange::ParadigmFutureSpreadDashboard, Get::Book, {"get_order_book_snapshot"}, btc_usdt, strategy},
        {Exchange::BybitLinear, Get::Build, symbols, btc_usdt},
        {Exchange::BybitLinear, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::BybitLinear, Get::Positions, {"get_open_positions"}, btc_usdt},
        {Exchange::BybitLinear, Get::Balance, {"get_account_balance"}, btc_usdt, unified_account},
        {Exchange::BybitLinear, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::BybitLinear, Get::Funding, {"get_funding_rate"}, btc_usdt},
        {Exchange::BybitInverse, Get::Build, symbols, btc_usd},
        {Exchange::BybitInverse, Get::OpenOrders, {"get_open_orders"}, btc_usd},
        {Exchange::BybitInverse, Get::Positions, {"get_open_positions"}, btc_usd},
        {Exchange::BybitInverse, Get::Balance, {"get_account_balance"}, btc_usd, unified_account},
        {Exchange::BybitInverse, Get::Funding, {"get_funding_rate"}, btc_usd},
        {Exchange::BybitOption, Get::Build, symbols, btc_usdt, bybit_option},
        {Exchange::BybitOption, Get::OpenOrders, {"get_open_orders"}, btc_usdt, bybit_option},
        {Exchange::BybitOption, Get::Positions, {"get_open_positions"}, btc_usdt, bybit_option},
        {Exchange::BybitOption, Get::Balance, {"get_account_balance"}, btc_usdt, unified_account},
        {Exchange::BybitCopyTrade, Get::Build, symbols, btc_usdt},
        {Exchange::BybitCopyTrade, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::BybitCopyTrade, Get::Positions, {"get_open_positions"}, btc_usdt},
        {Exchange::BybitCopyTrade, Get::Balance, {"get_account_balance"}, btc_usdt, unified_account},
        {Exchange::BybitSpot, Get::Build, symbols, btc_usdt},
        {Exchange::BybitSpot, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::BybitSpot, Get::Balance, {"get_account_balance"}, btc_usdt, unified_account},
        {Exchange::BybitSpot, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::BybitSpotMargin, Get::Build, symbols, btc_usdt},
        {Exchange::BybitSpotMargin, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::BybitSpotMargin, Get::Balance, {"get_account_balance"}, btc_usdt, unified_account},
        {Exchange::BybitSpotMargin, Get::SpotMargin, {"get_spot_margin_info"}, btc_usdt},
        {Exchange::OkxInverse, Get::Build, symbols, btc_usd},
        {Exchange::OkxInverse, Get::OpenOrders, okx_swap_lists, btc_usd},
        {Exchange::OkxInverse, Get::Positions, {"get_open_positions"}, btc_usd},
        {Exchange::OkxInverse, Get::Balance, {"get_account_balance"}, btc_usd},
        {Exchange::OkxInverse, Get::Funding, {"get_funding_rate", "get_markprice"}, btc_usd},
        {Exchange::OkxLinear, Get::Build, symbols, btc_usdt},
        {Exchange::OkxLinear, Get::OpenOrders, okx_swap_lists, btc_usdt},
        {Exchange::OkxLinear, Get::Positions, {"get_open_positions"}, btc_usdt},
        {Exchange::OkxLinear, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::OkxLinear, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::OkxLinear, Get::Funding, {"get_funding_rate", "get_markprice"}, btc_usdt},
        {Exchange::OkxOption, Get::Build, {"get_symbol_info", "get_symbol_info"}, btc_usd, okx_option},
        {Exchange::OkxOption, Get::OpenOrders, {"get_open_orders"}, btc_usd, okx_option},
        {Exchange::OkxOption, Get::Positions, {"get_open_positions"}, btc_usd, okx_option},
        {Exchange::OkxOption, Get::Balance, {"get_account_balance"}, btc_usd, okx_option},
        {Exchange::OkxSpot, Get::Build, symbols, btc_usdt},
        {Exchange::OkxSpot, Get::OpenOrders, okx_spot_lists, btc_usdt},
        {Exchange::OkxSpot, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::OkxSpot, Get::Book, {"get_order_book_snapshot"}, btc_usdt},
        {Exchange::OkxSpotMargin, Get::SpotMargin, {"get_spot_margin_info"}, btc_usdt},
        {Exchange::OkxSpotMargin, Get::Build, symbols, btc_usdt},
        {Exchange::OkxSpotMargin, Get::OpenOrders, okx_spot_lists, btc_usdt},
        {Exchange::OkxSpotMargin, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::ZoomexLinear, Get::Build, symbols, btc_usdt},
        {Exchange::ZoomexLinear, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
        {Exchange::ZoomexLinear, Get::Balance, {"get_account_balance"}, btc_usdt},
        {Exchange::ZoomexInverse, Get::Symbols, symbols, btc_usd},
        {Exchange::ZoomexInverse, Get::OpenOrders, {"get_open_orders"}, btc_usd},
        {Exchange::ZoomexInverse, Get::Balance, {"get_account_balance"}, btc_usd},
        {Exchange::GmexSpot, Get::Build, symbols, btc_usdt},
        {Exchange::GmexSpot, Get::OpenOrders, {"get_open_orders"}, btc_usdt},
    };
    const std::vector<std::string> coins{"BTC"};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(zv_core::enum_name(row.exchange)) + " " + row.fn_names.front());
        auto traffic = traffic_of(row.exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
            switch (row.get) {
                case Get::Build: {
                    auto built = co_await zv_exchanges::client::get_unified_symbol_info(
                        credentials(row.exchange), zv_exchanges::client::make_in_memory_cache(8));
                    co_return outcome_text(built);
                }
                case Get::Symbols: co_return outcome_text(co_await unified.get_symbol_info(row.pair, row.extra));
                case Get::OpenOrders: co_return outcome_text(co_await unified.get_open_orders(row.pair, row.extra));
                case Get::Positions: co_return outcome_text(co_await unified.get_open_positions(row.pair, row.extra));
                case Get::Balance: co_return outcome_text(co_await unified.get_account_balance(std::nullopt, row.extra));
                case Get::Book: co_return outcome_text(co_await unified.get_order_book_snapshot(row.pair, row.extra));
                case Get::Funding: co_return outcome_text(co_await unified.get_funding_rate(row.pair));
                case Get::SpotMargin:
                    co_return outcome_text(co_await unified.get_spot_margin_info(coins));
            }
            co_return no_such_operation;
        });
        EXPECT_EQ(traffic.fn_names, row.fn_names) << traffic.outcome;
        ASSERT_EQ(traffic.requests.size(), traffic.fn_names.size());
        for (const RecordedRequest& request : traffic.requests) EXPECT_EQ(request.method, "GET") << request.target;
    }
}

// The markets that hold positions but read none over REST (the GET rows above list those that do):
// the position read is refused before anything is sent, so the live trader takes their positions
// from their private streams, or reads none.
TEST_F(RequestRowsTest, APositionReadOfAMarketWithoutOneIsRefusedUnsent) {
    const CurrencyPair btc_usdt("BTC", "USDT");
    const CurrencyPair btc_usd("BTC", "USD");
    const std::vector<std::pair<Exchange, CurrencyPair>> markets{
        {Exchange::ZoomexLinear, btc_usdt},  {Exchange::ZoomexInverse, btc_usd},
        {Exchange::ParadigmFutureSpreadDashboard, btc_usdt},
    };
    for (const auto& [exchange, pair] : markets) {
        SCOPED_TRACE(std::string(zv_core::enum_name(exchange)));
        const CurrencyPair asked = pair;
        auto traffic = traffic_of(exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
            co_return outcome_text(co_await unified.get_open_positions(asked, std::nullopt));
        });
        EXPECT_TRUE(traffic.requests.empty()) << traffic.requests.front().target;
        EXPECT_TRUE(traffic.outcome.starts_with("An error occurred while calling the exchange's rest API: "))
            << "a refusal, not a position list: " << traffic.outcome;
    }
}

// The listen-key requests of the Binance private streams and the connection-token request of
// KuCoin's: each a POST named "login".
TEST_F(RequestRowsTest, LoginRowsPostTheirPath) {
    namespace binance_ws = zv_exchanges::binance::ws;
    namespace kucoin = zv_exchanges::kucoin;
    zv_core::client::rest::RestClientOptions options;
    options.http.connect_to = *zv_core::client::ConnectToMap::parse(connect_to());
    using Start = std::function<boost::asio::awaitable<std::string>()>;
    auto listen_key = [&](const binance_ws::PrivateMarket& market) -> Start {
        auto builder = binance_ws::MessageBuilder::create(market, "key", "secret", zv_core::Environment::Mainnet,
                                                          "wss://stream", options);
        if (!builder) throw std::runtime_error(builder.error().to_string());
        return [builder = *builder]() -> boost::asio::awaitable<std::string> {
            co_return outcome_text(co_await builder->listen_url());
        };
    };
    auto token = [&](kucoin::Channel channel) -> Start {
        auto builder = kucoin::message_builder::MessageBuilder::create(
            "key", "secret", "pass", kucoin::ApiType::LinearContract, zv_core::Environment::Mainnet, channel, options);
        if (!builder) throw std::runtime_error(builder.error().to_string());
        return [builder = *builder]() -> boost::asio::awaitable<std::string> { co_return co_await builder->endpoint(); };
    };
    struct Row {
        std::string name;
        Start start;
        std::string path;
    };
    const std::vector<Row> rows{
        {"Binance linear", listen_key(binance_ws::linear_market), "/fapi/v1/listenKey"},
        {"Binance inverse", listen_key(binance_ws::inverse_market), "/fapi/v1/listenKey"},
        {"Binance option", listen_key(binance_ws::option_market), "/eapi/v1/listenKey"},
        {"KuCoin private", token(kucoin::Channel::WebsocketPrivate), "/api/v1/bullet-private"},
        {"KuCoin public", token(kucoin::Channel::WebsocketPublic), "/api/v1/bullet-public"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Traffic traffic = capture(row.start);
        ASSERT_EQ(traffic.requests.size(), 1u) << traffic.outcome;
        EXPECT_EQ(traffic.requests[0].method, "POST");
        EXPECT_EQ(path_of(traffic.requests[0].target), row.path);
        EXPECT_EQ(traffic.requests[0].body, "");
        EXPECT_EQ(traffic.fn_names, std::vector<std::string>{"login"});
    }
}

/// `text` without case, spaces and underscores: "gate_io_option", "GateIoOption" and "gate io
/// option" read alike.
std::string folded(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '_' && c != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

/// What one market's order looks like on every market of the table test: its pair, the extra
/// parameters its orders need and a quantity its limits take.
struct MarketOrder {
    CurrencyPair pair;
    std::optional<zv_core::ExtraParams> extra;
    double quantity = 1;
};

MarketOrder market_order_of(Exchange exchange) {
    MarketOrder out{zv_core::is_inverse(exchange) || exchange == Exchange::OkxOption ? CurrencyPair("BTC", "USD")
                                                                                     : CurrencyPair("BTC", "USDT")};
    switch (exchange) {
        case Exchange::BinanceOption:
            out.extra = zv_core::ExtraParams{
                {"option_price", "60000"}, {"option_delivery_date", "1719532800000"}, {"option_type", "call"}};
            break;
        case Exchange::GateIoOption:
            out.extra = zv_core::ExtraParams{
                {"option_price", "50000"}, {"option_delivery_date", "1711670400000"}, {"option_type", "call"}};
            break;
        case Exchange::BybitOption:
            out.extra = zv_core::ExtraParams{
                {"option_delivery_date", std::string(bybit_expiry)}, {"option_price", "100000"}, {"option_type", "Call"}};
            break;
        case Exchange::OkxOption:
            out.extra = zv_core::ExtraParams{{"option_delivery_date", std::string(okx_test::june_expiry)},
                                             {"option_price", "60000"}, {"option_type", "call"}};
            break;
        case Exchange::KucoinLinear:
        case Exchange::KucoinInverse: out.extra = zv_core::ExtraParams{{"leverage", "5"}}; break;
        case Exchange::ParadigmFutureSpreadDashboard: out.extra = zv_core::ExtraParams{{"strategy_id", "s1"}}; break;
        case Exchange::GateIoInverse: out.quantity = 100; break;
        case Exchange::OkxInverse: out.quantity = 100; break;
        default: break;
    }
    return out;
}

/// An order of `type` at 30000 as the market's table row takes it, under the client id `id`.
zv_core::OrderRequest market_order(Exchange exchange, zv_core::OrderType type, std::string id) {
    const MarketOrder market = market_order_of(exchange);
    zv_core::OrderRequest order;
    order.currency_pair = market.pair;
    order.order_type = type;
    order.quantity = market.quantity;
    order.price = 30000;
    order.client_order_id = zv_core::ClientOrderId(client_text(exchange, std::move(id)));
    order.extra_params = market.extra;
    return order;
}

// A stop is a stop on every market: alone or in a batch, each stop kind either goes out in its
// exchange's trigger form (the mark below, in what carries the stop's client id) or is refused
// before anything is sent, with a text that names the market. A stop that went out as a plain
// order would fire at once.
TEST_F(RequestRowsTest, AStopGoesOutAsATriggerOrderOrNotAtAll) {
    struct Form {
        std::string alone, batch;  // the trigger form's mark in the request; empty: refused unsent
    };
    const std::string bybit = R"("triggerPrice":")", okx = "/api/v5/trade/order-algo", stop_price = "stopPrice=";
    const std::map<Exchange, Form> forms{
        {Exchange::BinanceSpot, {stop_price, ""}},
        {Exchange::BinanceSpotMargin, {stop_price, ""}},
        {Exchange::BinanceLinear, {"/fapi/v1/algoOrder", "/fapi/v1/algoOrder"}},
        {Exchange::BinanceInverse, {"/dapi/v1/algoOrder", "/dapi/v1/algoOrder"}},
        {Exchange::BybitSpot, {bybit, ""}},
        {Exchange::BybitSpotMargin, {bybit, ""}},
        {Exchange::BybitLinear, {bybit, bybit}},
        {Exchange::BybitInverse, {bybit, ""}},
        {Exchange::OkxSpot, {okx, okx}},
        {Exchange::OkxSpotMargin, {okx, okx}},
        {Exchange::OkxLinear, {okx, okx}},
        {Exchange::OkxInverse, {okx, okx}},
        {Exchange::KucoinLinear, {R"("stopPrice":)", ""}},
        {Exchange::KucoinInverse, {R"("stopPrice":)", ""}},
        {Exchange::GateIoLinear, {"/api/v4/futures/usdt/price_orders", ""}},
        {Exchange::GateIoInverse, {"/api/v4/futures/btc/price_orders", ""}},
        {Exchange::MexcLinear, {"", ""}},
        {Exchange::MexcInverse, {"", ""}},
    };
    // The plain part of a batch is taken, so that a market that places its stops after it does.
    binance.reply("POST", "/fapi/v1/batchOrders", "[]");
    binance.reply("POST", "/dapi/v1/batchOrders", "[]");
    const std::vector<zv_core::OrderType> stops{zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000),
                                                zv_core::OrderType::stop_market(zv_core::Direction::Down, 29000),
                                                zv_core::OrderType::stop_limit(zv_core::Direction::Up, 31000),
                                                zv_core::OrderType::stop_limit(zv_core::Direction::Down, 29000)};
    std::size_t sent_rows = 0, refused_rows = 0;
    for (const Exchange exchange : zv_core::all_exchanges()) {
        if (exchange == Exchange::BitmartSpotMargin) {
            // No client at all: nothing can be sent to it.
            EXPECT_THROW((void)client(exchange), std::runtime_error);
            continue;
        }
        const auto form = forms.find(exchange);
        for (const auto& type : stops) {
            for (const bool batch : {false, true}) {
                SCOPED_TRACE(std::string(zv_core::enum_name(exchange)) + (batch ? " batch " : " alone ") + type.debug());
                const zv_core::OrderRequest limit = market_order(exchange, zv_core::OrderType::limit(), "c1");
                const zv_core::OrderRequest stop = market_order(exchange, type, "stop7");  // in no signature
                Traffic traffic = traffic_of(exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
                    if (!batch) co_return outcome_text(co_await unified.place_order(stop));
                    const std::vector<zv_core::OrderRequest> both{limit, stop};
                    co_return outcome_text(co_await unified.place_batch_order(both));
                });
                const std::string mark = form == forms.end() ? "" : batch ? form->second.batch : form->second.alone;
                if (mark.empty()) {
                    ++refused_rows;
                    EXPECT_TRUE(traffic.requests.empty())
                        << "sent " << (traffic.requests.empty() ? "" : traffic.requests[0].target + " " + traffic.requests[0].body);
                    EXPECT_NE(folded(traffic.outcome).find(folded(zv_core::to_string(exchange))), std::string::npos)
                        << "the refusal names the market: " << traffic.outcome;
                    continue;
                }
                ++sent_rows;
                std::size_t carrying = 0;
                for (const RecordedRequest& request : traffic.requests) {
                    const std::string text = request.target + " " + request.body;
                    if (text.find(client_text(exchange, "stop7")) == std::string::npos) continue;
                    ++carrying;
                    EXPECT_NE(text.find(mark), std::string::npos) << "the stop went out without its trigger: " << text;
                }
                EXPECT_EQ(carrying, 1u) << "the stop goes out once; the call ended with: " << traffic.outcome;
            }
        }
    }
    EXPECT_EQ(sent_rows + refused_rows, (zv_core::exchange_count - 1) * stops.size() * 2);
}

// Post-only exists never to take, and a market order always does: on every market a post-only
// market order, by its flag or its time in force, alone or in a batch, is refused before anything
// is sent, with a text that names the market; the same order without post-only goes out.
TEST_F(RequestRowsTest, APostOnlyMarketOrderIsRefusedOnEveryMarketBeforeSending) {
    std::size_t markets = 0;
    for (const Exchange exchange : zv_core::all_exchanges()) {
        if (exchange == Exchange::BitmartSpotMargin) continue;  // no client: nothing can be sent to it
        ++markets;
        const zv_core::OrderRequest order = market_order(exchange, zv_core::OrderType::market(), "c1");
        zv_core::OrderRequest by_flag = order;
        by_flag.post_only = true;
        zv_core::OrderRequest by_time_in_force = order;
        by_time_in_force.time_in_force = zv_core::TimeInForce::PostOnly;
        zv_core::OrderRequest stop_market = by_flag;
        stop_market.order_type = zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000);
        const std::string refusal = "An error occurred while calling the exchange's rest API: A post-only order must "
                                    "never take, and a market order always does: nothing was sent to " +
                                    std::string(zv_core::to_string(exchange));
        for (const auto& way : {std::pair{"flag", by_flag}, std::pair{"time in force", by_time_in_force}}) {
            const zv_core::OrderRequest& request = way.second;  // lambdas below take it (clang 14: no bindings)
            SCOPED_TRACE(std::string(zv_core::enum_name(exchange)) + ", post-only by its " + way.first);
            Traffic alone = traffic_of(exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
                co_return outcome_text(co_await unified.place_order(request));
            });
            EXPECT_TRUE(alone.requests.empty()) << alone.requests.size() << " requests sent";
            EXPECT_EQ(alone.outcome, refusal);
            Traffic batch = traffic_of(exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
                const std::vector<zv_core::OrderRequest> both{order, request};
                co_return outcome_text(co_await unified.place_batch_order(both));
            });
            EXPECT_TRUE(batch.requests.empty()) << batch.requests.size() << " requests sent";
            EXPECT_NE(folded(batch.outcome).find(folded(zv_core::to_string(exchange))), std::string::npos)
                << batch.outcome;
        }
        Traffic stop = traffic_of(exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
            co_return outcome_text(co_await unified.place_order(stop_market));
        });
        EXPECT_TRUE(stop.requests.empty()) << zv_core::enum_name(exchange) << ": a post-only stop-market was sent";
        EXPECT_NE(folded(stop.outcome).find(folded(zv_core::to_string(exchange))), std::string::npos) << stop.outcome;
        // The control: without post-only the market order is not refused for it.
        Traffic plain = traffic_of(exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
            co_return outcome_text(co_await unified.place_order(order));
        });
        EXPECT_EQ(plain.outcome.find("post-only"), std::string::npos) << zv_core::enum_name(exchange) << ": " << plain.outcome;
    }
    EXPECT_EQ(markets, zv_core::exchange_count - 1);
}

// Every reduce-only form on every market, in each mode: a buy and a sell, one-way and hedge
// mode, reduce-only and opening, alone and in a batch where the market batches, a limit at 30000
// and a market order at price 0 with and without a market_price. The request that carries the
// order (its batch entry, in a batch) is read from the mock: a reduce-only order carries its
// market's mark of it for that side and mode (a flag, a closing side or a position side) and none
// of what the exchange refuses there; the same order opening carries its opening form and no
// reduce-only mark. Where the market has none (spot, Bybit copy trading, Paradigm), or none in the
// mode asked (Binance's options and KuCoin's futures in hedge mode, OKX's options in either), it
// is refused unsent, alone and in a batch, naming the market and, where the mode decides, the mode.
TEST_F(RequestRowsTest, AReduceOnlyOrderGoesOutAsReduceOnlyOrIsRefusedUnsent) {
    using Side = zv_core::OrderSide;
    // A member the order's request carries (`key` with a value matching `value`), in a form, a
    // query or a JSON body alike.
    struct Mark {
        std::string key, value;
    };
    struct Form {
        std::vector<Mark> carried;
        std::vector<std::string> absent;  // keys the exchange refuses or reads otherwise here
    };
    const auto flag = [](std::string key, std::string value = "true") { return Mark{std::move(key), std::move(value)}; };
    // The form of an order on `exchange`: its side, whether it reduces, the mode; none: refused.
    const auto form_of = [&](Exchange exchange, Side side, bool reduce, bool hedge) -> std::optional<Form> {
        const bool buy = side == Side::Buy;
        // The hedged side an order trades: a buy opens the long and closes the short.
        const bool long_side = buy != reduce;
        switch (exchange) {
            // Binance's futures close a hedged side by its position side and refuse reduceOnly there
            // ("Cannot be sent in Hedge Mode").
            // In one-way mode USD-M names the position side BOTH, COIN-M leaves it to its default
            // ("Default BOTH for One-way Mode").
            case Exchange::BinanceLinear:
            case Exchange::BinanceInverse: {
                if (hedge) return Form{{flag("positionSide", long_side ? "LONG" : "SHORT")}, {"reduceOnly"}};
                std::vector<Mark> carried;
                if (reduce) carried.push_back(flag("reduceOnly"));
                if (exchange == Exchange::BinanceLinear) carried.push_back(flag("positionSide", "BOTH"));
                return Form{carried, reduce ? std::vector<std::string>{} : std::vector<std::string>{"reduceOnly"}};
            }
            case Exchange::BinanceOption:
                if (hedge && reduce) return std::nullopt;
                return reduce ? Form{{flag("reduceOnly")}, {}} : Form{{}, {"reduceOnly"}};
            // Bybit's and Zoomex's bodies say reduceOnly either way, with the position index of
            // the side traded (0 in one-way mode; the inverse contracts are one-way alone).
            case Exchange::BybitLinear:
                return Form{{flag("reduceOnly", reduce ? "true" : "false"),
                             flag("positionIdx", hedge ? (long_side ? "1" : "2") : "0")}, {}};
            case Exchange::BybitInverse:
                return Form{{flag("reduceOnly", reduce ? "true" : "false"), flag("positionIdx", "0")}, {}};
            case Exchange::BybitOption: return Form{{flag("reduceOnly", reduce ? "true" : "false")}, {}};
            case Exchange::ZoomexLinear:
                return Form{{flag("reduce_only", reduce ? "true" : "false"),
                             flag("position_idx", hedge ? (long_side ? "1" : "2") : "0")}, {}};
            case Exchange::ZoomexInverse:
                return reduce ? Form{{flag("reduce_only")}, {}} : Form{{}, {"reduce_only"}};
            // OKX's swaps take reduceOnly in net mode alone; in long/short mode posSide closes.
            case Exchange::OkxLinear:
            case Exchange::OkxInverse:
                if (hedge) return Form{{flag("posSide", long_side ? "long" : "short")}, {"reduceOnly"}};
                return reduce ? Form{{flag("reduceOnly")}, {"posSide"}} : Form{{}, {"reduceOnly", "posSide"}};
            case Exchange::OkxOption:
                if (reduce) return std::nullopt;
                return Form{{}, {"reduceOnly"}};
            case Exchange::OkxSpotMargin: return reduce ? Form{{flag("reduceOnly")}, {}} : Form{{}, {"reduceOnly"}};
            case Exchange::KucoinLinear:
            case Exchange::KucoinInverse:
                if (hedge && reduce) return std::nullopt;
                return reduce ? Form{{flag("reduceOnly")}, {}} : Form{{}, {"reduceOnly"}};
            // Gate.io: reduce_only beside the size signed the way the order trades, in either mode.
            case Exchange::GateIoLinear:
            case Exchange::GateIoInverse:
            case Exchange::GateIoOption: {
                const Mark size = flag("size", buy ? "[1-9][0-9]*" : "-[1-9][0-9]*");
                return reduce ? Form{{flag("reduce_only"), size}, {}} : Form{{flag("reduce_only", "false"), size}, {}};
            }
            // MEXC's sides: 1 opens a long, 2 closes a short, 3 opens a short, 4 closes a long; a
            // close takes the open type (and, isolated, the leverage) and the id of the position
            // it closes: the mock holds an isolated long at 20x (id 801) and a cross short (802).
            case Exchange::MexcLinear:
            case Exchange::MexcInverse:
                if (!reduce)
                    return Form{{flag("side", buy ? "1" : "3"), flag("openType", "2")}, {"positionId", "reduceOnly"}};
                {
                    // "reduceOnly": "For one-way positions, ... pass in true, and two-way positions
                    // will not accept this parameter".
                    Form close = buy ? Form{{flag("side", "2"), flag("openType", "2"), flag("positionId", "802")}, {"leverage"}}
                                     : Form{{flag("side", "4"), flag("openType", "1"), flag("leverage", "20"),
                                             flag("positionId", "801")}, {}};
                    if (hedge)
                        close.absent.push_back("reduceOnly");
                    else
                        close.carried.push_back(flag("reduceOnly"));
                    return close;
                }
            // Bitmart's sides: 1 opens a long, 2 closes a short, 3 closes a long, 4 opens a short.
            case Exchange::BitmartLinear:
                return Form{{flag("side", reduce ? (buy ? "2" : "3") : (buy ? "1" : "4"))}, {}};
            default: break;
        }
        return std::nullopt;  // no reduce-only order; an opening one is other tables' matter
    };
    const auto decoded = [](const RecordedRequest& request) {
        return korvane_test::percent_decode(request.target + " " + request.body);
    };
    // The part of the requests sent that carries `client_id`: the entry of a batch holding it
    // (its innermost JSON object), else the whole request.
    const auto carrying = [&](const Traffic& traffic, const std::string& client_id) -> std::optional<std::string> {
        for (const RecordedRequest& request : traffic.requests) {
            const std::string text = decoded(request);
            const std::size_t at = text.find(client_id);
            if (at == std::string::npos) continue;
            std::size_t open = std::string::npos;
            int depth = 0;
            for (std::size_t i = at; i-- > 0;) {
                if (text[i] == '}') ++depth;
                if (text[i] == '{' && depth-- == 0) { open = i; break; }
            }
            if (open == std::string::npos) return text;
            depth = 0;
            for (std::size_t i = open; i < text.size(); ++i) {
                if (text[i] == '{') ++depth;
                if (text[i] == '}' && --depth == 0) return text.substr(open, i - open + 1);
            }
            return text;
        }
        return std::nullopt;
    };
    const auto carries = [](const std::string& text, const Mark& mark) {
        const std::regex member("(^|[?& ])" + mark.key + "=" + mark.value + "($|[& ])|\"" + mark.key + "\":\"?" +
                                mark.value + "\"?[,}]");
        return std::regex_search(text, member);
    };
    const auto names = [](const std::string& text, const std::string& key) {
        return std::regex_search(text, std::regex("(^|[?& ])" + key + "=|\"" + key + "\":"));
    };
    // MEXC's positions, for its closes: an isolated long at 20x and a cross short, of each contract,
    // in the row's mode (positionMode 1 hedge, 2 one-way).
    const auto mexc_positions = [](bool hedge) {
        std::string positions;
        for (const char* symbol : {"BTC_USDT", "BTC_USD"})
            for (int type : {1, 2})
                positions += fmt::format(R"({}{{"positionId":{},"symbol":"{}","holdVol":100000,"positionType":{},)"
                                         R"("openType":{},"leverage":20,"positionMode":{}}})",
                                         positions.empty() ? "" : ",", 800 + type, symbol, type, type, hedge ? 1 : 2);
        return korvane_test::mexc_ok("[" + positions + "]");
    };
    struct Priced {
        const char* name;
        bool market;
        double price;
        std::optional<std::string> market_price;
    };
    const std::vector<Priced> pricings{{"a limit at 30000", false, 30000, std::nullopt},
                                       {"a market order at price 0", true, 0, std::nullopt},
                                       {"a market order at price 0 with a market_price", true, 0, "30000"}};
    std::size_t sent = 0, refused = 0, batched = 0;
    std::set<Exchange> without_batches;
    for (const Exchange exchange : zv_core::all_exchanges()) {
        if (exchange == Exchange::BitmartSpotMargin) continue;  // no client: nothing can be sent to it
        // Bitmart documents no coin-margined contracts: its inverse market places nothing.
        if (exchange == Exchange::BitmartInverse) continue;
        const std::string market(zv_core::to_string(exchange));
        for (const bool hedge : {false, true})
            for (const Side side : {Side::Buy, Side::Sell})
                for (const bool reduce : {true, false})
                    for (const Priced& priced : pricings)
                        for (const bool batch : {false, true}) {
            mexc.reply("GET", "/api/v1/private/position/open_positions", mexc_positions(hedge));
            SCOPED_TRACE(fmt::format("{}{}: a {} {}{}, {}", market, hedge ? " in hedge mode" : "",
                                     reduce ? "reduce-only" : "opening", side == Side::Buy ? "buy" : "sell",
                                     batch ? " in a batch" : "", priced.name));
            const std::optional<Form> form = form_of(exchange, side, reduce, hedge);
            if (!form && !reduce) continue;  // an opening order where reduce-only has no form: not this table's
            zv_core::OrderRequest order = market_order(exchange, zv_core::OrderType::limit(), "r1");
            order.side = side;
            order.reduce_only = reduce;
            order.hedge_mode = hedge;
            order.order_type = priced.market ? zv_core::OrderType::market() : zv_core::OrderType::limit();
            order.price = priced.price;
            if (priced.market_price) {
                if (!order.extra_params) order.extra_params.emplace();
                (*order.extra_params)["market_price"] = *priced.market_price;
            }
            zv_core::OrderRequest beside = market_order(exchange, zv_core::OrderType::limit(), "p2");
            beside.side = side;
            beside.hedge_mode = hedge;
            // Bitmart opens a position only with its leverage and margin type.
            const zv_core::ExtraParams bitmart_opening{{"leverage", "5"}, {"open_type", "cross"}};
            if (exchange == Exchange::BitmartLinear) {
                beside.extra_params = bitmart_opening;
                if (!reduce) order.extra_params = bitmart_opening;
            }
            Traffic traffic = traffic_of(exchange, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
                if (!batch) co_return outcome_text(co_await unified.place_order(order));
                const std::vector<zv_core::OrderRequest> both{beside, order};
                co_return outcome_text(co_await unified.place_batch_order(both));
            });
            std::string all_sent;
            for (const RecordedRequest& request : traffic.requests) all_sent += decoded(request) + "\n";
            // A market without batches ("does not support" or "has yet to implement" them).
            if (batch && traffic.outcome.find(" place_batch_order") != std::string::npos) {
                EXPECT_TRUE(traffic.requests.empty()) << all_sent;
                without_batches.insert(exchange);
                continue;
            }
            const bool takes_no_market_order = priced.market && !zv_core::takes_market_orders(exchange);
            // OKX's margin market buy is sized in the quote coin: with no price known, nothing sizes it.
            const bool unsized = exchange == Exchange::OkxSpotMargin && priced.market && side == Side::Buy &&
                                 !priced.market_price;
            if (!form || takes_no_market_order || unsized) {
                ++refused;
                EXPECT_TRUE(traffic.requests.empty()) << all_sent;
                EXPECT_NE(folded(traffic.outcome).find(folded(market)), std::string::npos) << traffic.outcome;
                if (unsized) {
                    EXPECT_NE(traffic.outcome.find("needs a price"), std::string::npos) << traffic.outcome;
                    continue;
                }
                if (takes_no_market_order && form) continue;
                // A refusal the mode decides names the mode.
                if (zv_core::has_reduce_only(exchange) && !zv_core::has_reduce_only(exchange, hedge))
                    EXPECT_NE(traffic.outcome.find(hedge ? "in hedge mode" : "in one-way mode"), std::string::npos)
                        << traffic.outcome;
                if (batch || priced.market) continue;
                const bool undocumented_everywhere = zv_core::reduce_only_undocumented(exchange);
                const bool undocumented_in_hedge = zv_core::hedge_reduce_only_undocumented(exchange);
                EXPECT_EQ(traffic.outcome,
                          "An error occurred while calling the exchange's rest API: " + market +
                              (undocumented_everywhere
                                   ? std::string(" documents no reduce-only order in ") + (hedge ? "hedge" : "one-way") +
                                         " mode (nor in the other): a reduce-only order could go out in a form the "
                                         "exchange reads as a plain one, free to open a position; nothing was sent"
                               : undocumented_in_hedge
                                   ? " documents no reduce-only order in hedge mode, where it holds a long and a short "
                                     "apart: a reduce-only order asked in hedge mode could go out in a form that "
                                     "opens the other side; nothing was sent"
                               : zv_core::has_reduce_only(exchange)
                                   ? " has no reduce-only orders in hedge mode, its positions being one net position: "
                                     "a reduce-only order asked in hedge mode would go out as a plain one, free to "
                                     "open what it was asked only to reduce; nothing was sent"
                                   : " has no reduce-only orders: a reduce-only order would go out as a plain one, "
                                     "free to open what it was asked only to reduce; nothing was sent"));
                continue;
            }
            ++sent;
            if (batch) ++batched;
            // Sent: what the mock answers is not at issue here, only that no check refused it.
            EXPECT_EQ(traffic.outcome.find("nothing was sent"), std::string::npos) << traffic.outcome;
            const auto entry = carrying(traffic, client_text(exchange, "r1"));
            if (!entry) {
                ADD_FAILURE() << "the order did not go out: " << traffic.outcome << "\n" << all_sent;
                continue;
            }
            for (const Mark& mark : form->carried)
                EXPECT_TRUE(carries(*entry, mark)) << mark.key << " " << mark.value << " in " << *entry;
            for (const std::string& key : form->absent) EXPECT_FALSE(names(*entry, key)) << key << " in " << *entry;
            // OKX's margin market buy is sized in the quote coin, the quantity at the price it is
            // valued at; every other of its orders in the base coin.
            if (exchange == Exchange::OkxSpotMargin) {
                const bool quote_sized = priced.market && side == Side::Buy;
                const double valued_at = priced.market_price ? std::stod(*priced.market_price) : priced.price;
                const std::string size = fmt::format("{}", quote_sized ? order.quantity * valued_at : order.quantity);
                EXPECT_TRUE(carries(*entry, flag("sz", size))) << "sz " << size << " in " << *entry;
            }
            if (batch) {
                // The entry beside it opens: it carries no reduce-only mark of the row's.
                const auto other = carrying(traffic, client_text(exchange, "p2"));
                if (!other) {
                    ADD_FAILURE() << "the entry beside it did not go out: " << all_sent;
                    continue;
                }
                const std::optional<Form> opening = form_of(exchange, side, false, hedge);
                if (opening)
                    for (const Mark& mark : opening->carried)
                        EXPECT_TRUE(carries(*other, mark)) << mark.key << " " << mark.value << " in " << *other;
            }
                        }
    }
    // Every row is one of these: none is passed over unseen.
    std::string listed;
    for (const Exchange exchange : without_batches) listed += std::string(zv_core::enum_name(exchange)) + " ";
    EXPECT_EQ(listed, "BinanceOption BybitInverse ZoomexLinear ZoomexInverse KucoinLinear KucoinInverse GateIoInverse "
                      "GateIoOption KucoinSpotMargin BitmartLinear MexcLinear MexcInverse ");
    EXPECT_EQ(sent, 630u);
    EXPECT_EQ(batched, 192u) << "of them in a batch";
    EXPECT_EQ(refused, 396u);
}

// A Gate.io inverse stop is a price-triggered order of the BTC-settled market, in the body the
// USDT market sends; a stop in a USDT batch never reaches the order book as a market order.
TEST_F(RequestRowsTest, GateIoStopsAreTriggerOrdersOnBothFuturesMarkets) {
    zv_core::OrderRequest stop;
    stop.currency_pair = CurrencyPair("BTC", "USD");
    stop.side = zv_core::OrderSide::Sell;
    stop.order_type = zv_core::OrderType::stop_market(zv_core::Direction::Down, 29000);
    stop.quantity = 100;
    stop.price = 30000;
    stop.reduce_only = true;
    stop.client_order_id = zv_core::ClientOrderId("t-c2");
    auto sent = sent_by(Exchange::GateIoInverse, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
        co_return outcome_text(co_await unified.place_order(stop));
    });
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, "POST");
    EXPECT_EQ(sent->path, "/api/v4/futures/btc/price_orders");
    EXPECT_EQ(sent->body,
              R"({"initial":{"contract":"BTC_USD","price":"0","reduce_only":true,"size":-100,"text":"t-c2","tif":"ioc"},)"
              R"("trigger":{"price":"29000","price_type":2,"rule":2,"strategy_type":0}})");

    zv_core::OrderRequest limit = stop;
    limit.currency_pair = CurrencyPair("BTC", "USDT");
    limit.order_type = zv_core::OrderType::limit();
    limit.quantity = 1;
    limit.client_order_id = zv_core::ClientOrderId("t-c1");
    zv_core::OrderRequest linear_stop = limit;
    linear_stop.order_type = zv_core::OrderType::stop_limit(zv_core::Direction::Down, 29000);
    const std::vector<zv_core::OrderRequest> batch{limit, linear_stop};
    Traffic traffic = traffic_of(Exchange::GateIoLinear, [&](const auto& unified) -> boost::asio::awaitable<std::string> {
        co_return outcome_text(co_await unified.place_batch_order(batch));
    });
    EXPECT_TRUE(traffic.requests.empty()) << traffic.requests.size() << " requests sent";
    EXPECT_EQ(traffic.outcome,
              "An error occurred while calling the exchange's rest API: Batch entry 2 of 2: gate_io_linear takes a stop "
              "on its own, never in a batch, whose entries go out as plain orders; nothing was sent");
}

}  // namespace
