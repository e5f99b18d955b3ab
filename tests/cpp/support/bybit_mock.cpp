#include "support/bybit_mock.hpp"

#include "support/paged_lists.hpp"

#include <fmt/format.h>

#include <chrono>

#include "base/json/json.hpp"

namespace korvane_test {

std::string bybit_ok(std::string_view result_json) {
    return fmt::format(R"({{"retCode":0,"retMsg":"OK","result":{},"retExtInfo":{{}},"time":1700000000000}})",
                       result_json);
}

std::string bybit_error(long code, std::string_view message) {
    return fmt::format(R"({{"retCode":{},"retMsg":"{}","result":{{}},"retExtInfo":{{}},"time":1700000000000}})", code,
                       message);
}

std::string bybit_linear_instrument(std::string_view symbol, std::string_view base, std::string_view quote,
                                    std::string_view min_qty, std::string_view max_qty, std::string_view tick) {
    return fmt::format(
        R"({{"symbol":"{0}","contractType":"LinearPerpetual","status":"Trading","baseCoin":"{1}","quoteCoin":"{2}",)"
        R"("launchTime":"1585526400000","deliveryTime":"0","deliveryFeeRate":"","priceScale":"2",)"
        R"("leverageFilter":{{"minLeverage":"1","maxLeverage":"100.00","leverageStep":"0.01"}},)"
        R"("priceFilter":{{"minPrice":"0.10","maxPrice":"199999.80","tickSize":"{5}"}},)"
        R"("lotSizeFilter":{{"maxOrderQty":"{4}","minOrderQty":"{3}","qtyStep":"{3}","postOnlyMaxOrderQty":"{4}"}},)"
        R"("unifiedMarginTrade":true,"fundingInterval":480,"settleCoin":"{2}","copyTrading":"both"}})",
        symbol, base, quote, min_qty, max_qty, tick);
}

std::string bybit_inverse_instrument(std::string_view symbol, std::string_view base, std::string_view quote,
                                     std::string_view min_qty, std::string_view max_qty, std::string_view tick) {
    std::string out = bybit_linear_instrument(symbol, base, quote, min_qty, max_qty, tick);
    const std::string linear = R"("contractType":"LinearPerpetual")";
    out.replace(out.find(linear), linear.size(), R"("contractType":"InversePerpetual")");
    // An inverse contract settles in its base coin.
    const std::string settle = fmt::format(R"("settleCoin":"{}")", quote);
    out.replace(out.find(settle), settle.size(), fmt::format(R"("settleCoin":"{}")", base));
    return out;
}

std::string bybit_spot_instrument(std::string_view symbol, std::string_view base, std::string_view quote,
                                  std::string_view min_qty, std::string_view max_qty, std::string_view min_amount,
                                  std::string_view max_amount, std::string_view quote_precision, std::string_view tick) {
    return fmt::format(
        R"({{"symbol":"{0}","baseCoin":"{1}","quoteCoin":"{2}","innovation":"0","status":"Trading","marginTrading":"both",)"
        R"("lotSizeFilter":{{"basePrecision":"{3}","quotePrecision":"{7}","minOrderQty":"{3}","maxOrderQty":"{4}",)"
        R"("minOrderAmt":"{5}","maxOrderAmt":"{6}"}},"priceFilter":{{"tickSize":"{8}"}}}})",
        symbol, base, quote, min_qty, max_qty, min_amount, max_amount, quote_precision, tick);
}

std::string bybit_option_instrument(std::string_view symbol, std::string_view base, std::string_view options_type,
                                    std::string_view delivery_millis, std::string_view min_qty,
                                    std::string_view max_qty) {
    return fmt::format(
        R"({{"symbol":"{0}","optionsType":"{2}","status":"Trading","baseCoin":"{1}","quoteCoin":"USD",)"
        R"("launchTime":"1735200000000","deliveryTime":"{3}","deliveryFeeRate":"0.00015",)"
        R"("priceFilter":{{"minPrice":"5","maxPrice":"10000000","tickSize":"5"}},)"
        R"("lotSizeFilter":{{"maxOrderQty":"{5}","minOrderQty":"{4}","qtyStep":"{4}"}},"settleCoin":"USDC"}})",
        symbol, base, options_type, delivery_millis, min_qty, max_qty);
}

std::string bybit_copy_trade_symbol(std::string_view symbol, std::string_view base, std::string_view quote,
                                    std::string_view min_qty, std::string_view max_qty, std::string_view tick) {
    return fmt::format(
        R"({{"symbol":"{0}","baseCurrency":"{1}","quoteCurrency":"{2}","priceScale":"2","takerFee":"0.0006",)"
        R"("makerFee":"0.0001","fundingInterval":"480","leverageFilter":{{"minLeverage":"1","maxLeverage":"100.00"}},)"
        R"("priceFilter":{{"minPrice":"0.10","maxPrice":"199999.80","tickSize":"{5}"}},)"
        R"("lotSizeFilter":{{"maxOrderQty":"{4}","minOrderQty":"{3}","qtyStep":"{3}"}}}})",
        symbol, base, quote, min_qty, max_qty, tick);
}

std::string target_path(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

std::string target_query(std::string_view target) {
    auto mark = target.find('?');
    return mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
}

BybitMock::BybitMock(std::string api_key, std::string api_secret)
    : BybitMock(std::move(api_key), std::move(api_secret), MockHttpsServer::Options{}) {}

BybitMock::BybitMock(std::string api_key, std::string api_secret, MockHttpsServer::Options options)
    : api_key_(std::move(api_key)),
      api_secret_(std::move(api_secret)),
      server_([this](const RecordedRequest& request) { return answer(request); }, std::move(options)) {}

void BybitMock::route(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(handler);
}

void BybitMock::reply(std::string path, std::string body, unsigned status) {
    route(std::move(path),
          [body = std::move(body), status](const RecordedRequest&) { return MockReply::text(status, body); });
}

void BybitMock::serve_default_instruments() {
    reply("/v5/market/instruments-info",
          bybit_ok(fmt::format(R"({{"category":"linear","list":[{},{}],"nextPageCursor":""}})",
                               bybit_linear_instrument("BTCUSDT", "BTC", "USDT", "0.001", "100", "0.10"),
                               bybit_linear_instrument("ETHUSDT", "ETH", "USDT", "0.01", "1000", "0.01"))));
}

std::string query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

void BybitMock::serve_instruments(std::string category, std::vector<std::string> pages) {
    {
        std::lock_guard lock(mutex_);
        instrument_pages_[category] = std::move(pages);
    }
    route("/v5/market/instruments-info", [this](const RecordedRequest& request) {
        const std::string query = target_query(request.target);
        const std::string category = query_value(query, "category");
        const std::string cursor = query_value(query, "cursor");
        std::lock_guard lock(mutex_);
        auto found = instrument_pages_.find(category);
        if (found == instrument_pages_.end())
            return MockReply::text(200, bybit_error(10001, "params error: category is invalid"));
        const std::string symbol = query_value(query, "symbol");
        if (!symbol.empty()) {
            // One symbol: its entry from any page, in a single page; none when not listed.
            std::string listed;
            for (const std::string& entries : found->second) {
                const std::string text = "[" + entries + "]";
                auto parsed = base::json::parse(text);
                if (!parsed || !parsed->is_array()) continue;
                for (const base::json::Value& entry : parsed->elements()) {
                    const base::json::Value* name = entry.find("symbol");
                    if (name != nullptr && name->is_string() && name->string() == symbol)
                        listed = text.substr(entry.begin_offset(), entry.end_offset() - entry.begin_offset());
                }
            }
            return MockReply::text(200, bybit_ok(fmt::format(R"({{"category":"{}","list":[{}],"nextPageCursor":""}})",
                                                             category, listed)));
        }
        std::size_t page = 0;
        if (!cursor.empty()) page = std::stoul(cursor.substr(1));
        if (page >= found->second.size()) return MockReply::text(200, bybit_error(10001, "cursor is invalid"));
        const std::string next = page + 1 < found->second.size() ? "p" + std::to_string(page + 1) : "";
        return MockReply::text(200, bybit_ok(fmt::format(R"({{"category":"{}","list":[{}],"nextPageCursor":"{}"}})",
                                                         category, found->second[page], next)));
    });
}

void BybitMock::serve_copy_trade_symbols(std::vector<std::string> entries) {
    std::string list;
    for (std::size_t i = 0; i < entries.size(); ++i) list += (i ? "," : "") + entries[i];
    reply("/contract/v3/public/copytrading/symbol/list", bybit_ok(fmt::format(R"({{"list":[{}]}})", list)));
}

zv_core::client::ConnectToMap BybitMock::connect_to() const {
    return *zv_core::client::ConnectToMap::parse(server_.connect_to("api.bybit.com") + "," +
                                                 server_.connect_to("api-testnet.bybit.com"));
}

std::vector<RecordedRequest> BybitMock::requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& request : server_.requests())
        if (target_path(request.target) == path) out.push_back(std::move(request));
    return out;
}

