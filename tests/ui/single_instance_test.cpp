// One running copy per user: a second start in the same folder asks the first to
// show its window and ends; once the first is gone a new start runs again.

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include "app/ui/single_instance.hpp"
#include "support/scratch_folder.hpp"
#include "support_qt/scripted_engine.hpp"

using namespace usbmelodrift;
using ui::SingleInstance;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    QString folder() const { return QString::fromStdString(scratch.path()); }
    usbmelodrift::testing::ScratchFolder scratch;
};

TEST_F(SingleInstanceTest, ASecondStartShowsTheRunningWindowAndEnds) {
    SingleInstance first(folder());
    ASSERT_EQ(first.start(), SingleInstance::Role::Primary);
    int shows = 0;
    QObject::connect(&first, &SingleInstance::showRequested, [&] { ++shows; });

    for (int start = 1; start <= 2; ++start) {
        SingleInstance second(folder());
        EXPECT_EQ(second.start(), SingleInstance::Role::Secondary);
        ASSERT_TRUE(testsupport::spinUntil([&] { return shows == start; })) << "start " << start;
    }
}

TEST_F(SingleInstanceTest, AStartAfterTheRunningCopyEndedRunsAgain) {
    {
        SingleInstance first(folder());
        ASSERT_EQ(first.start(), SingleInstance::Role::Primary);
    }
    SingleInstance again(folder());
    EXPECT_EQ(again.start(), SingleInstance::Role::Primary);
    int shows = 0;
    QObject::connect(&again, &SingleInstance::showRequested, [&] { ++shows; });
    SingleInstance later(folder());
    EXPECT_EQ(later.start(), SingleInstance::Role::Secondary);
    EXPECT_TRUE(testsupport::spinUntil([&] { return shows == 1; }));
}

// A socket file left behind by a copy that died must not stop the next start.
TEST_F(SingleInstanceTest, ALeftOverSocketFileDoesNotBlockTheNextStart) {
    SingleInstance probe(folder());
    QFile leftOver(probe.socketPath());
    ASSERT_TRUE(leftOver.open(QIODevice::WriteOnly));
    leftOver.close();

    SingleInstance first(folder());
    ASSERT_EQ(first.start(), SingleInstance::Role::Primary);
    int shows = 0;
    QObject::connect(&first, &SingleInstance::showRequested, [&] { ++shows; });
    SingleInstance second(folder());
    EXPECT_EQ(second.start(), SingleInstance::Role::Secondary);
    EXPECT_TRUE(testsupport::spinUntil([&] { return shows == 1; }));
}

} // namespace
