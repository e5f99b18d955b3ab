// The management messages' generic forms: checked binary decoding with its error paths, the
// JSON form, debug texts that hide secrets, and the type registries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/io.hpp"
#include "korvane/management/messages.hpp"
#include "korvane/management/registry.hpp"
#include "zv/management/models.pb.h"
#include "zv/management/services.pb.h"

namespace {

namespace gp = google::protobuf;
namespace models = zv::management::models;
namespace services = zv::management::services;
using namespace korvane::management;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

base::json::Value parse(std::string_view text) { return *base::json::parse(text); }

TEST(ManagementMessages, DecodeErrorsNameTheirPathInnermostFirst) {
    struct Case {
        const char* name;
        const gp::Message* prototype;
        std::string input;
        std::string expected;  // after "failed to decode Protobuf message: "
    };
    const Case cases[] = {
        {"bad UTF-8 deep inside the response", &services::GetSecretsByUserResponse::default_instance(),
         bytes({0x0A, 0x05, 0x0A, 0x03, 0x1A, 0x01, 0xFF}),
         "Secret.name: SecretWithValue.secret: GetSecretsByUserResponse.secrets: invalid string value: data is not UTF-8 encoded"},
        {"wrong wire type", &models::User::default_instance(), bytes({0x22, 0x00}),
         "User.created_at: invalid wire type: LengthDelimited (expected Varint)"},
        {"raw identifier in the path", &services::CreateSecretRequest::StoredSecret::default_instance(), bytes({0x08, 0x01}),
         "StoredSecret.r#type: invalid wire type: Varint (expected LengthDelimited)"},
        {"length past the end", &models::User::default_instance(), bytes({0x0A, 0x05, 0x75}), "User.id: buffer underflow"},
        {"field past its message", &models::SecretWithValue::default_instance(),
         bytes({0x0A, 0x02, 0x0A, 0x05, 0x61, 0x62, 0x63, 0x64, 0x65}), "SecretWithValue.secret: delimited length exceeded"},
        {"eleven-byte varint", &models::User::default_instance(),
         bytes({0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), "User.created_at: invalid varint"},
        {"field number 0", &models::User::default_instance(), bytes({0x00}), "invalid tag value: 0"},
        {"wire type 7", &models::User::default_instance(), bytes({0x0F}), "invalid wire type value: 7"},
        {"stray end group", &models::User::default_instance(), bytes({0x4C}), "unexpected end group tag"},
        {"text cut short inside a map value", &models::SecretWithValue::default_instance(),
         bytes({0x12, 0x04, 0x12, 0x02, 0x1A, 0x01}), "Value.kind: SecretWithValue.values: buffer underflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<gp::Message> message(c.prototype->New());
        auto decoded = decode(c.input, *message);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().to_string(), "failed to decode Protobuf message: " + c.expected);
    }
}

TEST(ManagementMessages, NestingBeyondTheLimitIsRefused) {
    auto varint = [](std::size_t n) {
        std::string out;
        do {
            out.push_back(static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
            n >>= 7;
        } while (n);
        return out;
    };
    // Value{list_value: ListValue{values: [Value{...}]}}: two levels per list.
    auto value_nested = [&](int lists) {
        std::string payload;
        for (int i = 0; i < lists; ++i) {
            std::string list = "\x0A" + varint(payload.size()) + payload;
            payload = "\x32" + varint(list.size()) + list;
        }
        return payload;
    };
    gp::Value value;
    EXPECT_TRUE(decode(value_nested(49), value));  // 98 levels below the top
    auto deep = decode(value_nested(51), value);
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().to_string().find("recursion limit reached"), std::string::npos);
}

TEST(ManagementMessages, DecodingSkipsUnknownFieldsAndKeepsTheLastValue) {
    models::User user;
    ASSERT_TRUE(decode(bytes({0x48, 0x01, 0x0A, 0x02, 'u', '1', 0x0A, 0x02, 'u', '2', 0x18, 0x00}), user));
    EXPECT_EQ(user.id(), "u2");
    EXPECT_TRUE(user.has_last_logged_in_at());
    EXPECT_EQ(user.last_logged_in_at(), 0);
    // The unknown field 9 is not sent on.
    EXPECT_EQ(encode(user), bytes({0x0A, 0x02, 'u', '2', 0x18, 0x00}));
}

TEST(ManagementMessages, BinaryFormLeavesDefaultsOutOfMapEntries) {
    using StoredSecret = services::CreateSecretRequest::StoredSecret;
    auto stored = [](std::string type, std::vector<std::pair<std::string, gp::Value>> data) {
        auto out = std::make_unique<StoredSecret>();
        out->set_type(std::move(type));
        for (auto& [key, value] : data) (*out->mutable_data())[key] = value;
        return out;
    };
    gp::Value text;
    text.set_string_value("v");
    gp::Value null;
    null.set_null_value(gp::NULL_VALUE);
    gp::Value negative;
    negative.set_number_value(-2);

    struct Case {
        const char* name;
        std::unique_ptr<gp::Message> message;
        std::string encoded;
    };
    std::vector<Case> cases;
    cases.push_back({"a text value", stored("api", {{"k", text}}),
                     bytes({0x0A, 0x03, 'a', 'p', 'i', 0x12, 0x08, 0x0A, 0x01, 'k', 0x12, 0x03, 0x1A, 0x01, 'v'})});
    cases.push_back({"no data", stored("api", {}), bytes({0x0A, 0x03, 'a', 'p', 'i'})});
    cases.push_back({"the default", std::make_unique<StoredSecret>(), ""});
    cases.push_back({"empty key, value holding nothing", stored("", {{"", gp::Value()}}), bytes({0x12, 0x00})});
    cases.push_back({"empty key, null value", stored("", {{"", null}}), bytes({0x12, 0x04, 0x12, 0x02, 0x08, 0x00})});
    cases.push_back({"a number", stored("", {{"", negative}}),
                     bytes({0x12, 0x0B, 0x12, 0x09, 0x11, 0, 0, 0, 0, 0, 0, 0x00, 0xC0})});
    auto parameters = std::make_unique<models::Bot::Parameters>();
    (*parameters->mutable_versions())[""] = models::Bot::Version();
    cases.push_back({"default Version under the empty key", std::move(parameters), bytes({0x12, 0x00})});
    auto bot = std::make_unique<services::CreateBotRequest>();
    (*bot->mutable_parameters()->mutable_versions())[""] = models::Bot::Version();
    cases.push_back({"bot request with that version", std::move(bot), bytes({0x12, 0x02, 0x12, 0x00})});
    auto described = std::make_unique<models::Bot::Parameters>();
    (*described->mutable_versions())["v"].set_description("");
    cases.push_back({"a Version with an empty description set", std::move(described),
                     bytes({0x12, 0x07, 0x0A, 0x01, 'v', 0x12, 0x02, 0x0A, 0x00})});
    auto emails = std::make_unique<services::AssociateUsersRequest>();
    emails->add_emails("");
    emails->add_emails("a");
    cases.push_back({"an empty text in a list", std::move(emails), bytes({0x0A, 0x00, 0x0A, 0x01, 'a'})});
    auto secret = std::make_unique<models::SecretWithValue>();
    secret->mutable_secret();
    cases.push_back({"a present, all-default sub-message", std::move(secret), bytes({0x0A, 0x00})});
    auto user_reply = std::make_unique<services::CreateUserResponse>();
    user_reply->mutable_user();
    cases.push_back({"a present, all-default user", std::move(user_reply), bytes({0x0A, 0x00})});
    cases.push_back({"a default user request", std::make_unique<services::CreateUserRequest>(), ""});
    auto parameter = std::make_unique<services::AddParameterRequest>();
    parameter->mutable_parameter()->set_description("d");
    parameter->mutable_parameter()->set_strategy_type(static_cast<models::Bot::StrategyType>(2));
    parameter->set_active(true);
    cases.push_back({"a bot parameter", std::move(parameter), bytes({0x0A, 0x05, 0x0A, 0x01, 0x64, 0x10, 0x02, 0x10, 0x01})});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(*c.message), c.encoded);
        EXPECT_EQ(encoded_length(*c.message), c.encoded.size());
        // Decoding gives the same message back.
        std::unique_ptr<gp::Message> decoded(c.message->New());
        ASSERT_TRUE(decode(c.encoded, *decoded));
        EXPECT_EQ(encode(*decoded), c.encoded);
        EXPECT_EQ(decoded->DebugString(), c.message->DebugString());
    }
}

