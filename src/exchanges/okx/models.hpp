#pragma once
// The OKX v5 REST wire records of every OKX market: the reply envelope, instruments, order
// acknowledgements, pending orders, balances, order books, mark prices, funding rates and loan
// quotas. Every field answers to OKX's key and to its own snake-case name (written form);
// unknown keys are skipped, a field given twice fails, and a record may also come as the list
// of its values in declaration order. Numbers the exchange sends as text are read leniently.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/shared/reducing_orders.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::okx::models {

/// Whether an order of `side` only reduces its position: flagged so (`flagged`), or placed in
/// hedge (long/short) mode on the side its "posSide" ("long", "short") closes, where OKX takes
/// no flag ("reduceOnly" applies in net mode only).
inline bool only_reduces(bool flagged, zv_core::OrderSide side, std::string_view position_side) {
    using reducing_orders::HedgeSide;
    std::optional<HedgeSide> hedge_side;
    if (position_side == "long") hedge_side = HedgeSide::Long;
    if (position_side == "short") hedge_side = HedgeSide::Short;
    return reducing_orders::only_reduces(flagged, side, hedge_side);
}

/// {"code", "msg", "data"}: the envelope of every reply.
template <class T>
struct Response {
    std::int64_t ret_code = 0;
    std::optional<std::string> ret_msg;
    std::vector<T> result;
};

/// One instrument of "/api/v5/public/instruments". Spot instruments carry no contract value,
/// multiplier or market-order limit; the contract markets require them when they convert.
struct SymbolInfoResult {
    std::string instrument_type;
    std::string instrument_id;
    std::string underlying;
    std::string instrument_family;
    std::string category;
    std::string base_currency;
    std::string quote_currency;
    std::string settle_currency;
    std::optional<double> contract_value;
    std::optional<double> contract_multiplier;
    std::string contract_value_currency;
    std::string option_type;
    /// Kept as text (swap and spot lists send it empty); a JSON number reads as its text.
    std::string strike_price;
    std::string listing_time;
    std::string expiry_time;
    std::string leverage;
    double tick_size = 0.0;
    double lot_size = 0.0;
    double min_size = 0.0;
    std::string contract_type;
    std::string alias;
    std::string state;
    double max_limit_size = 0.0;
    std::optional<double> max_market_size;
    std::string max_twap_size;
    std::string max_iceberg_size;
    std::string max_trigger_size;
    std::string max_stop_size;

    /// SymbolInfoResult { instrument_type: "SWAP", .. } with every field in declaration order.
    std::string debug() const;
    bool operator==(const SymbolInfoResult&) const = default;
};

// ---- order acknowledgements ---------------------------------------------------------------------

struct CreateOrderResult {
    std::string order_id;
    std::string order_link_id;
    std::optional<std::string> tag;
    std::optional<std::string> s_code;
    std::optional<std::string> s_msg;
    bool operator==(const CreateOrderResult&) const = default;
};
struct CreateBatchOrderResult : CreateOrderResult {};

struct ReplaceOrderResult {
    std::string order_id;
    std::string order_link_id;
    std::string request_id;
    std::string s_code;
    std::string s_msg;
    bool operator==(const ReplaceOrderResult&) const = default;
};
struct ReplaceBatchOrderResult : ReplaceOrderResult {};

struct CancelOrderResult {
    std::string order_id;
    std::string order_link_id;
    std::string code;
    std::string msg;
    bool operator==(const CancelOrderResult&) const = default;
};
struct CancelBatchOrderResult : CancelOrderResult {};

// ---- pending orders -------------------------------------------------------------------------------

struct GetOrderResult {
    std::string instrument_type;
    std::string instrument_id;
    std::string target_currency;
    std::string currency;
    std::string order_id;
    std::string order_link_id;
    std::string tag;
    /// Absent for a market order, which OKX lists with an empty price.
    std::optional<double> price;
    double size = 0.0;
    std::string pnl;
    std::string order_type;
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    std::string position_side;
    std::string trade_mode;
    std::string accumulated_filled_size;
    std::string filled_price;
    std::string trade_id;
    std::string filled_size;
    std::string filled_time;
    std::string average_price;
    std::string state;
    std::string lever;
    std::string tp_trigger_price;
    std::string tp_trigger_price_type;
    std::string tp_order_price;
    std::string sl_trigger_price;
    std::string sl_trigger_price_type;
    std::string sl_order_price;
    std::string fee_currency;
    std::string fee;
    std::string rebate_currency;
    std::string source;
    std::string rebate;
    std::string category;
    /// As OKX sent it: linear and option orders read it as a flag ("true", "false" or a JSON
    /// boolean); inverse and spot orders keep it as text and never interpret it.
    base::json::Value reduce_only;
    std::string cancel_source;
    std::string cancel_source_reason;
    std::string quick_margin_type;
    std::string update_time;
    std::string create_time;
    /// The stop that placed it once triggered ("algoId"); empty for an order placed as it is.
    std::string algo_id;

