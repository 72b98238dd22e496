/*
 * Checks chunk placement and order, that Clear keeps the block, and that chunks past the capacity,
 * including a huge one and any chunk on a zero-capacity buffer, are refused without changing the
 * buffer.
 */
#include "engine/support/send_data_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace airhop {
namespace {

TEST(SendDataBuffer, ChunksAreContiguousAndInOrder) {
  CSendDataBuffer buffer;
  ASSERT_TRUE(buffer.Init(16));
  for (std::size_t i = 0; i < 16; ++i) ASSERT_EQ(buffer.GetBuffer()[i], 0);
  EXPECT_TRUE(buffer.Append("abc", 3));
  // The second chunk starts at offset 3, right after "abc".
  EXPECT_EQ(buffer.Alloc(5), 1);
  EXPECT_EQ(buffer.Alloc(0), 2);  // an empty chunk at the end
  EXPECT_TRUE(buffer.Append("xy", 2));
  EXPECT_EQ(buffer.GetCount(), 4);
  EXPECT_EQ(buffer.GetTotal(), 10u);
  EXPECT_EQ(buffer.GetChunk(0), buffer.GetBuffer());
  EXPECT_EQ(buffer.GetChunk(1), buffer.GetBuffer() + 3);
  EXPECT_EQ(buffer.GetChunk(2), buffer.GetBuffer() + 8);
  EXPECT_EQ(buffer.GetChunkLength(2), 0u);
  // The empty chunk 2 and chunk 3 share offset 8 (3 + 5), so only their indexes tell them apart.
  EXPECT_EQ(buffer.GetChunk(3), buffer.GetBuffer() + 8);
  EXPECT_EQ(buffer.GetChunkLength(3), 2u);
  EXPECT_EQ(std::memcmp(buffer.GetBuffer() + 8, "xy", 2), 0);
  EXPECT_EQ(buffer.GetChunk(4), nullptr);
  EXPECT_EQ(buffer.GetChunkLength(-1), 0u);

  buffer.Clear();
  EXPECT_EQ(buffer.GetTotal(), 0u);
  EXPECT_EQ(buffer.GetCount(), 0);
  EXPECT_EQ(buffer.GetCapacity(), 16u);
  EXPECT_EQ(buffer.GetBuffer()[0], 'a');  // the block stays
}

TEST(SendDataBuffer, AChunkPastTheCapacityIsRefusedAndChangesNothing) {
  CSendDataBuffer buffer;
  ASSERT_TRUE(buffer.Init(8));
  EXPECT_TRUE(buffer.Append("1234567", 7));
  // Only one byte of the eight is left, so two are refused.
  EXPECT_EQ(buffer.Alloc(2), -1);
  EXPECT_FALSE(buffer.Append("ab", 2));
  EXPECT_EQ(buffer.GetTotal(), 7u);
  EXPECT_EQ(buffer.GetCount(), 1);
  EXPECT_EQ(buffer.Alloc(1), 1);
  EXPECT_EQ(buffer.GetFree(), 0u);
  // SIZE_MAX is larger than the zero free bytes; the size check never adds it to the total.
  EXPECT_EQ(buffer.Alloc(SIZE_MAX), -1);  // no wrap-around of the size check

  ASSERT_TRUE(buffer.Init(0));
  EXPECT_EQ(buffer.GetBuffer(), nullptr);
  EXPECT_EQ(buffer.Alloc(1), -1);
  buffer.Release();
  EXPECT_EQ(buffer.GetCapacity(), 0u);
}

}  // namespace
}  // namespace airhop
