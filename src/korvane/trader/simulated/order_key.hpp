#pragma once
// The key of an order-pool entry: its client order id, held in the key itself up to 31
// characters (generated ids have 28, or 30 with a prefix), so that a resting order needs no
// allocation for it; a longer id goes to the heap.
#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace korvane::trader {

class OrderKey {
public:
    static constexpr std::size_t kInline = 31;

    explicit OrderKey(std::string_view text) { assign(text); }
    OrderKey(const OrderKey& other) { assign(other.view()); }
    OrderKey& operator=(const OrderKey& other) {
        if (this != &other) {
            OrderKey copy(other);
            swap(copy);
        }
        return *this;
    }
    /// Holds `text` from now on; a key kept in place takes it without a temporary key.
    OrderKey& operator=(std::string_view text) {
        if (on_heap() || text.size() > kInline) {
            OrderKey fresh(text);
            swap(fresh);
        } else {
            std::memmove(bytes_, text.data(), text.size());  // `text` may be this key's own
            bytes_[kInline] = static_cast<char>(text.size());
        }
        return *this;
    }
    ~OrderKey() {
        if (on_heap()) delete[] heap_data();
    }

    std::string_view view() const {
        return on_heap() ? std::string_view(heap_data(), heap_size()) : std::string_view(bytes_, static_cast<unsigned char>(bytes_[kInline]));
    }
    operator std::string_view() const { return view(); }             // NOLINT: reads as the text
    operator std::string() const { return std::string(view()); }     // NOLINT: where a text is kept
    std::size_t size() const { return view().size(); }

    friend bool operator==(const OrderKey& a, const OrderKey& b) { return a.view() == b.view(); }
    friend std::strong_ordering operator<=>(const OrderKey& a, const OrderKey& b) { return a.view() <=> b.view(); }
    friend bool operator==(const OrderKey& a, std::string_view b) { return a.view() == b; }
    friend std::strong_ordering operator<=>(const OrderKey& a, std::string_view b) { return a.view() <=> b; }

private:
    // bytes_[kInline] holds the length of an id kept in place, or kHeap; a heap id keeps its
    // pointer and length at the front.
    static constexpr char kHeap = char(0xff);

    bool on_heap() const { return bytes_[kInline] == kHeap; }
    char* heap_data() const {
        char* data = nullptr;
        std::memcpy(&data, bytes_, sizeof data);
        return data;
    }
    std::size_t heap_size() const {
        std::size_t size = 0;
        std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
        return size;
    }
    void assign(std::string_view text) {
        if (text.size() <= kInline) {
            std::memcpy(bytes_, text.data(), text.size());
            bytes_[kInline] = static_cast<char>(text.size());
            return;
        }
        char* data = new char[text.size()];
        std::memcpy(data, text.data(), text.size());
        const std::size_t size = text.size();
        std::memcpy(bytes_, &data, sizeof data);
        std::memcpy(bytes_ + sizeof data, &size, sizeof size);
        bytes_[kInline] = kHeap;
    }
    void swap(OrderKey& other) noexcept {
        char held[sizeof bytes_];
        std::memcpy(held, bytes_, sizeof bytes_);
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        std::memcpy(other.bytes_, held, sizeof bytes_);
    }

    alignas(sizeof(char*)) char bytes_[kInline + 1];
};

}  // namespace korvane::trader

template <>
struct fmt::formatter<korvane::trader::OrderKey> : fmt::formatter<std::string_view> {
    auto format(const korvane::trader::OrderKey& key, format_context& context) const {
        return fmt::formatter<std::string_view>::format(key.view(), context);
    }
};
