// Bybit API families, hosts, URIs, and the request signer.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "exchanges/bybit/headers_builder.hpp"
#include "exchanges/bybit/mod.hpp"
#include "support/bybit_mock.hpp"

namespace {

using namespace zv_exchanges::bybit;
using zv_core::Environment;
using zv_core::client::rest::HttpMethod;
using zv_core::client::rest::RequestBuilder;

TEST(BybitMod, NamesAndClientIds) {
    EXPECT_EQ(name(ApiType::AccountAsset), "bybit-account_asset");
    EXPECT_EQ(name(ApiType::OptionV5), "bybit-option_v5");
    EXPECT_EQ(client_id(ApiType::LinearV5, Channel::WebsocketPublic), "bybit-linear_v5-websocket-public");
    EXPECT_EQ(client_id(ApiType::LinearV5, Channel::Rest), "bybit-linear_v5-rest");
    EXPECT_EQ(debug_string(ApiType::LinearCopyTrade), "LinearCopyTrade");
}

TEST(BybitMod, HostTable) {
    struct Row {
        ApiType api;
        Environment environment;
        Channel channel;
        std::string expected;  // the host, or the refusal
    };
    const std::vector<Row> rows = {
        {ApiType::LinearV5, Environment::Testnet, Channel::WebsocketPrivate, "stream-testnet.bybit.com/v5/private"},
        {ApiType::SpotV5, Environment::Mainnet, Channel::WebsocketPublic, "stream.bybit.com/v5/public/spot"},
        {ApiType::V3, Environment::Mainnet, Channel::Rest, "api.bybit.com"},
        {ApiType::LinearV5, Environment::Testnet, Channel::Rest, "api-testnet.bybit.com"},
        {ApiType::Spot, Environment::Mainnet, Channel::WebsocketPublic, "stream.bybit.com/spot/quote/ws/v1"},
        {ApiType::LinearContract, Environment::Mainnet, Channel::WebsocketPrivate, "stream.bybit.com/realtime_private"},
        {ApiType::LinearCopyTrade, Environment::Mainnet, Channel::WebsocketPrivate, "stream.bybit.com/realtime_private"},
        {ApiType::LinearV5, Environment::Demo, Channel::Rest, "not implemented: Demo environment is not supported on Bybit"},
        {ApiType::AccountAsset, Environment::Demo, Channel::Rest, "not implemented: Demo environment is not supported on Bybit"},
        {ApiType::LinearCopyTrade, Environment::Mainnet, Channel::Rest, "not yet implemented"},
        {ApiType::V5, Environment::Mainnet, Channel::WebsocketPublic, "not yet implemented"},
        {ApiType::V5, Environment::Testnet, Channel::WebsocketPrivate, "not yet implemented"},
        {ApiType::InverseContract, Environment::Mainnet, Channel::Rest, "not yet implemented"},
    };
    for (const Row& row : rows) {
        auto host = get_host(row.api, row.environment, row.channel);
        EXPECT_EQ(host ? *host : host.error().to_string(), row.expected) << debug_string(row.api);
    }
    EXPECT_EQ(*cache_key(ApiType::LinearV5, Environment::Testnet, Channel::Rest, "symbol_info"),
              "bybit-linear_v5-rest_api-testnet.bybit.com_symbol_info");
    EXPECT_FALSE(cache_key(ApiType::LinearV5, Environment::Demo, Channel::Rest, "symbol_info").has_value());

    Hosts replaced;
    replaced.mainnet_rest = "localhost:8443";
    set_hosts(replaced);
    EXPECT_EQ(*get_host(ApiType::LinearV5, Environment::Mainnet, Channel::Rest), "localhost:8443");
    set_hosts(Hosts{});
}

TEST(BybitMod, BuildUri) {
    EXPECT_EQ(build_uri("api.bybit.com", "/v5/order/realtime", QueryParams{{"symbol", "BTCUSDT"}, {"category", "linear"}})
                  ->buffer(),
              "https://api.bybit.com/v5/order/realtime?category=linear&symbol=BTCUSDT");
    EXPECT_EQ(build_uri("api.bybit.com", "/v5/order/realtime", std::nullopt)->buffer(),
              "https://api.bybit.com/v5/order/realtime");
    EXPECT_EQ(build_uri("api.bybit.com", "/v5/order/realtime", QueryParams{})->buffer(),
              "https://api.bybit.com/v5/order/realtime");
    EXPECT_EQ(build_uri("api.bybit.com", "/p", QueryParams{{"cursor", "a%3Ab"}})->buffer(),
              "https://api.bybit.com/p?cursor=a%3Ab");
    auto refused = build_uri("api.bybit.com", "/p", QueryParams{{"cursor", "a b"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string().rfind("Unable create PathAndQuery from UriQueryBuilder", 0), 0u);
}

struct SentHeaders {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string get(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return "<absent>";
    }
    bool has(std::string_view name) const { return get(name) != "<absent>"; }
};

SentHeaders sign(const HeadersBuilderBybit& signer, std::string_view url, HttpMethod method,
                 std::optional<base::json::Value> body, std::optional<zv_core::client::rest::ExtraHeaders> extra) {
    RequestBuilder request = signer.build_headers(RequestBuilder(method), boost::urls::url(*boost::urls::parse_uri(url)), method,
                                                  std::move(body), std::move(extra));
    SentHeaders out;
    for (const auto& [name, value] : request.headers()) out.headers.emplace_back(name, value);
    return out;
}

TEST(BybitSigner, SignsTimestampKeyWindowAndPayloadByBybitsRecipe) {
    const HeadersBuilderBybit signer(ApiType::LinearV5, "the-key", "the-secret", 5000);
    base::json::Value body = base::json::Value::object();
    body.insert("symbol", "BTCUSDT");
    body.insert("category", "linear");

    struct Row {
        std::string name;
        HttpMethod method;
        std::string url;
        std::optional<base::json::Value> body;
        std::string payload;
    };
    const std::vector<Row> rows = {
        {"GET with query", HttpMethod::Get, "https://api.bybit.com/v5/x?category=linear&cursor=a%3Ab", std::nullopt,
         "category=linear&cursor=a%3Ab"},
        {"GET without query", HttpMethod::Get, "https://api.bybit.com/v5/x", std::nullopt, ""},
        {"POST signs the body, not the query", HttpMethod::Post, "https://api.bybit.com/v5/x?a=b", body,
         R"({"category":"linear","symbol":"BTCUSDT"})"},
        {"POST without body", HttpMethod::Post, "https://api.bybit.com/v5/x", std::nullopt, ""},
        {"DELETE signs the query, not the body", HttpMethod::Delete, "https://api.bybit.com/v5/x?a=b", body, "a=b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SentHeaders sent = sign(signer, row.url, row.method, row.body, std::nullopt);
        const std::string timestamp = sent.get("X-BAPI-TIMESTAMP");
        ASSERT_FALSE(timestamp.empty());
        EXPECT_EQ(sent.get("X-BAPI-SIGN"),
                  korvane_test::bybit_signature("the-secret", timestamp + "the-key" + "5000" + row.payload));
        EXPECT_EQ(sent.get("X-BAPI-SIGN").size(), 64u);
        EXPECT_EQ(sent.get("X-BAPI-API-KEY"), "the-key");
        EXPECT_EQ(sent.get("X-BAPI-RECV-WINDOW"), "5000");
        EXPECT_EQ(sent.get("Content-Type"), "application/json");
        EXPECT_EQ(sent.get("Referer"), "");
        EXPECT_EQ(sent.headers.size(), 6u);
        EXPECT_EQ(sent.headers.back().first, "Referer");
    }
}

TEST(BybitSigner, RefererAndFamiliesWithoutSignature) {
    const HeadersBuilderBybit linear(ApiType::LinearV5, "k", "s", 15000);
    auto sent = sign(linear, "https://api.bybit.com/x", HttpMethod::Post, std::nullopt,
                     zv_core::client::rest::ExtraHeaders{{"Referer", "broker"}, {"X-Other", "y"}, {"referer", "z"}});
    EXPECT_EQ(sent.get("Referer"), "broker");
    EXPECT_FALSE(sent.has("X-Other"));
    EXPECT_FALSE(sent.has("referer"));

    const HeadersBuilderBybit spot(ApiType::Spot, "k", "s", 5000);
    sent = sign(spot, "https://api.bybit.com/x", HttpMethod::Post, std::nullopt, std::nullopt);
    ASSERT_EQ(sent.headers.size(), 1u);
    EXPECT_EQ(sent.headers[0].first, "Referer");

    const HeadersBuilderBybit copy_trade(ApiType::LinearCopyTrade, "k", "s", 5000);
    EXPECT_EQ(sign(copy_trade, "https://api.bybit.com/x", HttpMethod::Get, std::nullopt, std::nullopt).headers.size(), 1u);
    sent = sign(copy_trade, "https://api.bybit.com/x", HttpMethod::Post, std::nullopt, std::nullopt);
    EXPECT_EQ(sent.get("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(sent.has("X-BAPI-SIGN"));
}

TEST(BybitSigner, DebugShowsNoKeyMaterial) {
    const HeadersBuilderBybit signer(ApiType::LinearV5, "visible-key", "very-secret", 0);
    EXPECT_EQ(signer.recv_window(), 0u);
    const std::string shown = signer.debug();
    EXPECT_EQ(shown, "HeadersBuilderBybit { api_type: LinearV5, api_key: \"<redacted>\", recv_window: 0, "
                     "rkey: Key { algorithm: HMAC_SHA256 }, parameter_map: {} }");
    EXPECT_EQ(signer.sign("text"), korvane_test::bybit_signature("very-secret", "text"));
}

TEST(BybitSigner, OneSignerServesManyThreads) {
    const HeadersBuilderBybit signer(ApiType::LinearV5, "k", "shared-secret", 15000);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string text = std::to_string(t) + "-" + std::to_string(i);
                if (signer.sign(text) != korvane_test::bybit_signature("shared-secret", text)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
