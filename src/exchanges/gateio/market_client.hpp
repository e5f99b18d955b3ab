#pragma once
// What every Gate.io market client (futures, spot, option) holds and does alike: the signed REST
// client of its market, its host and id, its records by name with their unified form (loaded
// once and never changed after), the sending of one request under the market's log target, and
// its debug text.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/text/debug.hpp"
#include "exchanges/gateio/rest.hpp"
#include "zv_core/client/rest/account_pace.hpp"

namespace zv_exchanges::gateio {

/// The user id that the linear-futures and option clients carry: one fixed value, not learned from
/// the exchange, that no operation reads (the futures account answer gives the real one).
inline constexpr std::uint64_t fixed_user_id = 0;

template <class Mapper, class Record>
class MarketClientBase {
public:
    using RestClient = GateIoRestClient<Mapper>;

    MarketClientBase(MarketClientBase&&) noexcept = default;

    const std::string& base_url() const { return base_url_; }
    const std::string& client_id() const { return client_id_; }
    const RestClient& rest_client() const { return rest_client_; }
    /// The pace the market's requests to an endpoint Gate.io limits take their turns by: its
    /// account's (account_pace_of), shared with every other Gate.io client of the key.
    zv_core::client::rest::RequestPace& request_pace() const { return *pace_; }

protected:
    /// `market_headers`: what every request of the market carries beside its own.
    MarketClientBase(std::string_view log_target, RestClient rest_client,
                     std::shared_ptr<zv_core::client::rest::RequestPace> pace, std::string base_url,
                     std::string client_id, std::map<std::string, Record> symbol_info,
                     SymbolInfoMap unified_symbol_info,
                     std::optional<zv_core::client::rest::ExtraHeaders> market_headers = std::nullopt)
        : log_target_(log_target),
          rest_client_(std::move(rest_client)),
          pace_(std::move(pace)),
          base_url_(std::move(base_url)),
          client_id_(std::move(client_id)),
          symbol_info_(std::move(symbol_info)),
          unified_symbol_info_(std::move(unified_symbol_info)),
          market_headers_(std::move(market_headers)) {}

    /// The pace of the Gate.io account of `api_key`, on the clock of `options`: Gate.io counts a
    /// private endpoint's requests per UID, whichever market asks (spot and spot margin both list
    /// at /spot/orders), so every Gate.io client of one key takes its turns by one pace.
    static std::shared_ptr<zv_core::client::rest::RequestPace> account_pace_of(
        std::string_view api_key, const zv_core::client::rest::RestClientOptions& options) {
        return zv_core::client::rest::account_pace("Gate.io", api_key, options.pace_clock);
    }

    /// The signed REST client of market `exchange` on API `api`, its errors read by Mapper.
    static base::Outcome<RestClient> make_rest_client(ApiType api, zv_core::Exchange exchange, const std::string& id,
                                                      std::string api_key, const std::string& api_secret,
                                                      std::optional<std::uint64_t> recv_window,
                                                      zv_core::client::rest::RestClientOptions options) {
        zv_core::client::rest::ExchangeErrorHandler<Mapper> handler(false, id, exchange);
        HeadersBuilderGateIo signer(api, std::move(api_key), api_secret, recv_window.value_or(default_recv_window));
        return RestClient::create(std::move(handler), std::move(signer), std::move(options));
    }

    /// Sends one request to the market's host (see send_request), with the market's headers.
    Task<Result<zv_core::client::rest::RestResponse>> send(HttpMethod method, std::string path,
                                                           std::optional<QueryParams> query,
                                                           std::optional<base::json::Value> body,
                                                           std::string_view operation, std::string description) const {
        co_return co_await send_request(rest_client_, log_target_, method, base_url_, path, std::move(query),
                                        std::move(body), operation, std::move(description), market_headers_);
    }

    /// One contract by its name, GET `contract_path` + name: none when Gate.io answers that it
    /// lists no such contract ("CONTRACT_NOT_FOUND").
    Task<Result<std::optional<Record>>> request_contract(std::string_view contract_path, std::string name) const {
        auto response = co_await send(HttpMethod::Get, std::string(contract_path) + encode_path_segment(name),
                                      std::nullopt, std::nullopt, "get_contract", "Get contract");
        if (!response) {
            const zv_core::ExchangeError* refusal = response.error().exchange_error();
            if (refusal != nullptr && refusal->message == "CONTRACT_NOT_FOUND") co_return std::optional<Record>();
            co_return base::fail(std::move(response).error());
        }
        auto record = read_answer<Record>(response->content, "Unable to parse contract: ");
        if (!record) co_return base::fail(std::move(record).error());
        co_return std::optional<Record>(std::move(*record));
    }

    /// Converts one futures or option order record of market `exchange` against its symbols.
    auto order_converter(zv_core::Exchange exchange, bool reduce_only_from_request_key = false) const {
        return [this, exchange, reduce_only_from_request_key](const auto& record) {
            return futures_order_to_unified(record, unified_symbol_info_, exchange, reduce_only_from_request_key);
        };
    }

    /// Client { rest_client: .., base_url: "..", [get_cross_margin_base_url: "..",] client_id: "..",
    /// symbol_info: {"..": SymbolInfoResult { .. }}, unified_symbol_info: {..}[, user_id: 0] }
    std::string describe(const std::string* cross_margin_base_url, const std::uint64_t* user_id = nullptr) const {
        base::text::DebugStruct out("Client");
        out.field_text("rest_client", rest_client_.debug()).field("base_url", base_url_);
        if (cross_margin_base_url != nullptr) out.field("get_cross_margin_base_url", *cross_margin_base_url);
        out.field("client_id", client_id_)
            .field("symbol_info", symbol_info_)
            .field("unified_symbol_info", unified_symbol_info_);
        if (user_id != nullptr) out.field("user_id", *user_id);
        return out.finish();
    }

    std::string_view log_target_;
    RestClient rest_client_;
    std::shared_ptr<zv_core::client::rest::RequestPace> pace_;
    std::string base_url_;
    std::string client_id_;
    std::map<std::string, Record> symbol_info_;
    SymbolInfoMap unified_symbol_info_;
    std::optional<zv_core::client::rest::ExtraHeaders> market_headers_;
};

}  // namespace zv_exchanges::gateio
