// The wall and its rows: seeding, the start-up restore, and the pad and bank operations.
#include <gtest/gtest.h>

#include "audio/soundboard/cart_storage.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "db/cart_tables.hpp"
#include "db/fixture.hpp"
#include "db/station_store.hpp"
#include "pad_files.hpp"
#include "platform/log.hpp"
#include "support/temp_home.hpp"

namespace zorvi::test {
namespace {

using audio::Soundboard;
using db::testing::Peek;
using records::DbCartPad;

// Matches only the start of a message, for log lines that end in an error text the test does not
// fix.
bool logged_with_prefix(const log::CaptureSink &logs, log::Level level, const std::string &prefix) {
    for (const auto &r : logs.records())
        if (r.level == level && r.target == audio::kSoundboardLog && r.message.starts_with(prefix))
            return true;
    return false;
}

// 8-4-4-4-12 lower-case hexadecimal, version 4, variant 10xx.
bool is_uuid_v4(const std::string &id) {
    // Checked first, so that the fixed positions 14 and 19 read below exist.
    if (id.size() != 36)
        return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    // Position 14 opens the third group and holds the version; position 19 opens the fourth, where
    // the bits 10xx allow only 8, 9, a or b.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// Members are built in this order and destroyed in reverse: the directory exists before the
// database opens in it, the database is open before the second connection looks at its file, and
// both are closed before the directory goes.
struct Station {
    TempDir dir{"zorvi-cart-db"};
    std::filesystem::path sounds = dir.path() / "sounds";
    db::StationDb db = *db::StationDb::open(dir.path() / "zorvi");
    Peek peek{dir.path() / "zorvi" / "zorvi.db"};

    // 480 frames are 0.01 s at 48000 frames per second, enough for every default pad to load.
    Station() {
        for (const auto &d : audio::DEFAULT_CART_PADS)
            write_pad_wav(sounds / d.file, 480);
    }
    // Both tables in rowid order plus the version value, as one string, so that a changed, added
    // or missing row shows up in a single comparison.
    std::string dump() {
        std::string out;
        for (const auto &r : peek.rows("SELECT * FROM cart_banks ORDER BY rowid"))
            out += r + "\n";
        for (const auto &r : peek.rows("SELECT * FROM cart_pads ORDER BY rowid"))
            out += r + "\n";
        return out + peek.one("SELECT value FROM settings WHERE key='cartwall_version'");
    }
    // The id also serves as the title, and a gain of 1.0 leaves the sample level to the wall.
    DbCartPad row(const std::string &id, const std::string &bank, int64_t order,
                  const std::string &file) {
        DbCartPad p;
        p.id = id;
        p.bank_id = bank;
        p.title = id;
        p.file_path = file;
        p.duration_secs = 0.01;
        p.gain = 1.0;
        p.sort_order = order;
        return p;
    }
};

TEST(CartStorageTest, AnEmptyStationGetsTheDefaultBankOnceAndKeepsItAfterwards) {
    Station s;
    log::CaptureSink logs;
    Soundboard wall;
    wall.restore_from_db(s.db, s.sounds);
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "[soundboard] Seeded default bank with 16 pads into DB",
                              audio::kSoundboardLog));
    EXPECT_EQ(wall.bank_list(),
              (std::vector<records::CartBankSummary>{{"default", "Default", 16}}));
    const auto pads = wall.bank_pads("default");
    ASSERT_EQ(pads.size(), 16u);
    // The 1.08 s can't be measured from the file, which lasts only 0.01 s: the duration shown is
    // the one stored with the default pad.
    EXPECT_EQ(pads[0], (records::CartPadState{"pad1", "Dead Air", 1.08, "1", false, true, "default",
                                              "#e74c3c", "", 0, 0}));
    // Shortcuts run from 1 on the first pad to 0 on the tenth; the last pad has none.
    EXPECT_EQ(pads[9].keyboard_shortcut, "0");
    EXPECT_EQ(pads[15].id, "pad16");
    EXPECT_EQ(pads[15].keyboard_shortcut, "");
    EXPECT_EQ(s.peek.one("SELECT value FROM settings WHERE key='cartwall_version'"), "2");
    // Sort orders count from 0, so the sixteenth pad has 15.
    EXPECT_EQ(s.peek.one("SELECT file_path, sort_order FROM cart_pads WHERE id='pad16'"),
              (s.sounds / "busy_tone.wav").string() + "|15");

