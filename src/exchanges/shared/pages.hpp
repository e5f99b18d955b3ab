#pragma once
// Lists an exchange hands out page by page (open orders, stops, positions), read from the first
// page to the last, each page asked for once. A listing still going after `max_pages` fails,
// naming the market and the list: a list cut short would read as complete.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/result.hpp"
#include "exchanges/connector/error.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace zv_exchanges::pages {

/// Pages read at most in one listing.
inline constexpr std::size_t max_pages = 100;

/// What a page says of the next one: its cursor (a token, an order id, a page number or an
/// offset, as the exchange pages), or none after the last page.
using Next = std::optional<std::string>;

/// The failure of a listing that was still answering pages at the bound.
inline ConnectorError too_many_pages(zv_core::Exchange market, std::string_view list) {
    return ConnectorError(fmt::format("Unable to list every {} of {}: more than {} pages, the list would be incomplete",
                                      list, zv_core::enum_name(market), max_pages));
}

/// Reads a list from its first page to its last: `read_page(cursor)` reads the page `cursor`
/// names (none: the first) and answers the next page's cursor, or none after the last page. A
/// cursor already followed ends the list (the exchange has come round again: every order it
/// pages is read); a list still going after `max_pages` fails, naming `market` and `list`.
template <class ReadPage>
zv_core::client::rest::Task<ConnectorResult<base::Unit>> every_page(zv_core::Exchange market, std::string list,
                                                                    ReadPage read_page) {
    std::optional<std::string> cursor;
    std::set<std::string> followed;
    for (std::size_t page = 0; page < max_pages; ++page) {
        ConnectorResult<Next> next = co_await read_page(std::as_const(cursor));
        if (!next) co_return base::fail(std::move(next).error());
        if (!*next || !followed.insert(**next).second) co_return base::Unit{};
        cursor = std::move(*next);
    }
    co_return base::fail(too_many_pages(market, list));
}

/// The ids a listing has taken: pages may overlap as orders come and go between them, and each
/// order is listed once.
class ListedOnce {
public:
    /// Whether `id` is listed here for the first time.
    bool first(const std::string& id) { return ids_.insert(id).second; }

private:
    std::set<std::string> ids_;
};

}  // namespace zv_exchanges::pages
