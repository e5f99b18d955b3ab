// Zoomex answer bodies: the error mapping, the envelope and the records' readers and writers.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "exchanges/zoomex/error.hpp"
#include "exchanges/zoomex/inverse/rest/models.hpp"
#include "exchanges/zoomex/linear/rest/models.hpp"
#include "exchanges/zoomex/mod.hpp"

namespace {

using zv_core::ExchangeErrorType;
using namespace std::chrono_literals;
namespace zoomex = zv_exchanges::zoomex;
namespace linear = zv_exchanges::zoomex::linear::rest::models;
namespace inverse = zv_exchanges::zoomex::inverse::rest::models;

const base::time::UtcDateTime now = *base::time::from_unix_millis(1'700'000'000'000);

TEST(ZoomexErrorMapping, CodesMessagesAndRateLimits) {
    struct Case {
        std::string body;
        std::string expected;  // "" for no error
    };
    const std::vector<Case> cases{
        {R"({"ret_code":0,"ret_msg":"OK","result":{}})", ""},  // a success without rate-limit keys
        {R"({"ret_code":0,"ret_msg":"Too many visits!"})", ""},
        {R"({"ret_code":10001,"ret_msg":"params error"})", "Type: Unknown Message: params error Code Some(10001)"},
        {R"({"ret_code":-3,"ret_msg":"odd"})", "Type: Unknown Message: odd Code Some(-3)"},
        {R"({"ret_code":10006,"ret_msg":"too many visits"})",
         "Type: Unknown Message: too many visits Code Some(10006)"},
        {R"({"ret_code":10006})", "Type: Unknown Message:  Code Some(10006)"},
    };
    for (const Case& c : cases) {
        auto error = zoomex::map_error_body(c.body, now);
        EXPECT_EQ(error ? error->to_string() : "", c.expected) << c.body;
    }
}

TEST(ZoomexErrorMapping, TooManyVisitsWaitsUntilTheResetNeverLess) {
    auto ahead = zoomex::map_error_body(
        R"({"ret_code":10006,"ret_msg":"Too many visits!","rate_limit_reset_ms":1700000001500})", now);
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ahead->error_type, ExchangeErrorType::rate_limit(1500ms));
    EXPECT_EQ(ahead->message, "Too many visits!") << "the exchange's reason is kept";
    EXPECT_EQ(ahead->code, 10006);
    auto past =
        zoomex::map_error_body(R"({"ret_code":10006,"ret_msg":"Too many visits!","rate_limit_reset_ms":1})", now);
    EXPECT_EQ(past->error_type, ExchangeErrorType::rate_limit(0ns));
    auto without = zoomex::map_error_body(R"({"ret_code":10006,"ret_msg":"Too many visits!"})", now);
    EXPECT_EQ(without->error_type, ExchangeErrorType::rate_limit(std::nullopt));
}

TEST(ZoomexErrorMapping, UnreadableBodiesAreParsingErrorsWithTheBody) {
    for (std::string body : {"", "<html>bad gateway</html>", R"({"retCode":0})", R"({"ret_code":"0"})"}) {
        auto error = zoomex::map_error_body(body, now);
        ASSERT_TRUE(error) << body;
        EXPECT_EQ(error->error_type.kind(), ExchangeErrorType::ParsingError);
        EXPECT_EQ(error->message.rfind("Unable to parse response.content: ", 0), 0u);
        EXPECT_TRUE(error->message.ends_with("\n" + body)) << error->message;
    }
}

TEST(ZoomexEnvelope, ReadsTheResultAndRefusesMalformedFields) {
    auto full = base::json::from_str<zoomex::Response<zoomex::CancelOrderResult>>(
        R"({"ret_code":0,"ret_msg":"OK","result":{"order_id":"abc"},"ext_code":"","ext_info":"","time_now":"1.0",)"
        R"("rate_limit_status":99,"rate_limit":100,"rate_limit_reset_ms":1,"extra":{"nested":[1]}})");
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ(full->result.order_id, "abc");
    EXPECT_EQ(full->rate_limit, 100);

    const std::vector<std::pair<std::string, std::string>> refused{
        {R"({"retCode":0,"result":{"order_id":"a"}})", "missing field `ret_code`"},
        {R"({"ret_code":0})", "missing field `result`"},
        {R"({"ret_code":0,"result":null})", "invalid type: null"},
        {R"({"ret_code":0,"ret_code":0,"result":{"order_id":"a"}})", "duplicate field `ret_code`"},
        {R"({"ret_code":0,"result":{"order_id":"a"},"rate_limit":70000})", "invalid value"},
        {R"({"ret_code":0,"result":{"order_id":"a"},"time_now":5})", "invalid type"},
        {R"({"ret_code":0,"result":{"order_id":"a"}} x)", "trailing characters"},
    };
    for (const auto& [body, expected] : refused) {
        auto read = base::json::from_str<zoomex::Response<zoomex::CancelOrderResult>>(body);
        ASSERT_FALSE(read) << body;
        EXPECT_NE(read.error().to_string().find(expected), std::string::npos) << read.error().to_string();
    }
}

