#include "support/binance_mock.hpp"

#include <stdexcept>
#include <regex>
#include <chrono>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "support/bybit_mock.hpp"

namespace korvane_test {
namespace {

// The user-data stream keys: the API key header alone.
const std::set<std::string, std::less<>> listen_key_paths{"/fapi/v1/listenKey", "/dapi/v1/listenKey",
                                                          "/eapi/v1/listenKey"};

// Binance's public endpoints: neither timestamp nor signature.
const std::set<std::string, std::less<>> public_paths{
    "/fapi/v1/exchangeInfo", "/fapi/v1/depth",  "/fapi/v1/premiumIndex", "/dapi/v1/exchangeInfo",
    "/dapi/v1/premiumIndex", "/eapi/v1/exchangeInfo", "/api/v3/exchangeInfo", "/api/v3/depth",
    "/sapi/v1/margin/allAssets",
};

// The order types Binance USD-M takes only through its algo service since 2025-12-09.
const std::set<std::string, std::less<>> conditional_types{"STOP", "STOP_MARKET", "TAKE_PROFIT",
                                                           "TAKE_PROFIT_MARKET", "TRAILING_STOP_MARKET"};

// The order types Binance spot and spot margin have; any other "type" is refused with -1116.
const std::set<std::string, std::less<>> spot_types{"LIMIT",      "MARKET",          "STOP_LOSS",        "STOP_LOSS_LIMIT",
                                                    "TAKE_PROFIT", "TAKE_PROFIT_LIMIT", "LIMIT_MAKER"};

// Whether a conditional order of `type` and `side` whose trigger is `trigger` meets its
// condition at once at the market price `market`: a stop buys when the price rises to the
// trigger and sells when it falls to it, a take-profit the other way round.
bool triggers_at_once(std::string_view type, std::string_view side, double trigger, double market) {
    const bool take_profit = type.starts_with("TAKE_PROFIT");
    const bool buy = side == "BUY";
    const bool fires_when_rising = buy != take_profit;
    return fires_when_rising ? market >= trigger : market <= trigger;
}

// A plain order request that names a conditional type: a single order's "type", or any entry's
// "type" in a batch list (written compactly, as the client writes it).
bool names_conditional_type(const RecordedRequest& request) {
    const std::string path = target_path(request.target);
    if (request.method != "POST") return false;
    const auto params = query_params(request.target);
    if (path == "/fapi/v1/order" || path == "/dapi/v1/order") {
        auto type = params.find("type");
        return type != params.end() && conditional_types.contains(type->second);
    }
    if (path == "/fapi/v1/batchOrders" || path == "/dapi/v1/batchOrders") {
        auto list = params.find("batchOrders");
        if (list == params.end()) return false;
        for (const std::string& type : conditional_types)
            if (list->second.find(R"("type":")" + type + R"(")") != std::string::npos) return true;
    }
    return false;
}

// What the algo endpoints require beyond the signature.
std::optional<std::string> check_algo_request(const RecordedRequest& request) {
    const std::string path = target_path(request.target);
    const auto params = query_params(request.target);
    const bool algo_order = path == "/fapi/v1/algoOrder" || path == "/dapi/v1/algoOrder";
    if (algo_order && request.method == "POST") {
        if (params.count("algoType") == 0 || params.at("algoType") != "CONDITIONAL") return "algoType is not CONDITIONAL";
        if (params.count("type") == 0 || !conditional_types.contains(params.at("type")))
            return "an algo order without a conditional type";
        for (const char* plain : {"stopPrice", "newClientOrderId"})
            if (params.count(plain) != 0) return std::string("an algo order carries ") + plain;
        if (params.count("symbol") == 0 || params.count("side") == 0) return "an algo order without symbol or side";
        if (params.at("type") != "TRAILING_STOP_MARKET" && params.count("triggerPrice") == 0)
            return "an algo order without triggerPrice";
    } else if (algo_order && (request.method == "DELETE" || request.method == "GET")) {
        if (params.count("algoId") == 0 && params.count("clientAlgoId") == 0)
            return "an algo " + request.method + " names neither algoId nor clientAlgoId";
    } else if (path == "/fapi/v1/algoOpenOrders" || path == "/dapi/v1/algoOpenOrders") {
        if (request.method != "DELETE" || params.count("symbol") == 0) return "an algo cancel-all without symbol";
    } else if ((path == "/fapi/v1/openAlgoOrders" || path == "/dapi/v1/openAlgoOrders") && request.method != "GET") {
        return "open algo orders asked with " + request.method;
    } else if (path == "/fapi/v1/allAlgoOrders" || path == "/dapi/v1/allAlgoOrders") {
        // "Query All Algo Orders": GET, its symbol mandatory.
        if (request.method != "GET" || params.count("symbol") == 0) return "all algo orders asked without symbol";
    }
    return std::nullopt;
}

const std::vector<std::string> binance_hosts{
    "fapi.binance.com", "dapi.binance.com", "testnet.binancefuture.com", "api.binance.com",
    "testnet.binance.vision", "eapi.binance.com",
};

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::map<std::string, std::string> query_params(std::string_view target) {
    std::map<std::string, std::string> out;
    std::string query = target_query(target);
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto end = rest.find('&');
        std::string_view pair = rest.substr(0, end);
        const auto eq = pair.find('=');
        out[percent_decode(pair.substr(0, eq))] =
            eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

std::string binance_linear_symbol_json(std::string_view symbol, std::string_view base, std::string_view quote,
                                       std::string_view min_qty, std::string_view max_qty,
                                       std::string_view market_max_qty, std::string_view min_notional) {
    return fmt::format(
        R"({{"symbol":"{0}","pair":"{0}","contractType":"PERPETUAL","deliveryDate":4133404800000,)"
        R"("onboardDate":1569398400000,"status":"TRADING","maintMarginPercent":"2.5000","requiredMarginPercent":"5.0000",)"
        R"("baseAsset":"{1}","quoteAsset":"{2}","marginAsset":"{2}","pricePrecision":2,"quantityPrecision":3,)"
        R"("baseAssetPrecision":8,"quotePrecision":8,"underlyingType":"COIN","underlyingSubType":["PoW"],)"
        R"("settlePlan":0,"triggerProtect":"0.0500","liquidationFee":"0.012500","marketTakeBound":"0.05",)"
        R"("maxMoveOrderLimit":10000,"filters":[)"
        R"({{"minPrice":"556.80","maxPrice":"4529764","filterType":"PRICE_FILTER","tickSize":"0.10"}},)"
        R"({{"stepSize":"{3}","filterType":"LOT_SIZE","maxQty":"{4}","minQty":"{3}"}},)"
        R"({{"stepSize":"{3}","filterType":"MARKET_LOT_SIZE","maxQty":"{5}","minQty":"{3}"}},)"
        R"({{"limit":200,"filterType":"MAX_NUM_ORDERS"}},{{"notional":"{6}","filterType":"MIN_NOTIONAL"}},)"
        R"({{"multiplierDown":"0.9500","multiplierUp":"1.0500","multiplierDecimal":"4","filterType":"PERCENT_PRICE"}}],)"
        R"("orderTypes":["LIMIT","MARKET","STOP"],"timeInForce":["GTC","IOC","FOK","GTX"]}})",
        symbol, base, quote, min_qty, max_qty, market_max_qty, min_notional);
}

std::string binance_linear_order_json(unsigned long long order_id, std::string_view type, std::string_view side,
                                      std::string_view client_order_id, std::string_view stop_price) {
    return fmt::format(
        R"({{"clientOrderId":"{3}","cumQty":"0","cumQuote":"0","executedQty":"0","orderId":{0},"avgPrice":"0.00000",)"
        R"("origQty":"0.001","price":"30000","reduceOnly":false,"side":"{2}","positionSide":"BOTH","status":"NEW",)"
        R"("stopPrice":"{4}","closePosition":false,"symbol":"BTCUSDT","timeInForce":"GTC","type":"{1}","origType":"{1}",)"
        R"("updateTime":1566818724722,"workingType":"CONTRACT_PRICE","priceProtect":false,"time":1566818724710,)"
        R"("priceMatch":"NONE","selfTradePreventionMode":"NONE","goodTillDate":0}})",
        order_id, type, side, client_order_id, stop_price);
}

std::string binance_inverse_symbol_json(std::string_view symbol, std::string_view pair, std::string_view base,
                                        std::string_view quote, std::string_view market_max_qty) {
    return fmt::format(
        R"({{"liquidationFee":"0.015000","marketTakeBound":"0.05","symbol":"{0}","pair":"{1}",)"
        R"("contractType":"PERPETUAL","deliveryDate":4133404800000,"onboardDate":1597042800000,)"
        R"("contractStatus":"TRADING","contractSize":100,"quoteAsset":"{3}","baseAsset":"{2}","marginAsset":"{2}",)"
        R"("pricePrecision":1,"quantityPrecision":0,"baseAssetPrecision":8,"quotePrecision":8,"equalQtyPrecision":4,)"
        R"("triggerProtect":"0.0500","maintMarginPercent":"2.5000","requiredMarginPercent":"5.0000",)"
        R"("underlyingType":"COIN","underlyingSubType":[],"filters":[)"
        R"({{"minPrice":"1000","maxPrice":"4520958","filterType":"PRICE_FILTER","tickSize":"0.1"}},)"
        R"({{"stepSize":"1","filterType":"LOT_SIZE","maxQty":"1000000","minQty":"1"}},)"
        R"({{"stepSize":"1","filterType":"MARKET_LOT_SIZE","maxQty":"{4}","minQty":"1"}},)"
        R"({{"limit":200,"filterType":"MAX_NUM_ORDERS"}}],"orderTypes":["LIMIT","MARKET"],"timeInForce":["GTC"]}})",
        symbol, pair, base, quote, market_max_qty);
}

std::string binance_inverse_order_json(unsigned long long order_id, std::string_view symbol,
                                       std::string_view avg_price, std::string_view price) {
    return fmt::format(
        R"({{"avgPrice":"{2}","clientOrderId":"c1","cumQty":"0","cumBase":"0","executedQty":"0","orderId":{0},)"
        R"("origQty":"10","origType":"LIMIT","price":"{3}","reduceOnly":false,"side":"BUY","positionSide":"BOTH",)"
        R"("status":"NEW","stopPrice":"0","closePosition":false,"symbol":"{1}","pair":"BTCUSD","time":1,)"
        R"("timeInForce":"GTC","type":"LIMIT","updateTime":1566818724722,"workingType":"CONTRACT_PRICE",)"
        R"("priceProtect":false}})",
        order_id, symbol, avg_price, price);
}

std::string binance_option_order_json(unsigned long long order_id, std::string_view symbol, bool create) {
    return fmt::format(
        R"({{"orderId":{0},"symbol":"{1}","price":"100","quantity":"1.23","executedQty":"0","fee":"0","side":"BUY",)"
        R"("type":"LIMIT","timeInForce":"GTC","reduceOnly":false,"postOnly":false,"createTime":1592465880683,)"
        R"("updateTime":1566818724722,"status":"ACCEPTED","avgPrice":"0","clientOrderId":"o1",{2}"priceScale":2,)"
        R"("quantityScale":2,"optionSide":"CALL","quoteAsset":"USDT","mmp":false}})",
        order_id, symbol, create ? "" : R"("source":"API",)");
}

std::string made_as_sent(std::string record,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
    for (const auto& [from, to] : changes) {
        const auto at = record.find(from);
        if (at == std::string::npos) throw std::logic_error("no " + std::string(from) + " in " + record);
        record.replace(at, from.size(), to);
    }
    static const std::regex times(R"re("(time|createTime)":[0-9]+)re");
    return std::regex_replace(record, times, R"("$1":4102444800000)");
}

std::string binance_spot_order_json(unsigned long long order_id, std::string_view type, std::string_view stop_price) {
    return fmt::format(
        R"({{"symbol":"BTCUSDT","orderId":{0},"orderListId":-1,"clientOrderId":"c1","origClientOrderId":"orig1",)"
        R"("transactTime":1507725176595,"price":"30000.00","origQty":"0.50000","executedQty":"0","cummulativeQuoteQty":"0",)"
        R"("status":"NEW","timeInForce":"GTC","type":"{1}","side":"SELL","workingTime":1507725176595,)"
        R"("selfTradePreventionMode":"NONE","stopPrice":"{2}","icebergQty":"0","time":1,"updateTime":2,"isWorking":true,)"
        R"("origQuoteOrderQty":"0","isIsolated":false}})",
        order_id, type, stop_price);
}

std::string binance_algo_order_json(unsigned long long algo_id, std::string_view order_type, std::string_view side,
                                    std::string_view client_algo_id, std::string_view trigger_price,
                                    std::string_view price, std::string_view status, std::string_view actual_order_id,
                                    std::string_view symbol) {
    return fmt::format(
        R"({{"algoId":{0},"clientAlgoId":"{3}","algoType":"CONDITIONAL","orderType":"{1}","symbol":"{8}",)"
        R"("side":"{2}","positionSide":"BOTH","timeInForce":"GTC","quantity":"0.01","algoStatus":"{6}",)"
        R"("triggerPrice":"{4}","price":"{5}","icebergQuantity":null,"selfTradePreventionMode":"EXPIRE_MAKER",)"
        R"("workingType":"CONTRACT_PRICE","priceMatch":"NONE","closePosition":false,"priceProtect":false,)"
        R"("reduceOnly":false,"createTime":1750514941540,"updateTime":1750514941541,"triggerTime":0,"goodTillDate":0,)"
        R"("actualOrderId":"{7}"}})",
        algo_id, order_type, side, client_algo_id, trigger_price, price, status, actual_order_id, symbol);
}

std::string binance_algo_update_event(std::string_view status, std::string_view symbol, std::string_view filled,
                                      std::string_view actual_order_id) {
    return fmt::format(
        R"({{"e":"ALGO_UPDATE","T":1750515742297,"E":1750515742303,"o":{{"caid":"Q5xaq5EGKgXXa0fD7fs0Ip",)"
        R"("aid":2148719,"at":"CONDITIONAL","o":"TAKE_PROFIT","s":"{1}","S":"SELL","ps":"BOTH","f":"GTC",)"
        R"("q":"0.01","X":"{0}","ai":"{3}","ap":"0.00000","aq":"{2}","act":"0","tp":"75000","p":"75000",)"
        R"("V":"EXPIRE_MAKER","wt":"CONTRACT_PRICE","pm":"NONE","cp":false,"pP":false,"R":true,"tt":0,"gtd":0,)"
        R"("rm":""}}}})",
        status, symbol, filled, actual_order_id);
}

std::string binance_order_trade_update_event(std::string_view status, std::string_view filled) {
    return fmt::format(
        R"({{"e":"ORDER_TRADE_UPDATE","E":1568879465651,"T":1568879465650,"o":{{"s":"BTCUSDT","c":"TEST",)"
        R"("S":"BUY","o":"LIMIT","f":"GTC","q":"0.002","p":"30000","ap":"0","sp":"0","x":"NEW","X":"{0}",)"
        R"("i":8886774,"l":"0","z":"{1}","L":"0","N":"USDT","n":"0","T":1568879465650,"t":0,"b":"0","a":"0",)"
        R"("m":false,"R":false,"wt":"CONTRACT_PRICE","ot":"LIMIT","ps":"LONG","cp":false,"rp":"0","pP":false,)"
        R"("si":0,"ss":0,"V":"EXPIRE_TAKER","pm":"NONE","gtd":0}}}})",
        status, filled);
}

std::string binance_inverse_algo_update_event(std::string_view status, std::string_view filled,
                                              std::string_view actual_order_id) {
    const std::string_view average = filled == "0" ? "0" : "28990";
    return fmt::format(
        R"({{"e":"ALGO_UPDATE","T":1750515742297,"E":1750515742303,"o":{{"caid":"coinm-stop-1","aid":3000001,)"
        R"("at":"CONDITIONAL","o":"STOP_MARKET","s":"BTCUSD_PERP","S":"SELL","ps":"BOTH","f":"GTC","q":"3",)"
        R"("X":"{0}","ai":"{2}","ap":"{3}","aq":"{1}","act":"MARKET","tp":"29000","p":"0","V":"EXPIRE_MAKER",)"
        R"("wt":"CONTRACT_PRICE","pm":"NONE","cp":false,"pP":false,"R":true,"tt":0,"gtd":0,"rm":""}}}})",
        status, filled, actual_order_id, average);
}

std::string binance_inverse_algo_order_json(unsigned long long algo_id, std::string_view status,
                                            std::string_view actual_order_id) {
    std::string record = binance_algo_order_json(algo_id, "STOP_MARKET", "SELL", "coinm-stop-1", "29000", "0", status,
                                                 actual_order_id, "BTCUSD_PERP");
    record.replace(record.find(R"("quantity":"0.01")"), 17, R"("quantity":"3")");
    return record;
}

std::string binance_inverse_order_trade_update_event(unsigned long long order_id, std::string_view client_id,
                                                     std::string_view status, std::string_view filled) {
    const std::string_view average = filled == "0" ? "0" : "28990";
    return fmt::format(
        R"({{"e":"ORDER_TRADE_UPDATE","E":1750515742401,"T":1750515742400,"i":"SfsR","o":{{"s":"BTCUSD_PERP",)"
        R"("c":"{1}","S":"SELL","o":"MARKET","f":"GTC","q":"3","p":"0","ap":"{4}","sp":"0","x":"TRADE","X":"{2}",)"
        R"("i":{0},"l":"{3}","z":"{3}","L":"{4}","ma":"BTC","N":"BTC","n":"0.00000005","T":1750515742400,"t":91,)"
        R"("rp":"0","b":"0","a":"0","m":false,"R":true,"wt":"CONTRACT_PRICE","ot":"MARKET","ps":"BOTH","cp":false,)"
        R"("pP":false,"si":0,"ss":0,"V":"EXPIRE_MAKER","pm":"NONE","gtd":0}}}})",
        order_id, client_id, status, filled, average);
}

std::string binance_error(long code, std::string_view msg) {
    return fmt::format(R"({{"code":{},"msg":"{}"}})", code, msg);
}

BinanceMock::BinanceMock(std::string api_key, std::string api_secret)
    : BinanceMock(std::move(api_key), std::move(api_secret), binance_hosts, public_paths, {"*.binancefuture.com"}) {
    checks_algo_requests_ = true;
    rule([](const RecordedRequest& request) -> std::optional<MockReply> {
        if (!names_conditional_type(request)) return std::nullopt;
        return MockReply::text(400, binance_error(-4120, conditional_refusal));
    });
    rule([this](const RecordedRequest& request) { return refuse_triggered(request); });
    rule([this](const RecordedRequest& request) { return refuse_below_minimum_notional(request); });
    // A hedge-mode futures order names its side and never reduceOnly ("Cannot be sent in Hedge Mode").
    rule([](const RecordedRequest& request) -> std::optional<MockReply> {
        const std::string path = target_path(request.target);
        if (request.method != "POST" || (path != "/fapi/v1/order" && path != "/dapi/v1/order")) return std::nullopt;
        const auto params = query_params(request.target);
        const auto side = params.find("positionSide");
        if (side == params.end() || side->second == "BOTH" || !params.contains("reduceOnly")) return std::nullopt;
        return MockReply::text(400, binance_error(-1106, "Parameter 'reduceOnly' sent when not required."));
    });
    // A close-all order takes neither a quantity nor reduceOnly (each "cannot be sent with
    // closePosition=true").
    rule([](const RecordedRequest& request) -> std::optional<MockReply> {
        if (request.method != "POST") return std::nullopt;
        const auto params = query_params(request.target);
        const auto close = params.find("closePosition");
        if (close == params.end() || close->second != "true") return std::nullopt;
        for (const char* beside : {"reduceOnly", "quantity"})
            if (params.contains(beside))
                return MockReply::text(
                    400, binance_error(-1106, fmt::format("Parameter '{}' sent when not required.", beside)));
        return std::nullopt;
    });
    rule([](const RecordedRequest& request) { return refuse_spot_order(request); });
    // An account without conditional orders, unless a test says otherwise.
    for (const char* prefix : {"/fapi/v1", "/dapi/v1"}) {
        reply("GET", std::string(prefix) + "/openAlgoOrders", "[]");
        reply("GET", std::string(prefix) + "/allAlgoOrders", "[]");
        reply("DELETE", std::string(prefix) + "/algoOpenOrders", std::string(binance_cancel_all_algo_answer));
        reply("GET", std::string(prefix) + "/algoOrder", binance_error(-2013, "Order does not exist."), 400);
    }
    // No order under any id: an order's look-up is refused as each service refuses it.
    for (const char* path : {"/fapi/v1/order", "/dapi/v1/order", "/api/v3/order", "/sapi/v1/margin/order"})
        reply("GET", path, binance_error(-2013, "Order does not exist."), 400);
    reply("GET", "/eapi/v1/order", binance_error(-2013, "Order does not exist"), 400);
}

void BinanceMock::set_market_price(std::string symbol, double price) {
    std::lock_guard lock(keys_mutex_);
    market_prices_.insert_or_assign(std::move(symbol), price);
}

void BinanceMock::forget_market_price(std::string_view symbol) {
    std::lock_guard lock(keys_mutex_);
    if (auto found = market_prices_.find(symbol); found != market_prices_.end()) market_prices_.erase(found);
}

std::optional<double> BinanceMock::market_price(std::string_view symbol) const {
    std::lock_guard lock(keys_mutex_);
    auto found = market_prices_.find(symbol);
    if (found == market_prices_.end()) return std::nullopt;
    return found->second;
}

std::optional<MockReply> BinanceMock::refuse_triggered(const RecordedRequest& request) const {
    if (request.method != "POST") return std::nullopt;
    const std::string path = target_path(request.target);
    const bool futures = path == "/fapi/v1/algoOrder" || path == "/dapi/v1/algoOrder";
    const bool spot = path == "/api/v3/order" || path == "/sapi/v1/margin/order";
    if (!futures && !spot) return std::nullopt;
    const auto params = query_params(request.target);
    const auto type = params.find("type");
    const auto side = params.find("side");
    const auto trigger = params.find(futures ? "triggerPrice" : "stopPrice");
    const auto symbol = params.find("symbol");
    if (type == params.end() || side == params.end() || trigger == params.end() || symbol == params.end())
        return std::nullopt;
    if (spot && !type->second.starts_with("STOP_LOSS") && !type->second.starts_with("TAKE_PROFIT")) return std::nullopt;
    if (futures && type->second == "TRAILING_STOP_MARKET") return std::nullopt;
    const auto market = market_price(symbol->second);
    if (!market || !triggers_at_once(type->second, side->second, std::atof(trigger->second.c_str()), *market))
        return std::nullopt;
    if (futures) return MockReply::text(400, binance_error(-2021, "Order would immediately trigger."));
    return MockReply::text(400, binance_error(-2010, "Stop price would trigger immediately."));
}

std::optional<MockReply> BinanceMock::refuse_below_minimum_notional(const RecordedRequest& request) const {
    if (request.method != "POST" || target_path(request.target) != "/fapi/v1/order") return std::nullopt;
    const auto params = query_params(request.target);
    const auto text_of = [&](const char* name) {
        const auto found = params.find(name);
        return found == params.end() ? std::string() : found->second;
    };
    const std::string symbol = text_of("symbol"), type = text_of("type"), side = text_of("side");
    const std::string position_side = text_of("positionSide");
    // What only reduces is held to no minimum: the flag in one-way mode, a hedged side's close.
    const bool closes_hedged_side =
        (side == "SELL" && position_side == "LONG") || (side == "BUY" && position_side == "SHORT");
    if (text_of("reduceOnly") == "true" || text_of("closePosition") == "true" || closes_hedged_side)
        return std::nullopt;
    std::optional<double> minimum;
    {
        std::lock_guard lock(keys_mutex_);
        if (auto found = linear_min_notionals_.find(symbol); found != linear_min_notionals_.end())
            minimum = found->second;
    }
    // A market order is valued at Binance's own price, a limit at its own.
    const std::optional<double> price =
        type == "MARKET" ? market_price(symbol)
        : type == "LIMIT" && !text_of("price").empty() ? std::optional<double>(std::atof(text_of("price").c_str()))
                                                       : std::nullopt;
    const std::string quantity = text_of("quantity");
    if (!minimum || !price || quantity.empty() || std::atof(quantity.c_str()) * *price >= *minimum)
        return std::nullopt;
    return MockReply::text(400, binance_error(-4164, fmt::format("Order's notional must be no smaller than {} "
                                                                 "(unless you choose reduce only).",
                                                                 *minimum)));
}

std::optional<MockReply> BinanceMock::refuse_spot_order(const RecordedRequest& request) {
    const std::string path = target_path(request.target);
    if (request.method != "POST" || (path != "/api/v3/order" && path != "/sapi/v1/margin/order")) return std::nullopt;
    const auto params = query_params(request.target);
    const auto type = params.find("type");
    if (type == params.end() || !spot_types.contains(type->second))
        return MockReply::text(400, binance_error(-1116, "Invalid orderType."));
    auto mandatory = [&](const char* name) -> std::optional<MockReply> {
        if (params.contains(name)) return std::nullopt;
        return MockReply::text(400, binance_error(-1102, fmt::format("Mandatory parameter '{}' was not sent, was "
                                                                     "empty/null, or malformed.", name)));
    };
    const std::string& kind = type->second;
    if (kind == "LIMIT_MAKER" && params.contains("timeInForce"))
        return MockReply::text(400, binance_error(-1106, "Parameter 'timeInForce' sent when not required."));
    const bool limit_kind = kind == "LIMIT" || kind == "LIMIT_MAKER" || kind.ends_with("_LIMIT");
    if (limit_kind)
        if (auto refused = mandatory("price")) return refused;
    if (kind == "LIMIT" || kind.ends_with("_LIMIT"))
        if (auto refused = mandatory("timeInForce")) return refused;
    if (kind.starts_with("STOP_LOSS") || kind.starts_with("TAKE_PROFIT"))
        if (auto refused = mandatory("stopPrice")) return refused;
    return std::nullopt;
}

BinanceMock::BinanceMock(std::string api_key, std::string api_secret, std::vector<std::string> hosts,
                         std::set<std::string, std::less<>> public_paths, std::vector<std::string> extra_names)
    : RoutedMock([this](const RecordedRequest& request) { return check(request); }, std::move(extra_names)),
      api_key_(std::move(api_key)),
      api_secret_(std::move(api_secret)),
      hosts_(std::move(hosts)),
      public_paths_(std::move(public_paths)) {}

namespace {

/// Each record after a comma.
std::string more_records(const std::vector<std::string>& more) {
    std::string out;
    for (const std::string& record : more) out += "," + record;
    return out;
}

}  // namespace

void BinanceMock::serve_linear_exchange_info(bool listed_since, const std::vector<std::string>& more) {
    {
        std::lock_guard lock(keys_mutex_);
        linear_min_notionals_ = {{"BTCUSDT", 5.0}, {"ETHUSDT", 20.0}};
        if (listed_since) linear_min_notionals_.emplace("SOLUSDT", 5.0);
    }
    reply("GET", "/fapi/v1/exchangeInfo",
          fmt::format(R"({{"timezone":"UTC","serverTime":1565246363776,"futuresType":"U_MARGINED",)"
                      R"("rateLimits":[{{"interval":"MINUTE","intervalNum":1,"limit":2400,"rateLimitType":"REQUEST_WEIGHT"}}],)"
                      R"("exchangeFilters":[],"assets":[{{"asset":"USDT","marginAvailable":true,"autoAssetExchange":"-10000"}}],)"
                      R"("symbols":[{},{}{}{}]}})",
                      binance_linear_symbol_json("BTCUSDT", "BTC", "USDT", "0.001", "1000", "120", "5"),
                      binance_linear_symbol_json("ETHUSDT", "ETH", "USDT", "0.01", "10000", "2000", "20"),
                      listed_since ? "," + binance_linear_symbol_json("SOLUSDT", "SOL", "USDT", "1", "10000", "2000", "5")
                                   : std::string(),
                      more_records(more)));
}

void BinanceMock::serve_inverse_exchange_info(bool listed_since, const std::vector<std::string>& more) {
    reply("GET", "/dapi/v1/exchangeInfo",
          fmt::format(R"({{"timezone":"UTC","serverTime":1565246363776,)"
                      R"("rateLimits":[{{"interval":"MINUTE","intervalNum":1,"limit":2400,"rateLimitType":"REQUEST_WEIGHT"}}],)"
                      R"("exchangeFilters":[],"symbols":[{},{}{}{}]}})",
                      binance_inverse_symbol_json("BTCUSD_PERP", "BTCUSD", "BTC", "USD", "1000"),
                      binance_inverse_symbol_json("ETHUSD_240628", "ETHUSD", "ETH", "USD", "5000"),
                      listed_since ? "," + binance_inverse_symbol_json("SOLUSD_PERP", "SOLUSD", "SOL", "USD", "1000")
                                   : std::string(),
                      more_records(more)));
}

void BinanceMock::serve_option_exchange_info(bool listed_since) {
    const std::string filters =
        R"([{"filterType":"PRICE_FILTER","minPrice":"5","maxPrice":"50000","tickSize":"5"},)"
        R"({"filterType":"LOT_SIZE","minQty":"0.01","maxQty":"100","stepSize":"0.01"}])";
    auto symbol = [&](std::string_view name, std::string_view side, std::string_view strike) {
        return fmt::format(
            R"({{"contractId":2,"expiryDate":1719561600000,"filters":{0},"id":17,"symbol":"{1}","side":"{2}",)"
            R"("strikePrice":"{3}","underlying":"BTCUSDT","unit":1,"makerFeeRate":"0.0002","takerFeeRate":"0.0002",)"
            R"("minQty":"0.01","maxQty":"100","initialMargin":"0.15","maintenanceMargin":"0.075",)"
            R"("minInitialMargin":"0.1","minMaintenanceMargin":"0.05","priceScale":2,"quantityScale":2,"quoteAsset":"USDT"}})",
            filters, name, side, strike);
    };
    reply("GET", "/eapi/v1/exchangeInfo",
          fmt::format(R"({{"timezone":"UTC","serverTime":1592387337630,)"
                      R"("optionContracts":[{{"id":1,"baseAsset":"BTC","quoteAsset":"USDT","underlying":"BTCUSDT","settleAsset":"USDT"}}],)"
                      R"("optionAssets":[{{"id":1,"name":"USDT"}}],"optionSymbols":[{},{}{}],)"
                      R"("rateLimits":[{{"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":2400}}]}})",
                      symbol("BTC-240628-60000-C", "CALL", "60000"), symbol("BTC-240628-50000-P", "PUT", "50000"),
                      listed_since ? "," + symbol("BTC-240705-60000-C", "CALL", "60000") : std::string()));
}

void BinanceMock::serve_spot_exchange_info(const std::vector<std::pair<std::string, std::string>>& more) {
    auto symbol = [](std::string_view base, std::string_view filters) {
        return fmt::format(
            R"({{"symbol":"{0}USDT","status":"TRADING","baseAsset":"{0}","baseAssetPrecision":8,"quoteAsset":"USDT",)"
            R"("quotePrecision":8,"quoteAssetPrecision":8,"baseCommissionPrecision":8,"quoteCommissionPrecision":8,)"
            R"("orderTypes":["LIMIT","MARKET"],"icebergAllowed":true,"ocoAllowed":true,"otoAllowed":true,)"
            R"("quoteOrderQtyMarketAllowed":true,"allowTrailingStop":true,"cancelReplaceAllowed":true,)"
            R"("isSpotTradingAllowed":true,"isMarginTradingAllowed":true,"filters":[{1}],"permissions":[],)"
            R"("permissionSets":[["SPOT","MARGIN"]],"defaultSelfTradePreventionMode":"EXPIRE_MAKER",)"
            R"("allowedSelfTradePreventionModes":["EXPIRE_TAKER"]}})",
            base, filters);
    };
    std::string symbols = symbol(
        "BTC",
        R"({"filterType":"PRICE_FILTER","minPrice":"0.01000000","maxPrice":"1000000.00000000","tickSize":"0.01000000"},)"
        R"({"filterType":"LOT_SIZE","minQty":"0.00001000","maxQty":"9000.00000000","stepSize":"0.00001000"},)"
        R"({"filterType":"ICEBERG_PARTS","limit":10},)"
        R"({"filterType":"MARKET_LOT_SIZE","minQty":"0.00000000","maxQty":"100.00000000","stepSize":"0.00000000"},)"
        R"({"filterType":"TRAILING_DELTA","minTrailingAboveDelta":10,"maxTrailingAboveDelta":2000,)"
        R"("minTrailingBelowDelta":10,"maxTrailingBelowDelta":2000},)"
        R"({"filterType":"NOTIONAL","minNotional":"5.00000000","applyMinToMarket":true,"maxNotional":"9000000.00000000",)"
        R"("applyMaxToMarket":false,"avgPriceMins":5})");
    for (const auto& [base, filters] : more)
        symbols += "," + symbol(base,
                                R"({"filterType":"PRICE_FILTER","minPrice":"0.01","maxPrice":"1000000","tickSize":"0.01"},)"
                                R"({"filterType":"LOT_SIZE","minQty":"0.001","maxQty":"9000","stepSize":"0.001"},)"
                                R"({"filterType":"MARKET_LOT_SIZE","minQty":"0","maxQty":"100","stepSize":"0"},)" +
                                    filters);
    reply("GET", "/api/v3/exchangeInfo",
          R"({"timezone":"UTC","serverTime":1565246363776,"rateLimits":[],"exchangeFilters":[],"symbols":[)" + symbols +
              "]}");
}

void BinanceMock::serve_listen_keys() {
    for (const char* path : {"/fapi/v1/listenKey", "/dapi/v1/listenKey", "/eapi/v1/listenKey"}) {
        route("POST", path, [this](const RecordedRequest&) {
            std::lock_guard lock(keys_mutex_);
            issued_keys_.push_back("key-" + std::to_string(issued_keys_.size() + 1));
            return MockReply::text(200, R"({"listenKey":")" + issued_keys_.back() + R"("})");
        });
    }
}

std::vector<std::string> BinanceMock::issued_listen_keys() const {
    std::lock_guard lock(keys_mutex_);
    return issued_keys_;
}

bool BinanceMock::is_issued_stream_target(std::string_view target) const {
    const auto slash = target.rfind('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view prefix = target.substr(0, slash);
    // User data is served only under the private base; the legacy "/ws/<key>" carries none.
    if (prefix != "/private/ws") return false;
    std::lock_guard lock(keys_mutex_);
    for (const std::string& key : issued_keys_)
        if (key == target.substr(slash + 1)) return true;
    return false;
}

std::string BinanceMock::connect_to_text() const { return RoutedMock::connect_to(hosts_); }

zv_core::client::ConnectToMap BinanceMock::connect_to() const {
    return *zv_core::client::ConnectToMap::parse(RoutedMock::connect_to(hosts_));
}

std::optional<std::string> BinanceMock::check(const RecordedRequest& request) const {
    if (auto own_check = host_checks_.find(request.server_name); own_check != host_checks_.end())
        return own_check->second(request);
    const auto own_header = key_headers_.find(request.server_name);
    const std::string key_header = own_header == key_headers_.end() ? "X-MBX-APIKEY" : own_header->second;
    if (request.header(key_header).value_or("") != api_key_) return key_header + " is not the API key";
    if (checks_algo_requests_)
        if (auto complaint = check_algo_request(request)) return complaint;
    const std::string path = target_path(request.target);
    const std::string query = target_query(request.target);
    const auto params = query_params(request.target);
    if (listen_key_paths.contains(path)) {
        // Only the API key: no query, no body, nothing signed.
        if (!query.empty() || request.target.find('?') != std::string::npos) return "a listen-key request carries a query";
        if (!request.body.empty()) return "a listen-key request carries a body";
        if (request.header("Content-Type").value_or("") != "application/json") return "listen-key Content-Type";
        return std::nullopt;
    }
    if (public_paths_.contains(path)) {
        if (params.contains("timestamp") || params.contains("signature")) return "a public endpoint was signed";
        return std::nullopt;
    }
    if (params.contains("recvWindow")) return "recvWindow sent";
    const std::string mark = "&signature=";
    const auto at = query.rfind(mark);
    if (at == std::string::npos) return "no signature";
    const std::string signed_text = query.substr(0, at);
    const std::string signature = query.substr(at + mark.size());
    if (signature.find('&') != std::string::npos || signed_text.find("signature=") != std::string::npos)
        return "signature is not the last parameter";
    if (signature != hmac_sha256_hex(api_secret_, signed_text)) return "signature mismatch";
    auto timestamp = params.find("timestamp");
    if (timestamp == params.end()) return "no timestamp";
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const long long sent = std::atoll(timestamp->second.c_str());
    if (sent > now + 1000 || now - sent > 5000) return "timestamp outside the 5000 ms window";
    if (!request.body.empty()) return "a signed request carries a body";
    return std::nullopt;
}

}  // namespace korvane_test
