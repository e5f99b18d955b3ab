#include "support/gmex_mock.hpp"

#include <fmt/format.h>

namespace korvane_test {

std::unique_ptr<RestMock> make_gmex_mock(std::string api_key) {
    auto check = [api_key](const RecordedRequest& request) -> std::optional<std::string> {
        if (request.header("api-key") != api_key) return "wrong api-key header";
        if (request.header("Content-Type") != "application/json") return "wrong content type";
        return std::nullopt;
    };
    return std::make_unique<RestMock>(check, std::vector<std::string>{"api.gmex.io", "api-testnet.gmex.io"});
}

std::string gmex_market(std::string_view pair_name, std::string_view min_qty, std::string_view last_price,
                        std::string_view min_total) {
    return fmt::format(
        R"({{"open":"1,234.5","high":1,"low":1,"close":1,"amount":"1","vol":"1","lastPrice":"{2}","lastSize":1,)"
        R"("increase":2,"increaseStr":"2%","prices":["1","2"],"price":1,"qty_decimals":"4","price_decimals":2,)"
        R"("min_qty":"{1}","min_total":{3},"coin_name":"BTC","coin_icon":"i","pair_id":7,"pair_name":"{0}",)"
        R"("symbol":"s","base_vol":"8","tickSize":"0.01","extra":[{{}}]}})",
        pair_name, min_qty, last_price, min_total);
}

std::string gmex_market_list(std::initializer_list<std::string_view> groups) {
    std::string data;
    for (std::string_view group : groups)
        data += fmt::format(R"({}{{"coin_name":"BTC","full_name":"Bitcoin","marketInfoList":{},"qty_decimals":"4",)"
                            R"("price_decimals":"2"}})",
                            data.empty() ? "" : ",", group);
    return fmt::format(R"({{"code":0,"message":"ok","data":[{}]}})", data);
}

}  // namespace korvane_test
