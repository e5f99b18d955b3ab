// A market's REST client fetches its symbol information as it is built. When the exchange
// refuses that fetch, the registry's caller gets the exchange's error whole (kind and code),
// next to the same text as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/async/scheduler.hpp"
#include "exchanges/registry/dispatch.hpp"
#include "support/connector_test.hpp"
#include "support/mock_https_server.hpp"
#include "support/tls_test_ca.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace {

using namespace zv_exchanges::client;
using connector_test::ScopedEnv;
using korvane_test::MockHttpsServer;
using korvane_test::MockReply;
using korvane_test::RecordedRequest;
using zv_core::Environment;
using zv_core::Exchange;
using zv_core::ExchangeCredentials;
using Kind = zv_core::ExchangeErrorType::Kind;

// Every mainnet REST host the markets fetch their symbol information from.
const std::vector<std::string> rest_hosts{
    "api.binance.com",     "fapi.binance.com",       "dapi.binance.com",      "eapi.binance.com",
    "api.bybit.com",       "www.okx.com",            "aws.okx.com",           "api.gateio.ws",
    "fx-api.gateio.ws",    "api.kucoin.com",         "api-futures.kucoin.com", "openapi-v2.kucoin.com",
    "api.mexc.com",        "contract.mexc.com",      "api-cloud.bitmart.com", "openapi.zoomex.com",
    "api.gmex.io",         "api.fs.chat.paradigm.co", "api-cloud-v2.bitmart.com",
};

// One canned refusal together with what the registry's caller must see of it: the mock server
// sends status and body, and the test expects kind and code.
struct Refusal {
    unsigned status;
    std::string body;
    // Expected classification, which the connector has to work out from the status and the body.
    Kind kind;
    // Empty when the connector reports no numeric code, which is not the same as a code of 0.
    std::optional<std::int64_t> code;
};

// Each connector family's refusal in its own error form.
const Refusal binance_form{400, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})",
                           Kind::Authentication, -2015};
// The HTTP status is 200, so the refusal shows only in retCode; a client that looked at the status
// alone would take this for a success.
const Refusal bybit_form{200, R"({"retCode":10003,"retMsg":"API key is invalid.","result":{},"retExtInfo":{},"time":1})",
                         Kind::Authentication, 10003};
// The code arrives as the text "50113" and is expected as the number 50113.
const Refusal okx_form{200, R"({"code":"50113","msg":"Invalid Sign","data":[]})", Kind::Authentication, 50113};
// The refusal is named by a label and has no number, so no code is expected.
const Refusal gateio_form{400, R"({"label":"INVALID_KEY","message":"Invalid key"})", Kind::Authentication, std::nullopt};
// Unlike the OKX form, digits sent as text are not expected to become a code here: "400003" stays
// out of the code field.
const Refusal kucoin_form{401, R"({"code":"400003","msg":"KC-API-KEY not exists"})", Kind::Authentication, std::nullopt};
// An unclassified refusal still has to hand over its number: the kind is Unknown but the code is
// 10001.
const Refusal zoomex_form{200, R"({"ret_code":10001,"ret_msg":"params error"})", Kind::Unknown, 10001};
// Bitmart refuses in its own envelope (developer-pro.bitmart.com/en/error/).
const Refusal bitmart_form{200, R"({"code":30002,"message":"Header X-BM-KEY not found","trace":"t","data":{}})",
                           Kind::Unknown, 30002};
// This body has no code at all, so the rate-limit kind goes with the 429 status.
const Refusal limited{429, R"({"message":"Too many requests"})", Kind::RateLimit, std::nullopt};

// The map copies the forms above, so they must stay defined before it: objects in one file are
// initialised in order of definition. The MEXC markets are expected to read the Binance form.
const std::map<Exchange, Refusal> refusals{
    {Exchange::BinanceSpot, binance_form},      {Exchange::BinanceLinear, binance_form},
    {Exchange::BinanceInverse, binance_form},   {Exchange::BinanceOption, binance_form},
    {Exchange::BinanceSpotMargin, binance_form}, {Exchange::BybitSpot, bybit_form},
    {Exchange::BybitLinear, bybit_form},        {Exchange::BybitOption, bybit_form},
    {Exchange::BybitInverse, bybit_form},       {Exchange::BybitSpotMargin, bybit_form},
    {Exchange::BybitCopyTrade, limited},        {Exchange::OkxSpot, okx_form},
    {Exchange::OkxLinear, okx_form},            {Exchange::OkxInverse, okx_form},
    {Exchange::OkxOption, okx_form},            {Exchange::OkxSpotMargin, okx_form},
    {Exchange::GateIoSpot, gateio_form},        {Exchange::GateIoSpotMargin, gateio_form},
    {Exchange::GateIoLinear, gateio_form},      {Exchange::GateIoInverse, gateio_form},
    {Exchange::GateIoOption, gateio_form},      {Exchange::KucoinSpot, kucoin_form},
    {Exchange::KucoinSpotMargin, kucoin_form},  {Exchange::KucoinLinear, kucoin_form},
    {Exchange::KucoinInverse, kucoin_form},     {Exchange::MexcSpot, binance_form},
    {Exchange::MexcLinear, binance_form},       {Exchange::MexcInverse, binance_form},
    {Exchange::BitmartSpot, bitmart_form},      {Exchange::BitmartLinear, bitmart_form},
    {Exchange::BitmartInverse, bitmart_form},   {Exchange::ZoomexLinear, zoomex_form},
    {Exchange::GmexSpot, limited},              {Exchange::ParadigmFutureSpreadDashboard, limited},
};

