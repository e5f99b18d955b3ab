// Rows of the record round-trip table: Binance (every market), and MEXC and Bitmart.
#include <string>
#include <vector>

#include "exchanges/binance/error.hpp"
#include "exchanges/binance/inverse/rest/models.hpp"
#include "exchanges/binance/linear/rest/models.hpp"
#include "exchanges/binance/models.hpp"
#include "exchanges/binance/option/rest/models.hpp"
#include "exchanges/binance/option/ws/models.hpp"
#include "exchanges/binance/rest_client.hpp"
#include "exchanges/binance/spot/rest/models.hpp"
#include "exchanges/binance/spotmargin/rest/models.hpp"
#include "exchanges/bitmart/futures/rest/models.hpp"
#include "exchanges/bitmart/spot/rest/models.hpp"
#include "exchanges/mexc/contract/rest/models.hpp"
#include "exchanges/mexc/spot/rest/models.hpp"
#include "record_round_trip.hpp"

namespace {

namespace bn = zv_exchanges::binance;
namespace bn_models = zv_exchanges::binance::models;
namespace bn_spot = zv_exchanges::binance::spot::rest::models;
namespace bn_margin = zv_exchanges::binance::spotmargin::rest::models;
namespace bn_linear = zv_exchanges::binance::linear::rest::models;
namespace bn_inverse = zv_exchanges::binance::inverse::rest::models;
namespace bn_option = zv_exchanges::binance::option::rest::models;
namespace bn_option_ws = zv_exchanges::binance::option::ws::private_::models;
namespace bitmart_spot = zv_exchanges::bitmart::spot::rest::models;
namespace bitmart_futures = zv_exchanges::bitmart::futures::rest::models;
namespace mexc_spot = zv_exchanges::mexc::spot::rest::models;
namespace mexc_contract = zv_exchanges::mexc::contract::rest::models;

// Built during static initialisation, so the entries are in place when the test body in
// record_round_trip_test.cpp walks rows(). The list has 67 of the table's 248 entries; without
// them 181 remain and the test's floor of more than 200 fails. A sample list stands in its own
// parentheses because the preprocessor would otherwise split the macro's arguments at the commas
// inside the braces. Adjacent raw literals join into one JSON text, so the comma between samples
// matters: dropping it would merge two documents into one. The margin account needs two samples
// because one object shows just one of its two transfer forms.
const korvane_test::round_trip::Rows rows({
        // Binance, every market.
        RECORD(bn::Error),
        RECORD(bn_models::EventPositionSide),
        RECORD(bn_models::PositionRisk),
        RECORD(bn_models::EventBalance),
        RECORD(bn_models::EventPosition),
        RECORD(bn_models::AccountUpdateDataEvent),
        RECORD(bn_models::AccountUpdateEvent),
        RECORD(bn_models::Level),
        RECORD(bn_models::OrderBookSnapshot),
        RECORD(bn_spot::SymbolData),
        RECORD(bn_spot::SymbolInfoResult),
        RECORD(bn_spot::CreateOrderResult),
        RECORD(bn_spot::GetOrderResult),
        RECORD(bn_spot::CancelOrderResult),
        RECORD(bn_spot::NetworkList),
        RECORD(bn_spot::GetBalanceResult),
        RECORD(bn_margin::CreateOrderResult),
        RECORD(bn_margin::GetOrderResult),
        RECORD(bn_margin::CancelOrderResult),
        RECORD(bn_margin::UserAsset),
        // Either "transferEnabled" or both directions.
        RECORD_FROM_SAMPLES(
            (std::vector<std::string>{
                R"({"borrowEnabled":true,"marginLevel":"11.5","totalAssetOfBtc":"6.8","totalLiabilityOfBtc":"0.5",)"
                R"("totalNetAssetOfBtc":"6.3","tradeEnabled":true,"transferEnabled":true,"userAssets":[{"asset":"BTC",)"
                R"("borrowed":"0.00000000","free":"0.00499500","interest":"0.00000001","locked":"0.1","netAsset":"0.0049"}]})",
                R"({"borrowEnabled":false,"marginLevel":"999","totalAssetOfBtc":"0","totalLiabilityOfBtc":"0",)"
                R"("totalNetAssetOfBtc":"0","tradeEnabled":false,"transferInEnabled":true,"transferOutEnabled":false,)"
                R"("userAssets":[]})"}),
            bn_margin::MarginAccountInfo),
        RECORD_WITH((std::vector<std::string>{R"(["","4"])", R"({"asset":"BTC","nextHourlyInterestRate":"0.00000571"})"}),
                    bn_margin::HourlyInterestRate),
        RECORD(bn_margin::MarginAssetInfo),
        RECORD(bn_linear::RateLimits),
        RECORD(bn_linear::AssetsData),
        RECORD(bn_linear::SymbolData),
        RECORD(bn_linear::SymbolInfoResult),
        RECORD(bn_linear::CreateOrderResult),
        RECORD(bn_linear::GetOrderResult),
        RECORD(bn_linear::CancelOrderResult),
        RECORD(bn_linear::ReplaceOrderResult),
        RECORD(bn_linear::FundingRateData),
        RECORD(bn_linear::AssetData),
        RECORD(bn_linear::PositionData),
        RECORD(bn_linear::GetBalanceResult),
        RECORD(bn_inverse::SymbolData),
        RECORD(bn_inverse::SymbolInfoResult),
        RECORD(bn_inverse::CreateOrderResult),
        RECORD(bn_inverse::GetOrderResult),
        RECORD(bn_inverse::CancelOrderResult),
        RECORD(bn_inverse::ReplaceOrderResult),
        RECORD(bn_inverse::FundingRateData),
        RECORD(bn_inverse::AssetData),
        RECORD(bn_inverse::PositionData),
        RECORD(bn_inverse::GetBalanceResult),
        RECORD(bn_option::ContractData),
        RECORD(bn_option::AssetsData),
        RECORD(bn_option::SymbolData),
        RECORD(bn_option::SymbolInfoResult),
        RECORD(bn_option::CreateOrderResult),
        RECORD(bn_option::GetOrderResult),
        RECORD(bn_option::CancelOrderResult),
        RECORD(bn_option::PositionRisk),
        RECORD(bn_option_ws::AccountInfoUpdate),
        RECORD(bn_option_ws::OptionDataUpdate),
        RECORD(bn_option_ws::PositionInfoUpdate),
        RECORD(bn_option_ws::AccountUpdate),

        // MEXC and Bitmart.
        RECORD(mexc_spot::SymbolData),
        RECORD(mexc_spot::SymbolInfoResult),
        RECORD(mexc_contract::SymbolInfoResult),
        RECORD(mexc_contract::Response),
        RECORD(bitmart_spot::SymbolInfoResult),
        RECORD(bitmart_spot::SymbolInfoResultData),
        RECORD(bitmart_spot::Response),
        RECORD(bitmart_futures::SymbolInfoResult),
        RECORD(bitmart_futures::SymbolInfoResultData),
        RECORD(bitmart_futures::Response),
});

}  // namespace
