// What korvane reports for every state-changing or state-reporting call of every market, for each
// kind of answer its exchange gives: done, refused, unknown (its fate cannot be known), or an error
// naming what failed. The clients are built from credentials through the registry against the
// exchanges' mocks; each mock answers as its exchange documents. A new market proves itself here
// by its row in `markets()`; a new call by its entry in `Call` and in `run_call`.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <stdexcept>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "exchanges/every_market.hpp"
#include "exchanges/shared/batch_entries.hpp"
#include "exchanges/shared/unknown_fate_answers.hpp"
#include "exchanges/zoomex/zoomex_test_data.hpp"
#include "support/edge_failures.hpp"
#include "support/paged_lists.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"
#include "zv_core/domain/exchanges/venue.hpp"

namespace {

using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Exchange;
using zv_core::ExtraParams;
using Kind = zv_core::ExchangeErrorType::Kind;

// Leverage and an order's look-up by id are no operations of the interface: no row has them.
enum class Call { Place, BatchPlace, Replace, CancelById, CancelByClientId, CancelAll, OpenOrders, Positions };

constexpr Call every_call[] = {Call::Place,     Call::BatchPlace, Call::Replace,    Call::CancelById,
                               Call::CancelByClientId, Call::CancelAll, Call::OpenOrders, Call::Positions};

std::string_view call_name(Call call) {
    switch (call) {
        case Call::Place: return "place_order";
        case Call::BatchPlace: return "place_batch_order";
        case Call::Replace: return "replace_order";
        case Call::CancelById: return "cancel_order by id";
        case Call::CancelByClientId: return "cancel_order by client id";
        case Call::CancelAll: return "cancel_all_orders";
        case Call::OpenOrders: return "get_open_orders";
        case Call::Positions: return "get_open_positions";
    }
    return "";
}

/// One market as the table calls it: the pair and extra parameters its calls name, the quantity
/// of its orders, and the calls it offers (every other fails at once, sending nothing).
struct Market {
    Exchange exchange;
    CurrencyPair pair;
    std::optional<ExtraParams> extra;
    double quantity;
    std::set<Call> offers;
    /// What a replace names besides (the client id of the order placed in place of the old one).
    ExtraParams replace_extra = {};
};

const std::set<Call> plain_calls{Call::Place, Call::CancelById, Call::CancelByClientId, Call::CancelAll,
                                 Call::OpenOrders};

std::set<Call> with(std::set<Call> calls, std::initializer_list<Call> more) {
    calls.insert(more);
    return calls;
}

std::set<Call> without(std::set<Call> calls, std::initializer_list<Call> less) {
    for (Call call : less) calls.erase(call);
    return calls;
}

/// Every market of the exchange enum but BitmartSpotMargin, which has no client (its own test).
const std::vector<Market>& markets() {
    static const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    static const ExtraParams binance_option{
        {"option_price", "60000"}, {"option_delivery_date", "1719532800000"}, {"option_type", "call"}};
    static const ExtraParams gate_option{
        {"option_price", "50000"}, {"option_delivery_date", "1711670400000"}, {"option_type", "call"}};
    static const ExtraParams bybit_option{{"option_delivery_date", std::string(korvane_test::bybit_expiry)},
                                          {"option_price", "100000"},
                                          {"option_type", "Call"}};
    static const ExtraParams okx_option{{"option_delivery_date", std::string(okx_test::june_expiry)},
                                        {"option_price", "60000"},
                                        {"option_type", "call"}};
    static const ExtraParams leverage{{"leverage", "5"}};
    static const ExtraParams bitmart_opening{{"leverage", "5"}, {"open_type", "cross"}};
    static const ExtraParams strategy{{"strategy_id", "s1"}};
    const std::set<Call> futures = with(plain_calls, {Call::Positions});
    static const std::vector<Market> rows{
        {Exchange::BinanceSpot, btc_usdt, std::nullopt, 1, plain_calls},
        {Exchange::BinanceLinear, btc_usdt, std::nullopt, 1, with(futures, {Call::BatchPlace, Call::Replace})},
        {Exchange::BinanceInverse, btc_usd, std::nullopt, 1, with(futures, {Call::BatchPlace, Call::Replace})},
        {Exchange::BinanceOption, btc_usdt, binance_option, 1, futures},
        // Spot replaces cancel and place again: the new order's client id is the caller's.
        {Exchange::BybitSpot, btc_usdt, std::nullopt, 1, with(plain_calls, {Call::Replace}), {{"new_client_order_id", "c2"}}},
        {Exchange::BybitLinear, btc_usdt, std::nullopt, 1, with(futures, {Call::BatchPlace, Call::Replace})},
        {Exchange::BybitOption, btc_usdt, bybit_option, 1, with(futures, {Call::BatchPlace, Call::Replace})},
        {Exchange::BybitCopyTrade, btc_usdt, std::nullopt, 1, without(futures, {Call::CancelAll})},
        {Exchange::BybitInverse, btc_usd, std::nullopt, 1, futures},
        {Exchange::ZoomexLinear, btc_usdt, std::nullopt, 1, without(plain_calls, {Call::CancelAll})},
        {Exchange::ZoomexInverse, btc_usd, std::nullopt, 1, without(plain_calls, {Call::CancelAll})},
        {Exchange::OkxSpot, btc_usdt, std::nullopt, 1, with(plain_calls, {Call::BatchPlace})},
        {Exchange::OkxLinear, btc_usdt, std::nullopt, 1, with(futures, {Call::BatchPlace, Call::Replace})},
        {Exchange::OkxInverse, btc_usd, std::nullopt, 100, with(futures, {Call::BatchPlace})},
        {Exchange::OkxOption, btc_usd, okx_option, 1, with(futures, {Call::BatchPlace, Call::Replace})},
        {Exchange::KucoinSpot, btc_usdt, std::nullopt, 1, with(plain_calls, {Call::BatchPlace})},
        {Exchange::KucoinLinear, btc_usdt, leverage, 1, futures},
        {Exchange::KucoinInverse, btc_usd, leverage, 1, futures},
        {Exchange::GateIoSpot, btc_usdt, std::nullopt, 1, with(plain_calls, {Call::BatchPlace, Call::Replace})},
        {Exchange::GateIoLinear, btc_usdt, std::nullopt, 1, with(futures, {Call::BatchPlace, Call::Replace})},
        {Exchange::GateIoInverse, btc_usd, std::nullopt, 100, without(futures, {Call::CancelAll})},
        {Exchange::GateIoOption, btc_usdt, gate_option, 1, futures},
        // Paradigm cancels by the exchange's id alone.
        {Exchange::ParadigmFutureSpreadDashboard, btc_usdt, strategy, 1,
         without(with(plain_calls, {Call::Replace}), {Call::CancelByClientId})},
        {Exchange::BinanceSpotMargin, btc_usdt, std::nullopt, 1, plain_calls},
        {Exchange::BybitSpotMargin, btc_usdt, std::nullopt, 1, with(plain_calls, {Call::Replace}),
         {{"new_client_order_id", "c2"}}},
        {Exchange::OkxSpotMargin, btc_usdt, std::nullopt, 1, with(plain_calls, {Call::BatchPlace})},
        {Exchange::GateIoSpotMargin, btc_usdt, std::nullopt, 1, with(plain_calls, {Call::Replace})},
        {Exchange::KucoinSpotMargin, btc_usdt, std::nullopt, 1, plain_calls},
        {Exchange::BitmartSpot, btc_usdt, std::nullopt, 1, plain_calls},
        {Exchange::BitmartLinear, btc_usdt, bitmart_opening, 1, futures},
        // Bitmart documents no coin-margined contracts: its inverse market offers none of the calls.
        {Exchange::BitmartInverse, btc_usd, std::nullopt, 1, {}},
        {Exchange::MexcSpot, btc_usdt, std::nullopt, 1, plain_calls},
        {Exchange::MexcLinear, btc_usdt, std::nullopt, 1, futures},
        {Exchange::MexcInverse, btc_usd, std::nullopt, 1, futures},
        {Exchange::GmexSpot, btc_usdt, std::nullopt, 1, without(plain_calls, {Call::CancelAll})},
    };
    return rows;
}

using korvane_test::client_text;

/// The target's query with its time stamp and signature masked ("timestamp=<>", "sign=<>").
std::string masked_query(const std::string& target) {
    static const std::regex stamped(R"(\b(timestamp|signature|sign)=[^&]*)");
    return std::regex_replace(korvane_test::target_query(target), stamped, "$1=<>");
}

/// Whether `request` only reads: a GET, or a POST of one of Bitmart's order queries (its v4
/// queries take their parameters in a signed JSON body).
bool is_read(const RecordedRequest& request) {
    return request.method == "GET" || korvane_test::target_path(request.target).starts_with("/spot/v4/query/");
}

/// Where a Bitmart futures look-up goes once the pair's open orders hold nothing under the
/// client id: its order history.
constexpr std::string_view bitmart_futures_history = "/contract/private/order-history";

/// Where a Bybit look-up goes once neither its open orders nor its recent closed ones (both at
/// /v5/order/realtime) hold anything under the client id: its order history.
constexpr std::string_view bybit_history = "/v5/order/history";

/// Bybit's answer of an order list holding nothing, of the query's category.
MockReply bybit_empty_list(const RecordedRequest& request) {
    static const std::regex category(R"((^|&)category=([^&]*))");
    std::smatch found;
    const std::string query = korvane_test::target_query(request.target);
    const std::string named = std::regex_search(query, found, category) ? found[2].str() : "";
    return MockReply::text(200, korvane_test::bybit_ok(fmt::format(
                                    R"({{"category":"{}","list":[],"nextPageCursor":""}})", named)));
}

/// What a call reported: nothing (done), or its error.
struct Outcome {
    bool done = false;
    std::string text;
    std::optional<Kind> kind;
    std::optional<std::int64_t> code;
};

template <class Result>
Outcome outcome_of(const Result& result) {
    if (result) return Outcome{true, {}, std::nullopt, std::nullopt};
    Outcome out{false, result.error().to_string(), std::nullopt, std::nullopt};
    if (const zv_core::ExchangeError* exchange = result.error().exchange_error()) {
        out.kind = exchange->error_type.kind();
        out.code = exchange->code;
    }
    return out;
}

using korvane_test::Refusal;
using korvane_test::refusal_of;
using korvane_test::wrapped;

class OutcomeRowsTest : public ::testing::Test, protected korvane_test::EveryMarket {
protected:
    static void SetUpTestSuite() {
        korvane_test::trust_test_ca();
        korvane_test::EveryMarket::keep_for_suite();
    }
    static void TearDownTestSuite() { korvane_test::EveryMarket::end_suite(); }

    /// Makes every mock answer every later request with `answer` (none: as its exchange does),
    /// but Bitmart futures' and Bybit's order histories, read by a look-up only once the lists it
    /// reads first (at the look-up's path) hold nothing under the client id: they hold nothing
    /// either, so that `answer` decides each look-up by its answers at that path, as on every
    /// other market.
    void answer_everything_with(korvane_test::MockHandler answer) {
        korvane_test::MockHandler answered = answer;
        if (answer)
            answered = [answer](const RecordedRequest& request) {
                const std::string path = korvane_test::target_path(request.target);
                if (request.method == "GET" && path == bitmart_futures_history)
                    return MockReply::text(200, korvane_test::bitmart_ok("[]"));
                if (request.method == "GET" && path == bybit_history) return bybit_empty_list(request);
                return answer(request);
            };
        for (korvane_test::MockHttpsServer* server : servers()) server->answer_ahead(answered);
    }

    std::size_t requests_sent() const {
        std::size_t count = 0;
        for (const auto& requests : requests_by_mock()) count += requests.size();
        return count;
    }

    /// The requests sent that change something (all but the reads).
    std::size_t changes_sent() const {
        std::size_t count = 0;
        for (const auto& requests : requests_by_mock())
            for (const RecordedRequest& request : requests) count += !is_read(request);
        return count;
    }

    /// The targets of the reads sent to `path`, on every mock, in the order sent to each.
    std::vector<std::string> gets_to(std::string_view path) const {
        std::vector<std::string> out;
        for (const auto& requests : requests_by_mock())
            for (const RecordedRequest& request : requests)
                if (is_read(request) && korvane_test::target_path(request.target) == path)
                    out.push_back(request.target);
        return out;
    }

    /// Runs `call` on the market's client.
    Outcome run_call(const Market& market, Call call) {
        const auto& unified = client(market.exchange);
        const zv_core::OrderRequest order =
            korvane_test::table_order(market.exchange, market.pair, market.quantity, market.extra);
        zv_core::ReplaceOrderRequest replace = korvane_test::table_replace(market.pair, market.quantity, market.extra);
        if (!market.replace_extra.empty()) {
            if (!replace.extra_params) replace.extra_params.emplace();
            for (const auto& [key, value] : market.replace_extra) (*replace.extra_params)[key] = value;
        }
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        switch (call) {
            case Call::Place: return outcome_of(*runner.run(wrapped(unified.place_order(order))));
            case Call::BatchPlace: return outcome_of(*runner.run(wrapped(unified.place_batch_order({order}))));
            case Call::Replace: return outcome_of(*runner.run(wrapped(unified.replace_order(replace))));
            case Call::CancelById:
                return outcome_of(*runner.run(wrapped(unified.cancel_order(
                    zv_core::CancelOrderRequest{market.pair, zv_core::ExchangeOrderId("42"), market.extra}))));
            case Call::CancelByClientId:
                return outcome_of(*runner.run(wrapped(unified.cancel_order(zv_core::CancelOrderRequest{
                    market.pair, zv_core::ClientOrderId(client_text(market.exchange, "c1")), market.extra}))));
            case Call::CancelAll:
                return outcome_of(*runner.run(
                    wrapped(unified.cancel_all_orders(zv_exchanges::client::CancelAllOrders{market.pair, market.extra}))));
            case Call::OpenOrders: return outcome_of(*runner.run(wrapped(unified.get_open_orders(market.pair, market.extra))));
            case Call::Positions: return outcome_of(*runner.run(wrapped(unified.get_open_positions(market.pair, market.extra))));
        }
        return {};
    }

    /// Builds every market's client while the mocks still answer as their exchanges do.
    void build_every_client() {
        for (const Market& market : markets()) client(market.exchange);
    }
    /// The same, each client this test's own: its look-ups are to claim the orders they find under
    /// "c1", which the suite's kept clients may have reported placed for an earlier test.
    void build_own_clients() {
        own_clients = true;
        build_every_client();
    }
};

std::string row_name(const Market& market, Call call) {
    return fmt::format("{} {}", zv_core::enum_name(market.exchange), call_name(call));
}

// The table covers every market of the enum: each has its row, or a reason it has none.
TEST_F(OutcomeRowsTest, EveryMarketOfTheEnumHasItsRow) {
    std::set<Exchange> listed;
    for (const Market& market : markets()) EXPECT_TRUE(listed.insert(market.exchange).second) << "listed twice";
    for (Exchange exchange : zv_core::all_exchanges()) {
        if (exchange == Exchange::BitmartSpotMargin) continue;  // no client: its own test below
        EXPECT_TRUE(listed.contains(exchange)) << zv_core::enum_name(exchange) << " has no row";
    }
    // A market without a client is refused as it is built, naming the market, and no call is made.
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
    auto built = *runner.run(
        wrapped(zv_exchanges::client::get_unified_symbol_info(credentials(Exchange::BitmartSpotMargin), cache)));
    ASSERT_FALSE(built);
}

// A call a market does not offer fails at once, naming it, with nothing sent.
TEST_F(OutcomeRowsTest, ACallAMarketDoesNotOfferSendsNothing) {
    build_every_client();
    for (const Market& market : markets()) {
        for (Call call : every_call) {
            if (market.offers.contains(call)) continue;
            SCOPED_TRACE(row_name(market, call));
            const std::size_t before = requests_sent();
            const Outcome outcome = run_call(market, call);
            EXPECT_FALSE(outcome.done);
            EXPECT_NE(outcome.text, "");
            EXPECT_EQ(requests_sent(), before);
        }
    }
}

// Every call every market offers, answered by its exchange's edge (a gateway's page, an empty 500,
// a bare 404: a non-2xx status without the exchange's error body), fails naming the status. A
// placement's look-up answered a 5xx too asks again until its bound, here a short one.
TEST_F(OutcomeRowsTest, AnEdgeFailureIsAnErrorNamingTheStatus) {
    rest_options.look_up_timeout = std::chrono::milliseconds(100);
    build_every_client();
    for (const korvane_test::EdgeFailure& failure : korvane_test::edge_failures()) {
        answer_everything_with([failure](const RecordedRequest&) { return MockReply::text(failure.status, failure.body); });
        for (const Market& market : markets()) {
            for (Call call : market.offers) {
                SCOPED_TRACE(row_name(market, call) + " answered " + std::to_string(failure.status));
                const Outcome outcome = run_call(market, call);
                EXPECT_FALSE(outcome.done) << "reported done";
                EXPECT_NE(outcome.text.find(std::to_string(failure.status)), std::string::npos) << outcome.text;
            }
        }
    }
}

// Every call every market offers, its request written and the connection then lost without an
// answer: its fate is unknown, never done nor refused, and a placement is not sent again. A
// look-up whose connections are lost too asks again until its bound, here a short one.
TEST_F(OutcomeRowsTest, ARequestWrittenAndLeftUnansweredIsOfUnknownFate) {
    rest_options.look_up_timeout = std::chrono::milliseconds(100);
    build_every_client();
    answer_everything_with([](const RecordedRequest&) { return MockReply::dropped(); });
    for (const Market& market : markets()) {
        for (Call call : market.offers) {
            SCOPED_TRACE(row_name(market, call));
            const std::size_t before = changes_sent();
            const Outcome outcome = run_call(market, call);
            EXPECT_FALSE(outcome.done) << "reported done";
            ASSERT_TRUE(outcome.kind) << outcome.text;
            // A venue that looks a placement up by its client id says so when the look-up is
            // lost too; the others give the send's own failure.
            const bool looked_up =
                (call == Call::Place || call == Call::BatchPlace) && *outcome.kind == Kind::FateUnknown;
            EXPECT_TRUE(*outcome.kind == Kind::Send || *outcome.kind == Kind::Timeout || looked_up) << outcome.text;
            if (looked_up) EXPECT_NE(outcome.text.find("fate unknown"), std::string::npos) << outcome.text;
            if (call == Call::Place || call == Call::BatchPlace) {
                EXPECT_LE(changes_sent(), before + 1) << "a placement sent again";
            }
        }
    }
}

// Every call every market offers, refused as its exchange refuses (under HTTP 200 where the
// exchange does so), fails with the exchange's message and code.
TEST_F(OutcomeRowsTest, ARefusalIsTheExchangesRefusal) {
    build_every_client();
    for (const Market& market : markets()) {
        const std::optional<Refusal> refusal = refusal_of(market.exchange);
        if (!refusal) continue;
        answer_everything_with([reply = refusal->reply](const RecordedRequest&) { return reply; });
        for (Call call : market.offers) {
            SCOPED_TRACE(row_name(market, call));
            const Outcome outcome = run_call(market, call);
            EXPECT_FALSE(outcome.done) << "reported done";
            EXPECT_NE(outcome.text.find(refusal->message), std::string::npos) << outcome.text;
            if (refusal->code) EXPECT_EQ(outcome.code, refusal->code) << outcome.text;
        }
    }
}

// Every call every market offers, answered HTTP 429 with the exchange's own error body, fails as
// a rate limit, whatever that body holds.
TEST_F(OutcomeRowsTest, ATooManyRequestsAnswerIsARateLimit) {
    build_every_client();
    for (const Market& market : markets()) {
        const std::optional<Refusal> refusal = refusal_of(market.exchange);
        if (!refusal) continue;
        MockReply limited = refusal->reply;
        limited.status = 429;
        answer_everything_with([limited](const RecordedRequest&) { return limited; });
        for (Call call : market.offers) {
            SCOPED_TRACE(row_name(market, call));
            const Outcome outcome = run_call(market, call);
            EXPECT_FALSE(outcome.done) << "reported done";
            EXPECT_EQ(outcome.kind, Kind::RateLimit) << outcome.text;
        }
    }
}

/// How a paged list's mock is filled with `count` open orders of the market's pair, and the path
/// it lists them at.
struct PagedList {
    Exchange exchange;
    std::size_t count;
    std::string path;
    std::function<void(korvane_test::EveryMarket&, std::size_t)> fill;
    /// The extra parameters naming one page, and how many orders that page holds.
    std::optional<ExtraParams> named_page = std::nullopt;
    std::size_t named_page_orders = 0;
};

std::vector<std::string> records(std::size_t count, const std::function<std::string(std::size_t)>& record) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(record(i));
    return out;
}

