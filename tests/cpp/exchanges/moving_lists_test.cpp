// Lists an exchange pages by offset or by page number (open orders, untriggered stops, open
// positions), read while the book moves: an entry that leaves between two pages pulls every later
// one up a place, a newer one pushes them down. Every entry held throughout the listing is listed,
// once, on every such market; a list that cannot be proven whole fails, naming the market, within
// the requests its exchange allows, and is never reported short. The pauses between readings are
// not waited here: the requests are counted.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/time.hpp"
#include "exchanges/every_market.hpp"
#include "exchanges/shared/pages.hpp"
#include "exchanges/zoomex/zoomex_test_data.hpp"
#include "support/paged_lists.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace {

using korvane_test::MockReply;
using korvane_test::MovingList;
using korvane_test::RecordedRequest;
using zv_core::CurrencyPair;
using zv_core::Exchange;
using zv_core::ExtraParams;

/// What a market's client is asked to list.
enum class Listed { OpenOrders, OpenPositions };

/// One list of a market that its exchange pages by position: how many entries its book holds
/// (more than a page), how its records are written, and how its mock serves a moving list.
struct PagedMarket {
    Exchange exchange;
    CurrencyPair pair;
    std::optional<ExtraParams> extra;
    std::size_t count;
    /// Whether a book that grows while it is read is still listed whole: pages by offset that
    /// overlap prove it, pages by number and lists read again until still cannot.
    bool whole_while_growing;
    /// The most pages of the moving list one listing may ask for: the market's budget, within its
    /// exchange's rate limit.
    std::size_t requests;
    /// The record of the entry `id`: an order's id, or the position's contract "P<id>_<quote>".
    std::function<std::string(const std::string& id)> record;
    std::function<void(korvane_test::EveryMarket&, std::shared_ptr<MovingList>)> serve;
    /// What the market's client is asked to list.
    Listed listed = Listed::OpenOrders;
    /// The list as a failure names it.
    std::string list = "open order";
};

using GatePaging = korvane_test::GateIoMock::Paging;

/// A Gate.io list at `path`; the futures markets list their trigger orders after their plain
/// ones, at `triggers` (none there).
std::function<void(korvane_test::EveryMarket&, std::shared_ptr<MovingList>)> gate_list(
    std::string path, GatePaging paging, std::optional<std::string> triggers = std::nullopt) {
    return [=](korvane_test::EveryMarket& mocks, std::shared_ptr<MovingList> list) {
        mocks.gate.serve_moving_list(path, std::move(list), paging, 1000);
        if (triggers) mocks.gate.serve_list(*triggers, std::vector<std::string>{}, GatePaging::Offset);
    };
}

/// KuCoin's spot books, one per trade type: the orders rest in `trade_type`'s.
std::function<void(korvane_test::EveryMarket&, std::shared_ptr<MovingList>)> kucoin_list(std::string trade_type) {
    return [=](korvane_test::EveryMarket& mocks, std::shared_ptr<MovingList> list) {
        mocks.kucoin.route("GET", "/api/v1/orders", [list, trade_type](const RecordedRequest& request) {
            const auto query = korvane_test::query_params(request.target);
            const auto asked = query.find("tradeType");
            if ((asked == query.end() ? "TRADE" : asked->second) != trade_type)
                return korvane_test::kucoin_page(std::vector<std::string>{}, query);
            return korvane_test::kucoin_page(*list, query);
        });
    };
}

/// KuCoin's futures orders, in two books: the untriggered stops, then the active orders. The moving
/// list is the stop book when `stops`, else the active book; the other holds none.
std::function<void(korvane_test::EveryMarket&, std::shared_ptr<MovingList>)> kucoin_futures_list(bool stops) {
    return [=](korvane_test::EveryMarket& mocks, std::shared_ptr<MovingList> list) {
        for (const bool stop_book : {true, false})
            mocks.kucoin.route("GET", stop_book ? "/api/v1/stopOrders" : "/api/v1/orders",
                               [list = stop_book == stops ? list : std::make_shared<MovingList>(
                                                                       std::vector<std::string>{})](
                                   const RecordedRequest& request) {
                                   return korvane_test::kucoin_page(*list, korvane_test::query_params(request.target),
                                                                    korvane_test::kucoin_futures_page);
                               });
    };
}

/// A Gate.io futures market's trigger orders at `triggers`, its plain orders at `orders` none.
std::function<void(korvane_test::EveryMarket&, std::shared_ptr<MovingList>)> gate_trigger_list(std::string orders,
                                                                                               std::string triggers) {
    return [=](korvane_test::EveryMarket& mocks, std::shared_ptr<MovingList> list) {
        mocks.gate.serve_list(orders, std::vector<std::string>{}, GatePaging::Offset);
        mocks.gate.serve_moving_list(triggers, std::move(list), GatePaging::Offset, 1000);
    };
}

/// A Gate.io futures market's open positions, at `path`, by offset.
std::function<void(korvane_test::EveryMarket&, std::shared_ptr<MovingList>)> gate_positions(std::string path) {
    return [=](korvane_test::EveryMarket& mocks, std::shared_ptr<MovingList> list) {
        mocks.gate.serve_moving_list(path, std::move(list), GatePaging::Offset);
    };
}

/// A Zoomex order list at `path`, paged as `market` pages it.
std::function<void(korvane_test::EveryMarket&, std::shared_ptr<MovingList>)> zoomex_list(
    std::string path, korvane_test::ZoomexMarket market) {
    return [=](korvane_test::EveryMarket& mocks, std::shared_ptr<MovingList> list) {
        mocks.zoomex->route(path, [list, market](const RecordedRequest& request) {
            return MockReply::text(200, korvane_test::zoomex_order_page(
                                            *list, korvane_test::query_params(request.target), market));
        });
    };
}

/// MEXC's open contract orders of one contract, at `path`.
std::function<void(korvane_test::EveryMarket&, std::shared_ptr<MovingList>)> mexc_contract_list(std::string path) {
    return [=](korvane_test::EveryMarket& mocks, std::shared_ptr<MovingList> list) {
        mocks.mexc.route("GET", path, [list](const RecordedRequest& request) {
            return MockReply::text(200, korvane_test::mexc_contract_order_page(
                                            *list, korvane_test::query_params(request.target)));
        });
    };
}

