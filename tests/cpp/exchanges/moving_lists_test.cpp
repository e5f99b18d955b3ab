// Open-order lists an exchange pages by offset or by page number, read while the book moves: an
// order that leaves between two pages pulls every later one up a place, a newer one pushes them
// down. Every order open throughout the listing is listed, once, on every such market; a list
// that cannot be proven whole fails, naming the market, and is never reported short.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "exchanges/every_market.hpp"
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

/// One market whose open orders its exchange pages by position: how many orders its book holds
/// (more than a page), how its records are written, and how its mock serves a moving list.
struct PagedMarket {
    Exchange exchange;
    CurrencyPair pair;
    std::optional<ExtraParams> extra;
    std::size_t count;
    /// Whether the exchange pages by offset (else by page number).
    bool by_offset;
    std::function<std::string(const std::string& id)> record;
    std::function<void(korvane_test::EveryMarket&, std::shared_ptr<MovingList>)> serve;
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

/// KuCoin's futures orders: the untriggered stops (none here), then the active book.
void kucoin_futures_list(korvane_test::EveryMarket& mocks, std::shared_ptr<MovingList> list) {
    mocks.kucoin.route("GET", "/api/v1/stopOrders", [](const RecordedRequest& request) {
        return korvane_test::kucoin_page(std::vector<std::string>{}, korvane_test::query_params(request.target));
    });
    mocks.kucoin.route("GET", "/api/v1/orders", [list](const RecordedRequest& request) {
        return korvane_test::kucoin_page(*list, korvane_test::query_params(request.target));
    });
}

/// A Gate.io futures market's trigger orders at `triggers`, its plain orders at `orders` none.
std::function<void(korvane_test::EveryMarket&, std::shared_ptr<MovingList>)> gate_trigger_list(std::string orders,
                                                                                               std::string triggers) {
    return [=](korvane_test::EveryMarket& mocks, std::shared_ptr<MovingList> list) {
        mocks.gate.serve_list(orders, std::vector<std::string>{}, GatePaging::Offset);
        mocks.gate.serve_moving_list(triggers, std::move(list), GatePaging::Offset, 1000);
    };
}

std::function<void(korvane_test::EveryMarket&, std::shared_ptr<MovingList>)> zoomex_list(std::string path) {
    return [=](korvane_test::EveryMarket& mocks, std::shared_ptr<MovingList> list) {
        mocks.zoomex->route(path, [list](const RecordedRequest& request) {
            return MockReply::text(200, korvane_test::zoomex_order_page(
                                            *list, korvane_test::query_params(request.target)));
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
        // Gate.io: 100 a page, by page number (spot) or by offset (futures, options).
        {Exchange::GateIoSpot, btc_usdt, std::nullopt, 130, false, gate_spot,
         gate_list("/api/v4/spot/orders", GatePaging::Page)},
        {Exchange::GateIoSpotMargin, btc_usdt, std::nullopt, 130, false, gate_spot,
         gate_list("/api/v4/spot/orders", GatePaging::Page)},
        {Exchange::GateIoLinear, btc_usdt, std::nullopt, 130, true,
         [](const std::string& id) { return korvane_test::gateio_futures_order(id, "BTC_USDT"); },
         gate_list("/api/v4/futures/usdt/orders", GatePaging::Offset, "/api/v4/futures/usdt/price_orders")},
        {Exchange::GateIoInverse, btc_usd, std::nullopt, 130, true,
         [](const std::string& id) { return korvane_test::gateio_futures_order(id, "BTC_USD"); },
         gate_list("/api/v4/futures/btc/orders", GatePaging::Offset, "/api/v4/futures/btc/price_orders")},
        {Exchange::GateIoOption, btc_usdt, gate_option, 130, true,
         [](const std::string& id) { return korvane_test::gateio_option_order(id, "BTC_USDT-20240329-50000-C"); },
         gate_list("/api/v4/options/orders", GatePaging::Offset)},
        // Their trigger orders, by offset too.
        {Exchange::GateIoLinear, btc_usdt, std::nullopt, 130, true,
         [](const std::string& id) { return korvane_test::gateio_trigger_order(id, "BTC_USDT", "t-" + id); },
         gate_trigger_list("/api/v4/futures/usdt/orders", "/api/v4/futures/usdt/price_orders")},
        {Exchange::GateIoInverse, btc_usd, std::nullopt, 130, true,
         [](const std::string& id) { return korvane_test::gateio_trigger_order(id, "BTC_USD", "t-" + id); },
         gate_trigger_list("/api/v4/futures/btc/orders", "/api/v4/futures/btc/price_orders")},
        // KuCoin: 50 a page, "currentPage" of "totalPage".
        {Exchange::KucoinSpot, btc_usdt, std::nullopt, 60, false, kucoin("TRADE"), kucoin_list("TRADE")},
        {Exchange::KucoinSpotMargin, btc_usdt, std::nullopt, 60, false, kucoin("MARGIN_TRADE"),
         kucoin_list("MARGIN_TRADE")},
        {Exchange::KucoinLinear, btc_usdt, ExtraParams{{"leverage", "5"}}, 60, false,
         [](const std::string& id) { return korvane_test::kucoin_futures_order(id, "XBTUSDTM"); }, kucoin_futures_list},
        {Exchange::KucoinInverse, btc_usd, ExtraParams{{"leverage", "5"}}, 60, false,
         [](const std::string& id) { return korvane_test::kucoin_futures_order(id, "XBTUSDM"); }, kucoin_futures_list},
        // Zoomex: 20 a page, by "page" number.
        {Exchange::ZoomexLinear, btc_usdt, std::nullopt, 50, false,
         [](const std::string& id) { return zoomex_test::linear_open_order(id); },
         zoomex_list("/private/v1/order/list/usdt")},
        {Exchange::ZoomexInverse, btc_usd, std::nullopt, 50, false,
         [](const std::string& id) { return zoomex_test::inverse_open_order(id, "c" + id); },
         zoomex_list("/private/v1/order/list/inverse")},
        // MEXC's contract markets: up to 100 a page, by "page_num".
        {Exchange::MexcLinear, btc_usdt, std::nullopt, 130, false,
         [](const std::string& id) {
             return korvane_test::mexc_contract_order_json(id, "BTC_USDT", "10000", 1, 1, "c" + id);
         },
         mexc_contract_list("/api/v1/private/order/list/open_orders/BTC_USDT")},
        {Exchange::MexcInverse, btc_usd, std::nullopt, 130, false,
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

/// The id of the book's order `i`: the markets' ids are whole numbers.
std::string id_of(std::size_t i) { return std::to_string(1000 + i); }
const std::string newer_id = "5000";

template <class T>
boost::asio::awaitable<std::optional<T>> wrapped(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

class MovingListsTest : public ::testing::Test, protected korvane_test::EveryMarket {
protected:
    static void SetUpTestSuite() { korvane_test::trust_test_ca(); }

    /// The market's book of `count` orders, moving as `move` says after its first page.
    std::shared_ptr<MovingList> book(const PagedMarket& market, const MovingList::Move& move) {
        std::vector<std::string> records;
        for (std::size_t i = 0; i < market.count; ++i) records.push_back(market.record(id_of(i)));
        auto list = std::make_shared<MovingList>(std::move(records), move);
        market.serve(*this, list);
        return list;
    }

    auto open_orders(const PagedMarket& market) {
        client(market.exchange);
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        return *runner.run(wrapped(client(market.exchange).get_open_orders(market.pair, market.extra)));
    }
};

// Every order open throughout the listing is listed, once, however the book moves after the
// first page; nothing is listed that the book never held.
TEST_F(MovingListsTest, EveryOrderOpenThroughoutIsListedOnce) {
    for (const PagedMarket& market : paged_markets()) {
        for (const BookMove& move : book_moves()) {
            SCOPED_TRACE(fmt::format("{}: the book of {} {}", zv_core::enum_name(market.exchange), market.count,
                                     move.name));
            const std::size_t leaving = move.leaving(market.count);
            book(market, [&](std::vector<std::string>& records, std::size_t served) {
                if (served != 1) return;
                records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(leaving));
                if (move.arrives) records.insert(records.begin(), market.record(newer_id));
            });
            auto listed = open_orders(market);
            ASSERT_TRUE(listed) << listed.error().to_string();
            std::set<std::string> held{newer_id}, ids;
            for (std::size_t i = 0; i < market.count; ++i) held.insert(id_of(i));
            for (const auto& order : *listed) {
                const std::string& id = order.exchange_order_id.value;
                EXPECT_TRUE(ids.insert(id).second) << id << " listed twice";
                EXPECT_TRUE(held.contains(id)) << id << " never held";
            }
            for (std::size_t i = leaving; i < market.count; ++i)
                EXPECT_TRUE(ids.contains(id_of(i))) << id_of(i) << " rests, and is not listed";
        }
    }
}

// A book that gains an order after every page it serves: pages that overlap are proven to fit
// and the list is whole; pages by number never agree, and the list fails, naming the market,
// once the bound is reached, never reported short.
TEST_F(MovingListsTest, ABookThatNeverHoldsStillIsListedWholeOrFailsNamingTheMarket) {
    for (const PagedMarket& market : paged_markets()) {
        SCOPED_TRACE(zv_core::enum_name(market.exchange));
        auto list = book(market, [&](std::vector<std::string>& records, std::size_t served) {
            records.insert(records.begin(), market.record(std::to_string(10000 + served)));
        });
        auto listed = open_orders(market);
        if (!market.by_offset) {
            ASSERT_FALSE(listed) << listed->size() << " orders listed";
            EXPECT_EQ(listed.error().to_string(),
                      fmt::format("An error occurred while calling the exchange's rest API: Unable to list every "
                                  "open order of {}: more than 100 pages, the list would be incomplete",
                                  zv_core::enum_name(market.exchange)));
            continue;
        }
        ASSERT_TRUE(listed) << listed.error().to_string();
        std::set<std::string> ids;
        for (const auto& order : *listed) EXPECT_TRUE(ids.insert(order.exchange_order_id.value).second);
        for (std::size_t i = 0; i < market.count; ++i) EXPECT_TRUE(ids.contains(id_of(i))) << id_of(i);
    }
}

}  // namespace
