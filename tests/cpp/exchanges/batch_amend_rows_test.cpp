// What korvane reports for the calls that cancel or amend orders in a batch, and for an amendment
// of one order, on every market: a batch the exchange carried out in part is reported entry by
// entry, in request order, the entry it refused with no exchange id and the exchange's verdict,
// never as all done; an amendment answered as its exchange answers one is reported with the ids
// the exchange named, its new price and quantity sent in the exchange's units. A market that
// offers no such call refuses it with nothing sent.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/every_market.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace {

using korvane_test::MockHandler;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using korvane_test::wrapped;
using zv_core::CurrencyPair;
using zv_core::Exchange;
using zv_core::ExtraParams;

enum class Batch { Cancel, Replace };

std::string_view batch_name(Batch batch) { return batch == Batch::Cancel ? "cancel_batch_order" : "replace_batch_order"; }

/// A batch of two orders on one market, the first ("42") carried out and the second ("43")
/// refused, answered as the exchange answers such a batch; `refusal` is the exchange's words
/// for the second.
struct PartialBatch {
    Exchange exchange;
    Batch batch;
    CurrencyPair pair;
    std::optional<ExtraParams> extra;
    MockHandler answer;
    std::string refusal;
    /// The quantity a replace names: OKX's inverse swaps are of 100 USD each.
    double quantity = 1;
};

const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
const ExtraParams bybit_option{{"option_delivery_date", std::string(korvane_test::bybit_expiry)},
                               {"option_price", "100000"},
                               {"option_type", "Call"}};
const ExtraParams okx_option{{"option_delivery_date", std::string(okx_test::june_expiry)},
                             {"option_price", "60000"},
                             {"option_type", "call"},
                             {"tradeMode", "cross"}};

/// Binance's batch answer: the record of the order it carried out, then its refusal of the
/// other in place of a record ({"code","msg"}); every other request (a stop's cancel in the algo
/// service) refused as an order Binance does not hold.
MockHandler binance_batch(std::string path, std::string record, std::string refusal) {
    return [=](const RecordedRequest& request) {
        if (korvane_test::target_path(request.target) == path)
            return MockReply::text(200, "[" + record + "," + refusal + "]");
        return MockReply::text(400, R"({"code":-2011,"msg":"Unknown order sent."})");
    };
}

/// Bybit's batch answer: both orders named in "result", each verdict in "retExtInfo", in order
/// (bybit-exchange.github.io/docs/v5/order/batch-cancel, …/batch-amend).
MockHandler bybit_batch(std::string path, std::string category, std::string symbol, long code, std::string message) {
    return [=](const RecordedRequest& request) {
        if (korvane_test::target_path(request.target) != path)
            return MockReply::text(200, korvane_test::bybit_error(10001, "unexpected request"));
        return MockReply::text(
            200, fmt::format(R"({{"retCode":0,"retMsg":"OK","result":{{"list":[)"
                             R"({{"category":"{0}","symbol":"{1}","orderId":"42","orderLinkId":""}},)"
                             R"({{"category":"{0}","symbol":"{1}","orderId":"43","orderLinkId":""}}]}},)"
                             R"("retExtInfo":{{"list":[{{"code":0,"msg":"OK"}},{{"code":{2},"msg":"{3}"}}]}},)"
                             R"("time":1700000000000}})",
                             category, symbol, code, message));
    };
}

/// OKX's answer to a batch carried out in part: code "2", each entry's verdict in "sCode"; any
/// other request (a look-up of the refused order among the stops) answered with nothing found.
MockHandler okx_partial(std::string path, std::string refused_code, std::string refused_message) {
    return [=](const RecordedRequest& request) {
        if (korvane_test::target_path(request.target) != path) return MockReply::text(200, korvane_test::okx_ok("[]"));
        return MockReply::text(
            200, fmt::format(R"({{"code":"2","msg":"Bulk operation partially succeeded","data":[)"
                             R"({{"ordId":"42","clOrdId":"","reqId":"","sCode":"0","sMsg":""}},)"
                             R"({{"ordId":"43","clOrdId":"","reqId":"","sCode":"{}","sMsg":"{}"}}]}})",
                             refused_code, refused_message));
    };
}

