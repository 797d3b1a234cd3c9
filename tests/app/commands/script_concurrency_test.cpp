// Scripts running on several threads at once with the commands they share parts with: a
// script-mode smart playlist (smart slot, then library, then queue and station database),
// previews with a target playlist, stored runs with their log row, and plain queue, playlist
// and library commands. Under TSan any lock taken in the reverse order is reported.
#include "app/commands/script_commands.hpp"
#include "app/commands/script_fixture.hpp"
#include "studio/content/library.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/content/playlist_store.hpp"
#include "studio/content/smart_playlist_ops.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zorvi::app::commands {
namespace {

TEST(script_concurrency, scripts_and_commands_share_the_engine) {
    test::ScriptRig s;
    s.seed_abc();
    auto &e = s.engine();
    auto stored = create_automation_script(e, {"q", "", "t = library.all()\nqueue.push(t)"});
    ASSERT_TRUE(stored);
    auto smart = studio::create_smart_playlist(e, "S", "");
    ASSERT_TRUE(smart);
    records::SmartPlaylistUpdate u;
    u.name = "S";
    u.rule_mode = records::RuleMode::Script;
    u.script_id = stored->id;
    ASSERT_EQ(studio::update_smart_playlist(e, smart->id, u), Result<bool>(true));

    constexpr int kRounds = 30;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            if (!studio::evaluate_smart_playlist(e, smart->id))
                ++failures;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            if (!preview_automation_script(
                     e, {"playlist.set(library.all())\nqueue.push_urgent(library.all())", s.p})
                     .success)
                ++failures;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            if (!run_automation_script(e, {stored->id, std::nullopt}).success)
                ++failures;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            e.queue->clear();
            (void)e.library->query({});
            (void)e.playlists->add_tracks(s.p, {test::ScriptRig::entry("/m/x", "X")});
            (void)studio::list_smart_playlists(e);
            (void)list_automation_scripts(e);
        }
    });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(e.get_automation_log(1000).size(), static_cast<std::size_t>(kRounds));
}

} // namespace
} // namespace zorvi::app::commands
