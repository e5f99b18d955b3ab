#pragma once
// The Gate.io options REST client. Built once, with the option contracts of the BTC_USDT and
// ETH_USDT underlyings downloaded and their unified symbol information (keyed by contract name)
// from the shared cache or converted and stored there. A unified request names an option by
// its pair and the extra parameters "option_delivery_date" (Unix milliseconds),
// "option_price" (the strike) and "option_type" (c, call, p or put); a request without them
// is refused before anything is sent.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/record_debug.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/gateio/market_client.hpp"
#include "exchanges/gateio/rest.hpp"
#include "exchanges/gateio/unified_client.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::gateio::option::rest {

inline constexpr std::string_view log_target = "zv_exchanges::gateio::option::rest::client";

/// One option contract as Gate.io lists it: every field required.
struct OptionContract {
    bool is_active = false;
    std::string mark_price_round;
    std::string settle_fee_rate;
    double bid1_size = 0.0;
    std::string taker_fee_rate;
    std::string price_limit_fee_rate;
    double order_price_round = 0.0;
    std::string tag;
    std::string ref_rebate_rate;
    std::string name;
    double strike_price = 0.0;
    double ask1_price = 0.0;
    std::string ref_discount_rate;
    double order_price_deviate = 0.0;
    double ask1_size = 0.0;
    std::string mark_price_down;
    std::uint64_t orderbook_id = 0;
    bool is_call = false;
    double last_price = 0.0;
    double mark_price = 0.0;
    std::string underlying;
    std::uint64_t create_time = 0;
    std::string settle_limit_fee_rate;
    std::uint64_t orders_limit = 0;
    std::string mark_price_up;
    std::uint64_t position_size = 0;
    std::uint64_t order_size_max = 0;
    std::uint64_t position_limit = 0;
    double multiplier = 0.0;
    std::uint64_t order_size_min = 0;
    std::uint64_t trade_size = 0;
    double underlying_price = 0.0;
    std::string maker_fee_rate;
    std::uint64_t expiration_time = 0;
    std::uint64_t trade_id = 0;
    std::string bid1_price;
};

Result<zv_core::UnifiedSymbolInfo> contract_to_unified(const OptionContract& contract);

/// BASE_QUOTE-YYYYMMDD-STRIKE-C|P from the pair and the three option extras; refused when one
/// is missing or the type is none of c, call, p, put (any case).
Result<std::string> option_contract_symbol(const zv_core::CurrencyPair& pair,
                                           const std::optional<zv_core::ExtraParams>& extra_params);

/// The order that closes an option position.
struct PositionCloseOrder {
    std::uint64_t id = 0;
    double price = 0.0;
    bool is_liq = false;
};

/// An option position; every field but the close order is required, the size and counts must
/// be JSON numbers.
struct OptionPosition {
    std::string contract;
    std::string underlying;
    double entry_price = 0.0;
    double mark_iv = 0.0;
    double mark_price = 0.0;
    double underlying_price = 0.0;
    std::uint64_t pending_orders = 0;
    double realised_pnl = 0.0;
    double unrealised_pnl = 0.0;
    double gamma = 0.0;
    double delta = 0.0;
    double vega = 0.0;
    double theta = 0.0;
    double size = 0.0;
    std::uint64_t user = 0;
    std::optional<PositionCloseOrder> close_order;
};

class Client : public MarketClientBase<SpotErrorMapper, OptionContract> {
public:
    using Order = zv_core::UnifiedOrder<base::json::Value>;

    static Task<BuildResult<Client>> create(std::string api_key, std::string api_secret,
                                              zv_core::Environment environment, std::optional<std::string> client_id,
                                              std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                              zv_core::client::rest::RestClientOptions options = {});

    Client(Client&&) noexcept = default;

