// The entry point of every test binary. Once the tests have run, the runtime's workers are
// stopped and joined before `main` returns: a task still under way then (a connection a test
// dropped with its owner, just reopening) would otherwise run on while the process destroys its
// statics, and read them freed.
#include <gtest/gtest.h>

#include "base/async/scheduler.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    base::async::Scheduler::global().shutdown();
    return failed;
}
