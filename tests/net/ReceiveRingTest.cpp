#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

#include "net/ReceiveRing.h"

namespace {

// Drives the ring with random writes and reads and compares it with a plain queue of bytes.
TEST(ReceiveRing, KeepsStreamOrderAcrossBothRegionsWithoutGrowing) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        net::ReceiveRing ring;
        std::deque<std::uint8_t> model;
        std::uint8_t next = 0;
        const std::uint8_t* lowest = nullptr;
        bool wrapped = false;
        for (int step = 0; step < 300; ++step) {
            auto region = ring.FreeRegion();
            if (!lowest) lowest = region.data;
            ASSERT_GE(region.data, lowest);
            ASSERT_LE(region.data + region.size, lowest + net::ReceiveRing::kCapacity);
            ASSERT_LE(region.size + ring.Size(), net::ReceiveRing::kCapacity);
            if (region.data == lowest && ring.Size() > 0) wrapped = true;
            // Sometimes fill the offered region to its last byte, which must not overlap buffered data.
            const std::size_t write = random() % 4 == 0
                                          ? region.size
                                          : std::uniform_int_distribution<std::size_t>(0, std::min<std::size_t>(region.size, 20000))(random);
            for (std::size_t i = 0; i < write; ++i) {
                region.data[i] = next;
                model.push_back(next++);
            }
            ring.Commit(write);
            ASSERT_EQ(ring.Size(), model.size());

            std::vector<std::uint8_t> peeked(std::min<std::size_t>(4, model.size()));
            ASSERT_EQ(ring.Peek(peeked.data(), peeked.size()), peeked.size());
            ASSERT_TRUE(std::equal(peeked.begin(), peeked.end(), model.begin()));

            if (random() % 8 == 0) {
                ring.MoveToFront();
                ASSERT_EQ(ring.Size(), model.size());
                ASSERT_EQ(ring.FreeRegion().size, net::ReceiveRing::kCapacity - model.size());
            }

            const std::size_t read = std::uniform_int_distribution<std::size_t>(0, model.size())(random);
            std::vector<std::uint8_t> out(read);
            ASSERT_EQ(ring.Read(out.data(), read), read);
            ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin()));
            model.erase(model.begin(), model.begin() + static_cast<long>(read));
        }
        EXPECT_TRUE(wrapped);
    }
}

TEST(ReceiveRing, OffersTheLargerFreeSpaceAndReadsAcrossTheWrap) {
    net::ReceiveRing ring;
    auto first = ring.FreeRegion();
    ASSERT_EQ(first.size, net::ReceiveRing::kCapacity);
    for (std::size_t i = 0; i < 60000; ++i) first.data[i] = static_cast<std::uint8_t>(i);
    ring.Commit(60000);
    ASSERT_EQ(ring.Read(nullptr, 59998), 59998u);  // two bytes left at the end: 0x5E 0x5F
    auto second = ring.FreeRegion();
    EXPECT_EQ(second.data, first.data);  // the space before is larger than the 5535 after
    EXPECT_EQ(second.size, 59998u);
    second.data[0] = 0xAA;
    second.data[1] = 0xBB;
    ring.Commit(2);
    std::uint8_t head[4];
    ASSERT_EQ(ring.Peek(head, 4), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(head, head + 4), (std::vector<std::uint8_t>{0x5E, 0x5F, 0xAA, 0xBB}));
    // While the second region exists, writes go right behind it.
    auto third = ring.FreeRegion();
    EXPECT_EQ(third.data, first.data + 2);
    EXPECT_EQ(third.size, 59998u - 2);
    // Joining the split free space puts the bytes first, in stream order, and offers all the rest.
    ring.MoveToFront();
    auto joined = ring.FreeRegion();
    EXPECT_EQ(joined.data, first.data + 4);
    EXPECT_EQ(joined.size, net::ReceiveRing::kCapacity - 4);
    EXPECT_EQ(std::vector<std::uint8_t>(first.data, first.data + 4), (std::vector<std::uint8_t>{0x5E, 0x5F, 0xAA, 0xBB}));
    EXPECT_EQ(ring.Read(head, 10), 4u);
    EXPECT_EQ(ring.Size(), 0u);
    EXPECT_EQ(ring.FreeRegion().size, net::ReceiveRing::kCapacity);
}

}  // namespace
