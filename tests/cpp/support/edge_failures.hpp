#pragma once
// Answers that come from an exchange's edge rather than from the exchange (a gateway's page, an
// empty 500, a bare 404), each with the message of the error it must give: the status and the
// start of the body, for no error object of the exchange is there to read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zv_core/domain/exchanges/errors.hpp"

namespace korvane_test {

struct EdgeFailure {
    unsigned status;
    std::string body;
    std::string message;
};

/// The three edge failures, the gateway's page longer than what the message keeps of it.
inline std::vector<EdgeFailure> edge_failures() {
    const std::string page = "<html><head><title>502 Bad Gateway</title></head><body>" + std::string(600, '.') +
                             "</body></html>";
    return {
        {502, page, "Unexpected status 502: " + page.substr(0, 256)},
        {500, "", "Unexpected status 500: "},
        {404, "Not Found", "Unexpected status 404: Not Found"},
    };
}

/// The exchange error of a call that was not done: of unknown kind, naming the edge failure.
inline void expect_edge_failure(const zv_core::ExchangeError* exchange, const EdgeFailure& failure) {
    ASSERT_NE(exchange, nullptr) << "no exchange error";
    EXPECT_EQ(exchange->error_type.kind(), zv_core::ExchangeErrorType::Unknown);
    EXPECT_EQ(exchange->message, failure.message);
}

}  // namespace korvane_test
