// How far a Binance futures order got, as its pushes (ORDER_TRADE_UPDATE, ALGO_UPDATE) and its
// look-up's record say, on USD-M and COIN-M alike.
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "exchanges/binance/futures_order_update.hpp"
#include "exchanges/binance/inverse/rest/models.hpp"
#include "exchanges/binance/linear/rest/models.hpp"
#include "exchanges/binance/ws/order_updates.hpp"
#include "exchanges/shared/order_progress.hpp"
#include "support/binance_mock.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace {

namespace bws = zv_exchanges::binance::ws;
using zv_core::Exchange;
using Status = zv_core::OrderStatus;

/// A status as Binance writes it, and how the user sees an order in it: an open one as
/// `open_as` (whatever part of it dealt, short of all); an ended one, with nothing of it dealt, as
/// `ended_unfilled`, with a part of it dealt as cancelled once partly filled.
struct StatusRow {
    std::string_view text;
    bool ended;
    Status open_as = Status::Created;
    Status ended_unfilled = Status::Cancelled;
};
const std::vector<StatusRow> order_statuses = {
    {"NEW", false, Status::Created},
    {"PARTIALLY_FILLED", false, Status::PartiallyFilled},
    {"FILLED", true},
    {"CANCELED", true},
    {"EXPIRED", true},
    {"EXPIRED_IN_MATCH", true},
    {"REJECTED", true, Status::Created, Status::Rejected},
};
const std::vector<StatusRow> algo_statuses = {
    {"NEW", false, Status::Untriggered},
    {"TRIGGERING", false, Status::Triggered},
    {"TRIGGERED", false, Status::Triggered},
    {"FINISHED", true},
    {"CANCELED", true},
    {"EXPIRED", true, Status::Created, Status::Deactivated},
    {"REJECTED", true, Status::Created, Status::Rejected},
};

/// One market's symbol and the sizes swept there, as its records count them (COIN-M in
/// contracts): a part dealt, and a size so large that one lot short of it is still a part.
struct Market {
    Exchange exchange;
    std::string_view symbol;
    zv_core::CurrencyPair pair;
    struct Size {
        std::string_view whole;
        std::string_view part;
        std::string_view one_lot_short;
    };
    std::vector<Size> sizes;
};
const std::vector<Market> markets = {
    {Exchange::BinanceLinear, "BTCUSDT", {"BTC", "USDT"}, {{"0.01", "0.004", "0.009"},
                                                           {"123456789.123", "1000", "123456789.122"}}},
    {Exchange::BinanceInverse, "BTCUSD_PERP", {"BTC", "USD"}, {{"3", "1", "2"},
                                                               {"10000000000000", "7", "9999999999999"}}},
};

std::string order_event(std::string_view symbol, std::string_view side, bool reduce_only, std::string_view quantity,
                        std::string_view status, std::string_view filled) {
    return fmt::format(
        R"({{"e":"ORDER_TRADE_UPDATE","E":1750515742401,"T":1750515742400,"o":{{"s":"{0}","c":"cid-1",)"
        R"("S":"{1}","o":"LIMIT","f":"GTC","q":"{3}","p":"30000","ap":"0","sp":"0","x":"TRADE","X":"{4}",)"
        R"("i":41,"l":"0","z":"{5}","L":"0","N":"USDT","n":"0","T":1750515742400,"t":0,"b":"0","a":"0",)"
        R"("m":false,"R":{2},"wt":"CONTRACT_PRICE","ot":"LIMIT","ps":"BOTH","cp":false,"rp":"0","pP":false,)"
        R"("si":0,"ss":0,"V":"EXPIRE_TAKER","pm":"NONE","gtd":0}}}})",
        symbol, side, reduce_only, quantity, status, filled);
}

std::string algo_event(std::string_view symbol, std::string_view side, bool reduce_only, std::string_view quantity,
                       std::string_view status, std::string_view filled) {
    return fmt::format(
        R"({{"e":"ALGO_UPDATE","T":1750515742297,"E":1750515742303,"o":{{"caid":"stop-1","aid":2148719,)"
        R"("at":"CONDITIONAL","o":"STOP_MARKET","s":"{0}","S":"{1}","ps":"BOTH","f":"GTC","q":"{3}",)"
        R"("X":"{4}","ai":"","ap":"0","aq":"{5}","act":"MARKET","tp":"29000","p":"0","V":"EXPIRE_MAKER",)"
        R"("wt":"CONTRACT_PRICE","pm":"NONE","cp":false,"pP":false,"R":{2},"tt":0,"gtd":0,"rm":""}}}})",
        symbol, side, reduce_only, quantity, status, filled);
}

