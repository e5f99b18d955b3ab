#pragma once
// Result<T, E>: a value or an error, the return type of every fallible operation.
// Shaped like C++23's std::expected so it can be swapped for it later.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/defect.hpp"

namespace base {

template <class E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }
    const E& error() const& { return error_; }

private:
    E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

/// Builds the error side of a Result: `return base::fail(MyError{...});`
template <class E>
Unexpected<std::decay_t<E>> fail(E&& error) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

struct Unit {
    bool operator==(const Unit&) const = default;
};

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result()
        requires std::is_default_constructible_v<T>
        : v_(std::in_place_index<0>) {}
    // The same-type checks come first: they settle a Result of a Result before the
    // constructibility check would recurse into this constructor.
    template <class U = T>
        requires(!std::is_same_v<std::remove_cvref_t<U>, Result>) &&
                (!std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>) && std::is_constructible_v<T, U&&>
    Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
        requires std::is_constructible_v<E, G&&>
    Result(Unexpected<G> error) : v_(std::in_place_index<1>, std::move(error).error()) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { check_value(); return std::get<0>(v_); }
    const T& value() const& { check_value(); return std::get<0>(v_); }
    T&& value() && { check_value(); return std::get<0>(std::move(v_)); }

    E& error() & { check_error(); return std::get<1>(v_); }
    const E& error() const& { check_error(); return std::get<1>(v_); }
    E&& error() && { check_error(); return std::get<1>(std::move(v_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
    }

    /// Maps the error; the value passes through unchanged.
    template <class F>
    auto map_error(F&& f) && -> Result<T, std::invoke_result_t<F, E&&>> {
        if (has_value()) return std::get<0>(std::move(v_));
        return Unexpected(f(std::get<1>(std::move(v_))));
    }

    bool operator==(const Result&) const = default;

private:
    void check_value() const {
        if (!has_value()) stop("called value() on a Result that holds an error");
    }
    void check_error() const {
        if (has_value()) stop("called error() on a Result that holds a value");
    }
    std::variant<T, E> v_;
};

/// A Result without a value: success or an error.
template <class E>
using Status = Result<Unit, E>;

}  // namespace base

/// Propagates the error of `expr` (a Result) out of the current function, else yields its value.
/// Uses a GNU statement expression, which g++ and clang both support.
#define KV_TRY(expr)                                                   \
    ({                                                                 \
        auto kv_try_result_ = (expr);                                  \
        if (!kv_try_result_.has_value())                               \
            return ::base::fail(std::move(kv_try_result_).error());    \
        std::move(kv_try_result_).value();                             \
    })
