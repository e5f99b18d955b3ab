#pragma once
// What sets the Bybit REST markets apart, one trait record per market. The generic clients
// (MarketCore for construction and symbol information, V5Client for the v5 operations) read
// nothing else about a market: its API family, exchange value, category, default receive
// window, error reader, instrument records, how it names a symbol, how it writes an order and
// which operations it offers.
#include <cstdint>
#include <optional>
#include <set>
#include <vector>
#include <string>
#include <string_view>

#include "exchanges/bybit/convert.hpp"
#include "exchanges/bybit/error.hpp"
#include "exchanges/bybit/mod.hpp"
#include "exchanges/bybit/models.hpp"
#include "exchanges/bybit/rest/error.hpp"
#include "exchanges/bybit/rest/order_body.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/orders.hpp"

namespace zv_exchanges::bybit::rest {

/// How a market replaces an order.
enum class Replacement : std::uint8_t {
    Amend,            // one amendment
    CancelThenPlace,  // the new order is built and checked, then the old one cancelled and the new one placed
    None,             // "<exchange> does not support replace_order"
};

/// The base immediately followed by the quote: BTCUSDT.
inline Result<std::string> joined_symbol(const zv_core::CurrencyPair& pair,
                                         const std::optional<zv_core::ExtraParams>&) {
    return pair.join(std::nullopt);
}

/// The option symbol of the pair's base and the option keys of the extra parameters.
inline Result<std::string> option_symbol_text(const zv_core::CurrencyPair& pair,
                                              const std::optional<zv_core::ExtraParams>& extra_params) {
    auto symbol = models::option_symbol(pair.base, extra_params);
    if (!symbol) return base::fail(Error(std::move(symbol).error()));
    return std::move(symbol->text);
}

/// What every v5 market shares: the envelope, the instrument list and its records, an
/// instrument keyed by its symbol with the lot size of its lot-size filter.
template <class InstrumentList, class Mapper = bybit::ErrorMapper>
struct V5MarketBase {
    using ErrorMapper = Mapper;
    using Instruments = InstrumentList;
    using Instrument = typename decltype(InstrumentList::list)::value_type;
    static constexpr bool v5 = true;
    template <class R>
    using Envelope = models::Response<R>;
    static constexpr std::string_view instruments_path = "/v5/market/instruments-info";
    /// What an unreadable answer's message starts with, before the reader's text.
    static constexpr std::string_view positions_parse_prefix = "Unable to parse positions: ";
    static constexpr std::string_view order_book_parse_prefix = "Unable to parse order book: ";

    static std::string instrument_key(const Instrument& instrument) { return instrument.symbol; }
    static LotSize lot_size(const Instrument& instrument) {
        return {.min_qty = instrument.lot_size_filter.min_order_qty,
                .max_qty = instrument.lot_size_filter.max_order_qty,
                .tick = instrument.price_filter.tick_size};
    }
};

/// The v5 futures markets share their records and most rules.
struct FuturesMarketBase : V5MarketBase<models::GetFuturesSymbolResult> {
    static constexpr std::uint64_t recv_window = 15000;
    static constexpr bool pages_instruments = true;

    static base::Outcome<models::SymbolInfoMap> to_unified(const Instruments& instruments) {
        return models::to_unified_futures_symbol_info(instruments);
    }
    static constexpr auto symbol_of = &joined_symbol;
};

struct LinearMarket : FuturesMarketBase {
    static constexpr ApiType api_type = ApiType::LinearV5;
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::BybitLinear;
    static constexpr std::string_view category = "linear";
    static constexpr std::string_view log_target = "zv_exchanges::bybit::linear::rest::client";
    static constexpr OrderBodyRules order_rules{.exchange = exchange,
                                                .quote_values = false,
                                                .quote_direction_reason = false};
    static constexpr bool cancel_copies_order_filter = false;
    static constexpr Replacement replacement = Replacement::Amend;
    static constexpr bool referer_on_amend = true;
    static constexpr bool has_positions = true;
    static constexpr bool has_order_book = true;
    static constexpr bool has_funding_rate = true;
    static constexpr bool has_batches = true;
    static constexpr bool has_spot_margin_info = false;

    /// The settle coins of Bybit's USDT- and USDC-margined contracts, for lists that name no symbol.
    template <class InstrumentMap>
    static std::vector<std::string> settle_coins(const InstrumentMap&) {
        return {"USDT", "USDC"};
    }
};

struct InverseMarket : FuturesMarketBase {
    static constexpr ApiType api_type = ApiType::InverseV5;
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::BybitInverse;
    static constexpr std::string_view category = "inverse";
    static constexpr std::string_view log_target = "zv_exchanges::bybit::inverse::rest::client";
    static constexpr std::string_view positions_parse_prefix = "";
    static constexpr OrderBodyRules order_rules{.exchange = exchange,
                                                .quantity = OrderBodyRules::Quantity::Unchanged,
                                                .hedge_position_index = false,
                                                .time_in_force = OrderBodyRules::TimeInForce::Always,
                                                .take_profit_stop_loss = OrderBodyRules::Protection::Number,
                                                .close_on_trigger_flag = true};
    static constexpr bool cancel_copies_order_filter = false;
    static constexpr Replacement replacement = Replacement::None;
    static constexpr bool referer_on_amend = false;
    static constexpr bool has_positions = true;
    static constexpr bool has_order_book = false;
    static constexpr bool has_funding_rate = true;
    static constexpr bool has_batches = false;
    static constexpr bool has_spot_margin_info = false;

