#include "korvane/datasource/row_list.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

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

// How a value is kept, in the low two bits of its head (a varint):
//   text     (length << 2) | 0, then the bytes
//   packed   (length << 2) | 1, then the characters two to a byte (digits, points, signs and
//            exponents: number texts in forms of their own)
//   decimal  (scale << 2) | 2, then the zigzag varint of the digits as an integer: a plain
//            decimal ("-12.50", "1735689540000"), which its number gives back exactly
enum Kind : unsigned { kText = 0, kPacked = 1, kDecimal = 2 };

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

// `text` as -?(0|[1-9][0-9]*)(\.[0-9]+)? of at most 18 digits, not a negative zero.
std::optional<RowList::Decimal> plain_decimal(std::string_view text) {
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++at;
    const std::size_t first = at;
    std::int64_t digits = 0;
    std::size_t count = 0, scale = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.') {
            if (point || at == first) return std::nullopt;
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        if (++count > 18) return std::nullopt;
        digits = digits * 10 + (c - '0');
        if (point) ++scale;
    }
    if (count == 0 || text.back() == '.') return std::nullopt;
    const std::size_t whole = count - scale;
    if (whole > 1 && text[first] == '0') return std::nullopt;  // leading zeros
    if (negative && digits == 0) return std::nullopt;
    return RowList::Decimal{negative ? -digits : digits, std::uint8_t(scale)};
}

std::uint64_t zigzag(std::int64_t value) { return (std::uint64_t(value) << 1) ^ std::uint64_t(value >> 63); }
std::int64_t unzigzag(std::uint64_t value) { return std::int64_t(value >> 1) ^ -std::int64_t(value & 1); }

std::size_t value_bytes(std::string_view text) {
    if (auto decimal = plain_decimal(text)) return varint_size(std::size_t(decimal->scale) << 2) + varint_size(zigzag(decimal->digits));
    if (packable(text)) return varint_size(text.size() << 2) + (text.size() + 1) / 2;
    return varint_size(text.size() << 2) + text.size();
}

char* put_value(char* at, std::string_view text) {
    if (auto decimal = plain_decimal(text)) {
        at = put_varint(at, (std::size_t(decimal->scale) << 2) | kDecimal);
        return put_varint(at, zigzag(decimal->digits));
    }
    if (!packable(text)) {
        at = put_varint(at, text.size() << 2 | kText);
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    at = put_varint(at, text.size() << 2 | kPacked);
    std::size_t i = 0;
    for (; i + 1 < text.size(); i += 2) *at++ = char(packed_code(text[i]) << 4 | packed_code(text[i + 1]));
    if (i < text.size()) *at++ = char(packed_code(text[i]) << 4 | 15);
    return at;
}

// The value at `at`, as kept; `next` is where the one after it begins.
struct Stored {
    Kind kind;
    std::size_t size;  // text, packed: the length; decimal: the scale
    const char* bytes;
    RowList::Decimal decimal;
    const char* next;
};

Stored get_value(const char* at) {
    std::size_t head = 0;
    at = get_varint(at, head);
    Stored value{Kind(head & 3), head >> 2, at, {}, nullptr};
    switch (value.kind) {
        case kText: value.next = at + value.size; break;
        case kPacked: value.next = at + (value.size + 1) / 2; break;
        default: {
            std::size_t digits = 0;
            value.next = get_varint(at, digits);
            value.decimal = RowList::Decimal{unzigzag(digits), std::uint8_t(value.size)};
        }
    }
    return value;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The text of `value` into `out`.
void unpack(const Stored& value, std::string& out) {
    switch (value.kind) {
        case kText: out.assign(value.bytes, value.size); return;
        case kPacked:
            out.resize(value.size);
            for (std::size_t i = 0; i < value.size; ++i) {
                const auto byte = static_cast<unsigned char>(value.bytes[i / 2]);
                out[i] = kPackedAlphabet[(i % 2 == 0) ? byte >> 4 : byte & 15];
            }
            return;
        default: {
            // Written from the last digit back, two at a time: the scale's digits, the point,
            // then at least one digit before it (a zero when the number is below one).
            const std::int64_t digits = value.decimal.digits;
            std::uint64_t rest = digits < 0 ? 0 - std::uint64_t(digits) : std::uint64_t(digits);
            char buffer[24];  // 18 digits, a zero before the point, the point and a sign
            char* const end = buffer + sizeof buffer;
            char* at = end;
            const auto put_pair = [&] {
                at -= 2;
                std::memcpy(at, kDigitPairs + (rest % 100) * 2, 2);
                rest /= 100;
            };
            if (const std::size_t scale = value.decimal.scale) {
                char* const point = end - scale;
                while (at - point >= 2) put_pair();
                if (at != point) {
                    *--at = char('0' + rest % 10);
                    rest /= 10;
                }
                *--at = '.';
            }
            while (rest >= 100) put_pair();
            if (rest >= 10)
                put_pair();
            else
                *--at = char('0' + rest);
            if (digits < 0) *--at = '-';
            const std::size_t length = std::size_t(end - at);
            out.resize(length);  // mostly the length the text had: nothing to do
            std::memcpy(out.data(), at, length);
        }
    }
}

}  // namespace

std::optional<double> RowList::Decimal::to_double() const {
    // Both exact, the quotient is rounded once: as reading the text rounds it.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::int64_t kExact = std::int64_t(1) << 53;
    if (digits > kExact || digits < -kExact || scale >= std::size(kPowers)) return std::nullopt;
    return double(digits) / kPowers[scale];
}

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

void RowList::read(std::size_t i, Row& out, std::vector<std::optional<Decimal>>* decimals) const {
    std::size_t names = 0;
    const char* at = get_varint(start(i), names);
    static const std::shared_ptr<const Row::Names> none;
    const auto& list = names == 0 ? none : names_[names - 1];
    if (!decimals) {
        out.refill(list, [&](std::string& text) {
            const Stored value = get_value(at);
            unpack(value, text);
            at = value.next;
        });
        return;
    }
    decimals->resize(list ? list->size() : 0);
    auto* decimal = decimals->data();
    out.refill(list, [&](std::string& text) {
        const Stored value = get_value(at);
        unpack(value, text);
        *decimal++ = value.kind == kDecimal ? std::optional(value.decimal) : std::nullopt;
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
            unpack(stored, value);
            return true;
        }
        at = stored.next;
    }
    return false;
}

}  // namespace korvane::datasource
