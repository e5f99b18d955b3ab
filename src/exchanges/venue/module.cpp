#include "exchanges/venue/module.hpp"

namespace zv_exchanges::venue {

std::string_view market_name(ApiType api_type) {
    switch (api_type) {
        case ApiType::InverseContract: return "inverse_contract";
        case ApiType::LinearContract: return "linear_contract";
        case ApiType::Spot: return "spot";
    }
    return "spot";
}

std::string debug_string(ApiType api_type) {
    switch (api_type) {
        case ApiType::InverseContract: return "InverseContract";
        case ApiType::LinearContract: return "LinearContract";
        case ApiType::Spot: return "Spot";
    }
    return "Spot";
}

}  // namespace zv_exchanges::venue
