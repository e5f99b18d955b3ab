// Rows of the record round-trip table: Gate.io.
#include <string>
#include <vector>

#include "exchanges/gateio/account_records.hpp"
#include "exchanges/gateio/error.hpp"
#include "exchanges/gateio/futures_client.hpp"
#include "exchanges/gateio/option/rest/client.hpp"
#include "exchanges/gateio/order_records.hpp"
#include "exchanges/gateio/rest.hpp"
#include "exchanges/gateio/spot_client.hpp"
#include "exchanges/gateio/ws/private_client.hpp"
#include "record_round_trip.hpp"

namespace {

namespace gateio = zv_exchanges::gateio;
namespace gateio_inverse = zv_exchanges::gateio::inverse::rest::models;
namespace gateio_option = zv_exchanges::gateio::option::rest;
namespace gateio_ws = zv_exchanges::gateio::ws;
using zv_exchanges::gateio::OrderAnswer;

// Each set of template arguments makes a separate type with its own written form, so one row
// covers one instantiation and a new OrderAnswer or flag value needs a row of its own. Futures
// orders show this: Create is listed with both false and true, while Replace, Get and Cancel are
// listed with false. RECORD takes such a type without extra parentheses although the preprocessor
// splits it at the comma, so the macro has to accept a variable number of arguments. The stream
// positions appear alone and inside StreamResponse, which lets the printed row name separate a
// payload fault from an envelope fault.
const korvane_test::round_trip::Rows rows({
        // Gate.io.
        RECORD(gateio::Err),
        RECORD(gateio::BalanceInfoResult),
        RECORD(gateio::CrossMarginBalances<gateio::FuturesAccountName>),
        RECORD(gateio::CrossMarginBalances<gateio::SpotAccountName>),
        RECORD(gateio::MarginBalancesInfo),
        RECORD(gateio::CrossMarginAccountInfo),
        RECORD(gateio_inverse::BalanceHistory),
        RECORD(gateio_inverse::BalanceResultResponse),
        RECORD(gateio::Contract),
        RECORD(gateio::BookLevel),
        RECORD(gateio::FuturesOrderBook),
        RECORD(gateio::FuturesOrderResult<OrderAnswer::Create, false>),
        RECORD(gateio::FuturesOrderResult<OrderAnswer::Create, true>),
        RECORD(gateio::FuturesOrderResult<OrderAnswer::Replace, false>),
        RECORD(gateio::FuturesOrderResult<OrderAnswer::Get, false>),
        RECORD(gateio::FuturesOrderResult<OrderAnswer::Cancel, false>),
        RECORD(gateio::OptionOrderResult<OrderAnswer::Create>),
        RECORD(gateio::OptionOrderResult<OrderAnswer::Get>),
        RECORD(gateio::OptionOrderResult<OrderAnswer::Cancel>),
        RECORD(gateio::SpotOrderResult<OrderAnswer::Create>),
        RECORD(gateio::SpotOrderResult<OrderAnswer::Replace>),
        RECORD(gateio::SpotOrderResult<OrderAnswer::Get>),
        RECORD(gateio::SpotOrderResult<OrderAnswer::Cancel>),
        RECORD(gateio::CancelBatchOrderResult),
        RECORD(gateio::FuturesPosition),
        RECORD(gateio::CurrencyPairInfo),
        RECORD(gateio::SpotLevel),
        RECORD(gateio::SpotBook),
        RECORD(gateio::MarginCurrency),
        RECORD(gateio_option::OptionContract),
        RECORD(gateio_option::PositionCloseOrder),
        RECORD(gateio_option::OptionPosition),
        RECORD(gateio_ws::FuturesStreamPosition),
        RECORD(gateio_ws::OptionStreamPosition),
        RECORD(gateio_ws::StreamResponse<gateio_ws::FuturesStreamPosition>),
        RECORD(gateio_ws::StreamResponse<gateio_ws::OptionStreamPosition>),
});

}  // namespace
