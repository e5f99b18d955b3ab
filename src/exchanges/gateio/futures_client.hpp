#pragma once
// The REST client of Gate.io's perpetual futures markets, the USDT-settled (linear) and the
// BTC-settled (inverse) one; a market type says which. Built once, with the market's contract
// list downloaded and its unified symbol information from the shared cache (or converted and
// stored there), and never changed after: every operation only reads it. Order sizes travel in
// whole contracts, or in fractions on a contract that trades in them, prices as decimal text;
// every request, reads included, carries `X-Gate-Size-Decimal: 1`, without which Gate.io cuts
// fractional sizes off. Every check is made before anything is sent. Both markets' stops are
// trigger orders (Gate.io's price-triggered orders, under the market's settle currency), listed
// and cancelled beside the order book's orders. The inverse market offers
// fewer operations: the others fail at once, naming the exchange and the operation.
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
#include "exchanges/shared/triggered_links.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::gateio {

/// One futures contract (USDT or BTC settled) as Gate.io lists it. What sizing and pricing an
/// order needs is required: the name, multiplier, price step and size limits. Sizes read as
/// numbers or numeric texts, fractions included (a contract with `enable_decimal` trades in
/// fractions of a contract). Members that only describe may be absent; the funding members are
/// required by the funding rate alone. Rates and risk limits stay the exchange's text.
struct Contract {
    std::string name;
    std::string contract_type;
    double quanto_multiplier = 0.0;
    std::string ref_discount_rate;
    std::string maintenance_rate;
    std::string mark_type;
    double last_price = 0.0;
    std::optional<double> mark_price;
    std::optional<double> index_price;
    std::string funding_rate_indicative;
    std::string mark_price_round;
    std::uint64_t funding_offset = 0;
    bool in_delisting = false;
    std::string risk_limit_base;
    std::string interest_rate;
    double order_price_round = 0.0;
    double order_size_min = 0.0;
    double order_price_deviate = 0.0;
    std::string ref_rebate_rate;
    std::uint64_t funding_interval = 0;
    std::string risk_limit_step;
    std::uint64_t leverage_min = 0;
    std::uint64_t leverage_max = 0;
    std::string risk_limit_max;
    std::string maker_fee_rate;
    std::string taker_fee_rate;
    std::optional<double> funding_rate;
    double order_size_max = 0.0;
    std::optional<std::uint64_t> funding_next_apply;
    std::uint64_t short_users = 0;
    std::uint64_t config_change_time = 0;
    double trade_size = 0.0;
    double position_size = 0.0;
    bool enable_decimal = false;
    std::uint64_t long_users = 0;
    std::string funding_impact_value;
    std::uint64_t orders_limit = 0;
    std::uint64_t trade_id = 0;
    std::uint64_t orderbook_id = 0;
    bool enable_bonus = false;
    bool enable_credit = false;
};

/// How many decimal places of a contract an order of `contract` may carry: those of its
/// minimum size when it trades in fractions, else 0.
std::uint32_t size_decimals_of(const Contract& contract);

/// What one contract counts for in korvane's quantities: its multiplier, or 1 for an inverse
/// contract without one (Gate.io's "0": one contract is then one USD, as Gate.io's maintainers
/// state in https://github.com/gateio/gateapi-python/issues/137).
double contract_size_of(const Contract& contract, bool inverse);

/// The unified form of a futures contract; fails for a name without "_". An inverse contract
/// counts in contracts of 1 when its multiplier is 0, and its quantity limits are counts.
Result<zv_core::UnifiedSymbolInfo> contract_to_unified(const Contract& contract, zv_core::Exchange exchange,
                                                       bool inverse);

/// One order-book level: the price as text, the size in contracts as a number or numeric text.
struct BookLevel {
    double p = 0.0;
    double s = 0.0;
};

/// The exchange's book; "id" and "current" are required though the snapshot does not use them.
struct FuturesOrderBook {
    std::uint64_t id = 0;
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    double current = 0.0;
    double update = 0.0;
};

