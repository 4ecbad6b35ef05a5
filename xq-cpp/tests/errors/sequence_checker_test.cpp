// The debug-build thread check: binds to the first thread, aborts loudly on another, and lets a
// legitimate hand-over rebind. Release builds compile it away.

#include <xq/types/sequence_checker.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace xq {
namespace {

#ifndef NDEBUG

class SequenceCheckerDeathTest : public ::testing::Test {
protected:
    // The threadsafe style re-executes the test binary for a death statement instead of only
    // forking, since a forked child keeps just the forking thread while these tests use several.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SequenceCheckerDeathTest, BindsToTheFirstThreadAndAbortsOnAnother) {
    SequenceChecker checker;
    checker.check("first use");
    checker.check("same thread again");
    // The second thread starts inside the death statement, so the abort ends the child process
    // only; the pattern also requires the label given to check() to appear in the message.
    EXPECT_DEATH(std::thread([&] { checker.check("Registry::add"); }).join(),
                 "Registry::add: called on another thread than the one the object belongs to");
}

TEST_F(SequenceCheckerDeathTest, AnUnboundCheckerBindsToWhicheverThreadComesFirst) {
    SequenceChecker checker;
    std::thread([&] { checker.check("worker"); }).join();
    EXPECT_FALSE(checker.calledOnValidSequence()) << "bound to the worker";
    EXPECT_DEATH(checker.check("main"), "main: called on another thread");
}

TEST_F(SequenceCheckerDeathTest, DetachHandsTheObjectOver) {
    SequenceChecker checker;
    std::thread([&] {
        checker.check("built on a worker");
        // The worker is still the bound thread when it lets go, and the next check() then binds to
        // whichever thread makes it.
        checker.detach();
    }).join();
    checker.check("used on this thread from now on");
    EXPECT_TRUE(checker.calledOnValidSequence());
    // The source is bound to this thread by now, so a copied binding would make the worker's query
    // return false.
    SequenceChecker copy(checker);
    std::thread([&] { EXPECT_TRUE(copy.calledOnValidSequence()) << "a copy starts unbound"; }).join();
}

#else

TEST(SequenceChecker, CompiledOutInReleaseBuilds) {
    SequenceChecker checker;
    checker.check("first");
    std::thread([&] { checker.check("another thread is fine without checks"); }).join();
    EXPECT_TRUE(checker.calledOnValidSequence());
}

#endif

}  // namespace
}  // namespace xq
