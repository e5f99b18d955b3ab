#pragma once
// Lists an exchange hands out page by page (open orders, stops, positions), read from the first
// page to the last. A listing still going after its bound fails, naming the market and the list:
// a list cut short would read as complete.
//
// A list paged by a cursor that names an entry (an order id to list after, a token the exchange
// documents as such) is read once, each page asked for once (`every_page`). A list paged by
// position (an offset, a page number, a token that may name a place) moves while it is read: an
// order that leaves the book after its page was read pulls every later order up one place, and
// the order that moves across the next page's start is on neither page. Such a list is read so
// that its pages are proven to fit together (`every_offset`, `every_numbered`, `every_cursor`):
// every entry open throughout the listing is listed, once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async/time.hpp"
#include "base/result.hpp"
#include "exchanges/connector/error.hpp"
#include "zv_core/client/rest/exchange_client.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/spelling.hpp"

namespace zv_exchanges::pages {

/// Pages read at most in one listing by cursor, and in one reading of a list paged by position
/// unless its budget says fewer.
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

/// What a list paged by position may spend: at most `readings` readings (or, paged by offset,
/// pages asked again) on a book that will not hold still, a reading after the second begun only
/// while fewer than `requests` requests were spent, a pause before each reading after the first
/// (unless it is the proof of a still first), from `first_pause`, doubling, to `longest_pause`;
/// and at most `pages` pages a reading. The requests bound moving readings only: a reading that
/// agrees with the one before ends the list, however long. Each venue sets its own within its
/// documented rate limit.
struct Budget {
    std::size_t readings;
    std::size_t requests;
    std::chrono::milliseconds first_pause;
    std::chrono::milliseconds longest_pause;
    std::size_t pages = max_pages;
    /// The exchange's documented limit on the list's endpoint, none where it is not paced here.
    std::optional<zv_core::client::rest::RequestRate> rate = std::nullopt;
    /// The pace every request of one account to that endpoint takes its turn by (paced; see
    /// zv_core::client::rest::account_pace): listings and look-ups one after another, or at once,
    /// of any of the account's clients, keep within `rate` together.
    zv_core::client::rest::RequestPace* pace = nullptr;
    /// The endpoint the pace counts the requests of.
    std::string_view lane = {};
    /// A look-up of one entry (a page `found` ends it): its one reading ends the listing, whether
    /// it found the entry or not, for not finding claims nothing; and a reading of `pages` full
    /// pages has read all the exchange serves. A listing proves itself instead.
    bool look_up = false;

