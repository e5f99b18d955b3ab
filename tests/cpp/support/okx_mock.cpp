#include "support/okx_mock.hpp"

#include "support/paged_lists.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json/json.hpp"
#include "base/time.hpp"
#include "support/binance_mock.hpp"
#include "support/bybit_mock.hpp"

namespace korvane_test {
namespace {

bool digits(std::string_view text, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    return true;
}

/// 2024-01-02T03:04:05.678Z
bool rfc3339_millis(std::string_view text) {
    return text.size() == 24 && digits(text, 0, 4) && text[4] == '-' && digits(text, 5, 2) && text[7] == '-' &&
           digits(text, 8, 2) && text[10] == 'T' && digits(text, 11, 2) && text[13] == ':' && digits(text, 14, 2) &&
           text[16] == ':' && digits(text, 17, 2) && text[19] == '.' && digits(text, 20, 3) && text[23] == 'Z';
}

constexpr std::string_view order_path = "/api/v5/trade/order";
constexpr std::string_view batch_path = "/api/v5/trade/batch-orders";
constexpr std::string_view algo_path = "/api/v5/trade/order-algo";
constexpr std::string_view pending_path = "/api/v5/trade/orders-algo-pending";
constexpr std::string_view cancel_path = "/api/v5/trade/cancel-algos";

/// The order types OKX takes only through its algo service.
bool is_algo_type(std::string_view type) {
    return type == "trigger" || type == "conditional" || type == "oco" || type == "move_order_stop" ||
           type == "iceberg" || type == "twap" || type == "chase" || type == "smart_iceberg";
}

/// A text member of an object; "" when absent or not a text.
std::string text_of(const base::json::Value& object, std::string_view key) {
    const base::json::Value* value = object.find(key);
    if (value == nullptr) return {};
    if (auto text = value->as_string()) return std::string(*text);
    return {};
}

/// Whether a placement body (one order, or a batch's list of them) holds an algo type.
bool holds_algo_type(std::string_view body) {
    auto parsed = base::json::parse(body);
    if (!parsed) return false;
    if (parsed->is_object()) return is_algo_type(text_of(*parsed, "ordType"));
    if (parsed->is_array())
        for (const base::json::Value& order : parsed->elements())
            if (is_algo_type(text_of(order, "ordType"))) return true;
    return false;
}

/// OKX's instrument type of an order: a swap, an option (BTC-USD-240628-60000-C), or a spot
/// instrument traded with cash (SPOT) or on margin (MARGIN).
std::string inst_type_of(std::string_view inst_id, std::string_view td_mode) {
    if (inst_id.ends_with("-SWAP")) return "SWAP";
    if (std::count(inst_id.begin(), inst_id.end(), '-') == 4) return "OPTION";
    return td_mode == "cash" ? "SPOT" : "MARGIN";
}

MockReply answer_json(std::string body) { return MockReply::text(200, std::move(body)); }

/// OKX's refusal of a market order on an option, whose book takes limit orders only: "ordType
/// ... market: Market order, only applicable to SPOT/MARGIN/FUTURES/SWAP" (Place order,
/// https://www.okx.com/docs-v5/en/#order-book-trading-trade-post-place-order). That page names
/// no code for it; the error table's 51066 says it in its words (HTTP 200,
/// https://www.okx.com/docs-v5/en/#error-code-rest-api).
constexpr std::string_view option_market_code = "51066";
constexpr std::string_view option_market_message =
    "Market orders unavailable for options trading. Place a limit order to close position.";

/// Whether a placement entry is a market order on an option.
/// The first parameter of an order `entry` OKX refuses with 51000 "Parameter {name} error": one of
/// those every order needs missing, a price missing from an order other than market, or an
/// attached exit's client id outside OKX's form ("A combination of case-sensitive alphanumerics,
/// all numbers, or all letters of up to 32 characters"); empty when none is.
std::string refused_parameter(const base::json::Value& entry) {
    for (const char* required : {"instId", "tdMode", "side", "ordType", "sz"})
        if (text_of(entry, required).empty()) return required;
    if (text_of(entry, "ordType") != "market" && text_of(entry, "px").empty()) return "px";
    if (const base::json::Value* attached = entry.find("attachAlgoOrds"); attached != nullptr && attached->is_array())
        for (const base::json::Value& exit : attached->elements()) {
            if (exit.find("attachAlgoClOrdId") == nullptr) continue;
            const std::string id = text_of(exit, "attachAlgoClOrdId");
            const bool alphanumeric = std::all_of(id.begin(), id.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) != 0;
            });
            if (id.empty() || id.size() > 32 || !alphanumeric) return "attachAlgoClOrdId";
        }
    return {};
}

bool option_market_order(const base::json::Value& entry) {
    return text_of(entry, "ordType") == "market" &&
           inst_type_of(text_of(entry, "instId"), text_of(entry, "tdMode")) == "OPTION";
}

/// The mock's clock as OKX writes a creation time ("cTime"): an order it takes is created now.
std::string now_millis() { return std::to_string(base::time::to_unix_millis(base::time::now())); }

