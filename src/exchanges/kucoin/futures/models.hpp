#pragma once
// KuCoin futures wire records, read alike for the linear (USDT-margined) and inverse
// (coin-margined) markets: contracts, order results, order pages, the account overview and the
// level-2 snapshot. Every field is read under its snake-case name or KuCoin's camel-case one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/u128.hpp"
#include "exchanges/kucoin/models.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::kucoin::futures::models {

/// One contract of GET /api/v1/contracts/active or /api/v1/contracts/{symbol}.
struct SymbolInfoResult {
    std::string symbol;
    std::string root_symbol;
    std::string contact_type;
    std::uint64_t first_open_date = 0;
    std::optional<std::uint64_t> expire_date;
    std::optional<std::uint64_t> settle_date;
    std::string base_currency;
    std::string quote_currency;
    std::string settle_currency;
    double max_order_qty = 0;
    double max_price = 0;
    double lot_size = 0;
    double tick_size = 0;
    double index_price_tick_size = 0;
    double multiplier = 0;
    double initial_margin = 0;
    double maintain_margin = 0;
    double max_risk_limit = 0;
    double min_risk_limit = 0;
    double risk_step = 0;
    double maker_fee_rate = 0;
    double taker_fee_rate = 0;
    double taker_fix_fee = 0;
    double maker_fix_fee = 0;
    std::optional<double> settlement_fee;
    bool is_deleverage = false;
    bool is_quanto = false;
    bool is_inverse = false;
    std::string mark_method;
    std::optional<std::string> fair_method;
    std::optional<std::string> funding_base_symbol;
    std::optional<std::string> funding_quote_symbol;
    std::optional<std::string> funding_rate_symbol;
    std::string index_symbol;
    std::optional<std::string> settlement_symbol;
    std::string status;
    std::optional<double> funding_fee_rate;
    std::optional<double> predicted_funding_fee_rate;
    std::string open_interest;
    double turnover_of24h = 0;
    double volume_of24h = 0;
    double mark_price = 0;
    double index_price = 0;
    double last_trade_price = 0;
    /// Milliseconds left until the next funding settlement, counted when the answer was made.
    std::optional<std::uint64_t> next_funding_rate_time;
    /// The next funding settlement in Unix milliseconds; older answers leave it out.
    std::optional<std::uint64_t> next_funding_rate_date_time;
    std::uint64_t max_leverage = 0;
    std::vector<std::string> source_exchanges;
    std::string premiums_symbol1m;
    std::string premiums_symbol8h;
    std::optional<std::string> funding_base_symbol1m;
    std::optional<std::string> funding_quote_symbol1m;
    double low_price = 0;
    double high_price = 0;
    double price_chg_pct = 0;
    double price_chg = 0;

    std::string debug() const;
};

/// {"orderId": ".."}; written as {"order_id": ".."}.
struct CreateOrderResult {
    std::string order_id;
    bool operator==(const CreateOrderResult&) const = default;
};

/// {"cancelledOrderIds": [..]}, or {"clientOid": ".."} for a cancellation by client order id;
/// written as {"cancelled_order_ids": [..]} (and "client_order_id" when there is one).
struct CancelOrderResult {
    std::vector<std::string> cancelled_order_ids;
    std::optional<std::string> client_oid;
    bool operator==(const CancelOrderResult&) const = default;
};

