#pragma once
// The reader tables of the REST reply target, one per group of exchanges (each its own
// translation unit: the records' codecs are heavy to compile).
#include <span>

#include "fuzz_support.hpp"

namespace korvane_fuzz::rest_replies {

std::span<const Reader> binance_readers();
std::span<const Reader> gateio_readers();
std::span<const Reader> kucoin_readers();
std::span<const Reader> venue_readers();

}  // namespace korvane_fuzz::rest_replies