// Runs each listed market against one mock server that stands in for all the REST hosts, and
// compares the error that comes out of the registry with the refusal that went in.
TEST(RestDispatch, AnExchangeRefusingTheSymbolFetchReachesTheCallerWithItsKindAndCode) {
    korvane_test::trust_test_ca();
    // Null until the loop sets it, so no request may reach the server earlier. It is declared
    // before the server and therefore outlives the handler that refers to it.
    const Refusal* current = nullptr;
    MockHttpsServer::Options options;
    std::vector<std::string> names = korvane_test::default_server_names();
    names.push_back("api.fs.chat.paradigm.co");  // deeper than the default wildcard reaches
    // All hosts lead to this one server, so a single certificate has to carry all their names.
    options.identity = korvane_test::test_ca().issue(names);
    // The handler captures the pointer by reference and reads it at reply time, so each market
    // gets its own refusal without a server restart. The request itself is ignored.
    MockHttpsServer server([&current](const RecordedRequest&) { return MockReply::text(current->status, current->body); },
                           options);
    std::string redirect;
    // Joins the overrides with commas and none at the front: the first host adds its entry alone,
    // the second adds a comma and its entry, giving 18 commas for 19 hosts.
    for (const std::string& host : rest_hosts) redirect += (redirect.empty() ? "" : ",") + server.connect_to(host);
    ScopedEnv to_mock("KORVANE_CONNECT_TO", redirect);

    for (const auto& [exchange, refusal] : refusals) {
        SCOPED_TRACE(zv_core::enum_name(exchange));
        // Must be set before the client is built, because building it already sends the request.
        // The map is constant, so the address stays valid.
        current = &refusal;
        // The server's request list grows over the whole loop, so arrival is judged against this
        // count and not against zero.
        const std::size_t sent_before = server.requests().size();
        // Paradigm takes only a Base64 secret.
        auto credentials = ExchangeCredentials::create(exchange, Environment::Mainnet, "key", "c2VjcmV0", "passphrase");
        // A new cache for each market keeps symbol information from an earlier round from
        // answering in place of the exchange.
        auto built = base::async::block_on(get_unified_symbol_info(credentials, make_in_memory_cache(4)));
        ASSERT_FALSE(built);
        // Shows that the market really asked the server; a failure raised before sending would
        // also leave built without a value.
        EXPECT_GT(server.requests().size(), sent_before) << "the refusal came from the exchange";
        const zv_core::ExchangeError* error = built.error().exchange_error();
        // Stops before the pointer is dereferenced, and prints the text the caller got instead.
        ASSERT_NE(error, nullptr) << built.error().to_string();
        EXPECT_EQ(error->error_type.kind(), refusal.kind) << built.error().to_string();
        // Compares two optionals, so where no code is expected a value of 0 would fail as well.
        EXPECT_EQ(error->code, refusal.code) << built.error().to_string();
        // The text is the exchange error's own, as it always read.
        EXPECT_EQ(built.error().to_string(), error->to_string());
    }
}

// A constructor's plain failure (no exchange error behind it) still passes as its text alone.
TEST(RestDispatch, APlainConstructorFailureCarriesNoExchangeError) {
    // The override text is malformed on purpose, so construction fails locally, before an exchange
    // has answered.
    ScopedEnv unreadable("KORVANE_CONNECT_TO", "not-an-override");
    auto built = base::async::block_on(
        get_unified_symbol_info(ExchangeCredentials::create(Exchange::BinanceLinear, Environment::Mainnet, "key", "s", ""),
                                make_in_memory_cache(4)));
    ASSERT_FALSE(built);
    // Null is the normal result here, so callers have to test the pointer before they use it.
    EXPECT_EQ(built.error().exchange_error(), nullptr);
}

}  // namespace
