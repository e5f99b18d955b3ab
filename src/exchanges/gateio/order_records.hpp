#pragma once
// Gate.io's order answers as the clients read them, field by field: what names the order and
// what the unified order is made of is required, members that only describe (the user id, the
// fee rates, the referral rebate) may be absent, a repeated key fails. Sizes (size, left,
// iceberg) read as numbers or numeric texts, fractions included: the exchange sends texts to
// clients of its decimal sizes and fractions of a contract on decimal contracts. A record read
// from an answer becomes the unified order's orig in its written form (price as text, time in
// force as "GTC", "PostOnly", ...): the USDT futures market's with its keys in the record's
// order, every other market's in key order.
//
// One record shape per market family, named by the operation whose answer it reads:
// - futures (USDT and BTC settled): 23 fields; placement and amendment answers carry their
//   status under "order_status" (also read as "status"), open orders and cancel answers under
//   "status", with their own field order;
// - futures trigger orders (price_orders): the order to place ("initial") and its trigger;
// - options: 15 fields, the status under "order_status" (also read as "status");
// - spot and spot margin: 25 fields, the order type under "order_type" (also read as "type");
// - a spot batch cancel: one outcome per order, 6 fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/json/json.hpp"
#include "exchanges/shared/sorted_record.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::gateio {

/// Which answer an order record reads.
enum class OrderAnswer : std::uint8_t { Create, Replace, Get, Cancel };

/// A futures order of the USDT market (`Inverse` false) or the BTC market. The USDT market
/// writes its keys in its own order, the BTC market in key order.
template <OrderAnswer Answer, bool Inverse = false>
struct FuturesOrderResult {
    static constexpr bool status_first = Answer == OrderAnswer::Create || Answer == OrderAnswer::Replace;
    static constexpr bool sorted = Inverse;

    std::uint64_t id = 0;
    std::optional<std::uint64_t> user;
    double create_time = 0.0;
    std::optional<double> finish_time;
    std::optional<std::string> finish_as;
    std::string status;
    std::string contract;
    double size = 0.0;
    double iceberg = 0.0;
    double price = 0.0;
    std::optional<bool> close;
    bool is_close = false;
    std::optional<bool> reduce_only;
    bool is_reduce_only = false;
    bool is_liq = false;
    zv_core::TimeInForce tif = zv_core::TimeInForce::GTC;
    double left = 0.0;
    std::string fill_price;
    std::string text;
    std::optional<std::string> tkfr;
    std::optional<std::string> mkfr;
    std::optional<std::uint64_t> refu;
    std::optional<std::string> auto_size;
};

/// The order a trigger order places when it fires: a size of 0 closes the whole position.
struct TriggerOrderInitial {
    std::string contract;
    double size = 0.0;
    double price = 0.0;
    zv_core::TimeInForce tif = zv_core::TimeInForce::GTC;
    std::string text;
    bool is_reduce_only = false;
    bool is_close = false;
    std::optional<std::string> auto_size;
};

/// When a trigger order fires: rule 1 when the price reaches `price` from below, 2 from above.
struct TriggerOrderTrigger {
    std::uint64_t strategy_type = 0;
    std::uint64_t price_type = 0;
    double price = 0.0;
    std::uint64_t rule = 0;
    std::uint64_t expiration = 0;
};

/// A trigger order of the USDT futures market (futures/usdt/price_orders), as its placement,
/// list and cancel answers carry it. Counts and times read as numbers or numeric texts.
struct TriggerOrderResult {
    std::uint64_t id = 0;
    std::optional<std::uint64_t> user;
    TriggerOrderInitial initial;
    TriggerOrderTrigger trigger;
    std::string status;
    std::optional<std::string> finish_as;
    std::optional<std::string> reason;
    std::optional<std::string> order_type;
    std::optional<double> create_time;
    std::optional<double> finish_time;
    /// The order its trigger placed, once it fired ("trade_id"); 0 before.
    std::uint64_t trade_id = 0;
    /// The order an order take-profit/stop-loss belongs to ("me_order_id"); 0 for none.
    std::uint64_t me_order_id = 0;
};

