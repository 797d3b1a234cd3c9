// The spill file keeps an encoder's bytes on disk without a name: nothing to see in the temp
// folder while it lives, nothing left when it is gone.
#include "audio/encoders/spill_file.hpp"
#include "support/temp_home.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> pattern(std::size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return out;
}

TEST(spill_file, has_no_name_in_the_temp_folder_and_is_private) {
    test::TempDir tmp("zorvi-spill");
    test::EnvGuard env;
    env.set("TMPDIR", tmp.path().string());
    {
        auto spill = SpillFile::create();
        ASSERT_TRUE(spill) << spill.error().text();
        ASSERT_TRUE(spill->append(pattern(600 * 1024, 1)));
        EXPECT_TRUE(fs::is_empty(tmp.path()));
        struct stat st {};
        ASSERT_EQ(::fstat(spill->fd(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_nlink, 0u);
        EXPECT_GE(static_cast<uint64_t>(st.st_size), 512u * 1024); // on disk, not only buffered
        const std::string link = fs::read_symlink(fmt::format("/proc/self/fd/{}", spill->fd()));
        EXPECT_EQ(link.rfind(tmp.path().string(), 0), 0u) << link;
        EXPECT_NE(link.find("(deleted)"), std::string::npos) << link;
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(spill_file, reads_back_what_was_appended_and_overwritten) {
    auto spill = SpillFile::create();
    ASSERT_TRUE(spill) << spill.error().text();
    // Runs around the buffer size: small ones, one larger than the buffer, a final small one
    // still buffered when read.
    std::vector<uint8_t> want;
    for (std::size_t n : {10u, 4000u, 300000u, 1u, 70000u, 262144u, 5u}) {
        auto run = pattern(n, static_cast<uint8_t>(n));
        ASSERT_TRUE(spill->append(run));
        want.insert(want.end(), run.begin(), run.end());
    }
    const uint8_t patch[] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_TRUE(spill->write_at(4, patch));
    std::copy(std::begin(patch), std::end(patch), want.begin() + 4);
    EXPECT_FALSE(spill->write_at(want.size() - 2, patch)); // past the end
    ASSERT_EQ(spill->size(), want.size());

    std::vector<uint8_t> got;
    std::vector<uint8_t> piece(100000);
    for (uint64_t at = 0;;) {
        auto n = spill->read_at(at, piece);
        ASSERT_TRUE(n) << n.error().text();
        if (*n == 0)
            break;
        got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*n));
        at += *n;
    }
    EXPECT_EQ(got, want);

    ASSERT_TRUE(spill->truncate(1000));
    EXPECT_EQ(spill->size(), 1000u);
    ASSERT_TRUE(spill->append(pattern(3, 9)));
    EXPECT_EQ(spill->size(), 1003u);
}

TEST(spill_file, a_missing_temp_folder_is_an_error) {
    test::EnvGuard env;
    env.set("TMPDIR", "/nonexistent/zorvi-spill");
    EXPECT_FALSE(SpillFile::create());
}

} // namespace
} // namespace zorvi::audio
