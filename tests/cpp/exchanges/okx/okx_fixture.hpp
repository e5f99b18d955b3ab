#pragma once
// A fixture for the OKX clients: a signature-checking OKX mock serving one instrument list per
// instrument type, a shared cache, and helpers to build a market's client and run operations.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/connector_test.hpp"
#include "base/json/json.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/okx/inverse/rest/client.hpp"
#include "exchanges/okx/linear/rest/client.hpp"
#include "exchanges/okx/option/rest/client.hpp"
#include "exchanges/okx/rest/client.hpp"
#include "exchanges/okx/spot/rest/client.hpp"
#include "exchanges/okx/spotmargin/rest/client.hpp"
#include "support/async_test.hpp"
#include "support/bybit_mock.hpp"
#include "support/okx_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace okx_test {

using korvane_test::MockReply;
using korvane_test::OkxInstrument;
using korvane_test::okx_ok;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::OrderSide;
using zv_core::OrderType;
using zv_exchanges::okx::rest::Client;
using zv_exchanges::okx::rest::Market;
using zv_exchanges::okx::rest::UnifiedClient;

/// 2024-06-28T08:00:00Z
inline constexpr std::string_view june_expiry = "1719561600000";

inline OkxInstrument linear_btc() { return {}; }
inline OkxInstrument linear_eth() {
    OkxInstrument eth;
    eth.inst_id = "ETH-USDT-SWAP";
    eth.uly = "ETH-USDT";
    eth.ct_val = "0.01";
    eth.ct_mult = "10";  // one contract: 0.01 x 10 = 0.1 ETH
    eth.ct_val_ccy = "ETH";
    eth.tick_sz = "0.01";
    return eth;
}
inline OkxInstrument inverse_btc() {
    OkxInstrument btc;
    btc.inst_id = "BTC-USD-SWAP";
    btc.uly = "BTC-USD";
    btc.settle_ccy = "BTC";
    btc.ct_val = "100";
    btc.ct_val_ccy = "USD";
    btc.ct_type = "inverse";
    btc.max_mkt_sz = "6000";
    return btc;
}
inline OkxInstrument spot_btc() {
    OkxInstrument btc;
    btc.inst_type = "SPOT";
    btc.inst_id = "BTC-USDT";
    btc.uly = "";
    btc.base_ccy = "BTC";
    btc.quote_ccy = "USDT";
    btc.settle_ccy = "";
    btc.ct_val = "";
    btc.ct_val_ccy = "";
    btc.ct_type = "";
    btc.tick_sz = "0.1";
    btc.lot_sz = "0.00000001";
    btc.min_sz = "0.00001";
    btc.max_lmt_sz = "10000";
    return btc;
}
inline OkxInstrument option(std::string_view family, std::string_view id, std::string_view type, std::string_view strike) {
    OkxInstrument out;
    out.inst_type = "OPTION";
    out.inst_id = std::string(id);
    out.uly = std::string(family);
    out.settle_ccy = std::string(family.substr(0, family.find('-')));
    out.ct_val = "1";
    out.ct_mult = "0.1";
    out.ct_val_ccy = out.settle_ccy;
    out.ct_type = "";
    out.opt_type = std::string(type);
    out.stk = std::string(strike);
    out.exp_time = std::string(june_expiry);
    out.tick_sz = "0.0005";
    out.min_sz = "1";
    out.max_lmt_sz = "10000";
    out.max_mkt_sz = "5000";
    return out;
}

/// The value with every object's members in key order: bodies compare whatever their order.
inline base::json::Value canonical(const base::json::Value& value) {
    if (value.is_object()) {
        base::json::Value out = base::json::Value::object();
        for (const auto& member : value.members()) out.insert(member.key, canonical(member.value));
        return out;
    }
    if (value.is_array()) {
        base::json::Value out = base::json::Value::array();
        for (const auto& element : value.elements()) out.push_back(canonical(element));
        return out;
    }
    return value;
}

