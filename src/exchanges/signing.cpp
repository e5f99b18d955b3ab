#include "exchanges/signing.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "base/defect.hpp"

namespace zv_exchanges::signing {
namespace {

std::string to_hex(const unsigned char* bytes, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 0x0f]);
    }
    return hex;
}

}  // namespace

std::string sha512_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha512(), nullptr) != 1)
        base::stop("SHA-512 digest failed");
    return to_hex(digest, length);
}

struct HmacKey::State {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* keyed = nullptr;

    State(Digest digest, std::string_view secret) {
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
        EVP_MAC_CTX_free(keyed);
        EVP_MAC_free(mac);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

HmacKey::HmacKey(Digest digest, std::string_view secret)
    : digest_(digest), state_(std::make_unique<State>(digest, secret)) {}
HmacKey::~HmacKey() = default;
HmacKey::HmacKey(HmacKey&&) noexcept = default;
HmacKey& HmacKey::operator=(HmacKey&&) noexcept = default;

std::string HmacKey::sign_hex(std::string_view text) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(state_->keyed);
    if (ctx == nullptr || EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
        EVP_MAC_final(ctx, digest, &length, sizeof digest) != 1) {
        EVP_MAC_CTX_free(ctx);
        base::stop("HMAC signing failed");
    }
    EVP_MAC_CTX_free(ctx);
    return to_hex(digest, length);
}

std::string_view HmacKey::algorithm() const { return digest_ == Digest::Sha256 ? "HMAC_SHA256" : "HMAC_SHA512"; }

std::string hmac_sha512_hex(std::string_view key, std::string_view text) {
    return HmacKey(HmacKey::Digest::Sha512, key).sign_hex(text);
}

}  // namespace zv_exchanges::signing