    // Taken after seeding: a second restore by a fresh wall must leave every row as it was.
    const std::string before = s.dump();
    logs.clear();
    Soundboard again;
    again.restore_from_db(s.db, s.sounds);
    EXPECT_EQ(logs.count("[soundboard] Seeded default bank with 16 pads into DB"), 0u);
    EXPECT_EQ(s.dump(), before);
}

TEST(CartStorageTest, TheDefaultBankComesBackWhenItsVersionBankOrFilesAreGone) {
    struct Case {
        const char *name;
        const char *edit; // SQL run on a seeded station
        bool move_sounds;
    };
    const Case cases[] = {
        {"version 1", "UPDATE settings SET value='1' WHERE key='cartwall_version'", false},
        {"bank deleted, another kept", "DELETE FROM cart_banks WHERE id='default'", false},
        {"every default file missing", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        Soundboard wall;
        wall.restore_from_db(s.db, s.sounds);
        // A bank of the user's own and an edit to a default pad. Reseeding must leave the first
        // alone and undo the second.
        ASSERT_EQ(s.peek.exec("INSERT INTO cart_banks VALUES ('x', 'X', 1);"
                              "INSERT INTO cart_pads (id, bank_id, title, file_path, sort_order) "
                              "VALUES ('xp', 'x', 'XP', '/nowhere.wav', 0);"
                              "UPDATE cart_pads SET title='edited' WHERE id='pad3';"),
                  "");
        // The last case has no SQL to run; it is set up by the move below.
        ASSERT_EQ(s.peek.exec(c.edit), "");
        std::filesystem::path sounds = s.sounds;
        // The rows still hold paths into the old directory, so none of the default files is found,
        // although the directory passed to the restore has them all.
        if (c.move_sounds) {
            sounds = s.dir.path() / "moved";
            std::filesystem::rename(s.sounds, sounds);
        }
        Soundboard next;
        next.restore_from_db(s.db, sounds);
        // The bank exists once and stands first again, even where it had been deleted while
        // another bank was kept.
        EXPECT_EQ(s.peek.one("SELECT COUNT(*), MIN(sort_order) FROM cart_banks WHERE id='default'"),
                  "1|0");
        EXPECT_EQ(s.peek.one("SELECT COUNT(*) FROM cart_pads WHERE bank_id='default'"), "16");
        // The seed puts its own title back over the edit.
        EXPECT_EQ(s.peek.one("SELECT title FROM cart_pads WHERE id='pad3'"), "Buzzer");
        EXPECT_EQ(s.peek.one("SELECT file_path FROM cart_pads WHERE id='pad1'"),
                  (sounds / "alert_dead_air.wav").string());
        // The whole row is compared, columns left to their defaults included, so any touch by the
        // reseeding would show.
        EXPECT_EQ(s.peek.one("SELECT * FROM cart_pads WHERE bank_id='x'"),
                  "xp|x|XP|/nowhere.wav|0.0||||0|0|0|1.0|0");
        EXPECT_EQ(s.peek.one("SELECT value FROM settings WHERE key='cartwall_version'"), "2");
        EXPECT_EQ(next.bank_pads("default").size(), 16u);
        EXPECT_TRUE(next.bank_pads("default")[0].is_loaded);
    }
}

TEST(CartStorageTest, AFailedSeedingWritesNothingAndIsTriedAgain) {
    Station s;
    // The trigger refuses the version row only. Bank and pad rows could be written without it, so
    // the zero counts below require that seeding succeeds or fails as a whole.
    ASSERT_EQ(s.peek.exec("CREATE TRIGGER no_version BEFORE INSERT ON settings "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              "");
    Soundboard wall;
    wall.restore_from_db(s.db, s.sounds);
    EXPECT_EQ(s.peek.one("SELECT COUNT(*) FROM cart_banks"), "0");
    EXPECT_EQ(s.peek.one("SELECT COUNT(*) FROM cart_pads"), "0");
    // The wall follows the database: a failed seeding leaves no bank to show.
    EXPECT_TRUE(wall.bank_list().empty());
    ASSERT_EQ(s.peek.exec("DROP TRIGGER no_version"), "");
    // Since no version was stored, the next restore seeds from the start.
    Soundboard next;
    next.restore_from_db(s.db, s.sounds);
    EXPECT_EQ(s.peek.one("SELECT COUNT(*) FROM cart_pads"), "16");
}

TEST(CartStorageTest, RestoreLoadsThirtyTwoPadsInBankAndPadOrderAndFailuresKeepTheirSlot) {
    Station s;
    Soundboard seed;
    seed.restore_from_db(s.db, s.sounds);
    const auto missing = (s.dir.path() / "gone.wav").string();
    const auto long_file = (s.dir.path() / "long.wav").string();
    // Longer than the 180 s a cart may last.
    write_pad_wav(long_file, 9600000); // 200 s
    // pad1 keeps its row and its file, so the default bank counts as intact and isn't seeded
    // again, which would upset the pad counts.
    ASSERT_EQ(s.peek.exec("DELETE FROM cart_pads WHERE id != 'pad1';"
                          "INSERT INTO cart_banks VALUES ('b1', 'B1', 1), ('b2', 'B2', 2),"
                          " ('b3', 'B3', 3), ('empty', 'E', 4);"),
              "");
    // With pad1 this makes 1 + 20 + 10 + 5 = 36 pads, four above the limit of 32, so just one pad
    // of b3 fits.
    const std::pair<const char *, int> layout[] = {{"b1", 20}, {"b2", 10}, {"b3", 5}};
    for (auto [bank, n] : layout) {
        for (int i = 0; i < n; ++i) {
            std::string file = (s.sounds / "beep_confirm.wav").string();
            if (std::string(bank) == "b1" && i == 3)
                file = missing;
            if (std::string(bank) == "b1" && i == 7)
                file = long_file;
            // Stored in reverse, so the sort order is what orders them.
            ASSERT_TRUE(db::cart_pad_insert(
                s.db, s.row(std::string(bank) + "_" + std::to_string(i), bank, n - 1 - i, file)));
        }
    }
    log::CaptureSink logs;
    Soundboard wall;
    wall.restore_from_db(s.db, s.sounds);
    // Counts come from the rows and not from the loaded pads: b3 shows 5 here although only one of
    // them is in memory. A bank without pads is listed too.
    EXPECT_EQ(wall.bank_list(), (std::vector<records::CartBankSummary>{{"default", "Default", 1},
                                                                       {"b1", "B1", 20},
                                                                       {"b2", "B2", 10},
                                                                       {"b3", "B3", 5},
                                                                       {"empty", "E", 0}}));
    EXPECT_EQ(logs.count("[soundboard] DB has >MAX_PADS (32) pads, truncating."), 1u);
    // Only the start is compared, as the reason for the failure follows it.
    EXPECT_TRUE(logged_with_prefix(logs, log::Level::Error,
                                   "[soundboard] Failed to load '" + missing + "': "));
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "[soundboard] skipping cart '" + long_file +
                                  "': duration 200.0s exceeds max allowed 180s",
                              audio::kSoundboardLog));
    const auto b1 = wall.bank_pads("b1");
    ASSERT_EQ(b1.size(), 20u);
    // Sort order 19 - i: the stored pad i comes at place 19 - i.
    EXPECT_EQ(b1[0].id, "b1_19");
    // Both kinds of failure, a missing file and one that is too long, leave the pad in its place
    // but not loaded.
    EXPECT_FALSE(b1[19 - 3].is_loaded);
    EXPECT_FALSE(b1[19 - 7].is_loaded);
    EXPECT_TRUE(b1[19 - 4].is_loaded);
    // Slots run across banks: pad1 takes 0, so place 16 of b1 is slot 17 and place 17 is slot 18.
    // Had the failed pads been left out, the second would have moved up to 16.
    EXPECT_EQ(wall.find_pad_index("b1_3"), 1u + (19 - 3));
    EXPECT_EQ(wall.find_pad_index("b1_2"), 1u + (19 - 2));
    EXPECT_EQ(wall.bank_pads("b3").size(), 1u);
    // 1 + 20 + 10 = 31 is the last slot. The pad with the next sort order, b3_3, would need slot
    // 32 and is cut off.
    EXPECT_EQ(wall.find_pad_index("b3_4"), 31u);
    EXPECT_FALSE(wall.find_pad_index("b3_3"));
    // A pad that failed sounds nothing when triggered; the next one does.
    wall.trigger_pad("b1_3");
    wall.trigger_pad("b1_2");
    std::vector<float> cart;
    wall.mix_period(cart, 4);
    // Exactly one pad's first sample, scaled by 0.9; anything added by the failed pad would break
    // the equality.
    EXPECT_EQ(cart[0], pad_sample(0, 0) * 0.9f);
}

TEST(CartStorageTest, PadAndBankOperationsChangeRowsAndMemoryTogether) {
    Station s;
    Soundboard wall;
    wall.restore_from_db(s.db, s.sounds);
    auto bank = wall.create_bank("T");
    ASSERT_TRUE(bank);
    EXPECT_TRUE(is_uuid_v4(*bank)) << *bank;
    // The new bank goes behind the default one, which has sort order 0.
    EXPECT_EQ(s.peek.one("SELECT name, sort_order FROM cart_banks WHERE id='" + *bank + "'"),
              "T|1");
    const std::string beep = (s.sounds / "beep_confirm.wav").string();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(wall.create_pad(s.row("t" + std::to_string(i), *bank, i, beep)));
    EXPECT_EQ(wall.bank_list().back().pad_count, 3u);

    DbCartPad edit = s.row("t1", *bank, 1, beep);
    edit.title = "T1b";
    auto updated = wall.update_pad(edit);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->title, "T1b");
    EXPECT_EQ(s.peek.one("SELECT title FROM cart_pads WHERE id='t1'"), "T1b");
    EXPECT_EQ(wall.bank_pads(*bank)[1].title, "T1b");

