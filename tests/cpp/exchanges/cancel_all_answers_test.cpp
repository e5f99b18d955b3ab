// What a cancel-all reports on the markets whose exchange answers it without a verdict per order:
// done only when the exchange answers in the form it documents for a cancel-all it did; an empty
// body, an object of another shape or the host's own refusal under HTTP 200 is a failure, with
// the code the answer carries. Every such market has its rows; the clients are built through the
// registry against the exchanges' mocks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "exchanges/every_market.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace {

using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Exchange;
using zv_core::ExtraParams;

/// An answer the exchange may give a cancel-all, the code korvane's failure must carry (none for
/// an answer without one) and what its text says.
struct Answer {
    std::string name;
    MockReply reply;
    std::optional<std::int64_t> code = std::nullopt;
    std::string said = "no proof the orders were cancelled";
};

/// A market, the answer its exchange documents for a cancel-all it did, and answers that are
/// no proof of one.
struct Row {
    Exchange exchange;
    CurrencyPair pair;
    std::optional<ExtraParams> extra;
    MockReply done;
    std::vector<Answer> not_done;
};

MockReply json(std::string body, unsigned status = 200) { return MockReply::text(status, std::move(body)); }

std::vector<Answer> empty_and_foreign() {
    return {{"an empty body", json("")}, {"an empty object", json("{}")}};
}

std::vector<Answer> with(std::vector<Answer> answers, std::vector<Answer> more) {
    answers.insert(answers.end(), more.begin(), more.end());
    return answers;
}

std::vector<Row> rows() {
    const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    const ExtraParams binance_option{
        {"option_price", "60000"}, {"option_delivery_date", "1719532800000"}, {"option_type", "call"}};
    const MockReply spot_records = json("[" + korvane_test::binance_spot_order_json(7001, "LIMIT") + "]");
    const MockReply futures_done = json(R"({"code":200,"msg":"The operation of cancel all open order is done."})");
    // Binance's futures acknowledgement, which its spot books never send, and a list, which its
    // futures services never send.
    const Answer futures_form{"the futures acknowledgement", futures_done, 200};
    const Answer list_form{"a list", json("[]")};
    const MockReply mexc_contract_done = json(R"({"success":true,"code":0,"data":[]})");
    const Answer mexc_contract_refusal{"MEXC's refusal",
                                       json(R"({"success":false,"code":2009,"message":"Position does not exist"})"),
                                       2009, "Position does not exist"};
    // A refusal with no message is named by its code and the start of the answer.
    const Answer mexc_contract_bare_refusal{"MEXC's refusal without a message", json(R"({"success":false,"code":1001})"),
                                            1001, R"(the exchange answered {"success":false,"code":1001})"};
    const MockReply bitmart_done = json(R"({"code":1000,"message":"OK","trace":"t1","data":{}})");
    const Answer bitmart_refusal{"Bitmart's refusal",
                                 json(R"({"code":30002,"message":"Header X-BM-KEY not found","trace":"t2","data":{}})"),
                                 30002, "Header X-BM-KEY not found"};
    return {
        {Exchange::BinanceSpot, btc_usdt, std::nullopt, spot_records, with(empty_and_foreign(), {futures_form})},
        {Exchange::BinanceSpotMargin, btc_usdt, std::nullopt, spot_records, with(empty_and_foreign(), {futures_form})},
        {Exchange::BinanceLinear, btc_usdt, std::nullopt, futures_done, with(empty_and_foreign(), {list_form})},
        {Exchange::BinanceInverse, btc_usd, std::nullopt, futures_done, with(empty_and_foreign(), {list_form})},
        {Exchange::BinanceOption, btc_usdt, binance_option, json(R"({"code":0,"msg":"success"})"),
         with(empty_and_foreign(), {list_form, futures_form})},
        {Exchange::MexcSpot, btc_usdt, std::nullopt,
         json("[" + korvane_test::mexc_spot_cancelled_json("C02__1", "a") + "]"), empty_and_foreign()},
        {Exchange::MexcLinear, btc_usdt, std::nullopt, mexc_contract_done,
         with(empty_and_foreign(), {mexc_contract_refusal, mexc_contract_bare_refusal, list_form})},
        {Exchange::MexcInverse, btc_usd, std::nullopt, mexc_contract_done,
         with(empty_and_foreign(), {mexc_contract_refusal, mexc_contract_bare_refusal, list_form})},
        {Exchange::BitmartSpot, btc_usdt, std::nullopt, bitmart_done,
         with(empty_and_foreign(), {bitmart_refusal, list_form})},
        {Exchange::BitmartLinear, btc_usdt, std::nullopt, bitmart_done,
         with(empty_and_foreign(), {bitmart_refusal, list_form})},
    };
}

using korvane_test::wrapped;

class CancelAllAnswersTest : public ::testing::Test, protected korvane_test::EveryMarket {
protected:
    static void SetUpTestSuite() {
        korvane_test::trust_test_ca();
        korvane_test::EveryMarket::keep_for_suite();
    }
    static void TearDownTestSuite() { korvane_test::EveryMarket::end_suite(); }

