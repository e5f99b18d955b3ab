#pragma once
// The parsing error of a response body that an exchange's error mapping could not read.
#include <string>
#include <string_view>

#include "base/json/error.hpp"
#include "zv_core/domain/exchanges/errors.hpp"

namespace zv_exchanges {

/// "Unable to parse response.content: <reader error>\n<body>".
inline zv_core::ExchangeError unreadable_body(const base::json::Error& error, std::string_view body) {
    return zv_core::ExchangeError::parsing("Unable to parse response.content: " + error.to_string() + "\n" +
                                           std::string(body));
}

}  // namespace zv_exchanges