/// Gate.io's batch cancel: a verdict per order, "succeeded" false with its label for the one
/// it did not cancel.
MockReply gate_partial_cancel(const RecordedRequest&) {
    return MockReply::text(
        200, R"([{"currency_pair":"BTC_USDT","id":"42","succeeded":true,"label":"","message":"","account":"spot"},)"
             R"({"currency_pair":"BTC_USDT","id":"43","succeeded":false,"label":"ORDER_NOT_FOUND",)"
             R"("message":"Order not found","account":"spot"}])");
}

std::vector<PartialBatch> partial_batches() {
    const std::string linear_record = korvane_test::binance_linear_order_json(42, "LIMIT", "BUY");
    const std::string inverse_record = korvane_test::binance_inverse_order_json(42, "BTCUSD_PERP");
    const std::string unknown = R"({"code":-2011,"msg":"Unknown order sent."})";
    const std::string unchanged = R"({"code":-5027,"msg":"No need to modify the order."})";
    const MockHandler okx_cancel = okx_partial("/api/v5/trade/cancel-batch-orders", "51400",
                                               "Cancellation failed as the order has been filled, canceled or does not exist");
    const MockHandler okx_amend = okx_partial("/api/v5/trade/amend-batch-orders", "51503",
                                              "Order modification failed as the order does not exist.");
    return {
        {Exchange::BinanceLinear, Batch::Cancel, btc_usdt, std::nullopt,
         binance_batch("/fapi/v1/batchOrders", linear_record, unknown), "Unknown order sent."},
        {Exchange::BinanceInverse, Batch::Cancel, btc_usd, std::nullopt,
         binance_batch("/dapi/v1/batchOrders", inverse_record, unknown), "Unknown order sent."},
        {Exchange::BinanceLinear, Batch::Replace, btc_usdt, std::nullopt,
         binance_batch("/fapi/v1/batchOrders", linear_record, unchanged), "No need to modify the order."},
        {Exchange::BinanceInverse, Batch::Replace, btc_usd, std::nullopt,
         binance_batch("/dapi/v1/batchOrders", inverse_record, unchanged), "No need to modify the order."},
        {Exchange::BybitLinear, Batch::Cancel, btc_usdt, std::nullopt,
         bybit_batch("/v5/order/cancel-batch", "linear", "BTCUSDT", 110001, "order not exists or too late to cancel"),
         "order not exists or too late to cancel"},
        {Exchange::BybitOption, Batch::Cancel, btc_usdt, bybit_option,
         bybit_batch("/v5/order/cancel-batch", "option", "BTC-5JAN25-100000-C", 110001,
                     "order not exists or too late to cancel"),
         "order not exists or too late to cancel"},
        {Exchange::BybitLinear, Batch::Replace, btc_usdt, std::nullopt,
         bybit_batch("/v5/order/amend-batch", "linear", "BTCUSDT", 10001, "The order remains unchanged"),
         "The order remains unchanged"},
        {Exchange::BybitOption, Batch::Replace, btc_usdt, bybit_option,
         bybit_batch("/v5/order/amend-batch", "option", "BTC-5JAN25-100000-C", 10001, "The order remains unchanged"),
         "The order remains unchanged"},
        {Exchange::OkxSpot, Batch::Cancel, btc_usdt, std::nullopt, okx_cancel, "51400"},
        {Exchange::OkxSpotMargin, Batch::Cancel, btc_usdt, std::nullopt, okx_cancel, "51400"},
        {Exchange::OkxLinear, Batch::Cancel, btc_usdt, std::nullopt, okx_cancel, "51400"},
        {Exchange::OkxInverse, Batch::Cancel, btc_usd, std::nullopt, okx_cancel, "51400"},
        {Exchange::OkxOption, Batch::Cancel, btc_usd, okx_option, okx_cancel, "51400"},
        {Exchange::OkxLinear, Batch::Replace, btc_usdt, std::nullopt, okx_amend, "51503"},
        {Exchange::OkxInverse, Batch::Replace, btc_usd, std::nullopt, okx_amend, "51503", 100},
        {Exchange::OkxOption, Batch::Replace, btc_usd, okx_option, okx_amend, "51503"},
        {Exchange::GateIoSpot, Batch::Cancel, btc_usdt, std::nullopt, gate_partial_cancel, "ORDER_NOT_FOUND"},
    };
}

class BatchAmendRowsTest : public ::testing::Test, protected korvane_test::EveryMarket {
protected:
    static void SetUpTestSuite() {
        korvane_test::trust_test_ca();
        korvane_test::EveryMarket::keep_for_suite();
    }
    static void TearDownTestSuite() { korvane_test::EveryMarket::end_suite(); }

