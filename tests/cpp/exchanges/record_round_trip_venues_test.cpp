// Rows of the record round-trip table: GMEX, Paradigm, the generic venue and Zoomex.
#include <string>
#include <vector>

#include "exchanges/gmex/spot/rest/models.hpp"
#include "exchanges/paradigm/models.hpp"
#include "exchanges/venue/models.hpp"
#include "exchanges/zoomex/error.hpp"
#include "exchanges/zoomex/inverse/rest/models.hpp"
#include "exchanges/zoomex/linear/rest/models.hpp"
#include "exchanges/zoomex/models.hpp"
#include "record_round_trip.hpp"

namespace {

namespace gmex = zv_exchanges::gmex::spot::rest::models;
namespace paradigm = zv_exchanges::paradigm::models;
namespace venue = zv_exchanges::venue::models;
namespace zoomex = zv_exchanges::zoomex;
namespace zoomex_linear = zv_exchanges::zoomex::linear::rest::models;
namespace zoomex_inverse = zv_exchanges::zoomex::inverse::rest::models;

// Request records such as gmex::CreateOrderReq stand beside the answers, because the check applies
// to a record that is both written and read, whichever way it travels. The linear and inverse
// Zoomex records carry the same names in two namespaces; they are separate types, so a change to
// one market's filters or orders is caught just by that market's row. Containers and their parts
// are both listed, for example Strategies with Leg, so the row name printed with a failure points
// at the innermost record that breaks. The name rows can repeat across these files because the
// unnamed namespace gives it internal linkage.
const korvane_test::round_trip::Rows rows({
        // GMEX.
        RECORD(gmex::SymbolInfoResult),
        RECORD(gmex::SymbolInfoData),
        RECORD(gmex::SymbolInfoResponse),
        RECORD(gmex::CreateOrderReq),
        RECORD(gmex::CancelOrderReq),
        RECORD(gmex::CancelOrderReqClientOrderId),
        RECORD(gmex::CreateOrderResult),
        RECORD(gmex::CancelOrderResult),
        RECORD(gmex::OpenOrderDataResult),
        RECORD(gmex::OpenOrderData),
        RECORD(gmex::OpenOrderResult),

        // Paradigm.
        RECORD(paradigm::Leg),
        RECORD(paradigm::StrategiesResult),
        RECORD(paradigm::Strategies),
        RECORD(paradigm::OrderEvent),
        // Left out: the order answers' written form (the `orig` of an order response) carries
        // price and amount_decimal as JSON numbers, and their reader takes decimal text only.
        RECORD(paradigm::OrderResult),
        RECORD(paradigm::GetOrderResult),
        RECORD(paradigm::Level),
        RECORD(paradigm::OrderBookSnapshot),

        // The generic venue and Zoomex.
        RECORD(venue::OrderBookSnapshot),
        RECORD(zoomex::Error),
        RECORD(zoomex::CancelOrderResult),
        RECORD(zoomex::LeverageFilter),
        RECORD(zoomex::GetBalanceResult),
        RECORD(zoomex::Response<zoomex::GetBalanceResult>),
        RECORD(zoomex_linear::PriceFilter),
        RECORD(zoomex_linear::LotSizeFilter),
        RECORD(zoomex_linear::SymbolInfoResult),
        RECORD(zoomex_linear::CreateOrderResult),
        RECORD(zoomex_linear::GetOrderResultData),
        RECORD(zoomex_linear::GetOrderResult),
        RECORD(zoomex_inverse::PriceFilter),
        RECORD(zoomex_inverse::LotSizeFilter),
        RECORD(zoomex_inverse::SymbolInfoResult),
        RECORD(zoomex_inverse::CreateOrderResult),
        RECORD(zoomex_inverse::GetOrderResultData),
        RECORD(zoomex_inverse::GetOrderResult),
});

}  // namespace
