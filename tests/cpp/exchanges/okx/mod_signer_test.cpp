// OKX market kinds, hosts, cache keys, client-order ids, request URIs, and the request signer
// checked against OKX's recipe computed independently.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "base/defect.hpp"
#include "base/json/json.hpp"
#include "exchanges/okx/headers_builder.hpp"
#include "exchanges/okx/mod.hpp"
#include "support/okx_mock.hpp"

namespace {

using namespace zv_exchanges::okx;
using zv_core::Environment;
using zv_core::client::rest::ExtraHeaders;
using zv_core::client::rest::HttpMethod;
using zv_core::client::rest::RequestBuilder;

TEST(OkxMod, NamesClientIdsAndHostTable) {
    EXPECT_EQ(to_string(ApiType::InverseContract), "okx-inverse_contract");
    EXPECT_EQ(to_string(ApiType::LinearContract), "okx-linear_contract");
    EXPECT_EQ(to_string(ApiType::Spot), "okx-spot");
    EXPECT_EQ(to_string(ApiType::Option), "okx-option");
    EXPECT_EQ(debug_string(ApiType::Option), "Option");
    EXPECT_EQ(client_id(ApiType::LinearContract, Channel::WebsocketPrivate), "okx-linear_contract-websocket-private");
    EXPECT_EQ(client_id(ApiType::Spot, Channel::Rest), "okx-spot-rest");

    struct Row {
        Environment environment;
        Channel channel;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {Environment::Mainnet, Channel::Rest, "aws.okx.com"},
        {Environment::Demo, Channel::Rest, "www.okx.com"},
        {Environment::Testnet, Channel::Rest, "www.okx.com"},
        {Environment::Mainnet, Channel::WebsocketPublic, "ws.okx.com:8443/ws/v5/public"},
        {Environment::Mainnet, Channel::WebsocketPrivate, "ws.okx.com:8443/ws/v5/private"},
        {Environment::Demo, Channel::WebsocketPublic, "wspap.okx.com:8443/ws/v5/public?brokerId=9999"},
        {Environment::Demo, Channel::WebsocketPrivate, "wspap.okx.com:8443/ws/v5/private?brokerId=9999"},
        {Environment::Testnet, Channel::WebsocketPrivate, "not implemented: Testnet is not supported on OKX"},
    };
    for (const Row& row : rows) {
        auto host = get_host(ApiType::Spot, row.environment, row.channel);
        EXPECT_EQ(host ? *host : host.error().to_string(), row.expected) << to_string(row.channel);
    }

    Hosts replaced;
    replaced.mainnet_rest = "okx.example";
    set_hosts(replaced);
    EXPECT_EQ(*get_host(ApiType::LinearContract, Environment::Mainnet, Channel::Rest), "okx.example");
    set_hosts(Hosts{});
}

TEST(OkxMod, CacheKeysKeepMarketsAndEnvironmentsApart) {
    const auto key = [](ApiType api, Environment environment) {
        return *cache_key(api, environment, Channel::Rest, "symbol_info");
    };
    EXPECT_EQ(key(ApiType::LinearContract, Environment::Mainnet), "aws.okx.com_okx-linear_contract_mainnet_symbol_info");
    EXPECT_NE(key(ApiType::LinearContract, Environment::Mainnet), key(ApiType::Spot, Environment::Mainnet));
    EXPECT_NE(key(ApiType::LinearContract, Environment::Mainnet), key(ApiType::InverseContract, Environment::Mainnet));
    EXPECT_NE(key(ApiType::Option, Environment::Demo), key(ApiType::Option, Environment::Testnet));
    EXPECT_NE(key(ApiType::Spot, Environment::Mainnet), key(ApiType::Spot, Environment::Demo));
}

TEST(OkxMod, SimulatedTradingFlag) {
    EXPECT_EQ(*simulated_trading_flag(Environment::Mainnet), "0");
    EXPECT_EQ(*simulated_trading_flag(Environment::Demo), "1");
    EXPECT_EQ(simulated_trading_flag(Environment::Testnet).error().to_string(),
              "not implemented: Testnet is not supported on OKX");
}

TEST(OkxMod, ClientOrderIdRule) {
    for (std::string id : {std::string("a"), std::string("AbC123"), std::string(32, '7'), std::string(32, 'x')})
        EXPECT_TRUE(validate_client_order_id(id)) << id;
    for (std::string id : {std::string(), std::string(33, 'a'), std::string("abc-1"), std::string("a_b"),
                           std::string("a b"), std::string("caf\xc3\xa9"), std::string("abc\n")}) {
        auto refused = validate_client_order_id(id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error().to_string(),
                  "ClientOrderId can only exists a combination of case-sensitive alphanumerics, all numbers, or all "
                  "letters of up to 32 characters.");
    }
}

TEST(OkxMod, RequestUris) {
    auto uri = build_request_uri("www.okx.com", "/api/v5/public/instruments", QueryParams{{"instType", "SWAP"}}, true);
    EXPECT_EQ(uri->buffer(), "https://www.okx.com/api/v5/public/instruments?instType=SWAP");
    EXPECT_EQ(build_request_uri("www.okx.com", "/p", QueryParams{}, true)->buffer(), "https://www.okx.com/p");
    EXPECT_EQ(build_request_uri("www.okx.com", "/p", std::nullopt, true)->buffer(), "https://www.okx.com/p");
    EXPECT_EQ(build_request_uri("www.okx.com", "/p", QueryParams{{"a", "1"}}, false)->buffer(), "https://www.okx.com/p");
    EXPECT_EQ(build_request_uri("h", "/p", QueryParams{{"b", "2"}, {"a", "1"}}, true)->buffer(), "https://h/p?a=1&b=2");
    EXPECT_FALSE(build_request_uri("h", "/p", QueryParams{{"a", "x y"}}, true)) << "a blank cannot stand in a query";
    for (const QueryParams& smuggling : {QueryParams{{"state", "live&instType=SPOT"}}, QueryParams{{"a", "1#frag"}},
                                         QueryParams{{"a=b", "1"}}, QueryParams{{"", "1"}}})
        EXPECT_FALSE(build_request_uri("h", "/p", smuggling, true)) << smuggling.begin()->first;
    EXPECT_EQ(build_request_uri("h", "/p", QueryParams{{"limit", "+5"}}, true)->buffer(), "https://h/p?limit=+5");
}

// ---- the signer ---------------------------------------------------------------------------------

struct Signed {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (key == name) return value;
        return "<none>";
    }
};

