/*
 * Renders quoted strings, records, tuples and lists as debug text. Items arrive already rendered
 * and are kept as strings until finish() hands them to join_items, which lays them out on one line
 * or one per line. Nesting needs no depth counter: each enclosing level indents the finished text
 * of its items once more.
 */
#include "base/text/debug.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/text/escaped_code_points.hpp"

namespace base::text {

namespace {

/// Decodes one UTF-8 sequence at text[i]; returns its code point and advances i. Bytes that are
/// no valid sequence come back one at a time as 0xFFFD.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : -1;
    // A stray continuation byte has extra == -1 and is caught before the cast. The second test
    // keeps the reads below inside the text when a sequence is cut off at its end.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. For C3 A9 that is 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t cp = b0 & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const unsigned char b = byte(i + static_cast<std::size_t>(k));
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is decoded
            // afresh by the next call.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// Not printable, or combining: written as \u{...} so that a reader sees every code point.
bool is_escaped(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return false;
    const auto& ranges = detail::escaped_code_points;
    // Finds the first range that starts after cp, which leaves the one before it as the sole
    // candidate. This needs the table sorted by `first`, without overlaps.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), cp,
                                  [](char32_t value, const detail::CodePointRange& r) { return value < r.first; });
    return after != ranges.begin() && cp <= std::prev(after)->last;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char c = text[i];
        // Each `continue` here resumes the while loop, skipping the decoding below.
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\0': out += "\\0"; ++i; continue;
            default: break;
        }
        const char32_t cp = next_code_point(text, i);
        if (is_escaped(cp)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
            // Copies the source bytes of the sequence instead of encoding cp again.
            out.append(text.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

std::string indent_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

namespace detail {

std::string join_items(std::string_view open, const std::vector<std::string>& items,
                       std::string_view close, bool pretty) {
    std::string out(open);
    // Both forms close an empty list at once, so a pretty "[]" gets no line break.
    if (items.empty()) {
        out += close;
        return out;
    }
    if (pretty) {
        out += '\n';
        for (const auto& item : items) {
            out += "    ";
            out += indent_lines(item);
            out += ",\n";
        }
    } else {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out += ", ";
            out += items[i];
        }
    }
    out += close;
    return out;
}

std::string_view take_member_name(std::string_view& names) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    std::size_t start = 0;
    while (start < names.size() && is_space(names[start])) ++start;
    std::size_t end = std::min(names.find(',', start), names.size());
    // The rest of the list is fixed before `end` moves back over spaces. For " b, c" the name is
    // "b" and " c" remains; an exhausted list yields an empty name.
    const std::size_t next = end < names.size() ? end + 1 : end;
    while (end > start && is_space(names[end - 1])) --end;
    const std::string_view name = names.substr(start, end - start);
    names.remove_prefix(next);
    return name;
}

}  // namespace detail

DebugStruct& DebugStruct::field_text(std::string_view name, std::string rendered) {
    std::string item(name);
    item += ": ";
    item += rendered;
    items_.push_back(std::move(item));
    return *this;
}

std::string DebugStruct::finish() const {
    if (items_.empty()) return name_;
    // The pretty form has no inner spaces because join_items puts line breaks there itself.
    if (pretty_) return detail::join_items(name_ + " {", items_, "}", true);
    return detail::join_items(name_ + " { ", items_, " }", false);
}

std::string DebugTuple::finish() const {
    // A tuple without a name keeps its parentheses even when empty, giving "()" and not an empty
    // text.
    if (items_.empty() && !name_.empty()) return name_;
    return detail::join_items(name_ + "(", items_, ")", pretty_);
}

}  // namespace base::text