/// The order's record as its look-up reads it, in the same state.
std::string order_record(const Market& market, std::string_view side, bool reduce_only, std::string_view quantity,
                         std::string_view status, std::string_view filled) {
    std::string record = market.exchange == Exchange::BinanceLinear
                             ? korvane_test::binance_linear_order_json(41, "LIMIT", side, "cid-1")
                             : korvane_test::binance_inverse_order_json(41, market.symbol);
    const auto change = [&record](std::string_view from, const std::string& to) {
        const auto at = record.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        record.replace(at, from.size(), to);
    };
    change(R"("executedQty":"0")", fmt::format(R"("executedQty":"{}")", filled));
    change(market.exchange == Exchange::BinanceLinear ? R"("origQty":"0.001")" : R"("origQty":"10")",
           fmt::format(R"("origQty":"{}")", quantity));
    change(R"("status":"NEW")", fmt::format(R"("status":"{}")", status));
    change(R"("reduceOnly":false)", fmt::format(R"("reduceOnly":{})", reduce_only));
    if (market.exchange == Exchange::BinanceInverse) change(R"("side":"BUY")", fmt::format(R"("side":"{}")", side));
    return record;
}

template <class Record>
zv_exchanges::binance::Result<zv_core::UnifiedOrderUpdate> looked_up(const Market& market, const std::string& text) {
    auto record = base::json::from_str<Record>(text);
    EXPECT_TRUE(record.has_value()) << text;
    if (!record) return base::fail(zv_exchanges::binance::OperationError("the record did not read"));
    return zv_exchanges::binance::record_update(market.pair, *record, market.exchange);
}

// Every status of both services, with none, a part, all, or all but one lot dealt, at small and
// large sizes, buy and sell, reduce-only or not: an order all of which dealt is filled whatever
// state its record gives; one cancelled, expired or refused after a part dealt ended with that
// part; one refused is refused only with nothing dealt; one still open keeps its state. What
// dealt and what remains make up its size, and its look-up reads as its push.
TEST(BinanceFuturesOrderProgress, EveryStatusAndShareDealtReadsTheOneWayPushedOrLookedUp) {
    enum class Share { None, Part, All, OneLotShort };
    for (const Market& market : markets) {
        zv_exchanges::binance::models::SymbolInfoMap symbols;
        zv_core::UnifiedSymbolInfo info;
        info.symbol = market.pair;
        symbols.emplace(std::string(market.symbol), info);
        for (const Market::Size& size : market.sizes)
            for (const bool algo : {false, true})
                for (const StatusRow& status : algo ? algo_statuses : order_statuses)
                    for (const Share share : {Share::None, Share::Part, Share::All, Share::OneLotShort})
                        for (const std::string_view side : {"BUY", "SELL"})
                            for (const bool reduce_only : {false, true}) {
                                const std::string_view filled = share == Share::None   ? "0"
                                                                : share == Share::Part ? size.part
                                                                : share == Share::All  ? size.whole
                                                                                       : size.one_lot_short;
                                SCOPED_TRACE(fmt::format("{} {} {} of {}, {} dealt, {}{}", market.symbol,
                                                         algo ? "stop" : "order", status.text, size.whole, filled,
                                                         side, reduce_only ? " reduce-only" : ""));
                                const double whole = std::stod(std::string(size.whole));
                                const double dealt = std::stod(std::string(filled));
                                const Status expected = share == Share::All ? Status::Filled
                                                        : !status.ended     ? status.open_as
                                                        : share == Share::None
                                                            ? status.ended_unfilled
                                                            : Status::PartiallyFilledCancelled;
                                const std::string text =
                                    algo ? algo_event(market.symbol, side, reduce_only, size.whole, status.text, filled)
                                         : order_event(market.symbol, side, reduce_only, size.whole, status.text,
                                                       filled);
                                auto read = bws::futures_order_updates(text, symbols, market.exchange);
                                ASSERT_TRUE(read.has_value()) << read.error().to_string();
                                ASSERT_TRUE(read->has_value());
                                ASSERT_EQ((*read)->size(), 1u);
                                const zv_core::UnifiedOrderUpdate& pushed = (*read)->front();
                                EXPECT_EQ(pushed.status, expected);
                                EXPECT_EQ(pushed.size, whole);
                                EXPECT_EQ(pushed.filled_size, share == Share::All ? whole : dealt);
                                EXPECT_EQ(pushed.remain_size, whole - pushed.filled_size);
                                EXPECT_EQ(pushed.is_reduce_only, reduce_only);
                                if (algo) continue;  // the stops' service's record gives no fill
                                const std::string record =
                                    order_record(market, side, reduce_only, size.whole, status.text, filled);
                                auto found =
                                    market.exchange == Exchange::BinanceLinear
                                        ? looked_up<zv_exchanges::binance::linear::rest::models::GetOrderResult>(
                                              market, record)
                                        : looked_up<zv_exchanges::binance::inverse::rest::models::GetOrderResult>(
                                              market, record);
                                ASSERT_TRUE(found.has_value()) << found.error().to_string();
                                EXPECT_EQ(found->status, pushed.status);
                                EXPECT_EQ(found->filled_size, pushed.filled_size);
                                EXPECT_EQ(found->remain_size, pushed.remain_size);
                                EXPECT_EQ(found->is_reduce_only, reduce_only);
                            }
    }
}

