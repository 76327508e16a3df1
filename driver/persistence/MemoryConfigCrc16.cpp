#include "../base/MemoryHelpers.h"
#include "SavedMemConfig.h"

// CRC of each byte value alone: the eight bit steps of one byte done at build time.
struct CRC16_TABLE {
  UINT16 Entry[256];
};

static constexpr CRC16_TABLE MakeCrc16Table() {
  CRC16_TABLE Table = {};
  for (UINT32 Byte = 0; Byte < 256; Byte++) {
    UINT16 Crc = (UINT16)(Byte << 8);
    for (UINT32 Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 0x8000) ? (UINT16)((Crc << 1) ^ 0x1021) : (UINT16)(Crc << 1);
    }
    Table.Entry[Byte] = Crc;
  }
  return Table;
}

static constexpr CRC16_TABLE mCrc16Table = MakeCrc16Table();
static_assert(mCrc16Table.Entry[1] == 0x1021, "one step of the polynomial");

UINT16 MemoryConfigCrc16(CONST VOID *Data, UINTN Length) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Data;
  UINT16 Crc = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Crc = (UINT16)((Crc << 8) ^ mCrc16Table.Entry[(Crc >> 8) ^ Bytes[Index]]);
  }
  return Crc;
}

UINT16 ComputeSavedMemConfigCrc(SAVED_MEM_CONFIG *Block) {
  WriteUnaligned16(&Block->Bytes[SAVED_MEM_CONFIG_CRC], 0);
  return MemoryConfigCrc16(&Block->Bytes[SAVED_CRC_RANGE_START], SAVED_CRC_RANGE_LENGTH);
}
