#include "support/paradigm_mock.hpp"

#include <fmt/format.h>

namespace korvane_test {

std::unique_ptr<RestMock> make_paradigm_mock(std::string api_key, std::string base64_secret) {
    auto check = [api_key, base64_secret](const RecordedRequest& request) -> std::optional<std::string> {
        auto secret = bytes_of_base64(base64_secret);
        if (!secret) return "the test's secret is not Base64";
        const std::string timestamp(request.header("Paradigm-API-Timestamp").value_or(""));
        const std::string pre_hash = timestamp + "\n" + request.method + "\n" + request.target + "\n" + request.body;
        if (request.header("Paradigm-API-Signature") != base64_of(hmac_sha256(*secret, pre_hash)))
            return "wrong signature";
        if (request.header("Authorization") != "Bearer " + api_key) return "wrong authorization";
        if (request.header("Content-Type") != "application/json") return "wrong content type";
        return std::nullopt;
    };
    return std::make_unique<RestMock>(
        check, std::vector<std::string>{"api.fs.chat.paradigm.co", "api.fs.testnet.paradigm.co"});
}

std::string paradigm_strategy(std::string_view id, std::string_view name, bool with_leg) {
    const std::string leg =
        R"({"instrumentId":"i1","instrumentName":"BTC-PERP","venueInstrumentName":"BTC-PERPETUAL","kind":"FUTURE",)"
        R"("baseCurrency":"BTC","clearingCurrency":"BTC","quoteCurrency":"USD","settlementCurrency":"BTC",)"
        R"("minTickSize":"0.5","minOrderSizeDecimal":"10","minBlockSizeDecimal":"25","marginType":"INVERSE",)"
        R"("state":"ACTIVE","expiresAt":-1,"createdAt":1,"ratio":"1","side":"BUY","contractSize":1,"productCode":"BT"})";
    return fmt::format(
        R"({{"id":"{}","venue":"DBT","name":"{}","state":"ACTIVE","kind":"FUTURE","baseCurrency":"BTC",)"
        R"("clearingCurrency":"BTC","quoteCurrency":"USD","settlementCurrency":"BTC","minTickSize":0.5,)"
        R"("minOrderSizeDecimal":"0.001","min_block_size_decimal":"25","createdAt":1,"expiresAt":2,"lastUpdated":3,)"
        R"("marginType":"INVERSE","legs":[{}]}})",
        id, name, with_leg ? leg : "");
}

std::string paradigm_page(std::string_view results, std::string_view next) {
    return fmt::format(R"({{"prev":null,"next":{},"results":[{}]}})",
                       next.empty() ? std::string("null") : fmt::format("\"{}\"", next), results);
}

}  // namespace korvane_test
