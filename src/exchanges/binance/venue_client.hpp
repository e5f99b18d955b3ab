#pragma once
// The construction of a REST client of an exchange that signs the Binance way but keeps its
// own module (hosts, client ids, cache keys, headers builder): the client core, then the
// market's symbol list from the shared cache, or fetched and stored there.
//
// `Venue` names the exchange's module:
//   using ApiType; using RestClient; using HeadersBuilder; using ErrorHandler;
//   static std::string client_id(ApiType);
//   static base::Outcome<std::string> host(ApiType, zv_core::Environment, Channel);
//   static base::Outcome<std::string> cache_key(ApiType, zv_core::Environment, Channel, std::string_view);
#include <optional>
#include <string>
#include <string_view>

#include "exchanges/binance/rest_client.hpp"

namespace zv_exchanges::binance {

/// The fixed facts of one market's REST client.
template <class ApiTypeT>
struct VenueMarketSpec {
    ApiTypeT api_type;
    zv_core::Exchange exchange;
    std::string_view log_target;
    std::string_view exchange_info_path;
    // The exchange whose status rules the error handler applies, when not the market's own:
    // MEXC spot answers a ban with Binance's 418, and a caller must back off on it.
    std::optional<zv_core::Exchange> status_rules_of{};
};

/// The client core, and no request made; an environment without a host is refused here.
template <class Venue>
base::Outcome<BasicClientCore<typename Venue::RestClient>> make_venue_core(
    const VenueMarketSpec<typename Venue::ApiType>& spec, ClientInputs& inputs) {
    auto found = Venue::host(spec.api_type, inputs.environment, Channel::Rest);
    if (!found) return base::fail(std::move(found).error());
    std::string id = inputs.client_id ? std::move(*inputs.client_id) : Venue::client_id(spec.api_type);
    typename Venue::ErrorHandler handler(false, id, spec.status_rules_of.value_or(spec.exchange));
    signing::HmacKey rkey(signing::HmacKey::Digest::Sha256, inputs.api_secret);
    typename Venue::HeadersBuilder signer(spec.api_type, std::move(inputs.api_key), inputs.api_secret,
                                          inputs.recv_window.value_or(default_recv_window));
    inputs.api_secret.clear();
    auto rest_client = Venue::RestClient::create(std::move(handler), std::move(signer), std::move(inputs.options));
    if (!rest_client) return base::fail(std::move(rest_client).error());
    return BasicClientCore<typename Venue::RestClient>(std::move(*rest_client), std::move(*found), std::move(id),
                                                       std::move(rkey), spec.exchange, spec.log_target);
}

/// The core, then the market's symbol list under its cache key (fetched unsigned from
/// `exchange_info_path` and stored when missing).
template <class Venue, class ExchangeInfo>
Task<BuildResult<Constructed<ExchangeInfo, BasicClientCore<typename Venue::RestClient>>>> construct_venue(
    const VenueMarketSpec<typename Venue::ApiType>& spec, ClientInputs inputs) {
    using Core = BasicClientCore<typename Venue::RestClient>;
    auto core = make_venue_core<Venue>(spec, inputs);
    if (!core) co_return base::fail(std::move(core).error());
    auto key = Venue::cache_key(spec.api_type, inputs.environment, Channel::Rest, "symbol_info");
    if (!key) co_return base::fail(std::move(key).error());
    auto info = co_await cached_exchange_info<ExchangeInfo>(*core, inputs.cache, std::move(*key),
                                                            spec.exchange_info_path);
    if (!info) co_return base::fail(std::move(info).error());
    co_return Constructed<ExchangeInfo, Core>{std::move(*core), std::move(*info)};
}

}  // namespace zv_exchanges::binance
