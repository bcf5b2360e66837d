// The program the summary's test (summary_test.sh) runs under CTest: cases that pass,
// fail, skip or crash as --gtest_filter picks them, and with --abort-at-exit a process
// that aborts after its cases, in a static destructor, its report already written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

struct AbortAtExit {
    bool armed = false;
    ~AbortAtExit() {
        if (armed) std::abort();
    }
} abortAtExit;

TEST(Probe, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(Probe, Fails) { ADD_FAILURE() << "failed on purpose"; }

TEST(Probe, Skips) { GTEST_SKIP() << "no player attached"; }

TEST(Probe, Crashes) { std::abort(); }

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--abort-at-exit") == 0) abortAtExit.armed = true;
    }
    return RUN_ALL_TESTS();
}