/// An option order.
template <OrderAnswer Answer>
struct OptionOrderResult {
    std::uint64_t id = 0;
    std::uint64_t create_time = 0;
    std::optional<std::uint64_t> finish_time;
    std::optional<std::string> finish_as;
    std::string status;
    std::string contract;
    double size = 0.0;
    std::uint64_t iceberg = 0;
    double price = 0.0;
    bool is_close = false;
    bool is_liq = false;
    zv_core::TimeInForce tif = zv_core::TimeInForce::GTC;
    std::int64_t left = 0;
    double fill_price = 0.0;
    std::string text;
};

/// A spot (or spot-margin) order; fees and filled amounts stay the exchange's text.
template <OrderAnswer Answer>
struct SpotOrderResult {
    std::string id;
    std::string text;
    std::string create_time;
    std::string update_time;
    std::uint64_t create_time_ms = 0;
    std::uint64_t update_time_ms = 0;
    std::string currency_pair;
    std::string status;
    zv_core::OrderType order_type = zv_core::OrderType::limit();
    std::string account;
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    std::string iceberg;
    double amount = 0.0;
    double price = 0.0;
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    std::string left;
    std::string filled_total;
    std::optional<std::string> avg_deal_price;
    std::string fee;
    std::string fee_currency;
    std::string point_fee;
    std::string gt_fee;
    bool gt_discount = false;
    std::string rebated_fee;
    std::string rebated_fee_currency;
};

/// The outcome of cancelling one order of a spot batch.
struct CancelBatchOrderResult {
    std::string id;
    bool succeeded = false;
    std::string currency_pair;
    std::string label;
    std::string message;
    std::string account;
};

namespace order_records_detail {

constexpr std::string_view answer_name(OrderAnswer answer) {
    switch (answer) {
        case OrderAnswer::Create: return "CreateOrderResult";
        case OrderAnswer::Replace: return "ReplaceOrderResult";
        case OrderAnswer::Get: return "GetOrderResult";
        default: return "CancelOrderResult";
    }
}

inline constexpr auto number_or_text = &zv_core::utils::deserializer::deserialize_string_or_float;
inline constexpr auto u64_or_text = &zv_core::utils::deserializer::deserialize_string_or_u64;
inline constexpr auto optional_number_or_text = &zv_core::utils::deserializer::deserialize_optional_string_or_float;
inline constexpr auto as_text = &zv_core::utils::deserializer::serialize_f64_as_string;
inline constexpr auto optional_as_text = &zv_core::utils::deserializer::serialize_optional_f64_as_string;

}  // namespace order_records_detail

}  // namespace zv_exchanges::gateio

template <zv_exchanges::gateio::OrderAnswer Answer, bool Inverse>
struct base::json::Codec<zv_exchanges::gateio::FuturesOrderResult<Answer, Inverse>>
    : std::conditional_t<Inverse,
                         zv_exchanges::json_fields::SortedRecordCodec<zv_exchanges::gateio::FuturesOrderResult<Answer, Inverse>>,
                         base::json::RecordCodec<zv_exchanges::gateio::FuturesOrderResult<Answer, Inverse>>> {
    using T = zv_exchanges::gateio::FuturesOrderResult<Answer, Inverse>;
    static constexpr std::string_view name = zv_exchanges::gateio::order_records_detail::answer_name(Answer);

    static constexpr auto make_fields() {
        namespace d = zv_exchanges::gateio::order_records_detail;
        const auto id = base::json::field("id", &T::id);
        const auto user = base::json::field("user", &T::user);
        const auto create_time = base::json::field("create_time", &T::create_time);
        const auto finish_time = base::json::field("finish_time", &T::finish_time)
                                     .read_with(d::optional_number_or_text)
                                     .write_with(d::optional_as_text)
                                     .defaulted();
        const auto finish_as = base::json::field("finish_as", &T::finish_as);
        const auto contract = base::json::field("contract", &T::contract);
        const auto size = base::json::field("size", &T::size).read_with(d::number_or_text);
        const auto iceberg = base::json::field("iceberg", &T::iceberg).read_with(d::number_or_text);
        const auto price = base::json::field("price", &T::price).read_with(d::number_or_text).write_with(d::as_text);
        const auto close = base::json::field("close", &T::close);
        const auto is_close = base::json::field("is_close", &T::is_close);
        const auto reduce_only = base::json::field("reduce_only", &T::reduce_only);
        const auto is_reduce_only = base::json::field("is_reduce_only", &T::is_reduce_only);
        const auto is_liq = base::json::field("is_liq", &T::is_liq);
        const auto tif = base::json::field("tif", &T::tif);
        const auto left = base::json::field("left", &T::left).read_with(d::number_or_text);
        const auto fill_price = base::json::field("fill_price", &T::fill_price);
        const auto text = base::json::field("text", &T::text);
        const auto tkfr = base::json::field("tkfr", &T::tkfr);
        const auto mkfr = base::json::field("mkfr", &T::mkfr);
        const auto refu = base::json::field("refu", &T::refu);
        const auto auto_size = base::json::field("auto_size", &T::auto_size);
        if constexpr (T::status_first) {
            const auto status = base::json::field("order_status", &T::status).alias("status");
            return std::make_tuple(id, user, create_time, finish_time, finish_as, status, contract, size, iceberg,
                                   price, close, is_close, reduce_only, is_reduce_only, is_liq, tif, left, fill_price,
                                   text, tkfr, mkfr, refu, auto_size);
        } else {
            const auto status = base::json::field("status", &T::status);
            return std::make_tuple(id, user, contract, create_time, size, iceberg, left, price, fill_price, mkfr, tkfr,
                                   tif, refu, is_reduce_only, reduce_only, close, is_close, is_liq, text, status,
                                   finish_time, finish_as, auto_size);
        }
    }
    static constexpr auto fields = make_fields();
};

