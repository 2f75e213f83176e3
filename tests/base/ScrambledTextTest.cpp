/*
 * Checks that text is scrambled at compile time. The stored form is a non-zero key byte, then each
 * character XORed with that key, then a zero. The SCRAMBLED macro gives an object that holds the
 * readable text and reports its length.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/ScrambledText.h"

namespace {

TEST(ScrambledText, StoredFormIsKeyThenXoredBytesThenZero) {
    // Five characters plus their terminator make a size of 6; because the key comes first, the
    // terminating zero sits at index 6.
    static constexpr scrambled::Stored<6> stored{"Hello", 7};
    const std::uint8_t key = stored.bytes[0];
    ASSERT_NE(key, 0);
    const char* clear = "Hello";
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(stored.bytes[i + 1], static_cast<std::uint8_t>(clear[i] ^ key)) << i;
    EXPECT_EQ(stored.bytes[6], 0);
    // The stored bytes differ from the text: nothing of it is kept in clear.
    EXPECT_NE(std::memcmp(stored.bytes.data() + 1, clear, 5), 0);
}

TEST(ScrambledText, UnscramblesIntoTheCallersBuffer) {
    const auto text = SCRAMBLED("Update server reached at {}");
    EXPECT_STREQ(text.c_str(), "Update server reached at {}");
    // view() and size() both count the 27 characters without the terminator.
    EXPECT_EQ(text.view().size(), 27u);
    EXPECT_EQ(text.size(), 27u);
    const auto empty = SCRAMBLED("");
    EXPECT_STREQ(empty.c_str(), "");
}

TEST(ScrambledText, EachTextHasItsOwnKey) {
    // The key changes both when the text changes and when the second argument changes.
    static constexpr scrambled::Stored<4> a{"abc", 1};
    static constexpr scrambled::Stored<4> b{"abd", 1};
    static constexpr scrambled::Stored<4> c{"abc", 2};
    EXPECT_NE(a.bytes[0], b.bytes[0]);
    EXPECT_NE(a.bytes[0], c.bytes[0]);
}

}  // namespace
