// The MEXC linear and inverse clients against the local MEXC/Bitmart mock, which checks every
// contract request by MEXC's own recipe (its headers and HMAC, computed there) and answers in
// MEXC's envelope.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "exchanges/mexc/contract/rest/client.hpp"
#include "exchanges/venue/fixture.hpp"
#include "exchanges/shared/placement_fate.hpp"
#include "support/edge_failures.hpp"

namespace {

using korvane_test::mexc_contract_order_json;
using korvane_test::mexc_ok;
using korvane_test::mexc_refusal;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using venue_test::api_error;
using venue_test::btc_usd;
using venue_test::btc_usdt;
using venue_test::order;
using zv_core::CurrencyPair;
using zv_core::Environment;
using zv_core::OrderSide;
using zv_core::OrderType;
namespace linear = zv_exchanges::mexc::linear::rest;
namespace inverse = zv_exchanges::mexc::inverse::rest;

// The one fixture serves both markets: the client type is its only parameter, and the aliases
// below fix it to the linear or the inverse client. The base depends on that parameter, so the
// bodies in this template reach inherited members through this->. The tests derive from the
// finished aliases and name the same members plainly.
template <class Client>
class MexcContractTest : public venue_test::VenueClientTest<Client> {
protected:
    // Building a client reads the contract list, so the mock has to hold it before a test first
    // calls client(). A test that needs another list replaces this reply first, as the LTC_USDT
    // test does.
    void SetUp() override { this->binance.serve_mexc_contract_detail(); }

