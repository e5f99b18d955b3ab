#include "zv_core/client/uri_builder.hpp"

#include <algorithm>

#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "base/defect.hpp"
#include "base/text/debug.hpp"

namespace zv_core::client {
namespace {

constexpr std::size_t reserved_bytes = 1024;

bool path_byte(unsigned char c) {
    return c == '!' || c == '"' || (c >= 0x24 && c <= 0x3B) || c == '=' || (c >= 0x40 && c <= 0x5F) ||
           (c >= 'a' && c <= 'z') || c == '{' || c == '|' || c == '}' || c == '~';
}

bool query_byte(unsigned char c) { return c == '!' || (c >= 0x24 && c <= 0x3B) || c == '=' || (c >= 0x3F && c <= 0x7E); }

// Bytes the query (and path) rules let through but that a URI may not hold raw, and "#", which
// would end the address and silently drop what follows it. They are written as %XX when added,
// so the text a connector signs is the text sent on the wire.
bool needs_escape(unsigned char c) {
    return c == '#' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '`' || c == '{' || c == '|' || c == '}';
}

void append_escaped(std::string& out, std::string_view text, bool is_path) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (needs_escape(c) || (is_path && c == '"'))
            out += fmt::format("%{:02X}", c);
        else
            out.push_back(ch);
    }
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Why `text` cannot stand in a URI path (or query), or empty when it can: the first byte
// outside the rules, or a "%" that does not start an escape.
std::string refused_bytes(std::string_view text, bool in_query) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!(in_query ? query_byte(c) : path_byte(c)))
            return fmt::format("holds the byte 0x{:02x}, which a URI cannot carry", c);
        if (c == '%' && !(i + 2 < text.size() && hex_digit(text[i + 1]) && hex_digit(text[i + 2])))
            return "holds a \"%\" that two hex digits do not follow";
    }
    return {};
}

[[noreturn]] void refuse(std::string_view what) {
    base::stop(fmt::format("Unable create PathAndQuery from UriQueryBuilder: {}", what));
}

// Checks the path, then each parameter ("#" is always escaped when added); a refusal names the
// part at fault and its text, never where in the library the parse gave up.
void check_path_and_query(std::string_view path, std::string_view query) {
    using base::text::debug_quoted;
    if (auto why = refused_bytes(path, false); !why.empty())
        refuse(fmt::format("the path {} {}", debug_quoted(path), why));
    while (!query.empty()) {
        const std::string_view pair = query.substr(0, query.find('&'));
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
        const auto equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (auto why = refused_bytes(name, true); !why.empty())
            refuse(fmt::format("the parameter name {} {}", debug_quoted(name), why));
        if (auto why = refused_bytes(value, true); !why.empty())
            refuse(fmt::format("the parameter {} with the value {} {}", name, debug_quoted(value), why));
    }
}

}  // namespace

UriQueryBuilder::UriQueryBuilder(std::string_view path) {
    buffer_.reserve(reserved_bytes);
    append_escaped(buffer_, path, true);
    buffer_.push_back('?');
    query_start_ = buffer_.size();
}

void UriQueryBuilder::add_param(std::string_view key, std::string_view value) {
    if (buffer_.size() > query_start_) buffer_.push_back('&');
    append_escaped(buffer_, key, false);
    buffer_.push_back('=');
    append_escaped(buffer_, value, false);
}

boost::urls::url UriQueryBuilder::build_uri(std::string_view host, bool with_query) && {
    const bool keep_query = with_query && buffer_.size() > query_start_;
    const std::string_view chosen =
        keep_query ? std::string_view(buffer_) : std::string_view(buffer_).substr(0, query_start_ - 1);
    const auto query_mark = chosen.find('?');
    const std::string_view path = chosen.substr(0, query_mark);
    const std::string_view query =
        query_mark == std::string_view::npos ? std::string_view() : chosen.substr(query_mark + 1);
    check_path_and_query(path, query);

    auto authority = boost::urls::parse_authority(host);
    if (host.empty()) base::stop("Unable build authority for url: empty authority");
    if (!authority) base::stop(fmt::format("Unable build authority for url: {}", authority.error().message()));

    try {
        boost::urls::url uri;
        uri.set_scheme_id(boost::urls::scheme::https);
        uri.set_encoded_authority(authority->buffer());
        uri.set_encoded_path(path);
        if (query_mark != std::string_view::npos) uri.set_encoded_query(query);
        return uri;
    } catch (const boost::system::system_error& e) {
        // The code's message alone: what() would add the library's source location.
        base::stop(fmt::format("Unable build url from parts: {}", e.code().message()));
    }
}

}  // namespace zv_core::client
