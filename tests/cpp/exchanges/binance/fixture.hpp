#pragma once
// What the Binance client suites share: a mock that checks every signature, a cache, a runner,
// and the client of the market under test built on first use.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "exchanges/binance/rest_client.hpp"
#include "exchanges/connector/client.hpp"
#include "support/async_test.hpp"
#include "support/binance_mock.hpp"
#include "support/bybit_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace binance_test {

template <class T>
boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

template <class Client>
struct Built {
    std::unique_ptr<Client> client;
    std::string error;
};

template <class Client>
boost::asio::awaitable<Built<Client>> build(zv_exchanges::binance::ClientInputs inputs) {
    auto built = co_await Client::create(std::move(inputs));
    if (!built) co_return Built<Client>{nullptr, built.error().to_string()};
    co_return Built<Client>{std::make_unique<Client>(std::move(*built)), ""};
}

/// `Mock`: the Binance mock, or a mock of another exchange that signs the Binance way.
template <class Client, class Mock = korvane_test::BinanceMock>
class ClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    /// Every request reached the mock signed by Binance's recipe; call at the end of each test.
    void TearDown() override {
        for (const std::string& failure : binance.signature_failures()) ADD_FAILURE() << failure;
    }

    zv_exchanges::binance::ClientInputs inputs(zv_core::Environment environment = zv_core::Environment::Mainnet) {
        zv_exchanges::binance::ClientInputs out{"test-key", "test-secret", environment, std::nullopt, std::nullopt,
                                                cache};
        out.options.http.connect_to = binance.connect_to();
        return out;
    }

    Built<Client> try_build(zv_core::Environment environment = zv_core::Environment::Mainnet) {
        return runner.run(build<Client>(inputs(environment)));
    }

    const Client& client() {
        if (!built.client) {
            built = try_build();
            EXPECT_EQ(built.error, "");
        }
        return *built.client;
    }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return *runner.run(wrap(std::move(task)));
    }

    std::size_t sent_to(std::string_view path) const { return binance.requests_to(path).size(); }

    /// The last request's query without its timestamp and signature values.
    static std::string query_without_stamp(const korvane_test::RecordedRequest& request) {
        std::string query = korvane_test::target_query(request.target);
        const auto stamp = query.find("timestamp=");
        if (stamp == std::string::npos) return query;
        const auto end = query.find('&', stamp);
        query.replace(stamp, (end == std::string::npos ? query.size() : end) - stamp, "timestamp=<ms>");
        const auto signature = query.find("&signature=");
        if (signature != std::string::npos) query.replace(signature, std::string::npos, "&signature=<hex>");
        return query;
    }

    korvane_test::AsyncRunner runner;
    Mock binance{"test-key", "test-secret"};
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);
    Built<Client> built;
};

}  // namespace binance_test
