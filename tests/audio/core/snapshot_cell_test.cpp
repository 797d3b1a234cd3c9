// Snapshots published by pointer swap: a replaced snapshot lives exactly as long as a period
// that could have read it.
#include <gtest/gtest.h>

#include <memory>

#include "audio/core/snapshot_cell.hpp"

namespace zorvi::audio {
namespace {

TEST(SnapshotCellTest, ReplacedSnapshotIsFreedOnlyAfterThePeriodThatSawIt) {
    SnapshotCell<int> cell(std::make_shared<const int>(1));
    RenderReader reader;
    std::weak_ptr<const int> first = cell.snapshot();
    std::weak_ptr<const int> second;
    {
        RenderReader::Period period(reader);
        const int *seen = cell.read();
        cell.publish(std::make_shared<const int>(2));
        second = cell.snapshot();
        RetireDomain::global().reclaim();
        ASSERT_FALSE(first.expired());
        EXPECT_EQ(*seen, 1);
        // The next period, not this one, sees the new value.
        EXPECT_EQ(*cell.read(), 2);
    }
    RetireDomain::global().reclaim();
    EXPECT_TRUE(first.expired());

    // Replaced between periods: nothing can still see it, so it goes at once.
    cell.publish(std::make_shared<const int>(3));
    RetireDomain::global().reclaim();
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(RetireDomain::global().pending(), 0u);
}

TEST(SnapshotCellTest, ADestroyedReaderHoldsNothingBack) {
    SnapshotCell<int> cell(std::make_shared<const int>(1));
    std::weak_ptr<const int> first = cell.snapshot();
    {
        RenderReader reader;
        RenderReader::Period period(reader);
        (void)cell.read();
    }
    cell.publish(std::make_shared<const int>(2));
    RetireDomain::global().reclaim();
    EXPECT_TRUE(first.expired());
}

} // namespace
} // namespace zorvi::audio
