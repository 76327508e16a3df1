#include "../base/MemoryHelpers.h"
#include "SavedMemConfig.h"

// Entry[0][b]: the CRC of byte value b alone, its eight bit steps done at build time.
// Entry[k][b]: the same followed by k zero bytes, so that eight bytes are taken in one step
// of eight independent look-ups.
struct CRC16_TABLES {
  UINT16 Entry[8][256];
};

static constexpr CRC16_TABLES MakeCrc16Tables() {
  CRC16_TABLES Tables = {};
  for (UINT32 Byte = 0; Byte < 256; Byte++) {
    UINT16 Crc = (UINT16)(Byte << 8);
    for (UINT32 Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 0x8000) ? (UINT16)((Crc << 1) ^ 0x1021) : (UINT16)(Crc << 1);
    }
    Tables.Entry[0][Byte] = Crc;
  }
  for (UINT32 Slice = 1; Slice < 8; Slice++) {
    for (UINT32 Byte = 0; Byte < 256; Byte++) {
      UINT16 Previous = Tables.Entry[Slice - 1][Byte];
      Tables.Entry[Slice][Byte] = (UINT16)((Previous << 8) ^ Tables.Entry[0][Previous >> 8]);
    }
  }
  return Tables;
}

static constexpr CRC16_TABLES mCrc16Tables = MakeCrc16Tables();
static_assert(mCrc16Tables.Entry[0][1] == 0x1021, "one step of the polynomial");

UINT16 MemoryConfigCrc16(CONST VOID *Data, UINTN Length) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Data;
  CONST UINT16(*T)[256] = mCrc16Tables.Entry;
  UINT32 Crc = 0;
  UINTN Index = 0;
  // The register's two bytes meet the first two data bytes; each byte's share is its CRC
  // followed by as many zero bytes as come after it in the group.
  // Each group is read as one little-endian word: its first byte is the word's lowest.
  for (; Index + 8 <= Length; Index += 8) {
    UINT64 W = ReadUnaligned64(Bytes + Index);
    Crc = (UINT32)T[7][(W & 0xFF) ^ (Crc >> 8)] ^ T[6][((W >> 8) & 0xFF) ^ (Crc & 0xFF)] ^
          T[5][(W >> 16) & 0xFF] ^ T[4][(W >> 24) & 0xFF] ^ T[3][(W >> 32) & 0xFF] ^
          T[2][(W >> 40) & 0xFF] ^ T[1][(W >> 48) & 0xFF] ^ T[0][W >> 56];
  }
  for (; Index < Length; Index++) {
    Crc = ((Crc << 8) ^ T[0][(Crc >> 8) ^ Bytes[Index]]) & 0xFFFF;
  }
  return (UINT16)Crc;
}

UINT16 ComputeSavedMemConfigCrc(SAVED_MEM_CONFIG *Block) {
  WriteUnaligned16(&Block->Bytes[SAVED_MEM_CONFIG_CRC], 0);
  return MemoryConfigCrc16(&Block->Bytes[SAVED_CRC_RANGE_START], SAVED_CRC_RANGE_LENGTH);
}
