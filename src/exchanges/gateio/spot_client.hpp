#pragma once
// The REST client of Gate.io's spot market, on the cross-margin account: the spot market and the
// spot-margin market (which borrows automatically) share it; a market type says which. Built
// once, with the currency pairs downloaded and their unified symbol information from the shared
// cache (or converted and stored there), and never changed after. Quantities are checked against
// the pair's limits and cut to its amount step before anything is sent.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/record_debug.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/gateio/error.hpp"
#include "exchanges/gateio/market_client.hpp"
#include "exchanges/gateio/rest.hpp"
#include "exchanges/gateio/unified_client.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::gateio {

/// One Gate.io currency pair as the exchange lists it: only the two minimums may be missing.
struct CurrencyPairInfo {
    std::string id;
    std::string base;
    std::string quote;
    std::string fee;
    std::optional<double> min_base_amount;
    std::optional<double> min_quote_amount;
    std::uint32_t amount_precision = 0;
    std::uint32_t precision = 0;
    std::string trade_status;
    std::uint64_t sell_start = 0;
    std::uint64_t buy_start = 0;
};

/// The amount of a spot order: the quantity checked against the pair's minimums and cut to its
/// step, and the order value (amount x price) checked against the minimum quote amount.
Result<double> spot_amount(const zv_core::OrderRequest& request, const CurrencyPairInfo& pair);

/// The unified order of a spot order record; its orig is the record's written form. The order
/// type follows the time in force (GTC, PostOnly: Limit; else Market); a market buy's amount is
/// in quote currency and counts amount / price (none without a price).
template <class Record>
Result<zv_core::UnifiedOrder<base::json::Value>> spot_order_to_unified(const Record& order,
                                                                       const SymbolInfoMap& symbols,
                                                                       zv_core::Exchange exchange) {
    auto info = symbols.find(order.currency_pair);
    if (info == symbols.end())
        return base::fail(Error(fmt::format("Cannot find symbol info for {} in exchange {}", order.currency_pair,
                                            zv_core::to_string(exchange))));
    const bool limit = order.time_in_force == zv_core::TimeInForce::GTC ||
                       order.time_in_force == zv_core::TimeInForce::PostOnly;
    // A market buy's amount is in the quote: its quantity is the amount over the price, if any.
    const bool market_buy =
        order.order_type.kind() == zv_core::OrderType::Kind::Market && order.side == zv_core::OrderSide::Buy;
    const std::optional<double> quantity = !market_buy        ? std::optional(order.amount)
                                           : order.price > 0.0 ? std::optional(std::fabs(order.amount) / order.price)
                                                               : std::nullopt;
    return zv_core::UnifiedOrder<base::json::Value>{zv_core::ExchangeOrderId(order.id),
                                                    zv_core::ClientOrderId(order.text),
                                                    info->second.symbol.join('_'),
                                                    order.time_in_force,
                                                    order.side,
                                                    limit ? zv_core::OrderType::limit() : zv_core::OrderType::market(),
                                                    exchange,
                                                    order.price,
                                                    quantity,
                                                    std::nullopt,
                                                    base::json::to_value(order)};
}

/// A book level, sent as [price, amount], both as text.
struct SpotLevel {
    double price = 0.0;
    double size = 0.0;
};

struct SpotBook {
    std::uint64_t id = 0;
    std::uint64_t current = 0;
    std::uint64_t update = 0;
    std::vector<SpotLevel> asks;
    std::vector<SpotLevel> bids;
};

/// A cross-margin currency: what may be borrowed; every number but the status comes as text.
struct MarginCurrency {
    std::string name;
    double rate = 0.0;
    double prec = 0.0;
    double discount = 0.0;
    double min_borrow_amount = 0.0;
    double user_max_borrow_amount = 0.0;
    std::uint64_t total_max_borrow_amount = 0;
    double price = 0.0;
    std::uint8_t status = 0;
};

struct SpotMarket {
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::GateIoSpot;
    static constexpr bool margin = false;
    static constexpr std::string_view cache_market = "gateio-spot";
    static constexpr std::string_view log_target = "zv_exchanges::gateio::spot::rest::client";
};