TEST(ManagementMessages, MergingAddsBytesToAnExistingMessage) {
    // Two records of one sub-message field merge into one, in a single payload or in two merges.
    services::GetUserResponse reply;
    ASSERT_TRUE(decode(bytes({0x0A, 0x04, 0x0A, 0x02, 'u', '1', 0x0A, 0x03, 0x12, 0x01, 'e'}), reply));
    EXPECT_EQ(reply.user().id(), "u1");
    EXPECT_EQ(reply.user().email(), "e");
    ASSERT_TRUE(merge(bytes({0x0A, 0x02, 0x20, 0x07}), reply));
    EXPECT_EQ(reply.user().id(), "u1");
    EXPECT_EQ(reply.user().email(), "e");
    EXPECT_EQ(reply.user().created_at(), 7);

    // Lists grow, map pairs replace the pair with their key, other pairs stay.
    services::AssociateUsersRequest emails;
    emails.add_emails("a");
    ASSERT_TRUE(merge(bytes({0x0A, 0x01, 'b'}), emails));
    EXPECT_EQ(encode(emails), bytes({0x0A, 0x01, 'a', 0x0A, 0x01, 'b'}));
    models::Bot::Parameters parameters;
    (*parameters.mutable_versions())["v"].set_description("old");
    (*parameters.mutable_versions())["w"].set_strategy_type(static_cast<models::Bot::StrategyType>(1));
    ASSERT_TRUE(merge(bytes({0x12, 0x07, 0x0A, 0x01, 'v', 0x12, 0x02, 0x10, 0x03}), parameters));
    EXPECT_FALSE(parameters.versions().at("v").has_description());
    EXPECT_EQ(parameters.versions().at("v").strategy_type(), 3);
    EXPECT_EQ(parameters.versions().at("w").strategy_type(), 1);

    // A failure keeps the fields merged before it, unlike decoding, which drops everything.
    models::User user;
    user.set_created_at(5);
    const auto broken = bytes({0x0A, 0x02, 'u', '2', 0x12, 0x01, 0xFF});
    auto merged = merge(broken, user);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().to_string(),
              "failed to decode Protobuf message: User.email: invalid string value: data is not UTF-8 encoded");
    EXPECT_EQ(user.id(), "u2");
    EXPECT_EQ(user.created_at(), 5);
    EXPECT_TRUE(user.email().empty());
    ASSERT_FALSE(decode(broken, user));
    EXPECT_EQ(encode(user), "");
}

