#include "korvane/datasource/row_list.hpp"

#include <algorithm>
#include <cstring>

namespace korvane::datasource {

namespace {

constexpr std::size_t kBlockBytes = std::size_t(1) << 20;

std::size_t varint_size(std::size_t value) {
    std::size_t bytes = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++bytes;
    }
    return bytes;
}

char* put_varint(char* at, std::size_t value) {
    while (value >= 0x80) {
        *at++ = char((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *at++ = char(value);
    return at;
}

const char* get_varint(const char* at, std::size_t& value) {
    value = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        value |= std::size_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return at;
    }
}

// Texts of digits, points, signs and exponents (numbers, times: nearly every value of a candle)
// are kept two characters to a byte. A value's length says which form it has: (length << 1) | 1
// for packed characters.
constexpr char kPackedAlphabet[] = "0123456789.-+eE";  // a nibble of 15 pads an odd length

int packed_code(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    switch (c) {
        case '.': return 10;
        case '-': return 11;
        case '+': return 12;
        case 'e': return 13;
        case 'E': return 14;
        default: return -1;
    }
}

bool packable(std::string_view text) {
    if (text.size() < 2) return false;
    for (char c : text)
        if (packed_code(c) < 0) return false;
    return true;
}

// The bytes `text` takes after its length.
std::size_t stored_size(std::string_view text, bool packed) { return packed ? (text.size() + 1) / 2 : text.size(); }

char* put_value(char* at, std::string_view text) {
    const bool packed = packable(text);
    at = put_varint(at, (text.size() << 1) | (packed ? 1 : 0));
    if (!packed) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    std::size_t i = 0;
    for (; i + 1 < text.size(); i += 2) *at++ = char(packed_code(text[i]) << 4 | packed_code(text[i + 1]));
    if (i < text.size()) *at++ = char(packed_code(text[i]) << 4 | 15);
    return at;
}

std::size_t value_bytes(std::string_view text) {
    const bool packed = packable(text);
    return varint_size((text.size() << 1) | 1) + stored_size(text, packed);
}

// The value at `at`: its length and form, and where the next one begins.
struct Stored {
    const char* bytes;
    std::size_t length;
    bool packed;
    const char* next;
};

Stored get_value(const char* at) {
    std::size_t head = 0;
    at = get_varint(at, head);
    Stored value{at, head >> 1, (head & 1) != 0, nullptr};
    value.next = at + (value.packed ? (value.length + 1) / 2 : value.length);
    return value;
}

// Writes the `length` characters of `value` to `out`.
void unpack(const Stored& value, char* out) {
    if (!value.packed) {
        std::memcpy(out, value.bytes, value.length);
        return;
    }
    for (std::size_t i = 0; i < value.length; ++i) {
        const auto byte = static_cast<unsigned char>(value.bytes[i / 2]);
        out[i] = kPackedAlphabet[(i % 2 == 0) ? byte >> 4 : byte & 15];
    }
}

}  // namespace

std::uint32_t RowList::names_index(const std::shared_ptr<const Row::Names>& names) {
    if (!names) return 0;
    if (last_names_ != 0 && names_[last_names_ - 1] == names) return last_names_;
    // Each reply brings its own list of names: equal lists are kept once.
    for (std::size_t i = names_.size(); i-- > 0;)
        if (names_[i] == names || *names_[i] == *names) return last_names_ = std::uint32_t(i + 1);
    names_.push_back(names);
    return last_names_ = std::uint32_t(names_.size());
}

char* RowList::place(std::size_t bytes) {
    if (bytes > block_left_) {
        const std::size_t size = std::max(bytes, kBlockBytes);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        block_at_ = blocks_.back().get();
        block_left_ = size;
    }
    char* at = block_at_;
    block_at_ += bytes;
    block_left_ -= bytes;
    return at;
}

void RowList::add_start(const char* at) {
    if ((size_ & (kStartsPerBlock - 1)) == 0) starts_.push_back(std::make_unique_for_overwrite<const char*[]>(kStartsPerBlock));
    starts_.back()[size_ & (kStartsPerBlock - 1)] = at;
    ++size_;
}

void RowList::push_back(const Row& row) {
    const std::uint32_t names = row.empty() ? 0 : names_index(row.names());
    std::size_t bytes = varint_size(names);
    for (std::size_t i = 0; i < row.size(); ++i) bytes += value_bytes(row.value(i));
    char* at = place(bytes);
    add_start(at);
    at = put_varint(at, names);
    for (std::size_t i = 0; i < row.size(); ++i) at = put_value(at, row.value(i));
}

void RowList::append(std::vector<Row> rows) {
    for (Row& row : rows) {
        push_back(row);
        row = Row();  // a page's texts go as soon as they are kept here
    }
}

void RowList::push_back_from(const RowList& from, std::size_t i) {
    const char* begin = from.start(i);
    std::size_t names = 0;
    const char* at = get_varint(begin, names);
    const std::uint32_t index = names == 0 ? 0 : names_index(from.names_[names - 1]);
    const std::size_t count = names == 0 ? 0 : from.names_[names - 1]->size();
    for (std::size_t field = 0; field < count; ++field) at = get_value(at).next;
    const std::size_t values = std::size_t(at - begin) - varint_size(names);
    char* out = place(varint_size(index) + values);
    add_start(out);
    out = put_varint(out, index);
    std::memcpy(out, begin + varint_size(names), values);
}

void RowList::reorder(std::vector<std::uint32_t> order) {
    // Each cycle of the permutation is followed once; a place done is marked by pointing at itself.
    for (std::size_t begin = 0; begin < order.size(); ++begin) {
        if (order[begin] == begin) continue;
        const char* held = start(begin);
        std::size_t at = begin;
        while (order[at] != begin) {
            const std::size_t from = order[at];
            start(at) = start(from);
            order[at] = std::uint32_t(at);
            at = from;
        }
        start(at) = held;
        order[at] = std::uint32_t(at);
    }
}

void RowList::read(std::size_t i, Row& out) const {
    std::size_t names = 0;
    const char* at = get_varint(start(i), names);
    static const std::shared_ptr<const Row::Names> none;
    out.refill(names == 0 ? none : names_[names - 1], [&at](std::string& text) {
        const Stored value = get_value(at);
        text.resize(value.length);
        unpack(value, text.data());
        at = value.next;
    });
}

bool RowList::find(std::size_t i, std::string_view name, std::string& value) const {
    std::size_t names = 0;
    const char* at = get_varint(start(i), names);
    if (names == 0) return false;
    for (const std::string& field : *names_[names - 1]) {
        const Stored stored = get_value(at);
        if (field == name) {
            value.resize(stored.length);
            unpack(stored, value.data());
            return true;
        }
        at = stored.next;
    }
    return false;
}

}  // namespace korvane::datasource
