#pragma once
// What the MEXC client tests share: the pairs, the order maker and a fixture over the local MEXC
// mock, which checks every signature.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zv_core/client/http/http_types.hpp"

#include "exchanges/binance/fixture.hpp"
#include "base/log.hpp"
#include "exchanges/binance/rest_client.hpp"
#include "support/mexc_mock.hpp"

namespace venue_test {

inline const zv_core::CurrencyPair btc_usdt("BTC", "USDT");
inline const zv_core::CurrencyPair btc_usd("BTC", "USD");
inline const std::string api_error = "An error occurred while calling the exchange's rest API: ";

inline zv_core::OrderRequest order(zv_core::OrderType type, zv_core::OrderSide side, double quantity, double price,
                                   const zv_core::CurrencyPair& pair = btc_usdt) {
    zv_core::OrderRequest request;
    request.currency_pair = pair;
    request.side = side;
    request.order_type = type;
    request.quantity = quantity;
    request.price = price;
    return request;
}

/// An answer to a placement and the error it must give after `api_error`: the whole text, or
/// its start when `prefix`.
struct ErrorReply {
    std::string name;
    unsigned status;
    std::string body;
    std::string error;
    bool prefix = false;
};

/// A placement refused before anything is sent, and its error.
struct Refusal {
    std::string name;
    zv_core::OrderRequest request;
    std::string error;
};

template <class Client>
class VenueClientTest : public binance_test::ClientTest<Client, korvane_test::MexcMock> {
protected:
    using Base = binance_test::ClientTest<Client, korvane_test::MexcMock>;
    using Unified = zv_exchanges::binance::UnifiedAdapter<Client>;

    /// The query of the last request to `path`, its stamp and signature masked.
    std::string last_query(std::string_view path) {
        auto requests = this->binance.requests_to(path);
        return requests.empty() ? "<none>" : Base::query_without_stamp(requests.back());
    }

    /// The built client behind the unified interface.
    Unified unified() {
        this->client();
        Unified out(std::move(*this->built.client));
        this->built.client.reset();
        return out;
    }

    /// After one list request: a second client reads the cached list back to the same symbols
    /// (`symbol` among them), Testnet and Demo are refused with the exchange's texts and nothing
    /// more is sent, and the client's debug text shows no key.
    void expect_cached_and_test_environments_refused(const Client& c, const std::string& symbol,
                                                     const std::string& exchange_name) {
        auto second = this->try_build();
        ASSERT_EQ(second.error, "");
        EXPECT_EQ(second.client->unified_symbol_info(), c.unified_symbol_info());
        EXPECT_EQ(second.client->symbol_info().at(symbol), c.symbol_info().at(symbol));
        EXPECT_EQ(this->try_build(zv_core::Environment::Testnet).error,
                  "not implemented: Testnet environment is not supported on " + exchange_name);
        EXPECT_EQ(this->try_build(zv_core::Environment::Demo).error,
                  "not implemented: Demo environment is not supported on " + exchange_name);
        EXPECT_EQ(this->binance.requests().size(), 1u);
        EXPECT_EQ(c.debug().find("test-secret"), std::string::npos);
        EXPECT_EQ(c.debug().find("test-key"), std::string::npos);
    }

    /// Every placement is refused with its error, and so is a cancel without a pair; nothing is sent.
    void expect_refused(const Client& c, const std::vector<Refusal>& refusals) {
        const std::size_t sent = this->binance.requests().size();
        for (const Refusal& row : refusals) {
            SCOPED_TRACE(row.name);
            auto placed = this->run(c.place_order(row.request));
            ASSERT_FALSE(placed.has_value());
            EXPECT_EQ(placed.error().to_string(), row.error);
        }
        EXPECT_EQ(this->run(c.cancel_order({std::nullopt, zv_core::ExchangeOrderId("1"), std::nullopt}))
                      .error()
                      .to_string(),
                  "Symbol is required!");
        EXPECT_EQ(this->binance.requests().size(), sent);
    }