TEST(ManagementMessages, JsonFormWritesEveryFieldInDeclarationOrder) {
    models::User user;
    user.set_id("u1");
    user.set_created_at(5);
    EXPECT_EQ(base::json::write(*to_json(user)),
              R"({"id":"u1","email":"","last_logged_in_at":null,"created_at":5,"updated_at":0})");

    services::CreateSecretRequest::StoredSecret stored;
    ASSERT_TRUE(from_json(parse(R"({"type": "api", "data": {"k": null, "n": 1.5, "l": [true, "x"]}, "extra": 1})"), stored));
    EXPECT_EQ(stored.type(), "api");
    EXPECT_EQ(stored.data().at("k").kind_case(), gp::Value::kNullValue);
    auto written = to_json(stored);
    ASSERT_TRUE(written);
    EXPECT_EQ(base::json::write(*written->find("data")->find("l")), R"([true,"x"])");

    models::Bot::Version version;
    ASSERT_TRUE(from_json(parse(R"({"strategy_type": "LIQUIDITY_PROVIDER", "strategy": {}, "params": {}})"), version));
    EXPECT_EQ(version.strategy_type(), models::Bot::LIQUIDITY_PROVIDER);
    EXPECT_EQ(base::json::write(*to_json(version)),
              R"({"description":null,"strategy_type":"LIQUIDITY_PROVIDER","strategy":{},"params":{}})");
}

TEST(ManagementMessages, JsonReadingAndWritingFailures) {
    struct Case {
        const char* name;
        const gp::Message* prototype;
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"missing map", &models::SecretWithValue::default_instance(), R"({"secret": null})", "missing field `values`"},
        {"first missing field", &services::CreateUserRequest::default_instance(), "{}", "missing field `email`"},
        {"duplicate", &services::CreateSecretRequest::StoredSecret::default_instance(),
         R"({"type": "a", "type": "b", "data": {}})", "duplicate field `type`"},
        {"short array", &services::CreateSecretRequest::StoredSecret::default_instance(), R"(["api"])",
         "invalid length 1, expected struct StoredSecret with 2 elements"},
        {"short array of one field", &services::GetBotResponse::default_instance(), "[]",
         "invalid length 0, expected struct GetBotResponse with 1 element"},
        {"not an object", &models::Secret::default_instance(), "5", "invalid type: integer `5`, expected struct Secret"},
        {"integer as text", &models::User::default_instance(),
         R"({"id": "", "email": "", "created_at": "5", "updated_at": 0})", "invalid type: string \"5\", expected i64"},
        {"enum name that has no JSON text", &models::Bot::Version::default_instance(),
         R"({"strategy_type": "WEBHOOK", "strategy": {}, "params": {}})",
         "unknown variant `WEBHOOK`, expected one of `ANY`, `LIQUIDITY_PROVIDER`, `ARBITRAGE_TP`, `MEAN_REVERSION`, "
         "`DOUBLE_DEMA`, `PARADIGM_ARBITRAGE`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<gp::Message> message(c.prototype->New());
        auto read = from_json(parse(c.input), *message);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().to_string(), c.expected);
    }
    // Fieldless messages read from any object and from an empty array.
    services::GetUserRequest empty;
    EXPECT_TRUE(from_json(parse(R"({"x": 1})"), empty));
    EXPECT_TRUE(from_json(parse("[]"), empty));

    models::Bot::Version webhook;
    webhook.set_strategy_type(models::Bot::WEBHOOK);
    auto written = to_json(webhook);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), "Unknown variant 6");
    services::CreateBotRequest request;
    (*request.mutable_parameters()->mutable_versions())[""];  // a default version: Unspecified
    ASSERT_FALSE(to_json(request));
    EXPECT_EQ(to_json(request).error().to_string(), "Unknown variant 0");
}

