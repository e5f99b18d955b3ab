#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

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

// Every random digit of the text comes from its own entropy: over many ids each takes all
// 16 values (the version digit stays 4, the variant digit one of 8 to b).
TEST(Uuid, EveryRandomDigitVaries) {
    std::array<std::set<char>, 36> seen_at;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = base::uuid::new_v4();
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t at = 0; at < id.size(); ++at) seen_at[at].insert(id[at]);
    }
    for (std::size_t at = 0; at < seen_at.size(); ++at) {
        std::size_t expected = 16;
        if (at == 8 || at == 13 || at == 18 || at == 23 || at == 14) expected = 1;
        if (at == 19) expected = 4;
        EXPECT_EQ(seen_at[at].size(), expected) << "position " << at;
    }
}

// Ids are drawn from a per-thread pool of entropy: a forked child must not hand out the ids its
// parent has yet to use.
TEST(Uuid, AForkedChildDrawsIdsOfItsOwn) {
    (void)base::uuid::new_v4();  // the pool holds further ids now
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string id = base::uuid::new_v4();
        (void)!::write(pipe_ends[1], id.data(), id.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    char buffer[36];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t read = ::read(pipe_ends[0], buffer + got, sizeof buffer - got);
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, sizeof buffer);
    EXPECT_NE(std::string(buffer, sizeof buffer), base::uuid::new_v4());
}

}  // namespace
