// Key-wheel parsing and the harmonic pick; repeat windows against recent plays.
#include "audio/smart_playlist/harmonic_keys.hpp"
#include "audio/smart_playlist/repeat_windows.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zorvi::audio {
namespace {

// The path doubles as the title, so a test can tell entries apart by path alone. Without an artist
// argument the entry has none, which keeps it out of reach of an artist window.
records::PlaylistEntry keyed(std::string path, std::optional<std::string> key,
                             std::optional<std::string> artist = std::nullopt) {
    records::PlaylistEntry e;
    e.path = std::move(path);
    // Read from the member, because the parameter has already been moved from.
    e.title = e.path;
    e.musical_key = std::move(key);
    e.artist = std::move(artist);
    return e;
}

// Spaces around the text are dropped, no-break spaces included, but one inside a code is refused.
// The number may carry a plus sign and leading zeros and must lie in 1 to 12. Codes ignore letter
// case while names do not: "8a" reads, "am" and "A Minor" don't.
TEST(HarmonicKeys, CodesAndNamesReadAsWrittenAndNothingElse) {
    const std::vector<std::pair<std::string, std::optional<KeyCode>>> cases = {
        {"8A", KeyCode{8, 'A'}},   {" 8a ", KeyCode{8, 'A'}},  {"+08B", KeyCode{8, 'B'}},
        {"12b", KeyCode{12, 'B'}}, {"Am", KeyCode{4, 'A'}},    {"C", KeyCode{1, 'B'}},
        {"C minor", KeyCode{1, 'A'}}, {"F# major", KeyCode{7, 'B'}}, {"Gbm", KeyCode{7, 'A'}},
        {"Ab", KeyCode{9, 'B'}},   {"Bb minor", KeyCode{11, 'A'}}, {"F", KeyCode{12, 'B'}},
        {"\u00a0E\u00a0", KeyCode{5, 'B'}},
        {"8 A", {}}, {"13A", {}}, {"0A", {}}, {"+A", {}}, {"-1A", {}}, {"Cb", {}}, {"Am7", {}},
        {"am", {}},  {"H", {}},   {"", {}},   {"8C", {}}, {"8Ä", {}}, {"A Minor", {}}, {"0x8A", {}},
    };
    for (const auto &[text, want] : cases)
        EXPECT_EQ(parse_key_code(text), want) << "'" << text << "'";
}

TEST(HarmonicKeys, PickStaysOnTheWheelNeighboursWhenAnyFit) {
    // The pick may differ from call to call, so it is repeated and the set of paths compared. With
    // two equally likely candidates, 200 draws would miss one with a chance of about 2^-199. The
    // pool must not be empty here, as the result is dereferenced unchecked.
    auto seen = [](std::string_view current, const std::vector<records::PlaylistEntry> &pool) {
        std::set<std::string> paths;
        for (int i = 0; i < 200; ++i)
            paths.insert(pick_harmonic_next(current, pool)->path);
        return paths;
    };
    // From 8A both 7A (one step, same letter) and 9B (one step, other letter) fit; 3A and the
    // entry without a key drop out.
    EXPECT_EQ(seen("8A", {keyed("9B", "9B"), keyed("3A", "3A"), keyed("7A", "7A"),
                          keyed("none", std::nullopt)}),
              (std::set<std::string>{"9B", "7A"}));
    // The wheel wraps, so 12 and 1 are neighbours.
    EXPECT_EQ(seen("12B", {keyed("1A", "1A"), keyed("5A", "5A")}), std::set<std::string>{"1A"});
    // Names go through the same parser: Am is 4A and E is 5B, one step apart, while C is 1B, three
    // steps away.
    EXPECT_EQ(seen("Am", {keyed("C", "C"), keyed("E", "E")}), std::set<std::string>{"E"});
    // With an unreadable current key the whole pool stays open; the next check gets the same from
    // a pool where no entry fits.
    EXPECT_EQ(seen("H", {keyed("a", "1A"), keyed("b", "6B")}), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(seen("1A", {keyed("a", "6A"), keyed("b", "x")}), (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(pick_harmonic_next("8A", {}));
}

TEST(RepeatWindows, EntriesPlayedInsideTheirWindowAreLeftOut) {
    const std::uint64_t now = 1'000'000;
    const std::vector<records::PlaylistEntry> entries = {
        keyed("/a", {}, "Artist A"), keyed("/b", {}, "Artist B"), keyed("/d", {})};
    // Paths are joined in list order, so the comparison also shows that filtering keeps the order.
    auto kept = [&](records::PlaybackBehaviour b, std::vector<RecentPlay> plays) {
        std::string out;
        for (const auto &e : filter_by_repeat_windows(entries, b, plays, now))
            out += e.path;
        return out;
    };
    // Windows are in minutes and plays in seconds: 60 minutes is 3600 s, so a play 3599 s ago
    // still blocks and one exactly 3600 s ago no longer does.
    const records::PlaybackBehaviour track60{60, {}, false};
    EXPECT_EQ(kept(track60, {{"/a", {}, now - 3599}}), "/b/d");
    EXPECT_EQ(kept(track60, {{"/a", {}, now - 3600}}), "/a/b/d");
    // A play stamped after now counts as inside the window.
    EXPECT_EQ(kept(track60, {{"/a", {}, now + 500}, {"/b", {}, now - 9000}}), "/b/d");
    EXPECT_EQ(kept(track60, {{"/A", {}, now}}), "/a/b/d");
    const records::PlaybackBehaviour artist30{{}, 30, false};
    EXPECT_EQ(kept(artist30, {{"/x", "artist a", now - 60}}), "/a/b/d");
    // The artist blocks /a through another track. The play of /a itself has no effect, since no
    // track window is set.
    EXPECT_EQ(kept(artist30, {{"/x", "Artist A", now - 60}, {"/a", {}, now}}), "/b/d");
    EXPECT_EQ(kept(artist30, {{"/x", "Artist B", now - 1800}}), "/a/b/d");
    // A window of zero blocks nothing, even for a play at this very second.
    EXPECT_EQ(kept({0, 0, false}, {{"/a", "Artist A", now}}), "/a/b/d");
    // The history needed is the longer of the two windows, with an unset one counting as none.
    EXPECT_EQ(history_window_mins(records::PlaybackBehaviour{{}, 45, false}), 45u);
    EXPECT_EQ(history_window_mins(records::PlaybackBehaviour{60, 30, false}), 60u);
    EXPECT_EQ(history_window_mins(records::PlaybackBehaviour{}), 0u);
}

TEST(RepeatWindows, AllBlockedOrNoneGivesTheWholeListWithOneWarning) {
    log::CaptureSink sink;
    const std::vector<records::PlaylistEntry> entries = {keyed("/a", {}), keyed("/b", {})};
    const records::PlaybackBehaviour b{10, {}, false};
    // Both plays have age 0, well inside the 10 minutes, so no entry is left and the list comes
    // back whole.
    auto out = filter_by_repeat_windows(entries, b, {{"/a", {}, 100}, {"/b", {}, 100}}, 100);
    EXPECT_EQ(out, entries);
    // An empty list also ends with no candidate and warns as well, hence the two equal messages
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
    records::PlayoutLogEntry a;
    a.path = "/a";
    a.artist = "";
    a.played_at_unix_secs = 5;
    // Same path and time as the first entry: both must come back, as plays are not merged.
    records::PlayoutLogEntry b = a;
    b.artist = "B";
    auto plays = collect_recent_plays({a, b});
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_FALSE(plays[0].artist);
    EXPECT_EQ(plays[1].artist, "B");
    EXPECT_EQ(plays[1].played_at_unix_secs, 5u);
}

} // namespace
} // namespace zorvi::audio