/// A plain order as a placement names it, created now; its id is the book's to give.
OkxBookOrder book_order_of(const base::json::Value& entry) {
    OkxBookOrder order;
    order.c_time = now_millis();
    order.cl_ord_id = text_of(entry, "clOrdId");
    order.inst_id = text_of(entry, "instId");
    order.td_mode = text_of(entry, "tdMode");
    order.inst_type = inst_type_of(order.inst_id, order.td_mode);
    order.side = text_of(entry, "side");
    order.ord_type = text_of(entry, "ordType");
    order.px = text_of(entry, "px");
    order.sz = text_of(entry, "sz");
    order.tgt_ccy = text_of(entry, "tgtCcy");
    if (const std::string pos_side = text_of(entry, "posSide"); !pos_side.empty()) order.pos_side = pos_side;
    if (const base::json::Value* reduce_only = entry.find("reduceOnly"))
        order.reduce_only = reduce_only->is_bool() ? (reduce_only->boolean() ? "true" : "false") : text_of(entry, "reduceOnly");
    if (const base::json::Value* attached = entry.find("attachAlgoOrds"); attached != nullptr && attached->is_array())
        for (const base::json::Value& exit : attached->elements())
            order.attached.push_back({"", text_of(exit, "attachAlgoClOrdId"), text_of(exit, "tpTriggerPx"),
                                      text_of(exit, "tpTriggerPxType"), text_of(exit, "tpOrdPx"),
                                      text_of(exit, "slTriggerPx"), text_of(exit, "slTriggerPxType"),
                                      text_of(exit, "slOrdPx")});
    return order;
}

/// A trigger's price kind as OKX writes it: "" for no trigger, "last" by default.
std::string trigger_kind(const std::string& trigger, const std::string& kind) {
    if (trigger.empty()) return {};
    return kind.empty() ? "last" : kind;
}

/// Whether a spot or margin market order's "sz" is in the quote coin, as OKX reads it: on SPOT by
/// its "tgtCcy" ("quote_ccy" for a buy by default, "base_ccy" for a sell); on MARGIN a buy's
/// always, a sell's never.
bool sized_in_quote(const OkxBookOrder& order) {
    if (order.inst_type == "MARGIN") return order.side == "buy";
    if (order.tgt_ccy.empty()) return order.side == "buy";
    return order.tgt_ccy == "quote_ccy";
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t to = std::min(text.find(by, from), text.size());
        out.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

}  // namespace

std::string OkxAlgoOrder::json() const {
    return fmt::format(
        R"({{"instType":"{}","instId":"{}","ordId":"{}","ordIdList":{},"ccy":"","clOrdId":"{}","algoId":"{}",)"
        R"("attachAlgoOrds":[],"sz":"{}","closeFraction":"","ordType":"{}","side":"{}","posSide":"{}","tdMode":"{}",)"
        R"("tgtCcy":"{}","state":"{}","lever":"","tpTriggerPx":"{}","tpTriggerPxType":"{}","tpOrdPx":"{}","slTriggerPx":"{}",)"
        R"("slTriggerPxType":"{}","slOrdPx":"{}","triggerPx":"{}","triggerPxType":"{}","ordPx":"{}","actualSz":"",)"
        R"("actualPx":"","actualSide":"","triggerTime":"","pxVar":"","pxSpread":"","szLimit":"","pxLimit":"","tag":"",)"
        R"("timeInterval":"","callbackRatio":"","callbackSpread":"","activePx":"","moveTriggerPx":"","reduceOnly":"{}",)"
        R"("quickMgnType":"","last":"","failCode":"","algoClOrdId":"{}","amendPxOnTriggerType":"","cTime":"{}",)"
        R"("uTime":"1700000000000"}})",
        inst_type, inst_id, ord_id, ord_id.empty() ? std::string("[]") : "[\"" + ord_id + "\"]",
        ord_id.empty() ? std::string() : algo_client_id, algo_id, sz, ord_type, side, pos_side.empty() ? "net" : pos_side,
        td_mode, tgt_ccy, state, tp_trigger_px, trigger_kind(tp_trigger_px, tp_trigger_px_type), tp_order_px,
        sl_trigger_px, trigger_kind(sl_trigger_px, sl_trigger_px_type), sl_order_px, trigger_px,
        trigger_kind(trigger_px, ""), order_px,
        reduce_only, algo_client_id, c_time);
}

// The members of an attached exit as OKX's order channel lists them under "attachAlgoOrds"
// (https://www.okx.com/docs-v5/en/#order-book-trading-trade-ws-order-channel).
std::string OkxAttachedExit::json() const {
    return fmt::format(
        R"({{"attachAlgoId":"{}","attachAlgoClOrdId":"{}","tpOrdKind":"condition","tpTriggerPx":"{}",)"
        R"("tpTriggerRatio":"","tpTriggerPxType":"{}","tpOrdPx":"{}","slTriggerPx":"{}","slTriggerRatio":"",)"
        R"("slTriggerPxType":"{}","slOrdPx":"{}","sz":"","amendPxOnTriggerType":"0","failCode":"","failReason":""}})",
        attach_algo_id, attach_algo_cl_ord_id, tp_trigger_px, trigger_kind(tp_trigger_px, tp_trigger_px_type), tp_ord_px,
        sl_trigger_px, trigger_kind(sl_trigger_px, sl_trigger_px_type), sl_ord_px);
}

std::string OkxBookOrder::json() const {
    std::vector<std::string> exits;
    for (const OkxAttachedExit& exit : attached) exits.push_back(exit.json());
    return fmt::format(
        R"({{"instType":"{}","instId":"{}","tgtCcy":"{}","ccy":"","ordId":"{}","clOrdId":"{}","tag":"","px":"{}",)"
        R"("sz":"{}","pnl":"0","ordType":"{}","side":"{}","posSide":"{}","tdMode":"{}","accFillSz":"{}","fillPx":"{}",)"
        R"("tradeId":"","fillSz":"{}","fillTime":"","avgPx":"{}","state":"{}","lever":"","tpTriggerPx":"",)"
        R"("tpTriggerPxType":"","tpOrdPx":"","slTriggerPx":"","slTriggerPxType":"","slOrdPx":"","feeCcy":"","fee":"0",)"
        R"("rebateCcy":"","source":"","rebate":"0","category":"normal","reduceOnly":"{}","cancelSource":"",)"
        R"("cancelSourceReason":"","quickMgnType":"","attachAlgoClOrdId":"{}","attachAlgoOrds":[{}],)"
        R"("linkedAlgoOrd":{{"algoId":""}},"isTpLimit":"false","algoClOrdId":"{}","algoId":"{}",)"
        R"("uTime":"1700000000000","cTime":"{}"}})",
        inst_type, inst_id, tgt_ccy, ord_id, cl_ord_id, px, sz, ord_type, side, pos_side, td_mode, acc_fill_sz, avg_px, acc_fill_sz,
        avg_px, state, reduce_only, attached.empty() ? std::string() : attached.front().attach_algo_cl_ord_id, fmt::join(exits, ","),
        algo_cl_ord_id, algo_id, c_time);
}