    /// Every market with a client (BitmartSpotMargin has none).
    static std::vector<Exchange> every_market() {
        std::vector<Exchange> out;
        for (Exchange exchange : zv_core::all_exchanges())
            if (exchange != Exchange::BitmartSpotMargin) out.push_back(exchange);
        return out;
    }

    void answer_everything_with(const MockHandler& answer) {
        for (korvane_test::MockHttpsServer* server : servers()) server->answer_ahead(answer);
    }

    std::size_t requests_sent() const {
        std::size_t count = 0;
        for (const auto& requests : requests_by_mock()) count += requests.size();
        return count;
    }

    /// The batch `batch` of the orders `ids` on `exchange`: a cancel of each, or a replace of
    /// each by a limit of `quantity` at 30000.
    zv_exchanges::client::RestResult<std::vector<zv_core::UnifiedOrderResponse>> send_batch(
        Exchange exchange, Batch batch, const CurrencyPair& pair, const std::optional<ExtraParams>& extra,
        const std::vector<std::string>& ids, double quantity = 1) {
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        const auto& unified = client(exchange);
        if (batch == Batch::Cancel) {
            std::vector<zv_core::CancelOrderRequest> cancels;
            for (const std::string& id : ids) cancels.push_back({pair, zv_core::ExchangeOrderId(id), extra});
            return *runner.run(wrapped(unified.cancel_batch_order(std::move(cancels))));
        }
        std::vector<zv_core::ReplaceOrderRequest> replaces;
        for (const std::string& id : ids) {
            zv_core::ReplaceOrderRequest replace = korvane_test::table_replace(pair, quantity, extra);
            replace.order_id = zv_core::ExchangeOrderId(id);
            replaces.push_back(std::move(replace));
        }
        return *runner.run(wrapped(unified.replace_batch_order(std::move(replaces))));
    }
};

// A batch the exchange carried out in part is reported entry by entry, in request order: the
// order it cancelled or amended with its id, the one it refused with no id and the exchange's
// own verdict. Never all done when one failed.
TEST_F(BatchAmendRowsTest, ABatchCarriedOutInPartReportsEachEntryAsTheExchangeSaid) {
    for (Exchange exchange : every_market()) client(exchange);
    for (const PartialBatch& row : partial_batches()) {
        SCOPED_TRACE(fmt::format("{} {}", zv_core::enum_name(row.exchange), batch_name(row.batch)));
        answer_everything_with(row.answer);
        auto batch = send_batch(row.exchange, row.batch, row.pair, row.extra, {"42", "43"}, row.quantity);
        ASSERT_TRUE(batch) << batch.error().to_string();
        ASSERT_EQ(batch->size(), 2u);
        EXPECT_EQ((*batch)[0].exchange_order_id.value, "42");
        EXPECT_EQ((*batch)[1].exchange_order_id.value, "") << "the refused entry reported done";
        const std::string refused = base::json::write((*batch)[1].orig);
        EXPECT_NE(refused.find(row.refusal), std::string::npos) << refused;
    }
}

// A market that offers no batch cancel or batch amendment fails it at once, naming the call,
// with nothing sent; every market that offers one has its row above.
TEST_F(BatchAmendRowsTest, ABatchAMarketDoesNotOfferSendsNothing) {
    std::map<Batch, std::set<Exchange>> covered;
    for (const PartialBatch& row : partial_batches()) covered[row.batch].insert(row.exchange);
    for (Exchange exchange : every_market()) client(exchange);
    answer_everything_with([](const RecordedRequest&) { return MockReply::dropped(); });
    for (Exchange exchange : every_market()) {
        const std::string_view name = zv_core::enum_name(exchange);
        const CurrencyPair& pair = name.ends_with("Inverse") ? btc_usd : btc_usdt;
        for (const Batch batch : {Batch::Cancel, Batch::Replace}) {
            if (covered[batch].contains(exchange)) continue;
            SCOPED_TRACE(fmt::format("{} {}", name, batch_name(batch)));
            const std::size_t before = requests_sent();
            auto sent = send_batch(exchange, batch, pair, std::nullopt, {"42", "43"});
            ASSERT_FALSE(sent) << sent->size() << " entries";
            EXPECT_NE(sent.error().to_string().find(batch_name(batch)), std::string::npos) << sent.error().to_string();
            EXPECT_EQ(requests_sent(), before);
        }
    }
}

