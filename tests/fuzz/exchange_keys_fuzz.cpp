// The exchange-keys file of live runs: any file content gives the credentials or an error, in
// either live mode, and the debug forms of read credentials do not change with their secrets.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "korvane/runtime/exchange_keys.hpp"
#include "zv_core/domain/exchanges/credentials.hpp"

namespace {

// One file for the whole run, rewritten for every input.
const std::string& keys_path() {
    static const std::string path = [] {
        char pattern[] = "/tmp/korvane-fuzz-keys-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) korvane_fuzz::fail("cannot create the keys file");
        close(fd);
        return std::string(pattern);
    }();
    return path;
}

void write_file(const std::string& path, std::string_view text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) korvane_fuzz::fail("cannot write the keys file");
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file);  // an empty input has no buffer
    std::fclose(file);
}

/// The same credentials with a secret and a passphrase that differ from the read ones.
zv_core::ExchangeCredentials with_other_secrets(const zv_core::ExchangeCredentials& credentials) {
    auto payload = credentials.payload();
    std::visit(
        [](auto& fields) {
            if constexpr (requires { fields.api_secret; }) fields.api_secret += "-other";
            if constexpr (requires { fields.api_passphrase; }) fields.api_passphrase += "-other";
        },
        payload);
    return zv_core::ExchangeCredentials(credentials.exchange(), std::move(payload));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Mode = korvane::runtime::RuntimeModeConfig::Mode;
    const auto text = korvane_fuzz::text_of(data, size);
    write_file(keys_path(), text);
    for (Mode mode : {Mode::Live, Mode::LiveTestnet}) {
        auto loaded = korvane::runtime::load_exchange_credentials(mode, keys_path());
        if (!loaded) continue;
        // A secret may stand inside the key by chance: the debug form must not change with it.
        for (const auto& credentials : *loaded)
            korvane_fuzz::check(credentials.debug() == with_other_secrets(credentials).debug(),
                                "the debug form shows the secret", credentials.debug());
    }
    // Credentials have no written form: the file is only ever read.
    (void)base::json::from_str<std::vector<zv_core::ExchangeCredentials>>(text);
    (void)korvane::runtime::without_quoted_values(text);
    return 0;
}
