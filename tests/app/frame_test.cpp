/*
 * Runs three argument rules over tables of inputs: file path validation, the microphone slot
 * lookup and the deck choice. Each table sets accepted spellings beside near misses, so a rule
 * that grows looser or stricter fails on the row it changed. The path rule reports an error, while
 * the other two map an unknown text to a fallback value.
 */
#include "app/frame.hpp"

#include <gtest/gtest.h>

namespace zorvi::app {
namespace {

// "../a.mp3" breaks both rules and must report the absoluteness one. Dots count only as a whole
// component: "a..b.mp3" and "..." pass, "/music/.." does not.
TEST(PathCheck, PosixRulesWithAbsolutenessFirst) {
    struct Case {
        // A std::string with an explicit length of 13 keeps the embedded NUL; a C string would end
        // at "/music/a" and pass.
        std::string path;
        const char *error; // nullptr: passes unchanged
    } cases[] = {
        {"/music/a.mp3", nullptr},
        {"/music/a..b.mp3", nullptr},
        {"//srv/a.mp3", nullptr},
        {"/music/.../a.mp3", nullptr},
        {"/music/./a.mp3", nullptr},
        {"/no/such/file", nullptr},
        {"music/a.mp3", "File path must be absolute"},
        {"../a.mp3", "File path must be absolute"},
        {"", "File path must be absolute"},
        {"C:/Music/a.mp3", "File path must be absolute"},
        {"C:\\Music\\a.mp3", "File path must be absolute"},
        {"/music/../a.mp3", "Path traversal not allowed"},
        {"/..", "Path traversal not allowed"},
        {"/music/..", "Path traversal not allowed"},
        {"/music/../", "Path traversal not allowed"},
        {std::string("/music/a\0.mp3", 13), "Path traversal not allowed"},
    };
    for (const auto &c : cases) {
        auto r = validate_file_path(c.path);
        if (c.error) {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error().text(), c.error) << c.path;
        } else {
            ASSERT_TRUE(r) << c.path;
            EXPECT_EQ(*r, c.path);
        }
    }
}

// An accepted "micN" gives N - 1, so "mic5" is 4. Zero is the answer for "mic1" and for every text
// outside the rule.
TEST(SlotRule, ExactlyMic2ToMic8SelectTheirSlots) {
    struct Case {
        const char *id;
        size_t index;
    } cases[] = {
        {"mic1", 0}, {"mic2", 1},  {"mic5", 4},  {"mic8", 7}, {"mic9", 0}, {"mic0", 0},
        {"MIC2", 0}, {"mic2 ", 0}, {" mic2", 0}, {"mic", 0},  {"", 0},     {"mic22", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mic_slot_index(c.id), c.index) << c.id;
}

TEST(DeckRule, ExactlyUpperCaseAIsDeckA) {
    EXPECT_EQ(deck_of("A"), Deck::A);
    for (const char *d : {"a", "B", "AB", "", " A", "A "})
        EXPECT_EQ(deck_of(d), Deck::B) << d;
    EXPECT_EQ(deck_name(deck_of("a")), "B");
}

} // namespace
} // namespace zorvi::app