    // The entries a MEXC futures market lacks fail at once, in its own name, and send nothing.
    template <class Unified>
    void expect_missing_entries(Unified& rest, const std::string& market, const CurrencyPair& pair) {
        // The count is taken before the calls and compared after the last of them, so requests the
        // test has already made do not matter, and one stray request from any of these entries
        // shows.
        const std::size_t sent = this->binance.requests().size();
        // Two wordings are kept apart: "does not support" for replace_order, and "has yet to
        // implement" for the other entries. Empty requests are enough, since the refusal names
        // only the market and the entry and depends on no argument.
        EXPECT_EQ(this->run(rest.replace_order({})).error().to_string(),
                  api_error + market + " does not support replace_order");
        EXPECT_EQ(this->run(rest.get_funding_rate(pair)).error().to_string(),
                  api_error + market + " has yet to implement get_funding_rate");
        EXPECT_EQ(this->run(rest.place_batch_order({})).error().to_string(),
                  api_error + market + " has yet to implement place_batch_order");
        EXPECT_EQ(this->run(rest.replace_batch_order({})).error().to_string(),
                  api_error + market + " has yet to implement replace_batch_order");
        EXPECT_EQ(this->run(rest.cancel_batch_order({})).error().to_string(),
                  api_error + market + " has yet to implement cancel_batch_order");
        EXPECT_EQ(this->run(rest.get_spot_margin_info({})).error().to_string(),
                  api_error + market + " has yet to implement get_spot_margin_info");
        EXPECT_EQ(this->binance.requests().size(), sent);
    }
};

using MexcLinearTest = MexcContractTest<linear::Client>;
using MexcInverseTest = MexcContractTest<inverse::Client>;

// Construction is checked from end to end: the values derived from a contract, the single request
// behind them, the cache entry that request leaves, and an inverse client built from the same
// entry. The steps depend on their order, since the later builds rely on the entry the first one
// wrote.
TEST_F(MexcLinearTest, BuildsFromOneCachedContractListAndRefusesTestEnvironments) {
    const linear::Client& c = client();
    EXPECT_EQ(c.core().client_id(), "mexc-linear_contract");
    EXPECT_EQ(c.core().base_url(), "contract.mexc.com");
    const auto& btc = c.unified_symbol_info().at("BTC_USDT");
    EXPECT_EQ(btc.symbol, btc_usdt);
    // A linear quantity is in base coin while MEXC counts contracts, so these values come from the
    // contract size. A size of 0.0001 BTC gives four decimals, and the smallest order of one
    // contract gives a min_qty of 0.0001.
    EXPECT_EQ(btc.quantity_precision, 4);
    EXPECT_EQ(btc.price_precision, 1);
    EXPECT_EQ(btc.tick_size, 0.1);
    EXPECT_EQ(btc.min_qty, 0.0001);
    // No upper bound in base coin is stated. The volume limits stay in contracts as min_amount and
    // max_amount, 1 to 1000000 here, and the placement check names that same range when an order
    // of 200 BTC is refused.
    EXPECT_EQ(btc.max_qty, std::numeric_limits<double>::max());
    EXPECT_EQ(btc.min_amount, 1);
    EXPECT_EQ(btc.max_amount, 1000000);
    // A linear contract carries no multiplier because its size is already folded into the
    // quantity. The inverse test expects a value here, since a quantity there stays a count of
    // contracts.
    EXPECT_EQ(btc.quanto_multiplier, std::nullopt);
    EXPECT_EQ(btc.exchange, zv_core::Exchange::MexcLinear);
    // The contract list holds both markets and the linear client keeps the inverse BTC_USD
    // contract in its map too. That shared list is what lets the inverse client below be built
    // from the same cache entry.
    EXPECT_EQ(c.unified_symbol_info().at("BTC_USD").quantity_precision, 0);
    EXPECT_EQ(c.symbol_info().at("ETH_USDT").threshold, 1250.5);
    // ASSERT rather than EXPECT, because the next line indexes the first request and would read
    // past the end of an empty list.
    ASSERT_EQ(binance.requests().size(), 1u);
    EXPECT_EQ(binance.requests()[0].target, "/api/v1/contract/detail");
    // The key is made of the contract host and a fixed suffix, with no market in it. A key that
    // named the market would make the inverse client below ask for the list again.
    EXPECT_TRUE(cache->get("contract.mexc.com_symbol_info")->has_value());

    // A second client reads the cached text back to the same contracts.
    expect_cached_and_test_environments_refused(c, "BTC_USDT", "MEXC");

    // The inverse market shares the contract host's entry: it is built without a request.
    auto inverse_client = runner.run(binance_test::build<inverse::Client>(inputs()));
    // The error is asserted empty first because a failed build leaves the client pointer null, and
    // the next line dereferences it.
    ASSERT_EQ(inverse_client.error, "");
    EXPECT_EQ(inverse_client.client->unified_symbol_info().at("BTC_USD").exchange, zv_core::Exchange::MexcInverse);
    // The count still stands at one after all the builds above, so none of them went back to the
    // contract list.
    EXPECT_EQ(binance.requests().size(), 1u);
}

// The debug text is compared as a whole, so a renamed, reordered or dropped field fails here.
// Whole values of floating fields keep their decimal point (min_vol: 1.0) while integer fields are
// bare (min_leverage: 1), which shows which kind each field is held as.
TEST_F(MexcLinearTest, TheDebugTextShowsEveryContractInFull) {
    const linear::Client& c = client();
    const std::string eth =
        R"(SymbolInfoResult { symbol: "ETH_USDT", display_name: "ETHUSDT", display_name_en: "ETHUSDT PERPETUAL", )"
        R"(position_open_type: 3, base_asset: "ETH", quote_asset: "USDT", base_coin_name: "ETH", )"
        R"(quote_coin_name: "USDT", future_type: 1, settle_coin: "USDT", contract_size: 0.01, min_leverage: 1, )"
        R"(max_leverage: 125, price_scale: 1, vol_scale: 0, amount_scale: 4, price_unit: 0.01, vol_unit: 1, )"
        R"(min_vol: 1.0, max_vol: 500000.0, bidlimit_price_rate: 0.1, asklimit_price_rate: 0.1, )"
        R"(taker_fee_rate: 0.0002, maker_fee_rate: 0.0, maintenance_margin_rate: 0.004, initial_margin_rate: 0.008, )"
        R"(riskbasevol: 150000.0, riskincrvol: 150000.0, riskincrmmr: 0.004, riskincrimr: 0.004, )"
        R"(risklevellimit: 5.0, pricecoefficientvariation: 0.1, index_origin: ["BINANCE"], state: 0, isnew: false, )"
        R"(ishot: true, ishidden: false, conceptplate: ["mc-trade-zone-pow"], risklimittype: "BY_VOLUME", )"
        R"(maxnumorders: [200.0, 50.0], marketordermaxlevel: 20.0, marketorderpricelimitrate1: 0.2, )"
        R"(marketorderpricelimitrate2: 0.005, triggerprotect: 0.1, appraisal: 0.0, showappraisalcountdown: 0.0, )"
        R"(api_allowed: true, automatic_delivery: 0.0, depth_step_list: ["0.1", "1", "10"], )"
        R"(limit_max_vol: 1000000.0, threshold: Some(1250.5), base_coin_icon_url: "https://example.invalid/ETH.png" })";
    EXPECT_EQ(c.symbol_info().at("ETH_USDT").debug(), eth);
    // The client's own debug text must hold the contract under its key with exactly the same text,
    // so a contract is not shortened when it is printed as part of the client.
    EXPECT_NE(c.debug().find(R"("ETH_USDT": )" + eth), std::string::npos) << c.debug();
    // This is a copy, so clearing its threshold leaves the client's contract as it was. The commas
    // on both sides of the expected text show that an absent threshold still takes its place
    // between its neighbours.
    zv_exchanges::mexc::contract::rest::models::SymbolInfoResult no_threshold = c.symbol_info().at("ETH_USDT");
    no_threshold.threshold.reset();
    EXPECT_NE(no_threshold.debug().find(", threshold: None, "), std::string::npos);
}

// A list that cannot be read must give no client at all, not a client with the contract in
// question left out. Each answer here is broken in one way only, starting from a record that
// reads.
TEST_F(MexcLinearTest, AContractListThatDoesNotReadFailsTheConstruction) {
    const std::string parse_error = "Type: ParsingError Message: Unable to parse symbol info: ";
    // This is the sound record the broken rows are cut from. The last four values are the contract
    // size, the price unit, and the smallest and largest volume, the last being 9 contracts.
    const std::string fine = korvane_test::mexc_contract_json("BTC_USDT", "BTC", "USDT", "0.0001", "0.1", "1", "9");
    struct Row {
        std::string name;
        std::string body;
        std::string error_start;
    };
    // The second row cuts the record before contractSize and takes it up again at minLeverage, so
    // only that value turns into text. The third drops the closing brace, which is what size() - 1
    // is for, and adds contract_size beside the contractSize already there. Both spellings fill
    // one field, so this is a duplicate, and the error names the snake-case spelling.
    const Row rows[] = {
        {"no data", R"({"success":true,"code":0})", parse_error + "missing field `data`"},
        {"numeric text where a number is due",
         R"({"success":true,"code":0,"data":[)" + fine.substr(0, fine.find("\"contractSize\":0.0001")) +
             R"("contractSize":"0.0001")" + fine.substr(fine.find(",\"minLeverage\"")) + "]}",
         parse_error + R"(invalid type: string "0.0001", expected f64)"},
        {"two spellings of one field",
         R"({"success":true,"code":0,"data":[)" + fine.substr(0, fine.size() - 1) + R"(,"contract_size":1}]})",
         parse_error + "duplicate field `contract_size`"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // This replaces the list set in SetUp. try_build reads it on this row and hands back the
        // error as text instead of ending the test, so the rows after it still run.
        binance.reply("GET", "/api/v1/contract/detail", row.body);
        auto built = try_build();
        EXPECT_EQ(built.client, nullptr);
        // rfind with position 0 can match only at the start of the text, so this is a prefix
        // check. What follows the prefix in the message is left open.
        EXPECT_EQ(built.error.rfind(row.error_start, 0), 0u) << built.error;
    }
    // An envelope that reports failure is MEXC's refusal, naming its code and message, whatever
    // it lists: no contract of a refused answer is used.
    for (const std::string& body : {R"({"success":false,"code":7,"message":"Contract list unavailable","data":[)" +
                                        fine + "]}",
                                    std::string(R"({"success":false,"code":7,"message":"Contract list unavailable"})")}) {
        // One answer lists a sound contract and the other has no data at all. Both must end in the
        // same refusal, so the success flag has to be judged before the data is read: otherwise
        // the first would build a client and the second would report a missing field.
        SCOPED_TRACE(body);
        binance.reply("GET", "/api/v1/contract/detail", body);
        auto built = try_build();
        EXPECT_EQ(built.client, nullptr);
        EXPECT_NE(built.error.find("Contract list unavailable"), std::string::npos) << built.error;
        EXPECT_NE(built.error.find("Code Some(7)"), std::string::npos) << built.error;
    }
}

// A contract arrives in MEXC's camel-case spelling and is kept in the cache in snake case, so the
// one reader must take both. The threshold gets most of the rows, because it comes as a number, as
// text or as null, and must come through the cache unchanged.
TEST(MexcContractRecord, ReadsEitherSpellingAndWritesTheSnakeCaseOne) {
    namespace models = zv_exchanges::mexc::contract::rest::models;
    const std::string contract = korvane_test::mexc_contract_json("BTC_USDT", "BTC", "USDT", "0.0001", "0.1", "1", "9");
    // Swaps only the threshold's value, found between its own key and the next one. The value is
    // raw JSON, so a text has to bring its own quotes: R"("INF")" is the JSON text INF, while 3 is
    // a number.
    auto with_threshold = [&](std::string_view value) {
        const auto start = contract.find(R"("threshold":)");
        const auto end = contract.find(R"(,"baseCoinIconUrl")", start);
        return contract.substr(0, start) + R"("threshold":)" + std::string(value) + contract.substr(end);
    };
    struct Row {
        std::string threshold;
        std::optional<double> read;
    };
    // A grouping comma is dropped, so "1,250.5" reads as 1250.5. Null, empty text and "UNKNOWN"
    // all read as no threshold, and "INF" is a real value, infinity, not an absent one.
    const Row rows[] = {
        {R"("1,250.5")", 1250.5}, {"3", 3.0},           {"null", std::nullopt},
        {R"("")", std::nullopt},  {R"("UNKNOWN")", std::nullopt},
        {R"("INF")", std::numeric_limits<double>::infinity()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.threshold);
        auto read = base::json::from_str<models::SymbolInfoResult>(with_threshold(row.threshold));
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        EXPECT_EQ(read->threshold, row.read);
    }
    // Only the spellings above stand for an absent threshold. A flag or any other text must fail
    // the record, or a malformed value would pass unnoticed as no threshold.
    EXPECT_FALSE(base::json::from_str<models::SymbolInfoResult>(with_threshold("true")).has_value());
    EXPECT_FALSE(base::json::from_str<models::SymbolInfoResult>(with_threshold(R"("abc")")).has_value());

    // The cache holds the snake-case form, which reads back equal.
    auto read = base::json::from_str<models::Response>(R"({"success":true,"code":0,"data":[)" + contract + "]}");
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    const std::string written = base::json::to_string(*read);
    EXPECT_NE(written.find(R"("base_asset":"BTC")"), std::string::npos) << written;
    EXPECT_EQ(written.find("baseCoin"), std::string::npos) << written;
    // Both sides are results that may hold an error, so equality here means that the written text
    // was read and that each field came back with the same value.
    EXPECT_EQ(base::json::from_str<models::Response>(written), read);
    // The threshold is written as text and survives the cache whatever its value, infinity too.
    const std::pair<std::string, std::string> written_thresholds[] = {
        {R"("1,250.5")", R"("threshold":"1250.5")"}, {"0.5", R"("threshold":"0.5")"},
        {"0.0000001", R"("threshold":"0.0000001")"}, {"5", R"("threshold":"5")"},
        {R"("INF")", R"("threshold":"inf")"},        {"null", R"("threshold":null)"},
    };
    for (const auto& [sent, expected] : written_thresholds) {
        SCOPED_TRACE(sent);
        auto record = base::json::from_str<models::SymbolInfoResult>(with_threshold(sent));
        ASSERT_TRUE(record.has_value()) << record.error().to_string();
        const std::string text = base::json::to_string(*record);
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        // The written form goes through the reader again, because reading and writing can each
        // look right and still not match. For "INF" this means the lower-case "inf" has to read as
        // infinity too.
        auto back = base::json::from_str<models::SymbolInfoResult>(text);
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        EXPECT_EQ(*back, *record);
    }
    // A record can also be read from a JSON array, field by field, and an empty array fails at its
    // first element. The message states how many fields the record has, so adding or removing one
    // changes this text.
    EXPECT_EQ(base::json::from_str<models::SymbolInfoResult>("[]").error().to_string().rfind(
                  "invalid length 0, expected struct SymbolInfoResult with 52 elements", 0),
              0u);
}

// Each row alters one member of a sound record and states how the reader must take it. The last
// check writes the unaltered record back and compares the whole text, which fixes the order of the
// fields and the form of each number.
TEST(MexcContractRecord, IntegersFlagsAndListsAreReadStrictlyAndWrittenInTableOrder) {
    namespace models = zv_exchanges::mexc::contract::rest::models;
    const std::string contract = korvane_test::mexc_contract_json("BTC_USDT", "BTC", "USDT", "0.0001", "0.1", "1", "9");
    // Replaces the first place where the given member text occurs. The search text must match the
    // record exactly, its value included, and the expectation names any member that is not found,
    // so a changed record does not leave a row testing nothing.
    auto replaced = [&](std::string_view member, std::string_view with) {
        const auto start = contract.find(member);
        EXPECT_NE(start, std::string::npos) << member;
        return contract.substr(0, start) + std::string(with) + contract.substr(start + member.size());
    };
    struct Row {
        std::string name;
        std::string text;
        std::string error_start;  // empty: reads
    };
    // The integer rows sit at the edge of each width: 255 reads and 256 fails for eight bits,
    // 65536 fails for sixteen, and 18446744073709551615, the largest 64-bit value, reads. A
    // leverage of 1.0 is refused although it is whole, because it is written as a float. A null
    // list is not an empty list. Keys match by exact case, so "Symbol" is passed over and the
    // symbol is then reported as absent.
    const Row rows[] = {
        {"u8 at its top", replaced(R"("positionOpenType":3)", R"("positionOpenType":255)"), ""},
        {"u8 above", replaced(R"("positionOpenType":3)", R"("positionOpenType":256)"), "invalid value: integer `256`"},
        {"u8 negative", replaced(R"("state":0)", R"("state":-1)"), "invalid value: integer `-1`"},
        {"u16 above", replaced(R"("minLeverage":1)", R"("minLeverage":65536)"), "invalid value: integer `65536`"},
        {"u16 written as a float", replaced(R"("minLeverage":1)", R"("minLeverage":1.0)"), "invalid type: floating point"},
        {"u64 at its top", replaced(R"("futureType":1)", R"("futureType":18446744073709551615)"), ""},
        {"flag as text", replaced(R"("isNew":false)", R"("isNew":"false")"), "invalid type: string"},
        {"flag as a number", replaced(R"("apiAllowed":true)", R"("apiAllowed":1)"), "invalid type: integer `1`"},
        {"both spellings of a flag", replaced(R"("isNew":false)", R"("isNew":false,"isnew":true)"),
         "duplicate field `isnew`"},
        {"null list", replaced(R"("indexOrigin":["BINANCE"])", R"("indexOrigin":null)"), "invalid type: null"},
        {"empty lists", replaced(R"("maxNumOrders":[200,50])", R"("maxNumOrders":[])"), ""},
        {"a key in another case is skipped", replaced(R"("symbol":"BTC_USDT")", R"("Symbol":"BTC_USDT")"),
         "missing field `symbol`"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto read = base::json::from_str<models::SymbolInfoResult>(row.text);
        if (row.error_start.empty()) {
            EXPECT_TRUE(read.has_value()) << read.error().to_string();
        } else {
            // ASSERT is needed here, since the next line takes the error and there is none when
            // the record reads.
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().to_string().rfind(row.error_start, 0), 0u) << read.error().to_string();
        }
    }

    auto read = base::json::from_str<models::SymbolInfoResult>(contract);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    // The order is the same as in the debug text above. Floating fields are written with a decimal
    // point, so the 9 that was sent comes back as 9.0, while the threshold is written as text and
    // not as a number.
    EXPECT_EQ(base::json::to_string(*read),
              R"({"symbol":"BTC_USDT","display_name":"BTCUSDT","display_name_en":"BTCUSDT PERPETUAL",)"
              R"("position_open_type":3,"base_asset":"BTC","quote_asset":"USDT","base_coin_name":"BTC",)"
              R"("quote_coin_name":"USDT","future_type":1,"settle_coin":"USDT","contract_size":0.0001,"min_leverage":1,)"
              R"("max_leverage":125,"price_scale":1,"vol_scale":0,"amount_scale":4,"price_unit":0.1,"vol_unit":1,)"
              R"("min_vol":1.0,"max_vol":9.0,"bidlimit_price_rate":0.1,"asklimit_price_rate":0.1,)"
              R"("taker_fee_rate":0.0002,"maker_fee_rate":0.0,"maintenance_margin_rate":0.004,)"
              R"("initial_margin_rate":0.008,"riskbasevol":150000.0,"riskincrvol":150000.0,"riskincrmmr":0.004,)"
              R"("riskincrimr":0.004,"risklevellimit":5.0,"pricecoefficientvariation":0.1,"index_origin":["BINANCE"],)"
              R"("state":0,"isnew":false,"ishot":true,"ishidden":false,"conceptplate":["mc-trade-zone-pow"],)"
              R"("risklimittype":"BY_VOLUME","maxnumorders":[200.0,50.0],"marketordermaxlevel":20.0,)"
              R"("marketorderpricelimitrate1":0.2,"marketorderpricelimitrate2":0.005,"triggerprotect":0.1,)"
              R"("appraisal":0.0,"showappraisalcountdown":0.0,"api_allowed":true,"automatic_delivery":0.0,)"
              R"("depth_step_list":["0.1","1","10"],"limit_max_vol":1000000.0,"threshold":"1250.5",)"
              R"("base_coin_icon_url":"https://example.invalid/BTC.png"})");
}


/// One request as sent: its method, path, query and body.
struct Sent {
    // The headers are left out on purpose of comparison: they vary with each signature, and a test
    // that cares about one reads it from the recorded request itself.
    std::string method, path, query, body;
    // Comparing the four members at once lets a test match a whole request, or a whole list of
    // requests, in one expectation.
    bool operator==(const Sent&) const = default;
};

// GoogleTest finds this operator in the type's own namespace and prints both requests with it when
// a comparison fails. Without it the message would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Sent& sent) {
    return out << sent.method << " " << sent.path << " ?" << sent.query << " " << sent.body;
}

// The recorded target is one text, the path with its query, and is split here so that a test can
// state the two apart. A request without a query gives an empty one.
Sent sent_as(const RecordedRequest& request) {
    return {request.method, korvane_test::target_path(request.target), korvane_test::target_query(request.target),
            request.body};
}

// The request is taken by value, so the caller's own stays as it was and the call can be nested
// inside a table row.
zv_core::OrderRequest with_id(zv_core::OrderRequest request, std::string client_id) {
    request.client_order_id = zv_core::ClientOrderId(std::move(client_id));
    return request;
}

// This replaces the extra parameters as a whole and does not add to them, so a row has to name all
// it needs in one call.
zv_core::OrderRequest with_extra(zv_core::OrderRequest request, zv_core::ExtraParams extra) {
    request.extra_params = std::move(extra);
    return request;
}

// Every placement goes to POST /api/v1/private/order/submit as MEXC's JSON body: the contract's
// symbol, the price of a priced order, the quantity as a count of contracts (linear: base coin
// over the contract size 0.0001), MEXC's side, type and open type, and the client id as
// externalOid; every one signed in MEXC's headers (the mock checks each).
TEST_F(MexcLinearTest, PlacementsAreSentAsMexcsOrderBodies) {
    const linear::Client& c = client();
    // The order id comes as the whole of data here. Other tests answer with an object that holds
    // orderId, and both forms have to read.
    binance.reply("POST", "/api/v1/private/order/submit", mexc_ok(R"("739113577038255616")"));
    // A close takes the open type of the position it closes: an isolated long at 20x, a cross short.
    binance.reply("GET", "/api/v1/private/position/open_positions",
                  mexc_ok(R"([{"positionId":801,"symbol":"BTC_USDT","holdVol":500,"positionType":1,"openType":1,)"
                          R"("leverage":20,"positionMode":1},{"positionId":802,"symbol":"BTC_USDT","holdVol":500,)"
                          R"("positionType":2,"openType":2,"leverage":10,"positionMode":1}])"));
    // A sell of 0.01 BTC is 100 contracts and closes the long, since a reduce-only order works
    // against the side held. The price of 0 is unused for a market order and does not appear in
    // the expected body.
    zv_core::OrderRequest reduce = order(OrderType::market(), OrderSide::Sell, 0.01, 0);
    reduce.reduce_only = true;
    // With the caller's own open type the body names no position and no leverage. The request's
    // hedge_mode then decides on reduceOnly: the row without hedge mode carries it, and this one
    // does not.
    zv_core::OrderRequest reduce_in_hedge = with_extra(reduce, {{"openType", "2"}});
    reduce_in_hedge.hedge_mode = true;
    zv_core::OrderRequest close_short = order(OrderType::limit(), OrderSide::Buy, 0.01, 30000);
    close_short.reduce_only = true;
    zv_core::OrderRequest post_only = order(OrderType::limit(), OrderSide::Sell, 0.5, 31000.5);
    post_only.post_only = true;
    // 0.0003 BTC is 3 contracts. In binary the division need not come out at exactly 3, so this
    // small size also tests the rounding to a whole count.
    zv_core::OrderRequest ioc = order(OrderType::limit(), OrderSide::Buy, 0.0003, 30000);
    ioc.time_in_force = zv_core::TimeInForce::IOC;
    zv_core::OrderRequest fok = ioc;
    fok.time_in_force = zv_core::TimeInForce::FOK;
    struct Row {
        std::string name;
        zv_core::OrderRequest request;
        std::string body;
    };
    // The bodies are compared as text, so the order of members counts and a member with no value
    // must be left out. As the rows show, side 1 opens a long, 2 closes a short, 3 opens a short
    // and 4 closes a long. Type 1 is a limit, 2 post only, 3 IOC, 4 FOK and 5 market. The open
    // type is 2 unless the caller or the position says otherwise, and 0.5 BTC becomes 0.5 / 0.0001
    // = 5000 contracts.
    const std::vector<Row> rows{
        {"a limit buy opens a long", with_id(order(OrderType::limit(), OrderSide::Buy, 0.5, 27000.5), "c1"),
         R"({"symbol":"BTC_USDT","price":27000.5,"vol":5000,"side":1,"type":1,"openType":2,"externalOid":"c1"})"},
        {"a market sell opens a short", order(OrderType::market(), OrderSide::Sell, 1, 0),
         R"({"symbol":"BTC_USDT","vol":10000,"side":3,"type":5,"openType":2})"},
        {"a reduce-only sell closes the isolated long", reduce,
         R"({"symbol":"BTC_USDT","vol":100,"leverage":20,"side":4,"type":5,"openType":1,"positionId":801})"},
        {"a reduce-only buy closes the cross short", close_short,
         R"({"symbol":"BTC_USDT","price":30000,"vol":100,"side":2,"type":1,"openType":2,"positionId":802})"},
        {"a reduce-only sell with the caller's own open type", with_extra(reduce, {{"openType", "2"}}),
         R"({"symbol":"BTC_USDT","vol":100,"side":4,"type":5,"openType":2,"reduceOnly":true})"},
        {"a reduce-only sell with the caller's own open type in hedge mode", reduce_in_hedge,
         R"({"symbol":"BTC_USDT","vol":100,"side":4,"type":5,"openType":2})"},
        {"post only", post_only, R"({"symbol":"BTC_USDT","price":31000.5,"vol":5000,"side":3,"type":2,"openType":2})"},
        {"IOC", ioc, R"({"symbol":"BTC_USDT","price":30000,"vol":3,"side":1,"type":3,"openType":2})"},
        {"FOK", fok, R"({"symbol":"BTC_USDT","price":30000,"vol":3,"side":1,"type":4,"openType":2})"},
        {"isolated, with its leverage",
         with_extra(order(OrderType::limit(), OrderSide::Buy, 0.5, 27000.5), {{"openType", "1"}, {"leverage", "20"}}),
         R"({"symbol":"BTC_USDT","price":27000.5,"vol":5000,"leverage":20,"side":1,"type":1,"openType":1})"},
        // A quantity made by arithmetic is a whole number of contracts within the double's precision.
        {"0.1 + 0.2 BTC", order(OrderType::market(), OrderSide::Buy, 0.1 + 0.2, 0),
         R"({"symbol":"BTC_USDT","vol":3000,"side":1,"type":5,"openType":2})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto placed = run(c.place_order(row.request));
        ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
        // Looked up by path, because a close also asks for the open positions. The mock keeps the
        // placements of earlier rows, so the last one is this row's.
        const auto sent = binance.requests_to("/api/v1/private/order/submit");
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent_as(sent.back()), (Sent{"POST", "/api/v1/private/order/submit", "", row.body}));
        EXPECT_EQ(sent.back().header("Content-Type").value_or(""), "application/json");
        EXPECT_EQ(sent.back().header("ApiKey").value_or(""), "test-key");
        // The id stays text all the way through. It is above 2^53, beyond which a double cannot
        // hold each whole number, so reading it as a number could change its last digits.
        EXPECT_EQ(placed->exchange_order_id.value, "739113577038255616");
        // The placed order is the request's, in its own unit.
        EXPECT_EQ(placed->quantity, row.request.quantity);
        // The values above and below are compared exactly with the request, so for 0.1 + 0.2 the
        // order carries the caller's own sum and not the 3000 contracts turned back into coin.
        EXPECT_EQ(placed->side, row.request.side);
        EXPECT_EQ(placed->symbol, "BTC_USDT");
        EXPECT_EQ(placed->is_reduce_only, row.request.reduce_only);
    }
}

// A reduce-only order is MEXC's close of a position, whose "openType" (required, "1:isolated,
// 2:cross") is that position's: over every held book (none, a long, a short, both; each isolated
// or cross) and both sides, a close either goes out with the open type, the leverage where
// isolated, and the id of the very position it closes, or, where that side holds nothing, is
// refused naming the side, with nothing placed. In the account's one-way mode (read from the
// position, whatever the caller took the mode to be) it says reduceOnly as well; in hedge mode,
// which takes no reduceOnly, it does not.
TEST_F(MexcLinearTest, ACloseTakesTheOpenTypeOfThePositionItCloses) {
    const linear::Client& c = client();
    binance.reply("POST", "/api/v1/private/order/submit", mexc_ok(R"("739113577038255616")"));
    // Each position gets an id and a leverage that point back to it: a long is 801 and a short
    // 802, and the leverage is ten times the side plus the open type. An isolated long has 11 and
    // an isolated short 21, so a body built from the wrong position shows at once.
    const auto position = [](int type, int open_type, int mode) {
        return fmt::format(R"({{"positionId":{},"symbol":"BTC_USDT","holdVol":500,"positionType":{},"openType":{},)"
                           R"("leverage":{},"positionMode":{}}})",
                           800 + type, type, open_type, 10 * type + open_type, mode);
    };
    // These counters make sure the nested loops reach the combinations they are meant to. Without
    // them, a skip that is too wide would leave the test passing with little checked.
    std::size_t sent_rows = 0, refused_rows = 0;
    // MEXC's position modes: 1 hedge, 2 one-way (where a one-way book holds one side at a time).
    for (const int mode : {1, 2})
    for (const bool asked_hedge : {false, true})  // what the caller took the mode to be
    for (const int long_open : {0, 1, 2})      // 0: no long held
        for (const int short_open : {0, 1, 2}) {  // 0: no short held
            if (mode == 2 && long_open != 0 && short_open != 0) continue;
            std::vector<std::string> held;
            if (long_open != 0) held.push_back(position(1, long_open, mode));
            if (short_open != 0) held.push_back(position(2, short_open, mode));
            // Another contract's position of either side is never the one closed.
            held.push_back(R"({"positionId":9,"symbol":"ETH_USDT","holdVol":5,"positionType":1,"openType":1,"leverage":3})");
            held.push_back(R"({"positionId":10,"symbol":"ETH_USDT","holdVol":5,"positionType":2,"openType":1,"leverage":3})");
            std::string list;
            for (const std::string& record : held) list += (list.empty() ? "" : ",") + record;
            // The answer is replaced for each book, and both sides are then tried against it.
            // Client and mock stay the same throughout, so a position remembered from an earlier
            // book would give a wrong close here.
            binance.reply("GET", "/api/v1/private/position/open_positions", mexc_ok("[" + list + "]"));
            for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell}) {
                SCOPED_TRACE(fmt::format("position mode {}, asked {}, long {}, short {}, a reduce-only {}", mode,
                                         asked_hedge ? "in hedge mode" : "one-way", long_open, short_open,
                                         side == OrderSide::Buy ? "buy" : "sell"));
                zv_core::OrderRequest close = order(OrderType::market(), side, 0.01, 0);
                close.reduce_only = true;
                close.hedge_mode = asked_hedge;
                // A buy closes the short (type 2) and a sell closes the long (type 1). From here
                // on, the expected id, leverage and side wording all follow from this number.
                const int closed_type = side == OrderSide::Buy ? 2 : 1;
                const int open_type = side == OrderSide::Buy ? short_open : long_open;
                // Placements pile up in the mock over all the loops, so each case is judged by how
                // far the count moved: by none when refused, by exactly one when sent.
                const std::size_t placed_before = binance.requests_to("/api/v1/private/order/submit").size();
                auto placed = run(c.place_order(close));
                const auto submitted = binance.requests_to("/api/v1/private/order/submit");
                // An open type of 0 means that the book holds nothing on the side to be closed.
                // The ETH_USDT positions are still listed, so a client that matched by side alone
                // would send an order here instead of refusing.
                if (open_type == 0) {
                    ++refused_rows;
                    ASSERT_FALSE(placed.has_value());
                    EXPECT_EQ(placed.error().to_string(),
                              fmt::format("mexc_linear holds no {} position of BTC_USDT for this "
                                          "reduce-only order to close: MEXC takes a close's open type (isolated or "
                                          "cross) from the position it closes; nothing was sent",
                                          closed_type == 1 ? "long" : "short"));
                    EXPECT_EQ(submitted.size(), placed_before) << "nothing placed";
                    continue;
                }
                ++sent_rows;
                ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
                ASSERT_EQ(submitted.size(), placed_before + 1);
                // Only an isolated close carries a leverage, and it is the position's own. For a
                // cross position the member is absent from the body altogether.
                const std::string leverage =
                    open_type == 1 ? fmt::format(R"("leverage":{},)", 10 * closed_type + open_type) : "";
                // For a one-way book with an isolated long, a sell gives vol 100, leverage 11,
                // side 4, open type 1, positionId 801 and then reduceOnly. The mode comes from the
                // loop over positions and not from asked_hedge, so the body is the same whatever
                // the caller took the mode to be.
                EXPECT_EQ(submitted.back().body,
                          fmt::format(R"({{"symbol":"BTC_USDT","vol":100,{}"side":{},"type":5,"openType":{},)"
                                      R"("positionId":{}{}}})",
                                      leverage, side == OrderSide::Buy ? 2 : 4, open_type, 800 + closed_type,
                                      mode == 2 ? R"(,"reduceOnly":true)" : ""));
            }
        }
    // Hedge: 12 sent and 6 refused of each asked mode; one-way (no book holding both): 4 and 6.
    EXPECT_EQ(sent_rows, 2u * 12 + 2u * 4);
    // In hedge mode the nine books and two sides make 18 closes, and each side is empty in three
    // books, which gives 6 refusals. One-way mode has five books, so 10 closes, of which 4 find a
    // position. Each figure counts twice, once for each mode the caller may have asked for.
    EXPECT_EQ(refused_rows, 2u * 6 + 2u * 6);
}

