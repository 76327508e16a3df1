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

TEST(MemoryConfigCrcTest, AllZeroCoveredRangeGivesZeroWhateverTheCrcField) {
  std::vector<uint8_t> Bytes(sizeof(SAVED_MEM_CONFIG), 0);
  Bytes[SAVED_MEM_CONFIG_CRC] = 0x12;
  Bytes[SAVED_MEM_CONFIG_CRC + 1] = 0x34;
  for (size_t Offset = 0; Offset < SAVED_CRC_RANGE_START; Offset++) Bytes[Offset] = 0xFF;  // not covered
  for (size_t Offset = 136728; Offset < Bytes.size(); Offset++) Bytes[Offset] = 0xFF;     // not covered
  SAVED_MEM_CONFIG *Block = reinterpret_cast<SAVED_MEM_CONFIG *>(Bytes.data());
  EXPECT_EQ(ComputeSavedMemConfigCrc(Block), 0);
  EXPECT_EQ(Bytes[SAVED_MEM_CONFIG_CRC], 0) << "the field is zeroed before the sum";
}

// The driver's CRC and the boot-time side's own agree on any content, and both see every
// covered byte and none outside the range.
TEST(MemoryConfigCrcTest, DriverAndMemoryInitialisationAgree) {
  std::vector<uint8_t> Bytes(sizeof(SAVED_MEM_CONFIG));
  std::mt19937 Random(3);
  for (uint8_t &Byte : Bytes) Byte = (uint8_t)Random();
  std::vector<uint8_t> Copy = Bytes;
  const uint16_t Driver = ComputeSavedMemConfigCrc(reinterpret_cast<SAVED_MEM_CONFIG *>(Copy.data()));
  EXPECT_EQ(Driver, orvik::emu::SavedMemConfigCrc(Bytes));
  for (size_t Offset : {size_t{40}, size_t{136727}}) {
    Copy = Bytes;
    Copy[Offset] ^= 1;
    EXPECT_NE(ComputeSavedMemConfigCrc(reinterpret_cast<SAVED_MEM_CONFIG *>(Copy.data())), Driver) << Offset;
  }
  for (size_t Offset : {size_t{39}, size_t{136728}}) {
    Copy = Bytes;
    Copy[Offset] ^= 1;
    EXPECT_EQ(ComputeSavedMemConfigCrc(reinterpret_cast<SAVED_MEM_CONFIG *>(Copy.data())), Driver) << Offset;
  }
}

}  // namespace
