#pragma once
// The keys under which the strategy sees market data: a data topic without its request
// parameters, a candle topic without the "|Normalized" suffix the service is asked with.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane/datasource/client.hpp"
#include "korvane/datasource/query_text.hpp"

namespace korvane::runtime {

/// The topic before its first '?' (the whole topic when it has none).
std::string topic_key(std::string_view topic);
/// The topic before its first '|' (the whole topic when it has none): a candle key.
std::string candle_key(std::string_view topic);
/// The topic followed by "|Normalized".
std::string normalized_topic(std::string_view topic);
/// Stores `rows` under the topic key of `topic`, replacing what was there.
void rekey_by_topic_key(datasource::DataMap& target, std::string_view topic, std::vector<datasource::DataRow> rows);
/// Splits at every separator: the data client's splitter, shared.
using datasource::query_text::split;

}  // namespace korvane::runtime