// The record of OKX's documented example of "Get positions"
// (https://www.okx.com/docs-v5/en/#trading-account-rest-api-get-positions).
std::string OkxPosition::json() const {
    return fmt::format(
        R"({{"adl":"1","availPos":"{}","avgPx":"{}","cTime":"1619507758793","ccy":"ETH","deltaBS":"","deltaPA":"",)"
        R"("gammaBS":"","gammaPA":"","imr":"","instId":"{}","instType":"{}","interest":"0","idxPx":"2566.13",)"
        R"("last":"2566.22","usdPx":"","bePx":"2353.949","lever":"10","liab":"","liabCcy":"",)"
        R"("liqPx":"2352.8496681818233","markPx":"2353.849","margin":"0.0003896645377994","mgnMode":"{}",)"
        R"("mgnRatio":"11.731726509588816","mmr":"0.0000311811092368","notionalUsd":"2276.2546609009605","optVal":"",)"
        R"("pTime":"1619507761462","pendingCloseOrdLiabVal":"0.1","pos":"{}","baseBorrowed":"","baseInterest":"",)"
        R"("quoteBorrowed":"","quoteInterest":"","posCcy":"","posId":"307173036051017730","posSide":"{}",)"
        R"("spotInUseAmt":"","clSpotInUseAmt":"","maxSpotInUseAmt":"","bizRefId":"","bizRefType":"","spotInUseCcy":"",)"
        R"("thetaBS":"","thetaPA":"","tradeId":"109844","uTime":"1619507761462","upl":"-0.0000009932766034",)"
        R"("uplLastPx":"-0.0000009932766034","uplRatio":"-0.0025490556801078","uplRatioLastPx":"-0.0025490556801078",)"
        R"("vegaBS":"","vegaPA":"","realizedPnl":"0.001","pnl":"0.0011","fee":"-0.0001","fundingFee":"0",)"
        R"("liqPenalty":"0","closeOrderAlgo":[{{"algoId":"123","slTriggerPx":"123","slTriggerPxType":"mark",)"
        R"("tpTriggerPx":"123","tpTriggerPxType":"mark","closeFraction":"0.6"}}]}})",
        avail_pos, avg_px, inst_id, inst_type, mgn_mode, pos, pos_side);
}

std::string okx_ok(std::string_view data_json) { return fmt::format(R"({{"code":"0","msg":"","data":{}}})", data_json); }

std::string okx_error(long code, std::string_view message) {
    return fmt::format(R"({{"code":"{}","msg":"{}","data":[]}})", code, message);
}

std::string OkxInstrument::json() const {
    std::string contract;
    if (!ct_val.empty())
        contract = fmt::format(R"("ctVal":"{}","ctMult":"{}","maxMktSz":"{}",)", ct_val, ct_mult, max_mkt_sz);
    return fmt::format(
        R"({{"instType":"{}","instId":"{}","uly":"{}","instFamily":"{}","category":"1","baseCcy":"{}","quoteCcy":"{}",)"
        R"("settleCcy":"{}",{}"ctValCcy":"{}","optType":"{}","stk":"{}","listTime":"1606468572000","expTime":"{}",)"
        R"("lever":"100","tickSz":"{}","lotSz":"{}","minSz":"{}","ctType":"{}","alias":"","state":"live",)"
        R"("maxLmtSz":"{}","maxTwapSz":"","maxIcebergSz":"","maxTriggerSz":"","maxStopSz":"","ruleType":"normal"}})",
        inst_type, inst_id, uly, uly, base_ccy, quote_ccy, settle_ccy, contract, ct_val_ccy, opt_type, stk, exp_time,
        tick_sz, lot_sz, min_sz, ct_type, max_lmt_sz);
}

OkxMock::OkxMock(std::string api_key, std::string api_secret, std::string passphrase)
    : api_key_(std::move(api_key)),
      api_secret_(std::move(api_secret)),
      passphrase_(std::move(passphrase)),
      server_([this](const RecordedRequest& request) { return answer(request); }) {}

void OkxMock::route(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(handler);
}

void OkxMock::reply(std::string path, std::string body) {
    route(std::move(path), [body = std::move(body)](const RecordedRequest&) { return MockReply::text(200, body); });
}

void OkxMock::expect_simulated(std::string flag) {
    std::lock_guard lock(mutex_);
    simulated_ = std::move(flag);
}

zv_core::client::ConnectToMap OkxMock::connect_to() const {
    return *zv_core::client::ConnectToMap::parse(server_.connect_to("aws.okx.com") + "," +
                                                 server_.connect_to("www.okx.com"));
}

std::vector<RecordedRequest> OkxMock::requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& request : server_.requests())
        if (target_path(request.target) == path) out.push_back(std::move(request));
    return out;
}

std::vector<std::string> OkxMock::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

std::vector<OkxAlgoOrder> OkxMock::algo_book() const {
    std::lock_guard lock(mutex_);
    std::vector<OkxAlgoOrder> out;
    for (const OkxAlgoOrder& order : algo_book_)
        if (order.state == "live") out.push_back(order);
    return out;
}

