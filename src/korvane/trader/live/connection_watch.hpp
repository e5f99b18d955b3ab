#pragma once
// What the connections under one order stream tell of its outages, and of each connection
// whether a push it delivered was pushed while it was up after a loss.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/async/mpsc.hpp"
#include "korvane/trader/live/exchange_trader.hpp"
#include "zv_core/client/ws/models.hpp"

namespace korvane::trader {

/// What the connections under one order stream (one or more) tell of its outages: once every
/// connection lost has been made again, the stream has reopened, and its reader is woken. Each
/// client under the stream stamps its connections through a line of its own (stamps()); a
/// client's connections follow one another, so the one it makes replaces the one before, which
/// is then known lost. Every connection is told apart by its stamp, and where it stands
/// (standing()) is judged for it alone: up, or lost as the how-manieth loss.
class ConnectionWatch {
public:
    ConnectionWatch() : ConnectionWatch(base::async::mpsc::unbounded_channel<base::Unit>()) {}
    void lost() {
        std::lock_guard lock(mutex_);
        ++down_;
    }
    void connected() {
        {
            std::lock_guard lock(mutex_);
            if (down_ == 0) return;  // a first connection
            if (--down_ > 0) return;
            ++reopenings_;
        }
        (void)wake_.send(base::Unit{});
    }
    /// The stream itself was opened again, `before` the reopenings counted when it set out: its
    /// new connection may have counted it already.
    void reopened(std::uint64_t before) {
        std::lock_guard lock(mutex_);
        down_ = 0;
        if (reopenings_ == before) ++reopenings_;
    }
    std::uint64_t reopenings() const {
        std::lock_guard lock(mutex_);
        return reopenings_;
    }
    /// The connections known lost so far (OrderUpdateStream::losses).
    std::uint64_t losses() const {
        std::lock_guard lock(mutex_);
        return losses_;
    }
    /// Where the connection stamped `stamp` stands now (OrderUpdateStream::read_connection): up
    /// while it is the latest of a line still held, else the losses() count once it was known
    /// lost; 0 for no stamp, or one too old to be remembered, which vouches for nothing.
    std::uint64_t standing(std::uint64_t stamp) const {
        std::lock_guard lock(mutex_);
        return standing_locked(stamp);
    }
    /// standing(stamp) and losses() read at one moment: a loss between two reads could count a
    /// connection up as of a loss it did not outlive.
    struct Read {
        std::uint64_t standing = 0;
        std::uint64_t losses = 0;
    };
    Read read(std::uint64_t stamp) const {
        std::lock_guard lock(mutex_);
        return Read{standing_locked(stamp), losses_};
    }
    /// Every line stamped so far is of an opening that has ended: their connections are lost,
    /// and one such a line makes later vouches for nothing.
    void end_lines() {
        std::lock_guard lock(mutex_);
        for (const auto& [line, latest] : lines_)
            if (latest != 0) known_lost(latest);
        lines_.clear();
    }
    /// What stamps the connections of one client (ws::ExchangeClient::stamp_connections), a line
    /// of its own, for as long as the watch lives.
    static std::function<std::uint64_t()> stamps(const std::shared_ptr<ConnectionWatch>& self) {
        std::uint64_t line = 0;
        if (self) {
            std::lock_guard lock(self->mutex_);
            line = ++self->lines_made_;
            self->lines_.emplace(line, 0);
        }
        return [watch = std::weak_ptr<ConnectionWatch>(self), line]() -> std::uint64_t {
            auto held = watch.lock();
            return held ? held->made(line) : 0;
        };
    }
    /// Completes once a lost connection has been made again.
    base::async::mpsc::Receiver<base::Unit>& woken() { return woken_; }

    /// `reconnect`, telling this watch of its connections, and stamping them.
    zv_core::client::ws::ReconnectConfig watching(zv_core::client::ws::ReconnectConfig reconnect,
                                                  const std::shared_ptr<ConnectionWatch>& self) {
        using Config = zv_core::client::ws::ReconnectConfig;
        std::weak_ptr<ConnectionWatch> watch = self;
        reconnect.chain_on_connect(Config::callback([watch] {
            if (auto held = watch.lock()) held->connected();
        }));
        reconnect.on_disconnect = Config::callback([watch, then = reconnect.on_disconnect] {
            if (auto held = watch.lock()) held->lost();
            if (then) (*then)();
        });
        // Each client made with it stamps its connections through a line of its own, from its
        // first connection's first message.
        reconnect.connection_stamps = std::make_shared<const std::function<std::function<std::uint64_t()>()>>(
            [watch] { return stamps(watch.lock()); });
        return reconnect;
    }

private:
    explicit ConnectionWatch(
        std::pair<base::async::mpsc::UnboundedSender<base::Unit>, base::async::mpsc::Receiver<base::Unit>> channel)
        : wake_(std::move(channel.first)), woken_(std::move(channel.second)) {}

    /// A connection of `line` was made: its stamp. The one before it is lost, known so before
    /// the stream can count itself open again (a client stamps a connection before it tells the
    /// watch it is up).
    std::uint64_t made(std::uint64_t line) {
        std::lock_guard lock(mutex_);
        auto held = lines_.find(line);
        if (held == lines_.end()) return 0;  // of an opening that has ended
        if (held->second != 0) known_lost(held->second);
        held->second = ++stamps_made_;
        return held->second;
    }
    std::uint64_t standing_locked(std::uint64_t stamp) const {
        if (stamp == 0) return 0;
        for (const auto& [line, latest] : lines_)
            if (latest == stamp) return OrderUpdateStream::kConnectionUp;
        auto gone = gone_.find(stamp);
        return gone == gone_.end() ? 0 : gone->second;
    }
    void known_lost(std::uint64_t stamp) {
        gone_.insert_or_assign(stamp, ++losses_);
        // The earliest loss is forgotten first, not the oldest connection: one that stayed up
        // while another line came and went is remembered as just lost.
        while (gone_.size() > kGoneKept)
            gone_.erase(std::min_element(gone_.begin(), gone_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; }));
    }

    /// Lost connections remembered, for their pushes still read late: a client keeps the stamps
    /// of its few latest connections (ws::ExchangeClient), and a stream has a few clients.
    static constexpr std::size_t kGoneKept = 64;

    mutable std::mutex mutex_;
    int down_ = 0;  // connections lost and not made again
    std::uint64_t reopenings_ = 0;
    std::uint64_t losses_ = 0;
    std::uint64_t lines_made_ = 0;
    std::uint64_t stamps_made_ = 0;
    std::map<std::uint64_t, std::uint64_t> lines_;  // each held line's latest stamp (0: none yet)
    std::map<std::uint64_t, std::uint64_t> gone_;   // a lost connection's stamp: the loss it was
    base::async::mpsc::UnboundedSender<base::Unit> wake_;
    base::async::mpsc::Receiver<base::Unit> woken_;
};

}  // namespace korvane::trader
