#pragma once
// Gate.io answers a cancel-all with the orders it reached, each with "succeeded" (and, when it
// failed, "label" and "message"); futures books answer with the cancelled orders' records. One
// table of such answers for every market and book that cancels all, and what each must report.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace gateio_test {

struct CancelAllAnswer {
    std::string name;
    std::string body;
    std::optional<std::string> error;  // a part of the error's text; none when done
};

inline const std::vector<CancelAllAnswer>& cancel_all_answers() {
    static const std::vector<CancelAllAnswer> answers{
        {"every order cancelled",
         R"([{"id":"1001","currency_pair":"BTC_USDT","succeeded":true,"label":"","message":""},)"
         R"({"id":"1003","succeeded":true}])",
         std::nullopt},
        {"nothing open", "[]", std::nullopt},
        {"records of the orders cancelled", R"([{"id":5001,"contract":"BTC_USDT","status":"finished"}])", std::nullopt},
        {"one not cancelled",
         R"([{"id":"1001","succeeded":true},)"
         R"({"id":"1002","succeeded":false,"label":"ORDER_NOT_FOUND","message":"Order not found"},)"
         R"({"id":5003,"succeeded":false,"label":"ORDER_FINISHED","message":"Order finished"}])",
         "Gate.io answered succeeded false; orders not cancelled: 1002 (Order not found), 5003 (Order finished)"},
        {"no list", R"({"id":"1001"})", "invalid type: expected a list"},
    };
    return answers;
}

/// A call's error text, none when it was done.
template <class Result>
std::optional<std::string> error_text(const Result& result) {
    if (result) return std::nullopt;
    return result.error().to_string();
}

/// Answers each cancel-all of the book through `reply`, calls `cancel_all` (its error text, none
/// when done) and checks what it reports.
inline void expect_every_verdict_read(const std::function<void(const std::string&)>& reply,
                                      const std::function<std::optional<std::string>()>& cancel_all) {
    for (const CancelAllAnswer& answer : cancel_all_answers()) {
        SCOPED_TRACE(answer.name);
        reply(answer.body);
        const std::optional<std::string> error = cancel_all();
        if (!answer.error) {
            EXPECT_FALSE(error) << *error;
            continue;
        }
        ASSERT_TRUE(error) << "reported done";
        EXPECT_NE(error->find(*answer.error), std::string::npos) << *error;
    }
}

}  // namespace gateio_test
