// The Binance module: hosts, ids, cache keys, the query signer and the headers builder.
#include <string>

#include <gtest/gtest.h>

#include "exchanges/binance/headers_builder.hpp"
#include "exchanges/binance/mod.hpp"
#include "exchanges/shared/signing.hpp"
#include "support/binance_mock.hpp"
#include "support/routed_mock.hpp"

namespace {

using namespace zv_exchanges::binance;
using zv_core::Environment;
using zv_exchanges::signing::HmacKey;
using zv_exchanges::signing::signed_query_uri;

TEST(BinanceModule, HostTableIdsAndCacheKeys) {
    struct Row {
        ApiType market;
        Environment environment;
        Channel channel;
        std::string host;
    };
    const Row rows[] = {
        {ApiType::LinearContract, Environment::Mainnet, Channel::Rest, "fapi.binance.com"},
        {ApiType::LinearContract, Environment::Testnet, Channel::Rest, "testnet.binancefuture.com"},
        {ApiType::InverseContract, Environment::Testnet, Channel::Rest, "testnet.binancefuture.com"},
        {ApiType::InverseContract, Environment::Mainnet, Channel::Rest, "dapi.binance.com"},
        {ApiType::LinearContract, Environment::Testnet, Channel::WebsocketPrivate, "stream.binancefuture.com/ws"},
        {ApiType::LinearContract, Environment::Testnet, Channel::WebsocketPublic, "stream.binancefuture.com/ws"},
        {ApiType::InverseContract, Environment::Testnet, Channel::WebsocketPublic, "dstream.binancefuture.com/ws"},
        {ApiType::Spot, Environment::Mainnet, Channel::Rest, "api.binance.com"},
        {ApiType::Spot, Environment::Mainnet, Channel::WebsocketPrivate, "stream.binance.com:443/ws"},
        {ApiType::Spot, Environment::Testnet, Channel::Rest, "testnet.binance.vision"},
        {ApiType::Option, Environment::Mainnet, Channel::Rest, "eapi.binance.com"},
        {ApiType::Option, Environment::Mainnet, Channel::WebsocketPublic, "nbstream.binance.com/eoptions/ws"},
        // User data of all three derivatives markets: under USD-M's private base.
        {ApiType::LinearContract, Environment::Mainnet, Channel::WebsocketPrivate, "fstream.binance.com/private/ws"},
        {ApiType::InverseContract, Environment::Mainnet, Channel::WebsocketPrivate, "fstream.binance.com/private/ws"},
        {ApiType::InverseContract, Environment::Testnet, Channel::WebsocketPrivate, "stream.binancefuture.com/ws"},
        {ApiType::Option, Environment::Mainnet, Channel::WebsocketPrivate, "fstream.binance.com/private/ws"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        auto host = get_host(row.market, row.environment, row.channel);
        ASSERT_TRUE(host.has_value()) << host.error().to_string();
        EXPECT_EQ(*host, row.host);
    }
    for (ApiType market : {ApiType::InverseContract, ApiType::LinearContract, ApiType::Spot, ApiType::Option})
        for (Channel channel : {Channel::Rest, Channel::WebsocketPublic, Channel::WebsocketPrivate}) {
            EXPECT_EQ(get_host(market, Environment::Demo, channel).error().to_string(),
                      "not implemented: Demo environment is not supported on Binance");
            EXPECT_FALSE(cache_key(market, Environment::Demo, channel, "symbol_info").has_value());
        }
    EXPECT_EQ(get_host(ApiType::Option, Environment::Testnet, Channel::Rest).error().to_string(),
              "not implemented: Testnet environment is not supported on Binance options");

    EXPECT_EQ(to_string(ApiType::LinearContract), "binance-linear_contract");
    EXPECT_EQ(debug_string(ApiType::InverseContract), "InverseContract");
    EXPECT_EQ(client_id(ApiType::LinearContract, Channel::WebsocketPrivate),
              "binance-linear_contract-websocket-private");
    EXPECT_EQ(*cache_key(ApiType::LinearContract, Environment::Mainnet, Channel::Rest, "symbol_info"),
              "binance-linear_contract-rest_fapi.binance.com_symbol_info");
    // The two futures markets share their testnet host but not their cache entry.
    EXPECT_NE(*cache_key(ApiType::LinearContract, Environment::Testnet, Channel::Rest, "symbol_info"),
              *cache_key(ApiType::InverseContract, Environment::Testnet, Channel::Rest, "symbol_info"));
}

TEST(BinanceModule, HostsAreASetting) {
    const Hosts saved = hosts();
    Hosts local = saved;
    local.linear_rest = "127.0.0.1:8443";
    set_hosts(local);
    EXPECT_EQ(*get_host(ApiType::LinearContract, Environment::Mainnet, Channel::Rest), "127.0.0.1:8443");
    set_hosts(saved);
    EXPECT_EQ(*get_host(ApiType::LinearContract, Environment::Mainnet, Channel::Rest), "fapi.binance.com");
}

TEST(BinanceSigner, QueryInByteOrderSignedLastByThePublicRecipe) {
    const HmacKey key(HmacKey::Digest::Sha256, "secret");
    QueryParams params{{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"Zeta", "1"}, {"orderId", "1"},
                       {"origClientOrderId", "x"}};
    auto uri = signed_query_uri("fapi.binance.com", "/fapi/v1/order", params, &key, 1700000000000ULL);
    ASSERT_TRUE(uri.has_value());
    const std::string signed_text =
        "Zeta=1&orderId=1&origClientOrderId=x&side=BUY&symbol=BTCUSDT&timestamp=1700000000000";
    EXPECT_EQ(std::string(uri->buffer()), "https://fapi.binance.com/fapi/v1/order?" + signed_text + "&signature=" +
                                              korvane_test::hmac_sha256_hex("secret", signed_text));
    EXPECT_EQ(params.at("timestamp"), "1700000000000");
    EXPECT_FALSE(params.contains("signature"));

    // Without parameters or signature the URI ends with the path; a caller's timestamp is kept
    // when none is asked for and replaced when one is.
    QueryParams none;
    EXPECT_EQ(std::string(signed_query_uri("h.example", "/p", none, nullptr, std::nullopt)->buffer()),
              "https://h.example/p");
    QueryParams stamped{{"timestamp", "5"}};
    EXPECT_EQ(std::string(signed_query_uri("h.example", "/p", stamped, nullptr, std::nullopt)->buffer()),
              "https://h.example/p?timestamp=5");
    EXPECT_EQ(std::string(signed_query_uri("h.example", "/p", stamped, nullptr, 7)->buffer()),
              "https://h.example/p?timestamp=7");
    QueryParams only_time;
    auto timed = signed_query_uri("h.example", "/p", only_time, &key, 9);
    EXPECT_EQ(std::string(timed->buffer()),
              "https://h.example/p?timestamp=9&signature=" + korvane_test::hmac_sha256_hex("secret", "timestamp=9"));
}

TEST(BinanceSigner, ValuesAreEncodedSoTheyCannotChangeTheQuery) {
    const HmacKey key(HmacKey::Digest::Sha256, "secret");
    struct Row {
        std::string value;
        std::string sent;
    };
    const Row rows[] = {
        {"BTCUSDT", "BTCUSDT"},
        {"0.001", "0.001"},
        {"a&price=1", "a%26price%3D1"},
        {"+50", "%2B50"},
        {"a b", "a%20b"},
        {"[1,2]", "%5B1%2C2%5D"},
        {"x#y", "x%23y"},
        {"_-.~", "_-.~"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        QueryParams params{{"newClientOrderId", row.value}};
        auto uri = signed_query_uri("h.example", "/p", params, &key, 1);
        ASSERT_TRUE(uri.has_value()) << uri.error().to_string();
        const std::string signed_text = "newClientOrderId=" + row.sent + "&timestamp=1";
        EXPECT_EQ(std::string(uri->encoded_query()),
                  signed_text + "&signature=" + korvane_test::hmac_sha256_hex("secret", signed_text));
        EXPECT_EQ(korvane_test::query_params(uri->buffer()).at("newClientOrderId"), row.value);
    }
}

TEST(BinanceHeaders, OnlyTheContentTypeAndTheKeyAndNoSecretInTheDebugText) {
    for (std::uint64_t window : {5000u, 3000u}) {
        HeadersBuilderBinance builder(ApiType::LinearContract, "the-key", "the-secret", window);
        zv_core::client::rest::ExtraHeaders extra{{"Referer", "broker"}};
        auto request = builder.build_headers<base::json::Value>(
            zv_core::client::rest::RequestBuilder(zv_core::client::rest::HttpMethod::Get),
            boost::urls::url("https://fapi.binance.com/fapi/v1/order"), zv_core::client::rest::HttpMethod::Get,
            std::nullopt, extra);
        const auto& headers = request.headers();
        ASSERT_EQ(headers.size(), 2u);
        EXPECT_EQ(headers[0].first, "content-type");
        EXPECT_EQ(headers[0].second, "application/json");
        EXPECT_EQ(headers[1].first, "X-MBX-APIKEY");
        EXPECT_EQ(headers[1].second, "the-key");
        const std::string debug = builder.debug();
        EXPECT_EQ(debug.find("the-secret"), std::string::npos);
        EXPECT_EQ(debug.find("the-key"), std::string::npos);
        EXPECT_NE(debug.find("recv_window: " + std::to_string(window)), std::string::npos) << debug;
        EXPECT_NE(debug.find("LinearContract"), std::string::npos);
    }
}

}  // namespace
