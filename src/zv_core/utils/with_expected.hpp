#pragma once
// Unwraps the value of a step whose failure can only be a defect of the program (for example
// building a request from the client's own parts): on an error, the current operation stops
// with "<message>: <the error's debug text>". The message is only built on failure.
#include <concepts>
#include <functional>
#include <string>
#include <utility>

#include "base/defect.hpp"
#include "base/result.hpp"
#include "base/text/debug.hpp"

namespace zv_core::utils {

template <class T, class E, class MakeMessage>
    requires std::invocable<MakeMessage&> && std::convertible_to<std::invoke_result_t<MakeMessage&>, std::string>
T with_expected(base::Result<T, E> result, MakeMessage&& make_message) {
    if (result.has_value()) return std::move(result).value();
    std::string message = std::invoke(make_message);
    base::stop(message + ": " + base::text::debug(result.error()));
}

}  // namespace zv_core::utils
