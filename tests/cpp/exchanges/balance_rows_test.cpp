// What korvane reports for an account's balances on every market, for each kind of answer its
// exchange gives: its balances, as the exchange words them, are reported coin by coin; a refusal
// is the exchange's refusal; an edge failure (a gateway's page, an empty 500, a bare 404) fails
// naming the status; a request left unanswered fails as a send or time-out failure, never an
// empty account. A market that offers no balance says so with nothing sent.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "exchanges/every_market.hpp"
#include "exchanges/zoomex/zoomex_test_data.hpp"
#include "support/edge_failures.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace {

using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using korvane_test::wrapped;
using zv_core::Exchange;
using Kind = zv_core::ExchangeErrorType::Kind;

/// The markets whose balances korvane does not read (BitmartSpotMargin has no client at all;
/// Bitmart documents no coin-margined contracts, so BitmartInverse reads its contract list alone).
const std::set<Exchange> without_balances{Exchange::GmexSpot, Exchange::ParadigmFutureSpreadDashboard,
                                          Exchange::BitmartInverse};

class BalanceRowsTest : public ::testing::Test, protected korvane_test::EveryMarket {
protected:
    static void SetUpTestSuite() {
        korvane_test::trust_test_ca();
        korvane_test::EveryMarket::keep_for_suite();
    }
    static void TearDownTestSuite() { korvane_test::EveryMarket::end_suite(); }

    std::vector<Exchange> markets() {
        std::vector<Exchange> out;
        for (Exchange exchange : zv_core::all_exchanges())
            if (exchange != Exchange::BitmartSpotMargin) out.push_back(exchange);
        return out;
    }

    /// The balances of `exchange`, every mock answering every later request with `answer`.
    zv_exchanges::client::RestResult<std::vector<zv_core::UnifiedBalance>> balances(Exchange exchange,
                                                                                     korvane_test::MockHandler answer) {
        for (korvane_test::MockHttpsServer* server : servers()) server->answer_ahead(answer);
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        // Bybit's v5 markets name the account whose wallet is read.
        std::optional<zv_core::ExtraParams> extra;
        if (zv_core::enum_name(exchange).starts_with("Bybit")) extra = zv_core::ExtraParams{{"account_type", "UNIFIED"}};
        return *runner.run(wrapped(client(exchange).get_account_balance(std::nullopt, extra)));
    }

    std::size_t requests_sent() const {
        std::size_t count = 0;
        for (const auto& requests : requests_by_mock()) count += requests.size();
        return count;
    }
};

// Answered by its exchange's edge, a market's balances fail naming the status; left unanswered,
// they fail as a send or time-out failure: never an account with nothing in it.
TEST_F(BalanceRowsTest, BalancesThatAreNotAnsweredFailNamingWhy) {
    for (Exchange exchange : markets()) client(exchange);
    for (Exchange exchange : markets()) {
        if (without_balances.contains(exchange)) continue;
        SCOPED_TRACE(zv_core::enum_name(exchange));
        for (const korvane_test::EdgeFailure& failure : korvane_test::edge_failures()) {
            SCOPED_TRACE("answered " + std::to_string(failure.status));
            auto listed = balances(exchange, [failure](const RecordedRequest&) {
                return MockReply::text(failure.status, failure.body);
            });
            ASSERT_FALSE(listed) << listed->size() << " balances";
            EXPECT_NE(listed.error().to_string().find(std::to_string(failure.status)), std::string::npos)
                << listed.error().to_string();
        }
        auto dropped = balances(exchange, [](const RecordedRequest&) { return MockReply::dropped(); });
        ASSERT_FALSE(dropped) << dropped->size() << " balances";
        const zv_core::ExchangeError* error = dropped.error().exchange_error();
        ASSERT_NE(error, nullptr) << dropped.error().to_string();
        EXPECT_TRUE(error->error_type.kind() == Kind::Send || error->error_type.kind() == Kind::Timeout)
            << dropped.error().to_string();
    }
}

