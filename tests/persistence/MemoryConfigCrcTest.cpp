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
TEST(MemoryConfigCrcTest, EveryLengthMatchesTheBitwiseSum) {
  std::mt19937 Gen(31);
  std::vector<uint8_t> Bytes(64);
  for (auto &B : Bytes) B = static_cast<uint8_t>(Gen());
  auto Bitwise = [](const uint8_t *Data, size_t Length) {
    uint16_t Crc = 0;
    for (size_t I = 0; I < Length; I++) {
      Crc ^= static_cast<uint16_t>(Data[I] << 8);
      for (int Bit = 0; Bit < 8; Bit++) Crc = (Crc & 0x8000) ? static_cast<uint16_t>((Crc << 1) ^ 0x1021) : static_cast<uint16_t>(Crc << 1);
    }
    return Crc;
  };
  for (size_t Start = 0; Start < 8; Start++) {
    for (size_t Length = 0; Start + Length <= Bytes.size(); Length++) {
      ASSERT_EQ(MemoryConfigCrc16(Bytes.data() + Start, Length), Bitwise(Bytes.data() + Start, Length)) << Length;
    }
  }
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
