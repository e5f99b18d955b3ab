#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "base/uuid.hpp"

namespace {

TEST(Uuid, RandomVersion4Text) {
    std::set<std::string> seen;
    auto check = [](const std::string& id) {
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t i = 0; i < id.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23)
                EXPECT_EQ(id[i], '-') << id;
            else
                EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
        }
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    };
    for (int i = 0; i < 200; ++i) {
        const std::string id = base::uuid::new_v4();
        check(id);
        seen.insert(id);
    }
    std::string from_thread;
    std::thread([&] { from_thread = base::uuid::new_v4(); }).join();
    check(from_thread);
    seen.insert(from_thread);
    EXPECT_EQ(seen.size(), 201u);
}

}  // namespace
