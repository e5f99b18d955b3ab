#include <array>

#include "base/json/io.hpp"

namespace base::json {

namespace {

constexpr std::array<bool, 256> make_needs_escape() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}
constexpr std::array<bool, 256> needs_escape = make_needs_escape();

void write_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!needs_escape[c]) continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

}  // namespace

void write_to(std::string& out, const Value& value) {
    switch (value.kind()) {
        case Kind::Null: out += "null"; return;
        case Kind::Bool: out += value.boolean() ? "true" : "false"; return;
        case Kind::Number: out += value.number_text(); return;
        case Kind::String: write_string(out, value.string()); return;
        case Kind::Array: {
            out += '[';
            bool first = true;
            for (const Value& v : value.elements()) {
                if (!first) out += ',';
                first = false;
                write_to(out, v);
            }
            out += ']';
            return;
        }
        case Kind::Object: {
            out += '{';
            bool first = true;
            for (const Member& m : value.members()) {
                if (!first) out += ',';
                first = false;
                write_string(out, m.key);
                out += ':';
                write_to(out, m.value);
            }
            out += '}';
            return;
        }
    }
}

std::string write(const Value& value) {
    std::string out;
    write_to(out, value);
    return out;
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    write_string(out, text);
    return out;
}

}  // namespace base::json