// A close whose position cannot be read goes out in no form: whether MEXC refuses the read, its
// edge fails it, the connection drops, or what it answers does not read, nothing is placed, the
// error names the read that failed and says so, and it reads as settled: no placement's time-out,
// 5xx or unread answer, which would have the order looked up as one that may have gone out.
TEST_F(MexcLinearTest, ACloseWhosePositionCannotBeReadIsNotSent) {
    const linear::Client& c = client();
    binance.reply("POST", "/api/v1/private/order/submit", mexc_ok(R"("739113577038255616")"));
    // The error is only the part that follows the shared prefix built below, and it is matched as
    // a beginning, so a row can stop before the details.
    struct Row {
        std::string name;
        MockReply answer;
        std::string error;
    };
    // The rows fail at successive depths: MEXC's own refusal, an answer without the envelope, data
    // that is not a list, and then a position whose open type or leverage cannot be used. The last
    // matters because an isolated close has to carry a whole leverage, and 2.5 is refused instead
    // of rounded.
    std::vector<Row> rows{
        {"MEXC refuses the read", MockReply::text(200, mexc_refusal(510, "Request too frequently")),
         "Request too frequently"},
        {"not MEXC's envelope", MockReply::text(200, R"([{"positionId":801}])"),
         R"(Unable to parse answer: not MEXC's {success, code, data} envelope: [{"positionId":801}])"},
        {"positions that are not a list", MockReply::text(200, mexc_ok(R"({"positionId":801})")),
         "Unable to parse positions: "},
        {"an open type that is neither", MockReply::text(200, mexc_ok(R"([{"positionId":801,"symbol":"BTC_USDT",)"
                                                                      R"("holdVol":5,"positionType":1,"openType":3}])")),
         "Unable to parse positions: the long position of BTC_USDT has open type 3, neither 1 (isolated) nor 2 "
         "(cross)"},
        {"an isolated position without a whole leverage",
         MockReply::text(200, mexc_ok(R"([{"positionId":801,"symbol":"BTC_USDT","holdVol":5,"positionType":1,)"
                                      R"("openType":1,"leverage":2.5}])")),
         "Unable to parse positions: the isolated position of BTC_USDT has leverage 2.5, not a whole number of at "
         "least 1"},
    };
    // The shared list of edge failures adds one row for each, with its status, its body and the
    // message the client must give, so a failure added to that list is tested here too.
    for (const korvane_test::EdgeFailure& failure : korvane_test::edge_failures())
        rows.push_back({"the edge answers " + std::to_string(failure.status), MockReply::text(failure.status, failure.body),
                        failure.message});
    MockReply dropped;
    dropped.drop = true;
    rows.push_back({"the connection drops", dropped, "Unable to send GET request"});
    const std::string read = "Unable to read the position this reduce-only order closes (GET "
                             "/api/v1/private/position/open_positions): ";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The handler keeps its own copy of the answer. It stays registered with the mock after
        // this turn of the loop, when the local variable is gone.
        const MockReply answer = row.answer;
        binance.route("GET", "/api/v1/private/position/open_positions",
                      [answer](const RecordedRequest&) { return answer; });
        const std::size_t reads = binance.requests_to("/api/v1/private/position/open_positions").size();
        zv_core::OrderRequest close = order(OrderType::market(), OrderSide::Sell, 0.01, 0);
        close.reduce_only = true;
        auto placed = run(c.place_order(close));
        ASSERT_FALSE(placed.has_value());
        const std::string error = placed.error().to_string();
        // Each row must begin with the type Unknown, also those where the answer could not be
        // parsed. The inner failure appears only inside the message, so its own type does not
        // become the type of the placement's error.
        EXPECT_TRUE(error.starts_with("Type: Unknown Message: " + read + row.error)) << error;
        EXPECT_NE(error.find("; nothing was sent"), std::string::npos) << error;
        // This is the check that matters to the code handling lost placements. An unknown outcome
        // would start a search for an order that was not sent, so the failed read must not look
        // like a failed placement, even where its cause is a time-out or a 5xx.
        EXPECT_FALSE(zv_exchanges::placement_fate::outcome_unknown(placed.error(), zv_core::Exchange::MexcLinear))
            << error;
        // At least one more read, not exactly one, so the client is free to ask again before it
        // gives up.
        EXPECT_GE(binance.requests_to("/api/v1/private/position/open_positions").size(), reads + 1) << "the read was asked";
        // No count from before is needed: no row of this test may place anything, so the list has
        // to be empty after each of them.
        EXPECT_TRUE(binance.requests_to("/api/v1/private/order/submit").empty()) << "nothing placed";
    }
}