    // Bybit lists inverse orders and positions without a symbol or a coin: no settle coins.
};

struct OptionMarket : V5MarketBase<models::GetOptionSymbolResult> {
    static constexpr ApiType api_type = ApiType::OptionV5;
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::BybitOption;
    static constexpr std::string_view category = "option";
    static constexpr std::string_view log_target = "zv_exchanges::bybit::option::rest::client";
    static constexpr std::uint64_t recv_window = 15000;
    static constexpr bool pages_instruments = true;
    // A single placement words its messages as linear does; batch entries quote the caller's value.
    static constexpr OrderBodyRules order_rules{.exchange = exchange,
                                                .stops = OrderBodyRules::Stops::Refused,
                                                .quote_values = false,
                                                .quote_direction_reason = false};
    static constexpr OrderBodyRules batch_order_rules{.exchange = exchange,
                                                      .stops = OrderBodyRules::Stops::Refused,
                                                      .quote_values = true,
                                                      .quote_direction_reason = false};
    static constexpr bool cancel_copies_order_filter = false;
    static constexpr Replacement replacement = Replacement::Amend;
    static constexpr bool referer_on_amend = false;
    static constexpr bool has_positions = true;
    static constexpr bool has_order_book = false;
    static constexpr bool has_funding_rate = false;
    static constexpr bool has_batches = true;
    static constexpr bool has_spot_margin_info = false;

    static base::Outcome<models::SymbolInfoMap> to_unified(const Instruments& instruments) {
        return models::to_unified_option_symbol_info(instruments);
    }
    static constexpr auto symbol_of = &option_symbol_text;
};

/// The spot and spot-margin clients are one code over these two records.
struct SpotMarketBase : V5MarketBase<models::GetSpotSymbolResult, bybit::SpotErrorMapper> {
    static constexpr ApiType api_type = ApiType::SpotV5;
    static constexpr std::string_view category = "spot";
    static constexpr std::uint64_t recv_window = 5000;
    static constexpr bool pages_instruments = false;
    static constexpr bool cancel_copies_order_filter = true;
    static constexpr Replacement replacement = Replacement::CancelThenPlace;
    static constexpr bool referer_on_amend = false;
    static constexpr bool has_positions = false;
    static constexpr bool has_funding_rate = false;
    static constexpr bool has_batches = false;

    static std::string instrument_key(const Instrument& instrument) {
        return instrument.base_coin + instrument.quote_coin;
    }
    static LotSize lot_size(const Instrument& instrument) {
        const auto& lot = instrument.lot_size_filter;
        return {lot.min_order_qty,  lot.max_order_qty, lot.quote_precision,
                lot.min_order_amt,  lot.max_order_amt, instrument.price_filter.tick_size};
    }
    static base::Outcome<models::SymbolInfoMap> to_unified(const Instruments& instruments) {
        return models::to_unified_spot_symbol_info(instruments);
    }
    static constexpr auto symbol_of = &joined_symbol;

    /// The order rules both spot markets share; each sets its leverage rule on them.
    static constexpr OrderBodyRules spot_order_rules(zv_core::Exchange exchange) {
        return {.exchange = exchange,
                .stops = OrderBodyRules::Stops::TriggeredSpot,
                .quantity = OrderBodyRules::Quantity::SpotAmount,
                .reduce_only = OrderBodyRules::ReduceOnly::AlwaysFalse,
                .hedge_position_index = false,
                .time_in_force = OrderBodyRules::TimeInForce::NotForMarket,
                .take_profit_stop_loss = OrderBodyRules::Protection::Copied,
                .close_on_trigger_flag = true};
    }
};

struct SpotMarket : SpotMarketBase {
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::BybitSpot;
    static constexpr std::string_view log_target = "zv_exchanges::bybit::spot::rest::client";
    static constexpr OrderBodyRules order_rules = [] {
        OrderBodyRules rules = spot_order_rules(exchange);
        rules.leverage_from_margin_mode = true;
        return rules;
    }();
    static constexpr bool has_order_book = true;
    static constexpr std::string_view order_book_parse_prefix = "";
    static constexpr bool has_spot_margin_info = false;
};

struct SpotMarginMarket : SpotMarketBase {
    static constexpr zv_core::Exchange exchange = zv_core::Exchange::BybitSpotMargin;
    static constexpr std::string_view log_target = "zv_exchanges::bybit::spotmargin::rest::client";
    static constexpr OrderBodyRules order_rules = [] {
        OrderBodyRules rules = spot_order_rules(exchange);
        rules.is_leverage = 1;
        return rules;
    }();
    static constexpr bool has_order_book = false;
    static constexpr bool has_spot_margin_info = true;
};

}  // namespace zv_exchanges::bybit::rest