template <>
struct base::json::Codec<zv_exchanges::gateio::TriggerOrderInitial>
    : base::json::RecordCodec<zv_exchanges::gateio::TriggerOrderInitial> {
    using T = zv_exchanges::gateio::TriggerOrderInitial;
    static constexpr std::string_view name = "TriggerOrderInitial";
    static constexpr auto fields = [] {
        namespace d = zv_exchanges::gateio::order_records_detail;
        return std::make_tuple(
            base::json::field("contract", &T::contract), base::json::field("size", &T::size).read_with(d::number_or_text),
            base::json::field("price", &T::price).read_with(d::number_or_text).write_with(d::as_text),
            base::json::field("tif", &T::tif).defaulted(), base::json::field("text", &T::text).defaulted(),
            base::json::field("is_reduce_only", &T::is_reduce_only).defaulted(),
            base::json::field("is_close", &T::is_close).defaulted(), base::json::field("auto_size", &T::auto_size));
    }();
};

template <>
struct base::json::Codec<zv_exchanges::gateio::TriggerOrderTrigger>
    : base::json::RecordCodec<zv_exchanges::gateio::TriggerOrderTrigger> {
    using T = zv_exchanges::gateio::TriggerOrderTrigger;
    static constexpr std::string_view name = "TriggerOrderTrigger";
    static constexpr auto fields = [] {
        namespace d = zv_exchanges::gateio::order_records_detail;
        return std::make_tuple(
            base::json::field("strategy_type", &T::strategy_type).read_with(d::u64_or_text).defaulted(),
            base::json::field("price_type", &T::price_type).read_with(d::u64_or_text).defaulted(),
            base::json::field("price", &T::price).read_with(d::number_or_text).write_with(d::as_text),
            base::json::field("rule", &T::rule).read_with(d::u64_or_text),
            base::json::field("expiration", &T::expiration).read_with(d::u64_or_text).defaulted());
    }();
};

template <>
struct base::json::Codec<zv_exchanges::gateio::TriggerOrderResult>
    : base::json::RecordCodec<zv_exchanges::gateio::TriggerOrderResult> {
    using T = zv_exchanges::gateio::TriggerOrderResult;
    static constexpr std::string_view name = "TriggerOrderResult";
    static constexpr auto fields = [] {
        namespace d = zv_exchanges::gateio::order_records_detail;
        return std::make_tuple(
            base::json::field("id", &T::id).read_with(d::u64_or_text),
            base::json::field("user", &T::user),
            base::json::field("initial", &T::initial), base::json::field("trigger", &T::trigger),
            base::json::field("status", &T::status), base::json::field("finish_as", &T::finish_as),
            base::json::field("reason", &T::reason), base::json::field("order_type", &T::order_type),
            base::json::field("create_time", &T::create_time).read_with(d::optional_number_or_text).defaulted(),
            base::json::field("finish_time", &T::finish_time).read_with(d::optional_number_or_text).defaulted(),
            base::json::field("trade_id", &T::trade_id).read_with(d::u64_or_text).defaulted(),
            base::json::field("me_order_id", &T::me_order_id).read_with(d::u64_or_text).defaulted());
    }();
};

