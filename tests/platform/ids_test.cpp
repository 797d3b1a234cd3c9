#include "platform/ids.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex.h>
#include <string>
#include <unordered_set>

namespace zorvi::platform {
namespace {

TEST(Ids, UuidV4HasVersionVariantAndLowerCaseForm) {
    // POSIX regex: g++ 12's std::regex trips its own -Wmaybe-uninitialized under -O1.
    regex_t form;
    ASSERT_EQ(regcomp(&form,
                      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$",
                      REG_EXTENDED | REG_NOSUB),
              0);
    for (int i = 0; i < 200; ++i) {
        auto id = new_uuid_v4();
        ASSERT_TRUE(id) << id.error().text();
        EXPECT_EQ(regexec(&form, id->c_str(), 0, nullptr, 0), 0) << *id;
    }
    regfree(&form);
}

TEST(Ids, HundredThousandUuidsAreDistinct) {
    std::unordered_set<std::string> seen;
    for (int i = 0; i < 100'000; ++i) {
        auto id = new_uuid_v4();
        ASSERT_TRUE(id);
        ASSERT_TRUE(seen.insert(*id).second) << "duplicate " << *id;
    }
}

TEST(Ids, FillRandomFillsLargeBuffers) {
    // Above 256 bytes getrandom may return short counts; every byte must still be written.
    std::array<unsigned char, 4096> a{}, b{};
    ASSERT_TRUE(fill_random(a.data(), a.size()));
    ASSERT_TRUE(fill_random(b.data(), b.size()));
    size_t zero_tail = 0;
    for (size_t i = a.size() - 64; i < a.size(); ++i)
        zero_tail += a[i] == 0;
    EXPECT_LT(zero_tail, 16u);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace zorvi::platform
