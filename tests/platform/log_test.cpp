/*
 * Checks which text, level and target reach a CaptureSink and, through configure and enabled,
 * which levels a filter string lets through for a target.
 */
#include "platform/log.hpp"

#include <gtest/gtest.h>

namespace zorvi::log {
namespace {

TEST(Log, CaptureKeepsExactTextLevelAndTarget) {
    CaptureSink sink;
    info("app_lib::audio::engine", "[audio] Output stream started — {} Hz, {} ch ({})", 48000, 2,
         "zorvi-virtual-out");
    warn("app_lib::db", "[flush] {}", "x");
    EXPECT_TRUE(sink.contains(Level::Info,
                              "[audio] Output stream started — 48000 Hz, 2 ch (zorvi-virtual-out)",
                              "app_lib::audio::engine"));
    EXPECT_TRUE(sink.contains(Level::Warn, "[flush] x", "app_lib::db"));
    EXPECT_FALSE(sink.contains(Level::Info, "[flush] x"));
}

TEST(Log, FilterUsesLongestPrefix) {
    configure("warn,app_lib::db=debug,app_lib::db::queue=error");
    EXPECT_FALSE(enabled(Level::Info, "app_lib::audio::engine"));
    EXPECT_TRUE(enabled(Level::Warn, "app_lib::audio::engine"));
    EXPECT_TRUE(enabled(Level::Debug, "app_lib::db"));
    // The queue target matches two entries; the longer one, error, wins, so Warn is off there
    // although db allows Debug.
    EXPECT_FALSE(enabled(Level::Warn, "app_lib::db::queue"));
    configure("info");
}

TEST(Log, MalformedFilterFallsBackToInfo) {
    // Had the bad filter been ignored, this debug setting would remain and fail the last check.
    configure("debug");
    configure("loud,=x");
    EXPECT_TRUE(enabled(Level::Info, "any"));
    EXPECT_FALSE(enabled(Level::Debug, "any"));
}

} // namespace
} // namespace zorvi::log