    /// The cancel-all of the row's market, every mock answering every request with `reply`.
    zv_exchanges::client::RestResult<base::Unit> cancel_all(const Row& row, const MockReply& reply) {
        client(row.exchange);
        for (korvane_test::MockHttpsServer* server : servers())
            server->answer_ahead([reply](const RecordedRequest&) { return reply; });
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        auto done = *runner.run(wrapped(
            client(row.exchange).cancel_all_orders(zv_exchanges::client::CancelAllOrders{row.pair, row.extra})));
        for (korvane_test::MockHttpsServer* server : servers()) server->answer_ahead(nullptr);
        return done;
    }
};

// Answered as its exchange documents a cancel-all it did, a cancel-all is done; answered with an
// empty body, an object of another shape, or the host's own refusal under HTTP 200, it fails,
// with the answer's code where it carries one.
TEST_F(CancelAllAnswersTest, ACancelAllIsDoneOnlyWhenItsExchangeAnswersThatItWas) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(zv_core::enum_name(row.exchange));
        auto done = cancel_all(row, row.done);
        EXPECT_TRUE(done) << done.error().to_string();
        for (const Answer& answer : row.not_done) {
            SCOPED_TRACE("answered " + answer.name);
            auto failed = cancel_all(row, answer.reply);
            ASSERT_FALSE(failed) << "reported done";
            const zv_core::ExchangeError* exchange = failed.error().exchange_error();
            ASSERT_NE(exchange, nullptr) << failed.error().to_string();
            EXPECT_EQ(exchange->code, answer.code) << failed.error().to_string();
            EXPECT_NE(failed.error().to_string().find(answer.said), std::string::npos) << failed.error().to_string();
        }
    }
}

// A Binance futures cancel-all asks both services, the plain orders' and the algo orders': when
// both fail (the plain one refused, every other request refused otherwise), the failure names
// each service with what its answer said.
TEST_F(CancelAllAnswersTest, ABinanceFuturesCancelAllWhoseTwoServicesFailNamesBoth) {
    for (const auto& [exchange, pair, plain] :
         {std::tuple{Exchange::BinanceLinear, CurrencyPair("BTC", "USDT"), "/fapi/v1/allOpenOrders"},
          std::tuple{Exchange::BinanceInverse, CurrencyPair("BTC", "USD"), "/dapi/v1/allOpenOrders"}}) {
        SCOPED_TRACE(zv_core::enum_name(exchange));
        client(exchange);
        const std::string plain_path = plain;
        for (korvane_test::MockHttpsServer* server : servers())
            server->answer_ahead([plain_path](const RecordedRequest& request) {
                if (request.target.substr(0, request.target.find('?')) == plain_path)
                    return json(korvane_test::binance_error(-1021, "Timestamp outside of the recvWindow."), 400);
                return json(korvane_test::binance_error(-4500, "Algo service unavailable."), 400);
            });
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        auto failed = *runner.run(
            wrapped(client(exchange).cancel_all_orders(zv_exchanges::client::CancelAllOrders{pair, std::nullopt})));
        for (korvane_test::MockHttpsServer* server : servers()) server->answer_ahead(nullptr);
        ASSERT_FALSE(failed) << "reported done";
        const std::string text = failed.error().to_string();
        EXPECT_NE(text.find("the open orders: Timestamp outside of the recvWindow."), std::string::npos) << text;
        EXPECT_NE(text.find("the algo orders: Algo service unavailable."), std::string::npos) << text;
    }
}

// Binance refuses a spot cancel-all with nothing open as -2011 "Unknown order sent.": done. Every
// other -2011 (the code of every refusal of a cancel by the matching engine) fails, naming it.
TEST_F(CancelAllAnswersTest, ABinanceSpotRefusalIsNothingOpenOnlyWhenItSaysTheOrderIsUnknown) {
    for (const Exchange exchange : {Exchange::BinanceSpot, Exchange::BinanceSpotMargin}) {
        SCOPED_TRACE(zv_core::enum_name(exchange));
        const Row row{exchange, CurrencyPair("BTC", "USDT"), std::nullopt, json(""), {}};
        auto nothing_open = cancel_all(row, json(korvane_test::binance_error(-2011, "Unknown order sent."), 400));
        EXPECT_TRUE(nothing_open) << nothing_open.error().to_string();
        auto disabled =
            cancel_all(row, json(korvane_test::binance_error(-2011, "This action is disabled on this account."), 400));
        ASSERT_FALSE(disabled) << "reported done";
        EXPECT_NE(disabled.error().to_string().find("This action is disabled on this account."), std::string::npos)
            << disabled.error().to_string();
        ASSERT_NE(disabled.error().exchange_error(), nullptr);
        EXPECT_EQ(disabled.error().exchange_error()->code, -2011);
    }
}

}  // namespace