/// One futures order of a listing. The members the unified order is made of (ids, symbol, type,
/// side, price, size, time in force, reduce-only) are required; the others only describe the
/// order, so each may be absent or null and its numbers may come as JSON numbers or as texts:
/// KuCoin sends "visibleSize": 0 and "dealSize": 1 as numbers beside "value": "5" as a text,
/// and one odd member must not make the whole page unreadable.
struct GetOrderResult {
    std::string id;
    std::string symbol;
    zv_core::OrderType order_type = zv_core::OrderType::market();
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    double price = 0;
    double size = 0;
    std::optional<double> value;
    std::optional<double> deal_value;
    std::optional<double> deal_size;
    std::optional<std::string> stp;
    std::optional<std::string> stop;
    std::optional<std::string> stop_price_type;
    bool stop_triggered = false;
    std::optional<double> stop_price;
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    bool post_only = false;
    bool hidden = false;
    bool iceberg = false;
    std::optional<double> leverage;
    bool force_hold = false;
    bool close_order = false;
    std::optional<double> visible_size;
    std::optional<std::string> client_order_id;
    std::optional<std::string> remark;
    std::optional<std::string> tags;
    bool is_active = false;
    bool cancel_exist = false;
    std::optional<std::uint64_t> created_at;
    std::optional<std::uint64_t> updated_at;
    std::optional<std::uint64_t> end_at;
    std::optional<unsigned __int128> order_time;
    std::optional<std::string> settle_currency;
    std::optional<std::string> status;
    std::optional<double> filled_value;
    std::optional<double> filled_size;
    bool reduce_only = false;

    std::string debug() const;
};

using GetOrderResultData = kucoin::Page<GetOrderResult>;

/// The account overview of one settlement currency.
struct GetBalanceResult {
    double account_equity = 0;
    std::string currency;
    double unrealised_pnl = 0;
    double margin_balance = 0;
    double position_margin = 0;
    double order_margin = 0;
    double frozen_funds = 0;
    double available_balance = 0;
};

/// One position of GET /api/v1/positions (KuCoin's futures "Get Position List", the account's
/// open positions: https://www.kucoin.com/docs-new/api-3470253, REST, Futures Trading, Positions). The
/// contract and its signed size in lots ("currentQty", below zero for a short) are required;
/// what only describes the position may be absent, and its numbers may come as texts.
/// "positionSide" is "BOTH" in one-way mode, "LONG" or "SHORT" in hedge mode.
struct PositionResult {
    std::string symbol;
    double current_qty = 0;
    double avg_entry_price = 0;
    double current_cost = 0;
    double unrealised_pnl = 0;
    double realised_pnl = 0;
    double liquidation_price = 0;
    double pos_margin = 0;
    std::optional<double> leverage;
    std::optional<double> real_leverage;
    bool cross_mode = false;
    std::optional<std::string> margin_mode;
    std::optional<std::string> position_side;
    std::optional<std::uint64_t> opening_timestamp;
};

/// [price, size]
struct Level {
    double price = 0;
    double size = 0;
};

struct OrderBookSnapshot {
    std::uint64_t sequence = 0;
    std::vector<Level> bids;
    std::vector<Level> asks;
};

}  // namespace zv_exchanges::kucoin::futures::models