std::function<void(korvane_test::EveryMarket&, std::size_t)> bybit_orders(std::string category, std::string symbol) {
    return [=](korvane_test::EveryMarket& mocks, std::size_t count) {
        mocks.bybit.serve_open_orders(category, records(count, [&](std::size_t i) {
            return korvane_test::bybit_open_order(symbol, fmt::format("o{}", i), fmt::format("c{}", i));
        }));
    };
}

/// A live limit buy of 1 at 30000 in OKX's order book.
korvane_test::OkxBookOrder okx_limit_order(std::string inst_type, std::string inst_id, std::string td_mode) {
    korvane_test::OkxBookOrder order;
    order.inst_id = std::move(inst_id);
    order.inst_type = std::move(inst_type);
    order.td_mode = std::move(td_mode);
    order.side = "buy";
    order.ord_type = "limit";
    order.px = "30000";
    order.sz = "1";
    return order;
}

std::function<void(korvane_test::EveryMarket&, std::size_t)> okx_orders(std::string inst_type, std::string inst_id,
                                                                         std::string td_mode) {
    return [=](korvane_test::EveryMarket& mocks, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            korvane_test::OkxBookOrder order = okx_limit_order(inst_type, inst_id, td_mode);
            order.cl_ord_id = fmt::format("c{}", i);
            mocks.okx.hold(order);
        }
    };
}

std::function<void(korvane_test::EveryMarket&, std::size_t)> gate_orders(std::string path, std::string pair,
                                                                          bool futures) {
    return [=](korvane_test::EveryMarket& mocks, std::size_t count) {
        using Paging = korvane_test::GateIoMock::Paging;
        mocks.gate.serve_list(path, records(count, [&](std::size_t i) {
            const std::string id = std::to_string(1000 + i);
            return futures ? korvane_test::gateio_futures_order(id, pair) : korvane_test::gateio_spot_order(id, pair);
        }), futures ? Paging::Offset : Paging::Page, futures ? 1000 : 100);
        // The futures markets list their trigger orders after their plain ones: none here.
        if (futures) {
            const std::string settle = path.substr(0, path.rfind('/'));  // "/api/v4/futures/usdt"
            mocks.gate.serve_list(settle + "/price_orders", {}, Paging::Offset, 1000);
        }
    };
}

/// KuCoin's spot books, one per trade type: a list reads the book its "tradeType" names (TRADE
/// when none), these orders resting in `trade_type`'s.
std::function<void(korvane_test::EveryMarket&, std::size_t)> kucoin_orders(std::string trade_type) {
    return [=](korvane_test::EveryMarket& mocks, std::size_t count) {
        std::vector<std::string> items = records(count, [&](std::size_t i) {
            return korvane_test::kucoin_spot_order(fmt::format("k{}", i), "BTC-USDT", fmt::format("c{}", i), "30000",
                                                   "1", trade_type);
        });
        mocks.kucoin.route("GET", "/api/v1/orders", [items, trade_type](const RecordedRequest& request) {
            const auto query = korvane_test::query_params(request.target);
            const auto asked = query.find("tradeType");
            const bool book = (asked == query.end() ? "TRADE" : asked->second) == trade_type;
            return korvane_test::kucoin_page(book ? items : std::vector<std::string>{}, query);
        });
    };
}

const std::vector<PagedList>& paged_lists() {
    static const std::vector<PagedList> rows{
        // Bybit: 20 a page by default, the next page named by "nextPageCursor".
        {Exchange::BybitSpot, 25, "/v5/order/realtime", bybit_orders("spot", "BTCUSDT"),
         ExtraParams{{"cursor", "page_args=20"}}, 5},
        {Exchange::BybitSpotMargin, 25, "/v5/order/realtime", bybit_orders("spot", "BTCUSDT")},
        {Exchange::BybitInverse, 25, "/v5/order/realtime", bybit_orders("inverse", "BTCUSD")},
        {Exchange::BybitLinear, 45, "/v5/order/realtime", bybit_orders("linear", "BTCUSDT")},
        {Exchange::BybitOption, 45, "/v5/order/realtime", bybit_orders("option", "BTC-5JAN25-100000-C")},
        // OKX: 100 a page, newest first, the next page the orders older than the last ("after").
        {Exchange::OkxSpot, 150, "/api/v5/trade/orders-pending", okx_orders("SPOT", "BTC-USDT", "cash")},
        {Exchange::OkxSpotMargin, 150, "/api/v5/trade/orders-pending", okx_orders("MARGIN", "BTC-USDT", "cross")},
        {Exchange::OkxLinear, 150, "/api/v5/trade/orders-pending", okx_orders("SWAP", "BTC-USDT-SWAP", "cross"),
         ExtraParams{{"limit", "30"}, {"after", "7000000000000009999"}}, 30},
        {Exchange::OkxInverse, 150, "/api/v5/trade/orders-pending", okx_orders("SWAP", "BTC-USD-SWAP", "cross")},
        {Exchange::OkxOption, 150, "/api/v5/trade/orders-pending",
         okx_orders("OPTION", "BTC-USD-240628-60000-C", "cross")},
        // KuCoin: 50 a page, "currentPage" of "totalPage".
        {Exchange::KucoinSpot, 60, "/api/v1/orders", kucoin_orders("TRADE")},
        {Exchange::KucoinSpotMargin, 60, "/api/v1/orders", kucoin_orders("MARGIN_TRADE")},
        // Gate.io: 100 a page, by page number (spot) or by offset (futures).
        {Exchange::GateIoSpot, 130, "/api/v4/spot/orders", gate_orders("/api/v4/spot/orders", "BTC_USDT", false),
         ExtraParams{{"page", "2"}}, 30},
        {Exchange::GateIoSpotMargin, 130, "/api/v4/spot/orders", gate_orders("/api/v4/spot/orders", "BTC_USDT", false)},
        {Exchange::GateIoLinear, 130, "/api/v4/futures/usdt/orders",
         gate_orders("/api/v4/futures/usdt/orders", "BTC_USDT", true), ExtraParams{{"offset", "120"}}, 10},
        {Exchange::GateIoInverse, 130, "/api/v4/futures/btc/orders",
         gate_orders("/api/v4/futures/btc/orders", "BTC_USD", true)},
        {Exchange::GateIoOption, 130, "/api/v4/options/orders",
         [](korvane_test::EveryMarket& mocks, std::size_t count) {
             mocks.gate.serve_list("/api/v4/options/orders", records(count, [](std::size_t i) {
                 return korvane_test::gateio_option_order(std::to_string(1000 + i), "BTC_USDT-20240329-50000-C");
             }), korvane_test::GateIoMock::Paging::Offset);
         }},
    };
    return rows;
}

const Market& market_of(Exchange exchange) {
    for (const Market& market : markets())
        if (market.exchange == exchange) return market;
    throw std::logic_error("no such market");
}

// A list longer than a page is read to its last page, each order once; a caller that names a
// page gets that page alone.
TEST_F(OutcomeRowsTest, AListLongerThanAPageIsReadToItsLastPage) {
    build_every_client();
    for (const PagedList& row : paged_lists()) {
        SCOPED_TRACE(std::string(zv_core::enum_name(row.exchange)) + " listing " + std::to_string(row.count));
        row.fill(*this, row.count);
        const Market& market = market_of(row.exchange);
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        auto listed = *runner.run(wrapped(client(row.exchange).get_open_orders(market.pair, market.extra)));
        ASSERT_TRUE(listed) << listed.error().to_string();
        std::set<std::string> ids;
        for (const auto& order : *listed) ids.insert(order.exchange_order_id.value);
        EXPECT_EQ(listed->size(), row.count);
        EXPECT_EQ(ids.size(), row.count) << "an order listed twice";
        if (!row.named_page) continue;
        ExtraParams extra = market.extra.value_or(ExtraParams{});
        for (const auto& [key, value] : *row.named_page) extra[key] = value;
        auto page = *runner.run(wrapped(client(row.exchange).get_open_orders(market.pair, extra)));
        ASSERT_TRUE(page) << page.error().to_string();
        EXPECT_EQ(page->size(), row.named_page_orders) << "the page named alone";
    }
}

// A list whose exchange keeps answering full pages, each naming a next one, fails naming the
// market once the bound is reached: never a list cut short.
TEST_F(OutcomeRowsTest, AListThatNeverEndsFailsNamingTheMarket) {
    build_every_client();
    std::size_t asked = 0;
    bybit.route("/v5/order/realtime", [&](const RecordedRequest&) {
        const std::size_t page = asked++;
        std::vector<std::string> list = records(20, [&](std::size_t i) {
            return korvane_test::bybit_open_order("BTCUSDT", fmt::format("o{}-{}", page, i), "");
        });
        return MockReply::text(200, korvane_test::bybit_ok(fmt::format(
                                        R"({{"category":"spot","list":[{}],"nextPageCursor":"page_args={}"}})",
                                        korvane_test::joined(list), page + 1)));
    });
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
    auto listed =
        *runner.run(wrapped(client(Exchange::BybitSpot).get_open_orders(CurrencyPair("BTC", "USDT"), std::nullopt)));
    ASSERT_FALSE(listed) << listed->size() << " orders listed";
    EXPECT_EQ(listed.error().to_string(),
              "An error occurred while calling the exchange's rest API: Unable to list every open order of BybitSpot: "
              "more than 100 pages, the list would be incomplete");
    EXPECT_EQ(asked, 100u);
}

/// A cancel-all whose exchange answers each order it reached: the answer when every order was
/// cancelled, and when one ("1002") was not.
struct CancelAllAnswers {
    Exchange exchange;
    std::function<MockReply(const RecordedRequest&, bool every_order_cancelled)> answer;
};

MockReply bybit_cancel_all(const RecordedRequest&, bool cancelled) {
    return MockReply::text(200, korvane_test::bybit_ok(fmt::format(
                                    R"({{"list":[{{"orderId":"1002","orderLinkId":"l2"}}],"success":"{}"}})",
                                    cancelled ? "1" : "0")));
}

MockReply gate_cancel_all(const RecordedRequest& request, bool cancelled) {
    if (request.method == "GET") return MockReply::text(200, "[]");
    return MockReply::text(200, fmt::format(R"([{{"id":"1001","succeeded":true}},{{"id":"1002","succeeded":{}{}}}])",
                                            cancelled ? "true" : "false",
                                            cancelled ? "" : R"(,"label":"ORDER_NOT_FOUND","message":"Order not found")"));
}

std::function<MockReply(const RecordedRequest&, bool)> okx_cancel_all(std::string inst_type, std::string inst_id) {
    return [=](const RecordedRequest& request, bool cancelled) {
        const std::string path = korvane_test::target_path(request.target);
        if (path == "/api/v5/trade/orders-pending") {
            korvane_test::OkxBookOrder order = okx_limit_order(inst_type, inst_id, "cross");
            order.ord_id = "1002";
            return MockReply::text(200, korvane_test::okx_ok("[" + order.json() + "]"));
        }
        if (request.method == "GET") return MockReply::text(200, korvane_test::okx_ok("[]"));
        if (cancelled)
            return MockReply::text(
                200, korvane_test::okx_ok(R"([{"ordId":"1002","clOrdId":"","sCode":"0","sMsg":""}])"));
        // A batch whose every entry failed is code "1" ("2" is one partly taken).
        return MockReply::text(200, R"({"code":"1","msg":"All operations failed","data":[{"ordId":"1002","clOrdId":"",)"
                                    R"("sCode":"50001","sMsg":"Service temporarily unavailable"}]})");
    };
}

// A cancel-all is done only when the exchange's answer says every order it reached was
// cancelled; an answer naming an order it did not cancel fails, naming that order. (Binance and
// KuCoin answer a cancel-all without a verdict per order: no such row.)
TEST_F(OutcomeRowsTest, ACancelAllIsDoneOnlyWhenEveryOrderItReachedWasCancelled) {
    build_every_client();
    const CancelAllAnswers rows[] = {
        {Exchange::BybitSpot, bybit_cancel_all},
        {Exchange::BybitSpotMargin, bybit_cancel_all},
        {Exchange::BybitLinear, bybit_cancel_all},
        {Exchange::BybitInverse, bybit_cancel_all},
        {Exchange::BybitOption, bybit_cancel_all},
        {Exchange::GateIoSpot, gate_cancel_all},
        {Exchange::GateIoSpotMargin, gate_cancel_all},
        {Exchange::GateIoLinear, gate_cancel_all},
        {Exchange::GateIoOption, gate_cancel_all},
        {Exchange::OkxSpot, okx_cancel_all("SPOT", "BTC-USDT")},
        {Exchange::OkxSpotMargin, okx_cancel_all("MARGIN", "BTC-USDT")},
        {Exchange::OkxLinear, okx_cancel_all("SWAP", "BTC-USDT-SWAP")},
        {Exchange::OkxInverse, okx_cancel_all("SWAP", "BTC-USD-SWAP")},
        {Exchange::OkxOption, okx_cancel_all("OPTION", "BTC-USD-240628-60000-C")},
    };
    for (const CancelAllAnswers& row : rows) {
        for (const bool cancelled : {true, false}) {
            SCOPED_TRACE(fmt::format("{} answering every order {}", zv_core::enum_name(row.exchange),
                                     cancelled ? "cancelled" : "but 1002 cancelled"));
            answer_everything_with([answer = row.answer, cancelled](const RecordedRequest& request) { return answer(request, cancelled); });
            const Outcome outcome = run_call(market_of(row.exchange), Call::CancelAll);
            EXPECT_EQ(outcome.done, cancelled) << outcome.text;
            if (!cancelled) EXPECT_NE(outcome.text.find("1002"), std::string::npos) << outcome.text;
        }
    }
}

// A cancel-all with nothing open is done wherever the exchange answers it so: Binance spot
// refuses it as "Unknown order sent.", Bybit lists no order, Gate.io answers an empty list, and
// OKX has nothing pending to cancel.
TEST_F(OutcomeRowsTest, ACancelAllWithNothingOpenIsDone) {
    build_every_client();
    struct Row {
        Exchange exchange;
        korvane_test::MockHandler answer;
    };
    const auto bybit = [](const RecordedRequest&) {
        return MockReply::text(200, korvane_test::bybit_ok(R"({"list":[],"success":"1"})"));
    };
    const auto gate = [](const RecordedRequest&) { return MockReply::text(200, "[]"); };
    const auto okx = [](const RecordedRequest&) { return MockReply::text(200, korvane_test::okx_ok("[]")); };
    const Row rows[] = {
        {Exchange::BinanceSpot,
         [](const RecordedRequest&) { return MockReply::text(400, R"({"code":-2011,"msg":"Unknown order sent."})"); }},
        {Exchange::BybitSpot, bybit},   {Exchange::BybitLinear, bybit}, {Exchange::BybitInverse, bybit},
        {Exchange::GateIoSpot, gate},   {Exchange::GateIoLinear, gate}, {Exchange::GateIoOption, gate},
        {Exchange::OkxSpot, okx},       {Exchange::OkxLinear, okx},     {Exchange::OkxOption, okx},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(zv_core::enum_name(row.exchange));
        answer_everything_with(row.answer);
        const Outcome outcome = run_call(market_of(row.exchange), Call::CancelAll);
        EXPECT_TRUE(outcome.done) << outcome.text;
    }
}

// A replace that cancels and places again (Bybit spot), its cancel taken and its placement refused
// or left unanswered, fails naming the cancelled order: the caller knows it no longer rests, and
// an unanswered placement stays of unknown fate.
TEST_F(OutcomeRowsTest, AReplaceThatCancelledButDidNotPlaceNamesTheCancelledOrder) {
    build_every_client();
    for (const Exchange exchange : {Exchange::BybitSpot, Exchange::BybitSpotMargin}) {
        for (const bool answered : {true, false}) {
            SCOPED_TRACE(fmt::format("{}, placement {}", zv_core::enum_name(exchange), answered ? "refused" : "unanswered"));
            answer_everything_with([answered](const RecordedRequest& request) {
                const std::string path = korvane_test::target_path(request.target);
                if (path == "/v5/order/cancel")
                    return MockReply::text(200, korvane_test::bybit_ok(R"({"orderId":"42","orderLinkId":""})"));
                if (!answered) return MockReply::dropped();
                return MockReply::text(200, korvane_test::bybit_error(170131, "Insufficient balance."));
            });
            const Outcome outcome = run_call(market_of(exchange), Call::Replace);
            EXPECT_FALSE(outcome.done);
            EXPECT_NE(outcome.text.find("Order 42 was cancelled"), std::string::npos) << outcome.text;
            if (!answered) {
                ASSERT_TRUE(outcome.kind) << outcome.text;
                EXPECT_TRUE(*outcome.kind == Kind::Send || *outcome.kind == Kind::Timeout) << outcome.text;
            }
        }
    }
}

/// Where a market's placement goes and where its look-up by client id goes: the look-up's query
/// with its time stamp and signature masked ("timestamp=<>", "signature=<>").
struct LookUpRoute {
    std::string placement_method, placement_path;
    std::string look_up_method, look_up_path, look_up_query;
    std::string look_up_body = "";
};

/// The look-up of the table's order (client id "c1") on the markets that look placements up.
std::optional<LookUpRoute> look_up_route(Exchange exchange) {
    switch (exchange) {
        // KuCoin: spot and spot-margin orders by their client id in the path; futures orders,
        // stops included, by "clientOid".
        case Exchange::KucoinSpot:
            return LookUpRoute{"POST", "/api/v1/orders", "GET", "/api/v1/order/client-order/c1", ""};
        case Exchange::KucoinSpotMargin:
            return LookUpRoute{"POST", "/api/v1/margin/order", "GET", "/api/v1/order/client-order/c1", ""};
        case Exchange::KucoinLinear:
        case Exchange::KucoinInverse:
            return LookUpRoute{"POST", "/api/v1/orders", "GET", "/api/v1/orders/byClientOid", "clientOid=c1"};
        // Bitmart spot: its v4 query by "clientOrderId", a signed POST
        // (developer-pro.bitmart.com/en/spot, "Query Order By clientOrderId").
        case Exchange::BitmartSpot:
            return LookUpRoute{"POST", "/spot/v2/submit_order", "POST", "/spot/v4/query/client-order", "",
                               R"({"clientOrderId":"c1"})"};
        // MEXC spot: on Binance's spot paths, by "origClientOrderId".
        case Exchange::MexcSpot:
            return LookUpRoute{"POST", "/api/v3/order", "GET", "/api/v3/order",
                               "origClientOrderId=c1&symbol=BTCUSDT&timestamp=<>&signature=<>"};
        // MEXC's contract markets: by the client id, as "externalOid", in the path.
        case Exchange::MexcLinear:
            return LookUpRoute{"POST", "/api/v1/private/order/submit", "GET",
                               "/api/v1/private/order/external/BTC_USDT/c1", ""};
        case Exchange::MexcInverse:
            return LookUpRoute{"POST", "/api/v1/private/order/submit", "GET",
                               "/api/v1/private/order/external/BTC_USD/c1", ""};
        // Bitmart futures: the pair's open orders, then (holding none) its order history, for the
        // client id; Bitmart's order detail asks by its own id alone.
        case Exchange::BitmartLinear:
            return LookUpRoute{"POST", "/contract/private/submit-order", "GET", "/contract/private/get-open-orders",
                               "limit=100&symbol=BTCUSDT"};
        default: return std::nullopt;
    }
}

