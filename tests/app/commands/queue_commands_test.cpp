/*
 * Drives the play queue by command name and JSON arguments and compares what can be seen of it:
 * the answer text, the slots in memory, the rows in the station store and the recorded
 * "queue-changed" events. QueueCommandsRig ties these together: its constructor attaches the event
 * recorder, then adopts an opened station database, and blocking work posted by a command runs
 * inline. A command that fails answers with text starting with "!". Two tests leave the rig out
 * and use a PlayQueue directly, one on an engine without handle or database, the other on a queue
 * built by hand.
 */
#include "app/commands/queue_commands.hpp"

#include "app/commands/call_command.hpp"
#include "app/dispatch.hpp"
#include "db/station_store.hpp"
#include "platform/log.hpp"
#include "records/json/reader.hpp"
#include "records/queue_rows.hpp"
#include "studio/app_handle.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/engine_rig.hpp"
#include "studio/restore.hpp"
#include "support/process.hpp"
#include "support/recorded_events.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <mutex>

namespace zorvi::app {
namespace {

// Canonical lower-case form, version 4, variant 10.
bool queue_commands_is_uuid_v4(const std::string &id) {
    // The length test comes first because positions 14 and 19 are read at the end without a bounds
    // check.
    if (id.size() != 36)
        return false;
    for (size_t i = 0; i < id.size(); ++i) {
        // These positions split the 36 characters into groups of 8, 4, 4, 4 and 12.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // One comparison refuses both faults: a dash among the digits and another character where
        // a dash belongs.
        if (dash != (id[i] == '-'))
            return false;
        // The cast is needed because isxdigit is undefined for negative values, which a plain char
        // can hold.
        if (!dash && !std::isxdigit(static_cast<unsigned char>(id[i])))
            return false;
        // isxdigit also accepts A to F, so upper case needs its own refusal.
        if (!dash && std::isupper(static_cast<unsigned char>(id[i])))
            return false;
    }
    // Position 14 opens the third group and carries the version. Position 19 opens the fourth, and
    // its top two bits must be 10, which leaves 8 (1000) to b (1011).
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// Members are initialised in the order they are declared, so rig has to stay above zorvi_dir,
// whose initialiser reads rig.dir.
struct QueueCommandsRig {
    test::EngineRig rig;
    CommandContext ctx;
    std::shared_ptr<test::RecordedEvents> events = std::make_shared<test::RecordedEvents>();
    std::filesystem::path zorvi_dir = rig.dir.path() / "zorvi";

    explicit QueueCommandsRig(bool with_db = true) {
        ctx.engine = rig.engine;
        // Work runs at once on the caller's thread, so its effects are in place when post_blocking
        // returns.
        ctx.post_blocking = [](std::function<void()> work) { work(); };
        studio::attach_app_handle(*rig.engine, events);
        if (with_db) {
            std::filesystem::create_directories(zorvi_dir);
            auto db = db::StationDb::open(zorvi_dir);
            // The ASSERT macros return from the function and cannot be used in a constructor. A
            // failed open is therefore only recorded here, and the next check keeps the empty
            // result from being dereferenced.
            EXPECT_TRUE(db) << (db ? "" : db.error().message);
            if (db)
                studio::adopt_station_db(*rig.engine, std::move(*db));
        }
    }

    std::string call(const std::string &name, std::string_view args_json = "{}") {
        return test::call_command(ctx, name, args_json);
    }

    // "title|priority|sort_order" per stored row.
    std::vector<std::string> rows() {
        // Read back from the store and not from the queue, so a change made in memory but not
        // saved shows up as a difference from titles().
        std::vector<std::string> out;
        for (const auto &row : rig.engine->station_store->load_queue())
            out.push_back(row.title + "|" + row.priority + "|" + std::to_string(row.sort_order));
        return out;
    }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto &slot : rig.engine->queue->snapshot())
            out.push_back(slot.entry.title);
        return out;
    }
    void push(const std::string &command, const std::string &title) {
        // The title is spliced into the JSON without escaping, so it must not hold quotes or
        // backslashes. It also names the file: N1 gets the path /m/N1.wav. Expecting null makes a
        // refused push fail the test here.
        EXPECT_EQ(call(command, R"({"entry":{"path":"/m/)" + title + R"(.wav","title":")" + title +
                                    R"(","durationSecs":1,"softScore":0}})"),
                  "null");
    }
};

