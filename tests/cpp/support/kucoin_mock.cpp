#include "support/kucoin_mock.hpp"
#include "base/time.hpp"

#include "support/paged_lists.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "support/bybit_mock.hpp"
#include "support/binance_mock.hpp"

namespace korvane_test {

std::string kucoin_ok(std::string_view data_json) { return fmt::format(R"({{"code":"200000","data":{}}})", data_json); }

std::string kucoin_error(std::string_view code, std::string_view message) {
    return fmt::format(R"({{"code":"{}","msg":"{}"}})", code, message);
}

std::string kucoin_contract(std::string_view symbol, std::string_view base, std::string_view quote,
                            std::string_view multiplier, std::string_view lot_size, std::string_view max_order_qty,
                            std::string_view tick_size) {
    return fmt::format(
        R"({{"symbol":"{0}","rootSymbol":"{2}","type":"FFWCSX","firstOpenDate":1585555200000,"expireDate":null,)"
        R"("settleDate":null,"baseCurrency":"{1}","quoteCurrency":"{2}","settleCurrency":"{2}","maxOrderQty":{5},)"
        R"("maxPrice":1000000.0,"lotSize":{4},"tickSize":{6},"indexPriceTickSize":0.01,"multiplier":{3},)"
        R"("initialMargin":0.008,"maintainMargin":0.004,"maxRiskLimit":100000,"minRiskLimit":100000,"riskStep":50000,)"
        R"("makerFeeRate":0.0002,"takerFeeRate":0.0006,"takerFixFee":0.0,"makerFixFee":0.0,"settlementFee":null,)"
        R"("isDeleverage":true,"isQuanto":true,"isInverse":false,"markMethod":"FairPrice",)"
        R"("fairMethod":"FundingRate","fundingBaseSymbol":".XBTINT8H","fundingQuoteSymbol":".USDTINT8H",)"
        R"("fundingRateSymbol":".{0}FPI8H","indexSymbol":".K{0}","settlementSymbol":"","status":"Open",)"
        R"("fundingFeeRate":0.0001,"predictedFundingFeeRate":0.0002,"openInterest":"8725443",)"
        R"("turnoverOf24h":1.0E9,"volumeOf24h":30000.5,"markPrice":30010.5,"indexPrice":30008.25,)"
        R"("lastTradePrice":30011.0,"nextFundingRateTime":3600000,"nextFundingRateDateTime":1700003600000,"maxLeverage":125,)"
        R"("sourceExchanges":["okex","binance"],"premiumsSymbol1M":".XBTUSDTMPI","premiumsSymbol8H":".XBTUSDTMPI8H",)"
        R"("fundingBaseSymbol1M":".XBTINT","fundingQuoteSymbol1M":".USDTINT","lowPrice":29000.0,)"
        R"("highPrice":31000.0,"priceChgPct":0.01,"priceChg":300.0}})",
        symbol, base, quote, multiplier, lot_size, max_order_qty, tick_size);
}

std::string kucoin_spot_symbol(std::string_view base, std::string_view quote, std::string_view base_min_size,
                               std::string_view base_max_size, std::string_view base_increment,
                               std::string_view price_increment) {
    return fmt::format(
        R"({{"symbol":"{0}-{1}","name":"{0}-{1}","baseCurrency":"{0}","quoteCurrency":"{1}","feeCurrency":"{1}",)"
        R"("market":"USDS","baseMinSize":"{2}","quoteMinSize":"0.1","baseMaxSize":"{3}","quoteMaxSize":"99999999",)"
        R"("baseIncrement":"{4}","quoteIncrement":"0.000001","priceIncrement":"{5}","priceLimitRate":"0.1",)"
        R"("minFunds":"0.1","isMarginEnabled":true,"enableTrading":true}})",
        base, quote, base_min_size, base_max_size, base_increment, price_increment);
}

KucoinMock::KucoinMock(std::string api_key, std::string api_secret, std::string api_passphrase)
    : api_key_(std::move(api_key)),
      api_secret_(std::move(api_secret)),
      api_passphrase_(std::move(api_passphrase)),
      server_([this](const RecordedRequest& request) { return answer(request); }) {}

void KucoinMock::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[method + " " + path] = std::move(handler);
}

