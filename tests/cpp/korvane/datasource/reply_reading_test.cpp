// Reply bodies of the usual form (lists of flat rows of strings) are pulled straight from the
// text; everything else goes through the JSON value tree. Either way the rows must be those the
// tree gives, down to the order in which a row's fields are iterated.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/json/field_row.hpp"
#include "base/json/json.hpp"
#include "korvane/datasource/client.hpp"

namespace {

using namespace korvane::datasource;

// The body with the first character of every string written as a \u escape: the same JSON
// document, with every string decoded rather than viewed.
std::string escaped_twin(std::string_view body) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        out += body[i];
        if (body[i] != '"') continue;
        in_string = !in_string;
        if (in_string && i + 1 < body.size() && body[i + 1] != '"') out += fmt::format("\\u{:04x}", static_cast<unsigned char>(body[++i]));
    }
    return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Each row's fields in the row's own iteration order.
std::vector<std::pair<std::string, std::vector<Fields>>> iterated(const ReplyLists& lists) {
    std::vector<std::pair<std::string, std::vector<Fields>>> out;
    for (const auto& [key, rows] : lists) {
        auto& list = out.emplace_back(key, std::vector<Fields>()).second;
        for (const DataRow& row : rows) list.emplace_back(row.begin(), row.end());
    }
    return out;
}

// The lists as the JSON value tree and the typed row reader give them; a key given twice keeps
// its last list.
ReplyLists tree_read(std::string_view body) {
    ReplyLists lists;
    auto parsed = base::json::parse(body);
    EXPECT_TRUE(parsed.has_value()) << body;
    if (!parsed) return lists;
    for (const base::json::Member& member : parsed->members()) {
        auto rows = base::json::read<std::vector<DataRow>>(member.value);
        EXPECT_TRUE(rows.has_value()) << body;
        if (!rows) continue;
        auto same = std::find_if(lists.begin(), lists.end(), [&](const auto& e) { return e.first == member.key; });
        if (same != lists.end()) same->second = std::move(*rows);
        else lists.emplace_back(member.key, std::move(*rows));
    }
    return lists;
}

std::string wide_row(int fields) {
    std::string row = "{";
    for (int i = 0; i < fields; ++i) row += fmt::format(R"({}"field_{}": "{}")", i ? ", " : "", i, i * 7);
    return row + "}";
}

TEST(ReadReply, PlainBodiesReadAsTheGeneralReaderReadsThem) {
    const std::string bodies[] = {
        R"({"b": [{"end_time": "2", "close": "1.5"}], "a": [], "c": [{}]})",
        R"({"k": [{"x": "1"}], "j": [{"y": "2"}], "k": [{"x": "3"}, {"x": "4"}]})",
        R"({"k": [{"x": "1", "y": "2", "x": "3"}, {"x": "5", "y": "6"}]})",
        R"({"k": [{"a": "1", "b": "2"}, {"b": "3", "a": "4"}, {"a": "5"}, {"a": "6", "b": "7", "c": "8"}]})",
        " \r\n{\t\"k\" :\n[ { \"x\" : \"1\" } ,\r\n{\"x\":\"\"} ]\n} \n",
        R"({"k": [{"_error": "not a refusal inside a row", "end_time": "7"}]})",
        R"({"k": [{"sym": "BTC/USDT", "note": "a ~ b: {c} [d], 'e'"}]})",
        R"({"k": [)" + wide_row(40) + ", " + wide_row(40) + ", " + wide_row(3) + "]}",
    };
    for (const std::string& body : bodies) {
        const std::string twin = escaped_twin(body);
        ASSERT_NE(twin, body);
        auto plain = read_reply(body);
        auto general = read_reply(twin);
        ASSERT_TRUE(plain.has_value()) << body << ": " << plain.error().message();
        ASSERT_TRUE(general.has_value()) << twin << ": " << general.error().message();
        EXPECT_EQ(*plain, *general) << body;
        EXPECT_EQ(iterated(*plain), iterated(*general)) << body;
        EXPECT_EQ(iterated(*plain), iterated(tree_read(body))) << body;
    }
}

TEST(ReadReply, OtherFormsAndMalformedBodies) {
    struct Case {
        std::string body;
        std::string error;  // empty: reads as `rows` under "k"
        std::vector<DataRow> rows;
    };
    const Case cases[] = {
        {R"({"k": [{"x": "caf\u00e9 \u20ac", "y": "a\"b\\c\n"}]})", "", {{{"x", "caf\xc3\xa9 \xe2\x82\xac"}, {"y", "a\"b\\c\n"}}}},
        {"{\"k\": [{\"x\": \"\x7f\xc3\xa9\"}]}", "", {{{"x", "\x7f\xc3\xa9"}}}},
        {R"({"k": [{"x": "1"}], "_error": "refused"})", R"(DatasourceError { _error: "refused" })", {}},
        {R"({"k": [{"x": "1"},]})", "trailing comma at line 1 column 19", {}},
        {R"({"k": [{"x": "1",}]})", "trailing comma at line 1 column 18", {}},
        {R"({"k": [{"x": "1"}]} x)", "trailing characters at line 1 column 21", {}},
        {R"({"k": [{"x": "1"})", "EOF while parsing a list at line 1 column 17", {}},
        {R"({"k": [{"x": "1)", "EOF while parsing a string at line 1 column 15", {}},
        {R"({"k": [{"x": {"y": "1"}}]})", "invalid type: map, expected a string at line 1 column 13", {}},
        {R"({"k": [{"x": null}]})", "invalid type: null, expected a string at line 1 column 17", {}},
        {R"({"k": ["x"]})", "invalid type: string \"x\", expected a map at line 1 column 10", {}},
        {"{\"k\": [{\"x\": \"a\tb\"}]}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 16", {}},
        {"", "EOF while parsing a value at line 1 column 0", {}},
    };
    for (const Case& c : cases) {
        auto reply = read_reply(c.body);
        if (c.error.empty()) {
            ASSERT_TRUE(reply.has_value()) << c.body << ": " << reply.error().message();
            EXPECT_EQ(*reply, (ReplyLists{{"k", c.rows}})) << c.body;
        } else {
            ASSERT_FALSE(reply.has_value()) << c.body;
            EXPECT_EQ(reply.error().message(), c.error) << c.body;
        }
    }
}

TEST(DecodeReplyText, MalformedBytesAnywhereInLongAsciiText) {
    const std::string ascii(40, 'a');
    for (std::size_t at = 0; at < 20; ++at) {
        std::string body = ascii;
        body.insert(at, "\xc3\xa9");  // well formed: kept
        body.insert(at + 20, "\xff");
        std::string expected = ascii;
        expected.insert(at, "\xc3\xa9");
        expected.insert(at + 20, "\xef\xbf\xbd");
        EXPECT_EQ(decode_reply_text(body, std::nullopt), expected) << at;
        EXPECT_EQ(decode_reply_text(ascii.substr(0, at), std::nullopt), ascii.substr(0, at));
    }
}

}  // namespace
