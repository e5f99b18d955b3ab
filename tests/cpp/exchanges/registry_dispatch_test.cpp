#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/scheduler.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace {

using namespace zv_exchanges::client;
using zv_core::Environment;
using zv_core::Exchange;
using zv_core::ExchangeCredentials;
using zv_core::PrivateWsError;

ExchangeCredentials credentials(Exchange exchange, Environment environment = Environment::Mainnet,
                                std::string secret = "secret") {
    return ExchangeCredentials::create(exchange, environment, "key", std::move(secret), "passphrase");
}

std::string position_error_text(Exchange exchange) {
    auto result = base::async::block_on(subscribe_unified_positions(
        credentials(exchange), std::nullopt, ExchangeClientSettings{{5, std::chrono::seconds(1)}, std::chrono::seconds(10)},
        ReconnectConfig{}, HeartbeatSettings{}, make_in_memory_cache(4)));
    if (result) return "built a client";
    return result.error().to_string();
}

const std::set<Exchange> spot_markets{
    Exchange::BinanceSpot,      Exchange::BybitSpot,       Exchange::OkxSpot,          Exchange::KucoinSpot,
    Exchange::GateIoSpot,       Exchange::BinanceSpotMargin, Exchange::BybitSpotMargin, Exchange::OkxSpotMargin,
    Exchange::GateIoSpotMargin, Exchange::KucoinSpotMargin, Exchange::BitmartSpot,     Exchange::BitmartSpotMargin,
    Exchange::MexcSpot,         Exchange::GmexSpot,
};
const std::set<Exchange> markets_without_stream{
    Exchange::BybitCopyTrade, Exchange::ZoomexLinear, Exchange::ZoomexInverse, Exchange::BitmartLinear,
    Exchange::BitmartInverse, Exchange::MexcLinear,   Exchange::MexcInverse,
};

const std::set<Exchange> position_clients_built{
    Exchange::BinanceInverse,
    Exchange::BinanceLinear,
    Exchange::BinanceOption,
    Exchange::BybitInverse,
    Exchange::BybitLinear,
    Exchange::BybitOption,
    Exchange::GateIoInverse,
    Exchange::GateIoLinear,
    Exchange::GateIoOption,
    Exchange::KucoinInverse,
    Exchange::KucoinLinear,
    Exchange::OkxInverse,
    Exchange::OkxLinear,
    Exchange::OkxOption,
    Exchange::ParadigmFutureSpreadDashboard,
};

/// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
        else unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Every row runs its market's own constructor. With the connect-address overrides unreadable,
// a constructor fails while building its HTTP client, before any connection, with the reader's
// error among the causes: so each row is seen to reach a real constructor (none the "no client
// yet" branch), and none keeps the cache.
TEST(RestDispatch, EveryExchangeHasOneRowInOrderThatReachesItsOwnConstructor) {
    const auto table = rest_dispatch_table();
    ASSERT_EQ(table.size(), zv_core::exchange_count);
    ScopedEnv unreadable("KORVANE_CONNECT_TO", "not-an-override");
    const std::string refusal = R"(Invalid KORVANE_CONNECT_TO entry 1 "not-an-override": expected host:port=address:port)";
    std::set<RestClientFactory> constructors;
    std::size_t row = 0;
    for (Exchange exchange : zv_core::all_exchanges()) {
        SCOPED_TRACE(zv_core::enum_name(exchange));
        EXPECT_EQ(table[row].exchange, exchange) << "rows in declaration order";
        SharedCache cache = make_in_memory_cache(4);
        // Paradigm refuses a secret that is not Base64 before anything else.
        auto result = base::async::block_on(
            get_unified_symbol_info(credentials(exchange, Environment::Mainnet, "c2VjcmV0"), cache));
        EXPECT_EQ(cache.use_count(), 1);
        ASSERT_FALSE(result);
        if (exchange == Exchange::BitmartSpotMargin) {
            EXPECT_EQ(result.error().to_string(), "This exchange is has no support yet");
        } else {
            EXPECT_TRUE(constructors.insert(table[row].build).second) << "a constructor of its own";
            EXPECT_NE(result.error().debug().find(refusal), std::string::npos) << result.error().debug();
        }
        ++row;
    }
}

