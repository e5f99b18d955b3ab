// Rows of the record round-trip table: KuCoin and OKX.
#include <string>
#include <vector>

#include "base/json/u128.hpp"
#include "exchanges/kucoin/error.hpp"
#include "exchanges/kucoin/futures/models.hpp"
#include "exchanges/kucoin/futures/ws.hpp"
#include "exchanges/kucoin/message_builder.hpp"
#include "exchanges/kucoin/models.hpp"
#include "exchanges/kucoin/spot/models.hpp"
#include "exchanges/okx/error.hpp"
#include "exchanges/okx/models.hpp"
#include "exchanges/okx/ws_models.hpp"
#include "record_round_trip.hpp"

namespace {

namespace kucoin = zv_exchanges::kucoin;
namespace kucoin_spot = zv_exchanges::kucoin::spot::models;
namespace kucoin_futures = zv_exchanges::kucoin::futures::models;
namespace kucoin_futures_ws = zv_exchanges::kucoin::futures::ws;
namespace kucoin_bullet = zv_exchanges::kucoin::message_builder;
namespace okx = zv_exchanges::okx::models;
namespace okx_ws = zv_exchanges::okx::ws_models;

// The two exchanges' aliases reach different depths: kucoin is the exchange's whole namespace, so
// its error is kucoin::Err, while okx is the models namespace inside the exchange, so its error
// needs the full path. Spot and futures records often share a name, such as CreateOrderResult or
// Level, but they are distinct types and each needs its row. Response and Page are checked with
// one payload apiece; a new payload type is covered by adding its own row. The list has 50 of the
// table's 248 entries, and without them 198 remain, just under the test's floor of more than 200.
const korvane_test::round_trip::Rows rows({
        // KuCoin.
        RECORD(kucoin::Err),
        RECORD(kucoin::Response<kucoin_spot::CreateOrderResult>),
        RECORD(kucoin::Page<kucoin_spot::GetOrderResult>),
        RECORD(kucoin_spot::SymbolInfoResult),
        RECORD(kucoin_spot::CreateOrderResult),
        RECORD(kucoin_spot::CancelOrderResult),
        RECORD(kucoin_spot::MarginCancelOrderResult),
        RECORD(kucoin_spot::GetOrderResult),
        RECORD(kucoin_spot::CreateBatchOrderResult),
        RECORD(kucoin_spot::GetBalanceResult),
        RECORD(kucoin_spot::Level),
        RECORD(kucoin_spot::OrderBookSnapshot),
        RECORD(kucoin_spot::MarginInfo),
        RECORD(kucoin_spot::MarginAccountInfo),
        RECORD(kucoin_spot::InterestRateData),
        RECORD(kucoin_futures::SymbolInfoResult),
        RECORD(kucoin_futures::CreateOrderResult),
        RECORD(kucoin_futures::CancelOrderResult),
        RECORD(kucoin_futures::GetOrderResult),
        RECORD(kucoin_futures::GetBalanceResult),
        RECORD(kucoin_futures::Level),
        RECORD(kucoin_futures::OrderBookSnapshot),
        RECORD(kucoin_futures_ws::Response),
        RECORD(kucoin_futures_ws::PositionData),
        RECORD(kucoin_bullet::KucoinInstanceServer),
        RECORD(kucoin_bullet::KucoinBulletData),
        RECORD(kucoin_bullet::KucoinBulletResponse),

        // OKX.
        RECORD(zv_exchanges::okx::Error),
        RECORD(okx::Response<okx::CreateOrderResult>),
        RECORD(okx::SymbolInfoResult),
        RECORD(okx::CreateOrderResult),
        RECORD(okx::CreateBatchOrderResult),
        RECORD(okx::ReplaceOrderResult),
        RECORD(okx::ReplaceBatchOrderResult),
        RECORD(okx::CancelOrderResult),
        RECORD(okx::CancelBatchOrderResult),
        RECORD(okx::GetOrderResult),
        RECORD(okx::BalanceDetailsResult),
        RECORD(okx::GetBalanceResult),
        RECORD(okx::Level),
        RECORD(okx::OrderBookSnapShotData),
        RECORD(okx::MarkPriceData),
        RECORD(okx::FundingRateData),
        RECORD(okx::BasicInfo),
        RECORD(okx::InterestInfo),
        RECORD(okx::BorrowInfo),
        RECORD(okx_ws::CloseOrderAlgo),
        RECORD(okx_ws::Position),
        RECORD(okx_ws::PrivateResponseArg),
        RECORD(okx_ws::PrivateWsResponse),
});

}  // namespace
