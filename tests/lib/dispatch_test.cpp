#include "lib/dispatch.hpp"

#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace zorvi::lib {
namespace {

std::vector<std::string> reference_names() {
    std::ifstream in(std::string(ZORVI_SOURCE_DIR) + "/tests/lib/command_names.txt");
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            names.push_back(line);
    return names;
}

struct Captured {
    std::vector<Answer> answers;
};

Invocation make(std::string name, Captured &c, Payload args = {}) {
    std::string n = name;
    return Invocation{std::move(name), std::move(args),
                      Responder(n, [&c](Answer a) { c.answers.push_back(std::move(a)); })};
}

TEST(CommandSet, HoldsExactlyTheReferenceNames) {
    auto names = reference_names();
    ASSERT_EQ(names.size(), 179u);
    std::set<std::string> table;
    size_t async = 0;
    for (const CommandEntry &e : command_set()) {
        table.insert(std::string(e.name));
        async += e.async;
    }
    EXPECT_EQ(table, std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(async, 7u);
    for (const auto &n : names) {
        const CommandEntry *e = find_command(n);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(e->name, n);
    }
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
}

TEST(CommandSet, NearMissesAreNotFound) {
    const std::string names[] = {
        "play_Deck",
        "PLAY_DECK",
        "play_deck ",
        " play_deck",
        "playdeck",
        "play_dec",
        "play_deckk",
        "load_script",
        "save_script",
        "add_soundboard_bank",
        "delete_soundboard_bank",
        "abcdef",
        std::string(33, 'a'),
        "",
        "cache_playlist_track_cover_artx",
    };
    for (const auto &n : names)
        EXPECT_EQ(find_command(n), nullptr) << n;
    EXPECT_EQ(find_command(std::string_view("get_meter\0", 10)), nullptr);
}

TEST(Dispatch, UnknownNameLeavesTheInvocationToTheShell) {
    Captured c;
    CommandContext ctx;
    {
        auto inv = make("play_Deck", c);
        EXPECT_FALSE(dispatch_command(ctx, inv));
        EXPECT_FALSE(inv.responder.answered());
        inv.responder.reject("Command play_Deck not found");
    }
    ASSERT_EQ(c.answers.size(), 1u);
    EXPECT_EQ(c.answers[0].body, "\"Command play_Deck not found\"");
}

TEST(Dispatch, CommandsOfLaterFeaturesAnswerThatTheyAreNotImplemented) {
    Captured c;
    CommandContext ctx;
    auto inv = make("get_program", c);
    EXPECT_TRUE(dispatch_command(ctx, inv));
    ASSERT_EQ(c.answers.size(), 1u);
    EXPECT_FALSE(c.answers[0].ok);
    EXPECT_EQ(c.answers[0].body, "\"Command get_program is not implemented yet\"");
}

TEST(Dispatch, WithoutTheEngineTheFrameAnswersStateNotManaged) {
    Captured c;
    CommandContext ctx;
    auto inv = make("get_meter", c);
    EXPECT_TRUE(dispatch_command(ctx, inv));
    ASSERT_EQ(c.answers.size(), 1u);
    EXPECT_TRUE(c.answers[0].body.starts_with(
        "\"state not managed for field `engine` on command `get_meter`"))
        << c.answers[0].body;
}

TEST(Dispatch, FileWorkIsHandedToThePoolAndAnsweredThere) {
    Captured c;
    std::vector<std::function<void()>> pool;
    CommandContext ctx;
    ctx.post_blocking = [&](std::function<void()> work) { pool.push_back(std::move(work)); };
    {
        auto inv = make("create_cart_pad", c);
        EXPECT_TRUE(dispatch_command(ctx, inv));
    }
    EXPECT_TRUE(c.answers.empty()); // nothing answered before the pool ran it
    ASSERT_EQ(pool.size(), 1u);
    pool[0]();
    pool.clear();
    ASSERT_EQ(c.answers.size(), 1u);
    EXPECT_EQ(c.answers[0].body, "\"Command create_cart_pad is not implemented yet\"");
}

TEST(Dispatch, AWriterFailureAnswersJsonError) {
    Captured c;
    {
        auto inv = make("get_meter", c);
        respond_body(inv, fail("path is not valid UTF-8"));
    }
    ASSERT_EQ(c.answers.size(), 1u);
    EXPECT_FALSE(c.answers[0].ok);
    EXPECT_EQ(c.answers[0].body, "\"JSON error: path is not valid UTF-8\"");
}

} // namespace
} // namespace zorvi::lib
