#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "zv_core/utils/with_expected.hpp"

namespace {

using zv_core::utils::with_expected;

TEST(WithExpected, ReturnsTheValueWithoutBuildingTheMessage) {
    int calls = 0;
    auto make_message = [&] {
        ++calls;
        return std::string("never");
    };
    EXPECT_EQ(with_expected(base::Result<int, std::string>(7), make_message), 7);
    // Move-only values are moved out unchanged.
    auto owned = with_expected(base::Result<std::unique_ptr<int>, std::string>(std::make_unique<int>(3)), make_message);
    EXPECT_EQ(*owned, 3);
    EXPECT_EQ(calls, 0);
}

TEST(WithExpected, StopsWithMessageAndDebugTextOfTheError) {
    struct Case {
        std::string expected;
        std::function<void(std::function<std::string()>)> run;
    };
    const Case cases[]{
        {R"(Error during creation of http GET request 1f: "bad header")",
         [](auto make) { (void)with_expected(base::Result<int, std::string>(base::fail(std::string("bad header"))), make); }},
        {"Error during creation of http GET request 1f: outer\n\nCaused by:\n    0: inner",
         [](auto make) {
             (void)with_expected(base::Outcome<int>(base::fail(base::Error("inner").context("outer"))), make);
         }},
    };
    for (const auto& c : cases) {
        int calls = 0;
        auto make_message = [&] {
            ++calls;
            return std::string("Error during creation of http GET request 1f");
        };
        try {
            c.run(make_message);
            ADD_FAILURE() << "no stop";
        } catch (const base::Defect& defect) {
            EXPECT_EQ(defect.what(), c.expected);
        }
        EXPECT_EQ(calls, 1);
    }
}

}  // namespace
