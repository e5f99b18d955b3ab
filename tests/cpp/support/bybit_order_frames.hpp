#pragma once
// Frames of Bybit's private order stream for tests: an order and an execution entry as Bybit
// sends them, with any member replaced, added or left out, and the push around them.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane_test::bybit_frames {

/// Keys with their raw JSON values, in the order written.
using Fields = std::vector<std::pair<std::string, std::string>>;

/// A linear limit buy "o1" ("c1") of 0.01 BTCUSDT at 30000, New, created at 1700000000000.
inline Fields order_fields() {
    return {{"category", R"("linear")"},   {"orderId", R"("o1")"},         {"orderLinkId", R"("c1")"},
            {"isLeverage", R"("")"},       {"blockTradeId", R"("")"},      {"symbol", R"("BTCUSDT")"},
            {"price", R"("30000")"},       {"qty", R"("0.01")"},           {"side", R"("Buy")"},
            {"positionIdx", "0"},          {"orderStatus", R"("New")"},    {"cancelType", R"("UNKNOWN")"},
            {"rejectReason", R"("EC_NoError")"}, {"avgPrice", R"("")"},    {"leavesQty", R"("0.01")"},
            {"leavesValue", R"("300")"},   {"cumExecQty", R"("0")"},       {"cumExecValue", R"("0")"},
            {"cumExecFee", R"("0")"},      {"timeInForce", R"("GTC")"},    {"orderType", R"("Limit")"},
            {"stopOrderType", R"("")"},    {"orderIv", R"("")"},           {"marketUnit", R"("")"},
            {"triggerPrice", R"("")"},
            {"takeProfit", R"("")"},       {"stopLoss", R"("")"},          {"tpTriggerBy", R"("")"},
            {"slTriggerBy", R"("")"},      {"triggerDirection", "0"},      {"triggerBy", R"("")"},
            {"lastPriceOnCreated", R"("")"}, {"reduceOnly", "false"},      {"closeOnTrigger", "false"},
            {"smpType", R"("None")"},      {"smpGroup", "0"},              {"smpOrderId", R"("")"},
            {"createdTime", R"("1700000000000")"}, {"updatedTime", R"("1700000000500")"}};
}

/// A fill of "o1".
inline Fields execution_fields() {
    return {{"category", R"("linear")"},  {"symbol", R"("BTCUSDT")"},     {"execFee", R"("0.01")"},
            {"execId", R"("e1")"},        {"execQty", R"("0.01")"},       {"execType", R"("Trade")"},
            {"execValue", R"("300")"},    {"execPrice", R"("30000")"},    {"isMaker", "false"},
            {"feeRate", R"("0.0006")"},   {"tradeIv", R"("")"},           {"markIv", R"("")"},
            {"blockTradeId", R"("")"},    {"markPrice", R"("30010")"},    {"indexPrice", R"("")"},
            {"underlyingPrice", R"("")"}, {"leavesQty", R"("0")"},        {"orderId", R"("o1")"},
            {"orderLinkId", R"("c1")"},   {"orderQty", R"("0.01")"},      {"orderPrice", R"("30000")"},
            {"orderType", R"("Limit")"},  {"stopOrderType", R"("UNKNOWN")"}, {"side", R"("Buy")"},
            {"execTime", R"("1700000000000")"}, {"isLeverage", R"("0")"}, {"closedSize", R"("")"},
            {"seq", "4688002127"}};
}

/// `fields` with `key` set to `raw` (added when missing), or left out when `raw` is none.
inline Fields with(Fields fields, const std::string& key, const std::optional<std::string>& raw) {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it->first != key) continue;
        if (raw) it->second = *raw;
        else fields.erase(it);
        return fields;
    }
    if (raw) fields.emplace_back(key, *raw);
    return fields;
}

inline std::string object(const Fields& fields) {
    std::string out = "{";
    for (const auto& [key, raw] : fields) out += (out.size() > 1 ? "," : "") + ("\"" + key + "\":" + raw);
    return out + "}";
}

/// {"id":"p1","topic":<topic>,"creationTime":1700000000000,"data":[entries..]}
inline std::string push(const std::string& topic, const std::vector<std::string>& entries) {
    std::string data;
    for (const std::string& e : entries) data += (data.empty() ? "" : ",") + e;
    return R"({"id":"p1","topic":")" + topic + R"(","creationTime":1700000000000,"data":[)" + data + "]}";
}

}  // namespace korvane_test::bybit_frames
