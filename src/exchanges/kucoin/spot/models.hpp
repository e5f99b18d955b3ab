#pragma once
// KuCoin spot wire records, read alike for the spot and spot-margin markets (both trade on the
// spot API): symbols, order results, open orders, batch results, accounts, the level-2 book and
// the margin account with the lending market. Fields are read under their snake-case name or
// KuCoin's camel-case one; amounts as numbers or numeric texts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/shared/json_fields.hpp"
#include "exchanges/shared/sorted_record.hpp"
#include "exchanges/kucoin/models.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::kucoin::spot::models {

struct SymbolInfoResult {
    std::string symbol;
    std::string name;
    std::string base_currency;
    std::string quote_currency;
    std::string market;
    double base_min_size = 0;
    double quote_min_size = 0;
    double base_max_size = 0;
    double quote_max_size = 0;
    double base_increment = 0;
    double quote_increment = 0;
    double price_increment = 0;
    std::string fee_currency;
    bool enable_trading = false;
    bool is_margin_enabled = false;
    std::string price_limit_rate;
    std::optional<std::string> min_funds;

    std::string debug() const;
};

/// {"orderId": "..", "borrowSize": .., "loanApplyId": ".."}
struct CreateOrderResult {
    std::string order_id;
    std::optional<double> borrow_size;
    std::optional<std::string> loan_apply_id;
    bool operator==(const CreateOrderResult&) const = default;
};

/// {"cancelledOrderIds": [..]} for a cancellation by order id; {"cancelledOrderId": "..",
/// "clientOid": ".."} for one by client order id.
struct CancelOrderResult {
    std::vector<std::string> order_id;
    std::optional<std::string> cancelled_order_id;
    std::optional<std::string> client_oid;
    bool operator==(const CancelOrderResult&) const = default;
};

/// The spot-margin market reads its two cancel answers strictly: {"cancelledOrderIds": [..]} by
/// order id, {"cancelledOrderId": "..", "clientOid": ".."} by client order id (both keys required).
struct OrderIdCancelOrderResult {
    std::vector<std::string> order_id;
};
struct ClientOrderIdCancelOrderResult {
    std::string order_id;
    std::string client_order_id;
};

/// The spot-margin market's written cancel record: one order id and one client order id (empty
/// for a cancellation by order id); written as {"client_order_id": .., "order_id": ..}.
struct MarginCancelOrderResult {
    std::string order_id;
    std::string client_order_id;
    bool operator==(const MarginCancelOrderResult&) const = default;
};

/// One open spot order.
struct GetOrderResult {
    std::string id;
    std::string symbol;
    std::string op_type;
    zv_core::OrderType order_type = zv_core::OrderType::market();
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    double price = 0;
    double size = 0;
    std::string funds;
    std::string deal_funds;
    std::string deal_size;
    std::string fee;
    std::string fee_currency;
    std::string stp;
    std::string stop;
    bool stop_triggered = false;
    std::string stop_price;
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    bool post_only = false;
    bool hidden = false;
    bool iceberg = false;
    std::string visible_size;
    std::uint64_t cancel_after = 0;
    std::string channel;
    std::optional<std::string> client_order_id;
    std::optional<std::string> remark;
    std::optional<std::string> tags;
    bool is_active = false;
    bool cancel_exist = false;
    std::uint64_t created_at = 0;
    std::string trade_type;

    std::string debug() const;
};

using GetOrderResultData = kucoin::Page<GetOrderResult>;

/// One entry of a batch placement's answer; "status" "fail" with "failMsg" for a refused one.
struct CreateBatchOrderResult {
    std::string symbol;
    zv_core::OrderType order_type = zv_core::OrderType::market();
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    double price = 0;
    double size = 0;
    std::string funds;
    std::string stp;
    std::string stop;
    std::string stop_price;
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    std::string cancel_after;
    std::string post_only;
    std::string hidden;
    std::string iceberge;
    std::string iceberg;
    std::string visible_size;
    std::string channel;
    std::string id;
    std::string status;
    std::string fail_msg;
    std::string client_order_id;
    bool operator==(const CreateBatchOrderResult&) const = default;
};

/// One account of GET /api/v1/accounts.
struct GetBalanceResult {
    std::string id;
    std::string currency;
    std::string account_type;
    double balance = 0;
    double available = 0;
    double holds = 0;
};

/// ["price", "size"]
struct Level {
    double price = 0;
    double size = 0;
};

