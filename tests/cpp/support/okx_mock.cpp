#include "support/okx_mock.hpp"

#include <fmt/format.h>

#include "support/bybit_mock.hpp"

namespace korvane_test {
namespace {

bool digits(std::string_view text, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    return true;
}

/// 2024-01-02T03:04:05.678Z
bool rfc3339_millis(std::string_view text) {
    return text.size() == 24 && digits(text, 0, 4) && text[4] == '-' && digits(text, 5, 2) && text[7] == '-' &&
           digits(text, 8, 2) && text[10] == 'T' && digits(text, 11, 2) && text[13] == ':' && digits(text, 14, 2) &&
           text[16] == ':' && digits(text, 17, 2) && text[19] == '.' && digits(text, 20, 3) && text[23] == 'Z';
}

}  // namespace

std::string okx_ok(std::string_view data_json) { return fmt::format(R"({{"code":"0","msg":"","data":{}}})", data_json); }

std::string okx_error(long code, std::string_view message) {
    return fmt::format(R"({{"code":"{}","msg":"{}","data":[]}})", code, message);
}

std::string OkxInstrument::json() const {
    std::string contract;
    if (!ct_val.empty())
        contract = fmt::format(R"("ctVal":"{}","ctMult":"{}","maxMktSz":"{}",)", ct_val, ct_mult, max_mkt_sz);
    return fmt::format(
        R"({{"instType":"{}","instId":"{}","uly":"{}","instFamily":"{}","category":"1","baseCcy":"{}","quoteCcy":"{}",)"
        R"("settleCcy":"{}",{}"ctValCcy":"{}","optType":"{}","stk":"{}","listTime":"1606468572000","expTime":"{}",)"
        R"("lever":"100","tickSz":"{}","lotSz":"{}","minSz":"{}","ctType":"{}","alias":"","state":"live",)"
        R"("maxLmtSz":"{}","maxTwapSz":"","maxIcebergSz":"","maxTriggerSz":"","maxStopSz":"","ruleType":"normal"}})",
        inst_type, inst_id, uly, uly, base_ccy, quote_ccy, settle_ccy, contract, ct_val_ccy, opt_type, stk, exp_time,
        tick_sz, lot_sz, min_sz, ct_type, max_lmt_sz);
}

OkxMock::OkxMock(std::string api_key, std::string api_secret, std::string passphrase)
    : api_key_(std::move(api_key)),
      api_secret_(std::move(api_secret)),
      passphrase_(std::move(passphrase)),
      server_([this](const RecordedRequest& request) { return answer(request); }) {}

void OkxMock::route(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(handler);
}

void OkxMock::reply(std::string path, std::string body) {
    route(std::move(path), [body = std::move(body)](const RecordedRequest&) { return MockReply::text(200, body); });
}

void OkxMock::expect_simulated(std::string flag) {
    std::lock_guard lock(mutex_);
    simulated_ = std::move(flag);
}

zv_core::client::ConnectToMap OkxMock::connect_to() const {
    return *zv_core::client::ConnectToMap::parse(server_.connect_to("aws.okx.com") + "," +
                                                 server_.connect_to("www.okx.com"));
}

std::vector<RecordedRequest> OkxMock::requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& request : server_.requests())
        if (target_path(request.target) == path) out.push_back(std::move(request));
    return out;
}

std::vector<std::string> OkxMock::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

MockReply OkxMock::answer(const RecordedRequest& request) {
    const auto header = [&](std::string_view name) { return std::string(request.header(name).value_or("")); };
    const std::string timestamp = header("OK-ACCESS-TIMESTAMP");
    // GET carries its parameters in the request line; the other methods sign their body.
    const std::string payload = request.method == "GET" ? "" : request.body;
    const std::string expected = okx_signature(api_secret_, timestamp + request.method + request.target + payload);
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> wrong;
        if (header("OK-ACCESS-KEY") != api_key_) wrong.push_back("key");
        if (header("OK-ACCESS-PASSPHRASE") != passphrase_) wrong.push_back("passphrase");
        if (!rfc3339_millis(timestamp)) wrong.push_back("timestamp " + timestamp);
        if (header("OK-ACCESS-SIGN") != expected) wrong.push_back("signature");
        if (header("x-simulated-trading") != simulated_) wrong.push_back("x-simulated-trading " + header("x-simulated-trading"));
        if (header("Content-Type") != "application/json") wrong.push_back("content type");
        for (const std::string& what : wrong) failures_.push_back(request.method + " " + request.target + ": " + what);
        auto found = routes_.find(target_path(request.target));
        if (found != routes_.end()) handler = found->second;
    }
    if (!handler) return MockReply::text(404, "no route");
    return handler(request);
}

}  // namespace korvane_test