std::vector<OkxAlgoOrder> OkxMock::algo_history() const {
    std::lock_guard lock(mutex_);
    return algo_book_;
}

std::vector<OkxBookOrder> OkxMock::order_book() const {
    std::lock_guard lock(mutex_);
    return order_book_;
}

std::string OkxMock::trigger(const std::string& algo_id) {
    std::lock_guard lock(mutex_);
    for (OkxAlgoOrder& order : algo_book_)
        if (order.algo_id == algo_id && order.state == "live") return trigger_locked(order);
    return {};
}

std::string OkxMock::trigger_locked(OkxAlgoOrder& order) {
    OkxBookOrder placed;
    placed.c_time = now_millis();
    placed.ord_id = std::to_string(next_order_id_++);
    placed.cl_ord_id = triggered_client_ids_ ? order.algo_client_id : std::string();
    placed.inst_id = order.inst_id;
    placed.algo_id = order.algo_id;
    placed.algo_cl_ord_id = order.algo_client_id;
    placed.inst_type = order.inst_type;
    placed.td_mode = order.td_mode;
    placed.side = order.side;
    // The leg the stop has gives the price of the order it places; "-1" places it at market.
    const std::string& order_px = !order.tp_trigger_px.empty()   ? order.tp_order_px
                                  : !order.sl_trigger_px.empty() ? order.sl_order_px
                                                                 : order.order_px;
    placed.ord_type = order_px.empty() || order_px == "-1" ? "market" : "limit";
    placed.px = order_px == "-1" ? "" : order_px;
    placed.sz = order.sz;
    placed.tgt_ccy = order.tgt_ccy;
    placed.reduce_only = order.reduce_only;
    order_book_.push_back(placed);
    order.state = "effective";
    order.ord_id = placed.ord_id;
    return placed.ord_id;
}

std::vector<std::string> OkxMock::fill(const std::string& ord_id, std::string amount) {
    std::lock_guard lock(mutex_);
    for (OkxBookOrder& order : order_book_) {
        if (order.ord_id != ord_id || (order.state != "live" && order.state != "partially_filled")) continue;
        const bool whole = amount.empty() || std::strtod(amount.c_str(), nullptr) >= std::strtod(order.sz.c_str(), nullptr);
        order.state = whole ? "filled" : "partially_filled";
        order.acc_fill_sz = whole ? order.sz : amount;
        order.avg_px = order.px;
        if (!whole) return {};
        return place_exits_locked(order);
    }
    return {};
}

void OkxMock::name_attached_locked(OkxBookOrder& order) {
    for (OkxAttachedExit& exit : order.attached) exit.attach_algo_id = std::to_string(next_attach_id_++);
}

// OKX's place-order document (https://www.okx.com/docs-v5/en/#order-book-trading-trade-post-place-order),
// "attachAlgoOrds": "TP/SL algo order will be generated only when this order is filled; if the
// parent order is cancelled before any fill, no TP/SL algo order will be generated", and
// "attachAlgoClOrdId ... will be posted to algoClOrdId when placing the attached algo order once
// the general order is filled completely", while "attachAlgoId ... will not be posted to algoId";
// "clOrdId is not forwarded to attached TP/SL algo orders". Its announcement of 1 July 2026
// (https://www.okx.com/help/okx-announcement-on-optimizing-order-placement-for-order-attached-take):
// the attached TP/SL "will be placed when the main order is partially filled with the remaining
// portion cancelled, or when the main order is fully filled. The TP/SL order quantity will be the
// actual filled amount of the main order". Its type: "oco" ("One-cancels-the-other order") for a
// take profit with a stop loss, "conditional" ("One-way stop order") for one of them ("Place algo
// order", https://www.okx.com/docs-v5/en/#order-book-trading-algo-trading-post-place-algo-order;
// the order channel's "linkedAlgoOrd" names the stop loss of an attached limit take profit's
// "one-cancels-the-other order(oco)"). Its "sz" is in contracts on FUTURES/SWAP and in the coin on
// SPOT/MARGIN (https://www.okx.com/docs-v5/en/#order-book-trading-algo-trading-ws-algo-orders-channel).
// OKX's documents do not say its "reduceOnly": here "true" where it closes a contract position,
// "false" on spot, where "reduceOnly" does not apply.
std::vector<std::string> OkxMock::place_exits_locked(OkxBookOrder& order) {
    if (order.exits_placed || !(std::strtod(order.acc_fill_sz.c_str(), nullptr) > 0)) return {};
    order.exits_placed = true;
    std::vector<std::string> out;
    for (const OkxAttachedExit& exit : order.attached) {
        OkxAlgoOrder algo;
        algo.c_time = now_millis();
        algo.algo_id = std::to_string(next_algo_id_++);
        algo.algo_client_id = exit.attach_algo_cl_ord_id;
        algo.inst_id = order.inst_id;
        algo.inst_type = order.inst_type;
        algo.td_mode = order.td_mode;
        algo.side = order.side == "buy" ? "sell" : "buy";
        algo.sz = order.acc_fill_sz;
        const bool both = !exit.tp_trigger_px.empty() && !exit.sl_trigger_px.empty();
        algo.ord_type = both ? "oco" : "conditional";
        algo.tp_trigger_px = exit.tp_trigger_px;
        algo.tp_trigger_px_type = exit.tp_trigger_px_type;
        algo.tp_order_px = exit.tp_ord_px;
        algo.sl_trigger_px = exit.sl_trigger_px;
        algo.sl_trigger_px_type = exit.sl_trigger_px_type;
        algo.sl_order_px = exit.sl_ord_px;
        algo.reduce_only = order.inst_type == "SWAP" || order.inst_type == "FUTURES" ? "true" : "false";
        algo_book_.push_back(algo);
        out.push_back(algo.algo_id);
    }
    return out;
}

