#include "exchanges/gateio/error.hpp"

#include <array>
#include <utility>

namespace zv_exchanges::gateio {
namespace {

using zv_core::ExchangeError;
using Kind = zv_core::ExchangeErrorType::Kind;
using zv_core::ExchangeErrorType;

using Row = std::pair<std::string_view, Kind>;

// Both tables.
constexpr std::array<Row, 19> common_labels{{
    {"INVALID_PARAM_VALUE", ExchangeErrorType::UnviableParameter},
    {"INVALID_PROTOCOL", ExchangeErrorType::UnviableParameter},
    {"INVALID_ARGUMENT", ExchangeErrorType::UnviableParameter},
    {"INVALID_REQUEST_BODY", ExchangeErrorType::UnviableParameter},
    {"MISSING_REQUIRED_PARAM", ExchangeErrorType::UnviableParameter},
    {"BAD_REQUEST", ExchangeErrorType::UnviableParameter},
    {"INVALID_CONTENT_TYPE", ExchangeErrorType::UnviableParameter},
    {"NOT_ACCEPTABLE", ExchangeErrorType::UnviableParameter},
    {"NOT_FOUND", ExchangeErrorType::UnviableParameter},
    {"INVALID_CREDENTIALS", ExchangeErrorType::Authentication},
    {"INVALID_KEY", ExchangeErrorType::Authentication},
    {"IP_FORBIDDEN", ExchangeErrorType::Authentication},
    {"READ_ONLY", ExchangeErrorType::Authentication},
    {"INVALID_SIGNATURE", ExchangeErrorType::Authentication},
    {"MISSING_REQUIRED_HEADER", ExchangeErrorType::Authentication},
    {"REQUEST_EXPIRED", ExchangeErrorType::Authentication},
    {"ACCOUNT_LOCKED", ExchangeErrorType::Authentication},
    {"FORBIDDEN", ExchangeErrorType::Authentication},
    {"INSUFFICIENT_AVAILABLE", ExchangeErrorType::InsufficientFunds},
}};

constexpr std::array<Row, 6> futures_labels{{
    {"ORDER_NOT_FOUND", ExchangeErrorType::InvalidOrder},
    {"ORDER_NOT_OWNED", ExchangeErrorType::InvalidOrder},
    {"ORDER_FINISHED", ExchangeErrorType::InvalidOrder},
    {"TOO_MANY_ORDERS", ExchangeErrorType::InvalidOrder},
    {"SIZE_TOO_LARGE", ExchangeErrorType::InvalidOrder},
    {"SIZE_TOO_SMALL", ExchangeErrorType::InvalidOrder},
}};

constexpr std::array<Row, 8> spot_and_option_labels{{
    {"BALANCE_NOT_ENOUGH", ExchangeErrorType::InsufficientFunds},
    {"ORDER_NOT_FOUND", ExchangeErrorType::InvalidOrder},
    {"INVALID_CURRENCY", ExchangeErrorType::InvalidOrder},
    {"ORDER_CLOSED", ExchangeErrorType::InvalidOrder},
    {"ORDER_CANCELLED", ExchangeErrorType::InvalidOrder},
    {"QUANTITY_NOT_ENOUGH", ExchangeErrorType::InvalidOrder},
    {"AMOUNT_TOO_LITTLE", ExchangeErrorType::InvalidOrder},
    {"AMOUNT_TOO_MUCH", ExchangeErrorType::InvalidOrder},
}};

template <std::size_t N>
std::optional<Kind> find(const std::array<Row, N>& rows, std::string_view label) {
    for (const auto& [text, kind] : rows)
        if (text == label) return kind;
    return std::nullopt;
}

}  // namespace

Kind label_kind(LabelTable table, std::string_view label) {
    if (auto kind = find(common_labels, label)) return *kind;
    auto kind = table == LabelTable::Futures ? find(futures_labels, label) : find(spot_and_option_labels, label);
    return kind.value_or(ExchangeErrorType::Unknown);
}

std::optional<ExchangeError> map_error_label(LabelTable table, std::string_view body) {
    auto error = base::json::from_str<Err>(body);
    if (!error) return std::nullopt;
    const ExchangeErrorType kind(label_kind(table, error->label));
    return ExchangeError(kind, std::move(error->label), std::nullopt);
}

}  // namespace zv_exchanges::gateio