TEST(QueueCommands, UrgentSlotsGoAfterTheLeadingUrgentRunAndEveryChangeIsAnnouncedAndStored) {
    QueueCommandsRig r;
    r.push("queue_push", "N1");
    r.push("queue_push_urgent", "U1");
    r.push("queue_push_urgent", "U2");
    // U1 goes before N1. U2 then finds a leading run of one urgent slot and lands at index 1. The
    // stored sort_order follows the new positions, so N1 ends at 2 although it was pushed first.
    EXPECT_EQ(r.titles(), (std::vector<std::string>{"U1", "U2", "N1"}));
    EXPECT_EQ(r.rows(), (std::vector<std::string>{"U1|urgent|0", "U2|urgent|1", "N1|normal|2"}));

    std::string snapshot = r.call("queue_snapshot");
    auto changed = r.events->of("queue-changed");
    // One event per push. The assertion also stops the test before back() could be called on an
    // empty list.
    ASSERT_EQ(changed.size(), 3u);
    // The event carries the whole queue, in the same text that queue_snapshot answers.
    EXPECT_EQ(changed.back(), snapshot);
    EXPECT_NE(snapshot.find(R"("entry":{"path":"/m/U1.wav","title":"U1","artist":null,)"),
              std::string::npos)
        << snapshot;
    EXPECT_NE(snapshot.find(R"("slotIndex":null},"priority":"urgent")"), std::string::npos);

    auto slots = r.rig.engine->queue->snapshot();
    for (const auto &slot : slots)
        EXPECT_TRUE(queue_commands_is_uuid_v4(slot.slot_id)) << slot.slot_id;
    EXPECT_NE(slots[0].slot_id, slots[1].slot_id);

    // An urgent slot behind a normal one does not extend the leading run.
    ASSERT_TRUE(r.call("queue_reorder", R"({"from":0,"to":2})") == "true"); // U2 N1 U1
    r.push("queue_push_urgent", "U3");
    // After the move the leading run is U2 alone, so U3 goes to index 1. Counting every urgent
    // slot would have put it at index 2, behind N1.
    EXPECT_EQ(r.titles(), (std::vector<std::string>{"U2", "U3", "N1", "U1"}));
}