std::vector<std::string> OkxMock::set_last_price(const std::string& inst_id, double price) {
    std::lock_guard lock(mutex_);
    last_prices_[inst_id] = price;
    std::vector<std::string> out;
    for (OkxAlgoOrder& order : algo_book_) {
        if (order.inst_id != inst_id || order.state != "live" || order.ord_type != "conditional") continue;
        const bool buy = order.side == "buy";
        const auto reached = [&](const std::string& trigger, bool rising) {
            return !trigger.empty() && (rising ? price >= std::stod(trigger) : price <= std::stod(trigger));
        };
        if (reached(order.sl_trigger_px, buy) || reached(order.tp_trigger_px, !buy)) out.push_back(trigger_locked(order));
    }
    return out;
}

MockReply OkxMock::algo_details(const RecordedRequest& request) {
    const auto params = query_params(request.target);
    const auto param = [&](const char* name) {
        auto found = params.find(name);
        return found == params.end() ? std::string() : found->second;
    };
    const std::string algo_id = param("algoId");
    const std::string client_id = param("algoClOrdId");
    if (algo_id.empty() == client_id.empty())
        return answer_json(okx_error(51000, "Parameter algoId or algoClOrdId error"));
    std::lock_guard lock(mutex_);
    // A client id used again names its latest order.
    for (auto order = algo_book_.rbegin(); order != algo_book_.rend(); ++order)
        if (algo_id.empty() ? order->algo_client_id == client_id : order->algo_id == algo_id)
            return answer_json(okx_ok("[" + order->json() + "]"));
    return answer_json(okx_error(51603, "Order does not exist"));
}

MockReply OkxMock::order_details(const RecordedRequest& request) {
    const auto params = query_params(request.target);
    const auto param = [&](const char* name) {
        auto found = params.find(name);
        return found == params.end() ? std::string() : found->second;
    };
    const std::string inst_id = param("instId"), ord_id = param("ordId"), client_id = param("clOrdId");
    if (inst_id.empty()) return answer_json(okx_error(51000, "Parameter instId error"));
    if (ord_id.empty() && client_id.empty()) return answer_json(okx_error(51000, "Parameter ordId or clOrdId error"));
    std::lock_guard lock(mutex_);
    // Whatever its state; a client id used again names its latest order. "ordId" before "clOrdId".
    for (auto order = order_book_.rbegin(); order != order_book_.rend(); ++order)
        if (order->inst_id == inst_id && (ord_id.empty() ? order->cl_ord_id == client_id : order->ord_id == ord_id))
            return answer_json(okx_ok("[" + order->json() + "]"));
    return answer_json(okx_error(51603, "Order does not exist"));
}

MockReply OkxMock::place_batch(const RecordedRequest& request) {
    auto body = base::json::parse(request.body);
    if (!body || !body->is_array() || body->size() == 0 || body->size() > 20)
        return answer_json(okx_error(51000, "Parameter error: from 1 to 20 orders a request"));
    std::vector<std::string> entries;
    std::size_t refused = 0;
    std::lock_guard lock(mutex_);
    for (const base::json::Value& entry : body->elements()) {
        const std::string client_id = text_of(entry, "clOrdId");
        const std::string missing = refused_parameter(entry);
        if (!missing.empty()) {
            ++refused;
            entries.push_back(fmt::format(R"({{"ordId":"","clOrdId":"{}","tag":"","sCode":"51000","sMsg":"Parameter {} error"}})",
                                          client_id, missing));
            continue;
        }
        if (option_market_order(entry)) {
            ++refused;
            entries.push_back(fmt::format(R"({{"ordId":"","clOrdId":"{}","tag":"","sCode":"{}","sMsg":"{}"}})", client_id,
                                          option_market_code, option_market_message));
            continue;
        }
        OkxBookOrder placed = book_order_of(entry);
        placed.ord_id = std::to_string(next_order_id_++);
        name_attached_locked(placed);
        order_book_.push_back(placed);
        entries.push_back(fmt::format(R"({{"ordId":"{}","clOrdId":"{}","tag":"","sCode":"0","sMsg":"Order placed"}})",
                                      placed.ord_id, client_id));
    }
    const std::string data = fmt::format("[{}]", fmt::join(entries, ","));
    if (refused == 0) return answer_json(okx_ok(data));
    const bool all = refused == entries.size();
    return answer_json(fmt::format(R"({{"code":"{}","msg":"{}","data":{}}})", all ? 1 : 2,
                                   all ? "All operations failed" : "Bulk operation partially succeeded", data));
}

MockReply OkxMock::place_one(const RecordedRequest& request) {
    auto body = base::json::parse(request.body);
    if (!body || !body->is_object()) return answer_json(okx_error(50002, "Body is not a JSON object"));
    if (const std::string refused = refused_parameter(*body); !refused.empty())
        return answer_json(okx_error(51000, fmt::format("Parameter {} error", refused)));
    if (option_market_order(*body))
        return answer_json(fmt::format(
            R"({{"code":"1","msg":"Operation failed.","data":[{{"ordId":"","clOrdId":"{}","tag":"","sCode":"{}","sMsg":"{}"}}]}})",
            text_of(*body, "clOrdId"), option_market_code, option_market_message));
    std::lock_guard lock(mutex_);
    OkxBookOrder placed = book_order_of(*body);
    placed.ord_id = std::to_string(next_order_id_++);
    // A spot or margin market order fills at once at the last price the test set: the base
    // quantity its "sz" comes to, read in the unit OKX reads it in.
    const auto last = last_prices_.find(placed.inst_id);
    if (placed.ord_type == "market" && (placed.inst_type == "SPOT" || placed.inst_type == "MARGIN") &&
        last != last_prices_.end()) {
        const double size = std::strtod(placed.sz.c_str(), nullptr);
        placed.state = "filled";
        placed.avg_px = fmt::format("{}", last->second);
        placed.acc_fill_sz = fmt::format("{}", sized_in_quote(placed) ? size / last->second : size);
    }
    name_attached_locked(placed);
    if (placed.state == "filled") place_exits_locked(placed);
    order_book_.push_back(placed);
    return answer_json(okx_ok(fmt::format(R"([{{"ordId":"{}","clOrdId":"{}","tag":"","sCode":"0","sMsg":"Order placed"}}])",
                                          placed.ord_id, placed.cl_ord_id)));
}