/// `record` with its first `from` made `to`.
std::string with_replaced(std::string record, std::string_view from, std::string_view to) {
    const auto at = record.find(from);
    if (at == std::string::npos) throw std::logic_error("no " + std::string(from) + " in " + record);
    return record.replace(at, from.size(), to);
}

/// A creation time, in milliseconds, after any placement a table sends: a record made then was
/// made after its placement was sent. `later_seconds` is that time in whole seconds, as the
/// records that count in seconds give it.
constexpr std::string_view later_time = "4102444800000";
constexpr std::string_view later_seconds = "4102444800";
/// later_time as an RFC 3339 text, as a Zoomex record may give it.
constexpr std::string_view later_text = "2100-01-01T00:00:00Z";

/// `record` with each `from` made `to`, in turn.
std::string with_replaced(std::string record, std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
    for (const auto& [from, to] : changes) record = with_replaced(std::move(record), from, to);
    return record;
}

/// `record` with its creation time `from` made `to_pattern` of later_time ("{}" stands for it):
/// made after the table's placement was sent.
std::string made_later(std::string record, std::string_view from, std::string_view to_pattern) {
    return with_replaced(std::move(record), from, fmt::format(fmt::runtime(to_pattern), later_time));
}

/// A Gate.io record made after the table's placement was sent: a spot order's "create_time_ms"
/// made later_time, any other's "create_time" (seconds, with a fraction on futures orders)
/// later_seconds, its fraction kept.
std::string gate_made_later(std::string record) {
    static const std::regex millis(R"("create_time_ms":[0-9]+)");
    static const std::regex seconds(R"("create_time":[0-9]+)");
    if (std::regex_search(record, millis))
        return std::regex_replace(record, millis, fmt::format(R"("create_time_ms":{})", later_time),
                                  std::regex_constants::format_first_only);
    if (!std::regex_search(record, seconds)) throw std::logic_error("no creation time in " + record);
    return std::regex_replace(record, seconds, fmt::format(R"("create_time":{})", later_seconds),
                              std::regex_constants::format_first_only);
}

/// Binance's record of a spot order, made the table's: a buy of 1 at 30000, made after it was sent.
std::string binance_spot_table_order(unsigned long long order_id) {
    return with_replaced(korvane_test::binance_spot_order_json(order_id, "LIMIT"),
                         {{R"("side":"SELL")", R"("side":"BUY")"},
                          {R"("origQty":"0.50000")", R"("origQty":"1")"},
                          {R"("time":1,)", fmt::format(R"("time":{},)", later_time)}});
}

/// Binance's record of a USD-M order, made the
/// table's: a buy of 1 at 30000, made after it was sent.
std::string binance_linear_table_order(unsigned long long order_id) {
    return with_replaced(korvane_test::binance_linear_order_json(order_id, "LIMIT", "BUY", "c1"),
                         {{R"("origQty":"0.001")", R"("origQty":"1")"},
                          {R"("time":1566818724710)", fmt::format(R"("time":{})", later_time)}});
}

/// What the exchange answers the look-up with when it holds the table's order "c1", placed as
/// order 7001: its order record, as it documents it.
MockReply signed_found_reply(Exchange exchange) {
    switch (exchange) {
        case Exchange::KucoinSpot:
        case Exchange::KucoinSpotMargin: {
            const std::string order = korvane_test::kucoin_spot_order(
                "7001", "BTC-USDT", "c1", "30000", "1", exchange == Exchange::KucoinSpot ? "TRADE" : "MARGIN_TRADE");
            return MockReply::text(200, korvane_test::kucoin_ok(made_later(order, R"("createdAt":1700000000000)",
                                                                           R"("createdAt":{})")));
        }
        case Exchange::KucoinLinear:
        case Exchange::KucoinInverse: {
            // A linear size is in contracts: 1 BTC is 1000 contracts of 0.001.
            const bool linear = exchange == Exchange::KucoinLinear;
            return MockReply::text(
                200, korvane_test::kucoin_ok(fmt::format(
                         R"({{"id":"7001","symbol":"{}","type":"limit","side":"buy","price":"30000","size":{},)"
                         R"("value":"0","dealValue":"0","dealSize":0,"stp":"","stop":"","stopPriceType":"",)"
                         R"("stopTriggered":false,"stopPrice":null,"timeInForce":"GTC","postOnly":false,)"
                         R"("hidden":false,"iceberg":false,"leverage":"5","forceHold":false,"closeOrder":false,)"
                         R"("visibleSize":null,"clientOid":"c1","remark":null,"tags":null,"isActive":true,)"
                         R"("cancelExist":false,"createdAt":4102444800000,"updatedAt":4102444800000,"endAt":null,)"
                         R"("orderTime":1700000000000000000,"settleCurrency":"{}","status":"open",)"
                         R"("filledValue":"0","filledSize":0,"reduceOnly":false}})",
                         linear ? "XBTUSDTM" : "XBTUSDM", linear ? 1000 : 1, linear ? "USDT" : "XBT")));
        }
        case Exchange::MexcSpot:
            return MockReply::text(
                200, R"({"symbol":"BTCUSDT","orderId":"7001","orderListId":-1,"clientOrderId":"c1","price":"30000",)"
                     R"("origQty":"1","executedQty":"0","cummulativeQuoteQty":"0","status":"NEW","timeInForce":null,)"
                     R"("type":"LIMIT","side":"BUY","stopPrice":null,"icebergQty":null,"time":4102444800000,)"
                     R"("updateTime":1707671871000,"isWorking":true,"origQuoteOrderQty":"30000"})");
        case Exchange::BitmartSpot:
            return MockReply::text(200, korvane_test::bitmart_ok(made_later(
                                            korvane_test::bitmart_spot_order("7001", "c1", "buy", "limit", "30000", "1"),
                                            R"("createTime":"1700000000000")", R"("createTime":"{}")")));
        // A linear order of 1 BTC is 10000 contracts of 0.0001.
        case Exchange::MexcLinear:
            return MockReply::text(200, korvane_test::mexc_ok(korvane_test::mexc_contract_order_json(
                                            "7001", "BTC_USDT", "10000", 1, 1, "c1", "30000", 2, later_time)));
        case Exchange::MexcInverse:
            return MockReply::text(200, korvane_test::mexc_ok(korvane_test::mexc_contract_order_json(
                                            "7001", "BTC_USD", "1", 1, 1, "c1", "30000", 2, later_time)));
        // 1 BTC is 1000 contracts of 0.001; side 1 buys to open a long.
        case Exchange::BitmartLinear:
            return MockReply::text(200, korvane_test::bitmart_ok(
                                            "[" +
                                            made_later(korvane_test::bitmart_futures_order("7001", "c1"),
                                                       R"("create_time":1700000000000)", R"("create_time":{})") +
                                            "]"));
        default: throw std::logic_error("no look-up on this market");
    }
}

/// What KuCoin answers the look-up with when it holds no order under "c1" (the MEXC mock says so
/// itself).
MockReply kucoin_holds_nothing() { return MockReply::text(200, korvane_test::kucoin_ok("null")); }

/// What Bitmart answers the look-up of a client id it holds no order under: on spot code 50005,
/// on futures an empty list (of open orders, then of the order history).
MockReply bitmart_holds_nothing(Exchange exchange) {
    if (exchange == Exchange::BitmartSpot)
        return MockReply::text(400, korvane_test::bitmart_error(50005, "Order not found"));
    return MockReply::text(200, korvane_test::bitmart_ok("[]"));
}

/// What the exchange answers a look-up it refuses with.
MockReply refused_reply(Exchange exchange) {
    if (exchange == Exchange::MexcLinear || exchange == Exchange::MexcInverse)
        return MockReply::text(200, korvane_test::mexc_refusal(602, "Signature verification failed!"));
    if (zv_core::enum_name(exchange).starts_with("Bitmart"))
        return MockReply::text(401, korvane_test::bitmart_error(30007, "Header X-BM-TIMESTAMP range. Within a minute"));
    if (zv_core::enum_name(exchange).starts_with("Kucoin"))
        return MockReply::text(401, korvane_test::kucoin_error("400005", "Invalid KC-API-SIGN"));
    return MockReply::text(
        400, korvane_test::binance_error(-1021, "Timestamp for this request is outside of the recvWindow."));
}

/// How a market looks a placement up by its client id: the path and query of the look-up, a GET
/// (its time stamp and signature masked: masked_query), the answer its exchange gives when it
/// holds the order, under `exchange_id`, and the one it gives when it holds none, each in the
/// exchange's own form.
struct LookUp {
    std::string path;
    std::string query;
    MockReply found;
    MockReply none;
    std::string exchange_id;
    /// The reads of `path` a placement makes before it is sent (Bybit copy trading lists its
    /// orders first, for the filled ones it closes), each answered as the look-up is.
    std::size_t reads_before = 0;
    /// The reads of `path` a look-up makes when `path` holds nothing under the id (Bybit reads
    /// its open orders, then its recent closed ones, both at /v5/order/realtime).
    std::size_t reads_of_none = 1;
    /// The lists a look-up reads beside `path`, which hold nothing here (a Gate.io futures order
    /// found is checked against the trigger orders of its text).
    std::vector<std::string> empty_lists = {};
    /// The services a look-up asks beside `path`, which hold nothing under the id and answer as
    /// `path` does then (a Binance futures order found is checked against the stops of its
    /// client id in the algo service).
    std::vector<std::string> holding_none = {};
    /// The answer to `request` when it reads one of empty_lists (an empty list) or of
    /// holding_none (`none`).
    std::optional<MockReply> empty_list(const RecordedRequest& request) const {
        if (request.method != "GET") return std::nullopt;
        const std::string read = korvane_test::target_path(request.target);
        for (const std::string& list : empty_lists)
            if (read == list) return MockReply::text(200, "[]");
        for (const std::string& service : holding_none)
            if (read == service) return none;
        return std::nullopt;
    }
};

/// `record` naming the order `to` where it names `from`: each occurrence of `from` that is no part
/// of a longer name or number.
std::string with_order_id(std::string record, const std::string& from, const std::string& to) {
    const auto part_of_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t at = record.find(from); at != std::string::npos; at = record.find(from, at)) {
        const std::size_t end = at + from.size();
        if ((at > 0 && part_of_name(record[at - 1])) || (end < record.size() && part_of_name(record[end]))) {
            at = end;
            continue;
        }
        record.replace(at, from.size(), to);
        at += to.size();
    }
    return record;
}

/// `look_up` finding the order `id` under the client id in place of its own. A client reports
/// an order placed for one placement alone: each placement a table repeats on one client finds an
/// order of its own.
LookUp finding(LookUp look_up, const std::string& id) {
    look_up.found.body = with_order_id(look_up.found.body, look_up.exchange_id, id);
    look_up.exchange_id = id;
    return look_up;
}

LookUp binance_look_up(std::string path, std::string query, std::string found,
                       std::string_view not_found = "Order does not exist.") {
    return {std::move(path), std::move(query), MockReply::text(200, std::move(found)),
            MockReply::text(400, korvane_test::binance_error(-2013, not_found)), "41"};
}

LookUp bybit_look_up(std::string_view category, std::string_view symbol) {
    std::string query = fmt::format("category={}&orderLinkId=c1&symbol={}", category, symbol);
    const auto list = [&](std::string orders) {
        return MockReply::text(200, korvane_test::bybit_ok(fmt::format(
                                        R"({{"category":"{}","list":[{}],"nextPageCursor":""}})", category, orders)));
    };
    const std::string order = with_replaced(korvane_test::bybit_open_order(symbol, "o41", "c1"),
                                            {{R"("price":"1500")", R"("price":"30000")"},
                                             {R"("qty":"0.5")", R"("qty":"1")"},
                                             {R"("createdTime":"1700000000000")", fmt::format(R"("createdTime":"{}")", later_time)}});
    return {"/v5/order/realtime", std::move(query), list(order), list(""), "o41", 0, 2};
}

/// Bybit copy trading's look-up of the table's order: its order list by "orderLinkId", on the pair.
/// The order is new, so the list the placement reads first gives no filled order to close.
LookUp bybit_copy_trade_look_up() {
    const auto list = [](std::string orders) {
        return MockReply::text(200, korvane_test::bybit_ok(R"({"list":[)" + orders + "]}"));
    };
    const std::string order =
        R"({"orderId":"o41","orderLinkId":"c1","symbol":"BTCUSDT","price":"30000","qty":"1","side":"Buy",)"
        R"("isIsolated":false,"leverage":"10","leavesQty":"1","leavesValue":"30000","cumExecValue":"0",)"
        R"("cumExecFee":"0","timeInForce":"GoodTillCancel","copyTradeOrderStatus":"New","takeProfit":"",)"
        R"("stopLoss":"","tpTriggerBy":"","slTriggerBy":"","createdTime":"4102444800000","updatedTime":"4102444800000"})";
    return {"/contract/v3/private/copytrading/order/list", "orderLinkId=c1&symbol=BTCUSDT", list(order), list(""), "o41",
            1};
}

/// OKX's look-up of the table's order, `contracts` the size the placement sent.
LookUp okx_look_up(std::string inst_type, std::string inst_id, std::string td_mode, std::string contracts = "1") {
    std::string query = "clOrdId=c1&instId=" + inst_id;
    korvane_test::OkxBookOrder order = okx_limit_order(std::move(inst_type), std::move(inst_id), std::move(td_mode));
    order.sz = std::move(contracts);
    order.ord_id = "7000000000000000041";
    order.cl_ord_id = "c1";
    order.c_time = std::string(later_time);
    return {"/api/v5/trade/order", std::move(query), MockReply::text(200, korvane_test::okx_ok("[" + order.json() + "]")),
            MockReply::text(200, R"({"code":"51603","msg":"Order does not exist","data":[]})"), order.ord_id};
}

/// Gate.io answers an order asked by its text while it rests (and a while after it ends), and
/// refuses one it does not hold with 404 ORDER_NOT_FOUND.
LookUp gate_look_up(std::string path, std::string query, std::string found) {
    return {std::move(path), std::move(query),
            MockReply::text(200, gate_made_later(with_replaced(std::move(found), "\"text\":\"t-1041\"", "\"text\":\"t-c1\""))),
            MockReply::text(404, R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})"), "1041"};
}

/// Zoomex's linear list asks by "order_link_id"; its inverse list documents no such key, and is
/// listed whole, every status, 50 a page.
LookUp zoomex_look_up(std::string path, std::string_view symbol, std::string order) {
    const std::string by = path.ends_with("/usdt") ? "order_link_id=c1" : "limit=50";
    return {std::move(path), fmt::format("api_key=key&{}&recv_window=1500&symbol={}&timestamp=<>&sign=<>", by, symbol),
            MockReply::text(200, korvane_test::zoomex_ok(R"({"data":[)" + order + "]}")),
            MockReply::text(200, korvane_test::zoomex_ok(R"({"data":[]})")), "o41"};
}

/// The look-up of each market whose client looks a placement up by its client id; none for a
/// market whose exchange offers no such look-up (or whose client does not make it).
std::optional<LookUp> found_reply(Exchange exchange) {
    const std::string gate_spot_query = "account=cross_margin&currency_pair=BTC_USDT";
    const std::string binance_query = "origClientOrderId=c1&symbol=BTCUSDT&timestamp=<>&signature=<>";
    switch (exchange) {
        // Binance: the order service of the market, by "origClientOrderId" ("clientOrderId" for options).
        case Exchange::BinanceSpot:
            return binance_look_up("/api/v3/order", binance_query, binance_spot_table_order(41));
        case Exchange::BinanceSpotMargin:
            return binance_look_up("/sapi/v1/margin/order", "isIsolated=FALSE&" + binance_query, binance_spot_table_order(41));
        case Exchange::BinanceLinear: {
            LookUp look_up = binance_look_up("/fapi/v1/order", binance_query, binance_linear_table_order(41));
            look_up.holding_none = {"/fapi/v1/algoOrder"};
            return look_up;
        }
        case Exchange::BinanceInverse: {
            LookUp look_up = binance_look_up("/dapi/v1/order", "origClientOrderId=c1&symbol=BTCUSD_PERP&timestamp=<>&signature=<>", with_replaced(korvane_test::binance_inverse_order_json(41, "BTCUSD_PERP"),
                                                 {{R"("origQty":"10")", R"("origQty":"1")"},
                                                  {R"("time":1,)", fmt::format(R"("time":{},)", later_time)}}));
            look_up.holding_none = {"/dapi/v1/algoOrder"};
            return look_up;
        }
        case Exchange::BinanceOption:
            return binance_look_up("/eapi/v1/order", "clientOrderId=c1&symbol=BTC-240628-60000-C&timestamp=<>&signature=<>",
                                   with_replaced(korvane_test::binance_option_order_json(41, "BTC-240628-60000-C", false),
                                                 {{R"("clientOrderId":"o1")", R"("clientOrderId":"c1")"},
                                                  {R"("price":"100")", R"("price":"30000")"},
                                                  {R"("quantity":"1.23")", R"("quantity":"1")"},
                                                  {R"("createTime":1592465880683)", fmt::format(R"("createTime":{})", later_time)}}),
                                   "Order does not exist");
        // Bybit: the realtime order list, by "orderLinkId" (its open orders, then its recent
        // closed ones), then its order history.
        case Exchange::BybitSpot: return bybit_look_up("spot", "BTCUSDT");
        case Exchange::BybitSpotMargin: return bybit_look_up("spot", "BTCUSDT");
        case Exchange::BybitLinear: return bybit_look_up("linear", "BTCUSDT");
        case Exchange::BybitInverse: return bybit_look_up("inverse", "BTCUSD");
        case Exchange::BybitOption: return bybit_look_up("option", "BTC-5JAN25-100000-C");
        case Exchange::BybitCopyTrade: return bybit_copy_trade_look_up();
        // OKX: the order's details, by "clOrdId".
        case Exchange::OkxSpot: return okx_look_up("SPOT", "BTC-USDT", "cash");
        case Exchange::OkxSpotMargin: return okx_look_up("MARGIN", "BTC-USDT", "cross");
        case Exchange::OkxLinear: return okx_look_up("SWAP", "BTC-USDT-SWAP", "cross", "100");
        case Exchange::OkxInverse: return okx_look_up("SWAP", "BTC-USD-SWAP", "cross");
        case Exchange::OkxOption: return okx_look_up("OPTION", "BTC-USD-240628-60000-C", "cross", "10");
        // Gate.io: the order asked by its text; an option order, asked by its exchange id
        // alone, is looked for in the contract's list.
        case Exchange::GateIoSpot:
            return gate_look_up("/api/v4/spot/orders/t-c1", gate_spot_query, korvane_test::gateio_spot_order("1041", "BTC_USDT"));
        case Exchange::GateIoSpotMargin:
            return gate_look_up("/api/v4/spot/orders/t-c1", gate_spot_query, korvane_test::gateio_spot_order("1041", "BTC_USDT"));
        case Exchange::GateIoLinear: {
            LookUp look_up = gate_look_up("/api/v4/futures/usdt/orders/t-c1", "",
                                          with_replaced(korvane_test::gateio_futures_order("1041", "BTC_USDT"),
                                                        R"("size":10,"left":10)", R"("size":10000,"left":10000)"));
            look_up.empty_lists = {"/api/v4/futures/usdt/price_orders"};
            return look_up;
        }
        case Exchange::GateIoInverse: {
            LookUp look_up = gate_look_up("/api/v4/futures/btc/orders/t-c1", "",
                                          with_replaced(korvane_test::gateio_futures_order("1041", "BTC_USD"),
                                                        R"("size":10,"left":10)", R"("size":100,"left":100)"));
            look_up.empty_lists = {"/api/v4/futures/btc/price_orders"};
            return look_up;
        }
        case Exchange::GateIoOption: {
            const std::string order = gate_made_later(
                with_replaced(korvane_test::gateio_option_order("1041", "BTC_USDT-20240329-50000-C", 100),
                              {{"\"t-abc\"", "\"t-c1\""}, {R"("price":"12.5")", R"("price":"30000")"}}));
            return LookUp{"/api/v4/options/orders", "contract=BTC_USDT-20240329-50000-C&status=open", MockReply::text(200, "[" + order + "]"), MockReply::text(200, "[]"),
                          "1041"};
        }
        // Zoomex: the market's order list, by "orderLinkId"; its creation, in no documented form,
        // given in milliseconds on the linear market and as an RFC 3339 text on the inverse one.
        case Exchange::ZoomexLinear:
            return zoomex_look_up("/private/v1/order/list/usdt", "BTCUSDT",
                                  made_later(with_replaced(zoomex_test::linear_open_order("o41"),
                                                           {{R"("order_link_id":"c")", R"("order_link_id":"c1")"},
                                                            {R"("reduce_only":true)", R"("reduce_only":false)"},
                                                            {R"("price":"27000")", R"("price":"30000")"},
                                                            {R"("qty":"0.5")", R"("qty":"1")"}}),
                                             R"("created_time":"t")", R"("created_time":"{}")"));
        case Exchange::ZoomexInverse:
            return zoomex_look_up("/private/v1/order/list/inverse", "BTCUSD",
                                  with_replaced(zoomex_test::inverse_open_order("o41", "c1"),
                                                {{R"("price":"27000")", R"("price":"30000")"},
                                                 {R"("created_at":"t")", fmt::format(R"("created_at":"{}")", later_text)}}));
        // KuCoin: spot and spot-margin orders by the client id in the path; futures orders,
        // stops included, by "clientOid".
        case Exchange::KucoinSpot:
        case Exchange::KucoinSpotMargin:
        case Exchange::KucoinLinear:
        case Exchange::KucoinInverse: {
            const LookUpRoute route = *look_up_route(exchange);
            return LookUp{route.look_up_path, route.look_up_query, signed_found_reply(exchange), kucoin_holds_nothing(),
                          "7001"};
        }
        case Exchange::MexcLinear:
        case Exchange::MexcInverse: {
            const LookUpRoute route = *look_up_route(exchange);
            return LookUp{route.look_up_path, route.look_up_query, signed_found_reply(exchange),
                          MockReply::text(200, korvane_test::mexc_ok("null")), "7001"};
        }
        case Exchange::BitmartSpot:
        case Exchange::BitmartLinear: {
            const LookUpRoute route = *look_up_route(exchange);
            return LookUp{route.look_up_path, route.look_up_query, signed_found_reply(exchange),
                          bitmart_holds_nothing(exchange), "7001"};
        }
        case Exchange::MexcSpot: {
            const LookUpRoute route = *look_up_route(exchange);
            LookUp look_up = binance_look_up(route.look_up_path, route.look_up_query, "");
            look_up.found = signed_found_reply(exchange);
            look_up.exchange_id = "7001";
            return look_up;
        }
        default: return std::nullopt;
    }
}