inline std::string list_of(const std::vector<OkxInstrument>& instruments) {
    std::string out = "[";
    for (std::size_t i = 0; i < instruments.size(); ++i) out += (i ? "," : "") + instruments[i].json();
    return out + "]";
}

template <class T>
boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

struct Built {
    std::unique_ptr<UnifiedClient> client;
    std::string error;
};

class OkxClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    void SetUp() override {
        okx.route("/api/v5/public/instruments", [](const RecordedRequest& request) {
            const std::string query = korvane_test::target_query(request.target);
            std::string list = "[]";
            if (query.find("instType=SWAP") != std::string::npos)
                list = list_of({linear_btc(), linear_eth(), inverse_btc()});
            else if (query.find("instType=SPOT") != std::string::npos)
                list = list_of({spot_btc()});
            else if (query.find("instFamily=BTC-USD") != std::string::npos)
                list = list_of({option("BTC-USD", "BTC-USD-240628-60000-C", "C", "60000")});
            else if (query.find("instFamily=ETH-USD") != std::string::npos)
                list = list_of({option("ETH-USD", "ETH-USD-240628-3000-P", "P", "3000")});
            return MockReply::text(200, okx_ok(list));
        });
    }

    zv_core::client::rest::RestClientOptions options() const {
        zv_core::client::rest::RestClientOptions out = connector_test::patient_rest_options();
        out.http.connect_to = okx.connect_to();
        return out;
    }

    Built try_build(const Market& market, Environment environment = Environment::Mainnet) {
        auto build = [&]() -> boost::asio::awaitable<Built> {
            auto made = co_await Client::create(market, "test-key", "test-secret", "test-pass", environment,
                                                std::nullopt, cache, options(), clock);
            if (!made) co_return Built{nullptr, made.error().to_string()};
            co_return Built{std::make_unique<UnifiedClient>(std::move(*made)), ""};
        };
        return runner.run(build());
    }

    /// The client of `market`, built once per test.
    const UnifiedClient& client(const Market& market) {
        auto& slot = built[market.exchange];
        if (!slot.client) {
            slot = try_build(market);
            EXPECT_EQ(slot.error, "");
        }
        return *slot.client;
    }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return *runner.run(wrap(std::move(task)));
    }

    /// The JSON body of the last request to `path`.
    base::json::Value last_body(std::string_view path) const {
        auto requests = okx.requests_to(path);
        if (requests.empty()) return base::json::Value();
        return canonical(*base::json::parse(requests.back().body));
    }

    static base::json::Value json(std::string_view text) { return canonical(*base::json::parse(text)); }

    std::size_t sent() const { return okx.requests().size(); }
    std::size_t sent_to(std::string_view path) const { return okx.requests_to(path).size(); }
    /// The targets of the requests to `path` after its first `before`, in the order sent.
    std::vector<std::string> targets_since(std::string_view path, std::size_t before) const {
        std::vector<std::string> out;
        const auto sent = okx.requests_to(path);
        for (std::size_t i = before; i < sent.size(); ++i) out.push_back(sent[i].target);
        return out;
    }

    void TearDown() override { EXPECT_TRUE(okx.failures().empty()) << fmt::format("{}", fmt::join(okx.failures(), "\n")); }

    korvane_test::AsyncRunner runner;
    korvane_test::OkxMock okx{"test-key", "test-secret", "test-pass"};
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);
    /// The clients' clock (the steady clock when empty), set before a client is built.
    zv_exchanges::SteadyClock clock;
    std::map<zv_core::Exchange, Built> built;
};

inline zv_core::OrderRequest order(CurrencyPair pair, OrderSide side, OrderType type, double quantity, double price) {
    zv_core::OrderRequest request;
    request.currency_pair = std::move(pair);
    request.side = side;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    return request;
}

}  // namespace okx_test
