#include "exchanges/signing.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "base/defect.hpp"

namespace zv_exchanges::signing {

struct HmacSha256Key::State {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* keyed = nullptr;

    explicit State(std::string_view secret) {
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
    ~State() {
        EVP_MAC_CTX_free(keyed);
        EVP_MAC_free(mac);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

HmacSha256Key::HmacSha256Key(std::string_view secret) : state_(std::make_shared<const State>(secret)) {}
HmacSha256Key::~HmacSha256Key() = default;
HmacSha256Key::HmacSha256Key(const HmacSha256Key&) = default;
HmacSha256Key& HmacSha256Key::operator=(const HmacSha256Key&) = default;
HmacSha256Key::HmacSha256Key(HmacSha256Key&&) noexcept = default;
HmacSha256Key& HmacSha256Key::operator=(HmacSha256Key&&) noexcept = default;

std::string HmacSha256Key::sign_hex(std::string_view text) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    // Every signature starts from a copy of the keyed state, so concurrent signers share nothing
    // mutable.
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(state_->keyed);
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

std::string percent_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0f]);
        }
    }
    return out;
}

}  // namespace zv_exchanges::signing

#include "base/time.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace zv_exchanges::signing {

std::uint64_t now_millis() {
    const auto millis = base::time::to_unix_millis(base::time::now());
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

base::Outcome<boost::urls::url> signed_query_uri(std::string_view host, std::string_view path, QueryParams& params,
                                                 const HmacSha256Key* key, std::optional<std::uint64_t> timestamp_ms) {
    if (timestamp_ms) params.insert_or_assign("timestamp", std::to_string(*timestamp_ms));
    zv_core::client::UriQueryBuilder builder(path);
    for (const auto& [name, value] : params) builder.add_param(percent_encode(name), percent_encode(value));
    if (key != nullptr) {
        std::string signature = key->sign_hex(builder.query());
        builder.add_param("signature", signature);
    }
    try {
        return std::move(builder).build_uri(host, true);
    } catch (const base::Defect& refused) {
        return base::fail(base::Error(refused.what()));
    }
}

}  // namespace zv_exchanges::signing