/// The look-up of a stop on each market whose stops rest in a book of their own (Binance's algo
/// service, Gate.io's trigger orders, OKX's algo orders), by the stop's client id; none for the
/// others. The stop is a market buy fired when the price rises to 31000.
std::optional<LookUp> stop_found_reply(Exchange exchange) {
    const auto binance_algo = [](std::string path, std::string_view symbol) {
        return LookUp{std::move(path), "clientAlgoId=c1&timestamp=<>&signature=<>",
                      MockReply::text(200, with_replaced(korvane_test::binance_algo_order_json(
                                                             3000000000000041, "STOP_MARKET", "BUY", "c1", "31000",
                                                             "0.00", "NEW", "", symbol),
                                                         {{R"("quantity":"0.01")", R"("quantity":"1")"},
                                                          {R"("createTime":1750514941540)",
                                                           fmt::format(R"("createTime":{})", later_time)}})),
                      MockReply::text(400, korvane_test::binance_error(-2013, "Order does not exist.")),
                      "3000000000000041"};
    };
    // Gate.io names a trigger order by its exchange id alone: it is looked for in the contract's
    // open trigger orders, then in its finished ones.
    const auto gate_triggers = [](std::string path, std::string_view contract, std::string_view contracts) {
        const std::string stop = gate_made_later(with_replaced(korvane_test::gateio_trigger_order("1041", contract, "t-c1"),
                                                               R"("size":"1")", fmt::format(R"("size":"{}")", contracts)));
        return LookUp{std::move(path), fmt::format("contract={}&status=open", contract),
                      MockReply::text(200, "[" + stop + "]"),
                      MockReply::text(200, "[]"), "1041"};
    };
    const auto okx_algo = [](std::string inst_type, std::string inst_id, std::string td_mode, std::string contracts) {
        korvane_test::OkxAlgoOrder stop;
        stop.algo_id = "900041";
        stop.algo_client_id = "c1";
        stop.inst_id = std::move(inst_id);
        stop.inst_type = std::move(inst_type);
        stop.ord_type = "conditional";
        stop.side = "buy";
        stop.td_mode = std::move(td_mode);
        stop.sz = std::move(contracts);
        stop.sl_trigger_px = "31000";
        stop.sl_order_px = "-1";
        stop.c_time = std::string(later_time);
        return LookUp{"/api/v5/trade/order-algo", "algoClOrdId=c1",
                      MockReply::text(200, korvane_test::okx_ok("[" + stop.json() + "]")),
                      MockReply::text(200, R"({"code":"51603","msg":"Order does not exist","data":[]})"), "900041"};
    };
    switch (exchange) {
        case Exchange::BinanceLinear: return binance_algo("/fapi/v1/algoOrder", "BTCUSDT");
        case Exchange::BinanceInverse: return binance_algo("/dapi/v1/algoOrder", "BTCUSD_PERP");
        case Exchange::GateIoLinear: return gate_triggers("/api/v4/futures/usdt/price_orders", "BTC_USDT", "10000");
        case Exchange::GateIoInverse: return gate_triggers("/api/v4/futures/btc/price_orders", "BTC_USD", "100");
        case Exchange::OkxSpot: return okx_algo("SPOT", "BTC-USDT", "cash", "1");
        case Exchange::OkxLinear: return okx_algo("SWAP", "BTC-USDT-SWAP", "cross", "100");
        case Exchange::OkxInverse: return okx_algo("SWAP", "BTC-USD-SWAP", "cross", "1");
        default: return std::nullopt;
    }
}

/// Calls `each` with every market that looks placements up, for a limit order and for a stop
/// where it looks stops up, and how it looks them up.
void for_each_look_up(const std::function<void(const Market&, bool stop, const LookUp&)>& each) {
    for (const Market& market : markets()) {
        for (const bool stop : {false, true}) {
            const std::optional<LookUp> look_up = stop ? stop_found_reply(market.exchange) : found_reply(market.exchange);
            if (look_up) each(market, stop, *look_up);
        }
    }
}

/// Checks `placed` against its look-up: with the order held, placed under the id it was found by
/// and its client id; else of unknown fate, its text saying so, naming the client id and holding
/// `said` (what the look-up said).
template <class Result>
void expect_settled(const Result& placed, bool held, const LookUp& look_up, const std::string& client_id,
                    std::string_view said) {
    if (held) {
        ASSERT_TRUE(placed) << placed.error().to_string();
        EXPECT_EQ(placed->exchange_order_id.value, look_up.exchange_id);
        EXPECT_EQ(placed->client_order_id.value, client_id);
        return;
    }
    ASSERT_FALSE(placed) << "reported placed";
    const Outcome outcome = outcome_of(placed);
    ASSERT_TRUE(outcome.kind) << outcome.text;
    EXPECT_EQ(*outcome.kind, Kind::FateUnknown) << outcome.text;
    EXPECT_NE(outcome.text.find("fate unknown"), std::string::npos) << outcome.text;
    EXPECT_NE(outcome.text.find("\"" + client_id + "\""), std::string::npos) << outcome.text;
    EXPECT_NE(outcome.text.find(said), std::string::npos) << outcome.text;
}

// A placement written and left unanswered is looked up by its client id on every market that
// offers it, a stop in its own book where the market keeps stops apart: found, it is reported
// placed with the exchange's id; found nowhere, it fails as of unknown fate, naming the client id.
// The look-up asks by that id (or lists the contract's orders where the exchange asks by its own
// id alone), and nothing is placed twice.
TEST_F(OutcomeRowsTest, AnUnansweredPlacementIsReportedAsItsLookUpFindsIt) {
    build_own_clients();
    enum class Answer { Held, HeldNowhere, Unanswerable };
    const auto expect_reported = [&](const Market& market, bool stop, const LookUp& look_up, Answer answer) {
        const bool held = answer == Answer::Held;
        SCOPED_TRACE(fmt::format("{}, a {} {}", zv_core::enum_name(market.exchange), stop ? "stop" : "limit order",
                                 held                            ? "held under its client id"
                                 : answer == Answer::HeldNowhere ? "held nowhere"
                                                                 : "whose look-up is refused"));
        // A 403, or where that is the venue's ban of the address (Zoomex), which would hold its
        // other look-ups for the ban's length, a 401.
        const int refusal = zv_core::venue_of(market.exchange) == zv_core::Venue::Zoomex ? 401 : 403;
        auto reads = std::make_shared<std::size_t>(0);
        answer_everything_with([look_up, answer, held, reads, refusal](const RecordedRequest& request) {
            if (auto listed = look_up.empty_list(request)) return *listed;
            if (!is_read(request) || korvane_test::target_path(request.target) != look_up.path)
                return MockReply::dropped();
            // The reads before the placement find nothing to close first.
            if ((*reads)++ < look_up.reads_before) return look_up.none;
            // A refusal settles the look-up (an answer that leaves it open is asked again).
            if (answer == Answer::Unanswerable) return MockReply::text(refusal, "Forbidden");
            return held ? look_up.found : look_up.none;
        });
        const std::size_t before = changes_sent();
        const std::size_t looked_before = gets_to(look_up.path).size();
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        zv_core::OrderRequest order = korvane_test::table_order(market.exchange, market.pair, market.quantity, market.extra);
        if (stop) order.order_type = zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000);
        auto placed = *runner.run(wrapped(client(market.exchange).place_order(order)));
        const std::string said = placed ? std::string("placed") : placed.error().to_string();
        EXPECT_EQ(changes_sent(), before + 1) << "the placement sent once; it ended: " << said;
        const std::vector<std::string> look_ups = gets_to(look_up.path);
        ASSERT_GT(look_ups.size(), looked_before + look_up.reads_before) << "not looked up; it ended: " << said;
        EXPECT_EQ(masked_query(look_ups[looked_before + look_up.reads_before]), look_up.query);
        expect_settled(placed, held, look_up, client_text(market.exchange, "c1"),
                       answer == Answer::HeldNowhere ? "no order was found under that client id"
                                                     : "its look-up by that client id failed");
    };
    for_each_look_up([&](const Market& market, bool stop, const LookUp& look_up) {
        for (const Answer answer : {Answer::Held, Answer::HeldNowhere, Answer::Unanswerable})
            expect_reported(market, stop, look_up, answer);
    });
}

// A placement answered 503 whose look-up's first calls are answered by a gateway's failure (a
// 502 page, a 503, a connection dropped) is looked up again until the exchange is back, 0.4 s
// after its first call: reported placed with the exchange's id, the placement sent once. Every
// market that looks placements up, stops in their own book among them.
TEST_F(OutcomeRowsTest, ALookUpFirstAnsweredByAGatewaysFailureFindsTheOrderOnceTheExchangeIsBack) {
    build_own_clients();
    struct Form {
        const char* what;
        MockReply failure;
    };
    const std::vector<Form> forms = {
        {"a 502 page", MockReply::text(502, "<html><head><title>502 Bad Gateway</title></head></html>")},
        {"a 503", MockReply::text(503, "Service Unavailable")},
        {"a dropped connection", MockReply::dropped()},
    };
    for_each_look_up([&](const Market& market, bool stop, const LookUp& asked) {
        std::size_t orders = 0;
        for (const Form& form : forms) {
            SCOPED_TRACE(fmt::format("{}, a {}, its look-up answered by {}", zv_core::enum_name(market.exchange),
                                     stop ? "stop" : "limit order", form.what));
            // Each placement finds an order of its own: one reported placed is never another's.
            const LookUp look_up = finding(asked, asked.exchange_id + std::to_string(++orders));
            auto reads = std::make_shared<std::size_t>(0);
            auto first_look_up = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
            answer_everything_with([look_up, reads, first_look_up, failure = form.failure](const RecordedRequest& request) {
                if (!is_read(request)) return MockReply::text(503, "Service Unavailable");
                // The reads before the placement find nothing to close first.
                const bool at_path = korvane_test::target_path(request.target) == look_up.path;
                if (at_path && *reads < look_up.reads_before) {
                    ++*reads;
                    return look_up.none;
                }
                const auto now = std::chrono::steady_clock::now();
                if (!*first_look_up) *first_look_up = now;
                if (now - **first_look_up < std::chrono::milliseconds(400)) return failure;
                if (auto listed = look_up.empty_list(request)) return *listed;
                return at_path ? look_up.found : look_up.none;
            });
            const std::size_t before = changes_sent();
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
            zv_core::OrderRequest order =
                korvane_test::table_order(market.exchange, market.pair, market.quantity, market.extra);
            if (stop) order.order_type = zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000);
            auto placed = *runner.run(wrapped(client(market.exchange).place_order(order)));
            EXPECT_EQ(changes_sent(), before + 1) << "the placement sent once";
            expect_settled(placed, true, look_up, client_text(market.exchange, "c1"), "");
        }
    });
}

/// The answers by which the venue of `exchange` says "too many requests", as it sends them: a 429
/// (its body in the venue's own form) everywhere, and the venue's own: Binance's -1003 under 429
/// (with its Retry-After) and its 418, Bybit's 10006 and 10018 under 200 (with its reset time),
/// OKX's 50011 under 200, Gate.io's TOO_MANY_REQUESTS label under 429.
std::vector<std::pair<std::string, MockReply>> rate_limit_answers(Exchange exchange) {
    std::vector<std::pair<std::string, MockReply>> out;
    const std::string_view name = zv_core::enum_name(exchange);
    if (const std::optional<Refusal> refusal = refusal_of(exchange)) {
        MockReply limited = refusal->reply;
        limited.status = 429;
        out.emplace_back("a 429", limited);
    }
    if (name.starts_with("Binance")) {
        // Binance says how long to stay away in Retry-After (seconds).
        MockReply weight = MockReply::text(
            429, korvane_test::binance_error(-1003, "Too many requests; current limit of IP is 2400 requests per minute."));
        weight.headers.emplace_back("Retry-After", "1");
        out.emplace_back("Binance's -1003 under 429, Retry-After 1 s", weight);
        if (exchange == Exchange::BinanceSpot || exchange == Exchange::BinanceLinear ||
            exchange == Exchange::BinanceInverse)
            out.emplace_back("Binance's 418", MockReply::text(418, ""));
    }
    if (name.starts_with("Bybit")) {
        // With the reset time Bybit sends beside them (here one past: no wait).
        for (const auto& [code, message] : {std::pair<long, std::string_view>{10006, "Too many visits!"},
                                            std::pair<long, std::string_view>{10018, "Exceeded the IP Rate Limit."}}) {
            MockReply limited = MockReply::text(200, korvane_test::bybit_error(code, message));
            limited.headers.emplace_back("X-Bapi-Limit-Reset-Timestamp", "1");
            out.emplace_back(fmt::format("Bybit's {}", code), limited);
        }
    }
    if (name.starts_with("Okx"))
        out.emplace_back("OKX's 50011", MockReply::text(200, korvane_test::okx_error(50011, "Too Many Requests")));
    if (name.starts_with("GateIo"))
        out.emplace_back("Gate.io's TOO_MANY_REQUESTS",
                         MockReply::text(429, R"({"label":"TOO_MANY_REQUESTS","message":"Request Rate limit Exceeded"})"));
    return out;
}

// The look-up of a placement whose answer was lost, on every market that looks one up, a stop as
// well as a limit order, its first calls answered by each of the venue's "too many requests"
// answers for 400 ms: it pauses and asks again as after a 5xx, and finds the order once the venue
// answers again, reporting it placed, the placement sent once.
TEST_F(OutcomeRowsTest, ALookUpFirstAnsweredByTheVenuesRateLimitFindsTheOrderOnceTheVenueAnswersAgain) {
    build_own_clients();
    int runs = 0;
    std::set<Exchange> venues_seen;
    for_each_look_up([&](const Market& market, bool stop, const LookUp& asked) {
        std::size_t orders = 0;
        for (const auto& [what, failure] : rate_limit_answers(market.exchange)) {
            SCOPED_TRACE(fmt::format("{}, a {}, its look-up answered by {}", zv_core::enum_name(market.exchange),
                                     stop ? "stop" : "limit order", what));
            ++runs;
            venues_seen.insert(market.exchange);
            const LookUp look_up = finding(asked, asked.exchange_id + std::to_string(++orders));
            auto reads = std::make_shared<std::size_t>(0);
            auto first_look_up = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
            answer_everything_with([look_up, reads, first_look_up, failure = failure](const RecordedRequest& request) {
                if (!is_read(request)) return MockReply::text(503, "Service Unavailable");
                const bool at_path = korvane_test::target_path(request.target) == look_up.path;
                if (at_path && *reads < look_up.reads_before) {
                    ++*reads;
                    return look_up.none;
                }
                const auto now = std::chrono::steady_clock::now();
                if (!*first_look_up) *first_look_up = now;
                if (now - **first_look_up < std::chrono::milliseconds(400)) return failure;
                if (auto listed = look_up.empty_list(request)) return *listed;
                return at_path ? look_up.found : look_up.none;
            });
            const std::size_t before = changes_sent();
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
            zv_core::OrderRequest order =
                korvane_test::table_order(market.exchange, market.pair, market.quantity, market.extra);
            if (stop) order.order_type = zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000);
            auto placed = *runner.run(wrapped(client(market.exchange).place_order(order)));
            EXPECT_EQ(changes_sent(), before + 1) << "the placement sent once";
            expect_settled(placed, true, look_up, client_text(market.exchange, "c1"), "");
        }
    });
    EXPECT_GT(runs, 0);
    for (const Exchange venue : {Exchange::BinanceLinear, Exchange::BinanceInverse, Exchange::BybitLinear,
                                 Exchange::OkxLinear, Exchange::GateIoSpot})
        EXPECT_TRUE(venues_seen.contains(venue)) << zv_core::enum_name(venue) << " looks up";
}

