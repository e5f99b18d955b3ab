/*
 * Writes queued outgoing messages to a websocket, one per call of next(); the caller repeats the
 * call until it yields false.
 */
#include "korvane/datasource/sender.hpp"

#include "base/log.hpp"

namespace korvane::datasource {

namespace {
constexpr std::string_view log_target = "korvane::datasource::client";
}

WsSender::WsSender(WsWriteHalf write, base::async::mpsc::Receiver<WsMessage> queue)
    : state_(State{std::move(write), std::move(queue)}) {}

base::async::Task<bool> WsSender::next() {
    if (!state_) co_return false;
    auto message = co_await state_->queue.recv();
    // No message means the queue has ended. Dropping the state destroys the write half and the
    // receiver, so later calls return false at once.
    if (!message) {
        state_.reset();
        co_return false;
    }
    KV_DEBUG(log_target, "Sending ws msg");
    auto sent = co_await state_->write.send(std::move(*message));
    if (sent) {
        KV_DEBUG(log_target, "sent msg");
    } else {
        KV_ERROR(log_target, "Failed to send msg: {}", sent.error().debug());
    }
    co_return true;
}

}  // namespace korvane::datasource