TEST(PositionDispatch, RefusalRowsAndTexts) {
    int served = 0;
    for (Exchange exchange : zv_core::all_exchanges()) {
        const bool built = position_clients_built.contains(exchange);
        const std::string text = built ? std::string() : position_error_text(exchange);
        if (spot_markets.contains(exchange)) {
            EXPECT_EQ(text, "Unknown: Spot market does not support position listener") << zv_core::enum_name(exchange);
        } else if (markets_without_stream.contains(exchange)) {
            EXPECT_EQ(text, "Unknown: This exchange is has no support yet") << zv_core::enum_name(exchange);
        } else {
            ++served;
            if (position_clients_built.contains(exchange)) continue;
            EXPECT_EQ(text, "Unknown: " + std::string(zv_core::enum_name(exchange)) + " has no private websocket client yet");
        }
    }
    EXPECT_EQ(served, 15);
}

// ---- dispatch over a table of recording constructors ---------------------------------------------

class FakeRestClient final : public UnifiedRestClient {
public:
    FakeRestClient(Exchange exchange, RestClientInputs inputs) : exchange_(exchange), inputs_(std::move(inputs)) {}
    Task<std::string> base_url() const override { co_return "https://fake"; }
    std::string client_id() const override { return "fake"; }
    Exchange exchange() const override { return exchange_; }
    std::string debug() const override { return "Client"; }
    const RestClientInputs& inputs() const { return inputs_; }

private:
    Exchange exchange_;
    RestClientInputs inputs_;
};

template <Exchange E>
Task<RestClientOutcome> build_fake(RestClientInputs inputs) {
    co_return OwnedRestClient(std::make_unique<FakeRestClient>(E, std::move(inputs)));
}

Task<RestClientOutcome> failing_constructor(RestClientInputs) {
    co_return base::fail(base::Error("Unable to fetch symbol info").context("failed building the client"));
}

const std::vector<RestDispatchRow> fake_rest_rows{
    {Exchange::GmexSpot, &build_fake<Exchange::GmexSpot>},
    {Exchange::OkxSpot, &build_fake<Exchange::OkxSpot>},
    {Exchange::BybitLinear, &build_fake<Exchange::BybitLinear>},
    {Exchange::BinanceSpot, &failing_constructor},
};

TEST(RestDispatch, ConstructorsGetTheCredentialFieldsAndTheirOwnCacheReference) {
    struct Case {
        ExchangeCredentials credentials;
        std::string secret;
        std::string passphrase;
        Environment environment;
    };
    const std::vector<Case> cases{
        {ExchangeCredentials::create(Exchange::GmexSpot, Environment::Testnet, "key", "ignored"), "", "", Environment::Testnet},
        {ExchangeCredentials::create(Exchange::OkxSpot, Environment::Demo, "key", "s", "p"), "s", "p", Environment::Demo},
        {ExchangeCredentials::create(Exchange::BybitLinear, Environment::Mainnet, "key", "s", "ignored"), "s", "", Environment::Mainnet},
    };
    for (const Case& c : cases) {
        SharedCache cache = make_in_memory_cache(4);
        auto result = base::async::block_on(dispatch_rest_client(fake_rest_rows, c.credentials, cache));
        ASSERT_TRUE(result) << result.error().to_string();
        const auto& client = dynamic_cast<const FakeRestClient&>(**result);
        EXPECT_EQ(client.exchange(), c.credentials.exchange());
        EXPECT_EQ(client.inputs().api_key, "key");
        EXPECT_EQ(client.inputs().api_secret, c.secret);
        EXPECT_EQ(client.inputs().api_passphrase, c.passphrase);
        EXPECT_EQ(client.inputs().environment, c.environment);
        EXPECT_EQ(client.inputs().cache, cache);
    }
}

TEST(RestDispatch, ConstructorErrorPassesUnchangedAndNoCacheReferenceIsKept) {
    SharedCache cache = make_in_memory_cache(4);
    auto result = base::async::block_on(
        dispatch_rest_client(fake_rest_rows, credentials(Exchange::BinanceSpot), cache));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), base::Error("Unable to fetch symbol info").context("failed building the client"));
    EXPECT_EQ(cache.use_count(), 1);
}

TEST(RestDispatch, AnOperationNeverAwaitedRunsNoConstructorAndReleasesItsArguments) {
    static int constructions = 0;
    constexpr RestClientFactory counting = [](RestClientInputs inputs) -> Task<RestClientOutcome> {
        ++constructions;
        co_return OwnedRestClient(std::make_unique<FakeRestClient>(Exchange::BybitLinear, std::move(inputs)));
    };
    const std::vector<RestDispatchRow> rows{{Exchange::BybitLinear, counting}};
    SharedCache cache = make_in_memory_cache(4);
    {
        auto pending = dispatch_rest_client(rows, credentials(Exchange::BybitLinear), cache);
        EXPECT_EQ(cache.use_count(), 2);
    }
    EXPECT_EQ(constructions, 0);
    EXPECT_EQ(cache.use_count(), 1);
}