    bool operator==(const GetOrderResult&) const = default;
};

// ---- balances -------------------------------------------------------------------------------------

struct BalanceDetailsResult {
    std::string currency;
    std::string equity;
    double cash_balance = 0.0;
    std::string update_time;
    std::string isolated_equity;
    std::string available_equity;
    std::string discount_equity;
    double available_balance = 0.0;
    std::string frozen_balance;
    std::string order_frozen;
    std::string _liability;
    std::string unrealised_pnl;
    std::string unrealised_pnl_liability;
    std::string cross_liability;
    std::string isolated_liability;
    std::string margin_ratio;
    std::string interest;
    std::string twap;
    std::string max_loan;
    std::string equity_usd;
    std::string notional_leverage;
    std::string strategy_equity;
    std::string isolated_unrealised_pnl;
    std::string spot_in_use_amount;
};

struct GetBalanceResult {
    std::string updated_time;
    std::string total_equity;
    std::string isolated_equity;
    std::string adjusted_equity;
    std::string order_frozen;
    std::string initial_margin_requirement;
    std::string maintenance_margin_requirement;
    std::string margin_ratio;
    std::string notional_usd;
    std::vector<BalanceDetailsResult> details;
};

// ---- market data ----------------------------------------------------------------------------------

/// [price, size, liquidated orders, orders], all as texts.
struct Level {
    double price = 0.0;
    double size = 0.0;
    std::uint64_t liquidated = 0;
    std::uint64_t orders = 0;
};

struct OrderBookSnapShotData {
    std::vector<Level> asks;
    std::vector<Level> bids;
    std::uint64_t ts = 0;
};

struct MarkPriceData {
    std::string inst_type;
    std::string inst_id;
    double mark_price = 0.0;
    std::uint64_t timestamp = 0;
};

/// OKX's price band of an instrument (GET /api/v5/public/price-limit): the highest price a buy
/// and the lowest price a sell may be placed at. Both are "" when the band is not in force
/// ("enabled" false).
struct PriceLimitData {
    std::string inst_type;
    std::string inst_id;
    std::string buy_limit;
    std::string sell_limit;
    bool enabled = false;
};

struct FundingRateData {
    std::string inst_type;
    std::string inst_id;
    double funding_rate = 0.0;
    std::uint64_t funding_time = 0;
    /// No longer supported by OKX: "" (method current_period) or left out reads as none.
    std::optional<double> next_funding_rate;
    std::uint64_t next_funding_time = 0;
};

// ---- spot-margin loan quotas ------------------------------------------------------------------------

struct BasicInfo {
    std::string ccy;
    double quota = 0.0;
    double rate = 0.0;
};

struct InterestInfo {
    std::string level;
    std::string loan_quota_coef;
    std::string ir_discount;
};

struct BorrowInfo {
    std::vector<BasicInfo> basic;
    std::vector<InterestInfo> vip;
    std::vector<InterestInfo> regular;
};

/// The envelope's code written as its decimal text (the cached form).
base::json::Value code_as_text(const std::int64_t& code);

/// A text as sent, or a JSON number as its own text.
base::Result<std::string, base::json::Error> read_text_or_number(const base::json::Value& value);

/// Whether an order's "sz" is an amount of the quote coin, as OKX reads it: a market buy on spot
/// margin (OKX's only unit for it) and, on spot, one whose "tgtCcy" is not "base_ccy" (OKX's
/// default for a spot market buy is the quote coin). How much of the base coin such an order
/// buys follows its fill price: it is known once the order has ended, as what it filled.
inline bool sized_in_quote(zv_core::Exchange market, bool market_order, zv_core::OrderSide side,
                           std::string_view target_currency) {
    if (!market_order || side != zv_core::OrderSide::Buy) return false;
    if (market == zv_core::Exchange::OkxSpotMargin) return true;
    return market == zv_core::Exchange::OkxSpot && target_currency != "base_ccy";
}

