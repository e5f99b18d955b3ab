// Gate.io's listings and books read strictly: every field the exchange sends is required, with
// its JSON kind, so a changed or half answer is refused instead of read as zeros.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "exchanges/gateio/futures_client.hpp"
#include "exchanges/gateio/option/rest/client.hpp"
#include "exchanges/gateio/spot_client.hpp"
#include "support/gateio_mock.hpp"

namespace {

/// `json` with member `key` set to the JSON text `value` (added when absent), or removed when
/// `value` is empty.
std::string with(std::string_view json, std::string_view key, std::string_view value) {
    auto parsed = base::json::parse(json);
    base::json::Value::Object members;
    bool found = false;
    for (auto& member : parsed->members()) {
        if (member.key != key) {
            members.push_back(member);
            continue;
        }
        found = true;
        if (!value.empty()) members.push_back({member.key, *base::json::parse(value)});
    }
    base::json::Value out(std::move(members));
    if (!found && !value.empty()) out.push(std::string(key), *base::json::parse(value));
    return base::json::write(out);
}

struct Case {
    std::string_view key;
    std::string_view value;  // empty: the key is removed
    std::string_view error;  // empty: the record reads
};

template <class Record>
void check_cases(std::string_view json, std::initializer_list<Case> cases) {
    ASSERT_TRUE(base::json::from_str<Record>(json).has_value()) << base::json::from_str<Record>(json).error().to_string();
    for (const Case& c : cases) {
        auto read = base::json::from_str<Record>(with(json, c.key, c.value));
        if (c.error.empty()) {
            EXPECT_TRUE(read.has_value()) << c.key << " = " << c.value << ": " << read.error().to_string();
        } else if (read.has_value()) {
            ADD_FAILURE() << c.key << " = " << c.value << " read; expected " << c.error;
        } else {
            EXPECT_NE(read.error().to_string().find(c.error), std::string::npos)
                << c.key << " = " << c.value << ": " << read.error().to_string();
        }
    }
}

template <class Record>
std::string read_error(std::string_view json) {
    auto read = base::json::from_str<Record>(json);
    return read ? std::string("read") : read.error().to_string();
}

TEST(GateIoListingRecords, AFuturesContractNeedsEveryFieldOfItsKind) {
    using zv_exchanges::gateio::Contract;
    check_cases<Contract>(korvane_test::gateio_contract("BTC_USDT", "0.0001", "0.1", 1, 1000000),
                          {
                              {"quanto_multiplier", "10", ""},
                              {"leverage_min", "1", ""},
                              {"contract_type", "\"direct\"", "duplicate field `contract_type`"},
                              {"type", "", "missing field `contract_type`"},
                              {"enable_credit", "", "missing field `enable_credit`"},
                              {"mark_price", "", "missing field `mark_price`"},
                              {"order_size_min", "\"1\"", "invalid type"},
                              {"config_change_time", "1.5", "invalid type"},
                              {"maintenance_rate", "0.005", "invalid type"},
                              {"funding_offset", "\"0\"", "invalid type"},
                              {"in_delisting", "\"false\"", "invalid type"},
                              {"funding_next_apply", "\"600\"", "invalid type"},
                              {"sequence", "[1]", ""},
                          });
    EXPECT_NE(read_error<Contract>(R"(["BTC_USDT","direct"])").find("expected struct SymbolInfoResult with 40 elements"),
              std::string::npos);
}

TEST(GateIoListingRecords, AnOptionContractNeedsEveryFieldOfItsKind) {
    using zv_exchanges::gateio::option::rest::OptionContract;
    check_cases<OptionContract>(korvane_test::gateio_option_contract("BTC_USDT-20240329-50000-C", "BTC_USDT", true),
                                {
                                    {"ask1_price", "0", ""},
                                    {"bid1_size", "\"0\"", "invalid type"},
                                    {"bid1_price", "0", "invalid type"},
                                    {"orderbook_id", "-1", "invalid value"},
                                    {"mark_price_up", "", "missing field `mark_price_up`"},
                                    {"is_active", "", "missing field `is_active`"},
                                    {"create_time", "1700000000.5", "invalid type"},
                                });
    EXPECT_NE(read_error<OptionContract>("[true]").find("expected struct SymbolInfoResult with 36 elements"),
              std::string::npos);
}

TEST(GateIoListingRecords, ACurrencyPairNeedsAllButItsMinimums) {
    using zv_exchanges::gateio::CurrencyPairInfo;
    check_cases<CurrencyPairInfo>(korvane_test::gateio_currency_pair("BTC", "USDT", "0.0001", "3", 4, 2),
                                  {
                                      {"min_base_amount", "", ""},
                                      {"min_quote_amount", "null", ""},
                                      {"fee", "", "missing field `fee`"},
                                      {"trade_status", "", "missing field `trade_status`"},
                                      {"sell_start", "\"0\"", "invalid type"},
                                      {"buy_start", "", "missing field `buy_start`"},
                                      {"amount_precision", "-1", "invalid value"},
                                      {"min_base_amount", "true", "StringOrFloatOpt"},
                                  });
    EXPECT_NE(read_error<CurrencyPairInfo>(R"(["BTC_USDT","BTC","USDT","0.2"])")
                  .find("invalid length 6, expected struct SymbolInfoResult with 11 elements"),
              std::string::npos);
}

TEST(GateIoListingRecords, ASpotBookNeedsItsIdsAndLevelsOfTwoTexts) {
    using zv_exchanges::gateio::SpotBook;
    constexpr std::string_view book =
        R"({"id":123,"current":1700000000123,"update":1700000000100,"asks":[["1e3","inf"]],"bids":[],"sequence":5})";
    check_cases<SpotBook>(book, {
                                    {"id", "\"123\"", "invalid type"},
                                    {"id", "123.0", "invalid type"},
                                    {"current", "", "missing field `current`"},
                                    {"update", "-1", "invalid value"},
                                    {"asks", R"([["30000",1]])", "invalid type"},
                                    {"asks", R"([["30000"]])", "invalid length 1, expected tuple struct Level with 2 elements"},
                                    {"asks", R"([["30000","1","2"]])", "trailing"},
                                    {"asks", R"([["","1"]])", "cannot parse float from empty string"},
                                    {"bids", R"([{"p":"1","s":"1"}])", "invalid type"},
                                });
    auto read = base::json::from_str<SpotBook>(book);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->asks[0].price, 1000.0);
}

