#include <gtest/gtest.h>

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "base/json/json.hpp"
#include "exchanges/bybit/ws/order_enums.hpp"

namespace {

using namespace bybit::ws;

template <class E>
std::variant<E, std::string> read(std::string_view text) {
    auto r = base::json::from_str<E>(text);
    if (r) return *r;
    return r.error().message();
}

// Each value's only spelling reads as that value, in declaration order.
template <class E>
void expect_spellings(const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(read<E>('"' + texts[i] + '"'), (std::variant<E, std::string>(static_cast<E>(i)))) << texts[i];
        EXPECT_EQ(from_index<E>(i).value(), static_cast<E>(i));
    }
    EXPECT_EQ(base::json::Codec<E>::variants.size(), texts.size());
}

TEST(BybitWsOrderEnums, Spellings) {
    expect_spellings<OrderSide>({"Buy", "Sell"});
    expect_spellings<OrderType>({"Market", "Limit", "UNKNOWN"});
    expect_spellings<OrderStatus>({"Created", "New", "Rejected", "PartiallyFilled", "PartiallyFilledCancelled", "Filled",
                                   "Cancelled", "Untriggered", "Triggered", "Deactivated", "Active"});
    expect_spellings<TimeInForce>({"GTC", "IOC", "FOK", "PostOnly"});
}

TEST(BybitWsOrderEnums, Refusals) {
    using S = std::variant<OrderSide, std::string>;
    const std::vector<std::pair<std::string, std::string>> side{
        {R"("BUY")", "unknown variant `BUY`, expected `Buy` or `Sell`"},
        {R"("buy")", "unknown variant `buy`, expected `Buy` or `Sell`"},
        {"0", "invalid type: integer `0`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
        {"[\"Buy\"]", "invalid type: sequence, expected string or map"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"Buy":null,"Sell":null})", "invalid value: map, expected map with a single key"},
        {R"({"Buy":1})", "invalid type: integer `1`, expected unit"},
    };
    for (const auto& [text, message] : side) EXPECT_EQ(read<OrderSide>(text), S(message)) << text;

    EXPECT_EQ(read<OrderType>(R"("Unknown")"),
              (std::variant<OrderType, std::string>("unknown variant `Unknown`, expected one of `Market`, `Limit`, `UNKNOWN`")));
    EXPECT_EQ(read<TimeInForce>(R"("GTX")"),
              (std::variant<TimeInForce, std::string>(
                  "unknown variant `GTX`, expected one of `GTC`, `IOC`, `FOK`, `PostOnly`")));
    for (const char* text : {R"("postonly")", R"("UNKNOWN")"})
        EXPECT_TRUE(std::holds_alternative<std::string>(read<TimeInForce>(text))) << text;
    // Bybit's own spelling of a spot order's status (one l) reads as the status it names.
    EXPECT_EQ(read<OrderStatus>(R"("PartiallyFilledCanceled")"),
              (std::variant<OrderStatus, std::string>(OrderStatus::PartiallyFilledCancelled)));

    EXPECT_EQ(read<TimeInForce>(R"({"GTC":null})"), (std::variant<TimeInForce, std::string>(TimeInForce::GTC)));
    EXPECT_EQ(read<TimeInForce>(R"({"GTC":{}})"), (std::variant<TimeInForce, std::string>(TimeInForce::GTC)));
}

TEST(BybitWsOrderEnums, OtherIdentifierForms) {
    const std::vector<std::pair<std::string, std::string>> index_errors{
        {from_index<OrderSide>(2).error().message(), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {from_index<OrderType>(3).error().message(), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {from_index<OrderStatus>(11).error().message(), "invalid value: integer `11`, expected variant index 0 <= i < 11"},
        {from_index<TimeInForce>(4).error().message(), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
    };
    for (const auto& [got, expected] : index_errors) EXPECT_EQ(got, expected);

    const std::array<std::uint8_t, 4> sell{'S', 'e', 'l', 'l'};
    EXPECT_EQ(from_bytes<OrderSide>(sell).value(), OrderSide::Sell);
    const std::array<std::uint8_t, 5> invalid{'B', 0xff, 'u', 0xe2, 0x82};
    EXPECT_EQ(from_bytes<OrderSide>(invalid).error().message(),
              "unknown variant `B\xEF\xBF\xBDu\xEF\xBF\xBD`, expected `Buy` or `Sell`");
}

// The order record reads the four from its keys; a missing key names it.
struct WsOrder {
    OrderSide side;
    OrderType order_type;
    OrderStatus order_status;
    TimeInForce time_in_force;
};

}  // namespace

template <>
struct base::json::Codec<WsOrder> : base::json::RecordCodec<WsOrder> {
    static constexpr std::string_view name = "Order";
    static constexpr auto fields = std::make_tuple(
        base::json::field("side", &WsOrder::side), base::json::field("orderType", &WsOrder::order_type),
        base::json::field("orderStatus", &WsOrder::order_status), base::json::field("timeInForce", &WsOrder::time_in_force));
};

namespace {

TEST(BybitWsOrderEnums, InsideTheOrderRecord) {
    auto order = base::json::from_str<WsOrder>(
        R"({"side":"Sell","orderType":"Limit","orderStatus":"New","timeInForce":"PostOnly"})");
    ASSERT_TRUE(order);
    EXPECT_EQ(order->order_status, OrderStatus::New);
    EXPECT_EQ(order->time_in_force, TimeInForce::PostOnly);
    auto missing = base::json::from_str<WsOrder>(R"({"side":"Sell","orderType":"Limit","orderStatus":"New"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "missing field `timeInForce`");
}

}  // namespace