void KucoinMock::reply(std::string method, std::string path, std::string body) {
    route(std::move(method), std::move(path),
          [body = std::move(body)](const RecordedRequest&) { return MockReply::text(200, body); });
}

void KucoinMock::unroute(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    routes_.erase(method + " " + path);
}

void KucoinMock::serve_default_contracts() {
    reply("GET", "/api/v1/contracts/active",
          kucoin_ok("[" + kucoin_contract("XBTUSDTM", "XBT", "USDT", "0.001", "1", "1000000", "0.1") + "," +
                    kucoin_contract("ETHUSDTM", "ETH", "USDT", "0.01", "1", "1000000", "0.05") + "," +
                    kucoin_contract("XBTUSDM", "XBT", "USD", "-1", "1", "10000000", "0.5") + "]"));
}

void KucoinMock::serve_default_symbols() {
    reply("GET", "/api/v2/symbols",
          kucoin_ok("[" + kucoin_spot_symbol("BTC", "USDT", "0.00001", "10000000000", "0.00000001", "0.1") + "," +
                    kucoin_spot_symbol("ETH", "USDT", "0.0001", "10000000000", "0.0000001", "0.01") + "]"));
}

void KucoinMock::serve_positions(std::vector<std::string> positions) {
    route("GET", "/api/v1/positions", [positions = std::move(positions)](const RecordedRequest& request) {
        const auto query = query_params(request.target);
        const auto currency = query.find("currency");
        std::string listed;
        for (const std::string& record : positions) {
            auto parsed = base::json::parse(record);
            const base::json::Value* settle = parsed ? parsed->find("settleCurrency") : nullptr;
            if (currency != query.end() && (settle == nullptr || !settle->is_string() ||
                                            settle->string() != currency->second))
                continue;
            listed += (listed.empty() ? "" : ",") + record;
        }
        return MockReply::text(200, kucoin_ok("[" + listed + "]"));
    });
}

std::string KucoinMock::connect_to_text() const {
    std::string out;
    for (const char* host : {"api-futures.kucoin.com", "api-sandbox-futures.kucoin.com", "api.kucoin.com",
                             "openapi-v2.kucoin.com", "openapi-sandbox.kucoin.com"}) {
        if (!out.empty()) out += ",";
        out += server_.connect_to(host);
    }
    return out;
}

zv_core::client::ConnectToMap KucoinMock::connect_to() const {
    return *zv_core::client::ConnectToMap::parse(connect_to_text());
}

std::vector<RecordedRequest> KucoinMock::requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& request : server_.requests())
        if (target_path(request.target) == path) out.push_back(std::move(request));
    return out;
}

void KucoinMock::serve_futures_orders() {
    std::lock_guard lock(mutex_);
    futures_book_ = true;
}

std::vector<std::string> KucoinMock::futures_active_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const BookOrder& order : active_) out.push_back(order.id);
    return out;
}

std::vector<std::string> KucoinMock::futures_stop_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const BookOrder& order : stops_) out.push_back(order.id);
    return out;
}

void KucoinMock::serve_spot_orders() {
    std::lock_guard lock(mutex_);
    spot_book_ = true;
}

std::vector<std::string> KucoinMock::spot_ids(std::string_view trade_type) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const BookOrder& order : spot_)
        if (order.trade_type == trade_type) out.push_back(order.id);
    return out;
}

