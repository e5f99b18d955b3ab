#include "exchanges/hmac_sha256.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "base/defect.hpp"
#include "base/text/base64.hpp"

namespace zv_exchanges {

struct HmacSha256::State {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* keyed = nullptr;

    explicit State(std::string_view secret) {
        mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (mac == nullptr) base::stop("HMAC is not available from OpenSSL");
        keyed = EVP_MAC_CTX_new(mac);
        char digest_name[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0), OSSL_PARAM_END};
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

HmacSha256::HmacSha256(std::string_view secret) : state_(std::make_shared<const State>(secret)) {}

std::array<unsigned char, 32> HmacSha256::digest(std::string_view text) const {
    std::array<unsigned char, 32> tag{};
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(state_->keyed);
    if (ctx == nullptr || EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
        EVP_MAC_final(ctx, out, &length, sizeof out) != 1 || length != tag.size()) {
        EVP_MAC_CTX_free(ctx);
        base::stop("HMAC-SHA256 signing failed");
    }
    EVP_MAC_CTX_free(ctx);
    std::copy(out, out + tag.size(), tag.begin());
    return tag;
}

std::string HmacSha256::hex(std::string_view text) const {
    static constexpr char digits[] = "0123456789abcdef";
    const auto tag = digest(text);
    std::string out;
    out.reserve(tag.size() * 2);
    for (unsigned char byte : tag) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0f]);
    }
    return out;
}

std::string HmacSha256::base64(std::string_view text) const {
    const auto tag = digest(text);
    return base::text::base64_encode(std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size()));
}

}  // namespace zv_exchanges
