#include "../base/MemoryHelpers.h"
#include "SavedMemConfig.h"

UINT16 MemoryConfigCrc16(CONST VOID *Data, UINTN Length) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Data;
  UINT16 Crc = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Crc = (UINT16)(Crc ^ ((UINT16)Bytes[Index] << 8));
    for (UINTN Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 0x8000) ? (UINT16)((Crc << 1) ^ 0x1021) : (UINT16)(Crc << 1);
    }
  }
  return Crc;
}

UINT16 ComputeSavedMemConfigCrc(SAVED_MEM_CONFIG *Block) {
  WriteUnaligned16(&Block->Bytes[SAVED_MEM_CONFIG_CRC], 0);
  return MemoryConfigCrc16(&Block->Bytes[SAVED_CRC_RANGE_START], SAVED_CRC_RANGE_LENGTH);
}