/// The base quantity an amount of the quote coin buys at `trigger`, a quote-sized stop's own
/// quantity (korvane sizes such a stop at its trigger); 0 where the trigger is not above 0.
inline double at_trigger(double amount, double trigger) { return trigger > 0.0 ? amount / trigger : 0.0; }

}  // namespace zv_exchanges::okx::models

// ---- codecs -----------------------------------------------------------------------------------------

namespace base::json {

namespace okx_models = zv_exchanges::okx::models;
namespace okx_de = zv_core::utils::deserializer;

template <class R>
struct Codec<okx_models::Response<R>> : RecordCodec<okx_models::Response<R>> {
    using T = okx_models::Response<R>;
    static constexpr std::string_view name = "Response";
    static constexpr auto fields = std::make_tuple(
        field("ret_code", &T::ret_code).alias("code").read_with(&okx_de::deserialize_string_or_i64).write_with(&okx_models::code_as_text),
        field("ret_msg", &T::ret_msg).alias("msg"), field("result", &T::result).alias("data"));
};

template <>
struct Codec<okx_models::SymbolInfoResult> : RecordCodec<okx_models::SymbolInfoResult> {
    using T = okx_models::SymbolInfoResult;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto fields = std::make_tuple(
        field("instrument_type", &T::instrument_type).alias("instType"),
        field("instrument_id", &T::instrument_id).alias("instId"),
        field("underlying", &T::underlying).alias("uly"),
        field("instrument_family", &T::instrument_family).alias("instFamily"),
        field("category", &T::category),
        field("base_currency", &T::base_currency).alias("baseCcy"),
        field("quote_currency", &T::quote_currency).alias("quoteCcy"),
        field("settle_currency", &T::settle_currency).alias("settleCcy"),
        field("contract_value", &T::contract_value).alias("ctVal").read_with(&okx_de::deserialize_optional_string_or_float).write_with(&okx_de::serialize_optional_f64_as_string).defaulted(),
        field("contract_multiplier", &T::contract_multiplier).alias("ctMult").read_with(&okx_de::deserialize_optional_string_or_float).write_with(&okx_de::serialize_optional_f64_as_string).defaulted(),
        field("contract_value_currency", &T::contract_value_currency).alias("ctValCcy"),
        field("option_type", &T::option_type).alias("optType"),
        field("strike_price", &T::strike_price).alias("stk").read_with(&okx_models::read_text_or_number),
        field("listing_time", &T::listing_time).alias("listTime"),
        field("expiry_time", &T::expiry_time).alias("expTime"),
        field("leverage", &T::leverage).alias("lever"),
        field("tick_size", &T::tick_size).alias("tickSz").read_with(&okx_de::deserialize_string_or_float).write_with(&okx_de::serialize_f64_as_string),
        field("lot_size", &T::lot_size).alias("lotSz").read_with(&okx_de::deserialize_string_or_float).write_with(&okx_de::serialize_f64_as_string),
        field("min_size", &T::min_size).alias("minSz").read_with(&okx_de::deserialize_string_or_float).write_with(&okx_de::serialize_f64_as_string),
        field("contract_type", &T::contract_type).alias("ctType"),
        field("alias", &T::alias),
        field("state", &T::state),
        field("max_limit_size", &T::max_limit_size).alias("maxLmtSz").read_with(&okx_de::deserialize_string_or_float).write_with(&okx_de::serialize_f64_as_string),
        field("max_market_size", &T::max_market_size).alias("maxMktSz").read_with(&okx_de::deserialize_optional_string_or_float).write_with(&okx_de::serialize_optional_f64_as_string).defaulted(),
        field("max_twap_size", &T::max_twap_size).alias("maxTwapSz"),
        field("max_iceberg_size", &T::max_iceberg_size).alias("maxIcebergSz"),
        field("max_trigger_size", &T::max_trigger_size).alias("maxTriggerSz"),
        field("max_stop_size", &T::max_stop_size).alias("maxStopSz"));
};

template <class T>
struct OkxCreateAckCodec : RecordCodec<T> {
    static constexpr auto fields = std::make_tuple(
        field("order_id", &T::order_id).alias("ordId"), field("order_link_id", &T::order_link_id).alias("clOrdId"),
        field("tag", &T::tag), field("s_code", &T::s_code).alias("sCode"), field("s_msg", &T::s_msg).alias("sMsg"));
};
template <>
struct Codec<okx_models::CreateOrderResult> : OkxCreateAckCodec<okx_models::CreateOrderResult> {
    static constexpr std::string_view name = "CreateOrderResult";
};
template <>
struct Codec<okx_models::CreateBatchOrderResult> : OkxCreateAckCodec<okx_models::CreateBatchOrderResult> {
    static constexpr std::string_view name = "CreateBatchOrderResult";
};

template <class T>
struct OkxReplaceAckCodec : RecordCodec<T> {
    static constexpr auto fields = std::make_tuple(
        field("order_id", &T::order_id).alias("ordId"), field("order_link_id", &T::order_link_id).alias("clOrdId"),
        field("request_id", &T::request_id).alias("reqId"), field("s_code", &T::s_code).alias("sCode"),
        field("s_msg", &T::s_msg).alias("sMsg"));
};
template <>
struct Codec<okx_models::ReplaceOrderResult> : OkxReplaceAckCodec<okx_models::ReplaceOrderResult> {
    static constexpr std::string_view name = "ReplaceOrderResult";
};
template <>
struct Codec<okx_models::ReplaceBatchOrderResult> : OkxReplaceAckCodec<okx_models::ReplaceBatchOrderResult> {
    static constexpr std::string_view name = "ReplaceBatchOrderResult";
};

template <class T>
struct OkxCancelAckCodec : RecordCodec<T> {
    static constexpr auto fields = std::make_tuple(
        field("order_id", &T::order_id).alias("ordId"), field("order_link_id", &T::order_link_id).alias("clOrdId"),
        field("code", &T::code).alias("sCode"), field("msg", &T::msg).alias("sMsg"));
};
template <>
struct Codec<okx_models::CancelOrderResult> : OkxCancelAckCodec<okx_models::CancelOrderResult> {
    static constexpr std::string_view name = "CancelOrderResult";
};
template <>
struct Codec<okx_models::CancelBatchOrderResult> : OkxCancelAckCodec<okx_models::CancelBatchOrderResult> {
    static constexpr std::string_view name = "CancelBatchOrderResult";
};

template <>
struct Codec<okx_models::GetOrderResult> : RecordCodec<okx_models::GetOrderResult> {
    using T = okx_models::GetOrderResult;
    static constexpr std::string_view name = "GetOrderResult";
    static constexpr auto fields = std::make_tuple(
        field("instrument_type", &T::instrument_type).alias("instType"),
        field("instrument_id", &T::instrument_id).alias("instId"),
        field("target_currency", &T::target_currency).alias("tgtCcy"),
        field("currency", &T::currency).alias("ccy"),
        field("order_id", &T::order_id).alias("ordId"),
        field("order_link_id", &T::order_link_id).alias("clOrdId"),
        field("tag", &T::tag),
        field("price", &T::price).alias("px").read_with(&okx_de::deserialize_optional_string_or_float),
        field("size", &T::size).alias("sz").read_with(&okx_de::deserialize_string_or_float),
        field("pnl", &T::pnl),
        field("order_type", &T::order_type).alias("ordType"),
        field("side", &T::side),
        field("position_side", &T::position_side).alias("posSide"),
        field("trade_mode", &T::trade_mode).alias("tdMode"),
        field("accumulated_filled_size", &T::accumulated_filled_size).alias("accFillSz"),
        field("filled_price", &T::filled_price).alias("fillPx"),
        field("trade_id", &T::trade_id).alias("tradeId"),
        field("filled_size", &T::filled_size).alias("fillSz"),
        field("filled_time", &T::filled_time).alias("fillTime"),
        field("average_price", &T::average_price).alias("avgPx"),
        field("state", &T::state),
        field("lever", &T::lever),
        field("tp_trigger_price", &T::tp_trigger_price).alias("tpTriggerPx"),
        field("tp_trigger_price_type", &T::tp_trigger_price_type).alias("tpTriggerPxType"),
        field("tp_order_price", &T::tp_order_price).alias("tpOrdPx"),
        field("sl_trigger_price", &T::sl_trigger_price).alias("slTriggerPx"),
        field("sl_trigger_price_type", &T::sl_trigger_price_type).alias("slTriggerPxType"),
        field("sl_order_price", &T::sl_order_price).alias("slOrdPx"),
        field("fee_currency", &T::fee_currency).alias("feeCcy"),
        field("fee", &T::fee),
        field("rebate_currency", &T::rebate_currency).alias("rebateCcy"),
        field("source", &T::source),
        field("rebate", &T::rebate),
        field("category", &T::category),
        field("reduce_only", &T::reduce_only).alias("reduceOnly"),
        field("cancel_source", &T::cancel_source).alias("cancelSource"),
        field("cancel_source_reason", &T::cancel_source_reason).alias("cancelSourceReason"),
        field("quick_margin_type", &T::quick_margin_type).alias("quickMgnType"),
        field("update_time", &T::update_time).alias("uTime"),
        field("create_time", &T::create_time).alias("cTime"),
        field("algo_id", &T::algo_id).alias("algoId").defaulted());
};

template <>
struct Codec<okx_models::BalanceDetailsResult> : RecordCodec<okx_models::BalanceDetailsResult> {
    using T = okx_models::BalanceDetailsResult;
    static constexpr std::string_view name = "BalanceDetailsResult";
    static constexpr auto fields = std::make_tuple(
        field("currency", &T::currency).alias("ccy"),
        field("equity", &T::equity).alias("eq"),
        field("cash_balance", &T::cash_balance).alias("cashBal").read_with(&okx_de::deserialize_string_or_float),
        field("update_time", &T::update_time).alias("uTime"),
        field("isolated_equity", &T::isolated_equity).alias("isoEq"),
        field("available_equity", &T::available_equity).alias("availEq"),
        field("discount_equity", &T::discount_equity).alias("disEq"),
        field("available_balance", &T::available_balance).alias("availBal").read_with(&okx_de::deserialize_string_or_float),
        field("frozen_balance", &T::frozen_balance).alias("frozenBal"),
        field("order_frozen", &T::order_frozen).alias("ordFrozen"),
        field("_liability", &T::_liability).alias("liab"),
        field("unrealised_pnl", &T::unrealised_pnl).alias("upl"),
        field("unrealised_pnl_liability", &T::unrealised_pnl_liability).alias("uplLiab"),
        field("cross_liability", &T::cross_liability).alias("crossLiab"),
        field("isolated_liability", &T::isolated_liability).alias("isoLiab"),
        field("margin_ratio", &T::margin_ratio).alias("mgnRatio"),
        field("interest", &T::interest),
        field("twap", &T::twap),
        field("max_loan", &T::max_loan).alias("maxLoan"),
        field("equity_usd", &T::equity_usd).alias("eqUsd"),
        field("notional_leverage", &T::notional_leverage).alias("notionalLever"),
        field("strategy_equity", &T::strategy_equity).alias("stgyEq"),
        field("isolated_unrealised_pnl", &T::isolated_unrealised_pnl).alias("isoUpl"),
        field("spot_in_use_amount", &T::spot_in_use_amount).alias("spotInUseAmt"));
};

template <>
struct Codec<okx_models::GetBalanceResult> : RecordCodec<okx_models::GetBalanceResult> {
    using T = okx_models::GetBalanceResult;
    static constexpr std::string_view name = "GetBalanceResult";
    static constexpr auto fields = std::make_tuple(
        field("updated_time", &T::updated_time).alias("uTime"),
        field("total_equity", &T::total_equity).alias("totalEq"),
        field("isolated_equity", &T::isolated_equity).alias("isoEq"),
        field("adjusted_equity", &T::adjusted_equity).alias("adjEq"),
        field("order_frozen", &T::order_frozen).alias("ordFroz"),
        field("initial_margin_requirement", &T::initial_margin_requirement).alias("imr"),
        field("maintenance_margin_requirement", &T::maintenance_margin_requirement).alias("mmr"),
        field("margin_ratio", &T::margin_ratio).alias("mgnRatio"),
        field("notional_usd", &T::notional_usd).alias("notionalUsd"),
        field("details", &T::details));
};

template <>
struct Codec<okx_models::Level> : RecordCodec<okx_models::Level> {
    using T = okx_models::Level;
    static constexpr std::string_view name = "Level";
    static constexpr bool tuple = true;
    static constexpr auto fields = std::make_tuple(
        field("price", &T::price).read_with(&okx_de::deserialize_f64_from_string).write_with(&okx_de::serialize_f64_as_string),
        field("size", &T::size).read_with(&okx_de::deserialize_f64_from_string).write_with(&okx_de::serialize_f64_as_string),
        field("liquidated", &T::liquidated).read_with(&okx_de::deserialize_u64_from_string).write_with(&okx_de::serialize_u64_as_string),
        field("orders", &T::orders).read_with(&okx_de::deserialize_u64_from_string).write_with(&okx_de::serialize_u64_as_string));
};

template <>
struct Codec<okx_models::OrderBookSnapShotData> : RecordCodec<okx_models::OrderBookSnapShotData> {
    using T = okx_models::OrderBookSnapShotData;
    static constexpr std::string_view name = "OrderBookSnapShotData";
    static constexpr auto fields = std::make_tuple(field("asks", &T::asks), field("bids", &T::bids),
                                                   field("ts", &T::ts).read_with(&okx_de::deserialize_string_or_u64));
};

template <>
struct Codec<okx_models::MarkPriceData> : RecordCodec<okx_models::MarkPriceData> {
    using T = okx_models::MarkPriceData;
    static constexpr std::string_view name = "MarkPriceData";
    static constexpr auto fields = std::make_tuple(
        field("inst_type", &T::inst_type).alias("instType"), field("inst_id", &T::inst_id).alias("instId"),
        field("mark_price", &T::mark_price).alias("markPx").read_with(&okx_de::deserialize_string_or_float),
        field("timestamp", &T::timestamp).alias("ts").read_with(&okx_de::deserialize_string_or_u64));
};

template <>
struct Codec<okx_models::PriceLimitData> : RecordCodec<okx_models::PriceLimitData> {
    using T = okx_models::PriceLimitData;
    static constexpr std::string_view name = "PriceLimitData";
    static constexpr auto fields = std::make_tuple(
        field("inst_type", &T::inst_type).alias("instType").defaulted(), field("inst_id", &T::inst_id).alias("instId"),
        field("buy_limit", &T::buy_limit).alias("buyLmt").defaulted(),
        field("sell_limit", &T::sell_limit).alias("sellLmt").defaulted(),
        field("enabled", &T::enabled).alias("enabled"));
};

template <>
struct Codec<okx_models::FundingRateData> : RecordCodec<okx_models::FundingRateData> {
    using T = okx_models::FundingRateData;
    static constexpr std::string_view name = "FundingRateData";
    static constexpr auto fields = std::make_tuple(
        field("inst_type", &T::inst_type).alias("instType"), field("inst_id", &T::inst_id).alias("instId"),
        field("funding_rate", &T::funding_rate).alias("fundingRate").read_with(&okx_de::deserialize_string_or_float),
        field("funding_time", &T::funding_time).alias("fundingTime").read_with(&okx_de::deserialize_string_or_u64),
        field("next_funding_rate", &T::next_funding_rate).alias("nextFundingRate").read_with(&okx_de::deserialize_optional_string_or_float).defaulted(),
        field("next_funding_time", &T::next_funding_time).alias("nextFundingTime").read_with(&okx_de::deserialize_string_or_u64));
};

template <>
struct Codec<okx_models::BasicInfo> : RecordCodec<okx_models::BasicInfo> {
    using T = okx_models::BasicInfo;
    static constexpr std::string_view name = "BasicInfo";
    static constexpr auto fields = std::make_tuple(
        field("ccy", &T::ccy), field("quota", &T::quota).read_with(&okx_de::deserialize_string_or_float),
        field("rate", &T::rate).read_with(&okx_de::deserialize_string_or_float));
};

template <>
struct Codec<okx_models::InterestInfo> : RecordCodec<okx_models::InterestInfo> {
    using T = okx_models::InterestInfo;
    static constexpr std::string_view name = "InterestInfo";
    static constexpr auto fields = std::make_tuple(field("level", &T::level),
                                                   field("loan_quota_coef", &T::loan_quota_coef).alias("loanQuotaCoef"),
                                                   field("ir_discount", &T::ir_discount).alias("irDiscount"));
};

template <>
struct Codec<okx_models::BorrowInfo> : RecordCodec<okx_models::BorrowInfo> {
    using T = okx_models::BorrowInfo;
    static constexpr std::string_view name = "BorrowInfo";
    static constexpr auto fields =
        std::make_tuple(field("basic", &T::basic), field("vip", &T::vip), field("regular", &T::regular));
};

}  // namespace base::json
