#include "support/paged_lists.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace korvane_test {

ListPage page_of(const std::vector<std::string>& records, std::size_t from, std::size_t size) {
    ListPage page;
    const std::size_t end = std::min(records.size(), from + size);
    for (std::size_t at = from; at < end; ++at) page.records.push_back(records[at]);
    if (end < records.size()) page.next = end;
    return page;
}

MovingList::MovingList(std::vector<std::string> records, Move move)
    : records_(std::move(records)), move_(std::move(move)) {}

MovingList::Served MovingList::serve(std::size_t from, std::size_t size, const Keep& keep) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> kept;
    for (const std::string& record : records_)
        if (!keep || keep(record)) kept.push_back(record);
    Served served{page_of(kept, from, size), kept.size() + uncounted_};
    ++served_;
    if (move_) move_(records_, served_, from);
    return served;
}

std::size_t MovingList::served() {
    std::lock_guard lock(mutex_);
    return served_;
}

std::vector<std::string> MovingList::records() {
    std::lock_guard lock(mutex_);
    return records_;
}

void MovingList::miscount(std::size_t uncounted) {
    std::lock_guard lock(mutex_);
    uncounted_ = uncounted;
}

std::string joined(const std::vector<std::string>& records) {
    std::string out;
    for (const std::string& record : records) {
        if (!out.empty()) out += ",";
        out += record;
    }
    return out;
}

std::optional<std::size_t> page_number(const std::string& text, std::size_t fallback, std::size_t low,
                                       std::size_t high) {
    if (text.empty()) return fallback;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace korvane_test
