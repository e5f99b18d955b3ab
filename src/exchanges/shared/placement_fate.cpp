#include "exchanges/shared/placement_fate.hpp"

#include <fmt/format.h>

#include "exchanges/shared/batch_entries.hpp"
#include "exchanges/shared/unknown_fate_answers.hpp"

namespace zv_exchanges::placement_fate {

bool outcome_unknown(const ConnectorError& error) {
    const zv_core::ExchangeError* exchange = error.exchange_error();
    if (exchange == nullptr) return false;
    using Type = zv_core::ExchangeErrorType;
    const Type::Kind kind = exchange->error_type.kind();
    if (kind == Type::FateUnknown) return true;
    // A failed status: only a 5xx leaves it open (a 404 "no route", whose body does not read,
    // was not taken).
    if (exchange->reply) return exchange->reply->starts_with('5');
    return kind == Type::Timeout || kind == Type::Send || kind == Type::ServiceUnavailable || kind == Type::ParsingError;
}

bool outcome_unknown(const ConnectorError& error, zv_core::Exchange market) {
    if (outcome_unknown(error)) return true;
    const zv_core::ExchangeError* exchange = error.exchange_error();
    return exchange != nullptr && unknown_fate::of(market).holds(*exchange);
}

base::json::Value refusal_verdict(const ConnectorError& error) {
    if (const zv_core::ExchangeError* exchange = error.exchange_error(); exchange != nullptr && exchange->code)
        return base::json::Value::object(
            {{"code", base::json::Value(*exchange->code)}, {"msg", base::json::Value(exchange->message)}});
    return base::json::Value::object({{"msg", base::json::Value(error.to_string())}});
}

zv_core::UnifiedOrder<base::json::Value> unknown_entry(const ConnectorError& error,
                                                       const zv_core::OrderRequest& request,
                                                       zv_core::Exchange exchange, std::string symbol) {
    auto entry = batch_entries::refused_entry(base::json::Value::object({{"msg", base::json::Value(error.to_string())}}),
                                              &request, exchange,
                                              [&symbol](const zv_core::CurrencyPair&) { return symbol; });
    entry.exchange_order_id = zv_core::ExchangeOrderId(std::string(batch_entries::unknown_exchange_id));
    return entry;
}

ConnectorError fate_unknown(const ConnectorError& failed, std::string_view client_id, std::string_view looked_up) {
    const zv_core::ExchangeError* exchange = failed.exchange_error();
    std::string message =
        fmt::format("fate unknown: the order with client id \"{}\" may have been placed; its placement failed ({}) "
                    "and {}",
                    client_id, failed.to_string(), looked_up);
    return ConnectorError(zv_core::ExchangeError(zv_core::ExchangeErrorType::FateUnknown, std::move(message),
                                                 exchange != nullptr ? exchange->code : std::nullopt));
}

}  // namespace zv_exchanges::placement_fate
