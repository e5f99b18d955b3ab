#include "korvane/runtime/exchange_keys.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/json/codec.hpp"
#include "base/log.hpp"

namespace korvane::runtime {

namespace {

constexpr const char* kTarget = "korvane::runtime";

// The description of a quoted value, without the value: "string \"x\"" -> "string".
std::string kind_of(std::string_view found) {
    auto quote = found.find_first_of("`\"");
    auto kind = found.substr(0, quote);
    while (!kind.empty() && kind.back() == ' ') kind.remove_suffix(1);
    return std::string(kind);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        std::size_t extra;
        std::uint32_t cp, min;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
            min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
            min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
            min = 0x10000;
        } else
            return false;
        if (std::size_t(end - p) <= extra) return false;
        for (std::size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

}  // namespace

std::string without_quoted_values(std::string_view message) {
    for (std::string_view prefix : {"invalid type: ", "invalid value: "}) {
        if (!message.starts_with(prefix)) continue;
        auto expected = message.rfind(", expected ");
        if (expected == std::string_view::npos || expected < prefix.size())
            return std::string(prefix) + "(value hidden)";
        return std::string(prefix) + kind_of(message.substr(prefix.size(), expected - prefix.size())) +
               std::string(message.substr(expected));
    }
    constexpr std::string_view variant = "unknown variant `";
    if (message.starts_with(variant)) {
        auto close = message.find('`', variant.size());
        if (close != std::string_view::npos) return "unknown variant" + std::string(message.substr(close + 1));
    }
    return std::string(message);
}

base::Outcome<std::vector<zv_core::ExchangeCredentials>> load_exchange_credentials(
    RuntimeModeConfig::Mode mode, const std::optional<std::string>& path) {
    if (!path) return std::vector<zv_core::ExchangeCredentials>{};
    const bool live = mode == RuntimeModeConfig::Mode::Live;

    errno = 0;
    std::ifstream file(*path, std::ios::binary);
    if (!file) {
        const std::string reason = std::strerror(errno ? errno : ENOENT);
        if (live)
            KV_ERROR(kTarget, "Failed to open exchange-keys file from provided path {}: {}", *path, reason);
        else
            KV_ERROR(kTarget, "Failed to open exchange api-keys file from provided path {}: {}", *path, reason);
        return base::fail(base::Error(fmt::format("{}: cannot open the exchange_keys file {}", reason, *path)));
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return base::fail(base::Error(
            fmt::format("{}: cannot read the exchange_keys file {}", std::strerror(errno ? errno : EIO), *path)));
    if (!is_utf8(text))
        return base::fail(base::Error(fmt::format("stream did not contain valid UTF-8 in the exchange_keys file {}", *path)));

    auto credentials = base::json::from_str<std::vector<zv_core::ExchangeCredentials>>(text);
    if (!credentials) {
        auto error = credentials.error();
        std::string shown = without_quoted_values(error.message());
        if (error.has_position()) shown += fmt::format(" at line {} column {}", error.line(), error.column());
        KV_ERROR(kTarget, "Failed to parse exchange api-keys from user-inputed file: {}", shown);
        return base::fail(base::Error(fmt::format("{} in the exchange_keys file {}", shown, *path)));
    }

    const auto required = live ? zv_core::Environment::Mainnet : zv_core::Environment::Testnet;
    for (const auto& credential : *credentials) {
        if (credential.environment() == required) continue;
        const auto found = zv_core::enum_name(credential.environment());
        KV_ERROR(kTarget, "Provided api key for {} when attempting to run {}.", found,
                 live ? "Live Trade" : "LiveTestnet");
        return base::fail(base::Error(fmt::format(
            "Conflicting environment in retrieved api keys: the entry for {} is for {}, a {} run needs {} keys",
            credential.exchange(), found, live ? "Live" : "LiveTestnet", zv_core::enum_name(required))));
    }
    return std::move(credentials).value();
}

}  // namespace korvane::runtime
