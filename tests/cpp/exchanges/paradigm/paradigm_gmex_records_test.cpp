// Reading the GMEX and Paradigm wire records: what each accepts and refuses.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "exchanges/gmex/spot/rest/models.hpp"
#include "exchanges/paradigm/models.hpp"

namespace {

namespace gmex = zv_exchanges::gmex::spot::rest::models;
namespace paradigm = zv_exchanges::paradigm::models;

/// "" when `text` reads as T, else the reader's error text.
template <class T>
std::string read_error(const std::string& text) {
    auto read = base::json::from_str<T>(text);
    return read ? "" : read.error().to_string();
}

struct Case {
    std::string text;
    std::string expected;  // "" reads; otherwise a piece of the error
};

template <class T>
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::string error = read_error<T>(c.text);
        if (c.expected.empty())
            EXPECT_EQ(error, "") << c.text;
        else
            EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << " -> " << error;
    }
}

std::string gmex_order(std::string_view trigger_price, std::string_view hang_status, std::string_view extra = "") {
    return fmt::format(
        R"({{"id":1,"order_no":"n","user_id":1,"entrust_type":1,"symbol":"s","type":1,"entrust_price":1,{}"quote_coin_id":1,)"
        R"("base_coin_id":1,"amount":5,"traded_amount":0,"money":0,"traded_money":0,"status":1,{}"cancel_time":null,)"
        R"("created_at":"t","updated_at":"t","order_type":"o","handle_status":"h","client_order_id":"c","is_traded":0,)"
        R"("surplus_amount":"1","status_text":"s","entrust_type_text":"e"{}}})",
        trigger_price, hang_status, extra);
}

TEST(GmexRecords, OpenOrdersNeedEveryKeyAndReadLenientFields) {
    check<gmex::OpenOrderDataResult>({
        {gmex_order(R"("trigger_price":"UNKNOWN",)", R"("hang_status":7,)"), ""},
        {gmex_order(R"("trigger_price":"1,234.5",)", R"("hang_status":"7",)"), ""},
        {gmex_order("", R"("hang_status":7,)"), "missing field `trigger_price`"},
        {gmex_order(R"("trigger_price":"abc",)", R"("hang_status":7,)"), "error while parsing a float"},
        {gmex_order(R"("trigger_price":null,)", R"("hang_status":"1,000",)"), "invalid digit"},
        {gmex_order(R"("trigger_price":null,)", R"("hang_status":-1,)"), "StringOrU64"},
        {gmex_order(R"("trigger_price":null,)", R"("hang_status":7,)", R"(,"quote_coin_id":256)"), "duplicate field"},
    });
    auto order = base::json::from_str<gmex::OpenOrderDataResult>(
        gmex_order(R"("trigger_price":"1,234.5",)", R"("hang_status":"INF",)"));
    ASSERT_TRUE(order) << order.error().to_string();
    EXPECT_EQ(order->trigger_price, 1234.5);
    EXPECT_EQ(order->hang_status, 18446744073709551615ull);
    check<gmex::CreateOrderResult>({{R"({"code":0,"message":"m","data":null})", ""},
                                    {R"({"code":0,"message":"m"})", "missing field `data`"},
                                    {R"({"code":-1,"message":"m","data":1})", "invalid value"},
                                    {R"({"code":"0","message":"m","data":1})", "invalid type"},
                                    {R"([0,"m"])", "struct CreateOrderResult with 3 elements"}});
}

TEST(ParadigmRecords, OrderBooksLevelsAndOrderReplies) {
    check<paradigm::OrderBookSnapshot>({
        {R"({"id":"42","timestamp":1,"bids":[{"price":"1.25","amount_decimal":"2"}],"asks":[]})", ""},
        {R"({"id":"+7","seq_id":1,"bids":[],"asks":[]})", ""},
        {R"({"id":"42","seq_id":1,"timestamp":1,"bids":[],"asks":[]})", "duplicate field `seq_id`"},
        {R"({"id":"42","bids":[],"asks":[]})", "missing field `seq_id`"},
        {R"({"id":42,"seq_id":1,"bids":[],"asks":[]})", "invalid type"},
        {R"({"id":"-1","seq_id":1,"bids":[],"asks":[]})", "invalid digit"},
        {R"({"id":"4","seq_id":1,"bids":[{"price":1.25,"amount_decimal":"2"}],"asks":[]})", "invalid type"},
        {R"({"id":"4","seq_id":1,"bids":[{"price":"1","amount_decimal":"2","action":"add"}],"asks":[]})", "add"},
        {R"({"id":"4","seq_id":1,"bids":[]})", "missing field `asks`"},
    });
    auto book = base::json::from_str<paradigm::OrderBookSnapshot>(
        R"({"id":"4","seq_id":1,"bids":[{"price":"1","amount_decimal":"2"},{"price":"1","amount_decimal":"2","action":"Add"}],"asks":[]})");
    ASSERT_TRUE(book);
    EXPECT_EQ(book->bids[0].action, zv_core::LevelAction::Update);
    EXPECT_EQ(book->bids[1].action, zv_core::LevelAction::Add);

    const std::string reply =
        R"({"id":"1","strategy_id":"s","side":"SELL","price":"1e2","amount_decimal":"nan","time_in_force":"IMMEDIATE_OR_CANCEL",)"
        R"("created_at":1,"type":"MARKET","account_name":"a","state":"CLOSED","post_only":true})";
    auto created = base::json::from_str<paradigm::CreateOrderResult>(reply);
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(created->price, 100.0);
    const std::string written = base::json::to_string(*created);
    EXPECT_NE(written.find(R"("price":100.0,"amount_decimal":null)"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("label":null)"), std::string::npos) << written;
    check<paradigm::CreateOrderResult>({
        {reply.substr(0, reply.size() - 1) + R"(,"order_type":"LIMIT"})", "duplicate field `order_type`"},
        {R"({"strategy_id":"s"})", "missing field `id`"},
    });
    auto replaced = base::json::from_str<paradigm::ReplaceOrderResult>(
        R"({"id":"1","strategy_id":"s","side":"BUY","price":"1","amount_decimal":"2","time_in_force":"GTC",)"
        R"("created_at":1,"order_type":"LIMIT","state":"SOMETHING NEW","account_name":"a","post_only":false})");
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    EXPECT_EQ(
        base::json::to_string(*replaced),
        R"({"id":"1","strategy_id":"s","side":"Buy","price":1.0,"amount_decimal":2.0,"time_in_force":"GTC",)"
        R"("created_at":1,"order_type":"LIMIT","label":null,"account_name":"a","state":"SOMETHING NEW","post_only":false})");
}

}  // namespace
