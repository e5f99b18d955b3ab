#include "korvane/management/messages.hpp"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>

#include "base/json/io.hpp"
#include "zv/management/options.pb.h"

namespace korvane::management {

namespace gp = google::protobuf;
namespace json = base::json;
using FD = gp::FieldDescriptor;

namespace {

// ---- names ------------------------------------------------------------------------------------

// `type` is shown as the raw identifier "r#type" in debug texts and decode paths.
std::string shown_field_name(const FD& field) {
    return field.name() == "type" ? "r#type" : field.name();
}

// A field's name in debug texts and decode paths: the oneof's name for a member of one.
std::string path_field_name(const FD& field) {
    if (const auto* oneof = field.real_containing_oneof()) return oneof->name();
    return shown_field_name(field);
}

// "NULL_VALUE" -> "NullValue", "string_value" -> "StringValue".
std::string camel(std::string_view snake) {
    std::string out;
    bool upper = true;
    for (char c : snake) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                            : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        upper = false;
    }
    return out;
}

bool is_hidden(const FD& field) { return field.options().GetExtension(zv::management::hidden); }

bool is_value(const gp::Descriptor* d) { return d == gp::Value::descriptor(); }

// ---- binary decoding with checks --------------------------------------------------------------

enum WireType : int { Varint = 0, SixtyFourBit = 1, LengthDelimited = 2, StartGroup = 3, EndGroup = 4, ThirtyTwoBit = 5 };

const char* wire_name(int wire) {
    static constexpr const char* names[] = {"Varint", "SixtyFourBit", "LengthDelimited",
                                            "StartGroup", "EndGroup", "ThirtyTwoBit"};
    return names[wire];
}

int expected_wire(const FD& field) {
    switch (field.type()) {
        case FD::TYPE_DOUBLE:
        case FD::TYPE_FIXED64:
        case FD::TYPE_SFIXED64: return SixtyFourBit;
        case FD::TYPE_FLOAT:
        case FD::TYPE_FIXED32:
        case FD::TYPE_SFIXED32: return ThirtyTwoBit;
        case FD::TYPE_STRING:
        case FD::TYPE_BYTES:
        case FD::TYPE_MESSAGE: return LengthDelimited;
        case FD::TYPE_GROUP: return StartGroup;
        default: return Varint;
    }
}

struct Reader {
    const std::uint8_t* p;
    const std::uint8_t* end;
    // End of the last whole top-level field read: a failed merge keeps what came before it.
    const std::uint8_t* read_whole = nullptr;

    std::size_t remaining() const { return static_cast<std::size_t>(end - p); }

    std::optional<DecodeError> varint(std::uint64_t& out) {
        out = 0;
        for (int i = 0; i < 10; ++i) {
            if (p == end) return DecodeError{"invalid varint", {}};
            const std::uint8_t byte = *p++;
            if (i == 9 && byte > 1) return DecodeError{"invalid varint", {}};
            out |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
            if ((byte & 0x80) == 0) return std::nullopt;
        }
        return DecodeError{"invalid varint", {}};
    }

    std::optional<DecodeError> skip_bytes(std::size_t n) {
        if (n > remaining()) return DecodeError{"buffer underflow", {}};
        p += n;
        return std::nullopt;
    }

    // The key's wire type and field number, checked.
    std::optional<DecodeError> key(int& wire, std::uint32_t& number) {
        std::uint64_t key = 0;
        if (auto error = varint(key)) return error;
        if (key > 0xFFFFFFFFull) return DecodeError{fmt::format("invalid key value: {}", key), {}};
        wire = static_cast<int>(key & 7);
        if (wire > 5) return DecodeError{fmt::format("invalid wire type value: {}", wire), {}};
        number = static_cast<std::uint32_t>(key >> 3);
        if (number == 0) return DecodeError{"invalid tag value: 0", {}};
        return std::nullopt;
    }

    std::optional<DecodeError> skip(int wire, std::uint32_t number, int depth) {
        switch (wire) {
            case Varint: {
                std::uint64_t ignored = 0;
                return varint(ignored);
            }
            case SixtyFourBit: return skip_bytes(8);
            case ThirtyTwoBit: return skip_bytes(4);
            case LengthDelimited: {
                std::uint64_t length = 0;
                if (auto error = varint(length)) return error;
                return skip_bytes(length);
            }
            case StartGroup:
                if (depth + 1 > decode_depth_limit) return DecodeError{"recursion limit reached", {}};
                for (;;) {
                    int inner_wire = 0;
                    std::uint32_t inner_number = 0;
                    if (auto error = key(inner_wire, inner_number)) return error;
                    if (inner_wire == EndGroup) {
                        if (inner_number != number) return DecodeError{"unexpected end group tag", {}};
                        return std::nullopt;
                    }
                    if (auto error = skip(inner_wire, inner_number, depth + 1)) return error;
                }
            default: return DecodeError{"unexpected end group tag", {}};
        }
    }