// A market whose balances korvane does not read fails at once, naming the call, with nothing sent.
TEST_F(BalanceRowsTest, AMarketWithoutBalancesSendsNothing) {
    for (Exchange exchange : without_balances) {
        SCOPED_TRACE(zv_core::enum_name(exchange));
        client(exchange);
        const std::size_t before = requests_sent();
        auto listed = balances(exchange, nullptr);
        ASSERT_FALSE(listed);
        EXPECT_NE(listed.error().to_string().find("get_account_balance"), std::string::npos)
            << listed.error().to_string();
        EXPECT_EQ(requests_sent(), before);
    }
}

/// Binance's record of one coin of the spot wallet (/sapi/v1/capital/config/getall).
std::string binance_wallet_coin(std::string_view coin, std::string_view free, std::string_view locked) {
    return fmt::format(
        R"([{{"coin":"{0}","depositAllEnable":true,"free":"{1}","freeze":"0","ipoable":"0","ipoing":"0",)"
        R"("isLegalMoney":false,"locked":"{2}","name":"Tether","networkList":[{{"addressRegex":"^x$",)"
        R"("coin":"{0}","depositDesc":"","depositEnable":true,"isDefault":true,"memoRegex":"",)"
        R"("minConfirm":1,"name":"ETH","network":"ETH","resetAddressStatus":false,"specialTips":null,)"
        R"("unLockConfirm":2,"withdrawDesc":"","withdrawEnable":true,"withdrawFee":"1",)"
        R"("withdrawIntegerMultiple":"0.000001","withdrawMax":"750","withdrawMin":"10",)"
        R"("sameAddress":false,"estimatedArrivalTime":25,"busy":false}}],"trading":true}}])",
        coin, free, locked);
}

/// Binance's futures account (USD-M /fapi/v2/account, options /eapi/v2/account, COIN-M
/// /dapi/v1/account): one asset, its wallet and what of it is available.
std::string binance_futures_account(std::string_view asset, std::string_view wallet, std::string_view available) {
    return fmt::format(
        R"({{"feeTier":0,"canTrade":true,"canDeposit":true,"canWithdraw":true,"updateTime":0,)"
        R"("multiAssetsMargin":false,"totalInitialMargin":"0","totalMaintMargin":"0","totalWalletBalance":"{1}",)"
        R"("totalUnrealizedProfit":"0","totalMarginBalance":"{1}","totalPositionInitialMargin":"0",)"
        R"("totalOpenOrderInitialMargin":"0","totalCrossWalletBalance":"{1}","totalCrossUnPnl":"0",)"
        R"("availableBalance":"{2}","maxWithdrawAmount":"{2}","assets":[{{"asset":"{0}","walletBalance":"{1}",)"
        R"("unrealizedProfit":"0","marginBalance":"{1}","maintMargin":"0","initialMargin":"0",)"
        R"("positionInitialMargin":"0","openOrderInitialMargin":"0","crossWalletBalance":"{1}",)"
        R"("crossUnPnl":"0","availableBalance":"{2}","maxWithdrawAmount":"{2}","marginAvailable":true,)"
        R"("updateTime":0}}],"positions":[]}})",
        asset, wallet, available);
}

/// Bybit's unified wallet (/v5/account/wallet-balance) as it has answered since January 2025:
/// "availableToWithdraw" empty, so what is free is the wallet less what is locked and what
/// positions and orders hold.
std::string bybit_unified_wallet() {
    return korvane_test::bybit_ok(
        R"({"list":[{"totalEquity":"100","accountIMRate":"0","totalMarginBalance":"100","totalInitialMargin":"25",)"
        R"("accountType":"UNIFIED","totalAvailableBalance":"75","accountMMRate":"0","totalPerpUPL":"0",)"
        R"("totalWalletBalance":"100","accountLTV":"0","totalMaintenanceMargin":"1","coin":[{"availableToBorrow":"",)"
        R"("bonus":"0","accruedInterest":"0","availableToWithdraw":"","totalOrderIM":"5","equity":"100",)"
        R"("totalPositionMM":"1","usdValue":"100","unrealisedPnl":"0","collateralSwitch":true,"spotHedgingQty":"0",)"
        R"("borrowAmount":"0","totalPositionIM":"20","walletBalance":"100","cumRealisedPnl":"0","locked":"10",)"
        R"("marginCollateral":true,"coin":"USDT"}]}]})");
}

