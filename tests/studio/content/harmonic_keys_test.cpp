// Key-wheel parsing and the harmonic pick.
#include "studio/content/harmonic_keys.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zorvi::studio {
namespace {

// The path doubles as the title, which lets the tests tell entries apart by path alone.
records::PlaylistEntry keyed(std::string path, std::optional<std::string> key,
                             std::optional<std::string> artist = std::nullopt) {
    records::PlaylistEntry e;
    e.path = std::move(path);
    e.title = e.path;
    e.musical_key = std::move(key);
    e.artist = std::move(artist);
    return e;
}

// The letter is A for minor and B for major. For note names the number counts fifths up from C as
// 1: C, G, D, A makes "Am" 4A, and F closes the circle at 12. Outer spaces, a plus sign and
// leading zeros are accepted; an inner space, a lower-case note or trailing text is not.
TEST(HarmonicKeys, CodesAndNamesReadAsWrittenAndNothingElse) {
    const std::vector<std::pair<std::string, std::optional<KeyCode>>> cases = {
        {"8A", KeyCode{8, 'A'}},
        {" 8a ", KeyCode{8, 'A'}},
        {"+08B", KeyCode{8, 'B'}},
        {"12b", KeyCode{12, 'B'}},
        {"Am", KeyCode{4, 'A'}},
        {"C", KeyCode{1, 'B'}},
        {"C minor", KeyCode{1, 'A'}},
        {"F# major", KeyCode{7, 'B'}},
        {"Gbm", KeyCode{7, 'A'}},
        {"Ab", KeyCode{9, 'B'}},
        {"Bb minor", KeyCode{11, 'A'}},
        {"F", KeyCode{12, 'B'}},
        {"\u00a0E\u00a0", KeyCode{5, 'B'}},
        {"8 A", {}},
        {"13A", {}},
        {"0A", {}},
        {"+A", {}},
        {"-1A", {}},
        {"Cb", {}},
        {"Am7", {}},
        {"am", {}},
        {"H", {}},
        {"", {}},
        {"8C", {}},
        {"8Ä", {}},
        {"A Minor", {}},
        {"0x8A", {}},
    };
    for (const auto &[text, want] : cases)
        EXPECT_EQ(parse_key_code(text), want) << "'" << text << "'";
}

TEST(HarmonicKeys, PickStaysOnTheWheelNeighboursWhenAnyFit) {
    // The pick varies between calls, so 200 draws gather the paths that can come up.
    auto seen = [](std::string_view current, const std::vector<records::PlaylistEntry> &pool) {
        std::set<std::string> paths;
        for (int i = 0; i < 200; ++i)
            paths.insert(pick_harmonic_next(current, pool)->path);
        return paths;
    };
    EXPECT_EQ(seen("8A", {keyed("9B", "9B"), keyed("3A", "3A"), keyed("7A", "7A"),
                          keyed("none", std::nullopt)}),
              (std::set<std::string>{"9B", "7A"}));
    // The wheel wraps round: 1 follows 12.
    EXPECT_EQ(seen("12B", {keyed("1A", "1A"), keyed("5A", "5A")}), std::set<std::string>{"1A"});
    // Am reads as 4A and E as 5B, one step away; C is 1B, too far.
    EXPECT_EQ(seen("Am", {keyed("C", "C"), keyed("E", "E")}), std::set<std::string>{"E"});
    // With an unreadable current key the whole pool is open.
    EXPECT_EQ(seen("H", {keyed("a", "1A"), keyed("b", "6B")}), (std::set<std::string>{"a", "b"}));
    // When nothing fits, every entry may be picked, even one with an unreadable key.
    EXPECT_EQ(seen("1A", {keyed("a", "6A"), keyed("b", "x")}), (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(pick_harmonic_next("8A", {}));
}

} // namespace
} // namespace zorvi::studio
