#pragma once
// OKX private websocket pushes as the position streams read them, one definition for the swap
// and option markets: the envelope {"arg": {...}, "data": [...]}, the position record and the
// close orders a position carries, and the conversion of a position into the unified one.
//
// Numbers come as texts; OKX leaves a price it lacks empty (liqPx, avgPx of a closed position),
// so every numeric text reads "" as absent. The keys the conversion reads must be present; the
// others may be missing.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json/json.hpp"
#include "zv_core/client/ws/message.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/records.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"
#include "zv_core/utils/deserializer.hpp"

namespace zv_exchanges::okx::ws_models {

/// A close order attached to a position; the keys are the field names.
struct CloseOrderAlgo {
    std::optional<std::string> algo_id;
    std::optional<std::string> sl_trigger_px;
    std::optional<std::string> sl_trigger_px_type;
    std::optional<std::string> tp_trigger_px;
    std::optional<std::string> tp_trigger_px_type;
    std::optional<std::string> close_fraction;

    std::string debug() const;
    bool operator==(const CloseOrderAlgo&) const = default;
};

/// One position of a "positions" push.
struct Position {
    std::string pos_side;
    std::string inst_type;
    std::string mgn_mode;
    std::optional<double> pos_qty;
    std::string base_bal;
    std::string quote_bal;
    std::string base_borrowed;
    std::string base_interest;
    std::string quote_borrowed;
    std::string quote_interest;
    std::optional<std::string> pos_ccy;
    std::optional<double> avail_pos;
    std::optional<double> avg_price;
    std::optional<double> upl;
    std::optional<double> upl_ratio;
    std::optional<double> upl_ratio_last_px;
    std::string inst_id;
    std::optional<double> lever;
    std::string pending_close_ord_liab_val;
    std::optional<double> liq_price;
    std::optional<double> mark_price;
    std::optional<double> index_price;
    std::optional<double> imr;
    std::optional<double> margin;
    std::string mgn_ratio;
    std::optional<double> mmr;
    std::optional<std::string> liab;
    std::optional<std::string> liab_ccy;
    std::string interest;
    std::optional<std::uint64_t> trade_id;
    std::optional<double> notional_usd;
    std::optional<std::string> opt_val;
    std::optional<std::uint64_t> adl;
    std::string biz_ref_id;
    std::string biz_ref_type;
    std::string ccy;
    std::optional<double> last;
    std::optional<double> usd_price;
    std::optional<std::string> delta_bs;
    std::optional<std::string> delta_pa;
    std::optional<std::string> gamma_bs;
    std::optional<std::string> gamma_pa;
    std::optional<std::string> theta_bs;
    std::optional<std::string> theta_pa;
    std::optional<std::string> vega_bs;
    std::optional<std::string> vega_pa;
    std::string spot_in_use_amt;
    std::string spot_in_use_ccy;
    std::optional<std::vector<CloseOrderAlgo>> close_order_algo;
    std::optional<std::uint64_t> c_time;
    std::optional<std::uint64_t> u_time;
    std::optional<std::uint64_t> p_time;

    /// Position { pos_side: "net", .. } with every field by name, in declaration order.
    std::string debug() const;
    bool operator==(const Position&) const = default;
};

/// What a push says it belongs to.
struct PrivateResponseArg {
    std::string topic;                  // "channel"
    std::optional<std::string> market;  // "instType"
    std::optional<std::string> symbol;  // "instId"
    std::string uid;

    std::string debug() const;
    bool operator==(const PrivateResponseArg&) const = default;
};

struct PrivateWsResponse {
    PrivateResponseArg arg;
    std::vector<Position> data;

