#include "platform/shared_snapshot.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace zorvi::platform {
namespace {

std::shared_ptr<const std::string> text(const char *s) {
    return std::make_shared<const std::string>(s);
}

// A thread's kept copy must follow every publish, and two cells of one type read in turn on
// one thread must never hand out each other's values, also when a cell takes the place of a
// destroyed one.
TEST(SharedSnapshot, ReadsFollowPublishesAndNeverMixCells) {
    SharedSnapshot<std::string> a(text("a1"));
    auto b = std::make_unique<SharedSnapshot<std::string>>(text("b1"));
    EXPECT_EQ(*a.read(), "a1");
    EXPECT_EQ(*b->read(), "b1");
    EXPECT_EQ(*a.read(), "a1");

    a.publish(text("a2"));
    EXPECT_EQ(*a.read(), "a2");
    EXPECT_EQ(*b->read(), "b1");
    a.publish(nullptr);
    EXPECT_EQ(a.read(), nullptr);
    EXPECT_EQ(a.snapshot(), nullptr);

    b.reset();
    auto c = std::make_unique<SharedSnapshot<std::string>>(text("c1"));
    EXPECT_EQ(*c->read(), "c1");

    // Another thread sees the latest value on its first read and after a later publish.
    std::string seen_first, seen_after;
    std::thread reader([&] { seen_first = *c->read(); });
    reader.join();
    c->publish(text("c2"));
    std::thread later([&] { seen_after = *c->read(); });
    later.join();
    EXPECT_EQ(seen_first, "c1");
    EXPECT_EQ(seen_after, "c2");
}

// A value read on a thread stays alive after it was replaced, until that thread reads again.
TEST(SharedSnapshot, ReadValueOutlivesItsReplacement) {
    SharedSnapshot<std::string> cell(text("first"));
    const std::string *held = cell.read();
    cell.publish(text("second"));
    EXPECT_EQ(*held, "first");
    EXPECT_EQ(*cell.read(), "second");
}

} // namespace
} // namespace zorvi::platform
