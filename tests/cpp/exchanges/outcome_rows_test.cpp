// What korvane reports for every state-changing or state-reporting call of every market, for each
// kind of answer its exchange gives: done, refused, unknown (its fate cannot be known), or an error
// naming what failed. The clients are built from credentials through the registry against the
// exchanges' mocks; each mock answers as its exchange documents. A new market proves itself here
// by its row in `markets()`; a new call by its entry in `Call` and in `run_call`.
#include <gtest/gtest.h>

#include <fmt/format.h>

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
#include "support/edge_failures.hpp"
#include "support/paged_lists.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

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
        {Exchange::OkxLinear, btc_usdt, std::nullopt, 1, with(plain_calls, {Call::BatchPlace, Call::Replace})},
        {Exchange::OkxInverse, btc_usd, std::nullopt, 100, with(plain_calls, {Call::BatchPlace})},
        {Exchange::OkxOption, btc_usd, okx_option, 1, with(plain_calls, {Call::BatchPlace, Call::Replace})},
        {Exchange::KucoinSpot, btc_usdt, std::nullopt, 1, with(plain_calls, {Call::BatchPlace})},
        {Exchange::KucoinLinear, btc_usdt, leverage, 1, plain_calls},
        {Exchange::KucoinInverse, btc_usd, leverage, 1, plain_calls},
        {Exchange::GateIoSpot, btc_usdt, std::nullopt, 1, with(plain_calls, {Call::BatchPlace, Call::Replace})},
        {Exchange::GateIoLinear, btc_usdt, std::nullopt, 1, with(futures, {Call::BatchPlace, Call::Replace})},
        {Exchange::GateIoInverse, btc_usd, std::nullopt, 3000000, without(plain_calls, {Call::CancelAll})},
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
        {Exchange::BitmartLinear, btc_usdt, std::nullopt, 1, futures},
        {Exchange::BitmartInverse, btc_usd, std::nullopt, 1, futures},
        {Exchange::MexcSpot, btc_usdt, std::nullopt, 1, plain_calls},
        {Exchange::MexcLinear, btc_usdt, std::nullopt, 1, futures},
        {Exchange::MexcInverse, btc_usd, std::nullopt, 1, futures},
        {Exchange::GmexSpot, btc_usdt, std::nullopt, 1, without(plain_calls, {Call::CancelAll})},
    };
    return rows;
}

using korvane_test::client_text;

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

/// The refusal each exchange documents for an order it will not take, and the code it carries
/// (none where the exchange words its refusals with a label). Binance and the venues on its paths
/// refuse with a 4xx status; Gate.io and Paradigm too; the others under HTTP 200.
struct Refusal {
    MockReply reply;
    std::optional<std::int64_t> code;
    std::string message;
};

std::optional<Refusal> refusal_of(Exchange exchange) {
    const std::string_view name = zv_core::enum_name(exchange);
    const auto json = [](unsigned status, std::string body) { return MockReply::text(status, std::move(body)); };
    if (name.starts_with("Binance") || name.starts_with("Mexc") || name.starts_with("Bitmart"))
        return Refusal{json(400, R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})"),
                       -2010, "Account has insufficient balance for requested action."};
    if (name.starts_with("Zoomex"))
        return Refusal{json(200, R"({"ret_code":130021,"ret_msg":"order cost not available","result":null,)"
                                 R"("ext_code":"","ext_info":"","time_now":"1700000000.000000"})"),
                       130021, "order cost not available"};
    if (name.starts_with("Bybit"))
        return Refusal{json(200, korvane_test::bybit_error(110007, "ab not enough for new order")), 110007,
                       "ab not enough for new order"};
    if (name.starts_with("Okx"))
        return Refusal{json(200, korvane_test::okx_error(51008, "Order failed. Insufficient balance")), 51008,
                       "Order failed. Insufficient balance"};
    if (name.starts_with("Kucoin"))
        return Refusal{json(200, R"({"code":"200004","msg":"Balance insufficient!"})"), 200004,
                       "Balance insufficient!"};
    if (name.starts_with("GateIo"))
        return Refusal{json(400, R"({"label":"BALANCE_NOT_ENOUGH","message":"Not enough balance"})"), std::nullopt,
                       "BALANCE_NOT_ENOUGH"};
    if (name.starts_with("Gmex"))
        return Refusal{json(200, R"({"code":1,"message":"insufficient balance","data":null})"), 1,
                       "insufficient balance"};
    // Paradigm: its refusals are not among the project's stored answers; no row until they are.
    return std::nullopt;
}

