// The OKX swap and option clients read their positions over REST: the signed request, and OKX's
// answer read into the unified position, in the unit orders are placed in.
#include <string>
#include <vector>

#include "exchanges/okx/okx_fixture.hpp"

namespace okx_test {
namespace {

namespace linear = zv_exchanges::okx::linear::rest;
namespace inverse = zv_exchanges::okx::inverse::rest;
namespace options = zv_exchanges::okx::option::rest;
using korvane_test::OkxPosition;
using Side = zv_core::PositionSide;

struct Expected {
    CurrencyPair symbol;
    double quantity;
    Side side;
    bool operator==(const Expected&) const = default;
};

std::string shown(const std::vector<Expected>& positions) {
    std::string out;
    for (const Expected& p : positions)
        out += fmt::format("{} {} side {}; ", p.symbol.to_string(), p.quantity, static_cast<int>(p.side));
    return out;
}

// Each row: what the account holds at the mock, what is asked, the request the client sends, and
// the positions it reports. OKX counts contracts: BTC-USDT-SWAP holds 0.01 BTC a contract,
// ETH-USDT-SWAP 0.01 x 10 ETH, BTC-USD-SWAP 100 USD, the option 1 x 0.1 BTC. One SWAP answer
// holds both swap markets' positions; each market keeps its own.
TEST_F(OkxClientTest, SwapAndOptionPositionsAreReadOverRestInTheUnitOrdersArePlacedIn) {
    const OkxPosition linear_long = OkxPosition::held("SWAP", "BTC-USDT-SWAP", "net", "5");
    const OkxPosition linear_short = OkxPosition::held("SWAP", "BTC-USDT-SWAP", "net", "-2");
    const OkxPosition eth_long = OkxPosition::held("SWAP", "ETH-USDT-SWAP", "long", "3", "3");
    const OkxPosition eth_short = OkxPosition::held("SWAP", "ETH-USDT-SWAP", "short", "1", "1");
    const OkxPosition inverse_short = OkxPosition::held("SWAP", "BTC-USD-SWAP", "net", "-3");
    const OkxPosition option_short = OkxPosition::held("OPTION", "BTC-USD-240628-60000-C", "net", "-2", "2");
    const zv_core::ExtraParams call{
        {"option_delivery_date", std::string(june_expiry)}, {"option_price", "60000"}, {"option_type", "call"}};
    const CurrencyPair btc_usdt("BTC", "USDT");
    const CurrencyPair btc_usd("BTC", "USD");
    struct Row {
        const char* name;
        const Market* market;
        std::vector<OkxPosition> account;
        std::optional<CurrencyPair> pair;
        std::optional<zv_core::ExtraParams> extra;
        std::string target;
        std::vector<Expected> expected;
    };
    const std::vector<Row> rows{
        {"a net long of one instrument", &linear::market, {linear_long, inverse_short}, btc_usdt, std::nullopt,
         "/api/v5/account/positions?instId=BTC-USDT-SWAP&instType=SWAP", {{btc_usdt, 0.05, Side::OneWayLong}}},
        {"a net short: below zero at OKX, its size in its side", &linear::market, {linear_short}, btc_usdt,
         std::nullopt, "/api/v5/account/positions?instId=BTC-USDT-SWAP&instType=SWAP",
         {{btc_usdt, 0.02, Side::OneWayShort}}},
        {"every linear position, each hedged side on its own; the inverse one left out", &linear::market,
         {linear_long, eth_long, eth_short, inverse_short}, std::nullopt, std::nullopt,
         "/api/v5/account/positions?instType=SWAP",
         {{btc_usdt, 0.05, Side::OneWayLong},
          {CurrencyPair("ETH", "USDT"), 0.3, Side::HedgeLong},
          {CurrencyPair("ETH", "USDT"), 0.1, Side::HedgeShort}}},
        {"an inverse net short in USD; the linear one left out", &inverse::market, {linear_long, inverse_short},
         std::nullopt, std::nullopt, "/api/v5/account/positions?instType=SWAP", {{btc_usd, 300, Side::OneWayShort}}},
        {"an option short, by its terms", &options::market, {option_short, linear_long}, btc_usd, call,
         "/api/v5/account/positions?instId=BTC-USD-240628-60000-C&instType=OPTION",
         {{CurrencyPair("BTC", "USD-240628-60000-C"), 0.2, Side::OneWayShort}}},
        {"nothing held", &linear::market, {}, btc_usdt, std::nullopt,
         "/api/v5/account/positions?instId=BTC-USDT-SWAP&instType=SWAP", {}},
        {"nothing held of options", &options::market, {linear_long}, std::nullopt, std::nullopt,
         "/api/v5/account/positions?instType=OPTION", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        okx.set_positions(row.account);
        const std::size_t before = sent_to("/api/v5/account/positions");
        auto positions = run(client(*row.market).get_open_positions(row.pair, row.extra));
        ASSERT_TRUE(positions) << positions.error().to_string();
        EXPECT_EQ(targets_since("/api/v5/account/positions", before), std::vector<std::string>{row.target});
        std::vector<Expected> got;
        for (const zv_core::UnifiedPosition& position : *positions) {
            got.push_back({position.symbol, position.quantity, position.position_side});
            EXPECT_EQ(position.exchange, row.market->exchange);
            EXPECT_EQ(position.entry_price, 30000);
            EXPECT_EQ(position.margin, zv_core::PositionMargin::Cross);
        }
        EXPECT_EQ(got, row.expected) << shown(got);
    }
}

// What cannot be read is said, never reported as no position: an answer that does not read, an
// instrument the exchange does not list; spot holds coins and is refused unsent.
TEST_F(OkxClientTest, APositionReadThatFailsSaysWhy) {
    const std::string prefix = "An error occurred while calling the exchange's rest API: ";
    okx.set_positions({OkxPosition::held("SWAP", "DOGE-USDT-SWAP", "net", "1")});
    auto unlisted = run(client(linear::market).get_open_positions(std::nullopt, std::nullopt));
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error().to_string(),
              prefix + "Unable to read the position of DOGE-USDT-SWAP: the exchange does not list it, so its contract "
                       "size is not known");

    okx.route("/api/v5/account/positions", [](const RecordedRequest&) {
        return korvane_test::MockReply::text(200, okx_ok(R"([{"instId":"BTC-USDT-SWAP"}])"));
    });
    auto unread = run(client(linear::market).get_open_positions(std::nullopt, std::nullopt));
    ASSERT_FALSE(unread);
    EXPECT_NE(unread.error().to_string().find("Unable to parse positions: "), std::string::npos)
        << unread.error().to_string();

    const UnifiedClient& spot_client = client(zv_exchanges::okx::spot::rest::market);
    const std::size_t before = sent();
    auto spot = run(spot_client.get_open_positions(std::nullopt, std::nullopt));
    ASSERT_FALSE(spot);
    EXPECT_EQ(spot.error().to_string(), prefix + "Rest API does not support get open positions!");
    EXPECT_EQ(sent(), before);
}

}  // namespace
}  // namespace okx_test
