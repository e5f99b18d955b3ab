#pragma once
// The exchange-neutral arguments of placing, amending and cancelling an order, and the two
// kinds of order id.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/uuid/uuid.hpp>

#include "base/json/codec.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"

namespace zv_core {

/// The id an exchange gave an order.
struct ExchangeOrderId {
    std::string value;
    explicit ExchangeOrderId(std::string id) : value(std::move(id)) {}
    /// ExchangeOrderId("abc")
    std::string debug() const;
    bool operator==(const ExchangeOrderId&) const = default;
};

/// The id the caller gave an order; written to JSON as its text alone.
struct ClientOrderId {
    std::string value;
    explicit ClientOrderId(std::string id) : value(std::move(id)) {}
    /// ClientOrderId("abc")
    std::string debug() const;
    bool operator==(const ClientOrderId&) const = default;
};

/// Either id; the alternative order (exchange first) is fixed.
using OrderId = std::variant<ExchangeOrderId, ClientOrderId>;

/// The text of either id.
std::string order_id_string(const OrderId& id);
std::string order_id_into_string(OrderId&& id);
/// Exchange(ExchangeOrderId("1")) or Client(ClientOrderId("a")).
std::string debug_string(const OrderId& id);

using ExtraParams = std::map<std::string, std::string>;

struct OrderRequest {
    CurrencyPair currency_pair;
    OrderSide side = OrderSide::Buy;
    OrderType order_type = OrderType::market();
    TimeInForce time_in_force = TimeInForce::GTC;
    double quantity = 0.0;
    std::optional<ClientOrderId> client_order_id;  // absent: the placing side makes one up
    double price = 0.0;
    bool reduce_only = false;
    bool post_only = false;
    bool hedge_mode = false;
    std::optional<ExtraParams> extra_params;

    std::string debug() const;
    bool operator==(const OrderRequest&) const = default;
};

struct ReplaceOrderRequest {
    CurrencyPair currency_pair;
    OrderSide side = OrderSide::Buy;
    double quantity = 0.0;
    OrderId order_id = ExchangeOrderId("");
    std::optional<ClientOrderId> client_order_id;
    double price = 0.0;
    bool reduce_only = false;
    std::optional<OrderType> order_type;
    std::optional<bool> post_only;
    std::optional<TimeInForce> time_in_force;
    bool hedge_mode = false;
    std::optional<ExtraParams> extra_params;

    std::string debug() const;
    bool operator==(const ReplaceOrderRequest&) const = default;
};

struct CancelOrderRequest {
    std::optional<CurrencyPair> currency_pair;
    OrderId order_id = ExchangeOrderId("");
    std::optional<ExtraParams> extra_params;

    std::string debug() const;
    bool operator==(const CancelOrderRequest&) const = default;
};

/// The last 8 hex digits of `id`, the clock's milliseconds since the epoch and 7 random
/// letters or digits, run together; every Gate.io market wants a "t-" in front.
ClientOrderId generate_client_order_id(const boost::uuids::uuid& id, Exchange exchange);
/// Whether `text` has the form generate_client_order_id writes (with or without Gate.io's "t-"):
/// an id korvane made, not one a venue or another program gave.
bool is_generated_client_order_id(std::string_view text);

}  // namespace zv_core

/// A client order id is written as its text alone.
template <>
struct base::json::Codec<zv_core::ClientOrderId> {
    static base::json::Value write(const zv_core::ClientOrderId& id) { return base::json::Value(id.value); }
};