const std::vector<PagedMarket>& paged_markets() {
    static const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    static const ExtraParams gate_option{
        {"option_price", "50000"}, {"option_delivery_date", "1711670400000"}, {"option_type", "call"}};
    const auto gate_spot = [](const std::string& id) { return korvane_test::gateio_spot_order(id, "BTC_USDT"); };
    const auto kucoin = [](std::string trade_type) {
        return [=](const std::string& id) {
            return korvane_test::kucoin_spot_order(id, "BTC-USDT", "c" + id, "30000", "1", trade_type);
        };
    };
    static const std::vector<PagedMarket> rows{
        // Gate.io: 100 a page, by page number (spot) or by offset (futures, options); 40 requests a
        // list, of 200 per 10 seconds.
        {Exchange::GateIoSpot, btc_usdt, std::nullopt, 250, false, 40, gate_spot,
         gate_list("/api/v4/spot/orders", GatePaging::Page)},
        {Exchange::GateIoSpotMargin, btc_usdt, std::nullopt, 250, false, 40, gate_spot,
         gate_list("/api/v4/spot/orders", GatePaging::Page)},
        {Exchange::GateIoLinear, btc_usdt, std::nullopt, 250, true, 40,
         [](const std::string& id) { return korvane_test::gateio_futures_order(id, "BTC_USDT"); },
         gate_list("/api/v4/futures/usdt/orders", GatePaging::Offset, "/api/v4/futures/usdt/price_orders")},
        {Exchange::GateIoInverse, btc_usd, std::nullopt, 250, true, 40,
         [](const std::string& id) { return korvane_test::gateio_futures_order(id, "BTC_USD"); },
         gate_list("/api/v4/futures/btc/orders", GatePaging::Offset, "/api/v4/futures/btc/price_orders")},
        {Exchange::GateIoOption, btc_usdt, gate_option, 250, true, 40,
         [](const std::string& id) { return korvane_test::gateio_option_order(id, "BTC_USDT-20240329-50000-C"); },
         gate_list("/api/v4/options/orders", GatePaging::Offset)},
        // Their trigger orders, by offset too.
        {Exchange::GateIoLinear, btc_usdt, std::nullopt, 250, true, 40,
         [](const std::string& id) { return korvane_test::gateio_trigger_order(id, "BTC_USDT", "t-" + id); },
         gate_trigger_list("/api/v4/futures/usdt/orders", "/api/v4/futures/usdt/price_orders"),
         Listed::OpenOrders, "open trigger order"},
        {Exchange::GateIoInverse, btc_usd, std::nullopt, 250, true, 40,
         [](const std::string& id) { return korvane_test::gateio_trigger_order(id, "BTC_USD", "t-" + id); },
         gate_trigger_list("/api/v4/futures/btc/orders", "/api/v4/futures/btc/price_orders"),
         Listed::OpenOrders, "open trigger order"},
        // Their open positions, by offset too, each of a contract of its own, read until two readings
        // agree.
        {Exchange::GateIoLinear, btc_usdt, std::nullopt, 250, false, 40,
         [](const std::string& id) { return korvane_test::gateio_futures_position("P" + id + "_USDT", "single", "2"); },
         gate_positions("/api/v4/futures/usdt/positions"), Listed::OpenPositions, "open position"},
        {Exchange::GateIoInverse, btc_usd, std::nullopt, 250, false, 40,
         [](const std::string& id) { return korvane_test::gateio_futures_position("P" + id + "_USD", "single", "-2"); },
         gate_positions("/api/v4/futures/btc/positions"), Listed::OpenPositions, "open position"},
        // KuCoin: 500 a page on spot, 1000 on futures, "currentPage" of "totalPage"; 40 requests a
        // list, of a quota of 2000 (futures) to 4000 (spot) in weight a 30 seconds.
        {Exchange::KucoinSpot, btc_usdt, std::nullopt, 1100, false, 40, kucoin("TRADE"), kucoin_list("TRADE")},
        {Exchange::KucoinSpotMargin, btc_usdt, std::nullopt, 1100, false, 40, kucoin("MARGIN_TRADE"),
         kucoin_list("MARGIN_TRADE")},
        {Exchange::KucoinLinear, btc_usdt, ExtraParams{{"leverage", "5"}}, 1100, false, 40,
         [](const std::string& id) { return korvane_test::kucoin_futures_order(id, "XBTUSDTM"); },
         kucoin_futures_list(false)},
        {Exchange::KucoinInverse, btc_usd, ExtraParams{{"leverage", "5"}}, 1100, false, 40,
         [](const std::string& id) { return korvane_test::kucoin_futures_order(id, "XBTUSDM"); },
         kucoin_futures_list(false)},
        // Their untriggered stops, listed with the open orders from a book of their own.
        {Exchange::KucoinLinear, btc_usdt, ExtraParams{{"leverage", "5"}}, 1100, false, 40,
         [](const std::string& id) { return korvane_test::kucoin_futures_stop(id, "XBTUSDTM"); },
         kucoin_futures_list(true), Listed::OpenOrders, "stop order"},
        {Exchange::KucoinInverse, btc_usd, ExtraParams{{"leverage", "5"}}, 1100, false, 40,
         [](const std::string& id) { return korvane_test::kucoin_futures_stop(id, "XBTUSDM"); },
         kucoin_futures_list(true), Listed::OpenOrders, "stop order"},
        // Zoomex: 50 a page, by "page" number; 30 requests a list, in readings a second apart.
        {Exchange::ZoomexLinear, btc_usdt, std::nullopt, 130, false, 30,
         [](const std::string& id) { return zoomex_test::linear_open_order(id); },
         zoomex_list("/private/v1/order/list/usdt", korvane_test::ZoomexMarket::Linear)},
        {Exchange::ZoomexInverse, btc_usd, std::nullopt, 130, false, 30,
         [](const std::string& id) { return zoomex_test::inverse_open_order(id, "c" + id); },
         zoomex_list("/private/v1/order/list/inverse", korvane_test::ZoomexMarket::Inverse)},
        // MEXC's contract markets: 100 a page, by "page_num"; 16 requests a list, of 20 per 2 seconds.
        {Exchange::MexcLinear, btc_usdt, std::nullopt, 250, false, 16,
         [](const std::string& id) {
             return korvane_test::mexc_contract_order_json(id, "BTC_USDT", "10000", 1, 1, "c" + id);
         },
         mexc_contract_list("/api/v1/private/order/list/open_orders/BTC_USDT")},
        {Exchange::MexcInverse, btc_usd, std::nullopt, 250, false, 16,
         [](const std::string& id) { return korvane_test::mexc_contract_order_json(id, "BTC_USD", "1", 1, 1, "c" + id); },
         mexc_contract_list("/api/v1/private/order/list/open_orders/BTC_USD")},
    };
    return rows;
}

/// How the book moves once its first page was served: how many of its first (newest) orders
/// leave, and whether a newer order arrives in front of them.
struct BookMove {
    std::string name;
    std::function<std::size_t(std::size_t count)> leaving;
    bool arrives;
};

const std::vector<BookMove>& book_moves() {
    static const std::vector<BookMove> moves{
        {"holds still", [](std::size_t) { return std::size_t(0); }, false},
        {"loses its first order after the first page", [](std::size_t) { return std::size_t(1); }, false},
        {"gains a newer order after the first page", [](std::size_t) { return std::size_t(0); }, true},
        {"loses its first half after the first page", [](std::size_t count) { return count / 2; }, false},
        {"loses its first order and gains a newer one after the first page",
         [](std::size_t) { return std::size_t(1); }, true},
    };
    return moves;
}

/// The id of the book's entry `i`: the markets' order ids are whole numbers.
std::string id_of(std::size_t i) { return std::to_string(1000 + i); }
const std::string newer_id = "5000";
/// The id of the entry a book that never holds still gains after its page `served`.
std::string gained_id(std::size_t served) { return std::to_string(10000 + served); }
/// The most pages a listing of any market here may ask for.
constexpr std::size_t most_requests = 40;

/// The contracts of the Gate.io futures positions the books hold: one of each entry id
/// ("P<id>_<quote>"), beside the BTC contract the orders are of.
std::string gate_contracts(std::string_view quote, bool inverse) {
    std::vector<std::string> ids{newer_id};
    for (std::size_t i = 0; i < 250; ++i) ids.push_back(id_of(i));  // books of up to 250
    for (std::size_t served = 0; served <= most_requests; ++served) ids.push_back(gained_id(served));
    std::vector<std::string> contracts;
    for (const std::string& name : ids) contracts.push_back(fmt::format("P{}_{}", name, quote));
    contracts.push_back(fmt::format("BTC_{}", quote));
    std::string out;
    for (const std::string& name : contracts) {
        std::string contract = korvane_test::gateio_contract(name, inverse ? "0" : "0.0001", inverse ? "0.5" : "0.1", 1, 1000000);
        if (inverse) contract.replace(contract.find(R"("type":"direct")"), 15, R"("type":"inverse")");
        out += (out.empty() ? "" : ",") + contract;
    }
    return "[" + out + "]";
}

/// The pauses listings decide on, each as the count of pages the watched book had served when it
/// was decided: where a listing waited, between which of its requests.
struct Pauses {
    std::mutex mutex;
    std::vector<std::size_t> at;
    std::shared_ptr<MovingList> watched;
};
Pauses& pauses() {
    static Pauses recorded;
    return recorded;
}
void record_pause(std::chrono::milliseconds) {
    Pauses& recorded = pauses();
    std::lock_guard lock(recorded.mutex);
    recorded.at.push_back(recorded.watched ? recorded.watched->served() : 0);
}

/// What a market's exchange documents of its paging and its rate: the entries a page holds, the
/// requests its rate limit allows the list in one window of `per` (Gate.io 200 per 10 s; KuCoin a
/// quota of 4000 (spot) or 2000 (futures) in weight a 30 s, its order lists weighing 2 and the
/// futures stops 6; Zoomex 600 a minute; MEXC 20 per 2 s), and a long book: longer than two
/// readings of the market's budget of requests for moving books where its list is read twice by
/// page number (Gate.io's spot lists, Zoomex, MEXC), else a few pages (KuCoin's two budgets would
/// take more than 20 pages of 500 or 1000). `share`: the requests a list may take of `window`,
/// all of it but on KuCoin, whose quota is one pool for every endpoint of the market, orders and
/// cancels among them: a list takes a quarter of it.
struct Documented {
    std::size_t page;
    std::size_t window;
    std::size_t long_book;
    std::chrono::milliseconds per;
    std::size_t share = window;
};

Documented documented(const PagedMarket& market) {
    using std::chrono::seconds;
    const std::string_view name = zv_core::enum_name(market.exchange);
    if (market.listed == Listed::OpenPositions) return {100, 200, 250, seconds(10)};
    if (name == "GateIoSpot" || name == "GateIoSpotMargin") return {100, 200, 2100, seconds(10)};
    if (name.starts_with("GateIo")) return {100, 200, 1000, seconds(10)};
    if (name == "KucoinSpot" || name == "KucoinSpotMargin") return {500, 2000, 1100, seconds(30), 2000 / 4};
    if (name.starts_with("Kucoin") && market.list == "stop order") return {1000, 333, 1001, seconds(30), 333 / 4};
    if (name.starts_with("Kucoin")) return {1000, 1000, 1001, seconds(30), 1000 / 4};
    if (name.starts_with("Zoomex")) return {50, 600, 800, seconds(60)};
    return {100, 20, 850, seconds(2)};  // MEXC
}

