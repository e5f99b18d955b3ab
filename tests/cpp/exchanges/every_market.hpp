#pragma once
// Every market's mock exchange at once, each serving the instruments its market's client loads
// as it is built, and each market's client built from credentials through the registry, as a
// user's run builds it: the harness of the tables that prove a rule on every market.
#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/base64.hpp"
#include "exchanges/okx/okx_fixture.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "support/async_test.hpp"
#include "support/binance_mock.hpp"
#include "support/bitmart_mock.hpp"
#include "support/bybit_mock.hpp"
#include "support/connector_test.hpp"
#include "support/gateio_mock.hpp"
#include "support/gmex_mock.hpp"
#include "support/kucoin_mock.hpp"
#include "support/mexc_mock.hpp"
#include "support/paradigm_mock.hpp"
#include "support/rest_mock.hpp"
#include "support/zoomex_mock.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace korvane_test {

inline constexpr std::string_view bybit_expiry = "1736064000000";  // 2025-01-05 08:00 UTC
inline const std::string paradigm_secret = base::text::base64_encode("paradigm secret bytes");

/// The client id `id` as `exchange` takes one: Gate.io takes a user's order text only with "t-".
inline std::string client_text(zv_core::Exchange exchange, std::string id) {
    return zv_core::enum_name(exchange).starts_with("GateIo") ? "t-" + std::move(id) : id;
}

/// The tables' order on `exchange`: a limit buy of `quantity` of `pair` at 30000, client id "c1".
inline zv_core::OrderRequest table_order(zv_core::Exchange exchange, const zv_core::CurrencyPair& pair, double quantity,
                                         const std::optional<zv_core::ExtraParams>& extra) {
    zv_core::OrderRequest order;
    order.currency_pair = pair;
    order.order_type = zv_core::OrderType::limit();
    order.quantity = quantity;
    order.price = 30000;
    order.client_order_id = zv_core::ClientOrderId(client_text(exchange, "c1"));
    order.extra_params = extra;
    return order;
}

/// The tables' replace of order "42": a limit of `quantity` of `pair` at 30000.
inline zv_core::ReplaceOrderRequest table_replace(const zv_core::CurrencyPair& pair, double quantity,
                                                  const std::optional<zv_core::ExtraParams>& extra) {
    zv_core::ReplaceOrderRequest replace;
    replace.currency_pair = pair;
    replace.quantity = quantity;
    replace.order_type = zv_core::OrderType::limit();
    replace.price = 30000;
    replace.order_id = zv_core::ExchangeOrderId("42");
    replace.extra_params = extra;
    return replace;
}