namespace {

/// The text of a member sent as a JSON string or number; "" when absent or of another kind.
std::string member_text(const base::json::Value& body, std::string_view key) {
    const base::json::Value* member = body.find(key);
    if (member == nullptr) return "";
    if (member->is_string()) return member->string();
    if (member->is_number()) return member->number_text();
    return "";
}

/// A JSON text value, or null for "".
std::string text_or_null(const std::string& text) { return text.empty() ? "null" : "\"" + text + "\""; }

MockReply refused(std::string_view code, std::string_view message) {
    return MockReply::text(400, kucoin_error(code, message));
}

}  // namespace

/// The mock's clock as KuCoin writes a creation time ("createdAt", milliseconds): an order the
/// mock takes is created when it takes it.
static std::string created_now() { return std::to_string(base::time::to_unix_millis(base::time::now())); }

std::string kucoin_spot_order(std::string_view id, std::string_view symbol, std::string_view client_oid,
                              std::string_view price, std::string_view size, std::string_view trade_type,
                              std::string_view type, std::string_view side) {
    return fmt::format(
        R"({{"id":"{0}","symbol":"{1}","opType":"DEAL","type":"{2}","side":"{3}","price":"{4}","size":"{5}",)"
        R"("funds":"0","dealFunds":"0","dealSize":"0","fee":"0","feeCurrency":"USDT","stp":"","stop":"",)"
        R"("stopTriggered":false,"stopPrice":"0","timeInForce":"GTC","postOnly":false,"hidden":false,"iceberg":false,)"
        R"("visibleSize":"0","cancelAfter":0,"channel":"API","clientOid":"{6}","remark":null,"tags":null,)"
        R"("isActive":true,"cancelExist":false,"createdAt":1700000000000,"tradeType":"{7}"}})",
        id, symbol, type, side, price, size, client_oid, trade_type);
}

std::string kucoin_futures_order(std::string_view id, std::string_view symbol, int size, int deal_size) {
    return fmt::format(
        R"({{"id":"{0}","symbol":"{1}","type":"limit","side":"buy","price":"30000","size":{2},"value":"60",)"
        R"("dealValue":"0","dealSize":{3},"stp":"","stop":"","stopPriceType":"","stopTriggered":false,)"
        R"("stopPrice":null,"timeInForce":"GTC","postOnly":false,"hidden":false,"iceberg":false,"leverage":"5",)"
        R"("forceHold":false,"closeOrder":false,"visibleSize":null,"clientOid":"c-{0}","remark":null,"tags":null,)"
        R"("isActive":true,"cancelExist":false,"createdAt":1700000000000,"updatedAt":1700000000001,"endAt":null,)"
        R"("orderTime":1700000000000000000,"settleCurrency":"USDT","status":"open","filledValue":"0",)"
        R"("filledSize":0,"reduceOnly":true}})",
        id, symbol, size, deal_size);
}

std::string kucoin_futures_stop(std::string_view id, std::string_view symbol) {
    return fmt::format(
        R"({{"id":"{0}","symbol":"{1}","type":"limit","side":"buy","price":"30000","size":3,"value":"0",)"
        R"("dealValue":"0","dealSize":0,"stp":"","stop":"down","stopPriceType":"TP","stopTriggered":null,)"
        R"("stopPrice":"29000","timeInForce":"GTC","postOnly":false,"hidden":false,"iceberg":false,"leverage":"5",)"
        R"("forceHold":false,"closeOrder":false,"visibleSize":null,"clientOid":"c-{0}","remark":null,"tags":null,)"
        R"("isActive":true,"cancelExist":false,"createdAt":1700000000000,"updatedAt":1700000000000,"endAt":null,)"
        R"("orderTime":null,"settleCurrency":"USDT","status":"open","filledValue":"0","filledSize":0,)"
        R"("reduceOnly":false}})",
        id, symbol);
}

