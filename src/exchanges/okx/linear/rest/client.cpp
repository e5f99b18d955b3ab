#include "exchanges/okx/linear/rest/client.hpp"

namespace zv_exchanges::okx::linear::rest {

okx::rest::Task<client::RestClientOutcome> build_unified_rest_client(client::RestClientInputs inputs) {
    return okx::rest::build_unified_rest_client(market, std::move(inputs));
}

}  // namespace zv_exchanges::okx::linear::rest
