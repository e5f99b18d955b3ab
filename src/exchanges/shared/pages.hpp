#pragma once
// Lists an exchange hands out page by page (open orders, stops, positions), read from the first
// page to the last. A listing still going after `max_pages` fails, naming the market and the
// list: a list cut short would read as complete.
//
// A list paged by a cursor (a token, an order id to list after) is read once, each page asked for
// once. A list paged by position (an offset, a page number) moves while it is read: an order that
// leaves the book after its page was read pulls every later order up one place, and the order
// that moves across the next page's start is on neither page. Such a list is read so that its
// pages are proven to fit together (`every_offset`, `every_numbered`): every entry open
// throughout the listing is listed, once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

/// One page of a list paged by position: its entries in the order listed, whether it is the
/// list's last page, and how many entries the whole list holds when the exchange says so with the
/// page (KuCoin's "totalNum").
template <class Entry>
struct Page {
    std::vector<Entry> entries;
    bool last = false;
    std::optional<std::uint64_t> total = std::nullopt;
};

/// Reads a list paged by offset, `page_size` (at least 2) entries a page: `read_at(offset)` reads
/// the page from `offset`, `id_of(entry)` names an entry. Each next page is asked from a tenth of
/// a page (one entry at least) before the end of the last one, and fits when it holds an entry an
/// earlier page listed: it is then a slice of the book that starts at or before the end of what
/// is listed, whatever came or left between the pages. A page holding none (the book lost the
/// overlap or more since the last page) is dropped and asked again from a page further back; the
/// first page fits by starting where the list does. Each entry is listed once, in the order
/// first read; a listing still going after `max_pages` pages fails, naming `market` and `list`.
template <class Entry, class ReadAt, class IdOf>
zv_core::client::rest::Task<ConnectorResult<std::vector<Entry>>> every_offset(zv_core::Exchange market,
                                                                            std::string list,
                                                                            std::uint64_t page_size, ReadAt read_at,
                                                                            IdOf id_of) {
    const std::uint64_t overlap = std::clamp<std::uint64_t>(page_size / 10, 1, page_size - 1);
    const std::uint64_t stride = page_size - overlap;
    std::vector<Entry> out;
    std::set<std::string> listed;
    std::uint64_t offset = 0;
    for (std::size_t page = 0; page < max_pages; ++page) {
        ConnectorResult<Page<Entry>> read = co_await read_at(std::as_const(offset));
        if (!read) co_return base::fail(std::move(read).error());
        const bool fits = offset == 0 || std::ranges::any_of(read->entries, [&](const Entry& entry) {
                              return listed.contains(id_of(entry));
                          });
        if (!fits) {
            offset = offset > stride ? offset - stride : 0;
            continue;
        }
        for (Entry& entry : read->entries)
            if (listed.insert(id_of(entry)).second) out.push_back(std::move(entry));
        if (read->last) co_return out;
        offset += stride;
    }
    co_return base::fail(too_many_pages(market, list));
}

/// Reads a list paged by page number from 1: `read_page(number)` reads one page, `id_of(entry)`
/// names an entry. A reading runs from the first page to the last (a page that is the last, or
/// one that adds no entry to the reading: the exchange answering its last page again). Pages that
/// do not overlap cannot show that the book held still between them, so a list longer than a page
/// is read again until two readings in a row list the same entries: an entry that left during a
/// reading, having been listed by it, is absent from the next. A reading whose pages give
/// different totals, or a total other than the entries listed, moved while it was read and is
/// read again. The entries of the last reading, each once; a listing still going after
/// `max_pages` pages in all fails, naming `market` and `list`.
template <class Entry, class ReadPage, class IdOf>
zv_core::client::rest::Task<ConnectorResult<std::vector<Entry>>> every_numbered(zv_core::Exchange market,
                                                                              std::string list, ReadPage read_page,
                                                                              IdOf id_of) {
    std::optional<std::set<std::string>> before;  // the ids of the last reading that held still
    std::size_t asked = 0;
    for (;;) {
        std::vector<Entry> reading;
        std::set<std::string> ids;
        std::optional<std::uint64_t> total;
        bool still = true;
        std::uint64_t number = 1;
        for (;; ++number) {
            if (asked++ == max_pages) co_return base::fail(too_many_pages(market, list));
            ConnectorResult<Page<Entry>> page = co_await read_page(std::as_const(number));
            if (!page) co_return base::fail(std::move(page).error());
            if (page->total) {
                if (total && *total != *page->total) still = false;
                total = page->total;
            }
            std::size_t fresh = 0;
            for (Entry& entry : page->entries)
                if (ids.insert(id_of(entry)).second) {
                    reading.push_back(std::move(entry));
                    ++fresh;
                }
            if (page->last || fresh == 0) break;
        }
        if (total && *total != ids.size()) still = false;
        if (still && (number == 1 || before == ids)) co_return reading;
        before = still ? std::optional(std::move(ids)) : std::nullopt;
    }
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