    std::string debug() const;
    bool operator==(const PrivateWsResponse&) const = default;
};

/// How a market turns a position into the unified one.
enum class ConversionRule : std::uint8_t {
    Swap,    // quantity from the position ("pos"); no leverage or margin figure: 0
    Option,  // quantity from the available position; leverage 1 and margin from price and size when absent
};

using SymbolInfoMap = std::map<std::string, zv_core::UnifiedSymbolInfo>;

/// The unified position of `position`. The quantity is the contract count times the
/// instrument's contract size, signed as "pos" for a swap (a net short is negative) and never
/// negative for an option. Fails with "Cannot
/// find symbol info for <instId> in exchange <exchange>", "invalid position side: <posSide>" or
/// "invalid trade mode: <mgnMode>".
base::Outcome<zv_core::UnifiedPosition> into_unified(const Position& position, ConversionRule rule,
                                                     zv_core::Exchange exchange, const SymbolInfoMap& symbol_info);

/// Reads one received message as a "positions" push: none for a message that is no push of that
/// channel or carries no position; an error for a push of that channel that does not read.
base::Outcome<std::optional<PrivateWsResponse>> read_position_push(const zv_core::client::ws::Message& message);

}  // namespace zv_exchanges::okx::ws_models

template <>
struct base::json::Codec<zv_exchanges::okx::ws_models::CloseOrderAlgo>
    : base::json::RecordCodec<zv_exchanges::okx::ws_models::CloseOrderAlgo> {
    using T = zv_exchanges::okx::ws_models::CloseOrderAlgo;
    static constexpr std::string_view name = "CloseOrderAlgo";
    static constexpr auto fields = std::make_tuple(
        base::json::field("algo_id", &T::algo_id), base::json::field("sl_trigger_px", &T::sl_trigger_px),
        base::json::field("sl_trigger_px_type", &T::sl_trigger_px_type),
        base::json::field("tp_trigger_px", &T::tp_trigger_px),
        base::json::field("tp_trigger_px_type", &T::tp_trigger_px_type),
        base::json::field("close_fraction", &T::close_fraction));
};

