/*
 * Tests the command table and the dispatcher that resolves names against it. The table tests check
 * the form, order and exact lookup of names. The dispatch tests build an invocation whose
 * responder appends to a captured list, run it, and compare the JSON body that came back. Work
 * meant for the pool is gathered in a vector, so the test decides when it runs.
 */
#include "lib/dispatch.hpp"

#include "records/json/reader.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zorvi::lib {
namespace {

// The first row of the table that is not built yet, of the given kind; nullptr when every
// such command is built.
const CommandEntry *unbuilt(bool async) {
    for (const CommandEntry &e : command_set())
        if (!e.handler && e.async == async)
            return &e;
    return nullptr;
}

// Must outlive the invocations made with it, because their responders hold a reference to it.
struct Captured {
    std::vector<Answer> answers;
};

Invocation make(std::string name, Captured &c, Payload args = {}) {
    // The braces are evaluated left to right, so name is already moved from when the responder is
    // built; the copy keeps it readable there.
    std::string n = name;
    return Invocation{std::move(name), std::move(args),
                      Responder(n, [&c](Answer a) { c.answers.push_back(std::move(a)); })};
}

TEST(CommandSet, NamesAreUniqueWellFormedAndOrderedForTheLookup) {
    auto set = command_set();
    ASSERT_FALSE(set.empty());
    for (std::size_t i = 0; i < set.size(); ++i) {
        std::string_view n = set[i].name;
        EXPECT_GE(n.size(), 7u) << n;
        EXPECT_LE(n.size(), 32u) << n;
        EXPECT_EQ(n.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string_view::npos)
            << n;
        if (i > 0) {
            std::string_view p = set[i - 1].name;
            // Shorter names come first and equal lengths sort by bytes: tag_audio_file (14)
            // precedes create_cart_pad (15), which precedes update_cart_pad (15).
            EXPECT_TRUE(p.size() < n.size() || (p.size() == n.size() && p < n))
                << p << " before " << n;
        }
        // Found by a copy of its name (not the table's own storage), and only as itself.
        const std::string copy(n);
        const CommandEntry *e = find_command(copy);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(e, &set[i]) << n;
    }
    std::set<std::string_view> unique;
    for (const CommandEntry &e : set)
        unique.insert(e.name);
    EXPECT_EQ(unique.size(), set.size());
}

TEST(CommandSet, FileWorkNamesRunOnThePool) {
    for (const char *n :
         {"cache_playlist_track_cover_art", "create_cart_pad", "generate_waveform", "get_cover_art",
          "get_file_metadata", "tag_audio_file", "update_cart_pad"}) {
        const CommandEntry *e = find_command(n);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_TRUE(e->async) << n;
    }
    EXPECT_FALSE(find_command("get_meter")->async);
    std::size_t async = 0;
    for (const CommandEntry &e : command_set())
        async += e.async;
    EXPECT_EQ(async, 7u); // only those
}

TEST(CommandSet, NearMissesAreNotFound) {
    // The six letters of abcdef and the 33 repeated ones fall just outside the 7 to 32 length
    // range that the table test enforces; most others differ from a plausible name by case, a
    // space or one letter.
    const std::string names[] = {
        "play_Deck",
        "PLAY_DECK",
        "play_deck ",
        " play_deck",
        "playdeck",
        "play_dec",
        "play_deckk",
        "load_scripts",
        "save_scrip",
        "add_soundboard_bank",
        "delete_soundboard_bank",
        "abcdef",
        std::string(33, 'a'),
        "",
        "cache_playlist_track_cover_artx",
    };
    for (const auto &n : names)
        EXPECT_EQ(find_command(n), nullptr) << n;
    // The explicit length of 10 keeps the trailing NUL in the view, so a lookup that stopped at
    // the first NUL would wrongly match get_meter.
    EXPECT_EQ(find_command(std::string_view("get_meter\0", 10)), nullptr);
}

TEST(Dispatch, UnknownNameLeavesTheInvocationToTheShell) {
    Captured c;
    CommandContext ctx;
    {
        // The scope destroys the invocation before the answers are counted, so an additional
        // answer given on destruction would be noticed.
        auto inv = make("play_Deck", c);
        EXPECT_FALSE(dispatch_command(ctx, inv));
        // A false return must leave the responder unused, since the caller still has to give the
        // one answer itself.
        EXPECT_FALSE(inv.responder.answered());
        inv.responder.reject("Command play_Deck not found");
    }
    ASSERT_EQ(c.answers.size(), 1u);
    EXPECT_EQ(c.answers[0].body, "\"Command play_Deck not found\"");
}

TEST(Dispatch, CommandsOfLaterFeaturesAnswerThatTheyAreNotImplemented) {
    // Taken from the table rather than named here, so the test keeps working as commands are built
    // and skips itself once none is left.
    const CommandEntry *later = unbuilt(false);
    if (!later)
        GTEST_SKIP() << "every synchronous command is built";
    Captured c;
    CommandContext ctx;
    const std::string name(later->name);
    auto inv = make(name, c);
    EXPECT_TRUE(dispatch_command(ctx, inv));
    ASSERT_EQ(c.answers.size(), 1u);
    EXPECT_FALSE(c.answers[0].ok);
    EXPECT_EQ(c.answers[0].body, "\"Command " + name + " is not implemented yet\"");
}

TEST(Dispatch, WithoutTheEngineTheFrameAnswersStateNotManaged) {
    Captured c;
    CommandContext ctx;
    auto inv = make("get_meter", c);
    EXPECT_TRUE(dispatch_command(ctx, inv));
    ASSERT_EQ(c.answers.size(), 1u);
    // The context has no engine. Only the start of the message is compared, which leaves the
    // wording after it free.
    EXPECT_TRUE(c.answers[0].body.starts_with(
        "\"state not managed for field `engine` on command `get_meter`"))
        << c.answers[0].body;
}

TEST(Dispatch, FileWorkIsHandedToThePoolAndAnsweredThere) {
    // A built file-work command needs no engine to be handed over; one that reads its path
    // first answers the path rule from the pool.
    Captured c;
    std::vector<std::function<void()>> pool;
    CommandContext ctx;
    // Storing the work instead of running it separates the hand-over from the execution, so each
    // can be checked on its own.
    ctx.post_blocking = [&](std::function<void()> work) { pool.push_back(std::move(work)); };
    {
        auto inv = make("get_cover_art", c,
                        Payload(records::json::parse_json_value(R"({"path":"rel.mp3"})").value()));
        EXPECT_TRUE(dispatch_command(ctx, inv));
    }
    EXPECT_TRUE(c.answers.empty()); // nothing answered before the pool ran it
    ASSERT_EQ(pool.size(), 1u);
    // The invocation made above is already gone from its scope, so the stored work must own
    // everything it needs to answer.
    pool[0]();
    // Emptied so that the next piece of work is again the single entry at index 0.
    pool.clear();
    ASSERT_EQ(c.answers.size(), 1u);
    EXPECT_EQ(c.answers[0].body, "\"File path must be absolute\"");

    // A file-work command not built yet answers from the pool as well.
    const CommandEntry *later = unbuilt(true);
    if (!later)
        return;
    const std::string name(later->name);
    {
        auto inv = make(name, c);
        EXPECT_TRUE(dispatch_command(ctx, inv));
    }
    // Still the one answer from before: handing over an unbuilt command must not answer it early.
    EXPECT_EQ(c.answers.size(), 1u);
    ASSERT_EQ(pool.size(), 1u);
    pool[0]();
    ASSERT_EQ(c.answers.size(), 2u);
    EXPECT_EQ(c.answers[1].body, "\"Command " + name + " is not implemented yet\"");
}

TEST(Dispatch, AWriterFailureAnswersJsonError) {
    Captured c;
    {
        auto inv = make("get_meter", c);
        // A failed body becomes a rejection: the message gets the JSON error prefix and is then
        // quoted as a JSON string.
        respond_body(inv, fail("path is not valid UTF-8"));
    }
    ASSERT_EQ(c.answers.size(), 1u);
    EXPECT_FALSE(c.answers[0].ok);
    EXPECT_EQ(c.answers[0].body, "\"JSON error: path is not valid UTF-8\"");
}

} // namespace
} // namespace zorvi::lib
