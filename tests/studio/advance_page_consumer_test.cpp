#include "studio/advance.hpp"

#include "audio/engine/deck_transport.hpp"
#include "audio/engine/decks.hpp"
#include "db/station_db.hpp"
#include "studio/app_handle.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/engine_rig.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace zorvi::studio {
using audio::AppHandle;
using audio::load_track_audio;

namespace {

namespace fs = std::filesystem;

struct AdvancePageConsumerEvents : AppHandle {
    std::mutex mutex;
    std::vector<std::string> names;
    Result<void> emit(std::string_view event, std::string) override {
        std::lock_guard lock(mutex);
        names.emplace_back(event);
        return {};
    }
    size_t count(std::string_view event) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count(names.begin(), names.end(), event));
    }
};

// Deck A has just finished a one-second tone; the queue holds `next`; the playlist store has
// nothing for the deck, so the queue head is the only thing the advance could take.
struct AdvancePageConsumerRig {
    test::EngineRig rig;
    std::shared_ptr<AdvancePageConsumerEvents> events =
        std::make_shared<AdvancePageConsumerEvents>();
    std::optional<db::StationDb> db;
    std::string first, next;

    AdvancePageConsumerRig() {
        attach_app_handle(*rig.engine, events);
        db = rig.attach_station_db();
        first = tone("first.wav", 1);
        next = tone("next.wav", 2);
        records::PlaylistEntry e;
        e.path = next;
        e.title = "next";
        EXPECT_TRUE(rig.engine->queue->append(e));
        auto track = load_track_audio(first, rig.engine->sample_rate->load());
        EXPECT_TRUE(track);
        if (track)
            rig.engine->decks->a()->install_track(std::move(*track));
        rig.engine->decks->a()->ended.store(true);
    }
    std::string tone(const std::string &name, int secs) {
        fs::path p = rig.dir.path() / name;
        auto r = test::run_process({"sox", "-n", "-r", "48000", "-c", "2", p.string(), "synth",
                                    std::to_string(secs), "sine", "440"});
        EXPECT_TRUE(r.ok()) << r.err;
        return p.string();
    }
    std::string deck_a_path() { return rig.engine->decks->a()->track_meta().path; }
};

TEST(AdvanceWithPage, TheQueueHeadIsLeftToAConnectedPageAndTakenWithoutOne) {
    for (bool page : {true, false}) {
        SCOPED_TRACE(page ? "page connected" : "no page");
        AdvancePageConsumerRig r;
        r.rig.engine->page_consumes_queue.store(page);
        advance_decks(*r.rig.engine);

        // The finished deck is settled either way.
        EXPECT_FALSE(r.rig.engine->decks->a()->ended.load());
        auto slots = r.rig.engine->queue->snapshot();
        if (page) {
            ASSERT_EQ(slots.size(), 1u);
            EXPECT_EQ(slots[0].entry.path, r.next);
            EXPECT_EQ(r.db->queue_load().size(), 0u); // nothing rewritten
            EXPECT_EQ(r.events->count("queue-changed"), 0u);
            EXPECT_EQ(r.deck_a_path(), r.first);
            EXPECT_FALSE(r.rig.engine->decks->a()->playing.load());
        } else {
            EXPECT_TRUE(slots.empty());
            EXPECT_EQ(r.events->count("queue-changed"), 1u);
            ASSERT_TRUE(test::wait_until([&] { return r.deck_a_path() == r.next; },
                                         // hang bound: one short decode on a slow, busy machine.
                                         std::chrono::seconds(60)));
            ASSERT_TRUE(test::wait_until([&] { return r.rig.engine->decks->a()->playing.load(); },
                                         // hang bound: the deck plays once the load is in.
                                         std::chrono::seconds(60)));
        }
    }
}

TEST(AdvanceWithPage, APageStillGetsThePreDecodedTrackOfAPlaylist) {
    // Only the queue head is the page's; a track the deck had ready is installed as before.
    AdvancePageConsumerRig r;
    r.rig.engine->page_consumes_queue.store(true);
    records::PlaylistEntry first, next;
    first.path = r.first;
    next.path = r.next;
    auto playlist = r.rig.engine->playlists->create("P", "", records::PlaylistScope::Local);
    ASSERT_TRUE(playlist);
    ASSERT_TRUE(r.rig.engine->playlists->add_tracks(playlist->id, {first, next}));
    r.rig.engine->playlists->load_to_deck(0, playlist->id, 0);
    r.rig.engine->decks->predecode(0, r.next, r.rig.engine->sample_rate->load());
    // hang bound: a two-second decode on a slow, busy machine.
    ASSERT_TRUE(test::wait_until([&] { return r.rig.engine->decks->has_pending(0); },
                                 std::chrono::seconds(60)));
    r.rig.engine->decks->a()->ended.store(true);
    advance_decks(*r.rig.engine);
    EXPECT_EQ(r.deck_a_path(), r.next);
    EXPECT_TRUE(r.rig.engine->decks->a()->playing.load());
    EXPECT_EQ(r.rig.engine->queue->snapshot().size(), 1u);
}

} // namespace
} // namespace zorvi::studio