struct SpotMarginMarket {
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::GateIoSpotMargin;
    static constexpr bool margin = true;
    static constexpr std::string_view cache_market = "gateio-spot_margin";
    static constexpr std::string_view log_target = "zv_exchanges::gateio::spotmargin::rest::client";
};

template <class Market>
class SpotClient : public MarketClientBase<SpotErrorMapper, CurrencyPairInfo> {
public:
    using Order = zv_core::UnifiedOrder<base::json::Value>;

    static Task<BuildResult<SpotClient>> create(std::string api_key, std::string api_secret,
                                                  zv_core::Environment environment, std::optional<std::string> client_id,
                                                  std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                                  zv_core::client::rest::RestClientOptions options = {});

    SpotClient(SpotClient&&) noexcept = default;

    static constexpr zv_core::Exchange exchange() { return Market::exchange; }
    std::string debug() const;

    /// No positions on spot; batches on the spot market only, margin information on the
    /// spot-margin market only.
    static constexpr Refusal refusal(std::string_view operation) {
        if (operation == "get_open_positions") return Refusal::OpenPositionsNotSupported;
        if (Market::margin && (operation == "place_batch_order" || operation == "cancel_batch_order"))
            return Refusal::YetToImplement;
        if (!Market::margin && operation == "get_spot_margin_info") return Refusal::YetToImplement;
        return Refusal::Offered;
    }

    Task<Result<SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<Order>> place_order(zv_core::OrderRequest request) const;
    /// The order Gate.io holds under the request's client id (its "text"), in any state: GET
    /// /api/v4/spot/orders/<text> of the pair on the cross-margin account, which Gate.io answers
    /// while the order rests and for an hour after it ends; none when it holds none.
    /// Its record says when Gate.io created it (held_with_creation).
    Task<Result<std::optional<placement_fate::Held<base::json::Value>>>> find_placed(zv_core::OrderRequest request) const;
    /// The latest update of the order find_placed found on `pair`, as its record says: the order
    /// whole, in the unit orders are placed in, its status and fill (progress_of).
    Result<zv_core::UnifiedOrderUpdate> order_update_of(const zv_core::CurrencyPair& pair,
                                                        const placement_fate::Held<base::json::Value>& found) const {
        return found_update(exchange(), pair, found, true);
    }
    /// PATCH /api/v4/spot/orders/<id>?currency_pair=&account=cross_margin with the body
    /// {"price"} and, when the request asks a quantity (not 0), "amount": the quantity checked
    /// and cut as a placement's.
    Task<Result<Order>> replace_order(zv_core::ReplaceOrderRequest request) const;
    Task<Result<Order>> cancel_order(zv_core::CancelOrderRequest request) const;
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                               std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<Order>>> get_open_orders(std::optional<zv_core::CurrencyPair> pair,
                                                     std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(zv_core::CurrencyPair pair,
                                                                    std::optional<zv_core::ExtraParams> extra) const;
    Task<Result<std::vector<Order>>> place_batch_order(std::vector<zv_core::OrderRequest> requests) const;
    Task<Result<std::vector<Order>>> cancel_batch_order(std::vector<zv_core::CancelOrderRequest> requests) const;
    Task<Result<std::vector<zv_core::UnifiedSpotMarginInfo>>> get_spot_margin_info(std::vector<std::string> coins) const;
    /// The cross-margin account in its detailed form: the balance of every currency.
    Task<Result<std::map<std::string, MarginBalancesInfo>>> get_margin_account_detail() const;

private:
    using Base = MarketClientBase<SpotErrorMapper, CurrencyPairInfo>;

    SpotClient(RestClient rest_client, std::shared_ptr<zv_core::client::rest::RequestPace> pace, std::string base_url,
               std::string client_id, std::map<std::string, CurrencyPairInfo> symbol_info,
               SymbolInfoMap unified_symbol_info)
        : Base(Market::log_target, std::move(rest_client), std::move(pace), std::move(base_url), std::move(client_id),
               std::move(symbol_info), std::move(unified_symbol_info)) {}
    auto converter() const {
        return [this](const auto& record) { return spot_order_to_unified(record, unified_symbol_info_, exchange()); };
    }
    Result<base::json::Value> order_body(const zv_core::OrderRequest& request, bool single) const;
};

template <class Market>
using UnifiedSpotClient = UnifiedMarketClient<SpotClient<Market>>;

}  // namespace zv_exchanges::gateio

