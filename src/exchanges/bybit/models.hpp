#pragma once
// Bybit v5 wire records shared by every Bybit market: the REST answer envelope, the private
// websocket envelope, and the records of orders, positions, balances, tickers, order books,
// instruments, batch results and spot-margin collateral. Members are named after their JSON
// keys in snake case; the codecs below give each key, its reader and what an absent key does.
//
// Every record reads from an object (keys in any order, unknown keys skipped, a key twice
// refused) or from an array of its values in declaration order; the failures are the JSON
// reader's own. Only the order results, the batch items and the instrument records are written.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json/json.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::bybit::models {

// ---- envelopes ---------------------------------------------------------------------------------

/// The envelope of every v5 REST answer around its endpoint's record.
template <class T>
struct Response {
    std::int32_t ret_code = 0;
    std::string ret_msg;
    T result{};
    std::unordered_map<std::string, base::json::Value> ret_ext_info;
    std::uint64_t time = 0;
};

struct Position;

/// A message pushed on the private stream; `data` holds position records.
struct PrivateWsResponse {
    std::string id;
    std::string topic;
    std::uint64_t creation_time = 0;
    std::vector<Position> data;

    /// PrivateWsResponse { id: "..", topic: "..", creation_time: 1, data: [Position { .. }] }
    std::string debug() const;
};

// ---- single-order results ----------------------------------------------------------------------

struct CreateOrderResult {
    std::string order_id;
    std::string order_link_id;
    bool operator==(const CreateOrderResult&) const = default;
};
struct ReplaceOrderResult {
    std::string order_id;
    std::string order_link_id;
    bool operator==(const ReplaceOrderResult&) const = default;
};
struct CancelOrderResult {
    std::string order_id;
    std::string order_link_id;
    bool operator==(const CancelOrderResult&) const = default;
};

/// The cancel-all answer: the orders Bybit names, and "success", "1" when it cancelled them and
/// "0" when it failed.
struct CancelAllResult {
    std::vector<CancelOrderResult> list;
    std::optional<std::string> success;
};

// ---- spot-margin collateral --------------------------------------------------------------------

struct GetCollateralInfo {
    std::string currency;
    double hourly_borrow_rate = 0.0;
    double max_borrowing_amount = 0.0;
    std::string free_borrowing_amount;
    double free_borrowing_limit = 0.0;
    double free_borrow_amount = 0.0;
    double borrow_amount = 0.0;
    double available_to_borrow = 0.0;
    bool borrowable = false;
    std::string borrow_usage_rate;
    bool margin_collateral = false;
    bool collateral_switch = false;
    double collateral_ratio = 0.0;
};

struct CollateralInfoList {
    std::vector<GetCollateralInfo> list;
};

// ---- open orders -------------------------------------------------------------------------------

struct GetOrderData {
    std::string order_id;
    std::string order_link_id;
    std::string block_trade_id;
    std::string symbol;
    std::optional<double> price;  // none for the empty text (a conditional market order)
    double qty = 0.0;
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    std::string is_leverage;
    std::uint64_t position_idx = 0;
    std::string order_status;
    std::string cancel_type;
    std::string reject_reason;
    std::optional<double> avg_price;
    std::optional<double> leaves_qty;
    std::optional<double> leaves_value;
    std::optional<double> cum_exec_qty;
    std::optional<double> cum_exec_value;
    std::optional<double> cum_exec_fee;
    zv_core::TimeInForce time_in_force = zv_core::TimeInForce::GTC;
    zv_core::OrderType order_type = zv_core::OrderType::market();
    std::string stop_order_type;
    std::optional<double> order_iv;
    std::optional<double> trigger_price;
    std::optional<double> take_profit;
    std::optional<double> stop_loss;
    std::string tp_trigger_by;
    std::string sl_trigger_by;
    std::uint64_t trigger_direction = 0;
    std::string trigger_by;
    std::optional<double> last_price_on_created;
    bool reduce_only = false;
    bool close_on_trigger = false;
    std::uint64_t created_time = 0;
    std::uint64_t updated_time = 0;
    /// The unit of a spot market order's "qty" ("baseCoin", "quoteCoin"); empty or none for the
    /// others.
    std::optional<std::string> market_unit;

    bool operator==(const GetOrderData&) const = default;
};

/// One page of open orders; `next_page_cursor` asks for the next page.
struct GetOrderResult {
    std::string next_page_cursor;
    std::string category;
    std::vector<GetOrderData> list;

    bool operator==(const GetOrderResult&) const = default;
};

// ---- positions ---------------------------------------------------------------------------------

/// A position as the private stream pushes it.
struct Position {
    std::uint8_t position_index = 0;
    std::uint8_t trade_mode = 0;
    std::uint64_t risk_id = 0;
    std::optional<double> risk_limit_value;
    std::string symbol;
    std::string side;
    double size = 0.0;
    double entry_price = 0.0;
    double mark_price = 0.0;
    std::optional<double> leverage;
    double position_value = 0.0;
    std::optional<double> position_balance;
    std::optional<std::uint8_t> auto_add_margin;
    std::optional<double> position_im;
    std::optional<double> position_mm;
    std::optional<double> take_profit;
    std::optional<double> stop_loss;
    std::optional<double> trailing_stop;
    double unrealised_pnl = 0.0;
    double cum_realised_pnl = 0.0;
    std::uint64_t created_time = 0;
    std::uint64_t updated_time = 0;
    std::string tpsl_mode;
    std::optional<double> liquidation_price;
    std::optional<double> bankruptcy_price;
    std::optional<std::string> category;
    std::string position_status;

