#include "support/mexc_mock.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "support/bybit_mock.hpp"

namespace korvane_test {
namespace {

const std::vector<std::string> hosts{"api.mexc.com", "contract.mexc.com"};

// The endpoints both exchanges serve without a signature.
const std::set<std::string, std::less<>> public_paths{
    "/api/v3/exchangeInfo", "/api/v3/depth",           "/api/v1/contract/detail", "/fapi/v1/depth",
    "/contract/public/details", "/spot/v1/symbols/details",
};

std::string mexc_spot_symbol(std::string_view base, std::string_view step, std::string_view min_quote,
                             std::string_view max_quote, int quote_precision = 2) {
    return fmt::format(
        R"({{"symbol":"{0}USDT","status":"1","baseAsset":"{0}","baseAssetPrecision":5,"quoteAsset":"USDT",)"
        R"("quotePrecision":{4},"quoteAssetPrecision":{4},"baseCommissionPrecision":5,"quoteCommissionPrecision":2,)"
        R"("orderTypes":["LIMIT","MARKET","LIMIT_MAKER"],"isSpotTradingAllowed":true,"isMarginTradingAllowed":false,)"
        R"("quoteAmountPrecision":"1","baseSizePrecision":"{1}","permissions":["SPOT"],"filters":[],)"
        R"("maxQuoteAmount":"5000000","makerCommission":"0","takerCommission":"0.0005",)"
        R"("quoteAmountPrecisionMarket":"{2}","maxQuoteAmountMarket":"{3}","fullName":"{0}"}})",
        base, step, min_quote, max_quote, quote_precision);
}

}  // namespace

std::string mexc_spot_order_json(std::string_view order_id, std::string_view type, std::string_view side) {
    return fmt::format(
        R"({{"symbol":"BTCUSDT","orderId":"{0}","orderListId":-1,"clientOrderId":null,"price":"30000",)"
        R"("origQty":"0.5","executedQty":"0","cummulativeQuoteQty":"0","status":"NEW","timeInForce":null,)"
        R"("type":"{1}","side":"{2}","stopPrice":null,"icebergQty":null,"time":1707671871000,)"
        R"("updateTime":1707671871000,"isWorking":true,"origQuoteOrderQty":"15000"}})",
        order_id, type, side);
}

std::string mexc_spot_placed_json(std::string_view order_id, std::string_view symbol, std::string_view type,
                                  std::string_view side, std::string_view price, std::string_view quantity) {
    return fmt::format(
        R"({{"symbol":"{1}","orderId":"{0}","orderListId":-1,"price":"{4}","origQty":"{5}","type":"{2}",)"
        R"("side":"{3}","transactTime":1745859608758}})",
        order_id, symbol, type, side, price, quantity);
}

std::string mexc_spot_cancelled_json(std::string_view order_id, std::string_view orig_client_order_id) {
    return fmt::format(
        R"({{"symbol":"BTCUSDT","origClientOrderId":"{1}","orderId":"{0}","clientOrderId":"cancel1",)"
        R"("price":"30000","origQty":"0.5","executedQty":"0","cummulativeQuoteQty":"0","status":"CANCELED",)"
        R"("timeInForce":"GTC","type":"LIMIT","side":"BUY"}})",
        order_id, orig_client_order_id);
}

constexpr std::string_view contract_host = "contract.mexc.com";
constexpr std::string_view external_look_up = "/api/v1/private/order/external/";

std::optional<std::string> mexc_contract_complaint(const RecordedRequest& request, std::string_view api_key,
                                                   std::string_view api_secret) {
    const std::string path = target_path(request.target);
    if (!path.starts_with("/api/v1/private/")) {
        if (request.header("Signature") || request.header("ApiKey")) return "a public endpoint was signed";
        return std::nullopt;
    }
    if (request.header("ApiKey").value_or("") != api_key) return "ApiKey is not the API key";
    const std::string time(request.header("Request-Time").value_or(""));
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const long long sent = std::atoll(time.c_str());
    if (time.empty() || sent > now + 10000 || now - sent > 10000) return "Request-Time outside the 10 s window";
    std::string parameters;
    if (request.method == "GET" || request.method == "DELETE") {
        if (!request.body.empty()) return "a " + request.method + " carries a body";
        parameters = target_query(request.target);
        std::string previous;
        for (std::string_view rest = parameters; !rest.empty();) {
            const auto end = rest.find('&');
            const std::string name(rest.substr(0, std::min(rest.find('='), end)));
            if (!previous.empty() && name < previous) return "the query is not in ascending name order";
            previous = name;
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    } else {
        if (request.header("Content-Type").value_or("") != "application/json") return "POST Content-Type";
        parameters = request.body;
    }
    if (request.header("Signature").value_or("") !=
        hmac_sha256_hex(api_secret, std::string(api_key) + time + parameters))
        return "signature mismatch";
    return std::nullopt;
}

std::string mexc_ok(std::string_view data) { return fmt::format(R"({{"success":true,"code":0,"data":{}}})", data); }

std::string mexc_refusal(long code, std::string_view message) {
    return fmt::format(R"({{"success":false,"code":{},"message":"{}"}})", code, message);
}

std::string mexc_contract_order_json(std::string_view order_id, std::string_view symbol, std::string_view vol,
                                     int side, int order_type, std::string_view external_oid, std::string_view price,
                                     int state, std::string_view create_time) {
    return fmt::format(
        R"({{"orderId":"{0}","symbol":"{1}","positionId":0,"price":{6},"vol":{2},"leverage":20,"side":{3},)"
        R"("category":1,"orderType":{4},"dealAvgPrice":0,"dealVol":0,"orderMargin":1.5,"takerFee":0,)"
        R"("makerFee":0,"profit":0,"feeCurrency":"USDT","openType":2,"state":{7},"externalOid":"{5}",)"
        R"("errorCode":0,"usedMargin":0,"createTime":{8},"updateTime":{8}}})",
        order_id, symbol, vol, side, order_type, external_oid, price, state, create_time);
}

std::string mexc_contract_order_page(MovingList& list, const std::map<std::string, std::string>& query) {
    const auto asked = [&](const char* name) {
        auto found = query.find(name);
        return found == query.end() ? std::string() : found->second;
    };
    const auto number = page_number(asked("page_num"), 1, 1, std::size_t(-1));
    const auto size = page_number(asked("page_size"), 20, 1, 100);
    if (!number || !size) return mexc_refusal(600, "Parameter error");
    return mexc_ok("[" + joined(list.serve((*number - 1) * *size, *size).page.records) + "]");
}

void MexcMock::serve_contract_orders(const std::string& path, std::vector<std::string> records) {
    route("GET", path, [list = std::make_shared<MovingList>(std::move(records))](const RecordedRequest& request) {
        return MockReply::text(200, mexc_contract_order_page(*list, query_params(request.target)));
    });
}

MexcMock::MexcMock(std::string api_key, std::string api_secret)
    : BinanceMock(api_key, api_secret, hosts, public_paths, {}), api_key_(api_key), api_secret_(api_secret) {
    require_key_header("api.mexc.com", "X-MEXC-APIKEY");
    check_host_by(std::string(contract_host), [this](const RecordedRequest& request) {
        return mexc_contract_complaint(request, api_key_, api_secret_);
    });
    // MEXC's refusals of a request it cannot authenticate (its contract error codes: 602
    // "Signature verification failed!", 513 a request time more than 10 s off).
    rule([this](const RecordedRequest& request) -> std::optional<MockReply> {
        if (request.server_name != contract_host) return std::nullopt;
        if (auto complaint = mexc_contract_complaint(request, api_key_, api_secret_)) {
            if (complaint->starts_with("Request-Time"))
                return MockReply::text(200, mexc_refusal(513, "Invalid request(for open api serves time more or "
                                                              "less than 10 seconds)"));
            return MockReply::text(200, mexc_refusal(602, "Signature verification failed!"));
        }
        return contract_look_up(request);
    });
    for (const char* path : {"/api/v3/order", "/fapi/v1/order"})
        route("GET", path, [this, path = std::string(path)](const RecordedRequest& request) {
            return look_up(path, request);
        });
}

std::optional<MockReply> MexcMock::contract_look_up(const RecordedRequest& request) {
    const std::string path = target_path(request.target);
    if (request.method != "GET" || !path.starts_with(external_look_up)) return std::nullopt;
    const std::string client_id = percent_decode(path.substr(path.rfind('/') + 1));
    std::lock_guard lock(held_mutex_);
    if (auto held = held_[path].find(client_id); held != held_[path].end()) return held->second;
    return MockReply::text(200, mexc_ok("null"));
}

void MexcMock::hold(const std::string& path, const std::string& client_id, MockReply answer) {
    std::lock_guard lock(held_mutex_);
    held_[path].insert_or_assign(client_id, std::move(answer));
}

void MexcMock::release(const std::string& path, const std::string& client_id) {
    std::lock_guard lock(held_mutex_);
    held_[path].erase(client_id);
}

MockReply MexcMock::look_up(const std::string& path, const RecordedRequest& request) {
    const auto query = query_params(request.target);
    if (!query.contains("symbol") || (!query.contains("orderId") && !query.contains("origClientOrderId")))
        return MockReply::text(400, binance_error(-1102, "Mandatory parameter was not sent, was empty/null, or "
                                                         "malformed."));
    std::lock_guard lock(held_mutex_);
    const auto client_id = query.find("origClientOrderId");
    if (client_id != query.end())
        if (auto held = held_[path].find(client_id->second); held != held_[path].end())
            return held->second;
    return MockReply::text(400, binance_error(-2013, "Order does not exist."));
}

void MexcMock::serve_mexc_spot_exchange_info() {
    reply("GET", "/api/v3/exchangeInfo",
          fmt::format(R"({{"timezone":"CST","serverTime":1700000000000,"rateLimits":[],"exchangeFilters":[],)"
                      R"("symbols":[{},{},{},{}]}})",
                      mexc_spot_symbol("BTC", "0.0001", "5", "2000000"),
                      mexc_spot_symbol("ETH", "0.001", "10", "1000000"),
                      mexc_spot_symbol("ATLAS", "1", "1", "2000000", 6),
                      mexc_spot_symbol("ADA", "0.01", "1", "2000000", 4)));
}

// ---- MEXC contract markets ----------------------------------------------------------------------

std::string mexc_contract_json(std::string_view symbol, std::string_view base, std::string_view quote,
                               std::string_view contract_size, std::string_view price_unit, std::string_view min_vol,
                               std::string_view max_vol) {
    return fmt::format(
        R"({{"symbol":"{0}","displayName":"{1}{2}","displayNameEn":"{1}{2} PERPETUAL","positionOpenType":3,)"
        R"("baseCoin":"{1}","quoteCoin":"{2}","baseCoinName":"{1}","quoteCoinName":"{2}","futureType":1,)"
        R"("settleCoin":"{2}","contractSize":{3},"minLeverage":1,"maxLeverage":125,"priceScale":1,"volScale":0,)"
        R"("amountScale":4,"priceUnit":{4},"volUnit":1,"minVol":{5},"maxVol":{6},"bidLimitPriceRate":0.1,)"
        R"("askLimitPriceRate":0.1,"takerFeeRate":0.0002,"makerFeeRate":0,"maintenanceMarginRate":0.004,)"
        R"("initialMarginRate":0.008,"riskBaseVol":150000,"riskIncrVol":150000,"riskIncrMmr":0.004,)"
        R"("riskIncrImr":0.004,"riskLevelLimit":5,"priceCoefficientVariation":0.1,"indexOrigin":["BINANCE"],)"
        R"("state":0,"isNew":false,"isHot":true,"isHidden":false,"conceptPlate":["mc-trade-zone-pow"],)"
        R"("riskLimitType":"BY_VOLUME","maxNumOrders":[200,50],"marketOrderMaxLevel":20,)"
        R"("marketOrderPriceLimitRate1":0.2,"marketOrderPriceLimitRate2":0.005,"triggerProtect":0.1,)"
        R"("appraisal":0,"showAppraisalCountdown":0,"apiAllowed":true,"automaticDelivery":0,)"
        R"("depthStepList":["0.1","1","10"],"limitMaxVol":1000000,"threshold":"1,250.5",)"
        R"("baseCoinIconUrl":"https://example.invalid/{1}.png","futureExtra":{{"any":[1]}}}})",
        symbol, base, quote, contract_size, price_unit, min_vol, max_vol);
}

void MexcMock::serve_mexc_contract_detail() {
    reply("GET", "/api/v1/contract/detail",
          fmt::format(R"({{"success":true,"code":0,"data":[{},{},{}]}})",
                      mexc_contract_json("BTC_USDT", "BTC", "USDT", "0.0001", "0.1", "1", "1000000"),
                      mexc_contract_json("ETH_USDT", "ETH", "USDT", "0.01", "0.01", "1", "500000"),
                      mexc_contract_json("BTC_USD", "BTC", "USD", "100", "0.5", "1", "100000")));
}

}  // namespace korvane_test
