// Rows of the record round-trip table: Bybit (REST, copy trading, the private stream).
#include <string>
#include <vector>

#include "exchanges/bybit/copy_trade/rest/models.hpp"
#include "exchanges/bybit/error.hpp"
#include "exchanges/bybit/models.hpp"
#include "exchanges/bybit/ws/stream_models.hpp"
#include "record_round_trip.hpp"

namespace {

namespace bybit = zv_exchanges::bybit::models;
namespace bybit_copy = zv_exchanges::bybit::copy_trade::rest::models;

// The alias bybit above stands for the models namespace, which explains two spellings here. The
// error record lives outside models and is written with its full path, and the stream records need
// the leading :: because plain bybit::ws would be looked up inside models. Response is a template,
// so its row names a concrete payload, and that payload also has its own row: a failure prints the
// row's name, which tells a broken envelope from a broken payload. These are 54 entries; without
// them 194 of the 248 remain, below the test's floor.
const korvane_test::round_trip::Rows rows({
        // Bybit.
        RECORD(zv_exchanges::bybit::Error),
        RECORD(bybit::Response<bybit::CreateOrderResult>),
        RECORD(bybit::PrivateWsResponse),
        RECORD(bybit::CreateOrderResult),
        RECORD(bybit::ReplaceOrderResult),
        RECORD(bybit::CancelOrderResult),
        RECORD(bybit::GetCollateralInfo),
        RECORD(bybit::CollateralInfoList),
        RECORD(bybit::GetOrderData),
        RECORD(bybit::GetOrderResult),
        RECORD(bybit::Position),
        RECORD(bybit::PositionInfo),
        RECORD(bybit::GetPositionResult),
        RECORD(bybit::GetLinearLeverageFilter),
        RECORD(bybit::GetLinearPriceFilter),
        RECORD(bybit::GetOptionPriceFilter),
        RECORD(bybit::GetLinearLotSizeFilter),
        RECORD(bybit::GetOptionLotSizeFilter),
        RECORD(bybit::GetFuturesSymbolData),
        RECORD(bybit::GetFuturesSymbolResult),
        RECORD(bybit::GetSpotLotSizeFilter),
        RECORD(bybit::GetSpotPriceFilter),
        RECORD(bybit::GetSpotSymbolData),
        RECORD(bybit::GetSpotSymbolResult),
        RECORD(bybit::GetOptionSymbolData),
        RECORD(bybit::GetOptionSymbolResult),
        RECORD(bybit::Level),
        RECORD(bybit::OrderBookSnapShotData),
        RECORD(bybit::GetBalanceData),
        RECORD(bybit::GetBalanceFullData),
        RECORD(bybit::GetBalanceResult),
        RECORD(bybit::RecentFundingRate),
        RECORD(bybit::GetFundingRateResult),
        RECORD(bybit::CreateBatchOrderResult),
        RECORD(bybit::ReplaceBatchOrderResult),
        RECORD(bybit::CancelBatchOrderResult),
        RECORD(bybit::CreateBatchOrderInfo),
        RECORD(bybit::ReplaceBatchOrderInfo),
        RECORD(bybit::CancelBatchOrderInfo),
        RECORD(bybit_copy::Response<bybit_copy::CreateOrderResult>),
        RECORD(bybit_copy::GetLinearLeverageFilter),
        RECORD(bybit_copy::GetLinearLotSizeFilter),
        RECORD(bybit_copy::GetFuturesSymbolData),
        RECORD(bybit_copy::GetFuturesSymbolResult),
        RECORD(bybit_copy::CreateOrderResult),
        RECORD(bybit_copy::CloseOrderResult),
        RECORD(bybit_copy::CancelOrderResult),
        RECORD(bybit_copy::GetOrderData),
        RECORD(bybit_copy::GetOrderResult),
        RECORD(bybit_copy::PositionInfo),
        RECORD(bybit_copy::GetPositionResult),
        RECORD(bybit_copy::GetBalanceResult),
        RECORD(::bybit::ws::Order),
        RECORD(::bybit::ws::Execution),
});

}  // namespace
