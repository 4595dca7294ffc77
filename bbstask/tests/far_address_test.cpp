// Far addresses, and conventional memory when no BBS is attached.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bbstask/far_memory.h"

namespace {

TEST(FarAddress, FitsOnlyInsideOneMebibyte) {
  EXPECT_EQ(far_linear(far_make(0x1234, 0x0010)), 0x12350u);
  EXPECT_TRUE(far_fits(far_make(0xFFFF, 0x000F), 1));   // the last byte
  EXPECT_FALSE(far_fits(far_make(0xFFFF, 0x000F), 2));
  EXPECT_TRUE(far_fits(far_make(0xFFFF, 0x0010), 0));   // nothing, at the end
  EXPECT_FALSE(far_fits(far_make(0xFFFF, 0x0011), 0));  // past the end
  EXPECT_TRUE(far_fits(far_make(0, 0), REGION_SIZE));
  EXPECT_FALSE(far_fits(far_make(0, 1), REGION_SIZE));
  EXPECT_FALSE(far_fits(far_make(0, 0), 0xFFFFFFFFu));
  EXPECT_EQ(far_from_linear(0x12345), far_make(0x1234, 0x0005));
}

TEST(FarMemory, RefusedWithoutARegion) {
  unsetenv(LINK_ENV);
  uint8_t b[4] = {};
  EXPECT_FALSE(far_read(far_make(0x1000, 0), b, 4));
  EXPECT_FALSE(far_write(far_make(0x1000, 0), b, 4));
  EXPECT_EQ(far_push(16), 0u);
}

}  // namespace
