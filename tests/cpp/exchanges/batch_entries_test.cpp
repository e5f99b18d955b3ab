// How the entries of a batch answer pair with the requests: by client id where an entry's id
// names one request alone, by place only where the answer proves its order (the requests'
// length, its id-paired entries at their own places, no client id contradicted); what is left
// over follows as extra, or, while a request has no entry, is what that request may be.
#include "exchanges/shared/batch_entries.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using zv_exchanges::batch_entries::pair_entries;

TEST(BatchEntries, EntriesPairByClientIdAndByPlaceOnlyWhereTheAnswerProvesIt) {
    struct Row {
        const char* what;
        std::vector<std::string> request_ids;
        std::string answer;  // a JSON array of elements
        std::string client_key;
        std::vector<std::optional<std::size_t>> entry_of_request;
        std::vector<std::size_t> extra = {};
        std::vector<std::size_t> unnamed = {};  // entries that pair with no request while a request has none
        bool by_place = false;
    };
    const std::optional<std::size_t> none;
    const std::vector<Row> rows{
        {"without a client key, by place", {"c0", "c1", "c2"}, R"([{"id":"c2"},{"id":"c1"},{"id":"c0"}])", "",
         {0, 1, 2}, {}, {}, true},
        {"a missing middle entry", {"c0", "c1", "c2"}, R"([{"id":"c0"},{"id":"c2"}])", "id", {0, none, 1}},
        {"entries in another order", {"c0", "c1", "c2"}, R"([{"id":"c2"},{"id":"c0"},{"id":"c1"}])", "id", {1, 2, 0}},
        {"a number id", {"7", "8"}, R"([{"id":8},{"id":7}])", "id", {1, 0}},
        {"an entry without an id in a proven answer takes its place", {"c0", "c1", "c2"},
         R"([{"id":"c0"},{},{"id":"c2"}])", "id", {0, 1, 2}, {}, {}, true},
        // An entry never goes by place to a request whose client id its own contradicts.
        {"an id that names no request", {"c0", "c1", "c2"}, R"([{"id":"c0"},{"id":"z"},{"id":"c2"}])", "id",
         {0, none, 2}, {}, {1}, true},
        {"an id two entries carry", {"c0", "c1", "c2"}, R"([{"id":"c1"},{"id":"c1"},{"id":"c2"}])", "id",
         {none, 1, 2}, {}, {0}, true},
        {"an id two requests carry", {"a", "a"}, R"([{"id":"a","n":1},{"id":"a","n":2}])", "id", {0, 1}, {}, {}, true},
        {"two entries of one id, the second at another request's place", {"a", "b"},
         R"([{"c":"a","o":"1"},{"c":"a","o":"2"}])", "c", {0, none}, {}, {1}, true},
        {"requests without ids", {"", ""}, R"([{"id":""},{"id":"x"}])", "id", {0, 1}, {}, {}, true},
        // Out of request order: only the client ids pair.
        {"elements that are not objects, an id-paired one out of place", {"c0", "c1", "c2"},
         R"(["c1",{"id":"c2"},null])", "id", {none, none, 1}, {}, {0, 2}},
        {"an entry without an id after an id-paired one out of place", {"a", "b", "c"},
         R"([{"c":"b"},{"x":1},{"y":1}])", "c", {none, 0, none}, {}, {1, 2}},
        {"entries without ids between id-paired ones out of place", {"a", "b", "c", "d", "e"},
         R"([{"c":"b"},{},{"c":"e"},{},{}])", "c", {none, 0, none, none, 2}, {}, {1, 3, 4}},
        {"a refusal beside a visibly reordered entry", {"a", "b", "c"},
         R"([{"c":"c","o":"3"},{"refused":true},{"o":"9"}])", "c", {none, none, 0}, {}, {1, 2}},
        // A longer answer: only the client ids pair; the rest is extra once every request has its entry.
        {"a longer answer", {"c0", "c1"}, R"([{"id":"c9"},{"id":"c1"},{"id":"c0"}])", "id", {2, 1}, {0}},
        {"a longer answer without client ids pairs nothing", {"c0"}, R"([{},{},{}])", "id", {none}, {}, {0, 1, 2}},
        {"a longer answer with a refusal and an entry without an id", {"a", "b"},
         R"([{"c":"a","o":"1"},{"refused":true},{"o":"9"}])", "c", {0, none}, {}, {1, 2}},
        {"a longer answer, the entry without an id first", {"a", "b"}, R"([{"o":"9"},{"c":"a","o":"1"},{"refused":true}])",
         "c", {1, none}, {}, {0, 2}},
        {"a longer answer whose entries each name another request", {"a", "b"},
         R"([{"c":"x","o":"7"},{"c":"a","o":"1"},{"c":"b","o":"2"}])", "c", {1, 2}, {0}},
        {"an empty answer", {"c0", "c1"}, R"([])", "id", {none, none}},
        // A short answer pairs by client id alone: which request an entry without one is cannot be told.
        {"a short answer, its entry without an id after the first", {"a", "b", "c"}, R"([{"c":"a"},{"o":"9"}])", "c",
         {0, none, none}, {}, {1}},
        {"a short answer, entries without ids between id-paired ones", {"a", "b", "c", "d", "e"},
         R"([{"c":"b"},{},{"c":"e"},{}])", "c", {none, 0, none, none, 2}, {}, {1, 3}},
        {"a short answer, an id that names no request", {"a", "b", "c"}, R"([{"c":"z"},{"c":"c"}])", "c",
         {none, none, 1}, {}, {0}},
        {"a short answer without client ids", {"a", "b", "c"}, R"([{"c":"a"},{"c":"b"}])", "", {none, none, none}, {},
         {0, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto answer = base::json::parse(row.answer);
        ASSERT_TRUE(answer && answer->is_array());
        const auto pairing = pair_entries(answer->elements(), row.request_ids, row.client_key);
        EXPECT_EQ(pairing.entry_of_request, row.entry_of_request);
        EXPECT_EQ(pairing.extra_entries, row.extra);
        EXPECT_EQ(pairing.unnamed_entries, row.unnamed);
        EXPECT_EQ(pairing.by_place, row.by_place);
    }
}

// A request that no entry is proven to be is of unknown fate, never refused: it carries the
// entries that pair with no request, so the order it may be can be looked up.
TEST(BatchEntries, ARequestNoEntryOfAShortAnswerNamesIsOfUnknownFateWithTheEntriesItMayBe) {
    std::vector<zv_core::OrderRequest> requests(3);
    const char* ids[] = {"a", "b", "c"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        requests[i].currency_pair = zv_core::CurrencyPair("BTC", "USDT");
        requests[i].side = zv_core::OrderSide::Buy;
        requests[i].order_type = zv_core::OrderType::limit();
        requests[i].client_order_id = zv_core::ClientOrderId(ids[i]);
    }
    auto answer = base::json::parse(R"([{"c":"a","o":"8"},{"o":"9"}])");
    ASSERT_TRUE(answer);
    const auto symbol_of = [](const zv_core::CurrencyPair& pair) { return pair.base + pair.quote; };
    const auto orders = zv_exchanges::batch_entries::in_request_order(
        answer->elements(), requests, zv_exchanges::batch_entries::request_client_ids(requests), "c",
        zv_core::Exchange::BybitLinear, symbol_of, [&](std::size_t place, const zv_core::OrderRequest*) {
            const base::json::Value& entry = answer->elements()[place];
            return zv_core::UnifiedOrder<base::json::Value>{
                zv_core::ExchangeOrderId(zv_exchanges::batch_entries::member_text(entry, "o")),
                zv_core::ClientOrderId(zv_exchanges::batch_entries::member_text(entry, "c")),
                std::nullopt, std::nullopt, std::nullopt, std::nullopt, zv_core::Exchange::BybitLinear,
                std::nullopt, std::nullopt, std::nullopt, entry};
        });
    ASSERT_EQ(orders.size(), 3u) << "one per request, the unnamed entry given to none";
    EXPECT_EQ(orders[0].exchange_order_id.value, "8") << "a reads as its own entry says";
    for (std::size_t i : {1, 2}) {
        SCOPED_TRACE(ids[i]);
        const auto& order = orders[i];
        EXPECT_EQ(order.exchange_order_id.value, "(unknown)") << "not the empty id of a refused entry";
        EXPECT_EQ(order.client_order_id.value, ids[i]);
        EXPECT_EQ(order.symbol, "BTCUSDT");
        EXPECT_EQ(order.side, zv_core::OrderSide::Buy);
        EXPECT_EQ(base::json::write(order.orig),
                  fmt::format(R"({{"msg":"{}","entries":[{{"o":"9"}}]}})", zv_exchanges::batch_entries::no_entry_text))
            << "order 9 named, so it can be looked up";
    }
}

}  // namespace