template <zv_exchanges::gateio::OrderAnswer Answer>
struct base::json::Codec<zv_exchanges::gateio::OptionOrderResult<Answer>>
    : zv_exchanges::json_fields::SortedRecordCodec<zv_exchanges::gateio::OptionOrderResult<Answer>> {
    using T = zv_exchanges::gateio::OptionOrderResult<Answer>;
    static constexpr std::string_view name = zv_exchanges::gateio::order_records_detail::answer_name(Answer);

    static constexpr auto make_fields() {
        namespace d = zv_exchanges::gateio::order_records_detail;
        return std::make_tuple(
            base::json::field("id", &T::id), base::json::field("create_time", &T::create_time),
            base::json::field("finish_time", &T::finish_time)
                .read_with(&zv_core::utils::deserializer::deserialize_optional_string_or_u64)
                .write_with(&zv_core::utils::deserializer::serialize_optional_u64_as_string)
                .defaulted(),
            base::json::field("finish_as", &T::finish_as),
            base::json::field("order_status", &T::status).alias("status"), base::json::field("contract", &T::contract),
            base::json::field("size", &T::size), base::json::field("iceberg", &T::iceberg),
            base::json::field("price", &T::price).read_with(d::number_or_text).write_with(d::as_text),
            base::json::field("is_close", &T::is_close), base::json::field("is_liq", &T::is_liq),
            base::json::field("tif", &T::tif), base::json::field("left", &T::left),
            base::json::field("fill_price", &T::fill_price).read_with(d::number_or_text).write_with(d::as_text),
            base::json::field("text", &T::text));
    }
    static constexpr auto fields = make_fields();
};

template <zv_exchanges::gateio::OrderAnswer Answer>
struct base::json::Codec<zv_exchanges::gateio::SpotOrderResult<Answer>>
    : zv_exchanges::json_fields::SortedRecordCodec<zv_exchanges::gateio::SpotOrderResult<Answer>> {
    using T = zv_exchanges::gateio::SpotOrderResult<Answer>;
    static constexpr std::string_view name = zv_exchanges::gateio::order_records_detail::answer_name(Answer);

    static constexpr auto make_fields() {
        namespace d = zv_exchanges::gateio::order_records_detail;
        return std::make_tuple(
            base::json::field("id", &T::id), base::json::field("text", &T::text),
            base::json::field("create_time", &T::create_time), base::json::field("update_time", &T::update_time),
            base::json::field("create_time_ms", &T::create_time_ms),
            base::json::field("update_time_ms", &T::update_time_ms),
            base::json::field("currency_pair", &T::currency_pair), base::json::field("status", &T::status),
            base::json::field("order_type", &T::order_type).alias("type"), base::json::field("account", &T::account),
            base::json::field("side", &T::side), base::json::field("iceberg", &T::iceberg),
            base::json::field("amount", &T::amount).read_with(d::number_or_text).write_with(d::as_text),
            base::json::field("price", &T::price).read_with(d::number_or_text).write_with(d::as_text),
            base::json::field("time_in_force", &T::time_in_force), base::json::field("left", &T::left),
            base::json::field("filled_total", &T::filled_total),
            base::json::field("avg_deal_price", &T::avg_deal_price), base::json::field("fee", &T::fee),
            base::json::field("fee_currency", &T::fee_currency), base::json::field("point_fee", &T::point_fee),
            base::json::field("gt_fee", &T::gt_fee), base::json::field("gt_discount", &T::gt_discount),
            base::json::field("rebated_fee", &T::rebated_fee),
            base::json::field("rebated_fee_currency", &T::rebated_fee_currency));
    }
    static constexpr auto fields = make_fields();
};

template <>
struct base::json::Codec<zv_exchanges::gateio::CancelBatchOrderResult>
    : zv_exchanges::json_fields::SortedRecordCodec<zv_exchanges::gateio::CancelBatchOrderResult> {
    using T = zv_exchanges::gateio::CancelBatchOrderResult;
    static constexpr std::string_view name = "CancelBatchOrderResult";
    static constexpr auto fields = std::make_tuple(
        base::json::field("id", &T::id), base::json::field("succeeded", &T::succeeded),
        base::json::field("currency_pair", &T::currency_pair), base::json::field("label", &T::label).defaulted(),
        base::json::field("message", &T::message).defaulted(), base::json::field("account", &T::account).defaulted());
};