namespace base::json {

namespace kucoin_futures_models = zv_exchanges::kucoin::futures::models;

/// How the futures records read their numbers: a number or a numeric text; an optional one
/// also null or absent.
struct KucoinFuturesNumbers {
    static constexpr auto lenient_f64 = &zv_core::utils::deserializer::deserialize_string_or_float;
    static constexpr auto opt_f64 = &zv_core::utils::deserializer::deserialize_optional_string_or_float;
    static constexpr auto opt_u64 = &zv_core::utils::deserializer::deserialize_optional_string_or_u64;
};

template <>
struct Codec<kucoin_futures_models::SymbolInfoResult> : RecordCodec<kucoin_futures_models::SymbolInfoResult> {
    using T = kucoin_futures_models::SymbolInfoResult;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto opt_u64 = &zv_core::utils::deserializer::deserialize_optional_string_or_u64;
    static constexpr auto opt_f64 = &zv_core::utils::deserializer::deserialize_optional_string_or_float;
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), field("root_symbol", &T::root_symbol).alias("rootSymbol"),
        field("contact_type", &T::contact_type).alias("type"),
        field("first_open_date", &T::first_open_date).alias("firstOpenDate"),
        field("expire_date", &T::expire_date).alias("expireDate").read_with(opt_u64),
        field("settle_date", &T::settle_date).alias("settleDate").read_with(opt_u64),
        field("base_currency", &T::base_currency).alias("baseCurrency"),
        field("quote_currency", &T::quote_currency).alias("quoteCurrency"),
        field("settle_currency", &T::settle_currency).alias("settleCurrency"),
        field("max_order_qty", &T::max_order_qty).alias("maxOrderQty"),
        field("max_price", &T::max_price).alias("maxPrice"), field("lot_size", &T::lot_size).alias("lotSize"),
        field("tick_size", &T::tick_size).alias("tickSize"),
        field("index_price_tick_size", &T::index_price_tick_size).alias("indexPriceTickSize"),
        field("multiplier", &T::multiplier), field("initial_margin", &T::initial_margin).alias("initialMargin"),
        field("maintain_margin", &T::maintain_margin).alias("maintainMargin"),
        field("max_risk_limit", &T::max_risk_limit).alias("maxRiskLimit"),
        field("min_risk_limit", &T::min_risk_limit).alias("minRiskLimit"),
        field("risk_step", &T::risk_step).alias("riskStep"),
        field("maker_fee_rate", &T::maker_fee_rate).alias("makerFeeRate"),
        field("taker_fee_rate", &T::taker_fee_rate).alias("takerFeeRate"),
        field("taker_fix_fee", &T::taker_fix_fee).alias("takerFixFee"),
        field("maker_fix_fee", &T::maker_fix_fee).alias("makerFixFee"),
        field("settlement_fee", &T::settlement_fee).alias("settlementFee").read_with(opt_f64),
        field("is_deleverage", &T::is_deleverage).alias("isDeleverage"),
        field("is_quanto", &T::is_quanto).alias("isQuanto"), field("is_inverse", &T::is_inverse).alias("isInverse"),
        field("mark_method", &T::mark_method).alias("markMethod"),
        field("fair_method", &T::fair_method).alias("fairMethod"),
        field("funding_base_symbol", &T::funding_base_symbol).alias("fundingBaseSymbol"),
        field("funding_quote_symbol", &T::funding_quote_symbol).alias("fundingQuoteSymbol"),
        field("funding_rate_symbol", &T::funding_rate_symbol).alias("fundingRateSymbol"),
        field("index_symbol", &T::index_symbol).alias("indexSymbol"),
        field("settlement_symbol", &T::settlement_symbol).alias("settlementSymbol"), field("status", &T::status),
        field("funding_fee_rate", &T::funding_fee_rate).alias("fundingFeeRate").read_with(opt_f64),
        field("predicted_funding_fee_rate", &T::predicted_funding_fee_rate)
            .alias("predictedFundingFeeRate")
            .read_with(opt_f64),
        field("open_interest", &T::open_interest).alias("openInterest"),
        field("turnover_of24h", &T::turnover_of24h).alias("turnoverOf24h"),
        field("volume_of24h", &T::volume_of24h).alias("volumeOf24h"),
        field("mark_price", &T::mark_price).alias("markPrice"),
        field("index_price", &T::index_price).alias("indexPrice"),
        field("last_trade_price", &T::last_trade_price).alias("lastTradePrice"),
        field("next_funding_rate_time", &T::next_funding_rate_time).alias("nextFundingRateTime").read_with(opt_u64),
        field("next_funding_rate_date_time", &T::next_funding_rate_date_time)
            .alias("nextFundingRateDateTime")
            .read_with(opt_u64)
            .defaulted(),
        field("max_leverage", &T::max_leverage).alias("maxLeverage"),
        field("source_exchanges", &T::source_exchanges).alias("sourceExchanges"),
        field("premiums_symbol1m", &T::premiums_symbol1m).alias("premiumsSymbol1M"),
        field("premiums_symbol8h", &T::premiums_symbol8h).alias("premiumsSymbol8H"),
        field("funding_base_symbol1m", &T::funding_base_symbol1m).alias("fundingBaseSymbol1M"),
        field("funding_quote_symbol1m", &T::funding_quote_symbol1m).alias("fundingQuoteSymbol1M"),
        field("low_price", &T::low_price).alias("lowPrice"), field("high_price", &T::high_price).alias("highPrice"),
        field("price_chg_pct", &T::price_chg_pct).alias("priceChgPct"),
        field("price_chg", &T::price_chg).alias("priceChg"));
};

