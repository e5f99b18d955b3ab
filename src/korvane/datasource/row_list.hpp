#pragma once
// Rows kept compactly: a list of a million candles would otherwise hold a million small vectors
// of small strings. The texts of each row sit one after another in large blocks (plain decimals as
// their numbers, other number texts two characters to a byte), each list of names once; a row is
// read back into a reusable DataRow.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/field_row.hpp"

namespace korvane::datasource {

class RowList {
public:
    using Row = base::text::FieldRow;

    RowList() = default;
    RowList(RowList&&) noexcept = default;
    RowList& operator=(RowList&&) noexcept = default;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    /// (Nothing to prepare: rows are placed in blocks that never move.)
    void reserve(std::size_t) {}

    void push_back(const Row& row);
    void append(std::vector<Row> rows);
    /// Row `i` of `from`, its texts copied.
    void push_back_from(const RowList& from, std::size_t i);

    /// Puts the rows in the given order: the row at place i becomes the one that was at
    /// order[i] (`order` holds every place once). Only where rows begin is moved.
    void reorder(std::vector<std::uint32_t> order);

    /// A plain decimal text ("-12.50", "1735689540000") as its digits and the count of them
    /// after the point: it was kept as this number, which gives the text back exactly.
    struct Decimal {
        std::int64_t digits;
        std::uint8_t scale;
        /// The number reading the text gives, where one division of two exact doubles gives it.
        std::optional<double> to_double() const;
    };

    /// Row `i` into `out`, reusing the storage of its texts (equal names share one list); with
    /// `decimals`, also each value's Decimal where it is a plain decimal, by place.
    void read(std::size_t i, Row& out, std::vector<std::optional<Decimal>>* decimals = nullptr) const;
    Row at(std::size_t i) const {
        Row out;
        read(i, out);
        return out;
    }
    /// The value of `name` in row `i`; false when the row has no such field.
    bool find(std::size_t i, std::string_view name, std::string& value) const;

private:
    std::uint32_t names_index(const std::shared_ptr<const Row::Names>& names);
    char* place(std::size_t bytes);
    void add_start(const char* at);
    const char*& start(std::size_t i) const { return starts_[i >> kStartsShift][i & (kStartsPerBlock - 1)]; }

    static constexpr std::size_t kStartsShift = 15;
    static constexpr std::size_t kStartsPerBlock = std::size_t(1) << kStartsShift;

    std::vector<std::shared_ptr<const Row::Names>> names_;
    std::uint32_t last_names_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t block_left_ = 0;
    char* block_at_ = nullptr;
    // Where each row's bytes begin (its names index, then per value its length and text), in
    // blocks of their own: a growing list is never copied whole.
    std::vector<std::unique_ptr<const char*[]>> starts_;
    std::size_t size_ = 0;
};

}  // namespace korvane::datasource
