// The pre-fade listen deck switches through the dispatcher.
#include "app/commands/device_commands.hpp"

#include "app/dispatch.hpp"
#include "audio/pfl/pfl_state.hpp"
#include "records/json/reader.hpp"
#include "studio/engine_rig.hpp"

#include <gtest/gtest.h>

namespace zorvi::app {
namespace {

// Sends set_pfl through the dispatcher with posted work run inline, so the flags can be read as
// soon as call() returns.
struct PflCommandsRig {
    test::EngineRig rig;
    CommandContext ctx;

    PflCommandsRig() {
        ctx.engine = rig.engine;
        ctx.post_blocking = [](std::function<void()> work) { work(); };
    }

    // The answer as "<body>" or "!<error text>".
    std::string call(std::string_view args_json) {
        auto args = records::json::parse_json_value(args_json);
        EXPECT_TRUE(args) << args_json;
        // Stays in place if the responder never runs, which tells a missing answer from an empty
        // one.
        std::string out = "<no answer>";
        // An error body is itself a JSON string, so it is parsed to plain text before the "!" goes
        // in front.
        Invocation inv{"set_pfl", Payload(std::move(*args)), Responder("set_pfl", [&](Answer a) {
                           out = a.ok ? a.body
                                      : "!" + records::json::parse_json_value(a.body)->as_string();
                       })};
        EXPECT_TRUE(dispatch_command(ctx, inv));
        return out;
    }
};

// The deck text is matched exactly: "a", an empty text and "A " with a trailing space all switch
// deck B. A missing or wrongly typed argument is refused with both flags left as they were.
TEST(PflCommands, OnlyExactlyAIsDeckAAndBadArgumentsChangeNothing) {
    PflCommandsRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    auto &pfl = *r.rig.engine->pfl;
    struct Case {
        const char *args;
        const char *answer;
        bool a, b; // the flags afterwards, both starting false
    } cases[] = {
        {R"({"deck":"A","enabled":true})", "null", true, false},
        {R"({"deck":"B","enabled":true})", "null", false, true},
        {R"({"deck":"a","enabled":true})", "null", false, true},
        {R"({"deck":"","enabled":true})", "null", false, true},
        {R"({"deck":"A ","enabled":true})", "null", false, true},
        {R"({"enabled":true})",
         "!invalid args `deck` for command `set_pfl`: command set_pfl missing required key deck",
         false, false},
        {R"({"deck":"A"})",
         "!invalid args `enabled` for command `set_pfl`: command set_pfl missing required key "
         "enabled",
         false, false},
        {R"({"deck":"A","enabled":"yes"})", "!", false, false},
        {R"({"deck":1,"enabled":true})", "!", false, false},
    };
    // The cases share one engine, so both flags are cleared first; otherwise a flag left by one
    // case could hide a wrong result in the next.
    for (const auto &c : cases) {
        pfl.deck_a_flag.store(false);
        pfl.deck_b_flag.store(false);
        auto got = r.call(c.args);
        // A lone "!" in the table asks for an invalid-args error without fixing the rest of its
        // wording.
        if (std::string_view(c.answer) == "!")
            EXPECT_TRUE(got.starts_with("!invalid args")) << c.args << " -> " << got;
        else
            EXPECT_EQ(got, c.answer) << c.args;
        EXPECT_EQ(pfl.deck_a_flag.load(), c.a) << c.args;
        EXPECT_EQ(pfl.deck_b_flag.load(), c.b) << c.args;
    }
}

// Both decks are on before A is switched off, so a command that cleared both flags, or the wrong
// one, would be caught.
TEST(PflCommands, TurningOffTouchesOnlyThatDeck) {
    PflCommandsRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    auto &pfl = *r.rig.engine->pfl;
    EXPECT_EQ(r.call(R"({"deck":"A","enabled":true})"), "null");
    EXPECT_EQ(r.call(R"({"deck":"B","enabled":true})"), "null");
    EXPECT_EQ(r.call(R"({"deck":"A","enabled":false})"), "null");
    EXPECT_FALSE(pfl.deck_a_flag.load());
    EXPECT_TRUE(pfl.deck_b_flag.load());
}

} // namespace
} // namespace zorvi::app