    /// A placement of `request` (answered with `reply`) writes its complete signed URI at debug
    /// level, once and alone, under the client's target, and a cancel writes none; no record
    /// shows the key or the secret.
    void expect_placement_shows_signed_uri(const Client& c, const zv_core::OrderRequest& request,
                                           const std::string& reply) {
        this->binance.reply("POST", "/fapi/v1/order", reply);
        this->binance.reply("DELETE", "/fapi/v1/order", reply);
        base::log::ScopedCapture capture(base::log::Level::Trace);
        auto placed_order = this->run(c.place_order(request));
        ASSERT_TRUE(placed_order.has_value()) << placed_order.error().to_string();
        const auto placed = this->binance.requests_to("/fapi/v1/order");
        ASSERT_EQ(placed.size(), 1u);
        const std::string uri = "https://" + c.core().base_url() + placed.back().target;
        ASSERT_TRUE(this->run(c.cancel_order({request.currency_pair, zv_core::ExchangeOrderId("1"), std::nullopt}))
                        .has_value());
        std::vector<std::string> shown;
        for (const std::string& message : capture->messages(std::string(c.core().log_target())))
            if (message.find("signature=") != std::string::npos && message.rfind("Raw response", 0) != 0)
                shown.push_back(message);
        EXPECT_EQ(shown, std::vector<std::string>{uri});
        for (const auto& entry : capture->entries()) {
            EXPECT_EQ(entry.message.find("test-key"), std::string::npos) << entry.message;
            EXPECT_EQ(entry.message.find("test-secret"), std::string::npos) << entry.message;
        }
    }

    /// What a refusal ends with when the reply's status is not a success.
    static std::string answered(unsigned status, std::string_view method, std::string_view path) {
        if (status >= 200 && status <= 299) return "";
        return " (the exchange answered " + zv_core::client::http::status_text(static_cast<std::uint16_t>(status)) +
               " to " + std::string(method) + " " + std::string(path) + ")";
    }

    /// Every reply to POST `order_path` fails the placement of `request` with its error; then a
    /// failed status to DELETE `cancel_all_path` fails, whatever its body.
    void expect_errors(Unified& rest, std::string_view order_path, std::string_view cancel_all_path,
                       const zv_core::OrderRequest& request, const std::vector<ErrorReply>& replies) {
        for (const ErrorReply& reply : replies) {
            SCOPED_TRACE(reply.name);
            this->binance.reply("POST", std::string(order_path), reply.body, reply.status);
            auto placed = this->run(rest.place_order(request));
            ASSERT_FALSE(placed.has_value());
            if (reply.prefix)
                EXPECT_EQ(placed.error().to_string().rfind(api_error + reply.error, 0), 0u)
                    << placed.error().to_string();
            else
                EXPECT_EQ(placed.error().to_string(), api_error + reply.error + answered(reply.status, "POST", order_path));
            // The exchange's error stays whole behind the unified interface.
            ASSERT_NE(placed.error().exchange_error(), nullptr);
            EXPECT_EQ(api_error + placed.error().exchange_error()->to_string(), placed.error().to_string());
        }
        this->binance.reply("DELETE", std::string(cancel_all_path), "[]", 500);
        auto cancelled = this->run(rest.cancel_all_orders({btc_usdt, std::nullopt}));
        ASSERT_FALSE(cancelled.has_value());
        EXPECT_EQ(cancelled.error().to_string(),
                  api_error + "Type: Unknown Message: Unexpected status 500: [] Code None" +
                      answered(500, "DELETE", cancel_all_path));
        ASSERT_NE(cancelled.error().exchange_error(), nullptr);
        EXPECT_EQ(api_error + cancelled.error().exchange_error()->to_string(), cancelled.error().to_string());
    }
};

}  // namespace venue_test
