#include "exchanges/gateio/spotmargin/rest/client.hpp"

#include "exchanges/gateio/spot_client_impl.hpp"

namespace zv_exchanges::gateio {
template class SpotClient<SpotMarginMarket>;
}  // namespace zv_exchanges::gateio

namespace zv_exchanges::gateio::spotmargin::rest {

Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return build_unified_spot_client<SpotMarginMarket>(std::move(inputs));
}

}  // namespace zv_exchanges::gateio::spotmargin::rest
