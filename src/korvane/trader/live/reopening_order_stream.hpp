#pragma once
// An order stream opened again should its updates end while the trader holds it, woken by the
// watch of its connections whenever one lost is made again.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async/select.hpp"
#include "base/async/time.hpp"
#include "base/log.hpp"
#include "korvane/trader/live/connection_watch.hpp"
#include "korvane/trader/live/exchange_trader.hpp"
#include "korvane/trader/live/order_streams.hpp"
#include "zv_core/client/ws/growing_wait.hpp"

namespace korvane::trader {

/// An order stream that is opened again should its updates end while the trader holds it: after
/// growing waits while that fails, each end and each failure logged. The waits start afresh once
/// an opening proves itself, by the rule the connections go by: it opened (the exchange
/// answered) and stayed up for the connections' proving time. One that ends sooner goes on with
/// the growing waits, whatever it delivered: a stream that ends right after each update backs
/// off as one that ends at once does. `Listening` is what one opening gives (its `updates`, a
/// channel receiver of lists each with the `stamp` of its connection and its `updates`, and
/// whatever keeps them coming); dropping the stream drops it.
template <class Listening>
class ReopeningOrderStream final : public OrderUpdateStream {
public:
    using Open = std::function<base::async::Task<base::Outcome<Listening>>()>;

    ReopeningOrderStream(std::string id, Listening listening, Open open, const OrderStreamOptions& options,
                         std::shared_ptr<ConnectionWatch> watch)
        : watch_(std::move(watch)),
          id_(std::move(id)),
          listening_(std::move(listening)),
          clock_(options.clock),
          opened_at_(clock_()),
          open_(std::move(open)),
          waits_(options.first_reopen_wait, options.longest_reopen_wait),
          proving_time_(options.reconnect.proving_time) {}

    base::async::Task<std::vector<zv_core::UnifiedOrderUpdate>> next() override {
        std::string why;
        for (;;) {
            if (listening_) {
                // Chosen among without taking from the one not chosen: an update and the wake-up
                // ready at once give the update now and the wake-up to the next call. (Racing
                // the two receives would lose what the losing one had already taken.)
                auto next = co_await base::async::select(listening_->updates, watch_->woken());
                if (next.index() == 1) {  // open again
                    read_connection_ = OrderUpdateStream::kConnectionUp;
                    read_losses_ = watch_->losses();
                    co_return std::vector<zv_core::UnifiedOrderUpdate>{};
                }
                auto& updates = std::get<0>(next);
                if (updates) {
                    const ConnectionWatch::Read read = watch_->read(updates->stamp);
                    read_connection_ = read.standing;
                    read_losses_ = read.losses;
                    co_return std::move(updates->updates);
                }
                listening_.reset();
                watch_->end_lines();  // before it can count itself open again
                if (zv_core::client::ws::proved_itself(true, clock_() - opened_at_, proving_time_)) waits_.reset();
                why = "The order stream has ended";
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(waits_.take());
            KV_ERROR(kLogTarget,
                     "[{}]: {}; opening it again in {} ms (once it is open, what it pushes is delivered as it comes, "
                     "and korvane's orders on it that have not ended are looked up beside it, what they did "
                     "meanwhile delivered as each answer comes)",
                     id_, why, wait.count());
            co_await base::async::sleep(wait);
            const std::uint64_t before = watch_->reopenings();
            auto pending = open_();
            auto opened = co_await std::move(pending);
            if (!opened) {
                why = fmt::format("Failed to open the order stream again: {}", opened.error().message());
                continue;
            }
            listening_ = std::move(*opened);
            opened_at_ = clock_();
            watch_->reopened(before);
            read_connection_ = OrderUpdateStream::kConnectionUp;
            read_losses_ = watch_->losses();
            // Said once the opening's time up counts from now.
            KV_INFO(kLogTarget, "[{}]: The order stream is open again", id_);
            co_return std::vector<zv_core::UnifiedOrderUpdate>{};
        }
    }
    std::uint64_t reopenings() const override { return watch_->reopenings(); }
    std::uint64_t losses() const override { return watch_->losses(); }
    // Each list the listener forwards carries the stamp of the connection it came from, however
    // late it is read: a push a replaced connection still had queued stands as that connection
    // does, one of a connection up all along as that one does. A listener opened again replaces
    // the one before with all it still held; what it lets go later carries no stamp.
    std::uint64_t read_connection() const override { return read_connection_; }
    std::uint64_t read_losses() const override { return read_losses_; }

private:
    static constexpr const char* kLogTarget = "korvane::trader::exchange_trader";

    // Declared first: the listener's connections, which tell it, go before it.
    std::shared_ptr<ConnectionWatch> watch_;
    std::string id_;
    std::optional<Listening> listening_;
    std::uint64_t read_connection_ = OrderUpdateStream::kConnectionUp;  // of the last next()
    std::uint64_t read_losses_ = 0;                                      // as it read
    std::function<std::chrono::steady_clock::time_point()> clock_;
    std::chrono::steady_clock::time_point opened_at_;
    Open open_;
    zv_core::client::ws::GrowingWait waits_;
    zv_core::client::ws::GrowingWait::Duration proving_time_;
};

}  // namespace korvane::trader