/// The unified snapshot: sizes in contracts of `multiplier`; "update" counts seconds with a
/// fraction and is rounded to milliseconds.
Result<zv_core::UnifiedOrderBook> futures_book_to_unified(const FuturesOrderBook& book, zv_core::CurrencyPair pair,
                                                          double multiplier, zv_core::Exchange exchange);

/// The next funding time of a contract: `funding_next_apply` counts seconds.
Result<zv_core::UnifiedFundingRate> funding_rate_of(const Contract& contract, zv_core::CurrencyPair pair,
                                                    zv_core::Exchange exchange);

/// What tells the futures markets apart.
struct LinearMarket {
    static constexpr ApiType api = ApiType::LinearContract;
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::GateIoLinear;
    static constexpr bool inverse = false;
    static constexpr std::string_view settle = "usdt";
    static constexpr std::string_view prefix = "/api/v4/futures/usdt";
    static constexpr std::string_view contracts_path = "/api/v4/futures/usdt/contracts";
    static constexpr std::string_view contract_path = "/api/v4/futures/usdt/contracts/";
    static constexpr std::string_view log_target = "zv_exchanges::gateio::linear::rest::client";
};

struct InverseMarket {
    static constexpr ApiType api = ApiType::InverseContract;
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::GateIoInverse;
    static constexpr bool inverse = true;
    static constexpr std::string_view settle = "btc";
    static constexpr std::string_view prefix = "/api/v4/futures/btc";
    static constexpr std::string_view contracts_path = "/api/v4/futures/btc/contracts/";
    static constexpr std::string_view contract_path = "/api/v4/futures/btc/contracts/";
    static constexpr std::string_view log_target = "zv_exchanges::gateio::inverse::rest::client";
};

template <class Market>
class FuturesClient : public MarketClientBase<FuturesErrorMapper, Contract> {
public:
    using Client = FuturesClient;

    static Task<BuildResult<FuturesClient>> create(std::string api_key, std::string api_secret,
                                              zv_core::Environment environment, std::optional<std::string> client_id,
                                              std::optional<std::uint64_t> recv_window, client::SharedCache cache,
                                              zv_core::client::rest::RestClientOptions options = {});

    FuturesClient(FuturesClient&&) noexcept = default;

    const std::string& cross_margin_base_url() const { return cross_margin_base_url_; }
    static constexpr zv_core::Exchange exchange() { return Market::exchange; }
    const std::map<std::string, Contract>& contracts() const { return this->symbol_info_; }
    /// One contract asked of the exchange by name (one listed since the client was built); none
    /// when it is not listed.
    Task<Result<std::optional<Contract>>> get_contract(std::string name) const {
        return this->request_contract(Market::contract_path, std::move(name));
    }
    std::string debug() const;

    /// The inverse market refuses what it does not offer; the linear one offers every operation.
    static constexpr Refusal refusal(std::string_view operation) {
        if (!Market::inverse) return Refusal::Offered;
        if (operation == "replace_order" || operation == "get_order_book_snapshot") return Refusal::NotSupported;
        if (operation == "cancel_all_orders" || operation == "place_batch_order") return Refusal::YetToImplement;
        return Refusal::Offered;
    }

    using Order = zv_core::UnifiedOrder<base::json::Value>;

