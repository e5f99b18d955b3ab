#pragma once
// The errors of channels, locks and time-outs. Each renders its fixed display text with
// to_string().
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace base::async {

/// A receive that got no value: every sender is gone and the buffer is drained, or (broadcast
/// only) the receiver fell behind and `lagged_by()` values were lost to it.
class RecvError {
public:
    enum class Kind : std::uint8_t { Closed, Lagged };

    static RecvError closed() { return RecvError(Kind::Closed, 0); }
    static RecvError lagged(std::uint64_t missed) { return RecvError(Kind::Lagged, missed); }

    Kind kind() const { return kind_; }
    bool is_closed() const { return kind_ == Kind::Closed; }
    bool is_lagged() const { return kind_ == Kind::Lagged; }
    std::uint64_t lagged_by() const { return missed_; }

    std::string to_string() const {
        return kind_ == Kind::Closed ? "channel closed" : fmt::format("channel lagged by {}", missed_);
    }
    bool operator==(const RecvError&) const = default;

private:
    RecvError(Kind kind, std::uint64_t missed) : kind_(kind), missed_(missed) {}
    Kind kind_;
    std::uint64_t missed_;
};

/// A receive that does not wait: as RecvError, or nothing is there yet.
class TryRecvError {
public:
    enum class Kind : std::uint8_t { Empty, Closed, Lagged };

    static TryRecvError empty() { return TryRecvError(Kind::Empty, 0); }
    static TryRecvError closed() { return TryRecvError(Kind::Closed, 0); }
    static TryRecvError lagged(std::uint64_t missed) { return TryRecvError(Kind::Lagged, missed); }

    Kind kind() const { return kind_; }
    bool is_empty() const { return kind_ == Kind::Empty; }
    bool is_closed() const { return kind_ == Kind::Closed; }
    bool is_lagged() const { return kind_ == Kind::Lagged; }
    std::uint64_t lagged_by() const { return missed_; }

    std::string to_string() const {
        switch (kind_) {
            case Kind::Empty: return "channel empty";
            case Kind::Closed: return "channel closed";
            case Kind::Lagged: break;
        }
        return fmt::format("channel lagged by {}", missed_);
    }
    bool operator==(const TryRecvError&) const = default;

private:
    TryRecvError(Kind kind, std::uint64_t missed) : kind_(kind), missed_(missed) {}
    Kind kind_;
    std::uint64_t missed_;
};

/// A send that found no receiver; the value comes back.
template <class T>
struct SendError {
    T value;
    std::string to_string() const { return "channel closed"; }
    /// The debug rendering, which never shows the value.
    std::string debug() const { return "SendError { .. }"; }
};

/// A send that does not wait: the channel is full or has no receiver; the value comes back.
template <class T>
struct TrySendError {
    enum class Kind : std::uint8_t { Full, Closed };
    Kind kind;
    T value;
    bool is_full() const { return kind == Kind::Full; }
    bool is_closed() const { return kind == Kind::Closed; }
    std::string to_string() const { return kind == Kind::Full ? "no available capacity" : "channel closed"; }
};

/// try_lock on a lock that is held.
struct TryLockError {
    std::string to_string() const { return "operation would block"; }
    bool operator==(const TryLockError&) const = default;
};

/// A time-out whose deadline passed before the awaited operation finished.
struct Elapsed {
    std::string to_string() const { return "deadline has elapsed"; }
    bool operator==(const Elapsed&) const = default;
};

}  // namespace base::async
