// The CRC of the saved memory configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "driver/persistence/SavedMemConfig.h"
#include "emulator/hw/MemoryConfigVariables.h"

namespace {

TEST(MemoryConfigCrcTest, CheckValueOfTheNineDigits) {
  EXPECT_EQ(MemoryConfigCrc16("123456789", 9), 0x31C3);
  EXPECT_EQ(MemoryConfigCrc16("", 0), 0);
}

// Eight bytes at a time through the sliced tables, the rest one by one: every length and
// every start against the CRC taken bit by bit.
TEST(MemoryConfigCrcTest, LengthsUpTo64AtEightAlignmentsMatchTheBitwiseSum) {
  std::mt19937 gen(31);
  std::vector<uint8_t> bytes(64);
  for (auto &b : bytes) b = static_cast<uint8_t>(gen());
  auto bitwise = [](const uint8_t *data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; i++) {
      crc ^= static_cast<uint16_t>(data[i] << 8);
      for (int bit = 0; bit < 8; bit++)
        crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
  };
  for (size_t start = 0; start < 8; start++) {
    for (size_t length = 0; start + length <= bytes.size(); length++) {
      ASSERT_EQ(MemoryConfigCrc16(bytes.data() + start, length), bitwise(bytes.data() + start, length)) << length;
    }
  }
}

TEST(MemoryConfigCrcTest, AllZeroCoveredRangeGivesZeroWhateverTheCrcField) {
  std::vector<uint8_t> bytes(sizeof(SAVED_MEM_CONFIG), 0);
  bytes[SAVED_MEM_CONFIG_CRC] = 0x12;
  bytes[SAVED_MEM_CONFIG_CRC + 1] = 0x34;
  for (size_t offset = 0; offset < SAVED_CRC_RANGE_START; offset++) bytes[offset] = 0xFF;  // not covered
  for (size_t offset = 136728; offset < bytes.size(); offset++) bytes[offset] = 0xFF;      // not covered
  SAVED_MEM_CONFIG *block = reinterpret_cast<SAVED_MEM_CONFIG *>(bytes.data());
  EXPECT_EQ(ComputeSavedMemConfigCrc(block), 0);
  EXPECT_EQ(bytes[SAVED_MEM_CONFIG_CRC], 0) << "the field is zeroed before the sum";
}

// The driver's CRC and the boot-time side's own agree on any content, and both see every
// covered byte and none outside the range.
TEST(MemoryConfigCrcTest, DriverAndMemoryInitialisationAgree) {
  std::vector<uint8_t> bytes(sizeof(SAVED_MEM_CONFIG));
  std::mt19937 random(3);
  for (uint8_t &byte : bytes) byte = (uint8_t)random();
  std::vector<uint8_t> copy = bytes;
  const uint16_t driver = ComputeSavedMemConfigCrc(reinterpret_cast<SAVED_MEM_CONFIG *>(copy.data()));
  EXPECT_EQ(driver, orvik::emu::SavedMemConfigCrc(bytes));
  for (size_t offset : {size_t{40}, size_t{136727}}) {
    copy = bytes;
    copy[offset] ^= 1;
    EXPECT_NE(ComputeSavedMemConfigCrc(reinterpret_cast<SAVED_MEM_CONFIG *>(copy.data())), driver) << offset;
  }
  for (size_t offset : {size_t{39}, size_t{136728}}) {
    copy = bytes;
    copy[offset] ^= 1;
    EXPECT_EQ(ComputeSavedMemConfigCrc(reinterpret_cast<SAVED_MEM_CONFIG *>(copy.data())), driver) << offset;
  }
}

}  // namespace