/// OKX's trading account (/api/v5/account/balance): USDT, its cash balance and what is available.
std::string okx_account() {
    return korvane_test::okx_ok(
        R"([{"uTime":"1","totalEq":"100","isoEq":"0","adjEq":"100","ordFroz":"0","imr":"0","mmr":"0","mgnRatio":"",)"
        R"("notionalUsd":"0","details":[{"ccy":"USDT","eq":"100","cashBal":"100","uTime":"1","isoEq":"0",)"
        R"("availEq":"65","disEq":"100","availBal":"65","frozenBal":"35","ordFrozen":"35","liab":"0","upl":"0",)"
        R"("uplLiab":"0","crossLiab":"0","isoLiab":"0","mgnRatio":"","interest":"0","twap":"0","maxLoan":"0",)"
        R"("eqUsd":"100","notionalLever":"0","stgyEq":"0","isoUpl":"0","spotInUseAmt":""}]}])");
}

/// One market's balances as its exchange answers them (any other path answers "[]"), and the
/// balance korvane reports: the coin, what of it is available and its total, in the coin.
struct BalanceAnswer {
    Exchange exchange;
    std::string path;
    std::string body;
    std::string coin;
    double available;
    double total;
    /// The market the balance is reported under: Gate.io's futures and options markets read
    /// the unified account of its spot market.
    std::optional<Exchange> reported_as = std::nullopt;
};

