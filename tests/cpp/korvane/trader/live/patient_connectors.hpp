#pragma once
// The trader's connectors of this build, for tests whose traders reach the mocks over the network.
#include "korvane/trader/live/exchange_trader.hpp"
#include "support/connector_test.hpp"

namespace korvane_test {

/// default_exchange_connectors() with REST clients that end a request, a connection or a look-up
/// only when it hangs (connector_test::patient_rest_options), never because a loaded machine ran
/// the test slowly.
inline korvane::trader::ExchangeTraderConnectors patient_connectors() {
    auto connectors = korvane::trader::default_exchange_connectors();
    connectors.rest_options = connector_test::patient_rest_options();
    return connectors;
}

}  // namespace korvane_test
