// The object buffer. Faults guarded: bytes lost, reordered or cut off when the buffer grows
// (by Append past its capacity or by Reserve) with bytes already in it; a Clear that gives the
// memory back, or leaves old bytes in front of the next object; a mapping that is not whole
// 2 MiB pages at a 2 MiB boundary (it would not be backed by huge pages).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/transfer/ObjectBuffer.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> pattern(bytes);
    for (size_t i = 0; i < bytes; ++i) pattern[i] = static_cast<uint8_t>(seed + i * 7 + i / 4096);
    return pattern;
}

TEST(ObjectBufferTest, GrowingKeepsEveryByteInOrderAndClearKeepsTheMemory) {
    ObjectBuffer buffer;
    EXPECT_EQ(0u, buffer.size());
    ASSERT_TRUE(buffer.Reserve(1));
    EXPECT_EQ(2 * kMiB, buffer.capacity());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer.data()) % (2 * kMiB));

    // Pieces of uneven sizes, the last ones past the first and the second capacity.
    std::vector<uint8_t> expected;
    for (size_t piece : {size_t{1}, size_t{188 * 1000}, 3 * kMiB + 17, size_t{0}, 2 * kMiB - 5}) {
        const std::vector<uint8_t> bytes = Pattern(piece, static_cast<uint8_t>(expected.size()));
        ASSERT_TRUE(buffer.Append(bytes.data(), bytes.size()));
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    ASSERT_EQ(expected.size(), buffer.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.data()));
    EXPECT_EQ(0u, buffer.capacity() % (2 * kMiB));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer.data()) % (2 * kMiB));

    // Reserve beyond the capacity moves the bytes held; one within it changes nothing.
    const size_t grownTo = buffer.capacity() + 1;
    ASSERT_TRUE(buffer.Reserve(grownTo));
    EXPECT_GE(buffer.capacity(), grownTo);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.data()));
    const uint8_t* kept = buffer.data();
    ASSERT_TRUE(buffer.Reserve(1));
    EXPECT_EQ(kept, buffer.data());

    // The next object starts at the front of the same memory.
    const size_t capacity = buffer.capacity();
    buffer.Clear();
    const std::vector<uint8_t> next = Pattern(1000, 99);
    ASSERT_TRUE(buffer.Append(next.data(), next.size()));
    EXPECT_EQ(kept, buffer.data());
    EXPECT_EQ(capacity, buffer.capacity());
    ASSERT_EQ(next.size(), buffer.size());
    EXPECT_TRUE(std::equal(next.begin(), next.end(), buffer.data()));
}

}  // namespace