std::string OkxMock::hold(OkxBookOrder order) {
    std::lock_guard lock(mutex_);
    order.ord_id = std::to_string(next_order_id_++);
    order_book_.push_back(order);
    return order.ord_id;
}

MockReply OkxMock::list_pending(const RecordedRequest& request) {
    const auto params = query_params(request.target);
    const auto param = [&](const char* name) {
        auto found = params.find(name);
        return found == params.end() ? std::string() : found->second;
    };
    const auto limit = page_number(param("limit"), 100, 1, 100);
    if (!limit) return answer_json(okx_error(51000, "Parameter limit error"));
    // Ids are numbers growing with each order: "after" pages to older orders, "before" to newer.
    const auto before_or_after = [&](const char* name) -> std::optional<unsigned long long> {
        const std::string text = param(name);
        if (text.empty()) return std::nullopt;
        return std::stoull(text);
    };
    const auto after = before_or_after("after");
    const auto before = before_or_after("before");
    std::lock_guard lock(mutex_);
    std::vector<std::string> records;
    // Newest first, as OKX lists them.
    for (auto order = order_book_.rbegin(); order != order_book_.rend() && records.size() < *limit; ++order) {
        // Incomplete orders: live, or partly filled.
        if (order->state != "live" && order->state != "partially_filled") continue;
        if (!param("instType").empty() && order->inst_type != param("instType")) continue;
        if (!param("instId").empty() && order->inst_id != param("instId")) continue;
        if (!param("ordType").empty() && order->ord_type != param("ordType")) continue;
        if (after && !(std::stoull(order->ord_id) < *after)) continue;
        if (before && !(std::stoull(order->ord_id) > *before)) continue;
        records.push_back(order->json());
    }
    return answer_json(okx_ok(fmt::format("[{}]", fmt::join(records, ","))));
}

void OkxMock::set_positions(std::vector<OkxPosition> positions) {
    std::lock_guard lock(mutex_);
    positions_ = std::move(positions);
}

MockReply OkxMock::list_positions(const RecordedRequest& request) {
    const auto params = query_params(request.target);
    const std::string type = params.contains("instType") ? params.at("instType") : "";
    if (!type.empty() && type != "MARGIN" && type != "SWAP" && type != "FUTURES" && type != "OPTION")
        return answer_json(okx_error(51000, "Parameter instType error"));
    const std::vector<std::string> ids =
        params.contains("instId") ? split(params.at("instId"), ',') : std::vector<std::string>{};
    if (ids.size() > 10) return answer_json(okx_error(51000, "Parameter instId error"));
    std::lock_guard lock(mutex_);
    std::vector<std::string> records;
    for (const OkxPosition& position : positions_) {
        if (!type.empty() && position.inst_type != type) continue;
        if (!ids.empty() && std::find(ids.begin(), ids.end(), position.inst_id) == ids.end()) continue;
        records.push_back(position.json());
    }
    return answer_json(okx_ok(fmt::format("[{}]", fmt::join(records, ","))));
}

MockReply OkxMock::cancel_in_book(const RecordedRequest& request, bool batch) {
    auto body = base::json::parse(request.body);
    std::vector<base::json::Value> orders;
    if (body && batch && body->is_array() && body->size() >= 1 && body->size() <= 20)
        orders = body->elements();
    else if (body && !batch && body->is_object())
        orders.push_back(*body);
    else
        return answer_json(okx_error(51000, "Parameter error"));
    std::vector<std::string> entries;
    std::size_t refused = 0;
    std::lock_guard lock(mutex_);
    for (const base::json::Value& entry : orders) {
        const std::string inst_id = text_of(entry, "instId");
        const std::string ord_id = text_of(entry, "ordId");
        const std::string client_id = text_of(entry, "clOrdId");
        if (inst_id.empty() || (ord_id.empty() && client_id.empty()))
            return answer_json(okx_error(51000, "Parameter instId or ordId error"));
        auto found = std::find_if(order_book_.begin(), order_book_.end(), [&](const OkxBookOrder& order) {
            return order.inst_id == inst_id && (order.state == "live" || order.state == "partially_filled") &&
                   (ord_id.empty() ? order.cl_ord_id == client_id : order.ord_id == ord_id);
        });
        if (found == order_book_.end()) {
            ++refused;
            entries.push_back(fmt::format(
                R"({{"ordId":"{}","clOrdId":"{}","sCode":"51400","sMsg":"Order cancellation failed as the order has been filled, canceled or does not exist"}})",
                ord_id, client_id));
            continue;
        }
        found->state = "canceled";
        place_exits_locked(*found);  // for the part it filled, if any
        entries.push_back(fmt::format(R"({{"ordId":"{}","clOrdId":"{}","sCode":"0","sMsg":""}})", found->ord_id,
                                      found->cl_ord_id));
    }
    const std::string data = fmt::format("[{}]", fmt::join(entries, ","));
    if (refused == 0) return answer_json(okx_ok(data));
    const bool all = refused == entries.size();
    return answer_json(fmt::format(R"({{"code":"{}","msg":"{}","data":{}}})", all ? 1 : 2,
                                   all ? "All operations failed" : "Bulk operation partially succeeded", data));
}

