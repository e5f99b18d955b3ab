#pragma once
// What the Bitmart REST clients share: the Binance client core over Bitmart's headers builder and
// error mapping, and the one construction path of the shared Binance-style venue code.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "exchanges/binance/venue_client.hpp"
#include "exchanges/bitmart/mod.hpp"
#include "exchanges/bitmart/models.hpp"

namespace zv_exchanges::bitmart {

using binance::ClientInputs;
using binance::HttpMethod;
using binance::LogLevel;
using binance::OperationError;
using binance::Result;
using binance::Signing;
using binance::Task;
using ClientCore = binance::BasicClientCore<RestClient>;
using MarketSpec = binance::VenueMarketSpec<ApiType>;

/// Bitmart's module as the shared venue construction reads it.
struct Venue {
    using ApiType = bitmart::ApiType;
    using RestClient = bitmart::RestClient;
    using HeadersBuilder = HeadersBuilderBitmart;
    using ErrorHandler = bitmart::ErrorHandler;
    static std::string client_id(ApiType api_type) { return bitmart::client_id(api_type); }
    static base::Outcome<std::string> host(ApiType api_type, zv_core::Environment environment, Channel channel) {
        return bitmart::host(api_type, environment, channel);
    }
    static base::Outcome<std::string> cache_key(ApiType api_type, zv_core::Environment environment, Channel channel,
                                                std::string_view name) {
        return bitmart::cache_key(api_type, environment, channel, name);
    }
};

/// Every operation of a Bitmart client checks a number it sends: the exchange cannot take
/// "inf" or "nan", so such an amount is refused before anything is sent.
inline Result<std::string> finite_number_text(double value, std::string_view what) {
    if (!std::isfinite(value))
        return base::fail(OperationError("The " + std::string(what) + " is invalid: " + binance::debug_number(value)));
    return binance::number_text(value);
}

/// The order book of every Bitmart market: GET <path>, unsigned, "symbol" the pair's exchange
/// symbol, "limit" from the extras (sent unchecked) or the market's deepest level.
Task<Result<zv_core::UnifiedOrderBook>> order_book(const ClientCore& core, std::string_view path,
                                                   zv_core::CurrencyPair pair,
                                                   std::optional<zv_core::ExtraParams> extra_params);

}  // namespace zv_exchanges::bitmart