std::vector<BalanceAnswer> balance_answers() {
    const std::string binance_spot = binance_wallet_coin("USDT", "65", "35");
    const std::string binance_margin =
        R"({"created":true,"borrowEnabled":true,"marginLevel":"999","collateralMarginLevel":"999",)"
        R"("totalAssetOfBtc":"0.003","totalLiabilityOfBtc":"0","totalNetAssetOfBtc":"0.003","tradeEnabled":true,)"
        R"("transferInEnabled":true,"transferOutEnabled":true,"accountType":"MARGIN_1","userAssets":[)"
        R"({"asset":"USDT","borrowed":"0","free":"65","interest":"0","locked":"35","netAsset":"100"}]})";
    const std::string usdt_account = binance_futures_account("USDT", "100", "65");
    const std::string bybit = bybit_unified_wallet();
    const std::string copy_trade = korvane_test::bybit_ok(
        R"({"availableBalance":"65","usedMargin":"35","orderMargin":"5","positionMargin":"30","walletBalance":"100",)"
        R"("realisedPnl":"0","unrealisedPnl":"0","cumRealisedPnl":"0","equity":"100","coin":"USDT"})");
    const std::string zoomex = korvane_test::zoomex_ok("{" + zoomex_test::wallet("USDT", 100, 65) + "}");
    const std::string okx = okx_account();
    const std::string kucoin_spot = korvane_test::kucoin_ok(
        R"([{"id":"64feeeb6b4f1fb0007948e80","currency":"USDT","type":"trade","balance":"100","available":"65",)"
        R"("holds":"35"}])");
    const std::string kucoin_futures = korvane_test::kucoin_ok(
        R"({"accountEquity":100,"unrealisedPNL":0,"marginBalance":100,"positionMargin":30,"orderMargin":5,)"
        R"("frozenFunds":0,"availableBalance":65,"currency":"USDT"})");
    const std::string kucoin_inverse = korvane_test::kucoin_ok(
        R"({"accountEquity":1.5,"unrealisedPNL":0,"marginBalance":1.5,"positionMargin":0.5,"orderMargin":0.25,)"
        R"("frozenFunds":0,"availableBalance":0.75,"currency":"XBT"})");
    // Gate.io's unified account: USDT 65 available and 35 frozen.
    const std::string gate_unified = korvane_test::gateio_cross_margin_account(
        R"({"USDT":)" + korvane_test::gateio_margin_balance("65", "35") + "}");
    const std::string gate_inverse =
        R"({"user":10001,"currency":"BTC","total":"1.5","unrealised_pnl":"0","position_margin":"0.5",)"
        R"("order_margin":"0.25","available":"0.75","point":"0","bonus":"0","in_dual_mode":false,)"
        R"("history":{"dnw":"1.5","pnl":"0","fee":"0","refr":"0","fund":"0","point_dnw":"0","point_fee":"0",)"
        R"("point_refr":"0","bonus_dnw":"0","bonus_offset":"0"}})";
    const std::string mexc_spot =
        R"({"makerCommission":null,"takerCommission":null,"buyerCommission":null,"sellerCommission":null,)"
        R"("canTrade":true,"canWithdraw":true,"canDeposit":true,"updateTime":null,"accountType":"SPOT",)"
        R"("balances":[{"asset":"USDT","free":"65","locked":"35"}],"permissions":["SPOT"]})";
    // MEXC's contract account (mexcdevelop.github.io/apidocs/contract_v1_en, "Get all informations
    // of user's asset"): its cash balance is the coin's total.
    const auto mexc_assets = [](std::string_view coin, std::string_view available, std::string_view total) {
        return korvane_test::mexc_ok(fmt::format(
            R"([{{"currency":"{}","positionMargin":0,"availableBalance":{},"cashBalance":{},"frozenBalance":0,)"
            R"("equity":{},"unrealized":0,"bonus":0}}])",
            coin, available, total, total));
    };
    // Bitmart's spot wallet, its numbers as texts and a "total" beside them.
    const std::string bitmart_spot = korvane_test::bitmart_ok(
        R"({"wallet":[{"id":"USDT","name":"Tether USD","available":"65","frozen":"35","total":"100"}]})");
    // Bitmart's futures assets: the equity is the total.
    const std::string bitmart_futures = korvane_test::bitmart_ok(
        R"([{"currency":"USDT","available_balance":"65","frozen_balance":"35","unrealized":"0","equity":"100",)"
        R"("position_deposit":"0"}])");
    return {
        {Exchange::BitmartSpot, "/spot/v1/wallet", bitmart_spot, "USDT", 65, 100},
        {Exchange::BitmartLinear, "/contract/private/assets-detail", bitmart_futures, "USDT", 65, 100},
        {Exchange::BinanceSpot, "/sapi/v1/capital/config/getall", binance_spot, "USDT", 65, 100},
        {Exchange::MexcLinear, "/api/v1/private/account/assets", mexc_assets("USDT", "65", "100"), "USDT", 65, 100},
        {Exchange::MexcInverse, "/api/v1/private/account/assets", mexc_assets("BTC", "0.75", "1.5"), "BTC", 0.75, 1.5},
        {Exchange::BinanceSpotMargin, "/sapi/v1/margin/account", binance_margin, "USDT", 65, 100},
        {Exchange::BinanceLinear, "/fapi/v2/account", usdt_account, "USDT", 65, 100},
        {Exchange::BinanceInverse, "/dapi/v1/account", binance_futures_account("BTC", "1.5", "0.75"), "BTC", 0.75, 1.5},
        {Exchange::BinanceOption, "/eapi/v2/account", usdt_account, "USDT", 65, 100},
        {Exchange::MexcSpot, "/api/v3/account", mexc_spot, "USDT", 65, 100},
        {Exchange::BybitSpot, "/v5/account/wallet-balance", bybit, "USDT", 65, 100},
        {Exchange::BybitSpotMargin, "/v5/account/wallet-balance", bybit, "USDT", 65, 100},
        {Exchange::BybitLinear, "/v5/account/wallet-balance", bybit, "USDT", 65, 100},
        {Exchange::BybitInverse, "/v5/account/wallet-balance", bybit, "USDT", 65, 100},
        {Exchange::BybitOption, "/v5/account/wallet-balance", bybit, "USDT", 65, 100},
        {Exchange::BybitCopyTrade, "/contract/v3/private/copytrading/wallet/balance", copy_trade, "USDT", 65, 100},
        {Exchange::ZoomexLinear, "/private/v1/asset/wallet/balance", zoomex, "USDT", 65, 100},
        {Exchange::ZoomexInverse, "/private/v1/asset/wallet/balance", zoomex, "USDT", 65, 100},
        {Exchange::OkxSpot, "/api/v5/account/balance", okx, "USDT", 65, 100},
        {Exchange::OkxSpotMargin, "/api/v5/account/balance", okx, "USDT", 65, 100},
        {Exchange::OkxLinear, "/api/v5/account/balance", okx, "USDT", 65, 100},
        {Exchange::OkxInverse, "/api/v5/account/balance", okx, "USDT", 65, 100},
        {Exchange::OkxOption, "/api/v5/account/balance", okx, "USDT", 65, 100},
        {Exchange::KucoinSpot, "/api/v1/accounts", kucoin_spot, "USDT", 65, 100},
        {Exchange::KucoinSpotMargin, "/api/v1/accounts", kucoin_spot, "USDT", 65, 100},
        {Exchange::KucoinLinear, "/api/v1/account-overview", kucoin_futures, "USDT", 65, 100},
        {Exchange::KucoinInverse, "/api/v1/account-overview", kucoin_inverse, "XBT", 0.75, 1.5},
        {Exchange::GateIoSpot, "/api/v4/margin/cross/accounts", gate_unified, "USDT", 65, 100},
        {Exchange::GateIoSpotMargin, "/api/v4/margin/cross/accounts", gate_unified, "USDT", 65, 100},
        {Exchange::GateIoLinear, "/api/v4/margin/cross/accounts", gate_unified, "USDT", 65, 100, Exchange::GateIoSpot},
        {Exchange::GateIoOption, "/api/v4/margin/cross/accounts", gate_unified, "USDT", 65, 100, Exchange::GateIoSpot},
        {Exchange::GateIoInverse, "/api/v4/futures/btc/accounts", gate_inverse, "BTC", 0.75, 1.5},
    };
}

