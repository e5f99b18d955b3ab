#include "support/zoomex_mock.hpp"

#include <set>

#include <fmt/format.h>

#include "base/json/json.hpp"

#include "support/bybit_mock.hpp"
#include "support/paged_lists.hpp"

namespace korvane_test {
namespace {

std::optional<std::string> check_query(std::string_view path, const std::string& query, const std::string& api_key,
                                       const std::string& secret) {
    const auto sign_at = query.rfind("sign=");
    if (path.rfind("/public/", 0) == 0) {
        if (query.find("sign=") != std::string::npos) return "a public request carries a signature";
        return std::nullopt;
    }
    if (sign_at == std::string::npos || (sign_at != 0 && query[sign_at - 1] != '&')) return "no sign parameter";
    const std::string before = sign_at == 0 ? std::string() : query.substr(0, sign_at - 1);
    if (query.substr(sign_at + 5) != bybit_signature(secret, before)) return "wrong query signature";
    std::vector<std::string> names;
    bool key_ok = false, window = false, timestamp = false;
    std::size_t start = 0;
    while (start <= before.size()) {
        const auto end = std::min(before.find('&', start), before.size());
        const std::string pair = before.substr(start, end - start);
        const std::string name = pair.substr(0, pair.find('='));
        names.push_back(name);
        if (pair == "api_key=" + api_key) key_ok = true;
        if (name == "recv_window") window = true;
        if (name == "timestamp") timestamp = true;
        start = end + 1;
    }
    if (!key_ok || !window || !timestamp) return "a signing parameter is missing";
    if (!std::is_sorted(names.begin(), names.end())) return "parameters out of order";
    return std::nullopt;
}

}  // namespace

std::unique_ptr<RestMock> make_zoomex_mock(std::string api_key, std::string api_secret, ZoomexMarket market) {
    auto check = [api_key, api_secret, market](const RecordedRequest& request) -> std::optional<std::string> {
        const std::string query = target_query(request.target);
        if (auto failure = check_query(target_path(request.target), query, api_key, api_secret)) return failure;
        const auto header = [&](std::string_view name) { return std::string(request.header(name).value_or("")); };
        if (market == ZoomexMarket::Inverse) {
            if (header("content-type") != "application/x-www-form-urlencoded") return "wrong content type";
            return std::nullopt;
        }
        const std::string payload = request.method == "GET" ? query : request.body;
        const std::string expected =
            bybit_signature(api_secret, header("X-BAPI-API-TIMESTAMP") + header("X-BAPI-API-KEY") +
                                            header("X-BAPI-API-RECV-WINDOW") + payload);
        if (header("X-BAPI-SIGN-TYPE") != "2" || header("X-BAPI-API-KEY") != api_key ||
            header("X-BAPI-API-SIGN") != expected)
            return "wrong signed headers";
        if (!request.body.empty() && header("Content-Type") != "application/json")
            return "a body without its content type";
        return std::nullopt;
    };
    auto mock = std::make_unique<RestMock>(check,
                                           std::vector<std::string>{"openapi.zoomex.com", "openapi-testnet.zoomex.com"});
    // An account without orders: the order lists, asked for any order (by "orderLinkId" too),
    // list none, unless a test says otherwise.
    for (const char* path : {"/private/v1/order/list/usdt", "/private/v1/order/list/inverse"})
        mock->reply(path, zoomex_ok(R"({"data":[]})"));
    return mock;
}

std::string zoomex_ok(std::string_view result_json) {
    return fmt::format(R"({{"ret_code":0,"ret_msg":"OK","result":{},"ext_code":"","ext_info":"",)"
                       R"("time_now":"1700000000.000000","rate_limit_status":99,"rate_limit":100,)"
                       R"("rate_limit_reset_ms":1700000000000}})",
                       result_json);
}

std::string zoomex_order_page(const std::vector<std::string>& records, const std::map<std::string, std::string>& query) {
    MovingList list(records);
    return zoomex_order_page(list, query);
}

std::string zoomex_order_page(MovingList& list, const std::map<std::string, std::string>& query) {
    const auto asked = [&](const char* name) {
        auto found = query.find(name);
        return found == query.end() ? std::string() : found->second;
    };
    const auto number = page_number(asked("page"), 1, 1, std::size_t(-1));
    const auto size = page_number(asked("limit"), 20, 1, 50);
    if (!number || !size)
        return R"({"ret_code":10001,"ret_msg":"params error","result":null,"ext_code":"","ext_info":"",)"
               R"("time_now":"1700000000.000000","rate_limit_status":99,"rate_limit":100,)"
               R"("rate_limit_reset_ms":1700000000000})";
    std::set<std::string> statuses;
    const std::string status_list = asked("order_status");
    for (std::string_view asked_statuses = status_list; !asked_statuses.empty();) {
        const auto comma = std::min(asked_statuses.find(','), asked_statuses.size());
        statuses.emplace(asked_statuses.substr(0, comma));
        asked_statuses.remove_prefix(std::min(comma + 1, asked_statuses.size()));
    }
    const auto keep = [&](const std::string& record) {
        const auto read = base::json::parse(record);
        const base::json::Value* status = read && read->is_object() ? read->find("order_status") : nullptr;
        return statuses.empty() || (status != nullptr && status->is_string() && statuses.contains(status->string()));
    };
    return zoomex_ok(R"({"data":[)" + joined(list.serve((*number - 1) * *size, *size, keep).page.records) + "]}");
}

std::string zoomex_symbol(std::string_view name, std::string_view base, std::string_view quote,
                          std::string_view min_qty, std::string_view max_qty, std::string_view tick_size) {
    return fmt::format(
        R"({{"name":"{0}","alias":"{0}","status":"Trading","base_currency":"{1}","quote_currency":"{2}",)"
        R"("price_scale":2,"taker_fee":"0.0006","maker_fee":"0.0001","funding_interval":480,)"
        R"("leverage_filter":{{"min_leverage":1,"max_leverage":100,"leverage_step":"0.01"}},)"
        R"("price_filter":{{"min_price":"0.5","max_price":"999999","tick_size":"{5}"}},)"
        R"("lot_size_filter":{{"max_trading_qty":{4},"min_trading_qty":{3},"qty_step":{3},"post_only_max_trading_qty":"{4}"}}}})",
        name, base, quote, min_qty, max_qty, tick_size);
}

}  // namespace korvane_test