// What cannot be sent is refused before anything is: nothing reaches MEXC.
TEST_F(MexcLinearTest, PlacementsMexcWouldRefuseAreRefusedUnsent) {
    const linear::Client& c = client();
    // Taken after the client is built, so the request for the contract list is not counted against
    // the rows.
    const std::size_t sent = binance.requests().size();
    struct Row {
        std::string name;
        zv_core::OrderRequest request;
        std::string error;
    };
    // 0.00015 BTC is one and a half contracts, and 200 BTC is 200 / 0.0001 = 2000000 contracts,
    // twice the largest volume. NaN needs a row of its own because its comparisons with a bound
    // are false, so a plain range check could let it through. The leverage of 200 comes without an
    // isolated open type, which shows that the range holds for cross orders as well.
    const std::vector<Row> rows{
        {"a stop", order(OrderType::stop_market(zv_core::Direction::Down, 26000), OrderSide::Sell, 0.5, 0),
         "MexcLinear places no stop orders: MEXC's trigger orders carry no client id by which a placement whose "
         "answer is lost could be looked up"},
        {"a stop limit", order(OrderType::stop_limit(zv_core::Direction::Up, 31000), OrderSide::Buy, 0.5, 31000),
         "MexcLinear places no stop orders: MEXC's trigger orders carry no client id by which a placement whose "
         "answer is lost could be looked up"},
        {"part of a contract", order(OrderType::limit(), OrderSide::Buy, 0.00015, 30000),
         "The quantity is invalid: 0.00015, it must be a whole number of contracts of 0.0001"},
        {"no quantity", order(OrderType::market(), OrderSide::Buy, 0, 0),
         "The quantity is invalid: 0, it must be a whole number of contracts of 0.0001"},
        {"a NaN quantity", order(OrderType::market(), OrderSide::Buy, std::nan(""), 0),
         "The quantity is invalid: NaN, it must be a whole number of contracts of 0.0001"},
        {"more than the contract's largest volume", order(OrderType::market(), OrderSide::Buy, 200, 0),
         "The quantity is invalid: 2000000 contracts, the contract takes 1 to 1000000"},
        {"an isolated order without its leverage",
         with_extra(order(OrderType::limit(), OrderSide::Buy, 0.5, 27000.5), {{"openType", "1"}}),
         "An isolated MEXC contract order needs its leverage (extra parameter \"leverage\")"},
        {"a leverage that is not a whole number",
         with_extra(order(OrderType::limit(), OrderSide::Buy, 0.5, 27000.5), {{"openType", "1"}, {"leverage", "5x"}}),
         "The leverage is invalid: 5x, the contract takes 1 to 125"},
        {"a leverage above the contract's",
         with_extra(order(OrderType::market(), OrderSide::Buy, 0.5, 0), {{"leverage", "200"}}),
         "The leverage is invalid: 200, the contract takes 1 to 125"},
        {"an unknown open type", with_extra(order(OrderType::market(), OrderSide::Buy, 0.5, 0), {{"openType", "3"}}),
         "The open type is invalid: 3, it must be 1 (isolated) or 2 (cross)"},
        {"a limit without its price", order(OrderType::limit(), OrderSide::Buy, 0.5, 0),
         "The price is invalid: 0.0, it must be above zero"},
        {"a pair with no contract", order(OrderType::market(), OrderSide::Buy, 1, 0, CurrencyPair("DOGE", "USDT")),
         "This currency pair is invalid: CurrencyPair { base: \"DOGE\", quote: \"USDT\" }"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto placed = run(c.place_order(row.request));
        ASSERT_FALSE(placed.has_value());
        EXPECT_EQ(placed.error().to_string(), row.error);
    }
    // One comparison after the loop covers all the rows: had any of them sent even a read, the
    // total would have moved.
    EXPECT_EQ(binance.requests().size(), sent);
}

// Every other call, as sent (method, path, query, body) and as its answer is read.
TEST_F(MexcLinearTest, QueriesAndCancelsAreSentAsMexcDocumentsThemAndReadTheirAnswers) {
    const linear::Client& c = client();
    // A cancel by exchange id is answered with a list that holds a verdict for each order, where
    // an error code of 0 means that the cancel was taken.
    binance.reply("POST", "/api/v1/private/order/cancel",
                  mexc_ok(R"([{"orderId":"101","errorCode":0,"errorMsg":"success"}])"));
    binance.reply("POST", "/api/v1/private/order/cancel_with_external", mexc_ok(R"({"symbol":"BTC_USDT","externalOid":"c1"})"));
    binance.reply("POST", "/api/v1/private/order/cancel_all", mexc_ok("[]"));
    // The two records differ in each point read below: a limit buy that opens a long (side 1, type
    // 1) with a client id, and a market sell that closes one (side 4, type 5) without a client id
    // or a price.
    binance.serve_contract_orders("/api/v1/private/order/list/open_orders/BTC_USDT",
                                  {mexc_contract_order_json("101", "BTC_USDT", "5000", 1, 1, "c1", "27000.5"),
                                   mexc_contract_order_json("102", "BTC_USDT", "300", 4, 5, "", "0")});
    binance.reply("GET", "/api/v1/private/position/open_positions",
                  mexc_ok(R"([{"positionId":1,"symbol":"BTC_USDT","holdVol":2500,"positionType":2,"openType":1,)"
                          R"("state":1,"frozenVol":0,"closeVol":0,"holdAvgPrice":30010,"closeAvgPrice":0,)"
                          R"("openAvgPrice":30000,"liquidatePrice":45000,"oim":1,"im":3.75,"holdFee":0,)"
                          R"("realised":-0.2,"leverage":20,"createTime":1700000000000,"updateTime":1700000000000,)"
                          R"("autoAddIm":false}])"));
    binance.reply("GET", "/api/v1/private/account/assets",
                  mexc_ok(R"([{"currency":"USDT","positionMargin":3.75,"availableBalance":96.25,"cashBalance":100,)"
                          R"("frozenBalance":0,"equity":101.5,"unrealized":1.5,"bonus":0}])"));
    binance.reply("GET", "/api/v1/contract/depth/BTC_USDT",
                  mexc_ok(R"({"asks":[[30001.5,1200,2]],"bids":[[30000,300,1],[29999.5,20000,4]],"version":96801927,)"
                          R"("timestamp":1700000000123})"));

    // The kind of id decides the path. An exchange id goes out in a JSON array to cancel, while a
    // client id goes to cancel_with_external, which also needs the symbol.
    ASSERT_TRUE(run(c.cancel_order({btc_usdt, zv_core::ExchangeOrderId("101"), std::nullopt})));
    EXPECT_EQ(sent_as(binance.requests().back()), (Sent{"POST", "/api/v1/private/order/cancel", "", R"(["101"])"}));
    ASSERT_TRUE(run(c.cancel_order({btc_usdt, zv_core::ClientOrderId("c1"), std::nullopt})));
    EXPECT_EQ(sent_as(binance.requests().back()),
              (Sent{"POST", "/api/v1/private/order/cancel_with_external", "", R"({"symbol":"BTC_USDT","externalOid":"c1"})"}));
    ASSERT_TRUE(run(c.cancel_all_orders(btc_usdt, std::nullopt)));
    EXPECT_EQ(sent_as(binance.requests().back()),
              (Sent{"POST", "/api/v1/private/order/cancel_all", "", R"({"symbol":"BTC_USDT"})"}));

    // Marks where the listing starts among the recorded requests, so its pages can be compared as
    // a sequence without the cancels sent before.
    const std::size_t before_list = binance.requests().size();
    auto open = run(c.get_open_orders(btc_usdt, std::nullopt));
    ASSERT_TRUE(open.has_value()) << open.error().to_string();
    // MEXC's largest page, read to the empty page after it, twice: two readings that agree.
    std::vector<Sent> listing;
    for (std::size_t i = before_list; i < binance.requests().size(); ++i) listing.push_back(sent_as(binance.requests()[i]));
    const auto page = [](const char* query) {
        return Sent{"GET", "/api/v1/private/order/list/open_orders/BTC_USDT", query, ""};
    };
    // Both orders fit on the first page, yet the second is asked for as well: a page that is not
    // full is not taken as the end, only an empty one is. The pair of pages is then read once
    // more, which makes four requests for two orders.
    EXPECT_EQ(listing, (std::vector<Sent>{page("page_num=1&page_size=100"), page("page_num=2&page_size=100"),
                                          page("page_num=1&page_size=100"), page("page_num=2&page_size=100")}));
    ASSERT_EQ(open->size(), 2u);
    EXPECT_EQ((*open)[0].exchange_order_id.value, "101");
    EXPECT_EQ((*open)[0].client_order_id.value, "c1");
    EXPECT_EQ((*open)[0].side, OrderSide::Buy);
    EXPECT_EQ((*open)[0].order_type, OrderType::limit());
    EXPECT_EQ((*open)[0].time_in_force, zv_core::TimeInForce::GTC);
    EXPECT_EQ((*open)[0].price, 27000.5);
    EXPECT_DOUBLE_EQ(*(*open)[0].quantity, 0.5);  // 5000 contracts of 0.0001 BTC
    // Reduce-only is derived from MEXC's side number, which tells opening from closing. Side 1
    // opens a long, so it is a plain buy, and side 4 closes a long, so the second order is a sell
    // that only reduces.
    EXPECT_EQ((*open)[0].is_reduce_only, false);
    EXPECT_EQ((*open)[1].side, OrderSide::Sell);
    EXPECT_EQ((*open)[1].order_type, OrderType::market());
    EXPECT_EQ((*open)[1].is_reduce_only, true);
    // 300 contracts of 0.0001 BTC make 0.03 BTC. The comparison allows the last few bits to
    // differ, since the product is computed in binary.
    EXPECT_DOUBLE_EQ(*(*open)[1].quantity, 0.03);

    auto positions = run(c.get_open_positions(btc_usdt, std::nullopt));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    EXPECT_EQ(sent_as(binance.requests().back()),
              (Sent{"GET", "/api/v1/private/position/open_positions", "symbol=BTC_USDT", ""}));
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ((*positions)[0].symbol, btc_usdt);
    // The held 2500 contracts times 0.0001 BTC give 0.25 BTC. The quantity is positive for a short
    // as well, and the side is told by position_side alone.
    EXPECT_DOUBLE_EQ((*positions)[0].quantity, 0.25);
    // The record holds two averages on purpose, 30000 as openAvgPrice and 30010 as holdAvgPrice,
    // and the entry price has to be the first.
    EXPECT_EQ((*positions)[0].entry_price, 30000);
    // The record has no positionMode, and a position without one is read as a hedge position. The
    // inverse test gives mode 2 and gets a one-way side.
    EXPECT_EQ((*positions)[0].position_side, zv_core::PositionSide::HedgeShort);
    EXPECT_EQ((*positions)[0].margin, zv_core::PositionMargin::Isolated);
    EXPECT_EQ((*positions)[0].initial_margin, 3.75);
    EXPECT_EQ((*positions)[0].leverage, 20);
    EXPECT_EQ((*positions)[0].liquidation_price, 45000);
    EXPECT_EQ((*positions)[0].cumulative_realized_pnl, -0.2);

    auto balances = run(c.get_account_balance(std::nullopt, std::nullopt));
    ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
    EXPECT_EQ(sent_as(binance.requests().back()), (Sent{"GET", "/api/v1/private/account/assets", "", ""}));
    // The first two amounts are the cash balance of 100 and the available 96.25, and the fourth is
    // the equity of 101.5. All of them are already in the currency, so the contract size plays no
    // part.
    EXPECT_EQ(*balances, (std::vector<zv_core::UnifiedBalance>{
                             {zv_core::Exchange::MexcLinear, "USDT", 100, 96.25, 3.75, 101.5, std::nullopt}}));

    auto book = run(c.get_order_book_snapshot(btc_usdt, std::nullopt));
    ASSERT_TRUE(book.has_value()) << book.error().to_string();
    EXPECT_EQ(sent_as(binance.requests().back()), (Sent{"GET", "/api/v1/contract/depth/BTC_USDT", "", ""}));
    // The order book is public, so its request goes out without a signature. The private calls of
    // this test are signed.
    EXPECT_EQ(binance.requests().back().header("Signature"), std::nullopt);
    ASSERT_EQ(book->bids.size(), 2u);
    EXPECT_EQ(book->bids[1].price, 29999.5);
    // Book levels are counted in contracts as well: 20000 of them are 2 BTC, and the 1200 on the
    // ask side are 0.12 BTC. The third number of a level is not part of the quantity.
    EXPECT_DOUBLE_EQ(book->bids[1].quantity, 2);
    EXPECT_DOUBLE_EQ(book->asks[0].quantity, 0.12);
    EXPECT_EQ(book->update_id, 96801927u);
}

// The answers MEXC gives, as the exchange sent them (numbers as JSON texts among them), read as
// one order in the request's unit: the placement's id, the listed record of the same order.
TEST_F(MexcLinearTest, MexcsOwnAnswersAreReadInTheRequestsUnit) {
    // LTC_USDT, a contract of 0.1 LTC.
    binance.reply("GET", "/api/v1/contract/detail",
                  mexc_ok("[" + korvane_test::mexc_contract_json("LTC_USDT", "LTC", "USDT", "0.1", "0.01", "1", "100000") +
                          "]"));
    const linear::Client& c = client();
    // The code is the text "0" here and not a number, and still has to count as success. The data
    // is an object, and the order id is taken from inside it.
    binance.reply("POST", "/api/v1/private/order/submit",
                  R"({"success":true,"code":"0","data":{"orderId":"814219049679571968","ts":"1779795348913"}})");
    auto placed = run(c.place_order(with_id(order(OrderType::limit(), OrderSide::Buy, 0.1, 50, CurrencyPair("LTC", "USDT")),
                                            "_m_ee6fc305e6bf45b08644b3f923389911")));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->exchange_order_id.value, "814219049679571968");
    // 0.1 LTC over a contract of 0.1 LTC is a vol of 1, and the price of 50 is written without a
    // decimal point. A client that assumed the 0.0001 of BTC_USDT would send 1000.
    EXPECT_EQ(sent_as(binance.requests().back()).body,
              R"({"symbol":"LTC_USDT","price":50,"vol":1,"side":1,"type":1,"openType":2,)"
              R"("externalOid":"_m_ee6fc305e6bf45b08644b3f923389911"})");

    binance.serve_contract_orders(
        "/api/v1/private/order/list/open_orders/LTC_USDT",
        {R"({"orderId":"814539157408959488","symbol":"LTC_USDT","positionId":"0",)"
        R"("price":"50","priceStr":"50","vol":"1","leverage":"2","side":"1","category":"1","orderType":"1",)"
        R"("dealAvgPrice":"0","dealAvgPriceStr":"0","dealVol":"0","orderMargin":"0.2506","takerFee":"0","makerFee":"0",)"
        R"("profit":"0","feeCurrency":"USDT","openType":"2","state":"2","externalOid":"_m_ee6fc305e6bf45b08644b3f923389911",)"
        R"("errorCode":"0","usedMargin":"0","createTime":"1779871668415","updateTime":"1779871668538","positionMode":"1",)"
        R"("version":"1","showCancelReason":"0","showProfitRateShare":"0","bboTypeNum":"0","totalFee":"0",)"
        R"("zeroSaveTotalFeeBinance":"0","zeroTradeTotalFeeBinance":"0","lowSaveTotalFee":"0","fee":"0",)"
        R"("takerFeeRate":"0.0006","makerFeeRate":"0.0004","feeRates":{"min":"0.0004","max":"0.0006"}})"});
    // In this record the side, type, volume and price are all JSON texts, and they must read just
    // as the plain numbers of the other tests do. Members the client has no use for must not make
    // the record fail.
    auto open = run(c.get_open_orders(CurrencyPair("LTC", "USDT"), std::nullopt));
    ASSERT_TRUE(open.has_value()) << open.error().to_string();
    ASSERT_EQ(open->size(), 1u);
    EXPECT_EQ((*open)[0].exchange_order_id.value, "814539157408959488");
    EXPECT_EQ((*open)[0].client_order_id.value, "_m_ee6fc305e6bf45b08644b3f923389911");
    EXPECT_DOUBLE_EQ(*(*open)[0].quantity, 0.1);
    EXPECT_EQ((*open)[0].price, 50);
    EXPECT_EQ((*open)[0].side, OrderSide::Buy);

    // The cancel-all answer MEXC sends.
    binance.reply("POST", "/api/v1/private/order/cancel_all", R"({"success":true,"code":0,"data":[]})");
    // An empty list is a success for a cancel-all. For the cancel of a single order the same empty
    // list is a failure, as the test of refusals shows, because there it says nothing about the
    // order asked for.
    EXPECT_TRUE(run(c.cancel_all_orders(CurrencyPair("LTC", "USDT"), std::nullopt)));
}

