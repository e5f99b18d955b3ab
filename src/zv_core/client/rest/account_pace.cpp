#include "zv_core/client/rest/account_pace.hpp"

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace zv_core::client::rest {

namespace {

/// The digest an account is known by: SHA-256 of its venue and key, the venue's length first so
/// that no two pairs run together into one text. None when the digest cannot be made.
std::optional<std::string> account_digest(std::string_view venue, std::string_view api_key) {
    std::string text = std::to_string(venue.size()) + ":";
    text.append(venue);
    text.append(api_key);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    const bool made = EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) == 1;
    // The copy of the key is wiped, not merely freed.
    OPENSSL_cleanse(text.data(), text.size());
    if (!made) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

/// The paces of the accounts some client holds, by account digest and the clock each keeps: a
/// pace counts on one clock, so clients of one account on different clocks (tests) pace apart.
/// Held weakly, a pace ends with the last client of its account; its entry goes at the next call.
struct AccountPaces {
    std::mutex mutex;
    std::map<std::pair<std::string, const PaceClock*>, std::weak_ptr<RequestPace>> held;
};

AccountPaces& account_paces() {
    // Never destroyed: a client may outlive the statics of this unit at the process's end.
    static AccountPaces* const paces = new AccountPaces;
    return *paces;
}

}  // namespace

std::shared_ptr<RequestPace> account_pace(std::string_view venue, std::string_view api_key,
                                          std::shared_ptr<const PaceClock> clock) {
    if (api_key.empty()) return std::make_shared<RequestPace>(std::move(clock));
    std::optional<std::string> digest = account_digest(venue, api_key);
    // Unreachable with an OpenSSL that has SHA-256; the caller then paces its own requests, which
    // alone still keep within the exchange's rate.
    if (!digest) return std::make_shared<RequestPace>(std::move(clock));
    AccountPaces& paces = account_paces();
    std::lock_guard lock(paces.mutex);
    std::erase_if(paces.held, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<RequestPace>& held = paces.held[{std::move(*digest), clock.get()}];
    if (std::shared_ptr<RequestPace> shared = held.lock()) return shared;
    auto made = std::make_shared<RequestPace>(std::move(clock));
    held = made;
    return made;
}

}  // namespace zv_core::client::rest
