#include "exchanges/shared/signing.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "base/forks_held_off.hpp"
#include "exchanges/shared/request_parts.hpp"
#include "base/time.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace zv_exchanges::signing {

std::string sha512_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    base::ForksHeldOff held_off;  // the digest is looked up in OpenSSL's method store
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha512(), nullptr) != 1)
        base::stop("SHA-512 digest failed");
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

struct HmacKey::State {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* keyed = nullptr;

    State(Digest digest, std::string_view secret) {
        base::ForksHeldOff held_off;  // HMAC and its digest are looked up in OpenSSL's method store
        mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (mac == nullptr) base::stop("HMAC is not available from OpenSSL");
        keyed = EVP_MAC_CTX_new(mac);
        char name256[] = "SHA256";
        char name512[] = "SHA512";
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest == Digest::Sha256 ? name256 : name512, 0),
            OSSL_PARAM_END};
        static const unsigned char empty = 0;
        const auto* bytes = secret.empty() ? &empty : reinterpret_cast<const unsigned char*>(secret.data());
        if (keyed == nullptr || EVP_MAC_init(keyed, bytes, secret.size(), params) != 1)
            base::stop("Unable to prepare the HMAC key");
    }
    ~State() {
        base::ForksHeldOff held_off;
        EVP_MAC_CTX_free(keyed);
        EVP_MAC_free(mac);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

HmacKey::HmacKey(Digest digest, std::string_view secret)
    : digest_(digest), state_(std::make_shared<const State>(digest, secret)) {}
HmacKey::~HmacKey() = default;
HmacKey::HmacKey(const HmacKey&) = default;
HmacKey& HmacKey::operator=(const HmacKey&) = default;
HmacKey::HmacKey(HmacKey&&) noexcept = default;
HmacKey& HmacKey::operator=(HmacKey&&) noexcept = default;

std::string HmacKey::digest(std::string_view text) const {
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    base::ForksHeldOff held_off;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(state_->keyed);
    if (ctx == nullptr || EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
        EVP_MAC_final(ctx, out, &length, sizeof out) != 1) {
        EVP_MAC_CTX_free(ctx);
        base::stop("HMAC signing failed");
    }
    EVP_MAC_CTX_free(ctx);
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string HmacKey::sign_hex(std::string_view text) const { return hex_encode(digest(text)); }

std::string_view HmacKey::algorithm() const { return digest_ == Digest::Sha256 ? "HMAC_SHA256" : "HMAC_SHA512"; }

std::string memo_signature(const HmacKey& key, std::string_view timestamp, std::string_view memo,
                           std::string_view payload) {
    std::string text;
    text.reserve(timestamp.size() + memo.size() + payload.size() + 2);
    text.append(timestamp).append("#").append(memo).append("#").append(payload);
    return key.sign_hex(text);
}

std::string hmac_sha512_hex(std::string_view key, std::string_view text) {
    return HmacKey(HmacKey::Digest::Sha512, key).sign_hex(text);
}

std::string hex_encode(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0x0f];
    }
    return out;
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

std::uint64_t now_millis() {
    const auto millis = base::time::to_unix_millis(base::time::now());
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

base::Outcome<boost::urls::url> signed_query_uri(std::string_view host, std::string_view path, QueryParams& params,
                                                 const HmacKey* key, std::optional<std::uint64_t> timestamp_ms) {
    if (timestamp_ms) params.insert_or_assign("timestamp", std::to_string(*timestamp_ms));
    zv_core::client::UriQueryBuilder builder(path);
    for (const auto& [name, value] : params) builder.add_param(percent_encode(name), percent_encode(value));
    if (key != nullptr) {
        std::string signature = key->sign_hex(builder.query());
        builder.add_param("signature", signature);
    }
    return finish_uri(std::move(builder), host, true);
}

}  // namespace zv_exchanges::signing