// A market's balances, answered as its exchange words them, are reported coin by coin: the coin,
// what of it is available and its total, each in the coin. Every market that reads balances has
// its row.
TEST_F(BalanceRowsTest, TheBalancesAnsweredAreReportedCoinByCoin) {
    for (Exchange exchange : markets()) client(exchange);
    std::set<Exchange> covered;
    for (const BalanceAnswer& row : balance_answers()) {
        SCOPED_TRACE(zv_core::enum_name(row.exchange));
        covered.insert(row.exchange);
        auto listed = balances(row.exchange, [row](const RecordedRequest& request) {
            if (korvane_test::target_path(request.target) != row.path) return MockReply::text(200, "[]");
            return MockReply::text(200, row.body);
        });
        ASSERT_TRUE(listed) << listed.error().to_string();
        ASSERT_EQ(listed->size(), 1u);
        const zv_core::UnifiedBalance& balance = listed->front();
        EXPECT_EQ(balance.exchange, row.reported_as.value_or(row.exchange));
        EXPECT_EQ(balance.coin, row.coin);
        EXPECT_DOUBLE_EQ(balance.available_balance, row.available);
        EXPECT_DOUBLE_EQ(balance.wallet_balance, row.total);
    }
    for (Exchange exchange : markets())
        if (!without_balances.contains(exchange)) {
            EXPECT_TRUE(covered.contains(exchange)) << zv_core::enum_name(exchange) << " has no row";
        }
}

// A market's balances refused as its exchange refuses (under HTTP 200 where the exchange does
// so, in its own envelope) fail with the exchange's message and code: never an empty account.
TEST_F(BalanceRowsTest, RefusedBalancesAreTheExchangesRefusal) {
    for (Exchange exchange : markets()) client(exchange);
    std::size_t rows = 0;
    for (Exchange exchange : markets()) {
        if (without_balances.contains(exchange)) continue;
        const std::optional<korvane_test::Refusal> refusal = korvane_test::refusal_of(exchange);
        if (!refusal) continue;
        SCOPED_TRACE(zv_core::enum_name(exchange));
        ++rows;
        auto listed = balances(exchange, [reply = refusal->reply](const RecordedRequest&) { return reply; });
        ASSERT_FALSE(listed) << listed->size() << " balances";
        EXPECT_NE(listed.error().to_string().find(refusal->message), std::string::npos) << listed.error().to_string();
        const zv_core::ExchangeError* error = listed.error().exchange_error();
        ASSERT_NE(error, nullptr) << listed.error().to_string();
        if (refusal->code) {
            EXPECT_EQ(error->code, refusal->code) << listed.error().to_string();
        }
    }
    EXPECT_EQ(rows, markets().size() - without_balances.size());
}