TEST(QueueCommands, RemoveAndReorderChangeAnnounceAndStoreOnlyWhenTheyAnswerTrue) {
    struct Case {
        const char *command;
        const char *args;
        const char *answer;
        std::vector<std::string> titles; // after the call, from [A, B, C]
    };
    // With three slots the valid indexes are 0 to 2, and 3 is one past the end. `to` is the index
    // the slot has after the move: 0 to 2 turns A B C into B C A. Moving a slot onto itself still
    // answers true and sends its event.
    const Case cases[] = {
        {"queue_remove", R"({"index":3})", "false", {"A", "B", "C"}},
        {"queue_remove", R"({"index":1})", "true", {"A", "C"}},
        {"queue_remove", R"({"index":2})", "true", {"A", "B"}},
        {"queue_reorder", R"({"from":0,"to":2})", "true", {"B", "C", "A"}},
        {"queue_reorder", R"({"from":2,"to":0})", "true", {"C", "A", "B"}},
        {"queue_reorder", R"({"from":1,"to":1})", "true", {"A", "B", "C"}},
        {"queue_reorder", R"({"from":0,"to":3})", "false", {"A", "B", "C"}},
        {"queue_reorder", R"({"from":3,"to":0})", "false", {"A", "B", "C"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        QueueCommandsRig r;
        for (const char *t : {"A", "B", "C"})
            r.push("queue_push", t);
        // The three pushes have already sent events, so the call is judged by how much the count
        // grows.
        auto events_before = r.events->of("queue-changed").size();
        EXPECT_EQ(r.call(c.command, c.args), c.answer);
        EXPECT_EQ(r.titles(), c.titles);
        bool changed = std::string(c.answer) == "true";
        EXPECT_EQ(r.events->of("queue-changed").size(), events_before + (changed ? 1 : 0));
        std::vector<std::string> stored;
        for (const auto &row : r.rig.engine->station_store->load_queue())
            stored.push_back(row.title);
        EXPECT_EQ(stored, c.titles);
    }
}

// The page names its slots by the ids it pushed them under.
TEST(QueueCommands, SlotIdsAreSharedWithTheCallerAndNameSlotsInRemoveAndReorder) {
    // slot is raw JSON text with its own quotes, so a caller can send null as well as a string.
    auto pushed = [](QueueCommandsRig &r, const char *command, const char *title,
                     const char *slot) {
        EXPECT_EQ(r.call(command, std::string(R"({"entry":{"path":"/m/x.wav","title":")") + title +
                                      R"(","durationSecs":1,"softScore":0},"slotId":)" + slot +
                                      "}"),
                  "null");
    };
    {
        QueueCommandsRig r;
        pushed(r, "queue_push", "A", R"("a")");
        pushed(r, "queue_push", "B", R"("a")"); // taken: a fresh id
        // An empty id counts as no id, and so does the null in the next push.
        pushed(r, "queue_push_urgent", "U", R"("")");
        pushed(r, "queue_push", "N", "null");
        auto slots = r.rig.engine->queue->snapshot();
        ASSERT_EQ(slots.size(), 4u);
        // U went to the front, so A sits at index 1 with the one id that was kept as sent. U, B
        // and N have generated ids.
        EXPECT_EQ(slots[1].slot_id, "a");
        for (std::size_t i : {0u, 2u, 3u})
            EXPECT_TRUE(queue_commands_is_uuid_v4(slots[i].slot_id)) << slots[i].slot_id;
        EXPECT_EQ(r.rig.engine->station_store->load_queue()[1].slot_id, "a");
    }
    struct Case {
        const char *command;
        const char *args;
        const char *answer;
        std::vector<std::string> titles; // after the call, from A(a) B(b) C(c)
    };
    // A given slotId decides alone: an unknown one answers false even when the index beside it is
    // valid. A null slotId counts as absent, and the index is used.
    const Case cases[] = {
        {"queue_remove", R"({"slotId":"b"})", "true", {"A", "C"}},
        {"queue_remove", R"({"slotId":"zz","index":0})", "false", {"A", "B", "C"}},
        {"queue_remove", R"({"slotId":null,"index":0})", "true", {"B", "C"}},
        {"queue_reorder", R"({"slotId":"a","to":2})", "true", {"B", "C", "A"}},
        {"queue_reorder", R"({"slotId":"c","to":0})", "true", {"C", "A", "B"}},
        {"queue_reorder", R"({"slotId":"zz","to":0})", "false", {"A", "B", "C"}},
        {"queue_reorder", R"({"slotId":"a","to":3})", "false", {"A", "B", "C"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        QueueCommandsRig r;
        for (const char *t : {"A", "B", "C"}) {
            // Turns the title A into the JSON string "a", quotes included.
            std::string id = std::string("\"") + char(std::tolower(t[0])) + "\"";
            pushed(r, "queue_push", t, id.c_str());
        }
        auto events_before = r.events->of("queue-changed").size();
        EXPECT_EQ(r.call(c.command, c.args), c.answer);
        EXPECT_EQ(r.titles(), c.titles);
        bool changed = std::string(c.answer) == "true";
        EXPECT_EQ(r.events->of("queue-changed").size(), events_before + (changed ? 1 : 0));
        std::vector<std::string> stored;
        for (const auto &row : r.rig.engine->station_store->load_queue())
            stored.push_back(row.title);
        EXPECT_EQ(stored, c.titles);
    }
    QueueCommandsRig r;
    // rfind with start 0 can match only at the front, so a result of 0 means the answer begins
    // with this prefix.
    EXPECT_EQ(r.call("queue_remove", R"({"slotId":5})").rfind("!invalid args `slotId`", 0), 0u);
    // The slotId replaces `from`, but `to` is still required.
    EXPECT_EQ(r.call("queue_reorder", R"({"slotId":"a"})"),
              "!invalid args `to` for command `queue_reorder`: command queue_reorder missing "
              "required key to");
}

TEST(QueueCommands, ClearPeekAndSnapshotOnEmptyAndFilledQueues) {
    QueueCommandsRig r;
    EXPECT_EQ(r.call("queue_peek_next"), "null");
    EXPECT_EQ(r.call("queue_snapshot"), "[]");
    r.push("queue_push", "N1");
    r.push("queue_push_urgent", "U1");
    // Peeking answers the bare entry without its slot id, and both slots stay queued.
    std::string head = r.call("queue_peek_next");
    EXPECT_EQ(head.find("slotId"), std::string::npos) << head;
    EXPECT_EQ(head.rfind(R"({"path":"/m/U1.wav","title":"U1",)", 0), 0u) << head;
    EXPECT_EQ(r.titles().size(), 2u);

    // Drops the events of the two pushes so that only the clears are compared. The second clear
    // finds an empty queue and is announced all the same.
    r.events->seen.clear();
    EXPECT_EQ(r.call("queue_clear"), "null");
    EXPECT_EQ(r.call("queue_clear"), "null");
    EXPECT_EQ(r.events->of("queue-changed"), (std::vector<std::string>{"[]", "[]"}));
    EXPECT_TRUE(r.rows().empty());
}

TEST(QueueCommands, RefusedArgumentsChangeNothing) {
    struct Case {
        const char *command;
        const char *args;
        const char *error;
    };
    // A nullptr error means that only the common prefix of the message is checked.
    const Case cases[] = {
        {"queue_push", R"({"entry":{"path":"/a.wav","title":"a","durationSecs":1}})",
         "invalid args `entry` for command `queue_push`: missing field `softScore`"},
        {"queue_push_urgent", R"({"entry":{"title":"a","durationSecs":1,"softScore":0}})",
         "invalid args `entry` for command `queue_push_urgent`: missing field `path`"},
        {"queue_remove", R"({"index":-1})", nullptr},
        {"queue_remove", R"({"index":1.5})", nullptr},
        {"queue_reorder", R"({"from":0})", nullptr},
        {"set_gapless_config", R"({"config":[5000,3000]})", nullptr},
        {"queue_load_next", R"({"deck":1})", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        QueueCommandsRig r;
        r.push("queue_push", "A");
        // Counts events of every kind, not just "queue-changed".
        auto events_before = r.events->seen.size();
        std::string answer = r.call(c.command, c.args);
        ASSERT_EQ(answer.rfind("!invalid args `", 0), 0u) << answer;
        if (c.error) {
            EXPECT_EQ(answer, std::string("!") + c.error);
        }
        EXPECT_EQ(r.titles(), (std::vector<std::string>{"A"}));
        EXPECT_EQ(r.events->seen.size(), events_before);
        EXPECT_EQ(r.rows(), (std::vector<std::string>{"A|normal|0"}));
    }
    QueueCommandsRig r;
    // The array form of the config needs one value per field, and two values are one short.
    EXPECT_NE(r.call("set_gapless_config", R"({"config":[5000,3000]})")
                  .find("struct GaplessConfig with 3 elements"),
              std::string::npos);
}

TEST(QueueCommands, WorkWithoutHandleOrDatabase) {
    test::EngineRig rig;
    CommandContext ctx{rig.engine, [](std::function<void()> w) { w(); }};
    records::PlaylistEntry e;
    e.path = "/m/x.wav";
    e.title = "x";
    ASSERT_TRUE(rig.engine->queue->push(e));
    // With no database and no app handle attached, both calls must simply return and leave the
    // slot in place.
    rig.engine->queue->persist();
    rig.engine->queue->announce();
    EXPECT_EQ(rig.engine->queue->snapshot().size(), 1u);
}

// Without the playlist store the settings have nowhere to live: the set says so.
TEST(QueueCommands, GaplessConfigKeepsItsDefaultWithoutAPlaylistStore) {
    QueueCommandsRig r;
    // Each value sent differs from its default (0, 3000, 0 against 5000, 0, 1), so a setting
    // applied in spite of the error would show in the read below.
    EXPECT_EQ(r.call("set_gapless_config",
                     R"({"config":{"preDecodeAheadMs":0,"overlapMs":3000,"curve":0}})"),
              "!Database is not ready or failed to open");
    EXPECT_EQ(r.call("get_gapless_config"), R"({"preDecodeAheadMs":5000,"overlapMs":0,"curve":1})");
}

TEST(QueueCommands, LoadNextAnnouncesTheShortenedQueueFirstAndLeavesTheTableAlone) {
    QueueCommandsRig r;
    r.push("queue_push", "t2");
    r.push("queue_push", "t3");
    r.events->seen.clear();
    EXPECT_EQ(r.call("queue_load_next", R"({"deck":"A"})"), "null");
    EXPECT_EQ(r.titles(), (std::vector<std::string>{"t3"}));
    {
        // The lock keeps the recorded list still while its front element is read several times.
        std::lock_guard lock(r.events->mutex);
        ASSERT_FALSE(r.events->seen.empty());
        EXPECT_EQ(r.events->seen.front().first, "queue-changed");
        EXPECT_NE(r.events->seen.front().second.find("t3.wav"), std::string::npos);
        EXPECT_EQ(r.events->seen.front().second.find("t2.wav"), std::string::npos);
    }
    // Taking t2 off the queue is not saved: memory holds t3 alone while the table keeps both rows.
    EXPECT_EQ(r.rows(), (std::vector<std::string>{"t2|normal|0", "t3|normal|1"}));

    // An empty queue: no event, no load.
    QueueCommandsRig empty;
    EXPECT_EQ(empty.call("queue_load_next", R"({"deck":"B"})"), "null");
    EXPECT_TRUE(empty.events->seen.empty());
}

TEST(QueueCommands, AFailedTableWriteKeepsTheChangeAndLogsOnce) {
    QueueCommandsRig r;
    // The sqlite3 tool puts the trigger into the database file itself, so the engine's own inserts
    // abort too. The rig has to come first, because a trigger needs its table to exist.
    auto made = test::run_process(
        {"sqlite3", (r.zorvi_dir / "zorvi.db").string(),
         "CREATE TRIGGER refuse BEFORE INSERT ON broadcast_queue BEGIN SELECT RAISE(ABORT, "
         "'refused'); END;"});
    ASSERT_TRUE(made.ok()) << made.err;
    // The sink must exist before the push to catch what it logs. The push still expects the answer
    // null, so the failed save reaches the log and not the caller.
    log::CaptureSink sink;
    r.push("queue_push", "A");
    EXPECT_EQ(r.titles(), (std::vector<std::string>{"A"}));
    size_t failures = 0;
    for (const auto &rec : sink.records())
        if (rec.message.rfind("[db] queue_save failed: ", 0) == 0 && rec.target == "app_lib::db")
            ++failures;
    EXPECT_EQ(failures, 1u);
}

TEST(PlayQueue, ReplaceAllKeepsIdsAndPrioritiesAndFillsEmptyIds) {
    studio::PlayQueue q(std::make_shared<audio::Emitter>(), std::make_shared<db::StationStore>());
    records::QueueSlot kept{"kept-id", {}, records::QueuePriority::Urgent};
    kept.entry.title = "a";
    records::QueueSlot blank{"", {}, records::QueuePriority::Normal};
    blank.entry.title = "b";
    q.replace_all({kept, blank});
    auto slots = q.snapshot();
    ASSERT_EQ(slots.size(), 2u);
    // Whole slots are compared, so id, entry and priority must all survive.
    EXPECT_EQ(slots[0], kept);
    EXPECT_EQ(slots[1].slot_id.size(), 36u);
    EXPECT_EQ(slots[1].priority, records::QueuePriority::Normal);
    // Urgent insertion on a queue whose head is normal goes first.
    q.replace_all({blank});
    // The leading urgent run has length 0 here, so the insertion index is 0.
    ASSERT_TRUE(q.insert_urgent(kept.entry));
    EXPECT_EQ(q.snapshot().front().priority, records::QueuePriority::Urgent);
}

} // namespace
} // namespace zorvi::app