    /// An absent category counts as linear.
    bool is_linear() const { return !category || *category == "linear"; }
    bool is_inverse() const { return category && *category == "inverse"; }
    bool is_option() const { return category && *category == "option"; }

    /// Position { position_index: 0, .., position_status: "Normal" }
    std::string debug() const;
    bool operator==(const Position&) const = default;
};

/// One position of the REST position list.
struct PositionInfo {
    std::uint8_t position_index = 0;
    std::uint8_t trade_mode = 0;
    std::uint64_t risk_id = 0;
    std::optional<double> risk_limit_value;
    std::string symbol;
    std::string side;
    double size = 0.0;
    std::optional<double> mark_price;
    std::optional<double> average_entry_price;
    std::optional<double> leverage;
    std::optional<double> position_value;
    std::optional<std::uint8_t> auto_add_margin;
    std::optional<double> position_im;
    std::optional<double> position_mm;
    std::optional<double> take_profit;
    std::optional<double> stop_loss;
    std::optional<double> trailing_stop;
    std::optional<double> unrealised_pnl;
    std::optional<double> cum_realised_pnl;
    std::optional<std::uint64_t> created_time;
    std::optional<std::uint64_t> updated_time;
    std::string tpsl_mode;
    std::optional<double> liquidation_price;
    std::optional<double> bankruptcy_price;
    std::optional<std::string> position_status;
};

struct GetPositionResult {
    std::string next_page_cursor;
    std::string category;
    std::vector<PositionInfo> list;
};

// ---- instruments -------------------------------------------------------------------------------

/// A list of records under its category.
template <class Item>
struct CategoryList {
    std::string category;
    std::vector<Item> list;
    bool operator==(const CategoryList&) const = default;
};

struct GetLinearLeverageFilter {
    double min_leverage = 0.0;
    double max_leverage = 0.0;
    double leverage_step = 0.0;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetLinearLeverageFilter&) const = default;
};
struct GetLinearPriceFilter {
    double min_price = 0.0;
    double max_price = 0.0;
    double tick_size = 0.0;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetLinearPriceFilter&) const = default;
};
struct GetLinearLotSizeFilter {
    double max_order_qty = 0.0;
    double min_order_qty = 0.0;
    double qty_step = 0.0;
    double post_only_max_order_qty = 0.0;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetLinearLotSizeFilter&) const = default;
};
struct GetFuturesSymbolData {
    std::string symbol;
    std::string contract_type;
    std::string status;
    std::string base_coin;
    std::string quote_coin;
    std::uint64_t launch_time = 0;
    double delivery_time = 0.0;
    std::string delivery_fee_rate;
    double price_scale = 0.0;
    GetLinearLeverageFilter leverage_filter;
    GetLinearPriceFilter price_filter;
    GetLinearLotSizeFilter lot_size_filter;
    bool unified_margin_trade = false;
    std::uint64_t funding_interval = 0;
    std::string settle_coin;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetFuturesSymbolData&) const = default;
};
using GetFuturesSymbolResult = CategoryList<GetFuturesSymbolData>;

struct GetSpotLotSizeFilter {
    double base_precision = 0.0;
    double quote_precision = 0.0;
    double min_order_qty = 0.0;
    double max_order_qty = 0.0;
    double min_order_amt = 0.0;
    double max_order_amt = 0.0;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetSpotLotSizeFilter&) const = default;
};
struct GetSpotPriceFilter {
    double tick_size = 0.0;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetSpotPriceFilter&) const = default;
};
struct GetSpotSymbolData {
    std::string symbol;
    std::string base_coin;
    std::string quote_coin;
    std::string innovation;
    std::string status;
    GetSpotLotSizeFilter lot_size_filter;
    GetSpotPriceFilter price_filter;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetSpotSymbolData&) const = default;
};
using GetSpotSymbolResult = CategoryList<GetSpotSymbolData>;

struct GetOptionPriceFilter {
    double min_price = 0.0;
    double max_price = 0.0;
    double tick_size = 0.0;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetOptionPriceFilter&) const = default;
};
struct GetOptionLotSizeFilter {
    double max_order_qty = 0.0;
    double min_order_qty = 0.0;
    double qty_step = 0.0;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetOptionLotSizeFilter&) const = default;
};
struct GetOptionSymbolData {
    std::string symbol;
    std::string options_type;
    std::string status;
    std::string base_coin;
    std::string quote_coin;
    std::uint64_t launch_time = 0;
    double delivery_time = 0.0;
    std::string delivery_fee_rate;
    GetOptionPriceFilter price_filter;
    GetOptionLotSizeFilter lot_size_filter;
    std::string settle_coin;
    std::string debug(bool pretty = false) const;
    bool operator==(const GetOptionSymbolData&) const = default;
};
using GetOptionSymbolResult = CategoryList<GetOptionSymbolData>;

// ---- order book --------------------------------------------------------------------------------

/// One price level: [price, quantity], both as numeric texts.
struct Level {
    double price = 0.0;
    double quantity = 0.0;
    bool operator==(const Level&) const = default;
};

struct OrderBookSnapShotData {
    std::string s;
    std::vector<Level> b;
    std::vector<Level> a;
    std::uint64_t u = 0;
    std::uint64_t ts = 0;
};

// ---- unified-account balance -------------------------------------------------------------------

