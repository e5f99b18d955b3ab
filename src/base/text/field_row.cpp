/*
 * Keeps rows as two parallel lists, names and values, where the same index belongs to the same
 * field. A names list may be shared by many rows, so it is never changed in place: set() and
 * erase() put a changed copy in its place. The builder compares each added field with the previous
 * row's names and starts a list of its own only when they differ. finish() hands out the row and
 * readies the builder for the next one.
 */
#include "base/text/field_row.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/text/debug.hpp"

namespace base::text {

FieldRow::FieldRow(std::initializer_list<std::pair<std::string, std::string>> fields) : FieldRow(from(fields)) {}

const std::string* FieldRow::find(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < values_.size(); ++i)
        if ((*names_)[i] == name) return &values_[i];
    return nullptr;
}

const std::string& FieldRow::at(std::string_view name) const {
    if (const std::string* value = find(name)) return *value;
    throw std::out_of_range("no field " + std::string(name));
}

void FieldRow::set(std::string_view name, std::string value) {
    if (const std::string* present = find(name)) {
        // find() gives a pointer to const, so its offset into values_ serves as the index to write
        // through. The names stay shared on this path.
        values_[std::size_t(present - values_.data())] = std::move(value);
        return;
    }
    // The list of names may be shared with other rows: this row gets its own.
    auto names = names_ ? std::make_shared<Names>(*names_) : std::make_shared<Names>();
    names->emplace_back(name);
    names_ = std::move(names);
    values_.push_back(std::move(value));
}

bool FieldRow::erase(std::string_view name) {
    const std::string* present = find(name);
    if (!present) return false;
    const auto at = present - values_.data();
    auto names = std::make_shared<Names>(*names_);
    names->erase(names->begin() + at);
    values_.erase(values_.begin() + at);
    // A row that loses its last field drops its list, keeping names() null for empty rows.
    names_ = values_.empty() ? nullptr : std::shared_ptr<const Names>(std::move(names));
    return true;
}

bool FieldRow::operator==(const FieldRow& other) const {
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
        // Equal sizes and unique names make a lookup in one direction enough.
        const std::string* theirs = other.find(name(i));
        if (!theirs || *theirs != value(i)) return false;
    }
    return true;
}

std::string FieldRow::debug(bool pretty) const {
    std::vector<std::size_t> order(size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indexes, so the row itself keeps its order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return name(a) < name(b); });
    DebugMap map(pretty);
    for (std::size_t i : order) map.entry(name(i), value(i));
    return map.finish();
}

void FieldRowBuilder::add(std::string_view name, std::string_view value) {
    if (follows_shared_) {
        // The number of values so far is the position whose shared name must come next. With
        // shared names a, b, adding a twice fails here on the second a; diverge() then sets own_
        // to just a, and the search below overwrites the first value.
        const std::size_t at = values_.size();
        if (shared_ && at < shared_->size() && (*shared_)[at] == name) {
            values_.emplace_back(value);
            return;
        }
        diverge();
    }
    auto same = std::find(own_.begin(), own_.end(), name);
    if (same != own_.end()) {
        values_[std::size_t(same - own_.begin())].assign(value);
        return;
    }
    own_.emplace_back(name);
    values_.emplace_back(value);
}

void FieldRowBuilder::diverge() {
    follows_shared_ = false;
    own_.clear();
    // Every value added so far matched the shared list, so its names are exactly that list's first
    // values_.size() entries.
    if (shared_) own_.assign(shared_->begin(), shared_->begin() + std::ptrdiff_t(values_.size()));
}

FieldRow FieldRowBuilder::finish() {
    if (values_.empty()) {
        follows_shared_ = true;
        own_.clear();
        return FieldRow();
    }
    // A row that stopped early matched only a prefix of the shared names and needs its own,
    // shorter list.
    if (follows_shared_ && values_.size() != shared_->size()) diverge();
    if (!follows_shared_) shared_ = std::make_shared<const FieldRow::Names>(std::move(own_));
    own_.clear();
    follows_shared_ = true;
    std::vector<std::string> values;
    values.reserve(shared_->size());
    // The swap also leaves values_ empty with room for a next row of the same width.
    values.swap(values_);
    return FieldRow(shared_, std::move(values));
}

}  // namespace base::text