    static constexpr zv_core::Exchange exchange() { return zv_core::Exchange::GateIoOption; }
    /// Options have no replacement and no order book here.
    static constexpr Refusal refusal(std::string_view operation) {
        return operation == "replace_order" || operation == "get_order_book_snapshot" ? Refusal::NotSupported
                                                                                      : Refusal::Offered;
    }
    const std::map<std::string, OptionContract>& contracts() const { return symbol_info_; }
    /// One contract asked of the exchange by name (one listed since the client was built); none
    /// when it is not listed.
    Task<Result<std::optional<OptionContract>>> get_contract(std::string name) const {
        return request_contract("/api/v4/options/contracts/", std::move(name));
    }
    std::string debug() const;

    Task<Result<SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<Order>> place_order(zv_core::OrderRequest request) const;
    /// The order Gate.io holds under the request's client id (its "text"), in any state. Gate.io
    /// asks an option order by its exchange id alone, so it is looked for among the contract's
    /// orders: the open ones, then the newest finished ones (one page: it was placed a moment
    /// ago); none when Gate.io holds none.
    /// Its record says when Gate.io created it (held_with_creation).
    Task<Result<std::optional<placement_fate::Held<base::json::Value>>>> find_placed(zv_core::OrderRequest request) const;
    /// The latest update of the order find_placed found on `pair`, as its record says: the order
    /// whole, in the unit orders are placed in, its status and fill (progress_of).
    Result<zv_core::UnifiedOrderUpdate> order_update_of(const zv_core::CurrencyPair& pair,
                                                        const placement_fate::Held<base::json::Value>& found) const {
        return found_update(exchange(), pair, found, false);
    }
    Task<Result<Order>> cancel_order(zv_core::CancelOrderRequest request) const;
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                               std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<Order>>> get_open_orders(std::optional<zv_core::CurrencyPair> pair,
                                                     std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;

    /// The contract quantity of a position pushed by the stream or read here.
    Result<zv_core::UnifiedPosition> position_to_unified(const OptionPosition& position) const;

private:
    /// The contract's orders in the status `query` names: every page, or the one page it names.
    Task<Result<std::vector<Order>>> orders_in(QueryParams query) const;

    Client(RestClient rest_client, std::shared_ptr<zv_core::client::rest::RequestPace> pace, std::string base_url,
           std::string cross_margin_base_url, std::string client_id,
           std::map<std::string, OptionContract> symbol_info, SymbolInfoMap unified_symbol_info)
        : MarketClientBase(log_target, std::move(rest_client), std::move(pace), std::move(base_url),
                           std::move(client_id),
                           std::move(symbol_info), std::move(unified_symbol_info)),
          cross_margin_base_url_(std::move(cross_margin_base_url)) {}

    std::string cross_margin_base_url_;
    std::uint64_t user_id_ = fixed_user_id;
};

using UnifiedClient = UnifiedMarketClient<Client>;

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs);

}  // namespace zv_exchanges::gateio::option::rest