// A Bybit placement answered 503 whose order filled at once is no longer among the open orders
// Bybit lists by default: on every V5 market its look-up asks the open orders, then the recent
// closed ones (openOnly 1), then the order history, each by the client id, and stops at the first
// that holds the order, which is reported placed with the exchange's id. Held nowhere, the three
// are asked and the fate is unknown, naming the client id.
TEST_F(OutcomeRowsTest, ABybitPlacementThatFilledAtOnceIsFoundAmongItsClosedOrders) {
    build_own_clients();
    enum class HeldIn { Closed, History, Nowhere };
    const std::pair<Exchange, std::string_view> markets_of_v5[] = {
        {Exchange::BybitSpot, "category=spot&{}orderLinkId=c1&symbol=BTCUSDT"},
        {Exchange::BybitSpotMargin, "category=spot&{}orderLinkId=c1&symbol=BTCUSDT"},
        {Exchange::BybitLinear, "category=linear&{}orderLinkId=c1&symbol=BTCUSDT"},
        {Exchange::BybitInverse, "category=inverse&{}orderLinkId=c1&symbol=BTCUSD"},
        {Exchange::BybitOption, "category=option&{}orderLinkId=c1&symbol=BTC-5JAN25-100000-C"},
    };
    for (const auto& [exchange, query] : markets_of_v5) {
        const std::string open = "/v5/order/realtime?" + fmt::format(fmt::runtime(query), "");
        const std::string closed = "/v5/order/realtime?" + fmt::format(fmt::runtime(query), "openOnly=1&");
        const std::string history = std::string(bybit_history) + "?" + fmt::format(fmt::runtime(query), "");
        struct Row {
            HeldIn held_in;
            std::vector<std::string> reads;  // the targets read, in order
        };
        const Row rows[] = {
            {HeldIn::Closed, {open, closed}},
            {HeldIn::History, {open, closed, history}},
            {HeldIn::Nowhere, {open, closed, history}},
        };
        for (const Row& row : rows) {
            const LookUp look_up = finding(*found_reply(exchange), fmt::format("{}{}", found_reply(exchange)->exchange_id,
                                                                               static_cast<int>(row.held_in)));
            MockReply filled = look_up.found;
            filled.body = with_replaced(filled.body, {{R"("orderStatus":"New")", R"("orderStatus":"Filled")"},
                                                      {R"("leavesQty":"0.5")", R"("leavesQty":"0")"},
                                                      {R"("cumExecQty":"0")", R"("cumExecQty":"1")"}});
            SCOPED_TRACE(fmt::format("{}, the filled order {}", zv_core::enum_name(exchange),
                                     row.held_in == HeldIn::Closed    ? "among the recent closed orders"
                                     : row.held_in == HeldIn::History ? "in the order history alone"
                                                                      : "held nowhere"));
            const HeldIn held_in = row.held_in;
            // Bybit's mock alone, its order history answered here too.
            bybit.server().answer_ahead([look_up, filled, held_in](const RecordedRequest& request) {
                if (!is_read(request)) return MockReply::text(503, "Service Unavailable");
                const std::string path = korvane_test::target_path(request.target);
                const bool closed_list = korvane_test::target_query(request.target).find("openOnly=1") != std::string::npos;
                if (path == bybit_history) return held_in == HeldIn::History ? filled : bybit_empty_list(request);
                if (path != look_up.path) return MockReply::dropped();
                return held_in == HeldIn::Closed && closed_list ? filled : look_up.none;
            });
            const std::size_t before = bybit.requests().size();
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
            const Market& market = market_of(exchange);
            auto placed = *runner.run(wrapped(client(exchange).place_order(
                korvane_test::table_order(exchange, market.pair, market.quantity, market.extra))));
            const std::vector<RecordedRequest> requests = bybit.requests();
            ASSERT_GT(requests.size(), before);
            EXPECT_EQ(requests[before].method + " " + requests[before].target, "POST /v5/order/create");
            std::vector<std::string> reads;
            for (std::size_t i = before + 1; i < requests.size(); ++i) reads.push_back(requests[i].target);
            EXPECT_EQ(reads, row.reads);
            expect_settled(placed, held_in != HeldIn::Nowhere, look_up, "c1", "no order was found under that client id");
        }
    }
}

/// `record`, the order a look-up finds under "c1", made another order under that id by the first
/// of `changes` it holds; a record that holds none of them fails the table.
std::string with_first_of(std::string record,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
    for (const auto& [from, to] : changes)
        if (record.find(from) != std::string::npos) return with_replaced(std::move(record), from, to);
    throw std::logic_error("none of the changes applies to " + record);
}

/// The other side (a Gate.io contract order's by the sign of its size).
std::string with_other_side(std::string record) {
    return with_first_of(std::move(record), {{R"("side":"BUY")", R"("side":"SELL")"},
                                             {R"("side":"Buy")", R"("side":"Sell")"},
                                             {R"("side":"buy")", R"("side":"sell")"},
                                             {R"("side":1,)", R"("side":3,)"},
                                             {R"("size":")", R"("size":"-)"},
                                             {R"("size":)", R"("size":-)"}});
}

/// A market order where a limit order was sent (a Gate.io contract order's kind is its time in
/// force: "ioc" for a market order; MEXC contracts' order type 5 is a market order).
std::string with_other_kind(std::string record) {
    return with_first_of(std::move(record), {{R"("type":"LIMIT")", R"("type":"MARKET")"},
                                             {R"("orderType":"Limit")", R"("orderType":"Market")"},
                                             {R"("ordType":"limit")", R"("ordType":"market")"},
                                             {R"("type":"limit")", R"("type":"market")"},
                                             {R"("order_type":"Limit")", R"("order_type":"Market")"},
                                             {R"("orderType":1,)", R"("orderType":5,)"},
                                             {R"("tif":"gtc")", R"("tif":"ioc")"}});
}

/// `record` with the first number its `key` gives (a text or a number, its sign kept) doubled.
std::string with_doubled(std::string record, std::string_view key) {
    const std::regex amount(fmt::format(R"re("({})":("?)(-?[0-9]+(\.[0-9]+)?))re", key));
    std::smatch found;
    if (!std::regex_search(record, found, amount)) throw std::logic_error("no " + std::string(key) + " in " + record);
    const std::string doubled = fmt::format(R"("{}":{}{})", found[1].str(), found[2].str(), 2 * std::stod(found[3].str()));
    return record.replace(static_cast<std::size_t>(found.position(0)), static_cast<std::size_t>(found.length(0)), doubled);
}

/// The markets whose orders open and close no position.
std::set<Exchange> spot_markets() {
    std::set<Exchange> out;
    for (const Exchange exchange : zv_core::all_exchanges()) {
        const std::string_view name = zv_core::enum_name(exchange);
        if (!name.ends_with("Linear") && !name.ends_with("Inverse") && !name.ends_with("Option")) out.insert(exchange);
    }
    return out;
}

std::set<Exchange> with_markets(std::set<Exchange> markets, std::initializer_list<Exchange> more) {
    markets.insert(more);
    return markets;
}

/// Reduce-only, where a plain order (one that may open a position) was sent.
std::string with_reduce_only(std::string record) {
    return with_first_of(std::move(record), {{R"("reduceOnly":false)", R"("reduceOnly":true)"},
                                             {R"("reduceOnly":"false")", R"("reduceOnly":"true")"},
                                             {R"("reduce_only":false)", R"("reduce_only":true)"},
                                             {R"("is_reduce_only":false)", R"("is_reduce_only":true)"}});
}

/// Twice the quantity sent, in the record's own unit (a base amount or contracts).
std::string with_other_quantity(std::string record) {
    return with_doubled(std::move(record), "origQty|quantity|qty|sz|amount|size|vol");
}

/// Twice the price sent.
std::string with_other_price(std::string record) { return with_doubled(std::move(record), "price|px"); }

/// Made long before the placement was sent: its creation time, later_time in milliseconds,
/// later_seconds in seconds or later_text, made a time of 2019.
std::string made_before(std::string record) {
    if (record.find(later_time) != std::string::npos) return with_replaced(std::move(record), later_time, "1566818724710");
    if (record.find(later_text) != std::string::npos)
        return with_replaced(std::move(record), later_text, "2019-08-26T11:25:24.710Z");
    return with_replaced(std::move(record), later_seconds, "1566818724");
}

// A placement answered 503 and never placed, whose client id an earlier order used, is never
// reported placed with that order's id: on every market that looks placements up, the order
// found under the id is the placement only when it agrees with what was sent, so one that differs
// in any one thing the record gives (its side, when it was made, its kind, its quantity, its
// price) leaves the fate unknown, and the error names the order it found. Each market's record
// gives each of them but where a row says it does not; kind, quantity and price are those of the
// limit order sent.
TEST_F(OutcomeRowsTest, AnEarlierOrderUnderTheClientIdIsNeverReportedAsThePlacement) {
    build_own_clients();
    struct Difference {
        std::string_view what;
        std::string (*other)(std::string record);
        bool stops_too;
        /// The markets whose record does not give it.
        std::set<Exchange> not_given;
    };
    const Difference differences[] = {
        {"of the other side", with_other_side, true, {}},
        {"made before it was sent", made_before, true, {}},
        // Copy trading's order list names no order type.
        {"of another kind", with_other_kind, false, {Exchange::BybitCopyTrade}},
        {"of another quantity", with_other_quantity, false, {}},
        {"at another price", with_other_price, false, {}},
        // The spot markets hold no position to reduce. The records of Zoomex's inverse orders,
        // KuCoin's inverse orders, MEXC's and Bitmart's futures name no flag, nor do OKX's inverse
        // records as korvane reads them; Gate.io option orders are read as never reduce-only.
        {"that only reduces a position", with_reduce_only, false,
         with_markets(spot_markets(), {Exchange::ZoomexInverse, Exchange::KucoinInverse, Exchange::BitmartLinear,
                                       Exchange::MexcLinear, Exchange::MexcInverse, Exchange::OkxInverse,
                                       Exchange::GateIoOption})},
    };
    const auto expect_unknown = [&](const Market& market, bool stop, const LookUp& look_up,
                                    const Difference& difference) {
        SCOPED_TRACE(fmt::format("{}, a {}, under its client id an order {}", zv_core::enum_name(market.exchange),
                                 stop ? "stop" : "limit order", difference.what));
        MockReply earlier = look_up.found;
        earlier.body = difference.other(earlier.body);
        answer_everything_with([look_up, path = look_up.path, earlier](const RecordedRequest& request) {
            if (auto listed = look_up.empty_list(request)) return *listed;
            if (is_read(request) && korvane_test::target_path(request.target) == path) return earlier;
            return MockReply::text(503, "Service Unavailable");
        });
        const std::size_t looked_before = gets_to(look_up.path).size();
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        zv_core::OrderRequest order = korvane_test::table_order(market.exchange, market.pair, market.quantity, market.extra);
        if (stop) order.order_type = zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000);
        auto placed = *runner.run(wrapped(client(market.exchange).place_order(order)));
        ASSERT_GT(gets_to(look_up.path).size(), looked_before + look_up.reads_before) << "not looked up";
        ASSERT_FALSE(placed) << "reported placed as order " << placed->exchange_order_id.value;
        const Outcome outcome = outcome_of(placed);
        ASSERT_TRUE(outcome.kind) << outcome.text;
        EXPECT_EQ(*outcome.kind, Kind::FateUnknown) << outcome.text;
        EXPECT_NE(outcome.text.find("\"" + client_text(market.exchange, "c1") + "\""), std::string::npos) << outcome.text;
        EXPECT_NE(outcome.text.find("the order found under that client id, order " + look_up.exchange_id + ", is another"),
                  std::string::npos)
            << outcome.text;
        // A stop of a batch goes to the stops' book on its own, and is looked up as a stop placed
        // alone is (Gate.io's batches take no stop).
        if (!stop || !market.offers.contains(Call::BatchPlace) || market.exchange == Exchange::GateIoLinear) return;
        auto batch = *runner.run(wrapped(client(market.exchange).place_batch_order({order})));
        ASSERT_TRUE(batch) << batch.error().to_string();
        ASSERT_EQ(batch->size(), 1u);
        const zv_core::UnifiedOrderResponse& entry = (*batch)[0];
        EXPECT_EQ(entry.exchange_order_id.value, zv_exchanges::batch_entries::unknown_exchange_id)
            << "the batch's stop reported as order " << entry.exchange_order_id.value;
        const std::string said = base::json::write(entry.orig);
        EXPECT_NE(said.find("the order found under that client id, order " + look_up.exchange_id + ", is another"),
                  std::string::npos)
            << said;
    };
    std::size_t rows = 0;
    for_each_look_up([&](const Market& market, bool stop, const LookUp& look_up) {
        for (const Difference& difference : differences) {
            if ((stop && !difference.stops_too) || difference.not_given.contains(market.exchange)) continue;
            ++rows;
            expect_unknown(market, stop, look_up, difference);
        }
    });
    EXPECT_GT(rows, 0u);
}

// A look-up is bounded as a whole by the caller's setting, on every market that looks placements
// up: when every call of it is slow, it ends at that bound and the placement's fate is said
// unknown, naming the client id, before any slow answer has come (each would have found the order).
TEST_F(OutcomeRowsTest, ALookUpWhoseEveryCallIsSlowEndsAtTheCallersBound) {
    rest_options.look_up_timeout = std::chrono::milliseconds(300);
    build_every_client();
    for_each_look_up([&](const Market& market, bool stop, const LookUp& look_up) {
        SCOPED_TRACE(fmt::format("{}, a {}", zv_core::enum_name(market.exchange), stop ? "stop" : "limit order"));
        answer_everything_with([look_up](const RecordedRequest& request) {
            if (!is_read(request)) return MockReply::text(503, "Service Unavailable");
            MockReply slow = korvane_test::target_path(request.target) == look_up.path ? look_up.found : look_up.none;
            slow.delay = std::chrono::seconds(5);
            return slow;
        });
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        zv_core::OrderRequest order = korvane_test::table_order(market.exchange, market.pair, market.quantity, market.extra);
        if (stop) order.order_type = zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000);
        auto placed = *runner.run(wrapped(client(market.exchange).place_order(order)));
        expect_settled(placed, false, look_up, client_text(market.exchange, "c1"),
                       "its look-up by that client id did not end within 300 ms");
    });
}

// A batch answered as a whole with an unknown fate (a 5xx) has each entry looked up by its client
// id as a single placement is, on every market that places batches and looks placements up: an
// entry held is reported placed with the exchange's id, one held nowhere beside it as an entry of
// unknown fate naming its client id; a batch none of whose entries is held fails as of unknown
// fate, naming the client ids. Never a plain failure.
TEST_F(OutcomeRowsTest, ABatchOfUnknownFateHasEachEntryLookedUp) {
    build_own_clients();
    std::size_t rows = 0;
    for (const Market& market : markets()) {
        const std::optional<LookUp> look_up = found_reply(market.exchange);
        if (!market.offers.contains(Call::BatchPlace) || !look_up) continue;
        const zv_core::OrderRequest first =
            korvane_test::table_order(market.exchange, market.pair, market.quantity, market.extra);
        zv_core::OrderRequest second = first;
        second.client_order_id = zv_core::ClientOrderId(client_text(market.exchange, "c2"));
        // Where the look-up names the client id in its path, the second entry's has a path of its own.
        const std::string second_path = look_up->path.find("c1") == std::string::npos
                                            ? look_up->path
                                            : with_replaced(look_up->path, "c1", "c2");
        const auto look_ups_sent = [&] {
            return gets_to(look_up->path).size() + (second_path != look_up->path ? gets_to(second_path).size() : 0);
        };
        for (const bool held : {true, false}) {
            ++rows;
            SCOPED_TRACE(fmt::format("{}, the first entry {}", zv_core::enum_name(market.exchange),
                                     held ? "held under its client id" : "held nowhere"));
            // The exchange holds the first entry (its look-up names "c1"), never the second.
            answer_everything_with([look_up, second_path, held](const RecordedRequest& request) {
                static const std::regex names_first(R"([=/-]c1([&?/]|$))");
                if (auto listed = look_up->empty_list(request)) return *listed;
                if (request.method != "GET") return MockReply::text(503, "Service Unavailable");
                const std::string path = korvane_test::target_path(request.target);
                if (path != look_up->path && path != second_path) return MockReply::dropped();
                return held && std::regex_search(request.target, names_first) ? look_up->found : look_up->none;
            });
            const std::size_t looked_before = look_ups_sent();
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
            auto placed = *runner.run(wrapped(client(market.exchange).place_batch_order({first, second})));
            EXPECT_EQ(look_ups_sent(), looked_before + (held ? 1 : look_up->reads_of_none) + look_up->reads_of_none)
                << "each entry looked up";
            if (!held) {
                ASSERT_FALSE(placed) << "reported placed";
                const Outcome outcome = outcome_of(placed);
                EXPECT_EQ(outcome.kind, Kind::FateUnknown) << outcome.text;
                for (const std::string& said : std::vector<std::string>{
                         "fate unknown", "no order was found under that client id",
                         "\"" + client_text(market.exchange, "c1") + "\"", "\"" + client_text(market.exchange, "c2") + "\""})
                    EXPECT_NE(outcome.text.find(said), std::string::npos) << outcome.text;
                continue;
            }
            ASSERT_TRUE(placed) << placed.error().to_string();
            ASSERT_EQ(placed->size(), 2u);
            EXPECT_EQ((*placed)[0].exchange_order_id.value, look_up->exchange_id);
            EXPECT_EQ((*placed)[0].client_order_id.value, client_text(market.exchange, "c1"));
            const zv_core::UnifiedOrderResponse& unknown = (*placed)[1];
            EXPECT_EQ(unknown.exchange_order_id.value, zv_exchanges::batch_entries::unknown_exchange_id);
            EXPECT_EQ(unknown.client_order_id.value, client_text(market.exchange, "c2"));
            const base::json::Value* said = unknown.orig.is_object() ? unknown.orig.find("msg") : nullptr;
            ASSERT_TRUE(said != nullptr && said->is_string()) << base::json::write(unknown.orig);
            EXPECT_NE(said->string().find("fate unknown"), std::string::npos) << said->string();
            EXPECT_NE(said->string().find("\"" + client_text(market.exchange, "c2") + "\""), std::string::npos)
                << said->string();
        }
    }
    EXPECT_GT(rows, 0u);
}

// A batch of a limit order and a stop, on every market that places batches and keeps stops in a
// book of their own: when the batch that carries the limit order is answered 503, nothing more is
// sent. The limit order is looked up by its client id (and reported placed when held); the stop,
// never sent, is never looked up and is reported refused as not sent. A market whose batch takes
// no stop refuses the whole batch before sending anything.
TEST_F(OutcomeRowsTest, AStopNeverSentAfterABatchOfUnknownFateIsNotLookedUp) {
    build_own_clients();
    std::size_t rows = 0;
    for (const Market& market : markets()) {
        const std::optional<LookUp> look_up = found_reply(market.exchange);
        const std::optional<LookUp> stop_look_up = stop_found_reply(market.exchange);
        if (!market.offers.contains(Call::BatchPlace) || !look_up || !stop_look_up) continue;
        ++rows;
        SCOPED_TRACE(zv_core::enum_name(market.exchange));
        const zv_core::OrderRequest limit =
            korvane_test::table_order(market.exchange, market.pair, market.quantity, market.extra);
        zv_core::OrderRequest stop = limit;
        stop.client_order_id = zv_core::ClientOrderId(client_text(market.exchange, "c2"));
        stop.order_type = zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000);
        answer_everything_with([look_up](const RecordedRequest& request) {
            static const std::regex names_first(R"([=/-]c1([&?/]|$))");
            if (auto listed = look_up->empty_list(request)) return *listed;
            if (request.method != "GET") return MockReply::text(503, "Service Unavailable");
            if (korvane_test::target_path(request.target) != look_up->path) return look_up->none;
            return std::regex_search(request.target, names_first) ? look_up->found : look_up->none;
        });
        const std::size_t changes_before = changes_sent();
        // A read of the stops' service naming the plain entry's id is that entry's look-up,
        // checking the order found is no stop's (Binance futures); any other is the stop's.
        const auto stop_looked_up = [&] {
            static const std::regex names_first(R"([=/-]c1([&?/]|$))");
            std::size_t count = 0;
            for (const std::string& target : gets_to(stop_look_up->path)) count += !std::regex_search(target, names_first);
            return count;
        };
        const std::size_t stop_look_ups_before = stop_looked_up();
        const auto looked_up_by_second_id = [&] {
            static const std::regex names_second(R"([=/-]c2([&?/]|$))");
            std::size_t count = 0;
            for (const std::string& target : gets_to(look_up->path)) count += std::regex_search(target, names_second);
            return count;
        };
        const std::size_t second_looked_up_before = looked_up_by_second_id();
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        auto placed = *runner.run(wrapped(client(market.exchange).place_batch_order({limit, stop})));
        EXPECT_EQ(stop_looked_up(), stop_look_ups_before) << "the stop was looked up";
        EXPECT_EQ(looked_up_by_second_id(), second_looked_up_before) << "the stop was looked up among plain orders";
        if (!placed) {
            EXPECT_EQ(changes_sent(), changes_before) << "refused after sending: " << placed.error().to_string();
            continue;
        }
        EXPECT_EQ(changes_sent(), changes_before + 1) << "something was sent after the batch";
        ASSERT_EQ(placed->size(), 2u);
        EXPECT_EQ((*placed)[0].exchange_order_id.value, look_up->exchange_id);
        EXPECT_EQ((*placed)[0].client_order_id.value, client_text(market.exchange, "c1"));
        const zv_core::UnifiedOrderResponse& unsent = (*placed)[1];
        EXPECT_EQ(unsent.exchange_order_id.value, "") << "the stop is not refused";
        EXPECT_EQ(unsent.client_order_id.value, client_text(market.exchange, "c2"));
        const base::json::Value* said = unsent.orig.is_object() ? unsent.orig.find("msg") : nullptr;
        ASSERT_TRUE(said != nullptr && said->is_string()) << base::json::write(unsent.orig);
        EXPECT_NE(said->string().find("Not sent"), std::string::npos) << said->string();
    }
    EXPECT_GT(rows, 0u);
}