TEST(ZoomexLinearRecords, CreatedOrderReadsLenientlyAndWritesItsMainKeysAsStrings) {
    const std::string body =
        R"({"user_id":"7","order_id":"o1","symbol":"BTCUSDT","side":"Buy","order_type":"Limit","price":27000.5,)"
        R"("qty":"0.5","time_in_force":"GoodTillCancel","order_status":"Created","last_exec_price":0,)"
        R"("cum_exec_qty":"0","cum_exec_value":0,"cum_exec_fee":0,"reduce_only":false,"close_on_trigger":false,)"
        R"("order_link_id":"c1","created_time":"t1","updated_time":"t2","take_profit":0,"stop_loss":0,)"
        R"("tp_trigger_by":"UNKNOWN","sl_trigger_by":"LastPrice","position_idx":0,"leaves_qty":1})";
    auto order = base::json::from_str<linear::CreateOrderResult>(body);
    ASSERT_TRUE(order) << order.error().to_string();
    EXPECT_EQ(
        base::json::to_string(*order),
        R"({"user_id":"7","order_id":"o1","symbol":"BTCUSDT","side":"Buy","order_type":"Limit","price":"27000.5",)"
        R"("qty":"0.5","time_in_force":"GTC","order_status":"Created","last_exec_price":"0",)"
        R"("cumulative_executed_quantity":"0","cumulative_executed_value":"0","cumulative_executed_fee":"0",)"
        R"("reduce_only":false,"close_on_trigger":false,"order_link_id":"c1","created_time":"t1",)"
        R"("updated_time":"t2","take_profit":"0","stop_loss":"0","tp_trigger_by":"UNKNOWN",)"
        R"("sl_trigger_by":"LastPrice","position_idx":0})");
    auto both = base::json::from_str<linear::CreateOrderResult>(body.substr(0, body.size() - 1) +
                                                                R"(,"cumulative_executed_quantity":0})");
    ASSERT_FALSE(both);
    EXPECT_NE(both.error().to_string().find("duplicate field `cumulative_executed_quantity`"), std::string::npos);
}

TEST(ZoomexLinearRecords, SymbolListRoundTripsThroughItsCacheText) {
    const std::string list =
        R"([{"name":"BTCUSDT","status":"Trading","base_currency":"BTC","quote_currency":"USDT","price_scale":2,)"
        R"("taker_fee":"0.00060","maker_fee":"0.0001","funding_interval":480,)"
        R"("leverage_filter":{"min_leverage":1,"max_leverage":100,"leverage_step":"0.01"},)"
        R"("price_filter":{"min_price":0.5,"max_price":"INF","tick_size":"0.01"},)"
        R"("lot_size_filter":{"max_trading_qty":100,"min_trading_qty":0.001,"qty_step":0.001,"post_only_max_trading_qty":"5000"}}])";
    auto symbols = base::json::from_str<linear::SymbolList>(list);
    ASSERT_TRUE(symbols) << symbols.error().to_string();
    const std::string written = base::json::to_string(*symbols);
    EXPECT_NE(written.find(R"("price_filter":{"min_price":"0.5","max_price":"inf","tick_size":"0.01"})"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find(R"("lot_size_filter":{"max_trading_quantity":100.0,"min_trading_quantity":0.001,)"),
              std::string::npos)
        << written;
    auto again = base::json::from_str<linear::SymbolList>(written);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, *symbols);

    auto unified = linear::to_unified_symbol_info(*symbols);
    const zv_core::UnifiedSymbolInfo& btc = unified.at("BTCUSDT");
    EXPECT_EQ(btc.price_precision, 2);
    EXPECT_EQ(btc.quantity_precision, 3);
    EXPECT_EQ(btc.min_amount, 1.0);
    EXPECT_EQ(btc.min_qty, 0.0);
    EXPECT_EQ(btc.exchange, zv_core::Exchange::ZoomexLinear);

    for (std::string bad : {R"("quantity_step":"0.001")", R"("price_scale":256)"}) {
        std::string text = list;
        if (bad.starts_with(R"("quantity)"))
            text.replace(text.find(R"("qty_step":0.001)"), 16, bad);
        else
            text.replace(text.find(R"("price_scale":2)"), 15, bad);
        EXPECT_FALSE(base::json::from_str<linear::SymbolList>(text)) << text;
    }
}

TEST(ZoomexInverseRecords, ListedOrdersTakeTheShortAliasesAndTextPrices) {
    const std::string order =
        R"({"user_id":42,"order_id":"o","symbol":"BTCUSD","side":"Sell","order_type":"Market","price":"12,5","qty":10,)"
        R"("time_in_force":"ImmediateOrCancel","order_status":"New","leaves_qty":"1","leaves_value":"0",)"
        R"("cum_exec_qty":0,"cum_exec_value":0,"cum_exec_fee":0,"reject_reason":"","order_link_id":"","created_at":"t",)"
        R"("take_profit":"INF","stop_loss":0,"tp_trigger_by":"UNKNOWN","sl_trigger_by":"MarkPrice","orderLinkId":"x"})";
    auto read = base::json::from_str<inverse::GetOrderResult>(R"({"data":[)" + order + "]}");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->data[0].price, 125.0);
    EXPECT_EQ(read->data[0].leaves_quantity, 1.0);
    EXPECT_TRUE(std::isinf(read->data[0].take_profit));
    auto unified = zoomex::order_to_unified(read->data[0], zv_core::Exchange::ZoomexInverse);
    EXPECT_EQ(unified.is_reduce_only, std::nullopt);
    EXPECT_EQ(unified.quantity, 10.0);
    auto bad = base::json::from_str<inverse::GetOrderResult>(
        R"({"data":[)" + std::string(order).replace(order.find(R"("leaves_value":"0")"), 18, R"("leaves_value":0)") +
        "]}");
    EXPECT_FALSE(bad);
}