std::vector<std::string> BybitMock::signature_failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

namespace {

std::int64_t now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// A header's whole number (a timestamp, a receive window), or nothing when it is not one.
std::optional<std::int64_t> whole_number(std::string_view text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoll(std::string(text));
}

bool public_path(std::string_view path) {
    return path.starts_with("/v5/market/") || path.find("/public/") != std::string_view::npos;
}

}  // namespace

std::optional<MockReply> BybitMock::refusal(const RecordedRequest& request) {
    const auto header = [&](std::string_view name) { return std::string(request.header(name).value_or("")); };
    const std::string path = target_path(request.target);
    const bool any_auth = request.header("X-BAPI-API-KEY") || request.header("X-BAPI-SIGN") ||
                          request.header("X-BAPI-TIMESTAMP");
    const auto refuse = [&](long code, std::string message) {
        failures_.push_back(fmt::format("{} {}: {} {}", request.method, request.target, code, message));
        return MockReply::text(200, bybit_error(code, message));
    };
    const std::string key = header("X-BAPI-API-KEY"), timestamp = header("X-BAPI-TIMESTAMP"), sign = header("X-BAPI-SIGN");
    const std::string payload = request.method == "GET" ? target_query(request.target) : request.body;
    const std::string window_text = header("X-BAPI-RECV-WINDOW");
    const bool sign_ok = sign == bybit_signature(api_secret_, timestamp + key + window_text + payload);
    if (public_path(path)) {
        // A public path needs no signature; one that is sent must still be right.
        if (!any_auth) return std::nullopt;
        if (request.header("X-BAPI-API-KEY") && key != api_key_) return refuse(10003, "API key is invalid.");
        if (request.header("X-BAPI-SIGN") && !sign_ok) return refuse(10004, "error sign!");
        return std::nullopt;
    }
    if (key.empty() || timestamp.empty() || sign.empty())
        return refuse(10001, fmt::format("empty value: apiTimestamp[{}] apiKey[{}] apiSignature[{}]", timestamp, key, sign));
    if (key != api_key_) return refuse(10003, "API key is invalid.");
    const auto sent_at = whole_number(timestamp);
    const auto window = window_text.empty() ? std::optional<std::int64_t>(5000) : whole_number(window_text);
    const std::int64_t now = now_millis();
    if (!sent_at || !window || !(now - *window <= *sent_at && *sent_at < now + 1000))
        return refuse(10002, fmt::format("invalid request, please check your server timestamp or recv_window param. "
                                         "req_timestamp[{}],server_timestamp[{}],recv_window[{}]",
                                         timestamp, now, window_text.empty() ? "5000" : window_text));
    if (!sign_ok) return refuse(10004, "error sign!");
    if (request.method == "GET" && (path == "/v5/order/realtime" || path == "/v5/position/list")) {
        const std::string query = target_query(request.target);
        const std::string category = query_value(query, "category");
        const bool orders = path == "/v5/order/realtime";
        const bool named = !query_value(query, "symbol").empty() || !query_value(query, "settleCoin").empty() ||
                           (orders && !query_value(query, "baseCoin").empty());
        if (category == "linear" && !named)
            return refuse(10001, orders ? "params error: either symbol, baseCoin or settleCoin is required"
                                        : "params error: symbol or settleCoin is required");
    }
    return std::nullopt;
}

