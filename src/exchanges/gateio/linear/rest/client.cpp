#include "exchanges/gateio/linear/rest/client.hpp"

#include "exchanges/gateio/futures_client_impl.hpp"

namespace zv_exchanges::gateio {
template class FuturesClient<LinearMarket>;
}  // namespace zv_exchanges::gateio

namespace zv_exchanges::gateio::linear::rest {

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return build_unified_futures_client<LinearMarket>(std::move(inputs));
}

}  // namespace zv_exchanges::gateio::linear::rest
