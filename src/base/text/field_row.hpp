#pragma once
// A row of named text values, as data services send them: rows read from one source share one
// list of names, so a row costs its values only.
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::text {

class FieldRow {
public:
    using Names = std::vector<std::string>;

    FieldRow() = default;
    FieldRow(const FieldRow&) = default;
    FieldRow(FieldRow&&) noexcept = default;
    FieldRow& operator=(FieldRow&&) noexcept = default;
    /// Leaves a shared list of names alone when both rows share it (no reference count traffic).
    FieldRow& operator=(const FieldRow& other) {
        if (names_ != other.names_) names_ = other.names_;
        values_ = other.values_;
        return *this;
    }
    /// The fields in the given order; a name given twice keeps its last value.
    FieldRow(std::initializer_list<std::pair<std::string, std::string>> fields);
    /// The fields of any range of (name, value) pairs, e.g. a map.
    template <class Range>
    static FieldRow from(const Range& fields);

    std::size_t size() const noexcept { return values_.size(); }
    bool empty() const noexcept { return values_.empty(); }
    const std::string& name(std::size_t i) const { return (*names_)[i]; }
    const std::string& value(std::size_t i) const { return values_[i]; }
    /// The list of names, shared with the rows read alongside this one (null when empty).
    const std::shared_ptr<const Names>& names() const noexcept { return names_; }

    /// The value of `name`; null when the row has no such field.
    const std::string* find(std::string_view name) const noexcept;
    /// The value of `name`; throws std::out_of_range when absent.
    const std::string& at(std::string_view name) const;
    /// Sets `name`: in place when present, appended last when not.
    void set(std::string_view name, std::string value);
    /// Removes `name`; false when the row has no such field.
    bool erase(std::string_view name);
    /// Becomes the row of `names` (null: empty), `write(text)` setting each value in order into
    /// the text it had, so that its storage is reused.
    template <class Write>
    void refill(const std::shared_ptr<const Names>& names, Write write) {
        if (names_ != names) names_ = names;
        values_.resize(names ? names->size() : 0);
        for (std::string& value : values_) write(value);
    }

    /// (name, value) pairs in order.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using difference_type = std::ptrdiff_t;
        using value_type = std::pair<const std::string&, const std::string&>;
        using reference = value_type;
        using pointer = void;
        const_iterator(const FieldRow* row, std::size_t at) : row_(row), at_(at) {}
        value_type operator*() const { return {row_->name(at_), row_->value(at_)}; }
        const_iterator& operator++() { ++at_; return *this; }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        const FieldRow* row_;
        std::size_t at_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    /// Same names with the same values, in any order.
    bool operator==(const FieldRow& other) const;
    /// {"name": "value", ...} by name, as an ordered map shows.
    std::string debug(bool pretty = false) const;

private:
    friend class FieldRowBuilder;
    FieldRow(std::shared_ptr<const Names> names, std::vector<std::string> values)
        : names_(std::move(names)), values_(std::move(values)) {}

    std::shared_ptr<const Names> names_;
    std::vector<std::string> values_;
};

/// Builds rows one field at a time, reusing the previous row's list of names while the fields
/// come in the same order (the usual case of a list of rows).
class FieldRowBuilder {
public:
    /// Adds a field; a name given twice in one row keeps its last value.
    void add(std::string_view name, std::string_view value);
    /// The row built since the last finish().
    FieldRow finish();

private:
    void diverge();

    std::shared_ptr<const FieldRow::Names> shared_;  // the names of the last row finished
    FieldRow::Names own_;                            // this row's names once they differ
    std::vector<std::string> values_;
    bool follows_shared_ = true;
};

template <class Range>
FieldRow FieldRow::from(const Range& fields) {
    FieldRowBuilder builder;
    for (const auto& [name, value] : fields) builder.add(name, value);
    return builder.finish();
}

}  // namespace base::text
