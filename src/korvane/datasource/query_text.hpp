#pragma once
// Small text helpers shared by the topic grammar and the paged fetches.
#include <optional>
#include <string_view>
#include <vector>

namespace korvane::datasource::query_text {

/// Splits at every `sep`; an empty text gives one empty piece.
inline std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find(sep, from);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(from));
            return pieces;
        }
        pieces.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

/// The text before the first `sep` (the whole text when there is none).
inline std::string_view before_first(std::string_view text, char sep) {
    return text.substr(0, text.find(sep));
}

/// Key of a query pair: the text before its first "=" (the whole pair when it has none).
inline std::string_view pair_key(std::string_view pair) { return before_first(pair, '='); }

/// Value of a query pair: the text between its first "=" and the next "=" (or its end);
/// nothing when the pair has no "=".
inline std::optional<std::string_view> pair_value(std::string_view pair) {
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return before_first(pair.substr(eq + 1), '=');
}

}  // namespace korvane::datasource::query_text