struct GetBalanceData {
    std::string coin;
    std::optional<double> equity;
    std::optional<double> usd_value;
    std::optional<double> wallet_balance;
    std::optional<double> borrow_amount;
    std::optional<double> available_to_borrow;
    /// Empty on unified accounts since January 2025; it, "totalOrderIM" and "totalPositionIM"
    /// may be left out (no number).
    std::optional<double> available_to_withdraw;
    std::optional<double> accrued_interest;
    std::optional<double> total_order_im;
    std::optional<double> total_position_im;
    std::optional<double> total_position_mm;
    std::optional<double> unrealised_pnl;
    std::optional<double> cum_realised_pnl;
    std::optional<std::string> bonus;
    /// Held by open spot orders; absent in older answers (none held).
    std::optional<double> locked;
};

struct GetBalanceFullData {
    std::string account_type;
    std::optional<double> account_im_rate;
    std::optional<double> account_mm_rate;
    std::optional<double> total_equity;
    std::optional<double> total_wallet_balance;
    std::optional<double> total_margin_balance;
    std::optional<double> total_available_balance;
    std::optional<double> total_perp_upl;
    std::optional<double> total_initial_margin;
    std::optional<double> total_maintenance_margin;
    std::vector<GetBalanceData> coin;
};

struct GetBalanceResult {
    std::vector<GetBalanceFullData> list;
};

// ---- tickers -----------------------------------------------------------------------------------

struct RecentFundingRate {
    std::string symbol;
    double last_price = 0.0;
    double index_price = 0.0;
    double mark_price = 0.0;
    double prev_price_24h = 0.0;
    double price_24h_pcnt = 0.0;
    double high_price_24h = 0.0;
    double low_price_24h = 0.0;
    double prev_price_1h = 0.0;
    double open_interest = 0.0;
    double open_interest_value = 0.0;
    double turnover_24h = 0.0;
    double volume_24h = 0.0;
    double funding_rate = 0.0;
    std::uint64_t next_funding_time = 0;
    std::string predicted_delivery_price;
    std::string basis_rate;
    std::string delivery_fee_rate;
    std::string delivery_time;
    std::string basis;
    double ask1_size = 0.0;
    double bid1_price = 0.0;
    double ask1_price = 0.0;
    double bid1_size = 0.0;
};

using GetFundingRateResult = CategoryList<RecentFundingRate>;

// ---- batch results -----------------------------------------------------------------------------

struct CreateBatchOrderResult {
    std::string order_id;
    std::string order_link_id;
    std::string category;
    std::string symbol;
    std::string create_at;
    bool operator==(const CreateBatchOrderResult&) const = default;
};
struct ReplaceBatchOrderResult {
    std::string order_id;
    std::string order_link_id;
    std::string category;
    std::string symbol;
    bool operator==(const ReplaceBatchOrderResult&) const = default;
};
struct CancelBatchOrderResult {
    std::string order_id;
    std::string order_link_id;
    std::string category;
    std::string symbol;
    bool operator==(const CancelBatchOrderResult&) const = default;
};
struct CreateBatchOrderInfo {
    std::vector<CreateBatchOrderResult> list;
};
struct ReplaceBatchOrderInfo {
    std::vector<ReplaceBatchOrderResult> list;
};
struct CancelBatchOrderInfo {
    std::vector<CancelBatchOrderResult> list;
};
/// A batch answer's list as it comes, each element read as its record on its own: one that does
/// not read must not hide the others, which the exchange took.
struct BatchElements {
    std::vector<base::json::Value> list;
};

}  // namespace zv_exchanges::bybit::models

// ---- codecs ------------------------------------------------------------------------------------

namespace zv_exchanges::bybit::models::readers {
namespace d = zv_core::utils::deserializer;
inline constexpr auto str_or_f64 = &d::deserialize_string_or_float;
inline constexpr auto opt_str_or_f64 = &d::deserialize_optional_string_or_float;
inline constexpr auto str_or_u64 = &d::deserialize_string_or_u64;
inline constexpr auto f64_text = &d::deserialize_f64_from_string;
inline constexpr auto opt_f64_text = &d::deserialize_optional_f64_from_string;
inline constexpr auto u64_text = &d::deserialize_u64_from_string;
inline constexpr auto opt_u64_text = &d::deserialize_optional_u64_from_string;
inline constexpr auto f64_as_text = &d::serialize_f64_as_string;
inline constexpr auto u64_as_text = &d::serialize_u64_as_string;
// Absent: the empty text, which the optional text readers take for none.
inline constexpr auto opt_f64_as_text = &d::serialize_optional_f64_as_text;
inline constexpr auto opt_u64_as_text = &d::serialize_optional_u64_as_text;

/// A number read from a text or a JSON number and written as a text, so that a stored record
/// reads back to the same value.
template <class Owner>
constexpr auto number_as_text(std::string_view key, double Owner::*member) {
    return base::json::field(key, member).read_with(str_or_f64).write_with(f64_as_text);
}
template <class Owner>
constexpr auto number_as_text(std::string_view key, std::uint64_t Owner::*member) {
    return base::json::field(key, member).read_with(str_or_u64).write_with(u64_as_text);
}
}  // namespace zv_exchanges::bybit::models::readers

