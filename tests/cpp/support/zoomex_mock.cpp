#include "support/zoomex_mock.hpp"

#include <set>

#include <fmt/format.h>

#include "base/json/json.hpp"

#include "support/binance_mock.hpp"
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
    // Signed over the values as written: the page token travels URL-encoded.
    if (query.substr(sign_at + 5) != bybit_signature(secret, percent_decode(before))) return "wrong query signature";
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
    // An account without orders: the order lists, asked for any order (by "order_link_id" too,
    // where the list takes it), list none, unless a test says otherwise.
    for (const ZoomexMarket listed : {ZoomexMarket::Linear, ZoomexMarket::Inverse})
        mock->route(listed == ZoomexMarket::Linear ? "/private/v1/order/list/usdt" : "/private/v1/order/list/inverse",
                    [listed](const RecordedRequest& request) {
                        return MockReply::text(200, zoomex_order_page(std::vector<std::string>{},
                                                                      query_params(request.target), listed));
                    });
    return mock;
}

std::string zoomex_ok(std::string_view result_json) {
    return fmt::format(R"({{"ret_code":0,"ret_msg":"OK","result":{},"ext_code":"","ext_info":"",)"
                       R"("time_now":"1700000000.000000","rate_limit_status":99,"rate_limit":100,)"
                       R"("rate_limit_reset_ms":1700000000000}})",
                       result_json);
}

std::string zoomex_order_page(const std::vector<std::string>& records, const std::map<std::string, std::string>& query,
                              ZoomexMarket market) {
    MovingList list(records);
    return zoomex_order_page(list, query, market);
}

namespace {

constexpr std::string_view refused_params =
    R"({"ret_code":10001,"ret_msg":"params error","result":null,"ext_code":"","ext_info":"",)"
    R"("time_now":"1700000000.000000","rate_limit_status":99,"rate_limit":100,)"
    R"("rate_limit_reset_ms":1700000000000})";

// The inverse list's page token: a place in the list, written with bytes a query must encode.
std::string cursor_at(std::size_t from) { return "p/" + std::to_string(from) + "+=="; }

std::optional<std::size_t> cursor_place(const std::string& cursor) {
    if (cursor.empty()) return 0;
    if (!cursor.starts_with("p/") || !cursor.ends_with("+==")) return std::nullopt;
    return page_number(cursor.substr(2, cursor.size() - 5), 0, 0, std::size_t(-1));
}

}  // namespace

std::string zoomex_order_page(MovingList& list, const std::map<std::string, std::string>& query, ZoomexMarket market) {
    const auto asked = [&](const char* name) {
        auto found = query.find(name);
        return found == query.end() ? std::string() : found->second;
    };
    if (market == ZoomexMarket::Inverse) {
        static const std::set<std::string> documented{"symbol", "order_status", "direction", "limit", "cursor",
                                                      "api_key", "timestamp", "recv_window", "sign"};
        for (const auto& [name, value] : query)
            if (!documented.contains(name)) return std::string(refused_params);
    }
    const auto size = page_number(asked("limit"), 20, 1, 50);
    // Linear: "page", 1 to 50. Inverse: no "page" (a page asked is not read), the "cursor" an
    // earlier answer gave.
    const auto number = market == ZoomexMarket::Linear ? page_number(asked("page"), 1, 1, 50) : std::optional<std::size_t>(1);
    const auto place = market == ZoomexMarket::Inverse ? cursor_place(asked("cursor")) : std::optional<std::size_t>(0);
    if (!number || !size || !place) return std::string(refused_params);
    std::set<std::string> statuses;
    const std::string status_list = asked("order_status");
    for (std::string_view asked_statuses = status_list; !asked_statuses.empty();) {
        const auto comma = std::min(asked_statuses.find(','), asked_statuses.size());
        statuses.emplace(asked_statuses.substr(0, comma));
        asked_statuses.remove_prefix(std::min(comma + 1, asked_statuses.size()));
    }
    const std::string link_id = market == ZoomexMarket::Linear ? asked("order_link_id") : std::string();
    const auto keep = [&](const std::string& record) {
        const auto read = base::json::parse(record);
        const auto text = [&](const char* name) {
            const base::json::Value* value = read && read->is_object() ? read->find(name) : nullptr;
            return value != nullptr && value->is_string() ? std::optional(value->string()) : std::nullopt;
        };
        const auto status = text("order_status");
        return (statuses.empty() || (status && statuses.contains(*status))) &&
               (link_id.empty() || text("order_link_id") == link_id);
    };
    const std::size_t from = *place + (*number - 1) * *size;
    const auto served = list.serve(from, *size, keep).page.records;
    if (market == ZoomexMarket::Linear) return zoomex_ok(R"({"data":[)" + joined(served) + "]}");
    // The inverse answer gives a cursor after every page that listed orders, the last included.
    const std::string cursor = served.empty() ? std::string() : cursor_at(from + served.size());
    return zoomex_ok(R"({"data":[)" + joined(served) + R"(],"cursor":")" + cursor + R"("})");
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
