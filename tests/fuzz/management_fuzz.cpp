// The credential service's messages: binary replies decoded as the client decodes them (and the
// exchange credentials read from their secrets), any registered message type by its bytes, and
// the JSON forms. A decoded message's JSON form reads back to a message with the same form.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "korvane/management/exchange_secret.hpp"
#include "korvane/management/messages.hpp"
#include "korvane/management/registry.hpp"
#include "zv/management/services.pb.h"

namespace {

namespace mg = korvane::management;

void check_json_form(const google::protobuf::Message& message) {
    (void)mg::debug_text(message);
    auto json = mg::to_json(message);
    if (!json) return;
    std::unique_ptr<google::protobuf::Message> again(message.New());
    auto read = mg::from_json(*json, *again);
    if (!read) korvane_fuzz::fail("a message's JSON form does not read back", read.error().to_string());
    auto json_again = mg::to_json(*again);
    korvane_fuzz::check(json_again && *json_again == *json, "a message's JSON form reads back differently",
                        base::json::write(*json));
}

void secrets_reply(std::string_view bytes) {
    zv::management::services::GetSecretsByUserResponse response;
    if (!mg::decode(bytes, response)) return;
    check_json_form(response);
    const std::vector<zv::management::models::SecretWithValue> secrets(response.secrets().begin(),
                                                                        response.secrets().end());
    (void)mg::exchange_credentials_from_secrets(secrets);
}

void any_message(std::string_view bytes) {
    const auto registry = mg::decoder_registry();
    if (registry.empty() || bytes.empty()) return;
    const auto& entry = registry[static_cast<unsigned char>(bytes[0]) % registry.size()];
    auto message = entry.decode(bytes.substr(1));
    if (message) check_json_form(**message);
}

void json_any(std::string_view text) {
    auto parsed = base::json::parse(text);
    if (!parsed) return;
    auto any = mg::any_from_json(*parsed);
    if (!any) return;
    (void)mg::any_to_json(*any);
    (void)mg::unpack(*any);
}

constexpr korvane_fuzz::Reader readers[] = {
    {"secrets reply", secrets_reply},
    {"any message", any_message},
    {"JSON any", json_any},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [index, rest] = korvane_fuzz::pick(data, size, std::size(readers));
    readers[index].read(rest);
    return 0;
}