template <>
struct base::json::Codec<zv_exchanges::okx::ws_models::Position>
    : base::json::RecordCodec<zv_exchanges::okx::ws_models::Position> {
    using T = zv_exchanges::okx::ws_models::Position;
    static constexpr std::string_view name = "Position";
    static constexpr auto number = &zv_core::utils::deserializer::deserialize_optional_f64_from_string;
    static constexpr auto count = &zv_core::utils::deserializer::deserialize_optional_u64_from_string;
    // Written back as the texts they are read from; absent as the empty text.
    static constexpr auto number_as_text = &zv_core::utils::deserializer::serialize_optional_f64_as_text;
    static constexpr auto count_as_text = &zv_core::utils::deserializer::serialize_optional_u64_as_text;
    static constexpr auto fields = std::make_tuple(
        base::json::field("posSide", &T::pos_side),
        base::json::field("instType", &T::inst_type).defaulted(),
        base::json::field("mgnMode", &T::mgn_mode),
        base::json::field("posQty", &T::pos_qty).alias("pos").read_with(number).write_with(number_as_text),
        base::json::field("baseBal", &T::base_bal).defaulted(),
        base::json::field("quoteBal", &T::quote_bal).defaulted(),
        base::json::field("baseBorrowed", &T::base_borrowed).defaulted(),
        base::json::field("baseInterest", &T::base_interest).defaulted(),
        base::json::field("quoteBorrowed", &T::quote_borrowed).defaulted(),
        base::json::field("quoteInterest", &T::quote_interest).defaulted(),
        base::json::field("posCcy", &T::pos_ccy),
        base::json::field("availPos", &T::avail_pos).read_with(number).write_with(number_as_text),
        base::json::field("avgPrice", &T::avg_price).alias("avgPx").read_with(number).write_with(number_as_text),
        base::json::field("upl", &T::upl).read_with(number).write_with(number_as_text),
        base::json::field("uplRatio", &T::upl_ratio).read_with(number).write_with(number_as_text).defaulted(),
        base::json::field("uplRatioLastPx", &T::upl_ratio_last_px).read_with(number).write_with(number_as_text).defaulted(),
        base::json::field("instId", &T::inst_id),
        base::json::field("lever", &T::lever).read_with(number).write_with(number_as_text),
        base::json::field("pendingCloseOrdLiabVal", &T::pending_close_ord_liab_val).defaulted(),
        base::json::field("liqPrice", &T::liq_price).alias("liqPx").read_with(number).write_with(number_as_text),
        base::json::field("markPrice", &T::mark_price).alias("markPx").read_with(number).write_with(number_as_text).defaulted(),
        base::json::field("indexPrice", &T::index_price).alias("idxPx").read_with(number).write_with(number_as_text).defaulted(),
        base::json::field("imr", &T::imr).read_with(number).write_with(number_as_text),
        base::json::field("margin", &T::margin).read_with(number).write_with(number_as_text).defaulted(),
        base::json::field("mgnRatio", &T::mgn_ratio).defaulted(),
        base::json::field("mmr", &T::mmr).read_with(number).write_with(number_as_text).defaulted(),
        base::json::field("liab", &T::liab),
        base::json::field("liabCcy", &T::liab_ccy),
        base::json::field("interest", &T::interest).defaulted(),
        base::json::field("tradeId", &T::trade_id).read_with(count).write_with(count_as_text).defaulted(),
        base::json::field("notionalUsd", &T::notional_usd).read_with(number).write_with(number_as_text),
        base::json::field("optVal", &T::opt_val),
        base::json::field("adl", &T::adl).read_with(count).write_with(count_as_text).defaulted(),
        base::json::field("bizRefId", &T::biz_ref_id).defaulted(),
        base::json::field("bizRefType", &T::biz_ref_type).defaulted(),
        base::json::field("ccy", &T::ccy).defaulted(),
        base::json::field("last", &T::last).read_with(number).write_with(number_as_text).defaulted(),
        base::json::field("usdPrice", &T::usd_price).alias("usdPx").read_with(number).write_with(number_as_text).defaulted(),
        base::json::field("deltaBs", &T::delta_bs).alias("deltaBS"),
        base::json::field("deltaPa", &T::delta_pa).alias("deltaPA"),
        base::json::field("gammaBs", &T::gamma_bs).alias("gammaBS"),
        base::json::field("gammaPa", &T::gamma_pa).alias("gammaPA"),
        base::json::field("thetaBs", &T::theta_bs).alias("thetaBS"),
        base::json::field("thetaPa", &T::theta_pa).alias("thetaPA"),
        base::json::field("vegaBs", &T::vega_bs).alias("vegaBS"),
        base::json::field("vegaPa", &T::vega_pa).alias("vegaPA"),
        base::json::field("spotInUseAmt", &T::spot_in_use_amt).defaulted(),
        base::json::field("spotInUseCcy", &T::spot_in_use_ccy).defaulted(),
        base::json::field("closeOrderAlgo", &T::close_order_algo),
        base::json::field("cTime", &T::c_time).read_with(count).write_with(count_as_text).defaulted(),
        base::json::field("uTime", &T::u_time).read_with(count).write_with(count_as_text),
        base::json::field("pTime", &T::p_time).read_with(count).write_with(count_as_text).defaulted());
};

template <>
struct base::json::Codec<zv_exchanges::okx::ws_models::PrivateResponseArg>
    : base::json::RecordCodec<zv_exchanges::okx::ws_models::PrivateResponseArg> {
    using T = zv_exchanges::okx::ws_models::PrivateResponseArg;
    static constexpr std::string_view name = "PrivateResponseArg";
    static constexpr auto fields =
        std::make_tuple(base::json::field("channel", &T::topic), base::json::field("instType", &T::market),
                        base::json::field("instId", &T::symbol), base::json::field("uid", &T::uid));
};

template <>
struct base::json::Codec<zv_exchanges::okx::ws_models::PrivateWsResponse>
    : base::json::RecordCodec<zv_exchanges::okx::ws_models::PrivateWsResponse> {
    using T = zv_exchanges::okx::ws_models::PrivateWsResponse;
    static constexpr std::string_view name = "PrivateWsResponse";
    static constexpr auto fields = std::make_tuple(base::json::field("arg", &T::arg), base::json::field("data", &T::data));
};