namespace base::json {

namespace bybit_models = zv_exchanges::bybit::models;
namespace bybit_read = zv_exchanges::bybit::models::readers;

template <class R>
struct Codec<bybit_models::Response<R>> : RecordCodec<bybit_models::Response<R>> {
    using T = bybit_models::Response<R>;
    static constexpr std::string_view name = "Response";
    static constexpr auto fields = std::make_tuple(field("retCode", &T::ret_code), field("retMsg", &T::ret_msg),
                                                   field("result", &T::result), field("retExtInfo", &T::ret_ext_info),
                                                   field("time", &T::time));
};

template <>
struct Codec<bybit_models::PrivateWsResponse> : RecordCodec<bybit_models::PrivateWsResponse> {
    using T = bybit_models::PrivateWsResponse;
    static constexpr std::string_view name = "PrivateWsResponse";
    static constexpr auto fields = std::make_tuple(field("id", &T::id), field("topic", &T::topic),
                                                   field("creationTime", &T::creation_time), field("data", &T::data));
};

/// Records that are a bare list.
template <class T>
struct ListCodec : RecordCodec<T> {
    static constexpr auto fields = std::make_tuple(field("list", &T::list));
};
/// Records that are a list under its category.
template <class T>
struct CategoryListCodec : RecordCodec<T> {
    static constexpr auto fields = std::make_tuple(field("category", &T::category), field("list", &T::list));
};
/// One page of a listing: its category, its records and the cursor of the next page.
template <class T>
struct PageCodec : RecordCodec<T> {
    static constexpr auto fields = std::make_tuple(field("nextPageCursor", &T::next_page_cursor),
                                                   field("category", &T::category), field("list", &T::list));
};

/// The three single-order results share their two keys.
template <class T>
struct OrderIdsCodec : RecordCodec<T> {
    static constexpr auto fields =
        std::make_tuple(field("orderId", &T::order_id), field("orderLinkId", &T::order_link_id));
};
template <>
struct Codec<bybit_models::CreateOrderResult> : OrderIdsCodec<bybit_models::CreateOrderResult> {
    static constexpr std::string_view name = "CreateOrderResult";
};
template <>
struct Codec<bybit_models::ReplaceOrderResult> : OrderIdsCodec<bybit_models::ReplaceOrderResult> {
    static constexpr std::string_view name = "ReplaceOrderResult";
};
template <>
struct Codec<bybit_models::CancelOrderResult> : OrderIdsCodec<bybit_models::CancelOrderResult> {
    static constexpr std::string_view name = "CancelOrderResult";
};

template <>
struct Codec<bybit_models::CancelAllResult> : RecordCodec<bybit_models::CancelAllResult> {
    using T = bybit_models::CancelAllResult;
    static constexpr std::string_view name = "CancelAllResult";
    static constexpr auto fields =
        std::make_tuple(field("list", &T::list).defaulted(), field("success", &T::success));
};

template <>
struct Codec<bybit_models::GetCollateralInfo> : RecordCodec<bybit_models::GetCollateralInfo> {
    using T = bybit_models::GetCollateralInfo;
    static constexpr std::string_view name = "GetCollateralInfo";
    static constexpr auto fields = std::make_tuple(
        field("currency", &T::currency),
        field("hourlyBorrowRate", &T::hourly_borrow_rate).read_with(bybit_read::str_or_f64),
        field("maxBorrowingAmount", &T::max_borrowing_amount).read_with(bybit_read::str_or_f64),
        field("freeBorrowingAmount", &T::free_borrowing_amount),
        field("freeBorrowingLimit", &T::free_borrowing_limit).read_with(bybit_read::str_or_f64),
        field("freeBorrowAmount", &T::free_borrow_amount).read_with(bybit_read::str_or_f64),
        field("borrowAmount", &T::borrow_amount).read_with(bybit_read::str_or_f64),
        field("availableToBorrow", &T::available_to_borrow).read_with(bybit_read::str_or_f64),
        field("borrowable", &T::borrowable), field("borrowUsageRate", &T::borrow_usage_rate),
        field("marginCollateral", &T::margin_collateral), field("collateralSwitch", &T::collateral_switch),
        field("collateralRatio", &T::collateral_ratio).read_with(bybit_read::str_or_f64));
};
template <>
struct Codec<bybit_models::CollateralInfoList> : ListCodec<bybit_models::CollateralInfoList> {
    static constexpr std::string_view name = "CollateralInfoList";
};

template <>
struct Codec<bybit_models::GetOrderData> : RecordCodec<bybit_models::GetOrderData> {
    using T = bybit_models::GetOrderData;
    static constexpr std::string_view name = "GetOrderData";
    static constexpr auto fields = std::make_tuple(
        field("orderId", &T::order_id), field("orderLinkId", &T::order_link_id),
        field("blockTradeId", &T::block_trade_id), field("symbol", &T::symbol),
        field("price", &T::price).read_with(bybit_read::opt_str_or_f64).write_with(bybit_read::opt_f64_as_text),
        field("qty", &T::qty).read_with(bybit_read::str_or_f64), field("side", &T::side),
        field("isLeverage", &T::is_leverage), field("positionIdx", &T::position_idx),
        field("orderStatus", &T::order_status), field("cancelType", &T::cancel_type),
        field("rejectReason", &T::reject_reason), field("avgPrice", &T::avg_price).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("leavesQty", &T::leaves_qty).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("leavesValue", &T::leaves_value).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("cumExecQty", &T::cum_exec_qty).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("cumExecValue", &T::cum_exec_value).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("cumExecFee", &T::cum_exec_fee).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("timeInForce", &T::time_in_force), field("orderType", &T::order_type),
        field("stopOrderType", &T::stop_order_type),
        field("orderIv", &T::order_iv).read_with(bybit_read::opt_str_or_f64),
        field("triggerPrice", &T::trigger_price).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("takeProfit", &T::take_profit).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("stopLoss", &T::stop_loss).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("tpTriggerBy", &T::tp_trigger_by), field("slTriggerBy", &T::sl_trigger_by),
        field("triggerDirection", &T::trigger_direction).read_with(bybit_read::str_or_u64),
        field("triggerBy", &T::trigger_by),
        field("lastPriceOnCreated", &T::last_price_on_created).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("reduceOnly", &T::reduce_only), field("closeOnTrigger", &T::close_on_trigger),
        field("createdTime", &T::created_time).read_with(bybit_read::str_or_u64),
        field("updatedTime", &T::updated_time).read_with(bybit_read::str_or_u64),
        field("marketUnit", &T::market_unit));
};
template <>
struct Codec<bybit_models::GetOrderResult> : PageCodec<bybit_models::GetOrderResult> {
    static constexpr std::string_view name = "GetOrderResult";
};

// Keys an object may leave out are `defaulted`: an array that ends before them leaves them
// empty too, except "category", which an array must hold.
template <>
struct Codec<bybit_models::Position> : RecordCodec<bybit_models::Position> {
    using T = bybit_models::Position;
    static constexpr std::string_view name = "Position";
    static constexpr auto fields = std::make_tuple(
        field("positionIndex", &T::position_index).alias("positionIdx"), field("tradeMode", &T::trade_mode),
        field("riskId", &T::risk_id),
        field("riskLimitValue", &T::risk_limit_value).read_with(bybit_read::opt_str_or_f64).defaulted(),
        field("symbol", &T::symbol), field("side", &T::side), field("size", &T::size).read_with(bybit_read::f64_text).write_with(bybit_read::f64_as_text),
        field("entryPrice", &T::entry_price).read_with(bybit_read::f64_text).write_with(bybit_read::f64_as_text),
        field("markPrice", &T::mark_price).read_with(bybit_read::f64_text).write_with(bybit_read::f64_as_text),
        field("leverage", &T::leverage).read_with(bybit_read::opt_str_or_f64).defaulted(),
        field("positionValue", &T::position_value).read_with(bybit_read::f64_text).write_with(bybit_read::f64_as_text),
        field("positionBalance", &T::position_balance).read_with(bybit_read::opt_str_or_f64).defaulted(),
        field("autoAddMargin", &T::auto_add_margin).defaulted(),
        field("positionIm", &T::position_im).alias("positionIM").read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("positionMm", &T::position_mm).alias("positionMM").read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("takeProfit", &T::take_profit).read_with(bybit_read::opt_str_or_f64).defaulted(),
        field("stopLoss", &T::stop_loss).read_with(bybit_read::opt_str_or_f64).defaulted(),
        field("trailingStop", &T::trailing_stop).read_with(bybit_read::opt_str_or_f64).defaulted(),
        field("unrealisedPnl", &T::unrealised_pnl).read_with(bybit_read::f64_text).write_with(bybit_read::f64_as_text),
        field("cumRealisedPnl", &T::cum_realised_pnl).read_with(bybit_read::f64_text).write_with(bybit_read::f64_as_text),
        field("createdTime", &T::created_time).read_with(bybit_read::u64_text).write_with(bybit_read::u64_as_text),
        field("updatedTime", &T::updated_time).read_with(bybit_read::u64_text).write_with(bybit_read::u64_as_text), field("tpslMode", &T::tpsl_mode),
        field("liquidationPrice", &T::liquidation_price)
            .alias("liqPrice")
            .read_with(bybit_read::opt_str_or_f64)
            .defaulted(),
        field("bankruptcyPrice", &T::bankruptcy_price)
            .alias("bustPrice")
            .read_with(bybit_read::opt_str_or_f64)
            .defaulted(),
        field("category", &T::category), field("positionStatus", &T::position_status));
};

template <>
struct Codec<bybit_models::PositionInfo> : RecordCodec<bybit_models::PositionInfo> {
    using T = bybit_models::PositionInfo;
    static constexpr std::string_view name = "PositionInfo";
    static constexpr auto fields = std::make_tuple(
        field("positionIndex", &T::position_index).alias("positionIdx"), field("tradeMode", &T::trade_mode),
        field("riskId", &T::risk_id), field("riskLimitValue", &T::risk_limit_value).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("symbol", &T::symbol), field("side", &T::side), field("size", &T::size).read_with(bybit_read::f64_text).write_with(bybit_read::f64_as_text),
        field("markPrice", &T::mark_price).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("averageEntryPrice", &T::average_entry_price).alias("avgPrice").read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("leverage", &T::leverage).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("positionValue", &T::position_value).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("autoAddMargin", &T::auto_add_margin),
        field("positionIm", &T::position_im).alias("positionIM").read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("positionMm", &T::position_mm).alias("positionMM").read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("takeProfit", &T::take_profit).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("stopLoss", &T::stop_loss).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("trailingStop", &T::trailing_stop).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("unrealisedPnl", &T::unrealised_pnl).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("cumRealisedPnl", &T::cum_realised_pnl).read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("createdTime", &T::created_time).read_with(bybit_read::opt_u64_text).write_with(bybit_read::opt_u64_as_text),
        field("updatedTime", &T::updated_time).read_with(bybit_read::opt_u64_text).write_with(bybit_read::opt_u64_as_text), field("tpslMode", &T::tpsl_mode),
        field("liquidationPrice", &T::liquidation_price).alias("liqPrice").read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("bankruptcyPrice", &T::bankruptcy_price).alias("bustPrice").read_with(bybit_read::opt_f64_text).write_with(bybit_read::opt_f64_as_text),
        field("positionStatus", &T::position_status));
};
template <>
struct Codec<bybit_models::GetPositionResult> : PageCodec<bybit_models::GetPositionResult> {
    static constexpr std::string_view name = "GetPositionResult";
};

// Instruments: numbers read leniently and are written as texts, so a stored result reads back
// to the same values.
template <>
struct Codec<bybit_models::GetLinearLeverageFilter> : RecordCodec<bybit_models::GetLinearLeverageFilter> {
    using T = bybit_models::GetLinearLeverageFilter;
    static constexpr std::string_view name = "GetLinearLeverageFilter";
    static constexpr auto fields = std::make_tuple(
        bybit_read::number_as_text("minLeverage", &T::min_leverage),
        bybit_read::number_as_text("maxLeverage", &T::max_leverage),
        bybit_read::number_as_text("leverageStep", &T::leverage_step));
};
/// The futures and option price filters share their keys but name themselves apart.
template <class T>
struct PriceFilterCodec : RecordCodec<T> {
    static constexpr auto fields = std::make_tuple(
        bybit_read::number_as_text("minPrice", &T::min_price),
        bybit_read::number_as_text("maxPrice", &T::max_price),
        bybit_read::number_as_text("tickSize", &T::tick_size));
};
template <>
struct Codec<bybit_models::GetLinearPriceFilter> : PriceFilterCodec<bybit_models::GetLinearPriceFilter> {
    static constexpr std::string_view name = "GetLinearPriceFilter";
};
template <>
struct Codec<bybit_models::GetOptionPriceFilter> : PriceFilterCodec<bybit_models::GetOptionPriceFilter> {
    static constexpr std::string_view name = "GetOptionPriceFilter";
};
template <>
struct Codec<bybit_models::GetLinearLotSizeFilter> : RecordCodec<bybit_models::GetLinearLotSizeFilter> {
    using T = bybit_models::GetLinearLotSizeFilter;
    static constexpr std::string_view name = "GetLinearLotSizeFilter";
    static constexpr auto fields = std::make_tuple(
        bybit_read::number_as_text("maxOrderQty", &T::max_order_qty),
        bybit_read::number_as_text("minOrderQty", &T::min_order_qty),
        bybit_read::number_as_text("qtyStep", &T::qty_step),
        bybit_read::number_as_text("postOnlyMaxOrderQty", &T::post_only_max_order_qty));
};
template <>
struct Codec<bybit_models::GetOptionLotSizeFilter> : RecordCodec<bybit_models::GetOptionLotSizeFilter> {
    using T = bybit_models::GetOptionLotSizeFilter;
    static constexpr std::string_view name = "GetOptionLotSizeFilter";
    static constexpr auto fields = std::make_tuple(
        bybit_read::number_as_text("maxOrderQty", &T::max_order_qty),
        bybit_read::number_as_text("minOrderQty", &T::min_order_qty),
        bybit_read::number_as_text("qtyStep", &T::qty_step));
};
template <>
struct Codec<bybit_models::GetFuturesSymbolData> : RecordCodec<bybit_models::GetFuturesSymbolData> {
    using T = bybit_models::GetFuturesSymbolData;
    static constexpr std::string_view name = "GetFuturesSymbolData";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), field("contractType", &T::contract_type), field("status", &T::status),
        field("baseCoin", &T::base_coin), field("quoteCoin", &T::quote_coin),
        bybit_read::number_as_text("launchTime", &T::launch_time),
        bybit_read::number_as_text("deliveryTime", &T::delivery_time),
        field("deliveryFeeRate", &T::delivery_fee_rate),
        bybit_read::number_as_text("priceScale", &T::price_scale),
        field("leverageFilter", &T::leverage_filter), field("priceFilter", &T::price_filter),
        field("lotSizeFilter", &T::lot_size_filter), field("unifiedMarginTrade", &T::unified_margin_trade),
        field("fundingInterval", &T::funding_interval), field("settleCoin", &T::settle_coin));
};
template <>
struct Codec<bybit_models::GetFuturesSymbolResult> : CategoryListCodec<bybit_models::GetFuturesSymbolResult> {
    static constexpr std::string_view name = "GetFuturesSymbolResult";
};
template <>
struct Codec<bybit_models::GetSpotLotSizeFilter> : RecordCodec<bybit_models::GetSpotLotSizeFilter> {
    using T = bybit_models::GetSpotLotSizeFilter;
    static constexpr std::string_view name = "GetSpotLotSizeFilter";
    static constexpr auto fields = std::make_tuple(
        bybit_read::number_as_text("basePrecision", &T::base_precision),
        bybit_read::number_as_text("quotePrecision", &T::quote_precision),
        bybit_read::number_as_text("minOrderQty", &T::min_order_qty),
        bybit_read::number_as_text("maxOrderQty", &T::max_order_qty),
        bybit_read::number_as_text("minOrderAmt", &T::min_order_amt),
        bybit_read::number_as_text("maxOrderAmt", &T::max_order_amt));
};
template <>
struct Codec<bybit_models::GetSpotPriceFilter> : RecordCodec<bybit_models::GetSpotPriceFilter> {
    using T = bybit_models::GetSpotPriceFilter;
    static constexpr std::string_view name = "GetSpotPriceFilter";
    static constexpr auto fields = std::make_tuple(bybit_read::number_as_text("tickSize", &T::tick_size));
};
template <>
struct Codec<bybit_models::GetSpotSymbolData> : RecordCodec<bybit_models::GetSpotSymbolData> {
    using T = bybit_models::GetSpotSymbolData;
    static constexpr std::string_view name = "GetSpotSymbolData";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), field("baseCoin", &T::base_coin), field("quoteCoin", &T::quote_coin),
        field("innovation", &T::innovation), field("status", &T::status), field("lotSizeFilter", &T::lot_size_filter),
        field("priceFilter", &T::price_filter));
};
template <>
struct Codec<bybit_models::GetSpotSymbolResult> : CategoryListCodec<bybit_models::GetSpotSymbolResult> {
    static constexpr std::string_view name = "GetSpotSymbolResult";
};
template <>
struct Codec<bybit_models::GetOptionSymbolData> : RecordCodec<bybit_models::GetOptionSymbolData> {
    using T = bybit_models::GetOptionSymbolData;
    static constexpr std::string_view name = "GetOptionSymbolData";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), field("optionsType", &T::options_type), field("status", &T::status),
        field("baseCoin", &T::base_coin), field("quoteCoin", &T::quote_coin),
        bybit_read::number_as_text("launchTime", &T::launch_time),
        bybit_read::number_as_text("deliveryTime", &T::delivery_time),
        field("deliveryFeeRate", &T::delivery_fee_rate), field("priceFilter", &T::price_filter),
        field("lotSizeFilter", &T::lot_size_filter), field("settleCoin", &T::settle_coin));
};
template <>
struct Codec<bybit_models::GetOptionSymbolResult> : CategoryListCodec<bybit_models::GetOptionSymbolResult> {
    static constexpr std::string_view name = "GetOptionSymbolResult";
};

