// The records of the standalone Bybit private stream and the unified update of a pushed order.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "base/text/number.hpp"
#include "base/time.hpp"
#include "exchanges/bybit/de.hpp"
#include "exchanges/bybit/ws/order_update.hpp"
#include "exchanges/bybit/ws/stream_models.hpp"
#include "support/bybit_order_frames.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace {

using korvane_test::bybit_frames::execution_fields;
using korvane_test::bybit_frames::Fields;
using korvane_test::bybit_frames::object;
using korvane_test::bybit_frames::order_fields;
using korvane_test::bybit_frames::with;

template <class T>
base::Result<T, base::json::Error> read_text(const std::string& text) {
    auto parsed = base::json::parse(text);
    if (!parsed) return base::fail(std::move(parsed).error());
    return base::json::read<T>(*parsed);
}

std::string error_of(const base::Result<bybit::ws::Order, base::json::Error>& r) {
    return r ? std::string("(read)") : r.error().to_string();
}

TEST(BybitStreamRecords, AnOrderReadsEveryKindOfMember) {
    auto order = read_text<bybit::ws::Order>(object(order_fields()));
    ASSERT_TRUE(order) << order.error().to_string();
    EXPECT_EQ(order->order_id, "o1");
    EXPECT_EQ(order->is_leverage, std::optional<std::string>(""));  // the empty text is a text
    EXPECT_EQ(order->price, 30000.0);
    EXPECT_EQ(order->side, bybit::ws::OrderSide::Buy);
    EXPECT_EQ(order->order_status, bybit::ws::OrderStatus::New);
    EXPECT_EQ(order->avg_price, std::nullopt);  // the empty text is none
    EXPECT_EQ(order->leaves_qty, std::optional<double>(0.01));
    EXPECT_EQ(order->order_type, bybit::ws::OrderType::Limit);
    EXPECT_EQ(order->created_time, 1700000000000u);
    EXPECT_EQ(order->updated_time, std::optional<std::uint64_t>(1700000000500u));

    // The array form holds the same values in declaration order.
    std::string array = "[";
    for (const auto& [key, raw] : order_fields()) array += (array.size() > 1 ? "," : "") + raw;
    auto from_array = read_text<bybit::ws::Order>(array + "]");
    ASSERT_TRUE(from_array) << from_array.error().to_string();
    EXPECT_EQ(from_array->symbol, order->symbol);
    EXPECT_EQ(from_array->updated_time, order->updated_time);
    Fields short_by_one = order_fields();
    short_by_one.pop_back();
    std::string short_array = "[";
    for (const auto& [key, raw] : short_by_one) short_array += (short_array.size() > 1 ? "," : "") + raw;
    EXPECT_EQ(error_of(read_text<bybit::ws::Order>(short_array + "]")).substr(0, 57),
              "invalid length 38, expected struct Order with 39 elements");
}

