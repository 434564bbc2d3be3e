/*
 * Checks the byte-order helpers against fixed values, and shows that either 32-bit swap undoes
 * itself when applied twice.
 */
#include <gtest/gtest.h>

#include "byteorder.h"

TEST(ByteOrder, ConvertsBetweenHostAndBigEndian)
{
    EXPECT_EQ(host_is_little_endian(), 1);
    EXPECT_EQ(swap_bytes_32(0x12345678u), 0x78563412u);
    EXPECT_EQ(reverse_bytes_32(0x12345678u), 0x78563412u);
    EXPECT_EQ(swap_bytes_32(swap_bytes_32(0xA1B2C3D4u)), 0xA1B2C3D4u);
    EXPECT_EQ(reverse_bytes_32(reverse_bytes_32(0xA1B2C3D4u)), 0xA1B2C3D4u);
    EXPECT_EQ(swap_bytes_16(0x1234), 0x3412);
    // The upper half 0xAABB must come through untouched.
    EXPECT_EQ(swap_low_bytes_16(0xAABB1234u), 0xAABB3412u);
}