template <>
struct Codec<bybit_models::Level> : RecordCodec<bybit_models::Level> {
    using T = bybit_models::Level;
    static constexpr std::string_view name = "Level";
    static constexpr bool tuple = true;
    static constexpr auto fields = std::make_tuple(field("0", &T::price).read_with(bybit_read::f64_text).write_with(bybit_read::f64_as_text),
                                                   field("1", &T::quantity).read_with(bybit_read::f64_text).write_with(bybit_read::f64_as_text));
};
template <>
struct Codec<bybit_models::OrderBookSnapShotData> : RecordCodec<bybit_models::OrderBookSnapShotData> {
    using T = bybit_models::OrderBookSnapShotData;
    static constexpr std::string_view name = "OrderBookSnapShotData";
    static constexpr auto fields = std::make_tuple(field("s", &T::s), field("b", &T::b), field("a", &T::a),
                                                   field("u", &T::u), field("ts", &T::ts));
};

template <>
struct Codec<bybit_models::GetBalanceData> : RecordCodec<bybit_models::GetBalanceData> {
    using T = bybit_models::GetBalanceData;
    static constexpr std::string_view name = "GetBalanceData";
    static constexpr auto fields = std::make_tuple(
        field("coin", &T::coin), field("equity", &T::equity).read_with(bybit_read::opt_str_or_f64),
        field("usdValue", &T::usd_value).read_with(bybit_read::opt_str_or_f64),
        field("walletBalance", &T::wallet_balance).read_with(bybit_read::opt_str_or_f64),
        field("borrowAmount", &T::borrow_amount).read_with(bybit_read::opt_str_or_f64),
        field("availableToBorrow", &T::available_to_borrow).read_with(bybit_read::opt_str_or_f64),
        field("availableToWithdraw", &T::available_to_withdraw).read_with(bybit_read::opt_str_or_f64).defaulted(),
        field("accruedInterest", &T::accrued_interest).read_with(bybit_read::opt_str_or_f64),
        field("totalOrderIM", &T::total_order_im).read_with(bybit_read::opt_str_or_f64).defaulted(),
        field("totalPositionIM", &T::total_position_im).read_with(bybit_read::opt_str_or_f64).defaulted(),
        field("totalPositionMM", &T::total_position_mm).read_with(bybit_read::opt_str_or_f64),
        field("unrealisedPnl", &T::unrealised_pnl).read_with(bybit_read::opt_str_or_f64),
        field("cumRealisedPnl", &T::cum_realised_pnl).read_with(bybit_read::opt_str_or_f64),
        field("bonus", &T::bonus), field("locked", &T::locked).read_with(bybit_read::opt_str_or_f64).defaulted());
};
template <>
struct Codec<bybit_models::GetBalanceFullData> : RecordCodec<bybit_models::GetBalanceFullData> {
    using T = bybit_models::GetBalanceFullData;
    static constexpr std::string_view name = "GetBalanceFullData";
    static constexpr auto fields = std::make_tuple(
        field("accountType", &T::account_type),
        field("accountIMRate", &T::account_im_rate).read_with(bybit_read::opt_str_or_f64),
        field("accountMMRate", &T::account_mm_rate).read_with(bybit_read::opt_str_or_f64),
        field("totalEquity", &T::total_equity).read_with(bybit_read::opt_str_or_f64),
        field("totalWalletBalance", &T::total_wallet_balance).read_with(bybit_read::opt_str_or_f64),
        field("totalMarginBalance", &T::total_margin_balance).read_with(bybit_read::opt_str_or_f64),
        field("totalAvailableBalance", &T::total_available_balance).read_with(bybit_read::opt_str_or_f64),
        field("totalPerpUPL", &T::total_perp_upl).read_with(bybit_read::opt_str_or_f64),
        field("totalInitialMargin", &T::total_initial_margin).read_with(bybit_read::opt_str_or_f64),
        field("totalMaintenanceMargin", &T::total_maintenance_margin).read_with(bybit_read::opt_str_or_f64),
        field("coin", &T::coin));
};
template <>
struct Codec<bybit_models::GetBalanceResult> : ListCodec<bybit_models::GetBalanceResult> {
    static constexpr std::string_view name = "GetBalanceResult";
};