template <class T>
boost::asio::awaitable<std::optional<T>> wrapped(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

class MovingListsTest : public ::testing::Test, protected korvane_test::EveryMarket {
protected:
    static void SetUpTestSuite() {
        korvane_test::trust_test_ca();
        korvane_test::EveryMarket::keep_for_suite();
        zv_exchanges::pages::pause_percent = 0;
        zv_exchanges::pages::pause_seen = &record_pause;
    }
    static void TearDownTestSuite() {
        korvane_test::EveryMarket::end_suite();
        zv_exchanges::pages::pause_percent = 100;
        zv_exchanges::pages::pause_seen = nullptr;
    }

    MovingListsTest() {
        gate.reply("GET", "/api/v4/futures/usdt/contracts", gate_contracts("USDT", false));
        gate.reply("GET", "/api/v4/futures/btc/contracts/", gate_contracts("USD", true));
    }

    /// The market's book of `count` orders (the market's own count by default), moving as `move`
    /// says after each page it serves; its pauses are recorded from now on.
    std::shared_ptr<MovingList> book(const PagedMarket& market, const MovingList::Move& move,
                                     std::optional<std::size_t> count = std::nullopt) {
        std::vector<std::string> records;
        for (std::size_t i = 0; i < count.value_or(market.count); ++i) records.push_back(market.record(id_of(i)));
        auto list = std::make_shared<MovingList>(std::move(records), move);
        market.serve(*this, list);
        std::lock_guard lock(pauses().mutex);
        pauses().at.clear();
        pauses().watched = list;
        return list;
    }

    /// The pauses decided since the book was made, as the pages served before each.
    static std::vector<std::size_t> paused() {
        std::lock_guard lock(pauses().mutex);
        return pauses().at;
    }

    /// Checks what a listing sent against its exchange's rate: every burst of requests between
    /// two pauses, and the whole listing, within what the limit allows in one window.
    static void expect_within_rate(const PagedMarket& market, const MovingList& served) {
        const std::size_t window = documented(market).window;
        std::size_t from = 0;
        std::vector<std::size_t> marks = paused();
        marks.push_back(pages_served(served));
        for (const std::size_t mark : marks) {
            EXPECT_LE(mark - from, window) << "requests sent at once";
            from = mark;
        }
        EXPECT_LE(pages_served(served), window) << "requests of one listing";
    }

    /// The ids of the entries the market lists, in the order listed: an order's id, a position's
    /// contract's base without its "P".
    base::Result<std::vector<std::string>, zv_core::RestApiError> listed_ids(const PagedMarket& market) {
        const auto& rest = client(market.exchange);
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        std::vector<std::string> ids;
        if (market.listed == Listed::OpenPositions) {
            auto positions = *runner.run(wrapped(rest.get_open_positions(std::nullopt, market.extra)));
            if (!positions) return base::fail(std::move(positions).error());
            for (const auto& position : *positions) ids.push_back(position.symbol.base.substr(1));
            return ids;
        }
        auto orders = *runner.run(wrapped(rest.get_open_orders(market.pair, market.extra)));
        if (!orders) return base::fail(std::move(orders).error());
        for (const auto& order : *orders) ids.push_back(order.exchange_order_id.value);
        return ids;
    }

    /// The start of the failure of a listing of `market` whose book did not hold still.
    static std::string kept_moving(const PagedMarket& market) {
        return fmt::format("An error occurred while calling the exchange's rest API: Unable to list every {} of {}: "
                           "the book kept moving while it was read",
                           market.list, zv_core::enum_name(market.exchange));
    }

    /// Checks that `listed` failed as a listing of a book that would not hold still, naming the
    /// market, within the market's requests.
    static void expect_kept_moving(const PagedMarket& market,
                                   const base::Result<std::vector<std::string>, zv_core::RestApiError>& listed,
                                   const MovingList& served) {
        ASSERT_FALSE(listed) << listed->size() << " entries listed";
        const std::string failure = listed.error().to_string();
        EXPECT_TRUE(failure.starts_with(kept_moving(market))) << failure;
        expect_within_rate(market, served);
        // What it spent: its readings and requests, or, for a list read whole again and again, the
        // readings alone (each of at least one request).
        std::size_t readings = 0, requests = 0;
        const std::string spent = failure.substr(std::min(failure.size(), kept_moving(market).size()));
        if (std::sscanf(spent.c_str(), " (%zu readings, %zu requests)", &readings, &requests) == 2) {
            EXPECT_EQ(requests, pages_served(served)) << failure;
        } else {
            ASSERT_EQ(std::sscanf(spent.c_str(), " (%zu readings)", &readings), 1) << failure;
            EXPECT_TRUE(market.listed == Listed::OpenPositions && readings <= pages_served(served)) << failure;
        }
        EXPECT_GE(readings, 2u) << failure;
        EXPECT_TRUE(failure.ends_with("; the list would be incomplete, try again once it is quieter")) << failure;
    }

    static std::size_t pages_served(const MovingList& list) { return const_cast<MovingList&>(list).served(); }

    /// The most of `sent` (times on the pace's clock) that fall within one window of `window`.
    static std::size_t busiest(std::vector<std::chrono::steady_clock::time_point> sent,
                               std::chrono::steady_clock::duration window) {
        std::ranges::sort(sent);
        std::size_t most = 0;
        for (std::size_t first = 0, last = 0; first < sent.size(); ++first) {
            while (last < sent.size() && sent[last] - sent[first] < window) ++last;
            most = std::max(most, last - first);
        }
        return most;
    }

    /// Checks that `listed` holds each of `held` once and nothing outside `known`.
    static void expect_whole(const base::Result<std::vector<std::string>, zv_core::RestApiError>& listed,
                             const std::set<std::string>& held, const std::set<std::string>& known) {
        ASSERT_TRUE(listed) << listed.error().to_string();
        std::set<std::string> ids;
        for (const std::string& id : *listed) {
            EXPECT_TRUE(ids.insert(id).second) << id << " listed twice";
            EXPECT_TRUE(known.contains(id)) << id << " never held";
        }
        for (const std::string& id : held) EXPECT_TRUE(ids.contains(id)) << id << " is held throughout, and is not listed";
    }

    static std::string name_of(const PagedMarket& market) {
        return fmt::format("{} listing its {}s", zv_core::enum_name(market.exchange), market.list);
    }
};

// Every entry held throughout the listing is listed, once, however the book moves after the
// first page; nothing is listed that the book never held.
TEST_F(MovingListsTest, EveryEntryHeldThroughoutIsListedOnce) {
    for (const PagedMarket& market : paged_markets()) {
        for (const BookMove& move : book_moves()) {
            SCOPED_TRACE(fmt::format("{}: the book of {} {}", name_of(market), market.count, move.name));
            const std::size_t leaving = move.leaving(market.count);
            auto list = book(market, [&](std::vector<std::string>& records, std::size_t served, std::size_t) {
                if (served != 1) return;
                records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(leaving));
                if (move.arrives) records.insert(records.begin(), market.record(newer_id));
            });
            std::set<std::string> known{newer_id}, held;
            for (std::size_t i = 0; i < market.count; ++i) known.insert(id_of(i));
            for (std::size_t i = leaving; i < market.count; ++i) held.insert(id_of(i));
            expect_whole(listed_ids(market), held, known);
            EXPECT_LE(pages_served(*list), market.requests);
        }
    }
}

// An order that arrives in front of the book after the first page of each reading and leaves
// after the second pushes the later pages down one place, then pulls them back up: the entry at
// the second page's end is on neither page, in every reading. The list is whole, or fails naming
// the market within its requests; it is never reported short.
TEST_F(MovingListsTest, AnOrderPassingBetweenPagesNeverShortensAList) {
    for (const PagedMarket& market : paged_markets()) {
        SCOPED_TRACE(name_of(market));
        auto list = book(market, [&, passing = false](std::vector<std::string>& records, std::size_t,
                                                      std::size_t from) mutable {
            if (from == 0 && !passing) {
                records.insert(records.begin(), market.record(newer_id));
                passing = true;
            } else if (passing) {
                records.erase(records.begin());
                passing = false;
            }
        });
        auto listed = listed_ids(market);
        std::set<std::string> held, known{newer_id};
        for (std::size_t i = 0; i < market.count; ++i) held.insert(id_of(i));
        known.insert(held.begin(), held.end());
        if (listed) expect_whole(listed, held, known);
        else expect_kept_moving(market, listed, *list);
        EXPECT_LE(pages_served(*list), market.requests);
    }
}

// A book that gains an entry after every page it serves: pages that overlap are proven to fit
// and the list is whole; pages by number, and lists read until two readings agree, never prove
// themselves, and the list fails, naming the market, within the requests its exchange allows.
TEST_F(MovingListsTest, ABookThatNeverHoldsStillIsListedWholeOrFailsNamingTheMarket) {
    for (const PagedMarket& market : paged_markets()) {
        SCOPED_TRACE(name_of(market));
        auto list = book(market, [&](std::vector<std::string>& records, std::size_t served, std::size_t) {
            records.insert(records.begin(), market.record(gained_id(served)));
        });
        auto listed = listed_ids(market);
        if (!market.whole_while_growing) {
            expect_kept_moving(market, listed, *list);
            continue;
        }
        std::set<std::string> held, known;
        for (std::size_t i = 0; i < market.count; ++i) held.insert(id_of(i));
        known = held;
        for (std::size_t served = 0; served <= most_requests; ++served) known.insert(gained_id(served));
        expect_whole(listed, held, known);
        EXPECT_LE(pages_served(*list), market.requests);
    }
}

// A book whose every entry is replaced after each page it serves: no page ever holds an entry an
// earlier one listed, so overlapping pages never fit and readings by number never agree. The list
// fails, naming the market and saying the book kept moving, within the requests its exchange
// allows.
TEST_F(MovingListsTest, ABookReplacedAfterEveryPageFailsNamingTheMarket) {
    for (const PagedMarket& market : paged_markets()) {
        SCOPED_TRACE(name_of(market));
        auto list = book(market, [&](std::vector<std::string>& records, std::size_t served, std::size_t) {
            for (std::size_t i = 0; i < records.size(); ++i)
                records[i] = market.record(std::to_string(100000 + served * 1000 + i));
        });
        expect_kept_moving(market, listed_ids(market), *list);
    }
}

// KuCoin says with each page how many entries its list holds ("totalNum"). A list whose pages agree
// with each other, reading after reading, but whose total counts an entry no page lists, is not
// proven whole: the listing fails, naming the market, rather than report the entries it found.
TEST_F(MovingListsTest, AKucoinListShortOfItsTotalFailsNamingTheMarket) {
    std::size_t rows = 0;
    for (const PagedMarket& market : paged_markets()) {
        if (!zv_core::enum_name(market.exchange).starts_with("Kucoin")) continue;
        ++rows;
        SCOPED_TRACE(name_of(market));
        auto list = book(market, {});
        list->miscount(1);
        expect_kept_moving(market, listed_ids(market), *list);
    }
    EXPECT_EQ(rows, 6u) << "KuCoin's spot, margin, linear and inverse orders, and both futures markets' stops";
}

