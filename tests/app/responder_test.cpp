/*
 * Checks that a command gets exactly one answer through its responder: the first one counts, a
 * later one is only logged, and destroying an unanswered responder sends an error itself. The
 * callback collects the answers and a capture sink the log lines.
 */
#include "app/invocation.hpp"

#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zorvi::app {
namespace {

TEST(Responder, AnswersOnceAndLogsASecondAnswer) {
    log::CaptureSink sink;
    std::vector<Answer> got;
    {
        // The inner block destroys the responder before the count is checked, so an extra answer
        // from its destructor would show up too.
        Responder r("get_meter", [&](Answer a) { got.push_back(std::move(a)); });
        r.resolve("{}");
        r.reject("late");
        EXPECT_TRUE(r.answered());
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ok);
    EXPECT_EQ(got[0].body, "{}");
    EXPECT_TRUE(
        sink.contains(log::Level::Error, "[ipc] second answer to command get_meter ignored"));
}

TEST(Responder, DroppedUnansweredAnswersWithAnError) {
    log::CaptureSink sink;
    std::vector<Answer> got;
    {
        // Both handles die at the end of this block. Only the one that took over the callback may
        // answer, hence a single entry.
        Responder r("play_deck", [&](Answer a) { got.push_back(std::move(a)); });
        Responder moved = std::move(r); // the moved-from handle answers nothing
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].ok);
    EXPECT_EQ(got[0].body, "\"Command play_deck ended without an answer\"");
    EXPECT_TRUE(
        sink.contains(log::Level::Error, "[ipc] Command play_deck ended without an answer"));
}

TEST(Responder, FailureTextTravelsAsAnEscapedJsonString) {
    std::vector<Answer> got;
    Responder r("x", [&](Answer a) { got.push_back(std::move(a)); });
    r.reject("say \"hi\"\\\n\x01");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "\"say \\\"hi\\\"\\\\\\n\\u0001\"");
}

} // namespace
} // namespace zorvi::app
