#include "support/mexc_bitmart_mock.hpp"

#include <fmt/format.h>

namespace korvane_test {
namespace {

const std::vector<std::string> hosts{"api.mexc.com", "contract.mexc.com", "api-cloud.bitmart.com"};

// The endpoints both exchanges serve without a signature.
const std::set<std::string, std::less<>> public_paths{
    "/api/v3/exchangeInfo", "/api/v3/depth",           "/api/v1/contract/detail", "/fapi/v1/depth",
    "/contract/public/details", "/spot/v1/symbols/details",
};

std::string mexc_spot_symbol(std::string_view base, std::string_view step, std::string_view min_quote,
                             std::string_view max_quote) {
    return fmt::format(
        R"({{"symbol":"{0}USDT","status":"1","baseAsset":"{0}","baseAssetPrecision":5,"quoteAsset":"USDT",)"
        R"("quotePrecision":2,"quoteAssetPrecision":2,"baseCommissionPrecision":5,"quoteCommissionPrecision":2,)"
        R"("orderTypes":["LIMIT","MARKET","LIMIT_MAKER"],"isSpotTradingAllowed":true,"isMarginTradingAllowed":false,)"
        R"("quoteAmountPrecision":"1","baseSizePrecision":"{1}","permissions":["SPOT"],"filters":[],)"
        R"("maxQuoteAmount":"5000000","makerCommission":"0","takerCommission":"0.0005",)"
        R"("quoteAmountPrecisionMarket":"{2}","maxQuoteAmountMarket":"{3}","fullName":"{0}"}})",
        base, step, min_quote, max_quote);
}

std::string bitmart_spot_symbol(std::string_view base, std::string_view increment, std::string_view min_size,
                                std::string_view min_buy) {
    return fmt::format(
        R"({{"symbol":"{0}_USDT","symbol_id":1,"base_currency":"{0}","quote_currency":"USDT",)"
        R"("quote_increment":"{1}","base_min_size":"{2}","price_min_precision":1,"price_max_precision":8,)"
        R"("expiration":"NA","min_buy_amount":"{3}","min_sell_amount":"{3}","trade_status":"trading"}})",
        base, increment, min_size, min_buy);
}

}  // namespace

std::string mexc_spot_order_json(unsigned long long order_id, std::string_view type, std::string_view side) {
    return fmt::format(
        R"({{"symbol":"BTCUSDT","orderId":{0},"orderListId":-1,"clientOrderId":"c1","origClientOrderId":"c1",)"
        R"("transactTime":1507725176595,"price":"30000","origQty":"0.5","executedQty":"0","cummulativeQuoteQty":"0",)"
        R"("status":"NEW","timeInForce":"GTC","type":"{1}","side":"{2}","workingTime":1507725176595,)"
        R"("selfTradePreventionMode":"NONE","stopPrice":"0","icebergQty":"0","time":1,"updateTime":2,)"
        R"("isWorking":true,"origQuoteOrderQty":"0"}})",
        order_id, type, side);
}

MexcBitmartMock::MexcBitmartMock(std::string api_key, std::string api_secret)
    : BinanceMock(std::move(api_key), std::move(api_secret), hosts, public_paths, {}) {}

void MexcBitmartMock::serve_mexc_spot_exchange_info() {
    reply("GET", "/api/v3/exchangeInfo",
          fmt::format(R"({{"timezone":"CST","serverTime":1700000000000,"rateLimits":[],"exchangeFilters":[],)"
                      R"("symbols":[{},{}]}})",
                      mexc_spot_symbol("BTC", "0.0001", "5", "2000000"),
                      mexc_spot_symbol("ETH", "0.001", "10", "1000000")));
}

// ---- Bitmart -------------------------------------------------------------------------------------

void MexcBitmartMock::serve_bitmart_spot_symbols() {
    reply("GET", "/spot/v1/symbols/details",
          fmt::format(R"({{"code":1000,"trace":"886fb6ae","message":"OK","data":{{"symbols":[{},{}]}}}})",
                      bitmart_spot_symbol("BTC", "0.01", "0.0001", "5"),
                      bitmart_spot_symbol("ETH", "0.1", "0.001", "10")));
}

}  // namespace korvane_test
