// The object buffer. Faults guarded: bytes lost, reordered or cut off when the buffer grows with
// bytes already in it; a Clear that gives the memory back or leaves old bytes in front of the
// next object; a mapping that is not whole 2 MiB pages at a 2 MiB boundary (no huge pages then).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/transfer/ObjectBuffer.h"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

TEST(ObjectBufferTest, GrowingKeepsEveryByteInOrderAndClearKeepsTheMemory) {
    ObjectBuffer buffer;
    std::vector<uint8_t> expected;
    // Pieces of uneven sizes; the third and the last go past the capacity.
    for (size_t piece : {size_t{1}, size_t{188 * 1000}, 3 * kHugePage / 2 + 17, kHugePage - 5}) {
        std::vector<uint8_t> bytes(piece);
        for (size_t i = 0; i < piece; ++i) bytes[i] = static_cast<uint8_t>(expected.size() + i * 7);
        ASSERT_TRUE(buffer.Append(bytes.data(), bytes.size()));
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(0u, buffer.capacity() % kHugePage);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer.data()) % kHugePage);
    }
    ASSERT_EQ(expected.size(), buffer.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.data()));

    // The next object starts at the front of the same memory.
    const uint8_t* memory = buffer.data();
    const size_t capacity = buffer.capacity();
    buffer.Clear();
    const uint8_t next[] = {9, 8, 7};
    ASSERT_TRUE(buffer.Append(next, sizeof next));
    EXPECT_EQ(memory, buffer.data());
    EXPECT_EQ(capacity, buffer.capacity());
    EXPECT_TRUE(buffer.size() == 3 && std::equal(next, next + 3, buffer.data()));
}

}  // namespace
