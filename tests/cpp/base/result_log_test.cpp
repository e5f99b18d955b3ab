#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/result.hpp"

namespace {

base::Result<int, std::string> half(int x) {
    if (x % 2) return base::fail(std::string("odd"));
    return x / 2;
}

base::Result<int, std::string> quarter(int x) {
    int h = KV_TRY(half(x));
    return KV_TRY(half(h));
}

TEST(Result, PropagatesErrorsAndValues) {
    EXPECT_EQ(*quarter(8), 2);
    EXPECT_EQ(quarter(6).error(), "odd");
    EXPECT_THROW((void)quarter(6).value(), base::Defect);
}

TEST(Error, DebugFormListsCauses) {
    auto e = base::Error("disk full").context("cannot save").context("export failed");
    EXPECT_EQ(e.to_string(), "export failed");
    EXPECT_EQ(e.debug(), "export failed\n\nCaused by:\n    0: cannot save\n    1: disk full");
}

TEST(Log, CaptureFiltersByLevelAndRestoresSink) {
    {
        base::log::ScopedCapture capture(base::log::Level::Info);
        KV_INFO("zv_core::test", "hello {}", 42);
        KV_DEBUG("zv_core::test", "hidden");
        ASSERT_EQ(capture->messages().size(), 1u);
        EXPECT_EQ(capture->entries()[0].target, "zv_core::test");
        EXPECT_TRUE(capture->contains("hello 42", base::log::Level::Info));
    }
    EXPECT_FALSE(base::log::enabled(base::log::Level::Error, "zv_core::test"));
}

// A sink that notes a check it answers after the install that replaced it returned (its owner
// may then destroy it; a record already being written holds its own reference). Each check
// lingers a little, to widen the window where a replaced sink is in use.
class RetiringSink : public base::log::Sink {
public:
    explicit RetiringSink(std::atomic<int>& late_uses) : late_uses_(late_uses) {}
    bool enabled(base::log::Level, std::string_view) const override {
        for (int i = 0; i < 200; ++i) spin_.fetch_add(1, std::memory_order_relaxed);
        if (retired_.load()) late_uses_.fetch_add(1);
        return true;
    }
    void write(const base::log::Record&) override { writes_.fetch_add(1); }
    base::log::Level max_level() const override { return base::log::Level::Trace; }
    void retire() { retired_.store(true); }
    int writes() const { return writes_.load(); }

private:
    std::atomic<int>& late_uses_;
    std::atomic<bool> retired_{false};
    std::atomic<int> writes_{0};
    mutable std::atomic<int> spin_{0};
};

TEST(Log, AReplacedSinkAnswersNoCheckOnceItsReplacementIsInstalled) {
    std::atomic<int> late_uses{0};
    std::atomic<bool> done{false};
    std::atomic<long> checks{0};
    auto first = std::make_shared<RetiringSink>(late_uses);
    auto before = base::log::set_sink(first);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (!done.load()) {
                KV_INFO("korvane::test", "record {}", 1);
                checks.fetch_add(1, std::memory_order_relaxed);
            }
        });
    std::shared_ptr<RetiringSink> current = first;
    int written = 0;
    // Each install waits for a check made after the previous one, so installs and checks overlap
    // however the threads are scheduled.
    auto wait_for_a_check_after = [&](long seen) {
        while (checks.load() == seen) std::this_thread::yield();
    };
    wait_for_a_check_after(0);
    for (int install = 0; install < 300; ++install) {
        wait_for_a_check_after(checks.load());
        auto next = std::make_shared<RetiringSink>(late_uses);
        auto replaced = std::static_pointer_cast<RetiringSink>(base::log::set_sink(next));
        EXPECT_EQ(replaced, current);
        replaced->retire();
        written += replaced->writes();
        current = next;
        std::this_thread::yield();
    }
    done.store(true);
    for (auto& thread : threads) thread.join();
    base::log::set_sink(before);
    EXPECT_EQ(late_uses.load(), 0);
    EXPECT_GT(checks.load(), 0);
    EXPECT_GT(written + current->writes(), 0);
}

}  // namespace