TEST(RestDispatch, AMarketMissingFromTheTableIsAnErrorNotAStop) {
    auto result = base::async::block_on(
        dispatch_rest_client(fake_rest_rows, credentials(Exchange::MexcSpot), make_in_memory_cache(1)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "MexcSpot has no REST client yet");
}

// ---- position-stream dispatch over recording constructors -------------------------------------------

class FakeListener final : public UnifiedPositionListener {
public:
    FakeListener(Exchange exchange, PositionStreamInputs inputs) : exchange_(exchange), inputs_(std::move(inputs)) {}
    Task<std::string> base_url() const override { co_return "wss://fake"; }
    std::string client_id() const override { return inputs_.client_id.value_or("default-id"); }
    Exchange exchange() const override { return exchange_; }
    std::string debug() const override { return websocket_client_debug("wss://fake"); }
    Task<base::Outcome<base::async::mpsc::Receiver<std::vector<zv_core::UnifiedPosition>>>> listen_unified_positions()
        const override {
        auto [tx, rx] = base::async::mpsc::unbounded_channel<std::vector<zv_core::UnifiedPosition>>();
        co_return std::move(rx);
    }
    const PositionStreamInputs& inputs() const { return inputs_; }

private:
    Exchange exchange_;
    PositionStreamInputs inputs_;
};

Task<base::Result<OwnedPositionListener, PrivateWsError>> build_okx_listener(PositionStreamInputs inputs) {
    co_return OwnedPositionListener(std::make_unique<FakeListener>(Exchange::OkxLinear, std::move(inputs)));
}

Task<base::Result<OwnedPositionListener, PrivateWsError>> unreachable_listener(PositionStreamInputs) {
    co_return base::fail(PrivateWsError(zv_core::client::ws::ExchangeClientError(
        zv_core::client::ws::ExchangeClientError::InitialConnection{"wss://stream.bybit.com"})));
}

const std::vector<PositionDispatchRow> fake_position_rows{
    {Exchange::OkxLinear, &build_okx_listener},
    {Exchange::BybitLinear, &unreachable_listener},
};

TEST(PositionDispatch, SettingsAndKeysReachTheConstructor) {
    SharedCache cache = make_in_memory_cache(4);
    const ExchangeClientSettings settings{{5, std::chrono::seconds(1)}, std::chrono::seconds(10)};
    const HeartbeatSettings heartbeat{{5, std::chrono::seconds(1)}, std::chrono::seconds(10), std::chrono::seconds(20)};
    auto result = base::async::block_on(dispatch_position_listener(
        fake_position_rows, ExchangeCredentials::create(Exchange::OkxLinear, Environment::Demo, "k", "s", "p"),
        std::string("my-id"), settings, ReconnectConfig{}, heartbeat, cache));
    ASSERT_TRUE(result) << result.error().to_string();
    const auto& listener = dynamic_cast<const FakeListener&>(**result);
    EXPECT_EQ(listener.exchange(), Exchange::OkxLinear);
    EXPECT_EQ(listener.client_id(), "my-id");
    EXPECT_EQ(listener.inputs().api_secret, "s");
    EXPECT_EQ(listener.inputs().api_passphrase, "p");
    EXPECT_EQ(listener.inputs().environment, Environment::Demo);
    EXPECT_EQ(listener.inputs().settings.retry.max_retries, std::optional<std::uint64_t>(5));
    EXPECT_EQ(listener.inputs().heartbeat->period, std::chrono::seconds(20));
    EXPECT_EQ(listener.inputs().cache, cache);
    EXPECT_EQ(listener.debug(), "Client { endpoint: \"wss://fake\" }");
}

TEST(PositionDispatch, ConstructorErrorPassesUnchanged) {
    SharedCache cache = make_in_memory_cache(4);
    auto result = base::async::block_on(dispatch_position_listener(
        fake_position_rows, credentials(Exchange::BybitLinear), std::nullopt, ExchangeClientSettings{}, ReconnectConfig{},
        std::nullopt, cache));
    ASSERT_FALSE(result);
    ASSERT_NE(result.error().get_if<PrivateWsError::WebsocketClient>(), nullptr);
    EXPECT_EQ(result.error().to_string(), PrivateWsError(zv_core::client::ws::ExchangeClientError(
                                              zv_core::client::ws::ExchangeClientError::InitialConnection{
                                                  "wss://stream.bybit.com"}))
                                              .to_string());
    EXPECT_EQ(cache.use_count(), 1);
}

}  // namespace