    // The row went behind the wall's back: the new sound is loaded all the same.
    ASSERT_EQ(s.peek.exec("DELETE FROM cart_pads WHERE id='t2'"), "");
    // The update fails because no row matches, yet the wall keeps t2 and its new sound. An error
    // from update_pad therefore doesn't mean that memory is unchanged.
    edit = s.row("t2", *bank, 2, (s.sounds / "door_bell.wav").string());
    auto orphan = wall.update_pad(edit);
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().text(), "Pad 't2' not found in DB");
    EXPECT_TRUE(wall.find_pad_index("t2"));
    // Writes the row again while t2 is still in memory, so create_pad has to accept an id the wall
    // already holds.
    ASSERT_TRUE(wall.create_pad(edit));

    // Deleting closes the gap in the sort order: t2 moves from 2 to 1.
    EXPECT_EQ(wall.delete_pad("t1"), Result<bool>(true));
    EXPECT_EQ(s.peek.rows("SELECT id, sort_order FROM cart_pads WHERE bank_id='" + *bank +
                          "' ORDER BY sort_order"),
              (std::vector<std::string>{"t0|0", "t2|1"}));
    EXPECT_FALSE(wall.find_pad_index("t1"));
    // A pad that is already gone gives false, not an error.
    EXPECT_EQ(wall.delete_pad("t1"), Result<bool>(false));

    // Set playing first, to show that deleting its bank also silences it.
    wall.trigger_pad("t0");
    EXPECT_EQ(wall.delete_bank(*bank), Result<bool>(true));
    std::vector<float> cart;
    wall.mix_period(cart, 4);
    // Four frames of two channels make eight samples, all zero.
    EXPECT_EQ(cart, std::vector<float>(8, 0.0f));
    // The pads go with their bank, in the table as well as in memory.
    EXPECT_EQ(s.peek.one("SELECT COUNT(*) FROM cart_pads WHERE bank_id='" + *bank + "'"), "0");
    EXPECT_TRUE(wall.bank_pads(*bank).empty());
    EXPECT_FALSE(wall.has_bank(*bank));
    EXPECT_EQ(wall.delete_bank(*bank), Result<bool>(false));

    // A pad of a bank without row is refused by its row: the error, and nothing in memory.
    auto stray = wall.create_pad(s.row("stray", "nobank", 0, beep));
    ASSERT_FALSE(stray);
    // Searched as a part of the text, since the rest of the wording belongs to SQLite.
    EXPECT_NE(stray.error().text().find("FOREIGN KEY"), std::string::npos) << stray.error().text();
    EXPECT_FALSE(wall.find_pad_index("stray"));
    EXPECT_EQ(s.peek.one("SELECT COUNT(*) FROM cart_pads WHERE id='stray'"), "0");
}

