// The Bybit connector's own work per request, without a network: signing one request, building
// a placement body, and reading an open-orders page and the instrument list into records.
#include <string>

#include <benchmark/benchmark.h>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "base/json/json.hpp"
#include "exchanges/bybit/headers_builder.hpp"
#include "exchanges/bybit/linear/rest/models.hpp"
#include "exchanges/bybit/models.hpp"

namespace {

namespace bybit = zv_exchanges::bybit;

std::string open_orders_page(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += fmt::format(
            R"({}{{"orderId":"o{}","orderLinkId":"c","blockTradeId":"","symbol":"BTCUSDT","price":"27000","qty":"0.5",)"
            R"("side":"Buy","isLeverage":"","positionIdx":0,"orderStatus":"New","cancelType":"UNKNOWN","rejectReason":"",)"
            R"("avgPrice":"","leavesQty":"0.5","leavesValue":"13500","cumExecQty":"0","cumExecValue":"0","cumExecFee":"0",)"
            R"("timeInForce":"GTC","orderType":"Limit","stopOrderType":"","orderIv":"","triggerPrice":"","takeProfit":"",)"
            R"("stopLoss":"","tpTriggerBy":"","slTriggerBy":"","triggerDirection":0,"triggerBy":"","lastPriceOnCreated":"",)"
            R"("reduceOnly":false,"closeOnTrigger":false,"createdTime":"1700000000000","updatedTime":"1700000000001"}})",
            i ? "," : "", i);
    }
    return fmt::format(R"({{"retCode":0,"retMsg":"OK","result":{{"nextPageCursor":"","category":"linear","list":[{}]}},)"
                       R"("retExtInfo":{{}},"time":1}})",
                       list);
}

void BM_SignPost(benchmark::State& state) {
    const bybit::HeadersBuilderBybit signer(bybit::ApiType::LinearV5, "key", "secret", 15000);
    const boost::urls::url uri(*boost::urls::parse_uri("https://api.bybit.com/v5/order/create"));
    base::json::Value body = base::json::Value::object();
    body.insert("category", "linear");
    body.insert("symbol", "BTCUSDT");
    body.insert("qty", "0.5");
    for (auto _ : state) {
        auto request = signer.build_headers(zv_core::client::rest::RequestBuilder(zv_core::client::rest::HttpMethod::Post),
                                            uri, zv_core::client::rest::HttpMethod::Post, body, std::nullopt);
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_SignPost);

void BM_PlacementBody(benchmark::State& state) {
    bybit::linear::rest::InstrumentMap instruments;
    instruments["BTCUSDT"].lot_size_filter = {100, 0.001, 0.001, 100};
    zv_core::OrderRequest request;
    request.currency_pair = zv_core::CurrencyPair("BTC", "USDT");
    request.order_type = zv_core::OrderType::limit();
    request.quantity = 0.12399;
    request.price = 27000.5;
    for (auto _ : state) {
        auto body = bybit::linear::rest::order_body(instruments, request, true, nullptr);
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_PlacementBody);

void BM_ReadOpenOrdersPage(benchmark::State& state) {
    const std::string page = open_orders_page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto read = base::json::from_str<bybit::models::Response<bybit::models::GetOrderResult>>(page);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ReadOpenOrdersPage)->Arg(20)->Arg(50);

}  // namespace
