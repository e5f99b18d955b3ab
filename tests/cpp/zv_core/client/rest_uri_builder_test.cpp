/*
 * Pins down the text a UriQueryBuilder yields: the query as read back, the https address built
 * from it, and the message of the base::Defect thrown when an address cannot be built. Tables of
 * rows pass a path, ordered parameters and a host through one helper, and each result is compared
 * as a literal string. The signing test follows the order a caller needs: add the parameters, read
 * the query, sign that text, add the signature, build.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/defect.hpp"
#include "zv_core/client/uri_builder.hpp"

namespace {

using zv_core::client::UriQueryBuilder;
using Params = std::vector<std::pair<std::string, std::string>>;

// Adds the pairs in the order given, empty names included, since the order is part of the expected
// text: b=2 then a=1 must read "b=2&a=1". Returning by value lets a test call build_uri straight
// on the temporary.
UriQueryBuilder make(const std::string& path, const Params& params) {
    UriQueryBuilder builder(path);
    for (const auto& [k, v] : params) builder.add_param(k, v);
    return builder;
}

TEST(UriQueryBuilder, BuildsAddressesAndQueriesExactlyAsAdded) {
    struct Case {
        std::string path;
        Params params;
        std::string host;
        bool with_query;
        std::string query;
        std::string uri;
    };
    const std::string long_value(1500, 'x');
    // Every pair gives its name, "=" and its value, joined by "&", even when both are empty: {"",
    // ""} then {"k", ""} becomes "=&k=".
    const std::vector<Case> cases = {
        {"/v5/market/time", {}, "api.bybit.com", true, "", "https://api.bybit.com/v5/market/time"},
        {"/p", {{"a", "1"}, {"b", "2"}}, "h.com", true, "a=1&b=2", "https://h.com/p?a=1&b=2"},
        {"/p", {{"a", "1"}, {"b", "2"}}, "h.com", false, "a=1&b=2", "https://h.com/p"},
        {"/p", {{"b", "2"}, {"a", "1"}}, "h.com", true, "b=2&a=1", "https://h.com/p?b=2&a=1"},
        {"/p", {{"", ""}, {"k", ""}}, "h.com", true, "=&k=", "https://h.com/p?=&k="},
        {"/p", {{"t", "a/b:c,d"}}, "127.0.0.1:8443", true, "t=a/b:c,d", "https://127.0.0.1:8443/p?t=a/b:c,d"},
        {"/p", {{"v", long_value}}, "h.com", true, "v=" + long_value, "https://h.com/p?v=" + long_value},
        // Bytes a URI cannot hold raw are escaped when added, so the signed text is the sent text.
        {"/p", {{"ids", "[1,2]"}, {"f", "{a|b^c`d\\}"}}, "h.com", true, "ids=%5B1,2%5D&f=%7Ba%7Cb%5Ec%60d%5C%7D",
         "https://h.com/p?ids=%5B1,2%5D&f=%7Ba%7Cb%5Ec%60d%5C%7D"},
        {"/o/{id}", {}, "h.com", true, "", "https://h.com/o/%7Bid%7D"},
        // A "#" in a value is escaped, not taken as the start of a fragment that drops the rest.
        {"/p", {{"a", "1#frag"}, {"b", "2"}}, "h.com", true, "a=1%23frag&b=2", "https://h.com/p?a=1%23frag&b=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto builder = make(c.path, c.params);
        // Read before the next line, which moves the builder into build_uri; the builder must not
        // be used after that.
        EXPECT_EQ(builder.query(), c.query);
        EXPECT_EQ(std::move(builder).build_uri(c.host, c.with_query).buffer(), c.uri);
    }
}

TEST(UriQueryBuilder, SignatureAddedAfterReadingTheQueryExtendsIt) {
    UriQueryBuilder builder("/api/v3/order");
    builder.add_param("symbol", "BTCUSDT");
    builder.add_param("timestamp", "1700000000000");
    // An owned copy, so adding the signature cannot alter the text it is later compared with.
    const std::string signed_text(builder.query());
    builder.add_param("signature", "abc123");
    EXPECT_EQ(builder.query(), signed_text + "&signature=abc123");
    // Compares the encoded form, so any second escaping or reordering between signing and sending
    // would show here.
    EXPECT_EQ(std::move(builder).build_uri("api.binance.com", true).encoded_query(), signed_text + "&signature=abc123");
}

// The first offending byte is the one named: "say \"hi\"" reports the space, 0x20, and not the
// quote, 0x22, that follows it.
TEST(UriQueryBuilder, AddressOutsideTheByteRulesStopsNamingThePartAndItsText) {
    struct Case {
        std::string path;
        Params params;
        std::string host;
        std::string message;  // whole, or the start before ": " for the library's host texts
    };
    // Also marks, in the check below, the rows whose message is compared whole.
    const std::string refused = "Unable create PathAndQuery from UriQueryBuilder: ";
    const std::vector<Case> cases = {
        {"/a b", {}, "h.com", refused + R"(the path "/a b" holds the byte 0x20, which a URI cannot carry)"},
        {"/p<", {}, "h.com", refused + R"(the path "/p<" holds the byte 0x3c, which a URI cannot carry)"},
        {"/p%zz", {}, "h.com", refused + R"(the path "/p%zz" holds a "%" that two hex digits do not follow)"},
        {"/p", {{"a", "1"}, {"q", "say \"hi\""}}, "h.com",
         refused + R"(the parameter q with the value "say \"hi\"" holds the byte 0x20, which a URI cannot carry)"},
        {"/p", {{"q", "\"hi\""}}, "h.com",
         refused + R"(the parameter q with the value "\"hi\"" holds the byte 0x22, which a URI cannot carry)"},
        {"/p", {{"q", "line\nbreak"}}, "h.com",
         refused + R"(the parameter q with the value "line\nbreak" holds the byte 0x0a, which a URI cannot carry)"},
        {"/p", {{"q", "caf\xc3\xa9"}}, "h.com",
         refused + "the parameter q with the value \"caf\xc3\xa9\" holds the byte 0xc3, which a URI cannot carry"},
        {"/p", {{"sz", "100%"}}, "h.com",
         refused + R"(the parameter sz with the value "100%" holds a "%" that two hex digits do not follow)"},
        {"/p", {{"sz", "1%4"}, {"b", "%41"}}, "h.com",
         refused + R"(the parameter sz with the value "1%4" holds a "%" that two hex digits do not follow)"},
        {"/p", {{"a b", "1"}}, "h.com",
         refused + R"(the parameter name "a b" holds the byte 0x20, which a URI cannot carry)"},
        {"/p", {}, "", "Unable build authority for url: empty authority"},
        {"/p", {}, "https://h.com", "Unable build authority for url"},
        {"/p", {}, "h.com/x", "Unable build authority for url"},
        {"/p", {}, "h .com", "Unable build authority for url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.host);
        // Covers adding the parameters as well as building, so a row passes whichever of the two
        // throws.
        try {
            (void)make(c.path, c.params).build_uri(c.host, true);
            ADD_FAILURE() << "expected a stop";
        } catch (const base::Defect& e) {
            const std::string text = e.what();
            // The other host rows fix only the start, as the rest is the library's wording: rfind
            // at position 0 returns 0 exactly when the text begins with "Unable build authority
            // for url: ".
            if (c.message.starts_with(refused) || c.message.ends_with("empty authority"))
                EXPECT_EQ(text, c.message);
            else
                EXPECT_EQ(text.rfind(c.message + ": ", 0), 0u) << text;
            // No message may carry the name of an .ipp source file, such as a code location within
            // a library's error text.
            EXPECT_EQ(text.find(".ipp"), std::string::npos) << text;
        }
    }
    // A well-formed escape passes as it is.
    EXPECT_EQ(make("/p%2F", {{"q", "%41b"}}).build_uri("h.com", true).buffer(), "https://h.com/p%2F?q=%41b");
}

// The same space is refused when the query is sent, so this holds only while add_param accepts
// such bytes and build_uri judges them.
TEST(UriQueryBuilder, ParametersLeftOutAreNotChecked) {
    // Cleared `with_query` drops every parameter, so their bytes no longer matter.
    EXPECT_EQ(make("/p", {{"q", "a b"}}).build_uri("h.com", false).buffer(), "https://h.com/p");
}

}  // namespace
