#include "app/dispatch.hpp"

#include "records/json/reader.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvi::app {
namespace {

// The first row of the table that is not built yet, of the given kind; nullptr when every
// such command is built.
const CommandEntry *unbuilt(bool async) {
    for (const CommandEntry &e : command_set())
        if (!e.handler && e.async == async)
            return &e;
    return nullptr;
}

struct Captured {
    std::vector<Answer> answers;
};

Invocation make(std::string name, Captured &c, Payload args = {}) {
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

TEST(CommandSet, AreasJoinIntoOneOrderedSetAndAFaultyRowIsRefused) {
    // Each area keeps its rows in its own file; joining them must refuse what the lookup
    // cannot hold, whichever area the fault is in.
    using Rows = std::vector<CommandEntry>;
    auto entry = [](std::string_view name) { return CommandEntry{name, false, nullptr}; };
    struct Case {
        const char *what;
        Rows first;
        Rows second;
        const char *fault; // empty: joined
    };
    const Case cases[] = {
        {"two areas", {entry("stop_deck"), entry("get_meter")}, {entry("load_script")}, ""},
        {"a name in two areas",
         {entry("get_meter")},
         {entry("get_meter")},
         "command get_meter has two rows"},
        {"a name twice in one area",
         {entry("stop_deck"), entry("stop_deck")},
         {},
         "command stop_deck has two rows"},
        {"too short", {entry("abcdef")}, {}, "command name abcdef is not 7 to 32 bytes long"},
        {"too long",
         {entry("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")},
         {},
         "command name aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa is not 7 to 32 bytes long"},
        {"upper case",
         {},
         {entry("Stop_deck")},
         "command name Stop_deck is not lower-case snake_case"},
        {"a space",
         {entry("stop deck")},
         {},
         "command name stop deck is not lower-case snake_case"},
    };
    for (const Case &c : cases) {
        const std::span<const CommandEntry> areas[] = {c.first, c.second};
        auto joined = order_command_rows(areas);
        if (*c.fault) {
            ASSERT_FALSE(joined) << c.what;
            EXPECT_EQ(joined.error().text(), c.fault) << c.what;
            continue;
        }
        ASSERT_TRUE(joined) << c.what << ": " << joined.error().text();
        std::vector<std::string_view> names;
        for (const CommandEntry &e : *joined)
            names.push_back(e.name);
        EXPECT_EQ(names, (std::vector<std::string_view>{"get_meter", "stop_deck", "load_script"}))
            << c.what;
    }
}

TEST(CommandSet, CommandsThatMayWaitRunOnThePool) {
    // File work, and the commands that wait on a server, a device, a user's file or the
    // desktop: an input's open (and its close, kept in order with it), a manifest load, a folder
    // shown, the device lists and the device streams' changes.
    const std::set<std::string_view> pooled = {"cache_playlist_track_cover_art",
                                               "create_cart_pad",
                                               "generate_waveform",
                                               "get_cover_art",
                                               "get_file_metadata",
                                               "tag_audio_file",
                                               "update_cart_pad",
                                               "open_mic",
                                               "close_mic",
                                               "load_soundboard",
                                               "open_recordings_folder",
                                               "reveal_library_folder",
                                               "list_audio_devices",
                                               "list_input_devices",
                                               "select_output_device",
                                               "set_mon_device",
                                               "select_pfl_device",
                                               "open_talkback",
                                               "close_talkback",
                                               "start_broadcast",
                                               "stop_broadcast",
                                               "start_broadcast_output",
                                               "stop_broadcast_output",
                                               "start_program_recording",
                                               "stop_program_recording"};
    std::set<std::string_view> async;
    for (const CommandEntry &e : command_set())
        if (e.async)
            async.insert(e.name);
    EXPECT_EQ(async, pooled); // only those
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
    ctx.post_blocking = [&](std::function<void()> work) { pool.push_back(std::move(work)); };
    {
        auto inv = make("get_cover_art", c,
                        Payload(records::json::parse_json_value(R"({"path":"rel.mp3"})").value()));
        EXPECT_TRUE(dispatch_command(ctx, inv));
    }
    EXPECT_TRUE(c.answers.empty()); // nothing answered before the pool ran it
    ASSERT_EQ(pool.size(), 1u);
    pool[0]();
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
    EXPECT_EQ(c.answers.size(), 1u);
    ASSERT_EQ(pool.size(), 1u);
    pool[0]();
    ASSERT_EQ(c.answers.size(), 2u);
    EXPECT_EQ(c.answers[1].body, "\"Command " + name + " is not implemented yet\"");
}

TEST(Dispatch, OneInputSlotOrTheCartWallKeepsItsOrderOnThePool) {
    // Without an engine every command answers at once from the pool, so the answers show the
    // order in which their work ran.
    std::vector<std::string> ran;
    std::vector<std::function<void()>> pool;
    CommandContext ctx;
    ctx.post_blocking = [&](std::function<void()> work) { pool.push_back(std::move(work)); };
    auto send = [&](std::size_t i, std::string name, const char *args) {
        Invocation inv{name, Payload(records::json::parse_json_value(args).value()),
                       Responder(name, [&ran, name, i](Answer) {
                           ran.push_back(name + " " + std::to_string(i));
                       })};
        EXPECT_TRUE(dispatch_command(ctx, inv));
    };
    send(0, "open_mic", R"({"slotId":"mic2","deviceName":"http://127.0.0.1:9/a"})");
    send(1, "close_mic", R"({"slotId":"mic2"})");
    send(2, "open_mic", R"({"slotId":"mic3"})");
    send(3, "load_soundboard", R"({"manifestPath":"/a/one.json"})");
    send(4, "load_soundboard", R"({"manifestPath":"/a/two.json"})");
    send(5, "open_mic", R"({"slotId":"mic2"})");
    // One run per lane that has work: mic2, mic3, the cart wall.
    ASSERT_EQ(pool.size(), 3u);
    EXPECT_TRUE(ran.empty());
    // The lanes run in any order against each other, each in its own order.
    pool[2]();
    pool[1]();
    pool[0]();
    EXPECT_EQ(ran, (std::vector<std::string>{"load_soundboard 3", "load_soundboard 4", "open_mic 2",
                                             "open_mic 0", "close_mic 1", "open_mic 5"}));
    // A lane that ran dry starts again on the next work.
    pool.clear();
    send(0, "close_mic", R"({"slotId":"mic2"})");
    ASSERT_EQ(pool.size(), 1u);
}

TEST(SerialLanes, WorkPostedWhileALaneRunsJoinsItsQueue) {
    auto lanes = std::make_shared<SerialLanes>();
    std::vector<std::function<void()>> pool;
    SerialLanes::Pool post = [&](std::function<void()> w) { pool.push_back(std::move(w)); };
    std::vector<int> order;
    SerialLanes::post(lanes, post, "x", [&] {
        order.push_back(1);
        // Posted from inside the running work: no second run, it follows in this one.
        SerialLanes::post(lanes, post, "x", [&] { order.push_back(2); });
    });
    ASSERT_EQ(pool.size(), 1u);
    auto run = std::move(pool[0]);
    run();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(pool.size(), 1u);

    // Work that throws leaves the lane to the work behind it.
    pool.clear();
    SerialLanes::post(lanes, post, "y", [] { throw std::runtime_error("boom"); });
    SerialLanes::post(lanes, post, "y", [&] { order.push_back(3); });
    ASSERT_EQ(pool.size(), 1u);
    auto first = std::move(pool[0]);
    EXPECT_THROW(first(), std::runtime_error);
    ASSERT_EQ(pool.size(), 2u);
    pool[1]();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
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
} // namespace zorvi::app
