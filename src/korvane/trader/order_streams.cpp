#include "korvane/trader/exchange_trader.hpp"

namespace korvane::trader {

ExchangeTraderConnectors default_exchange_connectors() { return ExchangeTraderConnectors{}; }

}  // namespace korvane::trader
