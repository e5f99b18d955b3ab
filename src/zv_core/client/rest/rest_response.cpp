#include "zv_core/client/rest/rest_response.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace zv_core::client::rest {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The first `limit` characters of `text` (UTF-8), whole characters only.
std::string_view first_chars(std::string_view text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
        if (chars == limit) return text.substr(0, i);
        ++chars;
    }
    return text;
}

std::string_view shown_content(std::string_view content) {
    return content.size() > shown_content_chars ? first_chars(content, shown_content_chars) : content;
}

void append_escaped_value(std::string& out, std::string_view value) {
    for (unsigned char c : value) {
        if (c == '"') out += "\\\"";
        else if (c == '\t' || (c >= 0x20 && c <= 0x7E)) out += static_cast<char>(c);
        else fmt::format_to(std::back_inserter(out), "\\x{:x}", c);
    }
}

}  // namespace

HeaderMap::HeaderMap(const http::Headers& headers) {
    for (const auto& [name, value] : headers) append(name, value);
}

void HeaderMap::append(std::string_view name, std::string value) {
    std::string key = lower(name);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    if (it == entries_.end()) entries_.emplace_back(std::move(key), std::vector<std::string>{std::move(value)});
    else it->second.push_back(std::move(value));
}

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
    const std::string key = lower(name);
    for (const auto& [n, values] : entries_)
        if (n == key) return std::string_view(values.front());
    return std::nullopt;
}

std::vector<std::string> HeaderMap::get_all(std::string_view name) const {
    const std::string key = lower(name);
    for (const auto& [n, values] : entries_)
        if (n == key) return values;
    return {};
}

std::string HeaderMap::debug() const {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, values] : entries_) {
        for (const auto& value : values) {
            if (!first) out += ", ";
            first = false;
            out += '"';
            out += name;
            out += "\": \"";
            append_escaped_value(out, value);
            out += '"';
        }
    }
    out += '}';
    return out;
}

std::string RestResponse::to_string() const {
    return fmt::format("status: {}, content: {}, header: {}", status, shown_content(content), header.debug());
}

std::string RestResponse::to_string_without_content() const {
    return fmt::format("status: {}, content: , header: {}", status, header.debug());
}

}  // namespace zv_core::client::rest
