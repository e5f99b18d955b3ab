#pragma once
// HeadersBuilderMexcContract: every request to MEXC's contract host carries Content-Type
// "application/json"; a private one (under /api/v1/private/) is signed in the headers "ApiKey",
// "Request-Time" and "Signature" by the shared KeyTimeSigner (mexcdevelop.github.io/apidocs/
// contract_v1_en, "Access and method"). No "Recv-Window" is sent: MEXC's own window applies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "base/text/debug.hpp"
#include "exchanges/mexc/mod.hpp"
#include "exchanges/shared/key_time_signer.hpp"

namespace zv_exchanges::mexc::contract::rest {

/// The path prefix of MEXC's signed contract endpoints.
inline constexpr std::string_view private_prefix = "/api/v1/private/";

class HeadersBuilderMexcContract {
public:
    HeadersBuilderMexcContract(ApiType api_type, std::string api_key, std::string_view api_secret,
                               std::uint64_t recv_window)
        : api_type_(api_type),
          recv_window_(recv_window),
          signer_({"ApiKey", "Request-Time", "Signature"}, std::move(api_key), api_secret) {}

    template <class Body>
    zv_core::client::rest::RequestBuilder build_headers(zv_core::client::rest::RequestBuilder request,
                                                        const boost::urls::url& uri,
                                                        zv_core::client::rest::HttpMethod method,
                                                        std::optional<Body> body,
                                                        std::optional<zv_core::client::rest::ExtraHeaders>) const {
        request.header("Content-Type", "application/json");
        if (!std::string_view(uri.encoded_path()).starts_with(private_prefix)) return request;
        std::optional<base::json::Value> sent;
        if (body) sent = base::json::to_value(*body);
        const std::string time = std::to_string(signing::now_millis());
        return signer_.sign(std::move(request), time, signing::KeyTimeSigner::parameters(method, uri, sent));
    }

    ApiType api_type() const { return api_type_; }
    std::uint64_t recv_window() const { return recv_window_; }

    /// HeadersBuilderMexcContract { api_type: LinearContract, signer: KeyTimeSigner { .. } }
    std::string debug() const {
        return base::text::DebugStruct("HeadersBuilderMexcContract")
            .field_text("api_type", debug_string(api_type_))
            .field_text("signer", signer_.debug())
            .finish();
    }

private:
    ApiType api_type_;
    std::uint64_t recv_window_;
    signing::KeyTimeSigner signer_;
};

/// MEXC's module with the contract markets' own signer: hosts, client ids, cache keys and the
/// contract error mapping as on every MEXC market.
struct ContractModule : Module {
    using HeadersBuilder = HeadersBuilderMexcContract;
    using RestClient = zv_core::client::rest::ExchangeClient<HeadersBuilder, Module::ErrorMapper>;
    using ErrorHandler = Module::ErrorHandler;
};

}  // namespace zv_exchanges::mexc::contract::rest