/// An amendment of order "42" to a limit buy of 1 at 30000 on one market, answered as its
/// exchange answers one it carried out; where the amendment went and the price and quantity it
/// carried there, in the exchange's units (a contract market's quantity in contracts); the ids
/// the exchange named.
struct AmendAnswer {
    Exchange exchange;
    CurrencyPair pair;
    std::optional<ExtraParams> extra;
    MockHandler answer;
    std::string path;
    std::string price_key, price, quantity_key, quantity;
    std::string exchange_id, client_id;
};

/// `record` as the answer to `path`; any other request answered `other`.
MockHandler answering(std::string path, std::string record, MockReply other = MockReply::text(200, "[]")) {
    return [=](const RecordedRequest& request) {
        if (korvane_test::target_path(request.target) == path) return MockReply::text(200, record);
        return other;
    };
}

std::vector<AmendAnswer> amend_answers() {
    const std::string bybit_ids = korvane_test::bybit_ok(R"({"orderId":"42","orderLinkId":"c1"})");
    // Bybit spot replaces by cancelling "42" and placing anew: the new order is the placement's.
    const MockHandler bybit_spot = [](const RecordedRequest& request) {
        if (korvane_test::target_path(request.target) == "/v5/order/create")
            return MockReply::text(200, korvane_test::bybit_ok(R"({"orderId":"7001","orderLinkId":"c2"})"));
        return MockReply::text(200, korvane_test::bybit_ok(R"({"orderId":"42","orderLinkId":""})"));
    };
    const ExtraParams bybit_spot_extra{{"new_client_order_id", "c2"}};
    const std::string okx_ids =
        korvane_test::okx_ok(R"([{"ordId":"42","clOrdId":"c1","reqId":"","sCode":"0","sMsg":""}])");
    std::string gate_spot = korvane_test::gateio_spot_order("42", "BTC_USDT");
    gate_spot.replace(gate_spot.find(R"("text":"t-42")"), 13, R"("text":"t-c1")");
    std::string gate_futures = korvane_test::gateio_futures_order("42", "BTC_USDT");
    gate_futures.replace(gate_futures.find(R"("text":"t-42")"), 13, R"("text":"t-c1")");
    const std::string paradigm =
        R"({"id":"42","strategy_id":"s1","side":"BUY","price":"30000","amount_decimal":"1",)"
        R"("time_in_force":"GOOD_TILL_CANCELED","created_at":1700000000000,"order_type":"LIMIT","state":"OPEN",)"
        R"("label":"c1","account_name":"acc","post_only":false})";
    return {
        {Exchange::BinanceLinear, btc_usdt, std::nullopt,
         answering("/fapi/v1/order", korvane_test::binance_linear_order_json(42, "LIMIT", "BUY", "c1")),
         "/fapi/v1/order", "price", "30000", "quantity", "1", "42", "c1"},
        {Exchange::BinanceInverse, btc_usd, std::nullopt,
         answering("/dapi/v1/order", korvane_test::binance_inverse_order_json(42, "BTCUSD_PERP")), "/dapi/v1/order",
         "price", "30000", "quantity", "1", "42", "c1"},
        {Exchange::BybitSpot, btc_usdt, bybit_spot_extra, bybit_spot, "/v5/order/create", "price", "30000", "qty", "1",
         "7001", "c2"},
        {Exchange::BybitSpotMargin, btc_usdt, bybit_spot_extra, bybit_spot, "/v5/order/create", "price", "30000", "qty",
         "1", "7001", "c2"},
        {Exchange::BybitLinear, btc_usdt, std::nullopt, answering("/v5/order/amend", bybit_ids), "/v5/order/amend",
         "price", "30000", "qty", "1", "42", "c1"},
        {Exchange::BybitOption, btc_usdt, bybit_option, answering("/v5/order/amend", bybit_ids), "/v5/order/amend",
         "price", "30000", "qty", "1", "42", "c1"},
        // OKX sizes a swap in contracts (0.01 BTC each) and an option in contracts of 0.1.
        {Exchange::OkxLinear, btc_usdt, std::nullopt, answering("/api/v5/trade/amend-order", okx_ids),
         "/api/v5/trade/amend-order", "newPx", "30000", "newSz", "100", "42", "c1"},
        {Exchange::OkxOption, btc_usd, okx_option, answering("/api/v5/trade/amend-order", okx_ids),
         "/api/v5/trade/amend-order", "newPx", "30000", "newSz", "10", "42", "c1"},
        // Gate.io amends a spot order with PATCH and a futures order with PUT, each answered with
        // the order's record; a USDT contract is 0.0001 BTC.
        {Exchange::GateIoSpot, btc_usdt, std::nullopt, answering("/api/v4/spot/orders/42", gate_spot),
         "/api/v4/spot/orders/42", "price", "30000", "amount", "1", "42", "t-c1"},
        {Exchange::GateIoSpotMargin, btc_usdt, std::nullopt, answering("/api/v4/spot/orders/42", gate_spot),
         "/api/v4/spot/orders/42", "price", "30000", "amount", "1", "42", "t-c1"},
        {Exchange::GateIoLinear, btc_usdt, std::nullopt, answering("/api/v4/futures/usdt/orders/42", gate_futures),
         "/api/v4/futures/usdt/orders/42", "price", "30000", "size", "10000", "42", "t-c1"},
        {Exchange::ParadigmFutureSpreadDashboard, btc_usdt, ExtraParams{{"strategy_id", "s1"}},
         answering("/v1/fs/orders/42/replace", paradigm), "/v1/fs/orders/42/replace", "price", "30000",
         "amount_decimal", "1", "42", "c1"},
    };
}