std::string kucoin_position(std::string_view symbol, std::string_view current_qty, std::string_view avg_entry_price,
                            std::string_view settle, std::string_view position_side) {
    return fmt::format(
        R"({{"id":"pos-{0}","symbol":"{0}","marginMode":"CROSS","crossMode":true,"delevPercentage":0.1,)"
        R"("openingTimestamp":1700000000000,"currentTimestamp":1700000000500,"currentQty":{1},"currentCost":60,)"
        R"("currentComm":0.036,"unrealisedCost":60,"realisedGrossCost":0,"realisedCost":0.036,"isOpen":true,)"
        R"("markPrice":30100,"markValue":60.2,"posCost":60,"posInit":12,"posMargin":12.04,"posMaint":0.3,)"
        R"("realisedGrossPnl":0,"realisedPnl":-0.036,"unrealisedPnl":0.2,"unrealisedPnlPcnt":0.0033,)"
        R"("unrealisedRoePcnt":0.0166,"avgEntryPrice":{2},"liquidationPrice":25000,"bankruptPrice":24900,)"
        R"("settleCurrency":"{3}","isInverse":false,"maintainMargin":0.005,"positionSide":"{4}","leverage":5}})",
        symbol, current_qty, avg_entry_price, settle, position_side);
}

MockReply kucoin_page(const std::vector<std::string>& items, const std::map<std::string, std::string>& query,
                      std::size_t most) {
    MovingList list(items);
    return kucoin_page(list, query, most);
}

MockReply kucoin_page(MovingList& list, const std::map<std::string, std::string>& query, std::size_t most) {
    const auto asked = [&](const char* name) {
        auto found = query.find(name);
        return found == query.end() ? std::string() : found->second;
    };
    const auto number = page_number(asked("currentPage"), 1, 1, std::size_t(-1));
    // Spot lists take 10 at least; the futures lists name no least.
    const auto size = page_number(asked("pageSize"), 50, most == kucoin_spot_page ? 10 : 1, most);
    if (!number || !size) return refused("400100", "Parameter error");
    const MovingList::Served served = list.serve((*number - 1) * *size, *size);
    const std::size_t total_pages = (served.total + *size - 1) / *size;
    return MockReply::text(
        200, kucoin_ok(fmt::format(R"({{"currentPage":{},"pageSize":{},"totalNum":{},"totalPage":{},"items":[{}]}})",
                                   *number, *size, served.total, total_pages, joined(served.page.records))));
}

KucoinMock::Handler KucoinMock::book_route(const std::string& method, const std::string& path) {
    if (spot_book_) return spot_route(method, path);
    if (!futures_book_) return nullptr;
    if (method == "POST" && path == "/api/v1/orders")
        return [this](const RecordedRequest& request) { return place_in_book(request); };
    if (method == "GET" && (path == "/api/v1/orders" || path == "/api/v1/stopOrders"))
        return [this, stops = path == "/api/v1/stopOrders"](const RecordedRequest& request) {
            return list_book(request, stops);
        };
    if (method == "DELETE" && (path == "/api/v1/orders" || path == "/api/v1/stopOrders"))
        return [this, stops = path == "/api/v1/stopOrders"](const RecordedRequest& request) {
            return cancel_book(request, stops);
        };
    if (method == "GET" && path == "/api/v1/orders/byClientOid")
        return [this](const RecordedRequest& request) {
            const auto query = query_params(request.target);
            if (!query.contains("clientOid")) return refused("400100", "Parameter error");
            return find_by_client_oid({&active_, &stops_}, query.at("clientOid"));
        };
    constexpr std::string_view by_client = "/api/v1/orders/client-order/";
    constexpr std::string_view by_id = "/api/v1/orders/";
    if (method == "DELETE" && path.starts_with(by_client))
        return [this, id = path.substr(by_client.size())](const RecordedRequest& request) {
            return cancel_one(request, true, id);
        };
    if (method == "DELETE" && path.starts_with(by_id))
        return [this, id = path.substr(by_id.size())](const RecordedRequest& request) {
            return cancel_one(request, false, id);
        };
    return nullptr;
}