TEST(ManagementMessages, DebugTextsNeverShowPasswordsOrSecretValues) {
    models::UserCredentials credentials;
    credentials.set_email("a@b.c");
    credentials.set_password("hunter2");
    EXPECT_EQ(debug_text(credentials), R"(UserCredentials { email: "a@b.c" })");

    models::SecretWithValue secret;
    secret.mutable_secret()->set_id("s1");
    (*secret.mutable_values())["data"].set_string_value("api-secret-value");
    const auto shown = debug_text(secret);
    EXPECT_EQ(shown.find("api-secret-value"), std::string::npos);
    EXPECT_EQ(shown.rfind(R"(SecretWithValue { secret: Some(Secret { id: "s1", email: "", name: "", metadata: None, )", 0), 0u)
        << shown;

    services::CreateBotResponse bot;
    bot.set_secret("bot-secret");
    EXPECT_EQ(debug_text(bot), "CreateBotResponse { bot: None }");

    services::CreateSecretRequest::StoredSecret stored;
    stored.set_type("api");
    (*stored.mutable_data())["k"].set_string_value("v");
    EXPECT_EQ(debug_text(stored), R"(StoredSecret { r#type: "api" })");

    models::Bot::Version version;
    version.set_strategy_type(static_cast<models::Bot::StrategyType>(-1));
    (*version.mutable_params())["p"].set_number_value(1);
    EXPECT_EQ(debug_text(version),
              R"(Version { description: None, strategy_type: -1, strategy: {}, params: {"p": Value { kind: Some(NumberValue(1.0)) }} })");
    EXPECT_EQ(debug_text(services::GetUserRequest()), "GetUserRequest");
}

TEST(ManagementMessages, TypeRegistriesHoldEveryTopLevelMessageAndTheWellKnownTypes) {
    EXPECT_EQ(decoder_registry().size(), 47u);
    EXPECT_EQ(json_type_registry().size(), 47u);

    gp::Any any;
    any.set_type_url("type.googleapis.com/zv.management.services.GetUserRequest");
    auto unpacked = unpack(any);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ((*unpacked)->GetDescriptor(), services::GetUserRequest::descriptor());
    EXPECT_EQ(base::json::write(*any_to_json(any)), R"({"@type":"type.googleapis.com/zv.management.services.GetUserRequest"})");

    any.set_type_url("type.googleapis.com/zv.management.services.CreateSecretRequest.StoredSecret");
    EXPECT_EQ(unpack(any).error().rfind("Failed to deserialize type.googleapis.com/zv.management.services.CreateSecretRequest.StoredSecret", 0), 0u);
    EXPECT_EQ(base::json::write(*any_to_json(any)),
              R"({"@type":"type.googleapis.com/zv.management.services.CreateSecretRequest.StoredSecret","value":[]})");

    any.set_type_url("type.googleapis.com/zv.management.models.User");
    any.set_value(bytes({0x0A, 0x05}));
    EXPECT_NE(unpack(any).error().find("Error reported: failed to decode Protobuf message: User.id: buffer underflow"),
              std::string::npos);

    // "@type" may stand anywhere; the JSON written back puts it first.
    auto read = any_from_json(parse(R"({"id": "u1", "email": "", "created_at": 5, "updated_at": 0,
                                        "@type": "type.googleapis.com/zv.management.models.User"})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(base::json::write(*any_to_json(*read)),
              R"({"@type":"type.googleapis.com/zv.management.models.User","id":"u1","email":"","last_logged_in_at":null,"created_at":5,"updated_at":0})");

    EXPECT_EQ(any_from_json(parse(R"({"id": "u1"})")).error().to_string(), "missing field `@type`");
    auto unknown = any_from_json(parse(R"({"@type": "CreateUserRequest"})"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string().rfind("unknown variant `CreateUserRequest`, expected one of", 0), 0u);
    EXPECT_FALSE(any_from_json(parse("[]")));

    auto duration = any_from_json(parse(R"({"@type": "type.googleapis.com/google.protobuf.Duration", "value": "1.5s"})"));
    ASSERT_TRUE(duration);
    EXPECT_EQ(base::json::write(*any_to_json(*duration)),
              R"({"@type":"type.googleapis.com/google.protobuf.Duration","value":"1.500s"})");
}

}  // namespace