/// The result of `task`, in a form the runner can hand back (it default-constructs its value).
template <class T>
boost::asio::awaitable<std::optional<T>> wrapped(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

/// The refusal each exchange documents for a call it will not carry out, and the code it carries
/// (none where the exchange words its refusals with a label). Binance and MEXC spot refuse with a
/// 4xx status in Binance's form; Gate.io and Paradigm with a 4xx status too; the others under
/// HTTP 200, in their own envelopes.
struct Refusal {
    MockReply reply;
    std::optional<std::int64_t> code;
    std::string message;
};

inline std::optional<Refusal> refusal_of(zv_core::Exchange exchange) {
    const std::string_view name = zv_core::enum_name(exchange);
    const auto json = [](unsigned status, std::string body) { return MockReply::text(status, std::move(body)); };
    // Bitmart refuses in its own envelope, under HTTP 200.
    if (name.starts_with("Bitmart"))
        return Refusal{json(200, R"({"code":40012,"message":"Invalid symbol","trace":"t","data":{}})"), 40012,
                       "Invalid symbol"};
    // MEXC's contract markets refuse in their own envelope, under HTTP 200 (code 2005 "Balance
    // insufficient", mexcdevelop.github.io/apidocs/contract_v1_en, error codes).
    if (name.starts_with("MexcLinear") || name.starts_with("MexcInverse"))
        return Refusal{json(200, R"({"success":false,"code":2005,"message":"Balance insufficient"})"), 2005,
                       "Balance insufficient"};
    if (name.starts_with("Binance") || name.starts_with("Mexc"))
        return Refusal{json(400, R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})"),
                       -2010, "Account has insufficient balance for requested action."};
    if (name.starts_with("Zoomex"))
        return Refusal{json(200, R"({"ret_code":130021,"ret_msg":"order cost not available","result":null,)"
                                 R"("ext_code":"","ext_info":"","time_now":"1700000000.000000"})"),
                       130021, "order cost not available"};
    if (name.starts_with("Bybit"))
        return Refusal{json(200, bybit_error(110007, "ab not enough for new order")), 110007,
                       "ab not enough for new order"};
    if (name.starts_with("Okx"))
        return Refusal{json(200, okx_error(51008, "Order failed. Insufficient balance")), 51008,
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
    // Paradigm refuses with its error object under HTTP 400 (docs.paradigm.co, "Errors").
    if (name.starts_with("Paradigm"))
        return Refusal{json(400, R"({"code":1002,"message":"Invalid enumeration set value",)"
                                 R"("data":{"member":"side","value":"CROSS"}})"),
                       1002, "Invalid enumeration set value"};
    return std::nullopt;
}

/// What the tests of one suite share from its first test to its last: the mocks' servers (with
/// their ports and the connections open to them), the runner those connections run on, and each
/// market's client built with the tests' default settings.
struct KeptMarkets {
    KeptServers servers;
    AsyncRunner runner;
    zv_exchanges::client::SharedCache cache = zv_exchanges::client::make_in_memory_cache(64);
    std::map<zv_core::Exchange, zv_exchanges::client::OwnedRestClient> clients;
    std::string connect_to;  // where the kept clients send each host
};

class EveryMarket {
public:
    using Exchange = zv_core::Exchange;
    using OwnedRestClient = zv_exchanges::client::OwnedRestClient;

    /// From a suite's SetUpTestSuite to its TearDownTestSuite: the markets made meanwhile keep
    /// their servers and clients for the suite's next test, so that each market's client is built
    /// and connected once per suite. A test that changes `rest_options`, or sets `own_clients`,
    /// builds clients of its own.
    static void keep_for_suite() { kept_ = std::make_unique<KeptMarkets>(); }
    static void end_suite() { kept_.reset(); }

    // A test may hand one mock's answers to every server (answer_ahead): each server ends its
    // answering before any mock goes.
    ~EveryMarket() {
        for (MockHttpsServer* server : servers()) server->end_handling();
        // The kept clients' connections are on the io_context of a run its watchdog ended: the
        // suite's next test starts anew, its servers, runner and clients built for it.
        if (kept_ && kept_->runner.overran()) kept_ = std::make_unique<KeptMarkets>();
    }
    EveryMarket(const EveryMarket&) = delete;
    EveryMarket& operator=(const EveryMarket&) = delete;

    EveryMarket() {
        binance.serve_linear_exchange_info();
        binance.serve_inverse_exchange_info();
        binance.serve_option_exchange_info();
        binance.serve_spot_exchange_info();
        mexc.serve_mexc_spot_exchange_info();
        mexc.serve_mexc_contract_detail();
        serve_bitmart_spot_symbols(*bitmart);
        serve_bitmart_contracts(*bitmart);
        kucoin.serve_default_contracts();
        kucoin.serve_default_symbols();
        gate.reply("GET", "/api/v4/futures/usdt/contracts",
                   "[" + gateio_contract("BTC_USDT", "0.0001", "0.1", 1, 1000000) + "]");
        std::string inverse = gateio_contract("BTC_USD", "0", "0.5", 1, 1000000);
        inverse.replace(inverse.find(R"("type":"direct")"), 15, R"("type":"inverse")");
        gate.reply("GET", "/api/v4/futures/btc/contracts/", "[" + inverse + "]");
        gate.route("GET", "/api/v4/options/contracts", [](const RecordedRequest&) {
            return MockReply::text(
                200, "[" + gateio_option_contract("BTC_USDT-20240329-50000-C", "BTC_USDT", true) + "]");
        });
        gate.reply("GET", "/api/v4/spot/currency_pairs/",
                   "[" + gateio_currency_pair("BTC", "USDT", "0.0001", "3", 4, 2) + "]");
        paradigm->reply("/v1/fs/strategies", paradigm_page(paradigm_strategy("s1", "N")));
        bybit.serve_instruments("linear",
                                {bybit_linear_instrument("BTCUSDT", "BTC", "USDT", "0.001", "100", "0.10")});
        bybit.serve_instruments("inverse",
                                {bybit_inverse_instrument("BTCUSD", "BTC", "USD", "1", "1000000", "0.5")});
        bybit.serve_instruments("option", {bybit_option_instrument("BTC-5JAN25-100000-C", "BTC", "Call",
                                                                                 bybit_expiry, "0.01", "100")});
        bybit.serve_instruments("spot", {bybit_spot_instrument("BTCUSDT", "BTC", "USDT", "0.0001", "100",
                                                                             "1", "100000", "0.01", "0.01")});
        bybit.serve_copy_trade_symbols({bybit_copy_trade_symbol("BTCUSDT", "BTC", "USDT", "0.001", "50", "0.10")});
        okx.route("/api/v5/public/instruments", [](const RecordedRequest& request) {
            const std::string query = target_query(request.target);
            std::string list = "[]";
            if (query.find("instType=SWAP") != std::string::npos)
                list = okx_test::list_of({okx_test::linear_btc(), okx_test::inverse_btc()});
            else if (query.find("instType=SPOT") != std::string::npos)
                list = okx_test::list_of({okx_test::spot_btc()});
            else if (query.find("instFamily=BTC-USD") != std::string::npos)
                list = okx_test::list_of({okx_test::option("BTC-USD", "BTC-USD-240628-60000-C", "C", "60000")});
            return MockReply::text(200, okx_ok(list));
        });
        zoomex->reply("/public/v1/symbols",
                      zoomex_ok("[" + zoomex_symbol("BTCUSDT", "BTC", "USDT", "0.001", "100", "0.5") +
                                              "," + zoomex_symbol("BTCUSD", "BTC", "USD", "1", "100000", "0.5") +
                                              "]"));
        // The first answers of the spot-margin information, so that its later requests go out too.
        binance.reply("GET", "/sapi/v1/margin/allAssets", "[]");
        binance.reply("GET", "/sapi/v1/margin/account",
                      R"({"borrowEnabled":true,"marginLevel":"1","totalAssetOfBtc":"0","totalLiabilityOfBtc":"0",)"
                      R"("totalNetAssetOfBtc":"0","tradeEnabled":true,"transferEnabled":true,"userAssets":[]})");
        gate.reply("GET", "/api/v4/margin/cross/currencies", "[]");
        kucoin.reply("GET", "/api/v1/margin/account", kucoin_ok(R"({"debtRatio":"0","accounts":[]})"));
        // The OKX funding rate's first answer, so that its mark-price request goes out too.
        okx.reply("/api/v5/public/funding-rate",
                  okx_ok(R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","fundingRate":"0.0001",)"
                                       R"("fundingTime":"1000","nextFundingRate":"0","nextFundingTime":"2000"}])"));
        // OKX holds the order the cancels name: a refusal would send them on to the algo service.
        okx.reply("/api/v5/trade/cancel-order",
                  okx_ok(R"([{"ordId":"42","clOrdId":"","sCode":"0","sMsg":""}])"));
        okx.reply("/api/v5/trade/cancel-batch-orders",
                  okx_ok(R"([{"ordId":"42","clOrdId":"","sCode":"0","sMsg":""}])"));
        gmex->reply("/api/open/exchange/getMarketList",
                    gmex_market_list({"[" + gmex_market("BTC/USDT", "0.001", "30000") + "]"}));
    }

    static zv_core::ExchangeCredentials credentials(Exchange exchange) {
        const std::string secret = exchange == Exchange::ParadigmFutureSpreadDashboard ? paradigm_secret : "secret";
        return zv_core::ExchangeCredentials::create(exchange, zv_core::Environment::Mainnet, "key", secret, "pass");
    }

    /// The market's client, built once from credentials and `rest_options` through the registry.
    const zv_exchanges::client::UnifiedRestClient& client(Exchange exchange) {
        const bool kept = kept_ && !own_clients && default_settings();
        if (kept) {
            // The kept clients reach the servers by the ports they were built with.
            if (kept_->connect_to.empty()) kept_->connect_to = connect_to();
            if (kept_->connect_to != connect_to())
                throw std::logic_error("the suite's mocks are not on the servers its clients were built for");
        }
        auto& slot = (kept ? kept_->clients : clients)[exchange];
        if (!slot) {
            connector_test::ScopedEnv redirect("KORVANE_CONNECT_TO", connect_to());
            auto built =
                runner.run(zv_exchanges::client::get_unified_symbol_info(credentials(exchange), cache, rest_options));
            if (!built) throw std::runtime_error(built.error().debug());
            slot = std::move(*built);
        }
        return *slot;
    }

    /// Every mock's server, to make a whole exchange answer one way (MockHttpsServer::answer_ahead).
    std::vector<MockHttpsServer*> servers() {
        return {&binance.server(), &mexc.server(), &kucoin.server(), &gate.server(), &paradigm->server(),
                &bybit.server(),   &okx.server(),          &zoomex->server(), &gmex->server(),
                &bitmart->server()};
    }

    std::vector<std::vector<RecordedRequest>> requests_by_mock() const {
        return {binance.requests(), mexc.requests(), kucoin.requests(), gate.requests(), paradigm->requests(),
                bybit.requests(),   okx.requests(),          zoomex->requests(), gmex->requests(),
                bitmart->requests()};
    }

    std::string connect_to() {
        return binance.connect_to_text() + "," + mexc.connect_to_text() + "," + kucoin.connect_to_text() + "," +
               gate.connect_to_text() + "," + paradigm->connect_to_text() + "," +
               bybit.server().connect_to("api.bybit.com") + "," + okx.server().connect_to("aws.okx.com") + "," +
               okx.server().connect_to("www.okx.com") + "," + zoomex->connect_to_text() + "," + gmex->connect_to_text() +
               "," + bitmart->connect_to_text();
    }

private:
    static inline std::unique_ptr<KeptMarkets> kept_;
    AsyncRunner own_runner_;

    bool default_settings() const {
        const auto usual = connector_test::patient_rest_options();
        return rest_options.request_timeout == usual.request_timeout && rest_options.retry_pause == usual.retry_pause &&
               rest_options.look_up_timeout == usual.look_up_timeout &&
               rest_options.http.connect_timeout == usual.http.connect_timeout &&
               rest_options.http.body_idle_timeout == usual.http.body_idle_timeout &&
               rest_options.http.idle_timeout == usual.http.idle_timeout &&
               rest_options.http.max_idle_per_host == usual.http.max_idle_per_host &&
               rest_options.http.max_body_size == usual.http.max_body_size && !rest_options.http.connect_to &&
               !rest_options.http.clock && !rest_options.placements_clock &&
               rest_options.pace_clock == usual.pace_clock;
    }

public:
    AsyncRunner& runner = kept_ ? kept_->runner : own_runner_;
    BinanceMock binance{"key", "secret"};
    MexcMock mexc{"key", "secret"};
    KucoinMock kucoin{"key", "secret", "pass"};
    GateIoMock gate{"key", "secret"};
    std::unique_ptr<RestMock> paradigm = make_paradigm_mock("key", paradigm_secret);
    BybitMock bybit{"key", "secret"};
    OkxMock okx{"key", "secret", "pass"};
    std::unique_ptr<RestMock> zoomex =
        make_zoomex_mock("key", "secret", ZoomexMarket::Linear);
    std::unique_ptr<RestMock> gmex = make_gmex_mock("key");
    std::unique_ptr<RestMock> bitmart = make_bitmart_mock("key", "secret", "pass");
    zv_exchanges::client::SharedCache cache = kept_ ? kept_->cache : zv_exchanges::client::make_in_memory_cache(64);
    /// The settings every client is built with (set before the first client is built).
    zv_core::client::rest::RestClientOptions rest_options = connector_test::patient_rest_options();
    /// Set before the first client is built: this test's clients are built for it alone. A client
    /// remembers the orders it reported placed under each client id, and its look-up of a later
    /// placement under that id never claims one of them; a test whose look-up is to find and claim
    /// an order under a client id that an earlier test's placements were reported under builds
    /// clients of its own.
    bool own_clients = false;
    std::map<Exchange, OwnedRestClient> clients;
};

}  // namespace korvane_test