MockReply KucoinMock::place_in_book(const RecordedRequest& request) {
    auto body = base::json::parse(request.body);
    if (!body || !body->is_object()) return refused("400100", "Parameter error");
    const std::string symbol = member_text(*body, "symbol");
    const std::string side = member_text(*body, "side");
    const std::string size = member_text(*body, "size");
    const std::string client_oid = member_text(*body, "clientOid");
    if (symbol.empty() || side.empty() || size.empty() || client_oid.empty())
        return refused("400100", "Parameter error");
    const std::string stop = member_text(*body, "stop");
    const std::string stop_price = member_text(*body, "stopPrice");
    const std::string stop_price_type = member_text(*body, "stopPriceType");
    // A stop needs its trigger: "Requires stopPrice and stopPriceType to be defined".
    if (!stop.empty() && (stop_price.empty() || stop_price_type.empty()))
        return refused("400100", "Parameter error");
    std::string type = member_text(*body, "type");
    if (type.empty()) type = "limit";
    std::string time_in_force = member_text(*body, "timeInForce");
    if (time_in_force.empty()) time_in_force = "GTC";
    const std::string price = member_text(*body, "price");

    std::lock_guard lock(mutex_);
    const std::string id = std::to_string(next_order_id_++);
    const bool is_stop = !stop.empty();
    // KuCoin lists an untriggered stop with "stopTriggered" and "orderTime" null.
    std::string record = fmt::format(
        R"({{"id":"{0}","symbol":"{1}","type":"{2}","side":"{3}","price":"{4}","size":{5},"value":"0",)"
        R"("dealValue":"0","dealSize":0,"stp":"","stop":"{6}","stopPriceType":"{7}","stopTriggered":{8},)"
        R"("stopPrice":{9},"timeInForce":"{10}","postOnly":{11},"hidden":false,"iceberg":false,"leverage":{12},)"
        R"("forceHold":false,"closeOrder":false,"visibleSize":null,"clientOid":"{13}","remark":null,"tags":null,)"
        R"("isActive":true,"cancelExist":false,"createdAt":{16},"updatedAt":{16},"endAt":null,)"
        R"("orderTime":{14},"settleCurrency":"USDT","status":"open","filledValue":"0","filledSize":0,)"
        R"("reduceOnly":{15}}})",
        id, symbol, type, side, price.empty() ? "0" : price, size, stop, stop_price_type,
        is_stop ? "null" : "false", text_or_null(stop_price), time_in_force,
        member_text(*body, "postOnly") == "true" ? "true" : "false", text_or_null(member_text(*body, "leverage")),
        client_oid, is_stop ? "null" : "1700000000000000000",
        member_text(*body, "reduceOnly") == "true" ? "true" : "false", created_now());
    (is_stop ? stops_ : active_).push_back(BookOrder{id, client_oid, symbol, std::move(record)});
    return MockReply::text(200, kucoin_ok(R"({"orderId":")" + id + R"("})"));
}

MockReply KucoinMock::list_book(const RecordedRequest& request, bool stops) {
    const auto query = query_params(request.target);
    // The active list is asked by its status; the stop list has none.
    if (!stops && (!query.contains("status") || query.at("status") != "active"))
        return refused("400100", "Parameter error");
    const auto symbol = query.find("symbol");
    std::lock_guard lock(mutex_);
    std::vector<std::string> items;
    for (const BookOrder& order : stops ? stops_ : active_)
        if (symbol == query.end() || symbol->second == order.symbol) items.push_back(order.record);
    return kucoin_page(items, query, kucoin_futures_page);
}

MockReply KucoinMock::cancel_book(const RecordedRequest& request, bool stops) {
    const auto query = query_params(request.target);
    const auto symbol = query.find("symbol");
    std::lock_guard lock(mutex_);
    std::vector<BookOrder>& book = stops ? stops_ : active_;
    std::string ids;
    std::erase_if(book, [&](const BookOrder& order) {
        if (symbol != query.end() && symbol->second != order.symbol) return false;
        if (!ids.empty()) ids += ",";
        ids += "\"" + order.id + "\"";
        return true;
    });
    return MockReply::text(200, kucoin_ok(R"({"cancelledOrderIds":[)" + ids + "]}"));
}