// A placement is looked up by its client id at MEXC's external-id path: the order held there
// when it is the one asked for, none when MEXC holds none or holds another's; a client id that
// cannot stand in a path travels escaped.
TEST_F(MexcLinearTest, APlacementIsLookedUpByItsExternalId) {
    const linear::Client& c = client();
    const std::string path = "/api/v1/private/order/external/BTC_USDT/c1";
    // The mock holds this order under the path and the client id until it is released, so the
    // lookups below can meet the order, then nothing, then a different record at the same path.
    binance.hold(path, "c1", MockReply::text(200, mexc_ok(mexc_contract_order_json("7001", "BTC_USDT", "5000", 1, 1, "c1"))));
    auto found = run(c.find_placed(with_id(order(OrderType::limit(), OrderSide::Buy, 0.5, 30000), "c1")));
    // The result has two layers. The outer one says whether MEXC could be asked at all, and the
    // inner one whether it holds the order, so both are checked before the order is read.
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->order.exchange_order_id.value, "7001");
    EXPECT_DOUBLE_EQ(*(*found)->order.quantity, 0.5);
    EXPECT_EQ(sent_as(binance.requests().back()), (Sent{"GET", path, "", ""}));

    binance.release(path, "c1");
    found = run(c.find_placed(with_id(order(OrderType::limit(), OrderSide::Buy, 0.5, 30000), "c1")));
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    // An order that is not there is an answer and not an error: the call succeeds and holds
    // nothing. A caller can then tell "not placed" from "could not find out".
    EXPECT_FALSE(*found);

    // The record at c1's path names c9 as its client id. Trusting the path alone would give the
    // caller another order's id and fills, so the id inside the record has to agree with the one
    // asked for.
    binance.hold(path, "c1", MockReply::text(200, mexc_ok(mexc_contract_order_json("7002", "BTC_USDT", "5000", 1, 1, "c9"))));
    found = run(c.find_placed(with_id(order(OrderType::limit(), OrderSide::Buy, 0.5, 30000), "c1")));
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    EXPECT_FALSE(*found) << "another order's record claimed";

    found = run(c.find_placed(with_id(order(OrderType::limit(), OrderSide::Buy, 0.5, 30000), "a/b?c")));
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    // Unescaped, the slash would add a path segment and the question mark would begin a query, so
    // MEXC would be asked about a different id. They travel as %2F and %3F, and the raw target is
    // compared so that the escapes are seen as sent.
    EXPECT_EQ(binance.requests().back().target, "/api/v1/private/order/external/BTC_USDT/a%2Fb%3Fc");
}

