#pragma once
// How far an order got, read the one way on every market from what its record says (its state
// and how much of it dealt), whether the record came pushed or looked up: an order all of which
// dealt is filled, whatever open or cancelled state its record still gives; one that ended (or
// was refused) after a part dealt ended with that part; one refused with nothing dealt is
// refused. So every order reaches one end, and the same end by its pushes and its look-ups.
#include <algorithm>
#include <limits>

#include "zv_core/domain/exchanges/records.hpp"

namespace zv_exchanges::order_progress {

/// A record's counts are decimals read into doubles, summed or scaled by a contract's size: a part
/// within a few of the double's last digits of the whole (0.1 + 0.2 of 0.3) is the whole. No more:
/// one unit left of an order of 10^13 units is still left to deal.
inline constexpr double rounding = 64 * std::numeric_limits<double>::epsilon();

/// Whether `filled` is all of `quantity`, to within a double's rounding.
inline bool fills_all(double filled, double quantity) { return filled >= quantity * (1 - rounding); }

/// Whether an order in `status` has ended: nothing more of it deals.
inline bool ends(zv_core::OrderStatus status) {
    using Status = zv_core::OrderStatus;
    return status == Status::Filled || status == Status::Cancelled || status == Status::PartiallyFilledCancelled ||
           status == Status::Deactivated || status == Status::Rejected;
}

/// The status of an order that is no longer open, however its record says it ended (cancelled,
/// expired, cancelled as its last part dealt): filled when all of `quantity` dealt, else cancelled,
/// or cancelled once partly filled, as the filled part says. An order all of which dealt is never
/// reported cancelled with nothing of it remaining.
inline zv_core::OrderStatus ended_status(double filled, double quantity) {
    if (quantity > 0 && fills_all(filled, quantity)) return zv_core::OrderStatus::Filled;
    return filled > 0 ? zv_core::OrderStatus::PartiallyFilledCancelled : zv_core::OrderStatus::Cancelled;
}

/// The status of an order still open with `filled` of it filled.
inline zv_core::OrderStatus open_status(double filled) {
    return filled > 0 ? zv_core::OrderStatus::PartiallyFilled : zv_core::OrderStatus::Created;
}

/// An order's progress as the user sees it: its status, what of it dealt and what remains, in the
/// unit of its size.
struct Dealt {
    zv_core::OrderStatus status = zv_core::OrderStatus::Created;
    double filled = 0.0;
    double remaining = 0.0;
};

/// The progress of an order of `size` whose record says `status` with `filled` of it dealt (more
/// than its size read as all of it).
inline Dealt dealt(zv_core::OrderStatus status, double filled, double size) {
    using Status = zv_core::OrderStatus;
    // A record that names no size (a close-position stop, sized by the position it closes when it
    // triggers) has no whole to measure its fill by, so its state says how it ended: filled, what
    // it dealt all there was of it (never filled with nothing dealt); cancelled, or refused or
    // expired, after a part dealt, ended short of what it was to close, with that part; one that
    // ended with nothing dealt ended so; one still open keeps its state.
    if (!(size > 0)) {
        filled = std::max(filled, 0.0);
        const bool dealt_any = filled > 0;
        if (status == Status::Filled)
            status = dealt_any ? Status::Filled : Status::Cancelled;
        else if (status == Status::Cancelled || status == Status::PartiallyFilledCancelled ||
                 ((status == Status::Rejected || status == Status::Deactivated) && dealt_any))
            status = dealt_any ? Status::PartiallyFilledCancelled : Status::Cancelled;
        return Dealt{status, filled, 0.0};
    }
    filled = std::clamp(filled, 0.0, size);
    // A record that says an order ended filled states its fill as well: with a part of it beyond
    // rounding left it ended as ended_status reads that fill, and all of it filled leaves nothing
    // remaining, not the residue its decimals read into doubles leave.
    if (status == Status::Filled) status = ended_status(filled, size);
    // An order all of which dealt has nothing left to deal, whatever open state its record still
    // gives (new, part filled, triggered, a cancel pending): it is filled, never open with nothing
    // remaining.
    if (!ends(status) && size > 0 && fills_all(filled, size)) status = Status::Filled;
    // A record that says an order was cancelled (cancelled once partly filled), or refused or
    // expired (deactivated) after part or all of it dealt: what dealt was done, so it ended with what it dealt, never
    // cancelled with all of it dealt nor refused as if nothing were done.
    if (status == Status::Cancelled || status == Status::PartiallyFilledCancelled ||
        ((status == Status::Rejected || status == Status::Deactivated) && filled > 0))
        status = ended_status(filled, size);
    if (status == Status::Filled) filled = size;
    return Dealt{status, filled, size - filled};
}

/// `update` with its status, fill and what remains read by dealt from its status, filled size and
/// size as its record gave them.
inline void settle(zv_core::UnifiedOrderUpdate& update) {
    const Dealt read = dealt(update.status, update.filled_size, update.size);
    update.status = read.status;
    update.filled_size = read.filled;
    update.remain_size = read.remaining;
}

}  // namespace zv_exchanges::order_progress