// A record naming no size (0, less, or none that reads as a number) in every state, with nothing, a part, or less than nothing
// dealt: an open one stays open and an ended one ended, filled only where its state says filled
// and something dealt, with what it dealt and nothing remaining; a cancel, refusal or expiry
// after a part dealt ended with that part.
TEST(BinanceFuturesOrderProgress, ARecordNamingNoSizeKeepsWhetherItEndedInEveryState) {
    namespace progress = zv_exchanges::order_progress;
    for (int raw = 0; raw <= static_cast<int>(Status::UselessStatus); ++raw)
        for (const double size : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
            for (const double dealt : {0.0, 0.004, -0.004}) {
                const auto status = static_cast<Status>(raw);
                SCOPED_TRACE(fmt::format("{} of size {}, {} dealt", zv_core::enum_name(status), size, dealt));
                const progress::Dealt read = progress::dealt(status, dealt, size);
                EXPECT_EQ(progress::ends(read.status), progress::ends(status)) << zv_core::enum_name(read.status);
                EXPECT_EQ(read.filled, std::max(dealt, 0.0));
                EXPECT_EQ(read.remaining, 0.0);
                EXPECT_EQ(read.status == Status::Filled, status == Status::Filled && dealt > 0)
                    << zv_core::enum_name(read.status);
                const bool ended_short = status == Status::Cancelled || status == Status::PartiallyFilledCancelled ||
                                         status == Status::Rejected || status == Status::Deactivated;
                if (ended_short && dealt > 0) {
                    EXPECT_EQ(read.status, Status::PartiallyFilledCancelled);
                }
            }
}

// A close-position order names no size ("q" 0, "cp" true): it closes what the position holds when
// it triggers. Its record's status still says how it ended: FILLED (or the stop's FINISHED) with
// a part dealt is all there was of it; CANCELED, EXPIRED or EXPIRED_IN_MATCH after a part dealt
// ended short of what it was to close (an order all of which dealt reads FILLED), so it ended with
// that part, never filled: a position half closed is not reported closed.
TEST(BinanceFuturesOrderProgress, AnOrderNamingNoSizeThatEndedShortReadsPartlyFilledNeverFilled) {
    zv_exchanges::binance::models::SymbolInfoMap symbols;
    zv_core::UnifiedSymbolInfo info;
    info.symbol = markets.front().pair;
    symbols.emplace("BTCUSDT", info);
    const auto close_position = [](std::string text) {
        const auto at = text.find(R"("cp":false)");
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) text.replace(at, 10, R"("cp":true)");
        return text;
    };
    struct Row {
        bool algo;
        std::string_view status;
        Status expected;
    };
    const std::vector<Row> rows = {
        {false, "FILLED", Status::Filled},
        {true, "FINISHED", Status::Filled},
        {false, "CANCELED", Status::PartiallyFilledCancelled},
        {false, "EXPIRED", Status::PartiallyFilledCancelled},
        {false, "EXPIRED_IN_MATCH", Status::PartiallyFilledCancelled},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("{} {} of no size, 0.004 dealt", row.algo ? "stop" : "order", row.status));
        const std::string text = close_position(row.algo ? algo_event("BTCUSDT", "SELL", true, "0", row.status, "0.004")
                                                         : order_event("BTCUSDT", "SELL", true, "0", row.status, "0.004"));
        auto read = bws::futures_order_updates(text, symbols, Exchange::BinanceLinear);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        ASSERT_TRUE(read->has_value());
        ASSERT_EQ((*read)->size(), 1u);
        const zv_core::UnifiedOrderUpdate& pushed = (*read)->front();
        EXPECT_EQ(pushed.status, row.expected) << zv_core::enum_name(pushed.status);
        EXPECT_EQ(pushed.filled_size, 0.004);
        EXPECT_EQ(pushed.remain_size, 0.0);
        if (row.algo) continue;  // the stops' service's record gives no fill
        std::string record = order_record(markets.front(), "SELL", true, "0", row.status, "0.004");
        const auto at = record.find(R"("closePosition":false)");
        ASSERT_NE(at, std::string::npos);
        record.replace(at, 21, R"("closePosition":true)");
        auto found = looked_up<zv_exchanges::binance::linear::rest::models::GetOrderResult>(markets.front(), record);
        ASSERT_TRUE(found.has_value()) << found.error().to_string();
        EXPECT_EQ(found->status, row.expected) << "looked up: " << zv_core::enum_name(found->status);
        EXPECT_EQ(found->filled_size, 0.004);
    }
}

}  // namespace
