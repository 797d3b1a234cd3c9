/*
 * Checks how the load_script and save_script commands keep the script panel's pages as one text in
 * the station settings. The rig calls both by name, with JSON arguments in and text out, and an
 * answer that starts with "!" is an error. The tests with a database also read the setting
 * straight from the store, so a command that answers well but stores something else still fails.
 */
#include "app/commands/script_panel_commands.hpp"

#include "app/commands/call_command.hpp"
#include "app/dispatch.hpp"
#include "db/station_db.hpp"
#include "db/station_store.hpp"
#include "records/json/reader.hpp"
#include "records/json/writer.hpp"
#include "studio/engine_rig.hpp"
#include "studio/restore.hpp"

#include <gtest/gtest.h>

namespace zorvi::app {
namespace {

struct ScriptPanelCommandsRig {
    test::EngineRig rig;
    CommandContext ctx;

    explicit ScriptPanelCommandsRig(bool with_db = true) {
        ctx.engine = rig.engine;
        // Runs posted work at once on the calling thread, so whatever a command posts has finished
        // by the time call() returns.
        ctx.post_blocking = [](std::function<void()> work) { work(); };
        if (!with_db)
            return;
        const auto dir = rig.dir.path() / "zorvi";
        std::filesystem::create_directories(dir);
        auto db = db::StationDb::open(dir);
        EXPECT_TRUE(db);
        if (db)
            studio::adopt_station_db(*rig.engine, std::move(*db));
    }

    std::string call(const std::string &name, std::string_view args_json = "{}") {
        return test::call_command(ctx, name, args_json);
    }
    std::string stored() {
        auto text = rig.engine->station_store->read_setting("script_pages");
        return text && *text ? **text : "<none>";
    }
    // `json` as the text of a save_script argument.
    std::string save(std::string_view json) {
        // string() quotes and escapes the text, so even broken JSON travels intact as an argument:
        // {bad is sent as {"json":"{bad"}.
        records::json::JsonWriter w;
        w.raw("{\"json\":");
        w.string(json);
        w.raw('}');
        return call("save_script", *std::move(w).finish());
    }
};

TEST(ScriptPanelCommands, PagesAreStoredAsSentAndReadBackAsAText) {
    ScriptPanelCommandsRig r;
    // The answer is itself JSON: a quoted text holding [] and not a list. A station with no saved
    // pages gets the same answer as one that saved an empty list.
    EXPECT_EQ(r.call("load_script"), R"("[]")");
    // Spacing, key order and extra keys are the page's: the text is kept byte for byte.
    const std::string pages = R"([{"id":"1","name":"Page 1","content":"Intro \"live\"\n"}, )"
                              R"({"content":"","name":"Page 2","id":"17","color":1}])";
    EXPECT_EQ(r.save(pages), "null");
    EXPECT_EQ(r.stored(), pages);
    // Parsing takes off the one layer of quoting that the answer adds. What is left must equal
    // pages, with the escapes inside the page content still written as escapes.
    auto loaded = records::json::parse_json_value(r.call("load_script"));
    ASSERT_TRUE(loaded && loaded->is_string());
    EXPECT_EQ(loaded->as_string(), pages);
    EXPECT_EQ(r.save("[]"), "null");
    EXPECT_EQ(r.call("load_script"), R"("[]")");
}

TEST(ScriptPanelCommands, RefusedPagesLeaveTheStoredText) {
    ScriptPanelCommandsRig r;
    const std::string kept = R"([{"id":"1","name":"Page 1","content":"keep"}])";
    ASSERT_EQ(r.save(kept), "null");
    const std::string shape = "!Invalid script pages: expected a list of pages with text id, "
                              "name and content";
    // The first two texts do not parse: one is broken, the other has a stray x after the list. The
    // rest are valid JSON of the wrong shape, such as a number for an id, a missing field, or a
    // list wrapped in quotes.
    struct Case {
        const char *json;
        std::string answer; // empty: the reader's own text after the prefix
    } cases[] = {
        {"{bad", ""},
        {"[{\"id\":\"1\",\"name\":\"a\",\"content\":\"\"}] x", ""},
        {R"([{"id":1}])", shape},
        {R"([{"id":1,"name":"a","content":""}])", shape},
        {R"([{"id":"1","name":"a"}])", shape},
        {R"([{"id":"1","name":"a","content":null}])", shape},
        {R"({"id":"1","name":"a","content":""})", shape},
        {R"(["Page 1"])", shape},
        {R"("[]")", shape},
    };
    for (const auto &c : cases) {
        const std::string answer = r.save(c.json);
        if (c.answer.empty()) {
            EXPECT_EQ(answer.rfind("!Invalid script pages: ", 0), 0u) << c.json << ": " << answer;
            EXPECT_GT(answer.size(), std::string("!Invalid script pages: ").size()) << c.json;
        } else {
            EXPECT_EQ(answer, c.answer) << c.json;
        }
        // Compared after each refusal, so the message names the very case that overwrote the
        // pages.
        EXPECT_EQ(r.stored(), kept) << c.json;
    }
    // Sent without save(), because json has to be a list here and not a text. The argument itself
    // is refused, under a different prefix from that of bad pages.
    EXPECT_EQ(r.call("save_script", R"({"json":[]})").rfind("!invalid args `json`", 0), 0u);
    EXPECT_EQ(r.stored(), kept);
}

TEST(ScriptPanelCommands, WithoutADatabaseNothingIsReadOrSaved) {
    ScriptPanelCommandsRig r(false);
    EXPECT_EQ(r.call("load_script"), "!The station database is not open");
    EXPECT_EQ(r.save(R"([{"id":"1","name":"Page 1","content":""}])"),
              "!The station database is not open; script pages were not saved");
    // The text is checked first: a bad one is named as such either way.
    EXPECT_EQ(r.save("{bad").rfind("!Invalid script pages: ", 0), 0u);
}

} // namespace
} // namespace zorvi::app