// MEXC refuses in its envelope under HTTP 200: the call fails with MEXC's message and code; a
// cancel MEXC answers with a failed verdict on the order fails with it; an answer that is not
// MEXC's envelope, or proves nothing of the order, fails.
TEST_F(MexcLinearTest, RefusalsAndUnreadableAnswersFail) {
    // The calls go through the unified client here, which puts its own prefix before each error.
    // The part after the prefix is the text of the client beneath it.
    linear::UnifiedClient rest = unified();
    struct Row {
        std::string name;
        unsigned status;
        std::string body;
        std::string error;
    };
    // All rows come with status 200, so the status alone says nothing about success. The last row
    // is a successful envelope with an empty object: without an order id the placement cannot be
    // reported as made, and the answer is quoted in the error.
    const std::vector<Row> rows{
        {"balance insufficient", 200, mexc_refusal(2005, "Balance insufficient"),
         "Type: Unknown Message: Balance insufficient Code Some(2005)"},
        {"a refusal with its code as text", 200, R"({"success":false,"code":"2009","message":"Position does not exist"})",
         "Type: Unknown Message: Position does not exist Code Some(2009)"},
        {"not MEXC's envelope", 200, R"({"orderId":1})",
         R"(Type: ParsingError Message: Unable to parse answer: not MEXC's {success, code, data} envelope: {"orderId":1} Code None)"},
        {"an envelope without an order id", 200, mexc_ok("{}"),
         "Type: ParsingError Message: Unable to parse order: the placement answer names no order id: {} Code None"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        binance.reply("POST", "/api/v1/private/order/submit", row.body, row.status);
        auto placed = run(rest.place_order(order(OrderType::limit(), OrderSide::Buy, 0.5, 30000)));
        ASSERT_FALSE(placed.has_value());
        EXPECT_EQ(placed.error().to_string(), api_error + row.error);
    }
    // Both envelopes report success, so the verdict on the order itself decides. A code of 2040
    // fails the cancel with MEXC's message, and an empty list fails it because order 42 is not
    // mentioned.
    for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
             {mexc_ok(R"([{"orderId":"42","errorCode":2040,"errorMsg":"order not exist"}])"),
              "Type: Unknown Message: order not exist Code Some(2040)"},
             {mexc_ok("[]"), "Type: ParsingError Message: Unable to parse cancel: the answer holds no verdict on order 42: [] Code None"},
         }) {
        SCOPED_TRACE(body);
        binance.reply("POST", "/api/v1/private/order/cancel", body);
        auto cancelled = run(rest.cancel_order({btc_usdt, zv_core::ExchangeOrderId("42"), std::nullopt}));
        ASSERT_FALSE(cancelled.has_value());
        EXPECT_EQ(cancelled.error().to_string(), api_error + error);
    }
    // A cancel-all has no verdict for each order, so the envelope is what fails it here.
    binance.reply("POST", "/api/v1/private/order/cancel_all", mexc_refusal(2009, "Position does not exist"));
    auto all = run(rest.cancel_all_orders({btc_usdt, std::nullopt}));
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().to_string(), api_error + "Type: Unknown Message: Position does not exist Code Some(2009)");
    expect_missing_entries(rest, "MexcLinear", btc_usdt);
}