std::string bybit_open_order(std::string_view symbol, std::string_view id, std::string_view link_id) {
    return fmt::format(
        R"({{"orderId":"{1}","orderLinkId":"{2}","blockTradeId":"","symbol":"{0}","price":"1500","qty":"0.5",)"
        R"("side":"Buy","isLeverage":"","positionIdx":0,"orderStatus":"New","cancelType":"UNKNOWN","rejectReason":"EC_NoError",)"
        R"("avgPrice":"","leavesQty":"0.5","leavesValue":"750","cumExecQty":"0","cumExecValue":"0","cumExecFee":"0",)"
        R"("timeInForce":"GTC","orderType":"Limit","stopOrderType":"","orderIv":"","triggerPrice":"","takeProfit":"",)"
        R"("stopLoss":"","tpTriggerBy":"","slTriggerBy":"","triggerDirection":0,"triggerBy":"","lastPriceOnCreated":"",)"
        R"("reduceOnly":false,"closeOnTrigger":false,"createdTime":"1700000000000","updatedTime":"1700000000001"}})",
        symbol, id, link_id);
}

void BybitMock::serve_open_orders(std::string category, std::vector<std::string> records) {
    {
        std::lock_guard lock(mutex_);
        open_orders_[std::move(category)] = std::move(records);
    }
    route("/v5/order/realtime", [this](const RecordedRequest& request) {
        const std::string query = target_query(request.target);
        const std::string category = query_value(query, "category");
        const auto limit = page_number(query_value(query, "limit"), 20, 1, 50);
        if (!limit) return MockReply::text(200, bybit_error(10001, "params error: limit must be between 1 and 50"));
        constexpr std::string_view cursor_head = "page_args=";
        const std::string cursor = query_value(query, "cursor");
        std::size_t from = 0;
        if (!cursor.empty()) {
            auto offset = cursor.starts_with(cursor_head)
                              ? page_number(cursor.substr(cursor_head.size()), 0, 1, std::size_t(-1))
                              : std::nullopt;
            if (!offset) return MockReply::text(200, bybit_error(10001, "params error: cursor is invalid"));
            from = *offset;
        }
        std::lock_guard lock(mutex_);
        auto found = open_orders_.find(category);
        const ListPage page = found == open_orders_.end() ? ListPage{} : page_of(found->second, from, *limit);
        const std::string next = page.next ? std::string(cursor_head) + std::to_string(*page.next) : "";
        return MockReply::text(200, bybit_ok(fmt::format(R"({{"category":"{}","list":[{}],"nextPageCursor":"{}"}})",
                                                         category, joined(page.records), next)));
    });
}