    Task<Result<SymbolInfoMap>> get_symbol_info(std::optional<zv_core::CurrencyPair> pair,
                                                std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<Order>> place_order(zv_core::OrderRequest request) const;
    /// The order Gate.io holds under the request's client id (its "text"), in any state: a plain
    /// one asked by that text (plain_found), a stop found among the contract's trigger orders, the
    /// open ones then the newest finished ones; none when Gate.io holds none.
    /// Its record says when Gate.io created it (held_with_creation).
    Task<Result<std::optional<placement_fate::Held<base::json::Value>>>> find_placed(zv_core::OrderRequest request) const;
    /// Gate.io lists its trigger orders apart from its plain ones: an order's update is looked
    /// up among both.
    static constexpr bool stops_looked_up_apart = true;
    /// The order Gate.io holds under the request's client id, for its latest update: as
    /// find_placed finds it, a stop with the order its trigger placed once it fired (asked by the
    /// id its record names); a plain order found under the text of a stop that fired and placed
    /// it (placed_by_trigger) is that stop's, found with it, never an order of its own.
    Task<Result<std::optional<FoundForUpdate>>> find_record(zv_core::OrderRequest request) const;
    /// The latest update of the order find_record found on `pair`, as its record says: the order
    /// whole, in the unit orders are placed in, its status and fill (progress_of). A stop whose
    /// trigger placed an order gives that order's update under the stop's ids and order type, as
    /// the Binance and OKX stop look-ups report one.
    Result<zv_core::UnifiedOrderUpdate> order_update_of(const zv_core::CurrencyPair& pair,
                                                        const FoundForUpdate& found) const {
        auto own = found_update(exchange(), pair, found.order, false);
        if (!own || !found.placed) return own;
        auto placed = found_update(exchange(), pair, *found.placed, false);
        if (!placed) return placed;
        const TriggeredLinks::Stop stop{own->exchange_order_id, own->client_order_id, own->order_type};
        return TriggeredLinks::under_stop(std::move(*placed), stop);
    }
    Task<Result<Order>> replace_order(zv_core::ReplaceOrderRequest request) const;
    Task<Result<Order>> cancel_order(zv_core::CancelOrderRequest request) const;
    Task<Result<base::Unit>> cancel_all_orders(zv_core::CurrencyPair pair,
                                               std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<Order>>> get_open_orders(std::optional<zv_core::CurrencyPair> pair,
                                                     std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<Order>>> place_batch_order(std::vector<zv_core::OrderRequest> requests) const;
    Task<Result<zv_core::UnifiedOrderBook>> get_order_book_snapshot(zv_core::CurrencyPair pair,
                                                                    std::optional<zv_core::ExtraParams> extra) const;
    Task<Result<std::vector<zv_core::UnifiedPosition>>> get_open_positions(
        std::optional<zv_core::CurrencyPair> pair, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<std::vector<zv_core::UnifiedBalance>>> get_account_balance(
        std::optional<std::vector<std::string>> coins, std::optional<zv_core::ExtraParams> extra_params) const;
    Task<Result<zv_core::UnifiedFundingRate>> get_funding_rate(zv_core::CurrencyPair pair) const;
    /// The account's user id, from its futures account.
    Task<Result<std::uint64_t>> get_user_id() const;

private:
    using Base = MarketClientBase<FuturesErrorMapper, Contract>;

    FuturesClient(RestClient rest_client, std::shared_ptr<zv_core::client::rest::RequestPace> pace,
                  std::string base_url, std::string cross_margin_base_url, std::string client_id,
                  std::map<std::string, Contract> symbol_info, SymbolInfoMap unified_symbol_info)
        : Base(Market::log_target, std::move(rest_client), std::move(pace), std::move(base_url), std::move(client_id),
               std::move(symbol_info), std::move(unified_symbol_info), size_decimal_headers()),
          cross_margin_base_url_(std::move(cross_margin_base_url)) {}
    template <OrderAnswer Answer>
    using OrderResult = FuturesOrderResult<Answer, Market::inverse>;
    Result<ContractLimits> limits_of(const zv_core::CurrencyPair& pair) const;
    /// The plain order Gate.io holds under the text of `request`, a plain placement: the one it gives
    /// asked by that text (GET <prefix>/orders/<text>, which Gate.io answers while the order rests
    /// and for 60 s after it ends), unless a trigger order of the contract under the text placed it
    /// or may have (placed_by_trigger), when, `listed_too`, the contract's order lists under the
    /// text (book_orders, the open ones then the newest finished ones) are read for one no trigger
    /// placed or may have. Of them the first no trigger placed or may have; else the first found,
    /// as the trigger order that placed it, with it (OwnKindFirst); none when Gate.io holds none.
    /// One a trigger may have placed, nothing telling which, is neither the trigger's nor a plain
    /// order: the look-up fails, naming both.
    Task<Result<std::optional<FoundForUpdate>>> plain_found(zv_core::OrderRequest request, bool listed_too) const;
    /// The orders of the order book (no trigger orders) `query` asks for: of one contract in one
    /// status, every page, or the one page it names.
    Task<Result<std::vector<Order>>> book_orders(QueryParams query) const;
    /// The plain order of `id` (GET <prefix>/orders/<id>), as find_placed holds one; none when
    /// Gate.io holds none.
    Task<Result<std::optional<placement_fate::Held<base::json::Value>>>> plain_order(const std::string& id) const;
    /// DELETE of one trigger order by its exchange id.
    Task<Result<Order>> cancel_trigger_order(const std::string& id) const;
    /// The open trigger orders of `contract`.
    Task<Result<std::vector<Order>>> open_trigger_orders(const std::string& contract,
                                                         const std::optional<zv_core::ExtraParams>& extra_params) const;
    /// The trigger orders of `contract` in `status` ("open", "finished"): every page, or the one
    /// page `query` names.
    Task<Result<std::vector<Order>>> trigger_orders(QueryParams query) const;
    /// Cancels the open trigger orders of `contract`; with a side ("ask" or "bid") only those of
    /// that side, one by one.
    Task<Result<base::Unit>> cancel_trigger_orders(const std::string& contract, std::optional<std::string> side) const;
    /// The unified position of one row; none for a row left out (a closed one of a contract the
    /// client does not know, or one of a contract the exchange does not list).
    Task<Result<std::optional<zv_core::UnifiedPosition>>> position_of(const FuturesPosition& position) const;
    /// The rows of one contract's position, asked alone, in one request of the mode the account
    /// holds; none when the account's mode has no such request.
    Task<Result<std::optional<std::vector<FuturesPosition>>>> contract_positions(const std::string& contract) const;
    Result<ContractSize> size_of(const zv_core::CurrencyPair& pair, double quantity, zv_core::OrderSide side) const;

    std::string cross_margin_base_url_;
    std::uint64_t user_id_ = fixed_user_id;  // carried by the linear client only
};

template <class Market>
using UnifiedFuturesClient = UnifiedMarketClient<FuturesClient<Market>>;

}  // namespace zv_exchanges::gateio

template <>
struct base::json::Codec<zv_exchanges::gateio::Contract>
    : base::json::RecordCodec<zv_exchanges::gateio::Contract> {
    using T = zv_exchanges::gateio::Contract;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto number_or_text = &zv_core::utils::deserializer::deserialize_string_or_float;
    static constexpr auto optional_number_or_text = &zv_core::utils::deserializer::deserialize_optional_string_or_float;
    static constexpr auto u64_or_text = &zv_core::utils::deserializer::deserialize_string_or_u64;
    static constexpr auto fields = std::make_tuple(
        base::json::field("name", &T::name),
        base::json::field("contract_type", &T::contract_type).alias("type").defaulted(),
        base::json::field("quanto_multiplier", &T::quanto_multiplier).read_with(number_or_text),
        base::json::field("ref_discount_rate", &T::ref_discount_rate).defaulted(),
        base::json::field("maintenance_rate", &T::maintenance_rate).defaulted(),
        base::json::field("mark_type", &T::mark_type).defaulted(),
        base::json::field("last_price", &T::last_price).read_with(number_or_text).defaulted(),
        base::json::field("mark_price", &T::mark_price).read_with(optional_number_or_text).defaulted(),
        base::json::field("index_price", &T::index_price).read_with(optional_number_or_text).defaulted(),
        base::json::field("funding_rate_indicative", &T::funding_rate_indicative).defaulted(),
        base::json::field("mark_price_round", &T::mark_price_round).defaulted(),
        base::json::field("funding_offset", &T::funding_offset).defaulted(),
        base::json::field("in_delisting", &T::in_delisting).defaulted(),
        base::json::field("risk_limit_base", &T::risk_limit_base).defaulted(),
        base::json::field("interest_rate", &T::interest_rate).defaulted(),
        base::json::field("order_price_round", &T::order_price_round).read_with(number_or_text),
        base::json::field("order_size_min", &T::order_size_min).read_with(number_or_text),
        base::json::field("order_price_deviate", &T::order_price_deviate).read_with(number_or_text).defaulted(),
        base::json::field("ref_rebate_rate", &T::ref_rebate_rate).defaulted(),
        base::json::field("funding_interval", &T::funding_interval).defaulted(),
        base::json::field("risk_limit_step", &T::risk_limit_step).defaulted(),
        base::json::field("leverage_min", &T::leverage_min).read_with(u64_or_text).defaulted(),
        base::json::field("leverage_max", &T::leverage_max).read_with(u64_or_text).defaulted(),
        base::json::field("risk_limit_max", &T::risk_limit_max).defaulted(),
        base::json::field("maker_fee_rate", &T::maker_fee_rate).defaulted(),
        base::json::field("taker_fee_rate", &T::taker_fee_rate).defaulted(),
        base::json::field("funding_rate", &T::funding_rate).read_with(optional_number_or_text).defaulted(),
        base::json::field("order_size_max", &T::order_size_max).read_with(number_or_text),
        base::json::field("funding_next_apply", &T::funding_next_apply),
        base::json::field("short_users", &T::short_users).defaulted(),
        base::json::field("config_change_time", &T::config_change_time).defaulted(),
        base::json::field("trade_size", &T::trade_size).read_with(number_or_text).defaulted(),
        base::json::field("position_size", &T::position_size).read_with(number_or_text).defaulted(),
        base::json::field("enable_decimal", &T::enable_decimal).defaulted(),
        base::json::field("long_users", &T::long_users).defaulted(),
        base::json::field("funding_impact_value", &T::funding_impact_value).defaulted(),
        base::json::field("orders_limit", &T::orders_limit).defaulted(),
        base::json::field("trade_id", &T::trade_id).defaulted(),
        base::json::field("orderbook_id", &T::orderbook_id).defaulted(),
        base::json::field("enable_bonus", &T::enable_bonus).defaulted(),
        base::json::field("enable_credit", &T::enable_credit).defaulted());
};

template <>
struct base::json::Codec<zv_exchanges::gateio::BookLevel> : base::json::RecordCodec<zv_exchanges::gateio::BookLevel> {
    using T = zv_exchanges::gateio::BookLevel;
    static constexpr std::string_view name = "Level";
    static constexpr auto fields = std::make_tuple(
        base::json::field("p", &T::p)
            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string)
            .write_with(&zv_core::utils::deserializer::serialize_f64_as_string),
        base::json::field("s", &T::s).read_with(&zv_core::utils::deserializer::deserialize_string_or_float));
};

template <>
struct base::json::Codec<zv_exchanges::gateio::FuturesOrderBook>
    : base::json::RecordCodec<zv_exchanges::gateio::FuturesOrderBook> {
    using T = zv_exchanges::gateio::FuturesOrderBook;
    static constexpr std::string_view name = "OrderBookSnapShotData";
    static constexpr auto fields =
        std::make_tuple(base::json::field("id", &T::id), base::json::field("bids", &T::bids),
                        base::json::field("asks", &T::asks), base::json::field("current", &T::current),
                        base::json::field("update", &T::update));
};

namespace zv_exchanges::gateio {

/// Every field in declaration order, as the client's debug text lists its records.
inline std::string debug_string(const Contract& record) { return base::json::debug_record(record); }

}  // namespace zv_exchanges::gateio
