#pragma once
// The stops (conditional orders) this process placed on Binance's futures markets, noted as they
// are placed, so that the user-data stream of the same account knows each as waiting for its
// trigger whether or not the stream brought its NEW: Binance may push the first events of the
// order a stop placed in the matching engine before the stop's own NEW and TRIGGERED, or on a
// connection being replaced. The placing REST client and the stream's reader are built apart
// (each from the account's keys), so they meet here, by market, account and client id.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "exchanges/shared/request_parts.hpp"
#include "exchanges/shared/signing.hpp"
#include "zv_core/domain/exchanges/exchange.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"

namespace zv_exchanges::binance {

/// What a stop's placement told of it: what the order it places once triggered shares with it.
struct PlacedStop {
    std::string client_id;      // "clientAlgoId"
    std::string symbol;
    zv_core::OrderSide side = zv_core::OrderSide::Buy;
    std::string position_side;  // "BOTH" in one-way mode
    double quantity = 0.0;      // none (0) for a close-all stop
    std::string order_type;     // "STOP_MARKET", "TAKE_PROFIT", ..
    bool close_position = false;
    bool reduce_only = false;
    std::string trigger_price;
    /// The id its placement returned; 0 until the answer came (or when it never did).
    std::uint64_t algo_id = 0;
    /// The ids of the stops placed under the same client id before it (the latest kept), whose
    /// ends are none of its own.
    std::vector<std::uint64_t> earlier_algo_ids;
};

/// The stop an algo placement's parameters (algo::placement_params) place.
PlacedStop placed_stop_of(const QueryParams& params);

/// The text an account's stops are kept under: a digest of `key` (the account's secret, prepared
/// for signing), which names the account and tells nothing of the secret.
std::string account_of(const signing::HmacKey& key);

/// The stops placed, by market, account and client id, the latest `capacity` not known to have
/// ended kept. Safe to use from concurrent calls.
class PlacedStops {
public:
    explicit PlacedStops(std::size_t capacity = 10000) : capacity_(capacity) {}

    /// `stop` is about to be sent (nothing under an empty client id): from now on the stop may be
    /// waiting for its trigger. A stop under a client id noted before takes its place, and keeps
    /// the earlier stops' ids (earlier_algo_ids).
    void placing(zv_core::Exchange exchange, const std::string& account, PlacedStop stop);
    /// The placement of the stop under `client_id` was answered with its id.
    void placed(zv_core::Exchange exchange, const std::string& account, const std::string& client_id,
                std::uint64_t algo_id);
    /// The placement under `client_id` was refused: no stop it placed waits under it; the stop
    /// noted under that id before it, if any, is kept as it was.
    void refused(zv_core::Exchange exchange, const std::string& account, const std::string& client_id);
    /// The stop `algo_id`, placed under `client_id`, ended (a stream saw it end): it waits no
    /// more, and takes no room from the stops still waiting. A later placement under the same
    /// client id (another algo id, or none named yet) is kept.
    void ended(zv_core::Exchange exchange, const std::string& account, const std::string& client_id,
               std::uint64_t algo_id);
    /// The stop last placed under `client_id`, while it is kept.
    std::optional<PlacedStop> find(zv_core::Exchange exchange, const std::string& account,
                                   const std::string& client_id) const;

private:
    using Key = std::tuple<zv_core::Exchange, std::string, std::string>;
    struct Noted {
        PlacedStop stop;
        std::uint64_t sequence = 0;  // its place in order_
        /// The stop noted under its client id before it, kept again if its placement is refused
        /// (Binance refuses a client id in use: the earlier stop may still wait).
        std::optional<PlacedStop> replaced;
    };
    void erase(std::map<Key, Noted>::iterator at);

    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::map<Key, Noted> stops_;
    /// The keys of stops_ by when they were noted, oldest first: the first let go past the bound.
    std::map<std::uint64_t, Key> order_;
    std::uint64_t next_sequence_ = 0;
};

/// The stops this process placed: every Binance futures client notes its algo placements here,
/// every futures stream reads them.
std::shared_ptr<PlacedStops> process_placed_stops();

}  // namespace zv_exchanges::binance
