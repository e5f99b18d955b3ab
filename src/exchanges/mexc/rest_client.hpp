#pragma once
// What the MEXC REST clients share: the venue client core over MEXC's module.
#include "exchanges/mexc/mod.hpp"
#include "exchanges/mexc/models.hpp"
#include "exchanges/venue/rest_client.hpp"

namespace zv_exchanges::mexc {

using namespace venue::rest;
using ClientCore = venue::rest::ClientCore<Module>;

}  // namespace zv_exchanges::mexc