struct OrderBookSnapshot {
    std::uint64_t sequence = 0;
    std::uint64_t time = 0;
    std::vector<Level> bids;
    std::vector<Level> asks;
};

struct MarginInfo {
    std::string currency;
    double total_balance = 0;
    double available_balance = 0;
    double hold_balance = 0;
    double liability = 0;
    double max_borrow_size = 0;
};

struct MarginAccountInfo {
    std::string debt_ratio;
    std::vector<MarginInfo> accounts;
};

struct InterestRateData {
    std::string currency;
    bool purchase_enable = false;
    bool redeem_enable = false;
    bool auto_purchase_enable = false;
    double increment = 0;
    double min_purchase_size = 0;
    double min_interest_rate = 0;
    double max_interest_rate = 0;
    double interest_increment = 0;
    double max_purchase_size = 0;
    double market_interest_rate = 0;
};

}  // namespace zv_exchanges::kucoin::spot::models

namespace base::json {

namespace kucoin_spot_models = zv_exchanges::kucoin::spot::models;
inline constexpr auto kucoin_lenient_f64 = &zv_core::utils::deserializer::deserialize_string_or_float;

template <>
struct Codec<kucoin_spot_models::SymbolInfoResult> : RecordCodec<kucoin_spot_models::SymbolInfoResult> {
    using T = kucoin_spot_models::SymbolInfoResult;
    static constexpr std::string_view name = "SymbolInfoResult";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), field("name", &T::name),
        field("base_currency", &T::base_currency).alias("baseCurrency"),
        field("quote_currency", &T::quote_currency).alias("quoteCurrency"), field("market", &T::market),
        field("base_min_size", &T::base_min_size).alias("baseMinSize").read_with(kucoin_lenient_f64),
        field("quote_min_size", &T::quote_min_size).alias("quoteMinSize").read_with(kucoin_lenient_f64),
        field("base_max_size", &T::base_max_size).alias("baseMaxSize").read_with(kucoin_lenient_f64),
        field("quote_max_size", &T::quote_max_size).alias("quoteMaxSize").read_with(kucoin_lenient_f64),
        field("base_increment", &T::base_increment).alias("baseIncrement").read_with(kucoin_lenient_f64),
        field("quote_increment", &T::quote_increment).alias("quoteIncrement").read_with(kucoin_lenient_f64),
        field("price_increment", &T::price_increment).alias("priceIncrement").read_with(kucoin_lenient_f64),
        field("fee_currency", &T::fee_currency).alias("feeCurrency"),
        field("enable_trading", &T::enable_trading).alias("enableTrading"),
        field("is_margin_enabled", &T::is_margin_enabled).alias("isMarginEnabled"),
        field("price_limit_rate", &T::price_limit_rate).alias("priceLimitRate"),
        field("min_funds", &T::min_funds).alias("minFunds"));
};

/// Written as {"borrow_size": "<decimal text>" or null, "loan_apply_id": .., "order_id": ..}.
template <>
struct Codec<kucoin_spot_models::CreateOrderResult>
    : zv_exchanges::json_fields::SortedRecordCodec<kucoin_spot_models::CreateOrderResult> {
    using T = kucoin_spot_models::CreateOrderResult;
    static constexpr std::string_view name = "CreateOrderResult";
    static constexpr auto fields = std::make_tuple(
        field("order_id", &T::order_id).alias("orderId"),
        field("borrow_size", &T::borrow_size)
            .alias("borrowSize")
            .read_with(&zv_core::utils::deserializer::deserialize_optional_string_or_float)
            .write_with(&zv_core::utils::deserializer::serialize_optional_f64_as_string)
            .defaulted(),
        field("loan_apply_id", &T::loan_apply_id).alias("loanApplyId"));
};

template <>
struct Codec<kucoin_spot_models::CancelOrderResult> : RecordCodec<kucoin_spot_models::CancelOrderResult> {
    using T = kucoin_spot_models::CancelOrderResult;
    static constexpr std::string_view name = "CancelOrderResult";
    static constexpr auto fields =
        std::make_tuple(field("order_id", &T::order_id)
                            .alias("cancelledOrderIds")
                            .defaulted()
                            .skip_if([](const std::vector<std::string>& ids) { return ids.empty(); }),
                        field("cancelled_order_id", &T::cancelled_order_id).alias("cancelledOrderId").skip_if_none(),
                        field("client_order_id", &T::client_oid).alias("clientOid").skip_if_none());
};