Signed sign(const HeadersBuilderOkx& signer, HttpMethod method, std::string_view url,
            std::optional<base::json::Value> body, std::optional<ExtraHeaders> extra) {
    RequestBuilder request = signer.build_headers(RequestBuilder(method), boost::urls::url(*boost::urls::parse_uri(url)),
                                                  method, std::move(body), std::move(extra));
    Signed out;
    for (const auto& [name, value] : request.headers()) out.headers.emplace_back(name, value);
    return out;
}

const ExtraHeaders mainnet{{"environment", "mainnet"}};
const ExtraHeaders demo{{"environment", "demo"}};

TEST(OkxSigner, SignsPathQueryAndBodyByOkxsRecipe) {
    HeadersBuilderOkx signer(ApiType::LinearContract, "the-key", "the-secret", "the-pass");
    struct Case {
        HttpMethod method;
        std::string url;
        std::optional<base::json::Value> body;
        std::string method_text;
        std::string signed_rest;  // path, query and body as OKX signs them
    };
    base::json::Value order = base::json::Value::object();
    order.insert("instId", base::json::Value(std::string("BTC-USDT-SWAP")));
    order.insert("sz", base::json::Value(std::string("5")));
    const std::vector<Case> cases = {
        {HttpMethod::Get, "https://www.okx.com/api/v5/public/mark-price?instType=SWAP&instId=BTC-USDT-SWAP",
         std::nullopt, "GET", "/api/v5/public/mark-price?instType=SWAP&instId=BTC-USDT-SWAP"},
        {HttpMethod::Get, "https://www.okx.com/api/v5/account/balance", base::json::Value::object(), "GET",
         "/api/v5/account/balance"},
        {HttpMethod::Delete, "https://www.okx.com/p?a=1", std::nullopt, "DELETE", "/p?a=1"},
        {HttpMethod::Post, "https://www.okx.com/api/v5/trade/order?ignored=1", order, "POST",
         R"(/api/v5/trade/order{"instId":"BTC-USDT-SWAP","sz":"5"})"},
    };
    for (const Case& c : cases) {
        Signed result = sign(signer, c.method, c.url, c.body, mainnet);
        const std::string timestamp = result.header("OK-ACCESS-TIMESTAMP");
        ASSERT_EQ(timestamp.size(), 24u) << timestamp;
        EXPECT_EQ(timestamp.back(), 'Z');
        EXPECT_EQ(result.header("OK-ACCESS-SIGN"),
                  korvane_test::okx_signature("the-secret", timestamp + c.method_text + c.signed_rest))
            << c.url;
        EXPECT_EQ(result.header("OK-ACCESS-SIGN").size(), 44u);
    }
    Signed result = sign(signer, HttpMethod::Get, "https://www.okx.com/x", std::nullopt, demo);
    const std::vector<std::string> names = {"OK-ACCESS-KEY", "OK-ACCESS-SIGN", "OK-ACCESS-TIMESTAMP",
                                            "OK-ACCESS-PASSPHRASE", "x-simulated-trading", "Content-Type"};
    ASSERT_EQ(result.headers.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(result.headers[i].first, names[i]);
    EXPECT_EQ(result.header("OK-ACCESS-KEY"), "the-key");
    EXPECT_EQ(result.header("OK-ACCESS-PASSPHRASE"), "the-pass");
    EXPECT_EQ(result.header("x-simulated-trading"), "1");
    EXPECT_EQ(result.header("Content-Type"), "application/json");
    EXPECT_EQ(sign(signer, HttpMethod::Get, "https://www.okx.com/x", std::nullopt, mainnet).header("x-simulated-trading"),
              "0");
}

TEST(OkxSigner, ARequestWithoutItsEnvironmentOrForTestnetStops) {
    HeadersBuilderOkx signer(ApiType::Spot, "k", "s", "p");
    EXPECT_THROW(sign(signer, HttpMethod::Get, "https://www.okx.com/x", std::nullopt, std::nullopt), base::Defect);
    EXPECT_THROW(sign(signer, HttpMethod::Get, "https://www.okx.com/x", std::nullopt, ExtraHeaders{}), base::Defect);
    try {
        sign(signer, HttpMethod::Get, "https://www.okx.com/x", std::nullopt, ExtraHeaders{{"environment", "testnet"}});
        FAIL() << "Testnet was signed";
    } catch (const base::Defect& stopped) {
        EXPECT_STREQ(stopped.what(), "not implemented: Testnet is not supported on OKX");
    }
}

TEST(OkxSigner, ShowsNoKeyMaterial) {
    HeadersBuilderOkx signer(ApiType::LinearContract, "the-key", "the-secret", "the-pass");
    const std::string text = signer.debug();
    EXPECT_EQ(text.find("the-key"), std::string::npos);
    EXPECT_EQ(text.find("the-secret"), std::string::npos);
    EXPECT_EQ(text.find("the-pass"), std::string::npos);
    EXPECT_NE(text.find("LinearContract"), std::string::npos);
}

}  // namespace
