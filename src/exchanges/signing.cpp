#include "exchanges/signing.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "base/defect.hpp"

namespace zv_exchanges::signing {

struct HmacSha256::State {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* keyed = nullptr;

    explicit State(std::string_view secret) {
        mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (mac == nullptr) base::stop("HMAC is not available from OpenSSL");
        keyed = EVP_MAC_CTX_new(mac);
        char digest_name[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                               OSSL_PARAM_END};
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

HmacSha256::HmacSha256(std::string_view secret) : state_(std::make_unique<State>(secret)) {}
HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

std::string HmacSha256::digest(std::string_view text) const {
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(state_->keyed);
    if (ctx == nullptr || EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
        EVP_MAC_final(ctx, out, &length, sizeof out) != 1) {
        EVP_MAC_CTX_free(ctx);
        base::stop("HMAC-SHA256 signing failed");
    }
    EVP_MAC_CTX_free(ctx);
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned n = byte(i) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

}  // namespace zv_exchanges::signing