/// The answer of `exchange`'s venue in its own error form, under HTTP 200 where it answers its
/// refusals so and 400 where it answers them with a failed status, carrying `code` (or, on
/// Gate.io, `label`): the answer decides, whatever the status. Bitmart's 30014, which Bitmart
/// documents under HTTP 503, comes under 200, so that its code alone leaves the fate open.
MockReply documented_unknown_reply(Exchange exchange, std::optional<std::int64_t> code, std::string_view label) {
    const std::string_view name = zv_core::enum_name(exchange);
    const std::int64_t c = code.value_or(0);
    // MEXC's contract markets and Bitmart answer in their own envelopes.
    if (name == "MexcLinear" || name == "MexcInverse")
        return MockReply::text(200, fmt::format(R"({{"success":false,"code":{},"message":"Internal error"}})", c));
    if (name.starts_with("Bitmart"))
        return MockReply::text(
            200, fmt::format(R"({{"code":{},"message":"Service unavailable","trace":"t","data":{{}}}})", c));
    if (name.starts_with("Binance") || name.starts_with("Mexc"))
        return MockReply::text(400, korvane_test::binance_error(c, "Timeout waiting for response from backend server."));
    if (name.starts_with("Zoomex"))
        return MockReply::text(200, fmt::format(R"({{"ret_code":{},"ret_msg":"Server Timeout","result":null,)"
                                                R"("ext_code":"","ext_info":"","time_now":"1700000000.000000"}})",
                                                c));
    if (name.starts_with("Bybit")) return MockReply::text(200, korvane_test::bybit_error(c, "Server Timeout"));
    if (name.starts_with("Okx")) return MockReply::text(200, korvane_test::okx_error(c, "Endpoint request timeout"));
    if (name.starts_with("Kucoin"))
        return MockReply::text(200, korvane_test::kucoin_error(std::to_string(c), "Internal Server Error"));
    if (name.starts_with("GateIo"))
        return MockReply::text(400, fmt::format(R"({{"label":"{}","message":"Internal server error"}})", label));
    throw std::logic_error("no documented answer of unknown fate on " + std::string(name));
}

// Every answer by which a venue documents that it cannot say what became of a request (a time-out,
// an internal error, "check the order"), under whatever status, leaves the placement's fate open:
// on every market that looks placements up it is looked up by its client id, reported placed when
// the order is held, else of unknown fate naming the client id; never a plain refusal.
TEST_F(OutcomeRowsTest, APlacementAnsweredWithADocumentedUnknownFateIsLookedUp) {
    // The venues' own words for it, among each venue's list.
    const auto listed = [](Exchange market, std::int64_t code) {
        const auto codes = zv_exchanges::unknown_fate::of(market).codes;
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    };
    for (const Exchange market : {Exchange::BybitLinear, Exchange::BybitSpot})
        for (const std::int64_t code : {10000, 10016}) EXPECT_TRUE(listed(market, code)) << code;
    EXPECT_TRUE(listed(Exchange::BybitSpot, 170007));
    EXPECT_TRUE(listed(Exchange::OkxLinear, 50004) && listed(Exchange::OkxLinear, 51054) &&
                listed(Exchange::OkxLinear, 51149));
    // OKX's 50013 "Systems are busy." comes under HTTP 429, a request turned away: a refusal.
    EXPECT_FALSE(listed(Exchange::OkxLinear, 50013));
    EXPECT_TRUE(listed(Exchange::BinanceLinear, -1007));

    build_own_clients();
    std::size_t rows = 0;
    for (const Market& market : markets()) {
        const std::optional<LookUp> look_up = found_reply(market.exchange);
        if (!look_up) continue;
        const zv_exchanges::unknown_fate::Answers answers = zv_exchanges::unknown_fate::of(market.exchange);
        std::vector<std::pair<std::optional<std::int64_t>, std::string>> documented;
        for (const std::int64_t code : answers.codes) documented.emplace_back(code, "");
        for (const std::string_view label : answers.labels) documented.emplace_back(std::nullopt, std::string(label));
        EXPECT_FALSE(documented.empty()) << zv_core::enum_name(market.exchange) << " lists none";
        for (const auto& [code, label] : documented) {
            for (const bool held : {true, false}) {
                ++rows;
                const std::optional<LookUp> look_up = finding(*found_reply(market.exchange),
                                                              fmt::format("{}{}", found_reply(market.exchange)->exchange_id, rows));
                SCOPED_TRACE(fmt::format("{} answered {}{}, the order {}", zv_core::enum_name(market.exchange),
                                         code ? std::to_string(*code) : "", label, held ? "held" : "held nowhere"));
                const MockReply answer = documented_unknown_reply(market.exchange, code, label);
                answer_everything_with([look_up, answer, held](const RecordedRequest& request) {
                    if (auto listed = look_up->empty_list(request)) return *listed;
                    if (!is_read(request)) return answer;
                    if (korvane_test::target_path(request.target) != look_up->path) return MockReply::dropped();
                    return held ? look_up->found : look_up->none;
                });
                const std::size_t looked_before = gets_to(look_up->path).size();
                connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
                const zv_core::OrderRequest order =
                    korvane_test::table_order(market.exchange, market.pair, market.quantity, market.extra);
                auto placed = *runner.run(wrapped(client(market.exchange).place_order(order)));
                EXPECT_GT(gets_to(look_up->path).size(), looked_before + look_up->reads_before) << "not looked up";
                expect_settled(placed, held, *look_up, client_text(market.exchange, "c1"),
                               "no order was found under that client id");
            }
        }
    }
    EXPECT_GT(rows, 0u);
}

// On the venues whose mocks check every route's signature (KuCoin, MEXC and Bitmart), a
// placement left unanswered is looked up in its exchange's form, signed as the exchange checks
// it: the order held is placed; none held, or the look-up refused, leaves the fate unknown. On GMEX and
// Paradigm, which document no look-up, the placement's fate is said unknown, naming the client
// id, with nothing more sent.
TEST_F(OutcomeRowsTest, ALookUpGoesOutSignedAsItsExchangeChecksIt) {
    build_own_clients();
    const Exchange looked_up[] = {Exchange::KucoinSpot,  Exchange::KucoinSpotMargin, Exchange::KucoinLinear,
                                  Exchange::KucoinInverse, Exchange::MexcSpot,       Exchange::MexcLinear,
                                  Exchange::MexcInverse,   Exchange::BitmartSpot,    Exchange::BitmartLinear};
    enum class Answer { Holds, HoldsNothing, Refuses };
    for (const Exchange exchange : looked_up) {
        const LookUpRoute sent = *look_up_route(exchange);
        const Market& market = market_of(exchange);
        const bool kucoin_market = zv_core::enum_name(exchange).starts_with("Kucoin");
        const bool bitmart_market = zv_core::enum_name(exchange).starts_with("Bitmart");
        for (const Answer answer : {Answer::Holds, Answer::HoldsNothing, Answer::Refuses}) {
            SCOPED_TRACE(fmt::format("{}, the look-up {}", zv_core::enum_name(exchange),
                                     answer == Answer::Holds          ? "finds the order"
                                     : answer == Answer::HoldsNothing ? "finds nothing"
                                                                      : "refused"));
            const MockReply look_up_answer = answer == Answer::Holds     ? signed_found_reply(exchange)
                                             : answer == Answer::Refuses ? refused_reply(exchange)
                                             : bitmart_market            ? bitmart_holds_nothing(exchange)
                                                                         : kucoin_holds_nothing();
            // Bitmart futures read the order history too when the open orders hold nothing.
            const bool reads_history = exchange == Exchange::BitmartLinear && answer == Answer::HoldsNothing;
            if (bitmart_market) {
                bitmart->route(sent.placement_path, [](const RecordedRequest&) { return MockReply::dropped(); });
                bitmart->route(sent.look_up_path, [look_up_answer](const RecordedRequest&) { return look_up_answer; });
                bitmart->route(std::string(bitmart_futures_history), [look_up_answer](const RecordedRequest&) {
                    return look_up_answer;
                });
            } else if (kucoin_market) {
                kucoin.route(sent.placement_method, sent.placement_path,
                             [](const RecordedRequest&) { return MockReply::dropped(); });
                kucoin.route(sent.look_up_method, sent.look_up_path,
                             [look_up_answer](const RecordedRequest&) { return look_up_answer; });
            } else {
                mexc.route(sent.placement_method, sent.placement_path,
                                   [](const RecordedRequest&) { return MockReply::dropped(); });
                if (answer == Answer::HoldsNothing)
                    mexc.release(sent.look_up_path, "c1");
                else
                    mexc.hold(sent.look_up_path, "c1", look_up_answer);
            }
            const auto before = requests_by_mock();
            const zv_core::OrderRequest order =
                korvane_test::table_order(exchange, market.pair, market.quantity, market.extra);
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
            auto placed = *runner.run(wrapped(client(exchange).place_order(order)));

            std::vector<RecordedRequest> requests;
            const auto after = requests_by_mock();
            for (std::size_t i = 0; i < after.size(); ++i)
                requests.insert(requests.end(), after[i].begin() + static_cast<std::ptrdiff_t>(before[i].size()),
                                after[i].end());
            ASSERT_EQ(requests.size(), reads_history ? 3u : 2u) << "the placement, then its look-up";
            if (reads_history) {
                EXPECT_EQ(requests[2].method + " " + korvane_test::target_path(requests[2].target),
                          "GET " + std::string(bitmart_futures_history));
                EXPECT_EQ(korvane_test::target_query(requests[2].target), "symbol=BTCUSDT");
            }
            EXPECT_EQ(requests[0].method + " " + korvane_test::target_path(requests[0].target),
                      sent.placement_method + " " + sent.placement_path);
            EXPECT_EQ(requests[1].method, sent.look_up_method);
            EXPECT_EQ(korvane_test::target_path(requests[1].target), sent.look_up_path);
            static const std::regex stamped(R"(\b(timestamp|signature)=[^&]*)");
            EXPECT_EQ(std::regex_replace(korvane_test::target_query(requests[1].target), stamped, "$1=<>"),
                      sent.look_up_query);
            EXPECT_EQ(requests[1].body, sent.look_up_body);

            if (answer == Answer::Holds) {
                ASSERT_TRUE(placed) << placed.error().to_string();
                EXPECT_EQ(placed->exchange_order_id.value, "7001");
                EXPECT_EQ(placed->client_order_id.value, "c1");
                continue;
            }
            const Outcome outcome = outcome_of(placed);
            EXPECT_FALSE(outcome.done);
            ASSERT_TRUE(outcome.kind) << outcome.text;
            EXPECT_EQ(*outcome.kind, Kind::FateUnknown) << outcome.text;
            EXPECT_NE(outcome.text.find(R"(fate unknown: the order with client id "c1")"), std::string::npos)
                << outcome.text;
            EXPECT_NE(outcome.text.find(answer == Answer::HoldsNothing ? "no order was found under that client id"
                                                                       : "its look-up by that client id failed"),
                      std::string::npos)
                << outcome.text;
        }
        if (!kucoin_market && !bitmart_market) mexc.release(sent.look_up_path, "c1");
    }
    EXPECT_EQ(bitmart->check_failures(), std::vector<std::string>{});
    EXPECT_EQ(kucoin.signature_failures(), std::vector<std::string>{});
    EXPECT_EQ(mexc.signature_failures(), std::vector<std::string>{});

    // GMEX and Paradigm document no look-up by client id: the placement alone goes out, and its
    // fate is unknown, the client id named.
    answer_everything_with([](const RecordedRequest&) { return MockReply::dropped(); });
    const std::pair<Exchange, std::string_view> no_look_up[] = {
        {Exchange::GmexSpot, "GMEX documents no look-up"},
        {Exchange::ParadigmFutureSpreadDashboard, "Paradigm documents no look-up"},
    };
    for (const auto& [exchange, why] : no_look_up) {
        SCOPED_TRACE(zv_core::enum_name(exchange));
        const std::size_t before = requests_sent();
        const Outcome outcome = run_call(market_of(exchange), Call::Place);
        EXPECT_EQ(requests_sent(), before + 1);
        EXPECT_FALSE(outcome.done);
        ASSERT_TRUE(outcome.kind) << outcome.text;
        EXPECT_EQ(*outcome.kind, Kind::FateUnknown) << outcome.text;
        EXPECT_NE(outcome.text.find(R"(fate unknown: the order with client id "c1")"), std::string::npos)
            << outcome.text;
        EXPECT_NE(outcome.text.find(why), std::string::npos) << outcome.text;
    }
}

}  // namespace


// ---- what a call reports done: the exchange's own ids and records -------------------------------

