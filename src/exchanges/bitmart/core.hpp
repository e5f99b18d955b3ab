#pragma once
// What a Bitmart REST client speaks Bitmart's own API with (developer-pro.bitmart.com/en/spot,
// "API Basic Information" and "Signature"; the futures document, developer-pro.bitmart.com/en/
// futuresv2, signs the same way):
//   - a private request carries X-BM-KEY (the key), X-BM-TIMESTAMP (milliseconds) and X-BM-SIGN
//     = signing::memo_signature(secret, timestamp, memo, payload), the payload being the query
//     string of a GET or the exact JSON body of a POST; a public one carries none of them;
//   - parameters go in the query of a GET and in a JSON body of a POST;
//   - every answer is the envelope {code, message, trace, data}; code 1000 is success, any
//     other code (under any HTTP status) a refusal with Bitmart's message and code.
// The key, the secret and the memo are never shown.
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "base/json/json.hpp"
#include "exchanges/binance/rest_client.hpp"
#include "exchanges/bitmart/mod.hpp"
#include "exchanges/connector/client.hpp"
#include "exchanges/shared/signing.hpp"
#include "zv_core/client/rest/exchange_client.hpp"

namespace zv_exchanges::bitmart {

using binance::HttpMethod;
using binance::OperationError;
using binance::Result;
using binance::Task;

/// The extra-header entry by which a client asks for a request to be signed; the builder
/// consumes it and sends no extra header.
inline constexpr std::string_view signed_entry = "bitmart-signed";

class MemoHeadersBuilder {
public:
    MemoHeadersBuilder(ApiType api_type, std::string api_key, std::string_view api_secret, std::string memo)
        : api_type_(api_type),
          api_key_(std::move(api_key)),
          memo_(std::move(memo)),
          rkey_(signing::HmacKey::Digest::Sha256, api_secret) {}

    /// Content-Type "application/json" on every request; the three X-BM headers on one whose
    /// extra headers name signed_entry. Nothing else.
    zv_core::client::rest::RequestBuilder build_headers(zv_core::client::rest::RequestBuilder request,
                                                        const boost::urls::url& uri,
                                                        zv_core::client::rest::HttpMethod method,
                                                        std::optional<base::json::Value> body,
                                                        std::optional<zv_core::client::rest::ExtraHeaders> extra) const;

    ApiType api_type() const { return api_type_; }

    /// HeadersBuilderBitmart { api_type: Spot, api_key: "<redacted>", memo: "<redacted>", rkey: Key {
    /// algorithm: HMAC_SHA256 } }
    std::string debug() const;

private:
    ApiType api_type_;
    std::string api_key_;
    std::string memo_;
    signing::HmacKey rkey_;
};

/// The envelope's refusal (a code other than 1000, under any status), else the unexpected-status
/// rule: a 2xx answer is read by its operation, any other status is an error.
std::optional<zv_core::ExchangeError> map_envelope_error(const zv_core::client::rest::ErrorHandlerBase& handler,
                                                         const zv_core::client::rest::RestResponse& response);

using EnvelopeErrorMapper = ErrorMapperOf<map_envelope_error>;
using EnvelopeRestClient = zv_core::client::rest::ExchangeClient<MemoHeadersBuilder, EnvelopeErrorMapper>;
using EnvelopeErrorHandler = zv_core::client::rest::ExchangeErrorHandler<EnvelopeErrorMapper>;

/// Whether a request is signed.
enum class Access : std::uint8_t { Public, Signed };

/// The member "data" of an envelope read as R, or a ParsingError "<prefix><reader text>" (an answer
/// without "data" among them).
template <class R>
Result<R> envelope_data(std::string_view content, std::string_view prefix) {
    auto answer = base::json::parse(content);
    if (!answer) return base::fail(zv_core::ExchangeError::parsing(std::string(prefix) + answer.error().to_string()));
    const base::json::Value* data = answer->is_object() ? answer->find("data") : nullptr;
    if (data == nullptr)
        return base::fail(zv_core::ExchangeError::parsing(std::string(prefix) + "the answer holds no \"data\""));
    auto read = base::json::read<R>(*data);
    if (!read) return base::fail(zv_core::ExchangeError::parsing(std::string(prefix) + read.error().to_string()));
    return std::move(*read);
}

/// What a Bitmart client holds and never changes after construction.
class Core {
public:
    Core(EnvelopeRestClient rest_client, std::string base_url, std::string client_id, zv_core::Exchange exchange,
         std::string_view log_target)
        : rest_client_(std::move(rest_client)),
          base_url_(std::move(base_url)),
          client_id_(std::move(client_id)),
          exchange_(exchange),
          log_target_(log_target) {}
    Core(Core&&) noexcept = default;