TEST(ZoomexModule, HostsIdsCacheKeyAndDemo) {
    using zoomex::ApiType;
    using zoomex::Channel;
    EXPECT_EQ(zoomex::client_id(ApiType::LinearContract), "zoomex-linear_contract");
    EXPECT_EQ(zoomex::client_id(ApiType::InverseContract), "zoomex-inverse_contract");
    for (auto market : {ApiType::LinearContract, ApiType::InverseContract})
        EXPECT_EQ(*zoomex::cache_key(market, zv_core::Environment::Mainnet, Channel::Rest, "symbol_info"),
                  "openapi.zoomex.com_symbol_info");
    EXPECT_EQ(*zoomex::host(ApiType::InverseContract, zv_core::Environment::Testnet, Channel::WebsocketPublic),
              *zoomex::host(ApiType::InverseContract, zv_core::Environment::Testnet, Channel::WebsocketPrivate));
    auto demo = zoomex::host(ApiType::LinearContract, zv_core::Environment::Demo, Channel::Rest);
    ASSERT_FALSE(demo);
    EXPECT_EQ(demo.error().to_string(), "not implemented: Demo environment is not supported on Zoomex");
}

TEST(ZoomexModule, SignedQueryOrderAndRefusals) {
    zoomex::QuerySigner signer("K", zv_exchanges::signing::HmacKey(zv_exchanges::signing::HmacKey::Digest::Sha256, "S"), 1500);
    auto unsigned_uri = signer.uri("h.test", "/public/v1/symbols", {{"b", "2"}, {"a", "1"}}, false);
    EXPECT_EQ(unsigned_uri->buffer(), "https://h.test/public/v1/symbols?a=1&b=2");
    EXPECT_EQ(signer.uri("h.test", "/p", {}, false)->buffer(), "https://h.test/p");

    auto signed_uri =
        signer.uri("h.test", "/p", {{"symbol", "BTCUSDT"}, {"order_id", "1"}, {"api_key", "caller"}}, true);
    ASSERT_TRUE(signed_uri);
    const std::string query(signed_uri->encoded_query());
    const auto sign_at = query.find("&sign=");
    ASSERT_NE(sign_at, std::string::npos);
    EXPECT_EQ(query.substr(sign_at + 6), zv_exchanges::signing::HmacKey(zv_exchanges::signing::HmacKey::Digest::Sha256, "S").sign_hex(query.substr(0, sign_at)));
    EXPECT_EQ(
        query.substr(0, query.find("&timestamp=")).rfind("api_key=K&order_id=1&recv_window=1500&symbol=BTCUSDT", 0), 0u)
        << query;

    for (std::string bad : {"a b", "x&y=1", "x#y", "caf\xc3\xa9", "1+1", "50%"}) {
        auto refused = signer.uri("h.test", "/p", {{"page", bad}}, true);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().to_string(), "Unable to send the query parameter page: its value \"" + bad +
                                                   "\" holds characters a query cannot carry");
    }
    // A key that a query cannot carry is refused without repeating it.
    zoomex::QuerySigner spaced("K Y", zv_exchanges::signing::HmacKey(zv_exchanges::signing::HmacKey::Digest::Sha256, "S"),
                               1500);
    EXPECT_EQ(spaced.uri("h.test", "/p", {}, true).error().to_string(),
              "Unable to send the query parameter api_key: its value holds characters a query cannot carry");
}

}  // namespace

