#pragma once
// What the KuCoin futures and spot client tests share: a local KuCoin mock that checks every
// signature and passphrase, the shared cache, clients built once per market on first use, and
// the small helpers the cases read with.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "exchanges/connector/client.hpp"
#include "exchanges/kucoin/connection.hpp"
#include "support/async_test.hpp"
#include "support/kucoin_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace kucoin_test {

template <class T>
boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

inline std::string message_of(const zv_core::RestApiError& error) {
    return std::get<zv_core::RestApiError::Exchange>(error.variant()).error.to_string();
}

/// A limit buy with client order id "c-1".
inline zv_core::OrderRequest limit_buy(zv_core::CurrencyPair pair, double quantity, double price) {
    zv_core::OrderRequest request;
    request.currency_pair = std::move(pair);
    request.side = zv_core::OrderSide::Buy;
    request.order_type = zv_core::OrderType::limit();
    request.quantity = quantity;
    request.price = price;
    request.client_order_id = zv_core::ClientOrderId("c-1");
    return request;
}

template <class Client>
class ClientFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }
    void TearDown() override { EXPECT_TRUE(kucoin.signature_failures().empty()); }

    zv_exchanges::BuildResult<std::unique_ptr<Client>> try_build(zv_core::Exchange market,
                                                     zv_core::Environment environment = zv_core::Environment::Mainnet) {
        zv_exchanges::kucoin::ClientInputs inputs{"test-key", "test-secret", "test-pass", environment, std::nullopt,
                                                  cache};
        inputs.options.http.connect_to = kucoin.connect_to();
        return runner.run(Client::create(market, std::move(inputs)));
    }

    /// The client of `market`, built on first use.
    const Client& built(zv_core::Exchange market) {
        std::unique_ptr<Client>& slot = clients_[market];
        if (!slot) {
            auto client = try_build(market);
            EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().to_string());
            slot = std::move(*client);
        }
        return *slot;
    }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return *runner.run(wrap(std::move(task)));
    }

    std::size_t sent_to(std::string_view path) const { return kucoin.requests_to(path).size(); }

    korvane_test::AsyncRunner runner;
    korvane_test::KucoinMock kucoin{"test-key", "test-secret", "test-pass"};
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(16);

private:
    std::map<zv_core::Exchange, std::unique_ptr<Client>> clients_;
};

}  // namespace kucoin_test
