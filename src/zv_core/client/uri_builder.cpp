#include "zv_core/client/uri_builder.hpp"

#include <exception>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "base/defect.hpp"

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

// Checks the path and query bytes ("#" is always escaped when added); the error names the
// first refused byte.
std::string_view check_path_and_query(std::string_view text) {
    bool in_query = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!in_query && c == '?') {
            in_query = true;
            continue;
        }
        if (!(in_query ? query_byte(c) : path_byte(c)))
            base::stop(fmt::format("Unable create PathAndQuery from UriQueryBuilder: invalid uri character 0x{:02x} at "
                                   "byte {}",
                                   c, i));
    }
    return text;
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
    const std::string_view path_and_query = check_path_and_query(chosen);

    auto authority = boost::urls::parse_authority(host);
    if (host.empty()) base::stop("Unable build authority for url: empty authority");
    if (!authority) base::stop(fmt::format("Unable build authority for url: {}", authority.error().message()));

    const auto query_mark = path_and_query.find('?');
    const std::string_view path = path_and_query.substr(0, query_mark);
    try {
        boost::urls::url uri;
        uri.set_scheme_id(boost::urls::scheme::https);
        uri.set_encoded_authority(authority->buffer());
        uri.set_encoded_path(path);
        if (query_mark != std::string_view::npos) uri.set_encoded_query(path_and_query.substr(query_mark + 1));
        return uri;
    } catch (const std::exception& e) {
        base::stop(fmt::format("Unable build url from parts: {}", e.what()));
    }
}

}  // namespace zv_core::client
