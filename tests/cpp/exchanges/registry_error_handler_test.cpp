#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/time.hpp"
#include "exchanges/binance/error.hpp"
#include "exchanges/bybit/error.hpp"
#include "exchanges/okx/error.hpp"

namespace {

using zv_core::Exchange;
using zv_core::ExchangeError;
using zv_core::ExchangeErrorType;
using zv_core::client::rest::RestResponse;

RestResponse response(std::uint16_t status, std::string content) {
    RestResponse out;
    out.status = status;
    out.content = std::move(content);
    return out;
}

// The handlers hand every status they do not settle themselves to the mappers; the body alone
// decides there.
TEST(ErrorHandlers, MappersDecideByTheBodyUnderAnyStatus) {
    const zv_exchanges::binance::ExchangeErrorHandler binance(false, "binance-linear-rest", Exchange::BinanceLinear);
    const zv_exchanges::okx::ExchangeErrorHandler okx(false, "okx-linear-rest", Exchange::OkxLinear);
    const zv_exchanges::bybit::ExchangeErrorHandler bybit(false, "bybit-linear-rest", Exchange::BybitLinear);
    for (std::uint16_t status : {200, 400, 500}) {
        EXPECT_EQ(binance.parse_error_body(response(status, R"({"code":-1014,"msg":"Unknown order sent."})")),
                  ExchangeError(ExchangeErrorType::OrderNotFound, "Unknown order sent.", -1014));
        EXPECT_EQ(binance.parse_error_body(response(status, R"({"orderId":1})")), std::nullopt);
        EXPECT_EQ(okx.parse_error_body(response(status, R"({"code":"51000","msg":"Parameter error"})")),
                  ExchangeError(ExchangeErrorType::InvalidOrder, "Parameter error", 51000));
        EXPECT_EQ(bybit.parse_error_body(response(status, R"({"retCode":110007,"retMsg":"ab not enough"})")),
                  ExchangeError(ExchangeErrorType::InsufficientFunds, "ab not enough", 110007));
    }
}

TEST(ErrorHandlers, BybitReadsTheResetHeaderWhateverItsCase) {
    const zv_exchanges::bybit::ExchangeErrorHandler bybit(false, "bybit-linear-rest", Exchange::BybitLinear);
    RestResponse limited = response(200, R"({"retCode":10006,"retMsg":"Too many visits!"})");
    const auto reset = base::time::to_unix_millis(base::time::now()) + 60'000;
    limited.header.append("x-bapi-limit-reset-timestamp", std::to_string(reset));
    auto error = bybit.parse_error_body(limited);
    ASSERT_TRUE(error);
    ASSERT_EQ(error->error_type.kind(), ExchangeErrorType::RateLimit);
    ASSERT_TRUE(error->error_type.wait());
    EXPECT_GT(*error->error_type.wait(), std::chrono::seconds(0));
    EXPECT_LE(*error->error_type.wait(), std::chrono::seconds(60));
    EXPECT_EQ(error->message, "Too many visits!");
    EXPECT_EQ(error->code, 10006);
}

}  // namespace