template <>
struct Codec<bybit_models::RecentFundingRate> : RecordCodec<bybit_models::RecentFundingRate> {
    using T = bybit_models::RecentFundingRate;
    static constexpr std::string_view name = "RecentFundingRate";
    static constexpr auto fields = std::make_tuple(
        field("symbol", &T::symbol), field("lastPrice", &T::last_price).read_with(bybit_read::str_or_f64),
        field("indexPrice", &T::index_price).read_with(bybit_read::str_or_f64),
        field("markPrice", &T::mark_price).read_with(bybit_read::str_or_f64),
        field("prevPrice24h", &T::prev_price_24h).read_with(bybit_read::str_or_f64),
        field("price24hPcnt", &T::price_24h_pcnt).read_with(bybit_read::str_or_f64),
        field("highPrice24h", &T::high_price_24h).read_with(bybit_read::str_or_f64),
        field("lowPrice24h", &T::low_price_24h).read_with(bybit_read::str_or_f64),
        field("prevPrice1h", &T::prev_price_1h).read_with(bybit_read::str_or_f64),
        field("openInterest", &T::open_interest).read_with(bybit_read::str_or_f64),
        field("openInterestValue", &T::open_interest_value).read_with(bybit_read::str_or_f64),
        field("turnover24h", &T::turnover_24h).read_with(bybit_read::str_or_f64),
        field("volume24h", &T::volume_24h).read_with(bybit_read::str_or_f64),
        field("fundingRate", &T::funding_rate).read_with(bybit_read::str_or_f64),
        field("nextFundingTime", &T::next_funding_time).read_with(bybit_read::str_or_u64),
        field("predictedDeliveryPrice", &T::predicted_delivery_price), field("basisRate", &T::basis_rate),
        field("deliveryFeeRate", &T::delivery_fee_rate), field("deliveryTime", &T::delivery_time),
        field("basis", &T::basis), field("ask1Size", &T::ask1_size).read_with(bybit_read::str_or_f64),
        field("bid1Price", &T::bid1_price).read_with(bybit_read::str_or_f64),
        field("ask1Price", &T::ask1_price).read_with(bybit_read::str_or_f64),
        field("bid1Size", &T::bid1_size).read_with(bybit_read::str_or_f64));
};
template <>
struct Codec<bybit_models::GetFundingRateResult> : CategoryListCodec<bybit_models::GetFundingRateResult> {
    static constexpr std::string_view name = "GetFundingRateResult";
};