void BybitMock::serve_order_book() {
    std::lock_guard lock(mutex_);
    order_book_ = true;
}

void BybitMock::rest_orders(std::string category, std::string symbol, std::string filter, std::size_t count) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count; ++i)
        book_.push_back(BookOrder{"b" + std::to_string(next_order_id_++), "", category, symbol, filter});
}

std::vector<std::string> BybitMock::book_ids(std::string_view category, std::string_view filter) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const BookOrder& order : book_)
        if (order.category == category && order.filter == filter) out.push_back(order.id);
    return out;
}

void BybitMock::fail_cancel_all(std::string filter, std::string body) {
    std::lock_guard lock(mutex_);
    failed_cancel_alls_[std::move(filter)] = std::move(body);
}

namespace {

/// A text member of a JSON body, "" when absent or not text.
std::string body_text(const base::json::Value& body, std::string_view key) {
    const base::json::Value* member = body.find(key);
    return member && member->is_string() ? member->string() : "";
}

}  // namespace

MockReply BybitMock::place_in_book(const RecordedRequest& request) {
    auto body = base::json::parse(request.body);
    if (!body || !body->is_object()) return MockReply::text(200, bybit_error(10001, "params error"));
    const std::string category = body_text(*body, "category"), symbol = body_text(*body, "symbol");
    if (category.empty() || symbol.empty()) return MockReply::text(200, bybit_error(10001, "params error"));
    std::string filter = body_text(*body, "orderFilter");
    if (filter.empty()) filter = body_text(*body, "triggerPrice").empty() ? "Order" : "StopOrder";
    const std::string id = "b" + std::to_string(next_order_id_++);
    const std::string link_id = body_text(*body, "orderLinkId");
    const auto last = last_prices_.find(symbol);
    if (category == "spot" && filter == "Order" && body_text(*body, "orderType") == "Market" &&
        last != last_prices_.end()) {
        const std::string side = body_text(*body, "side"), unit = body_text(*body, "marketUnit");
        const double qty = std::strtod(body_text(*body, "qty").c_str(), nullptr);
        const bool in_quote = unit == "quoteCoin" || (unit.empty() && side == "Buy");
        spot_fills_.push_back(SpotFill{id, link_id, side, in_quote ? qty / last->second : qty, last->second});
    } else {
        book_.push_back(BookOrder{id, link_id, category, symbol, filter});
    }
    return MockReply::text(200, bybit_ok(fmt::format(R"({{"orderId":"{}","orderLinkId":"{}"}})", id, link_id)));
}