// A request signed with another secret is refused by MEXC's recipe, as MEXC answers it (602).
TEST_F(MexcLinearTest, ARequestSignedWithAnotherSecretIsRefusedAsMexcRefusesIt) {
    // The ordinary client is built first and its result is not needed. Its build puts the contract
    // list in the cache, where the second client finds it.
    client();
    // The local variable has the same name as the fixture's method and hides it from here on,
    // which is why the method is called through this->.
    auto inputs = this->inputs();
    inputs.api_secret = "another-secret";
    auto other = runner.run(binance_test::build<linear::Client>(std::move(inputs)));
    // The wrong secret does no harm during construction, since reading the contract list needs no
    // signature. It shows only at the first private call.
    ASSERT_EQ(other.error, "");
    auto balances = run(other.client->get_account_balance(std::nullopt, std::nullopt));
    ASSERT_FALSE(balances.has_value());
    EXPECT_EQ(balances.error().to_string(), "Type: Unknown Message: Signature verification failed! Code Some(602)");
    // Exactly one recorded failure shows that the refused request was not signed and sent again.
    // The mock notes the reason, and that is checked too, so a refusal for another cause would not
    // pass.
    ASSERT_EQ(binance.signature_failures().size(), 1u);
    EXPECT_NE(binance.signature_failures()[0].find("signature mismatch"), std::string::npos);
    // The failure was meant to happen, so the mock's record of it is cleared before the test ends.
    binance.forget_check_failures();
}

TEST_F(MexcInverseTest, OnlyTheBalanceAnswerIsLoggedAtInfo) {
    const inverse::Client& c = client();
    binance.reply("GET", "/api/v1/private/account/assets", mexc_ok(R"([{"currency":"BTC","availableBalance":1.5,"cashBalance":2}])"));
    // With no pair given, the open orders are asked for at the path without a symbol, so this is
    // where the empty list has to be served.
    binance.serve_contract_orders("/api/v1/private/order/list/open_orders", {});
    // The capture starts after the client is built, so what construction logs is not counted. At
    // level Info, the raw answer of the open orders must not appear.
    base::log::ScopedCapture capture(base::log::Level::Info);
    ASSERT_TRUE(run(c.get_account_balance(std::nullopt, std::nullopt)));
    ASSERT_TRUE(run(c.get_open_orders(std::nullopt, std::nullopt)));
    // Filtered by the client's own log target, so lines from elsewhere in the process cannot
    // change the count.
    const std::vector<std::string> shown = capture->messages(std::string(c.core().log_target()));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Raw response from [get_account_balance]: ", 0), 0u) << shown[0];
}

// The inverse market takes the same records and the same endpoints, but its quantity is the number
// of contracts. Each value below therefore has to pass through without being multiplied or divided
// by a contract size.
TEST_F(MexcInverseTest, BuildsFromTheContractHostsCacheEntryAndTradesContractsCountedAsSuch) {
    const inverse::Client& c = client();
    EXPECT_EQ(c.core().client_id(), "mexc-inverse_contract");
    const auto& btc = c.unified_symbol_info().at("BTC_USD");
    EXPECT_EQ(btc.symbol, btc_usd);
    // A count has no decimals, so the precision is 0 and the smallest order is 1. The volume
    // bounds of 1 and 100000 appear both as quantity and as amount limits, unlike the linear
    // market, where the quantity has no stated upper bound.
    EXPECT_EQ(btc.quantity_precision, 0);
    EXPECT_EQ(btc.price_precision, 1);
    EXPECT_EQ(btc.tick_size, 0.5);
    EXPECT_EQ(btc.min_qty, 1);
    EXPECT_EQ(btc.max_qty, 100000);
    EXPECT_EQ(btc.min_amount, 1);
    EXPECT_EQ(btc.max_amount, 100000);
    // The contract's multiplier is carried beside the quantity and not folded into it. Whoever
    // needs the value of a position has to apply the 100 themselves.
    EXPECT_EQ(btc.quanto_multiplier, 100);
    EXPECT_EQ(btc.exchange, zv_core::Exchange::MexcInverse);
    EXPECT_TRUE(cache->get("contract.mexc.com_symbol_info")->has_value());
    ASSERT_EQ(try_build().error, "");
    // One request in all: the second build on the line above found the list in the cache.
    EXPECT_EQ(sent_to("/api/v1/contract/detail"), 1u);
    EXPECT_EQ(try_build(Environment::Testnet).error,
              "not implemented: Testnet environment is not supported on MEXC");

    // The quantity is a count of contracts: sent as it is, and read back as it is.
    binance.reply("POST", "/api/v1/private/order/submit", mexc_ok(R"({"orderId":"9","ts":1700000000000})"));
    auto placed = run(c.place_order(order(OrderType::market(), OrderSide::Sell, 3, 0, btc_usd)));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    // Three contracts go out as a vol of 3. Dividing by a contract size, as the linear client
    // does, would send a different amount.
    EXPECT_EQ(sent_as(binance.requests().back()).body, R"({"symbol":"BTC_USD","vol":3,"side":3,"type":5,"openType":2})");
    EXPECT_EQ(placed->exchange, zv_core::Exchange::MexcInverse);
    EXPECT_EQ(placed->quantity, 3);
    // This market's refusals show their numbers in debug form.
    EXPECT_EQ(run(c.place_order(order(OrderType::limit(), OrderSide::Buy, 2.5, 30000, btc_usd))).error().to_string(),
              "The quantity is invalid: 2.5, it must be a whole number of contracts of 1.0");

    binance.serve_contract_orders("/api/v1/private/order/list/open_orders/BTC_USD",
                                  {mexc_contract_order_json("9", "BTC_USD", "3", 3, 5, "", "0")});
    auto open = run(c.get_open_orders(btc_usd, std::nullopt));
    ASSERT_TRUE(open.has_value()) << open.error().to_string();
    ASSERT_EQ(open->size(), 1u);
    // A vol of 3 is read back as 3, compared exactly because no arithmetic is involved.
    EXPECT_EQ((*open)[0].quantity, 3);
    EXPECT_EQ((*open)[0].exchange, zv_core::Exchange::MexcInverse);

    binance.reply("GET", "/api/v1/private/position/open_positions",
                  mexc_ok(R"([{"symbol":"BTC_USD","holdVol":"3","positionType":"1","openType":"2","openAvgPrice":"30000",)"
                          R"("holdAvgPrice":"30000","positionMode":"2"}])"));
    auto positions = run(c.get_open_positions(btc_usd, std::nullopt));
    ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
    ASSERT_EQ(positions->size(), 1u);
    // The record gives its numbers as texts and leaves out margin, leverage and liquidation price,
    // and it still reads. The quantity remains 3 and is not turned into 300 by the multiplier.
    EXPECT_EQ((*positions)[0].quantity, 3);
    // Position mode 2 with position type 1 is a one-way long, so the side depends on both members
    // together.
    EXPECT_EQ((*positions)[0].position_side, zv_core::PositionSide::OneWayLong);
    EXPECT_EQ((*positions)[0].margin, zv_core::PositionMargin::Cross);

    inverse::UnifiedClient rest = unified();
    expect_missing_entries(rest, "MexcInverse", btc_usd);
}