MockReply OkxMock::place_algo(const RecordedRequest& request) {
    auto body = base::json::parse(request.body);
    if (!body || !body->is_object()) return answer_json(okx_error(50002, "Body is not a JSON object"));
    for (const char* required : {"instId", "tdMode", "side", "ordType", "sz"})
        if (text_of(*body, required).empty())
            return answer_json(okx_error(51000, fmt::format("Parameter {} error", required)));
    OkxAlgoOrder order;
    order.c_time = now_millis();
    order.ord_type = text_of(*body, "ordType");
    if (!is_algo_type(order.ord_type)) return answer_json(okx_error(51000, "Parameter ordType error"));
    if (order.ord_type == "trigger")
        for (const char* required : {"triggerPx", "orderPx"})
            if (text_of(*body, required).empty())
                return answer_json(okx_error(51000, fmt::format("Parameter {} error", required)));
    order.tp_trigger_px = text_of(*body, "tpTriggerPx");
    order.tp_order_px = text_of(*body, "tpOrdPx");
    order.sl_trigger_px = text_of(*body, "slTriggerPx");
    order.sl_order_px = text_of(*body, "slOrdPx");
    if (order.ord_type == "conditional") {
        if (order.tp_trigger_px.empty() && order.sl_trigger_px.empty())
            return answer_json(okx_error(51000, "Parameter tpTriggerPx or slTriggerPx error"));
        if (!order.tp_trigger_px.empty() && order.tp_order_px.empty())
            return answer_json(okx_error(51000, "Parameter tpOrdPx error"));
        if (!order.sl_trigger_px.empty() && order.sl_order_px.empty())
            return answer_json(okx_error(51000, "Parameter slOrdPx error"));
    }
    if (const base::json::Value* reduce_only = body->find("reduceOnly")) {
        if (!reduce_only->is_bool()) return answer_json(okx_error(51000, "Parameter reduceOnly error"));
        order.reduce_only = reduce_only->boolean() ? "true" : "false";
    }
    order.inst_id = text_of(*body, "instId");
    order.td_mode = text_of(*body, "tdMode");
    order.inst_type = inst_type_of(order.inst_id, order.td_mode);
    order.algo_client_id = text_of(*body, "algoClOrdId");
    order.side = text_of(*body, "side");
    order.pos_side = text_of(*body, "posSide");
    order.sz = text_of(*body, "sz");
    order.tgt_ccy = text_of(*body, "tgtCcy");
    order.trigger_px = text_of(*body, "triggerPx");
    order.order_px = text_of(*body, "orderPx");
    std::lock_guard lock(mutex_);
    if (auto last = last_prices_.find(order.inst_id); last != last_prices_.end() && order.ord_type == "conditional") {
        // A leg whose trigger the last price already meets, as OKX words each refusal.
        const bool buy = order.side == "buy";
        const auto beyond = [&](const std::string& trigger, bool above) {
            return !trigger.empty() && (above ? std::stod(trigger) > last->second : std::stod(trigger) < last->second);
        };
        std::pair<std::string_view, std::string_view> refusal;
        if (buy && beyond(order.tp_trigger_px, true)) refusal = {"51277", "TP trigger price cannot be higher than the last price"};
        if (buy && beyond(order.sl_trigger_px, false)) refusal = {"51278", "SL trigger price cannot be lower than the last price"};
        if (!buy && beyond(order.tp_trigger_px, false)) refusal = {"51279", "TP trigger price cannot be lower than the last price"};
        if (!buy && beyond(order.sl_trigger_px, true)) refusal = {"51280", "SL trigger price cannot be higher than the last price"};
        if (!refusal.first.empty())
            return answer_json(fmt::format(
                R"({{"code":"1","msg":"Operation failed.","data":[{{"algoId":"","algoClOrdId":"{}","clOrdId":"","sCode":"{}","sMsg":"{}","tag":""}}]}})",
                order.algo_client_id, refusal.first, refusal.second));
    }
    order.algo_id = std::to_string(next_algo_id_++);
    algo_book_.push_back(order);
    return answer_json(okx_ok(fmt::format(R"([{{"algoId":"{}","algoClOrdId":"{}","clOrdId":"","sCode":"0","sMsg":"","tag":""}}])",
                                          order.algo_id, order.algo_client_id)));
}

std::string OkxMock::rest_algo(OkxAlgoOrder order) {
    order.inst_type = inst_type_of(order.inst_id, order.td_mode);
    std::lock_guard lock(mutex_);
    order.algo_id = std::to_string(next_algo_id_++);
    algo_book_.push_back(order);
    return order.algo_id;
}