    std::optional<DecodeError> message(const gp::Descriptor& d, const std::uint8_t* limit, int depth);

    std::optional<DecodeError> field(const FD& field, int wire, int depth) {
        const int expected = expected_wire(field);
        const bool packed = field.is_repeated() && field.is_packable() && wire == LengthDelimited;
        if (wire != expected && !packed)
            return DecodeError{fmt::format("invalid wire type: {} (expected {})", wire_name(wire), wire_name(expected)), {}};
        if (packed) return skip(wire, field.number(), depth);
        switch (expected) {
            case LengthDelimited: {
                std::uint64_t length = 0;
                if (auto error = varint(length)) return error;
                if (length > remaining()) return DecodeError{"buffer underflow", {}};
                const auto* start = p;
                if (field.type() == FD::TYPE_MESSAGE) {
                    if (depth + 1 > decode_depth_limit) return DecodeError{"recursion limit reached", {}};
                    return message(*field.message_type(), start + length, depth + 1);
                }
                p += length;
                if (field.type() == FD::TYPE_STRING &&
                    !json::is_utf8(std::string_view(reinterpret_cast<const char*>(start), length)))
                    return DecodeError{"invalid string value: data is not UTF-8 encoded", {}};
                return std::nullopt;
            }
            default: return skip(expected, field.number(), depth);
        }
    }
};

std::optional<DecodeError> Reader::message(const gp::Descriptor& d, const std::uint8_t* limit, int depth) {
    // Map entries are the map field's own pairs: their failures are placed on the map field.
    const bool entry = d.options().map_entry();
    while (p < limit) {
        int wire = 0;
        std::uint32_t number = 0;
        if (auto error = key(wire, number)) return error;
        if (wire == EndGroup) return DecodeError{"unexpected end group tag", {}};
        const FD* f = d.FindFieldByNumber(static_cast<int>(number));
        if (!f) {
            if (auto error = skip(wire, number, depth)) return error;
        } else if (auto error = field(*f, wire, depth)) {
            if (!entry) error->path.emplace_back(short_name(d), path_field_name(*f));
            return error;
        }
        if (p > limit) return DecodeError{"delimited length exceeded", {}};
        if (depth == 0) read_whole = p;
    }
    return std::nullopt;
}

// ---- debug text -------------------------------------------------------------------------------

void debug_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

std::string debug_double(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    std::string text = fmt::format("{}", d);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

void debug_message(std::string& out, const gp::Message& m);

void debug_enum(std::string& out, const gp::EnumDescriptor& type, int number) {
    if (const auto* value = type.FindValueByNumber(number))
        out += camel(value->name());
    else
        out += std::to_string(number);
}

// One value of a field (an element, for repeated fields).
void debug_single(std::string& out, const gp::Message& m, const FD& f, int index) {
    const auto* r = m.GetReflection();
    const bool rep = index >= 0;
    switch (f.cpp_type()) {
        case FD::CPPTYPE_STRING: {
            std::string scratch;
            debug_quoted(out, rep ? r->GetRepeatedStringReference(m, &f, index, &scratch)
                                  : r->GetStringReference(m, &f, &scratch));
            break;
        }
        case FD::CPPTYPE_INT64: out += std::to_string(rep ? r->GetRepeatedInt64(m, &f, index) : r->GetInt64(m, &f)); break;
        case FD::CPPTYPE_UINT64: out += std::to_string(rep ? r->GetRepeatedUInt64(m, &f, index) : r->GetUInt64(m, &f)); break;
        case FD::CPPTYPE_INT32: out += std::to_string(rep ? r->GetRepeatedInt32(m, &f, index) : r->GetInt32(m, &f)); break;
        case FD::CPPTYPE_UINT32: out += std::to_string(rep ? r->GetRepeatedUInt32(m, &f, index) : r->GetUInt32(m, &f)); break;
        case FD::CPPTYPE_BOOL: out += (rep ? r->GetRepeatedBool(m, &f, index) : r->GetBool(m, &f)) ? "true" : "false"; break;
        case FD::CPPTYPE_DOUBLE: out += debug_double(rep ? r->GetRepeatedDouble(m, &f, index) : r->GetDouble(m, &f)); break;
        case FD::CPPTYPE_FLOAT: out += debug_double(rep ? r->GetRepeatedFloat(m, &f, index) : r->GetFloat(m, &f)); break;
        case FD::CPPTYPE_ENUM:
            debug_enum(out, *f.enum_type(), rep ? r->GetRepeatedEnumValue(m, &f, index) : r->GetEnumValue(m, &f));
            break;
        case FD::CPPTYPE_MESSAGE:
            debug_message(out, rep ? r->GetRepeatedMessage(m, &f, index) : r->GetMessage(m, &f));
            break;
    }
}

void debug_field(std::string& out, const gp::Message& m, const FD& f) {
    const auto* r = m.GetReflection();
    if (f.is_map()) {
        const auto& entry = *f.message_type();
        out.push_back('{');
        for (int i = 0, n = r->FieldSize(m, &f); i < n; ++i) {
            const auto& pair = r->GetRepeatedMessage(m, &f, i);
            if (i) out += ", ";
            debug_single(out, pair, *entry.map_key(), -1);
            out += ": ";
            debug_single(out, pair, *entry.map_value(), -1);
        }
        out.push_back('}');
    } else if (f.is_repeated()) {
        out.push_back('[');
        for (int i = 0, n = r->FieldSize(m, &f); i < n; ++i) {
            if (i) out += ", ";
            debug_single(out, m, f, i);
        }
        out.push_back(']');
    } else if (f.has_presence()) {
        if (!r->HasField(m, &f)) {
            out += "None";
            return;
        }
        out += "Some(";
        debug_single(out, m, f, -1);
        out.push_back(')');
    } else {
        debug_single(out, m, f, -1);
    }
}

void debug_message(std::string& out, const gp::Message& m) {
    const auto& d = *m.GetDescriptor();
    const auto* r = m.GetReflection();
    out += short_name(d);
    bool first = true;
    auto separate = [&] {
        out += first ? " { " : ", ";
        first = false;
    };
    for (int i = 0; i < d.field_count(); ++i) {
        const auto& f = *d.field(i);
        if (is_hidden(f)) continue;
        if (const auto* oneof = f.real_containing_oneof()) {
            if (oneof->field(0) != &f) continue;  // the oneof is shown once, as its member in force
            separate();
            out += oneof->name() + ": ";
            const auto* set = r->GetOneofFieldDescriptor(m, oneof);
            if (!set) {
                out += "None";
                continue;
            }
            out += "Some(" + camel(set->name()) + "(";
            debug_single(out, m, *set, -1);
            out += "))";
            continue;
        }
        separate();
        out += shown_field_name(f) + ": ";
        debug_field(out, m, f);
    }
    if (!first) out += " }";
}

// ---- JSON -------------------------------------------------------------------------------------

using JsonResult = base::Result<json::Value, json::Error>;
using ReadResult = base::Result<base::Unit, json::Error>;

json::Value double_to_json(double d) {
    // Integral numbers are written as integers, as the protobuf JSON mapping writes them.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9007199254740992.0)
        return json::Value(static_cast<std::int64_t>(d));
    return json::Value(d);
}

JsonResult message_to_json(const gp::Message& m);

JsonResult enum_to_json(const gp::EnumDescriptor& type, int number) {
    const auto* value = type.FindValueByNumber(number);
    if (!value || !value->options().HasExtension(zv::management::json_text))
        return base::fail(json::Error(fmt::format("Unknown variant {}", number)));
    return json::Value(value->options().GetExtension(zv::management::json_text));
}

JsonResult single_to_json(const gp::Message& m, const FD& f, int index) {
    const auto* r = m.GetReflection();
    const bool rep = index >= 0;
    switch (f.cpp_type()) {
        case FD::CPPTYPE_STRING: {
            std::string scratch;
            return json::Value(rep ? r->GetRepeatedStringReference(m, &f, index, &scratch)
                                   : r->GetStringReference(m, &f, &scratch));
        }
        case FD::CPPTYPE_INT64: return json::Value(rep ? r->GetRepeatedInt64(m, &f, index) : r->GetInt64(m, &f));
        case FD::CPPTYPE_UINT64: return json::Value(rep ? r->GetRepeatedUInt64(m, &f, index) : r->GetUInt64(m, &f));
        case FD::CPPTYPE_INT32: return json::Value(rep ? r->GetRepeatedInt32(m, &f, index) : r->GetInt32(m, &f));
        case FD::CPPTYPE_UINT32: return json::Value(rep ? r->GetRepeatedUInt32(m, &f, index) : r->GetUInt32(m, &f));
        case FD::CPPTYPE_BOOL: return json::Value(rep ? r->GetRepeatedBool(m, &f, index) : r->GetBool(m, &f));
        case FD::CPPTYPE_DOUBLE: return double_to_json(rep ? r->GetRepeatedDouble(m, &f, index) : r->GetDouble(m, &f));
        case FD::CPPTYPE_FLOAT: return double_to_json(rep ? r->GetRepeatedFloat(m, &f, index) : r->GetFloat(m, &f));
        case FD::CPPTYPE_ENUM:
            return enum_to_json(*f.enum_type(), rep ? r->GetRepeatedEnumValue(m, &f, index) : r->GetEnumValue(m, &f));
        case FD::CPPTYPE_MESSAGE: {
            const auto& sub = rep ? r->GetRepeatedMessage(m, &f, index) : r->GetMessage(m, &f);
            if (is_value(sub.GetDescriptor())) return value_to_json(static_cast<const gp::Value&>(sub));
            return message_to_json(sub);
        }
    }
    return json::Value();
}

JsonResult field_to_json(const gp::Message& m, const FD& f) {
    const auto* r = m.GetReflection();
    if (f.is_map()) {
        const auto& entry = *f.message_type();
        auto object = json::Value::object();
        for (int i = 0, n = r->FieldSize(m, &f); i < n; ++i) {
            const auto& pair = r->GetRepeatedMessage(m, &f, i);
            auto key = single_to_json(pair, *entry.map_key(), -1);
            auto value = single_to_json(pair, *entry.map_value(), -1);
            if (!value) return value;
            object.push(key->is_string() ? key->string() : json::write(*key), std::move(*value));
        }
        return object;
    }
    if (f.is_repeated()) {
        auto array = json::Value::array();
        for (int i = 0, n = r->FieldSize(m, &f); i < n; ++i) {
            auto element = single_to_json(m, f, i);
            if (!element) return element;
            array.push_back(std::move(*element));
        }
        return array;
    }
    if (f.has_presence() && !r->HasField(m, &f)) return json::Value();
    return single_to_json(m, f, -1);
}

JsonResult message_to_json(const gp::Message& m) {
    const auto& d = *m.GetDescriptor();
    auto object = json::Value::object();
    for (int i = 0; i < d.field_count(); ++i) {
        const auto& f = *d.field(i);
        auto value = field_to_json(m, f);
        if (!value) return value;
        object.push(f.name(), std::move(*value));
    }
    return object;
}

ReadResult message_from_json(const json::Value& value, gp::Message& m);

// May the field be left out of a JSON object (or given as null)?
bool optional_in_json(const FD& f) {
    return !f.is_repeated() && (f.cpp_type() == FD::CPPTYPE_MESSAGE || f.has_presence());
}

ReadResult single_from_json(const json::Value& v, gp::Message& m, const FD& f, bool add) {
    const auto* r = m.GetReflection();
    switch (f.cpp_type()) {
        case FD::CPPTYPE_STRING: {
            auto text = v.as_string();
            if (!text) return base::fail(json::invalid_type(v, "a string"));
            add ? r->AddString(&m, &f, std::string(*text)) : r->SetString(&m, &f, std::string(*text));
            return base::Unit{};
        }
        case FD::CPPTYPE_INT64: {
            auto n = v.is_integer() ? v.as_i64() : std::nullopt;
            if (!n) return base::fail(json::invalid_type(v, "i64"));
            add ? r->AddInt64(&m, &f, *n) : r->SetInt64(&m, &f, *n);
            return base::Unit{};
        }
        case FD::CPPTYPE_UINT64: {
            auto n = v.is_integer() ? v.as_u64() : std::nullopt;
            if (!n) return base::fail(json::invalid_type(v, "u64"));
            add ? r->AddUInt64(&m, &f, *n) : r->SetUInt64(&m, &f, *n);
            return base::Unit{};
        }
        case FD::CPPTYPE_INT32:
        case FD::CPPTYPE_UINT32: {
            const std::int64_t n = v.is_integer() ? v.as_i64().value_or(INT64_MIN) : INT64_MIN;
            const bool is_signed = f.cpp_type() == FD::CPPTYPE_INT32;
            const std::int64_t low = is_signed ? std::numeric_limits<std::int32_t>::min() : 0;
            const std::int64_t high = is_signed ? std::numeric_limits<std::int32_t>::max()
                                                : std::numeric_limits<std::uint32_t>::max();
            if (n < low || n > high) return base::fail(json::invalid_type(v, is_signed ? "i32" : "u32"));
            if (is_signed)
                add ? r->AddInt32(&m, &f, static_cast<std::int32_t>(n)) : r->SetInt32(&m, &f, static_cast<std::int32_t>(n));
            else
                add ? r->AddUInt32(&m, &f, static_cast<std::uint32_t>(n)) : r->SetUInt32(&m, &f, static_cast<std::uint32_t>(n));
            return base::Unit{};
        }
        case FD::CPPTYPE_BOOL: {
            auto b = v.as_bool();
            if (!b) return base::fail(json::invalid_type(v, "a boolean"));
            add ? r->AddBool(&m, &f, *b) : r->SetBool(&m, &f, *b);
            return base::Unit{};
        }
        case FD::CPPTYPE_DOUBLE:
        case FD::CPPTYPE_FLOAT: {
            auto d = v.as_f64();
            if (!d) return base::fail(json::invalid_type(v, "f64"));
            if (f.cpp_type() == FD::CPPTYPE_DOUBLE)
                add ? r->AddDouble(&m, &f, *d) : r->SetDouble(&m, &f, *d);
            else
                add ? r->AddFloat(&m, &f, static_cast<float>(*d)) : r->SetFloat(&m, &f, static_cast<float>(*d));
            return base::Unit{};
        }
        case FD::CPPTYPE_ENUM: {
            const auto& type = *f.enum_type();
            std::vector<std::string_view> texts;
            const gp::EnumValueDescriptor* found = nullptr;
            auto text = v.as_string();
            for (int i = 0; i < type.value_count(); ++i) {
                const auto& options = type.value(i)->options();
                if (!options.HasExtension(zv::management::json_text)) continue;
                const auto& name = options.GetExtension(zv::management::json_text);
                texts.push_back(name);
                if (text && *text == name) found = type.value(i);
            }
            if (!text) return base::fail(json::invalid_type(v, "a string"));
            if (!found) return base::fail(json::unknown_variant(*text, texts));
            add ? r->AddEnumValue(&m, &f, found->number()) : r->SetEnumValue(&m, &f, found->number());
            return base::Unit{};
        }
        case FD::CPPTYPE_MESSAGE: {
            gp::Message* sub = add ? r->AddMessage(&m, &f) : r->MutableMessage(&m, &f);
            if (is_value(sub->GetDescriptor())) {
                *static_cast<gp::Value*>(sub) = value_from_json(v);
                return base::Unit{};
            }
            return message_from_json(v, *sub);
        }
    }
    return base::Unit{};
}

ReadResult field_from_json(const json::Value& v, gp::Message& m, const FD& f) {
    if (f.is_map()) {
        if (!v.is_object()) return base::fail(json::invalid_type(v, "a map"));
        const auto& entry = *f.message_type();
        auto* r = m.GetReflection();
        for (const auto& member : v.members()) {
            gp::Message* pair = r->AddMessage(&m, &f);
            const auto& key_field = *entry.map_key();
            if (key_field.cpp_type() != FD::CPPTYPE_STRING)
                return base::fail(json::Error("only maps keyed by text are supported"));
            pair->GetReflection()->SetString(pair, &key_field, member.key);
            if (auto read = single_from_json(member.value, *pair, *entry.map_value(), false); !read) return read;
        }
        return base::Unit{};
    }
    if (f.is_repeated()) {
        if (!v.is_array()) return base::fail(json::invalid_type(v, "a sequence"));
        for (const auto& element : v.elements())
            if (auto read = single_from_json(element, m, f, true); !read) return read;
        return base::Unit{};
    }
    if (optional_in_json(f) && v.is_null()) {
        m.GetReflection()->ClearField(&m, &f);
        return base::Unit{};
    }
    return single_from_json(v, m, f, false);
}

ReadResult message_from_json(const json::Value& v, gp::Message& m) {
    const auto& d = *m.GetDescriptor();
    const int count = d.field_count();
    const std::string expected = "struct " + short_name(d);
    if (v.is_array()) {
        const auto& elements = v.elements();
        if (elements.size() != static_cast<std::size_t>(count) && count > 0)
            return base::fail(json::invalid_length(
                elements.size(), fmt::format("{} with {} element{}", expected, count, count == 1 ? "" : "s")));
        if (count == 0 && !elements.empty())
            return base::fail(json::invalid_length(elements.size(), "fewer elements in array"));
        for (int i = 0; i < count; ++i)
            if (auto read = field_from_json(elements[static_cast<std::size_t>(i)], m, *d.field(i)); !read) return read;
        return base::Unit{};
    }
    if (!v.is_object()) return base::fail(json::invalid_type(v, expected));
    std::vector<bool> seen(static_cast<std::size_t>(count), false);
    for (const auto& member : v.members()) {
        const FD* f = d.FindFieldByName(member.key);
        if (!f) continue;
        const auto index = static_cast<std::size_t>(f->index());
        if (seen[index]) return base::fail(json::duplicate_field(f->name()));
        seen[index] = true;
        if (auto read = field_from_json(member.value, m, *f); !read) return read;
    }
    for (int i = 0; i < count; ++i)
        if (!seen[static_cast<std::size_t>(i)] && !optional_in_json(*d.field(i)))
            return base::fail(json::missing_field(d.field(i)->name()));
    return base::Unit{};
}

// ---- binary encoding --------------------------------------------------------------------------

// Where encoded bytes go: appended to a text, or only counted.
struct Appender {
    std::string& out;
    void byte(std::uint8_t b) { out.push_back(static_cast<char>(b)); }
    void bytes(std::string_view b) { out.append(b); }
};
struct Counter {
    std::size_t length = 0;
    void byte(std::uint8_t) { ++length; }
    void bytes(std::string_view b) { length += b.size(); }
};

template <class Sink>
void put_varint(Sink& sink, std::uint64_t value) {
    while (value > 0x7F) {
        sink.byte(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    sink.byte(static_cast<std::uint8_t>(value));
}

template <class Sink>
void put_fixed(Sink& sink, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) sink.byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <class Sink>
void put_key(Sink& sink, const FD& field, int wire) {
    put_varint(sink, (static_cast<std::uint64_t>(field.number()) << 3) | static_cast<std::uint64_t>(wire));
}

std::uint64_t zigzag(std::int64_t v) { return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63); }

template <class Sink>
void put_message(Sink& sink, const gp::Message& message);

// The payload of one value of a scalar or message field (`index` < 0: a singular field).
template <class Sink>
void put_payload(Sink& sink, const gp::Message& m, const FD& f, int index) {
    const gp::Reflection& r = *m.GetReflection();
    const bool one = index < 0;
    switch (f.type()) {
        case FD::TYPE_DOUBLE: {
            const double v = one ? r.GetDouble(m, &f) : r.GetRepeatedDouble(m, &f, index);
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            return put_fixed(sink, bits, 8);
        }
        case FD::TYPE_FLOAT: {
            const float v = one ? r.GetFloat(m, &f) : r.GetRepeatedFloat(m, &f, index);
            std::uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            return put_fixed(sink, bits, 4);
        }
        case FD::TYPE_INT64:
        case FD::TYPE_SFIXED64: {
            const std::int64_t v = one ? r.GetInt64(m, &f) : r.GetRepeatedInt64(m, &f, index);
            if (f.type() == FD::TYPE_SFIXED64) return put_fixed(sink, static_cast<std::uint64_t>(v), 8);
            return put_varint(sink, static_cast<std::uint64_t>(v));
        }
        case FD::TYPE_SINT64: return put_varint(sink, zigzag(one ? r.GetInt64(m, &f) : r.GetRepeatedInt64(m, &f, index)));
        case FD::TYPE_UINT64:
        case FD::TYPE_FIXED64: {
            const std::uint64_t v = one ? r.GetUInt64(m, &f) : r.GetRepeatedUInt64(m, &f, index);
            if (f.type() == FD::TYPE_FIXED64) return put_fixed(sink, v, 8);
            return put_varint(sink, v);
        }
        case FD::TYPE_INT32:
        case FD::TYPE_SFIXED32: {
            const std::int32_t v = one ? r.GetInt32(m, &f) : r.GetRepeatedInt32(m, &f, index);
            if (f.type() == FD::TYPE_SFIXED32) return put_fixed(sink, static_cast<std::uint32_t>(v), 4);
            return put_varint(sink, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));  // sign-extended
        }
        case FD::TYPE_SINT32: return put_varint(sink, zigzag(one ? r.GetInt32(m, &f) : r.GetRepeatedInt32(m, &f, index)));
        case FD::TYPE_UINT32:
        case FD::TYPE_FIXED32: {
            const std::uint32_t v = one ? r.GetUInt32(m, &f) : r.GetRepeatedUInt32(m, &f, index);
            if (f.type() == FD::TYPE_FIXED32) return put_fixed(sink, v, 4);
            return put_varint(sink, v);
        }
        case FD::TYPE_BOOL: return put_varint(sink, (one ? r.GetBool(m, &f) : r.GetRepeatedBool(m, &f, index)) ? 1 : 0);
        case FD::TYPE_ENUM: {
            const int v = one ? r.GetEnumValue(m, &f) : r.GetRepeatedEnumValue(m, &f, index);
            return put_varint(sink, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
        }
        case FD::TYPE_STRING:
        case FD::TYPE_BYTES: {
            std::string scratch;
            const std::string& v = one ? r.GetStringReference(m, &f, &scratch) : r.GetRepeatedStringReference(m, &f, index, &scratch);
            put_varint(sink, v.size());
            return sink.bytes(v);
        }
        case FD::TYPE_MESSAGE: {
            const gp::Message& sub = one ? r.GetMessage(m, &f) : r.GetRepeatedMessage(m, &f, index);
            put_varint(sink, encoded_length(sub));
            return put_message(sink, sub);
        }
        case FD::TYPE_GROUP: {
            const gp::Message& sub = one ? r.GetMessage(m, &f) : r.GetRepeatedMessage(m, &f, index);
            put_message(sink, sub);
            return put_key(sink, f, EndGroup);
        }
    }
}

// Whether a map entry's key or value holds its default, and so is left out of the entry.
bool entry_part_is_default(const gp::Message& entry, const FD& f) {
    const gp::Reflection& r = *entry.GetReflection();
    switch (f.cpp_type()) {
        case FD::CPPTYPE_MESSAGE: return encoded_length(r.GetMessage(entry, &f)) == 0;
        case FD::CPPTYPE_STRING: return r.GetString(entry, &f).empty();
        case FD::CPPTYPE_BOOL: return !r.GetBool(entry, &f);
        case FD::CPPTYPE_INT32: return r.GetInt32(entry, &f) == 0;
        case FD::CPPTYPE_INT64: return r.GetInt64(entry, &f) == 0;
        case FD::CPPTYPE_UINT32: return r.GetUInt32(entry, &f) == 0;
        case FD::CPPTYPE_UINT64: return r.GetUInt64(entry, &f) == 0;
        case FD::CPPTYPE_ENUM: return r.GetEnumValue(entry, &f) == 0;
        case FD::CPPTYPE_DOUBLE: return r.GetDouble(entry, &f) == 0 && !std::signbit(r.GetDouble(entry, &f));
        case FD::CPPTYPE_FLOAT: return r.GetFloat(entry, &f) == 0 && !std::signbit(r.GetFloat(entry, &f));
    }
    return false;
}

template <class Sink>
void put_entry_parts(Sink& sink, const gp::Message& entry) {
    const gp::Descriptor& d = *entry.GetDescriptor();
    for (const FD* part : {d.map_key(), d.map_value()}) {
        if (entry_part_is_default(entry, *part)) continue;
        put_key(sink, *part, expected_wire(*part));
        put_payload(sink, entry, *part, -1);
    }
}

template <class Sink>
void put_message(Sink& sink, const gp::Message& m) {
    const gp::Descriptor& d = *m.GetDescriptor();
    const gp::Reflection& r = *m.GetReflection();
    std::vector<const FD*> fields;
    fields.reserve(static_cast<std::size_t>(d.field_count()));
    for (int i = 0; i < d.field_count(); ++i) fields.push_back(d.field(i));
    std::sort(fields.begin(), fields.end(), [](const FD* a, const FD* b) { return a->number() < b->number(); });
    for (const FD* f : fields) {
        if (f->is_map()) {
            for (int i = 0; i < r.FieldSize(m, f); ++i) {
                const gp::Message& entry = r.GetRepeatedMessage(m, f, i);
                Counter counted;
                put_entry_parts(counted, entry);
                put_key(sink, *f, LengthDelimited);
                put_varint(sink, counted.length);
                put_entry_parts(sink, entry);
            }
        } else if (f->is_packed()) {
            const int size = r.FieldSize(m, f);
            if (size == 0) continue;
            Counter counted;
            for (int i = 0; i < size; ++i) put_payload(counted, m, *f, i);
            put_key(sink, *f, LengthDelimited);
            put_varint(sink, counted.length);
            for (int i = 0; i < size; ++i) put_payload(sink, m, *f, i);
        } else if (f->is_repeated()) {
            for (int i = 0; i < r.FieldSize(m, f); ++i) {
                put_key(sink, *f, expected_wire(*f));
                put_payload(sink, m, *f, i);
            }
        } else if (r.HasField(m, f)) {  // set with presence, or not at its default without
            put_key(sink, *f, expected_wire(*f));
            put_payload(sink, m, *f, -1);
        }
    }
}

}  // namespace

// ---- public -----------------------------------------------------------------------------------

std::string encode(const gp::Message& message) {
    std::string out;
    out.reserve(encoded_length(message));
    Appender sink{out};
    put_message(sink, message);
    return out;
}

std::size_t encoded_length(const gp::Message& message) {
    Counter counted;
    put_message(counted, message);
    return counted.length;
}

std::string DecodeError::to_string() const {
    std::string out = "failed to decode Protobuf message: ";
    for (const auto& [message, field] : path) out += message + "." + field + ": ";
    return out + description;
}

base::Result<base::Unit, DecodeError> decode(std::string_view bytes, gp::Message& out) {
    out.Clear();
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    Reader reader{begin, begin + bytes.size()};
    if (auto error = reader.message(*out.GetDescriptor(), reader.end, 0)) return base::fail(std::move(*error));
    if (!out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        out.Clear();
        return base::fail(DecodeError{"invalid message", {}});
    }
    // Fields the schema does not know are read past, never kept or sent on.
    out.DiscardUnknownFields();
    return base::Unit{};
}

base::Result<base::Unit, DecodeError> merge(std::string_view bytes, gp::Message& out) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    Reader reader{begin, begin + bytes.size(), begin};
    auto error = reader.message(*out.GetDescriptor(), reader.end, 0);
    const std::size_t whole = static_cast<std::size_t>(reader.read_whole - begin);
    gp::io::CodedInputStream input(begin, static_cast<int>(error ? whole : bytes.size()));
    const bool merged = error ? out.MergePartialFromCodedStream(&input) : out.MergeFromCodedStream(&input);
    if (!merged && !error)
        error = DecodeError{"invalid message", {}};
    out.DiscardUnknownFields();
    if (error) return base::fail(std::move(*error));
    return base::Unit{};
}

std::string short_name(const gp::Descriptor& descriptor) { return descriptor.name(); }

std::string type_url(const gp::Descriptor& descriptor) { return "type.googleapis.com/" + descriptor.full_name(); }

std::string debug_text(const gp::Message& message) {
    std::string out;
    debug_message(out, message);
    return out;
}

base::Result<json::Value, json::Error> to_json(const gp::Message& message) {
    if (is_value(message.GetDescriptor())) return value_to_json(static_cast<const gp::Value&>(message));
    return message_to_json(message);
}

base::Result<base::Unit, json::Error> from_json(const json::Value& value, gp::Message& out) {
    out.Clear();
    if (is_value(out.GetDescriptor())) {
        static_cast<gp::Value&>(out) = value_from_json(value);
        return base::Unit{};
    }
    auto read = message_from_json(value, out);
    if (!read) out.Clear();
    return read;
}

json::Value value_to_json(const gp::Value& value) {
    switch (value.kind_case()) {
        case gp::Value::kNumberValue: return double_to_json(value.number_value());
        case gp::Value::kStringValue: return json::Value(value.string_value());
        case gp::Value::kBoolValue: return json::Value(value.bool_value());
        case gp::Value::kStructValue: {
            auto object = json::Value::object();
            for (const auto& [key, item] : value.struct_value().fields()) object.push(key, value_to_json(item));
            return object;
        }
        case gp::Value::kListValue: {
            auto array = json::Value::array();
            for (const auto& item : value.list_value().values()) array.push_back(value_to_json(item));
            return array;
        }
        default: return json::Value();
    }
}

gp::Value value_from_json(const json::Value& json) {
    gp::Value out;
    switch (json.kind()) {
        case json::Kind::Null: out.set_null_value(gp::NULL_VALUE); break;
        case json::Kind::Bool: out.set_bool_value(json.boolean()); break;
        case json::Kind::Number: out.set_number_value(*json.as_f64()); break;
        case json::Kind::String: out.set_string_value(json.string()); break;
        case json::Kind::Array: {
            auto* list = out.mutable_list_value();
            for (const auto& item : json.elements()) *list->add_values() = value_from_json(item);
            break;
        }
        case json::Kind::Object: {
            auto* fields = out.mutable_struct_value()->mutable_fields();
            for (const auto& member : json.members()) (*fields)[member.key] = value_from_json(member.value);
            break;
        }
    }
    return out;
}

}  // namespace korvane::management