// restore_from_db is not called here, so the wall has no database to write to.
TEST(CartStorageTest, WithoutADatabaseEveryWallWriteAnswersNotReady) {
    TempDir dir("zorvi-cart-nodb");
    write_pad_wav(dir.path() / "a.wav", 100);
    Soundboard wall;
    DbCartPad p;
    // The pad is otherwise complete and its file exists, which leaves the missing database as the
    // reason for a refusal.
    p.id = "a";
    p.bank_id = "default";
    p.file_path = (dir.path() / "a.wav").string();
    p.gain = 1.0;
    // Generic because the calls return different result types; a call that succeeds gives a marker
    // text that fails the comparison.
    auto error_of = [](const auto &r) { return r ? std::string("<no error>") : r.error().text(); };
    const std::vector<std::pair<const char *, std::string>> writes = {
        {"create_bank", error_of(wall.create_bank("T"))},
        {"delete_bank", error_of(wall.delete_bank("default"))},
        {"create_pad", error_of(wall.create_pad(p))},
        {"update_pad", error_of(wall.update_pad(p))},
        {"delete_pad", error_of(wall.delete_pad("a"))},
    };
    for (const auto &[name, error] : writes)
        EXPECT_EQ(error, db::kDatabaseNotReady) << name;
    // Neither create_pad nor update_pad has put the pad in memory, unlike an update that merely
    // finds no row.
    EXPECT_FALSE(wall.find_pad_index("a"));
    EXPECT_TRUE(wall.bank_list().empty());
}

} // namespace
} // namespace zorvi::test
