// Repeat windows against recent plays.
#include "platform/log.hpp"
#include "studio/content/repeat_windows.hpp"

#include <gtest/gtest.h>

namespace zorvi::studio {
namespace {

// The title is copied from e.path, which is already filled, because the path argument has been
// moved from by then.
records::PlaylistEntry repeat_windows_keyed(std::string path, std::optional<std::string> key,
                                            std::optional<std::string> artist = std::nullopt) {
    records::PlaylistEntry e;
    e.path = std::move(path);
    e.title = e.path;
    e.musical_key = std::move(key);
    e.artist = std::move(artist);
    return e;
}

TEST(RepeatWindows, EntriesPlayedInsideTheirWindowAreLeftOut) {
    const std::uint64_t now = 1'000'000;
    const std::vector<records::PlaylistEntry> entries = {repeat_windows_keyed("/a", {}, "Artist A"),
                                                         repeat_windows_keyed("/b", {}, "Artist B"),
                                                         repeat_windows_keyed("/d", {})};
    // Joins the kept paths in order, so one string checks both which entries remain and their
    // sequence.
    auto kept = [&](records::PlaybackBehaviour b, std::vector<RecentPlay> plays) {
        std::string out;
        for (const auto &e : filter_by_repeat_windows(entries, b, plays, now))
            out += e.path;
        return out;
    };
    // Windows are in minutes and play times in seconds: 60 minutes is 3600 seconds. A play 3599
    // seconds old still blocks /a, and one exactly 3600 old no longer does.
    const records::PlaybackBehaviour track60{60, {}, false};
    EXPECT_EQ(kept(track60, {{"/a", {}, now - 3599}}), "/b/d");
    EXPECT_EQ(kept(track60, {{"/a", {}, now - 3600}}), "/a/b/d");
    // A play stamped 500 seconds ahead counts as recent. Subtracting these unsigned times directly
    // would wrap to a huge age and let /a through.
    EXPECT_EQ(kept(track60, {{"/a", {}, now + 500}, {"/b", {}, now - 9000}}), "/b/d");
    // Paths are compared with case, and so are artists in the next group: "artist a" does not
    // block "Artist A".
    EXPECT_EQ(kept(track60, {{"/A", {}, now}}), "/a/b/d");
    const records::PlaybackBehaviour artist30{{}, 30, false};
    EXPECT_EQ(kept(artist30, {{"/x", "artist a", now - 60}}), "/a/b/d");
    // The artist window blocks /a through another track by the same artist. The entry /d has no
    // artist and is never held back by it.
    EXPECT_EQ(kept(artist30, {{"/x", "Artist A", now - 60}, {"/a", {}, now}}), "/b/d");
    EXPECT_EQ(kept(artist30, {{"/x", "Artist B", now - 1800}}), "/a/b/d");
    // A window of 0 is switched off, so even a play at this very second blocks nothing.
    EXPECT_EQ(kept({0, 0, false}, {{"/a", "Artist A", now}}), "/a/b/d");
    EXPECT_EQ(history_window_mins(records::PlaybackBehaviour{{}, 45, false}), 45u);
    // The larger window wins, so the history fetched reaches far enough for both; a window left
    // out counts as 0.
    EXPECT_EQ(history_window_mins(records::PlaybackBehaviour{60, 30, false}), 60u);
    EXPECT_EQ(history_window_mins(records::PlaybackBehaviour{}), 0u);
}

TEST(RepeatWindows, AllBlockedOrNoneGivesTheWholeListWithOneWarning) {
    log::CaptureSink sink;
    const std::vector<records::PlaylistEntry> entries = {repeat_windows_keyed("/a", {}),
                                                         repeat_windows_keyed("/b", {})};
    const records::PlaybackBehaviour b{10, {}, false};
    // Both plays are 0 seconds old against a window of 600, so nothing would be left, and the full
    // list comes back in its place.
    auto out = filter_by_repeat_windows(entries, b, {{"/a", {}, 100}, {"/b", {}, 100}}, 100);
    EXPECT_EQ(out, entries);
    // An empty list also ends with no candidates and warns again, which is why two messages are
    // expected below.
    EXPECT_TRUE(filter_by_repeat_windows({}, b, {}, 100).empty());
    std::vector<std::string> warned;
    for (const auto &r : sink.records())
        if (r.level == log::Level::Warn && r.target == kSmartPlaylistLogTarget)
            warned.push_back(r.message);
    EXPECT_EQ(warned, std::vector<std::string>(2, "[smart_playlist] All candidates blocked by "
                                                  "repeat windows; returning full pool"));
}

TEST(RepeatWindows, RecentPlaysDropEmptyArtists) {
    records::PlayoutPlay a;
    a.path = "/a";
    a.artist = "";
    a.played_at_unix_secs = 5;
    // Copied from a, so path and time are equal and the two plays differ only in artist.
    records::PlayoutPlay b = a;
    b.artist = "B";
    auto plays = collect_recent_plays({a, b});
    // The play with the empty artist stays in the list and still counts for its path; only the
    // artist is dropped.
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_FALSE(plays[0].artist);
    EXPECT_EQ(plays[1].artist, "B");
    EXPECT_EQ(plays[1].played_at_unix_secs, 5u);
}

} // namespace
} // namespace zorvi::studio