MockReply KucoinMock::cancel_one(const RecordedRequest& request, bool by_client_oid, std::string id) {
    std::string symbol;
    if (by_client_oid) {
        const auto query = query_params(request.target);
        if (!query.contains("symbol")) return refused("400100", "Parameter error");
        symbol = query.at("symbol");
    }
    std::lock_guard lock(mutex_);
    for (std::vector<BookOrder>* book : {&active_, &stops_}) {
        auto found = std::find_if(book->begin(), book->end(), [&](const BookOrder& order) {
            return by_client_oid ? order.client_oid == id && order.symbol == symbol : order.id == id;
        });
        if (found == book->end()) continue;
        const std::string answer = by_client_oid ? R"({"clientOid":")" + found->client_oid + R"("})"
                                                 : R"({"cancelledOrderIds":[")" + found->id + R"("]})";
        book->erase(found);
        return MockReply::text(200, kucoin_ok(answer));
    }
    return refused("100004", "The order cannot be canceled");
}

MockReply KucoinMock::find_by_client_oid(const std::vector<std::vector<BookOrder>*>& books,
                                         const std::string& client_oid) {
    std::lock_guard lock(mutex_);
    for (const std::vector<BookOrder>* book : books)
        for (const BookOrder& order : *book)
            if (order.client_oid == client_oid) return MockReply::text(200, kucoin_ok(order.record));
    return MockReply::text(200, kucoin_ok("null"));
}

KucoinMock::Handler KucoinMock::spot_route(const std::string& method, const std::string& path) {
    constexpr std::string_view by_client = "/api/v1/order/client-order/";
    if (method == "GET" && path.starts_with(by_client))
        return [this, client_oid = path.substr(by_client.size())](const RecordedRequest&) {
            return find_by_client_oid({&spot_}, client_oid);
        };
    if (method == "POST" && (path == "/api/v1/orders" || path == "/api/v1/margin/order"))
        return [this, margin = path == "/api/v1/margin/order"](const RecordedRequest& request) {
            return place_in_spot_book(request, margin);
        };
    if (method == "GET" && path == "/api/v1/orders")
        return [this](const RecordedRequest& request) { return list_spot_book(request); };
    if (method == "DELETE" && path == "/api/v1/orders")
        return [this](const RecordedRequest& request) { return cancel_spot_book(request); };
    return nullptr;
}

namespace {

/// The book a spot list or cancel-all reads: its "tradeType", TRADE when none is named.
std::string asked_trade_type(const std::map<std::string, std::string>& query) {
    const auto found = query.find("tradeType");
    return found == query.end() ? "TRADE" : found->second;
}

}  // namespace

MockReply KucoinMock::place_in_spot_book(const RecordedRequest& request, bool margin) {
    auto body = base::json::parse(request.body);
    if (!body || !body->is_object()) return refused("400100", "Parameter error");
    const std::string symbol = member_text(*body, "symbol");
    const std::string side = member_text(*body, "side");
    const std::string client_oid = member_text(*body, "clientOid");
    if (symbol.empty() || side.empty() || client_oid.empty()) return refused("400100", "Parameter error");
    std::string type = member_text(*body, "type");
    if (type.empty()) type = "limit";
    const std::string price = member_text(*body, "price");
    const std::string size = member_text(*body, "size");
    const std::string trade_type = !margin                                          ? "TRADE"
                                   : member_text(*body, "marginModel") == "isolated" ? "MARGIN_ISOLATED_TRADE"
                                                                                     : "MARGIN_TRADE";
    std::lock_guard lock(mutex_);
    const std::string id = "s" + std::to_string(next_order_id_++);
    std::string record = kucoin_spot_order(id, symbol, client_oid, price.empty() ? "0" : price,
                                           size.empty() ? "0" : size, trade_type, type, side);
    // Created when the mock takes it.
    record.replace(record.find(R"("createdAt":1700000000000)"), 25, R"("createdAt":)" + created_now());
    // A post-only order is listed so.
    if (member_text(*body, "postOnly") == "true") record.replace(record.find(R"("postOnly":false)"), 16, R"("postOnly":true)");
    spot_.push_back(BookOrder{id, client_oid, symbol, std::move(record), trade_type});
    return MockReply::text(200, kucoin_ok(R"({"orderId":")" + id + R"("})"));
}