namespace {

using korvane_test::MockHandler;

/// A market's answers when every call succeeds, as its exchange words them: each order's id is
/// "7001", the one the exchange gave; a cancel whose answer names no order reports the one asked
/// ("42").
struct SuccessAnswers {
    Exchange exchange;
    MockHandler answer;
    std::string cancelled_id = "7001";
    /// Whether a cancel's answer names the order's exchange id: else a cancel by client id
    /// reports the client id alone.
    bool cancel_names_order = true;
};

MockReply ok_json(std::string body, unsigned status = 200) { return MockReply::text(status, std::move(body)); }

MockHandler binance_success() {
    return [](const RecordedRequest& request) {
        const std::string path = korvane_test::target_path(request.target);
        if (path == "/api/v3/order" || path == "/sapi/v1/margin/order")
            return ok_json(korvane_test::binance_spot_order_json(7001, "LIMIT"));
        if (path == "/fapi/v1/order") return ok_json(korvane_test::binance_linear_order_json(7001, "LIMIT", "BUY"));
        if (path == "/dapi/v1/order") return ok_json(korvane_test::binance_inverse_order_json(7001, "BTCUSD_PERP"));
        if (path == "/eapi/v1/order")
            return ok_json(korvane_test::binance_option_order_json(7001, "BTC-240628-60000-C", request.method == "POST"));
        if (path == "/fapi/v2/positionRisk")
            return ok_json(R"([{"entryPrice":"30000","marginType":"cross","isAutoAddMargin":"false","isolatedMargin":"0",)"
                           R"("leverage":"10","liquidationPrice":"0","markPrice":"30100","maxNotionalValue":"250000",)"
                           R"("positionAmt":"-0.5","symbol":"BTCUSDT","unRealizedProfit":"-50","positionSide":"BOTH",)"
                           R"("notional":"-15050","isolatedWallet":"0","updateTime":1700000000000}])");
        if (path == "/dapi/v1/positionRisk")
            return ok_json(R"([{"symbol":"BTCUSD_PERP","positionAmt":"3","entryPrice":"30000","markPrice":"30100",)"
                           R"("unRealizedProfit":"0.0001","liquidationPrice":"0","leverage":"20","maxQty":"100",)"
                           R"("marginType":"isolated","isolatedMargin":"0.1","isAutoAddMargin":"false","positionSide":"LONG",)"
                           R"("notionalValue":"0.01","isolatedWallet":"0.1","updateTime":1700000000000}])");
        if (path == "/eapi/v1/position")
            return ok_json(R"([{"entryPrice":"1000","symbol":"BTC-240628-60000-C","side":"SHORT","quantity":"-0.1",)"
                           R"("reducibleQty":"0","markValue":"105","ror":"-0.05","unrealizedPNL":"-5","markPrice":"1050",)"
                           R"("strikePrice":"60000","positionCost":"100","expiryDate":1719561600000,"priceScale":2,)"
                           R"("quantityScale":2,"optionSide":"CALL","quoteAsset":"USDT","time":1592449455993}])");
        return ok_json("[]");
    };
}

/// MEXC's contract answers of a success: the placement's id 7001, the cancel's verdict on the
/// order asked, a cancel by client id that names no order, one position of 2500 contracts.
MockHandler mexc_contract_success(std::string symbol) {
    return [symbol](const RecordedRequest& request) {
        const std::string path = korvane_test::target_path(request.target);
        if (path == "/api/v1/private/order/submit") return ok_json(korvane_test::mexc_ok(R"({"orderId":"7001","ts":1})"));
        if (path == "/api/v1/private/order/cancel")
            return ok_json(korvane_test::mexc_ok(R"([{"orderId":"42","errorCode":0,"errorMsg":"success"}])"));
        if (path == "/api/v1/private/order/cancel_with_external") return ok_json(korvane_test::mexc_ok("null"));
        if (path == "/api/v1/private/position/open_positions")
            return ok_json(korvane_test::mexc_ok(fmt::format(
                R"([{{"symbol":"{}","holdVol":2500,"positionType":1,"openType":2,"holdAvgPrice":30000,)"
                R"("openAvgPrice":30000,"liquidatePrice":20000,"im":3.75,"leverage":20,"realised":0,"positionMode":1}}])",
                symbol)));
        return ok_json(korvane_test::mexc_ok("[]"));
    };
}

/// Bitmart's futures answers of a success: the placement's id 7001, a cancel (by either id) that
/// names no order, one long position of 2500 contracts.
MockHandler bitmart_futures_success() {
    return [](const RecordedRequest& request) {
        const std::string path = korvane_test::target_path(request.target);
        if (path == "/contract/private/submit-order")
            return ok_json(korvane_test::bitmart_ok(R"({"order_id":"7001","price":"30000"})"));
        if (path == "/contract/private/position")
            return ok_json(korvane_test::bitmart_ok(
                R"([{"symbol":"BTCUSDT","leverage":"5","timestamp":1700000000000,"current_fee":"0","open_timestamp":0,)"
                R"("current_value":"75000","mark_price":"30000","position_value":"75000","position_cross":"0",)"
                R"("maintenance_margin":"0","close_vol":"0","close_avg_price":"0","open_avg_price":"30000",)"
                R"("entry_price":"30000","current_amount":"2500","unrealized_value":"0","realized_value":"0",)"
                R"("position_type":1,"open_type":"cross","liquidation_price":"20000"}])"));
        return ok_json(korvane_test::bitmart_ok("{}"));
    };
}

/// Bitmart's spot answers of a success: the placement's id 7001, a cancel's result true, which
/// names no order.
MockHandler bitmart_spot_success() {
    return [](const RecordedRequest& request) {
        if (korvane_test::target_path(request.target) == "/spot/v2/submit_order")
            return ok_json(korvane_test::bitmart_ok(R"({"order_id":"7001"})"));
        return ok_json(korvane_test::bitmart_ok(R"({"result":true})"));
    };
}

MockHandler mexc_spot_success() {
    return [](const RecordedRequest& request) {
        if (request.method == "POST")
            return ok_json(korvane_test::mexc_spot_placed_json("7001", "BTCUSDT", "LIMIT", "BUY", "30000", "1"));
        if (request.method == "DELETE") return ok_json(korvane_test::mexc_spot_cancelled_json("7001", "c1"));
        return ok_json("[]");
    };
}

/// A Bybit position of 2 of `symbol`.
std::string bybit_position(std::string_view symbol) {
    return fmt::format(R"({{"positionIdx":0,"tradeMode":0,"riskId":1,"riskLimitValue":"2000000","symbol":"{}",)"
                       R"("side":"Buy","size":"2","markPrice":"30100","avgPrice":"30000","leverage":"10",)"
                       R"("positionValue":"60000","positionIM":"6000","positionMM":"300","takeProfit":"",)"
                       R"("stopLoss":"","trailingStop":"0","unrealisedPnl":"200","cumRealisedPnl":"-5",)"
                       R"("createdTime":"1700000000000","updatedTime":"1700000000500","tpslMode":"Full",)"
                       R"("liqPrice":"27000","bustPrice":"26900"}})",
                       symbol);
}

MockHandler bybit_success(std::string category, std::string symbol) {
    return [=](const RecordedRequest& request) {
        const std::string path = korvane_test::target_path(request.target);
        const std::string ids = R"({"orderId":"7001","orderLinkId":"c1"})";
        if (path == "/v5/order/create" || path == "/v5/order/cancel" ||
            path == "/contract/v3/private/copytrading/order/create" ||
            path == "/contract/v3/private/copytrading/order/cancel")
            return ok_json(korvane_test::bybit_ok(ids));
        if (path == "/v5/position/list")
            return ok_json(korvane_test::bybit_ok(fmt::format(R"({{"category":"{}","nextPageCursor":"","list":[{}]}})",
                                                              category, bybit_position(symbol))));
        if (path == "/contract/v3/private/copytrading/position/list")
            return ok_json(korvane_test::bybit_ok(
                R"({"list":[{"positionIdx":0,"positionValue":"200","symbol":"BTCUSDT","side":"Buy","size":"2",)"
                R"("markPrice":"101","entryPrice":"100","leverage":"10","isIsolated":true,"positionMargin":"",)"
                R"("occClosingFee":"","occFundingFee":"0","freeQty":"2","cumRealisedPnl":"1.5",)"
                R"("createdTime":"1700000000000","updatedTime":"1700000000000","liqPrice":"","bustPrice":""}]})"));
        return ok_json(korvane_test::bybit_ok(fmt::format(R"({{"category":"{}","nextPageCursor":"","list":[]}})", category)));
    };
}

MockHandler zoomex_success() {
    return [](const RecordedRequest& request) {
        const std::string path = korvane_test::target_path(request.target);
        if (path == "/private/v1/order/create/usdt")
            return ok_json(korvane_test::zoomex_ok(
                R"({"user_id":1,"order_id":"7001","symbol":"BTCUSDT","side":"Buy","order_type":"Limit","price":30000,)"
                R"("qty":1,"time_in_force":"GoodTillCancel","order_status":"Created","last_exec_price":0,"cum_exec_qty":0,)"
                R"("cum_exec_value":0,"cum_exec_fee":0,"reduce_only":false,"close_on_trigger":false,"order_link_id":"c1",)"
                R"("created_time":"t","updated_time":"t","take_profit":0,"stop_loss":0,"tp_trigger_by":"UNKNOWN",)"
                R"("sl_trigger_by":"UNKNOWN","position_idx":0})"));
        if (path == "/private/v1/order/create/inverse")
            return ok_json(korvane_test::zoomex_ok(
                R"({"user_id":1,"order_id":"7001","symbol":"BTCUSD","side":"Buy","order_type":"Limit","price":"30000",)"
                R"("qty":1,"time_in_force":"GoodTillCancel","order_status":"Created","last_exec_time":"0",)"
                R"("last_exec_price":0,"leaves_qty":1,"cum_exec_qty":0,"cum_exec_value":0,"cum_exec_fee":0,)"
                R"("reject_reason":"","order_link_id":"c1","created_at":"t","updated_at":"t","take_profit":0,)"
                R"("stop_loss":0,"tp_trigger_by":"UNKNOWN","sl_trigger_by":"UNKNOWN"})"));
        return ok_json(korvane_test::zoomex_ok(R"({"order_id":"7001"})"));
    };
}

MockHandler kucoin_success() {
    return [](const RecordedRequest& request) {
        const std::string path = korvane_test::target_path(request.target);
        if (request.method == "POST" && path == "/api/v1/margin/order")
            return ok_json(korvane_test::kucoin_ok(R"({"orderId":"7001","borrowSize":"0","loanApplyId":""})"));
        if (request.method == "POST") return ok_json(korvane_test::kucoin_ok(R"({"orderId":"7001"})"));
        // The futures cancel by client id answers that id alone; the spot one both ids.
        if (path.starts_with("/api/v1/orders/client-order/"))
            return ok_json(korvane_test::kucoin_ok(R"({"clientOid":"c1"})"));
        if (path.starts_with("/api/v1/order/client-order/"))
            return ok_json(korvane_test::kucoin_ok(R"({"cancelledOrderId":"7001","clientOid":"c1"})"));
        if (path == "/api/v1/positions")
            return ok_json(korvane_test::kucoin_ok("[" + korvane_test::kucoin_position("XBTUSDTM", "2") + "," +
                                                   korvane_test::kucoin_position("XBTUSDM", "2", "30000", "XBT") + "]"));
        return ok_json(korvane_test::kucoin_ok(R"({"cancelledOrderIds":["7001"]})"));
    };
}

MockHandler gate_success() {
    return [](const RecordedRequest& request) {
        const std::string path = korvane_test::target_path(request.target);
        const unsigned status = request.method == "POST" ? 201 : 200;
        if (path.starts_with("/api/v4/spot/orders"))
            return ok_json(korvane_test::gateio_spot_order("7001", "BTC_USDT"), status);
        if (path.starts_with("/api/v4/futures/usdt/orders"))
            return ok_json(korvane_test::gateio_futures_order("7001", "BTC_USDT"), status);
        if (path.starts_with("/api/v4/futures/btc/orders"))
            return ok_json(korvane_test::gateio_futures_order("7001", "BTC_USD"), status);
        if (path.starts_with("/api/v4/options/orders"))
            return ok_json(korvane_test::gateio_option_order("7001", "BTC_USDT-20240329-50000-C"), status);
        if (path == "/api/v4/futures/usdt/positions")
            return ok_json("[" + korvane_test::gateio_futures_position("BTC_USDT", "single", "1") + "]");
        if (path == "/api/v4/futures/btc/positions")
            return ok_json("[" + korvane_test::gateio_futures_position("BTC_USD", "single", "1") + "]");
        // One contract's position, asked alone in the account's mode.
        if (path == "/api/v4/futures/usdt/accounts" || path == "/api/v4/futures/btc/accounts")
            return ok_json(R"({"user":10001,"currency":"USDT","total":"1","position_mode":"single"})");
        if (path == "/api/v4/futures/usdt/positions/BTC_USDT")
            return ok_json(korvane_test::gateio_futures_position("BTC_USDT", "single", "1"));
        if (path == "/api/v4/futures/btc/positions/BTC_USD")
            return ok_json(korvane_test::gateio_futures_position("BTC_USD", "single", "1"));
        if (path == "/api/v4/options/positions")
            return ok_json("[" + korvane_test::gateio_option_position("BTC_USDT-20240329-50000-C", "1", "") + "]");
        return ok_json("[]");
    };
}

MockHandler paradigm_success() {
    return [](const RecordedRequest& request) {
        if (request.method == "POST")
            return ok_json(R"({"id":"7001","strategy_id":"s1","side":"BUY","price":"30000","amount_decimal":"1",)"
                           R"("time_in_force":"GOOD_TILL_CANCELED","created_at":1700000000000,"type":"LIMIT",)"
                           R"("label":null,"account_name":"acc","state":"OPEN","post_only":false})",
                           201);
        return ok_json("", 204);
    };
}

MockHandler gmex_success() {
    return [](const RecordedRequest& request) {
        if (korvane_test::target_path(request.target) == "/api/open/exchange/storeEntrust")
            return ok_json(R"({"code":0,"message":"ok","data":"7001"})");
        return ok_json(R"({"code":0,"message":"ok","data":null})");
    };
}

/// Every market whose calls can succeed against its exchange's answers, with those answers.
/// OKX's mock keeps its books as OKX does and answers from them: its rows need no answers of
/// their own (below).
std::vector<SuccessAnswers> success_answers() {
    return {
        {Exchange::BinanceSpot, binance_success()},
        {Exchange::BinanceSpotMargin, binance_success()},
        {Exchange::BinanceLinear, binance_success()},
        {Exchange::BinanceInverse, binance_success()},
        {Exchange::BinanceOption, binance_success()},
        {Exchange::MexcSpot, mexc_spot_success()},
        {Exchange::MexcLinear, mexc_contract_success("BTC_USDT"), "42", false},
        {Exchange::MexcInverse, mexc_contract_success("BTC_USD"), "42", false},
        {Exchange::BitmartSpot, bitmart_spot_success(), "42", false},
        {Exchange::BitmartLinear, bitmart_futures_success(), "42", false},
        {Exchange::BybitSpot, bybit_success("spot", "BTCUSDT")},
        {Exchange::BybitSpotMargin, bybit_success("spot", "BTCUSDT")},
        {Exchange::BybitLinear, bybit_success("linear", "BTCUSDT")},
        {Exchange::BybitInverse, bybit_success("inverse", "BTCUSD")},
        {Exchange::BybitOption, bybit_success("option", "BTC-5JAN25-100000-C")},
        {Exchange::BybitCopyTrade, bybit_success("linear", "BTCUSDT")},
        {Exchange::ZoomexLinear, zoomex_success()},
        {Exchange::ZoomexInverse, zoomex_success()},
        {Exchange::KucoinSpot, kucoin_success()},
        {Exchange::KucoinSpotMargin, kucoin_success()},
        {Exchange::KucoinLinear, kucoin_success(), "7001", false},
        {Exchange::KucoinInverse, kucoin_success(), "7001", false},
        {Exchange::GateIoSpot, gate_success()},
        {Exchange::GateIoSpotMargin, gate_success()},
        {Exchange::GateIoLinear, gate_success()},
        {Exchange::GateIoInverse, gate_success()},
        {Exchange::GateIoOption, gate_success()},
        {Exchange::ParadigmFutureSpreadDashboard, paradigm_success(), "42"},
        {Exchange::GmexSpot, gmex_success(), "42", false},
    };
}

bool is_okx(Exchange exchange) { return zv_core::enum_name(exchange).starts_with("Okx"); }

/// OKX option orders name their trade mode: OKX takes none without one.
std::optional<ExtraParams> success_extra(const Market& market) {
    if (market.exchange != Exchange::OkxOption) return market.extra;
    ExtraParams extra = market.extra.value_or(ExtraParams{});
    extra["tradeMode"] = "cross";
    return extra;
}

class SuccessRowsTest : public OutcomeRowsTest {
protected:
    /// The reply of place_order on `market`.
    zv_exchanges::client::RestResult<zv_core::UnifiedOrderResponse> place(const Market& market) {
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        return *runner.run(wrapped(client(market.exchange).place_order(
            korvane_test::table_order(market.exchange, market.pair, market.quantity, success_extra(market)))));
    }

    /// The reply of a batch of two of the table's orders on `market`, of client ids "c1" and "c2".
    zv_exchanges::client::RestResult<std::vector<zv_core::UnifiedOrderResponse>> place_two(const Market& market) {
        zv_core::OrderRequest first =
            korvane_test::table_order(market.exchange, market.pair, market.quantity, success_extra(market));
        zv_core::OrderRequest second = first;
        second.client_order_id = zv_core::ClientOrderId(client_text(market.exchange, "c2"));
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        return *runner.run(wrapped(client(market.exchange).place_batch_order({first, second})));
    }

    zv_exchanges::client::RestResult<zv_core::UnifiedOrderResponse> cancel(const Market& market, zv_core::OrderId id) {
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        return *runner.run(wrapped(client(market.exchange).cancel_order(
            zv_core::CancelOrderRequest{market.pair, std::move(id), success_extra(market)})));
    }
};

// A placement, a cancel by either id and a list of positions, each answered as its exchange
// answers a success, are done on every market that offers them: an order reported with the id
// the exchange gave it (a cancel whose answer names no order, with the one asked), the positions
// the exchange listed.
TEST_F(SuccessRowsTest, ASuccessIsReportedWithTheExchangesOwnIds) {
    build_every_client();
    std::vector<SuccessAnswers> rows = success_answers();
    for (const Market& market : markets())
        if (is_okx(market.exchange)) rows.push_back({market.exchange, nullptr, "42"});
    // One position of each OKX market that holds positions, as OKX's own answer lists it.
    using korvane_test::OkxPosition;
    okx.set_positions({OkxPosition::held("SWAP", "BTC-USDT-SWAP", "net", "1"),
                       OkxPosition::held("SWAP", "BTC-USD-SWAP", "net", "1"),
                       OkxPosition::held("OPTION", "BTC-USD-240628-60000-C", "net", "1", "1")});
    for (const SuccessAnswers& row : rows) {
        const Market& market = market_of(row.exchange);
        SCOPED_TRACE(zv_core::enum_name(row.exchange));
        answer_everything_with(row.answer);
        if (market.offers.contains(Call::Place)) {
            auto placed = place(market);
            ASSERT_TRUE(placed) << placed.error().to_string();
            // OKX's mock gives the order its own id, the one it now holds.
            const std::string id = row.answer ? "7001" : okx.order_book().back().ord_id;
            EXPECT_EQ(placed->exchange_order_id.value, id);
        }
        if (market.offers.contains(Call::CancelById)) {
            auto cancelled = cancel(market, zv_core::ExchangeOrderId("42"));
            ASSERT_TRUE(cancelled) << cancelled.error().to_string();
            EXPECT_EQ(cancelled->exchange_order_id.value, row.cancelled_id);
        }
        if (market.offers.contains(Call::CancelByClientId)) {
            const std::string client_id = client_text(market.exchange, "c1");
            auto cancelled = cancel(market, zv_core::ClientOrderId(client_id));
            ASSERT_TRUE(cancelled) << cancelled.error().to_string();
            if (row.cancel_names_order) {
                EXPECT_EQ(cancelled->exchange_order_id.value, row.cancelled_id);
            } else {
                EXPECT_EQ(cancelled->exchange_order_id.value, "");
                EXPECT_EQ(cancelled->client_order_id.value, client_id);
            }
        }
        if (market.offers.contains(Call::Positions)) {
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
            auto positions = *runner.run(
                wrapped(client(market.exchange).get_open_positions(market.pair, success_extra(market))));
            ASSERT_TRUE(positions) << positions.error().to_string();
            ASSERT_EQ(positions->size(), 1u);
            EXPECT_EQ(positions->front().exchange, market.exchange);
            EXPECT_GT(positions->front().quantity, 0.0);
        }
    }
}

/// A batch whose first order ("c1") the exchange placed as "7001" and whose second ("c2") it
/// refused, answered as the exchange answers such a batch, and the refusal's words.
struct PartialBatch {
    Exchange exchange;
    MockHandler answer;
    std::string refusal;
};

/// Gate.io's record `record` as its batch lists a taken order: "succeeded" true, text "t-" and
/// `client_id`.
std::string gate_taken(std::string record, std::string_view id, std::string_view client_id = "c1") {
    const std::string text = "\"text\":\"t-" + std::string(id) + "\"";
    record.replace(record.find(text), text.size(), "\"text\":\"t-" + std::string(client_id) + "\"");
    return record.replace(1, 0, R"("succeeded":true,)");
}

std::vector<PartialBatch> partial_batches() {
    const auto binance = [](std::string path_record) {
        return [path_record](const RecordedRequest&) {
            return ok_json("[" + path_record + R"(,{"code":-2019,"msg":"Margin is insufficient."}])");
        };
    };
    const auto bybit = [](std::string category, std::string symbol) {
        return [=](const RecordedRequest&) {
            std::string body = korvane_test::bybit_ok(fmt::format(
                R"({{"list":[{{"category":"{0}","symbol":"{1}","orderId":"7001","orderLinkId":"c1","createAt":"1700000000000"}},)"
                R"({{"category":"{0}","symbol":"{1}","orderId":"","orderLinkId":"c2","createAt":""}}]}})",
                category, symbol));
            const std::string empty = R"("retExtInfo":{})";
            body.replace(body.find(empty), empty.size(),
                         R"("retExtInfo":{"list":[{"code":0,"msg":"OK"},{"code":110007,"msg":"ab not enough for new order"}]})");
            return ok_json(std::move(body));
        };
    };
    const auto okx = [](const RecordedRequest&) {
        return ok_json(R"({"code":"2","msg":"Bulk operation partially succeeded","data":[)"
                       R"({"ordId":"7001","clOrdId":"c1","tag":"","sCode":"0","sMsg":""},)"
                       R"({"ordId":"","clOrdId":"c2","tag":"","sCode":"51008","sMsg":"Order failed. Insufficient balance"}]})");
    };
    const auto kucoin = [](const RecordedRequest&) {
        const auto entry = [](std::string_view id, std::string_view client_id, std::string_view status,
                              std::string_view fail_msg) {
            return fmt::format(
                R"({{"symbol":"BTC-USDT","type":"limit","side":"buy","price":"30000","size":"1","funds":"","stp":"",)"
                R"("stop":"","stopPrice":"","timeInForce":"GTC","cancelAfter":"","postOnly":"","hidden":"","iceberge":"",)"
                R"("iceberg":"","visibleSize":"","channel":"API","id":"{0}","status":"{2}","failMsg":"{3}","clientOid":"{1}"}})",
                id, client_id, status, fail_msg);
        };
        return ok_json(korvane_test::kucoin_ok("[" + entry("7001", "c1", "success", "") + "," +
                                               entry("", "c2", "fail", "Balance insufficient!") + "]"));
    };
    const auto gate = [](std::string taken) {
        return [taken](const RecordedRequest&) {
            return ok_json("[" + taken +
                           R"(,{"succeeded":false,"label":"BALANCE_NOT_ENOUGH","message":"Not enough balance","text":"t-c2"}])");
        };
    };
    return {
        {Exchange::BinanceLinear, binance(korvane_test::binance_linear_order_json(7001, "LIMIT", "BUY", "c1")),
         "Margin is insufficient."},
        {Exchange::BinanceInverse, binance(korvane_test::binance_inverse_order_json(7001, "BTCUSD_PERP")),
         "Margin is insufficient."},
        {Exchange::BybitLinear, bybit("linear", "BTCUSDT"), "ab not enough for new order"},
        {Exchange::BybitOption, bybit("option", "BTC-5JAN25-100000-C"), "ab not enough for new order"},
        {Exchange::OkxSpot, okx, "Order failed. Insufficient balance"},
        {Exchange::OkxSpotMargin, okx, "Order failed. Insufficient balance"},
        {Exchange::OkxLinear, okx, "Order failed. Insufficient balance"},
        {Exchange::OkxInverse, okx, "Order failed. Insufficient balance"},
        {Exchange::OkxOption, okx, "Order failed. Insufficient balance"},
        {Exchange::KucoinSpot, kucoin, "Balance insufficient!"},
        {Exchange::GateIoSpot, gate(gate_taken(korvane_test::gateio_spot_order("7001", "BTC_USDT"), "7001")),
         "BALANCE_NOT_ENOUGH"},
        {Exchange::GateIoLinear, gate(gate_taken(korvane_test::gateio_futures_order("7001", "BTC_USDT"), "7001")),
         "BALANCE_NOT_ENOUGH"},
    };
}


// A client never tells two placements they placed one order. Once a placement under client id c1
// was reported placed as order N (from the exchange's answer, or found by its look-up), a later
// placement under c1 answered 503 and never placed, whose look-up finds N, is of unknown fate, the
// error naming N; one whose own order, another, is found under c1 is still reported placed as it.
// On every market that looks placements up, stops in their own book among them.
TEST_F(SuccessRowsTest, AnOrderReportedForAnEarlierPlacementIsNeverClaimedByALaterOne) {
    build_own_clients();
    std::map<Exchange, MockHandler> success;
    for (const SuccessAnswers& row : success_answers()) success.emplace(row.exchange, row.answer);
    std::size_t rows = 0;
    for_each_look_up([&](const Market& market, bool stop, const LookUp& look_up) {
        zv_core::OrderRequest order = korvane_test::table_order(market.exchange, market.pair, market.quantity, success_extra(market));
        if (stop) order.order_type = zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000);
        const auto place_order = [&] {
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
            return *runner.run(wrapped(client(market.exchange).place_order(order)));
        };
        // The placement answered 503 and never placed, its look-up finding `id` under c1.
        const auto place_unanswered = [&](const std::string& id) {
            MockReply found = look_up.found;
            found.body = with_order_id(found.body, look_up.exchange_id, id);
            auto reads = std::make_shared<std::size_t>(0);
            answer_everything_with([look_up, found, reads](const RecordedRequest& request) {
                if (auto listed = look_up.empty_list(request)) return *listed;
                if (!is_read(request)) return MockReply::text(503, "Service Unavailable");
                if (korvane_test::target_path(request.target) != look_up.path) return look_up.none;
                // The reads before the placement find nothing to close first.
                return (*reads)++ < look_up.reads_before ? look_up.none : found;
            });
            return place_order();
        };
        const auto expect_unknown_naming = [&](const auto& again, const std::string& id) {
            ASSERT_FALSE(again) << "a later placement reported placed as order " << again->exchange_order_id.value;
            const Outcome outcome = outcome_of(again);
            EXPECT_EQ(outcome.kind, Kind::FateUnknown) << outcome.text;
            EXPECT_NE(outcome.text.find("\"" + client_text(market.exchange, "c1") + "\""), std::string::npos) << outcome.text;
            EXPECT_NE(outcome.text.find("order " + id + ", is another: it was reported placed for an earlier placement"),
                      std::string::npos)
                << outcome.text;
        };
        const auto expect_claimed_not = [&](const std::string& id) {
            expect_unknown_naming(place_unanswered(id), id);
        };
        const std::string kind = stop ? "stop" : "limit order";
        {
            SCOPED_TRACE(fmt::format("{}, a {} found by its look-up, then found again", zv_core::enum_name(market.exchange), kind));
            ++rows;
            auto first = place_unanswered(look_up.exchange_id);
            ASSERT_TRUE(first) << first.error().to_string();
            EXPECT_EQ(first->exchange_order_id.value, look_up.exchange_id);
            expect_claimed_not(look_up.exchange_id);
            // Its own order, another under c1, is found.
            const std::string own = look_up.exchange_id + "9";
            auto found = place_unanswered(own);
            ASSERT_TRUE(found) << found.error().to_string();
            EXPECT_EQ(found->exchange_order_id.value, own);
            expect_claimed_not(own);
        }
        // A limit order placed as the exchange answered it, then found by a later look-up. OKX's
        // mock places it in its book, under an id of its own, fills it, and its look-up reads
        // that book.
        const auto answered = success.find(market.exchange);
        if (stop || (answered == success.end() && !is_okx(market.exchange))) return;
        SCOPED_TRACE(fmt::format("{}, a limit order placed, then found by a later look-up", zv_core::enum_name(market.exchange)));
        ++rows;
        answer_everything_with(answered == success.end() ? nullptr : answered->second);
        auto placed = place_order();
        ASSERT_TRUE(placed) << placed.error().to_string();
        const std::string id = placed->exchange_order_id.value;
        if (!is_okx(market.exchange)) return expect_claimed_not(id);
        okx.fill(id);
        answer_everything_with([&okx = okx](const RecordedRequest& request) {
            return is_read(request) ? okx.own_answer(request) : MockReply::text(503, "Service Unavailable");
        });
        expect_unknown_naming(place_order(), id);
    });
    EXPECT_GT(rows, 0u);
}

