#pragma once
#include <memory>
#include <optional>
#include <utility>

#include "base/async/errors.hpp"
#include "base/async/event.hpp"
#include "base/async/scheduler.hpp"
#include "base/defect.hpp"
#include "base/result.hpp"

namespace base::async::detail {

// The one receiving end of a channel whose shared state is `Core`: move-only, and a select()
// source (see select.hpp). The core says how a value is taken and what a receiver's leaving
// does:
//   Result<T, TryRecvError> try_take();   a value, or empty / closed
//   Event& receiver_event();              notified when a value comes or the last sender goes
//   void drop_receiver();                 the receiver is gone: later sends fail
template <class T, class Core>
class ReceiverEnd {
public:
    using select_type = Result<T, RecvError>;

    ReceiverEnd(ReceiverEnd&&) noexcept = default;
    ReceiverEnd& operator=(ReceiverEnd&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~ReceiverEnd() { release(); }

    /// The next value, waiting for one; RecvError::closed() once no value can come any more.
    Task<Result<T, RecvError>> recv() {
        auto& event = core().receiver_event();
        for (;;) {
            auto ticket = event.prepare();
            if (auto ready = poll_ready()) co_return std::move(*ready);
            co_await event.wait(ticket);
        }
    }

    Result<T, TryRecvError> try_recv() { return core().try_take(); }

    std::optional<select_type> poll_ready() {
        auto got = try_recv();
        if (got) return select_type(std::move(got).value());
        if (got.error().is_empty()) return std::nullopt;
        return select_type(fail(RecvError::closed()));
    }
    Event& ready_event() { return core().receiver_event(); }

protected:
    explicit ReceiverEnd(std::shared_ptr<Core> core) : core_(std::move(core)) {}

private:
    Core& core() const {
        if (!core_) stop("a moved-from channel end was used");
        return *core_;
    }

    void release() {
        if (!core_) return;
        core_->drop_receiver();
        core_.reset();
    }

    std::shared_ptr<Core> core_;
};

}  // namespace base::async::detail