// Zoomex lists orders of every status unless asked for some: an account's open orders are asked
// for by their statuses, 50 a page, so a long history of finished orders costs nothing. One open
// order under 1,200 finished ones is listed in a few requests; 500 open orders, all of them.
TEST_F(MovingListsTest, ZoomexListsItsOpenOrdersWhateverItsHistory) {
    for (const PagedMarket& market : paged_markets()) {
        if (!zv_core::enum_name(market.exchange).starts_with("Zoomex")) continue;
        SCOPED_TRACE(name_of(market));
        const auto finished = [&](std::size_t i) {
            std::string record = market.record(std::to_string(100000 + i));
            const std::string open = R"("order_status":"New")";
            return record.replace(record.find(open), open.size(),
                                  i % 2 == 0 ? R"("order_status":"Filled")" : R"("order_status":"Cancelled")");
        };
        std::vector<std::string> history;
        for (std::size_t i = 0; i < 1200; ++i) history.push_back(finished(i));
        history.insert(history.begin() + 700, market.record(id_of(0)));
        auto old_open = std::make_shared<MovingList>(std::move(history));
        market.serve(*this, old_open);
        expect_whole(listed_ids(market), {id_of(0)}, {id_of(0)});
        EXPECT_LE(pages_served(*old_open), 12u);

        std::vector<std::string> open;
        for (std::size_t i = 0; i < 500; ++i) open.push_back(market.record(id_of(i)));
        auto busy = std::make_shared<MovingList>(std::move(open));
        market.serve(*this, busy);
        std::set<std::string> held;
        for (std::size_t i = 0; i < 500; ++i) held.insert(id_of(i));
        expect_whole(listed_ids(market), held, held);
        EXPECT_LE(pages_served(*busy), market.requests);
    }
}

// A list whose last page is short and whose book then grows past it (MEXC's contracts, read to an
// empty page): the next page lists entries after a short one. That reading is not still, and the
// list is read again, not failed: every entry is listed, within the market's requests.
TEST_F(MovingListsTest, ABookGrowingPastAShortPageIsReadAgain) {
    for (const PagedMarket& market : paged_markets()) {
        if (!zv_core::enum_name(market.exchange).starts_with("Mexc")) continue;
        SCOPED_TRACE(name_of(market));
        std::set<std::string> held, known;
        for (std::size_t i = 0; i < market.count; ++i) held.insert(id_of(i));
        known = held;
        for (std::size_t i = 0; i < 60; ++i) known.insert(gained_id(i));
        auto list = book(market, [&, grown = false](std::vector<std::string>& records, std::size_t,
                                                    std::size_t from) mutable {
            if (grown || from + 100 < market.count) return;
            for (std::size_t i = 0; i < 60; ++i) records.insert(records.begin(), market.record(gained_id(i)));
            grown = true;
        });
        auto listed = listed_ids(market);
        expect_whole(listed, known, known);
        EXPECT_LE(pages_served(*list), market.requests);
    }
}

// An exchange that serves fewer entries a page than asked, where it does not say a short page is
// the last (Zoomex, MEXC's contracts): pages by number would skip what lies between them, so the
// listing fails, naming the market, rather than report the first page for the whole list.
TEST_F(MovingListsTest, AnExchangeServingFewerThanAskedIsNeverTakenForTheEnd) {
    struct ShortPages {
        Exchange exchange;
        std::string path, page_key, size_key;
        std::size_t asked;
        /// The answer of `members`, the next page from `next` (the inverse list's cursor).
        std::function<MockReply(const std::string& members, std::size_t next)> answer;
    };
    const std::vector<ShortPages> rows{
        {Exchange::ZoomexLinear, "/private/v1/order/list/usdt", "page", "limit", 50,
         [](const std::string& members, std::size_t) {
             return MockReply::text(200, korvane_test::zoomex_ok(R"({"data":[)" + members + "]}"));
         }},
        // Paged by cursor: here the place in the list the next page starts at.
        {Exchange::ZoomexInverse, "/private/v1/order/list/inverse", "cursor", "limit", 50,
         [](const std::string& members, std::size_t next) {
             return MockReply::text(200, korvane_test::zoomex_ok(fmt::format(R"({{"data":[{}],"cursor":"{}"}})",
                                                                             members, members.empty() ? "" : std::to_string(next))));
         }},
        {Exchange::MexcLinear, "/api/v1/private/order/list/open_orders/BTC_USDT", "page_num", "page_size", 100,
         [](const std::string& members, std::size_t) { return MockReply::text(200, korvane_test::mexc_ok("[" + members + "]")); }},
        {Exchange::MexcInverse, "/api/v1/private/order/list/open_orders/BTC_USD", "page_num", "page_size", 100,
         [](const std::string& members, std::size_t) { return MockReply::text(200, korvane_test::mexc_ok("[" + members + "]")); }},
    };
    for (const ShortPages& row : rows) {
        const auto market = std::ranges::find_if(paged_markets(), [&](const PagedMarket& paged) {
            return paged.exchange == row.exchange;
        });
        ASSERT_NE(market, paged_markets().end());
        SCOPED_TRACE(name_of(*market));
        auto list = book(*market, {});
        // Whatever is asked, 30 entries a page from where the page asked starts.
        const auto serve_30 = [list, row](const RecordedRequest& request) {
            const auto query = korvane_test::query_params(request.target);
            const auto number = [&](const std::string& key) {
                auto found = query.find(key);
                return found == query.end() ? std::size_t(1) : std::stoul(found->second);
            };
            const std::size_t from = row.page_key == "cursor"
                                         ? (query.contains("cursor") ? std::stoul(query.at("cursor")) : 0)
                                         : (number(row.page_key) - 1) * number(row.size_key);
            return row.answer(korvane_test::joined(list->serve(from, 30).page.records), from + 30);
        };
        if (zv_core::enum_name(row.exchange).starts_with("Mexc")) mexc.route("GET", row.path, serve_30);
        else zoomex->route(row.path, serve_30);
        auto listed = listed_ids(*market);
        ASSERT_FALSE(listed) << listed->size() << " entries listed";
        EXPECT_EQ(listed.error().to_string(),
                  fmt::format("An error occurred while calling the exchange's rest API: Unable to list every open "
                              "order of {}: the exchange served 30 of the {} asked on a page and more after it, the "
                              "list would be incomplete",
                              zv_core::enum_name(row.exchange), row.asked));
        EXPECT_LE(pages_served(*list), market->requests);
    }
}

// Every paged market, with books from empty to past two readings of its budget for moving books,
// its page size exactly and plus one, holding still, gaining an order after every page, losing
// one (a fill or a cancel) after every page, or replaced whole after every page. Each listing is
// whole (still books always), or fails saying the book kept moving, with the readings and the
// requests it spent; it waits before every reading after the one proving a still first, whatever
// moved; and it sends no more at once, nor in all, than its exchange's rate limit allows.
TEST_F(MovingListsTest, EveryPagedListIsWholeOrFailsNamingTheMotion) {
    enum class Motion { Still, Gaining, Losing, Replaced };
    const std::vector<std::pair<Motion, std::string>> motions{
        {Motion::Still, "holding still"},
        {Motion::Gaining, "gaining an order after every page"},
        {Motion::Losing, "losing an order after every page"},
        {Motion::Replaced, "replaced after every page"}};
    // When each request to a list was served, on its pace's clock, list by list.
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> paced_sent;
    for (const PagedMarket& market : paged_markets()) {
        const Documented paging = documented(market);
        std::vector<std::chrono::steady_clock::time_point>* paced = &paced_sent[name_of(market)];
        for (const std::size_t count : std::set<std::size_t>{0, paging.page, paging.page + 1, paging.long_book}) {
            for (const auto& motion_row : motions) {
                // A named copy, not a structured binding: a lambda below captures it.
                const Motion motion = motion_row.first;
                SCOPED_TRACE(fmt::format("{}: {} entries {}", name_of(market), count, motion_row.second));
                std::set<std::string> known, gone;
                for (std::size_t i = 0; i < count; ++i) known.insert(id_of(i));
                std::mutex moved;
                auto list = book(
                    market,
                    [&](std::vector<std::string>& records, std::size_t served, std::size_t) {
                        std::lock_guard lock(moved);
                        paced->push_back(connector_test::leaping_clock()->now());
                        switch (motion) {
                            case Motion::Still: return;
                            case Motion::Gaining:
                                // Positions are of the contracts the market lists, one a gained id.
                                if (served > most_requests) return;
                                records.insert(records.begin(), market.record(gained_id(served)));
                                known.insert(gained_id(served));
                                return;
                            case Motion::Losing:
                                if (records.empty()) return;
                                for (std::size_t i = 0; i < count; ++i)
                                    if (records.front() == market.record(id_of(i))) gone.insert(id_of(i));
                                records.erase(records.begin());
                                return;
                            case Motion::Replaced:
                                for (std::size_t i = 0; i < records.size(); ++i) {
                                    records[i] = market.record(std::to_string(100000 + served * 10000 + i));
                                    known.insert(std::to_string(100000 + served * 10000 + i));
                                }
                                for (std::size_t i = 0; i < count; ++i) gone.insert(id_of(i));
                                return;
                        }
                    },
                    count);
                auto listed = listed_ids(market);
                std::set<std::string> held;
                for (std::size_t i = 0; i < count; ++i)
                    if (!gone.contains(id_of(i))) held.insert(id_of(i));
                if (motion == Motion::Still || listed) {
                    // A replaced book's entries are never held throughout: what is listed was held.
                    expect_whole(listed, held, known);
                } else {
                    expect_kept_moving(market, listed, *list);
                    // Every reading after the second waited, and so did the second after a first
                    // that moved.
                    std::size_t readings = 0;
                    const std::string failure = listed.error().to_string();
                    ASSERT_EQ(std::sscanf(failure.substr(kept_moving(market).size()).c_str(), " (%zu readings", &readings), 1)
                        << failure;
                    EXPECT_GE(paused().size(), readings - 2) << failure;
                }
                expect_within_rate(market, *list);
            }
        }
    }
    // The listings one after another keep within the limit together, their client pacing them.
    for (const PagedMarket& market : paged_markets()) {
        const Documented limit = documented(market);
        const auto& sent = paced_sent[name_of(market)];
        EXPECT_LE(busiest(sent, limit.per), limit.window)
            << name_of(market) << ": requests to the list in " << limit.per.count() << " ms, of " << sent.size();
    }
}