void BybitMock::set_last_price(std::string symbol, double price) {
    std::lock_guard lock(mutex_);
    last_prices_[std::move(symbol)] = price;
}

std::vector<BybitMock::SpotFill> BybitMock::spot_fills() const {
    std::lock_guard lock(mutex_);
    return spot_fills_;
}

MockReply BybitMock::cancel_all_in_book(const RecordedRequest& request) {
    auto body = base::json::parse(request.body);
    if (!body || !body->is_object()) return MockReply::text(200, bybit_error(10001, "params error"));
    const std::string category = body_text(*body, "category"), symbol = body_text(*body, "symbol");
    const std::string named = body_text(*body, "orderFilter");
    const bool spot = category == "spot";
    const std::string filter = spot && named.empty() ? "Order" : named;
    if (auto failed = failed_cancel_alls_.find(filter); failed != failed_cancel_alls_.end())
        return MockReply::text(200, failed->second);
    // "Futures: cancel up to 500 orders"; spot and options without a limit (unified account).
    const std::size_t limit = category == "linear" || category == "inverse" ? 500 : book_.size();
    std::string list;
    std::size_t cancelled = 0;
    std::erase_if(book_, [&](const BookOrder& order) {
        if (cancelled == limit || order.category != category || (!symbol.empty() && order.symbol != symbol) ||
            (!filter.empty() && order.filter != filter))
            return false;
        list += fmt::format(R"({}{{"orderId":"{}","orderLinkId":"{}"}})", cancelled++ ? "," : "", order.id,
                            order.link_id);
        return true;
    });
    return MockReply::text(200, bybit_ok(R"({"list":[)" + list + R"(],"success":"1"})"));
}

MockReply BybitMock::answer(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (auto refused = refusal(request)) return std::move(*refused);
        const std::string path = target_path(request.target);
        auto found = routes_.find(path);
        if (found != routes_.end()) handler = found->second;
        else if (order_book_ && request.method == "POST" && path == "/v5/order/create") return place_in_book(request);
        else if (order_book_ && request.method == "POST" && path == "/v5/order/cancel-all")
            return cancel_all_in_book(request);
    }
    if (!handler) return MockReply::text(404, "no route");
    return handler(request);
}

}  // namespace korvane_test
