#include "exchanges/shared/unknown_fate_answers.hpp"

#include <algorithm>
#include <array>

#include "zv_core/domain/exchanges/venue.hpp"

namespace zv_exchanges::unknown_fate {

namespace {

using zv_core::Exchange;

// Bybit, https://bybit-exchange.github.io/docs/v5/error: 10000 "Server Timeout" and 10016
// "Server error" (also "internal server error; Service is restarting"), returned under HTTP 200;
// on spot, 170001 "Internal error.", 170007 "Timeout waiting for response from backend
// server.", 170035 "Submitted to the system for processing!", 170146 "Order creation timeout"
// and 170234 "System Error".
constexpr std::array<std::int64_t, 7> bybit_codes{10000, 10016, 170001, 170007, 170035, 170146, 170234};

// Zoomex answers in Bybit's retCode scheme on Bybit-shaped paths; no error page of its own was
// found, so the two codes of Bybit's general table stand for it: 10000 "Server Timeout", 10016
// "Server error".
constexpr std::array<std::int64_t, 2> zoomex_codes{10000, 10016};

// OKX, https://www.okx.com/docs-v5/en/#error-code-rest-api: 50001 "Service temporarily
// unavailable. Please try again later." (HTTP 503), 50004 "API endpoint request timeout. (does
// not mean that the request was successful or failed, please check the request result)." (HTTP
// 400), 50026 "System error. Try again later" (HTTP 500), and the trade codes 51054 "Request
// timed out. Please try again." (HTTP 500) and 51149 "Order timed out. Please try again. (does
// not mean that the request was successful or failed, please check the request result)" (HTTP
// 500). 50013 "Systems are busy. Please try again later." is not among them: OKX answers it under
// HTTP 429, a request turned away, with no word that it may have run.
constexpr std::array<std::int64_t, 5> okx_codes{50001, 50004, 50026, 51054, 51149};

// Binance, https://developers.binance.com/docs/binance-spot-api-docs/errors (the USD-M, COIN-M,
// margin and options error pages list the same 10xx codes): -1000 UNKNOWN "An unknown error
// occurred while processing the request.", -1001 DISCONNECTED "Internal error; unable to process
// your request.", -1006 UNEXPECTED_RESP "... Execution status unknown." and -1007 TIMEOUT
// "Timeout waiting for response from backend server. Send status unknown; execution status
// unknown."
constexpr std::array<std::int64_t, 4> binance_codes{-1000, -1001, -1006, -1007};

// KuCoin, https://www.kucoin.com/docs/basic-info/errors-code/spot-errors-code: 500000 "Internal
// Server Error".
constexpr std::array<std::int64_t, 1> kucoin_codes{500000};

// MEXC, https://www.mexc.com/api-docs/spot-v3/error-code: 500 "Internal error" (and its general
// information: a 5XX "is NOT a failure operation; the execution status is UNKNOWN"). The contract
// API's page (https://www.mexc.com/api-docs/futures/error-code) lists 500 "Internal error" too;
// it lists 501 "System busy" and 9999 "Public abnormal" without saying whether anything was
// done, so an answer with either stays a refusal.
constexpr std::array<std::int64_t, 1> mexc_codes{500};

// Bitmart, https://developer-pro.bitmart.com/en/error/: 30014 "Service unavailable" (HTTP 503).
constexpr std::array<std::int64_t, 1> bitmart_codes{30014};

// Gate.io words its errors with labels (API v4, "Error label list"): SERVER_ERROR "Internal
// server error".
constexpr std::array<std::string_view, 1> gateio_labels{"SERVER_ERROR"};

}  // namespace

bool Answers::holds(const zv_core::ExchangeError& error) const {
    if (error.code && std::find(codes.begin(), codes.end(), *error.code) != codes.end()) return true;
    return !error.code && std::find(labels.begin(), labels.end(), error.message) != labels.end();
}

Answers bybit() { return {bybit_codes, {}}; }
Answers okx() { return {okx_codes, {}}; }
Answers binance() { return {binance_codes, {}}; }

Answers of(Exchange market) {
    using zv_core::Venue;
    switch (zv_core::venue_of(market)) {
        case Venue::Bybit: return bybit();
        case Venue::Zoomex: return {zoomex_codes, {}};
        case Venue::Okx: return okx();
        case Venue::Binance: return binance();
        case Venue::Kucoin: return {kucoin_codes, {}};
        case Venue::Mexc: return {mexc_codes, {}};
        case Venue::Bitmart: return {bitmart_codes, {}};
        case Venue::GateIo: return {{}, gateio_labels};
        case Venue::Paradigm:
        case Venue::Gmex: return {};
    }
    return {};
}

}  // namespace zv_exchanges::unknown_fate