TEST(BybitStreamRecords, OrderMembersAreReadByTheirKind) {
    struct Row {
        std::string key;
        std::optional<std::string> raw;  // none: the key left out
        bool reads;
    };
    const std::vector<Row> rows = {
        {"isLeverage", std::nullopt, true},        {"isLeverage", "null", true},
        {"isLeverage", "1", false},                {"avgPrice", std::nullopt, false},
        {"avgPrice", "null", false},               {"updatedTime", "null", false},
        {"updatedTime", R"("")", true},            {"price", R"("")", true},  // a conditional market order's
        {"qty", R"("")", false},                   {"cumExecQty", R"("")", false},
        {"createdTime", R"("")", false},           {"createdTime", R"("-1")", false},
        {"createdTime", R"("1.5")", false},        {"price", "30000", false},
        {"price", R"(" 1")", false},               {"price", R"("1,000")", false},
        {"price", R"(".5")", true},                {"price", R"("-2.25E-2")", true},
        {"positionIdx", "255", true},              {"positionIdx", "256", false},
        {"positionIdx", "-1", false},              {"positionIdx", "1.0", false},
        {"positionIdx", "1e0", false},             {"positionIdx", R"("1")", false},
        {"triggerDirection", "2", true},           {"smpGroup", "300", false},
        {"reduceOnly", R"("true")", false},        {"closeOnTrigger", "true", true},
        {"side", R"("buy")", false},               {"orderStatus", R"("Canceled")", false},
        {"orderType", R"("Unknown")", false},      {"orderType", R"("UNKNOWN")", true},
        {"side", R"({"Sell":null})", true},        {"side", R"({"Sell":1})", false},
        {"category", "null", false},               {"OrderId", R"("x")", true},  // unknown: skipped
        {"extra", R"({"a":[1,null]})", true},
    };
    for (const Row& row : rows) {
        auto read = read_text<bybit::ws::Order>(object(with(order_fields(), row.key, row.raw)));
        EXPECT_EQ(read.has_value(), row.reads) << row.key << " = " << row.raw.value_or("(absent)") << ": " << error_of(read);
    }
    EXPECT_EQ(error_of(read_text<bybit::ws::Order>(object(with(order_fields(), "avgPrice", std::nullopt)))).substr(0, 24),
              "missing field `avgPrice`");
    Fields twice = order_fields();
    twice.emplace_back("symbol", R"("BTCUSDT")");
    EXPECT_EQ(error_of(read_text<bybit::ws::Order>(object(twice))).substr(0, 24), "duplicate field `symbol`");
    // A key written in another letter case is unknown, so the real one is missing.
    Fields other_case = with(order_fields(), "orderId", std::nullopt);
    other_case.emplace_back("OrderId", R"("o1")");
    EXPECT_EQ(error_of(read_text<bybit::ws::Order>(object(other_case))).substr(0, 23), "missing field `orderId`");
}

TEST(BybitStreamRecords, ExecutionMembersAreReadByTheirKind) {
    auto execution = read_text<bybit::ws::Execution>(object(execution_fields()));
    ASSERT_TRUE(execution) << execution.error().to_string();
    EXPECT_EQ(execution->exec_id, "e1");
    EXPECT_EQ(execution->is_leverage, std::optional<std::uint64_t>(0));
    EXPECT_EQ(execution->index_price, std::nullopt);
    EXPECT_EQ(execution->seq, 4688002127u);
    struct Row {
        std::string key;
        std::optional<std::string> raw;
        bool reads;
    };
    const std::vector<Row> rows = {
        {"side", R"("sideways")", true},       {"side", R"("")", true},
        {"side", "null", false},               {"orderType", R"("Whatever")", true},
        {"leavesQty", R"("")", false},         {"markPrice", std::nullopt, false},
        {"markPrice", "null", false},          {"isLeverage", std::nullopt, false},
        {"isLeverage", R"("")", true},         {"isLeverage", R"("-1")", false},
        {"isLeverage", R"("a")", false},       {"seq", "18446744073709551615", true},
        {"seq", R"("1")", false},              {"seq", "-1", false},
        {"seq", "1.0", false},                 {"isMaker", R"("false")", false},
        {"execTime", R"("1700000000000")", true},
    };
    for (const Row& row : rows) {
        auto read = read_text<bybit::ws::Execution>(object(with(execution_fields(), row.key, row.raw)));
        EXPECT_EQ(read.has_value(), row.reads) << row.key << " = " << row.raw.value_or("(absent)");
    }
}

