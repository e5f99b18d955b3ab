#pragma once
// What the Bitmart REST clients share: the venue client core over Bitmart's module.
#include "exchanges/bitmart/mod.hpp"
#include "exchanges/bitmart/models.hpp"
#include "exchanges/venue/rest_client.hpp"

namespace zv_exchanges::bitmart {

using namespace venue::rest;
using ClientCore = venue::rest::ClientCore<Module>;

}  // namespace zv_exchanges::bitmart
