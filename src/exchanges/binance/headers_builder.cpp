#include "exchanges/binance/headers_builder.hpp"

#include "base/text/debug.hpp"

namespace zv_exchanges::binance {

std::string HeadersBuilderBinance::debug() const {
    return base::text::DebugStruct("HeadersBuilderBinance")
        .field_text("api_type", debug_string(api_type_))
        .field_text("api_key", "\"<redacted>\"")
        .field("recv_window", recv_window_)
        .field_text("rkey", rkey_.debug())
        .finish();
}

}  // namespace zv_exchanges::binance