TEST(GateIoListingRecords, AFuturesBookLevelTakesItsPriceAsTextAndItsSizeAsANumber) {
    using zv_exchanges::gateio::BookLevel;
    auto level = base::json::from_str<BookLevel>(R"({"p":"101.5","s":3})");
    ASSERT_TRUE(level.has_value()) << level.error().to_string();
    EXPECT_EQ(level->p, 101.5);
    EXPECT_EQ(level->s, 3.0);
    EXPECT_NE(read_error<BookLevel>(R"({"p":101.5,"s":3})").find("invalid type"), std::string::npos);
    EXPECT_NE(read_error<BookLevel>(R"({"p":"101.5","s":"3"})").find("invalid type"), std::string::npos);
    EXPECT_NE(read_error<BookLevel>(R"({"p":"x","s":3})").find("invalid float literal"), std::string::npos);
}

TEST(GateIoListingRecords, AMarginCurrencyTakesItsNumbersAsTextAndItsStatusAsANumber) {
    using zv_exchanges::gateio::MarginCurrency;
    check_cases<MarginCurrency>(korvane_test::gateio_margin_currency("BTC", "0.0001", "0.001", "2", 1),
                                {
                                    {"rate", "0.0001", "invalid type"},
                                    {"total_max_borrow_amount", "\"8000000.5\"", "invalid digit found in string"},
                                    {"total_max_borrow_amount", "\"-1\"", "invalid digit"},
                                    {"status", "\"1\"", "invalid type"},
                                    {"status", "256", "invalid value"},
                                    {"price", "\"\"", "cannot parse float from empty string"},
                                    {"prec", "", "missing field `prec`"},
                                    {"discount", "", "missing field `discount`"},
                                });
}

}  // namespace
