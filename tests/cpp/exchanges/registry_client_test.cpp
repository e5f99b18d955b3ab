/*
 * Checks the parts that REST connectors share, without a network. A client that overrides just its
 * identity shows what the inherited operations answer, and further tests fix the exact refusal
 * texts, the logged warning and the choice of symbol information. A small raw order record with
 * its own JSON codec is then passed through the conversions to order responses and open orders.
 * The last tests drive the in-memory cache, first step by step to follow its eviction order and
 * then from four threads at once. Asynchronous calls are run to completion with block_on, so the
 * assertions see finished results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/async/scheduler.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/connector/models.hpp"

namespace {

using namespace zv_exchanges::client;
using zv_core::Exchange;

// A market that offers nothing: every operation answers with the default refusal.
class BareClient final : public UnifiedRestClient {
public:
    // The market is kept here and not passed to the base class, so the inherited refusals can
    // learn it just through exchange().
    explicit BareClient(Exchange exchange) : exchange_(exchange) {}
    Task<std::string> base_url() const override { co_return "https://api.example"; }
    std::string client_id() const override { return "bare"; }
    Exchange exchange() const override { return exchange_; }
    std::string debug() const override { return "Client"; }

private:
    Exchange exchange_;
};

// Turns the outcome of an operation into text whatever its result type, so differently typed calls
// fit one table. A success gives "succeeded", which makes the comparison fail readably instead of
// asking a successful result for its error.
template <class T>
std::string error_text(Task<RestResult<T>> task) {
    auto result = base::async::block_on(std::move(task));
    return result ? "succeeded" : result.error().to_string();
}

TEST(UnifiedRestClient, OperationsNotOfferedFailAtOnceNamingExchangeAndOperation) {
    const BareClient client(Exchange::GmexSpot);
    const zv_core::CurrencyPair pair("BTC", "USDT");
    // The first member is both the operation's label and the name expected at the end of its
    // refusal. The lambdas hold references to client and pair, so they must run while this test's
    // locals are alive.
    const std::vector<std::pair<std::string, std::function<std::string()>>> operations{
        {"place_order", [&] { return error_text(client.place_order({})); }},
        {"replace_order", [&] { return error_text(client.replace_order({})); }},
        {"cancel_order", [&] { return error_text(client.cancel_order({})); }},
        {"cancel_all_orders", [&] { return error_text(client.cancel_all_orders({pair, std::nullopt})); }},
        {"get_open_orders", [&] { return error_text(client.get_open_orders(pair, std::nullopt)); }},
        {"get_open_positions", [&] { return error_text(client.get_open_positions(std::nullopt, std::nullopt)); }},
        {"get_account_balance", [&] { return error_text(client.get_account_balance(std::nullopt, std::nullopt)); }},
        {"get_symbol_info", [&] { return error_text(client.get_symbol_info(std::nullopt, std::nullopt)); }},
        {"get_order_book_snapshot", [&] { return error_text(client.get_order_book_snapshot(pair, std::nullopt)); }},
        {"get_funding_rate", [&] { return error_text(client.get_funding_rate(pair)); }},
        {"place_batch_order", [&] { return error_text(client.place_batch_order({})); }},
        {"replace_batch_order", [&] { return error_text(client.replace_batch_order({})); }},
        {"cancel_batch_order", [&] { return error_text(client.cancel_batch_order({})); }},
        {"get_spot_margin_info", [&] { return error_text(client.get_spot_margin_info({"BTC"})); }},
    };
    for (const auto& [name, call] : operations)
        EXPECT_EQ(call(), "An error occurred while calling the exchange's rest API: GmexSpot has yet to implement " + name);
    // An overridden member still answers normally on the same client.
    EXPECT_EQ(base::async::block_on(client.base_url()), "https://api.example");
}

// Fixes two ways of naming a market: the general refusals use the enumerator, as in KucoinLinear,
// while the open-positions text uses the snake-case form kucoin_linear.
TEST(UnifiedRestClient, RefusalTexts) {
    const std::vector<std::pair<zv_core::RestApiError, std::string>> cases{
        {not_supported(Exchange::BinanceOption, "replace_order"), "BinanceOption does not support replace_order"},
        {not_supported(Exchange::BybitInverse, "get_order_book_snapshot"),
         "BybitInverse does not support get_order_book_snapshot"},
        {yet_to_implement(Exchange::GmexSpot, "get_account_balance"), "GmexSpot has yet to implement get_account_balance"},
        {open_positions_not_supported_yet(Exchange::KucoinLinear), "kucoin_linear API does not support get open positions yet!"},
        {open_positions_not_supported_yet(Exchange::GateIoInverse),
         "gate_io_inverse API does not support get open positions yet!"},
        {open_positions_not_supported(), "Rest API does not support get open positions!"},
    };
    for (const auto& [error, message] : cases) {
        EXPECT_EQ(error.to_string(), "An error occurred while calling the exchange's rest API: " + message);
        // The text does not tell which alternative the variant holds; get_if gives null for a
        // different one.
        ASSERT_NE(std::get_if<zv_core::RestApiError::Exchange>(&error.variant()), nullptr);
    }
}

TEST(UnifiedRestClient, OkxCancelAllOrdersWarnsUnderTheClientsTarget) {
    // Has to exist before the call below, since the warning is logged during that call.
    base::log::ScopedCapture capture;
    auto error = okx_has_no_cancel_all_orders("zv_exchanges::okx::linear::rest::client");
    EXPECT_EQ(error.to_string(), "An error occurred while calling the exchange's rest API: OKX has no [cancel_all_orders]");
    const auto entries = capture->entries();
    // Exactly one entry is required, and the check must stop the test because entries[0] is read
    // next.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, base::log::Level::Warn);
    // The target is the caller's argument unchanged, so the warning is filed under the client that
    // was asked.
    EXPECT_EQ(entries[0].target, "zv_exchanges::okx::linear::rest::client");
    EXPECT_EQ(entries[0].message, "OKX has no [cancel_all_orders]");
}

TEST(UnifiedRestClient, SymbolInfoOfOnePairOrOfAll) {
    zv_core::UnifiedSymbolInfo btc, eth;
    btc.symbol = zv_core::CurrencyPair("BTC", "USDT");
    eth.symbol = zv_core::CurrencyPair("ETH", "USDT");
    // Keys are base and quote joined with no separator, so the pair BTC and USDT is found under
    // "BTCUSDT".
    const SymbolInfoMap loaded{{"BTCUSDT", btc}, {"ETHUSDT", eth}};
    // No pair means no filter: the whole map comes back.
    EXPECT_EQ(select_symbol_info(loaded, std::nullopt, Exchange::BybitLinear).value(), loaded);
    // One pair still gives a map, with a single entry. The extra parentheses keep the macro from
    // splitting the braces at their comma.
    EXPECT_EQ(select_symbol_info(loaded, btc.symbol, Exchange::BybitLinear).value(), (SymbolInfoMap{{"BTCUSDT", btc}}));
    // An unknown pair is an error and not an empty map, so a caller can tell it from a market with
    // no symbols.
    auto unknown = select_symbol_info(loaded, zv_core::CurrencyPair("DOGE", "USDT"), Exchange::BybitLinear);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(),
              "An error occurred while calling the exchange's rest API: Unable to find symbol info for DOGEUSDT");
}

// ---- adapting a client's own order results -------------------------------------------------------

struct RawOrder {
    std::string id;
    // May be NaN or infinite; the tests below rely on that to check how such values are written.
    double avg_price = 0.0;
};

}  // namespace

// A specialisation has to be declared in a namespace that encloses base::json, so the unnamed
// namespace is closed before it and reopened after it. It must also come before the first use that
// writes a RawOrder.
template <>
struct base::json::Codec<RawOrder> : base::json::RecordCodec<RawOrder> {
    // Ties each JSON name to its member. The expected texts below have id before avgPrice, the
    // order used here.
    static constexpr auto fields =
        std::make_tuple(base::json::field("id", &RawOrder::id), base::json::field("avgPrice", &RawOrder::avg_price));
};

namespace {

// Builds an order whose fields follow from the id, so that mixed-up results are noticed: "2" gives
// the client id "c-2". The id is used three times and is therefore copied, not moved. Quantity is
// left absent.
zv_core::UnifiedOrder<RawOrder> order(std::string id, std::optional<double> price, double avg_price) {
    return {zv_core::ExchangeOrderId(id), zv_core::ClientOrderId("c-" + id), "BTCUSDT", zv_core::TimeInForce::GTC,
            zv_core::OrderSide::Sell, zv_core::OrderType::limit(), Exchange::BybitLinear, price, std::nullopt, true,
            RawOrder{id, avg_price}};
}

TEST(OrderAdaptation, ResponsesKeepIdsAndOrderAndWriteTheRawRecordEvenWhenNotFinite) {
    // Covers a finite price, NaN and infinity in one batch, so a value that JSON cannot express
    // must not drop or shift its neighbours.
    std::vector<zv_core::UnifiedOrder<RawOrder>> placed{
        order("1", 10.0, 1.5), order("2", std::nullopt, std::numeric_limits<double>::quiet_NaN()),
        order("3", 30.0, std::numeric_limits<double>::infinity())};
    // The orders are moved in, so placed must not be read after this.
    const auto responses = zv_core::to_order_responses(std::move(placed));
    ASSERT_EQ(responses.size(), 3u);
    const std::vector<std::string> raw{R"({"id":"1","avgPrice":1.5})", R"({"id":"2","avgPrice":null})",
                                       R"({"id":"3","avgPrice":null})"};
    for (std::size_t i = 0; i < 3; ++i) {
        // Ids start at 1 and indexes at 0, so index 2 must hold order "3"; this checks that the
        // input order is kept.
        const std::string id = std::to_string(i + 1);
        EXPECT_EQ(responses[i].exchange, Exchange::BybitLinear);
        EXPECT_EQ(responses[i].exchange_order_id.value, id);
        EXPECT_EQ(responses[i].client_order_id.value, "c-" + id);
        // JSON has no NaN or infinity, so both are expected as null, and the record still forms
        // valid JSON.
        EXPECT_EQ(base::json::write(responses[i].orig), raw[i]);
    }
}

TEST(OrderAdaptation, OpenOrdersReadAbsentPriceAndQuantityAsZero) {
    // The first order has neither price nor quantity, the second has a price of 25.5.
    const auto open = zv_core::to_get_orders(std::vector{order("1", std::nullopt, 0.0), order("2", 25.5, 0.0)});
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].exchange_order_id.value, "1");
    // An absent price becomes 0.0, so the reader of an open order cannot tell it from a real zero.
    EXPECT_EQ(open[0].price, 0.0);
    EXPECT_EQ(open[0].quantity, 0.0);
    EXPECT_EQ(open[1].price, 25.5);
    EXPECT_EQ(open[1].symbol, "BTCUSDT");
    EXPECT_EQ(open[1].side, zv_core::OrderSide::Sell);
    EXPECT_EQ(open[1].is_reduce_only, true);
}

// ---- cache -------------------------------------------------------------------------------------

TEST(InMemoryCache, KeepsAtMostItsCapacityDroppingTheLeastRecentlyUsed) {
    // With room for two entries, the third insert forces the first eviction.
    InMemoryCache cache(2);
    ASSERT_TRUE(cache.insert("a", "1"));
    ASSERT_TRUE(cache.insert("b", "2"));
    // A read counts as a use, which is why "b" and not the older "a" goes when "c" arrives.
    EXPECT_EQ(*cache.get("a"), "1");  // "b" is now the least recently used
    ASSERT_TRUE(cache.insert("c", "3"));
    EXPECT_EQ(cache.size(), 2u);
    // The star unwraps the result and leaves an optional: a missing key is a successful read with
    // no value, not an error.
    EXPECT_EQ(*cache.get("b"), std::nullopt);
    EXPECT_EQ(*cache.get("a"), "1");
    EXPECT_EQ(*cache.get("c"), "3");
    ASSERT_TRUE(cache.insert("a", "updated"));  // replacing evicts nothing
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(*cache.get("a"), "updated");
    EXPECT_EQ(*cache.get("c"), "3");

    // A capacity of zero accepts the insert and keeps nothing, so a successful insert does not
    // promise a later hit.
    InMemoryCache none(0);
    ASSERT_TRUE(none.insert("a", "1"));
    EXPECT_EQ(*none.get("a"), std::nullopt);
}

// Four writers use 40 keys each, 160 distinct keys against a capacity of 16, so eviction goes on
// while other threads read and write.
TEST(InMemoryCache, ConcurrentWritersNeverExceedTheBound) {
    SharedCache cache = make_in_memory_cache(16);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&cache, t] {
            for (int i = 0; i < 500; ++i) {
                // The thread number keeps the writers' keys apart, and the remainder makes each
                // key return: thread 2 at i = 41 uses "2-1" again, so replacing is exercised too.
                const std::string key = std::to_string(t) + "-" + std::to_string(i % 40);
                ASSERT_TRUE(cache->insert(key, key));
                auto got = cache->get(key);
                ASSERT_TRUE(got);
                // Another writer may have evicted the key since the insert, so a miss is allowed,
                // but a value that is found must belong to its key.
                if (*got) {
                    EXPECT_EQ(**got, key);
                }
            }
        });
    // Joined before the size is read, so the count is final; destroying a thread that is still
    // joinable would also end the program.
    for (auto& writer : writers) writer.join();
    // With far more keys than room the cache ends exactly full. The cast is to a reference, so a
    // different cache type would throw instead of giving null.
    EXPECT_EQ(dynamic_cast<InMemoryCache&>(*cache).size(), 16u);
}

}  // namespace