template <>
struct Codec<kucoin_spot_models::OrderIdCancelOrderResult> : RecordCodec<kucoin_spot_models::OrderIdCancelOrderResult> {
    using T = kucoin_spot_models::OrderIdCancelOrderResult;
    static constexpr std::string_view name = "OrderIdCancelOrderResult";
    static constexpr auto fields = std::make_tuple(field("order_id", &T::order_id).alias("cancelledOrderIds"));
};

template <>
struct Codec<kucoin_spot_models::ClientOrderIdCancelOrderResult>
    : RecordCodec<kucoin_spot_models::ClientOrderIdCancelOrderResult> {
    using T = kucoin_spot_models::ClientOrderIdCancelOrderResult;
    static constexpr std::string_view name = "ClientOrderIdCancelOrderResult";
    static constexpr auto fields =
        std::make_tuple(field("order_id", &T::order_id).alias("cancelledOrderId"),
                        field("client_order_id", &T::client_order_id).alias("clientOid"));
};

template <>
struct Codec<kucoin_spot_models::MarginCancelOrderResult>
    : zv_exchanges::json_fields::SortedRecordCodec<kucoin_spot_models::MarginCancelOrderResult> {
    using T = kucoin_spot_models::MarginCancelOrderResult;
    static constexpr std::string_view name = "CancelOrderResult";
    static constexpr auto fields =
        std::make_tuple(field("order_id", &T::order_id), field("client_order_id", &T::client_order_id));
};

template <>
struct Codec<kucoin_spot_models::GetOrderResult> : RecordCodec<kucoin_spot_models::GetOrderResult> {
    using T = kucoin_spot_models::GetOrderResult;
    static constexpr std::string_view name = "GetOrderResult";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("symbol", &T::symbol), field("op_type", &T::op_type).alias("opType"),
        field("order_type", &T::order_type).alias("type"), field("side", &T::side),
        field("price", &T::price).read_with(kucoin_lenient_f64), field("size", &T::size).read_with(kucoin_lenient_f64),
        field("funds", &T::funds), field("deal_funds", &T::deal_funds).alias("dealFunds"),
        field("deal_size", &T::deal_size).alias("dealSize"), field("fee", &T::fee),
        field("fee_currency", &T::fee_currency).alias("feeCurrency"), field("stp", &T::stp), field("stop", &T::stop),
        field("stop_triggered", &T::stop_triggered).alias("stopTriggered"),
        field("stop_price", &T::stop_price).alias("stopPrice"),
        field("time_in_force", &T::time_in_force).alias("timeInForce"),
        field("post_only", &T::post_only).alias("postOnly"), field("hidden", &T::hidden),
        field("iceberg", &T::iceberg), field("visible_size", &T::visible_size).alias("visibleSize"),
        field("cancel_after", &T::cancel_after).alias("cancelAfter"), field("channel", &T::channel),
        field("client_order_id", &T::client_order_id).alias("clientOid"), field("remark", &T::remark),
        field("tags", &T::tags), field("is_active", &T::is_active).alias("isActive"),
        field("cancel_exist", &T::cancel_exist).alias("cancelExist"),
        field("created_at", &T::created_at).alias("createdAt"), field("trade_type", &T::trade_type).alias("tradeType"));
};

/// Written with its members in key order, price and size as decimal texts.
template <>
struct Codec<kucoin_spot_models::CreateBatchOrderResult>
    : zv_exchanges::json_fields::SortedRecordCodec<kucoin_spot_models::CreateBatchOrderResult> {
    using T = kucoin_spot_models::CreateBatchOrderResult;
    static constexpr std::string_view name = "CreateBatchOrderResult";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), field("order_type", &T::order_type).alias("type"), field("side", &T::side),
        zv_exchanges::json_fields::lenient_f64("price", &T::price),
        zv_exchanges::json_fields::lenient_f64("size", &T::size),
        field("funds", &T::funds), field("stp", &T::stp), field("stop", &T::stop),
        field("stop_price", &T::stop_price).alias("stopPrice"),
        field("time_in_force", &T::time_in_force).alias("timeInForce"),
        field("cancel_after", &T::cancel_after).alias("cancelAfter"),
        field("post_only", &T::post_only).alias("postOnly"), field("hidden", &T::hidden),
        field("iceberge", &T::iceberge), field("iceberg", &T::iceberg),
        field("visible_size", &T::visible_size).alias("visibleSize"), field("channel", &T::channel),
        field("id", &T::id), field("status", &T::status), field("fail_msg", &T::fail_msg).alias("failMsg"),
        field("client_order_id", &T::client_order_id).alias("clientOid"));
};