// A later placement under the client id of an order reported placed never takes that order for
// its own, wherever in the venue's window it is sent and however its answer fails: at once (503),
// late (503 once its sending stage has used half its time-out) or never (its connection lost
// once the whole time-out has passed), its look-up finding the earlier order. One whose own
// order is found under the id is still reported placed as it. The records are made after any
// placement, so that the memory alone tells the orders apart; time passes on the memory's clock,
// moved as each placement is answered, never waited for. Every market that looks placements up,
// stops in their own book among them.
TEST_F(SuccessRowsTest, ALaterPlacementSentAnywhereInTheWindowNeverClaimsAnEarlierOrder) {
    auto moved = std::make_shared<std::atomic<std::int64_t>>(0);
    rest_options.placements_clock = [moved] {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(moved->load());
    };
    const auto move_clock = [moved](std::chrono::nanoseconds by) { moved->fetch_add(by.count()); };
    build_own_clients();
    enum class Answer { AtOnce, Late, Never };
    const std::chrono::nanoseconds request_timeout = rest_options.request_timeout;
    std::size_t rows = 0;
    for_each_look_up([&](const Market& market, bool stop, const LookUp& look_up) {
        zv_core::OrderRequest order =
            korvane_test::table_order(market.exchange, market.pair, market.quantity, success_extra(market));
        if (stop) order.order_type = zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000);
        const std::chrono::nanoseconds window = zv_exchanges::placement_fate::clock_skew(market.exchange);
        std::size_t orders = 0;
        // A placement answered as `answer` says, its look-up finding the order `id` under c1.
        const auto place = [&](Answer answer, const std::string& id) {
            const LookUp finds = finding(look_up, id);
            auto reads = std::make_shared<std::size_t>(0);
            answer_everything_with([finds, reads, answer, request_timeout, move_clock](const RecordedRequest& request) {
                if (auto listed = finds.empty_list(request)) return *listed;
                if (!is_read(request)) {
                    if (answer == Answer::AtOnce) return MockReply::text(503, "Service Unavailable");
                    move_clock(answer == Answer::Late ? request_timeout / 2 : request_timeout);
                    return answer == Answer::Late ? MockReply::text(503, "Service Unavailable") : MockReply::dropped();
                }
                if (korvane_test::target_path(request.target) != finds.path) return finds.none;
                return (*reads)++ < finds.reads_before ? finds.none : finds.found;
            });
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
            return *runner.run(wrapped(client(market.exchange).place_order(order)));
        };
        for (const Answer answer : {Answer::AtOnce, Answer::Late, Answer::Never}) {
            for (const double part : {0.0, 0.5, 0.9, 1.0}) {
                const auto sent_after = std::chrono::duration_cast<std::chrono::nanoseconds>(window * part) -
                                        (part == 1.0 ? std::chrono::milliseconds(1) : std::chrono::milliseconds(0));
                SCOPED_TRACE(fmt::format("{}, a {}, the later one sent {} ms after, answered {}",
                                         zv_core::enum_name(market.exchange), stop ? "stop" : "limit order",
                                         std::chrono::duration_cast<std::chrono::milliseconds>(sent_after).count(),
                                         answer == Answer::AtOnce ? "at once" : answer == Answer::Late ? "late" : "never"));
                ++rows;
                // The earlier placement, found by its look-up, is reported placed.
                const std::string earlier = look_up.exchange_id + std::to_string(++orders);
                auto first = place(Answer::AtOnce, earlier);
                ASSERT_TRUE(first) << first.error().to_string();
                ASSERT_EQ(first->exchange_order_id.value, earlier);
                move_clock(sent_after);
                auto again = place(answer, earlier);
                ASSERT_FALSE(again) << "a later placement reported placed as order " << again->exchange_order_id.value;
                const Outcome outcome = outcome_of(again);
                EXPECT_EQ(outcome.kind, Kind::FateUnknown) << outcome.text;
                EXPECT_NE(outcome.text.find("order " + earlier + ", is another: it was reported placed for an earlier placement"),
                          std::string::npos)
                    << outcome.text;
                // Its own order, another under the id, is found however it was answered.
                const std::string own = look_up.exchange_id + std::to_string(++orders);
                auto found = place(answer, own);
                ASSERT_TRUE(found) << found.error().to_string();
                EXPECT_EQ(found->exchange_order_id.value, own);
            }
        }
    });
    EXPECT_GT(rows, 0u);
}

// A later placement under the client id of an order reported placed never takes that order for
// its own, however late its answer fails: its 503 comes at once, a whole time-out later, just
// inside and past the memory's window (the venue's clock skew, the request time-out and the
// look-up's bound), 90 s later, and ten windows later, its look-up finding the earlier order at
// once. One whose own order is found under the id is still reported placed as it. Time passes on
// the memory's clock, moved while the later placement waits for its answer, never waited for.
// Every market that looks placements up, stops in their own book among them.
TEST_F(SuccessRowsTest, ALaterPlacementWhoseAnswerFailsHoweverLateNeverClaimsAnEarlierOrder) {
    auto moved = std::make_shared<std::atomic<std::int64_t>>(0);
    rest_options.placements_clock = [moved] {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(moved->load());
    };
    build_own_clients();
    std::size_t rows = 0;
    for_each_look_up([&](const Market& market, bool stop, const LookUp& look_up) {
        zv_core::OrderRequest order =
            korvane_test::table_order(market.exchange, market.pair, market.quantity, success_extra(market));
        if (stop) order.order_type = zv_core::OrderType::stop_market(zv_core::Direction::Up, 31000);
        const std::chrono::nanoseconds window =
            zv_exchanges::placement_fate::clock_skew(market.exchange) + rest_options.request_timeout +
            rest_options.look_up_timeout;
        std::size_t orders = 0;
        // A placement answered 503 once `late` has passed on the memory's clock, its look-up
        // finding the order `id` under c1.
        const auto place = [&](std::chrono::nanoseconds late, const std::string& id) {
            const LookUp finds = finding(look_up, id);
            auto reads = std::make_shared<std::size_t>(0);
            answer_everything_with([finds, reads, late, moved](const RecordedRequest& request) {
                if (auto listed = finds.empty_list(request)) return *listed;
                if (!is_read(request)) {
                    moved->fetch_add(late.count());
                    return MockReply::text(503, "Service Unavailable");
                }
                if (korvane_test::target_path(request.target) != finds.path) return finds.none;
                return (*reads)++ < finds.reads_before ? finds.none : finds.found;
            });
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
            return *runner.run(wrapped(client(market.exchange).place_order(order)));
        };
        using std::chrono::nanoseconds;
        const std::vector<nanoseconds> delays = {nanoseconds(0),
                                                 rest_options.request_timeout,
                                                 window - std::chrono::milliseconds(1),
                                                 window + std::chrono::seconds(1),
                                                 std::chrono::seconds(90),
                                                 window * 10};
        for (const nanoseconds late : delays) {
            SCOPED_TRACE(fmt::format("{}, a {}, the later one answered {} ms late", zv_core::enum_name(market.exchange),
                                     stop ? "stop" : "limit order",
                                     std::chrono::duration_cast<std::chrono::milliseconds>(late).count()));
            ++rows;
            const std::string earlier = look_up.exchange_id + std::to_string(++orders);
            auto first = place(nanoseconds(0), earlier);
            ASSERT_TRUE(first) << first.error().to_string();
            ASSERT_EQ(first->exchange_order_id.value, earlier);
            auto again = place(late, earlier);
            ASSERT_FALSE(again) << "a later placement reported placed as order " << again->exchange_order_id.value;
            const Outcome outcome = outcome_of(again);
            EXPECT_EQ(outcome.kind, Kind::FateUnknown) << outcome.text;
            EXPECT_NE(outcome.text.find("order " + earlier + ", is another: it was reported placed for an earlier placement"),
                      std::string::npos)
                << outcome.text;
            const std::string own = look_up.exchange_id + std::to_string(++orders);
            auto found = place(late, own);
            ASSERT_TRUE(found) << found.error().to_string();
            EXPECT_EQ(found->exchange_order_id.value, own);
        }
    });
    EXPECT_GT(rows, 0u);
}

// A batch the exchange placed in part reports each entry as the exchange said, in request order:
// the order it placed with the id it gave, the one it refused with no id and the exchange's
// refusal. Every market that places batches has its row.
TEST_F(SuccessRowsTest, ABatchPlacedInPartReportsEachEntryAsTheExchangeSaid) {
    build_every_client();
    std::set<Exchange> covered;
    for (const PartialBatch& row : partial_batches()) {
        const Market& market = market_of(row.exchange);
        SCOPED_TRACE(zv_core::enum_name(row.exchange));
        covered.insert(row.exchange);
        answer_everything_with(row.answer);
        auto batch = place_two(market);
        ASSERT_TRUE(batch) << batch.error().to_string();
        ASSERT_EQ(batch->size(), 2u);
        EXPECT_EQ((*batch)[0].exchange_order_id.value, "7001");
        EXPECT_EQ((*batch)[1].exchange_order_id.value, "");
        EXPECT_EQ((*batch)[1].client_order_id.value, client_text(market.exchange, "c2"));
        const std::string refused = base::json::write((*batch)[1].orig);
        EXPECT_NE(refused.find(row.refusal), std::string::npos) << refused;
    }
    for (const Market& market : markets())
        if (market.offers.contains(Call::BatchPlace))
            EXPECT_TRUE(covered.contains(market.exchange)) << zv_core::enum_name(market.exchange) << " has no row";
}


/// A batch whose first order ("c1") the exchange answered with its own words for a fate it cannot
/// say, and whose second ("c2") it placed as "7002", answered as the exchange answers a batch
/// entry by entry. KuCoin is not among them: its batch entries fail with words alone ("failMsg"),
/// never a code.
std::vector<PartialBatch> batches_of_one_unknown_entry() {
    const auto binance = [](std::string taken) {
        return [taken](const RecordedRequest&) {
            return ok_json(R"([{"code":-1007,"msg":"Timeout waiting for response from backend server. Send status )"
                           R"(unknown; execution status unknown."},)" + taken + "]");
        };
    };
    const auto bybit = [](std::string category, std::string symbol) {
        return [=](const RecordedRequest&) {
            std::string body = korvane_test::bybit_ok(fmt::format(
                R"({{"list":[{{"category":"{0}","symbol":"{1}","orderId":"","orderLinkId":"c1","createAt":""}},)"
                R"({{"category":"{0}","symbol":"{1}","orderId":"7002","orderLinkId":"c2","createAt":"1700000000000"}}]}})",
                category, symbol));
            const std::string empty = R"("retExtInfo":{})";
            body.replace(body.find(empty), empty.size(),
                         R"("retExtInfo":{"list":[{"code":10016,"msg":"Server error"},{"code":0,"msg":"OK"}]})");
            return ok_json(std::move(body));
        };
    };
    const auto okx = [](std::string code, std::string message) {
        return [=](const RecordedRequest&) {
            return ok_json(fmt::format(R"({{"code":"2","msg":"Bulk operation partially succeeded","data":[)"
                                       R"({{"ordId":"","clOrdId":"c1","tag":"","sCode":"{}","sMsg":"{}"}},)"
                                       R"({{"ordId":"7002","clOrdId":"c2","tag":"","sCode":"0","sMsg":""}}]}})",
                                       code, message));
        };
    };
    const auto okx_unavailable = okx("50001", "Service temporarily unavailable. Please try again later.");
    const auto gate = [](std::string taken) {
        return [taken](const RecordedRequest&) {
            return ok_json(R"([{"succeeded":false,"label":"SERVER_ERROR","message":"Internal server error","text":"t-c1"},)" +
                           taken + "]");
        };
    };
    const std::string binance_inverse = with_replaced(korvane_test::binance_inverse_order_json(7002, "BTCUSD_PERP"),
                                                      R"("clientOrderId":"c1")", R"("clientOrderId":"c2")");
    return {
        {Exchange::BinanceLinear, binance(korvane_test::binance_linear_order_json(7002, "LIMIT", "BUY", "c2")), "-1007"},
        {Exchange::BinanceInverse, binance(binance_inverse), "-1007"},
        {Exchange::BybitLinear, bybit("linear", "BTCUSDT"), "10016"},
        {Exchange::BybitOption, bybit("option", "BTC-5JAN25-100000-C"), "10016"},
        {Exchange::OkxSpot, okx_unavailable, "50001"},
        {Exchange::OkxSpotMargin, okx_unavailable, "50001"},
        {Exchange::OkxLinear, okx_unavailable, "50001"},
        {Exchange::OkxInverse, okx_unavailable, "50001"},
        {Exchange::OkxOption, okx_unavailable, "50001"},
        // OKX's other codes of an unknown fate, each as an entry's verdict.
        {Exchange::OkxLinear, okx("50004", "API endpoint request timeout."), "50004"},
        {Exchange::OkxSpot, okx("50026", "System error. Try again later"), "50026"},
        {Exchange::OkxLinear, okx("51054", "Request timed out. Please try again."), "51054"},
        {Exchange::OkxOption, okx("51149", "Order timed out. Please try again."), "51149"},
        {Exchange::GateIoSpot, gate(gate_taken(korvane_test::gateio_spot_order("7002", "BTC_USDT"), "7002", "c2")),
         "SERVER_ERROR"},
        {Exchange::GateIoLinear, gate(gate_taken(korvane_test::gateio_futures_order("7002", "BTC_USDT"), "7002", "c2")),
         "SERVER_ERROR"},
    };
}

// A batch entry the exchange answered with its own words for a fate it cannot say (a time-out or
// an internal error it documents) may have been placed: it is looked up by its client id, as a
// placement so answered is, and reported placed when the exchange holds it, else of unknown fate
// naming its client id, never refused (a caller who places a refused order again could place it
// twice). The entry the exchange placed is reported as it said, and not looked up.
TEST_F(SuccessRowsTest, ABatchEntryAnsweredWithAnUnknownFateIsLookedUp) {
    build_own_clients();
    std::size_t rows = 0;
    for (const PartialBatch& row : batches_of_one_unknown_entry()) {
        const Market& market = market_of(row.exchange);
        ASSERT_TRUE(found_reply(row.exchange)) << zv_core::enum_name(row.exchange);
        for (const bool held : {true, false}) {
            ++rows;
            const std::optional<LookUp> look_up =
                finding(*found_reply(row.exchange), fmt::format("{}{}", found_reply(row.exchange)->exchange_id, rows));
            SCOPED_TRACE(fmt::format("{} answered {} for the first entry, {}", zv_core::enum_name(row.exchange),
                                     row.refusal, held ? "held" : "held nowhere"));
            answer_everything_with([answer = row.answer, look_up, held](const RecordedRequest& request) {
                if (auto listed = look_up->empty_list(request)) return *listed;
                if (!is_read(request)) return answer(request);
                if (korvane_test::target_path(request.target) != look_up->path) return MockReply::dropped();
                return held ? look_up->found : look_up->none;
            });
            const std::size_t looked_before = gets_to(look_up->path).size();
            auto batch = place_two(market);
            ASSERT_TRUE(batch) << batch.error().to_string();
            ASSERT_EQ(batch->size(), 2u);
            const std::vector<std::string> looked = gets_to(look_up->path);
            EXPECT_GT(looked.size(), looked_before) << "the first entry was not looked up";
            static const std::regex names_second(R"([=/-](t-)?c2([&?/]|$))");
            for (std::size_t i = looked_before; i < looked.size(); ++i)
                EXPECT_FALSE(std::regex_search(looked[i], names_second)) << "the placed entry looked up: " << looked[i];
            const zv_core::UnifiedOrderResponse& unknown = (*batch)[0];
            EXPECT_EQ(unknown.client_order_id.value, client_text(market.exchange, "c1"));
            if (held) {
                EXPECT_EQ(unknown.exchange_order_id.value, look_up->exchange_id);
            } else {
                EXPECT_EQ(unknown.exchange_order_id.value, zv_exchanges::batch_entries::unknown_exchange_id);
                const std::string said = base::json::write(unknown.orig);
                for (const std::string& words :
                     {std::string("fate unknown"), "\\\"" + client_text(market.exchange, "c1") + "\\\"", row.refusal})
                    EXPECT_NE(said.find(words), std::string::npos) << said;
            }
            EXPECT_EQ((*batch)[1].exchange_order_id.value, "7002");
            EXPECT_EQ((*batch)[1].client_order_id.value, client_text(market.exchange, "c2"));
        }
    }
    std::set<Exchange> covered;
    for (const PartialBatch& row : batches_of_one_unknown_entry()) covered.insert(row.exchange);
    for (const Market& market : markets())
        if (market.offers.contains(Call::BatchPlace) && !zv_core::enum_name(market.exchange).starts_with("Kucoin")) {
            EXPECT_TRUE(covered.contains(market.exchange)) << zv_core::enum_name(market.exchange) << " has no row";
        }
    EXPECT_GT(rows, 0u);
}

}  // namespace