/// The result of `task`, in a form the runner can hand back (it default-constructs its value).
template <class T>
boost::asio::awaitable<std::optional<T>> wrapped(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

class OutcomeRowsTest : public ::testing::Test, protected korvane_test::EveryMarket {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    /// Makes every mock answer every later request with `answer` (none: as its exchange does).
    void answer_everything_with(korvane_test::MockHandler answer) {
        for (korvane_test::MockHttpsServer* server : servers()) server->answer_ahead(answer);
    }

    std::size_t requests_sent() const {
        std::size_t count = 0;
        for (const auto& requests : requests_by_mock()) count += requests.size();
        return count;
    }

    /// The requests sent that change something (all but GETs).
    std::size_t changes_sent() const {
        std::size_t count = 0;
        for (const auto& requests : requests_by_mock())
            for (const RecordedRequest& request : requests) count += request.method != "GET";
        return count;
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
// a bare 404: a non-2xx status without the exchange's error body), fails naming the status.
TEST_F(OutcomeRowsTest, AnEdgeFailureIsAnErrorNamingTheStatus) {
    build_every_client();
    for (const korvane_test::EdgeFailure& failure : korvane_test::edge_failures()) {
        answer_everything_with([&](const RecordedRequest&) { return MockReply::text(failure.status, failure.body); });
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
// answer: its fate is unknown, never done nor refused, and a placement is not sent again.
TEST_F(OutcomeRowsTest, ARequestWrittenAndLeftUnansweredIsOfUnknownFate) {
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
            const bool looked_up = call == Call::Place && *outcome.kind == Kind::FateUnknown;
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
        answer_everything_with([&](const RecordedRequest&) { return refusal->reply; });
        for (Call call : market.offers) {
            SCOPED_TRACE(row_name(market, call));
            const Outcome outcome = run_call(market, call);
            EXPECT_FALSE(outcome.done) << "reported done";
            EXPECT_NE(outcome.text.find(refusal->message), std::string::npos) << outcome.text;
            if (refusal->code) EXPECT_EQ(outcome.code, refusal->code) << outcome.text;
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
        return MockReply::text(200, R"({"code":"2","msg":"All operations failed","data":[{"ordId":"1002","clOrdId":"",)"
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
            answer_everything_with([&](const RecordedRequest& request) { return row.answer(request, cancelled); });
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
            answer_everything_with([&](const RecordedRequest& request) {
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
        // MEXC and Bitmart: on the Binance paths they are sent on, by "origClientOrderId".
        case Exchange::MexcSpot:
        case Exchange::BitmartSpot:
            return LookUpRoute{"POST", "/api/v3/order", "GET", "/api/v3/order",
                               "origClientOrderId=c1&symbol=BTCUSDT&timestamp=<>&signature=<>"};
        case Exchange::MexcLinear:
        case Exchange::BitmartLinear:
            return LookUpRoute{"POST", "/fapi/v1/order", "GET", "/fapi/v1/order",
                               "origClientOrderId=c1&symbol=BTCUSDT&timestamp=<>&signature=<>"};
        case Exchange::MexcInverse:
        case Exchange::BitmartInverse:
            return LookUpRoute{"POST", "/fapi/v1/order", "GET", "/fapi/v1/order",
                               "origClientOrderId=c1&symbol=BTCUSD&timestamp=<>&signature=<>"};
        default: return std::nullopt;
    }
}

/// What the exchange answers the look-up with when it holds the table's order "c1", placed as
/// order 7001: its order record, as it documents it.
MockReply found_reply(Exchange exchange) {
    switch (exchange) {
        case Exchange::KucoinSpot:
            return MockReply::text(200, korvane_test::kucoin_ok(
                                            korvane_test::kucoin_spot_order("7001", "BTC-USDT", "c1", "30000", "1")));
        case Exchange::KucoinSpotMargin:
            return MockReply::text(200, korvane_test::kucoin_ok(korvane_test::kucoin_spot_order(
                                            "7001", "BTC-USDT", "c1", "30000", "1", "MARGIN_TRADE")));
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
                         R"("cancelExist":false,"createdAt":1700000000000,"updatedAt":1700000000000,"endAt":null,)"
                         R"("orderTime":1700000000000000000,"settleCurrency":"{}","status":"open",)"
                         R"("filledValue":"0","filledSize":0,"reduceOnly":false}})",
                         linear ? "XBTUSDTM" : "XBTUSDM", linear ? 1000 : 1, linear ? "USDT" : "XBT")));
        }
        case Exchange::MexcSpot:
            return MockReply::text(
                200, R"({"symbol":"BTCUSDT","orderId":"7001","orderListId":-1,"clientOrderId":"c1","price":"30000",)"
                     R"("origQty":"1","executedQty":"0","cummulativeQuoteQty":"0","status":"NEW","timeInForce":null,)"
                     R"("type":"LIMIT","side":"BUY","stopPrice":null,"icebergQty":null,"time":1707671871000,)"
                     R"("updateTime":1707671871000,"isWorking":true,"origQuoteOrderQty":"30000"})");
        case Exchange::BitmartSpot: return MockReply::text(200, korvane_test::binance_spot_order_json(7001, "LIMIT"));
        case Exchange::MexcLinear:
        case Exchange::BitmartLinear:
            return MockReply::text(200, korvane_test::binance_linear_order_json(7001, "LIMIT", "BUY", "c1"));
        case Exchange::MexcInverse:
        case Exchange::BitmartInverse: {
            std::string record = korvane_test::binance_linear_order_json(7001, "LIMIT", "BUY", "c1");
            record.replace(record.find("BTCUSDT"), 7, "BTCUSD");
            return MockReply::text(200, record);
        }
        default: throw std::logic_error("no look-up on this market");
    }
}

/// What KuCoin answers the look-up with when it holds no order under "c1" (the MEXC and Bitmart
/// mock says so itself).
MockReply kucoin_holds_nothing() { return MockReply::text(200, korvane_test::kucoin_ok("null")); }

/// What the exchange answers a look-up it refuses with.
MockReply refused_reply(Exchange exchange) {
    if (zv_core::enum_name(exchange).starts_with("Kucoin"))
        return MockReply::text(401, korvane_test::kucoin_error("400005", "Invalid KC-API-SIGN"));
    return MockReply::text(
        400, korvane_test::binance_error(-1021, "Timestamp for this request is outside of the recvWindow."));
}

// A placement written and left unanswered is looked up by its client id before anything is
// reported: the order the exchange holds under it is reported placed with the exchange's id; an
// exchange that holds none, or refuses the look-up, leaves its fate unknown, the client id named.
// The look-up goes out in its exchange's form, signed as the exchange checks it. On GMEX and
// Paradigm, which document no look-up, the placement's fate is said unknown, naming the client
// id, with nothing more sent.
TEST_F(OutcomeRowsTest, APlacementOfUnknownFateIsLookedUpByItsClientId) {
    build_every_client();
    const Exchange looked_up[] = {Exchange::KucoinSpot,  Exchange::KucoinSpotMargin, Exchange::KucoinLinear,
                                  Exchange::KucoinInverse, Exchange::MexcSpot,       Exchange::MexcLinear,
                                  Exchange::MexcInverse,   Exchange::BitmartSpot,    Exchange::BitmartLinear,
                                  Exchange::BitmartInverse};
    enum class Answer { Holds, HoldsNothing, Refuses };
    for (const Exchange exchange : looked_up) {
        const LookUpRoute sent = *look_up_route(exchange);
        const Market& market = market_of(exchange);
        const bool kucoin_market = zv_core::enum_name(exchange).starts_with("Kucoin");
        for (const Answer answer : {Answer::Holds, Answer::HoldsNothing, Answer::Refuses}) {
            SCOPED_TRACE(fmt::format("{}, the look-up {}", zv_core::enum_name(exchange),
                                     answer == Answer::Holds          ? "finds the order"
                                     : answer == Answer::HoldsNothing ? "finds nothing"
                                                                      : "refused"));
            const MockReply look_up_answer = answer == Answer::Holds     ? found_reply(exchange)
                                             : answer == Answer::Refuses ? refused_reply(exchange)
                                                                         : kucoin_holds_nothing();
            if (kucoin_market) {
                kucoin.route(sent.placement_method, sent.placement_path,
                             [](const RecordedRequest&) { return MockReply::dropped(); });
                kucoin.route(sent.look_up_method, sent.look_up_path,
                             [look_up_answer](const RecordedRequest&) { return look_up_answer; });
            } else {
                mexc_bitmart.route(sent.placement_method, sent.placement_path,
                                   [](const RecordedRequest&) { return MockReply::dropped(); });
                if (answer == Answer::HoldsNothing)
                    mexc_bitmart.release(sent.look_up_path, "c1");
                else
                    mexc_bitmart.hold(sent.look_up_path, "c1", look_up_answer);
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
            ASSERT_EQ(requests.size(), 2u) << "the placement, then its look-up";
            EXPECT_EQ(requests[0].method + " " + korvane_test::target_path(requests[0].target),
                      sent.placement_method + " " + sent.placement_path);
            EXPECT_EQ(requests[1].method, sent.look_up_method);
            EXPECT_EQ(korvane_test::target_path(requests[1].target), sent.look_up_path);
            static const std::regex stamped(R"(\b(timestamp|signature)=[^&]*)");
            EXPECT_EQ(std::regex_replace(korvane_test::target_query(requests[1].target), stamped, "$1=<>"),
                      sent.look_up_query);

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
        if (!kucoin_market) mexc_bitmart.release(sent.look_up_path, "c1");
    }
    EXPECT_EQ(kucoin.signature_failures(), std::vector<std::string>{});
    EXPECT_EQ(mexc_bitmart.signature_failures(), std::vector<std::string>{});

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
