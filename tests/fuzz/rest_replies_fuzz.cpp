// Exchange REST replies: every exchange's classification of a response (status rules, then its
// error-body mapper), and reply records read as the clients read them. The first input byte picks
// the reader; error readers take the status from the next two bytes. The readers of Binance,
// Gate.io, KuCoin, MEXC and Bitmart records are in rest_replies/.
#include <cstdint>
#include <string>
#include <vector>

#include "exchanges/binance/error.hpp"
#include "exchanges/bybit/copy_trade/rest/models.hpp"
#include "exchanges/bybit/error.hpp"
#include "exchanges/bybit/models.hpp"
#include "exchanges/gateio/error.hpp"
#include "exchanges/gmex/spot/rest/models.hpp"
#include "exchanges/kucoin/error.hpp"
#include "exchanges/kucoin/message_builder.hpp"
#include "exchanges/okx/error.hpp"
#include "exchanges/okx/models.hpp"
#include "exchanges/paradigm/models.hpp"
#include "exchanges/shared/unexpected_status.hpp"
#include "exchanges/zoomex/error.hpp"
#include "exchanges/zoomex/linear/rest/models.hpp"
#include "fuzz_support.hpp"
#include "rest_replies/rest_replies.hpp"
#include "zv_core/client/rest/error_handler.hpp"

namespace {

using zv_core::Exchange;

// "<status: 2 bytes><exchange: 1 byte><body>" through the handler of `Mapper`.
template <class Mapper>
void classify(std::string_view text) {
    if (text.size() < 3) return;
    zv_core::client::rest::RestResponse response;
    response.status = static_cast<std::uint16_t>((static_cast<unsigned char>(text[0]) << 8) |
                                                 static_cast<unsigned char>(text[1]));
    const auto exchanges = zv_core::all_exchanges();
    const Exchange exchange = exchanges[static_cast<unsigned char>(text[2]) % exchanges.size()];
    response.content = std::string(text.substr(3));
    for (bool allow_empty_body : {false, true}) {
        zv_core::client::rest::ExchangeErrorHandler<Mapper> handler(allow_empty_body, "fuzz", exchange);
        auto error = zv_core::client::rest::map_error_response(handler, response, "params", "request-id");
        if (error) (void)error->to_string();
    }
}

namespace bybit = zv_exchanges::bybit::models;
namespace copy = zv_exchanges::bybit::copy_trade::rest::models;
namespace okx = zv_exchanges::okx::models;
namespace gmex = zv_exchanges::gmex::spot::rest::models;
namespace paradigm = zv_exchanges::paradigm::models;
namespace zoomex = zv_exchanges::zoomex::linear::rest::models;
using korvane_fuzz::reader;

constexpr korvane_fuzz::Reader readers[] = {
    {"Binance errors", classify<zv_exchanges::binance::ErrorMapper>},
    {"Binance client errors", classify<zv_exchanges::binance::ClientErrorMapper>},
    {"Binance-form errors", classify<zv_exchanges::binance::MsgCodeErrorMapper>},
    {"Bybit errors", classify<zv_exchanges::bybit::ErrorMapper>},
    {"Bybit spot errors", classify<zv_exchanges::bybit::SpotErrorMapper>},
    {"Gate.io futures errors", classify<zv_exchanges::gateio::FuturesErrorMapper>},
    {"Gate.io spot errors", classify<zv_exchanges::gateio::SpotErrorMapper>},
    {"KuCoin errors", classify<zv_exchanges::kucoin::ErrorMapper>},
    {"OKX errors", classify<zv_exchanges::okx::ErrorMapper>},
    {"Zoomex errors", classify<zv_exchanges::zoomex::ErrorMapper>},
    {"unexpected statuses", classify<zv_exchanges::UnexpectedStatusMapper>},
    reader<bybit::Response<bybit::CreateOrderResult>>("Bybit create"),
    reader<bybit::Response<bybit::ReplaceOrderResult>>("Bybit replace"),
    reader<bybit::Response<bybit::CancelOrderResult>>("Bybit cancel"),
    reader<bybit::Response<bybit::GetOrderResult>>("Bybit orders"),
    reader<bybit::Response<bybit::GetPositionResult>>("Bybit positions"),
    reader<bybit::Response<bybit::GetBalanceResult>>("Bybit balance"),
    reader<bybit::Response<bybit::GetFundingRateResult>>("Bybit funding"),
    reader<bybit::Response<bybit::CreateBatchOrderInfo>>("Bybit batch create"),
    reader<bybit::Response<bybit::CancelBatchOrderInfo>>("Bybit batch cancel"),
    reader<bybit::Response<bybit::ReplaceBatchOrderInfo>>("Bybit batch replace"),
    reader<bybit::Response<bybit::CollateralInfoList>>("Bybit collateral"),
    reader<copy::Response<copy::CreateOrderResult>>("Bybit copy create"),
    reader<copy::Response<copy::GetPositionResult>>("Bybit copy positions"),
    reader<copy::Response<copy::GetBalanceResult>>("Bybit copy balance"),
    reader<okx::Response<okx::CreateOrderResult>>("OKX create"),
    reader<okx::Response<okx::GetOrderResult>>("OKX orders"),
    reader<okx::Response<okx::GetBalanceResult>>("OKX balance"),
    reader<okx::Response<okx::SymbolInfoResult>>("OKX instruments"),
    reader<okx::Response<okx::OrderBookSnapShotData>>("OKX book"),
    reader<okx::Response<okx::FundingRateData>>("OKX funding"),
    reader<okx::Response<okx::CancelBatchOrderResult>>("OKX batch cancel"),
    reader<gmex::CreateOrderResult>("GMEX create"),
    reader<gmex::OpenOrderResult>("GMEX orders"),
    reader<gmex::SymbolInfoResponse>("GMEX symbols"),
    reader<paradigm::Strategies>("Paradigm strategies"),
    reader<paradigm::GetOrderResult>("Paradigm orders"),
    reader<paradigm::OrderBookSnapshot>("Paradigm book"),
    reader<zoomex::SymbolList>("Zoomex symbols"),
    reader<zv_exchanges::kucoin::message_builder::KucoinBulletResponse>("KuCoin bullet"),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<korvane_fuzz::Reader> all = [] {
        std::vector<korvane_fuzz::Reader> out(std::begin(readers), std::end(readers));
        namespace tables = korvane_fuzz::rest_replies;
        for (auto table : {tables::binance_readers(), tables::gateio_readers(), tables::kucoin_readers(),
                           tables::venue_readers()})
            out.insert(out.end(), table.begin(), table.end());
        return out;
    }();
    auto [index, rest] = korvane_fuzz::pick(data, size, all.size());
    all[index].read(rest);
    return 0;
}