MockReply KucoinMock::list_spot_book(const RecordedRequest& request) {
    const auto query = query_params(request.target);
    if (!query.contains("status") || query.at("status") != "active") return refused("400100", "Parameter error");
    const std::string trade_type = asked_trade_type(query);
    const auto symbol = query.find("symbol");
    std::lock_guard lock(mutex_);
    std::vector<std::string> items;
    for (const BookOrder& order : spot_)
        if (order.trade_type == trade_type && (symbol == query.end() || symbol->second == order.symbol))
            items.push_back(order.record);
    return kucoin_page(items, query);
}

MockReply KucoinMock::cancel_spot_book(const RecordedRequest& request) {
    const auto query = query_params(request.target);
    const std::string trade_type = asked_trade_type(query);
    const auto symbol = query.find("symbol");
    std::lock_guard lock(mutex_);
    std::string ids;
    std::erase_if(spot_, [&](const BookOrder& order) {
        if (order.trade_type != trade_type || (symbol != query.end() && symbol->second != order.symbol)) return false;
        if (!ids.empty()) ids += ",";
        ids += "\"" + order.id + "\"";
        return true;
    });
    return MockReply::text(200, kucoin_ok(R"({"cancelledOrderIds":[)" + ids + "]}"));
}

std::vector<std::string> KucoinMock::signature_failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

MockReply KucoinMock::answer(const RecordedRequest& request) {
    const auto header = [&](std::string_view name) { return std::string(request.header(name).value_or("")); };
    const std::string path = target_path(request.target);
    const std::string query = target_query(request.target);
    const bool query_signed = request.method == "GET" || request.method == "DELETE";
    const std::string payload = query_signed ? (query.empty() ? "" : "?" + query) : request.body;
    const std::string timestamp = header("KC-API-TIMESTAMP");
    const std::string expected = kucoin_signature(api_secret_, timestamp + request.method + path + payload);

    std::string fault;
    const long long now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    char* end = nullptr;
    const long long stamp = timestamp.empty() ? 0 : std::strtoll(timestamp.c_str(), &end, 10);
    if (header("KC-API-KEY") != api_key_) fault = "key";
    else if (header("KC-API-KEY-VERSION") != "2") fault = "key version";
    else if (header("KC-API-PASSPHRASE") != kucoin_signature(api_secret_, api_passphrase_)) fault = "passphrase";
    else if (timestamp.empty() || *end != '\0' || std::llabs(now_ms - stamp) > 60000) fault = "timestamp";
    else if (header("KC-API-SIGN") != expected) fault = "signature";

    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (!fault.empty()) failures_.push_back(fault + ": " + request.method + " " + request.target);
        auto found = routes_.find(request.method + " " + path);
        if (found != routes_.end()) handler = found->second;
        else handler = book_route(request.method, path);
    }
    if (!fault.empty()) return MockReply::text(401, kucoin_error("400005", "Invalid KC-API-SIGN"));
    if (!handler) return MockReply::text(404, "no route");
    MockReply reply = handler(request);
    const bool placement = request.method == "POST" && (path == "/api/v1/orders" || path == "/api/v1/margin/order");
    std::lock_guard lock(mutex_);
    return placement && lose_placement_answers_ ? MockReply::dropped() : reply;
}

void KucoinMock::lose_placement_answers() {
    std::lock_guard lock(mutex_);
    lose_placement_answers_ = true;
}

}  // namespace korvane_test
