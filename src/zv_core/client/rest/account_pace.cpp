#include "zv_core/client/rest/account_pace.hpp"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/forks_held_off.hpp"
#include "base/per_process.hpp"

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
    const bool made = [&] {
        base::ForksHeldOff held_off;  // the digest is looked up in OpenSSL's method store
        return EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) == 1;
    }();
    // The copy of the key is wiped, not merely freed.
    OPENSSL_cleanse(text.data(), text.size());
    if (!made) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

/// The paces of the accounts, by account digest and the clock each keeps: a pace counts on one
/// clock, so clients of one account on different clocks (tests) pace apart. An exchange counts an
/// account's requests over its window whether the client that asked them is still held or not, so
/// a pace is held here beyond its last client, until its clock reaches the time it no longer holds
/// back any request (RequestPace::quiet_from): a client made again within that time takes its
/// turns after those of the clients gone. A pace let go then is as good as a new one; the entries
/// are swept at each call, so only the accounts that asked within their windows are kept.
struct AccountPaces {
    std::mutex mutex;
    std::map<std::pair<std::string, const PaceClock*>, std::shared_ptr<RequestPace>> held;
};

/// Whether `pace` may be let go: no client holds it (only the registry does), and it holds back
/// no request any more.
bool let_go(const std::shared_ptr<RequestPace>& pace) {
    // Only the registry, under its lock, hands out copies: a count of one cannot grow meanwhile.
    return pace.use_count() == 1 && pace->quiet_from() <= pace->now();
}

// Never destroyed: a client may outlive the statics of this unit at the process's end. A forked
// child has none of its parent's clients: it starts a registry of its own.
base::PerProcess<AccountPaces> paces_of_this_process;

AccountPaces& account_paces() { return paces_of_this_process.get(); }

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
    std::erase_if(paces.held, [](const auto& entry) { return let_go(entry.second); });
    std::shared_ptr<RequestPace>& held = paces.held[{std::move(*digest), clock.get()}];
    // The registry's reference keeps the clock, so no other clock can take its address meanwhile.
    if (!held) held = std::make_shared<RequestPace>(std::move(clock));
    return held;
}

}  // namespace zv_core::client::rest
