/*
 * Checks that sending an event through a slot succeeds whether or not a handle is attached, and
 * that the handle receives just the event sent after it was attached.
 */
#include "audio/engine/app_handle.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zorvi::audio {
namespace {

class Recorder final : public AppHandle {
public:
    Result<void> emit(std::string_view event, std::string payload) override {
        seen.emplace_back(std::string(event), std::move(payload));
        return {};
    }
    std::vector<std::pair<std::string, std::string>> seen;
};

TEST(AppHandleSlot, NothingIsEmittedBeforeAHandleIsAttached) {
    SharedSlot<AppHandleSlot> slot;
    // No handle is attached yet, so this event is dropped and still reported as success; the
    // single record asserted below shows that it is not replayed later.
    EXPECT_TRUE(emit_event(slot, "meter-update", "{}"));
    auto recorder = std::make_shared<Recorder>();
    slot.value = std::make_shared<AppHandleSlot>(AppHandleSlot{recorder});
    EXPECT_TRUE(emit_event(slot, "queue-changed", "null"));
    ASSERT_EQ(recorder->seen.size(), 1u);
    EXPECT_EQ(recorder->seen[0].first, "queue-changed");
    EXPECT_EQ(recorder->seen[0].second, "null");
}

} // namespace
} // namespace zorvi::audio
