// Every market's client order ids against its venue's documented form: the longest and the
// punctuation it takes are taken, one character more or another character is refused naming the
// market and the rule, and the ids korvane makes itself are taken everywhere.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <boost/uuid/random_generator.hpp>
#include <fmt/format.h>

#include "exchanges/shared/client_id_rules.hpp"
#include "zv_core/domain/exchanges/orders.hpp"

namespace {

using zv_core::Exchange;

struct Venue {
    const char* name;
    std::vector<Exchange> markets;
    std::vector<std::string> taken;
    std::vector<std::string> refused;
    std::string rule;  // the refusal's "it takes ..." text; "" where nothing is refused
};

std::string of(std::size_t count, char c = 'a') { return std::string(count, c); }

const std::string kBybit = "at most 36 characters, letters, digits, \"-\" and \"_\"";
const std::string kAlphanumeric32 = "at most 32 characters, letters and digits";

TEST(ClientIdRules, EveryMarketTakesTheIdsItsVenueDocumentsAndRefusesTheRestUnsent) {
    const std::vector<Venue> venues = {
        {"Bybit and Zoomex",
         {Exchange::BybitSpot, Exchange::BybitLinear, Exchange::BybitOption, Exchange::BybitCopyTrade,
          Exchange::BybitInverse, Exchange::BybitSpotMargin, Exchange::ZoomexLinear, Exchange::ZoomexInverse},
         {"a", of(36), "Ab-9_z"},
         {"", of(37), "a.b", "a b", "a:b"},
         kBybit},
        {"Binance futures",
         {Exchange::BinanceLinear, Exchange::BinanceInverse},
         {of(36), "a.b:c/d_e-F9"},
         {"", of(37), "a b", "a+b"},
         "at most 36 characters, letters, digits, \".\", \":\", \"/\", \"_\" and \"-\""},
        {"Binance spot and margin", {Exchange::BinanceSpot, Exchange::BinanceSpotMargin}, {of(36), "a-b_C9"}, {"", of(37), "a.b", "a:b", "a/b"}, kBybit},
        {"KuCoin",
         {Exchange::KucoinSpot, Exchange::KucoinLinear, Exchange::KucoinInverse, Exchange::KucoinSpotMargin},
         {of(40), "a-b_C9"},
         {"", of(41), "a.b", "a b"},
         "at most 40 characters, letters, digits, \"-\" and \"_\""},
        {"OKX",
         {Exchange::OkxSpot, Exchange::OkxLinear, Exchange::OkxInverse, Exchange::OkxOption, Exchange::OkxSpotMargin},
         {of(32), "abcXYZ123", "123"},
         {"", of(33), "a-b", "a_b", "a.b"},
         kAlphanumeric32},
        {"Gate.io",
         {Exchange::GateIoSpot, Exchange::GateIoLinear, Exchange::GateIoInverse, Exchange::GateIoOption,
          Exchange::GateIoSpotMargin},
         {"t-" + of(28), "t-a.b_c-D9"},
         {"", "t-", "t-" + of(29), "abc", "T-abc", "t-a b", "t-a:b"},
         "\"t-\" and one to 28 characters after it, letters, digits, \"_\", \"-\" and \".\""},
        {"Bitmart",
         {Exchange::BitmartSpot, Exchange::BitmartSpotMargin, Exchange::BitmartLinear, Exchange::BitmartInverse},
         {of(32), "abcXYZ123"},
         {"", of(33), "a-b", "a_b"},
         kAlphanumeric32},
        // No documented form: the venue answers for what it is sent.
        {"no documented form",
         {Exchange::BinanceOption, Exchange::MexcSpot, Exchange::MexcLinear,
          Exchange::MexcInverse, Exchange::GmexSpot, Exchange::ParadigmFutureSpreadDashboard},
         {of(100), "a b.c:d/e"},
         {},
         ""},
    };
    std::set<Exchange> covered;
    const auto uuid = boost::uuids::random_generator()();
    for (const Venue& venue : venues) {
        for (const Exchange market : venue.markets) {
            SCOPED_TRACE(fmt::format("{}: {}", venue.name, market));
            EXPECT_TRUE(covered.insert(market).second) << "listed twice";
            for (const std::string& id : venue.taken) EXPECT_EQ(zv_exchanges::client_id_refusal(market, id), std::nullopt) << id;
            const std::string made = zv_core::generate_client_order_id(uuid, market).value;
            EXPECT_EQ(zv_exchanges::client_id_refusal(market, made), std::nullopt) << made;
            for (const std::string& id : venue.refused) {
                const std::string shown = id.size() > 40 ? id.substr(0, 40) + "…" : id;
                EXPECT_EQ(zv_exchanges::client_id_refusal(market, id),
                          fmt::format("The client order id \"{}\" ({} characters) is not accepted on {}: it takes {}", shown,
                                      id.size(), market, venue.rule));
            }
        }
    }
    // A market added later is given its venue's rule here too.
    EXPECT_EQ(covered.size(), zv_core::exchange_count);
}

}  // namespace