template <>
struct Codec<kucoin_futures_models::CreateOrderResult> : RecordCodec<kucoin_futures_models::CreateOrderResult> {
    using T = kucoin_futures_models::CreateOrderResult;
    static constexpr std::string_view name = "CreateOrderResult";
    static constexpr auto fields = std::make_tuple(field("order_id", &T::order_id).alias("orderId"));
};

template <>
struct Codec<kucoin_futures_models::CancelOrderResult> : RecordCodec<kucoin_futures_models::CancelOrderResult> {
    using T = kucoin_futures_models::CancelOrderResult;
    static constexpr std::string_view name = "CancelOrderResult";
    static constexpr auto fields =
        std::make_tuple(field("cancelled_order_ids", &T::cancelled_order_ids).alias("cancelledOrderIds").defaulted(),
                        field("client_order_id", &T::client_oid).alias("clientOid").skip_if_none());
};

template <>
struct Codec<kucoin_futures_models::GetOrderResult> : RecordCodec<kucoin_futures_models::GetOrderResult>,
                                                       KucoinFuturesNumbers {
    using T = kucoin_futures_models::GetOrderResult;
    static constexpr std::string_view name = "GetOrderResult";
    /// A flag, null read as false: the untriggered-stop list sends "stopTriggered": null.
    static Result<bool, Error> flag_or_null(const Value& value) {
        if (value.is_null()) return false;
        return base::json::read<bool>(value);
    }
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("symbol", &T::symbol), field("order_type", &T::order_type).alias("type"),
        field("side", &T::side), field("price", &T::price).read_with(lenient_f64),
        field("size", &T::size).read_with(lenient_f64),
        field("value", &T::value).read_with(opt_f64).defaulted(),
        field("deal_value", &T::deal_value).alias("dealValue").read_with(opt_f64).defaulted(),
        field("deal_size", &T::deal_size).alias("dealSize").read_with(opt_f64).defaulted(),
        field("stp", &T::stp), field("stop", &T::stop),
        field("stop_price_type", &T::stop_price_type).alias("stopPriceType"),
        field("stop_triggered", &T::stop_triggered).alias("stopTriggered").read_with(&flag_or_null).defaulted(),
        field("stop_price", &T::stop_price).alias("stopPrice").read_with(opt_f64).defaulted(),
        field("time_in_force", &T::time_in_force).alias("timeInForce"),
        field("post_only", &T::post_only).alias("postOnly").defaulted(), field("hidden", &T::hidden).defaulted(),
        field("iceberg", &T::iceberg).defaulted(), field("leverage", &T::leverage).read_with(opt_f64).defaulted(),
        field("force_hold", &T::force_hold).alias("forceHold").defaulted(),
        field("close_order", &T::close_order).alias("closeOrder").defaulted(),
        field("visible_size", &T::visible_size).alias("visibleSize").read_with(opt_f64).defaulted(),
        field("client_order_id", &T::client_order_id).alias("clientOid"), field("remark", &T::remark),
        field("tags", &T::tags), field("is_active", &T::is_active).alias("isActive").defaulted(),
        field("cancel_exist", &T::cancel_exist).alias("cancelExist").defaulted(),
        field("created_at", &T::created_at).alias("createdAt").read_with(opt_u64).defaulted(),
        field("updated_at", &T::updated_at).alias("updatedAt").read_with(opt_u64).defaulted(),
        field("end_at", &T::end_at).alias("endAt").read_with(opt_u64).defaulted(),
        field("order_time", &T::order_time).alias("orderTime"),
        field("settle_currency", &T::settle_currency).alias("settleCurrency"), field("status", &T::status),
        field("filled_value", &T::filled_value).alias("filledValue").read_with(opt_f64).defaulted(),
        field("filled_size", &T::filled_size).alias("filledSize").read_with(opt_f64).defaulted(),
        field("reduce_only", &T::reduce_only).alias("reduceOnly"));
};

