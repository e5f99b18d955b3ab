#pragma once
// A record codec that writes the record's members in ascending key order: an exchange's raw
// record handed on as an order answer's `orig` reads like every JSON value built in memory.
#include "base/json/record.hpp"
#include "base/json/value.hpp"

namespace zv_exchanges::json_fields {

template <class T>
struct SortedRecordCodec : base::json::RecordCodec<T> {
    static base::json::Value write(const T& record) { return base::json::sorted(base::json::RecordCodec<T>::write(record)); }
};

}  // namespace zv_exchanges::json_fields