/// The text of `key` in what `request` carried: its query's parameter, else its JSON body's
/// member (a number as written); empty when it carried none.
std::string carried(const RecordedRequest& request, const std::string& key) {
    const auto query = korvane_test::query_params(request.target);
    if (const auto found = query.find(key); found != query.end()) return found->second;
    auto body = base::json::parse(request.body);
    if (!body || !body->is_object()) return {};
    const base::json::Value* member = body->find(key);
    if (member == nullptr) return {};
    if (member->is_string()) return member->string();
    if (member->is_number()) return member->number_text();
    return {};
}

// An amendment answered as its exchange answers one it carried out is done, reported with the
// ids the exchange named (not the request's), its new price and quantity sent in the exchange's
// units. A market without a row amends nothing: it refuses the amendment unsent.
TEST_F(BatchAmendRowsTest, AnAmendmentIsReportedWithTheIdsTheExchangeNamed) {
    for (Exchange exchange : every_market()) client(exchange);
    std::set<Exchange> covered;
    for (const AmendAnswer& row : amend_answers()) covered.insert(row.exchange);
    answer_everything_with([](const RecordedRequest&) { return MockReply::dropped(); });
    for (Exchange exchange : every_market()) {
        if (covered.contains(exchange)) continue;
        const std::string_view name = zv_core::enum_name(exchange);
        SCOPED_TRACE(name);
        const std::size_t before = requests_sent();
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        auto replaced = *runner.run(wrapped(client(exchange).replace_order(
            korvane_test::table_replace(name.ends_with("Inverse") ? btc_usd : btc_usdt, 1, std::nullopt))));
        ASSERT_FALSE(replaced) << "amended with no row";
        EXPECT_NE(replaced.error().to_string().find("replace_order"), std::string::npos) << replaced.error().to_string();
        EXPECT_EQ(requests_sent(), before);
    }
    for (const AmendAnswer& row : amend_answers()) {
        SCOPED_TRACE(zv_core::enum_name(row.exchange));
        answer_everything_with(row.answer);
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        auto replaced =
            *runner.run(wrapped(client(row.exchange).replace_order(korvane_test::table_replace(row.pair, 1, row.extra))));
        ASSERT_TRUE(replaced) << replaced.error().to_string();
        EXPECT_EQ(replaced->exchange, row.exchange);
        EXPECT_EQ(replaced->exchange_order_id.value, row.exchange_id);
        EXPECT_EQ(replaced->client_order_id.value, row.client_id);
        std::optional<RecordedRequest> amendment;
        for (const auto& requests : requests_by_mock())
            for (const RecordedRequest& request : requests)
                if (korvane_test::target_path(request.target) == row.path) amendment = request;
        ASSERT_TRUE(amendment) << "nothing sent to " << row.path;
        EXPECT_EQ(carried(*amendment, row.price_key), row.price) << amendment->target << " " << amendment->body;
        EXPECT_EQ(carried(*amendment, row.quantity_key), row.quantity) << amendment->target << " " << amendment->body;
    }
}

}  // namespace
