/*
 * Converts google.protobuf.Any to and from JSON objects tagged with "@type", using two tables
 * built once from generated message classes. One table decodes binary payloads by type URL, the
 * other reads JSON under the same URL. Going out, the payload is unpacked and then rendered;
 * coming in, the tag selects a reader for the remaining members and the resulting message is
 * encoded again. Both directions must agree on wrapped_in_value, which decides whether a message's
 * members stand beside "@type" or its whole JSON sits under "value".
 */
#include "korvane/management/registry.hpp"

#include <algorithm>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/util/json_util.h>

#include "base/json/io.hpp"
#include "korvane/management/messages.hpp"
#include "zv/management/models.pb.h"
#include "zv/management/services.pb.h"

namespace korvane::management {

namespace gp = google::protobuf;
namespace json = base::json;

namespace {

// Duration, Timestamp, Empty and Any keep the protobuf library's JSON form; inside an Any they
// stand under "value", as the protobuf JSON mapping has it.
bool library_json(const gp::Descriptor* d) {
    return d == gp::Duration::descriptor() || d == gp::Timestamp::descriptor() || d == gp::Empty::descriptor() ||
           d == gp::Any::descriptor();
}

// Adds types whose JSON may be a list or a bare scalar, which cannot share an object with "@type".
// Struct belongs here too because its keys are free: one named "@type" would clash with the tag.
bool wrapped_in_value(const gp::Descriptor* d) {
    return library_json(d) || d == gp::Struct::descriptor() || d == gp::Value::descriptor() ||
           d == gp::ListValue::descriptor();
}

// Picks the form by descriptor; Value itself falls through to to_json. The static_casts need m to
// be an instance of the generated class, which holds for the messages unpack creates from the
// registered prototypes.
base::Result<json::Value, json::Error> message_json(const gp::Message& m) {
    const auto* d = m.GetDescriptor();
    if (d == gp::Struct::descriptor() || d == gp::ListValue::descriptor()) {
        gp::Value value;
        if (d == gp::Struct::descriptor())
            *value.mutable_struct_value() = static_cast<const gp::Struct&>(m);
        else
            *value.mutable_list_value() = static_cast<const gp::ListValue&>(m);
        return value_to_json(value);
    }
    if (library_json(d)) {
        // The library prints text, so its output is parsed back to get a value that can be placed
        // inside the enclosing object.
        std::string text;
        if (auto status = gp::util::MessageToJsonString(m, &text); !status.ok())
            return base::fail(json::Error(std::string(status.message())));
        return json::parse(text);
    }
    return to_json(m);
}

// Inverse of message_json: a type given another form there needs the matching branch here.
base::Result<base::Unit, json::Error> read_message_json(const json::Value& value, gp::Message& out) {
    const auto* d = out.GetDescriptor();
    if (d == gp::Struct::descriptor() || d == gp::ListValue::descriptor()) {
        // The shape is checked first because struct_value() and list_value() return an empty
        // default when the Value holds another kind. Without this, [1, 2] read as a Struct would
        // give an empty Struct instead of an error.
        if (d == gp::Struct::descriptor() ? !value.is_object() : !value.is_array())
            return base::fail(json::invalid_type(value, d == gp::Struct::descriptor() ? "a map" : "a sequence"));
        auto read = value_from_json(value);
        if (d == gp::Struct::descriptor())
            static_cast<gp::Struct&>(out) = read.struct_value();
        else
            static_cast<gp::ListValue&>(out) = read.list_value();
        return base::Unit{};
    }
    if (library_json(d)) {
        if (auto status = gp::util::JsonStringToMessage(json::write(value), &out); !status.ok())
            return base::fail(json::Error(std::string(status.message())));
        return base::Unit{};
    }
    return from_json(value, out);
}

// Both tables get one entry per prototype. The lambdas keep a bare prototype pointer, which stays
// valid because default instances and the generated factory's prototypes are never freed while the
// program runs; each call fills its own message from New().
struct Registries {
    std::vector<DecoderEntry> decoders;
    std::vector<JsonTypeEntry> json_types;

