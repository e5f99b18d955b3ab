#include "korvane/runtime/topic_keys.hpp"

namespace korvane::runtime {

std::string topic_key(std::string_view topic) { return std::string(topic.substr(0, topic.find('?'))); }

std::string candle_key(std::string_view topic) { return std::string(topic.substr(0, topic.find('|'))); }

std::string normalized_topic(std::string_view topic) { return std::string(topic) + "|Normalized"; }

void rekey_by_topic_key(datasource::DataMap& target, std::string_view topic, std::vector<datasource::DataRow> rows) {
    target.insert_or_assign(topic_key(topic), std::move(rows));
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto at = text.find(separator, start);
        pieces.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

}  // namespace korvane::runtime
