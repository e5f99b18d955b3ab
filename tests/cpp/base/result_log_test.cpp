#include <gtest/gtest.h>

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

}  // namespace
