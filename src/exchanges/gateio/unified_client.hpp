#pragma once
// UnifiedMarketClient<Inner>: one Gate.io market client (futures, spot or option) behind the
// unified REST interface. An operation the market refuses (Inner::refusal) fails at once with
// that refusal, nothing sent; an offered one goes to the inner client's operation of the same
// name, and one the inner client lacks answers with the interface's default refusal.
#include "exchanges/gateio/rest.hpp"
#include "exchanges/shared/unified_adapter.hpp"

namespace zv_exchanges::gateio {

using zv_exchanges::Refusal;
using zv_exchanges::refusal_error;

template <class Inner>
using UnifiedMarketClient = UnifiedAdapter<Inner>;

}  // namespace zv_exchanges::gateio