    const EnvelopeRestClient& rest_client() const { return rest_client_; }
    const std::string& base_url() const { return base_url_; }
    const std::string& client_id() const { return client_id_; }
    zv_core::Exchange exchange() const { return exchange_; }
    std::string_view log_target() const { return log_target_; }

    /// A GET of `path` with `query`, or a POST of `path` with `body` (a JSON object), signed when
    /// `access` says so; the raw answer is logged at DEBUG. A URI that cannot be built is refused
    /// before anything is sent.
    Task<Result<zv_core::client::rest::RestResponse>> send(HttpMethod method, std::string_view path,
                                                           QueryParams query, std::optional<base::json::Value> body,
                                                           Access access, std::string_view operation,
                                                           std::string description) const;

    /// send, then the envelope's "data" read as R (envelope_data).
    template <class R>
    Task<Result<R>> fetch(HttpMethod method, std::string_view path, QueryParams query,
                          std::optional<base::json::Value> body, Access access, std::string_view operation,
                          std::string description, std::string_view prefix) const {
        auto response = co_await send(method, path, std::move(query), std::move(body), access, operation,
                                      std::move(description));
        if (!response) co_return base::fail(std::move(response).error());
        co_return envelope_data<R>(response->content, prefix);
    }

    /// The unsigned GET the shared exchange-information reader sends (binance::cached_exchange_info).
    template <class R>
    Task<Result<R>> fetch(HttpMethod method, std::string_view path, QueryParams query, binance::Signing,
                          std::string_view operation, std::string description, std::string_view prefix) const {
        auto response = co_await send(method, path, std::move(query), std::nullopt, Access::Public, operation,
                                      std::move(description));
        if (!response) co_return base::fail(std::move(response).error());
        co_return binance::read_answer<R>(response->content, prefix);
    }

    /// "rest_client: .., base_url: "..", client_id: ".."".
    std::string debug_fields() const;

private:
    EnvelopeRestClient rest_client_;
    std::string base_url_;
    std::string client_id_;
    zv_core::Exchange exchange_;
    std::string_view log_target_;
};

/// The fixed facts of one Bitmart market's client.
struct CoreSpec {
    ApiType api_type;
    zv_core::Exchange exchange;
    std::string_view log_target;
};

/// The core of a market, no request made: its host for the environment (refused on any but
/// Mainnet), its signer. A credential without its memo is refused here, before anything is sent:
/// every private Bitmart request is signed with it.
base::Outcome<Core> make_core(const CoreSpec& spec, client::RestClientInputs& inputs);

/// The core, then the market's symbol list from the shared cache under the market's key, or
/// fetched unsigned from `exchange_info_path` and stored there.
template <class ExchangeInfo>
Task<BuildResult<binance::Constructed<ExchangeInfo, Core>>> construct(const CoreSpec& spec,
                                                                      client::RestClientInputs inputs,
                                                                      std::string_view exchange_info_path) {
    auto core = make_core(spec, inputs);
    if (!core) co_return base::fail(std::move(core).error());
    auto key = cache_key(spec.api_type, inputs.environment, Channel::Rest, "symbol_info");
    if (!key) co_return base::fail(std::move(key).error());
    auto info = co_await binance::cached_exchange_info<ExchangeInfo>(*core, inputs.cache, std::move(*key),
                                                                     exchange_info_path);
    if (!info) co_return base::fail(std::move(info).error());
    co_return binance::Constructed<ExchangeInfo, Core>{std::move(*core), std::move(*info)};
}

/// A client's constructor behind the registry's REST dispatch row.
template <class Client>
Task<client::RestClientOutcome> build_unified(client::RestClientInputs inputs) {
    auto built = co_await Client::create(std::move(inputs));
    if (!built) co_return base::fail(std::move(built).error());
    co_return client::OwnedRestClient(std::make_unique<UnifiedAdapter<Client>>(std::move(*built)));
}

}  // namespace zv_exchanges::bitmart