    /// This budget, its requests taking their turns by `account_pace` under `endpoint`, within `rate`.
    Budget paced(zv_core::client::rest::RequestPace& account_pace, std::string_view endpoint) const {
        Budget out = *this;
        out.pace = &account_pace;
        out.lane = endpoint;
        return out;
    }
    /// The same, within `endpoint_rate`: for a venue whose endpoints' limits differ.
    Budget paced(zv_core::client::rest::RequestPace& account_pace, std::string_view endpoint,
                 zv_core::client::rest::RequestRate endpoint_rate) const {
        Budget out = paced(account_pace, endpoint);
        out.rate = endpoint_rate;
        return out;
    }
};

/// Waits for the turn of one more request of a listing spending `budget` (see Budget::paced); at
/// once when it is not paced.
inline zv_core::client::rest::Task<void> request_turn(const Budget& budget) {
    if (budget.pace != nullptr && budget.rate) co_await budget.pace->turn(budget.lane, *budget.rate);
}

/// The share of each pause between readings that is waited, in percent: 100 in use. A test that
/// counts requests sets 0, so that its books are listed without waiting on the clock.
inline std::atomic<unsigned> pause_percent{100};

/// Every pause a listing decides on, as asked, before pause_percent: for a test to see which
/// readings waited. None in use.
inline std::atomic<void (*)(std::chrono::milliseconds)> pause_seen{nullptr};

/// The pause before reading again after `readings` readings (one at least), as `budget` says.
inline std::chrono::milliseconds pause_after(const Budget& budget, std::size_t readings) {
    std::chrono::milliseconds pause = budget.first_pause;
    for (std::size_t i = 1; i < readings && pause < budget.longest_pause; ++i) pause *= 2;
    pause = std::min(pause, budget.longest_pause);
    if (auto seen = pause_seen.load()) seen(pause);
    return pause * pause_percent.load() / 100;
}

/// The failure of a listing whose book did not hold still for as long as its budget allows,
/// after `readings` readings (or pages asked again) and `requests` requests (none: not counted).
inline ConnectorError kept_moving(zv_core::Exchange market, std::string_view list, std::size_t readings,
                                  std::optional<std::size_t> requests = std::nullopt) {
    const std::string spent = requests ? fmt::format("{} readings, {} requests", readings, *requests)
                                       : fmt::format("{} readings", readings);
    return ConnectorError(fmt::format("Unable to list every {} of {}: the book kept moving while it was read ({}); "
                                      "the list would be incomplete, try again once it is quieter",
                                      list, zv_core::enum_name(market), spent));
}

/// The failure of a listing whose one reading reached no end in the `pages` requests its budget
/// allows a reading, after `requests` requests. A list of exactly `pages` full pages ends it too:
/// its end is only seen on the page after, so the failure says what was read, not more pages.
inline ConnectorError too_long(zv_core::Exchange market, std::string_view list, std::size_t pages,
                               std::size_t requests) {
    return ConnectorError(fmt::format("Unable to list every {} of {}: the list is longer than one listing reads "
                                      "(its end not reached in {} pages, {} requests); ask for one pair at a time",
                                      list, zv_core::enum_name(market), pages, requests));
}

/// The failure of a listing whose exchange answered a later page with its first page, which was
/// full: the exchange does not page as asked, and what lies after the first page is unread.
inline ConnectorError answered_again(zv_core::Exchange market, std::string_view list, std::uint64_t number,
                                     std::size_t requests) {
    return ConnectorError(fmt::format("Unable to list every {} of {}: the exchange answered page {} with its first "
                                      "page, which was full, after {} requests; the list would be incomplete",
                                      list, zv_core::enum_name(market), number, requests));
}

/// The failure of a listing whose exchange gave, within one reading, a page token it gave before:
/// its pages lead round in a loop, and what lies past it is never served.
inline ConnectorError token_again(zv_core::Exchange market, std::string_view list, std::size_t requests) {
    return ConnectorError(fmt::format("Unable to list every {} of {}: the exchange gave a page token it gave before, "
                                      "after {} requests; the list would be incomplete",
                                      list, zv_core::enum_name(market), requests));
}

/// The failure of a listing whose exchange served a page shorter than asked and more after it:
/// pages by number then leave out what lies between them.
inline ConnectorError served_short(zv_core::Exchange market, std::string_view list, std::size_t served,
                                   std::uint64_t asked) {
    return ConnectorError(fmt::format("Unable to list every {} of {}: the exchange served {} of the {} asked on a "
                                      "page and more after it, the list would be incomplete",
                                      list, zv_core::enum_name(market), served, asked));
}

/// One page of a list paged by position: its entries in the order listed, whether the exchange
/// says it is the list's last page (a page being short says nothing of the kind), how many
/// entries the whole list holds when the exchange says so with the page (KuCoin's "totalNum"),
/// how many entries it was asked for (0: not said) and, in a list paged by a token
/// (`every_cursor`), the token of the next page (none: the last), and whether the page holds what
/// the caller looks for (a look-up of one entry): the listing then ends with what it has read.
template <class Entry>
struct Page {
    std::vector<Entry> entries;
    bool last = false;
    std::optional<std::uint64_t> total = std::nullopt;
    std::uint64_t asked = 0;
    Next next = std::nullopt;
    bool found = false;
};

/// Reads a list paged by offset: `read_at(offset)` reads the page from `offset`, `id_of(entry)`
/// names an entry. Each next page is asked from a tenth of the last page (one entry at least)
/// before its end, and fits when it holds an entry an earlier page listed: it is then a slice of
/// the book that starts at or before the end of what is listed, whatever came or left between the
/// pages. A page holding none (the book lost the overlap or more since the last page) is dropped
/// and, after a pause, asked again from a page further back; the first page fits by starting
/// where the list does. The list ends at a page the exchange says is the last, at an empty first
/// page, or at a page that fits, adds nothing and is shorter than the longest page served: the
/// exchange served all it held from there, so the book ended within what is listed. Each entry is
/// listed once, in the order first read. A listing that drops `budget.readings` pages fails
/// saying the book kept moving, one whose pages that fit reach past `budget.pages` fails saying
/// the list is too long; both name `market` and `list`.
template <class Entry, class ReadAt, class IdOf>
zv_core::client::rest::Task<ConnectorResult<std::vector<Entry>>> every_offset(zv_core::Exchange market,
                                                                            std::string list, Budget budget,
                                                                            ReadAt read_at, IdOf id_of) {
    const auto stride_of = [](std::uint64_t served) {
        return served < 2 ? 0 : served - std::clamp<std::uint64_t>(served / 10, 1, served - 1);
    };
    std::vector<Entry> out;
    std::set<std::string> listed;
    std::uint64_t offset = 0, longest = 0;
    std::size_t dropped = 0;
    for (std::size_t asked = 0;; ++asked) {
        if (asked - dropped == budget.pages) co_return base::fail(too_long(market, list, budget.pages, asked));
        co_await request_turn(budget);
        ConnectorResult<Page<Entry>> read = co_await read_at(std::as_const(offset));
        if (!read) co_return base::fail(std::move(read).error());
        const std::uint64_t served = read->entries.size();
        if (offset == 0 && served == 0) co_return out;
        const bool fits = offset == 0 || std::ranges::any_of(read->entries, [&](const Entry& entry) {
                              return listed.contains(id_of(entry));
                          });
        if (!fits) {
            if (++dropped == budget.readings) co_return base::fail(kept_moving(market, list, dropped, asked + 1));
            co_await base::async::sleep(pause_after(budget, dropped));
            const std::uint64_t back = std::max<std::uint64_t>(stride_of(longest), 1);
            offset = offset > back ? offset - back : 0;
            continue;
        }
        std::size_t fresh = 0;
        for (Entry& entry : read->entries)
            if (listed.insert(id_of(entry)).second) {
                out.push_back(std::move(entry));
                ++fresh;
            }
        longest = std::max(longest, served);
        if (read->last || (fresh == 0 && served < longest)) co_return out;
        // A page of one entry is asked again from that entry: the next page must hold it.
        offset += stride_of(served);
    }
}

/// Reads a list paged by position from its first page, reading after reading, until one proves
/// itself: `read_page(number, cursor)` reads the reading's page `number` (from 1), `cursor` the
/// token the page before gave (none for the first), and `id_of(entry)` names an entry. A reading
/// runs from the first page to the last: a page the exchange says is the last (or, paged by
/// token, that gives no next one), an empty page, or the first page answered again when it was
/// short of what was asked (an exchange that does not page, the list on one page). The first page
/// answered again when it was full is no end: what lies after it is unread, so the reading is not
/// still (a page of entries may have arrived in front at once), and two readings in a row that
/// find it at the same page fail: the exchange does not page as asked.
/// Pages do not overlap, so nothing in one page shows that the book held still since the last: a
/// reading proves itself, or it is read again. A reading is not still when a page lists an entry
/// an earlier page of it listed (the book grew in front of what was read, pushing entries down),
/// when its pages give different totals, or a total other than the entries listed. An entry open
/// throughout that a still reading misses was pulled up past a page's start by an entry listed
/// before it that left, which the next reading then lacks; so two still readings in a row that
/// list the same entries are whole, whatever their length (one reading of a single page the
/// exchange says is the last is whole by itself). A page shorter than asked followed by one that
/// lists entries is no still reading: the book grew between the two pages, or the exchange serves
/// fewer than asked, and pages by number then skip what lies between. Two readings in a row short
/// at the same page by the same count fail, naming the exchange's page size.
///
/// The second reading, the proof of a still first, is asked at once; every other reading after a
/// pause (see pause_after), whatever moved: entries that arrived, or only left. A reading after
/// the second is begun only while fewer than `budget.requests` requests were spent, and at most
/// `budget.readings` are read: a listing past them fails saying the book kept moving, with the
/// readings and requests spent. A reading of more than `budget.pages` pages fails saying the list
/// is longer than one listing reads. Each failure names `market` and `list`. A page that holds what
/// the caller looks for (`found`) ends the listing at once, with what was read so far; a look-up
/// (`budget.look_up`) ends after its one reading, and at `budget.pages` pages, with what it read. A
/// page token given twice in one reading fails at once: the exchange's pages lead round in a loop.
/// Every request waits its turn of the budget's pace, where it has one (Budget::paced).
template <class Entry, class ReadPage, class IdOf>
zv_core::client::rest::Task<ConnectorResult<std::vector<Entry>>> every_reading(zv_core::Exchange market,
                                                                             std::string list, Budget budget,
                                                                             ReadPage read_page, IdOf id_of) {
    std::optional<std::set<std::string>> before;  // the ids of the last reading, when it held still
    // Where the last reading found a page shorter than asked with more after it: its number, and
    // how many of how many it served.
    using ShortPage = std::tuple<std::uint64_t, std::size_t, std::uint64_t>;
    std::optional<ShortPage> short_before;
    // The page the last reading found answered with its first page, which was full (0: none).
    std::uint64_t again_before = 0;
    std::size_t asked = 0;
    for (std::size_t readings = 0;; ++readings) {
        if (readings == budget.readings || (readings >= 2 && asked >= budget.requests))
            co_return base::fail(kept_moving(market, list, readings, asked));
        if (readings > 1 || (readings == 1 && !before)) co_await base::async::sleep(pause_after(budget, readings));
        std::vector<Entry> reading;
        std::set<std::string> ids;
        std::vector<std::string> first_page;
        bool first_full = false;
        std::optional<std::uint64_t> total;
        std::optional<ShortPage> short_page, short_with_more;
        std::optional<std::string> cursor;
        std::set<std::string> tokens;  // the page tokens this reading was given
        std::uint64_t again = 0;       // the page answered with the first, which was full
        bool still = true, single = false;
        for (std::uint64_t number = 1; still; ++number) {
            if (number > budget.pages) {
                if (budget.look_up) co_return reading;
                co_return base::fail(too_long(market, list, budget.pages, asked));
            }
            co_await request_turn(budget);
            ++asked;
            ConnectorResult<Page<Entry>> page = co_await read_page(std::as_const(number), std::as_const(cursor));
            if (!page) co_return base::fail(std::move(page).error());
            if (page->total) {
                if (total && *total != *page->total) still = false;
                total = page->total;
            }
            if (page->entries.empty()) {
                single = number == 1;
                break;
            }
            std::vector<std::string> page_ids;
            for (const Entry& entry : page->entries) page_ids.push_back(id_of(entry));
            if (number == 1) {
                first_page = page_ids;
                first_full = page->asked > 0 && page->entries.size() >= page->asked;
            } else if (page_ids == first_page) {
                // As many orders as a page arriving in front at once push the first page onto the
                // second whole: a book that moved, read again; an exchange that does not page
                // answers so on every reading.
                if (!first_full) break;
                if (again_before == number) co_return base::fail(answered_again(market, list, number, asked));
                again = number;
                still = false;
                break;
            }
            if (short_page && !short_with_more) {
                short_with_more = short_page;
                still = false;
            }
            if (page->entries.size() < page->asked) short_page.emplace(number, page->entries.size(), page->asked);
            bool repeats = false;
            for (std::size_t at = 0; at < page_ids.size(); ++at) {
                if (ids.insert(page_ids[at]).second) reading.push_back(std::move(page->entries[at]));
                else repeats = true;
            }
            if (repeats) still = false;
            // An entry seen is held, whatever the book does around it: a look-up needs no proof.
            if (page->found) co_return reading;
            if (page->last) {
                single = number == 1;
                break;
            }
            // A token given twice in one reading leads round to pages already read, never on.
            if (page->next && !tokens.insert(*page->next).second)
                co_return base::fail(token_again(market, list, asked));
            cursor = std::move(page->next);
        }
        if (short_with_more && short_with_more == short_before)
            co_return base::fail(served_short(market, list, std::get<1>(*short_with_more), std::get<2>(*short_with_more)));
        short_before = short_with_more;
        again_before = again;
        if (total && *total != ids.size()) still = false;
        if (budget.look_up || (still && (single || before == ids))) co_return reading;
        before = still ? std::optional(std::move(ids)) : std::nullopt;
    }
}

/// Reads a list paged by page number from 1 (see every_reading): `read_page(number)` reads one
/// page.
template <class Entry, class ReadPage, class IdOf>
zv_core::client::rest::Task<ConnectorResult<std::vector<Entry>>> every_numbered(zv_core::Exchange market,
                                                                              std::string list, Budget budget,
                                                                              ReadPage read_page, IdOf id_of) {
    co_return co_await every_reading<Entry>(
        market, std::move(list), budget,
        [&](std::uint64_t number, const std::optional<std::string>&) { return read_page(number); }, id_of);
}

/// Reads a list paged by a token each page gives for the next (see every_reading):
/// `read_page(cursor)` reads the page `cursor` names (none: the first) and says the next page's
/// token in its `next`, none after the last. The exchange does not say what its token holds to:
/// a place in the list (which moves as entries leave) or an entry (which does not). So the list
/// is read again until two readings agree, as a list paged by number is, and whole either way.
template <class Entry, class ReadPage, class IdOf>
zv_core::client::rest::Task<ConnectorResult<std::vector<Entry>>> every_cursor(zv_core::Exchange market,
                                                                            std::string list, Budget budget,
                                                                            ReadPage read_page, IdOf id_of) {
    co_return co_await every_reading<Entry>(
        market, std::move(list), budget,
        [&](std::uint64_t, const std::optional<std::string>& cursor)
            -> zv_core::client::rest::Task<ConnectorResult<Page<Entry>>> {
            ConnectorResult<Page<Entry>> page = co_await read_page(cursor);
            if (page && !page->next) page->last = true;
            co_return page;
        },
        id_of);
}

/// Reads a whole list again and again, `read_all()` reading it once, until two readings in a row
/// list the same entries (`id_of`): for a list whose order the exchange does not document, so
/// that no page can prove where the next one starts. The last reading; a listing past `budget`
/// (its readings, with pauses between them) fails, naming `market` and `list`.
template <class Entry, class ReadAll, class IdOf>
zv_core::client::rest::Task<ConnectorResult<std::vector<Entry>>> every_still(zv_core::Exchange market,
                                                                           std::string list, Budget budget,
                                                                           ReadAll read_all, IdOf id_of) {
    std::optional<std::set<std::string>> before;
    for (std::size_t readings = 0; readings < budget.readings; ++readings) {
        // The second reading is asked at once; those after it wait first.
        if (readings > 1) co_await base::async::sleep(pause_after(budget, readings - 1));
        ConnectorResult<std::vector<Entry>> reading = co_await read_all();
        if (!reading) co_return base::fail(std::move(reading).error());
        std::set<std::string> ids;
        for (const Entry& entry : *reading) ids.insert(id_of(entry));
        if (before == ids) co_return std::move(*reading);
        before = std::move(ids);
    }
    co_return base::fail(kept_moving(market, list, budget.readings));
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
