#include "korvane/management/exchange_secret.hpp"

#include "base/json/codec.hpp"
#include "korvane/management/messages.hpp"

namespace korvane::management {

namespace json = base::json;

namespace {

// The same data with every value but the exchange tag and the environment masked, kinds kept,
// so that reading it fails the same way without showing what was stored.
json::Value masked(const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::String: return json::Value("<hidden>");
        case json::Kind::Number: return json::Value(0);
        case json::Kind::Array: {
            auto out = json::Value::array();
            for (const auto& item : value.elements()) out.push_back(masked(item));
            return out;
        }
        case json::Kind::Object: {
            auto out = json::Value::object();
            for (const auto& member : value.members()) out.push(member.key, masked(member.value));
            return out;
        }
        default: return value;
    }
}

json::Value masked_credentials(const json::Value& data) {
    if (!data.is_object()) return masked(data);
    auto out = json::Value::object();
    for (const auto& member : data.members()) {
        const bool shown = member.key == "exchange" || member.key == "environment";
        out.push(member.key, shown ? member.value : masked(member.value));
    }
    return out;
}

}  // namespace

bool is_exchange_secret(const zv::management::models::SecretWithValue& secret) {
    const auto& values = secret.values();
    const auto type = values.find("type");
    return values.contains("data") && type != values.end() &&
           type->second.kind_case() == google::protobuf::Value::kStringValue && type->second.string_value() == "exchange";
}

base::Result<zv_core::ExchangeCredentials, std::string> read_exchange_credentials(
    const zv::management::models::SecretWithValue& secret) {
    const auto data = value_to_json(secret.values().at("data"));
    if (!data.is_object())
        return base::fail(json::invalid_type(masked(data), "struct ExchangeCredentials").to_string());
    auto credentials = json::read<zv_core::ExchangeCredentials>(data);
    if (credentials) return std::move(*credentials);
    auto shown = json::read<zv_core::ExchangeCredentials>(masked_credentials(data));
    return base::fail(shown ? std::string("the credentials do not read") : shown.error().to_string());
}

base::Result<std::vector<zv_core::ExchangeCredentials>, std::string> exchange_credentials_from_secrets(
    std::span<const zv::management::models::SecretWithValue> secrets) {
    std::vector<zv_core::ExchangeCredentials> out;
    for (const auto& secret : secrets) {
        if (!is_exchange_secret(secret)) continue;
        auto credentials = read_exchange_credentials(secret);
        if (!credentials) return base::fail(std::move(credentials).error());
        out.push_back(std::move(*credentials));
    }
    return out;
}

}  // namespace korvane::management