// A book that holds still is listed whole however long it is: two readings that agree end the
// list past the requests a moving book may spend (Gate.io's spot list of one pair, 2,000 orders).
// One longer than one listing reads fails saying so, naming the remedy (MEXC's contracts, 10
// pages a reading, from 1,000 orders).
TEST_F(MovingListsTest, AStillBookIsListedWholeWhateverItsLength) {
    const auto market_of = [](Exchange exchange) {
        return *std::ranges::find_if(paged_markets(), [&](const PagedMarket& paged) { return paged.exchange == exchange; });
    };
    const PagedMarket gate_spot = market_of(Exchange::GateIoSpot);
    auto list = book(gate_spot, {}, 2000);
    std::set<std::string> held;
    for (std::size_t i = 0; i < 2000; ++i) held.insert(id_of(i));
    expect_whole(listed_ids(gate_spot), held, held);
    EXPECT_EQ(pages_served(*list), 42u) << "two readings of 20 full pages and an empty one";
    EXPECT_TRUE(paused().empty()) << "the proof of a still first is asked at once";
    expect_within_rate(gate_spot, *list);

    const PagedMarket mexc = market_of(Exchange::MexcLinear);
    auto longest = book(mexc, {}, 900);
    held.clear();
    for (std::size_t i = 0; i < 900; ++i) held.insert(id_of(i));
    expect_whole(listed_ids(mexc), held, held);
    expect_within_rate(mexc, *longest);
    auto longer = book(mexc, {}, 1000);
    auto failed = listed_ids(mexc);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              "An error occurred while calling the exchange's rest API: Unable to list every open order of MexcLinear: "
              "the list is longer than one listing reads (its end not reached in 10 pages, 10 requests); ask for one "
              "pair at a time")
        << "ten full pages of 100: their end lies on an eleventh";
}

// A busy Zoomex linear book of 500 open orders, one of them filling or cancelled every third
// request: the list is whole or fails saying the book kept moving, after pausing before each
// reading after the second, and within Zoomex's 600 list requests a minute, a tenth of it at most.
TEST_F(MovingListsTest, ABusyZoomexBookIsWholeOrFailsSayingItMovedWithinTheRate) {
    const PagedMarket market = *std::ranges::find_if(
        paged_markets(), [](const PagedMarket& paged) { return paged.exchange == Exchange::ZoomexLinear; });
    std::set<std::string> gone;
    auto list = book(
        market,
        [&](std::vector<std::string>& records, std::size_t served, std::size_t) {
            if (served % 3 != 0 || records.empty()) return;
            const std::size_t leaving = (served * 7) % records.size();
            for (std::size_t i = 0; i < 500; ++i)
                if (records[leaving] == market.record(id_of(i))) gone.insert(id_of(i));
            records.erase(records.begin() + static_cast<std::ptrdiff_t>(leaving));
        },
        500);
    auto listed = listed_ids(market);
    std::set<std::string> held, known;
    for (std::size_t i = 0; i < 500; ++i) {
        known.insert(id_of(i));
        if (!gone.contains(id_of(i))) held.insert(id_of(i));
    }
    if (listed) {
        expect_whole(listed, held, known);
    } else {
        expect_kept_moving(market, listed, *list);
        EXPECT_FALSE(paused().empty()) << "a book that only loses orders is read again after a pause";
    }
    EXPECT_LE(pages_served(*list), 60u);
    expect_within_rate(market, *list);
}

// Gate.io's position of one contract is asked alone, in the request of the account's mode: the
// contract's position is read, once, while another contract's position opens and closes with every
// request, and the list of every position is never asked.
TEST_F(MovingListsTest, OneContractsPositionIsReadWhileAnotherComesAndGoes) {
    struct Row {
        std::string name;
        std::vector<std::string> held;
        std::string other;
        std::size_t positions;
    };
    const std::vector<Row> rows{
        {"one-way", {korvane_test::gateio_futures_position("BTC_USDT", "single", "7")},
         korvane_test::gateio_futures_position("ETH_USDT", "single", "3"), 1},
        {"hedged", {korvane_test::gateio_futures_position("BTC_USDT", "dual_long", "7"),
                    korvane_test::gateio_futures_position("BTC_USDT", "dual_short", "-2")},
         korvane_test::gateio_futures_position("ETH_USDT", "dual_long", "3"), 2},
        {"none held", {}, korvane_test::gateio_futures_position("ETH_USDT", "single", "3"), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> records = row.held;
        records.push_back(row.other);
        auto list = std::make_shared<MovingList>(records, [other = row.other](std::vector<std::string>& now, std::size_t,
                                                                             std::size_t) {
            if (!now.empty() && now.back() == other) now.pop_back();
            else now.push_back(other);
        });
        gate.serve_moving_list("/api/v4/futures/usdt/positions", list, GatePaging::Offset);
        const std::size_t listings = gate.requests_to("GET", "/api/v4/futures/usdt/positions").size();
        const auto& rest = client(Exchange::GateIoLinear);
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        for (int read = 0; read < 3; ++read) {
            auto positions = *runner.run(wrapped(rest.get_open_positions(CurrencyPair("BTC", "USDT"), std::nullopt)));
            ASSERT_TRUE(positions) << positions.error().to_string();
            ASSERT_EQ(positions->size(), row.positions);
            for (const auto& position : *positions) EXPECT_EQ(position.symbol, CurrencyPair("BTC", "USDT"));
        }
        EXPECT_EQ(gate.requests_to("GET", "/api/v4/futures/usdt/positions").size(), listings);
        EXPECT_EQ(pages_served(*list), 3u) << "one request a read";
    }
}

}  // namespace

namespace {

// A book that moves once, at any place and after any page, then holds still: one order leaving
// from anywhere in it (the page already read, the page being read, the last), or one arriving in
// front, is listed whole on every paged market, within its exchange's rate.
TEST_F(MovingListsTest, ABookMovingOnceAnywhereIsListedWhole) {
    for (const PagedMarket& market : paged_markets()) {
        const Documented paging = documented(market);
        // Three pages where they are short; KuCoin's long pages, two.
        const std::size_t pages = paging.page > 100 ? 1 : 2;
        for (const std::size_t count : std::set<std::size_t>{paging.page + 1, pages * paging.page + 1}) {
            // The first order, those either side of the first page's end, the last.
            const std::set<std::size_t> places{0, paging.page - 1, paging.page, count - 1};
            for (const std::size_t after : {1u, 2u}) {
                for (const std::size_t place : places) {
                    for (const bool arrives : {false, true}) {
                        if (place >= count || (arrives && place != 0)) continue;
                        SCOPED_TRACE(fmt::format("{}: {} entries, {} at {} after request {}", name_of(market), count,
                                                 arrives ? "one arriving" : "one leaving", place, after));
                        std::set<std::string> known, held;
                        for (std::size_t i = 0; i < count; ++i) known.insert(id_of(i));
                        held = known;
                        if (arrives) known.insert(newer_id);
                        else held.erase(id_of(place));
                        const std::string leaving = market.record(id_of(place));
                        const std::string arriving = market.record(newer_id);
                        auto list = book(
                            market,
                            [&](std::vector<std::string>& records, std::size_t served, std::size_t) {
                                if (served != after) return;
                                if (arrives) records.insert(records.begin(), arriving);
                                else std::erase(records, leaving);
                            },
                            count);
                        expect_whole(listed_ids(market), held, known);
                        expect_within_rate(market, *list);
                    }
                }
            }
        }
    }
}

}  // namespace

namespace {

// A burst of new orders as long as a page, arriving in front between the first page and the
// second, pushes the first page's orders onto the second whole: the book moved, and is read again,
// never taken for an exchange answering its first page again (which it would do on every reading).
TEST_F(MovingListsTest, APageOfNewOrdersArrivingAtOnceIsReadAgain) {
    for (const Exchange exchange : {Exchange::ZoomexLinear, Exchange::ZoomexInverse}) {
        PagedMarket market = *std::ranges::find_if(
            paged_markets(), [&](const PagedMarket& paged) { return paged.exchange == exchange; });
        market.extra = ExtraParams{{"limit", "5"}};
        SCOPED_TRACE(name_of(market));
        std::set<std::string> held, known;
        for (std::size_t i = 0; i < 12; ++i) held.insert(id_of(i));
        known = held;
        for (std::size_t i = 0; i < 5; ++i) known.insert(gained_id(i));
        auto list = book(
            market,
            [&](std::vector<std::string>& records, std::size_t served, std::size_t) {
                if (served != 1) return;
                for (std::size_t i = 0; i < 5; ++i) records.insert(records.begin(), market.record(gained_id(i)));
            },
            12);
        expect_whole(listed_ids(market), held, known);
        expect_within_rate(market, *list);
    }
}

}  // namespace