template <>
struct base::json::Codec<zv_exchanges::gateio::CurrencyPairInfo>
    : base::json::RecordCodec<zv_exchanges::gateio::CurrencyPairInfo> {
    using T = zv_exchanges::gateio::CurrencyPairInfo;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto optional_number_or_text = &zv_core::utils::deserializer::deserialize_optional_string_or_float;
    static constexpr auto fields = std::make_tuple(
        base::json::field("id", &T::id),
        base::json::field("base", &T::base),
        base::json::field("quote", &T::quote),
        base::json::field("fee", &T::fee),
        base::json::field("min_base_amount", &T::min_base_amount).read_with(optional_number_or_text).defaulted(),
        base::json::field("min_quote_amount", &T::min_quote_amount).read_with(optional_number_or_text).defaulted(),
        base::json::field("amount_precision", &T::amount_precision),
        base::json::field("precision", &T::precision),
        base::json::field("trade_status", &T::trade_status),
        base::json::field("sell_start", &T::sell_start),
        base::json::field("buy_start", &T::buy_start));
};

template <>
struct base::json::Codec<zv_exchanges::gateio::SpotLevel> : base::json::RecordCodec<zv_exchanges::gateio::SpotLevel> {
    using T = zv_exchanges::gateio::SpotLevel;
    static constexpr std::string_view name = "Level";
    static constexpr bool tuple = true;
    static constexpr auto fields = std::make_tuple(
        base::json::field("price", &T::price)
            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string)
            .write_with(&zv_core::utils::deserializer::serialize_f64_as_string),
        base::json::field("amount", &T::size)
            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string)
            .write_with(&zv_core::utils::deserializer::serialize_f64_as_string));
};

template <>
struct base::json::Codec<zv_exchanges::gateio::SpotBook> : base::json::RecordCodec<zv_exchanges::gateio::SpotBook> {
    using T = zv_exchanges::gateio::SpotBook;
    static constexpr std::string_view name = "OrderBookSnapshot";
    static constexpr auto fields =
        std::make_tuple(base::json::field("id", &T::id), base::json::field("current", &T::current),
                        base::json::field("update", &T::update), base::json::field("asks", &T::asks),
                        base::json::field("bids", &T::bids));
};

template <>
struct base::json::Codec<zv_exchanges::gateio::MarginCurrency>
    : base::json::RecordCodec<zv_exchanges::gateio::MarginCurrency> {
    using T = zv_exchanges::gateio::MarginCurrency;
    static constexpr std::string_view name = "CrossMarginCurrencyDetails";
    static constexpr auto text_number = &zv_core::utils::deserializer::deserialize_f64_from_string;
    static constexpr auto text_u64 = &zv_core::utils::deserializer::deserialize_u64_from_string;
    static constexpr auto as_text = &zv_core::utils::deserializer::serialize_f64_as_string;
    static constexpr auto u64_as_text = &zv_core::utils::deserializer::serialize_u64_as_string;
    static constexpr auto fields = std::make_tuple(
        base::json::field("name", &T::name),
        base::json::field("rate", &T::rate).read_with(text_number).write_with(as_text),
        base::json::field("prec", &T::prec).read_with(text_number).write_with(as_text),
        base::json::field("discount", &T::discount).read_with(text_number).write_with(as_text),
        base::json::field("min_borrow_amount", &T::min_borrow_amount).read_with(text_number).write_with(as_text),
        base::json::field("user_max_borrow_amount", &T::user_max_borrow_amount).read_with(text_number).write_with(as_text),
        base::json::field("total_max_borrow_amount", &T::total_max_borrow_amount).read_with(text_u64).write_with(u64_as_text),
        base::json::field("price", &T::price).read_with(text_number).write_with(as_text),
        base::json::field("status", &T::status));
};

namespace zv_exchanges::gateio {

/// Every field in declaration order, as the client's debug text lists its records.
inline std::string debug_string(const CurrencyPairInfo& record) { return base::json::debug_record(record); }

}  // namespace zv_exchanges::gateio
