// The data-service mock starts from C++ tests and serves a page (the client suites rely on it).
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "support/data_service_mock.hpp"
#include "support/tls_test_ca.hpp"

namespace {

namespace http = boost::beast::http;

http::response<http::string_body> get(std::uint16_t port, const std::string& target) {
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.set("x-korvane-api-key", "test-key");
    request.set("x-korvane-api-secret", "test-secret");
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
}

TEST(DataServiceMock, ServesCandlesAndLogsRequests) {
    const std::string rules = R"({"rules": [{"topic": "candles-1h-ETH/USDT-bybit", "body": {"_error": "scripted"}}]})";
    korvane_test::DataServiceMock mock({"--script", korvane_test::write_temp_file("rules.json", rules)});

    auto page = get(mock.port(),
                    "/historical_candles_normalized?topics=%5B%22candles-1m-BTC%2FUSDT-bybit%22%5D&count=2&start=120000");
    EXPECT_EQ(page.result_int(), 200);
    EXPECT_EQ(page.body().rfind(R"({"candles-1m-BTC/USDT-bybit": [{"start_time": "0", "end_time": "60000", )", 0), 0u)
        << page.body();

    auto refused = get(mock.port(), "/historical_candles_normalized?topics=%5B%22candles-1h-ETH%2FUSDT-bybit%22%5D");
    EXPECT_EQ(refused.body(), R"({"_error": "scripted"})");

    auto log = mock.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find(R"("raw_query": "topics=%5B%22candles-1m-BTC%2FUSDT-bybit%22%5D&count=2&start=120000")"),
              std::string::npos)
        << log[0];
}

}  // namespace