namespace {

// A reconciler listing a busy book over and over, on every paged market: a book of a page and a
// half (of 500 orders on Zoomex; of 10 entries where the pages are longer than 100, so that many
// listings stay cheap), one of its entries filling or cancelled every third request (the
// book full again by the next listing), two listings asked for every request the list may take
// of the exchange's window, until they have asked more than that and a tenth: unpaced, a window
// would hold at least twice what the list may ask. Each listing is whole or fails saying the
// book kept moving; and together the listings never ask the list more than its share of the
// exchange's documented limit in any window (the whole limit, but a quarter of KuCoin's pool), counted on the clock the client's pace keeps, whose waits end
// at once: the requests are counted, never timed.
TEST_F(MovingListsTest, ListingsOfABusyBookKeepTogetherWithinTheExchangesRate) {
    // Read by the same code, at the same pace, as a market listed before them: spot margin as spot,
    // inverse futures as linear.
    const std::set<Exchange> twins{Exchange::GateIoSpotMargin, Exchange::GateIoInverse, Exchange::KucoinSpotMargin,
                                   Exchange::KucoinInverse};
    for (PagedMarket market : paged_markets()) {
        if (twins.contains(market.exchange)) continue;
        SCOPED_TRACE(name_of(market));
        const Documented limit = documented(market);
        const std::string_view exchange = zv_core::enum_name(market.exchange);
        // Gate.io's order lists take the caller's page size: pages of 10, so that many listings stay cheap.
        const bool gate_orders = exchange.starts_with("GateIo") && market.listed == Listed::OpenOrders;
        if (gate_orders) {
            if (!market.extra) market.extra.emplace();
            (*market.extra)["limit"] = "10";
        }
        const std::size_t count = exchange.starts_with("Zoomex") ? 500
                                  : gate_orders                ? 15
                                  : limit.page > 100           ? 10
                                                               : limit.page * 3 / 2;
        const connector_test::LeapingClock& clock = *connector_test::leaping_clock();
        std::map<std::string, std::string> id_by_record;
        for (std::size_t i = 0; i < count; ++i) id_by_record[market.record(id_of(i))] = id_of(i);
        std::mutex moved;
        std::vector<std::chrono::steady_clock::time_point> sent;  // when each request was served
        const auto start = clock.now();
        // A listing asks at least one request: the listings stop once past a share and a tenth's worth.
        const std::size_t enough = limit.share + limit.share / 10;
        // A row stops at its first failing listing; the rows after it still run.
        const bool failed_before = ::testing::Test::HasFailure();
        std::size_t listings = 0, whole = 0;
        for (; listings < 2 * enough && sent.size() <= enough; ++listings) {
            SCOPED_TRACE(fmt::format("listing {}", listings));
            clock.leap_to(start + limit.per / (2 * limit.share) * listings);
            std::set<std::string> gone;
            auto list = book(
                market,
                [&, listing = listings](std::vector<std::string>& records, std::size_t served, std::size_t) {
                    std::lock_guard lock(moved);
                    sent.push_back(clock.now());
                    if (served % 3 != 0 || records.empty()) return;
                    const std::size_t leaving = (served * 7 + listing) % records.size();
                    gone.insert(id_by_record.at(records[leaving]));
                    records.erase(records.begin() + static_cast<std::ptrdiff_t>(leaving));
                },
                count);
            auto listed = listed_ids(market);
            std::set<std::string> held, known;
            for (std::size_t i = 0; i < count; ++i) {
                known.insert(id_of(i));
                if (!gone.contains(id_of(i))) held.insert(id_of(i));
            }
            if (listed) {
                expect_whole(listed, held, known);
                ++whole;
            } else {
                expect_kept_moving(market, listed, *list);
            }
            if (::testing::Test::HasFailure() && !failed_before) break;
        }
        std::lock_guard lock(moved);
        EXPECT_GT(sent.size(), enough) << "more requests than a share and a tenth allow, in " << listings
                                       << " listings";
        if (sent.empty()) continue;
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(std::ranges::max(sent) -
                                                                                std::ranges::min(sent));
        EXPECT_LE(busiest(sent, limit.per), limit.share)
            << "requests to the list in " << limit.per.count() << " ms, of " << sent.size() << " in " << span.count()
            << " ms; " << whole << " of " << listings << " listings whole";
    }
}

// An exchange counts a private endpoint's requests per account, whichever of its markets asks:
// Gate.io's spot and spot-margin clients both list their orders at GET /api/v4/spot/orders ("200r/10s
// (per endpoint)", per UID), and its USDT- and BTC-settled futures at GET /futures/{settle}/orders, one
// endpoint of a settle parameter; MEXC's USDT-M and coin-M clients at GET
// /api/v1/private/order/list/open_orders ("Rate limit:20 times/2 seconds"); KuCoin's spot and margin
// clients draw on one pool ("Spot (include Margin)"), of which the order lists take a quarter, 500 at
// weight 2 a 30 s. Two clients of one account listing in turn, a small still book each, as a
// strategy on each market and its reconciler would, together never ask the endpoint more than it
// allows in any window, counted on the clock the clients' paces keep.
TEST_F(MovingListsTest, TwoMarketsOfOneAccountListingAtOneEndpointKeepTogetherWithinItsRate) {
    struct Row {
        Exchange first, second;
        std::size_t limit;
        std::chrono::milliseconds per;
    };
    const std::vector<Row> rows{{Exchange::GateIoSpot, Exchange::GateIoSpotMargin, 200, std::chrono::seconds(10)},
                                {Exchange::GateIoLinear, Exchange::GateIoInverse, 200, std::chrono::seconds(10)},
                                {Exchange::MexcLinear, Exchange::MexcInverse, 20, std::chrono::seconds(2)},
                                {Exchange::KucoinSpot, Exchange::KucoinSpotMargin, 500, std::chrono::seconds(30)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("{} and {}", zv_core::enum_name(row.first), zv_core::enum_name(row.second)));
        std::vector<PagedMarket> markets;
        for (const Exchange exchange : {row.first, row.second}) {
            PagedMarket market = *std::ranges::find_if(
                paged_markets(), [&](const PagedMarket& paged) { return paged.exchange == exchange; });
            if (zv_core::enum_name(exchange).starts_with("GateIo")) {
                if (!market.extra) market.extra.emplace();
                (*market.extra)["limit"] = "10";
            }
            markets.push_back(market);
        }
        const connector_test::LeapingClock& clock = *connector_test::leaping_clock();
        constexpr std::size_t count = 15;
        std::mutex served;
        std::vector<std::chrono::steady_clock::time_point> sent;
        std::set<std::string> held;
        for (std::size_t i = 0; i < count; ++i) held.insert(id_of(i));
        std::vector<std::shared_ptr<MovingList>> books;
        for (const PagedMarket& market : markets) {
            std::vector<std::string> records;
            for (std::size_t i = 0; i < count; ++i) records.push_back(market.record(id_of(i)));
            books.push_back(std::make_shared<MovingList>(records, [&](std::vector<std::string>&, std::size_t,
                                                                      std::size_t) {
                std::lock_guard lock(served);
                sent.push_back(clock.now());
            }));
            market.serve(*this, books.back());
        }
        if (row.first == Exchange::KucoinSpot) {
            // One path for both books, told apart by the trade type each market asks.
            kucoin.route("GET", "/api/v1/orders", [books](const RecordedRequest& request) {
                const auto query = korvane_test::query_params(request.target);
                const auto asked = query.find("tradeType");
                const bool margin = asked != query.end() && asked->second == "MARGIN_TRADE";
                return korvane_test::kucoin_page(*books[margin ? 1 : 0], query);
            });
        }
        const auto start = clock.now();
        const bool failed_before = ::testing::Test::HasFailure();
        for (std::size_t listing = 0; sent.size() <= 3 * row.limit; ++listing) {
            SCOPED_TRACE(fmt::format("listing {} by {}", listing, name_of(markets[listing % 2])));
            clock.leap_to(start + row.per / (2 * row.limit) * listing);
            expect_whole(listed_ids(markets[listing % 2]), held, held);
            if (::testing::Test::HasFailure() && !failed_before) break;
        }
        std::lock_guard lock(served);
        EXPECT_LE(busiest(sent, row.per), row.limit)
            << "requests of one account to the endpoint in " << row.per.count() << " ms, of " << sent.size();
    }
}

// Two accounts are counted apart: Gate.io spot clients of two keys listing in turn at GET
// /api/v4/spot/orders each keep within the 200 per 10 s of their own UID, and neither waits for the
// other's turns: together they ask more than one account may.
TEST_F(MovingListsTest, TwoAccountsListingAtOneEndpointEachTakeTheirOwnRate) {
    constexpr std::size_t limit = 200, count = 15;
    constexpr std::chrono::milliseconds per = std::chrono::seconds(10);
    PagedMarket market = *std::ranges::find_if(
        paged_markets(), [](const PagedMarket& paged) { return paged.exchange == Exchange::GateIoSpot; });
    if (!market.extra) market.extra.emplace();
    (*market.extra)["limit"] = "10";
    korvane_test::GateIoMock other_account{"other-key", "other-secret"};
    other_account.reply("GET", "/api/v4/spot/currency_pairs/",
                        "[" + korvane_test::gateio_currency_pair("BTC", "USDT", "0.0001", "3", 4, 2) + "]");
    const connector_test::LeapingClock& clock = *connector_test::leaping_clock();
    std::mutex served;
    std::vector<std::chrono::steady_clock::time_point> sent[2];
    std::vector<std::string> records;
    for (std::size_t i = 0; i < count; ++i) records.push_back(market.record(id_of(i)));
    for (const std::size_t account : {0u, 1u}) {
        auto book = std::make_shared<MovingList>(records, [&, account](std::vector<std::string>&, std::size_t,
                                                                        std::size_t) {
            std::lock_guard lock(served);
            sent[account].push_back(clock.now());
        });
        (account == 0 ? gate : other_account)
            .serve_moving_list("/api/v4/spot/orders", std::move(book), GatePaging::Page, 1000);
    }
    const auto& first = client(market.exchange);
    zv_exchanges::client::OwnedRestClient second;
    {
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", other_account.connect_to_text());
        auto built = runner.run(zv_exchanges::client::get_unified_symbol_info(
            zv_core::ExchangeCredentials::create(market.exchange, zv_core::Environment::Mainnet, "other-key",
                                                 "other-secret", "pass"),
            zv_exchanges::client::make_in_memory_cache(8), rest_options));
        ASSERT_TRUE(built) << built.error().debug();
        second = std::move(*built);
    }
    std::set<std::string> held;
    for (std::size_t i = 0; i < count; ++i) held.insert(id_of(i));
    const auto start = clock.now();
    const auto asked = [&] {
        std::lock_guard lock(served);
        return sent[0].size() + sent[1].size();
    };
    for (std::size_t listing = 0; asked() <= 6 * limit; ++listing) {
        SCOPED_TRACE(fmt::format("listing {} by account {}", listing, listing % 2));
        clock.leap_to(start + per / (2 * limit) * listing);
        const bool by_first = listing % 2 == 0;
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO",
                                           by_first ? connect_to() : other_account.connect_to_text());
        auto orders = *runner.run(wrapped((by_first ? first : *second).get_open_orders(market.pair, market.extra)));
        base::Result<std::vector<std::string>, zv_core::RestApiError> ids = std::vector<std::string>{};
        if (orders)
            for (const auto& order : *orders) ids->push_back(order.exchange_order_id.value);
        else
            ids = base::fail(std::move(orders).error());
        expect_whole(ids, held, held);
        if (::testing::Test::HasFailure()) break;
    }
    std::lock_guard lock(served);
    std::vector<std::chrono::steady_clock::time_point> both = sent[0];
    both.insert(both.end(), sent[1].begin(), sent[1].end());
    for (const std::size_t account : {0u, 1u})
        EXPECT_LE(busiest(sent[account], per), limit) << "requests of account " << account << " in " << per.count()
                                                      << " ms, of " << sent[account].size();
    EXPECT_GT(busiest(both, per), limit) << "the two accounts waited for each other's turns, of " << both.size();
}

