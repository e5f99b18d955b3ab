#pragma once
#include <memory>

#include "base/defect.hpp"

namespace base::async::detail {

// A shared reference to a channel core that counts itself among the core's senders: copies
// add one, destruction removes one, and the core's drop_sender() wakes the receivers when the
// last one goes. A moved-from reference is empty and stops when used.
template <class Core>
class SenderRef {
public:
    /// Adopts one sender already counted by `core`.
    explicit SenderRef(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    SenderRef(const SenderRef& other) : core_(other.core_) {
        if (core_) core_->add_sender();
    }
    SenderRef(SenderRef&&) noexcept = default;
    SenderRef& operator=(SenderRef other) noexcept {
        core_.swap(other.core_);
        return *this;
    }
    ~SenderRef() {
        if (core_) core_->drop_sender();
    }

    Core& operator*() const {
        if (!core_) stop("a moved-from channel end was used");
        return *core_;
    }
    Core* operator->() const { return &**this; }
    /// The core itself, for handles that make further ends (receivers) of it.
    const std::shared_ptr<Core>& shared() const {
        (void)**this;
        return core_;
    }

private:
    std::shared_ptr<Core> core_;
};

}  // namespace base::async::detail
