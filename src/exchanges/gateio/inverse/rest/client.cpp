#include "exchanges/gateio/inverse/rest/client.hpp"

#include "exchanges/gateio/futures_client_impl.hpp"

namespace zv_exchanges::gateio {
template class FuturesClient<InverseMarket>;
}  // namespace zv_exchanges::gateio

namespace zv_exchanges::gateio::inverse::rest {

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return build_unified_futures_client<InverseMarket>(std::move(inputs));
}

}  // namespace zv_exchanges::gateio::inverse::rest