// An order's update read from its record (GET /api/v1/private/order/external/...) in each state
// MEXC gives with each part of its 10 contracts dealt: open part filled, filled, or cancelled
// once partly filled; with all of it dealt it is filled, open (state 2) or cancelled (state 4),
// never open or cancelled with nothing remaining; updated when its record says it last changed ("updateTime").
TEST_F(MexcLinearTest, AnOrderLookedUpReadsAsItsStateAndWhatDealtAndIsUpdatedWhenItsRecordSays) {
    const linear::Client& c = client();
    using zv_core::OrderStatus;
    for (const int state : {2, 3, 4}) {
        // None, part and all of the 10 contracts are the three cases that a status can turn on.
        for (const int dealt : {0, 4, 10}) {
            // A completed order with only part dealt contradicts itself and has no single right
            // reading here. The last test of the file covers it.
            if (state == 3 && dealt != 10) continue;
            SCOPED_TRACE(fmt::format("state {}, {} dealt", state, dealt));
            const std::string record = fmt::format(
                R"({{"orderId":"7","symbol":"BTC_USDT","externalOid":"c1","vol":10,"dealVol":{},"state":{},)"
                R"("createTime":1779871600000,"updateTime":1779871668538}})",
                dealt, state);
            // The order is built as a caller would hold it after a lookup: the fields of the
            // placement, with MEXC's record as its last member. The update takes side and size
            // from the former, and state, fill and times from the latter.
            zv_core::UnifiedOrder<base::json::Value> order{zv_core::ExchangeOrderId("7"), zv_core::ClientOrderId("c1"),
                                                           "BTC_USDT", zv_core::TimeInForce::GTC, OrderSide::Buy,
                                                           OrderType::limit(), zv_core::Exchange::MexcLinear, 30000.0, 0.001,
                                                           false, *base::json::parse(record)};
            auto update = c.order_update_of(CurrencyPair("BTC", "USDT"),
                                            {order, zv_exchanges::placement_fate::created_at_millis(1779871600000)});
            ASSERT_TRUE(update) << update.error().to_string();
            // The fill is the dealt share of the size: 4 of 10 contracts of a 0.001 BTC order are
            // 0.0004 BTC. The tolerance covers the rounding of the division.
            EXPECT_NEAR(update->filled_size, 0.001 * dealt / 10, 1e-15);
            // The three lines work as layers, each overriding the one before, so their order
            // matters. With 4 dealt, state 2 stays partially filled and state 4 becomes partially
            // filled and cancelled. With 10 dealt, the last line makes it filled whatever the
            // state.
            OrderStatus expected = dealt == 0 ? OrderStatus::Created : OrderStatus::PartiallyFilled;
            if (state != 2) expected = dealt > 0 ? OrderStatus::PartiallyFilledCancelled : OrderStatus::Cancelled;
            if (dealt == 10) expected = OrderStatus::Filled;
            EXPECT_EQ(update->status, expected) << update->debug();
            EXPECT_EQ(update->updated_time, *zv_exchanges::placement_fate::created_at_millis(1779871668538));
        }
    }
}

/// The update MEXC's record of order 7 (10 contracts of 0.0001, 0.001 BTC) in `state` with
/// `dealt` contracts dealt gives, placed as `side`, reduce-only or not, its record updated at
/// `update_time` (written as given, none when empty).
auto mexc_update(const linear::Client& c, int state, int dealt, OrderSide side, bool reduce_only,
                 const std::string& update_time) {
    std::string record = fmt::format(
        R"({{"orderId":"7","symbol":"BTC_USDT","externalOid":"c1","vol":10,"dealVol":{},"state":{},)"
        R"("createTime":1779871600000)",
        dealt, state);
    // The record is left open until this point so that updateTime can be absent altogether, which
    // is a different case from a value of 0.
    if (!update_time.empty()) record += R"(,"updateTime":)" + update_time;
    record += "}";
    zv_core::UnifiedOrder<base::json::Value> order{zv_core::ExchangeOrderId("7"), zv_core::ClientOrderId("c1"),
                                                   "BTC_USDT", zv_core::TimeInForce::GTC, side,
                                                   OrderType::limit(), zv_core::Exchange::MexcLinear, 30000.0, 0.001,
                                                   reduce_only, *base::json::parse(record)};
    return c.order_update_of(CurrencyPair("BTC", "USDT"),
                             {order, zv_exchanges::placement_fate::created_at_millis(1779871600000)});
}

// Every state MEXC documents for a contract order (1 and 2 uncompleted, 3 completed, 4 cancelled,
// 5 invalid) with every count of its 10 contracts dealt (all of them once completed), on each
// side, reduce-only or not: the update is the order as placed (its side, its reduce-only flag, its
// size in BTC), its fill the record's share, filled exactly when all of it dealt (uncompleted or
// ended), else open while uncompleted, refused (5) as such with nothing dealt, ended with its part
// once it dealt some; updated at its "updateTime", at its creation when
// the record says none or 0.
TEST_F(MexcLinearTest, EveryStateWithEveryPartDealtReadsAsTheOrderPlacedAndItsRecord) {
    const linear::Client& c = client();
    using zv_core::OrderStatus;
    // States 1, 2, 4 and 5 take eleven counts each and state 3 only one, which makes 45 pairs.
    // With two sides, two flags and three update times, 540 updates are checked.
    for (const int state : {1, 2, 3, 4, 5}) {
        for (int dealt = 0; dealt <= 10; ++dealt) {
            if (state == 3 && dealt != 10) continue;
            for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell}) {
                for (const bool reduce_only : {false, true}) {
                    // A present time, a zero and an absent member. The last two must give the same
                    // result, since a zero read literally would date the update to 1970.
                    for (const std::string update_time : {"1779871668538", "0", ""}) {
                        SCOPED_TRACE(fmt::format("state {}, {} dealt, {}, reduce-only {}, updated \"{}\"", state, dealt,
                                                 side == OrderSide::Buy ? "buy" : "sell", reduce_only, update_time));
                        auto update = mexc_update(c, state, dealt, side, reduce_only, update_time);
                        ASSERT_TRUE(update) << update.error().to_string();
                        EXPECT_EQ(update->side, side);
                        EXPECT_EQ(update->is_reduce_only, reduce_only);
                        EXPECT_EQ(update->exchange_order_id, "7");
                        EXPECT_EQ(update->client_order_id, "c1");
                        // The size is the placed order's own number and is compared exactly. The
                        // fill and the remainder come from arithmetic, so they are compared within
                        // a tolerance.
                        EXPECT_EQ(update->size, 0.001);
                        EXPECT_NEAR(update->filled_size, 0.001 * dealt / 10, 1e-15);
                        // Fill and remainder must add up to the size, so a fill taken from the
                        // record together with a remainder taken from elsewhere would show here.
                        EXPECT_NEAR(update->filled_size + update->remain_size, 0.001, 1e-15);
                        // Later lines override earlier ones. In state 5 with nothing dealt the
                        // second line gives cancelled and the third turns it into rejected. With 4
                        // dealt the third does not apply and the order stays partially filled and
                        // cancelled. All 10 dealt ends as filled in each state.
                        OrderStatus expected = dealt == 0 ? OrderStatus::Created : OrderStatus::PartiallyFilled;
                        if (state >= 3) expected = dealt > 0 ? OrderStatus::PartiallyFilledCancelled : OrderStatus::Cancelled;
                        if (state == 5 && dealt == 0) expected = OrderStatus::Rejected;
                        if (dealt == 10) expected = OrderStatus::Filled;
                        EXPECT_EQ(update->status, expected) << update->debug();
                        // For a filled order the remainder must be exactly zero and not merely
                        // near it. A tiny rest from a subtraction would leave the order looking as
                        // if something were still to be dealt.
                        if (update->status == OrderStatus::Filled) EXPECT_EQ(update->remain_size, 0);
                        const std::int64_t updated = update_time == "1779871668538" ? 1779871668538 : 1779871600000;
                        EXPECT_EQ(update->updated_time, *zv_exchanges::placement_fate::created_at_millis(updated));
                        // The order time stays at the creation, whatever the record says about its
                        // last change. Only updated_time moves.
                        EXPECT_EQ(update->order_time, *zv_exchanges::placement_fate::created_at_millis(1779871600000));
                    }
                }
            }
        }
    }
}

// A record saying the order completed (state 3) with only part of its 10 contracts dealt says
// what cannot be right: its update is refused, or gives the part its record says dealt, never a
// fill of all of it the record does not state.
TEST_F(MexcLinearTest, ACompletedRecordWithPartDealtIsNeverGivenAsAllOfItFilled) {
    const linear::Client& c = client();
    // Ten is left out, since a completed record with all of it dealt is sound and the test above
    // covers it.
    for (int dealt = 0; dealt < 10; ++dealt) {
        SCOPED_TRACE(fmt::format("{} dealt", dealt));
        auto update = mexc_update(c, 3, dealt, OrderSide::Sell, false, "1779871668538");
        // A refusal is one of the two accepted outcomes, so there is nothing more to check. The
        // lines below apply only where an update was given.
        if (!update) continue;
        EXPECT_NEAR(update->filled_size, 0.001 * dealt / 10, 1e-15) << update->debug();
        // A status of filled would tell the caller that the whole size was dealt. With 4 of 10
        // contracts on the record, the fill may be 0.0004 BTC at most, and the status has to agree
        // with it.
        EXPECT_NE(update->status, zv_core::OrderStatus::Filled) << update->debug();
    }
}

}  // namespace