MockReply OkxMock::list_algos(const RecordedRequest& request) {
    const auto params = query_params(request.target);
    const auto param = [&](const char* name) {
        auto found = params.find(name);
        return found == params.end() ? std::string() : found->second;
    };
    if (param("ordType").empty()) return answer_json(okx_error(50014, "Parameter ordType can not be empty"));
    const std::vector<std::string> types = split(param("ordType"), ',');
    // One type a request, but for "conditional" and "oco", which may go together; "chase" is of
    // contracts (FUTURES, SWAP) only.
    const bool lone_or_pair = types.size() == 1 || param("ordType") == "conditional,oco" ||
                              param("ordType") == "oco,conditional";
    if (!lone_or_pair) return answer_json(okx_error(51000, "Parameter ordType error"));
    const bool contracts = param("instType") == "SWAP" || param("instType") == "FUTURES" ||
                           (param("instType").empty() && param("instId").ends_with("-SWAP"));
    if (types.front() == "chase" && !contracts) return answer_json(okx_error(51000, "Parameter ordType error"));
    std::size_t limit = 100;
    if (!param("limit").empty()) limit = std::min<std::size_t>(std::stoul(param("limit")), 100);
    std::lock_guard lock(mutex_);
    std::vector<std::string> records;
    // Newest first, as OKX lists them; "after" pages to older orders.
    for (auto order = algo_book_.rbegin(); order != algo_book_.rend() && records.size() < limit; ++order) {
        if (order->state != "live") continue;
        if (std::find(types.begin(), types.end(), order->ord_type) == types.end()) continue;
        if (!param("instId").empty() && order->inst_id != param("instId")) continue;
        if (!param("instType").empty() && order->inst_type != param("instType")) continue;
        if (!param("algoId").empty() && order->algo_id != param("algoId")) continue;
        if (!param("after").empty() && !(std::stoull(order->algo_id) < std::stoull(param("after")))) continue;
        records.push_back(order->json());
    }
    return answer_json(okx_ok(fmt::format("[{}]", fmt::join(records, ","))));
}

MockReply OkxMock::cancel_algos(const RecordedRequest& request) {
    auto body = base::json::parse(request.body);
    if (!body || !body->is_array() || body->size() == 0 || body->size() > 10)
        return answer_json(okx_error(51000, "Parameter error: from 1 to 10 orders a request"));
    std::vector<std::string> entries;
    std::size_t refused = 0;
    std::lock_guard lock(mutex_);
    for (const base::json::Value& entry : body->elements()) {
        const std::string inst_id = text_of(entry, "instId");
        const std::string algo_id = text_of(entry, "algoId");
        const std::string client_id = text_of(entry, "algoClOrdId");
        if (inst_id.empty() || (algo_id.empty() && client_id.empty()))
            return answer_json(okx_error(51000, "Parameter instId or algoId error"));
        auto found = std::find_if(algo_book_.begin(), algo_book_.end(), [&](const OkxAlgoOrder& order) {
            return order.inst_id == inst_id && order.state == "live" &&
                   (algo_id.empty() ? order.algo_client_id == client_id : order.algo_id == algo_id);
        });
        if (found == algo_book_.end()) {
            ++refused;
            entries.push_back(fmt::format(R"({{"algoId":"{}","algoClOrdId":"{}","sCode":"51603","sMsg":"Order does not exist"}})",
                                          algo_id, client_id));
            continue;
        }
        entries.push_back(fmt::format(R"({{"algoId":"{}","algoClOrdId":"{}","sCode":"0","sMsg":""}})", found->algo_id,
                                      found->algo_client_id));
        found->state = "canceled";
    }
    const std::string data = fmt::format("[{}]", fmt::join(entries, ","));
    if (refused == 0) return answer_json(okx_ok(data));
    const bool all = refused == entries.size();
    return answer_json(fmt::format(R"({{"code":"{}","msg":"{}","data":{}}})", all ? 1 : 2,
                                   all ? "All operations failed" : "Bulk operation partially succeeded", data));
}

MockReply OkxMock::answer(const RecordedRequest& request) {
    const auto header = [&](std::string_view name) { return std::string(request.header(name).value_or("")); };
    const std::string timestamp = header("OK-ACCESS-TIMESTAMP");
    // GET carries its parameters in the request line; the other methods sign their body.
    const std::string payload = request.method == "GET" ? "" : request.body;
    const std::string expected = okx_signature(api_secret_, timestamp + request.method + request.target + payload);
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> wrong;
        if (header("OK-ACCESS-KEY") != api_key_) wrong.push_back("key");
        if (header("OK-ACCESS-PASSPHRASE") != passphrase_) wrong.push_back("passphrase");
        if (!rfc3339_millis(timestamp)) wrong.push_back("timestamp " + timestamp);
        if (header("OK-ACCESS-SIGN") != expected) wrong.push_back("signature");
        if (header("x-simulated-trading") != simulated_) wrong.push_back("x-simulated-trading " + header("x-simulated-trading"));
        if (header("Content-Type") != "application/json") wrong.push_back("content type");
        for (const std::string& what : wrong) failures_.push_back(request.method + " " + request.target + ": " + what);
        auto found = routes_.find(target_path(request.target));
        if (found != routes_.end()) handler = found->second;
    }
    const std::string path = target_path(request.target);
    // OKX takes trigger and conditional orders only through its algo service.
    if (request.method == "POST" && (path == order_path || path == batch_path) && holds_algo_type(request.body))
        return answer_json(okx_error(51000, "Parameter ordType error"));
    if (handler) return handler(request);
    return own_answer(request);
}

MockReply OkxMock::own_answer(const RecordedRequest& request) {
    const std::string path = target_path(request.target);
    if (path == algo_path && request.method == "POST") return place_algo(request);
    if (path == algo_path && request.method == "GET") return algo_details(request);
    if (path == batch_path && request.method == "POST") return place_batch(request);
    if (path == order_path && request.method == "POST") return place_one(request);
    if (path == order_path && request.method == "GET") return order_details(request);
    if (path == "/api/v5/trade/orders-pending" && request.method == "GET") return list_pending(request);
    if (path == "/api/v5/trade/cancel-order" && request.method == "POST") return cancel_in_book(request, false);
    if (path == "/api/v5/trade/cancel-batch-orders" && request.method == "POST") return cancel_in_book(request, true);
    if (path == pending_path && request.method == "GET") return list_algos(request);
    if (path == cancel_path && request.method == "POST") return cancel_algos(request);
    if (path == "/api/v5/account/positions" && request.method == "GET") return list_positions(request);
    return MockReply::text(404, "no route");
}

}  // namespace korvane_test
