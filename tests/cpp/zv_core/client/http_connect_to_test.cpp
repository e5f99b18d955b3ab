/*
 * Pins down how ConnectToMap turns comma-separated host:port=address:port entries into a lookup
 * from host and port to an Endpoint. Text reaches it through parse directly or through
 * from_environment, and either call yields a map or an error to be tested before use.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "zv_core/client/connect_to.hpp"

namespace {

using zv_core::client::ConnectToMap;
using zv_core::client::Endpoint;

TEST(ConnectTo, ParsesEntriesAndMatchesHostWithoutCase) {
    // Spaces around entries are dropped. Brackets keep an IPv6 address's colons apart from its
    // port and are not kept: the lookup below asks for "::1".
    auto map = ConnectToMap::parse(" api.bybit.com:443=127.0.0.1:8443 , [::1]:443=[::1]:9443,Stream.OKX.com:8443=localhost:1 ");
    ASSERT_TRUE(map) << map.error().message();
    EXPECT_EQ(map->size(), 3u);
    EXPECT_EQ(map->find("API.Bybit.com", 443), (Endpoint{"127.0.0.1", 8443}));
    EXPECT_EQ(map->find("::1", 443), (Endpoint{"::1", 9443}));
    EXPECT_EQ(map->find("stream.okx.com", 8443), (Endpoint{"localhost", 1}));
    EXPECT_FALSE(map->find("api.bybit.com", 80));  // the port is part of the match
    // A parent domain of a listed host does not match.
    EXPECT_FALSE(map->find("bybit.com", 443));

    // Blank text is a valid map with no entries, whereas a trailing comma is refused as an empty
    // entry.
    for (const char* empty : {"", "   "}) {
        auto none = ConnectToMap::parse(empty);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
    }
}

TEST(ConnectTo, RefusesMalformedEntriesWithAClearMessage) {
    struct Case {
        const char* text;
        const char* says;
    };
    // Ports 0 and 65536 lie just outside 1 to 65535. The last case repeats a host in another case,
    // which counts as a duplicate.
    const Case cases[] = {
        {"api.bybit.com=127.0.0.1:8443", "no port"},
        {"a:443", "expected host:port=address:port"},
        {"a:443=b:1=c:2", "expected host:port=address:port"},
        {"a:0=b:1", "no valid port"},
        {"a:65536=b:1", "no valid port"},
        {"a:443=b:80x", "no valid port"},
        {"a b:443=c:1", "no valid host name"},
        {":443=c:1", "no valid host name"},
        {"[zz]:443=c:1", "no valid IPv6 address"},
        {"[::1]443=c:1", "is not [address]:port"},
        {"a:443=b:1,", "entry 2: empty"},
        {"a:443=b:1,A:443=c:2", "A:443 is listed twice"},
    };
    for (const auto& c : cases) {
        auto map = ConnectToMap::parse(c.text);
        ASSERT_FALSE(map) << c.text;
        EXPECT_NE(map.error().message().find("KORVANE_CONNECT_TO"), std::string::npos) << map.error().message();
        EXPECT_NE(map.error().message().find(c.says), std::string::npos) << c.text << " -> " << map.error().message();
    }
}

TEST(ConnectTo, ReadsTheEnvironmentVariable) {
    setenv("KORVANE_CONNECT_TO", "api.bybit.com:443=127.0.0.1:8443", 1);
    auto map = ConnectToMap::from_environment();
    setenv("KORVANE_CONNECT_TO", "api.bybit.com:443", 1);
    auto bad = ConnectToMap::from_environment();
    // Cleared before the first assertion, since a failing ASSERT returns at once and would leave
    // the variable set for later tests in this process.
    unsetenv("KORVANE_CONNECT_TO");
    auto unset = ConnectToMap::from_environment();

    ASSERT_TRUE(map);
    EXPECT_EQ(map->find("api.bybit.com", 443), (Endpoint{"127.0.0.1", 8443}));
    EXPECT_FALSE(bad);
    ASSERT_TRUE(unset);
    EXPECT_TRUE(unset->empty());
}

}  // namespace
