#pragma once
// The pages of a list as the exchanges' mocks hand them out: a slice of the records from an
// offset, and where the next page starts. Each mock words its own cursor (Bybit's token, OKX's
// order ids, KuCoin's and Gate.io's page numbers, Gate.io's offsets) over these slices.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane_test {

/// One page of a list: its records, and the offset the next page starts at (none after the last).
struct ListPage {
    std::vector<std::string> records;
    std::optional<std::size_t> next;
};

/// The page of at most `size` records of `records` from `from` (an empty page past the end).
ListPage page_of(const std::vector<std::string>& records, std::size_t from, std::size_t size);

/// A list whose records may change while it is paged, as an exchange's book moves between the
/// pages a client asks: after each page served, `move` is given the records, the count of pages
/// served so far and where the page served started, and changes the records as the book then is
/// (none: a book that holds still). Shared by a mock's handler and the test that watches it.
class MovingList {
public:
    using Move = std::function<void(std::vector<std::string>& records, std::size_t pages_served, std::size_t from)>;
    /// Which records a query lists (none: every record).
    using Keep = std::function<bool(const std::string& record)>;

    explicit MovingList(std::vector<std::string> records, Move move = {});

    /// One page served from the records as they are now.
    struct Served {
        ListPage page;
        /// How many records the list said it held as the page was served (see miscount).
        std::size_t total = 0;
    };
    /// From now on the list's total counts `uncounted` records more than its pages hold, as an
    /// exchange whose count takes in records it never pages.
    void miscount(std::size_t uncounted);
    /// The page of at most `size` records from `from` (see page_of) of those `keep` keeps; the
    /// list then moves.
    Served serve(std::size_t from, std::size_t size, const Keep& keep = {});
    /// How many pages were served.
    std::size_t served();
    /// The records as they are now; the list does not move.
    std::vector<std::string> records();

private:
    std::mutex mutex_;
    std::vector<std::string> records_;
    Move move_;
    std::size_t served_ = 0;
    std::size_t uncounted_ = 0;
};

/// The records written as a JSON list's members: "a,b,c".
std::string joined(const std::vector<std::string>& records);

/// Reads a page size or a page number given as text: `fallback` when `text` is empty, none when
/// it is no whole number within [low, high].
std::optional<std::size_t> page_number(const std::string& text, std::size_t fallback, std::size_t low,
                                       std::size_t high);

}  // namespace korvane_test
