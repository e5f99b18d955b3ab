// The data service's replies: history pages (decoded by their content type, then read into rows
// that become candles), its refusal records and its stream frames. The first input byte picks
// the reader.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "korvane/datasource/client.hpp"
#include "korvane/datasource/error.hpp"
#include "korvane/datasource/forwarder.hpp"
#include "korvane/trader/market.hpp"

namespace {

namespace ds = korvane::datasource;

void history_page(std::string_view text) {
    auto lists = ds::read_reply(text);
    if (!lists) return;
    for (auto& [key, rows] : *lists)
        for (auto& row : rows) (void)korvane::trader::MarketData::from_candle_update(row);
    ds::DataMap merged;
    for (auto& [key, rows] : *lists) ds::merge_rows(merged, key, rows);
}

// "<content type>\n<body>": the body decoded as the content type says, then read as a page.
void decoded_page(std::string_view text) {
    const auto newline = text.find('\n');
    std::optional<std::string_view> content_type;
    if (newline != std::string_view::npos) {
        content_type = text.substr(0, newline);
        text.remove_prefix(newline + 1);
    }
    const std::string decoded = ds::decode_reply_text(std::string(text), content_type);
    korvane_fuzz::check(base::json::is_utf8(decoded), "a decoded reply is not UTF-8");
    history_page(decoded);
}

void refusal(std::string_view text) { (void)ds::read_datasource_error(text); }

void stream_frame(std::string_view text) {
    auto message = ds::read_topic_message(text);
    if (message) (void)korvane::trader::MarketData::from_candle_update(base::text::FieldRow::from(message->fields));
}

constexpr korvane_fuzz::Reader readers[] = {
    {"history page", history_page},
    {"decoded page", decoded_page},
    {"refusal", refusal},
    {"stream frame", stream_frame},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [index, rest] = korvane_fuzz::pick(data, size, std::size(readers));
    readers[index].read(rest);
    return 0;
}