// Several listings of one client at once (a strategy's, its reconciler's, a look-up's), a small
// still book: each is whole, and together they ask the list no more than the exchange allows in any
// window, counted on the clock the client's pace keeps.
TEST_F(MovingListsTest, ListingsOfOneClientAtOnceKeepTogetherWithinTheRate) {
    struct Row {
        Exchange exchange;
        std::size_t limit;
        std::chrono::milliseconds per;
    };
    const std::vector<Row> rows{{Exchange::GateIoSpot, 200, std::chrono::seconds(10)},
                                {Exchange::MexcLinear, 20, std::chrono::seconds(2)},
                                {Exchange::ZoomexLinear, 600, std::chrono::seconds(60)}};
    constexpr std::size_t at_once = 6, count = 15;
    for (const Row& row : rows) {
        SCOPED_TRACE(zv_core::enum_name(row.exchange));
        PagedMarket market = *std::ranges::find_if(
            paged_markets(), [&](const PagedMarket& paged) { return paged.exchange == row.exchange; });
        if (zv_core::enum_name(row.exchange).starts_with("GateIo")) {
            if (!market.extra) market.extra.emplace();
            (*market.extra)["limit"] = "10";
        }
        const connector_test::LeapingClock& clock = *connector_test::leaping_clock();
        std::mutex served;
        std::vector<std::chrono::steady_clock::time_point> sent;
        std::vector<std::string> records;
        for (std::size_t i = 0; i < count; ++i) records.push_back(market.record(id_of(i)));
        market.serve(*this, std::make_shared<MovingList>(records, [&](std::vector<std::string>&, std::size_t,
                                                                      std::size_t) {
            std::lock_guard lock(served);
            sent.push_back(clock.now());
        }));
        const auto& rest = client(market.exchange);
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        const auto listings = [&]() -> boost::asio::awaitable<std::vector<std::string>> {
            const auto executor = co_await boost::asio::this_coro::executor;
            auto ended = std::make_shared<std::size_t>(0);
            auto outcomes = std::make_shared<std::vector<std::string>>();
            for (std::size_t i = 0; i < at_once; ++i)
                boost::asio::co_spawn(
                    executor,
                    [&rest, &market, ended, outcomes]() -> boost::asio::awaitable<void> {
                        auto orders = co_await rest.get_open_orders(market.pair, market.extra);
                        outcomes->push_back(orders ? fmt::format("{} listed", orders->size())
                                                   : orders.error().to_string());
                        ++*ended;
                    },
                    boost::asio::detached);
            while (*ended < at_once) co_await base::async::sleep(std::chrono::milliseconds(1));
            co_return *outcomes;
        };
        const auto start = clock.now();
        for (std::size_t round = 0; sent.size() <= 3 * row.limit; ++round) {
            clock.leap_to(start + row.per / row.limit * round);
            const auto outcomes = *runner.run(wrapped(listings()));
            for (const std::string& outcome : outcomes) EXPECT_EQ(outcome, fmt::format("{} listed", count));
            if (::testing::Test::HasFailure()) break;
        }
        std::lock_guard lock(served);
        EXPECT_LE(busiest(sent, row.per), row.limit)
            << "requests of one client to the list in " << row.per.count() << " ms, of " << sent.size();
    }
}

// An exchange refusing a request for its rate in the midst of a listing (Gate.io's 429
// "TOO_MANY_REQUESTS", MEXC's code 510 on a 200): the listing fails with the refusal, never a list
// of the pages read before it reported whole, and asks no more than the one refused page again.
TEST_F(MovingListsTest, ARefusalForTheRateMidListingFailsTheListing) {
    struct Row {
        Exchange exchange;
        std::string path, page_key;
        std::size_t page;
        std::function<MockReply(const std::string& members)> full_page;
        MockReply refusal;
    };
    const std::vector<Row> rows{
        {Exchange::GateIoSpot, "/api/v4/spot/orders", "page", 10,
         [](const std::string& members) { return MockReply::text(200, "[" + members + "]"); },
         MockReply::text(429, R"({"label":"TOO_MANY_REQUESTS","message":"Request Rate Limit Exceeded"})")},
        {Exchange::MexcLinear, "/api/v1/private/order/list/open_orders/BTC_USDT", "page_num", 100,
         [](const std::string& members) { return MockReply::text(200, korvane_test::mexc_ok("[" + members + "]")); },
         MockReply::text(200, R"({"success":false,"code":510,"message":"Request frequency too high"})")}};
    for (const Row& row : rows) {
        SCOPED_TRACE(zv_core::enum_name(row.exchange));
        PagedMarket market = *std::ranges::find_if(
            paged_markets(), [&](const PagedMarket& paged) { return paged.exchange == row.exchange; });
        if (row.exchange == Exchange::GateIoSpot) {
            if (!market.extra) market.extra.emplace();
            (*market.extra)["limit"] = std::to_string(row.page);
        }
        std::string members;
        for (std::size_t i = 0; i < row.page; ++i) members += (i ? "," : "") + market.record(id_of(i));
        auto asked = std::make_shared<std::atomic<std::size_t>>(0);
        const auto serve = [&, asked, members](const RecordedRequest& request) {
            ++*asked;
            const auto query = korvane_test::query_params(request.target);
            const auto page = query.find(row.page_key);
            return page == query.end() || page->second == "1" ? row.full_page(members) : row.refusal;
        };
        if (row.exchange == Exchange::GateIoSpot) gate.route("GET", row.path, serve);
        else mexc.route("GET", row.path, serve);
        auto listed = listed_ids(market);
        ASSERT_FALSE(listed) << listed->size() << " listed, reported whole";
        const std::string failure = listed.error().to_string();
        EXPECT_TRUE(failure.find("Rate Limit") != std::string::npos ||
                    failure.find("frequency") != std::string::npos ||
                    failure.find("rate limit") != std::string::npos)
            << failure;
        EXPECT_LE(asked->load(), 3u) << "requests for a listing refused on its second page: " << failure;
    }
}