/// Batch items are written with their keys in ascending order, like every ordered-map value.
template <class T>
struct SortedWriteCodec : RecordCodec<T> {
    static Value write(const T& x) { return sorted(RecordCodec<T>::write(x)); }
};
template <>
struct Codec<bybit_models::CreateBatchOrderResult> : SortedWriteCodec<bybit_models::CreateBatchOrderResult> {
    using T = bybit_models::CreateBatchOrderResult;
    static constexpr std::string_view name = "CreateBatchOrderResult";
    static constexpr auto fields =
        std::make_tuple(field("orderId", &T::order_id), field("orderLinkId", &T::order_link_id),
                        field("category", &T::category), field("symbol", &T::symbol), field("createAt", &T::create_at));
};
template <class T>
struct BatchItemCodec : SortedWriteCodec<T> {
    static constexpr auto fields = std::make_tuple(field("orderId", &T::order_id), field("orderLinkId", &T::order_link_id),
                                                   field("category", &T::category), field("symbol", &T::symbol));
};
template <>
struct Codec<bybit_models::ReplaceBatchOrderResult> : BatchItemCodec<bybit_models::ReplaceBatchOrderResult> {
    static constexpr std::string_view name = "ReplaceBatchOrderResult";
};
template <>
struct Codec<bybit_models::CancelBatchOrderResult> : BatchItemCodec<bybit_models::CancelBatchOrderResult> {
    static constexpr std::string_view name = "CancelBatchOrderResult";
};
template <>
struct Codec<bybit_models::CreateBatchOrderInfo> : ListCodec<bybit_models::CreateBatchOrderInfo> {
    static constexpr std::string_view name = "CreateBatchOrderInfo";
};
template <>
struct Codec<bybit_models::ReplaceBatchOrderInfo> : ListCodec<bybit_models::ReplaceBatchOrderInfo> {
    static constexpr std::string_view name = "ReplaceBatchOrderInfo";
};
template <>
struct Codec<bybit_models::CancelBatchOrderInfo> : ListCodec<bybit_models::CancelBatchOrderInfo> {
    static constexpr std::string_view name = "CancelBatchOrderInfo";
};
template <>
struct Codec<bybit_models::BatchElements> : ListCodec<bybit_models::BatchElements> {
    static constexpr std::string_view name = "BatchElements";
};

}  // namespace base::json