/// What a row checks of the one order listed beyond its id: every member of the unified order.
struct ListedOrder {
    std::string client_order_id;
    std::string symbol;
    zv_core::TimeInForce time_in_force;
    zv_core::OrderSide side;
    double price;
    double quantity;
};

/// A market whose open orders its exchange lists in one answer (no paging), the pair and extra
/// parameters its list names, and what its exchange answers at each path: one open order, "7001".
/// The order names the market it is reported under (the row's own unless told) and, where a row
/// says, every member listed.
struct OneOrderList {
    Exchange exchange;
    zv_core::CurrencyPair pair;
    std::optional<zv_core::ExtraParams> extra;
    std::map<std::string, std::string> answers;  // path to body; any other path answers "[]"
    std::optional<Exchange> reported_as = std::nullopt;
    std::optional<ListedOrder> listed = std::nullopt;
};

std::vector<OneOrderList> one_order_lists() {
    const zv_core::CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD");
    const zv_core::ExtraParams option{
        {"option_price", "60000"}, {"option_delivery_date", "1719532800000"}, {"option_type", "call"}};
    const std::string spot = "[" + korvane_test::binance_spot_order_json(7001, "LIMIT") + "]";
    return {
        {Exchange::BinanceSpot, btc_usdt, std::nullopt, {{"/api/v3/openOrders", spot}}},
        {Exchange::BinanceSpotMargin, btc_usdt, std::nullopt, {{"/sapi/v1/margin/openOrders", spot}}},
        {Exchange::BinanceLinear, btc_usdt, std::nullopt,
         {{"/fapi/v1/openOrders", "[" + korvane_test::binance_linear_order_json(7001, "LIMIT", "BUY") + "]"}}},
        {Exchange::BinanceInverse, btc_usd, std::nullopt,
         {{"/dapi/v1/openOrders", "[" + korvane_test::binance_inverse_order_json(7001, "BTCUSD_PERP") + "]"}}},
        {Exchange::BinanceOption, btc_usdt, option,
         {{"/eapi/v1/openOrders",
           "[" + korvane_test::binance_option_order_json(7001, "BTC-240628-60000-C", false) + "]"}}},
        {Exchange::MexcSpot, btc_usdt, std::nullopt,
         {{"/api/v3/openOrders", "[" + korvane_test::mexc_spot_order_json("7001", "LIMIT", "BUY") + "]"}}},
        {Exchange::ZoomexLinear, btc_usdt, std::nullopt,
         {{"/private/v1/order/list/usdt",
           korvane_test::zoomex_ok(R"({"data":[)" + zoomex_test::linear_open_order("7001") + "]}")}}},
        {Exchange::ZoomexInverse, btc_usd, std::nullopt,
         {{"/private/v1/order/list/inverse",
           korvane_test::zoomex_ok(R"({"data":[)" + zoomex_test::inverse_open_order("7001", "c1") + "]}")}}},
        // Paradigm: one page of the account's orders, no "next" cursor.
        {Exchange::ParadigmFutureSpreadDashboard, btc_usdt, zv_core::ExtraParams{{"strategy_id", "s1"}},
         {{"/v1/fs/orders",
           R"({"prev":null,"next":null,"results":[{"id":"7001","strategy_id":"s1","state":"OPEN","side":"BUY",)"
           R"("order_type":"LIMIT","time_in_force":"GOOD_TILL_CANCELED","created_at":1700000000000,"venue":"DBT",)"
           R"("amount_decimal":"1","price":"30000","label":"c1","pending_fill_amount_decimal":"0",)"
           R"("filled_amount_decimal":"0","canceled_amount_decimal":"0","account_name":"acc","post_only":false,)"
           R"("events":[{"datetime":1700000000000,"state":"OPEN","description":"Order created"}]}]})"}}},
        // GMEX: its envelope, code 0, the orders in its page's "data".
        {Exchange::GmexSpot, btc_usdt, std::nullopt,
         {{"/api/open/exchange/getCurrentEntrust",
           R"({"code":0,"message":"ok","data":{"current_page":1,"data":[{"id":7001,"order_no":"n7001","user_id":1,)"
           R"("entrust_type":1,"symbol":"BTC/USDT","type":1,"entrust_price":30000,"trigger_price":"",)"
           R"("quote_coin_id":1,"base_coin_id":256,"amount":1,"traded_amount":0,"money":0,"traded_money":0,)"
           R"("status":1,"hang_status":"INF","cancel_time":null,"created_at":"2024-01-01 00:00:00",)"
           R"("updated_at":"2024-01-01 00:00:00","order_type":"limit","handle_status":"h","client_order_id":"c1",)"
           R"("is_traded":0,"surplus_amount":"1","status_text":"s","entrust_type_text":"e"}]}})"}}},
        // Bybit copy trading: every copy-trading order of the account in one list, as Bybit's
        // order list answers it (bybit-exchange.github.io, copy trading, "Get Order List"). The
        // order is reported under BybitLinear, its quantity what is left of it. The record is
        // Bybit's example as it stands, without the take-profit and stop-loss keys its table lists.
        {Exchange::BybitCopyTrade, btc_usdt, std::nullopt,
         {{"/contract/v3/private/copytrading/order/list",
           korvane_test::bybit_ok(
               R"({"list":[{"orderId":"7001","symbol":"ETHUSDT","orderLinkId":"234500f6-c45f-4de5-9d6e",)"
               R"("side":"Sell","copyTradeOrderStatus":"New","price":"4000.00","qty":"5.55",)"
               R"("timeInForce":"GoodTillCancel","leavesQty":"2.5","isIsolated":true,"leavesValue":"10000",)"
               R"("leverage":"44","cumExecValue":"12200","cumExecFee":"0",)"
               R"("createdTime":"1652216213331","updatedTime":"1652216213365"}]})")}},
         Exchange::BybitLinear,
         ListedOrder{"234500f6-c45f-4de5-9d6e", "ETHUSDT", zv_core::TimeInForce::GTC, zv_core::OrderSide::Sell, 4000,
                     2.5}},
    };
}

