#include "korvane/runtime/topic_keys.hpp"

namespace korvane::runtime {

namespace qt = datasource::query_text;

std::string topic_key(std::string_view topic) { return std::string(qt::before_first(topic, '?')); }

std::string candle_key(std::string_view topic) { return std::string(qt::before_first(topic, '|')); }

std::string normalized_topic(std::string_view topic) { return std::string(topic) + "|Normalized"; }

void rekey_by_topic_key(datasource::DataMap& target, std::string_view topic, std::vector<datasource::DataRow> rows) {
    target.insert_or_assign(topic_key(topic), std::move(rows));
}

}  // namespace korvane::runtime