template <>
struct Codec<kucoin_futures_models::GetBalanceResult> : RecordCodec<kucoin_futures_models::GetBalanceResult> {
    using T = kucoin_futures_models::GetBalanceResult;
    static constexpr std::string_view name = "GetBalanceResult";
    static constexpr auto fields = std::make_tuple(
        field("account_equity", &T::account_equity).alias("accountEquity"), field("currency", &T::currency),
        field("unrealised_pnl", &T::unrealised_pnl).alias("unrealisedPNL"),
        field("margin_balance", &T::margin_balance).alias("marginBalance"),
        field("position_margin", &T::position_margin).alias("positionMargin"),
        field("order_margin", &T::order_margin).alias("orderMargin"),
        field("frozen_funds", &T::frozen_funds).alias("frozenFunds"),
        field("available_balance", &T::available_balance).alias("availableBalance"));
};

template <>
struct Codec<kucoin_futures_models::PositionResult> : RecordCodec<kucoin_futures_models::PositionResult>,
                                                       KucoinFuturesNumbers {
    using T = kucoin_futures_models::PositionResult;
    static constexpr std::string_view name = "PositionResult";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), field("current_qty", &T::current_qty).alias("currentQty").read_with(lenient_f64),
        field("avg_entry_price", &T::avg_entry_price).alias("avgEntryPrice").read_with(lenient_f64).defaulted(),
        field("current_cost", &T::current_cost).alias("currentCost").read_with(lenient_f64).defaulted(),
        field("unrealised_pnl", &T::unrealised_pnl).alias("unrealisedPnl").read_with(lenient_f64).defaulted(),
        field("realised_pnl", &T::realised_pnl).alias("realisedPnl").read_with(lenient_f64).defaulted(),
        field("liquidation_price", &T::liquidation_price).alias("liquidationPrice").read_with(lenient_f64).defaulted(),
        field("pos_margin", &T::pos_margin).alias("posMargin").read_with(lenient_f64).defaulted(),
        field("leverage", &T::leverage).read_with(opt_f64).defaulted(),
        field("real_leverage", &T::real_leverage).alias("realLeverage").read_with(opt_f64).defaulted(),
        field("cross_mode", &T::cross_mode).alias("crossMode").defaulted(),
        field("margin_mode", &T::margin_mode).alias("marginMode").defaulted(),
        field("position_side", &T::position_side).alias("positionSide").defaulted(),
        field("opening_timestamp", &T::opening_timestamp).alias("openingTimestamp").read_with(opt_u64).defaulted());
};

template <>
struct Codec<kucoin_futures_models::Level> : RecordCodec<kucoin_futures_models::Level> {
    using T = kucoin_futures_models::Level;
    static constexpr std::string_view name = "Level";
    static constexpr bool tuple = true;
    static constexpr auto fields = std::make_tuple(field("0", &T::price), field("1", &T::size));
};

template <>
struct Codec<kucoin_futures_models::OrderBookSnapshot> : RecordCodec<kucoin_futures_models::OrderBookSnapshot> {
    using T = kucoin_futures_models::OrderBookSnapshot;
    static constexpr std::string_view name = "OrderBookSnapshot";
    static constexpr auto fields = std::make_tuple(
        field("sequence", &T::sequence).read_with(&zv_core::utils::deserializer::deserialize_string_or_u64),
        field("bids", &T::bids), field("asks", &T::asks));
};

}  // namespace base::json
