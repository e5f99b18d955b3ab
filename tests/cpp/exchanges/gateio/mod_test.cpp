// The Gate.io module: host table, ids, cache keys, URIs, the signer's pre-hash and the
// error-label tables.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "exchanges/gateio/error.hpp"
#include "exchanges/gateio/headers_builder.hpp"
#include "exchanges/gateio/mod.hpp"
#include "exchanges/gateio/rest.hpp"
#include "support/gateio_mock.hpp"

namespace {

using zv_core::Environment;
using zv_core::ExchangeErrorType;
using namespace zv_exchanges::gateio;

std::string host(ApiType api, Environment env, Channel channel) {
    auto found = get_host(api, env, channel);
    return found ? *found : "refused: " + found.error().to_string();
}

TEST(GateIoHosts, FollowTheTablePerMarketEnvironmentAndChannel) {
    struct Case {
        ApiType api;
        Environment env;
        Channel channel;
        std::string expected;
    };
    const Case cases[] = {
        {ApiType::Spot, Environment::Mainnet, Channel::Rest, "api.gateio.ws"},
        {ApiType::Spot, Environment::Testnet, Channel::Rest, "fx-api-testnet.gateio.ws"},
        {ApiType::LinearContract, Environment::Mainnet, Channel::Rest, "fx-api.gateio.ws"},
        {ApiType::InverseContract, Environment::Mainnet, Channel::Rest, "fx-api.gateio.ws"},
        {ApiType::Option, Environment::Testnet, Channel::Rest, "fx-api-testnet.gateio.ws"},
        {ApiType::InverseContract, Environment::Mainnet, Channel::WebsocketPublic, "fx-ws.gateio.ws/v4/ws/btc"},
        {ApiType::InverseContract, Environment::Mainnet, Channel::WebsocketPrivate, "fx-ws.gateio.ws/v4/ws/btc"},
        {ApiType::LinearContract, Environment::Testnet, Channel::WebsocketPrivate, "fx-ws-testnet.gateio.ws/v4/ws/usdt"},
        {ApiType::Option, Environment::Mainnet, Channel::WebsocketPrivate, "op-ws.gateio.live/v4/ws"},
        {ApiType::Option, Environment::Testnet, Channel::WebsocketPrivate, "op-ws-testnet.gateio.live/v4/ws/"},
        {ApiType::Spot, Environment::Mainnet, Channel::WebsocketPrivate, "api.gateio.ws/ws/v4/"},
        {ApiType::Spot, Environment::Testnet, Channel::WebsocketPrivate,
         "refused: not implemented: Spot websocket testnet environment is not supported on GateIO"},
        {ApiType::LinearContract, Environment::Demo, Channel::Rest,
         "refused: not implemented: Demo environment is not supported on GateIO"},
        {ApiType::Spot, Environment::Demo, Channel::WebsocketPublic,
         "refused: not implemented: Demo environment is not supported on GateIO"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host(c.api, c.env, c.channel), c.expected) << market_text(c.api) << " " << to_string(c.channel);
}

TEST(GateIoHosts, AreSettings) {
    Hosts replaced;
    replaced.futures_rest = "futures.example";
    set_hosts(replaced);
    EXPECT_EQ(host(ApiType::LinearContract, Environment::Mainnet, Channel::Rest), "futures.example");
    set_hosts(Hosts{});
    EXPECT_EQ(host(ApiType::LinearContract, Environment::Mainnet, Channel::Rest), "fx-api.gateio.ws");
}

TEST(GateIoIds, ClientIdsAndCacheKeysNameTheMarket) {
    EXPECT_EQ(name(ApiType::InverseContract), "gateio-inverse_contract");
    EXPECT_EQ(client_id(ApiType::InverseContract, Channel::WebsocketPrivate), "gateio-inverse_contract-websocket-private");
    EXPECT_EQ(client_id(ApiType::Spot, Channel::Rest), "gateio-spot-rest");
    EXPECT_EQ(*cache_key(name(ApiType::LinearContract), ApiType::LinearContract, Environment::Mainnet, Channel::Rest,
                         "symbol_info"),
              "gateio-linear_contract_fx-api.gateio.ws_symbol_info");
    // Markets that share a host keep their own entries.
    EXPECT_NE(*cache_key(name(ApiType::LinearContract), ApiType::LinearContract, Environment::Mainnet, Channel::Rest, "x"),
              *cache_key(name(ApiType::InverseContract), ApiType::InverseContract, Environment::Mainnet, Channel::Rest, "x"));
    EXPECT_FALSE(cache_key("m", ApiType::Spot, Environment::Demo, Channel::Rest, "x").has_value());
}

TEST(GateIoUris, CarryTheQueryOnlyWhenAskedAndGiven) {
    EXPECT_EQ(build_request_uri("fx-api.gateio.ws", "/api/v4/x", std::nullopt, true)->buffer(),
              "https://fx-api.gateio.ws/api/v4/x");
    EXPECT_EQ(build_request_uri("fx-api.gateio.ws", "/api/v4/x", QueryParams{}, true)->buffer(),
              "https://fx-api.gateio.ws/api/v4/x");
    EXPECT_EQ(build_request_uri("h", "/p", QueryParams{{"b", "2"}, {"a", "1"}}, true)->buffer(), "https://h/p?a=1&b=2");
    EXPECT_EQ(build_request_uri("h", "/p", QueryParams{{"a", "1"}}, false)->buffer(), "https://h/p");
    EXPECT_FALSE(build_request_uri("h", "/p", QueryParams{{"a", "x&y"}}, true).has_value());
}

TEST(GateIoSigner, SignsTheFiveLinesWithHmacSha512) {
    const std::string text = HeadersBuilderGateIo::prehash("GET", "/api/v4/futures/btc/orders",
                                                           "contract=BTC_USD&status=open", "", "1700000000");
    EXPECT_EQ(text, "GET\n/api/v4/futures/btc/orders\ncontract=BTC_USD&status=open\n" + korvane_test::gateio_sha512("") +
                        "\n1700000000");
    HeadersBuilderGateIo signer(ApiType::InverseContract, "key", "secret", 5000);
    EXPECT_EQ(signer.sign(text), korvane_test::gateio_hmac("secret", text));
    EXPECT_EQ(signer.sign(text).size(), 128u);
    EXPECT_EQ(signer.debug(), R"(HeadersBuilderGateIo { api_type: InverseContract, api_key: "<redacted>", recv_window: 5000 })");
}

TEST(GateIoErrors, LabelsMapByTable) {
    struct Case {
        std::string label;
        ExchangeErrorType::Kind futures;
        ExchangeErrorType::Kind spot;
    };
    const Case cases[] = {
        {"", ExchangeErrorType::Unknown, ExchangeErrorType::Unknown},
        {"NOT_FOUND", ExchangeErrorType::UnviableParameter, ExchangeErrorType::UnviableParameter},
        {"INVALID_SIGNATURE", ExchangeErrorType::Authentication, ExchangeErrorType::Authentication},
        {"INSUFFICIENT_AVAILABLE", ExchangeErrorType::InsufficientFunds, ExchangeErrorType::InsufficientFunds},
        {"BALANCE_NOT_ENOUGH", ExchangeErrorType::Unknown, ExchangeErrorType::InsufficientFunds},
        {"ORDER_NOT_FOUND", ExchangeErrorType::InvalidOrder, ExchangeErrorType::InvalidOrder},
        {"SIZE_TOO_SMALL", ExchangeErrorType::InvalidOrder, ExchangeErrorType::Unknown},
        {"TOO_MANY_ORDERS", ExchangeErrorType::InvalidOrder, ExchangeErrorType::Unknown},
        {"AMOUNT_TOO_LITTLE", ExchangeErrorType::Unknown, ExchangeErrorType::InvalidOrder},
        {"invalid_key", ExchangeErrorType::Unknown, ExchangeErrorType::Unknown},
        {" INVALID_KEY", ExchangeErrorType::Unknown, ExchangeErrorType::Unknown},
    };
    for (const Case& c : cases) {
        const std::string body = R"({"label":")" + c.label + R"(","message":"x","extra":1})";
        auto futures = map_error_label(LabelTable::Futures, body);
        auto spot = map_error_label(LabelTable::SpotAndOption, body);
        ASSERT_TRUE(futures && spot) << c.label;
        EXPECT_EQ(futures->error_type.kind(), c.futures) << c.label;
        EXPECT_EQ(spot->error_type.kind(), c.spot) << c.label;
        EXPECT_EQ(futures->message, c.label);
        EXPECT_FALSE(futures->code.has_value());
    }
}

TEST(GateIoErrors, BodiesThatAreNoErrorObjectAreNoError) {
    for (const char* body : {"", "[]", R"([{"id":1}])", R"({"label":"X"})", R"({"label":"X","message":null})", "42",
                             "<html>bad gateway</html>", R"({"id":1,"contract":"BTC_USDT"})"})
        EXPECT_FALSE(map_error_label(LabelTable::Futures, body).has_value()) << body;
    EXPECT_TRUE(map_error_label(LabelTable::Futures, R"(["ORDER_NOT_FOUND","gone"])").has_value());
}

/// The size as it travels, or the refusal.
std::string wire(const zv_exchanges::gateio::Result<zv_exchanges::gateio::ContractSize>& size) {
    if (!size) return size.error().to_string();
    return base::json::write(size->json());
}

TEST(GateIoContracts, CountsAreExactDecimalQuotientsTruncated) {
    const ContractLimits tenth{0.1, 1, 1000000};
    // A contract traded in tenths of a contract, 10 per contract.
    const ContractLimits decimal{10, 0.1, 33000, 1};
    struct Case {
        double quantity;
        ContractLimits limits;
        zv_core::OrderSide side;
        std::string sent;
    };
    const Case cases[] = {
        {0.3, tenth, zv_core::OrderSide::Buy, "3"},
        {0.3, tenth, zv_core::OrderSide::Sell, "-3"},
        {0.35, tenth, zv_core::OrderSide::Buy, "3"},
        {0.1, tenth, zv_core::OrderSide::Buy, "1"},
        {0.05, tenth, zv_core::OrderSide::Buy, "The quantity is invalid: 0.05, quantity must be greater: 0.1"},
        {1001, ContractLimits{1, 1, 1000}, zv_core::OrderSide::Buy,
         "The quote amount is invalid: 1001.0, quote amount must be greater: 1"},
        {5.5, decimal, zv_core::OrderSide::Buy, R"("0.5")"},
        {5.59, decimal, zv_core::OrderSide::Sell, R"("-0.5")"},
        {123.4, decimal, zv_core::OrderSide::Buy, R"("12.3")"},
        {20, decimal, zv_core::OrderSide::Sell, "-2"},
        {1, decimal, zv_core::OrderSide::Buy, R"("0.1")"},
        {0.5, decimal, zv_core::OrderSide::Buy, "The quantity is invalid: 0.5, quantity must be greater: 1.0"},
        {330001, decimal, zv_core::OrderSide::Buy,
         "The quote amount is invalid: 33000.1, quote amount must be greater: 0.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(wire(contract_count(c.quantity, c.limits, c.side)), c.sent) << c.quantity;
    EXPECT_FALSE(contract_count(std::nan(""), tenth, zv_core::OrderSide::Buy).has_value());
}

TEST(GateIoContracts, OrderIdsStayInOnePathSegment) {
    EXPECT_EQ(encode_path_segment("12345"), "12345");
    EXPECT_EQ(encode_path_segment("t-abc_1"), "t-abc_1");
    EXPECT_EQ(encode_path_segment("a/b?c d"), "a%2Fb%3Fc%20d");
}

}  // namespace

namespace {

// Every request to an endpoint an account's pace counts takes its turn under that endpoint,
// whichever market asks it: the USDT- and BTC-settled futures at one endpoint, a contract's
// position at one endpoint for every contract; a request of another method, to another endpoint,
// or to a path that only starts like one, takes none.
TEST(GateIoPacedEndpoints, EachPacedPathCountsUnderItsEndpointAndNoOtherDoes) {
    using zv_core::client::rest::HttpMethod;
    struct Case {
        HttpMethod method;
        std::string path;
        std::optional<std::string> endpoint;
    };
    const Case cases[] = {
        {HttpMethod::Get, "/api/v4/spot/orders", "/api/v4/spot/orders"},
        {HttpMethod::Get, "/api/v4/options/orders", "/api/v4/options/orders"},
        {HttpMethod::Get, "/api/v4/futures/usdt/orders", "/api/v4/futures/{settle}/orders"},
        {HttpMethod::Get, "/api/v4/futures/btc/orders", "/api/v4/futures/{settle}/orders"},
        {HttpMethod::Get, "/api/v4/futures/usdt/price_orders", "/api/v4/futures/{settle}/price_orders"},
        {HttpMethod::Get, "/api/v4/futures/btc/positions", "/api/v4/futures/{settle}/positions"},
        {HttpMethod::Get, "/api/v4/futures/usdt/accounts", "/api/v4/futures/{settle}/accounts"},
        {HttpMethod::Get, "/api/v4/futures/btc/accounts", "/api/v4/futures/{settle}/accounts"},
        {HttpMethod::Get, "/api/v4/futures/usdt/positions/BTC_USDT", "/api/v4/futures/{settle}/positions/{contract}"},
        {HttpMethod::Get, "/api/v4/futures/btc/positions/BTC_USD", "/api/v4/futures/{settle}/positions/{contract}"},
        {HttpMethod::Get, "/api/v4/futures/usdt/dual_comp/positions/ETH_USDT",
         "/api/v4/futures/{settle}/dual_comp/positions/{contract}"},
        {HttpMethod::Post, "/api/v4/spot/orders", std::nullopt},
        {HttpMethod::Delete, "/api/v4/futures/usdt/orders", std::nullopt},
        {HttpMethod::Post, "/api/v4/futures/btc/price_orders", std::nullopt},
        {HttpMethod::Get, "/api/v4/spot/orders/123", std::nullopt},
        {HttpMethod::Get, "/api/v4/futures/usdt/orders/123", std::nullopt},
        {HttpMethod::Get, "/api/v4/futures/usdt/positions/", std::nullopt},
        {HttpMethod::Get, "/api/v4/futures/usdt/positions/BTC_USDT/margin", std::nullopt},
        {HttpMethod::Get, "/api/v4/futures//accounts", std::nullopt},
        {HttpMethod::Get, "/api/v4/futures/usdt", std::nullopt},
        {HttpMethod::Get, "/api/v4/futures/usdt/accountsx", std::nullopt},
        {HttpMethod::Get, "/api/v4/margin/cross/accounts", std::nullopt},
        {HttpMethod::Get, "/api/v4/futures/usdt/contracts/BTC_USDT", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(paced_endpoint(c.method, c.path), c.endpoint);
    }
}

}  // namespace