    Registries() {
        // The protobuf library's own types are listed by hand, since the loop below walks just the
        // two management files. A message defined in another file must be added here to be
        // recognised.
        std::vector<const gp::Message*> prototypes = {
            &gp::Any::default_instance(),    &gp::Duration::default_instance(), &gp::Timestamp::default_instance(),
            &gp::Empty::default_instance(),  &gp::Struct::default_instance(),   &gp::Value::default_instance(),
            &gp::ListValue::default_instance()};
        // Every top-level message of the management packages, from the generated files.
        for (const auto* file : {zv::management::models::User::descriptor()->file(),
                                 zv::management::services::GetSecretsByUserRequest::descriptor()->file()})
            for (int i = 0; i < file->message_type_count(); ++i)
                prototypes.push_back(gp::MessageFactory::generated_factory()->GetPrototype(file->message_type(i)));
        for (const auto* prototype : prototypes) {
            const auto url = type_url(*prototype->GetDescriptor());
            decoders.push_back({url, [prototype, url](std::string_view bytes) -> base::Result<MessagePtr, std::string> {
                                    MessagePtr message(prototype->New());
                                    if (auto decoded = decode(bytes, *message); !decoded)
                                        return base::fail("Failed to deserialize " + url +
                                                          ". The type must be a protobuf message. Error reported: " +
                                                          decoded.error().to_string());
                                    return message;
                                }});
            json_types.push_back({url, [prototype](const json::Value& object) -> base::Result<MessagePtr, json::Error> {
                                      MessagePtr message(prototype->New());
                                      const json::Value* source = &object;
                                      json::Value inner;
                                      // For a Duration, {"value": "1.5s"} passes just the string
                                      // "1.5s" on to the reader; other keys beside "value" are
                                      // ignored. Other messages are read from the object as a
                                      // whole.
                                      if (wrapped_in_value(prototype->GetDescriptor())) {
                                          const auto* value = object.find("value");
                                          if (!value) return base::fail(json::missing_field("value"));
                                          inner = *value;
                                          source = &inner;
                                      }
                                      if (auto read = read_message_json(*source, *message); !read)
                                          return base::fail(std::move(read).error());
                                      return message;
                                  }});
        }
    }
};

const Registries& registries() {
    // Built on first use, with initialisation that is thread-safe in C++, and const afterwards, so
    // the spans handed out below stay valid.
    static const Registries instance;
    return instance;
}

}  // namespace

std::span<const DecoderEntry> decoder_registry() { return registries().decoders; }
std::span<const JsonTypeEntry> json_type_registry() { return registries().json_types; }

// Compares the whole URL, prefix included, so the same message name under another prefix is not
// found. An empty payload is still decoded and gives a default message.
base::Result<MessagePtr, std::string> unpack(const gp::Any& any) {
    for (const auto& entry : decoder_registry())
        if (entry.type_url == any.type_url()) return entry.decode(any.value());
    return base::fail("Failed to deserialize " + any.type_url() +
                      ". The registration code of this message type is missing.");
}

base::Result<json::Value, json::Error> any_to_json(const gp::Any& any) {
    auto object = json::Value::object();
    auto message = unpack(any);
    // An unregistered type and a payload that does not decode both end here: the error text is
    // dropped and the raw bytes are shown instead, so neither makes the conversion fail.
    if (!message) {
        object.push("@type", json::Value(any.type_url()));
        auto bytes = json::Value::array();
        // The unsigned type keeps bytes in 0 to 255: FF becomes 255, where a signed char would
        // give -1.
        for (unsigned char byte : any.value()) bytes.push_back(json::Value(static_cast<int>(byte)));
        object.push("value", std::move(bytes));
        return object;
    }
    object.push("@type", json::Value(type_url(*(*message)->GetDescriptor())));
    auto members = message_json(**message);
    if (!members) return members;
    if (wrapped_in_value((*message)->GetDescriptor())) {
        object.push("value", std::move(*members));
    } else {
        for (auto& member : members->members()) object.push(std::move(member.key), std::move(member.value));
    }
    return object;
}

// The tag may stand anywhere among the members, since it is looked up by key before anything else
// is read.
base::Result<gp::Any, json::Error> any_from_json(const json::Value& value) {
    if (!value.is_object()) return base::fail(json::invalid_type(value, "dyn PackableMessage"));
    const auto* tag = value.find("@type");
    if (!tag) return base::fail(json::missing_field("@type"));
    auto tag_text = tag->as_string();
    if (!tag_text) return base::fail(json::invalid_type(*tag, "a string"));
    const JsonTypeEntry* found = nullptr;
    std::vector<std::string_view> tags;
    for (const auto& entry : json_type_registry()) {
        tags.push_back(entry.tag);
        if (entry.tag == *tag_text) found = &entry;
    }
    if (!found) {
        // Sorting makes the list of accepted tags in the error independent of registration order.
        std::sort(tags.begin(), tags.end());
        return base::fail(json::unknown_variant(*tag_text, tags));
    }
    auto rest = json::Value::object();
    for (const auto& member : value.members())
        if (member.key != "@type") rest.push(member.key, member.value);
    auto message = found->read(rest);
    if (!message) return base::fail(std::move(message).error());
    gp::Any any;
    any.set_type_url(type_url(*(*message)->GetDescriptor()));
    // The payload is encoded from the message just read, so JSON keys the reader ignored leave no
    // trace in it.
    any.set_value(encode(**message));
    return any;
}

}  // namespace korvane::management
