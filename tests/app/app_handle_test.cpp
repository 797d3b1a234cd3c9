/*
 * Checks that an emitter passes events on only between attach and detach, with a handle that
 * records what it receives. Outside that window emit still reports success.
 */
#include "audio/engine/emitter.hpp"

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

TEST(Emitter, NothingIsEmittedBeforeAHandleIsAttachedOrAfterItIsDetached) {
    Emitter emitter;
    EXPECT_TRUE(emitter.emit("meter-update", "{}"));
    bool built = false;
    emitter.emit_ordered("queue-changed", [&] {
        built = true;
        return std::optional<std::string>("[]");
    });
    // With no handle attached the builder must stay uncalled, so no work goes into a payload that
    // nobody receives.
    EXPECT_FALSE(built);
    auto recorder = std::make_shared<Recorder>();
    emitter.attach(recorder);
    EXPECT_TRUE(emitter.emit("queue-changed", "null"));
    emitter.emit_ordered("deck-state-changed", [] { return std::optional<std::string>("{}"); });
    emitter.detach();
    EXPECT_TRUE(emitter.emit("meter-update", "{}"));
    // Of the five events sent, only the two between attach and detach arrive, in the order of the
    // calls.
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0], (std::pair<std::string, std::string>{"queue-changed", "null"}));
    EXPECT_EQ(recorder->seen[1], (std::pair<std::string, std::string>{"deck-state-changed", "{}"}));
}

} // namespace
} // namespace zorvi::audio