template <>
struct base::json::Codec<zv_exchanges::gateio::option::rest::OptionContract>
    : base::json::RecordCodec<zv_exchanges::gateio::option::rest::OptionContract> {
    using T = zv_exchanges::gateio::option::rest::OptionContract;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto number_or_text = &zv_core::utils::deserializer::deserialize_string_or_float;
    static constexpr auto fields = std::make_tuple(
        base::json::field("is_active", &T::is_active),
        base::json::field("mark_price_round", &T::mark_price_round),
        base::json::field("settle_fee_rate", &T::settle_fee_rate),
        base::json::field("bid1_size", &T::bid1_size),
        base::json::field("taker_fee_rate", &T::taker_fee_rate),
        base::json::field("price_limit_fee_rate", &T::price_limit_fee_rate),
        base::json::field("order_price_round", &T::order_price_round).read_with(number_or_text),
        base::json::field("tag", &T::tag),
        base::json::field("ref_rebate_rate", &T::ref_rebate_rate),
        base::json::field("name", &T::name),
        base::json::field("strike_price", &T::strike_price).read_with(number_or_text),
        base::json::field("ask1_price", &T::ask1_price).read_with(number_or_text),
        base::json::field("ref_discount_rate", &T::ref_discount_rate),
        base::json::field("order_price_deviate", &T::order_price_deviate).read_with(number_or_text),
        base::json::field("ask1_size", &T::ask1_size),
        base::json::field("mark_price_down", &T::mark_price_down),
        base::json::field("orderbook_id", &T::orderbook_id),
        base::json::field("is_call", &T::is_call),
        base::json::field("last_price", &T::last_price).read_with(number_or_text),
        base::json::field("mark_price", &T::mark_price).read_with(number_or_text),
        base::json::field("underlying", &T::underlying),
        base::json::field("create_time", &T::create_time),
        base::json::field("settle_limit_fee_rate", &T::settle_limit_fee_rate),
        base::json::field("orders_limit", &T::orders_limit),
        base::json::field("mark_price_up", &T::mark_price_up),
        base::json::field("position_size", &T::position_size),
        base::json::field("order_size_max", &T::order_size_max),
        base::json::field("position_limit", &T::position_limit),
        base::json::field("multiplier", &T::multiplier).read_with(number_or_text),
        base::json::field("order_size_min", &T::order_size_min),
        base::json::field("trade_size", &T::trade_size),
        base::json::field("underlying_price", &T::underlying_price).read_with(number_or_text),
        base::json::field("maker_fee_rate", &T::maker_fee_rate),
        base::json::field("expiration_time", &T::expiration_time),
        base::json::field("trade_id", &T::trade_id),
        base::json::field("bid1_price", &T::bid1_price));
};

template <>
struct base::json::Codec<zv_exchanges::gateio::option::rest::PositionCloseOrder>
    : base::json::RecordCodec<zv_exchanges::gateio::option::rest::PositionCloseOrder> {
    using T = zv_exchanges::gateio::option::rest::PositionCloseOrder;
    static constexpr std::string_view name = "PositionCloseOrder";
    static constexpr auto fields = std::make_tuple(
        base::json::field("id", &T::id),
        zv_exchanges::gateio::records_detail::number("price", &T::price, zv_exchanges::gateio::records_detail::lenient),
        base::json::field("is_liq", &T::is_liq));
};

template <>
struct base::json::Codec<zv_exchanges::gateio::option::rest::OptionPosition>
    : base::json::RecordCodec<zv_exchanges::gateio::option::rest::OptionPosition> {
    using T = zv_exchanges::gateio::option::rest::OptionPosition;
    static constexpr std::string_view name = "Position";
    static constexpr auto by = zv_exchanges::gateio::records_detail::lenient;
    static constexpr auto fields = [] {
        using zv_exchanges::gateio::records_detail::number;
        return std::make_tuple(
            base::json::field("contract", &T::contract), base::json::field("underlying", &T::underlying),
            number("entry_price", &T::entry_price, by), number("mark_iv", &T::mark_iv, by),
            number("mark_price", &T::mark_price, by), number("underlying_price", &T::underlying_price, by),
            base::json::field("pending_orders", &T::pending_orders), number("realised_pnl", &T::realised_pnl, by),
            number("unrealised_pnl", &T::unrealised_pnl, by), number("gamma", &T::gamma, by),
            number("delta", &T::delta, by), number("vega", &T::vega, by), number("theta", &T::theta, by),
            base::json::field("size", &T::size), base::json::field("user", &T::user),
            // Absent from an object is none; an array must still hold its place.
            base::json::field("close_order", &T::close_order));
    }();
};

namespace zv_exchanges::gateio::option::rest {

/// Every field in declaration order, as the client's debug text lists its records.
inline std::string debug_string(const OptionContract& record) { return base::json::debug_record(record); }

}  // namespace zv_exchanges::gateio::option::rest
