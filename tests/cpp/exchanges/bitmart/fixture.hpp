#pragma once
// What the Bitmart client tests share: a fixture over the local Bitmart mock, which checks every
// signature by Bitmart's recipe, building a market's client from a key, a secret and a memo.
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "exchanges/connector/client.hpp"
#include "support/async_test.hpp"
#include "support/bitmart_mock.hpp"
#include "support/bybit_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace bitmart_test {

inline const zv_core::CurrencyPair btc_usdt("BTC", "USDT");

inline zv_core::OrderRequest order(zv_core::OrderType type, zv_core::OrderSide side, double quantity, double price,
                                   std::optional<std::string> client_id = std::nullopt) {
    zv_core::OrderRequest request;
    request.currency_pair = btc_usdt;
    request.side = side;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    if (client_id) request.client_order_id = zv_core::ClientOrderId(*client_id);
    return request;
}

template <class Client>
class BitmartTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    BitmartTest() {
        korvane_test::serve_bitmart_spot_symbols(*mock);
        korvane_test::serve_bitmart_contracts(*mock);
    }

    zv_exchanges::client::RestClientInputs inputs(std::string secret = "secret", std::string memo = "memo") {
        zv_exchanges::client::RestClientInputs out;
        out.api_key = "key";
        out.api_secret = std::move(secret);
        out.api_passphrase = std::move(memo);
        out.cache = cache;
        out.options.http.connect_to = mock->connect_to();
        return out;
    }

    template <class T>
    static boost::asio::awaitable<std::optional<T>> wrapped(boost::asio::awaitable<T> task) {
        co_return co_await std::move(task);
    }
    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return std::move(*runner.run(wrapped(std::move(task))));
    }

    /// The client, built once.
    const Client& client() {
        if (!built) {
            auto made = run(Client::create(inputs()));
            if (!made) throw std::runtime_error(made.error().to_string());
            built.emplace(std::move(*made));
        }
        return *built;
    }

    /// "<METHOD> <target> <body>" of the last request.
    std::string last() const {
        const auto requests = mock->requests();
        if (requests.empty()) return "<none>";
        const korvane_test::RecordedRequest& request = requests.back();
        return request.method + " " + request.target + (request.body.empty() ? "" : " " + request.body);
    }

    korvane_test::AsyncRunner runner;
    std::unique_ptr<korvane_test::RestMock> mock = korvane_test::make_bitmart_mock("key", "secret", "memo");
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(8);
    std::optional<Client> built;
};

}  // namespace bitmart_test
