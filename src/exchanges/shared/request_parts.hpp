#pragma once
// Checks and builders for the parts of a request that come from outside the connector (keys,
// extra parameters, cursors), shared by the connectors.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>

#include "base/error.hpp"
#include "exchanges/connector/error.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace zv_exchanges {

using QueryParams = std::map<std::string, std::string>;

/// The debug text of a request list, as batch operations describe themselves in their log
/// records: "[OrderRequest { .. }, ..]".
template <class Request>
std::string debug_list(const std::vector<Request>& requests) {
    std::string out = "[";
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (i > 0) out += ", ";
        out += requests[i].debug();
    }
    return out + "]";
}

/// Whether `text` can travel in a query unescaped and read back the same: letters, digits and
/// - . _ ~ ! $ ' ( ) * , ; : @ / only.
bool carried_in_query(std::string_view text);

/// `text` with every byte that carried_in_query refuses written %XX.
std::string query_escaped(std::string_view text);

/// Whether `text` can be an HTTP header value: no control byte (CR, LF, NUL and the like).
bool header_value_allowed(std::string_view text);

/// The refusal of a key that a request header cannot carry; the key itself is never shown.
inline constexpr std::string_view unsendable_key = "The API key holds characters a request header cannot carry";

/// The builder's URI on `host` (with its query when `with_query` is set). A path, parameter or
/// host that cannot form a URI is refused with the builder's text: parameters may come from
/// the caller's extra parameters, so this is an error of the request, never a defect.
base::Outcome<boost::urls::url> finish_uri(zv_core::client::UriQueryBuilder&& builder, std::string_view host,
                                           bool with_query);

/// "https://" + host + path, then "?" and the parameters in ascending name order; bytes of a
/// name or value that a query cannot carry unescaped are written %XX, so the text that is
/// signed (the URI's query) is the text sent. No "?" without parameters.
OperationResult<boost::urls::url> build_request_uri(std::string_view host, std::string_view path,
                                                    const std::optional<QueryParams>& params);

}  // namespace zv_exchanges