template <>
struct Codec<kucoin_spot_models::GetBalanceResult> : RecordCodec<kucoin_spot_models::GetBalanceResult> {
    using T = kucoin_spot_models::GetBalanceResult;
    static constexpr std::string_view name = "GetBalanceResult";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("currency", &T::currency), field("account_type", &T::account_type).alias("type"),
        field("balance", &T::balance).read_with(kucoin_lenient_f64),
        field("available", &T::available).read_with(kucoin_lenient_f64),
        field("holds", &T::holds).read_with(kucoin_lenient_f64));
};

template <>
struct Codec<kucoin_spot_models::Level> : RecordCodec<kucoin_spot_models::Level> {
    using T = kucoin_spot_models::Level;
    static constexpr std::string_view name = "Level";
    static constexpr bool tuple = true;
    static constexpr auto fields =
        std::make_tuple(field("0", &T::price)
                            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string)
                            .write_with(&zv_core::utils::deserializer::serialize_f64_as_string),
                        field("1", &T::size)
                            .read_with(&zv_core::utils::deserializer::deserialize_f64_from_string)
                            .write_with(&zv_core::utils::deserializer::serialize_f64_as_string));
};

template <>
struct Codec<kucoin_spot_models::OrderBookSnapshot> : RecordCodec<kucoin_spot_models::OrderBookSnapshot> {
    using T = kucoin_spot_models::OrderBookSnapshot;
    static constexpr std::string_view name = "OrderBookSnapshot";
    static constexpr auto fields = std::make_tuple(
        field("sequence", &T::sequence).read_with(&zv_core::utils::deserializer::deserialize_string_or_u64),
        field("time", &T::time), field("bids", &T::bids), field("asks", &T::asks));
};

template <>
struct Codec<kucoin_spot_models::MarginInfo> : RecordCodec<kucoin_spot_models::MarginInfo> {
    using T = kucoin_spot_models::MarginInfo;
    static constexpr std::string_view name = "MarginInfo";
    static constexpr auto fields = std::make_tuple(
        field("currency", &T::currency),
        field("total_balance", &T::total_balance).alias("totalBalance").read_with(kucoin_lenient_f64),
        field("available_balance", &T::available_balance).alias("availableBalance").read_with(kucoin_lenient_f64),
        field("hold_balance", &T::hold_balance).alias("holdBalance").read_with(kucoin_lenient_f64),
        field("liability", &T::liability).read_with(kucoin_lenient_f64),
        field("max_borrow_size", &T::max_borrow_size).alias("maxBorrowSize").read_with(kucoin_lenient_f64));
};

template <>
struct Codec<kucoin_spot_models::MarginAccountInfo> : RecordCodec<kucoin_spot_models::MarginAccountInfo> {
    using T = kucoin_spot_models::MarginAccountInfo;
    static constexpr std::string_view name = "MarginAccountInfo";
    static constexpr auto fields =
        std::make_tuple(field("debt_ratio", &T::debt_ratio).alias("debtRatio"), field("accounts", &T::accounts));
};

template <>
struct Codec<kucoin_spot_models::InterestRateData> : RecordCodec<kucoin_spot_models::InterestRateData> {
    using T = kucoin_spot_models::InterestRateData;
    static constexpr std::string_view name = "InterestRateData";
    static constexpr auto fields = std::make_tuple(
        field("currency", &T::currency), field("purchase_enable", &T::purchase_enable).alias("purchaseEnable"),
        field("redeem_enable", &T::redeem_enable).alias("redeemEnable"),
        field("auto_purchase_enable", &T::auto_purchase_enable).alias("autoPurchaseEnable"),
        field("increment", &T::increment).read_with(kucoin_lenient_f64),
        field("min_purchase_size", &T::min_purchase_size).alias("minPurchaseSize").read_with(kucoin_lenient_f64),
        field("min_interest_rate", &T::min_interest_rate).alias("minInterestRate").read_with(kucoin_lenient_f64),
        field("max_interest_rate", &T::max_interest_rate).alias("maxInterestRate").read_with(kucoin_lenient_f64),
        field("interest_increment", &T::interest_increment).alias("interestIncrement").read_with(kucoin_lenient_f64),
        field("max_purchase_size", &T::max_purchase_size).alias("maxPurchaseSize").read_with(kucoin_lenient_f64),
        field("market_interest_rate", &T::market_interest_rate)
            .alias("marketInterestRate")
            .read_with(kucoin_lenient_f64));
};

}  // namespace base::json
