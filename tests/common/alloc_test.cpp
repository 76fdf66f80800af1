// The library's allocations: zeroed buffers, and counts whose byte size does not fit.
#include <cstdint>

#include <gtest/gtest.h>

#include "common/alloc.h"

namespace {

TEST(AllocTest, BufferIsZeroedAndCountsElements) {
  nuv::testing::fail_allocation(0);
  nuv::Buffer<uint16_t> b(3);
  ASSERT_TRUE(b);
  EXPECT_EQ(b.size(), 3u);
  for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b.get()[i], 0);
  EXPECT_EQ(nuv::testing::allocation_count(), 1u);
}

// count * sizeof(T) past SIZE_MAX would wrap to a few bytes while size() claimed the whole
// count: on a 32-bit target a count near 2^30 of 4-byte elements does that.
TEST(AllocTest, CountWhoseByteSizeWrapsGivesAnEmptyBuffer) {
  nuv::testing::fail_allocation(0);
  nuv::Buffer<uint32_t> wraps(SIZE_MAX / sizeof(uint32_t) + 2);  // would ask for 4 bytes
  EXPECT_FALSE(wraps);
  EXPECT_EQ(wraps.get(), nullptr);
  EXPECT_EQ(wraps.size(), 0u);
  EXPECT_EQ(nuv::testing::allocation_count(), 0u);  // nothing was asked for
}

TEST(AllocTest, InjectedFailureGivesAnEmptyBuffer) {
  nuv::testing::fail_allocation(1);
  nuv::Buffer<char> b(16);
  EXPECT_FALSE(b);
  EXPECT_EQ(b.size(), 0u);
  nuv::testing::fail_allocation(0);
}

}  // namespace
