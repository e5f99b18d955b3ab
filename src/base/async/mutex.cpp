#include "base/async/mutex.hpp"

namespace base::async::detail {

Task<void> LockCore::acquire() {
    for (;;) {
        auto ticket = released_.prepare();
        if (try_acquire()) co_return;
        co_await released_.wait(ticket);
    }
}

}  // namespace base::async::detail