TEST(BybitStreamRecords, NumberReadersTakeTextOnly) {
    namespace de = bybit::de;
    auto text = [](std::string_view s) { return base::json::Value(std::string(s)); };
    struct Row {
        base::json::Value value;
        std::string f64;  // the number, or the error
        std::string u64;
    };
    auto f64 = [](const base::json::Value& v) {
        auto r = de::deserialize_f64_from_string(v);
        return r ? base::text::format_f64(*r) : r.error().to_string();
    };
    auto u64 = [](const base::json::Value& v) {
        auto r = de::deserialize_u64_from_string(v);
        return r ? std::to_string(*r) : r.error().to_string();
    };
    const std::vector<Row> rows = {
        {text(""), "cannot parse float from empty string", "cannot parse integer from empty string"},
        {text("5."), "5", "invalid digit found in string"},
        {text("+7"), "7", "7"},
        {text("007"), "7", "7"},
        {text("1e3"), "1000", "invalid digit found in string"},
        {text("-Infinity"), "-inf", "invalid digit found in string"},
        {text("1e"), "invalid float literal", "invalid digit found in string"},
        {text("."), "invalid float literal", "invalid digit found in string"},
        {text("-0"), "-0", "invalid digit found in string"},
        {text("18446744073709551616"), "18446744073709552000", "number too large to fit in target type"},
        {base::json::Value(1), "invalid type: integer `1`, expected a string", "invalid type: integer `1`, expected a string"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(f64(row.value), row.f64);
        EXPECT_EQ(u64(row.value), row.u64);
    }
    EXPECT_EQ(de::deserialize_optional_f64_from_string(text("")).value(), std::nullopt);
    EXPECT_EQ(de::deserialize_optional_f64_from_string(text(" ")).error().to_string(), "invalid float literal");
    EXPECT_EQ(de::deserialize_optional_u64_from_string(text("")).value(), std::nullopt);
    EXPECT_FALSE(de::deserialize_optional_u64_from_string(base::json::Value()).has_value());
}

/// "Authentication", "Heartbeat", .., "Order push of N", "Execution push of N", or the error.
std::string shape(std::string_view frame) {
    auto message = bybit::ws::read_message(frame);
    if (!message) return message.error().to_string();
    if (const auto* op = std::get_if<bybit::ws::Operation>(&message->value)) return op->debug();
    const auto& push = std::get<bybit::ws::Response>(message->value);
    if (const auto* orders = std::get_if<bybit::ws::Response::Order>(&push.value))
        return "Order push of " + std::to_string(orders->data.size());
    return "Execution push of " + std::to_string(std::get<bybit::ws::Response::Execution>(push.value).data.size());
}

TEST(BybitStreamRecords, FramesReadAsTheFirstMessageTheyFit) {
    using korvane_test::bybit_frames::push;
    const std::string no_match = "data did not match any variant of untagged enum Message";
    const std::string order = object(order_fields());
    // A resting stop-market as Bybit pushes it: no price of its own, and the other decimals it
    // does not have as the empty text.
    const std::string stop_market = object(
        with(with(with(with(with(with(with(order_fields(), "orderType", R"("Market")"), "price", R"("")"), "triggerPrice",
                                 R"("29000")"), "orderStatus", R"("Untriggered")"), "stopOrderType", R"("Stop")"),
                  "lastPriceOnCreated", R"("30000")"), "leavesValue", R"("")"));
    struct Row {
        std::string frame;
        std::string shape;
    };
    const std::vector<Row> rows = {
        {R"({"success":true,"ret_msg":"","op":"subscribe","conn_id":"c1","req_id":"9"})",
         R"(Subscription { success: true, ret_msg: "", conn_id: "c1" })"},
        {R"({"success":false,"ret_msg":"Invalid apikey","op":"auth","conn_id":"c1"})",
         R"(Authentication { success: false, ret_msg: "Invalid apikey", conn_id: "c1" })"},
        {R"({"op":"pong","args":["1700000000000"],"conn_id":"c1"})",
         R"(Heartbeat { args: ["1700000000000"], conn_id: "c1" })"},
        {R"({"success":true,"ret_msg":"","conn_id":"c1","op":"unsubscribe"})",
         R"(Unsubscription { success: true, ret_msg: "", conn_id: "c1" })"},
        {R"({"op":1,"args":[],"conn_id":"c1"})", R"(Heartbeat { args: [], conn_id: "c1" })"},
        {R"(["subscribe",true,"","c1"])", R"(Subscription { success: true, ret_msg: "", conn_id: "c1" })"},
        {R"(["subscribe",true,""])", no_match},
        {R"({"op":"pong","conn_id":"c1"})", no_match},
        {R"({"op":"ping","conn_id":"c1"})", no_match},
        {R"({"success":true,"ret_msg":"","op":"Subscribe","conn_id":"c1"})", no_match},
        {R"({"success":"true","ret_msg":"","op":"subscribe","conn_id":"c1"})", no_match},
        {R"({"op":4,"success":true,"ret_msg":"","conn_id":"c1"})", no_match},
        {R"({"op":"auth","op":"auth","success":true,"ret_msg":"","conn_id":"c1"})", no_match},
        {push("order.linear", {order, order}), "Order push of 2"},
        {push("order", {}), "Order push of 0"},
        {push("Order", {order}), "Order push of 1"},
        {push("ORDER", {order}), no_match},
        {push("Order.linear", {order}), no_match},
        {push("execution.spot", {object(execution_fields())}), "Execution push of 1"},
        {push("order.linear", {order, object(with(order_fields(), "price", "1"))}), no_match},
        {push("order", {stop_market}), "Order push of 1"},
        {push("order.linear", {object(execution_fields())}), no_match},
        {R"({"topic":"order","id":"p","creationTime":"1","data":[]})", no_match},
        {R"({"topic":"order","id":"p","creationTime":-1,"data":[]})", no_match},
        {R"({"topic":"order","id":"p","creationTime":1,"data":null})", no_match},
        {R"({"topic":0,"id":"p","creationTime":1,"data":[]})", "Order push of 0"},
        // A reply that also names a topic is a reply.
        {R"({"topic":"order","op":"pong","args":[],"conn_id":"c1"})", R"(Heartbeat { args: [], conn_id: "c1" })"},
        {"[]", no_match},
        {"42", no_match},
    };
    for (const Row& row : rows) EXPECT_EQ(shape(row.frame), row.shape) << row.frame;
    // Malformed JSON keeps the JSON reader's own error.
    EXPECT_EQ(shape(R"({"op":"pong"} x)").substr(0, 19), "trailing characters");
    EXPECT_NE(shape("{"), no_match);
}

TEST(BybitOrderUpdate, APushedOrderBecomesAUnifiedUpdate) {
    auto read = [](const Fields& fields) {
        auto order = read_text<bybit::ws::Order>(object(fields));
        if (!order) throw std::runtime_error(order.error().to_string());
        return *order;
    };
    auto update = bybit::ws::bybit_order_to_unified_update(read(with(
        with(with(order_fields(), "qty", R"("3")"), "cumExecQty", R"("1.25")"), "symbol", R"("BTCUSDT-27DEC24")")));
    ASSERT_TRUE(update) << update.error().to_string();
    EXPECT_EQ(update->symbol, zv_core::CurrencyPair("BTC", "USDT"));
    EXPECT_EQ(update->order_type, zv_core::OrderType::limit());
    EXPECT_EQ(update->side, zv_core::OrderSide::Buy);
    EXPECT_EQ(update->time_in_force, zv_core::TimeInForce::GTC);
    EXPECT_EQ(update->exchange_order_id, "o1");
    EXPECT_EQ(update->client_order_id, "c1");
    EXPECT_EQ(base::time::to_unix_millis(update->order_time), 1700000000000);  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(base::time::to_unix_millis(update->updated_time), 1700000000500);
    EXPECT_EQ(update->size, 3.0);
    EXPECT_EQ(update->filled_size, 1.25);
    EXPECT_EQ(update->remain_size, 1.75);
    EXPECT_EQ(update->price, 30000.0);
    EXPECT_EQ(update->status, zv_core::OrderStatus::Created);
    EXPECT_EQ(update->exchange, zv_core::Exchange::BybitLinear);
    EXPECT_FALSE(update->is_reduce_only);
    EXPECT_FALSE(update->is_hedge_mode);

    struct Row {
        std::string key;
        std::string raw;
        std::function<bool(const zv_core::UnifiedOrderUpdate&)> holds;
        // What of its 0.01 dealt ("cumExecQty"), as a record in that status gives it.
        std::string dealt = "0";
    };
    using S = zv_core::OrderStatus;
    struct Status {
        std::string text;
        S status;
        std::string dealt = "0";
    };
    const std::vector<Status> statuses = {
        {"Created", S::Created},   {"New", S::Created},
        {"Rejected", S::Rejected}, {"PartiallyFilled", S::PartiallyFilled, "0.004"},
        {"PartiallyFilledCancelled", S::PartiallyFilledCancelled, "0.004"},
        {"Filled", S::Filled, "0.01"},     {"Cancelled", S::Cancelled},
        {"Untriggered", S::Untriggered}, {"Triggered", S::Triggered},
        {"Deactivated", S::Deactivated}, {"Active", S::Active},
    };
    std::vector<Row> rows;
    for (const Status& status : statuses)
        rows.push_back({"orderStatus", "\"" + status.text + "\"",
                        [expected = status.status](const auto& u) { return u.status == expected; }, status.dealt});
    const std::vector<Row> more = {
        {"avgPrice", R"("101.5")", [](const auto& u) { return u.price == 101.5; }},
        {"avgPrice", R"("0")", [](const auto& u) { return u.price == 30000.0; }},
        {"price", R"("")", [](const auto& u) { return u.price == 0.0; }},  // neither a price nor a fill
        {"positionIdx", "2", [](const auto& u) { return u.is_hedge_mode; }},
        {"positionIdx", "1", [](const auto& u) { return u.is_hedge_mode; }},
        {"reduceOnly", "true", [](const auto& u) { return u.is_reduce_only; }},
        {"category", R"("spot")", [](const auto& u) { return u.exchange == zv_core::Exchange::BybitSpot; }},
        {"side", R"("Sell")", [](const auto& u) { return u.side == zv_core::OrderSide::Sell; }},
        {"orderType", R"("Market")", [](const auto& u) { return u.order_type == zv_core::OrderType::market(); }},
        {"timeInForce", R"("PostOnly")", [](const auto& u) { return u.time_in_force == zv_core::TimeInForce::PostOnly; }},
        {"timeInForce", R"("FOK")", [](const auto& u) { return u.time_in_force == zv_core::TimeInForce::FOK; }},
        {"symbol", R"("ETHUSDT")", [](const auto& u) { return u.symbol == zv_core::CurrencyPair("ETH", "USDT"); }},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    for (const Row& row : rows) {
        auto got = bybit::ws::bybit_order_to_unified_update(
            read(with(with(order_fields(), "cumExecQty", "\"" + row.dealt + "\""), row.key, row.raw)));
        ASSERT_TRUE(got) << row.key << " = " << row.raw << ": " << got.error().to_string();
        EXPECT_TRUE(row.holds(*got)) << row.key << " = " << row.raw;
    }

    // Without an update time the conversion's own time stands in.
    const std::int64_t before = base::time::to_unix_millis(base::time::now());
    auto unstamped = bybit::ws::bybit_order_to_unified_update(read(with(order_fields(), "updatedTime", R"("")")));
    ASSERT_TRUE(unstamped);
    EXPECT_GE(base::time::to_unix_millis(unstamped->updated_time), before);
}

// Every status a Bybit order record gives (a push's, or a look-up's read the same way), with
// nothing, part or all of its "qty" dealt ("cumExecQty"), on a contract and a spot market, on each
// side, reduce-only or not: an order all of which dealt is filled, whatever its record still says
// (new, part filled, cancelled as its last part dealt, refused); one that ended with a part dealt
// ended part filled (a derivatives order cancelled after a fill is "Cancelled", its fill kept:
// https://bybit-exchange.github.io/docs/v5/enum#orderstatus); one still open is open with its
// part; nothing dealt, it ended as its record says. What remains is its size less its fill.
TEST(BybitOrderUpdate, AnOrderReadsFilledWhenAllDealtAndEndedWithWhatItDealtOtherwise) {
    using S = zv_core::OrderStatus;
    enum class Dealt { None, Part, All };
    const std::vector<std::pair<std::string, bool>> statuses = {
        {"New", false},   {"PartiallyFilled", false}, {"Filled", true},
        {"Cancelled", true}, {"PartiallyFilledCanceled", true}, {"Rejected", true},
    };
    for (const std::string category : {"linear", "spot"})
        for (const auto& [status, ended] : statuses)
            for (const Dealt dealt : {Dealt::None, Dealt::Part, Dealt::All})
                for (const std::string side : {"Buy", "Sell"})
                    for (const bool reduce_only : {false, true}) {
                        // Records Bybit never gives: filled with less than all, part filled with nothing,
                        // new with a part dealt.
                        if (status == "Filled" && dealt != Dealt::All) continue;
                        if (status == "New" && dealt == Dealt::Part) continue;
                        if ((status == "PartiallyFilled" || status == "PartiallyFilledCanceled") && dealt == Dealt::None)
                            continue;
                        if (category == "spot" && reduce_only) continue;
                        const std::string executed = dealt == Dealt::None ? "0" : dealt == Dealt::Part ? "0.004" : "0.01";
                        SCOPED_TRACE(category + " " + side + " " + status + ", dealt " + executed +
                                     (reduce_only ? ", reduce-only" : ""));
                        Fields fields = order_fields();
                        for (const auto& [key, raw] :
                             Fields{{"category", "\"" + category + "\""}, {"orderStatus", "\"" + status + "\""},
                                    {"side", "\"" + side + "\""}, {"cumExecQty", "\"" + executed + "\""},
                                    {"reduceOnly", reduce_only ? "true" : "false"}})
                            fields = with(std::move(fields), key, raw);
                        auto order = read_text<bybit::ws::Order>(object(fields));
                        ASSERT_TRUE(order) << order.error().to_string();
                        auto got = bybit::ws::bybit_order_to_unified_update(*order);
                        ASSERT_TRUE(got) << got.error().to_string();
                        S expected = S::Created;
                        if (dealt == Dealt::All) expected = S::Filled;
                        else if (dealt == Dealt::Part) expected = ended ? S::PartiallyFilledCancelled : S::PartiallyFilled;
                        else if (ended) expected = status == "Rejected" ? S::Rejected : S::Cancelled;
                        EXPECT_EQ(got->status, expected) << zv_core::enum_name(got->status);
                        EXPECT_EQ(got->size, 0.01);
                        EXPECT_EQ(got->filled_size, base::text::parse_f64(executed).value_or(-1));
                        EXPECT_EQ(got->remain_size, dealt == Dealt::All ? 0.0 : got->size - got->filled_size);
                        EXPECT_EQ(got->is_reduce_only, reduce_only);
                    }
    // A spot market buy sized in the quote coin that ran out of book, as Bybit gives it (50 USDT
    // to spend, 0.001614 BTC bought, "PartiallyFilledCanceled"): its size is what it bought, all
    // of it dealt, so it is filled, as every market's ended quote-sized buy reads.
    Fields fields = order_fields();
    for (const auto& [key, raw] : Fields{{"category", R"("spot")"}, {"orderType", R"("Market")"},
                                         {"timeInForce", R"("IOC")"}, {"marketUnit", R"("quoteCoin")"},
                                         {"orderStatus", R"("PartiallyFilledCanceled")"}, {"qty", R"("50.000000")"},
                                         {"cumExecQty", R"("0.001614")"}, {"leavesQty", R"("0.000000")"},
                                         {"price", R"("0")"}})
        fields = with(std::move(fields), key, raw);
    auto order = read_text<bybit::ws::Order>(object(fields));
    ASSERT_TRUE(order) << order.error().to_string();
    auto bought = bybit::ws::bybit_order_to_unified_update(*order);
    ASSERT_TRUE(bought) << bought.error().to_string();
    EXPECT_EQ(bought->size, 0.001614);
    EXPECT_EQ(bought->remain_size, 0.0);
    EXPECT_EQ(bought->status, S::Filled) << zv_core::enum_name(bought->status);
}

// A derivatives order that names no size ("qty" 0: a position's stop that closes what the
// position holds) still says how it ended: filled with what it dealt, or cancelled after a part
// ("PartiallyFilledCanceled", or "Cancelled" with a fill) short of what it was to close, which is
// never filled. A conditional order deactivated after a part dealt ended with that part.
TEST(BybitOrderUpdate, AnOrderNamingNoSizeEndsAsItsRecordSaysWithWhatItDealt) {
    using S = zv_core::OrderStatus;
    struct Row {
        std::string status;
        std::string qty;
        S expected;
    };
    const std::vector<Row> rows = {
        {"Filled", "0", S::Filled},
        {"Deactivated", "0.01", S::PartiallyFilledCancelled},
        {"PartiallyFilledCanceled", "0", S::PartiallyFilledCancelled},
        {"Cancelled", "0", S::PartiallyFilledCancelled},
        {"Deactivated", "0", S::PartiallyFilledCancelled},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status + " of qty " + row.qty + ", 0.004 dealt");
        Fields fields = order_fields();
        for (const auto& [key, raw] : Fields{{"category", R"("linear")"}, {"orderStatus", "\"" + row.status + "\""},
                                             {"qty", "\"" + row.qty + "\""}, {"cumExecQty", R"("0.004")"},
                                             {"reduceOnly", "true"}})
            fields = with(std::move(fields), key, raw);
        auto order = read_text<bybit::ws::Order>(object(fields));
        ASSERT_TRUE(order) << order.error().to_string();
        auto got = bybit::ws::bybit_order_to_unified_update(*order);
        ASSERT_TRUE(got) << got.error().to_string();
        EXPECT_EQ(got->status, row.expected) << zv_core::enum_name(got->status);
        EXPECT_EQ(got->filled_size, 0.004);
    }
}

// A large spot order in a coin traded by whole units (10 units up to 100 billion of a coin worth
// a hundred-thousandth of a dollar), one unit of it still to deal: open, it is open with that unit
// remaining; ended, it ended part filled. Its counts are decimals read exactly, so no part of it
// short of all of it reads as all of it, however many units the order holds.
TEST(BybitOrderUpdate, AnOrderOneLotShortOfItsSizeIsNotFilledAtAnySize) {
    using S = zv_core::OrderStatus;
    const std::vector<std::pair<std::string, S>> statuses = {{"PartiallyFilled", S::PartiallyFilled},
                                                             {"PartiallyFilledCanceled", S::PartiallyFilledCancelled}};
    for (const auto& [status, expected] : statuses) {
        std::uint64_t units = 10;
        for (int digits = 1; digits <= 11; ++digits, units *= 10) {
            const std::string qty = std::to_string(units);
            const std::string dealt = std::to_string(units - 1);
            SCOPED_TRACE(status + ", " + dealt + " of " + qty + " dealt");
            Fields fields = order_fields();
            for (const auto& [key, raw] :
                 Fields{{"category", R"("spot")"}, {"symbol", R"("PEPEUSDT")"}, {"price", R"("0.00001")"},
                        {"orderStatus", "\"" + status + "\""}, {"qty", "\"" + qty + "\""},
                        {"cumExecQty", "\"" + dealt + "\""}, {"leavesQty", R"("1")"}})
                fields = with(std::move(fields), key, raw);
            auto order = read_text<bybit::ws::Order>(object(fields));
            ASSERT_TRUE(order) << order.error().to_string();
            auto got = bybit::ws::bybit_order_to_unified_update(*order);
            ASSERT_TRUE(got) << got.error().to_string();
            EXPECT_EQ(got->status, expected) << zv_core::enum_name(got->status);
            EXPECT_EQ(got->size, static_cast<double>(units));
            EXPECT_EQ(got->filled_size, static_cast<double>(units - 1));
            EXPECT_EQ(got->remain_size, 1.0);
        }
    }
}

// A spot market buy in base units: korvane's own, sized in the base coin, as it is pushed; one
// sized in the quote coin (as Bybit lists it: "qty" 50 USDT, "cumExecQty" 0.001614 BTC) once it
// has ended, as what it bought.
TEST(BybitOrderUpdate, ASpotMarketBuyIsReportedInTheBaseCoin) {
    struct Row {
        std::string unit, status, qty, executed;
        double size, filled, remain;
    };
    const std::vector<Row> rows = {
        {R"("baseCoin")", R"("New")", R"("0.001")", R"("0")", 0.001, 0.0, 0.001},
        {R"("baseCoin")", R"("Filled")", R"("0.001")", R"("0.001")", 0.001, 0.001, 0.0},
        {R"("quoteCoin")", R"("Filled")", R"("50")", R"("0.001614")", 0.001614, 0.001614, 0.0},
        {R"("quoteCoin")", R"("PartiallyFilledCanceled")", R"("50")", R"("0.001614")", 0.001614, 0.001614, 0.0},
        {R"("")", R"("Cancelled")", R"("50")", R"("0")", 0.0, 0.0, 0.0},
    };
    for (const Row& row : rows) {
        Fields fields = order_fields();
        for (const auto& [key, raw] : Fields{{"category", R"("spot")"}, {"orderType", R"("Market")"},
                                             {"timeInForce", R"("IOC")"}, {"marketUnit", row.unit},
                                             {"orderStatus", row.status}, {"qty", row.qty},
                                             {"cumExecQty", row.executed}})
            fields = with(std::move(fields), key, raw);
        auto order = read_text<bybit::ws::Order>(object(fields));
        ASSERT_TRUE(order) << order.error().to_string();
        auto got = bybit::ws::bybit_order_to_unified_update(*order);
        ASSERT_TRUE(got) << row.unit << " " << row.status << ": " << got.error().to_string();
        EXPECT_EQ(got->exchange, zv_core::Exchange::BybitSpot);
        EXPECT_EQ(got->size, row.size) << row.unit << " " << row.status;
        EXPECT_EQ(got->filled_size, row.filled) << row.unit << " " << row.status;
        EXPECT_EQ(got->remain_size, row.remain) << row.unit << " " << row.status;
    }
}

TEST(BybitOrderUpdate, OrdersWithoutAUnifiedFormAreRefusedByName) {
    struct Row {
        Fields fields;
        std::string error;
    };
    const std::vector<Row> rows = {
        {with(order_fields(), "orderType", R"("UNKNOWN")"), "Bybit order o1 (BTCUSDT): order type UNKNOWN has no unified value"},
        {with(order_fields(), "category", R"("linear_option")"),
         "Bybit order o1 (BTCUSDT): category \"linear_option\" has no order updates"},
        {with(order_fields(), "category", R"("option")"),
         "Bybit order o1 (BTCUSDT): BTCUSDT names no option (base-date-strike-type)"},
        {with(with(order_fields(), "category", R"("inverse")"), "symbol", R"("BTCUSD")"),
         "Bybit order o1 (BTCUSD): the symbol is not quoted in USDT"},
        {with(with(with(order_fields(), "category", R"("spot")"), "orderType", R"("Market")"), "marketUnit",
              R"("quoteCoin")"),
         "Bybit order o1 (BTCUSDT): a spot market buy sized in the quote coin gives no base quantity before it ends"},
        {with(order_fields(), "positionIdx", "3"), "Bybit order o1 (BTCUSDT): position index 3 is unknown"},
        {with(order_fields(), "createdTime", R"("18446744073709551615")"),
         "Bybit order o1: time 18446744073709551615 is out of range"},
    };
    for (const Row& row : rows) {
        auto order = read_text<bybit::ws::Order>(object(row.fields));
        ASSERT_TRUE(order) << order.error().to_string();
        auto got = bybit::ws::bybit_order_to_unified_update(*order);
        ASSERT_FALSE(got) << row.error;
        EXPECT_EQ(got.error().to_string(), row.error);
    }
}

}  // namespace
