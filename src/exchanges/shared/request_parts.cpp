#include "exchanges/shared/request_parts.hpp"

#include <fmt/format.h>

#include "base/defect.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace zv_exchanges {
namespace {

bool carried_byte(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$'()*,;:@/").find(c) != std::string_view::npos;
}

}  // namespace

std::string query_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (carried_byte(c))
            out.push_back(c);
        else
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return out;
}

bool carried_in_query(std::string_view text) {
    for (char c : text)
        if (!carried_byte(c)) return false;
    return true;
}

bool header_value_allowed(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
    }
    return true;
}

OperationResult<boost::urls::url> build_request_uri(std::string_view host, std::string_view path,
                                                    const std::optional<QueryParams>& params) {
    zv_core::client::UriQueryBuilder builder(path);
    if (params)
        for (const auto& [name, value] : *params) builder.add_param(query_escaped(name), query_escaped(value));
    auto uri = finish_uri(std::move(builder), host, true);
    if (!uri) return base::fail(OperationError(std::move(uri).error()));
    return std::move(*uri);
}

base::Outcome<boost::urls::url> finish_uri(zv_core::client::UriQueryBuilder&& builder, std::string_view host,
                                           bool with_query) {
    try {
        return std::move(builder).build_uri(host, with_query);
    } catch (const base::Defect& refused) {
        return base::fail(base::Error(refused.what()));
    }
}

}  // namespace zv_exchanges