// Gate.io's position of one contract, while the account switches between one-way and hedged
// positions between the account's answer and the position's, from no switch to a switch before
// every reading: the position asked in a mode no longer held is refused, or answered with the
// rows of the other mode. The position is read in the mode the account holds when it is read, or
// the read fails saying the mode kept changing; never the rows of a mode left reported.
TEST_F(MovingListsTest, OneContractsPositionIsReadRightWhileTheAccountSwitchesItsMode) {
    const std::string single_row = korvane_test::gateio_futures_position("BTC_USDT", "single", "7");
    const std::vector<std::string> dual_rows{korvane_test::gateio_futures_position("BTC_USDT", "dual_long", "7"),
                                             korvane_test::gateio_futures_position("BTC_USDT", "dual_short", "-2")};
    const std::string account_path = "/api/v4/futures/usdt/accounts";
    const std::string single_path = "/api/v4/futures/usdt/positions/BTC_USDT";
    const std::string dual_path = "/api/v4/futures/usdt/dual_comp/positions/BTC_USDT";
    for (const bool starts_dual : {false, true}) {
        for (const bool refuses : {true, false}) {
            for (const std::size_t switches : {0u, 1u, 2u, 3u, 4u, 100u}) {
                SCOPED_TRACE(fmt::format("{} at first, {} switches, the other mode's request {}",
                                         starts_dual ? "hedged" : "one-way", switches,
                                         refuses ? "refused" : "answered with its rows"));
                struct Account {
                    std::mutex mutex;
                    bool dual;
                    std::size_t switches_left;
                };
                auto account = std::make_shared<Account>();
                account->dual = starts_dual;
                account->switches_left = switches;
                gate.route("GET", account_path, [account](const RecordedRequest&) {
                    std::lock_guard lock(account->mutex);
                    const bool dual = account->dual;
                    // The switch lands after this answer, before the position is asked.
                    if (account->switches_left > 0) {
                        --account->switches_left;
                        account->dual = !account->dual;
                    }
                    return MockReply::text(200, fmt::format(R"({{"user":10001,"currency":"USDT","total":"100",)"
                                                            R"("available":"100","in_dual_mode":{},"position_mode":"{}"}})",
                                                            dual ? "true" : "false", dual ? "dual" : "single"));
                });
                for (const bool dual_asked : {false, true}) {
                    gate.route("GET", dual_asked ? dual_path : single_path,
                               [account, dual_asked, refuses, single_row, dual_rows](const RecordedRequest&) {
                                   std::lock_guard lock(account->mutex);
                                   if (account->dual != dual_asked && refuses)
                                       return MockReply::text(
                                           400, R"({"label":"POSITION_MODE_MISMATCH","message":"the other mode"})");
                                   if (dual_asked)
                                       return MockReply::text(200, account->dual ? "[" + korvane_test::joined(dual_rows) + "]"
                                                                                 : "[" + single_row + "]");
                                   return MockReply::text(200, account->dual ? dual_rows.front() : single_row);
                               });
                }
                const auto& rest = client(Exchange::GateIoLinear);
                connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
                auto positions = *runner.run(wrapped(rest.get_open_positions(CurrencyPair("BTC", "USDT"), std::nullopt)));
                if (switches >= 4) {
                    ASSERT_FALSE(positions) << positions->size() << " positions read";
                    EXPECT_EQ(positions.error().to_string(),
                              "An error occurred while calling the exchange's rest API: Unable to read the position of "
                              "BTC_USDT on GateIoLinear: the account's position mode changed while it was read (4 "
                              "readings); try again once it holds");
                    continue;
                }
                ASSERT_TRUE(positions) << positions.error().to_string();
                // The mode held at the last reading: the first, switched once per switch.
                const bool held_dual = starts_dual != (switches % 2 == 1);
                EXPECT_EQ(positions->size(), held_dual ? 2u : 1u);
                for (const auto& position : *positions) EXPECT_EQ(position.symbol, CurrencyPair("BTC", "USDT"));
            }
        }
    }
    // Refused in a mode the account still holds: the refusal is the answer, read once.
    gate.route("GET", account_path, [](const RecordedRequest&) {
        return MockReply::text(200, R"({"user":10001,"currency":"USDT","in_dual_mode":false,"position_mode":"single"})");
    });
    gate.route("GET", single_path, [](const RecordedRequest&) {
        return MockReply::text(400, R"({"label":"CONTRACT_NOT_FOUND","message":"contract not found"})");
    });
    const std::size_t before = gate.requests_to("GET", single_path).size();
    const auto& rest = client(Exchange::GateIoLinear);
    connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
    auto refused = *runner.run(wrapped(rest.get_open_positions(CurrencyPair("BTC", "USDT"), std::nullopt)));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("CONTRACT_NOT_FOUND"), std::string::npos) << refused.error().to_string();
    EXPECT_EQ(gate.requests_to("GET", single_path).size(), before + 1);

    // The account says one mode on every reading and the position answers in the other on every
    // reading, as if the mode flipped between each two answers: the read ends, bounded, failing
    // saying the mode kept changing; never the rows of the other mode, never reading on.
    for (const bool account_dual : {false, true}) {
        SCOPED_TRACE(account_dual ? "the account hedged, its position one-way" : "the account one-way, its position hedged");
        gate.route("GET", account_path, [account_dual](const RecordedRequest&) {
            return MockReply::text(200, fmt::format(R"({{"user":10001,"currency":"USDT","in_dual_mode":{},"position_mode":"{}"}})",
                                                    account_dual ? "true" : "false", account_dual ? "dual" : "single"));
        });
        gate.route("GET", single_path,
                   [row = dual_rows.front()](const RecordedRequest&) { return MockReply::text(200, row); });
        gate.route("GET", dual_path,
                   [row = single_row](const RecordedRequest&) { return MockReply::text(200, "[" + row + "]"); });
        const std::string asked_path = account_dual ? dual_path : single_path;
        const std::size_t positions_before = gate.requests_to("GET", asked_path).size();
        const std::size_t accounts_before = gate.requests_to("GET", account_path).size();
        auto flipping = *runner.run(wrapped(rest.get_open_positions(CurrencyPair("BTC", "USDT"), std::nullopt)));
        ASSERT_FALSE(flipping) << flipping->size() << " positions read";
        EXPECT_EQ(flipping.error().to_string(),
                  "An error occurred while calling the exchange's rest API: Unable to read the position of BTC_USDT on "
                  "GateIoLinear: the account's position mode changed while it was read (4 readings); try again once "
                  "it holds");
        EXPECT_EQ(gate.requests_to("GET", asked_path).size(), positions_before + 4) << "one position request a reading";
        EXPECT_EQ(gate.requests_to("GET", account_path).size(), accounts_before + 4) << "one account request a reading";
    }
}

}  // namespace

namespace {

// A bot reading one contract's position as often as it likes, on the USDT- and the BTC-settled
// markets of one Gate.io account in turn: each read asks the account's mode (GET
// /futures/{settle}/accounts) and the contract's position (GET /futures/{settle}/positions/{contract}),
// and together the reads never ask either endpoint more than Gate.io's 200 per 10 s per endpoint
// and UID in any window, counted on the clock the clients' pace keeps.
TEST_F(MovingListsTest, OneContractsPositionReadOftenOnBothSettleCoinsKeepsWithinTheRate) {
    constexpr std::size_t limit = 200;
    constexpr std::chrono::milliseconds per = std::chrono::seconds(10);
    struct Market {
        Exchange exchange;
        CurrencyPair pair;
        std::string settle, contract, size;
    };
    const std::vector<Market> markets{{Exchange::GateIoLinear, CurrencyPair("BTC", "USDT"), "usdt", "BTC_USDT", "7"},
                                      {Exchange::GateIoInverse, CurrencyPair("BTC", "USD"), "btc", "BTC_USD", "-2"}};
    const connector_test::LeapingClock& clock = *connector_test::leaping_clock();
    std::mutex served;
    std::vector<std::chrono::steady_clock::time_point> accounts_sent, positions_sent;
    for (const Market& market : markets) {
        gate.route("GET", fmt::format("/api/v4/futures/{}/accounts", market.settle), [&](const RecordedRequest&) {
            std::lock_guard lock(served);
            accounts_sent.push_back(clock.now());
            return MockReply::text(200, R"({"user":10001,"in_dual_mode":false,"position_mode":"single"})");
        });
        const std::string row = korvane_test::gateio_futures_position(market.contract, "single", market.size);
        gate.route("GET", fmt::format("/api/v4/futures/{}/positions/{}", market.settle, market.contract),
                   [&, row](const RecordedRequest&) {
                       std::lock_guard lock(served);
                       positions_sent.push_back(clock.now());
                       return MockReply::text(200, row);
                   });
    }
    const auto positions_asked = [&] {
        std::lock_guard lock(served);
        return positions_sent.size();
    };
    const auto start = clock.now();
    for (std::size_t read = 0; positions_asked() <= 3 * limit; ++read) {
        const Market& market = markets[read % 2];
        SCOPED_TRACE(fmt::format("read {} on {}", read, zv_core::enum_name(market.exchange)));
        clock.leap_to(start + per / (2 * limit) * read);
        const auto& rest = client(market.exchange);
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        auto positions = *runner.run(wrapped(rest.get_open_positions(market.pair, std::nullopt)));
        ASSERT_TRUE(positions) << positions.error().to_string();
        ASSERT_EQ(positions->size(), 1u);
        EXPECT_EQ(positions->front().symbol, market.pair);
    }
    std::lock_guard lock(served);
    EXPECT_LE(busiest(positions_sent, per), limit) << "one-contract position reads in " << per.count() << " ms, of "
                                                   << positions_sent.size();
    EXPECT_LE(busiest(accounts_sent, per), limit) << "account reads in " << per.count() << " ms, of "
                                                  << accounts_sent.size();
}

}  // namespace
