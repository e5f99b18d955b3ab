#include "exchanges/bybit/headers_builder.hpp"

#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "base/defect.hpp"

#include "base/json/io.hpp"
#include "base/text/debug.hpp"
#include "base/time.hpp"

namespace zv_exchanges::bybit {

using zv_core::client::rest::HttpMethod;
using zv_core::client::rest::RequestBuilder;

/// The HMAC-SHA256 state keyed with the secret, prepared once; every signature starts from a
/// copy of it, so the key is never processed again and concurrent signers share nothing mutable.
struct HeadersBuilderBybit::Key {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* keyed = nullptr;

    explicit Key(std::string_view secret) {
        mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (mac == nullptr) base::stop("HMAC is not available from OpenSSL");
        keyed = EVP_MAC_CTX_new(mac);
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
        static const unsigned char empty = 0;
        const auto* bytes = secret.empty() ? &empty : reinterpret_cast<const unsigned char*>(secret.data());
        if (keyed == nullptr || EVP_MAC_init(keyed, bytes, secret.size(), params) != 1)
            base::stop("Unable to prepare the HMAC-SHA256 key");
    }
    ~Key() {
        EVP_MAC_CTX_free(keyed);
        EVP_MAC_free(mac);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

HeadersBuilderBybit::HeadersBuilderBybit(ApiType api_type, std::string api_key, std::string_view api_secret,
                                         std::uint64_t recv_window)
    : api_type_(api_type),
      api_key_(std::move(api_key)),
      recv_window_(recv_window),
      rkey_(std::make_unique<Key>(api_secret)) {}

HeadersBuilderBybit::~HeadersBuilderBybit() = default;
HeadersBuilderBybit::HeadersBuilderBybit(HeadersBuilderBybit&&) noexcept = default;
HeadersBuilderBybit& HeadersBuilderBybit::operator=(HeadersBuilderBybit&&) noexcept = default;

std::string HeadersBuilderBybit::sign(std::string_view text) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(rkey_->keyed);
    if (ctx == nullptr || EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
        EVP_MAC_final(ctx, digest, &length, sizeof digest) != 1) {
        EVP_MAC_CTX_free(ctx);
        base::stop("HMAC-SHA256 signing failed");
    }
    EVP_MAC_CTX_free(ctx);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0x0f]);
    }
    return hex;
}

RequestBuilder HeadersBuilderBybit::build_headers(RequestBuilder request, const boost::urls::url& uri,
                                                  HttpMethod method, std::optional<base::json::Value> body,
                                                  std::optional<zv_core::client::rest::ExtraHeaders> extra) const {
    const std::string timestamp = std::to_string(base::time::to_unix_millis(base::time::now()));
    std::string payload;
    if (method == HttpMethod::Get || method == HttpMethod::Delete) {
        if (uri.has_query()) payload = std::string(uri.encoded_query());
    } else if (body) {
        payload = base::json::write(*body);
    }
    std::string referer;
    if (extra) {
        if (auto found = extra->find("Referer"); found != extra->end()) referer = found->second;
    }

    switch (api_type_) {
        case ApiType::V3:
        case ApiType::V5:
        case ApiType::SpotV5:
        case ApiType::LinearV5:
        case ApiType::InverseV5:
        case ApiType::OptionV5: {
            const std::string window = std::to_string(recv_window_);
            std::string signed_text;
            signed_text.reserve(timestamp.size() + api_key_.size() + window.size() + payload.size());
            signed_text.append(timestamp).append(api_key_).append(window).append(payload);
            request.header("X-BAPI-SIGN", sign(signed_text));
            request.header("X-BAPI-API-KEY", api_key_);
            request.header("X-BAPI-TIMESTAMP", timestamp);
            request.header("X-BAPI-RECV-WINDOW", window);
            request.header("Content-Type", "application/json");
            break;
        }
        case ApiType::Spot: break;
        default:
            if (method != HttpMethod::Get) request.header("Content-Type", "application/x-www-form-urlencoded");
            break;
    }
    request.header("Referer", referer);
    return request;
}

std::string HeadersBuilderBybit::debug() const {
    return base::text::DebugStruct("HeadersBuilderBybit")
        .field_text("api_type", debug_string(api_type_))
        .field_text("api_key", "\"<redacted>\"")
        .field("recv_window", recv_window_)
        .field_text("rkey", "Key { algorithm: HMAC_SHA256 }")
        .field("parameter_map", parameter_map_)
        .finish();
}

}  // namespace zv_exchanges::bybit