// A market whose exchange lists its open orders in one answer (Paradigm and GMEX: one page)
// reports the order listed, with the exchange's id, once; Bybit copy trading reports it under
// BybitLinear, every member as listed.
TEST_F(BalanceRowsTest, AnOpenOrderListedIsReportedWithTheExchangesId) {
    for (const OneOrderList& row : one_order_lists()) client(row.exchange);
    for (const OneOrderList& row : one_order_lists()) {
        SCOPED_TRACE(zv_core::enum_name(row.exchange));
        for (korvane_test::MockHttpsServer* server : servers())
            server->answer_ahead([answers = row.answers](const RecordedRequest& request) {
                const auto found = answers.find(korvane_test::target_path(request.target));
                if (found == answers.end()) return MockReply::text(200, "[]");
                return MockReply::text(200, found->second);
            });
        connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
        auto listed = *runner.run(wrapped(client(row.exchange).get_open_orders(row.pair, row.extra)));
        ASSERT_TRUE(listed) << listed.error().to_string();
        ASSERT_EQ(listed->size(), 1u);
        const auto& order = listed->front();
        EXPECT_EQ(order.exchange_order_id.value, "7001");
        EXPECT_EQ(order.exchange, row.reported_as.value_or(row.exchange));
        if (!row.listed) continue;
        EXPECT_EQ(order.client_order_id.value, row.listed->client_order_id);
        EXPECT_EQ(order.symbol, row.listed->symbol);
        EXPECT_EQ(order.time_in_force, row.listed->time_in_force);
        EXPECT_EQ(order.side, row.listed->side);
        EXPECT_EQ(order.order_type, std::nullopt);
        EXPECT_EQ(order.price, row.listed->price);
        EXPECT_EQ(order.quantity, row.listed->quantity);
        EXPECT_EQ(order.is_reduce_only, std::nullopt);
    }
}

}  // namespace
