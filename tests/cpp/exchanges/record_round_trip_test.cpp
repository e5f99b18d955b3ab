// Every record that can be both read and written: its written form reads back to a value that
// writes the same text. Order responses carry their wire record as `orig` in this form, and the
// symbol caches store it, so a form the reader refuses is a record that cannot be read again.
// The exchanges' rows are in the record_round_trip_*_test.cpp files beside this one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_round_trip.hpp"
#include "zv_core/domain/exchanges/credentials.hpp"
#include "zv_core/domain/exchanges/currency_pair.hpp"
#include "zv_core/domain/exchanges/order_enums.hpp"
#include "zv_core/domain/exchanges/symbol_info.hpp"

namespace {

using korvane_test::round_trip::Row;

const korvane_test::round_trip::Rows domain_rows({
        // Domain values.
        RECORD_WITH((std::vector<std::string>{R"("BTC/USDT")"}), zv_core::CurrencyPair),
        RECORD_WITH((std::vector<std::string>{R"("Limit")", R"({"StopMarket":{"trigger_direction":"Up","trigger_price":1.25}})",
                                              R"({"StopLimit":["Down",3.5]})"}),
                    zv_core::OrderType),
        RECORD(zv_core::UnifiedOptionInfo),
        RECORD(zv_core::UnifiedSymbolInfo),
});

TEST(RecordRoundTrip, EveryWrittenRecordReadsBackToTheSameText) {
    const auto& rows = korvane_test::round_trip::rows();
    ASSERT_GT(rows.size(), 200u) << "every file of rows is linked";
    for (const Row& row : rows)
        for (const auto& fault : row.faults(row.samples)) ADD_FAILURE() << row.name << ", " << fault;
}

// Credentials are read and never written: no secret leaves through JSON.
static_assert(!base::json::Writable<zv_core::ApiCredentials>);
static_assert(!base::json::Writable<zv_core::ApiCredentialsWithPassphrase>);
static_assert(!base::json::Writable<zv_core::ApiCredentialsWithKeyOnly>);
static_assert(!base::json::Writable<zv_core::ExchangeCredentials>);

}  // namespace
